// What a run's frames hold on their value stacks when an error leaves them: each case keeps a
// string that the test owns on a stack below a raising or throwing call, in the running frame, in
// a caller's frame, or in a run that a built-in started, and counts the string's references after
// the run (a value left on a dropped stack keeps one; a second release frees it under the test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "VM_ScriptGame.h"

namespace
{
using vmtest::FunctionIndex;
using vmtest::ScriptText;

RValue g_Held; // the test's own reference to the string the scripts push

// unwind_text(): the held string, one more reference.
void F_UnwindText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { AssignValue(&result, &g_Held); }
// unwind_fail(...): a script error.
void F_UnwindFail(RValue&, CInstance*, CInstance*, int32_t, RValue*) { ReportScriptError("unwind failure"); }
// unwind_run(): runs the script "nested" in a run of its own and gives its result.
void F_UnwindRun(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*)
{
    Script_Perform(Script_FindIndex("nested") + 100000, self, other, 0, &result, nullptr);
}

// The specials' indices in place of {@@name@@}, and the "catch" label's offset in place of CATCH.
std::string WithTry(std::string text)
{
    for (const char* name : {"@@try_hook@@", "@@try_unhook@@", "@@finish_catch@@", "@@throw@@"})
    {
        const std::string key = std::string("{") + name + "}";
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), std::to_string(FunctionIndex(name)));
    }
    const size_t at = text.find("CATCH");
    if (at == std::string::npos)
        return text;
    kit::StringPool pool;
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    const kit::Program first = kit::Assemble(std::string(text).replace(at, 5, "0"), names);
    EXPECT_TRUE(first.Ok()) << first.error << "\n" << text;
    return text.replace(at, 5, std::to_string(first.Label("catch")));
}

// A try around `body` whose catch drops the thrown value and returns what lies below the try (the
// held string, pushed first).
std::string Guarded(const std::string& body)
{
    return "call.i unwind_text 0\n"
           "push.d -1\nconv.d.v\npush.d CATCH\nconv.d.v\ncall.i {@@try_hook@@} 2\npopz.v\n" +
           body +
           "call.i {@@try_unhook@@} 0\npopz.v\nret.v\n"
           "catch:\npopz.v\ncall.i {@@try_unhook@@} 0\npopz.v\ncall.i {@@finish_catch@@} 0\npopz.v\nret.v\n";
}

// The held string and a string item under a call that raises; the sum is never reached.
const std::string kRaise = "push.s \"item\"\ncall.i unwind_text 0\ncall.i unwind_fail 0\nadd.v.v\n";
// The same under a throw of the held string (the thrown value keeps a reference until the
// exception state is reset).
const std::string kThrow = "push.s \"item\"\ncall.i unwind_text 0\ncall.i unwind_text 0\n"
                           "call.i {@@throw@@} 1\nadd.v.v\n";
const std::string kRaises = kRaise + "ret.v\n";
const std::string kThrows = kThrow + "ret.v\n";

struct Row
{
    const char* what;
    std::vector<ScriptText> scripts; // the first one is run
    std::string expected;
};

std::vector<Row> Rows()
{
    const std::string text = "'" + std::string(g_Held.pRefString->Get()) + "'";
    return {
        {"an error with no try: the running frame's items",
         {{"outer", kRaises}},
         "error: unwind failure"},
        {"an error with no try: a caller's items, two frames up",
         {{"outer", "call.i unwind_text 0\ncall.i middle 0\nadd.v.v\nret.v\n"},
          {"middle", "push.s \"middle\"\ncall.i unwind_text 0\ncall.i inner 0\nadd.v.v\nret.v\n"},
          {"inner", kRaises}},
         "error: unwind failure"},
        {"an error with no try, raised in a run a built-in started",
         {{"outer", "call.i unwind_text 0\ncall.i unwind_run 0\nadd.v.v\nret.v\n"}, {"nested", kRaises}},
         "error: unwind failure"},
        {"a caught error: what the try's frame pushed after the try",
         {{"outer", Guarded(kRaise + "popz.v\npopz.s\n")}},
         text},
        {"a caught throw: the frame's items and the thrown argument, which the call releases",
         {{"outer", Guarded(kThrow + "popz.v\npopz.s\n")}},
         text},
        {"a throw caught two frames up: the frames between, and the try's own frame",
         {{"outer", Guarded("call.i unwind_text 0\ncall.i middle 0\nadd.v.v\npopz.v\n")},
          {"middle", "call.i unwind_text 0\ncall.i inner 0\nadd.v.v\nret.v\n"},
          {"inner", kThrows}},
         text},
        {"a throw out of a run a built-in started, caught in the outer run",
         {{"outer", Guarded("call.i unwind_text 0\ncall.i unwind_run 0\nadd.v.v\npopz.v\n")}, {"nested", kThrows}},
         text},
    };
}

class VMUnwindTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        if (g_BuiltinFunctionCount >= 90000)
            BuiltinRegistry_Free(); // each load adds the game's built-ins again
        if (FunctionIndex("unwind_text") < 0)
        {
            BuiltinRegistry_Add("unwind_text", F_UnwindText, 0, 0);
            BuiltinRegistry_Add("unwind_fail", F_UnwindFail, 0, 0);
            BuiltinRegistry_Add("unwind_run", F_UnwindRun, 0, 0);
        }
        if (FunctionIndex("@@try_hook@@") < 0)
            VM_RegisterSpecials();
        vmtest::AddArgumentVariables();
        GameData_Free();
        GameHeader_Reset();
        g_VMDebuggerAttached = GetParam();
        SetUndefined(&g_Held);
        InitStringValue(&g_Held, "held");
    }
    void TearDown() override
    {
        g_VMDebuggerAttached = false;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        FreeValue(&g_Held);
        Exception_Reset();
        Script_Free();
        GameData_Free();
        Object_FreeAll();
        GameHeader_Reset();
    }
    kit::Bytes m_image;
};

TEST_P(VMUnwindTest, AnErrorReleasesWhatTheFramesItLeavesHoldOnTheirStacks)
{
    for (const Row& row : Rows())
    {
        SCOPED_TRACE(row.what);
        std::vector<ScriptText> scripts = row.scripts;
        for (ScriptText& s : scripts)
            s.code = WithTry(s.code);
        vmtest::LoadScriptGame(scripts, &m_image);
        ASSERT_FALSE(HasFatalFailure());
        for (int run = 0; run < 2; ++run) // the second takes the calls' resolved ways
        {
            SCOPED_TRACE(run);
            EXPECT_EQ(vmtest::PerformScript(row.scripts[0].name.c_str(), nullptr, 0, nullptr), row.expected);
            Exception_Reset();
            EXPECT_EQ(g_Held.pRefString->m_refCount, 1) << "only the test holds the string";
            // A string left held by a faulty run is the program's leak; the next run starts afresh.
            FreeValue(&g_Held);
            InitStringValue(&g_Held, "held");
        }
        Exception_Reset();
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, VMUnwindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Debug" : "Plain"; });
} // namespace
