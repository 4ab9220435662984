/*
 * Writes track, sequence and curve records into memory, reads them back and checks the resulting
 * fields, the bytes consumed and the reports of damage. Track tests mostly go through Read, which
 * runs SequenceTrackFactory over one record and returns the track with the distance the cursor
 * moved. Sequence tests load a single record through LoadOne or hand a payload to the chunk
 * loaders. The sequence and curve managers are global tables, so the slot numbers expected here
 * hold only when a test starts with both empty.
 */
#include "Files/TimeLine/TimeLine_SequenceLoad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Support/Support_Bytes.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "TimeLine_LoadTestKit.h"

namespace
{
using seqkit::LogCapture;
using seqkit::RecordImage;

class SequenceLoadTest : public seqkit::SequenceObjectTest
{
};

constexpr uint32_t kSeqn = kit::Tag("SEQN");

// One track record read back: the track and where the cursor stopped, relative to the record.
struct ReadTrack
{
    CSequenceBaseTrack* track;
    // Bytes the reader consumed. It equals the record's size only when ok is true, since a failed
    // read may stop anywhere.
    int64_t length;
    bool ok;
};

// Puts lead filler bytes before the record, so a test can start it at any offset from a four-byte
// boundary. The image is a local, so callers look at the track after the image is gone.
ReadTrack Read(const kit::TrackInfo& info, uint32_t lead = 0)
{
    RecordImage image(kSeqn, [&](kit::GameDataWriter&, kit::ChunkBuilder& c) {
        for (uint32_t i = 0; i < lead; ++i)
            c.U8(0xEE);
        kit::WriteTrackRecord(c, info);
    });
    SequenceCursor cursor = image.Cursor(image.recordAt + lead);
    CSequenceBaseTrack* track = SequenceTrackFactory(cursor);
    // At() counts from the start of the file, so the record's own start, filler included, is taken
    // off to leave just the record's length.
    return {track, int64_t(cursor.At()) - int64_t(image.recordAt + lead), cursor.Ok()};
}

kit::KeyframeInfo KeyAt(float frame, std::vector<kit::KeyInfo> keys, float length = 1, uint32_t stretch = 0)
{
    kit::KeyframeInfo k;
    k.frame = frame;
    k.length = length;
    k.stretch = stretch;
    k.keys = std::move(keys);
    return k;
}

// Null stands for a track without a store, a keyframe past the end or a channel with no key. A
// negative keyframe is not checked for, so callers must pass 0 or more.
CTrackKeyBase* KeyOf(CSequenceBaseTrack* track, int32_t keyframe, int32_t channel)
{
    CKeyFrameStore* store = track->GetKeyframeStore();
    if (store == nullptr || keyframe >= store->m_count)
        return nullptr;
    CTrackKeyBase** key = store->m_keyframes[keyframe]->m_channels->FindValue(channel);
    return key != nullptr ? *key : nullptr;
}

// Point p of channel i holds p and 10 * i + p, so point 2 of channel 1 is (2, 12) and values from
// different channels can be told apart. With points at 0 the channels are there but empty.
kit::AnimCurveInfo Curve(int channels, int points)
{
    kit::AnimCurveInfo c;
    for (int i = 0; i < channels; ++i)
    {
        kit::CurveChannelInfo ch;
        ch.name = "ch" + std::to_string(i);
        for (int p = 0; p < points; ++p)
            ch.points.push_back({float(p), float(10 * i + p), 0, 0, 0, 0});
        c.channels.push_back(ch);
    }
    return c;
}
} // namespace

