// Collisions of 1,000 and 10,000 instances moving every frame (a seeded random walk, boxes 16 to
// 64 pixels, a tenth of them with a collision event against the rest): (a) the batched tree
// refresh and the collision pass per frame, (b) one rectangle query and one free-place test per
// instance per frame. Against Box2D's b2DynamicTree (MoveProxy, Query) and a brute-force pass
// over all pairs, over the same boxes in one run; each reports the pairs (or hits) of the first
// frame it ran, the same frame for all three.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <cmath>
#include <random>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Collision_Query.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
constexpr int kFrames = 8; // the walk repeats after this many frames

// Positions and scales of every instance for every frame, the same for the three contenders.
struct Walk
{
    int n = 0;
    float side = 0;
    std::vector<float> scale;        // per instance, 1..4 (boxes 16..64)
    std::vector<float> x, y;         // [frame * n + i]
    bool Eventful(int i) const { return i % 10 == 0; }
    void Box(int frame, int i, float b[4]) const
    {
        const float px = x[size_t(frame * n + i)], py = y[size_t(frame * n + i)];
        b[0] = px;
        b[1] = py;
        b[2] = px + 16.0f * scale[size_t(i)];
        b[3] = py + 16.0f * scale[size_t(i)];
    }
};

Walk MakeWalk(int n)
{
    Walk w;
    w.n = n;
    w.side = std::sqrt(float(n)) * 60.0f;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> pos(0.0f, w.side), scale(1.0f, 4.0f), step(-3.0f, 3.0f);
    w.scale.resize(size_t(n));
    w.x.resize(size_t(n * kFrames));
    w.y.resize(size_t(n * kFrames));
    for (int i = 0; i < n; ++i)
    {
        w.scale[size_t(i)] = scale(rng);
        w.x[size_t(i)] = pos(rng);
        w.y[size_t(i)] = pos(rng);
    }
    for (int f = 1; f < kFrames; ++f)
        for (int i = 0; i < n; ++i)
        {
            w.x[size_t(f * n + i)] = w.x[size_t((f - 1) * n + i)] + step(rng);
            w.y[size_t(f * n + i)] = w.y[size_t((f - 1) * n + i)] + step(rng);
        }
    return w;
}

bool Overlap(const float* a, const float* b)
{
    return !(a[0] > b[2] || b[0] > a[2] || a[1] > b[3] || b[1] > a[3]);
}

// The engine's world: object 0 has a collision event against object 1, which a query named.
class EngineWorld
{
  public:
    explicit EngineWorld(const Walk& walk) : m_walk(walk)
    {
        static bool s_collector = (GC_SetupGlobalObjects(16), true);
        (void)s_collector;
        Object_InitRegistry();
        const int32_t eventful = Object_Add();
        const int32_t plain = Object_Add();
        Object_Data(eventful)->SetEvent(EVENT_COLLISION, plain, &m_event);
        Object_Data(eventful)->m_flags |= OF_COLLISION;
        Object_Data(plain)->m_flags |= OF_QUERIED;
        std::vector<uint8_t> rgba(16 * 16 * 4, 0xFF);
        m_sprite = Sprite_CreateEmpty();
        Sprite_Data(m_sprite)->LoadFromPixels(rgba.data(), 16, 16, 1, false, true, false, 0, 0, true);
        m_saved = g_CurrentRoom;
        g_CurrentRoom = &m_room;
        Collision_ResetTree();
        for (int i = 0; i < walk.n; ++i)
        {
            CInstance* inst = m_room.CreateInstance(walk.Eventful(i) ? eventful : plain, walk.x[size_t(i)],
                                                    walk.y[size_t(i)]);
            inst->SetSpriteIndex(m_sprite);
            inst->SetImageXScale(walk.scale[size_t(i)]);
            inst->SetImageYScale(walk.scale[size_t(i)]);
            m_instances.push_back(inst);
        }
        HandleCollision();
    }
    ~EngineWorld()
    {
        m_room.Clear();
        g_CurrentRoom = m_saved;
        Collision_DiscardTree();
        Object_FreeAll();
        Sprite_Free();
    }
    void Move(int frame)
    {
        for (int i = 0; i < m_walk.n; ++i)
            m_instances[size_t(i)]->SetPosition(m_walk.x[size_t(frame * m_walk.n + i)],
                                                m_walk.y[size_t(frame * m_walk.n + i)]);
    }
    std::vector<CInstance*> m_instances;

