// The WebSocket frame format, a WebSocket server's framing of its connections' bytes, and the
// server side of the upgrade request.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/zvServer.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/Timing.h"

// Builds and reads WebSocket frames for both ends, and runs a server connection from its upgrade
// request to its messages. WebSocket_ParseFrames calls ParseWebSocketFrame in a loop: while the
// connection awaits its upgrade the bytes come out raw, and afterwards they come out as whole
// messages. WebSocketHandshake gathers the request text, answers it and leaves any frames behind
// it in the stash for the parser. These steps share one WebSocketServerState per connection, which
// holds the request, a partial frame and a partly joined message; once its failed flag is set, no
// more is parsed.
void WebSocket_SystemRandom(uint8_t* out, size_t length)
{
    size_t done = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from done, and EINTR simply tries again.
    while (done < length)
    {
        const ssize_t n = getrandom(out + done, length - done, 0);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EINTR)
        {
            // No random source at all: the key must still never be predictable from the clock alone,
            // but a key of some kind has to go out, so the last resort is the address and the clock.
            const uint64_t seed = uint64_t(Timing_Time()) ^ uint64_t(reinterpret_cast<uintptr_t>(out));
            for (; done < length; ++done)
                out[done] = uint8_t(seed >> (8 * (done % 8)));
        }
    }
}

// Both the client's upgrade nonce and the mask keys are drawn through this pointer. A replacement
// must fill the whole length, since the callers use the bytes without any check.
WebSocketRandomFn g_WebSocketRandom = WebSocket_SystemRandom;

// Hashes the key text followed by a fixed GUID with SHA-1 and gives the digest in Base64. The
// server sends the result and the client compares it with its own, so both ends rest on this one
// function.
std::string WebSocket_AcceptValue(const std::string& key)
{
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    SHA1Context c;
    SHA1_Reset(&c);
    SHA1_Input(&c, key.data(), key.size());
    // The key is hashed as text, without decoding it, and the minus one keeps the GUID's
    // terminator out of the hash.
    SHA1_Input(&c, kGuid, sizeof kGuid - 1);
    SHA1_Result(&c);
    uint8_t digest[20];
    // Each state word is written high byte first, so 0x01020304 becomes 1, 2, 3, 4 whatever the
    // machine's byte order.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = uint8_t(c.state[i] >> (24 - 8 * j));
    // Twenty bytes become 28 Base64 characters, which fit here with the terminator.
    char text[32];
    Base64_Encode(digest, 20, text);
    return text;
}

// Gives Complete only when the header and the whole payload are present. After Incomplete the
// header may be partly filled and must be read again from the frame's start; after TooBig
// payloadLength is set, so callers can log it.
WebSocketFrameHeader::Status WebSocket_ReadFrameHeader(const uint8_t* b, size_t length, WebSocketFrameHeader* h)
{
    if (length < 2) return WebSocketFrameHeader::Incomplete;
    h->byte0 = b[0];
    h->fin = (b[0] & 0x80) != 0;
    h->opcode = b[0] & 0x0F;
    h->masked = (b[1] & 0x80) != 0;
    // Seven bits hold lengths up to 125; 126 and 127 say that the real length follows in 2 or 8
    // bytes, high byte first. The bytes 82 7E 01 00 (hex) are a final binary frame, unmasked, with
    // a payload of 256 and a header of 4.
    const uint32_t short_length = b[1] & 0x7F;
    size_t at = 2;
    if (short_length == 126)
    {
        if (length < 4) return WebSocketFrameHeader::Incomplete;
        h->payloadLength = uint64_t(b[2]) << 8 | b[3];
        at = 4;
    }
    else if (short_length == 127)
    {
        if (length < 10) return WebSocketFrameHeader::Incomplete;
        h->payloadLength = 0;
        for (int i = 0; i < 8; ++i)
            h->payloadLength = h->payloadLength << 8 | b[2 + i];
        at = 10;
    }
    else
        h->payloadLength = short_length;
    // Judged before the payload comes, so an impossible length never waits in a stash.
    if (h->payloadLength > WEBSOCKET_MAX_MESSAGE_SIZE) return WebSocketFrameHeader::TooBig;
    if (h->masked)
    {
        if (length < at + 4) return WebSocketFrameHeader::Incomplete;
        memcpy(h->key, b + at, 4);
        at += 4;
    }
    h->headerSize = int32_t(at);
    // The checks above ensure that at is not beyond length, so the subtraction cannot wrap.
    if (length - at < h->payloadLength) return WebSocketFrameHeader::Incomplete;
    return WebSocketFrameHeader::Complete;
}

