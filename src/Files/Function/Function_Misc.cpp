/*
 * Implements script built-ins for debug output, alarms, events, native library calls, frame speed
 * and extension options, and binds the whole group's script names to their handlers. A handler
 * converts what it needs from args, passes the work to an engine module and writes result only
 * when it has a value to give back. Handlers that set or read alarms or run events on self first
 * require self to be an instance. The index given by external_define is what external_call takes
 * as its first argument. Misc_RegisterBuiltins walks g_MiscBuiltins from top to bottom, so the row
 * order decides the order of registration.
 */
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Xelo_Functions.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Gif/Gif_Writer.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Base/IniFile.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Extension/Extension_Call.h"
#include "Files/Extension/Extension_Native.h"
#include "Files/Function/Function_DebugEvent.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Async.h"
#include "Platform/MemoryManager.h"

namespace
{
// Handed to MemoryManager_Alloc together with __LINE__ to name the place of an allocation.
constexpr const char* kMiscTag = "Files/Function/Function_Misc.cpp";

// A script's self can be null or something other than an instance, such as a struct. The null test
// must stay first, because m_kind is read through the pointer.
bool IsInstance(const CInstance* self)
{
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE;
}
} // namespace

// A string argument is logged straight from its own storage, while any other value is first
// written as text into a heap block that this call owns and frees.
void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Borrowed in both cases: it points into the argument's string or into block, so it must not
    // be used after either is gone.
    const char* text = nullptr;
    // Stays null for a string argument, which is how the end of the function knows whether there
    // is anything to free.
    char* block = nullptr;
    // The mask leaves out the top eight bits of kind, so a string with bits set there still counts
    // as one. A null reference string is logged as empty text.
    if (argc >= 1 && (args[0].kind & 0xFFFFFF) == VALUE_STRING)
        text = args[0].pRefString != nullptr ? args[0].pRefString->Get() : "";
    else
    {
        int32_t capacity = 256;
        block = static_cast<char*>(MemoryManager_Alloc(uint64_t(capacity), kMiscTag, __LINE__, true));
        char* position = block;
        // The addresses of block and capacity are passed so that the conversion can move to a
        // larger block. That is why text is taken from block only afterwards.
        if (argc >= 1) ValueToString(&position, &block, &capacity, &args[0]);
        text = block;
    }
    const size_t length = strlen(text);
    if (length <= 1024)
        ReleaseLog("%s\n", text);
    else
    {
        // Long texts go out in pieces the console can take whole.
        size_t at = 0;
        // Holds 1023 characters and the terminator, which memcpy does not supply.
        char piece[1024];
        // A text of 2500 characters goes out as 1023, 1023 and a rest of 454. The strict
        // comparison leaves the rest with 1 to 1023 characters, so the last call is never empty.
        while (length - at > 1023)
        {
            memcpy(piece, text + at, 1023);
            piece[1023] = 0;
            // No newline here: the pieces continue one line, which only the last call ends.
            ReleaseLog("%s", piece);
            at += 1023;
        }
        ReleaseLog("%s\n", text + at);
    }
    // The debugger gets the text whole, whatever its length. This has to come before the free,
    // since text may point into block.
    if (g_IsDataVersion2 && g_GameHeader.debugOff == 0) Debug_AddMessage(1, "%s", text);
    if (block != nullptr) MemoryManager_Free(block);
}

// For a self that is no instance the call does nothing, though both arguments are still converted.
// The alarm number goes to SetAlarm as given.
void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t n = ArgToInt32(args, 0);
    const int32_t value = ArgToInt32(args, 1);
    if (IsInstance(self)) self->SetAlarm(n, value);
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t n = ArgToInt32(args, 0);
    // The old content of result is released before its fields are overwritten, or a reference it
    // held would be lost.
    FreeValue(&result);
    result.kind = VALUE_REAL;
    result.flags = 0;
    // A self that is no instance reads as -1.
    result.val = IsInstance(self) ? double(self->GetAlarm(n)) : -1.0;
}

// ---- Events ----

void F_EventInherited(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // The current event object defines the running code, so nested calls climb one parent each.
    const int32_t current = g_CurrentEventObject;
    // Starting from the object that defines the running code, not from self's own object, keeps
    // the climb going. If self is of object 7, with parent 5 and grandparent 3, code of 5 reaches
    // 3 here; starting from 7 would run 5 again without end.
    if (!IsInstance(self) || !Object_Exists(current)) return;
    const int32_t parent = Object_Data(current)->m_parentIndex;
    if (!Object_Exists(parent)) return;
    // Type and number stay those of the running event; only the object changes.
    PerformEventFiltered(self, other, parent, g_CurrentEventType, g_CurrentEventNumber);
}

