/*
 * Keeps a path as control points and follows it as a polyline whose points carry their distance
 * from the start. Each edit changes m_points or a setting and then calls Recompute, which rebuilds
 * m_computed, straight or smooth by m_kind, and after it the lengths. Position queries and drawing
 * read only that polyline: GetPosition turns a fraction from 0 to 1 into a distance and
 * interpolates there, and Draw samples it at even steps. A change to m_points therefore has no
 * effect on either until Recompute has run.
 */
#include "Files/Path/Path_Class.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"

namespace
{
constexpr float kPiF = 3.1415927f;
// A long path is drawn in strips of this many vertices, so no reservation outgrows the batch.
constexpr int32_t kDrawStrip = 1000;

float ReadF32(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t ReadI32At(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

CPath::~CPath()
{
    delete[] m_points;
    delete[] m_computed;
}

// The reference points into m_points, so it holds only until an edit moves or frees the array. An
// index out of range gives a shared point of zeros.
const PathPoint& CPath::GetPoint(int32_t n) const
{
    static const PathPoint s_none = {0.0f, 0.0f, 0.0f};
    return n >= 0 && n < m_count ? m_points[n] : s_none;
}

float CPath::GetPointX(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}

float CPath::GetPointY(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}

float CPath::GetPointSpeed(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}

// t is a fraction of the whole length, not of the point count, so equal steps of t cover equal
// distances. With lengths 0, 10, 30, 60 and t = 0.25, l is 15: the search settles on segment 1, f
// is (15 - 10) / 20 = 0.25, and x, y and speed lie a quarter of the way from point 1 to point 2.
// An empty path gives 0, 0 and speed 100.
void CPath::GetPosition(float t, float* x, float* y, float* speed) const
{
    *x = 0.0f;
    *y = 0.0f;
    *speed = 100.0f;
    if (m_computedCount == 0)
        return;
    const PathComputedPoint* c = m_computed;
    if (m_computedCount == 1 || m_length == 0.0f)
    {
        *x = c[0].x, *y = c[0].y, *speed = c[0].speed;
        return;
    }
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    if (t == 0.0f)
    {
        *x = c[0].x, *y = c[0].y, *speed = c[0].speed;
        return;
    }
    if (t == 1.0f)
    {
        const PathComputedPoint& last = c[m_computedCount - 1];
        *x = last.x, *y = last.y, *speed = last.speed;
        return;
    }
    const float l = t * m_length;
    // The segment the walk from the first point would stop at: the first i (at most count - 2) whose
    // next length is above l. The lengths never fall (a NaN ends them), so a binary search finds it.
    int32_t i = 0, last = m_computedCount - 2;
    while (i < last)
    {
        const int32_t mid = i + (last - i) / 2;
        // At equality the search moves on, so a distance exactly on a joint belongs to the segment
        // that starts there, and zero-length segments before it are passed over.
        if (c[mid + 1].length <= l)
            i = mid + 1;
        else
            last = mid;
    }
    const float d = c[i + 1].length - c[i].length;
    if (d == 0.0f)
    {
        *x = c[i].x, *y = c[i].y, *speed = c[i].speed;
        return;
    }
    const float f = (l - c[i].length) / d;
    *x = c[i].x + (c[i + 1].x - c[i].x) * f;
    *y = c[i].y + (c[i + 1].y - c[i].y) * f;
    *speed = c[i].speed + (c[i + 1].speed - c[i].speed) * f;
}

void CPath::SetKind(int32_t kind)
{
    m_kind = kind == 1 ? 1 : 0;
    Recompute();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    Recompute();
}

void CPath::SetPrecision(int32_t precision)
{
    // Precision is the recursion depth of each curve piece, which gives at most 15 points per
    // piece at 4 and 255 at 8.
    m_precision = precision < 0 ? 0 : (precision > 8 ? 8 : precision);
    Recompute();
}

int32_t CPath::AddPoint(float x, float y, float speed)
{
    InsertPoint(m_count, x, y, speed);
    return m_count - 1;
}

void CPath::SizePoints(int32_t count)
{
    PathPoint* points = new PathPoint[size_t(count > 0 ? count : 1)];
    const int32_t keep = m_count < count ? m_count : count;
    if (keep > 0)
        std::memcpy(points, m_points, sizeof(PathPoint) * size_t(keep));
    delete[] m_points;
    m_points = points;
    m_capacity = count;
}

void CPath::InsertPoint(int32_t n, float x, float y, float speed)
{
    if (n < 0 || n > m_count)
        return;
    // Growth comes before the memmove, which needs a free slot past the last point. From empty the
    // capacity goes 6, 12, 24: small paths gain 6 places, larger ones double.
    if (m_count + 1 > m_capacity)
        SizePoints(m_count > 6 ? m_count * 2 : m_count + 1 + 5);
    std::memmove(m_points + n + 1, m_points + n, sizeof(PathPoint) * size_t(m_count - n));
    m_points[n] = {x, y, speed};
    ++m_count;
    Recompute();
}

void CPath::ChangePoint(int32_t n, float x, float y, float speed)
{
    if (n < 0 || n >= m_count)
        return;
    m_points[n] = {x, y, speed};
    Recompute();
}

void CPath::DeletePoint(int32_t n)
{
    if (n < 0 || n >= m_count)
        return;
    std::memmove(m_points + n, m_points + n + 1, sizeof(PathPoint) * size_t(m_count - n - 1));
    --m_count;
    Recompute();
}

void CPath::Clear()
{
    // The kind, closed flag and precision survive. Pointers and capacities are reset together, so
    // the next insert allocates again instead of writing to freed memory.
    delete[] m_points;
    delete[] m_computed;
    m_points = nullptr;
    m_computed = nullptr;
    m_capacity = m_computedCapacity = 0;
    m_count = 0;
    Recompute();
}

void CPath::Reverse()
{
    if (m_count < 2)
        return;
    for (int32_t i = 0, j = m_count - 1; i < j; ++i, --j)
    {
        const PathPoint t = m_points[i];
        m_points[i] = m_points[j];
        m_points[j] = t;
    }
    Recompute();
}

void CPath::Shift(float dx, float dy)
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        m_points[i].x += dx;
        m_points[i].y += dy;
    }
    Recompute();
}

// Takes the middle of the box around the control points, not their average and not the computed
// curve. With no points the start values cancel and the centre is 0, 0.
void CPath::Centre(float* cx, float* cy) const
{
    float minX = 1e8f, maxX = -1e8f, minY = 1e8f, maxY = -1e8f;
    for (int32_t i = 0; i < m_count; ++i)
    {
        minX = std::fmin(minX, m_points[i].x);
        maxX = std::fmax(maxX, m_points[i].x);
        minY = std::fmin(minY, m_points[i].y);
        maxY = std::fmax(maxY, m_points[i].y);
    }
    *cx = (minX + maxX) / 2.0f;
    *cy = (minY + maxY) / 2.0f;
}

// Moves the centre to the origin, negates x there and moves back, so the path is mirrored in
// place. The last Shift also runs Recompute, on which the direct writes to m_points in between
// depend; Flip, Rotate and Rescale work the same way.
void CPath::Mirror()
{
    float cx, cy;
    Centre(&cx, &cy);
    Shift(-cx, -cy);
    for (int32_t i = 0; i < m_count; ++i)
        m_points[i].x = -m_points[i].x;
    Shift(cx, cy);
}

void CPath::Flip()
{
    float cx, cy;
    Centre(&cx, &cy);
    Shift(-cx, -cy);
    for (int32_t i = 0; i < m_count; ++i)
        m_points[i].y = -m_points[i].y;
    Shift(cx, cy);
}

void CPath::Rotate(float degrees)
{
    float cx, cy;
    Centre(&cx, &cy);
    Shift(-cx, -cy);
    const float a = degrees * kPiF / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    for (int32_t i = 0; i < m_count; ++i)
    {
        // Both old coordinates are kept before either is written. At 90 degrees the offset (10, 0)
        // becomes (0, -10), which is counter-clockwise where y grows downwards.
        const float u = m_points[i].x, v = m_points[i].y;
        m_points[i].x = c * u + s * v;
        m_points[i].y = c * v - s * u;
    }
    Shift(cx, cy);
}

void CPath::Rescale(float sx, float sy)
{
    float cx, cy;
    Centre(&cx, &cy);
    Shift(-cx, -cy);
    for (int32_t i = 0; i < m_count; ++i)
    {
        m_points[i].x *= sx;
        m_points[i].y *= sy;
    }
    Shift(cx, cy);
}

void CPath::Append(const CPath* other)
{
    if (other == nullptr || other->m_count == 0)
        return;
    // Appending a path to itself doubles it: past the bound the count would overflow long
    // before memory runs out, so the path stays as it is.
    if (int64_t(m_count) + other->m_count > kMaxPathPoints)
        return;
    // Appending a path to itself reads the points before the array moves.
    const int32_t extra = other->m_count;
    PathPoint* points = new PathPoint[size_t(m_count + extra)];
    if (m_count > 0)
        std::memcpy(points, m_points, sizeof(PathPoint) * size_t(m_count));
    std::memcpy(points + m_count, other->m_points, sizeof(PathPoint) * size_t(extra));
    delete[] m_points;
    m_points = points;
    m_count += extra;
    m_capacity = m_count;
    Recompute();
}

void CPath::Assign(const CPath* other)
{
    // Assigning a path to itself would delete the points before they are copied.
    if (other == nullptr || other == this)
        return;
    m_kind = other->m_kind;
    m_closed = other->m_closed;
    m_precision = other->m_precision;
    delete[] m_points;
    m_points = new PathPoint[size_t(other->m_count > 0 ? other->m_count : 1)];
    if (other->m_count > 0)
        std::memcpy(m_points, other->m_points, sizeof(PathPoint) * size_t(other->m_count));
    m_count = m_capacity = other->m_count;
    Recompute();
}

// Fields sit at bytes 4, 8, 12 and 16, then 12 bytes for each point, so point 2 starts at 20 + 24
// = 44. The record's extent is not tested here; Path_Load checks it before the call.
void CPath::Load(const uint8_t* record)
{
    m_kind = ReadI32At(record + 4);
    m_closed = ReadI32At(record + 8) != 0;
    // A damaged precision would make a curve of millions of points: the setter's bounds hold.
    const int32_t precision = ReadI32At(record + 12);
    m_precision = precision < 0 ? 0 : (precision > 8 ? 8 : precision);
    const int32_t count = ReadI32At(record + 16);
    delete[] m_points;
    m_points = new PathPoint[size_t(count > 0 ? count : 1)];
    for (int32_t k = 0; k < count; ++k)
    {
        const uint8_t* p = record + 20 + 12 * k;
        m_points[k] = {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)};
    }
    m_count = m_capacity = count;
    Recompute();
}

