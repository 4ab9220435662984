// Code-point level operations on zero-terminated UTF-8 text.
//
// A character's length comes from its first byte alone; continuation bytes are not checked. A
// character cut short by the terminator ends at the terminator: its missing bytes count as zero bits
// and no routine reads past the terminator.
#pragma once

#include <cstdint>

// Decodes the character at *cursor and moves the cursor past it (never past the terminator).
uint32_t Utf8Decode(const char** cursor);
uint32_t Utf8Decode(char** cursor);
// Decodes the character at text without moving anything.
uint32_t Utf8Decode(const char* text);

// Writes the code point at *cursor (1 to 4 bytes, no terminator) and moves the cursor past it.
void Utf8Encode(char** cursor, uint32_t codePoint);
int Utf8EncodedLength(uint32_t codePoint);

// Characters before the terminator.
int Utf8Count(const char* text);
// Copies the text with its terminator.
void Utf8Copy(char* destination, const char* text);

// Code point of a minus code point of b where the walk stopped (a terminator counts as 0).
int Utf8Compare(const char* a, const char* b);
// As Utf8Compare, with code points 0..255 equal when their C-library lower cases are.
int Utf8CompareNoCase(const char* a, const char* b);
// As Utf8Compare over at most n characters.
int Utf8CompareN(const char* a, const char* b, int n);

// First character start of text at which pattern matches, or null.
const char* Utf8FindSubstring(const char* text, const char* pattern);
// Last character of text whose code point is c1 or c2, or null.
const char* Utf8FindLastOf(const char* text, uint32_t c1, uint32_t c2);

inline char* Utf8FindSubstring(char* text, const char* pattern)
{
    return const_cast<char*>(Utf8FindSubstring(const_cast<const char*>(text), pattern));
}
inline char* Utf8FindLastOf(char* text, uint32_t c1, uint32_t c2)
{
    return const_cast<char*>(Utf8FindLastOf(const_cast<const char*>(text), c1, c2));
}
