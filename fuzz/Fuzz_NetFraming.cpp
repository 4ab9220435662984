// The stream framing: random bytes cut into reads of random sizes, and framed streams built from
// the input and cut anywhere after their first header, which must give back exactly their packets.
#include <string>
#include <vector>

#include "Fuzz.h"
#include "Files/Networking/zvSocket.h"

namespace
{
struct Cutter
{
    uint32_t state;
    size_t Next(size_t most) { return most == 0 ? 0 : (state = state * 1103515245u + 12345u) % most + 1; }
};

// Feeds the reads; false when the framing broke a rule it must keep.
bool Feed(const std::vector<std::string>& reads, std::vector<std::string>* packets, bool* damaged)
{
    PacketStash stash;
    size_t fed = 0, out = 0;
    bool sound = true;
    *damaged = false;
    for (const std::string& read : reads)
    {
        fed += read.size();
        const uint8_t* cursor = reinterpret_cast<const uint8_t*>(read.data());
        const uint8_t* end = cursor + read.size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        UnpackResult r;
        while ((r = UnpackLCS(stash, cursor, end, &packet, &length)) == UnpackResult::Packet)
        {
            if (length <= 0) sound = false;
            out += size_t(length);
            if (packets != nullptr) packets->emplace_back(reinterpret_cast<const char*>(packet), size_t(length));
        }
        if (r == UnpackResult::Damaged)
        {
            *damaged = true;
            break;
        }
        // Nothing is invented and nothing waits beyond what a header may announce.
        if (out + size_t(stash.held) != fed || stash.held > int32_t(NETWORK_MAX_PACKET_SIZE)) sound = false;
    }
    stash.Free();
    return sound;
}

std::string Word(uint32_t w)
{
    return std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
}
} // namespace

FUZZ_TARGET(NetFraming)
{
    FuzzQuiet quiet;
    if (size < 2) return 0;
    Cutter cutter{uint32_t(data[0]) << 8 | data[1]};
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    // Random bytes in random reads.
    std::vector<std::string> reads;
    for (size_t at = 0; at < bytes.size();)
    {
        const size_t n = cutter.Next(std::min<size_t>(bytes.size() - at, 97));
        reads.push_back(bytes.substr(at, n));
        at += n;
    }
    bool damaged = false;
    if (!Feed(reads, nullptr, &damaged)) __builtin_trap();

    // A framed stream made from the input: each packet takes a length byte and that many bytes.
    std::vector<std::string> packets;
    for (size_t at = 0; at < bytes.size();)
    {
        const size_t n = std::min<size_t>(uint8_t(bytes[at]) * 3u, bytes.size() - at - 1);
        packets.push_back(Word(PACKET_MAGIC) + Word(PACKET_HEADER_SIZE) + Word(uint32_t(n)) + bytes.substr(at + 1, n));
        at += n + 1;
    }
    // The first read holds the first header whole; every later boundary falls anywhere.
    std::string stream;
    for (const std::string& p : packets)
        stream += p;
    reads.clear();
    if (!stream.empty()) reads.push_back(stream.substr(0, PACKET_HEADER_SIZE));
    for (size_t at = PACKET_HEADER_SIZE; at < stream.size();)
    {
        const size_t n = cutter.Next(std::min<size_t>(stream.size() - at, 61));
        reads.push_back(stream.substr(at, n));
        at += n;
    }
    std::vector<std::string> got;
    if (!Feed(reads, &got, &damaged) || damaged || got != packets) __builtin_trap();
    return 0;
}
