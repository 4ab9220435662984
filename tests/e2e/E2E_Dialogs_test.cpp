// Modal dialogs end to end: a kit game asks a question, a number and a text and shows a message
// from its create event; the test answers each in the engine's dialog window through xdotool
// (XTest) or closes it as a window manager would, and reads the answers the game logged.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Describe;
using e2e::Do;
using e2e::Number;
using e2e::Said;
using e2e::Show;
using e2e::Text;

constexpr int kCreate = 0;
constexpr const char* kCaption = "Dialog Game";

std::string Xdo(const std::string& arguments)
{
    return kit::CommandOutput("DISPLAY=" + e2e::Xvfb::Display() + " xdotool " + arguments + " 2>/dev/null");
}

// The dialog window once it is on screen: the visible window of the caption that is 480 x 240.
unsigned long WaitForDialog(double seconds)
{
    const auto start = e2e::Clock::now();
    while (e2e::SecondsSince(start) < seconds)
    {
        std::istringstream ids(Xdo(std::string("search --onlyvisible --name '^") + kCaption + "$'"));
        std::string id;
        while (ids >> id)
            if (Xdo("getwindowgeometry " + id).find("Geometry: 480x240") != std::string::npos)
                return std::stoul(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

bool WaitForLine(const e2e::Engine& engine, const std::string& prefix, double seconds)
{
    const auto start = e2e::Clock::now();
    while (e2e::SecondsSince(start) < seconds)
    {
        for (const std::string& line : Said(engine.Output()))
            if (line.rfind(prefix, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// After each dialog: no key and no button held for the game.
std::string Input()
{
    return Show("keys", Call("keyboard_check", {Number(1)})) +
           Show("buttons", Call("mouse_check_button", {Number(-1)}));
}

TEST(E2EDialogs, ModalDialogsAnswerTheGameAndLeaveNoInputBehind)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    if (kit::CommandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    kit::GameBuilder g;
    g.setup.general.displayName = kCaption;
    const int o = g.Object("obj_dialogs");
    const std::string code = Show("question", Call("show_question", {Text("Two#lines")})) + Input() +
                             Show("integer", Call("get_integer", {Text("Lives"), Number(3)})) + Input() +
                             Show("string", Call("get_string", {Text("Name"), Text("Bob")})) + Input() +
                             Do("show_message", {Text("Bye")}) + Input() + Do("game_end", {});
    g.Event(o, kCreate, 0, g.Code("dialogs_create", code));
    g.Place(g.Room(kit::RoomInfo{}), o);
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());

    e2e::Engine engine(dir, {}, display);
    ASSERT_TRUE(engine.Started());
    // The buttons' centres: YES and OK of the input dialog at (120, 200), the message's OK at (240, 210).
    auto click = [](unsigned long window, int cx, int cy) {
        Xdo("mousemove --window " + std::to_string(window) + " " + std::to_string(cx) + " " + std::to_string(cy) +
            " click 1");
    };
    unsigned long dialog = WaitForDialog(60);
    ASSERT_NE(0ul, dialog) << engine.Output();
    click(dialog, 120, 200);
    ASSERT_TRUE(WaitForLine(engine, "buttons", 60)) << engine.Output();

    dialog = WaitForDialog(60);
    ASSERT_NE(0ul, dialog) << engine.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the focus follows the map
    Xdo("type 0");
    click(dialog, 120, 200);
    ASSERT_TRUE(WaitForLine(engine, "integer", 60)) << engine.Output();

    dialog = WaitForDialog(60);
    ASSERT_NE(0ul, dialog) << engine.Output();
    x.Close(dialog);
    ASSERT_TRUE(WaitForLine(engine, "string", 60)) << engine.Output();

    dialog = WaitForDialog(60);
    ASSERT_NE(0ul, dialog) << engine.Output();
    click(dialog, 240, 210);

    const e2e::Exit e = engine.Wait(60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(0, e.status) << Describe(e);
    EXPECT_EQ((std::vector<std::string>{"question 1", "keys 0", "buttons 0", "integer 30", "keys 0", "buttons 0",
                                        "string ", "keys 0", "buttons 0", "keys 0", "buttons 0"}),
              Said(e.output))
        << Describe(e);
    EXPECT_NE(std::string::npos, e.output.find("Dialog Window closed")) << Describe(e);
}
} // namespace
