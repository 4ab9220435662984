// Particles and particle groups: the built-ins on a room's world (slots, shapes, regions, flags,
// limits, group queries), and the particle step itself (free fall, walls, a box of water at rest,
// the same results from the same inputs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Physics_TestGame.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
using phytest::PhysicsGame;
using phytest::RoomWorld;

// The full text of the check's message, trailing space included, since it is compared exactly.
// Ending a group and deleting by a polygon region both report it.
constexpr const char* kPolygonCheck = "b2PolygonShape::Set: 3 to 8 points whose hull has a positive area ";

// Runs the particle built-ins by name, with plain numbers as arguments, against the current room's
// world, and looks into that world's slots and particle system for what the built-ins don't
// return. Scripts speak in pixels and the system in metres, 0.1 to a pixel, hence the factors of
// 10 in the tests.
class ParticleBuiltins : public PhysicsGame
{
  protected:
    void SetUp() override
    {
        PhysicsGame::SetUp();
        StartPhysics(30, 10.0f, 0.1f);
    }
    // A fresh world in the room for each case.
    void FreshWorld()
    {
        // Pointers to the old world's groups, shapes and buffers are dead after this, and its
        // settings go with it, so the radius has to be set again on the new one.
        delete g_CurrentRoom->m_pPhysicsWorld;
        g_CurrentRoom->m_pPhysicsWorld = new CPhysicsWorld(30, 0.1f);
    }
    // The outcome carries the result together with any error message, so a test can check a
    // refused call as well as a successful one.
    fntest::Outcome Call(const char* name, std::vector<double> args)
    {
        std::vector<RValue> given;
        for (double d : args)
            given.push_back(R(d));
        return Do(name, given);
    }
    double Real(const char* name, std::vector<double> args) { return Call(name, std::move(args)).real; }
    // begin with the position, angle and category given (water, no group flags, no motion).
    void Begin(double x, double y, double angle = 0, double category = 0, double flags = 0)
    {
        Call("physics_particle_group_begin", {flags, 0, x, y, angle, 0, 0, 0, 0xFFFFFF, 1, 1, category});
    }
    // The group is made here, from the definition begun and the shape last given; the result is
    // its slot id, or -1 when it is refused.
    double Group() { return Real("physics_particle_group_end", {}); }
    double CircleGroup(double x, double y, double radius)
    {
        Begin(x, y);
        Call("physics_particle_group_circle", {radius, 0});
        return Group();
    }
    void Particle(double x, double y, double flags = 0, double category = 0)
    {
        Call("physics_particle_create", {flags, x, y, 0, 0, 0xFFFFFF, 1, category});
    }
    // One frame at 30 a second in a world updated 30 times a second is a single step of 1/30 s.
    // Deleted particles leave the buffers here, not at the delete call.
    void Step() { PhysicsWorldUpdate(RoomWorld(), 30, false); }
    int32_t Capacity() { return RoomWorld()->m_particles.slots.capacity; }
    double Count() { return Real("physics_particle_count", {}); }
    PhysicsParticleSystem& System() { return RoomWorld()->m_particles.system; }
    int32_t List(const std::vector<double>& values)
    {
        const int32_t id = DSList_Create();
        for (double v : values)
            DSList_Add(DS_GetList(id), kit::Real(v));
        return id;
    }
};

