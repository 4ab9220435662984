// Animation curves: channels of control points sampled once into a polyline (linear, centripetal
// Catmull-Rom or cubic Bezier) and evaluated on it; their script classes and collector operations.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/TimeLine/TimeLine_SequenceBase.h"

class CCurvePoint : public CSequenceBaseClass
{
  public:
    CCurvePoint();

    float m_posx = 0.0f;
    float m_value = 0.0f;
    float m_inHandleX = 0.0f;
    float m_inHandleY = 0.0f;
    float m_outHandleX = 0.0f;
    float m_outHandleY = 0.0f;
};

struct CurveSample
{
    float x;
    float y;
};

class CAnimCurveChannel : public CSequenceBaseClass
{
  public:
    enum Type : int32_t
    {
        TYPE_LINEAR = 0,
        TYPE_CATMULL_ROM = 1,
        TYPE_BEZIER = 2,
    };

    CAnimCurveChannel();
    ~CAnimCurveChannel() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Refresh() override;

    float Evaluate(float x);
    void Resample();
    void SampleCatmullRom();
    void SampleBezier();
    // Samples rebuilt when none exist or a point changed since they were made.
    void UpdateSamples();
    // The point list replaced (the channel keeps its own copy); samples dropped, a new stamp.
    void SetPoints(CCurvePoint* const* points, int32_t count);
    void SetName(const char* name);

    char* m_name = nullptr;
    int32_t m_type = TYPE_LINEAR;
    int32_t m_iterations = 16;
    std::vector<CCurvePoint*> m_points;
    std::vector<CurveSample> m_samples;
    // Resamples done, for tests and profiling.
    int32_t m_resampleCount = 0;
};

class CAnimCurve : public CSequenceBaseClass
{
  public:
    CAnimCurve();
    ~CAnimCurve() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;
    void ClearWeakRefs() override;
    void Refresh() override;

    void SetChannels(CAnimCurveChannel* const* channels, int32_t count);
    void SetName(const char* name);

    int32_t m_index = -1;
    char* m_name = nullptr;
    std::vector<CAnimCurveChannel*> m_channels;
    bool m_fromGameData = false;
};

// The script-visible property rows of the three classes (for tests and the prototype set-up).
extern const ClassAccessorRow g_CurvePointRows[2];
extern const ClassAccessorRow g_AnimCurveChannelRows[4];
extern const ClassAccessorRow g_AnimCurveRows[2];
