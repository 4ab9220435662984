// The root container, weak references and the text form of engine classes' structs.
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Physics.h"
#include "Platform/MemoryManager.h"

// ---- Root container ----

GCObjectContainer::GCObjectContainer()
{
    Init(g_DefaultSlotCount, VALUE_UNSET);
    m_members = new PointerSet(8);
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_CONTAINER;
}

// Frees only the set and the slot array. The members are not owned here, so they are neither freed
// nor told that the container has gone.
GCObjectContainer::~GCObjectContainer()
{
    delete m_members;
    m_members = nullptr;
    // Instances that outlive the container find their slot empty (their slot is checked, never trusted).
    MemoryManager_Free(m_instances);
    m_instances = nullptr;
    m_instanceCount = m_instanceCapacity = m_instanceHoles = 0;
}

// Marks the container first and stops when the base call says there is nothing more to do.
// Otherwise it walks both stores, the pointer set and the instance array, and measures the lowest
// member generation again on the way, which is what the next call's early exit relies on.
bool GCObjectContainer::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    // Every member would return from GC_MarkObject untouched: skip the walk and its cache misses.
    if (GC_MarkSkipsGeneration(m_lowestMemberGeneration))
        return true;
    // Starts at the largest int32, so the first member always replaces it: generations 2, 0 and 1
    // end at 0. With no members it stays at 0x7FFFFFFF until AddToRootContainer lowers it.
    int32_t lowest = 0x7FFFFFFF;
    for (auto& e : *m_members)
    {
        if (e.key->m_generation < lowest)
            lowest = e.key->m_generation;
        GC_MarkObject(e.key, false);
    }
    for (int32_t i = 0; i < m_instanceCount; ++i)
        if (CInstance* inst = m_instances[i])
        {
            if (inst->m_generation < lowest)
                lowest = inst->m_generation;
            GC_MarkObject(inst, false);
        }
    // Only a full walk can raise this value. Removing a member leaves it alone, so it may sit
    // below the true minimum until the next walk.
    m_lowestMemberGeneration = lowest;
    return true;
}

// Ends in delete this, so the caller must not touch the container afterwards.
void GCObjectContainer::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

void GCObjectContainer::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

