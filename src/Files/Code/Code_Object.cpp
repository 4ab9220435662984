/*
 * Creates, fills, reads, marks, empties and recycles the objects that script code sees. An object
 * keeps its values in pool cells reached through a map from variable id to cell, in a slot array
 * indexed by id, or in both. Reads fall back to the prototype, while writes give the object a cell
 * of its own. Emptying an object sends cells back to a shared free list, either at once or through
 * a release list when the collector thread does it. New objects come from per-kind free lists
 * before the heap, and must be registered with the collector once their fields are set. Inserts
 * and property copies bump a global version, so lookups kept elsewhere can tell that they are
 * stale.
 */
#include "Files/Code/Code_Object.h"

#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectInit.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

uint32_t g_DefaultSlotCount = 0;
// Heads of doubly linked lists through m_pNextFree and m_pPrevFree; AllocObjectBase takes from the
// head, and null means the next object of that kind comes from the heap.
ZVObjectBase* g_ObjectFreeLists[OBJECT_KIND_COUNT] = {};
ZVObjectBase* g_ObjectPrototype = nullptr;

// ---- Value-cell pool ----

ValueCellFreeList g_ValueCellFreeList = {nullptr, 0};

namespace
{
// The chunks cells are first taken from. Never destroyed: chunks are kept for the whole run and
// cells may be released at exit.
CBucket<16u, 1048576u, false>& Chunks()
{
    static auto* s_chunks = new CBucket<16u, 1048576u, false>();
    return *s_chunks;
}

// Pointer values are tested apart from KindHoldsReference because they go through FreeValue too.
// Plain numbers and the like skip the call.
inline void ReleaseValue(RValue* value)
{
    if (KindHoldsReference(value->kind) || (value->kind & KIND_MASK) == VALUE_PTR)
        FreeValue(value);
}
} // namespace

// The slow half of ValueCellPool_Alloc, reached when the free list is empty. A cell still kept for
// the parked struct is given up first and the inline path tried again, so the chunks are drawn on
// only when no such cell is being held back. Returns null when the chunks can't supply a cell.
RValue* ValueCellPool_AllocFromChunk()
{
    // The parked struct's kept cell would be on the list.
    if (g_GCParkedCellId >= 0)
    {
        GC_ReleaseParkedCellNow();
        return ValueCellPool_Alloc();
    }
    RValue* cell = static_cast<RValue*>(Chunks().Alloc(false));
    if (cell == nullptr)
        return nullptr;
    // The same state the inline path gives a recycled cell, so callers can't tell where a cell
    // came from.
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNSET;
    return cell;
}

// Splices a whole chain in front of the free list without walking it: the tail's first word takes
// the old head. The tail must be the chain's last cell and count its true length, as neither is
// checked. With 5 cells on the list and a chain of 3, the count becomes 8 and the next allocation
// takes the chain's head.
void ValueCellPool_FreeChain(RValue* head, RValue* tail, int32_t count)
{
    if (head == nullptr)
        return;
    tail->ptr = g_ValueCellFreeList.head;
    g_ValueCellFreeList.head = head;
    g_ValueCellFreeList.count += count;
}

// Counts the unused cells in bytes, at 16 a cell. With 10 free in the chunks, 4 on the free list
// and one kept for the parked struct, the answer is 15 x 16 = 240.
uint64_t ValueCellPool_BytesHeld()
{
    const uint64_t kept = g_GCParkedCellId >= 0 ? 1 : 0; // back in the pool but for its return
    return (uint64_t(Chunks().m_freeCount) + uint64_t(g_ValueCellFreeList.count) + kept) * 16u;
}

// ---- ZVObjectBase ----

ZVObjectBase::~ZVObjectBase()
{
    // A slot of -1 means the collector doesn't know the object; otherwise it must drop its entry
    // before the memory goes.
    if (m_gcSlot >= 0)
        GC_ForgetObject(this);
    if (m_propertyMap != nullptr)
    {
        // The map stores bare pointers, so deleting it would neither release the values nor return
        // the cells. Both are done here first.
        for (auto& e : *m_propertyMap)
        {
            ReleaseValue(e.value);
            ValueCellPool_Free(e.value, nullptr);
        }
        delete m_propertyMap;
        m_propertyMap = nullptr;
    }
    if (m_slots != nullptr)
    {
        // Runs to the capacity, not the count: an object reused with fewer slots than before keeps
        // its larger array, and the entries past the count need releasing as well.
        for (uint32_t i = 0; i < m_slotCapacity; ++i)
            ReleaseValue(&m_slots[i]);
        MemoryManager_Free(m_slots);
        m_slots = nullptr;
    }
    MemoryManager_Free(m_weakReferrers);
    m_weakReferrers = nullptr;
    m_weakReferrerCount = 0;
    m_slotCount = 0;
    m_slotCapacity = 0;
    m_prototype = nullptr;
}

