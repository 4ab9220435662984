/*
 * Checks the Utf8 helpers, which walk zero-terminated texts one character at a time and take a
 * character's length from its first byte alone. The tables pin down the results for malformed
 * input as well as for valid text, because the helpers share that lenient decoding and have to
 * agree on where characters start. Many texts are copied by MakeExact into heap blocks that end at
 * the terminator, so a read past it is caught under ASan. The last test combines prefixes with
 * characters cut short by the terminator and runs the walking helpers over them.
 */
#include "Files/Support/Support_Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// The blocks come from malloc, so unique_ptr has to release them with free instead of its default
// delete.
struct FreeDeleter
{
    void operator()(char* p) const { free(p); }
};
using ExactText = std::unique_ptr<char, FreeDeleter>;

// A heap copy of the text sized to exactly its bytes and terminator, so ASan flags any read beyond.
ExactText MakeExact(const std::string& bytes)
{
    // One byte more than the text, for the terminator written below. Spare room here would hide an
    // overread.
    char* block = static_cast<char*>(malloc(bytes.size() + 1));
    memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = 0;
    return ExactText(block);
}

// Reduces a value to -1, 0 or 1, for checks where only the direction of a comparison counts.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(Utf8Decode, TakesLengthFromFirstByteOnly)
{
    struct Case
    {
        const char* bytes;
        uint32_t codePoint;
        int length;
    };
    // The first byte's low bits come first and each later byte adds its low six. For C3 and "A"
    // that is 3 << 6 = 0xC0 plus 0x41 & 0x3F = 1, giving 0xC1. The literal is split there because
    // A would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"A", 0x41, 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC3" "A", 0xC1, 2},         // continuation bytes are not checked
        {"\x80\x81", 0x01, 2},         // 0x80-0x9F read as two-byte leads
        {"\xA0\x80\x81", 0x01, 3},     // 0xA0-0xBF read as three-byte leads
        {"\xF8\x80\x80", 0x8000, 3},   // 0xF8-0xFF read as three-byte leads
        {"\xFF\xBF\xBF", 0xFFFF, 3},
        {"\xF7\xBF\xBF\xBF", 0x1FFFFF, 4},
        {"\xC0\x80", 0, 2},            // an overlong zero is a character, not the end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        // The added z shows where the character ended: the next decode returns it only if exactly
        // the right number of bytes was consumed.
        const ExactText text = MakeExact(std::string(c.bytes) + "z");
        const char* cursor = text.get();
        EXPECT_EQ(Utf8Decode(text.get()), c.codePoint);
        // Given a pointer the function only looks; given the address of a cursor it also moves the
        // cursor past the character.
        EXPECT_EQ(Utf8Decode(&cursor), c.codePoint);
        EXPECT_EQ(cursor - text.get(), c.length);
        EXPECT_EQ(Utf8Decode(&cursor), uint32_t('z'));

        // A char** does not convert to const char**, so writable cursors need an overload of their
        // own.
        char* mutableCursor = text.get();
        EXPECT_EQ(Utf8Decode(&mutableCursor), c.codePoint);
        EXPECT_EQ(mutableCursor - text.get(), c.length);
    }
}

TEST(Utf8Decode, StopsAtTerminator)
{
    const ExactText text = MakeExact("");
    const char* cursor = text.get();
    EXPECT_EQ(Utf8Decode(&cursor), 0u);
    // The cursor stays on the terminator, so a loop that decodes once too often still does not
    // leave the text.
    EXPECT_EQ(cursor, text.get());
}

TEST(Utf8Encode, WritesShortestFormByRange)
{
    struct Case
    {
        uint32_t codePoint;
        const char* bytes;
    };
    // The rows sit on both sides of each length change: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
    // 0x10000. For 0x20AC the parts are 2, 2 and 0x2C, which become E2, 82 and AC.
    const Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"},      // surrogates are not checked
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"}, // nor values above 0x10FFFF
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codePoint);
        char buffer[8] = {};
        char* cursor = buffer;
        Utf8Encode(&cursor, c.codePoint);
        // The string is built from the bytes between buffer and cursor, so this checks how far the
        // cursor moved as well as what was written.
        EXPECT_EQ(std::string(buffer, cursor), std::string(c.bytes));
        EXPECT_EQ(Utf8EncodedLength(c.codePoint), static_cast<int>(strlen(c.bytes)));
    }
}

