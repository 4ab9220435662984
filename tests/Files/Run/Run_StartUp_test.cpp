/*
 * Runs the start-up steps inside the test process and judges them mainly by what they print, since
 * the order of the printed lines shows the order of the steps. Built-in registration is checked on
 * its own, PrepareGame is given a game image built in memory, and StartUp_Run reads a game file
 * from a temporary directory. The game data, the header and the running flags are global, so the
 * fixtures clear them before StartUp_EarlyInit and shut the runner down after each test. A second
 * game within one test needs the same clearing by hand.
 */
#include "Files/Run/Run_StartUp.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Console.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Shader/EffectsManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

namespace
{
// True when the texts appear in the log in this order.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& t : texts)
    {
        const size_t found = log.find(t, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << t << "\" missing after offset " << at << " in:\n"
                                                 << log;
        // The next search starts behind this match, so one stretch of output can't satisfy two
        // texts. Other output may stand between them.
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

class StartUpTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The previous test's game and header have to be gone before early initialisation sets up
        // new state.
        GameData_Free();
        GameHeader_Reset();
        g_Running = GameRunning = false;
        StartUp_EarlyInit();
    }
    void TearDown() override
    {
        Console_SetDebugOutputFile(nullptr);
        Runner_Shutdown();
        GameHeader_Reset();
        g_Running = false;
        CommandLine_Free();
    }
};

TEST_F(StartUpTest, BuiltinGroupsAreRegisteredInOrder)
{
    Console_SetDebugOutputFile(""); // the debug console on, without a file
    kit::StdoutCapture capture;
    RegisterBuiltinGroups();
    // The whole output is compared, so a group that is added, dropped or moved fails the test, not
    // just a wrong order among known names.
    EXPECT_EQ(capture.Text(),
              "HighScore..Game..Math..Graphic..Action..File..Resource..Interaction..3D..Particle.."
              "Misc..DS..Sound..Physics..Gamepad.."
              "GAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\n"
              "Buffers..Networking..Shaders..Xelo..Fini\n");
}

class PrepareGameTest : public StartUpTest
{
  protected:
    // Follows start-up's order: the prescan has to accept the image before PrepareGame sees it. A
    // refused prescan returns false with its messages still in the log.
    bool Prepare(kit::GameSetup setup, std::string* log)
    {
        m_image = kit::BuildGame(std::move(setup));
        g_GameData.image = nullptr; // the test owns the bytes
        kit::StdoutCapture capture;
        bool ok = GameData_Prescan(m_image.data(), uint32_t(m_image.size()));
        if (ok)
        {
            // The image is lent to the global for the length of PrepareGame only and taken back
            // whatever the result, so that freeing the game data later does not release memory
            // held by the vector.
            g_GameData.image = m_image.data();
            g_GameData.size = uint32_t(m_image.size());
            ok = PrepareGame();
            g_GameData.image = nullptr;
        }
        *log = capture.Text();
        return ok;
    }
    // A member and not a local, because the loaded game may still point into these bytes until it
    // is shut down.
    kit::Bytes m_image;
};

TEST_F(PrepareGameTest, TheStepsRunInOrderAndTheMainLoopIsEntered)
{
    std::string log;
    ASSERT_TRUE(Prepare(kit::GameSetup{}, &log)) << log;
    EXPECT_TRUE(InOrder(log, {"LoadGameData()\n", "PrepareGame()\n", "Extension_Prepare() \n",
                              "Script_Prepare() \n", "TimeLine_Prepare() \n", "Object_Prepare() \n",
                              "Room_Prepare() \n", "InitGraphics() \n", "Finished PrepareGame() \n",
                              "Run_Start\n", "Entering main loop.\n"}));
    EXPECT_TRUE(g_Running);
}

// A game whose end was cut short (an error in its last events) is shut down without its effects
// ended; the next game in the process gets an effect host of its own, not the freed one.
TEST_F(PrepareGameTest, AShutDownGameLeavesNoEffectHostBehind)
{
    std::string log;
    ASSERT_TRUE(Prepare(kit::GameSetup{}, &log)) << log;
    ASSERT_NE(EffectsManager::OwnerInstance(), nullptr);
    // Shuts down without Run_EndGame, which is the path where nothing has ended the effects
    // beforehand.
    Runner_Shutdown();
    EXPECT_EQ(EffectsManager::OwnerInstance(), nullptr);

    // The same clearing as in SetUp, since the second game starts within the same test.
    GameData_Free();
    GameHeader_Reset();
    g_Running = GameRunning = false;
    StartUp_EarlyInit();
    ASSERT_TRUE(Prepare(kit::GameSetup{}, &log)) << log;
    EXPECT_NE(EffectsManager::OwnerInstance(), nullptr);
    // This time the game ends the regular way, which must remove the host as well.
    Run_EndGame();
    EXPECT_EQ(EffectsManager::OwnerInstance(), nullptr);
}

TEST_F(PrepareGameTest, AnUnknownChunkKeepsTheGameFromStarting)
{
    kit::GameSetup setup;
    // The hook for AUDO ignores its own chunk builder and adds a further chunk with a tag the
    // loader does not know.
    setup.chunks["AUDO"] = [](kit::GameDataWriter& w, kit::ChunkBuilder&)
    { w.AddChunk(kit::Tag("ZZZZ")).U32(1); };
    std::string log;
    EXPECT_FALSE(Prepare(setup, &log));
    EXPECT_TRUE(InOrder(log, {"unknown Chunk ZZZZ", "Failed to load the game\n"}));
    // The refusal has to come before the run begins, not merely turn up somewhere in the log.
    EXPECT_EQ(log.find("Run_Start"), std::string::npos);
    EXPECT_FALSE(g_Running);
}

// StartUp_Run reads "assets/game.unx" from the working directory; these runs end before the window.
class StartUpRunTest : public StartUpTest
{
  protected:
    void SetUp() override
    {
        StartUpTest::SetUp();
        ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
        // The game path is relative, so the working directory decides which file StartUp_Run
        // opens.
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
        mkdir("assets", 0775);
    }
    void TearDown() override
    {
        // Leaves the temporary directory before the fixture's members, m_dir among them, are
        // destroyed.
        ASSERT_EQ(chdir(m_previous), 0);
        StartUpTest::TearDown();
    }
    int Run(std::string* log)
    {
        // StartUp_Run takes no arguments; the game's name reaches it through the parsed command
        // line.
        CommandLine_Parse("-game game.unx");
        kit::StdoutCapture capture;
        const int status = StartUp_Run();
        *log = capture.Text();
        return status;
    }
    kit::TempDir m_dir;
    char m_previous[4096];
};

TEST_F(StartUpRunTest, AMissingGameFails)
{
    std::string log;
    // The assets directory exists but is empty, so it is the file lookup itself that fails.
    EXPECT_EQ(Run(&log), 1);
    EXPECT_NE(log.find("Unable to find game!!: game.unx"), std::string::npos) << log;
}

TEST_F(StartUpRunTest, ADamagedGameFailsBeforeTheWindow)
{
    kit::Bytes bytes = kit::BuildGame(kit::GameSetup{});
    bytes.resize(bytes.size() / 2); // the length word no longer matches the file
    ASSERT_TRUE(kit::WriteFile("assets/game.unx", bytes));
    std::string log;
    EXPECT_EQ(Run(&log), 1);
    EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load the game\n"), std::string::npos) << log;
}
} // namespace
