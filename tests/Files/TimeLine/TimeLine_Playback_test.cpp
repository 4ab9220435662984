// Sequence playback in process: heads and loop modes, the element's first update, track evaluation
// into nodes, instance tracks driving game instances, and the queued event keys.
#include "Files/TimeLine/TimeLine_Playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "TimeLine_LoadTestKit.h"

namespace
{
// Adds a key for one channel, sharing the keyframe if the track already has one at that frame. In
// that case the length argument has no effect, as the existing keyframe keeps its own.
template <typename Key> Key* AddKey(CSequenceBaseTrack* track, float frame, int32_t channel, float length = 1.0f)
{
    CKeyFrameStore* store = track->GetKeyframeStore();
    // The track's type decides which key is created, and the cast to Key is not checked, so the
    // template argument has to match that type.
    auto* key = static_cast<Key*>(TrackKey_New(track->m_type));
    key->m_channel = channel;
    for (int32_t i = 0; i < store->m_count; ++i)
        if (store->m_keyframes[i]->m_frame == frame)
        {
            store->m_keyframes[i]->m_channels->Insert(channel, key);
            return key;
        }
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    channels->Insert(channel, key);
    EXPECT_TRUE(store->AddKeyframe(false, false, channels, frame, length));
    return key;
}

Keyframe* AddEventKey(CKeyFrameStore* store, int32_t kind, float frame)
{
    auto* key = TrackKey_New(kind);
    key->m_channel = 0;
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    channels->Insert(0, key);
    EXPECT_TRUE(store->AddKeyframe(false, false, channels, frame, 1.0f));
    // AddKeyframe answers only whether it worked, so the new keyframe is looked up by its frame.
    // If two keys stood at one frame, the first would be returned.
    for (int32_t i = 0; i < store->m_count; ++i)
        if (store->m_keyframes[i]->m_frame == frame)
            return store->m_keyframes[i];
    return nullptr;
}

// A real parameter track of the sub-type with one key of value (x, y) at frame 0 lasting the length.
CSequenceBaseTrack* Parameter(int32_t subType, float x, float y, float length = 100.0f)
{
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_REAL);
    t->m_subType = subType;
    // The first call makes the keyframe at 0, and the second finds it and adds y as channel 1.
    // Both values thus sit in one keyframe.
    AddKey<CRealTrackKey>(t, 0.0f, 0, length)->m_value = x;
    AddKey<CRealTrackKey>(t, 0.0f, 1, length)->m_value = y;
    return t;
}

// The new track goes to the front of the list, so the track added last is the first one evaluated.
void AddTrack(CSequence* s, CSequenceBaseTrack* t) { SequenceTrack_AddToList(&s->m_tracks, &s->m_lastTrack, t); }
void AddSub(CSequenceBaseTrack* parent, CSequenceBaseTrack* t) { parent->AddSubTrack(t); }

// Gives each test a current room with one layer and a game speed of 60 frames a second. Tests
// place elements on the layer, set up the sequence instance by hand and then call SequenceUpdate
// for one game frame.
class PlaybackTest : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        Object_InitRegistry();
        // The data version and the current room are globals, so their old values are kept here and
        // put back in TearDown.
        m_savedVersion = g_IsDataVersion2;
        g_IsDataVersion2 = true;
        Layer_InitPools();
        room = new CRoom();
        m_savedRoom = g_CurrentRoom;
        g_CurrentRoom = room;
        layer = Layer_Create(room, 0, "seq");
        // Speed type 0 is counted per second and divided by this rate, so a playback speed of 30
        // moves the head by 0.5 a frame.
        FrameTiming_SetSpeed(60.0);
    }
    void TearDown() override
    {
        // Layers and instances go while the room still exists and is the current one. Only then is
        // the old room put back and this one deleted.
        Room_FreeLayers(room);
        room->DestroyActiveInstances();
        g_CurrentRoom = m_savedRoom;
        delete room;
        InstanceIdMap_Free();
        Object_FreeAll();
        g_SequenceManager.Clear();
        g_IsDataVersion2 = m_savedVersion;
        // The pending events are global too; without this a queued key would still be there for
        // the next test.
        Sequence_ClearPendingEvents();
        gckit::CollectorTest::TearDown();
    }

    // Speed type 1 moves the head by the playback speed on each game frame, and type 0 by that
    // speed per second.
    CSequence* NewSequence(int32_t loopmode, float length, float speed = 30.0f, int32_t speedType = 1)
    {
        CSequence* s = g_SequenceManager.NewSequence();
        s->m_loopmode = loopmode;
        s->m_length = length;
        s->m_playbackSpeed = speed;
        s->m_playbackSpeedType = speedType;
        return s;
    }

    CLayerSequenceElement* Place(CSequence* s, CLayer* on = nullptr)
    {
        CLayerSequenceElement* e = Layer_NewSequenceElement();
        // The element refers to its sequence by index, and this is set before it is added to the
        // layer. The playing state is found afterwards through the element's instance id.
        e->m_sequence = s->m_index;
        Layer_AddElement(room, on != nullptr ? on : layer, e, true);
        return e;
    }

    CSequenceInstance* InstanceOf(const CLayerSequenceElement* e) { return g_SequenceManager.GetInstance(e->m_instanceId); }

    CRoom* room = nullptr;
    CLayer* layer = nullptr;
    bool m_savedVersion = false;
    CRoom* m_savedRoom = nullptr;
};

struct WrapCase
{
    // Mode 0 plays once, 1 loops and 2 goes back and forth. The case with 7 shows that another
    // mode leaves the head alone, even past the end.
    int32_t loopmode;
    float head, direction;
    float wantHead, wantDirection;
    bool finished, wrapped;
};

