/*
 * Stores particles as parallel arrays, groups them into index ranges and moves them step by step.
 * A step removes marked particles, finds contacts among particles and with fixtures, and sums the
 * contact weights; the solver passes then change velocities only, and positions move at the very
 * end. The order matters: pressure needs the weights, rigid groups need the net result of the
 * softer passes, and collision needs the final path. Deletion merely marks, so indices hold until
 * the arrays are reordered, which also renumbers group ranges and spring pairs.
 */
#include "Files/Physics/Physics_Particles.h"

#include <algorithm>
#include <cmath>

namespace
{
// Strengths of the solver, as fractions of what one step can correct.
constexpr float kPressureStrength = 0.05f;
// The cap is reached at a weight of 6, since 0.05 * (6 - 1) = 0.25; closer packing adds no more
// pressure.
constexpr float kMaxPressure = 0.25f;
constexpr float kMinWeight = 1.0f; // a particle in a grid of the stride touches this much
constexpr float kViscousStrength = 0.25f;
constexpr float kPowderStrength = 0.5f;
constexpr float kTensileStrength = 0.2f;
constexpr float kEjectionStrength = 0.5f;
constexpr float kSpringStrength = 0.25f;
constexpr float kElasticStrength = 0.5f;
constexpr int32_t kColourMixing = 128; // of 256: half way per step
// The most grid points one group's shape may cover; a larger shape makes no particles.
constexpr double kMaxGridPoints = double(1 << 24);

// These particles build no pressure of their own and get none from bodies, though a neighbour that
// has pressure still pushes them.
constexpr uint32_t kNoPressure = PARTICLE_POWDER | PARTICLE_TENSILE;
constexpr uint32_t kPaired = PARTICLE_SPRING | PARTICLE_ELASTIC;

// Rounds down, not towards zero: -0.5 gives cell -1 and 0.5 gives cell 0. Truncation would merge
// the two cells around zero into one of double width.
int32_t CellOf(float v)
{
    // NaN and huge positions share the edge cells rather than overflow.
    if (!(v > -1.0e9f)) return -(1 << 30);
    // The edge value lies beyond any ordinary cell, yet leaves room for the + 1 and - 1 of the
    // neighbour search without overflow.
    if (!(v < 1.0e9f)) return 1 << 30;
    return int32_t(std::floor(v));
}

uint64_t Tag(int32_t cx, int32_t cy)
{
    // The row fills the high half and the column the low half, so sorting by tag goes row by row
    // and left to right. Flipping the sign bit keeps negative cells before positive ones in
    // unsigned order: -1 becomes 0x7FFFFFFF and 0 becomes 0x80000000.
    return uint64_t(uint32_t(cy) ^ 0x80000000u) << 32 | uint64_t(uint32_t(cx) ^ 0x80000000u);
}

void MixColours(ParticleColour& a, ParticleColour& b)
{
    const auto mix = [](uint8_t& x, uint8_t& y) {
        // Moves both channels by the same amount, which keeps their sum. For 200 and 100, d is -50
        // and both become 150; a difference of 1 rounds to no change. The results lie between the
        // two inputs, so they fit a byte.
        const int32_t d = (kColourMixing * (int32_t(y) - int32_t(x))) / 256;
        x = uint8_t(int32_t(x) + d);
        y = uint8_t(int32_t(y) - d);
    };
    mix(a.r, b.r);
    mix(a.g, b.g);
    mix(a.b, b.b);
    mix(a.a, b.a);
}

// Distance from a point to a fixture's surface (negative inside a polygon) and the outward
// normal there. False for shapes particles do not meet.
bool ShapeDistance(const b2Shape* shape, const b2Transform& xf, const b2Vec2& p, float* distance, b2Vec2* normal)
{
    switch (shape->GetType())
    {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(shape);
        // Normalize returns the old length and leaves d as the direction. At the exact centre
        // there is no direction, so a fixed one is used below.
        b2Vec2 d = p - b2Mul(xf, c->m_p);
        const float length = d.Normalize();
        *distance = length - c->m_radius;
        *normal = length > 0.0f ? d : b2Vec2(0.0f, -1.0f);
        return true;
    }
    case b2Shape::e_edge: {
        const auto* e = static_cast<const b2EdgeShape*>(shape);
        const b2Vec2 v1 = b2Mul(xf, e->m_vertex1), v2 = b2Mul(xf, e->m_vertex2);
        const b2Vec2 s = v2 - v1;
        const float ss = b2Dot(s, s);
        // The nearest point on the segment, held between its ends. An edge of no length uses its
        // first vertex, which avoids a division by zero.
        const float t = ss > 0.0f ? std::clamp(b2Dot(p - v1, s) / ss, 0.0f, 1.0f) : 0.0f;
        b2Vec2 d = p - (v1 + t * s);
        const float length = d.Normalize();
        *distance = length;
        if (length > 0.0f)
            *normal = d;
        else
        {
            // Right on the line, the perpendicular of the edge decides. From (0, 0) to (4, 0) it
            // is (0, -1), so the order of the vertices picks the side.
            b2Vec2 n(s.y, -s.x);
            n.Normalize();
            *normal = n;
        }
        return true;
    }
    case b2Shape::e_polygon: {
        const auto* poly = static_cast<const b2PolygonShape*>(shape);
        if (poly->m_count < 3) return false;
        // Works in the body's frame, where the stored vertices and face normals can be used as
        // they are.
        const b2Vec2 local = b2MulT(xf, p);
        float maxDistance = -b2_maxFloat;
        b2Vec2 faceNormal(0.0f, 0.0f);
        for (int32_t i = 0; i < poly->m_count; ++i)
        {
            // Signed distance to the line of each face; the largest one decides. In a box with
            // half size 1, the point (0.5, 0) gives -0.5 for the right face and less for the
            // others, so it is 0.5 deep and leaves to the right.
            const float dot = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (dot > maxDistance)
            {
                maxDistance = dot;
                faceNormal = poly->m_normals[i];
            }
        }
        if (maxDistance > 0.0f)
        {
            // Outside: the nearer of the face and the corners.
            b2Vec2 nearest = maxDistance * faceNormal;
            float nearest2 = maxDistance * maxDistance;
            for (int32_t i = 0; i < poly->m_count; ++i)
            {
                const b2Vec2 d = local - poly->m_vertices[i];
                const float d2 = d.LengthSquared();
                if (d2 < nearest2)
                {
                    nearest = d;
                    nearest2 = d2;
                }
            }
            *distance = std::sqrt(nearest2);
            // Only the rotation applies, because this is a direction and not a position.
            b2Vec2 n = b2Mul(xf.q, nearest);
            n.Normalize();
            *normal = n;
        }
        else
        {
            *distance = maxDistance;
            *normal = b2Mul(xf.q, faceNormal);
        }
        return true;
    }
    default:
        // Other shapes, chains among them, make no body contacts.
        return false;
    }
}

