// The WebSocket client of socket types 6 and 7: its URLs, the upgrade over a byte stream, masked
// frames out and messages in, and the calls the sockets make into it.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/Timing.h"

// Opens and runs the client end of a WebSocket. Parse splits the URL, WebSocket_Start builds a
// client over a plaintext or SSL stream, repeated Connect calls carry the upgrade forward, and
// then ReceiveMessage turns stream bytes into messages while Send queues masked frames. Sockets go
// through the free functions at the end, which find the client in the socket's record, so on a
// client socket WebSocket_ParseURL must run before WebSocket_Start, and that before connecting or
// receiving. One receive buffer serves both the upgrade answer and the frames behind it, and one
// send queue holds what the stream has not yet taken.
void WebSocketURL::Parse(const std::string& text, bool secureByDefault)
{
    const auto invalid = [&] { return std::runtime_error("Invalid WebSocket URL '" + text + "'"); };
    size_t at = 0;
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos)
    {
        const std::string name = text.substr(0, scheme);
        // The scheme is matched with regard to case and overrules secureByDefault, which counts
        // only for text without "://".
        if (name == "ws")
            secure = 0;
        else if (name == "wss")
            secure = 1;
        else
            throw invalid();
        at = scheme + 3;
        while (at < text.size() && text[at] == '/')
            ++at;
    }
    else
        secure = secureByDefault ? 1 : 0;
    // Without a ':' or '/' the search gives npos, which the min turns into the end of the text, so
    // the whole rest is the host.
    const size_t hostEnd = std::min(text.find_first_of(":/", at), text.size());
    if (hostEnd == at) throw invalid();
    host = text.substr(at, hostEnd - at);
    at = hostEnd;
    port = secure != 0 ? 443 : 80;
    if (at < text.size() && text[at] == ':')
    {
        ++at;
        uint32_t value = 0;
        const size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        {
            value = value * 10 + uint32_t(text[at] - '0');
            // Checked after each digit, so value is at most 655359 when it is refused, and a long
            // run of digits cannot wrap round to a valid port.
            if (value > 65535) throw invalid();
            ++at;
        }
        if (at == digits) throw invalid();
        port = uint16_t(value);
    }
    if (at == text.size())
        path = "/";
    else if (text[at] == '/')
        path = text.substr(at);
    else
        throw invalid();
}

// A port equal to the scheme's default is left out, so 443 shows after ws but not after wss.
std::string WebSocketURL::ToString() const
{
    std::string s = secure != 0 ? "wss://" : "ws://";
    s += host;
    if (port != (secure != 0 ? 443 : 80)) s += ":" + std::to_string(port);
    return s + path;
}

// This stream hands the socket's results on unchanged. Connect and ReceiveMessage take a read of
// zero or less as the end of the connection, so they ask HasData first.
int RawWebSocketClientPlaintextStream::Read(uint8_t* buffer, int32_t size)
{
    return m_socket->Read(buffer, size, 0);
}

bool RawWebSocketClientPlaintextStream::HasData()
{
    return m_socket->BytesAvailable() > 0;
}

int RawWebSocketClientPlaintextStream::Write(const uint8_t* bytes, int32_t length)
{
    return m_socket->Write(bytes, length);
}

// Takes ownership of the stream and copies the URL's parts; nothing is sent until Connect is
// called.
RawWebSocketClient::RawWebSocketClient(const WebSocketURL& url, Stream* stream, int32_t logId)
    : m_secure(url.secure), m_host(url.host), m_port(url.port), m_path(url.path), m_stream(stream), m_logId(logId)
{
}

RawWebSocketClient::~RawWebSocketClient()
{
    delete m_stream;
}

namespace
{
// The most one read can add. The receive buffer is grown by this much before a read and cut back
// to what really came.
constexpr int32_t kReadSize = 65536;

// The value of the header named (without regard to case) in the answer's head, or false.
bool HeaderValue(const std::string& head, const char* name, std::string* value)
{
    const size_t nameLength = strlen(name);
    // Starting at the first line end passes over the status line, which is not a header.
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size())
    {
        at += 2;
        const size_t stop = head.find("\r\n", at);
        const std::string line = head.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        // The colon must stand right behind the name, so a longer header that merely begins with
        // it does not match. For "Sec-WebSocket-Accept: abc" the name is 20 characters, line[20]
        // is the colon and the trimmed value is "abc".
        if (line.size() > nameLength && line[nameLength] == ':' && strncasecmp(line.c_str(), name, nameLength) == 0)
        {
            size_t from = nameLength + 1, to = line.size();
            while (from < to && (line[from] == ' ' || line[from] == '\t'))
                ++from;
            while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t'))
                --to;
            *value = line.substr(from, to - from);
            return true;
        }
        at = stop;
    }
    return false;
}
} // namespace