namespace
{
// Dereferences the object, so callers must rule out null first. It casts const away so that const
// and non-const callers can share it.
CInstance* AsInstance(const ZVObjectBase* object)
{
    return object->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(const_cast<ZVObjectBase*>(object)) : nullptr;
}

// An instance is a member only when the array slot it names points back to it. The range test has
// to come before the array read, because m_rootSlot can be -1 or a stale index beyond the current
// count.
bool HoldsInstance(const GCObjectContainer* c, const CInstance* inst)
{
    return inst->m_rootSlot >= 0 && inst->m_rootSlot < c->m_instanceCount && c->m_instances[inst->m_rootSlot] == inst;
}

// Closes the holes in order, moving each kept instance's slot with it, and gives the array back
// down to twice what is left.
void CloseInstanceHoles(GCObjectContainer* c)
{
    // Compacts in place, which works because kept never passes i. For example [A, null, B, null,
    // C] becomes A, B, C with slots 0, 1 and 2, count 3 and no holes.
    int32_t kept = 0;
    for (int32_t i = 0; i < c->m_instanceCount; ++i)
        if (CInstance* inst = c->m_instances[i])
        {
            inst->m_rootSlot = kept;
            c->m_instances[kept++] = inst;
        }
    c->m_instanceCount = kept;
    c->m_instanceHoles = 0;
    if (c->m_instanceCapacity > 64 && kept * 4 < c->m_instanceCapacity)
    {
        // With capacity 256, 40 kept instances shrink the array to 80 entries and 20 kept shrink
        // it to the floor of 64. If the reallocation fails, the old pointer and capacity stay in
        // force.
        const int32_t wanted = kept < 32 ? 64 : kept * 2;
        void* block = c->m_instances;
        if (MemoryManager_ReAllocPtr(&block, uint64_t(wanted) * sizeof(CInstance*), __FILE__, __LINE__) != nullptr)
        {
            c->m_instances = static_cast<CInstance**>(block);
            c->m_instanceCapacity = wanted;
        }
    }
}

bool AddInstanceMember(GCObjectContainer* c, CInstance* inst)
{
    // Adding an instance twice succeeds without giving it a second slot.
    if (HoldsInstance(c, inst))
        return true;
    if (c->m_instanceCount >= c->m_instanceCapacity)
    {
        // Closes holes instead of growing only when they are more than half of the entries. With
        // 64 entries, 33 holes are closed and leave 31 instances, while 32 holes lead to a
        // capacity of 128.
        if (c->m_instanceHoles * 2 > c->m_instanceCount)
            CloseInstanceHoles(c);
        // Tested again because closing the holes may already have made room.
        if (c->m_instanceCount >= c->m_instanceCapacity)
        {
            const int32_t wanted = c->m_instanceCapacity > 0 ? c->m_instanceCapacity * 2 : 64;
            void* block = c->m_instances;
            if (MemoryManager_ReAllocPtr(&block, uint64_t(wanted) * sizeof(CInstance*), __FILE__, __LINE__) == nullptr)
                return false;
            c->m_instances = static_cast<CInstance**>(block);
            c->m_instanceCapacity = wanted;
        }
    }
    // The slot must be recorded before the count moves on, since HoldsInstance compares the two.
    inst->m_rootSlot = c->m_instanceCount;
    c->m_instances[c->m_instanceCount++] = inst;
    return true;
}

// True when the instance was a member.
bool RemoveInstanceMember(GCObjectContainer* c, CInstance* inst)
{
    if (!HoldsInstance(c, inst))
        return false;
    const int32_t slot = inst->m_rootSlot;
    // Leaves a hole rather than shifting later entries, so every other instance's m_rootSlot stays
    // valid.
    c->m_instances[slot] = nullptr;
    inst->m_rootSlot = -1;
    ++c->m_instanceHoles;
    // Holes at the end go at once; the rest wait for an append that finds the array full, so a
    // room's instances leaving one by one never move the ones still to leave.
    if (slot == c->m_instanceCount - 1)
        while (c->m_instanceCount > 0 && c->m_instances[c->m_instanceCount - 1] == nullptr)
        {
            // The slot just emptied was already counted as a hole, so each step lowers both
            // counts. Removing B from [A, null, B] raises the holes to 2, then trims to count 1
            // and 0 holes.
            --c->m_instanceCount;
            --c->m_instanceHoles;
        }
    return true;
}
} // namespace

// Instances go into the slot array and all other objects into the pointer set. Adding an object
// that is already held changes neither store, but the generation update and the write barrier
// still run.
void AddToRootContainer(ZVObjectBase* object)
{
    if (g_pRootContainer == nullptr || object == nullptr)
        return;
    if (CInstance* inst = AsInstance(object))
    {
        // Out of memory: the set holds it instead.
        if (!AddInstanceMember(g_pRootContainer, inst) && !g_pRootContainer->m_members->Contains(object))
            g_pRootContainer->m_members->Insert(object, 1);
    }
    else if (!g_pRootContainer->m_members->Contains(object))
        g_pRootContainer->m_members->Insert(object, 1);
    // Without this, Mark could take its early exit on the old minimum and leave the new, younger
    // member unmarked.
    if (object->m_generation < g_pRootContainer->m_lowestMemberGeneration)
        g_pRootContainer->m_lowestMemberGeneration = object->m_generation;
    GC_RootWriteBarrier(object);
}

// An instance missing from the array may still be in the set, where AddToRootContainer puts it
// when the array cannot grow, so both are checked.
bool RootContainer_Holds(const ZVObjectBase* object)
{
    if (g_pRootContainer == nullptr || object == nullptr)
        return false;
    if (const CInstance* inst = AsInstance(object); inst != nullptr && HoldsInstance(g_pRootContainer, inst))
        return true;
    return g_pRootContainer->m_members->Contains(const_cast<ZVObjectBase*>(object));
}

