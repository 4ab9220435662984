// The contacts a world records while it steps, kept until the frame's collision events have run.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Files/Physics/Physics_Kit.h"

constexpr int32_t PHYSICS_MAX_MANIFOLDS = 8;

// The world normal and points of one recorded manifold, in metres.
struct PhysicsWorldRecord
{
    float normalX, normalY;
    float point0X, point0Y;
    float point1X, point1Y;
};

struct PhysicsContactEntry
{
    int32_t manifoldCount = 0;
    b2Fixture* fixtureA = nullptr; // null once the fixture is gone
    b2Fixture* fixtureB = nullptr;
    b2Manifold manifolds[PHYSICS_MAX_MANIFOLDS];
    PhysicsWorldRecord records[PHYSICS_MAX_MANIFOLDS];
};

class PhysicsContactStack
{
  public:
    PhysicsContactStack();
    // The entry of the pair (in either order), or a new one pushed for it.
    PhysicsContactEntry* EntryFor(b2Fixture* a, b2Fixture* b, bool* created);
    // The top entry, or null; it stays readable until the next record.
    PhysicsContactEntry* Pop();
    void ForgetFixture(const b2Fixture* fixture);
    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return int32_t(m_entries.size()); }
    PhysicsContactEntry* At(int32_t i) { return &m_entries[size_t(i)]; }
    void Release();

  private:
    static uint64_t Key(const b2Fixture* a, const b2Fixture* b);
    std::vector<PhysicsContactEntry> m_entries;
    int32_t m_count = 0;
    // Pair to entry while recording: a frame of many contacts finds each pair at once.
    std::unordered_multimap<uint64_t, int32_t> m_index;
};

class CPhysicsWorld;

class CRunnerContactListener : public b2ContactListener
{
  public:
    explicit CRunnerContactListener(CPhysicsWorld* world) : m_pWorld(world) {}
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override;

    CPhysicsWorld* m_pWorld;
};
