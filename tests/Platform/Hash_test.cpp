// HashMap (differential fuzz with Robin Hood invariant checks), ChainedHash and the growable arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Hash.h"
#include "Platform/cARRAY_CLASS.h"

namespace
{
// Walks the table: layout words, every entry's stored hash and probe distance, the Robin Hood
// ordering (an entry at distance d > 0 follows an entry at distance >= d - 1), and the count.
template <typename M> ::testing::AssertionResult RobinHoodHolds(const M& m)
{
    const int32_t cap = m.m_capacity;
    // The capacity has to be a power of two because m_mask = capacity - 1 wraps slot numbers with
    // a bitwise and. For 12, 12 & 11 is 8, so the check fails. Testing cap <= 0 first also keeps
    // the walk below off an empty table.
    if (cap <= 0 || (cap & (cap - 1)) != 0)
        return ::testing::AssertionFailure() << "capacity " << cap << " is not a power of two";
    if (m.m_mask != cap - 1)
        return ::testing::AssertionFailure() << "mask " << m.m_mask << " for capacity " << cap;
    // The product is truncated, not rounded: 8 gives 4.8 and so 4, 16 gives 9.6 and so 9. The
    // expected value has to be worked out in float as well, or it could differ by one.
    if (m.m_growThreshold != (int32_t)((float)cap * 0.6f))
        return ::testing::AssertionFailure() << "threshold " << m.m_growThreshold << " for capacity " << cap;
    int32_t used = 0;
    for (int32_t i = 0; i < cap; ++i)
    {
        const auto& e = m.m_elements[i];
        // A stored hash of 0 marks an empty slot. A key whose own hash comes to 0 therefore has to
        // be stored under another value, or this walk would skip it and the final count would not
        // match.
        if (e.hash == 0)
            continue;
        ++used;
        if (e.hash < 0)
            return ::testing::AssertionFailure() << "slot " << i << " keeps bit 31 of its hash";
        if (e.hash != M::StoredHash(e.key))
            return ::testing::AssertionFailure() << "slot " << i << " holds a stale hash";
        const int32_t d = m.ProbeDistance(e.hash, i);
        if (d > 0)
        {
            // The predecessor wraps too: with capacity 16, slot 0 gives (0 - 1) & 15 = 15, so a
            // run that crosses the end of the table is checked like any other.
            const int32_t prev = (i - 1) & m.m_mask;
            const auto& p = m.m_elements[prev];
            if (p.hash == 0)
                return ::testing::AssertionFailure() << "slot " << i << " at distance " << d << " follows a hole";
            const int32_t pd = m.ProbeDistance(p.hash, prev);
            // Distances may fall freely along a run but rise by at most one per slot. An entry at
            // distance 3 behind one at distance 1 fails, since it should have taken that slot on
            // insertion.
            if (pd < d - 1)
                return ::testing::AssertionFailure()
                       << "slot " << i << " at distance " << d << " follows distance " << pd;
        }
        // Comparing addresses rather than keys also catches a key stored twice: Find returns one
        // of the two slots, and the walk fails at the other.
        if (m.Find(e.key) != &e)
            return ::testing::AssertionFailure() << "slot " << i << " is not found by its key";
    }
    if (used != m.m_count)
        return ::testing::AssertionFailure() << used << " slots used, count says " << m.m_count;
    return ::testing::AssertionSuccess();
}

int g_hookCalls = 0;
int32_t g_hookLastKey = 0;
int32_t g_hookLastValue = 0;
// Copies the key and value at the moment of the call, so a test can still compare them after the
// map has overwritten or removed the entry. The counter is global, so a test sets it to 0 before
// it counts.
void CountingHook(int32_t* key, int32_t* value)
{
    ++g_hookCalls;
    g_hookLastKey = *key;
    g_hookLastValue = *value;
}

// The two 32-bit keys whose 31-bit HashIntKey is 0.
std::vector<int32_t> ZeroHashIntKeys()
{
    const uint32_t c = 0x61C8864Fu;
    // An odd c times itself is 1 modulo 8, so c is already its own inverse in the low 3 bits.
    // Every round doubles the correct bits, 3, 6, 12, 24, 48, which covers 32 bits within the five
    // rounds.
    uint32_t inv = c; // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i)
        inv *= 2u - c * inv;
    // The first key times c is 1 and the second times c is 0x80000001. The products differ in bit
    // 31 alone, which the 31-bit hash drops, so both keys end at the same value.
    return {(int32_t)inv, (int32_t)(inv * 0x80000001u)};
}

// Long probe runs: eight consecutive keys share a home slot.
struct ClusterTraits
{
    // Keys 0 to 7 hash to 0, keys 8 to 15 to 1, and so on, so full groups push into the home slots
    // of the next. The unsigned cast makes negative keys shift in zeros: -1 gives 0x1FFFFFFF.
    static uint32_t Hash(int32_t k) { return (uint32_t)k >> 3; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

// Applies every random operation to the map and to a std::unordered_map, then compares size and
// hook calls after each step. The slot walk costs time in proportion to the capacity, so it runs
// every 97th step and once at the end. The same seed repeats the same sequence.
template <typename Traits> void FuzzAgainstUnorderedMap(uint32_t seed, int ops)
{
    HashMap<int32_t, int32_t, Traits> map(8);
    map.m_entryHook = CountingHook;
    std::unordered_map<int32_t, int32_t> model;
    std::mt19937 rng(seed);
    std::vector<int32_t> special = ZeroHashIntKeys();
    special.insert(special.end(), {0, -1, 1, INT_MIN, INT_MAX});

    // 85 of 100 draws come from just 3000 keys, so overwrites, hits and removals are frequent.
    // Another 8 span the full 32-bit range, and the last 7 pick the zero-hash and extreme keys.
    auto pickKey = [&]() -> int32_t {
        const uint32_t r = rng() % 100;
        if (r < 85)
            return (int32_t)(rng() % 3000);
        if (r < 93)
            return (int32_t)rng();
        return special[rng() % special.size()];
    };

    int expectedHooks = 0;
    g_hookCalls = 0;
    for (int op = 0; op < ops; ++op)
    {
        const uint32_t kind = rng() % 1000;
        const int32_t key = pickKey();
        if (kind < 450)
        {
            const int32_t value = (int32_t)rng();
            const int32_t capBefore = map.m_capacity;
            // Read before the insert, because growth is decided on the count before the new entry
            // is added. The capacity check below applies to overwrites as well: inserting a
            // present key into a table over its threshold still doubles it.
            const bool grows = map.m_count > map.m_growThreshold;
            auto it = model.find(key);
            if (it != model.end())
            {
                // An overwrite shows the hook the old value once. The iterator still refers to
                // that old value here, so the model may be updated only after these checks. Growth
                // adds nothing to the expected calls, unlike a rebuild by Shrink.
                ++expectedHooks;
                map.Insert(key, value);
                ASSERT_EQ(g_hookLastKey, key);
                ASSERT_EQ(g_hookLastValue, it->second);
            }
            else
                map.Insert(key, value);
            model[key] = value;
            ASSERT_EQ(map.m_capacity, grows ? capBefore * 2 : capBefore) << "op " << op;
        }
        else if (kind < 750)
        {
            auto* e = map.Find(key);
            auto it = model.find(key);
            ASSERT_EQ(e != nullptr, it != model.end()) << "op " << op << " key " << key;
            if (e != nullptr)
            {
                ASSERT_EQ(e->key, key);
                ASSERT_EQ(e->value, it->second);
            }
        }
        else if (kind < 998)
        {
            auto it = model.find(key);
            if (it != model.end())
            {
                // A removal shows the hook the entry that goes away. The model entry is erased
                // last because the check reads its value through the iterator.
                ++expectedHooks;
                map.Remove(key);
                ASSERT_EQ(g_hookLastKey, key);
                ASSERT_EQ(g_hookLastValue, it->second);
                model.erase(it);
            }
            else
                map.Remove(key);
        }
        else
        {
            // Works out the capacity Shrink should choose: the smallest power of two, from 16 up,
            // that is not below count * 1.6666666 truncated. 100 entries give 166 and so 256; 5
            // entries give 8 and stay at 16.
            int32_t fit = 16;
            while (fit < (int32_t)((float)map.m_count * 1.6666666f))
                fit <<= 1;
            const int32_t capBefore = map.m_capacity;
            // The equal case counts as a rebuild too: the capacity stays the same, yet every entry
            // passes the hook. When the fit is larger than the table, nothing is expected to
            // happen.
            if (fit <= capBefore)
                expectedHooks += map.m_count; // a rebuild shows the hook every moved entry
            map.Shrink();
            ASSERT_EQ(map.m_capacity, fit <= capBefore ? fit : capBefore) << "op " << op;
        }
        ASSERT_EQ(map.Count(), (int32_t)model.size()) << "op " << op;
        ASSERT_EQ(g_hookCalls, expectedHooks) << "op " << op;
        if (op % 97 == 0)
        {
            ASSERT_TRUE(RobinHoodHolds(map)) << "op " << op;
        }
    }
    ASSERT_TRUE(RobinHoodHolds(map));
    std::map<int32_t, int32_t> seen;
    // emplace reports false for a key already seen, so an iterator that visits a slot twice is
    // caught here, while a skipped entry shows up in the comparison below. Both sides are sorted
    // maps because the two tables iterate in different orders.
    for (auto& e : map)
        ASSERT_TRUE(seen.emplace(e.key, e.value).second) << "key " << e.key << " visited twice";
    const std::map<int32_t, int32_t> expected(model.begin(), model.end());
    ASSERT_EQ(seen, expected);
}

struct Tracked
{
    // Raised by the constructor and lowered by the destructor, so a test can tell whether a
    // container deleted its objects. Tests set it to 0 before they create any.
    static int live;
    int id;
    explicit Tracked(int i) : id(i) { ++live; }
    ~Tracked() { --live; }
};
int Tracked::live = 0;
} // namespace

// ---- HashMap ----

TEST(HashMap, DifferentialFuzzAgainstUnorderedMap)
{
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u})
    {
        SCOPED_TRACE(seed);
        // A failed ASSERT inside the helper leaves just the helper, so the remaining seeds still
        // run. The trace above names the seed in the failure message.
        FuzzAgainstUnorderedMap<HashKeyTraits<int32_t>>(seed, 30000);
    }
}

