/*
 * Calls the math built-ins one at a time through the test kit and compares what they return. Most
 * checks go through Real, which also insists on a real result; Call is used directly where the
 * kind or text matters, and ErrorOf where a message is expected. The fixture resets g_MathEpsilon
 * around each test, because the trigonometry checks change it. The random state, the error flags
 * and the registry are shared too, so tests that draw numbers seed first.
 */
#include "Files/Function/Function_Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Function/Function_TestKit.h"

using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

namespace
{
constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The kind check does not stop the test, so a wrong kind is reported and the value is still
// compared. Results of another kind have to be read with Call.
double Real(TRoutine f, std::vector<Arg> args)
{
    const fnkit::Result r = Call(f, std::move(args));
    EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
    return r.real;
}

// Needed for the extremes: INT64_MAX written as a double would round up to 2^63 and no longer be
// an int64.
Arg Int64(int64_t v) { return Arg::Of(VALUE_INT64, v); }

class FunctionMath : public ::testing::Test
{
  protected:
    void SetUp() override { g_MathEpsilon = 1e-05; }
    void TearDown() override { g_MathEpsilon = 1e-05; }
};
} // namespace

TEST_F(FunctionMath, RoundingStaysDefinedEverywhere)
{
    struct Case
    {
        double in, out;
    };
    // Halves go to even; NaN, infinities and magnitudes past 2^63 come back unchanged.
    const Case cases[] = {{2.5, 2},       {3.5, 4},          {-2.5, -2},        {1.4999, 1},
                          {-1.5, -2},     {1e19, 1e19},      {-1e300, -1e300},  {9.3e18, 9.3e18},
                          {kInf, kInf},   {-kInf, -kInf}};
    for (const Case& c : cases)
        EXPECT_EQ(Real(F_Round, {c.in}), c.out) << c.in;
    // -0.0 == 0.0 holds, so equality alone cannot show that the sign survives; signbit does.
    const double negativeZero = Real(F_Round, {-0.5});
    EXPECT_EQ(negativeZero, 0.0);
    EXPECT_TRUE(std::signbit(negativeZero));
    // NaN is unequal to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(Real(F_Round, {kNaN})));

    EXPECT_EQ(Real(F_Floor, {-1.5}), -2);
    EXPECT_EQ(Real(F_Ceil, {-1.5}), -1);
    // The fraction keeps the sign of its argument: -1.25 gives -0.25, where subtracting the floor
    // would give 0.75.
    EXPECT_EQ(Real(F_Frac, {-1.25}), -0.25);
    EXPECT_EQ(Real(F_Sign, {kNaN}), -1);
    EXPECT_EQ(Real(F_Sign, {0.0}), 0);
    EXPECT_EQ(Real(F_Sign, {3.0}), 1);
    EXPECT_EQ(Real(F_Abs, {-3.0}), 3);
}

