/*
 * Builds small game images in memory with the kit, runs them through the engine's prescan and
 * chunk processing, and checks the resulting bytes and globals. The fixture owns the image and
 * clears the global game state around each test, because the engine keeps its results in globals
 * that point into that image. Tests then read fields at fixed offsets, mostly following absolute
 * offsets from the image start. Loading rewrites reference chains in place, so chain checks use a
 * copy taken before the load, while other checks use the loaded image.
 */
#include "kit/Kit_GameData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Runner/Runner_Code.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"

namespace
{
// Copies the bytes because a field may sit at an address that is not a multiple of four. The
// result is in the host's byte order.
uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The offset counts from the image start, not from a chunk. Callers treat the result as a C
// string, so it must lead to zero-terminated text.
const char* Text(const kit::Bytes& b, uint32_t offset)
{
    return reinterpret_cast<const char*>(b.data() + offset);
}

std::vector<std::string> Tags(const kit::Bytes& b)
{
    std::vector<std::string> tags;
    // The first 8 bytes are the outer header. Each step skips a chunk's tag, length word and
    // payload: a chunk at 8 with length 100 puts the next one at 116. The bound keeps the length
    // read inside the image.
    for (size_t at = 8; at + 8 <= b.size(); at += 8 + Get32(b.data() + at + 4))
        tags.emplace_back(Text(b, uint32_t(at)), 4);
    return tags;
}

// Loads a kit file through the engine's walks.
class KitReadBack : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GameData_Free();
        GameHeader_Reset();
        // The function chunk's linking looks the names up; the one these games call must exist.
        int32_t index;
        if (!BuiltinRegistry_Find("show_debug_message", &index))
            BuiltinRegistry_Add("show_debug_message", [](RValue&, CInstance*, CInstance*, int32_t, RValue*) {}, -1, 0);
    }
    // Runs before the fixture's members are destroyed, so the engine's state is released while the
    // image it points into still exists.
    void TearDown() override
    {
        GameData_Free();
        GameHeader_Reset();
    }
    void Load(kit::GameSetup setup)
    {
        image = kit::BuildGame(std::move(setup));
        written = image; // the loader links the chains in place
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
    }
    // The engine's globals point into this buffer after a load, so it must not be resized or
    // replaced until the game data is freed.
    kit::Bytes image;
    kit::Bytes written;
};

TEST_F(KitReadBack, ChunksComeInTheOrderTheLoaderNeeds)
{
    Load({});
    const std::vector<std::string> tags = Tags(image);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.front(), "GEN8");
    // A missing tag yields tags.size(), which is why the presence check below compares against
    // that size.
    auto index = [&](const char* tag) { return std::find(tags.begin(), tags.end(), tag) - tags.begin(); };
    for (const char* tag :
         {"OPTN", "LANG", "EXTN", "SCPT", "CODE", "VARI", "FUNC", "STRG", "TPAG", "TXTR", "ROOM", "OBJT"})
        EXPECT_LT(index(tag), long(tags.size())) << tag;
    EXPECT_LT(index("SCPT"), index("FUNC"));
    EXPECT_LT(index("EXTN"), index("FUNC"));
    EXPECT_LT(index("TPAG"), index("TXTR"));
    // The outer length leaves out its own 8-byte header.
    EXPECT_EQ(Get32(image.data() + 4), image.size() - 8);
}

TEST_F(KitReadBack, EveryGameIsWrittenWithTheDebugOffByteSet)
{
    kit::GameSetup setup;
    setup.general.debugOff = 0;
    Load(setup);
    EXPECT_NE(g_GameHeader.debugOff, 0);
}