TEST_F(PlaybackTest, LoopModesWrapTheHead)
{
    const WrapCase cases[] = {
        {1, 10.5f, 1, 0.5f, 1, false, true},  {1, -0.5f, -1, 9.5f, -1, false, true},
        {1, 5.0f, 1, 5.0f, 1, false, false},  {2, 10.5f, 1, 9.5f, -1, false, true},
        {2, -0.5f, -1, 0.5f, 1, false, true}, {0, 10.3f, 1, 10.0f, 1, true, true},
        {0, 0.0f, -1, 0.0f, -1, true, true},  {0, 10.3f, -1, 10.0f, -1, false, false},
        {7, 12.0f, 1, 12.0f, 1, false, false},
    };
    for (const WrapCase& c : cases)
    {
        CSequence* s = NewSequence(c.loopmode, 10.0f);
        float head = c.head, direction = c.direction;
        // Starts as true so that the cases expecting false prove that the call writes it.
        bool finished = true, wrapped = false;
        CSequence::WrapHeadPosition(s, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(c.wantHead, head) << c.loopmode << " " << c.head;
        EXPECT_EQ(c.wantDirection, direction) << c.loopmode << " " << c.head;
        EXPECT_EQ(c.finished, finished) << c.loopmode << " " << c.head;
        EXPECT_EQ(c.wrapped, wrapped) << c.loopmode << " " << c.head;
    }
    // A sequence without length never divides by it.
    CSequence* empty = NewSequence(2, 0.0f);
    float head = 3.0f, direction = 1.0f;
    bool finished = false, wrapped = false;
    CSequence::WrapHeadPosition(empty, &head, &direction, &finished, &wrapped);
    EXPECT_TRUE(wrapped);
    // Nothing is compared after this call; it has to return without reading the missing sequence.
    CSequence::WrapHeadPosition(nullptr, &head, &direction, &finished, &wrapped);
}

TEST_F(PlaybackTest, SpeedTypesAdvanceByGameFrameOrBySecond)
{
    CLayerSequenceElement* perSecond = Place(NewSequence(1, 1000.0f, 30.0f, 0));
    CLayerSequenceElement* perFrame = Place(NewSequence(1, 1000.0f, 30.0f, 1));
    SequenceUpdate(room);
    EXPECT_FLOAT_EQ(0.5f, InstanceOf(perSecond)->m_headPosition);
    EXPECT_FLOAT_EQ(30.0f, InstanceOf(perFrame)->m_headPosition);
    // The scale multiplies the step: 0.5 times -2 takes the head from 0.5 to -0.5, which the loop
    // of 1000 frames turns into 999.5.
    InstanceOf(perSecond)->m_speedScale = -2.0f;
    SequenceUpdate(room);
    EXPECT_FLOAT_EQ(-0.5f + 1000.0f, InstanceOf(perSecond)->m_headPosition);
    EXPECT_TRUE(InstanceOf(perSecond)->m_wrapped);
}

// The head goes from 9.8 to 10.3 and is clamped to 10. The message key at 9.9 is passed on the
// way, and the moment key at 10 counts because the end belongs to the finishing move. Both must be
// queued although the instance is finished by then.
TEST_F(PlaybackTest, PlayOnceFinishesWithItsLastKeysQueued)
{
    CSequence* s = NewSequence(0, 10.0f, 0.5f, 1);
    AddEventKey(s->m_messageEventKeyframes, KEY_MESSAGE_EVENT, 9.9f);
    AddEventKey(s->m_momentKeyframes, KEY_MOMENT, 10.0f);
    CLayerSequenceElement* e = Place(s);
    CSequenceInstance* instance = InstanceOf(e);
    instance->m_headPosition = 9.8f;
    SequenceUpdate(room);
    EXPECT_FLOAT_EQ(10.0f, instance->m_headPosition);
    EXPECT_TRUE(instance->m_finished);
    EXPECT_TRUE(instance->m_wrapped);
    // Neither a likely element id nor the usual -1, so the check below shows that the lookup
    // filled it in.
    int32_t id = -2;
    EXPECT_EQ(s->m_messageEventKeyframes->m_keyframes[0], Sequence_PendingMessageKey(0, &id));
    EXPECT_EQ(e->m_id, id);
    EXPECT_EQ(1, Sequence_PendingMomentCount());
    // Finished: skipped from then on, nothing queued.
    SequenceUpdate(room);
    // The queue holds the keys of the latest update only, so a skipped instance leaves it empty.
    EXPECT_EQ(0, Sequence_PendingMessageCount());
    EXPECT_FLOAT_EQ(10.0f, instance->m_headPosition);
}

TEST_F(PlaybackTest, APausedFinishedElementMovedByAScriptIsEvaluatedOnce)
{
    CSequence* s = NewSequence(0, 10.0f, 1.0f, 1);
    CSequenceBaseTrack* g = SequenceTrack_New(TRACK_GRAPHIC);
    AddTrack(s, g);
    CLayerSequenceElement* e = Place(s);
    CSequenceInstance* instance = InstanceOf(e);
    instance->m_headPosition = 10.0f;
    SequenceUpdate(room);
    ASSERT_TRUE(instance->m_finished);
    instance->PauseAudio();
    TrackEvalNode* node = instance->m_rootNodes;
    ASSERT_NE(nullptr, node);
    node->m_lastEvaluatedHead = -5.0f; // an evaluation sets it back to the head
    // With nothing changed, a finished and paused element is not evaluated, so the planted -5
    // survives this update.
    SequenceUpdate(room);
    EXPECT_FLOAT_EQ(-5.0f, node->m_lastEvaluatedHead);
    e->m_x = 40.0f;
    // The position is written directly to the field, so the change flag is set by hand. The update
    // evaluates once because of it and then clears it, without moving the head.
    e->m_changedFlags = 0x4000;
    SequenceUpdate(room);
    EXPECT_FLOAT_EQ(10.0f, node->m_lastEvaluatedHead);
    EXPECT_EQ(0u, e->m_changedFlags);
    EXPECT_FLOAT_EQ(10.0f, instance->m_headPosition);
}

TEST_F(PlaybackTest, EvaluationReusesNodesAndInheritsFromTheParent)
{
    CSequence* s = NewSequence(1, 100.0f, 1.0f, 1);
    CSequenceBaseTrack* disabled = SequenceTrack_New(TRACK_GROUP);
    CSequenceBaseTrack::SetEnabled(disabled, false);
    CSequenceBaseTrack* parent = SequenceTrack_New(TRACK_GROUP);
    AddSub(parent, Parameter(SUBTYPE_ORIGIN, 5.0f, 7.0f));
    // Gains multiply down the tree: the child has 0.5 of its own under the parent's 0.5 and gets
    // 0.25, while the plain track takes over 0.5.
    AddSub(parent, Parameter(SUBTYPE_GAIN, 0.5f, 0.0f));
    CSequenceBaseTrack* child = SequenceTrack_New(TRACK_GROUP);
    AddSub(child, Parameter(SUBTYPE_GAIN, 0.5f, 0.0f));
    CSequenceBaseTrack* plain = SequenceTrack_New(TRACK_GROUP);
    AddSub(parent, plain);
    AddSub(parent, child);
    AddTrack(s, parent);
    AddTrack(s, disabled); // first in the list, takes no node
    CLayerSequenceElement* e = Place(s);
    CSequenceInstance* instance = InstanceOf(e);
    SequenceUpdate(room);
    TrackEvalNode* top = instance->m_rootNodes;
    ASSERT_NE(nullptr, top);
    EXPECT_EQ(parent, top->m_track);
    // Two tracks are in the list but only one node stands at the top, because the disabled track
    // gets none.
    EXPECT_EQ(nullptr, top->m_nextSibling);
    TrackEvalNode* first = top->m_activeTracks;
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, first->m_nextSibling);
    // The nodes are told apart by their track, so the test does not depend on the order of the two
    // children.
    TrackEvalNode* childNode = first->m_track == child ? first : first->m_nextSibling;
    TrackEvalNode* plainNode = first->m_track == plain ? first : first->m_nextSibling;
    EXPECT_FLOAT_EQ(0.25f, childNode->m_gain);
    EXPECT_FLOAT_EQ(0.5f, plainNode->m_gain);
    // Traits bit 0 clear: the child is shifted by the parent's origin.
    EXPECT_FLOAT_EQ(5.0f, childNode->m_matrix[12]);
    EXPECT_FLOAT_EQ(7.0f, childNode->m_matrix[13]);

    // A still head leaves every node as it was.
    s->m_playbackSpeed = 0.0f;
    // A planted value that an evaluation would overwrite with 0.25. It is still there afterwards,
    // so the still head skipped the node.
    childNode->m_gain = 9.0f;
    SequenceUpdate(room);
    EXPECT_FLOAT_EQ(9.0f, childNode->m_gain);
    EXPECT_EQ(top, instance->m_rootNodes);

    // Bit 0 set: no shift.
    parent->m_traits = 1;
    // The head does not move, so the remembered heads of child and parent are set off it to force
    // both to be evaluated again.
    childNode->m_lastEvaluatedHead = -7.0f;
    top->m_lastEvaluatedHead = -7.0f;
    SequenceUpdate(room);
    EXPECT_FLOAT_EQ(0.0f, childNode->m_matrix[12]);
}

