// HashMap against std::unordered_map: inserting and looking up 32-bit integer keys.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "Platform/Hash.h"

namespace
{
// The generator is seeded explicitly, so one seed gives the same keys to both maps and in every
// run. The cast makes about half of them negative, and duplicates can occur.
std::vector<int32_t> Keys(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> keys(n);
    for (auto& k : keys)
        k = (int32_t)rng();
    return keys;
}

void BM_HashMapInsert(benchmark::State& state)
{
    const auto keys = Keys((size_t)state.range(0), 1);
    for (auto _ : state)
    {
        // The map is built and destroyed inside the timed loop, so its growth and its freeing are
        // part of the result, as in the std::unordered_map row.
        HashMap<int32_t, int32_t> map(8);
        for (int32_t k : keys)
            map.Insert(k, k);
        // Handing a member to DoNotOptimize keeps the compiler from dropping a map that nobody
        // reads.
        benchmark::DoNotOptimize(map.m_elements);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsert(benchmark::State& state)
{
    const auto keys = Keys((size_t)state.range(0), 1);
    for (auto _ : state)
    {
        std::unordered_map<int32_t, int32_t> map;
        for (int32_t k : keys)
            map[k] = k;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Half the probes hit, half miss, in random order.
void BM_HashMapLookup(benchmark::State& state)
{
    const auto keys = Keys((size_t)state.range(0), 1);
    // A different seed gives keys that are almost all absent from the map. A chance match is
    // simply found and added to the sum.
    const auto misses = Keys((size_t)state.range(0), 2);
    HashMap<int32_t, int32_t> map(8);
    for (int32_t k : keys)
        map.Insert(k, k);
    std::vector<int32_t> probes;
    // Odd positions take a miss and even ones a stored key. The odd factor 7919 scatters the hits
    // without repeating a position when the size is a power of two: with 1024 keys, i = 2 reads
    // keys[478].
    for (size_t i = 0; i < keys.size(); ++i)
        probes.push_back((i & 1) ? misses[i] : keys[(i * 7919) % keys.size()]);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int32_t k : probes)
            if (auto* e = map.Find(k))
                sum += e->value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)probes.size());
}

void BM_UnorderedMapLookup(benchmark::State& state)
{
    const auto keys = Keys((size_t)state.range(0), 1);
    const auto misses = Keys((size_t)state.range(0), 2);
    std::unordered_map<int32_t, int32_t> map;
    for (int32_t k : keys)
        map[k] = k;
    std::vector<int32_t> probes;
    for (size_t i = 0; i < keys.size(); ++i)
        probes.push_back((i & 1) ? misses[i] : keys[(i * 7919) % keys.size()]);
    for (auto _ : state)
    {
        // The sum makes each found value count, and 64 bits hold 2^20 values of 32 bits without
        // overflow.
        int64_t sum = 0;
        for (int32_t k : probes)
        {
            auto it = map.find(k);
            if (it != map.end())
                sum += it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)probes.size());
}
} // namespace

// The sizes are 1024, 65536 and 1048576 keys, so the rows show how the cost per key changes as the
// table outgrows the processor's caches.
BENCHMARK(BM_HashMapInsert)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_UnorderedMapInsert)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_HashMapLookup)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_UnorderedMapLookup)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

BENCHMARK_MAIN();
