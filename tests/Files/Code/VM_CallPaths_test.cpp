// The direct script call's two ways in and ret's two ways out: a code's first call goes the
// general way and resolves what later calls take, so every case runs twice in a row and must give
// the same result both times, in both run loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "VM_ScriptGame.h"

namespace
{
using vmtest::Real;
using vmtest::ScriptText;
using vmtest::TextOf;
// What paths_locals() and paths_count() saw, in call order.
std::vector<int> g_Seen;
// Only paths_stack() raises this, and it does not fall by itself, so a test sets it to 0 before
// each run it wants to measure alone.
int32_t g_DeepestStack = 0;
// Stays true once set. It is noted inside the run, because after the run the epoch may already
// have started again and would look right.
bool g_EpochPastItsEnd = false;

// paths_fail(n): a script error naming n.
void F_PathsFail(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    ReportScriptError("paths failure at %d", ArgToInt32(args, 0));
}
// paths_locals(): 1 when the running frame has a locals object (made or still to be made), else 0.
void F_PathsLocals(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    // A frame counts as having locals in two states: the object exists, or it is only marked as
    // pending in localsBorrowed and would be made on the first store. Looking at pLocals alone
    // would report 0 for a callee that has declared locals but stored none.
    g_Seen.push_back(g_pCurrentExec != nullptr && (g_pCurrentExec->pLocals != nullptr ||
                                                  VM_LocalsPending(g_pCurrentExec->localsBorrowed))
                         ? 1
                         : 0);
}
// paths_count(): the running script's argument count.
void F_PathsCount(RValue&, CInstance*, CInstance*, int32_t, RValue*) { g_Seen.push_back(g_CurrentArgCount); }
// paths_proto(): 1 when self's prototype is the running code's method prototype, else 0.
void F_PathsProto(RValue&, CInstance* self, CInstance*, int32_t, RValue*)
{
    // Both sides are read from the running frame, so the same built-in answers for whichever code
    // calls it: 1 inside a constructor call, 0 in the caller once the old prototype is back.
    CCode* code = g_pCurrentExec != nullptr ? g_pCurrentExec->pCode : nullptr;
    g_Seen.push_back(self != nullptr && code != nullptr &&
                     reinterpret_cast<ZVObjectBase*>(self)->m_prototype == code->GetMethodPrototype() ? 1 : 0);
}
// paths_stack(): remembers the largest value stack seen.
void F_PathsStack(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    if (g_pCurrentExec != nullptr && g_pCurrentExec->stackSize > g_DeepestStack)
        g_DeepestStack = g_pCurrentExec->stackSize;
}

// paths_epoch(): notes a local-cell epoch counted past its end without starting again.
void F_PathsEpoch(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    // The limit itself already counts as past the end: an epoch must start again when it gets
    // there, before any script code runs under it.
    if (g_VMLocalsEpoch >= VM_LOCALS_EPOCH_LIMIT)
        g_EpochPastItsEnd = true;
}

using vmtest::FunctionIndex;

// Called from each SetUp, while the registry outlives a test. The name lookups keep a built-in
// from being added twice, and they add all of them again after the registry has been emptied.
void RegisterBuiltins()
{
    // Each load adds the game's built-ins again: script indices must stay above them.
    if (g_BuiltinFunctionCount >= 50000)
        BuiltinRegistry_Free();
    if (FunctionIndex("paths_fail") < 0)
    {
        BuiltinRegistry_Add("paths_fail", F_PathsFail, 1, 0);
        BuiltinRegistry_Add("paths_locals", F_PathsLocals, 0, 0);
        BuiltinRegistry_Add("paths_stack", F_PathsStack, 0, 0);
        BuiltinRegistry_Add("paths_count", F_PathsCount, 0, 0);
        BuiltinRegistry_Add("paths_proto", F_PathsProto, 0, 0);
    }
    if (FunctionIndex("paths_epoch") < 0)
        BuiltinRegistry_Add("paths_epoch", F_PathsEpoch, 0, 0);
    if (FunctionIndex("@@try_hook@@") < 0)
        VM_RegisterSpecials();
    vmtest::AddArgumentVariables();
}


// depth(n) = n <= 0 ? 0 : depth(n - 1) + 1, noting the stack size at the bottom.
const char* kDepth = R"(
        push.v arg.argument0
        push.i.e 0
        set.i.v le
        bf deeper
        call.i paths_stack 0
        popz.v
        push.d 0
        conv.d.v
        ret.v
    deeper:
        push.v arg.argument0
        push.i.e 1
        sub.i.v
        call.i depth 1
        push.i.e 1
        add.i.v
        ret.v
)";

