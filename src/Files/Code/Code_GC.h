// The generational, incremental mark-and-sweep collector of script objects, its write barrier,
// the root container, weak references and the collector thread's release list.
#pragma once

#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "Files/Code/Code_Object.h"
#include "Platform/Hash.h"

class RefDynamicArrayOfRValue;

constexpr int32_t GC_GENERATION_COUNT = 5;

// Object pointer -> presence.
class PointerSet : public HashMap<ZVObjectBase*, uint8_t>
{
  public:
    explicit PointerSet(int32_t capacity = 8) : HashMap(capacity) {}
    bool Contains(ZVObjectBase* object) const { return Find(object) != nullptr; }
};
void PointerSet_Remove(PointerSet* set, ZVObjectBase* object);
void PointerSet_ShrinkToFit(PointerSet* set);

// Every registered object by its GC slot index.
struct GCSlotTable
{
    ZVObjectBase** m_objects;
    int32_t m_capacity;
    int32_t m_count;      // registered objects
    int32_t m_hint;
    uint32_t* m_freeStack;
    int32_t m_freeCount;
    int32_t m_freeCapacity;
};
extern GCSlotTable g_GCSlotTable;

struct GCGeneration
{
    PointerSet* m_remembered;
    ZVObjectBase** m_roots;
    uint8_t* m_rootForced;
    int32_t m_rootCount;
    int32_t m_rootCapacity;
    int32_t m_number;
    int32_t m_lowestSlot;   // 0x7FFFFFFF when none
    int32_t m_highestSlot;  // -1 when none
    int32_t m_lastFrame;    // -1: never collected
    int32_t m_baselineTouched;
    int32_t m_baselineCollected;
    int32_t m_lastTouched;
    int32_t m_lastCollected;
    float m_ratio;
    int64_t m_traversalTime;

    void Init(int32_t number);
    void Clear();
    void Remember(ZVObjectBase* object);
    void AddRoot(ZVObjectBase* object, bool forced);
    void ClearRoots();
    void WidenSlotRange(int32_t index);
};
extern GCGeneration g_GCGenerations[GC_GENERATION_COUNT];

// Collector state.
extern bool g_GCObjectCollection;        // object collection on (for the whole run)
extern bool g_GCEnabled;                 // gc_enable
extern bool g_GCCollectRequested;        // gc_collect
extern bool g_GCMultithreaded;           // active mode
extern bool g_GCMultithreadedRequested;  // takes effect at the end of the next marking phase
extern uint32_t g_GCEpoch;
extern bool g_GCInProgress;
extern int32_t g_GCPlannedGeneration;
extern int32_t g_GCLastCollectedGeneration;
extern int32_t g_GCFrameCounter;
extern bool g_GCCompletedThisFrame;
extern int64_t g_GCTimeBudget;           // microseconds per step (gc_target_frame_time)
extern int32_t g_GCProtectedLo;
extern int32_t g_GCProtectedHi;
// The allocation generation: 0, and 4 while the game data is loaded.
extern int32_t GC_CurrentGeneration;

// The root container (the global object, g_GlobalObject, is declared with the variable access).
class GCObjectContainer;
extern GCObjectContainer* g_pRootContainer;
// What the game-data loader does: generations numbered, global object (a plain struct with the given
// slot hint) and root container made in generation 4, "ObjectContainer" set, the global object
// remembered in generation 3, the collector thread started; the allocation generation back to 0.
void GC_SetupGlobalObjects(uint32_t slotHint);

int32_t RegisterGCObject(ZVObjectBase* object);
// What every object constructor does: registration, generation = GC_CurrentGeneration, creation
// stamp = current epoch, the generation's slot range widened.
void GC_RegisterObject(ZVObjectBase* object);

// Stress mode ("LOOMCRAFT_GC_STRESS"=N, read at the first registration): every Nth registration
// first runs a whole collection on the allocating thread, young and full in turn, the collector
// thread's work included. Off, the countdown never reaches 0 again.
extern int32_t g_GCStressCountdown;
void GC_StressCollect();
// The interval (0: off); tests set it directly, as the variable would.
int32_t GC_StressInterval();
void GC_SetStressInterval(int32_t interval);
// Stress collections so far.
extern int64_t g_GCStressCollections;

