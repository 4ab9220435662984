// Saved games seen from outside: a kit game on the real executable saves in its third room after
// visiting a persistent one, changes what it saved, loads, and prints on the next frame what came
// back; then the same through a buffer. A game saving every frame is killed at random moments and
// its file always loads whole in a fresh run.
#include <gtest/gtest.h>

#include <signal.h>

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

// Rooms 0 (persistent), 1 and 2; a persistent controller that counts its steps in self.t.
std::vector<uint8_t> SaveLoadGame()
{
    kit::GameBuilder g;
    g.setup.general.displayName = "SaveGame";
    g.setup.globalInits.push_back(uint32_t(g.Code("init", "push.d 0\nconv.d.v\npop.v.v global.g\n")));
    const int ctl = g.Object("obj_ctl", true);
    const int thing = g.Object("obj_thing");
    auto create = [&](double x, double y) {
        return Do("instance_create_depth", {Number(x), Number(y), Number(0), Number(thing)});
    };
    std::string step = Set("t", Read("t") + Number(1) + "add.v.v\n");
    // 1, room 0: a thing stays behind in the persistent room.
    step += UnlessTick(1, "t2") + create(11, 22) + Do("room_goto", {Number(1)}) + "exit.i\n";
    step += "t2:\n" + UnlessTick(2, "t3") + Do("room_goto", {Number(2)}) + "exit.i\n";
    // 3, room 2: state, save, then change everything the save holds and ask for the load.
    step += "t3:\n" + UnlessTick(3, "t4") + create(33, 44) + "push.d 100\nconv.d.v\npop.v.v global.g\n" +
            Set("u", Text("kept")) + Do("game_save", {Text("slot.sav")}) +
            "push.d 200\nconv.d.v\npop.v.v global.g\n" + Set("u", Text("changed")) + create(55, 66) +
            Do("game_load", {Text("slot.sav")}) + "exit.i\n";
    // 4: the saved state is back (self.t itself came back as 3).
    step += "t4:\n" + UnlessTick(4, "t5") + Show("room", "push.v builtin.room\n") + Show("u", Read("u")) +
            Show("things", Call("instance_number", {Number(thing)})) +
            Do("room_goto", {Number(0)}) + "exit.i\n";
    // 5, room 0: the persistent room kept its thing; then the buffer forms.
    step += "t5:\n" + UnlessTick(5, "t6") + Show("room", "push.v builtin.room\n") +
            Show("things", Call("instance_number", {Number(thing)})) +
            Set("b", Call("buffer_create", {Number(1024), Number(kGrow), Number(1)})) +
            Show("saved", Call("game_save_buffer", {Read("b")})) + Set("u", Text("later")) +
            Show("queued", Call("game_load_buffer", {Read("b")})) + "exit.i\n";
    step += "t6:\n" + UnlessTick(6, "t7") + Show("u", Read("u")) + Show("t", Read("t")) +
            Do("game_end", {}) + "t7:\n";
    g.Event(ctl, 0, 0, g.Code("ctl_create", Set("t", Number(0))));
    g.Event(ctl, kStep, 0, g.Code("ctl_step", step));
    for (int i = 0; i < 3; ++i)
    {
        kit::RoomInfo r;
        r.name = "room" + std::to_string(i);
        r.persistent = i == 0;
        g.Room(r);
    }
    g.Place(0, ctl);
    return g.Build();
}

TEST(E2ESaveGame, ASaveInTheThirdRoomComesBackOnTheNextFrameAndThroughABuffer)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", SaveLoadGame()));
    const e2e::Exit e = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(Said(e.output), (std::vector<std::string>{"room 2", "u kept", "things 1", "room 0", "things 1", "saved 1",
                                                        "queued 1", "u kept", "t 6"}))
        << Describe(e);
    EXPECT_TRUE(std::filesystem::exists(dir.Home() + "/.config/KitGame/slot.sav"));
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
