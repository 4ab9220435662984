/*
 * Runs an object's event code for instances and turns event and key numbers into readable names. A
 * perform call looks the event up through a shared memo, then runs it inside a nesting count and a
 * current-event context that are both restored afterwards; the filtered form first asks whether a
 * pending room change lets the type through. Timeline moments set the context themselves and skip
 * the lookup and the nesting count. The name functions return either literals or one of two static
 * buffers, so a returned name may last only until the next such call.
 */
#include "Files/Code/Event_Dispatch.h"
#include "Files/TimeLine/TimeLine_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Error.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/Support/Support_Numbers.h"

// The event now running, as owner object, type and number. EventContextScope sets the three
// together and puts the outer event's values back, so nested events see their own context; -1
// stands here until a first event runs.
int32_t g_CurrentEventObject = -1;
int32_t g_CurrentEventType = 0;
int32_t g_CurrentEventNumber = 0;
// Events nested at this moment. Event_RunFound refuses to go deeper once this reaches 32, so a
// 33rd nested event is reported instead of run.
int32_t g_PerformEventDepth = 0;
bool g_ArgumentRelative = false;
// The memo's version starts behind, so its first look is a miss.
uint64_t g_EventMapVersion = 1;
// Remembers failed lookups (a null event) as well as found ones. A hit depends on
// g_EventMapVersion being unchanged, so a change to an event map has to change that number too, or
// a stale answer is returned.
EventLookupMemo g_EventLookupMemo;


namespace
{
// Types that still run for persistent instances or rooms while a room change is pending:
// create, destroy, alarm, other and pre-create.
constexpr uint32_t kPendingChangeTypes = 0x4087;
} // namespace

// Needs g_CurrentRoom to be set: it is read without a test whenever self is null or not
// persistent. Event_PassesRoomChangeFilter rules out a null room before calling.
bool Event_PassesPendingRoomChange(const CInstance* self, int32_t type)
{
    const bool persistent = (self != nullptr && (self->m_instFlags & IF_PERSISTENT) != 0) || g_CurrentRoom->m_persistent;
    // The range test keeps the shift valid and refuses unknown types. Type 7 gives 0x4087 >> 7 =
    // 0x81, whose low bit is set, so it passes; type 3 gives 0x810, low bit clear, so it is held
    // back.
    return persistent && type >= 0 && type <= 14 && ((kPendingChangeTypes >> type) & 1) != 0;
}

namespace
{
[[gnu::always_inline]] inline void RunEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                                            int32_t number)
{
    Event_RunFound(objectIndex, type, number, [&](const CEvent* event) { Event_Execute(event, self, other); });
}
} // namespace

// Applies no room-change filter: the event runs even while a change is pending. An object or event
// that is not found ends the call silently.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number)
{
    RunEvent(self, other, objectIndex, type, number);
}

// The filter also fails when there is no current room, so nothing runs then.
void PerformEventFiltered(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t number)
{
    if (!Event_PassesRoomChangeFilter(self, type)) return;
    RunEvent(self, other, objectIndex, type, number);
}

// Walks the room's active list and runs each instance's own event. Nothing starts when a room
// change is already pending, but a change asked for during the walk does not end it: the remaining
// instances are then filtered one by one.
void PerformEventForAll(int32_t type, int32_t number)
{
    if (RoomChangeCode != -1 || g_CurrentRoom == nullptr) return;
    CInstance* next = nullptr;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = next)
    {
        // Taken before the event runs, because the event may change the instance's links.
        next = inst->m_pNextActive;
        if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0) continue;
        // Read again per instance: an event may ask for a room change during the walk.
        if (g_CurrentRoom == nullptr) return;
        // Cleanup depends only on no error having been raised. Create, once a change is pending,
        // needs a persistent instance or room. Other types go through the common filter.
        bool run;
        if (type == EVENT_CLEANUP)
            run = !g_ErrorRaised;
        else if (type == EVENT_CREATE)
            run = RoomChangeCode == -1 || (inst->m_instFlags & IF_PERSISTENT) != 0 || g_CurrentRoom->m_persistent;
        else
            run = Event_PassesRoomChangeFilter(inst, type);
        if (run) PerformEvent(inst, inst, inst->m_objectIndex, type, number);
    }
}

// Runs one moment of a timeline, unless a room change is pending, the moment is not found or it
// holds no action.
void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex)
{
    if (RoomChangeCode != -1) return;
    uintptr_t word = 0;
    float time = 0.0f;
    if (!TimeLine_GetMoment(timelineIndex, momentIndex, &word, &time) || word == 0) return;
    // The context names the timeline in place of an object and the moment's time in place of an
    // event number, under a type of its own, 100000. It is restored on every way out.
    EventContextScope context(timelineIndex, 100000, Number_ToInt32(time));
    // The word is tagged by its lowest bit. Odd means a script, with its index in the bits above:
    // 11 gives script 5. Even means a CEvent pointer, which works only because such objects lie at
    // even addresses.
    if ((word & 1) != 0)
    {
        RValue result;
        SetUndefined(&result);
        Script_Perform(int32_t(word >> 1), self, other, 0, &result, nullptr);
        FreeValue(&result);
    }
    else
        Event_Execute(reinterpret_cast<const CEvent*>(word), self, other);
}