TEST_F(PlaybackTest, NestedSequencesPlayAtTheirLocalHead)
{
    // The inner sequence runs at 15 and the outer at 30, so the local head advances half a frame
    // for each outer frame.
    CSequence* inner = NewSequence(0, 100.0f, 15.0f, 0);
    CSequenceBaseTrack* marker = SequenceTrack_New(TRACK_GROUP);
    AddTrack(inner, marker);
    CSequence* outer = NewSequence(0, 100.0f, 30.0f, 0);
    CSequenceBaseTrack* nest = SequenceTrack_New(TRACK_SEQUENCE);
    AddKey<CSequenceTrackKey>(nest, 10.0f, 0, 10.0f)->m_sequence = inner->m_index;
    AddTrack(outer, nest);
    CLayerSequenceElement* e = Place(outer);
    CSequenceInstance* instance = InstanceOf(e);
    // Stops the head from moving by itself, so each update evaluates just where the test has put
    // it.
    instance->m_speedScale = 0.0f;
    instance->m_headPosition = 14.0f;
    SequenceUpdate(room);
    TrackEvalNode* node = instance->m_rootNodes;
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(inner, node->m_sequence);
    EXPECT_EQ(inner->m_index, node->m_sequenceID);
    ASSERT_NE(nullptr, node->m_activeTracks);
    // The key starts at 10 and the head stands at 14: 4 frames into the key, times 15 / 30, gives
    // a local head of 2.
    EXPECT_FLOAT_EQ(2.0f, node->m_activeTracks->m_lastEvaluatedHead);

    instance->m_headPosition = 25.0f;
    SequenceUpdate(room);
    // The node of the nested track is kept and only emptied once the head has passed the key's end
    // at 20, so the same pointer can be filled again below.
    EXPECT_EQ(nullptr, node->m_sequence);
    EXPECT_EQ(-1, node->m_sequenceID);

    // Backward over the key: still evaluated, at the head under it.
    instance->m_lastHeadPosition = 19.0f;
    instance->m_headPosition = 16.0f;
    instance->m_headDirection = -1.0f;
    SequenceUpdate(room);
    EXPECT_EQ(inner, node->m_sequence);
    EXPECT_FLOAT_EQ(3.0f, node->m_activeTracks->m_lastEvaluatedHead);
}

TEST_F(PlaybackTest, ASequenceThatNestsItselfIsEnteredOnce)
{
    seqkit::LogCapture log;
    CSequence* s = NewSequence(1, 100.0f, 1.0f, 1);
    s->m_name = StringDuplicate("loop");
    CSequenceBaseTrack* nest = SequenceTrack_New(TRACK_SEQUENCE);
    // The key spans the whole sequence and names that same sequence, so following it without a
    // check would not end.
    AddKey<CSequenceTrackKey>(nest, 0.0f, 0, 100.0f)->m_sequence = s->m_index;
    AddTrack(s, nest);
    CLayerSequenceElement* e = Place(s);
    SequenceUpdate(room);
    SequenceUpdate(room);
    // The head moves in both updates, so the track is evaluated twice, but the message is logged
    // once.
    EXPECT_EQ(1, log.Count("\"loop\" contains itself"));
    EXPECT_EQ(nullptr, InstanceOf(e)->m_rootNodes->m_sequence);
    int32_t count = -1;
    int32_t* objects = s->GetObjects(&count);
    // Collecting the objects follows nested sequences too and has to end for this one as well. The
    // array is released by the caller even when the count is 0.
    EXPECT_EQ(0, count);
    MemoryManager_Free(objects);
}

TEST_F(PlaybackTest, MessageKeysAreQueuedInTheOrderTheHeadMetThem)
{
    CSequence* s = NewSequence(1, 10.0f, 3.0f, 1);
    Keyframe* a = AddEventKey(s->m_messageEventKeyframes, KEY_MESSAGE_EVENT, 0.5f);
    Keyframe* b = AddEventKey(s->m_messageEventKeyframes, KEY_MESSAGE_EVENT, 8.5f);
    Keyframe* c = AddEventKey(s->m_messageEventKeyframes, KEY_MESSAGE_EVENT, 9.5f);
    CLayerSequenceElement* e = Place(s);
    CSequenceInstance* instance = InstanceOf(e);
    instance->m_headPosition = 8.0f;
    SequenceUpdate(room); // 8 -> 11 wraps to 1: b, c before the wrap, then a
    ASSERT_EQ(3, Sequence_PendingMessageCount());
    EXPECT_EQ(b, Sequence_PendingMessageKey(0, nullptr));
    EXPECT_EQ(c, Sequence_PendingMessageKey(1, nullptr));
    EXPECT_EQ(a, Sequence_PendingMessageKey(2, nullptr));

    // Backwards: from the later key to the earlier.
    instance->m_headDirection = -1.0f;
    // From 9.8 the head goes back 3 frames to 6.8, passing 9.5 before 8.5. Play-once keeps this
    // move free of wrapping.
    instance->m_headPosition = 9.8f;
    s->m_loopmode = 0;
    SequenceUpdate(room);
    ASSERT_EQ(2, Sequence_PendingMessageCount());
    EXPECT_EQ(c, Sequence_PendingMessageKey(0, nullptr));
    EXPECT_EQ(b, Sequence_PendingMessageKey(1, nullptr));

    // Paused: nothing queued.
    instance->PauseAudio();
    SequenceUpdate(room);
    EXPECT_EQ(0, Sequence_PendingMessageCount());
}

// ---- Instance tracks ----

