// The frame writer, a WebSocket server connection's framing, and the upgrade request, byte for
// byte against the examples of the WebSocket standard, and through a real engine server.
#include <gtest/gtest.h>

#include "Files/Networking/WebSocket.h"
#include "Network_TestKit.h"

using namespace net;

namespace
{
// Ints let characters and values above 0x7f stand in one list without a cast.
std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

std::string Hex(const std::string& s)
{
    std::string out;
    char two[4];
    // Unsigned, because a signed char such as 0x81 would be widened with its sign and print as
    // ffffff81.
    for (unsigned char c : s)
    {
        snprintf(two, sizeof two, "%02x ", c);
        out += two;
    }
    return out;
}

// Stands in for the random source and gives the masking key of the standard's example, so a masked
// frame can be compared byte for byte.
void SampleKey(uint8_t* out, size_t length)
{
    static const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    for (size_t i = 0; i < length; ++i)
        out[i] = key[i % 4];
}

// Swaps the random source for as long as the object lives. The destructor puts the system's back
// even when an ASSERT leaves the test early, so later tests get random keys again.
struct FixedKey
{
    FixedKey() { g_WebSocketRandom = SampleKey; }
    ~FixedKey() { g_WebSocketRandom = WebSocket_SystemRandom; }
};

// Calls the writer twice: without a buffer it returns false and gives the size needed, then it
// fills a buffer of exactly that size. The size argument is the room on the way in and the frame's
// size on the way out.
std::string Write(const std::string& payload, bool masked, bool text)
{
    int32_t size = 0;
    EXPECT_FALSE(zvSocket::WriteWebSocketFrame(nullptr, &size, nullptr, int32_t(payload.size()), masked, text));
    std::string out(size_t(size), '\0');
    int32_t given = size;
    EXPECT_TRUE(zvSocket::WriteWebSocketFrame(reinterpret_cast<uint8_t*>(out.data()), &given,
                                              reinterpret_cast<const uint8_t*>(payload.data()),
                                              int32_t(payload.size()), masked, text));
    EXPECT_EQ(given, size);
    return out;
}

TEST(WebSocketFrame, WritesTheStandardsExamples)
{
    FixedKey key;
    EXPECT_EQ(Hex(Write("Hello", false, true)), "81 05 48 65 6c 6c 6f ");
    // 0x85 is the mask flag with length 5. 'H' is 0x48, and 0x48 ^ 0x37 = 0x7f; the fifth letter
    // uses the first key byte again, 0x6f ^ 0x37 = 0x58.
    EXPECT_EQ(Hex(Write("Hello", true, true)), "81 85 37 fa 21 3d 7f 9f 4d 51 58 ");
    // The length forms at their edges.
    const struct
    {
        // 125 is the last size that fits in the second byte itself. 126 there announces two length
        // bytes, enough up to 65535, and 127 announces eight.
        size_t size;
        std::string header;
    } cases[] = {
        {125, Bytes({0x82, 125})},
        {126, Bytes({0x82, 126, 0x00, 0x7e})},
        {256, Bytes({0x82, 126, 0x01, 0x00})},
        {65535, Bytes({0x82, 126, 0xff, 0xff})},
        {65536, Bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    for (const auto& c : cases)
    {
        const std::string frame = Write(std::string(c.size, 'x'), false, false);
        EXPECT_EQ(frame.size(), c.header.size() + c.size) << c.size;
        EXPECT_EQ(Hex(frame.substr(0, c.header.size())), Hex(c.header)) << c.size;
    }
    // A size one short writes nothing and still answers the size.
    uint8_t out[8] = {};
    // "Hello" unmasked needs 2 + 5 = 7 bytes, so 6 is one short. The untouched first byte shows
    // that no part of a frame is written.
    int32_t size = 6;
    EXPECT_FALSE(zvSocket::WriteWebSocketFrame(out, &size, reinterpret_cast<const uint8_t*>("Hello"), 5, false, true));
    EXPECT_EQ(size, 7);
    EXPECT_EQ(out[0], 0);
}

TEST(WebSocketFrame, MaskKeysComeFromTheRandomSource)
{
    // Two frames written in the same microsecond still get different keys.
    const std::string a = Write("Hello", true, true), b = Write("Hello", true, true);
    // The key follows the two header bytes of such a short frame. No FixedKey is in force here.
    EXPECT_NE(a.substr(2, 4), b.substr(2, 4));
}

TEST(WebSocketFrame, AcceptValueOfTheStandardsSample)
{
    EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A connection of a WebSocket server over one end of a socket pair; the test holds the other end.
class WebSocketConnection : public ::testing::Test
{
  protected:
    // Skips the upgrade by setting the state to connected by hand, so the tests can begin with
    // frames. Number 5 is what the log lines show as "Socket(5)".
    void SetUp() override
    {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        peer = pair[1];
        // Lets Answer return an empty string when nothing was sent, where a blocking read would
        // hang the test.
        fcntl(peer, F_SETFL, O_NONBLOCK);
        connection = std::make_unique<zvSocket>(pair[0], eSocketType_ws, true);
        connection->m_clientState = eClientState_Connected;
        connection->m_socketId = 5;
    }
    // Also called by the table tests, together with SetUp, to get a fresh connection between
    // cases.
    void TearDown() override
    {
        connection.reset();
        close(peer);
    }
    // Static, so the fixture travels through the user pointer. The type kept with the payload is 1
    // for binary and 2 for text.
    static bool Collect(zvSocket*, const uint8_t* data, int32_t length, int32_t type, void* user)
    {
        static_cast<WebSocketConnection*>(user)->messages.push_back(
            {std::string(reinterpret_cast<const char*>(data), size_t(length)), type});
        return true;
    }
    // One read of the connection: the bytes in a buffer of its own, as the receive buffer holds them.
    bool Read(const std::string& bytes)
    {
        // The buffer is gone when Read returns, so whatever the connection needs of an unfinished
        // frame must have been copied by then.
        std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
        return WebSocket_ParseFrames(connection.get(), buffer.data(), int32_t(buffer.size()), Collect, this);
    }
    std::string Answer()
    {
        char chunk[256];
        const ssize_t n = recv(peer, chunk, sizeof chunk, 0);
        return n > 0 ? std::string(chunk, size_t(n)) : "";
    }
    std::unique_ptr<zvSocket> connection;
    int peer = -1;
    std::vector<std::pair<std::string, int32_t>> messages;
    LogCapture log;
};

TEST_F(WebSocketConnection, JoinsFragmentsAndAnswersPingsBetweenThem)
{
    // The standard's two fragments, then a three-frame text message with a ping in its middle.
    EXPECT_TRUE(Read(Bytes({0x01, 0x03, 'H', 'e', 'l'}) + Bytes({0x80, 0x02, 'l', 'o'})));
    ASSERT_EQ(messages.size(), 1u);
    // The type 2 comes from the opcode of the first fragment; the continuation frame has opcode 0
    // and says nothing about it.
    EXPECT_EQ(messages[0], std::make_pair(std::string("Hello"), 2));
    EXPECT_TRUE(Read(Bytes({0x01, 0x02, 'a', 'b'}) + Bytes({0x00, 0x01, 'c'}) +
                     Bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}) + Bytes({0x80, 0x03, 'd', 'e', 'f'})));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], std::make_pair(std::string("abcdef"), 2));
    // The pong carries the ping's payload.
    EXPECT_EQ(Hex(Answer()), "8a 05 48 65 6c 6c 6f ");
}