// second(a, b) = b
const char* kSecond = "push.v arg.argument1\nret.v\n";
// third(a) = argument2, past what it declares
const char* kThird = "push.v arg.argument2\nret.v\n";

// thrower(n): n when n <= 0, else paths_fail(n)
const char* kThrower = R"(
        push.v arg.argument0
        push.i.e 0
        set.i.v le
        bf raise
        push.v arg.argument0
        ret.v
    raise:
        push.v arg.argument0
        call.i paths_fail 1
        ret.v
)";

// One program with its expected result. Each ScriptText gives a name, the code and, where present,
// the number of declared arguments and of locals; leaving them out means none.
struct Case
{
    const char* what;
    std::vector<ScriptText> scripts; // the first one is run
    std::vector<double> args;
    std::string expected;
    // Goes into the game header after loading. It decides whether a code that declares no locals
    // still gets a locals object.
    bool newBytecode = true;
    // The values for a single run; the test expects them twice over. An empty list means that the
    // case does not look at g_Seen.
    std::vector<int> seen = {}; // what paths_locals() and paths_count() saw, per run
};

// Arguments are pushed last first, so "push 3, push 2, push 1, call third 3" makes argument0 = 1
// and argument2 = 3. Where a caller repeats a call, the first one goes the general way and the
// second uses what it resolved, so both ways are met within one run; the popz.v between them drops
// the first result.
std::vector<Case> Cases()
{
    // Some results worked out: one argument given to "counted", which declares two, counts as 2,
    // while three count as 3. depth(3000) + depth(2000) is 5000, each level adding 1. With a
    // shared id, "outer" keeps x = 5 while "inner" stores 7 in its own x, giving 12; a cell taken
    // from the wrong frame would change that sum. "peek" declares no locals, so its read of x must
    // raise and not find the 5 of its caller.
    return {
        {"fewer arguments than declared, on every call",
         {{"fewer", "push.d 1\nconv.d.v\ncall.i second 1\npopz.v\npush.d 1\nconv.d.v\ncall.i second 1\nret.v\n"},
          {"second", kSecond, 2}},
         {},
         "undefined"},
        {"the argument count is the declared one with fewer, the given one with more",
         {{"counts", "push.d 1\nconv.d.v\ncall.i counted 1\npopz.v\npush.d 1\nconv.d.v\ncall.i counted 1\npopz.v\n"
                     "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i counted 3\npopz.v\n"
                     "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i counted 3\nret.v\n"},
          {"counted", "call.i paths_count 0\npopz.v\npush.v arg.argument1\nret.v\n", 2}},
         {},
         "2",
         true,
         {2, 2, 3, 3}},
        {"more arguments than declared, all numbers",
         {{"more", "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i third 3\npopz.v\n"
                   "push.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i third 3\nret.v\n"},
          {"third", kThird, 1}},
         {},
         "3"},
        {"arguments holding strings are released once",
         {{"strings", "push.s \"c\"\nconv.s.v\npush.s \"b\"\nconv.s.v\npush.s \"a\"\nconv.s.v\ncall.i third 3\npopz.v\n"
                      "push.s \"c\"\nconv.s.v\npush.s \"b\"\nconv.s.v\npush.s \"a\"\nconv.s.v\ncall.i third 3\nret.v\n"},
          {"third", kThird, 1}},
         {},
         "'c'"},
        {"a callee raising after a call that returned",
         {{"raises", "push.d 0\nconv.d.v\ncall.i thrower 1\npopz.v\npush.d 5\nconv.d.v\ncall.i thrower 1\nret.v\n"},
          {"thrower", kThrower, 1}},
         {},
         "error: paths failure at 5"},
        {"recursion across the growth margin, twice in one run",
         {{"twice", "push.d 3000\nconv.d.v\ncall.i depth 1\npush.d 2000\nconv.d.v\ncall.i depth 1\nadd.v.v\nret.v\n"},
          {"depth", kDepth, 1}},
         {},
         "5000"},
        {"a code without locals gets a locals object under the older bytecode",
         {{"outer", "call.i inner 0\npopz.v\ncall.i inner 0\nret.v\n"},
          {"inner", "call.i paths_locals 0\nret.v\n"}},
         {},
         "undefined",
         false,
         {1, 1}},
        {"and none under the current one",
         {{"outer", "call.i inner 0\npopz.v\ncall.i inner 0\nret.v\n"},
          {"inner", "call.i paths_locals 0\nret.v\n"}},
         {},
         "undefined",
         true,
         {0, 0}},
        {"a callee with locals that stores none leaves its struct pending to the end",
         {{"outer", "push.d 4\nconv.d.v\ncall.i quiet 1\npopz.v\npush.d 4\nconv.d.v\ncall.i quiet 1\nret.v\n"},
          {"quiet", "call.i paths_locals 0\npopz.v\npush.v arg.argument0\nret.v\n", 1, 1}},
         {},
         "4",
         true,
         {1, 1}},
        {"and one that stores has it made",
         {{"outer", "push.d 4\nconv.d.v\ncall.i keeps 1\npopz.v\npush.d 5\nconv.d.v\ncall.i keeps 1\nret.v\n"},
          {"keeps", "push.v arg.argument0\npop.v.v local.x\ncall.i paths_locals 0\npopz.v\npush.v local.x\nret.v\n",
           1, 1}},
         {},
         "5",
         true,
         {1, 1}},
        {"an error unwinds through callees whose structs are pending or made",
         {{"outer", "push.d 0\nconv.d.v\ncall.i middle 1\npopz.v\npush.d 7\nconv.d.v\ncall.i stores 1\nret.v\n"},
          {"stores", "push.v arg.argument0\npop.v.v local.y\npush.v local.y\ncall.i middle 1\nret.v\n", 1, 1},
          {"middle", "push.v arg.argument0\ncall.i thrower 1\nret.v\n", 1, 1},
          {"thrower", kThrower, 1}},
         {},
         "error: paths failure at 7"},
        {"a callee without locals between two frames whose locals share an id",
         {{"outer", "push.d 5\nconv.d.v\npop.v.v local.x\npush.v local.x\npopz.v\npush.d 0\nconv.d.v\n"
                    "call.i middle 1\npush.v local.x\nadd.v.v\nret.v\n", 0, 1},
          {"middle", "push.v arg.argument0\ncall.i inner 1\nret.v\n", 1},
          {"inner", "push.d 7\nconv.d.v\npop.v.v local.x\npush.v local.x\nret.v\n", 1, 1}},
         {},
         "12"},
        {"and a callee without locals finds none of its caller's cells",
         {{"outer", "push.d 5\nconv.d.v\npop.v.v local.x\npush.d 0\nconv.d.v\ncall.i middle 1\npopz.v\n"
                    "push.v local.x\npush.v local.x\nadd.v.v\npopz.v\npush.d 0\nconv.d.v\ncall.i peek 1\nret.v\n", 0, 1},
          {"middle", "push.v arg.argument0\ncall.i inner 1\nret.v\n", 1},
          {"inner", "push.d 7\nconv.d.v\npop.v.v local.x\npush.v local.x\nret.v\n", 1, 1},
          {"peek", "push.v local.x\npush.i.e 1\nadd.i.v\npopz.v\npush.d 1\nconv.d.v\nret.v\n", 1}},
         {},
         "error: Variable <unknown_object>.x(100000, -2147483648) not set before reading it."},
        {"recursion with pending structs across the growth margin",
         {{"twice", "push.d 3000\nconv.d.v\ncall.i depth 1\npush.d 2000\nconv.d.v\ncall.i depth 1\nadd.v.v\nret.v\n"},
          {"depth", kDepth, 1, 1}},
         {},
         "5000"},
    };
}

