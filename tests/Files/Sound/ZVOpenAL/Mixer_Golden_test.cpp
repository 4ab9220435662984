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
            const double wave =
                std::sin(i * 0.013) * 0.7 + (static_cast<int32_t>(Next() % 2001) - 1000) * 0.0003;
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
                alSourcef(s, AL_GAIN, 0.5f + 0.45f * std::sin(0.7f * block + f));
                alSource3f(s, AL_POSITION, std::cos(block + f) * 3.0f, 0.0f, -std::sin(block + f) * 3.0f);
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
                alSource3f(s, AL_POSITION, 4.0f * std::sin(0.9f * block) + 1.0f, 2.0f,
                           9.0f * std::cos(0.5f * block) + 3.0f);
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
            std::sin(0.3f * block), 0.0f, -std::cos(0.3f * block), 0.0f, 1.0f, 0.0f};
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
     {0xc163e28d807c0aeaull, 0x6f8ae5487e4c0a57ull, 0x5e222a29c7cc5e13ull, 0x78d44af9e861e666ull,
      0xd122f3826ddd9762ull, 0x2ca394e99a23a90bull, 0x89ffddd803826083ull, 0x2277b646c344156eull}},
    {"mono 16-bit",
     {AL_FORMAT_MONO16},
     false,
     {0xf8e62eb620c9def4ull, 0x1aae1e6c7023b5f6ull, 0xbcb38368f275c467ull, 0x4fa51730eb5df4e5ull,
      0x0c9a1add23254e42ull, 0x9d2d2cd1d3675ce4ull, 0x6347a21d70500293ull, 0x630afa1ce9c1bc07ull}},
    {"mono float",
     {AL_FORMAT_MONO_FLOAT32},
     false,
     {0x42267b1f97d4f513ull, 0x74de64db5814a895ull, 0x0dfc51c52330e79eull, 0xb542c3570674abebull,
      0x70220c92262f8137ull, 0x946807397ba0383aull, 0x52dddb512d857f12ull, 0xf27d483c6978a062ull}},
    {"stereo 8-bit",
     {AL_FORMAT_STEREO8},
     false,
     {0x641147423bf3442eull, 0x077c2938bfdd3770ull, 0xad4ece17d13c8ee2ull, 0x0fac0fb43d6cee48ull,
      0x4805db13d8acc943ull, 0x1f2e8a7bf81624b2ull, 0xd8351b9d43255cb9ull, 0x3ab3142584a28818ull}},
    {"stereo 16-bit",
     {AL_FORMAT_STEREO16},
     false,
     {0x5f614d3a861fbf38ull, 0x08c707ec62250dd5ull, 0xb47e15b9be49fac1ull, 0xd3bc074b12984175ull,
      0x021ff9769f258437ull, 0xcf080436bc51f9f8ull, 0x72ace3f29d3dd4c6ull, 0xb9615825ee493a19ull}},
    {"stereo float",
     {AL_FORMAT_STEREO_FLOAT32},
     false,
     {0x40300911dc3f77ebull, 0xeb17529606220f39ull, 0x1e4e76933c3bdddbull, 0x602357ccb6498180ull,
      0x3adf675db31b3800ull, 0xa81fda6ab2088885ull, 0x87154f05fb79d4a1ull, 0x01ee79496e636845ull}},
    {"every kind together",
     {AL_FORMAT_MONO16, AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_MONO_DOUBLE_EXT, AL_FORMAT_MONO8,
      AL_FORMAT_STEREO16, AL_FORMAT_STEREO8},
     false,
     {0xecdaf97ccf99c129ull, 0x11317366b6374e6full, 0x1f617dfa61bf715bull, 0xa9dc2942481902b8ull,
      0x2368ee9c6ea3ff6bull, 0x70eac4410cd7f2e1ull, 0x78cca3222dbebd6eull, 0xd3af7a426799edacull}},
    {"every kind on a mono device",
     {AL_FORMAT_STEREO16, AL_FORMAT_MONO_FLOAT32, AL_FORMAT_MONO8, AL_FORMAT_STEREO_DOUBLE_EXT,
      AL_FORMAT_STEREO8, AL_FORMAT_MONO16},
     true,
     {0x3193d147fae3d99full, 0x6521954c0ba439cdull, 0x63beb905170dc56eull, 0xd3a589c8448a1436ull,
      0x43bbcfaeffb92e0aull, 0x1f2f54af1f09c4d8ull, 0x43f1ed67aecac665ull, 0x87f02b37a835966cull}},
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