// Each fixture's length is the record's exact size, so a reader that takes a word too many or too
// few for any part stops elsewhere.
TEST_F(SequenceLoadTest, TrackRecordsHaveTheirExactSizes)
{
    struct Case
    {
        const char* what;
        kit::TrackInfo info;
        int64_t length;
    };
    kit::TrackInfo group;
    kit::TrackInfo tagged;
    tagged.tags = {{1, 0}, {0, 12}, {2, 0}};
    kit::TrackInfo kind5;
    kind5.tags = {{5, 0}};
    kit::TrackInfo zeroCurve;
    zeroCurve.curves = {kit::EmbeddedCurveInfo{"", {}}};
    kit::TrackInfo curve;
    curve.curves = {kit::EmbeddedCurveInfo{"LCAnimCurve", Curve(2, 3)}};
    // A bare group record is 32 bytes. Tags take one word each, but kind 0 has an id word as well:
    // 4 + 8 + 4 = 16. The embedded curve is a type word, 8 bytes of its own, then 16 for each
    // channel and 24 for each point, so the last record has 32 + 4 + 8 + 2 * (16 + 72) = 220
    // bytes.
    const std::vector<Case> cases = {
        {"group track", group, 32},
        {"tags {1, 0 with id 12, 2}", tagged, 32 + 16},
        {"kind-5 tag", kind5, 32 + 4},
        {"0 embedded-curve word", zeroCurve, 32 + 4},
        {"embedded curve of 2 channels of 3 points", curve, 32 + 4 + 8 + 2 * (16 + 3 * 24)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ReadTrack r = Read(c.info);
        ASSERT_TRUE(r.ok);
        ASSERT_NE(r.track, nullptr);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.track->m_type, TRACK_GROUP);
        EXPECT_EQ(r.track->m_tracks, nullptr);
    }
}

TEST_F(SequenceLoadTest, TagsMakeTracksInvisibleDisabledAndLinked)
{
    kit::TrackInfo tagged;
    tagged.tags = {{1, 0}, {0, 12}, {2, 0}};
    const ReadTrack r = Read(tagged);
    ASSERT_NE(r.track, nullptr);
    EXPECT_FALSE(r.track->IsVisible());
    EXPECT_FALSE(r.track->IsEnabled());
    // FindValue returns a pointer to the stored pointer, so it is checked for null before the tag
    // itself is reached.
    TrackTag** link = r.track->m_tags->FindValue(TAG_LINK);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(static_cast<TagLink*>(*link)->m_linkedTrackId, 12);

    kit::TrackInfo kind5;
    kind5.tags = {{5, 0}, {0, 3}, {0, 9}};
    const ReadTrack k = Read(kind5);
    ASSERT_NE(k.track, nullptr);
    EXPECT_TRUE(k.track->IsVisible());
    EXPECT_TRUE(k.track->IsEnabled());
    EXPECT_EQ(k.track->m_tags->Count(), 1) << "kind 5 adds nothing; the later link replaces the earlier";
    EXPECT_EQ(static_cast<TagLink*>(*k.track->m_tags->FindValue(TAG_LINK))->m_linkedTrackId, 9);

    kit::TrackInfo plain;
    const ReadTrack p = Read(plain);
    EXPECT_TRUE(p.track->IsVisible());
    EXPECT_TRUE(p.track->IsEnabled());
    // A group track has no keyframe store at all, and GetNumKeyframes must answer 0 for it instead
    // of failing.
    EXPECT_EQ(p.track->GetKeyframeStore(), nullptr);
    EXPECT_EQ(p.track->GetNumKeyframes(), 0);
}

TEST_F(SequenceLoadTest, KeyframeListsAlignToFourFromTheFileStart)
{
    kit::TrackInfo graphic;
    graphic.type = "GraphicTrack";
    graphic.keyframes = {KeyAt(4, {kit::GraphicKey(0, 7)})};
    for (uint32_t lead = 0; lead < 4; ++lead)
    {
        SCOPED_TRACE(lead);
        const ReadTrack r = Read(graphic, lead);
        ASSERT_TRUE(r.ok);
        // A lead of 1 needs 3 bytes of padding and a lead of 3 needs 1. The outer remainder turns
        // the 4 that a lead of 0 would give into 0. Lead alone decides the padding because the
        // image puts recordAt on a four-byte boundary and the 32 bytes before the list keep that
        // offset.
        const int64_t pad = (4 - lead % 4) % 4;
        // After the padding come 4 bytes of count, 20 for the keyframe and 8 for its one key. With
        // a lead of 1 that is 32 + 3 + 4 + 20 + 8 = 67.
        EXPECT_EQ(r.length, 32 + pad + 4 + 20 + 8);
        ASSERT_EQ(r.track->GetNumKeyframes(), 1);
        EXPECT_EQ(r.track->GetKeyframeStore()->m_keyframes[0]->m_frame, 4.0f);
        EXPECT_EQ(static_cast<CGraphicTrackKey*>(KeyOf(r.track, 0, 0))->m_spriteIndex, 7);
    }
}