TEST_F(FunctionMath, IntegerRandomRangesIncludingTheExtremes)
{
    // A fixed seed makes the draws repeatable, which the check that all four values of -3..0 turn
    // up relies on.
    Random_Seed(7);
    std::set<double> seen;
    for (int i = 0; i < 400; ++i)
    {
        EXPECT_EQ(Real(F_IRandom, {0.0}), 0);
        const double n = Real(F_IRandom, {-3.0});
        EXPECT_TRUE(n >= -3 && n <= 0) << n;
        seen.insert(n);
        EXPECT_EQ(Real(F_IRandomRange, {5.0, 5.0}), 5);
        // Bounds given high first are accepted, and both ends belong to the integer range.
        const double r = Real(F_IRandomRange, {10.0, 1.0});
        EXPECT_TRUE(r >= 1 && r <= 10 && r == std::floor(r)) << r;
        const double x = Real(F_Random, {10.0});
        EXPECT_TRUE(x >= 0 && x < 10) << x;
        // The real range excludes its upper bound even when the bounds come swapped: 5 is never
        // drawn, -5 may be.
        const double y = Real(F_RandomRange, {5.0, -5.0});
        EXPECT_TRUE(y >= -5 && y < 5) << y;
    }
    EXPECT_EQ(seen, (std::set<double>{-3, -2, -1, 0}));

    // NaN, infinities and values beyond 2^63 read as the lowest int64; the largest int64 has no
    // n + 1: both ends of the range draw without overflow (the sanitizer build checks it).
    const double kTwo63 = 9223372036854775808.0;
    for (int i = 0; i < 50; ++i)
    {
        for (double odd : {kNaN, kInf, -kInf, 1e30, -1e30})
        {
            const double v = Real(F_IRandom, {odd});
            EXPECT_TRUE(v <= 0 && v >= -kTwo63) << odd << " gave " << v;
        }
        const double top = Real(F_IRandom, {Int64(INT64_MAX)});
        // The upper check allows 2^63 itself, because INT64_MAX rounds up to it when converted to
        // double.
        EXPECT_TRUE(top >= 0 && top <= kTwo63) << top;
        const double bottom = Real(F_IRandom, {Int64(INT64_MIN)});
        EXPECT_TRUE(bottom <= 0 && bottom >= -kTwo63) << bottom;
        const double whole = Real(F_IRandomRange, {Int64(INT64_MIN), Int64(INT64_MAX)});
        EXPECT_TRUE(whole >= -kTwo63 && whole <= kTwo63) << whole;
        const double edge = Real(F_IRandomRange, {Int64(INT64_MAX - 1), Int64(INT64_MAX)});
        // INT64_MAX - 1 and INT64_MAX both become 2^63 as doubles, so either draw passes this
        // comparison.
        EXPECT_GE(edge, double(INT64_MAX - 1));
        EXPECT_EQ(Real(F_IRandomRange, {kNaN, kNaN}), -kTwo63);
    }
}

TEST_F(FunctionMath, SeededSequencesRepeat)
{
    // Each run seeds again and then mixes four routines, so a change in how many numbers one of
    // them draws shifts everything recorded after it.
    auto run = [] {
        std::vector<double> out;
        Call(F_RandomSetSeed, {1234.0});
        for (int i = 0; i < 20; ++i)
        {
            out.push_back(Real(F_Random, {1.0}));
            out.push_back(Real(F_IRandom, {1000.0}));
            out.push_back(Real(F_IRandomRange, {-50.0, 50.0}));
            const fnkit::Result chosen = Call(F_Choose, {"a", 2.0, 3.0, 4.0});
            // The string choice is recorded as -1, which differs from the numeric choices 2, 3 and
            // 4.
            out.push_back(chosen.kind == VALUE_STRING ? -1.0 : chosen.real);
        }
        return out;
    };
    const std::vector<double> first = run();
    const std::vector<double> second = run();
    EXPECT_EQ(first, second);
    Call(F_RandomSetSeed, {4321.0});
    EXPECT_NE(Real(F_Random, {1.0}), first[0]);

    // The seed is kept as an unsigned 32-bit number, so -1 reads back as 2^32 - 1.
    EXPECT_EQ(Real(F_RandomSetSeed, {-1.0}), 0);
    EXPECT_EQ(Real(F_RandomGetSeed, {}), 4294967295.0);
    // Randomize returns the seed it has just put in force.
    const double seed = Real(F_Randomize, {});
    EXPECT_EQ(Real(F_RandomGetSeed, {}), seed);

    // choose returns the picked argument itself, string included.
    Call(F_RandomSetSeed, {5.0});
    std::set<std::string> picked;
    for (int i = 0; i < 100; ++i)
    {
        const fnkit::Result r = Call(F_Choose, {"x", "y", "z"});
        ASSERT_EQ(r.kind, uint32_t(VALUE_STRING));
        picked.insert(r.text);
    }
    EXPECT_EQ(picked, (std::set<std::string>{"x", "y", "z"}));
    EXPECT_EQ(Real(F_Choose, {}), 0);
}