bool RawWebSocketClient::CheckAnswer(size_t answerEnd)
{
    std::string accept;
    const char* reason = nullptr;
    if (!HeaderValue(m_received.substr(0, answerEnd), "Sec-WebSocket-Accept", &accept))
        reason = "'Sec-WebSocket-Accept' was not sent";
    else if (accept != m_expectedAccept)
        reason = "'Sec-WebSocket-Accept' does not match the key";
    if (reason == nullptr) return true;
    ReleaseLog("Socket(%d): WebSocket upgrade failed (%s).\n", m_logId, reason);
    return false;
}

// One step of the upgrade, to be called again while it gives 0. It gives 1 once the connection is
// open and 2 on failure; a stream handshake result other than 1 is passed on as it is.
// m_streamOpen and m_requestSent keep a later call from repeating finished steps.
int RawWebSocketClient::Connect()
{
    if (!m_streamOpen)
    {
        const int r = m_stream->Handshake();
        if (r != 1) return r;
        m_streamOpen = true;
    }
    if (!m_requestSent)
    {
        uint8_t nonce[16];
        g_WebSocketRandom(nonce, sizeof nonce);
        char key[32];
        Base64_Encode(nonce, int32_t(sizeof nonce), key);
        // The expected answer is worked out while the key is at hand, since the key itself is not
        // kept; CheckAnswer compares against it later. The 16 nonce bytes become 24 Base64
        // characters, which fit key with their terminator.
        m_expectedAccept = WebSocket_AcceptValue(key);
        m_request = "GET " + m_path + " HTTP/1.1\r\nHost: " + m_host;
        if (m_port != 80) m_request += ":" + std::to_string(m_port);
        m_request += std::string("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ") + key +
                     "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        const int wrote = m_stream->Write(reinterpret_cast<const uint8_t*>(m_request.data()), int32_t(m_request.size()));
        // A partly written request is not resumed: a short write ends the upgrade.
        if (wrote < int(m_request.size())) return 2;
        m_requestSent = true;
    }
    if (!m_stream->HasData()) return 0;
    const size_t had = m_received.size();
    m_received.resize(had + kReadSize);
    const int n = m_stream->Read(reinterpret_cast<uint8_t*>(m_received.data() + had), kReadSize);
    m_received.resize(had + size_t(n > 0 ? n : 0));
    if (n <= 0) return 2;
    // Twelve bytes are needed to judge "HTTP/1.1 101". The status is judged before the head is
    // complete, so a refusal ends the attempt without waiting for the rest.
    if (m_received.size() < 12) return 0;
    if (m_received.compare(0, 12, "HTTP/1.1 101") != 0)
    {
        ReleaseLog("Socket(%d): WebSocket upgrade failed (the answer is not 'HTTP/1.1 101').\n", m_logId);
        return 2;
    }
    const size_t blank = m_received.find("\r\n\r\n");
    if (blank == std::string::npos)
    {
        // The size limit applies while the blank line has not come, so a peer that never ends its
        // head cannot grow the buffer forever.
        if (m_received.size() <= size_t(WEBSOCKET_MAX_UPGRADE_SIZE)) return 0;
        ReleaseLog("Socket(%d): WebSocket upgrade failed (the answer is too large).\n", m_logId);
        return 2;
    }
    if (!CheckAnswer(blank + 4)) return 2;
    // Only the head is removed. Frames that came in the same read stay at the front of the buffer,
    // where ParseFrame finds them.
    m_received.erase(0, blank + 4);
    m_open = true;
    return 1;
}

