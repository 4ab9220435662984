/*
 * Checks the data objects that keyframes hold for their channels: their script properties, their
 * curve references and the conversion of colours to bytes. Property reads and writes go through
 * the accessors on the class prototype, and a thrown error becomes text, so a value and a failure
 * can be compared in the same way. One table-driven test covers many kinds of key, while separate
 * tests follow values that need several steps. The curve test also runs the garbage collector, so
 * which objects are rooted at each point is part of what it checks.
 */
#include "Files/TimeLine/TimeLine_KeyData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GCTestKit.h"
#include "Files/Code/VM_Error.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "TimeLine_SequenceTestKit.h"

namespace
{
class KeyDataTest : public seqkit::SequenceObjectTest
{
};

// The index that addresses a property as a whole, kept apart from 0 and -1, which the cases below
// use as real indices.
constexpr int32_t kNone = INT_MIN;

// Gives null for a missing prototype, an unknown name or a slot without an accessor; Read and
// Write turn that into a "no row" text.
ZVObjectBase* Accessor(ZVObjectBase* object, const char* name)
{
    RValue* cell = object->m_prototype != nullptr ? object->m_prototype->FindSlotByName(name) : nullptr;
    return cell != nullptr && ValueIsAccessor(cell) ? cell->pObj : nullptr;
}

// A read or write through the class's prototype, as a script's would go; "" or the error text.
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

// Success gives an empty string, which the table test relies on to decide whether a read should
// follow.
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

// The string value made here has to be released with FreeValue by whoever holds it.
RValue Text(const char* text)
{
    RValue v = gckit::Undefined();
    SetStringValue(&v, text);
    return v;
}

// For an empty list the resize is skipped, which gives the cases an array without elements.
RValue Reals(const std::vector<double>& values)
{
    RValue v = gckit::Undefined();
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&v);
    if (!values.empty() && array->Resize(int32_t(values.size())))
        for (size_t i = 0; i < values.size(); ++i)
            array->m_pArray[i] = gckit::Real(values[i]);
    return v;
}

// A reading as text: reals and int32s as numbers, strings quoted, arrays bracketed.
std::string Show(const RValue& v)
{
    char buffer[64];
    // The flag bits outside the mask are dropped before the kind is compared.
    switch (v.kind & KIND_MASK)
    {
    case VALUE_REAL:
        // Prints six significant digits, so 127 / 255 appears as 0.498039 in the expected texts.
        snprintf(buffer, sizeof buffer, "%g", v.val);
        return buffer;
    case VALUE_INT32:
        // The prefix tells an int32 from a real: the alignments must read as "i1" and not as "1".
        snprintf(buffer, sizeof buffer, "i%d", v.v32);
        return buffer;
    case VALUE_STRING:
        return std::string("\"") + v.pRefString->Get() + "\"";
    case VALUE_OBJECT:
        return "object";
    case VALUE_ARRAY: {
        std::string s = "[";
        // Elements go through Show again, so strings inside an array are quoted too.
        for (int32_t i = 0; i < v.pArray->m_length; ++i)
            s += (i > 0 ? "," : "") + Show(v.pArray->m_pArray[i]);
        return s + "]";
    }
    default:
        return "?";
    }
}
} // namespace