// Each case is a function that returns what it measured, to be compared exactly with the expected
// numbers. Float results are therefore rounded, and quantities that depend on the particle grid
// are reduced to 1 or 0.
TEST_F(ParticleBuiltins, ParticlesAndGroupsCaseByCase)
{
    Call("physics_particle_set_radius", {4}); // a stride of 6 pixels
    struct Case
    {
        const char* what;
        std::function<std::vector<double>()> run;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"slots 0, 1, then 0 reused",
         [&] {
             const double a = CircleGroup(50, 50, 10), b = CircleGroup(100, 50, 10);
             // Deleting frees the slot at once, with no step in between, so the third group gets
             // id 0 again.
             Call("physics_particle_group_delete", {a});
             return std::vector<double>{a, b, CircleGroup(150, 50, 10)};
         },
         {0, 1, 0}},
        {"the table grows 1, 3, 6, 10",
         [&] {
             std::vector<double> capacities;
             for (int i = 0; i < 7; ++i)
             {
                 // Capacity is read after each group: it changes with the first, second, fourth
                 // and seventh, each time because the table is full.
                 CircleGroup(20 + 30 * i, 50, 5);
                 capacities.push_back(Capacity());
             }
             return capacities;
         },
         {1, 3, 3, 6, 6, 6, 10}},
        {"a shapeless group is empty; the next one reuses the last shape",
         [&] {
             Begin(50, 50);
             const double empty = Real("physics_particle_group_count", {Group()});
             // No new begin is needed: the definition outlives the end, and this circle fills the
             // next group. The begin that follows doesn't clear the shape either, so the last
             // group has the same count at another place.
             Call("physics_particle_group_circle", {10, 0});
             const double first = Real("physics_particle_group_count", {Group()});
             Begin(200, 50);
             const double again = Real("physics_particle_group_count", {Group()});
             return std::vector<double>{empty, first > 0 ? 1.0 : 0.0, again == first ? 1.0 : 0.0};
         },
         {0, 1, 1}},
        {"half width 0 makes a box 2 pixels wide",
         [&] {
             Begin(50, 50);
             Call("physics_particle_group_box", {0, 10, 0});
             // A half width of 0 is taken as 1 pixel, giving 0.2 metres or 2 pixels across, while
             // the half height of 10 gives 20. The box is built at the shape call, so it can be
             // read without ending the group.
             const b2PolygonShape& box = RoomWorld()->m_particles.polygon;
             return std::vector<double>{std::round((box.m_vertices[1].x - box.m_vertices[0].x) * 10.0 * 1000) / 1000,
                                        std::round((box.m_vertices[2].y - box.m_vertices[1].y) * 10.0 * 1000) / 1000};
         },
         {2, 20}},
        {"the ninth point is ignored",
         [&] {
             Begin(0, 0);
             Call("physics_particle_group_polygon", {0});
             // Nine steps of 0.6 radians reach only 4.8, less than a full turn, so the points are
             // all distinct and the ninth is dropped for its number, not as a duplicate.
             for (int i = 0; i < 9; ++i)
                 Call("physics_particle_group_add_point", {100 + 50 * std::cos(i * 0.6), 100 + 50 * std::sin(i * 0.6), 0});
             return std::vector<double>{double(RoomWorld()->m_particles.polygon.m_count)};
         },
         {8}},
        {"a two-point polygon is refused at end, taking no slot",
         [&] {
             Begin(0, 0);
             Call("physics_particle_group_polygon", {0});
             Call("physics_particle_group_add_point", {10, 10, 0});
             Call("physics_particle_group_add_point", {50, 10, 0});
             const fntest::Outcome out = Call("physics_particle_group_end", {});
             EXPECT_EQ(out.message, kPolygonCheck);
             // The -1 comes with a capacity still at 0, so the shape is checked before the slot
             // table grows.
             return std::vector<double>{out.real, double(Capacity()), Count()};
         },
         {-1, 0, 0}},
        {"deletes of -1 and of the count do nothing",
         [&] {
             for (int i = 0; i < 3; ++i)
                 Particle(20 + 20 * i, 20);
             // With three particles the valid indices are 0 to 2, so these are the nearest ones
             // outside. The step matters: a wrong delete would not show in the count before it.
             Call("physics_particle_delete", {-1});
             Call("physics_particle_delete", {3});
             Step();
             return std::vector<double>{Count()};
         },
         {3}},
        {"the count holds a deleted particle until the step",
         [&] {
             for (int i = 0; i < 3; ++i)
                 Particle(20 + 20 * i, 20, 0, i + 1);
             Call("physics_particle_delete", {0});
             const double before = Count();
             Step();
             // The others moved down in order.
             return std::vector<double>{before, Count(), double(System().GetUserDataBuffer()[0]),
                                        double(System().GetUserDataBuffer()[1])};
         },
         {3, 2, 2, 3}},
        {"begun at angle 30, the group reads -30",
         [&] {
             Begin(50, 50, 30);
             Call("physics_particle_group_circle", {10, 0});
             // The angle read has the opposite sign to the one given at begin. Rounding to a
             // thousandth removes the float error of the conversion to radians and back.
             return std::vector<double>{std::round(Real("physics_particle_group_get_angle", {Group()}) * 1000) / 1000};
         },
         {-30}},
        {"category 0 sets every particle's flags, another only its own",
         [&] {
             Particle(10, 10, 0, 7);
             Particle(30, 10, 0, 3);
             Call("physics_particle_set_category_flags", {0, 4});
             // Both particles now have flags 4, hence the sum of 8. The next call leaves 32, not
             // 36, on the first: flags are replaced, not added.
             const double all = System().GetFlagsBuffer()[0] + System().GetFlagsBuffer()[1];
             Call("physics_particle_set_category_flags", {7, 32});
             return std::vector<double>{all, double(System().GetFlagsBuffer()[0]), double(System().GetFlagsBuffer()[1])};
         },
         {8, 32, 4}},
        {"a region of 7 values uses 3 points, one of 20 the first 8",
         [&] {
             // A triangle over (90, 5) only; the odd seventh value is dropped.
             Particle(90, 5);
             Particle(10, 10);
             Particle(50, 90);
             // The points used are (0, 0), (100, 0) and (100, 20). At x = 90 the sloping edge is
             // at y = 18, so (90, 5) is inside; at x = 10 it is at 2, so (10, 10) is outside.
             Call("physics_particle_delete_region_poly", {double(List({0, 0, 100, 0, 100, 20, 50}))});
             Step();
             const double afterSeven = Count();
             // Eight points round (300, 300), then two that would stretch the hull over (100, 200).
             std::vector<double> twenty;
             for (int i = 0; i < 8; ++i)
             {
                 twenty.push_back(300 + 20 * std::cos(i * 0.785));
                 twenty.push_back(300 + 20 * std::sin(i * 0.785));
             }
             // These add the points (0, 0) and (0, 400) as ninth and tenth. If they counted, the
             // hull would take in (100, 200) as well.
             for (double v : {0.0, 0.0, 0.0, 400.0})
                 twenty.push_back(v);
             Particle(300, 300);
             Particle(100, 200);
             Call("physics_particle_delete_region_poly", {double(List(twenty))});
             Step();
             // Two were left, two were added and only the one at (300, 300) goes, which makes 3.
             return std::vector<double>{afterSeven, Count()};
         },
         {2, 3}},
        {"a group emptied by a region frees its slot at the step",
         [&] {
             const double a = CircleGroup(50, 50, 10);
             // A radius of 30 covers the whole group of radius 10. Its particles are only marked,
             // so the group still counts them and keeps its slot until the step.
             Call("physics_particle_delete_region_circle", {50, 50, 30});
             const double held = Real("physics_particle_group_count", {a});
             Step();
             const bool freed = RoomWorld()->m_particles.slots.At(int32_t(a)) == nullptr;
             return std::vector<double>{held > 0 ? 1.0 : 0.0, freed ? 1.0 : 0.0, CircleGroup(200, 50, 10)};
         },
         {1, 1, 0}},
        {"a deleted group gone at the step leaves the group now in its slot alone",
         [&] {
             const double a = CircleGroup(50, 50, 10);
             Call("physics_particle_group_delete", {a});
             // The emptied group A still exists in the system while B already holds its id 0. When
             // A is destroyed at the step, the slot may be cleared only if it still points to A;
             // otherwise B would be lost to scripts.
             const double b = CircleGroup(200, 50, 10); // takes the freed slot at once
             const ParticleGroup* held = RoomWorld()->m_particles.slots.At(int32_t(b));
             Step(); // A, emptied, goes now
             return std::vector<double>{a, b, RoomWorld()->m_particles.slots.At(int32_t(b)) == held ? 1.0 : 0.0,
                                        double(System().Groups().size()),
                                        Real("physics_particle_group_count", {b}) > 0 ? 1.0 : 0.0};
         },
         {0, 0, 1, 1, 1}},
        {"past the limit creation gives -1",
         [&] {
             // The limit counts particles: indices 0 and 1 are given, the third creation fails,
             // and the limit itself still reads 2.
             Call("physics_particle_set_max_count", {2});
             std::vector<double> out;
             for (int i = 0; i < 3; ++i)
                 out.push_back(Real("physics_particle_create", {0, 10.0 + 10 * i, 10, 0, 0, 0, 1, 0}));
             out.push_back(Real("physics_particle_get_max_count", {}));
             return out;
         },
         {0, 1, -1, 2}},
    };
    for (const Case& c : cases)
    {
        FreshWorld();
        // This must follow FreshWorld and come before the case runs, because the radius belongs to
        // the world and sets the spacing of the groups' particles.
        Call("physics_particle_set_radius", {4});
        EXPECT_EQ(c.run(), c.expected) << c.what;
    }
}

