// When a frame's "Locals" struct is made: on first need, and then exactly where the collector
// would have seen it had it been made when the frame started. Scripts of a kit game run in both
// run loops; test built-ins look at the running frame from inside.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "VM_ScriptGame.h"

namespace
{
// What a test built-in saw of the frame that called it.
struct Seen
{
    bool made = false;
    int32_t slot = -1;
    ZVObjectBase* prototype = nullptr;
    ZVObjectBase* locals = nullptr;
    int32_t generation = -1;
    uint32_t creationStamp = 0;
};
std::vector<Seen> g_Seen;
std::vector<ZVObjectBase*> g_Made; // objects test_alloc made, freed by the test
std::vector<int32_t> g_MadeSlots;
std::vector<double> g_Counts; // registered objects, by the collector's figures

// test_look(): whether the frame has its struct now, and where it is registered.
void F_TestLook(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    Seen seen;
    const VMExec* exec = g_pCurrentExec;
    if (exec != nullptr && exec->pLocals != nullptr)
    {
        seen.made = true;
        seen.slot = exec->pLocals->m_gcSlot;
        seen.prototype = exec->pLocals->m_prototype;
        seen.locals = exec->pLocals;
        seen.generation = exec->pLocals->m_generation;
        seen.creationStamp = exec->pLocals->m_creationStamp;
    }
    g_Seen.push_back(seen);
}

// test_alloc(): makes a struct the collector registers, as any object a script makes.
void F_TestAlloc(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    g_Made.push_back(object);
    g_MadeSlots.push_back(object->m_gcSlot);
}

// test_count(): the collector's count of registered objects, over every generation.
void F_TestCount(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    GCStats stats;
    GC_GetStats(&stats);
    double total = 0;
    for (double n : stats.objectsInGeneration)
        total += n;
    g_Counts.push_back(total);
}

using vmtest::FunctionIndex;

double Registered()
{
    GCStats stats;
    GC_GetStats(&stats);
    double total = 0;
    for (double n : stats.objectsInGeneration)
        total += n;
    return total;
}

struct ScriptText
{
    std::string name;
    std::string code;
    uint16_t locals = 1;
};

// Forks with the collector's worker thread stopped: a thread that holds a lock at the fork (the
// allocator's, while it starts up or frees) leaves the child waiting on it for ever. The child
// does the worker's work itself; the parent starts its worker again.
pid_t ForkWithoutCollectorThread()
{
    GC_StopThread();
    const pid_t child = fork();
    if (child == 0)
    {
        g_GCMultithreaded = false;
        g_GCMultithreadedRequested = false;
    }
    else if (g_GCObjectCollection && g_GlobalObject != nullptr)
        GC_StartThread();
    return child;
}

// The text `body` gives back, run in a child forked without the collector's worker: its changes
// go with the child, so several runs can start from one state.
std::string TextFromChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = ForkWithoutCollectorThread();
    if (child == 0)
    {
        close(fds[0]);
        const std::string text = body();
        ssize_t written = write(fds[1], text.data(), text.size());
        (void)written;
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
}

class VMLocalsTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        // Each load adds the game's built-ins again: a registry near the scripts' indexes (100000),
        // as a whole program's earlier loads leave it, is started again.
        if (g_BuiltinFunctionCount >= 90000)
            BuiltinRegistry_Free();
        if (FunctionIndex("test_look") < 0)
        {
            BuiltinRegistry_Add("test_look", F_TestLook, 0, 0);
            BuiltinRegistry_Add("test_alloc", F_TestAlloc, 0, 0);
            BuiltinRegistry_Add("test_count", F_TestCount, 0, 0);
        }
        GameData_Free();
        GameHeader_Reset();
        g_GameHeader.newBytecode = true;
        g_VMDebuggerAttached = GetParam();
        g_VMVerifyOnLoad = false; // reads of locals never set are the point of some scripts
        g_Seen.clear();
        g_Counts.clear();
        g_MadeSlots.clear();
        m_self = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    }
    void TearDown() override
    {
        for (ZVObjectBase* object : g_Made)
            GC_FreeObject(object, false);
        g_Made.clear();
        GC_FreeObject(m_self, false);
        g_VMDebuggerAttached = false;
        g_VMVerifyOnLoad = true;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(g_VMPendingLocals, 0) << "no frame is left waiting for its struct";
        Exception_Reset();
        Script_Free();
        GameData_Free();
        Object_FreeAll(); // the loaded objects' table, which the game's data does not own
        GameHeader_Reset();
    }

    void Load(const std::vector<ScriptText>& scripts)
    {
        std::vector<vmtest::ScriptText> texts;
        for (const ScriptText& s : scripts)
            texts.push_back({s.name, s.code, 0, s.locals});
        vmtest::LoadScriptGame(texts, &m_image, true);
        if (HasFatalFailure()) return;
        // Self's field, by the id the loaded game gives its name.
        RValue hp = {{0}, 0, VALUE_REAL};
        hp.val = 5;
        m_self->AddValueProperty("hp", &hp, PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    }

    // Runs a script for the test's struct as self; its result as text, or "error: <message>".
    std::string Run(const char* name)
    {
        CScript* script = Script_Data(Script_FindIndex(name));
        EXPECT_NE(script, nullptr) << name;
        RValue result;
        SetUndefined(&result);
        try
        {
            VM_Execute(script->GetCode(), reinterpret_cast<CInstance*>(m_self), nullptr, &result, nullptr, 0,
                       nullptr);
        }
        catch (const ZVLCXException& e)
        {
            Exception_Reset();
            return std::string("error: ") + e.Text();
        }
        std::string text;
        switch (result.kind & KIND_MASK)
        {
        case VALUE_REAL:
            text = std::to_string(int(result.val));
            break;
        case VALUE_ARRAY:
            text = "array";
            break;
        case VALUE_UNDEFINED:
            text = "undefined";
            break;
        default:
            text = "kind " + std::to_string(result.kind & KIND_MASK);
        }
        FreeValue(&result);
        return text;
    }

    kit::Bytes m_image;
    ZVObjectBase* m_self = nullptr;
};