// Lets a lambda serve as the kit's query callback. Sensors are left out, so particles pass through
// them.
template <typename F> class FixtureQuery : public b2QueryCallback
{
  public:
    explicit FixtureQuery(F&& visit) : m_visit(visit) {}
    bool ReportFixture(b2Fixture* fixture) override
    {
        if (!fixture->IsSensor()) m_visit(fixture);
        // True asks the world to go on; false would end the query at the first fixture.
        return true;
    }

  private:
    // A reference to the caller's function, so the object must not outlive the call that made it.
    F& m_visit;
};

// Visits fixtures whose bounding boxes meet the given one, which is only a rough choice: callers
// still have to test the real shape.
template <typename F> void QueryFixtures(b2World* world, const b2AABB& box, F&& visit)
{
    FixtureQuery<F> query(std::forward<F>(visit));
    world->QueryAABB(&query, box);
}

void PushBody(b2Body* body, const b2Vec2& impulse, const b2Vec2& point)
{
    // Static and kinematic bodies take no impulse. The last argument wakes a sleeping body, which
    // would otherwise not react.
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(impulse, point, true);
}
} // namespace

// ---- Groups ----

ParticleGroup::Statistics ParticleGroup::Compute() const
{
    // Works from the current arrays each time, with nothing cached. An empty group leaves the sums
    // untouched and skips the divisions.
    Statistics s;
    const float m = m_system->GetParticleMass();
    const b2Vec2* p = m_system->m_positions.data();
    const b2Vec2* v = m_system->m_velocities.data();
    for (int32_t i = m_first; i < m_last; ++i)
    {
        s.mass += m;
        s.centre += m * p[i];
        s.linearVelocity += m * v[i];
    }
    if (s.mass > 0.0f)
    {
        s.centre *= 1.0f / s.mass;
        s.linearVelocity *= 1.0f / s.mass;
    }
    for (int32_t i = m_first; i < m_last; ++i)
    {
        // Inertia and angular momentum are first taken about the world origin, then moved to the
        // centre below.
        s.inertia += m * b2Dot(p[i], p[i]);
        s.angularVelocity += m * b2Cross(p[i], v[i]);
    }
    // The parallel axis rule. Two particles of mass 1 at x = 1 and x = 3 sum to 10; the centre is
    // 2 and the mass 2, so 10 - 8 leaves 2, one for each at distance 1.
    s.inertia -= s.mass * b2Dot(s.centre, s.centre);
    s.angularVelocity -= s.mass * b2Cross(s.centre, s.linearVelocity);
    // Up to here the field held angular momentum. A single particle, or several at one place, has
    // no inertia to divide by and counts as not turning.
    s.angularVelocity = s.inertia > 0.0f ? s.angularVelocity / s.inertia : 0.0f;
    return s;
}

// Each getter runs the full computation over the group's range, so code that needs several values
// should call Compute once, as SolveRigid does.
float ParticleGroup::GetMass() const { return Compute().mass; }
float ParticleGroup::GetInertia() const { return Compute().inertia; }
b2Vec2 ParticleGroup::GetCenter() const { return Compute().centre; }
b2Vec2 ParticleGroup::GetLinearVelocity() const { return Compute().linearVelocity; }
float ParticleGroup::GetAngularVelocity() const { return Compute().angularVelocity; }

// ---- The system ----

PhysicsParticleSystem::PhysicsParticleSystem() = default;

PhysicsParticleSystem::~PhysicsParticleSystem()
{
    Clear();
}