TEST(Utf8Encode, RoundTripsEveryCodePointItCanHold)
{
    // The upper limit is the 21 bits a four-byte form holds, 3 + 6 + 6 + 6. Zero is left out
    // because decoding does not advance on a zero byte.
    for (uint32_t codePoint = 1; codePoint <= 0x1FFFFF; ++codePoint)
    {
        char buffer[8] = {};
        char* cursor = buffer;
        Utf8Encode(&cursor, codePoint);
        const int written = static_cast<int>(cursor - buffer);
        const char* read = buffer;
        const uint32_t decoded = Utf8Decode(&read);
        // A plain condition with an early return gives one message at the first mismatch, not one
        // for each of about two million values.
        if (decoded != codePoint || read != cursor || written != Utf8EncodedLength(codePoint))
        {
            ADD_FAILURE() << "code point " << codePoint << " decoded as " << decoded << ", " << written << " bytes";
            return;
        }
    }
}

TEST(Utf8Count, CountsCharactersNotBytes)
{
    struct Case
    {
        const char* text;
        int count;
    };
    // The end is recognised by a zero byte, not by a decoded zero: C0 80 twice counts as 2
    // characters.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"h\xC3\xA9llo", 5},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 3},
        {"\xC0\x80\xC0\x80", 2},
    };
    for (const Case& c : cases)
    {
        const ExactText text = MakeExact(c.text);
        EXPECT_EQ(Utf8Count(text.get()), c.count) << testing::PrintToString(std::string(c.text));
    }
    // A null text counts as empty.
    EXPECT_EQ(Utf8Count(nullptr), 0);
}

TEST(Utf8Copy, CopiesBytesAndTerminator)
{
    // F8 80 80 decodes to 0x8000, which would encode as E8 80 80. An equal copy therefore shows
    // that the bytes are copied as they are and not re-encoded.
    const std::string source = "a\xC3\xA9\xF8\x80\x80z";
    char destination[16];
    // The filler makes a missing terminator visible, since the resulting string would run on into
    // the x bytes.
    memset(destination, 'x', sizeof destination);
    Utf8Copy(destination, source.c_str());
    EXPECT_EQ(std::string(destination), source);
}

// One row for both full comparisons. The expected value is the exact difference, code point of a
// minus code point of b, not just its sign.
struct CompareCase
{
    const char* a;
    const char* b;
    int expected;
};

TEST(Utf8Compare, DifferenceOfCodePointsWhereWalkStops)
{
    // A text that ends first supplies 0 for the missing character, so "abc" against "abcd" gives 0
    // - 'd' = -100.
    const CompareCase cases[] = {
        {"", "", 0},
        {"abc", "abc", 0},
        {"a", "b", -1},
        {"abc", "abcd", -'d'},
        {"abcd", "abc", 'd'},
        {"", "x", -'x'},
        {"\xC3\xA9", "e", 0xE9 - 'e'},
        {"x\xE2\x82\xAC", "x\xC3\xA9", 0x20AC - 0xE9},
        {"\xEF\xBF\xBF", "\xF0\x90\x80\x80", 0xFFFF - 0x10000}, // by code point, not by byte
        {"a\xC0\x80" "b", "a\xC0\x80" "c", -1},                  // a decoded 0 does not end the walk
        {"A", "a", 'A' - 'a'},
    };
    for (const CompareCase& c : cases)
    {
        const ExactText a = MakeExact(c.a);
        const ExactText b = MakeExact(c.b);
        EXPECT_EQ(Utf8Compare(a.get(), b.get()), c.expected)
            << testing::PrintToString(std::string(c.a)) << " vs " << testing::PrintToString(std::string(c.b));
    }
}

TEST(Utf8CompareNoCase, FoldsLatinRangeButReportsUnfoldedDifference)
{
    // Folding decides only whether two characters match. "B" against "a" gives 66 - 97 = -31,
    // although b comes after a once folded, so the sign follows the original letters.
    const CompareCase cases[] = {
        {"ABC", "abd", 'C' - 'd'},
        {"ABC", "abc", 0},
        {"Hello", "hELLO", 0},
        {"B", "a", 'B' - 'a'}, // the result is not lowered: 66 - 97
        {"a", "AB", -'B'},
        {"\xC3\x89", "\xC3\xA9", 0xC9 - 0xE9}, // the C locale leaves code points above 127 alone
        {"x\xE2\x82\xAC", "X\xE2\x82\xAC", 0},
        {"", "", 0},
    };
    for (const CompareCase& c : cases)
    {
        const ExactText a = MakeExact(c.a);
        const ExactText b = MakeExact(c.b);
        EXPECT_EQ(Utf8CompareNoCase(a.get(), b.get()), c.expected)
            << testing::PrintToString(std::string(c.a)) << " vs " << testing::PrintToString(std::string(c.b));
    }
}

