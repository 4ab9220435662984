/*
 * Checks the evaluation node of a sequence track from two sides. The first tests attach parameter
 * sub-tracks to a graphic track, run SequenceTrack_EvaluateParameterTracks at chosen heads, and
 * read the values and bit masks left in the node. The property tests go through the accessors on
 * the node's prototype, with thrown errors turned into text that can be compared. The node carries
 * state from one evaluation to the next, such as the held parameter bits, so the order of the
 * calls inside a test matters.
 */
#include "Files/TimeLine/TimeLine_EvalNode.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/VM_Error.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "TimeLine_SequenceTestKit.h"

namespace
{
class EvalNodeTest : public seqkit::SequenceObjectTest
{
};

// Passed as the index when the property is addressed as a whole; 0 would not do, since it is a
// real element index.
constexpr int32_t kNone = INT_MIN;
// A parameter mask with every bit set, so the parent asks for all parameters.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Finds the accessor behind a property name. The result is null when the object has no prototype,
// the prototype has no such slot, or the slot holds something other than an accessor.
ZVObjectBase* Accessor(ZVObjectBase* object, const char* name)
{
    RValue* cell = object->m_prototype != nullptr ? object->m_prototype->FindSlotByName(name) : nullptr;
    return cell != nullptr && ValueIsAccessor(cell) ? cell->pObj : nullptr;
}

// Returns an empty string on success and the exception's text on failure, so one comparison covers
// both outcomes. A name without an accessor gives its own text instead of a crash.
std::string Read(ZVObjectBase* object, const char* name, RValue* out, int32_t index = kNone)
{
    ZVObjectBase* accessor = Accessor(object, name);
    if (accessor == nullptr)
        return std::string("no row ") + name;
    try
    {
        Property_Get(accessor, object, out, index);
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

// Reports in the same way as Read. A refused write comes back as text, so a test can go on to
// check that the node kept its old value.
std::string Write(ZVObjectBase* object, const char* name, const RValue& value, int32_t index = kNone)
{
    ZVObjectBase* accessor = Accessor(object, name);
    if (accessor == nullptr)
        return std::string("no row ") + name;
    try
    {
        Property_Set(accessor, object, &value, index);
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

// An empty list skips the resize and leaves the array as SetNewArrayValue made it.
RValue Reals(const std::vector<double>& values)
{
    RValue v = gckit::Undefined();
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&v);
    if (!values.empty() && array->Resize(int32_t(values.size())))
        for (size_t i = 0; i < values.size(); ++i)
            array->m_pArray[i] = gckit::Real(values[i]);
    return v;
}

// A value that is not an array gives an empty list, which then fails the caller's comparison. The
// elements are read as reals without a check of their kind.
std::vector<double> ArrayOf(const RValue& v)
{
    std::vector<double> out;
    if ((v.kind & KIND_MASK) != VALUE_ARRAY)
        return out;
    for (int32_t i = 0; i < v.pArray->m_length; ++i)
        out.push_back(v.pArray->m_pArray[i].val);
    return out;
}

// A failed read is recorded by the expectation but does not stop the test; the number returned
// then means nothing.
double Number(ZVObjectBase* node, const char* name)
{
    RValue out = gckit::Undefined();
    EXPECT_EQ(Read(node, name, &out), "");
    return out.val;
}

// A parameter sub-track of the parent with one stretched key per channel value at frame 0.
CSequenceBaseTrack* Parameter(CSequenceBaseTrack* parent, int32_t subType, std::vector<float> values,
                              bool applyOnce = false, int32_t type = TRACK_REAL)
{
    CSequenceBaseTrack* p = SequenceTrack_New(type);
    p->m_subType = subType;
    p->m_applyOnce = applyOnce;
    // Without values the track gets no keyframe at all, which is how the tests reach the start
    // values of a track.
    if (!values.empty())
    {
        auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
        for (size_t c = 0; c < values.size(); ++c)
        {
            auto* key = static_cast<CRealTrackKey*>(TrackKey_New(KEY_REAL));
            key->m_channel = int32_t(c);
            key->m_value = values[c];
            channels->Insert(int32_t(c), key);
        }
        // The key is one frame long but stretched, and no key follows it, so it still covers the
        // later heads that the tests evaluate.
        EXPECT_TRUE(p->GetKeyframeStore()->AddRealKeyframe(true, false, channels, 0, 1));
    }
    parent->AddSubTrack(p);
    return p;
}

// Changes the first keyframe in place. The track must have a keyframe holding this channel,
// because the lookup result is dereferenced unchecked. The store is touched so that the edit shows
// in its change stamp.
void SetValue(CSequenceBaseTrack* p, int32_t channel, float value)
{
    auto* key = static_cast<CRealTrackKey*>(*p->GetKeyframeStore()->m_keyframes[0]->m_channels->FindValue(channel));
    key->m_value = value;
    p->GetKeyframeStore()->Touch();
}
} // namespace

TEST_F(EvalNodeTest, ANewNodeHasTheDefaults)
{
    auto* n = new TrackEvalNode();
    EXPECT_EQ(n->m_kind, OBJECT_KIND_TRACK_EVAL_NODE);
    EXPECT_STREQ(n->m_className, "SequenceEvalNode");
    for (float m : n->m_matrix)
        EXPECT_EQ(m, 0.0f);
    EXPECT_EQ(n->m_scalex, 1.0f);
    EXPECT_EQ(n->m_scaley, 1.0f);
    for (float c : n->m_colourMultiply)
        EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(n->m_lastEvaluatedHead, -1.0f);
    EXPECT_EQ(n->m_gain, 1.0f);
    EXPECT_EQ(n->m_imagespeed, 1.0f);
    auto* child = new TrackEvalNode(n);
    EXPECT_EQ(child->m_parent, n);
}

TEST_F(EvalNodeTest, TheThirtyOnePropertiesAreRegisteredInOrder)
{
    const std::vector<std::string> expected = {
        "posx",          "posy",         "rotation",         "scalex",          "scaley",
        "xorigin",       "yorigin",      "gain",             "pitch",           "falloff",
        "imageindex",    "imagespeed",   "matrix",           "colormultiply",   "colourmultiply",
        "coloradd",      "colouradd",    "spriteIndex",      "emitterIndex",    "soundIndex",
        "instanceID",    "sequenceID",   "sequence",         "frameSizeX",      "frameSizeY",
        "characterSpacing", "lineSpacing", "paragraphSpacing", "track",         "parent",
        "activeTracks"};
    std::vector<std::string> names;
    // Compares the table itself, order included; the loop further down then checks that each name
    // can be reached from a node through its prototype.
    for (const ClassAccessorRow& row : g_TrackEvalNodeRows)
        names.push_back(row.name);
    EXPECT_EQ(names, expected);
    auto* n = new TrackEvalNode();
    for (const std::string& name : expected)
        EXPECT_NE(Accessor(n, name.c_str()), nullptr) << name;
}

// The track is applied at head 0 and its bit is noted in m_heldParams. While the incoming mask has
// that bit, the new key value 30 is ignored and posx stays 3. One evaluation with the bit missing
// drops the hold, so the next one with the full mask applies the track again and gives 30.
TEST_F(EvalNodeTest, AnApplyOnceTrackIsHeldWhileItsBitComesIn)
{
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    CSequenceBaseTrack* position = Parameter(graphic, SUBTYPE_POSITION, {3, 4}, true);
    auto* n = new TrackEvalNode();
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 0, 10);
    EXPECT_EQ(n->m_posx, 3.0f);
    EXPECT_EQ(n->m_posy, 4.0f);
    EXPECT_EQ(n->m_heldParams, 1u << SUBTYPE_POSITION);
    // The key must really change here, or a held value and a freshly evaluated one would look the
    // same.
    SetValue(position, 0, 30);
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 1, 10);
    EXPECT_EQ(n->m_posx, 3.0f) << "held";
    EXPECT_EQ(n->m_heldParams, 1u << SUBTYPE_POSITION);
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll & ~(1u << SUBTYPE_POSITION), 2, 10);
    EXPECT_EQ(n->m_heldParams, 0u) << "the parent evaluates the position itself now";
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 3, 10);
    EXPECT_EQ(n->m_posx, 30.0f) << "applied once more";
}