// Each site that reaches the running frame's locals, run with a look before and after it: reads
// answer what an empty struct would and make nothing; stores and preparing reads make it.
TEST_P(VMLocalsTest, OnlyWhatWritesALocalMakesTheStruct)
{
    const std::string look = "call.i test_look 0\npopz.v\n";
    struct Case
    {
        const char* name;
        std::string body; // runs between the two looks
        std::string tail; // the script's result, after the second look
        std::string result;
        bool madeAfter;
    };
    const std::string ret0 = "push.i 0\nconv.i.v\nret.v\n";
    const std::string unset = "error: Variable <unknown_object>.a({a}, -2147483648) not set before reading it.";
    const Case cases[] = {
        {"read of a local never set", "push.v local.a\npopz.v\n", ret0, unset, false},
        {"push.l of a local never set", "push.l.v local.a\npopz.v\n", ret0,
         "error: local variable a({a}) not set before reading it.", false},
        {"local-or-self read", "push.v localself.hp\npopz.v\n", "push.v localself.hp\nret.v\n", "5", false},
        {"locals chain read", "push.v localschain.a\npopz.v\n", ret0, unset, false},
        {"delete test of a local", "pop.v.~ local.a\npopz.v\n", "pop.v.~ local.a\nret.v\n", "0", false},
        {"store into the locals chain", "push.i 1\npop.i.i localschain.a\n", ret0,
         "error: Pop :: Execution Error - Variable set failed a - read only variable?", false},
        {"pop.v.i into a local", "push.i 3\npop.v.i local.a\n", "push.v local.a\nret.v\n", "3", true},
        {"pop.v.v into a local", "push.d 4\nconv.d.v\npop.v.v local.a\n", "push.v local.a\nret.v\n", "4", true},
        {"value-first pop into a local", "push.i 6\npop.i.i local.a\n", "push.v local.a\nret.v\n", "6", true},
        {"preparing read", "push.i 0\npush.v local.a!\npopz.v\n", "push.v local.a\nret.v\n", "array", true},
        // The marker stores nothing for the first script id: `a` takes that one here.
        {"unset marker of the locals chain", "push.v local.a\npopz.v\npop.v.u localschain.b\n",
         "push.v local.b\nret.v\n", unset, false},
        {"unset marker of the locals chain", "pop.v.u localschain.a\npop.v.u localschain.b\n",
         "push.v local.b\nret.v\n", "undefined", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Seen.clear();
        Load({{"probe", look + c.body + look + c.tail}});
        std::string expected = c.result;
        if (const size_t at = expected.find("{a}"); at != std::string::npos)
            expected.replace(at, 3, std::to_string(VarNames_FindOrAdd("a")));
        EXPECT_EQ(Run("probe"), expected);
        ASSERT_GE(g_Seen.size(), 1u);
        EXPECT_FALSE(g_Seen[0].made) << "nothing needs the struct at the start";
        if (expected.rfind("error: ", 0) != 0)
        {
            ASSERT_EQ(g_Seen.size(), 2u);
            EXPECT_EQ(g_Seen[1].made, c.madeAfter);
        }
        Script_Free();
        GameData_Free();
    }
}

// The collector's slot table looks as if the struct had been made when the frame started: the
// first object the run registers makes it first, so it takes the slot it would have had, and the
// collector's figures count it before anything made it.
TEST_P(VMLocalsTest, TheCollectorSeesTheStructWhereAnEagerOneWouldBe)
{
    Load({{"alloc_first", R"(
            call.i test_count 0
            popz.v
            call.i test_alloc 0
            popz.v
            call.i test_look 0
            popz.v
            push.i 1
            pop.v.i local.a
            call.i test_look 0
            popz.v
            push.i 0
            conv.i.v
            ret.v
        )"}});
    // Once first, so that whatever a first run makes once is made.
    EXPECT_EQ(Run("alloc_first"), "0");
    g_Seen.clear();
    g_Counts.clear();
    g_MadeSlots.clear();
    // The slot the next registration takes.
    ZVObjectBase* marker = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int32_t next = marker->m_gcSlot;
    GC_FreeObject(marker, false);
    const double before = Registered();
    EXPECT_EQ(Run("alloc_first"), "0");
    ASSERT_EQ(g_Counts.size(), 1u);
    EXPECT_EQ(g_Counts[0], before + 1) << "the figures count the struct no one has needed yet";
    ASSERT_EQ(g_Seen.size(), 2u);
    EXPECT_TRUE(g_Seen[0].made) << "made before the run's first object";
    EXPECT_EQ(g_Seen[0].slot, next);
    EXPECT_EQ(g_Seen[1].slot, next) << "the store uses the struct made for the object";
    ASSERT_EQ(g_MadeSlots.size(), 1u);
    EXPECT_NE(g_MadeSlots[0], next);
}

// A callee's struct is newer than its caller's: making the callee's makes the caller's first, and
// the caller's pending state survives the call in the frame record.
TEST_P(VMLocalsTest, ACallersPendingStructIsMadeBeforeItsCallees)
{
    Load({{"caller", R"(
            call.i callee 0
            popz.v
            call.i test_look 0
            popz.v
            push.v local.a
            ret.v
        )"},
          {"callee", R"(
            push.i 2
            pop.v.i local.a
            call.i test_look 0
            popz.v
            push.v local.a
            ret.v
        )"},
          {"quiet_callee", R"(
            push.i 0
            conv.i.v
            ret.v
        )"},
          {"quiet_caller", R"(
            call.i quiet_callee 0
            popz.v
            call.i test_look 0
            popz.v
            push.i 0
            conv.i.v
            ret.v
        )"}});
    EXPECT_EQ(Run("quiet_caller"), "0"); // what a first run makes once
    g_Seen.clear();
    ZVObjectBase* marker = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int32_t next = marker->m_gcSlot;
    GC_FreeObject(marker, false);
    EXPECT_EQ(Run("caller"), "error: Variable <unknown_object>.a(" + std::to_string(VarNames_FindOrAdd("a")) +
                                 ", -2147483648) not set before reading it.")
        << "the callee's local is its own";
    ASSERT_EQ(g_Seen.size(), 2u);
    EXPECT_TRUE(g_Seen[0].made);
    EXPECT_NE(g_Seen[0].slot, next) << "the callee's struct is the second one";
    EXPECT_TRUE(g_Seen[1].made) << "the caller's was made with it";
    EXPECT_EQ(g_Seen[1].slot, next);

    g_Seen.clear();
    EXPECT_EQ(Run("quiet_caller"), "0");
    ASSERT_EQ(g_Seen.size(), 1u);
    EXPECT_FALSE(g_Seen[0].made) << "still pending after a call that needed none";
}

// A method call's struct, made on first need, is linked to the method's first value as one made
// before the call was.
TEST_P(VMLocalsTest, AMethodCallsStructIsLinkedWhenItIsMade)
{
    Load({{"stepper", R"(
            call.i test_look 0
            popz.v
            push.i 1
            pop.v.i local.t
            call.i test_look 0
            popz.v
            push.i 0
            conv.i.v
            ret.v
        )", 0},
          {"call_it", R"(
            push.i.e -1
            conv.i.v
            push.v self.stepper
            call.v 0
            ret.v
        )"}});
    // A method of the script bound to self, as method(self, stepper) makes it (the built-in's
    // index range is the other tests' to fill), with the first value its struct links to.
    RValue method;
    SetUndefined(&method);
    SetMethodValue(&method);
    CScriptRef* ref = static_cast<CScriptRef*>(method.pObj);
    ref->m_code = Script_Data(Script_FindIndex("stepper"));
    ref->m_boundSelf.pObj = m_self;
    ref->m_boundSelf.flags = 0;
    ref->m_boundSelf.kind = VALUE_OBJECT;
    ref->m_firstValue = ref->m_boundSelf;
    m_self->AddValueProperty("stepper", &method, PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    FreeValue(&method);

    EXPECT_EQ(Run("call_it"), "0");
    ASSERT_EQ(g_Seen.size(), 2u);
    EXPECT_FALSE(g_Seen[0].made) << "the method's code declares no local and has stored none";
    EXPECT_TRUE(g_Seen[1].made);
    EXPECT_EQ(g_Seen[1].prototype, m_self) << "linked to the struct the method was made with";

}

// An error before any store leaves nothing of the struct behind: the run registers what the same
// error leaves in code with no locals at all. One after a store frees the struct as before.
TEST_P(VMLocalsTest, AnErrorBeforeAnyStoreLeavesNothingBehind)
{
    Load({{"fails_early", "push.v local.a\nret.v\n"},
          {"fails_without_locals", "push.v local.a\nret.v\n", 0},
          {"fails_late", "push.i 1\npop.v.i local.a\npush.v local.a\npush.v local.b\nret.v\n"},
          {"calls_failing", "push.i 1\npop.v.i local.a\ncall.i fails_early 0\nret.v\n"}});
    EXPECT_EQ(Run("fails_without_locals").rfind("error: ", 0), 0u); // what a first error makes once
    double before = Registered();
    EXPECT_EQ(Run("fails_without_locals").rfind("error: ", 0), 0u);
    const double left = Registered() - before;
    for (const char* name : {"fails_early", "fails_late", "calls_failing"})
    {
        SCOPED_TRACE(name);
        before = Registered();
        EXPECT_EQ(Run(name).rfind("error: ", 0), 0u);
        EXPECT_EQ(g_VMPendingLocals, 0);
        EXPECT_EQ(Registered() - before, left);
    }
}

// The cache of cells keys each frame's entries by an epoch; when the counter reaches its last
// epoch it starts again, and a caller's cached cells must still not be its callee's (both name
// their local `i`, so both use one id).
TEST_P(VMLocalsTest, CachedCellsStayTheFramesOwnWhenTheEpochsStartAgain)
{
    Load({{"counter", R"(
            push.i 0
            pop.v.i local.s
            push.i 0
            pop.v.i local.i
        top:
            push.v local.i
            push.i.e 5
            set.i.v lt
            bf done
            push.v local.s
            push.v local.i
            add.v.v
            pop.v.v local.s
            call.i helper 0
            popz.v
            push.v local.i
            push.i.e 1
            add.i.v
            pop.v.v local.i
            b top
        done:
            push.v local.s
            ret.v
        )", 2},
          {"helper", R"(
            push.i 100
            pop.v.i local.i
            push.v local.i
            ret.v
        )"}});
    for (uint64_t left : {uint64_t(1), uint64_t(3), uint64_t(8)})
    {
        SCOPED_TRACE(left);
        g_VMLocalsEpoch = VM_LOCALS_EPOCH_LIMIT - left;
        EXPECT_EQ(Run("counter"), "10");
        EXPECT_LT(g_VMLocalsEpoch, uint64_t(100)) << "the epochs started again";
    }
}

// What the collector can see after each step: its figures (read first, as any reader of the table
// does), its slot table, free stack, ranges and the struct free list, and what each struct a run
// made looked like; objects by the order in which they were first seen.
// An address as the order in which it was first seen.
std::string Ordinal(const void* address)
{
    static std::vector<const void*> seen;
    if (address == nullptr) return "null";
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i] == address) return "#" + std::to_string(i);
    seen.push_back(address);
    return "#" + std::to_string(seen.size() - 1);
}

std::string CollectorView()
{
    GCStats stats;
    GC_GetStats(&stats);
    std::string text = "stats";
    for (double n : stats.objectsInGeneration)
        text += " " + std::to_string(int64_t(n));
    text += " touched " + std::to_string(int64_t(stats.objectsTouched)) + " collected " +
            std::to_string(int64_t(stats.objectsCollected));
    const GCSlotTable& t = g_GCSlotTable;
    text += " | table " + std::to_string(t.m_count) + "/" + std::to_string(t.m_capacity) + " hint " +
            std::to_string(t.m_hint) + " free " + std::to_string(t.m_freeCount) + "/" +
            std::to_string(t.m_freeCapacity) + " top";
    for (int32_t i = 1; i <= 3 && i <= t.m_freeCount; ++i)
        text += " " + std::to_string(t.m_freeStack[t.m_freeCount - i]);
    text += " | in progress " + std::to_string(g_GCInProgress) + " protected " + std::to_string(g_GCProtectedLo) +
            ".." + std::to_string(g_GCProtectedHi) + " | ranges";
    for (const GCGeneration& g : g_GCGenerations)
        text += " " + std::to_string(g.m_lowestSlot) + ".." + std::to_string(g.m_highestSlot) + "/" +
                std::to_string(g.m_remembered != nullptr ? g.m_remembered->m_count : 0);
    int32_t length = 0;
    for (ZVObjectBase* o = g_ObjectFreeLists[OBJECT_KIND_STRUCT]; o != nullptr && length < 100000; o = o->m_pNextFree)
        ++length;
    text += " | free list " + std::to_string(length) + " head " + Ordinal(g_ObjectFreeLists[OBJECT_KIND_STRUCT]);
    for (const Seen& seen : g_Seen)
        text += "\n  look " + std::to_string(seen.made) + " slot " + std::to_string(seen.slot) + " gen " +
                std::to_string(seen.generation) + " stamp " + std::to_string(seen.creationStamp) + " at " +
                Ordinal(seen.locals);
    g_Seen.clear();
    for (size_t i = 0; i < g_MadeSlots.size(); ++i)
        text += "\n  object at " + std::to_string(g_MadeSlots[i]) + " " +
                Ordinal(g_Made[g_Made.size() - g_MadeSlots.size() + i]);
    g_MadeSlots.clear();
    return text;
}

// The released struct kept in its slot until the table is next read or changed, and taken back by
// the next struct, shows the collector exactly what freeing it at once showed: the same slots,
// generations and creation stamps, figures, free stack and struct free list, while a collection
// is in progress and while none is.
TEST_P(VMLocalsTest, AReleasedStructShowsTheCollectorWhatAPlainFreeShows)
{
    const std::string look = "call.i test_look 0\npopz.v\n";
    const std::string ret0 = "push.i 0\nconv.i.v\nret.v\n";
    Load({{"store", "push.i 1\npop.v.i local.a\n" + look + ret0},
          {"store_string", "push.s \"text\"\nconv.s.v\npop.v.v local.a\n" + look + ret0},
          {"alloc", "call.i test_alloc 0\npopz.v\n" + ret0},
          {"count_then_store", "call.i test_count 0\npopz.v\npush.i 2\npop.v.i local.a\n" + look + ret0},
          {"alloc_then_store", "call.i test_alloc 0\npopz.v\npush.i 3\npop.v.i local.a\n" + look + ret0},
          {"store_then_alloc", "push.i 3\npop.v.i local.a\ncall.i test_alloc 0\npopz.v\n" + look + ret0},
          {"caller", "push.i 1\npop.v.i local.a\ncall.i callee 0\npopz.v\n" + look +
                         "call.i callee 0\npopz.v\n" + ret0},
          {"callee", "push.i 2\npop.v.i local.b\n" + look + ret0},
          {"quiet_caller", "call.i callee 0\npopz.v\npush.i 1\npop.v.i local.a\n" + look + ret0}});
    if (HasFatalFailure()) return;
    // A step marked * leaves the collector alone after it, so that the next one starts with the
    // struct still parked.
    const std::vector<std::string> steps = {
        "store*", "store*", "store", "store*", "alloc*", "store", "store*", "count_then_store*", "store*",
        "alloc_then_store*", "store_then_alloc*", "store_string*", "store*", "caller*", "store*", "quiet_caller*",
        "alloc", "store*", "gc", "store*", "store*", "alloc*", "store*", "count_then_store*", "caller*", "gc",
        "store_then_alloc*", "store*", "quiet_caller*", "abandon", "store*", "store*", "gc", "store*", "finish",
        "store*", "alloc*", "store"};

    auto trace = [&](bool park) {
        return TextFromChild([&] {
            g_GCParkStructs = park;
            // A graph that takes several steps to mark, with no time to spare per step.
            if (g_GlobalObject == nullptr)
                GC_SetupGlobalObjects(0);
            ZVObjectBase* keeper = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            PlainStructInit(keeper);
            g_GlobalObject->AddObjectProperty("keeper", keeper, 0);
            g_GlobalObject->AddObjectProperty("self", m_self, 0);
            for (int i = 0; i < 2000; ++i)
            {
                ZVObjectBase* leaf = AllocObjectBase(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
                keeper->AddObjectProperty(("k" + std::to_string(i)).c_str(), leaf, 0);
            }
            g_GCTimeBudget = 0;
            std::string text;
            int32_t parkedRuns = 0;
            int32_t frame = 1;
            for (std::string step : steps)
            {
                const bool snapshot = step.back() != '*';
                if (!snapshot) step.pop_back();
                if (step == "gc")
                    GC_Collect(0, ++frame, false);
                else if (step == "finish")
                    GC_Collect(0, ++frame, true);
                else if (step == "abandon")
                    GC_Frame(0); // an explicit request abandons the one in progress
                else
                {
                    text += step + " -> " + Run(step.c_str());
                    parkedRuns += g_GCParkedStruct != nullptr ? 1 : 0;
                }
                text += "\n";
                if (snapshot) text += step + ": " + CollectorView() + "\n";
            }
            text = std::to_string(parkedRuns) + " parked\n" + text;
            return text;
        });
    };
    std::string plain = trace(false);
    std::string parked = trace(true);
    ASSERT_NE(plain.find("finish: "), std::string::npos) << plain;
    EXPECT_NE(plain.find("in progress 1"), std::string::npos) << "a collection ran in progress";
    const auto runsParked = [](std::string& text) {
        const size_t end = text.find(" parked\n");
        const int n = end == std::string::npos ? -1 : std::stoi(text.substr(0, end));
        text.erase(0, end == std::string::npos ? 0 : end + 8);
        return n;
    };
    EXPECT_EQ(runsParked(plain), 0);
    EXPECT_GE(runsParked(parked), 20) << "runs that stored a local left their struct parked";
    EXPECT_EQ(parked, plain);
}

// A released struct's one cell, kept for the next struct's store into the same local, shows the
// cell pool's figures what a cell back in the pool shows: between runs, when another object takes
// cells, when the pool's list runs dry, and when the next store is into another local.
TEST_P(VMLocalsTest, AKeptCellShowsThePoolWhatAReleasedOneShows)
{
    Load({{"store_a", "push.i 1\npop.v.i local.a\npush.v local.a\nret.v"},
          {"store_b", "push.d 2\npop.v.d local.b\npush.v local.b\nret.v"},
          {"store_string", "push.s \"text\"\nconv.s.v\npop.v.v local.a\npush.i 3\nconv.i.v\nret.v"},
          {"two_locals", "push.i 4\npop.v.i local.a\npush.i 5\npop.v.i local.b\npush.v local.a\npush.v local.b\n"
                         "add.v.v\nret.v"}});
    if (HasFatalFailure()) return;
    const auto trace = [&](bool park) {
        return TextFromChild([&] {
            g_GCParkStructs = park;
            int32_t kept = 0;
            std::string text;
            const auto held = [&](const char* what) {
                text += std::string(what) + " " + std::to_string(ValueCellPool_BytesHeld()) + "\n";
            };
            const auto run = [&](const char* name) {
                text += std::string(name) + " -> " + Run(name) + "\n";
                kept += g_GCParkedCellId >= 0 ? 1 : 0;
                held(name);
            };
            int32_t property = 0;
            for (const char* step : {"store_a", "store_a", "store_b", "store_b", "store_a", "cell", "store_a",
                                     "store_string", "store_a", "two_locals", "store_a", "dry", "store_b", "stats",
                                     "store_a", "dry", "store_a"})
            {
                const std::string name = step;
                if (name == "cell")
                {
                    // Another object takes a cell from the pool while one is kept.
                    RValue one = {{0}, 0, VALUE_REAL};
                    one.val = 1;
                    m_self->AddValueProperty(("p" + std::to_string(property++)).c_str(), &one, 0);
                    held("cell");
                }
                else if (name == "dry")
                {
                    // The pool's list emptied and one cell more: the kept one is the list's last.
                    const int32_t listed = g_ValueCellFreeList.count + (g_GCParkedCellId >= 0 ? 1 : 0);
                    std::vector<RValue*> cells;
                    for (int32_t i = 0; i < listed; ++i)
                        cells.push_back(ValueCellPool_Alloc());
                    held("drained");
                    cells.push_back(ValueCellPool_Alloc());
                    held("one more");
                    for (RValue* cell : cells)
                        ValueCellPool_Free(cell, nullptr);
                    held("given back");
                }
                else if (name == "stats")
                {
                    (void)Registered();
                    held("stats");
                }
                else
                    run(step);
            }
            text = std::to_string(kept) + " kept\n" + text;
            return text;
        });
    };
    std::string plain = trace(false);
    std::string parked = trace(true);
    const auto keptRuns = [](std::string& text) {
        const size_t end = text.find(" kept\n");
        const int n = end == std::string::npos ? -1 : std::stoi(text.substr(0, end));
        text.erase(0, end == std::string::npos ? 0 : end + 6);
        return n;
    };
    EXPECT_EQ(keptRuns(plain), 0);
    EXPECT_GE(keptRuns(parked), 6) << "runs that stored a number into one local kept its cell";
    EXPECT_NE(plain.find("two_locals -> 9"), std::string::npos) << plain;
    EXPECT_EQ(parked, plain);
}

// The fields a free resets wait, while the struct is parked, for the next struct's take or the
// free's finish: a finished parked free leaves the struct on the free list as the plain free
// leaves it, after a run whose store took the parked struct back and after one that made its own.
TEST_P(VMLocalsTest, AFinishedParkedFreeLeavesTheStructAsAPlainFreeDoes)
{
    Load({{"store", "push.i 1\npop.v.i local.a\npush.v local.a\nret.v"},
          {"store_string", "push.s \"text\"\nconv.s.v\npop.v.v local.a\npush.i 3\nconv.i.v\nret.v"}});
    if (HasFatalFailure()) return;
    const auto freed = [](const ZVObjectBase* o) {
        return "gen " + std::to_string(o->m_generation) + " prototype " + (o->m_prototype ? "set" : "null") +
               " class " + (o->m_className ? o->m_className : "null") + " flags " + std::to_string(o->m_flags) +
               " weak " + std::to_string(o->m_weakReferrerCount) + " slot " + std::to_string(o->m_gcSlot);
    };
    for (const char* script : {"store", "store_string"})
    {
        SCOPED_TRACE(script);
        g_GCParkStructs = false;
        ASSERT_NE(Run(script), "");
        const ZVObjectBase* plain = g_ObjectFreeLists[OBJECT_KIND_STRUCT];
        ASSERT_NE(plain, nullptr);
        const std::string expected = freed(plain);
        g_GCParkStructs = true;
        for (int run = 0; run < 3; ++run) // the first makes its struct, the others take the parked one
        {
            ASSERT_NE(Run(script), "");
            ZVObjectBase* parked = g_GCParkedStruct;
            ASSERT_NE(parked, nullptr) << run;
            EXPECT_STREQ(parked->m_className, "Locals") << "parked with its fields as they were";
            if (run < 2) continue;
            GC_FreeParkedStruct();
            EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], parked);
            EXPECT_EQ(freed(parked), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, VMLocalsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& loop) { return loop.param ? "Debug" : "Plain"; });
} // namespace
