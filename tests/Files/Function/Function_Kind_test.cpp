/*
 * Tests the built-ins that ask what kind a value has, and those that make method values and read
 * them back, by calling each through fnkit with hand-built arguments. The fixture fills the global
 * script table with two scripts, which F_Method finds by script function index or by code index;
 * the method values it makes are then passed to F_MethodGetSelf and F_MethodGetIndex. Structs and
 * methods belong to the collector, while instances and scripts belong to the fixture and are
 * deleted only after the collector has finished. Registering the built-ins adds to a shared
 * registry, so indices there are taken relative to the count before.
 */
#include "Files/Function/Function_Kind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Files/Code/Code_GCTestKit.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_TestKit.h"
#include "Files/Object/Object_Class.h"
#include "Files/Script/Script_Main.h"

using fnkit::Arg;
using fnkit::Call;

namespace
{
// Sets the kind word exactly as given, flag bits included, which lets a test pass VALUE_INT32 |
// KIND_NESTED_MAP.
Arg Kinded(uint32_t kind, int64_t payload = 0) { return Arg::Of(kind, payload); }
// Stores the bare pointer and takes no ownership, so the object must be kept alive elsewhere for
// the length of the call.
Arg Object(ZVObjectBase* o)
{
    Arg a = Arg::Of(VALUE_OBJECT, 0);
    a.value.pObj = o;
    return a;
}

// Returns the number rather than a bool because is_infinity answers -1 for negative infinity, and
// that sign is tested.
double Truth(TRoutine f, Arg a)
{
    const fnkit::Result r = Call(f, {a});
    EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
    return r.real;
}

// Two scripts of a game: "lcx_Script_first" and "lcx_Script_maker", a constructor.
class FunctionKind : public gckit::CollectorTest
{
  protected:
    void SetUp() override
    {
        gckit::CollectorTest::SetUp();
        for (int i = 0; i < 2; ++i)
        {
            m_scripts[i] = new CScript();
            m_scripts[i]->m_name = StringDuplicate(i == 0 ? "lcx_Script_first" : "lcx_Script_maker");
            // The first script's code has index 7, which F_Method is later given directly. The
            // second's has the top bit set, and only the method made from it is expected to carry
            // OBJECT_FLAG_METHOD.
            m_scripts[i]->m_pCode = new CCode(i == 0 ? 7 : int32_t(0x80000008u), 0);
            m_list[i] = m_scripts[i];
        }
        // The global table borrows the fixture's array, so TearDown has to detach it before the
        // scripts are deleted.
        Script_Array = m_list;
        Script_Count = 2;
    }
    void TearDown() override
    {
        // Detached before the base class tears down the collector, so that nothing running there
        // can reach the scripts through the table.
        Script_Array = nullptr;
        Script_Count = 0;
        gckit::CollectorTest::TearDown();
        for (CInstance* i : m_instances)
            delete i;
        for (CScript* s : m_scripts)
        {
            delete s->m_pCode;
            MemoryManager_Free(s->m_name);
            delete s;
        }
    }
    // Instances are not the collector's: they go once it has finished.
    CInstance* NewInstance()
    {
        m_instances.push_back(new CInstance());
        return m_instances.back();
    }
    CScript* m_scripts[2] = {};
    CScript* m_list[2] = {};
    std::vector<CInstance*> m_instances;
};
} // namespace

