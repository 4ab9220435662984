// The twelve ready-made effects, on two particle systems of their own.
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"

namespace
{
// Both stay -1 until Ensure runs. ParticleSystem_Exists rejects -1, so -1 reads as "not made yet".
int32_t s_below = -1, s_above = -1;
bool s_typesMade = false;
// Holds type numbers rather than assuming a run of them, because ParticleType_Create hands out the
// lowest free slot and scripts may hold slots in between.
int32_t s_types[35];

// The slot of the type an effect uses: two per size for explosions, one per size for kinds 1, 2
// and 4 to 9, one for all sizes of kinds 3, 10 and 11.
int32_t TypeOf(int32_t kind, int32_t size, int32_t part)
{
    // Only kind 0 reads part: size 2 with part 1 gives slot 5, the last one before the block that
    // starts at 6.
    if (kind == 0) return size * 2 + part;
    if (kind == 3) return 30;
    if (kind == 10) return 31;
    if (kind == 11) return 32;
    // Kind 3 has left above, so kinds 4 and up close the gap by subtracting 2. Kind 2 at size 1
    // gives 6 + 1 * 3 + 1 = 10, and kind 9 at size 2 gives 6 + 7 * 3 + 2 = 29, just below the
    // fixed slots.
    const int32_t slot = kind <= 2 ? kind - 1 : kind - 2; // 1, 2, 4..9 -> 0..7
    return 6 + slot * 3 + size;
}

// The speed factor that keeps an effect's length in seconds at any frame rate.
double SpeedFactor()
{
    // With older data and no current room the speed stays 30, which gives a factor of 1.
    double s = 30.0;
    if (g_IsDataVersion2)
        s = FrameTiming_GetSpeed();
    else if (g_CurrentRoom != nullptr)
        s = g_CurrentRoom->m_speed;
    const double m = g_Fps;
    // The effect numbers are written for 30 steps a second, so slower rates use them unscaled. At
    // s = 60 and m = 60 the ratio is 1 and the factor 30 / 60 = 0.5. At s = 120 and m = 60 the
    // ratio is 2, so m decides and the factor is again 0.5.
    if (s < 31.0 || m < 31.0) return 1.0;
    return s / m < 1.2 ? 30.0 / s : 30.0 / m;
}

int32_t Life(double steps, double f)
{
    // Lifetimes are divided by the factor while speeds are multiplied by it: 25 steps at 0.5
    // become 50 steps.
    return int32_t(std::lrint(steps / f));
}

void Ensure()
{
    const bool layered = g_IsDataVersion2;
    if (!ParticleSystem_Exists(s_below))
    {
        // Persistent, so ParticleSystem_RoomEnd keeps the system. Creation leaves the depth at 0,
        // which is why the depth is set straight afterwards.
        s_below = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(s_below, layered ? 50.0f : 100000.0f);
    }
    if (!ParticleSystem_Exists(s_above))
    {
        s_above = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(s_above, layered ? -15000.0f : -100000.0f);
    }
    // Types and systems are checked separately because they can be forgotten separately:
    // ParticleSystem_DestroyAll clears the system numbers without touching the types.
    if (!s_typesMade)
    {
        for (int32_t& t : s_types)
            t = ParticleType_Create();
        s_typesMade = true;
    }
}

void Orient360(int32_t t)
{
    ParticleType_Orientation(t, 0.0f, 360.0f, 0.0f, 0.0f, false);
}

void Smoke(int32_t t, int32_t size, double f, bool rising)
{
    // The tables here and in Effect_Create are indexed by size: 0 small, 1 medium, 2 large.
    static const float kMin[3] = {0.2f, 0.4f, 0.4f}, kMax[3] = {0.4f, 0.7f, 1.0f};
    static const double kLife[3] = {25, 30, 50};
    static const double kSpeedMin[3] = {3, 5, 6}, kSpeedMax[3] = {4, 6, 7};
    ParticleType_Shape(t, 10);
    ParticleType_Size(t, kMin[size], kMax[size], float(-0.01 * f), 0.0f);
    ParticleType_Alpha2(t, 0.4f, 0.0f);
    // Direction 90 is up, since Move subtracts the sine from y. Kinds 4 and 5 have type slots of
    // their own, so the speed set here never reaches kind 4.
    if (rising)
    {
        ParticleType_Speed(t, float(kSpeedMin[size] * f), float(kSpeedMax[size] * f), 0.0f, 0.0f);
        ParticleType_Direction(t, 90.0f, 90.0f, 0.0f, 0.0f);
    }
    // Equal limits make Between return without a random draw, so smoke lifetimes leave the random
    // sequence alone.
    const int32_t life = Life(kLife[size], f);
    ParticleType_Life(t, life, life);
}
} // namespace

int32_t Effect_System(bool below)
{
    return below ? s_below : s_above;
}

void Effect_ForgetTypes()
{
    // The old numbers stay in s_types, but Ensure overwrites them before an effect reads them
    // again.
    s_typesMade = false;
}

