// The drawers of layer elements: backgrounds, instances, tilemaps and tiles.
#include "Files/Room/Draw/Room_DrawElements.h"

#include <algorithm>
#include <cstring>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/Support/Support_Numbers.h"

// Turns the contents of a room layer into sprite draws, vertex batches or a Draw event. A tilemap
// goes from its element through the tile set's texture measurements to one of two routes: quads
// written straight into a batch, or one sprite-style draw per tile when the packed image was
// trimmed. Cell values carry a tile index plus mirror, flip and rotate bits, and index 0 means an
// empty cell on both routes. The area passed around holds left, top, right and bottom, and serves
// for culling and as the tiling region. The instance drawers report back whether the instance is
// deactivated, which its own event may have caused.
CInstance* g_InstanceBeingDrawn = nullptr;

// Resets the output first, then fills it for one of three cases: own texture, untrimmed page
// entry, trimmed page entry. Only the first two give the per-tile steps and offsets and set fast;
// the trimmed case gives just the texture and the rx, ry scale. False means there is nothing to
// draw from.
bool Tileset_GetTextureInfo(const CBackground* set, TilesetTextureInfo* out)
{
    *out = TilesetTextureInfo{};
    if (set == nullptr) return false;
    const TexturePageEntry* entry = set->page_entry;
    if (entry == nullptr)
    {
        GLTexture* texture = set->texture_id >= 0 ? GetBackendTexture(set->texture_id) : nullptr;
        if (texture == nullptr || texture->width <= 0 || texture->height <= 0) return false;
        const float w = float(texture->width), h = float(texture->height);
        out->texture = texture;
        // One tile's extent, the first tile's inset and the step between tiles, as fractions of
        // the texture. With 32 pixel tiles, a border of 2 and a 256 wide texture: su = 0.125, ou =
        // 0.0078125, tu = 36 / 256 = 0.140625.
        out->su = float(set->tile_width) / w;
        out->sv = float(set->tile_height) / h;
        out->ou = float(set->tile_border_x) / w;
        out->ov = float(set->tile_border_y) / h;
        out->tu = 2.0f * float(set->tile_border_x) / w + out->su;
        out->tv = 2.0f * float(set->tile_border_y) / h + out->sv;
        out->rx = out->ry = 1.0f;
        out->fast = true;
        return true;
    }
    GLTexture* page = GetBackendTexture(entry->texture);
    if (page == nullptr || page->width <= 0 || page->height <= 0) return false;
    out->texture = page;
    // Only an image packed whole keeps its tiles at a regular step from the entry's corner, so a
    // trimmed or offset one can't use the direct coordinates. The size test also keeps the
    // divisions below from dividing by zero.
    if (entry->x_offset == 0 && entry->y_offset == 0 && entry->crop_width == entry->original_width &&
        entry->crop_height == entry->original_height && entry->crop_width > 0 && entry->crop_height > 0)
    {
        // The page may hold the image scaled down, so tile sizes and borders are multiplied by
        // this ratio. A 512 wide image stored 256 wide gives rx = 0.5, and a 32 pixel tile then
        // spans 16 texels.
        out->rx = float(entry->w) / float(entry->crop_width);
        out->ry = float(entry->h) / float(entry->crop_height);
        const float tx = 1.0f / float(page->width), ty = 1.0f / float(page->height);
        out->su = float(set->tile_width) * tx * out->rx;
        out->sv = float(set->tile_height) * ty * out->ry;
        out->ou = float(entry->x) * tx + float(set->tile_border_x) * tx * out->rx;
        out->ov = float(entry->y) * ty + float(set->tile_border_y) * ty * out->ry;
        out->tu = 2.0f * float(set->tile_border_x) * tx * out->rx + out->su;
        out->tv = 2.0f * float(set->tile_border_y) * ty * out->ry + out->sv;
        out->fast = true;
        return true;
    }
    // The page's scale of the image: a crop cuts it, it does not shrink it.
    out->rx = entry->crop_width > 0 ? float(entry->w) / float(entry->crop_width) : 1.0f;
    out->ry = entry->crop_height > 0 ? float(entry->h) / float(entry->crop_height) : 1.0f;
    out->fast = false;
    return true;
}

