/*
 * Collects the contacts Box2D reports during a step and turns them into collision events
 * afterwards. The listener hands contacts to RecordContact, which files each manifold under its
 * pair of fixtures, so several contacts of one pair share an entry. DispatchContacts then pops the
 * entries and runs an event for each of the two instances, with m_pCurrentContact set so that the
 * contact queries can read that pair's points. Recording must be over before popping begins, since
 * Pop clears the pair index and a popped entry lies in a slot the next record may overwrite.
 */
#include "Files/Physics/PhysicsContactStack.h"

#include <utility>

#include "Files/Base/Common.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"

PhysicsContactStack::PhysicsContactStack()
{
    m_entries.resize(10);
}

uint64_t PhysicsContactStack::Key(const b2Fixture* a, const b2Fixture* b)
{
    // Either order names the same pair. Kit fixtures are blocks of a few dozen bytes, so the
    // low bits of their addresses carry little: the words are mixed before they are hashed.
    uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    if (x > y) std::swap(x, y);
    return uint64_t(x) * 0x9E3779B97F4A7C15ull ^ (uint64_t(y) + (uint64_t(y) >> 29));
}

PhysicsContactEntry* PhysicsContactStack::EntryFor(b2Fixture* a, b2Fixture* b, bool* created)
{
    const uint64_t key = Key(a, b);
    auto found = m_index.equal_range(key);
    for (auto it = found.first; it != found.second; ++it)
    {
        PhysicsContactEntry& e = m_entries[size_t(it->second)];
        // Different pairs can share a key, so both fixtures are compared. An entry with a
        // forgotten fixture holds null and no longer matches, even if a new fixture gets the same
        // address.
        if ((e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a))
        {
            *created = false;
            return &e;
        }
    }
    // A full stack grows by half: a frame of many contacts copies each entry a few times only.
    if (m_count == int32_t(m_entries.size())) m_entries.resize(m_entries.size() + m_entries.size() / 2 + 10);
    PhysicsContactEntry& e = m_entries[size_t(m_count)];
    // Slots are reused: resetting the count is enough, as manifolds beyond it are not read.
    e.manifoldCount = 0;
    e.fixtureA = a;
    e.fixtureB = b;
    m_index.emplace(key, m_count);
    ++m_count;
    *created = true;
    return &e;
}

PhysicsContactEntry* PhysicsContactStack::Pop()
{
    if (m_count == 0) return nullptr;
    // Nothing records while the stack is emptied: the pair index is not needed again this frame.
    if (!m_index.empty()) m_index.clear();
    --m_count;
    return &m_entries[size_t(m_count)];
}

void PhysicsContactStack::ForgetFixture(const b2Fixture* fixture)
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        PhysicsContactEntry& e = m_entries[size_t(i)];
        if (e.fixtureA == fixture) e.fixtureA = nullptr;
        if (e.fixtureB == fixture) e.fixtureB = nullptr;
    }
}

void PhysicsContactStack::Release()
{
    // Swapping with an empty vector gives the memory back, which clear alone would not.
    std::vector<PhysicsContactEntry>().swap(m_entries);
    m_index.clear();
    m_count = 0;
}

// ---- The listener ----

void CRunnerContactListener::BeginContact(b2Contact* contact)
{
    // The kit calls no PostSolve for sensors.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_pWorld->RecordContact(contact);
}

void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*)
{
    // Box2D's world is locked during this callback, so the contact is only stored and event code
    // runs later.
    m_pWorld->RecordContact(contact);
}

// ---- The world's side ----

namespace
{
// The fixture scripts name: a chain's segments all stand for its first.
b2Fixture* Named(b2Fixture* fixture)
{
    const PhysicsFixtureRecord* record = Physics_RecordOf(fixture);
    return record != nullptr && record->fixture != nullptr ? record->fixture : fixture;
}

CInstance* InstanceOfFixture(const b2Fixture* fixture)
{
    return fixture != nullptr ? Physics_InstanceOf(fixture->GetBody()) : nullptr;
}

bool Involves(const PhysicsContactEntry* entry, const CInstance* instance)
{
    return entry != nullptr && instance != nullptr &&
           (InstanceOfFixture(entry->fixtureA) == instance || InstanceOfFixture(entry->fixtureB) == instance);
}

int32_t PointTotal(const PhysicsContactEntry* entry)
{
    int32_t total = 0;
    for (int32_t i = 0; i < entry->manifoldCount; ++i)
        total += entry->manifolds[i].pointCount;
    return total;
}

// The manifold holding point `index` and the point's number in it; -1 when there is none.
int32_t ManifoldOfPoint(const PhysicsContactEntry* entry, int32_t index, int32_t* point)
{
    // The index runs on through the manifolds: with point counts 2, 1 and 2, index 3 gives
    // manifold 2, point 0. A negative index would pass the test below, so callers refuse it
    // beforehand.
    int32_t before = 0;
    for (int32_t i = 0; i < entry->manifoldCount; ++i)
    {
        const int32_t total = before + entry->manifolds[i].pointCount;
        if (total > index)
        {
            *point = index - before;
            return i;
        }
        before = total;
    }
    return -1;
}
} // namespace

