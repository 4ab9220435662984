// Motion seen from outside: kit games on the real executable with paths and timelines from their
// PATH and TMLN chunks, an instance that follows a path to its end, a timeline started through the
// instance variables, and a ball that bounces off a solid wall and is found on the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Exit;
using e2e::GameDir;
using e2e::Join;
using e2e::Number;
using e2e::Play;
using e2e::Said;
using e2e::SetAlarm;
using e2e::Show;
using kit::GameBuilder;
using kit::RoomInfo;

constexpr int kCreate = 0, kAlarm = 2, kStep = 3, kCollision = 4, kOther = 7;
constexpr int kEndOfPath = 8;

std::string Call(const std::string& function, const std::vector<double>& args = {})
{
    std::string text;
    for (size_t i = args.size(); i-- > 0;) text += Number(args[i]);
    return text + "call.i " + function + " " + std::to_string(args.size()) + "\npopz.v\n";
}
std::string Expr(const std::string& function, const std::vector<double>& args)
{
    std::string text;
    for (size_t i = args.size(); i-- > 0;) text += Number(args[i]);
    return text + "call.i " + function + " " + std::to_string(args.size()) + "\n";
}
std::string Write(const std::string& target, const std::string& pushed)
{
    return pushed + "pop.v.v " + target + "\n";
}
std::string Read(const std::string& target)
{
    return "push.v " + target + "\n";
}
// The step event of a counter: self.steps += 1.
std::string CountStep()
{
    return Write("self.steps", Read("self.steps") + Number(1) + "add.v.v\n");
}

class E2EMotion : public e2e::DisplayTest
{
};
} // namespace

// A 128-pixel straight path at 16 pixels a step moves 1/8 of its length each frame, so the end of
// the path comes in the eighth frame's motion, after that frame's step event. A timeline running
// at speed 1 from 0 runs the moment at time t in frame t + 1, before that frame's step event.
TEST_F(E2EMotion, APathEndsOnItsFrameAndATimelinePlaysItsMomentsInOrder)
{
    GameBuilder g;
    g.setup.general.displayName = "Paths And Timelines";
    kit::PathInfo line;
    line.name = "pth_line";
    line.closed = false;
    line.points = {{0, 0, 100}, {128, 0, 100}};
    g.setup.paths.push_back(line);

    RoomInfo room;
    room.name = "room_motion";
    const int r = g.Room(room);
    const int runner = g.Object("obj_runner");
    const int clock = g.Object("obj_clock");
    g.Event(runner, kCreate, 0,
            g.Code("runner_create", Write("self.steps", Number(0)) + Call("path_start", {0, 16, 0, 0})));
    g.Event(runner, kStep, 0, g.Code("runner_step", CountStep()));
    g.Event(runner, kOther, kEndOfPath,
            g.Code("runner_path_end", Show("path end at step", Read("self.steps")) + Show("runner x", Read("self.x")) +
                                          Show("runner path_index", Read("self.path_index"))));

    kit::TimeLineInfo timeline;
    timeline.name = "tl_clock";
    for (const int time : {0, 3, 7, 12})
    {
        std::string code = Show("moment " + std::to_string(time) + " at step", Read("self.steps"));
        if (time == 12) code += Call("game_end");
        timeline.moments.push_back({time, g.Code("tl_moment_" + std::to_string(time), code)});
    }
    g.setup.timelines.push_back(timeline);
    g.Event(clock, kCreate, 0,
            g.Code("clock_create", Write("self.steps", Number(0)) + Write("self.timeline_index", Number(0)) +
                                       Write("self.timeline_position", Number(0)) +
                                       Write("self.timeline_running", Number(1))));
    g.Event(clock, kStep, 0, g.Code("clock_step", CountStep()));
    g.Place(r, runner, 100, 100);
    g.Place(r, clock, 0, 0);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    const std::vector<std::string> expected = {
        "moment 0 at step 0",  "moment 3 at step 3", "moment 7 at step 7",   "path end at step 8",
        "runner x 228",        "runner path_index -1", "moment 12 at step 12"};
    EXPECT_EQ(Join(Said(e.output)), Join(expected)) << Describe(e);
}

