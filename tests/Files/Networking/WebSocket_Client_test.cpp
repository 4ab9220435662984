// The WebSocket client: its URLs, the upgrade request and answer, and frames in and out, over an
// in-memory stream that hands out the bytes in the reads the test chooses.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "Files/Networking/WebSocket.h"
#include "Network_TestKit.h"

using namespace net;

namespace
{
// Takes ints so that a frame can be written with characters and values above 0x7f side by side; a
// list of char would refuse 0x81 as a narrowing conversion where char is signed.
std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

TEST(WebSocketURLParse, ValidAndInvalidTexts)
{
    const struct
    {
        const char* text;
        bool secureByDefault;
        int secure;
        const char* host;
        int port;
        const char* path;
        // ToString leaves out the port when it is the default of the scheme, so wss on 443 loses
        // it while ws on 443 keeps it. An empty path is written as "/".
        const char* written;
    } valid[] = {
        {"ws://h:8080", false, 0, "h", 8080, "/", "ws://h:8080/"},
        {"wss://h/chat?x=1", false, 1, "h", 443, "/chat?x=1", "wss://h/chat?x=1"},
        {"h", true, 1, "h", 443, "/", "wss://h/"},
        {"h", false, 0, "h", 80, "/", "ws://h/"},
        {"ws:///h/p", false, 0, "h", 80, "/p", "ws://h/p"},
        {"ws://h:0/", false, 0, "h", 0, "/", "ws://h:0/"},
        {"wss://h:65535", false, 1, "h", 65535, "/", "wss://h:65535/"},
        {"ws://h:443", true, 0, "h", 443, "/", "ws://h:443/"},
    };
    for (const auto& c : valid)
    {
        WebSocketURL url;
        ASSERT_NO_THROW(url.Parse(c.text, c.secureByDefault)) << c.text;
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(url.ToString(), c.written) << c.text;
    }
    // Missing hosts, an empty port, ports with trailing letters, foreign schemes, and ports out of
    // range: 65536 is one past the last, and 99999999999 does not fit in 32 bits, so a parser that
    // wrapped could take it for a small port.
    for (const char* text : {"ftp://h", "ws://:80", "ws://h:", "ws://h:65536", "ws://h:8080x", "ws://h:99999999999",
                             "http://h", "ws://", "", ":80", "ws://h:x"})
    {
        WebSocketURL url;
        try
        {
            url.Parse(text, false);
            // Reached when Parse did not throw. The failure is not fatal, so the remaining texts
            // are still tried.
            ADD_FAILURE() << text << " parsed";
        }
        catch (const std::runtime_error& e)
        {
            // The try block is written out, rather than EXPECT_THROW, because the message is
            // checked too: it must quote the text as it was given.
            EXPECT_EQ(e.what(), "Invalid WebSocket URL '" + std::string(text) + "'");
        }
    }
}

// A stream of scripted reads; what the client writes is kept.
class ScriptedStream : public RawWebSocketClient::Stream
{
  public:
    int Handshake() override { return handshake; }
    int Read(uint8_t* buffer, int32_t size) override
    {
        // 0 stands for "nothing has come yet" and not for a closed stream, which is why Connect
        // can be called again later.
        if (reads.empty()) return 0;
        std::string& next = reads.front();
        // A call gives bytes from one scripted read at most, so the borders the test chose
        // survive. What does not fit in the caller's buffer stays at the front for the next call.
        const size_t n = std::min(next.size(), size_t(size));
        memcpy(buffer, next.data(), n);
        next.erase(0, n);
        if (next.empty()) reads.pop_front();
        return int(n);
    }
    bool HasData() override { return !reads.empty(); }
    int Write(const uint8_t* bytes, int32_t length) override
    {
        // Takes no more than writeLimit bytes and returns the number taken, so a small limit
        // imitates a full send buffer.
        const int n = std::min(length, writeLimit);
        written.append(reinterpret_cast<const char*>(bytes), size_t(n));
        return n;
    }
    // Handed to the client as the result of the stream's own handshake: 1 lets it go on, 2 makes
    // Connect fail.
    int handshake = 1;
    // Far more than the tests write, so by default a write is taken whole.
    int writeLimit = 1 << 30;
    std::deque<std::string> reads;
    std::string written;
};

// The answer a server gives to the client's request.
std::string AnswerTo(const std::string& request)
{
    // 19 is the length of "Sec-WebSocket-Key: ". The answer has to be built from the request
    // because the accept value is derived from the key, which is new for each client.
    const size_t at = request.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = request.substr(at, request.find("\r\n", at) - at);
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           WebSocket_AcceptValue(key) + "\r\n\r\n";
}

// The frames the client wrote after its request, unmasked: (byte 0, payload), each checked to be masked.
std::vector<std::pair<int, std::string>> SentFrames(std::string bytes)
{
    std::vector<std::pair<int, std::string>> out;
    // Skips the upgrade request, whose end is the blank line.
    bytes.erase(0, bytes.find("\r\n\r\n") + 4);
    while (!bytes.empty())
    {
        WebSocketFrameHeader h;
        // Fetched again in each round, because the erase at the end moves the remaining bytes to
        // the front.
        auto* at = reinterpret_cast<uint8_t*>(bytes.data());
        // An incomplete frame at the end stops the loop and is left out, so a test that compares
        // the list sees a frame missing.
        if (WebSocket_ReadFrameHeader(at, bytes.size(), &h) != WebSocketFrameHeader::Complete) break;
        EXPECT_TRUE(h.masked);
        // Unmasks in place, which is why the function works on its own copy of the bytes and why
        // the payload is copied out afterwards.
        WebSocket_Unmask(at + h.headerSize, size_t(h.payloadLength), h.key);
        out.push_back({h.byte0, bytes.substr(size_t(h.headerSize), size_t(h.payloadLength))});
        bytes.erase(0, size_t(h.headerSize + h.payloadLength));
    }
    return out;
}

class WebSocketClientTest : public ::testing::Test
{
  protected:
    // Starts over with a new client and a new stream, so one test can run many cases. The stream
    // pointer is kept just to script reads and look at writes. The 9 is the socket number that
    // shows up in log lines as "Socket(9)".
    void Make(const char* text)
    {
        WebSocketURL url;
        url.Parse(text, false);
        stream = new ScriptedStream();
        client = std::make_unique<RawWebSocketClient>(url, stream, 9);
    }
    // Connects, the answer coming in the reads given (split points into it); frames may follow it.
    int Open(std::vector<size_t> cuts = {}, const std::string& behind = "")
    {
        EXPECT_EQ(client->Connect(), 0); // the request goes out; nothing has come
        // Possible just now, since the key is not known until the first Connect has written the
        // request.
        std::string answer = AnswerTo(stream->written) + behind;
        size_t from = 0;
        // Cuts are ascending offsets into the answer and what follows it, not lengths: {5, 40}
        // gives reads of 5 bytes, 35 bytes and the remainder.
        for (size_t cut : cuts)
        {
            stream->reads.push_back(answer.substr(from, cut - from));
            from = cut;
        }
        stream->reads.push_back(answer.substr(from));
        int r = 0;
        // 0 means still waiting, 1 open and 2 failed. The count of calls is bounded so that a
        // client that gets stuck fails the test and does not hang it.
        for (int i = 0; i < 10 && r == 0; ++i)
            r = client->Connect();
        return r;
    }
    std::vector<std::pair<std::string, bool>> Receive()
    {
        std::vector<std::pair<std::string, bool>> out;
        const uint8_t* data = nullptr;
        int32_t length = 0;
        bool text = false;
        // The return value, not the length, says whether there was a message: an empty one still
        // counts. Data is copied before the next call can change what it points to.
        while (client->ReceiveMessage(&data, &length, &text))
            out.push_back({std::string(reinterpret_cast<const char*>(data), size_t(length)), text});
        return out;
    }
    ScriptedStream* stream = nullptr;
    std::unique_ptr<RawWebSocketClient> client;
    LogCapture log;
};

// Port 80 is left out of the Host line, but 443 is named even for wss, where it is the default.
TEST_F(WebSocketClientTest, RequestNamesThePortUnless80)
{
    const struct
    {
        const char* url;
        const char* host;
        const char* get;
    } cases[] = {
        {"ws://example.com/chat", "Host: example.com\r\n", "GET /chat HTTP/1.1\r\n"},
        {"wss://example.com", "Host: example.com:443\r\n", "GET / HTTP/1.1\r\n"},
        {"ws://example.com:8080/a?b", "Host: example.com:8080\r\n", "GET /a?b HTTP/1.1\r\n"},
    };
    for (const auto& c : cases)
    {
        Make(c.url);
        EXPECT_EQ(client->Connect(), 0);
        const std::string& r = stream->written;
        // rfind with position 0 can match at the start of the string alone, so this is a "starts
        // with" check.
        EXPECT_EQ(r.rfind(c.get, 0), 0u) << r;
        EXPECT_NE(r.find(c.host), std::string::npos) << r;
        for (const char* line : {"Upgrade: websocket\r\n", "Connection: Upgrade\r\n", "Sec-WebSocket-Version: 13\r\n"})
            EXPECT_NE(r.find(line), std::string::npos) << line;
        // The key is 16 random bytes in base64: 24 characters, different every time.
        const size_t at = r.find("Sec-WebSocket-Key: ") + 19;
        EXPECT_EQ(r.find("\r\n", at) - at, 24u);
        EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");
    }
    Make("ws://h");
    client->Connect();
    const std::string first = stream->written;
    Make("ws://h");
    client->Connect();
    // Both requests come from the same URL, so the key is what makes them differ.
    EXPECT_NE(first, stream->written);
}

TEST_F(WebSocketClientTest, AnswerInTwoReadsAndFramesBehindIt)
{
    Make("ws://h/");
    // A first read of 10 bytes does not open it; the second does, and the frame behind the answer
    // is handed out by the next receive.
    EXPECT_EQ(client->Connect(), 0);
    const std::string answer = AnswerTo(stream->written);
    // Ends inside the status code, after "HTTP/1.1 1", where the client can neither accept nor
    // refuse.
    stream->reads.push_back(answer.substr(0, 10));
    stream->reads.push_back(answer.substr(10) + Bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}));
    // One Connect takes one scripted read here, so the second half is left for the call after it.
    EXPECT_EQ(client->Connect(), 0);
    EXPECT_EQ(client->Connect(), 1);
    EXPECT_EQ(Receive(), (std::vector<std::pair<std::string, bool>>{{"Hello", true}}));
}

