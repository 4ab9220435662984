#include "Files/Object/Object_Class.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
uint64_t s_nextListSerial = 1;
// Holes over every object's lists: the compaction has nothing to do while it is zero.
int64_t s_listHoles = 0;

// One of an object's two instance lists.
struct ListRef
{
    CInstance**& items;
    uint64_t*& serials;
    int32_t& count;
    int32_t& capacity;
    int32_t& holes;
    bool& unsorted;
};

ListRef OwnList(CObject* o)
{
    return ListRef{o->m_ownInstances, o->m_ownInstanceSerials, o->m_ownInstanceCount, o->m_ownInstanceCapacity,
                   o->m_ownInstanceHoles, o->m_ownInstancesUnsorted};
}

ListRef AllList(CObject* o)
{
    return ListRef{o->m_instances, o->m_instanceSerials, o->m_instanceCount, o->m_instanceCapacity,
                   o->m_instanceHoles, o->m_instancesUnsorted};
}

// Appends at the tail with the instance's stamp; false when out of memory (the instance is then
// not listed).
bool ListAppend(ListRef l, CInstance* instance)
{
    if (l.count >= l.capacity || l.serials == nullptr)
    {
        const int32_t wanted = l.count >= l.capacity ? (l.capacity > 0 ? l.capacity * 2 : 4) : l.capacity;
        void* block = l.items;
        if (MemoryManager_ReAllocPtr(&block, uint64_t(wanted) * sizeof(CInstance*), __FILE__, __LINE__) == nullptr)
            return false;
        l.items = static_cast<CInstance**>(block);
        const bool hadSerials = l.serials != nullptr;
        void* serials = l.serials;
        if (MemoryManager_ReAllocPtr(&serials, uint64_t(wanted) * sizeof(uint64_t), __FILE__, __LINE__) == nullptr)
            return false;
        l.serials = static_cast<uint64_t*>(serials);
        l.capacity = wanted;
        if (!hadSerials && l.count > 0)
        {
            // Entries that came without stamps: found by a walk from now on.
            memset(l.serials, 0, size_t(l.count) * sizeof(uint64_t));
            l.unsorted = true;
        }
    }
    if (l.count > 0 && l.serials[l.count - 1] > instance->m_listSerial)
        l.unsorted = true;
    l.items[l.count] = instance;
    l.serials[l.count] = instance->m_listSerial;
    ++l.count;
    return true;
}

