// The interpreter's entry, its value stacks, frame records and execution contexts, and the two
// run loops.
//
// A run takes a value stack from a pool; the argument array and the first frame record sit at
// its top and the stack grows down from there. Script-to-script calls inside one run push more
// frame records on the same stack rather than nesting VM_Execute. Contexts live on the native
// stack of their VM_Execute and form a chain through their caller links.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Code_Value.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/Code_GC.h"

class CCode;
class CInstance;
class CScriptRef;
class ZVObjectBase;
struct TryRecord;

// The name of the built-in being called; the argument readers put it into their error texts.
extern const char* g_CurrentBuiltinName;
// The running script's arguments (the argument built-in variables read them).
extern int32_t g_CurrentArgCount;
extern RValue* g_CurrentArgs;

// Bytes of a fresh value stack, and the step a stack grows by.
constexpr int32_t VM_STACK_SIZE = 16384;
// Room a call must leave above the stack base for the pushes of the code it enters.
constexpr int32_t VM_STACK_MARGIN = 1024;
// The first argument array ends this far above the stack base (16 bytes below the top).
constexpr int32_t VM_STACK_ARGS_END = 16368;

constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;
// The marker of a frame the plain script entry laid out: its caller runs a block and its code is no
// constructor, so its return need not look at either. Every reader takes both (VM_IsFrameMarker).
constexpr uint32_t VM_FRAME_MARKER_PLAIN = VM_FRAME_MARKER ^ 1u;
constexpr bool VM_IsFrameMarker(uint32_t marker) { return (marker | 1u) == VM_FRAME_MARKER; }

// One script frame on the value stack, directly below the argument array of the function it
// belongs to. Links are distances from the top of the stack (base + size), so they survive a
// stack that grows and moves.
struct VMFrame
{
    uint32_t marker;             // VM_FRAME_MARKER or VM_FRAME_MARKER_PLAIN
    int32_t returnOffset;        // the caller's next offset
    int32_t callerFrame;         // distance from the stack top to the caller's frame; -1: none
    int32_t callerArgs;          // distance from the stack top to the caller's argument array
    // The caller's state, in the order of the context's fields it comes from (see VM_CALLER_STATE),
    // so that a call saves it and a return puts it back as one block.
    int32_t callerArgCount;
    int32_t callerLocalsBorrowed;
    CInstance* pCallerSelf;
    CInstance* pCallerOther;
    CCode* pCallerCode;
    VMBuffer* pCallerBlock;      // null: the first frame of a context (ends every frame walk)
    VMBuffer* pCallerDebugInfo;
    const char* pCallerSource;
    const char* pCallerName;
    ZVObjectBase* pCallerLocals;
    CScriptRef* pCallerFunction;
    ZVObjectBase* pCallerStaticObject;
    TryRecord* pTryRecords;      // this function's active try statements, newest first
    ZVObjectBase* pSavedStatic;  // constructor calls: self's prototype before the call
    uint64_t callerLocalsEpoch;  // the caller's local-cell epoch, back on return (see VM_RestoreCaller)
};
static_assert(sizeof(VMFrame) == 128, "a frame record is 128 bytes of the value stack");
static_assert(offsetof(VMFrame, pCallerSelf) == 24, "the record has no padding (VM_Execute fills it field by field)");

// The local-cell cache: cells of the running frame's locals, found once per frame instead of
// once per access. An entry is valid while its key is the running context's epoch plus the whole
// immediate reference of the id (VM_LocalKey); every context and every frame change takes a fresh
// epoch from one counter, so entries of any other frame or context never match. Cells of a live
// object never move, and only cells are kept (never null). Keys and cells are two arrays, so that
// an entry is found with scaled loads. The interpreter runs on the main thread only (as
// g_pCurrentExec does).
constexpr int32_t VM_LOCAL_CACHE_SIZE = 16;
struct VMLocalCells
{
    uint64_t key[VM_LOCAL_CACHE_SIZE];
    RValue* cell[VM_LOCAL_CACHE_SIZE];
};
constexpr int32_t VM_LOCAL_ID_BITS = 27; // a variable reference's id field
extern VMLocalCells g_VMLocalCells;
extern uint64_t g_VMLocalsEpoch;
// Epochs start again from 1 here (every live context takes a fresh one), so a key never wraps:
// the shifted epoch plus a whole reference stays below 2^64.
constexpr uint64_t VM_LOCALS_EPOCH_LIMIT = (uint64_t(1) << (64 - VM_LOCAL_ID_BITS)) - 32;
// The whole immediate reference of a local id (VM_IsWholeImmediateRef holds for it).
constexpr uint32_t VM_LOCAL_REF_FLAGS = 0xA0000000u;

