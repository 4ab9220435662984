// Gestures end to end on the real executable under Xvfb: taps, double taps, drags and flicks
// from xdotool's presses and moves (X11 feeds pointer device 0 only), and pinches and rotations
// of two touches from an input playback buffer the test writes, whose frames carry all ten
// devices. The objects log each gesture event with values of its event_data map.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

constexpr int kCreate = 0, kAlarm = 2, kGesture = 13;

std::string Data(const std::string& key)
{
    return Call("ds_map_find_value", {"push.v builtin.event_data\n", Text(key)});
}

// A 320 x 240 game whose 16 x 16 instance at (100, 100) logs the events; `create` runs first and
// the game ends at alarm 0 after `frames` frames.
kit::GameBuilder GestureGame(const std::string& caption, const std::string& create, int frames,
                             const std::vector<std::pair<int, std::string>>& events)
{
    kit::GameBuilder g;
    g.setup.general.displayName = caption;
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    e2e::AddWhiteSprite(g, "spr_pad");
    kit::ObjectInfo& info = g.setup.objects.emplace_back();
    info.name = "obj_pad";
    info.sprite = 0;
    const int o = int(g.setup.objects.size()) - 1;
    g.Event(o, kCreate, 0, g.Code("pad_create", create + e2e::SetAlarm(0, frames)));
    g.Event(o, kAlarm, 0, g.Code("pad_end", Do("game_end", {})));
    for (const auto& [subtype, code] : events)
        g.Event(o, kGesture, subtype, g.Code("pad_gesture_" + std::to_string(subtype), code));
    kit::RoomInfo room;
    room.name = "room_pad";
    room.width = 320;
    room.height = 240;
    g.Place(g.Room(room), o, 100, 100);
    return g;
}

// One frame of ten devices: position and button 1 of each; the rest of the 21 values zero.
struct DeviceFrame
{
    int32_t x = 0, y = 0;
    bool down = false;
};

void PutS32(std::vector<uint8_t>& out, int64_t v)
{
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(u >> (8 * i)));
}

// An input playback buffer of flag 2 (all ten devices), packed as one zlib stream.
std::vector<uint8_t> PlaybackFile(const std::vector<std::vector<DeviceFrame>>& frames)
{
    std::vector<uint8_t> raw;
    PutS32(raw, 20817);
    for (int i = 0; i < 18; ++i) // seed, index and the sixteen generator words
        PutS32(raw, i == 0 ? 1 : 0);
    PutS32(raw, 0);
    PutS32(raw, int64_t(frames.size()));
    PutS32(raw, 2);
    raw.push_back(0); // the name
    for (const auto& frame : frames)
        for (int d = 0; d < 10; ++d)
        {
            const DeviceFrame f = d < int(frame.size()) ? frame[size_t(d)] : DeviceFrame{};
            PutS32(raw, f.x);
            PutS32(raw, f.y);
            PutS32(raw, f.down ? 1 : 0);
            PutS32(raw, f.down ? 1 : 0);
            for (int b = 0; b < 5; ++b)
            {
                PutS32(raw, b == 0 && f.down ? 1 : 0);
                PutS32(raw, 0);
                PutS32(raw, 0);
            }
            PutS32(raw, 0);
            PutS32(raw, 0);
        }
    uLongf length = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(length);
    EXPECT_EQ(Z_OK, compress(packed.data(), &length, raw.data(), uLong(raw.size())));
    packed.resize(length);
    return packed;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

double ValueOf(const std::string& line)
{
    return atof(line.substr(line.rfind(' ') + 1).c_str());
}

TEST(E2EGestures, PinchesAndRotationsOfTwoPlayedBackTouches)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    std::vector<std::vector<DeviceFrame>> frames;
    // Apart along their line around (108, 108), then both up.
    for (int i = 0; i < 10; ++i)
        frames.push_back({{108 - 10 - 6 * i, 108, true}, {108 + 10 + 6 * i, 108, true}});
    for (int i = 0; i < 3; ++i)
        frames.push_back({});
    // Around the same centre: the vector from the first touch to the second turns from -60 to +25
    // degrees (measured from +y), crossing +y once the rotation runs; under 90 degrees in all, so
    // the turning touches never read as a pinch.
    for (int i = 0; i <= 17; ++i)
    {
        const double a = (-60.0 + 5.0 * i) * 3.14159265358979 / 180.0;
        const int dx = int(std::lround(20 * std::sin(a))), dy = int(std::lround(20 * std::cos(a)));
        frames.push_back({{108 - dx, 108 - dy, true}, {108 + dx, 108 + dy, true}});
    }
    frames.push_back({});
    frames.push_back({});

    const std::vector<std::pair<int, std::string>> events = {
        {6, Show("pinch start", Data("relativescale"))},
        {8, Show("pinch out", Data("relativescale"))},
        {7, Show("pinch in", Data("relativescale"))},
        {9, Show("pinch end", Data("relativescale")) + Show("pinch end absolute", Data("absolutescale"))},
        {10, Show("rotate start", Data("touch2"))},
        {11, Show("rotating", Data("relativeangle"))},
        {12, Show("rotate end", Data("absoluteangle"))},
    };
    kit::GameBuilder g = GestureGame("Pinches", Do("zub_input_playback", {Text("touches.dat")}), 90, events);
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    ASSERT_TRUE(dir.WriteBytes("touches.dat", PlaybackFile(frames)));
    const e2e::Exit e = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(0, e.status) << Describe(e);
    const std::vector<std::string> said = Said(e.output);

    EXPECT_EQ(std::vector<std::string>{"pinch start 1"}, Starting(said, "pinch start")) << Describe(e);
    const auto outs = Starting(said, "pinch out");
    ASSERT_FALSE(outs.empty()) << Describe(e);
    for (const std::string& l : outs)
        EXPECT_GT(ValueOf(l), 1.0) << l;
    EXPECT_TRUE(Starting(said, "pinch in").empty()) << Describe(e);
    const auto ends = Starting(said, "pinch end");
    ASSERT_GE(ends.size(), 2u) << Describe(e);
    EXPECT_EQ("pinch end 1", ends[0]);
    EXPECT_EQ("pinch end absolute 1", ends[1]);

    const auto starts = Starting(said, "rotate start");
    ASSERT_EQ(1u, starts.size()) << Describe(e);
    EXPECT_EQ("rotate start 1", starts[0]) << "the second touch is device 1";
    const auto turns = Starting(said, "rotating");
    ASSERT_GE(turns.size(), 3u) << Describe(e);
    for (const std::string& l : turns)
    {
        EXPECT_GT(std::fabs(ValueOf(l)), 0.0) << l;
        EXPECT_LT(std::fabs(ValueOf(l)), 20.0) << l << ": a small change, never a jump across +y";
    }
    ASSERT_EQ(1u, Starting(said, "rotate end").size()) << Describe(e);
    EXPECT_GT(ValueOf(Starting(said, "rotate end")[0]), 10.0) << Describe(e);
}