// XOR undoes itself, so the same loop masks outgoing payloads and unmasks incoming ones. The key
// index starts at 0 for each frame, so the payload must be given from its first byte.
void WebSocket_Unmask(uint8_t* payload, size_t length, const uint8_t key[4])
{
    for (size_t i = 0; i < length; ++i)
        payload[i] ^= key[i & 3];
}

namespace
{
// Must agree with PutHeader, as callers size the frame and place the payload by it. A masked frame
// takes 6 bytes of header for a length of 125, 8 for 126 and 14 for 65536.
int32_t HeaderSize(int32_t length, bool masked)
{
    return (length < 126 ? 2 : length < 65536 ? 4 : 10) + (masked ? 4 : 0);
}

// The header of a final frame; the mask key, when masked, comes from the random source.
int32_t PutHeader(uint8_t* out, int32_t opcode, uint64_t length, bool masked, uint8_t key[4])
{
    // The top bit marks the frame as final, so frames built here are never fragments; text starts
    // with 0x81.
    out[0] = uint8_t(0x80 | opcode);
    const uint8_t mask = masked ? 0x80 : 0;
    int32_t at = 2;
    if (length < 126)
        out[1] = uint8_t(mask | length);
    else if (length < 65536)
    {
        // A length of 300 is 0x012C and goes out as the marker 126 followed by 0x01 0x2C.
        out[1] = uint8_t(mask | 126);
        out[2] = uint8_t(length >> 8);
        out[3] = uint8_t(length);
        at = 4;
    }
    else
    {
        out[1] = uint8_t(mask | 127);
        for (int i = 0; i < 8; ++i)
            out[2 + i] = uint8_t(length >> (56 - 8 * i));
        at = 10;
    }
    if (masked)
    {
        // Each masked frame draws a new key. It is also left in key, because the caller still has
        // to mask the payload; for an unmasked frame key stays unset.
        g_WebSocketRandom(key, 4);
        memcpy(out + at, key, 4);
        at += 4;
    }
    return at;
}
} // namespace

// On entry size is the room in out, and on return it is the room the frame needs. If that was too
// little, nothing is written and the result is false, so a null out with a size of 0 just asks for
// the length.
bool zvSocket::WriteWebSocketFrame(uint8_t* out, int32_t* size, const uint8_t* payload, int32_t length, bool masked,
                                   bool asText)
{
    if (length < 0) length = 0;
    const int32_t header = HeaderSize(length, masked);
    const int32_t given = *size;
    *size = header + length;
    if (given < header + length) return false;
    uint8_t key[4];
    PutHeader(out, asText ? 1 : 2, uint64_t(length), masked, key);
    if (length > 0) memcpy(out + header, payload, size_t(length));
    // Masking works on the copy in out, so the caller's payload is not changed.
    if (masked) WebSocket_Unmask(out + header, size_t(length), key);
    return true;
}

// Builds a frame with a given opcode in a string of its own, which suits the small control frames.
// The size is settled first, so header and payload are written straight into place.
std::string WebSocket_Frame(int32_t opcode, const uint8_t* payload, size_t length, bool masked)
{
    std::string frame(size_t(HeaderSize(int32_t(length), masked)) + length, '\0');
    auto* out = reinterpret_cast<uint8_t*>(frame.data());
    uint8_t key[4];
    const int32_t header = PutHeader(out, opcode, length, masked, key);
    if (length > 0) memcpy(out + header, payload, length);
    if (masked) WebSocket_Unmask(out + header, length, key);
    return frame;
}

WebSocketServerState::~WebSocketServerState()
{
    frameStash.Free();
    message.Free();
}

