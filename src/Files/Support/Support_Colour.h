// Colour words, hue/saturation/value and colour mixing.
//
// A script colour holds red in bits 0-7, green in 8-15 and blue in 16-23. Hue, saturation and value run
// from 0 to 255 each, a hue of 255 being a full turn. HSV triples are arrays of three floats.
#pragma once

#include <cstdint>

// a << 16 | (b & 0xFF) << 8 | (c & 0xFF); a is not masked.
uint32_t Colour_Pack(uint32_t a, uint32_t b, uint32_t c);
// bytes[0] << 16 | bytes[1] << 8 | bytes[2].
uint32_t Colour_PackReversed(const uint8_t* bytes);
// HSV of a script colour: red and blue exchanged, then Colour_RGBToHSV.
void Colour_SwapRB(uint32_t colour, float* hsv);
// Clamps each of the three values to 0..255.
void Colour_Clamp255(float* hsv);
// HSV of a word with red in bits 16-23, green in 8-15 and blue in 0-7.
void Colour_RGBToHSV(uint32_t rgb, float* hsv);
// Script colour (red in the low byte) of an HSV triple.
uint32_t Colour_HSVToRGB(const float* hsv);
// The same channels with red in bits 16-23 and blue in the low byte.
uint32_t Colour_HSVToRGBHigh(const float* hsv);
// Each channel mixed linearly from a (amount 0) to b (amount 1) and rounded; bits 24-31 are 0.
uint32_t Colour_Merge(uint32_t a, uint32_t b, double amount);
uint32_t Colour_MergeRGB(uint32_t a, uint32_t b, double amount);
