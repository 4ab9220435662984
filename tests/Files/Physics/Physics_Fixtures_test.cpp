// Fixture definitions and their binding: ids, the polygon's points, shapes moved by a bind's
// offset, bodies made from objects, and the collision categories that follow collision events.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Physics_TestGame.h"

namespace
{
using phytest::PhysicsGame;
using phytest::RoomWorld;

template <typename F> std::string ErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

TEST(PhysicsFixtureIds, StartAtOneAndAreNeverReused)
{
    // A fresh process gives the first definition of its run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(CPhysicsFixture::Create()->m_id == 1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
    CPhysicsFixture* a = CPhysicsFixture::Create();
    CPhysicsFixture* b = CPhysicsFixture::Create();
    EXPECT_EQ(b->m_id, a->m_id + 1);
    const int32_t gone = a->m_id;
    EXPECT_TRUE(CPhysicsFixture::Delete(gone));
    EXPECT_FALSE(CPhysicsFixture::Delete(gone));
    EXPECT_EQ(CPhysicsFixture::Find(gone), nullptr);
    EXPECT_EQ(CPhysicsFixture::Create()->m_id, b->m_id + 1);
    CPhysicsFixture::FreeAll();
}

class PhysicsFixtureTest : public PhysicsGame
{
  protected:
    void SetUp() override
    {
        PhysicsGame::SetUp();
        m_plain = Object("obj_plain");
    }
    int m_plain = 0;
};

TEST_F(PhysicsFixtureTest, PolygonPointsAreCheckedAsTheyCome)
{
    StartPhysics();
    CPhysicsFixture* f = Definition(1.0f);
    EXPECT_EQ(ErrorOf([&] { f->AddPoint(0, 0); }), "physics_fixture_add_point called without shape having been set");
    // Eight convex points listed clockwise on screen; a ninth is refused without a message.
    f->SetPolygonShape();
    for (int i = 0; i < 8; ++i)
    {
        const float a = float(i) * 3.1415927f / 4.0f;
        EXPECT_TRUE(f->AddPoint(std::cos(a), std::sin(a))) << i;
    }
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(f->AddPoint(0.1f, 0.1f)); }), "");
    EXPECT_EQ(f->m_points.size(), 8u);
    // Starting again empties the list; collinear points pass; a concave fourth point is reported and kept.
    f->SetPolygonShape();
    EXPECT_TRUE(f->m_points.empty());
    EXPECT_TRUE(f->AddPoint(0, 0));
    EXPECT_TRUE(f->AddPoint(1, 0));
    EXPECT_TRUE(f->AddPoint(2, 0));
    f->SetPolygonShape();
    f->AddPoint(0, 0);
    f->AddPoint(1, 0);
    f->AddPoint(1, 1);
    EXPECT_EQ(ErrorOf([&] { f->AddPoint(0.8f, 0.2f); }),
              "ERROR: The polygon shape for fixture " + std::to_string(f->m_id) + " is concave or ordered anti-clockwise");
    EXPECT_EQ(f->m_points.size(), 4u);
    // Circles, boxes and edges take no points.
    for (int kind = 0; kind < 3; ++kind)
    {
        if (kind == 0) f->SetCircleShape(1);
        if (kind == 1) f->SetBoxShape(1, 1);
        if (kind == 2) f->SetEdgeShape(0, 0, 1, 1);
        EXPECT_FALSE(f->AddPoint(3, 3)) << kind;
    }
}

