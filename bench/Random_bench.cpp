/*
 * Times the engine's Random_Next and Random_Real(100.0) against std::mt19937, raw and through a
 * uniform real distribution over 0 to 100. The benchmarks share no setup: each seeds its generator
 * with 0 before its timed loop, so seeding is not measured. One draw per iteration makes the items
 * per second draws per second.
 */
#include <benchmark/benchmark.h>

#include <random>

#include "Files/Base/Common.h"

static void BM_Well512_RandomNext(benchmark::State& state)
{
    Random_Seed(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Random_Next());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Well512_RandomNext);

static void BM_Mt19937(benchmark::State& state)
{
    std::mt19937 engine(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mt19937);

static void BM_Well512_RandomReal(benchmark::State& state)
{
    Random_Seed(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Random_Real(100.0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Well512_RandomReal);

static void BM_Mt19937_UniformReal(benchmark::State& state)
{
    std::mt19937 engine(0);
    std::uniform_real_distribution<double> dist(0.0, 100.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(dist(engine));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mt19937_UniformReal);

BENCHMARK_MAIN();
