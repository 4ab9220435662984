// The controller mapping database: lines parsed into slots and written back, texts of many lines,
// the lookup by GUID, the load order at start-up, and damaged texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/IO/Gamepad_Class.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"
#include "Files/IO/Linux/IO_Evdev.h"

namespace
{
// Turns GUID text into the 16 bytes the lookup takes, two hex digits a byte: "5e04" gives 0x5e,
// 0x04. Text shorter than 32 digits leaves the remaining bytes zero, and an odd last digit is
// ignored.
std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> b(16);
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
        b[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

// Gamepad_MappingToString hands its text to the caller, so it is copied into a std::string and
// released through MemoryManager_Free, the allocator's own counterpart.
std::string Written(const GamepadMapping* m)
{
    char* text = Gamepad_MappingToString(m);
    std::string s = text;
    MemoryManager_Free(text);
    return s;
}

// The mapping list and the console pointer are globals, so each test starts with an empty list and
// its own log, and gives both back at the end.
class MappingTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
        // A connected pad holds a pointer to its mapping, so the slots are shut down before the
        // list is emptied.
        Gamepad_ShutdownLinux();
        Gamepad_FreeMappings();
    }
    void TearDown() override
    {
        Gamepad_FreeMappings();
        // m_log dies with the fixture, so the global pointer must go back to the console that was
        // there before.
        g_ReleaseConsole = m_saved;
    }
    kit::CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
};

struct Slot
{
    // The numbers as the parser stores them. Kind is 0 for unmapped, 1 for an axis, 2 for a button
    // and 3 for a hat; hatMask is -1 unless the kind is a hat. The flags add up: 1 for "+", 2 for
    // "-", 4 for a closing "~", so "+a3~" gives 5.
    int slot, kind, index, hatMask, flags;
};

struct LineCase
{
    const char* name;
    const char* line;
    std::vector<Slot> slots; // the slots that must hold these; every other slot stays unmapped
    // 0 is Windows, 1 Mac OS X, 4 Android and 6 Linux. A line without a platform field gets 6,
    // while an unknown platform word gets 0.
    int platform;
    const char* written;     // null: not checked
    const char* logged;      // null: nothing logged
};