// Touches neither the nesting count nor the event context, so callers set up what they need first.
// The event must not be null.
void Event_Execute(const CEvent* event, CInstance* self, CInstance* other)
{
    Code_ExecuteEvent(self, other, event->m_pCode);
}

// Writes ownerIndex in every case, so it must not be null. On failure it holds the index asked
// for; on success, the object that owns the event, which can be a different one.
const CEvent* Event_Find(int32_t objectIndex, int32_t type, int32_t number, int32_t* ownerIndex)
{
    *ownerIndex = objectIndex;
    const CObject* object = Object_Data(objectIndex);
    if (object == nullptr) return nullptr;
    const CEvent* event = Event_LookUp(object, type, number);
    if (event != nullptr) *ownerIndex = event->m_ownerIndex;
    return event;
}

// Only drops the pointer; the CCode it named is not deleted here.
void EventCode_Clear(CEvent* event)
{
    event->m_pCode = nullptr;
}

// Returns true even when no code was made, so the result does not tell whether the event has any.
// In those cases m_pCode keeps its earlier value, which is why it should be cleared beforehand.
bool Event_CreateCode(CEvent* event, const uint8_t* actionList)
{
    if (!g_GameData.codePresent || actionList == nullptr) return true;
    // The loader has checked the list; the action record is checked here before its word is read.
    if (ReadU32(actionList) == 0) return true;
    // The word after the first is an offset from the image base. Only this one action record is
    // read, whatever the first word says beyond being nonzero.
    const uint32_t actionOffset = ReadU32(actionList + 4);
    // 36 bytes cover the code index exactly: it is the four bytes from offset 32.
    if (!GameData_InImage(actionOffset, 36)) return true;
    const int32_t codeIndex = int32_t(ReadU32(g_GameData.base + actionOffset + 32));
    event->m_pCode = new CCode(codeIndex, 0);
    return true;
}

// There is no compile step, so this reports success without looking at the event.
bool Event_Compile(CEvent*)
{
    return true;
}
void Event_Release(CEvent*) {}
void Event_Prepare(CEvent*) {}

// ---- Names ----

namespace
{
char s_eventName[512];
// Kept apart from s_eventName because the event names print a key name into that buffer, and
// snprintf must not read from the buffer it writes.
char s_keyName[64];

// Indexed directly by event number, so the null gaps must stay to hold later names in place: 16 is
// "Joystick 1 Left", 50 "Glob Left Button", 61 "Mouse Wheel Down".
const char* const kMouseNames[62] = {
    "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed",
    "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
    nullptr, nullptr, nullptr, nullptr, "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up",
    "Joystick 1 Down", nullptr, "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3",
    "Joystick 1 Button 4", "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7",
    "Joystick 1 Button 8", nullptr, nullptr, "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up",
    "Joystick 2 Down", nullptr, "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3",
    "Joystick 2 Button 4", "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7",
    "Joystick 2 Button 8", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Glob Left Button",
    "Glob Right Button", "Glob Middle Button", "Glob Left Pressed", "Glob Right Pressed", "Glob Middle Pressed",
    "Glob Left Released", "Glob Right Released", "Glob Middle Released", nullptr, "Mouse Wheel Up",
    "Mouse Wheel Down"};

const char* const kUserNames[16] = {"User Defined 0",  "User Defined 1",  "User Defined 2",  "User Defined 3",
                                    "User Defined 4",  "User Defined 5",  "User Defined 6",  "User Defined 7",
                                    "User Defined 8",  "User Defined 9",  "User Defined 10", "User Defined 11",
                                    "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15"};
const char* const kOutsideViewNames[8] = {"Outside View 0", "Outside View 1", "Outside View 2", "Outside View 3",
                                          "Outside View 4", "Outside View 5", "Outside View 6", "Outside View 7"};
const char* const kBoundaryViewNames[8] = {"Boundary View 0", "Boundary View 1", "Boundary View 2",
                                           "Boundary View 3", "Boundary View 4", "Boundary View 5",
                                           "Boundary View 6", "Boundary View 7"};
// Entry 0 belongs to number 60, so 72 gives entry 12, "Save-Load". The two unknown entries hold
// the places of 64 and 65.
const char* const kAsyncNames[16] = {"Image Loaded", "Sound Loaded", "HTTP",     "Dialog",          "<unknown>",
                                     "<unknown>",    "IAP",          "Cloud",    "Networking",      "Steam",
                                     "Social",       "Push",         "Save-Load", "Audio Recording", "Audio Playback",
                                     "System Event"};
} // namespace