// Sets fields without allocating or registering. The capacity is noted although the array is still
// null; AllocObjectBase makes the array afterwards if one is wanted.
void ZVObjectBase::Init(uint32_t slotCount, uint32_t defaultSlotKind)
{
    m_slots = nullptr;
    m_pNextFree = nullptr;
    m_pPrevFree = nullptr;
    m_prototype = nullptr;
    m_className = nullptr;
    m_getOwnProperty = nullptr;
    m_deleteProperty = nullptr;
    m_defineOwnProperty = nullptr;
    m_propertyMap = nullptr;
    m_weakReferrers = nullptr;
    m_weakReferrerCount = 0;
    m_slotCount = slotCount;
    m_slotCapacity = slotCount;
    // Reads the old flags before replacing them, so the remembered bit outlives a second set-up in
    // place. On a newly constructed object the old value holds just the extensible bit.
    m_flags = OBJECT_FLAG_EXTENSIBLE | (m_flags & OBJECT_FLAG_REMEMBERED);
    m_markStamp = 0;
    m_generation = 0;
    m_creationStamp = g_GCEpoch;
    m_gcSlot = -1;
    m_kind = OBJECT_KIND_STRUCT;
    m_defaultSlotKind = defaultSlotKind;
}

// Makes the empty map even when the id turns out to be absent. GetOrCreateSlot and GetSlotForWrite
// rely on this: after FindSlot has missed, they insert without testing the map for null.
RValue* ZVObjectBase::LookupOwn(int32_t id)
{
    if (m_propertyMap == nullptr)
        m_propertyMap = new PropertyMap();
    RValue* const* cell = m_propertyMap->FindValue(id);
    return cell != nullptr ? *cell : nullptr;
}

void ZVObjectBase::CreatePropertyMap()
{
    if (m_propertyMap == nullptr)
        m_propertyMap = new PropertyMap();
}

// One bit per id, 64 to a word: id 130 is word 2 (130 >> 6), bit 2 (130 & 63).
uint64_t g_ObjectCellIds[OBJECT_CELL_ID_LIMIT / 64];
// Starts at 1, so the zero in a new CScriptRef's m_looksVersion doesn't match it.
uint64_t g_ObjectMapVersion = 1;

RValue* ZVObjectBase::FindSlotProbing(int32_t id)
{
    return LookupOwn(id);
}

// Tries the cheap cases first: the id at its home entry, or an empty home entry in a map with
// room. What remains is an object without a map, a home entry taken by another id, or a map that
// has to grow. Those take the full lookup and, on a miss, a real insert.
RValue* ZVObjectBase::GetOrCreateSlot(int32_t id)
{
    if (RValue* cell = HomeSlotOrNull(id))
        return cell;
    RValue* cell = FindSlot(id);
    if (cell != nullptr)
        return cell;
    cell = ValueCellPool_Alloc();
    cell->kind = m_defaultSlotKind;
    cell->v64 = 0;
    // Noting the id goes with the insert. Without it the id's bit could stay clear and readers
    // would skip a cell that exists, or a kept lookup would go on reporting the id as absent.
    ObjectNoteCellId(id);
    m_propertyMap->Insert(id, cell);
    return cell;
}

// Looks at one object only and doesn't follow that object's own prototype. Unlike LookupOwn it
// makes no map, so a miss leaves the prototype unchanged.
static RValue* PrototypeCell(ZVObjectBase* prototype, int32_t id)
{
    if (prototype == nullptr || prototype->m_propertyMap == nullptr)
        return nullptr;
    RValue* const* cell = prototype->m_propertyMap->FindValue(id);
    return cell != nullptr ? *cell : nullptr;
}

