// The window and display built-ins seen from outside: kit games on the real executable under Xvfb
// set their caption, position and size and move the pointer, which xprop, xwininfo and xdotool
// check; a game's screenshot equals the window the test captures; camera_apply in a draw event
// moves what is drawn after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Number;
using e2e::Read;
using e2e::Set;
using e2e::Show;
using e2e::Text;
using kit::GameBuilder;
using kit::RoomInfo;

// Each test assembles a small game, writes it as game.unx, runs it on a virtual X display and
// judges it from outside the process. The first keeps the engine running and alternates between X
// command-line tools and waiting for the game's printed lines, then closes the window to end it.
// The other two wait for a marker the game prints after drawing and inspect captured pixels.
// Colours change order on the way: the scripts use 0xBBGGRR, while captured pixels are 0xRRGGBB.
constexpr int kCreate = 0, kStep = 3, kDraw = 8;

// The result is discarded with popz to keep the stack balanced, so this suits calls made for their
// effect. Where a value is wanted, the tests write call.i themselves and let Show, Set or a pop
// take it.
std::string Call(const std::string& function, int argc = 0)
{
    return "call.i " + function + " " + std::to_string(argc) + "\npopz.v\n";
}
// Arguments are pushed last first.
std::string Rectangle(double x1, double y1, double x2, double y2, uint32_t colour)
{
    // The 0 pushed first is draw_rectangle's last argument, outline, so the shape is filled. The
    // colour is set by its own call beforehand and stays in force for later drawing.
    return Number(colour) + Call("draw_set_colour", 1) + Number(0) + Number(y2) + Number(x2) + Number(y1) +
           Number(x1) + Call("draw_rectangle", 5);
}