// Fixed names are literals; the computed ones share s_keyName and are overwritten by the next
// computed name.
const char* Key_GetName(int32_t key)
{
    switch (key)
    {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // Digits and capital letters have their ASCII codes as key codes, so 65 prints "A-key". The
    // later ranges subtract a base: 101 gives "Keypad-5" and 123 gives "F12".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90))
        snprintf(s_keyName, sizeof s_keyName, "%c-key", char(key));
    else if (key >= 96 && key <= 105)
        snprintf(s_keyName, sizeof s_keyName, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        snprintf(s_keyName, sizeof s_keyName, "F%d", key - 111);
    else
        return "<unknown>";
    return s_keyName;
}

const char* Event_GetMouseName(int32_t number)
{
    // The range is tested before the table is read; a gap in the table counts as unknown too.
    if (number < 0 || number > 61 || kMouseNames[number] == nullptr) return "<unknown>";
    return kMouseNames[number];
}

const char* Event_GetOtherName(int32_t number)
{
    switch (number)
    {
    case 0: return "Outside Room";
    case 1: return "Intersect Boundary";
    case 2: return "Game Start";
    case 3: return "Game End";
    case 4: return "Room Start";
    case 5: return "Room End";
    case 6: return "No More Lives";
    case 7: return "Animation End";
    case 8: return "End Of Path";
    case 9: return "No More Health";
    case 30: return "Close Button";
    case 58: return "Animation Update";
    default: break;
    }
    // Each range matches its table's length: 25 gives "User Defined 15", 47 "Outside View 7" and
    // 57 "Boundary View 7". Widening a range needs more entries in its table.
    if (number >= 10 && number <= 25) return kUserNames[number - 10];
    if (number >= 40 && number <= 47) return kOutsideViewNames[number - 40];
    if (number >= 50 && number <= 57) return kBoundaryViewNames[number - 50];
    return "<unknown>";
}

const char* Event_GetAsyncName(int32_t number)
{
    if (number < 60 || number > 75) return "<unknown>";
    return kAsyncNames[number - 60];
}

const char* Event_GetStepPrefix(int32_t number)
{
    return number == 1 ? "Begin" : number == 2 ? "End" : "";
}

// Composed names share s_eventName with Event_GetShortName, so copy one before asking for another.
const char* Event_GetDisplayName(int32_t type, int32_t number)
{
    char* out = s_eventName;
    const size_t size = sizeof s_eventName;
    switch (type)
    {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: snprintf(out, size, "Alarm Event for alarm %d", number); return out;
    case 3: snprintf(out, size, " Step Event%d", number); return out;
    case 4: snprintf(out, size, " Step Event%s", Object_NameOf(number)); return out;
    case 5: snprintf(out, size, "Keyboard Event for %s Key", Key_GetName(number)); return out;
    case 6: snprintf(out, size, "Mouse Event for %s", Event_GetMouseName(number)); return out;
    case 7:
        // Type 7 covers two groups split at 60: 62 gives "Async Event: HTTP", while 2 gives "Other
        // Event: Game Start".
        if (number >= 60)
            snprintf(out, size, "Async Event: %s", Event_GetAsyncName(number));
        else
            snprintf(out, size, "Other Event: %s", Event_GetOtherName(number));
        return out;
    case 8: return "Draw Event";
    case 9: snprintf(out, size, "Key Press Event for %s Key", Key_GetName(number)); return out;
    case 10: snprintf(out, size, "Key Release Event for %s Key", Key_GetName(number)); return out;
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
}

// Several types hand back the helper's own pointer, so the result may lie in s_eventName, in
// s_keyName or in a string held elsewhere. Treat it as short-lived and do not free it.
const char* Event_GetShortName(int32_t type, int32_t number)
{
    char* out = s_eventName;
    const size_t size = sizeof s_eventName;
    switch (type)
    {
    case 0: return "Create";
    case 1: return "Destroy";
    case 2: snprintf(out, size, "Alarm %d", number); return out;
    // The prefix brings no space: number 1 gives "BeginStep", 2 "EndStep" and others plain "Step".
    case 3: snprintf(out, size, "%s%s", Event_GetStepPrefix(number), "Step"); return out;
    // For this type the number is an object index, so the name is that object's.
    case 4: return Object_NameOf(number);
    case 5: return Key_GetName(number);
    case 6: return Event_GetMouseName(number);
    case 7: return number >= 60 ? Event_GetAsyncName(number) : Event_GetOtherName(number);
    case 8: return "Draw";
    case 9: snprintf(out, size, "press %s", Key_GetName(number)); return out;
    case 10: snprintf(out, size, "release %s", Key_GetName(number)); return out;
    case 14: return "PreCreate";
    default: return "<Unknown Event>";
    }
}
