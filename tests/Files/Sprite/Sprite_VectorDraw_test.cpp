// Vector sprites drawn on llvmpipe and read back: solid meshes through the colour transform,
// fringes, gradients, bitmap fills, clip objects, the textured path under a shader asset, the
// scratch arrays' limit and the tiler.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "kit/Kit_VectorShapes.h"

namespace
{
// Colours in these tests are packed 0xAABBGGRR. This one is both the clear colour and the value
// expected of pixels that no draw may touch.
constexpr uint32_t kBlack = 0xFF000000;

// Pixels to stored units.
constexpr float U(float pixels)
{
    // A square 20 pixels wide is therefore stored as 400 units.
    return pixels * 20.0f;
}

int Channel(uint32_t c, int i)
{
    // Byte 0 is red, 1 green, 2 blue and 3 alpha: 0xFF2080C0 gives 192, 128, 32 and 255.
    return int((c >> (8 * i)) & 0xFF);
}

// The anti-alias switches, the draw alpha and the texture table are global and outlive a test, so
// they are set to known values before a test body runs and put back after it.
class VectorDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A GTEST_SKIP returns just from the function it stands in, so a skip inside the base
        // SetUp comes back here and has to be caught before the graphics calls below.
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        g_VectorAntiAlias = false;
        g_VectorAntiAliasLevel = 1.0f;
        Graphics_Clear(kBlack, 0, 7, 1.0f);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_ResetBatch();
        Graphics_Flush();
        // The pending shader is cleared before the shaders are freed, so that no freed one stays
        // current.
        Shaders_SetPending(nullptr);
        Shaders_FreeAll();
        g_VectorAntiAlias = false;
        FreeAllTextures();
    }

    uint32_t At(int x, int y)
    {
        // Draws collect in g_Batch and reach the screen on a flush; without this the pixel would
        // be the one from before the draw. It also ends the batch, so tests that look at g_Batch
        // do so before they call At.
        Graphics_Flush();
        return ScreenPixel(x, y);
    }

    static bool Load(CSprite& s, const kit::ShapeBlobInfo& b)
    {
        const kit::Bytes bytes = kit::ShapeBlob(b);
        s.type = SPRITE_VECTOR;
        // The blob's bytes die on return and the sprite is drawn later, so the load must not keep
        // pointers into them. With the origin at (0, 0), the shape's unit 0 lands on the position
        // given to the draw.
        return s.LoadSWFData(bytes.data(), bytes.size(), 0, 0);
    }

    // A full channel draws as 253: 255 x 255 >> 8 gives 254 in colour and in alpha, and the blend
    // takes 254 / 255 of it; tolerances of 2 allow for that.
    static void ExpectNear(uint32_t got, uint32_t want, int tolerance, const std::string& what)
    {
        // Three channels are compared; alpha is left out.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(Channel(got, i), Channel(want, i), tolerance) << what << " channel " << i;
    }
};

// Position and size are in pixels. The other builders start from this group and then replace its
// fill or its vertices, relying on it having exactly one fill and one sub-shape.
kit::StyleGroupInfo SolidSquare(uint32_t colour, float x, float y, float size, bool fringe = false)
{
    kit::StyleGroupInfo g;
    kit::ShapeFillInfo f;
    f.colour = colour;
    g.fills = {f};
    g.subShapes = {kit::SquareSubShape(U(x), U(y), U(size), 0, fringe)};
    return g;
}

struct TintCase
{
    const char* what;
    uint32_t style;   // 0xAABBGGRR
    uint32_t colour;  // the draw's blend colour
    // In 256ths: 256 leaves a channel as it is, 128 halves it and 512 doubles it.
    int32_t multiply[4];
    // Added after the multiply, in steps of a 0 to 255 channel; it may be negative.
    int32_t add[4];
};