TEST_F(EvalNodeTest, TheLaterOfTwoPositionTracksInListOrderWins)
{
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    Parameter(graphic, SUBTYPE_POSITION, {1, 1});
    // Sub-tracks are added at the head of the list, so this one runs first and the track added
    // before it overwrites 2 with 1. Both share one parameter bit.
    Parameter(graphic, SUBTYPE_POSITION, {2, 2}); // at the head: evaluated first
    auto* n = new TrackEvalNode();
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 0, 10);
    EXPECT_EQ(n->m_posx, 1.0f);
    EXPECT_EQ(n->m_evaluatedParams, 1u << SUBTYPE_POSITION);
}

TEST_F(EvalNodeTest, BlendTracksWithoutKeysGiveTheirStartColours)
{
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    Parameter(graphic, SUBTYPE_BLEND_MULTIPLY, {}, false, TRACK_COLOUR);
    Parameter(graphic, SUBTYPE_BLEND_ADD, {}, false, TRACK_COLOUR);
    auto* n = new TrackEvalNode();
    // The add colour is moved off its default, so the zeros expected below must have been written
    // by the evaluation. The multiply colour is 1 from the start, and its parameter bit is what
    // shows that its track was handled.
    for (float& c : n->m_colourAdd)
        c = 0.5f;
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 0, 10);
    for (float c : n->m_colourMultiply)
        EXPECT_EQ(c, 1.0f);
    for (float c : n->m_colourAdd)
        EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(n->m_evaluatedParams, 1u << SUBTYPE_BLEND_ADD | 1u << SUBTYPE_BLEND_MULTIPLY);
}