TEST_F(MappingTest, LinesParseIntoTheirSlotsAndWriteBackWithoutSigns)
{
    // The written form has a fixed order whatever the input's order: GUID, name, platform, then
    // the mapped controls by slot number. That is why "dpup" (slot 12) comes before "leftx" (slot
    // 16) in the first case.
    const LineCase cases[] = {
        {"the common line", "03000000aaaa0000bbbb000000010000,Test Pad,a:b0,leftx:a0,lefty:a1~,dpup:h0.1,platform:Linux,",
         {{0, 2, 0, -1, 0}, {16, 1, 0, -1, 0}, {17, 1, 1, -1, 4}, {12, 3, 0, 1, 0}}, 6,
         "03000000aaaa0000bbbb000000010000,Test Pad,platform:linux,a:b0,dpup:h0.1,leftx:a0,lefty:a1,", nullptr},
        {"an empty value leaves its slot", "g,n,guide:,b:b1,", {{1, 2, 1, -1, 0}}, 6, "g,n,platform:linux,b:b1,", nullptr},
        {"keys ignore case", "g,n,A:b3,LeftX:a2,", {{0, 2, 3, -1, 0}, {16, 1, 2, -1, 0}}, 6, nullptr, nullptr},
        {"~ after two digits is no inversion", "g,n,lefty:a12~,", {{17, 1, 12, -1, 0}}, 6, nullptr, nullptr},
        {"signs and inversion are kept, never written", "g,n,lefttrigger:+a2,righttrigger:-a5,rightx:+a3~,",
         {{6, 1, 2, -1, 1}, {7, 1, 5, -1, 2}, {18, 1, 3, -1, 5}}, 6,
         "g,n,platform:linux,lefttrigger:a2,righttrigger:a5,rightx:a3,", nullptr},
        {"a later value for one control wins", "g,n,a:b0,a:b7,", {{0, 2, 7, -1, 0}}, 6, nullptr, nullptr},
        {"Windows", "g,n,platform:Windows,", {}, 0, "g,n,platform:Windows,", nullptr},
        {"Mac OS X", "g,n,platform:mac os x,", {}, 1, "g,n,platform:Mac OS X,", nullptr},
        {"android", "g,n,platform:Android,", {}, 4, "g,n,platform:android,", nullptr},
        {"any other platform word", "g,n,platform:beos,", {}, 0, nullptr, nullptr},
        {"a field without a colon ends the line", "g,n,a:b0,junk,b:b1,", {{0, 2, 0, -1, 0}}, 6, nullptr, nullptr},
        {"unknown keys are skipped", "g,n,paddle1:b9,x:b2,", {{2, 2, 2, -1, 0}}, 6, nullptr, nullptr},
        {"an unknown kind letter", "g,n,y:z5,", {}, 6, nullptr, "Unable to parse gamepad mapping value - z5"},
        {"only two commas", "g,n,", {}, 6, "g,n,platform:linux,", nullptr},
        {"no trailing comma", "g,n,start:b9", {{9, 2, 9, -1, 0}}, 6, nullptr, nullptr},
        // A short value is read inside its own text: the next field never gives a mask or a "~".
        {"a hat without its mask", "g,n,dpup:h0,7:b1,", {{12, 3, 0, 0, 0}}, 6, "g,n,platform:linux,dpup:h0.0,", nullptr},
        {"a bare axis letter", "g,n,leftx:a,~x:b1,", {{16, 1, 0, -1, 0}}, 6, nullptr, nullptr},
        {"a bare hat letter", "g,n,dpdown:h,", {{13, 3, 0, 0, 0}}, 6, nullptr, nullptr},
        {"a sign alone", "g,n,back:+,", {}, 6, nullptr, "Unable to parse gamepad mapping value - +"},
        {"huge numbers are clamped", "g,n,a:b99999999999999999999,dpup:h0.-99999999999999999999,",
         {{0, 2, 2147483647, -1, 0}, {12, 3, 0, -2147483647 - 1, 0}}, 6, nullptr, nullptr},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log is shared by the whole table, so it is cleared for each case; otherwise one
        // case's message would fail the next case that expects silence.
        m_log.text.clear();
        GamepadMapping* m = Gamepad_ParseMapping(c.line);
        ASSERT_NE(m, nullptr);
        // Parsing alone does not put a mapping on the global list. It belongs to this test until
        // the drop at the end of the loop.
        EXPECT_EQ(m->onList, 0);
        EXPECT_EQ(m->platform, c.platform);
        for (int s = 0; s < GAMEPAD_CONTROLS; ++s)
        {
            // Starts from "unmapped" and is replaced only if the case names this slot, so a value
            // that lands in a wrong slot is caught too.
            Slot want = {s, 0, -1, -1, 0};
            for (const Slot& given : c.slots)
                if (given.slot == s) want = given;
            const MappingControl& got = m->controls[s];
            EXPECT_EQ(got.kind, want.kind) << "slot " << s;
            // An unmapped slot is judged by its kind alone; its other fields are not compared.
            if (want.kind == 0) continue;
            EXPECT_EQ(got.index, want.index) << "slot " << s;
            EXPECT_EQ(got.hatMask, want.hatMask) << "slot " << s;
            EXPECT_EQ(got.flags, want.flags) << "slot " << s;
        }
        if (c.written != nullptr)
        {
            EXPECT_EQ(Written(m), c.written);
        }
        if (c.logged != nullptr)
        {
            EXPECT_NE(m_log.text.find(c.logged), std::string::npos) << m_log.text;
        }
        else
        {
            EXPECT_EQ(m_log.text, "");
        }
        Gamepad_DropMapping(m);
    }
}

TEST_F(MappingTest, TheGuidAndNameAreTheFirstTwoFields)
{
    // None of these has the two commas that close the GUID and the name: "guid only," has just
    // one. Two commas are enough even when both fields are empty, as ",," shows below.
    for (const char* line : {"", "X", "guid only,", "a b c"})
        EXPECT_EQ(Gamepad_ParseMapping(line), nullptr) << line;
    EXPECT_EQ(Gamepad_ParseMapping(nullptr), nullptr);
    GamepadMapping* m = Gamepad_ParseMapping(",,");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->guidText, "");
    EXPECT_STREQ(m->name, "");
    EXPECT_EQ(Written(m), ",,platform:linux,");
    Gamepad_DropMapping(m);
}

struct TextCase
{
    const char* name;
    std::string text;
    // Both the return value of Gamepad_ParseMappings and the length of the list afterwards must
    // equal this.
    int added;
    int failures;
};

