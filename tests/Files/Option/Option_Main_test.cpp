/*
 * Checks how the game options are filled from the "OPTN" chunk and from the options ini.
 * OptionsTest builds a game with the wanted chunk, calls the loader on it directly and compares
 * the global g_GameOptions; one test goes through the dispatch instead. It covers a new layout of
 * packed bits, an old one of separate words, the special constants, damaged chunks and the reset.
 * OptionsIniTest feeds ini text to Options_ReadIni and looks at the debugging globals.
 * Options_Reset leaves some fields alone, so tests that depend on those set or restore them by
 * hand.
 */
#include "Files/Option/Option_Main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "Files/Base/IniFile.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "Files/Graphics/Graphics_Support.h"

namespace
{
uint32_t Get32(const kit::Bytes& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

class OptionsTest : public ::testing::Test
{
  protected:
    // Clears what an earlier test may have left in the globals, the window flag included, since
    // that one overrides the full screen option.
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        g_InAWindow = false;
        Options_Reset();
    }
    void TearDown() override
    {
        Options_Reset();
        GameData_Free();
        GameHeader_Reset();
        g_InAWindow = false;
    }

    // Builds the game, points the image globals at it and runs the "OPTN" loader on its chunk.
    bool LoadOptions(kit::GameSetup setup, int bytecodeVersion = 17)
    {
        setup.general.bytecodeVersion = uint8_t(bytecodeVersion);
        image = kit::BuildGame(std::move(setup));
        // The loader is called without the dispatch here, so the image and the version it works
        // with are set by hand.
        g_GameData.base = image.data();
        g_GameData.size = uint32_t(image.size());
        g_GameHeader.bytecodeVersion = uint8_t(bytecodeVersion);
        // Walks the chunks from behind the 8-byte file header; each step skips a tag, a size and
        // the payload.
        for (size_t at = 8; at + 8 <= image.size(); at += 8 + Get32(image, at + 4))
            if (Get32(image, at) == kit::Tag("OPTN"))
            {
                // Lives just for the call, so that messages of the loader go to log and test
                // output stays visible.
                kit::StdoutCapture capture;
                const bool ok = Options_Load(image.data() + at + 8, Get32(image, at + 4), image.data());
                log = capture.Text();
                return ok;
            }
        // A game built without the chunk is a mistake in the test itself, reported apart from a
        // loader that returns false.
        ADD_FAILURE() << "no OPTN chunk";
        return false;
    }

    // Joins names and values as "name=value" so that one comparison covers count, order and
    // content.
    std::vector<std::string> Constants() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < g_GameOptions.constantCount; ++i)
            out.push_back(std::string(g_GameOptions.constantNames[i]) + "=" +
                          g_GameOptions.constantValues[i]);
        return out;
    }

    kit::Bytes image;
    std::string log;
};