TEST_F(KitReadBack, PooledStringsAreSharedAndReadableBothWays)
{
    kit::GameSetup setup;
    setup.general.gameName = "Shared";
    setup.general.configName = "Shared";
    setup.general.displayName = "";
    Load(setup);
    // Records point at the text; the string table entries at the length in front of it.
    const uint32_t nameAt = Get32(g_GameHeader.payload + 40);
    EXPECT_EQ(nameAt, Get32(g_GameHeader.payload + 8));
    EXPECT_STREQ(Text(image, nameAt), "Shared");
    ASSERT_GE(g_GameData.stringCount, 2u);
    bool found = false;
    for (uint32_t i = 0; i < g_GameData.stringCount; ++i)
    {
        // Each table entry holds the offset of a length word, and the text starts 4 bytes later.
        // An entry of 100 therefore means text at 104, which is the form the header fields use
        // directly.
        const uint32_t entry = Get32(reinterpret_cast<const uint8_t*>(g_GameData.strings + i));
        const uint32_t length = Get32(image.data() + entry);
        EXPECT_EQ(strlen(Text(image, entry + 4)), length);
        found |= entry + 4 == nameAt;
    }
    EXPECT_TRUE(found);
}

TEST_F(KitReadBack, OptionsAndLanguagesKeepTheirLayouts)
{
    kit::GameSetup setup;
    setup.options.windowColour = 0x123456;
    setup.options.constants = {{"@@SleepMargin", "5"}, {"VersionMajor", "2"}};
    setup.languages.entries = {"hello", "bye"};
    setup.languages.languages = {{"en", "US", {"Hello", "Bye"}}, {"de", "", {"Hallo", "Tschuess"}}};
    Load(setup);

    // Zero means not found, since a payload cannot start before byte 16.
    size_t optn = 0, lang = 0;
    for (size_t at = 8; at + 8 <= image.size(); at += 8 + Get32(image.data() + at + 4))
    {
        if (memcmp(image.data() + at, "OPTN", 4) == 0) optn = at + 8;
        if (memcmp(image.data() + at, "LANG", 4) == 0) lang = at + 8;
    }
    ASSERT_NE(optn, 0u);
    EXPECT_LT(int32_t(Get32(image.data() + optn)), 0);
    EXPECT_EQ(Get32(image.data() + optn + 4), 2u);
    EXPECT_EQ(Get32(image.data() + optn + 20), 0x123456u);
    // The constant count is followed by pairs of string offsets, name then value, so the first
    // pair sits at 64 and 68.
    EXPECT_EQ(Get32(image.data() + optn + 60), 2u);
    EXPECT_STREQ(Text(image, Get32(image.data() + optn + 64)), "@@SleepMargin");
    EXPECT_STREQ(Text(image, Get32(image.data() + optn + 68)), "5");

    ASSERT_NE(lang, 0u);
    EXPECT_EQ(Get32(image.data() + lang + 4), 2u);
    EXPECT_EQ(Get32(image.data() + lang + 8), 2u);
    EXPECT_STREQ(Text(image, Get32(image.data() + lang + 16)), "bye");
    // Skips 12 bytes of leading words, two 4-byte entry names, and the first language: two offsets
    // for its name and region plus two for its texts. That makes 36 bytes, and changing the number
    // of entries above moves this position.
    const size_t second = lang + 12 + 8 + (8 + 8);
    EXPECT_STREQ(Text(image, Get32(image.data() + second)), "de");
    EXPECT_STREQ(Text(image, Get32(image.data() + second + 4)), "");
    EXPECT_STREQ(Text(image, Get32(image.data() + second + 12)), "Tschuess");
}

TEST_F(KitReadBack, CustomChunksAndOmittedChunks)
{
    kit::GameSetup setup;
    setup.omit = {"AUDO", "AGRP"};
    setup.chunks["GLOB"] = [](kit::GameDataWriter&, kit::ChunkBuilder& c)
    {
        c.U32(1);
        c.U32(0);
    };
    kit::CodeEntry entry;
    entry.name = "gml_GlobalScript_init";
    entry.bytecode = {0x00, 0x00, 0x02, 0x9D}; // exit.i
    setup.code.AddEntry(entry);
    Load(setup);
    const std::vector<std::string> tags = Tags(image);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "AUDO"), 0);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "AGRP"), 0);
    EXPECT_EQ(g_GameData.globalInitCount, 1u);
}

