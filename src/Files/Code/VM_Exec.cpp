#include "Files/Code/VM_Exec.h"

#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectInit.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Frame.h"
#include "Files/Code/VM_Fuse.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_StepBudget.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Object/Object_Class.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_Code.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

const char* g_CurrentBuiltinName = "";
int32_t g_CurrentArgCount = 0;
RValue* g_CurrentArgs = nullptr;
VMExec* g_pCurrentExec = nullptr;
VMExecuteRecord g_VMExecuteRecord = {};
VMLocalCells g_VMLocalCells = {};
uint64_t g_VMLocalsEpoch = 0;
int32_t g_VMPendingLocals = 0;
// Set while a debug server exists (and by tests of the debugger's loop).
bool g_VMDebuggerAttached = false;
int32_t g_VMDebugLoops = 0;
int32_t g_VMChainBudget = VM_CHAIN_LENGTH;
int64_t g_VMStepBudget = -1;
const uint8_t* g_VMLookedBytes = nullptr;
const uint8_t* g_VMPlainBytes = nullptr;
uint32_t g_VMBreakpointVersion = 1;

void VM_ForgetBreakpointLook()
{
    g_VMLookedBytes = nullptr;
    g_VMPlainBytes = nullptr;
}

void VM_BreakpointsChanged()
{
    ++g_VMBreakpointVersion;
    if (g_VMBreakpointVersion == 0) g_VMBreakpointVersion = 1; // 0 is "never looked over"
    VM_ForgetBreakpointLook();
}

namespace
{
// 32 KB elements, 31 to a 1 MB chunk. Only the first 16 KB of an element serve as a stack; a
// stack that grows moves into an ordinary block.
CBucket<32768, 1048576, false> s_stackPool;

// The code flags VM_Execute reads (the argument word's top bits and the constructor bit).
constexpr uint32_t CODE_FLAG_KEEPS_LOCALS = 2;
constexpr uint32_t CODE_FLAG_NO_LOCALS = 4;
constexpr uint32_t CODE_FLAG_CONSTRUCTOR = 0x80000000u;

uint8_t* StackTop(const VMExec* exec) { return exec->pStack + exec->stackSize; }

// Grown stacks of the doubling sizes (32 KB << n) are kept, one of each, for the next run that
// grows as far: a deep recursion then neither copies nor touches fresh pages again.
constexpr int32_t kSpareClasses = 8; // up to 4 MB
uint8_t* s_spareStacks[kSpareClasses] = {};

int32_t SpareClass(uint64_t size)
{
    for (int32_t c = 0; c < kSpareClasses; ++c)
        if (size == uint64_t(2 * VM_STACK_SIZE) << c)
            return c;
    return -1;
}

uint8_t* TakeStack(uint64_t size)
{
    const int32_t c = SpareClass(size);
    if (c >= 0 && s_spareStacks[c] != nullptr)
    {
        uint8_t* stack = s_spareStacks[c];
        s_spareStacks[c] = nullptr;
        return stack;
    }
    return static_cast<uint8_t*>(MEM_ALLOC(size));
}

inline void ReturnStack(uint8_t* stack, uint64_t size)
{
    if (stack == nullptr)
        return;
    // Only a pool element has the first stack's size (a larger first stack and every grown one
    // are at least twice as large), so it goes back without the pool's ownership walk.
    if (size == uint64_t(VM_STACK_SIZE)) [[likely]]
    {
        s_stackPool.GiveRun(stack, stack, 1);
        return;
    }
    if (s_stackPool.FreeElement(stack))
        return;
    const int32_t c = SpareClass(size);
    if (c >= 0 && s_spareStacks[c] == nullptr)
        s_spareStacks[c] = stack;
    else
        MEM_FREE(stack);
}

// The id the last struct made for a store was made for: the likely id of a struct's only cell.
int32_t s_firstStoreId = -1;
// Its stored hash in a property map, kept with it for the release.
int32_t s_firstStoreHash = 0;

inline void NoteFirstStoreId(int32_t id)
{
    if (id == s_firstStoreId)
        return;
    s_firstStoreId = id;
    s_firstStoreHash = PropertyMap::StoredHash(id);
}

// The release of a struct that cannot be parked inline.
[[gnu::noinline]] void ReleaseLocalsSlow(ZVObjectBase* locals)
{
    if (!GC_ParkStruct(locals))
        GC_FreeObject(locals, true);
}

// A locals object made for a run or a call goes once its function returns, unless the code says
// something may still hold it (a closure over its locals).
[[gnu::always_inline]] inline void ReleaseLocals(ZVObjectBase* locals, const CCode* code)
{
    if (locals == nullptr || (code != nullptr && (code->m_flags & CODE_FLAG_KEEPS_LOCALS) != 0))
        return;
    if (locals->m_gcSlot < 0)
        return; // the collector has taken it already
    GC_RemoveFromRememberedSets(locals);
    // Its emptied small map stays with the object on the struct free list, so the next frame's
    // first store needs no new map. Parked, the next frame's struct is this one in its own slot.
    if (!GC_ParkPlainStruct(locals, s_firstStoreId, s_firstStoreHash))
        ReleaseLocalsSlow(locals);
}

// The first frame record and argument array of a run, found from the stack top: they stay put
// while frames come and go, and move with the stack.
RValue* FirstArgs(const VMExec* exec)
{
    return reinterpret_cast<RValue*>(StackTop(exec) - (VM_STACK_SIZE - VM_STACK_ARGS_END)) - exec->firstArgCount;
}
VMFrame* FirstFrame(const VMExec* exec)
{
    return reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(FirstArgs(exec)) - sizeof(VMFrame));
}

