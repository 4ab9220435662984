// The physics kit as the engine uses it: Box2D 2.4 with what the engine needs on top of it.
// - Collision filters hold 32-bit category and mask words: each kit fixture's user data points at
//   the engine's record of it, which holds the words, and a contact filter reads them.
// - The library keeps its assertions live, so every argument it would refuse is checked here
//   first and reported through the engine's hook; a refused call never reaches the library.
// - Chains collide on both sides: a chain is bound as one two-sided edge fixture per segment,
//   the first of which stands for the whole chain.
#pragma once

#include <cstdint>
#include <vector>

#include <box2d/box2d.h>

class CInstance;

// The engine's record of a bound fixture. Every kit fixture made for it points here.
struct PhysicsFixtureRecord
{
    int32_t id = -1;
    b2Fixture* fixture = nullptr;  // the one scripts name (a chain's first segment)
    std::vector<b2Fixture*> parts; // every kit fixture of it, `fixture` first
    uint32_t category = 1;
    uint32_t mask = 0xFFFF;
    bool chain = false;
};

inline PhysicsFixtureRecord* Physics_RecordOf(const b2Fixture* fixture)
{
    return reinterpret_cast<PhysicsFixtureRecord*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}
inline CInstance* Physics_InstanceOf(const b2Body* body)
{
    return body != nullptr ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer) : nullptr;
}

// The kit's filter rule over the 32-bit words: a shared non-zero group decides alone (positive
// collides, negative never), else each category must be in the other's mask.
bool Physics_ShouldCollide(const b2Fixture* a, const b2Fixture* b);

class PhysicsContactFilter : public b2ContactFilter
{
  public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override { return Physics_ShouldCollide(a, b); }
};

// ---- Checks before kit calls ----

// Installs the hook that turns a refused check into a script error ("%ls %s": the check's text
// and an empty context). Without it a refused check is logged on the console.
void Physics_InstallAssertHandler();
bool Physics_AssertHandlerInstalled();
// Reports the check when it fails; the caller skips the kit call on false.
bool Physics_Check(bool condition, const wchar_t* text);

bool Physics_Finite(float v);
bool Physics_CheckFinite(float v, const wchar_t* text);
bool Physics_CheckFinite(float x, float y, const wchar_t* text);
// Box2D's polygon rule: 3 to 8 points whose hull (after welding points closer than half the
// linear slop) has 3 or more corners and a positive area.
bool Physics_PolygonHullValid(const b2Vec2* points, int32_t count);
bool Physics_CheckPolygon(const b2Vec2* points, int32_t count);
// 2 or more points (3 for a loop), finite, each segment longer than the linear slop.
bool Physics_CheckChain(const b2Vec2* points, int32_t count, bool loop);
// A shape the kit can take in a fixture: finite sizes, positive areas and radii.
bool Physics_CheckShape(const b2Shape* shape);
// Mass data for a body: finite, and a positive inertia about the centre when it rotates.
bool Physics_CheckMassData(const b2Body* body, const b2MassData& data);
bool Physics_CheckDamping(float damping);

// A speed in frames per second as the world's whole update speed (truncated; 0 for NaN, clamped
// to the int32 range).
int32_t Physics_WholeSpeed(double speed);