// Polls Connect until it gives something other than 0. The time is looked at after an attempt and
// a sleep, so a limit of 0 still makes one attempt, and a negative limit waits without end.
int RawWebSocketClient::WaitConnected(int milliseconds)
{
    const int64_t start = Timing_Time();
    for (;;)
    {
        const int r = Connect();
        if (r != 0) return r;
        Timing_Sleep(50000, false);
        if (milliseconds >= 0 && (Timing_Time() - start) / 1000 >= milliseconds) return 0;
    }
}

void RawWebSocketClient::Flush()
{
    // Frames go out only after the upgrade answer: the peer reads nothing before it.
    size_t sent = 0;
    while (m_open && sent < m_sendQueue.size())
    {
        const int n = m_stream->Write(reinterpret_cast<const uint8_t*>(m_sendQueue.data() + sent),
                                      int32_t(m_sendQueue.size() - sent));
        // When the stream takes no more, the unsent tail stays queued, and the next Send, control
        // frame or ReceiveMessage tries again from there.
        if (n <= 0) break;
        sent += size_t(n);
    }
    m_sendQueue.erase(0, sent);
}

// True means queued, not sent: before the upgrade is done the frame just waits in m_sendQueue.
bool RawWebSocketClient::Send(const uint8_t* bytes, int32_t length, bool asText)
{
    int32_t size = 0;
    // With a size of 0 this call writes nothing and only sets size to the frame's full length, for
    // 5 payload bytes 2 + 4 + 5 = 11. The second call then fills exactly that much room.
    zvSocket::WriteWebSocketFrame(nullptr, &size, bytes, length, true, asText);
    const size_t at = m_sendQueue.size();
    m_sendQueue.resize(at + size_t(size));
    zvSocket::WriteWebSocketFrame(reinterpret_cast<uint8_t*>(m_sendQueue.data() + at), &size, bytes, length, true,
                                  asText);
    Flush();
    return true;
}

void RawWebSocketClient::QueueControl(int32_t opcode, const uint8_t* payload, size_t length)
{
    // A client's frames are always masked, control frames included.
    m_sendQueue += WebSocket_Frame(opcode, payload, length, true);
    Flush();
}

// Sends a close frame with the status code, high byte first (1002 goes out as 0x03 0xEA), and
// stops all further parsing through m_closed.
void RawWebSocketClient::Fail(int32_t code)
{
    const uint8_t status[2] = {uint8_t(code >> 8), uint8_t(code)};
    QueueControl(8, status, 2);
    m_closed = true;
    m_failed = true;
}

