// Joints between instances' bodies: ids and the registry, the creators' instance arguments and
// messages, the definitions the kit receives, gears and their deletion order, teardown with a
// body, the values and motors read and written, and a plain Box2D world built with the same calls.
// Every argument the kit would refuse must be stopped first: the library's assertions are live.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "Files/Physics/Physics_Joint.h"
#include "Physics_TestGame.h"

namespace
{
using phytest::PhysicsGame;
using phytest::RoomWorld;

// Metres per pixel: script coordinates 100 pixels apart are 10 metres apart in the kit. Expected
// values taken from a b2Joint or b2Body are in metres, while most lengths read through the script
// functions are in pixels.
constexpr float kScale = 0.1f;
constexpr float kPi = 3.1415927f;
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoJoint = "A joint does not exist";

// The fixture keeps two ways to a joint: Call, Made, Get and Set go through the script functions,
// as a game would, and Kit goes straight to the Box2D joint. Comparing the two is how the tests
// check unit conversions.
class PhysicsJointsTest : public PhysicsGame
{
  protected:
    void SetUp() override
    {
        // The registry outlives a single world, so it is emptied before the game is set up. Tests
        // here expect the first joint to get id 1 and Joint_LastId to be 0 before any is made.
        Joint_FreeAll();
        PhysicsGame::SetUp();
        m_obj = Object("obj_body");
        m_plain = Object("obj_plain");
    }
    void TearDown() override
    {
        // Some tests point g_CurrentRoom at a room on their own stack. Putting the live room back
        // first keeps the base teardown from working on a room that is gone; when StartWorld never
        // ran, the current value is kept.
        g_CurrentRoom = m_liveRoom != nullptr ? m_liveRoom : g_CurrentRoom;
        PhysicsGame::TearDown();
        // Counted after the base teardown and before Joint_FreeAll. The other way round, the
        // clearing would hide joints that a world had left in the registry.
        EXPECT_EQ(Joint_Count(), 0) << "the worlds took their joints with them";
        Joint_FreeAll();
    }
    // Gravity is positive downwards, because y grows down the screen. The room is remembered only
    // after StartPhysics, so m_liveRoom also tells TearDown that a world was started.
    void StartWorld(float gravityY = 10.0f)
    {
        StartPhysics(30, gravityY, kScale);
        RoomWorld()->m_updateSpeed = 30; // one step of 1/30 s a frame
        m_liveRoom = g_CurrentRoom;
    }
    // Arguments are passed as reals, the way a script gives numbers. A null self stands for a call
    // without an instance; the outcome carries the message, whether it was raised, and the
    // returned real.
    fntest::Outcome Call(const char* name, std::vector<double> args, CInstance* self = nullptr)
    {
        std::vector<RValue> given;
        for (double d : args)
            given.push_back(R(d));
        return Do(name, given, self);
    }
    // A creator's id, failing the test on a message.
    int32_t Made(const char* name, std::vector<double> args, CInstance* self = nullptr)
    {
        const fntest::Outcome out = Call(name, std::move(args), self);
        // A message fails the test but does not stop it, and the returned number is still handed
        // back. A creator can also refuse silently with -1, as a gear on a distance joint does, so
        // callers compare the id where that matters.
        EXPECT_FALSE(out.raised) << name << ": " << out.message;
        return int32_t(out.real);
    }
    // Unlike Set, this does not check for a message. Tests that ask about a joint that is gone use
    // Call and compare the message themselves.
    double Get(int32_t joint, int32_t kind)
    {
        return Call("physics_joint_get_value", {double(joint), double(kind)}).real;
    }
    void Set(int32_t joint, int32_t kind, double value)
    {
        const fntest::Outcome out = Call("physics_joint_set_value", {double(joint), double(kind), value});
        EXPECT_FALSE(out.raised) << out.message;
    }
    // The half side is in pixels, so the default 5 gives a box 1 metre wide. The tests pass
    // density 0 for bodies that must stay put and a positive density for those that move.
    CInstance* Box(float x, float y, float density, float half = 5.0f)
    {
        CInstance* inst = Make(m_obj, x, y);
        BindBox(inst, half, half, density);
        return inst;
    }
    static double Id(const CInstance* inst) { return double(inst->m_id); }
    // The record is used without a null check, so this is only for ids known to be in the
    // registry. For a deleted joint use Joint_FindById and compare with nullptr.
    static b2Joint* Kit(int32_t id) { return Joint_FindById(id)->joint; }

