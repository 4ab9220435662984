/*
 * Checks how animation curve channels turn points into samples and values, when they rebuild those
 * samples, how scripts read and write the properties, and what the garbage collector keeps.
 * Channel builds a rooted channel from plain points, and Evaluate fills m_samples on demand, so
 * tests call it before looking at them. Get and Set drive the accessor rows with script-style
 * arguments and turn a thrown error into text. Change stamps link the parts: a point's change
 * reaches its channels, and through them a curve.
 */
#include "Files/TimeLine/TimeLine_AnimCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GCTestKit.h"
#include "TimeLine_SequenceTestKit.h"
#include "Files/Code/VM_Error.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

namespace
{
// Collects console text for comparison. A test points g_ReleaseConsole at it and must put the
// saved console back before this object goes out of scope.
class CaptureConsole : public tagIConsole
{
  public:
    // The format string is argument 2 because the implicit this counts as argument 1.
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        char buffer[512];
        va_list list;
        va_start(list, format);
        // Bounded by the buffer: a message longer than 511 characters is cut short.
        vsnprintf(buffer, sizeof buffer, format, list);
        va_end(list);
        m_text += buffer;
    }
    std::string m_text;
};

// A curve point as plain data. The handles are offsets from the point itself, and the zero
// defaults put them on it, which makes a Bezier segment straight.
struct Pt
{
    float x, y;
    float inX = 0, inY = 0, outX = 0, outY = 0;
};

class AnimCurveTest : public seqkit::SequenceObjectTest
{
  protected:
    // Builds a channel of the given type: 0 linear, 1 Catmull-Rom, 2 Bezier. Type and iterations
    // are written straight to the fields, which is fine before the first evaluation because no
    // samples exist yet. Only the channel is rooted; the points stay alive through its list.
    CAnimCurveChannel* Channel(int32_t type, const std::vector<Pt>& pts, int32_t iterations = 16)
    {
        auto* channel = new CAnimCurveChannel();
        std::vector<CCurvePoint*> points;
        for (const Pt& p : pts)
        {
            auto* point = new CCurvePoint();
            point->m_posx = p.x;
            point->m_value = p.y;
            point->m_inHandleX = p.inX;
            point->m_inHandleY = p.inY;
            point->m_outHandleX = p.outX;
            point->m_outHandleY = p.outY;
            points.push_back(point);
        }
        channel->SetPoints(points.data(), int32_t(points.size()));
        channel->m_type = type;
        channel->m_iterations = iterations;
        AddToRootContainer(channel); // kept alive by the test
        return channel;
    }
};

