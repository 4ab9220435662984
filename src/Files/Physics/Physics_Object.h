// An instance's physics body and the room's physics world, as the rest of the engine sees them.
// The body state is the kit body's; the world keeps its pixels-to-metres scale.
#pragma once

#include <cstdint>

class CInstance;

// Body types and flag bits of the kit body.
constexpr int32_t PHYSICS_BODY_STATIC = 0;
constexpr int32_t PHYSICS_BODY_KINEMATIC = 1;
constexpr int32_t PHYSICS_BODY_DYNAMIC = 2;
constexpr uint32_t PHYSICS_FLAG_AWAKE = 0x0002;
constexpr uint32_t PHYSICS_FLAG_BULLET = 0x0008;
constexpr uint32_t PHYSICS_FLAG_FIXED_ROTATION = 0x0010;
constexpr uint32_t PHYSICS_FLAG_ACTIVE = 0x0020;

struct PhysicsVec2
{
    float x = 0.0f;
    float y = 0.0f;
};

// The kit body's state (metres, radians, seconds).
struct PhysicsBody
{
    int32_t type = PHYSICS_BODY_DYNAMIC;
    uint32_t flags = PHYSICS_FLAG_AWAKE | PHYSICS_FLAG_ACTIVE;
    PhysicsVec2 position;
    float angle = 0.0f;
    PhysicsVec2 worldCentre;
    PhysicsVec2 localCentre;
    PhysicsVec2 linearVelocity;
    float angularVelocity = 0.0f;
    float mass = 0.0f;
    float inertia = 0.0f; // about the centre of mass
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
};

class CPhysicsObject
{
  public:
    PhysicsBody* m_pBody = nullptr;
    PhysicsVec2 m_previousPosition; // metres

    void SetRotation(float degrees);
    void SetPosition(float x, float y);
    void SetAngularVelocity(float degreesPerSecond);
    void SetLinearVelocity(float vx, float vy);
    // The kit's switches: nothing when the flag already has that state.
    void SetFixedRotation(bool on);
    void SetActive(bool on);
};

class CPhysicsWorld
{
  public:
    float m_pixelToMetre = 0.1f;

    int32_t GetContactPointCount(CInstance* instance);
    bool GetContactPoint(CInstance* instance, int32_t index, float* x, float* y);
    bool GetContactNormal(CInstance* instance, int32_t index, float* x, float* y);
};
