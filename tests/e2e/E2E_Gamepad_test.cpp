// Gamepads end to end: the real executable with a preloaded library that answers the event-device
// calls from a fixture pad and its recorded stream; a kit game logs the system events and its
// button and axis readings each step, until the pad goes away.
#include <gtest/gtest.h>

#include <linux/input.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Number;
using e2e::Read;
using e2e::Set;
using e2e::Show;
using e2e::Text;
using kit::GameBuilder;
using kit::RoomInfo;

// A pad is made of two files in a fixture folder: a text description and a stream of raw
// input_event records. RunWithPad starts the engine with environment variables that load the
// device library and point it at that folder, so the fixture must be written first. The game
// prints its readings in the step event and the pad's arrival and loss in the system event. The
// tests compare whole lists of filtered lines, so the order of steps and system events is checked
// as well as the values.
constexpr int kStep = 3, kOther = 7;

// The sanitizer runtime must come first among preloaded objects: its path as this process mapped it.
std::string SanitizerRuntime()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
    {
        // A maps line ends with the path of the mapped file and has no slash before it, so the
        // text from the first slash on is the path. Anonymous memory has no slash and is passed
        // over.
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) return line.substr(at);
    }
    // Empty means that this process has no such library mapped; RunWithPad then preloads the
    // device library alone.
    return "";
}

// The records go out as they lie in memory, the same layout a read from an event device gives. An
// empty list leaves an empty file, a pad that never reports anything.
void Write(const std::string& path, const std::vector<input_event>& events)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(events.data()), std::streamsize(events.size() * sizeof(input_event)));
}

input_event Ev(uint16_t type, uint16_t code, int32_t value)
{
    // The time fields stay zero; just type, code and value are set.
    input_event e = {};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

std::string SystemEvent();

GameBuilder GamepadGame()
{
    GameBuilder g;
    g.setup.general.displayName = "Gamepads";
    const int o = g.Object("obj_pad");
    // The counter is raised before it is printed, so the first step shows 1. In the sixth step the
    // comparison with 6 holds, the branch to go_on is not taken and the game ends after printing
    // that step's readings.
    const std::string step =
        Set("frames", Read("frames") + Number(1) + "add.v.v\n") + Show("step", Read("frames")) +
        Show("connected", Call("gamepad_is_connected", {Number(0)})) +
        Show("a", Call("gamepad_button_check", {Number(0), Number(32769)})) +
        Show("pressed", Call("gamepad_button_check_pressed", {Number(0), Number(32769)})) +
        Show("leftx", Call("gamepad_axis_value", {Number(0), Number(32785)})) +
        Show("trigger", Call("gamepad_button_value", {Number(0), Number(32775)})) +
        Read("frames") + Number(6) + "set.v.v eq\nbf go_on\ncall.i game_end 0\npopz.v\ngo_on:\n";
    // The description is asked for in the create event, before the first step, so the pad must
    // already be known by then.
    g.Event(o, 0, 0, g.Code("pad_create", Set("frames", Number(0)) +
                                              Show("description", Call("gamepad_get_description", {Number(0)}))));
    g.Event(o, kStep, 0, g.Code("pad_step", step));
    g.Event(o, kOther, 75, g.Code("pad_system", SystemEvent()));
    RoomInfo room;
    room.name = "room_pad";
    g.Place(g.Room(room), o);
    return g;
}

// The fixture pad of slot 0 in a directory of the game's own.
std::string WritePad(const e2e::GameDir& dir, bool vanish, const std::vector<input_event>& stream)
{
    // An empty return tells the caller that the folder could not be made; the tests assert on it
    // before starting the engine.
    const std::string fixture = dir.File("evdev");
    if (mkdir(fixture.c_str(), 0755) != 0) return "";
    // The axis ranges decide the readings: ABS_X (0) runs from -32768 to 32767, so 16384 reads as
    // 0.50, and ABS_Z (2) runs from 0 to 255, so 255 reads as 1.00. The stream object is a
    // temporary, so the file is closed at the end of this statement, before the engine can read
    // it.
    std::ofstream(fixture + "/event0.dev") << "name E2E Pad\n"
                                           << (vanish ? "vanish\n" : "") << "id 3 045e 028e 0114\n"
                                           << "key 304 305 307 308 310 311 314 315 316 317 318\n"
                                           << "abs 0 0 -32768 32767 0\nabs 1 0 -32768 32767 0\n"
                                           << "abs 2 0 0 255 0\nabs 3 0 -32768 32767 0\n"
                                           << "abs 4 0 -32768 32767 0\nabs 5 0 0 255 0\n"
                                           << "abs 16 0 -1 1 0\nabs 17 0 -1 1 0\n";
    Write(fixture + "/event0.stream", stream);
    return fixture;
}

// Runs the engine with the preloaded device library answering from the fixture directory.
e2e::Exit RunWithPad(const e2e::GameDir& dir, const std::string& fixture)
{
    const std::string runtime = SanitizerRuntime();
    const std::string preload = (runtime.empty() ? "" : runtime + ":") + EVDEV_PRELOAD_LIBRARY;
    // A child inherits the environment it is launched with, so the variables are set just before
    // the engine starts and removed right after. Left in place, they would reach later children of
    // this test process too.
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("LOOMCRAFT_EVDEV_FIXTURE", fixture.c_str(), 1);
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    unsetenv("LD_PRELOAD");
    unsetenv("LOOMCRAFT_EVDEV_FIXTURE");
    return engine.Wait(60);
}

// What the game said, without the audio status among the system events.
std::vector<std::string> PadLines(const std::string& output)
{
    std::vector<std::string> said;
    // The audio status event carries no pad_index, so its second line reads "pad undefined"; both
    // of its lines are dropped.
    for (const std::string& line : e2e::Said(output))
        if (line != "system audio_system_status" && line != "pad undefined") said.push_back(line);
    return said;
}

std::string SystemEvent()
{
    // The key is looked up in the map of the running event; a key that is absent prints as
    // "undefined".
    const auto field = [](const char* key) {
        return Call("ds_map_find_value", {"push.v builtin.async_load\n", Text(key)});
    };
    return Show("system", field("event_type")) + Show("pad", field("pad_index"));
}

class E2EGamepad : public e2e::DisplayTest
{
};

TEST_F(E2EGamepad, AFixturePadIsDiscoveredAndReadEachStep)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    GameBuilder g = GamepadGame();
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    // One report per input update: A down with the stick right, then the trigger, then A up; the
    // fourth update finds the stream dry and the device gone, the fifth reports it lost.
    const std::string fixture =
        WritePad(dir, true,
                 {Ev(EV_KEY, BTN_SOUTH, 1), Ev(EV_ABS, ABS_X, 16384), Ev(EV_SYN, SYN_REPORT, 0), Ev(EV_ABS, ABS_Z, 255),
                  Ev(EV_SYN, SYN_REPORT, 0), Ev(EV_KEY, BTN_SOUTH, 0), Ev(EV_ABS, ABS_X, 0), Ev(EV_SYN, SYN_REPORT, 0)});
    ASSERT_FALSE(fixture.empty());
    const e2e::Exit e = RunWithPad(dir, fixture);
    ASSERT_TRUE(e.exited) << e2e::Describe(e);
    EXPECT_EQ(e.status, 0) << e2e::Describe(e);

    // The description differs from the fixture's name "E2E Pad". Within a frame the step's lines
    // come before the system event's, so step 1 reads the pad before "discovered" is printed. A
    // stays down for two steps but counts as pressed in the first alone. The trigger keeps its
    // last value through step 4 and drops to 0 once the pad is reported lost.
    const std::vector<std::string> want = {
        "description Xbox 360 Controller",
        "step 1", "connected 1", "a 1", "pressed 1", "leftx 0.50", "trigger 0",
        "system gamepad discovered", "pad 0",
        "step 2", "connected 1", "a 1", "pressed 0", "leftx 0.50", "trigger 1.00",
        "step 3", "connected 1", "a 0", "pressed 0", "leftx 0", "trigger 1.00",
        "step 4", "connected 1", "a 0", "pressed 0", "leftx 0", "trigger 1.00",
        "step 5", "connected 0", "a 0", "pressed 0", "leftx 0", "trigger 0",
        "system gamepad lost", "pad 0",
        "step 6", "connected 0", "a 0", "pressed 0", "leftx 0", "trigger 0",
    };
    EXPECT_EQ(e2e::Join(PadLines(e.output)), e2e::Join(want)) << e2e::Describe(e);
    // The guid is built from the fixture's id line, each 16-bit number low byte first and padded
    // with two zero bytes: 3 gives 03000000, 045e gives 5e040000, 028e gives 8e020000 and 0114
    // gives 14010000.
    EXPECT_NE(e.output.find("looks like a joystick with guid : 030000005e0400008e02000014010000"), std::string::npos);
}

