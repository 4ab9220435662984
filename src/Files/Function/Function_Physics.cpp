// The physics built-ins: the room's world, fixture definitions and binding, the calling
// instance's body, overlap tests and debug drawing. Lengths from scripts are pixels, angles degrees.
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_PhysicsJoint.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_ParticleBuiltins.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Function/Function_Physics.h"

namespace
{
// Converts degrees to radians in the overlap test: 90 * kPi / 180 is about 1.5708.
constexpr float kPi = 3.1415927f;
constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
// Also reported when a fixture is removed without a world, not just when one is bound.
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";

// Null covers both no current room and a room without a world. Callers that use this directly
// choose their own message.
CPhysicsWorld* World()
{
    return g_CurrentRoom != nullptr ? g_CurrentRoom->m_pPhysicsWorld : nullptr;
}

// The world, or null after the message of the world built-ins.
CPhysicsWorld* WorldOrReport(bool roomMessage)
{
    // The flag matters only when there is no room at all; a room without a world gives the same
    // message either way.
    if (g_CurrentRoom == nullptr)
    {
        ReportScriptError("%s", roomMessage ? kNoRoom : kNoWorld);
        return nullptr;
    }
    if (g_CurrentRoom->m_pPhysicsWorld == nullptr) ReportScriptError("%s", kNoWorld);
    // Still null when the message above was reported, so callers must test the result.
    return g_CurrentRoom->m_pPhysicsWorld;
}

// An instance counts as physical only once its physics object has a body. The cast relies on
// i_physicsobject holding a CPhysicsObject or null.
CPhysicsObject* BodyOf(CInstance* instance)
{
    if (instance == nullptr || instance->m_kind != OBJECT_KIND_INSTANCE) return nullptr;
    auto* object = static_cast<CPhysicsObject*>(instance->i_physicsobject);
    return object != nullptr && object->m_pBody != nullptr ? object : nullptr;
}

// For built-ins that cannot work without a body on the caller. Those for which a missing body is
// acceptable call BodyOf directly.
CPhysicsObject* BodyOrReport(CInstance* self)
{
    CPhysicsObject* object = BodyOf(self);
    if (object == nullptr) ReportScriptError("%s", kNoBody);
    return object;
}

// Reads the fixture id from argument 0, so a built-in using this must take the fixture first.
CPhysicsFixture* FixtureOrReport(RValue* args)
{
    CPhysicsFixture* fixture = CPhysicsFixture::Find(ArgToInt32(args, 0));
    if (fixture == nullptr) ReportScriptError("%s", kNoFixture);
    return fixture;
}

// Marked and deactivated instances are left out of target walks, as is anything that is not a
// plain instance.
bool Live(const CInstance* inst)
{
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE &&
           (inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0;
}

// Visits the live instances of a target; the visitor returns false to stop.
template <typename F> void ForEachTarget(int32_t target, CInstance* self, CInstance* other, F&& visit)
{
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other);
    while (CInstance* inst = InstanceIterator_Next(&it))
    {
        // The iterator moves on before the visitor runs, so the visitor's work on this instance
        // comes after the step.
        InstanceIterator_Advance(&it);
        // An instance that is not live is passed over without ending the walk; only the visitor's
        // false ends it.
        if (Live(inst) && !visit(inst)) return;
    }
}

// The shared signature lets each function be given to Padded as its TRoutine parameter. The macro
// can also follow a template header, as F_PhysicsApply4 does.
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// ---- World ----

BUILTIN(F_PhysicsWorldCreate)
{
    const float scale = ArgToFloat(args, 0);
    if (g_CurrentRoom == nullptr)
    {
        ReportScriptError("%s", kNoRoom);
        return;
    }
    // Newer data takes the speed from the global frame timing, made whole first; older data takes
    // it from the room.
    const int32_t speed = g_IsDataVersion2 ? Physics_WholeSpeed(FrameTiming_GetSpeed()) : g_CurrentRoom->m_speed;
    // Calling create again keeps the existing world and what it holds, and only replaces the scale
    // and the update speed. Deleting and rebuilding here would leave instances pointing at bodies
    // of the old world.
    if (CPhysicsWorld* world = g_CurrentRoom->m_pPhysicsWorld)
    {
        world->m_pixelToMetre = scale;
        world->m_updateSpeed = speed;
        return;
    }
    // The room's pointer is how World and the built-ins find this world later.
    g_CurrentRoom->m_pPhysicsWorld = new CPhysicsWorld(speed, scale);
}

BUILTIN(F_PhysicsWorldGravity)
{
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    // Gravity is handed over as the script gave it; the pixel scale is not applied here.
    if (CPhysicsWorld* world = WorldOrReport(true)) world->SetGravity(x, y);
}

BUILTIN(F_PhysicsWorldUpdateSpeed)
{
    const int32_t speed = ArgToInt32(args, 0);
    // Replaces the speed chosen at creation. A later physics_world_create call overwrites it
    // again.
    if (CPhysicsWorld* world = WorldOrReport(true)) world->m_updateSpeed = speed;
}

BUILTIN(F_PhysicsWorldUpdateIterations)
{
    const int32_t iterations = ArgToInt32(args, 0);
    if (CPhysicsWorld* world = WorldOrReport(true)) world->m_iterations = iterations;
}

BUILTIN(F_PhysicsWorldDrawDebug)
{
    const uint32_t flags = ArgToUint32(args, 0);
    // Passing false means a missing room is reported as a missing world, since nothing is being
    // created here.
    if (CPhysicsWorld* world = WorldOrReport(false)) world->DrawDebug(flags);
}

BUILTIN(F_PhysicsPauseEnable)
{
    const bool pause = ArgToBool(args, 0);
    // Uses World rather than WorldOrReport because this message carries the function name in
    // front.
    CPhysicsWorld* world = World();
    if (world == nullptr)
    {
        ReportScriptError("physics_pause_enable() %s", kNoWorld);
        return;
    }
    world->m_paused = pause;
}

// ---- Fixture definitions ----

BUILTIN(F_PhysicsFixtureCreate)
{
    // The id returned here is what scripts pass back as argument 0 of the other fixture built-ins,
    // where FixtureOrReport looks it up.
    SetRealValue(&result, double(CPhysicsFixture::Create()->m_id));
}

BUILTIN(F_PhysicsFixtureSetKinematic)
{
    // One way only: the call takes no value beyond the fixture, and no built-in in the table
    // clears the flag.
    if (CPhysicsFixture* f = FixtureOrReport(args)) f->m_kinematic = true;
}

BUILTIN(F_PhysicsFixtureSetAwake)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    // Kept beside m_def rather than in it, because in Box2D being awake is a property of a body,
    // not of a fixture.
    if (f != nullptr) f->m_awake = ArgToBool(args, 1);
}

