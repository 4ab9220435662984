// Saved games in process: a kit game of four rooms is started, played by hand, saved and loaded.
#include "Files/Room/Room_SaveFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/Linux/LoadSave.h"

using savetest::SaveGameTest;

namespace
{
class GameSaveTest : public SaveGameTest
{
  protected:
    // Rooms 0 and 1 persistent, 2 and 3 not; two objects; code naming two globals around a self
    // variable, so the save frames globals the loader counted.
    void Build()
    {
        kit::GameBuilder g;
        g.Code("names", "push.v global.g_first\npush.v self.between\npush.v global.g_last\npopz.v\npopz.v\npopz.v\n");
        g.Object("obj_a");
        g.Object("obj_b");
        for (int i = 0; i < 4; ++i)
        {
            kit::RoomInfo r;
            r.name = "room" + std::to_string(i);
            r.persistent = i < 2;
            g.Room(r);
        }
        g.Place(0, 0, 10, 10);
        g.Place(2, 1, 20, 20);
        Load(g);
        Start();
    }
    static int32_t Count(CRoom* room)
    {
        int32_t n = 0;
        for (CInstance* i = room->m_pFirstActive; i != nullptr; i = i->m_pNextActive)
            ++n;
        return n;
    }
};
} // namespace

TEST_F(GameSaveTest, ASaveInTheThirdRoomBringsBackEveryLiveRoomAndTheCounters)
{
    Build();
    CInstance* extra = g_CurrentRoom->CreateInstance(1, 55, 66);
    const int32_t extraId = extra->m_id;
    SetRealValue(Var(extra, "hp"), 9);
    Goto(1);
    Goto(2);
    g_GameState.score = 1234;
    g_GameState.lives = 3;
    g_GameState.health = 42.5;
    ASSERT_EQ(g_GameState.scoreCaption, nullptr); // a caption without text
    const std::vector<uint8_t> saved = Snapshot();
    const int32_t lastInstance = g_RoomLastInstanceId;
    const int32_t lastTile = g_RoomLastTileId;

    g_GameState.score = 0;
    g_CurrentRoom->CreateInstance(0, 1, 1);
    g_RoomLastInstanceId += 50;
    g_RoomLastTileId += 7;
    Goto(3);
    LoadBytes(saved);
    EXPECT_EQ(log.text.find("refused"), std::string::npos) << log.text;
    EXPECT_EQ(g_GameState.room, 2);
    ASSERT_NE(g_CurrentRoom, nullptr);
    EXPECT_EQ(g_CurrentRoom, Run_LiveRoom(2));
    EXPECT_EQ(Run_LiveRoomCount(), 4);
    EXPECT_NE(Run_LiveRoom(0), nullptr);
    EXPECT_NE(Run_LiveRoom(1), nullptr);
    EXPECT_EQ(Run_LiveRoom(3), nullptr);
    EXPECT_EQ(Count(g_CurrentRoom), 1);
    EXPECT_EQ(g_RoomLastInstanceId, lastInstance);
    EXPECT_EQ(g_RoomLastTileId, lastTile);
    EXPECT_EQ(g_GameState.score, 1234);
    EXPECT_EQ(g_GameState.lives, 3);
    EXPECT_EQ(g_GameState.health, 42.5);
    ASSERT_NE(g_GameState.scoreCaption, nullptr);
    EXPECT_STREQ(g_GameState.scoreCaption->Get(), "");
    EXPECT_EQ(Snapshot(), saved);
    // The kept persistent room is resumed with the instance made in it before the save.
    EXPECT_EQ(Instance_FindById(extraId), nullptr);
    Goto(0);
    CInstance* back = Instance_FindById(extraId);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->i_x, 55.0f);
    EXPECT_EQ(Var(back, "hp")->val, 9.0);
    EXPECT_EQ(Count(g_CurrentRoom), 2);
}

