// The recognisers: one finger (unknown, tap, double tap, drag) follows a device; two fingers
// (pinch, rotate) follow two touch records.
#include <cmath>

#include "Files/Function/Xelo_Functions.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;
constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;

// Asks the device itself, not a touch record, so single-finger gestures work without one.
bool Held(int32_t device)
{
    return IO_ButtonDown(1, device) != 0;
}

// Each axis has its own dots per inch, so the pixels are scaled before the length is taken. Given
// pixels per second, it returns inches per second.
float InchLength(float dx, float dy)
{
    const float x = dx / Gesture_DpiX(), y = dy / Gesture_DpiY();
    return std::sqrt(x * x + y * y);
}

void ToRoom(int32_t view, float x, float y, float* roomX, float* roomY)
{
    int32_t rx = 0, ry = 0;
    // A negative view, or a point the view cannot convert, falls back to the window's own mapping.
    // Fractions of a pixel are cut off either way.
    if (view < 0 || !DevicePortToRoom(view, int32_t(x), int32_t(y), &rx, &ry)) WindowToRoom(int32_t(x), int32_t(y), &rx, &ry);
    *roomX = float(rx);
    *roomY = float(ry);
}

void ToGui(float x, float y, float* guiX, float* guiY)
{
    Display_WindowToGui(x, y, guiX, guiY);
}

// The angle of v from +y, 0 to 2 pi, turning towards +x.
float AngleOf(float vx, float vy)
{
    // The vector must not be zero, or the division below gives no number; the callers check that
    // the touches are apart.
    const float length = std::sqrt(vx * vx + vy * vy);
    float angle = std::acos(vy / length);
    // acos covers only half a turn. (1, 0) gives pi/2, and (-1, 0) gives the same until it is
    // turned into 3 pi/2 here.
    if (vx < 0.0f) angle = kTwoPi - angle;
    return angle;
}

// Takes the short way round: from 350 to 10 degrees the plain difference is -340, which becomes
// +20. One correction is enough, as both angles lie within one turn.
float Wrap(float change)
{
    if (change > kPi) change -= kTwoPi;
    if (change < -kPi) change += kTwoPi;
    return change;
}

// Base of the one-finger gestures. It remembers the present, previous and starting window
// positions of its device and builds the event map from them.
class CSingleFingerGesture : public CGesture
{
  public:
    // Previous equals current at first, so nothing seems to have moved. The start is passed
    // separately because a tap inherits the start of the touch before it.
    CSingleFingerGesture(int32_t kind_, int64_t now, int32_t device_, int32_t x, int32_t y, int32_t sx, int32_t sy)
        : CGesture(kind_, now), device(device_), curX(x), curY(y), prevX(x), prevY(y), startX(sx), startY(sy)
    {
    }
    bool UsesDevice(int32_t d) const override { return d == device; }
    // It follows a device, not a touch record, so there is no touchId to match.
    bool UsesTouch(int32_t) const override { return false; }
    int32_t FingerCount() const override { return 1; }

    virtual void UpdateFinger(int64_t now)
    {
        // After the release the positions and the delta of the last held run are kept; the drag
        // needs them to judge a flick.
        if (!Held(device)) return;
        prevX = curX;
        prevY = curY;
        curX = IO_GetWindowMouseX(device);
        curY = IO_GetWindowMouseY(device);
        deltaX = curX - prevX;
        deltaY = curY - prevY;
        // The first view found is kept for the whole gesture, so its room positions do not jump
        // between views.
        if (view == -1) view = FindViewAtWindowPos(curX, curY);
    }

