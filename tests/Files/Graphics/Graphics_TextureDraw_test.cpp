/*
 * Draws textures and page entries on a real GL device and checks the result at two stages: as
 * vertices waiting in the batch and as pixels on the screen. The fixture supplies a 32 x 32
 * gradient page and a black screen. A test queues a quad, copies the waiting vertices with
 * Pending, then drops them with Graphics_ResetBatch or sends them with Graphics_Flush and measures
 * the lit area with Lit. The batch, the view and the texture table are global, so whatever one
 * step leaves behind would show up in the next.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"
#include "../Graphics_API/CommonOpenGL/Texture_TestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"

namespace
{
using texturetest::Bytes;
// Masks off the top byte, so that comparisons with the gradient's colours ignore the alpha read
// back from the screen.
constexpr uint32_t kRGB = 0xFFFFFF;
constexpr float kPi = 3.14159265f;

class QuadTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp returns here like a normal call, so it has to be tested before
        // any texture or GL work.
        if (IsSkipped())
            return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        const Bytes rgba = texturetest::Gradient(32, 32);
        m_page = CreateTextureFromPixels(32, 32, rgba.data(), int(rgba.size()));
        // Black is what Lit counts as unlit, so the screen must start black for its pixel counts
        // to hold.
        ClearTo(0xFF000000);
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        // Vertices a failed test left queued are dropped first, so that the flush does not draw
        // them.
        Graphics_ResetBatch();
        Graphics_Flush();
        // The flag is global; clearing it here keeps it from reaching the next test even when a
        // failed assertion ends the corner test early.
        g_CornerIdsEnabled = false;
        FreeAllTextures();
    }

    // Arguments follow the record's field order: rectangle on the page, offset inside the original
    // image, cropped size, original size. The fixture's page is filled in as the texture, so SetUp
    // must have created it.
    TexturePageEntry Entry(int16_t x, int16_t y, int16_t w, int16_t h, int16_t xo, int16_t yo, int16_t cw, int16_t ch,
                           int16_t ow, int16_t oh) const
    {
        return TexturePageEntry{x, y, w, h, xo, yo, cw, ch, ow, oh, int16_t(m_page)};
    }

    // The vertices the batch will draw, in drawing order (drawn vertices are gone after a flush, so
    // callers look first).
    static std::vector<VertexPCT> Pending()
    {
        // The count is of drawn vertices, which gives six for a quad (two triangles).
        // Graphics_BatchDrawnVertex turns a drawing position into an index into the batch memory,
        // so corners shared by both triangles appear twice in the result.
        std::vector<VertexPCT> v(static_cast<size_t>(Graphics_BatchDrawnCount()));
        const auto* held = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = held[Graphics_BatchDrawnVertex(int32_t(i))];
        return v;
    }

    // Lit pixels (any colour above black) in the block, and their bounding box.
    static int Lit(int x, int y, int w, int h, int box[4])
    {
        uint8_t* p = Graphics_ReadScreenPixels(x, y, w, h);
        int n = 0;
        // Start values that any lit pixel replaces. With nothing lit the box stays inverted, its
        // minimum at 1 << 30 and its maximum at -1.
        box[0] = box[1] = 1 << 30;
        box[2] = box[3] = -1;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
            {
                const uint8_t* q = p + (r * w + c) * 4;
                if ((q[0] | q[1] | q[2]) == 0)
                    continue;
                ++n;
                // The box is in screen coordinates and includes its last pixel: columns 103 to 112
                // mean a width of 10.
                box[0] = std::min(box[0], x + c);
                box[1] = std::min(box[1], y + r);
                box[2] = std::max(box[2], x + c);
                box[3] = std::max(box[3], y + r);
            }
        // The pixel block belongs to the caller and goes back through the memory manager that made
        // it.
        MemoryManager_Free(p);
        return n;
    }

    int32_t m_page = -1;
};

TEST_F(QuadTest, AnEntryWithOffsetsAndACropCoversExactlyItsRectangle)
{
    // Page pixels (4, 6) to (13, 17) hold a 10 x 12 crop that sits at (3, 5) in a 20 x 20 image.
    // Drawn at (100, 50), it must light columns 103 to 112 and rows 55 to 66, leaving the cropped
    // border untouched.
    TexturePageEntry e = Entry(4, 6, 10, 12, 3, 5, 10, 12, 20, 20);
    ASSERT_TRUE(DrawTexturePage(&e, 100, 50));
    const std::vector<VertexPCT> v = Pending();
    ASSERT_EQ(6u, v.size());
    EXPECT_FLOAT_EQ(4.0f / 32.0f, v[0].u);
    // The bottom edge is y + h on the page: 6 + 12 = 18 of 32.
    EXPECT_FLOAT_EQ(18.0f / 32.0f, v[2].v) << "the page rectangle";
    Graphics_Flush();
    int box[4];
    EXPECT_EQ(10 * 12, Lit(90, 40, 40, 40, box));
    EXPECT_EQ(103, box[0]);
    EXPECT_EQ(55, box[1]);
    EXPECT_EQ(112, box[2]);
    EXPECT_EQ(66, box[3]);
    EXPECT_EQ(texturetest::GradientRGB(4, 6), ScreenPixel(103, 55) & kRGB);
    EXPECT_EQ(texturetest::GradientRGB(13, 17), ScreenPixel(112, 66) & kRGB);

    // Scaled, turned and coloured the same entry still covers its cropped rectangle, about the origin.
    ClearTo(0xFF000000);
    ASSERT_TRUE(DrawTexturePageExt(&e, 0xFFFFFF, 0, 0, 100, 50, 2, 2, 0, 1));
    Graphics_Flush();
    EXPECT_EQ(20 * 24, Lit(90, 40, 80, 80, box));
    // The crop offset is scaled with the image: 100 + 3 x 2 = 106, and for the top 50 + 5 x 2 =
    // 60.
    EXPECT_EQ(106, box[0]);
    EXPECT_EQ(60, box[1]);
}

TEST_F(QuadTest, OriginScaleAndAnglePlaceTheCorners)
{
    TexturePageEntry e = Entry(0, 0, 32, 32, 0, 0, 32, 32, 32, 32);
    ASSERT_TRUE(DrawTexturePageExt(&e, 0xFFFFFF, 16, 16, 100, 100, 2, 2, 0, 1));
    std::vector<VertexPCT> v = Pending();
    // The origin is in unscaled image pixels, so 16 x 2 = 32 lies left of x = 100, and the 64-wide
    // quad ends at 132.
    EXPECT_FLOAT_EQ(100.0f - 32.0f, v[0].x) << "left edge at x - origin x scale";
    EXPECT_FLOAT_EQ(100.0f + 32.0f, v[1].x);
    Graphics_ResetBatch();

    // A quarter turn counter-clockwise: the top edge now runs upwards from (x, y).
    const int32_t id = CreateTextureFromPixels(10, 4, texturetest::Gradient(10, 4).data(), 10 * 4 * 4);
    ASSERT_TRUE(DrawTextureExt(id, 0xFFFFFF, 0, 0, 50, 50, 1, 1, kPi / 2, 1));
    v = Pending();
    // With y pointing down, the turn takes the top right offset (10, 0) to (0, -10) and the bottom
    // left offset (0, 4) to (4, 0), giving (50, 40) and (54, 50).
    EXPECT_NEAR(50.0f, v[1].x, 1e-4f) << "top right";
    EXPECT_NEAR(40.0f, v[1].y, 1e-4f);
    EXPECT_NEAR(54.0f, v[4].x, 1e-4f) << "bottom left";
    EXPECT_NEAR(50.0f, v[4].y, 1e-4f);
    Graphics_ResetBatch();
    // Below the threshold the angle is ignored.
    ASSERT_TRUE(DrawTextureExt(id, 0xFFFFFF, 0, 0, 50, 50, 1, 1, 0.0005f, 1));
    v = Pending();
    EXPECT_FLOAT_EQ(60.0f, v[1].x);
    // Had the angle of 0.0005 been applied, this corner would have risen by 10 x 0.0005 = 0.005,
    // far more than the float comparison tolerates.
    EXPECT_FLOAT_EQ(50.0f, v[1].y);
    Graphics_ResetBatch();
}

TEST_F(QuadTest, ZeroSizesAndMissingTexturesAreHandled)
{
    // The crop width is 0 while the page width is 1. The draw raises the crop width to 1 and
    // writes it back into the caller's entry.
    TexturePageEntry e = Entry(0, 0, 1, 5, 0, 0, 0, 5, 1, 5);
    ASSERT_TRUE(DrawTexturePage(&e, 20, 20));
    EXPECT_EQ(1, e.crop_width) << "the record holds 1 from then on";
    Graphics_Flush();
    int box[4];
    EXPECT_EQ(5, Lit(10, 10, 30, 30, box)) << "one pixel wide";

    // Copied after the draw above, so the copy already has a crop width of 1 and differs from a
    // drawable entry in its texture id alone.
    TexturePageEntry gone = e;
    gone.texture = 999;
    EXPECT_FALSE(DrawTexturePage(&gone, 0, 0));
    EXPECT_FALSE(DrawTexturePage(nullptr, 0, 0));
    EXPECT_FALSE(DrawTexture(-1, 0, 0));
    EXPECT_FALSE(DrawTexturePageExt(&gone, 0, 0, 0, 0, 0, 1, 1, 0, 1));
    // The earlier flush emptied the batch, so a count of 0 shows that none of the refused calls
    // queued anything.
    EXPECT_EQ(0, g_Batch.count);

    const int32_t empty = CreateBlankTexture(0, 0, false, 0, 0);
    ASSERT_TRUE(DrawTextureExt(empty, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1));
    // The draw itself changes the table entry: the size becomes 8 x 8 and the reciprocal 1 / 8 =
    // 0.125.
    EXPECT_EQ(8, GetTextureEntry(empty)->width) << "an empty image draws as 8 x 8";
    EXPECT_FLOAT_EQ(0.125f, GetTextureEntry(empty)->invHeight);
    Graphics_ResetBatch();
}

TEST_F(QuadTest, PartsAreClippedToTheCroppedRectangle)
{
    // The page holds image pixels 5..14 x 5..14 of a 20 x 20 image, at (10, 10) on the page.
    TexturePageEntry e = Entry(10, 10, 10, 10, 5, 5, 10, 10, 20, 20);
    const int before = g_FrameBatchCount;
    // Image pixels 0 to 3 end before the crop begins at 5, so nothing is left after clipping. That
    // counts as success, unlike a missing texture, and must neither queue vertices nor start a
    // batch.
    EXPECT_TRUE(DrawTexturePagePart(&e, 0xFFFFFF, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1)) << "wholly left: true, nothing";
    EXPECT_EQ(0, g_Batch.count);
    EXPECT_EQ(before, g_FrameBatchCount);

    // Image part (2, 3) 10 x 10: the uncovered 3 x 2 is cut off and the start moves by it.
    ASSERT_TRUE(DrawTexturePagePart(&e, 0xFFFFFF, 2, 3, 10, 10, 100, 100, 1, 1, 0, 1));
    std::vector<VertexPCT> v = Pending();
    ASSERT_EQ(6u, v.size());
    // The start moves by what was cut, 100 + 3 and 100 + 2. The remaining 7 x 8 pixels end at 110
    // on both axes.
    EXPECT_FLOAT_EQ(103.0f, v[0].x);
    EXPECT_FLOAT_EQ(102.0f, v[0].y);
    EXPECT_FLOAT_EQ(110.0f, v[1].x) << "7 wide";
    EXPECT_FLOAT_EQ(110.0f, v[2].y) << "bottom left third, 8 high";
    // The clipped part begins at image column 5, which lies at page column 10, so u runs from 10
    // to 10 + 7 = 17.
    EXPECT_FLOAT_EQ(10.0f / 32.0f, v[0].u);
    EXPECT_FLOAT_EQ(17.0f / 32.0f, v[1].u);
    Graphics_Flush();
    int box[4];
    EXPECT_EQ(7 * 8, Lit(90, 90, 40, 40, box));
    EXPECT_EQ(texturetest::GradientRGB(10, 10), ScreenPixel(103, 102) & kRGB);

    // A page holding the image at twice its size maps image pixels to two page pixels.
    TexturePageEntry big = Entry(0, 0, 20, 20, 0, 0, 10, 10, 10, 10);
    ASSERT_TRUE(DrawTexturePagePart(&big, 0xFFFFFF, 2, 0, 4, 4, 0, 0, 1, 1, 0, 1));
    v = Pending();
    // Page width 20 over crop width 10 gives a factor of 2: image columns 2 to 6 become page
    // columns 4 to 12.
    EXPECT_FLOAT_EQ(4.0f / 32.0f, v[0].u);
    EXPECT_FLOAT_EQ(12.0f / 32.0f, v[1].u);
    Graphics_ResetBatch();

    // The general variant clips only the start and may read past the crop.
    TexturePageEntry g = Entry(0, 0, 10, 10, 0, 0, 10, 10, 10, 10);
    ASSERT_TRUE(DrawTexturePageGeneral(&g, ~0u, ~0u, ~0u, ~0u, 4, 0, 10, 10, 0, 0, 1, 1, 0, 1));
    v = Pending();
    EXPECT_FLOAT_EQ(4.0f / 32.0f, v[0].u);
    EXPECT_FLOAT_EQ(14.0f / 32.0f, v[1].u) << "10 page pixels from 4 in";
    Graphics_ResetBatch();
}

TEST_F(QuadTest, CornerIdsMarkEachCornerOfEveryVariant)
{
    g_CornerIdsEnabled = true;
    TexturePageEntry e = Entry(0, 0, 8, 8, 0, 0, 8, 8, 8, 8);
    // The corner's number in this order is spread over two bits, its low bit in bit 0 and its high
    // bit in bit 16. Bottom right is number 2, so bit 0 is clear and bit 16 is set: 0xFFFFFFFE.
    const uint32_t expected[4] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF}; // TL, TR, BR, BL
    auto corner = [](const VertexPCT& v, float x0, float y0) {
        return (v.x > x0 ? 1 : 0) + (v.y > y0 ? 2 : 0); // 0 TL, 1 TR, 2 BL, 3 BR
    };
    // The corner function numbers bottom left 2 and bottom right 3, while the expected list has
    // them the other way round.
    const int toId[4] = {0, 1, 3, 2};
    struct Draw
    {
        const char* what;
        std::function<bool()> draw;
    } draws[] = {
        {"ext", [&] { return DrawTexturePageExt(&e, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1); }},
        {"part", [&] { return DrawTexturePagePart(&e, 0xFFFFFF, 0, 0, 8, 8, 10, 10, 1, 1, 0, 1); }},
        {"general", [&] { return DrawTexturePageGeneral(&e, ~0u, ~0u, ~0u, ~0u, 0, 0, 8, 8, 10, 10, 1, 1, 0, 1); }},
        {"tiled", [&] { return DrawTexturePageTiled(&e, true, false, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 1); }},
    };
    // A small view keeps the tiled draw to a few tiles; the loop looks at the first tile's six
    // vertices.
    SetViewArea(0, 0, 16, 16, 0);
    for (const Draw& d : draws)
    {
        SCOPED_TRACE(d.what);
        ASSERT_TRUE(d.draw());
        const std::vector<VertexPCT> v = Pending();
        ASSERT_GE(v.size(), 6u);
        // The corners are found from positions, since the variants do not emit their vertices in
        // the same order: index 1 is top right for a placed quad but top left for a tile.
        float left = v[0].x, top = v[0].y;
        for (size_t i = 0; i < 6; ++i)
            left = std::min(left, v[i].x), top = std::min(top, v[i].y);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(expected[toId[corner(v[i], left, top)]], v[i].colour) << i;
        Graphics_ResetBatch();
    }
    SetViewArea(0, 0, float(kWindowW), float(kWindowH), 0);
}

TEST_F(QuadTest, TilingRepeatsTheImageOverTheView)
{
    const int32_t id = CreateTextureFromPixels(4, 4, texturetest::Gradient(4, 4).data(), 64);
    // 4 x 0.2 = 0.8, less than one whole pixel. Stepping by a width of 0 would never reach the end
    // of the view, so the draw is refused.
    EXPECT_FALSE(DrawTextureTiled(id, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.2f, 1, 0, 0, 100, 100, 1))
        << "tile width 0";

    // 4 x 4 tiles from x = 2 over a 20 x 8 view: columns from -2, rows from 0.
    const int before = g_FrameBatchCount;
    ASSERT_TRUE(DrawTextureTiled(id, true, true, 0xFFFFFF, 0, 0, 2, 0, 1, 1, 0, 0, 20, 8, 1));
    Graphics_Flush();
    // Columns start at -2, 2, 6, 10, 14 and 18, rows at 0 and 4. The last column runs on to 22,
    // past the 20-wide view, because tiles are not cut at the edge.
    EXPECT_EQ(6 * 2, g_FrameBatchCount - before) << "one fan per tile, each its own draw";
    int box[4];
    EXPECT_EQ(22 * 8, Lit(0, 0, 40, 40, box)) << "columns from -2 to 22 over the 20-wide view";
    EXPECT_EQ(texturetest::GradientRGB(0, 0), ScreenPixel(2, 0) & kRGB);
    // The first tile starts at x = -2, so screen column 0 shows texel column 2, and row 5 is row 1
    // of the second tile.
    EXPECT_EQ(texturetest::GradientRGB(2, 1), ScreenPixel(0, 5) & kRGB);

    TexturePageEntry e = Entry(0, 0, 8, 8, 0, 0, 8, 8, 8, 8);
    EXPECT_FALSE(DrawTexturePageTiled(&e, true, true, 0xFFFFFF, 0, 0, 0, 0, -1, 1, 1));
    // Neither axis tiled: exactly the placed quad at angle 0.
    ASSERT_TRUE(DrawTexturePageTiled(&e, false, false, 0xFFFFFF, 3, 3, 40, 40, 2, 2, 1));
    const std::vector<VertexPCT> tiled = Pending();
    Graphics_ResetBatch();
    ASSERT_TRUE(DrawTexturePageExt(&e, 0xFFFFFF, 3, 3, 40, 40, 2, 2, 0, 1));
    const std::vector<VertexPCT> ext = Pending();
    Graphics_ResetBatch();
    ASSERT_EQ(ext.size(), tiled.size());
    // A bitwise comparison, so the two paths must agree exactly and not just within rounding.
    EXPECT_EQ(0, memcmp(ext.data(), tiled.data(), sizeof(VertexPCT) * ext.size()));

    // Over a 30 x 20 view: 8-pixel steps from before the view's start, rows by columns in one run.
    SetViewArea(0, 0, 30, 20, 0);
    ASSERT_TRUE(DrawTexturePageTiled(&e, true, true, 0xFFFFFF, 0, 0, 3, 5, 1, 1, 1));
    const std::vector<VertexPCT> v = Pending();
    const float left = g_ViewRect[0], right = g_ViewRect[2], top = g_ViewRect[1], bottom = g_ViewRect[3];
    // For a view rectangle of exactly 30 x 20 this is int(37 / 8 + 2) = 6 columns and int(27 / 8 +
    // 2) = 5 rows, or 180 vertices. The surplus covers the tile that begins before the view.
    const int columns = int((8 - 1 + right - left) / 8 + 2), rows = int((8 - 1 + bottom - top) / 8 + 2);
    EXPECT_EQ(size_t(columns * rows * 6), v.size());
    // With the view starting at 0 this is 3 + 0 - 8 = -5, so the second column lands on the
    // requested x of 3.
    EXPECT_FLOAT_EQ(std::fmod(3 - left, 8.0f) + left - 8, v[1].x) << "first tile's top left";
    EXPECT_FLOAT_EQ(v[1].x + 8, v[6 + 1].x) << "next column";
    Graphics_Flush();
    SetViewArea(0, 0, float(kWindowW), float(kWindowH), 0);
    ClearTo(0xFF000000);
    SetViewArea(0, 0, 30, 20, 0);
    ASSERT_TRUE(DrawTexturePageTiled(&e, true, true, 0xFFFFFF, 0, 0, 3, 5, 1, 1, 1));
    Graphics_Flush();
    SetViewArea(0, 0, float(kWindowW), float(kWindowH), 0);
    // Drawn through the 30 x 20 view stretched over the window: every window pixel is lit.
    EXPECT_EQ(kWindowW * kWindowH, Lit(0, 0, kWindowW, kWindowH, box));
}

// A view or room far larger than any screen would ask for billions of tiles: the draw returns at once,
// emitting nothing, for both kinds of texture and whichever axis is vast.
TEST_F(QuadTest, TilingOverAVastAreaDrawsNothing)
{
    const int32_t id = CreateTextureFromPixels(4, 4, texturetest::Gradient(4, 4).data(), 64);
    TexturePageEntry e = Entry(0, 0, 8, 8, 0, 0, 8, 8, 8, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Area
    {
        // The last two rows probe the arithmetic: 3.0e38 is close to the largest float, so further
        // sums can overflow, and a NaN makes every ordered comparison false, which would slip past
        // a plain "too many" test.
        float w, h;
    } const areas[] = {{1e9f, 1e9f}, {1e9f, 8}, {8, 1e9f}, {3.0e38f, 3.0e38f}, {nan, 8}};
    for (const Area& a : areas)
    {
        Graphics_ResetBatch();
        EXPECT_FALSE(DrawTextureTiled(id, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 0, a.w, a.h, 1)) << a.w << " x " << a.h;
        SetViewArea(0, 0, a.w, a.h, 0);
        EXPECT_FALSE(DrawTexturePageTiled(&e, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 1)) << a.w << " x " << a.h;
        EXPECT_TRUE(Pending().empty());
        SetViewArea(0, 0, float(kWindowW), float(kWindowH), 0);
    }
    // A 1024 x 1024 area of 4 x 4 tiles stays well inside the limit.
    EXPECT_TRUE(DrawTextureTiled(id, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 0, 1024, 1024, 1));
    Graphics_ResetBatch();
}

TEST_F(QuadTest, WholeTexturesAndBackendQuads)
{
    ASSERT_TRUE(DrawTexture(m_page, 5, 5));
    Graphics_Flush();
    int box[4];
    EXPECT_EQ(32 * 32, Lit(0, 0, 64, 64, box));
    // The page starts at x = 5, so its last column, 31, lands on 36.
    EXPECT_EQ(texturetest::GradientRGB(31, 0), ScreenPixel(36, 5) & kRGB);

    ClearTo(0xFF000000);
    // Red only, half the texture width, over a 16 x 16 square.
    ASSERT_TRUE(DrawTexturePart(m_page, 0x0000FF, 8, 0, 16, 16, 0, 0, 1, 1, 0, 1));
    Graphics_Flush();
    // The tint's low byte is red, so green and blue drop out and the gradient's red at texel (8,
    // 0) remains.
    EXPECT_EQ(texturetest::GradientRGB(8, 0) & 0xFF, ScreenPixel(0, 0) & kRGB);
    EXPECT_EQ(16 * 16, Lit(0, 0, 40, 40, box));

    ClearTo(0xFF000000);
    ASSERT_TRUE(DrawTextureGeneral(m_page, 0xFFFFFF, 0xFFFFFF, 0x00FF00, 0x00FF00, 0, 0, 4, 4, 0, 0, 2, 2, 0, 1));
    // The corners go clockwise from the top left. Ten pixels span 10 / 32 of the texture, one
    // texel per pixel, so pixel (59, 59) shows texel (9, 9). The quad lies clear of the 8 x 8 one,
    // so their areas add up.
    ASSERT_TRUE(DrawBackendTextureQuad(GetBackendTexture(m_page), ~0u, ~0u, ~0u, ~0u, 50, 50, 60, 50, 60, 60, 50, 60, 0,
                                       0, 10.0f / 32, 10.0f / 32));
    Graphics_Flush();
    EXPECT_EQ(8 * 8 + 10 * 10, Lit(0, 0, 80, 80, box));
    EXPECT_EQ(texturetest::GradientRGB(9, 9), ScreenPixel(59, 59) & kRGB);
    EXPECT_FALSE(DrawTextureGeneral(999, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1));
}
} // namespace
