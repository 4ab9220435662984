// The profiler's cost: one Enter and Leave pair against the three clock reads it makes, and a frame
// of 10^4 built-in calls through the call path's hook with profiling on and off.
#include <benchmark/benchmark.h>
#include <time.h>

#include "Files/Debug/Profiler.h"
#include "Files/Runner/Runner_General.h"

namespace
{
int64_t Clock()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void StartProfiling()
{
    g_Profiler = Profiler();
    g_IsDataVersion2 = true; // no raw records: they are drained only by the tool's replies
    g_Profiler.Init(nullptr, 0);
    g_Profiler.m_clock = Clock;
    g_Profiler.SetEnabled(true);
    g_Profiler.NewFrame();
}

void BM_ThreeClockReads(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Clock());
        benchmark::DoNotOptimize(Clock());
        benchmark::DoNotOptimize(Clock());
    }
}
BENCHMARK(BM_ThreeClockReads);

void BM_EnterLeavePair(benchmark::State& state)
{
    StartProfiling();
    for (auto _ : state)
    {
        g_Profiler.Enter(PROFILE_KIND_BUILTIN, 12);
        g_Profiler.Leave();
    }
    g_Profiler.Free();
}
BENCHMARK(BM_EnterLeavePair);

// A built-in's work, kept out of line as a registered function is.
[[gnu::noinline]] double Builtin(double x)
{
    return x * 1.0000001 + 1.0;
}

// The call path's hook as the interpreter has it: the active flag first, the entry only then.
void BM_FrameOfBuiltinCalls(benchmark::State& state)
{
    const bool on = state.range(0) != 0;
    StartProfiling();
    if (!on) g_Profiler.SetEnabled(false);
    double x = 0;
    for (auto _ : state)
    {
        g_Profiler.NewFrame();
        for (int i = 0; i < 10000; ++i)
        {
            const bool profiled = g_Profiler.m_active;
            if (profiled) g_Profiler.Enter(PROFILE_KIND_BUILTIN, i & 63);
            x = Builtin(x);
            if (profiled) g_Profiler.Leave();
        }
        g_Profiler.FrameEnd();
    }
    benchmark::DoNotOptimize(x);
    state.SetLabel(on ? "profiling" : "off");
    g_Profiler.Free();
}
BENCHMARK(BM_FrameOfBuiltinCalls)->Arg(0)->Arg(1);
} // namespace

BENCHMARK_MAIN();
