// Fixture event devices for the evdev layer: each slot's device has a name, an id, capability bits
// and axis information that the evdev requests answer from, and a stream file of real kernel event
// records that the layer reads through an ordinary descriptor. Requests can be made to fail and a
// device's path can vanish and come back.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Value.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Linux/IO_Evdev.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"

namespace evkit
{
inline input_event Ev(uint16_t type, uint16_t code, int32_t value)
{
    input_event e = {};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

// Fuzz and resolution stay 0. The flat value is the device's own dead zone around the centre.
inline input_absinfo Info(int32_t value, int32_t minimum, int32_t maximum, int32_t flat = 0)
{
    input_absinfo a = {};
    a.value = value;
    a.minimum = minimum;
    a.maximum = maximum;
    a.flat = flat;
    return a;
}

// What one fixture slot answers with. Open, Exists and Ioctl look at it on each call, so a test
// can change it between updates through At.
struct Device
{
    std::string name = "Fixture Pad";
    // Bus type, vendor, product and version, in the order of the kernel's struct.
    input_id id = {3, 0x045e, 0x028e, 0x0114};
    std::vector<int> keys, abs, rel;
    // An axis listed in abs but absent here is announced in the capability bits, yet its
    // information request fails.
    std::map<int, input_absinfo> info;
    std::set<unsigned> failing; // _IOC_NR of requests that fail
    // False makes Open and Exists fail for the path; descriptors that are already open go on
    // working.
    bool present = true;
    std::string stream;         // the stream file
    std::vector<int> extraEvTypes;
};

// The common pad: eleven buttons from 304, sticks on 0, 1, 3, 4 (-32768..32767), triggers on 2 and
// 5 (0..255) and one hat.
inline Device StandardPad()
{
    Device d;
    d.keys = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL,
              BTN_THUMBR};
    d.abs = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y};
    for (int code : {ABS_X, ABS_Y, ABS_RX, ABS_RY})
        d.info[code] = Info(0, -32768, 32767);
    d.info[ABS_Z] = d.info[ABS_RZ] = Info(0, 0, 255);
    d.info[ABS_HAT0X] = d.info[ABS_HAT0Y] = Info(0, -1, 1);
    return d;
}

