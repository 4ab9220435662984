// Real and colour tracks: keyframes turned into one sampled row per channel, rebuilt only after
// the keyframe store's stamp moves, and looked up by bisection.
#include <algorithm>
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

namespace
{
// A float truncated toward zero, in range of an int (the data can hold any float).
int32_t Truncate(float v)
{
    // NaN is the one value unequal to itself. It and the out-of-range values are handled first
    // because converting them to an int is undefined in C++.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(v);
}

// The key of the channel, else the keyframe's first key.
CTrackKeyBase* KeyFor(const Keyframe* k, int32_t channel, bool* own)
{
    *own = false;
    if (k->m_channels == nullptr)
        return nullptr;
    // A channel entry that holds null counts as missing. The caller learns through own whether the
    // key is the channel's or merely borrowed from another channel.
    if (CTrackKeyBase** key = k->m_channels->FindValue(channel); key != nullptr && *key != nullptr)
    {
        *own = true;
        return *key;
    }
    const KeyframeChannelMap& map = *k->m_channels;
    // A hash above 0 marks a used slot. First means first in slot order, which need not be the
    // lowest channel number.
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0 && map.m_elements[i].value != nullptr)
            return map.m_elements[i].value;
    return nullptr;
}

// The key kind decides which cast is valid; other kinds carry no curve and give null.
const TrackKeyCurve* CurveOf(const CTrackKeyBase* key)
{
    if (key->m_keyKind == KEY_REAL)
        return &static_cast<const CRealTrackKey*>(key)->m_curve;
    if (key->m_keyKind == KEY_COLOUR)
        return &static_cast<const CColorTrackKey*>(key)->m_curve;
    return nullptr;
}

bool HasCurve(const TrackKeyCurve* c) { return c != nullptr && (c->index != -1 || c->embeddedCurve != nullptr); }

float ColourComponent(uint32_t colour, int32_t row)
{
    // Row 0 is alpha and rows 1 to 3 are red, green and blue. For 0x80FF4020 the rows read 0x80,
    // 0x20, 0x40 and 0xFF, each divided by 255.
    static constexpr int32_t kShift[] = {24, 0, 8, 16};
    if (row < 0 || row > 3)
        return 0.0f;
    return float((colour >> kShift[row]) & 0xFFu) / 255.0f;
}
} // namespace

// The fraction is cut, not rounded: 0.5 gives 127.5 and so 127. A truncated value outside 0 to
// 254, on either side, becomes 255.
uint8_t SequenceTrack_ComponentByte(float component)
{
    const int32_t v = Truncate(component * 255.0f);
    return v >= 0 && v <= 254 ? uint8_t(v) : 255;
}

// The vector serves as a buffer that doubles when full, while m_sampleCounts says how many entries
// are live. Growing may move the samples, so the returned reference holds only until the next call
// for the same row.
ChannelSample& CSequenceParameterTrack::NewSample(int32_t row)
{
    std::vector<ChannelSample>& samples = m_rows[size_t(row)];
    int32_t& count = m_sampleCounts[size_t(row)];
    if (count < 0)
        count = 0;
    if (size_t(count) >= samples.size())
        samples.resize(samples.empty() ? 1 : samples.size() * 2);
    ChannelSample& s = samples[size_t(count++)];
    // The slot may still hold a sample from an earlier build.
    s = ChannelSample{0.0f, 0.0f};
    return s;
}

// A count of -1 marks a row that was never begun, 0 one that was begun and has no samples yet. The
// old samples stay in the buffer and are overwritten, so a rebuild reuses the memory.
void CSequenceParameterTrack::BeginRow(int32_t row)
{
    if (row >= RowCount())
    {
        m_sampleCounts.resize(size_t(row) + 1, -1);
        m_rows.resize(size_t(row) + 1);
    }
    m_sampleCounts[size_t(row)] = 0;
}

