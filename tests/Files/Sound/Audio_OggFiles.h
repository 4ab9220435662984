// Ogg Vorbis fixtures made at test time: sox tones encoded by oggenc, and oggdec's decode of each
// as the reference the engine's decoding is held against.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Audio_Fixture.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ZVOpenAL/ALu.h"

namespace OggFiles
{
inline std::string Dir()
{
    // Plain storage: the clean-up at exit runs after static strings are gone.
    static char dir[64] = {};
    if (dir[0] == 0)
    {
        strcpy(dir, "/tmp/loomcraft-ogg-XXXXXX");
        if (mkdtemp(dir) == nullptr)
            strcpy(dir, "/tmp");
        else
            std::atexit([] { std::filesystem::remove_all(dir); });
    }
    return dir;
}

inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "<name>.ogg" in Dir(): a rising sweep (so a repeated or missing block shows) of `seconds`.
inline std::string Make(const std::string& name, int rate, int channels, double seconds)
{
    const std::string wav = Dir() + "/" + name + ".wav";
    const std::string ogg = Dir() + "/" + name + ".ogg";
    std::ifstream probe(ogg);
    if (probe.good())
        return ogg;
    char synth[256];
    if (channels == 1)
        snprintf(synth, sizeof synth, "synth %g sine 200-1200 vol 0.5", seconds);
    else
        snprintf(synth, sizeof synth, "synth %g sine 200-1200 sine 1500-300 vol 0.5", seconds);
    const bool ok = Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + wav + " " + synth) &&
                    Run("oggenc -Q -q 6 -o " + ogg + " " + wav) && Run("oggdec -Q -R -o " + Dir() + "/" + name + ".raw " + ogg);
    EXPECT_TRUE(ok) << "sox, oggenc and oggdec make the fixture " << name;
    return ogg;
}

// oggdec's decode: interleaved 16-bit samples.
inline std::vector<int16_t> Reference(const std::string& name)
{
    const std::vector<uint8_t> bytes = ReadAll(Dir() + "/" + name + ".raw");
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The largest difference between `got` (mixer floats) and `want` after the mixer's pan gain,
// fitted once over the whole stretch; `gain` receives that gain.
inline double Difference(const std::vector<float>& got, const std::vector<int16_t>& want, double* gain)
{
    double xy = 0, yy = 0;
    const size_t n = std::min(got.size(), want.size());
    // The gain from the opening stretch, so a fault further on cannot hide in the fit.
    for (size_t i = 0; i < std::min<size_t>(n, 4096); ++i)
    {
        xy += double(got[i]) * 32768.0 * want[i];
        yy += double(want[i]) * want[i];
    }
    const double k = yy > 0 ? xy / yy : 0;
    double worst = 0;
    size_t first = n;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = std::fabs(double(got[i]) * 32768.0 - k * want[i]);
        if (d > 40 && first == n)
            first = i;
        worst = std::max(worst, d);
    }
    if (first < n)
    {
        printf("first difference at %zu of %zu (gain %f)\n", first, n, k);
        for (size_t i = first - 4; i < first + 8 && i < n; ++i)
            printf("  %zu: %f %d\n", i, got[i] * 32768.0, want[i]);
    }
    if (gain != nullptr)
        *gain = k;
    return worst;
}
} // namespace OggFiles

enum class Kind
{
    Streamed,
    Compressed,
    Decompressed
};

class OggTest : public AudioFixture
{
  protected:
    void TearDown() override
    {
        AudioFixture::TearDown();
        COggAudio::SetThreadStartFails(false);
    }

