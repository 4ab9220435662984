// Script exceptions: the state of the value being thrown, the try records compiled code sets up,
// the unwinding that finds the nearest handler across nested interpreter runs, and the error
// objects of the script kinds.
//
// A script's own throw travels as a script value through the globals below and never leaves the
// interpreter as a native exception. An engine error (ReportScriptError) travels as the native
// ZVLCXException; a run loop that finds a try target for it turns it into a script throw of its
// struct, so a catch block receives engine errors as values.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;
class ZVObjectBase;
struct VMExec;

// One active try statement; a list per call frame, newest first. Offsets count from the
// context's stack base so they survive a stack that grows and moves.
struct TryRecord
{
    TryRecord* pNext;          // the next older record of the same frame
    CInstance* pSelf;          // the context's self and other when the try began
    CInstance* pOther;
    int32_t resumeStackOffset; // stack position just past the hook's two arguments
    int32_t catchOffset;       // -1: none
    int32_t finallyOffset;     // -1: none
    int32_t argCount;          // the context's argument count and array when the try began
    int32_t argOffset;
};

// The exception state (main thread only).
extern RValue g_ExceptionValue;       // the value being thrown; owned
extern bool g_ExceptionThrown;        // thrown and no catch block has finished it yet
extern bool g_ExceptionPending;       // a handler was found; every native caller unwinds to it
extern uint8_t* g_ExceptionResumeStack;  // where the handler resumes; the value goes just below it
extern VMExec* g_ExceptionHandlerContext; // the context whose run loop takes the handler
extern int32_t g_ExceptionArgCount;   // argument count and array made current at the handler
extern RValue* g_ExceptionArgs;
extern RValue g_UnhandledExceptionHandler; // "exception_unhandled_handler"; undefined when none

// Error objects: class "Error", properties "message", "name" and "callstack".
void MakeErrorObject(const char* kindName, ZVObjectBase* kindPrototype, RValue* out, int32_t argc, RValue* args);
void MakeReferenceError(RValue* out, int32_t argc, RValue* args);
void MakeSyntaxError(RValue* out, int32_t argc, RValue* args);
void MakeRangeError(RValue* out, int32_t argc, RValue* args);
void MakeTypeError(RValue* out, int32_t argc, RValue* args);
void MakeURIError(RValue* out, int32_t argc, RValue* args);
// Build an error of the kind with the message and throw it. When a handler exists they return
// with g_ExceptionPending set: the caller returns at once and the run loop takes the handler.
void ThrowReferenceError(const char* message);
void ThrowSyntaxError(const char* message);
void ThrowRangeError(const char* message);
void ThrowUnimplemented();

// Throws a copy of the value.
void JS_ThrowValue(const RValue* value);
// Unwinds to a handler for g_ExceptionValue. Found: returns with g_ExceptionPending set and the
// handler context's next offset at the catch (or finally). Not found: the current context is put
// back, and a "ZVLCXException" struct is raised as the native exception; any other value is
// reported as "Unable to find a handler for exception ...".
void JS_Throw();

// ---- What the run loops call ----

// Whether some context on the chain from exec outward has a frame whose newest try record names
// a catch or finally target (the search a caught native exception starts with).
bool JS_HasTryTarget(VMExec* exec);
// Called after a handler when g_ExceptionPending is set and exec is the handler's context: puts
// a counted copy of the thrown value just below the resume position, clears the pending flag,
// makes the saved arguments current and returns the new stack pointer.
uint8_t* JS_ResumeAtHandler(VMExec* exec);

// ---- The special built-ins compiled code calls ----

void F_Throw(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);       // "@@throw@@"
void F_TryHook(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);     // "@@try_hook@@"
void F_TryUnhook(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);   // "@@try_unhook@@"
void F_FinishCatch(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args); // "@@finish_catch@@"
void F_FinishFinally(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args); // "@@finish_finally@@"
// "exception_unhandled_handler": installs the function uncaught exceptions go to; the result is
// the previous one.
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Releases the exception state (game end and tests).
void Exception_Reset();
