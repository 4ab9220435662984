// Sockets, servers, connecting and the network events, in process against real loopback peers.
#include <gtest/gtest.h>

#include "Files/Run/Run_AsyncEvents.h"
#include "Network_TestKit.h"

using namespace net;

namespace
{
// Exercises the engine's sockets, servers, connects and network events in one process, with plain
// loopback descriptors as the other end. A test calls the engine through R and F, writes or reads
// exact bytes on its own descriptor, and polls until the expected events have arrived. Events are
// checked by type, keys and payload, and the global slot table shows which ids are still in use.
// ReferenceKeys supports the key check by building a second map with the same insertions, since a
// map's key order need not be the insertion order. Timeouts are checked only as lower bounds, so a
// slow machine does not fail them.
std::vector<std::string> ReferenceKeys(const std::vector<std::string>& keys)
{
    // The same keys added to a fresh map in the given order: the order the map shows for them.
    const int32_t map = CreateDsMap(0);
    for (const std::string& k : keys)
        DsMap_AddReal(map, k.c_str(), 1);
    std::vector<std::string> order = MapKeys(map);
    DsMap_Destroy(map);
    return order;
}

// Takes its list by value, so the caller's order survives for the second comparison in ExpectKeys.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Checks the set of keys first, then the order in which the map shows them. The caller must list
// the keys in the order the engine adds them, because the reference map is filled in that order.
void ExpectKeys(const NetEvent& e, const std::vector<std::string>& keys)
{
    EXPECT_EQ(Sorted(e.keys), Sorted(keys));
    EXPECT_EQ(e.keys, ReferenceKeys(keys));
}

// A raw client socket of the engine connected to a plain listener; the accepted end through out.
int32_t ConnectedClient(int listener, int port, int* peer)
{
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    // The connect can succeed before anyone accepts, since the kernel completes it in the
    // listener's queue. That is what lets one thread do both ends in turn.
    EXPECT_EQ(R("network_connect_raw", {double(s), "127.0.0.1", double(port)}), 0);
    *peer = AcceptWithin(listener);
    return s;
}

class NetworkTable : public NetTest
{
};

TEST_F(NetworkTable, SixtyFourSocketsThenNoneAndAFreedIdIsReused)
{
    // Ids are handed out from 0 upwards, so the test depends on starting with an empty table.
    for (int i = 0; i < NETWORK_SLOT_COUNT; ++i)
        ASSERT_EQ(R("network_create_socket", {0.0}), i);
    // The allocator reports a full table with -1, while the script function turns the same
    // condition into an error.
    EXPECT_EQ(Network_AllocSlot(), -1);
    EXPECT_EQ(ErrorOf("network_create_socket", {0.0}), "Cannot allocate any more sockets");
    F("network_destroy", {5.0});
    EXPECT_FALSE(g_SocketSlots[5].used);
    // Slot 5 is the only hole, so the new socket must land there, even though it is of another
    // type than the one freed.
    EXPECT_EQ(R("network_create_socket", {1.0}), 5);
}

TEST_F(NetworkTable, FreeingAnIdOutOfRangeOnlyLogs)
{
    LogCapture log;
    // Valid ids are 0 to 63, so these two are the nearest invalid ones on either side.
    FreeSocket(64);
    FreeSocket(-1);
    EXPECT_EQ(log.Text(), "FreeSocket: Specified socket 64 invalid\nFreeSocket: Specified socket -1 invalid\n");
    FreeSocket(7); // a free slot: nothing happens
}

TEST_F(NetworkTable, DataEventsCarryTheirKeysAndABufferThatGoesWithTheEvent)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    int peer = -1;
    const int32_t s = ConnectedClient(listener, port, &peer);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(WriteAll(peer, Framed("12345678")));
    std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    const NetEvent& e = events[0];
    ExpectKeys(e, {"type", "id", "buffer", "size", "ip", "port"});
    EXPECT_EQ(e["type"], 3);
    EXPECT_EQ(e["id"], s);
    EXPECT_EQ(e["size"], 8);
    EXPECT_EQ(e.data, "12345678");
    EXPECT_EQ(e.text.at("ip"), "127.0.0.1");
    // For a client socket the event's port is the remote one, here the listener's.
    EXPECT_EQ(e["port"], port);
    // The bytes were copied into e.data; the engine's own buffer no longer exists once the event
    // has been taken.
    EXPECT_EQ(Buffer_ByIndex(e.bufferId), nullptr);

