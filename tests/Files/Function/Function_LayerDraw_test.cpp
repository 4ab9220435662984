// The drawing side of the layer built-ins read back under Xvfb: draw_tilemap and draw_tile at the
// caller's point and depth, in the draw colour, under the global mask, with a negative frame; and
// elements changed by scripts showing in the next drawing of the room.
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
// Calls the layer drawing built-ins by name on a live GL device and checks the pixels and batched
// vertices they leave. The fixture makes an empty room and a background table with one small tile
// set; a test then draws through Call or Room_DrawLayers, flushes, and reads the screen back. Draw
// colour, alpha, depth, tile mask and current room are globals shared with other tests, so SetUp
// gives them known values. Vertex checks must come before the pixel reads, because Quadrants
// flushes the batch. Colours are packed with red in the lowest byte and alpha in the highest.
constexpr uint32_t R = 0xFF0000FF, G = 0xFF00FF00, B = 0xFFFF0000, W = 0xFFFFFFFF, Y = 0xFF00FFFF, K = 0xFF000000;

TRoutine Routine(const char* name)
{
    for (int32_t i = 0; i < g_LayerBuiltinCount; ++i)
        if (strcmp(g_LayerBuiltins[i].name, name) == 0) return g_LayerBuiltins[i].function;
    ADD_FAILURE() << name;
    return nullptr;
}

// Passes the arguments as reals and returns the numeric field of the result. The caller instance
// serves as both self and other, and null stands for no caller. A script error is recorded as a
// test failure, after which the helper still cleans up and returns.
double Call(const char* name, std::vector<double> args, CInstance* self = nullptr)
{
    // One slot more than the arguments keeps data() pointing at a real value for an empty list.
    // The extra slot stays undefined and is left out of the count passed on.
    std::vector<RValue> values(args.size() + 1);
    for (size_t i = 0; i < values.size(); ++i)
    {
        SetUndefined(&values[i]);
        if (i < args.size()) SetRealValue(&values[i], args[i]);
    }
    RValue result;
    SetUndefined(&result);
    try
    {
        Routine(name)(result, self, self, int32_t(args.size()), values.data());
    }
    catch (const ZVLCXException& e)
    {
        ADD_FAILURE() << name << ": " << e.Text();
    }
    // Read before FreeValue, which releases the result.
    const double out = result.val;
    FreeValue(&result);
    ScratchReset();
    return out;
}

// Makes a sprite with one frame and returns its index. The vector must hold w * h packed colours,
// since only its raw pointer is passed on.
int32_t MakeSprite(int32_t w, int32_t h, const std::vector<uint32_t>& pixels)
{
    const int32_t index = Sprite_CreateEmpty();
    Sprite_Data(index)->LoadFromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), w, h, 1, false, false, false, 0,
                                       0, true);
    return index;
}

// Tile set 0 of three 4 x 4 tiles in a row: 0 black; 1 red, green, blue and white quadrants (top
// left, top right, bottom left, bottom right); 2 yellow. Two frames a tile: tile 1 shows image 1
// then 2, tile 2 shows 2 then 1.
class LayerDraw : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skipped device test builds nothing here, and TearDown returns early on the same check,
        // so the two must stay in step.
        if (IsSkipped()) return;
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        std::vector<uint32_t> pixels(12 * 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 12; ++x)
            {
                uint32_t c = K;
                // Columns 4 to 7 are tile 1, split at x = 6 and y = 2. For example (6, 1) is green
                // and (5, 3) is blue.
                if (x >= 4 && x < 8) c = y < 2 ? (x < 6 ? R : G) : (x < 6 ? B : W);
                if (x >= 8) c = Y;
                pixels[size_t(y * 12 + x)] = c;
            }
        Background_Free(); // the table an earlier test's game left
        g_Backgrounds = static_cast<CBackground**>(MEM_ALLOC(sizeof(CBackground*)));
        g_BackgroundNames = static_cast<char**>(MEM_ALLOC(sizeof(char*)));
        // The count must match the two arrays above, which have room for a single entry.
        g_BackgroundCount = 1;
        CBackground* set = new CBackground();
        g_Backgrounds[0] = set;
        g_BackgroundNames[0] = StringDuplicate("ts");
        set->texture_id = CreateTextureFromPixels(12, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 12 * 4 * 4);
        set->width = 12;
        set->height = 4;
        set->tile_width = set->tile_height = 4;
        set->tile_columns = 3;
        set->tile_count = 3;
        // Three tiles of two frames need six entries in kTable, so these counts and the table
        // change together.
        set->frames_per_tile = 2;
        // Points at the static table itself, viewed as bytes, not at a copy.
        set->tile_images = reinterpret_cast<const uint8_t*>(kTable);
        g_TileMask = 0x7FFFFFFFu;
        room = new CRoom();
        room->m_width = kWindowW;
        room->m_height = kWindowH;
        g_CurrentRoom = room;
        SetDrawColour(0xFFFFFF);
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_VisibleRectDirty = true;
        ClearTo(K);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        // Draws what is still batched while the textures it uses exist.
        Graphics_Flush();
        // Cleared before the room is deleted, so the global never points at a freed room.
        g_CurrentRoom = nullptr;
        Room_FreeLayers(room);
        delete room;
        Background_Free();
        Sprite_Free();
        SetDrawColour(0xFFFFFF);
        SetDrawAlpha(1.0);
        g_TileMask = 0x7FFFFFFFu;
        g_IsDataVersion2 = m_savedVersion;
    }

    // The quadrant colours of a tile drawn with its top left at (x, y).
    static std::vector<uint32_t> Quadrants(int x, int y)
    {
        // Drawing is batched, so nothing is on the screen to read until the flush. The corners are
        // 3 pixels apart, which puts one sample in each 2 x 2 quadrant of a 4 x 4 tile.
        Graphics_Flush();
        return {ScreenPixel(x, y), ScreenPixel(x + 3, y), ScreenPixel(x, y + 3), ScreenPixel(x + 3, y + 3)};
    }

    // The image for a frame is entry tile * 2 + frame: tile 1 owns entries 2 and 3 (images 1, 2),
    // tile 2 owns entries 4 and 5 (images 2, 1).
    static constexpr uint32_t kTable[6] = {0, 0, 1, 2, 2, 1};
    CRoom* room = nullptr;
    bool m_savedVersion = false;
};