TEST_F(OptionsTest, NewLayoutBitsValuesAndConstants)
{
    kit::GameSetup setup;
    // Bit positions and field numbers differ: bit 23 is switch28, for example. Clear bits between
    // the set ones catch a loader that is off by one.
    setup.options.bits = 1ull << 0 | 1ull << 2 | 1ull << 9 | 1ull << 21 | 1ull << 23 | 1ull << 24 |
                         1ull << 27 | 1ull << 28 | 1ull << 29; // show cursor (bit 4) left clear
    setup.options.value6 = 42;
    setup.options.windowColour = 0x123456;
    setup.options.value11 = 11;
    setup.options.value18 = 18;
    setup.options.value23 = 7;
    setup.options.string21 = "twenty-one";
    setup.options.constants = {{"VersionMajor", "3"},
                               {"@@SleepMargin", "5"},
                               {"Colour", "blue"},
                               {"@@DrawColour", "0xFF0000"},
                               {"VersionMinor", "14"}};
    ASSERT_TRUE(LoadOptions(setup));

    const GameOptions& o = g_GameOptions;
    EXPECT_TRUE(o.fullScreen);
    EXPECT_FALSE(o.switch2);
    EXPECT_TRUE(o.audioGroups);
    EXPECT_TRUE(Options_AudioGroupsEnabled());
    EXPECT_FALSE(o.showCursor);
    EXPECT_TRUE(o.switches12To17[0]);
    EXPECT_FALSE(o.switches12To17[1]);
    EXPECT_FALSE(o.switch20); // bit 16 clear
    EXPECT_TRUE(o.abortOnAllErrors);
    EXPECT_TRUE(o.switch28);
    EXPECT_TRUE(o.switch29);
    EXPECT_FALSE(o.switch30);
    EXPECT_TRUE(o.collisionCompatibility);
    EXPECT_TRUE(o.freeFileAccess);
    EXPECT_TRUE(o.arrayCopyOnWrite);
    EXPECT_EQ(o.value6, 42);
    EXPECT_EQ(o.windowColour, 0x123456);
    EXPECT_EQ(o.value11, 11);
    EXPECT_EQ(o.value18, 18);
    // The stored 7 is not kept as it is; the field holds 1.
    EXPECT_EQ(o.value23, 1);
    EXPECT_STREQ(GameData_String(o.string21), "twenty-one");

    // The two special constants set their globals and are not kept.
    EXPECT_EQ(g_SleepMargin, 5);
    // 0xFF0000 is 16711680 in decimal. Both the current and the default colour take it.
    EXPECT_EQ(g_DrawColour, 16711680u);
    EXPECT_EQ(g_DefaultDrawColour, 16711680u);
    // The kept constants close up and stay in file order.
    EXPECT_EQ(Constants(), (std::vector<std::string>{"VersionMajor=3", "Colour=blue", "VersionMinor=14"}));
    // The version numbers are read from constants that remain in the list, unlike the two special
    // ones.
    EXPECT_EQ(o.versionMajor, 3);
    EXPECT_EQ(o.versionMinor, 14);
    // The fixture does not restore this global itself, so the value is put back for later tests.
    g_SleepMargin = 10;
}

TEST_F(OptionsTest, TheDrawColourReadsDecimalHexadecimalAndOctal)
{
    // The prefix picks the base: "0x10" is 16 and "010" is 8, not 10.
    for (auto [text, colour] : {std::pair{"255", 255u}, {"0x10", 16u}, {"010", 8u}})
    {
        kit::GameSetup setup;
        setup.options.constants = {{"@@DrawColour", text}};
        ASSERT_TRUE(LoadOptions(setup));
        EXPECT_EQ(g_DefaultDrawColour, colour) << text;
        EXPECT_EQ(g_GameOptions.constantCount, 0);
    }
}

TEST_F(OptionsTest, WithoutADrawColourTheDefaultIsOpaqueWhiteAgain)
{
    kit::GameSetup coloured;
    coloured.options.constants = {{"@@DrawColour", "0xFF0000"}};
    ASSERT_TRUE(LoadOptions(coloured));
    // Makes sure the first colour took effect; otherwise the check at the end would prove nothing.
    ASSERT_EQ(g_DefaultDrawColour, 0xFF0000u);
    // The next game (a restart with another file) names none.
    Options_Reset();
    ASSERT_TRUE(LoadOptions(kit::GameSetup{}));
    EXPECT_EQ(g_DefaultDrawColour, 0xFFFFFFFFu);
}

// Bit 0 asks for full screen, and the window flag wins over it.
TEST_F(OptionsTest, InAWindowKeepsFullScreenOff)
{
    g_InAWindow = true;
    kit::GameSetup setup;
    setup.options.bits = 1;
    ASSERT_TRUE(LoadOptions(setup));
    EXPECT_FALSE(g_GameOptions.fullScreen);
}

TEST_F(OptionsTest, SwitchTwentyEightNeedsBytecodeVersionFive)
{
    for (auto [version, expected] : {std::pair{4, false}, {5, true}})
    {
        // Options_Reset does not clear this field, so a true left by an earlier test could show up
        // in the version 4 case.
        g_GameOptions.switch28 = false;
        kit::GameSetup setup;
        setup.options.bits = 1ull << 23;
        ASSERT_TRUE(LoadOptions(setup, version));
        EXPECT_EQ(g_GameOptions.switch28, expected) << "version " << version;
    }
}

