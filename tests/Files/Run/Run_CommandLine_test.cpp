#include "Files/Run/Run_CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"

namespace
{
// The tokens of a text, as the tokenizer reads them one by one.
std::vector<std::string> Tokens(const char* text)
{
    std::vector<std::string> out;
    const char* at = text;
    for (;;)
    {
        at = CommandLine_NextToken(at, text);
        if (CommandLine_Token()[0] != 0)
            out.push_back(CommandLine_Token());
        else if (*at == 0)
            break;
    }
    return out;
}

std::string Join(std::vector<const char*> args)
{
    args.insert(args.begin(), "Loomcraft");
    char line[kCommandLineSize];
    CommandLine_Join(int(args.size()), args.data(), line, sizeof line);
    return line;
}

class CommandLineTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        CommandLine_Free();
        g_SleepMargin = 10;
        g_GameOptions.showErrors = true;
        g_Headless = false;
        g_VMTrace = false;
    }
};

TEST_F(CommandLineTest, TheTokenizer)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"-game game.unx", {"-game", "game.unx"}},
        {"  -debug\t\t-game\tx.unx  ", {"-debug", "-game", "x.unx"}},         // tabs separate too
        {"-game \"my game.unx\" -debug", {"-game", "my game.unx", "-debug"}}, // quotes hold blanks
        {"a\"b c\"d e", {"ab cd", "e"}},                                      // quotes are not copied
        {"one\x01two\nthree\rfour", {"one", "two", "three", "four"}},         // any code 32 or less
        {"\"\" x", {"x"}}, // an empty quoted token is no token
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << "text: " << c.text;
}

TEST_F(CommandLineTest, JoiningQuotesBlanksAndAppendsTheDefaultGame)
{
    EXPECT_EQ(Join({}), "-game game.unx");
    EXPECT_EQ(Join({"-debug", "my game.unx", "tab\there"}),
              "-debug \"my game.unx\" \"tab\there\" -game game.unx");
    // An argument that holds a blank arrives as one token, without the quotes.
    EXPECT_EQ(Tokens(Join({"-exit", "my game.unx"}).c_str()),
              (std::vector<std::string>{"-exit", "my game.unx", "-game", "game.unx"}));

    // A line too long for the buffer drops arguments, never the default game.
    const std::string huge(kCommandLineSize - 10, 'x');
    const std::string joined = Join({"-a", huge.c_str(), "-b"});
    EXPECT_EQ(joined, "-a -b -game game.unx");
}

TEST_F(CommandLineTest, TheOptionsTable)
{
    struct Case
    {
        std::vector<const char*> args;
        const char* game;
        bool debug;
        int sleepMargin;
        uint32_t overlayFlags;
    } cases[] = {
        {{}, "game.unx", false, 10, 0},
        {{"-game", "mine.unx"}, "game.unx", false, 10, 0},           // the appended "-game game.unx" wins
        {{"-debug", "-game", "mine.unx"}, "game.unx", true, 10, 2},  // "-debug" before "-game" counts
        {{"-game", "mine.unx", "-debug"}, "game.unx", false, 10, 0}, // after it, it does not
        {{"-sleepmargin", "5"}, "game.unx", false, 5, 0},
        {{"-audiodebug"}, "game.unx", false, 10, 0x10},
        {{"-debug", "-audiodebug"}, "game.unx", true, 10, 0x12},
        {{"-unknown", "-vmtrace", "-software"}, "game.unx", false, 10, 0}, // ignored or accepted
    };
    for (const Case& c : cases)
    {
        g_SleepMargin = 10;
        CommandLine_Parse(Join(c.args).c_str());
        EXPECT_STREQ(g_GameFileName, c.game);
        EXPECT_EQ(g_DebugMode, c.debug);
        EXPECT_EQ(g_SleepMargin, c.sleepMargin);
        EXPECT_EQ(g_DebugOverlayFlags, c.overlayFlags);
    }

    // "-sleepmargin" as the last token reads an empty value: the margin becomes 0.
    CommandLine_Parse("-game game.unx -sleepmargin");
    EXPECT_EQ(g_SleepMargin, 0);
}

TEST_F(CommandLineTest, SwitchesAndValues)
{
    g_GCEnabled = true;
    CommandLine_Parse("-trace -noerrors -noaudio -inawindow -headless -record in.rec -exit next.unx "
                      "-profiledump prof.txt 120 -dir somewhere -game game.unx");
    EXPECT_TRUE(g_VMTrace);
    EXPECT_FALSE(g_GameOptions.showErrors);
    EXPECT_TRUE(g_NoAudio);
    EXPECT_TRUE(g_InAWindow);
    EXPECT_TRUE(g_Headless);
    EXPECT_FALSE(g_GCEnabled) << "-headless switches the collector off as gc_enable(false) does";
    g_GCEnabled = true;
    EXPECT_STREQ(g_RecordFile, "in.rec");
    EXPECT_STREQ(g_ExitFileName, "next.unx");
    EXPECT_STREQ(g_ProfileDumpFile, "prof.txt");
    EXPECT_EQ(g_ProfileDumpFrames, 120);
    EXPECT_STREQ(g_StartDir, "somewhere");
    EXPECT_EQ(CommandLine_TokenCount(), 16);
    EXPECT_STREQ(CommandLine_TokenAt(15), "game.unx");
    EXPECT_EQ(CommandLine_TokenAt(16), nullptr);

    // The next parse starts from the reset switches.
    CommandLine_Parse("-game game.unx");
    EXPECT_FALSE(g_NoAudio);
    EXPECT_FALSE(g_InAWindow);
    EXPECT_EQ(g_RecordFile, nullptr);
    EXPECT_EQ(CommandLine_TokenCount(), 2);
    g_NoAudio = false;
}

TEST_F(CommandLineTest, TheTokenListHoldsAtMostAHundred)
{
    std::string line;
    for (int i = 0; i < 150; ++i)
        line += "-t" + std::to_string(i) + " ";
    line += "-sleepmargin 3";
    CommandLine_Parse(line.c_str());
    EXPECT_EQ(CommandLine_TokenCount(), kMaxTokens);
    EXPECT_EQ(g_SleepMargin, 3); // options past the list are still applied
}

TEST_F(CommandLineTest, ExitRestartsWithTheNextGame)
{
    CommandLine_Parse(Join({"-exit", "second game.unx"}).c_str());
    EXPECT_STREQ(g_GameFileName, "game.unx");

    // The run ends: the "-exit" file is started with its own command line.
    CommandLine_TakeExitFile();
    EXPECT_EQ(g_ExitFileName, nullptr);
    char next[kRestartLineSize];
    ASSERT_TRUE(CommandLine_BuildRestart(next, sizeof next));
    EXPECT_STREQ(next, "-game \"second game.unx\"");

    CommandLine_Parse(next);
    EXPECT_STREQ(g_GameFileName, "second game.unx");
    CommandLine_TakeExitFile();
    EXPECT_FALSE(CommandLine_BuildRestart(next, sizeof next));
    EXPECT_STREQ(next, "");
}

TEST_F(CommandLineTest, AnExitValueStillSetRestartsToo)
{
    CommandLine_Parse("-exit other.unx");
    char next[kRestartLineSize];
    ASSERT_TRUE(CommandLine_BuildRestart(next, sizeof next));
    EXPECT_STREQ(next, "-game \"other.unx\"");
    EXPECT_EQ(g_ExitFileName, nullptr);
    EXPECT_FALSE(CommandLine_BuildRestart(next, sizeof next));
}
} // namespace