// The entry holding the instance, or -1. A sorted list is searched by the stamp (holes keep
// theirs); an unsorted one is walked.
int32_t ListFind(const ListRef& l, const CInstance* instance)
{
    if (!l.unsorted && l.serials != nullptr)
    {
        const uint64_t key = instance->m_listSerial;
        int32_t lo = 0;
        int32_t hi = l.count;
        // Stamps are handed out one by one, so they spread evenly over a list: a guess from the
        // ends of the range lands near the entry, where a plain halving would touch a cache line
        // at every step. The first entry not below the key stays within [lo, hi].
        for (int32_t round = 0; round < 3 && hi - lo > 16; ++round)
        {
            const uint64_t first = l.serials[lo];
            const uint64_t last = l.serials[hi - 1];
            if (key <= first)
            {
                hi = lo;
                break;
            }
            if (key > last)
            {
                lo = hi;
                break;
            }
            const double share = double(key - first) / double(last - first);
            int32_t guess = lo + int32_t(share * double(hi - 1 - lo));
            guess = guess <= lo ? lo + 1 : (guess >= hi ? hi - 1 : guess);
            if (l.serials[guess] < key)
                lo = guess + 1;
            else
                hi = guess;
        }
        while (lo < hi)
        {
            const int32_t mid = lo + (hi - lo) / 2;
            if (l.serials[mid] < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int32_t i = lo; i < l.count && l.serials[i] == key; ++i)
            if (l.items[i] == instance)
                return i;
        return -1;
    }
    for (int32_t i = 0; i < l.count; ++i)
        if (l.items[i] == instance)
            return i;
    return -1;
}

// Leaves a hole where the instance was: the rest keep their order and their positions. `hint` is
// where the instance last knew itself in this list; it is trusted only when that entry holds it.
void ListRemove(ListRef l, const CInstance* instance, int32_t hint = -1)
{
    const int32_t i = hint >= 0 && hint < l.count && l.items[hint] == instance ? hint : ListFind(l, instance);
    if (i < 0)
        return;
    l.items[i] = nullptr;
    ++l.holes;
    ++s_listHoles;
}

// Closes the holes in order. The moved instances are not told their new place (that would touch
// each of them): their hints fail the check and they are found by their stamp.
void ListCompact(ListRef l)
{
    if (l.holes == 0)
        return;
    int32_t kept = 0;
    for (int32_t i = 0; i < l.count; ++i)
        if (l.items[i] != nullptr)
        {
            l.items[kept] = l.items[i];
            if (l.serials != nullptr)
                l.serials[kept] = l.serials[i];
            ++kept;
        }
    s_listHoles -= l.holes;
    l.count = kept;
    l.holes = 0;
    if (kept == 0 && l.serials != nullptr)
        l.unsorted = false;
}

// A list handed in from outside (capacity 0) is not ours to free.
void ListFree(ListRef l)
{
    if (l.capacity > 0)
    {
        MemoryManager_Free(l.items);
        MemoryManager_Free(l.serials);
    }
    s_listHoles -= l.holes;
    l.items = nullptr;
    l.serials = nullptr;
    l.count = 0;
    l.capacity = 0;
    l.holes = 0;
    l.unsorted = false;
}

void DeleteHolder(CEvent* event)
{
    delete event->m_pCode;
    delete event;
}

// Walks the parent chain; the bound guards a looped chain.
constexpr int32_t kMaxParentDepth = 100000;

// Work arrays of the collision expansion, shared by every object.
struct CollisionWork
{
    CEvent** holders = nullptr;
    CObject** targets = nullptr;
    int32_t capacity = 0;

    bool Reserve(int32_t n)
    {
        if (n <= capacity)
            return true;
        int32_t wanted = capacity > 0 ? capacity : 256;
        while (wanted < n)
            wanted *= 2;
        void* a = holders;
        void* b = targets;
        if (MemoryManager_ReAllocPtr(&a, uint64_t(wanted) * sizeof(CEvent*), __FILE__, __LINE__) == nullptr)
            return false;
        holders = static_cast<CEvent**>(a);
        if (MemoryManager_ReAllocPtr(&b, uint64_t(wanted) * sizeof(CObject*), __FILE__, __LINE__) == nullptr)
            return false;
        targets = static_cast<CObject**>(b);
        capacity = wanted;
        return true;
    }
};
CollisionWork s_work;

// Gives the holder to every descendant of target that has no collision event with it yet; a
// descendant that has one keeps it, and so do its own descendants through it.
void ExpandToChildren(CObject* object, CEvent* holder, const CObject* target, int32_t depth)
{
    if (depth > kMaxParentDepth)
        return;
    for (auto& e : target->m_children)
    {
        CObject* child = e.value;
        if (child == nullptr || object->m_events.Find(MakeEventKey(EVENT_COLLISION, child->m_index)) != nullptr)
            continue;
        ++g_EventMapVersion;
        object->m_events.Insert(MakeEventKey(EVENT_COLLISION, child->m_index), holder);
        ExpandToChildren(object, holder, child, depth + 1);
    }
}
} // namespace

CObject::CObject(int32_t index)
{
    Reset();
    m_index = index;
}

CObject::~CObject()
{
    Reset();
    MemoryManager_Free(m_physicsPoints);
    m_physicsPoints = nullptr;
}

void CObject::FreeOwnEvents()
{
    for (auto& e : m_events)
        if (e.value != nullptr && e.value->m_ownerIndex == m_index)
        {
            // An own holder may be stored under several keys (expanded collisions): free it once.
            CEvent* holder = e.value;
            for (auto& other : m_events)
                if (other.value == holder)
                    other.value = nullptr;
            DeleteHolder(holder);
        }
}

