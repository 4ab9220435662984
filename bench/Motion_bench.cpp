// Motion: 1,000 and 10,000 instances following a path of 100 and of 10,000 computed points, one
// step each per frame (`AdvancePath` and the position setter), against a plain follower that finds
// its segment by binary search over the cumulative lengths; and the motion step of 10,000
// instances (friction, gravity, move) against a plain loop over arrays of floats, in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Motion.h"

extern CRoom* g_CurrentRoom;

namespace
{
constexpr float kPathSpeed = 3.0f;

// A winding open path whose straight polyline has exactly `points` computed points.
void FillPath(CPath* path, int points)
{
    path->SetKind(0);
    path->SetClosed(false);
    for (int i = 0; i < points; ++i)
    {
        const float a = float(i) * 0.05f;
        path->AddPoint(float(i) * 2.0f + 40.0f * std::cos(a), 300.0f + 200.0f * std::sin(a * 0.7f),
                       i % 7 == 0 ? 50.0f : 100.0f);
    }
}

// n instances of one object, linked as a room's active list.
class World
{
  public:
    explicit World(int n)
    {
        static bool s_collector = (GC_SetupGlobalObjects(16), true);
        (void)s_collector;
        Object_InitRegistry();
        const int32_t object = Object_Add();
        m_saved = g_CurrentRoom;
        g_CurrentRoom = &m_room;
        CInstance* previous = nullptr;
        for (int i = 0; i < n; ++i)
        {
            CInstance* inst = new CInstance(100001 + i, object, true, float(i % 640), float(i / 640));
            m_instances.push_back(inst);
            if (previous == nullptr)
                m_room.m_pFirstActive = inst;
            else
                previous->m_pNextActive = inst;
            previous = inst;
        }
    }
    ~World()
    {
        for (CInstance* i : m_instances)
            delete i;
        m_room.m_pFirstActive = nullptr;
        g_CurrentRoom = m_saved;
        Object_FreeAll();
    }
    std::vector<CInstance*> m_instances;

