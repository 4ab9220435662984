// The collector and struct fields: one incremental step with 10^6 live objects (the budget is
// 100 microseconds per frame), frames that each churn 10^5 short-lived structs (timed: the main
// thread's work of the frame), and struct field reads and writes against Lua 5.4 table fields.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCSpread.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"

namespace
{
// Microseconds of CPU time the calling thread has used.
int64_t ThreadCpuTime()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void Start(bool multithreaded)
{
    Timing_Init();
    g_GCObjectCollection = true;
    g_GCEnabled = true;
    g_GCMultithreaded = multithreaded;
    g_GCMultithreadedRequested = multithreaded;
    g_GCTimeBudget = 100;
    GC_SetupGlobalObjects(0);
}

void Stop()
{
    g_GCEndStepShortcuts = true;
    GC_ReleaseGlobalObject();
    GC_CollectAll();
    GC_ClearGenerations();
    GC_Shutdown();
    GC_DeleteFreeObjects();
}

ZVObjectBase* NewStruct()
{
    RValue v;
    SetUndefined(&v);
    SetNewObjectValue(&v);
    return v.pObj;
}

// 1000 arrays of 1000 structs, reachable from the global object: 10^6 live objects and more.
void BuildLiveHeap(int32_t arrays, int32_t perArray)
{
    RValue outer;
    SetUndefined(&outer);
    SetNewArrayValue(&outer);
    for (int32_t a = 0; a < arrays; ++a)
    {
        RValue inner;
        SetUndefined(&inner);
        SetNewArrayValue(&inner);
        for (int32_t i = 0; i < perArray; ++i)
        {
            RValue s;
            s.pObj = NewStruct();
            s.flags = 0;
            s.kind = VALUE_OBJECT;
            Array_SetElement(&inner, &s, nullptr, i);
        }
        Array_SetElement(&outer, &inner, nullptr, a);
        FreeValue(&inner);
    }
    g_GlobalObject->AddValueProperty("heap", &outer, 0);
    FreeValue(&outer);
}

// Finished full collections, untimed: the heap as a game that has run for a while holds it, every
// survivor in the oldest runtime generation (the first two collections promote it, one step up each).
void Settle()
{
    for (int i = 0; i < 3; ++i)
    {
        g_GCCollectRequested = true;
        g_GCPlannedGeneration = 3;
        GC_Frame(-1);
    }
}

void BM_IncrementalStep_1M(benchmark::State& state)
{
    Start(false);
    // The end step's shortcuts off: the plain forms they replace, in the same run.
    g_GCEndStepShortcuts = state.range(1) != 0;
    BuildLiveHeap(1000, 1000);
    if (state.range(0) != 0)
        Settle();
    int64_t collections = 0;
    int64_t steps = 0;
    int64_t longest = 0;
    int64_t overBudget = 0;
    int64_t lastSteps = 0;
    int64_t longestLast = 0;
    for (auto _ : state)
    {
        // One frame's step of a collection of every runtime generation.
        const int64_t t0 = Timing_Time();
        GC_Collect(3, g_GCFrameCounter, false);
        const int64_t spent = Timing_Time() - t0;
        ++steps;
        if (g_GCInProgress)
        {
            if (spent > longest)
                longest = spent;
            if (spent > 2 * g_GCTimeBudget)
                ++overBudget;
        }
        else
        {
            ++collections;
            lastSteps += spent;
            if (spent > longestLast)
                longestLast = spent;
        }
    }
    state.counters["longest_marking_step_us"] = double(longest);
    // Marking steps that took more than twice the budget (preemption shows here, not as a pattern).
    state.counters["marking_steps_over_2x_budget"] = double(overBudget);
    state.counters["final_step_us"] = collections > 0 ? double(lastSteps) / double(collections) : 0.0;
    state.counters["longest_final_step_us"] = double(longestLast);
    state.counters["live_objects"] = double(g_GCSlotTable.m_count);
    state.counters["steps_per_collection"] = collections > 0 ? double(steps) / double(collections) : double(steps);
    state.counters["budget_us"] = double(g_GCTimeBudget);
    Stop();
}
BENCHMARK(BM_IncrementalStep_1M)
    ->ArgNames({"settled", "shortcuts"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

// One frame: 10^5 structs made and dropped, then the collector's frame entry. In multithreaded
// mode the rest of the frame is slept (untimed), paced by the engine's frame time as the
// collector thread is.
void ChurnFrame(int32_t x, int32_t y, bool multithreaded, int64_t* allocTime, int64_t* gcTime)
{
    const int64_t frameStart = Timing_Time();
    for (int i = 0; i < 100000; ++i)
    {
        ZVObjectBase* s = NewStruct();
        RValue* cx = s->GetSlotForWrite(x);
        cx->kind = VALUE_REAL;
        cx->val = i;
        RValue* cy = s->GetSlotForWrite(y);
        cy->kind = VALUE_REAL;
        cy->val = -i;
    }
    const int64_t collectStart = Timing_Time();
    GC_Frame(-1);
    const int64_t frameEnd = Timing_Time();
    *allocTime += collectStart - frameStart;
    *gcTime += frameEnd - collectStart;
    if (multithreaded)
    {
        double speed = FrameTiming_GetSpeed();
        if (speed < 1.0)
            speed = 1.0;
        const int64_t left = int64_t(1000000.0 / speed) - (frameEnd - frameStart);
        if (left > 0)
            Timing_Sleep(left, true);
    }
}

void BM_ChurnFrame_100kStructs(benchmark::State& state)
{
    Start(state.range(0) != 0);
    BuildLiveHeap(100, 1000);
    const int32_t x = VarNames_FindOrAdd("x");
    const int32_t y = VarNames_FindOrAdd("y");
    const bool multithreaded = state.range(0) != 0;
    int64_t allocTime = 0;
    int64_t gcTime = 0;
    // Untimed warm-up: the first frames fill the free lists and settle the collection policy.
    for (int f = 0; f < 20; ++f)
        ChurnFrame(x, y, multithreaded, &allocTime, &gcTime);
    allocTime = 0;
    gcTime = 0;
    int32_t mostRegistered = 0;
    for (auto _ : state)
    {
        const int64_t before = allocTime + gcTime;
        ChurnFrame(x, y, multithreaded, &allocTime, &gcTime);
        state.SetIterationTime(double(allocTime + gcTime - before) / 1e6);
        if (g_GCSlotTable.m_count > mostRegistered)
            mostRegistered = g_GCSlotTable.m_count;
    }
    const double frames = double(state.iterations());
    state.counters["alloc_ms_per_frame"] = double(allocTime) / frames / 1000.0;
    state.counters["gc_frame_ms_per_frame"] = double(gcTime) / frames / 1000.0;
    state.counters["registered_at_end"] = double(g_GCSlotTable.m_count);
    state.counters["most_registered"] = double(mostRegistered);
    state.SetItemsProcessed(state.iterations() * 100000);
    Stop();
}
BENCHMARK(BM_ChurnFrame_100kStructs)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("multithreaded")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60)
    ->UseManualTime();

// A frame of a long-running game: a live heap of N structs (arrays of 1000, reachable from the
// global object), of which a given share is replaced by new structs, then the collector's frame
// entry with the policy choosing the generations. Every call of the entry is a step of some kind:
// the longest is what a frame can be made to wait.
struct ReplaceHeap
{
    RValue heap;           // array of arrays
    int32_t arrays = 0;
    int64_t cursor = 0;    // next element to replace, cycling through the heap
};

void ReplaceSome(ReplaceHeap* h, int32_t count, int32_t x, int32_t y)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const int64_t at = h->cursor++ % (int64_t(h->arrays) * 1000);
        RValue* inner = Array_ElementPointer(&h->heap, int32_t(at / 1000));
        ZVObjectBase* s = NewStruct();
        RValue* cx = s->GetSlotForWrite(x);
        cx->kind = VALUE_REAL;
        cx->val = i;
        RValue* cy = s->GetSlotForWrite(y);
        cy->kind = VALUE_REAL;
        cy->val = -i;
        RValue value;
        value.pObj = s;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
        Array_SetElement(inner, &value, nullptr, int32_t(at % 1000));
    }
}