    // Builds the map of a one-finger event: the point, its difference from a reference point and
    // the gesture's start, each in room, window and GUI coordinates. The map is then handed to
    // Gesture_PostEvent.
    virtual int32_t MakeEventMap(int32_t x, int32_t y, int32_t refX, int32_t refY)
    {
        float rx, ry, rrx, rry, gx, gy, grx, gry, rsx, rsy, gsx, gsy;
        ToRoom(view, float(x), float(y), &rx, &ry);
        ToRoom(view, float(refX), float(refY), &rrx, &rry);
        ToRoom(view, float(startX), float(startY), &rsx, &rsy);
        ToGui(float(x), float(y), &gx, &gy);
        ToGui(float(refX), float(refY), &grx, &gry);
        ToGui(float(startX), float(startY), &gsx, &gsy);
        // Each key takes three arguments: name, number and a string or null. The leading 20 must
        // match the number of keys, and the numbers must be doubles, since a variable argument
        // list converts nothing to fit.
        return CreateDsMap(20, "gesture", double(id), nullptr, "touch", double(device), nullptr, "posX", double(rx),
                           nullptr, "posY", double(ry), nullptr, "rawposX", double(x), nullptr, "rawposY", double(y),
                           nullptr, "guiposX", double(gx), nullptr, "guiposY", double(gy), nullptr, "diffX",
                           double(rx - rrx), nullptr, "diffY", double(ry - rry), nullptr, "rawdiffX", double(x - refX),
                           nullptr, "rawdiffY", double(y - refY), nullptr, "guidiffX", double(gx - grx), nullptr,
                           "guidiffY", double(gy - gry), nullptr, "rawstartposX", double(startX), nullptr,
                           "rawstartposY", double(startY), nullptr, "guistartposX", double(gsx), nullptr,
                           "guistartposY", double(gsy), nullptr, "viewstartposX", double(rsx), nullptr,
                           "viewstartposY", double(rsy), nullptr);
    }

    // Measures the step of the last run, not the way from the start. At 96 dots per inch and the
    // default 0.1 inch, a step of 10 pixels passes and one of 9 does not.
    bool Moved() const { return InchLength(float(deltaX), float(deltaY)) > g_GestureSettings.dragDistance; }
    // Either a long hold or a quick step makes a drag; by default the hold must exceed 160000
    // microseconds.
    bool DragDue(int64_t now) const { return now - startTime > g_GestureSettings.dragTime || Moved(); }

    int32_t device;
    int32_t view = -1;
    int32_t curX, curY, prevX, prevY, startX, startY;
    int32_t deltaX = 0, deltaY = 0;
};

// Posts drag start, dragging while the finger moves, then drag end and perhaps flick.
class CGestureDrag : public CSingleFingerGesture
{
  public:
    CGestureDrag(int64_t now, int32_t device_, int32_t x, int32_t y)
        : CSingleFingerGesture(3, now, device_, x, y, x, y)
    {
    }

    void Process(int64_t now) override
    {
        UpdateFinger(now);
        if (state == 0)
        {
            // The targets are picked once, at the start point, for all four kinds. The instances
            // stay the targets even when the finger leaves them; dispatch sorts out which kind
            // each one handles.
            Gesture_AddTargets(kGestureDragStart, targets, false, float(startX), float(startY));
            for (int32_t k : {kGestureDragging, kGestureDragEnd, kGestureFlick})
                Gesture_AddTargets(k, targets, true, float(startX), float(startY));
            Gesture_PostEvent(kGestureDragStart, MakeEventMap(startX, startY, startX, startY), targets);
            state = 1;
            // The start has a run of its own; movement and release are looked at from the next run
            // on.
            return;
        }
        if (Held(device))
        {
            // A finger at rest posts nothing.
            if (curX != prevX || curY != prevY)
                Gesture_PostEvent(kGestureDragging, MakeEventMap(curX, curY, prevX, prevY), targets);
            return;
        }
        // lastUpdate is still the previous run's time, so the last held step is divided by the
        // time of one run.
        const double dt = double(now - lastUpdate) / 1000000.0;
        double vx = 0.0, vy = 0.0;
        if (dt != 0.0)
        {
            // Whole pixels per second. A step of 30 pixels over 16 ms gives 1875, at 96 dots per
            // inch about 19.5 inches per second, far above the default flick speed of 2.
            vx = std::trunc(double(curX - prevX) / dt);
            vy = std::trunc(double(curY - prevY) / dt);
        }
        const float speed = InchLength(float(vx), float(vy));
        const bool flick = speed > g_GestureSettings.flickSpeed;
        const int32_t map = MakeEventMap(curX, curY, prevX, prevY);
        // Drag end always says whether a flick follows, so a script need not wait for the second
        // event.
        DsMap_AddReal(map, "isflick", flick ? 1.0 : 0.0);
        Gesture_PostEvent(kGestureDragEnd, map, targets);
        if (flick)
        {
            std::vector<int32_t> flickTargets = targets;
            // Adds flick listeners under the release point to those found at the start.
            Gesture_AddTargets(kGestureFlick, flickTargets, true, float(curX), float(curY));
            // A map of its own, because each queued event destroys its map separately.
            Gesture_PostEvent(kGestureFlick, MakeEventMap(curX, curY, prevX, prevY), flickTargets);
        }
        state = -1;
    }
};