TEST_F(ParticleBuiltins, AGroupLandsWhereTheScriptPutsIt)
{
    Call("physics_particle_set_radius", {2});
    // A circle and a box, one turned: each is centred on its origin, placed once by the transform.
    const double circle = CircleGroup(300, 120, 20);
    Begin(100, 200, 90);
    Call("physics_particle_group_box", {30, 10, 0});
    const double box = Group();
    for (double id : {circle, box})
    {
        const double x = id == circle ? 300 : 100, y = id == circle ? 120 : 200;
        // The centre is averaged over particles on a grid 3 pixels apart, so it may be off by part
        // of a spacing. The group's own position is not sampled, hence the much tighter tolerance
        // below.
        EXPECT_NEAR(Real("physics_particle_group_get_centre_x", {id}), x, 2.0) << id;
        EXPECT_NEAR(Real("physics_particle_group_get_centre_y", {id}), y, 2.0) << id;
        EXPECT_NEAR(Real("physics_particle_group_get_x", {id}), x, 1e-3);
        EXPECT_NEAR(Real("physics_particle_group_get_y", {id}), y, 1e-3);
    }
    // The box turned by 90 degrees stands upright: 20 wide, 60 high.
    const ParticleGroup* g = RoomWorld()->m_particles.slots.At(int32_t(box));
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    // A group's particles lie in one unbroken range of the buffers, so its extent can be measured
    // by index alone.
    for (int32_t i = g->GetBufferIndex(); i < g->GetBufferIndex() + g->GetParticleCount(); ++i)
    {
        const b2Vec2 p = 10.0f * System().GetPositionBuffer()[i];
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    EXPECT_GE(minX, 90.0f);
    EXPECT_LE(maxX, 110.0f);
    EXPECT_GE(minY, 170.0f);
    EXPECT_LE(maxY, 230.0f);
    // Unturned, the box would be 20 pixels high at most, so a height above 50 proves the turn.
    EXPECT_GT(maxY - minY, 50.0f);
    // A polygon's points are room positions whatever the group's place and angle.
    Begin(400, 400, 45);
    Call("physics_particle_group_polygon", {0});
    for (const auto& p : {std::pair{500.0, 100.0}, {540.0, 100.0}, {540.0, 140.0}, {500.0, 140.0}})
        Call("physics_particle_group_add_point", {p.first, p.second, 0});
    const double poly = Group();
    // The square spans 500 to 540 by 100 to 140, so its centre is (520, 120). Had the begin's
    // place and 45 degrees been applied to the points, it would lie far from there.
    EXPECT_NEAR(Real("physics_particle_group_get_centre_x", {poly}), 520.0, 3.0);
    EXPECT_NEAR(Real("physics_particle_group_get_centre_y", {poly}), 120.0, 3.0);
    EXPECT_GT(Real("physics_particle_group_count", {poly}), 20.0);
}

TEST_F(ParticleBuiltins, JoiningAndTheChecksBeforeTheLayer)
{
    Call("physics_particle_set_radius", {4});
    Particle(5, 5); // a loose particle before the groups keeps its place
    const double a = CircleGroup(50, 50, 12), b = CircleGroup(150, 50, 12), c = CircleGroup(250, 50, 12);
    // The counts are taken before the join, since B's id can no longer be asked afterwards.
    const double na = Real("physics_particle_group_count", {a}), nb = Real("physics_particle_group_count", {b});
    const double nc = Real("physics_particle_group_count", {c});
    // Joined with itself: the check's error, nothing changes.
    const fntest::Outcome self = Call("physics_particle_group_join", {a, a});
    EXPECT_EQ(self.message, "groupA != groupB ");
    EXPECT_EQ(Real("physics_particle_group_count", {a}), na);
    // A free or out-of-range id does nothing and reports nothing.
    EXPECT_FALSE(Call("physics_particle_group_join", {a, 9}).raised);
    // A has group flags 0, so the 1 it reads after the join can only have come from B.
    Call("physics_particle_set_group_flags", {b, 1});
    Call("physics_particle_group_join", {a, b});
    EXPECT_EQ(Real("physics_particle_group_count", {a}), na + nb);
    EXPECT_EQ(RoomWorld()->m_particles.slots.At(int32_t(b)), nullptr) << "B's id is free";
    EXPECT_EQ(Real("physics_particle_get_group_flags", {a}), 1.0) << "A takes B's flags";
    EXPECT_EQ(Real("physics_particle_group_count", {c}), nc) << "the third group is whole";
    // A's particles are one range of particles that all belong to it, C's another.
    const ParticleGroup* ga = RoomWorld()->m_particles.slots.At(int32_t(a));
    const ParticleGroup* gc = RoomWorld()->m_particles.slots.At(int32_t(c));
    // The join has moved C forward: the order is now the loose particle at 0, C from 1, then A
    // with B's particles up to the end of the buffer. Ranges change, so buffer indices must be
    // read again after a join.
    EXPECT_EQ(ga->GetBufferIndex() + ga->GetParticleCount(), int32_t(Count()));
    EXPECT_EQ(gc->GetBufferIndex(), 1);
    EXPECT_EQ(System().GetUserDataBuffer()[0], 0);
    EXPECT_NEAR(10.0f * System().GetPositionBuffer()[0].x, 5.0f, 1e-4f);
    // Regions and groups of fewer than 3 points, and bad settings, never reach the layer.
    EXPECT_EQ(Call("physics_particle_delete_region_poly", {double(List({0, 0, 10, 10}))}).message, kPolygonCheck);
    EXPECT_EQ(Call("physics_particle_delete_region_poly", {77}).message, "Data structure with index does not exist.");
    // No points at all is accepted in silence, unlike the two points above, which raise the
    // polygon check.
    EXPECT_FALSE(Call("physics_particle_delete_region_poly", {double(List({}))}).raised) << "an empty list";
    EXPECT_EQ(Call("physics_particle_set_radius", {0}).message, "radius > 0 ");
    // The refused radius of 0 has left the earlier 4 in place.
    EXPECT_NEAR(Real("physics_particle_get_radius", {}), 4.0, 1e-5);
}

TEST_F(ParticleBuiltins, QueriesAndSettingsWithoutAWorldOrAGroup)
{
    // The name in the message often differs from the function called, as with
    // physics_particle_get_max_count, so each row carries its own. NAN marks a function without a
    // real result and is tested with isnan, because it never equals itself.
    const struct
    {
        const char* name;
        std::vector<double> args;
        const char* prefix;
        double result; // NAN: none
    } cases[] = {
        {"physics_particle_create", {0, 0, 0, 0, 0, 0, 1, 0}, "physics_particle_create", -1},
        {"physics_particle_count", {}, "physics_particle_count", -1},
        {"physics_particle_group_end", {}, "physics_particle_group_end", -1},
        {"physics_particle_group_get_mass", {0}, "physics_particle_group_get_mass", -1},
        {"physics_particle_get_max_count", {}, "physics_particle_max_count", -1},
        {"physics_particle_get_radius", {}, "physics_particle_radius", -1},
        {"physics_particle_get_density", {}, "physics_particle_density", -1},
        {"physics_particle_get_damping", {}, "physics_particle_damping", -1},
        {"physics_particle_get_gravity_scale", {}, "physics_particle_gravity_scale", -1},
        {"physics_particle_get_data", {0, 2}, "physics_particle_data", -1},
        {"physics_particle_draw", {0, 0, 0, 0}, "physics_particles_draw", NAN},
        {"physics_particle_draw_ext", {0, 0, 0, 0, 1, 1, 0, 0, 1}, "physics_particles_draw", NAN},
        {"physics_particle_set_damping", {1}, "physics_particle_set_damping", NAN},
    };
    // The world is only set aside, not deleted, and has to be put back for the settings below.
    CPhysicsWorld* world = g_CurrentRoom->m_pPhysicsWorld;
    g_CurrentRoom->m_pPhysicsWorld = nullptr;
    for (const auto& c : cases)
    {
        const fntest::Outcome out = Call(c.name, c.args);
        EXPECT_EQ(out.message, std::string(c.prefix) + "() The current room does not have a physics world representation")
            << c.name;
        if (std::isnan(c.result))
            EXPECT_NE(out.kind, uint32_t(VALUE_REAL)) << c.name;
        else
            EXPECT_EQ(out.real, c.result) << c.name;
    }
    g_CurrentRoom->m_pPhysicsWorld = world;
    // Every group query gives 0 for a free or out-of-range id.
    for (const char* q : {"physics_particle_group_count", "physics_particle_group_get_mass",
                          "physics_particle_group_get_inertia", "physics_particle_group_get_centre_x",
                          "physics_particle_group_get_vel_y", "physics_particle_group_get_ang_vel",
                          "physics_particle_group_get_x", "physics_particle_group_get_angle",
                          "physics_particle_get_group_flags"})
        for (double id : {-1.0, 0.0, 5.0})
        {
            // The world has no groups here, so 0 is a free id and -1 and 5 lie outside the table.
            // A result of 0 thus can't tell a missing group from one at rest.
            const fntest::Outcome out = Call(q, {id});
            EXPECT_FALSE(out.raised) << q;
            EXPECT_EQ(out.real, 0.0) << q << " " << id;
        }
    // Settings pass through unconverted, the radius in pixels.
    Call("physics_particle_set_density", {2.5});
    Call("physics_particle_set_damping", {0.25});
    Call("physics_particle_set_gravity_scale", {0.5});
    Call("physics_particle_set_radius", {3});
    // 2.5, 0.25 and 0.5 are exact in a float, so equality holds. The radius passes through the
    // scale of 0.1 and needs a tolerance.
    EXPECT_EQ(Real("physics_particle_get_density", {}), 2.5);
    EXPECT_EQ(Real("physics_particle_get_damping", {}), 0.25);
    EXPECT_EQ(Real("physics_particle_get_gravity_scale", {}), 0.5);
    EXPECT_NEAR(Real("physics_particle_get_radius", {}), 3.0, 1e-5);
    EXPECT_NEAR(System().GetRadius(), 0.3f, 1e-6f);
    // A limit of 0 means unlimited, so particles can be created in a world where it was never set.
    EXPECT_EQ(Real("physics_particle_get_max_count", {}), 0.0) << "no limit at first";
}

TEST_F(ParticleBuiltins, GroupMotionAndStatistics)
{
    // Without gravity only the velocities given at begin move the group, and the distances below
    // are plain speed times time.
    Call("physics_world_gravity", {0, 0});
    Call("physics_particle_set_radius", {4});
    // Moving right at 60 px/s and turning at 90 degrees per second, a rigid circle.
    Call("physics_particle_group_begin", {0, 2, 200, 200, 0, 60, 0, 90, 0xFF, 1, 1, 5});
    Call("physics_particle_group_circle", {30, 0});
    const double id = Group();
    const double mass = Real("physics_particle_group_get_mass", {id});
    const double count = Real("physics_particle_group_count", {id});
    const float stride = System().GetParticleStride();
    // The expected value holds for a density of 1, which the test leaves as it finds it. A stride
    // of 6 pixels is 0.6 metres, so each particle weighs 0.36.
    EXPECT_NEAR(mass, count * stride * stride, 1e-4) << "mass is density × stride² a particle";
    EXPECT_GT(Real("physics_particle_group_get_inertia", {id}), 0.0);
    // The grid is not quite symmetric about the centre, so the turning adds a little.
    EXPECT_NEAR(Real("physics_particle_group_get_vel_x", {id}), 60.0, 2.0);
    EXPECT_NEAR(Real("physics_particle_group_get_ang_vel", {id}), 90.0, 1.0);
    // Thirty steps of 1/30 s make one second: 200 + 60 = 260 for x.
    for (int i = 0; i < 30; ++i)
        Step();
    // One second later the rigid group has moved 60 px and turned 90 degrees (y down: -90 read).
    EXPECT_NEAR(Real("physics_particle_group_get_x", {id}), 260.0, 2.0);
    // The group began at angle 0 and was given 90 degrees per second; the angle expected after a
    // second is +90, the same sign as the angular velocity read above.
    EXPECT_NEAR(Real("physics_particle_group_get_angle", {id}), 90.0, 3.0);
    EXPECT_NEAR(Real("physics_particle_group_get_centre_x", {id}), 260.0, 2.0);
}

// ---- Data ----

class ParticleData : public ParticleBuiltins
{
  protected:
    void TearDown() override
    {
        // Buffers are not part of the room's world, so the fixture keeps their ids and deletes
        // them before the base class tears down.
        for (int32_t id : m_buffers)
            Buffer_Delete(id);
        ParticleBuiltins::TearDown();
    }
    IBuffer* Buffer(int32_t alignment, int32_t* id)
    {
        *id = Buffer_Create(16, BUFFER_GROW, alignment);
        m_buffers.push_back(*id);
        return Buffer_ByIndex(*id);
    }
    // Three particles: flags 4, 0, 32 at (10, 20), (30, 40), (50, 60) moving (1, 2), (3, 4),
    // (5, 6) px/s, colours 0x0000FF, 0x00FF00, 0xFF0000 at alpha 1, 0.5, 0, categories 7, -2, 0.
    void ThreeParticles()
    {
        Call("physics_particle_create", {4, 10, 20, 1, 2, 0x0000FF, 1, 7});
        Call("physics_particle_create", {0, 30, 40, 3, 4, 0x00FF00, 0.5, -2});
        Call("physics_particle_create", {32, 50, 60, 5, 6, 0xFF0000, 0, 0});
    }
    template <typename T> static T At(IBuffer* b, int32_t offset)
    {
        T v;
        // Copied byte by byte because an offset need not suit T's alignment. The data pointer is
        // read afresh on each call, since a growing buffer may move its storage.
        std::memcpy(&v, b->m_pData + offset, sizeof(T));
        return v;
    }
    std::vector<int32_t> m_buffers;
};

TEST_F(ParticleData, RecordsHoldTheChosenFieldsInOrder)
{
    ThreeParticles();
    int32_t id = 0;
    IBuffer* b = Buffer(1, &id);
    b->Seek(0, 4); // the data lands after the position, which stays
    // The result is -1 although the data is written, the same number as without a world, so
    // success is judged by the buffer's used size.
    EXPECT_EQ(Real("physics_particle_get_data", {double(id), 2}), -1.0);
    EXPECT_EQ(b->m_seek, 4);
    EXPECT_EQ(b->m_usedSize, 4 + 24) << "six floats";
    EXPECT_NEAR(At<float>(b, 4), 10.0f, 1e-4f);
    EXPECT_NEAR(At<float>(b, 8), 20.0f, 1e-4f);
    // Flag 2 writes x and y for each particle, starting at byte 4. Byte 24 is therefore the sixth
    // float, the third particle's y.
    EXPECT_NEAR(At<float>(b, 24), 60.0f, 1e-4f);
    // Flags 0 write nothing; flags 31 write 28 bytes a particle whatever the alignment.
    int32_t none = 0;
    IBuffer* empty = Buffer(1, &none);
    Call("physics_particle_get_data", {double(none), 0});
    EXPECT_EQ(empty->m_usedSize, 0);
    for (int32_t alignment : {1, 2, 4})
    {
        int32_t all = 0;
        IBuffer* full = Buffer(alignment, &all);
        Call("physics_particle_get_data", {double(all), 31});
        // A record is 4 bytes of flags, 8 of position, 8 of velocity, 4 of colour and 4 of
        // category. Three make 84 with no padding between them, even at alignment 4.
        EXPECT_EQ(full->m_usedSize, 3 * 28) << alignment;
        EXPECT_EQ(full->m_seek, 0);
        // The second record: flags, position, velocity, colour, category.
        EXPECT_EQ(At<uint32_t>(full, 28), 0u);
        // The second record starts at byte 28, with its position at +4, velocity at +12, colour at
        // +20 and category at +24.
        EXPECT_NEAR(At<float>(full, 32), 30.0f, 1e-4f);
        EXPECT_NEAR(At<float>(full, 36), 40.0f, 1e-4f);
        EXPECT_NEAR(At<float>(full, 40), 3.0f, 1e-4f);
        EXPECT_NEAR(At<float>(full, 44), 4.0f, 1e-4f);
        EXPECT_EQ(At<uint32_t>(full, 48), 0x7F00FF00u) << "alpha 0.5 truncates to 127";
        EXPECT_EQ(At<int32_t>(full, 52), -2);
        // The first: red in bits 16 to 23 under alpha.
        EXPECT_EQ(At<uint32_t>(full, 0), 4u);
        // The colour went in as 0x0000FF, with red lowest, and comes out with red and blue
        // exchanged. The green of the second record reads the same either way, so this one settles
        // the order.
        EXPECT_EQ(At<uint32_t>(full, 20), 0xFFFF0000u);
        EXPECT_EQ(At<int32_t>(full, 24), 7);
    }
}

TEST_F(ParticleData, OneParticleOneGroupAndWhatWritesNothing)
{
    ThreeParticles();
    int32_t id = 0;
    IBuffer* b = Buffer(4, &id);
    // The indices just below and just above the valid 0 to 2 write nothing.
    for (double index : {-1.0, 3.0})
    {
        Call("physics_particle_get_data_particle", {index, double(id), 31});
        EXPECT_EQ(b->m_usedSize, 0) << index;
    }
    // Flags 1 and 16 pick the first and last field, so the record closes up to 8 bytes with the
    // category straight after the flags.
    Call("physics_particle_get_data_particle", {2, double(id), 1 | 16});
    EXPECT_EQ(b->m_usedSize, 8);
    EXPECT_EQ(At<uint32_t>(b, 0), 32u);
    EXPECT_EQ(At<int32_t>(b, 4), 0);
    // A group writes its own range; an empty or free one writes nothing.
    Call("physics_particle_set_radius", {4});
    Begin(0, 0);
    const double empty = Group(); // before any shape: no particles
    const double group = CircleGroup(200, 200, 10);
    int32_t gid = 0;
    IBuffer* gb = Buffer(1, &gid);
    // The empty group exists and holds id 0, while 7 was never given out; both leave the buffer
    // untouched.
    for (double g : {empty, 7.0})
    {
        Call("physics_particle_group_get_data", {g, double(gid), 31});
        EXPECT_EQ(gb->m_usedSize, 0) << g;
    }
    Call("physics_particle_group_get_data", {group, double(gid), 2});
    const int32_t n = int32_t(Real("physics_particle_group_count", {group}));
    EXPECT_GT(n, 0);
    EXPECT_EQ(gb->m_usedSize, 8 * n);
    // The three loose particles hold indices 0 to 2, so the group's first is at 3.
    EXPECT_NEAR(At<float>(gb, 0), 10.0f * System().GetPositionBuffer()[3].x, 1e-3f) << "from the group's first";
    // A missing buffer is the script's error, before anything is written.
    for (const auto& call : {std::pair<const char*, std::vector<double>>{"physics_particle_get_data", {99, 31}},
                             {"physics_particle_get_data_particle", {0, 99, 31}},
                             {"physics_particle_group_get_data", {group, 99, 31}}})
    {
        const fntest::Outcome out = Call(call.first, call.second);
        EXPECT_EQ(out.message, "Illegal Buffer Index") << call.first;
    }
}

// ---- The step, on the layer and a plain kit world ----

void StaticBox(b2World& world, float x, float y, float hw, float hh)
{
    // A body definition is static unless told otherwise, so this one never moves. The position is
    // the box's centre and hw and hh are half sizes.
    b2BodyDef bd;
    bd.position.Set(x, y);
    b2Body* body = world.CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    // The fixture keeps its own copy of the shape, so the local box may go out of scope.
    body->CreateFixture(&box, 0.0f);
}

// A box open at the top: floor and two walls, inside x 0..4, y 0..4 metres.
void Container(b2World& world)
{
    // The y axis points down: the floor's upper face is at 4.25 - 0.25 = 4, and the walls' inner
    // faces are at 0 and 4. Floor and walls overlap at the corners, leaving no gap for water.
    StaticBox(world, 2.0f, 4.25f, 2.5f, 0.25f);
    StaticBox(world, -0.25f, 2.0f, 0.25f, 2.5f);
    StaticBox(world, 4.25f, 2.0f, 0.25f, 2.5f);
}

// Water poured as a block above the middle of the box.
void Pour(PhysicsParticleSystem& ps)
{
    // The 400 particles are 0.08 apart, less than the diameter of 0.1, so neighbours touch from
    // the start. The block spans x 1 to 2.52 and y 0.5 to 2.02, clear of the walls and the floor.
    ps.SetRadius(0.05f);
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i)
        {
            ParticleDef d;
            d.position.Set(1.0f + 0.08f * float(i), 0.5f + 0.08f * float(j));
            ps.CreateParticle(d);
        }
}