// Takes buffered frames until one completes a message; false means that more bytes are needed or
// the connection has closed. The bytes handed out lie in m_received or m_message and hold until
// the next ReceiveMessage.
bool RawWebSocketClient::ParseFrame(const uint8_t** bytes, int32_t* length, bool* text)
{
    // Frames are taken from an offset and the array is compacted only before the next read, so a
    // read holding many small messages is not moved once per message.
    size_t consumed = m_receivedStart;
    bool complete = false;
    const uint8_t* inPlace = nullptr;
    while (!complete && !m_closed && m_received.size() - consumed >= 2)
    {
        auto* at = reinterpret_cast<uint8_t*>(m_received.data() + consumed);
        WebSocketFrameHeader h;
        const WebSocketFrameHeader::Status status = WebSocket_ReadFrameHeader(at, m_received.size() - consumed, &h);
        if (status == WebSocketFrameHeader::TooBig)
        {
            ReleaseLog("WebSocket frame of %llu bytes is over the limit of %llu, connection closed.\n",
                       static_cast<unsigned long long>(h.payloadLength),
                       static_cast<unsigned long long>(WEBSOCKET_MAX_MESSAGE_SIZE));
            Fail(WEBSOCKET_CLOSE_TOO_BIG);
            break;
        }
        if (status == WebSocketFrameHeader::Incomplete) break;
        uint8_t* payload = at + h.headerSize;
        const size_t n = size_t(h.payloadLength);
        const size_t frameSize = size_t(h.headerSize) + n;
        // Reached only for a complete frame, so a payload is unmasked once. Doing it on a partial
        // frame would mask those bytes again on the next try.
        if (h.masked) WebSocket_Unmask(payload, n, h.key);
        // Control frames may carry at most 125 bytes and may not be split, as they can stand
        // between the fragments of a message.
        if (h.opcode >= 8 && h.opcode <= 10 && (n > 125 || !h.fin))
        {
            ReleaseLog("WebSocket control frame %d of %zu bytes is malformed, connection closed.\n", h.opcode, n);
            Fail(WEBSOCKET_CLOSE_PROTOCOL_ERROR);
            break;
        }
        switch (h.opcode)
        {
        case 0:
        case 1:
        case 2:
            if (h.opcode != 0)
            {
                // The first frame's opcode sets the type for the whole message, because
                // continuation frames carry opcode 0.
                m_messageText = h.opcode == 1;
                m_message.clear();
                if (h.fin)
                {
                    // A message in a single frame is handed out where it lies, without a copy into
                    // m_message.
                    inPlace = payload;
                    *length = int32_t(n);
                    complete = true;
                    break;
                }
            }
            if (m_message.size() + n > WEBSOCKET_MAX_MESSAGE_SIZE)
            {
                ReleaseLog("WebSocket message over %llu bytes, connection closed.\n",
                           static_cast<unsigned long long>(WEBSOCKET_MAX_MESSAGE_SIZE));
                Fail(WEBSOCKET_CLOSE_TOO_BIG);
                break;
            }
            // "Hel" with opcode 1 and no fin, then "lo" with opcode 0 and fin, leaves "Hello" here
            // and completes on the second frame.
            m_message.append(reinterpret_cast<const char*>(payload), n);
            complete = h.fin;
            break;
        case 8:
            if (n < 2)
            {
                ReleaseLog("WebSocket connection closed, no error.\n");
                QueueControl(8, nullptr, 0);
            }
            else
            {
                ReleaseLog("WebSocket connection closed, error code %d.\n", payload[0] << 8 | payload[1]);
                QueueControl(8, payload, 2);
            }
            m_closed = true;
            break;
        case 9:
            // The pong returns the ping's payload. m_message is left alone, so a ping between two
            // fragments does not disturb the message being joined.
            QueueControl(10, payload, n);
            break;
        case 10:
            break;
        default:
            // Nothing after an unknown frame can be trusted to be framed as we read it.
            ReleaseLog("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", h.opcode, h.byte0, int32_t(n));
            Fail(WEBSOCKET_CLOSE_PROTOCOL_ERROR);
            break;
        }
        // After Fail the offset stays on the offending frame, but m_closed keeps it from being
        // read again.
        if (!m_failed) consumed += frameSize;
    }
    m_receivedStart = consumed;
    if (!complete) return false;
    if (inPlace != nullptr)
        *bytes = inPlace;
    else
    {
        *bytes = reinterpret_cast<const uint8_t*>(m_message.data());
        *length = int32_t(m_message.size());
    }
    *text = m_messageText;
    m_messageDelivered = true;
    return true;
}