  private:
    const Walk& m_walk;
    CRoom m_room;
    CRoom* m_saved = nullptr;
    CEvent m_event; // no code: the pass finds and handles pairs, the event itself does nothing
    int32_t m_sprite = -1;
};

// One frame of the walk a timing iteration, the frames in turn; `frameWork(frame)` moves the
// boxes and returns what that frame found, of which the first frame's is reported as `counter`.
template <class FrameWork>
void EachFrame(benchmark::State& state, const Walk& walk, const char* counter, FrameWork frameWork)
{
    int frame = 0;
    int64_t first = -1;
    for (auto _ : state)
    {
        frame = (frame + 1) % kFrames;
        const int64_t found = frameWork(frame);
        if (first < 0) first = found;
    }
    state.counters[counter] = double(first);
    state.SetItemsProcessed(state.iterations() * walk.n);
}

void BM_EngineFrame(benchmark::State& state)
{
    const Walk walk = MakeWalk(int(state.range(0)));
    EngineWorld world(walk);
    int frame = 0;
    int64_t first = -1;
    for (auto _ : state)
    {
        frame = (frame + 1) % kFrames;
        world.Move(frame);
        HandleCollision();
        if (first < 0) first = Collision_PairCount();
    }
    state.counters["pairs@frame1"] = double(first);
    state.SetItemsProcessed(state.iterations() * walk.n);
}

// Stops at the first other instance whose box meets the query box.
struct Box2DFirst
{
    const b2DynamicTree* tree;
    const float* box;
    int self;
    bool solidOnly;
    bool found = false;
    const std::vector<float>* boxes;
    bool QueryCallback(int32 proxy)
    {
        const int other = int(reinterpret_cast<intptr_t>(tree->GetUserData(proxy)));
        if (other == self || solidOnly) return true; // nothing in these rooms is solid
        if (!Overlap(box, &(*boxes)[size_t(other) * 5])) return true;
        found = true;
        return false;
    }
};

struct Box2DQuery
{
    const b2DynamicTree* tree;
    const float* box;
    int self;
    int64_t hits = 0;
    const std::vector<float>* boxes;
    bool QueryCallback(int32 proxy)
    {
        const int other = int(reinterpret_cast<intptr_t>(tree->GetUserData(proxy)));
        if (other == self || (*boxes)[size_t(other) * 5 + 4] != 0.0f) return true; // not the eventful
        if (Overlap(box, &(*boxes)[size_t(other) * 5])) ++hits;
        return true;
    }
};

class Box2DWorld
{
  public:
    explicit Box2DWorld(const Walk& walk) : m_walk(walk), m_boxes(size_t(walk.n) * 5)
    {
        for (int i = 0; i < walk.n; ++i)
        {
            Fill(0, i);
            m_proxies.push_back(m_tree.CreateProxy(Aabb(i), reinterpret_cast<void*>(intptr_t(i))));
        }
    }
    void Move(int frame)
    {
        for (int i = 0; i < m_walk.n; ++i)
        {
            const float ox = m_boxes[size_t(i) * 5], oy = m_boxes[size_t(i) * 5 + 1];
            Fill(frame, i);
            m_tree.MoveProxy(m_proxies[size_t(i)], Aabb(i), b2Vec2(m_boxes[size_t(i) * 5] - ox, m_boxes[size_t(i) * 5 + 1] - oy));
        }
    }
    int64_t Pairs()
    {
        Box2DQuery q{&m_tree, nullptr, 0, 0, &m_boxes};
        for (int i = 0; i < m_walk.n; i += 10)
        {
            q.box = &m_boxes[size_t(i) * 5];
            q.self = i;
            m_tree.Query(&q, Aabb(i));
        }
        return q.hits;
    }
    int64_t QueryEach()
    {
        int64_t hits = 0;
        for (int i = 0; i < m_walk.n; ++i)
        {
            Box2DFirst rect{&m_tree, &m_boxes[size_t(i) * 5], i, false, false, &m_boxes};
            m_tree.Query(&rect, Aabb(i)); // the rectangle query
            Box2DFirst solid{&m_tree, &m_boxes[size_t(i) * 5], i, true, false, &m_boxes};
            m_tree.Query(&solid, Aabb(i)); // the free-place test over the same box
            hits += int64_t(rect.found) + int64_t(solid.found);
        }
        return hits;
    }