TEST(ParticleStep, FreeFallFollowsGravityTimesItsScaleInTheWorldsSubSteps)
{
    // Update speed 60 at 30 frames: two sub-steps a frame, the particles stepped in each.
    CPhysicsWorld world(60, 0.1f);
    world.SetGravity(0.0f, 10.0f);
    PhysicsParticleSystem& ps = world.m_particles.system;
    ps.SetGravityScale(0.5f);
    ParticleDef d;
    ps.CreateParticle(d);
    for (int frame = 1; frame <= 15; ++frame)
    {
        PhysicsWorldUpdate(&world, 30, false);
        // Velocity depends on the time passed, not on the number of sub-steps: after 15 frames it
        // is 5 * 0.5 = 2.5 m/s.
        EXPECT_NEAR(ps.GetVelocityBuffer()[0].y, 10.0f * 0.5f * float(frame) / 30.0f, 1e-4f) << frame;
    }
    // Position: the sum of the steps' velocities × 1/60.
    const float t = 0.5f, steps = 30.0f;
    // Velocity is updated before position, so the sum runs over steps 1 to 30 and exceeds the
    // exact fall by 31/30: 0.625 becomes 0.646 metres. Moving first and accelerating after would
    // give less than 0.625.
    EXPECT_NEAR(ps.GetPositionBuffer()[0].y, 0.5f * 5.0f * t * t * (steps + 1.0f) / steps, 1e-3f);
    EXPECT_EQ(ps.GetPositionBuffer()[0].x, 0.0f);
}

