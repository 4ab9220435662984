/*
 * Follows button 1 of every pointer device as a touch, runs the gesture recognisers on those
 * touches and delivers the events they queue to instances. Gesture_Process drives it once per
 * input pass: it drops the previous run's events, samples the touches, runs the gestures,
 * dispatches what they posted, deletes the finished ones and only then starts new ones. The touch,
 * gesture and event lists are owned here, and recognisers reach them through Gesture_Add,
 * Gesture_FindTouch and Gesture_PostEvent. The built-ins at the end read and write
 * g_GestureSettings, which the recognisers consult as they run.
 */
#include "Files/IO/IO_Gesture.h"

#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Linux/LoomcraftM.h"
#include "Platform/Timing.h"

extern int32_t g_EventDataMapId; // event_data

GestureSettings g_GestureSettings;
int64_t (*g_GestureClock)() = Timing_Time;

namespace
{
// A queued event. It holds instance ids, not pointers, so an instance destroyed before dispatch is
// simply not found.
struct GestureEvent
{
    int32_t kind;
    int32_t map;
    uint32_t serial; // of the map made: a script's new map under the same id is kept
    std::vector<int32_t> targets;
};

// Owned here. A record is deleted one run after its release, so others should keep its touchId and
// look it up again.
std::vector<GestureTouch*> s_touches;
// Owned from Gesture_Add until the gesture's state is -1 or DeleteAll runs.
std::vector<CGesture*> s_gestures;
// Events stay listed after dispatch, and their maps with them, until the next DeleteEvents.
std::vector<GestureEvent> s_events;
// -1 means not counted yet; Gesture_Process counts once and keeps the result until
// Gesture_Shutdown.
int32_t s_objectCount = -1;
int32_t s_nextTouchId = 0;
int32_t s_nextGestureId = 0;

// Without a display's figure a pixel counts as 1/96 inch, so no distance divides by zero.
float Dpi(float dpi)
{
    return dpi > 0.0f ? dpi : 96.0f;
}

// The same rule as for the other input events: an instance whose counter is above the stamp waits
// for a later event.
bool Skipped(const CInstance* instance, int64_t stamp)
{
    return instance == nullptr || (instance->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0 ||
           instance->i_createcounter > stamp;
}

template <typename Visit> void ForEachListed(int32_t subtype, int64_t stamp, Visit&& visit)
{
    for (int32_t o = 0; o < EventList_Count(kGestureEventType, subtype); ++o)
    {
        CObject* object = Object_Data(EventList_Objects(kGestureEventType, subtype)[o]);
        if (object == nullptr || object->m_ownInstances == nullptr) continue;
        for (int32_t i = 0; i < object->m_ownInstanceCount; ++i)
        {
            CInstance* instance = object->m_ownInstances[i];
            if (!Skipped(instance, stamp)) visit(instance);
        }
    }
}

// Sums the listeners of kinds 0 to 12 and of their global twins 64 to 76. An object listening to
// several kinds is counted several times, which does no harm as only zero or not zero matters.
int32_t CountObjects()
{
    int32_t count = 0;
    for (int32_t kind = 0; kind <= kGestureRotateEnd; ++kind)
        count += EventList_Count(kGestureEventType, kind) + EventList_Count(kGestureEventType, kGestureGlobalBase + kind);
    return count;
}

void DeleteEvents()
{
    DsLock lock;
    for (GestureEvent& e : s_events)
    {
        const CDS_Map* map = e.map >= 0 ? DS_GetMap(e.map) : nullptr;
        // If a script destroyed the map and a new one took the same id, the serials differ and the
        // script's map survives.
        if (map != nullptr && map->m_serial == e.serial) DsMap_Destroy(e.map);
    }
    s_events.clear();
}

GestureTouch* TouchOfDevice(int32_t device)
{
    for (GestureTouch* t : s_touches)
        if (t->device == device) return t;
    return nullptr;
}

// Must run before the gestures, which read the samples and release flags set here.
void UpdateTouches(int64_t now)
{
    std::vector<GestureTouch*> kept;
    for (GestureTouch* t : s_touches)
    {
        // Marked in the previous run, so the gestures have had one full run to see the release.
        if (t->released)
        {
            delete t;
            continue;
        }
        if (IO_ButtonDown(1, t->device) != 0)
            t->AddSample(now, g_IOState.mouseX[t->device], g_IOState.mouseY[t->device]);
        else
        {
            // No sample is added on release: the ring still ends with the last position at which
            // the button was down.
            t->released = true;
            t->releaseTime = now;
        }
        kept.push_back(t);
    }
    s_touches.swap(kept);
    // Runs after the clean-up above, so a device released in one run and pressed in the next gets
    // a new record with a new touchId.
    for (int32_t device = 0; device < IO_DEVICES; ++device)
    {
        if (IO_ButtonDown(1, device) == 0 || TouchOfDevice(device) != nullptr) continue;
        auto* t = new GestureTouch();
        t->device = device;
        t->touchId = s_nextTouchId++;
        t->AddSample(now, g_IOState.mouseX[device], g_IOState.mouseY[device]);
        // Copied, because the ring overwrites its oldest entries during a long touch.
        t->start = *t->Latest();
        s_touches.push_back(t);
    }
}

// Two-finger gestures count as well, so a device that takes part in a pinch is not given a new
// single-finger gesture.
bool Followed(int32_t device)
{
    for (CGesture* g : s_gestures)
        if (g->UsesDevice(device)) return true;
    return false;
}

void DeleteAll()
{
    for (CGesture* g : s_gestures)
        delete g;
    s_gestures.clear();
    for (GestureTouch* t : s_touches)
        delete t;
    s_touches.clear();
    DeleteEvents();
}
} // namespace

// ---- Touches ----

const GestureSample* GestureTouch::Latest() const
{
    // head is the next slot to write, so the latest sample lies one behind it; adding the ring
    // size first keeps head 0 from going negative (0 + 64 - 1 = 63).
    return Count() >= 1 ? &ring[(head + kGestureRing - 1) % kGestureRing] : nullptr;
}

const GestureSample* GestureTouch::BeforeLatest() const
{
    return Count() >= 2 ? &ring[(head + kGestureRing - 2) % kGestureRing] : nullptr;
}

void GestureTouch::AddSample(int64_t now, int32_t x, int32_t y)
{
    const GestureSample* previous = Latest();
    GestureSample s = {now, x, y, float(x) / Dpi(g_DpiX), float(y) / Dpi(g_DpiY), 0.0f, 0.0f};
    if (previous != nullptr)
    {
        // Microseconds to seconds, so the velocities come out in inches per second.
        const double dt = double(now - previous->time) / 1000000.0;
        // Two samples with the same time would divide by zero; the velocity then stays 0.
        if (dt != 0.0)
        {
            s.velX = float((s.inchX - previous->inchX) / dt);
            s.velY = float((s.inchY - previous->inchY) / dt);
        }
    }
    ring[head] = s;
    head = (head + 1) % kGestureRing;
    // Equal head and tail would read as empty, so the oldest sample is given up. The 64th sample
    // fills slot 63, head returns to 0 and tail moves to 1: 63 samples remain.
    if (head == tail) tail = (head + 1) % kGestureRing;
}

// ---- Gestures ----

CGesture::CGesture(int32_t kind_, int64_t now) : id(s_nextGestureId++), kind(kind_), startTime(now), lastUpdate(now)
{
}

// For the recognisers, with the same fallback as the samples, so both measure in the same inches.
float Gesture_DpiX()
{
    return Dpi(g_DpiX);
}

float Gesture_DpiY()
{
    return Dpi(g_DpiY);
}

// Takes ownership. It may be called from within a Process, in which case the new gesture is
// processed in that same run.
void Gesture_Add(CGesture* gesture)
{
    s_gestures.push_back(gesture);
}

// Null once the record has been deleted; callers must be ready for that.
GestureTouch* Gesture_FindTouch(int32_t touchId)
{
    for (GestureTouch* t : s_touches)
        if (t->touchId == touchId) return t;
    return nullptr;
}

const std::vector<GestureTouch*>& Gesture_Touches()
{
    return s_touches;
}

const std::vector<CGesture*>& Gesture_Running()
{
    return s_gestures;
}

void Gesture_Process()
{
    // Gestures exist only for version 2 data.
    if (!g_IsDataVersion2) return;
    if (s_objectCount < 0) s_objectCount = CountObjects();
    // Without listeners no touches are followed at all.
    if (s_objectCount < 1) return;
    // Keeps the last run's maps until here, then frees them before anything new is posted.
    DeleteEvents();
    const int64_t now = g_GestureClock();
    UpdateTouches(now);
    std::vector<CGesture*> finished;
    // By index: gestures started during the walk join it.
    for (size_t i = 0; i < s_gestures.size(); ++i)
    {
        CGesture* g = s_gestures[i];
        g->Process(now);
        // Set after Process, so that inside Process lastUpdate is still the time of the previous
        // run; the drag takes its release speed from that.
        g->lastUpdate = now;
        if (g->state == -1) finished.push_back(g);
    }
    Gesture_DispatchEvents();
    for (CGesture* g : finished)
    {
        // Finished gestures leave the list before the loop below, so a button still held without a
        // follower starts afresh in this run.
        std::erase(s_gestures, g);
        delete g;
    }
    // Gestures started from here on are first processed in the next run.
    for (int32_t device = 0; device < IO_DEVICES; ++device)
        if (IO_ButtonDown(1, device) != 0 && !Followed(device)) Gesture_StartSingle(device, now);
    Gesture_StartPinches(now);
    // After the pinches, so the check for shared fingers already sees those just started.
    Gesture_StartRotations(now);
}

// Collects the ids of the kind's listeners that lie under a window point. Callers chain several
// kinds into one list with append.
void Gesture_AddTargets(int32_t kind, std::vector<int32_t>& list, bool append, float windowX, float windowY)
{
    if (!append) list.clear();
    // Only ids present before this call are checked for duplicates. With 100001 in the list, an
    // appended kind that finds 100001 and 100002 adds just the second.
    const size_t before = list.size();
    int32_t roomX = 0, roomY = 0;
    WindowToRoom(int32_t(windowX), int32_t(windowY), &roomX, &roomY);
    const int64_t stamp = g_EventDispatchCounter++;
    ForEachListed(kind, stamp, [&](CInstance* instance) {
        if (!instance->CollisionPoint(true, float(roomX), float(roomY))) return;
        if (append && before > 0)
            for (size_t i = 0; i < before; ++i)
                if (list[i] == instance->m_id) return;
        list.push_back(instance->m_id);
    });
}

void Gesture_PostEvent(int32_t kind, int32_t map, const std::vector<int32_t>& targets)
{
    DsLock lock;
    const CDS_Map* made = map >= 0 ? DS_GetMap(map) : nullptr;
    // The serial is noted at posting time, while the id is sure to mean this map; a missing map
    // stores 0.
    s_events.push_back({kind, map, made != nullptr ? made->m_serial : 0, targets});
}

void Gesture_DispatchEvents()
{
    // By index: an event's script may not post, but the list is read afresh each time.
    for (size_t i = 0; i < s_events.size(); ++i)
    {
        const int32_t kind = s_events[i].kind;
        // A copy, since a reference into s_events would not survive a change of the list while
        // scripts run.
        const std::vector<int32_t> targets = s_events[i].targets;
        g_EventDataMapId = s_events[i].map;
        const int64_t stamp = g_EventDispatchCounter++;
        for (int32_t id : targets)
        {
            if (id < 0) continue;
            CInstance* instance = Instance_FindById(id);
            // The target list may cover several kinds, so each instance is asked whether it
            // handles this one; one marked or deactivated since posting drops out.
            if (Skipped(instance, stamp) || instance->m_pObject == nullptr ||
                !instance->m_pObject->HasEvent(kGestureEventType, kind))
                continue;
            PerformEventFilteredCatch(instance, instance, kGestureEventType, kind);
        }
        const int64_t globalStamp = g_EventDispatchCounter++;
        // The global twin goes to all listeners wherever they are: a tap, kind 0, is also sent as
        // 64.
        ForEachListed(kGestureGlobalBase + kind, globalStamp, [&](CInstance* instance) {
            PerformEventFilteredCatch(instance, instance, kGestureEventType, kGestureGlobalBase + kind);
        });
        // Only event_data is reset; the map itself lives on until DeleteEvents.
        g_EventDataMapId = -1;
    }
}

void Gesture_Shutdown()
{
    DeleteAll();
    // The next game counts its own objects.
    s_objectCount = -1;
}

// ---- Built-ins ----

namespace
{
// Scripts speak in seconds, the settings are kept in microseconds: 0.5 becomes 500000. A call
// without an argument changes nothing.
void SetSeconds(int64_t* setting, RValue* args, int32_t argc)
{
    if (argc >= 1) *setting = int64_t(ArgToReal(args, 0) * 1000000.0);
}

void SetFloat(float* setting, RValue* args, int32_t argc)
{
    if (argc >= 1) *setting = ArgToFloat(args, 0);
}

// The setter's result is left as the caller prepared it.
#define GESTURE_SETTER(name, field, setter)                                                                 \
    void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)               \
    {                                                                                                       \
        setter(&g_GestureSettings.field, args, argc);                                                       \
    }
#define GESTURE_GETTER(name, expression)                                                                    \
    void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)               \
    {                                                                                                       \
        SetRealValue(&result, double(expression));                                                          \
    }