void CObject::Reset()
{
    m_flags = OF_VISIBLE | OF_TREE;
    m_spriteIndex = -1;
    m_depth = 0;
    m_parentIndex = -1;
    m_maskIndex = -1;
    m_pParent = nullptr;
    MemoryManager_Free(m_ownedName);
    m_ownedName = nullptr;
    m_name = nullptr;
    ClearInstanceLists();
    ++g_EventMapVersion;
    FreeOwnEvents();
    m_events.Clear();
}

void CObject::SetName(const char* text)
{
    MemoryManager_Free(m_ownedName);
    m_ownedName = nullptr;
    m_name = nullptr;
    if (text == nullptr || *text == '\0')
        return;
    const size_t n = strlen(text) + 1;
    m_ownedName = static_cast<char*>(MemoryManager_Alloc(n, "Files/Object/Object_Class.cpp", __LINE__, false));
    if (m_ownedName == nullptr)
        return;
    memcpy(m_ownedName, text, n);
    m_name = m_ownedName;
}

void CObject::TakeName(char* text)
{
    MemoryManager_Free(m_ownedName);
    m_ownedName = text;
    m_name = text;
}

void CObject::ClearInstanceLists()
{
    // Instances that still point at these lists forget them.
    for (int32_t i = 0; i < m_ownInstanceCount; ++i)
        if (m_ownInstances[i] != nullptr)
            m_ownInstances[i]->ForgetObjectLists(this);
    ListFree(OwnList(this));
    ListFree(AllList(this));
}

void CObject::AddInstance(CInstance* instance)
{
    instance->m_listSerial = s_nextListSerial++;
    instance->m_ownListSlot = m_ownInstanceCount;
    instance->m_allListSlot = m_instanceCount;
    ListAppend(OwnList(this), instance);
    int32_t depth = 0;
    for (CObject* o = this; o != nullptr && depth < kMaxParentDepth; o = o->m_pParent, ++depth)
        ListAppend(AllList(o), instance);
}

void CObject::RemoveInstance(CInstance* instance)
{
    ListRemove(OwnList(this), instance, instance->m_ownListSlot);
    ListRemove(AllList(this), instance, instance->m_allListSlot);
    int32_t depth = 1;
    for (CObject* o = m_pParent; o != nullptr && depth < kMaxParentDepth; o = o->m_pParent, ++depth)
        ListRemove(AllList(o), instance);
}

void Object_CompactInstanceLists()
{
    if (s_listHoles == 0)
        return;
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (CObject* o = g_Objects[i])
        {
            ListCompact(OwnList(o));
            ListCompact(AllList(o));
        }
}

CEvent* CObject::FindOwnEvent(int32_t type, int32_t subtype) const
{
    CEvent* e = FindEvent(type, subtype);
    return e != nullptr && e->m_ownerIndex == m_index ? e : nullptr;
}

bool CObject::HasEvent(int32_t type, int32_t subtype) const { return FindEvent(type, subtype) != nullptr; }

void CObject::SetEvent(int32_t type, int32_t subtype, CEvent* event)
{
    CEvent* old = FindEvent(type, subtype);
    ++g_EventMapVersion;
    if (old != nullptr && old != event && old->m_ownerIndex == m_index)
    {
        // The replaced holder may still be stored under expanded keys.
        for (auto& e : m_events)
            if (e.value == old)
                e.value = nullptr;
        DeleteHolder(old);
    }
    m_events.Insert(MakeEventKey(type, subtype), event);
}

void CObject::RemoveInheritedEvents()
{
    // Collect first: removal moves entries under the iteration.
    for (;;)
    {
        bool removed = false;
        for (auto& e : m_events)
            if (e.value == nullptr || e.value->m_ownerIndex != m_index)
            {
                ++g_EventMapVersion;
                const EventKey key = e.key;
                m_events.Remove(key);
                removed = true;
                break;
            }
        if (!removed)
            break;
    }
    m_flags &= ~OF_COLLISION_RESOLVED;
}

