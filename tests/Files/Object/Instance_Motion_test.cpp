#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Object/Instance_Class.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Object_ObjectTestKit.h"
#include "Files/Run/Run_Motion.h"

using objkit::Obj;

namespace
{
class MotionTest : public objkit::ObjectGameTest
{
  protected:
    void SetUp() override
    {
        ObjectGameTest::SetUp();
        ASSERT_EQ(Load(Setup({Obj("obj_mover")})), GameDataResult::Ok) << log;
        inst = new CInstance(100001, 0, true, 0.0f, 0.0f);
        Instance_AddId(inst);
    }
    void TearDown() override
    {
        Run_ClearDeferred();
        Path_FreeAll();
        TimeLine_FreeAll();
        ObjectGameTest::TearDown();
    }
    CInstance* inst = nullptr;
};
} // namespace

TEST_F(MotionTest, SpeedAndDirectionFollowEachOther)
{
    struct Case
    {
        float h, v;
        float direction, speed;
    };
    const Case cases[] = {
        {3, -4, 53.1301f, 5},  // up and right on screen: anticlockwise from the right
        {0, 0, 0, 0},
        {0, 5, 270, 5},
        {0, -5, 90, 5},
        {-2, 0, 180, 2},
        {3, 4, 306.8699f, 5},
        {0.99995f, 0, 0, 1},   // within 1e-4 of 1: snapped
    };
    for (const Case& c : cases)
    {
        inst->i_hspeed = c.h + 1.0f; // make the setters see a change
        inst->SetHSpeed(c.h);
        inst->SetVSpeed(c.v);
        SCOPED_TRACE(testing::Message() << c.h << ", " << c.v);
        EXPECT_NEAR(inst->i_direction, c.direction, 1e-3);
        EXPECT_NEAR(inst->i_speed, c.speed, 1e-6);
    }
    inst->i_hspeed = 0.99995f;
    inst->UpdateSpeedDirection();
    EXPECT_EQ(inst->i_speed, 1.0f);

    // Direction 90 at speed 2 is exactly 0, -2 after the snapping.
    inst->SetSpeed(2);
    inst->SetDirection(90);
    EXPECT_EQ(inst->i_hspeed, 0.0f);
    EXPECT_EQ(inst->i_vspeed, -2.0f);
    // Negative and large directions wrap into 0..360.
    const double wraps[][2] = {{-90, 270}, {-360, 0}, {450, 90}, {-450, 270}, {720, 0}};
    for (const auto& w : wraps)
    {
        inst->SetDirection(w[0]);
        EXPECT_NEAR(inst->i_direction, w[1], 1e-4) << w[0];
        EXPECT_GE(inst->i_direction, 0.0f);
        EXPECT_LT(inst->i_direction, 360.0f);
    }
}

// Whole degrees take their cosine and sine from a table: the speeds must be what the angle in
// radians gives, to the last bit and the sign of a zero.
TEST_F(MotionTest, WholeDegreesGiveTheSameSpeedsAsRadians)
{
    constexpr double kPi = double(3.1415927f);
    auto snap = [](double v) {
        const double n = std::round(v);
        return std::fabs(v - n) < 1e-4 ? n : v;
    };
    std::vector<double> angles = {-0.0, 0.5, 359.5, 1e-9};
    for (int d = 0; d < 360; ++d)
        angles.push_back(d);
    for (double d : angles)
    {
        inst->i_speed = 3.0f;
        inst->SetDirection(d);
        const double r = double(inst->i_direction) * kPi / 180.0;
        const float h = float(snap(std::cos(r) * 3.0)), v = float(snap(-std::sin(r) * 3.0));
        ASSERT_EQ(std::memcmp(&inst->i_hspeed, &h, 4), 0) << d;
        ASSERT_EQ(std::memcmp(&inst->i_vspeed, &v, 4), 0) << d;
    }
    inst->i_speed = 2.0f;
    inst->SetDirection(-0.0);
    EXPECT_FALSE(std::signbit(inst->i_vspeed)) << "the sine of -0 is -0";
}

