// The debugger's breakpoints: a fixed table of patched instruction words. The debugger edits the
// table; patch and unpatch passes write the break word over, and the saved word back into, the
// code. Table edits and both passes share one lock, and only the passes write code, so a break
// word is never left in the code without the slot that holds the word it replaced.
#pragma once

#include <cstdint>

struct VMExec;
class IBuffer;

constexpr uint32_t kBreakpointWord = 0xFFFF0000u; // opcode 0xFF, both type nibbles 15, sub-code 0
constexpr int32_t kBreakpointSlots = 256;          // the last slot is never used
constexpr uintptr_t kBreakpointFree = 0xFFFFFFFFu;

struct BreakpointEntry
{
    uint32_t savedWord;
    uintptr_t address; // kBreakpointFree marks a free slot
    int32_t conditionLength;
    uint8_t* condition; // owned; null without a condition
};

// Set by the debugger's restart (no patching until the restarted game enables them again).
extern bool g_BreakpointsSuspended;
// Conditions are evaluated only while this is set (or the game is of data version 2).
extern bool g_BreakpointConditions;
// Evaluates conditions in place of the debugger while set: the break handler's tests watch it.
extern double (*g_BreakpointConditionHook)(IBuffer* buffer);

// A breakpoint on the instruction word at the address, with an optional condition (copied). Only
// the first word of an instruction of a live code block takes one. The slot, or -1 (no such word,
// or the table is full). A second breakpoint on the same word keeps the first's condition.
int32_t Debug_AddBreakpoint(const void* address, const uint8_t* condition, int32_t conditionLength);
bool Debug_RemoveBreakpoint(const void* address);
void Debug_ClearBreakpoints();
void Debug_PatchBreakpoints();
void Debug_UnpatchBreakpoints();
// The slot of an address among the first 255, or -1.
int32_t Debug_FindBreakpoint(const void* address);
// Clears the suspension and patches again (the restarted game).
void Debug_EnableBreakpoints();
// The block's bytes are going: its breakpoints go with them, nothing is written.
void Debug_ForgetBreakpointsIn(const uint8_t* bytes, int32_t size);

// The break handler's sub-code 0: a patched word or the debugger's step word was met.
uint8_t* Debug_Break(uint32_t w, uint8_t* sp, VMExec* exec);

// While a step is pending, the debugger's loop runs each instruction through this: the step's end
// is checked before it, and it runs by its slot's own handler.
uint8_t* Debug_StepWord(uint8_t* sp, VMExec* exec);

// Of the remote debugger.
// A condition's linked block, from the buffer's position: its result as a number (0 for a value
// that is none); a refused or cut block raises the error flag.
double Debug_EvaluateCodeBuffer(IBuffer* buffer);
// Whether a pending step ends before the instruction at the offset of the context.
bool Debug_StepEnds(const VMExec* exec, int32_t offset);
// The entry of the watch string table while a linked block runs; null outside it (or outside a run).
const char* Debug_WatchString(uint32_t index);