// Every shape kind bound with an offset: the kit shape moves by the offset (rotated by the
// instance's angle), the body stays at the instance, and the definition is as it was.
TEST_F(PhysicsFixtureTest, ABindOffsetMovesEveryShapeAndLeavesTheDefinition)
{
    StartPhysics();
    struct Case
    {
        const char* name;
        void (*set)(CPhysicsFixture*);
        float angle; // image angle
        b2Vec2 shift; // metres
    };
    const Case cases[] = {
        {"circle", [](CPhysicsFixture* f) { f->SetCircleShape(0.5f); }, 0.0f, {1.0f, 0.0f}},
        {"box", [](CPhysicsFixture* f) { f->SetBoxShape(0.5f, 0.25f); }, 0.0f, {1.0f, 0.0f}},
        {"edge", [](CPhysicsFixture* f) { f->SetEdgeShape(0, 0, 2, 0); }, 0.0f, {1.0f, 0.0f}},
        {"polygon",
         [](CPhysicsFixture* f) {
             f->SetPolygonShape();
             f->AddPoint(0, 0);
             f->AddPoint(1, 0);
             f->AddPoint(0, 1);
         },
         0.0f, {1.0f, 0.0f}},
        {"chain",
         [](CPhysicsFixture* f) {
             f->SetChainShape(false);
             f->AddPoint(0, 0);
             f->AddPoint(1, 0);
             f->AddPoint(2, 1);
         },
         0.0f, {1.0f, 0.0f}},
        // Image angle 90 is a body angle of -pi/2: (10, 0) pixels become (0, -1) metres.
        {"rotated box", [](CPhysicsFixture* f) { f->SetBoxShape(0.5f, 0.25f); }, 90.0f, {0.0f, -1.0f}},
    };
    for (const Case& c : cases)
    {
        CPhysicsFixture* f = Definition(0.0f);
        c.set(f);
        CInstance* inst = Make(m_plain, 100, 50);
        inst->SetImageAngle(c.angle);
        // The definition's shape as a fresh bind builds it.
        ASSERT_TRUE(f->BuildShape(inst));
        std::vector<b2Vec2> before;
        auto points = [](const b2Shape* s, std::vector<b2Vec2>* out) {
            out->clear();
            if (s->GetType() == b2Shape::e_circle) out->push_back(static_cast<const b2CircleShape*>(s)->m_p);
            if (s->GetType() == b2Shape::e_edge)
            {
                out->push_back(static_cast<const b2EdgeShape*>(s)->m_vertex1);
                out->push_back(static_cast<const b2EdgeShape*>(s)->m_vertex2);
            }
            if (s->GetType() == b2Shape::e_polygon)
            {
                const auto* p = static_cast<const b2PolygonShape*>(s);
                out->assign(p->m_vertices, p->m_vertices + p->m_count);
                out->push_back(p->m_centroid);
            }
            if (s->GetType() == b2Shape::e_chain)
            {
                const auto* p = static_cast<const b2ChainShape*>(s);
                out->assign(p->m_vertices, p->m_vertices + p->m_count);
            }
        };
        points(f->Shape(), &before);
        ASSERT_EQ(RoomWorld()->BindFixture(f, inst, false, 10.0f, 0.0f), 0) << c.name;
        b2Body* body = Body(inst);
        EXPECT_EQ(body->GetPosition().x, 10.0f) << c.name;
        EXPECT_EQ(body->GetPosition().y, 5.0f) << c.name;
        // The kit's fixtures, oldest first.
        std::vector<b2Vec2> bound;
        std::vector<b2Fixture*> fixtures;
        for (b2Fixture* k = body->GetFixtureList(); k != nullptr; k = k->GetNext())
            fixtures.insert(fixtures.begin(), k);
        if (f->Kind() == PhysicsShapeKind::Chain)
        {
            // One two-sided edge per segment.
            ASSERT_EQ(fixtures.size(), before.size() - 1) << c.name;
            for (b2Fixture* k : fixtures)
            {
                const auto* e = static_cast<const b2EdgeShape*>(k->GetShape());
                EXPECT_FALSE(e->m_oneSided);
                if (bound.empty()) bound.push_back(e->m_vertex1);
                bound.push_back(e->m_vertex2);
            }
        }
        else
        {
            ASSERT_EQ(fixtures.size(), 1u);
            points(fixtures[0]->GetShape(), &bound);
        }
        ASSERT_EQ(bound.size(), before.size()) << c.name;
        for (size_t i = 0; i < before.size(); ++i)
        {
            EXPECT_NEAR(bound[i].x, before[i].x + c.shift.x, 1e-5) << c.name << " " << i;
            EXPECT_NEAR(bound[i].y, before[i].y + c.shift.y, 1e-5) << c.name << " " << i;
        }
        std::vector<b2Vec2> after;
        points(f->Shape(), &after);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(std::memcmp(after.data(), before.data(), sizeof(b2Vec2) * before.size()), 0)
            << c.name << ": the definition is unchanged";
    }
}

