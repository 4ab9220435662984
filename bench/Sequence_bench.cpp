// Key lookups of keyframe stores against the standard binary searches on a plain array of the same
// frames, and evaluation of an unchanged 16-point spline channel against a plain search of its samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
constexpr float kSpacing = 10.0f;
constexpr float kLength = 5.0f; // keys cover half of the time line
// Lookups in one iteration. Each benchmark multiplies its iterations by this, so the reported rate
// is per lookup.
constexpr int kQueries = 4096;

// Called by StoreOf and SplineChannel before they create engine objects, so the benchmarks work in
// any order or under a filter. The flag keeps later calls from repeating the setup.
void StartRuntime()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    MemoryManager_Init();
    Timing_Init();
    g_GCObjectCollection = true;
    g_GCEnabled = true;
    GC_SetupGlobalObjects(0);
}

// One store per size, kept for the run; filled in order as the loader leaves it (adding a million
// keys one by one searches the array each time).
CKeyFrameStore* StoreOf(int n, float length)
{
    StartRuntime();
    auto* store = KeyframeStore_New(KEY_MESSAGE_EVENT);
    // The benchmarks hold the store only through a static C++ pointer, so it is added to the root
    // container to stay alive through collections.
    AddToRootContainer(store);
    store->m_keyframes = static_cast<Keyframe**>(MEM_ALLOC(uint64_t(n) * sizeof(Keyframe*)));
    // The count is set before the slots hold keys, so the loop below must fill all n of them
    // before anything searches the store.
    store->m_capacity = store->m_count = n;
    for (int i = 0; i < n; ++i)
    {
        auto* key = Keyframe_New(KEY_MESSAGE_EVENT);
        // Frames must ascend with the index for a binary search to work. Even at a million keys
        // the last frame is 9,999,990, below 2^24, so a float holds each one exactly.
        key->m_frame = float(i) * kSpacing;
        key->m_length = length;
        store->m_keyframes[i] = key;
    }
    return store;
}

std::vector<float> FramesOf(int n)
{
    std::vector<float> frames(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        frames[size_t(i)] = float(i) * kSpacing;
    return frames;
}

// The fixed seed gives a store and its plain array the same query times for the same n. They
// spread over the whole time line, so with keys covering half of it about half of the FindKeyAt
// queries land in a key.
std::vector<float> Times(int n)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> in(0.0f, float(n) * kSpacing);
    std::vector<float> times(kQueries);
    for (float& t : times)
        t = in(random);
    return times;
}

