// A fixed scene per voice kind, mixed block by block. The hashes below were taken from the mixer
// when its inner loops still stepped one frame at a time; a faster mixer must give every block
// bit for bit (float blocks as well as 16-bit ones) and leave every source where it left it.
#include "Mixer_TestSupport.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

using namespace MixerTest;

namespace
{
constexpr int BLOCKS = 8;
constexpr int32_t BLOCK_FRAMES[BLOCKS] = {800, 800, 333, 1600, 7, 800, 1024, 801};

struct Kind
{
    const char* name;
    int32_t formats[6]; // the voices' formats, 0 ends the list
    bool monoDevice;
    uint64_t hashes[BLOCKS];
};

uint64_t Fnv(uint64_t h, const void* data, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

template <typename T> uint64_t Fnv(uint64_t h, const T& value)
{
    return Fnv(h, &value, sizeof value);
}

// A smooth wave from plain arithmetic (the C library's sine differs in its last bits from one
// CPU's variant to another's; the scene must not).
template <typename F> F Wave(F x)
{
    const F period = static_cast<F>(6.283185307179586);
    F t = std::fmod(x, period);
    if (t < 0) t += period;
    t = t / period * 4; // 0 to 4: a sine-like curve made of four parabolas
    const F u = t < 2 ? t - 1 : t - 3;
    const F bump = 1 - u * u;
    return t < 2 ? bump : -bump;
}

class MixerGolden : public MixerFixture
{
  protected:
    uint32_t m_seed = 2463534242u;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_data;
    std::vector<uint32_t> m_sources;

    uint32_t Next()
    {
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }

    // Noise over a slow wave, so interpolation and clipping both matter; float data goes past ±1.
    uint32_t Data(int32_t format, int32_t frames, int32_t frequency)
    {
        const int channels = Mixer_FormatChannels(format);
        const int bytes = Mixer_FormatBytes(format);
        auto data = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(frames) * channels * bytes);
        for (int32_t i = 0; i < frames * channels; ++i)
        {
            const double wave = Wave(i * 0.013) * 0.7 + (static_cast<int32_t>(Next() % 2001) - 1000) * 0.0003;
            uint8_t* at = data->data() + static_cast<size_t>(i) * bytes;
            if (bytes == 1)
                *at = static_cast<uint8_t>(128 + static_cast<int>(wave * 127.0));
            else if (bytes == 2)
            {
                const int16_t v = static_cast<int16_t>(wave * 32767.0);
                memcpy(at, &v, 2);
            }
            else if (bytes == 4)
            {
                const float v = static_cast<float>(wave * 1.6);
                memcpy(at, &v, 4);
            }
            else
            {
                const double v = wave;
                memcpy(at, &v, 8);
            }
        }
        const uint32_t name = Buffer(format, data->data(), static_cast<int32_t>(data->size()), frequency);
        m_data.push_back(std::move(data));
        return name;
    }

    uint32_t Voice()
    {
        const uint32_t s = Source();
        m_sources.push_back(s);
        return s;
    }

    // The voices of one format; `index` staggers them between formats of one scene.
    void AddVoices(int32_t format, int index)
    {
        const float k = static_cast<float>(index);
        // Plain: same rate as the device, pitch 1, no panning.
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_SOURCE_NONSPATIAL, 1);
            alSourcei(s, AL_LOOPING, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 3000, 48000)));
            alSourcef(s, AL_GAIN, 0.4f);
            alSourcePlay(s);
        }
        // Pitched and panned, relative to the listener.
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_SOURCE_RELATIVE, 1);
            alSourcei(s, AL_LOOPING, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 5000, 44100)));
            alSourcef(s, AL_PITCH, 1.3f);
            alSource3f(s, AL_POSITION, 0.7f + k, 0.0f, -0.4f);
            alSourcePlay(s);
        }
        // A loop much shorter than a block, slow and fast.
        for (float pitch : {0.37f, 3.7f})
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_SOURCE_RELATIVE, 1);
            alSourcei(s, AL_LOOPING, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 97, 22050)));
            alSourcef(s, AL_PITCH, pitch);
            alSource3f(s, AL_POSITION, -2.0f, 0.5f, 1.0f + k);
            alSourcePlay(s);
        }
        // A queue that runs from buffer to buffer and then out.
        {
            const uint32_t s = Voice();
            uint32_t queue[3] = {Data(format, 300, 32000), Data(format, 1100, 32000),
                                 Data(format, 450, 32000)};
            alSourceQueueBuffers(s, 3, queue);
            alSourcei(s, AL_SOURCE_RELATIVE, 1);
            alSourcef(s, AL_PITCH, 1.1f);
            alSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
            alSourcePlay(s);
        }
        // In the world: listener space, distance model, cone and doppler.
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_LOOPING, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 4000, 24000)));
            alSourcef(s, AL_REFERENCE_DISTANCE, 2.0f);
            alSourcef(s, AL_MAX_DISTANCE, 40.0f);
            alSourcef(s, AL_ROLLOFF_FACTOR, 1.5f);
            alSourcef(s, AL_CONE_INNER_ANGLE, 60.0f);
            alSourcef(s, AL_CONE_OUTER_ANGLE, 180.0f);
            alSourcef(s, AL_CONE_OUTER_GAIN, 0.3f);
            alSource3f(s, AL_DIRECTION, 0.0f, 0.0f, 1.0f);
            alSource3f(s, AL_VELOCITY, 30.0f, 0.0f, -12.0f);
            alSourcePlay(s);
        }
        // An attached buffer that plays to its end part-way through a block.
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_SOURCE_RELATIVE, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 1000, 48000)));
            alSourcef(s, AL_PITCH, 0.8f);
            alSource3f(s, AL_POSITION, 3.0f, 0.0f, 3.0f);
            alSourcePlay(s);
        }
        // Gain that falls to silence, stays there, and then meets a minimum gain.
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_SOURCE_RELATIVE, 1);
            alSourcei(s, AL_LOOPING, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 2000, 11025)));
            alSourcef(s, AL_PITCH, 2.0f);
            alSource3f(s, AL_POSITION, -0.2f, 0.0f, -5.0f);
            alSourcePlay(s);
        }
        // A position set past the end of a looping buffer; and a voice the device does not hear.
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_SOURCE_RELATIVE, 1);
            alSourcei(s, AL_LOOPING, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 700, 16000)));
            alSourcef(s, AL_SAMPLE_OFFSET, 1234.0f);
            alSourcePlay(s);
            const uint32_t masked = Voice();
            alSourcei(masked, AL_BUFFER, static_cast<int32_t>(Data(format, 900, 48000)));
            alSourcePlay(masked);
            alSourceListenerMask(masked, 2);
        }
        // Pitches at the two ends: many frames per output frame, and a step that rounds to 0.
        {
            const uint32_t s = Voice();
            alSourcei(s, AL_SOURCE_RELATIVE, 1);
            alSourcei(s, AL_LOOPING, 1);
            alSourcei(s, AL_BUFFER, static_cast<int32_t>(Data(format, 30011, 96000)));
            alSourcef(s, AL_PITCH, 9.5f);
            alSource3f(s, AL_POSITION, 1.0f, 0.0f, 0.5f);
            alSourcePlay(s);
            const uint32_t still = Voice();
            alSourcei(still, AL_SOURCE_RELATIVE, 1);
            alSourcei(still, AL_BUFFER, static_cast<int32_t>(Data(format, 50, 1)));
            alSourcef(still, AL_PITCH, 0.5f);
            alSourcef(still, AL_SAMPLE_OFFSET, 20.0f);
            alSourcePlay(still);
        }
    }

    // What changes between blocks: gains, pitches, positions, models; a late start.
    void Change(int block, int voicesPerFormat)
    {
        for (size_t i = 0; i < m_sources.size(); ++i)
        {
            const uint32_t s = m_sources[i];
            const int role = static_cast<int>(i % voicesPerFormat);
            const float f = static_cast<float>(i);
            switch (role)
            {
            case 1:
                alSourcef(s, AL_GAIN, 0.5f + 0.45f * Wave(0.7f * block + f));
                alSource3f(s, AL_POSITION, Wave(block + f + 1.5707964f) * 3.0f, 0.0f,
                           -Wave(block + f) * 3.0f);
                break;
            case 2:
                alSourcef(s, AL_PITCH, block == 3 ? 1.0f : 0.37f + 0.2f * block);
                break;
            case 5:
            {
                static const int32_t models[] = {AL_NONE,
                                                 AL_INVERSE_DISTANCE,
                                                 AL_INVERSE_DISTANCE_CLAMPED,
                                                 AL_LINEAR_DISTANCE,
                                                 AL_LINEAR_DISTANCE_CLAMPED,
                                                 AL_EXPONENT_DISTANCE,
                                                 AL_EXPONENT_DISTANCE_CLAMPED,
                                                 AL_INVERSE_DISTANCE_FADED,
                                                 AL_EXPONENT_DISTANCE_FADED};
                alSourcei(s, AL_DISTANCE_MODEL, models[(block + i) % 9]);
                alSource3f(s, AL_POSITION, 4.0f * Wave(0.9f * block) + 1.0f, 2.0f,
                           9.0f * Wave(0.5f * block + 1.5707964f) + 3.0f);
                alSourcef(s, AL_GAIN, block % 2 == 0 ? 1.0f : 0.6f);
                break;
            }
            case 6:
                if (block == 5)
                {
                    // Played again between two mixes: starts 8 ms into the next block.
                    tickTime = Mixer_GetLastMixTime() + 8000;
                    alSourcePlay(s);
                }
                break;
            case 7:
                if (block == 2) alSourcef(s, AL_GAIN, 0.0f);
                if (block == 5) alSourcef(s, AL_MIN_GAIN, 0.2f);
                break;
            default:
                break;
            }
        }
        alListener3f(AL_POSITION, 0.5f * block, 0.0f, -0.25f * block);
        alListener3f(AL_VELOCITY, 2.0f, 0.0f, block % 3 == 0 ? -40.0f : 5.0f);
        const float orientation[6] = {
            Wave(0.3f * block), 0.0f, -Wave(0.3f * block + 1.5707964f), 0.0f, 1.0f, 0.0f};
        alListenerfv(AL_ORIENTATION, orientation);
        alListenerfv(AL_GAIN, std::vector<float>{block == 6 ? 0.8f : 1.0f}.data());
    }

    // Mixes one block (float output on even blocks, 16-bit on odd ones) and hashes it with the
    // sources' state after the advance.
    uint64_t MixAndHash(int block, bool monoDevice)
    {
        const int32_t frames = BLOCK_FRAMES[block];
        const bool floats = block % 2 == 0;
        device.format = monoDevice ? (floats ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_MONO16)
                                   : (floats ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_STEREO16);
        const size_t samples = static_cast<size_t>(frames) * device.outputChannels;
        std::vector<uint8_t> out(samples * (floats ? 4 : 2), 0xA5);
        g_now.store(2000000 + block * 40000);
        testing::internal::CaptureStdout(); // the double-format voices log at every block
        Mixer_MixBlock(&device, out.data(), frames);
        Mixer_AdvanceSources(&device, frames);
        testing::internal::GetCapturedStdout();
        uint64_t h = Fnv(14695981039346656037ull, out.data(), out.size());
        for (MixerSource* s = context->sourceHead; s != nullptr; s = s->next)
        {
            h = Fnv(h, s->state);
            h = Fnv(h, s->playPosition);
            h = Fnv(h, s->playFraction);
            h = Fnv(h, s->buffersProcessed);
            h = Fnv(h, s->gain);
            h = Fnv(h, s->dopplerPitch);
            h = Fnv(h, s->previousGains);
        }
        return h;
    }
};