GESTURE_SETTER(F_GestureDragTime, dragTime, SetSeconds)
GESTURE_SETTER(F_GestureDragDistance, dragDistance, SetFloat)
GESTURE_SETTER(F_GestureFlickSpeed, flickSpeed, SetFloat)
GESTURE_SETTER(F_GestureDoubleTapTime, doubleTapTime, SetSeconds)
GESTURE_SETTER(F_GestureDoubleTapDistance, doubleTapDistance, SetFloat)
GESTURE_SETTER(F_GesturePinchDistance, pinchDistance, SetFloat)
GESTURE_SETTER(F_GesturePinchAngleTowards, pinchAngleTowards, SetFloat)
GESTURE_SETTER(F_GesturePinchAngleAway, pinchAngleAway, SetFloat)
GESTURE_SETTER(F_GestureRotateTime, rotateTime, SetSeconds)
GESTURE_SETTER(F_GestureRotateAngle, rotateAngle, SetFloat)

void F_GestureTapCount(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    if (argc >= 1) g_GestureSettings.tapCount = ArgToBool(args, 0);
}

// Times go back to seconds: the default 160000 reads as 0.16.
GESTURE_GETTER(F_GestureGetDragTime, double(g_GestureSettings.dragTime) / 1000000.0)
GESTURE_GETTER(F_GestureGetDragDistance, g_GestureSettings.dragDistance)
GESTURE_GETTER(F_GestureGetFlickSpeed, g_GestureSettings.flickSpeed)
GESTURE_GETTER(F_GestureGetDoubleTapTime, double(g_GestureSettings.doubleTapTime) / 1000000.0)
GESTURE_GETTER(F_GestureGetDoubleTapDistance, g_GestureSettings.doubleTapDistance)
GESTURE_GETTER(F_GestureGetPinchDistance, g_GestureSettings.pinchDistance)
GESTURE_GETTER(F_GestureGetPinchAngleTowards, g_GestureSettings.pinchAngleTowards)
GESTURE_GETTER(F_GestureGetPinchAngleAway, g_GestureSettings.pinchAngleAway)
GESTURE_GETTER(F_GestureGetRotateTime, double(g_GestureSettings.rotateTime) / 1000000.0)
GESTURE_GETTER(F_GestureGetRotateAngle, g_GestureSettings.rotateAngle)
GESTURE_GETTER(F_GestureGetTapCount, g_GestureSettings.tapCount ? 1 : 0)

