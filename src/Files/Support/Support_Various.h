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

// ---- CSV ----

// Non-empty lines within length: every run of line feeds and carriage returns ends one line.
int32_t Text_CountLines(const char* text, int64_t length);
// Overwrites every line feed and carriage return with a terminator and records the start of each
// non-empty line (at most count); a cleared block the caller frees, null for an empty text or count < 1.
char** Text_SplitLines(char* text, int32_t count, int64_t length);
// 1 plus the commas outside quoted fields.
int32_t Csv_CountFields(const char* line);
// Field j of line i into cell (j, i) when it is inside the grid. False for an id outside the table.
bool Csv_FillGrid(char** lines, int32_t count, int32_t gridId);
// A new grid of the file's fields (save area first, then the bundle), or -1.
int32_t Csv_LoadGrid(const char* name);
void Csv_SetGridCell(int32_t gridId, int32_t column, int32_t row, const char* text);
