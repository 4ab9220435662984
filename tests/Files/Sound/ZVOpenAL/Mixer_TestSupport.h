// A context on a bare stereo device, a clock the tests move by hand, and small buffer makers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Platform/MemoryManager.h"

namespace MixerTest
{
// Virtual microseconds. A sleep moves the clock on instead of waiting, so a device thread runs
// through virtual time as fast as it can and no test waits on the wall clock.
inline std::atomic<int64_t> g_now{1000000};
inline std::atomic<void (*)()> g_onSleep{nullptr};

inline int64_t Now() { return g_now.load(); }
inline void Sleep(int64_t milliseconds)
{
    g_now.fetch_add(milliseconds * 1000);
    if (void (*hook)() = g_onSleep.load())
        hook();
    std::this_thread::yield();
}
inline void InstallClock(int64_t start = 1000000)
{
    g_now.store(start);
    g_onSleep.store(nullptr);
    Mixer_SetClock(&Now, &Sleep);
}
inline void RestoreClock()
{
    Mixer_SetClock(nullptr, nullptr);
    g_onSleep.store(nullptr);
}

// Waits on another thread without sleeping; gives up after `spins` yields.
template <typename Predicate> bool SpinUntil(Predicate done, int64_t spins = 200000000)
{
    for (int64_t i = 0; i < spins; ++i)
    {
        if (done())
            return true;
        std::this_thread::yield();
    }
    return done();
}

// A current context on an unstarted device; blocks are mixed by hand.
class MixerFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InstallClock();
        Mixer_SetLastMixTime(0);
        tickTime = 0;
        (void)alGetError();
        Mixer_InitPanning(&device);
        context = alcCreateContext(&device, nullptr);
        alcMakeContextCurrent(context);
    }
    void TearDown() override
    {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        RestoreClock();
        (void)alGetError();
    }

    uint32_t Source()
    {
        uint32_t name = 0;
        alGenSources(1, &name);
        return name;
    }
    uint32_t Buffer(int32_t format, const void* data, int32_t bytes, int32_t frequency)
    {
        uint32_t name = 0;
        alGenBuffers(1, &name);
        alBufferData(name, format, data, bytes, frequency);
        return name;
    }
    template <typename T> uint32_t Buffer(int32_t format, const std::vector<T>& samples, int32_t frequency)
    {
        return Buffer(format, samples.data(), static_cast<int32_t>(samples.size() * sizeof(T)), frequency);
    }
    int32_t Geti(uint32_t source, int32_t parameter)
    {
        int32_t value = -12345;
        alGetSourcei(source, parameter, &value);
        return value;
    }
    float Getf(uint32_t source, int32_t parameter)
    {
        float value = -12345.0f;
        alGetSourcef(source, parameter, &value);
        return value;
    }
    // One block as floats (the device switched to float output), then the advance.
    std::vector<float> MixFloat(int32_t frames, bool advance = true)
    {
        device.format = AL_FORMAT_STEREO_FLOAT32;
        std::vector<float> out(static_cast<size_t>(frames) * device.outputChannels, -99.0f);
        Mixer_MixBlock(&device, out.data(), frames);
        if (advance)
            Mixer_AdvanceSources(&device, frames);
        device.format = AL_FORMAT_STEREO16;
        return out;
    }
    std::vector<int16_t> Mix16(int32_t frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * device.outputChannels, 12345);
        Mixer_MixBlock(&device, out.data(), frames);
        Mixer_AdvanceSources(&device, frames);
        return out;
    }

    ALCdevice_struct device;
    MixerContext* context = nullptr;
};

inline std::vector<int16_t> Constant16(size_t frames, float value)
{
    return std::vector<int16_t>(frames, static_cast<int16_t>(value * 32768.0f));
}
} // namespace MixerTest
