// A capture device in a library of its own, opened by the engine in place of the system OpenAL. It
// answers the capture entry points only (the output ones are missing, as in a library that lacks
// them); the test feeds it samples through the capture_test_* functions. Samples count up from 0,
// so a reader sees whether any were lost, doubled or reordered.
#include <atomic>
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
constexpr int32_t kCaptureSamples = 0x312;
constexpr int32_t kCaptureDeviceSpecifier = 0x310;
struct Device
{
    int32_t tag = 0x43415054;
};
Device s_device;
std::atomic<int32_t> s_available{0}; // fed and not yet read
std::atomic<int32_t> s_next{0}; // the next sample's value
std::atomic<int32_t> s_opens{0}, s_closes{0}, s_starts{0}, s_stops{0};
std::atomic<uint32_t> s_frequency{0};
std::atomic<int32_t> s_format{0};
std::atomic<bool> s_started{false};
} // namespace

EXPORT const char* alcGetString(void* device, int32_t parameter)
{
    if (device == nullptr && parameter == kCaptureDeviceSpecifier) return "Capture Test Mic\0";
    return "";
}

EXPORT void* alcCaptureOpenDevice(const char*, uint32_t frequency, int32_t format, int32_t)
{
    s_opens.fetch_add(1);
    s_frequency.store(frequency);
    s_format.store(format);
    return &s_device;
}

EXPORT char alcCaptureCloseDevice(void* device)
{
    if (device != &s_device) return 0;
    s_closes.fetch_add(1);
    s_started.store(false);
    return 1;
}

EXPORT void alcCaptureStart(void* device)
{
    if (device != &s_device) return;
    s_starts.fetch_add(1);
    s_started.store(true);
}

EXPORT void alcCaptureStop(void* device)
{
    if (device != &s_device) return;
    s_stops.fetch_add(1);
    s_started.store(false);
}

EXPORT void alcGetIntegerv(void* device, int32_t parameter, int32_t size, int32_t* values)
{
    if (device == &s_device && parameter == kCaptureSamples && size >= 1 && values != nullptr)
        *values = s_started.load() ? s_available.load() : 0;
}

EXPORT void alcCaptureSamples(void* device, void* buffer, int32_t samples)
{
    if (device != &s_device || buffer == nullptr || samples <= 0) return;
    int16_t* out = static_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < samples; ++i)
        out[i] = int16_t(s_next.fetch_add(1));
    s_available.fetch_sub(samples);
}

// The test's side.
EXPORT void capture_test_reset()
{
    s_available.store(0);
    s_next.store(0);
    s_opens.store(0);
    s_closes.store(0);
    s_starts.store(0);
    s_stops.store(0);
    s_frequency.store(0);
    s_format.store(0);
    s_started.store(false);
}

// Samples arrive only while capture runs, as from a microphone.
EXPORT void capture_test_feed(int32_t samples)
{
    if (s_started.load()) s_available.fetch_add(samples);
}

// opens, closes, starts, stops, frequency and format of the last open, samples read.
EXPORT void capture_test_counts(int32_t* out)
{
    out[0] = s_opens.load();
    out[1] = s_closes.load();
    out[2] = s_starts.load();
    out[3] = s_stops.load();
    out[4] = int32_t(s_frequency.load());
    out[5] = s_format.load();
    out[6] = s_next.load();
}