TEST_F(E2EGamepad, ARestartedGameLearnsOfThePadAgain)
{
    GameBuilder g;
    g.setup.general.displayName = "Gamepad Restart";
    // The run count is global because it must outlive the restart: create raises it to 1 and then
    // to 2. The instance's own frames counter is set back to 0 by each create event.
    g.setup.globalInits.push_back(uint32_t(g.Code("pad_init", "push.d 0\nconv.d.v\npop.v.v global.runs\n")));
    const int o = g.Object("obj_pad");
    g.Event(o, 0, 0,
            g.Code("pad_create", "push.v global.runs\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.runs\n" +
                                     Set("frames", Number(0)) + Show("run", "push.v global.runs\n")));
    // The second step restarts the first run and ends the second.
    g.Event(o, kStep, 0,
            g.Code("pad_step", Set("frames", Read("frames") + Number(1) + "add.v.v\n") + Read("frames") + Number(2) +
                                   "set.v.v eq\nbf go_on\npush.v global.runs\npush.d 2\nconv.d.v\nset.v.v lt\n"
                                   "bf finish\ncall.i game_restart 0\npopz.v\nexit.i\n"
                                   "finish: call.i game_end 0\npopz.v\ngo_on:\n"));
    g.Event(o, kOther, 75, g.Code("pad_system", SystemEvent()));
    RoomInfo room;
    room.name = "room_pad";
    g.Place(g.Room(room), o);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    // This pad does not vanish and sends nothing, so the second discovery can come from the
    // restart alone.
    const std::string fixture = WritePad(dir, false, {});
    ASSERT_FALSE(fixture.empty());
    const e2e::Exit e = RunWithPad(dir, fixture);
    ASSERT_TRUE(e.exited) << e2e::Describe(e);
    EXPECT_EQ(e.status, 0) << e2e::Describe(e);
    // No "gamepad lost" stands between the runs: the restarted game is told of a pad that never
    // went away.
    const std::vector<std::string> want = {"run 1", "system gamepad discovered", "pad 0",
                                           "run 2", "system gamepad discovered", "pad 0"};
    EXPECT_EQ(e2e::Join(PadLines(e.output)), e2e::Join(want)) << e2e::Describe(e);
}
} // namespace
