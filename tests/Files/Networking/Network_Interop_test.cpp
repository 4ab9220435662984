// The framing and the handshake against python3 socket peers that speak them byte for byte.
#include <gtest/gtest.h>

#include "Files/Support/Support_Digest.h"
#include "Network_TestKit.h"

using namespace net;

namespace
{
// Runs the engine's TCP and UDP networking against a Python child process and checks both ends
// byte for byte. Each test starts a PyPeer in one role, drives the engine through R and F, and
// matches the lines the peer prints with sizes and SHA-1 digests computed here. Payloads come from
// fixed formulas, so either side can be checked without sending expected data across. Where the
// engine is the server, waiting for a peer line may also have to run Network_Poll, because the
// engine answers on this same thread.
std::string Sha1Hex(const std::string& bytes)
{
    SHA1Context c;
    SHA1_Reset(&c);
    SHA1_Input(&c, bytes.data(), bytes.size());
    SHA1_Result(&c);
    // Five words of eight hex digits plus a terminator. Each snprintf may write nine characters,
    // and the next word overwrites the terminator before it.
    char out[41];
    for (int i = 0; i < 5; ++i)
        snprintf(out + 8 * i, 9, "%08x", c.state[i]);
    return out;
}

// Repeatable binary data: with seed 3 the bytes start 3, 34, 65, and the pattern repeats after 253
// bytes. Zero bytes occur, so a payload must be compared by length and not as a C string.
std::string Payload(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 31 + size_t(seed)) % 253);
    return s;
}

// The python client's payload i (see net_peer.py).
std::string ClientPayload(int i)
{
    // Payload 0 is 13 bytes and payload 4 is 4013. The factor 7 makes each one start at a
    // different byte, so swapped packets do not match.
    std::string s(size_t(i * 1000 + 13), '\0');
    for (size_t j = 0; j < s.size(); ++j)
        s[j] = char((size_t(i) * 7 + j) % 251);
    return s;
}

class NetworkInterop : public NetTest
{
};

TEST_F(NetworkInterop, TheEngineClientTalksToAPythonServer)
{
    PyPeer peer({"server"});
    ASSERT_GT(peer.port, 0);
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    ASSERT_EQ(R("network_connect", {double(s), "127.0.0.1", double(peer.port)}), 0);
    EXPECT_EQ(peer.Line(), "answer ok");
    // Sizes on both sides of the 12-byte header, an empty packet, and one longer than a 16-bit
    // length could hold.
    const std::vector<size_t> sizes = {0, 1, 11, 12, 13, 4096, 70000};
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        const std::string payload = Payload(sizes[i], int(i));
        const int32_t b = MakeBuffer(payload);
        // The result counts the header too: 4096 payload bytes give 4108.
        EXPECT_EQ(R("network_send_packet", {double(s), double(b), double(payload.size())}), double(payload.size() + 12));
        Buffer_Delete(b);
        // Read back by the peer a few bytes at a time, headers cut anywhere.
        EXPECT_EQ(peer.Line(), "got " + std::to_string(payload.size()) + " " + Sha1Hex(payload));
        // Echoed in pieces, cut inside the header after the first packet: one event, whole.
        const std::vector<NetEvent> events = PollEvents(1);
        ASSERT_EQ(events.size(), 1u) << sizes[i];
        EXPECT_EQ(events[0]["size"], double(payload.size()));
        EXPECT_TRUE(events[0].data == payload) << sizes[i];
    }
    // Destroying the socket ends the stream, which the peer reports as its last line.
    F("network_destroy", {double(s)});
    EXPECT_EQ(peer.Line(), "closed");
}

TEST_F(NetworkInterop, APythonClientLogsInToTheEngineServer)
{
    // Port 0 lets the system choose a free port, and ServerPort then finds it for the peer's
    // command line.
    const int32_t server = int32_t(R("network_create_server", {0.0, 0.0, 4.0}));
    constexpr int kPackets = 5;
    PyPeer peer({"client", std::to_string(ServerPort(server)), std::to_string(kPackets)});
    // Without this callback the test would wait for the peer while the peer waits for the engine's
    // handshake bytes.
    const auto poll = [] { Network_Poll(); };
    EXPECT_EQ(peer.Line(kWait, poll), "greeting ok");
    EXPECT_EQ(peer.Line(kWait, poll), "reply ok");
    // One connect event comes first, then the packets, so packet i is at index 1 + i.
    std::vector<NetEvent> events = PollEvents(1 + kPackets);
    ASSERT_EQ(events.size(), size_t(1 + kPackets));
    EXPECT_EQ(events[0]["type"], 1);
    const int32_t connection = int32_t(events[0]["socket"]);
    for (int i = 0; i < kPackets; ++i)
    {
        // Data events carry the id of the accepted connection, not that of the server.
        EXPECT_EQ(events[size_t(1 + i)]["id"], connection);
        EXPECT_TRUE(events[size_t(1 + i)].data == ClientPayload(i)) << i;
    }
    for (int i = 0; i < kPackets; ++i)
        EXPECT_EQ(peer.Line(kWait, poll), "sent " + std::to_string(ClientPayload(i).size()) + " " +
                                              Sha1Hex(ClientPayload(i)));
    // The other direction, over the accepted connection: the sends return 12, 17 and 40012.
    for (size_t size : {size_t(0), size_t(5), size_t(40000)})
    {
        const std::string payload = Payload(size, 3);
        const int32_t b = MakeBuffer(payload);
        EXPECT_EQ(R("network_send_packet", {double(connection), double(b), double(size)}), double(size + 12));
        Buffer_Delete(b);
        EXPECT_EQ(peer.Line(kWait, poll), "got " + std::to_string(size) + " " + Sha1Hex(payload));
    }
}

