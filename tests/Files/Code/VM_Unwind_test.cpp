// What a run's frames hold on their value stacks when an error leaves them: each case keeps a
// string that the test owns on a stack below a raising or throwing call, in the running frame, in
// a caller's frame, or in a run that a built-in started, and counts the string's references after
// the run (a value left on a dropped stack keeps one; a second release frees it under the test).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_StepBudget.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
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
int32_t g_Passes = 0;
// unwind_pass(): counts a pass of a with body.
void F_UnwindPass(RValue&, CInstance*, CInstance*, int32_t, RValue*) { ++g_Passes; }
// unwind_abort(): an exception that is no script error (as the harness's game end).
void F_UnwindAbort(RValue&, CInstance*, CInstance*, int32_t, RValue*) { throw std::runtime_error("abort"); }
// unwind_pointer(): a pointer that names no object.
void F_UnwindPointer(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    result.kind = VALUE_PTR;
    result.flags = 0;
    result.v64 = 0x1000;
}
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
            BuiltinRegistry_Add("unwind_pass", F_UnwindPass, 0, 0);
            BuiltinRegistry_Add("unwind_abort", F_UnwindAbort, 0, 0);
            BuiltinRegistry_Add("unwind_pointer", F_UnwindPointer, 0, 0);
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
        ClearWorld();
        g_VMDebuggerAttached = false;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        FreeValue(&g_Held);
        Exception_Reset();
        Script_Free();
        GameData_Free();
        Object_FreeAll();
        GameHeader_Reset();
    }
    // Objects 0, 1 and 2 with five, two and one live instances, in the room's active list.
    void MakeWorld()
    {
        m_savedObjects = g_Objects;
        m_savedObjectCount = g_ObjectCount;
        m_savedRoom = g_CurrentRoom;
        m_room = new CRoom();
        g_CurrentRoom = m_room;
        for (int32_t index = 0; index < 3; ++index)
        {
            m_objects.push_back(new CObject(index));
            m_objects.back()->m_index = index;
        }
        g_Objects = m_objects.data();
        g_ObjectCount = int32_t(m_objects.size());
        for (int32_t object : {0, 0, 0, 0, 0, 1, 1, 2})
        {
            CInstance* inst = new CInstance();
            inst->m_id = 100001 + int32_t(m_instances.size());
            inst->m_objectIndex = object;
            inst->m_pObject = m_objects[size_t(object)];
            m_objects[size_t(object)]->AddInstance(inst);
            InstanceIdMap()->Add(inst->m_id, inst);
            if (m_instances.empty())
                m_room->m_pFirstActive = inst;
            else
                m_instances.back()->m_pNextActive = inst;
            ++m_room->m_activeCount;
            m_instances.push_back(inst);
        }
    }
    void ClearWorld()
    {
        if (m_room == nullptr)
            return;
        for (CObject* o : m_objects)
            o->ClearInstanceLists();
        m_room->m_pFirstActive = nullptr;
        m_room->m_activeCount = 0;
        for (CInstance* inst : m_instances)
            InstanceIdMap()->Delete(inst->m_id); // the map owns its instances
        m_instances.clear();
        delete m_room; // before the objects: its reset clears their query marks
        m_room = nullptr;
        for (CObject* o : m_objects)
            delete o;
        m_objects.clear();
        g_CurrentRoom = m_savedRoom;
        g_Objects = m_savedObjects;
        g_ObjectCount = m_savedObjectCount;
    }

    kit::Bytes m_image;
    std::vector<CObject*> m_objects;
    std::vector<CInstance*> m_instances;
    CRoom* m_room = nullptr;
    CObject** m_savedObjects = nullptr;
    int32_t m_savedObjectCount = 0;
    CRoom* m_savedRoom = nullptr;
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

// A with block over `target` around `body`, its labels made unique by `tag`.
std::string With(int32_t target, const std::string& body, const std::string& tag = "")
{
    return "push.i " + std::to_string(target) + "\npushenv end" + tag + "\nbody" + tag + ":\n" + body + "end" + tag +
           ":\npopenv body" + tag + "\n";
}