bool CSequenceParameterTrack::EvaluateRow(int32_t row, float* output, float head, float length)
{
    if (output == nullptr || row < 0)
        return false;
    bool rebuild = true;
    // A row not built yet, or one whose count is 0, goes straight to a rebuild.
    if (row < RowCount() && m_sampleCounts[size_t(row)] != 0)
    {
        // Two stamps keep this cheap. m_refreshStamp is the global stamp last looked at, and while
        // it is current nothing else is asked. When something has changed, the store is compared
        // with m_changeStamp from the last build, so a change elsewhere costs one check and no
        // rebuild.
        if (m_refreshStamp >= Sequence_GetChangeStamp())
            rebuild = false;
        else
        {
            const bool changed = IsStoreChangedSince(m_changeStamp);
            m_refreshStamp = Sequence_GetChangeStamp();
            rebuild = changed;
        }
    }
    if (rebuild)
    {
        // All rows in use are rebuilt together because they share m_changeStamp; renewing only the
        // one asked for would leave the others stale under a current stamp. On a fresh track,
        // asking for row 3 first builds rows 0 to 3 in order.
        const int32_t m = std::max(RowCount(), row + 1);
        for (int32_t i = 0; i < m; ++i)
            if (i >= RowCount() || m_sampleCounts[size_t(i)] != -1)
                BuildChannelSamples(i, length);
        m_changeStamp = std::max(m_changeStamp, GetStoreStamp());
    }

    // A row can still be empty after the rebuild, when no keyframe has a usable key for it; the
    // output is then left as it was.
    const int32_t n = m_sampleCounts[size_t(row)];
    if (n <= 0)
        return false;
    const ChannelSample* s = m_rows[size_t(row)].data();
    float value;
    // Outside the sampled times the nearest end value holds.
    if (head < s[0].time)
        value = s[0].value;
    else if (head > s[n - 1].time)
        value = s[n - 1].value;
    else
    {
        int32_t lo = 0, hi = n, mid = n / 2;
        // Finds the last sample at or before the head. Of two samples at the same time the later
        // one wins, which is how a held value can step to the next key.
        while (mid != lo)
        {
            if (s[mid].time > head)
                hi = mid;
            else
                lo = mid;
            mid = (lo + hi) / 2;
        }
        value = s[lo].value;
        // The last sample has no successor to blend with. Between (0, 1) and (10, 3), a head at
        // 2.5 gives t = 0.25 and the value 1.5; without interpolation the value stays 1.
        if (m_interpolation != 0 && lo < n - 1)
        {
            const float span = s[lo + 1].time - s[lo].time;
            const float t = span > 0.0f ? (head - s[lo].time) / span : 0.0f;
            value = (1.0f - t) * s[lo].value + t * s[lo + 1].value;
        }
    }
    *output = value;
    return true;
}

// The area under the row's curve from a to b. It works on the samples as they stand and builds
// none, so it fails for a row that EvaluateRow has not yet filled.
bool CSequenceParameterTrack::Integrate(int32_t row, float* output, float a, float b)
{
    if (output == nullptr || !Usable() || row < 0 || row >= RowCount() || m_sampleCounts[size_t(row)] <= 0)
        return false;
    // An empty or reversed range, or one with NaN in it, succeeds with an area of 0.
    if (!(b - a > 0.0f))
    {
        *output = 0.0f;
        return true;
    }
    const int32_t n = m_sampleCounts[size_t(row)];
    const ChannelSample* s = m_rows[size_t(row)].data();
    if (n == 1)
    {
        *output = (b - a) * s[0].value;
        return true;
    }
    // Before the first sample its value holds: with a = 1 and a first sample of value 2 at time 4,
    // this part is 3 * 2 = 6.
    float area = std::max((std::min(s[0].time, b) - a) * s[0].value, 0.0f);
    int32_t i = 1;
    // Walks the segments that start before b and leaves i one past the last sample reached, which
    // the tail after the loop relies on.
    for (; i < n && s[i - 1].time < b; ++i)
    {
        float g = std::min(s[i].time, b) - s[i - 1].time;
        // Skips segments that end at or before a, and those without width, which would make the
        // slope below divide by zero.
        if (!(s[i].time > a) || !(g > 0.0f))
            continue;
        const float delta = a - s[i - 1].time;
        if (m_interpolation == 1)
        {
            const float slope = (s[i].value - s[i - 1].value) / (s[i].time - s[i - 1].time);
            float start = s[i - 1].value;
            if (delta > 0.0f)
            {
                // The part of the segment before a is cut off and the start value moved along the
                // slope. With samples (0, 0) and (10, 10), a = 2 and b = 6: g = 4, start = 2, and
                // the area is 2 * 4 + 0.5 * 16 = 16.
                g -= delta;
                start += delta * slope;
            }
            area += start * g + 0.5f * slope * g * g;
        }
        else
        {
            if (delta > 0.0f)
                g -= delta;
            area += g * s[i - 1].value;
        }
    }
    const ChannelSample& last = s[i - 1];
    if (b - last.time > 0.0f)
        area += (b - last.time) * last.value;
    *output = std::max(area, 0.0f);
    return true;
}