    // Two packets in one read come as two events in order.
    ASSERT_TRUE(WriteAll(peer, Framed("one") + Framed("two")));
    events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, "one");
    EXPECT_EQ(events[1].data, "two");
    // On this framed stream the start of a header waits for the rest of its packet.
    ASSERT_TRUE(WriteAll(peer, Framed("x").substr(0, 5)));
    EXPECT_TRUE(PollEvents(1, 0.1).empty());
    ASSERT_TRUE(WriteAll(peer, Framed("x").substr(5)));
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "x");
    // A stream that has carried no framed packet gets five bytes at once, unframed.
    int otherPeer = -1;
    const int32_t other = ConnectedClient(listener, port, &otherPeer);
    // The same five bytes as above, but on a new connection, where no earlier packet has marked
    // the stream as framed.
    ASSERT_TRUE(WriteAll(otherPeer, Framed("x").substr(0, 5)));
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], other);
    EXPECT_EQ(events[0].data, Framed("x").substr(0, 5));
    close(otherPeer);

    // The peer's close posts nothing for a client socket.
    close(peer);
    EXPECT_TRUE(PollEvents(1, 0.2).empty());
    close(listener);
}

// Many packets written faster than the engine reads them arrive whole, once each, in order.
TEST_F(NetworkTable, AFastWriterLosesNoPacket)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    int peer = -1;
    const int32_t s = ConnectedClient(listener, port, &peer);
    ASSERT_GE(peer, 0);
    // Small reads, so that read boundaries fall inside headers again and again.
    const int small = 4096;
    setsockopt(g_SocketSlots[s].socket->m_handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    constexpr int kCount = 5000;
    // Writing needs its own thread: once the socket buffers are full the writer blocks until the
    // engine reads, and the engine reads only while this thread polls.
    std::thread writer([peer] {
        std::string all;
        // The lengths vary so that packets do not line up with the reads: packet 100 is "100" and
        // three x's, packet 96 is "96" and 96 of them.
        for (int i = 0; i < kCount; ++i)
            all += Framed(std::to_string(i) + std::string(size_t(i % 97), 'x'));
        WriteAll(peer, all);
    });
    int next = 0;
    bool inOrder = true;
    PollUntil([&] {
        for (const NetEvent& e : TakeEvents())
        {
            // One mismatch keeps the flag false for good, while the count goes on so that the loop
            // can still finish.
            inOrder = inOrder && e.data == std::to_string(next) + std::string(size_t(next % 97), 'x');
            ++next;
        }
        // A repeated packet taken in the last batch pushes the count past the total, which the
        // exact comparison below then reports.
        return next >= kCount;
    }, 4 * kWait);
    // The writer uses the peer descriptor, so it must have ended before that is closed.
    writer.join();
    EXPECT_EQ(next, kCount);
    EXPECT_TRUE(inOrder);
    close(peer);
    close(listener);
}

// The frame's own dispatch pass releases the event's buffer and map once the event has run.
TEST_F(NetworkTable, TheDispatchReleasesADataEventsBuffer)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    int peer = -1;
    ConnectedClient(listener, port, &peer);
    ASSERT_TRUE(WriteAll(peer, Framed("kept until the event")));
    int32_t map = -1;
    ASSERT_TRUE(PollUntil([&] {
        // The pending list is shared, so it is walked under its mutex. The lock is released after
        // each attempt, well before Http_DispatchResults is called.
        MutexLock http(&g_HttpMutex);
        for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
            if (r->state == HTTP_STATE_COMPLETE && r->process == Async_MapResult) r->process(r, r->user, &map);
        return map >= 0;
    }));
    RValue key;
    // The value is given a defined state before the string is stored in it, and the string is
    // freed after the lookup.
    SetUndefined(&key);
    SetStringValue(&key, "buffer");
    const int32_t buffer = int32_t(g_DsMaps.Get(map)->Find(&key)->value.val);
    FreeValue(&key);
    // Without this check the null result after the dispatch would also pass if the buffer had
    // never existed.
    ASSERT_NE(Buffer_ByIndex(buffer), nullptr);
    Http_DispatchResults();
    EXPECT_EQ(Buffer_ByIndex(buffer), nullptr);
    EXPECT_EQ(g_DsMaps.Get(map), nullptr);
    close(peer);
    close(listener);
}