TEST_F(SequenceLoadTest, ParameterTrackListsStartWithTheirInterpolation)
{
    kit::TrackInfo real;
    real.type = "RealTrack";
    real.interpolation = 1;
    real.keyframes = {KeyAt(0, {kit::RealKey(0, 2.5f)}), KeyAt(6, {kit::RealKey(1, 4.0f, 2)})};
    const ReadTrack r = Read(real);
    ASSERT_TRUE(r.ok);
    // The interpolation word and the count take 4 bytes each, then each keyframe is 20 bytes plus
    // a 16-byte key: 32 + 8 + 72 = 112. A reader that skipped the interpolation word would take
    // its value, 1, for the keyframe count.
    EXPECT_EQ(r.length, 32 + 4 + 4 + 2 * (20 + 16));
    auto* track = static_cast<CSequenceRealTrack*>(r.track);
    EXPECT_EQ(track->m_interpolation, 1);
    ASSERT_EQ(track->GetNumKeyframes(), 2);
    // The second key sits on channel 1, so it is looked up by its channel number and not by its
    // place in the keyframe.
    auto* second = static_cast<CRealTrackKey*>(KeyOf(track, 1, 1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->m_value, 4.0f);
    EXPECT_EQ(second->m_curve.index, 2);

    kit::TrackInfo colour;
    colour.type = "ColourTrack";
    colour.keyframes = {KeyAt(1, {kit::WithCurve(kit::ColourKey(0, 0x80FF0000u), Curve(1, 2))})};
    const ReadTrack c = Read(colour);
    ASSERT_TRUE(c.ok);
    // The embedded curve follows its 16-byte key with 8 bytes of its own, 16 for the channel and
    // 48 for two points, which makes 148 in all. Unlike a curve embedded in a track, it has no
    // extra type word in front.
    EXPECT_EQ(c.length, 32 + 8 + 20 + 16 + 8 + 16 + 2 * 24);
    auto* key = static_cast<CColorTrackKey*>(KeyOf(c.track, 0, 0));
    EXPECT_EQ(key->m_colour, 0x80FF0000u);
    ASSERT_NE(key->m_curve.embeddedCurve, nullptr);
    EXPECT_EQ(key->m_curve.embeddedCurve->m_index, -1) << "a key's curve stays outside the table";
    EXPECT_EQ(key->m_curve.embeddedCurve->m_channels[0]->m_points.size(), 2u);
}

TEST_F(SequenceLoadTest, KeyWordsReadAsTheirKindsSay)
{
    struct Case
    {
        const char* type;
        kit::KeyInfo key;
        int64_t size;
    };
    // The last column is the size of the key alone. The two bool words differ only in their lowest
    // byte, and neither is zero, so a reader testing the whole word would get 0x100 wrong.
    const std::vector<Case> cases = {
        {"BoolTrack", kit::BoolKey(0, 0x101), 8},
        {"BoolTrack", kit::BoolKey(0, 0x100), 8},
        {"TextTrack", kit::TextKey(0, "hi", 2, 0x0102, 3), 20},
        {"TextTrack", kit::TextKey(0, "", 1, 0, -1), 20},
        {"StringTrack", kit::StringKey(0, "words"), 8},
        {"AudioTrack", kit::AudioKey(0, 4, 5, 1), 16},
        {"InstanceTrack", kit::InstanceKey(0, 9), 8},
        {"SequenceTrack", kit::SequenceKey(0, 2), 8},
        {"SpriteFramesTrack", kit::SpriteFramesKey(0, 6), 8},
    };
    // Filled in the order of the cases, and the casts below pick keys by position: 2 and 3 are
    // text keys, 5 is the audio key. A case put in or moved above must move those numbers too.
    std::vector<CTrackKeyBase*> keys;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        kit::TrackInfo t;
        t.type = c.type;
        t.keyframes = {KeyAt(0, {c.key})};
        const ReadTrack r = Read(t);
        ASSERT_TRUE(r.ok);
        // These tracks have only the 4-byte count before the first keyframe, with no interpolation
        // word. The text key, for example, gives 32 + 4 + 20 + 20 = 76.
        EXPECT_EQ(r.length, 32 + 4 + 20 + c.size);
        keys.push_back(KeyOf(r.track, 0, 0));
        ASSERT_NE(keys.back(), nullptr);
    }
    EXPECT_TRUE(static_cast<CBoolTrackKey*>(keys[0])->m_value) << "the lowest byte of 0x101";
    EXPECT_FALSE(static_cast<CBoolTrackKey*>(keys[1])->m_value) << "the lowest byte of 0x100";
    auto* text = static_cast<CTextTrackKey*>(keys[2]);
    EXPECT_FALSE(text->m_wrap) << "only 1 wraps";
    EXPECT_STREQ(text->m_text, "hi");
    EXPECT_EQ(text->m_alignment, 0x0102u);
    EXPECT_EQ(text->m_fontIndex, 3);
    EXPECT_TRUE(static_cast<CTextTrackKey*>(keys[3])->m_wrap);
    EXPECT_EQ(static_cast<CTextTrackKey*>(keys[3])->m_text, nullptr);
    EXPECT_STREQ(static_cast<CStringTrackKey*>(keys[4])->m_value, "words");
    auto* audio = static_cast<CAudioTrackKey*>(keys[5]);
    EXPECT_EQ(audio->m_soundIndex, 4);
    EXPECT_EQ(audio->m_emitterIndex, 5);
    EXPECT_EQ(audio->m_playbackMode, 1);
    EXPECT_EQ(static_cast<CInstanceTrackKey*>(keys[6])->m_objectIndex, 9);
    EXPECT_EQ(static_cast<CSequenceTrackKey*>(keys[7])->m_sequence, 2);
    EXPECT_EQ(static_cast<CSpriteFramesTrackKey*>(keys[8])->m_imageIndex, 6);
}