TEST(HashMap, DifferentialFuzzWithClusteredHashes)
{
    for (uint32_t seed : {11u, 12u, 13u})
    {
        SCOPED_TRACE(seed);
        FuzzAgainstUnorderedMap<ClusterTraits>(seed, 20000);
    }
}

TEST(HashMap, StringKeysCompareTextsNotPointers)
{
    // Two copies of every name: lookups and overwrites go through the other copy's pointer.
    std::vector<std::string> a, b;
    for (int i = 0; i < 600; ++i)
    {
        a.push_back("name_" + std::to_string(i * 7919));
        b.push_back(a.back());
    }
    // The map keeps the key pointers it is given, so both vectors are filled before the first
    // insert: a growing vector could move its strings and leave those pointers dangling. Being
    // declared later, the map is also destroyed before the strings.
    HashMap<const char*, int32_t> map(128);
    std::unordered_map<std::string, std::pair<const char*, int32_t>> model;
    std::mt19937 rng(99);
    for (int op = 0; op < 15000; ++op)
    {
        const size_t i = rng() % a.size();
        const char* key = (rng() & 1) ? a[i].c_str() : b[i].c_str();
        const uint32_t kind = rng() % 10;
        if (kind < 5)
        {
            const int32_t v = (int32_t)rng();
            map.Insert(key, v);
            model[a[i]] = {key, v};
        }
        else if (kind < 8)
        {
            auto* e = map.Find(key);
            auto it = model.find(a[i]);
            ASSERT_EQ(e != nullptr, it != model.end());
            if (e != nullptr)
            {
                ASSERT_EQ(e->key, it->second.first); // the key pointer of the latest insert
                ASSERT_EQ(e->value, it->second.second);
            }
        }
        else
        {
            map.Remove(key);
            model.erase(a[i]);
        }
        ASSERT_EQ(map.Count(), (int32_t)model.size());
    }
    ASSERT_TRUE(RobinHoodHolds(map));
    using StringMap = HashMap<const char*, int32_t>;
    // Ties the string hash to MurmurHash3 over the text without its terminator (length 3, seed 0),
    // with bit 31 cleared so that the signed stored hash is not negative.
    EXPECT_EQ(StringMap::StoredHash("abc"), (int32_t)(MurmurHash3_x86_32("abc", 3, 0) & 0x7FFFFFFF));
}