// Makes the state on first use, so even a mere lookup may allocate it. The result is null when the
// socket holds a client's record instead.
WebSocketServerState* WebSocket_ServerState(zvSocket* connection)
{
    if (connection->m_webSocketClient == nullptr) connection->m_webSocketClient = new WebSocketServerState();
    auto* record = static_cast<WebSocketRecord*>(connection->m_webSocketClient);
    return record->server ? static_cast<WebSocketServerState*>(record) : nullptr;
}

namespace
{
// Doubling growth, so a message joined from many small fragments is not copied once per fragment.
void Grow(NetBytes& bytes, int32_t need)
{
    // For a size of 100, a need of 101 reserves 200 and a need of 500 reserves 500. The storage
    // may move, so pointers into it must be taken again afterwards.
    if (need > bytes.size) bytes.Reserve(std::max(need, bytes.size * 2));
}

// Keeps [at, stop) in the stash, which it may already lie in.
void Keep(WebSocketServerState* st, const uint8_t* at, const uint8_t* stop)
{
    const int32_t n = int32_t(stop - at);
    // When the rest already lies in the stash, source and target may overlap, hence memmove.
    // Growing is left out there: the rest fits, and moving the storage would leave at pointing at
    // the old one.
    const bool inside = st->frameStash.data != nullptr && at >= st->frameStash.data &&
                        at <= st->frameStash.data + st->frameStash.size;
    if (inside)
        memmove(st->frameStash.data, at, size_t(n));
    else
    {
        Grow(st->frameStash, n);
        if (n > 0) memcpy(st->frameStash.data, at, size_t(n));
    }
    st->frameHeld = n;
}

// Adds a fragment to the message being joined, or marks the connection failed if the total would
// pass the limit. The sum is taken in 64 bits and judged before n is narrowed to 32.
bool AppendFragment(zvSocket* s, WebSocketServerState* st, const uint8_t* payload, uint64_t n)
{
    if (uint64_t(st->messageUsed) + n > WEBSOCKET_MAX_MESSAGE_SIZE)
    {
        ReleaseLog("Socket(%d): WebSocket message over %llu bytes, connection closed.\n", s->m_socketId,
                   static_cast<unsigned long long>(WEBSOCKET_MAX_MESSAGE_SIZE));
        st->failed = true;
        return false;
    }
    Grow(st->message, st->messageUsed + int32_t(n));
    if (n > 0) memcpy(st->message.data + st->messageUsed, payload, size_t(n));
    st->messageUsed += int32_t(n);
    return true;
}

// Answers a close with a close carrying its status code; the connection ends after it.
void AnswerClose(zvSocket* s, WebSocketServerState* st, const uint8_t* payload, uint64_t n)
{
    if (n >= 2)
    {
        // The first two payload bytes are the status code, high byte first: 0x03 0xE8 is 1000.
        // Text behind them is not sent back.
        ReleaseLog("Socket(%d): Connection closed, error code %d.\n", s->m_socketId, payload[0] << 8 | payload[1]);
        const std::string frame = WebSocket_Frame(8, payload, 2, false);
        s->Write(frame.data(), int32_t(frame.size()));
    }
    else
    {
        ReleaseLog("Socket(%d): Connection closed, no error.\n", s->m_socketId);
        const std::string frame = WebSocket_Frame(8, nullptr, 0, false);
        s->Write(frame.data(), int32_t(frame.size()));
    }
    // The flag is set for an orderly close too; it means that nothing more is to be read, not that
    // an error occurred.
    st->failed = true;
}
} // namespace

