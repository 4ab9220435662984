// A sequence placed in a room plays in the real executable under Xvfb: its instance track makes and
// moves an instance, its message key reaches an object as a broadcast, its moment and its step
// member run, each in the frame its speed gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
using e2e::Do;
using e2e::Number;
using e2e::Show;
using e2e::Text;

constexpr int kCreate = 0, kStep = 3, kOther = 7, kDraw = 8;
constexpr int kBroadcast = 76;
constexpr int kMessageFrame = 5, kMomentFrame = 8, kDrawnFrame = 12;
constexpr float kPuppetX = 100, kPuppetY = 80;

kit::KeyframeInfo Key(float frame, float length, std::vector<kit::KeyInfo> keys)
{
    kit::KeyframeInfo k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& pushed) { return pushed + "pop.v.v global." + name + "\n"; }

kit::Bytes Game()
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Sequence Playback";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;

    const int moment = g.Code("gml_Script_scr_moment", e2e::Text("@moment") + "call.i show_debug_message 1\npopz.v\n" +
                                                           Number(0) + "ret.v\n");
    g.setup.scripts.push_back(kit::ScriptInfo{"scr_moment", moment, false, false});
    const int step = g.Code("gml_Script_scr_sequence_step",
                            Global("f") + Number(kMomentFrame + 1) + "set.v.v le\nbf quiet\n" + e2e::Text("@sequence step") +
                                "call.i show_debug_message 1\npopz.v\nquiet:\n" + Number(0) + "ret.v\n");
    g.setup.scripts.push_back(kit::ScriptInfo{"scr_sequence_step", step, false, false});

    const int puppet = g.Object("obj_puppet");
    g.Event(puppet, kCreate, 0, g.Code("puppet_create", kit::SayText("@puppet created")));
    g.Event(puppet, kStep, 0,
            g.Code("puppet_step", SetGlobal("px", "push.v self.x\n") + SetGlobal("py", "push.v self.y\n")));

    const int listener = g.Object("obj_listener");
    g.Event(listener, kOther, kBroadcast,
            g.Code("listener_broadcast",
                   Show("broadcast", Call("ds_map_find_value", {"push.v builtin.event_data\n", Text("message")})) +
                       Show("event type", Call("ds_map_find_value", {"push.v builtin.event_data\n", Text("event_type")})) +
                       // The first handler makes a second listener, which misses the broadcast it was made in.
                       Global("made") + Number(0) + "set.v.v eq\nbf made\n" + SetGlobal("made", Number(1)) +
                       Do("instance_create_depth", {Number(0), Number(0), Number(0), Number(listener)}) + "made:\n"));
    g.Event(listener, kStep, 0, g.Code("listener_step", Show("event_data", "push.v builtin.event_data\n")));

    const int control = g.Object("obj_control");
    g.Event(control, kCreate, 0,
            g.Code("control_create", SetGlobal("f", Number(0)) + SetGlobal("made", Number(0)) + SetGlobal("px", Number(-100)) +
                                         SetGlobal("py", Number(-100))));
    g.Event(control, kStep, 1,
            g.Code("control_begin", SetGlobal("f", Global("f") + Number(1) + "add.v.v\n") + Show("frame", Global("f"))));
    const std::string draw =
        Do("draw_set_colour", {Number(0x0000FF)}) +
        Do("draw_rectangle", {Global("px"), Global("py"), Global("px") + Number(20) + "add.v.v\n",
                              Global("py") + Number(20) + "add.v.v\n", Number(0)}) +
        Global("f") + Number(kDrawnFrame) + "set.v.v eq\nbf done\n" + kit::SayText("@drawn") + "done:\n";
    g.Event(control, kDraw, 0, g.Code("control_draw", draw));

    kit::SequenceInfo s;
    s.name = "seq_show";
    s.loopmode = 1;
    s.length = 100;
    s.speed = 1;
    s.speedType = 1; // frames per game frame: one sequence frame each game frame
    kit::EventKeyframeInfo message;
    message.frame = kMessageFrame;
    message.length = 1;
    message.messages = {kit::MessageKeyInfo{0, {"hello", "again"}}};
    s.messages = {message};
    kit::EventKeyframeInfo momentKey;
    momentKey.frame = kMomentFrame;
    momentKey.length = 0; // a moment of length 1 is crossed by the moves into and out of it
    momentKey.moments = {kit::MomentKeyInfo{0, 1, "scr_moment"}};
    s.moments = {momentKey};
    s.functions = {{3, "scr_sequence_step"}};
    kit::TrackInfo instances;
    instances.type = "InstanceTrack";
    instances.name = "puppet";
    instances.keyframes = {Key(0, 100, {kit::InstanceKey(0, puppet)})};
    kit::TrackInfo position;
    position.type = "RealTrack";
    position.name = "position";
    position.subType = 14;
    position.keyframes = {Key(0, 100, {kit::RealKey(0, kPuppetX), kit::RealKey(1, kPuppetY)})};
    instances.tracks = {position};
    s.tracks = {instances};
    g.setup.sequences = {s};

    kit::RoomInfo room;
    room.name = "room_show";
    room.colour = 0x000000;
    room.width = 320;
    room.height = 240;
    room.flags = 2u << 16;
    kit::RoomLayerInfo placed;
    placed.name = "Instances";
    placed.id = 1;
    placed.type = 2;
    placed.instanceIds = {100100, 100101};
    kit::RoomLayerInfo assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = 3;
    assets.depth = -10;
    assets.sequences = {kit::RoomAssetInfo{"seq_show_element",
                                           {0, 0, 0, kit::FloatBits(1), kit::FloatBits(1), 0xFFFFFFFFu,
                                            kit::FloatBits(1), 0, kit::FloatBits(0), kit::FloatBits(0)}}};
    room.layers = {placed, assets};
    const int r = g.Room(room);
    g.Place(r, control, 0, 0).id = 100100;
    g.Place(r, listener, 0, 0).id = 100101;
    return g.Build();
}