TEST(HashMap, GrowsWhenTheCountExceedsThreshold)
{
    HashMap<int32_t, int32_t> map(8);
    EXPECT_EQ(map.m_growThreshold, 4);
    // The fifth insert finds a count of 4, which does not exceed the threshold of 4, so the table
    // stays at 8 slots.
    for (int32_t k = 1; k <= 5; ++k)
        map.Insert(k, k * 10);
    EXPECT_EQ(map.m_capacity, 8); // count 5 is reached without growing
    map.Insert(6, 60);            // count 5 exceeds 4: doubles first
    EXPECT_EQ(map.m_capacity, 16);
    EXPECT_EQ(map.m_mask, 15);
    EXPECT_EQ(map.m_growThreshold, 9);
    EXPECT_EQ(map.Count(), 6);
    for (int32_t k = 1; k <= 6; ++k)
        ASSERT_NE(map.Find(k), nullptr) << k;
    EXPECT_TRUE(RobinHoodHolds(map));

    // Doubling continues 16 -> 32 -> 64 ... at counts 10, 20, 39, 77 ...
    int32_t k = 7;
    for (int32_t cap : {32, 64, 128, 256})
    {
        const int32_t threshold = (int32_t)((float)(cap / 2) * 0.6f);
        // Fills the table to one past its threshold. For cap 32 the threshold of 16 slots is 9, so
        // the loop stops at count 10 with the capacity unchanged, and the next insert doubles it.
        // k keeps rising, so no key repeats.
        while (map.Count() <= threshold)
            map.Insert(k++, 0);
        EXPECT_EQ(map.m_capacity, cap / 2);
        map.Insert(k++, 0);
        EXPECT_EQ(map.m_capacity, cap);
    }
}