// Everything a loop does when it leaves, normally or by an exception: frames still pushed are
// popped, the result taken, the lent arguments handed back, the stack returned.
[[gnu::always_inline]] inline void LeaveRun(VMExec* exec, uint8_t* sp, RValue* result, bool releaseBorrowed,
                                             int32_t savedArgCount, bool takeResult, bool forgetCells = true)
{
    if (exec->leaving)
        return;
    exec->leaving = true;
    while (exec->callDepth > 0 && exec->pFrame != nullptr && exec->pFrame->pCallerBlock != nullptr)
    {
        sp = VM_PopFrame(exec);
        takeResult = false;
    }
    // Without forgetCells the context is VM_Execute's own, whose unlink writes the caller's count
    // next; the frees between run no script and read no count, and an exception from them passes
    // through that unlink too.
    if (forgetCells)
        g_CurrentArgCount = savedArgCount;

    VMFrame* first = FirstFrame(exec);
    if (takeResult && result != nullptr && !g_ExceptionPending &&
        sp + sizeof(RValue) <= reinterpret_cast<uint8_t*>(first))
    {
        // The stack is thrown away: the value moves into the result, which gives up what it held.
        FreeValue(result);
        vm::CopyValue(result, sp);
    }

    // Always handed back, exception or not: the callee may have released what the caller lent and
    // stored a new value, and the caller frees what its array holds afterwards.
    RValue* args = FirstArgs(exec);
    if (exec->pCallerArgs != nullptr && exec->callerArgCount > 0)
        memcpy(static_cast<void*>(exec->pCallerArgs), args, sizeof(RValue) * size_t(exec->callerArgCount));
    for (int32_t i = exec->callerArgCount; i < exec->firstArgCount; ++i)
        FreeValue(&args[i]); // arguments the code declared beyond those given are its own

    ReturnStack(exec->pStack, uint64_t(exec->stackSize));
    exec->pStack = nullptr;
    exec->pFrame = nullptr;
    exec->pArgs = nullptr;

    if (exec->pLocals != nullptr && (exec->localsBorrowed == 0 || releaseBorrowed))
        ReleaseLocals(exec->pLocals, exec->pCode);
    else if (exec->pLocals == nullptr && VM_LocalsPending(exec->localsBorrowed))
        --g_VMPendingLocals; // never needed: nothing to make or free
    exec->pLocals = nullptr;
    exec->localsBorrowed = 1;
    if (forgetCells)
        VM_ForgetLocalCells(exec);
}

// The same, out of line, for the loops' exception path.
[[gnu::noinline]] void LeaveRunOnError(VMExec* exec, uint8_t* sp, RValue* result, bool releaseBorrowed,
                                       int32_t savedArgCount)
{
    // The stack goes unread: what each frame holds on it is released before the frame is popped.
    if (!exec->leaving && exec->pFrame != nullptr)
    {
        VM_ReleaseFrameStack(exec, true, nullptr);
        while (exec->callDepth > 0 && exec->pFrame != nullptr && exec->pFrame->pCallerBlock != nullptr)
        {
            sp = VM_PopFrame(exec);
            VM_ReleaseFrameStack(exec, false, nullptr);
        }
    }
    LeaveRun(exec, sp, result, releaseBorrowed, savedArgCount, false);
}

// Whether the debugger's loop may run a pre-decoded handler: a breakpoint patched over the word
// goes to the break handler, and the older dedicated forms, which the debugger's loop never
// used, keep the slot's general handler. The fast and fused forms do what the general handlers
// do, and a fused one leaves a breakpoint patched over its second word to the loop.
// Only these slots can hold a breakpoint or one of those forms; the rest pass with one test.
// (VM_DebugLooksAt and VM_InstructionSize are in VM_Fuse.h, beside the runs that dispatch their
// next instruction.)
inline VMHandler DebugHandler(VMHandler decoded, uint32_t word, const uint8_t* operand)
{
    if (!VM_DebugLooksAt(word)) return decoded;
    if (VMI_OpcodeByte(word) == VMOB_BREAK || decoded == g_VMHandlers.convIntToValue ||
        decoded == g_VMHandlers.callBuiltinFast || decoded == g_VMHandlers.callScriptFast)
        return g_VMHandlers.slot[VMI_Slot(word)];
    if (decoded == g_VMHandlers.popLocal)
    {
        uint32_t ref;
        memcpy(&ref, operand, 4);
        if (!VM_IsWholeImmediateRef(ref)) return g_VMHandlers.slot[VMI_Slot(word)];
    }
    return decoded;
}

// An instruction of the slots the debugger's loop looks at; out of line, so that the loop's own
// path keeps to its one test.
[[gnu::noinline]] uint8_t* DebugStep(VMHandler decoded, uint32_t word, uint8_t* sp, const uint8_t* operand,
                                     VMExec* exec)
{
    sp = DebugHandler(decoded, word, operand)(word, sp, operand, exec);
    g_pCurrentExec = exec;
    return sp;
}

// The debugger's loop met a block other than the one it looked over last: whether it would run
// every instruction of it as the plain loop does (see g_VMPlainBytes in VM_Fuse.h), by the answer
// kept in the block while no breakpoint was written since, else by a look at every instruction. A
// break word of any kind counts against it; so does a block reached otherwise than as its code's.
[[gnu::noinline]] void LookForBreakpoints(const VMExec* exec)
{
    g_VMLookedBytes = exec->pCodeBytes;
    g_VMPlainBytes = nullptr;
    VMBuffer* block = exec->pCode != nullptr ? exec->pCode->m_pVM : nullptr;
    if (block == nullptr || block->m_pBuffer != exec->pCodeBytes || block->m_pIndices != exec->pIndices ||
        block->m_pHandlers != exec->pHandlers || block->m_size != exec->codeLength)
        return;
    if (block->m_breakLookVersion != g_VMBreakpointVersion)
    {
        bool plain = true;
        for (int32_t word = 0; word < block->m_size / 4 && plain; ++word)
        {
            const int32_t index = block->m_pIndices[word];
            if (index < 0) continue;
            const uint8_t* at = block->m_pBuffer + 4 * word;
            uint32_t w;
            memcpy(&w, at, 4);
            const VMHandler decoded = block->m_pHandlers[index];
            plain = VMI_OpcodeByte(w) != VMOB_BREAK && DebugHandler(decoded, w, at + 4) == decoded;
        }
        block->m_debugPlain = plain;
        block->m_breakLookVersion = g_VMBreakpointVersion;
    }
    if (block->m_debugPlain)
        g_VMPlainBytes = exec->pCodeBytes;
}

