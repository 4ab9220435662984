// The real executable, started as a player would start it, from its own directory of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"

namespace
{
using e2e::Describe;
using e2e::Engine;
using e2e::Exit;
using e2e::GameDir;

// The start-up phases as the debug console logs them, up to the main loop.
const std::vector<std::string> kPhases = {"Create Error Form\n",
                                          "RunnerLoadGame: game.unx\n",
                                          "Get Resolution\n",
                                          "Create Window\n",
                                          "Init Graphics\n",
                                          "IO Init\n",
                                          "Process Messages\n",
                                          "Splash!\n",
                                          "Start Frame\n",
                                          "Part Create Textures\n",
                                          "Debug Init Remote Interface\n",
                                          "VM Init\n",
                                          "Create Load Form\n",
                                          "Do The Work\n",
                                          "LoadGameData()\n",
                                          "Finished PrepareGame() \n",
                                          "Run_Start\n",
                                          "Entering main loop.\n"};

// Fills in only the caption and the speed and leaves the rest of the setup at its defaults. The
// window tests look their window up by this caption, so the text given here and the text given to
// FindWindow have to agree.
kit::GameSetup Game(const std::string& caption, float speed = 60.0f)
{
    kit::GameSetup setup;
    setup.general.displayName = caption;
    setup.general.gameSpeed = speed;
    return setup;
}

// The display argument is empty because the damage has to be noticed before a window is needed.
// The last check holds the engine to that: in kPhases "Create Window" comes after the load line,
// so it must not appear in the output.
TEST(E2EStartup, ADamagedGameFileExitsNonZeroWithAClearMessage)
{
    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    kit::Bytes bytes = kit::BuildGame(Game("Damaged"));
    bytes.resize(bytes.size() - 10); // cut off: the container's length word no longer matches
    ASSERT_TRUE(dir.WriteBytes("game.unx", bytes));
    const Exit e = e2e::RunEngine(dir, {}, "");
    // The status is looked at only once the process is known to have exited, so a run that did not
    // end by itself is reported as that and not as a wrong status.
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_NE(e.status, 0) << Describe(e);
    EXPECT_NE(e.output.find("Game data file assets/game.unx is damaged"), std::string::npos) << Describe(e);
    EXPECT_EQ(e.output.find("Create Window"), std::string::npos) << Describe(e);
}

TEST(E2EStartup, AMissingGameFileExitsNonZero)
{
    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    // The directory is left empty, so neither name could be found. The name in the error message
    // is therefore what tells which of the two the engine looked for.
    const Exit e = e2e::RunEngine(dir, {"-game", "elsewhere.unx"}, "");
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 1) << Describe(e);
    // The appended "-game game.unx" wins over the one given.
    EXPECT_NE(e.output.find("Unable to find game!!: game.unx"), std::string::npos) << Describe(e);
}

// The game file is complete, which leaves the display as the cause of the failure. The test asks
// for no Xvfb and so is a plain TEST that also runs where the window tests are skipped.
TEST(E2EStartup, WithoutADisplayTheStartFails)
{
    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteGame("game.unx", Game("No Display")));
    const Exit e = e2e::RunEngine(dir, {}, ":4242");
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 1) << Describe(e);
    EXPECT_NE(e.output.find("Cannot open X Display"), std::string::npos) << Describe(e);
}

// Holds what a run with a window needs. GoogleTest builds a new fixture object for each test, so
// every test starts with its own GameDir and no game file from another one.
class E2EWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // An empty name means there is no X server to use. GTEST_SKIP returns from SetUp at once
        // and the test body is not run, so the bodies can rely on a display name and a ready
        // directory.
        display = e2e::Xvfb::Display();
        if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(dir.Ready());
    }
    std::string display;
    GameDir dir;
};

