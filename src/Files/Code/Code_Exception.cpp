/*
 * Carries a thrown script value from the throw to the nearest try record that names a catch or
 * finally block. F_TryHook links a record into the current call frame, JS_ThrowValue stores the
 * value in g_ExceptionValue, and JS_Throw searches the context chain, unwinds frames and points
 * the target context at its handler. JS_ResumeAtHandler then puts the value on that context's
 * stack and clears the pending flag. F_FinishCatch ends the exception, while F_FinishFinally
 * throws it onward if it has not been ended. With no target, the value leaves as a native
 * exception or an error report.
 */
#include "Files/Code/Code_Exception.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

// JS_ThrowValue replaces this value and F_FinishCatch leaves it in place, so the last one thrown
// is held until the next throw or Exception_Reset.
RValue g_ExceptionValue = {{0}, 0, VALUE_UNDEFINED};
// Outlives g_ExceptionPending: pending ends when the handler resumes, but this stays true until
// F_FinishCatch or a reset. That is how F_FinishFinally knows it must throw again.
bool g_ExceptionThrown = false;
bool g_ExceptionPending = false;
uint8_t* g_ExceptionResumeStack = nullptr;
VMExec* g_ExceptionHandlerContext = nullptr;
int32_t g_ExceptionArgCount = 0;
RValue* g_ExceptionArgs = nullptr;
RValue g_UnhandledExceptionHandler = {{0}, 0, VALUE_UNDEFINED};

// Prototype slots of the error kinds: global object slots that nothing in the engine fills.
static ZVObjectBase* s_ReferenceErrorPrototype = nullptr;
static ZVObjectBase* s_SyntaxErrorPrototype = nullptr;
static ZVObjectBase* s_RangeErrorPrototype = nullptr;
static ZVObjectBase* s_TypeErrorPrototype = nullptr;
static ZVObjectBase* s_URIErrorPrototype = nullptr;
static ZVObjectBase* s_ObjectPrototypeSlot = nullptr;

namespace
{
// The frame a link names; a wrong marker means the stack is broken: stop at once.
VMFrame* CallerFrame(VMExec* exec, const VMFrame* frame)
{
    // The link is a distance down from the stack top; a negative one means there is no caller.
    if (frame->callerFrame < 0)
        return nullptr;
    VMFrame* caller = reinterpret_cast<VMFrame*>(exec->pStack + exec->stackSize - frame->callerFrame);
    if (!VM_IsFrameMarker(caller->marker))
        abort();
    return caller;
}

// A record with both offsets at -1 is no target, even though it sits on the list.
bool HasTarget(const TryRecord* record)
{
    return record != nullptr && (record->catchOffset != -1 || record->finallyOffset != -1);
}

// Within one context: the frame of its first non-empty try list (popping frames while the list
// is empty and the call depth is above 0), when that list's newest record has a target.
VMFrame* TargetFrame(VMExec* exec)
{
    // Only the newest record of the first frame that has one is looked at. If it names no block,
    // the whole context is passed over. The loop has to stop at the same frame as the unwinding
    // loop in JS_Throw.
    VMFrame* frame = exec->pFrame;
    for (int32_t depth = exec->callDepth; frame != nullptr && frame->pTryRecords == nullptr && depth > 0; --depth)
        frame = CallerFrame(exec, frame);
    return frame != nullptr && HasTarget(frame->pTryRecords) ? frame : nullptr;
}

// Walks outward through pCaller and changes nothing, so it can be asked before any unwinding.
// Contexts without a frame are skipped.
VMExec* FindTargetContext(VMExec* from)
{
    for (VMExec* exec = from; exec != nullptr; exec = exec->pCaller)
        if (exec->pFrame != nullptr && TargetFrame(exec) != nullptr)
            return exec;
    return nullptr;
}

// The stack grows down from this address, and the saved offsets are subtracted from it.
uint8_t* StackTop(VMExec* exec) { return exec->pStack + exec->stackSize; }

// Wraps the message as argument 0, lets make build the error and throws it. The text is released
// before the throw because JS_ThrowValue can leave by a native exception. The error can be
// released when the call returns because the thrown value is a separate copy.
void ThrowError(void (*make)(RValue*, int32_t, RValue*), const char* message)
{
    RValue text;
    SetUndefined(&text);
    InitStringValue(&text, message);
    RValue error;
    SetUndefined(&error);
    make(&error, 1, &text);
    FreeValue(&text);
    JS_ThrowValue(&error);
    FreeValue(&error);
}
} // namespace