TEST_F(FunctionMath, TrigonometrySnapsTinyResults)
{
    EXPECT_EQ(Real(F_Sin, {kPi}), 0.0);
    // The tighter epsilon shows that sine works in double precision: the sine of pi rounded to
    // float is about -8.7e-8, which would not snap at 1e-11.
    g_MathEpsilon = 1e-11;
    EXPECT_EQ(Real(F_Sin, {kPi}), 0.0); // 1.2e-16 is still below
    EXPECT_EQ(Real(F_DSin, {180.0}), 0.0);
    EXPECT_EQ(Real(F_Tan, {kPi}), 0.0);
    // Cosine is computed in single precision, unlike sine; the next check makes sure the double
    // result is not returned.
    EXPECT_EQ(Real(F_Cos, {1.0}), double(std::cos(1.0f)));
    EXPECT_NE(Real(F_Cos, {1.0}), std::cos(1.0));
    EXPECT_EQ(Real(F_DCos, {90.0}), 0.0);
    EXPECT_DOUBLE_EQ(Real(F_DCos, {60.0}), 0.5);
    EXPECT_DOUBLE_EQ(Real(F_DTan, {45.0}), 1.0);
    EXPECT_DOUBLE_EQ(Real(F_ArcTan2, {1.0, 1.0}), kPi / 4);
    EXPECT_DOUBLE_EQ(Real(F_DArcTan2, {1.0, -1.0}), 135.0);
    EXPECT_DOUBLE_EQ(Real(F_DArcTan, {1.0}), 45.0);
    EXPECT_EQ(Real(F_DegToRad, {180.0}), kPi);
    EXPECT_EQ(Real(F_RadToDeg, {kPi}), 180.0);
    // 1.000001 lies 1e-6 outside the domain, which is within 1e-05 but would be an error under the
    // 1e-11 set above.
    g_MathEpsilon = 1e-05;

    // The inverse sine and cosine take arguments up to the epsilon outside [-1, 1].
    EXPECT_DOUBLE_EQ(Real(F_ArcSin, {1.000001}), kPi / 2);
    EXPECT_DOUBLE_EQ(Real(F_DArcSin, {-1.000001}), -90.0);
    EXPECT_EQ(Real(F_ArcCos, {1.000001}), 0.0);
    EXPECT_DOUBLE_EQ(Real(F_DArcCos, {0.5}), 60.0);
    // The degree versions report the same function name as the radian ones.
    EXPECT_EQ(ErrorOf(F_ArcSin, {1.1}), "Error in function arcsin().");
    EXPECT_EQ(ErrorOf(F_DArcSin, {-1.1}), "Error in function arcsin().");
    EXPECT_EQ(ErrorOf(F_ArcCos, {1.1}), "Error in function arccos().");
    EXPECT_EQ(ErrorOf(F_DArcCos, {2.0}), "Error in function arccos().");
}

TEST_F(FunctionMath, PowersLogarithmsAndRoots)
{
    EXPECT_DOUBLE_EQ(Real(F_Log2, {8.0}), 3.0);
    // The base comes first: log base 2 of 8.
    EXPECT_DOUBLE_EQ(Real(F_LogN, {2.0, 8.0}), 3.0);
    EXPECT_DOUBLE_EQ(Real(F_Log10, {1000.0}), 3.0);
    EXPECT_DOUBLE_EQ(Real(F_Ln, {std::exp(2.0)}), 2.0);
    EXPECT_EQ(Real(F_Power, {2.0, 10.0}), 1024.0);
    EXPECT_EQ(Real(F_Sqr, {-3.0}), 9.0);
    EXPECT_EQ(Real(F_Sqrt, {16.0}), 4.0);
    EXPECT_EQ(ErrorOf(F_Sqrt, {-1.0}), "Cannot apply sqrt to negative number.");
    EXPECT_EQ(ErrorOf(F_Sqrt, {kNaN}), "Cannot apply sqrt to NaN");
    // With errors suppressed the routine returns 0 instead of raising. Both flags are global and
    // outlive the test, so they are cleared by hand.
    g_SuppressErrors = true;
    EXPECT_EQ(Real(F_Sqrt, {-1.0}), 0.0);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
}

