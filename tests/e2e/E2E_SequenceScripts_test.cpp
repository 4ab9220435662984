// Scripts build a sequence, a track and an animation curve, read a curve of the data, re-target the
// instance track of a sequence playing on a layer, and tag assets and list them by tag, in the real
// executable under Xvfb.
#include <gtest/gtest.h>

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

// Packs a game whose objects run bytecode assembled from text, plays it once and compares what its
// scripts say with the expected lines. The control object's create event makes the sequence, curve
// and tag calls, then zeroes the counter global.f and creates the target. The room's own sequence
// meanwhile makes a puppet, whose step event hands the track over at frame 3. The target reports
// its position at frame 8 and ends the game.
constexpr int kCreate = 0, kStep = 3;
constexpr int kRetargetFrame = 3, kReportFrame = 8;
constexpr float kTrackX = 100, kTrackY = 80;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
// `pushed` is code that must leave one value on the stack for the pop that follows it.
std::string SetGlobal(const std::string& name, const std::string& pushed) { return pushed + "pop.v.v global." + name + "\n"; }
std::string Self(const std::string& name) { return "push.v self." + name + "\n"; }
std::string SetSelf(const std::string& name, const std::string& pushed) { return pushed + "pop.v.v self." + name + "\n"; }
// Runs `body` only in the frame given (global.f counts frames).
std::string InFrame(int frame, const std::string& label, const std::string& body)
{
    // The label stands behind the body, so bf jumps over it when the counter differs. Testing with
    // eq makes the body run once, as the counter only rises after its start at 0.
    return Global("f") + Number(frame) + "set.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}

kit::KeyframeInfo Key(float frame, float length, std::vector<kit::KeyInfo> keys)
{
    kit::KeyframeInfo k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

kit::Bytes Game()
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Sequence Scripts";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    kit::SpriteInfo sprite;
    sprite.name = "spr_hero";
    g.setup.sprites.push_back(sprite);

    // Objects are made before any code because the scripts embed their indices as numbers: puppet
    // is 0, target is 1.
    const int puppet = g.Object("obj_puppet");
    const int target = g.Object("obj_target");
    const int control = g.Object("obj_control");
    g.Event(puppet, kCreate, 0, g.Code("puppet_create", kit::SayText("@puppet created")));
    // The puppet hands its track to the target: the sequence destroys the puppet it made.
    g.Event(puppet, kStep, 0,
            g.Code("puppet_step",
                   InFrame(kRetargetFrame, "not_yet",
                           Do("sequence_instance_override_object", {Self("sequence_instance"), Number(puppet),
                                                                     Global("target")}) +
                               kit::SayText("@retargeted"))));
    // Five frames lie between the handover and this report, time for the track to move the target.
    // It was created at 0, 0, so 100 and 80 can only come from the track.
    g.Event(target, kStep, 0,
            g.Code("target_step",
                   InFrame(kReportFrame, "not_now",
                           Show("target x", Self("x")) + Show("target y", Self("y")) +
                               Show("puppets", Call("instance_number", {Number(puppet)})) +
                               Do("game_end", {Number(0)}))));

    std::string create;
    // A sequence and a track made by script.
    create += SetSelf("s", Call("sequence_create", {}));
    create += Do("sequence_name", {Self("s"), Text("seq_made")});
    // The test expects 12 back for 12.7, the fraction dropped, and fps 0 for the negative speed
    // set next.
    create += Do("sequence_length", {Self("s"), Number(12.7)});
    create += Do("sequence_fps", {Self("s"), Number(-1)});
    create += Show("made", Call("sequence_get_name", {Self("s")}));
    create += Show("length", Call("sequence_get_length", {Self("s")}));
    create += Show("fps", Call("sequence_get_fps", {Self("s")}));
    // The data's seq_show holds index 0, so the sequence made here is expected at 1.
    create += Show("made index", Call("asset_get_index", {Text("seq_made")}));
    create += Show("made type", Call("asset_get_type", {Text("seq_made")}));
    create += SetSelf("t", Call("sequence_track_new", {Number(14)}));
    create += Show("track type", Call("sequence_track_get_type", {Self("t")}));
    // Only top-level tracks count: the position track sits inside the instance track, so the
    // answer is 1.
    create += Show("data tracks", Call("array_length", {Call("sequence_get_tracks", {Text("seq_show")})}));
    create += Show("data objects", Call("sequence_get_objects", {Text("seq_show")}));
    // A curve made by script, and a channel of the data's curve evaluated.
    create += SetSelf("c", Call("animcurve_create", {}));
    create += Show("curve exists", Call("animcurve_exists", {Self("c")}));
    // A new curve has no channel "x", hence the expected -1.
    create += Show("curve channels", Call("animcurve_get_channel_index", {Self("c"), Text("x")}));
    create += Show("curve type", Call("asset_get_type", {Text("curve_ramp")}));
    // The ramp runs from (0, 0) to (1, 10), so a quarter of the way gives 0.25 * 10 = 2.5, said as
    // "2.50".
    create += Show("ramp", Call("animcurve_channel_evaluate",
                                {Call("animcurve_get_channel", {Call("animcurve_get", {Call("asset_get_index", {Text("curve_ramp")})}), Text("x")}),
                                 Number(0.25)}));
    // Tags: the sprite is tagged in the data, the target object at run time.
    create += Do("asset_add_tags", {Text("obj_target"), Text("hero")});
    create += Show("heroes", Call("array_length", {Call("tag_get_assets", {Text("hero")})}));
    // The number after the tag picks the kind of asset: 0 lists objects, giving the target's index
    // 1, and 1 lists sprites, giving spr_hero's index 0.
    create += Show("hero objects", Call("tag_get_asset_ids", {Text("hero"), Number(0)}));
    create += Show("hero sprites", Call("tag_get_asset_ids", {Text("hero"), Number(1)}));
    create += Show("sprite tags", Call("asset_get_tags", {Text("spr_hero")}));
    create += Show("has all", Call("asset_has_tags", {Text("spr_hero"), Text("hero")}));
    create += SetGlobal("f", Number(0));
    create += SetGlobal("target", Call("instance_create_depth", {Number(0), Number(0), Number(0), Number(target)}));
    g.Event(control, kCreate, 0, g.Code("control_create", create));
    // Subtype 1 is the begin step, which runs ahead of the plain step events, so puppet and target
    // read the same count within a frame. Their first step sees 1.
    g.Event(control, kStep, 1, g.Code("control_begin", SetGlobal("f", Global("f") + Number(1) + "add.v.v\n")));

    kit::SequenceInfo s;
    s.name = "seq_show";
    s.loopmode = 1;
    s.length = 100;
    s.speed = 1;
    s.speedType = 1;
    kit::TrackInfo instances;
    instances.type = "InstanceTrack";
    instances.name = "puppet";
    // The key names the object to create. This keyframe and the position's both span 0 to 100, the
    // sequence's whole length, so neither has run out when the target reports.
    instances.keyframes = {Key(0, 100, {kit::InstanceKey(0, puppet)})};
    kit::TrackInfo position;
    position.type = "RealTrack";
    position.name = "position";
    position.subType = 14;
    position.keyframes = {Key(0, 100, {kit::RealKey(0, kTrackX), kit::RealKey(1, kTrackY)})};
    // Nesting makes the position act on the instance its parent track holds. The lists take
    // copies, so each inner track must be complete before it is put into the outer one.
    instances.tracks = {position};
    s.tracks = {instances};
    g.setup.sequences = {s};

    kit::AnimCurveInfo ramp;
    ramp.name = "curve_ramp";
    kit::CurveChannelInfo x;
    x.name = "x";
    x.points = {kit::CurvePointInfo{0, 0}, kit::CurvePointInfo{1, 10}};
    ramp.channels = {x};
    g.setup.curves = {ramp};

    g.setup.hasTags = true;
    g.setup.tags.names = {"hero"};
    // 1 << 24 puts kind 1, a sprite, above an index of 0, which is spr_hero.
    g.setup.tags.assets = {kit::TaggedAssetInfo{1 << 24, {"hero"}}};

    kit::RoomInfo room;
    room.name = "room_show";
    room.width = 320;
    room.height = 240;
    room.flags = 2u << 16;
    kit::RoomLayerInfo placed;
    placed.name = "Instances";
    placed.id = 1;
    placed.type = 2;
    // Must equal the id given to the placed control instance below.
    placed.instanceIds = {100100};
    kit::RoomLayerInfo assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = 3;
    assets.depth = -10;
    // The element's values are stored as 32-bit words, so the floats go in as their bit patterns.
    assets.sequences = {kit::RoomAssetInfo{"seq_show_element",
                                           {0, 0, 0, kit::FloatBits(1), kit::FloatBits(1), 0xFFFFFFFFu,
                                            kit::FloatBits(1), 0, kit::FloatBits(0), kit::FloatBits(0)}}};
    room.layers = {placed, assets};
    const int r = g.Room(room);
    g.Place(r, control, 0, 0).id = 100100;
    return g.Build();
}

class E2ESequenceScripts : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2ESequenceScripts, ScriptsBuildRetargetAndTag)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", Game()));
    const e2e::Exit e = e2e::RunEngine(dir, {"-headless"}, e2e::Xvfb::Display(), 120);
    ASSERT_TRUE(e.exited) << e2e::Describe(e);
    EXPECT_EQ(e.status, 0) << e2e::Describe(e);
    const std::vector<std::string> said = e2e::Said(e.output);
    const std::vector<std::string> made = {
        "made seq_made", "length 12", "fps 0", "made index 1", "made type 11", "track type 14", "data tracks 1",
        "data objects [ 0 ]", "curve exists 1", "curve channels -1", "curve type 12", "ramp 2.50",
        "heroes 2", "hero objects [ 1 ]", "hero sprites [ 0 ]", "sprite tags [ \"hero\" ]", "has all 1",
    };
    // Checked first because the comparison below takes made.size() entries from the front of said
    // and would run past the end of a shorter list.
    ASSERT_GE(said.size(), made.size()) << e2e::Join(said);
    EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + long(made.size())), made) << e2e::Join(said);
    const std::string all = e2e::Join(said);
    // Proves that the sequence did create a puppet; without it, "puppets 0" below would also hold
    // if none had ever existed.
    EXPECT_NE(all.find("puppet created\n"), std::string::npos) << all;
    EXPECT_NE(all.find("retargeted\n"), std::string::npos) << all;
    // The track now drives the target; the puppet it made is gone.
    EXPECT_NE(all.find("target x 100\ntarget y 80\npuppets 0\n"), std::string::npos) << all;
}