TEST_F(WebSocketConnection, MaskedFrameSplitAfterItsThirdByteComesOutOnceUnmasked)
{
    const std::string frame = Bytes({0x82, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    // Three bytes are the header and the first key byte, so neither the key nor the payload is
    // complete.
    EXPECT_TRUE(Read(frame.substr(0, 3)));
    EXPECT_TRUE(messages.empty());
    // The remainder arrives with an unmasked frame behind it, which is delivered in the same read.
    EXPECT_TRUE(Read(frame.substr(3) + Bytes({0x81, 0x01, 'z'})));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], std::make_pair(std::string("Hello"), 1));
    EXPECT_EQ(messages[1], std::make_pair(std::string("z"), 2));
    // Cut at every byte, one message each time.
    for (size_t cut = 1; cut < frame.size(); ++cut)
    {
        messages.clear();
        EXPECT_TRUE(Read(frame.substr(0, cut)));
        EXPECT_TRUE(Read(frame.substr(cut)));
        ASSERT_EQ(messages.size(), 1u) << cut;
        EXPECT_EQ(messages[0].first, "Hello") << cut;
    }
}

TEST_F(WebSocketConnection, CloseIsLoggedAnsweredWithItsCodeAndEndsTheConnection)
{
    // A false result ends the connection. The code 0x03e8 is 1000, and the answer repeats it
    // without a mask, as a server's frames are sent.
    EXPECT_FALSE(Read(Bytes({0x88, 0x02, 0x03, 0xe8})));
    EXPECT_TRUE(log.Has("Socket(5): Connection closed, error code 1000.\n"));
    EXPECT_EQ(Hex(Answer()), "88 02 03 e8 ");
}

