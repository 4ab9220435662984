// The binder against the hand-written argument readers: every value kind into every parameter
// type gives what the reader gives (the same value, or the same error text); optional parameters,
// the registered count, the result kinds, and no read past the call's count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Binder.h"
#include "kit/Kit_Values.h"

namespace
{
// What a parameter received, written as text so that every type compares the same way.
std::string g_Seen;

// Strings are quoted, so a null pointer, an empty string and the word null come out differently.
// 17 significant digits are enough to tell any two doubles apart, and a float is widened first,
// which loses nothing.
template <class T> std::string Text(T v)
{
    if constexpr (std::is_same_v<T, const char*>)
        return v != nullptr ? std::string("'") + v + "'" : "null";
    else if constexpr (std::is_same_v<T, bool>)
        return v ? "true" : "false";
    else if constexpr (std::is_floating_point_v<T>)
    {
        char text[64];
        snprintf(text, sizeof text, "%.17g", double(v));
        return text;
    }
    else
        return std::to_string(v);
}

// The target of the bound functions in the table. It leaves what it received in g_Seen, where
// ByBinder picks it up after the call.
template <class T> void Take(T v) { g_Seen = Text(v); }

// The reader's answer: the text of the value it read, or "error: <text>".
template <class T> std::string ByReader(T (*reader)(RValue*, int32_t), RValue* args)
{
    try
    {
        // The text is built before ScratchReset, so a string the reader handed out is not looked
        // at after the reset.
        const std::string seen = Text(reader(args, 0));
        ScratchReset();
        return seen;
    }
    catch (const ZVLCXException& e)
    {
        ScratchReset();
        return std::string("error: ") + e.Text();
    }
}

// The bound function's answer for one argument, on a block of exactly that one value.
std::string ByBinder(TRoutine routine, const RValue& value)
{
    // The block is taken from the heap, so a read of a second argument leaves the allocation,
    // where a memory checker can see it. It is dropped with free and not FreeValue, because the
    // caller keeps the reference held by the value.
    RValue* args = static_cast<RValue*>(malloc(sizeof(RValue)));
    args[0] = value;
    RValue result;
    SetUndefined(&result);
    // A marker, so that a bound function which returns without calling its target cannot pass on
    // text left over from the call before.
    g_Seen = "<not called>";
    std::string seen;
    try
    {
        routine(result, nullptr, nullptr, 1, args);
        seen = g_Seen;
    }
    catch (const ZVLCXException& e)
    {
        seen = std::string("error: ") + e.Text();
    }
    ScratchReset();
    FreeValue(&result);
    free(args);
    return seen;
}

// One row of the comparison table: a bound function taking a single parameter type, and the
// hand-written reader it has to agree with.
struct ParameterType
{
    const char* name;
    TRoutine bound;
    std::function<std::string(RValue*)> reader;
};

class Binder : public gckit::CollectorTest
{
  protected:
    // The current builtin name is fixed for the whole test, so errors raised by the reader and by
    // the binder are worded under the same name. The old name is put back in TearDown before the
    // base class shuts down.
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        m_savedName = g_CurrentBuiltinName;
        g_CurrentBuiltinName = "bound_test";
    }
    void TearDown() override
    {
        g_CurrentBuiltinName = m_savedName;
        gckit::CollectorTest::TearDown();
    }
    const char* m_savedName = nullptr;
};