// The accept value of the "wrong accept" row is well formed but belongs to another key. The
// "endless" row has no blank line, so without the size limit the client would go on collecting.
TEST_F(WebSocketClientTest, RefusedAnswers)
{
    const struct
    {
        const char* name;
        std::string answer;
        const char* line;
    } cases[] = {
        {"plain HTTP", "HTTP/1.0 200 ok\r\n\r\n<html>", "the answer is not 'HTTP/1.1 101'"},
        {"no accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
         "'Sec-WebSocket-Accept' was not sent"},
        {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         "'Sec-WebSocket-Accept' does not match the key"},
        {"endless", "HTTP/1.1 101 Switching Protocols\r\n" + std::string(WEBSOCKET_MAX_UPGRADE_SIZE, 'x'),
         "the answer is too large"},
    };
    for (const auto& c : cases)
    {
        Make("ws://h/");
        // The log is shared by the cases; a line left from an earlier one could satisfy the check
        // below.
        log.console.text.clear();
        EXPECT_EQ(client->Connect(), 0);
        stream->reads.push_back(c.answer);
        int r = 0;
        for (int i = 0; i < 5 && r == 0; ++i)
            r = client->Connect();
        EXPECT_EQ(r, 2) << c.name;
        EXPECT_TRUE(log.Has(std::string("Socket(9): WebSocket upgrade failed (") + c.line + ").\n"))
            << c.name << log.Text();
    }
    // A stream that fails, and a short write of the request.
    Make("ws://h/");
    stream->handshake = 2;
    EXPECT_EQ(client->Connect(), 2);
    Make("ws://h/");
    // The request must go out in one write: 10 bytes taken is a failure. Frames sent after the
    // upgrade are treated differently and wait in a queue.
    stream->writeLimit = 10;
    EXPECT_EQ(client->Connect(), 2);
}