// A try inside a with body that catches a throw there; the body goes on to count its pass.
const std::string kCaughtInTheBody = "push.d -1\nconv.d.v\npush.d CATCH\nconv.d.v\ncall.i {@@try_hook@@} 2\npopz.v\n" +
                                     kThrow + "popz.v\npopz.s\ncall.i {@@try_unhook@@} 0\npopz.v\nb caught\n"
                                     "catch:\npopz.v\ncall.i {@@try_unhook@@} 0\npopz.v\n"
                                     "call.i {@@finish_catch@@} 0\npopz.v\ncaught:\ncall.i unwind_pass 0\npopz.v\n";

// What the run gives, or "error: <message>" / "abort: <what>" when it raised.
std::string Perform(const char* name)
{
    try
    {
        return vmtest::PerformScript(name, nullptr, 0, nullptr);
    }
    catch (const std::runtime_error& e)
    {
        return std::string("abort: ") + e.what();
    }
}

// Every way out of a with body over no, one, two and five targets (the last a list): the held
// string below and inside the block is back to the test's one reference, no block the run made
// is left behind, and a block a try inside the body kept goes on over the rest of its targets.
TEST_P(VMUnwindTest, EveryWayOutOfAWithBlockReleasesItsTargetsAndWhatLiesAboveIt)
{
    struct WithRow
    {
        const char* what;
        std::vector<ScriptText> (*scripts)(int32_t target);
        const char* raised; // the result when the body runs at least once; null: the held string
        bool countsPasses = false;
    };
    const std::vector<WithRow> rows = {
        {"an error in the body",
         [](int32_t t) {
             return std::vector<ScriptText>{{"outer", "call.i unwind_text 0\n" + With(t, kRaise + "popz.v\npopz.s\n") + "ret.v\n"}};
         },
         "error: unwind failure"},
        {"an exception that is no script error",
         [](int32_t t) {
             return std::vector<ScriptText>{
                 {"outer", "call.i unwind_text 0\n" +
                               With(t, "push.s \"item\"\ncall.i unwind_text 0\ncall.i unwind_abort 0\nadd.v.v\npopz.v\npopz.s\n") +
                               "ret.v\n"}};
         },
         "abort: abort"},
        {"an error in a script the body calls",
         [](int32_t t) {
             return std::vector<ScriptText>{
                 {"outer", "call.i unwind_text 0\n" +
                               With(t, "push.s \"item\"\ncall.i unwind_text 0\ncall.i inner 0\nadd.v.v\npopz.v\npopz.s\n") +
                               "ret.v\n"},
                 {"inner", kRaises}};
         },
         "error: unwind failure"},
        {"an error in a with block inside another",
         [](int32_t t) {
             return std::vector<ScriptText>{
                 {"outer", "call.i unwind_text 0\n" +
                               With(t, "call.i unwind_text 0\n" + With(0, kRaise + "popz.v\npopz.s\n", "2") + "popz.v\n") +
                               "ret.v\n"}};
         },
         "error: unwind failure"},
        {"an error caught by a try outside the block",
         [](int32_t t) { return std::vector<ScriptText>{{"outer", Guarded(With(t, kRaise + "popz.v\npopz.s\n"))}}; },
         nullptr},
        {"a throw caught inside the body",
         [](int32_t t) {
             return std::vector<ScriptText>{{"outer", "call.i unwind_text 0\n" + With(t, kCaughtInTheBody) + "ret.v\n"}};
         },
         nullptr, true},
        {"a return", [](int32_t t) {
             return std::vector<ScriptText>{{"outer", "call.i unwind_text 0\n" + With(t, "popenv exit\nret.v\n") + "ret.v\n"}};
         }, nullptr},
        {"a break", [](int32_t t) {
             return std::vector<ScriptText>{{"outer", "call.i unwind_text 0\n" + With(t, "popenv exit\nb after\n") + "after:\nret.v\n"}};
         }, nullptr},
        {"an exit", [](int32_t t) {
             return std::vector<ScriptText>{{"outer", "call.i unwind_text 0\n" + With(t, "popenv exit\npopz.v\nexit.v\n") + "ret.v\n"}};
         }, "undefined"},
    };
    struct Target
    {
        int32_t target;
        int32_t count;
    };
    const Target targets[] = {{3, 0}, {2, 1}, {1, 2}, {0, 5}, {-3, 8}};
    // Blocks the runs make and leave are counted as header blocks, which every allocation is
    // while the buckets are off.
    const bool buckets = MemoryManager_ForceBuckets(false);
    for (const WithRow& row : rows)
        for (const Target& target : targets)
        {
            SCOPED_TRACE(std::string(row.what) + ", target " + std::to_string(target.target));
            std::vector<ScriptText> scripts = row.scripts(target.target);
            for (ScriptText& s : scripts)
                s.code = WithTry(s.code);
            vmtest::LoadScriptGame(scripts, &m_image);
            ASSERT_FALSE(HasFatalFailure());
            MakeWorld();
            const std::string held = "'" + std::string(g_Held.pRefString->Get()) + "'";
            const std::string expected = target.count == 0 || row.raised == nullptr ? held : row.raised;
            int32_t blocks = 0;
            for (int run = 0; run < 3; ++run) // the first makes what the runs share
            {
                SCOPED_TRACE(run);
                g_Passes = 0;
                EXPECT_EQ(Perform("outer"), expected);
                Exception_Reset();
                GC_CollectAll();
                EXPECT_EQ(g_Held.pRefString->m_refCount, 1) << "only the test holds the string";
                if (row.countsPasses)
                {
                    EXPECT_EQ(g_Passes, target.count) << "the kept block goes on over every target";
                }
                if (run == 1)
                {
                    blocks = MemoryManager_GetTotals().blockCount;
                }
                else if (run == 2)
                {
                    EXPECT_EQ(MemoryManager_GetTotals().blockCount, blocks) << "a run leaves no block behind";
                }
                FreeValue(&g_Held);
                InitStringValue(&g_Held, "held");
            }
            ClearWorld();
            Exception_Reset();
            Script_Free();
            GameData_Free();
            GameHeader_Reset();
        }
    MemoryManager_ForceBuckets(buckets);
}