// The first bind with a body offset moves the body; a second bind moves its shape instead.
TEST_F(PhysicsFixtureTest, ASecondFixtureShiftsItsShapeWhateverTheFlag)
{
    StartPhysics();
    CInstance* inst = Make(m_plain, 100, 50);
    CPhysicsFixture* f = Definition(1.0f);
    f->SetCircleShape(0.5f);
    ASSERT_EQ(RoomWorld()->BindFixture(f, inst, true, -8.0f, -8.0f), 0);
    EXPECT_NEAR(Body(inst)->GetPosition().x, 10.8f, 1e-5);
    EXPECT_NEAR(Body(inst)->GetPosition().y, 5.8f, 1e-5);
    EXPECT_EQ(static_cast<const b2CircleShape*>(Body(inst)->GetFixtureList()->GetShape())->m_p.x, 0.0f);
    ASSERT_EQ(RoomWorld()->BindFixture(f, inst, true, 5.0f, 0.0f), 1);
    EXPECT_NEAR(Body(inst)->GetPosition().x, 10.8f, 1e-5) << "the body stays";
    EXPECT_NEAR(static_cast<const b2CircleShape*>(Body(inst)->GetFixtureList()->GetShape())->m_p.x, 0.5f, 1e-6);
    EXPECT_EQ(Physics(inst)->m_offset.x, -8.0f);
    // Ids count per body and are never given again.
    EXPECT_TRUE(Physics(inst)->RemoveFixture(1));
    EXPECT_FALSE(Physics(inst)->RemoveFixture(1));
    EXPECT_EQ(RoomWorld()->BindFixture(f, inst, false, 0.0f, 0.0f), 2);
}

TEST_F(PhysicsFixtureTest, ADegenerateShapeIsRefusedAtBindAndMakesNoBody)
{
    StartPhysics();
    CInstance* inst = Make(m_plain, 100, 50);
    CPhysicsFixture* f = Definition(1.0f);
    f->SetPolygonShape();
    f->AddPoint(0, 0);
    f->AddPoint(1, 0);
    f->AddPoint(2, 0); // collinear: the check passes, the hull has no area
    EXPECT_EQ(ErrorOf([&] { RoomWorld()->BindFixture(f, inst, false, 0, 0); }),
              "b2PolygonShape::Set: 3 to 8 points whose hull has a positive area ");
    EXPECT_EQ(inst->i_physicsobject, nullptr);
    EXPECT_EQ(RoomWorld()->Kit()->GetBodyCount(), 0);
    f->SetPolygonShape();
    f->AddPoint(0, 0);
    f->AddPoint(1, 0);
    EXPECT_EQ(ErrorOf([&] { RoomWorld()->BindFixture(f, inst, false, 0, 0); }),
              "Too few vertices in polygon shape fixture for obj_plain");
    CPhysicsFixture* none = Definition(1.0f);
    EXPECT_EQ(ErrorOf([&] { RoomWorld()->BindFixture(none, inst, false, 0, 0); }),
              "No fixture shape data present for obj_plain\n");
    EXPECT_EQ(RoomWorld()->Kit()->GetBodyCount(), 0);
}

