// The phy_ instance built-in variables: an instance's physics body in room pixels and degrees.
// Bodies work in metres and radians; the room's world gives the scale between the two.
#include <cmath>

#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"

namespace
{
// Single precision keeps the angle conversions below in float until Real widens the result.
constexpr float kPi = 3.1415927f;

// Writes all three parts of a number result. The old content of out is overwritten without being
// released, so out must not own anything.
void Real(RValue* out, double value)
{
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

// A null instance gives a null wrapper, so callers need just one test for both no instance and no
// physics.
CPhysicsObject* PhysicsOf(CInstance* self)
{
    return self != nullptr ? static_cast<CPhysicsObject*>(self->i_physicsobject) : nullptr;
}
// Goes through the wrapper, so null means that the instance, its wrapper or the wrapper's body is
// absent.
b2Body* BodyOf(CInstance* self)
{
    CPhysicsObject* p = PhysicsOf(self);
    return p != nullptr ? p->m_pBody : nullptr;
}
// Null stands for both no room and a room without physics. A result that is not null therefore
// also proves that g_CurrentRoom is set, which FrameSpeed relies on when it is called under
// ReadInWorld.
CPhysicsWorld* World() { return g_CurrentRoom != nullptr ? g_CurrentRoom->m_pPhysicsWorld : nullptr; }

// Frames per second for the per-frame speeds.
float FrameSpeed()
{
    // Version 2 data has one speed for the whole game, while older data keeps it in the room. The
    // zero for a missing room is not reached from the accessors below, as they need a world first.
    if (g_IsDataVersion2) return float(FrameTiming_GetSpeed());
    return g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_speed) : 0.0f;
}

// Reports the error and returns false, so a setter can hand the result straight back as its own
// failure. The name is tested link by link because the message formats it with %s, which needs a
// real string.
bool NoPhysicsError(CInstance* self)
{
    const char* name = self != nullptr && self->m_pObject != nullptr && self->m_pObject->m_name != nullptr
                           ? self->m_pObject->m_name
                           : "<undefined>";
    ReportScriptError("Can not set the physics property for object \"%s\", as physics have not been enabled for "
                      "this object.",
                      name);
    return false;
}
// The room's counterpart of NoPhysicsError, used when the instance may well have a body but no
// world gives the scale.
bool NoWorldError()
{
    ReportScriptError("Can not set any physics properties as physics has not been in this room.");
    return false;
}

// The setters that need only the instance's body.
template <typename F> bool WithBody(CInstance* self, F&& apply)
{
    // The wrapper and its body are both checked before apply runs, so the lambdas use them without
    // tests. Setters change the body through the wrapper p and use the raw body just to read the
    // other coordinate.
    CPhysicsObject* p = PhysicsOf(self);
    if (p == nullptr || p->m_pBody == nullptr) return NoPhysicsError(self);
    apply(p, p->m_pBody);
    return true;
}
// The setters in room units: nothing without a room, then the world and the body are needed.
template <typename F> bool WithWorld(CInstance* self, F&& apply)
{
    // Without a room the write is dropped and still counts as handled, so no error is raised.
    // After that the world is tested before the body, so an instance that lacks both gets the
    // room's message and not the object's.
    if (g_CurrentRoom == nullptr) return true;
    CPhysicsWorld* world = World();
    if (world == nullptr) return NoWorldError();
    CPhysicsObject* p = PhysicsOf(self);
    if (p == nullptr || p->m_pBody == nullptr) return NoPhysicsError(self);
    apply(p, p->m_pBody, world->m_pixelToMetre);
    return true;
}
// Getters: undefined without a body (or, for room units, without a room or world).
template <typename F> bool ReadBody(CInstance* self, RValue* out, F&& read)
{
    // A missing body is not an error for a read: the result is undefined and the call still
    // succeeds, unlike the setters, which report it.
    b2Body* body = BodyOf(self);
    if (body == nullptr)
        SetUndefined(out);
    else
        Real(out, read(body));
    return true;
}
// The scale passed to read is metres per pixel, so getters divide by it and setters multiply. With
// a scale of 0.1, a body at 5 metres reads as 50 pixels, and writing 50 puts it back at 5 metres.
template <typename F> bool ReadInWorld(CInstance* self, RValue* out, F&& read)
{
    b2Body* body = BodyOf(self);
    CPhysicsWorld* world = World();
    if (body == nullptr || world == nullptr)
        SetUndefined(out);
    else
        Real(out, read(PhysicsOf(self), body, world->m_pixelToMetre));
    // Success is returned in both cases, since undefined is a valid answer here.
    return true;
}

// Narrows a script number to float, the precision the body's values are kept in.
float In(RValue* value) { return float(Builtin_Real(value)); }

bool Get_rotation(CInstance* self, int32_t, RValue* out)
{
    // The body's angle is in radians: 1.5707964 x 180 / 3.1415927 gives 90 degrees.
    return ReadBody(self, out, [](b2Body* b) { return b->GetAngle() * 180.0f / kPi; });
}
bool Set_rotation(CInstance* self, int32_t, RValue* value)
{
    // The value is converted outside the lambda, so the conversion happens even when there turns
    // out to be no body. The setters below keep this order. The wrapper is given degrees, unlike
    // the body's own getter, which gives radians.
    const float degrees = In(value);
    return WithBody(self, [&](CPhysicsObject* p, b2Body*) { p->SetRotation(degrees); });
}
bool Get_position_x(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, b2Body* b, float s) { return b->GetPosition().x / s; });
}
bool Set_position_x(CInstance* self, int32_t, RValue* value)
{
    const float x = In(value);
    // Only x comes from the script. The body's y is already in metres and is passed back unscaled;
    // multiplying it by s as well would move the body along y.
    return WithWorld(self, [&](CPhysicsObject* p, b2Body* b, float s) { p->SetPosition(x * s, b->GetPosition().y); });
}
bool Get_position_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, b2Body* b, float s) { return b->GetPosition().y / s; });
}
bool Set_position_y(CInstance* self, int32_t, RValue* value)
{
    const float y = In(value);
    // Mirror of the x setter: x is passed back in metres and y alone is scaled.
    return WithWorld(self, [&](CPhysicsObject* p, b2Body* b, float s) { p->SetPosition(b->GetPosition().x, y * s); });
}
bool Get_angular_velocity(CInstance* self, int32_t, RValue* out)
{
    // Radians per second become degrees per second by the same factor as the rotation.
    return ReadBody(self, out, [](b2Body* b) { return b->GetAngularVelocity() * 180.0f / kPi; });
}
bool Set_angular_velocity(CInstance* self, int32_t, RValue* value)
{
    const float degrees = In(value);
    return WithBody(self, [&](CPhysicsObject* p, b2Body*) { p->SetAngularVelocity(degrees); });
}
bool Get_linear_velocity_x(CInstance* self, int32_t, RValue* out)
{
    // Metres per second divided by metres per pixel gives pixels per second, with no frame rate
    // involved; the speed variables below add that step.
    return ReadInWorld(self, out, [](CPhysicsObject*, b2Body* b, float s) { return b->GetLinearVelocity().x / s; });
}
bool Set_linear_velocity_x(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    // The wrapper sets both components at once, so the one not being written is read back from the
    // body to keep it unchanged.
    return WithWorld(self, [&](CPhysicsObject* p, b2Body* b, float s) {
        p->SetLinearVelocity(v * s, b->GetLinearVelocity().y);
    });
}
bool Get_linear_velocity_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, b2Body* b, float s) { return b->GetLinearVelocity().y / s; });
}
bool Set_linear_velocity_y(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, b2Body* b, float s) {
        p->SetLinearVelocity(b->GetLinearVelocity().x, v * s);
    });
}
bool Get_speed_x(CInstance* self, int32_t, RValue* out)
{
    // Dividing by the frame rate turns pixels per second into pixels per frame. With a scale of
    // 0.1 and 60 frames per second, 30 metres per second is 300 pixels per second and reads as 5.
    return ReadInWorld(self, out,
                       [](CPhysicsObject*, b2Body* b, float s) { return b->GetLinearVelocity().x / s / FrameSpeed(); });
}
bool Set_speed_x(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, b2Body* b, float s) {
        // The getter's steps reversed: 5 pixels per frame x 0.1 x 60 gives 30 metres per second.
        // The other component stays in metres per second and takes no factor.
        p->SetLinearVelocity(v * s * FrameSpeed(), b->GetLinearVelocity().y);
    });
}
bool Get_speed_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out,
                       [](CPhysicsObject*, b2Body* b, float s) { return b->GetLinearVelocity().y / s / FrameSpeed(); });
}
bool Set_speed_y(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, b2Body* b, float s) {
        p->SetLinearVelocity(b->GetLinearVelocity().x, v * s * FrameSpeed());
    });
}
bool Get_angular_damping(CInstance* self, int32_t, RValue* out)
{
    // Damping has no length or angle unit in it, so the value passes both ways without scaling.
    return ReadBody(self, out, [](b2Body* b) { return b->GetAngularDamping(); });
}
bool Set_angular_damping(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithBody(self, [&](CPhysicsObject* p, b2Body*) { p->SetAngularDamping(v); });
}
bool Get_linear_damping(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](b2Body* b) { return b->GetLinearDamping(); });
}
bool Set_linear_damping(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithBody(self, [&](CPhysicsObject* p, b2Body*) { p->SetLinearDamping(v); });
}
bool Get_bullet(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](b2Body* b) { return b->IsBullet() ? 1.0 : 0.0; });
}
bool Set_bullet(CInstance* self, int32_t, RValue* value)
{
    // Script truth here means above one half: 0.5 itself counts as off and 1 as on. The other two
    // switches below use the same test.
    const bool on = Builtin_Real(value) > 0.5;
    return WithBody(self, [&](CPhysicsObject* p, b2Body*) { p->SetBullet(on); });
}
bool Get_fixed_rotation(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out,
                    [](b2Body* b) { return b->IsFixedRotation() ? 1.0 : 0.0; });
}
bool Set_fixed_rotation(CInstance* self, int32_t, RValue* value)
{
    const bool on = Builtin_Real(value) > 0.5;
    return WithBody(self, [&](CPhysicsObject* p, b2Body*) { p->SetFixedRotation(on); });
}
bool Get_active(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](b2Body* b) { return b->IsEnabled() ? 1.0 : 0.0; });
}
bool Set_active(CInstance* self, int32_t, RValue* value)
{
    const bool on = Builtin_Real(value) > 0.5;
    return WithBody(self, [&](CPhysicsObject* p, b2Body*) { p->SetActive(on); });
}
bool Get_mass(CInstance* self, int32_t, RValue* out)
{
    // Mass is given in the body's own unit and not scaled to pixels, so ReadBody is enough and no
    // world is needed.
    return ReadBody(self, out, [](b2Body* b) { return b->GetMass(); });
}
bool Get_inertia(CInstance* self, int32_t, RValue* out)
{
    // About the body origin: the kit adds mass x |local centre|^2 to the central inertia.
    return ReadBody(self, out, [](b2Body* b) { return b->GetInertia(); });
}
bool Get_com_x(CInstance* self, int32_t, RValue* out)
{
    // This is the centre of mass in world coordinates, which differs from phy_position_x when the
    // fixtures are not balanced around the body's origin.
    return ReadInWorld(self, out, [](CPhysicsObject*, b2Body* b, float s) { return b->GetWorldCenter().x / s; });
}
bool Get_com_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, b2Body* b, float s) { return b->GetWorldCenter().y / s; });
}
bool Get_speed(CInstance* self, int32_t, RValue* out)
{
    // The length of the per-frame velocity, so it has no sign: components of 3 and 4 pixels per
    // frame give 5. Both are scaled before the root is taken, which makes the result agree with
    // phy_speed_x and phy_speed_y.
    return ReadInWorld(self, out, [](CPhysicsObject*, b2Body* b, float s) {
        const float fps = FrameSpeed();
        const float x = b->GetLinearVelocity().x / s / fps;
        const float y = b->GetLinearVelocity().y / s / fps;
        return std::sqrt(x * x + y * y);
    });
}
bool Get_dynamic(CInstance* self, int32_t, RValue* out)
{
    // A static body gives 0 here and for the kinematic test as well, so a script can tell the
    // three body types apart with the two variables.
    return ReadBody(self, out, [](b2Body* b) { return b->GetType() == b2_dynamicBody ? 1.0 : 0.0; });
}
bool Get_kinematic(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](b2Body* b) { return b->GetType() == b2_kinematicBody ? 1.0 : 0.0; });
}
bool Get_sleeping(CInstance* self, int32_t, RValue* out)
{
    // The body stores the opposite state, hence the negation.
    return ReadBody(self, out, [](b2Body* b) { return !b->IsAwake() ? 1.0 : 0.0; });
}
bool Get_position_xprevious(CInstance* self, int32_t, RValue* out)
{
    // The previous position is kept by the wrapper in metres, since the body itself knows just its
    // current one.
    return ReadInWorld(self, out,
                       [](CPhysicsObject* p, b2Body*, float s) { return p->m_previousPosition.x / s; });
}
bool Get_position_yprevious(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out,
                       [](CPhysicsObject* p, b2Body*, float s) { return p->m_previousPosition.y / s; });
}
bool Get_collision_points(CInstance* self, int32_t, RValue* out)
{
    // The count needs no scale. ReadInWorld is used because it has already proved that the world
    // exists, so World() can be dereferenced inside the lambda.
    return ReadInWorld(self, out, [&](CPhysicsObject*, b2Body*, float) {
        return double(World()->GetContactPointCount(self));
    });
}

