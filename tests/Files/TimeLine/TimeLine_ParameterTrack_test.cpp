/*
 * Builds real and colour tracks by hand and checks the sample rows that evaluation derives from
 * their keys, along with the values, areas and bytes read from those rows. Rows are built lazily:
 * an evaluation looks at the key store's stamp and rebuilds only when it has moved. The tests
 * therefore evaluate once before they read a row or integrate over it, and touch the store when a
 * changed key is to be seen. Curves, disabled tracks and links between tracks are checked through
 * the same calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "TimeLine_LoadTestKit.h"

namespace
{
class ParameterTrackTest : public seqkit::SequenceObjectTest
{
};

struct Sample
{
    float time, value;
    // Compares exactly, as the expected samples are small numbers that floats hold without
    // rounding.
    bool operator==(const Sample& o) const { return time == o.time && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Sample& s) { return os << "(" << s.time << ", " << s.value << ")"; }

// Copies the row as it was last built and does not build it, so an evaluation has to come first.
std::vector<Sample> Row(const CSequenceParameterTrack* t, int32_t row)
{
    std::vector<Sample> out;
    for (int32_t i = 0; i < t->SampleCount(row); ++i)
        out.push_back({t->Samples(row)[i].time, t->Samples(row)[i].value});
    return out;
}

// The key is returned so that a test can change it behind the store's back. A curve of -1 means
// the plain value is used.
CRealTrackKey* AddReal(CSequenceParameterTrack* t, float frame, float length, bool stretch, float value,
                       int32_t curve = -1, int32_t channel = 0)
{
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    auto* key = static_cast<CRealTrackKey*>(TrackKey_New(KEY_REAL));
    key->m_channel = channel;
    key->m_value = value;
    key->m_curve.index = curve;
    channels->Insert(channel, key);
    EXPECT_TRUE(t->GetKeyframeStore()->AddRealKeyframe(stretch, false, channels, frame, length));
    return key;
}

void AddColour(CSequenceParameterTrack* t, float frame, float length, bool stretch, uint32_t colour)
{
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    auto* key = static_cast<CColorTrackKey*>(TrackKey_New(KEY_COLOUR));
    key->m_channel = 0;
    key->m_colour = colour;
    channels->Insert(0, key);
    EXPECT_TRUE(t->GetKeyframeStore()->AddKeyframe(stretch, false, channels, frame, length));
}

CSequenceParameterTrack* Real(int32_t interpolation = 1)
{
    auto* t = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(TRACK_REAL));
    t->m_interpolation = interpolation;
    return t;
}

float At(CSequenceParameterTrack* t, float head, float length = 20, int32_t channel = 0)
{
    // A value that no test expects, so an evaluation that writes nothing shows up in the
    // comparison too.
    float v = -999;
    EXPECT_TRUE(t->Evaluate(channel, &v, head, length));
    return v;
}
} // namespace

TEST_F(ParameterTrackTest, StretchedKeysHoldTheirValueToTheNextKey)
{
    CSequenceParameterTrack* t = Real();
    AddReal(t, 0, 1, true, 2);
    AddReal(t, 10, 1, true, 6);
    EXPECT_EQ(At(t, 5), 2.0f);
    // Two samples at frame 10 make the jump: the value 2 is held up to it and 6 starts there. The
    // last sample lies at 21, one past the length of 20.
    EXPECT_EQ(Row(t, 0), (std::vector<Sample>{{0, 2}, {10, 2}, {10, 6}, {21, 6}}));
    EXPECT_EQ(At(t, 9.99f), 2.0f);
    EXPECT_EQ(At(t, 10), 6.0f);
    EXPECT_EQ(At(t, 30), 6.0f);
    EXPECT_EQ(At(t, -3), 2.0f);
}

TEST_F(ParameterTrackTest, ColourRowsHoldToOneFrameBeforeAndBlendOverTheLast)
{
    auto* t = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(TRACK_COLOUR));
    t->m_interpolation = 1;
    AddColour(t, 0, 1, true, 0xFF000000u);  // opaque black
    AddColour(t, 10, 1, true, 0xFFFF0000u); // opaque blue
    uint32_t c = 0;
    ASSERT_TRUE(t->Evaluate(0, &c, 9.0f, 20));
    EXPECT_EQ(c, 0xFF000000u);
    // Row 3 carries blue, which goes from 0 to 1. Its hold ends at 9, so the blend takes just the
    // frame before the next key: at 9.5 it is 0.5, which becomes byte 0x7F.
    EXPECT_EQ(Row(t, 3), (std::vector<Sample>{{0, 0}, {9, 0}, {10, 1}, {21, 1}}));
    ASSERT_TRUE(t->Evaluate(0, &c, 9.5f, 20));
    EXPECT_EQ(c, 0xFF7F0000u) << "halfway over the last frame";
    ASSERT_TRUE(t->Evaluate(0, &c, 10.0f, 20));
    EXPECT_EQ(c, 0xFFFF0000u);
}

TEST_F(ParameterTrackTest, UnstretchedKeysEndAfterTheirLength)
{
    struct Case
    {
        float frame, length;
        std::vector<Sample> row;
    };
    // A key of length 1 or less leaves one sample. Length 5 adds a second at 3 + 5 = 8 with the
    // same value.
    const std::vector<Case> cases = {{3, 1, {{3, 4}}}, {3, 5, {{3, 4}, {8, 4}}}, {3, 0.5f, {{3, 4}}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        CSequenceParameterTrack* t = Real();
        AddReal(t, c.frame, c.length, false, 4);
        // Called for the rebuild alone; the value it returns is not needed.
        At(t, 3);
        EXPECT_EQ(Row(t, 0), c.row);
    }
}

TEST_F(ParameterTrackTest, IntegrationGivesTheAreaUnderTheRow)
{
    CSequenceParameterTrack* one = Real();
    AddReal(one, 0, 1, false, 0.5f);
    At(one, 0);
    float area = -1;
    ASSERT_TRUE(one->Integrate(0, &area, 2, 6));
    // A constant 0.5 over the 4 frames from 2 to 6. Bounds given in reverse yield 0 and not a
    // negative area.
    EXPECT_EQ(area, 2.0f);
    ASSERT_TRUE(one->Integrate(0, &area, 6, 2));
    EXPECT_EQ(area, 0.0f);
    ASSERT_TRUE(one->Integrate(0, &area, 3, 3));
    EXPECT_EQ(area, 0.0f);

    CSequenceParameterTrack* ramp = Real(1);
    AddReal(ramp, 0, 1, false, 0);
    AddReal(ramp, 10, 1, false, 10);
    At(ramp, 0);
    ASSERT_TRUE(ramp->Integrate(0, &area, 0, 10));
    EXPECT_FLOAT_EQ(area, 50.0f);
    ASSERT_TRUE(ramp->Integrate(0, &area, 5, 12));
    // The ramp from 5 to 10 averages 7.5 over 5 frames, which is 37.5; the held 10 over 2 more
    // frames adds 20.
    EXPECT_FLOAT_EQ(area, 37.5f + 20.0f) << "half the ramp, then the held end";
    // The interpolation is applied when the row is read, so changing it needs no touch of the
    // store.
    ramp->m_interpolation = 0;
    ASSERT_TRUE(ramp->Integrate(0, &area, 0, 12));
    EXPECT_FLOAT_EQ(area, 20.0f) << "steps: 0 up to 10, then 10 for two frames";
    EXPECT_FALSE(ramp->Integrate(3, &area, 0, 1)) << "a row that was never built";
}

TEST_F(ParameterTrackTest, ColourComponentsBecomeBytes)
{
    const struct
    {
        float component;
        // The product with 255 is cut off, not rounded: 0.5 gives 127.5 and then 127, and 0.999
        // gives 254. A negative component ends at 255, not at 0.
        int byte;
    } cases[] = {{-0.1f, 255}, {1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {0.999f, 254}, {2.0f, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(SequenceTrack_ComponentByte(c.component), c.byte) << c.component;
}

TEST_F(ParameterTrackTest, AMissingCurveLogsOncePerRebuildAndAddsNothing)
{
    // Gives the manager some curves, so that the lookup of index 99 fails in a list that is not
    // empty.
    for (int i = 0; i < 3; ++i)
        g_AnimCurveManager.NewCurve();
    CSequenceParameterTrack* t = Real();
    AddReal(t, 0, 1, true, 1, 99);
    AddReal(t, 5, 1, true, 7);
    seqkit::LogCapture log;
    EXPECT_EQ(At(t, 6), 7.0f);
    // The second evaluation finds the row up to date, so the missing curve is not looked up or
    // logged again.
    EXPECT_EQ(At(t, 6), 7.0f);
    EXPECT_EQ(log.Count("Could not find anim curve.\n"), 1);
    t->GetKeyframeStore()->Touch();
    At(t, 6);
    EXPECT_EQ(log.Count("Could not find anim curve.\n"), 2);
}

TEST_F(ParameterTrackTest, CurveKeysSampleTheirCurveOverTheirSpan)
{
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    auto* channel = new CAnimCurveChannel();
    std::vector<CCurvePoint*> points;
    for (float x : {0.0f, 1.0f})
    {
        auto* p = new CCurvePoint();
        p->m_posx = x;
        // The curve rises from 0 to 10 over x from 0 to 1. The stretched key spans frames 4 to 8,
        // so head 6 reads it at x = 0.5 and gets 5.
        p->m_value = 10 * x;
        points.push_back(p);
    }
    channel->SetPoints(points.data(), 2);
    curve->SetChannels(&channel, 1);
    CSequenceParameterTrack* t = Real();
    AddReal(t, 4, 1, true, 0, curve->m_index);
    AddReal(t, 8, 1, true, 3);
    EXPECT_FLOAT_EQ(At(t, 6), 5.0f) << "halfway over a span of 4";
    const std::vector<Sample> row = Row(t, 0);
    ASSERT_GE(row.size(), 3u);
    EXPECT_EQ(row.front(), (Sample{4, 0}));
}

TEST_F(ParameterTrackTest, RowsAreRebuiltOnlyAfterTheStoreStampMoves)
{
    CSequenceParameterTrack* t = Real();
    CRealTrackKey* key = AddReal(t, 0, 1, true, 2);
    EXPECT_EQ(At(t, 1), 2.0f);
    key->m_value = 9; // changed without a stamp: the row stays as built
    EXPECT_EQ(At(t, 1), 2.0f);
    SequenceTrack_New(TRACK_GROUP); // a stamp taken elsewhere makes the track look, not rebuild
    EXPECT_EQ(At(t, 1), 2.0f);
    t->GetKeyframeStore()->Touch();
    EXPECT_EQ(At(t, 1), 9.0f);
}

TEST_F(ParameterTrackTest, DisabledEmptyOrMissingRowsWriteNothing)
{
    CSequenceParameterTrack* empty = Real();
    // Stays 42 through all three refusals, which the last check confirms.
    float v = 42;
    EXPECT_FALSE(empty->Evaluate(0, &v, 0, 10));
    CSequenceParameterTrack* disabled = Real();
    AddReal(disabled, 0, 1, true, 1);
    disabled->AddTag(new TrackTag(TAG_DISABLE));
    EXPECT_FALSE(disabled->Evaluate(0, &v, 0, 10));
    CSequenceParameterTrack* other = Real();
    AddReal(other, 0, 1, true, 1, -1, 0);
    EXPECT_FALSE(other->Evaluate(1, &v, 0, 10)) << "no key of channel 1 and no curve";
    EXPECT_EQ(v, 42.0f);
}

TEST_F(ParameterTrackTest, ALinkedTrackEvaluatesTheEndOfItsChain)
{
    CSequenceParameterTrack* target = Real();
    AddReal(target, 0, 1, true, 5);
    CSequenceParameterTrack* linked = Real();
    // The link names its target by track id. EvaluateLinked follows it, while Evaluate keeps to
    // the track's own store.
    linked->AddTag(new TagLink(target->m_trackId));
    float v = 0;
    ASSERT_TRUE(linked->EvaluateLinked(0, &v, 1, 10));
    EXPECT_EQ(v, 5.0f);
    EXPECT_FALSE(linked->Evaluate(0, &v, 1, 10)) << "its own store is empty";
    CSequenceBaseTrack* group = SequenceTrack_New(TRACK_GROUP);
    EXPECT_FALSE(group->EvaluateLinked(0, &v, 1, 10));
}
