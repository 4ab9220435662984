// The WebSocket client's reading: the upgrade answer and then random bytes, in reads of random
// sizes from a stream that hands out exactly what it holds.
#include <deque>
#include <string>

#include "Fuzz.h"
#include "Files/Networking/WebSocket.h"

namespace
{
class Script : public RawWebSocketClient::Stream
{
  public:
    int Handshake() override { return 1; }
    int Read(uint8_t* buffer, int32_t size) override
    {
        if (reads.empty()) return 0;
        const std::string next = reads.front();
        reads.pop_front();
        const size_t n = std::min(next.size(), size_t(size));
        memcpy(buffer, next.data(), n);
        if (n < next.size()) reads.push_front(next.substr(n));
        return int(n);
    }
    bool HasData() override { return !reads.empty(); }
    int Write(const uint8_t* bytes, int32_t length) override
    {
        written.append(reinterpret_cast<const char*>(bytes), size_t(length));
        return length;
    }
    std::deque<std::string> reads;
    std::string written;
};
} // namespace

FUZZ_TARGET(WebSocketClient)
{
    FuzzQuiet quiet;
    if (size < 2) return 0;
    uint32_t state = uint32_t(data[0]) << 8 | data[1];
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    WebSocketURL url;
    url.Parse("ws://h/", false);
    auto* stream = new Script();
    RawWebSocketClient client(url, stream);
    if (client.Connect() != 0) __builtin_trap();
    const size_t at = stream->written.find("Sec-WebSocket-Key: ") + 19;
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " +
                               WebSocket_AcceptValue(stream->written.substr(at, 24)) + "\r\n\r\n";
    // The answer's tail and the frames may share a read.
    const size_t head = (state & 31) < answer.size() ? state & 31 : 0;
    if (head > 0) stream->reads.push_back(answer.substr(0, head));
    std::string rest = answer.substr(head) + bytes;
    while (!rest.empty())
    {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(rest.size(), state % 97 + 1);
        stream->reads.push_back(rest.substr(0, n));
        rest.erase(0, n);
    }
    int r = 0;
    while ((r = client.Connect()) == 0 && stream->HasData())
    {
    }
    if (r != 1) return 0;
    const uint8_t* message = nullptr;
    int32_t length = 0;
    bool text = false;
    for (int calls = 0; calls < 100000; ++calls)
    {
        if (client.ReceiveMessage(&message, &length, &text))
        {
            // A copy of the message, so a length past its bytes is caught.
            if (length < 0) __builtin_trap();
            std::string copy(reinterpret_cast<const char*>(message), size_t(length));
            continue;
        }
        if (client.IsClosed() || !stream->HasData()) break;
    }
    return 0;
}
