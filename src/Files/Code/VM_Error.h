// Script errors: the native exception that carries them, the reporters every built-in and the
// interpreter use, the uncaught-exception path, and call stacks with source lines.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;
class VMBuffer;
struct VMExec;

// The native exception of script errors; the run loops catch it. It carries one value: normally
// a struct of class "ZVLCXException" with "message", "longMessage", "script", "line" and
// "stacktrace".
class ZVLCXException
{
  public:
    // Takes a counted copy of the value.
    explicit ZVLCXException(const RValue* value);
    ZVLCXException(const ZVLCXException& other);
    ZVLCXException& operator=(const ZVLCXException&) = delete;
    ~ZVLCXException();
    // The "message" text ("" when there is none). Valid while the exception lives.
    const char* Text() const;

    RValue m_value;
};

// While set, reporting raises nothing and only sets g_ErrorRaised. A bracket its users set and restore.
extern bool g_SuppressErrors;
// Set by a suppressed report and by every run-stopping report.
extern bool g_ErrorRaised;

// Formats the text (at most 1,024 bytes), adds the event, object, line and call stack and raises
// ZVLCXException. While errors are suppressed it only sets g_ErrorRaised and returns.
void ReportScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A ready text, printed as it is (never read as a format).
void ReportPlainError(const char* text);
// Errors after which the running code cannot go on. Raises like ReportScriptError; while errors
// are suppressed it ends the context's run at the next instruction boundary and returns.
void ReportFatalError(VMExec* exec, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Builds the texts and the exception value for the message and throws it.
[[noreturn]] void VM_RaiseError(const char* message);
// The exception struct; the stack-trace texts (memory-manager blocks) are consumed and freed.
void VM_MakeExceptionValue(RValue* result, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** stackTrace, int32_t count);

// The outer handler of every native catch site: the game's unhandled-exception function, or the
// error box with abort. Does not return.
[[noreturn]] void ReportUncaughtException(const RValue* thrown);

// Ends the program with the status. Tests install a hook (which must not return normally, e.g.
// it throws) to watch the uncaught path without leaving the process.
typedef void (*ProgramExitHook)(int status);
extern ProgramExitHook g_ProgramExitHook;
[[noreturn]] void VM_ExitProgram(int status);

// ---- Call stacks and source lines ----

// One 8-byte entry of a code object's line table.
struct DebugLineEntry
{
    uint32_t codeOffset;   // byte offset in the bytecode
    uint32_t sourceOffset; // character position in the source text
};

// The last entry whose offset is not above codeOffset; null when there is no table (a block
// shorter than 8 bytes) or every entry lies beyond it.
const DebugLineEntry* DebugInfo_FindEntry(const VMBuffer* lineTable, uint32_t codeOffset);
// The line number of the entry's position; -1 without an entry or when no line holds it. With
// fileName, *fileName becomes a copy of the "#line" file name in force there (memory manager; the
// caller frees it), or null.
int32_t DebugInfo_GetLine(const DebugLineEntry* entry, const char* source, char** fileName);
// The text of the line holding the entry's position, in a shared 255-byte buffer;
// "<unknown source line>" without an entry.
const char* DebugInfo_GetSourceLine(const DebugLineEntry* entry, const char* source);
// Drops the line maps built so far (game end and tests).
void DebugInfo_FreeLineMaps();

// One line "name:line\n" per active frame, innermost first; "allocated_outside_vm:-1" with no
// context. A memory-manager block the caller frees.
char* VM_GetCallStackText();
// "debug_get_callstack" ([limit]): an array of "name:line" strings ending in a 0 element.
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- Current event context (set by event dispatch) ----
extern int32_t g_CurrentEventObject;
extern int32_t g_CurrentEventType;   // 100000: a timeline moment; -1: shader compilation; -2: room creation code
extern int32_t g_CurrentEventNumber;
