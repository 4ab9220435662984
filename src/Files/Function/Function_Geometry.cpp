/*
 * Tests points against rectangles, triangles and circles, and rectangles against the same three
 * shapes, for scripts. The built-ins read plain coordinates from their arguments, touch no
 * instance and keep no state. Point tests answer 1 or 0; rectangle tests answer 0 for apart, 1 for
 * wholly inside and 2 for a partial overlap. PointInTriangle also serves the rectangle-in-triangle
 * test.
 */
#include "Files/Function/Function_Geometry.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Function.h"

// Writes the point as corner 1 plus u times one edge plus v times the other. For (0,0), (10,0),
// (0,10) and point (2,3), u is 0.2 and v 0.3, which sum to 0.5: inside. Edges at corner 1 count as
// inside, the opposite edge does not.
bool PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3)
{
    const float e1x = x2 - x1, e1y = y2 - y1;
    const float e2x = x3 - x1, e2y = y3 - y1;
    const float wx = px - x1, wy = py - y1;
    const float a = e1x * e1x + e1y * e1y;
    const float b = e1x * e2x + e1y * e2y;
    const float c = e2x * e2x + e2y * e2y;
    const float p = e1x * wx + e1y * wy;
    const float q = e2x * wx + e2y * wy;
    // If the corners lie on a line and the divisor comes out as zero, u and v become infinite or
    // NaN and the test below fails.
    const float k = 1.0f / (a * c - b * b);
    const float u = (c * p - b * q) * k;
    const float v = (a * q - b * p) * k;
    return u >= 0.0f && v >= 0.0f && u + v < 1.0f;
}

namespace
{
struct Interval
{
    float low, high;
};

// The span the points cover along an axis. The first point seeds it, so n must be at least 1. The
// axis need not have unit length, as spans are only compared on the same axis.
Interval Project(float ax, float ay, const float* xs, const float* ys, int n)
{
    Interval r{ax * xs[0] + ay * ys[0], ax * xs[0] + ay * ys[0]};
    for (int i = 1; i < n; ++i)
    {
        const float d = ax * xs[i] + ay * ys[i];
        r.low = std::min(r.low, d);
        r.high = std::max(r.high, d);
    }
    return r;
}

bool InBox(float x, float y, float left, float top, float right, float bottom)
{
    return x >= left && x <= right && y >= top && y <= bottom;
}

void SetBool(RValue& result, bool value) { SetRealValue(&result, value ? 1.0 : 0.0); }
} // namespace

void F_PointInRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const float px = ArgToFloat(args, 0), py = ArgToFloat(args, 1);
    // Not normalised: a rectangle given right to left holds nothing.
    SetBool(result, InBox(px, py, ArgToFloat(args, 2), ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5)));
}

void F_PointInTriangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = ArgToFloat(args, i);
    SetBool(result, PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

void F_PointInCircle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const float dx = ArgToFloat(args, 0) - ArgToFloat(args, 2);
    const float dy = ArgToFloat(args, 1) - ArgToFloat(args, 3);
    // A point exactly on the circle counts as inside; a negative radius holds nothing.
    SetBool(result, ArgToFloat(args, 4) >= std::sqrt(dx * dx + dy * dy));
}

void F_RectangleInRectangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = ArgToFloat(args, i);
    // Both rectangles are put in order first, so their corners may be given either way round.
    const float sl = std::min(v[0], v[2]), sr = std::max(v[0], v[2]);
    const float st = std::min(v[1], v[3]), sb = std::max(v[1], v[3]);
    const float dl = std::min(v[4], v[6]), dr = std::max(v[4], v[6]);
    const float dt = std::min(v[5], v[7]), db = std::max(v[5], v[7]);
    const bool inside = InBox(sl, st, dl, dt, dr, db) && InBox(sr, st, dl, dt, dr, db) &&
                        InBox(sr, sb, dl, dt, dr, db) && InBox(sl, sb, dl, dt, dr, db);
    if (inside)
    {
        SetRealValue(&result, 1.0);
        return;
    }
    // Strict comparisons: rectangles that only share an edge give 2, not 0. So does a first
    // rectangle that encloses the second, since only the reverse counts as inside.
    const bool apart = sr < dl || dr < sl || sb < dt || db < st;
    SetRealValue(&result, apart ? 0.0 : 2.0);
}

void F_RectangleInTriangle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    float v[10];
    for (int i = 0; i < 10; ++i)
        v[i] = ArgToFloat(args, i);
    const float rx[4] = {v[0], v[2], v[2], v[0]};
    const float ry[4] = {v[1], v[1], v[3], v[3]};
    const float tx[3] = {v[4], v[6], v[8]};
    const float ty[3] = {v[5], v[7], v[9]};
    int corners = 0;
    for (int i = 0; i < 4; ++i)
        corners += PointInTriangle(rx[i], ry[i], tx[0], ty[0], tx[1], ty[1], tx[2], ty[2]) ? 1 : 0;
    if (corners == 4)
    {
        SetRealValue(&result, 1.0);
        return;
    }
    // Some corners in and some out already proves an overlap, so the axis test is needed only when
    // no corner is inside.
    if (corners > 0)
    {
        SetRealValue(&result, 2.0);
        return;
    }
    // Shapes can overlap with no rectangle corner in the triangle, for instance when the triangle
    // lies within the rectangle. Two convex shapes are apart if their spans separate on some edge
    // normal: two for the rectangle, three for the triangle.
    const float axes[5][2] = {
        {0.0f, 1.0f},
        {1.0f, 0.0f},
        {-(ty[1] - ty[0]), tx[1] - tx[0]},
        {-(ty[2] - ty[1]), tx[2] - tx[1]},
        {-(ty[0] - ty[2]), tx[0] - tx[2]},
    };
    for (const auto& axis : axes)
    {
        const Interval r = Project(axis[0], axis[1], rx, ry, 4);
        const Interval t = Project(axis[0], axis[1], tx, ty, 3);
        // Touching counts as apart.
        if (r.high <= t.low || t.high <= r.low)
        {
            SetRealValue(&result, 0.0);
            return;
        }
    }
    SetRealValue(&result, 2.0);
}

void F_RectangleInCircle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const float x1 = ArgToFloat(args, 0), y1 = ArgToFloat(args, 1);
    const float x2 = ArgToFloat(args, 2), y2 = ArgToFloat(args, 3);
    const float cx = ArgToFloat(args, 4), cy = ArgToFloat(args, 5), radius = ArgToFloat(args, 6);
    const float r2 = radius * radius;
    // The nearest point of the rectangle, clamped as given (not normalised).
    const float dx = std::min(x2, std::max(x1, cx)) - cx;
    const float dy = std::min(y2, std::max(y1, cy)) - cy;
    // If even the nearest point is out of reach, they are apart. For a rectangle from 0 to 10 and
    // a circle at (15, 5) with radius 5, that point is (10, 5) and 25 < 25 fails, so touching
    // gives 2.
    if (r2 < dx * dx + dy * dy)
    {
        SetRealValue(&result, 0.0);
        return;
    }
    const float xs[4] = {x1, x2, x2, x1};
    const float ys[4] = {y1, y1, y2, y2};
    for (int i = 0; i < 4; ++i)
    {
        const float ex = xs[i] - cx, ey = ys[i] - cy;
        // One corner beyond the circle is enough for 2. Written as a negated test, so a NaN
        // distance also counts as beyond.
        if (!(r2 >= ex * ex + ey * ey))
        {
            SetRealValue(&result, 2.0);
            return;
        }
    }
    SetRealValue(&result, 1.0);
}
