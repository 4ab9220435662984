#include "Files/Code/VM_Breakpoint.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Platform/MemoryManager.h"

bool g_BreakpointsSuspended = false;
bool g_BreakpointConditions = false;
double (*g_BreakpointConditionHook)(IBuffer* buffer) = nullptr;

namespace
{
constexpr int32_t kUsableSlots = kBreakpointSlots - 1;

struct Slot
{
    BreakpointEntry entry;
    bool patched; // the code holds the break word now
    bool removed; // gone from the debugger's view; the next unpatch restores the word and frees it
};

std::mutex s_lock;
Slot s_slots[kBreakpointSlots];
bool s_initialised = false;
std::atomic<int32_t> s_used{0};

void FreeSlot(Slot& s)
{
    if (s.entry.condition != nullptr) MemoryManager_Free(s.entry.condition);
    s = Slot{{0, kBreakpointFree, 0, nullptr}, false, false};
}

void InitOnce()
{
    if (s_initialised) return;
    for (Slot& s : s_slots)
        s = Slot{{0, kBreakpointFree, 0, nullptr}, false, false};
    s_initialised = true;
}

uint32_t ReadWord(uintptr_t address)
{
    uint32_t w;
    memcpy(&w, reinterpret_cast<const void*>(address), 4);
    return w;
}

void WriteWord(uintptr_t address, uint32_t w)
{
    memcpy(reinterpret_cast<void*>(address), &w, 4);
}

Slot* FindLocked(uintptr_t address)
{
    for (int32_t i = 0; i < kUsableSlots; ++i)
        if (s_slots[i].entry.address == address) return &s_slots[i];
    return nullptr;
}

// The word as the code has it with every breakpoint taken out.
uint32_t OriginalWord(uintptr_t address)
{
    const Slot* s = FindLocked(address);
    return s != nullptr && s->patched ? s->entry.savedWord : ReadWord(address);
}

// Whether the address is the first word of an instruction of a live code block.
bool IsInstructionWord(uintptr_t address)
{
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext)
    {
        const VMBuffer* block = code->m_pVM;
        if (block == nullptr || block->m_pBuffer == nullptr || block->m_size <= 0) continue;
        const uintptr_t begin = reinterpret_cast<uintptr_t>(block->m_pBuffer);
        if (address < begin || address - begin >= uintptr_t(block->m_size)) continue;
        const uintptr_t offset = address - begin;
        if (offset % 4 != 0 || offset + 4 > uintptr_t(block->m_size)) return false;
        // Decoded now, while the block holds its own words: decoded later, a break word would
        // give its instruction the break handler for good.
        if (block->m_pIndices == nullptr) PrepareJumpTable(const_cast<VMBuffer*>(block));
        if (block->m_pIndices != nullptr) return block->m_pIndices[offset / 4] >= 0;
        for (uintptr_t at = 0; at + 4 <= uintptr_t(block->m_size); at += VMI_Size(OriginalWord(begin + at)))
            if (at == offset) return true;
        return false;
    }
    return false;
}

// Hands the condition's bytes to the debugger's evaluation through a buffer of its own, outside the
// script-visible table (the condition's code could reach a table entry), with errors kept from the
// game. Whether to stop.
bool ConditionHolds(uint8_t* condition, int32_t length)
{
    Buffer_Standard block(condition, length, BUFFER_FIXED, 1, false);
    block.m_usedSize = length;
    IBuffer* buffer = &block;
    const bool savedSuppress = g_SuppressErrors;
    const bool savedRaised = g_ErrorRaised;
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    bool stop = true;
    try
    {
        const double value = g_BreakpointConditionHook != nullptr ? g_BreakpointConditionHook(buffer)
                                                                  : Debug_EvaluateCodeBuffer(buffer);
        stop = g_ErrorRaised || value > 0.5;
    }
    catch (const ZVLCXException&)
    {
        Exception_Reset();
    }
    g_ErrorRaised = savedRaised;
    g_SuppressErrors = savedSuppress;
    return stop;
}

