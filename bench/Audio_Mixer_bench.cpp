// One 800-frame block (16.7 ms at 48 kHz) of N looping sources with gains that move every block:
// the engine's mixer against OpenAL Soft rendering the same scene through its loopback device.
// Scene 0: sources relative to the listener at pitch 1.3; scene 1 ("pitch"): each source's pitch
// moves every block as well; scene 2 ("3-D"): mono sources in the world, orbiting the listener
// with velocities (distance attenuation and doppler). "budget_%" is the block's mixing time as a
// share of its playing time.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/ZVOpenAL/ALCdevice.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"

namespace
{
// Measures the time two mixers need per block for one deterministic scene. Engine calls the
// engine's mixer directly, while OpenALSoft goes through the function pointers that s_soft loads
// at run time. Both take their tone from Tone and their movement from SetUpSource and MoveSource,
// which depend only on source and block numbers, so the two do the same work. A run builds the
// device, context, buffer and sources first, times the moves plus one rendered block per
// iteration, and hands the total to Report.
constexpr int BLOCK = 800;
// 800 * 1e6 / 48000 is about 16667 microseconds, the same unit as the totals given to Report.
constexpr double BLOCK_US = BLOCK * 1e6 / 48000.0;
// One second at the buffer's 44100 Hz. Tones of 440 and 550 Hz both finish whole cycles in it, so
// the loop point has no jump.
constexpr int BUFFER_FRAMES = 44100;

// Interleaved samples: frame i of channel c lands at i * channels + c. Channel 0 carries 440 Hz
// and channel 1 carries 550 Hz, with a peak of 8000 that leaves headroom in 16 bits.
std::vector<int16_t> Tone(int channels)
{
    std::vector<int16_t> samples(static_cast<size_t>(BUFFER_FRAMES) * channels);
    for (int i = 0; i < BUFFER_FRAMES; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * i / 44100.0));
    return samples;
}

// Swings between 0.1 and 0.9 and never reaches zero, so no source turns silent and becomes cheap
// to mix. The source number shifts the phase, so the sources do not move in step.
float MovingGain(int source, int block) { return 0.5f + 0.4f * std::sin(0.1f * block + static_cast<float>(source)); }

// The values travel as the third benchmark argument and are read back with state.range(2).
enum Scene
{
    SCENE_RELATIVE = 0,
    SCENE_PITCH = 1,
    SCENE_WORLD = 2,
};

// Stays between 0.6 and 1.5, so a source is played both slower and faster than its recorded pitch.
float MovingPitch(int source, int block) { return 1.05f + 0.45f * std::sin(0.05f * block + static_cast<float>(source)); }

void WorldPosition(int source, int block, float* out)
{
    const float radius = 2.0f + static_cast<float>(source % 20);
    const float angle = 0.02f * block + static_cast<float>(source);
    out[0] = radius * std::cos(angle);
    out[1] = 0.5f * std::sin(0.7f * angle);
    out[2] = -radius * std::sin(angle);
}

// Per-source calls shared by both mixers.
template <typename SetFloat, typename Set3Float>
void SetUpSource(SetFloat setf, Set3Float set3f, uint32_t source, int i, int scene)
{
    // The setters are template parameters, so the engine's functions and the library's pointers
    // run through identical calls.
    if (scene == SCENE_WORLD)
    {
        float p[3];
        WorldPosition(i, 0, p);
        set3f(source, AL_POSITION, p[0], p[1], p[2]);
        // A horizontal velocity of length 6 whose direction depends on the source number. It is
        // set once; MoveSource changes only the position.
        set3f(source, AL_VELOCITY, 6.0f * std::sin(static_cast<float>(i)), 0.0f, 6.0f * std::cos(static_cast<float>(i)));
    }
    else
        set3f(source, AL_POSITION, std::cos(static_cast<float>(i)), 0.0f, -std::sin(static_cast<float>(i)));
    // From 44100 Hz to 48000 Hz this steps 1.3 * 44100 / 48000, about 1.19 source frames per
    // output frame, so samples must be interpolated. In the pitch scene the first MoveSource
    // replaces it.
    setf(source, AL_PITCH, 1.3f);
}

