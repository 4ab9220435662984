// Writing and reading back frame records: shared by the script call, "ret"/"exit" and
// VM_PopFrame, so the hot inline paths and the general one save and restore exactly the same.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/VM_Exec.h"

// Whether the next local-cell epoch comes without starting the epochs again.
__attribute__((always_inline)) inline bool VM_LocalsEpochHasRoom()
{
    return g_VMLocalsEpoch < VM_LOCALS_EPOCH_LIMIT - 1;
}

// VM_ForgetLocalCells, always inline. Checked: the caller has seen VM_LocalsEpochHasRoom, so no
// call is left on the path (a call would cost the call and ret paths their register spills).
template <bool Checked = false> __attribute__((always_inline)) inline void VM_ForgetLocalCellsInline(VMExec* exec)
{
    if constexpr (Checked)
        exec->localsEpoch = ++g_VMLocalsEpoch << VM_LOCAL_ID_BITS;
    else
        VM_ForgetLocalCells(exec);
}

// A frame with no locals object and none to make (pLocals null, localsBorrowed 1) runs under epoch
// 0, which no cached cell carries: cells are cached only from the running frame's locals object,
// every epoch taken from the counter is 1 or more, and a frame that comes to have a struct (a
// pending one made) takes a fresh epoch then. So a plain call into such a frame, and a return to
// one, take no epoch from the counter, and never need the epochs started again.
constexpr uint64_t VM_NO_LOCALS_EPOCH = 0;
__attribute__((always_inline)) inline bool VM_CallerHasNoLocals(const VMFrame* frame)
{
    return frame->pCallerLocals == nullptr && frame->callerLocalsBorrowed == 1;
}

// Copies the caller state block (VM_CALLER_STATE_BYTES) in 16-byte moves; a memcpy of it became a
// "rep movs", whose start costs more than the copy. The call writes the record and the return reads
// it back in the same moves, so the return's loads are forwarded from the call's stores.
__attribute__((always_inline)) inline void VM_CopyCallerState(uint8_t* to, const uint8_t* from)
{
    static_assert(VM_CALLER_STATE_BYTES == 88, "five 16-byte moves and one of 8");
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 64));
    uint64_t f;
    memcpy(&f, from + 80, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 64), e);
    memcpy(to + 80, &f, 8);
}

// Two adjacent 8-byte fields copied, or zeroed, in one 16-byte move.
__attribute__((always_inline)) inline void VM_CopyPair(void* to, const void* from)
{
    _mm_storeu_si128(static_cast<__m128i*>(to), _mm_loadu_si128(static_cast<const __m128i*>(from)));
}
__attribute__((always_inline)) inline void VM_ZeroPair(void* to)
{
    _mm_storeu_si128(static_cast<__m128i*>(to), _mm_setzero_si128());
}
static_assert(offsetof(VMExec, pIndices) == offsetof(VMExec, pHandlers) + 8 &&
                  offsetof(VMBuffer, m_pIndices) == offsetof(VMBuffer, m_pHandlers) + 8 &&
                  sizeof(VMExec::pHandlers) == 8 && sizeof(VMExec::pIndices) == 8,
              "the handler and index arrays are side by side in the context and the block");
static_assert(offsetof(VMFrame, pSavedStatic) == offsetof(VMFrame, pTryRecords) + 8 &&
                  offsetof(VMExec, pFunction) == offsetof(VMExec, pLocals) + 8,
              "the pairs written together are side by side");