// The seam's functions are plain pointers with no user argument, so they reach the devices through
// s_current. That allows one Fixture at a time, and it must outlive the layer's use of its
// descriptors.
class Fixture
{
  public:
    Fixture()
    {
        // Set before the seam is installed, so that a call through the seam finds the fixture.
        s_current = this;
        Evdev_SetSeam(&kSeam);
    }
    ~Fixture()
    {
        // Comes first because the layer closes its descriptors through the seam, which still needs
        // s_current. The members, the temporary directory among them, are destroyed after this
        // body.
        Gamepad_ShutdownLinux();
        Evdev_SetSeam(nullptr);
        s_current = nullptr;
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // Sets the stream path itself and starts with an empty file, so adding to a used slot discards
    // that slot's old events. The returned reference stays valid while other slots are added,
    // since map nodes don't move.
    Device& Add(int slot, Device d)
    {
        d.stream = m_dir.File("event" + std::to_string(slot) + ".stream");
        FILE* f = fopen(d.stream.c_str(), "wb");
        if (f != nullptr) fclose(f);
        return m_devices[slot] = std::move(d);
    }
    // An unknown slot is created here as a default Device. Its stream path is empty, so Exists
    // finds it but Open fails; use Add for a device that can be opened.
    Device& At(int slot) { return m_devices[slot]; }
    void Append(int slot, const std::vector<input_event>& events)
    {
        AppendBytes(slot, events.data(), events.size() * sizeof(input_event));
    }
    // Takes raw bytes, so a test can write part of an event record. Closing the file flushes it,
    // and a descriptor already waiting at the old end then reads the new bytes.
    void AppendBytes(int slot, const void* bytes, size_t size)
    {
        FILE* f = fopen(m_devices[slot].stream.c_str(), "ab");
        if (f == nullptr) return;
        fwrite(bytes, 1, size, f);
        fclose(f);
    }
    int OpenCount() const { return int(m_fdSlot.size()); }

  private:
    static int Open(const char* path)
    {
        int slot = -1;
        if (sscanf(path, "/dev/input/event%d", &slot) != 1) return -1;
        auto found = s_current->m_devices.find(slot);
        if (found == s_current->m_devices.end() || !found->second.present) return -1;
        const int fd = ::open(found->second.stream.c_str(), O_RDONLY);
        if (fd < 0) return -1;
        // A device opened again sees only what happens from now on, as the kernel's queue does.
        lseek(fd, 0, SEEK_END);
        // Remembered so that Ioctl can tell which device a descriptor belongs to.
        s_current->m_fdSlot[fd] = slot;
        return fd;
    }
    // Code c is bit c % 8 of byte c / 8: 304 becomes bit 0 of byte 38. Codes that don't fit in the
    // caller's buffer are dropped.
    static void Bits(const std::vector<int>& codes, void* out, size_t size)
    {
        auto* bytes = static_cast<uint8_t*>(out);
        memset(bytes, 0, size);
        for (int c : codes)
            if (size_t(c / 8) < size) bytes[c / 8] = uint8_t(bytes[c / 8] | 1 << (c % 8));
    }
    static int Ioctl(int fd, unsigned long request, void* argument)
    {
        auto slot = s_current->m_fdSlot.find(fd);
        if (slot == s_current->m_fdSlot.end() || _IOC_TYPE(request) != 'E') return -1;
        const Device& d = s_current->m_devices[slot->second];
        const unsigned nr = _IOC_NR(request);
        const size_t size = _IOC_SIZE(request);
        if (d.failing.count(nr)) return -1;
        // The request for type 0 asks which event types the device has. They are derived from the
        // non-empty code lists, and extraEvTypes can claim a type with no codes behind it.
        if (nr == 0x20)
        {
            std::vector<int> types = {EV_SYN};
            if (!d.keys.empty()) types.push_back(EV_KEY);
            if (!d.abs.empty()) types.push_back(EV_ABS);
            if (!d.rel.empty()) types.push_back(EV_REL);
            types.insert(types.end(), d.extraEvTypes.begin(), d.extraEvTypes.end());
            Bits(types, argument, size);
            return int(size);
        }
        // Bit requests are numbered 0x20 plus the event type and return the number of bytes filled
        // in, as the kernel does.
        if (nr == 0x20 + EV_KEY) return Bits(d.keys, argument, size), int(size);
        if (nr == 0x20 + EV_ABS) return Bits(d.abs, argument, size), int(size);
        if (nr == 0x20 + EV_REL) return Bits(d.rel, argument, size), int(size);
        if (nr == 0x06)
        {
            // Counts the terminating zero. A smaller buffer gets a shortened name without one.
            const size_t n = std::min(size, d.name.size() + 1);
            memcpy(argument, d.name.c_str(), n);
            return int(n);
        }
        if (nr == 0x02) return memcpy(argument, &d.id, sizeof d.id), 0;
        // Axis information is numbered 0x40 plus the axis code.
        if (nr >= 0x40 && nr < 0x40 + ABS_CNT)
        {
            auto info = d.info.find(int(nr - 0x40));
            if (info == d.info.end()) return -1;
            memcpy(argument, &info->second, sizeof info->second);
            return 0;
        }
        return -1;
    }
    static ssize_t Read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
    static bool Exists(const char* path)
    {
        int slot = -1;
        if (sscanf(path, "/dev/input/event%d", &slot) != 1) return false;
        auto found = s_current->m_devices.find(slot);
        return found != s_current->m_devices.end() && found->second.present;
    }
    // Nothing to switch: a read at the end of an ordinary file returns 0 at once and doesn't wait.
    static int NonBlocking(int fd) { return 0; }
    static void Close(int fd)
    {
        s_current->m_fdSlot.erase(fd);
        ::close(fd);
    }
    // Filled by position, so the order must follow EvdevSeam's fields.
    static constexpr EvdevSeam kSeam = {Open, Ioctl, Read, Exists, NonBlocking, Close};
    static inline Fixture* s_current = nullptr;

    kit::TempDir m_dir;
    std::map<int, Device> m_devices;
    std::map<int, int> m_fdSlot;
};

// A posted system event: its type and pad index.
struct PadEvent
{
    std::string type;
    int pad;
    bool operator==(const PadEvent& o) const { return type == o.type && pad == o.pad; }
};

// Lets GoogleTest print the events when two lists differ.
inline std::ostream& operator<<(std::ostream& out, const PadEvent& e)
{
    return out << e.type << " " << e.pad;
}

// Takes every posted map off the pending list, in posting order.
inline std::vector<PadEvent> TakeEvents()
{
    std::vector<PadEvent> events;
    std::vector<HTTP_REQ_CONTEXT*> taken;
    for (HTTP_REQ_CONTEXT* r = g_HttpPending; r != nullptr; r = r->next)
        taken.push_back(r);
    // The head is cleared and the entries are held in taken, because the loop below deletes them
    // and can't follow their links.
    g_HttpPending = nullptr;
    for (HTTP_REQ_CONTEXT* r : taken)
    {
        int map = -1;
        const int number = r->process != nullptr ? r->process(r, r->user, &map) : -1;
        // -99 stands for a map without a pad_index, which no pad's index can be mistaken for.
        PadEvent e{"", -99};
        if (CDS_Map* m = g_DsMaps.Get(map))
            for (const RValue* k = m->FirstKey(); k != nullptr; k = m->FindNextKey(k))
            {
                const std::string key = k->pRefString->Get();
                const RValue& v = m->Find(k)->value;
                if (key == "event_type") e.type = v.pRefString->Get();
                if (key == "pad_index") e.pad = int(v.val);
            }
        // Requests that report another number are freed like the rest but left out of the result.
        if (number == 75) events.push_back(e);
        r->next = nullptr;
        if (r->cleanup != nullptr) r->cleanup(r);
        delete r;
    }
    return events;
}
} // namespace evkit