// A value kept outside every object and every running frame (an engine error in flight, which
// unwinds the native stack and lives in the exception's own storage): a root while it is held.
// Each hold is dropped by one release of the same address.
void GC_HoldValue(const RValue* value);
void GC_ReleaseValue(const RValue* value);
// Call whenever a reference to referent (object or array) is stored into holder.
void ObjectWriteBarrier(ZVObjectBase* holder, ZVObjectBase* referent);
extern int32_t g_GCCollectingGeneration; // of the collection in progress
// 1 while the compaction at the end of an older collection walks over several steps, else 0: an
// object the walk has not reached may climb one generation yet, so a referent of its holder's
// generation is left to the full barrier, which takes both at the generation the walk gives them.
extern int32_t g_GCClimbSlack;
int32_t GC_ClimbTargetNow(const ZVObjectBase* object);
inline int32_t GC_ClimbTarget(const ZVObjectBase* object)
{
    return g_GCClimbSlack != 0 ? GC_ClimbTargetNow(object) : object->m_generation;
}
// The referent may still be freed by the running collection and the holder will not be traced
// again: a holder already marked, outside the collected range, or of a generation not collected.
inline bool GC_BarrierMustGrey(const ZVObjectBase* holder, const ZVObjectBase* referent)
{
    auto inProtected = [](int32_t index) { return index >= g_GCProtectedLo && index < g_GCProtectedHi; };
    if (!inProtected(referent->m_gcSlot) || referent->m_markStamp == g_GCEpoch ||
        referent->m_generation > g_GCCollectingGeneration)
        return false;
    return holder->m_markStamp == g_GCEpoch || !inProtected(holder->m_gcSlot) ||
           holder->m_generation > g_GCCollectingGeneration;
}
// ObjectWriteBarrier for a non-null holder and referent, the common nothing-to-do case decided
// inline: a referent no younger than its holder needs no remembered-set entry, and one already
// grey needs no greying.
inline void GC_WriteBarrierInline(ZVObjectBase* holder, ZVObjectBase* referent)
{
    if (referent->m_generation >= holder->m_generation + g_GCClimbSlack &&
        (!g_GCInProgress || (referent->m_flags & OBJECT_FLAG_GREY) != 0 || !GC_BarrierMustGrey(holder, referent)))
        return;
    ObjectWriteBarrier(holder, referent);
}
// The write barrier of the root container: every collection traces the container, so a new member
// needs no remembered-set entry, only greying when a collection in progress may miss it.
void GC_RootWriteBarrier(ZVObjectBase* member);
void GC_MarkObject(ZVObjectBase* object, bool forced);
// What GC_MarkObject(object, false) skips on the generation alone: above the highest being marked.
bool GC_MarkSkipsGeneration(int32_t generation);
void GC_MarkValue(const RValue* value);
void GC_PushHolder(ZVObjectBase* holder);
void GC_PopHolders(int32_t count);
// The holder stack's depth; its top is read out of line, and with none pushed (the common case)
// there is no call.
extern int32_t g_GCHolderCount;
ZVObjectBase* GC_TopHolderOfMany();
inline ZVObjectBase* GC_TopHolder() { return g_GCHolderCount > 0 ? GC_TopHolderOfMany() : nullptr; }
void GC_RemoveFromRememberedSetsNow(ZVObjectBase* object);
// Out of the remembered sets of generations 0..its own; nothing to look for when it was never put in one.
inline void GC_RemoveFromRememberedSets(ZVObjectBase* object)
{
    if (object != nullptr && (object->m_flags & OBJECT_FLAG_REMEMBERED) != 0)
        GC_RemoveFromRememberedSetsNow(object);
}
// An object deleted while still registered (outside the collector): its table entry, its
// remembered-set and root-container memberships and any grey entry of a collection in progress
// go, so the collector never reaches freed memory.
void GC_ForgetObject(ZVObjectBase* object);
// The end of a collection's shortcuts: the compaction takes the generations the marking recorded
// instead of reading each object, the sweep looks only in the remembered sets a dead object can be
// in, and a set moved up is merged into the larger of the two. Tests turn them off to compare with
// the plain forms.
extern bool g_GCEndStepShortcuts;
// One step of a collection of generations 0..generation.
void GC_Collect(int32_t generation, int32_t frame, bool finish);
// The per-frame entry: -1 from the frame update, 4 at the end of a game.
void GC_Frame(int32_t count);
void GC_CollectAll();
void GC_ClearGenerations();
void GC_ReleaseGlobalObject();
void GC_FreeObject(ZVObjectBase* object, bool keepSmallMap);