TEST_F(WebSocketClientTest, FragmentsPingsAndClose)
{
    Make("ws://h/");
    // Byte 0 holds the final flag 0x80 and the opcode. 0x01 opens a text message, 0x00 continues
    // it, the ping 0x89 comes in between, and 0x80 ends it: "ab" + "c" + "def". Then follow an
    // empty binary message and one whose length takes the 16-bit form, 0x7e 0x01 0x00 = 256.
    const std::string frames = Bytes({0x01, 0x02, 'a', 'b'}) + Bytes({0x00, 0x01, 'c'}) +
                               Bytes({0x89, 0x02, 'p', 'q'}) + Bytes({0x80, 0x03, 'd', 'e', 'f'}) +
                               Bytes({0x82, 0x00}) + Bytes({0x82, 0x7e, 0x01, 0x00}) + std::string(256, 'B');
    const int opened = Open({}, frames);
    ASSERT_EQ(opened, 1);
    // The ping does not break up the text message around it and does not show up as a message.
    EXPECT_EQ(Receive(), (std::vector<std::pair<std::string, bool>>{
                             {"abcdef", true}, {"", false}, {std::string(256, 'B'), false}}));
    // A close frame with a two-byte code, high byte first: 0x03e8 is 1000.
    stream->reads.push_back(Bytes({0x88, 0x02, 0x03, 0xe8}));
    EXPECT_TRUE(Receive().empty());
    EXPECT_TRUE(log.Has("WebSocket connection closed, error code 1000.\n"));
    EXPECT_TRUE(client->IsClosed());
    // The pong carries the ping's payload and the close answer its code; both masked.
    EXPECT_EQ(SentFrames(stream->written),
              (std::vector<std::pair<int, std::string>>{{0x8a, "pq"}, {0x88, Bytes({0x03, 0xe8})}}));
    // A message that arrives after the close is dropped.
    stream->reads.push_back(Bytes({0x81, 0x01, 'x'}));
    EXPECT_TRUE(Receive().empty());
}

