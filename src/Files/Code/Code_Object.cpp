#include "Files/Code/Code_Object.h"

#include "Platform/Mutex.h"

uint32_t g_DefaultSlotCount = 0;

ZVObjectBase::ZVObjectBase() = default;

ZVObjectBase::~ZVObjectBase() = default;

// stand-in: no property storage yet.
RValue* ZVObjectBase::GetSlotInherited(int32_t id) { return nullptr; }
RValue* ZVObjectBase::GetSlotForWrite(int32_t id) { return nullptr; }
bool ZVObjectBase::Mark(uint32_t* bitmap) { return false; }
void ZVObjectBase::MarkSelf(uint32_t* bitmap) {}
void ZVObjectBase::MarkChildren(uint32_t* bitmap) {}
void ZVObjectBase::Free() { delete this; }
void ZVObjectBase::FreeSlotsDeferred(void* releaseList) {}
void ZVObjectBase::ClearWeakRefs() {}

RValue ZVObjectBase::Dispose()
{
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
    return result;
}

void ZVObjectBase::Init(uint32_t slotCount, uint32_t defaultSlotKind)
{
    m_slotCount = slotCount;
    m_slotCapacity = slotCount;
    m_defaultSlotKind = defaultSlotKind;
    m_flags = 1;
    m_gcSlot = -1;
}

ZVObjectBase* AllocObjectBase(uint32_t slotCount, uint32_t defaultSlotKind, int32_t objectKind, bool withSlotArray)
{
    (void)withSlotArray;
    ZVObjectBase* object = new ZVObjectBase();
    object->Init(slotCount, defaultSlotKind);
    object->m_kind = objectKind;
    return object;
}

CScriptRef::CScriptRef(uint32_t slotCount, uint32_t defaultSlotKind)
{
    Init(slotCount, defaultSlotKind);
    m_kind = OBJECT_KIND_METHOD;
    m_firstValue.v64 = 0;
    m_firstValue.flags = 0;
    m_firstValue.kind = VALUE_UNSET;
    m_boundSelf = m_firstValue;
}

// Made once and never destroyed: strings may still be released during static destruction.
static Mutex* StringReleaseMutex()
{
    static Mutex* s_mutex = new Mutex("MemoryManagerMutex");
    return s_mutex;
}

void MemoryManager_LockCopy() { (void)StringReleaseMutex(); }
void MemoryManager_Lock() { StringReleaseMutex()->Lock(); }
void MemoryManager_Unlock() { StringReleaseMutex()->Unlock(); }