// Ends in delete this, so the path must come from new and the caller's pointer is dead afterwards.
void CPath::Free()
{
    Clear();
    delete this;
}

void CPath::Recompute()
{
    // Only the count is reset, so the buffer is reused. The lengths come last because they are
    // sums over the finished points.
    m_computedCount = 0;
    if (m_kind == 1)
        ComputeSmooth();
    else
        ComputeStraight();
    ComputeLengths();
}

void CPath::AddComputed(float x, float y, float speed)
{
    if (m_computedCount + 1 > m_computedCapacity)
    {
        // Doubling: a path of many points is computed in linear time.
        const int32_t capacity = m_computedCount > 11 ? m_computedCount * 2 : m_computedCount + 1 + 10;
        PathComputedPoint* computed = new PathComputedPoint[size_t(capacity)];
        if (m_computedCount > 0)
            std::memcpy(computed, m_computed, sizeof(PathComputedPoint) * size_t(m_computedCount));
        delete[] m_computed;
        m_computed = computed;
        m_computedCapacity = capacity;
    }
    // The length is a placeholder until ComputeLengths fills it in.
    m_computed[m_computedCount++] = {x, y, speed, 0.0f};
}

void CPath::ComputeStraight()
{
    for (int32_t i = 0; i < m_count; ++i)
        AddComputed(m_points[i].x, m_points[i].y, m_points[i].speed);
    if (m_closed && m_count > 0)
        AddComputed(m_points[0].x, m_points[0].y, m_points[0].speed);
}