// Runs inside the timed section, so the cost of changing properties counts as well as the mixing.
// The gain moves in every scene; the pitch or the position is added by scene.
template <typename SetFloat, typename Set3Float>
void MoveSource(SetFloat setf, Set3Float set3f, uint32_t source, int i, int block, int scene)
{
    setf(source, AL_GAIN, MovingGain(i, block));
    if (scene == SCENE_PITCH)
        setf(source, AL_PITCH, MovingPitch(i, block));
    else if (scene == SCENE_WORLD)
    {
        float p[3];
        WorldPosition(i, block, p);
        set3f(source, AL_POSITION, p[0], p[1], p[2]);
    }
}

// Call it after the timing loop, when state.iterations() is final. For example, 50000 microseconds
// over 100 blocks give 500 a block, or 3 % of the budget; above 100 % the mixer could not keep up
// with playback.
void Report(benchmark::State& state, double totalUs)
{
    const double perBlock = totalUs / static_cast<double>(state.iterations());
    state.counters["block_us"] = perBlock;
    state.counters["budget_%"] = perBlock / BLOCK_US * 100.0;
}

void Engine(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const int scene = static_cast<int>(state.range(2));
    ALCdevice_struct device;
    Mixer_InitPanning(&device);
    MixerContext* context = alcCreateContext(&device, nullptr);
    alcMakeContextCurrent(context);
    const std::vector<int16_t> tone = Tone(channels);
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes, two per sample: 88200 for mono and 176400 for stereo.
    alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, tone.data(),
                 static_cast<int32_t>(tone.size() * 2), 44100);
    std::vector<uint32_t> sources(static_cast<size_t>(count));
    alGenSources(count, sources.data());
    for (int i = 0; i < count; ++i)
    {
        alSourcei(sources[i], AL_BUFFER, static_cast<int32_t>(buffer));
        alSourcei(sources[i], AL_LOOPING, 1);
        alSourcei(sources[i], AL_SOURCE_RELATIVE, scene == SCENE_WORLD ? 0 : 1);
        SetUpSource(alSourcef, alSource3f, sources[i], i, scene);
        alSourcePlay(sources[i]);
    }
    // Stereo output, so 800 frames take 1600 samples.
    std::vector<int16_t> out(BLOCK * 2);
    int block = 0;
    double totalUs = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            MoveSource(alSourcef, alSource3f, sources[i], i, block, scene);
        // alcRenderSamplesSOFT renders and moves playback on in one call, so both engine calls
        // belong in the timed section.
        Mixer_MixBlock(&device, out.data(), BLOCK);
        Mixer_AdvanceSources(&device, BLOCK);
        // Nothing reads the samples, so this keeps the compiler from treating the output as
        // unused.
        benchmark::DoNotOptimize(out.data());
        totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        ++block;
    }
    Report(state, totalUs);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

// mkstemp writes the real name over the X's, so this must be a writable array; setenv and unlink
// then use that name.
char s_conf[] = "/tmp/loomcraft-bench-alsoft-XXXXXX";

// OpenAL Soft through dlopen; the few entry points the scene needs.
struct Soft
{
    void* handle = nullptr;
    void* (*alcGetProcAddress)(void*, const char*) = nullptr;
    void* (*alcLoopbackOpenDeviceSOFT)(const char*) = nullptr;
    char (*alcIsRenderFormatSupportedSOFT)(void*, int32_t, int32_t, int32_t) = nullptr;
    void (*alcRenderSamplesSOFT)(void*, void*, int32_t) = nullptr;
    void* (*alcCreateContext)(void*, const int32_t*) = nullptr;
    char (*alcMakeContextCurrent)(void*) = nullptr;
    void (*alcDestroyContext)(void*) = nullptr;
    char (*alcCloseDevice)(void*) = nullptr;
    int32_t (*alGetError)() = nullptr;
    void (*alGenBuffers)(int32_t, uint32_t*) = nullptr;
    void (*alDeleteBuffers)(int32_t, const uint32_t*) = nullptr;
    void (*alBufferData)(uint32_t, int32_t, const void*, int32_t, int32_t) = nullptr;
    void (*alGenSources)(int32_t, uint32_t*) = nullptr;
    void (*alDeleteSources)(int32_t, const uint32_t*) = nullptr;
    void (*alSourcei)(uint32_t, int32_t, int32_t) = nullptr;
    void (*alSourcef)(uint32_t, int32_t, float) = nullptr;
    void (*alSource3f)(uint32_t, int32_t, float, float, float) = nullptr;
    void (*alSourcePlay)(uint32_t) = nullptr;

