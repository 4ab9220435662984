// Text in the runner's own debug font (built-in image 15), in window pixels, for the debug overlay
// and the audio displays. Drawn between DebugOverlay_BeginDraw and DebugOverlay_EndDraw, which set
// the projection and bind the font.
#pragma once

#include <cstdint>

// Colours are ARGB. Texts are bytes, one character code each.
constexpr int32_t kDebugTextMax = 2047;

// Draws up to maxChars characters at (x, y); returns the advance (final pen - x).
int32_t DebugText_Draw(uint32_t colour, const char* text, int32_t maxChars, float x, float y, float xScale,
                       float yScale);
// With a one-pixel outline; returns the advance + 2.
int32_t DebugText_Printf(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Centred in width at y; returns the advance.
int32_t DebugText_PrintCentred(uint32_t colour, float y, int32_t width, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t DebugText_PrintPlain(uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The summed glyph widths of up to maxChars characters; characters without a glyph add nothing.
int32_t DebugFont_TextWidth(const char* text, int32_t maxChars);
void DebugText_FillRect(uint32_t colour, float x, float y, float width, float height);
// The vertex colour of an ARGB colour.
uint32_t DebugText_VertexColour(uint32_t argb);
