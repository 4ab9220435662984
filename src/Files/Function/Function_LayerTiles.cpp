// The tilemap built-ins (cells by coordinates or by room position, sizes, masks, drawing), the
// tile-data bit built-ins, the tile element built-ins and the tile-set queries.
#include <cmath>
#include <cstring>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Room/Draw/Room_DrawTile.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

using namespace layerfn;

namespace
{
// The low 19 bits of a cell are the tile index, so the largest index is 524287. The bits above
// them carry flags such as mirror, flip and rotate.
constexpr uint32_t kIndexBits = 0x7FFFFu;

// Finds the tilemap of argument 0 in the target room and, on request, the layer it lies on.
// layerOut is written even when the element turns out to be of another kind, so callers must test
// the returned map and not the layer alone.
CLayerTilemapElement* TilemapArg(RValue* args, CLayer** layerOut = nullptr)
{
    CRoom* room = Layer_GetTargetRoom();
    const int32_t id = ArgToInt32(args, 0);
    CLayer* layer = nullptr;
    CLayerElement* e = room != nullptr ? Layer_FindElement(room, id, &layer) : nullptr;
    if (layerOut != nullptr) *layerOut = layer;
    return e != nullptr && e->m_kind == eLE_Tilemap ? static_cast<CLayerTilemapElement*>(e) : nullptr;
}

// Writes to the log and raises no script error, so the script runs on with the result the built-in
// had preset.
void Missing(const char* name)
{
    ReleaseLog("%s() - couldn't find specified tilemap\n", name);
}

// Existence is asked before the data is fetched, because m_tileset is stored by the setters
// without a check and may name no tile set.
CBackground* TilesetOf(const CLayerTilemapElement* map)
{
    return Background_Exists(map->m_tileset) ? Background_Data(map->m_tileset) : nullptr;
}

// Tests the index as it is seen through the global mask and the map's own mask, with the flag bits
// removed. With both masks at all ones and 20 tiles, index 19 fits and index 20 does not.
// Comparing as 64-bit signed values keeps the unsigned index from turning the count unsigned.
bool IndexFits(const CBackground* set, const CLayerTilemapElement* map, uint32_t data)
{
    return int64_t(g_TileMask & map->m_mask & data & kIndexBits) < int64_t(set->tile_count);
}

// Keeps values with the top bit set positive: 0x80000001 reads as 2147483649. The tile_ built-ins
// return signed values through Data instead.
void Unsigned(RValue& result, uint32_t value)
{
    Real(result, double(value));
}

// The cell under a room position; false outside the map.
bool CellAtPixel(const CLayerTilemapElement* map, const CLayer* layer, const CBackground* set, float x, float y,
                 int32_t* column, int32_t* row)
{
    const float tw = float(set->tile_width), th = float(set->tile_height);
    // The map's position is relative to its layer, so both offsets are added to reach room
    // coordinates.
    const float left = map->m_x + layer->m_x, top = map->m_y + layer->m_y;
    // For example, with 16-pixel tiles and a left edge at 100, x = 150 gives dx = 50, and 50 / 16
    // = 3.125 falls in column 3.
    const float dx = x - left, dy = y - top;
    // The first two tests are negated so that a NaN position is refused as well. The right and
    // bottom edges are outside the map. A tile width or height of 0 puts that edge at 0, so
    // positions are refused before the divisions below.
    if (!(dx >= 0.0f) || !(dy >= 0.0f) || dx >= tw * float(map->m_width) || dy >= th * float(map->m_height))
        return false;
    *column = Truncate(double(std::floor(dx * (1.0f / tw))));
    *row = Truncate(double(std::floor(dy * (1.0f / th))));
    return true;
}

// Both ends are included. The pixel built-ins use it after CellAtPixel, because multiplying by a
// rounded 1 / tw can push a position just inside the last edge over to the next cell.
int32_t Clamp(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

// What a pixel built-in needs: the map on a layer, its cells and its tile set; each missing part
// reported as the built-in's table says. Null when any is missing.
struct PixelTarget
{
    // The pointers are borrowed from the room and the tile-set table. They are sure to be set only
    // when PixelTargetOf has returned true.
    CLayerTilemapElement* map = nullptr;
    CLayer* layer = nullptr;
    CBackground* set = nullptr;
};
// Checks in order: map and layer, cells, tile set. It stops at the first that is missing, so on
// false some fields may already be filled. lineEnd is added to the error texts only, because the
// built-ins differ in whether theirs end with a line break.
bool PixelTargetOf(RValue* args, const char* name, const char* lineEnd, PixelTarget* out)
{
    out->map = TilemapArg(args, &out->layer);
    if (out->map == nullptr || out->layer == nullptr)
    {
        Missing(name);
        return false;
    }
    if (out->map->m_cells == nullptr)
    {
        ReportScriptError("%s() - tilemap element corrupted%s", name, lineEnd);
        return false;
    }
    out->set = TilesetOf(out->map);
    // The tile set is required here, since without its tile size a position cannot be turned into
    // a cell.
    if (out->set == nullptr)
    {
        ReportScriptError("%s() - could not find tileset for this map%s", name, lineEnd);
        return false;
    }
    return true;
}

// Width and height raised to at least 1, cells kept at their (x, y); false when too large.
bool Tilemap_Resize(CLayerTilemapElement* map, int32_t width, int32_t height, const char* name)
{
    // Asked for the size it already has, a map keeps its cell block and nothing is allocated.
    if (width == map->m_width && height == map->m_height) return true;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // The old block is untouched until this succeeds, so a failed allocation leaves the map with
    // its former size and content.
    uint32_t* cells = NewCells(width, height, name);
    if (cells == nullptr) return false;
    if (map->m_cells != nullptr)
    {
        // Only the part common to both sizes is copied. Cells outside it are lost when the map
        // shrinks and keep what NewCells put there when it grows.
        const int32_t rows = map->m_height < height ? map->m_height : height;
        const int32_t columns = map->m_width < width ? map->m_width : width;
        // Rows are copied one at a time because their starting points differ between the blocks.
        // Going from 10 columns to 6, row 2 starts at cell 20 in the old block and at cell 12 in
        // the new one.
        for (int32_t r = 0; r < rows; ++r)
            memcpy(cells + int64_t(r) * width, map->m_cells + int64_t(r) * map->m_width, size_t(columns) * 4);
        // Cells that still lie inside the loaded game data are not a block of their own and must
        // not be freed.
        if (!GameData_Contains(map->m_cells)) MEM_FREE(map->m_cells);
    }
    // Block, width and height change together: every cell access computes y * m_width + x and
    // relies on the block being that large.
    map->m_cells = cells;
    map->m_width = width;
    map->m_height = height;
    return true;
}

// Brings the room bounds up to date only when they are marked dirty. The pointer leads to the
// shared rectangle, not to a copy, so it should be used at once and not kept.
const float* VisibleArea()
{
    if (g_VisibleRectDirty) UpdateVisibleRoomBounds();
    return g_VisibleRoomRect;
}
} // namespace

// ---- Tilemaps on layers ----

LAYER_BUILTIN(F_LayerTilemapGetId)
{
    if (!Counted(result, argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr)
    {
        ReleaseLog("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // The name searched for is the layer's own, so only a tilemap that bears its layer's name is
    // found. Another kind of element returned for that name ends the lookup without a result.
    CLayerElement* e = layer->m_name != nullptr ? layer->FindElementByName(layer->m_name) : nullptr;
    if (e != nullptr && e->m_kind == eLE_Tilemap) Real(result, e->m_id);
}

LAYER_BUILTIN(F_LayerTilemapExists)
{
    // Set before any check, so a wrong count, a missing layer and a wrong kind all answer 0.
    SetRealValue(&result, 0.0);
    if (argc != 2)
    {
        ReportScriptError("layer_tilemap_exists() - wrong number of arguments");
        return;
    }
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    const int32_t id = ArgToInt32(args, 1);
    if (layer == nullptr)
    {
        ReleaseLog("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    CLayerElement* e = layer->FindElementById(id);
    if (e != nullptr && e->m_kind == eLE_Tilemap) Real(result, 1.0);
}

// Makes a map of the given cell size, after the layer has been found. The tile set is not checked
// for existence here; TilesetOf does that each time the map needs it.
LAYER_BUILTIN(F_LayerTilemapCreate)
{
    if (!Counted(result, argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    const float x = ArgToFloat(args, 1);
    const float y = ArgToFloat(args, 2);
    const int32_t tileset = ArgToInt32(args, 3);
    int32_t width = ArgToInt32(args, 4);
    int32_t height = ArgToInt32(args, 5);
    if (layer == nullptr)
    {
        ReportScriptError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    // As the resize built-ins do: a map is at least one cell each way.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Allocated before the element is taken, so a failure here can return without an element to
    // give back.
    uint32_t* cells = NewCells(width, height, "layer_tilemap_create");
    if (cells == nullptr) return;
    auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLE_Tilemap));
    map->m_tileset = tileset;
    map->m_x = x;
    map->m_y = y;
    map->m_width = width;
    map->m_height = height;
    // From here the map holds the block; Tilemap_Resize later frees or replaces it through this
    // field.
    map->m_cells = cells;
    Real(result, AddToLayer(room, layer, map));
}

LAYER_BUILTIN(F_LayerTilemapDestroy)
{
    if (!Counted(result, argc, 1, "layer_tilemap_destroy")) return;
    const int32_t id = ArgToInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // The id is passed on without checking that it names a tilemap.
    if (room != nullptr) Layer_DestroyElement(room, id, true, false);
}

// ---- Tilemap fields ----

LAYER_BUILTIN(F_TilemapTileset)
{
    if (!Counted(result, argc, 2, "tilemap_tileset")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const int32_t set = ArgToInt32(args, 1);
    // Existing cells are not tested against the new tile count, so they may hold indexes that the
    // new tile set does not have.
    if (map != nullptr) map->m_tileset = set;
}

LAYER_BUILTIN(F_TilemapX)
{
    if (!Counted(result, argc, 2, "tilemap_x")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    // Read before the map is tested, so the argument is converted even when the tilemap is
    // missing.
    const float v = ArgToFloat(args, 1);
    if (map != nullptr) map->m_x = v;
}

LAYER_BUILTIN(F_TilemapY)
{
    if (!Counted(result, argc, 2, "tilemap_y")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const float v = ArgToFloat(args, 1);
    if (map != nullptr) map->m_y = v;
}

LAYER_BUILTIN(F_TilemapGetTileset)
{
    if (!Counted(result, argc, 1, "tilemap_get_tileset")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    if (map != nullptr) Real(result, map->m_tileset);
}

namespace
{
// One body for width and height, chosen by the flag. A missing map ends silently, whereas a map
// without a tile set raises an error.
void TileSize(RValue& result, int32_t argc, RValue* args, const char* name, bool width)
{
    if (!Counted(result, argc, 1, name)) return;
    CLayerTilemapElement* map = TilemapArg(args);
    if (map == nullptr) return;
    CBackground* set = TilesetOf(map);
    if (set == nullptr)
    {
        ReportScriptError("%s() - could not find tileset for this map", name);
        return;
    }
    Real(result, width ? set->tile_width : set->tile_height);
}

// Has no missing value of its own: for an unknown map, result stays as Counted left it.
template <typename F> void MapGetter(RValue& result, int32_t argc, RValue* args, const char* name, F read)
{
    if (!Counted(result, argc, 1, name)) return;
    CLayerTilemapElement* map = TilemapArg(args);
    if (map != nullptr) Real(result, read(map));
}
} // namespace

LAYER_BUILTIN(F_TilemapGetTileWidth)
{
    TileSize(result, argc, args, "tilemap_get_tile_width", true);
}
LAYER_BUILTIN(F_TilemapGetTileHeight)
{
    TileSize(result, argc, args, "tilemap_get_tile_height", false);
}
LAYER_BUILTIN(F_TilemapGetWidth)
{
    // Counted in cells. The width in pixels is this times the tile width.
    MapGetter(result, argc, args, "tilemap_get_width", [](CLayerTilemapElement* m) { return double(m->m_width); });
}
LAYER_BUILTIN(F_TilemapGetHeight)
{
    MapGetter(result, argc, args, "tilemap_get_height", [](CLayerTilemapElement* m) { return double(m->m_height); });
}
LAYER_BUILTIN(F_TilemapGetX)
{
    // The offset within the layer, without the layer's own position. CellAtPixel adds the two, so
    // a script comparing with room coordinates must do so as well.
    MapGetter(result, argc, args, "tilemap_get_x", [](CLayerTilemapElement* m) { return double(m->m_x); });
}
LAYER_BUILTIN(F_TilemapGetY)
{
    MapGetter(result, argc, args, "tilemap_get_y", [](CLayerTilemapElement* m) { return double(m->m_y); });
}

LAYER_BUILTIN(F_TilemapSetWidth)
{
    if (!Counted(result, argc, 2, "tilemap_set_width")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const int32_t size = ArgToInt32(args, 1);
    // The current height is passed on unchanged. If the resize fails the map simply keeps its old
    // size, and the outcome is not handed to the script.
    if (map != nullptr) Tilemap_Resize(map, size, map->m_height, "tilemap_set_width");
}

LAYER_BUILTIN(F_TilemapSetHeight)
{
    if (!Counted(result, argc, 2, "tilemap_set_height")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const int32_t size = ArgToInt32(args, 1);
    // Changing the height alone keeps the row length the same, yet the cells still move to a new
    // block, so no pointer into the old one may be kept across this call.
    if (map != nullptr) Tilemap_Resize(map, map->m_width, size, "tilemap_set_height");
}

// ---- Cells ----

LAYER_BUILTIN(F_TilemapSet)
{
    // False stays in place on each early return, and true is written only after the cell has been
    // stored.
    Bool(result, false);
    if (argc != 4)
    {
        ReportScriptError("tilemap_set() - wrong number of arguments\n");
        return;
    }
    CLayerTilemapElement* map = TilemapArg(args);
    const uint32_t data = uint32_t(ArgToInt32(args, 1));
    const int32_t x = ArgToInt32(args, 2);
    const int32_t y = ArgToInt32(args, 3);
    if (map == nullptr)
    {
        Missing("tilemap_set");
        return;
    }
    if (map->m_cells == nullptr)
    {
        ReleaseLog("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    // A position outside the map answers false without a log line, unlike the other failures here.
    if (x < 0 || x >= map->m_width || y < 0 || y >= map->m_height) return;
    const CBackground* set = TilesetOf(map);
    // When the tile set is missing the index cannot be checked, and the data is stored all the
    // same. tilemap_set_at_pixel refuses in that case, because it needs the tile size.
    if (set != nullptr && !IndexFits(set, map, data))
    {
        ReleaseLog("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // The full value is stored; the masks only take part in the check above. In a map 10 cells
    // wide, (3, 2) is cell 2 * 10 + 3 = 23. The multiplication is done in 64 bits so that large
    // maps do not overflow it.
    map->m_cells[int64_t(y) * map->m_width + x] = data;
    Bool(result, true);
}

// Does the work of tilemap_set with a room position in place of a column and row.
LAYER_BUILTIN(F_TilemapSetAtPixel)
{
    Bool(result, false);
    if (argc != 4)
    {
        ReportScriptError("tilemap_set_at_pixel() - wrong number of arguments");
        return;
    }
    PixelTarget t;
    const bool found = PixelTargetOf(args, "tilemap_set_at_pixel", "\n", &t);
    if (!found) return;
    const uint32_t data = uint32_t(ArgToInt32(args, 1));
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3);
    int32_t column = 0, row = 0;
    if (!CellAtPixel(t.map, t.layer, t.set, x, y, &column, &row)) return;
    // Keeps the write inside the block if rounding in CellAtPixel gave the cell just past the last
    // one.
    column = Clamp(column, 0, t.map->m_width - 1);
    row = Clamp(row, 0, t.map->m_height - 1);
    if (!IndexFits(t.set, t.map, data))
    {
        ReleaseLog("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    t.map->m_cells[int64_t(row) * t.map->m_width + column] = data;
    Bool(result, true);
}

LAYER_BUILTIN(F_TilemapGet)
{
    if (!Counted(result, argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const int32_t x = ArgToInt32(args, 1);
    const int32_t y = ArgToInt32(args, 2);
    if (map == nullptr)
    {
        Missing("tilemap_get");
        return;
    }
    if (map->m_cells == nullptr)
    {
        ReportScriptError("tilemap_get() - tilemap element corrupted");
        return;
    }
    // Outside the map nothing is written, so the script gets the value Counted left in result.
    if (x < 0 || x >= map->m_width || y < 0 || y >= map->m_height) return;
    // Returned without either mask applied, so a script sees bits that the masks hide from the
    // index check.
    Unsigned(result, map->m_cells[int64_t(y) * map->m_width + x]);
}

namespace
{
// tilemap_get_at_pixel (what 0), and the column (1) or row (2) under a position.
void AtPixel(RValue& result, int32_t argc, RValue* args, const char* name, int what)
{
    if (!Counted(result, argc, 3, name)) return;
    PixelTarget t;
    // The text ending is empty here, while tilemap_set_at_pixel passes a line break.
    if (!PixelTargetOf(args, name, "", &t)) return;
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    int32_t column = 0, row = 0;
    if (!CellAtPixel(t.map, t.layer, t.set, x, y, &column, &row)) return;
    // Column and row are returned as computed. Only the cell read clamps them, as it is the one
    // that addresses memory.
    if (what == 1)
        Real(result, column);
    else if (what == 2)
        Real(result, row);
    else
        Unsigned(result, t.map->m_cells[int64_t(Clamp(row, 0, t.map->m_height - 1)) * t.map->m_width +
                                        Clamp(column, 0, t.map->m_width - 1)]);
}
} // namespace

LAYER_BUILTIN(F_TilemapGetAtPixel)
{
    AtPixel(result, argc, args, "tilemap_get_at_pixel", 0);
}
LAYER_BUILTIN(F_TilemapGetCellXAtPixel)
{
    AtPixel(result, argc, args, "tilemap_get_cell_x_at_pixel", 1);
}
LAYER_BUILTIN(F_TilemapGetCellYAtPixel)
{
    AtPixel(result, argc, args, "tilemap_get_cell_y_at_pixel", 2);
}

// Fills the whole map with one value. The value is not compared with the tile count, and a missing
// map is passed over in silence.
LAYER_BUILTIN(F_TilemapClear)
{
    if (!Counted(result, argc, 2, "tilemap_clear")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const uint32_t data = uint32_t(ArgToInt32(args, 1));
    if (map == nullptr) return;
    if (map->m_cells == nullptr)
    {
        ReportScriptError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    // Multiplied in 64 bits, so the product of two large sizes does not overflow.
    const int64_t cells = int64_t(map->m_width) * map->m_height;
    for (int64_t i = 0; i < cells; ++i)
        map->m_cells[i] = data;
}

// ---- Drawing ----

LAYER_BUILTIN(F_DrawTilemap)
{
    if (!Counted(result, argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    if (map == nullptr)
    {
        Missing("draw_tilemap");
        return;
    }
    if (map->m_cells == nullptr)
    {
        ReportScriptError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    // Null is passed for the layer, and the position comes from the arguments, not from the map's
    // own fields. The depth is taken from the calling object.
    Layer_DrawTilemap(VisibleArea(), nullptr, map, x, y, float(Object_GetDrawDepth(self)));
}

// Draws one tile straight from a tile set, with no map involved. Argument 0 is therefore a
// tile-set index and not an element id.
LAYER_BUILTIN(F_DrawTile)
{
    if (!Counted(result, argc, 5, "draw_tile")) return;
    const int32_t tileset = ArgToInt32(args, 0);
    const uint32_t data = uint32_t(ArgToInt32(args, 1));
    CBackground* set = Background_Exists(tileset) ? Background_Data(tileset) : nullptr;
    if (set == nullptr)
    {
        ReleaseLog("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    // Neither the global mask nor a map's mask is applied, unlike in IndexFits: the bare index
    // must be below the tile count.
    if (int64_t(data & kIndexBits) >= int64_t(set->tile_count))
    {
        ReleaseLog("draw_tile() - tile index outside tile set count\n");
        return;
    }
    // The remaining arguments are converted only after tile set and index have been accepted.
    const int32_t frame = ArgToInt32(args, 2);
    const float x = ArgToFloat(args, 3), y = ArgToFloat(args, 4);
    Tileset_DrawTile(VisibleArea(), set, data, frame, x, y, float(Object_GetDrawDepth(self)));
}

// ---- Masks and frame ----

LAYER_BUILTIN(F_TilemapSetGlobalMask)
{
    if (!Counted(result, argc, 1, "tilemap_set_global_mask")) return;
    // One value shared by all maps. IndexFits combines it with each map's own mask, so a bit must
    // be set in both to count. Cells already stored are not altered.
    g_TileMask = ArgToUint32(args, 0);
}

LAYER_BUILTIN(F_TilemapGetGlobalMask)
{
    // Arguments are neither needed nor counted.
    Unsigned(result, g_TileMask);
}

LAYER_BUILTIN(F_TilemapSetMask)
{
    if (!Counted(result, argc, 2, "tilemap_set_mask")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    const uint32_t mask = ArgToUint32(args, 1);
    if (map == nullptr)
    {
        Missing("tilemap_set_mask");
        return;
    }
    // Replaces the map's mask without touching its cells, so a bit that was masked out comes back
    // when the mask is widened again.
    map->m_mask = mask;
}

LAYER_BUILTIN(F_TilemapGetMask)
{
    if (!Counted(result, argc, 1, "tilemap_get_mask")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    if (map == nullptr)
    {
        Missing("tilemap_get_mask");
        return;
    }
    Unsigned(result, map->m_mask);
}

LAYER_BUILTIN(F_TilemapGetFrame)
{
    if (!Counted(result, argc, 1, "tilemap_get_frame")) return;
    CLayerTilemapElement* map = TilemapArg(args);
    if (map == nullptr)
    {
        Missing("tilemap_get_frame");
        return;
    }
    Real(result, double(map->m_frame));
}

// ---- Tile data ----

namespace
{
// The exact complement of kIndexBits: the upper 13 bits. Together the two cover the whole value,
// so keeping one part and replacing the other loses nothing.
constexpr uint32_t kFlagBits = 0xFFF80000u;

// Reads the tile data in argument 0 for the built-ins below. The data is written only when the
// count is right, so callers must return on false.
bool DataArgs(RValue& result, int32_t argc, int32_t wanted, const char* name, RValue* args, uint32_t* data)
{
    if (!Counted(result, argc, wanted, name)) return false;
    *data = uint32_t(ArgToInt32(args, 0));
    return true;
}

// Returned as a signed number: with the top bit set, 0x80000000 gives -2147483648, where
// tilemap_get gives 2147483648 for the same cell bits.
void Data(RValue& result, uint32_t value)
{
    Real(result, double(int32_t(value)));
}

void SetBit(RValue& result, int32_t argc, RValue* args, const char* name, uint32_t bit)
{
    uint32_t data = 0;
    if (!DataArgs(result, argc, 2, name, args, &data)) return;
    // The argument counts as true only above 0.5, so 1 sets the bit while 0.5, negative numbers
    // and NaN clear it. The other bits stay unchanged.
    Data(result, ArgToFloat(args, 1) > 0.5f ? data | bit : data & ~bit);
}

void GetBit(RValue& result, int32_t argc, RValue* args, const char* name, uint32_t bit)
{
    uint32_t data = 0;
    // Reduced to 1 or 0, so the position of the bit within the data does not show in the answer.
    if (DataArgs(result, argc, 1, name, args, &data)) Data(result, (data & bit) != 0 ? 1 : 0);
}
} // namespace

LAYER_BUILTIN(F_TileSetEmpty)
{
    uint32_t data = 0;
    // Clears the index and keeps the flags: 0x00080005 becomes 0x00080000.
    if (DataArgs(result, argc, 1, "tile_set_empty", args, &data)) Data(result, data & kFlagBits);
}
LAYER_BUILTIN(F_TileSetIndex)
{
    uint32_t data = 0;
    if (!DataArgs(result, argc, 2, "tile_set_index", args, &data)) return;
    // The old index is removed before the new one is put in. Otherwise the two would merge, and
    // setting 5 over 2 would give 7.
    Data(result, (data & kFlagBits) | uint32_t(ArgToInt32(args, 1)));
}
LAYER_BUILTIN(F_TileSetFlip)
{
    SetBit(result, argc, args, "tile_set_flip", kTileFlip);
}
LAYER_BUILTIN(F_TileSetMirror)
{
    SetBit(result, argc, args, "tile_set_mirror", kTileMirror);
}
LAYER_BUILTIN(F_TileSetRotate)
{
    SetBit(result, argc, args, "tile_set_rotate", kTileRotate);
}
LAYER_BUILTIN(F_TileGetEmpty)
{
    uint32_t data = 0;
    // Index 0 is the empty tile. The flags are not looked at, so an empty tile with a flag set is
    // still empty, which matches what tile_set_empty produces.
    if (DataArgs(result, argc, 1, "tilemap_tile_get_empty", args, &data)) Data(result, (data & kIndexBits) == 0 ? 1 : 0);
}
LAYER_BUILTIN(F_TileGetIndex)
{
    uint32_t data = 0;
    // Drops the flags, so the answer lies between 0 and 524287.
    if (DataArgs(result, argc, 1, "tilemap_tile_get_index", args, &data)) Data(result, data & kIndexBits);
}
LAYER_BUILTIN(F_TileGetFlip)
{
    GetBit(result, argc, args, "tilemap_tile_get_flip", kTileFlip);
}
LAYER_BUILTIN(F_TileGetMirror)
{
    GetBit(result, argc, args, "tilemap_tile_get_mirror", kTileMirror);
}
LAYER_BUILTIN(F_TileGetRotate)
{
    GetBit(result, argc, args, "tilemap_tile_get_rotate", kTileRotate);
}

// ---- Tile elements ----

namespace
{
// Null for anything but a tile element, and each caller must test for it.
CLayerTileElement* TileArg(RValue* args)
{
    return ElementOfKind<CLayerTileElement>(Layer_GetTargetRoom(), args, 0, eLE_Tile);
}

// The texts of most tile element built-ins quote the name.
bool TileCounted(RValue& result, int32_t argc, int32_t wanted, const char* name)
{
    // Written before the count is tested. For the setters built on SetTile this is also the final
    // result, since their callbacks only change the element.
    SetRealValue(&result, -1.0);
    if (argc == wanted) return true;
    ReportScriptError("\"%s\"() - wrong number of arguments", name);
    return false;
}

// The callback converts argument 1 itself, so that happens only when the tile element was found.
template <typename F> void SetTile(RValue& result, int32_t argc, RValue* args, const char* name, F store)
{
    if (!TileCounted(result, argc, 2, name)) return;
    CLayerTileElement* t = TileArg(args);
    if (t != nullptr) store(t);
}

template <typename F> void GetTile(RValue& result, int32_t argc, RValue* args, const char* name, double missing, F read)
{
    if (!TileCounted(result, argc, 1, name)) return;
    // Replaces the -1 from TileCounted with the getter's own missing value. A wrong argument count
    // returns earlier and keeps -1.
    Real(result, missing);
    CLayerTileElement* t = TileArg(args);
    if (t != nullptr) Real(result, read(t));
}
} // namespace

LAYER_BUILTIN(F_LayerTileExists)
{
    SetRealValue(&result, 0.0);
    // With one argument it is an element id looked up in the room. With two, the first is a layer
    // and the second an id searched for on that layer.
    if (argc != 1 && argc != 2)
    {
        ReportScriptError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    if (argc == 1)
    {
        if (ElementArg(room, args, 0) != nullptr) Real(result, 1.0);
        return;
    }
    CLayer* layer = LayerArg(room, args, 0);
    const int32_t id = ArgToInt32(args, 1);
    CLayerElement* e = layer != nullptr ? layer->FindElementById(id) : nullptr;
    if (e != nullptr && e->m_kind == eLE_Tile) Real(result, 1.0);
}

LAYER_BUILTIN(F_LayerTileCreate)
{
    if (!Counted(result, argc, 8, "layer_tile_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    // A missing layer is only logged here, while the sprite and background versions raise a script
    // error for it.
    if (layer == nullptr)
    {
        ReleaseLog("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    // Every argument is read before the element is taken: a reader may raise.
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    const int32_t source = ArgToInt32(args, 3), left = ArgToInt32(args, 4), top = ArgToInt32(args, 5);
    const int32_t width = ArgToInt32(args, 6), height = ArgToInt32(args, 7);
    auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(eLE_Tile));
    t->m_x = x;
    t->m_y = y;
    t->m_source = source;
    t->m_left = left;
    t->m_top = top;
    t->m_width = width;
    t->m_height = height;
    // Visibility is set by hand, but scales, colour and alpha are left as Layer_NewElement gives
    // them.
    t->m_visible = true;
    Real(result, AddToLayer(room, layer, t));
}

LAYER_BUILTIN(F_LayerTileDestroy)
{
    if (!Counted(result, argc, 1, "layer_tile_destroy")) return;
    const int32_t id = ArgToInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (room != nullptr) Layer_DestroyElement(room, id, true, false);
}

LAYER_BUILTIN(F_LayerTileChange)
{
    SetTile(result, argc, args, "layer_tile_change", [&](CLayerTileElement* t) { t->m_source = ArgToInt32(args, 1); });
}
LAYER_BUILTIN(F_LayerTileXScale)
{
    SetTile(result, argc, args, "layer_tile_xscale", [&](CLayerTileElement* t) { t->m_xscale = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerTileYScale)
{
    SetTile(result, argc, args, "layer_tile_yscale", [&](CLayerTileElement* t) { t->m_yscale = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerTileBlend)
{
    // The colour passes through a float, which holds whole numbers exactly up to 16777216. The
    // 24-bit colours, 0 to 0xFFFFFF, therefore arrive unchanged.
    SetTile(result, argc, args, "layer_tile_blend",
            [&](CLayerTileElement* t) { t->m_colour = uint32_t(Truncate(double(ArgToFloat(args, 1)))); });
}
LAYER_BUILTIN(F_LayerTileAlpha)
{
    SetTile(result, argc, args, "layer_tile_alpha", [&](CLayerTileElement* t) { t->m_alpha = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerTileX)
{
    SetTile(result, argc, args, "layer_tile_x", [&](CLayerTileElement* t) { t->m_x = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerTileY)
{
    SetTile(result, argc, args, "layer_tile_y", [&](CLayerTileElement* t) { t->m_y = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerTileVisible)
{
    // Any value other than 0 shows the tile, including 0.2 and negative numbers. The tile-data
    // flags use a limit of 0.5 instead.
    SetTile(result, argc, args, "layer_tile_visible",
            [&](CLayerTileElement* t) { t->m_visible = ArgToFloat(args, 1) != 0.0f; });
}

// All four numbers are read before the first is stored, so an argument that raises leaves the old
// region whole and not half replaced.
LAYER_BUILTIN(F_LayerTileRegion)
{
    if (!Counted(result, argc, 5, "layer_tile_region")) return;
    CLayerTileElement* t = TileArg(args);
    if (t == nullptr) return;
    const int32_t left = ArgToInt32(args, 1), top = ArgToInt32(args, 2);
    const int32_t width = ArgToInt32(args, 3), height = ArgToInt32(args, 4);
    t->m_left = left;
    t->m_top = top;
    t->m_width = width;
    t->m_height = height;
}

LAYER_BUILTIN(F_LayerTileGetSprite)
{
    GetTile(result, argc, args, "layer_tile_get_sprite", -1.0, [](CLayerTileElement* t) { return double(t->m_source); });
}
LAYER_BUILTIN(F_LayerTileGetXScale)
{
    GetTile(result, argc, args, "layer_tile_get_xscale", 1.0, [](CLayerTileElement* t) { return double(t->m_xscale); });
}
LAYER_BUILTIN(F_LayerTileGetYScale)
{
    GetTile(result, argc, args, "layer_tile_get_yscale", 1.0, [](CLayerTileElement* t) { return double(t->m_yscale); });
}
LAYER_BUILTIN(F_LayerTileGetBlend)
{
    // Converted as signed, so a colour of 0xFFFFFFFF reads as -1.
    GetTile(result, argc, args, "layer_tile_get_blend", 0.0,
            [](CLayerTileElement* t) { return double(int32_t(t->m_colour)); });
}
LAYER_BUILTIN(F_LayerTileGetAlpha)
{
    GetTile(result, argc, args, "layer_tile_get_alpha", 0.0, [](CLayerTileElement* t) { return double(t->m_alpha); });
}
LAYER_BUILTIN(F_LayerTileGetX)
{
    GetTile(result, argc, args, "layer_tile_get_x", 0.0, [](CLayerTileElement* t) { return double(t->m_x); });
}
LAYER_BUILTIN(F_LayerTileGetY)
{
    GetTile(result, argc, args, "layer_tile_get_y", 0.0, [](CLayerTileElement* t) { return double(t->m_y); });
}
LAYER_BUILTIN(F_LayerTileGetVisible)
{
    GetTile(result, argc, args, "layer_tile_get_visible", 0.0,
            [](CLayerTileElement* t) { return t->m_visible ? 1.0 : 0.0; });
}

// Gives back left, top, width and height as an array, in the order layer_tile_region takes them.
// When the tile is missing, result stays as Counted left it and is not an array, so scripts must
// allow for both.
LAYER_BUILTIN(F_LayerTileGetRegion)
{
    if (!Counted(result, argc, 1, "layer_tile_get_region")) return;
    CLayerTileElement* t = TileArg(args);
    if (t == nullptr) return;
    const int32_t values[4] = {t->m_left, t->m_top, t->m_width, t->m_height};
    // The old content is released and result made undefined before the array is placed in it.
    FreeValue(&result);
    SetUndefined(&result);
    SetNewArrayValue(&result);
    for (int32_t i = 0; i < 4; ++i)
    {
        // A plain real number built by hand. It owns nothing, so it can go out of scope after each
        // element is stored.
        RValue v;
        v.kind = VALUE_REAL;
        v.flags = 0;
        v.val = double(values[i]);
        Array_SetElement(&result, &v, nullptr, i);
    }
}

LAYER_BUILTIN(F_LayerInstanceGetInstance)
{
    // -4 stays in result for a wrong count as well as for an id that is not an instance element.
    SetRealValue(&result, -4.0);
    if (argc != 1)
    {
        ReportScriptError("layer_instance_get_instance() - wrong number of arguments");
        return;
    }
    auto* e = ElementOfKind<CLayerInstanceElement>(Layer_GetTargetRoom(), args, 0, eLE_Instance);
    if (e != nullptr) Real(result, e->m_instanceId);
}

// ---- Tile-set queries ----

namespace
{
// The tile set of argument 0, or null with the error raised.
CBackground* TileSetArg(int32_t argc, RValue* args, const char* name)
{
    // Only too few arguments are an error; extra ones are ignored.
    if (argc < 1)
    {
        ReportScriptError("%s() - wrong number of arguments", name);
        return nullptr;
    }
    const int32_t index = ArgToInt32(args, 0);
    // Checked before Background_Data is called, so the fetch happens only for an index that
    // exists. The message is the same for each query that uses this helper.
    if (!Background_Exists(index))
    {
        ReportScriptError("Trying to get texture from non-existing background.");
        return nullptr;
    }
    return Background_Data(index);
}
} // namespace

LAYER_BUILTIN(F_TilesetGetTexture)
{
    const CBackground* b = TileSetArg(argc, args, "tileset_get_texture");
    // The error has been raised already, and result is left untouched.
    if (b == nullptr) return;
    // Freed first, because the lines below overwrite the fields directly and would lose whatever
    // result held.
    FreeValue(&result);
    result.v64 = b->GetTexture();
    result.flags = 0;
    result.kind = VALUE_PTR;
}

LAYER_BUILTIN(F_TilesetGetUVs)
{
    const CBackground* b = TileSetArg(argc, args, "tileset_get_uvs");
    if (b == nullptr) return;
    const int64_t texture = b->GetTexture();
    // A texture id (run-time tile sets) names no entry; an entry is looked up, never trusted.
    const TexturePageEntry* e = texture > int64_t(g_TextureTableCount) ? TexturePage_Find(texture) : nullptr;
    // e is null when the value is no larger than the texture table count, or when the lookup finds
    // no entry. PageEntryUVsResult is called in either case and forms the result.
    PageEntryUVsResult(result, e);
}

LAYER_BUILTIN(F_TilesetGetName)
{
    if (argc < 1)
    {
        ReportScriptError("tileset_get_name() - wrong number of arguments");
        return;
    }
    FreeValue(&result);
    SetUndefined(&result);
    // The index goes straight to the name lookup without the existence check that TileSetArg makes
    // for the other two queries.
    SetStringValue(&result, Background_GetName(ArgToInt32(args, 0)));
}
