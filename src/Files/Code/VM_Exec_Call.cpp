// Calls and returns: built-ins, scripts, extension functions and method values, "ret" and "exit".
//
// A script call inside a run does not nest the interpreter: its arguments stay where the caller
// pushed them (first argument on top) and become the callee's argument array, a frame record
// below them saves the caller, and the context switches to the callee's block. "ret" and "exit"
// pop the frame and leave the result in a 16-byte slot where the arguments ended.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Frame.h"
#include "Files/Code/VM_Fuse.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Pointer.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Runner/Runner_Code.h"
#include "Files/Script/Script_Main.h"
#include "Files/Run/Run_CommandLine.h"

using namespace vm;

extern bool g_VMBadRefsIgnore;

bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);

namespace
{
constexpr uint32_t CODE_FLAG_KEEPS_LOCALS = 2;
constexpr uint32_t CODE_FLAG_NO_LOCALS = 4;
constexpr uint32_t CODE_FLAG_CONSTRUCTOR = 0x80000000u;
constexpr int32_t PROFILE_BUILTIN = 0;
constexpr int32_t PROFILE_SCRIPT = 1;

inline RValue* ValueAt(uint8_t* at) { return reinterpret_cast<RValue*>(at); }

inline void ReleaseValue(RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    if (KindHoldsReference(kind) || kind == VALUE_PTR)
        FreeValue(v);
}

inline void ReleaseArguments(uint8_t* sp, int32_t argc)
{
    RValue* args = ValueAt(sp);
    for (int32_t i = 0; i < argc; ++i)
        ReleaseValue(&args[i]);
}

// Replaces the arguments by the result.
inline uint8_t* PushResult(uint8_t* sp, int32_t argc, const RValue& result)
{
    sp += sizeof(RValue) * size_t(argc);
    sp -= sizeof(RValue);
    vm::CopyValue(sp, &result);
    return sp;
}

inline void MakeUndefined(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

// Keeps an object that nothing else may reach yet on the collector's temporary roots.
struct HolderScope
{
    explicit HolderScope(ZVObjectBase* object) : pushed(g_GCObjectCollection)
    {
        if (pushed)
            GC_PushHolder(object);
    }
    ~HolderScope()
    {
        if (pushed)
            GC_PopHolders(1);
    }
    HolderScope(const HolderScope&) = delete;
    HolderScope& operator=(const HolderScope&) = delete;
    bool pushed;
};

// Around a native call: the built-in's name for argument errors, and a null collector root.
struct NativeCallScope
{
    explicit NativeCallScope(const char* name) : savedName(g_CurrentBuiltinName), root(nullptr)
    {
        if (name != nullptr)
            g_CurrentBuiltinName = name;
    }
    ~NativeCallScope() { g_CurrentBuiltinName = savedName; }
    NativeCallScope(const NativeCallScope&) = delete;
    NativeCallScope& operator=(const NativeCallScope&) = delete;
    const char* savedName;
    HolderScope root;
};

// Calls a native function on the argc arguments at sp and puts its result in place of the slots
// values there (argc, or more when the call was padded with undefined).
__attribute__((always_inline)) inline uint8_t* CallNative(TRoutine function, const char* name, CInstance* self,
                                                          CInstance* other, int32_t argc, int32_t slots, uint8_t* sp,
                                                          VMExec* exec)
{
    RValue result;
    MakeUndefined(&result);
    try
    {
        NativeCallScope scope(name);
        function(result, self, other, argc, ValueAt(sp));
    }
    catch (...)
    {
        // The loop that takes the error drops the stack without looking at its items: what the
        // call was given and what it made so far go now.
        g_pCurrentExec = exec;
        ReleaseValue(&result);
        ReleaseArguments(sp, slots);
        throw;
    }
    g_pCurrentExec = exec;
    ScratchReset();
    ReleaseArguments(sp, slots);
    if (g_ExceptionPending) // the handler's stack replaces this one: the arguments go all the same
    {
        ReleaseValue(&result);
        return sp;
    }
    return PushResult(sp, slots, result);
}

uint8_t* PadArguments(uint8_t* sp, int32_t argc, int32_t count, VMExec* exec);

uint8_t* CallBuiltin(int32_t index, int32_t argc, uint8_t* sp, VMExec* exec)
{
    if (index < 0 || index >= g_BuiltinFunctionCount || g_BuiltinFunctions[index].function == nullptr)
    {
        ReportFatalError(exec, "call to non-existent built-in function %d\n", index);
        return sp;
    }
    const BuiltinFunction& builtin = g_BuiltinFunctions[index];
    // The built-in is told the call's own count (its optional forms depend on it); the slots up to
    // its registered count hold undefined, so one that reads past the count reads nothing harmful.
    int32_t slots = argc;
    if (builtin.argCount > argc)
    {
        sp = PadArguments(sp, argc, builtin.argCount, exec);
        slots = builtin.argCount;
    }
    if (!g_Profiler.m_active)
        return CallNative(builtin.function, builtin.name, exec->pSelf, exec->pOther, argc, slots, sp, exec);
    g_Profiler.Enter(PROFILE_BUILTIN, index);
    try
    {
        sp = CallNative(builtin.function, builtin.name, exec->pSelf, exec->pOther, argc, slots, sp, exec);
    }
    catch (...)
    {
        g_Profiler.Leave();
        throw;
    }
    g_Profiler.Leave();
    return sp;
}

uint8_t* CallExtension(int32_t id, int32_t argc, uint8_t* sp, VMExec* exec)
{
    RValue result;
    MakeUndefined(&result);
    Extension_CallFunction(exec->pSelf, exec->pOther, id, argc, ValueAt(sp), &result);
    g_pCurrentExec = exec;
    ReleaseArguments(sp, argc);
    if (g_ExceptionPending)
    {
        ReleaseValue(&result);
        return sp;
    }
    return PushResult(sp, argc, result);
}

// The block of a script when it has instructions to run from its entry; null otherwise.
VMBuffer* RunnableBlock(const CCode* code)
{
    if (code == nullptr || code->m_pVM == nullptr || code->m_pVM->m_pBuffer == nullptr || code->m_pVM->m_size <= 0)
        return nullptr;
    VMBuffer* block = code->m_pVM;
    if (block->m_pHandlers == nullptr) // prepared once per block; the test saves a call per script call
        PrepareJumpTable(block);
    const uint32_t entry = code->m_offset;
    if (entry >= uint32_t(block->m_size) || (entry & 3) != 0 || block->m_pIndices[entry / 4] < 0)
        return nullptr;
    return block;
}

// Resolves what a direct call needs of a runnable code, once per code and block (see CCodeCallEntry).
__attribute__((noinline)) void ResolveCallEntry(CCode* code, VMBuffer* block)
{
    CCodeCallEntry& entry = code->m_callEntry;
    entry.block = block;
    entry.handlers = block->m_pHandlers;
    entry.indices = block->m_pIndices;
    entry.bytes = block->m_pBuffer;
    entry.length = block->m_size;
    entry.entryOffset = int32_t(code->m_offset);
    entry.entryIndex = block->m_pIndices[code->m_offset / 4];
    entry.argsCount = int32_t(code->m_argsCount);
    if ((code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0)
        entry.plain = 0;
    else if ((code->m_flags & CODE_FLAG_NO_LOCALS) != 0)
        entry.plain = 1;
    else if (code->m_localsCount == 0)
        entry.plain = 2;
    else // 3: plain but for a locals struct that VM_CallScript leaves pending
        entry.plain = VM_MakesLocalsOnEntry(code) ? 0 : 3;
}

// Moves the argc arguments at sp down so that count arguments fit, the new ones undefined.
uint8_t* PadArguments(uint8_t* sp, int32_t argc, int32_t count, VMExec* exec)
{
    if (count <= argc)
        return sp;
    const size_t extra = sizeof(RValue) * size_t(count - argc);
    sp = VM_EnsureStack(exec, sp, uint32_t(extra + sizeof(VMFrame)));
    memmove(sp - extra, sp, sizeof(RValue) * size_t(argc));
    sp -= extra;
    for (int32_t i = argc; i < count; ++i)
        MakeUndefined(ValueAt(sp) + i);
    return sp;
}

// The game world's iterator takes its flags word or not.
template <class Iterator> void IteratorBegin(Iterator* it, int32_t target, CInstance* self, CInstance* other)
{
    if constexpr (requires { InstanceIterator_Begin(it, target, self, other, 0); })
        InstanceIterator_Begin(it, target, self, other, 0);
    else
        InstanceIterator_Begin(it, target, self, other);
}

// The instance a call's self value names (struct and pointer values directly; numbers as
// instance targets), or null.
ZVObjectBase* SelfFromValue(const RValue* value, VMExec* exec, bool* named)
{
    *named = true;
    switch (value->kind & KIND_MASK)
    {
    case VALUE_OBJECT:
        return value->pObj;
    case VALUE_PTR:
        // Only an object the engine knows; any other pointer names no instance.
        return VM_ObjectOfPointer(value->ptr);
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    case VALUE_NULL:
        *named = false;
        return nullptr;
    default:
        break;
    }
    const int32_t id = ValueToInt32(value);
    if (id >= 0 && id < VS_INSTANCE_BASE)
        return nullptr;
    InstanceIterator it;
    IteratorBegin(&it, id, exec->pSelf, exec->pOther);
    return InstanceIterator_Next(&it);
}

// A call that cannot be made: callee, self value and arguments go, undefined takes their place.
uint8_t* DropCall(uint8_t* sp, int32_t argc)
{
    ReleaseValue(ValueAt(sp));
    ReleaseValue(ValueAt(sp) + 1);
    sp += 2 * sizeof(RValue);
    ReleaseArguments(sp, argc);
    RValue undefined;
    MakeUndefined(&undefined);
    return PushResult(sp, argc, undefined);
}

// A function index held in a value becomes a method value through the "method" built-in; false
// when it names no built-in and no script.
bool MethodFromIndex(const RValue* callee, RValue* method, VMExec* exec)
{
    const int32_t index = ValueToInt32(callee);
    const bool builtin = index >= 0 && index < g_BuiltinFunctionCount;
    const bool script = index >= FUNCTION_INDEX_SCRIPT && Script_Data(index - FUNCTION_INDEX_SCRIPT) != nullptr;
    if (!builtin && !script)
        return false;
    RValue args[2];
    MakeUndefined(&args[0]);
    args[1] = *callee;
    MakeUndefined(method);
    F_Method(*method, exec->pSelf, exec->pOther, 2, args);
    return (method->kind & KIND_MASK) == VALUE_OBJECT && method->pObj != nullptr;
}

// The two properties a method call reads of its method, by remembered ids.
JSNameKey s_boundArgs{"[[BoundArgs]]"};
JSNameKey s_length{"length"};

// Inserts a method's bound arguments before the call's own (moving *sp); returns the new count.
int32_t InsertBoundArguments(CScriptRef* method, uint8_t** sp, int32_t argc, VMExec* exec)
{
    RValue bound;
    MakeUndefined(&bound);
    bound.kind = VALUE_UNSET;
    // Most methods have none: a plain look that finds no array with elements is the answer (its
    // copy holds no reference); an array to insert is read again, counted.
    if (JS_PeekByKey(method, &bound, &s_boundArgs) &&
        ((bound.kind & KIND_MASK) != VALUE_ARRAY || bound.pArray == nullptr || bound.pArray->m_length <= 0))
        return argc;
    MakeUndefined(&bound);
    bound.kind = VALUE_UNSET;
    JS_GetByKey(method, &bound, &s_boundArgs);
    if ((bound.kind & KIND_MASK) != VALUE_ARRAY || bound.pArray == nullptr || bound.pArray->m_length <= 0)
    {
        ReleaseValue(&bound);
        return argc;
    }
    const int32_t k = bound.pArray->m_length;
    uint8_t* at = VM_EnsureStack(exec, *sp, uint32_t(sizeof(RValue) * size_t(k)));
    at -= sizeof(RValue) * size_t(k);
    for (int32_t i = 0; i < k; ++i)
    {
        RValue* slot = ValueAt(at) + i;
        MakeUndefined(slot);
        AssignValue(slot, &bound.pArray->m_pArray[i]);
    }
    ReleaseValue(&bound);
    *sp = at;
    return argc + k;
}

// A "length" value as a count of arguments, or -1.
__attribute__((always_inline)) inline int32_t LengthCount(const RValue* length)
{
    const uint32_t kind = length->kind & KIND_MASK;
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL)
        return -1;
    const double d = kind == VALUE_REAL ? length->val : ValueToReal(length);
    return d > 0 && d < 65536.0 ? int32_t(d) : -1;
}

// "length" of a method value, or -1.
int32_t MethodLength(CScriptRef* method)
{
    RValue length;
    MakeUndefined(&length);
    length.kind = VALUE_UNSET;
    // A plain look's copy holds no reference: nothing to release.
    const bool peeked = JS_PeekByKey(method, &length, &s_length);
    if (!peeked)
        JS_GetByKey(method, &length, &s_length);
    const int32_t n = LengthCount(&length);
    if (!peeked)
        ReleaseValue(&length);
    return n;
}

// The call of a method's script code once its arguments are in place (defined with the plain entry).
uint8_t* EnterMethod(CScriptRef* method, CScript* script, CCode* code, ZVObjectBase* self, int32_t argc, uint8_t* sp,
                     VMExec* exec);

// A method call that takes the plain entry, or null having done nothing (defined with the plain entry).
inline uint8_t* TryPlainMethodCall(CScriptRef* method, int32_t argc, uint8_t* sp, VMExec* exec);

// call with the callee on the stack: the callee on top, the self value below it, then the arguments.
uint8_t* CallValue(int32_t argc, uint8_t* sp, VMExec* exec)
{
    RValue callee;
    memcpy(&callee, sp, sizeof callee);
    if ((callee.kind & KIND_MASK) == VALUE_OBJECT && callee.pObj != nullptr &&
        callee.pObj->m_kind == OBJECT_KIND_METHOD)
        if (uint8_t* entered = TryPlainMethodCall(static_cast<CScriptRef*>(callee.pObj), argc, sp, exec))
            return entered;
    RValue made;
    MakeUndefined(&made);
    switch (callee.kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        if (!MethodFromIndex(&callee, &made, exec))
        {
            const int32_t index = ValueToInt32(&callee);
            sp = DropCall(sp, argc);
            ReportScriptError("attempting to call invalid function with script index %d", index);
            return sp;
        }
        callee = made;
        break;
    default:
        break;
    }
    const bool isMethod = (callee.kind & KIND_MASK) == VALUE_OBJECT && callee.pObj != nullptr &&
                          callee.pObj->m_kind == OBJECT_KIND_METHOD;
    if (!isMethod)
    {
        if ((callee.kind & KIND_MASK) == VALUE_UNSET)
        {
            ThrowReferenceError("Invalid callv target");
            return sp;
        }
        sp = DropCall(sp, argc);
        if (!g_VMBadRefsIgnore)
            ReportScriptError("Invalid callv target #2");
        return sp;
    }

    CScriptRef* method = static_cast<CScriptRef*>(callee.pObj);
    HolderScope holder(method);

    // The self: the method's bound one, else what the value below the callee names.
    ZVObjectBase* self = nullptr;
    bool named = false;
    const bool bound = (method->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT && method->m_boundSelf.pObj != nullptr;
    if (bound)
        self = method->m_boundSelf.pObj;
    else
        self = SelfFromValue(ValueAt(sp) + 1, exec, &named);
    const int32_t selfId = named && self == nullptr ? ValueToInt32(ValueAt(sp) + 1) : 0;

    CScript* script = static_cast<CScript*>(method->m_code);
    CCode* code = script != nullptr ? script->GetCode() : nullptr;
    if (code == nullptr && method->m_nativeFunction == nullptr)
    {
        sp = DropCall(sp, argc);
        ReportScriptError("Invalid callv target #1");
        return sp;
    }
    // A pointer that names no object the engine knows is never taken for the caller's self.
    const bool foreignPointer = !bound && self == nullptr && (ValueAt(sp)[1].kind & KIND_MASK) == VALUE_PTR &&
                                ValueAt(sp)[1].ptr != nullptr;
    if ((code == nullptr && self == nullptr && named) || foreignPointer)
    {
        sp = DropCall(sp, argc);
        ReportScriptError("Unable to get object for index %d\n", selfId);
        return sp;
    }
    if (self == nullptr)
        self = reinterpret_cast<ZVObjectBase*>(exec->pSelf);

    // The callee (a method: nothing to free) and the self value go; the arguments stay.
    const uint32_t selfKind = ValueAt(sp)[1].kind & KIND_MASK;
    if (KindNeedsFree(selfKind))
        FreeValue(ValueAt(sp) + 1);
    sp += 2 * sizeof(RValue);
    argc = InsertBoundArguments(method, &sp, argc, exec);

    const int32_t length = MethodLength(method);
    if (code == nullptr)
    {
        // As a built-in call: the real count, undefined in memory up to the method's length.
        int32_t slots = argc;
        if (length > argc)
        {
            sp = PadArguments(sp, argc, length, exec);
            slots = length;
        }
        return CallNative(method->m_nativeFunction, nullptr, reinterpret_cast<CInstance*>(self), exec->pOther, argc,
                          slots, sp, exec);
    }

    if (length > argc)
    {
        sp = PadArguments(sp, argc, length, exec);
        argc = length;
    }
    return EnterMethod(method, script, code, self, argc, sp, exec);
}
} // namespace

// ---- Script calls ----

// Not vectorised: the frame and the context are written and read back field by field within a
// few instructions (a return soon after a call), and a 16-byte load over two 8-byte stores, or the
// reverse, waits for the stores to retire instead of being forwarded.
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp,
                                                                            VMExec* exec, ZVObjectBase* locals)
{
    if (script == nullptr)
    {
        ReportFatalError(exec, "call to non-existent script\n");
        return sp;
    }
    CCode* code = script->GetCode();
    VMBuffer* block = RunnableBlock(code);
    if (block == nullptr)
    {
        // Nothing to run: the call gives undefined in place of its arguments, as any call does.
        ReleaseArguments(sp, argc);
        RValue undefined;
        MakeUndefined(&undefined);
        return PushResult(sp, argc, undefined);
    }
    if (code->m_callEntry.block != block || code->m_callEntry.handlers != block->m_pHandlers)
        ResolveCallEntry(code, block);
    if (g_VMTrace)
        ReleaseLog("script call = %s\n", script->m_name != nullptr ? script->m_name : "<unknown>");

    // The stack moves when it must grow; everything kept of it is a distance from its top.
    const int32_t declared = int32_t(code->m_argsCount);
    const int32_t count = argc < declared ? declared : argc;
    const uint32_t needed = uint32_t(sizeof(RValue) * size_t(count - argc) + sizeof(VMFrame));
    if (uint64_t(sp - exec->pStack) < uint64_t(needed) + VM_STACK_MARGIN)
        sp = VM_EnsureCallStack(exec, sp, needed);
    if (count > argc)
        sp = PadArguments(sp, argc, count, exec);

    CInstance* const self = exec->pSelf;
    RValue* const args = ValueAt(sp);
    // Only a constructor's return reads it back; any other call leaves self's prototype unread.
    const bool constructor = (code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0;
    VMFrame* frame = VM_SaveCaller(sp, exec, constructor && self != nullptr ? self->m_prototype : nullptr);

    exec->pCode = code;
    exec->pBlock = block;
    exec->pCodeBytes = block->m_pBuffer;
    exec->codeLength = block->m_size;
    exec->pHandlers = block->m_pHandlers;
    exec->pIndices = block->m_pIndices;
    exec->pDebugInfo = code->m_pVMDebugInfo;
    exec->pSource = code->m_pSource;
    exec->pName = code->m_pName != nullptr ? code->m_pName : script->m_name;
    exec->pFrame = frame;
    exec->pArgs = args;
    exec->argCount = count;
    exec->nextOffset = int32_t(code->m_offset);
    exec->nextIndex = block->m_pIndices[code->m_offset / 4];
    exec->pFunction = nullptr;
    exec->pStaticObject = code->m_pPrototype;
    if (constructor && self != nullptr)
        self->m_prototype = code->GetMethodPrototype();

    g_CurrentArgCount = count;
    g_CurrentArgs = args;
    CurrentOwner = int64_t(reinterpret_cast<intptr_t>(self));

    if (locals != nullptr)
    {
        exec->pLocals = locals;
        exec->localsBorrowed = 1;
    }
    else if ((code->m_flags & CODE_FLAG_NO_LOCALS) == 0 && (code->m_localsCount > 0 || !g_GameHeader.newBytecode))
    {
        int32_t slots = int32_t(g_CodeChunks.localSlotCount);
        if (slots < int32_t(code->m_localsCount))
            slots = int32_t(code->m_localsCount);
        if (VM_MakesLocalsOnEntry(code))
        {
            exec->pLocals = VM_NewLocals(slots);
            exec->localsBorrowed = 0;
        }
        else
        {
            // Made on first need, as if here (see VM_BeforeCollector).
            exec->pLocals = nullptr;
            exec->localsBorrowed = VM_LOCALS_PENDING;
            ++g_VMPendingLocals;
        }
    }
    else
    {
        exec->pLocals = nullptr;
        exec->localsBorrowed = 1;
    }

    VM_ForgetLocalCells(exec);
    ++exec->callDepth;
    if (g_Profiler.m_active)
        g_Profiler.Enter(PROFILE_SCRIPT, code->m_index);
    return reinterpret_cast<uint8_t*>(frame);
}

namespace
{
// Whether a direct call can take the plain entry: its code's entry record is current, the call
// makes no locals object now (none, or one left pending) and is no constructor, it passes at least
// the declared arguments, the frame fits, neither the trace nor the profiler is on, and, for a
// struct left pending, the next local-cell epoch needs no restart. Anything else goes the general way.
__attribute__((always_inline)) inline bool IsPlainCall(const CCode* code, int32_t argc, const uint8_t* sp,
                                                       const VMExec* exec)
{
    // A resolved entry (plain is 0 until then) names a block, so the block is not null here.
    const CCodeCallEntry& entry = code->m_callEntry;
    const VMBuffer* block = code->m_pVM;
    return (entry.plain == 1 || (entry.plain == 2 && g_GameHeader.newBytecode) ||
            (entry.plain == 3 && VM_LocalsEpochHasRoom())) &&
           entry.block == block &&
           entry.handlers == block->m_pHandlers && argc >= entry.argsCount &&
           uint64_t(sp - exec->pStack) >= sizeof(VMFrame) + VM_STACK_MARGIN && !g_VMTrace && !g_Profiler.m_active;
}

static_assert(offsetof(CCodeCallEntry, indices) == offsetof(CCodeCallEntry, handlers) + 8,
              "the entry record's handler and index arrays are side by side, as the context's");

// VM_CallScript's work for a plain call (see IsPlainCall), from the code's entry record. RunsOn: the
// callee's first instruction is dispatched at once (RunOn), which sets the next offset and index.
// returnOffset: the caller's next offset. The record's marker says the plain entry laid it out (see
// IsPlainFrame): the caller runs a block (the context is running a handler of it) and the code is no
// constructor (its entry record is plain).
template <bool RunsOn = false>
__attribute__((always_inline, optimize("no-tree-slp-vectorize"))) inline uint8_t*
EnterPlain(const CScript* script, CCode* code, int32_t argc, uint8_t* sp, VMExec* exec, int32_t returnOffset)
{
    const CCodeCallEntry& entry = code->m_callEntry;
    RValue* const args = ValueAt(sp);
    VMFrame* frame = VM_SaveCaller(sp, exec, nullptr, returnOffset, VM_FRAME_MARKER_PLAIN);
    // A recursion (the running code, from the same block with the same handlers) finds these as it
    // would write them. Every frame start writes them from that code and block, and a return puts
    // back what the call saved or reads them from the block again; a block's bytes and length, and a
    // code's debug info and source, never change once made, and its handler and index arrays
    // change only together.
    if (exec->pCode != code || exec->pBlock != entry.block || exec->pHandlers != entry.handlers)
    {
        exec->pCode = code;
        exec->pBlock = entry.block;
        exec->pCodeBytes = entry.bytes;
        exec->codeLength = entry.length;
        VM_CopyPair(&exec->pHandlers, &entry.handlers); // and indices
        exec->pDebugInfo = code->m_pVMDebugInfo;
        exec->pSource = code->m_pSource;
    }
    exec->pName = code->m_pName != nullptr ? code->m_pName : script->m_name;
    exec->pFrame = frame;
    exec->pArgs = args;
    exec->argCount = argc;
    if constexpr (!RunsOn)
    {
        exec->nextOffset = entry.entryOffset;
        exec->nextIndex = entry.entryIndex;
    }
    VM_ZeroPair(&exec->pLocals); // and pFunction
    exec->pStaticObject = code->m_pPrototype;
    g_CurrentArgCount = argc;
    g_CurrentArgs = args;
    CurrentOwner = int64_t(reinterpret_cast<intptr_t>(exec->pSelf));
    if (entry.plain == 3)
    {
        // Made on first need, as VM_CallScript leaves it (see VM_BeforeCollector).
        exec->localsBorrowed = VM_LOCALS_PENDING;
        ++g_VMPendingLocals;
        VM_ForgetLocalCellsInline<true>(exec);
    }
    else
    {
        exec->localsBorrowed = 1;
        exec->localsEpoch = VM_NO_LOCALS_EPOCH; // no struct: no cell to tell apart (see VM_Frame.h)
    }
    ++exec->callDepth;
    return reinterpret_cast<uint8_t*>(frame);
}
template <bool RunsOn = false>
__attribute__((always_inline)) inline uint8_t* EnterPlain(const CScript* script, CCode* code, int32_t argc,
                                                          uint8_t* sp, VMExec* exec)
{
    return EnterPlain<RunsOn>(script, code, argc, sp, exec, exec->nextOffset);
}

// The next instruction after a plain entry or an inline return, dispatched here as the loop would
// (see VM_RunNext): neither can leave an exception pending, and the context is the callee's or the
// caller's whole.
__attribute__((always_inline)) inline uint8_t* RunOn(uint8_t* sp, VMExec* exec, int32_t offset, int32_t index)
{
    return g_VMDebugLoops == 0 ? VM_RunNext<false>(sp, exec, offset, index) : VM_RunNext<true>(sp, exec, offset, index);
}
__attribute__((always_inline)) inline uint8_t* RunOn(uint8_t* sp, VMExec* exec)
{
    return RunOn(sp, exec, exec->nextOffset, exec->nextIndex);
}
// A plain entry whose callee's first instruction is dispatched at once. That instruction lies inside
// the block: its entry was checked against the length the entry record keeps (RunnableBlock).
__attribute__((always_inline)) inline uint8_t* EnterPlainAndRunOn(const CScript* script, CCode* code, int32_t argc,
                                                                  uint8_t* sp, VMExec* exec, int32_t returnOffset)
{
    sp = EnterPlain<true>(script, code, argc, sp, exec, returnOffset);
    const int32_t offset = code->m_callEntry.entryOffset;
    const int32_t index = code->m_callEntry.entryIndex;
    return g_VMDebugLoops == 0 ? VM_RunNext<false, true>(sp, exec, offset, index)
                               : VM_RunNext<true, true>(sp, exec, offset, index);
}

// A direct call of the script at that registry index (null when none): the plain entry when it
// can take it, else VM_CallScript.
__attribute__((always_inline)) inline uint8_t* CallScriptAt(int32_t index, int32_t argc, uint8_t* sp, VMExec* exec)
{
    CScript* script = Script_Array != nullptr && index >= 0 && index < Script_Count ? Script_Array[index] : nullptr;
    if (script != nullptr && script->m_pCode != nullptr && IsPlainCall(script->m_pCode, argc, sp, exec))
        return EnterPlain(script, script->m_pCode, argc, sp, exec);
    return VM_CallScript(script, argc, sp, exec, nullptr);
}

// Whether code is known to make no locals object when its frame starts (VM_MakesLocalsOnEntry
// false, its answer already kept in the block).
__attribute__((always_inline)) inline bool KnownNoLocalsOnEntry(const CCode* code)
{
    return code->m_pVM != nullptr && (code->m_flags & CODE_FLAG_CONSTRUCTOR) == 0 && code->m_pVM->m_localsOnEntry == 0;
}

// What a method call leaves of the method's locals once its script call has entered: a struct made on
// first need and linked to the method (VM_PendMethodLocals), for code that has locals.
__attribute__((always_inline)) inline void PendMethodLocals(VMExec* exec, const CCode* code)
{
    if ((code->m_flags & CODE_FLAG_NO_LOCALS) != 0 || exec->pLocals != nullptr)
        return;
    if (!VM_LocalsPending(exec->localsBorrowed))
        ++g_VMPendingLocals;
    exec->localsBorrowed =
        (code->m_flags & CODE_FLAG_KEEPS_LOCALS) != 0 ? VM_LOCALS_PENDING_METHOD_KEPT : VM_LOCALS_PENDING_METHOD;
}

// The names' numbering a method's kept looks were made under.
__attribute__((always_inline)) inline uint64_t LooksNames()
{
    return g_VarNamesGeneration << 1 | uint64_t(g_VarNamesNewFormat);
}

// JS_PeekTwoByKey's looks of "[[BoundArgs]]" and "length" on a method, and, where the walk can be
// replayed from the cells it found, those cells kept in the method: the first cell of each key on a
// chain of at most four objects, every object above it having none (an unset one above could be set
// without any map changing). Out of line: the kept cells are the common case.
__attribute__((noinline)) bool WalkMethodLooks(CScriptRef* method, RValue* bound, RValue* length)
{
    method->m_looksVersion = 0;
    if (!JS_PeekTwoByKey(method, &s_boundArgs, bound, &s_length, length))
        return false;
    const int32_t ids[2] = {s_boundArgs.id, s_length.id};
    if (ids[0] < 0 || ids[1] < 0)
        return true;
    const RValue* cells[2] = {nullptr, nullptr};
    bool found[2] = {false, false};
    ZVObjectBase* at = method;
    for (int32_t n = 0;; ++n)
    {
        if (at->m_propertyMap != nullptr)
            for (int32_t k = 0; k < 2; ++k)
                if (!found[k])
                    if (const RValue* cell = at->FindSlot(ids[k]))
                    {
                        if ((cell->kind & KIND_MASK) == VALUE_UNSET)
                            return true;
                        cells[k] = cell;
                        found[k] = true;
                    }
        if (n == 4)
            return true; // too long a chain to keep
        at = at->m_prototype;
        method->m_looksChain[n] = at;
        if (at == nullptr)
            break;
    }
    method->m_looksBound = cells[0];
    method->m_looksLength = cells[1];
    method->m_looksNames = LooksNames();
    method->m_looksVersion = g_ObjectMapVersion;
    return true;
}

// Whether a kept cell reads as the walk would read it: not now unset, no accessor.
__attribute__((always_inline)) inline bool KeptCellReads(const RValue* cell)
{
    const uint32_t kind = cell->kind & KIND_MASK;
    return kind != VALUE_UNSET &&
           !(kind == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind == OBJECT_KIND_ACCESSOR_PAIR);
}

// Whether the looks let the call take the plain path: no bound arguments with elements and a "length"
// no greater than argc.
__attribute__((always_inline)) inline bool LooksArePlain(const RValue& bound, const RValue& length, int32_t argc)
{
    return !((bound.kind & KIND_MASK) == VALUE_ARRAY && bound.pArray != nullptr && bound.pArray->m_length > 0) &&
           LengthCount(&length) <= argc;
}

// The method's two looks, judged as LooksArePlain, from its kept cells while they are sure to be the
// walk's answer: no map has gained, lost or replaced a cell since they were found (so each is still its
// object's cell and no object above has come to have one), the names are numbered as then, and the
// chain is the same objects, each still reading through its own map. Else the walk; false also where
// the walk declines.
// MethodLooksPlain's quickest answer alone: true only where it answers "plain" from the kept
// looks with neither key's cell found; false says nothing.
__attribute__((always_inline)) inline bool MethodLooksKeptUnset(const CScriptRef* method)
{
    if (method->m_looksVersion != g_ObjectMapVersion || method->m_looksNames != LooksNames() ||
        method->m_looksBound != nullptr || method->m_looksLength != nullptr)
        return false;
    const ZVObjectBase* at = method;
    for (int32_t n = 0; n < 4; ++n)
    {
        const ObjectGetOwnPropertyFn read = at->m_getOwnProperty;
        if ((read != nullptr && read != JS_GetOwnProperty) || at->m_prototype != method->m_looksChain[n])
            return false;
        at = at->m_prototype;
        if (at == nullptr)
            return true;
    }
    return false;
}

__attribute__((always_inline)) inline bool MethodLooksPlain(CScriptRef* method, int32_t argc)
{
    if (method->m_looksVersion == g_ObjectMapVersion && method->m_looksNames == LooksNames())
    {
        const ZVObjectBase* at = method;
        for (int32_t n = 0; n < 4; ++n)
        {
            const ObjectGetOwnPropertyFn read = at->m_getOwnProperty;
            if ((read != nullptr && read != JS_GetOwnProperty) || at->m_prototype != method->m_looksChain[n])
                break;
            at = at->m_prototype;
            if (at == nullptr)
                break;
        }
        const RValue* bound = method->m_looksBound;
        const RValue* length = method->m_looksLength;
        if (at == nullptr && bound == nullptr && length == nullptr)
            return true; // both unset: LooksArePlain for any count
        if (at == nullptr && (bound == nullptr || KeptCellReads(bound)) && (length == nullptr || KeptCellReads(length)))
        {
            const RValue unset = {{0}, 0, VALUE_UNSET};
            return LooksArePlain(bound != nullptr ? *bound : unset, length != nullptr ? *length : unset, argc);
        }
    }
    RValue bound, length;
    return WalkMethodLooks(method, &bound, &length) && LooksArePlain(bound, length, argc);
}

// CallValue's path for the common method call, where its steps are sure to come out so: a script
// method whose self is its bound one (the value below holding nothing to release), a struct, or the
// context's (undefined, unset, null or the number -1 below), no bound arguments and a "length" no greater than the
// call's count (both read by one plain look), code known to make no locals object on entry, and a
// call that takes the plain entry. Nothing on this path can allocate or run a script, so the
// method is not pushed as a collector holder: nothing could see it there. The self value and the
// arguments are given where they are: on the stack below the method (TryPlainMethodCall), or in
// their cells for a field run that has not pushed the two values.
// SelfIsStruct: the caller knows the self value holds an object (not null), which the cases below
// would take as the self where the method has none bound.
// LooksKnown: the caller has seen MethodLooksKeptUnset true.
template <bool SelfIsStruct = false, bool LooksKnown = false>
__attribute__((always_inline, optimize("no-tree-slp-vectorize"))) inline uint8_t*
TryPlainMethodCallFrom(CScriptRef* method, const RValue* selfValue, int32_t argc, uint8_t* args, VMExec* exec)
{
    // The looks first: few values are live across their walk of the chain.
    if (!LooksKnown && !MethodLooksPlain(method, argc))
        return nullptr;
    const uint32_t selfKind = SelfIsStruct ? uint32_t(VALUE_OBJECT) : selfValue->kind & KIND_MASK;
    ZVObjectBase* self;
    if ((method->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT && method->m_boundSelf.pObj != nullptr)
    {
        if (KindNeedsFree(selfKind))
            return nullptr;
        self = method->m_boundSelf.pObj;
    }
    else if (SelfIsStruct)
        self = selfValue->pObj;
    else if (selfKind == VALUE_OBJECT && selfValue->pObj != nullptr)
        self = selfValue->pObj;
    else if (selfKind == VALUE_UNDEFINED || selfKind == VALUE_UNSET || selfKind == VALUE_NULL ||
             (selfKind == VALUE_REAL && selfValue->val == -1.0))
        self = reinterpret_cast<ZVObjectBase*>(exec->pSelf); // -1 names self (or none: the context's)
    else
        return nullptr;
    CScript* script = static_cast<CScript*>(method->m_code);
    CCode* code = script != nullptr ? script->GetCode() : nullptr;
    if (code == nullptr || ((code->m_flags & CODE_FLAG_NO_LOCALS) == 0 && !KnownNoLocalsOnEntry(code)))
        return nullptr;
    if (!IsPlainCall(code, argc, args, exec))
        return nullptr;
    uint8_t* const sp = EnterPlain(script, code, argc, args, exec);
    exec->pSelf = reinterpret_cast<CInstance*>(self);
    exec->pFunction = method;
    PendMethodLocals(exec, code);
    CurrentOwner = int64_t(reinterpret_cast<intptr_t>(self));
    return sp;
}

__attribute__((always_inline)) inline uint8_t* TryPlainMethodCall(CScriptRef* method, int32_t argc, uint8_t* sp,
                                                                  VMExec* exec)
{
    return TryPlainMethodCallFrom(method, ValueAt(sp) + 1, argc, sp + 2 * sizeof(RValue), exec);
}

// A method's script call: the plain entry when the call makes no locals object on entry and can
// take it (see IsPlainCall), else VM_CallScript; then self, the function and the method's pending
// locals, as a method call sets them.
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* EnterMethod(CScriptRef* method, CScript* script,
                                                                          CCode* code, ZVObjectBase* self,
                                                                          int32_t argc, uint8_t* sp, VMExec* exec)
{
    ZVObjectBase* locals = nullptr;
    const bool hasLocals = (code->m_flags & CODE_FLAG_NO_LOCALS) == 0;
    if (hasLocals && VM_MakesLocalsOnEntry(code))
    {
        locals = VM_NewLocals(int32_t(code->m_localsCount));
        if ((method->m_firstValue.kind & KIND_MASK) == VALUE_OBJECT && method->m_firstValue.pObj != nullptr)
        {
            locals->m_prototype = method->m_firstValue.pObj;
            ObjectWriteBarrier(locals, locals->m_prototype);
        }
    }
    const int32_t depth = exec->callDepth;
    if (locals == nullptr && IsPlainCall(code, argc, sp, exec))
        sp = EnterPlain(script, code, argc, sp, exec);
    else
        sp = VM_CallScript(script, argc, sp, exec, locals);
    if (exec->callDepth > depth)
    {
        if (locals != nullptr && (code->m_flags & CODE_FLAG_KEEPS_LOCALS) == 0)
            exec->localsBorrowed = 0;
        exec->pSelf = reinterpret_cast<CInstance*>(self);
        exec->pFunction = method;
        if (hasLocals && locals == nullptr)
            VM_PendMethodLocals(exec, (code->m_flags & CODE_FLAG_KEEPS_LOCALS) != 0);
        CurrentOwner = int64_t(reinterpret_cast<intptr_t>(self));
    }
    return sp;
}

// Whether leaving the running frame has nothing to do but release the arguments and restore the
// caller: no locals object of its own (none, or a pending one never made, a method call's too, which
// only leaves the count), no try record, no constructor prototype to put back.
// A record of the plain entry (VM_FRAME_MARKER_PLAIN) is known to have a caller block and code that
// is no constructor; other records are looked at.
__attribute__((always_inline)) inline bool IsPlainFrame(const VMExec* exec, const VMFrame* frame)
{
    if (frame == nullptr)
        return false;
    if (frame->marker != VM_FRAME_MARKER_PLAIN)
    {
        const CCode* code = exec->pCode;
        if (frame->marker != VM_FRAME_MARKER || frame->pCallerBlock == nullptr ||
            (code != nullptr && (code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0))
            return false;
    }
    return (exec->localsBorrowed == 1 || (VM_LocalsPending(exec->localsBorrowed) && exec->pLocals == nullptr)) &&
           frame->pTryRecords == nullptr;
}

// VM_PopFrame, inline for a plain frame; call depth above 0.
__attribute__((always_inline, optimize("no-tree-slp-vectorize"))) inline uint8_t* PopFrame(VMExec* exec)
{
    VMFrame* frame = exec->pFrame;
    if (!IsPlainFrame(exec, frame))
        return VM_PopFrame(exec);
    uint8_t* above = reinterpret_cast<uint8_t*>(exec->pArgs + exec->argCount);
    if (exec->localsBorrowed != 1) // pending, never made: as VM_PopFrame, before the arguments go
        --g_VMPendingLocals;
    VM_ReleaseFrameArguments(exec);
    VM_RestoreCaller(exec, frame);
    return above;
}

// Whether any argument of the running frame holds something to release. The first is looked at
// before the loop: most frames have one or two.
__attribute__((always_inline)) inline bool ArgumentsHoldSomething(const VMExec* exec)
{
    const auto holds = [](const RValue& v) {
        const uint32_t k = v.kind & KIND_MASK;
        return KindNeedsFree(k);
    };
    const RValue* args = exec->pArgs;
    const int32_t n = exec->argCount;
    if (n <= 0)
        return false;
    if (holds(args[0]))
        return true;
    for (int32_t i = 1; i < n; ++i)
        if (holds(args[i]))
            return true;
    return false;
}

// ret of any type from any frame.
__attribute__((noinline, optimize("no-tree-slp-vectorize"))) uint8_t* Return(uint32_t w, uint8_t* sp, VMExec* exec)
{
    const uint32_t type = VMI_T1(w);
    RValue value;
    MakeUndefined(&value);
    if (exec->callDepth <= 0)
    {
        // The run ends and its topmost item is its result: typed items become a whole value.
        exec->nextOffset = exec->codeLength;
        if (type == VMT_VARIABLE)
            return sp;
        if (type != VMT_IMMEDIATE)
            sp = VM_PopAsValue(&value, type, sp);
        sp -= sizeof(RValue);
        vm::CopyValue(sp, &value);
        return sp;
    }
    // In halves: the value was most often written a moment ago (see vm::CopyValue).
    if (type == VMT_VARIABLE)
        vm::CopyValue(&value, sp);
    else if (type != VMT_IMMEDIATE)
        VM_PopAsValue(&value, type, sp);
    if (g_Profiler.m_active)
        g_Profiler.Leave();
    sp = PopFrame(exec) - sizeof(RValue);
    vm::CopyValue(sp, &value);
    return sp;
}
} // namespace

// ---- The handlers ----

// A built-in that exists and is given all its arguments, with the profiler off, is called here
// directly; the rest goes through CallBuiltin's checks.
uint8_t* CallBuiltinFast(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const int32_t index = Load<int32_t>(operand);
    const int32_t argc = int32_t(w & 0xFFFF);
    if (index >= 0 && index < g_BuiltinFunctionCount && !g_Profiler.m_active)
    {
        const BuiltinFunction& builtin = g_BuiltinFunctions[index];
        if (builtin.function != nullptr && builtin.argCount <= argc)
            return CallNative(builtin.function, builtin.name, exec->pSelf, exec->pOther, argc, argc, sp, exec);
    }
    return CallBuiltin(index, argc, sp, exec);
}

// Not vectorised, as VM_CallScript (and the same in call, ret and exit below).
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* CallScriptFast(uint32_t w, uint8_t* sp,
                                                                             const uint8_t* operand, VMExec* exec)
{
    // CallScriptAt, with the callee's first instruction dispatched at once after a plain entry.
    const int32_t index = Load<int32_t>(operand) - FUNCINDEX_SCRIPT_BASE;
    const int32_t argc = int32_t(w & 0xFFFF);
    CScript* script = Script_Array != nullptr && index >= 0 && index < Script_Count ? Script_Array[index] : nullptr;
    if (script != nullptr && script->m_pCode != nullptr && IsPlainCall(script->m_pCode, argc, sp, exec))
        return EnterPlainAndRunOn(script, script->m_pCode, argc, sp, exec, exec->nextOffset);
    return VM_CallScript(script, argc, sp, exec, nullptr);
}

__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* operand,
                                                                     VMExec* exec)
{
    int32_t argc = int32_t(w & 0xFFFF);
    const uint32_t type = VMI_T1(w);
    if (type == VMT_INT && VMI_HasOperand(w))
    {
        const int32_t index = Load<int32_t>(operand);
        if (index < FUNCINDEX_SCRIPT_BASE)
            return CallBuiltin(index, argc, sp, exec);
        if (index == FUNCINDEX_SCRIPT_FROM_STACK)
        {
            if (argc < 1)
            {
                ReportFatalError(exec, "call to non-existent script\n");
                return sp;
            }
            int32_t id = ValueToInt32(ValueAt(sp));
            ReleaseValue(ValueAt(sp));
            sp += sizeof(RValue);
            if (id >= FUNCINDEX_SCRIPT_BASE)
                id -= FUNCINDEX_SCRIPT_BASE;
            return VM_CallScript(Script_Data(id), argc - 1, sp, exec, nullptr);
        }
        if (index <= FUNCINDEX_EXTENSION_BASE)
            return CallScriptAt(index - FUNCINDEX_SCRIPT_BASE, argc, sp, exec);
        return CallExtension(index - FUNCINDEX_EXTENSION_BASE, argc, sp, exec);
    }
    if (type == VMT_VARIABLE && !VMI_HasOperand(w))
        return CallValue(argc, sp, exec);
    ReportFatalError(exec, "DoCall :: Execution Engine type error");
    return sp;
}

// The run of s.m(...) on an argument's struct: the method's pushes and call.v, here where the
// plain method call can be inlined into it. When that call is taken, the self and method values are
// not pushed: the call would read them straight back and its frame record goes over both slots.
__attribute__((noinline, optimize("no-tree-slp-vectorize"))) uint8_t*
ArgumentMethodCallRunFully(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    using Push = VMArgumentMethodPush;
    const uint8_t* const at = operand - 4;
    const RValue* arg;
    const RValue* cell;
    // A method in the field is copyable (Find's last test).
    if (!Push::FindCell(at, exec, arg, cell))
        return VM_FieldRunSteps<VMArgumentPush, VMArgumentMemberRead>(w, sp, operand, exec);
    const bool method =
        (cell->kind & KIND_MASK) == VALUE_OBJECT && cell->pObj != nullptr && cell->pObj->m_kind == OBJECT_KIND_METHOD;
    if (!method && !VM_FieldCopyable(cell))
        return VM_FieldRunSteps<VMArgumentPush, VMArgumentMemberRead>(w, sp, operand, exec);
    VMFieldRunState run;
    Push::Barriers(arg, cell, run);
    const uint8_t* const call = at + Push::kBytes;
    const int32_t offset = int32_t(call - exec->pCodeBytes);
    const int32_t index = exec->nextIndex + Push::kCount - 1;
    const uint32_t word = Load<uint32_t>(call);
    if (VM_FieldWordsChecked() && VMI_OpcodeByte(word) != VMOB_CALLV)
    {
        Push::Stores(sp, arg, cell);
        exec->nextOffset = offset;
        exec->nextIndex = index;
        return sp;
    }
    // The call's context as the loop would give its handler; the plain entry reads only the next
    // offset (its return offset) and sets the next offset and index itself, and the current offset
    // is set again by the dispatch of the callee's first word before anything reads it.
    exec->nextOffset = offset + 4;
    const VMHandler handler = exec->pHandlers[index];
    if (method && handler == DoCall && VMI_T1(word) == VMT_VARIABLE && !VMI_HasOperand(word))
        if (uint8_t* entered =
                TryPlainMethodCallFrom<true>(static_cast<CScriptRef*>(cell->pObj), arg, int32_t(word & 0xFFFF), sp, exec))
            return entered;
    exec->currentOffset = offset;
    exec->nextIndex = index + 1;
    Push::Stores(sp, arg, cell);
    return handler(word, sp, call + 4, exec);
}

// The run's common case with nothing on its way that makes a call (so no registers to save):
// outside a debugger's loop, the argument base known, the field's cell at its home entry holding a
// method, no collector holder, the method's looks kept with neither key found and the plain call
// taken. Anything else goes to the full run from the start; what is written before that (the
// lookup's flags, the next offset) the full run writes again the same.
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_ArgumentMethodCallRun(uint32_t w, uint8_t* sp,
                                                                                       const uint8_t* operand, VMExec* exec)
{
    const uint8_t* const at = operand - 4;
    if (VM_FieldWordsChecked() || g_VMArgumentBaseCount != g_BuiltinVariableCount || g_GCHolderCount > 0)
        return ArgumentMethodCallRunFully(w, sp, operand, exec);
    const int32_t n = int32_t(Load<uint32_t>(at + 4) & VMVAR_ID_MASK) - g_VMArgumentBaseId - 2;
    if (g_VMArgumentBaseId < 0 || n < 0 || n >= exec->argCount)
        return ArgumentMethodCallRunFully(w, sp, operand, exec);
    const RValue* arg = &exec->pArgs[n];
    if ((arg->kind & KIND_MASK) != VALUE_OBJECT || arg->pObj == nullptr || arg->pObj->m_kind == OBJECT_KIND_PROPERTY)
        return ArgumentMethodCallRunFully(w, sp, operand, exec);
    const RValue* cell = VM_WholeCell<false>(arg->pObj, Load<uint32_t>(at + 20));
    if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_OBJECT || cell->pObj == nullptr ||
        cell->pObj->m_kind != OBJECT_KIND_METHOD)
        return ArgumentMethodCallRunFully(w, sp, operand, exec);
    CScriptRef* method = static_cast<CScriptRef*>(cell->pObj);
    const uint8_t* const call = at + VMArgumentMethodPush::kBytes;
    const int32_t offset = int32_t(call - exec->pCodeBytes);
    const int32_t index = exec->nextIndex + VMArgumentMethodPush::kCount - 1;
    const uint32_t word = Load<uint32_t>(call);
    if (exec->pHandlers[index] != DoCall || VMI_T1(word) != VMT_VARIABLE || VMI_HasOperand(word) ||
        !MethodLooksKeptUnset(method))
        return ArgumentMethodCallRunFully(w, sp, operand, exec);
    // The pushes' barriers have no holder; their flags as the full run clears them.
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    exec->nextOffset = offset + 4;
    if (uint8_t* entered = TryPlainMethodCallFrom<true, true>(method, arg, int32_t(word & 0xFFFF), sp, exec))
        return entered;
    return ArgumentMethodCallRunFully(w, sp, operand, exec);
}

namespace
{
// Whether ret.v leaves the running frame by the inline return; noLocals: the caller's frame has no
// struct (see VM_CallerHasNoLocals).
__attribute__((always_inline)) inline bool ReturnsPlain(const VMExec* exec, bool& noLocals)
{
    return exec->callDepth > 0 && !g_Profiler.m_active && IsPlainFrame(exec, exec->pFrame) &&
           !ArgumentsHoldSomething(exec) && ((noLocals = VM_CallerHasNoLocals(exec->pFrame)) || VM_LocalsEpochHasRoom());
}
} // namespace

// A returned variable from a plain frame whose arguments hold nothing goes without a call; the rest
// takes the general form.
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t*,
                                                                    VMExec* exec)
{
    bool noLocals = false;
    if (VMI_T1(w) == VMT_VARIABLE && ReturnsPlain(exec, noLocals))
    {
        uint8_t* above = reinterpret_cast<uint8_t*>(exec->pArgs + exec->argCount);
        if (exec->localsBorrowed != 1) // pending, never made
            --g_VMPendingLocals;
        VM_RestoreCaller<true>(exec, exec->pFrame, noLocals);
        // The restore writes nothing on the value stack, so the value is read only now (fewer
        // registers held across it), in halves: it was most often written a moment ago (see vm::CopyValue).
        const uint64_t low = Load<uint64_t>(sp);
        const uint64_t high = Load<uint64_t>(sp + 8);
        memcpy(above - 16, &low, 8);
        memcpy(above - 8, &high, 8);
        return above - 16;
    }
    return Return(w, sp, exec);
}

namespace
{
// exit from a method's frame: the pop, then, outside a debugger's loop, the caller's popz.v of the
// undefined result is done here (it has nothing to release) and the instruction after it is
// dispatched, as the loop would run them.
// The caller's next offset and index are kept here, not written, for the dispatch of the word
// after the popz (which writes both); the other ways write them as the pop would have.
__attribute__((always_inline)) inline uint8_t* DropPopOrPushUndefined(uint8_t* above, VMExec* exec, int32_t at,
                                                                      int32_t index)
{
    // The popz's word is not the block's last: the word after it is inside the block.
    if (g_VMDebugLoops == 0 && at + 4 < exec->codeLength &&
        Load<uint32_t>(exec->pCodeBytes + at) == VMI_Make(VMOB_POPNULL, VMT_VARIABLE, 0, 0) &&
        exec->pHandlers[index] == DoPopNull)
        return VM_RunNext<false, true>(above, exec, at + 4, index + 1);
    exec->nextOffset = at;
    exec->nextIndex = index;
    uint8_t* const sp = above - sizeof(RValue);
    MakeUndefined(ValueAt(sp));
    return sp;
}

// ExitMethod's way for a frame that needs more than its record read back (arguments to release,
// the profiler, a frame that is not plain, a fresh epoch that needs the epochs started again).
__attribute__((noinline, optimize("no-tree-slp-vectorize"))) uint8_t* ExitMethodFully(VMExec* exec)
{
    if (g_Profiler.m_active)
        g_Profiler.Leave();
    VMFrame* const frame = exec->pFrame;
    uint8_t* above;
    int32_t at, index;
    if (IsPlainFrame(exec, frame))
    {
        // PopFrame's plain case, the caller's next offset and index left to what follows.
        above = reinterpret_cast<uint8_t*>(exec->pArgs + exec->argCount);
        if (exec->localsBorrowed != 1) // pending, never made: as VM_PopFrame, before the arguments go
            --g_VMPendingLocals;
        VM_ReleaseFrameArguments(exec);
        VM_RestoreCaller<false, false>(exec, frame);
        at = frame->returnOffset; // the restore writes nothing on the value stack
        index = exec->pIndices != nullptr ? exec->pIndices[uint32_t(at) / 4] : 0; // as the restore would set it
    }
    else
    {
        above = VM_PopFrame(exec);
        at = exec->nextOffset;
        index = exec->nextIndex;
    }
    return DropPopOrPushUndefined(above, exec, at, index);
}

// The common exit takes ExitMethodFully's plain case with no call on its path (so no registers to
// save): arguments holding nothing to release (the release would do nothing), the profiler off and
// the caller's epoch known to need no restart (as the inline return, DoRet's plain case).
// A method's pending struct never made (the common frame) gives the caller its saved epoch back
// (VM_RestoreCaller's method return), so the caller's locals and the counter's room are not asked.
__attribute__((always_inline, optimize("no-tree-slp-vectorize"))) inline uint8_t* ExitMethod(uint8_t*, VMExec* exec)
{
    VMFrame* const frame = exec->pFrame;
    bool noLocals = false;
    if (g_Profiler.m_active || !IsPlainFrame(exec, frame) || ArgumentsHoldSomething(exec) ||
        !((exec->localsBorrowed >= VM_LOCALS_PENDING_METHOD && exec->pLocals == nullptr) ||
          (noLocals = VM_CallerHasNoLocals(frame)) || VM_LocalsEpochHasRoom()))
        return ExitMethodFully(exec);
    uint8_t* const above = reinterpret_cast<uint8_t*>(exec->pArgs + exec->argCount);
    const bool pending = exec->localsBorrowed != 1;
    VM_RestoreCaller<true, false>(exec, frame, noLocals);
    if (pending) // pending, never made: as VM_PopFrame (nothing in the restore reads the count)
        --g_VMPendingLocals;
    const int32_t at = frame->returnOffset; // the restore writes nothing on the value stack
    const int32_t index = exec->pIndices != nullptr ? exec->pIndices[uint32_t(at) / 4] : 0; // as the restore would set it
    return DropPopOrPushUndefined(above, exec, at, index);
}
} // namespace

namespace
{
// exit from a script's frame that is no method's. Out of DoExit: the run's own exit and a method's
// common one then need no registers saved.
__attribute__((noinline, optimize("no-tree-slp-vectorize"))) uint8_t* ExitScript(uint8_t* sp, VMExec* exec)
{
    if (g_Profiler.m_active)
        g_Profiler.Leave();
    sp = PopFrame(exec) - sizeof(RValue);
    MakeUndefined(ValueAt(sp));
    return sp;
}
} // namespace

__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* DoExit(uint32_t, uint8_t* sp, const uint8_t*,
                                                                     VMExec* exec)
{
    if (exec->callDepth <= 0)
    {
        exec->nextOffset = exec->codeLength;
        return sp;
    }
    if (exec->pFunction != nullptr) // a method's frame (only a method call sets it)
        return ExitMethod(sp, exec);
    return ExitScript(sp, exec);
}

// ---- Call and return sequences in one dispatch (see VM_Fuse.h) ----

namespace
{
// The caller's instruction number at the frame's return offset, as VM_RestoreCaller sets it.
__attribute__((always_inline)) inline int32_t ReturnIndex(const VMExec* exec, const VMFrame* frame)
{
    return exec->pIndices != nullptr ? exec->pIndices[uint32_t(frame->returnOffset) / 4] : 0;
}

// The inline return of a value held in its two halves, once ReturnsPlain holds (DoRet's plain case).
__attribute__((always_inline)) inline uint8_t* ReturnValue(VMExec* exec, uint64_t low, uint64_t high, bool noLocals)
{
    uint8_t* above = reinterpret_cast<uint8_t*>(exec->pArgs + exec->argCount);
    if (exec->localsBorrowed != 1) // pending, never made
        --g_VMPendingLocals;
    const VMFrame* frame = exec->pFrame;
    VM_RestoreCaller<true, false>(exec, frame, noLocals);
    const int32_t offset = frame->returnOffset; // before the value goes over the record (no arguments)
    const int32_t index = ReturnIndex(exec, frame);
    memcpy(above - 16, &low, 8);
    memcpy(above - 8, &high, 8);
    return RunOn(above - 16, exec, offset, index);
}

// Whether a breakpoint is patched over a later word of a sequence (only while a debugger's loop runs).
__attribute__((always_inline)) inline bool Patched(const uint8_t* word)
{
    return g_VMDebugLoops != 0 && word[3] == VMOB_BREAK;
}

// The cell of the argumentN a push.v word at `at` names, when that argument was given; else false
// (`argument[i]` and missing ones go the long way).
__attribute__((always_inline)) inline bool FindGivenArgument(const uint8_t* at, const VMExec* exec, const RValue*& cell)
{
    const int32_t base = VM_ArgumentBase();
    const int32_t n = int32_t(Load<uint32_t>(at + 4) & VMVAR_ID_MASK) - base - 2;
    // One unsigned test for 0 <= n < count (a count is never negative); no null test of the cell.
    if (base < 0 || uint32_t(n) >= uint32_t(exec->argCount))
        return false;
    cell = &exec->pArgs[n];
    return true;
}
} // namespace

template <VMRunSource A, VMRunSource B, uint32_t Op>
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_CallRun(uint32_t w, uint8_t* sp, const uint8_t* operand,
                                                                         VMExec* exec)
{
    static_assert(A == VMR_ARGUMENT || A == VMR_LOCAL, "the first push reads a variable");
    static_assert(B == VMR_IMMEDIATE || B == VMR_INT || B == VMR_DOUBLE, "the second push is a number");
    const uint8_t* const first = operand - 4;
    const uint8_t* const second = first + 8;
    const uint8_t* const op = second + (B == VMR_IMMEDIATE ? 4 : B == VMR_INT ? 8 : 12);
    const uint8_t* const call = op + 4;
    const RValue* cell = nullptr;
    bool found;
    if constexpr (A == VMR_ARGUMENT)
        found = FindGivenArgument(first, exec, cell);
    else
    {
        if (ZVObjectBase* locals = exec->pLocals)
            cell = VM_FindLocalCell(exec, locals, int32_t(Load<uint32_t>(operand) & VMVAR_ID_MASK));
        found = cell != nullptr;
    }
    if (!found || Patched(second) || Patched(op) || Patched(call))
    {
        if constexpr (A == VMR_ARGUMENT)
            return DoPushArgumentVar(w, sp, operand, exec);
        else
            return DoPushLocalVar(w, sp, operand, exec);
    }
    // The operator as the fast forms do it: a real on either side makes a real, two 32-bit
    // integers wrap in 32 bits; the result keeps the pushed copy's flags word.
    const uint32_t kind = cell->kind;
    int64_t payload;
    uint32_t resultKind;
    if (kind == VALUE_REAL || (kind == VALUE_INT32 && B == VMR_DOUBLE))
    {
        const double l = kind == VALUE_REAL ? cell->val : double(cell->v32);
        double r;
        if constexpr (B == VMR_IMMEDIATE)
            r = double(VMI_Immediate(Load<uint32_t>(second)));
        else if constexpr (B == VMR_INT)
            r = double(Load<int32_t>(second + 4));
        else
            r = Load<double>(second + 4);
        payload = RealBits(Op == VMOB_ADD ? l + r : l - r);
        resultKind = VALUE_REAL;
    }
    else if (B != VMR_DOUBLE && kind == VALUE_INT32)
    {
        const uint32_t l = uint32_t(cell->v32);
        const uint32_t r = B == VMR_IMMEDIATE ? uint32_t(VMI_Immediate(Load<uint32_t>(second)))
                                              : uint32_t(Load<int32_t>(second + 4));
        payload = int64_t(int32_t(Op == VMOB_ADD ? l + r : l - r));
        resultKind = VALUE_INT32;
    }
    else if constexpr (A == VMR_ARGUMENT)
        return DoPushArgumentVar(w, sp, operand, exec);
    else
        return DoPushLocalVar(w, sp, operand, exec);
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    sp -= 16;
    StoreValue(sp, payload, cell->flags, resultKind);

    const int32_t argc = int32_t(Load<uint32_t>(call) & 0xFFFF);
    const int32_t index = Load<int32_t>(call + 4) - FUNCINDEX_SCRIPT_BASE;
    const int32_t callOffset = int32_t(call - exec->pCodeBytes);
    CScript* script = Script_Array != nullptr && index >= 0 && index < Script_Count ? Script_Array[index] : nullptr;
    if (script != nullptr && script->m_pCode != nullptr && IsPlainCall(script->m_pCode, argc, sp, exec))
        // The return's offset goes to the record only (the index comes from the offset again).
        return EnterPlainAndRunOn(script, script->m_pCode, argc, sp, exec, callOffset + 8);
    // Any other call by its own handler.
    exec->nextOffset = callOffset;
    exec->nextIndex += 2;
    return sp;
}

#define CALL_RUN(a, b, op) template uint8_t* VM_CallRun<a, b, op>(uint32_t, uint8_t*, const uint8_t*, VMExec*);
#define CALL_RUNS(a, b) CALL_RUN(a, b, VMOB_ADD) CALL_RUN(a, b, VMOB_SUB)
CALL_RUNS(VMR_ARGUMENT, VMR_IMMEDIATE)
CALL_RUNS(VMR_ARGUMENT, VMR_INT)
CALL_RUNS(VMR_ARGUMENT, VMR_DOUBLE)
CALL_RUNS(VMR_LOCAL, VMR_IMMEDIATE)
CALL_RUNS(VMR_LOCAL, VMR_INT)
CALL_RUNS(VMR_LOCAL, VMR_DOUBLE)
#undef CALL_RUNS
#undef CALL_RUN

__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_AddReturn(uint32_t w, uint8_t* sp,
                                                                           const uint8_t* operand, VMExec* exec)
{
    // Two reals; anything else by the add's own handler, and the ret after it.
    if (KindAt(sp) != VALUE_REAL || KindAt(sp + 16) != VALUE_REAL || Patched(operand))
        return DoAdd(w, sp, operand, exec);
    const double value = Load<double>(sp + 16) + Load<double>(sp);
    sp += 16; // the left operand's place, whose flags and kind the result keeps
    bool noLocals = false;
    if (ReturnsPlain(exec, noLocals))
        return ReturnValue(exec, uint64_t(RealBits(value)), Load<uint64_t>(sp + 8), noLocals);
    Store<double>(sp, value);
    return sp; // the loop goes on at the ret
}

template <uint32_t Op>
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_ImmediateReturn(uint32_t w, uint8_t* sp,
                                                                                 const uint8_t* operand, VMExec* exec)
{
    const uint32_t kind = KindAt(sp);
    int64_t payload;
    if (kind == VALUE_REAL && !Patched(operand) && !Patched(operand + 4))
    {
        const double l = Load<double>(sp);
        const double r = double(VMI_Immediate(w));
        payload = RealBits(Op == VMOB_ADD ? l + r : l - r);
    }
    else if (kind == VALUE_INT32 && !Patched(operand) && !Patched(operand + 4))
    {
        const uint32_t l = uint32_t(Load<int32_t>(sp));
        const uint32_t r = uint32_t(VMI_Immediate(w));
        payload = int64_t(int32_t(Op == VMOB_ADD ? l + r : l - r));
    }
    else
        return DoPushImmediate(w, sp, operand, exec);
    // The result takes the left operand's place, keeping its flags and kind.
    bool noLocals = false;
    if (ReturnsPlain(exec, noLocals))
        return ReturnValue(exec, uint64_t(payload), Load<uint64_t>(sp + 8), noLocals);
    Store<int64_t>(sp, payload);
    exec->nextOffset += 4; // past the operator: the loop goes on at the ret
    ++exec->nextIndex;
    return sp;
}
template uint8_t* VM_ImmediateReturn<VMOB_ADD>(uint32_t, uint8_t*, const uint8_t*, VMExec*);
template uint8_t* VM_ImmediateReturn<VMOB_SUB>(uint32_t, uint8_t*, const uint8_t*, VMExec*);

namespace
{
// VM_ArgumentReturn's inline return, once ReturnsPlain holds, as a function of its own: the checks
// before it then hold fewer values at once, and save and restore fewer registers (a tail call).
__attribute__((noinline, optimize("no-tree-slp-vectorize"))) uint8_t* ReturnArgument(VMExec* exec, const RValue* cell,
                                                                                      bool noLocals)
{
    // The restore writes nothing on the value stack, so the argument is read only after it
    // (fewer registers held across it).
    uint8_t* above = reinterpret_cast<uint8_t*>(exec->pArgs + exec->argCount);
    if (exec->localsBorrowed != 1) // pending, never made
        --g_VMPendingLocals;
    const VMFrame* frame = exec->pFrame;
    VM_RestoreCaller<true, false>(exec, frame, noLocals);
    const int32_t offset = frame->returnOffset;
    const int32_t index = ReturnIndex(exec, frame);
    const uint64_t low = Load<uint64_t>(reinterpret_cast<const uint8_t*>(cell));
    const uint64_t high = Load<uint64_t>(reinterpret_cast<const uint8_t*>(cell) + 8);
    memcpy(above - 16, &low, 8);
    memcpy(above - 8, &high, 8);
    return RunOn(above - 16, exec, offset, index);
}
} // namespace

__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_ArgumentReturn(uint32_t w, uint8_t* sp,
                                                                               const uint8_t* operand, VMExec* exec)
{
    const RValue* cell;
    if (!FindGivenArgument(operand - 4, exec, cell) || !VM_PlainKind(cell->kind) || Patched(operand + 4))
        return DoPushArgumentVar(w, sp, operand, exec);
    // The push's copy (a plain value: nothing to count) and its effects.
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    bool noLocals = false;
    if (ReturnsPlain(exec, noLocals))
        return ReturnArgument(exec, cell, noLocals);
    const uint64_t low = Load<uint64_t>(reinterpret_cast<const uint8_t*>(cell));
    const uint64_t high = Load<uint64_t>(reinterpret_cast<const uint8_t*>(cell) + 8);
    sp -= 16;
    memcpy(sp, &low, 8);
    memcpy(sp + 8, &high, 8);
    return sp; // the loop goes on at the ret
}

// ---- From native code ----

void CallMethodValue(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* function,
                     RValue** args)
{
    const uint32_t kind = function->kind & KIND_MASK;
    RValue made;
    MakeUndefined(&made);
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL)
    {
        const int32_t index = ValueToInt32(function);
        const bool builtin = index >= 0 && index < g_BuiltinFunctionCount;
        const bool script = index >= FUNCTION_INDEX_SCRIPT && Script_Data(index - FUNCTION_INDEX_SCRIPT) != nullptr;
        if (!builtin && !script)
        {
            ReportScriptError("attempting to call invalid function with script index %d", index);
            return;
        }
        RValue methodArgs[2];
        MakeUndefined(&methodArgs[0]);
        methodArgs[1] = *function;
        F_Method(made, self, other, 2, methodArgs);
        function = &made;
    }
    if ((function->kind & KIND_MASK) > VALUE_BOOL || (function->kind & KIND_MASK) != VALUE_OBJECT ||
        function->pObj == nullptr || function->pObj->m_kind != OBJECT_KIND_METHOD)
    {
        ReportScriptError("argument is not a method, unable to call");
        return;
    }
    FreeValue(result);
    MakeUndefined(result);
    CScriptRef* method = static_cast<CScriptRef*>(function->pObj);
    HolderScope holder(method);

