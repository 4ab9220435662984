// The reliable-UDP receiver over a run of datagrams from a few senders, with the clock moving and
// the per-frame step between them: no payload reaches outside its datagram, no ring claims more
// than it can hold, and the resend index matches the resend list. Each record of the input is an
// op byte, a 16-bit length and that many bytes; op bit 0 puts the right CRC in the first word (so
// the fuzzer gets past it), bits 1-2 pick the sender's port, bit 3 runs the step after the clock
// moves by (op >> 4) quarter seconds.
#include <cstring>
#include <vector>

#include "Fuzz.h"
#include "Files/Networking/Network_Reliable.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/Timing.h"

namespace
{
int64_t g_fuzzNow = 0;
int64_t FuzzClock()
{
    return g_fuzzNow;
}
} // namespace

FUZZ_TARGET(RelyDatagram)
{
    FuzzQuiet quiet;
    g_RelyClock = FuzzClock;
    g_fuzzNow = 1000000;
    // No socket has this id, so what the layer sends fails and its records go at the next step.
    const int32_t socketId = 63;
    size_t at = 0;
    while (at + 3 <= size)
    {
        const uint8_t op = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = size - at;
        // A copy of exactly the datagram's size, so a read past its end is caught.
        std::vector<uint8_t> datagram(data + at, data + at + length);
        at += length;
        if ((op & 1) != 0 && length >= 4)
        {
            const uint32_t crc = Crc32_Buffer(datagram.data() + 4, int32_t(length) - 4);
            memcpy(datagram.data(), &crc, 4);
        }
        const uint8_t* payload = nullptr;
        int32_t payloadLength = -1;
        if (Rely_Receive(socketId, datagram.data(), int32_t(length), "127.0.0.1", 4000 + ((op >> 1) & 3), &payload,
                         &payloadLength) &&
            (payload < datagram.data() || payloadLength < 0 || payload + payloadLength > datagram.data() + length))
            __builtin_trap();
        if ((op & 8) != 0)
        {
            g_fuzzNow += int64_t(op >> 4) * 250000;
            Rely_Update();
        }
        const RelyState& s = Rely_State();
        for (const RelyPeer& p : s.peers)
            if (p.Pending() >= RELY_RING_SIZE) __builtin_trap();
        if (s.resendIndex.size() != s.resends.size()) __builtin_trap();
    }
    Rely_Shutdown();
    g_RelyClock = Timing_Time;
    return 0;
}