TEST_F(FunctionKind, KindTestsByKindWord)
{
    // The four arrays differ from a valid matrix in one respect at most: 16 numbers, 16 with a
    // string at index 3, 15 numbers, and 16 with a bool at index 0.
    RefDynamicArrayOfRValue* numbers = Array_New();
    numbers->Resize(16);
    RefDynamicArrayOfRValue* withText = Array_New();
    withText->Resize(16);
    SetStringValue(&withText->m_pArray[3], "x");
    RefDynamicArrayOfRValue* short15 = Array_New();
    short15->Resize(15);
    RefDynamicArrayOfRValue* withBool = Array_New();
    withBool->Resize(16);
    withBool->m_pArray[0].kind = VALUE_BOOL;
    auto arrayArg = [](RefDynamicArrayOfRValue* a) {
        Arg v = Arg::Of(VALUE_UNDEFINED, 0);
        SetArrayValue(&v.value, a);
        return v;
    };
    CInstance* instance = NewInstance();
    ZVObjectBase* plain = gckit::NewStruct();
    RValue method;
    SetUndefined(&method);
    SetMethodValue(&method);

    struct Case
    {
        const char* label;
        TRoutine f;
        Arg arg;
        double expected;
    };
    // The pairs mark the borders between tests: an int32 is numeric but not real, a bool is
    // numeric but spoils a matrix, and a method is a struct while an instance is not. is_int32
    // compares the whole kind word, so a flag bit on an int32 makes it answer 0.
    const Case cases[] = {
        {"is_real of a real", F_IsReal, 1.5, 1},
        {"is_real of an int32", F_IsReal, Kinded(VALUE_INT32, 1), 0},
        {"is_numeric of an int32", F_IsNumeric, Kinded(VALUE_INT32, 1), 1},
        {"is_numeric of a bool", F_IsNumeric, Kinded(VALUE_BOOL), 1},
        {"is_numeric of a string", F_IsNumeric, "1", 0},
        {"is_bool", F_IsBool, Kinded(VALUE_BOOL), 1},
        {"is_string", F_IsString, "s", 1},
        {"is_undefined", F_IsUndefined, Kinded(VALUE_UNDEFINED), 1},
        {"is_int64", F_IsInt64, Kinded(VALUE_INT64, 5), 1},
        {"is_ptr", F_IsPtr, Kinded(VALUE_PTR), 1},
        {"is_vec3", F_IsVec3, Kinded(VALUE_VEC3), 1},
        {"is_vec4", F_IsVec4, Kinded(VALUE_VEC4), 1},
        {"is_int32 of a nested-map mark is whole-word", F_IsInt32, Kinded(VALUE_INT32 | KIND_NESTED_MAP), 0},
        {"is_matrix of 16 numbers", F_IsMatrix, arrayArg(numbers), 1},
        {"is_matrix with a string element", F_IsMatrix, arrayArg(withText), 0},
        {"is_matrix with a bool element", F_IsMatrix, arrayArg(withBool), 0},
        {"is_matrix of 15 numbers", F_IsMatrix, arrayArg(short15), 0},
        {"is_matrix of a vec44", F_IsMatrix, Kinded(VALUE_VEC44), 1},
        {"is_array", F_IsArray, arrayArg(short15), 1},
        {"is_struct of an instance", F_IsStruct, Object(instance), 0},
        {"is_struct of a struct", F_IsStruct, Object(plain), 1},
        {"is_struct of a method", F_IsStruct, Object(method.pObj), 1},
        {"is_method of a method", F_IsMethod, Object(method.pObj), 1},
        {"is_method of a struct", F_IsMethod, Object(plain), 0},
        {"is_method of a number", F_IsMethod, 3.0, 0},
        {"is_nan of abc (refused, no error)", F_IsNaN, "abc", 0},
        {"is_nan of NaN", F_IsNaN, std::numeric_limits<double>::quiet_NaN(), 1},
        {"is_infinity of +inf", F_IsInfinity, std::numeric_limits<double>::infinity(), 1},
        {"is_infinity of -inf", F_IsInfinity, -std::numeric_limits<double>::infinity(), -1},
        {"is_infinity of 3", F_IsInfinity, 3.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Truth(c.f, c.arg), c.expected) << c.label;
    // The is_nan case with "abc" fails to convert its text, so these checks show that no error is
    // left behind and that error suppression is off again afterwards.
    EXPECT_FALSE(g_ErrorRaised);
    EXPECT_FALSE(g_SuppressErrors);
    // Gives up the references that came from Array_New, once the last case has used the arrays.
    for (RefDynamicArrayOfRValue* a : {numbers, withText, short15, withBool})
        Array_DecRef(a);
}

TEST_F(FunctionKind, MethodOfAScriptBoundAndUnbound)
{
    // Unbound: method_get_self is undefined; method_get_index names the script.
    const fnkit::Result unbound = Call(F_Method, {Kinded(VALUE_UNDEFINED), double(FUNCTION_INDEX_SCRIPT + 1)});
    ASSERT_EQ(unbound.kind, uint32_t(VALUE_OBJECT));
    // The cast is sound only because the kind was asserted to be an object just above.
    CScriptRef* method = static_cast<CScriptRef*>(unbound.raw.pObj);
    EXPECT_STREQ(method->m_className, "method");
    // Script function indices count from FUNCTION_INDEX_SCRIPT, so + 1 is the second entry of the
    // table, m_scripts[1].
    EXPECT_EQ(method->m_code, m_scripts[1]);
    EXPECT_NE(method->m_flags & OBJECT_FLAG_METHOD, 0u); // the script is a constructor
    ASSERT_NE(method->m_functionPrototype, nullptr);
    EXPECT_STREQ(method->m_functionPrototype->m_className, "lcx_Script_maker");
    ASSERT_NE(method->m_prototype, nullptr);
    EXPECT_STREQ(method->m_prototype->m_className, "[[Method]]");
    EXPECT_EQ(Call(F_MethodGetSelf, {Object(method)}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_MethodGetIndex, {Object(method)}).real, double(FUNCTION_INDEX_SCRIPT + 1));

    // By code index, bound to a struct; every method value shares the one method prototype.
    ZVObjectBase* plain = gckit::NewStruct();
    // 7 is the code index of the first script, not its place in the table. The same script is
    // found, and method_get_index below answers with the script form, FUNCTION_INDEX_SCRIPT + 0,
    // instead of 7.
    const fnkit::Result bound = Call(F_Method, {Object(plain), 7.0});
    ASSERT_EQ(bound.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(static_cast<CScriptRef*>(bound.raw.pObj)->m_code, m_scripts[0]);
    EXPECT_EQ(bound.raw.pObj->m_prototype, method->m_prototype);
    EXPECT_EQ(bound.raw.pObj->m_flags & OBJECT_FLAG_METHOD, 0u);
    const fnkit::Result self = Call(F_MethodGetSelf, {Object(bound.raw.pObj)});
    ASSERT_EQ(self.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(self.raw.pObj, plain);
    EXPECT_EQ(Call(F_MethodGetIndex, {Object(bound.raw.pObj)}).real, double(FUNCTION_INDEX_SCRIPT));

    // Bound to an instance: method_get_self gives its id.
    CInstance* instance = NewInstance();
    instance->m_id = 100123;
    // An instance is read back as its id, a real, whereas the struct above came back as the object
    // itself.
    const fnkit::Result onInstance = Call(F_Method, {Object(instance), double(FUNCTION_INDEX_SCRIPT)});
    EXPECT_EQ(Call(F_MethodGetSelf, {Object(onInstance.raw.pObj)}).real, 100123.0);

    // Nothing found: undefined.
    EXPECT_EQ(Call(F_Method, {Kinded(VALUE_UNDEFINED), double(FUNCTION_INDEX_SCRIPT + 9)}).kind,
              uint32_t(VALUE_UNDEFINED));
    // Besides an index past the two scripts, a negative index and an object in place of the
    // function also give undefined rather than an error.
    EXPECT_EQ(Call(F_Method, {Kinded(VALUE_UNDEFINED), -1.0}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_Method, {Kinded(VALUE_UNDEFINED), Object(plain)}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_MethodGetIndex, {3.0}).kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(FunctionKind, MethodOfABuiltinIsAPlainFunctionObject)
{
    // The registry may already hold built-ins, so positions are taken from here: is_bool at + 0,
    // is_real at + 1, method at + 14, with is_infinity last of the 20.
    const int32_t first = g_BuiltinFunctionCount;
    Kind_RegisterBuiltins();
    ASSERT_EQ(g_BuiltinFunctionCount - first, 20);
    EXPECT_STREQ(g_BuiltinFunctions[first].name, "is_bool");
    EXPECT_STREQ(g_BuiltinFunctions[first + 14].name, "method");
    EXPECT_STREQ(g_BuiltinFunctions[g_BuiltinFunctionCount - 1].name, "is_infinity");

    ZVObjectBase* plain = gckit::NewStruct();
    const int32_t isReal = first + 1;
    const fnkit::Result f = Call(F_Method, {Object(plain), double(isReal)});
    ASSERT_EQ(f.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(f.raw.flags, 1u);
    CScriptRef* function = static_cast<CScriptRef*>(f.raw.pObj);
    EXPECT_EQ(function->m_nativeFunction, F_IsReal);
    EXPECT_STREQ(function->m_className, "Function");
    // The struct passed as self is ignored for a built-in, so the bound self stays unset.
    EXPECT_EQ(function->m_boundSelf.kind & KIND_MASK, uint32_t(VALUE_UNSET)); // not bound to the struct
    EXPECT_EQ(Call(F_MethodGetIndex, {Object(function)}).real, double(isReal));
}

TEST_F(FunctionKind, MethodWithAnUnknownInstanceIdIsAnError)
{
    // A number as self is taken as an instance id, and one that matches no instance stops the call
    // with an error instead of giving an unbound method.
    EXPECT_EQ(fnkit::ErrorOf(F_Method, {123456.0, double(FUNCTION_INDEX_SCRIPT)}), "Unable to find instance for id 123456");
    // -16 is accepted without an instance: the method is unbound.
    const fnkit::Result r = Call(F_Method, {-16.0, double(FUNCTION_INDEX_SCRIPT)});
    ASSERT_EQ(r.kind, uint32_t(VALUE_OBJECT));
    EXPECT_EQ(Call(F_MethodGetSelf, {Object(r.raw.pObj)}).kind, uint32_t(VALUE_UNDEFINED));
}
