// Physics seen from outside: a kit game whose boxes bind their fixtures in their create events and
// fall onto a static floor, run by the real executable. A plain Box2D world in this process, built
// with the same calls, says where the boxes come to rest and in which frame each first touches
// the floor; the screenshot and the game's log must agree with it.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Describe;
using e2e::Do;
using e2e::Number;
using e2e::Read;
using e2e::Set;
using e2e::Text;

constexpr int kCreate = 0, kAlarm = 2, kStep = 3, kCollision = 4;
constexpr float kScale = 0.1f;
constexpr float kFloorX = 320, kFloorY = 440, kFloorHalfW = 300, kFloorHalfH = 8;
constexpr float kBoxHalf = 8;
const float kBoxX[] = {100, 200, 300, 400, 500};
const float kBoxY[] = {100, 150, 200, 250, 300};

// The frame (kit step) in which each box first reports a solved contact with the floor.
class FirstContacts : public b2ContactListener
{
  public:
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override
    {
        for (b2Body* b : {contact->GetFixtureA()->GetBody(), contact->GetFixtureB()->GetBody()})
            if (b->GetType() == b2_dynamicBody && first.count(b) == 0) first[b] = step;
    }
    int step = 0;
    std::map<b2Body*, int> first;
};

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

// Assembly: binds a box fixture of the half extents and density to self.
std::string BindBox(float hw, float hh, float density)
{
    return Set("fix", Call("physics_fixture_create", {})) +
           Do("physics_fixture_set_box_shape", {Read("fix"), Number(hw), Number(hh)}) +
           Do("physics_fixture_set_density", {Read("fix"), Number(density)}) +
           Do("physics_fixture_bind", {Read("fix"), Number(-1)}) + Do("physics_fixture_delete", {Read("fix")});
}

class E2EPhysics : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2EPhysics, BoxesFallOntoAFloorWhereAPlainWorldPutsThem)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Falling Boxes";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    g.setup.general.gameSpeed = 60.0f;
    kit::SpriteInfo& white = e2e::AddWhiteSprite(g, "spr_white");
    white.xorig = white.yorig = 8;
    kit::RoomInfo room;
    room.name = "room_physics";
    room.colour = 0x000000;
    room.physics = true;
    room.gravityY = 10.0f;
    room.pixelsToMetres = kScale;
    const int r = g.Room(room);
    const int floor = g.Object("obj_floor");
    const int box = g.Object("obj_box");
    const int clock = g.Object("obj_clock");
    for (int o : {floor, box})
    {
        g.setup.objects[size_t(o)].sprite = 0;
        g.setup.objects[size_t(o)].usesPhysics = true; // no shape points: the create events bind
    }
    g.Event(floor, kCreate, 0, g.Code("floor_create", BindBox(kFloorHalfW, kFloorHalfH, 0.0f)));
    g.Event(box, kCreate, 0, g.Code("box_create", BindBox(kBoxHalf, kBoxHalf, 1.0f) + Set("steps", Number(0))));
    g.Event(box, kStep, 0, g.Code("box_step", Set("steps", Read("steps") + Number(1) + "add.v.v\n")));
    // "@hit <xstart> <steps>" for every frame the box touches the floor.
    g.Event(box, kCollision, floor,
            g.Code("box_hits_floor", Text("@hit ") + Read("xstart") + "call.i string 1\nadd.v.v\n" + Text(" ") +
                                         "add.v.v\n" + Read("steps") +
                                         "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n"));
    g.Event(clock, kCreate, 0, g.Code("clock_create", e2e::SetAlarm(0, 240)));
    g.Event(clock, kAlarm, 0, g.Code("clock_alarm", Do("show_debug_message", {Text("@settled")})));
    kit::RoomInstanceInfo& f = g.Place(r, floor, int32_t(kFloorX), int32_t(kFloorY));
    f.xscale = kFloorHalfW / 8.0f;
    f.yscale = kFloorHalfH / 8.0f;
    for (size_t i = 0; i < std::size(kBoxX); ++i)
        g.Place(r, box, int32_t(kBoxX[i]), int32_t(kBoxY[i]));
    g.Place(r, clock, 0, 0);

    // The plain world, built as the create events build it: the floor, the first box, the refilter
    // of both when the box's bind links the two categories, then the other boxes.
    b2World plain(b2Vec2(0.0f, 10.0f));
    plain.SetGravity(b2Vec2(0.0f, 10.0f));
    FirstContacts contacts;
    plain.SetContactListener(&contacts);
    b2Body* plainFloor = PlainBox(plain, kFloorX, kFloorY, kFloorHalfW, kFloorHalfH, 0.0f);
    std::vector<b2Body*> boxes;
    for (size_t i = 0; i < std::size(kBoxX); ++i)
    {
        boxes.push_back(PlainBox(plain, kBoxX[i], kBoxY[i], kBoxHalf, kBoxHalf, 1.0f));
        if (i == 0)
        {
            boxes[0]->GetFixtureList()->Refilter();
            plainFloor->GetFixtureList()->Refilter();
        }
    }
    for (contacts.step = 1; contacts.step <= 400; ++contacts.step)
    {
        plain.Step(1.0f / 60.0f, 10, 10);
        plain.ClearForces();
    }

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Falling Boxes", "@settled");
    ASSERT_FALSE(shot.pixels.empty());
    ASSERT_TRUE(shot.exit.exited) << Describe(shot.exit);

    // The first "hit" of each box is in the frame of the plain world's first contact.
    std::map<int, int> firstHit;
    for (const std::string& line : e2e::Said(shot.exit.output))
    {
        std::istringstream in(line);
        std::string word;
        int x = 0, steps = 0;
        if (in >> word >> x >> steps && word == "hit" && firstHit.count(x) == 0) firstHit[x] = steps;
    }
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        ASSERT_EQ(contacts.first.count(boxes[i]), 1u) << i;
        EXPECT_EQ(firstHit[int(kBoxX[i])], contacts.first[boxes[i]]) << "box " << i << "\n" << Describe(shot.exit);
        EXPECT_FALSE(boxes[i]->IsAwake()) << "the plain box " << i << " is at rest";
    }

    // The screenshot shows each box where the plain world rests it, on the floor.
    ASSERT_GE(shot.width, 640);
    ASSERT_GE(shot.height, 480);
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const int cx = int(std::lround(boxes[i]->GetPosition().x / kScale));
        const int cy = int(std::lround(boxes[i]->GetPosition().y / kScale));
        EXPECT_TRUE(e2e::Near(shot.At(cx, cy), 0xFFFFFF, 3)) << "box " << i << " at " << cx << ", " << cy;
        EXPECT_TRUE(e2e::Near(shot.At(cx, cy - 5), 0xFFFFFF, 3)) << "box " << i;
        EXPECT_TRUE(e2e::Near(shot.At(cx, cy - 11), 0x000000, 3)) << "above box " << i;
        EXPECT_TRUE(e2e::Near(shot.At(cx + 11, cy), 0x000000, 3)) << "beside box " << i;
        EXPECT_TRUE(e2e::Near(shot.At(int(kBoxX[i]), int(kBoxY[i])), 0x000000, 3)) << "where box " << i << " started";
    }
    EXPECT_TRUE(e2e::Near(shot.At(320, 445), 0xFFFFFF, 3)) << "the floor";
}