TEST_F(MotionTest, FrictionSlowsAndStopsWithoutReversing)
{
    struct Case
    {
        float speed, friction, after;
    };
    const Case cases[] = {
        {1, 2, 0}, {-1, 2, 0}, {5, 2, 3}, {-5, 2, -3}, {2, 2, 0}, {0, 2, 0}, {3, -1, 4}, {-3, -1, -4},
    };
    for (const Case& c : cases)
    {
        inst->i_speed = c.speed;
        inst->i_direction = 0;
        inst->UpdateHVSpeed();
        inst->i_friction = c.friction;
        inst->ApplyFrictionGravity();
        SCOPED_TRACE(testing::Message() << c.speed << " with friction " << c.friction);
        EXPECT_EQ(inst->i_speed, c.after);
        EXPECT_EQ(inst->i_hspeed, c.after);
        EXPECT_EQ(inst->i_vspeed, 0.0f);
    }
}

TEST_F(MotionTest, GravityPullsInItsDirection)
{
    struct Case
    {
        float dir;
        float h, v, direction;
    };
    // Two steps of gravity 0.5 from rest.
    const Case cases[] = {{270, 0, 1, 270}, {90, 0, -1, 90}, {0, 1, 0, 0}, {180, -1, 0, 180}};
    for (const Case& c : cases)
    {
        inst->i_hspeed = inst->i_vspeed = 0;
        inst->UpdateSpeedDirection();
        inst->i_gravity = 0.5f;
        inst->i_gravitydir = c.dir;
        inst->ApplyFrictionGravity();
        inst->ApplyFrictionGravity();
        SCOPED_TRACE(c.dir);
        EXPECT_NEAR(inst->i_hspeed, c.h, 1e-6);
        EXPECT_NEAR(inst->i_vspeed, c.v, 1e-6);
        EXPECT_EQ(inst->i_speed, 1.0f);
        EXPECT_EQ(inst->i_direction, c.direction);
    }
}

TEST_F(MotionTest, MotionAddSumsVectors)
{
    inst->AddMotion(0, 3);
    inst->AddMotion(90, 4);
    EXPECT_NEAR(inst->i_hspeed, 3, 1e-6);
    EXPECT_NEAR(inst->i_vspeed, -4, 1e-6);
    EXPECT_EQ(inst->i_speed, 5.0f);
    EXPECT_NEAR(inst->i_direction, 53.1301f, 1e-3);
    // Adding the opposite vector comes to rest.
    inst->AddMotion(233.1301, 5);
    EXPECT_NEAR(inst->i_speed, 0.0f, 1e-4);
    inst->AddMotion(-90, 2); // a negative direction: down on screen
    EXPECT_NEAR(inst->i_vspeed, 2, 1e-3);
}

TEST_F(MotionTest, TheFrameStepMovesEveryActiveInstanceBySpeedAfterFrictionAndGravity)
{
    CInstance* other = new CInstance(100002, 0, true, 10.0f, 20.0f);
    Instance_AddId(other);
    CRoom room;
    room.m_pFirstActive = inst;
    inst->m_pNextActive = other;
    CRoom* savedRoom = g_CurrentRoom;
    g_CurrentRoom = &room;

    inst->SetSpeed(3);             // direction 0: right
    inst->i_friction = 1;          // 3 - 1 = 2 this step
    other->i_gravity = 1;          // from rest, down
    other->i_imagespeed = 0.25f;
    bool anyTimeline = false, anyPath = false;
    Run_StartInstanceStep(&anyTimeline, &anyPath);
    EXPECT_FALSE(anyTimeline);
    EXPECT_FALSE(anyPath);
    EXPECT_EQ(other->i_xprevious, 10.0f);
    EXPECT_EQ(other->i_yprevious, 20.0f);
    EXPECT_EQ(other->i_imageindex, 0.25f); // no sprite: the index moves, nothing wraps
    Run_MoveInstances(0);
    EXPECT_EQ(inst->i_x, 2.0f);
    EXPECT_EQ(inst->i_y, 0.0f);
    EXPECT_NEAR(other->i_x, 10.0f, 1e-6);
    EXPECT_NEAR(other->i_y, 21.0f, 1e-6);
    Run_MoveInstances(1);
    EXPECT_EQ(inst->i_x, 3.0f);
    EXPECT_NEAR(other->i_y, 23.0f, 1e-5);

    other->m_instFlags |= IF_TLRUNNING;
    other->GetPathInfo()->pathIndex = 0;
    other->i_pathinfo->position = 0.5f;
    Run_StartInstanceStep(&anyTimeline, &anyPath);
    EXPECT_TRUE(anyTimeline);
    EXPECT_TRUE(anyPath);
    EXPECT_EQ(other->i_pathinfo->positionPrevious, 0.5f);

    inst->m_pNextActive = nullptr;
    g_CurrentRoom = savedRoom;
}