TEST(ParticleStep, WallParticlesStayPutWhereWaterStrikesThem)
{
    // Without gravity the thrown water's only motion is towards the wall.
    b2World world(b2Vec2(0.0f, 0.0f));
    PhysicsParticleSystem ps;
    ps.SetRadius(0.05f);
    // A column of wall particles, and water thrown at it from the left.
    std::vector<b2Vec2> walls;
    // The walls are created first, so they are particles 0 to 4 and the water 5 to 9; the checks
    // below rely on that order.
    for (int j = 0; j < 5; ++j)
    {
        ParticleDef wall;
        wall.flags = PARTICLE_WALL;
        wall.position.Set(1.0f, 1.0f + 0.075f * float(j));
        walls.push_back(wall.position);
        ps.CreateParticle(wall);
    }
    for (int j = 0; j < 5; ++j)
    {
        ParticleDef water;
        water.position.Set(0.6f, 1.0f + 0.075f * float(j));
        water.velocity.Set(2.0f, 0.0f);
        ps.CreateParticle(water);
    }
    // Holds the smallest gap between water and wall over the whole run, taken after each step, so
    // a particle that crossed and came back would be caught too. The water starts 0.4 metres away
    // at 2 m/s and arrives after about 12 steps.
    float nearest = 10.0f;
    for (int i = 0; i < 120; ++i)
    {
        ps.Step(&world, 1.0f / 60.0f);
        for (int k = 5; k < 10; ++k)
            nearest = std::min(nearest, 1.0f - ps.GetPositionBuffer()[k].x);
    }
    for (size_t i = 0; i < walls.size(); ++i)
    {
        // Compared without a tolerance: a wall particle must not be moved at all, not even by
        // rounding.
        EXPECT_EQ(ps.GetPositionBuffer()[i].x, walls[i].x) << i;
        EXPECT_EQ(ps.GetPositionBuffer()[i].y, walls[i].y) << i;
        EXPECT_EQ(ps.GetVelocityBuffer()[i].LengthSquared(), 0.0f) << i;
    }
    EXPECT_GT(nearest, 0.0f) << "no water passed the wall";
    for (int k = 5; k < 10; ++k)
        EXPECT_LT(ps.GetVelocityBuffer()[k].x, 1e-3f) << "water " << k << " was stopped or turned back";
}