TEST(HashMap, InsertingAPresentKeyReplacesKeyAndValueAfterTheHook)
{
    // Static, because the hook is a plain function pointer: a lambda converts to one only if it
    // captures nothing, and static locals can be used without capture.
    static const char* s_hookKey;
    static int32_t s_hookValue;
    static int s_calls;
    s_calls = 0;
    HashMap<const char*, int32_t> map(8);
    map.m_entryHook = [](const char** key, int32_t* value) {
        ++s_calls;
        s_hookKey = *key;
        s_hookValue = *value;
    };
    // Two arrays guarantee two addresses for the same text. Equal string literals may share one
    // address, and the pointer comparisons below would then prove nothing.
    char first[] = "alpha";
    char second[] = "alpha";
    map.Insert(first, 1);
    map.Insert("beta", 5);
    map.Insert(second, 2);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(s_hookKey, first);
    EXPECT_EQ(s_hookValue, 1);
    auto* e = map.Find("alpha");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, second);
    EXPECT_EQ(e->value, 2);

    map.Remove("alpha");
    EXPECT_EQ(s_calls, 2);
    EXPECT_EQ(s_hookKey, second);
    EXPECT_EQ(map.Find("alpha"), nullptr);
    map.Remove("alpha"); // absent: nothing, no hook
    EXPECT_EQ(s_calls, 2);
    EXPECT_EQ(map.Count(), 1);
}

TEST(HashMap, RemovingInsideAProbeRunKeepsTheRestFindable)
{
    // The 32 keys have four hash values, eight keys to each, so the groups crowd into one another.
    // 64 slots have a threshold of 38, so no growth spreads them out.
    HashMap<int32_t, int32_t, ClusterTraits> map(64);
    for (int32_t k = 0; k < 32; ++k)
        map.Insert(k, k + 100);
    ASSERT_EQ(map.m_capacity, 64);
    ASSERT_TRUE(RobinHoodHolds(map));
    std::vector<int32_t> present;
    for (int32_t k = 0; k < 32; ++k)
        present.push_back(k);
    // The victims come from all four groups, and every survivor is looked up after each removal. A
    // gap left open inside a run would cut off the entries behind it.
    for (int32_t victim : {3, 12, 20, 0, 31, 17})
    {
        SCOPED_TRACE(victim);
        map.Remove(victim);
        std::erase(present, victim);
        EXPECT_EQ(map.Find(victim), nullptr);
        for (int32_t k : present)
        {
            auto* e = map.Find(k);
            ASSERT_NE(e, nullptr) << k;
            EXPECT_EQ(e->value, k + 100);
        }
        ASSERT_TRUE(RobinHoodHolds(map));
    }
    EXPECT_EQ(map.Count(), (int32_t)present.size());
}