TEST_F(WebSocketConnection, EmptyCloseIsAnsweredEmpty)
{
    // The mask flag is set with length 0, so a key follows but no payload. With no code to repeat,
    // the answer is empty too.
    EXPECT_FALSE(Read(Bytes({0x88, 0x80, 1, 2, 3, 4})));
    EXPECT_TRUE(log.Has("Socket(5): Connection closed, no error.\n"));
    EXPECT_EQ(Hex(Answer()), "88 00 ");
}

// The limit is 2^24 = 16777216 bytes. The first row sets the top bit of the 64-bit length, which
// would be negative in a signed number; the second is one byte past the limit, 0x01000001. The
// ping of 126 bytes is one more than a control frame may have.
TEST_F(WebSocketConnection, ImpossibleFramesEndTheConnectionWithALoggedError)
{
    const struct
    {
        const char* name;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"64-bit length", Bytes({0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 0}), "is over the limit of 16777216"},
        {"just over the limit", Bytes({0x82, 0x7f, 0, 0, 0, 0, 1, 0, 0, 1}), "16777217 bytes is over the limit"},
        {"unknown opcode", Bytes({0x83, 0x00}), "Unknown WebSocket opcode 3 (header is 0x83, length is 2)"},
        {"long ping", Bytes({0x89, 126, 0, 126}) + std::string(126, 'p'), "control frame 9 of 126 bytes"},
    };
    for (const auto& c : cases)
    {
        TearDown();
        SetUp();
        // Clears the lines of the case before, which could otherwise satisfy the check.
        log.console.text.clear();
        EXPECT_FALSE(Read(c.bytes)) << c.name;
        EXPECT_TRUE(log.Has(c.line)) << c.name << ": " << log.Text();
        // Nothing more is taken from this connection.
        EXPECT_FALSE(Read(Bytes({0x81, 0x01, 'a'}))) << c.name;
        EXPECT_TRUE(messages.empty()) << c.name;
    }
}

TEST_F(WebSocketConnection, AJoinedMessageOverTheLimitEndsTheConnection)
{
    const std::string piece(1u << 20, 'm');
    // Length bytes 0x10 0 0 are 2^20. Byte 0 is 0x02, a binary message without the final flag, so
    // the connection has to keep it.
    std::string frame = Bytes({0x02, 127, 0, 0, 0, 0, 0, 0x10, 0, 0}) + piece;
    EXPECT_TRUE(Read(frame));
    frame = Bytes({0x00, 127, 0, 0, 0, 0, 0, 0x10, 0, 0}) + piece;
    // With the first piece this makes 16 * 1048576 = 16777216 bytes, exactly the limit, and still
    // accepted. The single byte after the loop goes over it although its own frame is tiny, so the
    // limit must count the joined message.
    for (int i = 1; i < 16; ++i)
        ASSERT_TRUE(Read(frame)) << i;
    EXPECT_FALSE(Read(Bytes({0x80, 0x01, 'x'})));
    EXPECT_TRUE(log.Has("WebSocket message over 16777216 bytes, connection closed")) << log.Text();
    EXPECT_TRUE(messages.empty());
}

// ---- The upgrade, through a real engine server on loopback ----

