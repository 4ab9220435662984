/*
 * Checks keyframes and the sorted stores that hold them. Key data sit in a channel map, a keyframe
 * takes over the map, and a store keeps its keyframes in frame order and finds the one that covers
 * a time. Change stamps travel the other way: asking a store or keyframe whether it has changed
 * also pulls newer stamps up from below. Garbage collector marks go down from the store to the key
 * data and to the curves and sequences they name. The stamp tests therefore save a stamp before
 * each touch, and the mark tests depend on when roots are added and removed.
 */
#include "Files/TimeLine/TimeLine_Keyframe.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_GCTestKit.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "TimeLine_SequenceTestKit.h"

namespace
{
class KeyframeTest : public seqkit::SequenceObjectTest
{
};

// Files each key under its own m_channel, so the channel must be set beforehand. The caller owns
// the map until a keyframe or store takes it.
KeyframeChannelMap* Channels(std::initializer_list<CTrackKeyBase*> keys)
{
    auto* map = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    for (CTrackKeyBase* key : keys)
        map->Insert(key->m_channel, key);
    return map;
}

// The kind must be one that TrackKey_New knows, since the result is used without a null check.
CTrackKeyBase* KeyOn(int32_t kind, int32_t channel)
{
    CTrackKeyBase* key = TrackKey_New(kind);
    key->m_channel = channel;
    return key;
}

struct Key
{
    float frame;
    float length;
    bool stretch;
};

// The maps are empty because the searches tested with these stores look only at frame, length and
// the stretch flag.
CKeyFrameStore* StoreOf(int32_t kind, const std::vector<Key>& keys)
{
    CKeyFrameStore* store = KeyframeStore_New(kind);
    for (const Key& k : keys)
        EXPECT_TRUE(store->AddKeyframe(k.stretch, false, Channels({}), k.frame, k.length));
    return store;
}

// Lists the frames in stored order, so one comparison checks both content and sorting.
std::vector<float> Frames(const CKeyFrameStore* store)
{
    std::vector<float> frames;
    for (int32_t i = 0; i < store->m_count; ++i)
        frames.push_back(store->m_keyframes[i]->m_frame);
    return frames;
}
} // namespace

TEST_F(KeyframeTest, NewKeyframesAndStoresOfEveryKind)
{
    for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17})
    {
        Keyframe* key = Keyframe_New(kind);
        ASSERT_NE(key, nullptr) << kind;
        EXPECT_EQ(key->m_kind, OBJECT_KIND_KEYFRAME);
        EXPECT_EQ(key->m_keyKind, kind);
        EXPECT_STREQ(key->m_className, "SequenceKeyframe");
        ASSERT_NE(key->m_prototype, nullptr);
        EXPECT_STREQ(key->m_prototype->m_className, "SequenceKeyframePrototype");
        EXPECT_EQ(key->m_frame, 0.0f);
        EXPECT_EQ(key->m_length, 0.0f);
        EXPECT_FALSE(key->m_stretch);
        EXPECT_FALSE(key->m_disabled);
        ASSERT_NE(key->m_channels, nullptr);
        // A new keyframe already has a map of its own, small and empty, which AdoptChannels or an
        // add to a store replaces.
        EXPECT_EQ(key->m_channels->m_capacity, 1);
        EXPECT_EQ(key->m_channels->m_count, 0);
        // With nothing in its map a refresh changes nothing.
        const int32_t stamp = key->m_changeStamp;
        // The question itself may move the stamp, so the stamp is compared again afterwards.
        EXPECT_FALSE(key->IsChangedSince(stamp));
        EXPECT_EQ(key->m_changeStamp, stamp);

        CKeyFrameStore* store = KeyframeStore_New(kind);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->m_kind, OBJECT_KIND_KEYFRAME_STORE);
        EXPECT_STREQ(store->m_className, "SequenceKeyframeStore");
        EXPECT_EQ(store->GetCount(), 0);
        EXPECT_EQ(store->m_capacity, 0);
        RValue* member = store->FindSlotByName("keyframes");
        ASSERT_NE(member, nullptr);
        // The list of keyframes is offered to scripts through an accessor and not as a plain
        // value.
        EXPECT_TRUE(ValueIsAccessor(member));
    }
    // These kinds lie just outside or between the valid ranges 1 to 7 and 13 to 17; both factories
    // give null for them.
    for (int32_t kind : {0, 8, 12, 18})
    {
        EXPECT_EQ(Keyframe_New(kind), nullptr);
        EXPECT_EQ(KeyframeStore_New(kind), nullptr);
    }
}

