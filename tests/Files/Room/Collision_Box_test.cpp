// Collision boxes from sprite, scale, angle and position, and the shape tests on top of them:
// float and whole-pixel boxes, rotated-rectangle masks and precise masks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Files/Object/Instance_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
// Fixture for tests that call the collision code with no room or game loaded. MakeSprite builds a
// sprite from pixels in memory, Make builds an instance around it by writing its fields, and the
// test then asks the instance or Collision_Instance directly. The instances belong to m_instances.
class CollisionBox : public ::testing::Test
{
  protected:
    // Instances go before the sprites their indices refer to. The pixel mode is a global, so a
    // test that left it at 1 would change the boxes of the tests after it.
    void TearDown() override
    {
        for (CInstance* inst : m_instances) delete inst;
        Sprite_Free();
        g_WholePixelCollision = 0;
    }
    // A w x h sprite whose box is the whole frame; leftOpaque columns are opaque (all when -1).
    int32_t MakeSprite(int32_t w, int32_t h, bool precise, bool rotatedBox, int32_t leftOpaque = -1, int32_t xorig = 0,
                       int32_t yorig = 0)
    {
        std::vector<uint8_t> rgba(size_t(w * h * 4), 0xFF);
        // Only the alpha byte, the fourth of each pixel, is cleared. With w 16 and leftOpaque 8,
        // columns 8 to 15 become transparent; 0 would clear the whole frame.
        if (leftOpaque >= 0)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = leftOpaque; x < w; ++x) rgba[size_t((y * w + x) * 4 + 3)] = 0;
        const int32_t index = Sprite_CreateEmpty();
        CSprite* s = Sprite_Data(index);
        s->LoadFromPixels(rgba.data(), w, h, 1, precise, true, false, xorig, yorig, true);
        // Set after loading, so the box is the full frame even when half the pixels are
        // transparent. These edges are inclusive: a 16 pixel frame ends at 15, although its float
        // box is 16 wide.
        s->bbox_left = 0;
        s->bbox_top = 0;
        s->bbox_right = float(w - 1);
        s->bbox_bottom = float(h - 1);
        s->rotated_box = rotatedBox ? 1 : 0;
        return index;
    }
    CInstance* Make(int32_t sprite, float x, float y, float xs = 1, float ys = 1, float angle = 0)
    {
        CInstance* inst = new CInstance();
        inst->i_spriteindex = sprite;
        inst->i_x = x;
        inst->i_y = y;
        inst->i_imagescalex = xs;
        inst->i_imagescaley = ys;
        inst->i_imageangle = angle;
        // The fields above are written directly, so nothing else marks the box as out of date. The
        // first collision test or Compute_BoundingBox call then works from the new values.
        inst->m_instFlags |= IF_BBOXDIRTY;
        m_instances.push_back(inst);
        return inst;
    }
    std::vector<CInstance*> m_instances;
};
} // namespace

TEST_F(CollisionBox, BoxesFromScaleAngleAndPosition)
{
    const int32_t plain = MakeSprite(16, 16, false, false);
    const int32_t centred = MakeSprite(16, 16, false, false, -1, 8, 8);
    struct Case
    {
        const char* what;
        int32_t sprite;
        float x, y, xs, ys, angle;
        bool whole;
        float box[4];
    };
    // Width and height of a 16 pixel side turned by 30 degrees: 16 cos 30 = 13.86 and 16 sin 30 =
    // 8. Positive angles turn upwards on screen, so the top moves from 10 to 2, the right edge is
    // 10 + 13.86 + 8 = 31.86 and the bottom 23.86.
    const float c30 = 16 * 0.8660254f, s30 = 8.0f;
    // Edges are left, top, right, bottom. A negative scale still gives ordered edges: mirrored
    // spans 10 - 16 = -6 to 10. The centred sprite at half scale starts at 10 - 8 * 0.5 = 6.
    // Whole-pixel boxes end on the last covered pixel, 25 where the float box ends at 26.
    const Case cases[] = {
        {"float", plain, 10, 10, 1, 1, 0, false, {10, 10, 26, 26}},
        {"whole pixel", plain, 10, 10, 1, 1, 0, true, {10, 10, 25, 25}},
        {"mirrored", plain, 10, 10, -1, 1, 0, false, {-6, 10, 10, 26}},
        {"flipped twice as tall", plain, 10, 10, 1, -2, 0, false, {10, -22, 26, 10}},
        {"origin in the middle", centred, 10, 10, 0.5f, 0.5f, 0, false, {6, 6, 14, 14}},
        {"half pixel whole", plain, 10.5f, 10.5f, 1, 1, 0, true, {10, 10, 25, 25}}, // ties to even
        {"angle 90", plain, 10, 10, 1, 1, 90, false, {10, -6, 26, 10}},
        {"angle 30", plain, 10, 10, 1, 1, 30, false, {10, 10 - s30, 10 + c30 + s30, 10 + c30}},
        {"angle 30 whole", plain, 10, 10, 1, 1, 30, true, {10, 2, 31, 23}},
    };
    for (const Case& c : cases)
    {
        g_WholePixelCollision = c.whole ? 1 : 0;
        CInstance* inst = Make(c.sprite, c.x, c.y, c.xs, c.ys, c.angle);
        Compute_BoundingBox(inst, false);
        EXPECT_EQ(inst->m_instFlags & IF_BBOXDIRTY, 0u) << c.what;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(inst->i_bbox[k], c.box[k], 1e-4) << c.what << " edge " << k;
    }

    // In both modes the point (25.5, 15) hits the box at (10, 10) and (26, 15) misses it.
    for (uint8_t whole : {0, 1})
    {
        // The stored right edge differs between the modes, 26 or 25, so the point test has to
        // count all of pixel 25 in whole-pixel mode for 25.5 to hit in both.
        g_WholePixelCollision = whole;
        // No Compute_BoundingBox call here: the point test itself must refresh the dirty box.
        CInstance* inst = Make(plain, 10, 10);
        EXPECT_TRUE(inst->CollisionPoint(false, 25.5f, 15));
        EXPECT_FALSE(inst->CollisionPoint(false, 26, 15));
        EXPECT_TRUE(inst->CollisionPoint(false, 10, 10));
        EXPECT_FALSE(inst->CollisionPoint(false, 9.9f, 15));
    }
}

