/*
 * Walks, compares, searches and writes zero-terminated UTF-8 text one code point at a time.
 * Reading goes through Utf8Decode, which takes a character's length from LeadLength and moves the
 * caller's cursor, so counting, comparing and searching agree on where characters begin. A
 * terminator decodes as 0 without moving the cursor, and the comparisons rely on this to rank a
 * text that ended first. Apart from the decoders and Utf8Encode, the routines take a null text;
 * most turn it into an empty one through OrEmpty.
 */
#include "Files/Support/Support_Utf8.h"

#include <cctype>
#include <cstring>

namespace
{
// Bytes of a character, from its first byte alone.
int LeadLength(unsigned char first)
{
    // Tests bit 0x20 for what is neither ASCII nor a four-byte lead: 0xE2 has it set and gives 3,
    // 0xC3 has it clear and gives 2. A stray continuation byte falls under the same test, so 0xA9
    // counts as 3.
    if (first < 0x80)
        return 1;
    if (first >= 0xF0 && first <= 0xF7)
        return 4;
    if ((first & 0x20) != 0)
        return 3;
    return 2;
}

uint32_t FoldCase(uint32_t codePoint)
{
    // tolower is defined for unsigned char values and EOF, so larger code points must bypass it.
    return codePoint <= 255 ? static_cast<uint32_t>(tolower(static_cast<int>(codePoint))) : codePoint;
}

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}
} // namespace

uint32_t Utf8Decode(const char** cursor)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    const unsigned char first = *p;
    if (first == 0)
        return 0;

    const int length = LeadLength(first);
    uint32_t codePoint;
    // The lead byte's length bits are masked off and each further byte adds six bits: C3 A9 gives
    // 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    switch (length)
    {
    case 1: codePoint = first; break;
    case 2: codePoint = first & 0x1Fu; break;
    case 3: codePoint = first & 0x0Fu; break;
    default: codePoint = first & 0x07u; break;
    }
    ++p;
    for (int i = 1; i < length; ++i)
    {
        codePoint <<= 6;
        // A character cut short stops at the terminator; its missing bytes add zero bits.
        if (*p != 0)
        {
            codePoint |= *p & 0x3Fu;
            ++p;
        }
    }
    *cursor = reinterpret_cast<const char*>(p);
    return codePoint;
}

uint32_t Utf8Decode(char** cursor)
{
    const char* p = *cursor;
    const uint32_t codePoint = Utf8Decode(&p);
    *cursor += p - *cursor;
    return codePoint;
}

uint32_t Utf8Decode(const char* text)
{
    // The parameter is the local cursor here, so the caller's pointer stays put.
    return Utf8Decode(&text);
}

void Utf8Encode(char** cursor, uint32_t codePoint)
{
    // The caller provides the room, up to four bytes. U+20AC takes the three-byte branch and
    // becomes E2 82 AC.
    unsigned char* w = reinterpret_cast<unsigned char*>(*cursor);
    if (codePoint < 0x80)
    {
        *w++ = static_cast<unsigned char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        *w++ = static_cast<unsigned char>(0xC0 | ((codePoint >> 6) & 0x1F));
        *w++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        *w++ = static_cast<unsigned char>(0xE0 | ((codePoint >> 12) & 0x0F));
        *w++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        *w++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        *w++ = static_cast<unsigned char>(0xF0 | ((codePoint >> 18) & 0x07));
        *w++ = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
        *w++ = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        *w++ = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    }
    *cursor = reinterpret_cast<char*>(w);
}

int Utf8EncodedLength(uint32_t codePoint)
{
    // These limits must match the branches of Utf8Encode, or a buffer sized from this length would
    // not fit what is written.
    if (codePoint < 128)
        return 1;
    if (codePoint > 0xFFFF)
        return 4;
    if (codePoint > 2047)
        return 3;
    return 2;
}

int Utf8Count(const char* text)
{
    const char* p = OrEmpty(text);
    int count = 0;
    while (*p != 0)
    {
        Utf8Decode(&p);
        ++count;
    }
    return count;
}

void Utf8Copy(char* destination, const char* text)
{
    // The destination needs room for the text's bytes plus the terminator; a null text writes just
    // the terminator.
    strcpy(destination, OrEmpty(text));
}

int Utf8Compare(const char* a, const char* b)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    while (*a != 0 && *b != 0)
    {
        const uint32_t ca = Utf8Decode(&a);
        const uint32_t cb = Utf8Decode(&b);
        if (ca != cb)
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
    // At least one side is at its terminator and decodes as 0: "ab" against "abc" gives 0 - 99 =
    // -99, and equal texts give 0.
    return static_cast<int>(Utf8Decode(a)) - static_cast<int>(Utf8Decode(b));
}

int Utf8CompareNoCase(const char* a, const char* b)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    while (*a != 0 && *b != 0)
    {
        const uint32_t ca = Utf8Decode(&a);
        const uint32_t cb = Utf8Decode(&b);
        // Folding decides equality alone; the result is the difference of the unfolded code
        // points.
        if (FoldCase(ca) != FoldCase(cb))
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
    return static_cast<int>(Utf8Decode(a)) - static_cast<int>(Utf8Decode(b));
}

int Utf8CompareN(const char* a, const char* b, int n)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (int i = 0; i < n; ++i)
    {
        // Tested before decoding, so two texts that end together within n characters give 0. An n
        // of zero or less also compares equal.
        if (*a == 0 || *b == 0)
            return static_cast<int>(Utf8Decode(a)) - static_cast<int>(Utf8Decode(b));
        const uint32_t ca = Utf8Decode(&a);
        const uint32_t cb = Utf8Decode(&b);
        if (ca != cb)
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
    return 0;
}

const char* Utf8FindSubstring(const char* text, const char* pattern)
{
    if (text == nullptr)
        return nullptr;
    // A null or empty pattern counts 0 characters and so matches at the first character of a
    // non-empty text.
    const int n = Utf8Count(pattern);
    const char* p = text;
    while (*p != 0)
    {
        // When fewer characters than the pattern's remain, the terminator makes the comparison
        // differ.
        if (Utf8CompareN(p, pattern, n) == 0)
            return p;
        Utf8Decode(&p);
    }
    return nullptr;
}

const char* Utf8FindLastOf(const char* text, uint32_t c1, uint32_t c2)
{
    // Character starts are only known walking forwards, so the last match is remembered on the way.
    const char* found = nullptr;
    const char* p = OrEmpty(text);
    while (*p != 0)
    {
        const char* start = p;
        const uint32_t codePoint = Utf8Decode(&p);
        if (codePoint == c1 || codePoint == c2)
            found = start;
    }
    return found;
}