TEST_F(OptionsTest, ANewLayoutOfAnotherVersionLeavesTheDefaults)
{
    kit::GameSetup setup;
    setup.chunks["OPTN"] = [](kit::GameDataWriter&, kit::ChunkBuilder& c)
    {
        // The first word marks the new layout and the second is its version, 3 here, where the
        // damaged chunk test further down writes 2.
        c.U32(0x80000000u);
        c.U32(3);
        // With every bit set, full screen would turn on if the loader read past the version.
        c.U64(~0ull);
        // Brings the chunk to 64 bytes, enough for the fixed part and a constant count of 0. The
        // refusal is thus due to the version and not to a short chunk.
        c.Zeros(48);
    };
    EXPECT_FALSE(LoadOptions(setup));
    EXPECT_FALSE(g_GameOptions.fullScreen);
    EXPECT_TRUE(g_GameOptions.showCursor);
    // Reading the zeros would have given 0 here, so 100 shows that the default was kept.
    EXPECT_EQ(g_GameOptions.value6, 100);
    EXPECT_EQ(g_GameOptions.value23, 255);
}

// The old layout: 32-bit words at fixed offsets, then the constants at 140.
void WriteOldLayout(kit::ChunkBuilder& c, const std::vector<std::pair<uint32_t, uint32_t>>& words,
                    const std::vector<std::pair<std::string, std::string>>& constants)
{
    // Words that a test does not list stay 0. The offsets count from the start of the payload, and
    // the constant count lands at 140.
    c.Zeros(140);
    for (auto [at, value] : words)
        c.SetU32(at, value);
    c.U32(uint32_t(constants.size()));
    // Each constant takes two string references, first the name and then the value.
    for (const auto& [name, value] : constants)
    {
        c.StringRef(name);
        c.StringRef(value);
    }
}

TEST_F(OptionsTest, OldLayoutWordsAndConstants)
{
    kit::GameSetup setup;
    setup.chunks["OPTN"] = [](kit::GameDataWriter&, kit::ChunkBuilder& c)
    {
        // The words at 56 and 84 hold their own offsets as values, so reading from a wrong place
        // gives a wrong number in the checks below.
        WriteOldLayout(c,
                       {{0, 1},
                        {8, 1},
                        {16, 0},
                        {20, 33},
                        {32, 0xABCDEF},
                        {56, 56},
                        {64, 1},
                        {84, 84},
                        {92, 0},
                        {112, 9},
                        {128, 1},
                        {136, 1}},
                       {{"@@SleepMargin", "25"}, {"Name", "value"}});
    };
    ASSERT_TRUE(LoadOptions(setup, 13));
    const GameOptions& o = g_GameOptions;
    EXPECT_TRUE(o.fullScreen);
    EXPECT_TRUE(o.audioGroups);
    EXPECT_FALSE(o.showCursor);
    EXPECT_EQ(o.value6, 33);
    EXPECT_EQ(o.windowColour, 0xABCDEF);
    EXPECT_EQ(o.value11, 56);
    // Not in the list above, so it comes from the zero fill.
    EXPECT_FALSE(o.switches12To17[0]); // offset 60
    EXPECT_TRUE(o.switches12To17[1]);  // offset 64
    EXPECT_EQ(o.value18, 84);
    EXPECT_FALSE(o.switch20);
    // The 9 stored at offset 112 comes out as 1, as the 7 does in the new layout.
    EXPECT_EQ(o.value23, 1);
    EXPECT_TRUE(o.abortOnAllErrors);
    EXPECT_TRUE(o.switch28);
    EXPECT_FALSE(o.switch29);
    EXPECT_FALSE(o.switch30);
    EXPECT_EQ(g_SleepMargin, 25);
    EXPECT_EQ(Constants(), (std::vector<std::string>{"Name=value"}));
    // Set back by hand, as in the test of the new layout.
    g_SleepMargin = 10;
}