// Deletes the groups directly, without telling the listener as DestroyGroup does. Contacts are
// left alone because the next step that uses them builds them afresh.
void PhysicsParticleSystem::Clear()
{
    for (ParticleGroup* g : m_groups)
        delete g;
    m_groups.clear();
    m_flags.clear();
    m_positions.clear();
    m_velocities.clear();
    m_colours.clear();
    m_userData.clear();
    m_groupOf.clear();
    m_pairs.clear();
}

void PhysicsParticleSystem::SetRadius(float radius)
{
    // Only the diameter is stored. It is both the contact distance and the size of a grid cell, so
    // a change affects neighbours from the next step, while existing springs keep their rest
    // lengths.
    m_diameter = 2.0f * radius;
}

float PhysicsParticleSystem::GetParticleMass() const
{
    const float stride = GetParticleStride();
    // The mass of one grid square, so a filled shape weighs about its density times its area.
    return m_density * stride * stride;
}

int32_t PhysicsParticleSystem::Append(const ParticleDef& def, ParticleGroup* group)
{
    const int32_t count = GetParticleCount();
    // A limit of 0 means none. On refusal nothing is pushed, which keeps the arrays equal in
    // length.
    if (m_maxCount != 0 && count >= m_maxCount) return -1;
    m_flags.push_back(def.flags);
    m_positions.push_back(def.position);
    m_velocities.push_back(def.velocity);
    m_colours.push_back(def.colour);
    m_userData.push_back(def.userData);
    // All six arrays grow together, since one index addresses them all. The group's own range is
    // not touched here; the caller sets it.
    m_groupOf.push_back(group);
    return count;
}

int32_t PhysicsParticleSystem::CreateParticle(const ParticleDef& def)
{
    return Append(def, nullptr);
}

void PhysicsParticleSystem::DestroyParticle(int32_t index)
{
    // Just sets a mark: removing the particle now would shift the indices that scripts, groups and
    // pairs hold.
    if (index >= 0 && index < GetParticleCount()) m_flags[size_t(index)] |= PARTICLE_ZOMBIE;
}

int32_t PhysicsParticleSystem::DestroyParticlesInShape(const b2Shape& shape, const b2Transform& xf)
{
    // Counts every particle whose centre is inside, including those already marked.
    int32_t marked = 0;
    for (int32_t i = 0; i < GetParticleCount(); ++i)
        if (shape.TestPoint(xf, m_positions[size_t(i)]))
        {
            m_flags[size_t(i)] |= PARTICLE_ZOMBIE;
            ++marked;
        }
    return marked;
}

// Leaves the group object alive. RemoveZombies deletes it later if it is then empty and set to go
// automatically.
void PhysicsParticleSystem::DestroyParticlesInGroup(ParticleGroup* group)
{
    for (int32_t i = group->m_first; i < group->m_last; ++i)
        m_flags[size_t(i)] |= PARTICLE_ZOMBIE;
}

ParticleGroup* PhysicsParticleSystem::CreateParticleGroup(const ParticleGroupDef& def)
{
    // Owned by m_groups from the push below until DestroyGroup or Clear deletes it. A definition
    // without a shape gives an empty group that is still listed.
    auto* group = new ParticleGroup();
    group->m_system = this;
    group->m_transform.Set(def.position, def.angle);
    group->m_groupFlags = def.groupFlags;
    group->m_strength = def.strength;
    group->m_userData = def.userData;
    group->m_destroyAutomatically = def.destroyAutomatically;
    const int32_t first = GetParticleCount();
    if (def.shape != nullptr)
    {
        b2Transform identity;
        identity.SetIdentity();
        b2AABB box;
        // Bounds are taken in the shape's own frame, so the fill pattern turns with the group
        // instead of following the world axes.
        def.shape->ComputeAABB(&box, identity, 0);
        const float stride = GetParticleStride();
        // Counted in double so that a huge shape cannot overflow before the limit is tested. For a
        // box from -1 to 1 and a stride of 0.75, x0 is -2 and nx is 5; the loop tries -1.5, -0.75,
        // 0 and 0.75, and the point test drops -1.5, which leaves 3 by 3 particles.
        const double x0 = std::floor(double(box.lowerBound.x) / stride), y0 = std::floor(double(box.lowerBound.y) / stride);
        const double nx = std::ceil(double(box.upperBound.x) / stride) - x0 + 1.0;
        const double ny = std::ceil(double(box.upperBound.y) / stride) - y0 + 1.0;
        bool fill = stride > 0.0f && std::isfinite(nx * ny) && nx * ny <= kMaxGridPoints;
        for (int64_t iy = int64_t(y0); fill && float(iy) * stride < box.upperBound.y; ++iy)
            for (int64_t ix = int64_t(x0); fill && float(ix) * stride < box.upperBound.x; ++ix)
            {
                const b2Vec2 local(float(ix) * stride, float(iy) * stride);
                if (!def.shape->TestPoint(identity, local)) continue;
                ParticleDef pd;
                pd.flags = def.flags;
                pd.position = b2Mul(group->m_transform, local);
                // Adds the turning about the group's position, so the particles start out moving
                // as one stiff body.
                pd.velocity = def.linearVelocity + b2Cross(def.angularVelocity, pd.position - def.position);
                pd.colour = def.colour;
                pd.userData = def.userData;
                fill = Append(pd, group) >= 0; // at the limit the group stays as far as it got
            }
    }
    // Only Append ran since first was read, so the new particles form one unbroken range.
    group->m_first = first;
    group->m_last = GetParticleCount();
    m_groups.push_back(group);
    // Springs take their rest lengths from the positions at this moment, so they must be made
    // before anything moves.
    if ((def.flags & kPaired) != 0) MakePairs(group->m_first, group->m_last, def.strength);
    return group;
}

