// Games written by the kit, run by the real executable: the exit status game_end gives, and what a
// game that restarts itself once does.
#include <gtest/gtest.h>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Do;
using e2e::Exit;
using e2e::Number;
using e2e::Play;
using e2e::Said;
using e2e::Join;
using kit::GameBuilder;
using kit::RoomInfo;

constexpr int kCreate = 0, kOther = 7, kRoomStart = 4;

class E2EGameControl : public e2e::DisplayTest
{
};

TEST_F(E2EGameControl, GameEndGivesItsCodeAsTheExitStatus)
{
    GameBuilder g;
    g.setup.general.displayName = "Exit Code";
    const int a = g.Object("obj_a");
    g.Event(a, kCreate, 0, g.Code("a_create", Number(3) + "call.i game_end 1\npopz.v\n"));
    g.Place(g.Room(RoomInfo{}), a);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 3) << Describe(e);
    EXPECT_NE(e.output.find("###game_end###3\n"), std::string::npos) << Describe(e);
}

// The game-end script asks for a second end with another code, a restart and a room change: the game
// ends once, with the first code, and enters no other room.
TEST_F(E2EGameControl, WhileTheGameEndsASecondEndRestartOrRoomChangeChangesNothing)
{
    GameBuilder g;
    g.setup.general.displayName = "Ending Twice";
    g.setup.gameEndScripts.push_back(uint32_t(g.Say(
        "end_script", {"@game end script"},
        Do("game_end", {Number(5)}) + Do("game_restart", {}) + Do("room_goto", {Number(1)}) +
            e2e::Show("ending", "push.v global.ending\n"))));
    const int a = g.Object("obj_a");
    g.Event(a, kOther, kRoomStart, g.Code("a_room_start", Do("show_debug_message", {e2e::Text("@room start")}) +
                                                               "push.i 1\npop.v.i global.ending\n" +
                                                               Do("game_end", {Number(3)})));
    g.Place(g.Room(RoomInfo{}), a);
    g.Place(g.Room(RoomInfo{}), a);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 3) << Describe(e);
    EXPECT_EQ(Join(Said(e.output)), Join({"room start", "game end script", "ending 1"})) << Describe(e);
    EXPECT_NE(e.output.find("###game_end###3\n"), std::string::npos) << Describe(e);
    EXPECT_EQ(e.output.find("###game_end###5"), std::string::npos) << Describe(e);
    EXPECT_NE(e.output.find("Unable to change room when exiting the game"), std::string::npos) << Describe(e);
}
} // namespace
