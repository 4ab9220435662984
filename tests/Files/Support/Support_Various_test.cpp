/*
 * Checks the directory part of a path, the conversion of '#' to line feeds, and the power-of-two
 * and log2 helpers against tables of worked cases. Text inputs pass through MakeExact, so the
 * block ends right at the terminator, and DirectoryPart turns the library's heap result into a
 * std::string the cases can compare. The '#' conversion depends on the global g_NewTextHandling,
 * so its tests share a fixture that restores the flag.
 */
#include "Files/Support/Support_Various.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Run/Run_GameInfo.h"
#include "Platform/MemoryManager.h"

namespace
{
struct FreeDeleter
{
    // The block comes from malloc, so the unique_ptr's default delete would not match it.
    void operator()(char* p) const { free(p); }
};
using ExactText = std::unique_ptr<char, FreeDeleter>;

// A heap copy of the text sized to exactly its bytes and terminator, so ASan flags any read beyond.
ExactText MakeExact(const std::string& bytes)
{
    char* block = static_cast<char*>(malloc(bytes.size() + 1));
    memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = 0;
    return ExactText(block);
}

std::string DirectoryPart(const char* path, bool keepSeparator)
{
    // The result belongs to the caller: it is copied into a std::string first and then released
    // with MemoryManager_Free.
    char* part = String_DirectoryPart(path, keepSeparator);
    std::string result = part;
    MemoryManager_Free(part);
    return result;
}

TEST(StringDirectoryPart, PartBeforeLastSeparator)
{
    struct Case
    {
        const char* path;
        const char* without;
        const char* with;
    };
    // Both '/' and '\' separate, and just the last one counts: "a//b" keeps "a/" because one
    // separator is dropped. For "/file" the flag decides between an empty part and "/".
    const Case cases[] = {
        {"a/b/c.txt", "a/b", "a/b/"},
        {"c.txt", "", ""},
        {"a\\b/c", "a\\b", "a\\b/"},
        {"dir\\file", "dir", "dir\\"},
        {"x/", "x", "x/"},
        {"a//b", "a/", "a//"},
        {"/file", "", "/"},
        {"", "", ""},
        {"\xC3\xA9t\xC3\xA9/\xE2\x82\xAC", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.path)));
        const ExactText path = MakeExact(c.path);
        EXPECT_EQ(DirectoryPart(path.get(), false), c.without);
        EXPECT_EQ(DirectoryPart(path.get(), true), c.with);
    }
    EXPECT_EQ(DirectoryPart(nullptr, true), "");
}

// Saves the global flag before each test and puts it back afterwards, so the mode one test picks
// doesn't reach the next.
class TextHashToNewline : public testing::Test
{
  protected:
    void SetUp() override { saved = g_NewTextHandling; }
    void TearDown() override { g_NewTextHandling = saved; }

    bool saved = false;
};

TEST_F(TextHashToNewline, LegacyTextTurnsHashIntoLineFeed)
{
    struct Case
    {
        const char* text;
        const char* result;
        int count;
    };
    // The count is in characters after the conversion, not bytes. In the seventh-from-last style
    // case `\\#`, the first backslash stays and the second escapes the hash, giving `\#` and 2.
    const Case cases[] = {
        {"a#b", "a\nb", 3},
        {"a\\#b", "a#b", 3},
        {"#a", "\na", 2},
        {"\\#", "#", 1},
        {"##", "\n\n", 2},
        {"\\\\#", "\\#", 2},
        {"\\#\\#", "##", 2},
        {"\\##", "#\n", 2},
        {"a\\b", "a\\b", 3},
        {"\xC3\xA9#\xE2\x82\xAC\\#", "\xC3\xA9\n\xE2\x82\xAC#", 4},
        {"", "", 0},
    };
    g_NewTextHandling = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // The conversion writes into the buffer it is given, so each case needs a fresh writable
        // copy instead of the literal.
        const ExactText text = MakeExact(c.text);
        EXPECT_EQ(Text_HashToNewline(text.get()), c.count);
        EXPECT_EQ(std::string(text.get()), c.result);
    }
    EXPECT_EQ(Text_HashToNewline(nullptr), 0);
}

