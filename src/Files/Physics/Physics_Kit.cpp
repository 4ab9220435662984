/*
 * Tests arguments against Box2D's preconditions before a call is made, and decides which fixtures
 * may collide. The checking functions work out a condition and hand it with a text to
 * Physics_Check, which reports a failure and returns the condition, so a caller can test and skip
 * the kit call in one expression. The shared state is a single flag that
 * Physics_InstallAssertHandler sets: it picks a script error or the log for the report and does
 * not change what is refused. The polygon test is split in two, a silent one that wraps the hull
 * and one that reports its result.
 */
#include "Files/Physics/Physics_Kit.h"

#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"

namespace
{
bool s_hookInstalled = false;

// The hook the kit reports a failed check through: a script error, "%ls %s" of the check's text
// and its context (none here).
void ReportCheck(const wchar_t* text)
{
    if (s_hookInstalled)
        ReportScriptError("%ls %s", text, "");
    else
        ReleaseLog("%ls %s\n", text, "");
}

// Positive when b lies counter-clockwise of a: (1, 0) with (0, 1) gives 1, swapped it gives -1.
// The hull wrap and the area both rest on this sign.
float Cross(const b2Vec2& a, const b2Vec2& b) { return a.x * b.y - a.y * b.x; }

// Twice the kit's threshold, so that rounding on the library's side never lands below it.
constexpr float kAreaFloor = 2.0f * b2_epsilon;

// The area of a convex outline, summed from its first vertex as the kit sums it.
float OutlineArea(const b2Vec2* vs, int32_t count)
{
    // The sum is signed: a clockwise outline comes out negative and so fails the comparison with
    // kAreaFloor. For the unit square (0,0), (1,0), (1,1), (0,1) the four terms are 0, 0.5, 0.5
    // and 0.
    float area = 0.0f;
    // Taking the first vertex as origin keeps the products small for outlines far from (0, 0),
    // where rounding would swallow the area.
    const b2Vec2 s = vs[0];
    for (int32_t i = 0; i < count; ++i)
    {
        const b2Vec2 p2 = vs[i] - s;
        const b2Vec2 p3 = (i + 1 < count ? vs[i + 1] : vs[0]) - s;
        area += 0.5f * Cross(p2, p3);
    }
    return area;
}

// Includes the closing edge from the last vertex back to the first.
bool EdgesLongEnough(const b2Vec2* vs, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const b2Vec2 e = vs[i + 1 < count ? i + 1 : 0] - vs[i];
        // Written as a negated "greater than" so that a NaN length also fails.
        if (!(e.LengthSquared() > b2_epsilon * b2_epsilon)) return false;
    }
    return true;
}
} // namespace

bool Physics_ShouldCollide(const b2Fixture* a, const b2Fixture* b)
{
    const int16_t groupA = a->GetFilterData().groupIndex;
    const int16_t groupB = b->GetFilterData().groupIndex;
    // Two fixtures in group -2 never collide and two in group 3 do; groups 1 and 2, or 0 and 0, go
    // on to the masks.
    if (groupA == groupB && groupA != 0) return groupA > 0;
    const PhysicsFixtureRecord* ra = Physics_RecordOf(a);
    const PhysicsFixtureRecord* rb = Physics_RecordOf(b);
    // A fixture the engine did not make keeps the kit's own 16-bit words.
    const uint32_t catA = ra != nullptr ? ra->category : a->GetFilterData().categoryBits;
    const uint32_t maskA = ra != nullptr ? ra->mask : a->GetFilterData().maskBits;
    const uint32_t catB = rb != nullptr ? rb->category : b->GetFilterData().categoryBits;
    const uint32_t maskB = rb != nullptr ? rb->mask : b->GetFilterData().maskBits;
    // Both directions must agree. With the record's default mask 0xFFFF, a fixture of category
    // 0x10000 is refused whatever its own mask, as 0xFFFF & 0x10000 is 0.
    return (maskA & catB) != 0 && (catA & maskB) != 0;
}