// The parameter picks the run loop through g_VMDebuggerAttached, so each test body runs once in
// the plain loop and once in the debugger's.
class VMCallPathsTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        // Comes before any load, because the scripts name these built-ins in their calls and
        // WithTry() looks up the specials' indices.
        RegisterBuiltins();
        GameData_Free();
        GameHeader_Reset();
        g_VMDebuggerAttached = GetParam();
        g_Seen.clear();
        g_DeepestStack = 0;
        // The pool is shared by all tests and may already have stacks in use, so TearDown compares
        // with this starting count and not with zero.
        m_poolUsed = VMStackPool_UsedCount();
    }
    void TearDown() override
    {
        g_VMDebuggerAttached = false;
        // Checked after results and errors alike: a run that ends in a script error must also
        // unlink its frames and hand back its stack.
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VMStackPool_UsedCount(), m_poolUsed) << "every stack goes back to the pool";
        Exception_Reset();
        Script_Free();
        GameData_Free();
        Object_FreeAll(); // the loaded objects' table, which the game's data does not own
        GameHeader_Reset();
    }

    void Load(const std::vector<ScriptText>& scripts)
    {
        // The image is a member so that its bytes stay in place after this helper returns, while
        // the scripts run.
        vmtest::LoadScriptGame(scripts, &m_image);
    }

    std::string Run(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr)
    {
        // Takes the vector by value because the call wants a writable argument array. A script
        // error comes back as text starting with "error: ", so errors are compared just like
        // results.
        return vmtest::PerformScript(name, self, int32_t(args.size()), args.data());
    }

    kit::Bytes m_image;
    int32_t m_poolUsed = 0;
};

