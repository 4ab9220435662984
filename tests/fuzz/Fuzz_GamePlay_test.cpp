// The playing fuzz target ends every input, whatever its game does: a loop that never ends runs
// out of the step budget and the game's own end ends the input, not the program; the next input
// then plays as if it were the first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_StepBudget.h"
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

// The rooms' instance creation codes go with the game: a block left behind keeps its decoded
// tables under the address its image had, where the next input's image may lie, and a block of
// the same place and length there would run the old game's handlers over the new bytes.
TEST(FuzzGamePlay, AnInputLeavesNoCodeOfItsGameBehind)
{
    const FuzzEntry play = GamePlay();
    ASSERT_NE(play, nullptr);
    kit::GameBuilder g;
    const int object = g.Object("obj_probe");
    const int room = g.Room(kit::RoomInfo{});
    g.Place(room, object).creationCode = g.Code("probe_instance_create", "push.d 1\nconv.d.v\npopz.v\n");
    g.Place(room, object, 8, 8).preCreateCode = g.Code("probe_instance_precreate", "exit.i\n");
    const kit::Bytes game = g.Build();
    EXPECT_EQ(play(game.data(), game.size()), 0);
    EXPECT_EQ(g_TotalCodeBlocks, 0);
    EXPECT_EQ(JumpTableCache_Count(), 0);
}
} // namespace

namespace
{
std::vector<uint8_t> ReadSeed(const std::string& name)
{
    const std::string path = std::string(LOOMCRAFT_SOURCE_DIR) + "/fuzz/corpus/GamePlay/" + name;
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb"))
    {
        uint8_t chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
    }
    return bytes;
}

// The seeded sweep: copies of the richest seeds with a few bytes changed from a fixed seed, each
// played through the target as the fuzzer would. A fault stops the program with the copy named.
// A longer run on request: LOOMCRAFT_GAMEPLAY_COPIES=<copies per seed> [LOOMCRAFT_GAMEPLAY_SEED=<n>].
TEST(FuzzGamePlay, DamagedCopiesOfTheSeedsPlayWithoutAFault)
{
    const FuzzEntry play = GamePlay();
    ASSERT_NE(play, nullptr);
    const char* asked = getenv("LOOMCRAFT_GAMEPLAY_COPIES");
    const char* seeded = getenv("LOOMCRAFT_GAMEPLAY_SEED");
    const int perSeed = asked != nullptr ? atoi(asked) : 150;
    std::mt19937 rng(seeded != nullptr ? uint32_t(strtoul(seeded, nullptr, 10)) : 20261228u);
    int copies = 0;
    for (const char* name : {"rich-17.unx", "rich-14.unx", "layers.unx", "views.unx"})
    {
        const std::vector<uint8_t> seed = ReadSeed(name);
        ASSERT_GT(seed.size(), 64u) << name;
        for (int i = 0; i < perSeed; ++i)
        {
            std::vector<uint8_t> copy = seed;
            const int changes = 1 + int(rng() % 4);
            for (int c = 0; c < changes; ++c)
            {
                // Past the container header, so most copies get past the first check.
                const size_t at = 8 + rng() % (copy.size() - 8);
                copy[at] = (rng() % 3 == 0) ? uint8_t(0xFF) : uint8_t(rng());
            }
            SCOPED_TRACE(std::string(name) + ", copy " + std::to_string(i));
            EXPECT_EQ(play(copy.data(), copy.size()), 0);
            ++copies;
        }
    }
    EXPECT_EQ(copies, 4 * perSeed);
}
} // namespace