// Spreads a curve over the frames its keyframe covers and appends the result to the row. On false
// no sample is added for this keyframe.
bool CSequenceParameterTrack::AppendCurveKey(int32_t row, int32_t index, const TrackKeyCurve& c, float end, float scale)
{
    const Keyframe* k = m_store->m_keyframes[index];
    const bool last = index == m_store->m_count - 1;
    int32_t span;
    if (!k->m_stretch)
        span = Truncate(k->m_length);
    else if (last)
    {
        // A stretched last keyframe runs to the end passed in, any other stretched one to the
        // start of its successor: from frame 10 to a next key at 40 the span is 30. The span is
        // cut to whole frames.
        if (!(end > 0.0f))
            return false;
        span = Truncate(end - k->m_frame);
    }
    else
    {
        const float next = m_store->m_keyframes[index + 1]->m_frame;
        span = next > k->m_frame ? Truncate(next - k->m_frame) : Truncate(k->m_length);
    }
    CAnimCurve* curve = c.embedded != 0 ? c.embeddedCurve : g_AnimCurveManager.GetCurve(c.index);
    if (curve == nullptr)
    {
        ReleaseLog("Could not find anim curve.\n");
        return false;
    }
    if (curve->m_channels.empty())
        return false;
    // Rows beyond the curve's channels share its last one, so a curve with a single channel drives
    // all four rows of a colour.
    const int32_t channel = row < int32_t(curve->m_channels.size()) ? row : int32_t(curve->m_channels.size()) - 1;
    AnimCurve_AppendChannelSamples(curve, this, channel, row, k->m_frame, float(span), scale);
    return true;
}

void AnimCurve_AppendChannelSamples(CAnimCurve* curve, CSequenceParameterTrack* track, int32_t channel, int32_t row,
                                    float start, float span, float scale)
{
    CAnimCurveChannel* c = curve->m_channels[size_t(channel)];
    if (c == nullptr)
        return;
    // Has to come before the loop, which reads the samples this call brings up to date.
    c->UpdateSamples();
    for (const CurveSample& sample : c->m_samples)
    {
        ChannelSample& s = track->NewSample(row);
        // The curve's x is scaled to the span: x = 0.5 with span 30 and start 10 lands on frame
        // 25.
        s.time = sample.x * span + start;
        s.value = sample.y * scale;
    }
}

bool CSequenceBaseTrack::EvaluateLinked(int32_t channel, void* output, float head, float length)
{
    CSequenceBaseTrack* last = LastLinked();
    // Only these two types are parameter tracks, so the test must come before the cast below.
    if (last->m_type != TRACK_REAL && last->m_type != TRACK_COLOUR)
        return false;
    return static_cast<CSequenceParameterTrack*>(last)->Evaluate(channel, output, head, length);
}

bool CSequenceRealTrack::Evaluate(int32_t channel, void* output, float head, float length)
{
    if (!Usable())
        return false;
    return EvaluateRow(channel, static_cast<float*>(output), head, length);
}

