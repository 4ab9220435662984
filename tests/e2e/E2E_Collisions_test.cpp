// Collisions seen from outside: kit games on the real executable whose instances meet, run their
// collision events, are created, destroyed and deactivated by scripts, ask who is where, and
// leave the room by their boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Number;
using e2e::Play;
using e2e::Said;
using e2e::SetAlarm;
using e2e::Show;
using e2e::Text;
using e2e::Exit;
using e2e::GameDir;
using kit::GameBuilder;
using kit::RoomInfo;

constexpr int kCreate = 0, kAlarm = 2, kStep = 3, kCollision = 4, kOther = 7;

// f(args...) leaving its result; arguments are pushed from the last.
std::string Expr(const std::string& function, const std::vector<double>& args)
{
    std::string text;
    for (size_t i = args.size(); i-- > 0;) text += Number(args[i]);
    return text + "call.i " + function + " " + std::to_string(args.size()) + "\n";
}
std::string Call(const std::string& function, const std::vector<double>& args = {})
{
    return Expr(function, args) + "popz.v\n";
}

// A white 16 x 16 sprite at index 0.
void AddSprite(GameBuilder& g)
{
    e2e::AddWhiteSprite(g, "spr_box").collisionKind = 0; // the box, no pixel masks
}

int SpriteObject(GameBuilder& g, const char* name)
{
    const int object = g.Object(name);
    g.setup.objects[size_t(object)].sprite = 0;
    return object;
}

class E2ECollisions : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2ECollisions, TwoOverlappingInstancesMeetOncePerFrame)
{
    GameBuilder g;
    g.setup.general.displayName = "Collisions";
    AddSprite(g);
    RoomInfo room;
    room.name = "room_meet";
    const int r = g.Room(room);
    const int a = SpriteObject(g, "obj_a");
    const int b = SpriteObject(g, "obj_b");
    g.Event(a, kCollision, b, g.Say("a_meets_b", {"@a meets b"}));
    g.Event(b, kCollision, a, g.Say("b_meets_a", {"@b meets a"}));
    // The end step comes after the collisions of its frame; the alarm ends the game.
    g.Event(a, kStep, 2, g.Say("a_end_step", {"@frame"}));
    g.Event(a, kCreate, 0, g.Code("a_create", SetAlarm(0, 6)));
    g.Event(a, kAlarm, 0, g.Code("a_alarm", Call("game_end")));
    g.Place(r, a, 100, 100);
    g.Place(r, b, 108, 108);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << e.output;
    const std::vector<std::string> lines = Said(e.output);
    int frames = 0;
    int a_meets = 0, b_meets = 0;
    for (const std::string& l : lines)
    {
        if (l == "a meets b") ++a_meets;
        if (l == "b meets a") ++b_meets;
        if (l != "frame") continue;
        ++frames;
        EXPECT_EQ(a_meets, 1) << "frame " << frames << "\n" << e.output;
        EXPECT_EQ(b_meets, 1) << "frame " << frames << "\n" << e.output;
        a_meets = b_meets = 0;
    }
    EXPECT_GE(frames, 5) << e.output;
}