void CObject::RemoveEventsOwnedBy(int32_t ownerIndex)
{
    for (;;)
    {
        bool removed = false;
        for (auto& e : m_events)
            if (e.value != nullptr && e.value->m_ownerIndex == ownerIndex)
            {
                ++g_EventMapVersion;
                const EventKey key = e.key;
                m_events.Remove(key);
                removed = true;
                break;
            }
        if (!removed)
            break;
    }
}

void CObject::Unlink()
{
    // The chain breaks here: instances of this object and of its descendants leave the ancestors'
    // with-descendants lists.
    int32_t depth = 0;
    for (CObject* a = m_pParent; a != nullptr && a != this && depth < kMaxParentDepth; a = a->m_pParent, ++depth)
        for (int32_t i = 0; i < m_instanceCount; ++i)
            if (m_instances[i] != nullptr)
                ListRemove(AllList(a), m_instances[i]);

    // Instances lose the definition: those listed here, and those changed to or from it this frame.
    auto forget = [this](CInstance* instance) {
        if (instance == nullptr)
            return;
        instance->ForgetObjectLists(this);
        if (instance->m_pObject == this)
            instance->m_pObject = nullptr;
        if (instance->i_oldobject == this)
            instance->i_oldobject = nullptr;
    };
    for (int32_t i = 0; i < m_ownInstanceCount; ++i)
        forget(m_ownInstances[i]);
    Instance_ForEach(forget);

    for (auto& e : m_children)
        if (e.value != nullptr)
        {
            e.value->m_pParent = nullptr;
            e.value->m_parentIndex = -1;
        }
    m_children.Clear();
    if (m_pParent != nullptr)
        m_pParent->m_children.Remove(m_index);
    m_pParent = nullptr;

    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (g_Objects[i] != nullptr && g_Objects[i] != this)
            g_Objects[i]->RemoveEventsOwnedBy(m_index);
}

namespace
{
std::vector<CEvent*> s_retiredEvents;

// Removes every key of the map whose holder is the given one.
void RemoveHolder(EventMap& events, const CEvent* holder)
{
    for (;;)
    {
        bool removed = false;
        for (auto& e : events)
            if (e.value == holder)
            {
                ++g_EventMapVersion;
                const EventKey key = e.key;
                events.Remove(key);
                removed = true;
                break;
            }
        if (!removed)
            break;
    }
}
} // namespace

CEvent* CObject::ClearEvent(int32_t type, int32_t subtype)
{
    CEvent* holder = FindOwnEvent(type, subtype);
    if (holder == nullptr)
        return nullptr;
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        if (g_Objects[i] != nullptr)
            RemoveHolder(g_Objects[i]->m_events, holder);
    s_retiredEvents.push_back(holder);
    // An ancestor's event of the same key now shows through, here and below.
    Object_ResolveSubtree(this);
    return holder;
}

void Object_FreeRetiredEvents()
{
    for (CEvent* holder : s_retiredEvents)
        DeleteHolder(holder);
    s_retiredEvents.clear();
    s_retiredEvents.shrink_to_fit();
}

void Object_Relink(CObject* object, CObject* parent)
{
    if (object == nullptr || parent == object)
        return;
    // The instances of the object and its descendants leave the old ancestors' lists...
    int32_t depth = 0;
    for (CObject* a = object->m_pParent; a != nullptr && a != object && depth < kMaxParentDepth; a = a->m_pParent, ++depth)
        for (int32_t i = 0; i < object->m_instanceCount; ++i)
            if (object->m_instances[i] != nullptr)
                ListRemove(AllList(a), object->m_instances[i]);
    if (object->m_pParent != nullptr)
        object->m_pParent->m_children.Remove(object->m_index);

    object->m_pParent = parent;
    object->m_parentIndex = parent != nullptr ? parent->m_index : -1;
    if (parent == nullptr)
        return;
    parent->m_children.Insert(object->m_index, object);
    // ...and join the new ones'.
    depth = 0;
    for (CObject* a = parent; a != nullptr && a != object && depth < kMaxParentDepth; a = a->m_pParent, ++depth)
        for (int32_t i = 0; i < object->m_instanceCount; ++i)
            if (object->m_instances[i] != nullptr)
                ListAppend(AllList(a), object->m_instances[i]);
}