// One coordinate of a contact point or normal: negative indices are an error (with a room); an
// index the contact does not have leaves the value unset.
bool ContactRead(CInstance* self, int32_t index, RValue* out, const char* name, bool normal, bool wantY)
{
    // Undefined is set up front, so the early returns below leave a valid result. A coordinate
    // that is found or an absent contact then overwrites it.
    SetUndefined(out);
    // This comes before the index test, so a negative index on an instance without a body reads as
    // undefined and raises no error.
    if (BodyOf(self) == nullptr || g_CurrentRoom == nullptr) return true;
    if (index < 0)
    {
        ReportScriptError("Invalid index passed to %s %d", name, index);
        return false;
    }
    CPhysicsWorld* world = World();
    if (world == nullptr) return true;
    float x = 0.0f, y = 0.0f;
    // Both coordinates are fetched in one call and wantY picks one afterwards, so the four getters
    // can share this routine.
    const bool found = normal ? world->GetContactNormal(self, index, &x, &y) : world->GetContactPoint(self, index, &x, &y);
    if (found)
        Real(out, wantY ? y : x);
    else
    {
        out->v64 = 0;
        out->flags = 0;
        out->kind = VALUE_UNSET;
    }
    return true;
}
bool Get_collision_x(CInstance* self, int32_t index, RValue* out)
{
    return ContactRead(self, index, out, "phy_collision_x", false, false);
}
bool Get_collision_y(CInstance* self, int32_t index, RValue* out)
{
    return ContactRead(self, index, out, "phy_collision_y", false, true);
}
bool Get_col_normal_x(CInstance* self, int32_t index, RValue* out)
{
    return ContactRead(self, index, out, "phy_col_normal_x", true, false);
}
bool Get_col_normal_y(CInstance* self, int32_t index, RValue* out)
{
    return ContactRead(self, index, out, "phy_col_normal_y", true, true);
}
} // namespace

