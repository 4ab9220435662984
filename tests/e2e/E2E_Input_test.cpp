// Input end to end: kit games on the real executable under Xvfb, driven by xdotool (XTest) on
// their window; the events the objects log, a "-record" run replayed with "-playback", input
// playback buffers inside a game, and a visible virtual key read back from the window.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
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
using e2e::Join;
using e2e::Number;
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::Show;
using e2e::Text;
using kit::GameBuilder;
using kit::RoomInfo;

// The log test sends keys and clicks to the game's window and polls the child's output, so that an
// action is sent once the previous one has shown its effect. The file recorded by that run then
// feeds the replays: whole, cut short, and replaced by garbage. The playback buffer test needs no
// outside input, since its game records, saves and replays within itself. The virtual key test
// judges by pixels of the captured window instead of events.
constexpr int kCreate = 0, kAlarm = 2, kStep = 3, kMouse = 6, kOther = 7, kKeyboard = 5, kKeyPress = 9,
              kKeyRelease = 10;

std::string Shell(const std::string& command)
{
    return kit::CommandOutput(command);
}

// Code that writes the line once per instance: the keyboard event runs every frame a key is held.
std::string Once(const std::string& flag, const std::string& line)
{
    // With the flag at 0 the comparison holds, the line is printed and the flag becomes 1; later
    // frames branch straight to the label. The create event must have set the flag to 0 first. The
    // label is named after the flag, so one script can use a given flag once.
    return Read(flag) + Number(0) + "set.v.v eq\nbf skip_" + flag + "\n" + kit::SayText(line) + Set(flag, Number(1)) +
           "skip_" + flag + ":\n";
}

// A game whose object logs its input events; Escape ends it, and step 30 writes a marker. With
// endAt above 0 the game also ends itself at that step.
GameBuilder InputLogGame(const std::string& caption, int endAt = 0)
{
    GameBuilder g;
    g.setup.general.displayName = caption;
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    e2e::AddWhiteSprite(g, "spr_target");
    // The object is appended by hand to give it the sprite, whose box decides what counts as the
    // pointer being "here". Its index is its place in the list.
    kit::ObjectInfo& info = g.setup.objects.emplace_back();
    info.name = "obj_input";
    info.sprite = 0;
    const int o = int(g.setup.objects.size()) - 1;
    g.Event(o, kCreate, 0, g.Code("input_create", Set("seen_a", Number(0)) + Set("frames", Number(0))));
    // The counter is raised first, so the marker comes in the thirtieth step. With endAt at 0 the
    // ending code is left out altogether and Escape is the way out.
    g.Event(o, kStep, 0,
            g.Code("input_step", Set("frames", Read("frames") + Number(1) + "add.v.v\n") + Read("frames") + Number(30) +
                                     "set.v.v eq\nbf not30\n" + kit::SayText("@frame 30") + "not30:\n" +
                                     (endAt > 0 ? Read("frames") + Number(endAt) + "set.v.v eq\nbf notend\n" +
                                                      kit::SayText("@end") + "call.i game_end 0\npopz.v\nnotend:\n"
                                                : std::string())));
    g.Event(o, kKeyboard, 65, g.Code("input_key_a", Once("seen_a", "@key A")));
    // The letter keys use the codes of capital letters, 65 for A, whether or not Shift is held.
    // Mouse events come in two kinds: "here" needs the pointer on the instance, "anywhere" does
    // not.
    const struct
    {
        int type, subtype;
        const char* line;
    } events[] = {
        {kKeyPress, 65, "@press A"},       {kKeyRelease, 65, "@release A"}, {kKeyPress, 66, "@press B"},
        {kKeyRelease, 66, "@release B"},   {kKeyPress, 67, "@press C"},     {kKeyRelease, 67, "@release C"},
        {kKeyPress, 16, "@press Shift"}, {kKeyRelease, 16, "@release Shift"},
        {kMouse, 4, "@left pressed here"}, {kMouse, 53, "@left pressed anywhere"},
        {kMouse, 7, "@left released here"}, {kMouse, 5, "@right pressed here"}, {kMouse, 8, "@right released here"},
        {kMouse, 60, "@wheel up"},          {kMouse, 61, "@wheel down"},     {kMouse, 10, "@enter"},
        {kMouse, 11, "@leave"},
    };
    // The running number gives each event's code entry a name of its own.
    int n = 0;
    for (const auto& e : events)
        g.Event(o, e.type, e.subtype, g.Say("input_event_" + std::to_string(n++), {e.line}));
    g.Event(o, kKeyPress, 27, g.Say("input_escape", {"@escape"}, "call.i game_end 0\npopz.v\n"));
    RoomInfo room;
    room.name = "room_input";
    room.width = 320;
    room.height = 240;
    // At (100, 100) the 16 x 16 sprite covers 100 to 115 both ways, so the driver's (108, 108) is
    // on it and (300, 200) and (10, 10) are off it.
    g.Place(g.Room(room), o, 100, 100);
    return g;
}