TEST_F(NetworkTable, ADamagedStreamClosesAClientSocket)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    int peer = -1;
    const int32_t s = ConnectedClient(listener, port, &peer);
    ASSERT_GE(peer, 0);
    LogCapture log;
    // The last header word is 4294967292. Added to the 12-byte header in 32 bits it would wrap
    // round to 8, so a limit applied to such a sum would not notice it; the log must show that the
    // size was refused.
    ASSERT_TRUE(WriteAll(peer, Le(PACKET_MAGIC) + Le(12) + Le(0xFFFFFFFCu) + "abcd"));
    EXPECT_TRUE(PeerCloses(peer));
    EXPECT_TRUE(log.Has("over the limit"));
    EXPECT_TRUE(log.Has("Socket(" + std::to_string(s) + "): damaged packet stream"));
    // Closing a client socket posts no event, even when the engine itself does it because of
    // damage.
    EXPECT_TRUE(TakeEvents().empty());
    close(peer);
    close(listener);
}

class NetworkServer : public NetTest
{
  protected:
    // Creates a server on a port the system picks. Type 0 is TCP and 1 is UDP; raw selects the
    // variant without the handshake. A failed creation is reported here, but the id is still
    // returned.
    int32_t MakeServer(bool raw, int limit = 8, int type = 0)
    {
        const int32_t id = int32_t(R(raw ? "network_create_server_raw" : "network_create_server",
                                     {double(type), 0.0, double(limit)}));
        EXPECT_GE(id, 0);
        return id;
    }
    // A plain client that completes the handshake with the engine's server.
    int Login(int port)
    {
        const int fd = ConnectTcp(port);
        EXPECT_EQ(ReadN(fd, HANDSHAKE_GREETING_SIZE), Greeting());
        EXPECT_TRUE(WriteAll(fd, Answer()));
        EXPECT_EQ(ReadN(fd, HANDSHAKE_REPLY_SIZE), Reply());
        return fd;
    }
};

TEST_F(NetworkServer, ARawServerPostsTheConnectionAtAcceptAndItsEndWithTheSameSocket)
{
    const int32_t server = MakeServer(true);
    const int port = ServerPort(server);
    const int fd = ConnectTcp(port);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The client's own port was chosen by the system when it connected, and it is what the event
    // must show as other_port.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    // A copy, because events is assigned again below and the end of the connection is compared
    // with its start.
    const NetEvent connected = events[0];
    ExpectKeys(connected, {"type", "id", "socket", "port", "other_port", "ip"});
    EXPECT_EQ(connected["type"], 1);
    EXPECT_EQ(connected["id"], server);
    EXPECT_EQ(connected["port"], port);
    EXPECT_EQ(connected["other_port"], ntohs(local.sin_port));
    EXPECT_EQ(connected.text.at("ip"), "127.0.0.1");
    const int32_t socket = int32_t(connected["socket"]);
    // The accepted connection takes a slot of its own in the same table as script-made sockets,
    // marked as belonging to the server.
    EXPECT_TRUE(g_SocketSlots[socket].used && g_SocketSlots[socket].ownedByServer);

    ASSERT_TRUE(WriteAll(fd, Framed("ping")));
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], socket);
    // On an accepted connection the port is the server's, not the client's as in a connect event's
    // other_port.
    EXPECT_EQ(events[0]["port"], port);
    EXPECT_EQ(events[0].data, "ping");

    close(fd);
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    ExpectKeys(events[0], {"type", "id", "socket", "port", "other_port", "ip"});
    EXPECT_EQ(events[0]["type"], 2);
    EXPECT_EQ(events[0]["socket"], socket);
    EXPECT_EQ(events[0]["other_port"], connected["other_port"]);
    // By the time the end event has been taken, the slot is free and the server no longer counts
    // the client.
    EXPECT_FALSE(g_SocketSlots[socket].used);
    EXPECT_EQ(Server(server)->m_clientCount, 0);
}