// Searches the own cells, then the prototype's, and if both miss creates an own cell of the
// default kind. A read can therefore add a cell to the map, which is why HasPropertyByName treats
// an unset cell as absent.
RValue* ZVObjectBase::GetSlotInherited(int32_t id)
{
    RValue* cell = FindSlot(id);
    if (cell == nullptr)
        cell = PrototypeCell(m_prototype, id);
    if (cell == nullptr)
        cell = GetOrCreateSlot(id);
    // An accessor's cell isn't handed out. Its value is fetched into a scratch cell with this
    // object as self, even when the accessor was found on the prototype. Storing into the returned
    // cell doesn't reach the property.
    if (ValueIsAccessor(cell))
    {
        RValue* scratch = static_cast<RValue*>(ScratchAlloc(sizeof(RValue)));
        SetUndefined(scratch);
        Value_GetElement(scratch, cell, this, ARRAY_INDEX_WHOLE, false, false);
        return scratch;
    }
    return cell;
}

// Copy on write: when only the prototype has the id, the object gets its own cell that starts with
// the inherited value and attributes. The caller's write then lands there and the prototype, which
// other objects may share, keeps its value.
RValue* ZVObjectBase::GetSlotForWrite(int32_t id)
{
    RValue* cell = FindSlot(id);
    if (cell != nullptr)
        return cell;
    RValue* inherited = PrototypeCell(m_prototype, id);
    cell = ValueCellPool_Alloc();
    cell->kind = m_defaultSlotKind;
    cell->v64 = 0;
    if (inherited != nullptr)
    {
        GC_PushHolder(this);
        cell->kind = inherited->kind;
        cell->flags = inherited->flags;
        // Values that hold a reference need a proper copy so that both cells hold one; for the
        // rest the 64-bit payload is enough. The cell enters the map only after it has been
        // filled.
        if (KindHoldsReference(inherited->kind))
            CopyValue(cell, inherited);
        else
            cell->v64 = inherited->v64;
        GC_PopHolders(1);
    }
    ObjectNoteCellId(id);
    m_propertyMap->Insert(id, cell);
    return cell;
}

// Stamps the object with the current epoch and sets its bit in the bitmap, if one is given. Slot
// 70 is word 2 (70 >> 5), bit 6 (70 & 31). Unregistered objects, and slots at or past bitCount,
// get the stamp alone, which keeps the write inside the bitmap.
void ZVObjectBase::MarkSelf(uint32_t* bitmap, int32_t bitCount)
{
    m_markStamp = g_GCEpoch;
    if (bitmap != nullptr && m_gcSlot >= 0 && m_gcSlot < bitCount)
        bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
}

static void MarkSelfOfValue(const RValue* value, uint32_t* bitmap, int32_t bitCount)
{
    const uint32_t kind = value->kind & KIND_MASK;
    if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObj != nullptr)
        value->pObj->MarkSelf(bitmap, bitCount);
}

// Goes one level down: the prototype and the objects held in cells and slots get MarkSelf, but
// their own children aren't visited here. The slot loop stops at the count, since entries past it
// aren't in use.
void ZVObjectBase::MarkChildren(uint32_t* bitmap, int32_t bitCount)
{
    if (m_prototype != nullptr)
        m_prototype->MarkSelf(bitmap, bitCount);
    if (m_propertyMap != nullptr)
        for (auto& e : *m_propertyMap)
            MarkSelfOfValue(e.value, bitmap, bitCount);
    if (m_slots != nullptr)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            MarkSelfOfValue(&m_slots[i], bitmap, bitCount);
}

// Weak references are cut before the contents go, so none of them still names the object while it
// is being emptied. FreeSlotsDeferred doesn't do this; there ClearWeakRefs is a separate call.
void ZVObjectBase::Free(bool keepSmallMap)
{
    ClearWeakRefs();
    FreeSlots(keepSmallMap, nullptr);
}

void ZVObjectBase::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
}

void ZVObjectBase::ClearWeakRefs()
{
    if (m_weakReferrers == nullptr)
    {
        m_weakReferrerCount = 0;
        return; // nothing refers to it weakly (the usual case)
    }
    // The array owns its own memory but not the CWeakRef objects in it, so they are only told that
    // their target is gone. Null entries are skipped.
    for (uint32_t i = 0; i < m_weakReferrerCount; ++i)
        if (m_weakReferrers[i] != nullptr)
            m_weakReferrers[i]->m_target = nullptr;
    MemoryManager_Free(m_weakReferrers);
    m_weakReferrers = nullptr;
    m_weakReferrerCount = 0;
}

namespace
{
bool s_disposeScan = false;
VariableId s_disposeScanId = -1;
} // namespace

void Object_BeginDisposeScan()
{
    s_disposeScan = true;
    // A result below zero is kept as well. When the name was never registered, Dispose then
    // returns after a simple compare for each object in the scan.
    s_disposeScanId = VarNames_Find("@@Dispose@@");
}