void PhysicsParticleSystem::MakePairs(int32_t first, int32_t last, float strength)
{
    // A cell is one diameter wide, so two particles closer than that lie in the same cell or in
    // touching ones.
    const float d2max = m_diameter * m_diameter;
    // Neighbours through the grid of the step, over this range only.
    std::vector<Proxy> proxies;
    const float inverse = 1.0f / m_diameter;
    for (int32_t i = first; i < last; ++i)
        if ((m_flags[size_t(i)] & kPaired) != 0)
            proxies.push_back({Tag(CellOf(m_positions[size_t(i)].x * inverse), CellOf(m_positions[size_t(i)].y * inverse)), i});
    std::sort(proxies.begin(), proxies.end(),
              [](const Proxy& a, const Proxy& b) { return a.tag != b.tag ? a.tag < b.tag : a.index < b.index; });
    const auto pair = [&](int32_t a, int32_t b) {
        const b2Vec2 d = m_positions[size_t(b)] - m_positions[size_t(a)];
        if (d.LengthSquared() >= d2max) return;
        const uint32_t both = m_flags[size_t(a)] | m_flags[size_t(b)];
        // One elastic end is enough to give the pair the stiffer factor.
        const float k = (both & PARTICLE_ELASTIC) != 0 ? kElasticStrength : kSpringStrength;
        // The strength is capped at 1, since a larger one would overshoot the rest length in a
        // step. A group strength of 2 on an elastic pair gives 0.5.
        m_pairs.push_back({std::min(a, b), std::max(a, b), k * std::min(strength, 1.0f), d.Length()});
    };
    for (size_t i = 0; i < proxies.size(); ++i)
    {
        const b2Vec2& p = m_positions[size_t(proxies[i].index)];
        const int32_t cx = CellOf(p.x * inverse), cy = CellOf(p.y * inverse);
        size_t j = i + 1;
        // Later entries up to the right-hand cell are in the same row, in this cell or the next.
        for (; j < proxies.size() && proxies[j].tag <= Tag(cx + 1, cy); ++j)
            pair(proxies[i].index, proxies[j].index);
        // The three cells of the next row. Cells to the left and in the row before are not
        // searched, because their particles come earlier in the sort and have already met this
        // one; each pair is seen once.
        const uint64_t below = Tag(cx - 1, cy + 1), belowEnd = Tag(cx + 1, cy + 1);
        auto k = std::lower_bound(proxies.begin() + long(j), proxies.end(), below,
                                  [](const Proxy& x, uint64_t tag) { return x.tag < tag; });
        for (; k != proxies.end() && k->tag <= belowEnd; ++k)
            pair(proxies[i].index, k->index);
    }
}

// The list gives old indices in their new order, and indices left out are dropped. It must name no
// index twice and keep each group's particles together, because a group's range is rebuilt from
// its lowest and highest member.
void PhysicsParticleSystem::Reorder(const std::vector<int32_t>& order)
{
    const size_t n = order.size();
    // From old index to new, with -1 for dropped ones. Order {0, 2, 3} of four particles gives {0,
    // -1, 1, 2}.
    std::vector<int32_t> newIndex(m_flags.size(), -1);
    for (size_t j = 0; j < n; ++j)
        newIndex[size_t(order[j])] = int32_t(j);
    const auto rebuild = [&](auto& values) {
        std::remove_reference_t<decltype(values)> out;
        out.reserve(n);
        for (int32_t old : order)
            out.push_back(values[size_t(old)]);
        values.swap(out);
    };
    rebuild(m_flags);
    rebuild(m_positions);
    rebuild(m_velocities);
    rebuild(m_colours);
    rebuild(m_userData);
    rebuild(m_groupOf);
    for (ParticleGroup* g : m_groups)
    {
        // Start values that any member replaces; a group that still has -1 afterwards has lost all
        // its particles and gets the empty range 0 to 0.
        g->m_first = INT32_MAX;
        g->m_last = -1;
    }
    for (size_t j = 0; j < n; ++j)
        if (ParticleGroup* g = m_groupOf[j])
        {
            g->m_first = std::min(g->m_first, int32_t(j));
            g->m_last = std::max(g->m_last, int32_t(j) + 1);
        }
    for (ParticleGroup* g : m_groups)
        if (g->m_last < 0) g->m_first = g->m_last = 0;
    size_t kept = 0;
    for (const Pair& pair : m_pairs)
    {
        const int32_t a = newIndex[size_t(pair.a)], b = newIndex[size_t(pair.b)];
        // A spring that lost an end is dropped. Writing into the same array works because kept
        // never runs ahead of the pair being read.
        if (a >= 0 && b >= 0) m_pairs[kept++] = {a, b, pair.strength, pair.distance};
    }
    m_pairs.resize(kept);
}

