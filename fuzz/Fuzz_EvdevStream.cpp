// One event device behind slot 0: its axis information and id come from the input's first 64
// bytes, the rest is its event stream, handed out in reads of sizes the header chooses and in
// bursts of four reads per poll.
#include <linux/input.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

#include "Fuzz.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Linux/IO_Evdev.h"

namespace
{
// Plays a Linux input device to the gamepad layer: kSeam routes its open, ioctl and read calls to
// the functions here, which answer from the s_ variables that the target sets before each run.
// Ioctl and the read sizes draw on the header, while s_at moves through the event bytes until they
// run out.
constexpr size_t kHeader = 64;
const uint8_t* s_data;
size_t s_size, s_at;
int s_reads;

// A word past the input's end reads as 0, so short inputs still describe a device.
int32_t Word(size_t at)
{
    int32_t v = 0;
    if (at + 4 <= s_size) memcpy(&v, s_data + at, 4);
    return v;
}

int Open(const char* path)
{
    return strcmp(path, "/dev/input/event0") == 0 ? 100 : -1;
}

void Bits(void* out, size_t size, int from, int to)
{
    auto* b = static_cast<uint8_t*>(out);
    memset(b, 0, size);
    for (int c = from; c < to && size_t(c / 8) < size; ++c)
        b[c / 8] = uint8_t(b[c / 8] | 1 << (c % 8));
}

int Ioctl(int fd, unsigned long request, void* argument)
{
    const unsigned nr = _IOC_NR(request);
    const size_t size = _IOC_SIZE(request);
    if (nr == 0x20) return Bits(argument, size, 0, 4), int(size);
    if (nr == 0x20 + EV_KEY) return Bits(argument, size, 0, KEY_CNT), int(size);
    if (nr == 0x20 + EV_ABS) return Bits(argument, size, 0, ABS_CNT), int(size);
    if (nr == 0x20 + EV_REL) return Bits(argument, size, 0, 2), int(size);
    if (nr == 0x06) return memcpy(argument, "Fuzz Pad", 9), 9;
    if (nr == 0x02)
    {
        input_id id = {3, uint16_t(Word(0)), uint16_t(Word(0) >> 16), 1};
        return memcpy(argument, &id, sizeof id), 0;
    }
    if (nr >= 0x40 && nr < 0x40 + ABS_CNT)
    {
        // Five 12-byte records follow the id word, at 4, 16, 28, 40 and 52, so the last ends at
        // byte 64; axis 7 shares axis 2's record.
        const size_t at = 4 + ((nr - 0x40) % 5) * 12;
        input_absinfo info = {};
        info.value = Word(at);
        info.minimum = Word(at + 4);
        info.maximum = Word(at + 8);
        info.flat = Word(at) >> 8;
        return memcpy(argument, &info, sizeof info), 0;
    }
    return -1;
}

ssize_t Read(int fd, void* buffer, size_t size)
{
    if (s_at >= s_size || ++s_reads % 5 == 0) return 0;
    // A piece is 1 to 1021 bytes and always odd (byte 10 gives 41), so a read can stop in the
    // middle of an event.
    const size_t piece = 1 + (s_size > 0 ? s_data[s_reads % std::min(s_size, kHeader)] : 0) * 4;
    const size_t n = std::min({size, piece, s_size - s_at});
    memcpy(buffer, s_data + s_at, n);
    s_at += n;
    return ssize_t(n);
}

bool Exists(const char* path)
{
    return true;
}
int NonBlocking(int fd)
{
    return 0;
}
void Close(int fd) {}

const EvdevSeam kSeam = {Open, Ioctl, Read, Exists, NonBlocking, Close};
} // namespace

FUZZ_TARGET(EvdevStream)
{
    FuzzQuiet quiet;
    s_data = data;
    s_size = size;
    s_at = std::min(size, kHeader);
    s_reads = 0;
    // Set before the first shutdown and removed after the last, so device calls in between reach
    // kSeam.
    Evdev_SetSeam(&kSeam);
    Gamepad_ShutdownLinux();
    Gamepad_FreeMappings();
    Gamepad_LoadDatabase();
    Gamepad_InitLinux();
    // The cap ends the loop even when polls stop consuming the stream.
    for (int poll = 0; poll < 64 && s_at < s_size; ++poll)
        Gamepad_PollLinux();
    Gamepad_PollLinux();
    Gamepad_ShutdownLinux();
    Gamepad_FreeMappings();
    Evdev_SetSeam(nullptr);
    return 0;
}
