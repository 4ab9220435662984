/*
 * Turns each channel's control points into a cached polyline and reads curve values off it.
 * Evaluate first calls UpdateSamples, which rebuilds the polyline through Resample when it is
 * empty or when a point carries a newer change stamp than the channel, and then finds the segment
 * around x by binary search. Changes are pulled, not pushed: points know nothing of their
 * channels, so stamps are the link between an edited point, its channel and the curve. Points and
 * channels are collector objects held in vectors, so the owners mark them and raise write barriers
 * themselves.
 */
#include "Files/TimeLine/TimeLine_AnimCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Platform/MemoryManager.h"

namespace
{
ZVObjectBase* s_pointPrototype = nullptr;
ZVObjectBase* s_channelPrototype = nullptr;
ZVObjectBase* s_curvePrototype = nullptr;

// The Catmull-Rom working copy, shared by every channel and never shrunk.
std::vector<CurveSample> s_catmullWork;

double KnotStep(const CurveSample& a, const CurveSample& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    float d = dx * dx + dy * dy;
    if (d == 0.0f)
        d = 0.0001f;
    // The double root gives the square root of the distance, the centripetal spacing: dx 0.25 and
    // dy 0 give 0.0625, then 0.25, then 0.5. Coincident points get 0.1 instead of 0, because the
    // blends divide by these steps.
    return std::sqrt(std::sqrt(double(d)));
}

// ((wa) a + (wb) b) / div, each coordinate rounded to single precision.
CurveSample Blend(double wa, const CurveSample& a, double wb, const CurveSample& b, double div)
{
    return {float((wa * a.x + wb * b.x) / div), float((wa * a.y + wb * b.y) / div)};
}
} // namespace

// ---- Points ----

CCurvePoint::CCurvePoint()
{
    m_kind = OBJECT_KIND_ANIMCURVE_POINT;
    SetupClassObject(this, &s_pointPrototype, "CurvePoint", "CurvePointPrototype", g_CurvePointRows, 2);
}

// ---- Channels ----

CAnimCurveChannel::CAnimCurveChannel()
{
    m_kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
    SetupClassObject(this, &s_channelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                     g_AnimCurveChannelRows, 4);
}

CAnimCurveChannel::~CAnimCurveChannel()
{
    MemoryManager_Free(m_name);
    m_name = nullptr;
}

bool CAnimCurveChannel::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    // The points are referenced from a C++ vector, so without this loop the collector could free
    // points the channel still uses.
    for (CCurvePoint* p : m_points)
        GC_MarkObject(p, false);
    return true;
}

void CAnimCurveChannel::Refresh()
{
    for (CCurvePoint* p : m_points)
        if (p->IsChangedSince(m_changeStamp))
        {
            // One changed point is enough: Resample rebuilds from the whole list and raises the
            // channel's stamp past every point's, so the rest need no test.
            Resample();
            return;
        }
}

void CAnimCurveChannel::Resample()
{
    ++m_resampleCount;
    m_samples.clear();
    switch (m_type)
    {
    case TYPE_CATMULL_ROM:
        SampleCatmullRom();
        break;
    case TYPE_BEZIER:
        SampleBezier();
        break;
    // A type other than the two curved ones is treated as linear: the points become the samples as
    // they are, and Evaluate interpolates between them.
    default:
        for (const CCurvePoint* p : m_points)
            m_samples.push_back({p->m_posx, p->m_value});
        break;
    }
    // Taking over the newest point stamp keeps the edits just sampled from being seen as changes
    // again. The stamp is only ever raised here.
    for (const CCurvePoint* p : m_points)
        m_changeStamp = std::max(m_changeStamp, p->m_changeStamp);
}

