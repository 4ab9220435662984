// PNG decoding into RGBA pixel blocks.
#pragma once

#include <cstdint>

// RGBA pixels of the image (rows top first) and its size, or null.
uint8_t* DecodePNG(const void* data, int size, int* width, int* height);
void FreeDecodedPNG();
