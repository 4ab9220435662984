/*
 * Lets scripts create, adjust and delete physics joints between two instances. Each creator sets
 * its result to -1, has Bodies turn the first two arguments into physics bodies of the current
 * room's world, reads its remaining arguments by position, and returns the id the world gives the
 * new joint. That id is the handle for the later calls, which look up the joint record and work on
 * it directly. Lengths and angles are passed to the world as the script gave them, with no scaling
 * here.
 */
#include "Files/Function/Function_PhysicsJoint.h"

#include "Files/Code/VM_Error.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

namespace
{
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoJoint = "A joint does not exist";

// Null when there is no current room or the room has no world; Bodies relies on this to pick its
// message.
CPhysicsWorld* World()
{
    return g_CurrentRoom != nullptr ? g_CurrentRoom->m_pPhysicsWorld : nullptr;
}

// -1 self, -2 other, an instance id, else the first instance of an object.
CInstance* Resolve(int32_t value, CInstance* self, CInstance* other)
{
    // Stays null for an unknown id or object, or an object without instances. Ids start at 100000,
    // so smaller values are taken as object indices.
    CInstance* inst = nullptr;
    if (value == -1)
        inst = self;
    else if (value == -2)
        inst = other;
    else if (value >= 100000)
        inst = Instance_FindById(value);
    else if (const CObject* object = Object_Data(value))
        for (int32_t i = 0; i < object->m_instanceCount && inst == nullptr; ++i)
            inst = object->m_instances[i];
    // The kind check covers self and other as well, since a caller may be something other than a
    // plain instance.
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE ? inst : nullptr;
}

// The body of the instance when it lives in the current room's world: the kit cannot join
// bodies of two worlds.
CPhysicsObject* BodyIn(const CInstance* inst, const CPhysicsWorld* world)
{
    // The instance must not be null; Bodies makes sure of that before calling.
    auto* object = static_cast<CPhysicsObject*>(inst->i_physicsobject);
    if (object == nullptr || object->m_pBody == nullptr || world == nullptr || object->m_pWorld != world)
        return nullptr;
    return object;
}

// Filled by Bodies. The pointers may be used only when it returned true, which means all three are
// set and the two bodies differ.
struct Pair
{
    CPhysicsObject* a = nullptr;
    CPhysicsObject* b = nullptr;
    CPhysicsWorld* world = nullptr;
};

// The first steps of every creator: both instances, both bodies; false after the message.
bool Bodies(const char* prefix, CInstance* self, CInstance* other, RValue* args, Pair* out)
{
    // The two instances are always arguments 0 and 1, so each creator reads its own values from
    // index 2 onwards.
    const int32_t argA = ArgToInt32(args, 0);
    CInstance* a = Resolve(argA, self, other);
    if (a == nullptr)
    {
        ReportScriptError("Unable to find instance: %d", argA);
        return false;
    }
    const int32_t argB = ArgToInt32(args, 1);
    CInstance* b = Resolve(argB, self, other);
    if (b == nullptr)
    {
        ReportScriptError("Unable to find instance: %d", argB);
        return false;
    }
    // The world is fetched after both instances are resolved, so an unknown instance is reported
    // ahead of a missing world.
    out->world = World();
    out->a = BodyIn(a, out->world);
    out->b = BodyIn(b, out->world);
    // Without a world both lookups give null, so this one test covers a missing world and a
    // missing body; the message is chosen below.
    if (out->a == nullptr || out->b == nullptr)
    {
        if (out->world != nullptr)
            ReportScriptError("%s: An instance does not have an associated physics representation", prefix);
        else
            ReportScriptError("%s", kNoWorld);
        return false;
    }
    // The kit refuses a joint of a body with itself.
    return Physics_Check(out->a->m_pBody != out->b->m_pBody, L"def->bodyA != def->bodyB");
}

void SetId(RValue& result, int32_t id)
{
    SetRealValue(&result, double(id));
}

// The argument count is unnamed because it is not used. These functions read fixed positions and
// rely on the Padded wrapper in the physics table to fill short calls.
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args)
} // namespace

