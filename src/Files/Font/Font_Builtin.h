// The glyph images and glyph tables of the two built-in default fonts.
#pragma once

#include <cstdint>

constexpr int kBuiltinFontImageWidth = 256;
constexpr int kBuiltinFontImageHeight = 128;

// Glyph rectangle on a built-in image.
struct BuiltinGlyphRect
{
    int16_t x, y, w, h;
};

// The table font (data version 2 and later): characters 32..127, 9 pixels apart.
constexpr int kTableFontFirst = 32;
constexpr int kTableFontCount = 96;
constexpr int kTableFontAdvance = 9;
// The image font (older games) and the debug overlay: characters 32..136, advance = width.
constexpr int kImageFontFirst = 32;
constexpr int kImageFontCount = 105;

BuiltinGlyphRect FontBuiltin_TableGlyph(int index);
BuiltinGlyphRect FontBuiltin_ImageGlyph(int index);

// A new 256 x 128 RGBA image of the table font (white, alpha from the glyph shapes); the caller
// frees it with MemoryManager_Free. The image font's image is built-in image 15, drawn from the
// same shapes by tools/gen-runner-images.py.
uint8_t* FontBuiltin_MakeTableImage();