void Physics_InstallAssertHandler()
{
    s_hookInstalled = true;
}

bool Physics_AssertHandlerInstalled()
{
    return s_hookInstalled;
}

bool Physics_Check(bool condition, const wchar_t* text)
{
    if (!condition) ReportCheck(text);
    return condition;
}

bool Physics_Finite(float v)
{
    return std::isfinite(v);
}

bool Physics_CheckFinite(float v, const wchar_t* text)
{
    return Physics_Check(std::isfinite(v), text);
}

bool Physics_CheckFinite(float x, float y, const wchar_t* text)
{
    return Physics_Check(std::isfinite(x) && std::isfinite(y), text);
}

bool Physics_PolygonHullValid(const b2Vec2* points, int32_t count)
{
    // The upper bound also protects the fixed arrays below, which hold b2_maxPolygonVertices
    // points.
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
    // Weld close points, as the kit does before it wraps the hull.
    const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        bool unique = true;
        // Compares only with points already kept, so the first of a close group stays. Three
        // points with two of them nearly equal leave n at 2 and are refused.
        for (int32_t j = 0; j < n && unique; ++j)
            unique = b2DistanceSquared(points[i], ps[j]) >= weld;
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return false;
    // Gift wrapping from the right-most point, collinear points dropped.
    int32_t i0 = 0;
    // The right-most point, the lowest on a tie, is sure to be a corner of the hull, so the wrap
    // can start there and end on coming back to it.
    for (int32_t i = 1; i < n; ++i)
        if (ps[i].x > ps[i0].x || (ps[i].x == ps[i0].x && ps[i].y < ps[i0].y)) i0 = i;
    b2Vec2 hull[b2_maxPolygonVertices];
    int32_t m = 0;
    int32_t ih = i0;
    for (;;)
    {
        // A full hull of the maximum size leaves by the break below before it gets here. Reaching
        // the limit means the wrap never returned to its start; this ends the loop before hull
        // overflows.
        if (m >= b2_maxPolygonVertices) return false;
        hull[m] = ps[ih];
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j)
        {
            // A candidate equal to the current corner gives a zero r, against which no turn can be
            // measured, so the next point replaces it.
            if (ie == ih)
            {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - hull[m];
            const b2Vec2 v = ps[j] - hull[m];
            const float c = Cross(r, v);
            // A negative cross product means ps[j] lies outside the edge to the candidate, so the
            // hull runs counter-clockwise and its area is positive. On a tie the farther point
            // wins: going from (0,0) to (2,0), a point at (1,0) is passed over.
            if (c < 0.0f || (c == 0.0f && v.LengthSquared() > r.LengthSquared())) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    // Points all on one line wrap to two corners and stop at the first test.
    return m >= 3 && EdgesLongEnough(hull, m) && OutlineArea(hull, m) > kAreaFloor;
}

bool Physics_CheckPolygon(const b2Vec2* points, int32_t count)
{
    return Physics_Check(Physics_PolygonHullValid(points, count),
                         L"b2PolygonShape::Set: 3 to 8 points whose hull has a positive area");
}

bool Physics_CheckChain(const b2Vec2* points, int32_t count, bool loop)
{
    // The count is settled first, with its own text, because the segment loop relies on it. Later
    // failures share one report at the end.
    if (!Physics_Check(count >= (loop ? 3 : 2), loop ? L"b2ChainShape::CreateLoop: count >= 3"
                                                     : L"b2ChainShape::CreateChain: count >= 2"))
        return false;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i)
        ok = std::isfinite(points[i].x) && std::isfinite(points[i].y);
    const float slop = b2_linearSlop * b2_linearSlop;
    // Four points make three segments as an open chain and four as a loop, where the modulo below
    // joins points[3] to points[0].
    const int32_t segments = loop ? count : count - 1;
    for (int32_t i = 0; i < segments && ok; ++i)
        ok = b2DistanceSquared(points[i], points[(i + 1) % count]) > slop;
    return Physics_Check(ok, L"b2ChainShape: finite vertices, each segment longer than b2_linearSlop");
}

bool Physics_CheckShape(const b2Shape* shape)
{
    switch (shape->GetType())
    {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(shape);
        return Physics_Check(std::isfinite(c->m_p.x) && std::isfinite(c->m_p.y) && std::isfinite(c->m_radius) &&
                                 c->m_radius >= 0.0f,
                             L"b2CircleShape: finite centre and radius >= 0");
    }
    case b2Shape::e_edge: {
        const auto* e = static_cast<const b2EdgeShape*>(shape);
        const bool finite = std::isfinite(e->m_vertex1.x) && std::isfinite(e->m_vertex1.y) &&
                            std::isfinite(e->m_vertex2.x) && std::isfinite(e->m_vertex2.y);
        return Physics_Check(finite && b2DistanceSquared(e->m_vertex1, e->m_vertex2) > b2_linearSlop * b2_linearSlop,
                             L"b2EdgeShape: finite vertices further apart than b2_linearSlop");
    }
    case b2Shape::e_polygon: {
        const auto* p = static_cast<const b2PolygonShape*>(shape);
        // The count must be in range before the vertices are read, since the shape stores them in
        // a fixed array.
        bool ok = p->m_count >= 3 && p->m_count <= b2_maxPolygonVertices;
        for (int32_t i = 0; i < p->m_count && ok; ++i)
            ok = std::isfinite(p->m_vertices[i].x) && std::isfinite(p->m_vertices[i].y);
        // The vertices are judged in their stored order and not wrapped again, so a clockwise
        // polygon fails on its negative area.
        ok = ok && EdgesLongEnough(p->m_vertices, p->m_count) && OutlineArea(p->m_vertices, p->m_count) > kAreaFloor;
        return Physics_Check(ok, L"b2PolygonShape: 3 to 8 finite vertices, area > b2_epsilon");
    }
    case b2Shape::e_chain: {
        const auto* c = static_cast<const b2ChainShape*>(shape);
        return Physics_Check(c->m_count >= 2 && c->m_vertices != nullptr, L"b2ChainShape: count >= 2");
    }
    default:
        return Physics_Check(false, L"b2Shape: a known shape type");
    }
}