TEST_P(VMCallPathsTest, EveryCaseGivesTheSameOnTheFirstAndTheLaterCalls)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.what);
        Load(c.scripts);
        // Set after Load, so that it replaces whatever the loading put into the header, and before
        // the first run, which is when the codes are resolved.
        g_GameHeader.newBytecode = c.newBytecode;
        g_Seen.clear();
        std::vector<RValue> args;
        for (double a : c.args)
            args.push_back(Real(a));
        const std::string name = c.scripts[0].name;
        EXPECT_EQ(Run(name.c_str(), args), c.expected) << "first run";
        // Counts locals structs still waiting to be made. It must be back at 0 after each run,
        // including those that end in an error, where the unwinding has to settle the pending ones
        // of the frames it drops.
        EXPECT_EQ(g_VMPendingLocals, 0) << "first run";
        EXPECT_EQ(Run(name.c_str(), args), c.expected) << "second run";
        EXPECT_EQ(g_VMPendingLocals, 0) << "second run";
        if (!c.seen.empty())
        {
            std::vector<int> twice = c.seen;
            // Both runs append to g_Seen without a clear in between: {2, 2, 3, 3} becomes eight
            // entries, with the resolved calls of the second run giving the same as the first.
            twice.insert(twice.end(), c.seen.begin(), c.seen.end());
            EXPECT_EQ(g_Seen, twice);
        }
        // Everything is unloaded, so the next case starts with codes that have not been resolved
        // and its first call again goes the general way.
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
    }
}

TEST_P(VMCallPathsTest, ACodeWhoseHandlerArraysWereDroppedIsResolvedAgain)
{
    Load({{"twice", "push.d 300\nconv.d.v\ncall.i depth 1\nret.v\n"}, {"depth", kDepth, 1}});
    // This run resolves "depth", both for the call from "twice" and for its calls of itself.
    // Without it the release below would have nothing to drop.
    EXPECT_EQ(Run("twice"), "300");
    CCode* depth = Script_Data(Script_FindIndex("depth"))->GetCode();
    ASSERT_NE(depth, nullptr);
    // Takes away the arrays that resolved calls rely on. The next call has to notice the null
    // m_pHandlers and decode the code again; going on with what was resolved earlier would run
    // through freed arrays.
    VMBuffer_ReleaseJumpTable(depth->m_pVM);
    EXPECT_EQ(depth->m_pVM->m_pHandlers, nullptr);
    EXPECT_EQ(Run("twice"), "300");
    EXPECT_NE(depth->m_pVM->m_pHandlers, nullptr);
}