constexpr int VOICES_PER_FORMAT = 12;

const Kind KINDS[] = {
    {"mono 8-bit",
     {AL_FORMAT_MONO8},
     false,
     {0x8bf6875473d7aaa1ull, 0x0d26bef2f722d3cdull, 0x9847ddfe3bdfad12ull, 0x3b0b0bb8e090efcfull,
      0xd0a0ffadbf1c2d9cull, 0x7531345cb575813eull, 0x343a6a76f1de04eeull, 0xaaf9bc22a3ac6c06ull}},
    {"mono 16-bit",
     {AL_FORMAT_MONO16},
     false,
     {0x77360813a47781c8ull, 0x278cbd1b82c36826ull, 0x655d72ad1021a643ull, 0x5f5f8acb6a53fbf2ull,
      0xb3bc83a9e08005dbull, 0x554f0c7c8815e432ull, 0x3f0217d43fdae54aull, 0x71c46dd36aa2684bull}},
    {"mono float",
     {AL_FORMAT_MONO_FLOAT32},
     false,
     {0x82a330dc4be515d0ull, 0x61aa8f1f7942e73bull, 0x218046aef3b851e2ull, 0xc7cb59a9f7464f06ull,
      0x21f0a33a02bcd056ull, 0xd15832e6a9bdb94full, 0x13eae30947e7e975ull, 0x37947149bf753cf7ull}},
    {"stereo 8-bit",
     {AL_FORMAT_STEREO8},
     false,
     {0x889c6384a24dfe5full, 0x8f4989fab4824423ull, 0x55ed1ab0d2c2dd51ull, 0xac2774d9fee769c0ull,
      0xa47799ea16a64cc6ull, 0x671d41f7ba2c0d6cull, 0xa52f6ab3068c56b0ull, 0x7e61c18ac47e81dbull}},
    {"stereo 16-bit",
     {AL_FORMAT_STEREO16},
     false,
     {0x3cf17b94fa23043cull, 0x11f86e9dec1b39aeull, 0x9ee305cd2aba0705ull, 0xe1efc796f916a781ull,
      0xfcae399f113c2445ull, 0x7bebddd80c02c7e3ull, 0xd66fccae85de4907ull, 0x92c28fdd241ac00eull}},
    {"stereo float",
     {AL_FORMAT_STEREO_FLOAT32},
     false,
     {0xc54d7cba0dec3788ull, 0xc1e4cf0b4c89a523ull, 0xdf162d41bb20c3e9ull, 0x034c45cd897bd77dull,
      0x9c3e869963e1c0feull, 0xc37cbda227ee7d3cull, 0xefc6248eb8b8b428ull, 0xcfdc128c0d9433e4ull}},
    {"every kind together",
     {AL_FORMAT_MONO16, AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_MONO_DOUBLE_EXT, AL_FORMAT_MONO8,
      AL_FORMAT_STEREO16, AL_FORMAT_STEREO8},
     false,
     {0xd6a1d5218b8567f4ull, 0xdf8cf5649c17f3acull, 0xdc6f7e5a688e6927ull, 0x4095bb5dd3a92090ull,
      0x2ea5b5c1c605b67bull, 0x4a05940f005220d7ull, 0xb03d4329ed1b7e79ull, 0x7944bcc2825fabd4ull}},
    {"every kind on a mono device",
     {AL_FORMAT_STEREO16, AL_FORMAT_MONO_FLOAT32, AL_FORMAT_MONO8, AL_FORMAT_STEREO_DOUBLE_EXT,
      AL_FORMAT_STEREO8, AL_FORMAT_MONO16},
     true,
     {0x8adc5a8d997314b6ull, 0x4ed9223361ec6051ull, 0x8b8a78ffb2b56329ull, 0x650b8179925bccf9ull,
      0x4137e3c6b661c35aull, 0xfe089290c706dc3bull, 0x7f938a7184ec2e48ull, 0x69a64e26994f20f8ull}},
};
} // namespace

