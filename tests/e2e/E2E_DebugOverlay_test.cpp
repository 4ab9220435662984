// "-debug" on the real executable under Xvfb: the statistics line at the top left and the timing
// bars under it, with their five white lines, seen in the window's pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/Kit_Capture.h"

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

// The colour is neither white nor black, so the overlay's text, outline and lines can be told from
// the background by exact comparison.
constexpr uint32_t kRoomColour = 0x302010; // 0x102030 as the room gives it (blue, green, red)

// A room of one colour whose object says "@drawn" every frame.
std::vector<uint8_t> QuietGame(const std::string& caption)
{
    GameBuilder g;
    // The caption becomes the window's title, by which the tests find the window.
    g.setup.general.displayName = caption;
    // The window has the same size as the room, so the room is drawn at one pixel to one and the
    // tests can use fixed coordinates.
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
    return g.Build();
}

// Counts the frames drawn so far by the markers in the output: two "@drawn" lines give 2. Callers
// compare two counts to wait for new frames.
size_t Frames(const e2e::Engine& engine)
{
    const std::string out = engine.Output();
    size_t n = 0;
    for (size_t at = out.find("@drawn"); at != std::string::npos; at = out.find("@drawn", at + 1))
        ++n;
    return n;
}

// The window's pixels a few frames after the game said its marker, run with the given switches.
e2e::Shot Capture(const e2e::GameDir& dir, const std::string& caption, const std::vector<std::string>& args)
{
    // A function that returns a value cannot use the ASSERT macros, so each failure is recorded
    // and the shot is returned as it stands.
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
    // The pixels must be taken before the window is closed. Closing it then lets the engine exit
    // normally, which is checked too.
    shot.pixels = x.Capture(window, &shot.width, &shot.height);
    x.Close(window);
    shot.exit = engine.Wait(60);
    EXPECT_TRUE(shot.exit.exited) << shot.exit.output;
    return shot;
}

TEST_F(E2EDebugOverlay, StatisticsAtTheTopLeftAndBarsFromTenToTwentyWithFiveWhiteLines)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", QuietGame("Debug Overlay")));

    // The run without the switch is the baseline: it shows that the white pixels found in the
    // second run come from the overlay and not from the game.
    for (const bool debug : {false, true})
    {
        SCOPED_TRACE(debug ? "-debug" : "no switch");
        const e2e::Shot shot = Capture(dir, "Debug Overlay", debug ? std::vector<std::string>{"-debug"}
                                                                   : std::vector<std::string>{});
        // The size must be right before any pixel is looked up, since the coordinates below assume
        // 320 x 240.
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
            EXPECT_EQ(shot.At(240, 15), kRoomColour) << "the room's colour";
            continue;
        }
        EXPECT_GT(white, 0) << "the frames-per-second line at (0, 0)";
        EXPECT_GT(black, 0) << "with its outline";
        // These are the three inner lines, 80 pixels apart; each is tried near the top, in the
        // middle and near the bottom of the bars.
        for (int x : {80, 160, 240})
            for (int y : {12, 15, 19})
                EXPECT_TRUE(whiteLineAt(x, y)) << x << ", " << y;
        EXPECT_TRUE(whiteLineAt(240, 9)) << "the lines reach up above the bars";
        EXPECT_EQ(shot.At(240, 22), kRoomColour) << "nothing below the bars";
        EXPECT_EQ(shot.At(200, 22), kRoomColour);
        // The bars (the frame's markers in their colours) lie between y 10 and 20.
        int barPixels = 0, outside = 0;
        // Starting at 41 keeps clear of the corner searched for the statistics text.
        for (int x = 41; x < 320; ++x)
        {
            // Skips both columns in which a white line may fall, such as 79 and 80, so that the
            // lines are not counted as bars.
            if (x % 80 == 0 || x % 80 == 79) continue;
            for (int y = 10; y < 20; ++y)
                barPixels += shot.At(x, y) != kRoomColour ? 1 : 0;
            for (int y : {21, 25, 30})
                outside += shot.At(x, y) != kRoomColour ? 1 : 0;
        }
        // The bars' lengths depend on the timing of the run, so it is enough that some pixels are
        // coloured.
        EXPECT_GT(barPixels, 0);
        EXPECT_EQ(outside, 0);
    }
}

