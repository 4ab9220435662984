// The physics built-ins: the registration table's order, their results and messages without a
// room, a world, a body or a fixture, binding, and every argument the kit would refuse stopped
// before it reaches the library (whose assertions are live: a refused call would end the test).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "../Physics/Physics_TestGame.h"
#include "Files/Code/Code_BuiltinVariables.h"

namespace
{
using phytest::PhysicsGame;
using phytest::RoomWorld;

// These texts are compared whole with what a call reports, so a change of wording in the kit has
// to be made here too. Which one appears depends on the built-in as well as the room:
// physics_remove_fixture reports kNoBindWorld, and physics_world_draw_debug reports kNoWorld even
// with no room at all.
constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";

// Checks the registry row by row against a fixed list, so a row added, dropped, renamed, moved or
// given another argument count fails here. A new built-in needs its row in golden at the same
// position as in Physics_RegisterBuiltins.
TEST(PhysicsBuiltinTable, RegistersTheWorldFixtureBodyAndDebugRowsInOrder)
{
    // Empties the registry first so that the physics rows begin at index 0. With rows left from
    // another group, index i would no longer line up with golden[i].
    BuiltinRegistry_Free();
    Physics_RegisterBuiltins();
    const struct
    {
        const char* name;
        // The number of arguments registered for the name; 0 is an ordinary value here, as for
        // physics_fixture_create.
        int32_t count;
    } golden[] = {
        {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
        {"physics_world_update_iterations", 1}, {"physics_world_draw_debug", 1}, {"physics_pause_enable", 1},
        {"physics_fixture_create", 0}, {"physics_fixture_set_kinematic", 1}, {"physics_fixture_set_awake", 2},
        {"physics_fixture_set_density", 2}, {"physics_fixture_set_restitution", 2},
        {"physics_fixture_set_friction", 2}, {"physics_fixture_set_collision_group", 2},
        {"physics_fixture_set_sensor", 2}, {"physics_fixture_set_linear_damping", 2},
        {"physics_fixture_set_angular_damping", 2}, {"physics_fixture_set_circle_shape", 2},
        {"physics_fixture_set_box_shape", 3}, {"physics_fixture_set_edge_shape", 5},
        {"physics_fixture_set_polygon_shape", 1}, {"physics_fixture_set_chain_shape", 2},
        {"physics_fixture_add_point", 3}, {"physics_fixture_bind", 2}, {"physics_fixture_bind_ext", 4},
        {"physics_fixture_delete", 1}, {"physics_apply_force", 4}, {"physics_apply_impulse", 4},
        {"physics_apply_angular_impulse", 1}, {"physics_apply_local_force", 4}, {"physics_apply_local_impulse", 4},
        {"physics_apply_torque", 1}, {"physics_mass_properties", 4}, {"physics_draw_debug", 0},
        {"physics_test_overlap", 4}, {"physics_remove_fixture", 2}, {"physics_get_friction", 1},
        {"physics_get_density", 1}, {"physics_get_restitution", 1}, {"physics_set_friction", 2},
        {"physics_set_density", 2}, {"physics_set_restitution", 2},
        {"physics_joint_distance_create", 7}, {"physics_joint_rope_create", 8},
        {"physics_joint_revolute_create", 11}, {"physics_joint_prismatic_create", 13},
        {"physics_joint_pulley_create", 12}, {"physics_joint_wheel_create", 12}, {"physics_joint_gear_create", 5},
        {"physics_joint_weld_create", 8}, {"physics_joint_friction_create", 7}, {"physics_joint_enable_motor", 2},
        {"physics_joint_get_value", 2}, {"physics_joint_set_value", 3}, {"physics_joint_delete", 1},
        {"physics_particle_create", 8}, {"physics_particle_delete", 1},
        {"physics_particle_delete_region_circle", 3}, {"physics_particle_delete_region_box", 4},
        {"physics_particle_delete_region_poly", 1}, {"physics_particle_set_flags", 2},
        {"physics_particle_set_category_flags", 2}, {"physics_particle_draw", 4}, {"physics_particle_draw_ext", 9},
        {"physics_particle_count", 0}, {"physics_particle_get_data", 2}, {"physics_particle_get_data_particle", 3},
        {"physics_particle_group_begin", 12}, {"physics_particle_group_circle", 2},
        {"physics_particle_group_box", 3}, {"physics_particle_group_polygon", 1},
        {"physics_particle_group_add_point", 3}, {"physics_particle_group_end", 0},
        {"physics_particle_group_join", 2}, {"physics_particle_group_delete", 1},
        {"physics_particle_group_count", 1}, {"physics_particle_group_get_data", 3},
        {"physics_particle_group_get_mass", 1}, {"physics_particle_group_get_inertia", 1},
        {"physics_particle_group_get_centre_x", 1}, {"physics_particle_group_get_centre_y", 1},
        {"physics_particle_group_get_vel_x", 1}, {"physics_particle_group_get_vel_y", 1},
        {"physics_particle_group_get_ang_vel", 1}, {"physics_particle_group_get_x", 1},
        {"physics_particle_group_get_y", 1}, {"physics_particle_group_get_angle", 1},
        {"physics_particle_set_group_flags", 2}, {"physics_particle_get_group_flags", 1},
        {"physics_particle_get_max_count", 0}, {"physics_particle_get_radius", 0},
        {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0},
        {"physics_particle_get_gravity_scale", 0}, {"physics_particle_set_max_count", 1},
        {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1},
        {"physics_particle_set_damping", 1}, {"physics_particle_set_gravity_scale", 1},
    };
    // An ASSERT, because the loop below runs to g_BuiltinFunctionCount and would read past the end
    // of golden if the registry held more rows.
    ASSERT_EQ(g_BuiltinFunctionCount, int32_t(std::size(golden)));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    {
        // Preset to null so that a lookup which fills in nothing shows as a mismatch: EXPECT_STREQ
        // accepts a null pointer and reports it as different from the text.
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(i, &name, &fn, &count);
        EXPECT_STREQ(name, golden[i].name) << i;
        EXPECT_EQ(count, golden[i].count) << name;
    }
    BuiltinRegistry_Free();
}

// Adds a choice of current room to the shared physics fixture. A test calls StartRooms first, may
// then point g_CurrentRoom at one of the kept rooms or at null, and TearDown puts the live room
// back whatever the test left there.
class PhysicsBuiltinsTest : public PhysicsGame
{
  protected:
    void SetUp() override
    {
        PhysicsGame::SetUp();
        m_obj = Object("obj_thing");
    }
    // The live room, with a world or without, and a bare room beside it for the other case.
    void StartRooms(bool physics = true)
    {
        if (physics)
            StartPhysics();
        else
        {
            // A room with default settings starts without a physics world, which lets a test
            // create the world by script.
            g.Room(kit::RoomInfo{});
            Start();
        }
        // Taken after the start, when g_CurrentRoom is the room the game really runs; TearDown
        // depends on it.
        m_liveRoom = g_CurrentRoom;
        m_physicsRoom = physics ? g_CurrentRoom : nullptr;
        // With physics on, the plain room is m_bare, which is not started and merely serves as a
        // current room without a world. With physics off, the live room itself is the plain one
        // and m_physicsRoom stays null, so a test that switches to the physics room needs
        // StartRooms(true).
        m_plainRoom = physics ? &m_bare : g_CurrentRoom;
    }
    void TearDown() override
    {
        // Must come before the base TearDown, which would otherwise find g_CurrentRoom null or
        // pointing at m_bare, a member of this test object and not the room that was started.
        g_CurrentRoom = m_liveRoom;
        PhysicsGame::TearDown();
    }
    // Runs a built-in by name with every argument passed as a real, the way script numbers arrive.
    // That is why ids and object indexes are cast to double by the callers. Without self the call
    // has no calling instance.
    fntest::Outcome Call(const char* name, std::vector<double> args, CInstance* self = nullptr)
    {
        std::vector<RValue> given;
        for (double d : args)
            given.push_back(R(d));
        return Do(name, given, self);
    }
    int m_obj = 0;
    CRoom m_bare;
    CRoom* m_liveRoom = nullptr;
    CRoom* m_plainRoom = nullptr;
    CRoom* m_physicsRoom = nullptr;
};

// Runs a table of calls that cannot do their work and checks three things for each: the message,
// whether an error was raised, and the kind and value of the result.
TEST_F(PhysicsBuiltinsTest, MessagesWithoutARoomAWorldABodyOrAFixture)
{
    StartRooms();
    // The instance stays without a body for the whole test, since no row completes a bind. The
    // kNoBody rows and the silent physics_draw_debug row rely on that.
    CInstance* self = Make(m_obj, 10, 10);
    const double fixture = Call("physics_fixture_create", {}).real;
    const double circle = Call("physics_fixture_create", {}).real;
    // Gives this definition a shape that takes no points, so the last row gets past the fixture
    // and world checks and fails on the shape. The other definition keeps no shape and is used
    // where the missing world is reported first.
    CPhysicsFixture::Find(int32_t(circle))->SetCircleShape(1.0f);
    struct Case
    {
        int room; // 0 none, 1 without a world, 2 with one
        const char* name;
        std::vector<double> args;
        const char* message;
        // NAN can mark "no result" because no row expects a NaN back. It has to be recognised with
        // std::isnan, as NaN compares unequal to itself.
        double result; // NAN: left alone
    };
    // Pairs of rows fix the order of the checks. physics_fixture_set_circle_shape in a room
    // without a world reports kNoFixture for id 999 but kNoWorld for a real id, so the fixture is
    // looked up before the world. An empty message means the call passes silently, as when
    // deleting the unknown fixture 999.
    const Case cases[] = {
        {0, "physics_world_create", {0.1}, kNoRoom, NAN},
        {0, "physics_world_gravity", {0, 1}, kNoRoom, NAN},
        {1, "physics_world_gravity", {0, 1}, kNoWorld, NAN},
        {0, "physics_world_update_speed", {60}, kNoRoom, NAN},
        {1, "physics_world_update_iterations", {4}, kNoWorld, NAN},
        {0, "physics_world_draw_debug", {1}, kNoWorld, NAN},
        {1, "physics_world_draw_debug", {1}, kNoWorld, NAN},
        {0, "physics_pause_enable", {1}, "physics_pause_enable() The current room does not have a physics world "
                                         "representation", NAN},
        {1, "physics_pause_enable", {1}, "physics_pause_enable() The current room does not have a physics world "
                                         "representation", NAN},
        {2, "physics_fixture_set_density", {999, 1}, kNoFixture, NAN},
        {2, "physics_fixture_delete", {999}, "", NAN},
        {1, "physics_fixture_set_circle_shape", {fixture, 4}, kNoWorld, NAN},
        {1, "physics_fixture_set_circle_shape", {999, 4}, kNoFixture, NAN},
        {1, "physics_fixture_add_point", {fixture, 4, 4}, kNoWorld, NAN},
        {2, "physics_fixture_bind", {999, -1}, kNoFixture, -1},
        {1, "physics_fixture_bind", {fixture, -1}, kNoBindWorld, -1},
        {2, "physics_apply_force", {0, 0, 1, 1}, kNoBody, NAN},
        {2, "physics_apply_torque", {1}, kNoBody, NAN},
        {2, "physics_get_friction", {0}, kNoBody, -1},
        {2, "physics_set_friction", {0, 1}, kNoBody, 0},
        {2, "physics_test_overlap", {0, 0, 0, -1}, kNoBody, 0},
        {1, "physics_remove_fixture", {-1, 0}, kNoBindWorld, -1},
        {1, "physics_draw_debug", {}, kNoWorld, NAN},
        {2, "physics_draw_debug", {}, "", NAN}, // no body: nothing
        {2, "physics_fixture_add_point", {circle, 4, 4}, "The fixture must be a polygon shape, convex, ordered "
                                                           "clockwise and have no more than 8 points", NAN},
    };
    for (const Case& c : cases)
    {
        g_CurrentRoom = c.room == 0 ? nullptr : c.room == 1 ? m_plainRoom : m_physicsRoom;
        const fntest::Outcome out = Call(c.name, c.args, self);
        EXPECT_EQ(out.message, c.message) << c.name << " in room " << c.room;
        // A non-empty expected message means an error must have been raised; an empty one means it
        // must not, so a silent failure and a needless error both show.
        EXPECT_EQ(out.raised, c.message[0] != 0) << c.name;
        if (!std::isnan(c.result))
        {
            EXPECT_EQ(out.kind, uint32_t(VALUE_REAL)) << c.name;
            EXPECT_EQ(out.real, c.result) << c.name;
        }
        else
            EXPECT_NE(out.kind, uint32_t(VALUE_REAL)) << c.name << " gives no result";
    }
    g_CurrentRoom = m_liveRoom;
}

// One long sequence on a single definition and world. The steps depend on one another: the fixture
// ids, density and scale checked later come from the calls before them, so a step moved or added
// can change the numbers further down.
TEST_F(PhysicsBuiltinsTest, FixtureSettingsBindingAndTheSecondWorld)
{
    // Starts without a world so that the first physics_world_create has to make one; the second
    // call, further down, then meets an existing world.
    StartRooms(false);
    // Make the world by script in the room that has none.
    EXPECT_FALSE(Call("physics_world_create", {0.05}).raised);
    // Kept to compare with RoomWorld() after the second physics_world_create, which must leave the
    // same object in place.
    CPhysicsWorld* world = RoomWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->m_pixelToMetre, 0.05f);
    const double f = Call("physics_fixture_create", {}).real;
    CPhysicsFixture* def = CPhysicsFixture::Find(int32_t(f));
    ASSERT_NE(def, nullptr);
    Call("physics_fixture_set_friction", {f, -1});
    // Friction is raised to 0 when it is stored, whereas the density of -1 just below is kept as
    // given. Density has to be set to a valid value again before the first bind.
    EXPECT_EQ(def->m_def.friction, 0.0f);
    Call("physics_fixture_set_density", {f, -1});
    EXPECT_EQ(def->m_def.density, -1.0f);
    Call("physics_fixture_set_collision_group", {f, 65537});
    // 65537 is 65536 + 1, so keeping the low 16 bits leaves 1.
    EXPECT_EQ(def->m_def.filter.groupIndex, 1) << "16 bits";
    Call("physics_fixture_set_density", {f, 2});
    Call("physics_fixture_set_box_shape", {f, 10, 20});
    // The sizes count from the centre: 20 pixels x 0.05 puts the corner at y = 1.0, not 0.5. The
    // tolerance covers the rounding of 0.05 as a float.
    EXPECT_NEAR(static_cast<const b2PolygonShape*>(def->Shape())->m_vertices[2].y, 1.0f, 1e-6) << "pixels x scale";
    // A target of no instance binds nothing.
    EXPECT_EQ(Call("physics_fixture_bind", {f, double(m_obj)}).real, -1.0);
    // No instance of m_obj exists yet, so the bind has nobody to attach to, and it must not leave
    // a stray body in the world either.
    EXPECT_EQ(world->Kit()->GetBodyCount(), 0);
    // Two instances: the result is the id on the second, which already had a fixture.
    CInstance* first = Make(m_obj, 10, 10);
    CInstance* second = Make(m_obj, 100, 10);
    // Target -1 is the calling instance. This is the first fixture on its body, hence id 0.
    EXPECT_EQ(Call("physics_fixture_bind", {f, -1}, second).real, 0.0);
    EXPECT_EQ(Call("physics_fixture_bind", {f, double(m_obj)}, first).real, 1.0);
    // Three fixtures are bound by now, one on first and two on second, yet there are two bodies: a
    // further bind to the same instance adds to its existing body.
    EXPECT_EQ(world->Kit()->GetBodyCount(), 2);
    // The keyword other names the caller.
    EXPECT_EQ(Call("physics_fixture_bind_ext", {f, -2, 5, 0}, first).real, 1.0);
    // The body's fixtures by id: friction stored non-negative, an unknown id reads 0.
    EXPECT_EQ(Call("physics_set_friction", {0, -3}, first).real, 0.0);
    EXPECT_EQ(Call("physics_get_friction", {0}, first).real, 0.0);
    Call("physics_set_restitution", {0, 0.5}, first);
    // An unknown id reads friction 0, the same as the clamped -3 above, so that read alone would
    // not prove that id 0 was found. The 0.5 here does, and it is exact as a float, so it can be
    // compared directly.
    EXPECT_EQ(Call("physics_get_restitution", {0}, first).real, 0.5);
    // The density set on the definition before the bind has travelled to the fixture on the body.
    EXPECT_EQ(Call("physics_get_density", {0}, first).real, 2.0);
    EXPECT_EQ(Call("physics_get_friction", {77}, first).real, 0.0);
    // Overlap: self against itself at its own place, then far away.
    EXPECT_EQ(Call("physics_test_overlap", {10, 10, 0, -1}, first).real, 1.0);
    EXPECT_EQ(Call("physics_test_overlap", {500, 500, 0, -1}, first).real, 0.0);
    // Tries first at the place where second stands, turned by 45 degrees, against second by its
    // id. The position arguments are where the caller is tested, not where it is.
    EXPECT_EQ(Call("physics_test_overlap", {100, 10, 45, double(second->m_id)}, first).real, 1.0);
    // A second physics_world_create keeps the bodies and changes only scale and speed.
    world->m_updateSpeed = 7;
    // Marker values written straight into the world: 7 must be gone after the call below and 3
    // must still be there.
    world->m_iterations = 3;
    EXPECT_FALSE(Call("physics_world_create", {0.2}).raised);
    EXPECT_EQ(RoomWorld(), world);
    EXPECT_EQ(world->m_pixelToMetre, 0.2f);
    EXPECT_NE(world->m_updateSpeed, 7);
    EXPECT_EQ(world->m_iterations, 3);
    EXPECT_EQ(world->Kit()->GetBodyCount(), 2);
    // Removing a fixture: 1 when the last instance had it, 0 when not.
    EXPECT_EQ(Call("physics_remove_fixture", {double(first->m_id), 1}).real, 1.0);
    // The same call again finds id 1 already gone from first, so it returns 0 and raises nothing.
    // Id 0 is still on the body.
    EXPECT_EQ(Call("physics_remove_fixture", {double(first->m_id), 1}).real, 0.0);
    // Pause, gravity and speeds reach the world.
    Call("physics_pause_enable", {1});
    EXPECT_TRUE(world->m_paused);
    Call("physics_world_gravity", {0, 0});
    EXPECT_EQ(world->Kit()->GetGravity().y, 0.0f);
    Call("physics_world_update_speed", {120});
    EXPECT_EQ(world->m_updateSpeed, 120);
    // Forces act on the body in kit units at points in pixels.
    b2Body* body = Body(second);
    // Box2D applies an impulse to the velocity at once, so the effect can be read without stepping
    // the world, which is paused by now. The linear part does not depend on the point of
    // application, so the changed pixel scale does not matter to this check.
    Call("physics_apply_impulse", {100, 10, 2, 0}, second);
    EXPECT_GT(body->GetLinearVelocity().x, 0.0f);
    // The impulse above may already have set the body turning if its point was off the centre of
    // mass, so the next check compares with this value and not with 0.
    const float spin = body->GetAngularVelocity();
    Call("physics_apply_angular_impulse", {1}, second);
    EXPECT_GT(body->GetAngularVelocity(), spin);
    EXPECT_EQ(Call("physics_fixture_delete", {f}).raised, false);
    // After the delete the id finds nothing, so def must not be used from here on.
    EXPECT_EQ(CPhysicsFixture::Find(int32_t(f)), nullptr);
}

// What Box2D asserts on, each refused with the hook's script error before the library sees it.
TEST_F(PhysicsBuiltinsTest, NoRefusedArgumentReachesTheKit)
{
    // A live world is needed throughout, because the first table binds through RoomWorld()
    // directly.
    StartRooms();
    struct Case
    {
        const char* what;
        // Receives both the definition and the instance, since a bind takes the shape and damping
        // from one and the position and angle from the other. A row spoils one of these and keeps
        // the rest valid, so the message can come from one cause.
        std::function<void(CPhysicsFixture*, CInstance*)> prepare; // shape and settings, before a bind
        const char* message;
    };
    const Case binds[] = {
        {"collinear polygon",
         [](CPhysicsFixture* f, CInstance*) {
             // Three points satisfy the count, but they all lie on y = 0 and enclose no area.
             f->SetPolygonShape();
             f->AddPoint(0, 0);
             f->AddPoint(0.001f, 0);
             f->AddPoint(0.002f, 0);
         },
         "b2PolygonShape::Set: 3 to 8 points whose hull has a positive area "},
        {"welded polygon",
         [](CPhysicsFixture* f, CInstance*) {
             // This triangle does have an area, 0.5 x 0.001 x 0.001, but its corners are so close
             // that they merge, leaving fewer than the three a polygon needs.
             f->SetPolygonShape();
             f->AddPoint(0, 0);
             f->AddPoint(0.001f, 0);
             f->AddPoint(0.001f, 0.001f);
         },
         "b2PolygonShape::Set: 3 to 8 points whose hull has a positive area "},
        {"open chain of one point",
         [](CPhysicsFixture* f, CInstance*) {
             // False asks for an open chain, where two points are enough for one segment; a single
             // point gives none.
             f->SetChainShape(false);
             f->AddPoint(0, 0);
         },
         "b2ChainShape::CreateChain: count >= 2 "},
        {"closed chain of two points",
         [](CPhysicsFixture* f, CInstance*) {
             // True closes the chain back to its first point, so two points that would do for an
             // open chain are one too few here.
             f->SetChainShape(true);
             f->AddPoint(0, 0);
             f->AddPoint(1, 0);
         },
         "b2ChainShape::CreateLoop: count >= 3 "},
        {"chain with a repeated point",
         [](CPhysicsFixture* f, CInstance*) {
             // Two points pass the count check, but the segment between them has length 0, so this
             // row reaches the separate check on segment length.
             f->SetChainShape(false);
             f->AddPoint(0, 0);
             f->AddPoint(0, 0);
         },
         "b2ChainShape: finite vertices, each segment longer than b2_linearSlop "},
        {"negative damping",
         [](CPhysicsFixture* f, CInstance*) {
             f->SetCircleShape(1);
             // The damping is written into the definition directly and is first checked at the
             // bind, when it is handed to the new body. The circle is valid, so the shape checks
             // pass.
             f->m_linearDamping = -1;
         },
         "b2IsValid(damping) && damping >= 0.0f "},
        {"infinite box", [](CPhysicsFixture* f, CInstance*) { f->SetBoxShape(INFINITY, 1); },
         "b2PolygonShape: 3 to 8 finite vertices, area > b2_epsilon "},
        {"box of no area", [](CPhysicsFixture* f, CInstance*) { f->SetBoxShape(0, 1); },
         "b2PolygonShape: 3 to 8 finite vertices, area > b2_epsilon "},
        {"circle of NaN radius", [](CPhysicsFixture* f, CInstance*) { f->SetCircleShape(NAN); },
         "b2CircleShape: finite centre and radius >= 0 "},
        {"edge of one point", [](CPhysicsFixture* f, CInstance*) { f->SetEdgeShape(1, 1, 1, 1); },
         "b2EdgeShape: finite vertices further apart than b2_linearSlop "},
        {"position not finite",
         [](CPhysicsFixture* f, CInstance* i) {
             f->SetCircleShape(1);
             i->i_x = NAN;
         },
         "bd->position.IsValid() "},
        {"angle not finite",
         [](CPhysicsFixture* f, CInstance* i) {
             f->SetCircleShape(1);
             i->i_imageangle = INFINITY;
         },
         "b2IsValid(bd->angle) "},
    };
    for (const Case& c : binds)
    {
        // A new instance and definition for each row, so a NaN position or a spoiled shape cannot
        // affect the next one.
        CInstance* inst = Make(m_obj, 10, 10);
        CPhysicsFixture* f = Definition(1.0f);
        c.prepare(f, inst);
        // Stays empty if nothing is thrown, so a bad argument that slips through fails the
        // comparison below.
        std::string message;
        try
        {
            // Calls the world itself and not the script built-in, so the error arrives here as an
            // exception and has to be caught.
            RoomWorld()->BindFixture(f, inst, false, 0, 0);
        }
        catch (const ZVLCXException& e)
        {
            message = e.Text();
        }
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(inst->i_physicsobject, nullptr) << c.what << ": no body";
    }
    // Complements the check on each instance: a body that was created before the refusal and then
    // left without an owner would be counted here.
    EXPECT_EQ(RoomWorld()->Kit()->GetBodyCount(), 0);

    // A body's operations.
    CInstance* self = Make(m_obj, 10, 10);
    CPhysicsFixture* f = Definition(1.0f);
    f->SetCircleShape(1);
    // An ASSERT, because the rest of the test reads and changes this body.
    ASSERT_EQ(RoomWorld()->BindFixture(f, self, false, 0, 0), 0);
    // A copy, not a reference to the body's own vector, so the comparison at the end can reveal a
    // move.
    const b2Vec2 at = Body(self)->GetPosition();
    // In the first row a mass of 1 at 10 m accounts for 1 x 10 x 10 = 100 of inertia about the
    // origin; taken from the 1 given, that leaves -99 about the centre, which is not above 0. The
    // rows share one body, which works because a refused call leaves it as it was.
    const struct
    {
        const char* name;
        std::vector<double> args;
        const char* message;
    } calls[] = {
        // The centre 10 m from the origin takes more inertia than the 1 given.
        {"physics_mass_properties", {1, 100, 0, 1}, "m_I > 0.0f "},
        {"physics_mass_properties", {NAN, 0, 0, 1}, "b2Body::SetMassData: finite mass data "},
        {"physics_apply_force", {0, 0, INFINITY, 0}, "force.IsValid() "},
        {"physics_apply_local_impulse", {NAN, 0, 1, 0}, "point.IsValid() "},
        {"physics_apply_torque", {NAN}, "b2IsValid(torque) "},
        {"physics_set_density", {0, -1}, "b2IsValid(density) && density >= 0.0f "},
        {"physics_set_friction", {0, NAN}, "b2IsValid(friction) "},
        {"physics_world_gravity", {NAN, 0}, "gravity.IsValid() "},
        {"physics_test_overlap", {NAN, 0, 0, -1}, "b2IsValid(position) "},
    };
    for (const auto& c : calls)
        EXPECT_EQ(Call(c.name, c.args, self).message, c.message) << c.name;
    const struct
    {
        const char* name;
        double value;
        const char* message;
    } variables[] = {
        {"phy_position_x", NAN, "b2IsValid(position) "},
        {"phy_rotation", INFINITY, "b2IsValid(angle) "},
        {"phy_linear_velocity_y", NAN, "v.IsValid() "},
        {"phy_angular_velocity", -INFINITY, "b2IsValid(w) "},
        {"phy_angular_damping", -0.5, "b2IsValid(damping) && damping >= 0.0f "},
    };
    for (const auto& v : variables)
    {
        RValue value = R(v.value);
        std::string message;
        try
        {
            // Looks the variable up by name and calls its setter as an assignment to the whole
            // variable would, with no array index. This goes round Call, so the exception is
            // caught here.
            g_BuiltinVariables[FindBuiltinVariable(v.name)].setter(self, ARRAY_INDEX_WHOLE, &value);
        }
        catch (const ZVLCXException& e)
        {
            message = e.Text();
        }
        EXPECT_EQ(message, v.message) << v.name;
    }
    // The refused writes to phy_position_x and phy_rotation must have stopped before the body was
    // touched, so it still has the place and the angle of 0 it was bound with.
    EXPECT_EQ(Body(self)->GetPosition().x, at.x);
    EXPECT_EQ(Body(self)->GetAngle(), 0.0f);
}
} // namespace