// Dispatch until the block ends at call depth 0 or an exception that another context takes is
// pending. Both loops run the pre-decoded handlers; the debugger's also honours patched
// breakpoints (see DebugHandler). Inlined into the run loops: a step event runs one or two
// instructions, so the call and the saved registers were a good part of the loop's cost.
template <bool Debug, bool Internal = false> [[gnu::always_inline]] inline uint8_t* Dispatch(VMExec* exec, uint8_t* sp);
// The plain loop over the blocks' internal code (VM_Internal.h), where it is on.
[[gnu::noinline]] uint8_t* DispatchInternal(VMExec* exec, uint8_t* sp) { return Dispatch<false, true>(exec, sp); }

template <bool Debug, bool Internal> [[gnu::always_inline]] inline uint8_t* Dispatch(VMExec* exec, uint8_t* sp)
{
    if constexpr (!Debug && !Internal)
        if (g_VMInternalCode) [[unlikely]]
            return DispatchInternal(exec, sp);
    for (;;)
    {
        while (exec->nextOffset < exec->codeLength)
        {
            if constexpr (Debug)
            {
                if (exec->pCodeBytes != g_VMLookedBytes) [[unlikely]]
                    LookForBreakpoints(exec);
                if (g_VMStepBudget >= 0 && --g_VMStepBudget < 0) [[unlikely]]
                {
                    ReleaseLog("The game ran past its step budget\n");
                    exec->currentOffset = VM_BETWEEN_INSTRUCTIONS; // the last one has finished
                    VM_ExitProgram(1);
                }
            }
            if constexpr (Internal)
            {
                // Word by word only where the running state is not a block's own.
                VMInternalCode* code = VM_InternalCodeFor(exec);
                if (code != nullptr && VM_InternalResumes(code, exec))
                {
                    sp = VM_RunInternal(exec, sp, code);
                    if (g_ExceptionPending)
                    {
                        if (g_ExceptionHandlerContext != exec)
                            return sp;
                        sp = JS_ResumeAtHandler(exec);
                    }
                    continue;
                }
            }
            if constexpr (Debug)
            {
                // A pending step: each word by its slot's own handler, so that no fused form or run
                // passes the line it stops at (the step's planting called VM_BreakpointsChanged).
                if (g_Debugger.stepKind >= 0) [[unlikely]]
                {
                    sp = Debug_StepWord(sp, exec);
                    if (g_ExceptionPending)
                    {
                        if (g_ExceptionHandlerContext != exec)
                            return sp;
                        sp = JS_ResumeAtHandler(exec);
                    }
                    continue;
                }
            }
            const int32_t offset = exec->nextOffset;
            exec->currentOffset = offset;
            const uint8_t* at = exec->pCodeBytes + uint32_t(offset); // never negative: no widening
            uint32_t word;
            memcpy(&word, at, 4);
            VMHandler handler = exec->pHandlers[exec->nextIndex++];
            if constexpr (Debug)
            {
                // The slots the debugger's loop looks at include the break slot, whose handler is
                // the debugger's: the context is set again after it. The others run the handlers
                // the plain loop runs, which leave the current context as they found it.
                const int32_t size = VM_DebugInstructionSize(word);
                if (size == 0) [[unlikely]]
                {
                    exec->nextOffset = offset + VM_InstructionSize(word);
                    sp = DebugStep(handler, word, sp, at + 4, exec);
                }
                else
                {
                    exec->nextOffset = offset + size;
                    sp = handler(word, sp, at + 4, exec);
                }
            }
            else
            {
                exec->nextOffset = offset + VM_InstructionSize(word);
                sp = handler(word, sp, at + 4, exec);
            }
            if (g_ExceptionPending)
            {
                if (g_ExceptionHandlerContext != exec)
                    return sp;
                sp = JS_ResumeAtHandler(exec);
            }
        }
        if (exec->callDepth <= 0)
            return sp;
        // A called script ran off its end: it returns a real 0.
        sp = VM_PopFrame(exec) - sizeof(RValue);
        RValue* zero = reinterpret_cast<RValue*>(sp);
        zero->val = 0.0;
        zero->flags = 0;
        zero->kind = VALUE_REAL;
    }
}

// While a debugger's loop runs, breakpoints may be patched over words: the runs done in
// registers look for them.
template <bool Debug> struct DebugLoopMark
{
    DebugLoopMark() { if constexpr (Debug) ++g_VMDebugLoops; }
    ~DebugLoopMark() { if constexpr (Debug) --g_VMDebugLoops; }
};

