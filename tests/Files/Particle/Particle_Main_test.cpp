// Particle types, systems and emitters against a model built from their rules: the draws at
// creation, the step, the spawn rules, the emitters' regions and distributions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Support/Support_Colour.h"
#include "kit/Kit_Capture.h"

namespace
{
// Tests here drive the particle functions directly and compare the results with values worked out
// in the test. Where chance is involved, they either seed the generator again and replay the same
// draws with R, or count many particles within a tolerance. Console messages collect in m_log and
// script errors are caught by ErrorOf. The type table and the generator are global, so SetUp
// resets both, and a test that loops over cases resets them itself.
class ParticleTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_ReleaseConsole;
        g_ReleaseConsole = &m_log;
        ParticleType_FreeAll();
        Random_Seed(4242);
    }
    void TearDown() override
    {
        ParticleType_FreeAll();
        g_ReleaseConsole = m_saved;
    }
    // The pointer leads to the live particle, which a step changes and may remove. Tests that need
    // the earlier values copy the particle. The index is not checked.
    static Particle* At(int32_t system, int32_t i) { return ParticleSystem_Get(system)->particles[i]; }
    // The model's ranged draw. R(5, 15) with a draw of 0.25 gives 7.5, while an equal or reversed
    // range such as R(30, 10) gives its minimum and leaves the generator alone. That matters,
    // because one draw too many would shift all later values.
    static float R(float min, float max) { return max - min > 0 ? float(min + (max - min) * Random_Real(1.0)) : min; }
    // Gives the text of the script error that fn throws, or an empty string when it returns
    // normally.
    static std::string ErrorOf(void (*fn)(int32_t), int32_t arg)
    {
        try
        {
            fn(arg);
        }
        catch (const ZVLCXException& e)
        {
            return e.Text();
        }
        return "";
    }

    kit::CaptureConsole m_log;
    tagIConsole* m_saved = nullptr;
};

TEST_F(ParticleTest, ANewTypeMakesStillWhitePixelsOfSizeOneThatLiveAHundredSteps)
{
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(s, t, 1, 10.0f, 20.0f);
    const Particle p = *At(s, 0);
    EXPECT_EQ(0xFFFFFFu, p.colour);
    EXPECT_EQ(1.0f, p.size);
    EXPECT_EQ(100, p.lifetime);
    EXPECT_EQ(1.0f, p.alpha);
    EXPECT_EQ(0, ParticleType_Get(t)->shape);
    // With a lifetime of 100 the particle is still there at age 99 and goes when its age reaches
    // 100.
    for (int i = 0; i < 99; ++i)
        ParticleSystem_Update(s);
    EXPECT_EQ(1, ParticleSystem_ParticleCount(s));
    EXPECT_EQ(10.0f, At(s, 0)->x);
    EXPECT_EQ(20.0f, At(s, 0)->y);
    ParticleSystem_Update(s);
    EXPECT_EQ(0, ParticleSystem_ParticleCount(s)) << "the hundredth step ends it";
}

