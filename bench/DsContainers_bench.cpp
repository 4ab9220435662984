// Grids, priority queues, queues, stacks and arrays against their standard peers: grid set, add and
// multiply over a region and a disk and the grid sum at 1000 x 1000 against the same loops over a
// std::vector<double>; a grid sort of 10^5 rows against std::sort of row indices; priority add then
// delete_min against std::priority_queue (the linear scan is the design); queue and stack against
// std::deque and std::vector; array_push of 10^6 values and array_sort of 10^5 against std::vector
// with std::sort and against Lua 5.4's table.insert and table.sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <queue>
#include <random>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Array.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Platform/Timing.h"

namespace
{
// The side of the square grid, so one pass over it covers 1,000,000 cells.
constexpr int kSide = 1000;

// Fills in value, flags and kind by hand; the result is a plain number that owns nothing, so
// callers never free it.
RValue Real(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// ---- Grid at 1000 x 1000 ----

enum Shape
{
    Region,
    Disk
};

// The operation and shape come from the BENCHMARK_CAPTURE lines at the end. The grid is made once
// and not reset between iterations, so an add works on what the previous iteration left.
void BM_Grid(benchmark::State& state, int op, Shape shape)
{
    CDS_Grid grid(kSide, kSide);
    const RValue v = Real(1.0001);
    for (auto _ : state)
    {
        if (shape == Region)
            grid.RegionOp(op, 0, 0, kSide - 1, kSide - 1, &v);
        else
            grid.DiskOp(op, &v, kSide / 2.0, kSide / 2.0, kSide / 2.0);
        benchmark::DoNotOptimize(grid.m_cells);
    }
    // Counts the whole square for the disk too, though about 785,000 of the 1,000,000 cells lie
    // inside it. BM_Vector counts the same way, so the two rates compare directly, but a disk's
    // rate should not be read against a region's.
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

// The peer of BM_Grid, with the operation and the shape chosen inside the loop. The cells start at
// 0.0 and are kept between iterations, so under multiply they stay zero, while under add they grow
// by 1.0001 a pass.
void BM_Vector(benchmark::State& state, int op, Shape shape)
{
    std::vector<double> cells(size_t(kSide) * kSide, 0.0);
    const double v = 1.0001, c = kSide / 2.0, r = kSide / 2.0;
    for (auto _ : state)
    {
        for (int x = 0; x < kSide; ++x)
            for (int y = 0; y < kSide; ++y)
            {
                // Compares squared distances, which needs no square root, and keeps the rim: (0,
                // 500) gives 250000 against 250000 and is written, while (0, 0) gives 500000 and
                // is skipped.
                if (shape == Disk && r * r < (y - c) * (y - c) + (x - c) * (x - c)) continue;
                // Rows lie one after another, so with y in the inner loop consecutive steps are
                // 1000 doubles, or 8000 bytes, apart. Swapping the loops would make this peer much
                // kinder to the cache and change what is compared.
                double& cell = cells[size_t(x) + size_t(y) * kSide];
                // Whatever is neither set nor add is treated as multiply, so another operation
                // needs a branch of its own here.
                cell = op == DS_GRID_SET ? v : op == DS_GRID_ADD ? cell + v : cell * v;
            }
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_GridSum(benchmark::State& state)
{
    CDS_Grid grid(kSide, kSide);
    const RValue v = Real(2.0);
    // Filled with 2.0 as the vector in BM_VectorSum is, so both add up the same million values, to
    // 2,000,000.
    grid.Clear(&v);
    for (auto _ : state)
    {
        RValue sum;
        SetUndefined(&sum);
        grid.GetSum(&sum, 0, 0, kSide - 1, kSide - 1);
        benchmark::DoNotOptimize(sum.val);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

// Adds in the same column-by-column order as BM_Vector. The total is a whole number far below
// 2^53, so it is exact and doesn't depend on the order of the additions.
void BM_VectorSum(benchmark::State& state)
{
    std::vector<double> cells(size_t(kSide) * kSide, 2.0);
    for (auto _ : state)
    {
        double sum = 0;
        for (int x = 0; x < kSide; ++x)
            for (int y = 0; y < kSide; ++y)
                sum += cells[size_t(x) + size_t(y) * kSide];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

// ---- Grid sort of 10^5 rows ----

constexpr int kRows = 100000;

// Only column 0 gets keys, since that is the column sorted by; the other three are there to be
// part of the rows.
void BM_GridSort(benchmark::State& state)
{
    CDS_Grid grid(4, kRows);
    std::mt19937 rng(3);
    for (auto _ : state)
    {
        // Sorting leaves the rows in order, so new keys are drawn before each iteration. Without
        // that, every pass after the first would time the sorting of sorted data.
        state.PauseTiming();
        for (int y = 0; y < kRows; ++y)
        {
            const RValue key = Real(double(rng() % 1000000));
            grid.SetCell(0, y, &key);
        }
        state.ResumeTiming();
        grid.Sort(0, true);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Sorts row numbers by looking their keys up, and moves no rows. The generator has the same seed
// and is drawn once per row, so iteration k sees the same keys as iteration k of BM_GridSort.
void BM_StdSortRowIndices(benchmark::State& state)
{
    std::vector<double> keys(kRows);
    std::vector<int> order(kRows);
    std::mt19937 rng(3);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto& k : keys)
            k = double(rng() % 1000000);
        // The order goes back to 0, 1, 2 and so on, so the sort doesn't start from the previous
        // iteration's permutation.
        for (int i = 0; i < kRows; ++i)
            order[size_t(i)] = i;
        state.ResumeTiming();
        std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// ---- Priority: n adds, then n delete_min ----

void BM_DsPriority(benchmark::State& state)
{
    // The queue lives inside the timed loop, so building and destroying it are counted, as they
    // are for the standard peer. If a scan looks at what remains, n removals look at n(n + 1) / 2
    // entries: 500,500 for 1000 and 50,005,000 for 10,000.
    const int n = int(state.range(0));
    std::mt19937 rng(5);
    for (auto _ : state)
    {
        CDS_Priority p;
        for (int i = 0; i < n; ++i)
        {
            // The value is the index and so unique, while priorities are drawn from 0 to 99999 and
            // can repeat.
            const RValue v = Real(i), priority = Real(double(rng() % 100000));
            p.Add(&v, &priority);
        }
        RValue out;
        SetUndefined(&out);
        // Takes out exactly as many as were added, so the queue is never asked for a minimum when
        // empty.
        for (int i = 0; i < n; ++i)
            p.DeleteMin(&out);
        benchmark::DoNotOptimize(out.val);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Draws its priorities with the same seed and range as BM_DsPriority, so both handle the same
// sequence.
void BM_StdPriorityQueue(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::mt19937 rng(5);
    for (auto _ : state)
    {
        // The priority comes first in the pair because pairs compare by their first member.
        // std::greater turns the default max-heap into one with the smallest on top; equal
        // priorities then come out by lower value, (5, 1) before (5, 2).
        std::priority_queue<std::pair<double, double>, std::vector<std::pair<double, double>>, std::greater<>> p;
        for (int i = 0; i < n; ++i)
            p.emplace(double(rng() % 100000), double(i));
        double last = 0;
        for (int i = 0; i < n; ++i)
        {
            // The value must be read before the pop, which returns nothing and destroys the top.
            last = p.top().second;
            p.pop();
        }
        benchmark::DoNotOptimize(last);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// ---- Queue and stack: 10^5 in, then all out ----

constexpr int kItems = 100000;

// The sum uses each value taken out, so the reads can't be dropped; it comes to 4,999,950,000 in
// all four queue and stack benchmarks.
void BM_DsQueue(benchmark::State& state)
{
    for (auto _ : state)
    {
        CDS_Queue q;
        for (int i = 0; i < kItems; ++i)
        {
            const RValue v = Real(i);
            q.Enqueue(&v);
        }
        double sum = 0;
        // Dequeue hands back a pointer, and null ends the loop. The value is used at once, before
        // the next call on the queue.
        while (RValue* v = q.Dequeue())
            sum += v->val;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Stores whole RValues and not bare doubles, so an element has the same size as one handed to the
// engine's queue.
void BM_StdDeque(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::deque<RValue> q;
        for (int i = 0; i < kItems; ++i)
            q.push_back(Real(i));
        double sum = 0;
        while (!q.empty())
        {
            sum += q.front().val;
            q.pop_front();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_DsStack(benchmark::State& state)
{
    for (auto _ : state)
    {
        CDS_Stack s;
        for (int i = 0; i < kItems; ++i)
        {
            const RValue v = Real(i);
            s.Push(&v);
        }
        double sum = 0;
        RValue out;
        SetUndefined(&out);
        // Here the return value tells whether there was an item, and the item itself is written to
        // out. The loop ends at the first pop that reports none.
        while (s.Pop(&out))
            sum += out.val;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// No reserve is made, so the vector's regrowth and the copying that goes with it are part of the
// time.
void BM_StdVectorStack(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<RValue> s;
        for (int i = 0; i < kItems; ++i)
            s.push_back(Real(i));
        double sum = 0;
        while (!s.empty())
        {
            sum += s.back().val;
            s.pop_back();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// ---- Arrays ----

constexpr int kPushes = 1000000;
// Sorting uses a tenth of the pushes' count, the same for the engine, std::sort and Lua.
constexpr int kSorted = 100000;

// Holds the collector up for the length of one benchmark. It must be declared before any value
// that lives on the collected heap, since locals are destroyed in reverse order and it has to go
// last.
struct Collector
{
    Collector()
    {
        Timing_Init();
        g_GCObjectCollection = true;
        g_GCEnabled = true;
        // Both multithreading switches are turned off before the set-up, the active one and the
        // requested one.
        g_GCMultithreaded = false;
        g_GCMultithreadedRequested = false;
        GC_SetupGlobalObjects(0);
    }
    ~Collector()
    {
        // The global object is released before the collection so that it no longer counts as held;
        // the generations, the collector itself and the list of free objects are taken down after
        // it, in that order.
        GC_ReleaseGlobalObject();
        GC_CollectAll();
        GC_ClearGenerations();
        GC_Shutdown();
        GC_DeleteFreeObjects();
    }
};

// Each iteration pushes onto a new array, starting small, so the cost of growing to 1,000,000
// elements is measured each time.
void BM_ArrayPush(benchmark::State& state)
{
    Collector collector;
    for (auto _ : state)
    {
        RValue args[2];
        SetUndefined(&args[0]);
        SetNewArrayValue(&args[0]);
        RValue result;
        SetUndefined(&result);
        for (int i = 0; i < kPushes; ++i)
        {
            args[1] = Real(i);
            // Called as a built-in: two arguments, the array first and the value second, with no
            // self or other instance.
            F_ArrayPush(result, nullptr, nullptr, 2, args);
        }
        benchmark::DoNotOptimize(args[0].pArray->m_length);
        // Dropping the reference is timed, but the collection that follows is not. It runs in each
        // iteration so that arrays of a million values do not pile up.
        FreeValue(&args[0]);
        state.PauseTiming();
        GC_CollectAll();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPushes);
}

// The vector's destruction falls inside the timed part, as it goes out of scope at the end of the
// loop body; BM_ArrayPush leaves its collection out.
void BM_VectorPush(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<RValue> v;
        for (int i = 0; i < kPushes; ++i)
            v.push_back(Real(i));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kPushes);
}

// The caller owns the state and must close it with lua_close.
lua_State* NewLua()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    return L;
}

// Runs a chunk that returns a function, takes that function off the stack and stores it in the
// registry. The number returned is its key, which lua_rawgeti uses to push it again without a
// lookup by name. A chunk that fails to compile or run ends the program, so nothing is timed with
// a missing function.
int LoadFunction(lua_State* L, const char* chunk)
{
    if (luaL_dostring(L, chunk) != LUA_OK)
    {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        abort();
    }
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Inserts the integers 1 to 1,000,000, where the engine pushes reals from 0. Tables from earlier
// iterations are garbage, and collecting them falls into the timed calls.
void BM_LuaTableInsert(benchmark::State& state)
{
    lua_State* L = NewLua();
    const int f = LoadFunction(L, "return function(n) local t = {} for i = 1, n do table.insert(t, i) end "
                                  "return #t end");
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f);
        lua_pushinteger(L, kPushes);
        lua_call(L, 1, 1);
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        // Removes the one result, so the stack is as deep at the end of an iteration as at its
        // start.
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kPushes);
    lua_close(L);
}

// One array is refilled and sorted in place over and over, so no allocation of the array itself is
// timed.
void BM_ArraySort(benchmark::State& state)
{
    Collector collector;
    std::mt19937 rng(11);
    RValue args[2];
    SetUndefined(&args[0]);
    RefDynamicArrayOfRValue* a = SetNewArrayValue(&args[0]);
    a->Resize(kSorted);
    // The second argument is the boolean true, written by hand as a kind of bool over the value
    // 1.0.
    args[1].val = 1.0;
    args[1].flags = 0;
    args[1].kind = VALUE_BOOL;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Only the numbers are replaced; the kinds of the elements stay as they were.
        for (int i = 0; i < kSorted; ++i)
            a->m_pArray[i].val = double(rng() % 1000000);
        state.ResumeTiming();
        RValue result;
        SetUndefined(&result);
        F_ArraySort(result, nullptr, nullptr, 2, args);
    }
    // Must come before the function ends, because the collector declared at the top is shut down
    // there.
    FreeValue(&args[0]);
    state.SetItemsProcessed(state.iterations() * kSorted);
}

// Has the seed and range of BM_ArraySort, so it sorts the same keys, but as bare doubles of 8
// bytes with no kind to check.
void BM_StdSort(benchmark::State& state)
{
    std::mt19937 rng(11);
    std::vector<double> v(kSorted);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto& d : v)
            d = double(rng() % 1000000);
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kSorted);
}

// The keys come from Lua's own generator, so they have the range of the other two sorts but not
// the same values. A new seed for each iteration gives a new table.
void BM_LuaTableSort(benchmark::State& state)
{
    lua_State* L = NewLua();
    const int fill = LoadFunction(L, "return function(n, seed) math.randomseed(seed) local t = {} "
                                     "for i = 1, n do t[i] = math.random(0, 999999) end return t end");
    const int sort = LoadFunction(L, "return function(t) table.sort(t) return t[1] end");
    int seed = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The sort function is pushed before the table is made, so it ends up beneath it. The
        // stack goes from sort, fill, n, seed to sort, table after the first call, which leaves
        // just the sort to be called once timing resumes.
        lua_rawgeti(L, LUA_REGISTRYINDEX, sort);
        lua_rawgeti(L, LUA_REGISTRYINDEX, fill);
        lua_pushinteger(L, kSorted);
        lua_pushinteger(L, seed++);
        lua_call(L, 2, 1);
        state.ResumeTiming();
        lua_call(L, 1, 1);
        benchmark::DoNotOptimize(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kSorted);
    lua_close(L);
}
} // namespace

// Each capture names a variant and fixes its operation and shape. The grid and its vector peer
// stand side by side, so their results are printed next to each other.
BENCHMARK_CAPTURE(BM_Grid, set_region, DS_GRID_SET, Region);
BENCHMARK_CAPTURE(BM_Vector, set_region, DS_GRID_SET, Region);
BENCHMARK_CAPTURE(BM_Grid, add_region, DS_GRID_ADD, Region);
BENCHMARK_CAPTURE(BM_Vector, add_region, DS_GRID_ADD, Region);
BENCHMARK_CAPTURE(BM_Grid, multiply_region, DS_GRID_MULTIPLY, Region);
BENCHMARK_CAPTURE(BM_Vector, multiply_region, DS_GRID_MULTIPLY, Region);
BENCHMARK_CAPTURE(BM_Grid, set_disk, DS_GRID_SET, Disk);
BENCHMARK_CAPTURE(BM_Vector, set_disk, DS_GRID_SET, Disk);
BENCHMARK_CAPTURE(BM_Grid, add_disk, DS_GRID_ADD, Disk);
BENCHMARK_CAPTURE(BM_Vector, add_disk, DS_GRID_ADD, Disk);
BENCHMARK_CAPTURE(BM_Grid, multiply_disk, DS_GRID_MULTIPLY, Disk);
BENCHMARK_CAPTURE(BM_Vector, multiply_disk, DS_GRID_MULTIPLY, Disk);
BENCHMARK(BM_GridSum);
BENCHMARK(BM_VectorSum);
BENCHMARK(BM_GridSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortRowIndices)->Unit(benchmark::kMillisecond);
// The two sizes show how the cost grows: ten times the items means about a hundred times the work
// for a linear scan, and little more than ten times for a heap.
BENCHMARK(BM_DsPriority)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdPriorityQueue)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsQueue);
BENCHMARK(BM_StdDeque);
BENCHMARK(BM_DsStack);
BENCHMARK(BM_StdVectorStack);
BENCHMARK(BM_ArrayPush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorPush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaTableInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraySort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaTableSort)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