std::string Xdo(const std::string& arguments)
{
    // The display is set for this one command, so the test's own environment stays as it was.
    return Shell("DISPLAY=" + e2e::Xvfb::Display() + " xdotool " + arguments);
}

class E2EInput : public e2e::DisplayTest
{
  protected:
    void SetUp() override
    {
        e2e::DisplayTest::SetUp();
        // GTEST_SKIP returns only from the function it stands in, so a skip in the base SetUp has
        // to be noticed here.
        if (IsSkipped()) return;
        // "command -v" prints the path of a program it finds and nothing otherwise.
        if (Shell("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    }
};

// Waits until the game has written the line (without its "@") n times.
bool WaitForCount(const e2e::Engine& engine, const std::string& line, size_t n, double seconds)
{
    // Each pass counts over the whole output so far, so n is a total since the game started, not
    // since the call. A higher count passes too; false means that the time ran out.
    const auto start = e2e::Clock::now();
    while (e2e::SecondsSince(start) < seconds)
    {
        size_t count = 0;
        for (const std::string& l : Said(engine.Output()))
            count += l == line ? 1 : 0;
        if (count >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Plays the input of the log game on its window, each step waiting for the line it causes.
void DriveInputLog(const e2e::Engine& engine, unsigned long window)
{
    const std::string id = std::to_string(window);
    // A missed line is recorded as a failure without stopping, so the remaining steps still run
    // and the last one can end the game by Escape.
    auto step = [&](const std::string& arguments, const std::string& line, size_t n) {
        Xdo(arguments);
        EXPECT_TRUE(WaitForCount(engine, line, n, 60)) << arguments << "\n" << engine.Output();
    };
    ASSERT_TRUE(WaitForCount(engine, "leave", 1, 60)) << "the first evaluation, the pointer elsewhere\n"
                                                       << engine.Output();
    // Keys go to the window that has the focus, so it must have it before the first key is sent;
    // --sync waits for that.
    Xdo("windowfocus --sync " + id);
    // Waiting for the marker here puts "frame 30" ahead of the first key in the log, where the
    // expected list has it.
    step("mousemove --window " + id + " 300 200", "frame 30", 1);
    step("key a", "release A", 1);
    // Only the last line is awaited; that B came before C is left to the comparison of the whole
    // log.
    step("type bc", "release C", 1);
    step("keydown Shift_L", "press Shift", 1);
    step("keyup Shift_L", "release Shift", 1);
    step("mousemove --window " + id + " 108 108", "enter", 1);
    // The release is the last of the three lines that this click causes, so waiting for it covers
    // the press lines too.
    step("click 1", "left released here", 1);
    step("click 3", "right released here", 1);
    step("click 4", "wheel up", 1);
    step("click 5", "wheel down", 1);
    // The count is 2 because the first "leave" was printed at the start, before the pointer had
    // been on the instance.
    step("mousemove --window " + id + " 10 10", "leave", 2);
    // Off the instance a click logs the "anywhere" line alone, now for the second time.
    step("click 1", "left pressed anywhere", 2);
    step("key Escape", "escape", 1);
}

// The held-key line "key A" stands before "press A": in the frame of the press the keyboard event
// runs first. The same click gives "here" before "anywhere".
const std::vector<std::string> kInputLog = {
    "leave", "frame 30", "key A", "press A", "release A", "press B", "release B", "press C", "release C",
    "press Shift", "release Shift", "enter", "left pressed here", "left pressed anywhere",
    "left released here", "right pressed here", "right released here", "wheel up", "wheel down", "leave",
    "left pressed anywhere", "escape"};

TEST_F(E2EInput, KeysAndThePointerOnTheWindowRaiseTheObjectsEventsInOrder)
{
    GameBuilder g = InputLogGame("Input Log");
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const std::string raw = dir.File("input.raw");
    e2e::XClient x(e2e::Xvfb::Display());
    ASSERT_TRUE(x.Open());
    Xdo("mousemove 0 0"); // away from where the game's instance will be
    // Declared outside the block because the replay is compared with what this run printed.
    std::vector<std::string> recorded;
    {
        e2e::Engine engine(dir, {"-record", raw}, e2e::Xvfb::Display());
        ASSERT_TRUE(engine.Started());
        const unsigned long window = x.FindWindow("Input Log", 60);
        ASSERT_NE(window, 0ul) << engine.Output();
        DriveInputLog(engine, window);
        const e2e::Exit e = engine.Wait(60);
        ASSERT_TRUE(e.exited) << Describe(e);
        EXPECT_EQ(0, e.status) << Describe(e);
        recorded = Said(e.output);
        EXPECT_EQ(Join(kInputLog), Join(recorded)) << Describe(e);
    }
    std::error_code error;
    // The size is taken after the recording game has exited, when the file is complete.
    const uintmax_t size = std::filesystem::file_size(raw, error);
    ASSERT_FALSE(error);
    // The driver waited for step 30 before its first key, so more than 30 frames must have been
    // written. A whole number of frames leaves no remainder: 31 frames would be 159526 bytes.
    EXPECT_GT(size, 30u * 5146u);
    EXPECT_EQ(0u, size % 5146u) << "the file is 5146 bytes a frame";

    // Replayed without any input: the same events in the same order, and the game ends itself.
    const e2e::Exit replay = e2e::RunEngine(dir, {"-playback", raw}, e2e::Xvfb::Display(), 120);
    ASSERT_TRUE(replay.exited) << Describe(replay);
    EXPECT_EQ(0, replay.status) << Describe(replay);
    EXPECT_EQ(Join(recorded), Join(Said(replay.output))) << Describe(replay);

    // A cut file and a file of garbage end playback without a crash; the test closes the window.
    std::vector<uint8_t> bytes;
    {
        FILE* f = fopen(raw.c_str(), "rb");
        ASSERT_NE(nullptr, f);
        bytes.resize(size);
        ASSERT_EQ(size, fread(bytes.data(), 1, size, f));
        fclose(f);
    }
    // Twenty whole frames and 1000 bytes of the next, 103920 bytes in all, so the file breaks off
    // inside a frame. The range needs a recording longer than that.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 20 * 5146 + 1000);
    // Forty frames and 77 bytes, so this file does not end on a frame boundary either.
    std::vector<uint8_t> garbage(40 * 5146 + 77);
    // A linear generator with a fixed start gives the same garbage in each run; the product wraps
    // at 32 bits. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    uint32_t r = 99;
    for (uint8_t& b : garbage)
    {
        r = r * 1664525u + 1013904223u;
        b = uint8_t(r >> 24);
    }
    // The same input file played by the game that ends itself at step 40.
    GameBuilder ending = InputLogGame("Input Log", 40);
    ASSERT_TRUE(dir.WriteBytes("game.unx", ending.Build()));
    // The cut file stops before the part where Escape was pressed, so that game has to reach its
    // own end at step 40.
    for (const auto* file : {&cut, &garbage})
    {
        const std::string path = dir.File("damaged.raw");
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(file->data(), 1, file->size(), f);
        fclose(f);
        e2e::Engine engine(dir, {"-playback", path}, e2e::Xvfb::Display());
        const e2e::Exit e = engine.Wait(120);
        EXPECT_TRUE(e.exited) << Describe(e);
        EXPECT_EQ(0, e.status) << Describe(e);
        // Garbage may press Escape before step 40; either way the game ends itself.
        EXPECT_TRUE(e.output.find("@end\n") != std::string::npos || e.output.find("@escape\n") != std::string::npos)
            << Describe(e);
        // The sanitizers' own wording is searched for as well, since the undefined behaviour
        // sanitizer by default reports and lets the program go on, which the exit status alone
        // would not show.
        EXPECT_EQ(std::string::npos, e.output.find("ERROR: AddressSanitizer")) << Describe(e);
        EXPECT_EQ(std::string::npos, e.output.find("runtime error")) << Describe(e);
    }
}

// A zlib stream of a recording header of the given version (the kit writes it byte by byte).
std::vector<uint8_t> PackedHeader(int32_t version)
{
    // Twenty-two words of four bytes and one more byte, 89 in all, are zero except for the version
    // in the first word.
    std::vector<uint8_t> plain(4 * 22 + 1, 0);
    memcpy(plain.data(), &version, 4);
    // compressBound gives the largest size the packed data can have, so compress has room enough;
    // the buffer is then trimmed to the length really used.
    std::vector<uint8_t> out(compressBound(uLong(plain.size())));
    uLongf length = uLongf(out.size());
    compress(out.data(), &length, plain.data(), uLong(plain.size()));
    out.resize(length);
    return out;
}

TEST_F(E2EInput, APlaybackBufferReplaysTheRecordingAndItsRandomNumbers)
{
    GameBuilder g;
    g.setup.general.displayName = "Input Playback";
    const int o = g.Object("obj_replay");
    // The range of a million makes it very unlikely that two unrelated sequences agree in all
    // three numbers.
    auto three = [](const std::string& label) {
        return Show(label + " 1", Call("irandom", {Number(1000000)})) +
               Show(label + " 2", Call("irandom", {Number(1000000)})) +
               Show(label + " 3", Call("irandom", {Number(1000000)}));
    };
    // Both files are to be refused, one for its version and one for its damage, and the game must
    // carry on to the recording below.
    std::string create = Do("zub_input_playback", {Text("old.dat")}) + Do("zub_input_playback", {Text("cut.dat")});
    // The recording starts after seeding and before the three draws, so it holds the generator's
    // state from which they came.
    create += Do("random_set_seed", {Number(42)}) + Do("zub_record_input_playback", {Number(5)}) + three("rec");
    // The second request comes while recording is under way and is refused. The alarm six frames
    // later gives the "6 frames" found on playback.
    create += Do("zub_record_input_playback", {Number(5)}) + e2e::SetAlarm(0, 6);
    g.Event(o, kCreate, 0, g.Code("replay_create", create));
    // The buffer is saved first because playback reads it from that file. Seeding with 7 moves the
    // generator away from the recorded state, so equal numbers can only come from the playback
    // restoring it. The last call asks again during playback and is refused.
    std::string alarm = Do("zub_save_input_playback", {Text("play.dat")}) +
                        Do("random_set_seed", {Number(7)}) + Do("zub_input_playback", {Text("play.dat")}) +
                        three("play") + Do("zub_input_playback", {Text("play.dat")});
    g.Event(o, kAlarm, 0, g.Code("replay_alarm", alarm));
    // Other system events (the audio status at start) pass by; the end of the playback ends the game.
    const std::string type = Call("ds_map_find_value", {"push.v builtin.async_load\n", Text("type")});
    // The type is looked up twice, once to compare and once to print. Other events jump to the
    // label and print nothing.
    g.Event(o, kOther, 75,
            g.Code("replay_async", type + Text("ReplayPlaybackStopped") + "set.v.v eq\nbf other\n" +
                                       Show("async", type) + "call.i game_end 0\npopz.v\nother:\n"));
    RoomInfo room;
    room.name = "room_replay";
    g.Place(g.Room(room), o);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    ASSERT_TRUE(dir.WriteBytes("old.dat", PackedHeader(20000)));
    // The version is the accepted one here, so that the refusal comes from the packed stream
    // ending halfway.
    std::vector<uint8_t> cut = PackedHeader(20817);
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(dir.WriteBytes("cut.dat", cut));
    const e2e::Exit e = e2e::RunEngine(dir, {}, e2e::Xvfb::Display(), 60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(0, e.status) << Describe(e);
    const std::vector<std::string> said = Said(e.output);
    // Three recorded numbers, three replayed ones and the end of the playback; the fixed indexes
    // below rely on this count.
    ASSERT_EQ(7u, said.size()) << Describe(e);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ("rec " + std::to_string(i + 1), said[size_t(i)].substr(0, 5));
        // Cutting three characters swaps the label: "rec 1 812" becomes " 1 812" and then "play 1
        // 812", which must equal the line three places on.
        EXPECT_EQ("play" + said[size_t(i)].substr(3), said[size_t(i + 3)]) << "the recording's sequence again";
    }
    EXPECT_EQ("async ReplayPlaybackStopped", said[6]);
    for (const char* line : {"Version mismatch in input playback 20000 to 20817 \n",
                             "Input playback cut.dat is damaged, unable to playback input\n",
                             "Input already recording, can't record\n", "Found input playback of 6 frames \n",
                             "Input already playing back\n",
                             "Ending playback as we have reached the end of the buffer"})
        EXPECT_NE(std::string::npos, e.output.find(line)) << line << "\n" << Describe(e);
    // The home folder is searched for the name alone, whatever folder the game saved into. The
    // error code keeps the walk from throwing; an error ends it with the file not found.
    std::error_code error;
    bool saved = false;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.Home(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        saved = saved || it->path().filename() == "play.dat";
    EXPECT_TRUE(saved) << "written into the save area";
}

TEST_F(E2EInput, AVisibleVirtualKeyIsDrawnWhiteAtItsWindowPlace)
{
    GameBuilder g;
    g.setup.general.displayName = "Virtual Keys";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int o = g.Object("obj_keys");
    // The first key starts at (20, 30) and is 40 wide and 50 high, so it covers x 20 to 59 and y
    // 30 to 79. Its handle is kept to show it.
    std::string create = Set("shown", Call("virtual_key_add", {Number(20), Number(30), Number(40), Number(50), Number(65)}));
    create += Do("virtual_key_show", {Read("shown")});
    // The second key is added but not shown, so its place must stay black.
    create += Do("virtual_key_add", {Number(200), Number(100), Number(30), Number(30), Number(66)});
    create += Show("handles", Read("shown"));
    g.Event(o, kCreate, 0, g.Code("keys_create", create));
    RoomInfo room;
    room.name = "room_keys";
    room.width = 320;
    room.height = 240;
    room.colour = 0x000000;
    g.Place(g.Room(room), o);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    // The marker is the create event's line as it stands in the raw output, with its "@" and line
    // end, unlike the lines Said returns.
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Virtual Keys", "@handles 1\n");
    ASSERT_EQ(320, shot.width);
    ASSERT_EQ(240, shot.height);
    auto at = [&](int px, int py) { return shot.At(px, py); };
    // The four corner pixels and one inside: a key one pixel too small or shifted by one would
    // miss a corner.
    for (auto [px, py] : {std::pair{20, 30}, {59, 30}, {20, 79}, {59, 79}, {40, 55}})
        EXPECT_EQ(0xFFFFFFu, at(px, py)) << px << ", " << py;
    // One pixel beyond each side, then (215, 115), the middle of the hidden key, which spans 200
    // to 229 by 100 to 129.
    for (auto [px, py] : {std::pair{19, 30}, {60, 55}, {40, 29}, {40, 80}, {215, 115}})
        EXPECT_EQ(0x000000u, at(px, py)) << px << ", " << py << " (outside, or the hidden key)";
}
} // namespace
