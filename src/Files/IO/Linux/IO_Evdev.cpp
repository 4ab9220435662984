// The evdev gamepad layer: 32 slots, each opened, identified (capabilities, id, GUID, mapping),
// retried once every 32 polls while closed, drained of its pending events once per input update,
// and pushed into its pad through the device's controller mapping when one is known.
#include "Files/IO/Linux/IO_Evdev.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/IO/Gamepad_Class.h"
#include "Platform/MemoryManager.h"

// ReadEvents divides the byte count of a read by this size to find whole records, so another
// layout would misplace type, code and value.
static_assert(sizeof(input_event) == 24, "the kernel's 64-bit event record");
static_assert(KEY_MAX == EVDEV_KEY_CODES, "key codes 0..766 have buttons");

CEvdevJoystick g_EvdevJoysticks[EVDEV_SLOTS];
uint64_t g_EvdevPollCount = 0;

namespace
{
// O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
int SystemOpen(const char* path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC);
}
int SystemIoctl(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}
ssize_t SystemRead(int fd, void* buffer, size_t size)
{
    return ::read(fd, buffer, size);
}
bool SystemExists(const char* path)
{
    return ::access(path, F_OK) == 0;
}
// The current flags are read first, so that adding O_NONBLOCK does not clear the others; -1 if
// either call fails.
int SystemSetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
void SystemClose(int fd)
{
    ::close(fd);
}
} // namespace

const EvdevSeam g_EvdevSystemSeam = {SystemOpen, SystemIoctl, SystemRead, SystemExists, SystemSetNonBlocking,
                                     SystemClose};