// Inertia that is zero or negative passes, because the kit then ignores it, as it does for bodies
// that are not dynamic or have fixed rotation.
bool Physics_CheckMassData(const b2Body* body, const b2MassData& data)
{
    if (!Physics_Check(std::isfinite(data.mass) && std::isfinite(data.center.x) && std::isfinite(data.center.y) &&
                           std::isfinite(data.I),
                       L"b2Body::SetMassData: finite mass data"))
        return false;
    // Only a dynamic body that rotates takes the inertia.
    if (body->GetType() != b2_dynamicBody || body->IsFixedRotation() || !(data.I > 0.0f)) return true;
    // The kit takes a mass of zero or less as 1, so the inertia test has to use the same value.
    const float mass = data.mass > 0.0f ? data.mass : 1.0f;
    // The given inertia is about the body's origin and the kit moves it to the centre of mass.
    // With mass 2 and centre (3, 0) it subtracts 18: an inertia of 20 leaves 2 and passes, 18
    // leaves 0 and fails.
    return Physics_Check(data.I - mass * b2Dot(data.center, data.center) > 0.0f, L"m_I > 0.0f");
}

bool Physics_CheckDamping(float damping)
{
    return Physics_Check(std::isfinite(damping) && damping >= 0.0f, L"b2IsValid(damping) && damping >= 0.0f");
}

int32_t Physics_WholeSpeed(double speed)
{
    // NaN is the one value unequal to itself. It would slip through both range tests and reach the
    // cast, whose result would be undefined.
    if (!(speed == speed)) return 0;
    // The limits come before the cast because converting a double outside the int32 range is
    // undefined. Values between them lose their fraction: 59.9 gives 59 and -0.5 gives 0.
    if (speed >= 2147483647.0) return INT32_MAX;
    if (speed <= -2147483648.0) return INT32_MIN;
    return int32_t(speed);
}