namespace
{
PathPoint Mid(const PathPoint& a, const PathPoint& b)
{
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f};
}
float Dist2(const PathPoint& a, const PathPoint& b)
{
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}
} // namespace

void CPath::ComputeSmooth()
{
    const int32_t n = m_count;
    if (n == 0)
        return;
    if (!m_closed)
        AddComputed(m_points[0].x, m_points[0].y, m_points[0].speed);
    // Each piece curves from the middle of one side to the middle of the next, with the point
    // between them as control, so the curve bends towards inner points without passing through
    // them in general. An open path of 5 points has 3 pieces between its two end points; a closed
    // one has 5, the indices wrapping by % n.
    const int32_t pieces = m_closed ? n : n - 2;
    for (int32_t i = 0; i < pieces; ++i)
    {
        const PathPoint& p = m_points[i % n];
        const PathPoint& q = m_points[(i + 1) % n];
        const PathPoint& r = m_points[(i + 2) % n];
        AddCurveSegment(m_precision, Mid(p, q), q, Mid(q, r));
    }
    if (m_closed && m_computedCount > 0)
    {
        const PathComputedPoint first = m_computed[0];
        AddComputed(first.x, first.y, first.speed);
    }
    else
        AddComputed(m_points[n - 1].x, m_points[n - 1].y, m_points[n - 1].speed);
}