namespace
{
// Not null at any time: Evdev_SetSeam turns null into the system table, so callers use it
// unchecked.
const EvdevSeam* s_seam = &g_EvdevSystemSeam;

// A stream that never runs dry (a broken device, a character device that is no event device)
// would hold the frame for ever: a poll drains at most this many reads.
constexpr int kMostReadsPerPoll = 1024;
// 32 records of 24 bytes make 768 bytes a read, and 1024 reads bound a poll to 32768 events.
constexpr int kEventsPerRead = 32;
// The hat codes run in x, y pairs: the offset from kHatFirst halved is the hat, and its remainder
// is 0 for x and 1 for y.
constexpr int kHatFirst = ABS_HAT0X, kHatLast = ABS_HAT3Y;

// vendor:product pairs of devices that report sticks but are not joysticks (two pairs twice).
constexpr uint32_t kExcluded[47] = {
    0x045E009D, 0x045E00B0, 0x045E00B4, 0x045E0730, 0x045E0745, 0x045E0748, 0x045E0750, 0x045E0768,
    0x045E0773, 0x045E07A5, 0x045E07B2, 0x045E0800, 0x056A0010, 0x056A0011, 0x056A0012, 0x056A0013,
    0x056A0014, 0x056A0015, 0x056A0016, 0x056A0017, 0x056A0016, 0x056A0017, 0x056A0018, 0x056A0019,
    0x056A00D1, 0x09DA054F, 0x09DA3043, 0x09DA31B5, 0x09DA3997, 0x09DA3F8B, 0x09DA51F4, 0x09DA5589,
    0x09DA7B22, 0x09DA7F2D, 0x09DA8090, 0x09DA9066, 0x09DA9090, 0x09DA90C0, 0x09DAF012, 0x09DAF32A,
    0x09DAF613, 0x09DAF624, 0x1D57AD03, 0x1E7D2E4A, 0x20A0422D, 0x2516001F, 0x25160028,
};

// Indexed by y state * 3 + x state. The bits are 1 up, 2 right, 4 down and 8 left, so the first
// entry, up and left, is 1 + 8 = 9 and the centre is 0.
constexpr uint8_t kHatMasks[9] = {9, 1, 3, 8, 0, 2, 12, 4, 6};

// Bit n lives in byte n / 8 at position n % 8: code 0x130 (304) is bit 0 of byte 38. A code
// outside the array counts as absent.
bool HasBit(const uint8_t* bits, size_t bytes, int32_t bit)
{
    return bit >= 0 && size_t(bit / 8) < bytes && (bits[bit / 8] >> (bit % 8)) & 1;
}

bool IsHatCode(int32_t code)
{
    return code >= kHatFirst && code <= kHatLast;
}

int32_t StateOf(int32_t value)
{
    return value < 0 ? 0 : (value == 0 ? 1 : 2);
}

// Low byte first whatever the host's order: 0x045E is stored as 5E 04.
void PutWord(uint8_t* at, uint16_t word)
{
    at[0] = uint8_t(word & 0xFF);
    at[1] = uint8_t(word >> 8);
}

// The result is the key for the mapping lookup, so its layout must match the one mappings are
// stored under. Bus type 3, vendor 0x045E, product 0x028E and version 0x0110 give 03000000
// 5e040000 8e020000 10010000. With vendor or product zero, up to 12 bytes of the name take the
// place of the three ids.
void BuildGUID(uint8_t guid[16], const input_id& id, const char* name)
{
    memset(guid, 0, 16);
    PutWord(guid, id.bustype);
    if (id.vendor != 0 && id.product != 0)
    {
        PutWord(guid + 4, id.vendor);
        PutWord(guid + 8, id.product);
        PutWord(guid + 12, id.version);
    }
    else
        memcpy(guid + 4, name, strnlen(name, 12)); // zero-padded: the rest stays clear
}

// Closing sets fd to -1, so the poll treats the slot as empty and tries it again on its next turn.
// The constant false lets Identify return this call directly.
bool NotAJoystick(CEvdevJoystick& device)
{
    ReleaseLog("!!!!!Hmmmm we don't think this is a joystick!!!!!\n");
    device.Close();
    return false;
}

void PrintAbsInfo(const input_absinfo& info)
{
    printf("Values = { %d, %d, %d, %d, %d }\n", info.value, info.minimum, info.maximum, info.fuzz, info.flat);
}

// The outcome is read from the slot's fd: it is negative afterwards if the open failed or if
// Identify turned the device down. The path is stored in both cases.
void OpenSlot(int32_t i, CGamepad* pad)
{
    CEvdevJoystick& d = g_EvdevJoysticks[i];
    char path[32];
    snprintf(path, sizeof path, "/dev/input/event%d", int(i));
    MemoryManager_Free(d.path);
    d.path = StringDuplicate(path);
    d.fd = s_seam->open(path);
    if (d.fd >= 0) d.Identify(pad);
}

void PushRaw(CGamepad* pad, const CEvdevJoystick& d)
{
    // The counts are bytes, so 256 buttons are enough, and the axis count cannot pass the number
    // of absolute codes.
    float buttons[256], axes[EVDEV_ABS_CODES];
    for (int32_t i = 0; i < d.rawButtonCount; ++i)
        buttons[i] = d.buttonStates[i] != 0 ? 1.0f : 0.0f;
    // Brings -32768..32767 to -1.0 up to just under 1.0.
    for (int32_t i = 0; i < d.rawAxisCount; ++i)
        axes[i] = float(d.axisStates[i]) / 32768.0f;
    pad->SetCountsWithHats(d.rawButtonCount, d.rawAxisCount, d.hatCount);
    pad->PushState(buttons, axes, d.hatValues);
}
} // namespace

void Evdev_SetSeam(const EvdevSeam* seam)
{
    s_seam = seam != nullptr ? seam : &g_EvdevSystemSeam;
}

// ---- Values ----

AxisCalibration Evdev_Calibrate(int32_t minimum, int32_t maximum, int32_t flat)
{
    // A range of a single value leaves used at 0: Evdev_Correct then just clamps the raw value,
    // and ReadAllAxes skips the axis.
    AxisCalibration c = {};
    if (minimum == maximum) return c;
    c.used = 1;
    // Works in doubled units, so that a centre between two integers stays exact: 0..255 has its
    // centre at 127.5, kept here as 255. With flat 15 the dead zone runs from low 225 to high 285.
    const int64_t sum = int64_t(minimum) + maximum;
    c.low = sum - 2 * int64_t(flat);
    c.high = sum + 2 * int64_t(flat);
    // Sets the slope so that full deflection comes flat units before the end of the range. For
    // 0..255 with flat 15, t is 195 and scale 1376592. A t of 0 would divide by zero, so scale
    // becomes 0 and the axis rests at 0.
    const int64_t t = int64_t(maximum) - minimum - 4 * int64_t(flat);
    c.scale = t != 0 ? (int64_t(1) << 28) / t : 0;
    return c;
}