TEST_F(GameSaveTest, TheGlobalsTheCodeNamesComeBack)
{
    Build();
    const VariableId first = VarNames_Find("g_first"), last = VarNames_Find("g_last");
    ASSERT_GE(first, VARIABLE_FIRST_SCRIPT);
    ASSERT_EQ(g_GlobalVariableCount, last - VARIABLE_FIRST_SCRIPT + 1);
    SetRealValue(g_GlobalObject->GetOrCreateSlot(first), 100);
    InitStringValue(g_GlobalObject->GetOrCreateSlot(last), "kept");
    const std::vector<uint8_t> saved = Snapshot();

    SetRealValue(g_GlobalObject->GetOrCreateSlot(first), 200);
    FreeValue(g_GlobalObject->GetOrCreateSlot(last));
    InitStringValue(g_GlobalObject->GetOrCreateSlot(last), "changed");
    LoadBytes(saved);
    EXPECT_EQ(log.text.find("refused"), std::string::npos) << log.text;
    EXPECT_EQ(g_GlobalObject->FindSlot(first)->val, 100.0);
    const RValue* text = g_GlobalObject->FindSlot(last);
    ASSERT_EQ(text->kind & KIND_MASK, uint32_t(VALUE_STRING));
    EXPECT_STREQ(text->pRefString->Get(), "kept");
    // The self name between the globals was saved unset and leaves the global object no cell.
    EXPECT_EQ(g_GlobalObject->FindSlot(VarNames_Find("between")), nullptr);
    EXPECT_EQ(Snapshot(), saved);

    // A save of another global count is refused, the globals left as they were.
    IBuffer block(256, BUFFER_GROW, 1);
    Variable_SaveGlobals(&block);
    std::vector<uint8_t> other = saved;
    const auto found = std::search(other.begin(), other.end(), block.m_pData, block.m_pData + block.m_usedSize);
    ASSERT_NE(found, other.end());
    const size_t at = size_t(found - other.begin());
    SetRealValue(g_GlobalObject->GetOrCreateSlot(first), 300);
    const int32_t more = g_GlobalVariableCount + 1;
    memcpy(other.data() + at, &more, 4);
    log.text.clear();
    LoadBytes(other);
    EXPECT_NE(log.text.find("Load game refused"), std::string::npos) << log.text;
    EXPECT_EQ(g_GlobalObject->FindSlot(first)->val, 300.0);
}

TEST_F(GameSaveTest, APendingRoomChangeTravelsWithTheSave)
{
    Build();
    RoomChangeCode = 3;
    const std::vector<uint8_t> saved = Snapshot();
    RoomChangeCode = -1;
    LoadBytes(saved);
    EXPECT_EQ(RoomChangeCode, 3);
    Goto(RoomChangeCode);
    EXPECT_EQ(g_GameState.room, 3);
}

TEST_F(GameSaveTest, AnInstanceInTheIdMapAndAKeptRoomIsDestroyedOnce)
{
    Build();
    CInstance* sleeper = g_CurrentRoom->CreateInstance(1, 5, 5);
    const int32_t id = sleeper->m_id;
    sleeper->SetDeactivated(true);
    g_CurrentRoom->ApplyActivation();
    Goto(1);
    // The persistent room's deactivated instance stays in the id map while the room is kept.
    ASSERT_EQ(Instance_FindById(id), sleeper);
    const std::vector<uint8_t> saved = Snapshot();
    LoadBytes(saved);
    // A second load meets the loaded kept room (its instances out of the id map) and gives the same game.
    const std::vector<uint8_t> once = Snapshot();
    LoadBytes(saved);
    EXPECT_EQ(log.text.find("refused"), std::string::npos) << log.text;
    ASSERT_NE(Run_LiveRoom(0), nullptr);
    CInstance* kept = Run_LiveRoom(0)->m_pFirstDeactive;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->m_id, id);
    EXPECT_NE(kept->m_instFlags & IF_INDEACTIVELIST, 0u);
    GC_CollectAll();
    EXPECT_EQ(Snapshot(), once);
}

// The load sizes the screen for the room it brings back, as entering that room would.
TEST_F(GameSaveTest, TheScreenTakesTheLoadedRoomsSize)
{
    const int32_t displayWidth = g_DisplayWidth, displayHeight = g_DisplayHeight;
    const int32_t windowWidth = g_WindowStateWidth, windowHeight = g_WindowStateHeight;
    int screenWidth = 0, screenHeight = 0;
    GetScreenSize(&screenWidth, &screenHeight);
    g_DisplayWidth = 1920;
    g_DisplayHeight = 1080;
    g_WindowStateWidth = 640;
    g_WindowStateHeight = 480;
    kit::GameBuilder g;
    g.Object("obj_a");
    kit::RoomInfo large, small;
    large.name = "large";
    small.name = "small";
    small.width = 320;
    small.height = 200;
    g.Room(large);
    g.Room(small);
    Load(g);
    Start();
    Goto(1);
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    const std::vector<uint8_t> saved = Snapshot();
    // Back in a room of the window's size, with the screen at that size too.
    Goto(0);
    SetScreenSize(640, 480);
    LoadBytes(saved);
    EXPECT_EQ(g_CurrentRoom, Run_LiveRoom(1));
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    g_DisplayWidth = displayWidth;
    g_DisplayHeight = displayHeight;
    g_WindowStateWidth = windowWidth;
    g_WindowStateHeight = windowHeight;
    SetScreenSize(screenWidth, screenHeight);
}

TEST_F(GameSaveTest, AnotherVersionChangesNothing)
{
    Build();
    std::vector<uint8_t> saved = Snapshot();
    g_GameState.score = 77;
    const int32_t v851 = 851;
    memcpy(saved.data(), &v851, 4);
    const std::vector<uint8_t> before = Snapshot();
    LoadBytes(saved);
    EXPECT_NE(log.text.find("the save version is 851"), std::string::npos) << log.text;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(g_GameState.score, 77);
}