bool ShouldStop(uintptr_t address)
{
    // Only a data version 2 list carries conditions; tests turn the checks on by the flag.
    if (!g_BreakpointConditions && !g_IsDataVersion2) return true;
    uint8_t* condition = nullptr;
    int32_t length = 0;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        InitOnce();
        const Slot* s = FindLocked(address);
        if (s == nullptr || s->removed || s->entry.condition == nullptr || s->entry.conditionLength <= 0)
            return true;
        // A copy: the debugger may change the table while the condition runs.
        length = s->entry.conditionLength;
        condition = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(length), __FILE__, __LINE__, false));
        memcpy(condition, s->entry.condition, size_t(length));
    }
    const bool stop = ConditionHolds(condition, length);
    MemoryManager_Free(condition);
    return stop;
}
} // namespace

namespace
{
int32_t AddLocked(const void* address, const uint8_t* condition, int32_t conditionLength)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> hold(s_lock);
    InitOnce();
    if (at == kBreakpointFree || !IsInstructionWord(at)) return -1;
    Slot* s = FindLocked(at);
    if (s != nullptr && !s->removed) return int32_t(s - s_slots); // the first condition stays
    if (s == nullptr)
    {
        for (int32_t i = 0; i < kUsableSlots && s == nullptr; ++i)
            if (s_slots[i].entry.address == kBreakpointFree) s = &s_slots[i];
        if (s == nullptr) return -1;
        // The word is the original: no breakpoint of this address is patched.
        s->entry.savedWord = ReadWord(at);
        s->entry.address = at;
        ++s_used;
    }
    s->removed = false;
    if (s->entry.condition != nullptr) MemoryManager_Free(s->entry.condition);
    s->entry.condition = nullptr;
    s->entry.conditionLength = 0;
    if (condition != nullptr && conditionLength > 0)
    {
        s->entry.condition =
            static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(conditionLength), __FILE__, __LINE__, false));
        memcpy(s->entry.condition, condition, size_t(conditionLength));
        s->entry.conditionLength = conditionLength;
    }
    return int32_t(s - s_slots);
}
} // namespace

// Every change of the table tells the interpreter, as the patch passes do.
int32_t Debug_AddBreakpoint(const void* address, const uint8_t* condition, int32_t conditionLength)
{
    const int32_t slot = AddLocked(address, condition, conditionLength);
    VM_BreakpointsChanged();
    return slot;
}

bool Debug_RemoveBreakpoint(const void* address)
{
    struct Changed
    {
        ~Changed() { VM_BreakpointsChanged(); }
    } changed;
    std::lock_guard<std::mutex> hold(s_lock);
    InitOnce();
    Slot* s = FindLocked(reinterpret_cast<uintptr_t>(address));
    if (s == nullptr || s->removed) return false;
    if (s->patched)
        s->removed = true;
    else
    {
        FreeSlot(*s);
        --s_used;
    }
    return true;
}

void Debug_ClearBreakpoints()
{
    struct Changed
    {
        ~Changed() { VM_BreakpointsChanged(); }
    } changed;
    std::lock_guard<std::mutex> hold(s_lock);
    InitOnce();
    for (Slot& s : s_slots)
    {
        if (s.entry.address == kBreakpointFree) continue;
        if (s.patched)
            s.removed = true;
        else
        {
            FreeSlot(s);
            --s_used;
        }
    }
}

void Debug_PatchBreakpoints()
{
    {
        std::lock_guard<std::mutex> hold(s_lock);
        InitOnce();
        if (g_BreakpointsSuspended) return;
        for (int32_t i = 0; i < kUsableSlots; ++i)
        {
            Slot& s = s_slots[i];
            if (s.entry.address == kBreakpointFree || s.removed) continue;
            WriteWord(s.entry.address, kBreakpointWord);
            s.patched = true;
        }
    }
    VM_BreakpointsChanged();
}

