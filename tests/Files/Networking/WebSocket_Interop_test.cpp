// The engine's WebSocket client and server against python3-websockets peers on loopback, through
// the engine's network events.
#include <gtest/gtest.h>

#include "Files/Networking/WebSocket.h"
#include "Files/Support/Support_Digest.h"
#include "Network_TestKit.h"

using namespace net;

namespace
{
// Lets a long message be compared through one short line of the peer's output.
std::string Sha1Hex(const std::string& bytes)
{
    SHA1Context c;
    SHA1_Reset(&c);
    SHA1_Input(&c, bytes.data(), bytes.size());
    SHA1_Result(&c);
    // Five state words of 8 hex digits and the final zero. Each snprintf may write 9 bytes, and
    // its zero is overwritten by the next word.
    char out[41];
    for (int i = 0; i < 5; ++i)
        snprintf(out + 8 * i, 9, "%08x", c.state[i]);
    return out;
}

// Must give the very form the Python peer prints: kind, size in bytes, digest.
std::string Describe(const std::string& data, bool text)
{
    return std::string(text ? "text " : "binary ") + std::to_string(data.size()) + " " + Sha1Hex(data);
}

class WebSocketInterop : public NetTest
{
  protected:
    void Send(int32_t socket, const std::string& data, bool text)
    {
        const int32_t b = MakeBuffer(data);
        // The last argument picks the frame's kind, 2 for text and 1 for binary. An empty message
        // is expected to return 0, its size.
        EXPECT_EQ(R("network_send_raw", {double(socket), double(b), double(data.size()), text ? 2.0 : 1.0}),
                  double(data.size()));
        Buffer_Delete(b);
    }
    // Passed to the peer's Line so that the engine keeps running while the test waits; without it
    // both sides could wait for each other.
    std::function<void()> poll = [] { Network_Poll(); };
};

TEST_F(WebSocketInterop, TheEngineClientTalksToAPythonServer)
{
    PyPeer peer({"server"}, "ws_peer.py");
    ASSERT_GT(peer.port, 0);
    LogCapture log;
    const int32_t s = int32_t(R("network_create_socket", {6.0}));
    ASSERT_EQ(R("network_connect_raw", {double(s), ("ws://127.0.0.1:" + std::to_string(peer.port) + "/echo").c_str(), 0.0}),
              0)
        << log.Text();
    EXPECT_EQ(peer.Line(kWait, poll), "open 127.0.0.1:" + std::to_string(peer.port));
    std::string big(100000, '\0');
    // The pattern repeats after 251 bytes, which does not line up with the 4-byte mask key or with
    // buffers of a power of two, so a shifted or swapped piece changes the digest.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    const struct
    {
        std::string data;
        bool text;
    } echoes[] = {{"hello python", true}, {big, false}, {"", true}, {std::string(126, 'e'), false}};
    for (const auto& e : echoes)
    {
        Send(s, e.data, e.text);
        EXPECT_EQ(peer.Line(kWait, poll), "got " + Describe(e.data, e.text));
        if (e.data.empty()) continue; // an empty message is no packet, so no event
        const std::vector<NetEvent> events = PollEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["type"], 3);
        EXPECT_TRUE(events[0].data == e.data) << e.data.size();
        EXPECT_EQ(events[0]["message_type"], e.text ? 2 : 1);
    }
    // A message in three fragments comes out once.
    Send(s, "frag", true);
    EXPECT_EQ(peer.Line(kWait, poll), "got " + Describe("frag", true));
    std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "one two three");
    // The server's ping is answered with its payload.
    Send(s, "ping", true);
    EXPECT_EQ(peer.Line(kWait, poll), "got " + Describe("ping", true));
    EXPECT_EQ(peer.Line(kWait, poll), "pong ok");
    // The server's close is logged with its code and answered with it.
    Send(s, "close", true);
    EXPECT_EQ(peer.Line(kWait, poll), "got " + Describe("close", true));
    EXPECT_EQ(peer.Line(kWait, poll), "closed 4000");
    // The peer's line can be read before the engine has logged the close, so the log is polled and
    // not just looked at once.
    EXPECT_TRUE(PollUntil([&] { return log.Has("WebSocket connection closed, error code 4000.\n"); })) << log.Text();
    F("network_destroy", {double(s)});
}

TEST_F(WebSocketInterop, APythonClientTalksToAGameServer)
{
    LogCapture log;
    const int32_t server = int32_t(R("network_create_server_raw", {6.0, 0.0, 4.0}));
    ASSERT_GE(server, 0);
    // Started after the server, because the port was chosen by the system and has to be passed to
    // the client.
    PyPeer peer({"client", std::to_string(ServerPort(server))}, "ws_peer.py");
    // The game echoes each message with its own type, as a script would from its network event.
    int32_t connection = -1;
    std::vector<std::string> lines;
    bool disconnected = false;
    // Handed to the waits below in place of a bare poll, so the echoes are sent while the test
    // waits for the peer's lines.
    const auto game = [&] {
        Network_Poll();
        for (const NetEvent& e : TakeEvents())
        {
            // The connect event comes before the first data event, so the number is known by the
            // time something is echoed.
            if (e["type"] == 1) connection = int32_t(e["socket"]);
            if (e["type"] == 2) disconnected = true;
            if (e["type"] == 3) Send(connection, e.data, e["message_type"] == 2);
        }
    };
    // 300 * 256 = 76800 bytes with every byte value in them, long enough for the 64-bit length
    // form.
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        for (int b = 0; b < 256; ++b)
            bytes += char(b);
    EXPECT_EQ(peer.Line(kWait, game), "echo " + Describe("hello engine", true));
    EXPECT_EQ(peer.Line(kWait, game), "echo " + Describe(bytes, false));
    EXPECT_EQ(peer.Line(kWait, game), "echo " + Describe("fragmented", true));
    EXPECT_EQ(peer.Line(kWait, game), "closed 4001");
    // The peer may report its close before the server has raised the disconnect event, so polling
    // goes on until it is seen.
    EXPECT_TRUE(PollUntil([&] { return disconnected; }, kWait, game));
    EXPECT_TRUE(log.Has("Connection closed, error code 4001.\n")) << log.Text();
}
} // namespace
