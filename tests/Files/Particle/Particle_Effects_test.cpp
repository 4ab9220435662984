// The ready-made effects: their speed factor, sizes, kinds and where rain and snow fall.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "kit/Kit_Capture.h"

namespace
{
// Effects are created in a 500 x 200 room at speed 30 with a measured rate of 30, which makes the
// speed factor 1 unless a test changes it. Effect_Create makes its two systems and its types on
// demand, and the tests then inspect the particles directly, mostly through Below. The room, the
// rate, the console and the type table are globals, so SetUp sets them and TearDown puts them back
// or empties them.
class EffectTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
        ParticleType_FreeAll();
        m_room.m_speed = 30;
        m_room.m_width = 500;
        m_room.m_height = 200;
        g_CurrentRoom = &m_room;
        g_IsDataVersion2 = false;
        g_Fps = 30;
        Random_Seed(5);
    }
    void TearDown() override
    {
        ParticleType_FreeAll();
        g_CurrentRoom = nullptr;
        g_Fps = 0;
        g_ReleaseConsole = m_saved;
    }
    // Looked up on each call, so that no test keeps a pointer across Effect_ClearAll.
    static ParticleSystem* Below() { return ParticleSystem_Get(Effect_System(true)); }

    CRoom m_room;
    kit::CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
};

// An explosion's particles leave at 2 times the factor, which keeps the effect's length in seconds
// at any frame rate.
TEST_F(EffectTest, TheSpeedFactorFollowsTheRoomSpeedAndTheMeasuredRate)
{
    // Room speed 65 against a measured 60 uses the room speed, 30 / 65, but 120 against 60 uses
    // the measured rate, 30 / 60. The factor stops at 1: a measured 20 would give 1.5, and 0 means
    // no measurement yet.
    const struct
    {
        int32_t roomSpeed, measured;
        double factor;
    } rows[] = {
        {30, 60, 1.0}, {60, 60, 0.5}, {60, 20, 1.0}, {120, 60, 0.5}, {65, 60, 30.0 / 65}, {60, 0, 1.0},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.roomSpeed << " " << r.measured);
        m_room.m_speed = r.roomSpeed;
        g_Fps = r.measured;
        Effect_ClearAll();
        Effect_Create(true, 0, 0, 0xFF, 10, 10);
        ASSERT_EQ(21, Below()->particleCount);
        EXPECT_FLOAT_EQ(float(2 * r.factor), Below()->particles[0]->speed);
        // Lifetimes grow as speed shrinks. With factor 0.5 the speed is 1 and the life 20 to 30
        // steps, against speed 2 and 10 to 15 steps at factor 1, so the distance covered stays the
        // same.
        EXPECT_LE(std::lrint(10 / r.factor), Below()->particles[0]->lifetime);
        EXPECT_GE(std::lrint(15 / r.factor), Below()->particles[0]->lifetime);
    }
}

TEST_F(EffectTest, KindsSizesAndTheExplosionsBlackCentre)
{
    Effect_Create(true, 12, 1, 0xFF, 0, 0);
    ASSERT_NE(nullptr, Below()) << "kind 12 still makes the systems";
    EXPECT_TRUE(ParticleSystem_Exists(Effect_System(false)));
    EXPECT_EQ(35, ParticleType_Count());
    EXPECT_EQ(0, Below()->particleCount);
    // A great depth draws first, so this system lies behind what the room draws and the other one
    // in front.
    EXPECT_EQ(100000.0f, Below()->depth);
    EXPECT_EQ(-100000.0f, ParticleSystem_Get(Effect_System(false))->depth);

    Effect_Create(true, 0, 7, 0x00FF00, 40, 50);
    ASSERT_EQ(21, Below()->particleCount);
    EXPECT_FLOAT_EQ(4.0f, Below()->particles[0]->speed) << "size 7 is medium";
    // The 20 coloured particles are made before the centre, so the centre is the one at index 20.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(0x00FF00u, Below()->particles[i]->colour);
    EXPECT_EQ(0u, Below()->particles[20]->colour) << "the centre is black whatever the colour";
    EXPECT_EQ(40.0f, Below()->particles[20]->x);

    Effect_ClearAll();
    Effect_Create(false, 3, 2, 0xFF, 0, 0);
    // These 250 go into the other system, and the clear emptied this one, so the 6 counted next
    // come from kind 4 alone.
    EXPECT_EQ(250, ParticleSystem_Get(Effect_System(false))->particleCount) << "a large firework";
    Effect_Create(true, 4, 0, 0xFF, 100, 100);
    ASSERT_EQ(6, Below()->particleCount);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_GE(Below()->particles[i]->x, 95.0f);
        EXPECT_LT(Below()->particles[i]->x, 105.0f);
    }
    Effect_Create(true, -1, 0, 0xFF, 0, 0);
    EXPECT_EQ(6, Below()->particleCount) << "a negative kind makes nothing";
}

TEST_F(EffectTest, RainAndSnowCoverTheRoomFromJustAboveItsTop)
{
    // At this size one call makes 9 particles, 1800 in all. That is enough for some to land near
    // the far edge, and the position 9999 shows that the one passed in is ignored.
    for (int i = 0; i < 200; ++i)
        Effect_Create(true, 10, 2, 0xFF, 9999, 9999);
    ASSERT_EQ(1800, Below()->particleCount);
    float maxX = 0;
    for (int i = 0; i < Below()->particleCount; ++i)
    {
        const Particle* p = Below()->particles[i];
        EXPECT_GE(p->x, 0.0f);
        // The range reaches a fifth past the room's width, 500 * 1.2 = 600.
        EXPECT_LT(p->x, 600.0f);
        EXPECT_GE(p->y, -30.0f);
        EXPECT_LT(p->y, -10.0f);
        EXPECT_EQ(40, p->lifetime) << "a fifth of the room's height";
        maxX = std::max(maxX, p->x);
    }
    EXPECT_GT(maxX, 550.0f);
    Effect_ClearAll();
    Effect_Create(true, 11, 0, 0xFF, 0, 0);
    ASSERT_EQ(1, Below()->particleCount);
    // Snow may also start left of the room, and it lives 200 / 2 = 100 steps.
    EXPECT_GE(Below()->particles[0]->x, -60.0f);
    EXPECT_EQ(100, Below()->particles[0]->lifetime);
    // The spread and lifetime come from the room's size, so without a room there is nothing to
    // work from.
    g_CurrentRoom = nullptr;
    Effect_ClearAll();
    Effect_Create(true, 10, 1, 0xFF, 0, 0);
    EXPECT_EQ(0, Below()->particleCount) << "no room, no rain";
}
} // namespace