// Returns the command's standard output byte for byte, zero bytes included, which the raw image
// data below depends on. The exit status is dropped, so a command that fails shows up only as
// missing or unexpected text.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Runs the command until its output holds `wanted`, up to a generous limit; the last output.
std::string RunUntil(const std::string& command, const std::string& wanted, double seconds)
{
    const auto start = e2e::Clock::now();
    std::string out;
    while (e2e::SecondsSince(start) < seconds)
    {
        out = Shell(command);
        if (out.find(wanted) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The last output comes back on a timeout too, so callers search it again and can print it
    // when the check fails.
    return out;
}

// A file of the given name anywhere under the folder; "" when none.
std::string FindFile(const std::string& folder, const std::string& name)
{
    // With an error code the iterator does not throw: a folder that is missing or cannot be read
    // ends the loop and gives "".
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename() == name) return it->path().string();
    return "";
}

class E2EWindowServices : public e2e::DisplayTest
{
};

TEST_F(E2EWindowServices, CaptionPositionSizeAndPointerSeenByTheXTools)
{
    GameBuilder g;
    g.setup.general.displayName = "Window Services";
    const int object = g.Object("obj_window");
    std::string create;
    create += Text("Caption Test") + Call("window_set_caption", 1);
    // With the last argument pushed first, this is position x 100, y 120, and the next line is
    // width 400, height 300, as xwininfo must report below.
    create += Number(120) + Number(100) + Call("window_set_position", 2);
    create += Number(300) + Number(400) + Call("window_set_size", 2);
    create += Show("display", "call.i display_get_width 0\n") + Show("display_h", "call.i display_get_height 0\n");
    create += Show("caption", "call.i window_get_caption 0\n");
    g.Event(object, kCreate, 0, g.Code("window_create", create));
    // Each frame: the pointer as the game reads it; once it has printed 500 600, the game moves it.
    // The line and the test use the same two reads: the pointer may move between them.
    const std::string step = Set("px", "call.i display_mouse_get_x 0\n") +
                             Set("py", "call.i display_mouse_get_y 0\n") + Text("@pointer ") + Read("px") +
                             "call.i string 1\nadd.v.v\n" + Text(" ") + "add.v.v\n" + Read("py") +
                             "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n" + Read("px") +
                             Number(500) + "set.v.v eq\nbf skip\n" + Read("py") + Number(600) +
                             "set.v.v eq\nbf skip\n" + Number(222) + Number(333) + Call("display_mouse_set", 2) +
                             "skip:\n";
    // Either comparison failing jumps to skip. At 500 600 the game calls display_mouse_set(333,
    // 222), which takes the pointer off the spot that triggers the move, so it is not repeated
    // each frame.
    g.Event(object, kStep, 0, g.Code("window_step", step));
    RoomInfo room;
    room.name = "room_window";
    g.Place(g.Room(room), object);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const std::string display = e2e::Xvfb::Display();
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());
    e2e::Engine engine(dir, {}, display);
    ASSERT_TRUE(engine.Started());
    // The window is looked up by the caption the create event sets, so finding it already shows
    // that the caption reached the X server.
    const unsigned long window = x.FindWindow("Caption Test", 60);
    ASSERT_NE(window, 0ul) << engine.Output();
    const std::string id = std::to_string(window);
    const std::string env = "DISPLAY=" + display + " ";

    EXPECT_NE(std::string::npos, Shell(env + "xprop -id " + id + " WM_NAME").find("WM_NAME(STRING) = \"Caption Test\""));
    // The caption is set before the position and size, so the window can be found while those are
    // still on their way; xwininfo is repeated until the new width appears.
    const std::string info = RunUntil(env + "xwininfo -id " + id, "Width: 400", 60);
    EXPECT_NE(std::string::npos, info.find("Absolute upper-left X:  100")) << info;
    EXPECT_NE(std::string::npos, info.find("Absolute upper-left Y:  120")) << info;
    EXPECT_NE(std::string::npos, info.find("Width: 400")) << info;
    EXPECT_NE(std::string::npos, info.find("Height: 300")) << info;
    // The create event prints the caption after both display sizes, so once this line has arrived
    // the two checks below can read the output without waiting.
    ASSERT_TRUE(engine.WaitForOutput("@caption Caption Test", 60)) << engine.Output();
    EXPECT_NE(std::string::npos, engine.Output().find("@display 1280\n")) << "the Xvfb screen";
    EXPECT_NE(std::string::npos, engine.Output().find("@display_h 1024\n"));

    // The pointer moved by the test is what the game reads; the game's move is what xdotool reads.
    Shell(env + "xdotool windowfocus --sync " + id);
    Shell(env + "xdotool mousemove 500 600");
    // This must be seen before the pointer's location is polled, because the game makes its own
    // move only after reading 500 600.
    EXPECT_TRUE(engine.WaitForOutput("@pointer 500 600", 60)) << engine.Output();
    const std::string location = RunUntil(env + "xdotool getmouselocation", "x:333 y:222", 60);
    EXPECT_NE(std::string::npos, location.find("x:333 y:222")) << location;

    x.Close(window);
    const e2e::Exit e = engine.Wait(60);
    EXPECT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(0, e.status) << Describe(e);
}

