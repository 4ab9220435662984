/*
 * Exercises the sequence, instance and track tables through small object graphs built by hand.
 * AddKey, AddTrack and InstanceTrack assemble tracks and hang them on a sequence, and Objects
 * turns the array that GetObjects returns into a vector for comparison. The tests share the global
 * g_SequenceManager, whose indexes count from 0 only because the fixture clears it after each
 * test. The room tests add layer pools and a room on top, which have to go before the collector is
 * stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"
#include "TimeLine_SequenceTestKit.h"

namespace
{
class SequenceTest : public seqkit::SequenceObjectTest
{
};

// Key has to be the class that TrackKey_New makes for the track's type, since the cast is
// unchecked. Frames are compared exactly, which is enough for the small whole numbers the tests
// pass. The key is returned so that the caller can fill in its own fields afterwards.
template <typename Key> Key* AddKey(CSequenceBaseTrack* track, float frame, int32_t channel)
{
    CKeyFrameStore* store = track->GetKeyframeStore();
    Keyframe* existing = nullptr;
    for (int32_t i = 0; i < store->m_count; ++i)
        if (store->m_keyframes[i]->m_frame == frame)
            existing = store->m_keyframes[i];
    auto* key = static_cast<Key*>(TrackKey_New(track->m_type));
    key->m_channel = channel;
    if (existing != nullptr)
    {
        // A second channel at the same frame joins the keyframe that is already there, so the
        // store keeps one keyframe per frame.
        existing->m_channels->Insert(channel, key);
        return key;
    }
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    channels->Insert(channel, key);
    EXPECT_TRUE(store->AddKeyframe(false, false, channels, frame, 1));
    return key;
}

void AddTrack(CSequence* s, CSequenceBaseTrack* t) { SequenceTrack_AddToList(&s->m_tracks, &s->m_lastTrack, t); }

// Object i of the list sits on frame i, channel 0, so {7, 3} gives 7 at frame 0 and 3 at frame 1.
CSequenceBaseTrack* InstanceTrack(std::vector<int32_t> objects)
{
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_INSTANCE);
    for (size_t i = 0; i < objects.size(); ++i)
        AddKey<CInstanceTrackKey>(t, float(i), 0)->m_objectIndex = objects[i];
    return t;
}

std::vector<int32_t> Objects(CSequence* s)
{
    // Starts at -1 and is clamped below, so a count that is left alone or negative gives an empty
    // vector instead of a bad range.
    int32_t count = -1;
    int32_t* objects = s->GetObjects(&count);
    std::vector<int32_t> out(objects, objects + (count > 0 ? count : 0));
    // The array belongs to the caller, so it is copied first and then released here.
    MemoryManager_Free(objects);
    return out;
}
} // namespace

TEST_F(SequenceTest, NewSequencesAndInstancesHaveTheirDefaults)
{
    CSequence* s = g_SequenceManager.NewSequence();
    EXPECT_EQ(s->m_kind, OBJECT_KIND_SEQUENCE);
    EXPECT_EQ(s->m_playbackSpeed, 30.0f);
    EXPECT_EQ(s->m_volume, 1.0f);
    EXPECT_EQ(s->m_loopmode, 0);
    EXPECT_EQ(s->m_length, 0.0f);
    ASSERT_NE(s->m_messageEventKeyframes, nullptr);
    EXPECT_EQ(s->m_messageEventKeyframes->m_keyKind, KEY_MESSAGE_EVENT);
    EXPECT_EQ(s->m_momentKeyframes->m_keyKind, KEY_MOMENT);
    EXPECT_EQ(s->m_functionIds->m_capacity, 128);
    EXPECT_STREQ(s->m_className, "Sequence");
    CSequenceInstance* i = g_SequenceManager.NewInstance();
    EXPECT_EQ(i->m_kind, OBJECT_KIND_SEQUENCE_INSTANCE);
    EXPECT_EQ(i->m_sequence, -1);
    EXPECT_EQ(i->m_headDirection, 1.0f);
    EXPECT_EQ(i->m_speedScale, 1.0f);
    EXPECT_EQ(i->m_volume, 1.0f);
    EXPECT_EQ(i->m_elementID, -1);
    EXPECT_FALSE(i->m_paused || i->m_finished || i->m_started || i->m_wrapped);
    EXPECT_EQ(i->m_audioVoices.Capacity(), 8);
    EXPECT_STREQ(i->m_className, "SequenceInstance");
    // Both stores and the table entries survive a collection.
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(s->m_momentKeyframes));
    EXPECT_TRUE(gckit::IsRegistered(i));
}

TEST_F(SequenceTest, TheInstanceTableGrowsAndRefillsFreedSlots)
{
    std::vector<int32_t> capacities;
    std::vector<CSequenceInstance*> made;
    for (int32_t n = 0; n < 5; ++n)
    {
        made.push_back(g_SequenceManager.NewInstance());
        EXPECT_EQ(made.back()->m_index, n);
        capacities.push_back(g_SequenceManager.m_instanceCapacity);
    }
    // The capacity doubles only when the table is full: the third instance takes it from 2 to 4,
    // the fourth still fits, and the fifth takes it to 8.
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
    g_SequenceManager.DestroyInstance(made[1]);
    EXPECT_EQ(g_SequenceManager.GetInstance(1), nullptr);
    EXPECT_EQ(g_SequenceManager.m_instanceCount, 4);
    // Slots 5 to 7 are empty as well, but the lowest free slot, 1, is the one refilled.
    CSequenceInstance* again = g_SequenceManager.NewInstance();
    EXPECT_EQ(again->m_index, 1);
    EXPECT_EQ(g_SequenceManager.GetInstance(1), again);
    EXPECT_EQ(g_SequenceManager.GetInstance(-1), nullptr);
    // The capacity is the first index out of range. Index 7 on the next check is inside the 8
    // slots but holds nothing, so both ways to null are covered.
    EXPECT_EQ(g_SequenceManager.GetInstance(g_SequenceManager.m_instanceCapacity), nullptr);
    EXPECT_EQ(g_SequenceManager.GetInstance(7), nullptr) << "an empty slot";
    g_SequenceManager.DestroyInstance(nullptr);
    // The destroyed instance is the collector's now.
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(again));
}

TEST_F(SequenceTest, GetObjectsListsEachObjectOnceThroughNestedSequences)
{
    CSequence* inner = g_SequenceManager.NewSequence();
    AddTrack(inner, InstanceTrack({7, 3}));
    CSequence* outer = g_SequenceManager.NewSequence();
    CSequenceBaseTrack* nest = SequenceTrack_New(TRACK_SEQUENCE);
    AddKey<CSequenceTrackKey>(nest, 0, 0)->m_sequence = inner->m_index;
    AddKey<CSequenceTrackKey>(nest, 4, 0)->m_sequence = inner->m_index;
    AddKey<CSequenceTrackKey>(nest, 8, 0)->m_sequence = 99; // names no sequence
    AddKey<CSequenceTrackKey>(nest, 9, 0)->m_sequence = outer->m_index; // nests itself
    CSequenceBaseTrack* group = SequenceTrack_New(TRACK_GROUP);
    group->AddSubTrack(InstanceTrack({5, -1, 3, 5}));
    AddTrack(outer, nest);
    AddTrack(outer, group); // the list is group, nest
    // The group comes first: 5 is taken, -1 skipped, 3 taken and the second 5 dropped. The nested
    // sequence then offers 7 and 3, of which only 7 is new. Visiting it twice, the unknown index
    // 99 and the outer sequence's reference to itself add nothing, and the last must not recurse
    // for ever.
    EXPECT_EQ(Objects(outer), (std::vector<int32_t>{5, 3, 7}));
    EXPECT_EQ(Objects(inner), (std::vector<int32_t>{7, 3}));
    CSequence* none = g_SequenceManager.NewSequence();
    EXPECT_TRUE(Objects(none).empty());
}

TEST_F(SequenceTest, DestroyedSequencesLeaveTheTable)
{
    CSequence* a = g_SequenceManager.NewSequence();
    CSequence* b = g_SequenceManager.NewSequence();
    EXPECT_TRUE(g_SequenceManager.IsSequence(b));
    g_SequenceManager.DestroySequence(a);
    g_SequenceManager.DestroySequence(nullptr);
    EXPECT_FALSE(g_SequenceManager.IsSequence(a));
    EXPECT_EQ(g_SequenceManager.m_sequences.m_used, 1);
    // The slot that the destroyed sequence left is given out again, as in the instance table.
    EXPECT_EQ(g_SequenceManager.NewSequence()->m_index, 0);
}

TEST_F(SequenceTest, EventNamesCoverIdsZeroToSix)
{
    const char* expected[] = {"event_create",     "event_destroy",  "event_clean_up",    "event_step",
                              "event_step_begin", "event_step_end", "event_async_system"};
    for (int32_t id = 0; id < 7; ++id)
        EXPECT_STREQ(SequenceEventName(id), expected[id]);
    for (int32_t id : {-1, 7, 100})
        EXPECT_EQ(SequenceEventName(id), nullptr);
}

// Adds a room with layers to the sequence set-up. The base goes up first and comes down last, so
// the collector runs for as long as the room and its elements exist.
class RoomSequenceTest : public SequenceTest
{
  protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        Layer_InitPools();
        room = new CRoom();
    }
    void TearDown() override
    {
        // The layers are reached through the room, so they are freed before it is deleted.
        Room_FreeLayers(room);
        delete room;
        SequenceTest::TearDown();
    }
    CRoom* room = nullptr;
};

TEST_F(RoomSequenceTest, RoomSequencesGetALayerOfElementsSkippingMissingIndexes)
{
    // These two sequences take indexes 0 and 1, the only ones in the list below that name a
    // sequence.
    g_SequenceManager.NewSequence();
    g_SequenceManager.NewSequence();
    g_SequenceManager.AddRoomSequenceElements(room, 0, nullptr);
    EXPECT_EQ(room->m_pFirstLayer, nullptr) << "an empty list makes no layer";
    const int32_t list[] = {1, 5, -1, 0};
    g_SequenceManager.AddRoomSequenceElements(room, 4, list);
    CLayer* layer = Layer_FindByName(room, "Sequence");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_depth, 0);
    std::vector<int32_t> sequences;
    for (CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
    {
        ASSERT_EQ(e->m_kind, eLE_Sequence);
        auto* s = static_cast<CLayerSequenceElement*>(e);
        sequences.push_back(s->m_sequence);
        ASSERT_NE(g_SequenceManager.GetInstance(s->m_instanceId), nullptr) << "each element plays an instance";
        EXPECT_EQ(g_SequenceManager.GetInstance(s->m_instanceId)->m_sequence, s->m_sequence);
        EXPECT_EQ(s->m_x, 0.0f);
    }
    // Sorted because the order of the elements on the layer is not what is checked, only that 5
    // and -1 made none.
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(sequences, (std::vector<int32_t>{0, 1}));
    CLayer* later = Layer_CreateManaged(room, 5);
    EXPECT_GT(later->m_id, layer->m_id) << "the run-time id base is raised past the layer";
}