// The lines said after "frame n" and before the next frame line.
std::vector<std::string> InFrame(const std::vector<std::string>& said, int n)
{
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : said)
    {
        if (line.rfind("frame ", 0) == 0)
        {
            inside = line == "frame " + std::to_string(n);
            continue;
        }
        if (inside) out.push_back(line);
    }
    return out;
}

class E2ESequencePlayback : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2ESequencePlayback, KeysMomentsStepsAndTheDrivenInstanceInTheirFrames)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", Game()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Sequence Playback", "@drawn");
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    const std::vector<std::string> said = e2e::Said(shot.exit.output);
    const std::string all = e2e::Join(said);

    // Frame 1: the first update makes the instance (its create event), the step member runs.
    const std::vector<std::string> first = InFrame(said, 1);
    ASSERT_FALSE(first.empty()) << all;
    EXPECT_EQ("puppet created", first[0]) << all;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), "puppet created")) << all;
    EXPECT_NE(std::find(first.begin(), first.end(), "sequence step"), first.end()) << all;
    EXPECT_NE(std::find(first.begin(), first.end(), "event_data -1"), first.end()) << all;

    // One sequence frame per game frame from head 0: the update of frame n moves the head from
    // n - 1 to n, and a key at k is crossed by the move from k to k + 1.
    const std::vector<std::string> messages = InFrame(said, kMessageFrame + 1);
    const std::vector<std::string> expected = {"broadcast hello", "event type sequence event",
                                               "broadcast again", "event type sequence event",
                                               "broadcast again", "event type sequence event",
                                               "sequence step",   "event_data -1", "event_data -1"};
    EXPECT_EQ(expected, messages) << all;
    const std::vector<std::string> moments = InFrame(said, kMomentFrame + 1);
    ASSERT_GE(moments.size(), 2u) << all;
    EXPECT_EQ("moment", moments[0]) << all;
    EXPECT_EQ("sequence step", moments[1]) << all;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), "broadcast hello")) << all;
    EXPECT_EQ(2, std::count(said.begin(), said.end(), "broadcast again")) << all;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), "moment")) << all;

    // The instance stands where the position track put it, drawn by the control object.
    int red = 0, redOutside = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (e2e::Near(shot.At(x, y), 0xFF0000, 40))
                (x >= kPuppetX && x <= kPuppetX + 20 && y >= kPuppetY && y <= kPuppetY + 20 ? red : redOutside)++;
    EXPECT_GT(red, 300) << all;
    EXPECT_EQ(0, redOutside) << all;
}

