// Miscellaneous built-ins: events, external calls, debug messages, alarms, variables by name, the
// collector, dates, the game speed and extension options, and the group's registration.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

// Declared only by name, since the handlers take pointers to it; code that reads its members needs
// Instance_Class.h.
class CInstance;

// Must change together with the table. Too many rows will not compile, but too few compile
// silently: the remaining entries are zeroed, hold a null function and are passed over at
// registration.
constexpr int32_t kMiscBuiltinCount = 91;
// Each row holds a script name, its handler and an argument count. A count of -1 marks a built-in
// that takes a varying number, such as external_define, whose length depends on its fifth
// argument.
extern const BuiltinTableRow g_MiscBuiltins[kMiscBuiltinCount];

// Rows 5 to 7 (external_define, external_call, external_free) stay out while the store-platform
// flag is set, and every later built-in's index drops by three.
constexpr int32_t kMiscStoreFirstRow = 5;
// Together with the first row this covers indices 5, 6 and 7. Both constants are plain positions
// in the table, so adding or removing a row above external_define means moving the first one too.
constexpr int32_t kMiscStoreRowCount = 3;
// Reads the game header, so the answer counts only once that header has been filled in.
bool Misc_StorePlatform();
// Needs the store-platform flags settled beforehand, because they decide which rows are
// registered.
void Misc_RegisterBuiltins();

// All handlers share this signature so that they fit the table. Results go out through result, and
// a handler with nothing to return, like this one, leaves it as the caller passed it.
void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Returns a real, with -1 also standing for a self that is no instance.
void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Does nothing when no event object is current or when that object has no existing parent.
void F_EventInherited(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes the event number and then a map; the only event handler here that works without an
// instance as self.
void F_EventPerformAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_EventUser(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Expects library, function, calling kind, result type and argument count, followed by one type
// per argument: 0, or 1 for a string. At most 16 arguments are allowed, and strings only with up
// to 4.
void F_ExternalDefine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Gives -1 for a missing or negative index; otherwise the value comes from the native call.
void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ExternalFree(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ShowDebugOverlay(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes the speed and then its unit, 0 for frames per second or 1 for microseconds per frame. A
// negative speed is reported as a script error and changes nothing.
void F_GameSetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameGetSpeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes the extension name and the option name, and leaves a string in result even after a
// failure.
void F_ExtensionGetString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The three global handlers need no target argument, so each takes one argument fewer than its
// instance counterpart.
void F_VariableGlobalExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableGlobalGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableGlobalSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Bound twice, as variable_instance_exists and variable_struct_exists. The get, set, get_names and
// names_count handlers are shared in the same way, so a change to one of them affects both script
// names.
void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableInstanceSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// This handler and the next are bound only under struct names and take three arguments, like
// variable_struct_set.
void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Bound only as variable_struct_remove; the table has no instance counterpart.
void F_VariableStructRemove(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The six collector handlers are registered next to each other, from gc_collect to
// gc_get_target_frame_time.
void F_GcCollect(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcIsEnabled(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcGetStats(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GcGetTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateCurrentDatetime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Registered with six arguments, as is date_valid_datetime, so a script can test the same six
// values before building a date from them.
void F_DateCreateDatetime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateValidDatetime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The seven increment handlers, from years down to seconds, are each registered with two
// arguments: a date and an amount.
void F_DateIncYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateIncMonth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateIncWeek(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateIncDay(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateIncHour(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateIncMinute(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateIncSecond(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The three comparisons take two dates each and differ in the part compared: the whole value, the
// date or the time of day.
void F_DateCompareDatetime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateCompareDate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateCompareTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateDateOf(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateTimeOf(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateDatetimeString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateDateString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateTimeString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes a date value, not a month number; the length of February depends on the year.
void F_DateDaysInMonth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateDaysInYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateLeapYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateIsToday(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateSetTimezone(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetTimezone(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// From here to F_DateGetSecondOfYear each handler takes one date and returns one number drawn from
// it.
void F_DateGetYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetMonth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetWeek(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetDay(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetHour(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetMinute(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetSecond(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetWeekday(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetDayOfYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetHourOfYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetMinuteOfYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateGetSecondOfYear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The seven span handlers take two dates each and differ only in the unit of the distance, from
// years to seconds.
void F_DateYearSpan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateMonthSpan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateWeekSpan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateDaySpan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateHourSpan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateMinuteSpan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DateSecondSpan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
