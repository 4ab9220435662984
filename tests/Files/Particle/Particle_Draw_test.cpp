// Particle systems drawn on llvmpipe and read back: shape quads placed and turned, the draw order,
// the additive switch, and a lifetime of 0 stopping a system's drawing.
#include <gtest/gtest.h>

#include <vector>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Draw/Room_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
// Tests fill m_system with particles of types made by Square, Draw the system, and compare single
// pixels read with Rgb. The expected values rest on a black window, on view bounds covering all of
// it, and on colours that keep red in the low byte. Types and systems live in global tables, so
// SetUp empties the type table and TearDown frees the systems. A second Draw paints over the
// first, so a test that expects black again must call ClearTo in between.
class ParticleDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip raised in the base SetUp leaves only that function, so without this return the
        // lines below would run with no device to draw on.
        if (IsSkipped()) return;
        ParticleType_FreeAll();
        Particle_CreateShapeTextures();
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f); // sprites are culled against it
        g_VisibleRectDirty = true;
        m_system = ParticleSystem_Create(-1, true);
        // Opaque black makes an untouched pixel read as 0 through Rgb.
        ClearTo(0xFF000000);
    }
    void TearDown() override
    {
        ParticleSystem_FreeAll();
        Graphics_Flush();
    }
    // A still square of the white shape, 16 pixels across, in a colour.
    int32_t Square(uint32_t colour, bool additive = false)
    {
        const int32_t t = ParticleType_Create();
        ParticleType_Shape(t, 2);
        // The shape texture is 64 pixels wide, and 64 * 0.25 = 16. Equal bounds and zero growth
        // and wiggle keep the size exact, which the pixel edges in the tests depend on.
        ParticleType_Size(t, 0.25f, 0.25f, 0, 0);
        ParticleType_Colour1(t, colour);
        ParticleType_Blend(t, additive);
        return t;
    }
    void Draw()
    {
        ParticleSystem_DrawIt(m_system);
        // Quads may still sit in the batch after DrawIt, so they are flushed before a test reads
        // the screen.
        Graphics_Flush();
    }
    // Drops the alpha byte, so the values compare directly with the colours given to Square.
    static uint32_t Rgb(int x, int y) { return ScreenPixel(x, y) & 0xFFFFFF; }

    int32_t m_system = -1;
};

TEST_F(ParticleDrawTest, AShapeQuadIsCentredOnTheTruncatedPositionAndTurns)
{
    const int32_t t = Square(0xFFFFFF);
    ParticleSystem_SetPosition(m_system, 20.0f, 10.0f);
    // The sums are 100.7 and 100.9, and both truncate to 100. Rounding would centre the square on
    // 101 and fail the checks at 92 and 108, since 16 pixels around 100 cover 92 to 107.
    ParticleSystem_CreateParticles(m_system, t, 1, 80.7f, 90.9f); // drawn around (100, 100)
    Draw();
    EXPECT_EQ(0xFFFFFFu, Rgb(100, 100));
    EXPECT_EQ(0xFFFFFFu, Rgb(92, 92)) << "the top-left corner";
    EXPECT_EQ(0xFFFFFFu, Rgb(107, 107));
    EXPECT_EQ(0u, Rgb(108, 100));
    EXPECT_EQ(0u, Rgb(91, 100));
    EXPECT_EQ(0u, Rgb(110, 100));

    ClearTo(0xFF000000);
    // Orientation is drawn at a particle's birth, so the old particle would stay upright. It is
    // cleared and a new one made after this change.
    ParticleType_Orientation(t, 45, 45, 0, 0, false);
    ParticleSystem_ClearParticles(m_system);
    ParticleSystem_CreateParticles(m_system, t, 1, 80.0f, 90.0f);
    Draw();
    // Half the diagonal is 8 * sqrt(2), about 11.3, so 10 pixels along the axis is inside. The
    // point (93, 93) lies about 7 off on both axes, a sum near 14, and is outside.
    EXPECT_EQ(0xFFFFFFu, Rgb(110, 100)) << "a diamond reaches 11 pixels out along the axes";
    EXPECT_EQ(0u, Rgb(93, 93)) << "and leaves the square's corners";
}

