/*
 * Turns textures and texture-page records into textured quads written straight into the vertex
 * batch. A draw function looks up the texture, works out the corners on screen and the texture
 * coordinates, packs colour and alpha into one word per corner and asks the batch for vertices,
 * mostly through Place, PageRect and EmitQuad. Each vertex takes its depth from g_DrawDepth at
 * that moment. Page variants start from the record, whose offsets put a cropped image where it
 * would lie uncropped. A missing texture or a refused vertex allocation gives false.
 */
#include "Files/Graphics/Graphics_TextureDraw.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_DataVersion.h"

namespace
{
// Corners in the order top left, top right, bottom right, bottom left.
struct Corners
{
    // Index i names the same corner here as in the colour arrays given to EmitQuad.
    float x[4], y[4];
};

// A local rectangle placed at (x, y) and turned about it.
Corners Place(float x, float y, float left, float top, float right, float bottom, float angle, float threshold)
{
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    Corners c;
    // The angle is in radians. Below the threshold the corners are plain sums, free of rounding
    // from the rotation; callers that never turn pass angle 0 with threshold 1 to end up here.
    if (std::fabs(angle) < threshold)
    {
        for (int i = 0; i < 4; ++i)
        {
            c.x[i] = x + dx[i];
            c.y[i] = y + dy[i];
        }
        return c;
    }
    const float cs = std::cos(angle), sn = std::sin(angle);
    for (int i = 0; i < 4; ++i)
    {
        // With y growing downwards a positive angle turns counterclockwise: after a quarter turn
        // the corner dx = 10, dy = 0 lies at (x, y - 10).
        c.x[i] = x + dx[i] * cs + dy[i] * sn;
        c.y[i] = y - dx[i] * sn + dy[i] * cs;
    }
    return c;
}

// Takes the position first, while the vertex stores the texture coordinates and colour ahead of
// it; going through this helper keeps the two orders from being mixed up.
VertexPCT V(float x, float y, float u, float v, uint32_t colour)
{
    return VertexPCT{u, v, colour, x, y, g_DrawDepth};
}

// The triangles (top left, top right, bottom right) and (bottom right, bottom left, top left), as a
// quad of four vertices.
bool EmitQuad(GLTexture* texture, const Corners& c, float u0, float v0, float u1, float v1, const uint32_t colours[4])
{
    auto* v = static_cast<VertexPCT*>(Graphics_AllocQuads(texture, 24, 1));
    if (v == nullptr)
        return false;
    v[0] = V(c.x[0], c.y[0], u0, v0, colours[0]);
    v[1] = V(c.x[1], c.y[1], u1, v0, colours[1]);
    v[2] = V(c.x[2], c.y[2], u1, v1, colours[2]);
    v[3] = V(c.x[3], c.y[3], u0, v1, colours[3]);
    return true;
}

uint32_t AlphaTruncated(float alpha)
{
    const float a = alpha * 255.0f;
    // Written as a negated test so that NaN also gives 0 and never reaches the integer conversion.
    // The fraction is dropped: alpha 0.5 is 127.5 and becomes 127.
    if (!(a > 0.0f))
        return 0;
    return a >= 255.0f ? 255u : uint32_t(a);
}

uint32_t AlphaRounded(float alpha)
{
    const float a = alpha * 255.0f;
    if (!(a > 0.0f))
        return 0;
    return a >= 255.0f ? 255u : uint32_t(std::lround(a));
}

void UniformColours(uint32_t colour, float alpha, uint32_t out[4])
{
    // The top byte of colour is masked off, so opacity comes from alpha alone.
    const uint32_t word = AlphaTruncated(alpha) << 24 | (colour & 0xFFFFFFu);
    out[0] = out[1] = out[2] = out[3] = word;
}

// Writes the corner's number into bit 0 and bit 16 of its colour, which changes two of the
// channels by at most 1. White 0xFFFFFF becomes 0xFEFFFE, 0xFEFFFF, 0xFFFFFE and 0xFFFFFF for
// corners 0 to 3, with the alpha byte left alone.
void MarkCorners(uint32_t c[4])
{
    c[0] &= ~0x10001u;
    c[1] = (c[1] & ~0x10001u) | 1u;
    c[2] = (c[2] & ~0x10001u) | 0x10000u;
    c[3] |= 0x10001u;
}

// Null both for a null record and for one whose texture id is not in use, so this one test lets
// the callers go on to read the record.
TextureEntry* PageTexture(const TexturePageEntry* e)
{
    return e ? GetTextureEntry(e->texture) : nullptr;
}

// A cropped size of 0 draws as 1 and is written back so the record holds 1 from then on.
void FixZeroCrop(TexturePageEntry* e)
{
    if (e->crop_width == 0)
        e->crop_width = 1;
    if (e->crop_height == 0)
        e->crop_height = 1;
}

struct PageUV
{
    float u0, v0, u1, v1;
};

PageUV PageRect(const TexturePageEntry* e, const TextureEntry* t)
{
    // x + w and y + h are added as int, so they cannot wrap at 16 bits. With x = 64 and w = 32 on
    // a texture 256 pixels wide, u runs from 0.25 to 0.375.
    return PageUV{float(e->x) * t->invWidth, float(e->y) * t->invHeight, float(e->x + e->w) * t->invWidth,
                  float(e->y + e->h) * t->invHeight};
}

const uint32_t* WhiteWithDrawAlpha()
{
    return GetQuadColours(0xFFFFFFu, float(GetDrawAlpha()));
}

// The part rectangle (uncropped image pixels) clipped against the cropped rectangle: steps 1 and
// 2 move the origin along the turned axes by what was cut off.
void ClipPartStart(const TexturePageEntry* e, float* left, float* top, float* width, float* height, float* x, float* y,
                   float xscale, float yscale, float angle)
{
    const float cs = std::cos(angle), sn = std::sin(angle);
    // With x_offset 4, a part at left 1 of width 10 loses 3 pixels: left becomes 0, width 7, and
    // at angle 0 x moves right by 3 * xscale. A part at left 6 loses nothing and is only rebased
    // to 2. Afterwards left counts from the cropped rectangle, not from the uncropped image.
    if (*left < float(e->x_offset))
    {
        const float d = float(e->x_offset) - *left;
        *width -= d;
        *left = 0.0f;
        *x += cs * d * xscale;
        *y -= sn * d * yscale;
    }
    else
        *left -= float(e->x_offset);
    if (*top < float(e->y_offset))
    {
        const float d = float(e->y_offset) - *top;
        *height -= d;
        *top = 0.0f;
        *x += sn * d * xscale;
        *y += cs * d * yscale;
    }
    else
        *top -= float(e->y_offset);
}
} // namespace

