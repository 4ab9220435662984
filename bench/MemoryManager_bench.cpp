// The memory manager's buckets against glibc malloc on a mix of small blocks (8 to 512 bytes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "Platform/MemoryManager.h"

namespace
{
constexpr int kBatch = 64;

// The same sequence of sizes for every thread and both allocators.
const std::vector<size_t>& Sizes()
{
    static const std::vector<size_t> sizes = [] {
        std::vector<size_t> s(4096);
        std::mt19937 random(42);
        std::uniform_int_distribution<size_t> pick(8, 512);
        for (size_t& v : s)
            v = pick(random);
        return s;
    }();
    return sizes;
}

template <typename Alloc, typename Free>
void Run(benchmark::State& state, Alloc alloc, Free release)
{
    const std::vector<size_t>& sizes = Sizes();
    size_t next = static_cast<size_t>(state.thread_index()) * 97;
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (void*& p : blocks)
        {
            p = alloc(sizes[next++ & (sizes.size() - 1)]);
            benchmark::DoNotOptimize(p);
        }
        // Free in an order unlike the allocation order, as real code does.
        for (int i = 0; i < kBatch; ++i)
            release(blocks[(i * 37) & (kBatch - 1)]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MemoryManager(benchmark::State& state)
{
    Run(state, [](size_t size) { return MemoryManager_Alloc(size, __FILE__, __LINE__, false); }, &MemoryManager_Free);
}

void BM_GlibcMalloc(benchmark::State& state)
{
    Run(state, [](size_t size) { return malloc(size); }, &free);
}
} // namespace

BENCHMARK(BM_MemoryManager)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GlibcMalloc)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char** argv)
{
    MemoryManager_Init();
    MemoryManager_ForceBuckets(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