TEST_F(ParticleDrawTest, TheDrawOrderPutsTheNewestOrTheOldestOnTop)
{
    // Both squares cover the same pixels and are opaque, so the colour read back is that of the
    // one drawn last.
    ParticleSystem_CreateParticles(m_system, Square(0x0000FF), 1, 100, 100);
    ParticleSystem_CreateParticles(m_system, Square(0xFF0000), 1, 100, 100);
    Draw();
    EXPECT_EQ(0xFF0000u, Rgb(100, 100)) << "old to new: the newest last";
    ParticleSystem_SetDrawOrder(m_system, false);
    // No clear is needed here, because the two opaque squares cover everything the first Draw
    // left.
    Draw();
    EXPECT_EQ(0x0000FFu, Rgb(100, 100));
}

TEST_F(ParticleDrawTest, AdditiveParticlesSwitchTheBlendAndTheSystemEndsOnNormal)
{
    // Grey instead of black, so that adding and replacing give different results: 0x20 + 0x40 =
    // 0x60 in one channel when added, a plain 0x40 when drawn over.
    ClearTo(0xFF202020);
    // Additive, normal, additive: the blend has to change between neighbours in both directions,
    // and the last particle leaves it additive for the check after the system.
    ParticleSystem_CreateParticles(m_system, Square(0x000040, true), 1, 100, 100);
    ParticleSystem_CreateParticles(m_system, Square(0x004000, false), 1, 140, 100);
    ParticleSystem_CreateParticles(m_system, Square(0x400000, true), 1, 180, 100);
    Draw();
    EXPECT_EQ(0x202060u, Rgb(100, 100)) << "added to the grey";
    EXPECT_EQ(0x004000u, Rgb(140, 100)) << "drawn over it";
    EXPECT_EQ(0x602020u, Rgb(180, 100));
    // After the system, drawing blends normally again.
    const int32_t plain = Square(0x000080);
    const int32_t other = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(other, plain, 1, 180, 100);
    Graphics_Flush();
    ParticleSystem_DrawIt(other);
    Graphics_Flush();
    // The pixel held 0x602020. A blend still additive would give 0x6020A0 here instead of the
    // plain colour.
    EXPECT_EQ(0x000080u, Rgb(180, 100));
}

TEST_F(ParticleDrawTest, ALifetimeOfZeroStopsTheSystemsDrawing)
{
    const int32_t brief = Square(0xFFFFFF);
    ParticleType_Life(brief, 0, 0);
    // The brief particle must be made first: drawing runs from old to new and stops at it, so the
    // one at (100, 100) is never reached.
    ParticleSystem_CreateParticles(m_system, brief, 1, 60, 60);
    ParticleSystem_CreateParticles(m_system, Square(0xFFFFFF), 1, 100, 100);
    Draw();
    EXPECT_EQ(0u, Rgb(100, 100));
    EXPECT_EQ(0u, Rgb(60, 60));
    // The step removes the brief particle, while the other has the default life of 100 and stays.
    ParticleSystem_Update(m_system);
    Draw();
    EXPECT_EQ(0xFFFFFFu, Rgb(100, 100)) << "the brief one died in its first step";
}

TEST_F(ParticleDrawTest, AlphaGoesIntoTheTopByte)
{
    const int32_t t = Square(0xFFFFFF);
    ParticleType_Alpha1(t, 0.5f);
    ParticleSystem_CreateParticles(m_system, t, 1, 100, 100);
    Draw();
    // Half of 255 is 127.5, so truncating and rounding differ by one, which the tolerance allows.
    EXPECT_NEAR(0x7F, int(Rgb(100, 100) & 0xFF), 1);
}

