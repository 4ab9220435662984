// The global built-in variables: arguments of the running script, the room with its legacy
// backgrounds and views, the game state, input, dates, the current event and the error state.
// Their ids follow the instance built-ins in registration order.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_ErrorConsole.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Linux/LoomcraftM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Utf8.h"
#include "Files/Support/Support_Various.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Support/Linux/Support_FileM.h"

// Gives scripts named access to engine state: a name is bound to a getter that fills an RValue
// and, where writing is allowed, to a setter that converts the script's value and stores it. The
// functions return true to let the script carry on and return false only after reporting a script
// error. Much of the state hangs off g_CurrentRoom, which may be null; getters then answer with a
// fallback and setters of room fields drop the write. Macros generate the repetitive pairs, so a
// name such as Get_view_angle exists only as a macro argument. RegisterGlobalBuiltins ties names
// to functions, and has to run once the instance built-ins are in the table.
int32_t g_FontTexturePageSize = 1024;

namespace
{
// Writes a number straight over out without releasing what was there, so out must not own a string
// or an array when a getter is called.
void Real(RValue* out, double value)
{
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}
// Only the flags are set here; InitStringValue is left to supply the kind and the string itself.
void Text(RValue* out, const char* text)
{
    out->flags = 0;
    InitStringValue(out, text);
}
// The kind is masked before the comparison, so extra bits outside KIND_MASK do not stop a string
// from being recognised.
bool IsString(const RValue* value) { return (value->kind & KIND_MASK) == VALUE_STRING; }
double In(RValue* value) { return Builtin_Real(value); }
// Written as a Boolean: the rounded value above 0.5.
bool AsBool(RValue* value) { return Builtin_Round(In(value)) > 0; }

// Generates a getter only. The expression is pasted into its body, so it is evaluated again on
// each read and gives the current state, not the state at registration. Despite the name, many of
// these variables are writable: their Set_ function is then written by hand next to the macro
// line.
#define READ_ONLY_REAL(name, expr)                                                                                   \
    bool Get_##name(CInstance*, int32_t, RValue* out)                                                                \
    {                                                                                                                \
        Real(out, double(expr));                                                                                     \
        return true;                                                                                                 \
    }

// ---- Arguments ----
// Writes reach only the arguments the script was given: the interpreter hands exactly that many.

bool Get_argument_relative(CInstance*, int32_t, RValue* out)
{
    Real(out, g_ArgumentRelative ? 1.0 : 0.0);
    return true;
}
bool Get_argument(CInstance*, int32_t index, RValue* out)
{
    // With two arguments given, indices 0 and 1 are readable and index 2 stops here with an error.
    // The numbered getters further down are more lenient and yield undefined for an argument that
    // is absent.
    if (index < 0 || index >= g_CurrentArgCount)
    {
        ReportScriptError("illegal access of argument, argument is not provided to script");
        return false;
    }
    // out is reset to an empty value first, so AssignValue does not meet a stale kind or flags in
    // it.
    out->kind = VALUE_UNSET;
    out->flags = 0;
    AssignValue(out, &g_CurrentArgs[index]);
    return true;
}
bool Set_argument(CInstance*, int32_t index, RValue* value)
{
    // An index outside 0 .. 15 is redirected to argument 0, while one inside that range but past
    // the given count is dropped on the next line. With three arguments, writing index 20 changes
    // argument 0 and writing index 5 changes nothing; both report success.
    if (index < 0 || index > 15) index = 0;
    if (index < g_CurrentArgCount && g_CurrentArgs != nullptr) AssignValue(&g_CurrentArgs[index], value);
    return true;
}
// The argument number is a template parameter because a registered getter has a fixed signature
// whose index is already taken: it selects the element inside the argument when the script uses it
// as an array. Sixteen instances of this function therefore serve the sixteen names.
template <int N> bool Get_argumentN(CInstance* self, int32_t index, RValue* out)
{
    // The count must exceed N, since N counts from zero: argument3 needs at least four arguments.
    // With three, 3 > 3 fails and the script reads undefined without an error.
    if (g_CurrentArgCount > N && g_CurrentArgs != nullptr)
    {
        // The same reset as in Get_argument, needed before Value_GetElement fills the value.
        out->kind = VALUE_UNSET;
        out->flags = 0;
        return Value_GetElement(out, &g_CurrentArgs[N], self, index, false, false);
    }
    SetUndefined(out);
    return true;
}
template <int N> bool Set_argumentN(CInstance* self, int32_t index, RValue* value)
{
    // A write to an argument that was not given is ignored and still counts as success, the mirror
    // of reading undefined. The index goes along so that an element of an array argument can be
    // the target.
    if (g_CurrentArgCount > N && g_CurrentArgs != nullptr) Value_SetElement(&g_CurrentArgs[N], value, self, index);
    return true;
}
READ_ONLY_REAL(argument_count, g_CurrentArgCount)

// ---- Constants ----

bool Get_debug_mode(CInstance*, int32_t, RValue* out)
{
    // Starts at zero so that a missing payload, or one shorter than four bytes, counts as having
    // the bit clear and therefore reads as debug mode on.
    uint32_t word = 0;
    // Copied with memcpy because the payload is a byte position that need not be aligned for a
    // 32-bit read.
    if (g_GameHeader.payload != nullptr && g_GameHeader.length >= 4) memcpy(&word, g_GameHeader.payload, 4);
    // The test is inverted: a clear lowest bit means debug mode. A word of 2 gives 1.0, a word of
    // 3 gives 0.0.
    Real(out, (word & 1) == 0 ? 1.0 : 0.0);
    return true;
}
// Builds a pointer value from raw bits. It returns true so that the getters below can pass its
// result on directly.
bool Pointer(RValue* out, uint64_t bits)
{
    out->v64 = int64_t(bits);
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}
// All 64 bits set, which keeps this value distinct from pointer_null with all bits clear.
bool Get_pointer_invalid(CInstance*, int32_t, RValue* out) { return Pointer(out, ~uint64_t(0)); }
bool Get_pointer_null(CInstance*, int32_t, RValue* out) { return Pointer(out, 0); }
bool Get_undefined(CInstance*, int32_t, RValue* out)
{
    SetUndefined(out);
    return true;
}
bool Get_NaN(CInstance*, int32_t, RValue* out)
{
    // The bits of a quiet NaN are written through the integer member, which fixes the exact
    // pattern: exponent all ones, top mantissa bit set, sign clear. The kind is still a real, so
    // scripts handle it as a number.
    out->v64 = int64_t(0x7FF8000000000000ull);
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}
READ_ONLY_REAL(infinity, INFINITY)

// ---- Room and game state ----

READ_ONLY_REAL(room, g_GameState.room)
bool Set_room(CInstance*, int32_t, RValue* value)
{
    // The room number in g_GameState is not written here. The request goes through Run_GotoRoom,
    // so the change of room stays in one place.
    Run_GotoRoom(Builtin_Round(In(value)));
    return true;
}
READ_ONLY_REAL(room_first, Room_First())
READ_ONLY_REAL(room_last, Room_Last())
READ_ONLY_REAL(transition_kind, g_GameState.transitionKind)
bool Set_transition_kind(CInstance*, int32_t, RValue* value)
{
    g_GameState.transitionKind = Builtin_Round(In(value));
    ReleaseLog("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
               "SV_TransitionKind() .\n");
    // Whatever the script assigned, the field ends up as 0, so reading the variable after a write
    // gives 0 and not the assigned kind.
    g_GameState.transitionKind = 0;
    return true;
}
// Reads as 0, and its setter accepts and discards the value, so a script that assigns it carries
// on without an error.
READ_ONLY_REAL(transition_steps, 0)
bool Set_transition_steps(CInstance*, int32_t, RValue*) { return true; }
READ_ONLY_REAL(score, g_GameState.score)
bool Set_score(CInstance*, int32_t, RValue* value)
{
    g_GameState.score = Builtin_Round(In(value));
    return true;
}
READ_ONLY_REAL(lives, g_GameState.lives)
bool Set_lives(CInstance*, int32_t, RValue* value)
{
    // The old count is kept to detect the crossing from positive to zero or below. Going from 1 to
    // 0, or from 3 to -2, raises the event once; going from 0 to -1 raises nothing, because the
    // count was already used up.
    const int32_t old = g_GameState.lives;
    g_GameState.lives = Builtin_Round(In(value));
    // Runs after the new count is stored, so event code that reads lives sees the new value. That
    // code may also assign lives again, which re-enters this setter.
    if (old > 0 && g_GameState.lives <= 0) PerformEventForAll(EVENT_OTHER, 6);
    return true;
}
READ_ONLY_REAL(health, g_GameState.health)
bool Set_health(CInstance*, int32_t, RValue* value)
{
    // The same crossing test as for lives, but health keeps its fraction: 0.4 is still above zero
    // and raises nothing, where lives would round 0.4 to 0 and raise its event.
    const double old = g_GameState.health;
    g_GameState.health = In(value);
    if (old > 0.0 && g_GameState.health <= 0.0) PerformEventForAll(EVENT_OTHER, 9);
    return true;
}
READ_ONLY_REAL(game_id, g_GameHeader.gameId)
bool Get_game_display_name(CInstance*, int32_t, RValue* out)
{
    // The fallback is for a missing name only; a name that is present but empty is returned as it
    // is.
    Text(out, g_GameHeader.displayName != nullptr ? g_GameHeader.displayName : "Made with Loomcraft: Vantry");
    return true;
}
bool Get_game_project_name(CInstance*, int32_t, RValue* out)
{
    // A missing name becomes an empty text here, with no substitute title as the display name has.
    Text(out, g_GameHeader.gameName != nullptr ? g_GameHeader.gameName : "");
    return true;
}

// Directory texts end in exactly one separator.
void Directory(RValue* out, const char* text)
{
    // A null text is replaced first, because a std::string must not be built from a null pointer.
    std::string d = text != nullptr ? text : "";
    // Emptiness is tested before back(), which is undefined on an empty string. "saves" becomes
    // "saves/", while "saves/" and a text ending in a backslash stay unchanged. An empty or null
    // text becomes "/".
    if (d.empty() || (d.back() != '/' && d.back() != '\\')) d += '/';
    Text(out, d.c_str());
}
bool Get_game_save_id(CInstance*, int32_t, RValue* out)
{
    Directory(out, Platform_GetSaveDirectory());
    return true;
}
bool Get_working_directory(CInstance*, int32_t, RValue* out)
{
    Directory(out, WorkingDirectory_Get());
    return true;
}
bool Get_temp_directory(CInstance*, int32_t, RValue* out)
{
    // A null result is answered with an empty text and kept away from Directory, which would turn
    // it into "/" and so name the root directory.
    const char* temp = Support_GetTempDirectory();
    if (temp == nullptr)
        Text(out, "");
    else
        Directory(out, temp);
    return true;
}
bool Get_program_directory(CInstance*, int32_t, RValue* out)
{
    // The directory part is a block this function owns. Directory works on its own std::string
    // copy, so the block can be freed as soon as that call returns.
    char* dir = String_DirectoryPart(Platform_GetExeName(), false);
    Directory(out, dir);
    MemoryManager_Free(dir);
    return true;
}

// -1 tells a script that there is no current room, as opposed to 0 for a room without active
// instances. The other numeric room values below use the same fallback.
READ_ONLY_REAL(instance_count, g_CurrentRoom != nullptr ? g_CurrentRoom->m_activeCount : -1)
bool Get_instance_id(CInstance*, int32_t index, RValue* out)
{
    // This value is returned for an index outside the active list and when there is no room, so
    // the script gets a number in those cases and no error.
    double id = -4.0;
    if (g_CurrentRoom != nullptr && index >= 0 && index < g_CurrentRoom->m_activeCount)
    {
        // The active list is linked, so the instance is found by stepping from its head: index 2
        // follows two links. The cost grows with the index, which makes a script loop over all
        // instances quadratic.
        CInstance* inst = g_CurrentRoom->m_pFirstActive;
        // The null test ends the walk if the chain is shorter than m_activeCount says; the result
        // is then the default id.
        for (int32_t i = 0; i < index && inst != nullptr; ++i)
            inst = inst->m_pNextActive;
        if (inst != nullptr) id = inst->m_id;
    }
    Real(out, id);
    return true;
}

READ_ONLY_REAL(room_width, g_CurrentRoom != nullptr ? g_CurrentRoom->m_width : -1)
bool Set_room_width(CInstance*, int32_t, RValue* value)
{
    // The value is converted before the room is tested, so the conversion takes place whether or
    // not there is a room to receive it.
    const int32_t v = Builtin_Round(In(value));
    if (g_CurrentRoom != nullptr) g_CurrentRoom->m_width = v;
    return true;
}
READ_ONLY_REAL(room_height, g_CurrentRoom != nullptr ? g_CurrentRoom->m_height : -1)
bool Set_room_height(CInstance*, int32_t, RValue* value)
{
    const int32_t v = Builtin_Round(In(value));
    if (g_CurrentRoom != nullptr) g_CurrentRoom->m_height = v;
    return true;
}
bool Get_room_caption(CInstance*, int32_t, RValue* out)
{
    // A room without a caption and no room at all both read as an empty text.
    Text(out, g_CurrentRoom != nullptr && g_CurrentRoom->m_pCaption != nullptr ? g_CurrentRoom->m_pCaption : "");
    return true;
}
bool Set_room_caption(CInstance*, int32_t, RValue* value)
{
    // Leaves before anything is copied, because without a room there would be no owner for the
    // duplicate.
    if (g_CurrentRoom == nullptr) return true;
    // The room gets a private copy, so later changes to the script's string do not reach it. A
    // value that is not a string gives null, which clears the caption and makes it read as empty.
    char* copy = IsString(value) ? StringDuplicate(value->pRefString != nullptr ? value->pRefString->Get() : "")
                                 : nullptr;
    // The room owns its caption, so the old block is released before the pointer to it is
    // overwritten; otherwise it would leak.
    if (g_CurrentRoom->m_pCaption != nullptr) MemoryManager_Free(g_CurrentRoom->m_pCaption);
    g_CurrentRoom->m_pCaption = copy;
    return true;
}
bool Get_room_speed(CInstance*, int32_t, RValue* out)
{
    // The speed lives in one of two places. Version 2 data has a single speed in the frame timing,
    // independent of any room, while other data keeps it per room and falls back to -1 without
    // one. The setter must choose by the same flag, or a write would not be read back.
    if (g_IsDataVersion2)
        Real(out, FrameTiming_GetSpeed());
    else
        Real(out, g_CurrentRoom != nullptr ? g_CurrentRoom->m_speed : -1);
    return true;
}
bool Set_room_speed(CInstance*, int32_t, RValue* value)
{
    const double v = In(value);
    const int32_t rounded = Builtin_Round(v);
    // The rounded value is what gets checked, so 0.4 is refused although it is above zero, and 0.6
    // passes because it rounds to 1.
    if (rounded < 1)
    {
        ReportScriptError("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // Version 2 data keeps the fraction and the room field takes the rounded number: assigning
    // 59.94 sets 59.94 in the first case and 60 in the second.
    if (g_IsDataVersion2)
        FrameTiming_SetSpeed(v);
    else if (g_CurrentRoom != nullptr)
        g_CurrentRoom->m_speed = rounded;
    return true;
}
READ_ONLY_REAL(room_persistent, g_CurrentRoom != nullptr ? (g_CurrentRoom->m_persistent ? 1 : 0) : -1)
bool Set_room_persistent(CInstance*, int32_t, RValue* value)
{
    const bool on = AsBool(value);
    if (g_CurrentRoom != nullptr) g_CurrentRoom->m_persistent = on;
    return true;
}
READ_ONLY_REAL(background_color, g_CurrentRoom != nullptr ? double(g_CurrentRoom->m_colour) : -1.0)
bool Set_background_color(CInstance*, int32_t, RValue* value)
{
    const int32_t v = Builtin_Round(In(value));
    // The cast wraps a negative number instead of rejecting it: -1 is stored as 0xFFFFFFFF.
    if (g_CurrentRoom != nullptr) g_CurrentRoom->m_colour = uint32_t(v);
    return true;
}
READ_ONLY_REAL(background_showcolor, g_CurrentRoom != nullptr ? (g_CurrentRoom->m_showColour ? 1 : 0) : -1)
bool Set_background_showcolor(CInstance*, int32_t, RValue* value)
{
    const bool on = AsBool(value);
    if (g_CurrentRoom != nullptr) g_CurrentRoom->m_showColour = on;
    return true;
}

// ---- Background and view slots: indices outside 0 .. 7 use slot 0 ----

int32_t SlotOf(int32_t index) { return index >= 0 && index < 8 ? index : 0; }
// Returns null without a current room and otherwise passes on the pointer held by the slot, so the
// users below test the result before they touch a field.
RoomBackground* Back(int32_t index)
{
    return g_CurrentRoom != nullptr ? g_CurrentRoom->m_backgrounds[SlotOf(index)] : nullptr;
}
// Follows the same contract as Back: the result may be null and has to be tested.
RoomView* View(int32_t index) { return g_CurrentRoom != nullptr ? g_CurrentRoom->m_views[SlotOf(index)] : nullptr; }

// Generates the getter and setter of one background field. read and write name the converters
// suited to its type, and the final decltype cast brings the converted value to the field's own
// type. BACK_FIELD(background_x, x, Same, FloatWrite) yields Get_background_x and
// Set_background_x, working on b->x. A null slot reads as -1 and ignores writes.
#define BACK_FIELD(name, field, read, write)                                                                         \
    bool Get_##name(CInstance*, int32_t index, RValue* out)                                                          \
    {                                                                                                                \
        const RoomBackground* b = Back(index);                                                                       \
        Real(out, b != nullptr ? double(read(b->field)) : -1.0);                                                     \
        return true;                                                                                                 \
    }                                                                                                                \
    bool Set_##name(CInstance*, int32_t index, RValue* value)                                                        \
    {                                                                                                                \
        const auto v = write(value);                                                                                 \
        RoomBackground* b = Back(index);                                                                             \
        if (b != nullptr) b->field = decltype(b->field)(v);                                                          \
        return true;                                                                                                 \
    }
// Works as BACK_FIELD does, with one more argument. dirty is true for the position, size, port and
// angle fields, whose change affects the view bounds; a new field of that sort needs true as well,
// or bounds worked out earlier would stay in use. The mark follows the store, so it covers the new
// value, and it is set even when there was no view to write to.
#define VIEW_FIELD(name, field, read, write, dirty)                                                                  \
    bool Get_##name(CInstance*, int32_t index, RValue* out)                                                          \
    {                                                                                                                \
        const RoomView* w = View(index);                                                                             \
        Real(out, w != nullptr ? double(read(w->field)) : -1.0);                                                     \
        return true;                                                                                                 \
    }                                                                                                                \
    bool Set_##name(CInstance*, int32_t index, RValue* value)                                                        \
    {                                                                                                                \
        const auto v = write(value);                                                                                 \
        RoomView* w = View(index);                                                                                   \
        if (w != nullptr) w->field = decltype(w->field)(v);                                                          \
        if (dirty) MarkViewBoundsDirty();                                                                            \
        return true;                                                                                                 \
    }

// Identity converter for numeric fields. Its double parameter widens integers and floats on the
// way in, so one function serves both.
double Same(double v) { return v; }
// Lets the Boolean fields go through the same macros as the numeric ones.
double BoolRead(bool v) { return v ? 1.0 : 0.0; }
// Applies the rounding rule of AsBool, so 0.4 stores false and 1 stores true; a negative number
// stores false too.
bool BoolWrite(RValue* v) { return AsBool(v); }
// Narrows to float, so a value may not read back exactly: 0.1 comes back as about 0.1000000015 and
// no longer equals 0.1 in a script.
float FloatWrite(RValue* v) { return float(In(v)); }
// Drops the fraction by rounding, so a script that adds less than half a unit per step to such a
// field sees no movement.
int32_t RoundWrite(RValue* v) { return Builtin_Round(In(v)); }

// The converters decide what a script can store. Background speeds keep fractions through
// FloatWrite, whereas the view speeds further down use RoundWrite and hold whole numbers only.
BACK_FIELD(background_visible, visible, BoolRead, BoolWrite)
BACK_FIELD(background_foreground, foreground, BoolRead, BoolWrite)
BACK_FIELD(background_index, index, Same, RoundWrite)
BACK_FIELD(background_x, x, Same, FloatWrite)
BACK_FIELD(background_y, y, Same, FloatWrite)
BACK_FIELD(background_htiled, tileH, BoolRead, BoolWrite)
BACK_FIELD(background_vtiled, tileV, BoolRead, BoolWrite)
BACK_FIELD(background_xscale, xscale, Same, FloatWrite)
BACK_FIELD(background_yscale, yscale, Same, FloatWrite)
BACK_FIELD(background_hspeed, hspeed, Same, FloatWrite)
BACK_FIELD(background_vspeed, vspeed, Same, FloatWrite)
BACK_FIELD(background_blend, blend, Same, RoundWrite)
BACK_FIELD(background_alpha, alpha, Same, FloatWrite)

bool Get_background_width(CInstance*, int32_t index, RValue* out)
{
    const RoomBackground* b = Back(index);
    // The size is taken from the background resource the slot shows, not from the slot, so
    // changing background_index changes it. The existence test must come before Background_Data is
    // dereferenced. No room, no slot or no such background gives 0, unlike the -1 of the slot
    // fields.
    Real(out, b != nullptr && Background_Exists(b->index) ? Background_Data(b->index)->GetWidth() : 0);
    return true;
}
bool Get_background_height(CInstance*, int32_t index, RValue* out)
{
    const RoomBackground* b = Back(index);
    // Depends on the same order of tests as the width: slot, then existence, then the resource.
    Real(out, b != nullptr && Background_Exists(b->index) ? Background_Data(b->index)->GetHeight() : 0);
    return true;
}

READ_ONLY_REAL(view_enabled, g_CurrentRoom != nullptr ? (g_CurrentRoom->m_enableViews ? 1 : 0) : -1)
bool Set_view_enabled(CInstance*, int32_t, RValue* value)
{
    const bool on = AsBool(value);
    if (g_CurrentRoom != nullptr) g_CurrentRoom->m_enableViews = on;
    return true;
}
READ_ONLY_REAL(view_current, g_CurrentRoom != nullptr ? g_GameState.currentView : -1)

VIEW_FIELD(view_visible, visible, BoolRead, BoolWrite, false)
VIEW_FIELD(view_xview, viewX, Same, FloatWrite, true)
VIEW_FIELD(view_yview, viewY, Same, FloatWrite, true)
VIEW_FIELD(view_wview, viewW, Same, FloatWrite, true)
VIEW_FIELD(view_hview, viewH, Same, FloatWrite, true)
VIEW_FIELD(view_xport, portX, Same, RoundWrite, true)
VIEW_FIELD(view_yport, portY, Same, RoundWrite, true)
VIEW_FIELD(view_wport, portW, Same, RoundWrite, true)
VIEW_FIELD(view_hport, portH, Same, RoundWrite, true)
VIEW_FIELD(view_angle, angle, Same, FloatWrite, true)
VIEW_FIELD(view_hborder, hborder, Same, RoundWrite, false)
VIEW_FIELD(view_vborder, vborder, Same, RoundWrite, false)
VIEW_FIELD(view_hspeed, hspeed, Same, RoundWrite, false)
VIEW_FIELD(view_vspeed, vspeed, Same, RoundWrite, false)
VIEW_FIELD(view_object, objectFollow, Same, RoundWrite, false)
VIEW_FIELD(view_surface_id, surfaceId, Same, RoundWrite, false)
bool Get_view_camera(CInstance*, int32_t index, RValue* out)
{
    const RoomView* w = View(index);
    // Written out by hand because a missing view reads as 0 here, where VIEW_FIELD would give -1.
    Real(out, w != nullptr ? w->cameraId : 0);
    return true;
}
bool Set_view_camera(CInstance*, int32_t index, RValue* value)
{
    const int32_t v = Builtin_Round(In(value));
    RoomView* w = View(index);
    if (w != nullptr) w->cameraId = v;
    return true;
}
#undef BACK_FIELD
#undef VIEW_FIELD

// ---- Input ----

READ_ONLY_REAL(mouse_x, GetViewsMouseX(0))
READ_ONLY_REAL(mouse_y, GetViewsMouseY(0))
READ_ONLY_REAL(mouse_button, IO_GetButton(0))
bool Set_mouse_button(CInstance*, int32_t, RValue* value)
{
    IO_SetButton(Builtin_Round(In(value)), 0);
    return true;
}
READ_ONLY_REAL(mouse_lastbutton, IO_GetLastButton(0))
bool Set_mouse_lastbutton(CInstance*, int32_t, RValue* value)
{
    IO_SetLastButton(Builtin_Round(In(value)), 0);
    return true;
}
READ_ONLY_REAL(keyboard_key, IO_GetKey())
bool Set_keyboard_key(CInstance*, int32_t, RValue* value)
{
    IO_SetKey(Builtin_Round(In(value)));
    return true;
}
READ_ONLY_REAL(keyboard_lastkey, IO_GetLastKey())
bool Set_keyboard_lastkey(CInstance*, int32_t, RValue* value)
{
    IO_SetLastKey(Builtin_Round(In(value)));
    return true;
}
bool Get_keyboard_lastchar(CInstance*, int32_t, RValue* out)
{
    // Eight zeroed bytes are ample: the masked code below needs at most four bytes in UTF-8, plus
    // the terminator.
    char buffer[8] = {};
    char* cursor = buffer;
    // The mask keeps 21 bits, the most a four-byte UTF-8 sequence can carry. The encoder moves
    // cursor past what it wrote, so the terminator lands right behind it: code 0x41 gives one byte
    // and 0x20AC gives three.
    Utf8Encode(&cursor, uint32_t(IO_GetLastChar()) & 0x1FFFFF);
    *cursor = 0;
    Text(out, buffer);
    return true;
}
bool Set_keyboard_lastchar(CInstance*, int32_t, RValue* value)
{
    // Only the first byte of the text is taken, so "AB" stores 65. A value that is not a string,
    // or has no text, leaves the last character as it was.
    if (IsString(value) && value->pRefString != nullptr && value->pRefString->m_text != nullptr)
        IO_SetLastChar(int32_t(static_cast<signed char>(value->pRefString->m_text[0])));
    return true;
}
bool Get_keyboard_string(CInstance*, int32_t, RValue* out)
{
    Text(out, IO_GetKeyboardString());
    return true;
}
bool Set_keyboard_string(CInstance*, int32_t, RValue* value)
{
    // Here a value that is not a string is passed on as null rather than ignored, so
    // IO_SetKeyboardString is called for every assignment.
    IO_SetKeyboardString(IsString(value) && value->pRefString != nullptr ? value->pRefString->m_text : nullptr);
    return true;
}
READ_ONLY_REAL(cursor_sprite, g_GameState.cursorSprite)
bool Set_cursor_sprite(CInstance*, int32_t, RValue* value)
{
    g_GameState.cursorSprite = Builtin_Round(In(value));
    return true;
}

// ---- Score display and captions ----

READ_ONLY_REAL(show_score, g_GameState.showScore ? 1 : 0)
bool Set_show_score(CInstance*, int32_t, RValue* value)
{
    g_GameState.showScore = AsBool(value);
    // Records that a script has assigned show_score, whichever value it chose. The lives and
    // health switches carry no such mark.
    g_GameState.showScoreSet = true;
    return true;
}
READ_ONLY_REAL(show_lives, g_GameState.showLives ? 1 : 0)
bool Set_show_lives(CInstance*, int32_t, RValue* value)
{
    g_GameState.showLives = AsBool(value);
    return true;
}
READ_ONLY_REAL(show_health, g_GameState.showHealth ? 1 : 0)
bool Set_show_health(CInstance*, int32_t, RValue* value)
{
    g_GameState.showHealth = AsBool(value);
    return true;
}

// Together with KeepShared this serves the texts held as RefString pointers: the three captions
// and the last error. A null pointer stands for no text and reads as empty.
void ReadShared(RValue* out, RefString* text)
{
    if (text == nullptr)
        Text(out, "");
    else
    {
        out->flags = 0;
        AdoptStringValue(out, text);
    }
}
// Shares the value's string; the previous text is released. Other kinds keep the previous text.
void KeepShared(RefString** slot, RValue* value)
{
    // A string value without a string object is ignored as well, so a slot that holds a text
    // cannot be set back to null through this function.
    if (!IsString(value) || value->pRefString == nullptr) return;
    RefString* next = value->pRefString;
    // The new reference is counted before the old one is released. If a script assigns a caption
    // to itself, next and *slot are the same object: a count of 1 goes to 2 and back to 1, while
    // the opposite order would drop it to 0 and could free the text still in use.
    ++next->m_refCount;
    if (*slot != nullptr) (*slot)->Release();
    *slot = next;
}
bool Get_caption_score(CInstance*, int32_t, RValue* out)
{
    ReadShared(out, g_GameState.scoreCaption);
    return true;
}
bool Set_caption_score(CInstance*, int32_t, RValue* value)
{
    KeepShared(&g_GameState.scoreCaption, value);
    return true;
}
bool Get_caption_lives(CInstance*, int32_t, RValue* out)
{
    ReadShared(out, g_GameState.livesCaption);
    return true;
}
bool Set_caption_lives(CInstance*, int32_t, RValue* value)
{
    KeepShared(&g_GameState.livesCaption, value);
    return true;
}
bool Get_caption_health(CInstance*, int32_t, RValue* out)
{
    ReadShared(out, g_GameState.healthCaption);
    return true;
}
bool Set_caption_health(CInstance*, int32_t, RValue* value)
{
    KeepShared(&g_GameState.healthCaption, value);
    return true;
}

// ---- Frame rate, clock and dates ----

READ_ONLY_REAL(fps, g_Fps)
READ_ONLY_REAL(fps_real, float(Run_RealFps()))
READ_ONLY_REAL(current_time, Timing_Time() / 1000)
READ_ONLY_REAL(current_year, Date_CurrentTime().tm_year + 1900)
READ_ONLY_REAL(current_month, Date_CurrentTime().tm_mon + 1)
READ_ONLY_REAL(current_day, Date_CurrentTime().tm_mday)
READ_ONLY_REAL(current_weekday, Date_CurrentTime().tm_wday)
READ_ONLY_REAL(current_hour, Date_CurrentTime().tm_hour)
READ_ONLY_REAL(current_minute, Date_CurrentTime().tm_min)
READ_ONLY_REAL(current_second, Date_CurrentTime().tm_sec)

// ---- Current event and error state ----

READ_ONLY_REAL(event_type, g_CurrentEventType)
READ_ONLY_REAL(event_number, g_CurrentEventNumber)
READ_ONLY_REAL(event_object, g_CurrentEventObject)
READ_ONLY_REAL(event_action, Event_CurrentActionIndex())
READ_ONLY_REAL(error_occurred, g_ErrorOccurred != 0 ? 1 : 0)
bool Set_error_occurred(CInstance*, int32_t, RValue* value)
{
    // Compares the unrounded value, so 0.5 sets the state and 0.49 clears it. Only 1 or 0 is
    // stored, though the getter reports any nonzero state as 1.
    g_ErrorOccurred = In(value) >= 0.5 ? 1 : 0;
    return true;
}
bool Get_error_last(CInstance*, int32_t, RValue* out)
{
    ReadShared(out, g_LastErrorText);
    return true;
}
bool Set_error_last(CInstance*, int32_t, RValue* value)
{
    // The error text follows the ownership rule of the captions: g_LastErrorText holds a counted
    // reference of its own.
    KeepShared(&g_LastErrorText, value);
    return true;
}
READ_ONLY_REAL(application_surface, g_ApplicationSurface)
READ_ONLY_REAL(font_texture_page_size, g_FontTexturePageSize)
bool Set_font_texture_page_size(CInstance*, int32_t, RValue* value)
{
    // The single value is treated as an argument list of one entry, which is why index 0 is
    // passed.
    g_FontTexturePageSize = ArgToInt32(value, 0);
    return true;
}
#undef READ_ONLY_REAL

// Expands to one registration per number in the sequence. The fold uses the comma operator, which
// runs from left to right, so argument0 to argument15 are registered in that order. The sequence
// must not be longer than the name table, since N indexes it directly.
template <int... N> void RegisterArguments(std::integer_sequence<int, N...>)
{
    static const char* const names[] = {"argument0",  "argument1",  "argument2",  "argument3",
                                        "argument4",  "argument5",  "argument6",  "argument7",
                                        "argument8",  "argument9",  "argument10", "argument11",
                                        "argument12", "argument13", "argument14", "argument15"};
    (AddBuiltinVariable(names[N], Get_argumentN<N>, Set_argumentN<N>), ...);
}
} // namespace

// The order of the calls is part of the contract: an entry inserted in the middle moves the ids of
// those after it. A null third argument means the name has no setter.
void RegisterGlobalBuiltins()
{
    // Has to stay ahead of the first registration below, because it records where the instance
    // built-ins end. If 60 are in the table at this point, the boundary is 60 and
    // argument_relative is the first entry past it.
    g_InstanceBuiltinCount = g_BuiltinVariableCount;
    AddBuiltinVariable("argument_relative", Get_argument_relative, nullptr);
    AddBuiltinVariable("argument", Get_argument, Set_argument);
    // The 16 has to agree with the name table in RegisterArguments and with the index limit of 15
    // in Set_argument.
    RegisterArguments(std::make_integer_sequence<int, 16>());
    AddBuiltinVariable("argument_count", Get_argument_count, nullptr);
    AddBuiltinVariable("debug_mode", Get_debug_mode, nullptr);
    AddBuiltinVariable("pointer_invalid", Get_pointer_invalid, nullptr);
    AddBuiltinVariable("pointer_null", Get_pointer_null, nullptr);
    AddBuiltinVariable("undefined", Get_undefined, nullptr);
    AddBuiltinVariable("NaN", Get_NaN, nullptr);
    AddBuiltinVariable("infinity", Get_infinity, nullptr);
    AddBuiltinVariable("room", Get_room, Set_room);
    AddBuiltinVariable("room_first", Get_room_first, nullptr);
    AddBuiltinVariable("room_last", Get_room_last, nullptr);
    AddBuiltinVariable("transition_kind", Get_transition_kind, Set_transition_kind);
    AddBuiltinVariable("transition_steps", Get_transition_steps, Set_transition_steps);
    AddBuiltinVariable("score", Get_score, Set_score);
    AddBuiltinVariable("lives", Get_lives, Set_lives);
    AddBuiltinVariable("health", Get_health, Set_health);
    AddBuiltinVariable("game_id", Get_game_id, nullptr);
    AddBuiltinVariable("game_display_name", Get_game_display_name, nullptr);
    AddBuiltinVariable("game_project_name", Get_game_project_name, nullptr);
    AddBuiltinVariable("game_save_id", Get_game_save_id, nullptr);
    AddBuiltinVariable("working_directory", Get_working_directory, nullptr);
    AddBuiltinVariable("temp_directory", Get_temp_directory, nullptr);
    AddBuiltinVariable("program_directory", Get_program_directory, nullptr);
    AddBuiltinVariable("instance_count", Get_instance_count, nullptr);
    AddBuiltinVariable("instance_id", Get_instance_id, nullptr);
    AddBuiltinVariable("room_width", Get_room_width, Set_room_width);
    AddBuiltinVariable("room_height", Get_room_height, Set_room_height);
    AddBuiltinVariable("room_caption", Get_room_caption, Set_room_caption);
    AddBuiltinVariable("room_speed", Get_room_speed, Set_room_speed);
    AddBuiltinVariable("room_persistent", Get_room_persistent, Set_room_persistent);
    AddBuiltinVariable("background_color", Get_background_color, Set_background_color);
    AddBuiltinVariable("background_showcolor", Get_background_showcolor, Set_background_showcolor);
    // The second spelling shares the getter and setter of the first, so both act on the same room
    // field, but it is registered separately and takes an entry of its own.
    AddBuiltinVariable("background_colour", Get_background_color, Set_background_color);
    AddBuiltinVariable("background_showcolour", Get_background_showcolor, Set_background_showcolor);
    AddBuiltinVariable("background_visible", Get_background_visible, Set_background_visible);
    AddBuiltinVariable("background_foreground", Get_background_foreground, Set_background_foreground);
    AddBuiltinVariable("background_index", Get_background_index, Set_background_index);
    AddBuiltinVariable("background_x", Get_background_x, Set_background_x);
    AddBuiltinVariable("background_y", Get_background_y, Set_background_y);
    // Width and height have no setter because they are derived from the background resource; a
    // script changes the drawn size through the scale variables instead.
    AddBuiltinVariable("background_width", Get_background_width, nullptr);
    AddBuiltinVariable("background_height", Get_background_height, nullptr);
    AddBuiltinVariable("background_htiled", Get_background_htiled, Set_background_htiled);
    AddBuiltinVariable("background_vtiled", Get_background_vtiled, Set_background_vtiled);
    AddBuiltinVariable("background_xscale", Get_background_xscale, Set_background_xscale);
    AddBuiltinVariable("background_yscale", Get_background_yscale, Set_background_yscale);
    AddBuiltinVariable("background_hspeed", Get_background_hspeed, Set_background_hspeed);
    AddBuiltinVariable("background_vspeed", Get_background_vspeed, Set_background_vspeed);
    AddBuiltinVariable("background_blend", Get_background_blend, Set_background_blend);
    AddBuiltinVariable("background_alpha", Get_background_alpha, Set_background_alpha);
    AddBuiltinVariable("view_enabled", Get_view_enabled, Set_view_enabled);
    AddBuiltinVariable("view_current", Get_view_current, nullptr);
    AddBuiltinVariable("view_visible", Get_view_visible, Set_view_visible);
    AddBuiltinVariable("view_xview", Get_view_xview, Set_view_xview);
    AddBuiltinVariable("view_yview", Get_view_yview, Set_view_yview);
    AddBuiltinVariable("view_wview", Get_view_wview, Set_view_wview);
    AddBuiltinVariable("view_hview", Get_view_hview, Set_view_hview);
    AddBuiltinVariable("view_xport", Get_view_xport, Set_view_xport);
    AddBuiltinVariable("view_yport", Get_view_yport, Set_view_yport);
    AddBuiltinVariable("view_wport", Get_view_wport, Set_view_wport);
    AddBuiltinVariable("view_hport", Get_view_hport, Set_view_hport);
    AddBuiltinVariable("view_angle", Get_view_angle, Set_view_angle);
    AddBuiltinVariable("view_hborder", Get_view_hborder, Set_view_hborder);
    AddBuiltinVariable("view_vborder", Get_view_vborder, Set_view_vborder);
    AddBuiltinVariable("view_hspeed", Get_view_hspeed, Set_view_hspeed);
    AddBuiltinVariable("view_vspeed", Get_view_vspeed, Set_view_vspeed);
    AddBuiltinVariable("view_object", Get_view_object, Set_view_object);
    AddBuiltinVariable("view_surface_id", Get_view_surface_id, Set_view_surface_id);
    AddBuiltinVariable("view_camera", Get_view_camera, Set_view_camera);
    AddBuiltinVariable("mouse_x", Get_mouse_x, nullptr);
    AddBuiltinVariable("mouse_y", Get_mouse_y, nullptr);
    AddBuiltinVariable("mouse_button", Get_mouse_button, Set_mouse_button);
    AddBuiltinVariable("mouse_lastbutton", Get_mouse_lastbutton, Set_mouse_lastbutton);
    AddBuiltinVariable("keyboard_key", Get_keyboard_key, Set_keyboard_key);
    AddBuiltinVariable("keyboard_lastkey", Get_keyboard_lastkey, Set_keyboard_lastkey);
    AddBuiltinVariable("keyboard_lastchar", Get_keyboard_lastchar, Set_keyboard_lastchar);
    AddBuiltinVariable("keyboard_string", Get_keyboard_string, Set_keyboard_string);
    AddBuiltinVariable("cursor_sprite", Get_cursor_sprite, Set_cursor_sprite);
    AddBuiltinVariable("show_score", Get_show_score, Set_show_score);
    AddBuiltinVariable("show_lives", Get_show_lives, Set_show_lives);
    AddBuiltinVariable("show_health", Get_show_health, Set_show_health);
    AddBuiltinVariable("caption_score", Get_caption_score, Set_caption_score);
    AddBuiltinVariable("caption_lives", Get_caption_lives, Set_caption_lives);
    AddBuiltinVariable("caption_health", Get_caption_health, Set_caption_health);
    AddBuiltinVariable("fps", Get_fps, nullptr);
    AddBuiltinVariable("fps_real", Get_fps_real, nullptr);
    AddBuiltinVariable("current_time", Get_current_time, nullptr);
    AddBuiltinVariable("current_year", Get_current_year, nullptr);
    AddBuiltinVariable("current_month", Get_current_month, nullptr);
    AddBuiltinVariable("current_day", Get_current_day, nullptr);
    AddBuiltinVariable("current_weekday", Get_current_weekday, nullptr);
    AddBuiltinVariable("current_hour", Get_current_hour, nullptr);
    AddBuiltinVariable("current_minute", Get_current_minute, nullptr);
    AddBuiltinVariable("current_second", Get_current_second, nullptr);
    AddBuiltinVariable("event_type", Get_event_type, nullptr);
    AddBuiltinVariable("event_number", Get_event_number, nullptr);
    AddBuiltinVariable("event_object", Get_event_object, nullptr);
    AddBuiltinVariable("event_action", Get_event_action, nullptr);
    AddBuiltinVariable("error_occurred", Get_error_occurred, Set_error_occurred);
    AddBuiltinVariable("error_last", Get_error_last, Set_error_last);
    AddBuiltinVariable("application_surface", Get_application_surface, nullptr);
    AddBuiltinVariable("font_texture_page_size", Get_font_texture_page_size, Set_font_texture_page_size);
    // Called last, so what it registers comes after the entries above and leaves their ids
    // unaffected.
    RegisterOSVariables();
}
