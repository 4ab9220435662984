// Games written by the kit, run by the real executable: the order in which the engine runs the
// events of instances, rooms and the game, read from what their code writes.
#include <gtest/gtest.h>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Join;
using e2e::Number;
using e2e::Play;
using e2e::Said;
using e2e::SetAlarm;
using e2e::Exit;
using e2e::GameDir;
using kit::GameBuilder;
using kit::RoomInfo;

constexpr int kCreate = 0, kDestroy = 1, kAlarm = 2, kStep = 3, kOther = 7, kCleanUp = 12, kPreCreate = 14;
constexpr int kGameStart = 2, kGameEnd = 3, kRoomStart = 4, kRoomEnd = 5;

std::string Call(const std::string& function, int argc = 0)
{
    return "call.i " + function + " " + std::to_string(argc) + "\npopz.v\n";
}

class E2EEvents : public e2e::DisplayTest
{
};

TEST_F(E2EEvents, EventsOfAGameRunInTheirOrderFromStartToEnd)
{
    GameBuilder g;
    g.setup.general.displayName = "Event Order";
    const int a = g.Object("obj_a");
    g.Event(a, kPreCreate, 0, g.Say("a_precreate", {"@pre-create"}));
    g.Event(a, kCreate, 0, g.Say("a_create", {"@create"}, SetAlarm(0, 3)));
    g.Event(a, kOther, kGameStart, g.Say("a_gamestart", {"@game start"}));
    g.Event(a, kOther, kRoomStart, g.Say("a_roomstart", {"@room start"}));
    g.Event(a, kStep, 1, g.Say("a_begin", {"@begin step"}));
    g.Event(a, kAlarm, 0, g.Say("a_alarm", {"@alarm 0"}, Call("game_end")));
    g.Event(a, kStep, 0, g.Say("a_step", {"@step"}));
    g.Event(a, kStep, 2, g.Say("a_end", {"@end step"}));
    g.Event(a, kOther, kRoomEnd, g.Say("a_roomend", {"@room end"}));
    g.Event(a, kOther, kGameEnd, g.Say("a_gameend", {"@game end"}));
    g.Event(a, kCleanUp, 0, g.Say("a_cleanup", {"@clean-up"}));
    RoomInfo room;
    room.name = "room_first";
    room.creationCode = g.Say("room_code", {"@room creation code"});
    const int r = g.Room(room);
    g.Place(r, a).creationCode = g.Say("inst_code", {"@instance creation code"});

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    const std::vector<std::string> expected = {
        "pre-create", "create", "instance creation code", "game start", "room creation code", "room start",
        "begin step", "step", "end step",  // frame 1
        "begin step", "step", "end step",  // frame 2
        "begin step", "alarm 0",           // frame 3: the alarm set to 3 fires; game_end cuts the frame
        "room end", "game end", "clean-up"};
    EXPECT_EQ(Join(Said(e.output)), Join(expected)) << Describe(e);
    EXPECT_NE(e.output.find("###game_end###0"), std::string::npos) << Describe(e);
}

TEST_F(E2EEvents, ARoomChangeInBeginStepCutsTheFrame)
{
    GameBuilder g;
    g.setup.general.displayName = "Cut Frame";
    const int a = g.Object("obj_first");
    g.Event(a, kStep, 1, g.Say("first_begin", {"@begin step first"}, Call("room_goto_next")));
    g.Event(a, kStep, 0, g.Say("first_step", {"@step first"}));
    g.Event(a, kStep, 2, g.Say("first_end", {"@end step first"}));
    g.Event(a, kOther, kRoomEnd, g.Say("first_room_end", {"@room end first"}));
    const int b = g.Object("obj_second");
    g.Event(b, kOther, kRoomStart, g.Say("second_room_start", {"@room start second"}));
    g.Event(b, kStep, 1, g.Say("second_begin", {"@begin step second"}, Call("game_end")));
    g.Event(b, kStep, 0, g.Say("second_step", {"@step second"}));
    RoomInfo first;
    first.name = "room_first";
    g.Place(g.Room(first), a);
    RoomInfo second;
    second.name = "room_second";
    g.Place(g.Room(second), b);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)),
              Join({"begin step first", "room end first", "room start second", "begin step second"}))
        << Describe(e);
}