// Entered after a first short touch. With the tapCount setting on, each tap is posted at once with
// its number in the series; with it off, the tap is held back until a double tap is ruled out.
class CGestureTap : public CSingleFingerGesture
{
  public:
    CGestureTap(int32_t kind_, int64_t now, int32_t device_, int32_t x, int32_t y, int32_t sx, int32_t sy)
        : CSingleFingerGesture(kind_, now, device_, x, y, sx, sy)
    {
    }

    void Process(int64_t now) override
    {
        UpdateFinger(now);
        // This is the global setting, a switch; the member of the same name below is the number of
        // taps so far.
        if (g_GestureSettings.tapCount)
            Counting(now);
        else
            Single(now);
    }

    int32_t tapCount = 0;

  protected:
    // Targets are gathered anew for each tap, since a later one may land on other instances.
    void PostTap(int32_t count, int32_t x, int32_t y, int32_t refX, int32_t refY)
    {
        Gesture_AddTargets(kGestureTap, targets, false, float(x), float(y));
        const int32_t map = MakeEventMap(x, y, refX, refY);
        DsMap_AddReal(map, "tapcount", double(count));
        Gesture_PostEvent(kGestureTap, map, targets);
    }

    bool Near() const
    {
        // Measured from the start of the first touch, so a series cannot wander away step by step.
        return InchLength(float(curX - startX), float(curY - startY)) < g_GestureSettings.doubleTapDistance;
    }

  private:
    void StartDoubleTap(int64_t now);

    // State 0 posts the first tap, 1 waits for the next press, 2 waits for that press to end.
    // States 1 and 2 alternate for as long as the taps keep coming.
    void Counting(int64_t now)
    {
        switch (state)
        {
        case 0:
            tapCount = 1;
            PostTap(tapCount, curX, curY, prevX, prevY);
            // The waiting time runs from the release, not from the first press.
            startTime = now;
            state = 1;
            break;
        case 1:
            // Checked before the button, so a late press does not continue the series. With the
            // default 100000 microseconds a press after 80 ms counts and one after 120 ms does
            // not.
            if (now - startTime > g_GestureSettings.doubleTapTime)
                state = -1;
            else if (Held(device))
            {
                if (!Near())
                {
                    // The button is still held, so Gesture_Process gives this press a new gesture
                    // of its own in the same run.
                    state = -1;
                    break;
                }
                startTime = now;
                state = 2;
                // Only the second press starts one. It runs beside this gesture, which goes on
                // counting for a third tap.
                if (tapCount == 1) StartDoubleTap(now);
            }
            break;
        case 2:
            if (Held(device))
            {
                if (DragDue(now))
                {
                    // Held too long or moved too far: the press becomes a drag and the series ends
                    // without another tap.
                    Gesture_Add(new CGestureDrag(now, device, startX, startY));
                    state = -1;
                }
                break;
            }
            // The second release posts a tap with count 2. The double tap recogniser was added
            // later, so it posts its own event after this one.
            ++tapCount;
            PostTap(tapCount, curX, curY, prevX, prevY);
            startTime = now;
            state = 1;
            break;
        default: break;
        }
    }

    // Waits quietly until the time runs out, then posts one tap. A near press within the time
    // passes the touch on to the double tap recogniser and posts nothing here.
    void Single(int64_t now)
    {
        if (now - startTime <= g_GestureSettings.doubleTapTime)
        {
            if (!Held(device)) return;
            if (Near())
            {
                StartDoubleTap(now);
                state = -1;
                return;
            }
        }
        // Reached when the time is over or when the new press is too far away to belong to the
        // first.
        PostTap(1, curX, curY, prevX, prevY);
        state = -1;
    }
};

// Follows the second press of a pair; it derives from the tap for PostTap, but replaces Process
// and so does not count.
class CGestureDoubleTap : public CGestureTap
{
  public:
    CGestureDoubleTap(int64_t now, int32_t device_, int32_t x, int32_t y)
        : CGestureTap(2, now, device_, x, y, x, y)
    {
    }

