/*
 * Checks how sprites get their collision masks and how those masks answer collision questions.
 * Sprites are built in memory from rows of text, or given packed mask bits; masks then come from
 * BuildBitmapMasks, BuildMasks or GetMask, and MaskRows turns them back into text for comparison.
 * The later tests put solid sprites at known places and ask about pairs, points, rectangles,
 * ellipses and lines, mostly one pixel inside and one pixel outside an edge. Whole-pixel
 * collision, the epsilon and the profiler are process-wide state, so tests that change them put
 * them back or reset them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Files/Code/VM_Handlers.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Math.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace
{
using Rows = std::vector<std::string>;

// Frame pixels as text: '.' alpha 0, ':' alpha 10, '+' alpha 128, '#' alpha 255.
uint32_t AlphaOf(char c)
{
    // Alpha 10 equals the tolerance that several tests pass, so ':' sits right on the limit:
    // visible at tolerance 0, but not above tolerance 10. Any character not listed counts as
    // clear.
    switch (c)
    {
    case ':': return 10;
    case '+': return 128;
    case '#': return 255;
    default: return 0;
    }
}

// A bitmap sprite made in memory, one bitmap per frame, with a full collision box.
std::unique_ptr<CSprite> MakeSprite(const std::vector<Rows>& frames, int32_t xo = 0, int32_t yo = 0)
{
    auto s = std::make_unique<CSprite>();
    const int32_t n = int32_t(frames.size());
    // Frame 0 sets the size for the whole sprite. Other frames need at least as many rows and
    // columns, since the copy loop indexes them without a check.
    const int32_t h = int32_t(frames[0].size()), w = int32_t(frames[0][0].size());
    s->width = w;
    s->height = h;
    s->xoffset = xo;
    s->yoffset = yo;
    s->num_subimages = n;
    s->num_bitmaps = n;
    // The array and the bitmaps are handed to the sprite; nothing in this helper frees them.
    s->bitmaps = static_cast<CBitmap32**>(MEM_ALLOC(uint64_t(n) * sizeof(CBitmap32*)));
    for (int32_t f = 0; f < n; ++f)
    {
        auto* b = new CBitmap32();
        b->InitBlank(w, h, 0);
        uint32_t* px = b->GetPixels();
        // Every pixel is white and differs only in its top byte, the alpha. The shift binds
        // tighter than the or, so the alpha is moved into place before the colour is added.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                px[y * w + x] = AlphaOf(frames[f][size_t(y)][size_t(x)]) << 24 | 0x00FFFFFFu;
        s->bitmaps[f] = b;
    }
    // Box edges are inclusive pixel numbers, so a sprite 4 wide has its right edge at 3.
    s->bbox_left = s->bbox_top = 0.0f;
    s->bbox_right = float(w - 1);
    s->bbox_bottom = float(h - 1);
    return s;
}

// A solid w x h sprite whose one mask covers every pixel.
std::unique_ptr<CSprite> SolidSprite(int32_t w, int32_t h, int32_t xo = 0, int32_t yo = 0)
{
    // The masks are built here because a sprite without masks answers true to point, rectangle,
    // ellipse and line tests, which would hide a wrong mapping.
    auto s = MakeSprite({Rows(size_t(h), std::string(size_t(w), '#'))}, xo, yo);
    s->BuildBitmapMasks();
    return s;
}

// Masks in memory use one byte per pixel with rows of exactly the sprite's width, unlike the
// packed stored form. The mask must already exist; the index is not checked.
Rows MaskRows(const CSprite& s, int32_t i)
{
    Rows rows;
    for (int32_t y = 0; y < s.height; ++y)
    {
        std::string row;
        for (int32_t x = 0; x < s.width; ++x)
            row += s.masks[i].bytes[y * s.width + x] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// The option is a process-wide switch; each test that needs it sets it and puts it back.
class WholePixel
{
  public:
    // The initializer saves the old value before the body overwrites it. A scoped object also
    // restores the option when a failed ASSERT leaves the test early.
    explicit WholePixel(bool on) : m_kept(g_WholePixelCollision) { g_WholePixelCollision = on ? 1 : 0; }
    ~WholePixel() { g_WholePixelCollision = m_kept; }

  private:
    uint8_t m_kept;
};

// ---- Masks ----

TEST(SpriteMaskTest, StoredMasksUnpackMostSignificantBitFirstWithRowsPaddedToBytes)
{
    // 10 x 2, two masks of 2 bytes per row. Mask 0: row 0 pixels 0 and 8, row 1 pixel 9.
    // Mask 1: row 0 pixel 7, row 1 pixels 1 and 8.
    static const uint8_t bits[8] = {0x80, 0x80, 0x00, 0x40, 0x01, 0x00, 0x40, 0x80};
    CSprite s;
    s.width = 10;
    s.height = 2;
    s.num_subimages = 2;
    s.mask_data = bits;
    s.mask_data_count = 2;
    // Starts cleared, so the check below shows that GetMask sets it on finding one stored mask for
    // each of the two frames.
    s.mask_per_frame = 0;
    s.GetMask();
    ASSERT_TRUE(s.masks_ready);
    ASSERT_EQ(2, s.num_masks);
    EXPECT_TRUE(s.mask_per_frame);
    // Ten by two pixels at one byte each; the six padding bits at the end of each stored row are
    // dropped.
    EXPECT_EQ(20, s.masks[0].size);
    EXPECT_EQ((Rows{"#.......#.", ".........#"}), MaskRows(s, 0));
    EXPECT_EQ((Rows{".......#..", ".#......#."}), MaskRows(s, 1));

    // Unpacked once: a later call keeps the same masks.
    const uint8_t* kept = s.masks[0].bytes;
    s.GetMask();
    // Comparing the addresses shows that the second call did not allocate and unpack again.
    EXPECT_EQ(kept, s.masks[0].bytes);

    // Freeing keeps the stored masks, so they unpack again.
    s.FreeMasks();
    EXPECT_FALSE(s.masks_ready);
    EXPECT_EQ(0, s.num_masks);
    s.GetMask();
    EXPECT_EQ((Rows{"#.......#.", ".........#"}), MaskRows(s, 0));
}

// The frame number wraps in both directions: with two masks, 2 and -4 select mask 0 and -1 selects
// mask 1. A plain remainder in C++ would give -1 there and index before the array.
TEST(SpriteMaskTest, FrameNumbersSelectMasksModuloTheMaskCount)
{
    // Two masks of a 2 x 1 sprite: mask 0 is pixel 0, mask 1 is pixel 1.
    static const uint8_t bits[2] = {0x80, 0x40};
    CSprite s;
    s.width = 2;
    s.height = 1;
    s.num_subimages = 2;
    s.mask_data = bits;
    s.mask_data_count = 2;
    struct Case
    {
        int32_t frame;
        bool pixel0, pixel1;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, false}, {-1, false, true}, {-4, true, false}};
    for (const Case& c : cases)
    {
        // The arguments are the frame, the instance position, the tested point, the two scales and
        // the angle. Masks were not unpacked beforehand, so the first call also shows that the
        // test does this itself.
        EXPECT_EQ(c.pixel0, s.CollidePoint(c.frame, 0, 0, 0, 0, 1, 1, 0)) << "frame " << c.frame;
        EXPECT_EQ(c.pixel1, s.CollidePoint(c.frame, 0, 0, 1, 0, 1, 1, 0)) << "frame " << c.frame;
    }

    // Four frames and one stored mask: every frame uses it.
    CSprite one;
    one.width = 2;
    one.height = 1;
    one.num_subimages = 4;
    one.mask_data = bits;
    one.mask_data_count = 1;
    for (int32_t f = -1; f < 4; ++f)
    {
        EXPECT_TRUE(one.CollidePoint(f, 0, 0, 0, 0, 1, 1, 0)) << "frame " << f;
        EXPECT_FALSE(one.CollidePoint(f, 0, 0, 1, 0, 1, 1, 0)) << "frame " << f;
    }
    // One mask for four frames leaves the flag off. It is read after the calls above, which have
    // unpacked the mask.
    EXPECT_FALSE(one.mask_per_frame);
}

TEST(SpriteMaskTest, BitmapMasksComeFromNonZeroAlphaOnlyWhenTheSpriteCollidesByMask)
{
    // The ':' pixel has alpha 10 and still becomes solid, since this way of building takes any
    // alpha except 0 and uses no tolerance.
    auto s = MakeSprite({{"#:.", "..+"}, {"...", ".#."}});
    s->BuildBitmapMasks();
    ASSERT_TRUE(s->masks_ready);
    ASSERT_EQ(2, s->num_masks);
    EXPECT_EQ((Rows{"##.", "..#"}), MaskRows(*s, 0));
    EXPECT_EQ((Rows{"...", ".#."}), MaskRows(*s, 1));

    // No masks without precise collision, without background removal, or for data-file frames.
    struct Case
    {
        const char* what;
        // Each change breaks a single condition, so a failure points at the condition that was
        // ignored.
        void (*change)(CSprite&);
    } cases[] = {
        {"use_mask off", [](CSprite& t) { t.use_mask = 0; }},
        {"transparent off", [](CSprite& t) { t.transparent = 0; }},
        {"not a bitmap sprite", [](CSprite& t) { t.type = SPRITE_VECTOR; }},
    };
    for (const Case& c : cases)
    {
        auto t = MakeSprite({{"#"}});
        t->BuildBitmapMasks();
        // Masks exist before the change, so the second build has to remove them; leaving old masks
        // in place would also be a failure.
        ASSERT_TRUE(t->masks_ready);
        c.change(*t);
        t->BuildBitmapMasks();
        EXPECT_FALSE(t->masks_ready) << c.what;
        EXPECT_EQ(0, t->num_masks) << c.what;
        // Puts the type back, so the sprite is destroyed as the bitmap sprite it was made as.
        t->type = SPRITE_BITMAP;
    }
    TexturePageEntry entry = {};
    TexturePageEntry* table[1] = {&entry};
    auto d = MakeSprite({{"#"}});
    // The array comes from the engine's allocator while the entry itself lives on the stack. The
    // entry is declared before the sprite and so outlives it.
    d->page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(table)));
    d->page_entries[0] = table[0];
    d->BuildBitmapMasks();
    EXPECT_FALSE(d->masks_ready);
}

struct ShapeCase
{
    const char* what;
    MaskShape shape;
    // In these cases 0 finds the box from the pixels, 1 takes the full frame and 2 uses the box
    // given.
    int32_t boxMode;
    float box[4];
    // Compared with the alpha in the top byte of a pixel, which is why the cases shift it by 24. A
    // pixel has to lie above it: alpha 10 fails against 10u << 24 and alpha 128 passes.
    uint32_t tolerance;
    Rows frame;
    Rows mask;
    float expectBox[4];
};

// Apart from the precise kind, a shape fills its area whatever the pixels are, so the manual
// rectangle gives a solid mask over a clear frame. In the automatic case the ':' corners do not
// exceed the tolerance, the pixels at 1, 1 and 2, 2 do, and the rectangle then covers all four
// pixels between them.
TEST(SpriteMaskTest, BuiltMasksFillTheirShapeOverTheCollisionBox)
{
    const Rows solid5 = {"#####", "#####", "#####", "#####", "#####"};
    const ShapeCase cases[] = {
        {"rectangle over a manual box", MASK_RECTANGLE, 2, {1, 1, 3, 2}, 0, {"....", "....", "....", "...."},
         {"....", ".###", ".###", "...."}, {1, 1, 3, 2}},
        {"ellipse over the full frame", MASK_ELLIPSE, 1, {}, 0, solid5, {".###.", "#####", "#####", "#####", ".###."},
         {0, 0, 4, 4}},
        {"diamond over the full frame", MASK_DIAMOND, 1, {}, 0, solid5, {"..#..", ".###.", "#####", ".###.", "..#.."},
         {0, 0, 4, 4}},
        {"ellipse over a one-pixel box", MASK_ELLIPSE, 2, {2, 1, 2, 1}, 0, {"....", "....", "...."},
         {"....", "..#.", "...."}, {2, 1, 2, 1}},
        {"precise, alpha above the tolerance", MASK_PRECISE, 1, {}, 10u << 24, {".:+#", "#+:."},
         {"..##", "##.."}, {0, 0, 3, 1}},
        {"precise, tolerance 0 takes every visible pixel", MASK_PRECISE, 1, {}, 0, {".:+#", "#+:."},
         {".###", "###."}, {0, 0, 3, 1}},
        {"automatic box from the pixels above the tolerance", MASK_RECTANGLE, 0, {}, 10u << 24,
         {":...", ".+..", "..#.", "...:"}, {"....", ".##.", ".##.", "...."}, {1, 1, 2, 2}},
        {"manual box clamped into the frame", MASK_RECTANGLE, 2, {-5, -5, 500, 500}, 0, {"...", "..."},
         {"###", "###"}, {0, 0, 2, 1}},
    };
    for (const ShapeCase& c : cases)
    {
        auto s = MakeSprite({c.frame});
        // The first argument keeps the frames separate, which makes no difference with one frame.
        s->BuildMasks(true, c.boxMode, c.box, c.shape, c.tolerance);
        ASSERT_TRUE(s->masks_ready) << c.what;
        ASSERT_EQ(1, s->num_masks) << c.what;
        EXPECT_EQ(c.mask, MaskRows(*s, 0)) << c.what;
        EXPECT_EQ(c.boxMode, s->bbox_mode) << c.what;
        EXPECT_EQ(c.expectBox[0], s->bbox_left) << c.what;
        EXPECT_EQ(c.expectBox[1], s->bbox_top) << c.what;
        EXPECT_EQ(c.expectBox[2], s->bbox_right) << c.what;
        EXPECT_EQ(c.expectBox[3], s->bbox_bottom) << c.what;
    }
}

TEST(SpriteMaskTest, ManualBoxOfALargeSpriteIsClampedAndUnknownModesKeepTheBox)
{
    // The sides differ, so swapping width and height in the clamp would give a wrong edge: the
    // right one is 64 - 1 = 63 and the bottom one 32 - 1 = 31.
    auto s = MakeSprite({Rows(32, std::string(64, '.'))});
    const float box[4] = {-5, -5, 500, 500};
    s->BuildMasks(true, 2, box, MASK_RECTANGLE, 0);
    EXPECT_EQ(0.0f, s->bbox_left);
    EXPECT_EQ(0.0f, s->bbox_top);
    EXPECT_EQ(63.0f, s->bbox_right);
    EXPECT_EQ(31.0f, s->bbox_bottom);

    // A box that matches neither the full frame nor the one passed in, so it can survive the next
    // call only by being left alone.
    s->bbox_left = 3;
    s->bbox_top = 4;
    s->bbox_right = 5;
    s->bbox_bottom = 6;
    s->BuildMasks(true, 7, box, MASK_RECTANGLE, 0);
    EXPECT_EQ(7, s->bbox_mode);
    EXPECT_EQ(3.0f, s->bbox_left);
    EXPECT_EQ(6.0f, s->bbox_bottom);
    // Pixel 3, 4 is the box's top left corner and pixel 3, 3 lies one row above it. The bytes are
    // indexed as row x 64 + column.
    EXPECT_TRUE(s->masks[0].bytes[4 * 64 + 3]);
    EXPECT_FALSE(s->masks[0].bytes[3 * 64 + 3]);

    // A box left reaching past the frame fills only frame pixels.
    s->bbox_left = -3;
    s->bbox_top = 30;
    s->bbox_right = 70;
    s->bbox_bottom = 40;
    s->BuildMasks(true, 7, box, MASK_RECTANGLE, 0);
    // The last pixel of the frame is filled although the box runs on to column 70 and row 40;
    // filling those too would write past the mask's 64 x 32 bytes. Row 29 is just above the box
    // and stays clear.
    EXPECT_TRUE(s->masks[0].bytes[31 * 64 + 63]);
    EXPECT_FALSE(s->masks[0].bytes[29 * 64 + 0]);
}

TEST(SpriteMaskTest, AutomaticBoxTrimsOwnedPageEntriesToTheVisiblePixels)
{
    // The first frame's visible pixels are at 1, 1 and 2, 2, which makes a trimmed area of 2 x 2
    // at 1, 1. The second frame has none.
    auto s = MakeSprite({{"....", ".:..", "..#.", "...."}, {"....", "....", "....", "...."}});
    s->CreatePageEntries();
    ASSERT_TRUE(s->owns_page_entries);
    for (int pass = 0; pass < 2; ++pass)
    {
        // The second pass must leave the entries as the first one did.
        s->BuildMasks(true, 0, nullptr, MASK_PRECISE, 0);
        // Both the offset within the frame and the position on the page move by the trim. A second
        // pass that trimmed the trimmed entry again would push x from 1 to 2.
        const TexturePageEntry* e = s->page_entries[0];
        EXPECT_EQ(1, e->x_offset) << "pass " << pass;
        EXPECT_EQ(1, e->y_offset);
        EXPECT_EQ(2, e->crop_width);
        EXPECT_EQ(2, e->crop_height);
        EXPECT_EQ(2, e->w);
        EXPECT_EQ(2, e->h);
        EXPECT_EQ(1, e->x);
        EXPECT_EQ(1, e->y);
        EXPECT_EQ(4, e->original_width);
        // A blank frame keeps one pixel at its corner, so its entry does not shrink to a width or
        // height of 0.
        const TexturePageEntry* empty = s->page_entries[1];
        EXPECT_EQ(0, empty->x_offset);
        EXPECT_EQ(0, empty->y_offset);
        EXPECT_EQ(1, empty->crop_width);
        EXPECT_EQ(1, empty->crop_height);
        EXPECT_EQ(0, empty->x);
    }
    // The blank second frame adds nothing to the box; otherwise the left edge would be 0.
    EXPECT_EQ(1.0f, s->bbox_left);
    EXPECT_EQ(2.0f, s->bbox_right);

    // A higher tolerance drops the faint pixel from the box, not from the trimmed entry.
    s->BuildMasks(true, 0, nullptr, MASK_PRECISE, 10u << 24);
    // With alpha 10 no longer counted, the pixel at 2, 2 alone sets the box, while the entry still
    // starts at 1 because the faint pixel has to be drawn.
    EXPECT_EQ(2.0f, s->bbox_left);
    EXPECT_EQ(1, s->page_entries[0]->x_offset);

    // Nothing visible at all: the box becomes empty at the corner.
    auto clear = MakeSprite({{"..", ".."}});
    clear->CreatePageEntries();
    clear->BuildMasks(true, 0, nullptr, MASK_RECTANGLE, 0);
    EXPECT_EQ(0.0f, clear->bbox_left);
    EXPECT_EQ(0.0f, clear->bbox_right);
    EXPECT_EQ(0.0f, clear->bbox_bottom);
    // Edges are inclusive, so a box of four zeros still covers pixel 0, 0 and the rectangle mask
    // fills it.
    EXPECT_EQ((Rows{"#.", ".."}), MaskRows(*clear, 0));
    EXPECT_EQ(1, clear->page_entries[0]->w);
}

TEST(SpriteMaskTest, UnitedMasksAddFrameZeroToEveryLaterFrame)
{
    const std::vector<Rows> frames = {{"#..", "..."}, {"...", ".#."}, {"...", "..#"}};
    auto united = MakeSprite(frames);
    united->BuildMasks(false, 1, nullptr, MASK_PRECISE, 0);
    ASSERT_EQ(3, united->num_masks);
    // Frame 0 is added to each later mask, but the others are not added to one another: mask 2 has
    // the pixel of frame 0 and its own, and lacks the one at 1, 1 from frame 1.
    EXPECT_EQ((Rows{"#..", "..."}), MaskRows(*united, 0));
    EXPECT_EQ((Rows{"#..", ".#."}), MaskRows(*united, 1));
    EXPECT_EQ((Rows{"#..", "..#"}), MaskRows(*united, 2));

    // The same frames built separately: mask 2 has its own pixel and nothing from frame 0.
    auto separate = MakeSprite(frames);
    separate->BuildMasks(true, 1, nullptr, MASK_PRECISE, 0);
    EXPECT_EQ((Rows{"...", "..#"}), MaskRows(*separate, 2));
}

TEST(SpriteMaskTest, DataFileFramesKeepTheirStoredMasks)
{
    static const uint8_t bits[1] = {0x40};
    // Declared before the sprite, so the entry is still there when the sprite is destroyed.
    TexturePageEntry entry = {};
    CSprite s;
    s.width = 2;
    s.height = 1;
    s.num_subimages = 1;
    s.mask_data = bits;
    s.mask_data_count = 1;
    s.page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(TexturePageEntry*)));
    s.page_entries[0] = &entry;
    s.GetMask();
    ASSERT_TRUE(s.masks_ready);
    // For frames from the data file the call drops the unpacked masks and builds none. A rectangle
    // built here would make pixel 0 solid, which the point test below rules out.
    s.BuildMasks(true, 1, nullptr, MASK_RECTANGLE, 0);
    EXPECT_FALSE(s.masks_ready);
    // The next test unpacks the stored mask again: pixel 1 only.
    EXPECT_FALSE(s.CollidePoint(0, 0, 0, 0, 0, 1, 1, 0));
    EXPECT_TRUE(s.CollidePoint(0, 0, 0, 1, 0, 1, 1, 0));

    // Non-bitmap sprites keep whatever masks they have.
    s.type = SPRITE_VECTOR;
    // For a sprite that is not a bitmap the call returns with the masks untouched, in contrast to
    // the case above, where they were dropped.
    s.BuildMasks(true, 1, nullptr, MASK_RECTANGLE, 0);
    EXPECT_TRUE(s.masks_ready);
    s.type = SPRITE_BITMAP;
}

// ---- Precise collision between two instances ----

struct Placement
{
    // The angle is in degrees and turns counter-clockwise on a screen whose y grows downwards: at
    // 90 the frame lies above its position.
    float x, y, xscale, yscale, angle;
};

struct PreciseCase
{
    const char* what;
    // Chooses between the two ways of comparing: positions rounded to whole pixels, or pixel
    // centres mapped back into the other sprite.
    bool wholePixel;
    Placement a, b;
    bool expect;
};

// Two solid 4 x 4 sprites with origin 0, 0 under boxes wide enough that only the pixels decide.
TEST(PreciseCollisionTest, OnePixelOfOverlapCollidesAndTouchingDoesNot)
{
    // A at 0 covers columns 0 to 3, so B shares one at 3 and only touches at 4. At scale 2, A
    // reaches column 7. Mirrored at 10, it covers columns 6 to 9. Halves round to the even number:
    // with A on columns 1 to 4, B at 4.5 goes to 4 and overlaps, where rounding up to 5 would
    // miss.
    const PreciseCase cases[] = {
        {"whole pixel, unit scale, one column shared", true, {0, 0, 1, 1, 0}, {3, 0, 1, 1, 0}, true},
        {"whole pixel, unit scale, touching", true, {0, 0, 1, 1, 0}, {4, 0, 1, 1, 0}, false},
        {"whole pixel, unit scale, one row shared", true, {0, 0, 1, 1, 0}, {0, 3, 1, 1, 0}, true},
        {"whole pixel, unit scale, corner touching", true, {0, 0, 1, 1, 0}, {4, 4, 1, 1, 0}, false},
        {"whole pixel, x 4.5 rounds to even 4", true, {1, 0, 1, 1, 0}, {4.5f, 0, 1, 1, 0}, true},
        {"whole pixel, x 5.5 rounds to even 6", true, {1, 0, 1, 1, 0}, {5.5f, 0, 1, 1, 0}, false},
        {"whole pixel, scale 2, one column shared", true, {0, 0, 2, 2, 0}, {7, 0, 1, 1, 0}, true},
        {"whole pixel, scale 2, touching", true, {0, 0, 2, 2, 0}, {8, 0, 1, 1, 0}, false},
        {"whole pixel, mirrored, one column shared", true, {10, 0, -1, 1, 0}, {9, 0, 1, 1, 0}, true},
        {"whole pixel, mirrored, touching", true, {10, 0, -1, 1, 0}, {10, 0, 1, 1, 0}, false},
        {"whole pixel, rotated 90, one column shared", true, {10, 10, 1, 1, 90}, {13, 7, 1, 1, 0}, true},
        {"whole pixel, rotated 90, touching", true, {10, 10, 1, 1, 90}, {14, 7, 1, 1, 0}, false},
        // Beside a rotated instance the mirrored one is moved one pixel left before mapping.
        {"whole pixel, mirrored beside a rotated one, shared", true, {10, 0, -1, 1, 0}, {9, 1, 1, 1, 360}, true},
        {"whole pixel, mirrored beside a rotated one, touching", true, {10, 0, -1, 1, 0}, {10, 1, 1, 1, 360},
         false},
        {"whole pixel, zero scale", true, {0, 0, 0, 1, 0}, {0, 0, 1, 1, 0}, false},
        {"centre, unit scale, one column shared", false, {0, 0, 1, 1, 0}, {3, 0, 1, 1, 0}, true},
        {"centre, unit scale, touching", false, {0, 0, 1, 1, 0}, {4, 0, 1, 1, 0}, false},
        {"centre, half a pixel apart still overlaps", false, {0, 0, 1, 1, 0}, {3.5f, 0, 1, 1, 0}, true},
        {"centre, scale 2, one column shared", false, {0, 0, 2, 2, 0}, {7, 0, 1, 1, 0}, true},
        {"centre, scale 2, touching", false, {0, 0, 2, 2, 0}, {8, 0, 1, 1, 0}, false},
        {"centre, mirrored, one column shared", false, {10, 0, -1, 1, 0}, {9, 0, 1, 1, 0}, true},
        {"centre, mirrored, touching", false, {10, 0, -1, 1, 0}, {10, 0, 1, 1, 0}, false},
        {"centre, rotated 90, one column shared", false, {10, 10, 1, 1, 90}, {13, 6, 1, 1, 0}, true},
        {"centre, rotated 90, touching", false, {10, 10, 1, 1, 90}, {14, 6, 1, 1, 0}, false},
        {"centre, rotated 90, touching above", false, {10, 10, 1, 1, 90}, {10, 10, 1, 1, 0}, false},
        {"centre, zero scale", false, {0, 0, 1, 1, 0}, {0, 0, 1, 0, 0}, false},
    };
    auto a = SolidSprite(4, 4);
    auto b = SolidSprite(4, 4);
    // Both sides get the same large box, which holds all the placements in the table, so the box
    // overlap leaves the decision to the pixels.
    const float wide[4] = {-50, -50, 50, 50};
    for (const PreciseCase& c : cases)
    {
        // Created anew for each case and restored at the end of the loop body, since the table
        // mixes both settings.
        WholePixel option(c.wholePixel);
        EXPECT_EQ(c.expect, PreciseCollision(a.get(), 0, wide, b.get(), 0, wide, c.a.x, c.a.y, c.a.xscale,
                                             c.a.yscale, c.a.angle, c.b.x, c.b.y, c.b.xscale, c.b.yscale,
                                             c.b.angle))
            << c.what;
        // The answer does not depend on which instance is asked first.
        EXPECT_EQ(c.expect, PreciseCollision(b.get(), 0, wide, a.get(), 0, wide, c.b.x, c.b.y, c.b.xscale,
                                             c.b.yscale, c.b.angle, c.a.x, c.a.y, c.a.xscale, c.a.yscale,
                                             c.a.angle))
            << c.what << " (swapped)";
    }
}

TEST(PreciseCollisionTest, OnlySolidMaskPixelsAndTheBoxOverlapCount)
{
    // A hook: its holes do not collide with a one-pixel sprite placed in them. Pixel (2, 1) is
    // solid and (1, 2) clear, so rows and columns cannot be confused.
    auto ring = MakeSprite({{"###", "#.#", "#.."}});
    ring->BuildBitmapMasks();
    auto dot = SolidSprite(1, 1);
    const float wide[4] = {-50, -50, 50, 50};
    for (bool whole : {true, false})
    {
        WholePixel option(whole);
        // The type named on the first element fixes it for the others, which are bare braces. The
        // dot's position equals the pixel tested, because the hook sits at 0, 0 at unit scale.
        for (const auto& [x, y, expect] : {std::tuple{1, 1, false}, {1, 2, false}, {2, 1, true}, {0, 2, true}})
            EXPECT_EQ(expect, PreciseCollision(ring.get(), 0, wide, dot.get(), 0, wide, 0, 0, 1, 1, 0, float(x),
                                               float(y), 1, 1, 0))
                << whole << " at " << x << ", " << y;
        // Boxes that do not overlap decide alone.
        const float left[4] = {0, 0, 1, 3}, right[4] = {2, 0, 3, 3};
        // The dot is at 2, 1 on a solid pixel, so the pixels alone would collide; the boxes end at
        // 1 and begin at 2 and have no common part.
        EXPECT_FALSE(PreciseCollision(ring.get(), 0, left, dot.get(), 0, right, 0, 0, 1, 1, 0, 2, 1, 1, 1, 0))
            << whole;
        // A missing sprite gives false in both modes instead of being read.
        EXPECT_FALSE(PreciseCollision(ring.get(), 0, wide, nullptr, 0, wide, 0, 0, 1, 1, 0, 2, 1, 1, 1, 0));
    }
    // Without frames the whole-pixel form answers false.
    CSprite empty;
    WholePixel option(true);
    // The position 1, 0 is a solid pixel of the hook, so the answer comes from the other sprite
    // having no frames.
    EXPECT_FALSE(PreciseCollision(ring.get(), 0, wide, &empty, 0, wide, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0));
}

TEST(PreciseCollisionTest, ScalesAndAnglesWithinTheEpsilonCountAsUnitAndUnrotated)
{
    // Within the epsilon the integer form rounds the positions: B at 3.4 lands on 3 and overlaps,
    // at 4.1 on 4 and only touches.
    auto a = SolidSprite(4, 4);
    auto b = SolidSprite(4, 4);
    const float wide[4] = {-50, -50, 50, 50};
    WholePixel option(true);
    // The epsilon is shared by the whole process, so it is saved here and written back at the end.
    // The checks between are EXPECTs, which do not leave the test when they fail.
    const double kept = g_MathEpsilon;
    g_MathEpsilon = 0.01;
    // Scale 1.005 and angle 0.005 are both within 0.01 of 1 and 0, so this counts as the plain
    // case although neither value is exact.
    EXPECT_TRUE(PreciseCollision(a.get(), 0, wide, b.get(), 0, wide, 0, 0, 1.005f, 1, 0.005f, 3.4f, 0, 1, 1, 0));
    EXPECT_FALSE(PreciseCollision(a.get(), 0, wide, b.get(), 0, wide, 0, 0, 1.005f, 1, 0.005f, 4.1f, 0, 1, 1, 0));
    // Outside it the scaled form maps each column: A at x scale 1.02 reaches column 4
    // (4 / 1.02 truncates to 3) and B at 4.1 starts there (4 - 4.1 truncates to 0); at 5.1 they miss.
    g_MathEpsilon = 0.00001;
    // With the epsilon at 0.00001 a scale of 1.02 no longer counts as 1, which sends the call
    // through the scaled form.
    EXPECT_TRUE(PreciseCollision(a.get(), 0, wide, b.get(), 0, wide, 0, 0, 1.02f, 1, 0, 4.1f, 0, 1, 1, 0));
    EXPECT_FALSE(PreciseCollision(a.get(), 0, wide, b.get(), 0, wide, 0, 0, 1.02f, 1, 0, 5.1f, 0, 1, 1, 0));
    g_MathEpsilon = kept;
}

TEST(PreciseCollisionTest, IsTimedAsEngineStageThreeAndFollowsOptionBit27)
{
    auto a = SolidSprite(2, 2);
    const float wide[4] = {-5, -5, 5, 5};
    // Starts from an empty profiler, so the count below belongs to this one call.
    g_Profiler = Profiler();
    g_Profiler.m_active = true;
    EXPECT_TRUE(PreciseCollision(a.get(), 0, wide, a.get(), 0, wide, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0));
    EXPECT_EQ(1, g_Profiler.CallsOf(6, 3));
    // A depth of 0 shows that the timed section was closed again when the call returned.
    EXPECT_EQ(0, g_Profiler.Depth());
    g_Profiler = Profiler();

    // The options chunk of the newer layout: the flags word at 8, no constants.
    const uint8_t kept = g_WholePixelCollision;
    for (bool on : {true, false})
    {
        uint8_t payload[64] = {};
        const uint32_t layout = 0x80000000u, version = 2;
        // The off case sets the neighbouring bit 26 instead of clearing the word, so code that
        // tested the wrong bit or any non-zero value would be caught.
        const uint64_t bits = on ? 1ull << 27 : 1ull << 26;
        memcpy(payload, &layout, 4);
        memcpy(payload + 4, &version, 4);
        memcpy(payload + 8, &bits, 8);
        ASSERT_TRUE(Options_Load(payload, sizeof(payload), payload));
        EXPECT_EQ(on ? 1 : 0, g_WholePixelCollision);
    }
    // Loading the payload set other options as well, so they are all reset. The saved flag is
    // written back afterwards, so that whatever the reset does to it is overruled.
    Options_Reset();
    g_WholePixelCollision = kept;
}

// ---- Point, rectangle, ellipse and line tests ----

TEST(SpriteCollideTest, PointsMapToFramePixels)
{
    // At 10, 10 the frame covers pixels 10 to 13, or 10 to 17 at scale 2. Mirrored in x it covers
    // 6 to 9, which leaves out the position itself. Rotated by 90 it covers columns 10 to 13 and
    // rows 6 to 9, so the position's own row is outside.
    auto s = SolidSprite(4, 4);
    struct Case
    {
        const char* what;
        int32_t px, py;
        float xscale, yscale, angle;
        bool expect;
    } cases[] = {
        {"top left pixel", 10, 10, 1, 1, 0, true},
        {"bottom right pixel", 13, 13, 1, 1, 0, true},
        {"right of the frame", 14, 10, 1, 1, 0, false},
        {"left of the frame", 9, 10, 1, 1, 0, false},
        {"below the frame", 10, 14, 1, 1, 0, false},
        {"scale 2, last pixel", 17, 17, 2, 2, 0, true},
        {"scale 2, past it", 18, 10, 2, 2, 0, false},
        {"mirrored, left of the position", 6, 10, -1, 1, 0, true},
        {"mirrored, the position itself", 10, 10, -1, 1, 0, false},
        {"rotated 90, above the position", 10, 9, 1, 1, 90, true},
        {"rotated 90, far corner", 13, 6, 1, 1, 90, true},
        {"rotated 90, the position row", 10, 10, 1, 1, 90, false},
        {"rotated 90, right of it", 14, 6, 1, 1, 90, false},
        {"angle below 0.0001 is unrotated", 10, 10, 1, 1, 0.00009f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expect, s->CollidePoint(0, 10, 10, c.px, c.py, c.xscale, c.yscale, c.angle)) << c.what;

    // The instance position of an unrotated, unscaled sprite is its origin pixel.
    auto origin = MakeSprite({{"....", "..#.", "...."}}, 2, 1);
    origin->BuildBitmapMasks();
    // With origin 2, 1 the position 5, 5 maps to pixel 2, 1, the solid one. Moving one right gives
    // 3, 1 and one up gives 2, 0, both clear.
    EXPECT_TRUE(origin->CollidePoint(0, 5, 5, 5, 5, 1, 1, 0));
    EXPECT_FALSE(origin->CollidePoint(0, 5, 5, 6, 5, 1, 1, 0));
    EXPECT_FALSE(origin->CollidePoint(0, 5, 5, 5, 4, 1, 1, 0));

    // Without masks the box decides (true); without frames nothing collides.
    auto unmasked = MakeSprite({{"...."}});
    // The point is far outside the frame, yet the answer is true: without masks the box test made
    // beforehand is taken as final.
    EXPECT_TRUE(unmasked->CollidePoint(0, 0, 0, 100, 100, 1, 1, 0));
    static const uint8_t bits[1] = {0x80};
    CSprite frameless;
    // Stored mask data is supplied so that this case is about missing frames and not about missing
    // masks, which answer true.
    frameless.mask_data = bits;
    frameless.mask_data_count = 1;
    EXPECT_FALSE(frameless.CollidePoint(0, 0, 0, 0, 0, 1, 1, 0));
}

TEST(SpriteCollideTest, RectanglesEllipsesAndLinesHitAtTheFrameEdges)
{
    // At 10, 10 the frame covers pixels 10..13 both ways; the instance box is the frame's.
    auto s = SolidSprite(4, 4);
    // The far edges are one past the last pixel, 13, as an unscaled box without the whole-pixel
    // margin has them.
    const float box[4] = {10, 10, 14, 14};
    struct RectCase
    {
        const char* what;
        float rect[4];
        // The two answers differ where the rectangle contains a pixel that the ellipse inscribed
        // in it does not reach.
        bool rectangle, ellipse;
    } rects[] = {
        {"right column shared", {13, 9, 19, 13}, true, true},
        {"right column touching", {14, 9, 20, 13}, false, false},
        {"top row shared", {9, 3, 13, 10}, true, true},
        {"top row touching", {9, 3, 13, 9}, false, false},
        // The rectangle's corner covers pixel 13, 13; the ellipse inside it does not.
        {"only the corner", {13, 13, 23, 23}, true, false},
        // The ellipse reaches column 13 only between rows, so no pixel of it is tried there.
        {"ellipse widest between rows", {13, 10, 20, 13}, true, false},
    };
    for (const auto& c : rects)
    {
        EXPECT_EQ(c.rectangle, s->CollideRectangle(0, box, 10, 10, c.rect, 1, 1, 0)) << c.what;
        EXPECT_EQ(c.ellipse, s->CollideEllipse(0, box, 10, 10, c.rect, 1, 1, 0)) << c.what;
        // Through the scaled mapping at a scale of almost 1 the answers are the same.
        EXPECT_EQ(c.rectangle, s->CollideRectangle(0, box, 10, 10, c.rect, 1.0001f, 1, 0)) << c.what;
        EXPECT_EQ(c.ellipse, s->CollideEllipse(0, box, 10, 10, c.rect, 1.0001f, 1, 0)) << c.what;
    }
    // Only the overlap with the instance box is searched.
    const float narrow[4] = {10, 10, 12, 14};
    // The frame does have solid pixels in column 13, but the instance box ends at 12, so they are
    // outside the area searched.
    const float right[4] = {13, 10, 20, 13};
    EXPECT_FALSE(s->CollideRectangle(0, narrow, 10, 10, right, 1, 1, 0));
    // Rotated 90 about the origin the frame covers columns 10..13 and rows 6..9.
    const float turned[4] = {10, 6, 14, 10};
    // The first rectangle is the single pixel 10, 9, the lowest row of the turned frame. The
    // second starts one row further down, where an unrotated frame would be hit.
    const float above[4] = {10, 9, 10, 9}, below[4] = {10, 10, 13, 12};
    EXPECT_TRUE(s->CollideRectangle(0, turned, 10, 10, above, 1, 1, 90));
    EXPECT_FALSE(s->CollideRectangle(0, turned, 10, 10, below, 1, 1, 90));

    struct LineCase
    {
        const char* what;
        // A line is followed along its longer axis. From 0, 11 to 10, 12 it reaches column 10 with
        // its last pixel and hits; ending at column 9 it stops one short. The steep lines do the
        // same with rows, ending at row 10 or 9. End points may come in either order.
        int32_t x1, y1, x2, y2;
        bool expect;
    } lines[] = {
        {"horizontal, shares the right column", 13, 10, 20, 10, true},
        {"horizontal, touching", 14, 10, 20, 10, false},
        {"vertical, shares the bottom row", 11, 13, 11, 20, true},
        {"vertical, end points given bottom first", 11, 20, 11, 13, true},
        {"diagonal from the corner pixel", 13, 13, 20, 20, true},
        {"diagonal from past the corner", 14, 14, 20, 20, false},
        {"shallow, ends on the left column", 0, 11, 10, 12, true},
        {"shallow, ends before it", 0, 11, 9, 12, false},
        {"steep, ends on the top row", 11, 0, 12, 10, true},
        {"steep, ends before it", 11, 0, 12, 9, false},
        {"steep, rising to the right", 11, 10, 12, 0, true},
    };
    for (const auto& c : lines)
        EXPECT_EQ(c.expect, s->CollideLine(0, box, 10, 10, c.x1, c.y1, c.x2, c.y2, 1, 1, 0)) << c.what;
    // A rotated frame: the diagonal into columns 10..13, rows 6..9 hits, the one below misses.
    EXPECT_TRUE(s->CollideLine(0, turned, 10, 10, 8, 4, 11, 7, 1, 1, 90));
    // The line passes through 10, 12 and 11, 13, inside both the box and the unrotated frame, so
    // it misses because of the rotation and not because of the box.
    EXPECT_FALSE(s->CollideLine(0, box, 10, 10, 8, 10, 11, 13, 1, 1, 90));

    // Without masks every test answers true, without frames false.
    auto unmasked = MakeSprite({{"...."}});
    // Lies well away from the instance box, so a true answer cannot come from an overlap.
    const float far[4] = {100, 100, 101, 101};
    EXPECT_TRUE(unmasked->CollideRectangle(0, box, 0, 0, far, 1, 1, 0));
    EXPECT_TRUE(unmasked->CollideEllipse(0, box, 0, 0, far, 1, 1, 0));
    EXPECT_TRUE(unmasked->CollideLine(0, box, 0, 0, 100, 100, 101, 103, 1, 1, 0));
    static const uint8_t bits[1] = {0x80};
    CSprite frameless;
    frameless.mask_data = bits;
    frameless.mask_data_count = 1;
    // A one-pixel rectangle at the sprite's own position, where a frame with this mask would have
    // a solid pixel.
    const float origin[4] = {0, 0, 0, 0};
    EXPECT_FALSE(frameless.CollideRectangle(0, box, 0, 0, origin, 1, 1, 0));
    EXPECT_FALSE(frameless.CollideEllipse(0, box, 0, 0, origin, 1, 1, 0));
    EXPECT_FALSE(frameless.CollideLine(0, box, 0, 0, 0, 0, 1, 2, 1, 1, 0));
}

// ---- Scaled collision box ----

TEST(SpriteScaledBoxTest, NegativeScalesMirrorTheBoxAndTheWholePixelMarginTrimsIt)
{
    // The inclusive box 0 to 31 is scaled as the span 0 to 32, and the whole-pixel option then
    // takes 1 off the right and bottom edges. About the centre at scale 2 the edges are (0 - 16) x
    // 2 = -32 and (32 - 16) x 2 = 32. At origin 1 and scale -1.5 the far edge is 1.5 and is cut to
    // 1, while the near edge keeps its -46.5.
    struct Case
    {
        const char* what;
        int32_t xo, yo;
        float xscale, yscale;
        bool whole;
        float expect[4];
    } cases[] = {
        {"mirrored in x", 0, 0, -1, 1, false, {-32, 0, 0, 32}},
        {"mirrored in x, whole pixel", 0, 0, -1, 1, true, {-32, 0, -1, 31}},
        {"scaled about the centre, flipped in y", 16, 16, 2, -0.5f, false, {-32, -8, 32, 8}},
        {"mirrored with a fractional far edge truncated", 1, 0, -1.5f, 1, false, {-46.5f, 0, 1, 32}},
        {"unit scale, whole pixel", 0, 0, 1, 1, true, {0, 0, 31, 31}},
    };
    auto s = MakeSprite({Rows(32, std::string(32, '#'))});
    for (const auto& c : cases)
    {
        WholePixel option(c.whole);
        // The cases share one sprite, so the origin is set afresh in each.
        s->xoffset = c.xo;
        s->yoffset = c.yo;
        float out[4];
        s->GetScaledBBox(c.xscale, c.yscale, out);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(c.expect[k], out[k]) << c.what << " edge " << k;
    }
}

// At scale 2 the 30 pixels become 60. The insets keep their 10 on both sides and the centre grows
// from 10 to 40, a factor of 4. An edge at 5 stays at 5, one at 15 moves to 10 + 5 x 4 = 30, and
// the right edge 24 + 1 = 25 moves with its inset to 55.
TEST(SpriteScaledBoxTest, NineSliceInsetsKeepTheirSizeWhileTheCentreStretches)
{
    auto s = MakeSprite({Rows(30, std::string(30, '#'))});
    const int32_t slices[4] = {10, 10, 10, 10};
    struct Case
    {
        const char* what;
        float box[4];
        bool whole;
        float expect[4];
    } cases[] = {
        {"edges in the corner insets", {5, 5, 24, 24}, false, {5, 5, 55, 55}},
        {"edges in the stretched centre", {15, 15, 24, 24}, false, {30, 30, 55, 55}},
        {"full box, whole pixel", {0, 0, 29, 29}, true, {0, 0, 59, 59}},
    };
    for (const auto& c : cases)
    {
        // With the option on, the full box ends at 60 - 1 = 59 instead of 60.
        WholePixel option(c.whole);
        s->bbox_left = c.box[0];
        s->bbox_top = c.box[1];
        s->bbox_right = c.box[2];
        s->bbox_bottom = c.box[3];
        float out[4];
        s->GetScaledBBox(2, 2, slices, out);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(c.expect[k], out[k]) << c.what << " edge " << k;
    }
}
} // namespace