// The whole loopback range is ours: a peer with three-digit parts shows its full dotted text.
TEST_F(NetworkServer, APeersAddressIsItsFullDottedText)
{
    const int32_t server = MakeServer(true);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Fifteen characters, the longest an IPv4 address can be in dotted text, so a text buffer that
    // is too short would cut it.
    inet_pton(AF_INET, "127.100.200.201", &local.sin_addr);
    // Some systems do not let a socket bind to this loopback address; the test is then skipped,
    // after closing the descriptor.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    {
        close(fd);
        GTEST_SKIP() << "127.100.200.201 cannot be bound here";
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(ServerPort(server)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text.at("ip"), "127.100.200.201");
    close(fd);
}

TEST_F(NetworkServer, AHandshakeServerPostsOnlyAfterACorrectAnswer)
{
    const int32_t server = MakeServer(false);
    const int port = ServerPort(server);
    const int fd = ConnectTcp(port);
    EXPECT_EQ(ReadN(fd, HANDSHAKE_GREETING_SIZE), Greeting());
    // The connection is already accepted and greeted here, yet the game must not hear of it until
    // the answer has been checked.
    EXPECT_TRUE(TakeEvents().empty());
    ASSERT_TRUE(WriteAll(fd, Answer()));
    EXPECT_EQ(ReadN(fd, HANDSHAKE_REPLY_SIZE), Reply());
    std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
    const double socket = events[0]["socket"];
    // A header with no payload still counts as a packet and gives a data event of size 0.
    ASSERT_TRUE(WriteAll(fd, Framed("")));
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 3);
    EXPECT_EQ(events[0]["size"], 0);
    EXPECT_EQ(events[0].data, "");
    close(fd);
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 2);
    EXPECT_EQ(events[0]["socket"], socket);
}

TEST_F(NetworkServer, ClientsThatLeaveBeforeAnsweringOrAnswerWronglyLeaveNoEvent)
{
    const int32_t server = MakeServer(false);
    const int port = ServerPort(server);
    const int early = ConnectTcp(port);
    EXPECT_EQ(ReadN(early, HANDSHAKE_GREETING_SIZE), Greeting());
    // This client leaves between greeting and answer, so it must vanish without a connect event or
    // an end event.
    close(early);
    LogCapture log;
    const int wrong = ConnectTcp(port);
    EXPECT_EQ(ReadN(wrong, HANDSHAKE_GREETING_SIZE), Greeting());
    // Four words that do not match the expected answer; the server must log the failure and close.
    ASSERT_TRUE(WriteAll(wrong, Le(1) + Le(2) + Le(16) + Le(0)));
    EXPECT_TRUE(PeerCloses(wrong));
    EXPECT_TRUE(log.Has("ERROR: login failed\n"));
    // A departed client is noticed only while the engine polls, so the count is waited for and not
    // read at once.
    PollUntil([&] { return Server(server)->m_clientCount == 0; });
    EXPECT_EQ(Server(server)->m_clientCount, 0);
    EXPECT_TRUE(TakeEvents().empty());
    // Only the server's own slot may be in use; an abandoned login that kept its slot would show
    // up here by index.
    for (int i = 0; i < NETWORK_SLOT_COUNT; ++i)
        EXPECT_TRUE(i == server || !g_SocketSlots[i].used) << i;
    close(wrong);
}

TEST_F(NetworkServer, ALimitOfOneRefusesTheSecondClientAndKeepsTheCount)
{
    const int32_t server = MakeServer(false, 1);
    const int port = ServerPort(server);
    const int first = ConnectTcp(port);
    EXPECT_EQ(ReadN(first, HANDSHAKE_GREETING_SIZE), Greeting());
    LogCapture log;
    const int second = ConnectTcp(port);
    // Asks for more than the six bytes expected, so a greeting or anything else sent to the
    // refused client would make the comparison fail.
    EXPECT_EQ(ReadN(second, 64), "LC:BYE");
    EXPECT_TRUE(log.Has("Client Refused: 127.0.0.1\n"));
    // The first client counts towards the limit although it has not answered the handshake, and
    // the refused one does not change the count.
    EXPECT_EQ(Server(server)->m_clientCount, 1);
    close(first);
    close(second);
}

