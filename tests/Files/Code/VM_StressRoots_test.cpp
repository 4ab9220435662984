// A running script's values are roots of a collection inside an allocation: each fixture holds
// a struct only where a frame does (a local, a stack item, an argument), runs collections at every
// allocation, and reads the struct afterwards (a freed one is a sanitizer report). Its loads leave
// a game's tables behind, so its suite is parameterised and runs after the collector's own tests.
#include <gtest/gtest.h>

#include <string>

#include "Code_GCTestKit.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "VM_ScriptGame.h"

using namespace gckit;

namespace
{
// A struct {x: value} that nothing but the caller holds (no class prototype: the game's tables go
// with each test, and a prototype made now would outlive them).
ZVObjectBase* StructWithX(double value)
{
    ZVObjectBase* object = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue x = Real(value);
    object->AddValueProperty("x", &x, 0);
    return object;
}

// test_make(): a new struct {x: 42}, held by nothing but the result.
void F_Make(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = StructWithX(42);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
// test_churn(): allocations, each of which collects first.
void F_Churn(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    const int32_t saved = GC_StressInterval();
    GC_SetStressInterval(1);
    for (int i = 0; i < 8; ++i)
        AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetStressInterval(saved);
    result = Real(0);
}
// test_read(s): s.x, or -1 when s is no struct.
void F_Read(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1 || (args[0].kind & KIND_MASK) != VALUE_OBJECT)
    {
        result = Real(-1);
        return;
    }
    JS_GetProperty(args[0].pObj, &result, "x");
}

// Both run loops (the plain one and the debugger's).
class GCStressScriptTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        m_interval = GC_StressInterval();
        GC_SetStressInterval(0);
        if (g_BuiltinFunctionCount >= 90000)
            BuiltinRegistry_Free(); // each load adds the game's built-ins again
        if (vmtest::FunctionIndex("test_make") < 0)
        {
            BuiltinRegistry_Add("test_make", F_Make, 0, 0);
            BuiltinRegistry_Add("test_churn", F_Churn, 0, 0);
            BuiltinRegistry_Add("test_read", F_Read, 1, 0);
        }
        vmtest::AddArgumentVariables();
        GameData_Free();
        GameHeader_Reset();
        g_GameHeader.newBytecode = true;
        g_VMVerifyOnLoad = false;
        g_VMDebuggerAttached = GetParam();
    }
    void TearDown() override
    {
        g_VMVerifyOnLoad = true;
        g_VMDebuggerAttached = false;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        Exception_Reset();
        Script_Free();
        GameData_Free();
        Object_FreeAll(); // the loaded objects' table, which the game's data does not own
        GameHeader_Reset();
        // The names this game registered go with it (the collector's own tests count on theirs).
        BuiltinVariables_Free();
        VarNames_FreeAll();
        GC_SetStressInterval(m_interval);
    }
    int32_t m_interval = 0;
    kit::Bytes m_image;
};

// The struct lives in a frame's local, then only as a stack item, then only as an argument of a
// script call; collections at every allocation run in between, and the script reads it after.
const vmtest::ScriptText kScripts[] = {
    {"in_local", R"(
        call.i test_make 0
        pop.v.v local.a
        call.i test_churn 0
        popz.v
        push.v local.a
        call.i test_read 1
        ret.v
    )", 0, 1},
    {"on_stack", R"(
        call.i test_make 0
        call.i test_churn 0
        popz.v
        call.i test_read 1
        ret.v
    )", 0, 0},
    {"callee", R"(
        call.i test_churn 0
        popz.v
        push.v arg.argument0
        call.i test_read 1
        ret.v
    )", 1, 0},
    {"as_argument", R"(
        call.i test_make 0
        call.i callee 1
        ret.v
    )", 0, 0},
};

TEST_P(GCStressScriptTest, FramesLocalsStackItemsAndArgumentsAreRoots)
{
    vmtest::LoadScriptGame({std::begin(kScripts), std::end(kScripts)}, &m_image, true);
    ASSERT_FALSE(HasFatalFailure());
    ZVObjectBase* self = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    for (const char* name : {"in_local", "on_stack", "as_argument"})
    {
        SCOPED_TRACE(name);
        CScript* script = Script_Data(Script_FindIndex(name));
        ASSERT_NE(script, nullptr);
        RValue result = Undefined();
        VM_Execute(script->GetCode(), reinterpret_cast<CInstance*>(self), nullptr, &result, nullptr, 0, nullptr);
        EXPECT_EQ(vmtest::TextOf(result), "42");
        FreeValue(&result);
    }
    GC_FreeObject(self, false);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, GCStressScriptTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Debug" : "Plain"; });
} // namespace