BUILTIN(F_PhysicsFixtureSetDensity)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    // The m_def settings describe a fixture that is yet to be bound. Changing the density of one
    // already on a body goes through physics_set_density instead.
    if (f != nullptr) f->m_def.density = ArgToFloat(args, 1);
}

BUILTIN(F_PhysicsFixtureSetRestitution)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    if (f != nullptr) f->m_def.restitution = ArgToFloat(args, 1);
}

BUILTIN(F_PhysicsFixtureSetFriction)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    if (f == nullptr) return;
    const float friction = ArgToFloat(args, 1);
    // Negative friction becomes 0, so -0.5 is stored as 0. The setter for bound fixtures clamps in
    // the same way, while density and restitution are stored as given.
    f->m_def.friction = friction < 0.0f ? 0.0f : friction;
}

BUILTIN(F_PhysicsFixtureSetCollisionGroup)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    // The group index is 16 bits wide, so only values from -32768 to 32767 come through the cast
    // unchanged.
    if (f != nullptr) f->m_def.filter.groupIndex = int16_t(ArgToInt32(args, 1));
}

BUILTIN(F_PhysicsFixtureSetSensor)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    if (f != nullptr) f->m_def.isSensor = ArgToBool(args, 1);
}

BUILTIN(F_PhysicsFixtureSetLinearDamping)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    // Damping acts on the whole body in Box2D, so like the awake flag it is stored outside the
    // fixture definition.
    if (f != nullptr) f->m_linearDamping = ArgToFloat(args, 1);
}

BUILTIN(F_PhysicsFixtureSetAngularDamping)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    if (f != nullptr) f->m_angularDamping = ArgToFloat(args, 1);
}

// The scaled shape built-ins: the fixture, then the world.
CPhysicsFixture* ScaledFixture(RValue* args, float* scale)
{
    // The fixture is checked first, so a call with both a bad id and no world reports the fixture.
    // The scale is written only on success, and callers must not use it after a null return.
    CPhysicsFixture* f = FixtureOrReport(args);
    if (f == nullptr) return nullptr;
    CPhysicsWorld* world = World();
    if (world == nullptr)
    {
        ReportScriptError("%s", kNoWorld);
        return nullptr;
    }
    *scale = world->m_pixelToMetre;
    return f;
}

