/*
 * Draws nine-slice sprites into a GL window and compares the pixels with a small model, then
 * checks the cached geometry, the drawers that refuse such sprites and the loading of stored
 * settings. FramePixel links the two sides: FrameBytes uploads its colours as the texture, and
 * Expected asks it which colour a drawn pixel should have once AxisModel has mapped both axes.
 * Tests that write insets or tile modes directly call Touch, so that the next draw rebuilds the
 * geometry. Sampler, culling and texture state is global, so the fixture sets it before each test
 * and cleans up after it.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"
#include "../Graphics_API/CommonOpenGL/Texture_TestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_GameLoad.h"
#include "Files/Run/Run_Command.h"

// Nine-slice drawing read back from the window with nearest filtering. The 48 x 48 frame is nine
// 16 x 16 cells, each of four 8 x 8 quadrants of their own colour, so every read pixel names the
// frame pixel it came from to within its quadrant; the expected pictures come from a per-pixel
// model of the slices, not from the quads the engine builds.
namespace
{
// One inset serves all four sides and leaves a centre of 48 - 2 * 16 = 16 pixels.
constexpr int kFrame = 48, kInset = 16;
// No frame pixel has this colour: their blue is always 0x80 and their red and green are at least
// 10.
constexpr uint32_t kBackground = 0xFF000000;

// Red tells the column quadrant and green the row quadrant, each in steps of 20 from 10 to 110. At
// (20, 9), ci = 1 and qx = 0 give red 50, and cj = 0 and qy = 1 give green 30. The bytes from the
// top are alpha, blue, green, red.
uint32_t FramePixel(int x, int y)
{
    const int ci = x / 16, cj = y / 16, qx = (x % 16) / 8, qy = (y % 16) / 8;
    const uint32_t r = uint32_t(40 * ci + 20 * qx + 10), g = uint32_t(40 * cj + 20 * qy + 10);
    return 0xFF000000u | 0x80u << 16 | g << 8 | r;
}

// Pixels of the frame from column left on, width columns wide and all rows high. A left above 0
// gives the page of a cropped frame.
texturetest::Bytes FrameBytes(int left, int width)
{
    texturetest::Bytes rgba(size_t(width) * kFrame * 4);
    for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint32_t c = FramePixel(left + x, y);
            // Copied low byte first on a little-endian machine, which puts red first, as RGBA
            // needs.
            memcpy(&rgba[(size_t(y) * size_t(width) + size_t(x)) * 4], &c, 4);
        }
    return rgba;
}

// One axis of the model: which cell a drawn coordinate falls in and the source coordinate.
struct AxisModel
{
    // Four edges bound three cells: cell i runs from edge i to edge i + 1, in the frame and in the
    // drawn picture.
    float src[4], drawn[4];
    // Splits a drawn size among the near inset, the centre and the far inset. Size 96 gives k =
    // (96 - 32) / 16 = 4 and drawn edges 0, 16, 80, 96. Size 24 keeps the near 16, drops the
    // centre and leaves 8 of the far inset: 0, 16, 16, 24. Size 10 leaves only the near cell, cut
    // to 10. A centre of width 0 gets k = 0 instead of a division by 0.
    AxisModel(float frame, float nearInset, float farInset, float size)
    {
        const float centre = frame - nearInset - farInset;
        float l = nearInset, r = farInset, k;
        if (size < nearInset)
            l = size, r = 0, k = 0;
        else if (nearInset + farInset <= size)
            k = centre != 0 ? (size - nearInset - farInset) / centre : 0;
        else
            r = size - nearInset, k = 0;
        const float s[4] = {0, l, l + centre, l + centre + r}, d[4] = {0, l, l + k * centre, l + k * centre + r};
        memcpy(src, s, sizeof src);
        memcpy(drawn, d, sizeof drawn);
    }
    // The cell of p (-1 outside) and the source coordinate for a mode; false where nothing is drawn.
    bool Map(float p, int mode, int* cell, float* out) const
    {
        *cell = -1;
        // The ranges are half open, so a cell drawn with no width never matches and a point on an
        // edge belongs to one cell only.
        for (int i = 0; i < 3; ++i)
            if (p >= drawn[i] && p < drawn[i + 1]) *cell = i;
        if (*cell < 0) return false;
        const float s0 = src[*cell], ts = src[*cell + 1] - s0, d = p - drawn[*cell];
        const float ds = drawn[*cell + 1] - drawn[*cell];
        // Without source width there is nothing to sample, and ts is a divisor below.
        if (ts <= 0) return false;
        // With a 16-pixel cell at s0 drawn 64 wide, d = 20 maps to s0 + 5 when stretched (0), s0 +
        // 4 when repeated (1) and s0 + 12 when every other tile is mirrored (2). Mode 4 draws
        // nothing, and the default draws one copy, so 20 is already past its end.
        switch (mode)
        {
        case 0: *out = s0 + d * ts / ds; return true;
        case 1: *out = s0 + std::fmod(d, ts); return true;
        case 2:
        {
            const int n = int(d / ts);
            const float t = std::fmod(d, ts);
            *out = (n & 1) != 0 ? s0 + ts - t : s0 + t;
            return true;
        }
        case 4: return false;
        default:
            *out = s0 + d;
            return d < ts;
        }
    }
};

// Picks the mode for column i and row j from the order left, top, right, bottom, centre. Corners
// always get 0, which copies them pixel for pixel because their drawn and source sizes are equal.
int CellMode(const int modes[5], int i, int j)
{
    if (i == 1 && j == 1) return modes[4];
    if (i == 0 && j == 1) return modes[0];
    if (i == 2 && j == 1) return modes[2];
    if (i == 1 && j == 0) return modes[1];
    if (i == 1 && j == 2) return modes[3];
    return 0;
}

// The expected pixel at drawn offset (dx, dy) of an unmirrored draw of w x h.
uint32_t Expected(int dx, int dy, float w, float h, const int modes[5])
{
    const AxisModel cols(kFrame, kInset, kInset, w), rows(kFrame, kInset, kInset, h);
    // Samples at the middle of the pixel, where the rasteriser samples too.
    const float px = float(dx) + 0.5f, py = float(dy) + 0.5f;
    int i = -1, j = -1;
    float sx = 0, sy = 0;
    // This first pass only finds the cells. The mode depends on the column and the row together,
    // so the source coordinates come from the second pass below.
    cols.Map(px, 0, &i, &sx);
    rows.Map(py, 0, &j, &sy);
    if (i < 0 || j < 0) return kBackground;
    const int mode = CellMode(modes, i, j);
    if (!cols.Map(px, mode, &i, &sx) || !rows.Map(py, mode, &j, &sy)) return kBackground;
    // The min keeps a coordinate that rounds up to 48 on the last frame pixel.
    return FramePixel(std::min(kFrame - 1, int(std::floor(sx))), std::min(kFrame - 1, int(std::floor(sy))));
}

class NineSliceDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // The base class may skip the test, and then nothing below may run.
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        // Nearest filtering makes each read pixel one frame pixel's colour, not a blend of
        // neighbours.
        SetSamplerState(0, SS_MAGFILTER, 0);
        SetSamplerState(0, SS_MINFILTER, 0);
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_VisibleRectDirty = true;
        g_CullingOff = 1;
        const texturetest::Bytes rgba = FrameBytes(0, kFrame);
        m_index = Sprite_CreateEmpty();
        m_sprite = Sprite_Data(m_index);
        m_sprite->LoadFromPixels(rgba.data(), kFrame, kFrame, 1, false, false, false, 0, 0, true);
        m_slices = new CNineSliceData();
        m_slices->left = m_slices->top = m_slices->right = m_slices->bottom = kInset;
        m_slices->enabled = true;
        // The sprite takes the settings over: the fixture never deletes them, and m_slices stays
        // as a way to change them.
        m_sprite->SetNineSlice(m_slices);
        ClearTo(kBackground);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        g_CullingOff = 0;
        // The mirrored test leaves a cull mode set, which would hide pictures in later tests.
        SetRenderState(RS_CULLMODE, 0);
        // Ends the pending batch before the sprites and textures it draws from are freed.
        Graphics_ResetBatch();
        Graphics_Flush();
        Sprite_Free();
        FreeAllTextures();
    }

    // The window block at (x, y) of w x h, rows from the top.
    std::vector<uint32_t> Block(int x, int y, int w, int h)
    {
        // Draws are batched, so they have to be flushed before the window is read.
        Graphics_Flush();
        std::vector<uint32_t> out(size_t(w) * size_t(h));
        // Reading row by row gives a top-down result, whatever order a taller read would use.
        for (int row = 0; row < h; ++row)
        {
            uint8_t* p = Graphics_ReadScreenPixels(x, y + row, w, 1);
            memcpy(&out[size_t(row) * size_t(w)], p, size_t(w) * 4);
            MemoryManager_Free(p);
        }
        // The model's colours are opaque, so alpha is forced to 0xFF and only the colour is
        // compared.
        for (uint32_t& c : out)
            c |= 0xFF000000u;
        return out;
    }

    // How many pixels of the block differ from the model (mirrored in x when asked); the first
    // difference is described.
    int Differences(int x, int y, float w, float h, const int modes[5], bool mirrorX, std::string* first)
    {
        const int W = int(std::fabs(w)), H = int(h);
        // Reads 4 pixels more to the right and below, where the background must be intact, so a
        // picture drawn too large is caught as well.
        const std::vector<uint32_t> got = Block(x, y, W + 4, H + 4);
        int bad = 0;
        for (int dy = 0; dy < H + 4; ++dy)
            for (int dx = 0; dx < W + 4; ++dx)
            {
                // Mirrored, the leftmost drawn pixel is the model's last: for W = 96, dx = 0 looks
                // up 95.
                const int mx = mirrorX ? W - 1 - dx : dx;
                const uint32_t want =
                    dx < W && dy < H ? Expected(mx, dy, std::fabs(w), h, modes) : kBackground;
                const uint32_t have = got[size_t(dy) * size_t(W + 4) + size_t(dx)];
                // The counter goes up only for a differing pixel, and its old value 0 marks the
                // first one, the only one described.
                if (want != have && bad++ == 0)
                {
                    char text[96];
                    snprintf(text, sizeof text, "at (%d, %d): want %08X, got %08X", dx, dy, want, have);
                    *first = text;
                }
            }
        return bad;
    }

    int32_t m_index = -1;
    CSprite* m_sprite = nullptr;
    CNineSliceData* m_slices = nullptr;
};

TEST_F(NineSliceDrawTest, StretchedSlicesKeepTheCornersAtEverySize)
{
    const int stretch[5] = {0, 0, 0, 0, 0};
    const struct
    {
        float w, h;
        const char* what;
    } cases[] = {
        {96, 48, "centre column stretched from 16 to 64 pixels"},
        {24, 48, "the left inset whole, no centre, 8 pixels of the right inset"},
        {10, 48, "narrower than the left inset: its first 10 pixels only"},
        {48, 80, "rows stretched, columns as they are"},
    };
    for (const auto& c : cases)
    {
        // The cases shrink from 96 to 24 to 10 pixels wide, so leftovers of the last picture would
        // count as differences.
        ClearTo(kBackground);
        m_sprite->DrawStretched(0, 0xFFFFFF, 20.0f, 20.0f, c.w, c.h, 1.0f);
        std::string first;
        EXPECT_EQ(0, Differences(20, 20, c.w, c.h, stretch, false, &first)) << c.what << " " << first;
    }
}

TEST_F(NineSliceDrawTest, MirroredDrawsKeepTheirFacing)
{
    // Back faces culled: the mode under which a plain frame survives is the drawn facing.
    CNineSliceData* slices = m_slices;
    // With the slices off, the sprite draws as an ordinary quad, which tells which cull mode keeps
    // the normal facing.
    slices->enabled = false;
    int kept = -1;
    for (int mode : {1, 2})
    {
        ClearTo(kBackground);
        SetRenderState(RS_CULLMODE, mode);
        m_sprite->DrawExt(0.0f, 100.0f, 100.0f, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
        Graphics_Flush();
        if (ScreenPixel(110, 110) != kBackground) kept = mode;
    }
    ASSERT_NE(-1, kept) << "one cull mode keeps the plain frame";
    // From here on a quad whose winding was flipped by the negative scale would be culled and
    // leave background.
    SetRenderState(RS_CULLMODE, kept);
    slices->enabled = true;
    const int stretch[5] = {0, 0, 0, 0, 0}, tiled[5] = {1, 1, 1, 1, 1};
    for (const int* modes : {stretch, tiled})
    {
        memcpy(slices->tilemode, modes, sizeof slices->tilemode);
        // The modes were written straight into the settings, so the cached geometry has to be
        // marked stale.
        slices->Touch();
        ClearTo(kBackground);
        // -96 wide about x = 116: the picture spans 20 .. 115, mirrored.
        m_sprite->DrawExt(0.0f, 116.0f, 20.0f, -2.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
        std::string first;
        EXPECT_EQ(0, Differences(20, 20, -96.0f, 48.0f, modes, true, &first))
            << (modes == stretch ? "stretched " : "tiled ") << first;
    }
}

TEST_F(NineSliceDrawTest, TileModesMatchTheirPictures)
{
    const struct
    {
        int modes[5];
        const char* what;
    } cases[] = {
        {{1, 1, 1, 1, 1}, "repeat"},
        {{2, 2, 2, 2, 2}, "mirrored repeat"},
        {{3, 3, 3, 3, 3}, "one copy"},
        {{4, 4, 4, 4, 4}, "edges and centre hidden"},
        {{0, 1, 2, 3, 1}, "a mode per slice"},
        {{0, 0, 0, 0, 5}, "a stored 5 draws as one copy"},
    };
    for (const auto& c : cases)
    {
        memcpy(m_slices->tilemode, c.modes, sizeof c.modes);
        m_slices->Touch();
        ClearTo(kBackground);
        // At 100 x 70 the centre is 68 x 38, which is 4.25 by 2.375 tiles of 16, so cut-off tiles
        // are compared too.
        m_sprite->DrawStretched(0, 0xFFFFFF, 30.0f, 30.0f, 100.0f, 70.0f, 1.0f);
        int model[5];
        memcpy(model, c.modes, sizeof model);
        // Gives the model 3 for a stored value above 4: {0, 0, 0, 0, 5} becomes {0, 0, 0, 0, 3}.
        for (int& m : model)
            if (m > 4) m = 3;
        std::string first;
        EXPECT_EQ(0, Differences(30, 30, 100.0f, 70.0f, model, false, &first)) << c.what << " " << first;
    }
}

TEST_F(NineSliceDrawTest, ACroppedEntryNeverSamplesItsBorder)
{
    // The page holds columns 5 .. 47 of the frame; the entry says so with a crop offset of 5.
    const texturetest::Bytes cropped = FrameBytes(5, kFrame - 5);
    const int32_t texture = CreateTextureFromPixels(kFrame - 5, kFrame, cropped.data(), int(cropped.size()));
    ASSERT_GE(texture, 0);
    // Describes a 48 x 48 frame of which only 43 columns are stored, placed 5 pixels from the
    // left.
    TexturePageEntry entry{};
    entry.w = entry.crop_width = int16_t(kFrame - 5);
    entry.h = entry.crop_height = kFrame;
    entry.x_offset = 5;
    entry.original_width = entry.original_height = kFrame;
    entry.texture = int16_t(texture);
    // A second sprite of its own; the fixture's sprite is not used here.
    CSprite& s = *Sprite_Data(Sprite_CreateEmpty());
    s.width = s.height = kFrame;
    s.num_subimages = 1;
    // The pointer array comes from the engine's allocator, while the entry it points to stays on
    // this stack.
    s.page_entries =
        static_cast<TexturePageEntry**>(MemoryManager_Alloc(sizeof(TexturePageEntry*), __FILE__, __LINE__, false));
    s.page_entries[0] = &entry;
    CNineSliceData* slices = new CNineSliceData();
    slices->left = slices->top = slices->right = slices->bottom = kInset;
    slices->enabled = true;
    s.SetNineSlice(slices);
    for (const int tiled : {0, 1})
    {
        for (int& m : slices->tilemode)
            m = tiled;
        slices->Touch();
        ClearTo(kBackground);
        s.DrawStretched(0, 0xFFFFFF, 20.0f, 20.0f, 96.0f, 48.0f, 1.0f);
        // The five cropped-away columns stay empty; everything else is the full picture.
        const std::vector<uint32_t> got = Block(20, 20, 96, 48);
        int bad = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 96; ++x)
            {
                const int modes[5] = {tiled, tiled, tiled, tiled, tiled};
                // The left slice is drawn at its own size, so the missing frame columns 0 to 4
                // fall on drawn columns 0 to 4 and nowhere else.
                const uint32_t want = x < 5 ? kBackground : Expected(x, y, 96.0f, 48.0f, modes);
                bad += got[size_t(y) * 96 + size_t(x)] != want;
            }
        EXPECT_EQ(0, bad) << (tiled ? "tiled" : "stretched");
    }
    // Flush and Free have to happen here, because the entry is gone by the time TearDown frees the
    // sprites.
    Graphics_Flush();
    s.Free(); // the entry is the test's own
}

TEST_F(NineSliceDrawTest, TheCacheFollowsSizeFrameSpriteAndInsetsButNotTheSwitch)
{
    m_slices->tilemode[NINESLICE_CENTRE] = NINESLICE_REPEAT;
    m_slices->Touch();
    auto draw = [&](float w, float h) { m_sprite->DrawStretched(0, 0xFFFFFF, 10.0f, 10.0f, w, h, 1.0f); };
    // The first draw fills the cache and clears outOfDate.
    draw(100, 70);
    ASSERT_FALSE(m_slices->outOfDate);
    const int32_t built = m_slices->vertexCount;
    ASSERT_GT(built, 0);
    // A mark in the cache shows whether a draw rebuilt it.
    auto marked = [&] { return m_slices->positions[0] == -1000.0f; };
    // No vertex of these pictures lies at -1000, so the value survives only if the draw did not
    // write the positions again.
    auto mark = [&] { m_slices->positions[0] = -1000.0f; };
    mark();
    draw(100, 70);
    EXPECT_TRUE(marked()) << "same size, frame and sprite: the cache is drawn as it stands";
    // Switched off and on without Touch: nothing the geometry depends on has changed.
    m_slices->enabled = false;
    m_slices->enabled = true;
    draw(100, 70);
    EXPECT_TRUE(marked()) << "the switch leaves the cache";
    draw(101, 70);
    EXPECT_FALSE(marked()) << "a new size rebuilds";
    mark();
    m_slices->Touch();
    draw(101, 70);
    EXPECT_FALSE(marked()) << "an inset rebuilds";
    mark();
    // Changing the cache's own record of its sprite makes it look built for another one, so no
    // second sprite has to be drawn.
    m_slices->cachedSprite = m_index + 1;
    draw(101, 70);
    EXPECT_FALSE(marked()) << "another sprite rebuilds";
    mark();
    // The same trick for the frame number: the sprite has only frame 0, so the cache claims 1.
    m_slices->cachedFrame = 1;
    draw(101, 70);
    EXPECT_FALSE(marked()) << "another frame rebuilds";
}

TEST_F(NineSliceDrawTest, FullInsetsAndHugeRepeatsDrawNothingWrong)
{
    CNineSliceData& n = *m_slices;
    // Insets filling the frame leave a centre of width 0: no stretch factor from a division by 0.
    n.left = n.right = 24;
    n.Touch();
    m_sprite->DrawStretched(0, 0xFFFFFF, 10.0f, 10.0f, 96.0f, 48.0f, 1.0f);
    Graphics_Flush();
    // The picture starts at (10, 10), so window pixel (10, 30) is drawn offset (0, 20). With the
    // centre gone, two insets of 24 cover 48 of the 96 pixels asked for: window columns 10 to 57.
    EXPECT_EQ(FramePixel(0, 20), ScreenPixel(10, 30) | 0xFF000000u);
    EXPECT_EQ(FramePixel(47, 20), ScreenPixel(57, 30) | 0xFF000000u) << "the insets meet; no centre is drawn";
    EXPECT_EQ(kBackground, ScreenPixel(58, 30) | 0xFF000000u);
    // Repeating a centre of width 0 would divide by the tile width, so the geometry is built
    // directly and each value is checked to be finite.
    n.tilemode[NINESLICE_CENTRE] = NINESLICE_REPEAT;
    n.Touch();
    n.BuildGeometry(0, m_sprite, 96.0f, 48.0f);
    // Positions and texture coordinates both hold two floats a vertex.
    for (int32_t i = 0; i < n.vertexCount * 2; ++i)
        ASSERT_TRUE(std::isfinite(n.positions[i]) && std::isfinite(n.uvs[i])) << i;
    // One-pixel tiles over a huge area: past the ceiling of tiles a call, nothing at all.
    n.left = n.right = n.top = n.bottom = 0;
    n.Touch();
    // With no insets the tile is the whole 48 x 48 frame: 62,500 along each axis and 3,906,250,000
    // in all, more than a signed 32-bit count can hold.
    n.BuildGeometry(0, m_sprite, 3e6f, 3e6f);
    EXPECT_EQ(0, n.vertexCount);
    ClearTo(kBackground);
    // The draw call has to cope with the empty geometry too and leave the background as it was.
    m_sprite->DrawStretched(0, 0xFFFFFF, 0.0f, 0.0f, 3e6f, 3e6f, 1.0f);
    Graphics_Flush();
    EXPECT_EQ(kBackground, ScreenPixel(5, 5) | 0xFF000000u);
}

TEST_F(NineSliceDrawTest, DrawersThatPlaceTheRectangleRefuse)
{
    const struct
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*draw)(CSprite*);
    } cases[] = {
        {"part", [](CSprite* s) { s->DrawPart(0, 0xFFFFFF, 0, 0, 8, 8, 0, 0, 1, 1, 1); }},
        {"general", [](CSprite* s) { s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 8, 8, 0, 0, 1, 1, 0, 1); }},
        {"tiled", [](CSprite* s) { s->DrawTiled(0, true, true, 0xFFFFFF, 0, 0, 1, 1, 0, 0, 64, 64, 1); }},
        {"pos", [](CSprite* s) { s->DrawPos(0, 0xFFFFFF, 0, 0, 8, 0, 8, 8, 0, 8, 1); }},
    };
    for (const auto& c : cases)
    {
        // If a drawer does not throw, this text remains and the comparison fails.
        std::string message = "<no error>";
        try
        {
            c.draw(m_sprite);
        }
        catch (const ZVLCXException& e)
        {
            message = e.Text();
        }
        EXPECT_EQ("This function can't be used to draw sprites that have nine-slice drawing enabled", message)
            << c.what;
    }
    // The refusal depends on the switch, not on the presence of settings: the same sprite can be
    // drawn in part once they are disabled.
    m_slices->enabled = false;
    ClearTo(kBackground);
    m_sprite->DrawPart(0, 0xFFFFFF, 0, 0, 8, 8, 0, 0, 1, 1, 1);
    Graphics_Flush();
    // The 8 x 8 part is a single quadrant of one colour, so pixel (2, 2) matches frame pixel (0,
    // 0).
    EXPECT_EQ(FramePixel(0, 0), ScreenPixel(2, 2) | 0xFF000000u) << "disabled settings draw as before";
}

// Needs no window: it builds a game with one sliced and one plain sprite, loads it and reads the
// settings back.
TEST(NineSliceRecord, TheBlockBecomesTheSpritesSettings)
{
    kit::GameBuilder g;
    g.setup.general.majorVersion = 2;
    kit::SpriteInfo sliced;
    sliced.name = "spr_sliced";
    sliced.recordVersion = 3;
    sliced.nineSlice = true;
    // Four different insets, so two swapped fields would show.
    sliced.sliceLeft = 3;
    sliced.sliceTop = 4;
    sliced.sliceRight = 5;
    sliced.sliceBottom = 6;
    sliced.sliceEnabled = true;
    // The 7 is beyond the modes that have a picture of their own; loading must keep it and leave
    // its meaning to the drawing code.
    const int32_t modes[5] = {0, 2, 4, 1, 7};
    memcpy(sliced.sliceModes, modes, sizeof modes);
    kit::SpriteInfo plain;
    plain.name = "spr_plain";
    plain.recordVersion = 3;
    g.setup.sprites = {sliced, plain};
    // The image stays in a local variable because loaded sprites point into it until the cleanup
    // at the end.
    kit::Bytes game = g.Build();
    ASSERT_EQ(GameDataResult::Ok, kit::LoadGameQuietly(game));
    const CNineSliceData* n = Sprite_Data(0)->nineslice;
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(3, n->left);
    EXPECT_EQ(4, n->top);
    EXPECT_EQ(5, n->right);
    EXPECT_EQ(6, n->bottom);
    EXPECT_TRUE(n->enabled);
    EXPECT_EQ(std::vector<int32_t>(modes, modes + 5), std::vector<int32_t>(n->tilemode, n->tilemode + 5))
        << "stored as the file has them";
    EXPECT_EQ(nullptr, Sprite_Data(1)->nineslice) << "offset 0: no settings";
    // There is no fixture here, so the test takes the loaded game down itself.
    Runner_Shutdown();
    Run_FreeGameState();
    GameHeader_Reset();
}
} // namespace