// The execution context of one VM_Execute call. Instruction handlers read and change it: the
// stack pointer itself travels through the handlers' arguments and results, everything else
// lives here.
struct VMExec
{
    VMExec* pDeeper;             // the run nested inside this one, or null
    VMExec* pCaller;             // the run this one is nested in, or null
    uint8_t* pStack;             // lowest address of the current value stack
    uint8_t* pCodeBytes;         // the running block's bytes
    VMFrame* pFrame;             // the running function's frame record
    RValue* pArgs;               // the running function's argument array (on the value stack)
    // What a script call saves in the callee's frame record and its return puts back, in the
    // record's order (VM_CALLER_STATE).
    int32_t argCount;
    int32_t localsBorrowed;      // 1: the running frame does not own its locals object
    CInstance* pSelf;
    CInstance* pOther;
    CCode* pCode;                // the code running now (changes with script calls)
    VMBuffer* pBlock;            // the running block
    VMBuffer* pDebugInfo;        // line table (Code_Main's debug entry), or null
    const char* pSource;
    const char* pName;
    ZVObjectBase* pLocals;       // the running function's "Locals" struct, or null
    CScriptRef* pFunction;       // innermost running script's function object, or null
    ZVObjectBase* pStaticObject; // that function's static object, may be null
    int32_t stackSize;           // bytes of the current value stack
    int32_t nextOffset;          // byte offset of the next instruction
    int32_t nextIndex;           // instruction number of the next instruction
    int32_t callDepth;           // script frames pushed inside this context
    int32_t codeLength;          // bytes of the running block
    int32_t currentOffset;       // byte offset of the instruction being executed
    VMHandler* pHandlers;        // the running block's side arrays
    int32_t* pIndices;
    // The run's own bookkeeping (VM_Execute sets it; the loops use it when they leave).
    RValue* pCallerArgs;         // the array VM_Execute was lent: assigned arguments go back here
    int32_t callerArgCount;
    int32_t firstArgCount;       // length of the first frame's argument array
    int64_t savedOwner;          // the array owner before the run
    bool leaving;                // the loop has left: stack returned, arguments handed back
    // The epoch of the running frame's entries in the local-cell cache, shifted above the id bits;
    // a fresh one whenever pLocals changes (a call, a return, leaving).
    uint64_t localsEpoch;
};

// The block of state a script call saves from the context into the callee's frame record and the
// return copies back: the same fields in the same order on both sides.
constexpr size_t VM_CALLER_STATE_BYTES = offsetof(VMExec, pStaticObject) + sizeof(void*) - offsetof(VMExec, argCount);
#define VM_CALLER_STATE(execField, frameField)                                                                   \
    static_assert(offsetof(VMExec, execField) - offsetof(VMExec, argCount) ==                                    \
                      offsetof(VMFrame, frameField) - offsetof(VMFrame, callerArgCount) &&                       \
                  sizeof(VMExec::execField) == sizeof(VMFrame::frameField),                                      \
                  "the context's caller state and the frame record's match field by field");
VM_CALLER_STATE(argCount, callerArgCount)
VM_CALLER_STATE(localsBorrowed, callerLocalsBorrowed)
VM_CALLER_STATE(pSelf, pCallerSelf)
VM_CALLER_STATE(pOther, pCallerOther)
VM_CALLER_STATE(pCode, pCallerCode)
VM_CALLER_STATE(pBlock, pCallerBlock)
VM_CALLER_STATE(pDebugInfo, pCallerDebugInfo)
VM_CALLER_STATE(pSource, pCallerSource)
VM_CALLER_STATE(pName, pCallerName)
VM_CALLER_STATE(pLocals, pCallerLocals)
VM_CALLER_STATE(pFunction, pCallerFunction)
VM_CALLER_STATE(pStaticObject, pCallerStaticObject)
#undef VM_CALLER_STATE
static_assert(VM_CALLER_STATE_BYTES == offsetof(VMFrame, pTryRecords) - offsetof(VMFrame, callerArgCount),
              "the caller state is the frame record's whole middle part");

// The key of a reference's entry for the context: distinct for every (epoch, id) pair, since an
// epoch step is 2^27, the reference's flags are a multiple of it and its id lies below it.
// ref: a whole immediate reference.
[[gnu::always_inline]] inline uint64_t VM_LocalKey(const VMExec* exec, uint32_t ref) { return exec->localsEpoch + ref; }

