// Geometry, the epsilon, angle differences, type names and weak references across a collection.
#include "Files/Function/Function_Type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Function/Function_Math.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_TestKit.h"

#include <cstring>

using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

namespace
{
// The kind check is an EXPECT, so a result of another kind marks the test failed and r.real is
// still returned to the caller.
double Real(TRoutine f, std::vector<Arg> args)
{
    const fnkit::Result r = Call(f, std::move(args));
    EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
    return r.real;
}

TEST(Geometry, DirectionsDistancesAndSnapping)
{
    struct Case
    {
        double x2, y2, direction;
    };
    // Screen coordinates grow downwards, so the point (0, 1) lies below the origin and gives 270,
    // while (0, -1) gives 90. Two equal points have no direction and are expected to give 0.
    const Case cases[] = {{1, 0, 0}, {0, 1, 270}, {0, -1, 90}, {-1, 0, 180}, {1, -1, 45}, {0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(Real(F_PointDirection, {0.0, 0.0, c.x2, c.y2}), c.direction, 1e-4) << c.x2 << "," << c.y2;
    EXPECT_EQ(Real(F_PointDirection, {0.0, 0.0, 1.0, 0.0}), 0.0);

    // Exact equality is deliberate: in floating point the cosine of 90 degrees is a tiny non-zero
    // number, so a plain multiplication by 10 would miss 0. The routine has to snap such a result.
    EXPECT_EQ(Real(F_LengthdirX, {10.0, 90.0}), 0.0);
    EXPECT_EQ(Real(F_LengthdirY, {10.0, 90.0}), -10.0);
    EXPECT_EQ(Real(F_LengthdirX, {10.0, 0.0}), 10.0);
    EXPECT_NEAR(Real(F_LengthdirX, {10.0, 45.0}), 7.0710678, 1e-5);

    EXPECT_EQ(Real(F_PointDistance, {0.0, 0.0, 3.0, 4.0}), 5.0);
    // The differences 2, 3 and 6 have the squares 4 + 9 + 36 = 49, whose root is exactly 7.
    EXPECT_EQ(Real(F_PointDistance3D, {0.0, 0.0, 0.0, 2.0, 3.0, 6.0}), 7.0);
    EXPECT_EQ(Real(F_DotProduct, {1.0, 2.0, 3.0, 4.0}), 11.0);
    EXPECT_EQ(Real(F_DotProduct3D, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}), 32.0);
    // Normalising removes the lengths: perpendicular vectors give 0 although one has length 5, and
    // the parallel vectors of lengths 2 and 3 in the next check give 1, not 6.
    EXPECT_NEAR(Real(F_DotProductNormalised, {1.0, 0.0, 0.0, 5.0}), 0.0, 1e-7);
    EXPECT_NEAR(Real(F_DotProduct3DNormalised, {2.0, 0.0, 0.0, 3.0, 0.0, 0.0}), 1.0, 1e-7);
    // The plain dot product is computed in double precision.
    EXPECT_EQ(Real(F_DotProduct, {0.1, 0.0, 3.0, 0.0}), 0.1 * 3.0);
}

TEST(Geometry, EpsilonRules)
{
    // The epsilon is a global that outlives this test, so the old value is put back at the end.
    const double saved = g_MathEpsilon;
    struct Case
    {
        double set, expected;
    };
    // The rows depend on their order. The first stores 0.001, and 1.0, -0.5 and NAN must then
    // still read back 0.001. Zero becomes 1e-11, and 0.999 shows that values just below 1 are
    // taken as they are.
    const Case cases[] = {{0.001, 0.001}, {1.0, 0.001}, {-0.5, 0.001}, {NAN, 0.001}, {0.0, 1e-11}, {0.999, 0.999}};
    for (const Case& c : cases)
    {
        Call(F_MathSetEpsilon, {c.set});
        EXPECT_EQ(Real(F_MathGetEpsilon, {}), c.expected) << c.set;
    }
    g_MathEpsilon = saved;
}

class Types : public ::testing::Test
{
  protected:
    // The tests of this fixture create structs, arrays and weak references, so a collector has to
    // be running before the body starts.
    void SetUp() override { gckit::StartCollector(false); }
    void TearDown() override { gckit::StopCollector(); }
};

TEST_F(Types, AngleDifferenceAndItsMissingArgument)
{
    struct Case
    {
        double a, b, expected;
    };
    // The difference is wrapped into the range from -180 up to but not including 180: 10 - 350 =
    // -340 becomes 20, 725 becomes 5 after two turns, and 180 becomes -180.
    const Case cases[] = {{10, 350, 20}, {350, 10, -20}, {180, 0, -180}, {0, 180, -180}, {725, 0, 5}, {-90, 90, -180}};
    for (const Case& c : cases)
        EXPECT_EQ(Real(F_AngleDifference, {c.a, c.b}), c.expected) << c.a << " - " << c.b;
    // Called with one argument: the reader's error for the second, nothing read past the end.
    g_CurrentBuiltinName = "angle_difference";
    // A lone value on the stack with a count of 1 stands for the whole argument list, so args[1]
    // would lie outside it.
    RValue one;
    one.val = 10;
    one.flags = 0;
    one.kind = VALUE_REAL;
    RValue result;
    SetUndefined(&result);
    // The marker stays in place when nothing is thrown, which makes the comparison below fail
    // instead of passing silently.
    std::string error = "<no error>";
    try
    {
        F_AngleDifference(result, nullptr, nullptr, 1, &one);
    }
    catch (const ZVLCXException& e)
    {
        error = e.Text();
    }
    ScratchReset();
    // The message counts arguments from 1, so the missing args[1] is reported as argument 2.
    EXPECT_EQ(error, "angle_difference argument 2 incorrect type (unknown) expecting a Number (ZVGF)");
}

TEST_F(Types, TypeofAndInstanceofOfEveryKind)
{
    ZVObjectBase* plain = gckit::NewStruct();
    RValue method;
    SetUndefined(&method);
    SetMethodValue(&method);
    struct Case
    {
        Arg value;
        const char* type;
    };
    // The kind and the object pointer are filled in separately. A struct and a method share
    // VALUE_OBJECT, so typeof has to look at the object itself to tell them apart.
    Arg structArg = Arg::Of(VALUE_OBJECT, 0);
    structArg.value.pObj = plain;
    Arg methodArg = Arg::Of(VALUE_OBJECT, 0);
    methodArg.value.pObj = method.pObj;
    Arg arrayArg = Arg::Of(VALUE_UNDEFINED, 0);
    SetNewArrayValue(&arrayArg.value);
    const Case cases[] = {
        {1.5, "number"},
        {"text", "string"},
        {arrayArg, "array"},
        {Arg::Of(VALUE_PTR, 8), "ptr"},
        {Arg::Of(VALUE_VEC3, 0), "vec3"},
        {Arg::Of(VALUE_UNDEFINED, 0), "undefined"},
        {structArg, "struct"},
        {methodArg, "method"},
        {Arg::Of(VALUE_INT32, 3), "int32"},
        {Arg::Of(VALUE_VEC4, 0), "vec4"},
        {Arg::Of(VALUE_VEC44, 0), "vec44"},
        {Arg::Of(VALUE_INT64, 3), "int64"},
        {Arg::Of(VALUE_ACCESSOR, 0), "accessor"},
        {Arg::Of(VALUE_NULL, 0), "null"},
        {Arg::Of(VALUE_BOOL, 0), "bool"},
        {Arg::Of(VALUE_ITERATOR, 0), "iterator"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(F_TypeName, {c.value}).text, c.type) << c.type;
    // The expected message begins with the current built-in's name, so the name is set before the
    // failing call.
    g_CurrentBuiltinName = "typeof";
    EXPECT_EQ(ErrorOf(F_TypeName, {Arg::Of(VALUE_UNSET, 0)}), "typeof : argument is unset");

    EXPECT_EQ(Call(F_InstanceName, {methodArg}).text, "function");
    EXPECT_EQ(Call(F_InstanceName, {1.0}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_InstanceName, {arrayArg}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(ErrorOf(F_InstanceName, {1.0, 2.0}), "too many arguments to instanceof");
    struct Named
    {
        const char* className;
        const char* expected;
    };
    // The prefix "lcx_Script_" is dropped, giving "Player". What is left of the second name is
    // "___struct___7", which is reported as plain "struct". A name without the prefix is kept, and
    // a null name has its own text.
    const Named names[] = {{"lcx_Script_Player", "Player"},
                           {"lcx_Script____struct___7", "struct"},
                           {"Vector", "Vector"},
                           {nullptr, "<unknown>"}};
    for (const Named& n : names)
    {
        plain->m_className = n.className;
        EXPECT_EQ(Call(F_InstanceName, {structArg}).text, n.expected);
    }
    Arg global = Arg::Of(VALUE_OBJECT, 0);
    global.value.pObj = g_GlobalObject;
    const char* savedName = g_GlobalObject->m_className;
    // With its class name cleared, an ordinary struct would answer "<unknown>", so "global" has to
    // come from recognising the object. The name is restored because the object is shared.
    g_GlobalObject->m_className = nullptr;
    EXPECT_EQ(Call(F_InstanceName, {global}).text, "global");
    g_GlobalObject->m_className = savedName;
    const fnkit::Result weak = Call(F_WeakRefCreate, {structArg});
    Arg weakArg = Arg::Of(VALUE_OBJECT, 0);
    weakArg.value.pObj = weak.raw.pObj;
    EXPECT_EQ(Call(F_InstanceName, {weakArg}).text, "weakref");
}

TEST_F(Types, WeakReferencesAcrossARealCollection)
{
    ZVObjectBase* kept = gckit::NewStruct();
    ZVObjectBase* dropped = gckit::NewStruct();
    // Rooting this struct and not the other is the whole difference between them when the
    // collection runs.
    AddToRootContainer(kept);
    Arg keptArg = Arg::Of(VALUE_OBJECT, 0), droppedArg = Arg::Of(VALUE_OBJECT, 0);
    keptArg.value.pObj = kept;
    droppedArg.value.pObj = dropped;
    // The weak references live in an array held by the root container.
    Arg list = Arg::Of(VALUE_UNDEFINED, 0);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&list.value);
    AddToRootContainer(array);
    array->Resize(3);
    // The array is held while elements are assigned, and the pop below releases exactly this one
    // entry.
    GC_PushHolder(array);
    const RValue deadWeak = Call(F_WeakRefCreate, {droppedArg}).raw;
    const RValue liveWeak = Call(F_WeakRefCreate, {keptArg}).raw;
    AssignValue(&array->m_pArray[0], &deadWeak);
    AssignValue(&array->m_pArray[1], &liveWeak);
    GC_PopHolders(1);
    // Overwriting the argument removes its pointer to the struct before the collection. From then
    // on the variable dropped serves as an address to look up and must not be dereferenced.
    droppedArg = Arg(0.0);
    gckit::FullCollect();
    EXPECT_FALSE(gckit::IsRegistered(dropped));
    Arg deadRef = Arg::Of(VALUE_OBJECT, 0), liveRef = Arg::Of(VALUE_OBJECT, 0);
    deadRef.value.pObj = array->m_pArray[0].pObj;
    liveRef.value.pObj = array->m_pArray[1].pObj;
    EXPECT_EQ(Call(F_WeakRefAlive, {deadRef}).real, 0.0);
    EXPECT_EQ(Call(F_WeakRefAlive, {liveRef}).real, 1.0);
    EXPECT_EQ(Call(F_WeakRefAlive, {keptArg}).kind, uint32_t(VALUE_UNDEFINED));

    // Elements 0 and 1 (dead, live), then element 2 (a number) in the range: undefined.
    const fnkit::Result any = Call(F_WeakRefAnyAlive, {list, 0.0, 2.0});
    EXPECT_EQ(any.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(any.real, 1.0);
    EXPECT_EQ(Call(F_WeakRefAnyAlive, {list, 0.0, 1.0}).real, 0.0);
    // Without a range all three elements are examined. Element 1 is alive, yet the answer is
    // undefined because of element 2, so the scan may not return true at the first live reference.
    EXPECT_EQ(Call(F_WeakRefAnyAlive, {list}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_WeakRefAnyAlive, {list, -1.0, 2.0}).real, 0.0); // shortened to element 0
    EXPECT_EQ(Call(F_WeakRefAnyAlive, {list, 5.0}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(ErrorOf(F_WeakRefAnyAlive, {1.0}), "first argument to weak_ref_any_alive is not an array");
    EXPECT_EQ(ErrorOf(F_WeakRefAnyAlive, {list, 0.0, 1.0, 2.0}),
              "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_EQ(ErrorOf(F_WeakRefCreate, {1.0}), "invalid argument passed to weak_ref_create");
    // Both additions to the root container are undone before the fixture stops the collector.
    RemoveFromRootContainer(array);
    RemoveFromRootContainer(kept);
}

TEST(MathRegistration, TheGroupsInTheirPlaces)
{
    // Positions are taken relative to the count before registration, so rows registered earlier do
    // not shift them.
    const int32_t first = g_BuiltinFunctionCount;
    Math_RegisterBuiltins();
    auto At = [&](const char* name) {
        for (int32_t i = first; i < g_BuiltinFunctionCount; ++i)
            if (strcmp(g_BuiltinFunctions[i].name, name) == 0) return i - first;
        return -1;
    };
    EXPECT_EQ(At("typeof"), At("is_infinity") + 1);
    EXPECT_EQ(At("instanceof"), At("typeof") + 1);
    EXPECT_EQ(At("array_length"), At("instanceof") + 1);
    EXPECT_EQ(At("random"), At("@@array_set_owner@@") + 1);
    EXPECT_EQ(At("point_distance"), At("string_hash_to_newline") + 1);
    EXPECT_EQ(g_BuiltinFunctionCount - first - 1, At("weak_ref_any_alive"));
    // A distance of 21 means 22 rows from the first name to the last, both included.
    EXPECT_EQ(At("@@array_set_owner@@") - At("array_length"), 21);
    EXPECT_EQ(At("weak_ref_any_alive") - At("point_distance"), 16);
    EXPECT_EQ(g_BuiltinFunctions[first + At("dot_product_normalized")].function, F_DotProductNormalised);
    // The registered count is 1 although the routine reads two arguments, which is the situation
    // the one-argument call above exercises.
    EXPECT_EQ(g_BuiltinFunctions[first + At("angle_difference")].argCount, 1);
}
} // namespace
