// A preloaded library that stands in for the kernel's event devices in end-to-end runs. With
// LOOMCRAFT_EVDEV_FIXTURE naming a directory, "/dev/input/eventN" exists while that directory holds
// "eventN.dev" (the device: name, id, key codes, absolute axes), opens as "eventN.stream" (kernel
// event records), and its evdev requests are answered from the description. Reads hand out one
// report (up to and including a SYN_REPORT record) per drain, so each input update sees the next.
// A description with the line "vanish" makes the device's path disappear once its stream runs dry.
// Every other path, descriptor and request goes to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
// Defines open, open64, access, ioctl, read and close under the C library's own names, so that a
// program preloading it calls these first. Opening an event path fills that slot's Device from its
// description and records the stream's descriptor; ioctl, read and close then recognise the device
// by that descriptor. Whatever is not recognised is passed on through Next. Both open and access
// ask Present, so a vanished device is missing for both, and nothing here clears that mark again.
constexpr int kSlots = 32;

struct Device
{
    // -1 marks a slot that is not open.
    int fd = -1;
    // Set once a whole report has been handed out; it makes the following read answer EAGAIN a
    // single time.
    bool paused = false;
    bool vanishAtEnd = false;
    char name[128] = {};
    input_id id = {};
    unsigned char keys[KEY_CNT / 8] = {};
    unsigned char abs[8] = {};
    input_absinfo info[ABS_CNT] = {};
};
Device s_devices[kSlots];
// Kept apart from Device because Describe resets the whole Device at each open, and this mark has
// to outlive that.
bool s_vanished[kSlots];

template <typename F> F Next(const char* name)
{
    // RTLD_NEXT finds the definition that follows this library's. Calling the plain name would
    // come back to the wrapper here.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The slot of a device path, or -1.
int SlotOf(const char* path)
{
    int slot = -1;
    char tail = 0;
    // The trailing %c catches anything after the number: "event3" converts one item and is
    // accepted, "event3x" converts two and is refused.
    if (path == nullptr || sscanf(path, "/dev/input/event%d%c", &slot, &tail) != 1) return -1;
    return slot >= 0 && slot < kSlots ? slot : -1;
}

bool FixtureFile(int slot, const char* suffix, char* out, size_t size)
{
    const char* dir = getenv("LOOMCRAFT_EVDEV_FIXTURE");
    if (dir == nullptr) return false;
    snprintf(out, size, "%s/event%d.%s", dir, slot, suffix);
    return true;
}

bool Present(int slot)
{
    char path[4096];
    return !s_vanished[slot] && FixtureFile(slot, "dev", path, sizeof path) &&
           Next<int (*)(const char*, int)>("access")(path, F_OK) == 0;
}

void SetBit(unsigned char* bits, size_t size, int bit)
{
    // Code 304 sets bit 0 of byte 38. Codes outside the array are ignored, so a description cannot
    // write past it.
    if (bit >= 0 && size_t(bit / 8) < size) bits[bit / 8] = (unsigned char)(bits[bit / 8] | 1 << (bit % 8));
}

// Lines: "name <text>", "id <bus> <vendor> <product> <version>" (hexadecimal), "key <code>...",
// "abs <code> <value> <min> <max> <flat>".
void Describe(int slot, Device& d)
{
    // Clears what an earlier open left, the descriptor and the pause included, so the caller must
    // store the new descriptor afterwards.
    d = Device();
    char path[4096];
    if (!FixtureFile(slot, "dev", path, sizeof path)) return;
    FILE* f = fopen(path, "r");
    if (f == nullptr) return;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr)
    {
        line[strcspn(line, "\n")] = 0;
        unsigned bus, vendor, product, version;
        int code, value, minimum, maximum, flat;
        if (strcmp(line, "vanish") == 0)
            d.vanishAtEnd = true;
        else if (strncmp(line, "name ", 5) == 0)
            snprintf(d.name, sizeof d.name, "%.127s", line + 5);
        else if (sscanf(line, "id %x %x %x %x", &bus, &vendor, &product, &version) == 4)
            d.id = {(unsigned short)bus, (unsigned short)vendor, (unsigned short)product, (unsigned short)version};
        else if (strncmp(line, "key ", 4) == 0)
        {
            char* cursor = line + 4;
            // strtol leaves end equal to cursor when no number remains, which ends the loop; "key
            // 304 305" sets two bits.
            for (char* end; (code = int(strtol(cursor, &end, 10))), end != cursor; cursor = end)
                SetBit(d.keys, sizeof d.keys, code);
        }
        else if (sscanf(line, "abs %d %d %d %d %d", &code, &value, &minimum, &maximum, &flat) == 5 && code >= 0 &&
                 code < ABS_CNT)
        {
            SetBit(d.abs, sizeof d.abs, code);
            d.info[code].value = value;
            d.info[code].minimum = minimum;
            d.info[code].maximum = maximum;
            d.info[code].flat = flat;
        }
    }
    fclose(f);
}