void PhysicsParticleSystem::RemoveZombies()
{
    bool any = false;
    for (uint32_t f : m_flags)
        any = any || (f & PARTICLE_ZOMBIE) != 0;
    // Without a mark the arrays stay as they are, and empty groups are not looked for either.
    if (!any) return;
    std::vector<int32_t> order;
    order.reserve(m_flags.size());
    for (size_t i = 0; i < m_flags.size(); ++i)
        if ((m_flags[i] & PARTICLE_ZOMBIE) == 0) order.push_back(int32_t(i));
    Reorder(order);
    // A copy, because DestroyGroup erases from m_groups during the loop.
    const std::vector<ParticleGroup*> groups = m_groups;
    for (ParticleGroup* g : groups)
        if (g->GetParticleCount() == 0 && g->m_destroyAutomatically) DestroyGroup(g);
}

void PhysicsParticleSystem::DestroyGroup(ParticleGroup* group)
{
    // Told first, while the group can still be read. The particles left in the range live on
    // without a group.
    if (m_listener != nullptr) m_listener->GroupDestroyed(group);
    for (int32_t i = group->m_first; i < group->m_last; ++i)
        m_groupOf[size_t(i)] = nullptr;
    // The group must be in the list; erasing a search that found nothing is undefined.
    m_groups.erase(std::find(m_groups.begin(), m_groups.end(), group));
    delete group;
}

void PhysicsParticleSystem::JoinParticleGroups(ParticleGroup* a, ParticleGroup* b)
{
    // Everything else keeps its order; A's particles then B's go to the end, so A's range is one.
    const int32_t n = GetParticleCount();
    // With A at 0 and 1, another particle at 2 and B at 3 and 4, the order is {2, 0, 1, 3, 4} and
    // A then covers 1 up to 5.
    std::vector<int32_t> order;
    order.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        if (m_groupOf[size_t(i)] != a && m_groupOf[size_t(i)] != b) order.push_back(i);
    // Read now, because Reorder widens A's range to take in B's particles.
    const int32_t aCount = a->GetParticleCount();
    for (int32_t i = a->m_first; i < a->m_last; ++i)
        order.push_back(i);
    for (int32_t i = b->m_first; i < b->m_last; ++i)
    {
        order.push_back(i);
        // Must be done before Reorder, which rebuilds the ranges from these pointers.
        m_groupOf[size_t(i)] = a;
    }
    b->m_first = b->m_last = 0;
    Reorder(order);
    // Flags are merged, so joining a rigid group makes the whole rigid. Strength and transform
    // stay those of A.
    a->m_groupFlags |= b->m_groupFlags;
    // Springs across the seam: B's paired particles near A's.
    const int32_t seam = a->m_first + aCount;
    const float d2max = m_diameter * m_diameter;
    // Tests every particle of A against every one of B without a grid, so the cost grows with the
    // product of the two counts.
    for (int32_t i = a->m_first; i < seam; ++i)
    {
        if ((m_flags[size_t(i)] & kPaired) == 0) continue;
        for (int32_t j = seam; j < a->m_last; ++j)
        {
            if ((m_flags[size_t(j)] & kPaired) == 0) continue;
            const b2Vec2 d = m_positions[size_t(j)] - m_positions[size_t(i)];
            if (d.LengthSquared() >= d2max) continue;
            const float k = ((m_flags[size_t(i)] | m_flags[size_t(j)]) & PARTICLE_ELASTIC) != 0 ? kElasticStrength
                                                                                             : kSpringStrength;
            m_pairs.push_back({i, j, k * std::min(a->m_strength, 1.0f), d.Length()});
        }
    }
    // Last, as this deletes B. Its range is empty by now, so no particle loses its new group.
    DestroyGroup(b);
}

// ---- The step ----

void PhysicsParticleSystem::Exchange(int32_t a, int32_t b, const b2Vec2& f)
{
    // Shared equally; a wall takes none of it, so the other takes the whole.
    const bool wallA = (m_flags[size_t(a)] & PARTICLE_WALL) != 0, wallB = (m_flags[size_t(b)] & PARTICLE_WALL) != 0;
    // The doubled share keeps the change in relative speed the same. An f of 1 moves two free
    // particles apart by 2 in speed; with one wall the free one takes all 2, and two walls take
    // nothing.
    if (!wallA) m_velocities[size_t(a)] += (wallB ? 2.0f : 1.0f) * f;
    if (!wallB) m_velocities[size_t(b)] -= (wallA ? 2.0f : 1.0f) * f;
}