void Effect_ForgetSystems()
{
    // Needed once the systems are gone: a kept number could later belong to a script's own system,
    // and Ensure would then take it for the effect system.
    s_below = s_above = -1;
}

void Effect_ClearAll()
{
    // Does nothing for a system that was never made, as ParticleSystem_Get returns null for -1.
    ParticleSystem_ClearParticles(s_below);
    ParticleSystem_ClearParticles(s_above);
}

// Sets up the type for this kind and size again on each call, then creates its particles.
// Particles still alive from an earlier call share that type, so they follow the new increments
// and alpha from their next update.
void Effect_Create(bool below, int32_t kind, int32_t sizeArg, uint32_t colour, float x, float y)
{
    Ensure();
    if (kind < 0 || kind > 11) return;
    // Anything other than 0 or 2 counts as medium, so size is always a valid index into the
    // tables.
    const int32_t size = sizeArg == 0 ? 0 : sizeArg == 2 ? 2 : 1;
    const int32_t system = below ? s_below : s_above;
    const double f = SpeedFactor();
    const auto ff = [f](double v) { return float(v * f); };
    const int32_t t = s_types[TypeOf(kind, size, 0)];
    // The colour is given per particle, so one type serves effects of any colour.
    auto burst = [&](int32_t type, int32_t count, float px, float py, uint32_t c)
    { ParticleSystem_CreateParticlesColour(system, type, c, count, px, py); };
    switch (kind)
    {
    case 0:
    {
        // Twenty puffs fly out in random directions while slowing down, around a single centre
        // puff.
        static const float kSize[3] = {0.1f, 0.3f, 0.4f};
        static const double kInc1[3] = {0.05, 0.1, 0.2}, kInc2[3] = {0.1, 0.2, 0.4};
        static const double kSpeed[3] = {2, 4, 7}, kSpeedInc[3] = {-0.1, -0.18, -0.2};
        static const double kLifeMin[3] = {10, 12, 15}, kLifeMax[3] = {15, 17, 20}, kLife2[3] = {15, 17, 20};
        ParticleType_Shape(t, 10);
        ParticleType_Size(t, kSize[size], kSize[size], ff(kInc1[size]), 0.0f);
        Orient360(t);
        ParticleType_Direction(t, 0.0f, 360.0f, 0.0f, 0.0f);
        ParticleType_Speed(t, ff(kSpeed[size]), ff(kSpeed[size]), ff(kSpeedInc[size]), 0.0f);
        ParticleType_Alpha2(t, 0.6f, 0.0f);
        ParticleType_Life(t, Life(kLifeMin[size], f), Life(kLifeMax[size], f));
        burst(t, 20, x, y, colour);
        // The centre needs its own type because it grows twice as fast as the puffs (0.1 against
        // 0.05 a step when small) and is given no speed. Colour 0 makes it black.
        const int32_t centre = s_types[TypeOf(kind, size, 1)];
        ParticleType_Shape(centre, 10);
        ParticleType_Size(centre, kSize[size], kSize[size], ff(kInc2[size]), 0.0f);
        Orient360(centre);
        ParticleType_Alpha2(centre, 0.8f, 0.0f);
        ParticleType_Life(centre, Life(kLife2[size], f), Life(kLife2[size], f));
        burst(centre, 1, x, y, 0);
        break;
    }
    case 1:
    case 2:
    {
        static const double kInc[2][3] = {{0.15, 0.25, 0.4}, {0.2, 0.35, 0.6}};
        static const double kLifeMin[3] = {10, 13, 18}, kLifeMax[3] = {12, 15, 20};
        ParticleType_Shape(t, 6);
        ParticleType_Alpha2(t, 1.0f, 0.0f);
        // Starts at size 0 and only grows. Row kind - 1 picks the rates, and kind 2 is then
        // squashed to half height.
        ParticleType_Size(t, 0.0f, 0.0f, ff(kInc[kind - 1][size]), 0.0f);
        if (kind == 2) ParticleType_Scale(t, 1.0f, 0.5f);
        ParticleType_Life(t, Life(kLifeMin[size], f), Life(kLifeMax[size], f));
        burst(t, 1, x, y, colour);
        break;
    }
    case 3:
    {
        static const double kSpeedMax[3] = {3, 6, 8}, kGravity[3] = {0.1, 0.15, 0.17};
        static const double kLifeMin[3] = {15, 20, 30}, kLifeMax[3] = {25, 30, 40};
        static const int32_t kCount[3] = {75, 150, 250};
        ParticleType_Shape(t, 8);
        ParticleType_Size(t, 0.1f, 0.2f, 0.0f, 0.0f);
        // Speeds are spread from 0.5 up to the maximum, so the sparks fill the disc instead of
        // forming a ring. Gravity towards 270 then pulls them down.
        ParticleType_Speed(t, ff(0.5), ff(kSpeedMax[size]), 0.0f, 0.0f);
        ParticleType_Direction(t, 0.0f, 360.0f, 0.0f, 0.0f);
        ParticleType_Alpha2(t, 1.0f, 0.4f);
        ParticleType_Life(t, Life(kLifeMin[size], f), Life(kLifeMax[size], f));
        ParticleType_Gravity(t, ff(kGravity[size]), 270.0f);
        burst(t, kCount[size], x, y, colour);
        break;
    }
    case 4:
    case 5:
    {
        static const int32_t kCount[3] = {6, 11, 16}, kHalf[3] = {5, 15, 30};
        Smoke(t, size, f, kind == 5);
        const int32_t h = kHalf[size];
        for (int32_t n = 0; n < kCount[size]; ++n)
        {
            // i and j are drawn in separate statements to fix their order; as arguments of one
            // call they could be evaluated either way round. Subtracting h centres the puffs on
            // the point.
            const int32_t i = int32_t(Random_Int(2 * h));
            const int32_t j = int32_t(Random_Int(2 * h));
            burst(t, 1, x - float(h) + float(i), y - float(h) + float(j), colour);
        }
        break;
    }
    case 6:
    case 7:
    case 8:
    {
        static const float kMin[3] = {0.4f, 0.75f, 1.2f};
        // The shrink rate nearly empties the size by the end of life: 0.4 less 19 steps of 0.02
        // leaves 0.02 for the small size.
        static const double kInc[3] = {-0.02, -0.03, -0.04}, kLife[3] = {20, 25, 30};
        ParticleType_Shape(t, kind == 6 ? 4 : kind == 7 ? 9 : 8);
        // The small star's range is as the effect has always had it: minimum 0.4, maximum 0.3.
        const float max = kind == 6 && size == 0 ? 0.3f : kMin[size];
        ParticleType_Size(t, kMin[size], max, ff(kInc[size]), 0.0f);
        Orient360(t);
        ParticleType_Life(t, Life(kLife[size], f), Life(kLife[size], f));
        burst(t, 1, x, y, colour);
        break;
    }
    case 9:
    {
        static const float kSize[3] = {2.0f, 4.0f, 8.0f};
        ParticleType_Shape(t, 10);
        ParticleType_Size(t, kSize[size], kSize[size], 0.0f, 0.0f);
        ParticleType_Scale(t, 1.0f, 0.5f);
        // Fades in from nothing to 0.3 at half life and out again, so the cloud neither pops up
        // nor vanishes suddenly.
        ParticleType_Alpha3(t, 0.0f, 0.3f, 0.0f);
        ParticleType_Life(t, Life(100, f), Life(100, f));
        burst(t, 1, x, y, colour);
        break;
    }
    case 10:
    case 11:
    {
        // The room gives both the spread and the lifetime, so without one there is nothing to
        // create.
        if (g_CurrentRoom == nullptr) return;
        const double width = g_CurrentRoom->m_width, height = g_CurrentRoom->m_height;
        if (kind == 10)
        {
            ParticleType_Shape(t, 3);
            ParticleType_Size(t, 0.2f, 0.3f, 0.0f, 0.0f);
            // Relative orientation turns the line along its direction of travel.
            ParticleType_Orientation(t, 0.0f, 0.0f, 0.0f, 0.0f, true);
            ParticleType_Speed(t, ff(7), ff(7), 0.0f, 0.0f);
            ParticleType_Direction(t, 260.0f, 260.0f, 0.0f, 0.0f);
            ParticleType_Alpha1(t, 0.4f);
            // Long enough to cross the room: at height 480 and factor 1, 96 steps of 7 pixels make
            // 672. The factor cancels out of the distance.
            ParticleType_Life(t, Life(height * 0.2, f), Life(height * 0.2, f));
        }
        else
        {
            ParticleType_Shape(t, 13);
            ParticleType_Size(t, 0.1f, 0.25f, 0.0f, 0.0f);
            ParticleType_Alpha1(t, 0.6f);
            Orient360(t);
            ParticleType_Speed(t, ff(2.5), ff(3), 0.0f, 0.0f);
            ParticleType_Direction(t, 240.0f, 300.0f, 0.0f, 20.0f);
            // At 2.5 to 3 pixels a step this covers 1.25 to 1.5 room heights, which leaves slack
            // for the slanted and swaying paths.
            ParticleType_Life(t, Life(height * 0.5, f), Life(height * 0.5, f));
        }
        static const int32_t kCount[2][3] = {{2, 5, 9}, {1, 3, 7}};
        for (int32_t n = 0; n < kCount[kind - 10][size]; ++n)
        {
            const double r1 = Random_Real(1.0);
            const double r2 = Random_Real(20.0);
            // Rain at 260 degrees drifts left, so its starts reach 20 percent past the right edge.
            // Snow drifts both ways and is shifted 60 left. The y values lie above the room's top
            // edge.
            const double px = width * 1.2 * r1 - (kind == 11 ? 60.0 : 0.0);
            burst(t, 1, float(px), float(r2 - 30.0), colour);
        }
        break;
    }
    default:
        break;
    }
}
