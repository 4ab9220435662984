// Saved games seen from outside: a kit game on the real executable saves in its third room after
// visiting a persistent one, changes what it saved, loads, and prints on the next frame what came
// back, in its values and in the window; then the same through a buffer. A collision event runs on
// the frame after a load. A game saving every frame is killed at random moments and
// its file always loads whole in a fresh run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include <filesystem>
#include <random>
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
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::Show;
using e2e::Text;
constexpr int kStep = 3;
constexpr int kGrow = 1;

// Assembly: jumps to `label` unless self.t equals n.
std::string UnlessTick(int n, const std::string& label)
{
    return Read("t") + Number(n) + "set.v.v eq\nbf " + label + "\n";
}

// Assembly: global.name = what `pushed` leaves on the stack, and global.name pushed.
std::string SetGlobal(const std::string& name, const std::string& pushed) { return pushed + "pop.v.v global." + name + "\n"; }
std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
// A load gives layer elements new ids (layers keep theirs): elements are found through their layer,
// whose id self.layer holds.
std::string FirstElement(const std::string& layer)
{
    return Call("array_get", {Call("layer_get_all_elements", {Read(layer)}), Number(0)});
}

// Rooms 0 (persistent), 1 and 2, all of layers; a persistent controller that counts its steps in
// self.t. Room 0 gets a blue background and a sprite element on its first visit; room 2 a sprite
// element of its own. The game stays in room 0 at the end, to be sampled.
std::vector<uint8_t> SaveLoadGame()
{
    kit::GameBuilder g;
    g.setup.general.displayName = "SaveGame";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    e2e::AddWhiteSprite(g, "spr_white");
    g.setup.globalInits.push_back(uint32_t(g.Code("init", SetGlobal("g", Number(0)))));
    const int ctl = g.Object("obj_ctl", true);
    const int thing = g.Object("obj_thing");
    auto create = [&](double x, double y) {
        return Do("instance_create_depth", {Number(x), Number(y), Number(0), Number(thing)});
    };
    std::string step = Set("t", Read("t") + Number(1) + "add.v.v\n");
    // 1, room 0: a thing and two layer elements stay behind in the persistent room.
    step += UnlessTick(1, "t2") + create(11, 22) + Set("back0", Call("layer_create", {Number(1000), Text("back0")})) +
            Set("bg0", Call("layer_background_create", {Read("back0"), Number(0)})) +
            Do("layer_background_blend", {Read("bg0"), Number(0xFF0000)}) +
            Do("layer_background_stretch", {Read("bg0"), Number(1)}) +
            Set("front0", Call("layer_create", {Number(100), Text("front0")})) +
            Set("spr0", Call("layer_sprite_create", {Read("front0"), Number(100), Number(40), Number(0)})) +
            Do("room_goto", {Number(1)}) + "exit.i\n";
    step += "t2:\n" + UnlessTick(2, "t3") + Do("room_goto", {Number(2)}) + "exit.i\n";
    // 3, room 2: state, save, then change everything the save holds and ask for the load.
    step += "t3:\n" + UnlessTick(3, "t4") + create(33, 44) + SetGlobal("g", Number(100)) + Set("u", Text("kept")) +
            Set("made", Call("layer_create", {Number(100), Text("made")})) +
            Set("spr2", Call("layer_sprite_create", {Read("made"), Number(50), Number(60), Number(0)})) +
            Do("game_save", {Text("slot.sav")}) + SetGlobal("g", Number(200)) + Set("u", Text("changed")) +
            create(55, 66) + Do("layer_sprite_x", {Read("spr2"), Number(300)}) +
            Do("layer_sprite_create", {Read("made"), Number(70), Number(70), Number(0)}) +
            Do("game_load", {Text("slot.sav")}) + "exit.i\n";
    // 4: the saved state is back (self.t itself came back as 3).
    step += "t4:\n" + UnlessTick(4, "t5") + Show("room", "push.v builtin.room\n") + Show("u", Read("u")) +
            Show("g", Global("g")) + Show("things", Call("instance_number", {Number(thing)})) +
            Show("sprite x", Call("layer_sprite_get_x", {FirstElement("made")})) +
            Show("elements", Call("array_length", {Call("layer_get_all_elements", {Read("made")})})) +
            Do("room_goto", {Number(0)}) + "exit.i\n";
    // 5, room 0: the persistent room kept its thing and elements; then the buffer forms.
    step += "t5:\n" + UnlessTick(5, "t6") + Show("room", "push.v builtin.room\n") +
            Show("things", Call("instance_number", {Number(thing)})) +
            Show("blend", Call("layer_background_get_blend", {FirstElement("back0")})) +
            Set("b", Call("buffer_create", {Number(1024), Number(kGrow), Number(1)})) +
            Show("saved", Call("game_save_buffer", {Read("b")})) + Set("u", Text("later")) +
            SetGlobal("g", Number(300)) + create(77, 88) +
            Do("layer_background_blend", {FirstElement("back0"), Number(0x00FF00)}) +
            Do("layer_sprite_x", {FirstElement("front0"), Number(300)}) +
            Show("queued", Call("game_load_buffer", {Read("b")})) + "exit.i\n";
    // 6: the buffer's state is back; the game stays here to be sampled.
    step += "t6:\n" + UnlessTick(6, "t7") + Show("u", Read("u")) + Show("g", Global("g")) + Show("t", Read("t")) +
            Show("things", Call("instance_number", {Number(thing)})) +
            Show("blend", Call("layer_background_get_blend", {FirstElement("back0")})) +
            Show("sprite x", Call("layer_sprite_get_x", {FirstElement("front0")})) + Text("@restored") +
            "call.i show_debug_message 1\npopz.v\nt7:\n";
    g.Event(ctl, 0, 0, g.Code("ctl_create", Set("t", Number(0))));
    g.Event(ctl, kStep, 0, g.Code("ctl_step", step));
    for (int i = 0; i < 3; ++i)
    {
        kit::RoomInfo r;
        r.name = "room" + std::to_string(i);
        r.persistent = i == 0;
        r.colour = 0x000000;
        r.flags = 2u << 16; // a room of layers
        g.Room(r);
    }
    g.Place(0, ctl);
    return g.Build();
}

