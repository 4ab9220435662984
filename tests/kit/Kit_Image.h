// Test kit: image files in memory for the texture pages of generated games and the image tests.
#pragma once

#include <cstdint>
#include <vector>

namespace kit
{
// A PNG of 8-bit RGBA pixels (rows top to bottom), stored as RGBA, RGB or grey (libpng's colour
// type 6, 2 or 0: the first channels of each pixel are kept), optionally interlaced. Empty when
// libpng fails.
std::vector<uint8_t> PNGFile(const std::vector<uint8_t>& rgba, int width, int height, int colourType = 6,
                             bool interlace = false);
} // namespace kit