TEST_F(KeyframeTest, RefreshTakesTheNewestStampOfTheKeyData)
{
    CTrackKeyBase* a = KeyOn(KEY_GRAPHIC, 0);
    CTrackKeyBase* b = KeyOn(KEY_GRAPHIC, 1);
    CKeyFrameStore* store = KeyframeStore_New(KEY_GRAPHIC);
    AddToRootContainer(store);
    ASSERT_TRUE(store->AddKeyframe(false, false, Channels({a, b}), 0, 10));
    Keyframe* key = store->m_keyframes[0];
    const int32_t keyStamp = key->m_changeStamp;
    const int32_t storeStamp = store->m_changeStamp;
    // Asked before the touch, this shows that the store is up to date and that the later change
    // comes from the key data alone.
    EXPECT_FALSE(store->IsChangedSince(storeStamp));

    // Only the second of the two keys is touched, so the refresh has to look through the whole map
    // and not just at its first entry.
    b->Touch();
    EXPECT_TRUE(key->IsChangedSince(keyStamp));
    EXPECT_EQ(key->m_changeStamp, b->m_changeStamp);
    EXPECT_TRUE(store->IsChangedSince(storeStamp));
    EXPECT_EQ(store->m_changeStamp, b->m_changeStamp);
    // Only a strictly newer stamp counts as a change, so the stamp just taken over gives false.
    EXPECT_FALSE(key->IsChangedSince(b->m_changeStamp));
}

TEST_F(KeyframeTest, ARealKeyframeTakesStampsOnlyFromTheTableCurveItsKeyNames)
{
    CAnimCurve* first = g_AnimCurveManager.NewCurve();
    CAnimCurve* second = g_AnimCurveManager.NewCurve();
    // The second curve leaves the table but stays in use by this test, so it is rooted by hand
    // afterwards. The empty slot lets a case name an index that is in range but holds nothing.
    g_AnimCurveManager.Forget(second); // slot 1 empty
    AddToRootContainer(second);
    auto* embedded = new CAnimCurve();
    AddToRootContainer(embedded);
    // In each row the key names a curve by slot number or holds one itself, and then one curve is
    // touched. Only the first row, where the touched curve is in the named slot, may move the
    // keyframe's stamp.
    const struct
    {
        const char* name;
        int32_t index;
        CAnimCurve* touched;
        bool embed;
        bool changes;
    } cases[] = {
        {"table curve named", 0, first, false, true},       {"no curve", -1, first, false, false},
        {"index beyond the table", 5, first, false, false}, {"empty slot", 1, second, false, false},
        {"embedded curve", -1, embedded, true, false},
    };
    for (const auto& c : cases)
    {
        auto* real = static_cast<CRealTrackKey*>(KeyOn(KEY_REAL, 0));
        real->m_curve.index = c.index;
        if (c.embed)
        {
            real->m_curve.embedded = 1;
            real->m_curve.embeddedCurve = embedded;
        }
        Keyframe* key = Keyframe_New(KEY_REAL);
        // The keyframe is used without a store, so the stamps seen below come from its own
        // refresh.
        key->AdoptChannels(Channels({real}));
        // Taken after the map is adopted and before anything is touched, so that only the touches
        // below can count as changes.
        const int32_t stamp = key->m_changeStamp;
        real->Touch(); // the key data's own stamp is never read
        EXPECT_FALSE(key->IsChangedSince(stamp)) << c.name;
        c.touched->Touch();
        EXPECT_EQ(key->IsChangedSince(stamp), c.changes) << c.name;
        // On a change the keyframe takes exactly the curve's stamp; otherwise its own must stay
        // unmoved.
        EXPECT_EQ(key->m_changeStamp, c.changes ? c.touched->m_changeStamp : stamp) << c.name;
    }
    RemoveFromRootContainer(second);
    RemoveFromRootContainer(embedded);
}

