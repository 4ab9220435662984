// Running an instance's events: the one entry PerformEvent with its nesting limit and the current
// event context, the room-change filter, the catching form engine code calls, events for every
// instance, timeline moments, and the display names of events and keys.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Object/Object_Class.h" // CEvent, CObject, CInstance
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"

// The current event context lives beside the error reporter (VM_Error.h): g_CurrentEventObject,
// g_CurrentEventType, g_CurrentEventNumber.
extern int32_t g_PerformEventDepth;
// Read by `argument_relative`; event code always sees 0.
extern bool g_ArgumentRelative;
// An event's run sees argument_relative off, and the caller's setting comes back after it. It is
// off nearly always: written only when it differs, the scope costs an event no store.
struct EventRelativeScope
{
    bool saved = g_ArgumentRelative;
    EventRelativeScope()
    {
        if (saved) g_ArgumentRelative = false;
    }
    ~EventRelativeScope()
    {
        if (g_ArgumentRelative != saved) g_ArgumentRelative = saved;
    }
};
// An event's result is mostly nothing: only strings, arrays and pointers have anything to free.
inline void DropEventResult(RValue* result)
{
    const uint32_t kind = result->kind & KIND_MASK;
    if (KindNeedsFree(kind))
        FreeValue(result);
}

constexpr int32_t PERFORM_EVENT_MAX_DEPTH = 32;

// Saves the current event context and puts it back however the scope is left.
struct EventContextScope
{
    EventContextScope(int32_t object, int32_t type, int32_t number)
        : savedObject(g_CurrentEventObject), savedType(g_CurrentEventType), savedNumber(g_CurrentEventNumber)
    {
        g_CurrentEventObject = object;
        g_CurrentEventType = type;
        g_CurrentEventNumber = number;
    }
    ~EventContextScope()
    {
        g_CurrentEventObject = savedObject;
        g_CurrentEventType = savedType;
        g_CurrentEventNumber = savedNumber;
    }
    EventContextScope(const EventContextScope&) = delete;
    EventContextScope& operator=(const EventContextScope&) = delete;
    int32_t savedObject, savedType, savedNumber;
};

struct EventDepthScope
{
    EventDepthScope() { ++g_PerformEventDepth; }
    ~EventDepthScope() { --g_PerformEventDepth; }
    EventDepthScope(const EventDepthScope&) = delete;
    EventDepthScope& operator=(const EventDepthScope&) = delete;
};

// The last event looked up. An object's events are looked up once per instance in a row, so the
// hash probe is left out while the object, key and every event map are the same. Keyed by the
// object itself, not its index: tables of objects may be handed in and out whole.
struct EventLookupMemo
{
    const CObject* object = nullptr;
    EventKey key = 0;
    const CEvent* event = nullptr;
    uint64_t version = 0;
};
extern EventLookupMemo g_EventLookupMemo;

// object->FindEvent(type, number), through the memo.
inline const CEvent* Event_LookUp(const CObject* object, int32_t type, int32_t number)
{
    EventLookupMemo& memo = g_EventLookupMemo;
    const EventKey key = MakeEventKey(type, number);
    if (memo.object == object && memo.key == key && memo.version == g_EventMapVersion) [[likely]]
        return memo.event;
    const CEvent* event = object->FindEvent(type, number);
    memo.object = object;
    memo.key = key;
    memo.event = event;
    memo.version = g_EventMapVersion;
    return event;
}

// PerformEvent's steps: the object's event, the nesting limit, then run(event) inside the depth and
// the event context. Inline, so that the catching form runs them in one frame with the run.
template <typename Run>
[[gnu::always_inline]] inline void Event_RunFound(int32_t objectIndex, int32_t type, int32_t number, Run&& run)
{
    const CObject* object = Object_Data(objectIndex);
    if (object == nullptr) return;
    const CEvent* event = Event_LookUp(object, type, number);
    if (event == nullptr) return;
    if (g_PerformEventDepth >= PERFORM_EVENT_MAX_DEPTH)
    {
        // The reporter raises unless errors are suppressed; the depth is untouched either way.
        ReportScriptError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    const EventDepthScope depth;
    const EventContextScope context(event->m_ownerIndex, type, number);
    run(event);
}

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number);
void PerformEventFiltered(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number);
void PerformEventForAll(int32_t type, int32_t number);
void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex);

class CRoom;
// Event_PassesRoomChangeFilter while a room change is pending.
bool Event_PassesPendingRoomChange(const CInstance* self, int32_t type);
// Whether the room-change filter lets an event of the type run for the instance now. Inline: every
// event of every instance passes it.
inline bool Event_PassesRoomChangeFilter(const CInstance* self, int32_t type)
{
    if (g_CurrentRoom == nullptr) return false;
    if (type == EVENT_CLEANUP) return !g_ErrorRaised;
    if (RoomChangeCode == -1) return true;
    return Event_PassesPendingRoomChange(self, type);
}

// PerformEventFilteredCatch once its filter has passed, in one frame with the run (VM_Exec.cpp):
// self's object's event, the nesting limit, the depth and event context, the code run as
// Code_ExecuteEvent runs it, and a script exception that escapes reported as uncaught.
void VM_PerformEventCatch(CInstance* self, CInstance* other, int32_t type, int32_t number);
// The common entry of engine code: the filter, the object from self, an escaping script exception
// reported as uncaught. The filter only reads, so it may stand outside the catch.
inline void PerformEventFilteredCatch(CInstance* self, CInstance* other, int32_t type, int32_t number)
{
    if (self != nullptr && Event_PassesRoomChangeFilter(self, type))
        VM_PerformEventCatch(self, other, type, number);
}

void Event_Execute(const CEvent* event, CInstance* self, CInstance* other);
const CEvent* Event_Find(int32_t objectIndex, int32_t type, int32_t number, int32_t* ownerIndex);

// Holder set-up for the object and timeline loaders (EventCode_Clear, Event_CreateCode: Object_Class.h).
bool Event_Compile(CEvent* event);
void Event_Release(CEvent* event);
void Event_Prepare(CEvent* event);

const char* Event_GetDisplayName(int32_t type, int32_t number);
const char* Event_GetShortName(int32_t type, int32_t number);
const char* Key_GetName(int32_t key);
const char* Event_GetStepPrefix(int32_t number);
const char* Event_GetMouseName(int32_t number);
const char* Event_GetOtherName(int32_t number);
const char* Event_GetAsyncName(int32_t number);