    int m_obj = 0, m_plain = 0;
    CRoom* m_liveRoom = nullptr;
};

// The creators' argument lists for a pair of instances, with harmless values.
struct Creator
{
    const char* name;
    // The text that starts the creator's own messages. It is kept apart from the name because the
    // two differ for the rope, whose messages begin with physics_rope_distance_create.
    const char* prefix;
    std::vector<double> rest; // after the two instances
};
// The gear row names joints 1 and 2. The test that walks this table has made exactly those two
// beforehand, so the gear's failure comes from the instance without a body and not from an unknown
// joint.
const Creator kCreators[] = {
    {"physics_joint_distance_create", "physics_joint_distance_create", {0, 0, 10, 0, 0}},
    {"physics_joint_rope_create", "physics_rope_distance_create", {0, 0, 10, 0, 50, 0}},
    {"physics_joint_revolute_create", "physics_joint_revolute_create", {0, 0, -10, 10, 1, 5, 1, 1, 0}},
    {"physics_joint_prismatic_create", "physics_joint_prismatic_create", {0, 0, 1, 0, -5, 5, 1, 5, 1, 1, 0}},
    {"physics_joint_pulley_create", "physics_joint_pulley_create", {0, -50, 50, -50, 0, 0, 0, 0, 1, 0}},
    {"physics_joint_wheel_create", "physics_joint_wheel_create", {0, 0, 0, 1, 1, 5, 1, 2, 0.7, 0}},
    {"physics_joint_weld_create", "physics_joint_weld_create", {0, 0, 0, 0, 0, 0}},
    {"physics_joint_friction_create", "physics_joint_friction_create", {0, 0, 1, 1, 0}},
    {"physics_joint_gear_create", "physics_joint_gear_create", {1, 2, 1}},
};

std::vector<double> Args(double a, double b, const std::vector<double>& rest)
{
    std::vector<double> args{a, b};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

TEST_F(PhysicsJointsTest, IdsRiseFromOneAcrossWorldsAndAreNeverReused)
{
    StartWorld();
    CInstance* a = Box(100, 100, 0.0f);
    CInstance* b = Box(200, 100, 1.0f);
    // Both anchors in room pixels, then the flag that lets the joined bodies collide.
    const std::vector<double> rest{100, 100, 200, 100, 0};
    EXPECT_EQ(Made("physics_joint_distance_create", Args(Id(a), Id(b), rest)), 1);
    EXPECT_EQ(Made("physics_joint_distance_create", Args(Id(a), Id(b), rest)), 2);
    Call("physics_joint_delete", {1});
    EXPECT_EQ(Joint_FindById(1), nullptr);
    EXPECT_FALSE(Call("physics_joint_delete", {1}).raised) << "a gone id is no error";
    EXPECT_EQ(Made("physics_joint_distance_create", Args(Id(a), Id(b), rest)), 3) << "1 is not given again";

    // Another room's world takes the next id, and its end takes its joints.
    CRoom other;
    // This world is owned by the test, which deletes it further down and clears the pointer, so
    // the room does not go out of scope holding a deleted world.
    other.m_pPhysicsWorld = new CPhysicsWorld(30, kScale);
    CInstance* c = Make(m_obj, 10, 10);
    CInstance* d = Make(m_obj, 40, 10);
    // The boxes are bound in the current room's world, so the switch has to come before BindBox.
    // The instances themselves were made while the live room was current.
    g_CurrentRoom = &other;
    BindBox(c, 5, 5, 1.0f);
    BindBox(d, 5, 5, 1.0f);
    EXPECT_EQ(Made("physics_joint_weld_create", {Id(c), Id(d), 20, 10, 0, 0, 0, 0}), 4);
    g_CurrentRoom = m_liveRoom;
    // Deleted through the current room's built-in, from the world that holds it.
    EXPECT_EQ(Made("physics_joint_weld_create", {Id(a), Id(b), 150, 100, 0, 0, 0, 0}), 5);
    // Joint 4 lives in the other room's world although the live room is current. The id alone must
    // lead to the right world, which the kit's joint count of 0 below confirms.
    Call("physics_joint_delete", {4});
    EXPECT_EQ(Joint_FindById(4), nullptr);
    EXPECT_EQ(other.m_pPhysicsWorld->Kit()->GetJointCount(), 0);
    EXPECT_EQ(Made("physics_joint_weld_create", {Id(a), Id(b), 150, 100, 0, 0, 0, 0}), 6);
    g_CurrentRoom = &other;
    EXPECT_EQ(Made("physics_joint_weld_create", {Id(c), Id(d), 20, 10, 0, 0, 0, 0}), 7);
    g_CurrentRoom = m_liveRoom;
    delete other.m_pPhysicsWorld;
    other.m_pPhysicsWorld = nullptr;
    EXPECT_EQ(Joint_FindById(7), nullptr);
    EXPECT_NE(Joint_FindById(6), nullptr);
    // Of the seven ids given out, 1 and 4 were deleted and 7 went with its world, which leaves 2,
    // 3, 5 and 6. The last id stays at 7 although that joint is gone, so it cannot be handed out
    // again.
    EXPECT_EQ(Joint_Count(), 4);
    EXPECT_EQ(Joint_LastId(), 7);
}

TEST_F(PhysicsJointsTest, IdsSharingABucketAreEachFound)
{
    StartWorld();
    CInstance* a = Box(100, 100, 0.0f);
    CInstance* b = Box(200, 100, 1.0f);
    CPhysicsObject* pa = Physics(a);
    CPhysicsObject* pb = Physics(b);
    // 520 joints are enough to reach id 517, which is 5 + 512. With a bucket count that divides
    // 512 both ids land in one bucket, so a lookup has to compare ids and not just take the first
    // record.
    for (int i = 1; i <= 520; ++i)
        ASSERT_EQ(RoomWorld()->CreateDistanceJoint(pa, pb, false, 100, 100, 200, 100), i);
    const JointRecord* five = Joint_FindById(5);
    const JointRecord* later = Joint_FindById(517);
    ASSERT_NE(five, nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(five->id, 5);
    EXPECT_EQ(later->id, 517);
    EXPECT_NE(five->joint, later->joint);
    // The reverse lookup from the kit's joint must return the very same record, not a copy.
    EXPECT_EQ(Joint_FindByKitJoint(later->joint), later);
    EXPECT_TRUE(RoomWorld()->DeleteJoint(5));
    EXPECT_EQ(Joint_FindById(5), nullptr);
    EXPECT_EQ(Joint_FindById(517)->id, 517) << "its bucket neighbour stays";
    // 1029 is 5 + 1024 and was never given out. The search goes to the bucket that still holds 517
    // and has to end with nothing.
    EXPECT_EQ(Joint_FindById(1029), nullptr);
    EXPECT_FALSE(RoomWorld()->DeleteJoint(5));
}

TEST_F(PhysicsJointsTest, InstanceArgumentsAndTheCreatorsMessages)
{
    StartWorld();
    // Creation order matters here: this is the first instance of m_obj, so passing the object
    // index below must resolve to it and not to the second.
    CInstance* first = Box(100, 100, 0.0f);
    CInstance* second = Box(200, 100, 1.0f);
    CInstance* bare = Make(m_plain, 300, 100); // no body
    // An object index joins its first instance.
    const int32_t id = Made("physics_joint_distance_create", {double(m_obj), Id(second), 100, 100, 200, 100, 0});
    EXPECT_EQ(Kit(id)->GetBodyA(), Body(first));
    EXPECT_EQ(Kit(id)->GetBodyB(), Body(second));
    // Keyword self, and self missing.
    EXPECT_GT(Made("physics_joint_distance_create", {-1, Id(first), 200, 100, 100, 100, 0}, second), 0);
    // The same call as above but without a self: -1 then names nobody, and the message shows the
    // number as it was given.
    EXPECT_EQ(Call("physics_joint_distance_create", {-1, Id(first), 0, 0, 0, 0, 0}).message,
              "Unable to find instance: -1");
    EXPECT_EQ(Call("physics_joint_distance_create", {Id(first), 123456, 0, 0, 0, 0, 0}).message,
              "Unable to find instance: 123456");
    // Seven past m_obj is an index for which this test has made no instance. The message carries
    // the number, so it is built from m_obj and not written out.
    EXPECT_EQ(Call("physics_joint_distance_create", {double(m_obj + 7), Id(first), 0, 0, 0, 0, 0}).message,
              "Unable to find instance: " + std::to_string(m_obj + 7));
    const int32_t count = Joint_Count();
    CRoom bareRoom;
    for (const Creator& c : kCreators)
    {
        // An instance without a body: the creator's own message in a world, the world's without.
        for (bool inWorld : {true, false})
        {
            // The bare room has no world. The same bad instance then gives the world's message,
            // which shows that the world is looked for before the bodies are.
            g_CurrentRoom = inWorld ? m_liveRoom : &bareRoom;
            const fntest::Outcome out = Call(c.name, Args(Id(first), Id(bare), c.rest));
            EXPECT_TRUE(out.raised) << c.name;
            EXPECT_EQ(out.message, inWorld ? std::string(c.prefix) +
                                                 ": An instance does not have an associated physics representation"
                                           : std::string(kNoWorld))
                << c.name;
            EXPECT_EQ(out.real, -1.0) << c.name;
        }
        g_CurrentRoom = m_liveRoom;
    }
    EXPECT_EQ(Joint_Count(), count) << "nothing made";
    // A body of another room's world cannot be joined to one of this world's.
    auto* elsewhere = new CPhysicsWorld(30, kScale);
    CInstance* away = Make(m_obj, 300, 300);
    CPhysicsFixture* def = Definition(1.0f);
    def->SetCircleShape(0.5f);
    // Bound straight through the second world and not through the current room, so the instance
    // does have a body, just not one in the room's world. The creator answers as if it had none.
    ASSERT_EQ(elsewhere->BindFixture(def, away, false, 0, 0), 0);
    EXPECT_EQ(Call("physics_joint_weld_create", {Id(first), Id(away), 0, 0, 0, 0, 0, 0}).message,
              "physics_joint_weld_create: An instance does not have an associated physics representation");
    EXPECT_EQ(elsewhere->Kit()->GetJointCount(), 0);
    EXPECT_EQ(RoomWorld()->Kit()->GetJointCount(), count);
    delete elsewhere;
    // Both bodies are good here and joint 1 exists, so only the unknown id 999 is left to complain
    // about.
    EXPECT_EQ(Call("physics_joint_gear_create", {Id(first), Id(second), 1, 999, 1}).message, kNoJoint);
    // A room without a world and no room at all must give the same message. Joint 1 exists
    // throughout, and the check after the room is restored shows that neither call deleted it.
    g_CurrentRoom = &bareRoom;
    EXPECT_EQ(Call("physics_joint_delete", {1}).message, kNoWorld);
    g_CurrentRoom = nullptr;
    EXPECT_EQ(Call("physics_joint_delete", {1}).message, kNoWorld);
    g_CurrentRoom = m_liveRoom;
    EXPECT_NE(Joint_FindById(1), nullptr);
    for (const char* name : {"physics_joint_get_value", "physics_joint_set_value", "physics_joint_enable_motor"})
        EXPECT_EQ(Call(name, {999, 0, 0}).message, kNoJoint) << name;
}

TEST_F(PhysicsJointsTest, EveryKindIsMadeWithTheScriptsValues)
{
    StartWorld();
    CInstance* a = Box(100, 100, 0.0f);
    CInstance* b = Box(200, 100, 1.0f);
    // Distance: anchors 100 px apart at 0.1 rest 10 m apart as a rigid rod.
    const int32_t distance = Made("physics_joint_distance_create", {Id(a), Id(b), 100, 100, 200, 100, 1});
    auto* d = static_cast<b2DistanceJoint*>(Kit(distance));
    EXPECT_FLOAT_EQ(d->GetLength(), 10.0f);
    EXPECT_EQ(d->GetStiffness(), 0.0f);
    EXPECT_EQ(d->GetDamping(), 0.0f);
    // With no stiffness, equal minimum and maximum lengths are what make the joint a rod; a gap
    // between them would let the bodies drift within it.
    EXPECT_EQ(d->GetMinLength(), d->GetMaxLength()) << "rigid";
    EXPECT_TRUE(d->GetCollideConnected());
    EXPECT_EQ(Get(distance, JOINT_FREQUENCY), 0.0);
    EXPECT_EQ(Get(distance, JOINT_DAMPING_RATIO), 0.0);
    // Weld: a reference angle of 90 degrees is -pi/2 for the kit.
    const int32_t weld = Made("physics_joint_weld_create", {Id(a), Id(b), 150, 100, 90, 0, 0, 0});
    EXPECT_FLOAT_EQ(static_cast<b2WeldJoint*>(Kit(weld))->GetReferenceAngle(), -kPi / 2);
    // Pulley: the body anchors are local and in metres.
    const int32_t pulley = Made("physics_joint_pulley_create", {Id(a), Id(b), 100, 0, 200, 0, 1, 0, 0, 0, 1, 0});
    EXPECT_FLOAT_EQ(Kit(pulley)->GetAnchorA().x, Body(a)->GetPosition().x + 1.0f);
    EXPECT_FLOAT_EQ(Kit(pulley)->GetAnchorA().y, Body(a)->GetPosition().y);
    // Body A is at (100, 100) and its local anchor is 1 metre, or 10 pixels, to the right, so the
    // anchor is at (110, 100). From the ground anchor (100, 0) that is 10 across and 100 down.
    // Body B hangs straight below its ground anchor, which gives 100.
    EXPECT_FLOAT_EQ(Get(pulley, JOINT_LENGTH_1), std::hypot(10.0, 100.0)) << "segment A in pixels";
    EXPECT_FLOAT_EQ(Get(pulley, JOINT_LENGTH_2), 100.0);
    // Rope: a distance joint that only limits the length.
    const int32_t rope = Made("physics_joint_rope_create", {Id(a), Id(b), 100, 100, 200, 100, 150, 0});
    auto* r = static_cast<b2DistanceJoint*>(Kit(rope));
    EXPECT_FLOAT_EQ(r->GetMaxLength(), 15.0f);
    // Near zero, in contrast to the rod above: the bodies may come as close as they like and only
    // the 15 metres, 150 pixels at 0.1, hold them.
    EXPECT_LT(r->GetMinLength(), 0.01f);
    EXPECT_EQ(r->GetStiffness(), 0.0f);
    EXPECT_FLOAT_EQ(r->GetLocalAnchorB().x, 0.0f) << "at body B's origin";
    EXPECT_FLOAT_EQ(Get(rope, JOINT_MAX_LENGTH), 150.0);
    // Revolute and prismatic: limits and motors as given.
    const int32_t revolute = Made("physics_joint_revolute_create", {Id(a), Id(b), 150, 100, -45, 45, 1, 7, 2, 1, 0});
    auto* rv = static_cast<b2RevoluteJoint*>(Kit(revolute));
    EXPECT_TRUE(rv->IsLimitEnabled());
    EXPECT_TRUE(rv->IsMotorEnabled());
    // The script gives limits in degrees and the kit holds radians: 45 degrees is pi / 4.
    EXPECT_FLOAT_EQ(rv->GetUpperLimit(), kPi / 4);
    EXPECT_EQ(rv->GetMaxMotorTorque(), 7.0f);
    // The axis (0, 3) is deliberately not of unit length. The limits are pixels, so -10 to 20
    // becomes -1 to 2 metres. The motor gets a force of 9 and a speed of 4 but its switch is 0, so
    // it must come out disabled.
    const int32_t prismatic =
        Made("physics_joint_prismatic_create", {Id(a), Id(b), 150, 100, 0, 3, -10, 20, 1, 9, 4, 0, 0});
    auto* pr = static_cast<b2PrismaticJoint*>(Kit(prismatic));
    EXPECT_FLOAT_EQ(pr->GetLocalAxisA().y, 1.0f) << "the kit normalises the axis";
    EXPECT_FLOAT_EQ(pr->GetUpperLimit(), 2.0f);
    EXPECT_FALSE(pr->IsMotorEnabled());
    // Wheel: the spring's frequency and ratio stay the engine's, the kit gets a stiffness.
    const int32_t wheel = Made("physics_joint_wheel_create", {Id(a), Id(b), 150, 100, 0, 1, 1, 5, 1, 2, 0.7, 0});
    EXPECT_FLOAT_EQ(Get(wheel, JOINT_FREQUENCY), 2.0);
    EXPECT_FLOAT_EQ(Get(wheel, JOINT_DAMPING_RATIO), 0.7);
    EXPECT_GT(static_cast<b2WheelJoint*>(Kit(wheel))->GetStiffness(), 0.0f);
    const int32_t friction = Made("physics_joint_friction_create", {Id(a), Id(b), 150, 100, 3, 4, 0});
    EXPECT_EQ(Get(friction, JOINT_MAX_FORCE), 3.0);
    EXPECT_EQ(Get(friction, JOINT_MAX_TORQUE), 4.0);
    // One each of distance, weld, pulley, rope, revolute, prismatic, wheel and friction. The gear
    // needs two finished joints to work on and has its own test.
    EXPECT_EQ(RoomWorld()->Kit()->GetJointCount(), 8);
}

TEST_F(PhysicsJointsTest, GearsJoinRevoluteAndPrismaticJointsAndGoFirst)
{
    StartWorld();
    CInstance* ground = Box(100, 100, 0.0f);
    CInstance* wheelA = Box(200, 100, 1.0f);
    CInstance* wheelB = Box(300, 100, 1.0f);
    CInstance* slider = Box(400, 100, 1.0f);
    // The four plain joints take ids 1 to 4 in the order made, which is why the first gear is
    // expected to be 5. Their limits and motors are switched off, so the gears alone couple the
    // moving bodies.
    const int32_t r1 = Made("physics_joint_revolute_create", {Id(ground), Id(wheelA), 200, 100, 0, 0, 0, 0, 0, 0, 0});
    const int32_t r2 = Made("physics_joint_revolute_create", {Id(ground), Id(wheelB), 300, 100, 0, 0, 0, 0, 0, 0, 0});
    const int32_t p =
        Made("physics_joint_prismatic_create", {Id(ground), Id(slider), 400, 100, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    const int32_t d = Made("physics_joint_distance_create", {Id(ground), Id(slider), 100, 100, 400, 100, 0});
    const int32_t gear = Made("physics_joint_gear_create", {Id(wheelA), Id(wheelB), double(r1), double(r2), 2});
    EXPECT_EQ(gear, 5);
    EXPECT_EQ(Kit(gear)->GetType(), e_gearJoint);
    const int32_t mixed = Made("physics_joint_gear_create", {Id(wheelA), Id(slider), double(r1), double(p), 1});
    EXPECT_EQ(mixed, 6);
    const int32_t before = RoomWorld()->Kit()->GetJointCount();
    // A gear accepts revolute and prismatic joints only. A distance joint gives -1 without a
    // message, and since no id is used up the last one stays 6.
    EXPECT_EQ(Made("physics_joint_gear_create", {Id(wheelA), Id(slider), double(r1), double(d), 1}), -1);
    EXPECT_EQ(RoomWorld()->Kit()->GetJointCount(), before) << "nothing made, no message";
    EXPECT_EQ(Joint_LastId(), 6);
    // The world is stepped while the gears exist, so the kit has solved them at least once before
    // their joints are deleted.
    for (int i = 0; i < 5; ++i)
        Frame();
    // Deleting a geared joint takes its gears first; their ids then name nothing.
    Call("physics_joint_delete", {double(r1)});
    EXPECT_EQ(Joint_FindById(gear), nullptr);
    EXPECT_EQ(Joint_FindById(mixed), nullptr);
    EXPECT_EQ(Call("physics_joint_get_value", {double(gear), 0}).message, kNoJoint);
    // Six joints less the revolute and the two gears that used it leave the second revolute, the
    // prismatic and the distance joint.
    EXPECT_EQ(RoomWorld()->Kit()->GetJointCount(), 3);
    // A gear whose joint's other body goes: the body's teardown takes the gear too.
    const int32_t again = Made("physics_joint_gear_create", {Id(wheelB), Id(slider), double(r2), double(p), 1});
    // The new gear joins wheelB and slider, so the ground is not one of its two bodies. It still
    // has to go, because both joints it refers to hang on the ground, and a Box2D gear keeps
    // pointers to its joints.
    Instance_ReleasePhysics(ground);
    EXPECT_EQ(Joint_FindById(again), nullptr);
    EXPECT_EQ(Joint_FindById(r2), nullptr);
    EXPECT_EQ(RoomWorld()->Kit()->GetJointCount(), 0);
    // Stepping after the teardown would run into a leftover gear that still pointed at destroyed
    // joints.
    for (int i = 0; i < 5; ++i)
        Frame();
}

TEST_F(PhysicsJointsTest, ADestroyedInstanceTakesItsJointsFromTheRegistry)
{
    StartWorld();
    CInstance* a = Box(100, 100, 0.0f);
    CInstance* b = Box(200, 100, 1.0f);
    CInstance* c = Box(300, 100, 1.0f);
    const int32_t ab = Made("physics_joint_distance_create", {Id(a), Id(b), 100, 100, 200, 100, 0});
    const int32_t bc = Made("physics_joint_revolute_create", {Id(b), Id(c), 250, 100, 0, 0, 0, 0, 0, 0, 0});
    const int32_t ac = Made("physics_joint_weld_create", {Id(a), Id(c), 200, 100, 0, 0, 0, 0});
    // Body b is in the first two joints and not in the weld between a and c, so exactly one record
    // must remain.
    Instance_ReleasePhysics(b);
    EXPECT_EQ(Joint_FindById(ab), nullptr);
    EXPECT_EQ(Joint_FindById(bc), nullptr);
    EXPECT_NE(Joint_FindById(ac), nullptr);
    EXPECT_EQ(Joint_Count(), 1);
    EXPECT_EQ(Call("physics_joint_get_value", {double(bc), 0}).message, kNoJoint);
}

TEST_F(PhysicsJointsTest, ARopeHoldsItsLengthUnderLoad)
{
    StartWorld();
    CInstance* hook = Box(200, 50, 0.0f);
    CInstance* load = Box(200, 100, 5.0f);
    const int32_t rope = Made("physics_joint_rope_create", {Id(hook), Id(load), 200, 50, 200, 100, 150, 0});
    // 90 frames are 3 seconds. The slack is 15 - 5 = 10 metres, which a free fall at 10 m/s²
    // covers in about 1.4 seconds, so the rope has time to go taut and settle.
    for (int i = 0; i < 90; ++i)
        Frame();
    const float length = b2Distance(Body(hook)->GetPosition(), Body(load)->GetPosition());
    EXPECT_NEAR(length, 15.0f, 0.05f) << "taut at its length, not past it";
    // The hook is fixed at y 50 and the rope is 150 pixels long, so the load comes to rest at 200.
    EXPECT_NEAR(load->i_y, 200.0f, 0.5f);
    // Only the size is checked. The sign depends on which body the kit reports the force for.
    EXPECT_GT(std::fabs(Get(rope, JOINT_REACTION_FORCE_Y)), 0.0) << "the rope holds the load up";
}

// Every argument that the kit would assert on is refused with the hook's message before it.
TEST_F(PhysicsJointsTest, RefusedArgumentsNeverReachTheKit)
{
    StartWorld();
    CInstance* a = Box(100, 100, 0.0f);
    CInstance* b = Box(200, 100, 1.0f);
    const struct
    {
        const char* name;
        std::vector<double> rest;
        // Compared as a whole, including the space at the end, so the texts must match the hook's
        // message exactly.
        const char* message;
        bool itself = false; // the instance joined with itself
    } creators[] = {
        {"physics_joint_pulley_create", {0, 0, 50, 0, 0, 0, 0, 0, 0, 0}, "ratio > b2_epsilon "},
        {"physics_joint_pulley_create", {0, 0, 50, 0, 0, 0, 0, 0, -1, 0}, "ratio > b2_epsilon "},
        {"physics_joint_pulley_create", {0, 0, 50, 0, 0, 0, 0, 0, NAN, 0}, "ratio > b2_epsilon "},
        {"physics_joint_revolute_create", {150, 100, 45, -45, 1, 0, 0, 0, 0}, "lower <= upper "},
        {"physics_joint_revolute_create", {150, 100, 45, -45, 0, 0, 0, 0, 0}, "lower <= upper "},
        {"physics_joint_prismatic_create", {150, 100, 1, 0, 10, -10, 1, 0, 0, 0, 0}, "lower <= upper "},
        {"physics_joint_friction_create", {150, 100, -1, 0, 0}, "b2IsValid(force) && force >= 0.0f "},
        {"physics_joint_friction_create", {150, 100, INFINITY, 0, 0}, "b2IsValid(force) && force >= 0.0f "},
        {"physics_joint_friction_create", {150, 100, 0, -0.5, 0}, "b2IsValid(torque) && torque >= 0.0f "},
        {"physics_joint_friction_create", {150, 100, 0, NAN, 0}, "b2IsValid(torque) && torque >= 0.0f "},
        {"physics_joint_distance_create", {NAN, 100, 200, 100, 0}, "anchorA.IsValid() && anchorB.IsValid() "},
        {"physics_joint_weld_create", {150, 100, INFINITY, 0, 0, 0}, "b2IsValid(referenceAngle) "},
        {"physics_joint_weld_create", {150, 100, 0, 0, 0, 0}, "def->bodyA != def->bodyB ", true},
        {"physics_joint_gear_create", {1, 1, 1}, "def->bodyA != def->bodyB ", true},
    };
    // The gear row names joint 1 twice although no joint exists yet. It still gets the message
    // about equal bodies, so that check comes before the joints are looked up. The second revolute
    // row has its limit switched off and is refused all the same: the order of the limits is
    // checked regardless of the switch.
    for (const auto& c : creators)
    {
        const fntest::Outcome out = Call(c.name, Args(Id(a), c.itself ? Id(a) : Id(b), c.rest));
        EXPECT_EQ(out.message, c.message) << c.name;
        EXPECT_EQ(out.real, -1.0) << c.name;
    }
    EXPECT_EQ(RoomWorld()->Kit()->GetJointCount(), 0);
    EXPECT_EQ(Joint_LastId(), 0) << "no id taken";

    // Known values to break: 60 as the lower limit would pass the upper 45, and -60 as the upper
    // would fall below the lower -45.
    const int32_t revolute = Made("physics_joint_revolute_create", {Id(a), Id(b), 150, 100, -45, 45, 1, 0, 0, 0, 0});
    const int32_t friction = Made("physics_joint_friction_create", {Id(a), Id(b), 150, 100, 1, 1, 0});
    const struct
    {
        int32_t joint, kind;
        double value;
        const char* message;
    } sets[] = {
        {revolute, JOINT_LOWER_ANGLE_LIMIT, 60, "lower <= upper "},
        {revolute, JOINT_UPPER_ANGLE_LIMIT, -60, "lower <= upper "},
        {revolute, JOINT_MOTOR_SPEED, NAN, "b2IsValid(value) "},
        {friction, JOINT_MAX_FORCE, -1, "b2IsValid(force) && force >= 0.0f "},
        {friction, JOINT_MAX_FORCE, NAN, "b2IsValid(force) && force >= 0.0f "},
        {friction, JOINT_MAX_TORQUE, -INFINITY, "b2IsValid(torque) && torque >= 0.0f "},
    };
    for (const auto& s : sets)
        EXPECT_EQ(Call("physics_joint_set_value", {double(s.joint), double(s.kind), s.value}).message, s.message)
            << s.kind;
    // A refused write must leave the joint as it was, so the values given at creation are read
    // back.
    EXPECT_FLOAT_EQ(Get(revolute, JOINT_LOWER_ANGLE_LIMIT), -45.0);
    EXPECT_FLOAT_EQ(Get(revolute, JOINT_UPPER_ANGLE_LIMIT), 45.0);
    EXPECT_EQ(Get(friction, JOINT_MAX_FORCE), 1.0);
    EXPECT_EQ(Get(friction, JOINT_MAX_TORQUE), 1.0);
}

// Rows of (joint, value written or none, value read, expected reading).
TEST_F(PhysicsJointsTest, JointValuesReadAndWrittenInTheScriptsUnits)
{
    // No gravity and no frame in this test: the bodies stay where they were made, so the anchors
    // and the translation have exact expected values.
    StartWorld(0.0f);
    CInstance* a = Box(100, 100, 0.0f);
    CInstance* b = Box(200, 100, 1.0f);
    const int32_t distance = Made("physics_joint_distance_create", {Id(a), Id(b), 100, 100, 200, 100, 0});
    const int32_t revolute = Made("physics_joint_revolute_create", {Id(a), Id(b), 150, 100, -45, 45, 1, 7, 2, 0, 0});
    const int32_t prismatic =
        Made("physics_joint_prismatic_create", {Id(a), Id(b), 150, 100, 1, 0, -10, 20, 0, 9, 4, 0, 0});
    const int32_t weld = Made("physics_joint_weld_create", {Id(a), Id(b), 150, 100, 90, 0, 0, 0});
    const int32_t wheel = Made("physics_joint_wheel_create", {Id(a), Id(b), 150, 100, 0, 1, 0, 5, 1, 2, 0.7, 0});
    const int32_t rope = Made("physics_joint_rope_create", {Id(a), Id(b), 100, 100, 200, 100, 150, 0});
    const int32_t friction = Made("physics_joint_friction_create", {Id(a), Id(b), 150, 100, 3, 4, 0});
    struct Row
    {
        const char* what;
        int32_t joint;
        // The kind and the value to write before reading. When empty, the row only reads.
        std::optional<std::pair<int32_t, double>> set;
        int32_t kind;
        double expected;
    };
    // The rows run in order on shared joints, so a written value stays for later rows and for the
    // checks after the loop. Writing and reading a length use different units: 100 written to the
    // distance joint is metres and reads back as 1000 pixels, and 5 on the rope reads as 50.
    const Row rows[] = {
        {"kind 25 on any joint", distance, {}, 25, 0},
        {"kind -1 on any joint", revolute, {}, -1, 0},
        {"a revolute value on a distance joint", distance, {}, JOINT_LOWER_ANGLE_LIMIT, 0},
        {"written on a distance joint: nothing", distance, {{JOINT_LOWER_ANGLE_LIMIT, 30}}, JOINT_LOWER_ANGLE_LIMIT, 0},
        {"lower limit in degrees", revolute, {}, JOINT_LOWER_ANGLE_LIMIT, -45},
        {"upper limit in degrees", revolute, {}, JOINT_UPPER_ANGLE_LIMIT, 45},
        {"limit on", revolute, {}, JOINT_ANGLE_LIMITS, 1},
        {"0.5 turns the limit off", revolute, {{JOINT_ANGLE_LIMITS, 0.5}}, JOINT_ANGLE_LIMITS, 0},
        {"0.51 turns it on", revolute, {{JOINT_ANGLE_LIMITS, 0.51}}, JOINT_ANGLE_LIMITS, 1},
        {"upper limit written", revolute, {{JOINT_UPPER_ANGLE_LIMIT, 30}}, JOINT_UPPER_ANGLE_LIMIT, 30},
        {"motor speed", revolute, {{JOINT_MOTOR_SPEED, 3}}, JOINT_MOTOR_SPEED, 3},
        {"maximum motor torque", revolute, {{JOINT_MAX_MOTOR_TORQUE, 11}}, JOINT_MAX_MOTOR_TORQUE, 11},
        {"distance rest length in pixels", distance, {}, JOINT_LENGTH_1, 100},
        {"written in metres", distance, {{JOINT_LENGTH_1, 100}}, JOINT_LENGTH_1, 1000},
        {"length on a rope: none", rope, {}, JOINT_LENGTH_1, 0},
        {"rope maximum length in pixels", rope, {}, JOINT_MAX_LENGTH, 150},
        {"rope maximum length written in metres", rope, {{JOINT_MAX_LENGTH, 5}}, JOINT_MAX_LENGTH, 50},
        {"weld angle in radians", weld, {}, JOINT_ANGLE, -kPi / 2},
        {"weld frequency written", weld, {{JOINT_FREQUENCY, 4}}, JOINT_FREQUENCY, 4},
        {"weld damping ratio written", weld, {{JOINT_DAMPING_RATIO, 0.25}}, JOINT_DAMPING_RATIO, 0.25},
        {"distance frequency written", distance, {{JOINT_FREQUENCY, 3}}, JOINT_FREQUENCY, 3},
        {"distance damping ratio written", distance, {{JOINT_DAMPING_RATIO, 0.5}}, JOINT_DAMPING_RATIO, 0.5},
        {"wheel frequency", wheel, {}, JOINT_FREQUENCY, 2},
        {"wheel frequency written", wheel, {{JOINT_FREQUENCY, 6}}, JOINT_FREQUENCY, 6},
        {"wheel motor speed", wheel, {{JOINT_MOTOR_SPEED, -2}}, JOINT_MOTOR_SPEED, -2},
        {"wheel maximum torque", wheel, {}, JOINT_MAX_MOTOR_TORQUE, 5},
        {"prismatic maximum force", prismatic, {{JOINT_MAX_MOTOR_FORCE, 12}}, JOINT_MAX_MOTOR_FORCE, 12},
        {"prismatic motor speed", prismatic, {}, JOINT_MOTOR_SPEED, 4},
        {"prismatic at rest", prismatic, {}, JOINT_TRANSLATION, 0},
        {"friction force", friction, {{JOINT_MAX_FORCE, 0}}, JOINT_MAX_FORCE, 0},
        {"friction torque", friction, {{JOINT_MAX_TORQUE, 2.5}}, JOINT_MAX_TORQUE, 2.5},
        {"anchor A x in pixels", friction, {}, JOINT_ANCHOR_A_X, 150},
        {"anchor B y in pixels", friction, {}, JOINT_ANCHOR_B_Y, 100},
        {"a value nobody has", friction, {{JOINT_MOTOR_SPEED, 9}}, JOINT_MOTOR_SPEED, 0},
    };
    for (const Row& row : rows)
    {
        if (row.set) Set(row.joint, row.set->first, row.set->second);
        // The tolerance grows with the expected value: 1e-4 for values up to 1, and 0.1 for the
        // 1000 pixels. Conversions through floats would not survive an exact comparison.
        EXPECT_NEAR(Get(row.joint, row.kind), row.expected, 1e-4 * std::max(1.0, std::fabs(row.expected))) << row.what;
    }
    // Springs reach the kit as stiffness and damping; without a frequency the rod is rigid again.
    auto* d = static_cast<b2DistanceJoint*>(Kit(distance));
    // The rows have left this joint with a frequency of 3 and a damping ratio of 0.5. As a spring
    // it needs room to move, so the minimum and maximum lengths must differ.
    EXPECT_GT(d->GetStiffness(), 0.0f);
    EXPECT_GT(d->GetDamping(), 0.0f);
    EXPECT_LT(d->GetMinLength(), d->GetMaxLength());
    Set(distance, JOINT_FREQUENCY, 0);
    EXPECT_EQ(d->GetStiffness(), 0.0f);
    EXPECT_EQ(d->GetMinLength(), d->GetMaxLength());
    // The rod goes rigid at its current rest length, the 100 metres written by a row above, and
    // not at the 10 metres it was made with.
    EXPECT_FLOAT_EQ(d->GetMinLength(), 100.0f);
    EXPECT_GT(static_cast<b2WeldJoint*>(Kit(weld))->GetStiffness(), 0.0f);

    // The motor switch: a weld ignores it, a revolute takes it.
    EXPECT_FALSE(Call("physics_joint_enable_motor", {double(weld), 1}).raised);
    EXPECT_EQ(static_cast<b2WeldJoint*>(Kit(weld))->GetReferenceAngle(), -kPi / 2);
    // Both the revolute and the prismatic joint were made with the motor off, so being enabled
    // afterwards can only come from this switch.
    Call("physics_joint_enable_motor", {double(revolute), 1});
    EXPECT_TRUE(static_cast<b2RevoluteJoint*>(Kit(revolute))->IsMotorEnabled());
    Call("physics_joint_enable_motor", {double(prismatic), 1});
    EXPECT_TRUE(static_cast<b2PrismaticJoint*>(Kit(prismatic))->IsMotorEnabled());
    Call("physics_joint_enable_motor", {double(prismatic), 0});
    EXPECT_FALSE(static_cast<b2PrismaticJoint*>(Kit(prismatic))->IsMotorEnabled());
}

// The reaction and the motor's effort are read with 1/u as the kit's inverse time step.
TEST_F(PhysicsJointsTest, ReactionsScaleWithTheInverseUpdateSpeed)
{
    StartWorld();
    CInstance* pivot = Box(200, 100, 0.0f);
    CInstance* bob = Box(300, 100, 1.0f);
    const int32_t pin = Made("physics_joint_revolute_create", {Id(pivot), Id(bob), 200, 100, 0, 0, 0, 5, 1, 1, 0});
    // Box2D reports reactions from the impulses of the last step, so some frames must run before
    // there is anything to read.
    for (int i = 0; i < 3; ++i)
        Frame();
    const double fx = Get(pin, JOINT_REACTION_FORCE_X), fy = Get(pin, JOINT_REACTION_FORCE_Y);
    const double torque = Get(pin, JOINT_MOTOR_TORQUE);
    // Without these two checks a reading of zero would pass the halving below, as half of zero is
    // zero.
    ASSERT_NE(fy, 0.0);
    ASSERT_NE(torque, 0.0);
    auto* kit = static_cast<b2RevoluteJoint*>(Kit(pin));
    EXPECT_FLOAT_EQ(float(fy), kit->GetReactionForce(1.0f / 30.0f).y) << "1/u, not u";
    // No frame runs after this change, so the stored impulses are the same and only the factor
    // moves from 1/30 to 1/60. The readings must therefore halve.
    RoomWorld()->m_updateSpeed = 60;
    // The sideways force may be close to zero, so a small absolute tolerance is added to the
    // relative one.
    EXPECT_NEAR(Get(pin, JOINT_REACTION_FORCE_X), fx / 2, 1e-6 * std::fabs(fx) + 1e-9);
    EXPECT_NEAR(Get(pin, JOINT_REACTION_FORCE_Y), fy / 2, 1e-6 * std::fabs(fy));
    EXPECT_NEAR(Get(pin, JOINT_MOTOR_TORQUE), torque / 2, 1e-6 * std::fabs(torque));
    EXPECT_EQ(Get(pin, JOINT_REACTION_TORQUE), kit->GetReactionTorque(1.0f / 60.0f));
}

// The engine's joints step exactly as a plain Box2D world made with the same calls.
b2Body* PlainBox(b2World& world, float x, float y, float half, float density)
{
    b2BodyDef bd;
    // This mirrors what the tests expect of Box: density 0 makes a fixed body, and anything above
    // it a moving one. Position and half side are converted from pixels with the same
    // multiplication by kScale, since the results are compared bit for bit.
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

bool Same(const b2Vec2& a, const b2Vec2& b)
{
    // Bitwise, so stricter than ==: even 0 and -0 count as different. b2Vec2 is two floats without
    // padding, so no stray bytes are compared.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(PhysicsJointsTest, APendulumAndAMotorMatchAPlainWorld)
{
    StartWorld();
    // Same gravity as StartWorld's default. Bodies and joints are also added to both worlds in the
    // same order, because Box2D's solver works through them in an order that follows from
    // creation, and another order could change the last bits.
    b2World plain(b2Vec2(0.0f, 10.0f));
    // A pendulum released level with its pivot.
    CInstance* pivot = Box(200, 100, 0.0f);
    CInstance* bob = Box(300, 100, 1.0f);
    b2Body* plainPivot = PlainBox(plain, 200, 100, 5, 0.0f);
    b2Body* plainBob = PlainBox(plain, 300, 100, 5, 1.0f);
    const int32_t pin = Made("physics_joint_revolute_create", {Id(pivot), Id(bob), 200, 100, 0, 0, 0, 0, 0, 0, 0});
    b2RevoluteJointDef rd;
    // Initialize takes the anchor in world metres, so the script's (200, 100) is (20, 10) here.
    rd.Initialize(plainPivot, plainBob, b2Vec2(20.0f, 10.0f));
    plain.CreateJoint(&rd);
    // A slider driven along x by its motor up to its limit.
    CInstance* base = Box(100, 400, 0.0f);
    CInstance* slider = Box(100, 300, 1.0f);
    b2Body* plainBase = PlainBox(plain, 100, 400, 5, 0.0f);
    b2Body* plainSlider = PlainBox(plain, 100, 300, 5, 1.0f);
    const int32_t slide =
        Made("physics_joint_prismatic_create", {Id(base), Id(slider), 100, 300, 1, 0, 0, 200, 1, 50, 3, 1, 0});
    b2PrismaticJointDef pd;
    pd.Initialize(plainBase, plainSlider, b2Vec2(10.0f, 30.0f), b2Vec2(1.0f, 0.0f));
    pd.enableLimit = true;
    // The definition spells out the script's arguments: limits 0 to 200 pixels are 0 to 20 metres,
    // while the force 50 and the speed 3 are passed on unscaled.
    pd.lowerTranslation = 0.0f;
    pd.upperTranslation = 20.0f;
    pd.enableMotor = true;
    pd.maxMotorForce = 50.0f;
    pd.motorSpeed = 3.0f;
    plain.CreateJoint(&pd);
    for (int frame = 0; frame < 90; ++frame)
    {
        Frame();
        // The step time and both iteration counts have to equal those the engine uses for a frame,
        // or the positions part within a few steps.
        plain.Step(1.0f / 30.0f, 10, 10);
        plain.ClearForces();
        // Asserted inside the loop, so the test stops at the first frame that differs and prints
        // its number; later differences would only follow from that one.
        ASSERT_TRUE(Same(Body(bob)->GetPosition(), plainBob->GetPosition())) << frame;
        ASSERT_TRUE(Same(Body(slider)->GetPosition(), plainSlider->GetPosition())) << frame;
    }
    EXPECT_EQ(Body(bob)->GetAngle(), plainBob->GetAngle());
    // The bob starts at 10 metres, level with its pivot, so passing 12 means that it has dropped
    // by more than 2. This guards against two worlds that agree because nothing moved.
    EXPECT_GT(Body(bob)->GetPosition().y, 12.0f) << "it swung down";
    // Read in pixels: 3 metres a second for 3 seconds is about 90 pixels, well past the 50 asked
    // for.
    EXPECT_GT(Get(slide, JOINT_TRANSLATION), 50.0) << "the motor moved it";
    // A revolute's angle is read in radians, just as the kit returns it, although its limits are
    // read in degrees.
    EXPECT_FLOAT_EQ(Get(pin, JOINT_ANGLE), static_cast<b2RevoluteJoint*>(Kit(pin))->GetJointAngle());
}
} // namespace