TEST_F(WebSocketClientTest, SendsQueueUntilTheStreamTakesThem)
{
    Make("ws://h/");
    const int opened = Open({5, 40});
    ASSERT_EQ(opened, 1);
    // The masked "Hello" is 2 + 4 + 5 = 11 bytes, so a stream that takes 3 at a time cannot take
    // it whole. Send still answers true, because the remainder is queued.
    stream->writeLimit = 3;
    // More than 65535 bytes, so this frame needs the 64-bit length form.
    const std::string big(70000, 'z');
    EXPECT_TRUE(client->Send(reinterpret_cast<const uint8_t*>("Hello"), 5, true));
    EXPECT_TRUE(client->Send(reinterpret_cast<const uint8_t*>(big.data()), int32_t(big.size()), false));
    stream->writeLimit = 1 << 30;
    Receive(); // writes the queue
    // Whole frames in the order of the sends: a partly written first frame is finished before the
    // second begins, otherwise the server would lose the frame borders.
    EXPECT_EQ(SentFrames(stream->written), (std::vector<std::pair<int, std::string>>{{0x81, "Hello"}, {0x82, big}}));
}

// The first length has its top bits set and would be negative in a signed 64-bit number, so a
// plain "greater than" check on one would miss it. 0x8b is the final flag with opcode 11, and 0x09
// is a ping without the final flag, which control frames must carry.
TEST_F(WebSocketClientTest, BrokenFramesCloseWithAnErrorCode)
{
    const struct
    {
        const char* name;
        std::string frame;
        const char* line;
        int code;
    } cases[] = {
        {"64-bit length", Bytes({0x82, 0x7f, 0xff, 0, 0, 0, 0, 0, 0, 0}), "over the limit of 16777216", 1009},
        {"unknown opcode", Bytes({0x8b, 0x00}), "Unknown WebSocket opcode 11 (header is 0x8b, length is 0)", 1002},
        {"fragmented ping", Bytes({0x09, 0x00}), "control frame 9 of 0 bytes is malformed", 1002},
    };
    for (const auto& c : cases)
    {
        Make("ws://h/");
        log.console.text.clear();
        // A good frame follows the broken one and must not come out, since nothing behind a broken
        // frame can be relied on.
        const int opened = Open({}, c.frame + Bytes({0x81, 0x01, 'a'}));
        ASSERT_EQ(opened, 1);
        EXPECT_TRUE(Receive().empty()) << c.name;
        EXPECT_TRUE(client->IsClosed() && client->Failed()) << c.name;
        EXPECT_TRUE(log.Has(c.line)) << c.name << log.Text();
        // The code goes out as two bytes, high byte first: 1009 is 0x03f1, so the payload is 03
        // f1.
        EXPECT_EQ(SentFrames(stream->written),
                  (std::vector<std::pair<int, std::string>>{{0x88, Bytes({c.code >> 8, c.code & 0xff})}}))
            << c.name;
    }
}

TEST_F(WebSocketClientTest, ReceiveBeforeTheAnswerWarns)
{
    Make("ws://h/");
    // Connect has not been called yet; the receive gives nothing and warns, and does not touch the
    // stream's bytes as frames.
    EXPECT_TRUE(Receive().empty());
    EXPECT_TRUE(log.Has("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n"));
}

// The engine's ws:// socket against a loopback peer that answers the upgrade byte for byte.
class WebSocketClientSocket : public NetTest
{
};

