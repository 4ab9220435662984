// Sound seen from outside: WAVs made by sox, packed into the game file and an audio group file,
// played by a kit game on the real executable through OpenAL Soft's wave-file back end, and the
// written file measured by sox.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Describe;
using e2e::Do;
using e2e::Number;
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::Show;
using e2e::Text;
constexpr int kCreate = 0, kStep = 3, kOther = 7;
constexpr int kGroupLoaded = 72;

bool HaveSystemLibrary()
{
    return access("/usr/lib/x86_64-linux-gnu/libopenal.so.1", R_OK) == 0 || access("/usr/lib/libopenal.so.1", R_OK) == 0;
}

// "Maximum amplitude:  0.353546" and the like, from `sox ... stat` after the given effects.
std::map<std::string, double> SoxStat(const std::string& file, const std::string& effects)
{
    std::map<std::string, double> values;
    std::istringstream lines(kit::CommandOutput("sox '" + file + "' -n " + effects + " stat"));
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        values[key] = atof(line.c_str() + colon + 1);
    }
    return values;
}

// One channel of the recording through a band around the frequency, the silences at both ends
// removed and every silent gap inside cut to 2 ms: the library plays in real time, so a mixer
// thread held up by a busy machine leaves gaps that say nothing of pitch or level.
std::string Band(int channel, double hz)
{
    std::ostringstream effects;
    effects << "remix " << channel << " sinc -t 10 " << hz * 0.93 << "-" << hz * 1.07;
    return effects.str();
}
const char* const kCutSilence = " silence 1 0.002 1% -1 0.002 1%";

kit::Bytes ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return kit::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

