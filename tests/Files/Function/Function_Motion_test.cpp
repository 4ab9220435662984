// The motion built-ins and the contact motions under them, in process on a started kit game whose
// instances get a 16 x 16 run-time sprite (box x .. x + 16, y .. y + 16).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Game.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Game.h"

namespace
{
// Calls the motion built-ins by name through the registry, on instances of a small game built in
// memory, and checks the position, speed, direction or path state they leave. A test first calls
// Start, which builds and loads the game, enters its room and makes the sprite that Spawn gives to
// each instance. Rooms and paths have to be set up before that, because the image is built inside
// Start. Do and Real both go through Builtin and differ in the result they demand. Most of the
// state is global, so it is reset before and freed after each test.
class MotionBuiltins : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The flag is static, so the registration runs once for all tests of this fixture and not
        // again for each.
        static bool registered = false;
        if (!registered) Game_RegisterBuiltins();
        registered = true;
        GameData_Free();
        GameHeader_Reset();
        GameData_SetFileName("kit.unx");
        Object_InitRegistry();
        RoomChangeCode = -1;
        mover = g.Object("mover");
        wall = g.Object("wall");
        ghost = g.Object("ghost"); // not solid: only the "all" tests see it
        // The value returned by Object is also the index into the setup's object list.
        g.setup.objects[size_t(wall)].solid = true;
    }
    void TearDown() override
    {
        // A load that failed in Start leaves the flag false, and then there is no started game to
        // end.
        if (m_started) Run_EndGame();
        Run_FreeCarriedInstances();
        Room_FreeAll();
        Object_FreeEventLists();
        InstanceIdMap_Free();
        Object_FreeAll();
        Path_FreeAll();
        CodeList_Free();
        GameData_Free();
        GameHeader_Reset();
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        Sprite_Free();
        DS_DestroyAll();
        Game_FreeInstanceCaches();
        RoomChangeCode = -1;
        g_PerformEventDepth = 0;
        g_SuppressErrors = false;
        g_ErrorRaised = false;
    }
    void Start(kit::RoomInfo room = kit::RoomInfo{})
    {
        g.Room(room);
        // The image is kept in a member, so its bytes stay alive until the test is over and not
        // just until Start returns.
        image = g.Build();
        kit::StdoutCapture capture;
        ASSERT_TRUE(GameData_Prescan(image.data(), uint32_t(image.size())));
        ASSERT_EQ(GameData_ProcessChunks(image.data(), uint32_t(image.size())), GameDataResult::Ok);
        Run_ResetGameState();
        Run_StartGame();
        // Set before the room is checked, so TearDown ends the game even if that assertion fails.
        m_started = true;
        ASSERT_NE(g_CurrentRoom, nullptr);
        std::vector<uint8_t> rgba(16 * 16 * 4, 0xFF);
        m_sprite = Sprite_CreateEmpty();
        Sprite_Data(m_sprite)->LoadFromPixels(rgba.data(), 16, 16, 1, false, true, false, 0, 0, true);
    }
    // Needs the sprite made by Start. The scales stretch its 16-pixel box, so an xscale of 40
    // covers 640 pixels. The previous position is set to the spawn point, which gives the bounce
    // tests a known place to go back to.
    CInstance* Spawn(int32_t object, float x, float y, float xscale = 1, float yscale = 1)
    {
        kit::StdoutCapture capture;
        CInstance* inst = Run_CreateInstance(object, x, y);
        inst->SetSpriteIndex(m_sprite);
        inst->SetImageXScale(xscale);
        inst->SetImageYScale(yscale);
        inst->i_xprevious = x;
        inst->i_yprevious = y;
        return inst;
    }
    // Wraps the numbers as real values and calls the registered function directly, without the
    // interpreter. The same instance is passed as self and as other; a null one is passed on as it
    // is.
    RValue Builtin(const char* name, std::vector<double> reals, CInstance* self)
    {
        int32_t index = -1;
        EXPECT_TRUE(BuiltinRegistry_Find(name, &index)) << name;
        const char* n;
        TRoutine fn;
        int32_t argc;
        BuiltinRegistry_Get(index, &n, &fn, &argc);
        // The function is called with exactly the registered number of arguments, so a built-in
        // registered with -1 could not be tested through this helper.
        EXPECT_EQ(argc, int32_t(reals.size())) << name;
        // One spare element keeps the argument pointer valid for a call without arguments, such as
        // path_end.
        std::vector<RValue> args(reals.size() + 1);
        for (size_t i = 0; i < reals.size(); ++i)
        {
            args[i].val = reals[i];
            args[i].flags = 0;
            args[i].kind = VALUE_REAL;
        }
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        // Starting from undefined lets Do see that a built-in wrote no result, and Real that it
        // wrote a number.
        result.kind = VALUE_UNDEFINED;
        fn(result, self, self, int32_t(reals.size()), args.data());
        return result;
    }
    double Real(const char* name, std::vector<double> reals, CInstance* self)
    {
        const RValue r = Builtin(name, std::move(reals), self);
        EXPECT_EQ(r.kind, uint32_t(VALUE_REAL)) << name;
        return r.val;
    }
    void Do(const char* name, std::vector<double> reals, CInstance* self)
    {
        const RValue r = Builtin(name, std::move(reals), self);
        EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED)) << name << " leaves the result alone";
    }

    kit::GameBuilder g;
    int mover = -1, wall = -1, ghost = -1;
    kit::Bytes image;
    bool m_started = false;
    int32_t m_sprite = -1;
};
} // namespace

