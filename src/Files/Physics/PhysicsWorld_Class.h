// A room's physics world: the kit world, the scale between pixels and metres, the step settings,
// the collision categories and the contacts recorded during a step.
#pragma once

#include <cstdint>

#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/Physics_Kit.h"
#include "Files/Physics/PhysicsWorld_Particles.h"

class CInstance;
class IBuffer;
class CPhysicsFixture;
class CPhysicsObject;
class CPhysicsWorld;
struct JointRecord;
enum class JointKind : int32_t;

class CPhysicsDebugRender : public b2Draw
{
  public:
    explicit CPhysicsDebugRender(CPhysicsWorld* world) : m_pWorld(world) { SetFlags(0); }
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}
    void DrawParticles(const b2Vec2* centres, float radius, const ParticleColour* colours, int32 count);

    CPhysicsWorld* m_pWorld;
};

// The draw colour of a kit colour: each component's integer part of × 256, low 8 bits.
uint32_t Physics_KitColour(const b2Color& colour);

struct PhysicsCategorySlot
{
    int32_t objectIndex = -1; // -1: free
    uint64_t bit = 0;
    uint64_t mask = 0;
};

constexpr int32_t PHYSICS_CATEGORY_SLOTS = 32;

class CPhysicsWorld
{
  public:
    CPhysicsWorld(int32_t updateSpeed, float scale);
    // A new world with the other's settings and gravity, unpaused, every category free.
    static CPhysicsWorld* CopyFrom(const CPhysicsWorld* source);
    ~CPhysicsWorld();
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void SetGravity(float x, float y);
    // Destroys the object's kit body with its fixtures; the object itself is left to the caller.
    void DestroyBody(CPhysicsObject* object);
    int32_t BindFixture(CPhysicsFixture* definition, CInstance* instance, bool bodyOffset, float offsetX, float offsetY);
    int32_t AssignCollisionCategory(int32_t objectIndex);
    int32_t FindCategoryOwner(int32_t objectIndex, int32_t partnerCount);
    bool TestOverlap(CInstance* self, CInstance* other, float x, float y, float angle);

    // Joints (Physics_Joint.cpp). The creators take the built-ins' values (pixels, degrees) and
    // give the new joint's id, or -1 when nothing was made.
    JointRecord* AddJoint(const b2JointDef& def, JointKind kind);
    bool DeleteJoint(int32_t id);
    int32_t CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax, float ay, float bx,
                                float by);
    int32_t CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax, float ay, float bx, float by,
                            float maxLength);
    int32_t CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, bool limitOn, bool motorOn, float x,
                                float y, float lower, float upper, float maxMotorTorque, float motorSpeed);
    int32_t CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, bool limitOn, bool motorOn,
                                 float x, float y, float axisX, float axisY, float lower, float upper,
                                 float maxMotorForce, float motorSpeed);
    int32_t CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float gax, float gay, float gbx,
                              float gby, float lax, float lay, float lbx, float lby, float ratio);
    int32_t CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, bool motorOn, float x, float y,
                             float axisX, float axisY, float maxMotorTorque, float motorSpeed, float frequency,
                             float dampingRatio);
    int32_t CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y, float referenceAngle,
                            float frequency, float dampingRatio);
    int32_t CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y, float maxForce,
                                float maxTorque);
    int32_t CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, JointRecord* joint1, JointRecord* joint2,
                            float ratio);
    void DrawDebug(uint32_t flags);

    // Contacts (PhysicsContactStack.cpp).
    void RecordContact(b2Contact* contact);
    void ForgetFixture(const b2Fixture* fixture);
    void DispatchContacts();
    int32_t GetContactPointCount(CInstance* instance);
    bool GetContactPoint(CInstance* instance, int32_t index, float* x, float* y);
    bool GetContactNormal(CInstance* instance, int32_t index, float* x, float* y);

    // Particles (PhysicsWorld_Particles.cpp): positions and lengths in pixels, angles in degrees.
    int32_t CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                           int32_t category);
    void BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx, float vy,
                            float angularVelocity, uint32_t colour, float alpha, float strength, int32_t category);
    void SetParticleGroupCircle(float radius);
    void SetParticleGroupBox(float halfWidth, float halfHeight);
    void SetParticleGroupPolygon();
    void AddParticleGroupPoint(float x, float y);
    // The new group's id, or -1 when its definition is refused.
    int32_t EndParticleGroup();
    void WriteParticleData(IBuffer* buffer, uint32_t dataFlags, int32_t first, int32_t end);
    void DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame);
    // The angle in radians.
    void DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame, uint32_t colour,
                          float xscale, float yscale, float angle, float alpha);

    b2World* Kit() const { return m_pKitWorld; }
    float PixelsPerMetre() const { return 1.0f / m_pixelToMetre; }

    PhysicsContactStack m_contacts;
    PhysicsContactEntry* m_pCurrentContact = nullptr;
    b2World* m_pKitWorld = nullptr;
    PhysicsParticles m_particles;
    CPhysicsDebugRender* m_pDebugRender = nullptr;
    CRunnerContactListener* m_pContactListener = nullptr;
    PhysicsContactFilter m_contactFilter;
    int32_t m_updateSpeed = 0;
    int32_t m_iterations = 10;
    float m_pixelToMetre = 0.1f;
    bool m_paused = false;
    PhysicsCategorySlot m_categories[PHYSICS_CATEGORY_SLOTS];

  private:
    // Step 4 of the category assignment; true when a slot's mask changed.
    bool m_masksChanged = false;
    void RefreshFilters();
};

// The motion stage of a frame in a room with a world: paths, sub-steps, copy back, contacts.
void PhysicsWorldUpdate(CPhysicsWorld* world, int32_t frameSpeed, bool anyPath);
// The same for the current room's world (the frame's call).
void PhysicsWorldUpdate(int frameRate, bool anyPath);

// Joint and particle services of the world (the joints' and particles' own units).
void Physics_DeleteJointsOfBody(CPhysicsWorld* world, b2Body* body);
void Physics_DeleteWorldJoints(CPhysicsWorld* world);
void Physics_DestroyParticleGroups(CPhysicsWorld* world);
void Physics_DrawBodyJoints(CPhysicsObject* object, float pixelsPerMetre);