// The id may stay behind, because Dispose reads it only while the flag is set.
void Object_EndDisposeScan() { s_disposeScan = false; }

// Fetches the value stored under "@@Dispose@@" among the object's own cells and returns it without
// calling it. An unset result means there is nothing to run: the game isn't running, the object
// has no map, or the name or its value is missing.
RValue ZVObjectBase::Dispose()
{
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
    if (!GameRunning || m_propertyMap == nullptr)
        return result;
    const VariableId id = s_disposeScan ? s_disposeScanId : VarNames_Find("@@Dispose@@");
    if (id < 0)
        return result;
    RValue* const* cell = m_propertyMap->FindValue(id);
    if (cell != nullptr && ((*cell)->kind & KIND_MASK) != VALUE_UNSET)
        AssignValue(&result, *cell);
    return result;
}

// Checks own cells only, not the prototype. It uses VarNames_Find so that asking about an unknown
// name doesn't register it.
bool ZVObjectBase::HasPropertyByName(const char* name)
{
    const VariableId id = VarNames_Find(name);
    if (id < 0 || m_propertyMap == nullptr)
        return false;
    RValue* const* cell = m_propertyMap->FindValue(id);
    return cell != nullptr && ((*cell)->kind & KIND_MASK) != VALUE_UNSET;
}

// Ids below the slot count index the slot array directly and the rest go to the map. With an array
// of 4 slots, id 3 is m_slots[3] and id 4 gets a map cell; without an array even id 0 goes to the
// map.
RValue* ZVObjectBase::AdderCell(int32_t id)
{
    if (m_slots != nullptr && id >= 0 && static_cast<uint32_t>(id) < m_slotCount)
        return &m_slots[id];
    return GetOrCreateSlot(id);
}

RValue* ZVObjectBase::FindSlotByName(const char* name)
{
    const VariableId id = VarNames_Find(name);
    if (id < 0)
        return nullptr;
    return AdderCell(id);
}

RValue* ZVObjectBase::GetOrAddSlotByName(const char* name)
{
    return AdderCell(VarNames_FindOrAdd(name));
}

// The cell an adder stores into, its old value released; null when the object takes no properties.
static RValue* AdderTarget(ZVObjectBase* object, const char* name, RValue* (*cellOf)(ZVObjectBase*, const char*))
{
    // Tested before the lookup, so a closed object also refuses new values for properties it
    // already has, and the name isn't registered on its behalf.
    if (!object->IsExtensible())
        return nullptr;
    RValue* cell = cellOf(object, name);
    if (cell == nullptr)
        return nullptr;
    // The cell still carries its old kind after this release, so the adder must overwrite payload
    // and kind straight away.
    if (KindHoldsReference(cell->kind))
        FreeValue(cell);
    return cell;
}

namespace
{
RValue* CellByName(ZVObjectBase* object, const char* name) { return object->GetOrAddSlotByName(name); }
} // namespace

void ZVObjectBase::AddObjectProperty(const char* name, ZVObjectBase* object, uint32_t attributes)
{
    RValue* cell = AdderTarget(this, name, CellByName);
    if (cell == nullptr)
        return;
    cell->pObj = object;
    cell->flags = attributes;
    cell->kind = VALUE_OBJECT;
    // The collector has to hear of the new reference after it is stored. Adders that store plain
    // numbers have no object to report.
    ObjectWriteBarrier(this, object);
}

void ZVObjectBase::AddBoolProperty(const char* name, bool value, uint32_t attributes)
{
    RValue* cell = AdderTarget(this, name, CellByName);
    if (cell == nullptr)
        return;
    // Booleans keep their payload as a double, 1.0 or 0.0, and differ from reals only in kind.
    cell->val = value ? 1.0 : 0.0;
    cell->flags = attributes;
    cell->kind = VALUE_BOOL;
}

void ZVObjectBase::AddIntProperty(const char* name, int32_t value, uint32_t attributes)
{
    // Integers are stored as reals. A double holds every 32-bit integer exactly, so nothing is
    // lost; AddInt64Property exists for values that may not fit that way.
    AddRealProperty(name, static_cast<double>(value), attributes);
}

void ZVObjectBase::AddRealProperty(const char* name, double value, uint32_t attributes)
{
    RValue* cell = AdderTarget(this, name, CellByName);
    if (cell == nullptr)
        return;
    cell->val = value;
    cell->flags = attributes;
    cell->kind = VALUE_REAL;
}