// Taps sent by xdotool on the window (each in a frame of its own) open the banner and the menu by
// their gestures, and the menu's FPS line switches the statistics.
TEST_F(E2EDebugOverlay, InjectedTapsOpenTheBannerAndTheMenuWhoseFpsLineSwitchesTheStatistics)
{
    if (kit::CommandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", QuietGame("Overlay Menu")));
    e2e::XClient x(e2e::Xvfb::Display());
    ASSERT_TRUE(x.Open());
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(engine.Started());
    const unsigned long window = x.FindWindow("Overlay Menu", 60);
    ASSERT_NE(window, 0ul) << engine.Output();
    ASSERT_TRUE(engine.WaitForOutput("@drawn", 60)) << engine.Output();
    const std::string id = std::to_string(window);

    // Waits until the game has drawn the given number of further frames. After 60 seconds it
    // returns without failing, and the checks that follow show the result.
    auto settle = [&](size_t frames)
    {
        const size_t until = Frames(engine) + frames;
        const auto start = e2e::Clock::now();
        while (Frames(engine) < until && e2e::SecondsSince(start) < 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // The position is relative to the window. Waiting three frames after each click keeps one tap
    // from merging with the next.
    auto tap = [&](int px, int py)
    {
        kit::CommandOutput("DISPLAY=" + e2e::Xvfb::Display() + " xdotool mousemove --window " + id + " " +
                           std::to_string(px) + " " + std::to_string(py) + " click 1");
        settle(3);
    };
    // Divides the window into 10 x 10 cells of 32 x 24 pixels and taps the middle of one: cell (9,
    // 9) is the point (304, 228).
    auto cell = [&](int column, int row) { tap(column * 32 + 16, row * 24 + 12); };
    // Two more frames let the effect of the last tap reach the screen before the capture.
    auto shot = [&]()
    {
        e2e::Shot s;
        settle(2);
        s.pixels = x.Capture(window, &s.width, &s.height);
        return s;
    };
    auto whiteIn = [](const e2e::Shot& s, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px)
                n += s.At(px, py) == 0xFFFFFFu ? 1 : 0;
        return n;
    };

    // Seven corner taps running clockwise from the top left, nearly two rounds, open the banner.
    for (const auto& [c, r] : {std::pair{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}, {9, 0}, {9, 9}})
        cell(c, r);
    const e2e::Shot banner = shot();
    EXPECT_NE(banner.At(5, 60), kRoomColour) << "the banner darkens the top 100 rows";
    EXPECT_EQ(banner.At(5, 120), kRoomColour);
    EXPECT_GT(whiteIn(banner, 240, 80, 300, 95), 0) << "CLOSE";
    // The menu's place must still be empty, or finding text there after the next gesture would
    // prove nothing.
    EXPECT_EQ(whiteIn(banner, 10, 10, 80, 25), 0) << "no menu yet";

    // Two full rounds the other way, eight taps from the top left down, open the menu.
    for (const auto& [c, r] : {std::pair{0, 0}, {0, 9}, {9, 9}, {9, 0}, {0, 0}, {0, 9}, {9, 9}, {9, 0}})
        cell(c, r);
    const e2e::Shot menu = shot();
    EXPECT_GT(whiteIn(menu, 10, 10, 80, 25), 0) << "FPS : OFF";
    EXPECT_GT(whiteIn(menu, 10, 30, 100, 45), 0) << "AUDIO : OFF";

    // The menu has to be open for this tap to reach the FPS line, so the banner is closed
    // afterwards. Both points lie inside the text areas checked above: (20, 15) and (270, 88).
    tap(20, 15);       // FPS : ON
    tap(320 - 50, 88); // CLOSE
    const e2e::Shot statistics = shot();
    // The same pixel was dark while the banner was open, so the room's colour here shows that it
    // has gone while the statistics stay on.
    EXPECT_EQ(statistics.At(5, 60), kRoomColour) << "the banner is closed";
    EXPECT_TRUE(statistics.At(239, 15) == 0xFFFFFFu || statistics.At(240, 15) == 0xFFFFFFu)
        << "the timing bars' lines are drawn";
    EXPECT_GT(whiteIn(statistics, 0, 0, 40, 14), 0) << "and the statistics line";

    x.Close(window);
    const e2e::Exit exit = engine.Wait(60);
    EXPECT_TRUE(exit.exited) << exit.output;
}
} // namespace