int32_t Evdev_Correct(const AxisCalibration& c, int32_t value)
{
    int64_t v = value;
    if (c.used)
    {
        // Doubled to match low and high. With the calibration of 0..255 and flat 15, a value of
        // 128 gives 256, inside the dead zone, hence 0; 200 gives 400, and (400 - 285) * 1376592
        // >> 13 is 19324.
        const int64_t w = 2 * int64_t(value);
        // |w - edge| < 2^34 and |scale| <= 2^28: the product stays inside 64 bits.
        if (w <= c.low)
            v = ((w - c.low) * c.scale) >> 13;
        else if (w < c.high)
            v = 0;
        else
            v = ((w - c.high) * c.scale) >> 13;
    }
    // The slope overshoots near the ends (255 in the same example reaches 37809), and callers cast
    // the result to int16_t, which this clamp keeps lossless.
    return int32_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

int32_t Evdev_HatMask(int32_t xState, int32_t yState)
{
    // Both states must be 0..2, since the index is not checked. Right and up, x 2 and y 0, picks
    // entry 2, which is 3.
    return kHatMasks[yState * 3 + xState];
}

bool Evdev_IsExcluded(uint16_t vendor, uint16_t product)
{
    // Widened before the shift, because a vendor of 0x8000 or more would overflow a signed int.
    const uint32_t pair = uint32_t(vendor) << 16 | product;
    for (uint32_t e : kExcluded)
        if (e == pair) return true;
    return false;
}

// ---- A device ----

void CEvdevJoystick::FreeState()
{
    // Two allocators are in play: hatAxes and balls come from calloc, the three state arrays from
    // the memory manager, and each must go back to its own.
    free(hatAxes);
    free(balls);
    hatAxes = nullptr;
    balls = nullptr;
    MemoryManager_Free(buttonStates);
    MemoryManager_Free(axisStates);
    MemoryManager_Free(hatValues);
    buttonStates = nullptr;
    axisStates = nullptr;
    hatValues = nullptr;
    // With the counts at zero the range checks in ReadEvents and the mapping code reject every
    // index, so the null arrays are not touched.
    rawButtonCount = rawAxisCount = hatCount = ballCount = 0;
}

// Gives up the descriptor alone; path, names, maps and states stay until the next Identify or the
// shutdown. A second call does nothing.
void CEvdevJoystick::Close()
{
    if (fd >= 0) s_seam->close(fd);
    fd = -1;
}

// Runs in two passes: first the tests that can reject the device, which change nothing in the slot
// but the descriptor, then the rebuilding of its identity, maps and state arrays. It ends with the
// pad marked unconnected, and the next poll connects it.
bool CEvdevJoystick::Identify(CGamepad* pad)
{
    ReleaseLog("GAMEPAD: Enumerating %d\n", fd);
    // The sizes cover 64 event types, 768 key codes and 64 absolute codes; a device with fewer
    // leaves the rest zero.
    uint8_t evBits[8] = {}, keyBits[96] = {}, absBits[8] = {}, relBits[8] = {};
    const int nEv = s_seam->ioctl(fd, EVIOCGBIT(0, sizeof evBits), evBits);
    const int nKey = s_seam->ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keyBits), keyBits);
    const int nAbs = s_seam->ioctl(fd, EVIOCGBIT(EV_ABS, sizeof absBits), absBits);
    if (nEv < 0 || nKey < 0 || nAbs < 0)
    {
        ReleaseLog("Something not big enough 1 : nEVBIT=%d, nKEYBIT=%d, nABSBIT=%d\n", nEv, nKey, nAbs);
        return NotAJoystick(*this);
    }
    // A joystick here is a device with keys and absolute axes that has both X and Y; a plain
    // keyboard or a relative mouse fails this.
    if (!HasBit(evBits, sizeof evBits, EV_KEY) || !HasBit(evBits, sizeof evBits, EV_ABS) ||
        !HasBit(absBits, sizeof absBits, ABS_X) || !HasBit(absBits, sizeof absBits, ABS_Y))
    {
        ReleaseLog("Something not big enough 2\n");
        return NotAJoystick(*this);
    }
    // One byte more than the request may fill, so the name stays zero-terminated even when it is
    // cut.
    char name[129] = {};
    if (s_seam->ioctl(fd, EVIOCGNAME(128), name) < 0)
    {
        ReleaseLog("Nae name\n");
        return NotAJoystick(*this);
    }
    input_id id = {};
    if (s_seam->ioctl(fd, EVIOCGID, &id) < 0)
    {
        ReleaseLog("no EBIOCGID\n");
        return NotAJoystick(*this);
    }
    if (Evdev_IsExcluded(id.vendor, id.product)) return NotAJoystick(*this);

    printf("Joystick: %s, bustype = %d, vendor = 0x%.4x, product = 0x%.4x, version = %d\n", name, id.bustype,
           id.vendor, id.product, id.version);
    BuildGUID(guidBytes, id, name);
    const uint8_t* g = guidBytes;
    ReleaseLog("looks like a joystick with guid : "
               "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n",
               g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);

    MemoryManager_Free(deviceName);
    deviceName = StringDuplicate(name);
    mapping = Gamepad_FindMapping(guidBytes);
    if (mapping == nullptr) ReleaseLog("Unable to find mapping for device \"%s\"\n", name);
    // Without this the read that finds the queue empty would wait for the next event and stall the
    // frame.
    s_seam->setNonBlocking(fd);

    // A slot can be identified again after a replug. The old arrays must go and the counts return
    // to zero before the numbering below starts.
    FreeState();
    memset(buttonMap, EVDEV_UNMAPPED, sizeof buttonMap);
    memset(axisMap, EVDEV_UNMAPPED, sizeof axisMap);
    memset(calibration, 0, sizeof calibration);
    // A new device behind the slot starts from its own resting axes.
    axesRead = 0;
    // Asked again into cleared arrays. If one of these requests fails the device still counts as a
    // joystick, but with no buttons, axes or hats.
    memset(keyBits, 0, sizeof keyBits);
    memset(absBits, 0, sizeof absBits);
    if (s_seam->ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keyBits), keyBits) >= 0 &&
        s_seam->ioctl(fd, EVIOCGBIT(EV_ABS, sizeof absBits), absBits) >= 0 &&
        s_seam->ioctl(fd, EVIOCGBIT(EV_REL, sizeof relBits), relBits) >= 0)
    {
        const auto addButton = [&](int32_t code) {
            // Button numbers are bytes; 0xFF marks a code without one.
            if (!HasBit(keyBits, sizeof keyBits, code) || rawButtonCount >= EVDEV_UNMAPPED) return;
            printf("Joystick has button: 0x%x\n", unsigned(code));
            buttonMap[code] = rawButtonCount++;
        };
        // Codes from BTN_JOYSTICK up are numbered first, the lower ones after them. Mappings refer
        // to buttons by these numbers, so changing the order would shift them. Codes 0x130, 0x131
        // and 0x9E become buttons 0, 1 and 2.
        for (int32_t code = BTN_JOYSTICK; code < EVDEV_KEY_CODES; ++code)
            addButton(code);
        for (int32_t code = 0; code < BTN_JOYSTICK; ++code)
            addButton(code);
        // Axes are numbered by rising code with no gaps: codes 0, 1, 2 and 5 become axes 0 to 3.
        // Hat codes are left out, and a code whose range cannot be read takes no number.
        for (int32_t code = 0; code < EVDEV_ABS_CODES; ++code)
        {
            input_absinfo info = {};
            if (IsHatCode(code) || !HasBit(absBits, sizeof absBits, code) ||
                s_seam->ioctl(fd, EVIOCGABS(code), &info) < 0)
                continue;
            printf("Joystick has absolute axis: 0x%.2x\n", unsigned(code));
            PrintAbsInfo(info);
            // At most 63 - 8 = 55 axes get a number, so it cannot collide with the unmapped mark
            // 0xFF.
            axisMap[code] = rawAxisCount++;
            calibration[code] = Evdev_Calibrate(info.minimum, info.maximum, info.flat);
        }
        for (int32_t h = 0; h < EVDEV_HATS; ++h)
        {
            input_absinfo info = {};
            const int32_t x = kHatFirst + 2 * h;
            if ((HasBit(absBits, sizeof absBits, x) || HasBit(absBits, sizeof absBits, x + 1)) &&
                s_seam->ioctl(fd, EVIOCGABS(x), &info) >= 0)
            {
                printf("Joystick has hat %d\n", int(h));
                PrintAbsInfo(info);
                ++hatCount;
            }
        }
        if (HasBit(relBits, sizeof relBits, REL_X) && HasBit(relBits, sizeof relBits, REL_Y)) ballCount = 1;
        if (hatCount > 0)
        {
            hatAxes = static_cast<int32_t(*)[2]>(calloc(hatCount, sizeof *hatAxes));
            if (hatAxes == nullptr) hatCount = 0;
            // calloc leaves 0, which stands for the negative direction; a hat at rest is 1 on both
            // axes.
            for (int32_t h = 0; h < hatCount; ++h)
                hatAxes[h][0] = hatAxes[h][1] = 1;
        }
        if (ballCount > 0)
        {
            balls = static_cast<uint8_t(*)[8]>(calloc(ballCount, sizeof *balls));
            if (balls == nullptr) ballCount = 0;
        }
        // An array with no entries stays null; the loops over its zero count do not reach it.
        if (rawButtonCount > 0) buttonStates = static_cast<uint8_t*>(MEM_ALLOC(rawButtonCount));
        if (rawAxisCount > 0) axisStates = static_cast<int16_t*>(MEM_ALLOC(rawAxisCount * sizeof(int16_t)));
        if (hatCount > 0) hatValues = static_cast<int32_t*>(MEM_ALLOC(hatCount * sizeof(int32_t)));
    }

    pad->SetCounts(rawButtonCount, rawAxisCount);
    pad->SetDescription(mapping != nullptr ? mapping->name : deviceName);
    Gamepad_PostConnection(pad, false);
    return true;
}

