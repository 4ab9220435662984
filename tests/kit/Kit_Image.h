// Test kit: image files in memory for the texture pages of generated games.
#pragma once

#include <cstdint>
#include <vector>

namespace kit
{
// An 8-bit RGBA PNG of the pixels (rows top to bottom); empty when libpng fails.
std::vector<uint8_t> PNGFile(const std::vector<uint8_t>& rgba, int width, int height);
} // namespace kit