    void Process(int64_t now) override
    {
        UpdateFinger(now);
        if (Held(device))
        {
            // Neither long nor moved yet: it can still become a double tap.
            if (!DragDue(now)) return;
            // With counting on, the tap gesture running alongside starts the drag; doing it here
            // too would start two.
            if (!g_GestureSettings.tapCount)
            {
                Gesture_Add(new CGestureDrag(now, device, startX, startY));
                // The first tap was held back by Single and is posted now. The drag, though added
                // first, is only processed later in this walk, so the tap still comes before the
                // drag start.
                PostTap(1, startX, startY, prevX, prevY);
            }
            state = -1;
            return;
        }
        // Released in time: the targets are those under the last held position.
        Gesture_AddTargets(kGestureDoubleTap, targets, false, float(curX), float(curY));
        Gesture_PostEvent(kGestureDoubleTap, MakeEventMap(curX, curY, prevX, prevY), targets);
        state = -1;
    }
};

// Defined out of line because it needs the complete CGestureDoubleTap, which itself derives from
// CGestureTap.
void CGestureTap::StartDoubleTap(int64_t now)
{
    Gesture_Add(new CGestureDoubleTap(now, device, curX, curY));
}

// The first stage of each touch: it posts nothing itself and becomes a drag or a tap.
class CGestureUnknown : public CSingleFingerGesture
{
  public:
    CGestureUnknown(int64_t now, int32_t device_, int32_t x, int32_t y)
        : CSingleFingerGesture(0, now, device_, x, y, x, y)
    {
    }

    void Process(int64_t now) override
    {
        UpdateFinger(now);
        if (Held(device))
        {
            if (!DragDue(now)) return;
            // The drag begins where the finger went down, so its targets are those first touched.
            Gesture_Add(new CGestureDrag(now, device, startX, startY));
        }
        else
            Gesture_Add(new CGestureTap(1, now, device, curX, curY, startX, startY));
        // The successor is already in the list, so the device stays followed and no second gesture
        // is started for it.
        state = -1;
    }
};

// ---- Two fingers ----

// "Ended": either touch is gone or released.
bool Ended(const GestureTouch* a, const GestureTouch* b)
{
    // A released record lives for one more run, so the flag is normally seen first; null covers a
    // record already deleted.
    return a == nullptr || b == nullptr || a->released || b->released;
}

// Compares pixels of the last two samples. A still finger adds equal samples each run, and a touch
// with one sample has not moved.
bool HasMoved(const GestureTouch* t)
{
    if (t == nullptr) return false;
    const GestureSample* latest = t->Latest();
    const GestureSample* before = t->BeforeLatest();
    return latest != nullptr && before != nullptr && (latest->x != before->x || latest->y != before->y);
}

float InchDistance(const GestureSample& a, const GestureSample& b)
{
    const float dx = b.inchX - a.inchX, dy = b.inchY - a.inchY;
    return std::sqrt(dx * dx + dy * dy);
}

// The event kinds and map names of one two-finger gesture.
struct TwoFingerKinds
{
    const char* const* names; // the centre's six keys, then the two measures'
    int32_t moving;           // the event whose targets are only the instances under the centre
    int32_t start, end;
    int32_t others[3];        // the kinds whose targets are every instance that listens
    int32_t otherCount;
};

// Both two-finger gestures start at the centre of their touches, end when either touch goes, and
// post their own events in between.
class CTwoFingerGesture : public CGesture
{
  public:
    // Keeps touch ids instead of pointers, since the records are deleted elsewhere.
    CTwoFingerGesture(int32_t kind_, const TwoFingerKinds& kinds_, int64_t now, int32_t a, int32_t b)
        : CGesture(kind_, now), first(a), second(b), kinds(kinds_)
    {
    }
    bool UsesDevice(int32_t device) const override
    {
        // Looked up on each call; a touch that is gone matches no device.
        const GestureTouch* a = Gesture_FindTouch(first);
        const GestureTouch* b = Gesture_FindTouch(second);
        return (a != nullptr && a->device == device) || (b != nullptr && b->device == device);
    }
    bool UsesTouch(int32_t touchId) const override { return touchId == first || touchId == second; }
    int32_t FingerCount() const override { return 2; }