// The game plays a looped 440 Hz tone from the game file at room start; once the tone has played
// half a second it loads audio group 1; on the group's event 72 it stops the tone and plays the
// group's stereo sound (660 Hz left, 990 Hz right at half the level); when that and the stopped
// tone have both ended it plays the group's 1320 Hz sound, then a short silence, and ends. Every
// step waits on the sounds themselves, never on frames or time.
TEST(E2ESound, TonesFromTheGameFileAndAGroupComeOutAtTheirPitchLevelAndBalance)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    if (!HaveSystemLibrary()) GTEST_SKIP() << "libopenal1 is not installed";
    if (kit::CommandOutput("command -v sox").empty()) GTEST_SKIP() << "sox is not installed";

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    const std::string wave = dir.File("out.wav");
    const std::string conf = dir.File("alsoft.conf");
    std::ofstream(conf) << "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\nsample-type = int16\n"
                           "[wave]\nfile = "
                        << wave << "\n";

    // The sounds, one of each sample size, channel count and rate (sox without dither, so the
    // 8-bit ones hold only the tone).
    struct Made
    {
        const char* file;
        const char* soxArgs; // format, output file and the synth effects that fill it
    } made[] = {
        {"a.wav", "-r 44100 -b 16 -c 1 -e signed a.wav synth 2.0 sine 440 vol 0.5"},
        {"b.wav", "-r 22050 -b 8 -c 2 -e unsigned b.wav synth 0.5 sine 660 sine 990 remix 1v0.5 2v0.25"},
        {"c.wav", "-r 44100 -b 8 -c 1 -e unsigned c.wav synth 0.5 sine 1320 vol 0.5"},
        {"d.wav", "-r 22050 -b 16 -c 2 -e signed d.wav trim 0 0.3"},
    };
    std::map<std::string, kit::Bytes> wavs;
    for (const Made& m : made)
    {
        kit::CommandOutput("cd '" + dir.Path() + "' && sox -D -n " + m.soxArgs);
        wavs[m.file] = ReadWhole(dir.File(m.file));
        ASSERT_GT(wavs[m.file].size(), 44u) << "sox made " << m.file;
    }

    kit::GameBuilder g;
    g.setup.general.displayName = "Sound";
    g.setup.options.bits |= 1u << 2; // audio on
    g.setup.sounds = {{false, "snd_a", 0, "a.wav", 1.0f, 0, 0},
                      {false, "snd_b", 0, "b.wav", 1.0f, 1, 0},
                      {false, "snd_c", 0, "c.wav", 1.0f, 1, 1},
                      {false, "snd_d", 0, "d.wav", 1.0f, 1, 2}};
    g.setup.audio = {wavs["a.wav"]};
    g.setup.audioGroups = {"audiogroup_default", "audiogroup_sfx"};

    auto playing = [](const std::string& voice)
    { return Call("audio_is_playing", {Read(voice)}) + Number(0) + "set.v.v ne\n"; };
    const int obj = g.Object("obj_sound");
    g.Event(obj, kCreate, 0,
            g.Code("sound_create", Set("phase", Number(0)) +
                                       Set("a", Call("audio_play_sound", {Number(0), Number(1), Number(1)})) +
                                       Show("a", Read("a"))));
    std::string step;
    // Phase 0: the tone has played half a second, load the group.
    step += "push.v self.phase\n" + Number(0) + "set.v.v eq\nbf phase2\n";
    step += Call("audio_sound_get_track_position", {Read("a")}) + Number(0.5) + "set.v.v ge\nbf done\n";
    step += Show("load", Call("audio_group_load", {Number(1)})) + Set("phase", Number(1)) + "b done\n";
    // Phase 2: the stereo sound and the stopped tone are over, play the next.
    step += "phase2: push.v self.phase\n" + Number(2) + "set.v.v eq\nbf phase3\n";
    step += playing("b") + "bt done\n" + playing("a") + "bt done\n";
    step += Set("c", Call("audio_play_sound", {Number(2), Number(1), Number(0)})) + Show("c", Read("c")) +
            Set("phase", Number(3)) + "b done\n";
    // Phase 3: after it a short silence, so that its last blocks reach the file before the end.
    step += "phase3: push.v self.phase\n" + Number(3) + "set.v.v eq\nbf phase4\n";
    step += playing("c") + "bt done\n";
    step += Set("d", Call("audio_play_sound", {Number(3), Number(1), Number(0)})) + Set("phase", Number(4)) +
            "b done\n";
    step += "phase4: push.v self.phase\n" + Number(4) + "set.v.v eq\nbf done\n";
    step += playing("d") + "bt done\n" + Show("end", Number(1)) + Do("game_end", {});
    step += "done: push.d 0\npopz.d\n";
    g.Event(obj, kStep, 0, g.Code("sound_step", step));
    std::string loaded = Show("group", Call("ds_map_find_value", {"push.v builtin.async_load\n", Text("group_id")}));
    loaded += Do("audio_stop_sound", {Read("a")});
    loaded += Set("b", Call("audio_play_sound", {Number(1), Number(1), Number(0)})) + Show("b", Read("b"));
    loaded += Set("phase", Number(2));
    g.Event(obj, kOther, kGroupLoaded, g.Code("sound_loaded", loaded));
    g.Place(g.Room(kit::RoomInfo{}), obj);

    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    ASSERT_TRUE(dir.WriteBytes("audiogroup1.dat", kit::BuildAudioGroupFile({wavs["b.wav"], wavs["c.wav"], wavs["d.wav"]})));
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    const e2e::Exit run = e2e::RunEngine(dir, {}, display, 120);
    unsetenv("ALSOFT_CONF");
    unsetenv("ALSOFT_DRIVERS");
    ASSERT_TRUE(run.exited) << Describe(run);
    EXPECT_EQ(run.status, 0) << Describe(run);
    const std::vector<std::string> said = Said(run.output);
    ASSERT_EQ(said.size(), 6u) << Describe(run);
    EXPECT_EQ(said[1], "load 1");
    EXPECT_EQ(said[2], "group 1");
    EXPECT_EQ(said[5], "end 1");
    // Every play started a voice, their ids counting up.
    ASSERT_EQ(said[0].rfind("a ", 0), 0u);
    ASSERT_EQ(said[3].rfind("b ", 0), 0u);
    ASSERT_EQ(said[4].rfind("c ", 0), 0u);
    const double a = atof(said[0].c_str() + 2), b = atof(said[3].c_str() + 2), c = atof(said[4].c_str() + 2);
    EXPECT_GT(a, 0.0);
    EXPECT_GT(b, a);
    EXPECT_GT(c, b);

    // Each tone in its band: pitch, level and length. The mixer pans every source by its place,
    // and a sound played without one sits in the middle, where each side gets 1/sqrt(2) of it; a
    // stereo sound's left and right go to their own sides only.
    const double middle = std::sqrt(0.5);
    struct Tone
    {
        const char* what;
        int channel;
        double hz, amplitude, length; // length 0: not checked (the looped tone is stopped)
    } tones[] = {
        {"440 Hz left", 1, 440, 0.5 * middle, 0},     {"440 Hz right", 2, 440, 0.5 * middle, 0},
        {"660 Hz left", 1, 660, 0.5 * middle, 0.5},   {"990 Hz right", 2, 990, 0.25 * middle, 0.5},
        {"1320 Hz left", 1, 1320, 0.5 * middle, 0.5}, {"1320 Hz right", 2, 1320, 0.5 * middle, 0.5},
    };
    for (const Tone& t : tones)
    {
        SCOPED_TRACE(t.what);
        std::map<std::string, double> s = SoxStat(wave, Band(t.channel, t.hz) + kCutSilence);
        ASSERT_TRUE(s.count("Rough   frequency")) << "sox stat gave no figures";
        EXPECT_NEAR(s["Rough   frequency"], t.hz, t.hz * 0.02);
        // The band filter rings for a few milliseconds at each end of a tone, so the RMS is taken
        // as the level and the length gets that much more room.
        EXPECT_NEAR(s["RMS     amplitude"], t.amplitude / std::sqrt(2.0), t.amplitude * 0.08);
        if (t.length > 0)
        {
            EXPECT_GT(s["Length (seconds)"], t.length - 0.05);
            EXPECT_LT(s["Length (seconds)"], t.length + 0.15);
        }
        else
            EXPECT_GT(s["Length (seconds)"], 0.45) << "played half a second before the group loaded";
    }
    // The stereo sound's tones do not cross to the other side: only the clicks where sounds start
    // and stop reach the other side's band.
    EXPECT_LT(SoxStat(wave, Band(2, 660) + kCutSilence)["Length (seconds)"], 0.1);
    EXPECT_LT(SoxStat(wave, Band(1, 990) + kCutSilence)["Length (seconds)"], 0.1);

    // Silence after the stop: from the start of the 1320 Hz sound on, no 440 Hz on either side.
    const double frames = SoxStat(wave, "remix 1")["Samples read"];
    const double after = SoxStat(wave, Band(1, 1320) + " silence 1 0.002 5%")["Samples read"];
    ASSERT_GT(after, 0.0);
    ASSERT_LT(after, frames);
    const std::string fromC = "trim " + std::to_string(int64_t(frames - after)) + "s ";
    for (int channel : {1, 2})
    {
        std::map<std::string, double> rest = SoxStat(wave, fromC + Band(channel, 440));
        EXPECT_LT(rest["RMS     amplitude"], 0.005) << "the stopped tone is silent (channel " << channel << ")";
        EXPECT_LT(rest["Maximum amplitude"], 0.02) << "channel " << channel;
    }
}
