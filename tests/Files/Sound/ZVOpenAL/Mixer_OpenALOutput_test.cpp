// The engine's mix played through OpenAL Soft, whose wave-file back end writes what it is given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Mixer_TestSupport.h"
#include "Platform/Thread.h"
#include "kit/Kit_Capture.h"

using namespace MixerTest;

namespace
{
// "Maximum amplitude:  0.353546" and the like, from `sox ... stat`.
std::map<std::string, double> SoxStat(const std::string& file, int channel)
{
    std::map<std::string, double> values;
    std::istringstream lines(
        kit::CommandOutput("sox '" + file + "' -n remix " + std::to_string(channel) + " stat"));
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        values[key] = atof(line.c_str() + colon + 1);
    }
    return values;
}

bool HaveSystemLibrary()
{
    return access("/usr/lib/x86_64-linux-gnu/libopenal.so.1", R_OK) == 0 || access("/usr/lib/libopenal.so.1", R_OK) == 0;
}

off_t FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

class OpenALOutput : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!HaveSystemLibrary())
            GTEST_SKIP() << "libopenal1 is not installed";
        if (kit::CommandOutput("command -v sox").empty())
            GTEST_SKIP() << "sox is not installed";
        char pattern[] = "/tmp/loomcraft-openal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        wave = dir + "/out.wav";
        const std::string conf = dir + "/alsoft.conf";
        std::ofstream(conf) << "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\nsample-type = int16\n"
                               "[wave]\nfile = "
                            << wave << "\n";
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        Mixer_SetLastMixTime(0);
    }
    void TearDown() override
    {
        if (!dir.empty())
            kit::CommandOutput("rm -rf '" + dir + "'");
    }

    // Plays half a second of a 440 Hz tone at the given place and returns the recording without silences.
    std::string Record(float x, bool relative)
    {
        ALCdevice_struct* output = alcOpenDevice(nullptr);
        EXPECT_NE(dynamic_cast<ALCdevice_openal*>(output), nullptr) << "OpenAL Soft's wave back end opens";
        MixerContext* context = alcCreateContext(output, nullptr);
        alcMakeContextCurrent(context);
        std::vector<int16_t> tone(24000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0)));
        uint32_t buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<int32_t>(tone.size() * 2), 48000);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
        alSourcei(source, AL_SOURCE_RELATIVE, relative ? 1 : 0);
        alSourcei(source, AL_DISTANCE_MODEL, AL_NONE);
        alSource3f(source, AL_POSITION, x, 0, 0);
        tickTime = Mixer_Time();
        alSourcePlay(source);
        // The library plays in real time; wait for the sound, then for the file to take a quarter of
        // a second more, which holds the four queued blocks after it however late they come.
        int32_t state = AL_PLAYING;
        for (int i = 0; i < 6000 && state != AL_STOPPED; ++i)
        {
            Thread_SleepMs(10);
            alGetSourcei(source, AL_SOURCE_STATE, &state);
        }
        EXPECT_EQ(state, AL_STOPPED);
        const off_t stopped = FileSize(wave);
        for (int i = 0; i < 6000 && FileSize(wave) < stopped + 48000 * 4 / 4; ++i)
            Thread_SleepMs(10);
        EXPECT_GE(FileSize(wave), stopped + 48000 * 4 / 4) << "the wave back end kept writing";
        ALCdevice_openal* device = dynamic_cast<ALCdevice_openal*>(output);
        ranDry = device != nullptr && device->restarts.load() > 0;
        alcCloseDevice(output);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);

        const std::string trimmed = dir + "/trimmed" + std::to_string(++takes) + ".wav";
        // The library plays in real time, so a mixer thread held up by a busy machine leaves silent
        // gaps; they say nothing of pitch, level or balance, so each is cut to 2 ms.
        kit::CommandOutput("sox '" + wave + "' '" + trimmed +
                           "' silence 1 0.002 0.5% -1 0.002 0.5% reverse silence 1 0.002 0.5% reverse");
        return trimmed;
    }

    std::string dir;
    std::string wave;
    int takes = 0;
    bool ranDry = false; // the last take's playback thread was late and the system source ran dry
};
} // namespace

TEST_F(OpenALOutput, ToneComesOutAtItsPitchLevelAndBalance)
{
    // A mono tone of amplitude 0.5: at the listener each channel carries 1/sqrt(2) of it; far to the
    // right the right channel carries all of it and the left nothing.
    struct Row
    {
        const char* what;
        float x;
        bool relative;
        double leftMax, rightMax;
    } rows[] = {
        {"at the listener", 0.0f, true, 0.5 * 0.70710677, 0.5 * 0.70710677},
        {"far to the right", 1000.0f, false, 0.0, 0.5},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A take whose playback thread was held up past the queued blocks says nothing of the mix
        // (the library fades around the gap); take another, and give up only on a machine that
        // never gives the thread its time.
        std::string recording;
        for (int take = 0; take < 5 && (take == 0 || ranDry); ++take)
            recording = Record(row.x, row.relative);
        if (ranDry)
            GTEST_SKIP() << "the machine was too busy to play five takes in real time";
        std::map<std::string, double> left = SoxStat(recording, 1);
        std::map<std::string, double> right = SoxStat(recording, 2);
        ASSERT_TRUE(right.count("Rough   frequency")) << "sox stat gave no figures";
        EXPECT_NEAR(right["Length (seconds)"], 0.5, 0.01) << "the whole half second";
        EXPECT_NEAR(right["Rough   frequency"], 440.0, 5.0);
        EXPECT_NEAR(right["Maximum amplitude"], row.rightMax, 0.005);
        EXPECT_NEAR(right["RMS     amplitude"], row.rightMax / std::sqrt(2.0), 0.005);
        if (row.leftMax > 0.0)
        {
            EXPECT_NEAR(left["Rough   frequency"], 440.0, 5.0);
            EXPECT_NEAR(left["Maximum amplitude"], row.leftMax, 0.005);
            EXPECT_NEAR(left["RMS     amplitude"] / right["RMS     amplitude"], 1.0, 0.01) << "balanced";
        }
        else
            EXPECT_LT(left["Maximum amplitude"], 0.001) << "nothing leaks into the left channel";
    }
}
