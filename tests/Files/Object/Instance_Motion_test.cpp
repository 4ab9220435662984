#include <gtest/gtest.h>

#include <cmath>

#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Neighbours.h"
#include "Files/Run/Run_Main.h"
#include "Object_ObjectTestKit.h"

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