void PhysicsParticleSystem::FindContacts()
{
    m_contacts.clear();
    const int32_t n = GetParticleCount();
    const float inverse = 1.0f / m_diameter;
    const float d2max = m_diameter * m_diameter;
    // Unlike MakePairs, this takes in every particle, then searches the sorted cells in the same
    // way.
    m_proxies.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
    {
        const b2Vec2& p = m_positions[size_t(i)];
        m_proxies[size_t(i)] = {Tag(CellOf(p.x * inverse), CellOf(p.y * inverse)), i};
    }
    std::sort(m_proxies.begin(), m_proxies.end(),
              [](const Proxy& a, const Proxy& b) { return a.tag != b.tag ? a.tag < b.tag : a.index < b.index; });
    const auto touch = [&](int32_t a, int32_t b) {
        // The lower index always comes first, and the normal points from a to b. The passes below
        // depend on that direction.
        if (a > b) std::swap(a, b);
        const ParticleGroup* g = m_groupOf[size_t(a)];
        // Members of one rigid group do not push each other, since SolveRigid moves them as a
        // unit.
        if (g != nullptr && g == m_groupOf[size_t(b)] && (g->m_groupFlags & PARTICLE_GROUP_RIGID) != 0) return;
        const b2Vec2 d = m_positions[size_t(b)] - m_positions[size_t(a)];
        const float d2 = d.LengthSquared();
        // Written as a negation so that a NaN distance is rejected too.
        if (!(d2 < d2max)) return;
        const float distance = std::sqrt(d2);
        // Two particles at one place part along y.
        const b2Vec2 normal = distance > 0.0f ? (1.0f / distance) * d : b2Vec2(0.0f, 1.0f);
        // The weight is the overlap: 0 at one diameter, 0.75 at a quarter of it and 1 at the same
        // place.
        m_contacts.push_back({a, b, 1.0f - distance * inverse, normal});
    };
    const size_t count = m_proxies.size();
    for (size_t i = 0; i < count; ++i)
    {
        const b2Vec2& p = m_positions[size_t(m_proxies[i].index)];
        const int32_t cx = CellOf(p.x * inverse), cy = CellOf(p.y * inverse);
        size_t j = i + 1;
        const uint64_t right = Tag(cx + 1, cy);
        for (; j < count && m_proxies[j].tag <= right; ++j)
            touch(m_proxies[i].index, m_proxies[j].index);
        const uint64_t below = Tag(cx - 1, cy + 1), belowEnd = Tag(cx + 1, cy + 1);
        auto k = std::lower_bound(m_proxies.begin() + long(j), m_proxies.end(), below,
                                  [](const Proxy& x, uint64_t tag) { return x.tag < tag; });
        for (; k != m_proxies.end() && k->tag <= belowEnd; ++k)
            touch(m_proxies[i].index, k->index);
    }
}

void PhysicsParticleSystem::FindBodyContacts(b2World* world)
{
    m_bodyContacts.clear();
    const int32_t n = GetParticleCount();
    const float inverse = 1.0f / m_diameter;
    for (int32_t i = 0; i < n; ++i)
    {
        const b2Vec2 p = m_positions[size_t(i)];
        // A non-finite position cannot give a usable query box.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        b2AABB box;
        box.lowerBound = p - b2Vec2(m_diameter, m_diameter);
        box.upperBound = p + b2Vec2(m_diameter, m_diameter);
        QueryFixtures(world, box, [&](b2Fixture* fixture) {
            float d = 0.0f;
            b2Vec2 normal;
            if (!ShapeDistance(fixture->GetShape(), fixture->GetBody()->GetTransform(), p, &d, &normal)) return;
            // Inside a shape the distance is negative and the weight exceeds 1: half a diameter
            // deep gives 1.5. The normal is turned round to point from the particle to the body,
            // matching the a to b direction of particle contacts. Each fixture adds its own
            // contact.
            if (d < m_diameter) m_bodyContacts.push_back({i, fixture->GetBody(), 1.0f - d * inverse, -normal});
        });
    }
}

void PhysicsParticleSystem::SolvePressure(float dt)
{
    const int32_t n = GetParticleCount();
    const float critical = CriticalVelocity(dt);
    // Pressure per unit of density: the density cancels between pressure and the velocity it gives.
    const float perWeight = kPressureStrength * critical * critical;
    const float maxPressure = kMaxPressure * critical * critical;
    const float perPressure = dt / m_diameter;
    const float mass = GetParticleMass();
    m_pressures.assign(size_t(n), 0.0f);
    // Weight up to 1 gives no pressure and never pulls. A weight of 3 gives 0.05 * 2, or 0.1 of
    // critical squared.
    for (int32_t i = 0; i < n; ++i)
        if ((m_flags[size_t(i)] & kNoPressure) == 0)
            m_pressures[size_t(i)] = std::min(perWeight * std::max(0.0f, m_weights[size_t(i)] - kMinWeight), maxPressure);
    for (const BodyContact& c : m_bodyContacts)
    {
        if ((m_flags[size_t(c.index)] & kNoPressure) != 0) continue;
        // A body has no pressure of its own, so the contact's weight stands in for it.
        const float h = m_pressures[size_t(c.index)] + perWeight * c.weight;
        const b2Vec2 f = (perPressure * c.weight * h) * c.normal;
        m_velocities[size_t(c.index)] -= f;
        // The particle loses f and the body gains the same momentum, mass times f.
        PushBody(c.body, mass * f, m_positions[size_t(c.index)]);
    }
    for (const Contact& c : m_contacts)
    {
        // The sum is the same seen from either side, so the push is equal and opposite.
        const float h = m_pressures[size_t(c.a)] + m_pressures[size_t(c.b)];
        const b2Vec2 f = (perPressure * c.weight * h) * c.normal;
        Exchange(c.a, c.b, -f);
    }
}

