// A room's world and its step against a plain Box2D world made with the same calls: sub-steps,
// copy back, paths, deletion, gravity and sleep, and a whole scene compared bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Object/Instance_Physics.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Physics_TestGame.h"

namespace
{
using phytest::PhysicsGame;
using phytest::RoomWorld;

constexpr float kScale = 0.1f;

bool Same(const b2Vec2& a, const b2Vec2& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The engine's box body: as a bind makes it.
b2Body* PlainBox(b2World& world, float x, float y, float hw, float hh, float density)
{
    b2BodyDef bd;
    bd.type = density > 0.0f ? b2_dynamicBody : b2_staticBody;
    bd.position.Set(x * kScale, y * kScale);
    b2Body* body = world.CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(hw * kScale, hh * kScale);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.density = density;
    body->CreateFixture(&fd);
    return body;
}

class PhysicsWorldTest : public PhysicsGame
{
  protected:
    void SetUp() override
    {
        PhysicsGame::SetUp();
        m_ball = Object("obj_ball");
        m_floor = Object("obj_floor");
    }
    int m_ball = 0, m_floor = 0;
};

// One frame at each update speed: the engine's body against a plain body stepped by the listed
// time steps. Any other division of the frame lands elsewhere.
TEST_F(PhysicsWorldTest, SubStepsDivideTheFrameAsTheUpdateSpeedSays)
{
    StartPhysics();
    struct Case
    {
        int32_t updateSpeed, frameSpeed;
        std::vector<float> steps;
        bool force; // a force applied before the frame
    };
    const Case cases[] = {
        {30, 30, {1.0f / 30.0f}, false},
        {60, 30, {1.0f / 60.0f, 1.0f / 60.0f}, false},
        {50, 30, {1.0f / 50.0f, (1.0f / 50.0f) * (50.0f / 30.0f - 1.0f)}, false},
        {0, 30, {}, false},
        {60, 30, {1.0f / 60.0f, 1.0f / 60.0f}, true}, // the force acts on the first sub-step only
    };
    for (const Case& c : cases)
    {
        CInstance* inst = Make(m_ball, 100, 50);
        BindBox(inst, 8, 8, 1.0f);
        RoomWorld()->m_updateSpeed = c.updateSpeed;
        b2World plain(b2Vec2(0.0f, 10.0f));
        b2Body* expected = PlainBox(plain, 100, 50, 8, 8, 1.0f);
        if (c.force)
        {
            Physics(inst)->ApplyForce(10.0f, 5.0f, 300.0f, -200.0f);
            expected->ApplyForce(b2Vec2(300.0f, -200.0f), b2Vec2(10.0f, 5.0f), true);
        }
        inst->i_x = -1.0f; // the copy back writes it even without a step
        Frame(c.frameSpeed);
        for (float step : c.steps)
            plain.Step(step, 10, 10);
        plain.ClearForces();
        const b2Body* body = Body(inst);
        EXPECT_TRUE(Same(body->GetPosition(), expected->GetPosition()))
            << c.updateSpeed << "/" << c.frameSpeed << ": " << body->GetPosition().y << " "
            << expected->GetPosition().y;
        EXPECT_EQ(body->GetAngle(), expected->GetAngle());
        EXPECT_EQ(inst->i_x, body->GetPosition().x * (1.0f / kScale));
        EXPECT_EQ(inst->i_y, body->GetPosition().y * (1.0f / kScale));
        EXPECT_EQ(Physics(inst)->m_previousPosition.y, 5.0f) << "the position before the step";
        Instance_ReleasePhysics(inst);
    }
    // An update speed of 0 still clears a pending force: the next stepped frame moves the body as
    // if none had been applied.
    {
        CInstance* inst = Make(m_ball, 100, 50);
        BindBox(inst, 8, 8, 1.0f);
        b2World plain(b2Vec2(0.0f, 10.0f));
        b2Body* expected = PlainBox(plain, 100, 50, 8, 8, 1.0f);
        Physics(inst)->ApplyForce(10.0f, 5.0f, 300.0f, -200.0f);
        RoomWorld()->m_updateSpeed = 0;
        Frame();
        RoomWorld()->m_updateSpeed = 30;
        Frame();
        plain.Step(1.0f / 30.0f, 10, 10);
        EXPECT_TRUE(Same(Body(inst)->GetPosition(), expected->GetPosition()));
        Instance_ReleasePhysics(inst);
    }
    // A frame speed of 0 does nothing at all.
    CInstance* inst = Make(m_ball, 100, 50);
    BindBox(inst, 8, 8, 1.0f);
    inst->i_x = -1.0f;
    Frame(0);
    EXPECT_EQ(inst->i_x, -1.0f);
}

TEST_F(PhysicsWorldTest, TheCopyBackRotatesTheOffsetByTheBodyAngle)
{
    StartPhysics();
    RoomWorld()->m_updateSpeed = 0;
    CInstance* inst = Make(m_ball, 100, 100);
    inst->SetImageAngle(-90.0f); // a body angle of pi / 2
    CPhysicsFixture* f = Definition(1.0f);
    f->SetCircleShape(0.5f);
    ASSERT_EQ(RoomWorld()->BindFixture(f, inst, true, 16.0f, 0.0f), 0);
    const b2Vec2 p = Body(inst)->GetPosition();
    EXPECT_NEAR(Body(inst)->GetAngle(), 3.1415927f / 2, 1e-6);
    Frame();
    EXPECT_NEAR(inst->i_x, p.x / kScale + 0.0f, 1e-3);
    EXPECT_NEAR(inst->i_y, p.y / kScale + 16.0f, 1e-3);
    EXPECT_NEAR(inst->i_imageangle, -90.0f, 1e-4);
    EXPECT_NE(inst->m_instFlags & IF_BBOXDIRTY, 0u);
}

TEST_F(PhysicsWorldTest, PathsMoveKinematicBodiesAndLoseToDynamicOnes)
{
    StartPhysics();
    CPath* path = Path_ByIndex(Path_Add());
    path->AddPoint(0, 0, 100);
    path->AddPoint(300, 0, 100);
    CInstance* kinematic = Make(m_ball, 50, 50);
    BindBox(kinematic, 4, 4, 0.0f, true);
    CInstance* dynamic = Make(m_ball, 50, 200);
    BindBox(dynamic, 4, 4, 1.0f);
    ASSERT_EQ(Body(kinematic)->GetType(), b2_kinematicBody);
    kinematic->StartPath(0, true, 0, 5.0f, 1.0f, 0.0f);
    dynamic->StartPath(0, true, 0, 5.0f, 1.0f, 0.0f);
    for (int frame = 1; frame <= 3; ++frame)
    {
        PhysicsWorldUpdate(RoomWorld(), 30, true);
        EXPECT_NEAR(kinematic->i_x, 50.0f + 5.0f * float(frame), 1e-3) << frame;
        EXPECT_NEAR(Body(kinematic)->GetPosition().x, kinematic->i_x * kScale, 1e-5);
        // The path moved the dynamic instance, and the copy back put it back on its body.
        EXPECT_EQ(dynamic->i_x, Body(dynamic)->GetPosition().x * (1.0f / kScale)) << frame;
    }
    // A paused world still follows paths but neither steps nor copies back.
    RoomWorld()->m_paused = true;
    const b2Vec2 before = Body(dynamic)->GetPosition();
    PhysicsWorldUpdate(RoomWorld(), 30, true);
    EXPECT_NEAR(kinematic->i_x, 70.0f, 1e-3);
    EXPECT_TRUE(Same(before, Body(dynamic)->GetPosition()));
    EXPECT_NE(dynamic->i_x, Body(dynamic)->GetPosition().x * (1.0f / kScale));
}

TEST_F(PhysicsWorldTest, AMarkedInstanceLosesItsBodyBeforeTheStep)
{
    Collides(m_ball, m_floor);
    StartPhysics();
    CInstance* floor = Make(m_floor, 100, 100);
    BindBox(floor, 50, 5, 0.0f);
    CInstance* ball = Make(m_ball, 100, 94); // overlapping the floor
    BindBox(ball, 4, 4, 1.0f);
    ball->m_instFlags |= IF_MARKED;
    Frame();
    EXPECT_EQ(ball->i_physicsobject, nullptr);
    EXPECT_EQ(RoomWorld()->Kit()->GetBodyCount(), 1);
    EXPECT_TRUE(phytest::Events().empty()) << "no contact of the marked instance";
    ball->m_instFlags &= ~IF_MARKED;
}

TEST_F(PhysicsWorldTest, GravityWakesSleepersUnlessItIsZero)
{
    StartPhysics();
    CInstance* a = Make(m_ball, 10, 10);
    BindBox(a, 4, 4, 1.0f);
    CInstance* still = Make(m_floor, 10, 100);
    BindBox(still, 4, 4, 0.0f);
    Body(a)->SetAwake(false);
    RoomWorld()->SetGravity(0.0f, 0.0f);
    EXPECT_FALSE(Body(a)->IsAwake());
    RoomWorld()->SetGravity(0.0f, 3.0f);
    EXPECT_TRUE(Body(a)->IsAwake());
    EXPECT_EQ(Body(a)->GetWorld()->GetGravity().y, 3.0f);
    EXPECT_FALSE(Body(still)->IsAwake()) << "a static body never wakes";
}

TEST_F(PhysicsWorldTest, BodyStateOperations)
{
    StartPhysics();
    CInstance* inst = Make(m_floor, 10, 10);
    BindBox(inst, 4, 4, 0.0f);
    CPhysicsObject* p = Physics(inst);
    p->SetLinearVelocity(0.0f, 0.0f);
    EXPECT_EQ(Body(inst)->GetType(), b2_staticBody) << "no speed keeps it static";
    p->SetAngularVelocity(90.0f);
    EXPECT_EQ(Body(inst)->GetAngularVelocity(), 0.0f);
    p->SetLinearVelocity(2.0f, 0.0f);
    EXPECT_EQ(Body(inst)->GetType(), b2_kinematicBody);
    EXPECT_EQ(Body(inst)->GetLinearVelocity().x, 2.0f);
    p->SetRotation(90.0f);
    EXPECT_EQ(Body(inst)->GetPosition().x, 1.0f) << "a rotation keeps the position";
    p->SetPosition(3.0f, 4.0f);
    EXPECT_NEAR(Body(inst)->GetAngle(), 3.1415927f / 2, 1e-6) << "a move keeps the angle";
    // A density change gives the body its mass at once.
    CInstance* heavy = Make(m_ball, 10, 10);
    const int32_t id = BindBox(heavy, 5, 5, 1.0f);
    EXPECT_FLOAT_EQ(Body(heavy)->GetMass(), 1.0f);
    Physics(heavy)->SetDensity(id, 3.0f);
    EXPECT_FLOAT_EQ(Body(heavy)->GetMass(), 3.0f);
}

// Boxes falling on a floor for four seconds of frames: every body where a plain world built with
// the same calls puts it, to the bit.
TEST_F(PhysicsWorldTest, AWholeSceneMatchesAPlainWorldExactly)
{
    Collides(m_ball, m_floor, "");
    Collides(m_ball, m_ball, "");
    StartPhysics();
    RoomWorld()->m_updateSpeed = 60;
    b2World plain(b2Vec2(0.0f, 10.0f));
    std::vector<CInstance*> boxes;
    std::vector<b2Body*> expected;
    CInstance* floor = Make(m_floor, 320, 400);
    BindBox(floor, 300, 10, 0.0f);
    b2Body* plainFloor = PlainBox(plain, 320, 400, 300, 10, 0.0f);
    for (int i = 0; i < 12; ++i)
    {
        const float x = 60.0f + float(i % 6) * 90.0f + float(i) * 3.0f, y = 100.0f - float(i / 6) * 40.0f;
        boxes.push_back(Make(m_ball, x, y));
        BindBox(boxes.back(), 12, 12, 1.0f);
        expected.push_back(PlainBox(plain, x, y, 12, 12, 1.0f));
        // The bind that first links the two categories refilters every categorised fixture,
        // newest body first.
        if (i == 0)
        {
            expected.back()->GetFixtureList()->Refilter();
            plainFloor->GetFixtureList()->Refilter();
        }
    }
    for (int frame = 0; frame < 120; ++frame)
    {
        Frame();
        plain.Step(1.0f / 60.0f, 10, 10);
        plain.Step(1.0f / 60.0f, 10, 10);
        plain.ClearForces();
    }
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        EXPECT_TRUE(Same(Body(boxes[i])->GetPosition(), expected[i]->GetPosition())) << i;
        EXPECT_EQ(Body(boxes[i])->GetAngle(), expected[i]->GetAngle()) << i;
    }
    EXPECT_LT(Body(boxes[0])->GetPosition().y, 40.0f) << "resting on the floor";
    EXPECT_GT(Body(boxes[0])->GetPosition().y, 37.0f);
}

// A world that goes away takes every body with it, whichever list holds the instance.
TEST_F(PhysicsWorldTest, ClearingTheRoomReleasesEveryBody)
{
    StartPhysics();
    CInstance* a = Make(m_ball, 10, 10);
    BindBox(a, 4, 4, 1.0f);
    CPhysicsWorld* copy = CPhysicsWorld::CopyFrom(RoomWorld());
    EXPECT_EQ(copy->m_updateSpeed, RoomWorld()->m_updateSpeed);
    EXPECT_EQ(copy->Kit()->GetBodyCount(), 0);
    CInstance* b = Make(m_ball, 10, 10);
    CPhysicsFixture* f = Definition(1.0f);
    f->SetCircleShape(0.3f);
    copy->BindFixture(f, b, false, 0, 0);
    ASSERT_NE(b->i_physicsobject, nullptr);
    delete copy;
    EXPECT_EQ(b->i_physicsobject, nullptr);
    EXPECT_NE(a->i_physicsobject, nullptr);
}
} // namespace
