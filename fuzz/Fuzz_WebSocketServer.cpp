// A WebSocket server connection's framing: random bytes in reads of random sizes, and frames built
// from the input (masked, fragmented, with control frames between) cut anywhere, which must give
// back exactly their messages.
#include <string>
#include <vector>

#include "Fuzz.h"
#include "Files/Networking/WebSocket.h"

namespace
{
struct Cutter
{
    uint32_t state;
    size_t Next(size_t most) { return most == 0 ? 0 : (state = state * 1103515245u + 12345u) % most + 1; }
};

struct Got
{
    std::vector<std::string> messages;
};

bool Collect(zvSocket*, const uint8_t* data, int32_t length, int32_t, void* user)
{
    if (length < 0) __builtin_trap();
    static_cast<Got*>(user)->messages.emplace_back(reinterpret_cast<const char*>(data), size_t(length));
    return true;
}

// Each read in a buffer of exactly its size, so a read past its end is caught.
bool Feed(const std::vector<std::string>& reads, Got* got)
{
    zvSocket connection(eSocketType_ws);
    connection.m_clientState = eClientState_Connected;
    for (const std::string& read : reads)
    {
        std::vector<uint8_t> bytes(read.begin(), read.end());
        if (!WebSocket_ParseFrames(&connection, bytes.data(), int32_t(bytes.size()), Collect, got)) return false;
    }
    return true;
}
} // namespace

FUZZ_TARGET(WebSocketServer)
{
    FuzzQuiet quiet;
    if (size < 2) return 0;
    Cutter cutter{uint32_t(data[0]) << 8 | data[1]};
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::string> reads;
    for (size_t at = 0; at < bytes.size();)
    {
        const size_t n = cutter.Next(std::min<size_t>(bytes.size() - at, 97));
        reads.push_back(bytes.substr(at, n));
        at += n;
    }
    Got random;
    Feed(reads, &random);

    // Messages from the input: a length byte, then up to three times that many bytes, sent in up
    // to four fragments with a ping before the last.
    std::vector<std::string> messages;
    std::string stream;
    for (size_t at = 0; at < bytes.size();)
    {
        const uint8_t control = uint8_t(bytes[at]);
        const size_t n = std::min<size_t>(control * 3u, bytes.size() - at - 1);
        const std::string m = bytes.substr(at + 1, n);
        at += n + 1;
        messages.push_back(m);
        const size_t pieces = 1 + control % 4;
        for (size_t p = 0, from = 0; p < pieces; ++p)
        {
            const size_t to = p + 1 == pieces ? m.size() : std::min(m.size(), from + m.size() / pieces);
            std::string frame = WebSocket_Frame(p == 0 ? 1 + (control & 1) : 0,
                                                reinterpret_cast<const uint8_t*>(m.data() + from), to - from,
                                                (control & 2) != 0);
            if (p + 1 < pieces) frame[0] = char(frame[0] & 0x7F);
            if (p + 1 == pieces && pieces > 1) stream += WebSocket_Frame(9, nullptr, 0, true);
            stream += frame;
            from = to;
        }
    }
    reads.clear();
    for (size_t at = 0; at < stream.size();)
    {
        const size_t n = cutter.Next(std::min<size_t>(stream.size() - at, 61));
        reads.push_back(stream.substr(at, n));
        at += n;
    }
    Got framed;
    // Empty messages come out too: the framing hands every message over.
    if (!Feed(reads, &framed) || framed.messages != messages) __builtin_trap();
    return 0;
}
