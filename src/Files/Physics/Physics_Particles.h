// The engine's particle layer: small circular particles for liquids, powders and soft bodies that
// live in a room's physics world, collide with each other and stop at the world's fixtures.
// Box2D has no particles; this layer keeps what the physics built-ins expect of one.
//
// What a step does (PhysicsParticleSystem::Step, run after every kit step of the world):
// - zombie (2): particles marked for removal are taken out, the rest move down in order; groups
//   left empty are destroyed (the listener hears of each).
// - gravity × gravity scale is added to every velocity, which is then limited to one diameter per
//   step (the layer's stability limit).
// - water (0): overlapping particles are pushed apart by a pressure that grows with their overlap,
//   and their approach along the contact is damped by the damping setting (so free particles fall
//   undamped).
// - fixtures: particles close to a fixture are pushed off it the same way; a particle whose motion
//   would cross a fixture stops on its surface. Dynamic bodies take the matching impulses.
// - wall (4): velocity held at zero, so the particle never moves; it takes no share of what it
//   exchanges with a particle that touches it.
// - spring (8) and elastic (16): particles of one group closer than a diameter when the group is
//   made are paired; each pair pulls back towards its first distance (elastic more strongly).
//   A simplified form of a spring network; no triangles.
// - viscous (32): touching particles share part of their relative velocity.
// - powder (64): no pressure; touching particles push apart only when they overlap closely.
// - tensile (128): no pressure; touching particles that are drifting apart pull together a
//   little (a simplified surface tension).
// - colour mixing (256): two touching mixing particles move their colours half way together.
// - destruction listener (512): kept in the flags; the engine installs no particle listener.
// - solid groups (1): particles of different groups overlapping a solid one are pushed out of it
//   harder than pressure alone would.
// - rigid groups (2): a rigid group moves as one body with its particles' mean linear and angular
//   velocity, and its transform follows it; its own particles do not push each other.
// Every step visits particles and contacts in a fixed order: the same inputs give the same results.
#pragma once

#include <cstdint>
#include <vector>

#include <box2d/box2d.h>

enum ParticleFlag : uint32_t
{
    PARTICLE_WATER = 0,
    PARTICLE_ZOMBIE = 2,
    PARTICLE_WALL = 4,
    PARTICLE_SPRING = 8,
    PARTICLE_ELASTIC = 16,
    PARTICLE_VISCOUS = 32,
    PARTICLE_POWDER = 64,
    PARTICLE_TENSILE = 128,
    PARTICLE_COLOUR_MIXING = 256,
    PARTICLE_DESTRUCTION_LISTENER = 512,
};

enum ParticleGroupFlag : uint32_t
{
    PARTICLE_GROUP_SOLID = 1,
    PARTICLE_GROUP_RIGID = 2,
};

struct ParticleColour
{
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct ParticleDef
{
    uint32_t flags = 0;
    b2Vec2 position{0.0f, 0.0f};
    b2Vec2 velocity{0.0f, 0.0f};
    ParticleColour colour;
    intptr_t userData = 0;
};

struct ParticleGroupDef
{
    uint32_t flags = 0;      // of every particle made
    uint32_t groupFlags = 0; // solid, rigid
    b2Vec2 position{0.0f, 0.0f};
    float angle = 0.0f;
    b2Vec2 linearVelocity{0.0f, 0.0f};
    float angularVelocity = 0.0f;
    ParticleColour colour;
    float strength = 1.0f;
    const b2Shape* shape = nullptr; // in the group's own frame; none makes an empty group
    bool destroyAutomatically = true;
    intptr_t userData = 0;
};

class PhysicsParticleSystem;

class ParticleGroup
{
  public:
    int32_t GetBufferIndex() const { return m_first; }
    int32_t GetParticleCount() const { return m_last - m_first; }
    uint32_t GetGroupFlags() const { return m_groupFlags; }
    void SetGroupFlags(uint32_t flags) { m_groupFlags = flags; }
    intptr_t GetUserData() const { return m_userData; }
    // Statistics over the group's particles, worked out when asked.
    float GetMass() const;
    float GetInertia() const;
    b2Vec2 GetCenter() const;
    b2Vec2 GetLinearVelocity() const;
    float GetAngularVelocity() const;
    const b2Transform& GetTransform() const { return m_transform; }
    b2Vec2 GetPosition() const { return m_transform.p; }
    float GetAngle() const { return m_transform.q.GetAngle(); }

  private:
    friend class PhysicsParticleSystem;
    struct Statistics
    {
        float mass = 0.0f, inertia = 0.0f, angularVelocity = 0.0f;
        b2Vec2 centre{0.0f, 0.0f}, linearVelocity{0.0f, 0.0f};
    };
    Statistics Compute() const;