// Drops the membership only. Unlike RemoveFromRootContainer it does not release an instance's
// physics or shrink the set.
void RootContainer_Forget(ZVObjectBase* object)
{
    if (g_pRootContainer == nullptr || object == nullptr || object == g_pRootContainer)
        return;
    CInstance* inst = AsInstance(object);
    if (inst != nullptr && RemoveInstanceMember(g_pRootContainer, inst))
        return;
    PointerSet_Remove(g_pRootContainer->m_members, object);
}

void RemoveFromRootContainer(ZVObjectBase* object)
{
    if (object == nullptr)
        return;
    // Comes before the container check, so physics is released even when there is no root
    // container or the instance is not a member.
    if (object->m_kind == OBJECT_KIND_INSTANCE)
        Instance_ReleasePhysics(object);
    if (g_pRootContainer == nullptr)
        return;
    if (CInstance* inst = AsInstance(object); inst != nullptr && RemoveInstanceMember(g_pRootContainer, inst))
        return;
    PointerSet* set = g_pRootContainer->m_members;
    if (!set->Contains(object))
        return;
    PointerSet_Remove(set, object);
    // Shrinks once less than a quarter is in use: at capacity 32, 7 members shrink the set and 8
    // do not.
    if (set->m_count * 4 < set->m_capacity)
        PointerSet_ShrinkToFit(set);
}

// ---- Weak references ----

namespace
{
// The "ref" getter: the target as an object value, undefined once it has died.
void WeakRef_GetRef(ZVObjectBase* self, ZVObjectBase* other, RValue* result, int32_t argc, RValue** args)
{
    // A missing index argument counts as INT32_MIN, the same value as ARRAY_INDEX_WHOLE. Any other
    // index is an error and leaves the result untouched.
    const int64_t index = (argc > 0 && args != nullptr && args[0] != nullptr) ? args[0]->v64 : int64_t(INT32_MIN);
    if (index != int64_t(INT32_MIN))
    {
        ReportScriptError("trying to index a property which is not an array");
        return;
    }
    CWeakRef* weak = (self != nullptr && self->m_kind == OBJECT_KIND_WEAKREF) ? static_cast<CWeakRef*>(self) : nullptr;
    // The old value must be released before SetUndefined overwrites the only pointer to it.
    if (KindHoldsReference(result->kind))
        FreeValue(result);
    SetUndefined(result);
    if (weak != nullptr && WeakRef_Target(weak) != nullptr)
    {
        result->kind = VALUE_OBJECT;
        result->pObj = weak->m_target;
    }
}
} // namespace

CWeakRef::CWeakRef()
{
    Init(0, VALUE_UNSET);
    m_target = nullptr;
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_WEAKREF;
    PlainStructInit(this);
    m_className = "WeakRef";
    if (IsExtensible())
    {
        // The "ref" property exists only on an extensible object. Its cell holds an accessor that
        // runs WeakRef_GetRef at each read, so the answer follows the target's state instead of
        // being fixed here.
        RValue* cell = GetOrCreateSlot(VarNames_FindOrAdd("ref"));
        ZVObjectBase* accessor = Property_New(this, WeakRef_GetRef, nullptr);
        cell->pObj = accessor;
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        ObjectWriteBarrier(this, accessor);
    }
}

CWeakRef::~CWeakRef() = default;