class InstanceTrackTest : public PlaybackTest
{
  protected:
    // A sequence of length 10 with an instance track whose keys [0, 5) and [5, 10) name the objects,
    // and a position sub-track at (10, 20).
    CSequence* TwoKeys(int32_t first, int32_t second, bool position = true)
    {
        // Speed 0 keeps the head where a test puts it, so each test picks the active key by
        // setting the head: below 5 is the first, from 5 on the second.
        CSequence* s = NewSequence(1, 10.0f, 0.0f, 1);
        track = SequenceTrack_New(TRACK_INSTANCE);
        AddKey<CInstanceTrackKey>(track, 0.0f, 0, 5.0f)->m_objectIndex = first;
        AddKey<CInstanceTrackKey>(track, 5.0f, 0, 5.0f)->m_objectIndex = second;
        if (position)
            AddSub(track, Parameter(SUBTYPE_POSITION, 10.0f, 20.0f));
        AddTrack(s, track);
        return s;
    }
    // The game instances of the sequence instance's entries, in key order.
    std::vector<CInstance*> Driven(CSequenceInstance* instance)
    {
        // Goes through the keyframes in the outer loop because the order of the map's buckets has
        // nothing to do with the order of the keys.
        std::vector<CInstance*> out;
        CKeyFrameStore* store = track->GetKeyframeStore();
        for (int32_t k = 0; k < store->m_count; ++k)
        {
            const auto& map = instance->m_trackInstances.m_map;
            // A used bucket has a hash above 0, and the third entry of its key path is the
            // keyframe. An entry whose instance is gone adds a null, so the size still counts
            // entries.
            for (int32_t b = 0; b < map.m_capacity; ++b)
                if (map.m_elements[b].hash > 0 && map.m_elements[b].key.count >= 3 &&
                    map.m_elements[b].key.entries[2] == store->m_keyframes[k])
                    out.push_back(Instance_FindById(map.m_elements[b].value.instanceId));
        }
        return out;
    }
    CSequenceBaseTrack* track = nullptr;
};

TEST_F(InstanceTrackTest, TwoKeysMakeTwoInstancesAndOnlyTheActiveOneIsVisible)
{
    const int32_t object = Object_Add();
    CLayerSequenceElement* e = Place(TwoKeys(object, object));
    CSequenceInstance* instance = InstanceOf(e);
    instance->m_headPosition = 1.0f;
    SequenceUpdate(room);
    std::vector<CInstance*> made = Driven(instance);
    // Both instances are made by the first update, although the head is in the first key only; the
    // second one waits unseen.
    ASSERT_EQ(2u, made.size());
    ASSERT_NE(nullptr, made[0]);
    ASSERT_NE(nullptr, made[1]);
    EXPECT_NE(made[0], made[1]);
    for (CInstance* i : made)
    {
        // Masks out the two flags and compares with both, so one of them alone is not enough.
        EXPECT_EQ(IF_SEQUENCE | IF_INSEQUENCE, i->m_instFlags & (IF_SEQUENCE | IF_INSEQUENCE));
        EXPECT_EQ(instance, i->i_sequenceinstance);
    }
    EXPECT_NE(0u, made[0]->m_instFlags & IF_VISIBLE);
    EXPECT_EQ(0u, made[1]->m_instFlags & IF_VISIBLE);
    EXPECT_FLOAT_EQ(10.0f, made[0]->i_x);
    EXPECT_FLOAT_EQ(20.0f, made[0]->i_y);
    EXPECT_EQ(made[0]->m_id, instance->m_rootNodes->m_instanceID);
    instance->m_headPosition = 6.0f;
    SequenceUpdate(room);
    EXPECT_EQ(0u, made[0]->m_instFlags & IF_VISIBLE);
    EXPECT_NE(0u, made[1]->m_instFlags & IF_VISIBLE);

    // Pausing and finishing let the instances go; the first evaluation after resuming takes them back.
    instance->PauseAudio();
    // Letting go clears the flag and the back pointer but does not destroy the instance, which is
    // why the same one can be taken back later.
    EXPECT_EQ(0u, made[1]->m_instFlags & IF_INSEQUENCE);
    EXPECT_EQ(nullptr, made[1]->i_sequenceinstance);
    instance->ResumeAudio();
    SequenceUpdate(room);
    EXPECT_NE(0u, made[1]->m_instFlags & IF_INSEQUENCE);
    // Play-once with the head on the length finishes even at speed 0, because the direction still
    // leads out.
    g_SequenceManager.GetSequence(instance->m_sequence)->m_loopmode = 0;
    instance->m_headPosition = 10.0f;
    SequenceUpdate(room);
    EXPECT_TRUE(instance->m_finished);
    EXPECT_EQ(0u, made[1]->m_instFlags & IF_INSEQUENCE);

    // Removal destroys the owned instances.
    Layer_RemoveElement(room, layer, e, true);
    EXPECT_NE(0u, made[0]->m_instFlags & IF_MARKED);
    EXPECT_NE(0u, made[1]->m_instFlags & IF_MARKED);
}

TEST_F(InstanceTrackTest, ObjectOverridesBeforeAndAfterTheFirstUpdate)
{
    const int32_t a = Object_Add(), b = Object_Add();
    CSequence* s = TwoKeys(a, b);
    CLayerSequenceElement* before = Place(s);
    CSequenceInstance* early = InstanceOf(before);
    // The sequence is pushed for the duration of the call and popped right after it, so the path
    // stack is balanced again before the update uses it.
    SequencePathStack_Push(s);
    // Asks for b wherever a key names a, before any instance exists. The first key then makes a b,
    // and the second names b already.
    early->CreateTrackInstances(s->m_tracks, a, b, -1);
    SequencePathStack_Pop();
    SequenceUpdate(room);
    std::vector<CInstance*> made = Driven(early);
    ASSERT_EQ(2u, made.size());
    ASSERT_NE(nullptr, made[0]);
    EXPECT_EQ(b, made[0]->m_objectIndex) << "the override's object replaces the key's";
    EXPECT_EQ(b, made[1]->m_objectIndex);

    // A second element of the same sequence has its own instance and entries, so the override
    // given to the first does not reach it.
    CLayerSequenceElement* after = Place(s);
    CSequenceInstance* late = InstanceOf(after);
    SequenceUpdate(room);
    std::vector<CInstance*> first = Driven(late);
    ASSERT_EQ(2u, first.size());
    ASSERT_NE(nullptr, first[0]);
    SequencePathStack_Push(s);
    // With -3 the override applies to both keys, whichever object they name. The instances made by
    // then are marked for removal, and their entries stay in the map without a new one.
    late->CreateTrackInstances(s->m_tracks, -3, b, -1);
    SequencePathStack_Pop();
    EXPECT_NE(0u, first[0]->m_instFlags & IF_MARKED);
    EXPECT_NE(0u, first[1]->m_instFlags & IF_MARKED);
    std::vector<CInstance*> now = Driven(late);
    EXPECT_EQ((std::vector<CInstance*>{nullptr, nullptr}), now) << "left without an instance";
}

TEST_F(InstanceTrackTest, AnInstanceOverrideIsDrivenAndNeverDestroyed)
{
    const int32_t a = Object_Add();
    // Made by the test and not by the sequence, which decides its fate at the end: it is moved
    // like the others, but removing the element only lets it go.
    CInstance* mine = room->CreateInstance(a, 1.0f, 2.0f);
    CSequence* s = TwoKeys(a, a);
    CLayerSequenceElement* e = Place(s);
    CSequenceInstance* instance = InstanceOf(e);
    SequencePathStack_Push(s);
    instance->CreateTrackInstances(s->m_tracks, -3, mine->m_id, -1);
    SequencePathStack_Pop();
    // Inside the first key, so the position track applies and moves the instance from 1 to 10 in
    // x.
    instance->m_headPosition = 2.0f;
    SequenceUpdate(room);
    EXPECT_EQ(instance, mine->i_sequenceinstance);
    EXPECT_FLOAT_EQ(10.0f, mine->i_x);
    EXPECT_EQ(mine->m_id, instance->m_rootNodes->m_instanceID);
    Layer_RemoveElement(room, layer, e, true);
    EXPECT_EQ(0u, mine->m_instFlags & IF_MARKED);
    EXPECT_EQ(nullptr, mine->i_sequenceinstance);
}