void Debug_UnpatchBreakpoints()
{
    {
        std::lock_guard<std::mutex> hold(s_lock);
        InitOnce();
        for (int32_t i = 0; i < kUsableSlots; ++i)
        {
            Slot& s = s_slots[i];
            if (s.entry.address == kBreakpointFree) continue;
            WriteWord(s.entry.address, s.entry.savedWord);
            s.patched = false;
            if (s.removed)
            {
                FreeSlot(s);
                --s_used;
            }
        }
    }
    VM_BreakpointsChanged();
}

int32_t Debug_FindBreakpoint(const void* address)
{
    std::lock_guard<std::mutex> hold(s_lock);
    InitOnce();
    const Slot* s = FindLocked(reinterpret_cast<uintptr_t>(address));
    return s != nullptr && !s->removed ? int32_t(s - s_slots) : -1;
}

void Debug_EnableBreakpoints()
{
    g_BreakpointsSuspended = false;
    Debug_PatchBreakpoints();
}

void Debug_ForgetBreakpointsIn(const uint8_t* bytes, int32_t size)
{
    if (s_used.load(std::memory_order_relaxed) == 0 || bytes == nullptr) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes), end = begin + uintptr_t(size > 0 ? size : 0);
    std::lock_guard<std::mutex> hold(s_lock);
    for (Slot& s : s_slots)
        if (s.entry.address != kBreakpointFree && s.entry.address >= begin && s.entry.address < end)
        {
            FreeSlot(s);
            --s_used;
        }
}

namespace
{
// The instruction at the offset runs as a break: the game pauses first when asked to, with its own
// words in the code, and the breakpoints are patched again after the replaced instruction.
uint8_t* RunAsBreak(uint8_t* sp, VMExec* exec, int32_t offset, uintptr_t at, bool stop)
{
    exec->nextOffset = offset;
    if (stop)
    {
        g_Profiler.SetPaused(true);
        if (Debug_IsConnected()) Debug_PauseLoop();
    }
    // Patched again however the replaced instruction leaves (an error it raises included).
    struct Repatch
    {
        ~Repatch()
        {
            if (!g_BreakpointsSuspended) Debug_PatchBreakpoints();
        }
    } repatch;
    const uint32_t word = ReadWord(at);
    // A break word the table did not put there has no instruction behind it to run.
    if (VMI_OpcodeByte(word) == VMOB_BREAK && (word & 0xFFFF) == 0)
    {
        exec->nextOffset = offset + 4;
        return sp;
    }
    exec->nextOffset = offset + int32_t(VMI_Size(word));
    const uint8_t* operand = exec->pCodeBytes + uint32_t(offset) + 4;
    sp = g_VMHandlers.slot[VMI_Slot(word)](word, sp, operand, exec);
    g_pCurrentExec = exec;
    return sp;
}
} // namespace

uint8_t* Debug_Break(uint32_t w, uint8_t* sp, VMExec* exec)
{
    const int32_t offset = exec->nextOffset - 4;
    const uintptr_t at = reinterpret_cast<uintptr_t>(exec->pCodeBytes) + uint32_t(offset);
    // Unpatched before the condition runs: code it calls meets no break word of the table.
    Debug_UnpatchBreakpoints();
    return RunAsBreak(sp, exec, offset, at, ShouldStop(at));
}

uint8_t* Debug_StepWord(uint8_t* sp, VMExec* exec)
{
    const int32_t offset = exec->nextOffset;
    exec->currentOffset = offset;
    ++exec->nextIndex;
    const uintptr_t at = reinterpret_cast<uintptr_t>(exec->pCodeBytes) + uint32_t(offset);
    if (Debug_StepEnds(exec, offset))
    {
        g_Debugger.stepKind = -1;
        Debug_UnpatchBreakpoints();
        return RunAsBreak(sp, exec, offset, at, true);
    }
    // The slot's own handler: no fused form or run goes on past the next word.
    const uint32_t word = ReadWord(at);
    exec->nextOffset = offset + int32_t(VMI_Size(word));
    sp = g_VMHandlers.slot[VMI_Slot(word)](word, sp, exec->pCodeBytes + uint32_t(offset) + 4, exec);
    g_pCurrentExec = exec;
    return sp;
}