// The expected colour is worked out here in integers, channel by channel, and compared with what
// the GPU drew.
TEST_F(VectorDrawTest, ASolidMeshTakesTintMultiplyAndAdd)
{
    const TintCase cases[] = {
        {"plain", 0xFF2080C0, 0xFFFFFF, {256, 256, 256, 256}, {0, 0, 0, 0}},
        {"tinted", 0xFFFFFFFF, 0x4080C0, {256, 256, 256, 256}, {0, 0, 0, 0}},
        {"multiplied", 0xFFFFFFFF, 0xFFFFFF, {128, 64, 512, 256}, {0, 0, 0, 0}},
        {"added, clamped both ways", 0xFF808080, 0xFFFFFF, {256, 256, 256, 256}, {-200, 50, 200, 0}},
    };
    for (const TintCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Graphics_Clear(kBlack, 0, 7, 1.0f);
        kit::ShapeBlobInfo b = kit::OneShapeBlob(SolidSquare(c.style, 0, 0, 20), U(20), U(20));
        memcpy(b.frames[0].objects[0].multiply, c.multiply, sizeof(c.multiply));
        memcpy(b.frames[0].objects[0].add, c.add, sizeof(c.add));
        CSprite s;
        ASSERT_TRUE(Load(s, b));
        s.DrawVector(0, c.colour, 0, 0, 100, 100, 1, 1, 0, 1);
        uint32_t want = 0;
        for (int i = 0; i < 3; ++i)
        {
            const int64_t tint = (c.colour >> (8 * i)) & 0xFF;
            // Tint, multiply, then add, and the clamp last. "multiplied": 255 x 255 >> 8 is 254,
            // giving 127, 63 and 508, which clamps to 255. "added": 128 x 255 >> 8 is 127, giving
            // -73, 177 and 327, which clamp to 0, 177 and 255.
            int64_t v = (((int64_t(Channel(c.style, i)) * tint) >> 8) * c.multiply[i] >> 8) + c.add[i];
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            want |= uint32_t(v) << (8 * i);
        }
        ExpectNear(At(110, 110), want, 2, "inside");
        // The square covers columns 100 to 119, so column 121 must still hold the clear colour
        // exactly.
        ExpectNear(At(121, 110), kBlack, 0, "outside");
    }
}

TEST_F(VectorDrawTest, AFringeRampsToNothingAPixelOutsideTheEdge)
{
    kit::ShapeBlobInfo b = kit::OneShapeBlob(SolidSquare(0xFFFFFFFF, 0, 0, 20, true), U(20), U(20), 6);
    CSprite s;
    ASSERT_TRUE(Load(s, b));
    const SWFSubShape& sub = static_cast<SWFItem**>(s.vector_shapes)[0]->styleGroups[0].subShapes[0];
    // One offset for each corner and one edge for each side; an edge names two corners.
    ASSERT_EQ(sub.fillFringeEdgeCount, 4);
    ASSERT_EQ(sub.fillFringeOffsetCount, 4);
    g_VectorAntiAlias = true;
    // A first draw sends the states the clear left dirty, which would split the batch below.
    s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    // Empties the batch, so that the counts below belong to the second draw alone.
    Graphics_Flush();
    s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    // Four edges of six vertices, then two triangles, in one triangle list.
    ASSERT_EQ(g_Batch.vertexKind, 16);
    ASSERT_EQ(g_Batch.count, 4 * 6 + 6);
    // The cast is right just for vertex kind 16, which the assertion above makes sure of. The
    // pointer is into the live batch, so it is read before At flushes.
    const auto* v = reinterpret_cast<const VertexPC*>(g_Batch.memory);
    // Edge (0, 1): (inner 0, inner 1, fringe 0) and (fringe 0, inner 1, fringe 1); the fringe lies
    // one pixel out along the corner's offset.
    const float want[6][2] = {{100, 100}, {120, 100}, {99, 99}, {99, 99}, {120, 100}, {121, 99}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(v[i].x, want[i][0], 1e-3) << i;
        EXPECT_NEAR(v[i].y, want[i][1], 1e-3) << i;
    }
    // 255 x 255 >> 8 x 256 >> 8 is 254 in every channel.
    EXPECT_EQ(v[0].colour, 0xFEFEFEFEu);
    EXPECT_EQ(v[2].colour, 0x00FEFEFEu) << "the fringe tint has alpha 0";
    EXPECT_EQ(v[24].colour, 0xFEFEFEFEu) << "the triangles come after every fringe edge";
    // The edge is at y = 100 and the fringe ends at y = 99, so row 99's centre is halfway out and
    // row 98's is past the end. Both draws are on the screen by now: the first brings row 99 to
    // about 127 and the second blends half of the rest on top, about 190, still under the bound of
    // 192.
    const int inside = Channel(At(110, 100), 0), half = Channel(At(110, 99), 0), beyond = Channel(At(110, 98), 0);
    EXPECT_GE(inside, 253);
    EXPECT_GT(half, 64) << "half a pixel out";
    EXPECT_LT(half, 192);
    EXPECT_EQ(beyond, 0);

    // The level scales the width; with the switch off no fringe is emitted.
    Graphics_Clear(kBlack, 0, 7, 1.0f);
    g_VectorAntiAliasLevel = 0.5f;
    s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    // Vertex 2 is the first fringe corner: an offset of one pixel times 0.5 puts it at 100 - 0.5.
    EXPECT_NEAR(reinterpret_cast<const VertexPC*>(g_Batch.memory)[2].x, 99.5f, 1e-3);
    Graphics_Flush();
    g_VectorAntiAlias = false;
    s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    // Two triangles of three vertices; the flush above took the fringed draw out of the count.
    EXPECT_EQ(g_Batch.count, 6);
}

