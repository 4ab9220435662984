// The collision R-tree against a brute-force list of rectangles: random inserts, removals,
// rectangle and segment searches, with the tree's invariants checked after every step.
#include "Files/Room/Collision_Tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace
{
typedef CollisionTree::Node Node;

CInstance* Tag(uintptr_t n)
{
    return reinterpret_cast<CInstance*>(n * 16);
}

RTreeRect Rect(float x0, float y0, float x1, float y1)
{
    return RTreeRect{{x0, y0}, {x1, y1}};
}

bool Inside(const RTreeRect& inner, const RTreeRect& outer)
{
    return inner.min[0] >= outer.min[0] && inner.min[1] >= outer.min[1] && inner.max[0] <= outer.max[0] &&
           inner.max[1] <= outer.max[1];
}

// Levels fall by one to 0 at the leaves, nodes below the root hold at least 2 branches, and every
// branch rectangle covers what is under it. Collects the leaf entries.
void CheckNode(const Node* node, bool isRoot, std::multiset<CInstance*>& entries, std::map<CInstance*, RTreeRect>& rects)
{
    ASSERT_GE(node->level, 0);
    ASSERT_LE(node->count, 6);
    if (!isRoot)
    {
        ASSERT_GE(node->count, 2) << "level " << node->level;
    }
    for (int32_t i = 0; i < node->count; ++i)
    {
        const CollisionTree::Branch& b = node->branch[i];
        if (node->level == 0)
        {
            entries.insert(b.data);
            rects[b.data] = b.rect;
            continue;
        }
        ASSERT_NE(b.child, nullptr);
        ASSERT_EQ(b.child->level, node->level - 1);
        for (int32_t k = 0; k < b.child->count; ++k) ASSERT_TRUE(Inside(b.child->branch[k].rect, b.rect));
        CheckNode(b.child, false, entries, rects);
    }
}

struct Counter
{
    std::vector<CInstance*> hits;
    int32_t stopAfter = -1;
};

bool Collect(CInstance* data, void* context)
{
    Counter* c = static_cast<Counter*>(context);
    c->hits.push_back(data);
    return c->stopAfter < 0 || int32_t(c->hits.size()) < c->stopAfter;
}

std::vector<CInstance*> Sorted(std::vector<CInstance*> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

class TreeOracle
{
  public:
    CollisionTree tree{4}; // small blocks: the pool grows and reuses freed nodes
    std::map<CInstance*, RTreeRect> live;

    void Check()
    {
        std::multiset<CInstance*> entries;
        std::map<CInstance*, RTreeRect> rects;
        CheckNode(tree.Root(), true, entries, rects);
        ASSERT_EQ(entries.size(), live.size());
        for (const auto& [data, rect] : live)
        {
            ASSERT_EQ(entries.count(data), 1u);
            // Findable under its own rectangle.
            Counter c;
            int32_t found = 0;
            tree.Search(tree.Root(), rect, found, Collect, &c);
            ASSERT_NE(std::find(c.hits.begin(), c.hits.end(), data), c.hits.end());
        }
    }
    std::vector<CInstance*> Brute(const RTreeRect& q) const
    {
        std::vector<CInstance*> out;
        for (const auto& [data, rect] : live)
            if (CollisionTree::Overlap(q, rect)) out.push_back(data);
        return Sorted(out);
    }
    std::vector<CInstance*> BruteSegment(float x0, float y0, float dx, float dy) const
    {
        std::vector<CInstance*> out;
        for (const auto& [data, rect] : live)
            if (CollisionTree::SegmentMeets(rect, x0, y0, dx, dy)) out.push_back(data);
        return Sorted(out);
    }
};
} // namespace

TEST(CollisionTree, RandomInsertsRemovalsAndSearchesAgreeWithABruteForceList)
{
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> pos(-200.0f, 800.0f), size(0.0f, 64.0f);
    TreeOracle o;
    uintptr_t next = 1;
    for (int step = 0; step < 800; ++step)
    {
        const bool insert = o.live.empty() || rng() % 3 != 0;
        if (insert)
        {
            const float x = pos(rng), y = pos(rng);
            const RTreeRect r = Rect(x, y, x + size(rng), y + size(rng));
            o.tree.Insert(r, Tag(next));
            o.live[Tag(next++)] = r;
        }
        else
        {
            auto it = o.live.begin();
            std::advance(it, rng() % o.live.size());
            EXPECT_FALSE(o.tree.Remove(it->second, it->first));
            o.live.erase(it);
        }
        ASSERT_NO_FATAL_FAILURE(o.Check()) << "step " << step;
        const float qx = pos(rng), qy = pos(rng);
        const RTreeRect q = Rect(qx, qy, qx + size(rng) * 4, qy + size(rng) * 4);
        Counter c;
        int32_t found = 0;
        EXPECT_TRUE(o.tree.Search(o.tree.Root(), q, found, Collect, &c));
        EXPECT_EQ(Sorted(c.hits), o.Brute(q));
        EXPECT_EQ(found, int32_t(c.hits.size()));
        const float dx = size(rng) * 6, dy = pos(rng) - 300.0f;
        Counter s;
        found = 0;
        o.tree.SearchSegment(o.tree.Root(), qx, qy, dx, dy, found, Collect, &s);
        EXPECT_EQ(Sorted(s.hits), o.BruteSegment(qx, qy, dx, dy));
    }
    ASSERT_NO_FATAL_FAILURE(o.Check());
    // Emptied again, the root is a leaf.
    for (const auto& [data, rect] : o.live) EXPECT_FALSE(o.tree.Remove(rect, data));
    o.live.clear();
    ASSERT_NO_FATAL_FAILURE(o.Check());
    EXPECT_EQ(o.tree.Root()->level, 0);
    EXPECT_EQ(o.tree.Root()->count, 0);
}

TEST(CollisionTree, TheSeventhInsertSplitsAndRemovalsShortenTheTree)
{
    TreeOracle o;
    for (uintptr_t i = 1; i <= 6; ++i)
    {
        const RTreeRect r = Rect(float(i) * 10, 0, float(i) * 10 + 5, 5);
        o.tree.Insert(r, Tag(i));
        o.live[Tag(i)] = r;
    }
    EXPECT_EQ(o.tree.Root()->level, 0);
    EXPECT_EQ(o.tree.Root()->count, 6);
    o.tree.Insert(Rect(70, 0, 75, 5), Tag(7));
    o.live[Tag(7)] = Rect(70, 0, 75, 5);
    EXPECT_EQ(o.tree.Root()->level, 1);
    EXPECT_EQ(o.tree.Root()->count, 2);
    ASSERT_NO_FATAL_FAILURE(o.Check());

    // Absent entries, and entries asked for under a rectangle that misses them, report not found.
    EXPECT_TRUE(o.tree.Remove(Rect(0, 0, 100, 100), Tag(99)));
    EXPECT_TRUE(o.tree.Remove(Rect(500, 500, 501, 501), Tag(3)));
    ASSERT_NO_FATAL_FAILURE(o.Check());

    // Down to a leaf short of its minimum: its entry is reinserted and the root collapses.
    for (uintptr_t i = 1; i <= 5; ++i)
    {
        EXPECT_FALSE(o.tree.Remove(o.live[Tag(i)], Tag(i)));
        o.live.erase(Tag(i));
        ASSERT_NO_FATAL_FAILURE(o.Check()) << i;
    }
    EXPECT_EQ(o.tree.Root()->level, 0);
    EXPECT_EQ(o.tree.Root()->count, 2);
}

TEST(CollisionTree, TouchingEdgesOverlapAndAStoppingCallbackEndsTheSearch)
{
    TreeOracle o;
    for (uintptr_t i = 0; i < 20; ++i) o.tree.Insert(Rect(float(i), 0, float(i) + 1, 1), Tag(i + 1));
    Counter edge;
    int32_t found = 0;
    o.tree.Search(o.tree.Root(), Rect(20, 1, 30, 2), found, Collect, &edge); // touches entry 20 at a corner
    EXPECT_EQ(edge.hits, std::vector<CInstance*>{Tag(20)});

    Counter stop;
    stop.stopAfter = 3;
    found = 0;
    EXPECT_FALSE(o.tree.Search(o.tree.Root(), Rect(0, 0, 100, 1), found, Collect, &stop));
    EXPECT_EQ(stop.hits.size(), 3u);
    EXPECT_EQ(found, 3); // the stopping hit is counted
    found = 0;
    EXPECT_TRUE(o.tree.Search(o.tree.Root(), Rect(0, 0, 100, 1), found, nullptr, nullptr));
    EXPECT_EQ(found, 20);
}

TEST(CollisionTree, SegmentCases)
{
    struct Case
    {
        RTreeRect rect;
        float x0, y0, dx, dy;
        bool meets;
    };
    const Case cases[] = {
        {Rect(9, 9, 9, 9), 0, 0, 10, 10, true},        // the end point in the pixel of the rectangle
        {Rect(4, 0, 5, 10), 5, -5, 0, 20, true},        // vertical, minx <= 5 < maxx + 1
        {Rect(5, 0, 6, 10), 5, -5, 0, 20, true},        // vertical on the left edge
        {Rect(0, 0, 3, 10), 5, -5, 0, 20, false},       // vertical, 5 >= maxx + 1
        {Rect(4, 0, 5, 10), 5, 11, 0, 5, false},        // vertical, below the rectangle
        {Rect(0, 0, 10, 10), -5, 20, 30, 0, false},     // horizontal, under it
        {Rect(0, 0, 10, 10), -5, 5, 30, 0, true},       // horizontal, through it
        {Rect(10, 0, 20, 10), 0, 30, 30, -60, true},    // steep diagonal through the middle
        {Rect(10, 0, 20, 2), 0, 20, 10, -10, false},    // ends short of the left edge
        {Rect(10, 10, 20, 20), 0, 0, 8, 40, false},     // passes left of it
        {Rect(10, 10, 20, 20), 0, 40, 40, 0, false},    // passes below
        {Rect(0, 0, 10, 10), 11, 0, 5, 5, false},       // starts at maxx + 1
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CollisionTree::SegmentMeets(c.rect, c.x0, c.y0, c.dx, c.dy), c.meets)
            << c.rect.min[0] << "," << c.rect.min[1] << " " << c.x0 << "," << c.y0 << " +" << c.dx << "," << c.dy;
        CollisionTree tree(8);
        tree.Insert(c.rect, Tag(1));
        int32_t found = 0;
        tree.SearchSegment(tree.Root(), c.x0, c.y0, c.dx, c.dy, found, nullptr, nullptr);
        EXPECT_EQ(found, c.meets ? 1 : 0);
    }
}