// What a recorded step was and how much it did, as counters under the prefix.
void ReportStep(benchmark::State& state, const std::string& prefix, const GCStepRecord& step)
{
    state.counters[prefix + "_kind"] = double(step.kind);
    state.counters[prefix + "_generation"] = double(step.generation);
    state.counters[prefix + "_started"] = step.started ? 1.0 : 0.0;
    state.counters[prefix + "_marked"] = double(step.marked);
    state.counters[prefix + "_swept"] = double(step.swept);
    state.counters[prefix + "_walked"] = double(step.walked);
}

void BM_ReplaceFrame(benchmark::State& state)
{
    const int32_t live = int32_t(state.range(0));
    const int32_t percent = int32_t(state.range(1));
    const bool multithreaded = state.range(2) != 0;
    Start(multithreaded);
    g_GCEndStepShortcuts = state.range(4) != 0;
    // The end of each collection in the step that ends its marking, or spread over the next steps.
    // 1: young collections' ends only; 2: every collection's end, the compaction included.
    g_GCSpreadEndMinimum = state.range(5) != 0 ? 32768 : INT32_MAX;
    g_GCSpreadOlderEnds = state.range(5) == 2;
    BuildLiveHeap(live / 1000, 1000);
    ReplaceHeap h;
    h.arrays = live / 1000;
    h.heap = *g_GlobalObject->FindSlotByName("heap");
    const int32_t x = VarNames_FindOrAdd("x");
    const int32_t y = VarNames_FindOrAdd("y");
    const int32_t perFrame = int32_t(int64_t(live) * percent / 100);
    if (state.range(3) != 0)
        Settle();
    // Steps that leave a collection in progress, and steps that end one (or run none).
    int64_t longestMarking = 0;
    int64_t longestEnding = 0;
    // The replacing itself, with the collector's slices paid inside the allocations.
    int64_t mutatorTime = 0;
    // What the longest step did (GCStepKind and its work).
    GCStepRecord longestStep = {};
    // The same by the thread's own CPU time: what the machine's load adds to a step (the time the
    // thread waits for a core) is left out.
    int64_t gcCpuTime = 0;
    int64_t longestCpu = 0;
    GCStepRecord longestCpuStep = {};
    auto frame = [&](int64_t* gcTime, int64_t* longest) {
        const int64_t frameStart = Timing_Time();
        ReplaceSome(&h, perFrame, x, y);
        const int64_t t0 = Timing_Time();
        mutatorTime += t0 - frameStart;
        const int64_t c0 = ThreadCpuTime();
        GC_Frame(-1);
        const int64_t spent = Timing_Time() - t0;
        const int64_t cpu = ThreadCpuTime() - c0;
        gcCpuTime += cpu;
        if (cpu > longestCpu)
        {
            longestCpu = cpu;
            longestCpuStep = g_GCLastStep;
        }
        *gcTime += spent;
        if (spent > *longest)
        {
            *longest = spent;
            longestStep = g_GCLastStep;
        }
        int64_t& kind = g_GCInProgress ? longestMarking : longestEnding;
        if (spent > kind)
            kind = spent;
        if (multithreaded)
        {
            const int64_t left = 16667 - (Timing_Time() - frameStart);
            if (left > 0)
                Timing_Sleep(left, true);
        }
        return spent;
    };
    int64_t gcTime = 0;
    int64_t longest = 0;
    // Untimed: the first frames promote the heap and settle the policy.
    for (int f = 0; f < 40; ++f)
        frame(&gcTime, &longest);
    gcTime = 0;
    longest = 0;
    longestMarking = 0;
    longestEnding = 0;
    mutatorTime = 0;
    longestStep = {};
    gcCpuTime = 0;
    longestCpu = 0;
    longestCpuStep = {};
    int64_t full = 0;
    for (auto _ : state)
    {
        state.SetIterationTime(double(frame(&gcTime, &longest)) / 1e6);
        if (g_GCCompletedThisFrame && g_GCLastCollectedGeneration >= 2)
            ++full;
    }
    const double frames = double(state.iterations());
    state.counters["longest_step_us"] = double(longest);
    state.counters["gc_us_per_frame"] = double(gcTime) / frames;
    state.counters["mutator_us_per_frame"] = double(mutatorTime) / frames;
    state.counters["collections_gen2_up"] = double(full);
    state.counters["longest_marking_step_us"] = double(longestMarking);
    state.counters["longest_ending_step_us"] = double(longestEnding);
    state.counters["live_objects"] = double(g_GCSlotTable.m_count);
    ReportStep(state, "longest", longestStep);
    state.counters["longest_pending_left"] = double(longestStep.pending);
    state.counters["longest_step_cpu_us"] = double(longestCpu);
    state.counters["gc_cpu_us_per_frame"] = double(gcCpuTime) / frames;
    ReportStep(state, "longest_cpu", longestCpuStep);
    g_GCSpreadEndMinimum = 32768;
    g_GCSpreadOlderEnds = true;
    Stop();
}
BENCHMARK(BM_ReplaceFrame)
    ->ArgNames({"live", "percent", "multithreaded", "settled", "shortcuts", "spread"})
    ->Args({100000, 1, 0, 1, 0, 0})
    ->Args({100000, 1, 0, 1, 1, 0})
    ->Args({100000, 1, 0, 1, 1, 1})
    ->Args({100000, 1, 0, 1, 1, 2})
    ->Args({100000, 10, 0, 1, 0, 0})
    ->Args({100000, 10, 0, 1, 1, 0})
    ->Args({100000, 10, 0, 1, 1, 1})
    ->Args({100000, 10, 0, 1, 1, 2})
    ->Args({1000000, 1, 0, 1, 0, 0})
    ->Args({1000000, 1, 0, 1, 1, 0})
    ->Args({1000000, 1, 0, 1, 1, 1})
    ->Args({1000000, 1, 0, 1, 1, 2})
    ->Args({1000000, 10, 0, 1, 0, 0})
    ->Args({1000000, 10, 0, 1, 1, 0})
    ->Args({1000000, 10, 0, 1, 1, 1})
    ->Args({1000000, 10, 0, 1, 1, 2})
    ->Args({100000, 1, 1, 1, 0, 0})
    ->Args({100000, 1, 1, 1, 1, 0})
    ->Args({100000, 1, 1, 1, 1, 1})
    ->Args({100000, 1, 1, 1, 1, 2})
    ->Args({100000, 10, 1, 1, 0, 0})
    ->Args({100000, 10, 1, 1, 1, 0})
    ->Args({100000, 10, 1, 1, 1, 1})
    ->Args({100000, 10, 1, 1, 1, 2})
    ->Args({1000000, 1, 1, 1, 0, 0})
    ->Args({1000000, 1, 1, 1, 1, 0})
    ->Args({1000000, 1, 1, 1, 1, 1})
    ->Args({1000000, 1, 1, 1, 1, 2})
    ->Args({1000000, 10, 1, 1, 0, 0})
    ->Args({1000000, 10, 1, 1, 1, 0})
    ->Args({1000000, 10, 1, 1, 1, 1})
    ->Args({1000000, 10, 1, 1, 1, 2})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(240)
    ->UseManualTime();