bool DrawTexture(int32_t id, float x, float y)
{
    TextureEntry* t = GetTextureEntry(id);
    if (t == nullptr)
        return false;
    const Corners c = Place(x, y, 0.0f, 0.0f, float(t->width), float(t->height), 0.0f, 1.0f);
    // The coordinates end at the image's own edge and not at 1, which keeps the padding of the
    // back-end texture out of the quad.
    return EmitQuad(t->texture, c, 0.0f, 0.0f, float(t->width) * t->invWidth, float(t->height) * t->invHeight,
                    WhiteWithDrawAlpha());
}

bool DrawTexturePage(TexturePageEntry* e, float x, float y)
{
    TextureEntry* t = PageTexture(e);
    if (t == nullptr)
        return false;
    FixZeroCrop(e);
    // (x, y) stands for the top left of the uncropped image, so the cropped rectangle starts at
    // the record's offsets from it.
    const float left = float(e->x_offset), top = float(e->y_offset);
    const Corners c = Place(x, y, left, top, left + float(e->crop_width), top + float(e->crop_height), 0.0f, 1.0f);
    const PageUV uv = PageRect(e, t);
    return EmitQuad(t->texture, c, uv.u0, uv.v0, uv.u1, uv.v1, WhiteWithDrawAlpha());
}

bool DrawTexturePageCorners(TexturePageEntry* e, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                            float y3, float x4, float y4, float alpha)
{
    TextureEntry* t = PageTexture(e);
    if (t == nullptr)
        return false;
    // The caller's points are used as they are, in the order top left, top right, bottom right,
    // bottom left. The record's offsets and crop size play no part: the whole page rectangle is
    // stretched over the four points.
    const Corners c = {{x1, x2, x3, x4}, {y1, y2, y3, y4}};
    const PageUV uv = PageRect(e, t);
    return EmitQuad(t->texture, c, uv.u0, uv.v0, uv.u1, uv.v1, GetQuadColours(colour, alpha));
}

