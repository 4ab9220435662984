// Branches and the with blocks (pushenv and popenv), which run their body once for every
// instance a target names.
//
// A with block keeps its state on the value stack between pushenv and popenv, in six 8-byte
// words, top first: the iteration state, two words for a list, one unused, the saved other and
// the saved self. The state is one of: 0 (no further target); a target (one further target); or
// -1, with the end position and the address of a list of further targets in the next two words.
// A list is read backwards from its end position and starts with a null entry that ends it. The
// block's size is fixed so that an unwinding run can step over it and free its list.
#include <cstring>

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

using namespace vm;

namespace
{
constexpr int64_t kListMarker = -1;

// Moves to the byte target of a branch word at the current instruction.
inline void BranchTo(uint32_t w, VMExec* exec)
{
    const int64_t target = int64_t(exec->currentOffset) + int64_t(VMI_BranchOffset(w)) * 4;
    if (target < 0 || target > exec->codeLength || (target & 3) != 0 ||
        (target < exec->codeLength && exec->pIndices[target / 4] < 0))
    {
        ReportFatalError(exec, "Branch target %lld lies outside the code of %s", (long long)target,
                         exec->pName != nullptr ? exec->pName : "<unknown>");
        return;
    }
    exec->nextOffset = int32_t(target);
    exec->nextIndex = exec->pIndices[target / 4];
}

template <class T> inline T* LoadPointer(const uint8_t* at)
{
    return reinterpret_cast<T*>(intptr_t(Load<int64_t>(at)));
}

inline bool Skipped(const CInstance* inst)
{
    return inst == nullptr || (inst->m_instFlags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED)) != 0;
}

// One step of an instance iteration: the current instance, then past it. The iterator of the
// game world either moves on by itself or has its own advance.
template <class Iterator> CInstance* IteratorTake(Iterator* it)
{
    CInstance* inst = static_cast<CInstance*>(InstanceIterator_Next(it));
    if constexpr (requires { InstanceIterator_Advance(it); })
        if (inst != nullptr)
            InstanceIterator_Advance(it);
    return inst;
}
template <class Iterator> void IteratorBegin(Iterator* it, int32_t target, CInstance* self, CInstance* other)
{
    if constexpr (requires { InstanceIterator_Begin(it, target, self, other, 0); })
        InstanceIterator_Begin(it, target, self, other, 0);
    else
        InstanceIterator_Begin(it, target, self, other);
}

// The targets of a with block, collected before the body runs. Slot 0 stays null so that a list
// of three or more is handed to the block as it is.
class TargetList
{
  public:
    TargetList() = default;
    TargetList(const TargetList&) = delete;
    TargetList& operator=(const TargetList&) = delete;
    ~TargetList()
    {
        if (m_items != nullptr)
            MEM_FREE(m_items);
    }

    void Add(CInstance* inst)
    {
        if (m_count + 1 >= m_capacity)
        {
            const int32_t capacity = m_capacity < 8 ? 8 : m_capacity * 2;
            void* block = m_items;
            MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(CInstance*), __FILE__, __LINE__);
            if (block == nullptr)
                return;
            m_items = static_cast<CInstance**>(block);
            m_capacity = capacity;
        }
        m_items[++m_count] = inst;
    }
    int32_t Count() const { return m_count; }
    CInstance* At(int32_t i) const { return m_items[i + 1]; }

    // An instance met more than once counts once, at its last position.
    void KeepLastOfEach()
    {
        if (m_count < 2)
            return;
        HashMap<CInstance*, int32_t> seen(m_count * 2);
        int32_t kept = m_count;
        for (int32_t i = m_count; i >= 1; --i)
        {
            CInstance* inst = m_items[i];
            if (seen.FindValue(inst) != nullptr)
                continue;
            seen.Insert(inst, i);
            m_items[kept--] = inst;
        }
        const int32_t unique = m_count - kept;
        memmove(m_items + 1, m_items + kept + 1, size_t(unique) * sizeof(CInstance*));
        m_count = unique;
    }

    // Hands the block over (slot 0 null); the list no longer owns it.
    CInstance** Release()
    {
        CInstance** items = m_items;
        items[0] = nullptr;
        m_items = nullptr;
        m_count = m_capacity = 0;
        return items;
    }

  private:
    CInstance** m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// Every live instance the iterator gives for the target.
void CollectInstances(TargetList* list, int32_t target, VMExec* exec)
{
    InstanceIterator it;
    IteratorBegin(&it, target, exec->pSelf, exec->pOther);
    while (CInstance* inst = IteratorTake(&it))
        if (!Skipped(inst))
            list->Add(inst);
}

// Opens a block below sp with the saved self and other; the state is the caller's to set.
inline uint8_t* OpenBlock(uint8_t* sp, CInstance* self, CInstance* other)
{
    sp -= VM_WITH_BLOCK_BYTES;
    Store<int64_t>(sp + 32, int64_t(reinterpret_cast<intptr_t>(other)));
    Store<int64_t>(sp + 40, int64_t(reinterpret_cast<intptr_t>(self)));
    return sp;
}