TEST_F(GameSaveTest, FileSavesLoadOnceAFrameAndMissingFilesAreLogged)
{
    char dir[] = "/tmp/i55_savegame_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0);
    setenv("HOME", dir, 1); // the game's save area goes under the test's own directory
    Build();
    g_GameState.score = 5;
    ASSERT_TRUE(Game_SaveToFile("slot.sav"));
    g_GameState.score = 6;
    log.text.clear();
    Run_LoadGame("slot.sav");
    EXPECT_NE(Game_FileLoadBuffer(), -1);
    Run_LoadGame("slot.sav");
    EXPECT_NE(log.text.find("WARNING: Load game being ignored due to load game already queued\n"), std::string::npos);
    EXPECT_FALSE(Game_QueueLoadFromBuffer(0));
    {
        kit::StdoutCapture quiet;
        Run_ProcessLoadGame();
    }
    EXPECT_EQ(g_GameState.score, 5);
    EXPECT_EQ(Game_FileLoadBuffer(), -1);
    EXPECT_EQ(Buffer_CountLive(nullptr), 0); // the file's buffer went with the load
    log.text.clear();
    Run_LoadGame("none.sav");
    Run_LoadGame(nullptr);
    EXPECT_NE(log.text.find("WARNING: Game load failed, "), std::string::npos);
    EXPECT_NE(log.text.find(" not found\n"), std::string::npos);
    EXPECT_NE(log.text.find("WARNING: Game load failed, null filename passed\n"), std::string::npos);
    EXPECT_FALSE(Game_QueueLoadFromBuffer(99));
    EXPECT_NE(log.text.find("WARNING: No buffer available for 99\n"), std::string::npos);
    EXPECT_FALSE(Game_SaveToBuffer(99));
    char path[kLoadSavePathMax];
    LoadSave_SavePath(path, "slot.sav");
    EXPECT_EQ(unlink(path), 0);
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    rmdir(dir);
}

// Engine-made saves cut at every length, with bytes flipped and words at boundary values: each is
// loaded whole or refused with a log line, and a refused one leaves the game as it was.
class DamagedSaveTest : public GameSaveTest
{
  protected:
    void SetUp() override
    {
        GameSaveTest::SetUp();
        Build();
        Goto(1);
        CInstance* inst = g_CurrentRoom->CreateInstance(0, 3, 4);
        InitStringValue(Var(inst, "name"), "abc");
        SetRealValue(Var(inst, "hp"), 2);
        InitStringValue(g_GlobalObject->GetOrCreateSlot(VarNames_Find("g_first")), "global text");
        SetRealValue(g_GlobalObject->GetOrCreateSlot(VarNames_Find("g_last")), 8);
        Goto(2);
        good = Snapshot();
        // The state the loads start from: the good save loaded once (its kept rooms read back).
        LoadBytes(good);
        base = Snapshot();
    }
    // Loads the bytes; a refusal must leave the state as it was. An accepted load stays: the next
    // case starts from the game it made.
    void LoadedOrRefusedUnchanged(const std::vector<uint8_t>& bytes, size_t at)
    {
        const std::vector<uint8_t> before = Snapshot();
        log.text.clear();
        LoadBytes(bytes);
        if (log.text.find("Load game refused") != std::string::npos)
        {
            ASSERT_EQ(Snapshot(), before) << at;
        }
    }
    std::vector<uint8_t> good, base;
};

TEST_F(DamagedSaveTest, EveryCutIsRefused)
{
    for (size_t cut = 1; cut < good.size(); ++cut)
    {
        log.text.clear();
        LoadBytes(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        ASSERT_NE(log.text.find("Load game refused"), std::string::npos) << cut;
        ASSERT_EQ(Snapshot(), base) << cut;
    }
}

TEST_F(DamagedSaveTest, FlippedBitsLoadWholeOrChangeNothing)
{
    std::mt19937 random(55);
    for (size_t at = 0; at < good.size(); at += 1 + random() % 6)
    {
        std::vector<uint8_t> bytes = good;
        bytes[at] ^= uint8_t(1u << (random() % 8));
        LoadedOrRefusedUnchanged(bytes, at);
    }
    LoadBytes(good);
    EXPECT_EQ(Snapshot(), base);
}

TEST_F(DamagedSaveTest, AlignedWordsAtBoundaryValuesLoadWholeOrChangeNothing)
{
    for (size_t at = 0; at + 4 <= good.size(); at += 4)
        for (int32_t word : {-1, 0x7FFFFFFF})
        {
            std::vector<uint8_t> bytes = good;
            memcpy(bytes.data() + at, &word, 4);
            LoadedOrRefusedUnchanged(bytes, at);
        }
    LoadBytes(good);
    EXPECT_EQ(Snapshot(), base);
}