TEST_F(KeyframeTest, MarksReachKeyDataAndWhatTheyName)
{
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    CSequence* sequence = g_SequenceManager.NewSequence();
    auto* real = static_cast<CRealTrackKey*>(KeyOn(KEY_REAL, 0));
    real->m_curve.index = curve->m_index;
    auto* nested = static_cast<CSequenceTrackKey*>(KeyOn(KEY_SEQUENCE, 1));
    // The key names the sequence by its slot number, so marking has to go through the sequence
    // table to reach the object.
    nested->m_sequence = sequence->m_index;
    CKeyFrameStore* store = KeyframeStore_New(KEY_REAL);
    AddToRootContainer(store);
    // The keyframe holds a real key and a sequence key together, and marks are expected to reach
    // what each of them names.
    ASSERT_TRUE(store->AddRealKeyframe(false, false, Channels({real, nested}), 0, 5));
    Keyframe* key = store->m_keyframes[0];
    // The table objects live through the keys alone once their tables' roots go.
    RemoveFromRootContainer(curve);
    RemoveFromRootContainer(sequence);
    gckit::FullCollect();
    for (const void* object :
         {(const void*)key, (const void*)real, (const void*)nested, (const void*)curve, (const void*)sequence})
        EXPECT_TRUE(gckit::IsRegistered(object));
    // The curve and the sequence are rooted again before the store goes, because they must outlive
    // the keyframe; the curve is still read at the end of the test.
    AddToRootContainer(curve);
    AddToRootContainer(sequence);

    // A keyframe already marked in this pass marks nothing more.
    const uint32_t stamp = key->m_markStamp;
    // Giving the keyframe the current epoch makes it look visited. Mark then returns false and
    // leaves the grey flag of its key data unset.
    key->m_markStamp = g_GCEpoch;
    EXPECT_FALSE(key->Mark(nullptr, 0));
    EXPECT_EQ(real->m_flags & OBJECT_FLAG_GREY, 0u);
    EXPECT_EQ(nested->m_flags & OBJECT_FLAG_GREY, 0u);
    // The old stamp is put back so that the forced value does not affect the next collection.
    key->m_markStamp = stamp;

    // A keyframe that goes leaves its key data to whoever else holds them.
    AddToRootContainer(real);
    // The store was the only thing keeping the keyframe and the sequence key alive, while the real
    // key now has a root of its own.
    RemoveFromRootContainer(store);
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(store));
    EXPECT_FALSE(gckit::IsRegistered(key));
    EXPECT_FALSE(gckit::IsRegistered(nested));
    ASSERT_TRUE(gckit::IsRegistered(real));
    EXPECT_EQ(real->m_channel, 0);
    EXPECT_EQ(real->m_curve.index, curve->m_index);
    RemoveFromRootContainer(real);
}

TEST_F(KeyframeTest, AddsKeepTheStoreSortedAndRefuseAFrameHeldAlready)
{
    CKeyFrameStore* store = KeyframeStore_New(KEY_MOMENT);
    AddToRootContainer(store);
    const struct
    {
        float frame;
        bool added;
        std::vector<float> frames;
        int32_t capacity;
    } steps[] = {
        {10, true, {10}, 1},
        {0, true, {0, 10}, 2},
        {5, true, {0, 5, 10}, 4},
        {5, false, {0, 5, 10}, 4},
        {7, true, {0, 5, 7, 10}, 4},
        {20, true, {0, 5, 7, 10, 20}, 8},
        {-1, true, {-1, 0, 5, 7, 10, 20}, 8},
    };
    for (const auto& s : steps)
    {
        const std::string label = "frame " + std::to_string(s.frame);
        // All stamps are noted before the add, so a refused one can be shown to have changed
        // nothing.
        std::vector<int32_t> stamps;
        for (int32_t i = 0; i < store->m_count; ++i)
            stamps.push_back(store->m_keyframes[i]->m_changeStamp);
        const int32_t storeStamp = store->m_changeStamp;
        CTrackKeyBase* data = KeyOn(KEY_MOMENT, 0);
        KeyframeChannelMap* map = Channels({data});
        // Read after the key and map are made, so that whatever making them does to the counter is
        // not blamed on the add.
        const int32_t counter = Sequence_GetChangeStamp();
        const bool added = store->AddKeyframe(true, true, map, s.frame, 3);
        EXPECT_EQ(added, s.added) << label;
        EXPECT_EQ(Frames(store), s.frames) << label;
        EXPECT_EQ(store->m_capacity, s.capacity) << label;
        if (!added)
        {
            EXPECT_EQ(store->m_changeStamp, storeStamp) << label;
            EXPECT_EQ(Sequence_GetChangeStamp(), counter) << label;
            for (int32_t i = 0; i < store->m_count; ++i)
                EXPECT_EQ(store->m_keyframes[i]->m_changeStamp, stamps[size_t(i)]) << label;
            // The store takes the map only when the add succeeds, so after a refusal it must be
            // freed here.
            delete map; // still the caller's
            continue;
        }
        Keyframe* key = nullptr;
        // The new keyframe is found by its frame, which is unique in the store; its position
        // depends on the sorting.
        for (int32_t i = 0; i < store->m_count; ++i)
            if (store->m_keyframes[i]->m_frame == s.frame)
                key = store->m_keyframes[i];
        ASSERT_NE(key, nullptr);
        // The map itself is taken over and not copied, so the caller must not delete it after a
        // successful add.
        EXPECT_EQ(key->m_channels, map) << label;
        EXPECT_TRUE(key->m_stretch && key->m_disabled);
        EXPECT_EQ(key->m_length, 3.0f);
        EXPECT_EQ(key->m_keyKind, KEY_MOMENT);
        // The keyframe is stamped first and the store directly after it, so the store's stamp is
        // exactly one higher.
        EXPECT_EQ(store->m_changeStamp, key->m_changeStamp + 1) << label;
    }
    // The keyframes and their key data live through the store.
    gckit::FullCollect();
    for (int32_t i = 0; i < store->m_count; ++i)
    {
        ASSERT_TRUE(gckit::IsRegistered(store->m_keyframes[i]));
        EXPECT_TRUE(gckit::IsRegistered(store->m_keyframes[i]->m_channels->m_elements[0].value));
    }
}