TEST_F(KeyDataTest, PropertiesOfEveryKind)
{
    const std::string notArray = "trying to index a property which is not an array";
    // The first sequence takes slot 0 of the table. That makes 0 a valid number in the cases below
    // and 1 a number past the end.
    CSequence* sequence = g_SequenceManager.NewSequence();
    // Some rows show a conversion: 4.9 is cut to 4; 0.5 as a colour part becomes byte 127 and
    // reads back as 127 / 255; the number 255 fills the red byte, which is second in the array
    // after alpha; 0.7 is true but 0.5 is not; and 257 keeps its low byte, 1, as an alignment.
    // Other rows show that -1 can be what an empty property reads as and still be refused when
    // written, as with a sequence.
    const struct
    {
        int32_t kind;
        const char* property;
        RValue value;     // written first unless undefined
        int32_t index;    // of the write, or of the read when nothing is written
        const char* expected; // the reading, or the exact error text
    } cases[] = {
        {KEY_GRAPHIC, "spriteIndex", gckit::Undefined(), kNone, "-1"},
        {KEY_GRAPHIC, "spriteIndex", gckit::Real(4.9), kNone, "4"},
        {KEY_GRAPHIC, "channel", gckit::Undefined(), kNone, "-1"},
        {KEY_GRAPHIC, "channel", gckit::Real(2), 0, notArray.c_str()},
        {KEY_AUDIO, "emitterIndex", gckit::Undefined(), kNone, "-1"},
        {KEY_AUDIO, "playbackMode", gckit::Real(1), kNone, "1"},
        {KEY_REAL, "value", gckit::Real(0.5), kNone, "0.5"},
        {KEY_REAL, "curve", gckit::Undefined(), kNone, "-1"},
        {KEY_REAL, "curve", gckit::Real(3), kNone, "Invalid curve passed to curve property of keyframe channel"},
        {KEY_REAL, "curve", gckit::Real(0), 1, notArray.c_str()},
        {KEY_COLOUR, "colour", gckit::Undefined(), kNone, "[1,1,1,1]"},
        {KEY_COLOUR, "color", Reals({0.5, 1, 0, 0}), kNone, "[0.498039,1,0,0]"},
        {KEY_COLOUR, "colour", gckit::Real(255), kNone, "[0,1,0,0]"},
        {KEY_COLOUR, "colour", gckit::Undefined(), 3, "1"},
        {KEY_COLOUR, "colour", gckit::Undefined(), 4, "trying to access index 4 from an array with 4 elements"},
        {KEY_COLOUR, "colour", gckit::Undefined(), -1, "trying to access index -1 from an array with 4 elements"},
        {KEY_COLOUR, "colour", Reals({1, 1, 1}), kNone, "Invalid array passed to color property"},
        {KEY_COLOUR, "colour", gckit::Real(1), 0, notArray.c_str()},
        {KEY_BOOL, "value", gckit::Real(0.7), kNone, "1"},
        {KEY_BOOL, "value", gckit::Real(0.5), kNone, "0"},
        {KEY_STRING, "value", gckit::Undefined(), kNone, "\"\""},
        {KEY_STRING, "value", Text("hello"), kNone, "\"hello\""},
        {KEY_SEQUENCE, "sequence", gckit::Undefined(), kNone, "-1"},
        {KEY_SEQUENCE, "sequence", gckit::Real(0), kNone, "object"},
        {KEY_SEQUENCE, "sequence", gckit::Real(1), kNone, "Invalid sequence passed to sequence property of keyframe channel"},
        {KEY_SEQUENCE, "sequence", gckit::Real(-1), kNone, "Invalid sequence passed to sequence property of keyframe channel"},
        {KEY_SEQUENCE, "sequence", gckit::ObjectValue(sequence), kNone, "object"},
        {KEY_SPRITE_FRAMES, "imageIndex", gckit::Undefined(), kNone, "0"},
        {KEY_INSTANCE, "objectIndex", gckit::Real(7), kNone, "7"},
        {KEY_MESSAGE_EVENT, "events", gckit::Undefined(), kNone, "[]"},
        {KEY_MESSAGE_EVENT, "events", gckit::Undefined(), 0, "Trying to access entry 0 in an array with 0 elements"},
        {KEY_MESSAGE_EVENT, "events", Reals({1}), kNone, "Entry 0 in array passed to events property is not a string"},
        {KEY_MESSAGE_EVENT, "events", Reals({}), 0, "Can't currently set an individual element of the events property"},
        {KEY_MOMENT, "channel", gckit::Real(3), kNone, "3"},
        {KEY_TEXT, "text", Text("line"), kNone, "\"line\""},
        {KEY_TEXT, "wrap", gckit::Real(1), kNone, "1"},
        {KEY_TEXT, "alignmentH", gckit::Real(257), kNone, "i1"},
        {KEY_TEXT, "alignmentV", gckit::Undefined(), kNone, "i0"},
        {KEY_TEXT, "fontIndex", gckit::Undefined(), kNone, "-1"},
        {KEY_TEXT, "fontIndex", gckit::Undefined(), 2, notArray.c_str()},
    };
    for (const auto& c : cases)
    {
        // Each case gets a new key, so a row without a value reads the default and no row depends
        // on an earlier one.
        CTrackKeyBase* key = TrackKey_New(c.kind);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->m_kind, OBJECT_KIND_KEYDATA);
        const std::string label = std::to_string(c.kind) + " " + c.property;
        RValue out = gckit::Undefined();
        std::string got;
        // An undefined value marks a case that only reads.
        if ((c.value.kind & KIND_MASK) != VALUE_UNDEFINED)
        {
            got = Write(key, c.property, c.value, c.index);
            // The read back is made only after a successful write and without an index; otherwise
            // the error text of the write stands as the result.
            if (got.empty())
                got = Read(key, c.property, &out);
        }
        else
            got = Read(key, c.property, &out, c.index);
        if (got.empty())
            got = Show(out);
        EXPECT_EQ(got, c.expected) << label;
        FreeValue(&out);
    }
    // The values belong to the table and are released only after all cases have run. The cast is
    // needed because the table is const.
    for (const auto& c : cases)
        FreeValue(const_cast<RValue*>(&c.value));
    // Kind 8 has no key data class, so the factory gives null.
    EXPECT_EQ(TrackKey_New(8), nullptr);
}