TEST_F(TextHashToNewline, NewerTextIsOnlyCounted)
{
    g_NewTextHandling = true;
    const ExactText text = MakeExact("a\\#b#\xC3\xA9");
    // Six characters in seven bytes: a, \, #, b, # and the two-byte last one. The escape stays as
    // it is.
    EXPECT_EQ(Text_HashToNewline(text.get()), 6);
    EXPECT_EQ(std::string(text.get()), "a\\#b#\xC3\xA9");
}

// Texts whose last character is cut short by the terminator, in buffers that end right there.
TEST_F(TextHashToNewline, TruncatedCharacterAtEndStaysInBuffer)
{
    const char* const tails[] = {"\xC3", "\xE2\x82", "\xF0", "\xF0\x9F\x98", "\xFF\xBF"};
    for (const bool newer : {false, true})
        for (const char* tail : tails)
        {
            SCOPED_TRACE(testing::PrintToString(std::string(tail)) + (newer ? " newer" : " legacy"));
            g_NewTextHandling = newer;
            const ExactText text = MakeExact(std::string("\\##") + tail);
            // The cut-off tail counts as one character. Legacy mode merges `\#` into '#' and turns
            // the second '#' into a line feed, so 2 + 1 = 3; newer mode counts `\`, '#', '#' and
            // the tail, 4.
            EXPECT_EQ(Text_HashToNewline(text.get()), newer ? 4 : 3);
            EXPECT_EQ(std::string(text.get()), std::string(newer ? "\\##" : "#\n") + tail);
        }
}

TEST(StringDirectoryPartTruncated, TruncatedCharacterAtEndStaysInBuffer)
{
    const char* const tails[] = {"\xC3", "\xE2\x82", "\xF0", "\xF0\x9F\x98", "\xFF\xBF"};
    for (const char* tail : tails)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(tail)));
        const ExactText nested = MakeExact(std::string("a/b\\") + tail);
        EXPECT_EQ(DirectoryPart(nested.get(), false), "a/b");
        EXPECT_EQ(DirectoryPart(nested.get(), true), "a/b\\");
        const ExactText bare = MakeExact(tail);
        EXPECT_EQ(DirectoryPart(bare.get(), true), "");
    }
}

TEST(NextPowerOfTwo, SmallestPowerNotBelow)
{
    // Zero stays 0, and values above 0x80000000 give 0 because the next power doesn't fit in 32
    // bits.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},          {1, 1},           {2, 2},          {3, 4},          {5, 8},
        {8, 8},          {1000, 1024},     {0x40000001u, 0x80000000u},       {0x80000000u, 0x80000000u},
        {0x80000001u, 0}, {0xFFFFFFFFu, 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(NextPowerOfTwo(value), expected) << value;
}

TEST(IntLog2, PositionOfHighestSetBit)
{
    const std::pair<uint32_t, int> cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 1}, {1000, 9}, {1024, 10}, {0x80000000u, 31}, {0xFFFFFFFFu, 31},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(IntLog2(value), expected) << value;

    // The table must hold every bit position: check both sides of each power of two.
    for (int bit = 1; bit < 32; ++bit)
    {
        // Starting at bit 1 keeps power - 1 above zero. For bit 3 the checks are 8 -> 3, 7 -> 2
        // and 9 -> 3.
        const uint32_t power = 1u << bit;
        EXPECT_EQ(IntLog2(power), bit) << power;
        EXPECT_EQ(IntLog2(power - 1), bit - 1) << power - 1;
        EXPECT_EQ(IntLog2(power + 1), bit) << power + 1;
    }
}
} // namespace
