// The debugger's control over execution: the tool's breakpoint list, stepping, restart, the pause
// on a script error, and the rule by which a step ends.
#pragma once

#include <cstdint>

struct VMExec;

// The interpreter's start-up and game end: the breakpoint table is emptied at the start.
void VM_Init();
void VM_Shutdown();

// The formatted text of the script error the game is paused on, while the error report's pause
// loop runs; null otherwise. The State reply carries it.
extern const char* g_DebugErrorText;
// The error report pauses: no step is pending any longer.
void Debug_EndStep();

// The source line of the context's running code at the offset; -1 without a line table or source.
int32_t Debug_SourceLine(const VMExec* exec, int32_t offset);
// 1 plus the script frames nested inside it, summed over every context from this one outwards.
int32_t Debug_CallDepth(const VMExec* innermost);