void CPhysicsWorld::RecordContact(b2Contact* contact)
{
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    b2WorldManifold world;
    // The manifold is in local coordinates, so the world normal and points are worked out now,
    // before the bodies move on.
    world.Initialize(contact->GetManifold(), a->GetBody()->GetTransform(), a->GetShape()->m_radius,
                     b->GetBody()->GetTransform(), b->GetShape()->m_radius);
    bool created = false;
    PhysicsContactEntry* entry = m_contacts.EntryFor(Named(a), Named(b), &created);
    // The arrays hold 8 manifolds; a ninth for the same pair is dropped with a log line.
    if (entry->manifoldCount >= PHYSICS_MAX_MANIFOLDS)
    {
        ReleaseLog("WARNING: Too many manifolds in collision\n");
        return;
    }
    const int32_t i = entry->manifoldCount++;
    entry->manifolds[i] = *contact->GetManifold();
    entry->records[i] = PhysicsWorldRecord{world.normal.x,    world.normal.y,    world.points[0].x,
                                           world.points[0].y, world.points[1].x, world.points[1].y};
}

void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture)
{
    m_contacts.ForgetFixture(fixture);
    // The running entry has left the stack's count, but its second event still reads it.
    if (m_pCurrentContact != nullptr)
    {
        if (m_pCurrentContact->fixtureA == fixture) m_pCurrentContact->fixtureA = nullptr;
        if (m_pCurrentContact->fixtureB == fixture) m_pCurrentContact->fixtureB = nullptr;
    }
}

void CPhysicsWorld::DispatchContacts()
{
    while (PhysicsContactEntry* entry = m_contacts.Pop())
    {
        CInstance* a = InstanceOfFixture(entry->fixtureA);
        CInstance* b = InstanceOfFixture(entry->fixtureB);
        // An event run earlier in this loop may have led to a fixture being forgotten, which
        // leaves no instance to call.
        if (a == nullptr || b == nullptr) continue;
        m_pCurrentContact = entry;
        if (((a->m_instFlags | b->m_instFlags) & IF_MARKED) == 0)
        {
            PerformEventFilteredCatch(a, b, EVENT_COLLISION, b->m_objectIndex);
            PerformEventFilteredCatch(b, a, EVENT_COLLISION, a->m_objectIndex);
        }
        // Outside this span the queries find no entry and return 0 or false.
        m_pCurrentContact = nullptr;
    }
}

int32_t CPhysicsWorld::GetContactPointCount(CInstance* instance)
{
    if (!Involves(m_pCurrentContact, instance)) return 0;
    return PointTotal(m_pCurrentContact);
}

bool CPhysicsWorld::GetContactPoint(CInstance* instance, int32_t index, float* x, float* y)
{
    if (!Involves(m_pCurrentContact, instance) || index < 0) return false;
    int32_t point = 0;
    const int32_t m = ManifoldOfPoint(m_pCurrentContact, index, &point);
    if (m < 0) return false;
    const PhysicsWorldRecord& r = m_pCurrentContact->records[m];
    // Records are in metres: at 0.1 metre per pixel, 2.5 becomes 25 pixels.
    const float inverse = 1.0f / m_pixelToMetre;
    *x = (point == 0 ? r.point0X : r.point1X) * inverse;
    *y = (point == 0 ? r.point0Y : r.point1Y) * inverse;
    return true;
}

// The index counts points, so both points of a manifold give the same normal. It is a direction
// and is not scaled to pixels, and it is the same whichever of the two instances asks.
bool CPhysicsWorld::GetContactNormal(CInstance* instance, int32_t index, float* x, float* y)
{
    if (!Involves(m_pCurrentContact, instance) || index < 0) return false;
    int32_t point = 0;
    const int32_t m = ManifoldOfPoint(m_pCurrentContact, index, &point);
    if (m < 0) return false;
    *x = m_pCurrentContact->records[m].normalX;
    *y = m_pCurrentContact->records[m].normalY;
    return true;
}