// Halves a quadratic curve: m is its middle point, and each half takes the midpoint of its own
// side as control. Left half, m, right half is the order along the curve, which the lengths rely
// on. A half is split further only while its side is longer than 4 units, since 16 is compared
// with the squared distance, and depth bounds the recursion. The ends a and c are not added here.
void CPath::AddCurveSegment(int32_t depth, PathPoint a, PathPoint b, PathPoint c)
{
    if (depth <= 0)
        return;
    const PathPoint m = {(a.x + 2.0f * b.x + c.x) / 4.0f, (a.y + 2.0f * b.y + c.y) / 4.0f,
                         (a.speed + 2.0f * b.speed + c.speed) / 4.0f};
    if (Dist2(a, b) > 16.0f)
        AddCurveSegment(depth - 1, a, Mid(a, b), m);
    AddComputed(m.x, m.y, m.speed);
    if (Dist2(b, c) > 16.0f)
        AddCurveSegment(depth - 1, m, Mid(b, c), c);
}

void CPath::ComputeLengths()
{
    m_length = 0.0f;
    if (m_computedCount == 0)
        return;
    m_computed[0].length = 0.0f;
    for (int32_t i = 1; i < m_computedCount; ++i)
    {
        const float dx = m_computed[i].x - m_computed[i - 1].x;
        const float dy = m_computed[i].y - m_computed[i - 1].y;
        m_computed[i].length = m_computed[i - 1].length + std::sqrt(dx * dx + dy * dy);
    }
    m_length = m_computed[m_computedCount - 1].length;
}

void CPath::Draw(bool absolute, float x, float y) const
{
    float sx, sy, ss;
    GetPosition(0.0f, &sx, &sy, &ss);
    const float dx = absolute ? 0.0f : x - sx;
    const float dy = absolute ? 0.0f : y - sy;
    // Halves round to even: a length of 2 makes 0 steps.
    const double steps = std::nearbyint(double(m_length) * 0.25);
    // The negated test also returns for a NaN length.
    if (!(steps >= 1.0) || steps > 1e9)
        return;
    const int64_t c = int64_t(steps) + (m_closed ? 1 : 0);
    const uint32_t colour = ColourWithAlpha(g_DrawColour, g_DrawAlpha);
    // Consecutive strips share their joining vertex.
    for (int64_t start = 0; start < c - 1 || start == 0; start += kDrawStrip - 1)
    {
        // With c = 2500 the strips start at 0, 999 and 1998 and hold 1000, 1000 and 502 vertices.
        // Vertices 999 and 1998 belong to both neighbours, so no gap shows.
        const int64_t n = c - start < kDrawStrip ? c - start : kDrawStrip;
        if (n < 2)
            break;
        auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_LINESTRIP, g_WhiteTextureGL, 16, int32_t(n)));
        if (v == nullptr)
            return;
        for (int64_t k = 0; k < n; ++k)
        {
            float px, py, ps;
            GetPosition(float(double(start + k) / double(c)), &px, &py, &ps);
            v[k] = VertexPC{px + dx, py + dy, g_DrawDepth, colour};
        }
    }
}