// Events report changes, so an axis that has not moved since the device was opened, or whose
// events were lost, has to be asked for directly. Axes without a calibrated range keep their
// stored value.
void CEvdevJoystick::ReadAllAxes()
{
    for (int32_t code = 0; code < EVDEV_ABS_CODES; ++code)
    {
        input_absinfo info = {};
        if (IsHatCode(code) || !calibration[code].used || s_seam->ioctl(fd, EVIOCGABS(code), &info) < 0) continue;
        const int32_t value = Evdev_Correct(calibration[code], info.value);
        printf("Joystick : Re-read Axis %d (%d) val= %d\n", int(axisMap[code]), int(code), int(value));
        if (axisMap[code] < rawAxisCount) axisStates[axisMap[code]] = int16_t(value);
    }
}

// Drains the queue into the state arrays, where later events overwrite earlier ones; PushRaw or
// Gamepad_ApplyMapping then sends the last state. It needs an open, identified device, as the maps
// are filled by Identify.
void CEvdevJoystick::ReadEvents()
{
    if (!axesRead)
    {
        ReadAllAxes();
        axesRead = 1;
    }
    input_event events[kEventsPerRead];
    for (int reads = 0; reads < kMostReadsPerPoll; ++reads)
    {
        const ssize_t n = s_seam->read(fd, events, sizeof events);
        // Covers an empty queue and a read error alike. A device that has gone is noticed by the
        // path test in Gamepad_PollLinux.
        if (n <= 0) return;
        const size_t whole = size_t(n) / sizeof(input_event);
        for (size_t i = 0; i < whole; ++i)
        {
            const input_event& e = events[i];
            // The kernel's queue overflowed and events were lost, so the axes are fetched anew
            // instead of staying wrong until they next move.
            if (e.type == EV_SYN && e.code == SYN_DROPPED)
            {
                printf("Event SYN_DROPPED detected\n");
                ReadAllAxes();
            }
            else if (e.type == EV_KEY && e.code < EVDEV_KEY_CODES)
            {
                const uint8_t b = buttonMap[e.code];
                // This test also rejects unmapped codes: their 0xFF is not below a count that
                // stops at 255. Autorepeat arrives as value 2, and users of the state take nonzero
                // as held.
                if (b < rawButtonCount) buttonStates[b] = uint8_t(e.value & 0xFF);
            }
            else if (e.type == EV_ABS && IsHatCode(e.code))
            {
                // Code kHatFirst + 3 is hat 1, axis 1, its vertical direction.
                const int32_t h = (e.code - kHatFirst) / 2;
                const int32_t axis = (e.code - kHatFirst) % 2;
                const int32_t state = StateOf(e.value);
                if (h >= hatCount || hatAxes[h][axis] == state) continue;
                hatAxes[h][axis] = state;
                hatValues[h] = Evdev_HatMask(hatAxes[h][0], hatAxes[h][1]);
            }
            else if (e.type == EV_ABS && e.code < EVDEV_ABS_CODES)
            {
                const uint8_t a = axisMap[e.code];
                if (a < rawAxisCount) axisStates[a] = int16_t(Evdev_Correct(calibration[e.code], e.value));
            }
        }
        // A record cut in the middle: what follows it cannot be trusted.
        if (size_t(n) % sizeof(input_event) != 0) return;
    }
}

