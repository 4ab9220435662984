/*
 * Checks how tracks are created, linked, keyed, nested and freed. SequenceTrack_New gives each
 * track the next id and enters it in the map behind TrackIdMap, which link tags are later resolved
 * through. A linked track shows the keyframes at the end of its chain while its own store stays
 * untouched. Ids run on from track to track, so the tests compare them relative to each other and
 * not with fixed numbers.
 */
#include "Files/TimeLine/TimeLine_Track.h"

#include <gtest/gtest.h>

#include <vector>

#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "TimeLine_LoadTestKit.h"

namespace
{
class TrackTest : public seqkit::SequenceObjectTest
{
};

// Puts one key, on channel 0, in a new keyframe that covers length frames from frame. The ASSERT
// returns from this helper only, so a refused keyframe marks the test as failed but lets it run
// on.
void AddSpriteFrame(CSequenceBaseTrack* track, float frame, float length, int32_t image, bool stretch = false)
{
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    auto* key = static_cast<CSpriteFramesTrackKey*>(TrackKey_New(KEY_SPRITE_FRAMES));
    key->m_channel = 0;
    key->m_imageIndex = image;
    channels->Insert(0, key);
    ASSERT_TRUE(track->GetKeyframeStore()->AddKeyframe(stretch, false, channels, frame, length));
}
} // namespace

TEST_F(TrackTest, TracksTakeConsecutiveIdsAndEveryTypeItsClass)
{
    const int32_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17};
    int32_t previous = -1;
    for (int32_t type : types)
    {
        SCOPED_TRACE(type);
        CSequenceBaseTrack* t = SequenceTrack_New(type);
        ASSERT_NE(t, nullptr);
        // The first id is not known in advance, so only the later ones are compared, each with the
        // one before it.
        if (previous >= 0)
        {
            EXPECT_EQ(t->m_trackId, previous + 1);
        }
        previous = t->m_trackId;
        EXPECT_EQ(t->m_type, type);
        EXPECT_EQ(t->m_kind, OBJECT_KIND_TRACK);
        EXPECT_EQ(t->GetKeyframeStore() != nullptr, SequenceTrack_HasStore(type));
        if (t->GetKeyframeStore() != nullptr)
        {
            EXPECT_EQ(t->GetKeyframeStore()->m_keyKind, type);
        }
        EXPECT_EQ(*TrackIdMap().FindValue(t->m_trackId), t);
    }
    for (int32_t type : {0, 12, 15, 16, 18, -1})
        EXPECT_EQ(SequenceTrack_New(type), nullptr) << type;
    EXPECT_EQ(SequenceTrack_TypeOfWord("ClipMask_Subject"), TRACK_CLIP_MASK_SUBJECT);
    // An unknown word gives 0, which is also a type that SequenceTrack_New refuses.
    EXPECT_EQ(SequenceTrack_TypeOfWord("graphictrack"), 0);
}

TEST_F(TrackTest, ALinkToALaterIdResolvesOnceTheTargetExistsAndThenStays)
{
    CSequenceBaseTrack* linked = SequenceTrack_New(TRACK_GRAPHIC);
    // With id n for this track, the group below takes n + 1 and the target n + 2, so the link
    // points at an id that does not exist yet.
    linked->AddTag(new TagLink(linked->m_trackId + 2));
    EXPECT_EQ(linked->GetLinkedTrack(), nullptr);
    CSequenceBaseTrack* between = SequenceTrack_New(TRACK_GROUP);
    // A failed lookup must not be remembered, or the link would stay empty once the target is
    // made.
    EXPECT_EQ(linked->GetLinkedTrack(), nullptr);
    CSequenceBaseTrack* target = SequenceTrack_New(TRACK_GRAPHIC);
    EXPECT_EQ(linked->GetLinkedTrack(), target);
    AddSpriteFrame(target, 0, 1, 3); // the keyframe helper takes any store of keys
    EXPECT_EQ(linked->GetNumKeyframes(), 1) << "the chain's end shows its keyframes";
    EXPECT_EQ(linked->GetKeyframeStore()->m_count, 0) << "its own store stays as it was";
    SequenceTrack_New(TRACK_GRAPHIC);
    // With the target out of the map a fresh lookup would fail, so the answer can only come from
    // the pointer that the link kept. The entry is put back afterwards.
    TrackIdMap().Remove(target->m_trackId);
    EXPECT_EQ(linked->GetLinkedTrack(), target) << "cached";
    TrackIdMap().Insert(target->m_trackId, target);
    EXPECT_NE(between, nullptr);
}

TEST_F(TrackTest, ALinkChainThatComesBackEndsThereAndLogsOnce)
{
    CSequenceBaseTrack* a = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceBaseTrack* b = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceBaseTrack* c = SequenceTrack_New(TRACK_GRAPHIC);
    a->AddTag(new TagLink(b->m_trackId));
    b->AddTag(new TagLink(c->m_trackId));
    c->AddTag(new TagLink(a->m_trackId));
    seqkit::LogCapture log;
    // The chain runs a, b, c and back to a, so c is the last track before it repeats.
    EXPECT_EQ(a->LastLinked(), c);
    EXPECT_EQ(a->GetLinkedKeyframeStore(), c->GetKeyframeStore());
    EXPECT_EQ(a->GetNumKeyframes(), 0);
    // Three calls above ask for the end of the looped chain, yet the message appears once.
    EXPECT_EQ(log.Count("links back"), 1) << log.Text();
    // The collector's walk follows the same chain.
    gckit::FullCollect();
}

