// The network built-ins: their registration, results and exact messages.
#include <gtest/gtest.h>

#include <netdb.h>

#include "Files/Run/Run_CommandLine.h"
#include "Network_TestKit.h"

using namespace net;

namespace
{
// Calls the network built-ins by name and checks their return values, exact error texts and global
// settings, along with the bytes that pass over real loopback sockets. Most tests pair an engine
// socket, known by its slot number, with a plain system descriptor, so that what one side writes
// is read independently on the other. The Connected helper fills the fixture's listener, port and
// peer, and TearDown closes them. Several settings are process-wide globals, so tests that switch
// them on also switch them off.
class NetworkBuiltins : public NetTest
{
  protected:
    // An engine client connected (raw) to a plain listener; the accepted end in peer.
    int32_t Connected()
    {
        // The listener must exist first because it supplies the port. One thread can connect and
        // then accept, since the system completes the handshake while the connection waits in the
        // listener's queue.
        listener = ListenTcp(&port);
        const int32_t s = int32_t(R("network_create_socket", {0.0}));
        EXPECT_EQ(R("network_connect_raw", {double(s), "127.0.0.1", double(port)}), 0);
        peer = AcceptWithin(listener);
        return s;
    }
    void TearDown() override
    {
        // -1 marks a descriptor that was never opened, so tests that do not call Connected close
        // nothing here.
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
        NetTest::TearDown();
    }
    int listener = -1, peer = -1, port = 0;
};

TEST_F(NetworkBuiltins, RegisteredInOrderWithTheirCounts)
{
    // The order is part of the check: entry i must be found at registry index first + i.
    const std::vector<std::pair<std::string, int>> expected = {
        {"network_create_socket", 1},     {"network_create_socket_ext", 2}, {"network_create_server", 3},
        {"network_create_server_raw", 3}, {"network_connect", 3},           {"network_connect_raw", 3},
        {"network_connect_async", 3},     {"network_connect_raw_async", 3}, {"network_send_packet", 3},
        {"network_send_raw", 3},          {"network_send_broadcast", 4},    {"network_send_udp", 5},
        {"network_send_udp_raw", 5},      {"network_resolve", 1},           {"network_destroy", 1},
        {"network_set_timeout", 3},       {"network_set_config", 2},
    };
    // Counting from here lets the test ignore whatever was registered earlier; only the 17 entries
    // added by the next call are compared.
    const int32_t first = g_BuiltinFunctionCount;
    Network_RegisterBuiltins();
    // An assertion that stops the test, because the loop below reads the registry at each of these
    // indexes.
    ASSERT_EQ(g_BuiltinFunctionCount - first, int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const char* name = nullptr;
        TRoutine f = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(first + int32_t(i), &name, &f, &count);
        EXPECT_EQ(name, expected[i].first);
        EXPECT_EQ(count, expected[i].second) << name;
    }
}

TEST_F(NetworkBuiltins, SendResults)
{
    const int32_t s = Connected();
    const int32_t hundred = MakeBuffer(std::string(100, 'h'));
    // A packet is framed with 12 bytes ahead of the data, and the result counts them: 100 + 12 =
    // 112.
    EXPECT_EQ(R("network_send_packet", {double(s), double(hundred), 100.0}), 112);
    EXPECT_EQ(ReadN(peer, 112), Framed(std::string(100, 'h')));
    // A size beyond the buffer's data is cut to it.
    EXPECT_EQ(R("network_send_packet", {double(s), double(hundred), 5000.0}), 112);
    // A raw send is cut to the buffer's data in the same way but adds no frame, so the result is
    // 100.
    EXPECT_EQ(R("network_send_raw", {double(s), double(hundred), 5000.0}), 100);
    // Drains the cut packet and the raw send, 112 + 100 bytes, so that the next read starts at the
    // following send.
    EXPECT_EQ(ReadN(peer, 212).size(), 212u);
    // The fourth argument is optional; 0 is accepted and sends the same unframed bytes.
    EXPECT_EQ(R("network_send_raw", {double(s), double(hundred), 7.0, 0.0}), 7);
    EXPECT_EQ(ReadN(peer, 7), std::string(7, 'h'));
    // Nothing goes to a free slot, an id out of range or a buffer that does not exist.
    EXPECT_EQ(R("network_send_packet", {63.0, double(hundred), 10.0}), -1);
    // Slot numbers end at 63, so the call above names a free slot and this one the first number
    // outside the table. Both give -1.
    EXPECT_EQ(R("network_send_packet", {64.0, double(hundred), 10.0}), -1);
    EXPECT_EQ(R("network_send_packet", {double(s), 9999.0, 10.0}), -1);
    Buffer_Delete(hundred);
}

// One row of the error table: the built-in to call, its arguments and the whole text it must
// report.
struct Message
{
    const char* builtin;
    std::vector<Arg> args;
    std::string error;
};

TEST_F(NetworkBuiltins, ReportedErrors)
{
    const int32_t s = Connected();
    const int32_t server = int32_t(R("network_create_server_raw", {0.0, 0.0, 2.0}));
    const int32_t buffer = MakeBuffer("abc");
    const double S = s, B = buffer, SV = server;
    // Options 3 combines 1 and 2 and is refused for the combination, even though neither fits this
    // socket. For the connect calls, -1 and 64 are out of range, 60 is a free slot and SV is a
    // server, yet all share one message. The row with 1015 clients is the partner of the 1014
    // accepted in ClientLimitsAndSettings.
    const std::vector<Message> table = {
        {"network_send_raw", {S, B, 3.0, 3.0}, "network_send_raw() - Invalid combined use of network_send_binary and network_send_text"},
        {"network_send_raw", {S, B, 3.0, 4.0}, "network_send_raw() - Invalid 'options' parameter"},
        {"network_send_raw", {S, B, 3.0, 1.0}, "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket"},
        {"network_send_raw", {S, B, 3.0, 2.0}, "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket"},
        {"network_create_server", {0.0, 0.0, 1015.0}, "Maximum number of clients for server must be less than 1014 on this platform"},
        {"network_create_server", {0.0, 0.0, 0.0}, "Maximum number of clients for server cannot be less than 1"},
        {"network_create_server", {7.0, 0.0, 4.0}, "Error: WSS not yet implemented"},
        {"network_create_server", {2.0, 0.0, 4.0}, "Error: Bluetooth not yet implemented"},
        {"network_create_socket", {2.0}, "Error: Bluetooth not yet implemented"},
        {"network_create_socket_ext", {2.0, 0.0}, "Error: Bluetooth not yet implemented"},
        {"network_set_config", {2.0, SV}, "unable to enable reliable UDP on a server it must be a socket"},
        {"network_set_config", {3.0, SV}, "unable to disable reliable UDP on a server it must be a socket"},
        {"network_set_config", {5.0, 0.0}, "network_set_config : unknown parameter"},
        {"network_connect", {S, "127.0.0.1"}, "Illegal argument count"},
        {"network_connect_async", {S, "127.0.0.1", 1.0, 1.0}, "Illegal argument count"},
        {"network_send_broadcast", {S, 9.0, B}, "Illegal argument count"},
        {"network_send_broadcast", {S, 9.0, 9999.0, 3.0}, "Illegal Buffer ID"},
        {"network_connect", {-1.0, "127.0.0.1", 1.0}, "Illegal socket index"},
        {"network_connect", {64.0, "127.0.0.1", 1.0}, "Illegal socket index"},
        {"network_connect", {60.0, "127.0.0.1", 1.0}, "Illegal socket index"},
        {"network_connect_async", {SV, "127.0.0.1", 1.0}, "Illegal socket index"},
        {"network_connect_raw", {SV, "127.0.0.1", 1.0}, "Illegal socket index"},
        {"network_connect_raw_async", {64.0, "127.0.0.1", 1.0}, "Illegal socket index"},
        {"network_send_udp", {S, "127.0.0.1", 1.0, B}, "Illegal argument count"},
    };
    for (const Message& m : table)
        EXPECT_EQ(ErrorOf(m.builtin, m.args), m.error) << m.builtin;
    // The refused sends sent nothing.
    EXPECT_TRUE(ReadN(peer, 1, 0.1).empty());
    Buffer_Delete(buffer);
}

TEST_F(NetworkBuiltins, ClientLimitsAndSettings)
{
    // 1014 is the largest client count accepted; ReportedErrors shows 1015 being refused.
    EXPECT_GE(R("network_create_server", {0.0, 0.0, 1014.0}), 0);
    const int32_t udp = int32_t(R("network_create_socket", {1.0}));
    // The meaning of the second argument depends on the first: a time for 0, a switch for 1, and a
    // socket slot for 2, 3 and 4.
    EXPECT_EQ(R("network_set_config", {0.0, 1234.0}), 0);
    EXPECT_EQ(g_network_connect_timeout, 1234);
    EXPECT_EQ(R("network_set_config", {1.0, 1.0}), 0);
    EXPECT_TRUE(g_network_async_connect);
    // Async connecting is a global, not a property of one socket, so it is turned off again before
    // the test goes on.
    F("network_set_config", {1.0, 0.0});
    EXPECT_FALSE(g_network_async_connect);
    EXPECT_EQ(R("network_set_config", {2.0, double(udp)}), 0);
    EXPECT_TRUE(g_SocketSlots[udp].socket->m_reliable);
    EXPECT_EQ(R("network_set_config", {3.0, double(udp)}), 0);
    EXPECT_FALSE(g_SocketSlots[udp].socket->m_reliable);
    EXPECT_EQ(R("network_set_config", {2.0, 40.0}), 0); // a free slot: nothing happens
    EXPECT_EQ(R("network_set_config", {4.0, double(udp)}), 0);
    EXPECT_EQ(R("network_set_config", {4.0, 0.0}), 0); // a server's listening socket
    EXPECT_EQ(R("network_set_timeout", {double(udp), 500.0, 700.0}), 0);
    EXPECT_EQ(g_SocketSlots[udp].socket->m_readTimeout, 500);
    EXPECT_EQ(g_SocketSlots[udp].socket->m_writeTimeout, 700);
    // A free slot is accepted here too: the result is 0 although there is no socket to hold the
    // times.
    EXPECT_EQ(R("network_set_timeout", {50.0, 500.0, 700.0}), 0);
    // With errors suppressed, an unknown parameter comes back as -1; ReportedErrors checks the
    // message for the same kind of call.
    g_SuppressErrors = true;
    EXPECT_EQ(R("network_set_config", {9.0, 0.0}), -1);
    g_SuppressErrors = false;
    // Cleared along with the switch, as both are globals that outlive this test.
    g_ErrorRaised = false;
}

int g_ResolverCalls = 0;
// Has the signature of getaddrinfo, so it can be put in its place. It fails for every host without
// writing to result, which keeps the test off the real name service and makes each lookup
// countable.
int CountingResolver(const char* host, const char* service, const addrinfo* hints, addrinfo** result)
{
    ++g_ResolverCalls;
    return EAI_NONAME;
}

TEST_F(NetworkBuiltins, ResolvingTextsWithoutTheResolverAndItsFailure)
{
    g_NetworkResolver = CountingResolver;
    g_ResolverCalls = 0;
    EXPECT_EQ(F("network_resolve", {"localhost"}).text, "127.0.0.1");
    EXPECT_EQ(F("network_resolve", {"10.0.0.7"}).text, "10.0.0.7");
    // Still zero: localhost and dotted addresses are answered without a lookup.
    EXPECT_EQ(g_ResolverCalls, 0);
    LogCapture log;
    EXPECT_EQ(F("network_resolve", {"no.such.host.invalid"}).text, "");
    EXPECT_EQ(g_ResolverCalls, 1);
    EXPECT_EQ(Network_LastError, EAI_NONAME);
    EXPECT_TRUE(log.Has("getaddrinfo(no.such.host.invalid) (ipv4) - failed with error"));
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    // Connecting and sending a datagram return the resolver's own error code rather than a plain
    // -1.
    EXPECT_EQ(R("network_connect_raw", {double(s), "no.such.host.invalid", 80.0}), EAI_NONAME);
    const int32_t u = int32_t(R("network_create_socket", {1.0}));
    const int32_t buffer = MakeBuffer("x");
    EXPECT_EQ(R("network_send_udp", {double(u), "no.such.host.invalid", 80.0, double(buffer), 1.0}), EAI_NONAME);
    Buffer_Delete(buffer);
}

TEST_F(NetworkBuiltins, DatagramsAndBroadcastOverLoopback)
{
    int port = 0;
    const int peerUdp = BindUdp(&port);
    const int32_t u = int32_t(R("network_create_socket", {1.0}));
    const int32_t buffer = MakeBuffer("datagram");
    // The framed datagram counts 8 + 12 = 20 bytes. The raw one below is cut by its size argument
    // to the first four, "data".
    EXPECT_EQ(R("network_send_udp", {double(u), "127.0.0.1", double(port), double(buffer), 8.0}), 20);
    EXPECT_EQ(R("network_send_udp_raw", {double(u), "127.0.0.1", double(port), double(buffer), 4.0}), 4);
    // Broadcasts only through the seam that points them at the loopback address.
    g_NetworkBroadcastAddress = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(R("network_send_broadcast", {double(u), double(port), double(buffer), 8.0}), 8);
    std::vector<std::string> got;
    char chunk[256];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // Each receive yields one whole datagram, so three rounds match the three sends. The poll puts
    // a limit on the wait, and a lost datagram fails the test instead of hanging it.
    for (int i = 0; i < 3; ++i)
    {
        pollfd p{peerUdp, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, int(kWait * 1000)), 0);
        const ssize_t n = recvfrom(peerUdp, chunk, sizeof chunk, 0, reinterpret_cast<sockaddr*>(&from), &len);
        got.emplace_back(chunk, size_t(n));
    }
    EXPECT_EQ(got, (std::vector<std::string>{Framed("datagram"), "data", "datagram"}));
    // A socket that never had a handle gets a broadcast-enabled one for the purpose.
    const int32_t tcp = int32_t(R("network_create_socket", {0.0}));
    EXPECT_EQ(R("network_send_broadcast", {double(tcp), double(port), double(buffer), 3.0}), 3);
    {
        pollfd p{peerUdp, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, int(kWait * 1000)), 0);
        // A separate address is used so that from still holds the port of socket u, which the
        // reply below is sent to.
        sockaddr_in other{};
        socklen_t otherLength = sizeof other;
        const ssize_t n = recvfrom(peerUdp, chunk, sizeof chunk, 0, reinterpret_cast<sockaddr*>(&other), &otherLength);
        EXPECT_EQ(std::string(chunk, size_t(n)), "dat");
    }
    // The engine's socket gets the reply back as an event naming the sender.
    SendUdpTo(peerUdp, ntohs(from.sin_port), Framed("reply"));
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], u);
    // The frame is removed before the data reaches the event.
    EXPECT_EQ(events[0].data, "reply");
    EXPECT_EQ(events[0]["port"], port);
    Buffer_Delete(buffer);
    close(peerUdp);
}