void ZVObjectBase::AddInt64Property(const char* name, int64_t value, uint32_t attributes)
{
    RValue* cell = AdderTarget(this, name, CellByName);
    if (cell == nullptr)
        return;
    // Kept as an integer, because a double can't represent every whole number past 2^53.
    cell->v64 = value;
    cell->flags = attributes;
    cell->kind = VALUE_INT64;
}

void ZVObjectBase::AddStringProperty(const char* name, const char* text, uint32_t attributes)
{
    RValue* cell = AdderTarget(this, name, CellByName);
    if (cell == nullptr)
        return;
    cell->v64 = 0;
    InitStringValue(cell, text);
    // Set after the string is built, so the caller's attributes stand whatever InitStringValue
    // left in the flags.
    cell->flags = attributes;
}

void ZVObjectBase::AddPointerProperty(const char* name, void* pointer, uint32_t attributes)
{
    RValue* cell = AdderTarget(this, name, CellByName);
    if (cell == nullptr)
        return;
    cell->ptr = pointer;
    cell->flags = attributes;
    cell->kind = VALUE_PTR;
}

void ZVObjectBase::AddValueProperty(const char* name, const RValue* value, uint32_t attributes)
{
    if (!IsExtensible())
        return;
    RValue* cell = GetOrAddSlotByName(name);
    // The source is the very cell to be written, so the value is already in place and only the
    // attributes change.
    if (cell == value)
    {
        cell->flags = attributes;
        return;
    }
    // Hold a reference to the source first: it may live in the cell being replaced.
    RValue copy;
    SetUndefined(&copy);
    GC_PushHolder(this);
    AssignValue(&copy, value);
    // The old value goes only now that the copy holds its own reference. The struct assignment
    // then hands that reference to the cell, which is why the copy isn't freed afterwards. The
    // attributes are written last because the assignment also overwrites the flags.
    if (KindHoldsReference(cell->kind))
        FreeValue(cell);
    *cell = copy;
    cell->flags = attributes;
    GC_PopHolders(1);
}

void ZVObjectBase::AddNullProperty(const char* name, uint32_t attributes)
{
    RValue* cell = AdderTarget(this, name, CellByName);
    if (cell == nullptr)
        return;
    cell->v64 = 0;
    cell->flags = attributes;
    cell->kind = VALUE_NULL;
}

void ZVObjectBase::AddAccessorProperty(const char* name, bool bind, PropertyAccessorFn getter, PropertyAccessorFn setter,
                                       uint32_t attributes)
{
    if (!IsExtensible())
        return;
    // Built-in variables are tried first, so an accessor named after one lands under the built-in
    // id instead of a newly registered name.
    const int32_t builtin = FindBuiltinVariable(name);
    const VariableId id = builtin >= 0 ? builtin : VarNames_FindOrAdd(name);
    RValue* cell = AdderCell(id);
    if (KindHoldsReference(cell->kind))
        FreeValue(cell);
    // The old value may just have been freed while the cell is still reachable from the object.
    // Leaving it undefined means nothing that looks at it during Property_New finds a dead
    // reference.
    SetUndefined(cell);
    // With bind set, the accessor is tied to this object; otherwise it gets null as its owner, as
    // SetupClassObject asks for accessors on a shared prototype.
    ZVObjectBase* accessor = Property_New(bind ? this : nullptr, getter, setter);
    cell->pObj = accessor;
    cell->flags = attributes;
    cell->kind = VALUE_OBJECT;
    ObjectWriteBarrier(this, accessor);
}

// The array grows by one entry for each referrer. The new block arrives in a local, so the member
// and the count change only once the block is known to exist.
void ZVObjectBase::AddWeakReferrer(CWeakRef* weakRef)
{
    void* block = m_weakReferrers;
    MemoryManager_ReAllocPtr(&block, uint64_t(m_weakReferrerCount + 1) * sizeof(CWeakRef*), __FILE__, __LINE__);
    if (block == nullptr)
        return;
    m_weakReferrers = static_cast<CWeakRef**>(block);
    m_weakReferrers[m_weakReferrerCount++] = weakRef;
}

