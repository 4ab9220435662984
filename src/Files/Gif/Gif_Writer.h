// Animated GIF files and buffers recorded from surfaces: the table of open GIFs and the gif_*
// built-ins. Frames use a fixed 256-colour palette or one quantised for the frame.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

// The fixed-palette index of a colour: 32 red levels + 4 green levels + blue level.
inline uint8_t Gif_FixedIndex(uint32_t red, uint32_t green, uint32_t blue)
{
    return uint8_t((blue * 4 / 256) + 4 * (green * 8 / 256) + 32 * (red * 8 / 256));
}
// Entry i of the fixed palette as red, green, blue.
void Gif_FixedColour(int32_t i, uint8_t* red, uint8_t* green, uint8_t* blue);

// Frames of fewer pixels than this cannot be quantised.
constexpr int64_t kGifMinQuantisedPixels = 503;

void F_GifAddSurface(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GifSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GifSaveBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GifOpen(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Closes every GIF that was never saved and deletes its buffer (program end).
void Gif_FreeAll();
