// Parameter-track evaluation (stamp check and bisection of the sampled row) against
// std::upper_bound and linear interpolation over the same samples, with the head moving and held.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
// A power of two, so that a mask with kHeads - 1 can wrap the index instead of a division.
constexpr int kHeads = 4096;

void StartRuntime()
{
    // TrackOf calls this for each benchmark run, but the managers and the collector must be set up
    // just once per process.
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

// A linear real track of n unstretched keys a frame apart: one sample each.
CSequenceParameterTrack* TrackOf(int n)
{
    // The runtime has to be up before the track and its keys are created.
    StartRuntime();
    auto* track = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(TRACK_REAL));
    AddToRootContainer(track);
    track->m_interpolation = 1;
    for (int i = 0; i < n; ++i)
    {
        auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
        auto* key = static_cast<CRealTrackKey*>(TrackKey_New(KEY_REAL));
        key->m_channel = 0;
        // The values climb from 0 to 6 and drop back to 0, so neighbouring keys always differ and
        // the interpolation has work to do.
        key->m_value = float(i % 7);
        channels->Insert(0, key);
        track->GetKeyframeStore()->AddRealKeyframe(false, false, channels, float(i), 0.5f);
    }
    float v;
    // A first evaluation outside the timed loops, so that the sampled row exists before a
    // benchmark reads Samples or starts its clock.
    track->Evaluate(0, &v, 0.0f, float(n));
    return track;
}

// The fixed seed gives both moving benchmarks the same heads for a given n, and drawing them
// beforehand keeps the generator out of the timing.
std::vector<float> Heads(int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(0.0f, float(n));
    std::vector<float> heads(kHeads);
    for (float& h : heads)
        h = d(rng);
    return heads;
}

// Finds the first sample later than the head and blends it with the one before; heads outside the
// row take the end values. The row must not be empty. Head 6.25 lies between value 6 at time 6 and
// value 0 at time 7: t = 0.25 gives 0.75 * 6 = 4.5.
float Plain(const std::vector<ChannelSample>& row, float head)
{
    auto it = std::upper_bound(row.begin(), row.end(), head,
                               [](float h, const ChannelSample& s) { return h < s.time; });
    if (it == row.begin())
        return row.front().value;
    if (it == row.end())
        return row.back().value;
    const ChannelSample& a = *(it - 1);
    const ChannelSample& b = *it;
    // The divisor is above zero, because a.time <= head < b.time after the search.
    const float t = (head - a.time) / (b.time - a.time);
    return (1.0f - t) * a.value + t * b.value;
}

void BM_TrackEvaluateMoving(benchmark::State& state)
{
    CSequenceParameterTrack* track = TrackOf(int(state.range(0)));
    const std::vector<float> heads = Heads(int(state.range(0)));
    size_t i = 0;
    float v = 0;
    for (auto _ : state)
    {
        track->Evaluate(0, &v, heads[i++ & (kHeads - 1)], float(state.range(0)));
        benchmark::DoNotOptimize(v);
    }
}

void BM_TrackEvaluateHeld(benchmark::State& state)
{
    CSequenceParameterTrack* track = TrackOf(int(state.range(0)));
    // A third of 10, 100 or 1000 is never whole, so the held head lies between two keys.
    const float head = float(state.range(0)) / 3.0f;
    float v = 0;
    for (auto _ : state)
    {
        track->Evaluate(0, &v, head, float(state.range(0)));
        benchmark::DoNotOptimize(v);
    }
}

void BM_UpperBoundMoving(benchmark::State& state)
{
    CSequenceParameterTrack* track = TrackOf(int(state.range(0)));
    // A copy of the row, so that the loop measures the search and blend without going through the
    // track.
    const std::vector<ChannelSample> row(track->Samples(0), track->Samples(0) + track->SampleCount(0));
    const std::vector<float> heads = Heads(int(state.range(0)));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Plain(row, heads[i++ & (kHeads - 1)]));
}

void BM_UpperBoundHeld(benchmark::State& state)
{
    CSequenceParameterTrack* track = TrackOf(int(state.range(0)));
    const std::vector<ChannelSample> row(track->Samples(0), track->Samples(0) + track->SampleCount(0));
    float head = float(state.range(0)) / 3.0f;
    for (auto _ : state)
    {
        // Makes the compiler assume that head may have changed; otherwise it could compute Plain
        // once and move it out of the loop.
        benchmark::DoNotOptimize(head);
        benchmark::DoNotOptimize(Plain(row, head));
    }
}
} // namespace

BENCHMARK(BM_TrackEvaluateMoving)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_UpperBoundMoving)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_TrackEvaluateHeld)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_UpperBoundHeld)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_MAIN();
