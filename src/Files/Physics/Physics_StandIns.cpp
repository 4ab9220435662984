// stand-in: the physics layer over the kit is not built yet. No instance or room makes a body or a
// world until it lands; these operations act on the body state directly, as the kit would.
#include <cmath>

#include "Files/Physics/Physics_Object.h"

#include "Files/Base/StandIn.h"

namespace
{
constexpr float kPi = 3.1415927f;
void Wake(PhysicsBody* body) { body->flags |= PHYSICS_FLAG_AWAKE; }
} // namespace

STAND_IN void CPhysicsObject::SetRotation(float degrees)
{
    if (m_pBody == nullptr) return;
    m_pBody->angle = degrees * kPi / 180.0f;
    Wake(m_pBody);
}

STAND_IN void CPhysicsObject::SetPosition(float x, float y)
{
    if (m_pBody == nullptr) return;
    m_pBody->position = {x, y};
    Wake(m_pBody);
}

STAND_IN void CPhysicsObject::SetAngularVelocity(float degreesPerSecond)
{
    if (m_pBody == nullptr || m_pBody->type == PHYSICS_BODY_STATIC) return;
    m_pBody->angularVelocity = degreesPerSecond * kPi / 180.0f;
    if (degreesPerSecond != 0.0f) Wake(m_pBody);
}

STAND_IN void CPhysicsObject::SetLinearVelocity(float vx, float vy)
{
    if (m_pBody == nullptr) return;
    if (m_pBody->type == PHYSICS_BODY_STATIC && (vx != 0.0f || vy != 0.0f)) m_pBody->type = PHYSICS_BODY_DYNAMIC;
    m_pBody->linearVelocity = {vx, vy};
    Wake(m_pBody);
}

STAND_IN void CPhysicsObject::SetFixedRotation(bool on)
{
    if (m_pBody == nullptr || ((m_pBody->flags & PHYSICS_FLAG_FIXED_ROTATION) != 0) == on) return;
    m_pBody->flags = on ? m_pBody->flags | PHYSICS_FLAG_FIXED_ROTATION : m_pBody->flags & ~PHYSICS_FLAG_FIXED_ROTATION;
    m_pBody->angularVelocity = 0.0f;
}

STAND_IN void CPhysicsObject::SetActive(bool on)
{
    if (m_pBody == nullptr || ((m_pBody->flags & PHYSICS_FLAG_ACTIVE) != 0) == on) return;
    m_pBody->flags = on ? m_pBody->flags | PHYSICS_FLAG_ACTIVE : m_pBody->flags & ~PHYSICS_FLAG_ACTIVE;
}

// No contacts exist without the kit's world.
STAND_IN int32_t CPhysicsWorld::GetContactPointCount(CInstance*)
{
    return 0;
}
STAND_IN bool CPhysicsWorld::GetContactPoint(CInstance*, int32_t, float*, float*)
{
    return false;
}
STAND_IN bool CPhysicsWorld::GetContactNormal(CInstance*, int32_t, float*, float*)
{
    return false;
}
