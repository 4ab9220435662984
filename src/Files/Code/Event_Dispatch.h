// Running an instance's events: the one entry PerformEvent with its nesting limit and the current
// event context, the room-change filter, the catching form engine code calls, events for every
// instance, timeline moments, and the display names of events and keys.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"
#include "Files/Object/Object_Class.h" // CEvent, CObject, CInstance

// The current event context lives beside the error reporter (VM_Error.h): g_CurrentEventObject,
// g_CurrentEventType, g_CurrentEventNumber.
extern int32_t g_PerformEventDepth;
// Read by `argument_relative`; event code always sees 0.
extern bool g_ArgumentRelative;
// An event's run sees argument_relative off, and the caller's setting comes back after it.
struct EventRelativeScope
{
    bool saved = g_ArgumentRelative;
    EventRelativeScope() { g_ArgumentRelative = false; }
    ~EventRelativeScope() { g_ArgumentRelative = saved; }
};
// An event's result is mostly nothing: only strings, arrays and pointers have anything to free.
inline void DropEventResult(RValue* result)
{
    const uint32_t kind = result->kind & KIND_MASK;
    if (KindNeedsFree(kind))
        FreeValue(result);
}

constexpr int32_t PERFORM_EVENT_MAX_DEPTH = 32;

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number);
void PerformEventFiltered(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number);
// The common entry of engine code: the filter, the object from self, an escaping script exception
// reported as uncaught.
void PerformEventFilteredCatch(CInstance* self, CInstance* other, int32_t type, int32_t number);
void PerformEventForAll(int32_t type, int32_t number);
void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex);

// Whether the room-change filter lets an event of the type run for the instance now.
bool Event_PassesRoomChangeFilter(const CInstance* self, int32_t type);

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