BUILTIN(F_PhysicsJointDistanceCreate)
{
    // Set before any check, so that every early return leaves -1 as the sign of failure.
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_distance_create", self, other, args, &p)) return;
    const float ax = ArgToFloat(args, 2), ay = ArgToFloat(args, 3);
    const float bx = ArgToFloat(args, 4), by = ArgToFloat(args, 5);
    const bool collide = ArgToBool(args, 6);
    SetId(result, p.world->CreateDistanceJoint(p.a, p.b, collide, ax, ay, bx, by));
}

BUILTIN(F_PhysicsJointRopeCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_rope_distance_create", self, other, args, &p)) return;
    const float ax = ArgToFloat(args, 2), ay = ArgToFloat(args, 3);
    const float bx = ArgToFloat(args, 4), by = ArgToFloat(args, 5);
    // The length sits before the collide flag, which moves that flag to index 7, one later than in
    // the distance joint.
    const float length = ArgToFloat(args, 6);
    const bool collide = ArgToBool(args, 7);
    SetId(result, p.world->CreateRopeJoint(p.a, p.b, collide, ax, ay, bx, by, length));
}

BUILTIN(F_PhysicsJointRevoluteCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_revolute_create", self, other, args, &p)) return;
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3);
    const float lower = ArgToFloat(args, 4), upper = ArgToFloat(args, 5);
    const bool limitOn = ArgToBool(args, 6);
    const float maxTorque = ArgToFloat(args, 7), speed = ArgToFloat(args, 8);
    const bool motorOn = ArgToBool(args, 9);
    const bool collide = ArgToBool(args, 10);
    // The order changes here: scripts give each switch after its values, while the world takes the
    // three flags first. Neighbouring arguments share a type, so a swapped pair would still
    // compile.
    SetId(result,
          p.world->CreateRevoluteJoint(p.a, p.b, collide, limitOn, motorOn, x, y, lower, upper, maxTorque, speed));
}

BUILTIN(F_PhysicsJointPrismaticCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_prismatic_create", self, other, args, &p)) return;
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3);
    // The axis follows the anchor, so the limits and motor values sit two places later than in the
    // revolute joint.
    const float axisX = ArgToFloat(args, 4), axisY = ArgToFloat(args, 5);
    const float lower = ArgToFloat(args, 6), upper = ArgToFloat(args, 7);
    const bool limitOn = ArgToBool(args, 8);
    const float maxForce = ArgToFloat(args, 9), speed = ArgToFloat(args, 10);
    const bool motorOn = ArgToBool(args, 11);
    const bool collide = ArgToBool(args, 12);
    SetId(result, p.world->CreatePrismaticJoint(p.a, p.b, collide, limitOn, motorOn, x, y, axisX, axisY, lower, upper,
                                                maxForce, speed));
}