// Contact positions follow from the 16-pixel box: a mover walking right towards a wall at 200 ends
// at 200 - 16 = 184. Touching edges do not count as a block. Each call moves the same instance, so
// its position is set back in between.
TEST_F(MotionBuiltins, MoveContactWalksUpToItsLimitAndStopsAtTheFirstBlock)
{
    Start();
    CInstance* m = Spawn(mover, 100, 100);
    Spawn(wall, 200, 100);
    Spawn(ghost, 100, 40);
    // Up the screen nothing solid is in the way: a maximum of 0 walks the full 1000 pixels.
    Do("move_contact_solid", {90, 0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 100);
    EXPECT_FLOAT_EQ(m->i_y, -900);
    m->SetPosition(100, 100);
    Do("move_contact_solid", {90, -5}, m);
    EXPECT_FLOAT_EQ(m->i_y, -900) << "a negative maximum is no maximum";
    // The ghost blocks only the test against all instances: its box ends at 56.
    m->SetPosition(100, 100);
    Do("move_contact_all", {90, 0}, m);
    EXPECT_FLOAT_EQ(m->i_y, 56);
    // To the right the wall's box starts at 200: the mover stops touching it.
    m->SetPosition(100, 100);
    Do("move_contact_solid", {0, 0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 184);
    EXPECT_FLOAT_EQ(m->i_y, 100);
    // A maximum is rounded to a number of one-pixel steps.
    m->SetPosition(100, 100);
    // 4.6 becomes 5 steps, which takes x from 100 to 105, well short of the wall.
    Do("move_contact_solid", {0, 4.6}, m);
    EXPECT_FLOAT_EQ(m->i_x, 105);
    // Starting inside the wall it does not move at all.
    m->SetPosition(190, 100);
    // At 190 the box reaches 206 and overlaps the wall. Direction 180 would lead out of it, but
    // the instance is already blocked where it stands, so no step is taken.
    Do("move_contact_solid", {180, 0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 190);
    EXPECT_FLOAT_EQ(m->i_y, 100);
}

// Huge and infinite maximums walk until blocked, or until a step no longer moves the instance,
// and come back at once.
TEST_F(MotionBuiltins, MoveContactWithAHugeMaximumEndsAtTheBlockOrWhereStepsStopCounting)
{
    Start();
    CInstance* m = Spawn(mover, 100, 100);
    Spawn(wall, 5000, 100);
    Do("move_contact_solid", {0, 1e30}, m);
    EXPECT_FLOAT_EQ(m->i_x, 4984);
    m->SetPosition(100, 100);
    // From 2^24 on, neighbouring floats are 2 apart, so -16777216 - 1 rounds back to -16777216.
    // The walk has to notice that the position no longer changes, or an infinite maximum would
    // never end.
    Do("move_contact_solid", {90, INFINITY}, m);
    EXPECT_FLOAT_EQ(m->i_x, 100);
    EXPECT_LE(m->i_y, -16777216.0f) << "one-pixel steps stop changing y at 2^24";
    EXPECT_TRUE(std::isfinite(m->i_y));
    m->SetPosition(100, 100);
    // NaN differs from 0 and from negative values: those stand for the 1000-pixel default, while
    // NaN gives no walk at all.
    Do("move_contact_solid", {0, NAN}, m);
    EXPECT_FLOAT_EQ(m->i_x, 100) << "no steps";
    m->SetPosition(5010, 100);
    // The box starts inside the wall, and direction 270 is down the screen, where y grows. The
    // first free place is the wall's lower edge, 100 + 16 = 116, so the infinite maximum is not
    // used up.
    Do("move_outside_solid", {270, INFINITY}, m);
    EXPECT_FLOAT_EQ(m->i_y, 116);
}

TEST_F(MotionBuiltins, MoveOutsideLeavesABlockAndNeverMovesFromFreeSpace)
{
    Start();
    CInstance* m = Spawn(mover, 100, 100);
    Spawn(wall, 200, 100);
    Spawn(ghost, 300, 100);
    Do("move_outside_solid", {0, 0}, m);
    Do("move_outside_all", {0, 0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 100) << "free where it stands";
    EXPECT_FLOAT_EQ(m->i_y, 100);
    // The box 195 to 211 overlaps the wall at 200 to 216. It is free once its right edge is back
    // at 200, which is x = 184, 11 steps away.
    m->SetPosition(195, 100);
    Do("move_outside_solid", {180, 0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 184) << "one pixel at a time until free";
    m->SetPosition(195, 100);
    // Three steps end at 192, where the box still reaches 208 and overlaps the wall.
    Do("move_outside_solid", {180, 3}, m);
    EXPECT_FLOAT_EQ(m->i_x, 192) << "no further than the maximum, free or not";
    // The ghost is not solid: only the test against all instances moves out of it.
    m->SetPosition(310, 100);
    Do("move_outside_solid", {0, 0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 310);
    // The ghost's box ends at 300 + 16 = 316, so that is the first free x to the right.
    Do("move_outside_all", {0, 0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 316);
}

TEST_F(MotionBuiltins, SimpleBounceReversesTheBlockedAxes)
{
    Start();
    struct Case
    {
        const char* what;
        std::vector<std::pair<float, float>> walls; // 16 x 16 walls, wide ones as four in a row
        float h, v;
        float expectH, expectV;
    };
    // The mover's box is 100 to 116 on both axes, so a move of 4 reaches 120 and meets a wall that
    // starts at 118. In the diagonal case a move along one axis leaves the other edge at 116,
    // short of the wall; only both together overlap it.
    const Case cases[] = {
        {"into a corner: both axis moves blocked", {{118, 100}, {100, 118}}, 4, 4, -4, -4},
        {"along a floor: only the vertical move blocked", {{84, 118}, {100, 118}, {116, 118}}, 4, 4, 4, -4},
        {"along a wall on the right: only the horizontal move blocked", {{118, 84}, {118, 100}, {118, 116}}, 4, 4, -4, 4},
        {"only the diagonal blocked: both reversed", {{118, 118}}, 4, 4, -4, -4},
        {"nothing in the way", {}, 4, 4, 4, 4},
    };
    for (const Case& c : cases)
    {
        std::vector<CInstance*> walls;
        for (const auto& [x, y] : c.walls) walls.push_back(Spawn(wall, x, y));
        CInstance* m = Spawn(mover, 100, 100);
        m->SetHSpeed(c.h);
        m->SetVSpeed(c.v);
        // The argument 0 selects the simple bounce; the tests further down pass 1 for the advanced
        // one.
        Do("move_bounce_solid", {0}, m);
        EXPECT_FLOAT_EQ(m->i_hspeed, c.expectH) << c.what;
        EXPECT_FLOAT_EQ(m->i_vspeed, c.expectV) << c.what;
        EXPECT_FLOAT_EQ(m->i_x, 100) << c.what;
        // Walls and mover are removed after each case, otherwise the next case would meet them
        // too.
        for (CInstance* w : walls) Run_DestroyInstance(w);
        Run_DestroyInstance(m);
    }
}

TEST_F(MotionBuiltins, BounceFromInsideGoesBackToThePreviousPosition)
{
    Start();
    Spawn(wall, 120, 100);
    CInstance* m = Spawn(mover, 100, 100);
    // The previous x is still 100 from Spawn, while the box now reaches 126 and overlaps the wall
    // at 120.
    m->SetPosition(110, 100); // moved into the wall this step
    // From 100 a move of 5 brings the right edge to 121, past the wall's 120, so the horizontal
    // speed is reversed after the return.
    m->SetHSpeed(5);
    Do("move_bounce_solid", {0}, m);
    EXPECT_FLOAT_EQ(m->i_x, 100);
    EXPECT_FLOAT_EQ(m->i_hspeed, -5) << "the wall is 4 pixels on";
    // Advanced: back at the free previous place every test is free, but being stuck was a hit,
    // so it turns round.
    m->SetPosition(110, 100);
    m->SetDirection(0);
    // Speed 4 is chosen to end exactly at the wall: 116 + 4 = 120 touches it without overlapping.
    // The turn can therefore come only from having been stuck.
    m->SetSpeed(4);
    Do("move_bounce_solid", {1}, m);
    EXPECT_FLOAT_EQ(m->i_x, 100);
    EXPECT_FLOAT_EQ(m->i_direction, 180);
}

TEST_F(MotionBuiltins, AdvancedBounceTurnsFromAHitAndKeepsItsDirectionWithout)
{
    Start();
    Spawn(wall, 118, 100);
    CInstance* m = Spawn(mover, 100, 100);
    m->SetDirection(0);
    m->SetSpeed(4);
    // The wall is met the same turn either way, so the turns cancel: straight back.
    Do("move_bounce_solid", {1}, m);
    EXPECT_FLOAT_EQ(m->i_direction, 180);
    EXPECT_FLOAT_EQ(m->i_hspeed, -4);
    EXPECT_FLOAT_EQ(m->i_vspeed, 0);
    // Away from the wall nothing is hit: the direction (not rounded to tens) stays.
    CInstance* free = Spawn(mover, 300, 300);
    // 33 is no multiple of ten, so a direction rounded without need would show as a changed value.
    free->SetDirection(33);
    free->SetSpeed(4);
    Do("move_bounce_solid", {1}, free);
    Do("move_bounce_all", {1}, free);
    EXPECT_FLOAT_EQ(free->i_direction, 33);
    EXPECT_FLOAT_EQ(free->i_speed, 4);
}

TEST_F(MotionBuiltins, MoveWrapInA640WideRoom)
{
    kit::RoomInfo room;
    room.width = 640;
    room.height = 480;
    Start(room);
    struct Case
    {
        float x, y;
        double horizontal, vertical, margin;
        float expectX, expectY;
    };
    // A wrap adds or subtracts the room size plus twice the margin: -1 + 640 = 639, and with a
    // margin of 10, -11 + 660 = 649. Positions exactly on a limit, such as 640 or -10 with that
    // margin, stay. An axis whose flag is 0 is left alone, even at 700.
    const Case cases[] = {
        {-1, 10, 1, 0, 0, 639, 10},  {641, 10, 1, 0, 0, 1, 10},    {640, 10, 1, 0, 0, 640, 10},
        {0, 10, 1, 0, 0, 0, 10},     {-1, -5, 0, 1, 0, -1, 475},   {-1, 485, 1, 1, 0, 639, 5},
        {-11, 10, 1, 0, 10, 649, 10}, {-10, 10, 1, 0, 10, -10, 10}, {700, 10, 0, 0, 0, 700, 10},
    };
    for (const Case& c : cases)
    {
        CInstance* m = Spawn(mover, c.x, c.y);
        Do("move_wrap", {c.horizontal, c.vertical, c.margin}, m);
        EXPECT_FLOAT_EQ(m->i_x, c.expectX) << "from " << c.x << ", " << c.y << " margin " << c.margin;
        EXPECT_FLOAT_EQ(m->i_y, c.expectY) << "from " << c.x << ", " << c.y << " margin " << c.margin;
    }
}

TEST_F(MotionBuiltins, SnapsTowardsAndMotion)
{
    Start();
    CInstance* m = Spawn(mover, 13.7f, 5.2f);
    EXPECT_EQ(Real("place_snapped", {0, 0}, m), 1.0) << "a snap of 0 always passes";
    // 13.7 is no multiple of 4, so this passes only because a negative snap is ignored like 0.
    EXPECT_EQ(Real("place_snapped", {-4, 0}, m), 1.0);
    EXPECT_EQ(Real("place_snapped", {8, 0}, m), 0.0);
    struct SnapCase
    {
        float x, y, hsnap, vsnap, expectX, expectY;
    };
    // lrint rounds halves to even: 12 / 8 = 1.5 goes to 2, 20 / 8 = 2.5 also to 2.
    const SnapCase snaps[] = {{13, 18, 8, 8, 16, 16}, {12, 20, 8, 8, 16, 16}, {-13, 3, 8, 0, -16, 3},
                              {5.5f, 7.25f, 0, -1, 5.5f, 7.25f}};
    for (const SnapCase& c : snaps)
    {
        m->SetPosition(c.x, c.y);
        Do("move_snap", {c.hsnap, c.vsnap}, m);
        EXPECT_FLOAT_EQ(m->i_x, c.expectX) << c.x << " by " << c.hsnap;
        EXPECT_FLOAT_EQ(m->i_y, c.expectY) << c.y << " by " << c.vsnap;
        // Whatever move_snap leaves has to count as snapped for the same steps, including the 0
        // and -1 that leave an axis unchanged.
        EXPECT_EQ(Real("place_snapped", {c.hsnap, c.vsnap}, m), 1.0);
    }
    m->SetPosition(32.0005f, 48);
    EXPECT_EQ(Real("place_snapped", {16, 16}, m), 1.0) << "within 0.001 of the grid";
    m->SetPosition(32.01f, 48);
    EXPECT_EQ(Real("place_snapped", {16, 16}, m), 0.0);

    m->SetPosition(100, 100);
    // The target is 3 to the right and 4 up, a distance of 5. Speed 10 therefore splits into 6 and
    // -8; up is negative in y but a positive angle, 53.13 degrees.
    Do("move_towards_point", {103, 96, 10}, m);
    EXPECT_NEAR(m->i_direction, 53.13, 0.01);
    EXPECT_FLOAT_EQ(m->i_speed, 10);
    EXPECT_NEAR(m->i_hspeed, 6, 1e-4);
    EXPECT_NEAR(m->i_vspeed, -8, 1e-4);
    // The cosine of 90 degrees computed in floating point is a tiny number and not 0, so the exact
    // comparison below demands that such a remainder is removed.
    Do("motion_set", {90, 2}, m);
    EXPECT_EQ(m->i_hspeed, 0.0f);
    EXPECT_EQ(m->i_vspeed, -2.0f);
    Do("motion_set", {-90, 3}, m);
    EXPECT_FLOAT_EQ(m->i_direction, 270);
    EXPECT_EQ(m->i_vspeed, 3.0f);
    // Adds 4 to the right to the 3 downwards set just before: the length is sqrt(16 + 9) = 5.
    Do("motion_add", {0, 4}, m);
    EXPECT_FLOAT_EQ(m->i_speed, 5);
    EXPECT_EQ(m->i_hspeed, 4.0f);
}

TEST_F(MotionBuiltins, DistancesByTheBoxes)
{
    Start();
    CInstance* m = Spawn(mover, 100, 100);
    EXPECT_EQ(Real("distance_to_point", {108, 108}, m), 0.0) << "inside the box";
    EXPECT_EQ(Real("distance_to_point", {116, 100}, m), 0.0) << "on its edge";
    EXPECT_EQ(Real("distance_to_point", {120, 110}, m), 4.0);
    // The box corner at (100, 100) is 3 across and 4 down from the point, which gives 5.
    EXPECT_DOUBLE_EQ(Real("distance_to_point", {97, 96}, m), 5.0);
    // 1000000 is the starting value of the search, returned when no other instance brings it down.
    EXPECT_EQ(Real("distance_to_object", {double(wall)}, m), 1000000.0) << "no wall at all";
    EXPECT_EQ(Real("distance_to_object", {double(mover)}, m), 1000000.0) << "only self";
    EXPECT_EQ(Real("distance_to_object", {-3}, m), 1000000.0);
    CInstance* near = Spawn(wall, 130, 100);
    CInstance* far = Spawn(wall, 140, 150);
    // The near wall leaves 130 - 116 = 14 across and nothing in height. The far one leaves 24 and
    // 34, about 41.6.
    EXPECT_EQ(Real("distance_to_object", {double(wall)}, m), 14.0) << "the nearest gap";
    // An instance id measures to that one instance, although the other wall is nearer.
    EXPECT_EQ(Real("distance_to_object", {double(far->m_id)}, m), std::sqrt(24.0f * 24 + 34 * 34));
    near->Deactivate();
    EXPECT_FLOAT_EQ(Real("distance_to_object", {double(wall)}, m), std::sqrt(24.0f * 24 + 34 * 34))
        << "deactivated instances are not counted";
    // Boxes half a million pixels apart: the squared gaps do not overflow.
    far->SetPosition(500116, 100);
    // 500116 - 116 = 500000, whose square is 2.5e11, far beyond a 32-bit integer.
    EXPECT_NEAR(Real("distance_to_object", {double(far->m_id)}, m), 500000, 0.5);
    far->SetPosition(2.0e6f, 100);
    EXPECT_EQ(Real("distance_to_object", {double(far->m_id)}, m), 1000000.0) << "never more than the start";
}

TEST_F(MotionBuiltins, MoveRandomKeepsTheBoxInTheRoomOnTheGrid)
{
    kit::RoomInfo room;
    room.width = 640;
    room.height = 480;
    Start(room);
    CInstance* m = Spawn(mover, 5, 7);
    // A fixed seed makes the 200 draws the same in each run.
    Random_Seed(1234);
    bool moved = false;
    for (int i = 0; i < 200; ++i)
    {
        Do("move_random", {32, 24}, m);
        // The start at 5 is off the 32-pixel grid, so a successful placement has to change x.
        moved = moved || m->i_x != 5;
        EXPECT_EQ(std::fmod(m->i_x, 32.0f), 0.0f) << m->i_x;
        EXPECT_EQ(std::fmod(m->i_y, 24.0f), 0.0f) << m->i_y;
        EXPECT_GE(m->i_x, 0);
        // The box has to fit as well as the position: x may be at most 624, which makes 608 the
        // last column on the grid.
        EXPECT_LE(m->i_x + 16, 640);
        EXPECT_GE(m->i_y, 0);
        EXPECT_LE(m->i_y + 16, 480);
    }
    EXPECT_TRUE(moved);
    // Without a sprite or mask the whole room is the range (and nothing blocks a box-less instance).
    CInstance* bare = Run_CreateInstance(mover, 9, 9);
    for (int i = 0; i < 50; ++i)
    {
        // The vertical snap is 0, so only x has to lie on a grid.
        Do("move_random", {16, 0}, bare);
        EXPECT_EQ(std::fmod(bare->i_x, 16.0f), 0.0f) << bare->i_x;
        EXPECT_GE(bare->i_x, 0);
        EXPECT_LT(bare->i_x, 640);
        EXPECT_GE(bare->i_y, 0);
        EXPECT_LT(bare->i_y, 480);
    }
    // A room as wide as the box: the horizontal range has width 0 and x keeps its low bound.
    m->SetImageXScale(40);
    m->SetPosition(3, 7);
    for (int i = 0; i < 20; ++i)
    {
        Do("move_random", {0, 0}, m);
        EXPECT_EQ(m->i_x, 0.0f);
        EXPECT_LE(m->i_y + 16, 480);
    }
}

TEST_F(MotionBuiltins, MoveRandomStaysPutWhenNoPlaceIsFree)
{
    Start();
    Spawn(wall, 0, 0, 40, 30); // the whole 640 x 480 room
    CInstance* m = Spawn(mover, 5, 7);
    // The wall's box is 40 * 16 by 30 * 16, so each place tried is blocked and the instance must
    // be left where it was, even though it overlaps the wall there.
    Do("move_random", {0, 0}, m);
    EXPECT_EQ(m->i_x, 5.0f);
    EXPECT_EQ(m->i_y, 7.0f);
}

TEST_F(MotionBuiltins, PathStartAndEnd)
{
    kit::PathInfo path;
    path.name = "pth_line";
    path.points = {{0, 0, 100}, {128, 0, 100}};
    path.closed = false;
    // Added before Start so that it is part of the built image; the tests refer to it as path 0.
    g.setup.paths.push_back(path);
    Start();
    CInstance* m = Spawn(mover, 50, 60);
    // The arguments are the path, the speed, the end action and whether the path's own coordinates
    // are used (1) or the path starts at the instance (0).
    Do("path_start", {0, 16, 0, 0}, m);
    ASSERT_NE(m->i_pathinfo, nullptr);
    EXPECT_EQ(m->i_pathinfo->pathIndex, 0);
    EXPECT_EQ(m->i_pathinfo->speed, 16.0f);
    EXPECT_EQ(m->i_pathinfo->scale, 1.0f);
    EXPECT_EQ(m->i_pathinfo->originX, 50.0f) << "relative: from where it stands";
    Do("path_end", {}, m);
    // Ending a path keeps the path record and marks it with index -1.
    EXPECT_EQ(m->i_pathinfo->pathIndex, -1);
    Do("path_start", {0, -16, 3, 1}, m);
    EXPECT_EQ(m->i_pathinfo->position, 1.0f) << "a negative speed starts at the end";
    EXPECT_EQ(m->i_x, 128.0f) << "absolute: moved onto the path";
    EXPECT_EQ(m->i_pathinfo->endAction, 3);
    // The path from the call before is still running here; a failed start ends it and does not
    // leave it in place.
    Do("path_start", {7, 16, 0, 0}, m);
    EXPECT_EQ(m->i_pathinfo->pathIndex, -1) << "no such path";
}

TEST_F(MotionBuiltins, SelfThatIsNoInstanceIsAScriptError)
{
    Start();
    // Errors are to be read from g_ErrorRaised here; TearDown switches the suppression off again
    // for later tests.
    g_SuppressErrors = true;
    const struct
    {
        const char* name;
        std::vector<double> args;
    } calls[] = {
        {"move_random", {0, 0}},        {"place_snapped", {1, 1}},     {"move_snap", {1, 1}},
        {"move_towards_point", {1, 1, 1}}, {"move_contact_solid", {0, 0}}, {"move_outside_all", {0, 0}},
        {"move_bounce_all", {1}},       {"move_wrap", {1, 1, 0}},      {"motion_set", {0, 1}},
        {"motion_add", {0, 1}},         {"distance_to_point", {0, 0}}, {"distance_to_object", {-3}},
        {"path_start", {0, 1, 0, 0}},   {"path_end", {}},
    };
    for (const auto& c : calls)
    {
        // Cleared before each call, or one built-in's error would make the following ones pass.
        g_ErrorRaised = false;
        Builtin(c.name, c.args, nullptr);
        EXPECT_TRUE(g_ErrorRaised) << c.name;
    }
}