// Connects the script names to the accessors above; a null setter means that none is supplied for
// that variable. The names of the four contact variables are repeated in the error texts passed to
// ContactRead, so both places must change together.
void RegisterPhysicsBuiltins()
{
    AddBuiltinVariable("phy_rotation", Get_rotation, Set_rotation);
    AddBuiltinVariable("phy_position_x", Get_position_x, Set_position_x);
    AddBuiltinVariable("phy_position_y", Get_position_y, Set_position_y);
    AddBuiltinVariable("phy_angular_velocity", Get_angular_velocity, Set_angular_velocity);
    AddBuiltinVariable("phy_linear_velocity_x", Get_linear_velocity_x, Set_linear_velocity_x);
    AddBuiltinVariable("phy_linear_velocity_y", Get_linear_velocity_y, Set_linear_velocity_y);
    AddBuiltinVariable("phy_speed_x", Get_speed_x, Set_speed_x);
    AddBuiltinVariable("phy_speed_y", Get_speed_y, Set_speed_y);
    AddBuiltinVariable("phy_angular_damping", Get_angular_damping, Set_angular_damping);
    AddBuiltinVariable("phy_linear_damping", Get_linear_damping, Set_linear_damping);
    AddBuiltinVariable("phy_bullet", Get_bullet, Set_bullet);
    AddBuiltinVariable("phy_fixed_rotation", Get_fixed_rotation, Set_fixed_rotation);
    AddBuiltinVariable("phy_active", Get_active, Set_active);
    AddBuiltinVariable("phy_mass", Get_mass, nullptr);
    AddBuiltinVariable("phy_inertia", Get_inertia, nullptr);
    AddBuiltinVariable("phy_com_x", Get_com_x, nullptr);
    AddBuiltinVariable("phy_com_y", Get_com_y, nullptr);
    AddBuiltinVariable("phy_speed", Get_speed, nullptr);
    AddBuiltinVariable("phy_dynamic", Get_dynamic, nullptr);
    AddBuiltinVariable("phy_kinematic", Get_kinematic, nullptr);
    AddBuiltinVariable("phy_sleeping", Get_sleeping, nullptr);
    AddBuiltinVariable("phy_position_xprevious", Get_position_xprevious, nullptr);
    AddBuiltinVariable("phy_position_yprevious", Get_position_yprevious, nullptr);
    AddBuiltinVariable("phy_collision_points", Get_collision_points, nullptr);
    AddBuiltinVariable("phy_collision_x", Get_collision_x, nullptr);
    AddBuiltinVariable("phy_collision_y", Get_collision_y, nullptr);
    AddBuiltinVariable("phy_col_normal_x", Get_col_normal_x, nullptr);
    AddBuiltinVariable("phy_col_normal_y", Get_col_normal_y, nullptr);
}