TEST_F(NetworkBuiltins, TheNetworkTraceDumpsWhatIsWrittenAndReceived)
{
    const int32_t s = Connected();
    LogCapture log;
    // Switched on only after Connected, so the dump covers just the send and the receipt below.
    g_NetworkDebug = true;
    const int32_t b = MakeBuffer("Trace me");
    EXPECT_EQ(R("network_send_packet", {double(s), double(b), 8.0}), 20);
    ASSERT_TRUE(WriteAll(peer, Framed("back")));
    const std::vector<NetEvent> events = PollEvents(1);
    // Switched off before the assertions, since a failed ASSERT would leave the test with the
    // global still set.
    g_NetworkDebug = false;
    ASSERT_EQ(events.size(), 1u);
    // The eight bytes are the text "Trace me" without its frame; the space is printed as a dot in
    // the text column.
    EXPECT_TRUE(log.Has("WRI : 00000000 ::  54 72 61 63 65 20 6d 65\t T r a c e . m e\n")) << log.Text();
    // The receiving side shows the frame as well: 12 bytes, then 62 61 63 6b, which is "back".
    EXPECT_TRUE(log.Has("RCV : 00000000 ::  de c0 ad de 0c 00 00 00 04 00 00 00 62 61 63 6b\t")) << log.Text();
    Buffer_Delete(b);
}

TEST_F(NetworkBuiltins, SocketsBoundToAPort)
{
    int port = 0;
    const int fd = BindUdp(&port);
    // Binding and closing again finds a port number that is free for the engine's socket to take.
    close(fd);
    const int32_t u = int32_t(R("network_create_socket_ext", {1.0, double(port)}));
    ASSERT_GE(u, 0);
    int otherPort = 0;
    const int other = BindUdp(&otherPort);
    SendUdpTo(other, port, "to a bound socket");
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    // The text was sent without a frame and still arrives whole as the event's data.
    EXPECT_EQ(events[0].data, "to a bound socket");
    // A second socket on the same port cannot bind: its slot is given back.
    EXPECT_EQ(R("network_create_socket_ext", {1.0, double(port)}), -1);
    // The failed socket would have taken the slot after u, so that one must be free again.
    EXPECT_FALSE(g_SocketSlots[u + 1].used);
    close(other);
}
} // namespace