    // The callee works on copies: what it does to its arguments stays its own. A native callee is
    // told argc; the copies run on with undefined up to its length, as in a call from code.
    const bool script = method->m_code != nullptr && static_cast<CScript*>(method->m_code)->GetCode() != nullptr;
    const int32_t length = !script && method->m_nativeFunction != nullptr ? MethodLength(method) : -1;
    const int32_t slots = length > argc ? length : argc;
    RValue local[8];
    RValue* copies = slots <= 8 ? local : static_cast<RValue*>(MEM_ALLOC(sizeof(RValue) * size_t(slots)));
    for (int32_t i = 0; i < slots; ++i)
    {
        MakeUndefined(&copies[i]);
        if (i < argc)
            AssignValue(&copies[i], args[i]);
    }
    auto release = [&]() {
        for (int32_t i = 0; i < slots; ++i)
            FreeValue(&copies[i]);
        if (copies != local)
            MEM_FREE(copies);
    };
    try
    {
        if (!script && method->m_nativeFunction != nullptr)
        {
            ZVObjectBase* callSelf = (method->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT && method->m_boundSelf.pObj
                                         ? method->m_boundSelf.pObj
                                         : reinterpret_cast<ZVObjectBase*>(self);
            method->m_nativeFunction(*result, reinterpret_cast<CInstance*>(callSelf), other, argc, copies);
        }
        else
            JS_Call(reinterpret_cast<ZVObjectBase*>(self), reinterpret_cast<ZVObjectBase*>(other), result, method,
                    argc, copies);
    }
    catch (...)
    {
        release();
        throw;
    }
    release();
}