TEST(ParticleStep, WaterPouredIntoAStaticBoxStaysInsideAndComesToRest)
{
    b2World world(b2Vec2(0.0f, 10.0f));
    Container(world);
    PhysicsParticleSystem ps;
    Pour(ps);
    float fastest = 0.0f, mean = 0.0f;
    // 900 steps are 15 seconds, time for the splash to die down before anything is measured.
    for (int i = 0; i < 900; ++i)
    {
        world.Step(1.0f / 60.0f, 8, 3);
        ps.Step(&world, 1.0f / 60.0f);
    }
    for (int i = 0; i < ps.GetParticleCount(); ++i)
    {
        const b2Vec2 p = ps.GetPositionBuffer()[i];
        // Packed about 0.075 apart, 400 particles fill some 2.25 square metres, a depth near 0.56
        // in a box 4 wide. The surface is then around y = 3.44, and 2.5 leaves room above it.
        EXPECT_TRUE(p.x > 0.0f && p.x < 4.0f && p.y < 4.0f && p.y > 2.5f) << i << " at " << p.x << ", " << p.y;
        fastest = std::max(fastest, ps.GetVelocityBuffer()[i].Length());
        mean += ps.GetVelocityBuffer()[i].Length() / float(ps.GetParticleCount());
    }
    // Poured at some 6 m/s; at rest the mean is under half a diameter a second, and the floor's
    // bottom layer trembles by less than five.
    EXPECT_LT(mean, 0.05f);
    EXPECT_LT(fastest, 0.5f);
}