    // F is deduced from the member passed in, so the symbol is cast to that pointer's own
    // signature. A missing symbol gives false and ends the && chain in Load.
    template <typename F> bool Get(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(handle, name));
        return function != nullptr;
    }
    bool Load()
    {
        if (handle != nullptr)
            return true;
        // Room for 512 sources and the same linear resampling as the engine's mixer.
        const int fd = mkstemp(s_conf);
        if (fd >= 0)
        {
            // 1100 covers the 550 mono and 550 stereo sources requested with the context. The
            // write leaves out the terminating zero.
            const char text[] = "[general]\nsources = 1100\nresampler = linear\nhrtf = false\n";
            (void)!write(fd, text, sizeof(text) - 1);
            close(fd);
            // Has to be set before the library starts up and reads its configuration.
            setenv("ALSOFT_CONF", s_conf, 1);
        }
        handle = dlopen("libopenal.so.1", RTLD_NOW);
        if (handle == nullptr)
            handle = dlopen("libopenal.so", RTLD_NOW);
        if (handle == nullptr)
            return false;
        bool ok = Get(alcGetProcAddress, "alcGetProcAddress") && Get(alcCreateContext, "alcCreateContext") &&
                  Get(alcMakeContextCurrent, "alcMakeContextCurrent") && Get(alcDestroyContext, "alcDestroyContext") &&
                  Get(alcCloseDevice, "alcCloseDevice") && Get(alGetError, "alGetError") &&
                  Get(alGenBuffers, "alGenBuffers") && Get(alDeleteBuffers, "alDeleteBuffers") &&
                  Get(alBufferData, "alBufferData") && Get(alGenSources, "alGenSources") &&
                  Get(alDeleteSources, "alDeleteSources") && Get(alSourcei, "alSourcei") &&
                  Get(alSourcef, "alSourcef") && Get(alSource3f, "alSource3f") && Get(alSourcePlay, "alSourcePlay");
        if (!ok)
            return false;
        // The loopback functions belong to an extension, so they are asked for through
        // alcGetProcAddress instead of dlsym.
        alcLoopbackOpenDeviceSOFT = reinterpret_cast<decltype(alcLoopbackOpenDeviceSOFT)>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        alcIsRenderFormatSupportedSOFT = reinterpret_cast<decltype(alcIsRenderFormatSupportedSOFT)>(alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
        alcRenderSamplesSOFT = reinterpret_cast<decltype(alcRenderSamplesSOFT)>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        return alcLoopbackOpenDeviceSOFT != nullptr && alcRenderSamplesSOFT != nullptr;
    }
};
// Shared by the OpenALSoft rows, so the library is not opened again for each; devices and contexts
// are made per row.
Soft s_soft;

// These match the values in the OpenAL Soft headers, since the library receives them as plain
// integers.
constexpr int32_t ALC_FREQUENCY = 0x1007;
constexpr int32_t ALC_MONO_SOURCES = 0x1010;
constexpr int32_t ALC_STEREO_SOURCES = 0x1011;
constexpr int32_t ALC_FORMAT_CHANNELS_SOFT = 0x1990;
constexpr int32_t ALC_FORMAT_TYPE_SOFT = 0x1991;
constexpr int32_t ALC_STEREO_SOFT = 0x1501;
constexpr int32_t ALC_SHORT_SOFT = 0x1402;