// Both loops: dispatch, and catch engine errors. One that a try block somewhere on the chain can
// take goes to the exception runtime, which unwinds to it; the loop resumes there when the target
// is its own context and leaves otherwise. Errors nothing can take leave the loop.
// Always inlined: VM_Execute runs the plain one in its own frame, one call less per run.
// dying: the context goes right after (VM_Execute's own), so it needs no fresh epoch for cells
// nothing will look up again.
template <bool Debug>
[[gnu::always_inline]] inline void RunLoop(VMExec* exec, RValue* result, bool releaseBorrowed, bool dying = false)
{
    const DebugLoopMark<Debug> mark;
    const int32_t savedArgCount = g_CurrentArgCount;
    uint8_t* sp = reinterpret_cast<uint8_t*>(exec->pFrame);
    // VM_Execute's own context is the current one already: it was made so when it was linked, and
    // whatever ran since (a locals struct made on entry) put it back.
    if (!dying)
        g_pCurrentExec = exec;
    try
    {
        for (;;)
        {
            try
            {
                sp = Dispatch<Debug>(exec, sp);
                break;
            }
            catch (const ZVLCXException& error)
            {
                g_pCurrentExec = exec;
                if (!JS_HasTryTarget(exec))
                    throw;
                JS_ThrowValue(&error.m_value);
                if (!g_ExceptionPending || g_ExceptionHandlerContext != exec)
                    break;
                sp = JS_ResumeAtHandler(exec);
            }
        }
    }
    catch (...)
    {
        LeaveRunOnError(exec, sp, result, releaseBorrowed, savedArgCount);
        throw;
    }
    LeaveRun(exec, sp, result, releaseBorrowed, savedArgCount, true, !dying);
}
} // namespace

void VM_RunLoop(VMExec* exec, RValue* result) { RunLoop<false>(exec, result, false); }

void VM_RunLoopDebug(VMExec* exec, RValue* result, bool releaseBorrowedLocals)
{
    RunLoop<true>(exec, result, releaseBorrowedLocals);
}

// Not vectorised, as VM_CallScript: the record read here was often written a moment ago.
__attribute__((optimize("no-tree-slp-vectorize"))) uint8_t* VM_PopFrame(VMExec* exec)
{
    VMFrame* frame = exec->pFrame;
    if (frame == nullptr || !VM_IsFrameMarker(frame->marker))
        __builtin_trap();
    if (exec->callDepth <= 0 || frame->pCallerBlock == nullptr)
        return reinterpret_cast<uint8_t*>(frame);
    uint8_t* above = reinterpret_cast<uint8_t*>(exec->pArgs + exec->argCount);

    if (exec->pCode != nullptr && (exec->pCode->m_flags & CODE_FLAG_CONSTRUCTOR) != 0 && exec->pSelf != nullptr)
        exec->pSelf->m_prototype = frame->pSavedStatic;
    if (exec->localsBorrowed == 0)
        ReleaseLocals(exec->pLocals, exec->pCode);
    else if (VM_LocalsPending(exec->localsBorrowed))
        --g_VMPendingLocals;
    for (TryRecord* record = frame->pTryRecords; record != nullptr;)
    {
        TryRecord* next = record->pNext;
        MEM_FREE(record);
        record = next;
    }
    frame->pTryRecords = nullptr;
    VM_ReleaseFrameArguments(exec);
    VM_RestoreCaller(exec, frame);
    return above;
}

namespace
{
bool s_makingLocals = false;

// VM_NewLocals while the registration hook has nothing to make (s_makingLocals): the parked struct
// when the allocation would have taken it.
[[gnu::always_inline]] inline ZVObjectBase* NewPendingLocals(int32_t slotCount)
{
    // Null also before the shared prototype exists: PlainStructInit makes one first.
    ZVObjectBase* locals = PlainStructFromParked(uint32_t(slotCount > 0 ? slotCount : 0), -1);
    if (locals == nullptr)
        return VM_NewLocals(slotCount);
    locals->m_className = "Locals";
    locals->m_prototype = nullptr;
    return locals;
}

// Makes one pending struct of a frame: its code, its function object (a method call's), and the
// frame's locals and borrowed fields, which change to what an eagerly made struct would have had.
[[gnu::always_inline]] inline void MakePendingLocals(ZVObjectBase*& locals, int32_t& borrowed, const CCode* code,
                                                  const CScriptRef* function)
{
    if (locals != nullptr || !VM_LocalsPending(borrowed))
        return;
    --g_VMPendingLocals;
    if (borrowed == VM_LOCALS_PENDING)
    {
        int32_t slots = g_CodeChunks.localSlotCount;
        if (code != nullptr && slots < int32_t(code->m_localsCount))
            slots = int32_t(code->m_localsCount);
        locals = NewPendingLocals(slots);
        borrowed = 0;
        return;
    }
    locals = NewPendingLocals(code != nullptr ? int32_t(code->m_localsCount) : 0);
    if (function != nullptr && (function->m_firstValue.kind & KIND_MASK) == VALUE_OBJECT &&
        function->m_firstValue.pObj != nullptr)
    {
        locals->m_prototype = function->m_firstValue.pObj;
        GC_WriteBarrierInline(locals, locals->m_prototype);
    }
    borrowed = borrowed == VM_LOCALS_PENDING_METHOD ? 0 : 1;
}

// The pending structs of one context, oldest first: those its frame records keep for callers, from
// the first frame inwards, then the running function's.
void MakeContextLocals(VMExec* exec)
{
    if (exec->pStack == nullptr)
        return;
    VMFrame* callees[64];
    std::vector<VMFrame*> more;
    int32_t count = 0;
    for (VMFrame* frame = exec->pFrame; frame != nullptr && frame->pCallerBlock != nullptr;
         frame = VM_FrameAt(exec, frame->callerFrame))
    {
        if (count < 64)
            callees[count] = frame;
        else
            more.push_back(frame);
        ++count;
    }
    for (int32_t i = count - 1; i >= 0; --i)
    {
        VMFrame* frame = i < 64 ? callees[i] : more[size_t(i - 64)];
        MakePendingLocals(frame->pCallerLocals, frame->callerLocalsBorrowed, frame->pCallerCode,
                          frame->pCallerFunction);
    }
    const ZVObjectBase* before = exec->pLocals;
    MakePendingLocals(exec->pLocals, exec->localsBorrowed, exec->pCode, exec->pFunction);
    if (exec->pLocals != before)
        VM_ForgetLocalCells(exec);
}
} // namespace