TEST_F(PhysicsFixtureTest, AChainBoundTwiceGetsAFreshChainEachTime)
{
    StartPhysics();
    CPhysicsFixture* f = Definition(0.0f);
    f->SetChainShape(true);
    f->AddPoint(0, 0);
    f->AddPoint(1, 0);
    f->AddPoint(1, 1);
    for (int i = 0; i < 2; ++i)
    {
        CInstance* inst = Make(m_plain, 0, 0);
        ASSERT_EQ(RoomWorld()->BindFixture(f, inst, false, 0, 0), 0);
        EXPECT_EQ(Body(inst)->GetFixtureList()->GetBody(), Body(inst));
        int edges = 0;
        for (b2Fixture* k = Body(inst)->GetFixtureList(); k != nullptr; k = k->GetNext())
            ++edges;
        EXPECT_EQ(edges, 3) << "a closed chain of three points";
        EXPECT_EQ(static_cast<const b2ChainShape*>(f->Shape())->m_count, 4);
    }
}

// A chain stops bodies from above and from below: its segments collide on both sides.
TEST_F(PhysicsFixtureTest, AChainCollidesOnBothSides)
{
    Collides(m_plain, m_plain, "");
    StartPhysics(30, 0.0f);
    RoomWorld()->m_updateSpeed = 60;
    CPhysicsFixture* chain = Definition(0.0f);
    chain->SetChainShape(false);
    chain->AddPoint(0, 0);
    chain->AddPoint(10, 0);
    chain->AddPoint(20, 0);
    ASSERT_EQ(RoomWorld()->BindFixture(chain, Make(m_plain, 0, 100), false, 0, 0), 0);
    CInstance* above = Make(m_plain, 50, 80);
    CInstance* below = Make(m_plain, 150, 120);
    BindBox(above, 5, 5, 1.0f);
    BindBox(below, 5, 5, 1.0f);
    Body(above)->SetLinearVelocity(b2Vec2(0.0f, 5.0f));
    Body(below)->SetLinearVelocity(b2Vec2(0.0f, -5.0f));
    for (int i = 0; i < 60; ++i)
        Frame();
    EXPECT_LT(above->i_y, 100.0f) << "still above the chain";
    EXPECT_GT(above->i_y, 90.0f) << "resting on it";
    EXPECT_GT(below->i_y, 100.0f) << "still below the chain";
    EXPECT_LT(below->i_y, 110.0f) << "pressed against it";
}

// ---- Bodies made from objects ----

class PhysicsObjectBodyTest : public PhysicsGame
{
  protected:
    // An object that uses physics, with a sprite, a circle centred at (8, 8) of radius 6.
    int CircleObject(const std::string& name, std::vector<std::pair<float, float>> points = {{8, 8}, {6, 0}})
    {
        if (g.setup.sprites.empty()) g.setup.sprites.push_back(kit::SpriteInfo{});
        const int o = Object(name);
        kit::ObjectInfo& info = g.setup.objects[size_t(o)];
        info.sprite = 0;
        info.shape = 0;
        info.density = 1.0f;
        info.points = std::move(points);
        return o;
    }
};