TEST_F(E2ECollisions, ScriptsCreateDestroyDeactivateAndAskWhoIsWhere)
{
    GameBuilder g;
    g.setup.general.displayName = "Collision Queries";
    AddSprite(g);
    RoomInfo room;
    room.name = "room_queries";
    const int r = g.Room(room);
    const int target = SpriteObject(g, "obj_target");
    const int bullet = SpriteObject(g, "obj_bullet");
    const int spark = SpriteObject(g, "obj_spark");
    const int edge = SpriteObject(g, "obj_edge");
    const int gone = SpriteObject(g, "obj_gone");
    const int teller = SpriteObject(g, "obj_teller");
    // A bullet created onto the target turns into a spark in its collision event; the target
    // destroys itself when the spark meets it.
    g.Event(bullet, kCollision, target,
            g.Say("bullet_hits", {"@bullet hits target"}, Call("instance_change", {double(spark), 1})));
    g.Event(spark, kCreate, 0, g.Say("spark_create", {"@spark created"}));
    g.Event(target, kCollision, spark, g.Say("target_hit", {"@target hit by spark"}, Call("instance_destroy")));
    // Outside the room by the box: one whose box still reaches in stays quiet, one wholly out
    // says so once.
    g.Event(edge, kOther, 0, g.Say("edge_out", {"@edge outside"}));
    g.Event(gone, kOther, 0, g.Say("gone_out", {"@gone outside"}));
    g.Place(r, target, 300, 300);
    g.Place(r, edge, -10, 50);
    g.Place(r, gone, -20, 80);
    g.Place(r, teller, 500, 400);

    std::string create = Call("instance_create_depth", {300, 300, 0, double(bullet)}) + SetAlarm(0, 4);
    std::string report;
    report += Show("targets", Expr("instance_number", {double(target)}));
    report += Show("sparks", Expr("instance_number", {double(spark)}));
    report += Show("bullets", Expr("instance_number", {double(bullet)}));
    report += Show("place_meeting edge", Expr("place_meeting", {-10, 50, double(edge)}));
    report += Show("place_meeting nothing", Expr("place_meeting", {200, 200, -3}));
    report += Show("line edge", Expr("collision_line", {-100, 58, 100, 58, double(edge), 0, 0}));
    report += Show("position_meeting gone", Expr("position_meeting", {-15, 85, double(gone)}));
    report += Call("instance_deactivate_region", {-100, 0, 200, 200, 1, 1});
    report += Show("edges after deactivation", Expr("instance_number", {double(edge)}));
    report += Show("tellers after deactivation", Expr("instance_number", {double(teller)}));
    report += Call("game_end");
    g.Event(teller, kCreate, 0, g.Code("teller_create", create));
    g.Event(teller, kAlarm, 0, g.Code("teller_alarm", report));

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << e.output;
    const std::vector<std::string> lines = Said(e.output);
    auto count = [&](const std::string& text) {
        int n = 0;
        for (const std::string& l : lines) n += l == text ? 1 : 0;
        return n;
    };
    auto value = [&](const std::string& label) {
        for (const std::string& l : lines)
            if (l.rfind(label + " ", 0) == 0) return l.substr(label.size() + 1);
        return std::string("<missing>");
    };
    EXPECT_EQ(count("bullet hits target"), 1) << e.output;
    EXPECT_EQ(count("spark created"), 1) << e.output;
    EXPECT_EQ(count("target hit by spark"), 1) << e.output;
    EXPECT_EQ(count("edge outside"), 0) << e.output;
    EXPECT_EQ(count("gone outside"), 1) << e.output;
    EXPECT_EQ(value("targets"), "0") << e.output;
    EXPECT_EQ(value("sparks"), "1") << e.output;
    EXPECT_EQ(value("bullets"), "0") << e.output;
    EXPECT_EQ(value("place_meeting edge"), "1") << e.output;
    EXPECT_EQ(value("place_meeting nothing"), "0") << e.output;
    EXPECT_NE(value("line edge"), "-4") << e.output;
    EXPECT_NE(value("line edge"), "<missing>") << e.output;
    const std::string met = value("position_meeting gone");
    EXPECT_TRUE(met == "1" || met == "true") << e.output;
    EXPECT_EQ(value("edges after deactivation"), "0") << e.output;
    EXPECT_EQ(value("tellers after deactivation"), "1") << e.output;
}

// A room with one view over its top-left quarter: an instance wholly outside the view (but in the
// room) gets the outside-view event, one whose box still reaches into the view does not, and
// neither leaves the room.
TEST_F(E2ECollisions, OutsideViewEventsGoByTheBox)
{
    GameBuilder g;
    g.setup.general.displayName = "Outside View";
    AddSprite(g);
    RoomInfo room;
    room.name = "room_view";
    room.flags = (1u << 16) | 1u; // views on
    kit::RoomViewInfo view;
    view.words[0] = 1;                    // visible
    view.words[3] = 320, view.words[4] = 240; // the view: (0, 0) 320 x 240
    room.views.push_back(view);
    const int r = g.Room(room);
    const int far = SpriteObject(g, "obj_far");
    const int near = SpriteObject(g, "obj_near");
    for (const int object : {far, near})
    {
        const std::string name = object == far ? "far" : "near";
        g.Event(object, kOther, 40, g.Say(name + "_out_view", {"@" + name + " outside view"}));
        g.Event(object, kOther, 0, g.Say(name + "_out_room", {"@" + name + " outside room"}));
    }
    g.Event(far, kStep, 2, g.Say("far_end_step", {"@frame"}));
    g.Event(far, kCreate, 0, g.Code("far_create", SetAlarm(0, 4)));
    g.Event(far, kAlarm, 0, g.Code("far_alarm", Call("game_end")));
    g.Place(r, far, 400, 100);  // box 400..416: right of the view
    g.Place(r, near, 310, 100); // box 310..326 reaches into the view

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << e.output;
    const std::vector<std::string> lines = Said(e.output);
    auto count = [&](const std::string& text) {
        int n = 0;
        for (const std::string& l : lines) n += l == text ? 1 : 0;
        return n;
    };
    EXPECT_GE(count("frame"), 3) << e.output;
    EXPECT_GE(count("far outside view"), 1) << e.output;
    EXPECT_EQ(count("near outside view"), 0) << e.output;
    EXPECT_EQ(count("far outside room"), 0) << e.output;
    EXPECT_EQ(count("near outside room"), 0) << e.output;
}