void VM_MakeAllPendingLocals()
{
    // A parked struct was freed before any struct now pending was made: the first one made takes it
    // (NewPendingLocals), and any allocation finishes its free first (AllocObjectBase). Whatever is
    // left parked is freed before the caller goes on to the slot table.
    VMExec* current = g_pCurrentExec;
    if (g_VMPendingLocals == 1 && !s_makingLocals && current != nullptr && current->pLocals == nullptr &&
        VM_LocalsPending(current->localsBorrowed)) [[likely]]
    {
        // The only one is the running frame's: nothing older waits.
        s_makingLocals = true;
        MakePendingLocals(current->pLocals, current->localsBorrowed, current->pCode, current->pFunction);
        VM_ForgetLocalCells(current);
        s_makingLocals = false;
        GC_FreeParkedStruct();
        return;
    }
    if (s_makingLocals || g_VMPendingLocals == 0 || current == nullptr)
    {
        GC_FreeParkedStruct();
        return;
    }
    s_makingLocals = true;
    VMExec* outer = g_pCurrentExec;
    while (outer->pCaller != nullptr)
        outer = outer->pCaller;
    for (VMExec* exec = outer; exec != nullptr && g_VMPendingLocals != 0; exec = exec->pDeeper)
        MakeContextLocals(exec);
    s_makingLocals = false;
    GC_FreeParkedStruct();
}

ZVObjectBase* VM_MakeLocalsToStore(VMExec* exec, int32_t id)
{
    if (exec->pLocals != nullptr || !VM_LocalsPending(exec->localsBorrowed))
        return exec->pLocals;
    if (exec == g_pCurrentExec && g_VMPendingLocals == 1 && !s_makingLocals &&
        exec->localsBorrowed == VM_LOCALS_PENDING)
    {
        // What VM_MakeAllPendingLocals does when the running frame's own struct is the only one
        // pending and the parked struct can be taken: nothing of that reads the pending count.
        int32_t slots = g_CodeChunks.localSlotCount;
        if (exec->pCode != nullptr && slots < int32_t(exec->pCode->m_localsCount))
            slots = int32_t(exec->pCode->m_localsCount);
        if (ZVObjectBase* locals = PlainStructFromParkedInline(uint32_t(slots > 0 ? slots : 0), id))
        {
            NoteFirstStoreId(id);
            --g_VMPendingLocals;
            locals->m_className = "Locals";
            locals->m_prototype = nullptr;
            exec->pLocals = locals;
            exec->localsBorrowed = 0;
            VM_ForgetLocalCells(exec);
            return locals;
        }
    }
    VM_MakeAllPendingLocals();
    return exec->pLocals;
}

namespace
{
// The store into a whole local of a pending frame, as VM_MakeLocalsToStore and the typed store
// after it do it.
[[gnu::noinline]] uint8_t* PopLocalNumberMakingSlow(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const int32_t id = int32_t(vm::Load<uint32_t>(operand) & VMVAR_ID_MASK);
    ZVObjectBase* locals = VM_MakeLocalsToStore(exec, id);
    if (locals == nullptr) return DoPop(w, sp, operand, exec);
    RValue* cell = locals->GetOrCreateSlotInline(id);
    VM_CacheLocalCell(exec, id, cell);
    const uint32_t oldKind = cell->kind & KIND_MASK;
    if (!VM_PlainKind(oldKind) && oldKind != VALUE_UNSET) return DoPop(w, sp, operand, exec);
    g_IndexError.error = 0;
    const bool isInt = VMI_T2(w) == VMT_INT;
    const double value = isInt ? double(vm::Load<int32_t>(sp)) : vm::Load<double>(sp);
    vm::StoreValue(reinterpret_cast<uint8_t*>(cell), vm::RealBits(value), 0, VALUE_REAL);
    return sp + (isInt ? 4 : 8);
}
} // namespace

uint8_t* VM_PopLocalNumberMaking(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // The common case in one piece: the running frame's own struct the only one pending, and the
    // parked struct, which still holds the one cell of this id, there to take. The steps are
    // VM_MakeLocalsToStore's and then the store's, in their order; the kept cell is the one the
    // store would find at its home entry, fresh, so it needs no lookup and no kind test.
    const int32_t id = int32_t(vm::Load<uint32_t>(operand) & VMVAR_ID_MASK);
    ZVObjectBase* const prototype = g_ObjectPrototype;
    const CCode* const code = exec->pCode;
    if (exec->pLocals != nullptr || exec->localsBorrowed != VM_LOCALS_PENDING || exec != g_pCurrentExec ||
        g_VMPendingLocals != 1 || s_makingLocals || prototype == nullptr || g_GCParkedCellId != id)
        return PopLocalNumberMakingSlow(w, sp, operand, exec);
    int32_t slots = g_CodeChunks.localSlotCount;
    if (code != nullptr && slots < int32_t(code->m_localsCount))
        slots = int32_t(code->m_localsCount);
    PropertyMap::Entry* const kept = g_GCParkedCellEntry;
    // The kept cell is not reset: the store below writes all of it, and nothing between reads it.
    ZVObjectBase* const locals = GC_TakeParkedStructInline(uint32_t(slots > 0 ? slots : 0), id, true);
    if (locals == nullptr) [[unlikely]]
        return PopLocalNumberMakingSlow(w, sp, operand, exec); // nothing changed yet
    // PlainStructInitShared, then NewPendingLocals' class name and prototype, without the shared
    // prototype's short stay in the field: the take leaves the flags extensible and the prototype
    // null, and the barrier reads only the holder's collector fields.
    InstallPlainCallbacks(locals);
    locals->m_className = "Locals";
    GC_WriteBarrierInline(locals, prototype);
    NoteFirstStoreId(id);
    --g_VMPendingLocals;
    exec->pLocals = locals;
    exec->localsBorrowed = 0;
    // The frame's epoch needs no renewal: a frame pending with its code's own struct took its epoch
    // from the counter when it started (a call's entry, the run's set-up) or got it back from a
    // method call's return, which gives a pending caller the epoch it had; a restart renumbers it
    // with the cache emptied. No cell is ever cached under an epoch while its frame has no struct,
    // and only that frame holds it, so no entry carries it. Epoch 0 is shared by frames without a
    // struct and is left at once.
    if (exec->localsEpoch == VM_NO_LOCALS_EPOCH) [[unlikely]]
        VM_ForgetLocalCells(exec);
    RValue* const cell = kept->value;
    if (cell == nullptr)
        __builtin_unreachable(); // the park read its kind
    VM_CacheLocalCell(exec, id, cell);
    g_IndexError.error = 0;
    const bool isInt = VMI_T2(w) == VMT_INT;
    const double value = isInt ? double(vm::Load<int32_t>(sp)) : vm::Load<double>(sp);
    vm::StoreValue(reinterpret_cast<uint8_t*>(cell), vm::RealBits(value), 0, VALUE_REAL);
    return sp + (isInt ? 4 : 8);
}