// Empties the object but leaves the object itself alive. Without a list everything is released at
// once. With one, as on the collector thread, strings and arrays are handed over for later release
// and other values are released here.
void ZVObjectBase::FreeSlots(bool keepSmallMap, ReleaseList* list)
{
    if (m_slots != nullptr)
    {
        bool deferred = false;
        for (uint32_t i = 0; i < m_slotCapacity; ++i)
        {
            RValue* slot = &m_slots[i];
            const uint32_t kind = slot->kind & KIND_MASK;
            if (list != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY))
            {
                // Reference counts belong to the main thread: drop them there, then the block.
                list->DeferCell(slot, 0);
                deferred = true;
                continue;
            }
            ReleaseValue(slot);
            SetUndefined(slot);
        }
        // Deferred entries still lie inside the slot array, so the block must outlive them: it is
        // queued behind them instead of being freed now.
        if (deferred)
            list->QueueBlock(m_slots);
        else
            MemoryManager_Free(m_slots);
        m_slots = nullptr;
        m_slotCapacity = 0;
        m_slotCount = 0;
    }

    if (m_propertyMap != nullptr)
    {
        if (list == nullptr)
            PropertyMap_ReleaseCells(m_propertyMap, keepSmallMap);
        else
            // The collector thread's release: reference counts belong to the main thread.
            PropertyMap_ReleaseEach(m_propertyMap, keepSmallMap, [list](RValue* cell) {
                // Strings and arrays travel with their cell for the main thread to release. Any
                // other value is released here and its emptied cell chained, since the pool's free
                // list can't be touched from this thread.
                const uint32_t kind = cell->kind & KIND_MASK;
                if (kind == VALUE_STRING || kind == VALUE_ARRAY)
                    list->DeferCell(cell, 1);
                else
                {
                    ReleaseValue(cell);
                    SetUndefined(cell);
                    list->ChainCell(cell);
                }
            });
        // A map is kept for reuse only at its starting capacity of 8, already emptied by the
        // release above. One that has grown to 16 is deleted even when keeping was asked for, so
        // recycled objects don't hold on to large tables.
        if (!keepSmallMap || m_propertyMap->m_capacity != 8)
        {
            delete m_propertyMap;
            m_propertyMap = nullptr;
        }
    }
    m_prototype = nullptr;
}

// Replaces the properties, it doesn't merge them: own cells missing from the source are lost. A
// null source, a source without a map, or the object itself changes nothing.
void ZVObjectBase::CopyProperties(ZVObjectBase* source)
{
    if (source == nullptr || source->m_propertyMap == nullptr || source == this)
        return;
    // The inserts below bump the version too, but an empty source map causes none, and the old
    // cells are still about to go back to the pool. Lookups that kept one must be told in that
    // case as well.
    ++g_ObjectMapVersion;
    if (m_propertyMap != nullptr)
    {
        for (auto& e : *m_propertyMap)
        {
            ReleaseValue(e.value);
            ValueCellPool_Free(e.value, nullptr);
        }
        delete m_propertyMap;
    }
    m_propertyMap = new PropertyMap();
    GC_PushHolder(this);
    for (auto& e : *source->m_propertyMap)
    {
        RValue* cell = ValueCellPool_Alloc();
        SetUndefined(cell);
        AssignValue(cell, e.value);
        ObjectNoteCellId(e.key);
        m_propertyMap->Insert(e.key, cell);
    }
    GC_PopHolders(1);
}

// ---- Creation and recycling ----

