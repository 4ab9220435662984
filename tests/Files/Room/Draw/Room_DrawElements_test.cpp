// Layer element drawing read back from the window under Xvfb: tilemap cells with their bits and
// masks, the per-cell path of a cropped tile set, culling of off-view cells, and the colour fill of
// a background without a sprite.
#include "../../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstring>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr uint32_t R = 0xFF0000FF, G = 0xFF00FF00, B = 0xFFFF0000, W = 0xFFFFFFFF, Y = 0xFF00FFFF, K = 0xFF000000;

// A tile set of three 4 x 4 tiles in one row: 0 black, 1 red, green, blue and white quadrants
// (top left, top right, bottom left, bottom right), 2 yellow. Tile 2's animation entry is 0.
class TilemapDraw : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped()) return;
        std::vector<uint32_t> pixels(12 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 12; ++x)
            {
                uint32_t c = K;
                if (x >= 4 && x < 8) c = y < 2 ? (x < 6 ? R : G) : (x < 6 ? B : W);
                if (x >= 8) c = Y;
                pixels[size_t(y * 12 + x)] = c;
            }
        set.texture_id = CreateTextureFromPixels(12, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 12 * 4 * 4);
        set.width = 12;
        set.height = 4;
        set.tile_width = set.tile_height = 4;
        set.tile_columns = 3;
        set.tile_count = 3;
        set.frames_per_tile = 1;
        memcpy(table, kTable, sizeof table);
        set.tile_images = reinterpret_cast<const uint8_t*>(table);
        g_TileMask = 0x7FFFFFFFu;
        ClearTo(K);
    }
    void TearDown() override
    {
        if (set.texture_id >= 0) FreeTexture(set.texture_id);
        set.texture_id = -1;
        set.tile_images = nullptr;
        g_TileMask = 0x7FFFFFFFu;
    }

    void Draw(std::vector<uint32_t> cells, float x, float y)
    {
        map.m_cells = cells.data();
        map.m_width = int32_t(cells.size());
        map.m_height = 1;
        Layer_DrawTilemapSet(area, &set, &map, x, y, 0.0f);
        Graphics_Flush();
        map.m_cells = nullptr;
    }

    // The four quadrant colours of the cell at column c (drawn at the origin).
    static std::vector<uint32_t> Quadrants(int c)
    {
        return {ScreenPixel(4 * c, 0), ScreenPixel(4 * c + 3, 0), ScreenPixel(4 * c, 3), ScreenPixel(4 * c + 3, 3)};
    }

    static constexpr uint32_t kTable[3] = {0, 1, 0};
    uint32_t table[3];
    CBackground set;
    CLayerTilemapElement map;
    float area[4] = {0, 0, float(kWindowW), float(kWindowH)};
};

TEST_F(TilemapDraw, CellBitsAndMasksPickAndTurnTheTile)
{
    struct Case
    {
        const char* what;
        uint32_t cell;
        std::vector<uint32_t> quadrants;
    } cases[] = {
        {"index 0", 0, {K, K, K, K}},
        {"animation entry 0", 2, {K, K, K, K}},
        {"plain", 1, {R, G, B, W}},
        {"bit 31", 1u | 0x80000000u, {R, G, B, W}},
        {"mirror", 1u | kTileMirror, {G, R, W, B}},
        {"flip", 1u | kTileFlip, {B, W, R, G}},
        {"rotate clockwise", 1u | kTileRotate, {B, R, W, G}},
        {"mirror, then clockwise", 1u | kTileMirror | kTileRotate, {W, G, B, R}},
        {"index past the tile count", 7, {K, K, K, K}},
        {"index past the animation table", 0x7FFFF, {K, K, K, K}},
    };
    std::vector<uint32_t> cells;
    for (const Case& c : cases)
        cells.push_back(c.cell);
    Draw(cells, 0, 0);
    for (size_t i = 0; i < cells.size(); ++i)
        EXPECT_EQ(cases[i].quadrants, Quadrants(int(i))) << cases[i].what;

    // The global mask 0x7FFFF hides mirror, flip and rotate on every tilemap.
    ClearTo(K);
    g_TileMask = 0x7FFFFu;
    Draw({1u | kTileMirror | kTileFlip | kTileRotate}, 0, 0);
    EXPECT_EQ((std::vector<uint32_t>{R, G, B, W}), Quadrants(0));
}