// The context's cached cell of a whole immediate reference to a local: true and the cell when it
// is kept, false when the frame has none yet (nothing is made).
[[gnu::always_inline]] inline bool VM_CachedLocalRef(const VMExec* exec, uint32_t ref, RValue*& cell)
{
    const uint32_t at = ref & (VM_LOCAL_CACHE_SIZE - 1);
    if (g_VMLocalCells.key[at] != VM_LocalKey(exec, ref)) return false;
    cell = g_VMLocalCells.cell[at];
    return true;
}
// The context's cached cell of a local id, or null when the frame has none yet (nothing is made).
inline RValue* VM_CachedLocalCell(VMExec* exec, int32_t id)
{
    RValue* cell = nullptr;
    if (uint32_t(id) >> VM_LOCAL_ID_BITS == 0 && VM_CachedLocalRef(exec, VM_LOCAL_REF_FLAGS | uint32_t(id), cell))
        return cell;
    return nullptr;
}
inline void VM_CacheLocalCell(VMExec* exec, int32_t id, RValue* cell)
{
    if (uint32_t(id) >> VM_LOCAL_ID_BITS != 0 || cell == nullptr)
        return;
    const uint32_t ref = VM_LOCAL_REF_FLAGS | uint32_t(id);
    g_VMLocalCells.key[ref & (VM_LOCAL_CACHE_SIZE - 1)] = VM_LocalKey(exec, ref);
    g_VMLocalCells.cell[ref & (VM_LOCAL_CACHE_SIZE - 1)] = cell;
}
// A fresh epoch after the counter's last one: the cache emptied, every live context renumbered.
uint64_t VM_RestartLocalsEpochs(VMExec* exec);
// Every entry stale: the running frame's locals object is another one now.
inline void VM_ForgetLocalCells(VMExec* exec)
{
    uint64_t epoch = ++g_VMLocalsEpoch;
    if (epoch >= VM_LOCALS_EPOCH_LIMIT) [[unlikely]]
        epoch = VM_RestartLocalsEpochs(exec);
    exec->localsEpoch = epoch << VM_LOCAL_ID_BITS;
}

// The innermost active context, or null outside the interpreter.
extern VMExec* g_pCurrentExec;

// A frame whose "Locals" struct is not made yet: pLocals is null and localsBorrowed says how it is
// made on first need (a store, a read that creates a cell). Until then reads answer what an empty
// struct would. The frame record keeps both fields for the caller across a call.
constexpr int32_t VM_LOCALS_PENDING = 2;             // the code's own: the variable chunk's slot count, owned
constexpr int32_t VM_LOCALS_PENDING_METHOD = 3;      // a method call's: linked to pFunction's first value, owned
constexpr int32_t VM_LOCALS_PENDING_METHOD_KEPT = 4; // the same for code that keeps its locals
inline bool VM_LocalsPending(int32_t borrowed) { return borrowed >= VM_LOCALS_PENDING; }

// Frames of all contexts whose struct is pending. The collector's slot table must look as if each
// had been made when its frame started, so every pending struct is made, oldest first, before the
// table changes or is read (VM_BeforeCollector).
extern int32_t g_VMPendingLocals;
void VM_MakeAllPendingLocals();
// A released struct whose free is not finished yet (Code_GC.h); VM_MakeAllPendingLocals finishes it first.
inline void VM_BeforeCollector()
{
    if (g_VMPendingLocals != 0 || g_GCParkedStruct != nullptr)
        VM_MakeAllPendingLocals();
}

// The running frame's locals object for a write: made now when it is pending; null when the code
// runs without one.
inline ZVObjectBase* VM_LocalsToWrite(VMExec* exec)
{
    if (exec->pLocals == nullptr && VM_LocalsPending(exec->localsBorrowed))
        VM_MakeAllPendingLocals();
    return exec->pLocals;
}
// The same for a frame whose struct is pending (the local stores' path): the common case, the
// running frame's own struct the only one pending and the parked struct there to take, is done
// without the general walk. id: the local whose cell the store makes or finds at once (-1: none).
ZVObjectBase* VM_MakeLocalsToStore(VMExec* exec, int32_t id);
// The typed store (pop.v.i, pop.v.d) into a whole local of a frame whose struct is pending: the
// struct made as VM_MakeLocalsToStore makes it, then the store (a handler, DoPopLocalNumber's).
uint8_t* VM_PopLocalNumberMaking(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec);

