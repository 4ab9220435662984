// The maps of the sequence system: integer-keyed maps over the shared HashMap, maps keyed by the
// path of objects that leads to one key channel, and the global stack that holds the current path.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class ZVObjectBase;
class CSequenceBaseClass;

// Integer-keyed maps (channel number, tag kind, track id, event id); made with these capacities.
template <typename V> using SequenceIntMap = HashMap<int32_t, V>;
constexpr int32_t KEYFRAME_CHANNEL_MAP_CAPACITY = 1;
constexpr int32_t TRACK_TAG_MAP_CAPACITY = 8;
constexpr int32_t TRACK_ID_MAP_CAPACITY = 128;
constexpr int32_t FUNCTION_ID_MAP_CAPACITY = 128;
constexpr int32_t TRACK_PATH_MAP_CAPACITY = 8;

// A counted array of object addresses: the objects from a sequence down to one key channel.
struct SequencePath
{
    int32_t count;
    ZVObjectBase** entries;
};

// The 31-bit path hash (shared with the timeline moments).
int32_t TimeLine_HashMoments(const SequencePath& path);
// Same count and every entry equal, in order.
bool TimeLine_SameMoments(const SequencePath& a, const SequencePath& b);

struct SequencePathTraits
{
    static uint32_t Hash(const SequencePath& path) { return uint32_t(TimeLine_HashMoments(path)); }
    static bool Equal(const SequencePath& a, const SequencePath& b) { return TimeLine_SameMoments(a, b); }
};

// A copy of the path's entries from the memory manager (null for an empty path).
ZVObjectBase** SequencePath_CopyEntries(const SequencePath& path);

// Path key -> value. The map owns a copy of every key it holds; values own nothing.
template <typename V> class TrackPathMap
{
  public:
    typedef HashMap<SequencePath, V, SequencePathTraits> Map;
    typedef typename Map::Entry Entry;

    explicit TrackPathMap(int32_t capacity = TRACK_PATH_MAP_CAPACITY) : m_map(capacity) {}
    ~TrackPathMap() { Clear(); }
    TrackPathMap(const TrackPathMap&) = delete;
    TrackPathMap& operator=(const TrackPathMap&) = delete;

    // The path is copied; an equal path already held gets the new value.
    void Insert(const SequencePath& path, V value)
    {
        if (Entry* e = m_map.Find(path))
        {
            e->value = value;
            return;
        }
        m_map.Insert(SequencePath{path.count, SequencePath_CopyEntries(path)}, value);
    }
    // The bucket holding an equal path, or -1.
    int32_t Find(const SequencePath& path) const
    {
        const Entry* e = m_map.Find(path);
        return e != nullptr ? int32_t(e - m_map.m_elements) : -1;
    }
    // The entry of an equal path, or null: paths that share a hash never share an entry.
    Entry* FindEntry(const SequencePath& path) const { return m_map.Find(path); }
    Entry& At(int32_t bucket) const { return m_map.m_elements[bucket]; }
    // Removes the entry at an occupied bucket; displaced neighbours move back.
    void RemoveAt(int32_t bucket)
    {
        if (bucket < 0 || bucket >= m_map.m_capacity || m_map.m_elements[bucket].hash <= 0)
            return;
        const SequencePath key = m_map.m_elements[bucket].key;
        m_map.Remove(key);
        FreeEntries(key.entries);
    }
    void Clear()
    {
        for (int32_t i = 0; i < m_map.m_capacity; ++i)
            if (m_map.m_elements[i].hash > 0)
                FreeEntries(m_map.m_elements[i].key.entries);
        m_map.Clear();
    }
    int32_t Count() const { return m_map.Count(); }
    int32_t Capacity() const { return m_map.m_capacity; }

    Map m_map;

  private:
    static void FreeEntries(ZVObjectBase** entries);
};

void SequencePath_FreeEntries(ZVObjectBase** entries);
template <typename V> void TrackPathMap<V>::FreeEntries(ZVObjectBase** entries) { SequencePath_FreeEntries(entries); }

// The path of the walk in progress; empty between walks.
struct SequencePathStack
{
    int32_t count;
    int32_t capacity;
    ZVObjectBase** items;
};
extern SequencePathStack g_SequencePathStack;
void SequencePathStack_Push(ZVObjectBase* object);
void SequencePathStack_Pop();
// The stack's contents as a path (borrowed: valid until the next push).
SequencePath SequencePathStack_Current();
// Releases the stack's memory (an exit handler, registered when the stack first grows).
void Sequence_FreeEvalStack();
