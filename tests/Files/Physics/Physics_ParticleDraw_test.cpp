// Particle drawing under a private X server, pixels read back: selection by type mask and
// category, frames, the turned form, runs of reservations, and the world's debug drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
// Pixels read back hold alpha in the top byte and red in the lowest, the same byte order as the
// drawing colours, so a particle of 0x0000FF at full alpha reads as kRed.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;

// Gives each test a room whose world has 0.1 metres to a pixel, and makes it the current room. A
// test builds sprites, adds particles in pixels, draws through the world and compares exact
// pixels. Nothing steps the world, so particles stay where they were put.
class ParticleDraw : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // The base set-up may skip the test, and then no drawing state, world or current room is
        // set up; TearDown leaves early on the same condition.
        if (IsSkipped()) return;
        SetDrawAlpha(1.0);
        SetDrawColour(0xFFFFFF);
        SetDrawDepth(0.0f);
        SetCirclePrecision(24);
        ClearTo(kBlack);
        m_room.m_pPhysicsWorld = new CPhysicsWorld(30, 0.1f);
        g_CurrentRoom = &m_room;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        // Pending drawing goes out before the render state is reset. The room is a member of the
        // fixture, so the global pointer to it must be cleared before it goes.
        Graphics_Flush();
        InitRenderState();
        g_CurrentRoom = nullptr;
        Sprite_Free();
    }
    CPhysicsWorld* World() { return m_room.m_pPhysicsWorld; }
    // A sprite of n frames of w x h, each of one colour.
    static int32_t Sprite(int32_t w, int32_t h, const std::vector<uint32_t>& frames)
    {
        // The frames lie side by side in one image w * n wide, stored row by row, so x / w picks
        // the frame: with w = 4, column 9 belongs to frame 2.
        const int32_t n = int32_t(frames.size());
        std::vector<uint32_t> pixels(size_t(w * n * h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * n; ++x)
                pixels[size_t(y * w * n + x)] = frames[size_t(x / w)];
        const int32_t index = Sprite_CreateEmpty();
        Sprite_Data(index)->LoadFromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), w * n, h, n, false, false,
                                           false, 0, 0, true);
        return index;
    }
    void Particle(float x, float y, uint32_t flags = 0, int32_t category = 0, uint32_t colour = 0xFFFFFF,
                  float alpha = 1.0f)
    {
        World()->CreateParticle(flags, x, y, 0, 0, colour, alpha, category);
    }
    static int Count(int x, int y, int w, int h, uint32_t colour)
    {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                n += ScreenPixel(i, j) == colour ? 1 : 0;
        return n;
    }
    // The flush puts the quads on the screen before a test reads pixels; clearing first keeps an
    // earlier draw out of the counts.
    void Draw(uint32_t mask, int32_t category, int32_t sprite, int32_t frame)
    {
        ClearTo(kBlack);
        World()->DrawParticles(mask, category, sprite, frame);
        Graphics_Flush();
    }
    CRoom m_room;
};