TEST_F(MixerGolden, EveryVoiceKindMixesAsRecorded)
{
    for (const Kind& kind : KINDS)
    {
        SCOPED_TRACE(kind.name);
        // A fresh context and device for each scene, so no scene inherits another's state.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        device.format = kind.monoDevice ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        Mixer_InitPanning(&device);
        context = alcCreateContext(&device, nullptr);
        alcMakeContextCurrent(context);
        m_sources.clear();
        m_seed = 2463534242u;
        g_now.store(1000000);
        tickTime = 1000000;
        Mixer_SetLastMixTime(0);

        int index = 0;
        for (const int32_t format : kind.formats)
            if (format != 0) AddVoices(format, index++);
        ASSERT_EQ(m_sources.size(), static_cast<size_t>(VOICES_PER_FORMAT * index));
        std::string actual;
        for (int block = 0; block < BLOCKS; ++block)
        {
            if (block > 0) Change(block, VOICES_PER_FORMAT);
            const uint64_t h = MixAndHash(block, kind.monoDevice);
            char text[32];
            snprintf(text, sizeof text, "0x%016" PRIx64 "ull, ", h);
            actual += text;
            EXPECT_EQ(h, kind.hashes[block])
                << "block " << block << " of " << BLOCK_FRAMES[block] << " frames";
        }
        if (HasFailure()) printf("%s: {%s}\n", kind.name, actual.c_str());
        device.format = AL_FORMAT_STEREO16;
    }
    Mixer_InitPanning(&device);
}