TEST(HashMap, RunsWrapAroundTheEndOfTheTable)
{
    struct EndTraits
    {
        static uint32_t Hash(int32_t k) { return 14u + (uint32_t)(k & 1); } // homes 14 and 15 of 16
        static bool Equal(int32_t a, int32_t b) { return a == b; }
    };
    HashMap<int32_t, int32_t, EndTraits> map(16);
    // Four keys want slot 14 and four want slot 15, so the eight entries fill 14, 15 and then 0 to
    // 5. That is below the threshold of 9, so the table keeps its 16 slots.
    for (int32_t k = 0; k < 8; ++k)
        map.Insert(k, k);
    ASSERT_EQ(map.m_capacity, 16);
    EXPECT_NE(map.m_elements[0].hash, 0); // the run continues at slot 0
    ASSERT_TRUE(RobinHoodHolds(map));
    // Keys 0 and 5 have different home slots, and both removals have to close their gap across the
    // end of the table. The walk afterwards would report a displaced entry that follows a hole.
    map.Remove(0);
    map.Remove(5);
    ASSERT_TRUE(RobinHoodHolds(map));
    for (int32_t k : {1, 2, 3, 4, 6, 7})
        EXPECT_NE(map.Find(k), nullptr) << k;
}

TEST(HashMap, KeysWhoseHashIsZeroAreStillStored)
{
    const std::vector<int32_t> zero = ZeroHashIntKeys();
    // Checks the premise first: if these keys did not hash to 0 in 31 bits, the rest of the test
    // would pass without touching the special case.
    for (int32_t k : zero)
        ASSERT_EQ(HashIntKey(k) & 0x7FFFFFFFu, 0u) << k;

    HashMap<int32_t, int32_t> map(8);
    map.Insert(zero[0], 10);
    map.Insert(zero[1], 11);
    map.Insert(7, 12);
    EXPECT_EQ(map.Count(), 3);
    ASSERT_NE(map.Find(zero[0]), nullptr);
    EXPECT_EQ(map.Find(zero[0])->value, 10);
    ASSERT_NE(map.Find(zero[1]), nullptr);
    EXPECT_EQ(map.Find(zero[1])->value, 11);
    EXPECT_TRUE(RobinHoodHolds(map));
    map.Remove(zero[0]);
    EXPECT_EQ(map.Find(zero[0]), nullptr);
    EXPECT_NE(map.Find(zero[1]), nullptr);
}

TEST(HashMap, ShrinkRebuildsIntoTheSmallestFittingCapacity)
{
    struct Case
    {
        int32_t count;
        int32_t capacityAfter;
    } cases[] = {{100, 256}, {5, 16}, {0, 16}, {600, 1024}};
    // 100 entries need 166 slots and get 256. 5 and 0 entries get the minimum of 16. 600 entries
    // need about 1000 and so keep 1024, but the table is still rebuilt and the hook sees all 600.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        HashMap<int32_t, int32_t> map(1024);
        for (int32_t k = 0; k < c.count; ++k)
            map.Insert(k * 31, k);
        ASSERT_EQ(map.m_capacity, 1024);
        g_hookCalls = 0;
        // Set after the inserts, so the calls counted are those made by Shrink.
        map.m_entryHook = CountingHook;
        map.Shrink();
        EXPECT_EQ(map.m_capacity, c.capacityAfter);
        EXPECT_EQ(g_hookCalls, c.count);
        EXPECT_EQ(map.Count(), c.count);
        for (int32_t k = 0; k < c.count; ++k)
            ASSERT_NE(map.Find(k * 31), nullptr) << k;
        EXPECT_TRUE(RobinHoodHolds(map));
    }

    // 700 entries in 1024 slots would need 2048: nothing happens.
    HashMap<int32_t, int32_t> full(1024);
    full.m_growThreshold = INT_MAX; // hold the load above 0.6 for this case
    for (int32_t k = 0; k < 700; ++k)
        full.Insert(k, k);
    // An unchanged capacity alone could also mean a rebuild at the same size, as with 600 entries
    // above. The same element pointer afterwards shows that the table was left alone.
    auto* before = full.m_elements;
    full.Shrink();
    EXPECT_EQ(full.m_capacity, 1024);
    EXPECT_EQ(full.m_elements, before);
}