TEST_F(ParticleDraw, TheTypeMaskAndTheCategoryChooseWhatIsDrawn)
{
    const int32_t white = Sprite(4, 4, {kWhite});
    // The quads are 4 pixels wide and 20 apart, so they can't overlap, and the pixel one in from
    // each corner shows whether that particle was drawn. Category 0 lets all three categories
    // through; the mask alone then decides.
    Particle(20, 20, 0, 0, 0x0000FF);  // water, red
    Particle(40, 20, 4, 7, 0x00FF00);  // wall, green, category 7
    Particle(60, 20, 32, 3, 0xFF0000); // viscous, blue, category 3
    Draw(0, 0, white, 0);
    EXPECT_EQ(ScreenPixel(21, 21), kRed) << "water passes every mask";
    EXPECT_EQ(ScreenPixel(41, 21), kBlack);
    EXPECT_EQ(ScreenPixel(61, 21), kBlack);
    Draw(4, 0, white, 0);
    EXPECT_EQ(ScreenPixel(21, 21), kRed);
    EXPECT_EQ(ScreenPixel(41, 21), kGreen);
    EXPECT_EQ(ScreenPixel(61, 21), kBlack);
    EXPECT_EQ(Count(15, 15, 60, 15, kGreen), 16) << "a 4 x 4 quad at the particle";
    Draw(0xFFFFFFFF, 7, white, 0);
    EXPECT_EQ(ScreenPixel(21, 21), kBlack);
    EXPECT_EQ(ScreenPixel(41, 21), kGreen) << "only category 7";
    EXPECT_EQ(ScreenPixel(61, 21), kBlack);
    // Nothing for a sprite that does not exist; no reservation for no particle.
    Draw(0xFFFFFFFF, 0, 99, 0);
    EXPECT_EQ(Count(15, 15, 60, 15, kBlack), 60 * 15);
    Draw(0xFFFFFFFF, 12345, white, 0);
    EXPECT_TRUE(World()->m_particles.lastRuns.empty());
}

TEST_F(ParticleDraw, FramesWrapAndACropOfZeroDrawsOnePixelLeavingTheEntry)
{
    const int32_t strip = Sprite(4, 4, {kRed, kGreen, kBlue, kWhite});
    Particle(50, 50);
    for (const auto& [frame, colour] : {std::pair{-1, kWhite}, {1, kGreen}, {4, kRed}, {-6, kBlue}})
    {
        // The frame wraps modulo 4 in both directions: -1 gives 3 (white), 4 gives 0 (red) and -6
        // gives 2 (blue).
        Draw(0, 0, strip, frame);
        EXPECT_EQ(ScreenPixel(51, 51), colour) << "frame " << frame;
    }
    // A cropped width of 0 draws 1 pixel wide and stays 0 in the sprite's entry.
    TexturePageEntry* e = Sprite_Data(strip)->page_entries[0];
    const int16_t height = e->crop_height;
    e->crop_width = 0;
    Draw(0, 0, strip, 0);
    // One column of the frame's height is expected. The minimum width of 1 applies to the drawing
    // alone, as the unchanged entry shows.
    EXPECT_EQ(Count(45, 45, 15, 15, kRed), int(height));
    EXPECT_EQ(e->crop_width, 0);
}

TEST_F(ParticleDraw, TheTurnedFormRotatesFromAThousandthOfARadian)
{
    // The origin lies 200000 pixels left of the image, so that a thousandth of a radian moves
    // the quad some 200 pixels: 0.05 degrees (0.00087 rad) is drawn unturned, 0.06 turned.
    const int32_t white = Sprite(8, 8, {kWhite});
    // The image's left edge lands at -199900 + 200000 = 100, so unturned it covers x 100 to 107
    // and y 230 to 237, with (104, 234) inside.
    Sprite_Data(white)->xoffset = -200000;
    Particle(-199900, 230);
    const float pi = 3.1415927f;
    for (float degrees : {0.05f, 0.06f})
    {
        ClearTo(kBlack);
        World()->DrawParticlesExt(0, 0, white, 0, 0xFFFFFF, 1.0f, 1.0f, degrees * pi / 180.0f, 1.0f);
        Graphics_Flush();
        const float a = degrees * pi / 180.0f;
        // This is the quad's top edge at column 104 after turning about the particle. For 0.06
        // degrees the sine is 0.001047, the rise 209.4 pixels and the row 21.
        const int turnedY = int(std::lround(230.0f - std::sin(a) * 200004.0f));
        if (degrees < 0.055f)
        {
            EXPECT_EQ(ScreenPixel(104, 234), kWhite) << degrees;
            EXPECT_EQ(Count(100, 0, 8, 200, kWhite), 0) << degrees;
        }
        else
        {
            EXPECT_EQ(ScreenPixel(104, 234), kBlack) << degrees;
            EXPECT_EQ(ScreenPixel(104, turnedY), kWhite) << degrees << " at " << turnedY;
        }
    }
    // Scaled and coloured: one colour and alpha for every particle.
    ClearTo(kBlack);
    // The offset and the far particle would otherwise carry over into the scaled drawing.
    Sprite_Data(white)->xoffset = 0;
    World()->m_particles.system.Clear();
    Particle(20, 20, 0, 0, 0x0000FF);
    World()->DrawParticlesExt(0, 0, white, 0, 0x00FF00, 2.0f, 1.0f, 0.0f, 1.0f);
    Graphics_Flush();
    // The particle's own red is ignored. The counted area ends at row 34, so a quad doubled in
    // height instead of width would reach row 35 and fall short of 128.
    EXPECT_EQ(Count(15, 15, 30, 20, kGreen), 16 * 8);
}

