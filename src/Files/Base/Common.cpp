/*
 * Holds the state of the random generator, the text conversions, a trimming copy and the error
 * hook of the animation layer. Random_Next is the one place that advances g_RandomState, so all
 * kinds of draw share one sequence: an extra draw anywhere shifts the results of those after it.
 */
#include "Files/Base/Common.h"

#include <cstring>

#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr RandomState SeededState(int32_t seed)
{
    RandomState state{};
    state.seed = seed;
    uint32_t x = static_cast<uint32_t>(seed);
    for (uint32_t& word : state.words)
    {
        // Each word is also the input of the next step, so only 16 bits carry over. Seed 0 gives
        // 2531011 >> 16 = 38, then (38 * 214013 + 2531011) >> 16 = 162.
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    state.index = 0;
    return state;
}
} // namespace

// Seeded with 0 at compile time, so draws made during other modules' start-up repeat too.
constinit RandomState g_RandomState = SeededState(0);
char g_SkeletonLastError[1024];
int32_t g_SkeletonErrorCount = 0;

int32_t Random_Seed(int32_t seed)
{
    g_RandomState = SeededState(seed);
    return seed;
}

int32_t Random_GetSeed()
{
    return g_RandomState.seed;
}

uint32_t Random_Next()
{
    // The 16 words form a ring and the index steps back by one per draw. From index 0 a draw reads
    // words 0, 13, 9 and 15, rewrites 0 and 15, and leaves the index at 15.
    uint32_t* s = g_RandomState.words;
    uint32_t i = g_RandomState.index;

    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    s[i] = b ^ c;
    const uint32_t d = s[i] ^ ((s[i] << 5) & 0xDA442D20u);
    i = (i + 15) & 15;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);

    g_RandomState.index = i;
    return s[i];
}

uint32_t Random_Next31()
{
    return Random_Next() & 0x7FFFFFFFu;
}

double Random_Real(double x)
{
    // Dividing by 2^32 keeps the result below 1, since the largest draw is 4294967295. A negative
    // x mirrors the range to values between x and 0.
    const double r = static_cast<double>(Random_Next()) * (1.0 / 4294967296.0);
    return x == 1.0 ? r : r * x;
}

uint32_t Random_Int(int32_t n)
{
    const uint32_t draw = Random_Next();
    // Negating as unsigned also covers INT32_MIN, whose bound is 2147483648. Both 6 and -6 give 0
    // to 5.
    const uint32_t bound = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    // A bound of 0 would divide by zero; the draw is still taken so sequences stay aligned.
    return bound == 0 ? 0u : draw % bound;
}

uint16_t* Text_Widen(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = strlen(text);
    uint16_t* wide = static_cast<uint16_t*>(MemoryManager_Alloc(2 * length + 2, "Files/Base/Common", 192, true));
    // Bytes from 0x80 up are sign-extended, so 0xE9 becomes 0xFFE9. Text_Narrow keeps the low byte
    // and so gets 0xE9 back.
    for (size_t i = 0; i < length; ++i)
        wide[i] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(text[i])));
    wide[length] = 0;
    return wide;
}

char* Text_Narrow(const uint16_t* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    char* narrow = static_cast<char*>(MemoryManager_Alloc(length + 1, "Files/Base/Common", 215, true));
    for (size_t i = 0; i < length; ++i)
        narrow[i] = static_cast<char>(text[i] & 0xFF);
    narrow[length] = 0;
    return narrow;
}

void String_TrimDuplicate(char** variable, const char* text)
{
    // Bytes compare as signed, so everything from 0x80 up counts as blank too.
    auto blank = [](char c) { return static_cast<signed char>(c) < '!'; };

    char* trimmed = nullptr;
    if (text != nullptr)
    {
        const char* start = text;
        while (*start != 0 && blank(*start))
            ++start;
        const char* end = start + strlen(start);
        while (end > start && blank(end[-1]))
            --end;
        trimmed = StringDuplicate(start);
        // The copy still has its trailing blanks and is cut here: " ab " is copied from "a" as "ab
        // " and ended at index 2.
        if (trimmed != nullptr)
            trimmed[end - start] = 0;
    }

    // The old text is freed only after the copy: callers may pass the variable's own text.
    if (*variable != nullptr)
        MemoryManager_Free(*variable);
    *variable = trimmed;
}

void Skeleton_ErrorHook(const char* text)
{
    if (text == nullptr)
        text = "";
    ReleaseLog("Spine Error:%s\n", text);
    strncpy(g_SkeletonLastError, text, sizeof g_SkeletonLastError - 1);
    // strncpy writes no terminator when the text fills all 1023 bytes.
    g_SkeletonLastError[sizeof g_SkeletonLastError - 1] = 0;
    ++g_SkeletonErrorCount;
}