Device* DeviceOf(int fd)
{
    // The check for a negative descriptor keeps -1 from matching the slots that are not open.
    for (Device& d : s_devices)
        if (fd >= 0 && d.fd == fd) return &d;
    return nullptr;
}

int Answer(Device& d, unsigned long request, void* argument)
{
    const unsigned nr = _IOC_NR(request);
    const size_t size = _IOC_SIZE(request);
    // The size encoded in the request is that of the caller's buffer. It is cleared in full, then
    // given as much as fits, and the count is returned: the name "Pad" yields 4 with its
    // terminator.
    auto copy = [&](const void* from, size_t n) {
        memset(argument, 0, size);
        memcpy(argument, from, n < size ? n : size);
        return int(n < size ? n : size);
    };
    // In linux/input.h, 0x20 plus an event type asks for that type's code bits, and type 0 asks
    // which event types the device has.
    if (nr == 0x20)
    {
        unsigned char types[8] = {};
        SetBit(types, sizeof types, EV_SYN);
        SetBit(types, sizeof types, EV_KEY);
        SetBit(types, sizeof types, EV_ABS);
        return copy(types, sizeof types);
    }
    if (nr == 0x20 + EV_KEY) return copy(d.keys, sizeof d.keys);
    if (nr == 0x20 + EV_ABS) return copy(d.abs, sizeof d.abs);
    if (nr == 0x20 + EV_REL)
    {
        const unsigned char none[8] = {};
        return copy(none, sizeof none);
    }
    if (nr == 0x06) return copy(d.name, strlen(d.name) + 1);
    // The comma drops the byte count, because requests that fill a fixed structure return 0 on
    // success.
    if (nr == 0x02) return copy(&d.id, sizeof d.id), 0;
    // Request 0x41 asks for axis 1. An axis the description does not list falls through to EINVAL.
    if (nr >= 0x40 && nr < 0x40 + ABS_CNT && (d.abs[(nr - 0x40) / 8] >> ((nr - 0x40) % 8) & 1))
        return copy(&d.info[nr - 0x40], sizeof(input_absinfo)), 0;
    errno = EINVAL;
    return -1;
}
} // namespace

extern "C" {
int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const auto real = Next<int (*)(const char*, int, ...)>("open");
    const int slot = SlotOf(path);
    if (slot < 0 || getenv("LOOMCRAFT_EVDEV_FIXTURE") == nullptr) return real(path, flags, mode);
    char stream[4096];
    if (!Present(slot) || !FixtureFile(slot, "stream", stream, sizeof stream))
    {
        errno = ENOENT;
        return -1;
    }
    Device& d = s_devices[slot];
    Describe(slot, d);
    // The stream is opened read-only whatever flags the caller gave. If that fails, the slot keeps
    // -1 and the caller sees the C library's errno.
    d.fd = real(stream, O_RDONLY | O_CLOEXEC);
    return d.fd;
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
    {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return open(path, flags, mode);
}

int access(const char* path, int mode)
{
    const int slot = SlotOf(path);
    if (slot < 0 || getenv("LOOMCRAFT_EVDEV_FIXTURE") == nullptr)
        return Next<int (*)(const char*, int)>("access")(path, mode);
    if (Present(slot)) return 0;
    errno = ENOENT;
    return -1;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (Device* d = DeviceOf(fd)) return Answer(*d, request, argument);
    return Next<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    Device* d = DeviceOf(fd);
    if (d == nullptr) return real(fd, buffer, size);
    // Traced over three reads: the first returns a report and sets the pause, the second clears it
    // and fails with EAGAIN, the third returns the next report.
    if (d->paused)
    {
        d->paused = false;
        errno = EAGAIN;
        return -1;
    }
    size_t done = 0;
    input_event e;
    // Taking one record per call leaves everything after the SYN_REPORT in the stream. The loop
    // also stops when the buffer has no room for a whole record or the stream holds no more.
    while (done + sizeof e <= size && real(fd, &e, sizeof e) == ssize_t(sizeof e))
    {
        memcpy(static_cast<char*>(buffer) + done, &e, sizeof e);
        done += sizeof e;
        if (e.type == EV_SYN && e.code == SYN_REPORT)
        {
            d->paused = true;
            break;
        }
    }
    // An exhausted stream is reported as EAGAIN instead of end of file, so the device looks idle.
    // With "vanish" the slot is marked as well, and later open and access calls on its path fail
    // with ENOENT.
    if (done == 0)
    {
        if (d->vanishAtEnd) s_vanished[d - s_devices] = true;
        errno = EAGAIN;
        return -1;
    }
    return ssize_t(done);
}

int close(int fd)
{
    // The slot lets go of the number before the real close, since the kernel may give it to an
    // unrelated file next, whose reads would otherwise be answered as this device's.
    if (Device* d = DeviceOf(fd)) d->fd = -1;
    return Next<int (*)(int)>("close")(fd);
}
}