// A plain struct freed but for its slot entry and free-list push (see Code_GC.cpp); null when none.
extern ZVObjectBase* g_GCParkedStruct;
// Tests turn it off to compare with the plain free.
extern bool g_GCParkStructs;
// The id of the one cell the parked struct still holds, or -1: a cell at its home entry whose plain
// value needed no release, freed in all but its reset, its return to the pool and its entry. The
// next struct's first store into the same id takes it back as the cell the pool would give it;
// whatever else needs the pool's cells or the struct finishes that first (GC_ReleaseParkedCell).
extern int32_t g_GCParkedCellId;
extern PropertyMap::Entry* g_GCParkedCellEntry; // its entry, while the id is not -1
void GC_ReleaseParkedCellNow();
inline void GC_ReleaseParkedCell()
{
    if (g_GCParkedCellId >= 0)
        GC_ReleaseParkedCellNow();
}
void GC_FreeParkedStructNow();
// Finishes the parked free: called first by everything that reads or changes the slot table or the
// struct free list.
inline void GC_FreeParkedStruct()
{
    if (g_GCParkedStruct != nullptr)
        GC_FreeParkedStructNow();
}
// GC_FreeObject(object, true) with the slot entry and free-list push kept back (the caller has
// taken it out of the remembered sets); false, with nothing freed, when it cannot be parked.
bool GC_ParkStruct(ZVObjectBase* object);
extern int32_t g_VMPendingLocals; // frames whose struct is not made yet (VM_Exec.h)
// What a free resets of an object before its own release (the remembered bit stays: the sets
// still hold the object until it is taken out).
[[gnu::always_inline]] inline void GC_ResetFreedObject(ZVObjectBase* object)
{
    object->m_generation = 0;
    object->m_prototype = nullptr;
    object->m_className = nullptr;
    object->m_flags = OBJECT_FLAG_EXTENSIBLE | (object->m_flags & OBJECT_FLAG_REMEMBERED);
}
// Exactly a plain object, whose Free is the base one. The type_info objects of one program compare
// by address; the full comparison decides any other.
[[gnu::always_inline]] inline bool GC_IsPlainObjectType(const ZVObjectBase* object)
{
    const std::type_info& type = typeid(*object);
    return &type == &typeid(ZVObjectBase) || type == typeid(ZVObjectBase);
}
// GC_ParkStruct, inline, of the common struct: nothing parked before it, exactly a plain object
// (its Free is the base one) with no slot array, no weak referrer and a small map or none. False,
// with nothing done, for any other: GC_ParkStruct decides then. keepId: a likely id of its only cell
// (-1: none), kept in the map when that cell's value needs no release; keepHash: its stored hash.
// The free's field resets (GC_ResetFreedObject) wait: the take sets those fields anew, and the
// parked free's finish does them before anything reads the struct (GC_FreeParkedStructNow).
[[gnu::always_inline]] inline bool GC_ParkPlainStruct(ZVObjectBase* object, int32_t keepId, int32_t keepHash)
{
    const GCSlotTable& t = g_GCSlotTable;
    const int32_t index = object->m_gcSlot;
    PropertyMap* const map = object->m_propertyMap;
    if (g_GCParkedStruct != nullptr || !g_GCParkStructs || object->m_kind != OBJECT_KIND_STRUCT ||
        g_VMPendingLocals != 0 || index < 0 || index >= t.m_capacity || t.m_objects[index] != object ||
        t.m_freeCount >= t.m_freeCapacity || object->m_slots != nullptr || object->m_weakReferrers != nullptr ||
        (map != nullptr && map->m_capacity != 8) || !GC_IsPlainObjectType(object))
        return false;
    // GC_ParkStruct's steps, and then what the base Free(true) does for such an object.
    g_GCParkedStruct = object;
    object->m_weakReferrerCount = 0;
    if (map == nullptr)
        return true;
    if (map->m_count == 1 && keepId >= 0)
    {
        const int32_t hash = keepHash;
        PropertyMap::Entry& e = map->m_elements[hash & map->m_mask];
        if (e.hash == hash && e.key == keepId && !KindHoldsReference(e.value->kind) &&
            (e.value->kind & KIND_MASK) != VALUE_PTR)
        {
            g_GCParkedCellId = keepId;
            g_GCParkedCellEntry = &e;
            return true;
        }
    }
    PropertyMap_ReleaseCells(map, true);
    return true;
}
// The parked struct, set up as AllocObjectBase(slotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, false)
// would set up the object it takes, when that call would take this object and its slot with nothing
// else to do first; null otherwise. Only for callers whose registration hook has nothing to make.
// firstCellId: the id the caller makes a cell of at once (-1: none); a kept cell of that id stays,
// as the fresh cell the pool would give, any other is released now. storesAtOnce: the caller's next
// step writes the whole of that kept cell, before anything can read it, so it is not reset here.
inline ZVObjectBase* GC_TakeParkedStructInline(uint32_t slotCount, int32_t firstCellId = -1, bool storesAtOnce = false)
{
    ZVObjectBase* object = g_GCParkedStruct;
    if (object == nullptr)
        return nullptr;
    GCSlotTable& t = g_GCSlotTable;
    const int32_t index = object->m_gcSlot;
    const int32_t lo = g_GCProtectedLo;
    const int32_t hi = g_GCProtectedHi;
    const int32_t excluded = hi - lo > 0 ? hi - lo : 0;
    // The free would leave count - 1 registered and the index on top of the free stack: the
    // registration takes it back when the table needs no growth and the index is outside the
    // protected range.
    if (t.m_count - 1 >= t.m_capacity - excluded || (index >= lo && index < hi))
        return nullptr;
    if (g_GCParkedCellId >= 0)
    {
        if (g_GCParkedCellId != firstCellId)
            GC_ReleaseParkedCellNow();
        else
        {
            // Released and taken again from the pool: the cell, its entry and the count as they are.
            g_GCParkedCellId = -1;
            if (!storesAtOnce)
            {
                RValue* cell = g_GCParkedCellEntry->value;
                cell->v64 = 0;
                cell->flags = 0;
                cell->kind = VALUE_UNSET;
            }
        }
    }
    g_GCParkedStruct = nullptr;
    t.m_hint = index;
    // AllocObjectBase(slotCount, VALUE_UNSET, OBJECT_KIND_STRUCT, false) of the free list's head.
    if (object->m_slotCapacity < slotCount)
        object->m_slotCapacity = slotCount;
    object->m_slotCount = slotCount;
    object->m_defaultSlotKind = VALUE_UNSET;
    object->m_pNextFree = nullptr;
    object->m_pPrevFree = nullptr;
    object->m_prototype = nullptr;
    object->m_className = nullptr; // the free's reset, which the inline park leaves to the take
    object->m_flags = OBJECT_FLAG_EXTENSIBLE | (object->m_flags & OBJECT_FLAG_REMEMBERED);
    // GC_RegisterObject of the same index.
    object->m_generation = GC_CurrentGeneration;
    object->m_creationStamp = g_GCEpoch;
    if (g_GCObjectCollection)
    {
        GCGeneration& generation = g_GCGenerations[GC_CurrentGeneration];
        if (index < generation.m_lowestSlot)
            generation.m_lowestSlot = index;
        if (index > generation.m_highestSlot)
            generation.m_highestSlot = index;
    }
    return object;
}
ZVObjectBase* GC_TakeParkedStruct(uint32_t slotCount);
// Process exit: frees the slot table's arrays.
void GC_Shutdown();