TEST_F(KeyDataTest, TextAlignmentAndEvents)
{
    auto* text = static_cast<CTextTrackKey*>(TrackKey_New(KEY_TEXT));
    // Both alignments share one number, horizontal in the low byte and vertical in the next.
    // Starting from 1 shows that the vertical write keeps the horizontal part: 2 * 256 + 1 = 513.
    text->m_alignment = 1;
    EXPECT_EQ(Write(text, "alignmentV", gckit::Real(2)), "");
    EXPECT_EQ(text->m_alignment, 513u);
    RValue out = gckit::Undefined();
    EXPECT_EQ(Read(text, "alignmentH", &out), "");
    EXPECT_EQ(Show(out), "i1");
    EXPECT_EQ(Read(text, "alignmentV", &out), "");
    EXPECT_EQ(Show(out), "i2");

    auto* events = static_cast<CMessageEventKey*>(TrackKey_New(KEY_MESSAGE_EVENT));
    RValue list = gckit::Undefined();
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&list);
    ASSERT_TRUE(array->Resize(2));
    SetStringValue(&array->m_pArray[0], "go");
    SetStringValue(&array->m_pArray[1], "stop");
    EXPECT_EQ(Write(events, "events", list), "");
    EXPECT_EQ(Read(events, "events", &out), "");
    EXPECT_EQ(Show(out), "[\"go\",\"stop\"]");
    EXPECT_EQ(Read(events, "events", &out, 1), "");
    EXPECT_EQ(Show(out), "\"stop\"");
    // A bad entry keeps the old texts.
    SetRealValue(&array->m_pArray[1], 3);
    // The first entry is still a valid string, so the key must check the whole list before it
    // replaces anything.
    EXPECT_EQ(Write(events, "events", list), "Entry 1 in array passed to events property is not a string");
    EXPECT_EQ(events->m_eventCount, 2);
    FreeValue(&list);
    FreeValue(&out);

    auto* moment = TrackKey_New(KEY_MOMENT);
    // The slot is looked up on the key itself and its value is shown directly, without going
    // through an accessor.
    RValue* event = moment->FindSlotByName("event");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Show(*event), "-1");
    EXPECT_STREQ(moment->m_className, "SequenceKeyframeData");
}