// Follows the same steps as Engine, so a change to the scene or to the timed section must be made
// in both. Where the library or the device is not available, the row is skipped with a message.
void OpenALSoft(benchmark::State& state)
{
    if (!s_soft.Load())
    {
        state.SkipWithError("OpenAL Soft with ALC_SOFT_loopback is not available");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const int scene = static_cast<int>(state.range(2));
    // A loopback device has no output of its own and renders only when asked, so the loop below
    // sets the pace instead of a sound card.
    void* device = s_soft.alcLoopbackOpenDeviceSOFT(nullptr);
    if (device == nullptr || !s_soft.alcIsRenderFormatSupportedSOFT(device, 48000, ALC_STEREO_SOFT, ALC_SHORT_SOFT))
    {
        state.SkipWithError("no loopback device");
        return;
    }
    unlink(s_conf); // read by the library by now
    // Pairs of name and value, ended by a zero. 550 leaves some room above the largest row of 512
    // sources.
    const int32_t attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                  ALC_FREQUENCY, 48000, ALC_MONO_SOURCES, 550, ALC_STEREO_SOURCES, 550, 0};
    void* context = s_soft.alcCreateContext(device, attributes);
    s_soft.alcMakeContextCurrent(context);
    const std::vector<int16_t> tone = Tone(channels);
    uint32_t buffer = 0;
    s_soft.alGenBuffers(1, &buffer);
    s_soft.alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, tone.data(),
                        static_cast<int32_t>(tone.size() * 2), 44100);
    std::vector<uint32_t> sources(static_cast<size_t>(count));
    // Clears any earlier error, so the check below reports on alGenSources alone.
    s_soft.alGetError();
    s_soft.alGenSources(count, sources.data());
    if (s_soft.alGetError() != 0)
    {
        state.SkipWithError("OpenAL Soft would not make that many sources");
        s_soft.alcMakeContextCurrent(nullptr);
        s_soft.alcDestroyContext(context);
        s_soft.alcCloseDevice(device);
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        s_soft.alSourcei(sources[i], AL_BUFFER, static_cast<int32_t>(buffer));
        s_soft.alSourcei(sources[i], AL_LOOPING, 1);
        s_soft.alSourcei(sources[i], AL_SOURCE_RELATIVE, scene == SCENE_WORLD ? 0 : 1);
        SetUpSource(s_soft.alSourcef, s_soft.alSource3f, sources[i], i, scene);
        s_soft.alSourcePlay(sources[i]);
    }
    std::vector<int16_t> out(BLOCK * 2);
    int block = 0;
    double totalUs = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            MoveSource(s_soft.alSourcef, s_soft.alSource3f, sources[i], i, block, scene);
        // The length is in frames, not samples: 800 frames fill all 1600 entries of out.
        s_soft.alcRenderSamplesSOFT(device, out.data(), BLOCK);
        benchmark::DoNotOptimize(out.data());
        totalUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        ++block;
    }
    Report(state, totalUs);
    // Sources go before the buffer, because OpenAL refuses to delete a buffer that a source still
    // uses. The context is then released and destroyed before its device closes.
    s_soft.alDeleteSources(count, sources.data());
    s_soft.alDeleteBuffers(1, &buffer);
    s_soft.alcMakeContextCurrent(nullptr);
    s_soft.alcDestroyContext(context);
    s_soft.alcCloseDevice(device);
}

// The order in Args must match the state.range indexes in both benchmarks. Scenes 0 and 1 give six
// rows each and the world scene three, so each mixer gets 15.
void Scenes(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"sources", "channels", "scene"});
    for (int scene : {SCENE_RELATIVE, SCENE_PITCH, SCENE_WORLD})
        for (int count : {32, 128, 512})
            for (int channels : {1, 2})
                if (scene != SCENE_WORLD || channels == 1) // sounds placed in the world are mono
                    bench->Args({count, channels, scene});
    bench->Unit(benchmark::kMicrosecond);
}
} // namespace

BENCHMARK(Engine)->Apply(Scenes);
BENCHMARK(OpenALSoft)->Apply(Scenes);

BENCHMARK_MAIN();