TEST_F(PhysicsObjectBodyTest, BodiesComeAtRoomStartAtCreationAndWithAChangeOfObject)
{
    const int ball = CircleObject("obj_ball");
    const int box = Object("obj_box");
    g.setup.objects[size_t(box)].sprite = 0;
    g.setup.objects[size_t(box)].shape = 1;
    g.setup.objects[size_t(box)].points = {{0, 0}, {20, 0}, {20, 10}, {0, 10}};
    const int plain = g.Object("obj_plain");
    g.setup.objects[size_t(plain)].sprite = 0;
    kit::RoomInfo room;
    room.physics = true;
    kit::RoomInstanceInfo placed;
    placed.object = ball;
    placed.x = 100;
    placed.y = 60;
    room.instances.push_back(placed);
    g.Room(room);
    Start();
    // Room start: the circle's centre is the body's origin, 8 pixels right and down.
    CInstance* first = g_CurrentRoom->m_pFirstActive;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Body(first), nullptr);
    EXPECT_NEAR(Body(first)->GetPosition().x, 10.8f, 1e-5);
    EXPECT_NEAR(Body(first)->GetPosition().y, 6.8f, 1e-5);
    EXPECT_NEAR(Body(first)->GetFixtureList()->GetShape()->m_radius, 0.6f, 1e-6);
    EXPECT_EQ(Physics(first)->m_offset.x, -8.0f);
    // The copy back keeps the instance 8 pixels up and left of the body.
    RoomWorld()->m_updateSpeed = 0;
    Frame();
    EXPECT_NEAR(first->i_x, 100.0f, 1e-4);
    EXPECT_NEAR(first->i_y, 60.0f, 1e-4);
    // Creation by script: the box's points as a polygon, in pixels times the scale.
    CInstance* made = Make(box, 30, 40);
    ASSERT_NE(Body(made), nullptr);
    const auto* polygon = static_cast<const b2PolygonShape*>(Body(made)->GetFixtureList()->GetShape());
    EXPECT_EQ(polygon->m_count, 4);
    EXPECT_EQ(Body(made)->GetType(), b2_dynamicBody);
    // A change of object rebuilds the body: none for an object without physics, the new object's after.
    made->ChangeObject(plain);
    EXPECT_EQ(made->i_physicsobject, nullptr);
    made->ChangeObject(ball);
    ASSERT_NE(Body(made), nullptr);
    EXPECT_NEAR(Body(made)->GetFixtureList()->GetShape()->m_radius, 0.6f, 1e-6);
    EXPECT_EQ(RoomWorld()->Kit()->GetBodyCount(), 2);
}

TEST_F(PhysicsObjectBodyTest, ShapeMessages)
{
    const int corrupt = CircleObject("obj_corrupt", {{8, 8}});
    const int ball = CircleObject("obj_ball");
    const int empty = CircleObject("obj_empty", {});
    const int plain = g.Object("obj_plain");
    StartPhysics();
    EXPECT_EQ(ErrorOf([&] { Make(corrupt, 0, 0); }), "Corrupt shape data for obj_corrupt\n");
    CInstance* scaled = Make(plain, 0, 0);
    scaled->SetImageYScale(2.0f);
    EXPECT_EQ(ErrorOf([&] { scaled->ChangeObject(ball); }),
              "Image scale for physics object using circle collision should not vary across axes: obj_ball\n");
    EXPECT_EQ(scaled->i_physicsobject, nullptr);
    log.text.clear();
    CInstance* none = Make(empty, 0, 0);
    EXPECT_EQ(none->i_physicsobject, nullptr);
    EXPECT_EQ(log.text, "Physics data with no vertices found, ignoring\n");
    // The instance whose shape was refused is whole: in the room and found by its id.
    EXPECT_EQ(Instance_FindById(scaled->m_id), scaled);
    EXPECT_EQ(RoomWorld()->Kit()->GetBodyCount(), 0);
}

// ---- Collision categories ----

class PhysicsCategoryTest : public PhysicsGame
{
  protected:
    int32_t CategoryOf(CInstance* inst) { return Physics(inst)->m_category; }
    float m_place = 1000.0f;
    static const PhysicsFixtureRecord* Record(CInstance* inst) { return Physics(inst)->Fixtures().front().get(); }
    // Two boxes on top of each other, one step: whether the kit made a touching contact. Each
    // pair is placed apart from the others.
    bool Touch(int a, int b, int16_t groupA = 0, int16_t groupB = 0)
    {
        m_place += 100.0f;
        CInstance* x = Make(a, m_place, 100);
        CInstance* y = Make(b, m_place, 104);
        for (auto [inst, group] : {std::pair{x, groupA}, std::pair{y, groupB}})
        {
            CPhysicsFixture* f = Definition(1.0f);
            f->SetBoxShape(0.5f, 0.5f);
            f->m_def.filter.groupIndex = group;
            RoomWorld()->BindFixture(f, inst, false, 0, 0);
        }
        Frame();
        bool touching = false;
        for (b2Contact* c = RoomWorld()->Kit()->GetContactList(); c != nullptr; c = c->GetNext())
        {
            const bool ours = (Physics_InstanceOf(c->GetFixtureA()->GetBody()) == x &&
                               Physics_InstanceOf(c->GetFixtureB()->GetBody()) == y) ||
                              (Physics_InstanceOf(c->GetFixtureA()->GetBody()) == y &&
                               Physics_InstanceOf(c->GetFixtureB()->GetBody()) == x);
            touching = touching || (ours && c->IsTouching());
        }
        return touching;
    }
};

