// The keyboard and mouse checks end to end: a kit game on the real executable under Xvfb prints,
// frame by frame, what keyboard_check, its pressed and released forms, mouse_check_button and its
// forms and the wheel answer, and which keyboard, key-press and key-release events it got, while
// xdotool sends real keys (letters, both Shift keys, F12, punctuation) and buttons to its window.
#include <gtest/gtest.h>

#include <map>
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
using e2e::Number;
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::Text;
using kit::GameBuilder;

constexpr int kCreate = 0, kStep = 3, kBeginStep = 1 /* of the step */, kKeyboard = 5, kMouse = 6, kKeyPress = 9,
              kKeyRelease = 10;

// The keys watched: A, the two Shift keys and the generic Shift, F12, and ; , . / [
const int kKeys[] = {65, 160, 161, 16, 129, 186, 188, 190, 191, 219};

// Assembly: writes "@<frame> <what>".
std::string SayInFrame(const std::string& what)
{
    return Text("@") + Read("frames") + "call.i string 1\nadd.v.v\n" + Text(" " + what) +
           "add.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

// Assembly: writes the line when the call that `pushed` makes answers non-zero.
std::string SayWhen(const std::string& pushed, const std::string& what, const std::string& label)
{
    return pushed + Number(0) + "set.v.v ne\nbf " + label + "\n" + SayInFrame(what) + label + ":\n";
}

GameBuilder KeyCheckGame()
{
    GameBuilder g;
    g.setup.general.displayName = "Key Checks";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int o = g.Object("obj_checks");
    g.Event(o, kCreate, 0, g.Code("checks_create", Set("frames", Number(0))));
    // The frame count moves first, so that the events and the checks of one frame share it.
    g.Event(o, kStep, kBeginStep, g.Code("checks_begin", Set("frames", Read("frames") + Number(1) + "add.v.v\n")));
    std::string step;
    int n = 0;
    auto label = [&] { return "l" + std::to_string(n++); };
    for (int k : kKeys)
    {
        const std::string key = std::to_string(k);
        step += SayWhen(Call("keyboard_check", {Number(k)}), "held " + key, label());
        step += SayWhen(Call("keyboard_check_pressed", {Number(k)}), "pressed " + key, label());
        step += SayWhen(Call("keyboard_check_released", {Number(k)}), "released " + key, label());
    }
    for (int b = 1; b <= 3; ++b)
    {
        const std::string button = std::to_string(b);
        step += SayWhen(Call("mouse_check_button", {Number(b)}), "button held " + button, label());
        step += SayWhen(Call("mouse_check_button_pressed", {Number(b)}), "button pressed " + button, label());
        step += SayWhen(Call("mouse_check_button_released", {Number(b)}), "button released " + button, label());
    }
    step += SayWhen(Call("mouse_check_button", {Number(-1)}), "button held any", label());
    step += SayWhen(Call("mouse_wheel_up", {}), "wheel up", label());
    step += SayWhen(Call("mouse_wheel_down", {}), "wheel down", label());
    step += Read("frames") + Number(20) + "set.v.v eq\nbf notready\n" + SayInFrame("ready") + "notready:\n";
    g.Event(o, kStep, 0, g.Code("checks_step", step));
    for (int k : kKeys)
    {
        const std::string key = std::to_string(k);
        g.Event(o, kKeyboard, k, g.Code("event_key_" + key, SayInFrame("event key " + key)));
        g.Event(o, kKeyPress, k, g.Code("event_press_" + key, SayInFrame("event press " + key)));
        g.Event(o, kKeyRelease, k, g.Code("event_release_" + key, SayInFrame("event release " + key)));
    }
    g.Event(o, kMouse, 60, g.Code("event_wheel_up", SayInFrame("event wheel up")));
    g.Event(o, kMouse, 61, g.Code("event_wheel_down", SayInFrame("event wheel down")));
    g.Event(o, kKeyPress, 27, g.Code("event_escape", SayInFrame("escape") + "call.i game_end 0\npopz.v\n"));
    kit::RoomInfo room;
    room.name = "room_checks";
    room.width = 320;
    room.height = 240;
    g.Place(g.Room(room), o);
    return g;
}

std::string Xdo(const std::string& arguments)
{
    return kit::CommandOutput("DISPLAY=" + e2e::Xvfb::Display() + " xdotool " + arguments);
}

// The game's lines without their frame numbers, and the first frame each was written in.
struct Seen
{
    std::map<std::string, int> firstFrame;
    std::vector<std::string> order;
};

Seen Lines(const std::string& output)
{
    Seen seen;
    for (const std::string& line : Said(output))
    {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string what = line.substr(space + 1);
        const int frame = atoi(line.substr(0, space).c_str());
        if (seen.firstFrame.emplace(what, frame).second) seen.order.push_back(what);
    }
    return seen;
}

bool WaitForLine(const e2e::Engine& engine, const std::string& what, double seconds)
{
    const auto start = e2e::Clock::now();
    while (e2e::SecondsSince(start) < seconds)
    {
        if (Lines(engine.Output()).firstFrame.count(what) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class E2EKeyChecks : public e2e::DisplayTest
{
  protected:
    void SetUp() override
    {
        e2e::DisplayTest::SetUp();
        if (IsSkipped()) return;
        if (kit::CommandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    }
};

TEST_F(E2EKeyChecks, RealKeysAndButtonsReachTheChecksAndTheEventsOfEveryCode)
{
    GameBuilder g = KeyCheckGame();
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    e2e::XClient x(e2e::Xvfb::Display());
    ASSERT_TRUE(x.Open());
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(engine.Started());
    const unsigned long window = x.FindWindow("Key Checks", 60);
    ASSERT_NE(window, 0ul) << engine.Output();
    ASSERT_TRUE(WaitForLine(engine, "ready", 60)) << engine.Output();
    const std::string id = std::to_string(window);
    Xdo("windowfocus --sync " + id);
    Xdo("mousemove --window " + id + " 160 120");

    // Each key goes down, is seen held, and goes up; each step waits for what it causes.
    const struct
    {
        const char* keysym;
        int code;
    } keys[] = {{"a", 65},       {"Shift_L", 160}, {"Shift_R", 161},   {"F12", 129},         {"semicolon", 186},
                {"comma", 188},  {"period", 190},  {"slash", 191},     {"bracketleft", 219}};
    for (const auto& k : keys)
    {
        const std::string code = std::to_string(k.code);
        Xdo(std::string("keydown ") + k.keysym);
        EXPECT_TRUE(WaitForLine(engine, "held " + code, 60)) << k.keysym << "\n" << engine.Output();
        Xdo(std::string("keyup ") + k.keysym);
        EXPECT_TRUE(WaitForLine(engine, "released " + code, 60)) << k.keysym << "\n" << engine.Output();
    }
    // X buttons 1, 3 and 2 are the engine's left, right and middle: 1, 2 and 3.
    const struct
    {
        int xButton, button;
    } buttons[] = {{1, 1}, {3, 2}, {2, 3}};
    for (const auto& b : buttons)
    {
        const std::string button = std::to_string(b.button);
        Xdo("mousedown " + std::to_string(b.xButton));
        EXPECT_TRUE(WaitForLine(engine, "button held " + button, 60)) << b.xButton << "\n" << engine.Output();
        Xdo("mouseup " + std::to_string(b.xButton));
        EXPECT_TRUE(WaitForLine(engine, "button released " + button, 60)) << b.xButton << "\n" << engine.Output();
    }
    Xdo("click 4");
    EXPECT_TRUE(WaitForLine(engine, "wheel up", 60)) << engine.Output();
    Xdo("click 5");
    EXPECT_TRUE(WaitForLine(engine, "wheel down", 60)) << engine.Output();
    Xdo("key Escape");
    const e2e::Exit e = engine.Wait(60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(0, e.status) << Describe(e);

    const Seen seen = Lines(e.output);
    auto frame = [&](const std::string& what) {
        const auto it = seen.firstFrame.find(what);
        return it != seen.firstFrame.end() ? it->second : -1;
    };
    for (const auto& k : keys)
    {
        const std::string code = std::to_string(k.code);
        // The events run before the step event, in the frame in which the checks answer.
        EXPECT_NE(-1, frame("pressed " + code)) << k.keysym << "\n" << Describe(e);
        EXPECT_EQ(frame("pressed " + code), frame("event press " + code)) << k.keysym;
        EXPECT_EQ(frame("pressed " + code), frame("held " + code)) << k.keysym;
        EXPECT_EQ(frame("pressed " + code), frame("event key " + code)) << k.keysym;
        EXPECT_NE(-1, frame("released " + code)) << k.keysym;
        EXPECT_EQ(frame("released " + code), frame("event release " + code)) << k.keysym;
        EXPECT_LT(frame("pressed " + code), frame("released " + code)) << k.keysym;
    }
    // Either Shift key holds the generic one.
    EXPECT_EQ(frame("pressed 160"), frame("pressed 16"));
    EXPECT_EQ(frame("released 160"), frame("event release 16"));
    for (const auto& b : buttons)
    {
        const std::string button = std::to_string(b.button);
        EXPECT_NE(-1, frame("button pressed " + button)) << b.xButton;
        EXPECT_EQ(frame("button pressed " + button), frame("button held " + button)) << b.xButton;
        EXPECT_LT(frame("button pressed " + button), frame("button released " + button)) << b.xButton;
    }
    EXPECT_EQ(frame("button pressed 1"), frame("button held any"));
    EXPECT_EQ(frame("wheel up"), frame("event wheel up"));
    EXPECT_EQ(frame("wheel down"), frame("event wheel down"));
    EXPECT_NE(-1, frame("escape"));
}
} // namespace
