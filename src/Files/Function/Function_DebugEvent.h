// debug_event: a game or a test harness switches diagnostics of the runner and asks for memory and
// resource statistics.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

// Switches the commands set. None of them is read elsewhere in this runner; they stay set until a
// command or the command line changes them.
extern bool g_VMTraceSwitch;      // "VMTraceOn": the switch of "-vmtrace"; never the "-trace" flag
extern bool g_OutputDebugString;  // "OutputDebugOn": the switch of "-outputdebugstring"
extern bool g_BreakOnError;       // "BreakOnError"
// "VMBadRefsIgnore": pushing a variable that was never set gives undefined, not a script error.
extern bool g_VMBadRefsIgnore;

// The commands in the order they are tried, with the characters each compares.
struct DebugEventCommand
{
    const char* name;
    const char* prefix;
    void (*act)(ZVObjectBase* result);
};
extern const DebugEventCommand g_DebugEventCommands[12];

void F_DebugEvent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
