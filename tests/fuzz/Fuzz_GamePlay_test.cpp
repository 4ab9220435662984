// The playing fuzz target ends every input, whatever its game does: a loop that never ends runs
// out of the step budget and the game's own end ends the input, not the program; the next input
// then plays as if it were the first.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Form.h"
#include "Fuzz.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
FuzzEntry GamePlay()
{
    for (const FuzzTarget& t : Fuzz_Targets())
        if (std::string(t.name) == "GamePlay") return t.entry;
    return nullptr;
}

kit::Bytes GameWhoseCreateRuns(const std::string& code)
{
    kit::GameBuilder g;
    const int object = g.Object("obj_probe");
    g.Event(object, 0, 0, g.Code("probe_create", code));
    g.Event(object, 3, 0, g.Say("probe_step", {"stepped"}));
    g.Place(g.Room(kit::RoomInfo{}), object);
    return g.Build();
}

TEST(FuzzGamePlay, EveryGameEndsItsInput)
{
    const FuzzEntry play = GamePlay();
    ASSERT_NE(play, nullptr);
    const struct
    {
        const char* what;
        std::string code;
    } cases[] = {
        {"a loop that never ends", "top:\nb top\n"},
        {"a loop of plain instructions that never ends", "top:\npush.d 1\nconv.d.v\npopz.v\nb top\n"},
        {"the game's end", "push.d 3\nconv.d.v\ncall.i game_end 1\npopz.v\n"},
        {"an uncaught script error", "push.d 1\nconv.d.v\npush.s \"x\"\nconv.s.v\nsub.v.v\npopz.v\n"},
        {"nothing unusual", "exit.i\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const kit::Bytes game = GameWhoseCreateRuns(c.code);
        EXPECT_EQ(play(game.data(), game.size()), 0);
        EXPECT_EQ(g_VMStepBudget, -1) << "the budget is the input's alone";
        EXPECT_EQ(g_GameData.image, nullptr);
    }
}
} // namespace
