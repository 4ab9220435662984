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
#include "Files/Runner/Runner_General.h"

namespace
{
constexpr float kPi = 3.1415927f;

void Real(RValue* out, double value)
{
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

CPhysicsObject* PhysicsOf(CInstance* self)
{
    return self != nullptr ? static_cast<CPhysicsObject*>(self->i_physicsobject) : nullptr;
}
PhysicsBody* BodyOf(CInstance* self)
{
    CPhysicsObject* p = PhysicsOf(self);
    return p != nullptr ? p->m_pBody : nullptr;
}
CPhysicsWorld* World() { return g_CurrentRoom != nullptr ? g_CurrentRoom->m_pPhysicsWorld : nullptr; }

// Frames per second for the per-frame speeds.
float FrameSpeed()
{
    if (g_IsDataVersion2) return float(FrameTiming_GetSpeed());
    return g_CurrentRoom != nullptr ? float(g_CurrentRoom->m_speed) : 0.0f;
}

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
bool NoWorldError()
{
    ReportScriptError("Can not set any physics properties as physics has not been in this room.");
    return false;
}

// The setters that need only the instance's body.
template <typename F> bool WithBody(CInstance* self, F&& apply)
{
    CPhysicsObject* p = PhysicsOf(self);
    if (p == nullptr || p->m_pBody == nullptr) return NoPhysicsError(self);
    apply(p, p->m_pBody);
    return true;
}
// The setters in room units: nothing without a room, then the world and the body are needed.
template <typename F> bool WithWorld(CInstance* self, F&& apply)
{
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
    PhysicsBody* body = BodyOf(self);
    if (body == nullptr)
        SetUndefined(out);
    else
        Real(out, read(body));
    return true;
}
template <typename F> bool ReadInWorld(CInstance* self, RValue* out, F&& read)
{
    PhysicsBody* body = BodyOf(self);
    CPhysicsWorld* world = World();
    if (body == nullptr || world == nullptr)
        SetUndefined(out);
    else
        Real(out, read(PhysicsOf(self), body, world->m_pixelToMetre));
    return true;
}

float In(RValue* value) { return float(Builtin_Real(value)); }

bool Get_rotation(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return b->angle * 180.0f / kPi; });
}
bool Set_rotation(CInstance* self, int32_t, RValue* value)
{
    const float degrees = In(value);
    return WithBody(self, [&](CPhysicsObject* p, PhysicsBody*) { p->SetRotation(degrees); });
}
bool Get_position_x(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, PhysicsBody* b, float s) { return b->position.x / s; });
}
bool Set_position_x(CInstance* self, int32_t, RValue* value)
{
    const float x = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, PhysicsBody* b, float s) { p->SetPosition(x * s, b->position.y); });
}
bool Get_position_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, PhysicsBody* b, float s) { return b->position.y / s; });
}
bool Set_position_y(CInstance* self, int32_t, RValue* value)
{
    const float y = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, PhysicsBody* b, float s) { p->SetPosition(b->position.x, y * s); });
}
bool Get_angular_velocity(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return b->angularVelocity * 180.0f / kPi; });
}
bool Set_angular_velocity(CInstance* self, int32_t, RValue* value)
{
    const float degrees = In(value);
    return WithBody(self, [&](CPhysicsObject* p, PhysicsBody*) { p->SetAngularVelocity(degrees); });
}
bool Get_linear_velocity_x(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, PhysicsBody* b, float s) { return b->linearVelocity.x / s; });
}
bool Set_linear_velocity_x(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, PhysicsBody* b, float s) {
        p->SetLinearVelocity(v * s, b->linearVelocity.y);
    });
}
bool Get_linear_velocity_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, PhysicsBody* b, float s) { return b->linearVelocity.y / s; });
}
bool Set_linear_velocity_y(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, PhysicsBody* b, float s) {
        p->SetLinearVelocity(b->linearVelocity.x, v * s);
    });
}
bool Get_speed_x(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out,
                       [](CPhysicsObject*, PhysicsBody* b, float s) { return b->linearVelocity.x / s / FrameSpeed(); });
}
bool Set_speed_x(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, PhysicsBody* b, float s) {
        p->SetLinearVelocity(v * s * FrameSpeed(), b->linearVelocity.y);
    });
}
bool Get_speed_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out,
                       [](CPhysicsObject*, PhysicsBody* b, float s) { return b->linearVelocity.y / s / FrameSpeed(); });
}
bool Set_speed_y(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithWorld(self, [&](CPhysicsObject* p, PhysicsBody* b, float s) {
        p->SetLinearVelocity(b->linearVelocity.x, v * s * FrameSpeed());
    });
}
bool Get_angular_damping(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return b->angularDamping; });
}
bool Set_angular_damping(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithBody(self, [&](CPhysicsObject*, PhysicsBody* b) { b->angularDamping = v; });
}
bool Get_linear_damping(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return b->linearDamping; });
}
bool Set_linear_damping(CInstance* self, int32_t, RValue* value)
{
    const float v = In(value);
    return WithBody(self, [&](CPhysicsObject*, PhysicsBody* b) { b->linearDamping = v; });
}
bool Get_bullet(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return (b->flags & PHYSICS_FLAG_BULLET) != 0 ? 1.0 : 0.0; });
}
bool Set_bullet(CInstance* self, int32_t, RValue* value)
{
    const bool on = Builtin_Real(value) > 0.5;
    return WithBody(self, [&](CPhysicsObject*, PhysicsBody* b) {
        b->flags = on ? b->flags | PHYSICS_FLAG_BULLET : b->flags & ~PHYSICS_FLAG_BULLET;
    });
}
bool Get_fixed_rotation(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out,
                    [](PhysicsBody* b) { return (b->flags & PHYSICS_FLAG_FIXED_ROTATION) != 0 ? 1.0 : 0.0; });
}
bool Set_fixed_rotation(CInstance* self, int32_t, RValue* value)
{
    const bool on = Builtin_Real(value) > 0.5;
    return WithBody(self, [&](CPhysicsObject* p, PhysicsBody*) { p->SetFixedRotation(on); });
}
bool Get_active(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return (b->flags & PHYSICS_FLAG_ACTIVE) != 0 ? 1.0 : 0.0; });
}
bool Set_active(CInstance* self, int32_t, RValue* value)
{
    const bool on = Builtin_Real(value) > 0.5;
    return WithBody(self, [&](CPhysicsObject* p, PhysicsBody*) { p->SetActive(on); });
}
bool Get_mass(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return b->mass; });
}
bool Get_inertia(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) {
        return b->inertia + b->mass * (b->localCentre.x * b->localCentre.x + b->localCentre.y * b->localCentre.y);
    });
}
bool Get_com_x(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, PhysicsBody* b, float s) { return b->worldCentre.x / s; });
}
bool Get_com_y(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, PhysicsBody* b, float s) { return b->worldCentre.y / s; });
}
bool Get_speed(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [](CPhysicsObject*, PhysicsBody* b, float s) {
        const float fps = FrameSpeed();
        const float x = b->linearVelocity.x / s / fps;
        const float y = b->linearVelocity.y / s / fps;
        return std::sqrt(x * x + y * y);
    });
}
bool Get_dynamic(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return b->type == PHYSICS_BODY_DYNAMIC ? 1.0 : 0.0; });
}
bool Get_kinematic(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return b->type == PHYSICS_BODY_KINEMATIC ? 1.0 : 0.0; });
}
bool Get_sleeping(CInstance* self, int32_t, RValue* out)
{
    return ReadBody(self, out, [](PhysicsBody* b) { return (b->flags & PHYSICS_FLAG_AWAKE) == 0 ? 1.0 : 0.0; });
}
bool Get_position_xprevious(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out,
                       [](CPhysicsObject* p, PhysicsBody*, float s) { return p->m_previousPosition.x / s; });
}
bool Get_position_yprevious(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out,
                       [](CPhysicsObject* p, PhysicsBody*, float s) { return p->m_previousPosition.y / s; });
}
bool Get_collision_points(CInstance* self, int32_t, RValue* out)
{
    return ReadInWorld(self, out, [&](CPhysicsObject*, PhysicsBody*, float) {
        return double(World()->GetContactPointCount(self));
    });
}

// One coordinate of a contact point or normal: negative indices are an error (with a room); an
// index the contact does not have leaves the value unset.
bool ContactRead(CInstance* self, int32_t index, RValue* out, const char* name, bool normal, bool wantY)
{
    SetUndefined(out);
    if (BodyOf(self) == nullptr || g_CurrentRoom == nullptr) return true;
    if (index < 0)
    {
        ReportScriptError("Invalid index passed to %s %d", name, index);
        return false;
    }
    CPhysicsWorld* world = World();
    if (world == nullptr) return true;
    float x = 0.0f, y = 0.0f;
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