// Figures read by gc_get_stats.
struct GCStats
{
    double objectsTouched;
    double objectsCollected;
    double traversalTime;
    double collectionTime;
    double gcFrame;
    double generationCollected;
    double objectsInGeneration[GC_GENERATION_COUNT];
};
void GC_GetStats(GCStats* stats);

// ---- Root container, weak references ----

class GCObjectContainer : public ZVObjectBase
{
  public:
    GCObjectContainer();
    ~GCObjectContainer() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;

    PointerSet* m_members;
    // Instances, most of the members, sit in an array at the slot each keeps
    // (CInstance::m_rootSlot) instead of in m_members: joining and leaving touch no hash table. One
    // that leaves leaves a hole; the array closes up when holes are most of it.
    CInstance** m_instances = nullptr;
    int32_t m_instanceCount = 0;
    int32_t m_instanceCapacity = 0;
    int32_t m_instanceHoles = 0;
    // No member is of a lower generation: lowered by every insert, exact after each walk of the
    // members. Generations only fall when an object is freed or made, never while it is a member,
    // so a young collection below it can leave the members untouched.
    int32_t m_lowestMemberGeneration = 0x7FFFFFFF;
};
// Keeps an engine-held object alive; nothing before the game data is loaded or after shutdown.
void AddToRootContainer(ZVObjectBase* object);
void RemoveFromRootContainer(ZVObjectBase* object);
bool RootContainer_Holds(const ZVObjectBase* object);
// The collector's forgetting of an object: out of the container, nothing else.
void RootContainer_Forget(ZVObjectBase* object);