namespace
{
void ResolveSubtree(CObject* object, int32_t depth)
{
    if (object == nullptr || depth > kMaxParentDepth)
        return;
    object->RemoveInheritedEvents();
    Object_ResolveParentEvents(object);
    Object_ResolveCollisionEvents(object);
    for (auto& e : object->m_children)
        ResolveSubtree(e.value, depth + 1);
}
} // namespace

void Object_ResolveSubtree(CObject* object) { ResolveSubtree(object, 0); }

// ---- Resolution ----

void Object_ResolveParentEvents(CObject* object)
{
    if (object == nullptr)
        return;
    ++g_EventMapVersion;
    // The linked chain: linking refuses loops, so it ends.
    int32_t depth = 0;
    for (const CObject* ancestor = object->m_pParent; ancestor != nullptr && ancestor != object && depth < kMaxParentDepth;
         ancestor = ancestor->m_pParent, ++depth)
        for (auto& e : ancestor->m_events)
            if (e.value != nullptr && object->m_events.Find(e.key) == nullptr)
                object->m_events.Insert(e.key, e.value);
}

namespace
{
void ResolveCollisions(CObject* object, int32_t depth)
{
    if (object == nullptr || (object->m_flags & OF_COLLISION_RESOLVED) != 0 || depth > kMaxParentDepth)
        return;
    // Set before the parent is resolved so that a looped chain ends.
    object->m_flags |= OF_COLLISION_RESOLVED;
    ++g_EventMapVersion;
    CObject* parent = object->m_pParent;
    if (parent != nullptr)
        ResolveCollisions(parent, depth + 1);

    int32_t n = 0;
    for (auto& e : object->m_events)
    {
        if (EventKey_Type(e.key) != EVENT_COLLISION || e.value == nullptr)
            continue;
        CObject* target = Object_Data(EventKey_Subtype(e.key));
        if (target == nullptr || target->m_children.Count() == 0)
            continue;
        if (!s_work.Reserve(n + 1))
            break;
        s_work.holders[n] = e.value;
        s_work.targets[n] = target;
        ++n;
    }
    for (int32_t i = 0; i < n; ++i)
        ExpandToChildren(object, s_work.holders[i], s_work.targets[i], 0);

    if (parent != nullptr)
    {
        // Inserting while walking the parent's map is safe: only the object's map changes.
        for (auto& e : parent->m_events)
            if (EventKey_Type(e.key) == EVENT_COLLISION && e.value != nullptr &&
                Object_Data(EventKey_Subtype(e.key)) != nullptr && object->m_events.Find(e.key) == nullptr)
                object->m_events.Insert(e.key, e.value);
    }
}
} // namespace

void Object_ResolveCollisionEvents(CObject* object) { ResolveCollisions(object, 0); }

void Object_MarkQueried(CObject* object)
{
    if (object == nullptr || (object->m_flags & (OF_COLLISION | OF_QUERIED)) != 0)
        return;
    object->m_flags |= OF_QUERIED;
    for (auto& e : object->m_children)
        Object_MarkQueried(e.value);
}

bool Object_IsA(const CObject* object, int32_t index)
{
    for (int32_t depth = 0; object != nullptr && depth < kMaxParentDepth; ++depth, object = object->m_pParent)
        if (object->m_index == index)
            return true;
    return false;
}

void Object_FreeCollisionWork()
{
    MemoryManager_Free(s_work.holders);
    MemoryManager_Free(s_work.targets);
    s_work = CollisionWork();
}