TEST_F(KeyDataTest, CurvesOfRealAndColourKeys)
{
    CAnimCurve* tableCurve = g_AnimCurveManager.NewCurve();
    auto* real = static_cast<CRealTrackKey*>(TrackKey_New(KEY_REAL));
    // The key is rooted because collections run later in this test, and the embedded curve must
    // stay reachable through it.
    AddToRootContainer(real);
    RValue out = gckit::Undefined();
    // A table slot by number.
    EXPECT_EQ(Write(real, "curve", gckit::Real(0)), "");
    EXPECT_EQ(real->m_curve.index, 0);
    EXPECT_EQ(Read(real, "curve", &out), "");
    EXPECT_EQ(out.pObj, tableCurve);
    // Writing the value clears the curve.
    EXPECT_EQ(Write(real, "value", gckit::Real(2)), "");
    EXPECT_EQ(Read(real, "curve", &out), "");
    EXPECT_EQ(Show(out), "-1");

    // Another key's embedded curve (not in the table) is adopted as this key's own.
    auto* other = static_cast<CColorTrackKey*>(TrackKey_New(KEY_COLOUR));
    auto* embedded = new CAnimCurve();
    // The flag and the pointer are set together, as a key with its own curve has them, so that the
    // curve can be read as a property and passed on.
    other->m_curve.embedded = 1;
    other->m_curve.embeddedCurve = embedded;
    AddToRootContainer(other);
    EXPECT_EQ(Read(other, "curve", &out), "");
    ASSERT_EQ(out.pObj, embedded);
    EXPECT_EQ(Write(real, "curve", out), "");
    EXPECT_EQ(real->m_curve.embedded, 1);
    // The slot number goes back to -1, so the key no longer refers to table curve 0.
    EXPECT_EQ(real->m_curve.index, -1);
    EXPECT_EQ(Read(real, "curve", &out), "");
    EXPECT_EQ(out.pObj, embedded);
    // A colour write clears a colour key's curve; a refused one keeps it.
    EXPECT_EQ(Write(other, "colour", Reals({1, 1, 1})), "Invalid array passed to color property");
    EXPECT_EQ(other->m_curve.embeddedCurve, embedded);
    EXPECT_EQ(other->m_colour, 0xFFFFFFFFu);
    // Besides the check itself, this removes the second reference to the embedded curve, which the
    // collections below depend on.
    EXPECT_EQ(Write(other, "colour", gckit::Real(255)), "");
    EXPECT_EQ(other->m_colour, 255u);
    EXPECT_EQ(other->m_curve.embeddedCurve, nullptr);

    // Marks reach the curves the key names: the embedded one lives through the real key alone.
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(embedded));
    // With its root gone the real key is unreachable, and the embedded curve goes with it. The
    // table curve stays because it does not depend on this key.
    RemoveFromRootContainer(real);
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(embedded));
    EXPECT_FALSE(gckit::IsRegistered(real));
    EXPECT_TRUE(gckit::IsRegistered(tableCurve));
}

TEST(KeyDataColourTest, ScriptNumbersBecomeBytesWithoutOverflow)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double value;
        int expected;
    } cases[] = {
        {0.5, 127},  {1.0, 255},     {0.0, 0},   {2.0, 254},         {-1.0, 1},         {-0.001, 0},
        {1e30, 0},   {-1e30, 0},     {inf, 0},   {-inf, 0},          {std::nan(""), 0}, {1e10, 0},
        {3.0, 253},
    };
    // The byte is cast to int so that a failure prints a number and not a character.
    for (const auto& c : cases)
        EXPECT_EQ(int(TrackKey_ColourByte(c.value)), c.expected) << c.value;
}