class CWeakRef : public ZVObjectBase
{
  public:
    CWeakRef();
    ~CWeakRef() override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;
    void ClearWeakRefs() override;
    // Removes it from the old target's referrers; the caller adds it to the new one's
    // (ZVObjectBase::AddWeakReferrer).
    void SetTarget(ZVObjectBase* target);

    ZVObjectBase* m_target = nullptr;
};
// The native "toString" of the shared prototypes made by SetupClassObject: the object's entries,
// then each prototype's, as "{ name : value, ... }".
class CInstance;
void Struct_ToStringRoutine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// While the end of a collection is spread over steps, an object found dead that the sweep has not
// reached yet: its weak references already read as cleared.
extern bool g_GCSweepSpread;
bool GC_AwaitsSweepNow(const ZVObjectBase* object);
inline bool GC_AwaitsSweep(const ZVObjectBase* object) { return g_GCSweepSpread && GC_AwaitsSweepNow(object); }
// The target a script sees: none once it has died.
inline ZVObjectBase* WeakRef_Target(const CWeakRef* weak)
{
    return weak->m_target != nullptr && !GC_AwaitsSweep(weak->m_target) ? weak->m_target : nullptr;
}

// A weak reference to target (or none for null), registered as target's referrer.
CWeakRef* WeakRef_Create(ZVObjectBase* target);

// ---- Collector thread ----

struct ReleaseList
{
    RValue* m_cellHead;
    RValue* m_cellTail;
    RValue** m_deferredCells;
    uint8_t* m_deferredFlags;    // 1: a pool cell to return afterwards; 0: inside an array's storage
    int32_t m_deferredCapacity;
    int32_t m_deferredCount;
    RefDynamicArrayOfRValue** m_arrays;
    int32_t m_arraysCapacity;
    int32_t m_arraysCount;
    int32_t m_cellCount;         // cells on the chain
    void** m_blocks;             // slot arrays whose deferred cells must be released before the free
    int32_t m_blocksCapacity;
    int32_t m_blocksCount;

    void DeferCell(RValue* cell, uint8_t poolCell);
    void ChainCell(RValue* cell);
    void QueueArray(RefDynamicArrayOfRValue* array);
    void QueueBlock(void* block);
};
extern ReleaseList g_ReleaseList;

// Counters that pass the dead list between the main thread and the "GC Thread".
extern std::atomic<int32_t> g_GCThreadRequested;
extern std::atomic<int32_t> g_GCThreadDone;
extern std::atomic<int32_t> g_GCFreeTime;   // microseconds of the worker's last batch

void GC_StartThread();
void GC_StopThread();
bool GC_ThreadIdle();
// Main thread: spin until the worker has processed every handed batch.
void GC_WaitForThread();
void GC_FreeObjectDeferred(ZVObjectBase* object, bool keepSmallMap, ReleaseList* list);
void GC_ProcessDecRefLists();
// Sweep side: appends a dead object for the worker; hands the list over when it is not empty.
void GC_AddToDeadList(ZVObjectBase* object);
void GC_HandOverDeadList();
// Single-threaded mode: the worker's release of the dead list and the completion, run at once.
void GC_FreeDeadListNow();
// The worker's release of up to count more entries of a dead list not handed over, on the main
// thread; true once every entry is released (the completion, GC_ProcessDecRefLists, still waits).
bool GC_FreeDeadListSlice(int32_t count);