std::string Xdo(const std::string& arguments)
{
    return kit::CommandOutput("DISPLAY=" + e2e::Xvfb::Display() + " xdotool " + arguments + " 2>/dev/null");
}

TEST(E2EGestures, TapsDoubleTapsDragsAndFlicksFromTheRealPointer)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    if (kit::CommandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    // Widened so that xdotool's pauses fit: half a second between taps, any moving release flicks.
    const std::string create = Do("gesture_double_tap_time", {Number(0.5)}) +
                               Do("gesture_flick_speed", {Number(0.01)}) + kit::SayText("@ready");
    const std::vector<std::pair<int, std::string>> events = {
        {0, Show("tap", Data("tapcount"))},
        {1, Show("double tap", Data("touch"))},
        {2, Show("drag start", Data("rawposX"))},
        {4, Show("drag end", Data("isflick"))},
        {5, Show("flick", Data("touch"))},
        {64, kit::SayText("@global tap")},
    };
    kit::GameBuilder g = GestureGame("Taps", create, 100000, events);
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());
    e2e::Engine engine(dir, {}, display);
    ASSERT_TRUE(engine.Started());
    const unsigned long window = x.FindWindow("Taps", 60);
    ASSERT_NE(0ul, window) << engine.Output();
    const std::string id = std::to_string(window);
    auto waitFor = [&](const std::string& line) {
        const auto start = e2e::Clock::now();
        while (e2e::SecondsSince(start) < 60)
        {
            for (const std::string& l : Said(engine.Output()))
                if (l == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(waitFor("ready")) << engine.Output();
    // Two taps on the instance, each press held across frames; one xdotool run keeps the pauses even
    // on a loaded machine, where starting a process a step could outlast the double-tap time.
    Xdo("mousemove --window " + id + " 108 108 sleep 0.12 mousedown 1 sleep 0.12 mouseup 1 sleep 0.12 "
        "mousedown 1 sleep 0.12 mouseup 1 sleep 0.12");
    ASSERT_TRUE(waitFor("double tap 0")) << engine.Output();
    // A press held past the drag time, then moved fast and let go while moving.
    std::string drag = "mousemove --window " + id + " 104 104 sleep 0.8 mousedown 1 sleep 0.4";
    for (int i = 0; i < 30; ++i)
        drag += " mousemove_relative 3 0 sleep 0.005";
    Xdo(drag + " mouseup 1");
    ASSERT_TRUE(waitFor("flick 0")) << engine.Output();
    x.Close(window);
    const e2e::Exit e = engine.Wait(60);
    ASSERT_TRUE(e.exited) << Describe(e);
    const std::vector<std::string> said = Said(e.output);
    EXPECT_EQ((std::vector<std::string>{"ready", "tap 1", "global tap", "tap 2", "global tap", "double tap 0",
                                        "drag start 104", "drag end 1", "flick 0"}),
              said)
        << Describe(e);
}
} // namespace