// Sets up the passes over the collected targets; other becomes the old self. No target branches
// to the matching popenv.
void EnterTargets(uint32_t w, uint8_t* block, VMExec* exec, TargetList& list)
{
    const int32_t count = list.Count();
    CInstance* const oldSelf = exec->pSelf;
    Store<int64_t>(block, 0);
    if (count == 0)
    {
        BranchTo(w, exec);
        return;
    }
    exec->pOther = oldSelf;
    if (count == 1)
    {
        exec->pSelf = list.At(0);
        return;
    }
    if (count == 2)
    {
        Store<int64_t>(block, int64_t(reinterpret_cast<intptr_t>(list.At(1))));
        exec->pSelf = list.At(0);
        return;
    }
    exec->pSelf = list.At(count - 1);
    CInstance** items = list.Release();
    Store<int64_t>(block + 16, int64_t(reinterpret_cast<intptr_t>(items)));
    Store<int64_t>(block + 8, int64_t(reinterpret_cast<intptr_t>(items + count))); // just past the last pending entry
    Store<int64_t>(block, kListMarker);
}

// One pass with self changed and the state "no further target".
uint8_t* EnterSingle(uint8_t* block, VMExec* exec, CInstance* self, CInstance* other)
{
    exec->pSelf = self;
    exec->pOther = other;
    Store<int64_t>(block, 0);
    return block;
}

uint8_t* FinishWith(uint8_t* block, VMExec* exec)
{
    exec->pOther = LoadPointer<CInstance>(block + 32);
    exec->pSelf = LoadPointer<CInstance>(block + 40);
    return block + VM_WITH_BLOCK_BYTES;
}
} // namespace

uint8_t* DoBranch(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    BranchTo(w, exec);
    return sp;
}

uint8_t* DoBranchTrue(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    if (Load<int32_t>(sp) != 0)
        BranchTo(w, exec);
    return sp + 4;
}

uint8_t* DoBranchFalse(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    if (Load<int32_t>(sp) == 0)
        BranchTo(w, exec);
    return sp + 4;
}

uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    CInstance* const self = exec->pSelf;
    CInstance* const other = exec->pOther;

    if ((w & VMI_PUSHENV_STRUCT) != 0)
    {
        RValue value;
        memcpy(&value, sp, sizeof value);
        if ((value.kind & KIND_MASK) != VALUE_OBJECT || value.pObj == nullptr)
        {
            // The run stops here: the value goes first, so that the stack holds nothing of it.
            FreeValue(&value);
            SetUndefined(&value);
            memcpy(sp, &value, sizeof value);
            ReportFatalError(exec, "FOo");
            return sp;
        }
        sp = OpenBlock(sp + sizeof(RValue), self, other);
        return EnterSingle(sp, exec, reinterpret_cast<CInstance*>(value.pObj), self);
    }

    int32_t target = Load<int32_t>(sp);
    sp += 4;
    ZVObjectBase* single = nullptr;
    if (target == VS_STACKTOP && !VM_StackScopeAllowed(exec, target, target))
        return sp;
    if (target == VS_STACKTOP)
    {
        RValue value;
        memcpy(&value, sp, sizeof value);
        sp += sizeof(RValue);
        switch (value.kind & KIND_MASK)
        {
        case VALUE_REAL:
        case VALUE_STRING:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
            target = ValueToInt32(&value);
            FreeValue(&value);
            break;
        case VALUE_OBJECT:
            if (value.pObj != nullptr)
            {
                single = value.pObj;
                break;
            }
            [[fallthrough]];
        default:
            FreeValue(&value);
            ReportScriptError("invalid with reference");
            return sp;
        }
    }
    if (single == nullptr && target == VS_LOCAL)
    {
        ReportFatalError(exec, "Cannot use local in with statement");
        return sp;
    }
    if (single == nullptr && target == VS_GLOBAL)
    {
        ReportFatalError(exec, "Cannot use global in with statement");
        return sp;
    }

    sp = OpenBlock(sp, self, other);
    if (single != nullptr)
        return EnterSingle(sp, exec, reinterpret_cast<CInstance*>(single), self);
    if (target == VS_SELF || target == VS_BUILTIN)
        return EnterSingle(sp, exec, self, self);
    if (target == VS_OTHER)
        return EnterSingle(sp, exec, other, self);

    TargetList list;
    if (target == VS_ALL || (target >= 0 && target < VS_INSTANCE_BASE))
    {
        CollectInstances(&list, target, exec);
        if (target >= 0)
            list.KeepLastOfEach();
    }
    else if (target >= VS_INSTANCE_BASE)
        CollectInstances(&list, target, exec);
    // -4, -8 and any other negative target: no pass.
    EnterTargets(w, sp, exec, list);
    return sp;
}

uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    const int64_t state = Load<int64_t>(sp);
    if (((w >> 16) & 0xFF) == VMI_POPENV_EXIT)
    {
        // A break or return leaves the block: whatever is still pending is dropped.
        if (state == kListMarker)
            MEM_FREE(LoadPointer<CInstance*>(sp + 16));
        return FinishWith(sp, exec);
    }

    if (state == kListMarker)
    {
        CInstance** end = LoadPointer<CInstance*>(sp + 8) - 1;
        CInstance* next = *end;
        if (next != nullptr)
        {
            Store<int64_t>(sp + 8, int64_t(reinterpret_cast<intptr_t>(end)));
            exec->pSelf = next;
            BranchTo(w, exec);
            return sp;
        }
        MEM_FREE(LoadPointer<CInstance*>(sp + 16));
        return FinishWith(sp, exec);
    }
    if (state != 0)
    {
        Store<int64_t>(sp, 0);
        exec->pSelf = reinterpret_cast<CInstance*>(intptr_t(state));
        BranchTo(w, exec);
        return sp;
    }
    return FinishWith(sp, exec);
}