// ---- Mapped values ----

void Gamepad_ApplyMapping(CGamepad* pad, CEvdevJoystick* device)
{
    // The caller must have checked that pad->mapping is not null. Slots are filled first, marking
    // the raw controls they use; what is left unmarked is appended behind them, so the two steps
    // cannot change places.
    const CEvdevJoystick& d = *device;
    const GamepadMapping* m = pad->mapping;
    bool buttonUsed[256] = {}, axisUsed[EVDEV_ABS_CODES] = {};
    const auto slotValue = [&](const MappingControl& c, bool asButton) -> float {
        switch (c.kind)
        {
        case MAPPING_HAT:
            if (c.index < 0 || c.index >= d.hatCount) return 0.0f;
            // A diagonal satisfies two slots: with up and right held the value is 3, and both mask
            // 1 and mask 2 match.
            return (c.hatMask & d.hatValues[c.index]) != 0 ? 1.0f : 0.0f;
        case MAPPING_BUTTON:
            if (c.index < 0 || c.index >= d.rawButtonCount) return 0.0f;
            buttonUsed[c.index] = true;
            if (asButton) return d.buttonStates[c.index] != 0 ? 1.0f : 0.0f;
            return float(d.buttonStates[c.index]);
        case MAPPING_AXIS:
            if (c.index < 0 || c.index >= d.rawAxisCount) return 0.0f;
            // A trigger's axis read as a button stays among the extra axes.
            if (asButton) return (float(d.axisStates[c.index]) / 32768.0f + 1.0f) * 0.5f;
            axisUsed[c.index] = true;
            return float(d.axisStates[c.index]) / 32768.0f;
        default:
            return 0.0f;
        }
    };
    // Sized for the fixed slots plus every raw control left unused.
    float buttons[17 + 256], axes[4 + EVDEV_ABS_CODES];
    for (int32_t s = 0; s < 16; ++s)
        buttons[s] = slotValue(m->controls[s], true);
    // The back slot lies apart from the first sixteen and is reported as button 16.
    buttons[16] = slotValue(m->controls[GAMEPAD_SLOT_BACK], true);
    for (int32_t s = 0; s < 4; ++s)
        axes[s] = slotValue(m->controls[GAMEPAD_SLOT_LEFTX + s], false);
    int32_t buttonTotal = 17, axisTotal = 4;
    // Unused controls follow in raw order: 13 raw buttons with 11 of them mapped give 17 + 2 = 19
    // in total.
    for (int32_t r = 0; r < d.rawButtonCount; ++r)
        if (!buttonUsed[r]) buttons[buttonTotal++] = float(d.buttonStates[r]);
    for (int32_t r = 0; r < d.rawAxisCount; ++r)
        if (!axisUsed[r]) axes[axisTotal++] = float(d.axisStates[r]) / 32768.0f;
    pad->SetCountsWithHats(buttonTotal, axisTotal, d.hatCount);
    pad->PushState(buttons, axes, d.hatValues);
}