TEST_P(VMCallPathsTest, ARecursionThatWentDeepBeforeGrowsItsStackOnce)
{
    // The second deep run takes the larger kept stack at its first growth; its frames, found
    // through their distances from the moved top, all return.
    Load({{"depth", kDepth, 1}});
    EXPECT_EQ(Run("depth", {Real(6000)}), "6000");
    const int32_t deepest = g_DeepestStack;
    // More than twice the starting size means the stack grew beyond a first doubling. The check
    // after the shallow run depends on this.
    EXPECT_GT(deepest, 2 * VM_STACK_SIZE);
    g_DeepestStack = 0;
    // 200 levels are enough to make the stack grow once. A fresh doubling would give 2 *
    // VM_STACK_SIZE, which is below "deepest", so reaching "deepest" shows that the larger kept
    // stack was taken.
    EXPECT_EQ(Run("depth", {Real(200)}), "200");
    EXPECT_GE(g_DeepestStack, deepest) << "a shallow growth took the kept stack, not a fresh doubling";
    g_DeepestStack = 0;
    // Deep recursion on the kept stack: 6000 comes out only if each frame, after the move, still
    // finds its caller and its own values.
    EXPECT_EQ(Run("depth", {Real(6000)}), "6000");
    EXPECT_GE(g_DeepestStack, deepest);
}

TEST_P(VMCallPathsTest, AConstructorCallPutsSelfsPrototypeBackOnEveryReturn)
{
    // "outer" calls the constructor twice, first the general way and then the resolved way, and
    // then asks for itself. That gives the expected 1, 1, 0.
    Load({{"outer", "call.i make 0\npopz.v\ncall.i make 0\npopz.v\ncall.i paths_proto 0\nret.v\n"},
          {"make", "call.i paths_proto 0\nret.v\n"}});
    g_GameHeader.newBytecode = true;
    CCode* make = Script_Data(Script_FindIndex("make"))->GetCode();
    ASSERT_NE(make, nullptr);
    make->m_flags |= 0x80000000u; // constructor code
    ZVObjectBase* before = VM_NewLocals(0);
    // An empty locals object serves as a plain self here. "before" is a second one, used as a
    // prototype that can be told apart from the prototype of the code.
    ZVObjectBase* self = VM_NewLocals(0);
    self->m_prototype = before;
    for (int run = 0; run < 2; ++run)
    {
        g_Seen.clear();
        EXPECT_EQ(Run("outer", {}, reinterpret_cast<CInstance*>(self)), "undefined");
        EXPECT_EQ(g_Seen, (std::vector<int>{1, 1, 0})) << "the prototype is the code's inside each call only";
        EXPECT_EQ(self->m_prototype, before);
    }
    // The link is cut before freeing, so that "self" no longer refers to "before" when the two
    // objects are released one after the other.
    self->m_prototype = nullptr;
    GC_FreeObject(self, false);
    GC_FreeObject(before, false);
}

TEST_P(VMCallPathsTest, PlainCallsAndReturnsStartTheLocalEpochsAgainAtTheirEnd)
{
    // The caller's cached cells must stay its own when a plain call or return is the frame change
    // that reaches the epochs' end.
    Load({{"summing", R"(
            push.i 0
            pop.v.i local.s
            push.i 0
            pop.v.i local.i
        top:
            push.v local.i
            push.i.e 6
            set.i.v lt
            bf done
            push.v local.i
            call.i echo 1
            push.v local.s
            add.v.v
            pop.v.v local.s
            call.i paths_epoch 0
            popz.v
            push.v local.i
            push.i.e 1
            add.i.v
            pop.v.v local.i
            b top
        done:
            push.v local.s
            ret.v
        )", 0, 2},
          {"echo", "call.i paths_epoch 0\npopz.v\npush.v arg.argument0\nret.v\n", 1}});
    g_GameHeader.newBytecode = true;
    // A run takes seven epochs: its start and each return into "summing" (calls into "echo", which
    // has no locals, take none), so seven left is met by the last return.
    for (uint64_t left : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(4), uint64_t(7)})
    {
        SCOPED_TRACE(left);
        // Puts the end a chosen number of epochs ahead: with 1 left the start of the run reaches
        // it, with 2 the first return, and with 7 the last.
        g_VMLocalsEpoch = VM_LOCALS_EPOCH_LIMIT - left;
        g_EpochPastItsEnd = false;
        EXPECT_EQ(Run("summing"), "15");
        EXPECT_FALSE(g_EpochPastItsEnd);
        // A run takes only a few epochs, so a small value here can only come from a new start, and
        // not from a count that stopped short of the limit.
        EXPECT_LT(g_VMLocalsEpoch, uint64_t(100)) << "the epochs started again";
    }
}

