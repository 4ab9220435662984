// "-debug" on the real executable under Xvfb: the statistics line at the top left and the timing
// bars under it, with their five white lines, seen in the window's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using kit::GameBuilder;
using kit::RoomInfo;

constexpr int kDraw = 8;

class E2EDebugOverlay : public e2e::DisplayTest
{
};

// The window's pixels a few frames after the game said its marker, run with the given switches.
e2e::Shot Capture(const e2e::GameDir& dir, const std::string& caption, const std::vector<std::string>& args)
{
    e2e::Shot shot;
    e2e::XClient x(e2e::Xvfb::Display());
    EXPECT_TRUE(x.Open());
    if (!x.Open()) return shot;
    e2e::Engine engine(dir, args, e2e::Xvfb::Display());
    EXPECT_TRUE(engine.Started());
    if (!engine.Started()) return shot;
    const unsigned long window = x.FindWindow(caption, 60);
    EXPECT_NE(window, 0ul) << engine.Output();
    if (window == 0) return shot;
    if (!engine.WaitForOutput("@drawn", 60))
    {
        ADD_FAILURE() << engine.Output();
        return shot;
    }
    x.FrameTimes(window, 3, 120);
    shot.pixels = x.Capture(window, &shot.width, &shot.height);
    x.Close(window);
    shot.exit = engine.Wait(60);
    EXPECT_TRUE(shot.exit.exited) << shot.exit.output;
    return shot;
}

TEST_F(E2EDebugOverlay, StatisticsAtTheTopLeftAndBarsFromTenToTwentyWithFiveWhiteLines)
{
    GameBuilder g;
    g.setup.general.displayName = "Debug Overlay";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int object = g.Object("obj_quiet");
    g.Event(object, kDraw, 0, g.Code("quiet_draw", kit::SayText("@drawn")));
    RoomInfo room;
    room.name = "room_quiet";
    room.width = 320;
    room.height = 240;
    room.colour = 0x102030;
    g.Place(g.Room(room), object);
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));

    for (const bool debug : {false, true})
    {
        SCOPED_TRACE(debug ? "-debug" : "no switch");
        const e2e::Shot shot = Capture(dir, "Debug Overlay", debug ? std::vector<std::string>{"-debug"}
                                                                   : std::vector<std::string>{});
        ASSERT_EQ(shot.width, 320);
        ASSERT_EQ(shot.height, 240);
        int white = 0, black = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 40; ++x)
            {
                white += shot.At(x, y) == 0xFFFFFFu ? 1 : 0;
                black += shot.At(x, y) == 0x000000u ? 1 : 0;
            }
        // One of two neighbouring columns: a line on a pixel edge may fall on either side.
        auto whiteLineAt = [&](int x, int y) { return shot.At(x - 1, y) == 0xFFFFFFu || shot.At(x, y) == 0xFFFFFFu; };
        if (!debug)
        {
            EXPECT_EQ(white, 0);
            EXPECT_EQ(shot.At(240, 15), 0x302010u) << "the room's colour";
            continue;
        }
        EXPECT_GT(white, 0) << "the frames-per-second line at (0, 0)";
        EXPECT_GT(black, 0) << "with its outline";
        for (int x : {80, 160, 240})
            for (int y : {12, 15, 19})
                EXPECT_TRUE(whiteLineAt(x, y)) << x << ", " << y;
        EXPECT_TRUE(whiteLineAt(240, 9)) << "the lines reach up above the bars";
        EXPECT_EQ(shot.At(240, 22), 0x302010u) << "nothing below the bars";
        EXPECT_EQ(shot.At(200, 22), 0x302010u);
        // The bars (the frame's markers in their colours) lie between y 10 and 20.
        int barPixels = 0, outside = 0;
        for (int x = 41; x < 320; ++x)
        {
            if (x % 80 == 0 || x % 80 == 79) continue;
            for (int y = 10; y < 20; ++y)
                barPixels += shot.At(x, y) != 0x302010u ? 1 : 0;
            for (int y : {21, 25, 30})
                outside += shot.At(x, y) != 0x302010u ? 1 : 0;
        }
        EXPECT_GT(barPixels, 0);
        EXPECT_EQ(outside, 0);
    }
}
} // namespace
