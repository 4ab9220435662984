// The base of every script-visible object: property cells, prototype, class name and the
// collector's bookkeeping; the property-cell pool, per-kind recycling, plain structs and the
// method object.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"
#include "Platform/Hash.h"

class ZVObjectBase;
class CWeakRef;
class CInstance;
struct ReleaseList;

// Object kinds (the object kind word). 17 and 19 are not used.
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
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCE_INSTANCE = 9,
    OBJECT_KIND_TRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_ANIMCURVE_POINT = 13,
    OBJECT_KIND_KEYFRAME_STORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_KEYDATA = 16,
    OBJECT_KIND_TRACK_EVAL_NODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_FILTERHOST = 21,
    OBJECT_KIND_EFFECT_INSTANCE = 22,
};
constexpr int32_t OBJECT_KIND_COUNT = 23;

// Object flags word.
constexpr uint32_t OBJECT_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJECT_FLAG_DISPOSED = 0x2;   // its finaliser has run
constexpr uint32_t OBJECT_FLAG_METHOD = 0x4;     // method-object flag of the script runtime
constexpr uint32_t OBJECT_FLAG_GREY = 0x10;      // on the collector's mark stack
// Set by every remembered-set insert and kept through frees and reuse: an object without it is in
// no remembered set.
constexpr uint32_t OBJECT_FLAG_REMEMBERED = 0x20;

// Property attribute bits in the flags word of a property's value.
constexpr uint32_t PROPERTY_ENUMERABLE = 0x1;
constexpr uint32_t PROPERTY_CONFIGURABLE = 0x2;
constexpr uint32_t PROPERTY_WRITABLE = 0x4;

// Property callbacks of the script runtime: read (leaves out unset when absent), delete, define.
typedef void (*ObjectGetOwnPropertyFn)(ZVObjectBase* object, RValue* out, const char* name);
typedef void (*ObjectDeletePropertyFn)(ZVObjectBase* object, RValue* out, const char* name, bool strict);
typedef int (*ObjectDefineOwnPropertyFn)(ZVObjectBase* object, const char* name, RValue* value, bool throwFlag);

// Getter and setter of a property accessor: called with self as self and other, the result, the
// argument count and pointers to the arguments (getter: the int64 index; setter: source, index).
typedef void (*PropertyAccessorFn)(ZVObjectBase* self, ZVObjectBase* other, RValue* result, int32_t argc, RValue** args);