  private:
    CRoom m_room;
    CRoom* m_saved = nullptr;
};

void BM_EnginePathFollow(benchmark::State& state)
{
    const int n = int(state.range(0));
    Path_Init();
    const int32_t index = Path_Add();
    CPath* path = Path_ByIndex(index);
    FillPath(path, int(state.range(1)));
    if (path->GetComputedCount() != state.range(1))
        state.SkipWithError("wrong computed count");
    World world(n);
    for (int i = 0; i < n; ++i)
    {
        CInstance* inst = world.m_instances[size_t(i)];
        inst->StartPath(index, true, 1, kPathSpeed, 1.0f, float(i % 4) * 30.0f);
        inst->i_pathinfo->position = float(i) / float(n); // spread along the path
    }
    for (auto _ : state)
    {
        for (CInstance* inst : world.m_instances)
            benchmark::DoNotOptimize(inst->AdvancePath());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    Path_FreeAll();
}

// The plain follower: the same step, speed factors, end action 1 (restart), orientation and scale,
// with the segment found by binary search over the cumulative lengths.
struct PlainPath
{
    std::vector<float> x, y, speed, length;
    float total = 0.0f;

    void Position(float t, float* ox, float* oy, float* os) const
    {
        t = std::clamp(t, 0.0f, 1.0f);
        const float l = t * total;
        const size_t count = length.size();
        size_t i = size_t(std::upper_bound(length.begin() + 1, length.end() - 1, l) - length.begin()) - 1;
        if (i > count - 2)
            i = count - 2;
        const float d = length[i + 1] - length[i];
        const float f = d == 0.0f ? 0.0f : (l - length[i]) / d;
        *ox = x[i] + (x[i + 1] - x[i]) * f;
        *oy = y[i] + (y[i + 1] - y[i]) * f;
        *os = speed[i] + (speed[i + 1] - speed[i]) * f;
    }
};

struct PlainFollower
{
    float position, speed, scale, c, s, originX, originY, x, y;
};

void BM_PlainPathFollow(benchmark::State& state)
{
    const int n = int(state.range(0));
    CPath source;
    FillPath(&source, int(state.range(1)));
    PlainPath path;
    for (int i = 0; i < source.GetComputedCount(); ++i)
    {
        const PathComputedPoint& p = source.GetComputed()[i];
        path.x.push_back(p.x);
        path.y.push_back(p.y);
        path.speed.push_back(p.speed);
        path.length.push_back(p.length);
    }
    path.total = source.GetLength();
    std::vector<PlainFollower> followers;
    for (int i = 0; i < n; ++i)
    {
        const float o = float(i % 4) * 30.0f * 3.1415927f / 180.0f;
        followers.push_back({float(i) / float(n), kPathSpeed, 1.0f, std::cos(o), std::sin(o), float(i % 640),
                             float(i / 640), 0.0f, 0.0f});
    }
    const float x0 = path.x[0], y0 = path.y[0];
    for (auto _ : state)
    {
        for (PlainFollower& f : followers)
        {
            float px, py, ps;
            path.Position(f.position, &px, &py, &ps);
            float t = f.position + ps / (f.scale * 100.0f) * f.speed / path.total;
            if (t >= 1.0f)
                t = 0.0f;
            f.position = t;
            path.Position(t, &px, &py, &ps);
            const float dx = px - x0, dy = py - y0;
            f.x = f.originX + (dx * f.c + dy * f.s) * f.scale;
            f.y = f.originY + (dy * f.c - dx * f.s) * f.scale;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_EngineMotionStep(benchmark::State& state)
{
    const int n = int(state.range(0));
    World world(n);
    for (int i = 0; i < n; ++i)
    {
        CInstance* inst = world.m_instances[size_t(i)];
        inst->SetSpeed(1.0 + double(i % 5));
        inst->SetDirection(double(i % 360));
        // Friction as strong as gravity keeps the speeds bounded however long the run.
        inst->i_friction = 0.1f;
        inst->i_gravity = 0.1f;
        inst->i_gravitydir = float((i * 7) % 360);
    }
    int64_t step = 0;
    for (auto _ : state)
    {
        Run_MoveInstances(step++);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The plain loop: velocity components in arrays of floats; friction shortens the velocity,
// gravity adds its components, the position moves.
void BM_PlainMotionStep(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<float> x(n), y(n), h(n), v(n), friction(n, 0.1f), gx(n), gy(n);
    for (size_t i = 0; i < n; ++i)
    {
        const float d = float(i % 360) * 3.1415927f / 180.0f, s = 1.0f + float(i % 5);
        h[i] = std::cos(d) * s;
        v[i] = -std::sin(d) * s;
        const float g = float((i * 7) % 360) * 3.1415927f / 180.0f;
        gx[i] = std::cos(g) * 0.1f;
        gy[i] = -std::sin(g) * 0.1f;
        x[i] = float(i % 640);
        y[i] = float(i / 640);
    }
    for (auto _ : state)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const float s = std::sqrt(h[i] * h[i] + v[i] * v[i]);
            const float k = s > friction[i] ? (s - friction[i]) / s : 0.0f;
            h[i] = h[i] * k + gx[i];
            v[i] = v[i] * k + gy[i];
            x[i] += h[i];
            y[i] += v[i];
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
} // namespace

BENCHMARK(BM_EnginePathFollow)->Args({1000, 100})->Args({1000, 10000})->Args({10000, 100})->Args({10000, 10000});
BENCHMARK(BM_PlainPathFollow)->Args({1000, 100})->Args({1000, 10000})->Args({10000, 100})->Args({10000, 10000});
BENCHMARK(BM_EngineMotionStep)->Arg(10000);
BENCHMARK(BM_PlainMotionStep)->Arg(10000);
BENCHMARK_MAIN();