// ---- The layer ----

void Gamepad_InitLinux()
{
    // A second start would otherwise overwrite the table and leak the pads it holds.
    if (g_GamepadCount > 0) Gamepad_ShutdownLinux();
    ReleaseLog("GAMEPAD: Initialising Ubuntu support\n");
    g_EvdevPollCount = 0;
    Gamepad_SetCount(EVDEV_SLOTS);
    for (int32_t i = 0; i < EVDEV_SLOTS; ++i)
    {
        auto* pad = new CGamepad();
        pad->Init(16, 4);
        // The pad is in the table before its device is opened, and it stays there when no device
        // answers, so slot and pad keep the same index.
        g_Gamepads[i] = pad;
        OpenSlot(i, pad);
    }
}

void Gamepad_PollLinux()
{
    ++g_EvdevPollCount;
    for (int32_t i = 0; i < EVDEV_SLOTS; ++i)
    {
        CGamepad* pad = Gamepad_At(i);
        if (pad == nullptr) continue;
        CEvdevJoystick& d = g_EvdevJoysticks[i];
        if (d.fd < 0)
        {
            // A closed slot gets its turn when the count modulo 32 equals its index: poll 1 tries
            // slot 1, poll 32 slot 0. At most one open is tried per poll, and a new device is
            // found within 32 polls.
            if (g_EvdevPollCount % EVDEV_SLOTS != uint64_t(i)) continue;
            OpenSlot(i, pad);
            if (d.fd < 0) continue;
        }
        // The device node disappears on unplugging. The slot is closed and the pad reported as
        // disconnected; later turns try to open it again.
        if (!s_seam->exists(d.path))
        {
            d.Close();
            Gamepad_PostConnection(pad, false);
            continue;
        }
        // True on the first poll after an identification, which left the pad unconnected. The
        // mapping is settled here, before the choice between mapped and raw values below.
        if (!pad->connected)
        {
            // The lookup runs again, so mappings added since identification count.
            pad->SetGUID(d.guidBytes);
            d.mapping = pad->mapping;
            if (pad->mapping != nullptr) pad->SetDescription(pad->mapping->name);
            Gamepad_PostConnection(pad, true);
        }
        d.ReadEvents();
        if (pad->mapping != nullptr)
            Gamepad_ApplyMapping(pad, &d);
        else
            PushRaw(pad, d);
    }
}

void Gamepad_ShutdownLinux()
{
    // Devices first, then pads. The pointers are cleared after freeing, so that a later start or a
    // second shutdown finds empty slots.
    for (CEvdevJoystick& d : g_EvdevJoysticks)
    {
        d.Close();
        d.FreeState();
        MemoryManager_Free(d.path);
        MemoryManager_Free(d.deviceName);
        d.path = d.deviceName = nullptr;
        d.mapping = nullptr;
    }
    // Runs while g_GamepadCount still holds the old size; the count is reset after the pads are
    // gone.
    for (int32_t i = 0; i < g_GamepadCount; ++i)
        if (CGamepad* pad = g_Gamepads[i])
        {
            pad->Free();
            delete pad;
            g_Gamepads[i] = nullptr;
        }
    if (g_GamepadCount > 0) Gamepad_SetCount(0);
}