std::string Request(const std::string& extra = "", const std::string& connection = "Connection: Upgrade\r\n",
                    const std::string& upgrade = "Upgrade: websocket\r\n",
                    const std::string& key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
{
    // Each part brings its own line end, so passing an empty string removes that header from the
    // request without leaving a blank line, which would end it early.
    return "GET /chat HTTP/1.1\r\nHost: server.example.com\r\n" + upgrade + connection + key + extra +
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

class WebSocketUpgrade : public NetTest
{
  protected:
    // Sends the request in the pieces given to a WebSocket server, each read by the server on its
    // own; the answer up to its blank line ("" when the connection was dropped), with what came
    // behind it kept in `rest`, and the events once `wantEvents` have come (or a moment passed).
    std::string Upgrade(bool raw, const std::vector<std::string>& pieces, std::vector<NetEvent>* events = nullptr,
                        size_t wantEvents = 1)
    {
        const int32_t server = int32_t(R(raw ? "network_create_server_raw" : "network_create_server", {6.0, 0.0, 4.0}));
        EXPECT_GE(server, 0);
        fd = ConnectTcp(ServerPort(server));
        // The pieces are sent after the server has accepted, so its loop below finds the
        // connection among the clients.
        EXPECT_TRUE(PollUntil([&] { return Server(server)->m_clientCount == 1; }));
        for (const std::string& piece : pieces)
        {
            // A refused request gets the connection closed while pieces may still be left to send.
            if (!WriteAll(fd, piece)) break;
            // Polls until no client socket has unread bytes. Without this wait the pieces could
            // pile up and be read as one, and the split cases would test nothing. The listening
            // socket sits in the same list and is passed over.
            PollUntil([&] {
                for (zvSocket* s : Server(server)->m_clients->slots)
                    if (s != nullptr && s != Server(server)->m_listen && s->BytesAvailable() > 0) return false;
                return true;
            });
        }
        std::string answer;
        const auto deadline = Clock::now() + std::chrono::seconds(int(kWait));
        while (Clock::now() < deadline && answer.find("\r\n\r\n") == std::string::npos)
        {
            // The server runs in this same thread, so it has to be polled between short waits; a
            // blocking read here would stop it from answering.
            Network_Poll();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char chunk[1024];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            // Closed or failed: the answer stays empty, which is how a refusal looks to the
            // caller.
            if (n <= 0) break;
            answer.append(chunk, size_t(n));
        }
        const size_t blank = answer.find("\r\n\r\n");
        if (blank != std::string::npos)
        {
            rest = answer.substr(blank + 4);
            answer.erase(blank + 4);
        }
        // After a refusal no event is expected, so a fifth of a second is enough to notice one
        // that should not be there.
        if (events != nullptr) *events = PollEvents(wantEvents, answer.empty() ? 0.2 : kWait);
        return answer;
    }
    // The next n bytes from the server, after what came behind the answer.
    std::string Next(size_t n)
    {
        // Bytes that came in the same read as the answer go first; the socket is asked just for
        // what is still missing.
        std::string out = rest.substr(0, n);
        rest.erase(0, out.size());
        return out + ReadN(fd, n - out.size());
    }
    void TearDown() override
    {
        // Stays -1 until Upgrade connects, so the call at the top of a loop closes nothing the
        // first time.
        if (fd >= 0) close(fd);
        NetTest::TearDown();
    }
    int fd = -1;
    std::string rest;
};

TEST_F(WebSocketUpgrade, RequestsAndTheirAnswers)
{
    const std::string ok =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    // As long as the limit by itself, so the request line in front of it takes the whole past the
    // limit.
    const std::string big(WEBSOCKET_MAX_UPGRADE_SIZE, 'x');
    const struct
    {
        const char* name;
        // Written one at a time, each taken by the server before the next is sent.
        std::vector<std::string> pieces;
        const char* reason; // null: accepted
    } cases[] = {
        {"plain", {Request()}, nullptr},
        {"keep-alive, Upgrade", {Request("", "Connection: keep-alive, Upgrade\r\n")}, nullptr},
        {"names in any case", {Request("", "connection: upgrade\r\n", "UPGRADE:WebSocket\r\n",
                                       "sec-websocket-key:   dGhlIHNhbXBsZSBub25jZQ==  \r\n")},
         nullptr},
        {"split over reads", {Request().substr(0, 2), Request().substr(2, 40), Request().substr(42)}, nullptr},
        {"no key", {Request("", "Connection: Upgrade\r\n", "Upgrade: websocket\r\n", "")},
         "'Sec-WebSocket-Key' was not sent"},
        {"no connection", {Request("", "")}, "'Connection' was not sent"},
        {"no upgrade", {Request("", "Connection: Upgrade\r\n", "")}, "'Upgrade' was not sent"},
        {"connection without upgrade", {Request("", "Connection: keep-alive, Upgraded\r\n")},
         "'Connection' does not contain 'Upgrade'"},
        {"upgrade to something else", {Request("", "Connection: Upgrade\r\n", "Upgrade: h2c\r\n")},
         "'Upgrade' is not 'websocket'"},
        {"POST", {"POST /chat HTTP/1.1\r\n\r\n"}, "first packet isn't a HTTP request"},
        {"GET as a longer word", {"GETX /chat HTTP/1.1\r\n\r\n"}, "first packet isn't a HTTP request"},
        {"past the size limit", {"GET /chat HTTP/1.1\r\nX-Filler: " + big}, "request is too large"},
    };
    for (const auto& c : cases)
    {
        TearDown();
        SetUp();
        LogCapture log;
        std::vector<NetEvent> events;
        const std::string answer = Upgrade(true, c.pieces, &events);
        if (c.reason == nullptr)
        {
            EXPECT_EQ(answer, ok) << c.name;
            EXPECT_TRUE(log.Has("WebSocket handshake completed, switching to WS protocol.\n")) << c.name;
            ASSERT_EQ(events.size(), 1u) << c.name;
            EXPECT_EQ(events[0]["type"], 1) << c.name;
        }
        else
        {
            // A refused client gets no HTTP error, just a closed connection; the reason is in the
            // log alone, and the game sees no event.
            EXPECT_EQ(answer, "") << c.name;
            EXPECT_TRUE(log.Has(std::string("WS handshake failed (") + c.reason + ").\n")) << c.name << log.Text();
            EXPECT_TRUE(events.empty()) << c.name;
        }
    }
}

TEST_F(WebSocketUpgrade, RawServerDeliversMessagesAndFramesSentBehindTheRequest)
{
    // A masked frame in the same write as the request is not lost.
    const std::string frame = Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    std::vector<NetEvent> events;
    // Two events are wanted, the connect and the message; waiting for one could return before the
    // message is there.
    ASSERT_NE(Upgrade(true, {Request() + frame}, &events, 2), "");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["type"], 3);
    EXPECT_EQ(events[1].data, "Hello");
    EXPECT_EQ(events[1]["message_type"], 2);
    // The game's answer goes out unmasked.
    const int32_t connection = int32_t(events[0]["socket"]);
    const int32_t b = MakeBuffer("hi");
    EXPECT_EQ(R("network_send_raw", {double(connection), double(b), 2.0, 2.0}), 2);
    Buffer_Delete(b);
    // The second byte is 02, without the mask flag 0x80 that the client's frames carry.
    EXPECT_EQ(Hex(Next(4)), "81 02 68 69 ");
}

TEST_F(WebSocketUpgrade, AnImpossibleFrameOrACloseEndsTheConnection)
{
    // In the first frame 0xff is the mask flag with 127, followed by a length far over the limit.
    // The second is a close whose key is zero, so its payload stands as it is: 0x0fa1 is 4001.
    for (const std::string& frame : {Bytes({0x82, 0xff, 0x7f, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
                                     Bytes({0x88, 0x82, 0, 0, 0, 0, 0x0f, 0xa1})})
    {
        TearDown();
        SetUp();
        LogCapture log;
        std::vector<NetEvent> events;
        ASSERT_NE(Upgrade(true, {Request()}, &events), "");
        ASSERT_TRUE(WriteAll(fd, frame));
        EXPECT_TRUE(PeerCloses(fd)) << log.Text();
        events = PollEvents(1);
        ASSERT_EQ(events.size(), 1u) << log.Text();
        // Both endings look the same to the game, a disconnect event of type 2.
        EXPECT_EQ(events[0]["type"], 2);
    }
}

TEST_F(WebSocketUpgrade, HandshakeServerGreetsInABinaryMessage)
{
    LogCapture log;
    ASSERT_NE(Upgrade(false, {Request()}), "");
    const std::string greeting = Next(2 + HANDSHAKE_GREETING_SIZE);
    // 0x82 is a whole binary message and 0x12 is 18, the size of the greeting, unmasked.
    EXPECT_EQ(Hex(greeting.substr(0, 2)), "82 12 ");
    EXPECT_EQ(greeting.substr(2), Greeting());
    // The client's answer in a masked binary frame; the reply comes back framed, then the connect event.
    const std::string answer = Answer();
    // One length byte is enough as long as the answer is shorter than 126 bytes; a longer one
    // would need another length form here.
    std::string masked = Bytes({0x82, 0x80 | int(answer.size()), 1, 2, 3, 4});
    for (size_t i = 0; i < answer.size(); ++i)
        masked += char(answer[i] ^ (1 + int(i % 4)));
    ASSERT_TRUE(WriteAll(fd, masked));
    const std::string reply = Next(2 + HANDSHAKE_REPLY_SIZE);
    EXPECT_EQ(reply.substr(2), Reply());
    // The connect event is expected after the handshake inside the messages is through, not after
    // the upgrade alone.
    const std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
}
} // namespace