TEST_F(NetworkServer, DestroyingAServerFreesItsConnectionsWithoutEvents)
{
    const int32_t server = MakeServer(true);
    const int port = ServerPort(server);
    const int a = ConnectTcp(port), b = ConnectTcp(port);
    // Both connections have to be accepted and their events taken first, so that anything posted
    // later comes from the destroy.
    const std::vector<NetEvent> events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    F("network_destroy", {double(server)});
    // The slots of accepted connections must go with their server; otherwise their ids would stay
    // taken with nobody to free them.
    for (const NetEvent& e : events)
        EXPECT_FALSE(g_SocketSlots[int(e["socket"])].used);
    EXPECT_FALSE(g_SocketSlots[server].used);
    EXPECT_TRUE(PeerCloses(a));
    EXPECT_TRUE(PeerCloses(b));
    EXPECT_TRUE(PollEvents(1, 0.2).empty());
    close(a);
    close(b);
}

TEST_F(NetworkServer, ADamagedStreamCutsTheConnectionOffAndTheServerRunsOn)
{
    const int32_t server = MakeServer(true);
    const int port = ServerPort(server);
    const int bad = ConnectTcp(port);
    // Takes the connect event out of the way, so the next single event is the end of this
    // connection.
    ASSERT_EQ(PollEvents(1).size(), 1u);
    LogCapture log;
    // A debugger header whose total is shorter than the header itself.
    ASSERT_TRUE(WriteAll(bad, Le(DEBUG_PACKET_MAGIC) + Le(DEBUG_PACKET_MARK) + Le(0) + Le(0)));
    EXPECT_TRUE(PeerCloses(bad));
    EXPECT_TRUE(log.Has("shorter than its header"));
    std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 2);
    const int good = ConnectTcp(port);
    ASSERT_TRUE(WriteAll(good, Framed("still here")));
    // The new client's connect event is first and its data second, which is why index 1 is read.
    events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].data, "still here");
    close(bad);
    close(good);
}

TEST_F(NetworkServer, AUdpServerPostsEachDatagramWithItsSender)
{
    const int32_t server = MakeServer(false, 8, 1);
    const int port = ServerPort(server);
    int portA = 0, portB = 0;
    const int a = BindUdp(&portA), b = BindUdp(&portB);
    SendUdpTo(a, port, "from a");
    // An empty datagram must not hold back the ones behind it.
    SendUdpTo(b, port, "");
    // The header is removed from a framed datagram, so it arrives like the unframed one from the
    // other sender.
    SendUdpTo(b, port, Framed("from b"));
    LogCapture log;
    // The full datagram is 12 + 9 = 21 bytes. Keeping 16 leaves the header and four payload bytes,
    // the numbers the log line must name.
    SendUdpTo(a, port, Framed("cut short").substr(0, 16));
    SendUdpTo(a, port, "last");
    // Five datagrams give three events: the empty one and the cut one post nothing.
    const std::vector<NetEvent> events = PollEvents(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, "from a");
    EXPECT_EQ(events[0]["id"], server);
    EXPECT_EQ(events[0]["port"], portA);
    EXPECT_EQ(events[0].text.at("ip"), "127.0.0.1");
    EXPECT_EQ(events[1].data, "from b");
    EXPECT_EQ(events[1]["port"], portB);
    // The datagram whose header announced more than it held was dropped with a logged error.
    EXPECT_EQ(events[2].data, "last");
    EXPECT_TRUE(log.Has("announces 9 bytes but only 4 follow"));
    close(a);
    close(b);
}

class NetworkConnect : public NetTest
{
};

TEST_F(NetworkConnect, AGameConnectsSynchronouslyToItsOwnServer)
{
    const int32_t server = int32_t(R("network_create_server", {0.0, 0.0, 4.0}));
    const int32_t client = int32_t(R("network_create_socket", {0.0}));
    // Client and server share this thread, so the blocking connect can only finish its handshake
    // if the server is served while it waits. The server's connect event is therefore already
    // queued when the call returns.
    EXPECT_EQ(R("network_connect", {double(client), "localhost", double(ServerPort(server))}), 0);
    std::vector<NetEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
    const int32_t connection = int32_t(events[0]["socket"]);
    EXPECT_EQ(g_SocketSlots[client].socket->m_ip, std::string("127.0.0.1"));

    const int32_t buffer = MakeBuffer("hello server");
    // Twelve payload bytes and twelve of header.
    EXPECT_EQ(R("network_send_packet", {double(client), double(buffer), 12.0}), 24);
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], connection);
    EXPECT_EQ(events[0].data, "hello server");
    // The size argument decides what is sent, not the buffer's length: only "hello" goes out, as 5
    // + 12 bytes.
    EXPECT_EQ(R("network_send_packet", {double(connection), double(buffer), 5.0}), 17);
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], client);
    EXPECT_EQ(events[0].data, "hello");
    Buffer_Delete(buffer);
}

