// The base of every script-visible object, and the lock that serialises string releases.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class PropertyMap;
class CWeakRef;

// Object kinds (the object kind word).
enum ObjectKind : int32_t
{
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR_PAIR = 2,
    OBJECT_KIND_METHOD = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
};

// stand-in: only the layout and the virtual operations in their order; property storage,
// recycling and collector registration arrive with the object unit.
class ZVObjectBase
{
  public:
    ZVObjectBase();
    virtual ~ZVObjectBase();                        // slots 0 and 1 (the deleting destructor)
    virtual RValue* GetSlotInherited(int32_t id);   // 2
    virtual RValue* GetSlotForWrite(int32_t id);    // 3
    virtual bool Mark(uint32_t* bitmap);            // 4
    virtual void MarkSelf(uint32_t* bitmap);        // 5
    virtual void MarkChildren(uint32_t* bitmap);    // 6
    virtual void Free();                            // 7
    virtual void FreeSlotsDeferred(void* releaseList); // 8
    virtual void ClearWeakRefs();                   // 9
    virtual RValue Dispose();                       // 10

    void Init(uint32_t slotCount, uint32_t defaultSlotKind);

    RValue* m_slots = nullptr;
    ZVObjectBase* m_pNextFree = nullptr;
    ZVObjectBase* m_pPrevFree = nullptr;
    ZVObjectBase* m_prototype = nullptr;
    const char* m_className = nullptr;
    void* m_getOwnProperty = nullptr;
    void* m_deleteProperty = nullptr;
    void* m_defineOwnProperty = nullptr;
    PropertyMap* m_propertyMap = nullptr;
    CWeakRef** m_weakReferrers = nullptr;
    uint32_t m_weakReferrerCount = 0;
    uint32_t m_slotCount = 0;
    uint32_t m_flags = 1;
    uint32_t m_slotCapacity = 0;
    uint32_t m_markStamp = 0;
    int32_t m_generation = 0;
    uint32_t m_creationStamp = 0;
    int32_t m_gcSlot = -1;
    int32_t m_kind = OBJECT_KIND_STRUCT;
    uint32_t m_defaultSlotKind = VALUE_UNSET;
};

// stand-in: a fresh object each time, no recycling, no slot array, not registered.
ZVObjectBase* AllocObjectBase(uint32_t slotCount, uint32_t defaultSlotKind, int32_t objectKind, bool withSlotArray);

// stand-in: the method object, fields only.
class CScriptRef : public ZVObjectBase
{
  public:
    CScriptRef(uint32_t slotCount, uint32_t defaultSlotKind);

    void* m_code = nullptr;
    void* m_nativeFunction = nullptr;
    void* m_nativeEntry = nullptr;
    RValue m_firstValue;
    RValue m_boundSelf;
    ZVObjectBase* m_functionPrototype = nullptr;
    void* m_hasInstance = nullptr;
    void* m_construct = nullptr;
};

// stand-in: set by the game-data loader from the variable chunk.
extern uint32_t g_DefaultSlotCount;

// The recursive lock ("MemoryManagerMutex") taken around string releases; not the allocator's lock.
void MemoryManager_Lock();
void MemoryManager_Unlock();
void MemoryManager_LockCopy();