void BM_FindKeyAt(benchmark::State& state)
{
    const int n = int(state.range(0));
    // The benchmark library may enter this function several times while it settles the iteration
    // count, so stores are kept between calls. The second argument picks the slot and must be
    // below 8 and belong to one key count, since a filled slot is reused without checking n.
    static CKeyFrameStore* stores[8] = {};
    CKeyFrameStore*& store = stores[state.range(1)];
    if (store == nullptr)
        store = StoreOf(n, kLength);
    const std::vector<float> times = Times(n);
    const float sequenceLength = float(n) * kSpacing;
    for (auto _ : state)
    {
        // Summing the results keeps the lookups from being optimised away. The sum is 64-bit
        // because 4096 indexes near a million can exceed 32 bits.
        int64_t sum = 0;
        for (float t : times)
            sum += store->FindKeyAt(t, sequenceLength);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// The same question on a plain array: the last key starting at or before t, then its extent.
void BM_UpperBound(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<float> frames = FramesOf(n);
    const std::vector<float> times = Times(n);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (float t : times)
        {
            const auto it = std::upper_bound(frames.begin(), frames.end(), t);
            int64_t index = -1;
            // A time before the first key or in the gap after one counts as -1. At 23 the key at
            // 20 reaches to 25, so the index is 2; at 27 that key has ended and the result is -1.
            if (it != frames.begin() && t < *(it - 1) + kLength)
                index = (it - frames.begin()) - 1;
            sum += index;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// A head advancing by one and a half key spacings a frame, reporting the zero-length keys it passes.
void BM_GetKeysInRange(benchmark::State& state)
{
    const int n = int(state.range(0));
    // These stores are separate from those of BM_FindKeyAt because their keys have length 0.
    static CKeyFrameStore* stores[8] = {};
    CKeyFrameStore*& store = stores[state.range(1)];
    if (store == nullptr)
        store = StoreOf(n, 0.0f);
    const std::vector<float> times = Times(n);
    const float sequenceLength = float(n) * kSpacing;
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (float t : times)
        {
            int32_t first[2];
            int32_t last[2];
            // The window is 15 frames and the keys are 10 apart, so it usually spans one or two.
            // first and last are read only when the call reports a hit.
            if (store->GetKeysInRange(0, first, last, true, false, 1.0f / 15.0f, sequenceLength, t, t + 15.0f, 1.0f))
                sum += first[0] + last[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// The keys in [from, to) of a plain array: those neither before from nor at or after to.
struct SpanOrder
{
    // equal_range compares in both directions, hence the two overloads. A key is in the span when
    // neither holds: for 7 to 22, key 0 is before it, 10 and 20 are inside and 30 is after. A key
    // exactly at the end is left out.
    bool operator()(float frame, const std::pair<float, float>& span) const { return frame < span.first; }
    bool operator()(const std::pair<float, float>& span, float frame) const { return span.second <= frame; }
};

void BM_EqualRange(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::vector<float> frames = FramesOf(n);
    const std::vector<float> times = Times(n);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (float t : times)
        {
            const auto range =
                std::equal_range(frames.begin(), frames.end(), std::make_pair(t, t + 15.0f), SpanOrder());
            // range.second is one past the last match, so taking off 1 gives first plus last
            // index, the same sum as in BM_GetKeysInRange. Keys 1 and 2 give 1 + 3 - 1 = 3. Past
            // the last key the range is empty and adds nothing.
            if (range.first != range.second)
                sum += (range.first - frames.begin()) + (range.second - frames.begin()) - 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// Sixteen points evenly spaced over 0 to 1 with values from a fixed seed, so both spline
// benchmarks get the same curve for a type.
CAnimCurveChannel* SplineChannel(int32_t type)
{
    StartRuntime();
    auto* channel = new CAnimCurveChannel();
    AddToRootContainer(channel);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::vector<CCurvePoint*> points;
    for (int i = 0; i < 16; ++i)
    {
        auto* point = new CCurvePoint();
        point->m_posx = float(i) / 15.0f;
        point->m_value = value(random);
        // The in handle mirrors the out handle, so the curve keeps its slope through a point.
        // Handles of 0.02 on each side stay within the spacing of about 0.067, so those of
        // neighbouring points do not cross.
        point->m_outHandleX = 0.02f;
        point->m_outHandleY = value(random) * 0.1f;
        point->m_inHandleX = -0.02f;
        point->m_inHandleY = -point->m_outHandleY;
        points.push_back(point);
    }
    channel->SetPoints(points.data(), int32_t(points.size()));
    channel->m_type = type;
    // Evaluated once after the points and type are set, which keeps first-call work out of the
    // timing. BM_SplinePlainSearch reads m_samples straight after this returns, with no evaluation
    // of its own.
    channel->Evaluate(0.0f);
    return channel;
}

std::vector<float> Positions()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> in(0.0f, 1.0f);
    std::vector<float> xs(kQueries);
    for (float& x : xs)
        x = in(random);
    return xs;
}

void BM_SplineEvaluate(benchmark::State& state)
{
    // Indexed by the curve type itself, so each type passed at registration must be below 3.
    static CAnimCurveChannel* channels[3] = {};
    CAnimCurveChannel*& channel = channels[state.range(0)];
    if (channel == nullptr)
        channel = SplineChannel(int32_t(state.range(0)));
    const std::vector<float> xs = Positions();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (float x : xs)
            sum += channel->Evaluate(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
    state.counters["samples"] = double(channel->m_samples.size());
}

// The same samples in a plain array, searched with upper_bound and interpolated.
void BM_SplinePlainSearch(benchmark::State& state)
{
    CAnimCurveChannel* channel = SplineChannel(int32_t(state.range(0)));
    std::vector<float> sx;
    std::vector<float> sy;
    for (const CurveSample& s : channel->m_samples)
    {
        sx.push_back(s.x);
        sy.push_back(s.y);
    }
    const std::vector<float> xs = Positions();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (float x : xs)
        {
            // Leaving the first and last samples out of the search keeps hi between 1 and the last
            // index, so lo and hi are both valid even at the ends. With 5 samples, an x past them
            // all gives hi 4 and lo 3. It needs at least two samples.
            const size_t hi = size_t(std::upper_bound(sx.begin() + 1, sx.end() - 1, x) - sx.begin());
            const size_t lo = hi - 1;
            const float span = sx[hi] - sx[lo];
            // Two samples at the same x have no span to divide by, so the lower one's value is
            // taken.
            sum += span == 0.0f ? sy[lo] : sy[lo] + (sy[hi] - sy[lo]) * ((x - sx[lo]) / span);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}
} // namespace

// The arguments are the key count and the store's slot, a different slot for each count. The plain
// searches ignore the second but take it too, so the rows pair up by name.
BENCHMARK(BM_FindKeyAt)->Args({100, 0})->Args({10000, 1})->Args({1000000, 2});
BENCHMARK(BM_UpperBound)->Args({100, 0})->Args({10000, 1})->Args({1000000, 2});
BENCHMARK(BM_GetKeysInRange)->Args({100, 0})->Args({10000, 1})->Args({1000000, 2});
BENCHMARK(BM_EqualRange)->Args({100, 0})->Args({10000, 1})->Args({1000000, 2});
BENCHMARK(BM_SplineEvaluate)->Arg(CAnimCurveChannel::TYPE_CATMULL_ROM)->Arg(CAnimCurveChannel::TYPE_BEZIER);
BENCHMARK(BM_SplinePlainSearch)->Arg(CAnimCurveChannel::TYPE_CATMULL_ROM)->Arg(CAnimCurveChannel::TYPE_BEZIER);

BENCHMARK_MAIN();