// Three tracks are passed over for different reasons: a subtype that is not evaluated as a
// parameter, a gain held by a colour track, and a rotation with a disable tag. The origin track is
// added last and so evaluated first; the exact mask shows that the others add nothing to it.
TEST_F(EvalNodeTest, ParametersOutsideTheTableOrOfTheWrongTypeAddNoBit)
{
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    Parameter(graphic, SUBTYPE_MASK, {1});
    Parameter(graphic, SUBTYPE_GAIN, {}, false, TRACK_COLOUR);
    CSequenceBaseTrack* disabled = Parameter(graphic, SUBTYPE_ROTATION, {45});
    disabled->AddTag(new TrackTag(TAG_DISABLE));
    Parameter(graphic, SUBTYPE_ORIGIN, {5, 6});
    auto* n = new TrackEvalNode();
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 0, 10);
    EXPECT_EQ(n->m_evaluatedParams, 1u << SUBTYPE_ORIGIN);
    EXPECT_EQ(n->m_rotation, 0.0f);
    EXPECT_EQ(n->m_xorigin, 5.0f);
    EXPECT_EQ(n->m_yorigin, 6.0f);
}

TEST_F(EvalNodeTest, ImageSpeedCountsFramesSinceTheGraphicKeyBegan)
{
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    auto* channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    auto* key = static_cast<CGraphicTrackKey*>(TrackKey_New(KEY_GRAPHIC));
    key->m_channel = 0;
    channels->Insert(0, key);
    // The graphic key starts at frame 2 and lasts 10 frames, so it covers heads from 2 up to but
    // not including 12.
    ASSERT_TRUE(graphic->GetKeyframeStore()->AddKeyframe(false, false, channels, 2, 10));
    Parameter(graphic, SUBTYPE_IMAGE_SPEED, {0.5f});
    auto* n = new TrackEvalNode();
    // The count starts at the key's own frame and not at 0: (6 - 2) * 0.5 = 2.
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 6, 20);
    EXPECT_EQ(n->m_imagespeed, 0.5f);
    EXPECT_EQ(n->m_speedImageIndex, 2.0f) << "0.5 a frame over frames 2 to 6";
    EXPECT_NE(n->m_valueFlags & EVAL_IMAGE_SPEED_SET, 0);
    SequenceTrack_EvaluateParameterTracks(graphic, n, kAll, 15, 20);
    EXPECT_EQ(n->m_speedImageIndex, -1.0f) << "no key covers the head";
}