// The tile image a cell's tile shows at a frame; 0 when the tile or its table entry lies outside
// the tile set (cells may hold anything after tilemap_clear).
int32_t Tileset_AnimatedTile(const CBackground* set, uint32_t tile, int32_t frame)
{
    if (set->tile_images == nullptr || set->frames_per_tile <= 0 || tile >= uint32_t(std::max(set->tile_count, 0)))
        return 0;
    // The table keeps one tile's frames side by side: with 4 frames per tile, tile 3 at frame 2 is
    // entry 14, at byte 56. The frame is not wrapped here, and the 64-bit product can't overflow
    // before the bounds test.
    const int64_t index = int64_t(frame) + int64_t(tile) * set->frames_per_tile;
    if (index < 0 || index >= int64_t(set->tile_count) * set->frames_per_tile) return 0;
    const int32_t shown = int32_t(ReadU32(set->tile_images + index * 4));
    return shown > 0 && shown < set->tile_count ? shown : 0;
}

// Finds the top left of a tile's picture inside the image, past its border, in page-scaled pixels.
// Tile 10 of 8 columns is column 2, row 1; with 32 pixel tiles, a border of 2 and a scale of 1
// that is (74, 38). The caller must have checked that tile_columns is above zero.
void Tileset_TileSource(const CBackground* set, int32_t t, float rx, float ry, float* sx, float* sy)
{
    const int64_t cellW = int64_t(set->tile_width) + 2 * int64_t(set->tile_border_x);
    const int64_t cellH = int64_t(set->tile_height) + 2 * int64_t(set->tile_border_y);
    *sx = float(int64_t(t % set->tile_columns) * cellW) * rx + float(set->tile_border_x) * rx;
    *sy = float(int64_t(t / set->tile_columns) * cellH) * ry + float(set->tile_border_y) * ry;
}

namespace
{
// Texture coordinates for one cell's quad; the corner table in Layer_DrawTilemapSet indexes them,
// so the order of the four must match there.
struct Corners
{
    float u[4], v[4]; // top left, top right, bottom left, bottom right
};

// Mirror and flip swap the edges first and the rotation then reassigns them, so the turn applies
// to the already mirrored picture. Rotation is a quarter turn clockwise: the picture's bottom left
// lands on the quad's top left, and its top left on the top right.
Corners CellCorners(const TilesetTextureInfo& info, int32_t columns, int32_t t, uint32_t value)
{
    const int32_t c = t % columns, r = t / columns;
    float a = float(c) * info.tu + info.ou, b = a + info.su;
    float top = float(r) * info.tv + info.ov, bottom = top + info.sv;
    if (value & kTileMirror) std::swap(a, b);
    if (value & kTileFlip) std::swap(top, bottom);
    if (value & kTileRotate) return Corners{{a, a, b, b}, {bottom, top, bottom, top}};
    return Corners{{a, b, a, b}, {top, top, bottom, bottom}};
}
} // namespace

