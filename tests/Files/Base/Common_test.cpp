/*
 * These tests cover the shared helpers: the random generator, text widening, narrowing and
 * trimming, the skeleton error hook and the console that discards its output. The generator is
 * compared word for word with a separate implementation written here. Derived draws are checked by
 * saving the global state, taking a raw word and then replaying from the saved state. Text results
 * come from the memory manager, and the tests release them through it. The tests that swap the
 * global console put the old one back.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Capture.h"

namespace
{
// An independent WELL512a after the authors' published reference code: the state
// indexed relative to state_i, the three temporaries z0..z2 and the MAT helpers.
// The tempering constant is the engine's 0xDA442D20.
class ReferenceWell512a
{
  public:
    explicit ReferenceWell512a(uint32_t seed)
    {
        // Seeding: the C library's classic rand() recurrence, keeping the high half.
        uint32_t x = seed;
        for (int k = 0; k < 16; ++k)
        {
            // The product is formed in 64 bits, reduced to 32 and cut to its high half, and that
            // half feeds the next step. From seed 0, 2531011 >> 16 gives 38, then (38 * 214013 +
            // 2531011) >> 16 gives 162.
            x = static_cast<uint32_t>((static_cast<uint64_t>(x) * 214013u + 2531011u) % 4294967296ull) >> 16;
            m_state[k] = x;
        }
    }

    uint32_t Next()
    {
        // All old words are read into z0 to z2 before anything is stored, because NewV1 shares its
        // slot with V0 and NewV0 shares its slot with VRm1. NewV1 has to be stored first, since
        // the NewV0 line reads it.
        const uint32_t z0 = VRm1();
        const uint32_t z1 = Mat0Neg(16, V0()) ^ Mat0Neg(15, VM1());
        const uint32_t z2 = Mat0Pos(11, VM2());
        NewV1() = z1 ^ z2;
        NewV0() = Mat0Neg(2, z0) ^ Mat0Neg(18, z1) ^ Mat3Neg(28, z2) ^ Mat4Neg(5, 0xDA442D20u, NewV1());
        // Adding 15 modulo 16 steps the index back by one, from 0 to 15 for example. It then
        // points at the word just stored through NewV0, which is the result.
        m_i = (m_i + 15) & 0x0000000fu;
        return m_state[m_i];
    }

    uint32_t Word(int k) const { return m_state[k]; }

  private:
    // In these helpers Pos shifts right and Neg shifts left. Mat3Neg leaves out the XOR with the
    // unshifted value, and Mat4Neg masks the shifted value with b.
    static uint32_t Mat0Pos(int t, uint32_t v) { return v ^ (v >> t); }
    static uint32_t Mat0Neg(int t, uint32_t v) { return v ^ (v << t); }
    static uint32_t Mat3Neg(int t, uint32_t v) { return v << t; }
    static uint32_t Mat4Neg(int t, uint32_t b, uint32_t v) { return v ^ ((v << t) & b); }

    uint32_t& At(uint32_t offset) { return m_state[(m_i + offset) & 0x0000000fu]; }
    uint32_t V0() { return At(0); }
    uint32_t VM1() { return At(13); }
    uint32_t VM2() { return At(9); }
    uint32_t VRm1() { return At(15); }
    uint32_t& NewV0() { return At(15); }
    uint32_t& NewV1() { return At(0); }

    uint32_t m_state[16] = {};
    uint32_t m_i = 0;
};

TEST(Random, SeedZeroFillsTheStateWithTheRecurrence)
{
    EXPECT_EQ(0, Random_Seed(0));
    const uint32_t start[] = {38, 162, 567, 1890, 6210};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(start[k], g_RandomState.words[k]) << k;
    ReferenceWell512a reference(0);
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_EQ(reference.Word(k), g_RandomState.words[k]) << k;
        // Each word is the high half of a 32-bit value, so it fits in 16 bits.
        EXPECT_LT(g_RandomState.words[k], 65536u);
    }
    EXPECT_EQ(0u, g_RandomState.index);
    EXPECT_EQ(0, Random_GetSeed());
}

TEST(Random, DrawsMatchThePublishedGenerator)
{
    for (int32_t seed : {0, 1, 12345, -1, INT32_MIN})
    {
        EXPECT_EQ(seed, Random_Seed(seed));
        ReferenceWell512a reference(static_cast<uint32_t>(seed));
        int mismatches = 0;
        // Mismatches are counted rather than checked one by one, so a broken generator gives one
        // failure per seed instead of thousands.
        for (int n = 0; n < 10000; ++n)
            mismatches += Random_Next() != reference.Next();
        EXPECT_EQ(0, mismatches) << "seed " << seed;
    }
    Random_Seed(-1);
    EXPECT_EQ(4294967295u, static_cast<uint32_t>(Random_GetSeed()));
}

TEST(Random, SameSeedRepeatsTheSequence)
{
    Random_Seed(98765);
    uint32_t first[64];
    for (uint32_t& v : first)
        v = Random_Next();
    Random_Seed(5);
    // The extra draw moves the state on, so seeding again must restore the index as well as the
    // words.
    Random_Next();
    Random_Seed(98765);
    for (uint32_t v : first)
        ASSERT_EQ(v, Random_Next());
}

// Each derived draw is taken from a copy of the state so the raw word is known.
TEST(Random, DerivedDrawsScaleOneRawWord)
{
    Random_Seed(424242);
    for (int n = 0; n < 2000; ++n)
    {
        const RandomState saved = g_RandomState;
        const uint32_t raw = Random_Next();

        g_RandomState = saved;
        EXPECT_EQ(raw & 0x7FFFFFFFu, Random_Next31());

        g_RandomState = saved;
        const double unit = Random_Real(1.0);
        // Dividing by 2^32 is exact in a double, and the largest word, 4294967295, still gives a
        // result below 1.
        EXPECT_EQ(static_cast<double>(raw) / 4294967296.0, unit);
        EXPECT_GE(unit, 0.0);
        EXPECT_LT(unit, 1.0);

        g_RandomState = saved;
        const double negative = Random_Real(-10.0);
        // A negative range mirrors the interval: 0 can occur but -10 cannot.
        EXPECT_GT(negative, -10.0);
        EXPECT_LE(negative, 0.0);

        g_RandomState = saved;
        const uint32_t six = Random_Int(6);
        g_RandomState = saved;
        EXPECT_EQ(six, Random_Int(-6));
        EXPECT_EQ(raw % 6u, six);

        g_RandomState = saved;
        // The magnitude of INT32_MIN is 2^31, which does not fit in int32_t, so the bound has to
        // be handled as unsigned.
        EXPECT_EQ(raw % 2147483648u, Random_Int(INT32_MIN));
        // Replaying a single raw draw moves the loop on by exactly one word, whatever the checks
        // above consumed.
        g_RandomState = saved;
        Random_Next();
    }
}

TEST(Random, ZeroBoundStillConsumesOneDraw)
{
    Random_Seed(3);
    const RandomState saved = g_RandomState;
    EXPECT_EQ(0u, Random_Int(0));
    // This must be the second word of the sequence. The replay below drops one word and compares
    // the next.
    const uint32_t after = Random_Next();
    g_RandomState = saved;
    Random_Next();
    EXPECT_EQ(Random_Next(), after);
}

TEST(Text, WidenSignExtendsAndNarrowKeepsLowBytes)
{
    const char text[] = {'A', static_cast<char>(0xE9), 0};
    uint16_t* wide = Text_Widen(text);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(0x0041, wide[0]);
    // The byte 0xE9 is widened as a negative signed char, which gives 0xFFE9 and not 0x00E9.
    EXPECT_EQ(0xFFE9, wide[1]);
    EXPECT_EQ(0, wide[2]);

    char* narrow = Text_Narrow(wide);
    ASSERT_NE(nullptr, narrow);
    EXPECT_STREQ(text, narrow);
    MemoryManager_Free(narrow);
    MemoryManager_Free(wide);

    // Only the low byte of each unit survives: 0x0141 becomes 0x41 and 0xFF80 becomes 0x80.
    const uint16_t units[] = {0x0141, 0x7F, 0xFF80, 0};
    narrow = Text_Narrow(units);
    EXPECT_EQ(std::string("\x41\x7F\x80"), narrow);
    MemoryManager_Free(narrow);

    wide = Text_Widen("");
    EXPECT_EQ(0, wide[0]);
    narrow = Text_Narrow(wide);
    EXPECT_STREQ("", narrow);
    MemoryManager_Free(narrow);
    MemoryManager_Free(wide);
}

// Allocates from the memory manager because String_TrimDuplicate replaces the variable's old text
// and the tests release the result with MemoryManager_Free.
char* Copy(const char* text)
{
    char* p = static_cast<char*>(MEM_ALLOC(strlen(text) + 1));
    strcpy(p, text);
    return p;
}

// Bytes up to the space and bytes from 0x80 are cut at both ends, while 0x7F stays. Inner blanks
// are kept, and text made only of blanks becomes an empty string, not null.
TEST(Text, TrimDuplicateCutsBlanksControlsAndHighBytes)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"     ", ""},
        {"", ""},
        {"\t\r\nword\x7f\x01 ", "word\x7f"},
        {"\xC3\xA9x\xC3\xA9", "x"},
        {"!~", "!~"},
    };
    for (const auto& c : cases)
    {
        char* variable = Copy("old text");
        String_TrimDuplicate(&variable, c.in);
        ASSERT_NE(nullptr, variable) << c.in;
        EXPECT_STREQ(c.out, variable) << c.in;
        MemoryManager_Free(variable);
    }

    char* variable = Copy("old text");
    // A null source leaves the variable null. The second call shows that a variable which is
    // already null is accepted too.
    String_TrimDuplicate(&variable, nullptr);
    EXPECT_EQ(nullptr, variable);
    String_TrimDuplicate(&variable, nullptr);
    EXPECT_EQ(nullptr, variable);
}

TEST(Text, TrimDuplicateOfTheVariablesOwnText)
{
    char* variable = Copy("  keep me \n");
    // Source and destination are the same buffer, so the trimmed copy must be made before the old
    // text is released.
    String_TrimDuplicate(&variable, variable);
    EXPECT_STREQ("keep me", variable);
    MemoryManager_Free(variable);
}

using kit::CaptureConsole;

TEST(Skeleton, ErrorHookLogsKeepsTheLastTextAndCounts)
{
    CaptureConsole capture;
    tagIConsole* const saved = g_ReleaseConsole;
    g_ReleaseConsole = &capture;

    // The error count is global and may already be above zero, so the test checks the increase.
    const int32_t before = g_SkeletonErrorCount;
    Skeleton_ErrorHook("bad atlas");
    EXPECT_EQ("Spine Error:bad atlas\n", capture.text);
    EXPECT_STREQ("bad atlas", g_SkeletonLastError);

    const std::string longText(3000, 'x');
    Skeleton_ErrorHook(longText.c_str());
    // The kept text is cut to 1023 characters, yet the error still counts.
    EXPECT_EQ(std::string(1023, 'x'), g_SkeletonLastError);
    EXPECT_EQ(before + 2, g_SkeletonErrorCount);

    // The capture is a local object, so the global pointer must not keep pointing at it after the
    // test.
    g_ReleaseConsole = saved;
}

TEST(Console, DummyConsoleDiscardsWithoutReadingArguments)
{
    tagIConsole* console = new DummyConsole;
    EXPECT_TRUE(console->IsReady());
    // A bogus pointer for %s would fault if the console formatted anything.
    const char* bogus = reinterpret_cast<const char*>(static_cast<uintptr_t>(0x10));
    console->Output("%s %d %f\n", bogus, 1, 2.0);
    delete console;
}
} // namespace