TEST_F(SequenceLoadTest, ARepeatedFrameKeepsTheFirstKeyframeAndTheListIsReadToItsEnd)
{
    kit::TrackInfo graphic;
    graphic.type = "GraphicTrack";
    graphic.keyframes = {KeyAt(3, {kit::GraphicKey(0, 1)}), KeyAt(3, {kit::GraphicKey(0, 2)}),
                         KeyAt(5, {kit::GraphicKey(0, 3), kit::GraphicKey(1, 4)})};
    const ReadTrack r = Read(graphic);
    ASSERT_TRUE(r.ok);
    // The dropped keyframe still counts in the bytes: three keyframes of 20 and four keys of 8
    // after the 36 bytes in front make 128. A reader that stopped at the repeat would leave the
    // cursor inside the list.
    EXPECT_EQ(r.length, 32 + 4 + 3 * 20 + 4 * 8);
    ASSERT_EQ(r.track->GetNumKeyframes(), 2);
    // Sprite 1 shows that the first keyframe at frame 3 stayed; the repeat would have given 2.
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(KeyOf(r.track, 0, 0))->m_spriteIndex, 1);
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(KeyOf(r.track, 1, 1))->m_spriteIndex, 4);
}

TEST_F(SequenceLoadTest, SubTracksListInReverseFileOrderWithIdsInPreOrder)
{
    kit::TrackInfo root;
    root.name = "root";
    for (const char* name : {"A", "B", "C"})
    {
        kit::TrackInfo sub;
        sub.name = name;
        if (std::string(name) == "A")
            sub.tracks = {kit::TrackInfo{}};
        root.tracks.push_back(sub);
    }
    const ReadTrack r = Read(root);
    ASSERT_TRUE(r.ok);
    std::string order;
    std::vector<int32_t> ids;
    for (CSequenceBaseTrack* t = r.track->m_tracks; t != nullptr; t = t->m_nextSibling)
    {
        order += t->m_name;
        // Track ids go on counting from one track to the next, so only their distance from the
        // root's id is fixed.
        ids.push_back(t->m_trackId - r.track->m_trackId);
        EXPECT_EQ(t->m_parentTrack, r.track);
    }
    EXPECT_EQ(order, "CBA");
    // Ids are given out on the way down: root 0, A 1, A's sub-track 2, B 3, C 4. The list runs
    // backwards, so it shows 4, 3, 1.
    EXPECT_EQ(ids, (std::vector<int32_t>{4, 3, 1})) << "A's own sub-track took id 2";
    EXPECT_STREQ(r.track->m_lastTrack->m_name, "A");
}

