// Games written by the kit, run by the real executable: the exit status game_end gives, and what a
// game that restarts itself once does.
#include <gtest/gtest.h>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Exit;
using e2e::Number;
using e2e::Play;
using kit::GameBuilder;
using kit::RoomInfo;

constexpr int kCreate = 0;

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
} // namespace
