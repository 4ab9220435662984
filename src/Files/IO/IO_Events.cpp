// The frame's input turned into object events: keyboard, key press and key release per key and
// for "any" and "no" key, then the mouse buttons, enter and leave, and the wheel.
#include <initializer_list>

#include "Files/Code/Event_Dispatch.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Runner/Runner_DataVersion.h"

namespace
{
// Event types as the event lists number them; each is passed to Dispatch together with a subtype.
constexpr int32_t kKeyboard = 5, kMouse = 6, kKeyPress = 9, kKeyRelease = 10;
// These are subtypes of kMouse, not types, so the 10 here does not clash with kKeyRelease.
constexpr int32_t kMouseEnter = 10, kMouseLeave = 11;

// The pointer in room coordinates. Events_Mouse writes it before its first Dispatch, and
// UnderMouse tests against it for the rest of that pass.
int32_t s_mouseRoomX = 0, s_mouseRoomY = 0;

// The comparison is strict: an instance whose counter equals the stamp still takes part, so the
// stamp must be read before the counter is raised.
bool Skipped(const CInstance* instance, int64_t stamp)
{
    return instance == nullptr || (instance->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0 ||
           instance->i_createcounter > stamp;
}

bool UnderMouse(CInstance* instance)
{
    return instance->CollisionPoint(true, float(s_mouseRoomX), float(s_mouseRoomY));
}

// Every instance of the objects listed for (type, subtype) that takes part; the count is read
// again after each object, and instances appended by an event are skipped by the stamp.
template <typename Visit> void ForEachListed(int32_t type, int32_t subtype, int64_t stamp, Visit&& visit)
{
    for (int32_t o = 0; o < EventList_Count(type, subtype); ++o)
    {
        // The list is fetched again for each object instead of being held in a pointer, because a
        // script run by visit may change it.
        CObject* object = Object_Data(EventList_Objects(type, subtype)[o]);
        if (object == nullptr || object->m_ownInstances == nullptr) continue;
        for (int32_t i = 0; i < object->m_ownInstanceCount; ++i)
        {
            // Array and count are read through the object on every step, so an array moved by a
            // growing object is followed.
            CInstance* instance = object->m_ownInstances[i];
            if (!Skipped(instance, stamp)) visit(instance);
        }
    }
}

void Dispatch(int32_t type, int32_t subtype, bool underPointer)
{
    // The old value becomes the stamp and the counter moves on. With the counter at 100 the stamp
    // is 100: an instance holding 100 runs, one holding 101 is skipped.
    const int64_t stamp = g_EventDispatchCounter++;
    ForEachListed(type, subtype, stamp, [&](CInstance* instance) {
        // The hit test comes right before the instance's own event, after the scripts of the
        // instances ahead of it.
        if (underPointer && !UnderMouse(instance)) return;
        PerformEventFilteredCatch(instance, instance, type, subtype);
    });
}

bool HeldOrPressed(int32_t button)
{
    // A button pressed and let go within one frame may no longer be down, so the press alone
    // counts as held too.
    return IO_ButtonDown(button, 0) != 0 || IO_ButtonPressed(button, 0) != 0;
}

// For each held button, subtypes 0 to 2 go to the instances under the pointer and 50 to 52 to all
// listeners. Button 2 gives 1 and 51.
void HeldButtons()
{
    bool any = false;
    for (int32_t button = 1; button <= 3; ++button)
        if (HeldOrPressed(button))
        {
            any = true;
            Dispatch(kMouse, button - 1, true);
            Dispatch(kMouse, 49 + button, false);
        }
    // Subtype 3 is the "no button" event, sent once and only under the pointer.
    if (!any) Dispatch(kMouse, 3, true);
}

void EnterLeave()
{
    // Serves as a mark here: an instance that has been updated carries this value and fails the
    // test below when the second list reaches it.
    const int64_t update = g_EventDispatchCounter++;
    for (int32_t subtype : {kMouseEnter, kMouseLeave})
        for (int32_t o = 0; o < EventList_Count(kMouse, subtype); ++o)
        {
            CObject* object = Object_Data(EventList_Objects(kMouse, subtype)[o]);
            if (object == nullptr || object->m_ownInstances == nullptr) continue;
            for (int32_t i = 0; i < object->m_ownInstanceCount; ++i)
            {
                CInstance* instance = object->m_ownInstances[i];
                // Below the stamp only: an object with both events is updated once.
                if (instance == nullptr || (instance->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0 ||
                    instance->i_createcounter >= update)
                    continue;
                // Later stamps are larger, so the mark does not keep the instance out of the
                // dispatch below or of the next frame.
                instance->i_createcounter = update;
                const uint16_t v = UnderMouse(instance) ? 1 : 2;
                // The low two bits hold the present place (1 over, 2 outside), the next two what
                // changed. Outside to over: (2 ^ 1) << 2 | 1 = 13. Staying over: 0 | 1 = 1. Over
                // to outside: (1 ^ 2) << 2 | 2 = 14.
                instance->m_mouseOverState = uint16_t((((instance->m_mouseOverState & 3) ^ v) << 2) | v);
            }
        }
    // Scripts run only in this second pass, so none of them can move an instance before its state
    // has been worked out.
    for (int32_t subtype : {kMouseEnter, kMouseLeave})
    {
        // Enter needs "over" and its change bit (13 & 5 = 5), leave needs "outside" and its change
        // bit (14 & 10 = 10).
        const uint16_t bits = subtype == kMouseEnter ? 0x5 : 0xA;
        const int64_t stamp = g_EventDispatchCounter++;
        ForEachListed(kMouse, subtype, stamp, [&](CInstance* instance) {
            if ((instance->m_mouseOverState & bits) == bits)
                PerformEventFilteredCatch(instance, instance, kMouse, subtype);
        });
    }
}
} // namespace

void Events_Keyboard()
{
    const IOState& s = g_IOState;
    // Seeded from the summary flags because the loop starts at key 8, so a key noted only there
    // still counts as "any".
    bool held = s.anyKeyHeld != 0 || s.anyKeyPressed != 0;
    bool pressed = s.anyKeyPressed != 0, released = s.anyKeyReleased != 0;
    for (int32_t k = 8; k < IO_KEYS; ++k)
    {
        if (IO_KeyDown(k) != 0 || IO_KeyPressed(k) != 0)
        {
            // For one key the order is keyboard, press, release. A key pressed and released in the
            // same frame gets all three.
            Dispatch(kKeyboard, k, false);
            held = true;
            if (IO_KeyPressed(k) != 0)
            {
                Dispatch(kKeyPress, k, false);
                pressed = true;
            }
        }
        if (IO_KeyReleased(k) != 0)
        {
            Dispatch(kKeyRelease, k, false);
            released = true;
        }
    }
    // Subtype 1 is "any key" and 0 "no key"; exactly one of them goes out per type, after the
    // events of the single keys.
    Dispatch(kKeyboard, held ? 1 : 0, false);
    Dispatch(kKeyPress, pressed ? 1 : 0, false);
    Dispatch(kKeyRelease, released ? 1 : 0, false);
}

void Events_Mouse()
{
    const ProfileStage stage(9); // "HandleMouse"
    // The window-visible flag is never cleared on this platform, so the mouse events always run.
    Gesture_Process();
    // Read once, after the gesture events have run their scripts, so the button and enter/leave
    // tests below share one point.
    s_mouseRoomX = GetViewsMouseX(0);
    s_mouseRoomY = GetViewsMouseY(0);
    // Held events come before the press events for older data and after them for version 2; the
    // two calls exclude each other.
    if (!g_IsDataVersion2) HeldButtons();
    for (int32_t button = 1; button <= 3; ++button)
        if (IO_ButtonPressed(button, 0) != 0)
        {
            // Press subtypes: 4 to 6 under the pointer, 12 for a press anywhere, 53 to 55 per
            // button anywhere. Two buttons pressed together send 12 twice.
            Dispatch(kMouse, button + 3, true);
            Dispatch(kMouse, 12, false);
            Dispatch(kMouse, button + 52, false);
        }
    if (g_IsDataVersion2) HeldButtons();
    for (int32_t button = 1; button <= 3; ++button)
        if (IO_ButtonReleased(button, 0) != 0)
        {
            // Release follows the same pattern with 7 to 9, 13 and 56 to 58.
            Dispatch(kMouse, button + 6, true);
            Dispatch(kMouse, 13, false);
            Dispatch(kMouse, button + 55, false);
        }
    EnterLeave();
    if (IO_WheelUp(0) != 0) Dispatch(kMouse, 60, false);
    if (IO_WheelDown(0) != 0) Dispatch(kMouse, 61, false);
}