TEST_F(MappingTest, TextsAddEveryLineThatParsesAndLogTheRest)
{
    const std::string line = "03000000aaaa0000bbbb000000010000,Test Pad,a:b0,platform:Linux,";
    // The counts show how lines are split. In the first case "X" fails for want of commas, and the
    // whole run of breaks before it accounts for only one more failure. Breaks between or after
    // good lines cost nothing. In the NUL case the explicit lengths keep the zero bytes in the
    // string: the first line parses up to its NUL, the line of NULs alone fails, and the last line
    // parses.
    const TextCase cases[] = {
        {"two empty lines, then X", "\r\n\r\nX\n", 0, 2},
        {"a comment and one line", "# Linux\n" + line + "\n", 1, 0},
        {"no final line break", line + "\n" + line, 2, 0},
        {"runs of breaks between lines", line + "\r\n\n\r\r" + line + "\n\n", 2, 0},
        {"an empty text", "", 0, 0},
        {"NUL bytes end a line's text", std::string("g,n,a:b0,\0junk\n", 15) + std::string("\0\0\n", 3) + line, 2, 1},
        {"no commas at all", std::string(5000, 'q') + "\n" + std::string(300, ':'), 0, 2},
        {"a very long line", "g,n," + std::string(200000, 'a') + ":b1," + "\n", 1, 0},
        {"many fields", [] {
             // Builds 20000 values for the same control, which must still count as one mapping.
             std::string s = "g,n,";
             for (int i = 0; i < 20000; ++i)
                 s += "lefty:a" + std::to_string(i) + "~,";
             return s + "\n";
         }(), 1, 0},
    };
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Added lines pile up on the global list, so it is emptied before each case to let the
        // list length be compared with that case's count.
        Gamepad_FreeMappings();
        m_log.text.clear();
        EXPECT_EQ(Gamepad_ParseMappings(c.text.data(), int64_t(c.text.size())), c.added);
        int listed = 0;
        for (GamepadMapping* m = g_GamepadMappings; m != nullptr; m = m->next)
        {
            EXPECT_EQ(m->onList, 1);
            ++listed;
        }
        EXPECT_EQ(listed, c.added);
        size_t failures = 0;
        // The step past each match makes the next search start behind it; without it the loop
        // would find the same message for ever.
        for (size_t at = 0; (at = m_log.text.find("Unable to parse mapping string - ", at)) != std::string::npos; ++at)
            ++failures;
        EXPECT_EQ(int(failures), c.failures) << m_log.text;
    }
    EXPECT_EQ(Gamepad_ParseMappings(nullptr, 10), 0);
}

TEST_F(MappingTest, TheLookupTakesTheNewestLineOfThisPlatform)
{
    const std::string guid = "03000000aaaa0000bbbb000000010000";
    // Two Linux lines share one GUID and a third is for Windows. All three are added and counted,
    // but the lookup gives "Second" for the shared GUID and nothing for the Windows one.
    const std::string text = guid + ",First,a:b0,platform:Linux,\n" + guid + ",Second,a:b1,platform:Linux,\n" +
                             "03000000cccc0000dddd000000010000,Elsewhere,a:b0,platform:Windows,\n";
    EXPECT_EQ(Gamepad_ParseMappings(text.data(), int64_t(text.size())), 3);
    const std::vector<uint8_t> bytes = Bytes(guid);
    const GamepadMapping* found = Gamepad_FindMapping(bytes.data());
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "Second");
    EXPECT_EQ(Gamepad_FindMapping(Bytes("03000000cccc0000dddd000000010000").data()), nullptr);
    // Upper-case GUID text matches the lower-case bytes.
    const std::string upper = "03000000EEEE0000FFFF000000010000,Upper,a:b0,";
    // Adding passes the mapping to the list, so it is not dropped here; TearDown frees it with the
    // rest. The line names no platform and therefore counts as Linux.
    Gamepad_AddMapping(Gamepad_ParseMapping(upper.c_str()));
    found = Gamepad_FindMapping(Bytes("03000000eeee0000ffff000000010000").data());
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "Upper");
}

