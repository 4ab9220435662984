// An instance's physics body: the kit body, the fixtures bound to it by id, the offset between the
// body origin and the instance position and the collision category of its object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Physics/Physics_Kit.h"
#include "Files/Physics/PhysicsWorld_Class.h"

class CInstance;

struct PhysicsVec2
{
    float x = 0.0f;
    float y = 0.0f;
};

class CPhysicsObject
{
  public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body);
    // Destroys the body (with its fixtures) in its world; the caller releases the record.
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    // Takes the next id (the counter always advances) and enters the record when its fixture is
    // one of the body's.
    int32_t AddFixture(std::unique_ptr<PhysicsFixtureRecord> record);
    bool RemoveFixture(int32_t id);
    PhysicsFixtureRecord* FindFixture(int32_t id) const;
    const std::vector<std::unique_ptr<PhysicsFixtureRecord>>& Fixtures() const { return m_fixtures; }

    // Metres, degrees, seconds.
    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degreesPerSecond);
    void SetMassData(float mass, float centreX, float centreY, float inertia);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float px, float py, float fx, float fy);
    void ApplyLocalImpulse(float px, float py, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    float GetFriction(int32_t id) const;
    float GetDensity(int32_t id) const;
    float GetRestitution(int32_t id) const;
    void SetFriction(int32_t id, float value);
    void SetDensity(int32_t id, float value);
    void SetRestitution(int32_t id, float value);
    // The instance variables' switches.
    void SetFixedRotation(bool on);
    void SetActive(bool on);
    void SetBullet(bool on);
    void SetLinearDamping(float damping);
    void SetAngularDamping(float damping);
    // The body's polygons and circles in the current draw colour, in pixels.
    void DrawDebug(float pixelsPerMetre);

    b2Body* m_pBody = nullptr;     // null once the world let it go
    CPhysicsWorld* m_pWorld = nullptr;
    PhysicsVec2 m_offset;           // pixels
    PhysicsVec2 m_previousPosition; // metres
    int32_t m_category = -1;
    int32_t m_nextFixtureId = 0;

  private:
    std::vector<std::unique_ptr<PhysicsFixtureRecord>> m_fixtures; // by rising id
};