// ---- Error objects ----

void MakeErrorObject(const char* kindName, ZVObjectBase* kindPrototype, RValue* out, int32_t argc, RValue* args)
{
    // out owns the error from here on; object is only a borrowed pointer to it.
    SetNewObjectValue(out);
    ZVObjectBase* object = out->pObj;
    PlainStructInit(object);
    object->m_prototype = kindPrototype;
    if (kindPrototype != nullptr)
        ObjectWriteBarrier(object, kindPrototype);
    // The class name is the same for all the error kinds; the "name" property tells them apart.
    object->m_className = "Error";

    char* message = nullptr;
    if (argc > 0)
    {
        RValue text;
        SetUndefined(&text);
        // The text is duplicated because Get() points into a string that is released just below. A
        // missing argument or a failed conversion leaves message null, which becomes an empty
        // "message" property.
        if (JS_ToString(&text, &args[0]) == 0 && (text.kind & KIND_MASK) == VALUE_STRING)
            message = StringDuplicate(text.pRefString != nullptr ? text.pRefString->Get() : "");
        FreeValue(&text);
    }
    object->AddStringProperty("message", message != nullptr ? message : "", 0);
    MEM_FREE(message);
    object->AddStringProperty("name", kindName, 0);
    char* callstack = VM_GetCallStackText();
    object->AddStringProperty("callstack", callstack, 0);
    MEM_FREE(callstack);

    // The first property slot: a struct whose "constructor" refers back to the error.
    RValue holder;
    SetUndefined(&holder);
    SetNewObjectValue(&holder);
    ZVObjectBase* constructorHolder = holder.pObj;
    constructorHolder->m_prototype = s_ObjectPrototypeSlot;
    constructorHolder->AddObjectProperty("constructor", object, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    // Slot 0 is written directly, not by name. Its old content is released, then holder's
    // reference moves into it, so holder must not be freed afterwards. The link closes a cycle:
    // the error refers to the holder, whose "constructor" refers to the error.
    RValue* first = object->m_slots != nullptr && object->m_slotCount > 0 ? &object->m_slots[0]
                                                                          : object->GetOrCreateSlot(0);
    FreeValue(first);
    first->pObj = constructorHolder;
    first->flags = 0;
    first->kind = VALUE_OBJECT;
    ObjectWriteBarrier(object, constructorHolder);
}

void MakeReferenceError(RValue* out, int32_t argc, RValue* args)
{
    MakeErrorObject("ReferenceError", s_ReferenceErrorPrototype, out, argc, args);
}
void MakeSyntaxError(RValue* out, int32_t argc, RValue* args)
{
    MakeErrorObject("SyntaxError", s_SyntaxErrorPrototype, out, argc, args);
}
void MakeRangeError(RValue* out, int32_t argc, RValue* args)
{
    MakeErrorObject("RangeError", s_RangeErrorPrototype, out, argc, args);
}
void MakeTypeError(RValue* out, int32_t argc, RValue* args)
{
    MakeErrorObject("TypeError", s_TypeErrorPrototype, out, argc, args);
}
void MakeURIError(RValue* out, int32_t argc, RValue* args)
{
    MakeErrorObject("URIError", s_URIErrorPrototype, out, argc, args);
}

void ThrowReferenceError(const char* message) { ThrowError(MakeReferenceError, message); }
void ThrowSyntaxError(const char* message) { ThrowError(MakeSyntaxError, message); }
void ThrowRangeError(const char* message) { ThrowError(MakeRangeError, message); }
void ThrowUnimplemented() { ThrowReferenceError("unimplemented function"); }

// ---- Throwing ----

void JS_ThrowValue(const RValue* value)
{
    RValue copy;
    SetUndefined(&copy);
    AssignValue(&copy, value); // value may live inside g_ExceptionValue
    FreeValue(&g_ExceptionValue);
    // A plain struct assignment hands the copy's reference to the global, so copy must not be
    // freed here.
    g_ExceptionValue = copy;
    g_ExceptionThrown = true;
    JS_Throw();
}

// Expects g_ExceptionValue to be filled in. With a target it does not jump: it returns normally,
// and the native callers have to return in turn until the handler context's run loop takes over.
void JS_Throw()
{
    // The target is found before anything is unwound: when there is none, no frame has been
    // popped (their arguments and locals released) under code that goes on running.
    VMExec* target = FindTargetContext(g_pCurrentExec);
    if (target != nullptr)
    {
        // No end test is needed, because the target was found on this same pCaller chain.
        for (VMExec* exec = g_pCurrentExec;; exec = exec->pCaller)
        {
            g_ExceptionPending = true;
            if (exec->pFrame == nullptr)
            {
                g_ExceptionResumeStack = nullptr;
                continue;
            }
            // What each frame left holds on its stack is released as it goes; the target frame
            // keeps what lies below its handler's stack.
            uint8_t* position = reinterpret_cast<uint8_t*>(exec->pFrame);
            // True only for the first frame released in each context.
            bool innermost = true;
            // Contexts inside the target lose all their nested frames. The target stops at its
            // first frame with a try record, which is the one TargetFrame chose.
            while (exec->callDepth > 0 && (exec != target || exec->pFrame->pTryRecords == nullptr))
            {
                VM_ReleaseFrameStack(exec, innermost, nullptr);
                innermost = false;
                position = VM_PopFrame(exec);
            }
            g_ExceptionResumeStack = position;
            if (exec != target)
            {
                // The outermost frame is not popped here, but what it holds on the stack is still
                // released.
                VM_ReleaseFrameStack(exec, innermost, nullptr);
                continue;
            }

            const TryRecord* record = exec->pFrame->pTryRecords;
            VM_ReleaseFrameStack(exec, innermost, StackTop(exec) - record->resumeStackOffset);
            // A catch block wins when both exist. With catchOffset -1 and finallyOffset 200, the
            // handler starts at 200. One of them is set, since HasTarget accepted this record.
            const int32_t offset = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
            exec->nextOffset = offset;
            // The index table has one entry for every 4 bytes of offset, so offset 40 reads entry
            // 10.
            exec->nextIndex = exec->pIndices != nullptr ? exec->pIndices[offset / 4] : 0;
            g_ExceptionArgCount = record->argCount;
            // The saved distance becomes an address again only now, measured from the stack's
            // present top.
            g_ExceptionArgs = reinterpret_cast<RValue*>(StackTop(exec) - record->argOffset);
            g_ExceptionResumeStack = StackTop(exec) - record->resumeStackOffset;
            g_ExceptionHandlerContext = exec;
            return;
        }
    }

    // Without a handler the flag must be off, or callers that carry on after the report would take
    // themselves to be unwinding.
    g_ExceptionPending = false;
    // The match is by class name. Objects from MakeErrorObject have the class "Error", so they go
    // on to the text report below.
    if ((g_ExceptionValue.kind & KIND_MASK) == VALUE_OBJECT && g_ExceptionValue.pObj != nullptr &&
        g_ExceptionValue.pObj->m_className != nullptr &&
        strcmp(g_ExceptionValue.pObj->m_className, "ZVLCXException") == 0)
        throw ZVLCXException(&g_ExceptionValue);

    RValue text;
    SetUndefined(&text);
    if (JS_ToString(&text, &g_ExceptionValue) == 0 && (text.kind & KIND_MASK) == VALUE_STRING)
    {
        char* shown = StringDuplicate(text.pRefString != nullptr ? text.pRefString->Get() : "");
        FreeValue(&text);
        RValue callstack;
        SetUndefined(&callstack);
        // Serves as a marker. JS_Get is called only for objects, so any other thrown value leaves
        // it unset and takes the shorter message.
        callstack.kind = VALUE_UNSET;
        if ((g_ExceptionValue.kind & KIND_MASK) == VALUE_OBJECT && g_ExceptionValue.pObj != nullptr)
            JS_Get(g_ExceptionValue.pObj, &callstack, "callstack");
        if ((callstack.kind & KIND_MASK) != VALUE_UNSET)
        {
            char* stack = ValueToNewString(&callstack);
            FreeValue(&callstack);
            // The texts are freed before the report raises.
            char message[1024];
            // Output beyond 1023 characters is cut off, which can shorten a long call stack.
            snprintf(message, sizeof message, "Unable to find a handler for exception %s\n%s\n", shown,
                     stack != nullptr ? stack : "");
            MEM_FREE(stack);
            MEM_FREE(shown);
            ReportPlainError(message);
        }
        else
        {
            char message[1024];
            snprintf(message, sizeof message, "Unable to find a handler for exception %s\n", shown);
            MEM_FREE(shown);
            ReportPlainError(message);
        }
        return;
    }
    FreeValue(&text);
}

// ---- The run loops' side ----

bool JS_HasTryTarget(VMExec* exec) { return FindTargetContext(exec) != nullptr; }

// Relies on JS_Throw having just set the resume address and arguments for this context. The slot
// holds leftover stack bytes, so it is made a valid undefined value before AssignValue works on
// it.
uint8_t* JS_ResumeAtHandler(VMExec* exec)
{
    // Example with 16-byte values: if the hook's args began 64 bytes below the stack top,
    // F_TryHook saved 64 - 32 = 32. The thrown value then lands 48 bytes below the top, where the
    // hook's second argument was.
    uint8_t* sp = g_ExceptionResumeStack - sizeof(RValue);
    RValue* slot = reinterpret_cast<RValue*>(sp);
    SetUndefined(slot);
    AssignValue(slot, &g_ExceptionValue);
    g_ExceptionPending = false;
    g_CurrentArgCount = g_ExceptionArgCount;
    g_CurrentArgs = g_ExceptionArgs;
    // The globals and the context's own fields are both set, so code that reads the arguments
    // either way sees those from when the try began.
    exec->argCount = g_ExceptionArgCount;
    exec->pArgs = g_ExceptionArgs;
    return sp;
}

// ---- Special built-ins ----

void F_Throw(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // A throw without an argument throws undefined.
    RValue undefined;
    SetUndefined(&undefined);
    JS_ThrowValue(argc > 0 ? &args[0] : &undefined);
}

void F_TryHook(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    VMExec* exec = g_pCurrentExec;
    if (exec == nullptr || exec->pFrame == nullptr)
        return;
    // An offset that is not given counts as -1, meaning no such block.
    const int32_t catchOffset = argc > 0 ? ArgToInt32(args, 0) : -1;
    const int32_t finallyOffset = argc > 1 ? ArgToInt32(args, 1) : -1;
    // Checked before the allocation, so a refused pair leaves the frame's list unchanged.
    if (!VM_TryTargetsAllowed(exec, catchOffset, finallyOffset))
        return;
    TryRecord* record = static_cast<TryRecord*>(MEM_ALLOC(sizeof(TryRecord)));
    record->pNext = exec->pFrame->pTryRecords;
    record->pSelf = exec->pSelf;
    record->pOther = exec->pOther;
    // Positions are kept as distances from the stack top, as frame links are: a stack that grows
    // moves its contents to the top of the new block, so distances from the base would go stale.
    record->resumeStackOffset = int32_t(StackTop(exec) - reinterpret_cast<uint8_t*>(args + 2));
    record->catchOffset = catchOffset;
    record->finallyOffset = finallyOffset;
    record->argCount = exec->argCount;
    record->argOffset = int32_t(StackTop(exec) - reinterpret_cast<uint8_t*>(exec->pArgs));
    // Linked only after every field is filled in. As the new head it is the record a throw looks
    // at first.
    exec->pFrame->pTryRecords = record;
}

// Unlinks and frees the newest record and restores the self and other saved with it. JS_Throw
// leaves its target record linked, so that record stays the frame's newest until this runs.
void F_TryUnhook(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    VMExec* exec = g_pCurrentExec;
    if (exec == nullptr || exec->pFrame == nullptr || exec->pFrame->pTryRecords == nullptr)
        return;
    TryRecord* record = exec->pFrame->pTryRecords;
    exec->pFrame->pTryRecords = record->pNext;
    exec->pSelf = record->pSelf;
    exec->pOther = record->pOther;
    MEM_FREE(record);
}

void F_FinishCatch(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    // With this off, a later F_FinishFinally returns without throwing again.
    g_ExceptionThrown = false;
    g_ExceptionHandlerContext = nullptr;
}

void F_FinishFinally(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    if (!g_ExceptionThrown)
        return;
    // Returns normally when an outer handler was found, so the line below still runs and the
    // result receives a copy of the value.
    JS_Throw();
    AssignValue(&result, &g_ExceptionValue);
}

// Accepts a function index, a method value, or undefined to clear the handler; other kinds are
// reported. It runs in three steps: check the argument, turn an index into a method value, then
// swap the global and return the old handler.
void F_ExceptionUnhandledHandler(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValue undefined;
    SetUndefined(&undefined);
    RValue* given = argc > 0 ? &args[0] : &undefined;

    // The checks come first: a report raises, and nothing may be held then.
    const uint32_t kind = given->kind & KIND_MASK;
    bool functionIndex = false;
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    {
        const int32_t index = ValueToInt32(given);
        // Valid indices lie in two ranges: built-ins below the registry count, and scripts whose
        // data exists. With 3000 built-ins, 2999 passes this test and 3000 does not.
        const bool builtin = index >= 0 && index < g_BuiltinFunctionCount;
        const bool script = index >= FUNCTION_INDEX_SCRIPT && Script_Data(index - FUNCTION_INDEX_SCRIPT) != nullptr;
        if (!builtin && !script)
            ReportScriptError("attempting to call invalid function with script index %d", index);
        else
            functionIndex = true;
        break;
    }
    case VALUE_UNDEFINED:
        break;
    case VALUE_OBJECT:
        if (given->pObj == nullptr || given->pObj->m_kind != OBJECT_KIND_METHOD)
            ReportScriptError("argument needs to be callable");
        break;
    case VALUE_STRING:
    case VALUE_NULL:
    case VALUE_UNSET:
        ReportScriptError("argument needs to be callable");
        break;
    default:
        ReportScriptError("unhandled type for JS_IsCallable %d", int32_t(kind));
        ReportScriptError("argument needs to be callable");
        break;
    }

    RValue handler;
    SetUndefined(&handler);
    int32_t methodIndex = -1;
    TRoutine method = nullptr;
    // The lookup also finds scripts and extensions of this name. The upper bound keeps only a
    // built-in index, the one range BuiltinRegistry_Get serves.
    if (functionIndex && BuiltinRegistry_Find("method", &methodIndex) && methodIndex >= 0 &&
        methodIndex < FUNCTION_INDEX_SCRIPT)
    {
        const char* name = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(methodIndex, &name, &method, &count);
    }
    if (method != nullptr)
    {
        // A function index becomes a method value through the "method" built-in.
        RValue methodArgs[2];
        SetUndefined(&methodArgs[0]);
        // Borrowed without taking a reference, so methodArgs is not freed afterwards; args still
        // owns the value.
        methodArgs[1] = *given;
        method(handler, nullptr, nullptr, 2, methodArgs);
    }
    else
        AssignValue(&handler, given);

    // Reached also after a suppressed report.
    if ((g_UnhandledExceptionHandler.kind & KIND_MASK) == VALUE_OBJECT && g_UnhandledExceptionHandler.pObj != nullptr)
        RemoveFromRootContainer(g_UnhandledExceptionHandler.pObj);
    if ((handler.kind & KIND_MASK) == VALUE_OBJECT && handler.pObj != nullptr)
        AddToRootContainer(handler.pObj);
    // The old handler is copied to the result before the global releases it. The local handler's
    // reference then moves into the global, so it is not freed here.
    FreeValue(&result);
    SetUndefined(&result);
    AssignValue(&result, &g_UnhandledExceptionHandler);
    FreeValue(&g_UnhandledExceptionHandler);
    g_UnhandledExceptionHandler = handler;
}

// Removing the handler from the root container needs its object pointer, so that comes before the
// value is released. Try records are left alone, as they hang on call frames.
void Exception_Reset()
{
    FreeValue(&g_ExceptionValue);
    SetUndefined(&g_ExceptionValue);
    g_ExceptionThrown = false;
    g_ExceptionPending = false;
    g_ExceptionResumeStack = nullptr;
    g_ExceptionHandlerContext = nullptr;
    g_ExceptionArgCount = 0;
    g_ExceptionArgs = nullptr;
    if ((g_UnhandledExceptionHandler.kind & KIND_MASK) == VALUE_OBJECT && g_UnhandledExceptionHandler.pObj != nullptr)
        RemoveFromRootContainer(g_UnhandledExceptionHandler.pObj);
    FreeValue(&g_UnhandledExceptionHandler);
    SetUndefined(&g_UnhandledExceptionHandler);
}