TEST(ParticleStep, TheSameInputsGiveTheSamePositions)
{
    // Each run builds its own world and system, so a result that hung on memory addresses or state
    // left from the first run would differ in the second.
    const auto run = [] {
        b2World world(b2Vec2(0.0f, 10.0f));
        Container(world);
        PhysicsParticleSystem ps;
        Pour(ps);
        for (int i = 0; i < 120; ++i)
        {
            world.Step(1.0f / 60.0f, 8, 3);
            ps.Step(&world, 1.0f / 60.0f);
        }
        // The positions are copied out because the system and its buffers end with the run.
        return std::vector<b2Vec2>(ps.GetPositionBuffer(), ps.GetPositionBuffer() + ps.GetParticleCount());
    };
    const std::vector<b2Vec2> a = run(), b = run();
    // Stops the test on different sizes, as the loop would otherwise read past the shorter list.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Exact equality is meant: a small difference in one step grows over the following ones.
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
    }
}

TEST(ParticleStep, FlagBehavioursKeepTheirPromises)
{
    b2World world(b2Vec2(0.0f, 0.0f));
    PhysicsParticleSystem ps;
    ps.SetRadius(0.1f);
    // Two mixing particles touching: their colours meet half way in a step.
    ParticleDef a, b;
    a.flags = b.flags = PARTICLE_COLOUR_MIXING;
    a.position.Set(0.0f, 0.0f);
    // At 0.15 apart with a diameter of 0.2 the two overlap and so count as touching; beyond 0.2 no
    // colour would pass.
    b.position.Set(0.15f, 0.0f);
    a.colour = {200, 0, 0, 255};
    b.colour = {0, 0, 100, 255};
    ps.CreateParticle(a);
    ps.CreateParticle(b);
    ps.Step(&world, 1.0f / 60.0f);
    // Red 200 and 0 meet at 100, blue 0 and 100 at 50.
    EXPECT_EQ(ps.GetColourBuffer()[0].r, 100);
    EXPECT_EQ(ps.GetColourBuffer()[1].r, 100);
    EXPECT_EQ(ps.GetColourBuffer()[0].b, 50);
    // A spring pair pulled apart comes back towards its first distance.
    PhysicsParticleSystem springs;
    springs.SetRadius(0.1f);
    ParticleGroupDef gd;
    gd.flags = PARTICLE_SPRING;
    b2PolygonShape bar;
    bar.SetAsBox(0.16f, 0.01f); // three particles in a row, 0.15 apart
    // The definition holds only a pointer, so the bar must live until the group has been created.
    gd.shape = &bar;
    ParticleGroup* g = springs.CreateParticleGroup(gd);
    // Particles 1 and 2 are indexed below, so a different count has to stop the test here.
    ASSERT_EQ(g->GetParticleCount(), 3);
    const float rest = b2Distance(springs.GetPositionBuffer()[1], springs.GetPositionBuffer()[2]);
    EXPECT_NEAR(rest, 0.15f, 1e-5f);
    // Only the last particle is given a speed; at 3 m/s a step of 1/60 s can stretch the pair by
    // up to 0.05 metres.
    springs.GetVelocityBuffer()[2].Set(3.0f, 0.0f);
    springs.Step(&world, 1.0f / 60.0f);
    EXPECT_GT(b2Distance(springs.GetPositionBuffer()[1], springs.GetPositionBuffer()[2]), rest) << "pulled apart";
    for (int i = 0; i < 120; ++i)
        springs.Step(&world, 1.0f / 60.0f);
    EXPECT_NEAR(b2Distance(springs.GetPositionBuffer()[1], springs.GetPositionBuffer()[2]), rest, 0.02f);
    // Zombies are taken out at the step; the emptied group goes with a notice.
    struct Notice : ParticleGroupListener
    {
        // Only the address is recorded, to be compared with g later and not followed, since the
        // group is being destroyed.
        void GroupDestroyed(ParticleGroup* group) override { gone.push_back(group); }
        std::vector<ParticleGroup*> gone;
    } notice;
    springs.SetGroupListener(&notice);
    springs.DestroyParticlesInGroup(g);
    // The particles are marked but still counted until the step removes them.
    EXPECT_EQ(springs.GetParticleCount(), 3);
    springs.Step(&world, 1.0f / 60.0f);
    EXPECT_EQ(springs.GetParticleCount(), 0);
    ASSERT_EQ(notice.gone.size(), 1u);
    EXPECT_EQ(notice.gone[0], g);
    EXPECT_TRUE(springs.Groups().empty());
}
} // namespace