TEST_F(E2EWindowServices, ScreenSaveEqualsTheWindow)
{
    GameBuilder g;
    g.setup.general.displayName = "Screen Save";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int object = g.Object("obj_painter");
    // The draw event reads self.saved on its first run, so it has to exist by then.
    g.Event(object, kCreate, 0, g.Code("painter_create", Number(0) + "pop.v.v self.saved\n"));
    std::string draw = Rectangle(10, 10, 60, 40, 0x0000FF) + Rectangle(100, 50, 200, 150, 0x00FF00) +
                       Rectangle(250, 200, 319, 239, 0xFF8000);
    // The flag limits the screenshot and its marker to one frame. screen_save runs after the
    // rectangles, so they are in the image, and "@saved" is printed only after the call. Later
    // frames draw the same picture, so the capture need not come from the saved frame.
    draw += "push.v self.saved\n" + Number(0) + "set.v.v eq\nbf done\n" + Text("shot.png") + Call("screen_save", 1) +
            Number(1) + "pop.v.v self.saved\n" + kit::SayText("@saved") + "done:\n";
    g.Event(object, kDraw, 0, g.Code("painter_draw", draw));
    RoomInfo room;
    room.name = "room_paint";
    room.width = 320;
    room.height = 240;
    room.colour = 0x402010;
    g.Place(g.Room(room), object);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Screen Save", "@saved");
    ASSERT_FALSE(shot.pixels.empty());
    const std::vector<uint32_t>& pixels = shot.pixels;
    const e2e::Exit& e = shot.exit;

    const std::string file = FindFile(dir.Home(), "shot.png");
    ASSERT_FALSE(file.empty()) << "no shot.png in the save area\n" << e.output;
    EXPECT_NE(std::string::npos, file.find("/.config/")) << file;
    // Decodes the PNG to bare pixels of four bytes in the order red, green, blue, alpha, with no
    // header.
    const std::string rgba = Shell("convert '" + file + "' rgba:- 2>/dev/null");
    // A 320 by 240 window needs 307200 bytes. Stopping here on a mismatch, or on empty output from
    // a failed convert, keeps the loop below from reading past the data.
    ASSERT_EQ(size_t(shot.width) * size_t(shot.height) * 4, rgba.size()) << shot.width << " x " << shot.height;
    size_t differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        const uint32_t p = pixels[i];
        const uint8_t* s = reinterpret_cast<const uint8_t*>(rgba.data()) + i * 4;
        // The room colour 0x102040, for example, must be stored as the bytes 10 20 40 FF; a pixel
        // that is not fully opaque counts as different.
        if (s[0] != ((p >> 16) & 0xFF) || s[1] != ((p >> 8) & 0xFF) || s[2] != (p & 0xFF) || s[3] != 0xFF)
            ++differing;
    }
    EXPECT_EQ(0u, differing) << "of " << pixels.size() << " pixels";
    // And what was drawn is there: red, green, the room's colour.
    EXPECT_EQ(0xFF0000u, shot.At(30, 25));
    EXPECT_EQ(0x00FF00u, shot.At(150, 100));
    // (80, 180) lies below the first rectangle and left of the other two, so it shows the room's
    // 0x402010 with red and blue swapped.
    EXPECT_EQ(0x102040u, shot.At(80, 180));
}

TEST_F(E2EWindowServices, CameraApplyMovesWhatIsDrawnAfterIt)
{
    GameBuilder g;
    g.setup.general.displayName = "Camera Apply";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int object = g.Object("obj_camera");
    // A camera whose view starts at (-100, -50): room (10, 10) shows at window (110, 60).
    g.Event(object, kCreate, 0,
            g.Code("camera_create", Number(240) + Number(320) + Number(-50) + Number(-100) +
                                        "call.i camera_create_view 4\npop.v.v self.cam\n"));
    // The same room coordinates are drawn twice. The first rectangle lands at 10 to 40, and after
    // camera_apply the second lands at 110 to 140 across and 60 to 90 down. The view is 320 by 240
    // like the window, so nothing is scaled.
    const std::string draw = Rectangle(10, 10, 40, 40, 0x0000FF) + "push.v self.cam\n" + Call("camera_apply", 1) +
                             Rectangle(10, 10, 40, 40, 0x00FF00) + kit::SayText("@drawn");
    g.Event(object, kDraw, 0, g.Code("camera_draw", draw));
    RoomInfo room;
    room.name = "room_camera";
    room.width = 320;
    room.height = 240;
    room.colour = 0x000000;
    g.Place(g.Room(room), object);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Camera Apply", "@drawn");
    // The positions checked below assume one window pixel per room unit, so any other window size
    // stops the test.
    ASSERT_EQ(320, shot.width);
    ASSERT_EQ(240, shot.height);
    auto at = [&](int px, int py) { return shot.At(px, py); };
    EXPECT_EQ(0xFF0000u, at(25, 25)) << "drawn before the camera";
    EXPECT_EQ(0x00FF00u, at(125, 75)) << "drawn through the camera";
    // Window (112, 62) is room (12, 12), just inside the moved corner. (105, 55) maps to (5, 5)
    // and (145, 95) to (45, 45), just outside on either side, which pins the offset down closely.
    EXPECT_EQ(0x00FF00u, at(112, 62));
    EXPECT_EQ(0x000000u, at(105, 55)) << "outside both";
    EXPECT_EQ(0x000000u, at(145, 95));
}
} // namespace
