// Contacts recorded while the world steps and turned into collision events on both instances:
// manifolds per sub-step, point numbering, sensors, the manifold limit, and fixtures and bodies
// that go while the events run.
#include <gtest/gtest.h>

#include "Files/Code/Code_ObjectStandIns.h"
#include "Physics_TestGame.h"

namespace
{
using phytest::Events;
using phytest::PhysicsGame;
using phytest::RoomWorld;

class PhysicsContactTest : public PhysicsGame
{
  protected:
    void SetUp() override
    {
        PhysicsGame::SetUp();
        m_box = Object("obj_box");
        m_floor = Object("obj_floor");
    }
    // A floor and a box resting on it, both in the room's categories.
    void RestingPair()
    {
        m_floorInst = Make(m_floor, 100, 100);
        BindBox(m_floorInst, 80, 10, 0.0f);
        m_boxInst = Make(m_box, 100, 80); // its bottom on the floor's top
        BindBox(m_boxInst, 10, 10, 1.0f);
    }
    int m_box = 0, m_floor = 0;
    CInstance* m_floorInst = nullptr;
    CInstance* m_boxInst = nullptr;
};

TEST_F(PhysicsContactTest, RestingBodiesGiveOneEntryOfAManifoldPerSubStepAndOneEventEach)
{
    Collides(m_box, m_floor);
    Collides(m_floor, m_box);
    StartPhysics();
    RoomWorld()->m_updateSpeed = 60;
    RestingPair();
    Frame(); // the contact begins
    Events().clear();
    Frame();
    ASSERT_EQ(Events().size(), 2u);
    // Each instance runs its event once, with the other as other.
    const phytest::Seen& a = Events()[0];
    const phytest::Seen& b = Events()[1];
    EXPECT_EQ(a.other, b.self);
    EXPECT_EQ(b.other, a.self);
    // Two sub-steps of a two-point manifold each.
    EXPECT_EQ(a.points, 4);
    EXPECT_EQ(b.points, 4);
    EXPECT_FALSE(a.pastEndFound);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(a.ys[size_t(i)], 90.0f, 0.5f) << "on the floor's top, in pixels";
        EXPECT_NEAR(std::fabs(a.nys[size_t(i)]), 1.0f, 1e-4f) << "a vertical normal";
    }
    // Outside the events nothing is current.
    EXPECT_EQ(RoomWorld()->GetContactPointCount(m_boxInst), 0);
    EXPECT_EQ(RoomWorld()->m_contacts.Count(), 0);
}

