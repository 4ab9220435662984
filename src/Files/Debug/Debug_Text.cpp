/*
 * Draws text as textured quads cut from the built-in font image, two triangles for each visible
 * character, and fills plain rectangles. The formatting functions print into a fixed local buffer
 * and end in DebugText_Draw, which reserves vertices for the longest case and gives back what it
 * did not use. DebugFont_TextWidth adds up the same glyph widths, which is what centring relies
 * on.
 */
#include "Files/Debug/Debug_Text.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"

namespace
{
constexpr int kFirst = kImageFontFirst, kLast = kImageFontFirst + kImageFontCount - 1;
constexpr float kTextZ = 0.7f;

bool HasGlyph(uint8_t c)
{
    // Guards the glyph lookup, which is indexed by c - kFirst.
    return c >= kFirst && c <= kLast;
}

VertexPCT Vertex(float x, float y, float u, float v, uint32_t colour)
{
    return VertexPCT{u, v, colour, x, y, kTextZ};
}

int32_t Length(const char* text, int32_t maxChars)
{
    if (text == nullptr || maxChars <= 0) return 0;
    // The search stops at maxChars, so a text that fills its limit needs no terminator.
    const void* end = memchr(text, 0, size_t(maxChars));
    return end != nullptr ? int32_t(static_cast<const char*>(end) - text) : maxChars;
}

int32_t Centred(uint32_t colour, float y, int32_t width, const char* text)
{
    // The added 1 rounds an odd gap up: a text 40 wide in a width of 101 starts at 62 / 2 = 31,
    // not 30.
    const int32_t x = (width + 1 - DebugFont_TextWidth(text, kDebugTextMax)) / 2;
    return DebugText_Draw(colour, text, kDebugTextMax, float(x), y, 1.0f, 1.0f);
}
} // namespace

uint32_t DebugText_VertexColour(uint32_t argb)
{
    // Swaps red and blue and keeps alpha and green: 0xFF112233 becomes 0xFF332211.
    return (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
}

int32_t DebugText_Draw(uint32_t colour, const char* text, int32_t maxChars, float x, float y, float xScale,
                       float yScale)
{
    const int32_t n = Length(text, maxChars);
    const float start = std::trunc(x);
    // Leaves before the allocation, so an empty text reserves no vertices.
    if (n == 0) return 0;
    const uint32_t vc = DebugText_VertexColour(colour);
    GLTexture* font = DebugOverlay_FontGLTexture();
    // Six vertices for every character, visible or not, as the number of quads is not known yet.
    // 24 is the size of a VertexPCT in bytes.
    VertexPCT* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, font, 24, 6 * n));
    const float top = std::trunc(y);
    float pen = start;
    int32_t drawn = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t c = uint8_t(text[i]);
        if (c == '\t')
        {
            // Tab stops are multiples of 64 pixels from the window's left edge, not from the start
            // of the text. A pen at 70 moves to 128, and one already at 128 stays there.
            pen = std::floor((pen + 63.0f) / 64.0f) * 64.0f;
            continue;
        }
        if (!HasGlyph(c)) continue;
        const BuiltinGlyphRect g = FontBuiltin_ImageGlyph(c - kFirst);
        const float right = pen + float(g.w) * xScale;
        if (c != ' ')
        {
            const float bottom = top + float(g.h) * yScale;
            const float u0 = float(g.x) / 256.0f, u1 = float(g.x + g.w) / 256.0f;
            const float v0 = float(g.y) / 128.0f, v1 = float(g.y + g.h) / 128.0f;
            // Counts quads, not characters, so spaces, tabs and bytes without a glyph leave no
            // hole and the unused vertices are all at the end.
            VertexPCT* q = v + 6 * drawn++;
            q[0] = Vertex(pen, top, u0, v0, vc);
            q[1] = Vertex(right, top, u1, v0, vc);
            q[2] = Vertex(right, bottom, u1, v1, vc);
            q[3] = Vertex(right, bottom, u1, v1, vc);
            q[4] = Vertex(pen, bottom, u0, v1, vc);
            q[5] = Vertex(pen, top, u0, v0, vc);
        }
        pen = right;
    }
    // For "a b" three quads were reserved and two drawn, so six vertices go back.
    if (drawn < n) Graphics_ReleaseVertices(6 * (n - drawn));
    return int32_t(pen - start);
}

int32_t DebugText_Printf(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
{
    char text[kDebugTextMax + 1];
    va_list args;
    va_start(args, format);
    // A longer result is cut to kDebugTextMax characters and still terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // The four diagonal copies come first so that the coloured text lands on top of them.
    for (const auto& o : offsets)
        DebugText_Draw(outline, text, kDebugTextMax, x + o[0], y + o[1], 1.0f, 1.0f);
    return DebugText_Draw(colour, text, kDebugTextMax, x, y, 1.0f, 1.0f) + 2;
}

int32_t DebugText_PrintCentred(uint32_t colour, float y, int32_t width, const char* format, ...)
{
    char text[kDebugTextMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return Centred(colour, y, width, text);
}

int32_t DebugText_PrintPlain(uint32_t colour, float x, float y, const char* format, ...)
{
    char text[kDebugTextMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return DebugText_Draw(colour, text, kDebugTextMax, x, y, 1.0f, 1.0f);
}

int32_t DebugFont_TextWidth(const char* text, int32_t maxChars)
{
    int32_t width = 0;
    const int32_t n = Length(text, maxChars);
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t c = uint8_t(text[i]);
        // Neither scale nor tabs count here, so the sum equals the drawn advance only at scale 1
        // and without tabs.
        if (HasGlyph(c)) width += FontBuiltin_ImageGlyph(c - kFirst).w;
    }
    return width;
}

void DebugText_FillRect(uint32_t colour, float x, float y, float width, float height)
{
    const uint32_t vc = DebugText_VertexColour(colour);
    VertexPCT* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, nullptr, 24, 4));
    // Strip order: bottom left, top left, bottom right, top right. No texture is bound, so the
    // coordinates stay zero.
    v[0] = VertexPCT{0, 0, vc, x, y + height, 0.0f};
    v[1] = VertexPCT{0, 0, vc, x, y, 0.0f};
    v[2] = VertexPCT{0, 0, vc, x + width, y + height, 0.0f};
    v[3] = VertexPCT{0, 0, vc, x + width, y, 0.0f};
}