BUILTIN(F_PhysicsJointPulleyCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_pulley_create", self, other, args, &p)) return;
    // Arguments 2 to 10 land in v[0] to v[8] in script order and are passed on in that order; the
    // collide flag follows at 11.
    float v[9];
    for (int32_t i = 0; i < 9; ++i)
        v[i] = ArgToFloat(args, 2 + i);
    const bool collide = ArgToBool(args, 11);
    SetId(result, p.world->CreatePulleyJoint(p.a, p.b, collide, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
}

BUILTIN(F_PhysicsJointWheelCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_wheel_create", self, other, args, &p)) return;
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3);
    const float axisX = ArgToFloat(args, 4), axisY = ArgToFloat(args, 5);
    // The motor switch comes before its torque and speed here, whereas the revolute and prismatic
    // joints have it after them.
    const bool motorOn = ArgToBool(args, 6);
    const float maxTorque = ArgToFloat(args, 7), speed = ArgToFloat(args, 8);
    const float frequency = ArgToFloat(args, 9), dampingRatio = ArgToFloat(args, 10);
    const bool collide = ArgToBool(args, 11);
    SetId(result, p.world->CreateWheelJoint(p.a, p.b, collide, motorOn, x, y, axisX, axisY, maxTorque, speed, frequency,
                                            dampingRatio));
}

BUILTIN(F_PhysicsJointGearCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_gear_create", self, other, args, &p)) return;
    // A gear ties together two joints that already exist, so they must be created first and passed
    // by id. There is no collide flag.
    JointRecord* joint1 = Joint_FindById(ArgToInt32(args, 2));
    JointRecord* joint2 = Joint_FindById(ArgToInt32(args, 3));
    // Either joint missing ends the call, with the result still at -1.
    if (joint1 == nullptr || joint2 == nullptr)
    {
        ReportScriptError("%s", kNoJoint);
        return;
    }
    const float ratio = ArgToFloat(args, 4);
    SetId(result, p.world->CreateGearJoint(p.a, p.b, joint1, joint2, ratio));
}

BUILTIN(F_PhysicsJointWeldCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_weld_create", self, other, args, &p)) return;
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3);
    // Passed on as given; any conversion of the angle is up to CreateWeldJoint.
    const float angle = ArgToFloat(args, 4);
    const float frequency = ArgToFloat(args, 5), dampingRatio = ArgToFloat(args, 6);
    const bool collide = ArgToBool(args, 7);
    SetId(result, p.world->CreateWeldJoint(p.a, p.b, collide, x, y, angle, frequency, dampingRatio));
}

BUILTIN(F_PhysicsJointFrictionCreate)
{
    SetId(result, -1);
    Pair p;
    if (!Bodies("physics_joint_friction_create", self, other, args, &p)) return;
    const float x = ArgToFloat(args, 2), y = ArgToFloat(args, 3);
    // The force limit comes before the torque limit, both in the script's call and in the world's.
    const float maxForce = ArgToFloat(args, 4), maxTorque = ArgToFloat(args, 5);
    const bool collide = ArgToBool(args, 6);
    SetId(result, p.world->CreateFrictionJoint(p.a, p.b, collide, x, y, maxForce, maxTorque));
}

BUILTIN(F_PhysicsJointEnableMotor)
{
    // Found by id alone, without looking at the current room, so no world check is made here or in
    // the value calls below.
    JointRecord* record = Joint_FindById(ArgToInt32(args, 0));
    if (record == nullptr)
    {
        ReportScriptError("%s", kNoJoint);
        return;
    }
    record->EnableMotor(ArgToBool(args, 1));
}

BUILTIN(F_PhysicsJointGetValue)
{
    JointRecord* record = Joint_FindById(ArgToInt32(args, 0));
    if (record == nullptr)
    {
        ReportScriptError("%s", kNoJoint);
        return;
    }
    // The result is written only when the joint exists; after the error above it is left as it
    // came in.
    SetRealValue(&result, double(record->GetValue(ArgToInt32(args, 1))));
}

BUILTIN(F_PhysicsJointSetValue)
{
    JointRecord* record = Joint_FindById(ArgToInt32(args, 0));
    if (record == nullptr)
    {
        ReportScriptError("%s", kNoJoint);
        return;
    }
    // The kind selects which property to change; the record interprets it, just as GetValue does
    // for reading.
    const int32_t kind = ArgToInt32(args, 1);
    record->SetValue(kind, ArgToFloat(args, 2));
}

BUILTIN(F_PhysicsJointDelete)
{
    const int32_t id = ArgToInt32(args, 0);
    // The current room must have a world even though the deletion itself uses the joint's own. An
    // id that matches no joint is then passed over without a message, unlike in the calls above.
    if (World() == nullptr)
    {
        ReportScriptError("%s", kNoWorld);
        return;
    }
    // The world that holds the joint, which may be another room's.
    if (JointRecord* record = Joint_FindById(id)) record->world->DeleteJoint(id);
}