// Turns each keyframe into a sample at its start and, where it lasts longer than a frame, a second
// with the same value at its end, so that interpolation keeps the value flat in between. Frame 10
// with length 5 and value 2 gives (10, 2) and (15, 2).
void CSequenceRealTrack::BuildChannelSamples(int32_t row, float length)
{
    BeginRow(row);
    if (m_store == nullptr)
        return;
    // One frame past the length, so a stretched last key still holds at the sequence's end.
    const float end = length + 1.0f;
    for (int32_t j = 0; j < m_store->m_count; ++j)
    {
        const Keyframe* k = m_store->m_keyframes[j];
        bool own;
        const CTrackKeyBase* key = KeyFor(k, row, &own);
        if (key == nullptr)
            continue;
        const TrackKeyCurve* curve = CurveOf(key);
        if (HasCurve(curve))
        {
            AppendCurveKey(row, j, *curve, end, 1.0f);
            continue;
        }
        // A key borrowed from another channel may lend its curve, but its plain value belongs to
        // that other channel alone.
        if (!own || key->m_keyKind != KEY_REAL)
            continue;
        const float value = static_cast<const CRealTrackKey*>(key)->m_value;
        NewSample(row) = ChannelSample{k->m_frame, value};
        const bool last = j == m_store->m_count - 1;
        if (k->m_stretch)
        {
            // The hold ends exactly where the next key starts, so the value steps there instead of
            // sliding. A next key no more than one frame away needs no hold sample.
            if (!last && m_store->m_keyframes[j + 1]->m_frame > k->m_frame + 1.0f)
                NewSample(row) = ChannelSample{m_store->m_keyframes[j + 1]->m_frame, value};
            else if (last && end - k->m_frame > 1.0f)
                NewSample(row) = ChannelSample{end, value};
        }
        else if (k->m_length > 1.0f)
            NewSample(row) = ChannelSample{k->m_frame + k->m_length, value};
    }
}

// All four rows must give a value before the output is written, so a failure never leaves half a
// colour. Opaque red, with rows 1, 1, 0, 0, packs to 0xFF0000FF.
bool CSequenceColorTrack::Evaluate(int32_t, void* output, float head, float length)
{
    if (!Usable())
        return false;
    float c[4];
    for (int32_t row = 0; row < 4; ++row)
        if (!EvaluateRow(row, &c[row], head, length))
            return false;
    const uint32_t alpha = SequenceTrack_ComponentByte(c[0]);
    const uint32_t red = SequenceTrack_ComponentByte(c[1]);
    const uint32_t green = SequenceTrack_ComponentByte(c[2]);
    const uint32_t blue = SequenceTrack_ComponentByte(c[3]);
    *static_cast<uint32_t*>(output) = red | green << 8 | blue << 16 | alpha << 24;
    return true;
}

// Works like the real track's version, except that one plain colour holds all four components. A
// key found under another channel therefore serves this row too, and own is not tested.
void CSequenceColorTrack::BuildChannelSamples(int32_t row, float length)
{
    BeginRow(row);
    if (m_store == nullptr)
        return;
    const float end = length + 1.0f;
    for (int32_t j = 0; j < m_store->m_count; ++j)
    {
        const Keyframe* k = m_store->m_keyframes[j];
        bool own;
        const CTrackKeyBase* key = KeyFor(k, row, &own);
        if (key == nullptr)
            continue;
        const TrackKeyCurve* curve = CurveOf(key);
        if (HasCurve(curve))
        {
            // Curve values for colours run on a scale of 255, while the rows hold 0 to 1.
            AppendCurveKey(row, j, *curve, end, 1.0f / 255.0f);
            continue;
        }
        if (key->m_keyKind != KEY_COLOUR)
            continue;
        const float value = ColourComponent(static_cast<const CColorTrackKey*>(key)->m_colour, row);
        NewSample(row) = ChannelSample{k->m_frame, value};
        const bool last = j == m_store->m_count - 1;
        if (k->m_stretch)
        {
            // The hold stops one frame short of the next key: with that key at 40 the colour is
            // held to 39, and an interpolating track blends during the last frame.
            if (!last && m_store->m_keyframes[j + 1]->m_frame > k->m_frame + 1.0f)
                NewSample(row) = ChannelSample{m_store->m_keyframes[j + 1]->m_frame - 1.0f, value};
            else if (last && end - k->m_frame > 1.0f)
                NewSample(row) = ChannelSample{end, value};
        }
        else if (k->m_length > 1.0f)
            NewSample(row) = ChannelSample{k->m_frame + k->m_length - 1.0f, value};
    }
}
