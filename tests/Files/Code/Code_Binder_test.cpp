#include "Files/Code/Code_Binder.h"
#include "kit/Kit_Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/VM_Exec.h"

namespace
{
using kit::Bool;
using kit::Int32;
using kit::OfKind;
using kit::Real;
using kit::Str;

template <typename F> std::string ErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "<no error>";
}

// What each bound function read, as text, so one table compares every parameter type.
std::string g_read;

template <typename T> std::string Show(T v)
{
    if constexpr (std::is_same_v<T, const char*>)
        return std::string("\"") + v + "\"";
    else if constexpr (std::is_same_v<T, bool>)
        return v ? "true" : "false";
    else if constexpr (std::is_floating_point_v<T>)
        return std::isnan(v) ? "nan" : std::to_string(v);
    else
        return std::to_string(v);
}

template <typename T> void Take(T v) { g_read = Show<T>(v); }

// The hand-written reader of each type, called as a built-in would.
template <typename T> std::string Direct(RValue* v)
{
    return Show<T>(binder::ReadArg<T>(v, 0));
}

class BinderTest : public ::testing::Test
{
  protected:
    void SetUp() override { g_CurrentBuiltinName = "bound_builtin"; }
    void TearDown() override
    {
        g_CurrentBuiltinName = "";
        ScratchReset();
    }
    // The bound routine's reading of v, or its error text.
    template <typename T> std::string ViaBinder(RValue* v)
    {
        g_read.clear();
        RValue result = OfKind(VALUE_UNDEFINED);
        const std::string error = ErrorOf([&] { Bound<Take<T>>(result, nullptr, nullptr, 1, v); });
        return error == "<no error>" ? g_read : error;
    }
    template <typename T> std::string ViaReader(RValue* v)
    {
        std::string out;
        const std::string error = ErrorOf([&] { out = Direct<T>(v); });
        return error == "<no error>" ? out : error;
    }
};

double Sum3(double a, int32_t b, Optional<double, 10.0> c) { return a + b + c; }
const char* Pick(bool first, const char* a, Optional<const char*> b) { return first || !b.given ? a : b.value; }
bool Positive(int64_t n) { return n > 0; }
int32_t s_calls = 0;
void Count() { ++s_calls; }
} // namespace

// Every value kind into every parameter type: the binder reads as the hand-written readers do,
// values and error texts alike.
TEST_F(BinderTest, ConversionsMatchTheHandWrittenReaders)
{
    RValue array = OfKind(VALUE_UNDEFINED);
    SetNewArrayValue(&array);
    std::vector<RValue> values = {Real(2.75), Real(-1.5), Real(NAN), Real(4294967297.0), Int32(-7),
                                  OfKind(VALUE_INT64, 0x100000002LL), Bool(1), Str("12"), Str("abc"),
                                  OfKind(VALUE_UNDEFINED), OfKind(VALUE_PTR, 0x1000), array};
    for (RValue& v : values)
    {
        SCOPED_TRACE(ValueKindName(&v));
        EXPECT_EQ(ViaBinder<double>(&v), ViaReader<double>(&v));
        EXPECT_EQ(ViaBinder<float>(&v), ViaReader<float>(&v));
        EXPECT_EQ(ViaBinder<int32_t>(&v), ViaReader<int32_t>(&v));
        EXPECT_EQ(ViaBinder<uint32_t>(&v), ViaReader<uint32_t>(&v));
        EXPECT_EQ(ViaBinder<int64_t>(&v), ViaReader<int64_t>(&v));
        EXPECT_EQ(ViaBinder<bool>(&v), ViaReader<bool>(&v));
        EXPECT_EQ(ViaBinder<const char*>(&v), ViaReader<const char*>(&v));
    }
    // A kind a reader refuses gives the reader's text, naming the built-in and the argument.
    RValue abc = Str("abc");
    EXPECT_EQ(ViaBinder<int32_t>(&abc), "bound_builtin argument 1 incorrect type (string) expecting a Number (ZVGI32)");
    kit::Drop(&abc);
    for (RValue& v : values)
        kit::Drop(&v);
}

TEST_F(BinderTest, CountsDefaultsAndResults)
{
    struct Case
    {
        std::vector<RValue> args;
        std::string expected; // the result as text, or the error
    };
    RValue yes = Str("yes"), no = Str("no");
    const Case sums[] = {
        {{Real(1), Real(2)}, "13.000000"},
        {{Real(1), Real(2), Real(3)}, "6.000000"},
        {{Real(1)}, "bound_builtin() - wrong number of arguments"},
        {{}, "bound_builtin() - wrong number of arguments"},
    };
    for (const Case& c : sums)
    {
        RValue result = OfKind(VALUE_UNDEFINED);
        std::vector<RValue> args = c.args;
        const std::string error = ErrorOf([&]
                                          { Bound<Sum3>(result, nullptr, nullptr, int32_t(args.size()), args.data()); });
        if (error != "<no error>")
            EXPECT_EQ(error, c.expected);
        else
        {
            ASSERT_EQ(result.kind, VALUE_REAL);
            EXPECT_EQ(std::to_string(result.val), c.expected);
        }
    }

    // Without the count check a missing argument is read as undefined: the reader's error, as for
    // a short call of a hand-written built-in, and a missing optional one still takes its default.
    const Case asRead[] = {
        {{Real(1), Real(2)}, "13.000000"},
        {{Real(1)}, "bound_builtin argument 2 incorrect type (undefined) expecting a Number (ZVGI32)"},
        {{}, "bound_builtin argument 1 incorrect type (undefined) expecting a Number (ZVGR)"},
    };
    for (const Case& c : asRead)
    {
        RValue result = OfKind(VALUE_UNDEFINED);
        std::vector<RValue> args = c.args;
        std::string got = ErrorOf(
            [&] { BoundAsRead<Sum3>(result, nullptr, nullptr, int32_t(args.size()), args.data()); });
        if (got == "<no error>")
            got = result.kind == VALUE_REAL ? std::to_string(result.val) : "not a real";
        EXPECT_EQ(got, c.expected) << c.args.size() << " arguments";
    }

    RValue result = OfKind(VALUE_UNDEFINED);
    RValue two[] = {Bool(0), yes, no};
    Bound<Pick>(result, nullptr, nullptr, 3, two);
    ASSERT_EQ(result.kind, VALUE_STRING);
    EXPECT_STREQ(result.pRefString->Get(), "no");
    Bound<Pick>(result, nullptr, nullptr, 2, two); // the optional text left out
    EXPECT_STREQ(result.pRefString->Get(), "yes");
    kit::Drop(&result);

    RValue n = Int32(3);
    Bound<Positive>(result, nullptr, nullptr, 1, &n);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 1.0);

    // A void function leaves the result as the caller set it.
    RValue untouched = Real(42);
    Bound<Count>(untouched, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(untouched.val, 42.0);
    kit::Drop(&yes);
    kit::Drop(&no);
}