// The accessor of a row called as a script read or write would call it; "" or the error text.
std::string Get(const ClassAccessorRow& row, ZVObjectBase* self, RValue* out, int64_t index = SEQUENCE_NO_ARRAY_INDEX)
{
    RValue arg;
    arg.v64 = index;
    arg.flags = 0;
    arg.kind = VALUE_INT64;
    // A getter takes the array index as its one argument; SEQUENCE_NO_ARRAY_INDEX asks for the
    // whole property.
    RValue* args[] = {&arg};
    try
    {
        row.getter(self, self, out, 1, args);
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

std::string Set(const ClassAccessorRow& row, ZVObjectBase* self, RValue value, int64_t index = SEQUENCE_NO_ARRAY_INDEX)
{
    RValue arg;
    arg.v64 = index;
    arg.flags = 0;
    arg.kind = VALUE_INT64;
    // A setter finds the new value first and the index second.
    RValue* args[] = {&value, &arg};
    RValue scratch = gckit::Undefined();
    try
    {
        row.setter(self, self, &scratch, 1, args); // the accessor protocol's count
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

// An array value of the given elements (the caller frees it).
RValue ArrayOf(const std::vector<RValue>& elements)
{
    RValue v = gckit::Undefined();
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&v);
    // An empty list leaves the fresh array untouched, which gives an array value of length 0.
    if (!elements.empty())
    {
        EXPECT_TRUE(array->Resize(int32_t(elements.size())));
        for (size_t i = 0; i < elements.size(); ++i)
            array->m_pArray[i] = elements[i];
    }
    return v;
}

// The centripetal Catmull-Rom point of one segment, worked out from the pyramid in doubles on the
// normalised copy (range and lowest as the channel would find them).
Pt CatmullReference(const std::vector<Pt>& pts, int32_t segment, int32_t j, int32_t k, double lowest, double range)
{
    // The first and last points are doubled so that end segments have four control points as well.
    // Segment i uses w[i] to w[i + 3] and runs between w[i + 1] and w[i + 2], which are pts[i] and
    // pts[i + 1].
    std::vector<Pt> w;
    w.push_back({pts.front().x, float((pts.front().y - lowest) / range)});
    for (const Pt& p : pts)
        w.push_back({p.x, float((p.y - lowest) / range)});
    w.push_back(w.back());
    const Pt p0 = w[segment], p1 = w[segment + 1], p2 = w[segment + 2], p3 = w[segment + 3];
    auto step = [](Pt a, Pt b) {
        const double d = std::hypot(double(b.x - a.x), double(b.y - a.y));
        // The square root of the distance is what makes the knots centripetal. A doubled end point
        // has distance 0; replacing it by 0.01 gives a knot step of 0.1 and keeps the divisions in
        // lerp away from zero.
        return std::sqrt(d == 0 ? 0.01 : d);
    };
    const double t0 = 0, t1 = step(p0, p1), t2 = t1 + step(p1, p2), t3 = t2 + step(p2, p3);
    // Sample j of k lies that share of the way from t1 to t2, the part of the knot range the
    // segment covers.
    const double t = t1 + j * (t2 - t1) / k;
    // Blends linearly by knot: at t = ta the result is a, at t = tb it is b.
    auto lerp = [t](Pt a, double ta, Pt b, double tb) {
        return Pt{float(((tb - t) * a.x + (t - ta) * b.x) / (tb - ta)), float(((tb - t) * a.y + (t - ta) * b.y) / (tb - ta))};
    };
    // The pyramid narrows from four points to three, then two, then one, each level blending over
    // a wider knot range until the last returns to t1..t2.
    const Pt a1 = lerp(p0, t0, p1, t1), a2 = lerp(p1, t1, p2, t2), a3 = lerp(p2, t2, p3, t3);
    const Pt b1 = lerp(a1, t0, a2, t2), b2 = lerp(a2, t1, a3, t3);
    const Pt c = lerp(b1, t1, b2, t2);
    // x was never scaled; y is taken back to the channel's own range.
    return {c.x, float(c.y * range + lowest)};
}
} // namespace

TEST_F(AnimCurveTest, LinearChannelClampsAndInterpolates)
{
    CAnimCurveChannel* line = Channel(0, {{0, 0}, {1, 10}});
    // Positions before the first point or past the last hold the end value: -3 gives 0 and 7 gives
    // 10.
    const float cases[][2] = {{0.25f, 2.5f}, {-3.0f, 0.0f}, {7.0f, 10.0f}, {1.0f, 10.0f}, {0.0f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(line->Evaluate(c[0]), c[1]) << c[0];
    // The last sample at an x is the lower end; the next one shares it, so its y is taken.
    CAnimCurveChannel* step = Channel(0, {{0, 0}, {0.5f, 4}, {0.5f, 8}, {1, 0}});
    // With two samples at x 0.5, the later one (8) starts the segment to the right, while 0.25
    // still lies halfway between 0 and 4 and gives 2.
    EXPECT_FLOAT_EQ(step->Evaluate(0.5f), 8.0f);
    EXPECT_FLOAT_EQ(step->Evaluate(0.25f), 2.0f);
    // Any type outside 0..2 samples like a linear channel.
    EXPECT_FLOAT_EQ(Channel(7, {{0, 0}, {1, 10}})->Evaluate(0.5f), 5.0f);
}

TEST_F(AnimCurveTest, ChannelWithFewerThanTwoSamplesReadsNothingPastThem)
{
    CaptureConsole console;
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &console;
    // A linear channel copes with no points (0) and with one (its value everywhere). The spline
    // types need two, so they log and evaluate to 0.
    const struct
    {
        int32_t type;
        std::vector<Pt> points;
        float expected;
        const char* message;
    } cases[] = {
        {0, {}, 0.0f, ""},
        {0, {{0.5f, 7}}, 7.0f, ""},
        {1, {{0.5f, 7}}, 0.0f, "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n"},
        {2, {{0.5f, 7}}, 0.0f, "Cannot evaluate bezier animation curve, a minimum of 2 points is required\n"},
        {1, {}, 0.0f, "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n"},
    };
    for (const auto& c : cases)
    {
        console.m_text.clear();
        CAnimCurveChannel* channel = Channel(c.type, c.points);
        for (float x : {-1.0f, 0.0f, 0.5f, 2.0f})
            EXPECT_EQ(channel->Evaluate(x), c.expected) << c.type << " at " << x;
        // Several evaluations may log the same line, so just the first is compared. Without a
        // newline find gives npos, and npos + 1 wraps to 0, so silence compares as "".
        EXPECT_EQ(console.m_text.substr(0, console.m_text.find('\n') + 1), c.message) << c.type;
    }
    g_ReleaseConsole = saved;
}

TEST_F(AnimCurveTest, CatmullRomSamples)
{
    CAnimCurveChannel* two = Channel(1, {{0.1f, 2}, {0.9f, 6}});
    two->Evaluate(0.5f);
    // One segment of 16 steps plus the closing end point makes 17 samples.
    ASSERT_EQ(two->m_samples.size(), 17u);
    EXPECT_FLOAT_EQ(two->m_samples.front().x, 0.1f);
    EXPECT_FLOAT_EQ(two->m_samples.front().y, 2.0f);
    EXPECT_FLOAT_EQ(two->m_samples.back().x, 0.9f);
    EXPECT_FLOAT_EQ(two->m_samples.back().y, 6.0f);
    // The x values may not fall or pass the last point, or a lookup by x could land in the wrong
    // segment.
    for (size_t i = 1; i < two->m_samples.size(); ++i)
    {
        EXPECT_GE(two->m_samples[i].x, two->m_samples[i - 1].x) << i;
        EXPECT_LE(two->m_samples[i].x, 0.9f) << i;
    }

    // One interior sample of each segment of a 3-point channel, against the pyramid; values between
    // 0 and 0.5 normalise by range 1, values between 100 and 300 by range 200.
    const struct
    {
        std::vector<Pt> points;
        double lowest, range;
    } cases[] = {
        {{{0, 0}, {0.4f, 0.5f}, {1, 0.2f}}, 0, 1},
        {{{0, 100}, {0.4f, 300}, {1, 160}}, 100, 200},
    };
    for (const auto& c : cases)
    {
        CAnimCurveChannel* three = Channel(1, c.points, 8);
        three->Evaluate(0);
        // Two segments of 8 steps plus the end point make 17. Sample 5 of each segment is at index
        // 5 and 13.
        ASSERT_EQ(three->m_samples.size(), 17u);
        for (int32_t segment : {0, 1})
        {
            const Pt expected = CatmullReference(c.points, segment, 5, 8, c.lowest, c.range);
            const CurveSample got = three->m_samples[size_t(segment * 8 + 5)];
            EXPECT_NEAR(got.x, expected.x, 1e-5) << c.range << " segment " << segment;
            // The allowance for y grows with the range, because the error of the normalised value
            // is multiplied by it on the way back.
            EXPECT_NEAR(got.y, expected.y, 1e-5 * c.range) << c.range << " segment " << segment;
        }
    }
    // The normalisation sets the knots: a wrong range would give other interior samples.
    const Pt unnormalised = CatmullReference({{0, 100}, {0.4f, 300}, {1, 160}}, 0, 5, 8, 0, 1);
    const Pt normalised = CatmullReference({{0, 100}, {0.4f, 300}, {1, 160}}, 0, 5, 8, 100, 200);
    EXPECT_GT(std::fabs(unnormalised.x - normalised.x), 1e-3);
}

TEST_F(AnimCurveTest, BezierSamples)
{
    CAnimCurveChannel* straight = Channel(2, {{0, 0}, {0.5f, 10}, {1, 4}}, 4);
    straight->Evaluate(0);
    // Bezier takes two samples per iteration in each segment: 2 * 4 * 2 segments + 1 = 17.
    ASSERT_EQ(straight->m_samples.size(), 17u);
    for (size_t i = 0; i < straight->m_samples.size(); ++i)
    {
        const CurveSample s = straight->m_samples[i];
        // With zero handles the samples bunch up in x but stay on straight lines: 10 over 0.5 is a
        // slope of 20, then -6 over 0.5 is -12.
        const float expected = s.x <= 0.5f ? s.x * 20.0f : 10.0f - (s.x - 0.5f) * 12.0f;
        EXPECT_NEAR(s.y, expected, 1e-4) << i;
    }
    // Sample 4 is at u = 4/8, the middle of the first segment, so its x is 0.25.
    EXPECT_FLOAT_EQ(straight->m_samples[4].x, 0.25f);
    EXPECT_FLOAT_EQ(straight->m_samples.back().y, 4.0f);

    // A handled point: the cubic with P1 = point 0 + out-handle, P2 = point 1 + in-handle.
    CAnimCurveChannel* handled = Channel(2, {{0, 0, 0, 0, 0.2f, 6}, {1, 2, -0.3f, 1}}, 4);
    handled->Evaluate(0);
    ASSERT_EQ(handled->m_samples.size(), 9u);
    // Nine samples span one segment, so sample 3 has u = 3/8. The control points are (0, 0), (0.2,
    // 6), (0.7, 3) and (1, 2); the first adds nothing, and the sum comes to about (0.3252,
    // 3.5332).
    const double u = 3.0 / 8.0, v = 1 - u;
    const double x = 3 * v * v * u * 0.2 + 3 * v * u * u * 0.7 + u * u * u;
    const double y = 3 * v * v * u * 6 + 3 * v * u * u * 3 + u * u * u * 2;
    EXPECT_NEAR(handled->m_samples[3].x, x, 1e-6);
    EXPECT_NEAR(handled->m_samples[3].y, y, 1e-5);

    CAnimCurveChannel* none = Channel(2, {{0, 0}, {1, 3}}, 0);
    none->Evaluate(0);
    // With no iterations just the closing point remains, so the channel holds the last value.
    ASSERT_EQ(none->m_samples.size(), 1u);
    EXPECT_FLOAT_EQ(none->m_samples[0].y, 3.0f);
}

TEST_F(AnimCurveTest, SamplesAreRebuiltOnlyAfterAChange)
{
    CAnimCurveChannel* channel = Channel(0, {{0, 0}, {1, 10}});
    CCurvePoint* last = channel->m_points[1];
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5.0f);
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5.0f);
    // The second evaluation reuses the samples of the first.
    EXPECT_EQ(channel->m_resampleCount, 1);
    // Written straight after an evaluation: the point's new stamp must still read as newer.
    EXPECT_EQ(Set(g_CurvePointRows[1], last, gckit::Real(20)), "");
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10.0f);
    EXPECT_FLOAT_EQ(channel->Evaluate(0.25f), 5.0f);
    EXPECT_EQ(channel->m_resampleCount, 2);
    // A change elsewhere makes the channel look at its points, and rebuild nothing.
    (new CCurvePoint())->Touch();
    channel->Evaluate(0.5f);
    EXPECT_EQ(channel->m_resampleCount, 2);
    // Two channels sharing the point both see its change.
    auto* other = new CAnimCurveChannel();
    AddToRootContainer(other);
    // Both channels now hold the same point objects, not copies, so one write through the point
    // has to reach both.
    other->SetPoints(channel->m_points.data(), 2);
    EXPECT_FLOAT_EQ(other->Evaluate(1.0f), 20.0f);
    EXPECT_EQ(Set(g_CurvePointRows[1], last, gckit::Real(30)), "");
    EXPECT_FLOAT_EQ(other->Evaluate(1.0f), 30.0f);
    EXPECT_FLOAT_EQ(channel->Evaluate(1.0f), 30.0f);
    // The type's setter drops the samples: the next evaluation builds the spline.
    EXPECT_EQ(Set(g_AnimCurveChannelRows[1], channel, gckit::Real(1)), "");
    channel->Evaluate(0.5f);
    EXPECT_EQ(channel->m_samples.size(), 17u);
    // The four builds are the first evaluation, the write of 20, the write of 30 and the type
    // change.
    EXPECT_EQ(channel->m_resampleCount, 4);
    // A curve's refresh pulls its newest channel's stamp.
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    curve->SetChannels(&channel, 1);
    // The stamp is taken after the channels are set, so the false result below means nothing has
    // changed since then.
    const int32_t seen = curve->m_changeStamp;
    EXPECT_FALSE(curve->IsChangedSince(seen));
    EXPECT_EQ(Set(g_CurvePointRows[0], last, gckit::Real(0.9)), "");
    // The write went to a point two levels down; asking the curve is what makes it look at its
    // channels and their points.
    EXPECT_TRUE(curve->IsChangedSince(seen));
}

TEST_F(AnimCurveTest, PropertyTables)
{
    CAnimCurveChannel* channel = Channel(0, {{0, 0}, {1, 10}});
    CCurvePoint* point = channel->m_points[0];
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    auto* second = new CAnimCurveChannel();
    AddToRootContainer(second);
    CAnimCurveChannel* both[] = {channel, second};
    // The curve's list has two entries from here on, which the index and error checks below count
    // on.
    curve->SetChannels(both, 2);

    EXPECT_STREQ(point->m_className, "CurvePoint");
    EXPECT_STREQ(point->m_prototype->m_className, "CurvePointPrototype");
    EXPECT_STREQ(channel->m_className, "AnimationCurveChannel");
    EXPECT_STREQ(channel->m_prototype->m_className, "AnimationCurveChannelPrototype");
    EXPECT_STREQ(curve->m_className, "AnimationCurve");
    // Prototypes are shared per class, not made per object.
    EXPECT_EQ(second->m_prototype, channel->m_prototype);
    EXPECT_EQ(channel->m_iterations, 16);
    EXPECT_EQ(curve->m_index, 0);

    const std::string notArray = "trying to index a property which is not an array";
    RValue out = gckit::Undefined();
    // Every scalar row refuses an index both ways and stores nothing.
    struct Scalar
    {
        const ClassAccessorRow* row;
        ZVObjectBase* self;
    } scalars[] = {{&g_CurvePointRows[0], point},           {&g_CurvePointRows[1], point},
                   {&g_AnimCurveChannelRows[0], channel},   {&g_AnimCurveChannelRows[1], channel},
                   {&g_AnimCurveChannelRows[2], channel},   {&g_AnimCurveRows[0], curve}};
    for (const Scalar& s : scalars)
    {
        // Index 0 stands for a script writing `property[0]`; for a scalar even that is an error
        // rather than the value itself.
        EXPECT_EQ(Get(*s.row, s.self, &out, 0), notArray) << s.row->name;
        EXPECT_EQ(Set(*s.row, s.self, gckit::Real(3), 0), notArray) << s.row->name;
    }
    EXPECT_EQ(point->m_posx, 0.0f);
    EXPECT_EQ(channel->m_type, 0);

    // Reads and writes.
    EXPECT_EQ(Set(g_CurvePointRows[0], point, gckit::Real(0.25)), "");
    EXPECT_EQ(Get(g_CurvePointRows[0], point, &out), "");
    EXPECT_EQ(out.kind, uint32_t(VALUE_REAL));
    // 0.25 is exact in a float, so the value survives the trip through the field and can be
    // compared exactly.
    EXPECT_EQ(out.val, 0.25);
    RValue text = gckit::Undefined();
    SetStringValue(&text, "ease");
    EXPECT_EQ(Set(g_AnimCurveChannelRows[0], channel, text), "");
    EXPECT_EQ(Set(g_AnimCurveRows[0], curve, text), "");
    // The script value is released before the names are read back, so each property must hold its
    // own claim on the text.
    FreeValue(&text);
    EXPECT_EQ(Get(g_AnimCurveChannelRows[0], channel, &out), "");
    EXPECT_STREQ(out.pRefString->Get(), "ease");
    EXPECT_STREQ(curve->m_name, "ease");
    EXPECT_EQ(Set(g_AnimCurveChannelRows[2], channel, gckit::Real(5.7)), "");
    // The fraction is dropped, not rounded: 5.7 becomes 5.
    EXPECT_EQ(channel->m_iterations, 5);

    // Lists: whole, by index, out of range.
    EXPECT_EQ(Get(g_AnimCurveRows[1], curve, &out), "");
    ASSERT_EQ(out.kind, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(out.pArray->m_length, 2);
    EXPECT_EQ(out.pArray->m_pArray[1].pObj, second);
    EXPECT_EQ(Get(g_AnimCurveRows[1], curve, &out, 1), "");
    EXPECT_EQ(out.pObj, second);
    // Indices run from 0 to length - 1, so 2 is the first one past a two-channel list.
    EXPECT_EQ(Get(g_AnimCurveRows[1], curve, &out, 2), "Trying to access entry 2 in an array with 2 elements");
    EXPECT_EQ(Get(g_AnimCurveChannelRows[3], channel, &out, -1),
              "Trying to access entry -1 in an array with 2 elements");
    FreeValue(&out);

    // List writes: the element error, a bad entry keeping the old list, a non-array ignored, empty.
    CCurvePoint* keep0 = channel->m_points[0];
    // Entry 0 is valid and entry 1 is a number, so a setter that stored entries while checking
    // them would leave a half-changed list.
    RValue badPoints = ArrayOf({gckit::ObjectValue(point), gckit::Real(4)});
    EXPECT_EQ(Set(g_AnimCurveChannelRows[3], channel, badPoints, 0),
              "Can't currently set an individual element of the points property");
    EXPECT_EQ(Set(g_AnimCurveChannelRows[3], channel, badPoints), "Entry 1 in array passed to points property is not a point");
    EXPECT_EQ(channel->m_points.size(), 2u);
    EXPECT_EQ(channel->m_points[0], keep0);
    FreeValue(&badPoints);
    RValue badChannels = ArrayOf({gckit::ObjectValue(point)});
    EXPECT_EQ(Set(g_AnimCurveRows[1], curve, badChannels, 0),
              "Can't currently set an individual element of the channels property");
    EXPECT_EQ(Set(g_AnimCurveRows[1], curve, badChannels),
              "Entry 0 in array passed to channels property is not an animation curve channel");
    EXPECT_EQ(curve->m_channels.size(), 2u);
    FreeValue(&badChannels);
    // A value that is no array is ignored without an error, and the points stay.
    EXPECT_EQ(Set(g_AnimCurveChannelRows[3], channel, gckit::Real(1)), "");
    EXPECT_EQ(channel->m_points.size(), 2u);
    RValue reversed = ArrayOf({gckit::ObjectValue(channel->m_points[1]), gckit::ObjectValue(point)});
    EXPECT_EQ(Set(g_AnimCurveChannelRows[3], channel, reversed), "");
    FreeValue(&reversed);
    ASSERT_EQ(channel->m_points.size(), 2u);
    // The point that was first is now second: the setter keeps the order of the array.
    EXPECT_EQ(channel->m_points[1], point);
    RValue empty = ArrayOf({});
    EXPECT_EQ(Set(g_AnimCurveChannelRows[3], channel, empty), "");
    EXPECT_EQ(Set(g_AnimCurveRows[1], curve, empty), "");
    FreeValue(&empty);
    // An empty array is a valid value and empties the list, unlike the non-array above.
    EXPECT_TRUE(channel->m_points.empty());
    EXPECT_TRUE(curve->m_channels.empty());
}

TEST_F(AnimCurveTest, CollectorKeepsReachablePartsAndTheTableForgetsAFreedCurve)
{
    CAnimCurve* curve = g_AnimCurveManager.NewCurve();
    auto* channel = new CAnimCurveChannel();
    auto* point = new CCurvePoint();
    // Neither the channel nor the point is rooted here; both are reachable only through the curve.
    channel->SetPoints(&point, 1);
    curve->SetChannels(&channel, 1);
    gckit::FullCollect();
    EXPECT_TRUE(gckit::IsRegistered(channel));
    EXPECT_TRUE(gckit::IsRegistered(point));
    EXPECT_TRUE(g_AnimCurveManager.IsCurve(curve));

    // NewCurve left the curve in the root container. Once it is out, one full collection may free
    // the whole chain.
    RemoveFromRootContainer(curve);
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(curve));
    EXPECT_FALSE(gckit::IsRegistered(channel));
    EXPECT_FALSE(gckit::IsRegistered(point));
    // The table does not keep a curve alive, so freeing one must also clear its slot, or a lookup
    // by index would return a dead object.
    EXPECT_FALSE(g_AnimCurveManager.Exists(0));
    EXPECT_EQ(g_AnimCurveManager.GetCurve(0), nullptr);
    EXPECT_EQ(g_AnimCurveManager.m_curves.m_used, 0);
}