TEST_F(LayerDraw, DrawTilemapPutsTheCornerAtThePointAtTheCallersDepth)
{
    CLayer* layer = Layer_Create(room, 0, "tiles");
    // The layer offset (50, 7) and the map position (30, 20) add up to (80, 27). Were they applied
    // to the drawing at (100, 60), it would land on (180, 87), the pixel checked last.
    layer->m_x = 50.0f;
    layer->m_y = 7.0f;
    const double map = Call("layer_tilemap_create", {double(layer->m_id), 30, 20, 0, 2, 1});
    ASSERT_GE(map, 0);
    Call("tilemap_set", {map, 1, 0, 0});
    Call("tilemap_set", {map, 2, 1, 0});
    CInstance caller;
    caller.i_depth = 77.0f;
    // Empties the batch so that the vertex count below belongs to draw_tilemap alone.
    Graphics_Flush();
    Call("draw_tilemap", {map, 100, 60}, &caller);
    // Two filled cells at two triangles each give 2 * 6 = 12 vertices.
    ASSERT_EQ(12, g_Batch.count);
    EXPECT_EQ(77.0f, reinterpret_cast<const VertexPCT*>(g_Batch.memory)[0].z) << "the caller's depth";
    EXPECT_EQ((std::vector<uint32_t>{R, G, B, W}), Quadrants(100, 60)) << "neither the map's nor the layer's offset";
    // The second cell starts one tile width, 4 pixels, to the right of the point.
    EXPECT_EQ(Y, ScreenPixel(104, 60));
    EXPECT_EQ(K, ScreenPixel(99, 60));
    EXPECT_EQ(K, ScreenPixel(100, 59));
    EXPECT_EQ(K, ScreenPixel(180, 87)) << "nothing at the layer offset plus the map's position";
}

TEST_F(LayerDraw, DrawTileUsesTheDrawColourTheGlobalMaskAndWrapsNegativeFrames)
{
    // The draw colour and alpha tint the tile: red keeps the red and white quadrants' red only.
    SetDrawColour(0x0000FF);
    // No caller instance is passed below, so the depth expected in the vertex is this one.
    SetDrawDepth(-33.0f);
    Graphics_Flush();
    Call("draw_tile", {0, 1, 0, 20, 20});
    ASSERT_EQ(6, g_Batch.count);
    EXPECT_EQ(-33.0f, reinterpret_cast<const VertexPCT*>(g_Batch.memory)[0].z);
    EXPECT_EQ((std::vector<uint32_t>{R, K, K, R}), Quadrants(20, 20));
    SetDrawColour(0xFFFFFF);
    SetDrawAlpha(0.5);
    Call("draw_tile", {0, 1, 0, 40, 20});
    const uint32_t half = Quadrants(40, 20)[3];
    // White at half alpha over the black clear gives about 255 * 0.5 = 128 in the red and blue
    // bytes; the tolerance of 3 absorbs rounding.
    EXPECT_NEAR(128, int(half & 0xFF), 3) << std::hex << half;
    EXPECT_NEAR(128, int(half >> 16 & 0xFF), 3) << std::hex << half;
    SetDrawAlpha(1.0);

    // Mirror drawn, then hidden by a global mask of the index bits.
    Call("draw_tile", {0, double(1u | kTileMirror), 0, 60, 20});
    // Mirroring swaps left and right within each row, so red, green, blue, white reads as green,
    // red, white, blue.
    EXPECT_EQ((std::vector<uint32_t>{G, R, W, B}), Quadrants(60, 20));
    // The mask keeps the 19 low bits: tile index 1 survives and the mirror flag is dropped, so the
    // same call draws the tile unmirrored.
    Call("tilemap_set_global_mask", {double(0x7FFFF)});
    Call("draw_tile", {0, double(1u | kTileMirror), 0, 80, 20});
    EXPECT_EQ((std::vector<uint32_t>{R, G, B, W}), Quadrants(80, 20));
    Call("tilemap_set_global_mask", {double(0x7FFFFFFF)});

    // Frames: tile 1 shows the quadrants, then yellow; frame -1 is its own last frame (yellow),
    // never the entry before its first (tile 0's last frame, empty).
    Call("draw_tile", {0, 1, 1, 100, 20});
    EXPECT_EQ(Y, ScreenPixel(100, 20));
    Call("draw_tile", {0, 1, -1, 120, 20});
    EXPECT_EQ(Y, ScreenPixel(120, 20));
    Call("draw_tile", {0, 2, -1, 140, 20});
    EXPECT_EQ((std::vector<uint32_t>{R, G, B, W}), Quadrants(140, 20)) << "tile 2's last frame shows image 1";
    // -3 has to wrap fully into 0 to 1: it becomes frame 1, entry 5, image 1. Adding the two
    // frames only once would leave -1 and reach entry 3, the yellow image.
    Call("draw_tile", {0, 2, -3, 160, 20});
    EXPECT_EQ((std::vector<uint32_t>{R, G, B, W}), Quadrants(160, 20));
}