// Draws a map's cells at x, y with the given tile set. The depth reaches only the batched route,
// which also culls to the area; the per-tile route walks the whole map.
void Layer_DrawTilemapSet(const float* area, const CBackground* set, const CLayerTilemapElement* map, float x, float y,
                          float depth)
{
    TilesetTextureInfo info;
    if (set == nullptr || map == nullptr || map->m_cells == nullptr || !Tileset_GetTextureInfo(set, &info)) return;
    if (set->tile_width <= 0 || set->tile_height <= 0 || set->tile_columns <= 0) return;
    // A bit survives only when both the map's mask and the global one keep it, so either can
    // suppress tile indices or transforms.
    const uint32_t mask = map->m_mask & g_TileMask;
    const int32_t frame = Number_ToInt32(map->m_frame);
    const float tw = float(set->tile_width), th = float(set->tile_height);
    if (!info.fast)
    {
        for (int32_t row = 0; row < map->m_height; ++row)
            for (int32_t col = 0; col < map->m_width; ++col)
            {
                const uint32_t value = map->m_cells[int64_t(row) * map->m_width + col] & mask;
                const int32_t t = Tileset_AnimatedTile(set, value & kTileIndexMask, frame);
                if ((value & kTileIndexMask) == 0 || t == 0) continue;
                const bool mirror = (value & kTileMirror) != 0, flip = (value & kTileFlip) != 0,
                           rotate = (value & kTileRotate) != 0;
                // The source rectangle is in page-scaled pixels and the draw scale divides by the
                // same ratio. At rx = 0.5 a 32 pixel tile reads 16 and is drawn at scale 2, back
                // to 32.
                float sx, sy;
                Tileset_TileSource(set, t, info.rx, info.ry, &sx, &sy);
                float ox, oy;
                // Negative scales and the turn pivot on the tile's corner and would carry it out
                // of its cell, so the origin is shifted back. Unturned, a mirrored tile moves
                // right by its width. Turned, its height runs leftwards, needing a shift of th
                // unless flipped, and its width runs down, needing tw only when mirrored.
                if (!rotate)
                {
                    ox = mirror ? tw : 0.0f;
                    oy = flip ? th : 0.0f;
                }
                else
                {
                    ox = !flip ? th : 0.0f;
                    oy = mirror ? tw : 0.0f;
                }
                const_cast<CBackground*>(set)->DrawGeneral(sx, sy, tw * info.rx, th * info.ry, x + float(col) * tw + ox,
                                                           y + float(row) * th + oy, (mirror ? -1.0f : 1.0f) / info.rx,
                                                           (flip ? -1.0f : 1.0f) / info.ry, rotate ? -90.0f : 0.0f,
                                                           0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
            }
        return;
    }
    // A map placed anywhere a float reaches: the conversions saturate.
    const float cx = float(Number_ToInt32(x)), cy = float(Number_ToInt32(y));
    // Clips the cell range to the area, with exclusive ends; the extra tile on the far side keeps
    // a partly covered last column. For tw = 32, cx = 0 and an area from 64 to 192, columns 2 to 6
    // are visited. Clamping to the map's size keeps the cell lookups inside m_cells.
    const int32_t col0 = std::max(0, Number_ToInt32((area[0] - cx) / tw));
    const int32_t col1 = std::min(map->m_width, Number_ToInt32((area[2] - cx + tw) / tw));
    const int32_t row0 = std::max(0, Number_ToInt32((area[1] - cy) / th));
    const int32_t row1 = std::min(map->m_height, Number_ToInt32((area[3] - cy + th) / th));
    if (col0 >= col1 || row0 >= row1) return;
    const int64_t maxTiles = Graphics_GetMaxBatchVertices() / 6;
    // Cells not yet visited, the current one included. It is lowered in the loop's step, so cells
    // skipped by continue are counted off too.
    int64_t toVisit = int64_t(col1 - col0) * (row1 - row0);
    VertexPCT* out = nullptr;
    int64_t left = 0;
    for (int32_t row = row0; row < row1; ++row)
        for (int32_t col = col0; col < col1; ++col, --toVisit)
        {
            const uint32_t value = map->m_cells[int64_t(row) * map->m_width + col] & mask;
            const uint32_t tile = value & kTileIndexMask;
            if (tile == 0) continue;
            const int32_t t = Tileset_AnimatedTile(set, tile, frame);
            if (t == 0) continue;
            // Vertices are reserved only once a visible tile turns up, so an empty stretch of map
            // costs no batch. The remaining cell count caps the need, and a new batch starts when
            // maxTiles have been written.
            if (left == 0)
            {
                left = std::min(maxTiles, toVisit);
                out = static_cast<VertexPCT*>(
                    Graphics_AllocVertices(PRIM_TRIANGLELIST, info.texture, sizeof(VertexPCT), int32_t(left * 6)));
            }
            const Corners k = CellCorners(info, set->tile_columns, t, value);
            const float x0 = x + float(col) * tw, y0 = y + float(row) * th, x1 = x0 + tw, y1 = y0 + th;
            const float px[6] = {x0, x1, x0, x0, x1, x1}, py[6] = {y0, y0, y1, y1, y0, y1};
            // Two triangles sharing the diagonal from top right to bottom left; px and py above
            // list their positions in this same order.
            const int corner[6] = {0, 1, 2, 2, 1, 3};
            for (int i = 0; i < 6; ++i)
                out[i] = VertexPCT{k.u[corner[i]], k.v[corner[i]], 0xFFFFFFFFu, px[i], py[i], depth};
            out += 6;
            --left;
        }
    // Empty cells were counted in the reservation, so its unwritten tail is given back. If 90
    // tiles were reserved and 60 drawn, 180 vertices are returned.
    if (left > 0) Graphics_ReleaseVertices(int32_t(left * 6));
}

// With a layer, the passed position and depth are ignored in favour of the layer's offset plus the
// map's own and the current g_DrawDepth. Without one, the arguments are used as given.
void Layer_DrawTilemap(const float* area, const CLayer* layer, const CLayerTilemapElement* map, float x, float y,
                       float depth)
{
    if (map == nullptr || !Background_Exists(map->m_tileset)) return;
    if (layer != nullptr)
    {
        x = layer->m_x + map->m_x;
        y = layer->m_y + map->m_y;
        depth = g_DrawDepth;
    }
    Layer_DrawTilemapSet(area, Background_Data(map->m_tileset), map, x, y, depth);
}

// Draws a rectangle of the source sprite's image 0. The layer must not be null, since its offset
// is read without a test.
void Layer_DrawTile(const float* area, const CLayer* layer, const CLayerTileElement* tile)
{
    if (tile == nullptr || !tile->m_visible || !Sprite_Exists(tile->m_source)) return;
    // Culled where it is drawn: the layer's offset moves the tile.
    const float x0 = tile->m_x + layer->m_x, y0 = tile->m_y + layer->m_y;
    // A negative scale puts the far corner before the near one: 32 wide at scale -1 from 100 ends
    // at 68. Hence the min and max in the cull test, which keeps tiles that merely touch the
    // area's edge.
    const float x1 = x0 + float(tile->m_width) * tile->m_xscale;
    const float y1 = y0 + float(tile->m_height) * tile->m_yscale;
    if (area[2] < std::min(x0, x1) || area[3] < std::min(y0, y1) || area[0] > std::max(x0, x1) ||
        area[1] > std::max(y0, y1))
        return;
    Sprite_Data(tile->m_source)
        ->DrawPart(0, tile->m_colour, float(tile->m_left), float(tile->m_top), float(tile->m_width),
                   float(tile->m_height), x0, y0, tile->m_xscale, tile->m_yscale, tile->m_alpha);
}

void Layer_DrawBackground(const float* area, const CLayer* layer, const CLayerBackgroundElement* element)
{
    const LayerBackgroundRecord* b = element != nullptr ? element->m_record : nullptr;
    if (b == nullptr || !b->visible) return;
    CSprite* sprite = Sprite_Exists(b->sprite) ? Sprite_Data(b->sprite) : nullptr;
    if (sprite != nullptr)
    {
        float xscale = b->xscale, yscale = b->yscale;
        // Stretching replaces the record's own scales: a 256 wide sprite in a 1024 wide room gets
        // xscale 4. The size tests guard the divisions.
        if (b->stretch && g_CurrentRoom != nullptr && sprite->width > 0 && sprite->height > 0)
        {
            xscale = float(g_CurrentRoom->m_width) / float(sprite->width);
            yscale = float(g_CurrentRoom->m_height) / float(sprite->height);
        }
        // The origin is zeroed so that the tiling starts at the layer's position. The sprite is
        // shared with its other users, so the saved origin must be put back before returning.
        const int32_t ox = sprite->xoffset, oy = sprite->yoffset;
        sprite->xoffset = sprite->yoffset = 0;
        sprite->DrawTiled(Number_ToInt32(b->imageIndex), b->htiled, b->vtiled, b->colour, layer->m_x, layer->m_y, xscale, yscale,
                          area[0], area[1], area[2] - area[0], area[3] - area[1], b->alpha);
        sprite->xoffset = ox;
        sprite->yoffset = oy;
        return;
    }
    // No sprite: the whole target in the colour.
    float saved[3][16], identity[16];
    // With the three matrices at identity, vertex positions are clip coordinates, so a quad from
    // -1 to 1 fills the target whatever the view. The layer's offset and the area play no part
    // here.
    Matrix_Identity(identity);
    for (int k = 0; k < 3; ++k)
    {
        Graphics_GetMatrix(k, saved[k]);
        Graphics_SetMatrix(k, identity);
    }
    PushGPUState();
    SetRenderState(RS_CULLMODE, 0);
    // Clamped before it is shifted into the top byte: an alpha of 2.0 would give 510 and lose its
    // high bit, and a negative one would set stray bits.
    const int32_t a = std::clamp(Number_ToInt32(b->alpha * 255.0f), 0, 255);
    const uint32_t colour = (b->colour & 0xFFFFFFu) | uint32_t(a) << 24;
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, nullptr, sizeof(VertexPC), 4));
    const float xs[4] = {-1.0f, -1.0f, 1.0f, 1.0f}, ys[4] = {-1.0f, 1.0f, -1.0f, 1.0f};
    for (int i = 0; i < 4; ++i)
        v[i] = VertexPC{xs[i], ys[i], 1.0f, colour};
    // The quad has to be submitted while the identity matrices and the cull setting are still in
    // force; restoring them first would let the batch be drawn under the room's view.
    Graphics_Flush();
    for (int k = 0; k < 3; ++k)
        Graphics_SetMatrix(k, saved[k]);
    PopGPUState();
}