namespace
{
// "Rough   frequency:  880" and the like, from `sox ... stat` after the effects.
std::map<std::string, double> SoxStat(const std::string& file, const std::string& effects)
{
    std::map<std::string, double> values;
    std::istringstream lines(kit::CommandOutput("sox '" + file + "' -n " + effects + " stat 2>&1"));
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

kit::Bytes ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return kit::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sequence's audio key covers frames [10, 40): half a second of a two-second tone at 60 frames
// a second, after which the track stops it; the game ends at frame 100.
kit::Bytes AudioGame(const kit::Bytes& tone)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Sequence Audio";
    g.setup.options.bits |= 1u << 2; // audio on
    g.setup.sounds = {{false, "snd_tone", 0, "tone.wav", 1.0f, 0, 0}};
    g.setup.audio = {tone};
    const int control = g.Object("obj_control");
    g.Event(control, kCreate, 0, g.Code("control_create", SetGlobal("f", Number(0))));
    g.Event(control, kStep, 1,
            g.Code("control_begin", SetGlobal("f", Global("f") + Number(1) + "add.v.v\n") + Global("f") +
                                        Number(100) + "set.v.v eq\nbf done\n" + Do("game_end", {}) + "done:\n"));
    kit::SequenceInfo s;
    s.name = "seq_sound";
    s.loopmode = 0;
    s.length = 200;
    s.speed = 1;
    s.speedType = 1;
    kit::TrackInfo audio;
    audio.type = "AudioTrack";
    audio.name = "tone";
    audio.keyframes = {Key(10, 30, {kit::AudioKey(0, 0, 0, 1)})};
    s.tracks = {audio};
    g.setup.sequences = {s};
    kit::RoomInfo room;
    room.name = "room_sound";
    room.speed = 60;
    room.flags = 2u << 16;
    kit::RoomLayerInfo placed;
    placed.name = "Instances";
    placed.id = 1;
    placed.type = 2;
    placed.instanceIds = {100100};
    kit::RoomLayerInfo assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = 3;
    assets.sequences = {kit::RoomAssetInfo{"seq_sound_element",
                                           {0, 0, 0, kit::FloatBits(1), kit::FloatBits(1), 0xFFFFFFFFu,
                                            kit::FloatBits(1), 0, kit::FloatBits(0), kit::FloatBits(0)}}};
    room.layers = {placed, assets};
    g.Place(g.Room(room), control, 0, 0).id = 100100;
    return g.Build();
}
} // namespace

// Through OpenAL Soft's wave-file back end: the key's tone is in the file at its pitch, for as long
// as the key lasts rather than the whole sound.
TEST(E2ESequenceAudio, AnAudioKeyPlaysItsSoundForTheKeysLength)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    if (access("/usr/lib/x86_64-linux-gnu/libopenal.so.1", R_OK) != 0) GTEST_SKIP() << "libopenal1 is not installed";
    if (kit::CommandOutput("command -v sox").empty()) GTEST_SKIP() << "sox is not installed";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    kit::CommandOutput("cd '" + dir.Path() + "' && sox -D -n -r 44100 -b 16 -c 1 -e signed tone.wav synth 2.0 sine 880 vol 0.5");
    const kit::Bytes tone = ReadWhole(dir.File("tone.wav"));
    ASSERT_GT(tone.size(), 44u);
    ASSERT_TRUE(dir.WriteBytes("game.unx", AudioGame(tone)));
    const std::string conf = dir.File("alsoft.conf");
    // The library plays in real time: a take whose mixer thread a busy machine held up, so that the
    // tone came late or with gaps, is taken again, up to three takes.
    for (int take = 1; take <= 3; ++take)
    {
        SCOPED_TRACE(testing::Message() << "take " << take);
        // Named after the process: CTest runs the tests of this program in parallel processes.
        const std::string wave =
            dir.File("sequence-audio-" + std::to_string(getpid()) + "-" + std::to_string(take) + ".wav");
        std::ofstream(conf) << "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\nsample-type = int16\n"
                               "[wave]\nfile = "
                            << wave << "\n";
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
        const e2e::Exit run = e2e::RunEngine(dir, {}, display, 120);
        unsetenv("ALSOFT_CONF");
        unsetenv("ALSOFT_DRIVERS");
        ASSERT_TRUE(run.exited) << e2e::Describe(run);
        EXPECT_EQ(run.status, 0) << e2e::Describe(run);
        std::map<std::string, double> band =
            SoxStat(wave, "remix 1 sinc -t 10 818-942 silence 1 0.002 1% -1 0.002 1%");
        ASSERT_TRUE(band.count("Rough   frequency")) << "no tone in the file\n" << e2e::Describe(run);
        const double samples = SoxStat(wave, "remix 1")["Samples read"];
        const double fromTone = SoxStat(wave, "remix 1 sinc -t 10 818-942 silence 1 0.002 1%")["Samples read"];
        ASSERT_GT(fromTone, 0.0);
        // Frames never run faster than the room speed, so the key's 90 frames before the game ends
        // last at least 1.5 s; the file may end up to a few blocks (0.15 s) short of the game. A tone
        // in it for less than that came late.
        const bool late = fromTone / 48000.0 < 90.0 / 60.0 - 0.15 || band["Length (seconds)"] < 0.4;
        if (late && take < 3) continue;
        EXPECT_NEAR(band["Rough   frequency"], 880, 880 * 0.02);
        // Half a second of frames; a slow machine stretches the frames, never the sound past its 2 s.
        EXPECT_GT(band["Length (seconds)"], 0.4);
        EXPECT_LT(band["Length (seconds)"], 1.5);
        // The key starts ten frames into the sequence: the file is silent before it, at least that
        // long, and the tone is in the file at least 90 frames' time before it ends.
        EXPECT_GT((samples - fromTone) / 48000.0, 10.0 / 60.0 - 0.02) << "the tone started before its key";
        EXPECT_GE(fromTone / 48000.0, 90.0 / 60.0 - 0.15) << "the tone started after its key";
        break;
    }
}