void PhysicsParticleSystem::SolveDamping(float dt)
{
    const float linear = m_damping;
    const float quadratic = 1.0f / CriticalVelocity(dt);
    const float mass = GetParticleMass();
    for (const BodyContact& c : m_bodyContacts)
    {
        const b2Vec2 p = m_positions[size_t(c.index)];
        b2Vec2& v = m_velocities[size_t(c.index)];
        // Negative while the two approach. Separating contacts, and NaN, are skipped, so damping
        // never holds them together.
        const float vn = b2Dot(c.body->GetLinearVelocityFromWorldPoint(p) - v, c.normal);
        if (!(vn < 0.0f)) continue;
        // Takes the larger of a share that grows with overlap and one that grows with speed, the
        // latter up to 0.5. With damping 1 and weight 0.5, half the approach is removed; at the
        // cap of 1 it is all gone.
        const float damping = std::min(std::max(linear * c.weight, std::min(-quadratic * vn, 0.5f)), 1.0f);
        const b2Vec2 f = (damping * vn) * c.normal;
        v += f;
        PushBody(c.body, -mass * f, p);
    }
    for (const Contact& c : m_contacts)
    {
        // References into the array, so each contact sees what earlier ones changed.
        b2Vec2& va = m_velocities[size_t(c.a)];
        b2Vec2& vb = m_velocities[size_t(c.b)];
        const float vn = b2Dot(vb - va, c.normal);
        if (!(vn < 0.0f)) continue;
        // Half the approach stops it between two equal masses: more would reverse it.
        const float damping = std::min(std::max(linear * c.weight, std::min(-quadratic * vn, 0.5f)), 0.5f);
        Exchange(c.a, c.b, (damping * vn) * c.normal);
    }
}

void PhysicsParticleSystem::SolveFlagged(float dt)
{
    // Collects the flags in use, so that passes no particle needs are skipped.
    uint32_t all = 0;
    for (uint32_t f : m_flags)
        all |= f;
    bool solid = false;
    for (const ParticleGroup* g : m_groups)
        solid = solid || (g->m_groupFlags & PARTICLE_GROUP_SOLID) != 0;
    const float critical = CriticalVelocity(dt);
    const float inverseDt = 1.0f / dt;
    if ((all & (PARTICLE_VISCOUS | PARTICLE_POWDER | PARTICLE_TENSILE | PARTICLE_COLOUR_MIXING)) != 0 || solid)
        for (const Contact& c : m_contacts)
        {
            const uint32_t fa = m_flags[size_t(c.a)], fb = m_flags[size_t(c.b)];
            b2Vec2& va = m_velocities[size_t(c.a)];
            b2Vec2& vb = m_velocities[size_t(c.b)];
            if (((fa | fb) & PARTICLE_VISCOUS) != 0)
            {
                // One viscous particle is enough. At full overlap each side takes an eighth of the
                // difference, which shrinks it by a quarter.
                Exchange(c.a, c.b, (0.5f * kViscousStrength * c.weight) * (vb - va));
            }
            // Powder pushes back only when closer than three quarters of a diameter, so grains at
            // rest can touch without force.
            const float minWeight = 0.25f;
            if (((fa | fb) & PARTICLE_POWDER) != 0 && c.weight > minWeight)
            {
                Exchange(c.a, c.b, (-0.5f * kPowderStrength * critical * (c.weight - minWeight)) * c.normal);
            }
            if ((fa & fb & PARTICLE_TENSILE) != 0)
            {
                const float vn = b2Dot(vb - va, c.normal);
                // Acts only when two tensile particles move apart, and takes a fifth of that speed
                // away.
                if (vn > 0.0f)
                {
                    Exchange(c.a, c.b, (0.5f * kTensileStrength * vn) * c.normal);
                }
            }
            if ((fa & fb & PARTICLE_COLOUR_MIXING) != 0) MixColours(m_colours[size_t(c.a)], m_colours[size_t(c.b)]);
            const ParticleGroup* ga = m_groupOf[size_t(c.a)];
            const ParticleGroup* gb = m_groupOf[size_t(c.b)];
            // Ungrouped particles count as outsiders here. With a diameter of 1 and a gap of 0.6,
            // the overlap is 0.4 and the added speed opens it by 0.2 in one step.
            if (solid && ga != gb &&
                (((ga != nullptr ? ga->m_groupFlags : 0u) | (gb != nullptr ? gb->m_groupFlags : 0u)) &
                 PARTICLE_GROUP_SOLID) != 0)
            {
                Exchange(c.a, c.b, (-0.5f * kEjectionStrength * inverseDt * c.weight * m_diameter) * c.normal);
            }
        }
    if ((all & PARTICLE_POWDER) != 0)
        for (const BodyContact& c : m_bodyContacts)
            if ((m_flags[size_t(c.index)] & PARTICLE_POWDER) != 0 && c.weight > 0.25f)
                m_velocities[size_t(c.index)] -= (kPowderStrength * critical * (c.weight - 0.25f)) * c.normal;
    for (const Pair& pair : m_pairs)
    {
        // Uses where the ends would be after this step, so the spring corrects the coming length
        // and not the present one.
        const b2Vec2 pa = m_positions[size_t(pair.a)] + dt * m_velocities[size_t(pair.a)];
        const b2Vec2 pb = m_positions[size_t(pair.b)] + dt * m_velocities[size_t(pair.b)];
        const b2Vec2 d = pb - pa;
        const float length = d.Length();
        if (!(length > 0.0f)) continue;
        // For a rest length of 1, a predicted length of 0.8 and a strength of 0.5, each end moves
        // 0.1 outwards and the length is right again. That is why 0.5 is the highest strength.
        const b2Vec2 f = (inverseDt * pair.strength * (pair.distance - length) / length) * d;
        Exchange(pair.a, pair.b, -f);
    }
}