TEST_F(Binder, EveryValueKindIntoEveryParameterTypeAsTheReadersRead)
{
    // The values include ones that do not fit a 32-bit integer, such as 4294967296.5 and 1 << 40,
    // next to NaN, text that is no number, and kinds with no number at all.
    std::vector<std::pair<std::string, RValue>> values = {
        {"real", kit::Real(-2.75)},
        {"big real", kit::Real(4294967296.5)},
        {"nan", kit::Real(NAN)},
        {"bool", kit::Bool(1)},
        {"int32", kit::Int32(-7)},
        {"int64", kit::OfKind(VALUE_INT64, int64_t(1) << 40)},
        {"number text", kit::Str("12.5")},
        {"minus text", kit::Str("-3")},
        {"word", kit::Str("abc")},
        {"empty text", kit::Str("")},
        {"undefined", kit::OfKind(VALUE_UNDEFINED)},
        {"null", kit::OfKind(VALUE_NULL)},
        {"pointer", kit::OfKind(VALUE_PTR, 0x40)},
    };
    RValue array;
    SetUndefined(&array);
    SetNewArrayValue(&array);
    RValue one = kit::Real(1);
    Array_SetElement(&array, &one, nullptr, 0);
    // The table entry takes over the reference: the array is released through the table at the end
    // and not through this local.
    values.push_back({"array", array});
    RValue object;
    SetUndefined(&object);
    SetNewObjectValue(&object);
    PlainStructInit(object.pObj);
    values.push_back({"struct", object});
    // Both objects stay pushed as holders while the table runs, and GC_PopHolders(2) below has to
    // match these two pushes.
    GC_PushHolder(array.pObj);
    GC_PushHolder(object.pObj);

    const ParameterType types[] = {
        {"double", &Bound<Take<double>>, [](RValue* a) { return ByReader(ArgToReal, a); }},
        {"float", &Bound<Take<float>>, [](RValue* a) { return ByReader(ArgToFloat, a); }},
        {"int32_t", &Bound<Take<int32_t>>, [](RValue* a) { return ByReader(ArgToInt32, a); }},
        {"uint32_t", &Bound<Take<uint32_t>>, [](RValue* a) { return ByReader(ArgToUint32, a); }},
        {"int64_t", &Bound<Take<int64_t>>, [](RValue* a) { return ByReader(ArgToInt64, a); }},
        {"bool", &Bound<Take<bool>>, [](RValue* a) { return ByReader(ArgToBool, a); }},
        {"const char*", &Bound<Take<const char*>>, [](RValue* a) { return ByReader(ArgToString, a); }},
    };
    int errors = 0;
    for (const ParameterType& type : types)
        for (auto& [kind, value] : values)
        {
            // The reader takes a pointer it could write through, so it gets a copy and the binder
            // still receives the value as listed.
            RValue copy = value;
            const std::string expected = type.reader(&copy);
            // rfind with position 0 can match only at the start, so this counts the results that
            // begin with the error prefix.
            errors += expected.rfind("error: ", 0) == 0 ? 1 : 0;
            EXPECT_EQ(ByBinder(type.bound, value), expected) << kind << " into " << type.name;
        }
    EXPECT_GT(errors, 10) << "the table reaches the readers' errors, not only their conversions";

    GC_PopHolders(2);
    // Numbers, undefined and the like own nothing; only kinds that hold a reference are released.
    for (auto& [kind, value] : values)
        if (KindHoldsReference(value.kind))
            FreeValue(&value);
}

// ---- Counts, optional parameters and results ----

std::string g_Parts;
// One required parameter followed by two optional ones. An omitted name arrives as null and an
// omitted scale as 2.5, and the joined text shows which of them were filled in.
void Layered(int32_t depth, Optional<const char*> name, Optional<double, 2.5> scale)
{
    g_Parts = std::to_string(depth) + "," + (name.value != nullptr ? name.value : "null") + "," + Text(scale.value);
}
double Half(double x) { return x / 2; }
bool Positive(int32_t x) { return x > 0; }
const char* Greeting(bool formal) { return formal ? "good day" : "hi"; }

// Calls routine on exactly the given values (a block of that size, so a read past it is caught).
std::string CallWith(TRoutine routine, std::vector<RValue> given, RValue* out = nullptr)
{
    // Room for at least one value is taken even for an empty list, because malloc(0) may return
    // null.
    RValue* args = static_cast<RValue*>(malloc(sizeof(RValue) * (given.empty() ? 1 : given.size())));
    for (size_t i = 0; i < given.size(); ++i)
        args[i] = given[i];
    RValue result;
    SetUndefined(&result);
    std::string text = "ok";
    try
    {
        // With no arguments the routine gets the address just past the one-value block, so reading
        // even argument 0 would leave the allocation.
        routine(result, nullptr, nullptr, int32_t(given.size()), given.empty() ? args + 1 : args);
    }
    catch (const ZVLCXException& e)
    {
        text = std::string("error: ") + e.Text();
    }
    ScratchReset();
    // When out is given, the caller takes over the result and must free it if it holds a
    // reference. What *out held before is overwritten without being released.
    if (out != nullptr)
        *out = result;
    else
        FreeValue(&result);
    free(args);
    return text;
}