namespace
{
// An open straight path from (0, 0) to (100, 0): 25 per step at speed 25 and scale 1 is 0.25.
int32_t MakeLine()
{
    const int32_t index = Path_Add();
    CPath* p = Path_ByIndex(index);
    p->SetClosed(false);
    p->AddPoint(0, 0, 100);
    p->AddPoint(100, 0, 100);
    return index;
}
} // namespace

TEST_F(MotionTest, StartingAPath)
{
    const int32_t line = MakeLine();
    inst->SetPosition(10, 20);
    inst->StartPath(line, true, 0, 25, 1, 0);
    EXPECT_EQ(inst->i_pathinfo->pathIndex, line);
    EXPECT_EQ(inst->i_pathinfo->position, 0.0f);
    EXPECT_FALSE(inst->AdvancePath());
    EXPECT_EQ(inst->i_pathinfo->position, 0.25f);
    EXPECT_EQ(inst->i_x, 35.0f);
    EXPECT_EQ(inst->i_y, 20.0f);
    // The path moves the instance, its speed stays 0 while the direction follows the path.
    EXPECT_EQ(inst->i_speed, 0.0f);
    EXPECT_EQ(inst->i_hspeed, 0.0f);
    EXPECT_EQ(inst->i_direction, 0.0f);

    // Absolute with a negative speed: from the path's end point.
    inst->StartPath(line, false, 0, -25, 1, 0);
    EXPECT_EQ(inst->i_pathinfo->position, 1.0f);
    EXPECT_EQ(inst->i_pathinfo->positionPrevious, 1.0f);
    EXPECT_EQ(inst->i_x, 100.0f);
    EXPECT_EQ(inst->i_y, 0.0f);
    inst->AdvancePath();
    EXPECT_EQ(inst->i_x, 75.0f);
    EXPECT_EQ(inst->i_direction, 180.0f);

    // Orientation 90 at scale 2 turns the path upwards on screen; the scale slows the position.
    inst->SetPosition(0, 0);
    inst->StartPath(line, true, 0, 25, 2, 90);
    inst->AdvancePath();
    EXPECT_EQ(inst->i_pathinfo->position, 0.125f);
    EXPECT_NEAR(inst->i_x, 0.0f, 1e-5);
    EXPECT_NEAR(inst->i_y, -25.0f, 1e-5);

    // A missing or empty path is not started; -1 ends it.
    const int32_t empty = Path_Add();
    inst->StartPath(empty, true, 0, 25, 1, 0);
    EXPECT_EQ(inst->i_pathinfo->pathIndex, -1);
    inst->StartPath(99, true, 0, 25, 1, 0);
    EXPECT_EQ(inst->i_pathinfo->pathIndex, -1);
    EXPECT_FALSE(inst->AdvancePath());
    inst->StartPath(line, true, 0, 25, 1, 0);
    inst->StartPath(-1, true, 0, 25, 1, 0);
    EXPECT_EQ(inst->i_pathinfo->pathIndex, -1);

    // A scale of 0 or an infinite speed leaves the position where it is.
    for (float scale : {0.0f, 1.0f})
    {
        inst->StartPath(line, true, 0, scale == 0.0f ? 25.0f : INFINITY, scale, 0);
        inst->i_pathinfo->position = 0.5f;
        const float x = inst->i_x;
        EXPECT_FALSE(inst->AdvancePath());
        EXPECT_EQ(inst->i_pathinfo->position, 0.5f);
        EXPECT_EQ(inst->i_x, x);
        EXPECT_TRUE(std::isfinite(inst->i_x));
    }
}