TEST_F(NetworkConnect, AnAsynchronousConnectEndsInOneResultEvent)
{
    const int32_t server = int32_t(R("network_create_server", {0.0, 0.0, 4.0}));
    const int32_t client = int32_t(R("network_create_socket", {0.0}));
    // The asynchronous call returns the socket id, not a status; the outcome comes later in an
    // event of type 4.
    EXPECT_EQ(R("network_connect_async", {double(client), "127.0.0.1", double(ServerPort(server))}), client);
    // The flag must be off again after the call, or it would still be set when a later connect is
    // made.
    EXPECT_FALSE(g_network_async_connect);
    std::vector<NetEvent> events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    // The server's connect event and the client's result may come in either order, so the result
    // is picked by its type.
    const NetEvent& result = events[0]["type"] == 4 ? events[0] : events[1];
    ExpectKeys(result, {"type", "socket", "id", "succeeded", "ip", "port"});
    EXPECT_EQ(result["socket"], client);
    EXPECT_EQ(result["id"], client);
    EXPECT_EQ(result["succeeded"], 1);
    EXPECT_EQ(result["port"], ServerPort(server));
    // Waits a little longer to show that the result is not posted a second time.
    EXPECT_TRUE(PollEvents(1, 0.2).empty());

    // To a port nobody listens on: one failure.
    const int32_t other = int32_t(R("network_create_socket", {0.0}));
    EXPECT_EQ(R("network_connect_async", {double(other), "127.0.0.1", double(ClosedPort())}), other);
    events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 4);
    EXPECT_EQ(events[0]["succeeded"], 0);
    EXPECT_TRUE(PollEvents(1, 0.2).empty());
}

TEST_F(NetworkConnect, RawConnectsSkipTheHandshake)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    EXPECT_EQ(R("network_connect_raw", {double(s), "127.0.0.1", double(port)}), 0);
    const int peer = AcceptWithin(listener);
    const int32_t buffer = MakeBuffer("raw bytes");
    // A raw send adds no header, so the result is the nine bytes themselves and the peer reads
    // exactly those.
    EXPECT_EQ(R("network_send_raw", {double(s), double(buffer), 9.0}), 9);
    EXPECT_EQ(ReadN(peer, 9), "raw bytes");

    const int32_t a = int32_t(R("network_create_socket", {0.0}));
    // Nobody accepts this second connection; being completed in the listener's queue is enough for
    // a raw connect to succeed.
    EXPECT_EQ(R("network_connect_raw_async", {double(a), "127.0.0.1", double(port)}), a);
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["succeeded"], 1);
    Buffer_Delete(buffer);
    close(peer);
    close(listener);
}

// A listener that answers the greeting-size read with other text fails step 1.
TEST_F(NetworkConnect, AWrongGreetingFailsStepOne)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    LogCapture log;
    EXPECT_EQ(R("network_connect_async", {double(s), "127.0.0.1", double(port)}), s);
    const int peer = AcceptWithin(listener);
    // These 18 bytes fill the greeting read, so the step fails on their content at once instead of
    // waiting for its time limit.
    ASSERT_TRUE(WriteAll(peer, "HTTP/1.1 200 OK\r\n\r"));
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["succeeded"], 0);
    EXPECT_TRUE(log.Has("Socket(" + std::to_string(s) + "): Handshake step 1 failed (format mismatch).\n"));
    // A failed handshake closes the descriptor, while the socket keeps its slot.
    EXPECT_EQ(g_SocketSlots[s].socket->m_handle, -1);
    close(peer);
    close(listener);
}