// The values at birth take their draws in one order, and an empty range draws nothing.
TEST_F(ParticleTest, CreationDrawsInTheOrderOfItsFields)
{
    // The configure functions capture nothing, so they convert to plain function pointers.
    struct Case
    {
        const char* what;
        void (*configure)(int32_t);
    } cases[] = {
        {"every range", [](int32_t t) {
             ParticleType_Speed(t, 1, 3, 0, 0);
             ParticleType_Direction(t, 10, 20, 0, 0);
             ParticleType_Orientation(t, 5, 50, 0, 0, false);
             ParticleType_Life(t, 5, 15);
             ParticleType_ColourRGB(t, 10, 200, 0, 0, 30, 40);
             ParticleType_Size(t, 0.5f, 1.0f, 0, 0);
             // The last argument turns on the random start frame, which adds one draw before the
             // phase.
             ParticleType_Sprite(t, -1, true, false, true);
         }},
        {"empty ranges draw nothing", [](int32_t t) {
             ParticleType_Speed(t, 2, 2, 0, 0);
             // The reversed range counts as empty: the direction is the minimum, 30, without a
             // draw.
             ParticleType_Direction(t, 30, 10, 0, 0);
             ParticleType_Life(t, 7, 7);
             // Hue and value still draw here; only the saturation, 255 to 255, does not. The
             // value's upper bound of 300 can give results above 255, which exercises the clamp.
             ParticleType_ColourHSV(t, 0, 255, 255, 255, 100, 300);
         }},
        {"mix", [](int32_t t) { ParticleType_ColourMix(t, 0x0000FF, 0xFF0000); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParticleType_FreeAll();
        const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
        c.configure(t);
        const ParticleType ty = *ParticleType_Get(t);
        // The particle is made from this seed, and the same seed is set again below so that the
        // model takes the same draws. The order of the checks after it is therefore part of the
        // test: swapping two of them would compare fields with the wrong draws.
        Random_Seed(99);
        ParticleSystem_CreateParticles(s, t, 1, 0, 0);
        const Particle p = *At(s, 0);

        Random_Seed(99);
        EXPECT_FLOAT_EQ(R(ty.speedMin, ty.speedMax), p.speed);
        EXPECT_FLOAT_EQ(R(ty.directionMin, ty.directionMax), p.direction);
        EXPECT_FLOAT_EQ(R(ty.orientationMin, ty.orientationMax), p.orientation);
        // The drawn life is cut to a whole number, so a draw of 7.9 gives 7 steps.
        EXPECT_EQ(int32_t(R(float(ty.lifeMin), float(ty.lifeMax))), p.lifetime);
        uint32_t colour = ty.colours[0];
        if (ty.colourMode == PCM_RGB || ty.colourMode == PCM_HSV)
        {
            float v[3];
            // The colour words are three pairs of minimum and maximum: 0 and 1, 2 and 3, 4 and 5.
            // They are stored unsigned, so the cast to int32_t comes first to let a negative bound
            // keep its sign. The drawn component is cut to a whole number too.
            for (int i = 0; i < 3; ++i)
                v[i] = float(int32_t(R(float(int32_t(ty.colours[2 * i])), float(int32_t(ty.colours[2 * i + 1])))));
            if (ty.colourMode == PCM_RGB)
                colour = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16;
            else
            {
                // Only the HSV components are clamped before the conversion; a drawn 280 becomes
                // 255.
                for (float& x : v)
                    x = std::fmin(255.0f, std::fmax(0.0f, x));
                colour = Colour_HSVToRGB(v);
            }
        }
        else if (ty.colourMode == PCM_MIX)
            colour = Colour_Merge(ty.colours[0], ty.colours[1], Random_Real(1.0));
        EXPECT_EQ(colour, p.colour);
        EXPECT_FLOAT_EQ(R(ty.sizeMin, ty.sizeMax), p.size);
        // The draw sits inside the condition, so a type without a random start takes none.
        EXPECT_EQ(ty.randomStart ? int32_t(Random_Int(10000)) : 0, p.startFrame);
        // The phase is the last draw and is taken for any type, even one without wiggles.
        EXPECT_EQ(int32_t(Random_Int(100000)), p.phase);
        // The model's next number shows where the generator stands after its draws. Creating the
        // particle again from the same seed must leave the generator at the same place, which also
        // catches a draw whose value no field shows.
        const uint32_t next = Random_Next();
        Random_Seed(99);
        ParticleSystem_CreateParticles(s, t, 1, 0, 0);
        EXPECT_EQ(next, Random_Next()) << "no draw more than the model's";
    }
}

TEST_F(ParticleTest, WigglesAreATriangleWaveShiftedByThePhase)
{
    // The rows fit t = (age + k * phase) modulo period, divided by the divisor, then folded at 2
    // and lowered by 1. Age 18 gives 18 / 6 = 3, folded to 1, result 0. Age 0 with phase 4 and k 3
    // gives 12 / 6 = 2, the peak of 1. The divisor is a quarter of the period, so the wave runs
    // from -1 to 1 and back once a period.
    const struct
    {
        int32_t age, phase, k, period, divisor;
        float value;
    } rows[] = {
        {0, 0, 3, 24, 6, -1.0f}, {6, 0, 3, 24, 6, 0.0f},  {12, 0, 3, 24, 6, 1.0f}, {18, 0, 3, 24, 6, 0.0f},
        {23, 0, 3, 24, 6, -5.0f / 6.0f}, {0, 4, 3, 24, 6, 1.0f}, {1, 1, 4, 20, 5, 0.0f}, {8, 0, 1, 16, 4, 1.0f},
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ(r.value, Particle_Wiggle(r.age, r.phase, r.k, r.period, r.divisor))
            << r.age << " " << r.phase << " " << r.k;
}

// One step against the rules by hand: motion with gravity and wiggles, then the appearance.
TEST_F(ParticleTest, AStepMovesThenAges)
{
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    // The last two numbers are the change per step and the wiggle's reach, here and for direction
    // and size.
    ParticleType_Speed(t, 2, 2, 0.5f, 1.0f);
    ParticleType_Direction(t, 30, 30, 2, 10);
    ParticleType_Gravity(t, 0.25f, 270);
    ParticleType_Size(t, 1, 1, -0.3f, 0);
    ParticleType_Life(t, 10, 10);
    ParticleType_Alpha2(t, 1, 0);
    ParticleType_Colour2(t, 0x000000, 0xFFFFFF);
    ParticleSystem_CreateParticles(s, t, 1, 100, 100);
    // The model starts from a copy because it needs the phase drawn at birth. It then runs on its
    // own values and never reads the particle back, so a small error in one step would show in the
    // later ones.
    Particle m = *At(s, 0);
    const float pi = 3.1415927f;
    for (int step = 1; step <= 4; ++step)
    {
        ParticleSystem_Update(s);
        // The age goes up before anything else, so the wiggles below already use the new age.
        m.age = step;
        // The per-step changes come before gravity, which then acts on the changed speed and
        // direction.
        m.speed = std::max(0.0f, m.speed + 0.5f);
        m.direction += 2;
        const float d = m.direction * pi / 180, g = 270 * pi / 180;
        const float vx = std::cos(d) * m.speed + std::cos(g) * 0.25f;
        // Angles run counterclockwise but y grows downward, hence the minus signs. Gravity at 270
        // has a sine of -1 and so adds 0.25 to vy, which is downward.
        const float vy = -std::sin(d) * m.speed - std::sin(g) * 0.25f;
        m.speed = std::sqrt(vx * vx + vy * vy);
        const float a = std::atan2(vy, vx) * 180 / pi;
        // Turns the screen angle back into a direction from 0 up to 360. Straight down has an
        // atan2 of 90 and becomes 270; straight up has -90 and becomes 90.
        m.direction = a <= 0 ? -a : 360 - a;
        // The wiggles bend only this step's movement. They are not stored in direction or speed,
        // or they would add up from step to step.
        const float angle = (m.direction + Particle_Wiggle(step, m.phase, 3, 24, 6) * 10) * pi / 180;
        const float speed = m.speed + Particle_Wiggle(step, m.phase, 4, 20, 5) * 1.0f;
        m.x += std::cos(angle) * speed;
        m.y -= std::sin(angle) * speed;
        // The sizes run 0.7, 0.4, 0.1 and then 0, where the fourth step would otherwise reach
        // -0.2.
        m.size = std::max(0.0f, m.size - 0.3f);
        const Particle& p = *At(s, 0);
        SCOPED_TRACE(step);
        EXPECT_FLOAT_EQ(m.speed, p.speed);
        EXPECT_FLOAT_EQ(m.direction, p.direction);
        EXPECT_FLOAT_EQ(m.x, p.x);
        EXPECT_FLOAT_EQ(m.y, p.y);
        EXPECT_FLOAT_EQ(m.size, p.size);
        EXPECT_FLOAT_EQ(1.0f - step / 10.0f, p.alpha) << "one to none over the whole life";
        EXPECT_EQ(Colour_Merge(0, 0xFFFFFF, step / 10.0), p.colour);
    }
    EXPECT_EQ(0.0f, At(s, 0)->size) << "never below 0";
}

TEST_F(ParticleTest, GravityThatCancelsTheMotionPointsStraightDown)
{
    // vx = cos(0) * 1 + cos(180) * 1 is 0 exactly; vy is the float pi's tiny sine, above 0.
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Speed(t, 1, 1, 0, 0);
    ParticleType_Gravity(t, 1, 180);
    ParticleSystem_CreateParticles(s, t, 1, 0, 0);
    ParticleSystem_Update(s);
    // With vx at 0 and vy just above it, atan2 gives 90 and the direction 360 - 90 = 270. Were vy
    // exactly 0 as well, the angle would be 0 instead.
    EXPECT_EQ(270.0f, At(s, 0)->direction);
}

TEST_F(ParticleTest, AlphasAndThreeColoursFollowTheLife)
{
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    // Two alphas are stored as three, with the middle one set to their mean, so a single
    // three-point rule can serve both forms.
    ParticleType_Alpha2(t, 1, 0);
    const ParticleType* ty = ParticleType_Get(t);
    EXPECT_EQ(1.0f, ty->alpha1);
    EXPECT_EQ(0.5f, ty->alpha2);
    EXPECT_EQ(0.0f, ty->alpha3);
    ParticleType_Colour3(t, 0x0000FF, 0x00FF00, 0xFF0000);
    // Replaces all three alphas set above, before the particle is made.
    ParticleType_Alpha3(t, 0, 1, 0.5f);
    ParticleType_Life(t, 8, 8);
    ParticleSystem_CreateParticles(s, t, 1, 0, 0);
    // With a life of 8 the middle value falls on step 4. The first half climbs from 0 to 1 by 0.25
    // a step, and the second falls from 1 to 0.5 by 0.125, so step 5 gives 0.875.
    const float alphas[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.875f, 0.75f, 0.625f};
    for (int step = 1; step <= 7; ++step)
    {
        ParticleSystem_Update(s);
        const Particle& p = *At(s, 0);
        EXPECT_FLOAT_EQ(alphas[step - 1], p.alpha) << step;
        const double u = 2.0 * step / 8.0;
        // At step 4, u is exactly 1 and the second half takes over with a fraction of 0, which is
        // the middle colour itself. The loop ends at 7 because step 8 would end the particle.
        EXPECT_EQ(u < 1 ? Colour_Merge(0x0000FF, 0x00FF00, u) : Colour_Merge(0x00FF00, 0xFF0000, u - 1), p.colour)
            << step;
    }
}

TEST_F(ParticleTest, SpawnRules)
{
    const int32_t parent = ParticleType_Create(), child = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Life(parent, 2, 2);
    // The count comes before the type to spawn. A positive count is exact, a negative one is a
    // chance.
    ParticleType_Death(parent, 3, child);
    ParticleSystem_CreateParticles(s, parent, 1, 7, 8);
    ParticleSystem_Update(s);
    EXPECT_EQ(1, ParticleSystem_ParticleCount(s));
    ParticleSystem_Update(s);
    ASSERT_EQ(3, ParticleSystem_ParticleCount(s)) << "three at the death, the parent gone";
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(child, At(s, i)->type);
        // The parent has no speed, so the place of its death is still the place where it was made.
        EXPECT_EQ(7.0f, At(s, i)->x);
        EXPECT_EQ(1, At(s, i)->age) << "aged in the pass that made them";
    }

    // A type that renews itself at every death with a life of 1 stays one particle a step.
    ParticleSystem_ClearParticles(s);
    const int32_t renew = ParticleType_Create();
    ParticleType_Life(renew, 1, 1);
    // Unlike the step rule tested last, the death rule accepts the particle's own type.
    ParticleType_Death(renew, 1, renew);
    ParticleSystem_CreateParticles(s, renew, 1, 0, 0);
    for (int i = 0; i < 5; ++i)
    {
        ParticleSystem_Update(s);
        // The new particle takes the place of the dead one: the count neither drops to 0 nor
        // grows, and the step comes to an end although its type renews itself.
        EXPECT_EQ(1, ParticleSystem_ParticleCount(s)) << i;
    }

    // Negative numbers: one chance in |n|, from one draw, for deaths as for steps.
    for (bool death : {true, false})
    {
        SCOPED_TRACE(death ? "death" : "step");
        ParticleSystem_ClearParticles(s);
        const int32_t rare = ParticleType_Create();
        // For the death case a life of 1 makes all the parents die in the single update below. For
        // the step case they must survive it, so that only the step rule can make children.
        ParticleType_Life(rare, death ? 1 : 1000, death ? 1 : 1000);
        if (death)
            ParticleType_Death(rare, -4, child);
        else
            ParticleType_Step(rare, -4, child);
        ParticleSystem_CreateParticles(s, rare, 4000, 0, 0);
        ParticleSystem_Update(s);
        int32_t children = 0;
        // Counted by type, because in the step case the 4000 parents are still in the list.
        for (int32_t i = 0; i < ParticleSystem_ParticleCount(s); ++i)
            children += At(s, i)->type == child;
        // 4000 / 4 = 1000 children are expected. The standard deviation is about 27, so 150 leaves
        // more than five of them on either side.
        EXPECT_NEAR(1000, children, 150);
    }

    // A step type equal to the particle's own type is a script error.
    ParticleSystem_ClearParticles(s);
    const int32_t self = ParticleType_Create();
    ParticleType_Step(self, 1, self);
    ParticleSystem_CreateParticles(s, self, 1, 0, 0);
    // The error comes from the update that would spawn the particle; ParticleType_Step accepts the
    // setting without complaint.
    EXPECT_EQ("Error: a particle cannot spawn another of the same type", ErrorOf(ParticleSystem_Update, s));
}

TEST_F(ParticleTest, TablesReuseSlotsAndClearKeepsTheBlend)
{
    const int32_t a = ParticleType_Create(), b = ParticleType_Create();
    ParticleType_Blend(a, true);
    // Fills all six colour words with 1 to 6, so the checks after the clear can tell the reset
    // ones from the kept ones.
    ParticleType_ColourRGB(a, 1, 2, 3, 4, 5, 6);
    ParticleType_Size(a, 3, 4, 0, 0);
    ParticleType_Clear(a);
    EXPECT_TRUE(ParticleType_Get(a)->additive);
    EXPECT_EQ(4u, ParticleType_Get(a)->colours[3]) << "the last three colour words stay";
    EXPECT_EQ(0xFFFFFFu, ParticleType_Get(a)->colours[2]);
    EXPECT_EQ(1.0f, ParticleType_Get(a)->sizeMax);
    ParticleType_Destroy(a);
    EXPECT_EQ(1, ParticleType_Count());
    EXPECT_EQ(a, ParticleType_Create()) << "the first free slot";
    // With both earlier slots in use again, the table grows by one.
    EXPECT_EQ(b + 1, ParticleType_Create());

    const int32_t s = ParticleSystem_Create(-1, true);
    EXPECT_EQ(0, ParticleEmitter_Create(s));
    EXPECT_EQ(1, ParticleEmitter_Create(s));
    // Frees the lower of the two slots, so the next emitter gets index 0 again instead of 2.
    ParticleEmitter_Destroy(s, 0);
    EXPECT_EQ(1, ParticleEmitter_Count());
    EXPECT_EQ(0, ParticleEmitter_Create(s));
    EXPECT_EQ(-1, ParticleEmitter_Create(s + 5));
    EXPECT_EQ(0, ParticleSystem_ParticleCount(s + 5));
    ParticleSystem_Destroy(s);
    // The count drops to 0 because destroying a system takes its remaining emitters along.
    EXPECT_EQ(0, ParticleEmitter_Count());

    // Called while slot s is empty, before another system is created that could take it. A missing
    // system or type is reported on the console, not thrown as an error, so the test runs on and
    // both messages collect in order.
    ParticleSystem_CreateParticles(s, a, 1, 0, 0);
    const int32_t t = ParticleSystem_Create(-1, true);
    ParticleSystem_CreateParticles(t, 99, 1, 0, 0);
    EXPECT_EQ("part_particles_create :: particle system does not exist!\n"
              "part_particles_create :: particle type does not exist!\n",
              m_log.text);
    // The log only grows, so it is emptied before the next pair of messages is compared.
    m_log.text.clear();
    ParticleEmitter_Stream(t + 1, 0, a, 1);
    ParticleEmitter_Stream(t, 3, a, 1);
    EXPECT_EQ("part_emitter_stream :: particle system does not exist!\n"
              "part_emitter_stream :: specified emitter does not exist\n",
              m_log.text);
}

TEST_F(ParticleTest, ASystemStopsMakingParticlesAtItsLimit)
{
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    const int32_t e = ParticleEmitter_Create(s);
    ParticleSystem_CreateParticles(s, t, 100000000, 0, 0); // a count a script may pass
    // The request is cut to the limit of 2^20 = 1048576, not refused as a whole.
    EXPECT_EQ(1 << 20, ParticleSystem_ParticleCount(s));
    EXPECT_EQ("part_particles_create :: a particle system holds at most 1048576 particles\n", m_log.text);
    // Emitters are held to the same limit: the system is full, so the burst adds nothing.
    ParticleEmitter_Burst(s, e, t, 5);
    EXPECT_EQ(1 << 20, ParticleSystem_ParticleCount(s));
}

// A particle of a destroyed type ages and dies but does not move until a new type takes the slot.
TEST_F(ParticleTest, ParticlesOfADestroyedTypeWaitForTheSlot)
{
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Speed(t, 1, 1, 0, 0);
    ParticleSystem_CreateParticles(s, t, 1, 0, 0);
    ParticleType_Destroy(t);
    ParticleSystem_Update(s);
    // The position stays although the particle has a speed of 1, because the type in its slot is
    // gone; its age still goes up.
    EXPECT_EQ(0.0f, At(s, 0)->x);
    EXPECT_EQ(1, At(s, 0)->age);
    const int32_t again = ParticleType_Create();
    // Particles refer to their type by index, so the rest of the test means something only if the
    // new type got the same slot. Hence the assertion that ends the test if it did not.
    ASSERT_EQ(t, again);
    ParticleType_Speed(again, 3, 3, 0, 0);
    ParticleSystem_Update(s);
    // Speed is copied into the particle at birth, so the new type's 3 does not reach it.
    EXPECT_FLOAT_EQ(1.0f, At(s, 0)->x) << "moves at the speed it was born with";
}

// Adds a helper to the particle fixture that sends one burst through a region and returns where
// the particles landed. It makes a new type, system and emitter for each call, so the points of
// one burst never mix with those of another. No step is run, so the positions are those the
// emitter chose.
class EmitterTest : public ParticleTest
{
  protected:
    // n particles from one burst of the region, as fractions of it.
    std::vector<std::pair<float, float>> Burst(int32_t shape, int32_t distribution, float xmin, float xmax,
                                               float ymin, float ymax, int32_t n)
    {
        const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
        const int32_t e = ParticleEmitter_Create(s);
        ParticleEmitter_Region(s, e, shape, distribution, xmin, xmax, ymin, ymax);
        ParticleEmitter_Burst(s, e, t, n);
        std::vector<std::pair<float, float>> out;
        for (int32_t i = 0; i < ParticleSystem_ParticleCount(s); ++i)
            out.emplace_back(At(s, i)->x, At(s, i)->y);
        return out;
    }
};

TEST_F(EmitterTest, ShapesKeepTheirPointsInside)
{
    // The region is 100 wide and high, so shape 1 is a circle of radius 50 around (50, 50), with
    // 50 * 50 = 2500 plus a little room for rounding.
    for (const auto& [x, y] : Burst(1, 0, 0, 100, 0, 100, 2000))
        EXPECT_LE((x - 50) * (x - 50) + (y - 50) * (y - 50), 2500.5f);
    // Shape 2 is a diamond: the distances from the centre along x and y add up to at most 50.
    for (const auto& [x, y] : Burst(2, 0, 0, 100, 0, 100, 2000))
        EXPECT_LE(std::fabs(x - 50) + std::fabs(y - 50), 50.01f);
    // Shape 3 is the line from (10, 20) to (110, 220), which rises 2 in y for 1 in x.
    for (const auto& [x, y] : Burst(3, 2, 10, 110, 20, 220, 500))
        EXPECT_NEAR((x - 10) * 2, y - 20, 1e-3f) << "the diagonal, for any distribution";
    // A region of no width is the edge case for the round shape. The burst must still finish and
    // give all 500 points.
    const auto line = Burst(1, 0, 40, 40, 0, 100, 500);
    ASSERT_EQ(500u, line.size());
    for (const auto& [x, y] : line)
        EXPECT_EQ(40.0f, x) << "equal x bounds";
}

TEST_F(EmitterTest, GaussianGathersInTheMiddleAndInverseAtTheEnds)
{
    // Sorts the x values of 20000 points into five equal bins. The region runs from 0 to 1, so x *
    // 5 is the bin number, and the limit of 4 catches an x of exactly 1.
    auto histogram = [&](int32_t distribution)
    {
        int bins[5] = {};
        for (const auto& [x, y] : Burst(0, distribution, 0, 1, 0, 1, 20000))
            ++bins[std::min(4, int(x * 5))];
        return std::vector<int>(bins, bins + 5);
    };
    const std::vector<int> linear = histogram(0), gauss = histogram(1), inverse = histogram(2);
    // 20000 / 5 = 4000 are expected in a bin, with a standard deviation near 57, so 400 is a wide
    // margin.
    for (int b : linear)
        EXPECT_NEAR(4000, b, 400);
    EXPECT_GT(gauss[2], 2 * gauss[0]);
    EXPECT_GT(gauss[2], 2 * gauss[4]);
    // The inverse's shifted draws leave the middle thin; one of x and y is then redrawn plainly.
    EXPECT_LT(inverse[2], inverse[0]);
    // Both ends are compared with the middle, so a distribution that leans to one side would fail.
    EXPECT_LT(inverse[2], inverse[4]);
}

TEST_F(EmitterTest, StreamsEmitEveryStepOrOneInN)
{
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    // A life far beyond the 5000 steps means nothing dies, so the particle count equals the number
    // emitted.
    ParticleType_Life(t, 100000, 100000);
    const int32_t e = ParticleEmitter_Create(s), none = ParticleEmitter_Create(s);
    ParticleEmitter_Stream(s, e, t, -5);
    // A stream of 0 emits nothing. If it did, the total below would rise well above 1000.
    ParticleEmitter_Stream(s, none, t, 0);
    for (int i = 0; i < 5000; ++i)
        ParticleSystem_Update(s);
    // One chance in 5 over 5000 steps gives 1000, with a standard deviation near 28.
    EXPECT_NEAR(1000, ParticleSystem_ParticleCount(s), 130);
    // Replaces the emitter's earlier stream. A positive number emits exactly that many in a step,
    // so a single update is enough for an exact check.
    ParticleEmitter_Stream(s, e, t, 3);
    const int32_t before = ParticleSystem_ParticleCount(s);
    ParticleSystem_Update(s);
    EXPECT_EQ(before + 3, ParticleSystem_ParticleCount(s));
}

TEST_F(ParticleTest, TwoRunsOfOneSeedGiveTheSameParticles)
{
    auto run = []
    {
        // Both runs must start from the same tables and the same seed, or indices and draws would
        // already differ.
        ParticleType_FreeAll();
        Random_Seed(77);
        const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
        ParticleType_Speed(t, 0, 4, -0.01f, 0.5f);
        ParticleType_Direction(t, 0, 360, 1, 15);
        ParticleType_Gravity(t, 0.1f, 270);
        ParticleType_ColourHSV(t, 0, 255, 100, 200, 150, 255);
        ParticleType_Life(t, 20, 60);
        // Particles live 20 to 60 of the 80 steps, so many die and renew themselves, and the draws
        // made at a death are covered as well.
        ParticleType_Death(t, 1, t);
        const int32_t e = ParticleEmitter_Create(s);
        ParticleEmitter_Region(s, e, 1, 1, 0, 200, 0, 200);
        ParticleEmitter_Stream(s, e, t, 4);
        std::string dump;
        for (int step = 0; step < 80; ++step)
        {
            ParticleSystem_Update(s);
            for (int32_t i = 0; i < ParticleSystem_ParticleCount(s); ++i)
            {
                const Particle* p = ParticleSystem_Get(s)->particles[i];
                char line[96];
                // %a writes a floating point value exactly in hexadecimal, so a difference in the
                // last bit shows; a decimal form with few digits could hide it.
                snprintf(line, sizeof line, "%d %a %a %u %a\n", p->age, double(p->x), double(p->y), p->colour,
                         double(p->alpha));
                dump += line;
            }
        }
        return dump;
    };
    const std::string first = run();
    // Guards the comparison below, which two empty dumps would also pass.
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, run());
}
} // namespace