// A 20-pixel square whose gradient space (-16384 .. 16384) spans it.
kit::ShapeBlobInfo GradientSquare(int32_t kind)
{
    kit::StyleGroupInfo g = SolidSquare(0, 0, 0, 20);
    kit::ShapeFillInfo& f = g.fills[0];
    f.type = 2;
    f.gradientKind = kind;
    // 32768 / 400 = 81.92 per unit: unit 0 maps to -16384 and unit 400 to 32768 - 16384 = 16384.
    // Elements 0 and 4 scale x and y, 2 and 5 are the offsets.
    const float k = 32768.0f / U(20);
    f.matrix[0] = k;
    f.matrix[2] = -16384;
    f.matrix[4] = k;
    f.matrix[5] = -16384;
    f.stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
    return kit::OneShapeBlob(g, U(20), U(20));
}

TEST_F(VectorDrawTest, LinearAndRadialGradientsFillTheirSquare)
{
    CSprite linear;
    ASSERT_TRUE(Load(linear, GradientSquare(0)));
    // A known value, set so that the check after the draw can tell whether the drawer put it back.
    SetSamplerState(0, SS_ADDRESSU, 0);
    linear.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    EXPECT_EQ(GetSamplerState(0, SS_ADDRESSU), 0) << "the caller's address modes come back";
    for (int k : {0, 5, 10, 19})
    {
        // Pixel k's centre is at u = (k + 0.5) / 20, texel floor(u * 256).
        const int texel = int((k + 0.5f) / 20.0f * 256.0f);
        // The ramp runs from black at 0 to white at 255, so the grey level equals the texel's
        // number. Pixel 5 gives 5.5 / 20 x 256 = 70.4, texel 70, and so 0x464646.
        ExpectNear(At(100 + k, 110), 0xFF000000u | uint32_t(texel) * 0x010101u, 2, "linear " + std::to_string(k));
    }
    Graphics_Clear(kBlack, 0, 7, 1.0f);
    CSprite radial;
    ASSERT_TRUE(Load(radial, GradientSquare(1)));
    radial.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    EXPECT_LT(Channel(At(110, 110), 0), 32) << "the centre is near the first stop";
    EXPECT_EQ(Channel(At(100, 100), 0), 255) << "a corner lies past the last stop";
    // This pixel's centre lies 4.5 pixels left of the square's centre, out of a radius of 10, so
    // the expected level is near 0.45 x 255 = 115.
    const int middle = Channel(At(105, 110), 0);
    EXPECT_GT(middle, 100);
    EXPECT_LT(middle, 160);
}

// A 20-pixel square filled with a 2 x 2 bitmap item, one texel per 5 pixels.
kit::ShapeBlobInfo BitmapSquare(int32_t kind)
{
    kit::ShapeBlobInfo b;
    b.version = 6;
    kit::ShapeItemInfo bitmap;
    bitmap.kind = 2;
    bitmap.id = 4;
    bitmap.imageType = 6;
    bitmap.width = bitmap.height = 2;
    // Red, green / blue, white.
    bitmap.data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    kit::StyleGroupInfo g = SolidSquare(0, 0, 0, 20);
    g.fills[0].type = 3;
    g.fills[0].bitmapKind = kind;
    // Names the bitmap by its id, not by its place in the item list.
    g.fills[0].itemId = 4;
    // Maps units to texels: the square's 400 units cover 4 texels, twice the bitmap's width, so
    // its right and lower halves lie beyond the texture.
    g.fills[0].matrix[0] = 1.0f / U(5);
    g.fills[0].matrix[4] = 1.0f / U(5);
    kit::ShapeItemInfo shape;
    shape.groups = {g};
    // The bitmap has to come before the shape, because a fill's item id is looked up among earlier
    // items.
    b.items = {bitmap, shape};
    b.xmax = b.ymax = U(20);
    kit::ShapeFrameInfo f;
    f.objects = {kit::FrameObjectInfo{}};
    f.objects[0].itemIndex = 1;
    b.frames = {f};
    return b;
}