BUILTIN(F_PhysicsFixtureSetCircleShape)
{
    float s = 0.0f;
    // The radius turns from pixels into metres: with a scale of 0.1, a radius of 32 is set as 3.2.
    if (CPhysicsFixture* f = ScaledFixture(args, &s)) f->SetCircleShape(ArgToFloat(args, 1) * s);
}

BUILTIN(F_PhysicsFixtureSetBoxShape)
{
    float s = 0.0f;
    CPhysicsFixture* f = ScaledFixture(args, &s);
    if (f == nullptr) return;
    // Both sizes are scaled and passed on without halving, so they mean whatever SetBoxShape
    // expects of them.
    const float hw = ArgToFloat(args, 1), hh = ArgToFloat(args, 2);
    f->SetBoxShape(hw * s, hh * s);
}

BUILTIN(F_PhysicsFixtureSetEdgeShape)
{
    float s = 0.0f;
    CPhysicsFixture* f = ScaledFixture(args, &s);
    if (f == nullptr) return;
    const float x1 = ArgToFloat(args, 1), y1 = ArgToFloat(args, 2);
    const float x2 = ArgToFloat(args, 3), y2 = ArgToFloat(args, 4);
    // Both end points take the same scale, which keeps the direction of the edge.
    f->SetEdgeShape(x1 * s, y1 * s, x2 * s, y2 * s);
}

BUILTIN(F_PhysicsFixtureSetPolygonShape)
{
    // No length is given here, so no world is needed yet. The corners follow through
    // physics_fixture_add_point, which does need one for its scale.
    if (CPhysicsFixture* f = FixtureOrReport(args)) f->SetPolygonShape();
}

BUILTIN(F_PhysicsFixtureSetChainShape)
{
    CPhysicsFixture* f = FixtureOrReport(args);
    // Like the polygon, the chain gets its points later, so this step works without a world.
    if (f != nullptr) f->SetChainShape(ArgToBool(args, 1));
}