#undef GESTURE_SETTER
#undef GESTURE_GETTER
} // namespace

// Eleven setters with one argument, then the eleven getters with none. The size is fixed by
// kGestureBuiltinCount, so a new row needs the constant raised, and a constant too high would
// leave zeroed rows.
const BuiltinTableRow g_GestureBuiltins[kGestureBuiltinCount] = {
    {"gesture_drag_time", F_GestureDragTime, 1},
    {"gesture_drag_distance", F_GestureDragDistance, 1},
    {"gesture_flick_speed", F_GestureFlickSpeed, 1},
    {"gesture_double_tap_time", F_GestureDoubleTapTime, 1},
    {"gesture_double_tap_distance", F_GestureDoubleTapDistance, 1},
    {"gesture_pinch_distance", F_GesturePinchDistance, 1},
    {"gesture_pinch_angle_towards", F_GesturePinchAngleTowards, 1},
    {"gesture_pinch_angle_away", F_GesturePinchAngleAway, 1},
    {"gesture_rotate_time", F_GestureRotateTime, 1},
    {"gesture_rotate_angle", F_GestureRotateAngle, 1},
    {"gesture_tap_count", F_GestureTapCount, 1},
    {"gesture_get_drag_time", F_GestureGetDragTime, 0},
    {"gesture_get_drag_distance", F_GestureGetDragDistance, 0},
    {"gesture_get_flick_speed", F_GestureGetFlickSpeed, 0},
    {"gesture_get_double_tap_time", F_GestureGetDoubleTapTime, 0},
    {"gesture_get_double_tap_distance", F_GestureGetDoubleTapDistance, 0},
    {"gesture_get_pinch_distance", F_GestureGetPinchDistance, 0},
    {"gesture_get_pinch_angle_towards", F_GestureGetPinchAngleTowards, 0},
    {"gesture_get_pinch_angle_away", F_GestureGetPinchAngleAway, 0},
    {"gesture_get_rotate_time", F_GestureGetRotateTime, 0},
    {"gesture_get_rotate_angle", F_GestureGetRotateAngle, 0},
    {"gesture_get_tap_count", F_GestureGetTapCount, 0},
};

void Gesture_RegisterBuiltins()
{
    BuiltinRegistry_AddTable(g_GestureBuiltins);
}