TEST_F(OptionsTest, ADamagedChunkIsReportedNotRead)
{
    struct Case
    {
        const char* what;
        std::function<void(kit::GameDataWriter&, kit::ChunkBuilder&)> fill;
    } cases[] = {
        {"constants past the end",
         [](kit::GameDataWriter&, kit::ChunkBuilder& c)
         {
             // The fixed part is 4 + 4 + 52 = 60 bytes, so the next word is the constant count. A
             // thousand constants would need 8000 more bytes.
             c.U32(0x80000000u);
             c.U32(2);
             c.Zeros(52);
             c.U32(1000); // 1000 constants, none present
         }},
        {"old layout cut short", [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.Zeros(100); }},
        {"constant text outside the file",
         [](kit::GameDataWriter&, kit::ChunkBuilder& c)
         {
             // A complete old layout with one constant, whose name and value both point far beyond
             // the image.
             c.Zeros(140);
             c.U32(1);
             c.U32(0x7FFFFFF0u);
             c.U32(0x7FFFFFF0u);
         }},
    };
    for (const Case& k : cases)
    {
        kit::GameSetup setup;
        setup.chunks["OPTN"] = k.fill;
        EXPECT_FALSE(LoadOptions(setup)) << k.what;
        EXPECT_NE(log.find("is damaged in chunk OPTN"), std::string::npos) << k.what << "\n" << log;
        // The count must be 0 after a failure, because readers such as Constants() trust it when
        // they index the arrays.
        EXPECT_EQ(g_GameOptions.constantCount, 0) << k.what;
    }
}

TEST_F(OptionsTest, ResetKeepsTheOptionsThatAreNotReset)
{
    kit::GameSetup setup;
    // Turns on each switch, so a field that reads false after the reset was cleared by it.
    setup.options.bits = ~0ull;
    setup.options.string21 = "kept";
    setup.options.constants = {{"A", "1"}};
    ASSERT_TRUE(LoadOptions(setup));
    // Set against its default so that the reset has something to undo.
    g_GameOptions.showErrors = false;
    Options_Reset();
    const GameOptions& o = g_GameOptions;
    EXPECT_FALSE(o.fullScreen);
    EXPECT_TRUE(o.showCursor);
    EXPECT_TRUE(o.showErrors);
    EXPECT_FALSE(o.abortOnAllErrors);
    EXPECT_EQ(o.constantCount, 0);
    // The array pointer goes together with the count and is not left pointing at freed names.
    EXPECT_EQ(o.constantNames, nullptr);
    // Not reset:
    EXPECT_TRUE(o.audioGroups);
    EXPECT_TRUE(o.switch28);
    EXPECT_TRUE(o.switch29);
    EXPECT_TRUE(o.collisionCompatibility);
    EXPECT_TRUE(o.freeFileAccess);
    EXPECT_TRUE(o.arrayCopyOnWrite);
    EXPECT_STREQ(GameData_String(o.string21), "kept");
    // TearDown calls Options_Reset, which keeps the fields checked above; a fresh value stops them
    // from reaching later tests.
    g_GameOptions = GameOptions{};
}

TEST_F(OptionsTest, FreeFileAccessLiftsTheFileSandboxWhileItIsSet)
{
    char path[kLoadSavePathMax];
    // On comes first, so the second pass also shows that loading a game without the option takes
    // the permission away again.
    for (const bool on : {true, false})
    {
        SCOPED_TRACE(on);
        kit::GameSetup setup;
        setup.options.bits = on ? 1ull << 28 : 0;
        ASSERT_TRUE(LoadOptions(setup));
        EXPECT_EQ(on, g_FileSystemUnrestricted);
        // With the option the path outside the save area is passed through unchanged. Without it
        // the call gives -1 and empties the buffer, which still held the path of the first pass.
        EXPECT_EQ(on ? 0 : -1, LoadSave_SavePathIn(path, "/tmp/Outside.txt", "/home/p/.config/g//"));
        EXPECT_STREQ(on ? "/tmp/Outside.txt" : "", path);
    }
    g_GameOptions = GameOptions{};
}

