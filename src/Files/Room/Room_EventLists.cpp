/*
 * Builds two lookups from the object table: for an event type and subtype, the indices of the
 * objects that answer to it, and a sorted set of object pairs joined by a collision event.
 * Object_BuildEventLists fills both, ending with CreateColPairs, and the accessors then read the
 * static arrays directly. The arrays keep their memory between builds until Object_FreeEventLists
 * gives it back. A pointer from EventList_Objects can go stale when a later build grows that list.
 */
#include "Files/Room/Room_EventLists.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Object/Object_Class.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
// The allocation tag of the lists.
constexpr const char* kListsTag = "Files/Object/Object_Lists.cpp";

// Storage only: the number of entries in use is in s_counts at the same indices, and what lies
// between it and capacity has no meaning.
struct ObjectList
{
    int32_t* objects;
    int32_t capacity;
};
ObjectList s_lists[EVENT_LIST_TYPES][EVENT_LIST_SUBTYPES];
int32_t s_counts[EVENT_LIST_TYPES][EVENT_LIST_SUBTYPES];

// The pair set: a growable array of unique keys kept sorted, searched by halves.
uint64_t* s_pairs = nullptr;
int32_t s_pairCount = 0;
int32_t s_pairCapacity = 0;

// Gives the first position whose key is not less than the one asked for, or s_pairCount when all
// are smaller. With keys 10, 20, 30, asking for 20 gives 1 and for 25 gives 2, so a caller must
// still compare the key it finds.
int32_t PairPosition(uint64_t key)
{
    int32_t lo = 0, hi = s_pairCount;
    while (lo < hi)
    {
        const int32_t mid = (lo + hi) / 2;
        if (s_pairs[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void InsertPair(uint64_t key)
{
    const int32_t at = PairPosition(key);
    // Duplicates stop here, before any growth: two objects may each hold a collision event for the
    // other.
    if (at < s_pairCount && s_pairs[at] == key) return;
    if (s_pairCount == s_pairCapacity)
    {
        s_pairCapacity = s_pairCapacity == 0 ? 16 : s_pairCapacity * 2;
        s_pairs = static_cast<uint64_t*>(
            MemoryManager_ReAlloc(s_pairs, sizeof(uint64_t) * uint64_t(s_pairCapacity), kListsTag, __LINE__));
    }
    // Opens a gap at the insert position to keep the order; memmove, because the two ranges
    // overlap.
    memmove(s_pairs + at + 1, s_pairs + at, sizeof(uint64_t) * uint64_t(s_pairCount - at));
    s_pairs[at] = key;
    ++s_pairCount;
}

bool AnyObjectUsesPhysics()
{
    for (int32_t i = 0; i < g_ObjectCount; ++i)
    {
        const CObject* object = Object_Data(i);
        if (object != nullptr && object->m_usesPhysics) return true;
    }
    return false;
}

// Bit 57 of the feature mask, read from bytecode version 12 on; older headers read as all ones.
bool FeatureMaskAsksForPairs()
{
    const uint64_t mask = g_GameHeader.bytecodeVersion >= 12 ? g_GameHeader.featureMask : ~uint64_t(0);
    return ((mask >> 57) & 1) != 0;
}
} // namespace

// The larger index goes in the upper half, so the order of the arguments does not matter: (3, 7)
// and (7, 3) both give 7 << 32 | 3.
uint64_t CollisionPairs_Key(int32_t a, int32_t b)
{
    const uint32_t hi = uint32_t(a > b ? a : b);
    const uint32_t lo = uint32_t(a > b ? b : a);
    return uint64_t(hi) << 32 | lo;
}

bool CollisionPairs_Contains(int32_t a, int32_t b)
{
    const uint64_t key = CollisionPairs_Key(a, b);
    const int32_t at = PairPosition(key);
    return at < s_pairCount && s_pairs[at] == key;
}

int32_t CollisionPairs_Count()
{
    return s_pairCount;
}

uint64_t CollisionPairs_KeyAt(int32_t i)
{
    return i >= 0 && i < s_pairCount ? s_pairs[i] : 0;
}

int32_t EventList_Count(int32_t type, int32_t subtype)
{
    if (type < 0 || type >= EVENT_LIST_TYPES || subtype < 0 || subtype >= EVENT_LIST_SUBTYPES) return 0;
    return s_counts[type][subtype];
}

const int32_t* EventList_Objects(int32_t type, int32_t subtype)
{
    if (type < 0 || type >= EVENT_LIST_TYPES || subtype < 0 || subtype >= EVENT_LIST_SUBTYPES) return nullptr;
    return s_lists[type][subtype].objects;
}

void Object_BuildEventList(int32_t type, int32_t lastSubtype)
{
    if (type < 0 || type >= EVENT_LIST_TYPES) return;
    // Clears every subtype, also those above lastSubtype, so that no count of an earlier build
    // survives. The arrays stay for reuse.
    for (int32_t s = 0; s < EVENT_LIST_SUBTYPES; ++s)
        s_counts[type][s] = 0;
    if (lastSubtype >= EVENT_LIST_SUBTYPES) lastSubtype = EVENT_LIST_SUBTYPES - 1;
    for (int32_t s = 0; s <= lastSubtype; ++s)
    {
        ObjectList& list = s_lists[type][s];
        for (int32_t j = 0; j < g_ObjectCount; ++j)
        {
            const CObject* object = Object_Data(j);
            if (object == nullptr || object->FindEvent(type, s) == nullptr) continue;
            if (s_counts[type][s] == list.capacity)
            {
                // Room is added five entries at a time: the sixth object of a list raises its
                // capacity from 5 to 10.
                list.capacity += 5;
                void* block = list.objects;
                MemoryManager_ReAllocPtr(&block, sizeof(int32_t) * uint64_t(list.capacity), kListsTag, __LINE__);
                list.objects = static_cast<int32_t*>(block);
            }
            list.objects[s_counts[type][s]++] = j;
        }
    }
}

void Object_BuildEventLists()
{
    Object_BuildEventList(EVENT_CREATE, 0);
    Object_BuildEventList(EVENT_DESTROY, 0);
    Object_BuildEventList(EVENT_ALARM, 12);
    Object_BuildEventList(EVENT_STEP, 16);
    // Collision events get zero counts and no lists; CreateColPairs deals with them at the end.
    for (int32_t s = 0; s < EVENT_LIST_SUBTYPES; ++s)
        s_counts[EVENT_COLLISION][s] = 0;
    // The key events walk every key code up to 255 (F12, the Shift keys, punctuation lie above 128).
    Object_BuildEventList(EVENT_KEYBOARD, 255);
    Object_BuildEventList(EVENT_MOUSE, 128);
    Object_BuildEventList(EVENT_OTHER, 128);
    Object_BuildEventList(EVENT_DRAW, 77);
    Object_BuildEventList(EVENT_KEYPRESS, 255);
    Object_BuildEventList(EVENT_KEYRELEASE, 255);
    Object_BuildEventList(EVENT_GESTURE, 128);
    Object_BuildEventList(EVENT_PRECREATE, 0);
    CreateColPairs();
}

// Walks the event map of each object instead of calling FindEvent. It only adds: flags and pairs
// of an earlier call are not cleared here.
void CreateColPairs()
{
    const int64_t start = Timing_Time();
    const bool pairs = AnyObjectUsesPhysics() || FeatureMaskAsksForPairs();
    int32_t withCollisions = 0;
    for (int32_t i = 0; i < g_ObjectCount; ++i)
    {
        CObject* object = Object_Data(i);
        if (object == nullptr) continue;
        bool counted = false;
        const EventMap& events = object->m_events;
        for (int32_t slot = 0; slot < events.m_capacity; ++slot)
        {
            const EventMap::Entry& e = events.m_elements[slot];
            if (e.hash == 0 || EventKey_Type(e.key) != EVENT_COLLISION) continue;
            // The holder is flagged even when its target does not exist; a pair needs both
            // objects.
            object->m_flags |= OF_COLLISION;
            if (pairs && !counted)
            {
                ++withCollisions;
                counted = true;
            }
            const int32_t target = EventKey_Subtype(e.key);
            CObject* other = Object_Data(target);
            if (other == nullptr) continue;
            other->m_flags |= OF_COLLISION;
            if (pairs) InsertPair(CollisionPairs_Key(i, target));
        }
    }
    const int64_t elapsed = Timing_Time() - start;
    // The seconds are cut to whole milliseconds first: 1234567 microseconds print as 1.234.
    ReleaseLog("CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d "
               "final size %d\n",
               double(elapsed / 1000) / 1000.0, (long long)elapsed, g_ObjectCount, 0, withCollisions, 0, s_pairCount);
}

void Object_FreeEventLists()
{
    for (int32_t t = 0; t < EVENT_LIST_TYPES; ++t)
        for (int32_t s = 0; s < EVENT_LIST_SUBTYPES; ++s)
        {
            if (s_lists[t][s].objects != nullptr) MemoryManager_Free(s_lists[t][s].objects);
            // The capacity must return to 0 together with the pointer, or the next build would
            // write through a null array.
            s_lists[t][s] = ObjectList{};
            s_counts[t][s] = 0;
        }
    if (s_pairs != nullptr) MemoryManager_Free(s_pairs);
    s_pairs = nullptr;
    s_pairCount = 0;
    s_pairCapacity = 0;
}