TEST_F(CollisionBox, WithoutASpriteTheBoxIsThePositionAndNothingCollides)
{
    CInstance* a = Make(-1, 40, 50);
    CInstance* b = Make(-1, 40, 50);
    // Set by hand to show that computing the box clears a stale precise flag when there is no
    // sprite to back it.
    a->m_instFlags |= IF_PRECISE;
    Compute_BoundingBox(a, false);
    EXPECT_EQ(a->i_bbox[0], 40);
    EXPECT_EQ(a->i_bbox[1], 50);
    EXPECT_EQ(a->i_bbox[2], 40);
    EXPECT_EQ(a->i_bbox[3], 50);
    EXPECT_EQ(a->m_instFlags & (IF_PRECISE | IF_BBOXDIRTY), 0u);
    // The point lies exactly on the degenerate box, so the miss comes from the absent sprite and
    // not from the coordinates.
    EXPECT_FALSE(a->CollisionPoint(false, 40, 50));
    EXPECT_FALSE(a->CollisionRectangle(false, 0, 0, 100, 100));
    EXPECT_FALSE(Collision_Instance(a, b, true));
}

TEST_F(CollisionBox, RotatedRectangleMasksUseSeparatingAxes)
{
    const int32_t plain = MakeSprite(16, 16, false, false);
    // Same pixels and size as the plain sprite; only the rotated-box setting differs, so any
    // difference in the answers below comes from that.
    const int32_t turned = MakeSprite(16, 16, false, true);
    // At 45 degrees the square is a diamond inside its box (100..122.6, 88.7..111.3).
    CInstance* boxed = Make(plain, 100, 100, 1, 1, 45);
    CInstance* diamond = Make(turned, 100, 100, 1, 1, 45);
    struct Case
    {
        const char* what;
        float x1, y1, x2, y2;
        bool boxHit, diamondHit;
    };
    // Points leave x2 and y2 unused. The diamond's upper left edge is the line x + y = 200, so
    // (101, 89.5), with sum 190.5, is outside it but inside the box.
    const Case points[] = {
        {"box corner", 101, 89.5f, 0, 0, true, false},
        {"centre", 111, 100, 0, 0, true, true},
        {"outside both", 130, 100, 0, 0, false, false},
    };
    for (const Case& c : points)
    {
        EXPECT_EQ(boxed->CollisionPoint(false, c.x1, c.y1), c.boxHit) << c.what;
        EXPECT_EQ(diamond->CollisionPoint(false, c.x1, c.y1), c.diamondHit) << c.what;
    }
    // The far corner of the first rectangle, (102, 91), sums to 193, still short of 200, so the
    // whole rectangle misses the diamond.
    const Case shapes[] = {
        {"rectangle in the corner", 100, 89, 102, 91, true, false},
        {"rectangle over the centre", 108, 97, 114, 103, true, true},
    };
    for (const Case& c : shapes)
    {
        EXPECT_EQ(boxed->CollisionRectangle(false, c.x1, c.y1, c.x2, c.y2), c.boxHit) << c.what;
        EXPECT_EQ(diamond->CollisionRectangle(false, c.x2, c.y2, c.x1, c.y1), c.diamondHit) << c.what; // any order
        EXPECT_EQ(boxed->CollisionEllipse(false, c.x1, c.y1, c.x2, c.y2), c.boxHit) << c.what;
        EXPECT_EQ(diamond->CollisionEllipse(false, c.x1, c.y1, c.x2, c.y2), c.diamondHit) << c.what;
    }
    // A segment through the corner of the box misses the diamond; one through its middle meets it.
    EXPECT_TRUE(boxed->CollisionLine(false, 99, 91, 103, 89));
    EXPECT_FALSE(diamond->CollisionLine(false, 99, 91, 103, 89));
    EXPECT_TRUE(diamond->CollisionLine(false, 90, 100, 130, 100));
    // Another instance in the box's corner: the boxes meet, the diamond does not.
    CInstance* near = Make(plain, 119, 105);
    // The diamond's lower right edge is x + y = 222.6. The nearest corner of the other box, (119,
    // 105), sums to 224 and just misses it, while the outer box reaches to (122.6, 111.3) and
    // overlaps.
    EXPECT_TRUE(Collision_Instance(boxed, near, true));
    EXPECT_FALSE(Collision_Instance(diamond, near, true));
    EXPECT_FALSE(Collision_Instance(near, near, true));
}