// Unlike event_perform_object, no object is named here, so only the event's type and number are
// passed along with self.
void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t type = ArgToInt32(args, 0);
    const int32_t number = ArgToInt32(args, 1);
    if (IsInstance(self)) PerformEventFilteredCatch(self, other, type, number);
}

void F_EventPerformAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t number = ArgToInt32(args, 0);
    const int32_t map = ArgToInt32(args, 1);
    // Scripts give the event number first and the map second; Async_PostMap takes them the other
    // way round. Self plays no part, so it is not checked.
    Async_PostMap(map, number);
}

void F_EventUser(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // User events are other-events 10 to 25; a number past int32 names no event.
    const int64_t number = int64_t(ArgToInt32(args, 0)) + 10;
    if (IsInstance(self) && number <= INT32_MAX) PerformEventFilteredCatch(self, other, 7, int32_t(number));
}

void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t object = ArgToInt32(args, 0);
    const int32_t type = ArgToInt32(args, 1);
    const int32_t number = ArgToInt32(args, 2);
    // Events run on instances only: a struct self has no instance flags for the room-change filter.
    if (IsInstance(self)) PerformEventFiltered(self, other, object, type, number);
}

// ---- External calls ----

void F_ExternalDefine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Set first so that every early return below leaves -1 as the script's answer.
    SetRealValue(&result, -1.0);
    // The five fixed arguments are read without further checks, so their presence is settled here.
    if (argc < 5)
    {
        ReportScriptError("Wrong number of arguments to external_define()");
        return;
    }
    const char* library = ArgToString(args, 0);
    const char* function = ArgToString(args, 1);
    const int32_t callingKind = ArgToInt32(args, 2);
    const int32_t resultType = ArgToInt32(args, 3);
    const int32_t n = ArgToInt32(args, 4);
    // The count must match exactly: n = 2 needs 7 arguments, five fixed and two types. Adding in
    // 64 bits keeps a huge n from overflowing.
    if (n < 0 || int64_t(argc) != int64_t(n) + 5)
    {
        ReportScriptError("Wrong number of arguments to external_define()");
        return;
    }
    // Must come before the loop, which writes one entry of the 16-entry array for each argument.
    if (n >= 17)
    {
        ReportScriptError("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t kinds[16] = {};
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t type = ArgToInt32(args, 5 + i);
        // With up to four arguments types can be mixed; from five on, a single nonzero type
        // rejects the whole definition.
        if (n > 4 && type != 0)
        {
            ReportScriptError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        // Only type 1 is marked as a string; any other value that gets this far becomes 0.
        kinds[i] = type == 1 ? 1 : 0;
    }
    const int32_t index = NativeExt_Bind(library != nullptr ? library : "", function != nullptr ? function : "",
                                         callingKind, n, kinds, resultType == 1, NativeExtSearch::BundleThenSystem);
    // A failed bind is returned as -1 and then reported as well.
    SetRealValue(&result, double(index));
    if (index == -1) ReportScriptError("Error defining an external function.");
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // A call without arguments becomes index -1 and takes the same exit as a negative index, so
    // args is not read.
    const int32_t index = argc >= 1 ? ArgToInt32(args, 0) : -1;
    if (index < 0)
    {
        SetRealValue(&result, -1.0);
        return;
    }
    // The index is stripped off: external_call(3, a, b) passes index 3, a count of 2 and a pointer
    // to a.
    ExternalCall_Call(self, other, index, argc - 1, args + 1, &result);
}

// Frees by library name, not by the index from external_define; a null name is ignored.
void F_ExternalFree(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const char* library = ArgToString(args, 0);
    if (library != nullptr) NativeExt_FreeLibrary(library);
}

void F_ShowDebugOverlay(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // Only the bit of value 2 is changed, so the other overlay flags survive both branches.
    if (ArgToBool(args, 0))
        g_DebugOverlayFlags |= 2u;
    else
        g_DebugOverlayFlags &= ~2u;
}

// ---- Game speed and extension options ----

void F_GameSetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const double speed = ArgToReal(args, 0);
    const int32_t kind = ArgToInt32(args, 1);
    if (speed < 0.0)
    {
        ReportScriptError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero is taken out before the division below and sets speed 0 whatever the kind.
    if (speed == 0.0)
        FrameTiming_SetSpeed(0.0);
    else if (kind == 1)
        FrameTiming_SetSpeed(1000000.0 / speed);
    else if (kind == 0)
        FrameTiming_SetSpeed(speed);
}

void F_GameGetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int32_t kind = ArgToInt32(args, 0);
    // Written as a negated comparison so that NaN also ends here. A stopped game reads as 0 in
    // either unit, which avoids a division by zero.
    if (!(g_FrameTiming.speed > 0.0))
    {
        SetRealValue(&result, 0.0);
        return;
    }
    const double fps = FrameTiming_GetSpeed();
    // Kind 0 returns frames per second and every other kind microseconds per frame, so 50 frames
    // per second reads as 20000.
    SetRealValue(&result, kind == 0 ? fps : 1000000.0 / fps);
}