TEST_F(TrackTest, SameKindTagsReplaceAndGroupsHaveNoStore)
{
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_GROUP);
    t->AddTag(new TagLink(7));
    t->AddTag(new TagLink(8));
    EXPECT_EQ(t->m_tags->Count(), 1);
    // Tags are filed by kind, so the link to 8 took the place of the link to 7.
    EXPECT_EQ(static_cast<TagLink*>(*t->m_tags->FindValue(TAG_LINK))->m_linkedTrackId, 8);
    EXPECT_TRUE(t->IsVisible());
    EXPECT_EQ(t->GetNumKeyframes(), 0);
    EXPECT_EQ(t->GetKeyframeStoreMember(), nullptr);
}

TEST_F(TrackTest, SpriteFramesGiveAnImageIndexOverTheirKeys)
{
    auto* none = static_cast<CSequenceSpriteFramesTrack*>(SequenceTrack_New(TRACK_SPRITE_FRAMES));
    EXPECT_EQ(none->EvaluateImageIndex(2.0f), -1.0f);

    auto* one = static_cast<CSequenceSpriteFramesTrack*>(SequenceTrack_New(TRACK_SPRITE_FRAMES));
    AddSpriteFrame(one, 2, 4, 5);
    // The key starts at 2 and lasts 4 frames, so frame 3 is a quarter of the way: 5 + 1/4.
    EXPECT_EQ(one->EvaluateImageIndex(3.0f), 5.25f) << "the last key advances one image over its length";
    EXPECT_EQ(one->EvaluateImageIndex(20.0f), -1.0f) << "no key covers the head";
    auto* zero = static_cast<CSequenceSpriteFramesTrack*>(SequenceTrack_New(TRACK_SPRITE_FRAMES));
    AddSpriteFrame(zero, 2, 0, 5, true);
    // Half a frame past the start, over a length taken as 1, gives 5 + 0.5 and avoids a division
    // by zero.
    EXPECT_EQ(zero->EvaluateImageIndex(2.5f), 5.5f) << "a zero length counts as one frame";

    auto* two = static_cast<CSequenceSpriteFramesTrack*>(SequenceTrack_New(TRACK_SPRITE_FRAMES));
    AddSpriteFrame(two, 0, 10, 2);
    AddSpriteFrame(two, 10, 10, 6);
    // Frame 5 is halfway from image 2 to image 6, so 2 + 4 * 0.5 is 4. The second key has none
    // after it, so frame 15 gives 6 + 5/10.
    EXPECT_EQ(two->EvaluateImageIndex(5.0f), 4.0f) << "between the two keys' images";
    EXPECT_EQ(two->EvaluateImageIndex(15.0f), 6.5f);
}

TEST_F(TrackTest, FreedTracksLeaveTheIdMapAndTheirCurvesTheTable)
{
    CSequenceBaseTrack* t = SequenceTrack_New(TRACK_GROUP);
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    t->AddEmbeddedCurve(curve);
    EXPECT_EQ(t->FindEmbeddedCurve(curve->m_index), curve);
    EXPECT_EQ(t->FindEmbeddedCurve(curve->m_index + 1), nullptr);
    // Read now because the track is gone after the collection and t must not be used any more.
    const int32_t id = t->m_trackId;
    // Nothing holds the track: the collector frees it.
    gckit::FullCollect();
    EXPECT_EQ(TrackIdMap().FindValue(id), nullptr);
    // The embedded curve goes with its track, which leaves the curve table empty.
    EXPECT_EQ(g_AnimCurveManager.m_curves.m_used, 0);
}

TEST_F(TrackTest, SubTracksAddAtTheFrontAndAreFoundByParameter)
{
    CSequenceBaseTrack* parent = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceBaseTrack* subs[3];
    for (int i = 0; i < 3; ++i)
    {
        subs[i] = SequenceTrack_New(TRACK_REAL);
        // The first two tracks share a parameter, so the search below has two candidates and its
        // order shows.
        subs[i]->m_subType = i == 2 ? SUBTYPE_POSITION : SUBTYPE_SCALE;
        parent->AddSubTrack(subs[i]);
    }
    EXPECT_EQ(parent->m_tracks, subs[2]);
    EXPECT_EQ(parent->m_lastTrack, subs[0]);
    EXPECT_EQ(subs[1]->m_prevSibling, subs[2]);
    // Adding at the front leaves the order 2, 1, 0, so the second track made is met before the
    // first.
    EXPECT_EQ(parent->FindSubTrack(SUBTYPE_SCALE), subs[1]) << "the first from the head";
    EXPECT_EQ(parent->FindSubTrack(SUBTYPE_ROTATION), nullptr);
}