    void Process(int64_t) override
    {
        const GestureTouch* a = Gesture_FindTouch(first);
        const GestureTouch* b = Gesture_FindTouch(second);
        double measure1 = 0.0, measure2 = 0.0;
        if (state == 0)
        {
            const GestureSample* sa = a != nullptr ? a->Latest() : nullptr;
            const GestureSample* sb = b != nullptr ? b->Latest() : nullptr;
            if (sa != nullptr && sb != nullptr)
            {
                // Taken once and never moved, so the centre in the maps and the targets stay those
                // of the start.
                centreX = (float(sa->x) + float(sb->x)) * 0.5f;
                centreY = (float(sa->y) + float(sb->y)) * 0.5f;
                Begin(*sa, *sb);
            }
            // Clears the list first; the calls below append, so an instance listening to several
            // kinds appears once. Each call tests the same centre point.
            Gesture_AddTargets(kinds.moving, targets, false, centreX, centreY);
            for (int32_t i = 0; i < kinds.otherCount; ++i)
                Gesture_AddTargets(kinds.others[i], targets, true, centreX, centreY);
            // Must come before MakeMap, which converts its positions through the view.
            view = FindViewAtWindowPos(int32_t(centreX), int32_t(centreY));
            Resting(&measure1, &measure2);
            Gesture_PostEvent(kinds.start, MakeMap(measure1, measure2), targets);
            state = 1;
            return;
        }
        if (Ended(a, b))
        {
            // The released touch can still be looked up in this run, so the end map carries its
            // last position.
            Resting(&measure1, &measure2);
            Gesture_PostEvent(kinds.end, MakeMap(measure1, measure2), targets);
            state = -1;
            return;
        }
        Move(a, b);
    }

  protected:
    // The first samples of both touches.
    virtual void Begin(const GestureSample& a, const GestureSample& b) = 0;
    // The measures the start and end events carry.
    virtual void Resting(double* measure1, double* measure2) const = 0;
    // A later run while both touches are down.
    virtual void Move(const GestureTouch* a, const GestureTouch* b) = 0;

    // The 23-key map: both touches, then the centre point and the two measures under their names.
    int32_t MakeMap(double measure1, double measure2)
    {
        const char* const* names = kinds.names;
        const GestureTouch* touches[2] = {Gesture_FindTouch(first), Gesture_FindTouch(second)};
        float raw[2][2] = {}, room[2][2] = {}, gui[2][2] = {};
        // A touch that is gone is reported as device -1 with all its positions 0.
        double device[2] = {-1.0, -1.0};
        for (int i = 0; i < 2; ++i)
        {
            const GestureTouch* t = touches[i];
            if (t == nullptr) continue;
            device[i] = double(t->device);
            const GestureSample* s = t->Latest();
            if (s == nullptr) continue;
            raw[i][0] = float(s->x);
            raw[i][1] = float(s->y);
            ToRoom(view, raw[i][0], raw[i][1], &room[i][0], &room[i][1]);
            ToGui(raw[i][0], raw[i][1], &gui[i][0], &gui[i][1]);
        }
        float roomCX, roomCY, guiCX, guiCY;
        ToRoom(view, centreX, centreY, &roomCX, &roomCY);
        ToGui(centreX, centreY, &guiCX, &guiCY);
        // Three ids, six positions for each touch and the eight named entries make 23; the count
        // must change with the keys.
        return CreateDsMap(
            23, "gesture", double(id), nullptr, "touch1", device[0], nullptr, "touch2", device[1], nullptr, "posX1",
            double(room[0][0]), nullptr, "posY1", double(room[0][1]), nullptr, "rawposX1", double(raw[0][0]), nullptr,
            "rawposY1", double(raw[0][1]), nullptr, "guiposX1", double(gui[0][0]), nullptr, "guiposY1",
            double(gui[0][1]), nullptr, "posX2", double(room[1][0]), nullptr, "posY2", double(room[1][1]), nullptr,
            "rawposX2", double(raw[1][0]), nullptr, "rawposY2", double(raw[1][1]), nullptr, "guiposX2",
            double(gui[1][0]), nullptr, "guiposY2", double(gui[1][1]), nullptr, names[0], double(roomCX), nullptr,
            names[1], double(roomCY), nullptr, names[2], double(centreX), nullptr, names[3], double(centreY), nullptr,
            names[4], double(guiCX), nullptr, names[5], double(guiCY), nullptr, names[6], measure1, nullptr, names[7],
            measure2, nullptr);
    }