TEST_F(NetworkInterop, AUdpPeer)
{
    PyPeer peer({"udp"});
    ASSERT_GT(peer.port, 0);
    const int32_t u = int32_t(R("network_create_socket", {1.0}));
    const int32_t b = MakeBuffer("marco");
    // Five payload bytes and the 12-byte header make 17; the raw send below returns 5 for the same
    // buffer.
    EXPECT_EQ(R("network_send_udp", {double(u), "127.0.0.1", double(peer.port), double(b), 5.0}), 17);
    EXPECT_EQ(peer.Line(), "datagram framed marco");
    const std::vector<NetEvent> events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, "pong");
    EXPECT_EQ(events[1].data, "raw reply");
    EXPECT_EQ(events[1]["port"], peer.port);
    EXPECT_EQ(R("network_send_udp_raw", {double(u), "127.0.0.1", double(peer.port), double(b), 5.0}), 5);
    // The hex digits are the five bytes of "marco", with nothing in front of them.
    EXPECT_EQ(peer.Line(), "datagram unframed " + std::string("6d6172636f"));
    Buffer_Delete(b);
}

TEST_F(NetworkInterop, LargeSendsToAStallingReaderComeBackShortAndAreCompleted)
{
    const int32_t server = int32_t(R("network_create_server_raw", {0.0, 0.0, 4.0}));
    // 8 << 20 is 8388608 bytes, so the peer is told to expect 8388620 with the header.
    const std::string payload = Payload(8 << 20, 9);
    PyPeer peer({"reader", std::to_string(ServerPort(server)), std::to_string(payload.size() + 12)});
    EXPECT_EQ(peer.Line(), "connected");
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    const int32_t connection = int32_t(events[0]["socket"]);
    // A generous limit on waiting for room, so a busy machine never cuts the send off.
    EXPECT_EQ(R("network_set_timeout", {double(connection), 30000.0, 30000.0}), 0);
    // The counter is global and may already have been raised, so only its growth is checked.
    const int64_t shortBefore = g_NetworkShortWrites;
    const int32_t b = MakeBuffer(payload);
    EXPECT_EQ(R("network_send_packet", {double(connection), double(b), double(payload.size())}),
              double(payload.size() + 12));
    Buffer_Delete(b);
    EXPECT_GT(g_NetworkShortWrites, shortBefore);
    // The digest covers header and payload, so a piece lost or repeated when a short write is
    // continued would change it.
    EXPECT_EQ(peer.Line(), "read " + std::to_string(payload.size() + 12) + " " + Sha1Hex(Framed(payload)));
}

TEST_F(NetworkInterop, AClientSendingAnEmptyDebuggerHeaderIsCutOffWhileTheGameRunsOn)
{
    const int32_t server = int32_t(R("network_create_server_raw", {0.0, 0.0, 4.0}));
    PyPeer bad({"debugzero", std::to_string(ServerPort(server))});
    const auto poll = [] { Network_Poll(); };
    EXPECT_EQ(bad.Line(kWait, poll), "connected");
    EXPECT_EQ(bad.Line(kWait, poll), "sent empty");
    // The empty framed packet is a packet.
    std::vector<NetEvent> events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["type"], 3);
    EXPECT_EQ(events[1]["size"], 0);
    LogCapture log;
    // The peer is released only once the log capture is in place, so the error cannot be logged
    // unseen.
    bad.Tell("go");
    EXPECT_EQ(bad.Line(kWait, poll), "closed");
    EXPECT_TRUE(log.Has("shorter than its header"));
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 2);
    // Another client is served as before.
    const int good = ConnectTcp(ServerPort(server));
    ASSERT_TRUE(WriteAll(good, Framed("after")));
    // The new client's connect event comes first and its packet second.
    events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].data, "after");
    close(good);
}
} // namespace