// What nothing in a record can give the length of, and negative counts, end the load as damage.
TEST_F(SequenceLoadTest, RecordsWithoutALengthAreDamage)
{
    // A case breaks the record in one of two ways: damage changes the description before it is
    // written, while patch overwrites bytes of the finished image. The one not used is null and is
    // skipped.
    struct Case
    {
        const char* what;
        std::function<void(kit::TrackInfo&)> damage;
        std::function<void(kit::Bytes&, uint32_t)> patch;
    };
    // The patched offsets count from the start of the record, and 32 is the first word after the
    // fixed part, where a graphic track has its keyframe count. Four bytes of 0xFF read as -1.
    // Four of 0x7F read as 2139062143, a positive number far past the end of the image, so a check
    // for negative values alone would not catch it.
    const std::vector<Case> cases = {
        {"a type word that is no track type", [](kit::TrackInfo& t) { t.type = "FlyingTrack"; }, nullptr},
        {"an embedded curve of another type",
         [](kit::TrackInfo& t) { t.curves = {kit::EmbeddedCurveInfo{"LCPath", {}}}; }, nullptr},
        {"a negative tag count", nullptr, [](kit::Bytes& b, uint32_t at) { memset(b.data() + at + 20, 0xFF, 4); }},
        {"a negative sub-track count", nullptr,
         [](kit::Bytes& b, uint32_t at) { memset(b.data() + at + 28, 0xFF, 4); }},
        {"a type offset past the file", nullptr,
         [](kit::Bytes& b, uint32_t at) { memset(b.data() + at, 0x7F, 4); }},
        {"a keyframe count past the file", nullptr,
         [](kit::Bytes& b, uint32_t at) { memset(b.data() + at + 32, 0x7F, 4); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::TrackInfo t;
        // Set before the damage step, so that a case can replace the type with its own.
        t.type = "GraphicTrack";
        if (c.damage)
            c.damage(t);
        RecordImage image(kSeqn, [&](kit::GameDataWriter&, kit::ChunkBuilder& b) { kit::WriteTrackRecord(b, t); });
        if (c.patch)
            c.patch(image.bytes, image.recordAt);
        LogCapture log;
        SequenceCursor cursor = image.Cursor(image.recordAt);
        EXPECT_EQ(SequenceTrackFactory(cursor), nullptr);
        EXPECT_FALSE(cursor.Ok());
        EXPECT_TRUE(GameData_Damaged());
        EXPECT_NE(log.Text().find("in chunk SEQN"), std::string::npos) << log.Text();
        // The damage mark is global and stays set. Left in place, it would let the next case pass
        // its check without reporting anything.
        GameData_ClearDamage();
    }
}

// ---- Sequence records ----

namespace
{
// Loads the image's one record into a new sequence, which the manager makes. A failed load is
// noted with EXPECT, because ASSERT cannot be used in a function that returns a value, so the
// caller still gets the sequence.
CSequence* LoadOne(RecordImage& image)
{
    CSequence* sequence = g_SequenceManager.NewSequence();
    EXPECT_TRUE(sequence->LoadFromChunk(image.bytes.data() + image.recordAt, image.bytes.data(),
                                        image.bytes.data() + image.bytes.size(), kSeqn));
    return sequence;
}

// Makes a message keyframe with a single key on channel 0. The length goes into the file as given,
// so a test can see whether the loader keeps it.
kit::EventKeyframeInfo Message(float frame, float length, std::vector<std::string> events = {"go"})
{
    kit::EventKeyframeInfo k;
    k.frame = frame;
    k.length = length;
    k.messages = {kit::MessageKeyInfo{0, std::move(events)}};
    return k;
}
} // namespace

TEST_F(SequenceLoadTest, MessageKeyframesSnapToTheEndAndLoseTheirLength)
{
    struct Case
    {
        std::vector<float> frames;
        std::vector<float> loaded;
    };
    // The sequence is 60 long. A frame 0.0001 short of the end moves onto it, while one 0.1 short
    // stays where it is and remains a separate keyframe beside the one at 60.
    const std::vector<Case> cases = {{{59.9999f}, {60.0f}}, {{59.9f, 60.0f}, {59.9f, 60.0f}}};
    for (const Case& c : cases)
    {
        kit::SequenceInfo info;
        info.length = 60;
        for (float f : c.frames)
            info.messages.push_back(Message(f, 5));
        RecordImage image(kSeqn, [&](kit::GameDataWriter&, kit::ChunkBuilder& b) { kit::WriteSequenceRecord(b, info); });
        // A copy taken before loading, since the loader is given pointers into these same bytes.
        const kit::Bytes before = image.bytes;
        CSequence* s = LoadOne(image);
        ASSERT_EQ(s->m_messageEventKeyframes->m_count, int32_t(c.loaded.size()));
        for (size_t i = 0; i < c.loaded.size(); ++i)
        {
            EXPECT_EQ(s->m_messageEventKeyframes->m_keyframes[i]->m_frame, c.loaded[i]);
            EXPECT_EQ(s->m_messageEventKeyframes->m_keyframes[i]->m_length, 0.0f);
        }
        EXPECT_EQ(image.bytes, before) << "the file image stays as read";
    }
}

TEST_F(SequenceLoadTest, SequenceRecordsFillTheirFieldsAndEventKeys)
{
    // The fields set below all have different values, so a reader that mixed up two of them would
    // fail a check.
    kit::SequenceInfo info;
    info.name = "walk";
    info.loopmode = 2;
    info.speed = 12;
    info.speedType = 1;
    info.length = 40;
    info.xorigin = -3;
    info.yorigin = 7;
    info.volume = 0.5f;
    info.messages = {Message(2, 0, {"a", "", "b"})};
    kit::TrackInfo a, b;
    a.name = "first";
    b.name = "second";
    info.tracks = {a, b};
    info.functions = {{3, "no_such_function"}, {-1, "another"}, {4, ""}};
    kit::EventKeyframeInfo moments;
    moments.frame = 1;
    moments.moments = {kit::MomentKeyInfo{0, 0, ""}};
    kit::EventKeyframeInfo named;
    named.frame = 9;
    named.moments = {kit::MomentKeyInfo{2, 3, "scr_moment"}};
    info.moments = {moments, named};
    RecordImage image(kSeqn, [&](kit::GameDataWriter&, kit::ChunkBuilder& c) { kit::WriteSequenceRecord(c, info); });
    CSequence* s = LoadOne(image);
    EXPECT_STREQ(s->m_name, "walk");
    EXPECT_EQ(s->m_loopmode, 2);
    EXPECT_EQ(s->m_playbackSpeed, 12.0f);
    EXPECT_EQ(s->m_playbackSpeedType, 1);
    EXPECT_EQ(s->m_length, 40.0f);
    EXPECT_EQ(s->m_xorigin, -3.0f);
    EXPECT_EQ(s->m_yorigin, 7.0f);
    EXPECT_EQ(s->m_volume, 0.5f);
    auto* message = static_cast<CMessageEventKey*>(*s->m_messageEventKeyframes->m_keyframes[0]->m_channels->FindValue(0));
    // Has to stop the test on a mismatch, because the lines below index the events up to 2.
    ASSERT_EQ(message->m_eventCount, 3);
    EXPECT_STREQ(message->m_events[0], "a");
    EXPECT_EQ(message->m_events[1], nullptr);
    EXPECT_STREQ(message->m_events[2], "b");
    EXPECT_STREQ(s->m_tracks->m_name, "second") << "the track list runs in reverse file order";
    EXPECT_STREQ(s->m_tracks->m_nextSibling->m_name, "first");
    EXPECT_EQ(s->m_functionIdCount, 2) << "every named entry counts, found or not";
    EXPECT_EQ(s->m_functionIds->Count(), 0) << "names no function carries bind nothing";
    // A moment channel with n = 0 is 8 bytes: the keyframe after it reads whole.
    ASSERT_EQ(s->m_momentKeyframes->m_count, 2);
    auto* none = static_cast<CMomentEventKey*>(*s->m_momentKeyframes->m_keyframes[0]->m_channels->FindValue(0));
    EXPECT_EQ(none->m_functionName, nullptr);
    EXPECT_EQ(s->m_momentKeyframes->m_keyframes[1]->m_frame, 9.0f);
    auto* moment = static_cast<CMomentEventKey*>(*s->m_momentKeyframes->m_keyframes[1]->m_channels->FindValue(2));
    ASSERT_NE(moment, nullptr);
    EXPECT_STREQ(moment->m_functionName, "scr_moment");
}

// ---- The chunks ----

TEST_F(SequenceLoadTest, AZeroSequenceOffsetGivesDefaultsWithItsIndex)
{
    kit::SequenceInfo empty;
    empty.empty = true;
    kit::SequenceInfo named;
    named.name = "second";
    // Takes slot 0, which puts the two loaded sequences in slots 1 and 2 while their indexes stay
    // 0 and 1.
    g_SequenceManager.NewSequence(); // slot 0 is taken: indexes are chunk positions, not slots
    RecordImage image(kSeqn, [&](kit::GameDataWriter& w, kit::ChunkBuilder& c) {
        c.U32(0);
        c.U32(2);
        c.Zeros(8);
        // The payload is a first word, the count and two offsets, so the second offset sits at
        // byte 12. It is pointed at the record written next; the first keeps its zero.
        c.PatchOffset(12, c.Here());
        kit::WriteSequenceRecord(c, named);
    });
    ASSERT_TRUE(Sequence_LoadChunk(image.Payload(), image.PayloadLength(), image.bytes.data()));
    CSequence* first = g_SequenceManager.GetSequence(1);
    CSequence* second = g_SequenceManager.GetSequence(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->m_index, 0);
    EXPECT_TRUE(first->m_fromGameData);
    EXPECT_EQ(first->m_name, nullptr);
    EXPECT_EQ(first->m_tracks, nullptr);
    EXPECT_EQ(first->m_playbackSpeed, 30.0f);
    EXPECT_EQ(second->m_index, 1);
    EXPECT_STREQ(second->m_name, "second");
}

TEST_F(SequenceLoadTest, CurvesTakeTheirSlotsAndEmbeddedCurvesComeFirst)
{
    kit::AnimCurveInfo a = Curve(1, 2);
    a.name = "a";
    kit::AnimCurveInfo hole;
    hole.empty = true;
    kit::AnimCurveInfo b = Curve(2, 0);
    b.name = "b";
    {
        // Only the holder is wanted here. WriteAnimCurves makes a chunk of its own, so the bytes
        // come from a separate writer, and Point() has to run after they are swapped in.
        RecordImage image(kit::Tag("ACRV"), [&](kit::GameDataWriter& w, kit::ChunkBuilder&) {});
        kit::GameDataWriter w;
        kit::WriteAnimCurves(w, {a, hole, b});
        image.bytes = w.Finish();
        image.Point();
        // The payload starts 16 bytes in, after the 8 bytes that open the file and the 8-byte
        // chunk header. Taking all the rest as its length works because this is the file's only
        // chunk.
        ASSERT_TRUE(AnimCurve_LoadChunk(image.bytes.data() + 16, uint32_t(image.bytes.size() - 16), image.bytes.data()));
    }
    // The empty entry takes a slot as well; otherwise b would land in slot 1 and the indexes below
    // would be off by one.
    ASSERT_EQ(g_AnimCurveManager.m_curves.m_used, 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        CAnimCurve* c = g_AnimCurveManager.GetCurve(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->m_index, i);
        EXPECT_TRUE(c->m_fromGameData);
    }
    EXPECT_STREQ(g_AnimCurveManager.GetCurve(0)->m_name, "a");
    EXPECT_EQ(g_AnimCurveManager.GetCurve(1)->m_channels.size(), 0u) << "offset 0 gives an empty curve";
    EXPECT_EQ(g_AnimCurveManager.GetCurve(2)->m_channels.size(), 2u);
    EXPECT_TRUE(g_AnimCurveManager.GetCurve(2)->m_channels[1]->m_points.empty());
    EXPECT_STREQ(g_AnimCurveManager.GetCurve(2)->m_channels[1]->m_name, "ch1");
}

TEST_F(SequenceLoadTest, AfterEmbeddedCurvesACurvesIndexAndSlotDiffer)
{
    kit::SequenceInfo s;
    kit::TrackInfo t;
    t.curves = {kit::EmbeddedCurveInfo{"LCAnimCurve", Curve(1, 1)}};
    s.tracks = {t};
    kit::AnimCurveInfo named = Curve(1, 1);
    named.name = "late";
    kit::GameDataWriter w;
    // The order matters: the sequence chunk is written and loaded first, so its track's embedded
    // curve takes slot 0 before the named curve arrives and gets slot 1.
    kit::WriteSequences(w, {s});
    kit::WriteAnimCurves(w, {named});
    kit::Bytes bytes = w.Finish();
    RecordImage image(kSeqn, [](kit::GameDataWriter&, kit::ChunkBuilder&) {});
    image.bytes = bytes;
    image.Point();
    // Now at the first chunk's header, a tag word followed by a length word. The payload begins 8
    // bytes further on, and the next chunk's header comes straight after the payload.
    const uint8_t* p = image.bytes.data() + 8;
    const uint32_t seqnLength = ReadU32(p + 4);
    ASSERT_TRUE(Sequence_LoadChunk(p + 8, seqnLength, image.bytes.data()));
    p += 8 + seqnLength;
    ASSERT_TRUE(AnimCurve_LoadChunk(p + 8, ReadU32(p + 4), image.bytes.data()));
    CAnimCurve* embedded = g_AnimCurveManager.GetCurve(0);
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->m_index, 0);
    EXPECT_EQ(embedded->m_name, nullptr);
    EXPECT_FALSE(embedded->m_fromGameData);
    // The track and the table hold the same object, whereas a curve embedded in a key is kept out
    // of the table.
    EXPECT_EQ(g_SequenceManager.GetSequence(0)->m_tracks->FindEmbeddedCurve(0), embedded);
    CAnimCurve* late = g_AnimCurveManager.GetCurve(1);
    ASSERT_NE(late, nullptr);
    EXPECT_STREQ(late->m_name, "late");
    // Both curves now have index 0, so a curve from the chunk cannot be found by using its index
    // as a slot.
    EXPECT_EQ(late->m_index, 0) << "its position in the chunk";
}

TEST_F(SequenceLoadTest, ChunkCountsOfZeroOrLessLoadNothing)
{
    for (int32_t n : {0, -5})
    {
        uint8_t payload[8] = {};
        // The count is the second word of the payload. The 8 bytes have no room for offsets, so a
        // loader that went on with either count would read past them.
        memcpy(payload + 4, &n, 4);
        EXPECT_TRUE(Sequence_LoadChunk(payload, 8, payload));
        EXPECT_TRUE(AnimCurve_LoadChunk(payload, 8, payload));
    }
    EXPECT_EQ(g_SequenceManager.m_sequences.m_used, 0);
    EXPECT_EQ(g_AnimCurveManager.m_curves.m_used, 0);
}

TEST_F(SequenceLoadTest, KeysGoToTheLinkedStoreOnlyWhenItHoldsTheirKind)
{
    // Both targets are made before the read, since the link tag names a track by an id that must
    // already have been given out.
    CSequenceBaseTrack* real = SequenceTrack_New(TRACK_REAL);
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    for (CSequenceBaseTrack* target : {real, graphic})
    {
        kit::TrackInfo linked;
        linked.type = "GraphicTrack";
        linked.tags = {{0, target->m_trackId}};
        linked.keyframes = {KeyAt(1, {kit::GraphicKey(0, 4)})};
        const ReadTrack r = Read(linked);
        ASSERT_TRUE(r.ok);
        // The graphic target takes the key and the linked track's own store stays at 0. The real
        // target cannot hold a graphic key, so the key stays in the linked track and the target's
        // count is 0.
        const bool sameKind = target == graphic;
        EXPECT_EQ(r.track->GetKeyframeStore()->m_count, sameKind ? 0 : 1);
        EXPECT_EQ(target->GetKeyframeStore()->m_count, sameKind ? 1 : 0);
    }
}

TEST_F(SequenceLoadTest, TracksNestedPastAnyAuthoredDepthAreDamage)
{
    kit::TrackInfo deep;
    // Each turn wraps the tree so far in one more track, so 200 turns nest 201 tracks, well past
    // the depth of 128 that the log names.
    for (int i = 0; i < 200; ++i)
    {
        kit::TrackInfo outer;
        outer.tracks = {deep};
        deep = outer;
    }
    LogCapture log;
    const ReadTrack r = Read(deep);
    EXPECT_FALSE(r.ok);
    // The whole tree is refused: the outer tracks that were within the limit are not handed back
    // either.
    EXPECT_EQ(r.track, nullptr);
    EXPECT_NE(log.Text().find("nested 128 deep"), std::string::npos) << log.Text();
}