TEST_F(KeyframeTest, FindKeyAt)
{
    const std::vector<Key> plain = {{0, 10, false}, {10, 5, false}};
    const std::vector<Key> stretched = {{10, 1, true}, {20, 1, true}, {30, 1, true}};
    const std::vector<Key> point = {{5, 0, false}};
    // A plain key covers its start but not its end: 9.99 falls in the first key and 10 in the
    // second. A stretched key ignores its length and runs until the next one starts, so 25 belongs
    // to the key at 20, while 5 lies before the first key. A key of length 0 covers nothing,
    // except when its frame is also the end of the sequence.
    const struct
    {
        const std::vector<Key>* keys;
        float time;
        float sequenceLength;
        int32_t expected;
    } cases[] = {
        {&plain, 9.99f, 20, 0},  {&plain, 10, 20, 1},
        {&plain, 15, 20, -1},    {&plain, 15, 15, 1}, // a key that ends at the end covers the end itself
        {&plain, -0.5f, 20, -1}, {&stretched, 32, 40, 2},
        {&stretched, 25, 40, 1}, {&stretched, 19, 40, 0},
        {&stretched, 5, 40, -1}, {&stretched, 1000, 40, 2}, // the last stretched key has no end
        {&point, 5, 10, -1},     {&point, 5, 5, 0},
        {&point, 4.9f, 5, -1},
    };
    for (const auto& c : cases)
    {
        CKeyFrameStore* store = StoreOf(KEY_GRAPHIC, *c.keys);
        EXPECT_EQ(store->FindKeyAt(c.time, c.sequenceLength), c.expected)
            << "time " << c.time << " length " << c.sequenceLength << " keys " << c.keys->size();
    }
    // An empty store gives -1 even at time 0 of a sequence of length 0, where the end rule would
    // apply if there were a key.
    EXPECT_EQ(KeyframeStore_New(KEY_GRAPHIC)->FindKeyAt(0, 0), -1);
}

TEST_F(KeyframeTest, FindKeyAndNext)
{
    CKeyFrameStore* store = StoreOf(KEY_SPRITE_FRAMES, {{0, 10, false}, {10, 5, false}, {20, 5, false}});
    // A recognisable address that is only compared and never dereferenced. It shows whether the
    // search wrote to its outputs, which a null start value could not tell from a written null.
    Keyframe* const untouched = reinterpret_cast<Keyframe*>(uintptr_t(8));
    // Time 17 falls in the gap between the keys at 10 and 20, and 25 is just where the last key
    // ends, so neither output is written. At 22 a key is found but has no follower, so only the
    // first output changes.
    const struct
    {
        float time;
        int32_t key;  // -1: untouched
        int32_t next; // -1: untouched
    } cases[] = {
        {3, 0, 1},    {12, 1, 2},   {22, 2, -1}, // inside the last key: no next
        {17, -1, -1}, {25, -1, -1},              // no end-point rule here
    };
    for (const auto& c : cases)
    {
        Keyframe* key = untouched;
        Keyframe* next = untouched;
        store->FindKeyAndNext(&key, &next, c.time);
        EXPECT_EQ(key, c.key < 0 ? untouched : store->m_keyframes[c.key]) << c.time;
        EXPECT_EQ(next, c.next < 0 ? untouched : store->m_keyframes[c.next]) << c.time;
    }
    Keyframe* key = untouched;
    // Both outputs may point to the same variable here, because an empty store writes neither.
    KeyframeStore_New(KEY_SPRITE_FRAMES)->FindKeyAndNext(&key, &key, 0);
    EXPECT_EQ(key, untouched);
}
