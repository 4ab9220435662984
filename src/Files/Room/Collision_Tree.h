// The broad phase of the collision queries and events: a two-dimensional R-tree of float
// rectangles (min x, min y, max x, max y) mapping to data pointers, split quadratically, with its
// nodes taken from a block pool that is only returned to the memory manager when the tree goes.
#pragma once

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"

// Keeps data pointers findable by rectangle. Insert walks down from the root, widening covers on
// the way, and splits a full node into two; a split that reaches the root adds a level. Remove
// takes one entry out, dissolves nodes left too thin and inserts their branches again at the level
// they came from. Both searches recurse from a node the caller passes, normally Root(), and hand
// leaf data to a callback. All nodes come from AllocNode, which shares one free list and one list
// of blocks.
struct RTreeRect
{
    float min[2];
    float max[2];
};

// Data sits at level 0 and an inner node is one level above its children, so all leaves lie at the
// same depth. Every inner branch's rect must cover its whole child, or the searches would skip
// entries that are there.
template <typename DATA, typename COORD, typename AREA, int MAXN, int MINN> class RTree
{
  public:
    struct Node;
    // In a leaf the data counts and child is null; in an inner node child counts and data is only
    // a default value.
    struct Branch
    {
        RTreeRect rect;
        Node* child;
        DATA data;
    };
    struct Node
    {
        int32_t count;
        int32_t level;
        Branch branch[MAXN];
        bool IsLeaf() const { return level == 0; }
    };
    typedef bool (*Callback)(DATA data, void* context);

    explicit RTree(int32_t nodesPerBlock) : m_perBlock(nodesPerBlock < 1 ? 1 : nodesPerBlock)
    {
        NewBlock();
        m_root = AllocNode();
        m_root->level = 0;
    }
    virtual ~RTree()
    {
        for (int32_t i = 0; i < m_blockCount; ++i) MEM_FREE(m_blocks[i]);
        if (m_blocks != nullptr) MEM_FREE(m_blocks);
    }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    Node* Root() const { return m_root; }

    void Insert(const RTreeRect& rect, DATA data)
    {
        Branch b;
        b.rect = rect;
        b.child = nullptr;
        b.data = data;
        InsertRect(b, &m_root, 0);
    }

    // True when nothing was removed.
    bool Remove(const RTreeRect& rect, DATA data)
    {
        // Dissolved nodes wait here until the entry is out, and the last one queued, which is the
        // highest, is emptied first. Each branch goes back in at its node's own level, so a
        // subtree lands at the height it had. The root must not shrink before this, as it has to
        // stay above every queued node.
        Node* reinsert[64];
        int32_t reinsertCount = 0;
        ReinsertList list{reinsert, &reinsertCount};
        if (RemoveRect(rect, data, m_root, list)) return true;
        while (reinsertCount > 0)
        {
            Node* node = reinsert[--reinsertCount];
            for (int32_t i = 0; i < node->count; ++i) InsertRect(node->branch[i], &m_root, node->level);
            FreeNode(node);
        }
        if (m_root->count == 1 && !m_root->IsLeaf())
        {
            // The child is read before the root is freed, because FreeNode writes its link over
            // the start of the node.
            Node* child = m_root->branch[0].child;
            FreeNode(m_root);
            m_root = child;
        }
        return false;
    }

    // False when a callback stopped the search.
    bool Search(Node* node, const RTreeRect& rect, int32_t& found, Callback callback, void* context) const
    {
        // The walk reads the nodes in place, so a callback must not insert or remove. A hit is
        // counted before the callback runs, so found includes the one that stops the search; with
        // a null callback the search just counts.
        for (int32_t i = 0; i < node->count; ++i)
        {
            if (!Overlap(rect, node->branch[i].rect)) continue;
            if (!node->IsLeaf())
            {
                if (!Search(node->branch[i].child, rect, found, callback, context)) return false;
            }
            else
            {
                ++found;
                if (callback != nullptr && !callback(node->branch[i].data, context)) return false;
            }
        }
        return true;
    }

    // The segment from (x0, y0) by (dx, dy), dx >= 0; rectangles cover [min, max + 1).
    bool SearchSegment(Node* node, float x0, float y0, float dx, float dy, int32_t& found, Callback callback,
                       void* context) const
    {
        for (int32_t i = 0; i < node->count; ++i)
        {
            if (!SegmentMeets(node->branch[i].rect, x0, y0, dx, dy)) continue;
            if (!node->IsLeaf())
            {
                if (!SearchSegment(node->branch[i].child, x0, y0, dx, dy, found, callback, context)) return false;
            }
            else
            {
                ++found;
                if (callback != nullptr && !callback(node->branch[i].data, context)) return false;
            }
        }
        return true;
    }

    // The cover of the root's branches (an empty root gives zeros).
    RTreeRect RootCover() const { return Cover(m_root); }

    static bool Overlap(const RTreeRect& a, const RTreeRect& b)
    {
        return !(a.min[0] > b.max[0] || b.min[0] > a.max[0] || a.min[1] > b.max[1] || b.min[1] > a.max[1]);
    }

    static bool SegmentMeets(const RTreeRect& r, float x0, float y0, float dx, float dy)
    {
        // After the quick box test the segment is cut to the rectangle's x range, and it misses if
        // both cut ends lie above or both below. Take the rectangle 10,10,19,19 and the segment
        // from 0,0 by 40,20: the boxes meet, ya at x 10 is 5, yb at x 19 is 20 + 15 * -21 / 30 =
        // 9.5, and both are under 10, so it misses.
        const float x1 = x0 + dx, y1 = y0 + dy;
        const float minx = r.min[0], miny = r.min[1], maxx = r.max[0], maxy = r.max[1];
        const float ylo = y0 < y1 ? y0 : y1, yhi = y0 < y1 ? y1 : y0;
        if (x0 >= maxx + 1 || minx > x1 || ylo >= maxy + 1 || miny > yhi) return false;
        float ya = y0, yb = y1;
        if (x0 < minx && x1 - x0 != 0) ya = y0 + (y1 - y0) * (minx - x0) / (x1 - x0);
        const float xa = x0 > minx ? x0 : minx;
        if (maxx < x1 && x1 - xa != 0) yb = y1 + (y1 - ya) * (maxx - x1) / (x1 - xa);
        if (ya < miny && yb < miny) return false;
        if (ya >= maxy + 1 && yb >= maxy + 1) return false;
        return true;
    }

  private:
    struct ReinsertList
    {
        Node** nodes;
        int32_t* count;
    };
    // Working state of one split: the MAXN old branches plus the one that did not fit, with part
    // holding -1 until an entry has its group.
    struct Partition
    {
        Branch buf[MAXN + 1];
        int32_t part[MAXN + 1];
        int32_t total;
        int32_t minFill;
        int32_t count[2];
        RTreeRect cover[2];
        AREA area[2];
        RTreeRect coverAll;
        AREA areaAll;
    };

    static AREA Area(const RTreeRect& r) { return AREA(r.max[0] - r.min[0]) * AREA(r.max[1] - r.min[1]); }
    static RTreeRect Combine(const RTreeRect& a, const RTreeRect& b)
    {
        RTreeRect r;
        for (int k = 0; k < 2; ++k)
        {
            r.min[k] = a.min[k] < b.min[k] ? a.min[k] : b.min[k];
            r.max[k] = a.max[k] > b.max[k] ? a.max[k] : b.max[k];
        }
        return r;
    }
    static RTreeRect Cover(const Node* node)
    {
        RTreeRect r{};
        if (node->count == 0) return r;
        r = node->branch[0].rect;
        for (int32_t i = 1; i < node->count; ++i) r = Combine(r, node->branch[i].rect);
        return r;
    }

    void NewBlock()
    {
        // Only the array of block pointers may move here. The blocks themselves stay where they
        // are, so node pointers held in the tree remain valid.
        m_blocks = static_cast<Node**>(MEM_REALLOC(m_blocks, sizeof(Node*) * size_t(m_blockCount + 1)));
        m_blocks[m_blockCount++] = static_cast<Node*>(MEM_ALLOC(sizeof(Node) * size_t(m_perBlock)));
        m_used = 0;
    }
    Node* AllocNode()
    {
        // Freed nodes are used up before the newest block is cut further. The level comes back as
        // -1 and the caller must set it, since IsLeaf and the insert descent depend on it.
        Node* node;
        if (m_free != nullptr)
        {
            node = m_free;
            memcpy(&m_free, static_cast<const void*>(node), sizeof m_free);
        }
        else
        {
            if (m_used == m_perBlock) NewBlock();
            node = &m_blocks[m_blockCount - 1][m_used++];
        }
        node->count = 0;
        node->level = -1;
        return node;
    }
    void FreeNode(Node* node)
    {
        memcpy(static_cast<void*>(node), &m_free, sizeof m_free);
        m_free = node;
    }

    // Adds the branch to the node; true when the node split (the new node is in *split).
    bool AddBranch(const Branch& b, Node* node, Node** split)
    {
        if (node->count < MAXN)
        {
            node->branch[node->count++] = b;
            return false;
        }
        SplitNode(node, b, split);
        return true;
    }

    int32_t PickBranch(const RTreeRect& rect, const Node* node) const
    {
        // Picks the branch whose rectangle grows least by taking in rect; on equal growth the
        // smaller one wins, which keeps covers tight.
        int32_t best = 0;
        AREA bestIncrease = 0, bestArea = 0;
        bool first = true;
        for (int32_t i = 0; i < node->count; ++i)
        {
            const AREA area = Area(node->branch[i].rect);
            const AREA increase = Area(Combine(rect, node->branch[i].rect)) - area;
            if (first || increase < bestIncrease || (increase == bestIncrease && area < bestArea))
            {
                best = i;
                bestIncrease = increase;
                bestArea = area;
                first = false;
            }
        }
        return best;
    }

    bool InsertRec(const Branch& b, Node* node, Node** newNode, int32_t level)
    {
        if (node->level > level)
        {
            Node* other = nullptr;
            const int32_t index = PickBranch(b.rect, node);
            if (!InsertRec(b, node->branch[index].child, &other, level))
            {
                node->branch[index].rect = Combine(b.rect, node->branch[index].rect);
                return false;
            }
            // The child has given some branches away in its split, so its cover is computed afresh
            // and may shrink; widening the old one would leave it too large.
            node->branch[index].rect = Cover(node->branch[index].child);
            Branch nb;
            nb.child = other;
            nb.rect = Cover(other);
            nb.data = DATA();
            return AddBranch(nb, node, newNode);
        }
        return AddBranch(b, node, newNode);
    }

    void InsertRect(const Branch& b, Node** root, int32_t level)
    {
        Node* newNode = nullptr;
        if (!InsertRec(b, *root, &newNode, level)) return;
        // The old root and its split-off half become the two branches of a new root. That root is
        // empty, so AddBranch cannot split it and the null split pointer is never used.
        Node* newRoot = AllocNode();
        newRoot->level = (*root)->level + 1;
        Branch b0;
        b0.rect = Cover(*root);
        b0.child = *root;
        b0.data = DATA();
        AddBranch(b0, newRoot, nullptr);
        Branch b1;
        b1.rect = Cover(newNode);
        b1.child = newNode;
        b1.data = DATA();
        AddBranch(b1, newRoot, nullptr);
        *root = newRoot;
    }

    void Classify(int32_t i, int32_t group, Partition& p) const
    {
        p.part[i] = group;
        p.cover[group] = p.count[group] == 0 ? p.buf[i].rect : Combine(p.buf[i].rect, p.cover[group]);
        p.area[group] = Area(p.cover[group]);
        ++p.count[group];
    }

    void SplitNode(Node* node, const Branch& b, Node** newNode)
    {
        Partition p;
        for (int32_t i = 0; i < MAXN; ++i) p.buf[i] = node->branch[i];
        p.buf[MAXN] = b;
        p.total = MAXN + 1;
        p.minFill = MINN;
        p.count[0] = p.count[1] = 0;
        p.area[0] = p.area[1] = 0;
        p.coverAll = p.buf[0].rect;
        for (int32_t i = 1; i < p.total; ++i) p.coverAll = Combine(p.coverAll, p.buf[i].rect);
        p.areaAll = Area(p.coverAll);
        for (int32_t i = 0; i < p.total; ++i) p.part[i] = -1;

        // Seeds: the pair wasting the most area together.
        AREA areas[MAXN + 1];
        for (int32_t i = 0; i < p.total; ++i) areas[i] = Area(p.buf[i].rect);
        // A pair's waste is never below minus the total area, so the extra 1 normally lets the
        // first pair win. With a float area of 1e9 that 1 is lost in rounding, and two equal
        // rectangles filling the cover waste exactly -1e9, the same as start; the taken flag still
        // accepts them.
        const AREA start = -p.areaAll - 1;
        AREA worst = start;
        int32_t seed0 = 0, seed1 = 1;
        bool taken = false;
        for (int32_t i = 0; i < p.total - 1; ++i)
            for (int32_t j = i + 1; j < p.total; ++j)
            {
                const AREA waste = Area(Combine(p.buf[i].rect, p.buf[j].rect)) - areas[i] - areas[j];
                if (waste > worst || (!taken && waste == start))
                {
                    worst = waste;
                    seed0 = i;
                    seed1 = j;
                    taken = true;
                }
            }
        Classify(seed0, 0, p);
        Classify(seed1, 1, p);

        // With 6 and 2 as the limits there are 7 entries, and the loop stops once a group holds 5.
        // The remaining ones then all go to the other group, so neither half falls below 2.
        while (p.count[0] + p.count[1] < p.total && p.count[0] < p.total - p.minFill &&
               p.count[1] < p.total - p.minFill)
        {
            AREA biggest = -1;
            int32_t chosen = -1, chosenGroup = 0;
            for (int32_t i = 0; i < p.total; ++i)
            {
                if (p.part[i] != -1) continue;
                const AREA growth0 = Area(Combine(p.buf[i].rect, p.cover[0])) - p.area[0];
                const AREA growth1 = Area(Combine(p.buf[i].rect, p.cover[1])) - p.area[1];
                // The entry with the strongest preference goes first, into the group it enlarges
                // less: growths of 10 and 50 give a difference of 40 and group 0.
                AREA diff = growth1 - growth0;
                int32_t group = 0;
                if (diff < 0)
                {
                    group = 1;
                    diff = -diff;
                }
                if (chosen < 0 || diff > biggest ||
                    (diff == biggest && p.count[group] < p.count[chosenGroup]))
                {
                    biggest = diff;
                    chosen = i;
                    chosenGroup = group;
                }
            }
            Classify(chosen, chosenGroup, p);
        }
        if (p.count[0] + p.count[1] < p.total)
        {
            const int32_t group = p.count[0] >= p.total - p.minFill ? 1 : 0;
            for (int32_t i = 0; i < p.total; ++i)
                if (p.part[i] == -1) Classify(i, group, p);
        }

        const int32_t level = node->level;
        node->count = 0;
        *newNode = AllocNode();
        (*newNode)->level = level;
        for (int32_t i = 0; i < p.total; ++i)
        {
            Node* target = p.part[i] == 0 ? node : *newNode;
            target->branch[target->count++] = p.buf[i];
        }
    }

    static void DisconnectBranch(Node* node, int32_t index)
    {
        // The last branch fills the gap, so the order changes and a loop over the node must not
        // simply carry on; both callers return at once.
        node->branch[index] = node->branch[node->count - 1];
        --node->count;
    }

    // True when not found.
    bool RemoveRect(const RTreeRect& rect, DATA data, Node* node, ReinsertList& list)
    {
        if (node->IsLeaf())
        {
            // A leaf entry is matched by its data alone. The rectangle only steers the descent, so
            // it must still overlap the covers above the entry, as the one used at insertion does.
            for (int32_t i = 0; i < node->count; ++i)
                if (node->branch[i].data == data)
                {
                    DisconnectBranch(node, i);
                    return false;
                }
            return true;
        }
        for (int32_t i = 0; i < node->count; ++i)
        {
            if (!Overlap(rect, node->branch[i].rect)) continue;
            Node* child = node->branch[i].child;
            if (RemoveRect(rect, data, child, list)) continue;
            // A child that keeps enough branches gets a tighter cover; a thinner one is unhooked
            // and queued for Remove. This can leave the node itself too thin, which its own parent
            // checks as the recursion returns.
            if (child->count >= MINN)
                node->branch[i].rect = Cover(child);
            else
            {
                // The tree's height is bounded by log2 of the entries, far below the list's room.
                list.nodes[(*list.count)++] = child;
                DisconnectBranch(node, i);
            }
            return false;
        }
        return true;
    }

    int32_t m_perBlock;
    Node** m_blocks = nullptr;
    int32_t m_blockCount = 0;
    int32_t m_used = 0;
    Node* m_free = nullptr;
    Node* m_root = nullptr;
};

class CInstance;
typedef RTree<CInstance*, float, float, 6, 2> CollisionTree;
