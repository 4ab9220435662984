// Gestures: touches of the ten pointer devices with their recent samples, the running
// recognisers, and the gesture events (type 13) they post with a map each.
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t kGestureEventType = 13;
constexpr int32_t kGestureGlobalBase = 64;
constexpr int32_t kGestureRing = 64;

enum GestureEventKind : int32_t
{
    kGestureTap = 0,
    kGestureDoubleTap = 1,
    kGestureDragStart = 2,
    kGestureDragging = 3,
    kGestureDragEnd = 4,
    kGestureFlick = 5,
    kGesturePinchStart = 6,
    kGesturePinchIn = 7,
    kGesturePinchOut = 8,
    kGesturePinchEnd = 9,
    kGestureRotateStart = 10,
    kGestureRotating = 11,
    kGestureRotateEnd = 12,
};

struct GestureSample
{
    int64_t time;
    int32_t x, y;         // window pixels
    float inchX, inchY;   // pixels through the dots per inch
    float velX, velY;     // inches per second, from the previous sample
};

struct GestureTouch
{
    int32_t device = 0;
    int32_t touchId = 0;
    GestureSample start = {};
    GestureSample ring[kGestureRing] = {};
    int32_t head = 0, tail = 0; // equal: empty; the ring holds at most 63
    bool released = false;
    int64_t releaseTime = -1;

    int32_t Count() const { return (head - tail + kGestureRing) % kGestureRing; }
    // The latest sample and the one before it; null when the ring holds too few.
    const GestureSample* Latest() const;
    const GestureSample* BeforeLatest() const;
    void AddSample(int64_t now, int32_t x, int32_t y);
};

struct GestureSettings
{
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f;
    float pinchAngleAway = 45.0f;
    float pinchOpposingAngle = 45.0f;
    int64_t rotateTime = 160000;
    float rotateAngle = 5.0f;
    bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

class CGesture
{
  public:
    CGesture(int32_t kind, int64_t now);
    virtual ~CGesture() = default;
    virtual void Process(int64_t now) = 0;
    virtual bool UsesDevice(int32_t device) const = 0;
    virtual bool UsesTouch(int32_t touchId) const = 0;
    virtual int32_t FingerCount() const = 0;

    int32_t id;
    int32_t kind; // 0 unknown, 1 tap, 2 double tap, 3 drag, 4 pinch, 5 rotate
    std::vector<int32_t> targets;
    int32_t state = 0; // 0 new, 1 running, 2 a second touch of a tap, -1 finished
    int64_t startTime;
    int64_t lastUpdate;
};

// The clock of gestures, microseconds; tests set their own.
extern int64_t (*g_GestureClock)();

void Gesture_Process();
void Gesture_AddTargets(int32_t kind, std::vector<int32_t>& list, bool append, float windowX, float windowY);
void Gesture_PostEvent(int32_t kind, int32_t map, const std::vector<int32_t>& targets);
void Gesture_DispatchEvents();
void Gesture_Shutdown();
void Gesture_RegisterBuiltins();

// Services the recognisers share.
void Gesture_Add(CGesture* gesture); // joins the running list
GestureTouch* Gesture_FindTouch(int32_t touchId);
const std::vector<GestureTouch*>& Gesture_Touches();
const std::vector<CGesture*>& Gesture_Running();
float Gesture_DpiX();
float Gesture_DpiY();
void Gesture_StartSingle(int32_t device, int64_t now);
void Gesture_StartPinches(int64_t now);
void Gesture_StartRotations(int64_t now);

struct BuiltinTableRow;
constexpr int32_t kGestureBuiltinCount = 22;
extern const BuiltinTableRow g_GestureBuiltins[kGestureBuiltinCount];