bool DrawTextureExt(int32_t id, uint32_t colour, float originX, float originY, float x, float y, float xscale,
                    float yscale, float angle, float alpha)
{
    TextureEntry* t = GetTextureEntry(id);
    if (t == nullptr)
        return false;
    // An entry of zero size is changed in the table to 8 x 8 with reciprocals of 1/8, so the
    // coordinates run to 8 * 0.125 = 1. The change stays, and later draws and size lookups of this
    // id see 8 as well.
    if (t->width == 0 || t->height == 0)
    {
        t->width = t->height = 8;
        t->invWidth = t->invHeight = 0.125f;
    }
    // Taking the origin off before Place makes it the point that lands on (x, y) and that the quad
    // turns about. With originX 16, width 32 and xscale 2 the quad reaches from -32 to 32 around
    // x.
    const float left = -originX * xscale, top = -originY * yscale;
    const Corners c = Place(x, y, left, top, left + float(t->width) * xscale, top + float(t->height) * yscale, angle,
                            0.001f);
    uint32_t colours[4];
    UniformColours(colour, alpha, colours);
    return EmitQuad(t->texture, c, 0.0f, 0.0f, float(t->width) * t->invWidth, float(t->height) * t->invHeight,
                    colours);
}

bool DrawTexturePageExt(TexturePageEntry* e, uint32_t colour, float originX, float originY, float x, float y,
                        float xscale, float yscale, float angle, float alpha)
{
    TextureEntry* t = PageTexture(e);
    if (t == nullptr)
        return false;
    FixZeroCrop(e);
    // The origin counts in uncropped image pixels, so the crop offset is applied before scaling:
    // x_offset 4, originX 10 and xscale 2 put the left edge at -12.
    const float left = (float(e->x_offset) - originX) * xscale, top = (float(e->y_offset) - originY) * yscale;
    const Corners c = Place(x, y, left, top, left + float(e->crop_width) * xscale,
                            top + float(e->crop_height) * yscale, angle, 0.001f);
    const PageUV uv = PageRect(e, t);
    return EmitQuad(t->texture, c, uv.u0, uv.v0, uv.u1, uv.v1, GetQuadColours(colour, alpha));
}

bool DrawTexturePart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, float alpha)
{
    TextureEntry* t = GetTextureEntry(id);
    if (t == nullptr)
        return false;
    // The part's top left corner lands on (x, y) and is also the pivot; left and top affect only
    // the texture coordinates.
    const Corners c = Place(x, y, 0.0f, 0.0f, width * xscale, height * yscale, angle, 0.001f);
    uint32_t colours[4];
    UniformColours(colour, alpha, colours);
    return EmitQuad(t->texture, c, left * t->invWidth, top * t->invHeight, (left + width) * t->invWidth,
                    (top + height) * t->invHeight, colours);
}

bool DrawTexturePagePart(TexturePageEntry* e, uint32_t colour, float left, float top, float width, float height,
                         float x, float y, float xscale, float yscale, float angle, float alpha)
{
    TextureEntry* t = PageTexture(e);
    if (t == nullptr)
        return false;
    // This has to run before the end is clipped, because it rebases left and top to the cropped
    // rectangle that the next tests measure against. With crop_width 20, a part then at left 15 of
    // width 10 is cut to width 5.
    ClipPartStart(e, &left, &top, &width, &height, &x, &y, xscale, yscale, angle);
    if (left + width > float(e->crop_width))
        width = float(e->crop_width) - left;
    if (top + height > float(e->crop_height))
        height = float(e->crop_height) - top;
    // A part lying wholly in the cropped-away margin has no pixels to show; that counts as a
    // successful draw, not a failure.
    if (width <= 0.0f || height <= 0.0f)
        return true;
    const Corners c = Place(x, y, 0.0f, 0.0f, width * xscale, height * yscale, angle, 0.001f);
    // Page pixels per image pixel, where the page holds the image at another scale.
    const float kx = float(e->w) / float(e->crop_width > 0 ? e->crop_width : 1);
    const float ky = float(e->h) / float(e->crop_height > 0 ? e->crop_height : 1);
    // Left and width are in image pixels and are converted before being added to the page
    // position. If an image 200 wide is held 100 wide on the page, kx is 0.5 and a part 40 wide
    // reads 20 page pixels.
    const float u0 = (float(e->x) + left * kx) * t->invWidth, u1 = u0 + width * kx * t->invWidth;
    const float v0 = (float(e->y) + top * ky) * t->invHeight, v1 = v0 + height * ky * t->invHeight;
    const uint32_t* colours = GetQuadColours(colour, alpha);
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, t->texture, 24, 6));
    if (v == nullptr)
        return false;
    // Top left, top right, bottom left, top right, bottom right, bottom left; each vertex carries
    // the colour of its own corner, so corner ids stay with their corners.
    v[0] = V(c.x[0], c.y[0], u0, v0, colours[0]);
    v[1] = V(c.x[1], c.y[1], u1, v0, colours[1]);
    v[2] = V(c.x[3], c.y[3], u0, v1, colours[3]);
    v[3] = v[1];
    v[4] = V(c.x[2], c.y[2], u1, v1, colours[2]);
    v[5] = v[2];
    return true;
}

