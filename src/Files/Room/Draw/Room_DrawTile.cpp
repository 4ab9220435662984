// draw_tile's drawer: one cell of a tile set at a point, with the cell's mirror, flip and rotate
// bits, in the current draw colour and alpha.
#include "Files/Room/Draw/Room_DrawTile.h"

#include <algorithm>

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Room/Room_Layers.h"

// Rejects empty or out-of-area cells, then either hands the cell to DrawGeneral or writes six
// vertices straight into the batch; depth reaches only the batched path.
void Tileset_DrawTile(const float* area, const CBackground* set, uint32_t cell, int32_t frame, float x, float y,
                      float depth)
{
    TilesetTextureInfo info;
    if (set == nullptr || !Tileset_GetTextureInfo(set, &info)) return;
    // Columns and frames are divisors further down, so zero must stop here.
    if (set->tile_width <= 0 || set->tile_height <= 0 || set->tile_columns <= 0 || set->frames_per_tile <= 0) return;
    // The mirror, flip and rotate bits are read from the masked value too, so the global mask can
    // switch them off.
    const uint32_t value = cell & g_TileMask;
    const uint32_t tile = value & kTileIndexMask;
    if (tile == 0) return;
    // Frame -1 is the tile's own last frame, never the previous tile's animation entry.
    const int32_t frames = set->frames_per_tile;
    // With 4 frames, -1 gives (-1 + 4) % 4 = 3, and 5 gives 1.
    const int32_t f = ((frame % frames) + frames) % frames;
    const int32_t t = Tileset_AnimatedTile(set, tile, f);
    // An animation frame may itself be the empty tile.
    if (t == 0) return;
    const float tw = float(set->tile_width), th = float(set->tile_height);
    if (area != nullptr && (x > area[2] || y > area[3] || x + tw < area[0] || y + th < area[1])) return;
    const bool mirror = (value & kTileMirror) != 0, flip = (value & kTileFlip) != 0, rotate = (value & kTileRotate) != 0;
    const uint32_t colour = GetDrawColour();
    if (!info.fast)
    {
        float sx, sy;
        Tileset_TileSource(set, t, info.rx, info.ry, &sx, &sy);
        // Negative scales and the quarter turn extend the image left of or above its origin; these
        // offsets bring it back. Rotated and unflipped, it reaches th to the left, so x moves by
        // th.
        const float ox = !rotate ? (mirror ? tw : 0.0f) : (!flip ? th : 0.0f);
        const float oy = !rotate ? (flip ? th : 0.0f) : (mirror ? tw : 0.0f);
        const uint32_t rgb = colour & 0xFFFFFFu;
        // Source size is multiplied by rx and scale divided by it, so the drawn width stays tw: 32
        // at rx 0.5 reads 16 and scales by 2.
        const_cast<CBackground*>(set)->DrawGeneral(sx, sy, tw * info.rx, th * info.ry, x + ox, y + oy,
                                                   (mirror ? -1.0f : 1.0f) / info.rx, (flip ? -1.0f : 1.0f) / info.ry,
                                                   rotate ? -90.0f : 0.0f, rgb, rgb, rgb, rgb, float(GetDrawAlpha()));
        return;
    }
    const int32_t c = t % set->tile_columns, r = t / set->tile_columns;
    float a = float(c) * info.tu + info.ou, b = a + info.su;
    float top = float(r) * info.tv + info.ov, bottom = top + info.sv;
    // Swapped before the rotation below, so mirror and flip act on the unturned image.
    if (mirror) std::swap(a, b);
    if (flip) std::swap(top, bottom);
    // Corners: top left, top right, bottom left, bottom right.
    float u[4] = {a, b, a, b}, v[4] = {top, top, bottom, bottom};
    if (rotate)
    {
        // A clockwise quarter turn: the top left corner samples the image's bottom left.
        const float ru[4] = {a, a, b, b}, rv[4] = {bottom, top, bottom, top};
        std::copy(ru, ru + 4, u);
        std::copy(rv, rv + 4, v);
    }
    auto* out = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, info.texture, sizeof(VertexPCT), 6));
    if (out == nullptr) return;
    const float x1 = x + tw, y1 = y + th;
    const float px[6] = {x, x1, x, x, x1, x1}, py[6] = {y, y, y1, y1, y, y1};
    // Two triangles sharing the top right and bottom left corners; the order must match px and py.
    const int corner[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i)
        out[i] = VertexPCT{u[corner[i]], v[corner[i]], colour, px[i], py[i], depth};
}