TEST(HashMap, ClearKeepsCapacityAndShowsTheHookEveryEntry)
{
    HashMap<int32_t, int32_t> map(8);
    for (int32_t k = 0; k < 40; ++k)
        map.Insert(k, k);
    const int32_t cap = map.m_capacity;
    g_hookCalls = 0;
    map.m_entryHook = CountingHook;
    // The inserts have grown the table from 8 to 128 slots by now: the 40th finds a count of 39,
    // above the threshold of 38 for 64 slots. Clear must keep that capacity and leave a table that
    // accepts new entries.
    map.Clear();
    EXPECT_EQ(g_hookCalls, 40);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.m_capacity, cap);
    EXPECT_EQ(map.Find(3), nullptr);
    EXPECT_FALSE(map.begin() != map.end());
    map.Insert(3, 33);
    EXPECT_EQ(map.Find(3)->value, 33);
}

TEST(HashMap, PointerKeys)
{
    // Fixes the pointer formula by value: 0x1000 >> 6 is 64, and 64 * 7 + 1 is 449.
    EXPECT_EQ(HashPointerKey(reinterpret_cast<void*>(0x1000)), (0x1000u >> 6) * 7 + 1);
    EXPECT_EQ(HashIntKey(1), 1u - 0x61C8864Fu);

    // Sized once, so the element addresses stay valid as keys. With the low six address bits
    // dropped, up to 16 neighbouring 4-byte ints share a hash, which gives the table many
    // collisions.
    std::vector<int> objects(2000);
    HashMap<int*, bool> set(16);
    for (int& o : objects)
        set.Insert(&o, true);
    EXPECT_EQ(set.Count(), 2000);
    for (size_t i = 0; i < objects.size(); i += 2)
        set.Remove(&objects[i]);
    for (size_t i = 0; i < objects.size(); ++i)
        ASSERT_EQ(set.Find(&objects[i]) != nullptr, i % 2 == 1) << i;
    EXPECT_TRUE(RobinHoodHolds(set));
}

// ---- ChainedHash ----

TEST(ChainedHash, FindAndDeleteTakeTheFirstOfEqualKeys)
{
    Tracked::live = 0;
    {
        ChainedHash<Tracked> table(512);
        EXPECT_EQ(table.m_mask, 511);
        // The bucket is the key masked with 511: 100001, 100001 + 512 and 100001 + 1024 all give
        // 161, and 7 gives 7. Equal keys may coexist; the entry added first is the one found.
        table.Add(100001, new Tracked(1));
        table.Add(100001, new Tracked(2));
        table.Add(100001 + 512, new Tracked(3)); // same bucket
        table.Add(7, new Tracked(4));
        EXPECT_EQ(table.Count(), 4);
        EXPECT_EQ(Tracked::live, 4);
        ASSERT_NE(table.Find(100001), nullptr);
        EXPECT_EQ(table.Find(100001)->id, 1);
        EXPECT_EQ(table.Find(100001 + 512)->id, 3);
        EXPECT_EQ(table.Find(5), nullptr);

        // Removes and destroys one entry, the first with this key, so the second object under the
        // same key becomes the one Find returns.
        table.Delete(100001);
        EXPECT_EQ(Tracked::live, 3);
        EXPECT_EQ(table.Count(), 3);
        EXPECT_EQ(table.Find(100001)->id, 2);
        table.Delete(12345); // absent: nothing
        EXPECT_EQ(table.Count(), 3);

        // Delete the tail, then the head, of one bucket: links stay consistent.
        table.Delete(100001 + 512);
        EXPECT_EQ(table.Find(100001)->id, 2);
        // Added right after the bucket's tail was deleted, so it has to be linked behind object 2.
        // A stale tail link would lose it from the order checked below.
        table.Add(100001 + 1024, new Tracked(5));
        std::vector<int> order;
        table.ForEach([&](int32_t, Tracked* t) { order.push_back(t->id); });
        EXPECT_EQ(order, (std::vector<int>{4, 2, 5})); // bucket 7, then bucket 161 head to tail
        table.Delete(100001);
        EXPECT_EQ(table.Find(100001 + 1024)->id, 5);
        EXPECT_EQ(table.Count(), 2);
    }
    EXPECT_EQ(Tracked::live, 0); // the table owns what is left
}

// ---- Growable arrays ----