// Points are numbered across the manifolds: a manifold of 1 point, then one of 2.
TEST_F(PhysicsContactTest, PointsAreNumberedAcrossManifolds)
{
    StartPhysics();
    RestingPair();
    bool created = false;
    b2Fixture* fa = Body(m_boxInst)->GetFixtureList();
    b2Fixture* fb = Body(m_floorInst)->GetFixtureList();
    PhysicsContactEntry* e = RoomWorld()->m_contacts.EntryFor(fa, fb, &created);
    ASSERT_TRUE(created);
    e->manifoldCount = 2;
    e->manifolds[0].pointCount = 1;
    e->manifolds[1].pointCount = 2;
    e->records[0] = PhysicsWorldRecord{0.0f, 1.0f, 1.0f, 2.0f, 9.0f, 9.0f};
    e->records[1] = PhysicsWorldRecord{1.0f, 0.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    RoomWorld()->m_pCurrentContact = e;
    struct Case
    {
        int32_t index;
        bool found;
        float x, y, nx;
    };
    const Case cases[] = {{0, true, 10, 20, 0}, {1, true, 30, 40, 1}, {2, true, 50, 60, 1}, {3, false, 0, 0, 0}};
    EXPECT_EQ(RoomWorld()->GetContactPointCount(m_boxInst), 3);
    for (const Case& c : cases)
    {
        float x = 0, y = 0, nx = 0, ny = 0;
        EXPECT_EQ(RoomWorld()->GetContactPoint(m_boxInst, c.index, &x, &y), c.found) << c.index;
        EXPECT_EQ(RoomWorld()->GetContactNormal(m_floorInst, c.index, &nx, &ny), c.found) << c.index;
        if (!c.found) continue;
        EXPECT_FLOAT_EQ(x, c.x) << c.index;
        EXPECT_FLOAT_EQ(y, c.y) << c.index;
        EXPECT_EQ(nx, c.nx) << c.index;
    }
    // An instance the contact does not name sees nothing; a fixture gone counts as not there.
    CInstance* stranger = Make(m_box, 0, 0);
    EXPECT_EQ(RoomWorld()->GetContactPointCount(stranger), 0);
    RoomWorld()->ForgetFixture(fa);
    EXPECT_EQ(RoomWorld()->GetContactPointCount(m_boxInst), 0);
    EXPECT_EQ(RoomWorld()->GetContactPointCount(m_floorInst), 3);
    RoomWorld()->m_pCurrentContact = nullptr;
    RoomWorld()->m_contacts.Pop();
}

TEST_F(PhysicsContactTest, ASensorRunsItsEventsOnTheFirstFrameOnlyWithNoPoints)
{
    Collides(m_box, m_floor);
    StartPhysics();
    m_floorInst = Make(m_floor, 100, 100);
    CPhysicsFixture* sensor = Definition(0.0f);
    sensor->SetBoxShape(5.0f, 5.0f);
    sensor->m_def.isSensor = true;
    RoomWorld()->BindFixture(sensor, m_floorInst, false, 0, 0);
    m_boxInst = Make(m_box, 100, 100);
    CPhysicsFixture* inside = Definition(1.0f); // the kit pairs no two bodies without a dynamic one
    inside->SetBoxShape(0.5f, 0.5f);
    RoomWorld()->BindFixture(inside, m_boxInst, false, 0, 0);
    Frame();
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].self, m_boxInst->m_id);
    EXPECT_EQ(Events()[0].points, 0);
    Frame();
    Frame();
    EXPECT_EQ(Events().size(), 1u) << "the overlap goes on without events";
}

TEST_F(PhysicsContactTest, ANinthSubStepOfOnePairIsDroppedWithAWarning)
{
    Collides(m_box, m_floor);
    StartPhysics();
    RoomWorld()->m_updateSpeed = 9 * 30;
    RestingPair();
    Frame();
    Events().clear();
    log.text.clear();
    Frame();
    EXPECT_NE(log.text.find("WARNING: Too many manifolds in collision\n"), std::string::npos);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].points, 16) << "eight manifolds of two points";
}

// A fixture removed in its own event: the running contact no longer names it, and the other
// instance's event, which runs after it, still sees the contact from its own side only. (The kit
// names the older fixture, the floor's, first.)
TEST_F(PhysicsContactTest, AFixtureRemovedInItsOwnEvent)
{
    Collides(m_floor, m_box, "test_remove_own");
    Collides(m_box, m_floor);
    StartPhysics();
    RestingPair();
    Frame();
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].self, m_boxInst->m_id);
    EXPECT_GT(Events()[0].points, 0) << "the box's fixture is still named";
    EXPECT_EQ(Events()[0].otherPoints, 0) << "the floor's fixture is gone from the running contact";
    EXPECT_EQ(Body(m_floorInst)->GetFixtureList(), nullptr);
    Frame();
    EXPECT_EQ(Events().size(), 1u);
}

// A body destroyed in an event is forgotten by every waiting entry: the floor touches two boxes,
// and the first event to run takes the floor's body away; the other pair's entry names freed
// fixtures no more and is skipped.
TEST_F(PhysicsContactTest, ABodyDestroyedInAnEventLeavesNoWaitingEntryNamingIt)
{
    Collides(m_box, m_floor, "test_drop_other");
    Collides(m_floor, m_box);
    StartPhysics();
    m_floorInst = Make(m_floor, 100, 100);
    BindBox(m_floorInst, 80, 10, 0.0f);
    CInstance* left = Make(m_box, 60, 80);
    BindBox(left, 10, 10, 1.0f);
    CInstance* right = Make(m_box, 140, 80);
    BindBox(right, 10, 10, 1.0f);
    Frame();
    EXPECT_EQ(m_floorInst->i_physicsobject, nullptr);
    // The pair dispatched first ran the floor's event and the box's, which dropped the floor's
    // body; the waiting pair named the floor's fixture and was skipped whole.
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].self, m_floorInst->m_id);
    EXPECT_EQ(RoomWorld()->m_contacts.Count(), 0);
}
} // namespace
