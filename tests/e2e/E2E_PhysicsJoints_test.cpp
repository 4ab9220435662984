// A joint seen from outside: a kit game whose bob pins itself to a pivot with a revolute joint in
// its create event (the pivot named by its object index) and swings, run by the real executable.
// A plain Box2D world in this process, built with the same calls, says where the bob is at every
// step; the game's log and the screenshot after the world is paused must agree with it.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <algorithm>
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

constexpr int kCreate = 0, kStep = 3;
constexpr float kScale = 0.1f;
constexpr float kPivotX = 320, kPivotY = 100, kBobX = 420, kBobY = 100;
constexpr int kSteps = 90;

b2Body* PlainBox(b2World& world, float x, float y, float half, float density)
{
    b2BodyDef bd;
    bd.type = density > 0.0f ? b2_dynamicBody : b2_staticBody;
    bd.position.Set(x * kScale, y * kScale);
    b2Body* body = world.CreateBody(&bd);
    b2PolygonShape box;
    box.SetAsBox(half * kScale, half * kScale);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.density = density;
    body->CreateFixture(&fd);
    return body;
}

// Assembly: binds a box fixture of the half extent and density to self.
std::string BindBox(float half, float density)
{
    return Set("fix", Call("physics_fixture_create", {})) +
           Do("physics_fixture_set_box_shape", {Read("fix"), Number(half), Number(half)}) +
           Do("physics_fixture_set_density", {Read("fix"), Number(density)}) +
           Do("physics_fixture_bind", {Read("fix"), Number(-1)}) + Do("physics_fixture_delete", {Read("fix")});
}

class E2EPhysicsJoints : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2EPhysicsJoints, APinnedBobSwingsWhereAPlainWorldSwingsIt)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Pendulum";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    g.setup.general.gameSpeed = 60.0f;
    kit::SpriteInfo& white = e2e::AddWhiteSprite(g, "spr_white");
    white.xorig = white.yorig = 8;
    kit::RoomInfo room;
    room.name = "room_pendulum";
    room.colour = 0x000000;
    room.physics = true;
    room.gravityY = 10.0f;
    room.pixelsToMetres = kScale;
    const int r = g.Room(room);
    const int pivot = g.Object("obj_pivot");
    const int bob = g.Object("obj_bob");
    for (int o : {pivot, bob})
        g.setup.objects[size_t(o)].usesPhysics = true; // no shape points: the create events bind
    g.setup.objects[size_t(bob)].sprite = 0;
    g.Event(pivot, kCreate, 0, g.Code("pivot_create", BindBox(5, 0.0f)));
    // The pivot by its object index, the bob as self.
    g.Event(bob, kCreate, 0,
            g.Code("bob_create", BindBox(8, 1.0f) + Set("steps", Number(0)) +
                                     Set("pin", Call("physics_joint_revolute_create",
                                                     {Number(pivot), Number(-1), Number(kPivotX), Number(kPivotY),
                                                      Number(0), Number(0), Number(0), Number(0), Number(0),
                                                      Number(0), Number(0)})) +
                                     e2e::Show("pin", Read("pin"))));
    // "@at <steps> <x> <y>" every frame; at the last one the world stops and the game says so.
    const std::string at = Text("@at ") + Read("steps") + "call.i string 1\nadd.v.v\n" + Text(" ") + "add.v.v\n" +
                           Read("x") + "call.i string 1\nadd.v.v\n" + Text(" ") + "add.v.v\n" + Read("y") +
                           "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
    g.Event(bob, kStep, 0,
            g.Code("bob_step", Set("steps", Read("steps") + Number(1) + "add.v.v\n") + at + Read("steps") +
                                   Number(kSteps) + "set.v.v eq\nbf go_on\n" +
                                   Do("physics_pause_enable", {Number(1)}) +
                                   Do("show_debug_message", {Text("@settled")}) + "go_on:\n"));
    g.Place(r, pivot, int32_t(kPivotX), int32_t(kPivotY));
    g.Place(r, bob, int32_t(kBobX), int32_t(kBobY));

    // The plain world, built as the create events build it.
    b2World plain(b2Vec2(0.0f, 10.0f));
    b2Body* plainPivot = PlainBox(plain, kPivotX, kPivotY, 5, 0.0f);
    b2Body* plainBob = PlainBox(plain, kBobX, kBobY, 8, 1.0f);
    b2RevoluteJointDef rd;
    rd.Initialize(plainPivot, plainBob, b2Vec2(kPivotX * kScale, kPivotY * kScale));
    plain.CreateJoint(&rd);
    // Where the bob is after n steps, in pixels.
    std::vector<b2Vec2> expected{plainBob->GetPosition()};
    for (int step = 1; step < kSteps; ++step)
    {
        plain.Step(1.0f / 60.0f, 10, 10);
        plain.ClearForces();
        expected.push_back(plainBob->GetPosition());
    }

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Pendulum", "@settled");
    ASSERT_FALSE(shot.pixels.empty());
    ASSERT_TRUE(shot.exit.exited) << Describe(shot.exit);

    // The step event of frame n sees the bob after n - 1 steps.
    std::map<int, std::pair<double, double>> seen;
    std::string pin;
    for (const std::string& line : e2e::Said(shot.exit.output))
    {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        if (word == "pin") in >> pin;
        int steps = 0;
        double x = 0, y = 0;
        if (word == "at" && in >> steps >> x >> y) seen[steps] = {x, y};
    }
    EXPECT_EQ(pin, "1") << "the run's first joint\n" << Describe(shot.exit);
    ASSERT_GE(seen.size(), size_t(kSteps)) << Describe(shot.exit);
    for (const auto& [steps, xy] : seen)
    {
        // Frames after the pause see the bob where the last step left it.
        const b2Vec2 p = expected[size_t(std::min(steps, kSteps) - 1)];
        EXPECT_NEAR(xy.first, p.x / kScale, 0.011) << "x after " << steps - 1 << " steps";
        EXPECT_NEAR(xy.second, p.y / kScale, 0.011) << "y after " << steps - 1 << " steps";
    }
    const b2Vec2 last = expected.back();
    EXPECT_NEAR(b2Distance(last, plainPivot->GetPosition()), 10.0f, 0.05f) << "the pin holds the bob 10 m out";
    EXPECT_GT(last.y / kScale, kBobY + 60) << "it swung down";

    // Paused, the bob stays where the last line put it.
    const int cx = int(std::lround(last.x / kScale)), cy = int(std::lround(last.y / kScale));
    EXPECT_TRUE(e2e::Near(shot.At(cx, cy), 0xFFFFFF, 3)) << "the bob at " << cx << ", " << cy;
    EXPECT_TRUE(e2e::Near(shot.At(int(kBobX), int(kBobY)), 0x000000, 3)) << "where it started";
}
