/*
 * Runs small programs made of C++ steps through the interpreter and checks how a thrown value, an
 * engine error or an error object reaches a catch or finally block, and what is reported when
 * nothing takes it. Each fixture builder adds one step to the harness and returns its number, and
 * h.Code strings such numbers into a code object. Steps execute only when that code runs, so they
 * leave what they saw in the fixture's members or in locals captured by reference, and the test
 * reads these afterwards. The last tests call the error constructors and the unhandled-exception
 * built-in directly, with no interpreter run.
 */
#include "Files/Code/Code_Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_ErrorHarness.h"
#include "Files/Code/Code_Specials.h"

using errharness::CallBuiltin;
using errharness::CallScript;
using errharness::Harness;
using errharness::Real;
using errharness::String;
using errharness::TextOf;
using errharness::Top;

namespace
{
// An own property of a struct by name, or null.
const RValue* Property(const RValue* value, const char* name)
{
    // The kind is masked before the comparison, so flag bits outside KIND_MASK do not hide a
    // struct. The null test comes second because pObj only means something once the kind is known.
    if ((value->kind & KIND_MASK) != VALUE_OBJECT || value->pObj == nullptr)
        return nullptr;
    const VariableId id = VarNames_Find(name);
    // A negative id means the name is not known, so no slot is looked up for it.
    if (id < 0)
        return nullptr;
    const RValue* cell = value->pObj->FindSlot(id);
    // A slot can exist and still hold the unset kind. That counts as absent too, so callers have
    // one null result to test for.
    return cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET ? cell : nullptr;
}

// Gives "<absent>" for a missing property, so a comparison fails with a readable message and an
// empty text can be told from no property at all.
std::string StringProperty(const RValue* value, const char* name)
{
    const RValue* cell = Property(value, name);
    return cell != nullptr ? TextOf(cell) : "<absent>";
}

// What a catch block saw.
struct Caught
{
    bool reached = false;
    // A copy of its own, made by AssignValue in the catch step and released in TearDown, so it
    // outlives the stack it was read from.
    RValue value{};
    int32_t spDistance = 0; // stack pointer's distance from the stack top at the catch
    // Starts at -1, as callDepth does, because 0 is a real result: the tests expect 0 arguments
    // and depth 0 at the outermost level.
    int32_t argCount = -1;
    RValue* args = nullptr;
    const char* name = nullptr;
    int32_t callDepth = -1;
    // Starts as the opposite of what a catch block should see, as thrown does, so fields that were
    // never filled in fail the checks.
    bool pending = true;
    bool thrown = false;
};

// Fixture for the tests that run code. It clears the global exception state and error flags around
// each test, builds the common steps, and collects what those steps report.
class ExceptionProtocol : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Exception_Reset();
        g_SuppressErrors = false;
        g_ErrorRaised = false;
        SetUndefined(&caught.value);
    }
    void TearDown() override
    {
        // Releases the references that Throw took over. This has to wait until the test is done,
        // because the throwing steps copy from these values each time they run.
        for (RValue& value : owned)
            FreeValue(&value);
        FreeValue(&caught.value);
        g_SuppressErrors = false;
        g_ErrorRaised = false;
    }

    // A step that hooks a try with the given targets (word positions; -1 none) and remembers the
    // stack pointer's distance from the top just before the hook's arguments were pushed.
    int32_t Hook(int32_t catchAt, int32_t finallyAt, int32_t* distanceBefore = nullptr)
    {
        // The targets come in as places in the code's step list, counted from 0, and Harness::At
        // converts them when the step runs; -1 is passed on unchanged. The capture is by value, so
        // distanceBefore itself must stay valid until the code has run.
        return h.Add([=](uint8_t* sp, VMExec* exec) {
            // A distance from the top can still be compared after the stack has moved to another
            // block, which a raw pointer could not.
            if (distanceBefore != nullptr)
                *distanceBefore = VM_DistanceFromTop(exec, sp);
            sp = CallBuiltin(sp, exec, F_TryHook,
                             {Real(catchAt < 0 ? -1 : Harness::At(catchAt)),
                              Real(finallyAt < 0 ? -1 : Harness::At(finallyAt))});
            return sp + sizeof(RValue); // the hook's result is dropped
        });
    }

    // A catch block: keeps what it finds on the stack and the context's state, then finishes the
    // catch and unhooks as compiled code does.
    int32_t Catch()
    {
        // The stack grows downwards, so adding the size of an RValue drops one item. The step
        // drops the caught value and both built-in results, which leaves the stack one item
        // shorter than it was on entry, back at its height before the hook.
        return h.Add([this](uint8_t* sp, VMExec* exec) {
            caught.reached = true;
            AssignValue(&caught.value, Top(sp));
            caught.spDistance = VM_DistanceFromTop(exec, sp);
            // The globals and context fields are read before F_FinishCatch runs, since finishing
            // the catch clears g_ExceptionThrown.
            caught.argCount = g_CurrentArgCount;
            caught.args = g_CurrentArgs;
            caught.name = exec->pName;
            caught.callDepth = exec->callDepth;
            caught.pending = g_ExceptionPending;
            caught.thrown = g_ExceptionThrown;
            // The stack's reference is released only now, after caught.value has taken its own.
            FreeValue(Top(sp));
            sp += sizeof(RValue);
            // Finishing comes before unhooking. The result pushed here is dropped by the
            // sizeof(RValue) added in the next call's argument, and that of F_TryUnhook by the one
            // in the return.
            sp = CallBuiltin(sp, exec, F_FinishCatch);
            sp = CallBuiltin(sp + sizeof(RValue), exec, F_TryUnhook);
            return sp + sizeof(RValue);
        });
    }

    // Throws a copy of the value (which the fixture keeps and releases).
    int32_t Throw(RValue value)
    {
        // Takes over the caller's reference, so callers can pass a temporary such as
        // String("boom") and must not free the value themselves.
        owned.push_back(value);
        return h.Add([value](uint8_t* sp, VMExec* exec) {
            // A fresh copy is made on every execution, which lets the same code run more than
            // once, as AValueNothingCatchesIsReportedWithItsText does.
            RValue copy;
            SetUndefined(&copy);
            AssignValue(&copy, &value);
            return CallBuiltin(sp, exec, F_Throw, {copy});
        });
    }

    // Adds a step that notes its text in trail and leaves the stack alone. A step that must be
    // skipped is proved skipped by its text being missing. The pointer is kept until the step
    // runs, so pass a literal.
    int32_t Mark(const char* what)
    {
        return h.Add([this, what](uint8_t* sp, VMExec*) {
            trail.push_back(what);
            return sp;
        });
    }

    // A built-in that runs the code in a nested interpreter run and records whether an exception
    // was pending when the run came back.
    int32_t RunNested(CCode** inner)
    {
        // The caller's pointer is read only when the step runs, so the inner code may be created
        // after this step has been added.
        return h.Add([this, inner](uint8_t* sp, VMExec* exec) {
            RValue result;
            SetUndefined(&result);
            VM_Execute(*inner, exec->pSelf, exec->pOther, &result, nullptr, 0, nullptr);
            // Makes the outer context current again, since the rest of this step belongs to the
            // outer run.
            g_pCurrentExec = exec;
            pendingAfterNested = g_ExceptionPending;
            FreeValue(&result);
            return sp;
        });
    }

    Harness h;
    std::vector<RValue> owned;
    Caught caught;
    // Texts of the marks in the order they ran, across nested runs as well.
    std::vector<std::string> trail;
    bool pendingAfterNested = false;
};
} // namespace