    CSound* NewOgg(const std::string& path, Kind kind, const char* name = "tone.ogg")
    {
        CSound* sound = new CSound();
        sound->fileName = strdup(name);
        if (kind == Kind::Streamed)
        {
            sound->streamed = sound->compressed = true;
            sound->filePath = strdup(path.c_str());
        }
        else
        {
            data.push_back(std::make_unique<std::vector<uint8_t>>(OggFiles::ReadAll(path)));
            sound->oggData = data.back()->data();
            sound->oggSize = int32_t(data.back()->size());
            sound->compressed = kind == Kind::Compressed;
            if (kind == Kind::Decompressed)
                sound->mixerBuffer = DecompressOgg(sound);
        }
        return sound;
    }
    SoundId Add(CSound* sound)
    {
        g_Audio.sounds.push_back(sound);
        g_Audio.soundNames.push_back(strdup(sound->fileName));
        return SoundId(g_Audio.sounds.size() - 1);
    }
    SoundId AddOgg(const std::string& path, Kind kind) { return Add(NewOgg(path, kind)); }

    // A voice id stops resolving once its voice is finished.
    bool Ended(int32_t voiceId) { return VoiceOf(voiceId) == nullptr; }
    int32_t State(uint32_t source)
    {
        int32_t value = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &value);
        return value;
    }
    int32_t Processed(uint32_t source)
    {
        int32_t value = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &value);
        return value;
    }
    // Waits for `done`, running the tick while the passes run from it.
    template <typename F> bool Await(F done)
    {
        return MixerTest::SpinUntil([&] {
            if (COggAudio::RunsOnMainThread())
                Audio_Tick();
            return done();
        });
    }
    // Waits until the record serving a source has run two more passes (one whole pass after now).
    bool AwaitPasses(int32_t sourceIndex)
    {
        const int64_t from = COggAudio::PassesRun(sourceIndex);
        return Await([&] { return COggAudio::PassesRun(sourceIndex) >= from + 2; });
    }
    std::vector<float> MixFrames(int32_t frames)
    {
        device.format = AL_FORMAT_STEREO_FLOAT32;
        std::vector<float> out(size_t(frames) * 2);
        Mixer_MixBlock(&device, out.data(), frames);
        Mixer_AdvanceSources(&device, frames);
        device.format = AL_FORMAT_STEREO16;
        return out;
    }
    // The voice's output for `frames` frames, one channel for mono sounds; the thread is given
    // time to refill before every piece so the queue never runs dry.
    std::vector<float> Capture(int32_t voiceId, int64_t frames, int channels)
    {
        const CAudioVoice* voice = VoiceOf(voiceId);
        if (voice == nullptr)
            return {}; // already over
        const uint32_t source = Audio_SourceOf(voice);
        const int32_t index = voice->sourceIndex;
        const bool streamed = voice->streamed;
        std::vector<float> out;
        while (frames > 0)
        {
            // Both blocks queued and playing, or a whole pass found nothing more to queue.
            const int64_t from = COggAudio::PassesRun(index);
            if (streamed)
            {
                EXPECT_TRUE(Await([&] {
                    int32_t queued = 0;
                    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
                    return Processed(source) == 0 &&
                           ((queued == 2 && State(source) == AL_PLAYING) || COggAudio::PassesRun(index) >= from + 2);
                }));
            }
            int32_t left = 0;
            alGetSourcei(source, AL_BUFFERS_QUEUED, &left);
            if (streamed && left == 0 && State(source) != AL_PLAYING)
            {
                // Over: the rest is silence.
                out.resize(out.size() + size_t(frames) * size_t(channels), 0.0f);
                break;
            }
            const int32_t n = int32_t(std::min<int64_t>(frames, 1024));
            const std::vector<float> block = MixFrames(n);
            for (int32_t i = 0; i < n; ++i)
            {
                out.push_back(block[size_t(i) * 2]);
                if (channels == 2)
                    out.push_back(block[size_t(i) * 2 + 1]);
            }
            frames -= n;
        }
        return out;
    }
    int32_t PlayAndWait(SoundId id, bool loop = false)
    {
        const int32_t voiceId = Audio_PlaySound(id, loop ? 1 : 0, 1);
        EXPECT_GE(voiceId, kFirstVoiceId);
        if (voiceId < kFirstVoiceId)
            return voiceId;
        const uint32_t source = Audio_SourceOf(VoiceOf(voiceId));
        EXPECT_TRUE(Await([&] { return State(source) == AL_PLAYING; }));
        return voiceId;
    }

    std::vector<std::unique_ptr<std::vector<uint8_t>>> data;
};

