// Seeds of the saved-game room block, of whole saved games with their game and of "hiscore.dat",
// made by the engine's own writers. Run
// with LOOMCRAFT_FUZZ_SEEDS=<dir> to write them (fuzz/corpus/ holds the ones committed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Files/Room/Room_SaveFixture.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Score.h"
#include "Fuzz.h"
#include "Platform/MemoryManager.h"

namespace
{
namespace fs = std::filesystem;

// The path is dir/target/name, and missing directories on it are made first because an ofstream
// does not create them. An existing file of that name is truncated, so a second run replaces the
// old seed and leaves nothing of it behind.
void Write(const fs::path& dir, const std::string& target, const std::string& name, const uint8_t* data, size_t size)
{
    fs::create_directories(dir / target);
    std::ofstream out(dir / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
} // namespace

TEST(FuzzSaveSeeds, WritesTheRoomAndHighScoreSeedsOnRequest)
{
    const char* where = getenv("LOOMCRAFT_FUZZ_SEEDS");
    // The skip returns from the test at this point, which keeps a null pointer out of the fs::path
    // constructor below.
    if (where == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write them";
    const fs::path dir(where);
    FuzzCollector collector;
    {
        CRoom empty;
        IBuffer b(0);
        empty.WriteToBuffer(&b);
        Write(dir, "RoomBlock", "empty-room.bin", b.m_pData, size_t(b.m_usedSize));
    }
    {
        CRoom room;
        room.SetCaption("seed");
        room.m_views[0]->viewX = 10.7f;
        RoomTile t{};
        t.width = 16;
        room.AppendTile(t);
        room.AppendTile(t);
        CLayer* layer = Layer_Create(&room, 10, "things");
        auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
        // A 2 by 2 map needs four 32-bit cells, hence the 16 bytes allocated below and the loop up
        // to 4. The three must change together, or the cell block no longer matches the size the
        // map states.
        map->m_width = 2;
        map->m_height = 2;
        map->m_cells = static_cast<uint32_t*>(MEM_ALLOC(16));
        for (int i = 0; i < 4; ++i)
            map->m_cells[i] = uint32_t(i);
        Layer_AddElement(&room, layer, map, false);
        Layer_AddElement(&room, layer, Layer_NewElement(eLE_Sprite), false);
        Layer_AddElement(&room, layer, Layer_NewElement(eLE_Tile), false);
        auto* bg = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
        bg->m_record = static_cast<LayerBackgroundRecord*>(MEM_ALLOC(sizeof(LayerBackgroundRecord)));
        *bg->m_record = LayerBackgroundRecord{true, false, -1, true, true, 1, 1, false, 0xFFFFFF, 1, 0, 1, 0};
        Layer_AddElement(&room, layer, bg, false);
        // The second layer gets no elements, so the seed holds a filled layer and an empty one.
        Layer_Create(&room, 20, "more");
        IBuffer b(0);
        room.WriteToBuffer(&b);
        Write(dir, "RoomBlock", "layers-tiles.bin", b.m_pData, size_t(b.m_usedSize));
        room.Clear();
    }
    {
        const std::string save = testing::TempDir() + "seed_hiscore";
        fs::create_directories(save);
        const fs::path cwd = fs::current_path();
        // The HighScore calls take no path, and their file is looked for under the temporary
        // directory afterwards. The working directory is therefore moved there for this block and
        // put back at its end, which is why it was read first.
        fs::current_path(save);
        HighScore_Init();
        HighScore_Add("alice", 700);
        HighScore_Add("bob", 90);
        HighScore_Add("", 5);
        HighScore_Free();
        int64_t size = 0;
        char* file = LoadSave_ReadSaveFile("hiscore.dat", &size);
        ASSERT_NE(file, nullptr);
        Write(dir, "HighScore", "three-names.dat", reinterpret_cast<uint8_t*>(file), size_t(size));
        MEM_FREE(file);
        // The directory name is the same on each run, so a file left here would still be present
        // when HighScore_Init runs the next time.
        fs::remove(fs::path(save) / "hiscore.dat");
        fs::current_path(cwd);
    }
}

namespace
{
// The saved-game fixture only when the seeds are asked for: the corpus run in the same program
// keeps its own collector and game state.
class GameSaveSeeds : public savetest::SaveGameTest
{
  protected:
    void SetUp() override
    {
        if (getenv("LOOMCRAFT_FUZZ_SEEDS") == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write them";
        savetest::SaveGameTest::SetUp();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp has skipped. Without the same condition here,
        // the base fixture would be taken down without having been set up.
        if (getenv("LOOMCRAFT_FUZZ_SEEDS") != nullptr) savetest::SaveGameTest::TearDown();
    }
    // A u32 length, the game as built (before loading links it in place), then the save.
    static std::vector<uint8_t> Seed(const kit::Bytes& game, const std::vector<uint8_t>& save)
    {
        // For a game of 1000 bytes the seed starts with E8 03 00 00 on a little-endian machine,
        // the game follows at offset 4 and the save at offset 1004. The length is what lets a
        // reader find where the save begins.
        std::vector<uint8_t> seed(4);
        const uint32_t length = uint32_t(game.size());
        memcpy(seed.data(), &length, 4);
        seed.insert(seed.end(), game.begin(), game.end());
        seed.insert(seed.end(), save.begin(), save.end());
        return seed;
    }
};
} // namespace

TEST_F(GameSaveSeeds, WritesWholeSavedGamesWithTheirGame)
{
    const fs::path dir(getenv("LOOMCRAFT_FUZZ_SEEDS"));
    kit::GameBuilder g;
    // No event is given this code here. It pushes three variables and drops the three values
    // again, which leaves the stack even and puts the names score_text, hp and level into the game
    // data.
    g.Code("names", "push.v global.score_text\npush.v self.hp\npush.v global.level\npopz.v\npopz.v\npopz.v\n");
    g.Object("obj_a");
    g.Object("obj_b", true);
    for (int i = 0; i < 3; ++i)
    {
        kit::RoomInfo r;
        r.name = "room" + std::to_string(i);
        r.persistent = i == 0;
        r.flags = 2u << 16;
        g.Room(r);
    }
    g.Place(0, 0, 10, 10);
    g.Place(0, 1, 20, 20);
    g.Place(2, 0, 30, 30);
    const kit::Bytes game = g.Build();
    Load(g);
    Start();
    const std::vector<uint8_t> first = Snapshot();
    const std::vector<uint8_t> atStart = Seed(game, first);
    Write(dir, "GameSave", "at-start.bin", atStart.data(), atStart.size());

    CInstance* sleeper = g_CurrentRoom->CreateInstance(0, 5, 5);
    // Deactivated and applied before Goto(1) leaves the room, so the persistent room 0 is left
    // with a sleeping instance in it.
    sleeper->SetDeactivated(true);
    g_CurrentRoom->ApplyActivation();
    Goto(1);
    CInstance* inst = g_CurrentRoom->CreateInstance(0, 3, 4);
    InitStringValue(Var(inst, "name"), "abc");
    SetRealValue(Var(inst, "hp"), 2);
    InitStringValue(g_GlobalObject->GetOrCreateSlot(VarNames_Find("score_text")), "a global");
    SetRealValue(g_GlobalObject->GetOrCreateSlot(VarNames_Find("level")), 3);
    Goto(2);
    CLayer* layer = Layer_Create(g_CurrentRoom, 10, "made");
    Layer_AddElement(g_CurrentRoom, layer, Layer_NewElement(eLE_Sprite), false);
    RoomChangeCode = 0;
    // The save has to be longer than 200 bytes: the cut copy below loses the last 200 bytes of the
    // seed, and the length word and the game in front must stay whole.
    const std::vector<uint8_t> third = Snapshot();
    RoomChangeCode = -1;
    const std::vector<uint8_t> inThird = Seed(game, third);
    Write(dir, "GameSave", "third-room.bin", inThird.data(), inThird.size());
    // The same save cut short, so the corpus run meets a refusal too.
    Write(dir, "GameSave", "third-room-cut.bin", inThird.data(), inThird.size() - 200);
}