TEST_F(OptionsTest, TheDispatchHandsTheChunkToTheLoader)
{
    kit::GameSetup setup;
    setup.options.value6 = 77;
    setup.options.constants = {{"Through", "dispatch"}};
    kit::Bytes bytes = kit::BuildGame(setup);
    kit::StdoutCapture capture;
    // Runs both walks over the image as start-up does, instead of LoadOptions, to show that the
    // chunk tag reaches the loader.
    ASSERT_TRUE(GameData_Prescan(bytes.data(), uint32_t(bytes.size())));
    GameData_ProcessChunks(bytes.data(), uint32_t(bytes.size()));
    capture.Text();
    EXPECT_EQ(g_GameOptions.value6, 77);
    EXPECT_EQ(Constants(), (std::vector<std::string>{"Through=dispatch"}));
}

class OptionsIniTest : public ::testing::Test
{
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // The two address strings are allocated by the engine and must be freed before the struct is
    // overwritten, or their pointers are lost.
    static void Reset()
    {
        if (g_IniOptions.debugIP != nullptr) MEM_FREE(g_IniOptions.debugIP);
        if (g_IniOptions.debugListenIP != nullptr) MEM_FREE(g_IniOptions.debugListenIP);
        g_IniOptions = IniOptions{};
        g_DebugMode = false;
        g_VMTrace = false;
        g_DebugOverlayFlags = 0;
    }
    // The IniFile is destroyed on return, so texts that a test reads afterwards from g_IniOptions
    // cannot belong to it.
    std::string Apply(const char* text)
    {
        std::unique_ptr<IniFile> ini(IniFile::FromText(text));
        kit::StdoutCapture capture;
        Options_ReadIni(ini.get());
        return capture.Text();
    }
};

// The debug server's address and handshake words; a pair that does not read as two words keeps
// the engine's own.
TEST_F(OptionsIniTest, TheDebugServerTakesItsAddressAndHandshakeWordsFromItsOwnKeys)
{
    // A null listen means that the address is expected to stay unset.
    struct Case
    {
        const char* text;
        const char* listen;
        uint32_t clientA, clientB, serverA, serverB;
    };
    // Words may be decimal or hexadecimal, up to 0xFFFFFFFF. A lone 7, the x in "1,x" and
    // 0x100000000, one more than 32 bits hold, each spoil their pair. The good half is not taken
    // either: "1,x" leaves both server words at their defaults.
    const Case cases[] = {
        {"[Linux]\n", nullptr, HANDSHAKE_CLIENT_SIG_A, HANDSHAKE_CLIENT_SIG_B, HANDSHAKE_SERVER_SIG_A,
         HANDSHAKE_SERVER_SIG_B},
        {"[Linux]\ndebugListenIP=0.0.0.0\ndebugClientWords=0x11,22\ndebugServerWords=3,0xFFFFFFFF\n", "0.0.0.0", 0x11,
         22, 3, 0xFFFFFFFFu},
        {"[Linux]\ndebugClientWords=7\ndebugServerWords=1,x\n", nullptr, HANDSHAKE_CLIENT_SIG_A,
         HANDSHAKE_CLIENT_SIG_B, HANDSHAKE_SERVER_SIG_A, HANDSHAKE_SERVER_SIG_B},
        {"[Linux]\ndebugClientWords=0x100000000,1\n", nullptr, HANDSHAKE_CLIENT_SIG_A, HANDSHAKE_CLIENT_SIG_B,
         HANDSHAKE_SERVER_SIG_A, HANDSHAKE_SERVER_SIG_B},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Puts the default words back, so a row that expects them cannot pass or fail because of
        // the row before it.
        Reset();
        Apply(c.text);
        if (c.listen == nullptr)
        {
            EXPECT_EQ(g_IniOptions.debugListenIP, nullptr);
        }
        else
        {
            EXPECT_STREQ(g_IniOptions.debugListenIP, c.listen);
        }
        EXPECT_EQ(g_IniOptions.debugClientSigA, c.clientA);
        EXPECT_EQ(g_IniOptions.debugClientSigB, c.clientB);
        EXPECT_EQ(g_IniOptions.debugServerSigA, c.serverA);
        EXPECT_EQ(g_IniOptions.debugServerSigB, c.serverB);
    }
}