// A bytecode block of n words; the references' operand words start at 0x0ABCDEF0 with top bits set.
kit::Bytes Block(size_t words)
{
    kit::Bytes b(words * 4);
    for (size_t i = 0; i < words; ++i)
    {
        // Word 11, for example, is 0xF000000B. The set top bits show later whether writing a
        // distance left the bits above it alone.
        const uint32_t w = 0xF0000000u | uint32_t(i);
        memcpy(b.data() + 4 * i, &w, 4);
    }
    return b;
}

// Follows a reference chain the way the linker does and returns the absolute instruction offsets.
std::vector<uint32_t> Walk(const kit::Bytes& image, uint32_t first, uint32_t count, uint32_t distanceBits,
                           bool signExtend)
{
    std::vector<uint32_t> places;
    uint32_t at = first;
    for (uint32_t i = 0; i < count; ++i)
    {
        places.push_back(at);
        // Shifting a 32-bit value by 32 is undefined, so the full-width case gets its own mask.
        const uint32_t mask = distanceBits >= 32 ? ~0u : (1u << distanceBits) - 1;
        uint32_t v = Get32(image.data() + at + 4) & mask;
        // Backward links rely on unsigned wraparound. With 28 bits, -32 is stored as 0xFFFFFE0,
        // widens to 0xFFFFFFE0, and adding it moves back 32 bytes. The last link's word is read
        // too, but its distance is not used.
        if (signExtend && (v & (1u << (distanceBits - 1)))) v |= ~mask;
        at += v;
    }
    return places;
}

// The parameter is the bytecode version. The fixture base already derives from Test, so only the
// parameter interface is added; TestWithParam would bring in a second Test base.
class KitCode : public KitReadBack, public ::testing::WithParamInterface<int>
{
};