TEST_P(VMCallPathsTest, ACallersCachedLocalsStayItsOwnAcrossMethodCalls)
{
    // A method's return gives its caller its local-cell epoch back: the loop counter and the sum,
    // cached before each call, must still be the caller's own cells after it, whatever the callee
    // did with locals of the same ids, and when the epochs start again while the caller waits.
    const char* loop = R"(
            push.i 0
            pop.v.i local.s
            push.i 0
            pop.v.i local.i
        top:
            push.v local.i
            push.i.e 4
            set.i.v lt
            bf done
            push.v local.i
            push.i.e -1
            conv.i.v
            push.v arg.argument0
            call.v 1
            popz.v
            push.v local.s
            push.v local.i
            add.v.v
            pop.v.v local.s
            push.v local.i
            push.i.e 1
            add.i.v
            pop.v.v local.i
            b top
        done:
            push.v local.s
            ret.v
        )";
    // One callee set for the loop above. The loop drops what the method returns, so the result
    // depends on the caller's own i and s alone.
    struct Row
    {
        const char* what;
        std::vector<ScriptText> callees; // the first is the method
        std::string expected;
    };
    // The sum is 0 + 1 + 2 + 3 = 6. In the "stores" row the method sets its own i to 100; if that
    // reached the caller, the loop would add 100 and end after one pass. In the last row the
    // method reads an s that only its caller has set, so the read must raise although the ids are
    // equal.
    const std::vector<Row> rows = {
        {"a method without locals", {{"echo", "push.v arg.argument0\nret.v\n", 1}}, "6"},
        {"a method whose pending struct is never made", {{"quiet", "push.v arg.argument0\nret.v\n", 1, 1}}, "6"},
        {"a method that makes its struct and stores the caller's ids",
         {{"stores", "push.d 100\nconv.d.v\npop.v.v local.i\npush.v arg.argument0\npop.v.v local.s\n"
                     "push.v local.s\nret.v\n", 1, 2}},
         "6"},
        {"a method calling a script that stores the caller's ids",
         {{"via", "push.v arg.argument0\ncall.i inner 1\nret.v\n", 1, 1},
          {"inner", "push.d 50\nconv.d.v\npop.v.v local.i\npush.v arg.argument0\nret.v\n", 1, 1}},
         "6"},
        {"a method that leaves by exit after a store-free call",
         {{"leaves", "push.v arg.argument0\ncall.i inner 1\npopz.v\nexit.i\n", 1, 1},
          {"inner", "push.d 50\nconv.d.v\npop.v.v local.i\npush.v arg.argument0\nret.v\n", 1, 1}},
         "6"},
        {"a method that raises: the error ends the loop",
         {{"raises", "push.v local.s\nret.v\n", 1, 1}},
         "error: Variable <unknown_object>.s(100000, -2147483648) not set before reading it."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The loop goes first with one argument, the method value it calls, and two locals, s and
        // i. The callees of the row follow.
        std::vector<ScriptText> scripts = {{"mloop", loop, 1, 2}};
        scripts.insert(scripts.end(), row.callees.begin(), row.callees.end());
        Load(scripts);
        g_GameHeader.newBytecode = true;
        RValue margs[2];
        SetUndefined(&margs[0]);
        // Script indices start at 100000 where a function number is expected, so the found index
        // is moved up by that much.
        margs[1] = Real(double(100000 + Script_FindIndex(row.callees[0].name.c_str())));
        RValue method;
        SetUndefined(&method);
        F_Method(method, nullptr, nullptr, 2, margs);
        ASSERT_EQ(method.kind & KIND_MASK, uint32_t(VALUE_OBJECT));
        // For the runs below only a C++ local holds the method, which the garbage collector cannot
        // be counted on to see. Being a root keeps the object alive until the matching removal,
        // which has to come before the game's data is freed.
        AddToRootContainer(method.pObj);
        // 0 leaves the epoch where the previous run left it, for the ordinary case. The other
        // values make the epochs start again at different moments, some of them while the loop
        // waits for its method.
        for (uint64_t left : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(5)})
        {
            SCOPED_TRACE(left);
            if (left != 0)
                g_VMLocalsEpoch = VM_LOCALS_EPOCH_LIMIT - left;
            EXPECT_EQ(Run("mloop", {method}), row.expected);
            EXPECT_EQ(g_VMPendingLocals, 0);
            EXPECT_LT(g_VMLocalsEpoch, VM_LOCALS_EPOCH_LIMIT) << "the epochs start again at their end";
        }
        RemoveFromRootContainer(method.pObj);
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
    }
}