TEST_F(LayerDraw, ElementsChangedByScriptShowInTheNextFrame)
{
    const int32_t red = MakeSprite(4, 4, std::vector<uint32_t>(16, R));
    const int32_t green = MakeSprite(4, 4, std::vector<uint32_t>(16, G));
    std::vector<uint32_t> halves(8 * 4);
    // Each row of 8 has 4 blue pixels and then 4 white; i = 13 gives 13 % 8 = 5, white.
    for (int i = 0; i < 32; ++i)
        halves[size_t(i)] = i % 8 < 4 ? B : W;
    const int32_t cut = MakeSprite(8, 4, halves);
    CLayer* back = Layer_Create(room, 1000, "back");
    CLayer* sprites = Layer_Create(room, 100, "sprites");
    CLayer* tiles = Layer_Create(room, 0, "tiles");
    const double bg = Call("layer_background_create", {double(back->m_id), double(red)});
    const double spr = Call("layer_sprite_create", {double(sprites->m_id), 10, 100, double(red)});
    // The region (0, 0, 4, 4) selects the blue left half of the cut sprite.
    const double tile = Call("layer_tile_create", {double(tiles->m_id), 200, 100, double(cut), 0, 0, 4, 4});
    const double map = Call("layer_tilemap_create", {double(tiles->m_id), 40, 150, 0, 1, 1});
    Call("tilemap_set", {map, 1, 0, 0});
    const float area[4] = {0, 0, float(kWindowW), float(kWindowH)};
    // Clearing first means a pixel left from the previous drawing can't satisfy a check, and the
    // flush puts the batched room on the screen before it is read.
    auto frame = [&] {
        ClearTo(K);
        Room_DrawLayers(area);
        Graphics_Flush();
    };
    frame();
    EXPECT_EQ(R, ScreenPixel(0, 0)) << "the background, unstretched";
    // The unstretched background covers only its own 4 x 4 pixels at the origin, so this point
    // keeps the clear colour.
    EXPECT_EQ(K, ScreenPixel(300, 200));
    EXPECT_EQ(R, ScreenPixel(10, 100));
    EXPECT_EQ(B, ScreenPixel(201, 101));
    EXPECT_EQ(R, ScreenPixel(40, 150));

    Call("layer_background_stretch", {bg, 1});
    Call("layer_sprite_change", {spr, double(green)});
    // Moves the region 4 pixels right, onto the white half. The layer offset of 30 set next
    // carries the tile from x = 200 to 230, hence the sample at 231.
    Call("layer_tile_region", {tile, 4, 0, 4, 4});
    Call("layer_x", {double(tiles->m_id), 30});
    frame();
    EXPECT_EQ(R, ScreenPixel(300, 200)) << "stretched over the room";
    EXPECT_EQ(G, ScreenPixel(10, 100)) << "the sprite changed";
    EXPECT_EQ(W, ScreenPixel(231, 101)) << "the other half, scrolled with its layer";
    EXPECT_EQ(R, ScreenPixel(70, 150)) << "the tilemap scrolled";
    EXPECT_EQ(R, ScreenPixel(40, 150)) << "the background shows where it was";

    Call("layer_set_visible", {double(sprites->m_id), 0});
    Call("layer_background_visible", {bg, 0});
    frame();
    // The sprite and the stretched background both covered this point, so black shows that hiding
    // the layer and hiding the element each took effect.
    EXPECT_EQ(K, ScreenPixel(10, 100)) << "hidden with its layer";
    EXPECT_EQ(K, ScreenPixel(300, 200));
}
} // namespace