bool DrawTextureGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                        float width, float height, float x, float y, float xscale, float yscale, float angle,
                        float alpha)
{
    TextureEntry* t = GetTextureEntry(id);
    if (t == nullptr)
        return false;
    // Alpha is truncated here but rounded in DrawTexturePageGeneral, so alpha 0.5 gives 127 here
    // and 128 there.
    const uint32_t a = AlphaTruncated(alpha) << 24;
    const uint32_t colours[4] = {a | (c1 & 0xFFFFFFu), a | (c2 & 0xFFFFFFu), a | (c3 & 0xFFFFFFu),
                                 a | (c4 & 0xFFFFFFu)};
    const Corners c = Place(x, y, 0.0f, 0.0f, width * xscale, height * yscale, angle, 0.0001f);
    return EmitQuad(t->texture, c, left * t->invWidth, top * t->invHeight, (left + width) * t->invWidth,
                    (top + height) * t->invHeight, colours);
}

bool DrawTexturePageGeneral(TexturePageEntry* e, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                            float top, float width, float height, float x, float y, float xscale, float yscale,
                            float angle, float alpha)
{
    TextureEntry* t = PageTexture(e);
    if (t == nullptr)
        return false;
    ClipPartStart(e, &left, &top, &width, &height, &x, &y, xscale, yscale, angle);
    width = std::fmin(width, float(e->crop_width));
    height = std::fmin(height, float(e->crop_height));
    const uint32_t a = AlphaRounded(alpha) << 24;
    uint32_t colours[4] = {a | (c1 & 0xFFFFFFu), a | (c2 & 0xFFFFFFu), a | (c3 & 0xFFFFFFu), a | (c4 & 0xFFFFFFu)};
    // The four corners have separate colours and are packed by hand here, so the corner ids have
    // to be added here too. It must follow the packing, since the ids replace bits of the finished
    // words.
    if (g_CornerIdsEnabled)
        MarkCorners(colours);
    const Corners c = Place(x, y, 0.0f, 0.0f, width * xscale, height * yscale, angle, 0.0001f);
    const float u0 = (float(e->x) + left) * t->invWidth, u1 = (float(e->x) + left + width) * t->invWidth;
    const float v0 = (float(e->y) + top) * t->invHeight, v1 = (float(e->y) + top + height) * t->invHeight;
    return EmitQuad(t->texture, c, u0, v0, u1, v1, colours);
}

// A tiled draw over an area far larger than any screen (a huge view or room) would emit billions of
// quads and never return; past this many tiles it draws nothing.
constexpr double kMaxTiles = double(1 << 22);

// The product is formed in double, where large counts cannot overflow as integers would, and a NaN
// count fails the comparison. 2048 x 2048 tiles are exactly the limit and still pass.
static bool TileCountFits(double columns, double rows)
{
    return columns * rows <= kMaxTiles;
}