TEST_F(InstanceTrackTest, MirroredTransformsAndLayerOffsets)
{
    const int32_t a = Object_Add();
    CLayer* moved = Layer_Create(room, 5, "moved");
    moved->m_x = 30.0f;
    moved->m_y = 40.0f;
    CLayerSequenceElement* offset = Place(TwoKeys(a, a, false), moved);
    SequenceUpdate(room);
    std::vector<CInstance*> made = Driven(InstanceOf(offset));
    // Stops before the first element is read, as indexing an empty vector is undefined.
    ASSERT_FALSE(made.empty());
    ASSERT_NE(nullptr, made[0]);
    EXPECT_FLOAT_EQ(30.0f, made[0]->i_x) << "an offset layer moves instances without a position track";
    EXPECT_FLOAT_EQ(40.0f, made[0]->i_y);

    // y mirrored: the angle (0) equals the node's rotation, so y stays mirrored.
    CLayerSequenceElement* yFlip = Place(TwoKeys(a, a, false));
    // Scale and flags are written straight to the element, as a script call would not be available
    // here; the update reads the flags and clears them.
    yFlip->m_yscale = -1.0f;
    yFlip->m_changedFlags = 0x8000 | 0x100;
    SequenceUpdate(room);
    made = Driven(InstanceOf(yFlip));
    ASSERT_NE(nullptr, made[0]);
    EXPECT_NEAR(0.0f, made[0]->i_imageangle, 1e-3);
    EXPECT_FLOAT_EQ(1.0f, made[0]->i_imagescalex);
    EXPECT_FLOAT_EQ(-1.0f, made[0]->i_imagescaley);

    // x mirrored: the angle reads 180 away from the node's, so x is mirrored and the angle turned.
    CLayerSequenceElement* xFlip = Place(TwoKeys(a, a, false));
    xFlip->m_xscale = -1.0f;
    xFlip->m_changedFlags = 0x8000 | 0x100;
    SequenceUpdate(room);
    made = Driven(InstanceOf(xFlip));
    ASSERT_NE(nullptr, made[0]);
    // The turned angle may come out as a full circle, so it is reduced before it is compared with
    // 0.
    EXPECT_NEAR(0.0f, std::fmod(made[0]->i_imageangle, 360.0f), 1e-3);
    EXPECT_FLOAT_EQ(-1.0f, made[0]->i_imagescalex);
    EXPECT_FLOAT_EQ(1.0f, made[0]->i_imagescaley);
    EXPECT_EQ(0u, xFlip->m_changedFlags);
}

// ---- Audio tracks, through a recording of the audio calls ----

struct AudioRecord
{
    // Each audio call is written down as text in the order it was made, so a test can compare a
    // whole update at once.
    std::vector<std::string> calls;
    int32_t emitter = 7;     // what the next emitter is (-1: audio off)
    int32_t nextVoice = 400001;
    int32_t playAnswer = 0;  // 0: a new voice; otherwise this value (0 for an unloaded group: -2)
    // Filled by pause and emptied by resume. The playback code asks it through the paused query,
    // which is how a second pause is found to be unnecessary.
    std::set<int32_t> paused;
};
// The recording functions are lambdas without captures and have no other way to reach the record,
// so this has to be set before one of them is called.
AudioRecord* s_audio = nullptr;

std::string Fmt(const char* format, ...)
{
    // vsnprintf cuts longer texts off at 127 characters; the call texts here are well below that.
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const SequenceAudioCalls kRecording = {
    [] { s_audio->calls.push_back("create"); return s_audio->emitter; },
    [](int32_t e) { s_audio->calls.push_back(Fmt("free %d", e)); },
    [](int32_t v) { return s_audio->paused.count(v) != 0; },
    [](int32_t v) { s_audio->paused.insert(v); s_audio->calls.push_back(Fmt("pause %d", v)); },
    [](int32_t v) { s_audio->paused.erase(v); s_audio->calls.push_back(Fmt("resume %d", v)); },
    [](int32_t e, int32_t sound, double loop, double priority) {
        // Handing out rising numbers lets the tests tell a restarted sound from one that kept
        // playing. An answer of -2 is turned into voice 0, and another value that is not 0 into
        // -1.
        const int32_t voice = s_audio->playAnswer == 0 ? s_audio->nextVoice++ : (s_audio->playAnswer == -2 ? 0 : -1);
        s_audio->calls.push_back(Fmt("play %d on %d loop %g priority %g -> %d", sound, e, loop, priority, voice));
        return voice;
    },
    [](int32_t e, float g) { s_audio->calls.push_back(Fmt("gain %d %.3f", e, g)); },
    [](int32_t e, float p) { s_audio->calls.push_back(Fmt("pitch %d %.3f", e, p)); },
    [](int32_t e, float x, float y, float z) { s_audio->calls.push_back(Fmt("at %d %.1f %.1f %.1f", e, x, y, z)); },
    [](int32_t v, float t) { s_audio->calls.push_back(Fmt("seek %d %.3f", v, t)); },
    [](int32_t v) { s_audio->calls.push_back(Fmt("stop %d", v)); },
};

class AudioTrackTest : public PlaybackTest
{
  protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        s_audio = &record;
        g_SequenceAudio = kRecording;
    }
    void TearDown() override
    {
        // The base class removes the elements first, which still stops voices and frees emitters
        // through the recording. Only after that can the default calls return and the record be
        // let go.
        PlaybackTest::TearDown();
        g_SequenceAudio = Sequence_DefaultAudioCalls();
        s_audio = nullptr;
    }
    // Speed 30 per second at 60 frames a second: half a frame per update; one audio key [10, 30).
    CLayerSequenceElement* Sequenced(int32_t sound, int32_t loopmode = 1)
    {
        CSequence* s = NewSequence(loopmode, 100.0f, 30.0f, 0);
        track = SequenceTrack_New(TRACK_AUDIO);
        auto* key = AddKey<CAudioTrackKey>(track, 10.0f, 0, 20.0f);
        key->m_soundIndex = sound;
        // The plays recorded with mode 1 show loop 0. The key in the restart test leaves the mode
        // as it was created and shows loop 1.
        key->m_playbackMode = 1;
        AddTrack(s, track);
        return Place(s);
    }
    // Also empties the record, so each comparison covers just the calls made since the one before.
    // Some tests call it only to discard what came earlier.
    std::string Calls()
    {
        std::string out;
        for (const std::string& c : record.calls)
            out += c + "; ";
        record.calls.clear();
        return out;
    }
    AudioRecord record;
    CSequenceBaseTrack* track = nullptr;
};