// Lays out the frame record directly below the callee's arguments at sp, saving the caller's
// state from the context, with an empty try list. returnOffset: the caller's next offset, where a
// caller has it at hand rather than in the context; marker: VM_FRAME_MARKER_PLAIN for the plain entry.
__attribute__((always_inline)) inline VMFrame* VM_SaveCaller(uint8_t* sp, VMExec* exec, ZVObjectBase* savedStatic,
                                                             int32_t returnOffset, uint32_t marker = VM_FRAME_MARKER)
{
    VMFrame* frame = reinterpret_cast<VMFrame*>(sp - sizeof(VMFrame));
    frame->marker = marker;
    frame->returnOffset = returnOffset;
    frame->callerFrame = exec->pFrame != nullptr ? VM_DistanceFromTop(exec, exec->pFrame) : -1;
    frame->callerArgs = VM_DistanceFromTop(exec, exec->pArgs);
    // The caller's state as one block.
    VM_CopyCallerState(reinterpret_cast<uint8_t*>(frame) + offsetof(VMFrame, callerArgCount),
                       reinterpret_cast<const uint8_t*>(exec) + offsetof(VMExec, argCount));
    if (savedStatic == nullptr) // known at the plain entry: both in one move
        VM_ZeroPair(&frame->pTryRecords);
    else
    {
        frame->pTryRecords = nullptr;
        frame->pSavedStatic = savedStatic;
    }
    frame->callerLocalsEpoch = exec->localsEpoch;
    return frame;
}
__attribute__((always_inline)) inline VMFrame* VM_SaveCaller(uint8_t* sp, VMExec* exec, ZVObjectBase* savedStatic)
{
    return VM_SaveCaller(sp, exec, savedStatic, exec->nextOffset);
}

// The callee's argument values go (the slots stay: the result takes the last one).
__attribute__((always_inline)) inline void VM_ReleaseFrameArguments(VMExec* exec)
{
    RValue* args = exec->pArgs;
    for (int32_t i = 0, n = exec->argCount; i < n; ++i)
    {
        const uint32_t k = args[i].kind & KIND_MASK;
        if (KindNeedsFree(k))
            FreeValue(&args[i]);
    }
}

// The caller's state back from its frame record, once the callee's own things are released.
// EpochChecked: the caller has seen VM_CallerHasNoLocals (noLocals) or else VM_LocalsEpochHasRoom.
// SetsNext false: the caller's next offset and index are left to a dispatch that follows (see
// VM_RunNext, which sets both on every path).
template <bool EpochChecked = false, bool SetsNext = true>
__attribute__((always_inline)) inline void VM_RestoreCaller(VMExec* exec, const VMFrame* frame, bool noLocals = false)
{
    const bool methodReturn = exec->localsBorrowed >= VM_LOCALS_PENDING_METHOD && exec->pLocals == nullptr;
    VMBuffer* block = frame->pCallerBlock;
    const int32_t argCount = frame->callerArgCount;
    // The caller's state as one block: self, other, code, block, names, locals, function, static
    // object, argument count and locals kind (see VM_SaveCaller).
    VM_CopyCallerState(reinterpret_cast<uint8_t*>(exec) + offsetof(VMExec, argCount),
                       reinterpret_cast<const uint8_t*>(frame) + offsetof(VMFrame, callerArgCount));
    exec->pCodeBytes = block->m_pBuffer;
    exec->codeLength = block->m_size;
    VM_CopyPair(&exec->pHandlers, &block->m_pHandlers); // and m_pIndices
    // A method's return (pending struct never made, as IsPlainFrame lets through) gives the caller
    // its own epoch back: its cached cells are still its live cells. Nothing a callee does replaces
    // the caller's locals object or frees or moves its cells (callees get structs of their own;
    // what a built-in could do to it, which keeps the epoch, a script callee can do only through a
    // built-in); a pending struct made meanwhile had no cells cached; a restart renumbers saved
    // epochs (VM_RestartLocalsEpochs). Other returns take a fresh one, as before.
    if (methodReturn)
        exec->localsEpoch = frame->callerLocalsEpoch;
    else if constexpr (EpochChecked)
        exec->localsEpoch = noLocals ? VM_NO_LOCALS_EPOCH : ++g_VMLocalsEpoch << VM_LOCAL_ID_BITS;
    else
        VM_ForgetLocalCells(exec);
    exec->pArgs = reinterpret_cast<RValue*>(exec->pStack + exec->stackSize - frame->callerArgs);
    if constexpr (SetsNext)
    {
        exec->nextOffset = frame->returnOffset;
        exec->nextIndex = exec->pIndices != nullptr ? exec->pIndices[uint32_t(frame->returnOffset) / 4] : 0;
    }
    exec->pFrame = VM_FrameAt(exec, frame->callerFrame);
    --exec->callDepth;

    g_CurrentArgs = exec->pArgs;
    g_CurrentArgCount = argCount;
    CurrentOwner = int64_t(reinterpret_cast<intptr_t>(frame->pCallerSelf));
}