TEST(cARRAY_CLASS, GrowsWithNullSlotsAndDeletesItsObjectsWhenCleared)
{
    Tracked::live = 0;
    cARRAY_CLASS<Tracked> arr;
    arr.setLength(2);
    ASSERT_NE(arr.m_pArray, nullptr);
    EXPECT_EQ(arr.Get(0), nullptr);
    arr[0] = new Tracked(1);
    arr[1] = new Tracked(2);
    arr.setLength(2); // same length: nothing
    // Growing carries the old pointers over and sets the new slots to null, so slots 2 to 49 can
    // be read before anything is stored there.
    arr.setLength(50);
    EXPECT_EQ(arr.GetLength(), 50);
    EXPECT_EQ(arr.Get(1)->id, 2);
    for (int i = 2; i < 50; ++i)
        ASSERT_EQ(arr.Get(i), nullptr) << i;
    EXPECT_EQ(arr.Get(50), nullptr);
    EXPECT_EQ(arr.Get(-1), nullptr);

    // Shrinking drops the tail without deleting it.
    Tracked* kept = new Tracked(3);
    arr[40] = kept;
    arr.setLength(2);
    // Objects 1, 2 and 3 are all alive although slot 40 is gone. Whoever shortens the array to a
    // nonzero length still owns the dropped objects, hence the explicit delete that follows.
    EXPECT_EQ(Tracked::live, 3);
    delete kept;

    // Length 0 is the clearing case: unlike a shorter nonzero length, it deletes the objects still
    // held and frees the array itself.
    arr.setLength(0);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(arr.m_pArray, nullptr);
    EXPECT_EQ(arr.GetLength(), 0);
}

TEST(cARRAY_CLASS_NO_DELETE, ClearingFreesOnlyTheArray)
{
    Tracked::live = 0;
    Tracked a(1), b(2);
    cARRAY_CLASS_NO_DELETE<Tracked> arr;
    arr.setLength(3);
    arr.Set(0, &a);
    arr.Set(2, &b);
    arr.Set(3, &a); // out of range: ignored
    EXPECT_EQ(arr.Get(2), &b);
    arr.setLength(0);
    EXPECT_EQ(arr.m_pArray, nullptr);
    EXPECT_EQ(Tracked::live, 2); // a and b are untouched (ASan would flag a delete)
}

TEST(cARRAY_MEMORY, ClearingFreesOnlyManagedBlocks)
{
    // A text in the middle of a file image, as loaders point into the loaded game data.
    static char s_fileImage[256];
    // The text starts 128 bytes into the array, so code that looks at the bytes just in front of
    // the pointer still reads inside the image.
    char* inImage = s_fileImage + 128;
    strcpy(inImage, "a text inside the loaded file image");
    cARRAY_MEMORY<char> arr;
    arr.setLength(3);
    // The size matters: 1000 bytes gets a header block, which MemoryManager_IsManaged recognises.
    // A request of up to 512 bytes may be served by a bucket, and for such an element the answer
    // is false.
    char* owned = static_cast<char*>(MEM_ALLOC(1000));
    ASSERT_TRUE(MemoryManager_IsManaged(owned));
    ASSERT_FALSE(MemoryManager_IsManaged(inImage));
    arr[0] = owned;
    arr[1] = inImage;
    arr.setLength(0); // frees the managed block (LSan sees a leak otherwise), leaves the other alone
    EXPECT_EQ(arr.m_pArray, nullptr);
    EXPECT_EQ(arr.GetLength(), 0);
    EXPECT_STREQ(inImage, "a text inside the loaded file image");
}

TEST(cARRAY_STRUCTURE, GrowsTenAtATimeAndKeepsElements)
{
    struct Point
    {
        int32_t x, y;
    };
    cARRAY_STRUCTURE<Point> arr;
    EXPECT_EQ(arr.m_capacity, 0);
    for (int32_t i = 0; i < 35; ++i)
    {
        ASSERT_EQ(arr.Add(Point{i, -i}), i);
        // Capacity rises in steps of ten: i = 9 still gives 10, i = 10 gives 20 and i = 34 gives
        // 40. Add returns the index of the new element.
        EXPECT_EQ(arr.m_capacity, (i / 10 + 1) * 10) << i;
    }
    EXPECT_EQ(arr.Count(), 35);
    // Read back after the last growth, so the earliest elements have been through the steps to 20,
    // 30 and 40.
    for (int32_t i = 0; i < 35; ++i)
    {
        ASSERT_EQ(arr[i].x, i);
        ASSERT_EQ(arr[i].y, -i);
    }
}