TEST(Utf8CompareN, ComparesAtMostNCharacters)
{
    struct Case
    {
        const char* a;
        const char* b;
        int n;
        int expected;
    };
    // A limit of 0 compares nothing and gives 0. A limit beyond both ends stops at the
    // terminators, as with "ab" and 5.
    const Case cases[] = {
        {"abcdef", "abcxyz", 3, 0},
        {"abcdef", "abcxyz", 4, 'd' - 'x'},
        {"abc", "xyz", 0, 0},
        {"ab", "abc", 3, -'c'},
        {"abc", "ab", 3, 'c'},
        {"ab", "ab", 5, 0},
        {"\xC3\xA9" "a", "\xC3\xA9" "b", 1, 0},   // counts characters: a byte count of 2 would stop here too
        {"\xC3\xA9" "a", "\xC3\xA9" "b", 2, -1},  // while a byte count of 2 would call these equal
        {"", "", 1, 0},
    };
    for (const Case& c : cases)
    {
        const ExactText a = MakeExact(c.a);
        const ExactText b = MakeExact(c.b);
        EXPECT_EQ(Utf8CompareN(a.get(), b.get(), c.n), c.expected)
            << testing::PrintToString(std::string(c.a)) << " vs " << testing::PrintToString(std::string(c.b)) << " n "
            << c.n;
    }
}

TEST(Utf8FindSubstring, FirstMatchAtACharacterStart)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        int offset; // -1: not found
    };
    // Offsets are in bytes, while matches are tried only where a character begins and the text has
    // not ended. That is why an empty pattern is found at 0 in "hello" but not at all in an empty
    // text.
    const Case cases[] = {
        {"hello", "xyz", -1},
        {"hello", "he", 0},
        {"hello", "lo", 3},
        {"xabab", "ab", 1},
        {"ab", "abc", -1},
        {"hello", "", 0},
        {"", "", -1},
        {"", "a", -1},
        {"\xC3\xA9t\xC3\xA9", "t\xC3\xA9", 2},
        {"a\xE2\x82\xAC\xE2\x82\xAC", "\xE2\x82\xAC", 1},
        {"\xC3\xA9", "\xA9", -1}, // the inner byte of a character is no position
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " / " + testing::PrintToString(std::string(c.pattern)));
        const ExactText text = MakeExact(c.text);
        const ExactText pattern = MakeExact(c.pattern);
        // The result points into the caller's text and is not a copy, so it is compared by
        // address.
        const char* found = Utf8FindSubstring(text.get(), pattern.get());
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, text.get() + c.offset);
    }
}

TEST(Utf8FindLastOf, LastCharacterMatchingEither)
{
    struct Case
    {
        const char* text;
        uint32_t c1;
        uint32_t c2;
        int offset; // -1: not found
    };
    // For the sixth row, 2 bytes, the first slash and 3 more bytes put the last slash at 6.
    // Passing the same code point twice searches for a single character.
    const Case cases[] = {
        {"a/b\\c", '/', '\\', 3},
        {"a/b/c", '/', '\\', 3},
        {"abc", '/', '\\', -1},
        {"", '/', '\\', -1},
        {"/", '/', '\\', 0},
        {"\xC3\xA9/\xE2\x82\xAC/x", '/', '/', 6},
        {"\xE2\x82\xAC" "a\xE2\x82\xAC" "b", 0x20AC, 0x20AC, 4},
        {"\xC3/", '/', '/', -1}, // a lead byte takes the next byte whatever it is
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const ExactText text = MakeExact(c.text);
        const char* found = Utf8FindLastOf(text.get(), c.c1, c.c2);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, text.get() + c.offset);
    }
}

// Every walking helper, on texts whose last character is cut short by the terminator, in buffers
// that end right at the terminator.
struct Truncated
{
    const char* tail;
    uint32_t codePoint; // missing bytes add zero bits
    int missing;        // bytes the first byte asks for beyond those present
};
// Missing bytes count as zero bits: E2 82 gives 2 << 12 plus 2 << 6 = 0x2080. F0 and 80 on their
// own decode to 0, yet they are still characters and not the end.
const Truncated kTruncated[] = {
    {"\xC3", 0xC0, 1},
    {"\xE2", 0x2000, 2},
    {"\xE2\x82", 0x2080, 1},
    {"\xF0", 0, 3},
    {"\xF0\x9F", 0x1F000, 2},
    {"\xF0\x9F\x98", 0x1F600, 1},
    {"\x80", 0, 1},
    {"\xBF", 0xF000, 2},
    {"\xFF\xBF", 0xFFC0, 1},
};
// Two prefixes contain a slash and two do not, so the search for the last slash both succeeds and
// fails. The last one puts a complete two-byte character in front.
const char* const kPrefixes[] = {"", "a", "d/", "\xC3\xA9/x"};