bool RawWebSocketClient::ReceiveMessage(const uint8_t** bytes, int32_t* length, bool* text)
{
    if (!m_open)
    {
        ReleaseLog("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return false;
    }
    // The last message may still have been in use by the caller, so its buffer is emptied only
    // now. Without the flag, fragments of an unfinished message would be lost on each call.
    if (m_messageDelivered)
    {
        m_message.clear();
        m_messageDelivered = false;
    }
    Flush();
    while (!m_closed)
    {
        if (ParseFrame(bytes, length, text)) return true;
        if (m_closed || !m_stream->HasData()) return false;
        // Drops the frames already taken. This moves the buffer's contents, so it must not happen
        // while a message handed out in place is still in use.
        m_received.erase(0, m_receivedStart);
        m_receivedStart = 0;
        const size_t had = m_received.size();
        m_received.resize(had + kReadSize);
        const int n = m_stream->Read(reinterpret_cast<uint8_t*>(m_received.data() + had), kReadSize);
        m_received.resize(had + size_t(n > 0 ? n : 0));
        if (n <= 0) m_closed = true;
    }
    return false;
}

// ---- The calls the sockets make ----

namespace
{
// Keeps the parsed URL between WebSocket_ParseURL and WebSocket_Start and owns the client that the
// latter makes.
struct WebSocketClientRecord : WebSocketRecord
{
    ~WebSocketClientRecord() override { delete client; }
    WebSocketURL url;
    RawWebSocketClient* client = nullptr;
};

// The socket field can hold a server's record as well, so the server flag is checked before the
// cast to the client's type.
WebSocketClientRecord* ClientRecord(zvSocket* socket)
{
    auto* record = static_cast<WebSocketRecord*>(socket->m_webSocketClient);
    return record != nullptr && !record->server ? static_cast<WebSocketClientRecord*>(record) : nullptr;
}

RawWebSocketClient* Client(zvSocket* socket)
{
    WebSocketClientRecord* r = ClientRecord(socket);
    return r != nullptr ? r->client : nullptr;
}
} // namespace

// Checks everything before replacing the socket's old record, so a failure leaves that record in
// place. The host buffer needs room for the terminator: an 11-character host needs a hostSize of
// 12.
bool WebSocket_ParseURL(zvSocket* socket, const char* text, bool secure, char* host, int32_t hostSize, int32_t* port)
{
    if (text == nullptr) return false;
    WebSocketURL url;
    try
    {
        url.Parse(text, secure);
    }
    catch (const std::runtime_error&)
    {
        return false; // the connect logs the text it could not use
    }
    if (url.host.size() + 1 > size_t(hostSize)) return false;
    snprintf(host, size_t(hostSize), "%s", url.host.c_str());
    *port = url.port;
    socket->DestroyWebSocketClient();
    auto* record = new WebSocketClientRecord();
    record->url = url;
    socket->m_webSocketClient = record;
    return true;
}

// Deletes a client left from an earlier start before making the new one. The new client owns the
// stream, while the URL stays in the record so that the socket can be started again.
bool WebSocket_Start(zvSocket* socket)
{
    WebSocketClientRecord* r = ClientRecord(socket);
    if (r == nullptr) return false;
    delete r->client;
    r->client = nullptr;
    RawWebSocketClient::Stream* stream = nullptr;
    if (r->url.secure != 0)
        stream = RawWebSocketClientSSLStream::Create(socket, r->url.host);
    else
        stream = new RawWebSocketClientPlaintextStream(socket);
    if (stream == nullptr) return false;
    r->client = new RawWebSocketClient(r->url, stream, socket->m_socketId);
    socket->m_webSocketOpening = true;
    return true;
}

int32_t WebSocket_ClientConnect(zvSocket* socket)
{
    RawWebSocketClient* c = Client(socket);
    if (c == nullptr) return -1;
    const int r = c->Connect();
    // The client's failure code 2, like other results besides 0 and 1, becomes -1 for the socket.
    return r == 1 ? 1 : r == 0 ? 0 : -1;
}

bool WebSocket_ClientReceive(zvSocket* socket, const uint8_t** data, int32_t* length, int32_t* messageType)
{
    RawWebSocketClient* c = Client(socket);
    if (c == nullptr) return false;
    bool text = false;
    if (!c->ReceiveMessage(data, length, &text))
    {
        // Once the closing frames have crossed (or the peer broke the protocol and was sent one),
        // the connection ends here: a server waits for the client to let go of it.
        if (c->IsClosed()) socket->Close();
        return false;
    }
    *messageType = text ? 2 : 1;
    return true;
}

// A server's connection sends unmasked frames straight away and gives true only if the whole frame
// was written. A client masks and queues, so true there does not mean that the bytes have left.
bool WebSocket_Send(zvSocket* socket, const uint8_t* data, int32_t length, bool asText)
{
    if (socket->m_ownerServer != nullptr)
    {
        thread_local std::vector<uint8_t> frame;
        int32_t size = 0;
        zvSocket::WriteWebSocketFrame(nullptr, &size, data, length, false, asText);
        // The buffer is kept per thread and only grows, so size, not frame.size(), is the length
        // to write.
        if (frame.size() < size_t(size)) frame.resize(size_t(size));
        zvSocket::WriteWebSocketFrame(frame.data(), &size, data, length, false, asText);
        return socket->Write(frame.data(), size) == size;
    }
    RawWebSocketClient* c = Client(socket);
    if (c == nullptr || c->IsClosed()) return false;
    return c->Send(data, length, asText);
}

// Deletes through the base record, whose virtual destructor also frees a client or server state.
// Clearing the field lets later lookups see that nothing is there.
void WebSocket_DestroyClient(zvSocket* socket)
{
    delete static_cast<WebSocketRecord*>(socket->m_webSocketClient);
    socket->m_webSocketClient = nullptr;
}