// Built-in function signature: (result, self, other, argument count, arguments).
typedef void (*NativeFunctionFn)(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Variable ids hash with the golden-ratio multiplier; ids are below 2^31 so hashes never collide.
struct PropertyMapTraits
{
    static uint32_t Hash(int32_t id) { return static_cast<uint32_t>(id) * 0x9E3779B1u + 1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

// Variable id -> 16-byte cell of the value-cell pool. Starts with 8 entries (threshold 4).
class PropertyMap : public HashMap<int32_t, RValue*, PropertyMapTraits>
{
  public:
    PropertyMap() : HashMap(8) {}
};

// Which ids have ever been given a cell in any property map (ids at or past the limit are never
// answered). A clear bit means no object has an own cell of that id, so a read that would only
// miss can skip the map probes. Bits are never cleared.
constexpr int32_t OBJECT_CELL_ID_LIMIT = 1 << 20;
extern uint64_t g_ObjectCellIds[OBJECT_CELL_ID_LIMIT / 64];
// Bumped whenever a live object's property map gains, loses or replaces cells (every insert notes
// its id below): while it stays the same, a cell found in a live object is still that object's cell
// for its id, and an id found in none of an object's cells is still absent there. Frees of dead
// objects (the collector thread's too) leave it: no live object reaches them, and their cells are
// handed out again only by an insert.
extern uint64_t g_ObjectMapVersion;
inline void ObjectNoteCellId(int32_t id)
{
    ++g_ObjectMapVersion;
    if (uint32_t(id) < uint32_t(OBJECT_CELL_ID_LIMIT))
        g_ObjectCellIds[uint32_t(id) >> 6] |= uint64_t(1) << (uint32_t(id) & 63);
}
// False only when no property map anywhere has ever held a cell of the id.
inline bool ObjectCellIdEverMade(int32_t id)
{
    if (uint32_t(id) >= uint32_t(OBJECT_CELL_ID_LIMIT))
        return true;
    return (g_ObjectCellIds[uint32_t(id) >> 6] >> (uint32_t(id) & 63) & 1) != 0;
}

class CInstanceBase
{
};

class ZVObjectBase : public CInstanceBase
{
  public:
    ZVObjectBase() = default;
    ZVObjectBase(const ZVObjectBase&) = delete;
    ZVObjectBase& operator=(const ZVObjectBase&) = delete;

    virtual ~ZVObjectBase();                                          // 0 and 1 (deleting)
    virtual RValue* GetSlotInherited(int32_t id);                     // 2
    virtual RValue* GetSlotForWrite(int32_t id);                      // 3
    virtual bool Mark(uint32_t* bitmap, int32_t bitCount);            // 4
    virtual void MarkSelf(uint32_t* bitmap, int32_t bitCount);        // 5
    virtual void MarkChildren(uint32_t* bitmap, int32_t bitCount);    // 6
    virtual void Free(bool keepSmallMap);                             // 7
    virtual void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list); // 8 (collector thread)
    virtual void ClearWeakRefs();                                     // 9
    virtual RValue Dispose();                                         // 10

    // In-place set-up for subclasses: fields as a new object; no registration.
    void Init(uint32_t slotCount, uint32_t defaultSlotKind);

    // Own cell or null. An id at its home entry, or an empty home entry, is answered inline; any
    // other goes the long way (which also makes the empty map of an object that has none).
    RValue* FindSlot(int32_t id)
    {
        if (const PropertyMap* map = m_propertyMap)
        {
            const int32_t hash = PropertyMap::StoredHash(id);
            const PropertyMap::Entry& e = map->m_elements[hash & map->m_mask];
            if (e.hash == hash && e.key == id)
                return e.value;
            if (e.hash == 0)
                return nullptr; // the probe would stop at the empty home entry
        }
        return FindSlotProbing(id);
    }
    // Own cell, created with the default slot kind when absent; never null.
    RValue* GetOrCreateSlot(int32_t id);
    // The same, with an id at its home entry, or a new cell going into an empty home entry of a
    // map with room, done inline (where the insert would put it); the rest goes the long way.
    inline RValue* GetOrCreateSlotInline(int32_t id);
    // Those two inline cases alone: null when neither holds.
    inline RValue* HomeSlotOrNull(int32_t id);
    bool HasPropertyByName(const char* name);
    // Null when the name was never a variable name; else the own cell (created when absent).
    RValue* FindSlotByName(const char* name);
    RValue* GetOrAddSlotByName(const char* name);
    bool IsExtensible() const { return (m_flags & OBJECT_FLAG_EXTENSIBLE) != 0; }

    // Typed adders; nothing happens on an object that is not extensible.
    void AddObjectProperty(const char* name, ZVObjectBase* object, uint32_t attributes);
    void AddBoolProperty(const char* name, bool value, uint32_t attributes);
    void AddIntProperty(const char* name, int32_t value, uint32_t attributes);
    void AddRealProperty(const char* name, double value, uint32_t attributes);
    void AddInt64Property(const char* name, int64_t value, uint32_t attributes);
    void AddStringProperty(const char* name, const char* text, uint32_t attributes);
    void AddPointerProperty(const char* name, void* pointer, uint32_t attributes);
    void AddValueProperty(const char* name, const RValue* value, uint32_t attributes);
    void AddNullProperty(const char* name, uint32_t attributes);
    void AddAccessorProperty(const char* name, bool bind, PropertyAccessorFn getter, PropertyAccessorFn setter,
                             uint32_t attributes);

    void AddWeakReferrer(CWeakRef* weakRef);
    // Releases the slot array and the map cells (into the release list when given).
    void FreeSlots(bool keepSmallMap, ReleaseList* list);
    void CopyProperties(ZVObjectBase* source);
    void CreatePropertyMap();

    RValue* m_slots = nullptr;
    ZVObjectBase* m_pNextFree = nullptr;
    ZVObjectBase* m_pPrevFree = nullptr;
    ZVObjectBase* m_prototype = nullptr;
    const char* m_className = nullptr;
    ObjectGetOwnPropertyFn m_getOwnProperty = nullptr;
    ObjectDeletePropertyFn m_deleteProperty = nullptr;
    ObjectDefineOwnPropertyFn m_defineOwnProperty = nullptr;
    PropertyMap* m_propertyMap = nullptr;
    CWeakRef** m_weakReferrers = nullptr;
    uint32_t m_weakReferrerCount = 0;
    uint32_t m_slotCount = 0;
    uint32_t m_flags = OBJECT_FLAG_EXTENSIBLE;
    uint32_t m_slotCapacity = 0;
    uint32_t m_markStamp = 0;
    int32_t m_generation = 0;
    uint32_t m_creationStamp = 0;
    int32_t m_gcSlot = -1;
    int32_t m_kind = OBJECT_KIND_STRUCT;
    uint32_t m_defaultSlotKind = VALUE_UNSET;

  protected:
    RValue* FindSlotProbing(int32_t id);
    // Own-cell lookup; creates the empty map first.
    RValue* LookupOwn(int32_t id);
    // The cell an adder writes: the slot-array entry or the own map cell.
    RValue* AdderCell(int32_t id);
};

// A ready, registered object of the given kind, recycled from its kind's free list when possible.
ZVObjectBase* AllocObjectBase(uint32_t slotCount, uint32_t defaultSlotKind, int32_t objectKind, bool withSlotArray);
// Class name "Object", extensible, plain-object callbacks, prototype "[[Object]]".
void PlainStructInit(ZVObjectBase* object);
// AllocObjectBase(slotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, false) and PlainStructInit done on the
// parked struct (GC_TakeParkedStructInline, whose firstCellId this passes on) once the shared
// prototype exists; null when either can't be.
ZVObjectBase* PlainStructFromParked(uint32_t slotCount, int32_t firstCellId);
// Class set-up with a shared prototype made on first use; rows are {name, getter, setter}.
struct ClassAccessorRow
{
    const char* name;
    PropertyAccessorFn getter;
    PropertyAccessorFn setter;
};
// A holder that gets a prototype while the root container exists must be a static: the prototype
// lives in that container, and ClassObject_ForgetPrototypes empties every such holder when the
// game releases its globals (a later run makes new prototypes).
void SetupClassObject(ZVObjectBase* object, ZVObjectBase** prototypeHolder, const char* className,
                      const char* prototypeClassName, const ClassAccessorRow* table, int32_t rows);
void ClassObject_ForgetPrototypes();
// The collector's finaliser scan asks Dispose of every dead object: between these two calls
// "@@Dispose@@" is looked up once instead of once per object (Begin again after a finaliser ran).
void Object_BeginDisposeScan();
void Object_EndDisposeScan();
// Deletes every object on the per-kind free lists (when the game state is freed).
void GC_DeleteFreeObjects();
// Per-kind free lists of recycled objects (kinds 0, 2 and 4 in practice).
extern ZVObjectBase* g_ObjectFreeLists[OBJECT_KIND_COUNT];
int32_t Object_GetDrawDepth(ZVObjectBase* object);
// The shared "[[Object]]" prototype of plain structs (null until first use).
extern ZVObjectBase* g_ObjectPrototype;

// The 16-byte property-cell pool. A list is a {head, tail} chain through each cell's first word.
struct ValueCellList
{
    RValue* head;
    RValue* tail;
};
// Cells returned to the pool, chained through their first word; new cells come from the pool's
// chunks only when it is empty. Main thread only.
struct ValueCellFreeList
{
    RValue* head;
    int32_t count;
};
extern ValueCellFreeList g_ValueCellFreeList;
RValue* ValueCellPool_AllocFromChunk();
// A cell holding unset.
inline RValue* ValueCellPool_Alloc()
{
    RValue* cell = g_ValueCellFreeList.head;
    if (cell == nullptr) [[unlikely]]
        return ValueCellPool_AllocFromChunk();
    g_ValueCellFreeList.head = static_cast<RValue*>(cell->ptr);
    --g_ValueCellFreeList.count;
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNSET;
    return cell;
}
// Into the list when one is given (the collector thread's chain), else back to the pool.
inline void ValueCellPool_Free(RValue* cell, ValueCellList* list)
{
    if (list != nullptr)
    {
        cell->ptr = list->head;
        if (list->head == nullptr)
            list->tail = cell;
        list->head = cell;
        return;
    }
    cell->ptr = g_ValueCellFreeList.head;
    g_ValueCellFreeList.head = cell;
    ++g_ValueCellFreeList.count;
}
uint64_t ValueCellPool_BytesHeld();
// Main thread: puts a chain of count cells returned by the collector thread back in the pool.
void ValueCellPool_FreeChain(RValue* head, RValue* tail, int32_t count);

// The method or function object; freed at once by the collector, never recycled.
class CScriptRef : public ZVObjectBase
{
  public:
    CScriptRef(uint32_t slotCount, uint32_t defaultSlotKind);
    ~CScriptRef() override;

    void* m_code = nullptr;
    NativeFunctionFn m_nativeFunction = nullptr;
    PropertyAccessorFn m_nativeEntry = nullptr;
    RValue m_firstValue;
    RValue m_boundSelf;
    ZVObjectBase* m_functionPrototype = nullptr;
    void* m_hasInstance = nullptr;
    void* m_construct = nullptr;
    // A plain method call's kept looks of "[[BoundArgs]]" and "length": the first cell of each on the
    // chain (null: none), valid while g_ObjectMapVersion, the names' numbering and the chain below
    // (the prototypes in order, ending in null) stay as they were (see VM_Exec_Call.cpp).
    uint64_t m_looksVersion = 0;
    uint64_t m_looksNames = 0;
    const RValue* m_looksBound = nullptr;
    const RValue* m_looksLength = nullptr;
    ZVObjectBase* m_looksChain[4] = {};
};

// The number of property slots new struct and method objects start with (from the variable chunk).
extern uint32_t g_DefaultSlotCount;

// The recursive lock ("MemoryManagerMutex") taken around string releases; not the allocator's lock.
void MemoryManager_Lock();
void MemoryManager_Unlock();
void MemoryManager_LockCopy();

inline RValue* ZVObjectBase::HomeSlotOrNull(int32_t id)
{
    if (PropertyMap* map = m_propertyMap)
    {
        const int32_t hash = PropertyMap::StoredHash(id);
        PropertyMap::Entry& e = map->m_elements[hash & map->m_mask];
        if (e.hash == hash && e.key == id)
            return e.value;
        if (e.hash == 0 && map->m_count <= map->m_growThreshold)
        {
            RValue* cell = ValueCellPool_Alloc();
            cell->kind = m_defaultSlotKind;
            ObjectNoteCellId(id);
            ++map->m_count;
            e.value = cell;
            e.key = id;
            e.hash = hash;
            return cell;
        }
    }
    return nullptr;
}

inline RValue* ZVObjectBase::GetOrCreateSlotInline(int32_t id)
{
    if (RValue* cell = HomeSlotOrNull(id))
        return cell;
    return GetOrCreateSlot(id);
}

// Each live cell of a map handed to `release`, in entry order; keep: the entries are emptied and
// the map stays, else the caller deletes it. The map has no tombstones: once its entries are all
// seen, the rest are empty.
template <class Release> inline void PropertyMap_ReleaseEach(PropertyMap* map, bool keep, Release release)
{
    int32_t left = map->m_count;
    PropertyMap::Entry* next = map->m_elements;
    PropertyMap::Entry* const end = next + (map->m_capacity > 0 ? map->m_capacity : 0);
    for (; left > 0; ++next)
    {
        // A tight skip over the empty entries up to the next live one.
        while (next != end && next->hash == 0)
            ++next;
        if (next == end)
            break;
        --left;
        release(next->value);
        if (keep)
        {
            next->hash = 0;
            --map->m_count;
        }
    }
}

// The values of a map's cells released and the cells back in the pool (see PropertyMap_ReleaseEach).
inline void PropertyMap_ReleaseCells(PropertyMap* map, bool keep)
{
    PropertyMap_ReleaseEach(map, keep, [](RValue* cell) {
        if (KindHoldsReference(cell->kind) || (cell->kind & KIND_MASK) == VALUE_PTR)
            FreeValue(cell);
        SetUndefined(cell);
        ValueCellPool_Free(cell, nullptr);
    });
}