TEST(Utf8Truncated, EveryHelperStopsAtTerminator)
{
    for (const char* prefix : kPrefixes)
        for (const Truncated& t : kTruncated)
        {
            const std::string bytes = std::string(prefix) + t.tail;
            SCOPED_TRACE(testing::PrintToString(bytes));
            const ExactText text = MakeExact(bytes);
            const ExactText twin = MakeExact(bytes);
            const ExactText tail = MakeExact(t.tail);
            const char* end = text.get() + bytes.size();
            // Prefixes hold only complete characters, so the cut-short one starts exactly here.
            const char* tailStart = text.get() + strlen(prefix);
            const int prefixCount = Utf8Count(prefix);

            // Decoding: the short character ends at the terminator and the next decode stays there.
            const char* cursor = tailStart;
            EXPECT_EQ(Utf8Decode(&cursor), t.codePoint);
            EXPECT_EQ(cursor, end);
            EXPECT_EQ(Utf8Decode(&cursor), 0u);
            EXPECT_EQ(cursor, end);
            EXPECT_EQ(Utf8Decode(tailStart), t.codePoint);

            EXPECT_EQ(Utf8Count(text.get()), prefixCount + 1);

            // The destination has room for the text and its terminator only, so copying the full
            // length announced by the first byte would write past the block.
            const ExactText copy = MakeExact(std::string(bytes.size(), 'x'));
            Utf8Copy(copy.get(), text.get());
            EXPECT_EQ(std::string(copy.get()), bytes);

            EXPECT_EQ(Utf8Compare(text.get(), twin.get()), 0);
            EXPECT_EQ(Utf8CompareNoCase(text.get(), twin.get()), 0);
            EXPECT_EQ(Utf8CompareN(text.get(), twin.get(), 100), 0);
            // The same character written out in full (zero bits as 0x80), then one more character.
            const ExactText longer = MakeExact(bytes + std::string(t.missing, '\x80') + "x");
            // The 0x80 bytes add nothing, so both texts decode alike up to the end of the shorter
            // one. There a terminator meets x: 0 - 120.
            EXPECT_EQ(Utf8Compare(text.get(), longer.get()), -'x');
            EXPECT_EQ(Utf8CompareNoCase(longer.get(), text.get()), 'x');
            EXPECT_EQ(Utf8CompareN(text.get(), longer.get(), 100), -'x');
            // The ~ takes the place of the cut-short character, so the comparison is decided
            // exactly at that character.
            const ExactText other = MakeExact(std::string(prefix) + "~");
            EXPECT_EQ(Utf8Compare(text.get(), other.get()), static_cast<int>(t.codePoint) - '~');
            EXPECT_EQ(Sign(Utf8CompareN(other.get(), text.get(), 100)), Sign('~' - static_cast<int>(t.codePoint)));

            EXPECT_EQ(Utf8FindSubstring(text.get(), twin.get()), text.get());
            // A plain byte search for C3 would already hit the first byte of the prefix that
            // starts with C3 A9. Matching by character skips it and finds the tail.
            EXPECT_EQ(Utf8FindSubstring(text.get(), tail.get()), tailStart);
            EXPECT_EQ(Utf8FindSubstring(text.get(), "zz"), nullptr);
            // The pattern has one more character than the text, so the attempt at the start runs
            // into the terminator and fails.
            EXPECT_EQ(Utf8FindSubstring(text.get(), longer.get()), nullptr);
            EXPECT_EQ(Utf8FindSubstring(longer.get(), text.get()), longer.get());

            const char* slash = strrchr(prefix, '/');
            EXPECT_EQ(Utf8FindLastOf(text.get(), '/', '\\'), slash ? text.get() + (slash - prefix) : nullptr);
            // For the tails that decode to 0, the result must be the tail itself and not the
            // terminator, which decodes to 0 as well.
            EXPECT_EQ(Utf8FindLastOf(text.get(), t.codePoint, t.codePoint), tailStart);
        }
}
} // namespace