TEST_F(TilemapDraw, OnlyVisibleCellsAreEmittedAtTheirFractionalPosition)
{
    std::vector<uint32_t> cells(20, 1);
    map.m_cells = cells.data();
    map.m_width = 20;
    map.m_height = 1;
    Graphics_Flush();
    // Ten of the twenty cells lie left of the view.
    Layer_DrawTilemapSet(area, &set, &map, -40.0f, 0.0f, 0.0f);
    EXPECT_EQ(10 * 6, g_Batch.count);
    Graphics_Flush();
    ClearTo(K);
    Layer_DrawTilemapSet(area, &set, &map, 10.5f, 0.0f, 0.0f);
    ASSERT_GE(g_Batch.count, 6);
    const auto* v = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
    EXPECT_EQ(10.5f, v[0].x) << "column 0 from 10.5";
    EXPECT_EQ(14.5f, v[1].x) << "to 14.5";
    Graphics_Flush();
    map.m_cells = nullptr;
    EXPECT_EQ(R, ScreenPixel(11, 0));
    EXPECT_EQ(K, ScreenPixel(9, 0));
}

// A page entry cropped to tiles 1 and 2 (tile 0's columns cut away) sends the drawer down the
// per-cell path; each turned cell must come out as the whole-texture path draws it.
TEST_F(TilemapDraw, TheSlowPathOnACroppedPageEntryGivesTheFastPathsPixels)
{
    const std::vector<uint32_t> cells = {1, 1u | kTileMirror, 1u | kTileFlip, 1u | kTileRotate,
                                         1u | kTileMirror | kTileRotate, 1u | kTileMirror | kTileFlip, 0, 7};
    auto row = [&] {
        std::vector<uint32_t> out;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4 * int(cells.size()); ++x)
                out.push_back(ScreenPixel(x, y));
        return out;
    };
    TilesetTextureInfo info;
    ASSERT_TRUE(Tileset_GetTextureInfo(&set, &info));
    ASSERT_TRUE(info.fast);
    Draw(cells, 0, 0);
    const std::vector<uint32_t> fast = row();
    ASSERT_EQ(R, fast[0]) << "the fast path drew tile 1";

    // A 16 x 8 magenta page holding the cropped 8 x 4 image at (3, 2): a read off the crop shows.
    const uint32_t M = 0xFFFF00FF;
    std::vector<uint32_t> page(16 * 8, M);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const int sx = x + 4;
            page[size_t((y + 2) * 16 + x + 3)] = sx >= 8 ? Y : y < 2 ? (sx < 6 ? R : G) : (sx < 6 ? B : W);
        }
    const int32_t pageId = CreateTextureFromPixels(16, 8, reinterpret_cast<const uint8_t*>(page.data()), 16 * 8 * 4);
    TexturePageEntry entry{3, 2, 8, 4, 4, 0, 8, 4, 12, 4, int16_t(pageId)};
    set.page_entry = &entry;
    ASSERT_TRUE(Tileset_GetTextureInfo(&set, &info));
    EXPECT_FALSE(info.fast);
    ClearTo(K);
    Draw(cells, 0, 0);
    const std::vector<uint32_t> slow = row();
    set.page_entry = nullptr;
    FreeTexture(pageId);
    for (size_t i = 0; i < fast.size(); ++i)
        EXPECT_EQ(fast[i], slow[i]) << "cell " << (i % (4 * cells.size())) / 4 << " pixel (" << i % (4 * cells.size())
                                    << ", " << i / (4 * cells.size()) << ")";
}

// A 20 x 20 map of 4-pixel cells against views it crosses on each side: only the cells that
// overlap the view are emitted, six quad vertices each.
TEST_F(TilemapDraw, AMapPartlyOffTheViewEmitsOnlyItsVisibleCells)
{
    std::vector<uint32_t> cells(20 * 20, 1);
    map.m_cells = cells.data();
    map.m_width = map.m_height = 20;
    struct Case
    {
        const char* what;
        float view[4];
        float x, y;
        int emitted;
    } cases[] = {
        {"inside", {0, 0, 320, 240}, 0, 0, 400},
        {"off the top left", {0, 0, 20, 12}, -42, -42, 6 * 4},
        {"off the bottom right", {0, 0, 20, 12}, 6, 2, 4 * 3},
        {"a view away from the origin", {100, 50, 120, 62}, 58, 8, 6 * 4},
        {"right of the view", {0, 0, 20, 12}, 21, 0, 0},
        {"above the view", {0, 0, 20, 12}, 0, -81, 0},
    };
    for (const Case& c : cases)
    {
        Graphics_Flush();
        Layer_DrawTilemapSet(c.view, &set, &map, c.x, c.y, 0.0f);
        EXPECT_EQ(c.emitted * 6, g_Batch.count) << c.what;
    }
    Graphics_Flush();
    map.m_cells = nullptr;
}