bool DrawTextureTiled(int32_t id, bool tileX, bool tileY, uint32_t colour, float originX, float originY, float x,
                      float y, float xscale, float yscale, float viewLeft, float viewTop, float viewWidth,
                      float viewHeight, float alpha)
{
    TextureEntry* t = GetTextureEntry(id);
    // Bounding the position keeps llround and the 64-bit steps below within range; NaN and
    // infinity are turned away first.
    if (t == nullptr || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9f || std::fabs(y) > 1e9f)
        return false;
    const float tileW = float(t->width) * xscale, tileH = float(t->height) * yscale;
    // The negated tests also refuse NaN and negative sizes. A tile under one pixel would truncate
    // to a step of 0 below, which would divide by zero and never advance the loops.
    if (!(tileW >= 1.0f) || !(tileH >= 1.0f) || tileW > 1e9f || tileH > 1e9f)
        return false;
    // A view this far out would count its whole tiles beyond 64 bits.
    if ((tileX && !(std::fabs(viewLeft) <= 1e15f)) || (tileY && !(std::fabs(viewTop) <= 1e15f)))
        return false;
    // Steps are whole pixels while the quads keep their full size: tiles 10.5 wide are placed
    // every 10 pixels and overlap by half a pixel.
    const int64_t tw = int64_t(tileW), th = int64_t(tileH);
    const uint32_t word = AlphaRounded(alpha) << 24 | (colour & 0xFFFFFFu);

    // Finds the first tile along one axis. With position 25, step 10 and the view starting at 0
    // the result is -5; with the view starting at 100 it moves on ten steps to 95, the tile that
    // covers the view's edge. Without tiling it is just the rounded position.
    auto start = [](float position, int64_t step, bool tiling, float viewStart) {
        int64_t c = std::llround(position);
        if (!tiling)
            return c;
        // The remainder keeps the sign of c, so positive ones are moved back a step; the start
        // then lies above -step and at most at 0.
        const int64_t r = c % step;
        c = r >= 1 ? r - step : r;
        // Whole steps until the tile reaches the view's start edge.
        const double behind = double(viewStart) - double(c + step);
        if (behind > 0.0)
        {
            int64_t k = int64_t(std::ceil(behind / double(step)));
            // The step count comes from a division in double, so one more step is added if the
            // tile found would still end before the view starts.
            if (double(viewStart) > double(c + (k + 1) * step))
                ++k;
            c += k * step;
        }
        return c;
    };
    const int64_t cx0 = start(x, tw, tileX, viewLeft), cy0 = start(y, th, tileY, viewTop);
    const float u1 = float(t->width) * t->invWidth, v1 = float(t->height) * t->invHeight;
    const double endX = double(viewLeft) + viewWidth, endY = double(viewTop) + viewHeight;
    // Counts the tiles the loop below will visit, before anything is emitted: from -5 to 100 in
    // steps of 10 is 10.5, rounded up to 11.
    const double columns = tileX ? std::ceil((endX - double(cx0)) / double(tw)) : 1.0;
    const double rows = tileY ? std::ceil((endY - double(cy0)) / double(th)) : 1.0;
    if (!TileCountFits(columns, rows))
        return false;
    // An axis that does not tile runs once, because its position equals the start only on the
    // first pass.
    for (int64_t cx = cx0; tileX ? double(cx) < endX : cx == cx0; cx += tw)
    {
        for (int64_t cy = cy0; tileY ? double(cy) < endY : cy == cy0; cy += th)
        {
            const float left = float(cx) - originX * xscale, right = float(cx) + (float(t->width) - originX) * xscale;
            const float top = float(cy) - originY * yscale, bottom = float(cy) + (float(t->height) - originY) * yscale;
            auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLEFAN, t->texture, 24, 4));
            if (v == nullptr)
                return false;
            v[0] = V(left, top, 0.0f, 0.0f, word);
            v[1] = V(right, top, u1, 0.0f, word);
            v[2] = V(right, bottom, u1, v1, word);
            v[3] = V(left, bottom, 0.0f, v1, word);
        }
    }
    return true;
}