bool VM_MakesLocalsOnEntry(CCode* code)
{
    if (code == nullptr || code->m_pVM == nullptr)
        return true;
    if ((code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0)
        return true;
    VMBuffer* block = code->m_pVM;
    if (block->m_localsOnEntry < 0)
    {
        // A with statement: its targets run the body with this frame's locals in reach.
        int8_t onEntry = 0;
        const uint8_t* bytes = block->m_pBuffer;
        for (int32_t at = 0; bytes != nullptr && at + 4 <= block->m_size;)
        {
            uint32_t word;
            memcpy(&word, bytes + at, 4);
            const uint32_t slot = VMI_Slot(word);
            if (VMI_OpcodeByte(word) != VMOB_BREAK && (slot == VMO_PUSHENV || slot == VMO_POPENV))
            {
                onEntry = 1;
                break;
            }
            at += int32_t(VMI_Size(word));
        }
        block->m_localsOnEntry = onEntry;
    }
    return block->m_localsOnEntry != 0;
}

void VM_PendMethodLocals(VMExec* exec, bool keeps)
{
    if (exec->pLocals != nullptr)
        return;
    if (!VM_LocalsPending(exec->localsBorrowed))
        ++g_VMPendingLocals;
    exec->localsBorrowed = keeps ? VM_LOCALS_PENDING_METHOD_KEPT : VM_LOCALS_PENDING_METHOD;
}

namespace
{
// A caller's epoch saved in a frame record is given back on return, so a restart renumbers saved
// ones too: none may meet an epoch counted after it (the cache is empty, so any fresh one will do).
// Epoch 0 (no locals object) stays.
void RenumberSavedEpochs(VMExec* exec)
{
    VMFrame* frame = exec->pFrame;
    for (int32_t depth = exec->callDepth; depth > 0 && frame != nullptr && frame->pCallerBlock != nullptr; --depth)
    {
        if (frame->callerLocalsEpoch != VM_NO_LOCALS_EPOCH)
            frame->callerLocalsEpoch = (++g_VMLocalsEpoch) << VM_LOCAL_ID_BITS;
        frame = VM_FrameAt(exec, frame->callerFrame);
    }
}
} // namespace

uint64_t VM_RestartLocalsEpochs(VMExec* exec)
{
    memset(static_cast<void*>(&g_VMLocalCells), 0, sizeof g_VMLocalCells);
    g_VMLocalsEpoch = 0;
    // Contexts are linked both ways; the one asking may not be linked yet.
    VMExec* outer = g_pCurrentExec;
    while (outer != nullptr && outer->pCaller != nullptr)
        outer = outer->pCaller;
    bool askingLinked = false;
    for (VMExec* e = outer; e != nullptr; e = e->pDeeper)
    {
        if (e != exec)
            e->localsEpoch = (++g_VMLocalsEpoch) << VM_LOCAL_ID_BITS;
        else
            askingLinked = true;
        RenumberSavedEpochs(e);
    }
    if (!askingLinked && exec != nullptr)
        RenumberSavedEpochs(exec);
    return ++g_VMLocalsEpoch;
}

ZVObjectBase* VM_NewLocals(int32_t slotCount)
{
    ZVObjectBase* locals =
        AllocObjectBase(uint32_t(slotCount > 0 ? slotCount : 0), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    PlainStructInit(locals);
    locals->m_className = "Locals";
    locals->m_prototype = nullptr;
    return locals;
}

namespace
{
// Moves the stack into a block of at least double the size (see VM_EnsureStack). orLargestSpare:
// a larger spare stack, when one is kept, is taken instead, so a recursion that went deep before
// copies its stack once, a short copy of the first stack, rather than at every doubling.
uint8_t* GrowStack(VMExec* exec, uint8_t* sp, uint32_t needed, bool orLargestSpare)
{
    const uint64_t free = uint64_t(sp - exec->pStack);
    const uint64_t wanted = uint64_t(needed) + VM_STACK_MARGIN;
    if (free >= wanted)
        return sp;
    // At least double: a deep recursion then copies its stack a logarithmic number of times
    // instead of once per 16 KB.
    const uint64_t steps = (wanted - free + VM_STACK_SIZE - 1) / VM_STACK_SIZE;
    uint64_t size = uint64_t(exec->stackSize) + steps * VM_STACK_SIZE;
    if (size < 2 * uint64_t(exec->stackSize) && exec->stackSize <= (1 << 29))
        size = 2 * uint64_t(exec->stackSize);
    if (orLargestSpare)
        for (int32_t c = kSpareClasses - 1; c >= 0 && (uint64_t(2 * VM_STACK_SIZE) << c) > size; --c)
            if (s_spareStacks[c] != nullptr)
            {
                size = uint64_t(2 * VM_STACK_SIZE) << c;
                break;
            }
    uint8_t* stack = TakeStack(size);
    const ptrdiff_t delta = (stack + size) - StackTop(exec);
    memcpy(stack + size - uint64_t(exec->stackSize), exec->pStack, size_t(exec->stackSize));

    uint8_t* old = exec->pStack;
    const uint8_t* oldTop = StackTop(exec);
    auto moved = [&](auto* p) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
        return b >= old && b <= oldTop ? reinterpret_cast<decltype(p)>(const_cast<uint8_t*>(b) + delta) : p;
    };
    exec->pFrame = moved(exec->pFrame);
    exec->pArgs = moved(exec->pArgs);
    g_CurrentArgs = moved(g_CurrentArgs);
    const uint64_t oldSize = uint64_t(exec->stackSize);
    exec->pStack = stack;
    exec->stackSize = int32_t(size);
    ReturnStack(old, oldSize);
    return sp + delta;
}
} // namespace

uint8_t* VM_EnsureStack(VMExec* exec, uint8_t* sp, uint32_t needed) { return GrowStack(exec, sp, needed, false); }

uint8_t* VM_EnsureCallStack(VMExec* exec, uint8_t* sp, uint32_t needed) { return GrowStack(exec, sp, needed, true); }

int32_t VMStackPool_FreeCount() { return s_stackPool.m_freeCount; }
int32_t VMStackPool_UsedCount() { return s_stackPool.m_usedCount; }

namespace
{
// The run's context leaves the chain and the caller's arguments and array owner come back. A
// function of its own rather than a lambda, so that nothing has to keep a closure on the stack.
[[gnu::always_inline]] inline void UnlinkRun(const VMExec& exec, int32_t savedArgCount, RValue* savedArgs)
{
    if (exec.pCaller != nullptr)
        exec.pCaller->pDeeper = nullptr;
    g_pCurrentExec = exec.pCaller;
    g_CurrentArgCount = savedArgCount;
    g_CurrentArgs = savedArgs;
    CurrentOwner = exec.savedOwner;
}

[[gnu::always_inline]] inline void ExecuteRun(CCode* code, CInstance* self, CInstance* other, RValue* result,
                                               ZVObjectBase* locals, int32_t argc, RValue* args)
{
    ++g_VMExecuteRecord.calls;
    g_VMExecuteRecord.code = code;
    g_VMExecuteRecord.self = self;
    g_VMExecuteRecord.other = other;
    g_VMExecuteRecord.result = result;
    g_VMExecuteRecord.argc = argc;
    g_VMExecuteRecord.args = args;
    if (code == nullptr || code->m_pVM == nullptr || code->m_pVM->m_pBuffer == nullptr)
        return;
    if (args == nullptr || argc < 0)
        argc = 0;
    VMBuffer* block = code->m_pVM;
    const char* name = code->m_pName != nullptr ? code->m_pName : "<unknown>";
    if (g_VMTrace)
        ReleaseLog("script = %s\n", name);

    // The entry must be an instruction of the block (or its end, which runs nothing).
    if (block->m_pHandlers == nullptr)
        PrepareJumpTable(block);
    const uint32_t entry = code->m_offset;
    // Read once: the context's next index is the same word (the index array has an entry for the
    // block's end too).
    const bool misplaced = entry > uint32_t(block->m_size) || (entry & 3) != 0;
    const int32_t entryIndex = misplaced ? -1 : block->m_pIndices[entry / 4];
    if (misplaced || (entry < uint32_t(block->m_size) && entryIndex < 0))
    {
        ReleaseLog("Code %s starts at offset %u, which is no instruction of its %d bytes\n", name, entry,
                   block->m_size);
        return;
    }

    ScratchDepth scratch;
    const int32_t n = argc > int32_t(code->m_argsCount) ? argc : int32_t(code->m_argsCount);
    // The arguments and the first frame must fit with the margin left for the code's pushes; many
    // arguments take a larger stack from the start instead of writing below the pool element.
    const uint64_t needed = uint64_t(VM_STACK_SIZE - VM_STACK_ARGS_END) + uint64_t(n) * sizeof(RValue) +
                            sizeof(VMFrame) + VM_STACK_MARGIN;
    int32_t stackSize = VM_STACK_SIZE;
    uint8_t* stack;
    if (needed <= uint64_t(VM_STACK_SIZE))
    {
        stack = static_cast<uint8_t*>(s_stackPool.Alloc(false));
        if (stack == nullptr)
        {
            ReleaseLog("Out of memory for a value stack running %s\n", name);
            return;
        }
    }
    else
    {
        stackSize = int32_t((needed + VM_STACK_SIZE - 1) / VM_STACK_SIZE * VM_STACK_SIZE);
        stack = TakeStack(uint64_t(stackSize));
    }

    RValue* array = reinterpret_cast<RValue*>(stack + stackSize - (VM_STACK_SIZE - VM_STACK_ARGS_END)) - n;
    if (argc > 0)
        memcpy(static_cast<void*>(array), args, sizeof(RValue) * size_t(argc));
    for (int32_t i = argc; i < n; ++i)
        SetUndefined(&array[i]);

    const int32_t savedArgCount = g_CurrentArgCount;
    RValue* const savedArgs = g_CurrentArgs;
    g_CurrentArgs = array;
    g_CurrentArgCount = n;

    // Field by field (the record has no padding): a memset of it became a "rep stos", whose start
    // costs more than a short event's whole run.
    VMFrame* frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(array) - sizeof(VMFrame));
    frame->marker = VM_FRAME_MARKER;
    frame->returnOffset = 0;
    frame->callerArgCount = n;
    frame->callerFrame = -1;
    frame->callerLocalsBorrowed = 0;
    frame->callerArgs = 0;
    frame->pCallerSelf = nullptr;
    frame->pCallerOther = nullptr;
    frame->pCallerCode = nullptr;
    frame->pCallerBlock = nullptr;
    frame->pCallerDebugInfo = nullptr;
    frame->pCallerSource = nullptr;
    frame->pCallerName = nullptr;
    frame->pTryRecords = nullptr;
    frame->pCallerLocals = nullptr;
    frame->pSavedStatic = nullptr;
    frame->pCallerFunction = nullptr;
    frame->pCallerStaticObject = nullptr;
    frame->callerLocalsEpoch = VM_NO_LOCALS_EPOCH;

    // Every field set one by one: clearing the whole context first costs more than the run of a
    // short event.
    // pLocals and localsBorrowed are set with the locals below: nothing before reads them (the
    // epoch restart walks frames and links only).
    VMExec exec;
    exec.pDeeper = nullptr;
    exec.callDepth = 0;
    exec.currentOffset = 0;
    exec.pFunction = nullptr;
    exec.pStaticObject = nullptr;
    exec.leaving = false;
    exec.pCaller = g_pCurrentExec;
    if (exec.pCaller != nullptr)
        exec.pCaller->pDeeper = &exec;
    exec.pStack = stack;
    exec.stackSize = stackSize;
    exec.pFrame = frame;
    exec.pSelf = self;
    exec.pOther = other;
    exec.pCode = code;
    exec.pArgs = array;
    exec.argCount = n;
    exec.pBlock = block;
    exec.pCodeBytes = block->m_pBuffer;
    exec.codeLength = block->m_size;
    exec.pName = name;
    exec.pDebugInfo = code->m_pVMDebugInfo;
    exec.pSource = code->m_pSource;
    exec.nextOffset = int32_t(entry);
    exec.pHandlers = block->m_pHandlers;
    exec.pIndices = block->m_pIndices;
    exec.nextIndex = entryIndex;
    exec.pCallerArgs = args;
    exec.callerArgCount = argc;
    exec.firstArgCount = n;
    exec.savedOwner = CurrentOwner;
    VM_ForgetLocalCells(&exec);
    CurrentOwner = int64_t(reinterpret_cast<intptr_t>(self));
    g_pCurrentExec = &exec;

    if (locals != nullptr)
    {
        exec.pLocals = locals;
        exec.localsBorrowed = 1;
    }
    else if ((code->m_flags & CODE_FLAG_NO_LOCALS) == 0 &&
             (code->m_localsCount > 0 || !g_GameHeader.newBytecode))
    {
        // Slots for as many locals as the variable chunk announces, at least the code's own.
        int32_t slots = g_CodeChunks.localSlotCount;
        if (slots < int32_t(code->m_localsCount))
            slots = int32_t(code->m_localsCount);
        const int8_t onEntry = block->m_localsOnEntry;
        exec.pLocals = nullptr;
        if ((code->m_flags & CODE_FLAG_CONSTRUCTOR) != 0 || onEntry > 0 || (onEntry < 0 && VM_MakesLocalsOnEntry(code)))
        {
            // A collection the making may start sees a frame with no struct yet.
            exec.localsBorrowed = 0;
            exec.pLocals = VM_NewLocals(slots);
        }
        else
        {
            // Made on first need, as if here (see VM_BeforeCollector).
            exec.localsBorrowed = VM_LOCALS_PENDING;
            ++g_VMPendingLocals;
        }
    }
    else
    {
        exec.pLocals = nullptr;
        exec.localsBorrowed = 1;
    }

    try
    {
        if (g_VMDebuggerAttached)
            VM_RunLoopDebug(&exec, result, false);
        else
            RunLoop<false>(&exec, result, false, true);
    }
    catch (...)
    {
        UnlinkRun(exec, savedArgCount, savedArgs);
        throw;
    }
    UnlinkRun(exec, savedArgCount, savedArgs);
    // The scratch mark's end (ScratchDepth) resets the area to this run's mark, as ScratchReset
    // would: the reset is the pop's own first step.
}
} // namespace

