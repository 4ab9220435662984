// Path and text routines of the support module, and two bit routines.
#pragma once

#include <cstdint>

// The path before its last "/" or "\\", with that separator when keepSeparator is set; an empty text when
// the path has no separator or the part is empty. A new block; the caller frees it.
char* String_DirectoryPart(const char* path, bool keepSeparator);

// Legacy text handling: rewrites "#" to a line feed in place ("\\#" becomes "#"). Returns the number of
// characters the text then holds; with the newer text handling the text is only counted.
int Text_HashToNewline(char* text);

// Whether vertex data taken from a buffer must be converted first: never on this platform.
bool Support_AlwaysFalse();

// The smallest power of two not below value; 0 for 0 and for values above 2^31.
uint32_t NextPowerOfTwo(uint32_t value);
// Floor of the base-2 logarithm; 0 for 0 and 1.
int IntLog2(uint32_t value);