// Whether code makes its struct when its frame starts rather than on first need: constructors (their
// static struct is made on entry too) and code with a with statement.
bool VM_MakesLocalsOnEntry(CCode* code);
// After VM_CallScript(..., nullptr) of a method's code: its struct is made on first need, linked to
// the method (exec->pFunction) as a method call's is.
void VM_PendMethodLocals(VMExec* exec, bool keeps);

// Runs a code object for self and other. result receives what the code leaves on the stack (it
// is untouched when nothing is left; may be null). locals: a struct to use as the locals object
// (null: one is made when the code has locals). args are lent: no reference is added, values the
// code assigned to them are handed back in args, and the caller still frees what args holds.
// The last two parameters are unused.
void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals,
                int32_t argc, RValue* args, void* unused1 = nullptr, void* unused2 = nullptr);
// Code_ExecuteEvent for script code with a non-empty block, in one frame with the run:
// argument_relative 0 and put back, the error flag cleared, the profiler's entry, the result dropped.
void VM_ExecuteEvent(CCode* code, CInstance* self, CInstance* other);

// The plain loop over the pre-decoded handlers, and the one that decodes every word and honours
// the debugger. releaseBorrowedLocals: the debugger's watch evaluation releases a lent locals
// object on leaving. Both return the stack to the pool when they leave.
void VM_RunLoop(VMExec* exec, RValue* result);
void VM_RunLoopDebug(VMExec* exec, RValue* result, bool releaseBorrowedLocals);

// Leaves the running script frame (ret, exit, exception unwinding): restores the caller, releases
// the callee's arguments and owned locals. Returns the caller's stack pointer just above the
// callee's arguments.
uint8_t* VM_PopFrame(VMExec* exec);
// Before an error pops the running frame (or drops its stack): releases the strings and values
// its stack holds, below the operands of the instruction it stopped at (innermost: the current
// one; else the one that ends at the next offset, a call). keepFrom: items at or above this
// address stay (a try handler's stack). Code the verifier's model does not cover is left alone.
void VM_ReleaseFrameStack(VMExec* exec, bool innermost, const uint8_t* keepFrom);

// A new "Locals" struct: a plain struct of that class name with no prototype.
ZVObjectBase* VM_NewLocals(int32_t slotCount);

// Makes sure at least `needed` bytes plus the margin lie between the stack base and sp, moving
// the stack into a larger block when not; returns sp as it is after the move. Every call that
// lays out arguments or a frame checks with it first.
uint8_t* VM_EnsureStack(VMExec* exec, uint8_t* sp, uint32_t needed);
// The same for a script call's frame: it may take a larger kept stack at once, where a recursion
// that went deep before will need it again.
uint8_t* VM_EnsureCallStack(VMExec* exec, uint8_t* sp, uint32_t needed);

// The frame a link names (distance from the stack top); a wrong marker stops the program.
inline VMFrame* VM_FrameAt(VMExec* exec, int32_t distanceFromTop)
{
    if (distanceFromTop < 0)
        return nullptr;
    VMFrame* frame = reinterpret_cast<VMFrame*>(exec->pStack + exec->stackSize - distanceFromTop);
    if (!VM_IsFrameMarker(frame->marker))
        __builtin_trap(); // the value stack is corrupt
    return frame;
}
// The distance from the stack top of an address on the context's stack.
inline int32_t VM_DistanceFromTop(const VMExec* exec, const void* address)
{
    return int32_t(exec->pStack + exec->stackSize - static_cast<const uint8_t*>(address));
}

// Whether the debugger run loop is used (a debugger is attached).
extern bool g_VMDebuggerAttached;
// Every writer of breakpoint words (a breakpoint set or cleared, or one a step plants) calls this
// after writing into a block that may have run: the debugger's loop lets runs in registers skip
// the look at their later words only in a block it looked over since the last call.
void VM_BreakpointsChanged();
// Forgets which block was looked over (its bytes are about to go, or new ones may lie there).
void VM_ForgetBreakpointLook();

// Figures of the stack pool (memory statistics and tests).
int32_t VMStackPool_FreeCount();
int32_t VMStackPool_UsedCount();

// What the last VM_Execute was given, and how many runs there were; callers' tests read it.
struct VMExecuteRecord
{
    int32_t calls;
    CCode* code;
    CInstance* self;
    CInstance* other;
    RValue* result;
    int32_t argc;
    RValue* args;
};
extern VMExecuteRecord g_VMExecuteRecord;