// Gives one message per call and moves cursor past it; false means that no whole message is left
// or the connection has failed. Cursor and end may come back pointing into the stash, so the
// caller must pass both on to the next call. The message may lie in the receive buffer, the stash
// or the joined message, and must be used before that call.
bool zvSocket::ParseWebSocketFrame(const uint8_t** cursor, const uint8_t** end, const uint8_t** message,
                                   int32_t* length, bool* asText)
{
    WebSocketServerState* st = WebSocket_ServerState(this);
    if (st == nullptr || st->failed) return false;
    // Until the upgrade is done, and on sockets of another type, all the bytes come out at once as
    // they are, with no framing.
    if (m_type != eSocketType_ws || m_clientState == eClientState_AwaitingUpgrade)
    {
        if (*cursor >= *end) return false;
        *message = *cursor;
        *length = int32_t(*end - *cursor);
        *asText = false;
        *cursor = *end;
        return true;
    }
    const uint8_t* at = *cursor;
    const uint8_t* stop = *end;
    if (st->frameHeld > 0)
    {
        const int32_t fresh = int32_t(stop - at);
        // The held bytes come first, so the new ones are joined on behind them. There may be no
        // new ones, as when WebSocketHandshake has put frames in the stash. The stash's address is
        // taken after Grow because that may move it.
        Grow(st->frameStash, st->frameHeld + fresh);
        if (fresh > 0) memcpy(st->frameStash.data + st->frameHeld, at, size_t(fresh));
        at = st->frameStash.data;
        stop = at + st->frameHeld + fresh;
        st->frameHeld = 0;
    }
    *cursor = *end = stop;
    // Cursor and end both stand at stop by now, so a false return leaves nothing to be framed
    // twice. A delivered message sets the cursor back to the frame behind it.
    while (at < stop)
    {
        WebSocketFrameHeader h;
        const WebSocketFrameHeader::Status status = WebSocket_ReadFrameHeader(at, size_t(stop - at), &h);
        if (status == WebSocketFrameHeader::TooBig)
        {
            ReleaseLog("Socket(%d): WebSocket frame of %llu bytes is over the limit of %llu, connection closed.\n",
                       m_socketId, static_cast<unsigned long long>(h.payloadLength),
                       static_cast<unsigned long long>(WEBSOCKET_MAX_MESSAGE_SIZE));
            st->failed = true;
            return false;
        }
        if (status == WebSocketFrameHeader::Incomplete)
        {
            // The whole frame is kept from its header on, still masked, and read anew when more
            // bytes have come.
            Keep(st, at, stop);
            return false;
        }
        // The bytes are the connection's own receive buffer or stash, so they unmask in place.
        auto* payload = const_cast<uint8_t*>(at + h.headerSize);
        const uint64_t n = h.payloadLength;
        const uint8_t* next = payload + n;
        if (h.masked) WebSocket_Unmask(payload, size_t(n), h.key);
        // The limits on control frames hold for opcodes 8 to 10; higher ones go on to the switch
        // and are refused there as unknown.
        if (h.opcode >= 8 && (n > 125 || !h.fin) && h.opcode <= 10)
        {
            ReleaseLog("Socket(%d): WebSocket control frame %d of %llu bytes is malformed, connection closed.\n",
                       m_socketId, h.opcode, static_cast<unsigned long long>(n));
            st->failed = true;
            return false;
        }
        switch (h.opcode)
        {
        case 1:
        case 2:
            st->messageText = h.opcode == 1;
            if (h.fin)
            {
                // A message in one frame is given out where it was received, with no copy.
                st->messageUsed = 0;
                st->messageOpen = false;
                *message = payload;
                *length = int32_t(n);
                *asText = st->messageText;
                *cursor = next;
                return true;
            }
            // A first fragment starts the joined message from nothing, keeping the buffer for
            // reuse. With opcode 1 and "Hel", then opcode 0, fin and "lo", messageUsed goes from 3
            // to 5 and the message is "Hello".
            st->messageUsed = 0;
            st->messageOpen = true;
            if (!AppendFragment(this, st, payload, n)) return false;
            break;
        case 0:
            if (!AppendFragment(this, st, payload, n)) return false;
            if (h.fin)
            {
                *message = st->message.data;
                *length = st->messageUsed;
                *asText = st->messageText;
                // Only the count is reset. The bytes stay in the buffer, so the message just
                // handed out remains readable until the next fragment is written over it.
                st->messageUsed = 0;
                st->messageOpen = false;
                *cursor = next;
                return true;
            }
            break;
        case 8:
            AnswerClose(this, st, payload, n);
            return false;
        case 9:
        {
            // The ping's payload goes back in the pong. The joined message is not touched, so a
            // ping may come between two fragments.
            const std::string pong = WebSocket_Frame(10, payload, size_t(n), false);
            Write(pong.data(), int32_t(pong.size()));
            break;
        }
        case 10:
            break;
        default:
            // The peer speaks something else: what follows cannot be framed, so the connection ends.
            ReleaseLog("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_socketId,
                       h.opcode, h.byte0, int32_t(stop - at));
            st->failed = true;
            return false;
        }
        at = next;
    }
    return false;
}