TEST_F(PhysicsCategoryTest, CategoriesFollowTheCollisionEvents)
{
    const int a = Object("obj_a");
    const int b = Object("obj_b");
    const int lone = Object("obj_lone");
    const int parent = Object("obj_parent");
    const int target = Object("obj_target");
    const int child = Object("obj_child", parent);
    Collides(a, b, "");
    Collides(parent, target, "");
    StartPhysics();
    // No pair: category and mask 0, so the body touches nothing.
    EXPECT_FALSE(Touch(lone, lone));
    CInstance* l = g_CurrentRoom->m_pFirstActive;
    EXPECT_EQ(CategoryOf(l), -1);
    EXPECT_EQ(Record(l)->category, 0u);
    EXPECT_EQ(Record(l)->mask, 0u);
    // ... unless it shares a positive group; a negative group never touches.
    EXPECT_TRUE(Touch(lone, lone, 3, 3));
    EXPECT_FALSE(Touch(a, b, -2, -2));
    // A and B: two slots whose masks hold each other's bits.
    CInstance* ia = Make(a, 0, 300);
    CInstance* ib = Make(b, 200, 300);
    BindBox(ia, 4, 4, 1.0f);
    BindBox(ib, 4, 4, 1.0f);
    const PhysicsCategorySlot& sa = RoomWorld()->m_categories[CategoryOf(ia)];
    const PhysicsCategorySlot& sb = RoomWorld()->m_categories[CategoryOf(ib)];
    EXPECT_NE(CategoryOf(ia), CategoryOf(ib));
    EXPECT_EQ(sa.mask, sb.bit);
    EXPECT_EQ(sb.mask, sa.bit);
    EXPECT_EQ(Record(ia)->mask, uint32_t(sb.bit)) << "the earlier fixture took the later bit";
    EXPECT_TRUE(Touch(a, b));
    // A child whose partners all come from its parent shares the parent's slot.
    CInstance* ip = Make(parent, 0, 400);
    CInstance* ic = Make(child, 50, 400);
    BindBox(ip, 4, 4, 1.0f);
    BindBox(ic, 4, 4, 1.0f);
    EXPECT_EQ(CategoryOf(ic), CategoryOf(ip));
    EXPECT_EQ(RoomWorld()->m_categories[CategoryOf(ic)].objectIndex, parent);
}

TEST_F(PhysicsCategoryTest, TheThirtyThirdOwnerHasNoSlot)
{
    std::vector<int> objects;
    for (int i = 0; i < 33; ++i)
    {
        objects.push_back(Object("obj_" + std::to_string(i)));
        Collides(objects.back(), objects.back(), "");
    }
    StartPhysics();
    for (int i = 0; i < 32; ++i)
        BindBox(Make(objects[size_t(i)], float(i) * 20, 0), 4, 4, 1.0f);
    CInstance* last = Make(objects[32], 0, 100);
    EXPECT_EQ(ErrorOf([&] { BindBox(last, 4, 4, 1.0f); }),
              "Unable to assign a collision category for object obj_32.\nConsider using parenting to reduce collision "
              "overheads where possible.");
    // Where the reporter does not raise, the bind goes on with category and mask 0.
    g_SuppressErrors = true;
    EXPECT_EQ(BindBox(last, 4, 4, 1.0f), 0);
    g_SuppressErrors = false;
    EXPECT_EQ(Physics(last)->m_category, -1);
    EXPECT_EQ(Physics(last)->Fixtures().front()->mask, 0u);
}
} // namespace
