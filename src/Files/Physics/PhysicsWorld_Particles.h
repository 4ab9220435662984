// What a room's physics world keeps of its particles: the particle layer, the group definition
// that the group built-ins fill in, and the table of group slots whose indices scripts hold.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Physics/Physics_Particles.h"

// Group ids are slot indices; a free slot holds null and the lowest free one is taken first.
struct ParticleGroupSlots
{
    ParticleGroup** slots = nullptr;
    int32_t capacity = 0;

    // The group in the slot, or null for a free or out-of-range id.
    ParticleGroup* At(int32_t id) const;
    int32_t Take(ParticleGroup* group);
    void Free(int32_t id);
    // Frees whichever slot holds the group.
    void Forget(const ParticleGroup* group);
    void Release();
};

class PhysicsParticles : public ParticleGroupListener
{
  public:
    PhysicsParticles();
    ~PhysicsParticles() override;
    PhysicsParticles(const PhysicsParticles&) = delete;
    PhysicsParticles& operator=(const PhysicsParticles&) = delete;

    // A group the layer destroys (emptied at a step, or joined into another) leaves its slot.
    void GroupDestroyed(ParticleGroup* group) override { slots.Forget(group); }
    // The world's teardown: every group and particle goes, and the slots with them.
    void DestroyAll();

    PhysicsParticleSystem system;
    ParticleGroupDef def;
    // The definition's shape: one of these, or none.
    b2CircleShape circle;
    b2PolygonShape polygon;
    ParticleGroupSlots slots;
    // The sizes of the vertex reservations of the last particle drawing.
    std::vector<int32_t> lastRuns;
};

// Particle debug drawing, through the world's renderer; run by the world's debug drawing under the
// shape flag.
class CPhysicsWorld;
void Physics_DrawDebugParticles(CPhysicsWorld* world);
// One particle step after a kit step of dt seconds.
void Physics_StepParticles(CPhysicsWorld* world, float dt);