ZVObjectBase* AllocObjectBase(uint32_t slotCount, uint32_t defaultSlotKind, int32_t objectKind, bool withSlotArray)
{
    GC_FreeParkedStruct(); // its free came first: it may be the free list's head
    ZVObjectBase* object = nullptr;
    // A kind outside the table skips the free lists and gets a new object, so the array is never
    // indexed out of range.
    const bool validKind = objectKind >= 0 && objectKind < OBJECT_KIND_COUNT;
    if (validKind && g_ObjectFreeLists[objectKind] != nullptr)
    {
        object = g_ObjectFreeLists[objectKind];
        g_ObjectFreeLists[objectKind] = object->m_pNextFree;
        if (g_ObjectFreeLists[objectKind] != nullptr)
        {
            g_ObjectFreeLists[objectKind]->m_pPrevFree = nullptr;
            // The next one is taken soon: fetch its collector fields while this one is set up.
            __builtin_prefetch(&g_ObjectFreeLists[objectKind]->m_flags, 1);
        }
        if (object->m_slotCapacity < slotCount)
        {
            if (withSlotArray && object->m_slots != nullptr)
            {
                void* block = object->m_slots;
                MemoryManager_ReAllocPtr(&block, uint64_t(slotCount) * sizeof(RValue), __FILE__, __LINE__);
                object->m_slots = static_cast<RValue*>(block);
            }
            object->m_slotCapacity = slotCount;
        }
        // Class name and property callbacks aren't touched on this recycled path, so the caller
        // has to set them, as PlainStructInit does.
        object->m_slotCount = slotCount;
        object->m_defaultSlotKind = defaultSlotKind;
        object->m_kind = objectKind;
        object->m_pNextFree = nullptr;
        object->m_pPrevFree = nullptr;
        object->m_prototype = nullptr;
        if (defaultSlotKind != VALUE_UNDEFINED && object->m_slots != nullptr)
            for (uint32_t i = 0; i < object->m_slotCapacity; ++i)
                object->m_slots[i].kind = defaultSlotKind;
    }
    else
    {
        object = new ZVObjectBase();
        object->Init(slotCount, defaultSlotKind);
        object->m_kind = objectKind;
    }

    // Serves both paths: new objects, and recycled ones whose array was released. A slot count of
    // 0 gets no array, and AdderCell then uses the map.
    if (withSlotArray && object->m_slots == nullptr && slotCount > 0)
    {
        object->m_slots = static_cast<RValue*>(MEM_ALLOC(uint64_t(slotCount) * sizeof(RValue)));
        object->m_slotCapacity = slotCount;
        if (defaultSlotKind != VALUE_UNDEFINED)
            for (uint32_t i = 0; i < slotCount; ++i)
                object->m_slots[i].kind = defaultSlotKind;
    }

    // Drops the disposed and grey bits of an earlier life and keeps only the remembered one.
    // Registration follows as the last step, when the fields are ready for the collector.
    object->m_flags = OBJECT_FLAG_EXTENSIBLE | (object->m_flags & OBJECT_FLAG_REMEMBERED);
    GC_RegisterObject(object);
    return object;
}

void GC_DeleteFreeObjects()
{
    GC_FreeParkedStruct();
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
    {
        ZVObjectBase* object = g_ObjectFreeLists[kind];
        // The head is cleared before the deletes, so the list never names a deleted object. The
        // next pointer is likewise read before its object goes.
        g_ObjectFreeLists[kind] = nullptr;
        while (object != nullptr)
        {
            ZVObjectBase* next = object->m_pNextFree;
            delete object;
            object = next;
        }
    }
}

// An instance answers with its own depth; null or another kind of object gets the current global
// draw depth.
int32_t Object_GetDrawDepth(ZVObjectBase* object)
{
    if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE)
        return Number_ToInt32(Instance_GetDepth(object));
    return Number_ToInt32(g_DrawDepth);
}

// ---- Plain structs and classes ----