void CAnimCurveChannel::SampleCatmullRom()
{
    const int32_t n = int32_t(m_points.size());
    if (n < 2)
    {
        // Resample has already cleared the samples, so they stay empty and Evaluate answers 0.
        ReleaseLog("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    const int32_t k = m_iterations;
    // The two extra entries hold the doubled end points. Entries beyond n + 2 may be left from a
    // longer channel and are not read.
    if (s_catmullWork.size() < size_t(n) + 2)
        s_catmullWork.resize(size_t(n) + 2);
    CurveSample* const w = s_catmullWork.data();
    float lowest = m_points[0]->m_value;
    float highest = lowest;
    for (const CCurvePoint* p : m_points)
    {
        lowest = std::min(lowest, p->m_value);
        highest = std::max(highest, p->m_value);
    }
    // Values are scaled for the knot distances, so a large value range does not swamp x: 10 to 30
    // becomes 0 to 1. The floor of 1 avoids dividing by zero on a flat curve and leaves small
    // ranges unstretched.
    const float range = std::max(highest - lowest, 1.0f);
    for (int32_t i = 0; i < n; ++i)
        w[i + 1] = {m_points[i]->m_posx, (m_points[i]->m_value - lowest) / range};
    // The first and last segments lack an outer neighbour, so the end points are doubled.
    // KnotStep's minimum keeps these zero-length pairs usable.
    w[0] = w[1];
    w[n + 1] = w[n];

    for (int32_t s = 0; s + 1 < n; ++s)
    {
        const CurveSample& p0 = w[s];
        const CurveSample& p1 = w[s + 1];
        const CurveSample& p2 = w[s + 2];
        const CurveSample& p3 = w[s + 3];
        const double t0 = 0.0;
        const double t1 = KnotStep(p0, p1);
        const double t2 = t1 + KnotStep(p1, p2);
        const double t3 = t2 + KnotStep(p2, p3);
        float previousX = p1.x;
        for (int32_t j = 0; j < k; ++j)
        {
            // Repeated blending narrows four points to three, then two, then one. At j = 0, t
            // equals t1 and the result is p1 itself; p2 is left to the next segment or to the
            // closing sample. Three points with 16 iterations give 2 * 16 + 1 = 33 samples.
            const double t = t1 + double(j) * (t2 - t1) / double(k);
            const CurveSample a1 = Blend(t1 - t, p0, t - t0, p1, t1 - t0);
            const CurveSample a2 = Blend(t2 - t, p1, t - t1, p2, t2 - t1);
            const CurveSample a3 = Blend(t3 - t, p2, t - t2, p3, t3 - t2);
            const CurveSample b1 = Blend(t2 - t, a1, t - t0, a2, t2 - t0);
            const CurveSample b2 = Blend(t3 - t, a2, t - t1, a3, t3 - t1);
            const double cx = ((t2 - t) * b1.x + (t - t1) * b2.x) / (t2 - t1);
            const double cy = ((t2 - t) * b1.y + (t - t1) * b2.y) / (t2 - t1);
            // The spline may overshoot in x. Holding x between the previous sample and p2 keeps
            // the samples in ascending order, which the binary search in Evaluate needs.
            const float x = std::min(std::max(float(cx), previousX), p2.x);
            previousX = x;
            m_samples.push_back({x, float(cy) * range + lowest});
        }
    }
    // The last point is taken unscaled, so the curve ends on its exact value.
    m_samples.push_back({m_points[n - 1]->m_posx, m_points[n - 1]->m_value});
}

void CAnimCurveChannel::SampleBezier()
{
    const int32_t n = int32_t(m_points.size());
    if (n < 2)
    {
        ReleaseLog("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Each segment gets twice the iteration count, 32 steps for 16. The doubling is done in 64
    // bits so that a large count cannot overflow.
    const int64_t steps = 2 * int64_t(m_iterations);
    const float du = steps > 0 ? 1.0f / float(steps) : 0.0f;
    for (int32_t i = 0; i + 1 < n; ++i)
    {
        const CCurvePoint& a = *m_points[i];
        const CCurvePoint& b = *m_points[i + 1];
        const float x0 = a.m_posx, y0 = a.m_value;
        // Handles are offsets from their own point: the outgoing one of a and the incoming one of
        // b form the two inner control points.
        const float x1 = a.m_posx + a.m_outHandleX, y1 = a.m_value + a.m_outHandleY;
        const float x2 = b.m_posx + b.m_inHandleX, y2 = b.m_value + b.m_inHandleY;
        const float x3 = b.m_posx, y3 = b.m_value;
        for (int64_t m = 0; m < steps; ++m)
        {
            const float u = float(m) * du;
            const float v = 1.0f - u;
            const float c0 = v * v * v, c1 = 3.0f * v * v * u, c2 = 3.0f * v * u * u, c3 = u * u * u;
            m_samples.push_back({c0 * x0 + c1 * x1 + c2 * x2 + c3 * x3, c0 * y0 + c1 * y1 + c2 * y2 + c3 * y3});
        }
    }
    m_samples.push_back({m_points[n - 1]->m_posx, m_points[n - 1]->m_value});
}

void CAnimCurveChannel::UpdateSamples()
{
    // The stamp given to fresh samples is the newest one handed out, not the counter itself: a
    // point touched next takes the counter's value and must read as newer than the samples.
    if (m_samples.empty())
    {
        Resample();
        m_changeStamp = std::max(m_changeStamp, Sequence_GetChangeStamp() - 1);
        return;
    }
    // If no stamp was handed out since the last scan, no point can have changed, and the walk over
    // the points is skipped.
    if (m_refreshStamp >= Sequence_GetChangeStamp())
        return;
    for (CCurvePoint* p : m_points)
        if (p->IsChangedSince(m_changeStamp))
        {
            m_refreshStamp = Sequence_GetChangeStamp();
            Resample();
            m_changeStamp = std::max(m_changeStamp, Sequence_GetChangeStamp() - 1);
            return;
        }
    m_refreshStamp = Sequence_GetChangeStamp();
}

float CAnimCurveChannel::Evaluate(float x)
{
    UpdateSamples();
    const int32_t n = int32_t(m_samples.size());
    // Too few samples to interpolate: none reads 0, one reads its own value everywhere.
    if (n == 0)
        return 0.0f;
    if (n == 1)
        return m_samples[0].y;
    if (x < 0.0f)
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    // The search keeps lo at or before x, unless lo is 0, and ends when lo and hi are neighbours,
    // so lo + 1 is valid. With samples at 0, 0.25, 0.5, 0.75 and 1, x = 0.6 moves lo to 2 and hi
    // to 3, then blends 0.4 of the way.
    int32_t hi = n - 1;
    int32_t mid = hi >> 1;
    int32_t lo = 0;
    for (;;)
    {
        const float a = m_samples[mid].x;
        if (lo == mid)
            break;
        if (a > x)
            hi = mid;
        else
            lo = mid;
        mid = (hi + lo) >> 1;
    }
    const CurveSample& p = m_samples[lo];
    const CurveSample& q = m_samples[lo + 1];
    // Two samples may share an x, as with a step in a linear curve; the division below would then
    // be by zero.
    if (p.x == q.x)
        return p.y;
    return p.y + (q.y - p.y) * ((x - p.x) / (q.x - p.x));
}

// Points are expected in ascending m_posx, since they are neither sorted nor checked here and
// Evaluate searches by x.
void CAnimCurveChannel::SetPoints(CCurvePoint* const* points, int32_t count)
{
    m_points.assign(points, points + count);
    for (CCurvePoint* p : m_points)
        ObjectWriteBarrier(this, p);
    m_samples.clear();
    m_changeStamp = Sequence_NewChangeStamp();
}

void CAnimCurveChannel::SetName(const char* name)
{
    // The old name is freed before the new one is copied, so the argument must not be the
    // channel's own m_name.
    MemoryManager_Free(m_name);
    m_name = StringDuplicate(name);
}

// ---- Curves ----

CAnimCurve::CAnimCurve()
{
    m_kind = OBJECT_KIND_ANIMCURVE;
    SetupClassObject(this, &s_curvePrototype, "AnimationCurve", "AnimationCurvePrototype", g_AnimCurveRows, 2);
}

CAnimCurve::~CAnimCurve()
{
    MemoryManager_Free(m_name);
    m_name = nullptr;
}

bool CAnimCurve::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    for (CAnimCurveChannel* c : m_channels)
        GC_MarkObject(c, false);
    return true;
}

void CAnimCurve::Free(bool keepSmallMap)
{
    // The manager drops its entry before the base class frees the curve, so its table is not left
    // pointing at a freed object.
    g_AnimCurveManager.Forget(this);
    CSequenceBaseClass::Free(keepSmallMap);
}

// The collector thread frees through here: the sweep has already taken the curve out of its
// table on the main thread (ClearWeakRefs), and the table is not touched from this thread.
void CAnimCurve::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    CSequenceBaseClass::FreeSlotsDeferred(keepSmallMap, list);
}

void CAnimCurve::ClearWeakRefs()
{
    g_AnimCurveManager.Forget(this);
    ZVObjectBase::ClearWeakRefs();
}

void CAnimCurve::Refresh()
{
    // Channels are compared with the stamp held on entry, not with the one the loop raises. From
    // 5, channels at 9 and 7 both count as newer, and the curve ends at 9.
    const int32_t since = m_changeStamp;
    for (CAnimCurveChannel* c : m_channels)
        if (c->IsChangedSince(since))
            m_changeStamp = std::max(m_changeStamp, c->m_changeStamp);
}

void CAnimCurve::SetChannels(CAnimCurveChannel* const* channels, int32_t count)
{
    // The vector is a copy, so the caller's array may go away afterwards, while the channels
    // themselves stay shared.
    m_channels.assign(channels, channels + count);
    for (CAnimCurveChannel* c : m_channels)
        ObjectWriteBarrier(this, c);
    IsChangedSince(m_changeStamp);
    m_changeStamp = Sequence_NewChangeStamp();
}

void CAnimCurve::SetName(const char* name)
{
    MemoryManager_Free(m_name);
    m_name = StringDuplicate(name);
}