TEST_F(OptionsIniTest, TheLinuxSectionSetsOrientationsDebuggingAndTracing)
{
    // The Windows section comes last and sets Trace to 0; tracing must still be on afterwards, as
    // that section is not the one read.
    const std::string log = Apply("[Linux]\n"
                                  "OrientLandscape=True\n"
                                  "OrientLandscapeFlipped=False\n"
                                  "OrientPortrait=yes\n"
                                  "OrientPortraitFlipped=2\n"
                                  "Debug=1\n"
                                  "Trace=1\n"
                                  "debugIP=192.168.0.4:6510\n"
                                  "[Windows]\n"
                                  "Trace=0\n");
    EXPECT_TRUE(g_IniOptions.orientLandscape);
    // "False" is read as off, while the 2 given to the flipped portrait counts as on.
    EXPECT_FALSE(g_IniOptions.orientLandscapeFlipped);
    EXPECT_FALSE(g_IniOptions.orientPortrait); // neither "True" nor a non-zero integer
    EXPECT_TRUE(g_IniOptions.orientPortraitFlipped);
    EXPECT_TRUE(g_DebugMode);
    // Debug=1 also sets this overlay flag, besides the debug mode.
    EXPECT_EQ(g_DebugOverlayFlags, 2u);
    EXPECT_TRUE(g_VMTrace);
    // The text is split at the colon: the address is kept without the port, and 6510 goes to
    // debugPort.
    EXPECT_STREQ(g_IniOptions.debugIP, "192.168.0.4");
    EXPECT_EQ(g_IniOptions.debugPort, 6510);
    EXPECT_TRUE(g_IniOptions.debuggerRequested);
    EXPECT_NE(log.find("debugIP=192.168.0.4 Port=6510\n"), std::string::npos) << log;
}

TEST_F(OptionsIniTest, ZeroTurnsOffAndAnAddressWithoutPortKeepsThePort)
{
    // Both start as true, so that the zeros in the text have something to turn off.
    g_DebugMode = true;
    g_VMTrace = true;
    Apply("[Linux]\nDebug=0\nTrace=0\nNewDebugger=0\ndebugIP=10.0.0.1\n");
    EXPECT_FALSE(g_DebugMode);
    EXPECT_FALSE(g_VMTrace);
    EXPECT_FALSE(g_IniOptions.debuggerRequested);
    EXPECT_STREQ(g_IniOptions.debugIP, "10.0.0.1");
    // No port in the text, so the default stays.
    EXPECT_EQ(g_IniOptions.debugPort, 6502);

    // Applied on top of the first text without a reset, so the flag changes from off to on.
    Apply("[Linux]\nNewDebugger=1\n");
    EXPECT_TRUE(g_IniOptions.debuggerRequested);
    // Keys outside the "Linux" section change nothing.
    g_DebugMode = false;
    Apply("[Other]\nDebug=1\n");
    EXPECT_FALSE(g_DebugMode);
}

TEST_F(OptionsIniTest, AnOptionsFileOnDisk)
{
    kit::TempDir dir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The file is opened by a relative name, so the test moves into its own directory first.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    Platform_ForgetSaveDirectory(); // the save area is the current directory again
    // Windows line ends: the carriage return must not become part of the section name or the
    // value.
    const std::string text = "[Linux]\r\nTrace=1\r\n";
    // The result is checked later. A failed ASSERT returns at once and would leave the process in
    // the temporary directory.
    const bool written = kit::WriteFile("options.ini", kit::Bytes(text.begin(), text.end()));
    IniFile ini("options.ini", true);
    Options_ReadIni(&ini);
    // Back to the old directory before the remaining checks and before dir is destroyed.
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(written);
    EXPECT_TRUE(g_VMTrace);
}
} // namespace