TEST_F(VectorDrawTest, BitmapFillsRepeatForKindsZeroAndTwoAndClampOtherwise)
{
    for (int32_t kind : {0, 1, 2, 3})
    {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Graphics_Clear(kBlack, 0, 7, 1.0f);
        CSprite s;
        ASSERT_TRUE(Load(s, BitmapSquare(kind)));
        s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
        // Pixel 2's centre is 2.5 pixels in, the middle of texel 0, and pixel 7's is the middle of
        // texel 1, so neighbouring texels cannot bleed into these readings.
        ExpectNear(At(102, 102), 0xFF0000FF, 2, "texel (0, 0)");
        ExpectNear(At(107, 102), 0xFF00FF00, 2, "texel (1, 0)");
        ExpectNear(At(102, 107), 0xFFFF0000, 2, "texel (0, 1)");
        const bool repeats = kind == 0 || kind == 2;
        // Pixel 12 is texel 2.5: the texture again when repeating, its edge when clamped.
        ExpectNear(At(112, 102), repeats ? 0xFF0000FF : 0xFF00FF00, 2, "beyond the texture");
        // Texel 2.5 on both axes wraps to texel (0, 0), red, or clamps to texel (1, 1), white.
        ExpectNear(At(112, 112), repeats ? 0xFF0000FF : 0xFFFFFFFF, 2, "beyond on both axes");
    }
}