// An instruction that raises releases the operands it took: the held string is an operand of each,
// pushed by a call or read from a local (the pre-decoded and fused forms), and is back to the
// test's one reference once the error has left the run.
TEST_P(VMUnwindTest, ARaisingInstructionReleasesItsOwnOperands)
{
    const std::string real = "push.d 1\nconv.d.v\n";
    struct OperandRow
    {
        std::string what;
        std::string code; // {h} pushes the held string
    };
    std::vector<OperandRow> rows;
    for (const char* op : {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor", "shl", "shr"})
    {
        rows.push_back({std::string(op) + ": a string left", "{h}" + real + op + ".v.v\nret.v\n"});
        if (std::string(op) != "add") // which joins them
            rows.push_back({std::string(op) + ": two strings", "{h}{h}" + std::string(op) + ".v.v\nret.v\n"});
    }
    for (const char* op : {"sub", "div", "and"})
        rows.push_back({std::string(op) + ": a string right", real + "{h}" + op + ".v.v\nret.v\n"});
    const std::vector<OperandRow> more = {
        {"add: a string item and a real", "{h}conv.v.s\n" + real + "add.v.s\nret.v\n"},
        {"sub: a real and a string item", real + "{h}conv.v.s\nsub.s.v\nret.v\n"},
        {"neg", "{h}neg.v.v\nret.v\n"},
        {"not", "{h}not.v.v\nret.v\n"},
        {"a comparison", "{h}" + real + "set.v.v lt\nconv.b.v\nret.v\n"},
        {"in: a string right", "{h}{h}set.v.v in\nconv.b.v\nret.v\n"},
        {"a conversion to a real", "{h}conv.v.d\nconv.d.v\nret.v\n"},
        {"a field of a string target", "{h}push.v stacktop.x\nret.v\n"},
        {"a field store to a string target", "{h}{h}pop.v.v stacktop.x\npush.d 0\nconv.d.v\nret.v\n"},
        {"a field store to an object without instances", "{h}pop.v.v 7.x\npush.d 0\nconv.d.v\nret.v\n"},
        {"a member of a string container", "{h}{h}push.v member.x\nret.v\n"},
        {"a member of a pointer that names nothing", "{h}call.i unwind_pointer 0\npush.v member.x\nret.v\n"},
        {"a member store into a string container", "{h}{h}{h}pop.v.v member.x\npush.d 0\nconv.d.v\nret.v\n"},
        {"a call of a string", "{h}{h}call.v 0\nret.v\n"},
        {"a with block over a string as a struct",
         "{h}pushenv struct end\nbody:\nend:\npopenv body\npush.d 0\nconv.d.v\nret.v\n"},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    for (const char* from : {"call.i unwind_text 0\n", "push.v local.h\n"})
        for (const OperandRow& row : rows)
        {
            SCOPED_TRACE(row.what + (from[0] == 'c' ? ", pushed by a call" : ", read from a local"));
            std::string code = "call.i unwind_text 0\npop.v.v local.h\n" + row.code;
            for (size_t at; (at = code.find("{h}")) != std::string::npos;)
                code.replace(at, 3, from);
            vmtest::LoadScriptGame({{"outer", code, 0, 1}}, &m_image);
            ASSERT_FALSE(HasFatalFailure());
            for (int run = 0; run < 2; ++run) // the second takes the resolved ways
            {
                SCOPED_TRACE(run);
                EXPECT_EQ(Perform("outer").substr(0, 7), "error: ");
                Exception_Reset();
                EXPECT_EQ(g_Held.pRefString->m_refCount, 1) << "only the test holds the string";
                FreeValue(&g_Held);
                InitStringValue(&g_Held, "held");
            }
            Exception_Reset();
            Script_Free();
            GameData_Free();
            GameHeader_Reset();
        }
}

void EndOfBudget(int) { throw std::runtime_error("budget"); }

// The step budget ends a run between two instructions, after any one of them: the last one has
// finished, so its results are the frame's to release and it holds no operand of its own. Every
// budget up to the loop covers a stop after each instruction, a branch among them. (The budget is
// counted by the debugger's loop only.)
TEST_P(VMUnwindTest, TheStepBudgetEndingARunReleasesWhatEveryFrameHolds)
{
    if (!GetParam())
        GTEST_SKIP() << "the budget is the debugger's loop's";
    const struct
    {
        const char* what;
        std::vector<ScriptText> scripts;
    } rows[] = {
        {"the running frame's own",
         {{"outer", "push.s \"item\"\ncall.i unwind_text 0\npush.s \"more\"\ntop:\nb top\n"}}},
        {"a caller's too",
         {{"outer", "call.i unwind_text 0\ncall.i inner 0\nadd.v.v\nret.v\n"},
          {"inner", "push.s \"item\"\ncall.i unwind_text 0\ntop:\npush.d 1\nconv.d.v\npopz.v\nb top\n"}}},
    };
    g_VMDebuggerAttached = true;
    g_ProgramExitHook = EndOfBudget;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        vmtest::LoadScriptGame(row.scripts, &m_image);
        ASSERT_FALSE(HasFatalFailure());
        for (int64_t budget = 0; budget <= 12; ++budget)
        {
            SCOPED_TRACE("budget " + std::to_string(budget));
            g_VMStepBudget = budget;
            EXPECT_EQ(Perform("outer"), "abort: budget");
            g_VMStepBudget = -1;
            EXPECT_EQ(g_Held.pRefString->m_refCount, 1) << "only the test holds the string";
            FreeValue(&g_Held);
            InitStringValue(&g_Held, "held");
        }
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
    }
    g_ProgramExitHook = nullptr;
    g_VMStepBudget = -1;
}

INSTANTIATE_TEST_SUITE_P(BothLoops, VMUnwindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Debug" : "Plain"; });
} // namespace