// A room without layers draws its systems by depth, the greatest first, with the instances.
TEST_F(ParticleDrawTest, ARoomWithoutLayersDrawsSystemsByDepth)
{
    const bool saved = g_IsDataVersion2;
    g_IsDataVersion2 = false;
    CRoom room;
    g_CurrentRoom = &room;
    const int32_t front = ParticleSystem_Create(-1, true), back = ParticleSystem_Create(-1, true);
    const int32_t hidden = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(front, -100.0f);
    ParticleSystem_SetDepth(back, 100.0f);
    // The least depth would put this system on top. If it were drawn, (140, 100) would be green,
    // and the walk below would find -200 after -100.
    ParticleSystem_SetDepth(hidden, -200.0f);
    ParticleSystem_SetAutomaticDraw(hidden, false);
    ParticleSystem_CreateParticles(front, Square(0xFF0000), 1, 100, 100);
    ParticleSystem_CreateParticles(back, Square(0x0000FF), 1, 100, 100);
    ParticleSystem_CreateParticles(back, Square(0x0000FF), 1, 140, 100);
    ParticleSystem_CreateParticles(hidden, Square(0x00FF00), 1, 140, 100);
    ParticleSystem_CreateParticles(m_system, Square(0xFFFFFF), 1, 180, 100); // depth 0
    // The depth walk goes 100, 0 for m_system, -100, and then -1e9 as the sign that nothing is
    // left.
    EXPECT_EQ(100.0f, ParticleSystem_MaxDepth());
    EXPECT_EQ(0.0f, ParticleSystem_NextDepthBelow(100.0f));
    EXPECT_EQ(-1e9f, ParticleSystem_NextDepthBelow(-100.0f)) << "the hidden system is not drawn";
    const float area[4] = {0, 0, float(kWindowW), float(kWindowH)};
    Room_DrawLegacyDepthOrdered(area);
    EXPECT_EQ(0xFF0000u, Rgb(100, 100)) << "the nearer system on top";
    EXPECT_EQ(0x0000FFu, Rgb(140, 100));
    EXPECT_EQ(0xFFFFFFu, Rgb(180, 100));
    // The room is a local, so the global must let go of it before the test returns.
    g_CurrentRoom = nullptr;
    g_IsDataVersion2 = saved;
}

// Sprite particles: the frame follows the age, or with stretch the age over the lifetime.
TEST_F(ParticleDrawTest, SpriteParticlesAnimateAndStretch)
{
    // Two 4 x 4 frames in a strip: red, then green.
    std::vector<uint32_t> pixels(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            pixels[size_t(y * 8 + x)] = x < 4 ? 0xFF0000FFu : 0xFF00FF00u;
    const int32_t sprite = Sprite_CreateEmpty();
    Sprite_Data(sprite)->LoadFromPixels(reinterpret_cast<const uint8_t*>(pixels.data()), 8, 4, 2, false, false,
                                         false, 0, 0, true);
    const struct
    {
        bool stretch;
        int steps;
        // Animated, the frame is the age modulo 2. Stretched, it is age * 2 / 10 cut to a whole
        // number: age 4 gives 0.8 and frame 0, age 5 gives 1, and age 9 gives 1.8, still frame 1.
        uint32_t colour;
    } rows[] = {{false, 0, 0x0000FF}, {false, 1, 0x00FF00}, {false, 2, 0x0000FF}, {false, 3, 0x00FF00},
                {true, 4, 0x0000FF},  {true, 5, 0x00FF00},  {true, 9, 0x00FF00}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << (r.stretch ? "stretch " : "animate ") << r.steps);
        const int32_t t = ParticleType_Create();
        // The last false turns the random start frame off; with it on, the expected colours could
        // not be tied to the age.
        ParticleType_Sprite(t, sprite, true, r.stretch, false);
        // A fixed life of 10 keeps the particle alive through the longest row of 9 steps and gives
        // stretch its divisor.
        ParticleType_Life(t, 10, 10);
        ParticleSystem_ClearParticles(m_system);
        ParticleSystem_CreateParticles(m_system, t, 1, 100, 100);
        for (int i = 0; i < r.steps; ++i)
            ParticleSystem_Update(m_system);
        ClearTo(0xFF000000);
        Draw();
        EXPECT_EQ(r.colour, Rgb(101, 101));
        // The frame covers x from 100 to 103, so 105 would be lit only if the whole 8 pixel strip
        // were drawn.
        EXPECT_EQ(0u, Rgb(105, 101)) << "one frame wide";
        ParticleType_Destroy(t);
    }
    Sprite_Free();
}
} // namespace