// A ball at x = 100 moving right at 8 pixels a step meets the wall at x = 200 in frame 11 (its box
// would reach 204); the collision puts it back at 180, move_bounce_solid turns it round and it
// moves on to 172. The alarm of frame 20 stops it after eight more steps, at 108.
TEST_F(E2EMotion, ABallBouncesOffASolidWallAndIsDrawnWhereItStopped)
{
    GameBuilder g;
    g.setup.general.displayName = "Bouncing Ball";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    e2e::AddWhiteSprite(g, "spr_white").collisionKind = 0;
    RoomInfo room;
    room.name = "room_ball";
    room.colour = 0x000000;
    const int r = g.Room(room);
    const int ball = g.Object("obj_ball");
    const int wall = g.Object("obj_wall");
    g.setup.objects[size_t(ball)].sprite = 0;
    g.setup.objects[size_t(wall)].sprite = 0;
    g.setup.objects[size_t(wall)].solid = true;
    g.Event(ball, kCreate, 0, g.Code("ball_create", Call("motion_set", {0, 8}) + SetAlarm(0, 20)));
    g.Event(ball, kCollision, wall,
            g.Code("ball_hits_wall", Show("bounce at", Read("self.x")) + Call("move_bounce_solid", {0}) +
                                         Show("hspeed", Read("self.hspeed"))));
    g.Event(ball, kAlarm, 0,
            g.Code("ball_alarm", Call("motion_set", {0, 0}) + Show("stopped at", Read("self.x")) +
                                     Show("distance", Expr("distance_to_point", {0, 208})) +
                                     Show("distance inside", Expr("distance_to_point", {112, 204})) +
                                     e2e::Text("@ball stopped") + "call.i show_debug_message 1\npopz.v\n"));
    g.Place(r, ball, 100, 200);
    g.Place(r, wall, 200, 200);

    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    // Frames drawn after the stop show the ball where it stays.
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Bouncing Ball", "@ball stopped");
    ASSERT_FALSE(shot.pixels.empty());
    const Exit& e = shot.exit;
    ASSERT_TRUE(e.exited) << Describe(e);

    const std::vector<std::string> expected = {"bounce at 180", "hspeed -8", "stopped at 108", "distance 108",
                                               "distance inside 0", "ball stopped"};
    EXPECT_EQ(Join(Said(e.output)), Join(expected)) << Describe(e);

    ASSERT_GE(shot.width, 640);
    ASSERT_GE(shot.height, 480);
    struct Sample
    {
        const char* what;
        int x, y;
        uint32_t expected;
    };
    const Sample samples[] = {
        {"the ball's left column", 108, 207, 0xFFFFFF},
        {"the ball's right column", 123, 207, 0xFFFFFF},
        {"left of the ball", 106, 207, 0x000000},
        {"right of the ball", 125, 207, 0x000000},
        {"where the ball started", 100, 214, 0x000000},
        {"where the ball turned", 190, 207, 0x000000},
        {"the wall", 207, 207, 0xFFFFFF},
    };
    for (const Sample& s : samples)
    {
        char got[16];
        snprintf(got, sizeof got, "%06X", shot.At(s.x, s.y));
        EXPECT_TRUE(e2e::Near(shot.At(s.x, s.y), s.expected, 3)) << s.what << " at (" << s.x << ", " << s.y << "): " << got;
    }
}

// A grid of 4 by 3 cells of 20 pixels at (32, 48), two cells blocked, drawn every frame: free
// cells green, blocked ones red, nothing outside the grid.
TEST_F(E2EMotion, APlanningGridIsDrawnCellByCell)
{
    constexpr int kDraw = 8;
    GameBuilder g;
    g.setup.general.displayName = "Planning Grid";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    RoomInfo room;
    room.name = "room_grid";
    room.colour = 0x000000;
    const int r = g.Room(room);
    const int planner = g.Object("obj_planner");
    g.Event(planner, kCreate, 0,
            g.Code("planner_create", Write("self.grid", Expr("mp_grid_create", {32, 48, 4, 3, 20, 20})) +
                                         Number(0) + Number(1) + "push.v self.grid\ncall.i mp_grid_add_cell 3\npopz.v\n" +
                                         Number(2) + Number(3) + "push.v self.grid\ncall.i mp_grid_add_cell 3\npopz.v\n" +
                                         Show("cell 1 0", Number(0) + Number(1) + "push.v self.grid\ncall.i mp_grid_get_cell 3\n") +
                                         e2e::Text("@grid made") + "call.i show_debug_message 1\npopz.v\n"));
    g.Event(planner, kDraw, 0, g.Code("planner_draw", "push.v self.grid\ncall.i mp_grid_draw 1\npopz.v\n"));
    g.Place(r, planner, 0, 0);

    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Planning Grid", "@grid made");
    ASSERT_FALSE(shot.pixels.empty());
    const Exit& e = shot.exit;
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)), Join({"cell 1 0 -1", "grid made"})) << Describe(e);

    ASSERT_GE(shot.width, 640);
    ASSERT_GE(shot.height, 480);
    struct Sample
    {
        const char* what;
        int x, y;
        uint32_t expected;
    };
    const Sample samples[] = {
        {"free cell 0 0", 42, 58, 0x008000},      {"blocked cell 1 0", 62, 58, 0xFF0000},
        {"free cell 2 2", 82, 98, 0x008000},      {"blocked cell 3 2", 102, 98, 0xFF0000},
        {"free cell 3 0, right edge", 110, 50, 0x008000},
        {"left of the grid", 29, 58, 0x000000},   {"right of the grid", 115, 58, 0x000000},
        {"above the grid", 42, 45, 0x000000},     {"below the grid", 42, 111, 0x000000},
    };
    for (const Sample& s : samples)
    {
        char got[16];
        snprintf(got, sizeof got, "%06X", shot.At(s.x, s.y));
        EXPECT_TRUE(e2e::Near(shot.At(s.x, s.y), s.expected, 3)) << s.what << " at (" << s.x << ", " << s.y << "): " << got;
    }
}