// Returns true only for a deactivated instance, like Layer_DrawInstance. That test comes before
// the sequence one, so a deactivated instance made by a sequence is still reported.
bool Layer_DrawInstanceElement(const CLayerInstanceElement* element)
{
    CInstance* instance = element != nullptr ? element->m_instance : nullptr;
    if (instance == nullptr) return false;
    if ((instance->m_instFlags & IF_DEACTIVATED) != 0) return true;
    // Instances a sequence made are drawn by its instance track.
    if ((instance->m_instFlags & IF_SEQUENCE) != 0) return false;
    return Layer_DrawInstance(instance);
}

bool Layer_DrawInstance(CInstance* instance)
{
    const uint32_t flags = instance->m_instFlags;
    if ((flags & IF_DEACTIVATED) != 0) return true;
    if ((flags & IF_VISIBLE) == 0 || (flags & IF_MARKED) != 0 || instance->m_pObject == nullptr) return false;
    // An object with a Draw event takes over its drawing completely; the instance's sprite is
    // drawn only when there is no such event.
    if (instance->m_pObject->HasEvent(8, 0))
    {
        // Set just for the length of the event, so code running inside it can tell which instance
        // is being drawn; it is null again afterwards.
        g_InstanceBeingDrawn = instance;
        PerformEventFilteredCatch(instance, instance, 8, 0);
        g_InstanceBeingDrawn = nullptr;
    }
    else if (Sprite_Exists(instance->i_spriteindex))
    {
        CSprite* sprite = Sprite_Data(instance->i_spriteindex);
        if (flags & IF_SIMPLEDRAW)
            sprite->DrawInstanceSimple(instance);
        else
            sprite->DrawInstance(instance);
    }
    // Read afresh from the instance, not from the flags copied at the start, because the Draw
    // event may have deactivated it meanwhile.
    return (instance->m_instFlags & IF_DEACTIVATED) != 0;
}