TEST_F(AudioTrackTest, TheSoundStartsAtTheOffsetOfTheHead)
{
    CLayerSequenceElement* e = Sequenced(3);
    CSequenceInstance* instance = InstanceOf(e);
    instance->m_headPosition = 15.5f;
    SequenceUpdate(room);
    // The update first moves the head to 16, which is 6 frames into the key; at 30 frames a second
    // the sound starts at 0.2 seconds.
    EXPECT_EQ("create; play 3 on 7 loop 0 priority 1 -> 400001; seek 400001 0.200; gain 7 1.000; pitch 7 1.000; "
              "at 7 0.0 0.0 0.0; ",
              Calls());
    EXPECT_EQ(7, instance->m_rootNodes->m_emitterIndex);
    EXPECT_EQ(400001, instance->m_rootNodes->m_soundIndex);
    // Moving on keeps the voice and follows the emitter.
    SequenceUpdate(room);
    EXPECT_EQ("gain 7 1.000; pitch 7 1.000; at 7 0.0 0.0 0.0; ", Calls());
    // Turning round restarts it, from the key's far end.
    instance->m_headDirection = -1.0f;
    instance->m_headPosition = 25.5f;
    SequenceUpdate(room);
    // The head is at 25 after the move. Backward the offset is counted from 29, one frame before
    // the key's end at 30: 4 / 30 = 0.133 seconds.
    EXPECT_EQ("stop 400001; play 3 on 7 loop 0 priority 1 -> 400002; seek 400002 0.133; gain 7 1.000; "
              "pitch 7 1.000; at 7 0.0 0.0 0.0; ",
              Calls());
    // Leaving the key stops it; pausing pauses and resuming resumes a playing voice.
    instance->m_headPosition = 40.0f;
    SequenceUpdate(room);
    EXPECT_EQ("stop 400002; ", Calls());
    EXPECT_EQ(-1, instance->m_rootNodes->m_soundIndex);
    instance->m_headDirection = 1.0f;
    instance->m_headPosition = 20.0f;
    SequenceUpdate(room);
    Calls();
    instance->PauseAudio();
    instance->PauseAudio();
    instance->ResumeAudio();
    // The second pause finds the voice paused already and makes no call.
    EXPECT_EQ("pause 400003; resume 400003; ", Calls());
    // Removal stops the voice and frees the emitter.
    Layer_RemoveElement(room, layer, e, true);
    // The voice is stopped before the emitter it plays on is freed.
    EXPECT_EQ("stop 400003; free 7; ", Calls());
}

TEST_F(AudioTrackTest, AStillHeadOrAWrapRestartsTheSound)
{
    CLayerSequenceElement* e = Sequenced(3);
    CSequenceInstance* instance = InstanceOf(e);
    // The first update starts the sound 2 frames into the key. The head then stands still, and the
    // next update stops the voice and starts a new one from the same offset.
    instance->m_headPosition = 12.0f;
    instance->m_speedScale = 0.0f;
    SequenceUpdate(room);
    Calls();
    SequenceUpdate(room);
    // Without a speed the offset is passed in frames as it stands.
    EXPECT_EQ("stop 400001; play 3 on 7 loop 0 priority 1 -> 400002; seek 400002 2.000; gain 7 1.000; "
              "pitch 7 1.000; at 7 0.0 0.0 0.0; ",
              Calls());
    // A loop whose head comes round into the key: it moved back against the voice.
    Layer_RemoveElement(room, layer, e, true);
    Calls();
    CSequence* loop = NewSequence(1, 20.0f, 30.0f, 0);
    CSequenceBaseTrack* whole = SequenceTrack_New(TRACK_AUDIO);
    AddKey<CAudioTrackKey>(whole, 0.0f, 0, 20.0f)->m_soundIndex = 4;
    AddTrack(loop, whole);
    CSequenceInstance* round = InstanceOf(Place(loop));
    round->m_headPosition = 19.0f;
    SequenceUpdate(room);
    Calls();
    // The head is at 19.5 after the first update. From 19.75 the step of 0.5 passes the end and
    // leaves it at 0.25, so the sound starts at 0.25 / 30 = 0.008 seconds.
    round->m_headPosition = 19.75f;
    SequenceUpdate(room); // 20.25 wraps to 0.25
    const std::string calls = Calls();
    EXPECT_NE(std::string::npos, calls.find("stop 400003; play 4 on 7 loop 1 priority 1 -> 400004; seek 400004 0.008;"))
        << calls;
}

TEST_F(AudioTrackTest, NothingPlaysWithoutASoundAnEmitterOrAVisibleTrack)
{
    CLayerSequenceElement* none = Sequenced(-1);
    InstanceOf(none)->m_headPosition = 15.0f;
    SequenceUpdate(room);
    EXPECT_EQ("", Calls()) << "sound -1 gets no emitter";

    record.emitter = -1;
    CLayerSequenceElement* off = Sequenced(3);
    InstanceOf(off)->m_headPosition = 15.0f;
    SequenceUpdate(room);
    // The silent element from before is still on the layer and again adds no call, so the single
    // create belongs to the new one.
    EXPECT_EQ("create; ", Calls()) << "audio off: no emitter, nothing played";
    record.emitter = 7;

    CLayerSequenceElement* hidden = Sequenced(3);
    CSequenceInstance* instance = InstanceOf(hidden);
    instance->m_headPosition = 15.0f;
    SequenceUpdate(room);
    Calls();
    // The member track is the one made by the latest Sequenced call, so only the third element is
    // hidden. The second is still inside its key, yet it makes no call now that emitters are to be
    // had: its failed creation is not tried again.
    CSequenceBaseTrack::SetVisible(track, false);
    SequenceUpdate(room);
    EXPECT_EQ("stop 400001; ", Calls());
    SequenceUpdate(room);
    EXPECT_EQ("", Calls());
}

TEST_F(AudioTrackTest, ASoundOfAnUnloadedGroupIsNeverTakenForAVoice)
{
    record.playAnswer = -2; // the audio call answers 0: every voice of sound 0
    CLayerSequenceElement* e = Sequenced(0);
    CSequenceInstance* instance = InstanceOf(e);
    instance->m_headPosition = 15.0f;
    SequenceUpdate(room);
    // No seek, gain or position follows the play, since there is no voice to apply them to.
    EXPECT_EQ("create; play 0 on 7 loop 0 priority 1 -> 0; ", Calls());
    EXPECT_EQ(7, instance->m_rootNodes->m_emitterIndex);
    // An answer of 0 is stored as -1. Kept as 0, it would address all voices of sound 0 when the
    // head leaves the key.
    EXPECT_EQ(-1, instance->m_rootNodes->m_soundIndex);
    instance->m_headPosition = 50.0f;
    SequenceUpdate(room);
    instance->PauseAudio();
    Layer_RemoveElement(room, layer, e, true);
    EXPECT_EQ("free 7; ", Calls()) << "no stop, pause or seek of sound 0";
}