TEST_F(FunctionMath, VariadicAndInterpolation)
{
    // The winner keeps its kind; among equal values the first wins.
    const fnkit::Result best = Call(F_Max, {1.0, Int64(3), 3.0});
    EXPECT_EQ(best.kind, uint32_t(VALUE_INT64));
    EXPECT_EQ(best.i64, 3);
    // 2.0 comes before the equal Int64(2), so the result is the real one.
    const fnkit::Result low = Call(F_Min, {Int64(4), 2.0, Int64(2)});
    EXPECT_EQ(low.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(low.real, 2.0);
    EXPECT_EQ(Real(F_Min, {}), 0);
    EXPECT_EQ(Real(F_Max, {}), 0);
    EXPECT_EQ(Real(F_Mean, {1.0, 2.0, 6.0}), 3.0);
    EXPECT_EQ(Real(F_Mean, {}), 0);
    // An even count gives the upper of the two middle values, not their mean: 3, not 2.5.
    EXPECT_EQ(Real(F_Median, {1.0, 2.0, 3.0, 4.0}), 3.0);
    EXPECT_EQ(Real(F_Median, {5.0}), 5.0);
    EXPECT_EQ(Real(F_Median, {9.0, 1.0, 5.0}), 5.0);
    EXPECT_EQ(Real(F_Median, {}), 0);
    EXPECT_EQ(Real(F_Clamp, {5.0, 10.0, 0.0}), 0.0); // hi is applied last
    EXPECT_EQ(Real(F_Clamp, {-5.0, 0.0, 10.0}), 0.0);
    EXPECT_EQ(Real(F_Lerp, {10.0, 20.0, 0.25}), 12.5);
}

TEST_F(FunctionMath, Conversions)
{
    EXPECT_EQ(Real(F_Real, {"12.5"}), 12.5);
    EXPECT_EQ(Real(F_Real, {Int64(7)}), 7.0);
    // A bool result carries its value in the real field, and 2.0 becomes 1.0.
    const fnkit::Result b = Call(F_Bool, {2.0});
    EXPECT_EQ(b.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(b.real, 1.0);
    // A number with a fraction is written with two decimals, a whole one with none.
    EXPECT_EQ(Call(F_String, {1.5}).text, "1.50");
    EXPECT_EQ(Call(F_String, {3.0}).text, "3");
    const fnkit::Result i = Call(F_Int64, {42.9});
    EXPECT_EQ(i.kind, uint32_t(VALUE_INT64));
    EXPECT_EQ(i.i64, 42);
    EXPECT_EQ(Call(F_Ptr, {Int64(64)}).kind, uint32_t(VALUE_PTR));
}

TEST_F(FunctionMath, RegistrationListFromRandomToPtr)
{
    // Counting from the present size keeps the check valid when the registry already holds rows.
    const int32_t first = g_BuiltinFunctionCount;
    MathFunctions_RegisterBuiltins();
    ASSERT_EQ(g_BuiltinFunctionCount - first, 50);
    EXPECT_STREQ(g_BuiltinFunctions[first].name, "random");
    EXPECT_STREQ(g_BuiltinFunctions[g_BuiltinFunctionCount - 1].name, "ptr");
    int32_t index = -1;
    // The second spelling leads to the same routine.
    ASSERT_TRUE(BuiltinRegistry_Find("randomise", &index));
    EXPECT_EQ(g_BuiltinFunctions[index].function, F_Randomize);
    ASSERT_TRUE(BuiltinRegistry_Find("choose", &index));
    // An argument count of -1 marks a routine that takes any number of arguments.
    EXPECT_EQ(g_BuiltinFunctions[index].argCount, -1);
}
