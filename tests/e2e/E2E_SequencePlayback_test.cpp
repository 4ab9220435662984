// A sequence placed in a room plays in the real executable under Xvfb: its instance track makes and
// moves an instance, its message key reaches an object as a broadcast, its moment and its step
// member run, each in the frame its speed gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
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