// paths_trace(): keeps the call stack text as the running frame sees it.
std::string g_Trace;
void F_PathsTrace(RValue&, CInstance*, CInstance*, int32_t, RValue*)
{
    // The caller owns the returned text, so it is copied into g_Trace and then freed. A null
    // result is kept as an empty string.
    char* text = VM_GetCallStackText();
    g_Trace = text != nullptr ? text : "";
    MemoryManager_Free(text);
}

// The code with the specials' indices in place of {@@name@@}, and the "catch" label's offset in
// place of CATCH (one assembly first finds it; push.d keeps its size whatever the number).
std::string WithTry(std::string text)
{
    // A special name cannot stand in the text as an ordinary call, so its number from the registry
    // is put there. The inner loop replaces each occurrence, since a script may unhook in its try
    // part and again in its catch part.
    for (const char* name : {"@@try_hook@@", "@@try_unhook@@", "@@finish_catch@@"})
    {
        const std::string key = std::string("{") + name + "}";
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), std::to_string(FunctionIndex(name)));
    }
    // The search is case-sensitive, so it finds the CATCH placeholder and not the "catch:" label.
    // Only the first occurrence is replaced, so a script can hold one try. Text without a
    // placeholder goes back with just the specials filled in.
    const size_t at = text.find("CATCH");
    if (at == std::string::npos)
        return text;
    kit::StringPool pool;
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    // Works on a copy, so "text" still has its placeholder at "at" for the final replacement. The
    // 0 is only a filler that lets the code assemble and the label's offset be read.
    const kit::Program first = kit::Assemble(std::string(text).replace(at, 5, "0"), names);
    EXPECT_TRUE(first.Ok()) << first.error << "\n" << text;
    return text.replace(at, 5, std::to_string(first.Label("catch")));
}