BUILTIN(F_PhysicsFixtureAddPoint)
{
    float s = 0.0f;
    CPhysicsFixture* f = ScaledFixture(args, &s);
    if (f == nullptr) return;
    const float x = ArgToFloat(args, 1), y = ArgToFloat(args, 2);
    // AddPoint signals a refusal by returning false without a cause, so one message lists the
    // conditions a polygon has to meet.
    if (!f->AddPoint(x * s, y * s))
        ReportScriptError("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

void BindExt(RValue& result, CInstance* self, RValue* args, int32_t target, float ox, float oy)
{
    // Set first, so -1 remains for a missing fixture, a missing world or a target with no live
    // instance.
    SetRealValue(&result, -1.0);
    CPhysicsFixture* f = FixtureOrReport(args);
    if (f == nullptr) return;
    CPhysicsWorld* world = World();
    if (world == nullptr)
    {
        ReportScriptError("%s", kNoBindWorld);
        return;
    }
    // The keyword other names the caller here: the walk has the caller as both.
    ForEachTarget(target, self, self, [&](CInstance* inst) {
        // Binds to each live target and overwrites the result each time: with three targets the
        // script gets the value of the third. The offsets are passed unscaled, unlike the shape
        // lengths.
        SetRealValue(&result, double(world->BindFixture(f, inst, false, ox, oy)));
        return true;
    });
}

BUILTIN(F_PhysicsFixtureBind)
{
    // The plain bind is the extended one with no offset.
    BindExt(result, self, args, ArgToInt32(args, 1), 0.0f, 0.0f);
}

BUILTIN(F_PhysicsFixtureBindExt)
{
    const int32_t target = ArgToInt32(args, 1);
    const float ox = ArgToFloat(args, 2), oy = ArgToFloat(args, 3);
    BindExt(result, self, args, target, ox, oy);
}

BUILTIN(F_PhysicsFixtureDelete)
{
    // Unlike the setters, this does not look the fixture up first, so no message about an unknown
    // id comes from here.
    CPhysicsFixture::Delete(ArgToInt32(args, 0));
}

// ---- The calling instance's body ----

// The body, and with `world` the world's scale; null after the message.
CPhysicsObject* Body(CInstance* self, bool world, float* scale)
{
    // A missing body is reported before a missing world. With world false the scale is left alone,
    // which is why callers start it at 0 and such callers do not use it.
    CPhysicsObject* object = BodyOrReport(self);
    if (object == nullptr || !world) return object;
    CPhysicsWorld* w = World();
    if (w == nullptr)
    {
        ReportScriptError("%s", kNoWorld);
        return nullptr;
    }
    *scale = w->m_pixelToMetre;
    return object;
}

// Four numbers: a point (scaled) and a vector (unscaled).
template <void (CPhysicsObject::*Apply)(float, float, float, float)> BUILTIN(F_PhysicsApply4)
{
    // One body serves force, impulse and their local forms, chosen by the member pointer in the
    // table. With a scale of 0.1, the point (64, 32) arrives as (6.4, 3.2), while the vector keeps
    // its numbers.
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    const float vx = ArgToFloat(args, 2), vy = ArgToFloat(args, 3);
    float s = 0.0f;
    if (CPhysicsObject* o = Body(self, true, &s)) (o->*Apply)(x * s, y * s, vx, vy);
}

BUILTIN(F_PhysicsApplyTorque)
{
    const float torque = ArgToFloat(args, 0);
    float s = 0.0f;
    // Torque has no position to scale, so the room's world is not asked for.
    if (CPhysicsObject* o = Body(self, false, &s)) o->ApplyTorque(torque);
}

BUILTIN(F_PhysicsApplyAngularImpulse)
{
    const float impulse = ArgToFloat(args, 0);
    float s = 0.0f;
    // The scale goes unused, but asking for it makes a missing world an error here, which it is
    // not for torque.
    if (CPhysicsObject* o = Body(self, true, &s)) o->ApplyAngularImpulse(impulse);
}

BUILTIN(F_PhysicsMassProperties)
{
    const float mass = ArgToFloat(args, 0), cx = ArgToFloat(args, 1), cy = ArgToFloat(args, 2);
    const float inertia = ArgToFloat(args, 3);
    float s = 0.0f;
    // Only the centre of mass is a length, so it alone is scaled; mass and inertia go through
    // unchanged.
    if (CPhysicsObject* o = Body(self, true, &s)) o->SetMassData(mass, cx * s, cy * s, inertia);
}

// Shared by the friction, density and restitution getters. The result is -1 when the caller has no
// body; for an id the body does not hold, the getter decides.
template <float (CPhysicsObject::*Get)(int32_t) const> BUILTIN(F_PhysicsGet)
{
    SetRealValue(&result, -1.0);
    const int32_t id = ArgToInt32(args, 0);
    float s = 0.0f;
    if (CPhysicsObject* o = Body(self, false, &s)) SetRealValue(&result, double((o->*Get)(id)));
}

// Shared by the three setters for bound fixtures. The second parameter is fixed at compile time
// and turns on the clamp to 0, which only friction uses.
template <void (CPhysicsObject::*Set)(int32_t, float), bool kNoNegative> BUILTIN(F_PhysicsSet)
{
    // The result is 0 whether or not the value could be set, so scripts cannot tell the two apart
    // by it.
    SetRealValue(&result, 0.0);
    const int32_t id = ArgToInt32(args, 0);
    float value = ArgToFloat(args, 1);
    if (kNoNegative && value < 0.0f) value = 0.0f;
    float s = 0.0f;
    if (CPhysicsObject* o = Body(self, false, &s)) (o->*Set)(id, value);
}

// ---- Others ----

BUILTIN(F_PhysicsTestOverlap)
{
    SetRealValue(&result, 0.0);
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1), angle = ArgToFloat(args, 2);
    const int32_t target = ArgToInt32(args, 3);
    // The caller needs a body of its own even before any target is looked at; its pointer is not
    // needed, because TestOverlap takes the instance.
    if (BodyOrReport(self) == nullptr) return;
    CPhysicsWorld* world = World();
    if (world == nullptr)
    {
        ReportScriptError("%s", kNoWorld);
        return;
    }
    const float s = world->m_pixelToMetre;
    // The angle is not negated here, unlike the image angle.
    const float radians = angle * kPi / 180.0f;
    // A target of -1 is turned into the iterator's own constant for the caller. The walk stops at
    // the first overlap, since one hit settles the answer; returning true means keep looking.
    ForEachTarget(target == -1 ? ITERATE_SELF : target, self, other, [&](CInstance* inst) {
        if (!world->TestOverlap(self, inst, x * s, y * s, radians)) return true;
        SetRealValue(&result, 1.0);
        return false;
    });
}

BUILTIN(F_PhysicsRemoveFixture)
{
    // Stays at -1 when no live target has a body, which differs from 0, where a body was found but
    // the removal failed.
    SetRealValue(&result, -1.0);
    const int32_t target = ArgToInt32(args, 0), id = ArgToInt32(args, 1);
    if (World() == nullptr)
    {
        ReportScriptError("%s", kNoBindWorld);
        return;
    }
    // Here the real other is passed on, unlike in BindExt, so the keyword names the other instance
    // of the running event.
    ForEachTarget(target, self, other, [&](CInstance* inst) {
        // Targets without a body leave the result alone. Among the rest the last one decides: a
        // removal followed by a failed one returns 0.
        if (CPhysicsObject* o = BodyOf(inst)) SetRealValue(&result, o->RemoveFixture(id) ? 1.0 : 0.0);
        return true;
    });
}

BUILTIN(F_PhysicsDrawDebug)
{
    CPhysicsWorld* world = World();
    if (world == nullptr)
    {
        ReportScriptError("%s", kNoWorld);
        return;
    }
    // An instance without a body is skipped with no message, so the call can sit in a draw event
    // shared by mixed instances. The inverse scale turns metres back into pixels: 0.1 gives a
    // factor of 10.
    if (CPhysicsObject* o = BodyOf(self)) o->DrawDebug(1.0f / world->m_pixelToMetre);
}

// Calls may hand fewer arguments than the registered count: the missing ones read as undefined,
// which the argument readers refuse, and nothing is read past what was given.
template <TRoutine F, int32_t N> BUILTIN(Padded)
{
    // A full call goes straight through on the caller's own array, without copying.
    if (argc >= N)
    {
        F(result, self, other, argc, args);
        return;
    }
    // An array needs at least one element in C++, hence the 1 for functions without arguments.
    // Those never get here, since any argc of 0 or more already passes the test above.
    RValue padded[N > 0 ? N : 1];
    // With four registered and two given, slots 0 and 1 are copied and slots 2 and 3 become
    // undefined.
    for (int32_t i = 0; i < N; ++i)
    {
        if (i < argc)
            padded[i] = args[i];
        else
            SetUndefined(&padded[i]);
    }
    // The original argc goes along, not N, so the callee can still tell how many arguments were
    // really given.
    F(result, self, other, argc, padded);
}

// These need names because the preprocessor would split F_PhysicsSet<..., true> at its comma and
// hand ROW one argument too many.
constexpr TRoutine F_PhysicsSetFriction = F_PhysicsSet<&CPhysicsObject::SetFriction, true>;
constexpr TRoutine F_PhysicsSetDensity = F_PhysicsSet<&CPhysicsObject::SetDensity, false>;
constexpr TRoutine F_PhysicsSetRestitution = F_PhysicsSet<&CPhysicsObject::SetRestitution, false>;

// Uses n for both the padding and the registered count, so the two cannot drift apart. It must be
// at least one more than the highest argument index the function reads, or a short call would read
// past the padded array.
#define ROW(name, fn, n) {name, Padded<fn, n>, n}

// In registration order.
const BuiltinTableRow kPhysicsBuiltins[] = {
    ROW("physics_world_create", F_PhysicsWorldCreate, 1),
    ROW("physics_world_gravity", F_PhysicsWorldGravity, 2),
    ROW("physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1),
    ROW("physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1),
    ROW("physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1),
    ROW("physics_pause_enable", F_PhysicsPauseEnable, 1),
    ROW("physics_fixture_create", F_PhysicsFixtureCreate, 0),
    ROW("physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1),
    ROW("physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2),
    ROW("physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2),
    ROW("physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2),
    ROW("physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2),
    ROW("physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2),
    ROW("physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2),
    ROW("physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2),
    ROW("physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2),
    ROW("physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2),
    ROW("physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3),
    ROW("physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5),
    ROW("physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1),
    ROW("physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2),
    ROW("physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3),
    ROW("physics_fixture_bind", F_PhysicsFixtureBind, 2),
    ROW("physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4),
    ROW("physics_fixture_delete", F_PhysicsFixtureDelete, 1),
    ROW("physics_apply_force", F_PhysicsApply4<&CPhysicsObject::ApplyForce>, 4),
    ROW("physics_apply_impulse", F_PhysicsApply4<&CPhysicsObject::ApplyImpulse>, 4),
    ROW("physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1),
    ROW("physics_apply_local_force", F_PhysicsApply4<&CPhysicsObject::ApplyLocalForce>, 4),
    ROW("physics_apply_local_impulse", F_PhysicsApply4<&CPhysicsObject::ApplyLocalImpulse>, 4),
    ROW("physics_apply_torque", F_PhysicsApplyTorque, 1),
    ROW("physics_mass_properties", F_PhysicsMassProperties, 4),
    ROW("physics_draw_debug", F_PhysicsDrawDebug, 0),
    ROW("physics_test_overlap", F_PhysicsTestOverlap, 4),
    ROW("physics_remove_fixture", F_PhysicsRemoveFixture, 2),
    ROW("physics_get_friction", F_PhysicsGet<&CPhysicsObject::GetFriction>, 1),
    ROW("physics_get_density", F_PhysicsGet<&CPhysicsObject::GetDensity>, 1),
    ROW("physics_get_restitution", F_PhysicsGet<&CPhysicsObject::GetRestitution>, 1),
    ROW("physics_set_friction", F_PhysicsSetFriction, 2),
    ROW("physics_set_density", F_PhysicsSetDensity, 2),
    ROW("physics_set_restitution", F_PhysicsSetRestitution, 2),
    ROW("physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7),
    ROW("physics_joint_rope_create", F_PhysicsJointRopeCreate, 8),
    ROW("physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11),
    ROW("physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13),
    ROW("physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12),
    ROW("physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12),
    ROW("physics_joint_gear_create", F_PhysicsJointGearCreate, 5),
    ROW("physics_joint_weld_create", F_PhysicsJointWeldCreate, 8),
    ROW("physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7),
    ROW("physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2),
    ROW("physics_joint_get_value", F_PhysicsJointGetValue, 2),
    ROW("physics_joint_set_value", F_PhysicsJointSetValue, 3),
    ROW("physics_joint_delete", F_PhysicsJointDelete, 1),
    ROW("physics_particle_create", F_PhysicsParticleCreate, 8),
    ROW("physics_particle_delete", F_PhysicsParticleDelete, 1),
    ROW("physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3),
    ROW("physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4),
    ROW("physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1),
    ROW("physics_particle_set_flags", F_PhysicsParticleSetFlags, 2),
    ROW("physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2),
    ROW("physics_particle_draw", F_PhysicsParticleDraw, 4),
    ROW("physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9),
    ROW("physics_particle_count", F_PhysicsParticleCount, 0),
    ROW("physics_particle_get_data", F_PhysicsParticleGetData, 2),
    ROW("physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 3),
    ROW("physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12),
    ROW("physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2),
    ROW("physics_particle_group_box", F_PhysicsParticleGroupBox, 3),
    ROW("physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1),
    ROW("physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3),
    ROW("physics_particle_group_end", F_PhysicsParticleGroupEnd, 0),
    ROW("physics_particle_group_join", F_PhysicsParticleGroupJoin, 2),
    ROW("physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1),
    ROW("physics_particle_group_count", F_PhysicsParticleGroupCount, 1),
    ROW("physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3),
    ROW("physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1),
    ROW("physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1),
    ROW("physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1),
    ROW("physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1),
    ROW("physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1),
    ROW("physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1),
    ROW("physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1),
    ROW("physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1),
    ROW("physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1),
    ROW("physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1),
    ROW("physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2),
    ROW("physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1),
    ROW("physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0),
    ROW("physics_particle_get_radius", F_PhysicsParticleGetRadius, 0),
    ROW("physics_particle_get_density", F_PhysicsParticleGetDensity, 0),
    ROW("physics_particle_get_damping", F_PhysicsParticleGetDamping, 0),
    ROW("physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0),
    ROW("physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1),
    ROW("physics_particle_set_radius", F_PhysicsParticleSetRadius, 1),
    ROW("physics_particle_set_density", F_PhysicsParticleSetDensity, 1),
    ROW("physics_particle_set_damping", F_PhysicsParticleSetDamping, 1),
    ROW("physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1),
};
} // namespace

// The only function here visible to the rest of the program. The scripts' physics functions,
// including the joint and particle ones defined elsewhere, become known through this one table.
void Physics_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(kPhysicsBuiltins);
}