// Instance variables, branches and both neighbours of the room order: a persistent room left and
// entered again keeps its instances and runs no create event or creation code a second time.
TEST_F(E2EEvents, APersistentRoomIsResumedWithoutCreateEvents)
{
    GameBuilder g;
    g.setup.general.displayName = "Persistent Room";
    const int keeper = g.Object("obj_keeper");
    g.Event(keeper, kCreate, 0, g.Say("keeper_create", {"@create keeper"}, Number(0) + "pop.v.v self.visits\n"));
    g.Event(keeper, kOther, kRoomStart,
            g.Code("keeper_room_start", "push.v self.visits\n" + Number(1) + "add.v.v\npop.v.v self.visits\n" +
                                            kit::SayText("@room start kept") +
                                            "push.v self.visits\n" + Number(2) + "set.v.v ge\nbt finish\n" +
                                            Call("room_goto_next") + "b done\nfinish:\n" + Call("game_end") +
                                            "done:\n" + kit::SayText("@room start kept done")));
    const int visitor = g.Object("obj_visitor");
    g.Event(visitor, kCreate, 0, g.Say("visitor_create", {"@create visitor"}));
    g.Event(visitor, kOther, kRoomStart,
            g.Say("visitor_room_start", {"@room start visitor"}, Call("room_goto_previous")));
    RoomInfo kept;
    kept.name = "room_kept";
    kept.persistent = true;
    kept.creationCode = g.Say("kept_code", {"@creation code kept"});
    g.Place(g.Room(kept), keeper);
    RoomInfo other;
    other.name = "room_other";
    g.Place(g.Room(other), visitor);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)),
              Join({"create keeper", "creation code kept", "room start kept", "room start kept done",
                    "create visitor", "room start visitor", "room start kept", "room start kept done"}))
        << Describe(e);
}

// A restart ends the game (room end, game end) and starts it again in its first room with its
// create and game-start events. This game restarts for ever; the test stops it.
TEST_F(E2EEvents, RestartRunsTheGameAgainFromItsFirstRoom)
{
    GameBuilder g;
    g.setup.general.displayName = "Restart";
    const int a = g.Object("obj_a");
    g.Event(a, kCreate, 0, g.Say("a_create", {"@create"}));
    g.Event(a, kOther, kGameStart, g.Say("a_game_start", {"@game start"}));
    g.Event(a, kStep, 0, g.Say("a_step", {"@step"}, Call("game_restart")));
    g.Event(a, kOther, kRoomEnd, g.Say("a_room_end", {"@room end"}));
    g.Event(a, kOther, kGameEnd, g.Say("a_game_end", {"@game end"}));
    RoomInfo first;
    first.name = "room_first";
    g.Place(g.Room(first), a);
    RoomInfo second;
    second.name = "room_second";
    g.Room(second);

    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    e2e::Engine engine(dir, {}, e2e::Xvfb::Display());
    ASSERT_TRUE(engine.Started());
    const std::vector<std::string> once = {"create", "game start", "step", "room end", "game end"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    std::string said;
    const auto start = e2e::Clock::now();
    while (e2e::SecondsSince(start) < 120)
    {
        // A line may still be half written: wait for both whole rounds.
        said = Join(Said(engine.Output()));
        if (said.compare(0, Join(twice).size(), Join(twice)) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Exit e = engine.Wait(0);
    EXPECT_EQ(said.substr(0, Join(twice).size()), Join(twice)) << Describe(e);
}

// A global script that ends the game during start-up: no room is entered and the game ends cleanly.
TEST_F(E2EEvents, AGameEndedByAGlobalScriptEntersNoRoom)
{
    GameBuilder g;
    g.setup.general.displayName = "Ended Early";
    g.setup.globalInits.push_back(uint32_t(g.Say("init", {"@global script"}, Call("game_end"))));
    const int a = g.Object("obj_a");
    g.Event(a, kCreate, 0, g.Say("a_create", {"@create"}));
    g.Event(a, kOther, kRoomStart, g.Say("a_room_start", {"@room start"}));
    RoomInfo first;
    g.Place(g.Room(first), a);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)), Join({"global script"})) << Describe(e);
}

// A global variable written by a global script reads back in the same script and in a later event.
TEST_F(E2EEvents, AGlobalVariableKeepsItsValueFromTheGlobalScriptOn)
{
    GameBuilder g;
    g.setup.general.displayName = "Globals";
    g.setup.globalInits.push_back(uint32_t(g.Code(
        "init", "push.s \"@kept\"\npop.v.s global.kept\npush.v global.kept\ncall.i show_debug_message 1\npopz.v\n")));
    const int a = g.Object("obj_a");
    g.Event(a, kCreate, 0,
            g.Code("a_create", "push.v global.kept\ncall.i show_debug_message 1\npopz.v\n" + Call("game_end")));
    RoomInfo first;
    g.Place(g.Room(first), a);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)), Join({"kept", "kept"})) << Describe(e);
}

// An empty room order is refused when the game loads: a clear message and a failure status.
TEST_F(E2EEvents, AnEmptyRoomOrderIsRefusedAtLoad)
{
    GameBuilder g;
    g.setup.general.emptyRoomOrder = true;
    g.setup.fillRoomOrder = false;
    g.Room(RoomInfo{});
    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_NE(e.status, 0) << Describe(e);
    EXPECT_NE(e.output.find("is damaged in chunk GEN8: the room order is empty"), std::string::npos) << Describe(e);
    EXPECT_EQ(e.output.find("Entering main loop"), std::string::npos) << Describe(e);
}
} // namespace