TEST_F(MotionTest, EndActionsAtBothEnds)
{
    const int32_t line = MakeLine();
    struct Case
    {
        int action;
        bool forward;          // from 0.75 at speed 25, else from 0.25 at speed -25
        float position, speed; // after the step
        float originX, x;      // the origin started at 0
    };
    const Case cases[] = {
        {0, true, 1, 25, 0, 100},   {0, false, 0, -25, 0, 0},    // stop
        {1, true, 0, 25, 0, 0},     {1, false, 1, -25, 0, 100},  // restart
        {2, true, 0, 25, 100, 100}, {2, false, 1, -25, -100, 0}, // continue
        {3, true, 1, -25, 0, 100},  {3, false, 0, 25, 0, 0},     // reverse
        {7, true, 1, 25, 0, 100},                                // unknown: ends
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "action " << c.action << (c.forward ? " forward" : " back"));
        inst->SetPosition(0, 0);
        inst->StartPath(line, true, c.action, c.forward ? 25 : -25, 1, 0);
        inst->i_pathinfo->position = c.forward ? 0.75f : 0.25f;
        EXPECT_TRUE(inst->AdvancePath());
        const bool ended = c.action == 0 || c.action > 3;
        EXPECT_EQ(inst->i_pathinfo->pathIndex, ended ? -1 : line);
        EXPECT_EQ(inst->i_pathinfo->position, c.position);
        EXPECT_EQ(inst->i_pathinfo->speed, c.speed);
        EXPECT_EQ(inst->i_pathinfo->originX, c.originX);
        EXPECT_EQ(inst->i_x, c.x);
    }
    // Restart with a negative speed wraps from 0 to 1 and reports the end each time round.
    inst->SetPosition(0, 0);
    inst->StartPath(line, true, 1, -50, 1, 0);
    int ends = 0;
    for (int step = 0; step < 8; ++step)
        ends += inst->AdvancePath();
    EXPECT_EQ(ends, 4);
    EXPECT_EQ(inst->i_pathinfo->pathIndex, line);
    // A speed of 0 sitting at an end reports nothing.
    inst->StartPath(line, true, 0, 0, 1, 0);
    EXPECT_FALSE(inst->AdvancePath());
}

TEST_F(MotionTest, TimelineStepsMoveThePositionAndWrapWhenLooping)
{
    const int32_t tl = TimeLine_Add();
    for (int32_t time : {0, 5, 10})
        TimeLine_ByIndex(tl)->AddScript(time, 9999); // scripts that are not there: nothing runs
    CRoom room;
    room.m_pFirstActive = inst;
    CRoom* savedRoom = g_CurrentRoom;
    g_CurrentRoom = &room;
    inst->i_createcounter = 0;
    CInstancePathInfo* info = inst->GetPathInfo();
    info->timelineIndex = tl;
    struct Case
    {
        float position, speed;
        bool loop;
        float after;
    };
    const Case cases[] = {
        {3, 2, false, 5},   {3, 0, false, 3},   {3, -1, false, 2}, {10, 2, true, 0},
        {0, -1, true, 10},  {10, 2, false, 12}, {9.5f, 0.25f, true, 9.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.position << " at " << c.speed << (c.loop ? " looping" : ""));
        inst->m_instFlags |= IF_TLRUNNING;
        inst->m_instFlags = c.loop ? inst->m_instFlags | IF_TLLOOP : inst->m_instFlags & ~IF_TLLOOP;
        info->timelinePosition = c.position;
        info->timelineSpeed = c.speed;
        Timelines_Step();
        EXPECT_EQ(info->timelinePosition, c.after);
        EXPECT_EQ(info->timelinePrevious, c.position);
    }
    // Not running, or a deleted timeline: nothing moves.
    inst->m_instFlags &= ~IF_TLRUNNING;
    info->timelinePosition = 1;
    Timelines_Step();
    EXPECT_EQ(info->timelinePosition, 1.0f);
    inst->m_instFlags |= IF_TLRUNNING;
    TimeLine_Delete(tl);
    Timelines_Step();
    EXPECT_EQ(info->timelinePosition, 1.0f);
    g_CurrentRoom = savedRoom;
}