void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals,
                int32_t argc, RValue* args, void*, void*)
{
    ExecuteRun(code, self, other, result, locals, argc, args);
}

namespace
{
[[gnu::always_inline]] inline void ExecuteEventRun(CCode* code, CInstance* self, CInstance* other)
{
    const EventRelativeScope relative;
    RValue result;
    SetUndefined(&result);
    // Mostly clear already: a store only when it is not.
    if (g_ErrorRaised) [[unlikely]]
        g_ErrorRaised = false;
    try
    {
        const ProfilerEntry entry(code->m_index);
        ExecuteRun(code, self, other, &result, nullptr, g_CurrentArgCount, g_CurrentArgs);
    }
    catch (...)
    {
        FreeValue(&result);
        throw;
    }
    DropEventResult(&result);
}
} // namespace

void VM_ExecuteEvent(CCode* code, CInstance* self, CInstance* other) { ExecuteEventRun(code, self, other); }

void VM_PerformEventCatch(CInstance* self, CInstance* other, int32_t type, int32_t number)
{
    try
    {
        Event_RunFound(self->m_objectIndex, type, number, [&](const CEvent* event) {
            CCode* code = event->m_pCode;
            if (Code_RunsInInterpreter(code)) [[likely]]
                ExecuteEventRun(code, self, other);
            else
                Code_ExecuteEvent(self, other, code);
        });
    }
    catch (const ZVLCXException& e)
    {
        ReportUncaughtException(&e.m_value);
    }
}