// Hands each message to deliver with a type: 0 for raw bytes before the upgrade, 1 for binary, 2
// for text. False means that the connection is finished or that deliver asked to stop; bytes of a
// partial frame stay in the stash and still give true.
bool WebSocket_ParseFrames(zvSocket* socket, const uint8_t* bytes, int32_t length, WebSocketMessageFn deliver,
                           void* user)
{
    const uint8_t* cursor = bytes;
    const uint8_t* end = bytes + length;
    const uint8_t* message = nullptr;
    int32_t size = 0;
    bool text = false;
    for (;;)
    {
        // Read anew on each turn, because a delivery can change the state; the loop then goes on
        // with frames in the same call. It is read before deliver, after which the socket may not
        // be there to ask.
        const bool upgrade = socket->m_clientState == eClientState_AwaitingUpgrade;
        if (!socket->ParseWebSocketFrame(&cursor, &end, &message, &size, &text)) break;
        // The socket may be gone after a delivery (a refused upgrade frees it).
        if (!deliver(socket, message, size, upgrade ? 0 : text ? 2 : 1, user)) return false;
    }
    // The parser gives false both when it needs more bytes and when the connection has ended; the
    // failed flag tells the two apart.
    const WebSocketServerState* st = WebSocket_ServerState(socket);
    return st != nullptr && !st->failed;
}

namespace
{
bool SameText(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

std::string Trim(const std::string& s)
{
    size_t from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t'))
        ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t'))
        --to;
    return s.substr(from, to - from);
}

// Whether one of the comma-separated tokens is the word, without regard to case.
bool HasToken(const std::string& value, const char* word)
{
    size_t from = 0;
    for (;;)
    {
        // For "keep-alive, Upgrade" the pieces are "keep-alive" and, once trimmed, "Upgrade".
        // Whole pieces are compared, so "Upgrades" does not match.
        const size_t comma = value.find(',', from);
        if (SameText(Trim(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from)), word))
            return true;
        if (comma == std::string::npos) return false;
        from = comma + 1;
    }
}

void LogRequest(zvSocket* c, const char* reason, const uint8_t* bytes, int32_t n)
{
    ReleaseLog("Socket(%d): WS handshake failed (%s).\n", c->m_socketId, reason);
    ReleaseLog("Request data:");
    for (int32_t i = 0; i < n; ++i)
        if (bytes[i] >= 32 && bytes[i] < 127)
            ReleaseLog(" %c", bytes[i]);
        else
            ReleaseLog(" %02x", bytes[i]);
    ReleaseLog("\n");
}

// Where the header block ends (after its blank line), or npos.
size_t RequestEnd(const std::string& r)
{
    const size_t crlf = r.find("\r\n\r\n");
    const size_t lf = r.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    // Line ends may be CRLF or bare LF, and the blank line that comes first wins. "GET / HTTP/1.1"
    // followed by two LFs has its blank line at 14 and ends at 16.
    if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) return crlf + 4;
    return lf + 2;
}