TEST_F(AudioTrackTest, FinishingStopsTheVoices)
{
    CLayerSequenceElement* e = Sequenced(3, 0);
    CSequenceInstance* instance = InstanceOf(e);
    // Puts the end of the sequence just inside the key: the head goes from 29.5 to 30 and is
    // clamped to 29.8. The sound starts and the sequence finishes in the same update, so the stop
    // has to come after the play.
    g_SequenceManager.GetSequence(instance->m_sequence)->m_length = 29.8f;
    instance->m_headPosition = 29.5f;
    SequenceUpdate(room);
    EXPECT_TRUE(instance->m_finished);
    const std::string calls = Calls();
    EXPECT_NE(std::string::npos, calls.find("stop 400001; ")) << calls;
}

// ---- Sprites timed by a sequence ----

TEST_F(PlaybackTest, ASequenceSpriteMovesItsHeadByImageSpeedAndJumpsToAFrameAScriptSet)
{
    const int32_t index = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Data(index);
    ASSERT_NE(nullptr, sprite);
    sprite->num_subimages = 4;
    auto* s = new CSequence();
    // This sequence is not made by the manager, so it is put in the root container by hand and
    // taken out at the end.
    AddToRootContainer(s);
    s->m_loopmode = 1;
    s->m_length = 4.0f;
    s->m_playbackSpeed = 15.0f; // per second: a quarter frame a game frame at 60
    s->m_playbackSpeedType = 0;
    CSequenceBaseTrack* frames = SequenceTrack_New(TRACK_SPRITE_FRAMES);
    for (int32_t k = 0; k < 4; ++k)
        AddKey<CSpriteFramesTrackKey>(frames, float(k), 0)->m_imageIndex = k;
    AddTrack(s, frames);
    sprite->sequence = s;

    CInstance* instance = room->CreateInstance(Object_Add(), 0.0f, 0.0f);
    instance->SetSpriteIndex(index);
    instance->i_imagespeed = 2.0f;
    Instance_AdvanceAnimation(instance);
    // A quarter frame per game frame times the image speed of 2 gives 0.5.
    EXPECT_FLOAT_EQ(0.5f, instance->i_sequencehead);
    EXPECT_FLOAT_EQ(0.0f, instance->i_sequenceprevhead);
    // A script's image_index moves the head to that key.
    instance->SetImageIndex(2.0f);
    EXPECT_FLOAT_EQ(2.0f, instance->i_sequencehead);
    Instance_AdvanceAnimation(instance);
    EXPECT_FLOAT_EQ(2.5f, instance->i_sequencehead);
    // An index the head does not show (set behind its back) makes the head jump there first.
    instance->i_imageindex = 3.0f;
    Instance_AdvanceAnimation(instance);
    // The jump comes first and the normal step of 0.5 is added to it: 3, then 3.5.
    EXPECT_FLOAT_EQ(3.5f, instance->i_sequencehead);
    Instance_AdvanceAnimation(instance); // 4.0 wraps to 0 in the loop
    EXPECT_FLOAT_EQ(0.0f, instance->i_sequencehead);
    EXPECT_FLOAT_EQ(0.0f, Instance_ImageIndexToHead(instance, 0.0f));
    // Index 5 with 4 keys is one loop of length 4 plus key 1, which stands at frame 1.
    EXPECT_FLOAT_EQ(4.0f + 1.0f, Instance_ImageIndexToHead(instance, 5.0f)) << "one whole loop and a key";
    // The sprite is detached first, so that deleting it cannot reach the sequence.
    sprite->sequence = nullptr;
    RemoveFromRootContainer(s);
    Sprite_Delete(index);
}

// ---- The event members and moments ----

std::vector<std::pair<int, ZVObjectBase*>> s_memberCalls;
// One function per member number, so the recorded number tells which member ran. The self pointer
// is stored unread and only compared with the sequence instance.
template <int N> void F_Member(RValue&, CInstance* self, CInstance*, int32_t, RValue*)
{
    s_memberCalls.emplace_back(N, reinterpret_cast<ZVObjectBase*>(self));
}

// A method of a test built-in, stored under the member's name.
template <int N> void Bind(ZVObjectBase* holder, const char* member)
{
    const std::string name = "test_sequence_member_" + std::to_string(N);
    int32_t index = -1;
    // The registry outlives a single test, so an existing entry is used again instead of adding a
    // second under the same name.
    if (!BuiltinRegistry_Find(name.c_str(), &index))
        index = BuiltinRegistry_Add(name.c_str(), F_Member<N>, 0, 0);
    RValue args[2];
    args[0].pObj = nullptr;
    // An object value holding null, given in the place of the method's own self. The test then
    // expects the self that the event call passes in.
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    SetRealValue(&args[1], double(index));
    RValue method;
    SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, args);
    ASSERT_EQ(VALUE_OBJECT, method.kind & KIND_MASK);
    holder->AddValueProperty(member, &method, 0);
    FreeValue(&method);
}

TEST_F(PlaybackTest, EventMembersRunAtTheirPointsWithTheInstanceAsSelf)
{
    s_memberCalls.clear();
    CSequence* s = NewSequence(1, 100.0f, 1.0f, 1);
    Bind<0>(s, "event_create");
    Bind<1>(s, "event_destroy");
    Bind<3>(s, "event_step");
    Bind<4>(s, "event_step_begin");
    Bind<5>(s, "event_step_end");
    Bind<6>(s, "event_async_system");
    Bind<7>(s, "event_broadcast_message");
    Bind<12>(s, "event_clean_up");
    Keyframe* moment = AddEventKey(s->m_momentKeyframes, KEY_MOMENT, 0.5f);
    Bind<16>(Keyframe_FirstKey(moment), "event");
    CLayerSequenceElement* e = Place(s);
    CSequenceInstance* instance = InstanceOf(e);
    SequenceUpdate(room); // 0 -> 1 crosses the moment
    // The first five pairs reach the members numbered 4, 3, 5, 6 and 7 in that order. The last
    // three bring no call, which the exact comparison of the order confirms.
    for (auto [type, number] : std::vector<std::pair<int, int>>{{3, 1}, {3, 0}, {3, 2}, {7, 75}, {7, 76}, {7, 62}, {3, 4}, {0, 0}})
        g_SequenceManager.PerformRoomEvent(room, type, number);
    // Destroy is performed here by hand, while the clean-up member runs from the removal of the
    // element below.
    g_SequenceManager.PerformInstanceEvent(instance, 1, 0);
    g_SequenceManager.PerformInstanceEvent(instance, 7, 76); // not an instance event
    instance->PauseAudio();
    g_SequenceManager.PerformRoomEvent(room, 3, 0); // paused: nothing
    Layer_RemoveElement(room, layer, e, true);
    std::vector<int> order;
    for (const auto& [n, self] : s_memberCalls)
    {
        order.push_back(n);
        EXPECT_EQ(instance, self) << n;
    }
    EXPECT_EQ((std::vector<int>{0, 16, 4, 3, 5, 6, 7, 1, 12}), order);
    // A member that holds no method is passed over.
    s_memberCalls.clear();
    // Replaces the method under that name with a number, so the lookup finds a member that cannot
    // be called. Only the create member is left to run.
    s->AddRealProperty("event_step", -1.0, 0);
    CLayerSequenceElement* again = Place(s);
    g_SequenceManager.PerformRoomEvent(room, 3, 0);
    EXPECT_EQ((std::vector<int>{0}), [] {
        std::vector<int> v;
        for (const auto& c : s_memberCalls)
            v.push_back(c.first);
        return v;
    }());
    (void)again;
}