TEST_F(ParticleDraw, ThreeThousandParticlesAreDrawnOnceEachInTwoRuns)
{
    const int32_t dot = Sprite(1, 1, {kWhite});
    // Dots of one pixel at every second position never touch, so blending can only add up if a
    // particle is drawn twice.
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 60; ++i)
            Particle(10.0f + 2.0f * float(i), 10.0f + 2.0f * float(j), 0, 0, 0xFFFFFF, 0.5f);
    Draw(0, 0, dot, 0);
    EXPECT_EQ(World()->m_particles.lastRuns, (std::vector<int32_t>{2730, 270}));
    // Half alpha over black: drawn once is half grey, twice would be three quarters.
    const uint32_t once = ScreenPixel(10, 10);
    const uint32_t grey = once & 0xFF;
    EXPECT_NEAR(double(grey), 127.0, 2.0);
    // All 3000 dots must equal the first one exactly, so a particle drawn twice where two runs
    // meet, or left out, changes the count.
    EXPECT_EQ(Count(8, 8, 124, 104, once), 3000);
    EXPECT_EQ(ScreenPixel(11, 10), kBlack);
    // The turned form reserves everything at once.
    ClearTo(kBlack);
    World()->DrawParticlesExt(0, 0, dot, 0, 0xFFFFFF, 1.0f, 1.0f, 0.0f, 0.5f);
    Graphics_Flush();
    EXPECT_EQ(World()->m_particles.lastRuns, (std::vector<int32_t>{3000}));
    EXPECT_EQ(Count(8, 8, 124, 104, once), 3000);
}

TEST_F(ParticleDraw, TheWorldsDebugDrawingOutlinesParticlesUnderTheShapeFlag)
{
    World()->SetGravity(0.0f, 0.0f);
    World()->m_particles.system.SetRadius(1.0f); // 10 pixels
    Particle(150, 120, 0, 0, 0x00FF00);
    Particle(60, 60, 0, 0, 0x0000FF);
    // A line may be rasterised a pixel to either side, so the outline is looked for in a 3 x 3
    // block.
    const auto near = [](int x, int y, uint32_t colour) {
        for (int j = y - 1; j <= y + 1; ++j)
            for (int i = x - 1; i <= x + 1; ++i)
                if (ScreenPixel(i, j) == colour) return true;
        return false;
    };
    World()->DrawDebug(1);
    Graphics_Flush();
    EXPECT_TRUE(near(160, 120, kGreen)) << "the outline, 10 pixels out";
    EXPECT_TRUE(near(150, 110, kGreen));
    EXPECT_TRUE(near(50, 60, kRed));
    EXPECT_EQ(ScreenPixel(150, 120), kBlack) << "an outline, not a disc";
    for (uint32_t flags : {2u, 4u, 8u})
    {
        ClearTo(kBlack);
        World()->DrawDebug(flags);
        Graphics_Flush();
        // The 40 x 40 area holds the whole green outline, which spans x 140 to 160 and y 110 to
        // 130.
        EXPECT_EQ(Count(130, 100, 40, 40, kBlack), 40 * 40) << flags;
    }
}
} // namespace