TEST_F(MappingTest, TheBuiltInTextParsesWholeAndUsesTheDeviceLayout)
{
    const std::string text = g_GamepadBuiltinMappings;
    const int added = Gamepad_ParseMappings(text.data(), int64_t(text.size()));
    EXPECT_GT(added, 10);
    EXPECT_EQ(m_log.text, "");
    for (GamepadMapping* m = g_GamepadMappings; m != nullptr; m = m->next)
    {
        SCOPED_TRACE(m->name);
        // The length is asserted first because the substrings and Bytes below rely on all 32
        // digits being there.
        ASSERT_EQ(strlen(m->guidText), 32u);
        EXPECT_EQ(m->platform, GAMEPAD_PLATFORM_LINUX);
        // Words 1, 3, 5 and 7 are zero in the evdev layer's GUIDs.
        for (int word : {1, 3, 5, 7})
            EXPECT_EQ(std::string(m->guidText + 4 * word, 4), "0000");
        // Takes each GUID from text to bytes and back through the lookup. It only asks that some
        // mapping is found, so a GUID listed twice passes as well.
        EXPECT_EQ(Gamepad_FindMapping(Bytes(m->guidText).data()) != nullptr, true);
    }
    const GamepadMapping* xbox = Gamepad_FindMapping(Bytes("030000005e0400008e02000014010000").data());
    ASSERT_NE(xbox, nullptr);
    // Slot 6 is the left trigger, which on this pad is raw axis 2 and not a button.
    EXPECT_EQ(xbox->controls[6].kind, MAPPING_AXIS);
    EXPECT_EQ(xbox->controls[6].index, 2);
}

class LoadOrder : public MappingTest
{
  protected:
    void SetUp() override
    {
        MappingTest::SetUp();
        m_cwd = std::filesystem::current_path();
        // The database file is looked for here, so each test sees only the file it writes itself
        // into the empty temporary directory.
        std::filesystem::current_path(m_dir.Path()); // the save area while no game names one
    }
    void TearDown() override
    {
        unsetenv("SDL_GAMECONTROLLERCONFIG");
        // The old directory is restored before m_dir is destroyed, which happens only after
        // TearDown; the process would otherwise be left standing in a removed directory.
        std::filesystem::current_path(m_cwd);
        MappingTest::TearDown();
    }
    std::filesystem::path m_cwd;
    kit::TempDir m_dir;
};

TEST_F(LoadOrder, TheEnvironmentWinsOverTheFileAndTheFileOverTheBuiltInText)
{
    const std::string xbox = "030000005e0400008e02000014010000";
    const std::string pad = "03000000aaaa0000bbbb000000010000";
    const std::string other = "03000000cccc0000dddd000000010000";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the database is loaded.
    std::ofstream(m_dir.File("gamecontrollerdb.txt"))
        << "# file\n" << xbox << ",File Xbox,a:b5,\n" << pad << ",File Pad,a:b0,\n" << other << ",File Other,a:b0,\n";
    // Each GUID tests one step: pad is in the file and the environment, xbox in the file and the
    // built-in text, other in the file alone.
    setenv("SDL_GAMECONTROLLERCONFIG", (pad + ",Env Pad,a:b1,platform:Linux,").c_str(), 1);
    Gamepad_LoadDatabase();
    EXPECT_STREQ(Gamepad_FindMapping(Bytes(pad).data())->name, "Env Pad");
    EXPECT_STREQ(Gamepad_FindMapping(Bytes(other).data())->name, "File Other");
    EXPECT_STREQ(Gamepad_FindMapping(Bytes(xbox).data())->name, "File Xbox");
    // The list runs from the environment's line to the built-in text's first line.
    EXPECT_STREQ(g_GamepadMappings->name, "Env Pad");
    // New mappings go in at the head, so the tail is the first one loaded. Loading therefore runs
    // from the weakest source to the strongest, and a lookup from the head meets the strongest
    // first.
    const GamepadMapping* last = g_GamepadMappings;
    while (last->next != nullptr)
        last = last->next;
    const std::string builtIn = g_GamepadBuiltinMappings;
    // The first line of the built-in text is skipped because it holds no mapping; the next 32
    // characters are the GUID of the first one.
    const size_t firstLine = builtIn.find('\n') + 1;
    EXPECT_EQ(builtIn.substr(firstLine, 32), last->guidText);
}

TEST_F(LoadOrder, MissingSourcesAddNothingAndLogNothing)
{
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    Gamepad_LoadDatabase();
    EXPECT_EQ(m_log.text, "");
    EXPECT_STREQ(Gamepad_FindMapping(Bytes("030000005e0400008e02000014010000").data())->name, "Xbox 360 Controller");
    const auto listed = [] {
        int n = 0;
        for (GamepadMapping* m = g_GamepadMappings; m != nullptr; m = m->next)
            ++n;
        return n;
    };
    const int builtIn = listed();
    // An environment line that does not parse adds nothing.
    Gamepad_FreeMappings();
    // One comma is too few for a mapping. The list must end up exactly as long as with the
    // built-in text alone.
    setenv("SDL_GAMECONTROLLERCONFIG", "only one, comma", 1);
    Gamepad_LoadDatabase();
    EXPECT_EQ(listed(), builtIn);
}
} // namespace
