// The engine's QOI image variant ("fioq"), plain or bzip2-packed ("2zoq"), decoded to RGBA pixels.
#pragma once

#include <cstdint>

// RGBA pixels (a memory-manager block the caller frees with FreeDecodedQOI) and the size, or null
// when the data is not a complete image.
uint8_t* DecodeQOI(const void* data, int size, int* width, int* height);
void FreeDecodedQOI(uint8_t* pixels);

// The 16-bit width and height of the header (plain or packed); false when the data is too short
// or has neither magic.
bool GetQOIInfo(const void* data, int size, int* width, int* height);