TEST_F(E2EWindow, PhasesWindowPacedFramesAndClose)
{
    ASSERT_TRUE(dir.WriteGame("game.unx", Game("Paced Game", 50.0f)));
    // The client is opened before the engine is started, so a display that cannot be reached ends
    // the test before a process is launched.
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());
    Engine engine(dir, {"-debugoutput", "log.txt"}, display);
    ASSERT_TRUE(engine.Started());
    const unsigned long window = x.FindWindow("Paced Game", 60);
    ASSERT_NE(window, 0ul) << engine.Output();
    // Measuring begins only after the main loop is reported, which keeps the start-up phases out
    // of the frame times.
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop.", 60)) << engine.Output();

    // 50 frames per second is 20 ms a frame, measured over a few hundred frames. A loaded machine or
    // a busy X server can make frames late (or have them arrive close together) but cannot make the
    // game run faster than its speed, so the whole run's pace is bounded from below only.
    const std::vector<uint64_t> times = x.FrameTimes(window, 250, 300);
    // ADD_FAILURE marks the test as failed without leaving it, so the close, the exit status and
    // the phase order are still checked when no frame was seen.
    if (times.empty())
        ADD_FAILURE() << "no frames seen (is the damage extension there?)";
    else
    {
        // Differences between neighbouring times: n times give n - 1 periods, so the 200 periods
        // asked for below need at least 201 frames.
        std::vector<uint64_t> periods;
        for (size_t i = 1; i < times.size(); ++i)
            periods.push_back(times[i] - times[i - 1]);
        ASSERT_GE(periods.size(), 200u);
        std::sort(periods.begin(), periods.end());
        // The middle element of the sorted periods, or the upper of the two middle ones for an
        // even count: with 250 periods it is index 125. It is only recorded; the verdict rests on
        // the mean.
        const double median = double(periods[periods.size() / 2]);
        // The sum of all periods is the last time minus the first, so the mean is taken from the
        // ends of the unsorted times. 250 periods of 20 ms span 5000 ms and give 20.
        const double mean = double(times.back() - times.front()) / double(periods.size());
        RecordProperty("frame_period_median_ms", std::to_string(median));
        RecordProperty("frame_period_mean_ms", std::to_string(mean));
        // The nominal period is 20 ms, so the bound leaves 5 ms of slack. A game that ran without
        // pacing would fall below it.
        EXPECT_GE(mean, 15.0) << "frames are paced to the game's speed";
    }

    // Nothing in this game ends it, so the window has to be closed before the wait for the exit.
    x.Close(window);
    const Exit e = engine.Wait(60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    // The closing line is added to a copy because it can come only after the main loop, while
    // kPhases stops there. An empty result from MissingInOrder is the passing one.
    std::vector<std::string> expected = kPhases;
    expected.push_back("Window closed\n");
    EXPECT_EQ(e2e::MissingInOrder(e.output, expected), "") << Describe(e);
    // "-debugoutput" also appends the release console's lines to the named file beside the game.
    EXPECT_NE(kit::ReadText(dir.File("log.txt")).find("Entering main loop."), std::string::npos);
}

TEST_F(E2EWindow, AnUnknownChunkExitsNonZero)
{
    kit::GameSetup setup = Game("Unknown Chunk");
    // Puts a different writer in place of the one for AUDO: it adds a chunk tagged QQQQ that holds
    // a single zero word. The tag is the name the error message must repeat.
    setup.chunks["AUDO"] = [](kit::GameDataWriter& w, kit::ChunkBuilder&)
    { w.AddChunk(kit::Tag("QQQQ")).U32(0); };
    ASSERT_TRUE(dir.WriteGame("game.unx", setup));
    // A real display is passed, so the failure cannot come from a display that would not open.
    const Exit e = e2e::RunEngine(dir, {}, display);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_NE(e.status, 0) << Describe(e);
    EXPECT_EQ(e2e::MissingInOrder(e.output, {"unknown Chunk QQQQ", "Failed to load the game\n"}), "")
        << Describe(e);
    EXPECT_EQ(e.output.find("Entering main loop."), std::string::npos) << Describe(e);
}

// The two captions differ so that each window can be found by itself. One Engine object covers
// both games: closing the first window starts the second game, and the wait for the exit comes
// only after the second window is closed.
TEST_F(E2EWindow, ExitStartsTheNextGameWhenTheFirstEnds)
{
    ASSERT_TRUE(dir.WriteGame("game.unx", Game("First Game")));
    ASSERT_TRUE(dir.WriteGame("second.unx", Game("Second Game")));
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());
    Engine engine(dir, {"-exit", "second.unx"}, display);

    const unsigned long first = x.FindWindow("First Game", 60);
    ASSERT_NE(first, 0ul) << engine.Output();
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop.", 60)) << engine.Output();
    x.Close(first);

    const unsigned long second = x.FindWindow("Second Game", 60);
    ASSERT_NE(second, 0ul) << engine.Output();
    // The first game has already printed the main loop line, so the wait is for a line that names
    // the second file.
    ASSERT_TRUE(engine.WaitForOutput("RunnerLoadGame: second.unx", 60)) << engine.Output();
    x.Close(second);

    const Exit e = engine.Wait(60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    // Several lines occur once for each game, so their order is what counts: the memory report has
    // to stand between the first close and the second load, and the second main loop and close
    // after that load.
    EXPECT_EQ(e2e::MissingInOrder(e.output, {"RunnerLoadGame: game.unx\n", "Window closed\n",
                                             "MemoryManager allocated:", "RunnerLoadGame: second.unx\n",
                                             "Entering main loop.\n", "Window closed\n"}),
              "")
        << Describe(e);
}

TEST_F(E2EWindow, AMissingSplashForStartModeOneIsSkipped)
{
    kit::GameSetup setup = Game("Splash Mode");
    // The bit is added to the flags already set. The caption "Splash Mode" is then not the one
    // shown, which is why the window is looked up by the default caption.
    setup.general.windowFlags |= 0x200; // start mode 1: the splash, and the default caption
    ASSERT_TRUE(dir.WriteGame("game.unx", setup));
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());
    Engine engine(dir, {}, display);
    const unsigned long window = x.FindWindow("Made with Loomcraft: Vantry", 60);
    ASSERT_NE(window, 0ul) << engine.Output();
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop.", 60)) << engine.Output();
    x.Close(window);
    const Exit e = engine.Wait(60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    // No splash file was written to the directory. The engine has to report that and carry on, as
    // the main loop and the zero status show.
    EXPECT_EQ(e2e::MissingInOrder(e.output, {"Unable to load the splash file\n", "Window closed\n"}), "")
        << Describe(e);
}
} // namespace