    int32_t first, second;
    int32_t view = -1;
    float centreX = 0.0f, centreY = 0.0f;
    TwoFingerKinds kinds;
};

// The order is fixed by MakeMap: room, window and GUI centre, then the relative and the absolute
// measure.
const char* const kPinchNames[8] = {"midpointX",    "midpointY",    "rawmidpointX",  "rawmidpointY",
                                    "guimidpointX", "guimidpointY", "relativescale", "absolutescale"};
const char* const kRotateNames[8] = {"pivotX",    "pivotY",    "rawpivotX",     "rawpivotY",
                                     "guipivotX", "guipivotY", "relativeangle", "absoluteangle"};
const TwoFingerKinds kPinchKinds = {kPinchNames, kGesturePinchIn, kGesturePinchStart, kGesturePinchEnd,
                                    {kGesturePinchOut, kGesturePinchStart, kGesturePinchEnd}, 3};
// The closing 0 only fills the array. It would read as the tap kind, so otherCount must stay 2.
const TwoFingerKinds kRotateKinds = {kRotateNames, kGestureRotating, kGestureRotateStart, kGestureRotateEnd,
                                     {kGestureRotateStart, kGestureRotateEnd, 0}, 2};

class CGesturePinch : public CTwoFingerGesture
{
  public:
    CGesturePinch(int64_t now, int32_t a, int32_t b) : CTwoFingerGesture(4, kPinchKinds, now, a, b) {}

  protected:
    void Begin(const GestureSample& a, const GestureSample& b) override
    {
        // Both distances begin equal, so the first change is measured from the moment of
        // recognition, not from when the fingers came down.
        startDistance = lastDistance = InchDistance(a, b);
    }
    // Start and end both carry scale 1; the scale reached is found only in the in and out events.
    void Resting(double* measure1, double* measure2) const override
    {
        *measure1 = 1.0;
        *measure2 = 1.0;
    }
    void Move(const GestureTouch* a, const GestureTouch* b) override
    {
        if (!HasMoved(a) && !HasMoved(b)) return;
        // Process has ruled out missing and released touches by now, and each record gets a sample
        // when it is made.
        const float distance = InchDistance(*a->Latest(), *b->Latest());
        if (!(lastDistance > 0.0f)) return;
        // Relative compares with the previous event, absolute with the start. From 2 inches, with
        // 2.5 last and 3 now, relative is 1.2 and absolute 1.5, a pinch out.
        const float relative = distance / lastDistance;
        lastDistance = distance;
        // The fingers moved but kept their distance, as when both slide side by side.
        if (relative == 1.0f) return;
        const float absolute = startDistance != 0.0f ? distance / startDistance : 1.0f;
        Gesture_PostEvent(relative > 1.0f ? kGesturePinchOut : kGesturePinchIn,
                          MakeMap(double(relative), double(absolute)), targets);
    }

    float startDistance = 0.0f, lastDistance = 0.0f;
};

class CGestureRotate : public CTwoFingerGesture
{
  public:
    CGestureRotate(int64_t now, int32_t a, int32_t b) : CTwoFingerGesture(5, kRotateKinds, now, a, b) {}

  protected:
    void Begin(const GestureSample& a, const GestureSample& b) override
    {
        // Touches on the same point have no direction, so the angles stay 0.
        if (InchDistance(a, b) > 0.0f) startAngle = lastAngle = AngleOf(b.inchX - a.inchX, b.inchY - a.inchY);
    }
    // Nothing has turned at the start; the end carries the whole turn.
    void Resting(double* measure1, double* measure2) const override
    {
        *measure1 = 0.0;
        *measure2 = double(accumulated * kRadToDeg);
    }
    void Move(const GestureTouch* a, const GestureTouch* b) override
    {
        const GestureSample* sa = a->Latest();
        const GestureSample* sb = b->Latest();
        // Without a direction there is nothing to compare; lastAngle is kept for when the fingers
        // part again.
        if (sa == nullptr || sb == nullptr || !(InchDistance(*sa, *sb) > 0.0f)) return;
        const float angle = AngleOf(sb->inchX - sa->inchX, sb->inchY - sa->inchY);
        if (angle == lastAngle) return;
        const float change = Wrap(angle - lastAngle);
        // Summing the wrapped steps lets the total grow past a full turn: two turns give 720
        // degrees, which the difference of two angles could not show.
        accumulated += change;
        lastAngle = angle;
        Gesture_PostEvent(kGestureRotating, MakeMap(double(change * kRadToDeg), double(accumulated * kRadToDeg)),
                          targets);
    }