    PhysicsParticleSystem* m_system = nullptr;
    int32_t m_first = 0, m_last = 0; // particles m_first .. m_last - 1
    uint32_t m_groupFlags = 0;
    float m_strength = 1.0f;
    intptr_t m_userData = 0;
    b2Transform m_transform;
    bool m_destroyAutomatically = true;
};

// Told of every group the layer destroys, before it goes.
class ParticleGroupListener
{
  public:
    virtual ~ParticleGroupListener() = default;
    virtual void GroupDestroyed(ParticleGroup* group) = 0;
};

class PhysicsParticleSystem
{
  public:
    PhysicsParticleSystem();
    ~PhysicsParticleSystem();
    PhysicsParticleSystem(const PhysicsParticleSystem&) = delete;
    PhysicsParticleSystem& operator=(const PhysicsParticleSystem&) = delete;

    // The new particle's index, or -1 when the limit is reached.
    int32_t CreateParticle(const ParticleDef& def);
    // Marks the particle for removal at the next step; an index out of range is ignored.
    void DestroyParticle(int32_t index);
    // Marks every particle inside the shape placed by the transform; the number marked.
    int32_t DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf);
    // The shape filled on a grid of the particle spacing, placed by the definition's position and
    // angle. Never null.
    ParticleGroup* CreateParticleGroup(const ParticleGroupDef& def);
    // B's particles become A's and B is destroyed. A and B must differ.
    void JoinParticleGroups(ParticleGroup* a, ParticleGroup* b);
    void DestroyParticlesInGroup(ParticleGroup* group);
    // Every particle and group goes at once, without the listener (the world's teardown).
    void Clear();

    int32_t GetParticleCount() const { return int32_t(m_flags.size()); }
    uint32_t* GetFlagsBuffer() { return m_flags.data(); }
    b2Vec2* GetPositionBuffer() { return m_positions.data(); }
    b2Vec2* GetVelocityBuffer() { return m_velocities.data(); }
    ParticleColour* GetColourBuffer() { return m_colours.data(); }
    intptr_t* GetUserDataBuffer() { return m_userData.data(); }
    const std::vector<ParticleGroup*>& Groups() const { return m_groups; }

    // 0: no limit.
    int32_t GetMaxParticleCount() const { return m_maxCount; }
    void SetMaxParticleCount(int32_t count) { m_maxCount = count; }
    float GetRadius() const { return 0.5f * m_diameter; }
    void SetRadius(float radius);
    float GetDensity() const { return m_density; }
    void SetDensity(float density) { m_density = density; }
    float GetDamping() const { return m_damping; }
    void SetDamping(float damping) { m_damping = damping; }
    float GetGravityScale() const { return m_gravityScale; }
    void SetGravityScale(float scale) { m_gravityScale = scale; }
    // The distance between neighbours of a group's grid, and the mass it gives each particle.
    float GetParticleStride() const { return 0.75f * m_diameter; }
    float GetParticleMass() const;

    void SetGroupListener(ParticleGroupListener* listener) { m_listener = listener; }

    // One step of dt seconds in the world (its gravity and fixtures).
    void Step(b2World* world, float dt);

  private:
    friend class ParticleGroup;
    struct Contact
    {
        int32_t a, b;
        float weight;  // 1 at the same place, 0 a diameter apart
        b2Vec2 normal; // from a to b
    };
    struct BodyContact
    {
        int32_t index;
        b2Body* body;
        float weight;
        b2Vec2 normal; // from the particle into the body
    };
    struct Pair
    {
        int32_t a, b;
        float strength, distance;
    };
    struct Proxy
    {
        uint64_t tag;
        int32_t index;
    };

    int32_t Append(const ParticleDef& def, ParticleGroup* group);
    // Rebuilds every array in the order of the old indices given; -1 drops a particle. Group
    // ranges and pairs follow.
    void Reorder(const std::vector<int32_t>& order);
    void RemoveZombies();
    void DestroyGroup(ParticleGroup* group);
    void MakePairs(int32_t first, int32_t last, float strength);
    // a's velocity gains f and b's loses it, between equal masses.
    void Exchange(int32_t a, int32_t b, const b2Vec2& f);
    void FindContacts();
    void FindBodyContacts(b2World* world);
    void SolvePressure(float dt);
    void SolveDamping(float dt);
    void SolveFlagged(float dt);
    void SolveRigid(float dt);
    void SolveCollision(b2World* world, float dt);
    float CriticalVelocity(float dt) const { return m_diameter / dt; }

    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_positions;
    std::vector<b2Vec2> m_velocities;
    std::vector<ParticleColour> m_colours;
    std::vector<intptr_t> m_userData;
    std::vector<ParticleGroup*> m_groupOf; // null for particles outside any group
    std::vector<ParticleGroup*> m_groups;  // in creation order
    std::vector<Pair> m_pairs;

    // Step scratch, kept between steps to spare the allocations.
    std::vector<Proxy> m_proxies;
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<float> m_weights;
    std::vector<float> m_pressures;

    ParticleGroupListener* m_listener = nullptr;
    int32_t m_maxCount = 0;
    float m_diameter = 2.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;
};