// The links go first, so that the target's referrer list does not keep a pointer to a deleted
// object.
void CWeakRef::Free(bool keepSmallMap)
{
    ClearWeakRefs();
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

void CWeakRef::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

static void RemoveReferrer(ZVObjectBase* target, CWeakRef* weak)
{
    for (uint32_t i = 0; i < target->m_weakReferrerCount; ++i)
        if (target->m_weakReferrers[i] == weak)
        {
            // Fills the gap with the last entry, so the order is not kept: removing A from [A, B,
            // C] gives [C, B]. Only the first match is removed.
            target->m_weakReferrers[i] = target->m_weakReferrers[target->m_weakReferrerCount - 1];
            --target->m_weakReferrerCount;
            return;
        }
}

void CWeakRef::ClearWeakRefs()
{
    // Must run while m_target is still set, as it is the only way to the list that names this
    // reference.
    if (m_target != nullptr)
        RemoveReferrer(m_target, this);
    m_target = nullptr;
    ZVObjectBase::ClearWeakRefs();
}

// Leaves the old target's referrer list but does not join the new one's. The caller must follow
// with AddWeakReferrer, as WeakRef_Create does.
void CWeakRef::SetTarget(ZVObjectBase* target)
{
    if (m_target != nullptr && m_target != target)
        RemoveReferrer(m_target, this);
    m_target = target;
}

// A null target gives a weak reference whose "ref" reads as undefined.
CWeakRef* WeakRef_Create(ZVObjectBase* target)
{
    CWeakRef* weak = new CWeakRef();
    if (target != nullptr)
    {
        weak->SetTarget(target);
        target->AddWeakReferrer(weak);
    }
    return weak;
}

// ---- Text of a struct ----

namespace
{
// Undefined is reported as an error and adds no text, so callers that want the word must write it
// themselves.
void AppendValueText(StringBuilder& text, const RValue* value)
{
    if ((value->kind & KIND_MASK) == VALUE_UNDEFINED)
    {
        ReportScriptError("unable to add undefined to a string");
        return;
    }
    char* block = static_cast<char*>(MemoryManager_Alloc(256, __FILE__, __LINE__, true));
    char* position = block;
    int32_t capacity = 256;
    // Takes the block and its capacity by address so that it can replace them, which is why block,
    // not position, is used for the append and the free.
    ValueToString(&position, &block, &capacity, value);
    text.Append(block);
    MemoryManager_Free(block);
}
} // namespace

// Writes the struct's own properties, then those of each prototype in turn, into one pair of
// braces. With a unset and b undefined on the struct, and c undefined on its prototype, the text
// is "{ b : undefined, c : undefined }".
void Struct_ToStringRoutine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    ZVObjectBase* root = reinterpret_cast<ZVObjectBase*>(self);
    StringBuilder text;
    text.Append("{ ");
    for (ZVObjectBase* object = root; object != nullptr; object = object->m_prototype)
    {
        // Starts afresh at each level because the separator between levels is added at the end of
        // the loop body.
        bool first = true;
        if (object->m_propertyMap != nullptr)
        {
            for (auto& e : *object->m_propertyMap)
            {
                const RValue* cell = e.value;
                // Skipped before the separator is written, so an unset cell leaves no stray comma.
                if ((cell->kind & KIND_MASK) == VALUE_UNSET)
                    continue;
                if (!first)
                    text.Append(", ");
                first = false;
                const char* name = VarNames_NameOf(e.key);
                if (name != nullptr)
                    text.Append(name);
                text.Append(" : ");
                const uint32_t kind = cell->kind & KIND_MASK;
                if (kind == VALUE_UNDEFINED)
                    text.Append("undefined");
                else if (kind == VALUE_OBJECT && cell->pObj != nullptr && VisitedSet_Contains(cell->pObj))
                    text.Append("\"Warning: recursive struct found\"");
                else
                {
                    RValue whole;
                    SetUndefined(&whole);
                    RValue source = *cell;
                    // Reads through a copy of the cell and passes root, not the level being
                    // walked, so a property found on a prototype is still read for the original
                    // struct.
                    Value_GetElement(&whole, &source, root, ARRAY_INDEX_WHOLE, false, false);
                    AppendValueText(text, &whole);
                    FreeValue(&whole);
                }
            }
        }
        if (object->m_prototype != nullptr)
            text.Append(", ");
        // An object that is its own prototype would otherwise keep the loop going forever.
        if (object->m_prototype == object)
            break;
    }
    text.Append(" }");
    // The result is replaced only once the whole text has been built.
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    SetUndefined(&result);
    InitStringValue(&result, text.Text());
}