    float startAngle = 0.0f, lastAngle = 0.0f, accumulated = 0.0f;
};

// A pair already followed by the same kind, or split across another two-finger gesture, starts
// nothing.
bool PairTaken(int32_t kind, int32_t a, int32_t b)
{
    for (const CGesture* g : Gesture_Running())
    {
        if (g->FingerCount() != 2) continue;
        const bool usesA = g->UsesTouch(a), usesB = g->UsesTouch(b);
        if (g->kind == kind && usesA && usesB) return true;
        // With a pinch on touches 1 and 2, a rotation on the same two may start, but nothing may
        // on 2 and 3.
        if (usesA != usesB) return true;
    }
    return false;
}

// The way from where the finger went down to its latest sample, in inches; later samples do not
// change the start.
void Movement(const GestureTouch* t, float* mx, float* my)
{
    const GestureSample* s = t->Latest();
    *mx = s != nullptr ? s->inchX - t->start.inchX : 0.0f;
    *my = s != nullptr ? s->inchY - t->start.inchY : 0.0f;
}

// Decides whether two touches have begun a pinch. The angles arrive as cosines so that they can be
// compared directly with the normalised products below.
bool PinchStarts(const GestureTouch* a, const GestureTouch* b, float cosTowards, float negCosAway, float negCosOpposing,
                 float distanceSquared)
{
    float ax, ay, bx, by;
    Movement(a, &ax, &ay);
    Movement(b, &bx, &by);
    // One finger beyond the distance is enough; the other may rest.
    if (!(ax * ax + ay * ay > distanceSquared) && !(bx * bx + by * by > distanceSquared)) return false;
    const float mA = std::sqrt(ax * ax + ay * ay), mB = std::sqrt(bx * bx + by * by);
    const GestureSample* la = a->Latest();
    const GestureSample* lb = b->Latest();
    // The direction from a to b, made one inch long so that the products below are cosines.
    float ux = lb->inchX - la->inchX, uy = lb->inchY - la->inchY;
    const float ul = std::sqrt(ux * ux + uy * uy);
    if (ul > 0.0f)
    {
        ux /= ul;
        uy /= ul;
    }
    else
        ux = uy = 0.0f;
    // 1 means straight at the other finger, -1 straight away, 0 sideways. For b the sign is
    // turned, as its way to a runs against the direction.
    const float towardsA = mA > 0.0f ? (ux * ax + uy * ay) / mA : 0.0f;
    const float towardsB = mB > 0.0f ? -(ux * bx + uy * by) / mB : 0.0f;
    // With 45 degrees the limits are about 0.707 and -0.707, so sideways movement decides nothing.
    auto decisive = [&](float t) { return t > cosTowards || t < negCosAway; };
    // If one finger has practically stood still, the other one decides alone, since there is no
    // second direction to oppose.
    if (mA < 0.001f || mB < 0.001f) return decisive(mB >= 0.001f ? towardsB : towardsA);
    const float dot = (ax * bx + ay * by) / (mA * mB);
    // Both moved, so they must move against each other: at 45 degrees the angle between them must
    // exceed 135. Two fingers sliding the same way give 1 and are refused.
    if (!(dot < negCosOpposing)) return false;
    return decisive(towardsA) || decisive(towardsB);
}