TEST_P(VMCallPathsTest, FramesOfThePlainEntryAreWalkedAndLeftAsAnyOther)
{
    // Each run calls its callees twice or more: the first call of a code goes the general way, the
    // later ones take the plain entry, whose records are marked as its own.
    if (FunctionIndex("paths_trace") < 0)
        BuiltinRegistry_Add("paths_trace", F_PathsTrace, 0, 0);
    // dive(n): paths_fail(0) n calls down.
    const char* dive = R"(
            push.v arg.argument0
            push.i.e 0
            set.i.v le
            bf deeper
            push.v arg.argument0
            call.i paths_fail 1
            ret.v
        deeper:
            push.v arg.argument0
            push.i.e 1
            sub.i.v
            call.i dive 1
            ret.v
        )";
    // even(n) and odd(n) call each other down to 0, where the call stack is kept.
    const char* even = R"(
            push.v arg.argument0
            push.i.e 0
            set.i.v le
            bf down
            call.i paths_trace 0
            popz.v
            push.d 1
            conv.d.v
            ret.v
        down:
            push.v arg.argument0
            push.i.e 1
            sub.i.v
            call.i odd 1
            ret.v
        )";
    // Mirrors "even" with 0 as its bottom value, so the pair returns 1 for an even start and 0 for
    // an odd one. even(3) goes even, odd, even, odd and ends here with 0; even(2) ends in "even"
    // with 1.
    const char* odd = R"(
            push.v arg.argument0
            push.i.e 0
            set.i.v le
            bf down
            call.i paths_trace 0
            popz.v
            push.d 0
            conv.d.v
            ret.v
        down:
            push.v arg.argument0
            push.i.e 1
            sub.i.v
            call.i even 1
            ret.v
        )";
    struct Row
    {
        const char* what;
        std::vector<ScriptText> scripts; // the first is run, with no arguments
        std::string expected;
        // Compared after each run with g_Trace, which is cleared beforehand, so the empty default
        // also says that paths_trace() was not called.
        std::string trace = ""; // the call stack paths_trace() saw last, when it is called
        bool keepsNoBlock = false; // the second run leaves as many memory blocks as it found
    };
    // In the first row "opens" returns 4 with its try still open, so that record must go at ret.
    // "guard" pushes "caught" below its try; the catch part drops the value on top, so returning
    // 'caught' shows that the stack was cut back to the right height. The traces belong to the
    // last call: even(3) from "outer" lists four alternating frames above it, innermost first.
    const std::vector<Row> rows = {
        {"a try left open at a callee's ret: the record goes with the frame",
         {{"outer", "call.i opens 0\npopz.v\ncall.i opens 0\npopz.v\ncall.i opens 0\nret.v\n"},
          {"opens", "push.d -1\nconv.d.v\npush.d CATCH\nconv.d.v\ncall.i {@@try_hook@@} 2\npopz.v\n"
                    "push.d 4\nconv.d.v\nret.v\ncatch:\npush.d 9\nconv.d.v\nret.v\n"}},
         "4",
         "",
         true},
        {"an error three plain frames down is caught by a try in a plain frame",
         {{"outer", "call.i guard 0\npopz.v\ncall.i guard 0\npopz.v\ncall.i guard 0\nret.v\n"},
          {"guard", R"(
            push.s "caught"
            conv.s.v
            push.d -1
            conv.d.v
            push.d CATCH
            conv.d.v
            call.i {@@try_hook@@} 2
            popz.v
            push.d 3
            conv.d.v
            call.i dive 1
            popz.v
            call.i {@@try_unhook@@} 0
            popz.v
            push.s "not caught"
            conv.s.v
            ret.v
        catch:
            popz.v
            call.i {@@try_unhook@@} 0
            popz.v
            call.i {@@finish_catch@@} 0
            popz.v
            ret.v
            )"},
          {"dive", dive, 1}},
         "'caught'"},
        {"calls of each other, each frame with its own name in the call stack",
         {{"outer", "push.d 2\nconv.d.v\ncall.i even 1\npopz.v\npush.d 3\nconv.d.v\ncall.i even 1\nret.v\n"},
          {"even", even, 1},
          {"odd", odd, 1}},
         "0",
         "gml_Script_odd:-1\ngml_Script_even:-1\ngml_Script_odd:-1\ngml_Script_even:-1\ngml_Script_outer:-1\n"},
        {"a recursion, run from its own first frame",
         {{"even", even, 1}, {"odd", odd, 1}},
         "1",
         "gml_Script_even:-1\ngml_Script_odd:-1\ngml_Script_even:-1\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<ScriptText> scripts = row.scripts;
        // Done on a copy of the row's scripts, and before Load, because the assembler needs
        // numbers in place of the placeholders.
        for (ScriptText& s : scripts)
            s.code = WithTry(s.code);
        Load(scripts);
        g_GameHeader.newBytecode = true;
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE(run);
            g_Trace.clear();
            std::vector<RValue> args;
            // Only the last row starts with a script that declares an argument: even(2) passes
            // through odd(1) to even(0), hence the result 1 and three lines of trace.
            if (row.scripts[0].arguments > 0)
                args.push_back(Real(2));
            // Counted anew for each run, but checked on the second only: the first run may keep
            // blocks from resolving the codes, which are not leaks of a try record.
            const int32_t blocks = MemoryManager_GetTotals().blockCount;
            EXPECT_EQ(Run(row.scripts[0].name.c_str(), args), row.expected);
            if (run == 1 && row.keepsNoBlock) {
                EXPECT_EQ(MemoryManager_GetTotals().blockCount, blocks) << "no try record or other block is left";
            }
            EXPECT_EQ(g_Trace, row.trace);
            EXPECT_EQ(g_VMPendingLocals, 0);
        }
        Script_Free();
        GameData_Free();
        GameHeader_Reset();
    }
}

// The suffix names the loop a failure came from: false runs the plain loop, true the debugger's.
INSTANTIATE_TEST_SUITE_P(BothLoops, VMCallPathsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Debug" : "Plain"; });
} // namespace