// Tile elements are culled against the visible area where the layer puts them; a negative scale
// turns the tile's rectangle over its position.
TEST_F(TilemapDraw, TileElementsOutsideTheViewAreNotDrawn)
{
    TexturePageEntry entry{0, 0, 12, 4, 0, 0, 12, 4, 12, 4, int16_t(set.texture_id)};
    CSprite sprite;
    sprite.page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(TexturePageEntry*)));
    sprite.page_entries[0] = &entry;
    sprite.num_page_entries = 1;
    sprite.owns_page_entries = 0;
    sprite.from_data_file = 1;
    sprite.type = SPRITE_BITMAP;
    sprite.num_subimages = 1;
    sprite.width = 12;
    sprite.height = 4;
    CSprite* table[1] = {&sprite};
    CSprite** savedTable = g_Sprites;
    const int32_t savedCount = g_SpriteCount;
    g_Sprites = table;
    g_SpriteCount = 1;
    CLayer layer;
    layer.Reset();
    CLayerTileElement tile;
    tile.m_visible = true;
    tile.m_source = 0;
    tile.m_left = 4; // tile 1 of the set
    tile.m_width = tile.m_height = 4;
    const float view[4] = {0, 0, 20, 12};
    struct Case
    {
        const char* what;
        float x, y, xscale, layerX;
        bool drawn;
    } cases[] = {
        {"inside", 8, 4, 1, 0, true},
        {"across the left edge", -2, 4, 1, 0, true},
        {"left of the view", -5, 4, 1, 0, false},
        {"right of the view", 21, 4, 1, 0, false},
        {"below the view", 8, 13, 1, 0, false},
        {"mirrored back into the view", 22, 4, -1, 0, true},
        {"mirrored out of it", -1, 4, -1, 0, false},
        {"moved into the view by its layer", -40, 4, 1, 48, true},
        {"moved out of it by its layer", 8, 4, 1, 40, false},
    };
    for (const Case& c : cases)
    {
        tile.m_x = c.x;
        tile.m_y = c.y;
        tile.m_xscale = c.xscale;
        layer.m_x = c.layerX;
        Graphics_Flush();
        ClearTo(K);
        Layer_DrawTile(view, &layer, &tile);
        EXPECT_EQ(c.drawn ? 6 : 0, g_Batch.count) << c.what;
        Graphics_Flush();
        if (c.drawn && c.xscale > 0 && c.x + c.layerX >= 0)
        {
            EXPECT_EQ(R, ScreenPixel(int(c.x + c.layerX), int(c.y))) << c.what;
        }
    }
    g_Sprites = savedTable;
    g_SpriteCount = savedCount;
}

TEST_F(TilemapDraw, ATileSetWithoutFramesDrawsNothingAndNeverDividesByZero)
{
    set.frames_per_tile = 0;
    Draw({1, 1}, 0, 0);
    EXPECT_EQ(K, ScreenPixel(0, 0));
}

// A damaged set's sizes and borders: the tile's place in the set is worked out without overflow.
TEST(TileSource, SizesAndBordersOfAnyIntGiveAPlaceWithoutOverflow)
{
    CBackground set;
    set.tile_columns = 1;
    set.tile_width = 16;
    set.tile_height = 2147483647;
    set.tile_border_x = 2;
    set.tile_border_y = 2147483647;
    float sx = 0, sy = 0;
    Tileset_TileSource(&set, 5, 1.0f, 1.0f / 4096.0f, &sx, &sy);
    EXPECT_EQ(2.0f, sx);
    EXPECT_FLOAT_EQ(float((5.0 * 3 * 2147483647.0 + 2147483647.0) / 4096.0), sy);
    set.tile_columns = 3;
    set.tile_height = 16;
    set.tile_border_y = 1;
    Tileset_TileSource(&set, 4, 0.5f, 0.25f, &sx, &sy);
    EXPECT_EQ((1 * 20 + 2) * 0.5f, sx);
    EXPECT_EQ((1 * 18 + 1) * 0.25f, sy);
}

TEST_F(TilemapDraw, ABackgroundWithoutSpriteFillsTheTargetAtItsAlpha)
{
    CLayer layer;
    layer.Reset();
    CLayerBackgroundElement element;
    LayerBackgroundRecord record{};
    record.visible = true;
    record.sprite = -1;
    record.colour = 0x0000FF; // red
    record.alpha = 0.5f;
    element.m_record = &record;
    Layer_DrawBackground(area, &layer, &element);
    for (const auto& p : {std::pair{0, 0}, std::pair{kWindowW - 1, kWindowH - 1}, std::pair{100, 50}})
    {
        const uint32_t pixel = ScreenPixel(p.first, p.second);
        EXPECT_NEAR(127, int(pixel & 0xFF), 2) << p.first << "," << p.second;
        EXPECT_EQ(0u, (pixel >> 8) & 0xFFFF);
    }
    record.visible = false;
    ClearTo(K);
    Layer_DrawBackground(area, &layer, &element);
    EXPECT_EQ(K, ScreenPixel(5, 5));
}
} // namespace
