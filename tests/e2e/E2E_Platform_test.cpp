// The real executable through two games of one process ("-exit") with audio on: out with status 0,
// nothing of ours leaked, and the audio output device closed at the process's end.
#include <gtest/gtest.h>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"

namespace
{
using e2e::Describe;
using e2e::Engine;
using e2e::Exit;
using e2e::GameDir;

kit::GameSetup AudioGame(const std::string& caption)
{
    kit::GameSetup setup;
    setup.general.displayName = caption;
    setup.options.bits |= 1u << 2; // audio on: the output device opens
    return setup;
}

TEST(E2EPlatform, TwoGamesThroughExitAndOutLeakFreeWithTheAudioDeviceClosed)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteGame("game.unx", AudioGame("First Audio Game")));
    ASSERT_TRUE(dir.WriteGame("second.unx", AudioGame("Second Audio Game")));
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());
    Engine engine(dir, {"-exit", "second.unx"}, display);

    const unsigned long first = x.FindWindow("First Audio Game", 60);
    ASSERT_NE(first, 0ul) << engine.Output();
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop.", 60)) << engine.Output();
    x.Close(first);
    const unsigned long second = x.FindWindow("Second Audio Game", 60);
    ASSERT_NE(second, 0ul) << engine.Output();
    ASSERT_TRUE(engine.WaitForOutput("RunnerLoadGame: second.unx", 60)) << engine.Output();
    x.Close(second);

    const Exit e = engine.Wait(60); // judges the leak report
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.signal, 0) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    EXPECT_EQ(e2e::MissingInOrder(e.output, {"RunnerLoadGame: game.unx\n", "Window closed\n",
                                             "RunnerLoadGame: second.unx\n", "Window closed\n"}),
              "")
        << Describe(e);
    EXPECT_EQ(e.output.find("not closed"), std::string::npos) << Describe(e);
}
} // namespace
