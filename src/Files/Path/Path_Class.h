// A path: points with a speed factor, and the computed polyline with cumulative lengths that
// instances follow.
#pragma once

#include <cstdint>

// Appending never makes a path longer than this.
constexpr int32_t kMaxPathPoints = 1 << 20;

struct PathPoint
{
    float x, y, speed;
};

// The length is the distance along the polyline from its first point to this one, so the first
// holds 0.
struct PathComputedPoint
{
    float x, y, speed, length;
};

// Owns both of its arrays. Copying is deleted because two objects would then free the same memory;
// Assign makes a separate copy instead.
class CPath
{
  public:
    CPath() = default;
    ~CPath();
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    const PathPoint& GetPoint(int32_t n) const;
    float GetPointX(float t) const;
    float GetPointY(float t) const;
    float GetPointSpeed(float t) const;
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float GetLength() const { return m_length; }
    int32_t GetNumber() const { return m_count; }
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    int32_t GetComputedCount() const { return m_computedCount; }
    // Points into the live array, which an edit may move or free, so fetch it again after each
    // change. It is null while no buffer has been allocated.
    const PathComputedPoint* GetComputed() const { return m_computed; }

    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision);
    int32_t AddPoint(float x, float y, float speed);
    void InsertPoint(int32_t n, float x, float y, float speed);
    void ChangePoint(int32_t n, float x, float y, float speed);
    void DeletePoint(int32_t n);
    void Clear();
    void Reverse();
    void Shift(float dx, float dy);
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Rescale(float sx, float sy);
    void Append(const CPath* other);
    void Assign(const CPath* other);
    // From a PATH record of at least 20 + 12 x its point count bytes: kind, closed, precision and
    // the points.
    void Load(const uint8_t* record);
    void Draw(bool absolute, float x, float y) const;
    void Free();

  private:
    void Recompute();
    void ComputeStraight();
    void ComputeSmooth();
    void AddCurveSegment(int32_t depth, PathPoint a, PathPoint b, PathPoint c);
    void AddComputed(float x, float y, float speed);
    void ComputeLengths();
    void Centre(float* cx, float* cy) const;
    void SizePoints(int32_t count);

    // Slots available in m_points, of which the first m_count are in use; InsertPoint grows the
    // array once they are all taken.
    int32_t m_capacity = 0;
    PathPoint* m_points = nullptr;
    int32_t m_computedCapacity = 0;
    PathComputedPoint* m_computed = nullptr;
    int32_t m_count = 0;
    int32_t m_kind = 0;
    bool m_closed = true;
    // Held within 0 to 8 by SetPrecision and Load, and used only by the smooth kind.
    int32_t m_precision = 4;
    int32_t m_computedCount = 0;
    // Equals the last computed point's length, and is 0 with fewer than two computed points;
    // GetPosition multiplies t by it.
    float m_length = 0.0f;
};