  private:
    void Fill(int frame, int i)
    {
        m_walk.Box(frame, i, &m_boxes[size_t(i) * 5]);
        m_boxes[size_t(i) * 5 + 4] = m_walk.Eventful(i) ? 1.0f : 0.0f;
    }
    b2AABB Aabb(int i) const
    {
        b2AABB a;
        a.lowerBound = b2Vec2(m_boxes[size_t(i) * 5], m_boxes[size_t(i) * 5 + 1]);
        a.upperBound = b2Vec2(m_boxes[size_t(i) * 5 + 2], m_boxes[size_t(i) * 5 + 3]);
        return a;
    }
    const Walk& m_walk;
    std::vector<float> m_boxes; // left, top, right, bottom, eventful
    b2DynamicTree m_tree;
    std::vector<int32> m_proxies;
};

void BM_Box2DFrame(benchmark::State& state)
{
    const Walk walk = MakeWalk(int(state.range(0)));
    Box2DWorld world(walk);
    EachFrame(state, walk, "pairs@frame1", [&](int frame) {
        world.Move(frame);
        return world.Pairs();
    });
}

void BM_BruteForceFrame(benchmark::State& state)
{
    const Walk walk = MakeWalk(int(state.range(0)));
    std::vector<float> boxes(size_t(walk.n) * 4);
    EachFrame(state, walk, "pairs@frame1", [&](int frame) {
        for (int i = 0; i < walk.n; ++i) walk.Box(frame, i, &boxes[size_t(i) * 4]);
        int64_t found = 0;
        for (int i = 0; i < walk.n; i += 10)
            for (int j = 0; j < walk.n; ++j)
                if (!walk.Eventful(j) && Overlap(&boxes[size_t(i) * 4], &boxes[size_t(j) * 4])) ++found;
        benchmark::DoNotOptimize(found);
        return found;
    });
}

void BM_EngineQueries(benchmark::State& state)
{
    const Walk walk = MakeWalk(int(state.range(0)));
    EngineWorld world(walk);
    EachFrame(state, walk, "hits@frame1", [&](int frame) {
        world.Move(frame);
        int64_t found = 0;
        for (CInstance* inst : world.m_instances)
        {
            if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, true);
            found += Run_CollisionRectangle(inst, -3, false, true, nullptr, inst->i_bbox[0], inst->i_bbox[1],
                                            inst->i_bbox[2], inst->i_bbox[3]) != nullptr;
            found += Run_PlaceFree(inst, inst->i_x, inst->i_y) ? 0 : 1;
        }
        return found;
    });
}

void BM_Box2DQueries(benchmark::State& state)
{
    const Walk walk = MakeWalk(int(state.range(0)));
    Box2DWorld world(walk);
    EachFrame(state, walk, "hits@frame1", [&](int frame) {
        world.Move(frame);
        return world.QueryEach();
    });
}
void BM_BruteForceQueries(benchmark::State& state)
{
    const Walk walk = MakeWalk(int(state.range(0)));
    std::vector<float> boxes(size_t(walk.n) * 4);
    EachFrame(state, walk, "hits@frame1", [&](int frame) {
        for (int i = 0; i < walk.n; ++i) walk.Box(frame, i, &boxes[size_t(i) * 4]);
        int64_t found = 0;
        for (int i = 0; i < walk.n; ++i)
        {
            for (int j = 0; j < walk.n; ++j)
                if (j != i && Overlap(&boxes[size_t(i) * 4], &boxes[size_t(j) * 4]))
                {
                    ++found;
                    break;
                }
            // The free-place test walks every instance for a solid one; none is solid.
            int solid = 0;
            for (int j = 0; j < walk.n; ++j) solid += j != i && boxes[size_t(j) * 4] < -1e30f;
            found += solid > 0;
        }
        benchmark::DoNotOptimize(found);
        return found;
    });
}
} // namespace

BENCHMARK(BM_EngineFrame)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Box2DFrame)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BruteForceFrame)->Arg(1000)->Arg(10000);
BENCHMARK(BM_EngineQueries)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Box2DQueries)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BruteForceQueries)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