TEST(E2ESaveGame, ASaveInTheThirdRoomComesBackOnTheNextFrameAndThroughABuffer)
{
    if (e2e::Xvfb::Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", SaveLoadGame()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "SaveGame", "@restored");
    ASSERT_FALSE(shot.pixels.empty());
    const e2e::Exit& e = shot.exit;
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(e2e::Join(Said(e.output)),
              e2e::Join({"room 2", "u kept", "g 100", "things 1", "sprite x 50", "elements 1", "room 0", "things 1",
                         "blend 16711680", "saved 1", "queued 1", "u kept", "g 100", "t 6", "things 1",
                         "blend 16711680", "sprite x 100", "restored"}))
        << Describe(e);
    EXPECT_EQ(e.output.find("Load game refused"), std::string::npos) << Describe(e);
    EXPECT_TRUE(std::filesystem::exists(dir.Home() + "/.config/KitGame/slot.sav"));

    // Room 0 as the buffer left it: the blue background, the sprite where it was saved.
    ASSERT_GE(shot.width, 640);
    ASSERT_GE(shot.height, 480);
    struct Sample
    {
        const char* what;
        int x, y;
        uint32_t expected;
    };
    const Sample samples[] = {
        {"the background, blue again", 600, 400, 0x0000FF},
        {"the sprite where it was saved", 105, 45, 0xFFFFFF},
        {"where the sprite was moved before the load", 305, 45, 0x0000FF},
    };
    for (const Sample& s : samples)
    {
        char got[16];
        snprintf(got, sizeof got, "%06X", shot.At(s.x, s.y));
        EXPECT_TRUE(e2e::Near(shot.At(s.x, s.y), s.expected, 3)) << s.what << " at (" << s.x << ", " << s.y << "): " << got;
    }
}

// A probe saved over a wall and moved off it before the load: the frame after the load meets the
// loaded instances in the collision structures and runs the collision event, the frame of the move
// does not.
TEST(E2ESaveGame, ACollisionEventRunsOnTheFrameAfterALoad)
{
    if (e2e::Xvfb::Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    kit::GameBuilder g;
    g.setup.general.displayName = "SaveCollision";
    e2e::AddWhiteSprite(g, "spr_white").collisionKind = 0;
    const int probe = g.Object("obj_probe");
    const int wall = g.Object("obj_wall");
    g.setup.objects[size_t(probe)].sprite = 0;
    g.setup.objects[size_t(wall)].sprite = 0;
    std::string step = Set("t", Read("t") + Number(1) + "add.v.v\n") + UnlessTick(1, "later") +
                       Set("x", Number(200)) + Do("game_save", {Text("hit.sav")}) + Show("saved at", Read("x")) +
                       Set("x", Number(400)) + Do("game_load", {Text("hit.sav")}) + "exit.i\nlater:\n" +
                       Read("t") + Number(4) + "set.v.v eq\nbf done\n" + Do("game_end", {}) + "done:\n";
    g.Event(probe, 0, 0, g.Code("probe_create", Set("t", Number(0))));
    g.Event(probe, kStep, 0, g.Code("probe_step", step));
    // The hit moves the probe away, so it is told once.
    g.Event(probe, 4, wall, g.Code("probe_hit", Show("hit", Read("t")) + Set("x", Number(400))));
    const int r = g.Room(kit::RoomInfo{});
    g.Place(r, probe, 300, 200);
    g.Place(r, wall, 200, 200);
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Exit e = e2e::RunEngine(dir, {}, e2e::Xvfb::Display(), 60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(e2e::Join(Said(e.output)), e2e::Join({"saved at 200", "hit 2"})) << Describe(e);
}

// The high-score table on the real executable: a run that adds a score writes "hiscore.dat"; a run
// that reads it and adds a score too low for the full table leaves the file's bytes and time.
std::vector<uint8_t> ScoreGame(const std::string& code)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Scores";
    const int keeper = g.Object("obj_keeper");
    g.Event(keeper, 0, 0,
            g.Code("keeper_create", code + Show("first", Call("highscore_name", {Number(1)})) +
                                        Show("value", Call("highscore_value", {Number(1)})) +
                                        Show("tenth", Call("highscore_value", {Number(10)})) + Do("game_end", {})));
    g.Place(g.Room(kit::RoomInfo{}), keeper);
    return g.Build();
}

TEST(E2ESaveGame, TheHighScoreFileIsWrittenOnlyWhenTheTableChanged)
{
    if (e2e::Xvfb::Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    const std::string file = dir.Home() + "/.config/KitGame/hiscore.dat";
    auto run = [&](const std::string& code) {
        EXPECT_TRUE(dir.WriteBytes("game.unx", ScoreGame(code)));
        const e2e::Exit e = e2e::RunEngine(dir, {}, e2e::Xvfb::Display(), 60);
        EXPECT_TRUE(e.exited) << Describe(e);
        EXPECT_EQ(e.status, 0) << Describe(e);
        return e2e::Join(Said(e.output));
    };
    std::string fill;
    for (int i = 1; i <= 10; ++i)
        fill += Do("highscore_add", {Text("p" + std::to_string(i)), Number(i * 10)});
    EXPECT_EQ(run(fill), e2e::Join({"first p10", "value 100", "tenth 10"}));
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string written = kit::ReadText(file);
    // An old time on the file: a write back would show as a new one.
    struct stat before;
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // A run that reads the table and offers a score below all ten.
    EXPECT_EQ(run(Do("highscore_add", {Text("low"), Number(5)})), e2e::Join({"first p10", "value 100", "tenth 10"}));
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(kit::ReadText(file), written);
    // A score that enters the table is written back.
    EXPECT_EQ(run(Do("highscore_add", {Text("best"), Number(500)})), e2e::Join({"first best", "value 500", "tenth 20"}));
    struct stat changed;
    ASSERT_EQ(stat(file.c_str(), &changed), 0);
    EXPECT_NE(changed.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// A room of many instances with strings; the saver saves every step, the checker (the same code,
// so the same variable ids) loads the save at its start and prints what came back.
std::vector<uint8_t> BigGame(bool checker, int instances)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "SaveGame";
    const int saver = g.Object("obj_saver");
    const int thing = g.Object("obj_thing");
    g.Event(thing, 0, 0, g.Code("thing_create", Set("name", Text("a string held by every instance"))));
    const std::string role = Number(checker ? 1 : 0) + Number(1) + "set.v.v eq\n";
    std::string create = Set("n", Number(0)) + Set("k", Number(0)) + Set("i", Number(0)) + role + "bf fill\n" +
                         Do("game_load", {Text("big.sav")}) + "exit.i\n" + "fill:\n" + Read("i") +
                         Number(instances) + "set.v.v lt\nbf filled\n" +
                         Do("instance_create_depth", {Read("i"), Number(5), Number(0), Number(thing)}) +
                         Set("i", Read("i") + Number(1) + "add.v.v\n") + "b fill\nfilled:\n";
    g.Event(saver, 0, 0, g.Code("saver_create", create));
    // The saver leaves k at 0, so the checker counts its own steps from the loaded 0.
    std::string step = role + "bf save\n" + Set("k", Read("k") + Number(1) + "add.v.v\n") + Read("k") + Number(2) +
                       "set.v.v eq\nbf done\n" + Show("n", Read("n")) +
                       Show("things", Call("instance_number", {Number(thing)})) + Do("game_end", {}) + "b done\n" +
                       "save:\n" + Set("n", Read("n") + Number(1) + "add.v.v\n") +
                       Show("saved", Call("game_save", {Text("big.sav")})) + "done:\n";
    g.Event(saver, kStep, 0, g.Code("saver_step", step));
    g.Place(g.Room(kit::RoomInfo{}), saver);
    return g.Build();
}

// Killed by SIGKILL at random moments while it saves every frame, the saver always leaves a file
// that a fresh run loads whole, as the old or the new save.
TEST(E2ESaveGame, SavesKilledAtRandomMomentsAlwaysLoadWhole)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    constexpr int kInstances = 10000;
    e2e::GameDir dir, check;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(check.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", BigGame(false, kInstances)));
    ASSERT_TRUE(check.WriteBytes("game.unx", BigGame(true, kInstances)));
    const std::filesystem::path saved = dir.Home() + "/.config/KitGame/big.sav";
    const std::filesystem::path target = check.Home() + "/.config/KitGame/big.sav";

    std::mt19937 random(9);
    for (int round = 0; round < 3; ++round)
    {
        e2e::Engine engine(dir, {}, display);
        ASSERT_TRUE(engine.Started());
        ASSERT_TRUE(engine.WaitForOutput("@saved", 180)) << engine.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
        ASSERT_TRUE(engine.Signal(SIGKILL));
        const e2e::Exit killed = engine.Wait(60);
        EXPECT_EQ(killed.signal, SIGKILL) << Describe(killed);
        ASSERT_TRUE(std::filesystem::exists(saved));
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(saved, target, std::filesystem::copy_options::overwrite_existing);
        const e2e::Exit loaded = e2e::RunEngine(check, {}, display, 180);
        ASSERT_TRUE(loaded.exited) << Describe(loaded);
        const std::vector<std::string> said = Said(loaded.output);
        ASSERT_EQ(said.size(), 2u) << Describe(loaded);
        EXPECT_NE(said[0], "n 0") << "the save did not load: " << Describe(loaded);
        EXPECT_EQ(said[1], "things " + std::to_string(kInstances)) << Describe(loaded);
        EXPECT_EQ(loaded.output.find("Load game refused"), std::string::npos) << Describe(loaded);
    }
}
} // namespace