// The same frames in Lua 5.4 with its incremental collector (default pause and step multiplier):
// the automatic collector is stopped and each frame ends with one step paying the debt of what the
// frame allocated, which is the work the automatic steps would have done inside the allocations.
void BM_LuaReplaceFrame(benchmark::State& state)
{
    const int32_t live = int32_t(state.range(0));
    const int32_t percent = int32_t(state.range(1));
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_gc(L, LUA_GCINC, 0, 0, 0);
    const std::string build = "heap = {} for a = 1, " + std::to_string(live / 1000) +
                              " do local t = {} for i = 1, 1000 do t[i] = {x = i, y = -i} end heap[a] = t end\n"
                              "cursor = 0\n"
                              "function frame(k) local n = #heap * 1000 for i = 1, k do local at = cursor % n\n"
                              " cursor = cursor + 1 heap[at // 1000 + 1][at % 1000 + 1] = {x = i, y = -i} end end";
    luaL_dostring(L, build.c_str());
    lua_gc(L, LUA_GCCOLLECT);
    lua_gc(L, LUA_GCSTOP);
    const int32_t perFrame = int32_t(int64_t(live) * percent / 100);
    auto bytes = [L]() { return int64_t(lua_gc(L, LUA_GCCOUNT)) * 1024 + lua_gc(L, LUA_GCCOUNTB); };
    int64_t after = bytes();
    auto frame = [&](int64_t* gcTime, int64_t* longest) {
        lua_getglobal(L, "frame");
        lua_pushinteger(L, perFrame);
        lua_call(L, 1, 0);
        const int64_t allocated = bytes() - after;
        const int kb = int(allocated > 1024 ? allocated / 1024 : 1);
        const int64_t t0 = Timing_Time();
        lua_gc(L, LUA_GCSTEP, kb);
        const int64_t spent = Timing_Time() - t0;
        after = bytes();
        *gcTime += spent;
        if (spent > *longest)
            *longest = spent;
        return spent;
    };
    Timing_Init();
    int64_t gcTime = 0;
    int64_t longest = 0;
    for (int f = 0; f < 40; ++f)
        frame(&gcTime, &longest);
    gcTime = 0;
    longest = 0;
    for (auto _ : state)
        state.SetIterationTime(double(frame(&gcTime, &longest)) / 1e6);
    const double frames = double(state.iterations());
    state.counters["longest_step_us"] = double(longest);
    state.counters["gc_us_per_frame"] = double(gcTime) / frames;
    state.counters["heap_kb"] = double(lua_gc(L, LUA_GCCOUNT));
    lua_close(L);
}
BENCHMARK(BM_LuaReplaceFrame)
    ->ArgNames({"live", "percent"})
    ->Args({100000, 1})
    ->Args({100000, 10})
    ->Args({1000000, 1})
    ->Args({1000000, 10})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(240)
    ->UseManualTime();