// The inner code has no try, so the throw ends the nested run with the exception still pending.
// The outer run then resumes at step 3 and passes over step 2, which leaves just "inner start" and
// "outer end" in the trail.
TEST_F(ExceptionProtocol, CatchInTheOuterRunReceivesAValueThrownInANestedRun)
{
    CCode* inner = nullptr;
    int32_t before = 0;
    // outer: 0 hook(catch 3) | 1 nested run | 2 "outer after call" | 3 catch | 4 "outer end"
    const std::vector<int32_t> outer = {Hook(3, -1, &before), RunNested(&inner), Mark("outer after call"), Catch(),
                                        Mark("outer end")};
    inner = h.Code("inner", {Mark("inner start"), Throw(String("boom")), Mark("inner after throw")});
    CCode* code = h.Code("outer", outer);

    // Counted before the run, so the comparison at the end shows that both runs gave their stacks
    // back, the one ended by the exception included.
    const int32_t poolUsed = VMStackPool_UsedCount();
    Harness::Run(code);

    EXPECT_EQ(trail, (std::vector<std::string>{"inner start", "outer end"}));
    EXPECT_TRUE(pendingAfterNested); // the nested run came back with the exception still travelling
    ASSERT_TRUE(caught.reached);
    EXPECT_EQ(TextOf(&caught.value), "boom");
    // The value sits where the hook's result would have: one item below the stack at the hook.
    EXPECT_EQ(caught.spDistance, before + int32_t(sizeof(RValue)));
    EXPECT_FALSE(caught.pending);
    EXPECT_TRUE(caught.thrown); // until the catch block finishes it
    EXPECT_STREQ(caught.name, "outer");
    EXPECT_FALSE(g_ExceptionThrown);
    EXPECT_EQ(g_ExceptionHandlerContext, nullptr);
    EXPECT_EQ(VMStackPool_UsedCount(), poolUsed);
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_F(ExceptionProtocol, AFinallyBlockRethrowsToTheCatchOfTheOuterRun)
{
    CCode* inner = nullptr;
    // The block drops the value left for it, unhooks its own try and only then calls
    // F_FinishFinally. With the try gone, the exception sent on is looked for beyond this block
    // rather than in it again.
    const int32_t finallyStep = h.Add([this](uint8_t* sp, VMExec* exec) {
        trail.push_back("finally");
        FreeValue(Top(sp)); // the value the search left for the block
        sp += sizeof(RValue);
        sp = CallBuiltin(sp, exec, F_TryUnhook) + sizeof(RValue);
        sp = CallBuiltin(sp, exec, F_FinishFinally);
        // Read straight after the built-in, while still inside the inner run, so it shows that
        // F_FinishFinally itself set the exception going again.
        trail.push_back(g_ExceptionPending ? "rethrown" : "not rethrown");
        return sp;
    });
    // Only a finally target is given, step 3, so the throw in step 1 passes over step 2. Step 4
    // must not run either, because the exception leaves this code when the block ends.
    inner = h.Code("inner", {Hook(-1, 3), Throw(Real(7)), Mark("inner after throw"), finallyStep,
                             Mark("inner after finally")});
    CCode* code = h.Code("outer", {Hook(3, -1), RunNested(&inner), Mark("outer after call"), Catch()});

    Harness::Run(code);

    EXPECT_EQ(trail, (std::vector<std::string>{"finally", "rethrown"}));
    ASSERT_TRUE(caught.reached);
    EXPECT_EQ(caught.value.kind, VALUE_REAL);
    EXPECT_EQ(caught.value.val, 7.0);
    EXPECT_STREQ(caught.name, "outer");
}

// An error reported by the engine, not thrown by a script, must reach the outer catch as a struct
// with message, longMessage, script, line and stacktrace.
TEST_F(ExceptionProtocol, AnEngineErrorArrivesAsTheErrorStruct)
{
    CCode* inner = nullptr;
    const int32_t divide = h.Add([](uint8_t* sp, VMExec*) {
        ReportScriptError("DoDiv :: Divide by zero");
        return sp;
    });
    inner = h.Code("lcx_Script_inner", {divide, Mark("inner after error")});
    CCode* code = h.Code("lcx_Object_obj_a_Create_0", {Hook(3, -1), RunNested(&inner), Mark("after"), Catch()});

    // Event type 0 is what the long message below words as "Create Event".
    g_CurrentEventType = 0;
    Harness::Run(code);

    // Neither the mark after the error nor the one after the nested call may have run.
    EXPECT_TRUE(trail.empty());
    ASSERT_TRUE(caught.reached);
    ASSERT_EQ(caught.value.kind, VALUE_OBJECT);
    EXPECT_STREQ(caught.value.pObj->m_className, "ZVLCXException");
    ASSERT_NE(caught.value.pObj->m_prototype, nullptr);
    EXPECT_STREQ(caught.value.pObj->m_prototype->m_className, "[[ZVLCXException]]");
    EXPECT_EQ(StringProperty(&caught.value, "message"), "DoDiv :: Divide by zero");
    const std::string longMessage = StringProperty(&caught.value, "longMessage");
    // A search with rfind from position 0 can match only at the very start, so this is a prefix
    // test. The object name that follows is left open, and the next check picks up after it.
    EXPECT_EQ(longMessage.rfind("ERROR in\naction number 1\nof Create Event\nfor object ", 0), 0u) << longMessage;
    EXPECT_NE(longMessage.find(":\n\n\nDoDiv :: Divide by zero\nat lcx_Script_inner\n"), std::string::npos)
        << longMessage;
    EXPECT_EQ(StringProperty(&caught.value, "script"), "lcx_Script_inner");
    const RValue* line = Property(&caught.value, "line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->kind, VALUE_REAL);
    EXPECT_EQ(line->val, -1.0); // no line table
    const RValue* trace = Property(&caught.value, "stacktrace");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->kind, VALUE_ARRAY);
    ASSERT_EQ(trace->pArray->m_length, 2); // one per context, innermost first
    EXPECT_EQ(TextOf(&trace->pArray->m_pArray[0]), "lcx_Script_inner (line -1)");
    EXPECT_EQ(TextOf(&trace->pArray->m_pArray[1]), "lcx_Object_obj_a_Create_0 (line -1)");
}

// Here the scripts are called as frames of one run, not as nested runs. The throw happens two
// frames below the try, at depth 2, and the handler must find the context as it was at depth 0.
TEST_F(ExceptionProtocol, TheSearchPopsScriptFramesDownToTheFrameWithTheTry)
{
    CCode* scriptB = h.Code("lcx_Script_b", {Throw(String("deep")), Mark("b after throw")});
    CCode* scriptA = h.Code("lcx_Script_a", {h.Add([&](uint8_t* sp, VMExec* exec) {
                                                 return CallScript(sp, exec, scriptB, {String("arg of b")});
                                             }),
                                             Mark("a after call")});
    RValue* firstArgs = nullptr;
    const int32_t callA = h.Add([&](uint8_t* sp, VMExec* exec) {
        // Noted before the call, while the event's own arguments are still current, so the catch
        // can be compared with them.
        firstArgs = exec->pArgs;
        return CallScript(sp, exec, scriptA, {Real(1), Real(2)});
    });
    CCode* code = h.Code("event", {Hook(3, -1), callA, Mark("event after call"), Catch()});

    Harness::Run(code);

    EXPECT_TRUE(trail.empty());
    ASSERT_TRUE(caught.reached);
    EXPECT_EQ(TextOf(&caught.value), "deep");
    EXPECT_EQ(caught.callDepth, 0);
    EXPECT_STREQ(caught.name, "event");
    EXPECT_EQ(caught.args, firstArgs); // the arguments current at the try
    // Each level has its own count, 0 for the event, 2 for script a and 1 for script b, so
    // arguments restored from the wrong frame would show here.
    EXPECT_EQ(caught.argCount, 0);
}

TEST_F(ExceptionProtocol, AValueNothingCatchesIsReportedWithItsText)
{
    CCode* code = h.Code("event", {Throw(Real(3)), Mark("after")});
    try
    {
        // With errors not suppressed the report leaves Run as a C++ exception, so the line after
        // this one is reached only if nothing was reported.
        Harness::Run(code);
        ADD_FAILURE() << "no error raised";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_STREQ(e.Text(), "Unable to find a handler for exception 3\n");
    }
    // Leaving through a C++ exception must still clear the pending state and the current context,
    // or the second run below would start from stale values.
    EXPECT_FALSE(g_ExceptionPending);
    EXPECT_EQ(g_pCurrentExec, nullptr);

    // While errors are suppressed the report only raises the flag, and the code goes on.
    g_SuppressErrors = true;
    Harness::Run(code);
    EXPECT_TRUE(g_ErrorRaised);
    // The first run never got to the mark, so the single entry comes from the second one.
    EXPECT_EQ(trail, (std::vector<std::string>{"after"}));
}

TEST_F(ExceptionProtocol, AStructWithACallStackIsReportedWithIt)
{
    RValue thrown;
    SetUndefined(&thrown);
    SetNewObjectValue(&thrown);
    PlainStructInit(thrown.pObj);
    RValue method;
    SetUndefined(&method);
    // The toString method supplies "oops", the text that the report must show for the struct.
    JS_MakeNativeFunction(
        &method, [](RValue& result, CInstance*, CInstance*, int32_t, RValue*) { SetStringValue(&result, "oops"); }, 0,
        false);
    thrown.pObj->AddObjectProperty("toString", method.pObj, 0);
    thrown.pObj->AddStringProperty("callstack", "lcx_Script_a:3\n", 0);

    CCode* code = h.Code("event", {Throw(thrown)});
    thrown.kind = VALUE_UNDEFINED; // the fixture keeps it now
    try
    {
        Harness::Run(code);
        ADD_FAILURE() << "no error raised";
    }
    catch (const ZVLCXException& e)
    {
        // The callstack text brings its own line end and the report adds another, hence the two at
        // the end.
        EXPECT_STREQ(e.Text(), "Unable to find a handler for exception oops\nlcx_Script_a:3\n\n");
    }
}

// An error object has no prototype, so its text conversion gives nothing: no report, and the code
// goes on after the throw. The frames the search walked must still be intact then.
TEST_F(ExceptionProtocol, AnUncaughtErrorObjectLeavesTheFramesAsTheyWere)
{
    std::string argumentSeen;
    int32_t depthSeen = -1;
    const int32_t throwError = h.Add([](uint8_t* sp, VMExec*) {
        ThrowReferenceError("not caught");
        return sp;
    });
    // Runs in the same script right after the throw. Depth 1 and the script's own argument show
    // that the search put back, or never dropped, the frame it looked through.
    const int32_t check = h.Add([&](uint8_t* sp, VMExec* exec) {
        depthSeen = exec->callDepth;
        argumentSeen = TextOf(&exec->pArgs[0]);
        return sp;
    });
    CCode* script = h.Code("lcx_Script_a", {throwError, check});
    CCode* code = h.Code("event", {h.Add([&](uint8_t* sp, VMExec* exec) {
                                       return CallScript(sp, exec, script, {String("still here")});
                                   }),
                                   Mark("event after call")});

    Harness::Run(code);

    EXPECT_EQ(depthSeen, 1);
    EXPECT_EQ(argumentSeen, "still here");
    EXPECT_EQ(trail, (std::vector<std::string>{"event after call"}));
    EXPECT_FALSE(g_ExceptionPending);
}

// A stack that grows between the try and the throw moves its contents to the top of a larger
// block: the handler must still resume at the hook's stack position.
TEST_F(ExceptionProtocol, TheResumePositionSurvivesAStackThatGrows)
{
    int32_t before = 0;
    int32_t sizeAfterGrowth = 0;
    const int32_t grow = h.Add([&](uint8_t* sp, VMExec* exec) {
        // The request is three times the standard size, so the stack has to grow. The contents may
        // then be elsewhere, and the step must go on with the returned pointer, not with the old
        // sp.
        sp = VM_EnsureStack(exec, sp, 3 * VM_STACK_SIZE);
        sizeAfterGrowth = exec->stackSize;
        return sp;
    });
    CCode* code = h.Code("event", {Hook(3, -1, &before), grow, Throw(String("moved")), Catch()});

    Harness::Run(code);

    EXPECT_GT(sizeAfterGrowth, VM_STACK_SIZE);
    ASSERT_TRUE(caught.reached);
    EXPECT_EQ(TextOf(&caught.value), "moved");
    EXPECT_EQ(caught.spDistance, before + int32_t(sizeof(RValue)));
}

TEST_F(ExceptionProtocol, TryUnhookRestoresSelfAndOther)
{
    // Made-up addresses that are only compared. No instance lies behind them, so no step here may
    // follow them.
    CInstance* self = reinterpret_cast<CInstance*>(uintptr_t(0x1000));
    CInstance* other = reinterpret_cast<CInstance*>(uintptr_t(0x2000));
    CInstance* seenSelf = nullptr;
    CInstance* seenOther = nullptr;
    bool listEmpty = false;
    // Changes both fields after the hook, self to the other address and other to null, so neither
    // check can pass unless the unhook restores it.
    const int32_t change = h.Add([&](uint8_t* sp, VMExec* exec) {
        exec->pSelf = other;
        exec->pOther = nullptr;
        return sp;
    });
    const int32_t unhook = h.Add([&](uint8_t* sp, VMExec* exec) {
        sp = CallBuiltin(sp, exec, F_TryUnhook) + sizeof(RValue);
        seenSelf = exec->pSelf;
        seenOther = exec->pOther;
        // The hook added the frame's one try record, so the list must be empty once it is
        // unhooked.
        listEmpty = exec->pFrame->pTryRecords == nullptr;
        return sp;
    });
    // Nothing is thrown, so the finally target is never jumped to; step 3 is simply reached in
    // order.
    CCode* code = h.Code("event", {Hook(-1, 3), change, unhook, Mark("end")});
    VM_Execute(code, self, other, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(seenSelf, self);
    EXPECT_EQ(seenOther, other);
    EXPECT_TRUE(listEmpty);
}

// The constructors are called outside any run, which is why the call stack reads
// "allocated_outside_vm:-1".
TEST(ErrorObjects, EachKindCarriesItsNameMessageAndCallStack)
{
    struct Row
    {
        void (*make)(RValue*, int32_t, RValue*);
        const char* name;
    };
    const Row rows[] = {{MakeReferenceError, "ReferenceError"},
                        {MakeSyntaxError, "SyntaxError"},
                        {MakeRangeError, "RangeError"},
                        {MakeTypeError, "TypeError"},
                        {MakeURIError, "URIError"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RValue message = String("went wrong");
        RValue error;
        SetUndefined(&error);
        row.make(&error, 1, &message);
        ASSERT_EQ(error.kind, VALUE_OBJECT);
        EXPECT_STREQ(error.pObj->m_className, "Error");
        EXPECT_EQ(error.pObj->m_prototype, nullptr);
        EXPECT_EQ(StringProperty(&error, "message"), "went wrong");
        EXPECT_EQ(StringProperty(&error, "name"), row.name);
        EXPECT_EQ(StringProperty(&error, "callstack"), "allocated_outside_vm:-1");
        // The first slot holds a struct whose "constructor" is the error itself.
        const RValue* first = error.pObj->m_slots != nullptr ? &error.pObj->m_slots[0] : error.pObj->FindSlot(0);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->kind, VALUE_OBJECT);
        const RValue* constructor = Property(first, "constructor");
        ASSERT_NE(constructor, nullptr);
        // The link is circular: the error holds the struct, and the struct's "constructor" leads
        // back to the same object.
        EXPECT_EQ(constructor->pObj, error.pObj);
        FreeValue(&message);
        FreeValue(&error);

        RValue bare;
        SetUndefined(&bare);
        row.make(&bare, 0, nullptr);
        // Without arguments the property must exist with an empty text; a missing one would read
        // "<absent>".
        EXPECT_EQ(StringProperty(&bare, "message"), "");
        FreeValue(&bare);
    }
}

TEST(UnhandledExceptionHandler, InstallsCallablesAndRefusesTheRest)
{
    // There is no fixture here, so the test clears the global exception state itself, now and
    // again at the end.
    Exception_Reset();
    RValue method;
    SetUndefined(&method);
    JS_MakeNativeFunction(&method, [](RValue&, CInstance*, CInstance*, int32_t, RValue*) {}, 1, false);

    RValue previous;
    SetUndefined(&previous);
    // The first parameter receives the handler that was installed before, which is undefined the
    // first time.
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &method);
    EXPECT_EQ(previous.kind, VALUE_UNDEFINED);
    ASSERT_EQ(g_UnhandledExceptionHandler.kind, VALUE_OBJECT);
    EXPECT_EQ(g_UnhandledExceptionHandler.pObj, method.pObj);

    // undefined gives back the previous handler and leaves none.
    RValue undefined;
    SetUndefined(&undefined);
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &undefined);
    ASSERT_EQ(previous.kind, VALUE_OBJECT);
    EXPECT_EQ(previous.pObj, method.pObj);
    EXPECT_EQ(g_UnhandledExceptionHandler.kind, VALUE_UNDEFINED);

    struct Row
    {
        RValue value;
        const char* error;
    };
    RValue null;
    SetUndefined(&null);
    null.kind = VALUE_NULL;
    RValue plainStruct;
    SetUndefined(&plainStruct);
    SetNewObjectValue(&plainStruct);
    // Strings, null and plain structs are refused as not callable. A number is taken as a function
    // index, so a bad one gets a different text that names the index.
    Row rows[] = {{String("f"), "argument needs to be callable"},
                  {null, "argument needs to be callable"},
                  {plainStruct, "argument needs to be callable"},
                  {Real(123456), "attempting to call invalid function with script index 123456"},
                  {Real(-5), "attempting to call invalid function with script index -5"}};
    for (Row& row : rows)
    {
        try
        {
            F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &row.value);
            ADD_FAILURE() << "accepted: " << row.error;
        }
        catch (const ZVLCXException& e)
        {
            EXPECT_STREQ(e.Text(), row.error);
        }
        // Releases the string and the struct through their rows, so plainStruct must not be freed
        // a second time below.
        FreeValue(&row.value);
    }
    // With errors suppressed the value is installed all the same.
    g_SuppressErrors = true;
    RValue text = String("not callable");
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &text);
    g_SuppressErrors = false;
    // Set back by hand, since no TearDown follows and later tests would see the flag.
    g_ErrorRaised = false;
    EXPECT_EQ(g_UnhandledExceptionHandler.kind, VALUE_STRING);
    FreeValue(&text);
    FreeValue(&previous);
    FreeValue(&method);
    // Drops the string installed above, so no later test finds a handler in place.
    Exception_Reset();
}