// The reason the header block is refused, or null; the key on success.
const char* ReadRequest(const std::string& head, std::string* key)
{
    bool haveKey = false, haveConnection = false, haveUpgrade = false;
    size_t at = 0;
    bool first = true;
    while (at < head.size())
    {
        size_t stop = head.find_first_of("\r\n", at);
        if (stop == std::string::npos) stop = head.size();
        const std::string line = head.substr(at, stop - at);
        // A CRLF counts as one line end. On a last line without an end, at passes the size and the
        // loop stops.
        at = stop + (head.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
        if (first)
        {
            first = false;
            if (line.compare(0, 4, "GET ") != 0) return "first packet isn't a HTTP request";
            continue;
        }
        const size_t colon = line.find(':');
        // Lines without a colon, the closing blank line among them, are skipped and not refused.
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string value = Trim(line.substr(colon + 1));
        if (SameText(name, "Sec-WebSocket-Key"))
        {
            *key = value;
            haveKey = true;
        }
        else if (SameText(name, "Connection"))
        {
            if (!HasToken(value, "Upgrade")) return "'Connection' does not contain 'Upgrade'";
            haveConnection = true;
        }
        else if (SameText(name, "Upgrade"))
        {
            if (!HasToken(value, "websocket")) return "'Upgrade' is not 'websocket'";
            haveUpgrade = true;
        }
    }
    // Header order does not matter, so missing ones are reported only after all lines are read. If
    // the key is sent twice, the later value stands.
    if (!haveKey) return "'Sec-WebSocket-Key' was not sent";
    if (!haveConnection) return "'Connection' was not sent";
    if (!haveUpgrade) return "'Upgrade' was not sent";
    return nullptr;
}
} // namespace

// Takes the next piece of the upgrade request. True means that the request is still incomplete or
// the upgrade is done; after false the connection has been dropped and must not be used.
bool zvServer::WebSocketHandshake(zvSocket* connection, const uint8_t* bytes, int32_t length)
{
    WebSocketServerState* st = WebSocket_ServerState(connection);
    if (st == nullptr)
    {
        Drop(connection);
        return false;
    }
    // The request may come over several reads: each must go on a text that can still be a GET.
    st->request.append(reinterpret_cast<const char*>(bytes), size_t(length));
    // Compares as many letters as have come, up to three, so a first read of just "G" passes and
    // waits for more.
    const size_t known = std::min<size_t>(st->request.size(), 3);
    if (st->request.compare(0, known, "GET", known) != 0)
    {
        LogRequest(connection, "first packet isn't a HTTP request", bytes, length);
        Drop(connection);
        return false;
    }
    const size_t headEnd = RequestEnd(st->request);
    if (headEnd == std::string::npos || headEnd > size_t(WEBSOCKET_MAX_UPGRADE_SIZE))
    {
        // Without a blank line the request may go on growing up to the limit. A head that ends
        // beyond the limit also makes the whole text too large, so it is refused here as well.
        if (st->request.size() <= size_t(WEBSOCKET_MAX_UPGRADE_SIZE)) return true;
        LogRequest(connection, "request is too large", bytes, std::min<int32_t>(length, 64));
        Drop(connection);
        return false;
    }
    std::string key;
    const char* reason = ReadRequest(st->request.substr(0, headEnd), &key);
    if (reason != nullptr)
    {
        ReleaseLog("Socket(%d): WS handshake failed (%s).\n", connection->m_socketId, reason);
        Drop(connection);
        return false;
    }
    // Frames the client sent at once behind its request are framed on the next pass.
    const std::string rest = st->request.substr(headEnd);
    st->request.clear();
    st->request.shrink_to_fit();
    if (!rest.empty())
    {
        st->frameStash.Reserve(int32_t(rest.size()));
        memcpy(st->frameStash.data, rest.data(), rest.size());
        st->frameHeld = int32_t(rest.size());
    }
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " +
                               WebSocket_AcceptValue(key) + "\r\n\r\n";
    // A short write counts as failure, since the rest of the answer would not be sent later.
    if (connection->Write(answer.data(), int32_t(answer.size())) < int32_t(answer.size()))
    {
        ReleaseLog("send error\n");
        Drop(connection);
        return false;
    }
    ReleaseLog("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", connection->m_socketId);
    // A raw server reports the connection at once. Otherwise the server sends its own greeting,
    // now as a frame behind the HTTP answer, and the connection waits for the reply. In both cases
    // the state leaves AwaitingUpgrade, which makes ParseWebSocketFrame start framing.
    if (m_raw)
    {
        connection->m_clientState = eClientState_Connected;
        Network_PostConnectEvent(m_id, connection->m_socketId, connection->m_port, connection->m_otherPort,
                                 connection->m_ip, true);
    }
    else
    {
        connection->m_clientState = eClientState_AwaitingAnswer;
        connection->SendPacket(HANDSHAKE_GREETING, HANDSHAKE_GREETING_SIZE, false, false);
    }
    return true;
}
