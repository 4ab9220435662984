/*
 * Checks how CPath turns its settings and points into computed points with running lengths, and
 * how a position from 0 to 1 is looked up along them. Tables of cases build small paths through
 * one helper, read back either the raw or the computed points, and compare them with values worked
 * out by hand. The position search is also held against a plain linear walk. Paths from the helper
 * live on the heap and are given back with Free, while a few tests use a path on the stack.
 */
#include "Files/Path/Path_Class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
struct Pt
{
    float x, y;
};

// The caller owns the result and ends it with Free. Each point gets speed 100, so a test that
// needs another speed changes the point afterwards.
CPath* Make(int kind, bool closed, int precision, const std::vector<Pt>& points)
{
    CPath* p = new CPath();
    p->SetKind(kind);
    p->SetClosed(closed);
    p->SetPrecision(precision);
    for (const Pt& pt : points)
        p->AddPoint(pt.x, pt.y, 100);
    return p;
}

// Reads the points as they were entered, not the computed ones, so edits can be checked apart from
// smoothing and precision.
std::vector<Pt> Points(const CPath* p)
{
    std::vector<Pt> out;
    for (int i = 0; i < p->GetNumber(); ++i)
        out.push_back({p->GetPoint(i).x, p->GetPoint(i).y});
    return out;
}
} // namespace

TEST(PathTest, ANewPathAndItsPrecisionBounds)
{
    CPath p;
    EXPECT_TRUE(p.GetClosed());
    EXPECT_EQ(p.GetPrecision(), 4);
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_EQ(p.GetLength(), 0.0f);
    // Precision is held to 0..8: 12 becomes 8 and -3 becomes 0.
    p.SetPrecision(12);
    EXPECT_EQ(p.GetPrecision(), 8);
    p.SetPrecision(-3);
    EXPECT_EQ(p.GetPrecision(), 0);
    p.SetKind(7);
    EXPECT_EQ(p.GetKind(), 0);
    // Without points: 0, 0 and speed 100 anywhere.
    float x = 1, y = 1, s = 1;
    p.GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(s, 100.0f);
    EXPECT_EQ(p.GetPoint(0).x, 0.0f); // outside the points: zeros
    EXPECT_EQ(p.GetPoint(-1).speed, 0.0f);
}

