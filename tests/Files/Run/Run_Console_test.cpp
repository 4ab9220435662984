/*
 * Checks where a line logged to the release or the debug console ends up, by comparing captured
 * standard output with the files written. The two file settings are global and decide the routing:
 * release lines reach standard output in each setup tried, while debug lines appear only once the
 * debug output file is set. Each test therefore sets its files first, then starts the capture,
 * logs, and compares. The later tests cover what happens to the text on the way: line ends,
 * percent signs and length.
 */
#include "Files/Run/Run_Console.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/Kit_Capture.h"

namespace
{
class ConsoleTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // The settings outlive the test while its directory does not, so both are cleared before
        // the member dir is destroyed.
        Console_SetDebugOutputFile(nullptr);
        Console_SetOutputFile(nullptr);
    }
    kit::TempDir dir;
};

TEST_F(ConsoleTest, WithoutOptionsOnlyTheReleaseConsoleReachesStandardOutput)
{
    kit::StdoutCapture capture;
    DebugLog("debug line %d\n", 1);
    ReleaseLog("release line %d\n", 2);
    EXPECT_EQ(capture.Text(), "release line 2\n");
    EXPECT_EQ(static_cast<TConsole*>(g_ReleaseConsole)->Kind(), 1);
}

TEST_F(ConsoleTest, DebugOutputSendsReleaseLinesToTheFileAndActivatesTheDebugConsole)
{
    const std::string file = dir.File("release.log");
    Console_SetDebugOutputFile(file.c_str());
    kit::StdoutCapture capture;
    ReleaseLog("first\n");
    DebugLog("from debug\n");
    ReleaseLog("second\n");
    EXPECT_EQ(capture.Text(), "first\nfrom debug\nsecond\n");
    // Appended line by line; the debug console's own file is the "-output" one, not set here.
    EXPECT_EQ(kit::ReadText(file), "first\nsecond\n");
    // The debug console is now of kind 0, whereas the release console had kind 1 in the test
    // without options.
    EXPECT_EQ(static_cast<TConsole*>(g_DebugConsole)->Kind(), 0);
}

TEST_F(ConsoleTest, OutputAloneWritesNoFile)
{
    const std::string file = dir.File("debug.log");
    Console_SetOutputFile(file.c_str());
    kit::StdoutCapture capture;
    DebugLog("hidden\n");
    ReleaseLog("shown\n");
    EXPECT_EQ(capture.Text(), "shown\n");
    // An empty text stands for a file that got nothing. The output file alone does not switch the
    // debug console on, so "hidden" goes nowhere.
    EXPECT_EQ(kit::ReadText(file), "");
}

TEST_F(ConsoleTest, BothFilesSplitTheConsolesByKind)
{
    const std::string releaseFile = dir.File("release.log");
    const std::string debugFile = dir.File("debug.log");
    Console_SetDebugOutputFile(releaseFile.c_str());
    Console_SetOutputFile(debugFile.c_str());
    kit::StdoutCapture capture;
    ReleaseLog("R\n");
    DebugLog("D\n");
    capture.Text();
    EXPECT_EQ(kit::ReadText(releaseFile), "R\n");
    EXPECT_EQ(kit::ReadText(debugFile), "D\n");
}

TEST_F(ConsoleTest, LineEndPairsCollapseOnStandardOutputButReachTheFileUnchanged)
{
    const std::string file = dir.File("release.log");
    Console_SetDebugOutputFile(file.c_str());
    kit::StdoutCapture capture;
    ReleaseLog("a\r\nb\n\rc\r\r\n");
    // Both "\r\n" and "\n\r" become one "\n". In "\r\r\n" the first "\r" is followed by another
    // "\r" and so is no pair; it stays, and the remaining two collapse, which gives "\r\n".
    EXPECT_EQ(capture.Text(), "a\nb\nc\r\n");
    EXPECT_EQ(kit::ReadText(file), "a\r\nb\n\rc\r\r\n");
}

TEST_F(ConsoleTest, PercentSignsReachTheFileAsFormatted)
{
    const std::string file = dir.File("release.log");
    Console_SetDebugOutputFile(file.c_str());
    kit::StdoutCapture capture;
    // The argument itself contains "%d". Using the finished text as a format a second time would
    // try to read a number that was never passed.
    ReleaseLog("%s and 50%%\n", "100%d");
    EXPECT_EQ(capture.Text(), "100%d and 50%\n");
    EXPECT_EQ(kit::ReadText(file), "100%d and 50%\n");
}

TEST_F(ConsoleTest, LongOutputIsCutTo4095Characters)
{
    const std::string file = dir.File("release.log");
    Console_SetDebugOutputFile(file.c_str());
    const std::string text(5000, 'x');
    kit::StdoutCapture capture;
    ReleaseLog("%s", text.c_str());
    // 905 of the 5000 characters are dropped, and the file gets the same cut text as standard
    // output.
    EXPECT_EQ(capture.Text(), std::string(4095, 'x'));
    EXPECT_EQ(kit::ReadText(file).size(), 4095u);
}

TEST_F(ConsoleTest, AFileThatCannotBeOpenedStillLeavesStandardOutput)
{
    // The parent directories do not exist, so opening the file fails, and the line must not be
    // lost with it.
    const std::string file = dir.File("no/such/dir/release.log");
    Console_SetDebugOutputFile(file.c_str());
    kit::StdoutCapture capture;
    ReleaseLog("still here\n");
    EXPECT_EQ(capture.Text(), "still here\n");
}

TEST_F(ConsoleTest, ReplacingAFileForgetsTheOldOne)
{
    const std::string first = dir.File("first.log");
    const std::string second = dir.File("second.log");
    Console_SetDebugOutputFile(first.c_str());
    Console_SetDebugOutputFile(second.c_str());
    kit::StdoutCapture capture;
    ReleaseLog("line\n");
    capture.Text();
    // The first file was set but nothing was logged before it was replaced, so it stays without
    // text.
    EXPECT_EQ(kit::ReadText(first), "");
    EXPECT_EQ(kit::ReadText(second), "line\n");
}

TEST_F(ConsoleTest, ShowMessageWithoutADialogGoesToTheLog)
{
    kit::StdoutCapture capture;
    ShowMessage("Unable to find game!!: 100% game.unx");
    // The message is printed as it stands, with its lone percent sign, between a prefix and an
    // added line end.
    EXPECT_EQ(capture.Text(), "ShowMessage: Unable to find game!!: 100% game.unx\n");
}
} // namespace