void BM_StructFieldGetSet(benchmark::State& state)
{
    Start(false);
    ZVObjectBase* s = NewStruct();
    g_GlobalObject->AddObjectProperty("s", s, 0);
    const int32_t ids[4] = {VarNames_FindOrAdd("alpha"), VarNames_FindOrAdd("beta"), VarNames_FindOrAdd("gamma"),
                            VarNames_FindOrAdd("delta")};
    for (int32_t id : ids)
    {
        RValue* c = s->GetSlotForWrite(id);
        c->kind = VALUE_REAL;
        c->val = 0;
    }
    int k = 0;
    for (auto _ : state)
    {
        // read a field, write it back plus one (what "s.f = s.f + 1" does)
        const int32_t id = ids[k++ & 3];
        const double v = s->GetSlotInherited(id)->val;
        RValue* w = s->GetSlotForWrite(id);
        w->val = v + 1.0;
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations());
    Stop();
}
BENCHMARK(BM_StructFieldGetSet);

void BM_LuaTableFieldGetSet(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    lua_newtable(L);
    const char* names[4] = {"alpha", "beta", "gamma", "delta"};
    for (const char* n : names)
    {
        lua_pushnumber(L, 0);
        lua_setfield(L, -2, n);
    }
    int k = 0;
    for (auto _ : state)
    {
        const char* n = names[k++ & 3];
        lua_getfield(L, -1, n);
        const lua_Number v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        lua_pushnumber(L, v + 1);
        lua_setfield(L, -2, n);
    }
    state.SetItemsProcessed(state.iterations());
    lua_close(L);
}
BENCHMARK(BM_LuaTableFieldGetSet);

// The same update inside Lua itself, per field access pair.
void BM_LuaScriptFieldGetSet(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "t = {alpha=0, beta=0, gamma=0, delta=0}\n"
                     "function run(n) for i = 1, n, 4 do t.alpha = t.alpha + 1; t.beta = t.beta + 1;"
                     " t.gamma = t.gamma + 1; t.delta = t.delta + 1 end end");
    for (auto _ : state)
    {
        lua_getglobal(L, "run");
        lua_pushinteger(L, 4096);
        lua_call(L, 1, 0);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    lua_close(L);
}
BENCHMARK(BM_LuaScriptFieldGetSet);
} // namespace

BENCHMARK_MAIN();