// Time limits are checked as "not before": the failure comes no earlier than the limit allows.
TEST_F(NetworkConnect, AServerThatNeverRepliesTimesOutAtStepTwo)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    // Long enough that step 1 never runs out on a busy machine; step 2 is the one that must.
    F("network_set_config", {0.0, 1000.0});
    LogCapture log;
    EXPECT_EQ(R("network_connect_async", {double(s), "127.0.0.1", double(port)}), s);
    const int peer = AcceptWithin(listener);
    ASSERT_TRUE(WriteAll(peer, Greeting()));
    // Moved forward on each pass until the log shows step 1 done, so it ends up no later than the
    // start of step 2. Measured from here, the wait can only look longer than it was, and the
    // lower bound holds on a busy machine.
    Clock::time_point beforeStepOneEnded = Clock::now();
    std::vector<NetEvent> events;
    PollUntil(
        [&] {
            for (NetEvent& e : TakeEvents())
                events.push_back(e);
            return !events.empty();
        },
        kWait,
        [&] {
            if (!log.Has("Handshake step 1 completed")) beforeStepOneEnded = Clock::now();
        });
    const Clock::time_point failed = Clock::now();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["succeeded"], 0);
    EXPECT_TRUE(log.Has("Handshake step 2 timed out"));
    EXPECT_EQ(ReadN(peer, HANDSHAKE_ANSWER_SIZE, kWait, false), Answer());
    EXPECT_GE(std::chrono::duration<double>(failed - beforeStepOneEnded).count(), 1.0);
    close(peer);
    close(listener);
}

TEST_F(NetworkConnect, AServerThatNeverGreetsTimesOutAtStepOneSynchronously)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    // The limit is in milliseconds, so the elapsed time below must be at least 0.2 seconds.
    F("network_set_config", {0.0, 200.0});
    LogCapture log;
    const Clock::time_point start = Clock::now();
    // A synchronous connect reports the failure through its result, here -1, and posts no event.
    EXPECT_EQ(R("network_connect", {double(s), "127.0.0.1", double(port)}), -1);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.2);
    EXPECT_TRUE(log.Has("Handshake step 1 timed out"));
    EXPECT_TRUE(TakeEvents().empty());
    close(listener);
}

// A listener whose accept queue is full drops new connection requests: the peer never answers.
TEST_F(NetworkConnect, APeerThatNeverAnswersTimesTheConnectOut)
{
    int port = 0;
    const int listener = ListenTcp(&port, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
    {
        // Non-blocking, so that the fillers beyond the queue's room return at once instead of
        // hanging the test. Their results are ignored; they only have to occupy the queue, and
        // they stay open until the end.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    const int32_t s = int32_t(R("network_create_socket", {0.0}));
    // With a limit of 0 the synchronous attempt gives up at once, which also makes it a quick
    // probe of whether the queue is really full.
    F("network_set_config", {0.0, 0.0});
    LogCapture log;
    const double sync = R("network_connect_raw", {double(s), "127.0.0.1", double(port)});
    // If the connect succeeded, the condition under test cannot be produced here. The descriptors
    // are closed first because GTEST_SKIP leaves the function.
    if (sync == 0)
    {
        for (int fd : fillers)
            close(fd);
        close(listener);
        GTEST_SKIP() << "this kernel answered a connect to a full accept queue";
    }
    EXPECT_EQ(sync, -5);
    EXPECT_TRUE(log.Has("Socket timeout connecting\n"));
    F("network_set_config", {0.0, 200.0});
    const Clock::time_point start = Clock::now();
    // The same socket is used again, so a connect that timed out must leave it able to try once
    // more.
    EXPECT_EQ(R("network_connect_raw_async", {double(s), "127.0.0.1", double(port)}), s);
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["succeeded"], 0);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.2);
    EXPECT_TRUE(log.Has("Socket(" + std::to_string(s) + "): Socket connection timed out"));
    for (int fd : fillers)
        close(fd);
    close(listener);
}

TEST_F(NetworkConnect, UnknownNamesFailWithTheResolversCode)
{
    // Replaces the global resolver with one that fails at once, so the result does not depend on
    // the machine's name service.
    g_NetworkResolver = [](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; };
    LogCapture log;
    zvSocket s(eSocketType_tcp);
    EXPECT_EQ(s.Connect("no.such.host", 80), EAI_NONAME);
    EXPECT_EQ(s.m_handle, -1);
    EXPECT_TRUE(log.Has("getaddrinfo(no.such.host) (ipv4) - failed with error " + std::to_string(EAI_NONAME)));
    zvSocket u(eSocketType_udp);
    // The descriptor is made beforehand, so the send reaches name resolution instead of failing
    // for want of a socket.
    u.CreateSocket();
    EXPECT_EQ(u.SendTo("no.such.host", 80, "x", 1), EAI_NONAME);
    // The resolver is global, so leaving the replacement in place would break name lookups in
    // later tests.
    g_NetworkResolver = getaddrinfo;
}
} // namespace
