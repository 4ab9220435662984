/*
 * Exercises the containers used while sequences are evaluated: an integer-keyed map, a map keyed
 * by object paths with its hash, and the global path stack. SameHash searches by brute force for
 * two different paths that collide, and the hash and removal tests use such pairs to force the
 * cases that ordinary keys would rarely reach. The last test works on the global
 * g_SequencePathStack and must leave it empty and released.
 */
#include "Files/TimeLine/TimeLine_SequenceMaps.h"

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

namespace
{
// Fake addresses: path entries are compared and hashed, never followed.
ZVObjectBase* Address(uintptr_t w) { return reinterpret_cast<ZVObjectBase*>(w); }

struct OwnedPath
{
    // Path() hands out a pointer into this vector, so a SequencePath is valid only while its
    // OwnedPath lives and the vector is not reallocated.
    std::vector<ZVObjectBase*> entries;
    SequencePath Path() { return SequencePath{int32_t(entries.size()), entries.data()}; }
};

// Two different two-entry paths whose hashes (or the hashes the map stores) agree under the mask.
std::pair<OwnedPath, OwnedPath> SameHash(int32_t mask, bool stored)
{
    // Maps a masked hash to the first pair that produced it. The loops visit each (i, j) once, so
    // a failed emplace means a different pair with the same hash.
    std::unordered_map<int32_t, std::pair<uintptr_t, uintptr_t>> seen;
    for (uintptr_t i = 1; i < 4096; ++i)
        for (uintptr_t j = 1; j < 4096; ++j)
        {
            ZVObjectBase* e[] = {Address(8 * i), Address(8 * j)};
            const SequencePath path{2, e};
            // A mask of -1 compares the whole hash, while capacity - 1 compares only the bits that
            // choose a bucket.
            const int32_t h = (stored ? TrackPathMap<int32_t>::Map::StoredHash(path) : TimeLine_HashMoments(path)) & mask;
            auto [it, added] = seen.emplace(h, std::make_pair(8 * i, 8 * j));
            if (!added)
                return {OwnedPath{{Address(it->second.first), Address(it->second.second)}}, OwnedPath{{e[0], e[1]}}};
        }
    ADD_FAILURE() << "no two paths of one hash found";
    return {};
}
} // namespace

TEST(SequenceMapsTest, IntegerMaps)
{
    SequenceIntMap<int32_t> channels(KEYFRAME_CHANNEL_MAP_CAPACITY);
    std::vector<int32_t> capacities;
    for (int32_t channel = 0; channel < 3; ++channel)
    {
        channels.Insert(channel, 100 + channel);
        capacities.push_back(channels.m_capacity);
    }
    // The array doubles only when full: the second insert takes it from 1 to 2 and the third from
    // 2 to 4.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4}));
    // Inserting an existing key replaces its value, so the count stays at 3.
    channels.Insert(1, 7);
    EXPECT_EQ(channels.Count(), 3);
    EXPECT_EQ(*channels.FindValue(1), 7);
    EXPECT_EQ(*channels.FindValue(2), 102);
    EXPECT_EQ(channels.FindValue(3), nullptr);
}

TEST(SequenceMapsTest, PathHashAndLookups)
{
    ZVObjectBase* one = Address(1);
    EXPECT_EQ(TimeLine_HashMoments(SequencePath{1, &one}), 1 << 24);
    EXPECT_EQ(TimeLine_HashMoments(SequencePath{0, nullptr}), 0);
    ZVObjectBase* two[] = {Address(1), Address(1)};
    // Entry 1 shifts by 8 and 23: (1 >> 8) | (1 << 23).
    EXPECT_EQ(TimeLine_HashMoments(SequencePath{2, two}), (1 << 24) ^ (1 << 23));

    // Two paths of one hash stay apart in both lookups.
    auto [a, b] = SameHash(-1, false);
    // SameHash returns empty paths when its search fails; stopping here keeps a.entries[0] below
    // from reading an empty vector.
    ASSERT_EQ(a.entries.size(), 2u);
    ASSERT_EQ(TimeLine_HashMoments(a.Path()), TimeLine_HashMoments(b.Path()));
    ASSERT_FALSE(TimeLine_SameMoments(a.Path(), b.Path()));
    TrackPathMap<int32_t> map;
    map.Insert(a.Path(), 1);
    EXPECT_EQ(map.FindEntry(b.Path()), nullptr);
    EXPECT_EQ(map.Find(b.Path()), -1);
    map.Insert(b.Path(), 2);
    EXPECT_EQ(map.Count(), 2);
    ASSERT_NE(map.FindEntry(a.Path()), nullptr);
    EXPECT_EQ(map.FindEntry(a.Path())->value, 1);
    EXPECT_EQ(map.FindEntry(b.Path())->value, 2);
    EXPECT_EQ(map.At(map.Find(b.Path())).value, 2);
    // The map keeps its own copy of each key.
    a.entries[0] = Address(0x1234560);
    EXPECT_EQ(map.Find(a.Path()), -1);
    map.Insert(b.Path(), 3);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.FindEntry(b.Path())->value, 3);
}

TEST(SequenceMapsTest, RemovalAtABucketMovesADisplacedNeighbourBack)
{
    TrackPathMap<int32_t> map;
    auto [first, second] = SameHash(map.Capacity() - 1, true);
    ASSERT_EQ(first.entries.size(), 2u);
    map.Insert(first.Path(), 1);
    map.Insert(second.Path(), 2);
    const int32_t home = map.Find(first.Path());
    const int32_t displaced = map.Find(second.Path());
    // The second path shares the first one's home bucket and goes to the next. The mask wraps the
    // step, so after the last bucket comes bucket 0.
    ASSERT_EQ(displaced, (home + 1) & (map.Capacity() - 1));
    // The displaced path has to move back into the gap, or a lookup that starts at its home bucket
    // would meet an empty one and miss it.
    map.RemoveAt(home);
    EXPECT_EQ(map.Find(first.Path()), -1);
    EXPECT_EQ(map.Find(second.Path()), home);
    EXPECT_EQ(map.Count(), 1);
    map.RemoveAt(home);
    EXPECT_EQ(map.Count(), 0);
    for (int32_t i = 0; i < map.Capacity(); ++i)
        EXPECT_EQ(map.At(i).hash, 0) << i;
    map.RemoveAt(home); // an empty bucket: nothing to do
    EXPECT_EQ(map.Count(), 0);
}

TEST(SequenceMapsTest, ThePathStackHoldsNoMemoryAfterExitHandling)
{
    for (uintptr_t w = 1; w <= 5; ++w)
        SequencePathStack_Push(Address(w));
    EXPECT_EQ(g_SequencePathStack.capacity, 8);
    const SequencePath current = SequencePathStack_Current();
    ASSERT_EQ(current.count, 5);
    EXPECT_EQ(current.entries[4], Address(5));
    // Six pops for five entries: the extra one must leave the count at 0, not -1.
    for (int i = 0; i < 6; ++i)
        SequencePathStack_Pop();
    EXPECT_EQ(g_SequencePathStack.count, 0);
    Sequence_FreeEvalStack();
    EXPECT_EQ(g_SequencePathStack.items, nullptr);
    EXPECT_EQ(g_SequencePathStack.capacity, 0);
}
