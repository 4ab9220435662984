// The start-up initialisers: one ordered list, every table it names empty when a game starts (the
// second game of a process included), and the audio output device closed once at exit.
#include "Files/Run/Run_Initialisers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Console.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sound/Audio_Main.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
TEST(StartUpInitialisers, OneListInTheOrderTheUnitsArePutTogether)
{
    const char* const golden[kStartUpInitialiserCount] = {
        "render state",   "graphics support", "surfaces",          "object base and collector",
        "object lists",   "particles",        "cameras",           "rooms",
        "room layers",    "run state",        "instance lists",    "effects",
        "sprites",        "sequences",        "variables",         "vertex formats",
        "platform built-ins", "run main",     "defaults",          "external functions",
        "gestures",       "audio groups",     "physics fixtures",  "physics worlds",
        "console",        "textures",         "legacy sound",      "memory manager"};
    for (int32_t i = 0; i < kStartUpInitialiserCount; ++i)
        EXPECT_STREQ(g_StartUpInitialisers[i].unit, golden[i]) << i;
    // The audio row is the one that closes the output device at exit.
    EXPECT_NE(g_StartUpInitialisers[21].release, nullptr);
}

// The units whose tables hold something now, with what they hold. The camera manager is emptied
// by the game load itself (before it makes the game's default camera), so it is left out here and
// compared while the games run.
std::string Occupied(bool cameras = false)
{
    std::string out;
    for (const StartUpInitialiser& row : g_StartUpInitialisers)
        if (row.entries != nullptr && row.entries() != 0 && (cameras || strcmp(row.unit, "graphics support") != 0))
            out += std::string(row.unit) + "=" + std::to_string(row.entries()) + " ";
    return out;
}

int64_t EntriesOf(const char* unit)
{
    for (const StartUpInitialiser& row : g_StartUpInitialisers)
        if (strcmp(row.unit, unit) == 0) return row.entries();
    return -1;
}

class TwoGames : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        g_Running = false;
    }
    void TearDown() override
    {
        GameHeader_Reset();
        g_Running = false;
        CommandLine_Free();
    }
    // One game from start-up to shutdown; what the tables held once its start-up had run and
    // while it ran.
    std::string Play(const std::string& name, std::string* atStart)
    {
        kit::GameSetup setup;
        setup.general.displayName = name;
        kit::SpriteInfo sprite;
        sprite.name = "spr_" + name;
        setup.sprites.push_back(sprite);
        m_image = kit::BuildGame(std::move(setup));
        kit::StdoutCapture quiet;
        StartUp_EarlyInit();
        *atStart = Occupied();
        std::string during = "<not started>";
        if (GameData_Prescan(m_image.data(), uint32_t(m_image.size())))
        {
            g_GameData.image = m_image.data();
            g_GameData.size = uint32_t(m_image.size());
            if (PrepareGame())
            {
                during = Occupied(true);
                m_cameras = EntriesOf("graphics support");
            }
            g_GameData.image = nullptr;
        }
        Run_EndGame();
        Runner_Shutdown();
        Run_FreeGameState();
        return during;
    }
    kit::Bytes m_image;
    int64_t m_cameras = -1;
};

TEST_F(TwoGames, EveryListedTableIsEmptyWhenEachGameStarts)
{
    StartUp_RunInitialisers();
    StartUp_RunInitialisers(); // once per process
    EXPECT_EQ(Occupied(), "");
    std::string atStart;
    const std::string first = Play("first", &atStart);
    EXPECT_EQ(atStart, "") << "the first game";
    EXPECT_NE(first.find("rooms="), std::string::npos) << "the counts see a running game: " << first;
    EXPECT_NE(first.find("sprites=1"), std::string::npos) << first;
    EXPECT_EQ(m_cameras, 1) << first;
    const std::string second = Play("second", &atStart);
    EXPECT_EQ(atStart, "") << "the second game";
    EXPECT_NE(second.find("sprites=1"), std::string::npos) << second;
    EXPECT_NE(second.find("rooms=1"), std::string::npos) << second;
    EXPECT_EQ(m_cameras, 1) << "the first game's camera is gone: " << second;
}

TEST(StartUpInitialisers, TheAudioOutputDeviceClosesOnceAfterTheMixerStops)
{
    kit::StdoutCapture quiet;
    Audio_Init();
    EXPECT_TRUE(Audio_CloseOutputDevice());
    EXPECT_FALSE(Audio_CloseOutputDevice()) << "nothing is left open to close";
    Audio_Clear();
}
} // namespace