void PhysicsParticleSystem::SolveRigid(float dt)
{
    const float inverseDt = 1.0f / dt;
    for (ParticleGroup* g : m_groups)
    {
        if ((g->m_groupFlags & PARTICLE_GROUP_RIGID) == 0 || g->GetParticleCount() == 0) continue;
        const ParticleGroup::Statistics s = g->Compute();
        const b2Rot rotation(dt * s.angularVelocity);
        // Turns about the centre of mass and then shifts by the average velocity. A turn about the
        // world origin would fling a distant group away.
        const b2Transform move(s.centre + dt * s.linearVelocity - b2Mul(rotation, s.centre), rotation);
        // The only place a group's transform changes after creation; groups that are not rigid
        // keep the one they started with.
        g->m_transform = b2Mul(move, g->m_transform);
        // Not a true rotation: it is built so that applying it to p gives (move(p) - p) / dt. The
        // position update in Step then lands each particle exactly on its turned place, and the
        // group keeps its form.
        b2Transform velocity;
        velocity.p = inverseDt * move.p;
        velocity.q.s = inverseDt * move.q.s;
        velocity.q.c = inverseDt * (move.q.c - 1.0f);
        for (int32_t i = g->m_first; i < g->m_last; ++i)
            m_velocities[size_t(i)] = b2Mul(velocity, m_positions[size_t(i)]);
    }
}

void PhysicsParticleSystem::SolveCollision(b2World* world, float dt)
{
    const int32_t n = GetParticleCount();
    const float inverseDt = 1.0f / dt;
    const float mass = GetParticleMass();
    for (int32_t i = 0; i < n; ++i)
    {
        const b2Vec2 p = m_positions[size_t(i)];
        b2Vec2& v = m_velocities[size_t(i)];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(v.x) || !std::isfinite(v.y)) continue;
        const b2Vec2 end = p + dt * v;
        b2AABB box;
        box.lowerBound = b2Min(p, end) - b2Vec2(b2_linearSlop, b2_linearSlop);
        // The box covers the whole path, with a small margin for fixtures that just touch it.
        box.upperBound = b2Max(p, end) + b2Vec2(b2_linearSlop, b2_linearSlop);
        QueryFixtures(world, box, [&](b2Fixture* fixture) {
            b2RayCastInput input;
            input.p1 = p;
            // Computed again for each fixture, because an earlier hit may have shortened v.
            input.p2 = p + dt * v;
            input.maxFraction = 1.0f;
            if (b2DistanceSquared(input.p1, input.p2) <= 0.0f) return;
            b2RayCastOutput output;
            // A ray that starts inside a polygon or circle gives no hit; such particles are left
            // to the pressure pass.
            if (!fixture->RayCast(&output, input, 0)) return;
            const b2Vec2 stop = (1.0f - output.fraction) * input.p1 + output.fraction * input.p2 +
                                b2_linearSlop * output.normal;
            const b2Vec2 before = v;
            // The speed that reaches the stopping point in exactly one step. For v = 10, dt = 0.1,
            // a hit at 0.4 of the path and a margin of 0.005, the stop is 0.395 and v becomes
            // 3.95.
            v = inverseDt * (stop - p);
            // The momentum the particle lost goes to the body.
            PushBody(fixture->GetBody(), mass * (before - v), p);
        });
    }
}

void PhysicsParticleSystem::Step(b2World* world, float dt)
{
    // Runs before the early return, so marked particles go even when dt is 0, and before the
    // contacts, which hold indices.
    RemoveZombies();
    const int32_t n = GetParticleCount();
    if (n == 0 || !(dt > 0.0f) || !(m_diameter > 0.0f)) return;
    FindContacts();
    FindBodyContacts(world);
    // Both kinds of contact count, so a particle against a wall of a body is as crowded as one
    // among neighbours.
    m_weights.assign(size_t(n), 0.0f);
    for (const Contact& c : m_contacts)
    {
        m_weights[size_t(c.a)] += c.weight;
        m_weights[size_t(c.b)] += c.weight;
    }
    for (const BodyContact& c : m_bodyContacts)
        m_weights[size_t(c.index)] += c.weight;
    const b2Vec2 gravity = (dt * m_gravityScale) * world->GetGravity();
    const float critical = CriticalVelocity(dt);
    const float critical2 = critical * critical;
    for (b2Vec2& v : m_velocities)
    {
        v += gravity;
        const float v2 = b2Dot(v, v);
        // Shortens the velocity to the limit but keeps its direction. The later passes add to it
        // without this limit.
        if (v2 > critical2) v *= std::sqrt(critical2 / v2);
    }
    SolvePressure(dt);
    SolveDamping(dt);
    SolveFlagged(dt);
    // Clears what gravity and body contacts gave the walls. It comes before SolveRigid, which sets
    // the velocity of all members, so a wall particle in a rigid group moves with that group.
    for (int32_t i = 0; i < n; ++i)
        if ((m_flags[size_t(i)] & PARTICLE_WALL) != 0) m_velocities[size_t(i)].SetZero();
    SolveRigid(dt);
    SolveCollision(world, dt);
    for (int32_t i = 0; i < n; ++i)
        m_positions[size_t(i)] += dt * m_velocities[size_t(i)];
}