// ---- Message dispatch and its event_data maps ----

struct SeenMap
{
    // The texts are copied while the handler runs, because the map is destroyed before the test
    // can look at it.
    int32_t id;
    std::string message, type;
    double element;
};
std::vector<SeenMap> s_seen;
bool s_replaceMap = false;
int32_t s_replacement = -1;

const RValue* MapValue(int32_t map, const char* key)
{
    // Gives null for a map that does not exist as well as for a missing key. The result points
    // into the map and must not be used after the map is destroyed.
    const CDS_Map* m = DS_GetMap(map);
    RValue k;
    SetUndefined(&k);
    InitStringValue(&k, key);
    const DsMapEntry* entry = m != nullptr ? m->Find(&k) : nullptr;
    FreeValue(&k);
    return entry != nullptr ? &entry->value : nullptr;
}

std::string MapText(int32_t map, const char* key)
{
    const RValue* v = MapValue(map, key);
    // A missing key and a value that is not a string both give an empty text, which the comparison
    // then reports.
    return v != nullptr && (v->kind & KIND_MASK) == VALUE_STRING ? std::string(v->pRefString->Get()) : "";
}

void F_SeeMessage(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    const int32_t id = Event_CurrentDataMapId();
    const RValue* element = MapValue(id, "element_id");
    // The -9 stands for a map without an element id and cannot be mistaken for a real one.
    s_seen.push_back({id, MapText(id, "message"), MapText(id, "event_type"), element != nullptr ? element->val : -9});
    if (s_replaceMap)
    {
        // Frees the id while the message is still being handled and then makes a new map, which
        // the test expects to receive that same id.
        DsMap_Destroy(id);
        s_replacement = CreateDsMap(1, "mine", 1.0, nullptr);
    }
}

TEST_F(PlaybackTest, EachMessageIsBroadcastWithItsOwnMap)
{
    s_seen.clear();
    CSequence* s = NewSequence(1, 100.0f, 1.0f, 1);
    Keyframe* k = AddEventKey(s->m_messageEventKeyframes, KEY_MESSAGE_EVENT, 0.5f);
    auto* key = static_cast<CMessageEventKey*>(Keyframe_FirstKey(k));
    // One key carries three messages, so a single crossing has to run the handler three times,
    // each with a map of its own.
    key->m_eventCount = 3;
    key->m_events = static_cast<char**>(MEM_ALLOC(3 * sizeof(char*)));
    key->m_events[0] = StringDuplicate("one");
    key->m_events[1] = StringDuplicate("two");
    key->m_events[2] = StringDuplicate("three");
    int32_t index = -1;
    if (!BuiltinRegistry_Find("test_sequence_see_message", &index))
        index = BuiltinRegistry_Add("test_sequence_see_message", F_SeeMessage, 0, 0);
    RValue args[2];
    args[0].pObj = nullptr;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    SetRealValue(&args[1], double(index));
    RValue method;
    SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, args);
    s->AddValueProperty("event_broadcast_message", &method, 0);
    FreeValue(&method);
    CLayerSequenceElement* e = Place(s);
    // Outside a message there is no current map; the same check after the update shows that the
    // last one has been reset.
    EXPECT_EQ(-1, Event_CurrentDataMapId());
    SequenceUpdate(room);
    ASSERT_EQ(3u, s_seen.size());
    const char* texts[] = {"one", "two", "three"};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(texts[i], s_seen[i].message);
        EXPECT_EQ("sequence event", s_seen[i].type);
        EXPECT_EQ(double(e->m_id), s_seen[i].element);
        EXPECT_EQ(nullptr, DS_GetMap(s_seen[i].id)) << "destroyed when its message is done";
    }
    EXPECT_EQ(-1, Event_CurrentDataMapId());

    // A handler that destroys the map and makes one under the same id keeps it.
    s_seen.clear();
    s_replaceMap = true;
    key->m_eventCount = 1;
    // Puts the head back so that the move from 0 to 1 crosses the key at 0.5 again.
    InstanceOf(e)->m_headPosition = 0.0f;
    SequenceUpdate(room);
    s_replaceMap = false;
    ASSERT_EQ(1u, s_seen.size());
    EXPECT_EQ(s_seen[0].id, s_replacement);
    // The id alone does not tell the handler's new map from the one made for the message, so
    // destroying by id afterwards would take the wrong one.
    EXPECT_NE(nullptr, DS_GetMap(s_replacement));
    DsMap_Destroy(s_replacement);
    // Back to the number of strings the array holds, so the count and the allocation agree again
    // when the key is released.
    key->m_eventCount = 3;
}

TEST_F(PlaybackTest, AGraphicKeyAddsItsSpriteOriginOncePerEvaluation)
{
    const int32_t index = Sprite_CreateEmpty();
    CSprite* sprite = Sprite_Data(index);
    ASSERT_NE(nullptr, sprite);
    sprite->xoffset = 5;
    sprite->yoffset = 3;
    CSequence* s = NewSequence(1, 100.0f, 0.0f, 1);
    CSequenceBaseTrack* g = SequenceTrack_New(TRACK_GRAPHIC);
    AddKey<CGraphicTrackKey>(g, 0.0f, 0, 100.0f)->m_spriteIndex = index;
    CSequenceBaseTrack* missing = SequenceTrack_New(TRACK_GRAPHIC);
    // An index far past the sprite just made, so the lookup finds no sprite for it.
    AddKey<CGraphicTrackKey>(missing, 0.0f, 0, 100.0f)->m_spriteIndex = index + 100;
    AddTrack(s, missing);
    // Added last and therefore first in the list: its node comes first, and the one with the
    // missing sprite is its sibling.
    AddTrack(s, g);
    CLayerSequenceElement* e = Place(s);
    for (int frame = 0; frame < 3; ++frame)
        SequenceUpdate(room); // the head stands still: evaluated once, then only the sprite step
    TrackEvalNode* node = InstanceOf(e)->m_rootNodes;
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(index, node->m_spriteIndex);
    // Three updates leave the origin at 5. Adding the sprite's offset each time would give 15.
    EXPECT_FLOAT_EQ(5.0f, node->m_xorigin) << "a still head must not add the origin again";
    EXPECT_FLOAT_EQ(3.0f, node->m_yorigin);
    ASSERT_NE(nullptr, node->m_nextSibling);
    EXPECT_EQ(-1, node->m_nextSibling->m_spriteIndex) << "a key whose sprite is gone";
    EXPECT_FLOAT_EQ(0.0f, node->m_nextSibling->m_xorigin);
    Sprite_Delete(index);
}
} // namespace