TEST_F(EvalNodeTest, PropertiesReadAndWriteAsTheirRowsSay)
{
    CSequenceBaseTrack* audio = SequenceTrack_New(TRACK_AUDIO);
    CSequenceBaseTrack* graphic = SequenceTrack_New(TRACK_GRAPHIC);
    auto* n = new TrackEvalNode();
    // Some properties depend on the type of the node's track, so the test sets an audio track
    // first and swaps in the graphic one further down.
    n->m_track = audio;
    RValue out = gckit::Undefined();

    // Scripts give a colour as alpha, red, green, blue, while the node stores red, green, blue,
    // alpha. The 0.5 therefore lands in element 3 and the 1 in element 0.
    EXPECT_EQ(Write(n, "colourmultiply", Reals({0.5, 1, 0, 0})), "");
    EXPECT_EQ(n->m_colourMultiply[3], 0.5f);
    EXPECT_EQ(n->m_colourMultiply[0], 1.0f);
    EXPECT_EQ(Read(n, "colourmultiply", &out), "");
    EXPECT_EQ(ArrayOf(out), (std::vector<double>{0.5, 1, 0, 0}));
    // A read by index uses the node's order and not that of the whole array: index 0 gives red,
    // 1.0, where the array just read begins with alpha, 0.5.
    EXPECT_EQ(Read(n, "colormultiply", &out, 0), "");
    EXPECT_EQ(out.val, 1.0) << "index 0 is red";
    EXPECT_NE(n->m_evaluatedParams & 1u << SUBTYPE_BLEND_MULTIPLY, 0u);

    // A single number is taken as a packed colour with red in the lowest byte: 65280 is 0xFF00, so
    // only green is full.
    EXPECT_EQ(Write(n, "coloradd", gckit::Real(65280)), "");
    EXPECT_EQ(n->m_colourAdd[1], 1.0f);
    EXPECT_EQ(n->m_colourAdd[0] + n->m_colourAdd[2] + n->m_colourAdd[3], 0.0f);

    EXPECT_EQ(Number(n, "instanceID"), -4.0);
    EXPECT_EQ(Number(n, "spriteIndex"), -1.0);
    EXPECT_EQ(Number(n, "frameSizeX"), -1.0);
    n->m_track = graphic;
    EXPECT_EQ(Write(n, "frameSizeX", gckit::Real(9)), "");
    EXPECT_EQ(n->m_frameSizeX, 0.0f) << "ignored on a graphic track";
    EXPECT_EQ(Number(n, "frameSizeX"), -1.0);

    const float before = n->m_matrix[0];
    // Fifteen elements are one too few, and the write is refused before any element is stored.
    EXPECT_EQ(Write(n, "matrix", Reals(std::vector<double>(15, 2.0))), "Invalid array passed to matrix property");
    EXPECT_EQ(n->m_matrix[0], before);
    EXPECT_EQ(Write(n, "matrix", Reals(std::vector<double>(16, 2.0))), "");
    EXPECT_EQ(n->m_matrix[15], 2.0f);
    // The read and write errors differ in their first letter, and the comparison is exact.
    EXPECT_EQ(Read(n, "matrix", &out, 16), "trying to access index 16 from an array with 16 elements");
    EXPECT_EQ(Write(n, "matrix", gckit::Real(1), 16), "Trying to access index 16 from an array with 16 elements");
    EXPECT_EQ(Write(n, "colouradd", Reals({1, 2})), "Invalid array passed to colorAdd property");
    EXPECT_EQ(Write(n, "colormultiply", Reals({1, 2})), "Invalid array passed to colorMultiply property");
    EXPECT_EQ(Read(n, "coloradd", &out, 4), "trying to access index 4 from an array with 4 elements");
    EXPECT_EQ(Read(n, "posx", &out, 0), "trying to index a property which is not an array");

    // The matrix still holds the 2s written above, so finding 10 in element 12 shows that a
    // position write rebuilds it.
    EXPECT_EQ(Write(n, "posx", gckit::Real(10)), "");
    EXPECT_EQ(n->m_matrix[12], 10.0f) << "the matrix follows the position";
    // The origin is taken off the position: with the default scale of 1 and no rotation, 10 - 1 =
    // 9.
    EXPECT_EQ(Write(n, "xorigin", gckit::Real(1)), "");
    EXPECT_NE(n->m_valueFlags & EVAL_XORIGIN_SET, 0);
    EXPECT_EQ(n->m_matrix[12], 9.0f);

    auto* child = new TrackEvalNode(n);
    // The child is linked in by hand; the property then presents the linked nodes as an array,
    // here with one element.
    n->m_activeTracks = child;
    EXPECT_EQ(Read(n, "activeTracks", &out), "");
    ASSERT_EQ((out.kind & KIND_MASK), uint32_t(VALUE_ARRAY));
    EXPECT_EQ(out.pArray->m_length, 1);
    EXPECT_EQ(Read(n, "activeTracks", &out, 1), "trying to access index 1 from an array with 1 elements");
    EXPECT_EQ(Read(child, "parent", &out), "");
    EXPECT_EQ(out.pObj, n);
    // A node without a parent reads as -1 and not as an object.
    EXPECT_EQ(Number(n, "parent"), -1.0);
}