// How far the pair turned, walking back through both rings over the rotate time; false when the
// walk did not reach back that far.
bool Turned(const GestureTouch* a, const GestureTouch* b, int64_t now, float* turned)
{
    *turned = 0.0f;
    if (a->Count() == 0 || b->Count() == 0) return false;
    const int64_t limit = now - g_GestureSettings.rotateTime;
    // Start at the newest sample of each ring.
    int32_t ia = (a->head + kGestureRing - 1) % kGestureRing;
    int32_t ib = (b->head + kGestureRing - 1) % kGestureRing;
    float g = 0.0f, previous = 0.0f;
    bool havePrevious = false;
    int64_t f = now;
    for (;;)
    {
        const GestureSample& sa = a->ring[ia];
        const GestureSample& sb = b->ring[ib];
        f = sa.time < sb.time ? sa.time : sb.time;
        // Both samples are older than the rotate time: the walk has covered it.
        if (sa.time < limit && sb.time < limit) break;
        const float vx = sb.inchX - sa.inchX, vy = sb.inchY - sa.inchY;
        // Samples on the same point have no angle and are stepped over without breaking the chain.
        if (vx != 0.0f || vy != 0.0f)
        {
            const float angle = AngleOf(vx, vy);
            if (havePrevious)
            {
                const float change = Wrap(angle - previous);
                // Stops when the sum would change sign, meaning the fingers turned back: with g
                // 0.1 and a change of -0.3 the product is negative. The first step passes, as g is
                // still 0.
                if (g * (g + change) < 0.0f) break;
                // Summed from new to old, so the sign is opposite to the real turn; the caller
                // uses only the size.
                g += change;
            }
            previous = angle;
            havePrevious = true;
        }
        // Steps back whichever sample is newer, or both when equal, so that the pairs compared
        // stay close in time.
        const bool stepA = sa.time >= sb.time, stepB = sb.time >= sa.time;
        // The tail is the oldest sample, and going past it would read stale slots. A rotate time
        // longer than the stored samples span is therefore not reached.
        if ((stepA && ia == a->tail) || (stepB && ib == b->tail)) break;
        if (stepA) ia = (ia + kGestureRing - 1) % kGestureRing;
        if (stepB) ib = (ib + kGestureRing - 1) % kGestureRing;
    }
    *turned = g;
    // A touch pair that has been down for 100 ms fails here with the default 160 ms, however far
    // it turned.
    return f <= limit;
}
} // namespace

// Each new touch begins as unknown, with its present position as the start.
void Gesture_StartSingle(int32_t device, int64_t now)
{
    Gesture_Add(new CGestureUnknown(now, device, IO_GetWindowMouseX(device), IO_GetWindowMouseY(device)));
}

void Gesture_StartPinches(int64_t now)
{
    const GestureSettings& s = g_GestureSettings;
    // Worked out once for all pairs. A larger angle lowers the limit and accepts more slanted
    // movement.
    const float cosTowards = std::cos(s.pinchAngleTowards * kDegToRad);
    const float negCosAway = -std::cos(s.pinchAngleAway * kDegToRad);
    const float negCosOpposing = -std::cos(s.pinchOpposingAngle * kDegToRad);
    const float distanceSquared = s.pinchDistance * s.pinchDistance;
    const std::vector<GestureTouch*> touches = Gesture_Touches();
    for (size_t i = 0; i < touches.size(); ++i)
    {
        const GestureTouch* a = touches[i];
        if (a->released || a->Latest() == nullptr) continue;
        for (size_t j = i + 1; j < touches.size(); ++j)
        {
            const GestureTouch* b = touches[j];
            if (b->released || b->Latest() == nullptr) continue;
            // Asks the live list, so a pinch added earlier in this loop counts: with three
            // fingers, once the first two pinch, no pair with the third can start.
            if (PairTaken(4, a->touchId, b->touchId)) continue;
            if (PinchStarts(a, b, cosTowards, negCosAway, negCosOpposing, distanceSquared))
                Gesture_Add(new CGesturePinch(now, a->touchId, b->touchId));
        }
    }
}

void Gesture_StartRotations(int64_t now)
{
    // The setting is in degrees, Turned works in radians: the default 5 becomes about 0.087.
    const float threshold = g_GestureSettings.rotateAngle * kDegToRad;
    const std::vector<GestureTouch*> touches = Gesture_Touches();
    for (size_t i = 0; i < touches.size(); ++i)
    {
        const GestureTouch* a = touches[i];
        if (a->released) continue;
        for (size_t j = i + 1; j < touches.size(); ++j)
        {
            const GestureTouch* b = touches[j];
            if (b->released || PairTaken(5, a->touchId, b->touchId)) continue;
            float turned = 0.0f;
            // Both are needed: a steady turn over the full rotate time and a total above the
            // threshold, in either direction.
            if (Turned(a, b, now, &turned) && std::fabs(turned) > threshold)
                Gesture_Add(new CGestureRotate(now, a->touchId, b->touchId));
        }
    }
}