TEST_F(Binder, OptionalParametersTakeTheirDefaultsAndTheCountIsTheRequiredOnes)
{
    // The count stops at the first optional parameter: Layered has three parameters but requires
    // one.
    EXPECT_EQ(BoundCount<Layered>(), 1);
    EXPECT_EQ(BoundCount<Half>(), 1);
    EXPECT_EQ(BoundCount<Greeting>(), 1);
    const BuiltinTableRow row = BINDER_ROW("layered", Layered);
    EXPECT_STREQ(row.name, "layered");
    EXPECT_EQ(row.argCount, 1);

    RValue name = kit::Str("walls");
    // The last two cases start with an empty outcome, which is filled in below from the readers'
    // own error texts. Their parts stay empty because Layered must not be entered when reading an
    // argument fails.
    struct Case
    {
        std::vector<RValue> args;
        std::string outcome;
        std::string parts;
    } cases[] = {
        {{kit::Real(3)}, "ok", "3,null,2.5"},
        {{kit::Real(3), name}, "ok", "3,walls,2.5"},
        {{kit::Real(3), name, kit::Int32(4)}, "ok", "3,walls,4"},
        {{kit::Real(3), name, kit::Int32(4), kit::Real(9)}, "ok", "3,walls,4"}, // extra ones are ignored
        {{kit::Real(3), kit::Str("x"), kit::Str("wide")}, "", ""},
        {{}, "", ""},
    };
    // The readers' own texts for a wrong third argument and a missing first one.
    {
        // The bad text sits at index 2, the slot of scale, so the reader names the same argument
        // position as the binder.
        RValue third[3] = {kit::Real(0), kit::Real(0), kit::Str("wide")};
        // A missing required argument is expected to give the same error as an undefined value in
        // its place.
        RValue undefined[1];
        SetUndefined(&undefined[0]);
        // The unary plus turns the lambda into a plain function pointer. ByReader deduces its type
        // from a pointer parameter and could not do so from the lambda itself.
        cases[4].outcome = ByReader(+[](RValue* a, int32_t) { return ArgToReal(a, 2); }, third);
        cases[5].outcome = ByReader(ArgToInt32, undefined);
        FreeValue(&third[2]);
    }
    for (Case& c : cases)
    {
        // Cleared for each case, so a failed call cannot pass with the text of the one before.
        g_Parts.clear();
        EXPECT_EQ(CallWith(&Bound<Layered>, c.args), c.outcome) << c.args.size() << " arguments";
        EXPECT_EQ(g_Parts, c.parts) << c.args.size() << " arguments";
    }
    // Arguments are indexed from 0 but named from 1 in the messages, so index 2 appears as
    // argument 3.
    EXPECT_NE(cases[4].outcome.find("argument 3"), std::string::npos) << cases[4].outcome;
    EXPECT_NE(cases[5].outcome.find("argument 1"), std::string::npos) << cases[5].outcome;
    // The name string is shared by several cases, so the loop skips it by comparing pointers and
    // it is released once after the loop. The strings made inside single cases are freed here.
    for (Case& c : cases)
        for (RValue& v : c.args)
            if ((v.kind & KIND_MASK) == VALUE_STRING && v.pRefString != name.pRefString)
                FreeValue(&v);
    FreeValue(&name);
}

TEST_F(Binder, ResultsAreSetFromTheReturnType)
{
    RValue result;
    // The int32 5 is read as a double before the division, giving 2.5 and not 2.
    ASSERT_EQ(CallWith(&Bound<Half>, {kit::Int32(5)}, &result), "ok");
    EXPECT_EQ(result.kind & KIND_MASK, uint32_t(VALUE_REAL));
    EXPECT_EQ(result.val, 2.5);
    // A bool result is returned as a real: -1 is not above 0, so the value is 0.0 with kind
    // VALUE_REAL.
    ASSERT_EQ(CallWith(&Bound<Positive>, {kit::Real(-1)}, &result), "ok");
    EXPECT_EQ(result.kind & KIND_MASK, uint32_t(VALUE_REAL));
    EXPECT_EQ(result.val, 0.0);
    ASSERT_EQ(CallWith(&Bound<Greeting>, {kit::Bool(1)}, &result), "ok");
    ASSERT_EQ(result.kind & KIND_MASK, uint32_t(VALUE_STRING));
    EXPECT_STREQ(result.pRefString->Get(), "good day");
    // Of these results only the string holds a reference, and it must go before the next call
    // overwrites the variable.
    FreeValue(&result);
    ASSERT_EQ(CallWith(&Bound<Layered>, {kit::Real(1)}, &result), "ok");
    EXPECT_EQ(result.kind & KIND_MASK, uint32_t(VALUE_UNDEFINED)) << "a void function leaves the result undefined";
}
} // namespace