TEST_F(WebSocketClientSocket, ConnectSendAndReceiveThroughEvents)
{
    int port = 0;
    const int listener = ListenTcp(&port);
    const int32_t s = int32_t(R("network_create_socket", {6.0}));
    g_network_async_connect = true;
    // The asynchronous call returns the socket's own number at once, before the peer has accepted.
    // The port argument is 0 because the URL carries the port.
    ASSERT_EQ(R("network_connect_raw_async", {double(s), ("ws://127.0.0.1:" + std::to_string(port) + "/x").c_str(), 0.0}),
              s);
    const int fd = AcceptWithin(listener);
    ASSERT_GE(fd, 0);
    std::string request;
    const auto deadline = Clock::now() + std::chrono::seconds(int(kWait));
    // Reads a byte at a time so that it stops right behind the blank line; the deadline ends the
    // wait if the line does not come.
    while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline)
        request += ReadN(fd, 1, 1);
    EXPECT_EQ(request.rfind("GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n", 0), 0u) << request;
    // The first frame travels in the same write as the answer, so the client has to keep the bytes
    // behind the blank line.
    ASSERT_TRUE(WriteAll(fd, AnswerTo(request) + Bytes({0x82, 0x03, 'a', 'b', 'c'})));
    std::vector<NetEvent> events = PollEvents(2);
    ASSERT_EQ(events.size(), 2u);
    // The connect result is reported first as type 4, then the data as type 3. Message type 1 is
    // binary, from opcode 2; text is 2.
    EXPECT_EQ(events[0]["type"], 4);
    EXPECT_EQ(events[0]["succeeded"], 1);
    EXPECT_EQ(events[1]["type"], 3);
    EXPECT_EQ(events[1].data, "abc");
    EXPECT_EQ(events[1]["message_type"], 1);
    const int32_t b = MakeBuffer("Hello");
    EXPECT_EQ(R("network_send_raw", {double(s), double(b), 5.0, 2.0}), 5);
    Buffer_Delete(b);
    // Two header bytes, four of key and five of payload. 0x85 in the second byte is the mask flag
    // 0x80 with the length 5.
    const std::string frame = ReadN(fd, 11);
    ASSERT_EQ(frame.size(), 11u);
    EXPECT_EQ(frame.substr(0, 2), Bytes({0x81, 0x85}));
    std::string payload = frame.substr(6);
    // The key is in bytes 2 to 5 of the frame and repeats every four payload bytes.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ frame[2 + i % 4]);
    EXPECT_EQ(payload, "Hello");
    close(fd);
    close(listener);
}

TEST_F(WebSocketClientSocket, EngineClientLogsInToAnEngineServerOverWebSocket)
{
    const int32_t server = int32_t(R("network_create_server", {6.0, 0.0, 4.0}));
    const int32_t s = int32_t(R("network_create_socket", {6.0}));
    LogCapture log;
    // The connection handshake rides in binary messages; then packets keep their headers inside them.
    ASSERT_EQ(R("network_connect", {double(s), ("ws://127.0.0.1:" + std::to_string(ServerPort(server))).c_str(), 0.0}),
              0)
        << log.Text();
    std::vector<NetEvent> events = PollEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], 1);
    const int32_t connection = int32_t(events[0]["socket"]);
    // Too long for the 16-bit length form, so both directions are also tried with the 64-bit one.
    const std::string big(100000, 'q');
    for (const std::string& payload : {std::string("ping"), big})
    {
        const int32_t b = MakeBuffer(payload);
        EXPECT_EQ(R("network_send_packet", {double(s), double(b), double(payload.size())}), double(payload.size()));
        events = PollEvents(1);
        ASSERT_EQ(events.size(), 1u);
        // The server's event names the accepted connection; the event of the echo further down
        // names the client's own socket.
        EXPECT_EQ(events[0]["id"], connection);
        // Compared inside EXPECT_TRUE so that a failure does not print 100000 bytes.
        EXPECT_TRUE(events[0].data == payload);
        EXPECT_EQ(events[0]["message_type"], 1);
        EXPECT_EQ(R("network_send_packet", {double(connection), double(b), double(payload.size())}),
                  double(payload.size()));
        Buffer_Delete(b);
        events = PollEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["id"], s);
        EXPECT_TRUE(events[0].data == payload);
    }
}

TEST_F(WebSocketClientSocket, BadURLFailsTheConnect)
{
    LogCapture log;
    const int32_t s = int32_t(R("network_create_socket", {6.0}));
    // The separate port argument does not help a URL whose scheme is refused.
    EXPECT_EQ(R("network_connect_raw", {double(s), "ftp://127.0.0.1", 80.0}), -1);
    EXPECT_TRUE(log.Has("Unable to parse WebSocket URL 'ftp://127.0.0.1'\n"));
}
} // namespace