// The native function object of a "toString" property, stored with attributes 6.
static void AddToStringProperty(ZVObjectBase* prototype, TRoutine function)
{
    RValue method;
    SetUndefined(&method);
    JS_MakeNativeFunction(&method, function, 0, false);
    // Attributes 2 | 4 = 6 leave the enumerable bit clear. If no function object could be made,
    // the value is released and the prototype goes without the property.
    if ((method.kind & KIND_MASK) == VALUE_OBJECT)
        prototype->AddObjectProperty("toString", method.pObj, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    else
        FreeValue(&method);
}

ZVObjectBase* PlainStructFromParked(uint32_t slotCount, int32_t firstCellId)
{
    return PlainStructFromParkedInline(slotCount, firstCellId);
}

// Once the shared prototype exists this is a short set-up. The first call takes the long way and
// builds the prototype.
void PlainStructInit(ZVObjectBase* object)
{
    ZVObjectBase* prototype = g_ObjectPrototype;
    if (prototype != nullptr) [[likely]]
    {
        PlainStructInitShared(object, prototype);
        return;
    }
    object->m_className = "Object";
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    InstallPlainCallbacks(object);
    // Made with AllocObjectBase directly: going through PlainStructInit would come back here for a
    // prototype that doesn't exist yet. Its own prototype stays null, which ends the chain.
    prototype = AllocObjectBase(g_DefaultSlotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    prototype->m_className = "[[Object]]";
    prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    AddToStringProperty(prototype, Object_toString);
    prototype->m_getOwnProperty = JS_GetOwnProperty;
    // Shared only while the root container keeps it; without one each struct holds its own.
    if (g_pRootContainer != nullptr)
    {
        AddToRootContainer(prototype);
        g_ObjectPrototype = prototype;
    }
    object->m_prototype = prototype;
    if (prototype != nullptr)
        GC_WriteBarrierInline(object, prototype);
}

namespace
{
// The holders of shared class prototypes made while a root container keeps them: the prototypes
// die with that container, so the holders are emptied when the game lets its globals go.
constexpr int32_t kMaxSharedHolders = 64;
// Addresses of the callers' holder variables, not the prototypes themselves, so that the variables
// can be reset later.
ZVObjectBase** s_sharedHolders[kMaxSharedHolders];
int32_t s_sharedHolderCount = 0;

void RememberSharedHolder(ZVObjectBase** holder)
{
    // A holder already listed isn't added twice and takes no second place in the fixed table.
    for (int32_t i = 0; i < s_sharedHolderCount; ++i)
        if (s_sharedHolders[i] == holder)
            return;
    if (s_sharedHolderCount < kMaxSharedHolders)
        s_sharedHolders[s_sharedHolderCount++] = holder;
}
} // namespace

// Nulls the registered holders and starts the table again. The next SetupClassObject then finds a
// null holder and builds a new prototype instead of using one that died with the root container.
void ClassObject_ForgetPrototypes()
{
    for (int32_t i = 0; i < s_sharedHolderCount; ++i)
        *s_sharedHolders[i] = nullptr;
    s_sharedHolderCount = 0;
}

// Gives an object its class name and callbacks and links it to the prototype in the holder,
// building that on first use. A null holder means no prototype is set here.
void SetupClassObject(ZVObjectBase* object, ZVObjectBase** prototypeHolder, const char* className,
                      const char* prototypeClassName, const ClassAccessorRow* table, int32_t rows)
{
    object->m_className = className;
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    InstallPlainCallbacks(object);
    if (prototypeHolder == nullptr)
        return;

    ZVObjectBase* shared = *prototypeHolder;
    if (shared == nullptr)
    {
        RValue holder;
        SetUndefined(&holder);
        SetNewObjectValue(&holder);
        ZVObjectBase* prototype = holder.pObj;
        // SetNewObjectValue gives a struct that may already have a prototype; clearing it makes
        // the class prototype the end of the chain.
        prototype->m_prototype = nullptr;
        prototype->m_className = prototypeClassName;
        prototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        AddToStringProperty(prototype, Struct_ToStringRoutine);
        prototype->m_getOwnProperty = JS_GetOwnProperty;
        for (int32_t i = 0; i < rows; ++i)
            prototype->AddAccessorProperty(table[i].name, false, table[i].getter, table[i].setter, 0);
        // Shared only while the root container keeps it: without one, nothing would hold it but
        // the holder, and a collection would leave the holder naming a freed object.
        if (g_pRootContainer != nullptr)
        {
            AddToRootContainer(prototype);
            RememberSharedHolder(prototypeHolder);
            *prototypeHolder = prototype;
        }
        // Reached with or without a root container. Without one the holder stays null, so each
        // object set up gets a prototype of its own, kept by its m_prototype link.
        shared = prototype;
    }
    object->m_prototype = shared;
    ObjectWriteBarrier(object, shared);
}

// ---- Method objects ----

CScriptRef::CScriptRef(uint32_t slotCount, uint32_t defaultSlotKind)
{
    // Init sets the kind to struct, so the method kind must be written after it. Init doesn't
    // register either, so that comes last, once both extra values hold unset and can be read.
    Init(slotCount, defaultSlotKind);
    m_kind = OBJECT_KIND_METHOD;
    m_firstValue.v64 = 0;
    m_firstValue.flags = 0;
    m_firstValue.kind = VALUE_UNSET;
    m_boundSelf = m_firstValue;
    GC_RegisterObject(this);
}

CScriptRef::~CScriptRef()
{
    // These two values lie outside the map and the slot array, so the base destructor, which runs
    // next, wouldn't release them.
    ReleaseValue(&m_firstValue);
    ReleaseValue(&m_boundSelf);
}

// ---- String-release lock ----

// Made once and never destroyed: strings may still be released during static destruction.
static Mutex* StringReleaseMutex()
{
    static Mutex* s_mutex = new Mutex("MemoryManagerMutex");
    return s_mutex;
}

// Only makes sure the mutex exists; it doesn't lock it.
void MemoryManager_LockCopy() { (void)StringReleaseMutex(); }
void MemoryManager_Lock() { StringReleaseMutex()->Lock(); }
void MemoryManager_Unlock() { StringReleaseMutex()->Unlock(); }