void F_ExtensionGetString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // The result is a string even when a suppressed error leaves nothing to give.
    const char* failure = nullptr;
    const char* text = nullptr;
    if (argc != 2)
        failure = "extension_get_string() - should be passed two parameters";
    else
    {
        const char* extension = ArgToString(args, 0);
        const char* option = ArgToString(args, 1);
        IniFile* ini = g_GameData.options;
        // The order matters: the options and the name are tested for null before FindSection uses
        // them.
        if (ini == nullptr || extension == nullptr || ini->FindSection(extension) == nullptr)
            failure = "extension_get_string() - Extension not found, extension name not listed with options";
        else
        {
            text = option != nullptr ? ini->ReadString(extension, option, "<none>") : nullptr;
            if (text == nullptr)
                failure = "extension_get_string() - Option name not found, option name not listed with options";
        }
    }
    // The branches above only note the failure, so it is reported once, and result is still set if
    // the report returns.
    if (failure != nullptr) ReportScriptError("%s", failure);
    SetStringValue(&result, text != nullptr ? text : "");
}

// The group's table in registration order. The order matters: the game data's "FUNC" chunk links
// names to these indices at load (a name that is missing refuses the game), and the debugger's
// name table follows registration order. Rows whose built-ins are not built yet hold no function
// and are not registered.
const BuiltinTableRow g_MiscBuiltins[kMiscBuiltinCount] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_PlatformNothing, 0},
    {"show_debug_message", F_ShowDebugMessage, 1},
    {"show_debug_overlay", F_ShowDebugOverlay, 1},
    {"debug_event", F_DebugEvent, 1},
    {"debug_get_callstack", F_DebugGetCallstack, 0},
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, -1},
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableInstanceExists, 2},
    {"variable_instance_get", F_VariableInstanceGet, 2},
    {"variable_instance_set", F_VariableInstanceSet, 3},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_exists", F_VariableInstanceExists, 2},
    {"variable_struct_get", F_VariableInstanceGet, 2},
    {"variable_struct_set", F_VariableInstanceSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_VariableInstanceGetNames, 1},
    {"variable_struct_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
    {"gc_collect", F_GcCollect, 0},
    {"gc_enable", F_GcEnable, 1},
    {"gc_is_enabled", F_GcIsEnabled, 0},
    {"gc_get_stats", F_GcGetStats, 0},
    {"gc_target_frame_time", F_GcTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GcGetTargetFrameTime, 1},
    {"clipboard_has_text", F_PlatformNothing, 0},
    {"clipboard_set_text", F_PlatformNothing, 1},
    {"clipboard_get_text", F_PlatformNothing, 0},
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateIncYear, 2},
    {"date_inc_month", F_DateIncMonth, 2},
    {"date_inc_week", F_DateIncWeek, 2},
    {"date_inc_day", F_DateIncDay, 2},
    {"date_inc_hour", F_DateIncHour, 2},
    {"date_inc_minute", F_DateIncMinute, 2},
    {"date_inc_second", F_DateIncSecond, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateYearSpan, 2},
    {"date_month_span", F_DateMonthSpan, 2},
    {"date_week_span", F_DateWeekSpan, 2},
    {"date_day_span", F_DateDaySpan, 2},
    {"date_hour_span", F_DateHourSpan, 2},
    {"date_minute_span", F_DateMinuteSpan, 2},
    {"date_second_span", F_DateSecondSpan, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDatetimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
    {"extension_get_string", F_ExtensionGetString, 2},
};

// Either source is enough: the global flag or the one in the game header.
bool Misc_StorePlatform()
{
    return g_StorePlatform || g_GameHeader.storePlatform;
}

void Misc_RegisterBuiltins()
{
    // Read once before the loop, so one answer holds for the whole pass.
    const bool store = Misc_StorePlatform();
    for (int32_t i = 0; i < kMiscBuiltinCount; ++i)
    {
        const BuiltinTableRow& row = g_MiscBuiltins[i];
        // Skipped rows take no place in the registry, so the rows after them move up to close the
        // gap.
        if (store && i >= kMiscStoreFirstRow && i < kMiscStoreFirstRow + kMiscStoreRowCount) continue;
        if (row.function != nullptr) BuiltinRegistry_Add(row.name, row.function, row.argCount, 1);
    }
}