TEST_F(CollisionBox, PreciseMasksDecideOnlyWhenAskedFor)
{
    const int32_t half = MakeSprite(16, 16, true, false, 8); // the right half is transparent
    const int32_t solid = MakeSprite(4, 4, false, false);
    CInstance* inst = Make(half, 10, 10);
    // Computing the box also takes the precise flag over from the sprite, which the next line
    // checks.
    Compute_BoundingBox(inst, false);
    EXPECT_NE(inst->m_instFlags & IF_PRECISE, 0u);
    EXPECT_TRUE(inst->CollisionPoint(false, 22, 15));
    // With the instance at x 10, the transparent half covers 18 to 26. Point 22 falls in column
    // 12, inside the box but on no opaque pixel.
    EXPECT_FALSE(inst->CollisionPoint(true, 22, 15));
    EXPECT_TRUE(inst->CollisionPoint(true, 12, 15));
    EXPECT_TRUE(inst->CollisionRectangle(false, 20, 12, 24, 14));
    EXPECT_FALSE(inst->CollisionRectangle(true, 20, 12, 24, 14));
    EXPECT_FALSE(inst->CollisionLine(true, 20, 12, 24, 20));
    // Starts at x 12 on opaque pixels, unlike the line above, which stays within the transparent
    // half from end to end.
    EXPECT_TRUE(inst->CollisionLine(true, 12, 12, 24, 20));
    // Against another instance the pixel test always decides when either mask is precise.
    CInstance* inHole = Make(solid, 20, 12);
    CInstance* onPixels = Make(solid, 14, 12);
    // The 4 x 4 square covers x 20 to 24, all transparent in the other mask; the one at 14 covers
    // opaque columns 4 to 7.
    EXPECT_FALSE(Collision_Instance(inst, inHole, true));
    EXPECT_TRUE(Collision_Instance(inst, onPixels, true));
    // A destroyed instance never collides.
    onPixels->m_instFlags |= IF_MARKED;
    EXPECT_FALSE(Collision_Instance(inst, onPixels, true));
    EXPECT_FALSE(onPixels->CollisionPoint(false, 15, 13));
}

TEST_F(CollisionBox, HugeInfiniteAndNaNValuesConvertWithoutUndefinedBehaviour)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case
    {
        double value;
        int32_t truncated, rounded;
    };
    // Truncation goes towards zero and rounding sends ties to the even number, so 2.5 gives 2 and
    // 3.5 gives 4. NaN becomes 0 and values beyond the int32_t range clamp to its ends, because a
    // plain cast of such a double is undefined in C++.
    const Case cases[] = {{2.5, 2, 2},           {-2.5, -2, -2},          {3.5, 3, 4},
                          {nan, 0, 0},           {inf, INT32_MAX, INT32_MAX}, {-inf, INT32_MIN, INT32_MIN},
                          {1e10, INT32_MAX, INT32_MAX}, {-1e300, INT32_MIN, INT32_MIN}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Collision_ToInt(c.value), c.truncated) << c.value;
        EXPECT_EQ(Collision_RoundInt(c.value), c.rounded) << c.value;
    }
    // Boxes and precise tests at such positions and scales answer without a sanitizer report.
    const int32_t precise = MakeSprite(8, 8, true, false, 4);
    for (uint8_t whole : {0, 1})
    {
        g_WholePixelCollision = whole;
        // Each value serves as a position for one instance and as scale and angle for the other.
        // 3e38 is finite, but multiplying it by the 8 pixel size overflows a float.
        for (float v : {float(nan), float(inf), -float(inf), 3e38f})
        {
            CInstance* a = Make(precise, v, 10, 1, 1, 0);
            CInstance* b = Make(precise, 10, 10, v, v, v);
            a->CollisionPoint(true, v, v);
            b->CollisionPoint(true, 12, 12);
            b->CollisionEllipse(true, 0, 0, v, v);
            b->CollisionLine(true, 0, 0, v, 20);
            Collision_Instance(a, b, true);
        }
    }
}