TEST(PathTest, ComputedPointsAndLengths)
{
    struct Case
    {
        const char* name;
        int kind;
        bool closed;
        int precision;
        std::vector<Pt> points;
        int computed;
        float length; // < 0: not checked
    };
    // A closed path repeats its first point at the end: the square has 4 + 1 = 5 computed points
    // and length 4 x 10 = 40, while the open one has 4 points and 3 x 10 = 30. A smooth open path
    // of two points stays a plain line even at precision 8, and at precision 0 a smooth path of
    // three points is reduced to two.
    const Case cases[] = {
        {"straight closed square", 0, true, 4, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 5, 40},
        {"straight open square", 0, false, 4, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 4, 30},
        {"smooth open of 2", 1, false, 8, {{0, 0}, {100, 0}}, 2, 100},
        {"smooth closed 3 at precision 1", 1, true, 1, {{0, 0}, {100, 0}, {50, 80}}, 4, -1},
        {"smooth open at precision 0", 1, false, 0, {{0, 0}, {50, 50}, {100, 0}}, 2, -1},
        {"single point", 0, false, 4, {{5, 5}}, 1, 0},
        {"empty", 1, true, 4, {}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPath* p = Make(c.kind, c.closed, c.precision, c.points);
        EXPECT_EQ(p->GetComputedCount(), c.computed);
        if (c.length >= 0)
        {
            EXPECT_FLOAT_EQ(p->GetLength(), c.length);
        }
        // An empty path has no last computed point, and the index would be -1.
        if (p->GetComputedCount() > 0)
        {
            // Lengths are cumulative, so the last computed point carries the length of the whole
            // path, bit for bit.
            EXPECT_EQ(p->GetComputed()[p->GetComputedCount() - 1].length, p->GetLength());
        }
        p->Free();
    }
    // The closed 3-point curve: the three curve midpoints, then the first again.
    CPath* tri = Make(1, true, 1, {{0, 0}, {100, 0}, {50, 80}});
    const PathComputedPoint* c = tri->GetComputed();
    // Halfway along a quadratic curve the ends weigh 1/4 each and the control point 1/2: (50 + 2 x
    // 100 + 75) / 4 = 81.25.
    EXPECT_FLOAT_EQ(c[0].x, (50 + 200 + 75) / 4.0f); // (P+Q)/2, Q, (Q+R)/2 with Q = (100, 0)
    EXPECT_FLOAT_EQ(c[0].y, (0 + 0 + 40) / 4.0f);
    EXPECT_EQ(c[3].x, c[0].x);
    EXPECT_EQ(c[3].y, c[0].y);
    tri->Free();
}

TEST(PathTest, PositionsAlongThePath)
{
    CPath* line = Make(0, false, 4, {{0, 0}, {100, 0}});
    // The place stays the same and only the speed drops to 50, so halfway the speed is (100 + 50)
    // / 2 = 75.
    line->ChangePoint(1, 100, 0, 50);
    float x, y, s;
    line->GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 50.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(s, 75.0f);
    EXPECT_EQ(line->GetPointX(-1.0f), 0.0f); // clamped
    EXPECT_EQ(line->GetPointX(2.0f), 100.0f);
    line->Free();

    CPath* square = Make(0, true, 4, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // Each row is position, x, y. The length is 40, so 0.125 is 5 along the top side, and 0.875 is
    // 35, which is 5 into the closing side from (0, 10) back to (0, 0).
    const float t[][3] = {{0.125f, 5, 0}, {0.25f, 10, 0}, {0.5f, 10, 10}, {0.875f, 0, 5}, {1.0f, 0, 0}};
    for (const auto& r : t)
    {
        EXPECT_NEAR(square->GetPointX(r[0]), r[1], 1e-5) << r[0];
        EXPECT_NEAR(square->GetPointY(r[0]), r[2], 1e-5) << r[0];
    }
    // Points on top of each other give a zero-length segment, never a division by it.
    CPath* twice = Make(0, false, 4, {{3, 4}, {3, 4}});
    twice->GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 4.0f);
    twice->Free();
    square->Free();
}

// The segment is found by a search over the cumulative lengths; it must land where a walk from the
// first computed point stops, repeated points and segment ends included.
TEST(PathTest, PositionsMatchAWalkFromTheStart)
{
    auto walk = [](const CPath* p, float t, float* x, float* y, float* s) {
        const PathComputedPoint* c = p->GetComputed();
        const float l = t * p->GetLength();
        int32_t i = 0;
        // Stopping at count - 2 keeps i + 1 inside the array. The <= moves a length that falls
        // exactly on a segment end into the next segment and so steps over zero-length ones: with
        // lengths 0, 10, 10, 10, 20 and l = 10 it stops at i = 3.
        while (i < p->GetComputedCount() - 2 && c[i + 1].length <= l)
            ++i;
        const float d = c[i + 1].length - c[i].length;
        // A walk can still stop on a zero-length segment when that is the last one, so the
        // division is guarded here too.
        const float f = d == 0.0f ? 0.0f : (l - c[i].length) / d;
        *x = c[i].x + (c[i + 1].x - c[i].x) * f;
        *y = c[i].y + (c[i + 1].y - c[i].y) * f;
        *s = c[i].speed + (c[i + 1].speed - c[i].speed) * f;
    };
    std::vector<CPath*> paths = {
        Make(1, true, 4, {{0, 0}, {200, 10}, {180, 190}, {20, 150}}),
        Make(0, false, 4, {{0, 0}, {10, 0}, {10, 0}, {10, 0}, {20, 0}, {20, 5}, {20, 5}}),
        Make(0, true, 4, {{0, 0}, {1, 0}}),
        Make(0, false, 4, {{5, 5}, {9, 8}, {9, 8}}), // ends on a repeated point
    };
    for (CPath* p : paths)
    {
        ASSERT_GE(p->GetComputedCount(), 2);
        const PathComputedPoint* c = p->GetComputed();
        std::vector<float> ts;
        for (int k = 1; k < 1000; ++k)
            ts.push_back(float(k) / 1000.0f);
        for (int i = 0; i < p->GetComputedCount(); ++i) // exactly at each computed point
            ts.push_back(c[i].length / p->GetLength());
        for (float t : ts)
        {
            // The lengths of the first and last computed points give 0 and 1, the clamped ends,
            // which are left out of this comparison.
            if (!(t > 0.0f && t < 1.0f))
                continue;
            float x, y, s, wx, wy, ws;
            p->GetPosition(t, &x, &y, &s);
            walk(p, t, &wx, &wy, &ws);
            // Compared exactly, without a tolerance: choosing a neighbouring segment could give
            // nearly the same place and would otherwise go unnoticed.
            ASSERT_EQ(x, wx) << t;
            ASSERT_EQ(y, wy) << t;
            ASSERT_EQ(s, ws) << t;
        }
        p->Free();
    }
}

TEST(PathTest, EditsAndTransforms)
{
    struct Case
    {
        const char* name;
        std::function<void(CPath*)> edit;
        std::vector<Pt> expected;
    };
    const std::vector<Pt> base = {{0, 0}, {10, 0}};
    // Rotate and Rescale work around the centre of the points, here (5, 0): scaling x by 2 turns
    // the offsets -5 and 5 into -10 and 10, giving -5 and 15. A positive angle turns the right end
    // towards smaller y. Flip mirrors y within its range 0..4, so 0 becomes 4 and 4 becomes 0.
    // Appending a path to itself adds just the points it had at the start, and indices outside the
    // points change nothing.
    const Case cases[] = {
        {"rotate 90", [](CPath* p) { p->Rotate(90); }, {{5, 5}, {5, -5}}},
        {"mirror", [](CPath* p) { p->Mirror(); }, {{10, 0}, {0, 0}}},
        {"flip", [](CPath* p) { p->AddPoint(0, 4, 100); p->Flip(); }, {{0, 4}, {10, 4}, {0, 0}}},
        {"rescale", [](CPath* p) { p->Rescale(2, 3); }, {{-5, 0}, {15, 0}}},
        {"shift", [](CPath* p) { p->Shift(1, 2); }, {{1, 2}, {11, 2}}},
        {"reverse", [](CPath* p) { p->Reverse(); }, {{10, 0}, {0, 0}}},
        {"append itself", [](CPath* p) { p->Append(p); }, {{0, 0}, {10, 0}, {0, 0}, {10, 0}}},
        {"append nothing", [](CPath* p) { p->Append(nullptr); }, {{0, 0}, {10, 0}}},
        {"insert at 1", [](CPath* p) { p->InsertPoint(1, 5, 5, 100); }, {{0, 0}, {5, 5}, {10, 0}}},
        {"insert past the end", [](CPath* p) { p->InsertPoint(3, 5, 5, 100); }, {{0, 0}, {10, 0}}},
        {"delete 0", [](CPath* p) { p->DeletePoint(0); }, {{10, 0}}},
        {"delete outside", [](CPath* p) { p->DeletePoint(2); }, {{0, 0}, {10, 0}}},
        {"clear", [](CPath* p) { p->Clear(); }, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new path for each case, so no edit builds on an earlier one.
        CPath* p = Make(0, false, 4, base);
        c.edit(p);
        const std::vector<Pt> got = Points(p);
        // Must stop on a mismatch, as the loop below indexes both lists by the size of one.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-4) << i;
            EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-4) << i;
        }
        p->Free();
    }
    // Assign copies the settings and the points and recomputes.
    CPath* a = Make(1, true, 2, {{0, 0}, {40, 0}, {40, 40}});
    CPath b;
    // Gives the target a point of its own: a count of 3 after Assign, not 4, shows that the old
    // points are replaced.
    b.AddPoint(1, 1, 1);
    b.Assign(a);
    EXPECT_EQ(b.GetKind(), 1);
    EXPECT_TRUE(b.GetClosed());
    EXPECT_EQ(b.GetPrecision(), 2);
    EXPECT_EQ(b.GetNumber(), 3);
    EXPECT_EQ(b.GetComputedCount(), a->GetComputedCount());
    EXPECT_EQ(b.GetLength(), a->GetLength());
    a->Free();
}