bool DrawTexturePageTiled(TexturePageEntry* e, bool tileX, bool tileY, uint32_t colour, float originX, float originY,
                          float x, float y, float xscale, float yscale, float alpha)
{
    if (e == nullptr || xscale < 0.0001f || yscale < 0.0001f)
        return false;
    TextureEntry* t = PageTexture(e);
    if (t == nullptr)
        return false;
    // The tiling below fills g_ViewRect, so with data version 2 and an active camera that is not
    // simple 2D the image is drawn once instead.
    if (g_IsDataVersion2 && Camera_ActiveIsNotSimple2D())
        tileX = tileY = false;
    if (!tileX && !tileY)
        return DrawTexturePageExt(e, colour, originX, originY, x, y, xscale, yscale, 0.0f, alpha);

    const float left = g_ViewRect[0], top = g_ViewRect[1], right = g_ViewRect[2], bottom = g_ViewRect[3];
    // Steps use the uncropped size, so transparent margins that were cropped away remain as gaps
    // between the tiles.
    const float stepX = float(e->original_width) * xscale, stepY = float(e->original_height) * yscale;
    if ((tileX && !(stepX > 0.0f)) || (tileY && !(stepY > 0.0f)))
        return false;
    double columnCount = 1.0, rowCount = 1.0;
    if (tileX)
    {
        // Moves x back to a tile start left of the view: with left 0 and step 10, 25 becomes -5.
        // fmod keeps the sign, so -3 becomes -13, which is why the count below has tiles to spare.
        x = std::fmod(x - left, stepX) + left - stepX;
        // For a view from 0 to 100 and step 10 this is trunc(109 / 10 + 2) = 12 tiles, enough to
        // pass 100 even when the first one starts at -13.
        columnCount = std::trunc((stepX - 1.0f + right - left) / stepX + 2.0f);
    }
    if (tileY)
    {
        y = std::fmod(y - top, stepY) + top - stepY;
        rowCount = std::trunc((stepY - 1.0f + bottom - top) / stepY + 2.0f);
    }
    // This has to come before the casts to int64_t: it refuses NaN, infinite and oversized counts,
    // which the conversion could not represent or the loop could not finish in reasonable time.
    if (!(rowCount >= 1.0) || !(columnCount >= 1.0) || !TileCountFits(columnCount, rowCount))
        return false;
    const int64_t columns = int64_t(columnCount), rows = int64_t(rowCount);

    const uint32_t* colours = GetQuadColours(colour, alpha);
    const PageUV uv = PageRect(e, t);
    const float ox = float(e->x_offset) * xscale, oy = float(e->y_offset) * yscale;
    const float cw = float(e->crop_width) * xscale, ch = float(e->crop_height) * yscale;
    // Runs of at most a batch's worth of six-vertex quads, each written as four vertices.
    int32_t run = Graphics_GetMaxBatchVertices() / 6;
    // At least one quad per run, or the loop would never reduce remaining.
    run = run < 1 ? 1 : run;
    // Row and column live outside the loop because a run can end in the middle of a row and the
    // next one carries on from there.
    int64_t remaining = rows * columns, row = 0, column = 0;
    while (remaining > 0)
    {
        const int32_t n = remaining < run ? int32_t(remaining) : run;
        auto* v = static_cast<VertexPCT*>(Graphics_AllocQuads(t->texture, 24, n));
        if (v == nullptr)
            return false;
        for (int32_t q = 0; q < n; ++q)
        {
            // Each position is computed from the tile's index instead of by adding steps, so
            // rounding errors do not build up across a long row.
            const float l = x + float(column) * stepX + ox, tp = y + float(row) * stepY + oy;
            const float r = l + cw, b = tp + ch;
            // The triangles (bottom left, top left, top right) and (top right, bottom right, bottom
            // left); each vertex carries its own corner's colour.
            v[0] = V(l, b, uv.u0, uv.v1, colours[3]);
            v[1] = V(l, tp, uv.u0, uv.v0, colours[0]);
            v[2] = V(r, tp, uv.u1, uv.v0, colours[1]);
            v[3] = V(r, b, uv.u1, uv.v1, colours[2]);
            v += 4;
            if (++column == columns)
            {
                column = 0;
                ++row;
            }
        }
        remaining -= n;
    }
    return true;
}

// Works on a back-end texture directly, with no table id. The colours are taken as finished words,
// so the caller must have put alpha in the top byte, and points and colours go round from top left
// to bottom left as in EmitQuad.
bool DrawBackendTextureQuad(GLTexture* texture, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x1, float y1,
                            float x2, float y2, float x3, float y3, float x4, float y4, float u0, float v0, float u1,
                            float v1)
{
    auto* v = static_cast<VertexPCT*>(Graphics_AllocQuads(texture, 24, 1));
    if (v == nullptr)
        return false;
    v[0] = V(x1, y1, u0, v0, c1);
    v[1] = V(x2, y2, u1, v0, c2);
    v[2] = V(x3, y3, u1, v1, c3);
    v[3] = V(x4, y4, u0, v1, c4);
    return true;
}
