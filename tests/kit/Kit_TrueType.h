// A TrueType file of a few square glyphs, small enough for a fuzz seed: the tables FreeType needs
// (head, hhea, maxp, cmap format 4, loca, glyf, hmtx) and a kern table.
#pragma once

#include <cstdint>
#include <vector>

namespace kit
{
// Glyphs for 'A' .. 'A' + count - 1 (at most 26), each a square of its own size; 'A' and 'B' kern.
std::vector<uint8_t> TinyTrueTypeFont(int count = 3);
} // namespace kit
