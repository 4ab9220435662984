// ds_map against std::unordered_map (adding, finding and deleting real and string keys, with the
// default 256 buckets and with a bucket count sized to the keys) and ds_list against std::vector
// (adding, inserting at the front, searching and sorting).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Value.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
// Keys and values come from generators with fixed seeds, so the engine container and its standard
// counterpart process the same data in the same order. The map benchmarks take an operation number
// and two switches, for string keys and for a bucket count fitted to the keys, and a macro
// registers the combinations. The list benchmarks come in pairs of functions that share one
// argument range. Engine containers take script values, so plain doubles are wrapped by Real
// before each call. Setup that would distort a result is done before the loop or while timing is
// paused.
RValue Real(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// Holds the same keys in three forms. Both generator calls are made for every key whatever the
// strings switch says, so reals and texts are identical for a given n; the switch only decides
// what values contains.
struct Keys
{
    std::vector<RValue> values; // the keys as script values (strings hold a reference)
    std::vector<double> reals;
    std::vector<std::string> texts;
    Keys(size_t n, bool strings)
    {
        std::mt19937_64 rng(7);
        for (size_t i = 0; i < n; ++i)
        {
            // Dropping 11 of 64 bits leaves 53, which a double holds exactly. Dividing by 1024
            // only changes the exponent, so no two different draws collapse into one key, and most
            // keys get a fractional part.
            const double d = double(rng() >> 11) / 1024.0;
            reals.push_back(d);
            texts.push_back("key_" + std::to_string(rng()));
            RValue v = Real(d);
            if (strings)
            {
                SetUndefined(&v);
                SetStringValue(&v, texts.back().c_str());
            }
            values.push_back(v);
        }
    }
    ~Keys()
    {
        // String keys hold references that have to be given back; the loop passes real keys
        // through the same call.
        for (RValue& v : values)
            FreeValue(&v);
    }
    // A copy would hold the same string references and release them a second time in its
    // destructor.
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
};

// Bucket count: 256, or the next power of two at or above the key count.
int32_t Buckets(int64_t n, bool sized)
{
    if (!sized) return 256;
    int32_t b = 1;
    // For 1,000 keys this stops at 1,024 and for 1,000,000 at 1,048,576; an exact power of two is
    // returned unchanged. Counts above 2^30 would overflow the shift, far beyond the registered
    // sizes.
    while (b < n)
        b <<= 1;
    return b;
}

// op: 0 add, 1 find, 2 delete.
void BM_DsMap(benchmark::State& state, bool strings, bool sized, int op)
{
    const int64_t n = state.range(0);
    const Keys keys(size_t(n), strings);
    const RValue one = Real(1);
    for (auto _ : state)
    {
        // Each iteration needs a new map, since adding fills it and deleting empties it. Building
        // it and loading the keys for find and delete happen off the clock.
        state.PauseTiming();
        CDS_Map map(Buckets(n, sized));
        if (op != 0)
            for (const RValue& k : keys.values)
                map.Add(&k, &one);
        state.ResumeTiming();
        int64_t found = 0;
        for (const RValue& k : keys.values)
        {
            // The operation is tested again for every key; the standard map's loop does the same,
            // so both sides carry that small cost.
            if (op == 0) map.Add(&k, &one);
            // Every key was added beforehand, so a find pass should count n hits.
            if (op == 1) found += map.Find(&k) != nullptr ? 1 : 0;
            if (op == 2) map.Delete(&k);
        }
        benchmark::DoNotOptimize(found);
        state.PauseTiming();
        // Emptying the map explicitly while timing is paused keeps the release of its nodes out of
        // the result.
        map.Destroy();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_UnorderedMap(benchmark::State& state, bool strings, bool sized, int op)
{
    const int64_t n = state.range(0);
    // Script strings aren't needed here, so false is passed; texts is filled either way and
    // supplies the string keys.
    const Keys keys(size_t(n), false);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unordered_map<double, double> reals;
        std::unordered_map<std::string, double> texts;
        if (sized)
        {
            // Reserving for n elements up front rules out rehashing during the timed adds,
            // matching a ds_map whose bucket count was fitted in advance.
            reals.reserve(size_t(n));
            texts.reserve(size_t(n));
        }
        // The two emplace calls return different types, so both are cast to void to make the
        // conditional expression valid.
        if (op != 0)
            for (int64_t i = 0; i < n; ++i)
                strings ? void(texts.emplace(keys.texts[size_t(i)], 1.0)) : void(reals.emplace(keys.reals[size_t(i)], 1.0));
        state.ResumeTiming();
        int64_t found = 0;
        for (int64_t i = 0; i < n; ++i)
        {
            if (strings)
            {
                // Binding a reference avoids copying the string, which would otherwise be timed
                // along with the lookup.
                const std::string& k = keys.texts[size_t(i)];
                if (op == 0) texts.emplace(k, 1.0);
                if (op == 1) found += texts.count(k);
                if (op == 2) texts.erase(k);
            }
            else
            {
                const double k = keys.reals[size_t(i)];
                if (op == 0) reals.emplace(k, 1.0);
                if (op == 1) found += reals.count(k);
                if (op == 2) reals.erase(k);
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void MapArgs(benchmark::internal::Benchmark* b)
{
    // This gives 1,000, 10,000, 100,000 and 1,000,000 keys.
    b->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
}
// The table never rehashes: with 256 buckets every operation walks a chain of n / 256 nodes, so
// 10^6 keys cost minutes per pass; the series stops at 10^5.
void MapArgs256(benchmark::internal::Benchmark* b)
{
    // At 100,000 keys a chain averages about 390 nodes. Fixing the count at one iteration stops
    // the library from repeating such slow passes to reach its minimum run time.
    b->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Iterations(1);
}

// In each capture the first flag selects string keys and the second a fitted bucket count. The
// standard map is registered only with reserved space, so it has no counterpart to the 256-bucket
// series.
#define MAP_BENCH(op, opName)                                                                                  \
    BENCHMARK_CAPTURE(BM_DsMap, opName##_real_256, false, false, op)->Apply(MapArgs256);                          \
    BENCHMARK_CAPTURE(BM_DsMap, opName##_real_sized, false, true, op)->Apply(MapArgs);                         \
    BENCHMARK_CAPTURE(BM_UnorderedMap, opName##_real, false, true, op)->Apply(MapArgs);                        \
    BENCHMARK_CAPTURE(BM_DsMap, opName##_string_256, true, false, op)->Apply(MapArgs256);                         \
    BENCHMARK_CAPTURE(BM_DsMap, opName##_string_sized, true, true, op)->Apply(MapArgs);                        \
    BENCHMARK_CAPTURE(BM_UnorderedMap, opName##_string, true, true, op)->Apply(MapArgs);
// The numbers must agree with the operation codes tested in both map benchmarks, because the
// second argument only forms the displayed name.
MAP_BENCH(0, add)
MAP_BENCH(1, find)
MAP_BENCH(2, delete)

// ---- ds_list ----

std::vector<double> Values(int64_t n)
{
    // The results are whole numbers from 0 up to just below 2^53, so none is negative; the search
    // benchmarks rely on that for their absent value.
    std::mt19937_64 rng(11);
    std::vector<double> out(static_cast<size_t>(n));
    for (double& d : out)
        d = double(rng() >> 11);
    return out;
}

void BM_DsListAdd(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    for (auto _ : state)
    {
        // The list starts empty in every iteration, so the cost of growing it is part of the
        // measurement.
        CDS_List list;
        for (double d : values)
        {
            const RValue v = Real(d);
            list.Add(&v);
        }
        benchmark::DoNotOptimize(list.m_values);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_VectorAdd(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    for (auto _ : state)
    {
        std::vector<double> list;
        for (double d : values)
            list.push_back(d);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DsListInsertFront(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    for (auto _ : state)
    {
        CDS_List list;
        for (double d : values)
        {
            const RValue v = Real(d);
            list.Insert(0, &v);
        }
        benchmark::DoNotOptimize(list.m_values);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_VectorInsertFront(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    for (auto _ : state)
    {
        std::vector<double> list;
        // Inserting element k shifts the k already present, so 100,000 values cause about 5
        // billion element moves in total.
        for (double d : values)
            list.insert(list.begin(), d);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// 100 searches for values spread over the list (the last one absent).
void BM_DsListFindIndex(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    // Searching doesn't alter the list, so one list filled before the loop serves every iteration.
    CDS_List list;
    for (double d : values)
    {
        const RValue v = Real(d);
        list.Add(&v);
    }
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int i = 0; i < 100; ++i)
        {
            // Targets sit at every hundredth of the list: with 10,000 values, i = 1 looks for the
            // one at index 100 and i = 98 for the one at 9,800. The final search, for -1, finds no
            // match.
            const RValue v = Real(i == 99 ? -1.0 : values[values.size() * size_t(i) / 100]);
            sum += list.IndexOf(&v);
        }
        benchmark::DoNotOptimize(sum);
    }
    // An item here is one search, not one element, so the rate falls as the list grows.
    state.SetItemsProcessed(state.iterations() * 100);
}
void BM_VectorFind(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int i = 0; i < 100; ++i)
        {
            const double v = i == 99 ? -1.0 : values[values.size() * size_t(i) / 100];
            // For the absent value find returns the end, which adds the full size to the sum. The
            // sum serves only to keep the searches from being optimized away.
            sum += std::find(values.begin(), values.end(), v) - values.begin();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_DsListSort(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    for (auto _ : state)
    {
        // Sorting works in place, so a list kept from the previous iteration would already be in
        // order. Each pass therefore refills an unsorted one, untimed.
        state.PauseTiming();
        CDS_List list;
        for (double d : values)
        {
            const RValue v = Real(d);
            list.Add(&v);
        }
        state.ResumeTiming();
        list.Sort(true);
        benchmark::DoNotOptimize(list.m_values);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_VectorSort(benchmark::State& state)
{
    const auto values = Values(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        // A fresh copy gives every iteration the same unsorted input, for the same reason as in
        // the ds_list version.
        std::vector<double> list = values;
        state.ResumeTiming();
        std::sort(list.begin(), list.end());
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListArgs(benchmark::internal::Benchmark* b)
{
    b->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
}
// Front insertion moves the whole list each time: 10^6 of them would take hours on either side.
void FrontArgs(benchmark::internal::Benchmark* b)
{
    b->RangeMultiplier(10)->Range(10000, 100000)->Unit(benchmark::kMillisecond);
}
// Both members of a pair must use the same argument function, or their results would cover
// different sizes.
BENCHMARK(BM_DsListAdd)->Apply(ListArgs);
BENCHMARK(BM_VectorAdd)->Apply(ListArgs);
BENCHMARK(BM_DsListInsertFront)->Apply(FrontArgs);
BENCHMARK(BM_VectorInsertFront)->Apply(FrontArgs);
BENCHMARK(BM_DsListFindIndex)->Apply(ListArgs);
BENCHMARK(BM_VectorFind)->Apply(ListArgs);
BENCHMARK(BM_DsListSort)->Apply(ListArgs);
BENCHMARK(BM_VectorSort)->Apply(ListArgs);
} // namespace

BENCHMARK_MAIN();