TEST_F(VectorDrawTest, AClipObjectMasksOnlyTheDepthsUpToItsClipDepth)
{
    kit::ShapeBlobInfo b;
    b.version = 6;
    // Item 0: the clip, the left quarter; item 1: a red band at the top; item 2: a green band
    // below it; both bands span the whole width.
    kit::ShapeItemInfo clip, red, green;
    clip.groups = {SolidSquare(0xFFFF0000, 0, 0, 10)};
    red.groups = {SolidSquare(0xFF0000FF, 0, 0, 40)};
    // Only the corner positions change. There are still four, in the square's order, so its
    // triangle indices stay valid.
    red.groups[0].subShapes[0].fillVertices = {0, 0, U(40), 0, U(40), U(10), 0, U(10)};
    green.groups = {SolidSquare(0xFF00FF00, 0, 0, 40)};
    // This band lies wholly below the clip's square, which ends at y = 10, so a clip still in
    // force at depth 3 would hide all of it.
    green.groups[0].subShapes[0].fillVertices = {0, U(20), U(40), U(20), U(40), U(30), 0, U(30)};
    b.items = {clip, red, green};
    b.xmax = b.ymax = U(40);
    kit::ShapeFrameInfo f;
    kit::FrameObjectInfo o;
    o.itemIndex = 0;
    o.depth = 1;
    // Not zero, so this object is a mask and not a picture: it clips the objects after it up to
    // depth 2, and its own blue must not show.
    o.clipDepth = 2;
    f.objects.push_back(o);
    o.itemIndex = 1;
    o.depth = 2;
    // The same variable is reused for the next objects, so the clip depth has to be reset to make
    // them ordinary ones.
    o.clipDepth = 0;
    f.objects.push_back(o);
    o.itemIndex = 2;
    o.depth = 3;
    f.objects.push_back(o);
    b.frames = {f};
    // A second frame whose clip is still open after its last object.
    kit::ShapeFrameInfo open;
    open.objects = {f.objects[0], f.objects[1]};
    b.frames.push_back(open);

    CSprite s;
    ASSERT_TRUE(Load(s, b));
    s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    ExpectNear(At(105, 105), 0xFF0000FF, 2, "depth 2 inside the clip");
    ExpectNear(At(125, 105), kBlack, 0, "depth 2 outside the clip");
    ExpectNear(At(105, 125), 0xFF00FF00, 2, "depth 3 inside");
    ExpectNear(At(125, 125), 0xFF00FF00, 2, "depth 3 is past the clip's depths");
    // Left changed, these states would mask or blank whatever is drawn next.
    EXPECT_EQ(GetRenderState(RS_STENCILENABLE), 0);
    EXPECT_EQ(GetRenderState(RS_COLORWRITEENABLE), 15);

    for (int32_t frame : {0, 1})
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        Graphics_Clear(kBlack, 0, 3, 1.0f); // colour only: the stencil keeps what the draw left
        s.DrawVector(frame, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
        Graphics_Flush();
        // A value other than 0, so that a read that fails cannot pass for a cleared stencil.
        uint8_t stencil = 99;
        // OpenGL counts rows from the bottom, hence the flipped y. The point lies inside the
        // clip's square, where the mask was written.
        glReadPixels(105, kWindowH - 1 - 105, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
        EXPECT_EQ(stencil, 0) << "every clip is taken out of the stencil again";
    }
}

TEST_F(VectorDrawTest, SolidFillsDrawTexturedFromTheFirstPageWhileAShaderAssetIsCurrent)
{
    // A page whose texel at the entry's corner is green; a white solid fill.
    std::vector<uint8_t> rgba(4 * 4 * 4, 0);
    for (int i = 0; i < 16; ++i)
        rgba[size_t(i) * 4 + 3] = 255;
    // Texel (2, 1), the entry's corner: row 1 of 4 texels plus column 2, byte 1 for green.
    rgba[(1 * 4 + 2) * 4 + 1] = 255;
    const int32_t texture = CreateTextureFromPixels(4, 4, rgba.data(), int(rgba.size()));
    TexturePageEntry entry{};
    entry.x = 2;
    entry.y = 1;
    entry.w = entry.h = 1;
    entry.texture = int16_t(texture);
    CSprite s;
    s.page_entries = static_cast<TexturePageEntry**>(MemoryManager_Alloc(sizeof(TexturePageEntry*), __FILE__, __LINE__, true));
    // The sprite's table points at a local. The entry is declared before the sprite, so it
    // outlives it.
    s.page_entries[0] = &entry;
    s.num_page_entries = 1;
    ASSERT_TRUE(Load(s, kit::OneShapeBlob(SolidSquare(0xFFFFFFFF, 0, 0, 20), U(20), U(20))));

    s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    EXPECT_EQ(g_Batch.vertexKind, 16) << "no shader asset: untextured";
    ExpectNear(At(110, 110), 0xFFFFFFFF, 2, "white");

    CShader* probe = Shaders_Create("probe", 1, nullptr, nullptr, nullptr, 0, nullptr);
    Shaders_SetPending(probe);
    s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
    ASSERT_EQ(g_Batch.vertexKind, 24);
    EXPECT_EQ(g_Batch.texture, GetBackendTexture(texture));
    const auto* v = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
    for (int i = 0; i < g_Batch.count; ++i)
    {
        // Every vertex gets the same coordinates, 2 / 4 and 1 / 4 of the page, so the whole fill
        // reads a single texel.
        EXPECT_FLOAT_EQ(v[i].u, 2.0f * GetTextureEntry(texture)->invWidth) << i;
        EXPECT_FLOAT_EQ(v[i].v, 1.0f * GetTextureEntry(texture)->invHeight) << i;
    }
    // The queued vertices are reset and not flushed; the probe shader is there to switch the path,
    // not to draw.
    Graphics_ResetBatch();
    Shaders_SetPending(nullptr);
}

TEST_F(VectorDrawTest, SixtyFiveThousandFiveHundredAndThirtySixFillVerticesAreTheLimit)
{
    for (int32_t count : {65536, 65537})
    {
        SCOPED_TRACE(count);
        Graphics_Clear(kBlack, 0, 7, 1.0f);
        kit::StyleGroupInfo g = SolidSquare(0xFFFFFFFF, 0, 0, 20);
        g.lineColours = {0xFF00FF00};
        kit::SubShapeInfo& sub = g.subShapes[0];
        // The added vertices are zeros that no triangle uses. The triangles still name the first
        // four, so the picture stays the same and just the count grows.
        sub.fillVertices.resize(size_t(count) * 2, 0.0f);
        // The line mesh goes with the fill when the sub-shape is skipped.
        sub.lineStyle = 0;
        sub.lineVertices = {U(30), 0, U(40), 0, U(40), U(10)};
        sub.lineTriangles = {0, 1, 2};
        CSprite s;
        ASSERT_TRUE(Load(s, kit::OneShapeBlob(g, U(40), U(20))));
        // Starts after the load, so the text searched below comes from the draw.
        LogCapture log;
        s.DrawVector(0, 0xFFFFFF, 0, 0, 100, 100, 1, 1, 0, 1);
        const bool drawn = count == 65536;
        ExpectNear(At(105, 105), drawn ? 0xFFFFFFFF : kBlack, 2, "the fill");
        ExpectNear(At(138, 102), drawn ? 0xFF00FF00 : kBlack, 2, "the line mesh");
        EXPECT_EQ(log.Text().find("SWF subshape has too many verts!!") != std::string::npos, !drawn);
    }
}

TEST_F(VectorDrawTest, TheTilerPlacesCopiesAndStopsAtTheCeiling)
{
    CSprite s;
    ASSERT_TRUE(Load(s, kit::OneShapeBlob(SolidSquare(0xFFFFFFFF, 0, 0, 10), U(20), U(20))));
    // The cell is the sprite's size of 20, not the 10 pixels the square paints, which leaves a gap
    // of 10 after each copy.
    ASSERT_EQ(s.width, 20);
    // 20-pixel cells from x = 5: copies at 5, 25, 45 ... each painting its first 10 pixels.
    s.DrawVectorTiled(0, true, false, 0xFFFFFF, 5, 50, 1, 1, 0, 0, 100, 100, 1);
    for (int x : {6, 26, 46, 86})
        ExpectNear(At(x, 55), 0xFFFFFFFF, 2, "copy at " + std::to_string(x));
    for (int x : {16, 36})
        ExpectNear(At(x, 55), kBlack, 0, "gap at " + std::to_string(x));
    // A second row would start at y = 70 and cover this pixel.
    ExpectNear(At(6, 75), kBlack, 0, "not tiled down");

    Graphics_Flush();
    g_FrameBatchCount = 0;
    // 2^22 copies would be drawn past the ceiling: nothing is.
    s.DrawVectorTiled(0, true, true, 0xFFFFFF, 0, 0, 0.001f, 0.001f, 0, 0, 1e6f, 1e6f, 1);
    // A cell is 20 x 0.001 = 0.02 pixels, so 1e6 pixels take 5e7 copies on each axis, 2.5e15
    // together. That product does not fit in 32 bits either.
    EXPECT_EQ(g_Batch.count, 0);
    s.DrawVectorTiled(0, true, true, 0xFFFFFF, 0, 0, 0.0f, 1.0f, 0, 0, 100, 100, 1);
    EXPECT_EQ(g_Batch.count, 0) << "a scale of 0 draws nothing";
}

TEST_F(VectorDrawTest, TheEntryPointsHandVectorFramesToTheVectorDrawer)
{
    kit::ShapeBlobInfo b = kit::OneShapeBlob(SolidSquare(0xFFFFFFFF, 0, 0, 10), U(10), U(10));
    b.frames.push_back(b.frames[0]);
    // White's red channel becomes 254 - 255 and clamps to 0.
    b.frames[1].objects[0].add[0] = -255; // frame 1 is cyan
    CSprite s;
    ASSERT_TRUE(Load(s, b));
    g_CullingOff = 1;
    // With two frames, 3 wraps to 1. The 10-pixel square drawn twice as large reaches pixel 119,
    // so pixel 118 shows both the wrap and the scale.
    s.DrawExt(3.0f, 100, 100, 2, 2, 0, 0xFFFFFF, 1);
    ExpectNear(At(118, 118), 0xFFFFFF00, 2, "frame 3 wraps to 1, scaled by 2");
    s.DrawSimple(0, 150, 100);
    ExpectNear(At(155, 105), 0xFFFFFFFF, 2, "simple");
    s.DrawStretched(0, 0xFFFFFF, 200, 100, 30, 5, 1);
    ExpectNear(At(228, 103), 0xFFFFFFFF, 2, "stretched to 30 by 5");
    // Unscaled, the square would be 10 pixels high and cover this row.
    ExpectNear(At(228, 106), kBlack, 0, "and no taller");
    g_CullingOff = 0;
}
} // namespace
