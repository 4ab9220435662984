// One frame of sequence playback: SequenceUpdate over 200 elements, each playing 20 tracks with 3
// parameter sub-tracks, with the head moving and held, against std::upper_bound and linear
// interpolation over the same keys in plain C++. The counter "us_per_frame" sits beside the 16.7 ms
// budget of a 60 fps frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Files/Code/Code_GC.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
// Sixteen keys, ten frames apart and ten long, run from frame 0 to 160, which is why kLength is
// 160. Changing the key count or spacing means changing the length too.
constexpr int kElements = 200, kTracks = 20, kKeys = 16;
constexpr float kLength = 160.0f;
constexpr int32_t kSubTypes[3] = {SUBTYPE_POSITION, SUBTYPE_ROTATION, SUBTYPE_SCALE};

// Runs its body once per process. It must come before the room, layer and tracks are made, which
// is why TheScene calls it first.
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
    Object_InitRegistry();
    g_IsDataVersion2 = true;
    Layer_InitPools();
    FrameTiming_SetSpeed(60.0);
}

// A repeatable pattern of whole numbers from 0 to 10, used by both the engine's tracks and the
// plain arrays so that they hold the same keys. Track 2, sub-track 1, key 4 gives 21 % 11 = 10.
float KeyValue(int track, int sub, int key) { return float((track * 7 + sub * 3 + key) % 11); }

// A linear real track of kKeys keys ten frames apart, two channels.
CSequenceBaseTrack* ParameterTrack(int track, int sub)
{
    auto* t = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(TRACK_REAL));
    t->m_subType = kSubTypes[sub];
    t->m_interpolation = 1;
    for (int k = 0; k < kKeys; ++k)
    {
        // One map per keyframe holds both channels, so they share start and length. Channel 1 is
        // channel 0 plus one.
        auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
        for (int c = 0; c < 2; ++c)
        {
            auto* key = static_cast<CRealTrackKey*>(TrackKey_New(KEY_REAL));
            key->m_channel = c;
            key->m_value = KeyValue(track, sub, k) + float(c);
            channels->Insert(c, key);
        }
        t->GetKeyframeStore()->AddRealKeyframe(false, false, channels, float(k) * 10.0f, 10.0f);
    }
    return t;
}

struct Scene
{
    CRoom* room = nullptr;
    CSequence* sequence = nullptr;
};

// Built on the first call and kept for the rest of the process, so repeated benchmark runs do not
// pay for the setup or add more elements to the room.
Scene& TheScene()
{
    static Scene scene;
    if (scene.room != nullptr)
        return scene;
    StartRuntime();
    scene.room = new CRoom();
    g_CurrentRoom = scene.room;
    CLayer* layer = Layer_Create(scene.room, 0, "sequences");
    CSequence* s = g_SequenceManager.NewSequence();
    s->m_loopmode = 1;
    s->m_length = kLength;
    s->m_playbackSpeedType = 1;
    s->m_playbackSpeed = 1.0f;
    for (int t = 0; t < kTracks; ++t)
    {
        // Each group carries a position, a rotation and a scale track. Twenty groups give 60
        // parameter tracks, and 200 elements playing them give 12,000 pairs of element and
        // sub-track a frame.
        CSequenceBaseTrack* group = SequenceTrack_New(TRACK_GROUP);
        for (int p = 0; p < 3; ++p)
            group->AddSubTrack(ParameterTrack(t, p));
        SequenceTrack_AddToList(&s->m_tracks, &s->m_lastTrack, group);
    }
    for (int e = 0; e < kElements; ++e)
    {
        CLayerSequenceElement* element = Layer_NewSequenceElement();
        element->m_sequence = s->m_index;
        element->m_x = float(e);
        Layer_AddElement(scene.room, layer, element, true);
    }
    scene.sequence = s;
    SequenceUpdate(scene.room); // first update: the nodes are made
    return scene;
}

void BM_SequenceUpdate(benchmark::State& state)
{
    Scene& scene = TheScene();
    // The sequence is shared by both registrations, so the speed is set on each entry: an earlier
    // run may have left the other value. Speed 0 gives the held case.
    scene.sequence->m_playbackSpeed = state.range(0) != 0 ? 1.0f : 0.0f;
    for (auto _ : state)
        SequenceUpdate(scene.room);
    // The rate divides the iterations, scaled by 1e-6, by the elapsed seconds, and the inversion
    // turns that into microseconds per iteration. For 1000 iterations in 0.5 s: 0.001 / 0.5 =
    // 0.002, inverted 500.
    state.counters["us_per_frame"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_us"] = 16667;
}
BENCHMARK(BM_SequenceUpdate)->Arg(1)->ArgName("moving");
BENCHMARK(BM_SequenceUpdate)->Arg(0)->ArgName("moving");

// The same keys as plain arrays: per element, track and sub-track, a binary search of the key
// times and an interpolation of two channels.
void BM_PlainLookups(benchmark::State& state)
{
    std::vector<float> times(kKeys);
    for (int k = 0; k < kKeys; ++k)
        times[size_t(k)] = float(k) * 10.0f;
    // Ordered by track, sub-track, key, then channel, 1920 floats in all. Track 1, sub-track 2,
    // key 3, channel 1 is at ((1 * 3 + 2) * 16 + 3) * 2 + 1 = 167.
    std::vector<float> values(size_t(kTracks) * 3 * kKeys * 2);
    for (int t = 0; t < kTracks; ++t)
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < kKeys; ++k)
                for (int c = 0; c < 2; ++c)
                    values[((size_t(t) * 3 + size_t(p)) * kKeys + size_t(k)) * 2 + size_t(c)] =
                        KeyValue(t, p, k) + float(c);
    float head = 0.0f;
    for (auto _ : state)
    {
        // Advances one frame per iteration and wraps before reaching the length: after 159 comes
        // 0, so the head stays below 160.
        head = head + 1.0f >= kLength ? 0.0f : head + 1.0f;
        float sum = 0.0f;
        for (int e = 0; e < kElements; ++e)
            for (int t = 0; t < kTracks; ++t)
                for (int p = 0; p < 3; ++p)
                {
                    // The search finds the first key after the head, and the one before it is the
                    // current key. At head 25 it stops at key 3, so k is 2, n is 3 and f is (25 -
                    // 20) / 10 = 0.5.
                    const auto it = std::upper_bound(times.begin(), times.end(), head);
                    const size_t k = size_t(std::max<ptrdiff_t>(0, (it - times.begin()) - 1));
                    // From the last key on, n equals k and the span is 0, so f becomes 0 and the
                    // last value is held with no division by zero. Head 155 does this with k and n
                    // both 15.
                    const size_t n = std::min(k + 1, size_t(kKeys - 1));
                    const float span = times[n] - times[k];
                    const float f = span > 0.0f ? (head - times[k]) / span : 0.0f;
                    const float* row = &values[((size_t(t) * 3 + size_t(p)) * kKeys) * 2];
                    for (int c = 0; c < 2; ++c)
                        sum += row[k * 2 + size_t(c)] + (row[n * 2 + size_t(c)] - row[k * 2 + size_t(c)]) * f;
                }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["us_per_frame"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainLookups);
} // namespace

BENCHMARK_MAIN();