TEST_P(KitCode, ReferenceChainsLeadThroughTheBytecode)
{
    // The blocks are numbered words that only carry the chains: no code the load would accept.
    g_VMVerifyOnLoad = false;
    // The destructor turns verification back on even when a failed ASSERT returns early, so later
    // tests do not inherit the setting.
    struct Restore
    {
        ~Restore() { g_VMVerifyOnLoad = true; }
    } restore;
    const int version = GetParam();
    const bool newLayout = version > 14;
    kit::GameSetup setup;
    setup.general.bytecodeVersion = uint8_t(version);
    kit::CodeEntry a;
    a.name = "gml_Script_a";
    a.bytecode = Block(16);
    a.localNames = {"i", "j"};
    kit::CodeEntry b;
    b.name = "gml_Script_b";
    b.bytecode = Block(8);
    const int ia = setup.code.AddEntry(a);
    const int ib = setup.code.AddEntry(b);
    if (newLayout)
    {
        kit::CodeEntry inner;
        inner.name = "gml_Script_inner";
        // This entry has no bytecode of its own: it shares the block of a and starts 32 bytes into
        // it. The checks below expect the parent's block address and its full length of 64.
        inner.parent = ia;
        inner.offsetInParent = 32;
        inner.arguments = 2;
        inner.flags = 5;
        setup.code.AddEntry(inner);
        setup.code.globalCount = 3;
        setup.code.instanceCount = 0;
    }
    // A chain that goes forwards, then backwards, then into the other block.
    setup.code.AddVariable({"score", -5, 0, {{ia, 40}, {ia, 8}, {ib, 0}}});
    setup.code.AddVariable({"x", -1, -6, {}});
    setup.code.AddFunction({"show_debug_message", {{ib, 16}, {ia, 0}}});
    Load(setup);

    ASSERT_EQ(g_GameData.codeCount, newLayout ? 3u : 2u);
    const uint32_t codeBase = uint32_t(g_CodeChunks.code - image.data());
    const uint32_t entryA = Get32(g_CodeChunks.code + 4);
    const uint32_t entryB = Get32(g_CodeChunks.code + 8);
    EXPECT_STREQ(Text(image, Get32(image.data() + entryA)), "gml_Script_a");
    uint32_t blockA, blockB;
    if (newLayout)
    {
        // The bytecode offset is relative to the field that holds it: a field at 212 holding 88
        // means a block at 300. In the older layout the block directly follows an 8-byte entry
        // header.
        blockA = entryA + 12 + Get32(image.data() + entryA + 12);
        blockB = entryB + 12 + Get32(image.data() + entryB + 12);
        const uint32_t entryInner = Get32(g_CodeChunks.code + 12);
        EXPECT_EQ(entryInner + 12 + Get32(image.data() + entryInner + 12), blockA);
        EXPECT_EQ(Get32(image.data() + entryInner + 16), 32u);
        EXPECT_EQ(Get32(image.data() + entryInner + 4), 64u);
        uint16_t argWord;
        memcpy(&argWord, image.data() + entryInner + 10, 2);
        // The argument count sits in the low bits and the flags start at bit 13, so 2 and 5 give
        // 0xA002.
        EXPECT_EQ(argWord, uint16_t(2 | 5 << 13));
        uint16_t locals;
        memcpy(&locals, image.data() + entryA + 8, 2);
        EXPECT_EQ(locals, 0);
    }
    else
    {
        blockA = entryA + 8;
        blockB = entryB + 8;
    }
    EXPECT_EQ(Get32(image.data() + (newLayout ? entryA : entryA) + 4), 64u);
    EXPECT_GT(blockA, codeBase);

    // Variables.
    const uint8_t* vari = g_CodeChunks.variables;
    ASSERT_NE(vari, nullptr);
    // The newer layout puts three words before the records and uses 20-byte records; the older one
    // starts at once with 12-byte records of name, count and first reference.
    const uint8_t* record = vari + (newLayout ? 12 : 0);
    if (newLayout)
    {
        EXPECT_EQ(Get32(vari), 3u);
        EXPECT_EQ(int32_t(Get32(record + 4)), -5);
    }
    EXPECT_STREQ(Text(image, Get32(record)), "score");
    const uint32_t count = Get32(record + (newLayout ? 12 : 4));
    const uint32_t first = Get32(record + (newLayout ? 16 : 8));
    const std::vector<uint32_t> expected = {blockA + 40, blockA + 8, blockB};
    EXPECT_EQ(Walk(written, first, count, newLayout ? 28 : 29, true), expected);
    // Bits above the distance keep what the bytecode had.
    EXPECT_EQ(Get32(written.data() + blockA + 44) >> 28, 0xFu);
    const uint8_t* second = record + (newLayout ? 20 : 12);
    EXPECT_STREQ(Text(image, Get32(second)), "x");
    if (newLayout)
    {
        EXPECT_EQ(int32_t(Get32(second + 8)), -6);
    }

    // Functions: the operand word after the call holds the whole distance.
    const uint8_t* func = g_CodeChunks.functions;
    ASSERT_NE(func, nullptr);
    // The newer layout starts with a function count. Records are 12 bytes in both layouts, so with
    // one function the code-locals table begins right after it.
    const uint8_t* frec = func + (newLayout ? 4 : 0);
    if (newLayout)
    {
        EXPECT_EQ(Get32(func), 1u);
    }
    EXPECT_STREQ(Text(image, Get32(frec)), "show_debug_message");
    const std::vector<uint32_t> calls = {blockB + 16, blockA};
    EXPECT_EQ(Walk(written, Get32(frec + 8), Get32(frec + 4), 32, false), calls);
    if (newLayout)
    {
        // Code-locals table: one entry per code entry, the first with its two names.
        const uint8_t* locals = frec + 12;
        EXPECT_EQ(Get32(locals), 3u);
        EXPECT_EQ(Get32(locals + 4), 2u);
        EXPECT_STREQ(Text(image, Get32(locals + 8)), "gml_Script_a");
        EXPECT_STREQ(Text(image, Get32(locals + 16)), "i");
        // Each local is an index followed by a name offset, so the second pair starts here with
        // index 1.
        EXPECT_EQ(Get32(locals + 20), 1u);
        EXPECT_STREQ(Text(image, Get32(locals + 24)), "j");
    }
    else
    {
        EXPECT_EQ(g_CodeChunks.functionsLength, 12u);
    }
}

// One version on each side of the layout switch, which the test places above 14.
INSTANTIATE_TEST_SUITE_P(Layouts, KitCode, ::testing::Values(14, 17));
} // namespace
