// Scripts calling built-ins and each other, with-blocks over instances, returns, try blocks
// across a growing stack and the break sub-instructions, run through the script registry of a
// kit game in both run loops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Main.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"

#include "VM_ScriptGame.h"

namespace
{
// ---- Built-ins the scripts call ----

struct Visit
{
    int32_t self;
    int32_t other;
};
std::vector<Visit> g_Visits;
int32_t g_StackSizeAtFailure = 0;
RValue g_Kept = {{0}, 0, VALUE_UNDEFINED};
int32_t g_NopCalls = 0;

int32_t IdOf(CInstance* inst)
{
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE ? inst->m_id : (inst == nullptr ? 0 : -1);
}

// test_record(): who self and other are now.
void F_TestRecord(RValue&, CInstance* self, CInstance* other, int32_t, RValue*)
{
    g_Visits.push_back({IdOf(self), IdOf(other)});
}

// test_fail(depth): remembers how large the value stack is, then raises a script error.
void F_TestFail(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    g_StackSizeAtFailure = g_pCurrentExec != nullptr ? g_pCurrentExec->stackSize : 0;
    ReportScriptError("test failure at %d", ArgToInt32(args, 0));
}

// test_keep(value): keeps a copy of the value for the test to look at.
void F_TestKeep(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    FreeValue(&g_Kept);
    SetUndefined(&g_Kept);
    AssignValue(&g_Kept, &args[0]);
}

// test_pair(a, b): the argument count it saw and the kind of its second argument, as "count:kind";
// it reads the second slot whatever the count, as a careless built-in would.
void F_TestPair(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    const std::string text = std::to_string(argc) + ":" + std::to_string(int(args[1].kind & KIND_MASK));
    SetStringValue(&result, text.c_str());
}

// test_nop(...): the argument count as a real.
void F_TestNop(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*)
{
    ++g_NopCalls;
    result.val = double(argc);
    result.kind = VALUE_REAL;
}

using vmtest::FunctionIndex;

void RegisterBuiltins()
{
    // Each load adds the game's built-ins again: script indices must stay above them.
    if (g_BuiltinFunctionCount >= 50000)
        BuiltinRegistry_Free();
    if (FunctionIndex("test_record") < 0)
    {
        BuiltinRegistry_Add("test_record", F_TestRecord, 0, 0);
        BuiltinRegistry_Add("test_fail", F_TestFail, 1, 0);
        BuiltinRegistry_Add("test_keep", F_TestKeep, 1, 0);
        BuiltinRegistry_Add("test_nop", F_TestNop, -1, 0);
        BuiltinRegistry_Add("test_pair", F_TestPair, 2, 0);
    }
    if (FunctionIndex("@@try_hook@@") < 0)
        VM_RegisterSpecials();
    vmtest::AddArgumentVariables();
}

// Code the verifier refuses, loaded to reach the handlers' own checks.
struct UnverifiedLoads
{
    UnverifiedLoads() { g_VMVerifyOnLoad = false; }
    ~UnverifiedLoads() { g_VMVerifyOnLoad = true; }
};

// Replaces every "{name}" by the function index of that special built-in.
std::string WithSpecials(std::string text)
{
    for (const char* name : {"@@try_hook@@", "@@try_unhook@@", "@@finish_catch@@"})
    {
        const std::string key = std::string("{") + name + "}";
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), std::to_string(FunctionIndex(name)));
    }
    return text;
}

using vmtest::ScriptText;
using vmtest::TextOf;

std::string MessageOf(const RValue& v)
{
    if ((v.kind & KIND_MASK) != VALUE_OBJECT || v.pObj == nullptr)
        return "<not an object>";
    RValue message;
    SetUndefined(&message);
    message.kind = VALUE_UNSET;
    JS_Get(v.pObj, &message, "message");
    std::string text = TextOf(message);
    FreeValue(&message);
    return text;
}

// A kit game of scripts (each its own code entry, named as the registry keeps it), loaded and
// prepared; the run loop is the test's parameter.
class VMCallsTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        RegisterBuiltins();
        GameData_Free();
        GameHeader_Reset();
        g_VMDebuggerAttached = GetParam();
        g_Visits.clear();
        g_StackSizeAtFailure = 0;
        g_NopCalls = 0;
        m_poolUsed = VMStackPool_UsedCount();
        GC_HoldValue(&g_Kept); // a built-in keeps it outside every object
    }
    void TearDown() override
    {
        ClearWorld();
        GC_ReleaseValue(&g_Kept);
        FreeValue(&g_Kept);
        SetUndefined(&g_Kept);
        g_VMDebuggerAttached = false;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VMStackPool_UsedCount(), m_poolUsed) << "every stack goes back to the pool";
        Exception_Reset();
        Script_Free();
        GameData_Free();
        Object_FreeAll(); // the loaded objects' table, which the game's data does not own
        GameHeader_Reset();
    }

    void Load(std::vector<ScriptText> scripts, std::vector<uint32_t> globals = {})
    {
        for (ScriptText& s : scripts)
            s.code = WithSpecials(s.code);
        vmtest::LoadScriptGame(scripts, &m_image, false, std::move(globals));
    }

    // Runs a script through the registry; "error: <message>" when it raised.
    std::string Run(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr,
                    CInstance* other = nullptr)
    {
        const int32_t index = Script_FindIndex(name);
        EXPECT_GE(index, 0) << name;
        RValue result;
        SetUndefined(&result);
        ScriptArguments block = {int32_t(args.size()), args.empty() ? nullptr : args.data()};
        try
        {
            EXPECT_TRUE(Script_Perform(index + 100000, self, other, int32_t(args.size()), &result, &block));
        }
        catch (const ZVLCXException& e)
        {
            return std::string("error: ") + e.Text();
        }
        std::string text = TextOf(result);
        FreeValue(&result);
        return text;
    }

    // ---- Instances ----

    int32_t AddObject()
    {
        m_objects.push_back(new CObject(int32_t(m_objects.size())));
        m_objects.back()->m_index = int32_t(m_objects.size()) - 1;
        m_objectTable.assign(m_objects.begin(), m_objects.end());
        if (!m_worldSwapped)
        {
            m_savedObjects = g_Objects;
            m_savedObjectCount = g_ObjectCount;
            m_savedRoom = g_CurrentRoom;
            m_room = new CRoom();
            g_CurrentRoom = m_room;
            m_worldSwapped = true;
        }
        g_Objects = m_objectTable.data();
        g_ObjectCount = int32_t(m_objectTable.size());
        return int32_t(m_objects.size()) - 1;
    }

    // A live instance of the object with the next id, appended to the room's active list.
    CInstance* AddInstance(int32_t object)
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
        return inst;
    }

    void ClearWorld()
    {
        if (!m_worldSwapped)
            return;
        for (CObject* o : m_objects)
            o->ClearInstanceLists();
        m_room->m_pFirstActive = nullptr;
        m_room->m_activeCount = 0;
        for (CInstance* inst : m_instances)
            InstanceIdMap()->Delete(inst->m_id); // the map owns its instances
        m_instances.clear();
        // The room first: its reset clears the query marks of the objects still registered.
        delete m_room;
        for (CObject* o : m_objects)
            delete o;
        m_objects.clear();
        g_CurrentRoom = m_savedRoom;
        g_Objects = m_savedObjects;
        g_ObjectCount = m_savedObjectCount;
        m_worldSwapped = false;
    }

    std::vector<int32_t> VisitedSelves() const
    {
        std::vector<int32_t> ids;
        for (const Visit& v : g_Visits)
            ids.push_back(v.self);
        return ids;
    }

    kit::Bytes m_image;
    int32_t m_poolUsed = 0;
    std::vector<CObject*> m_objects;
    std::vector<CObject*> m_objectTable;
    std::vector<CInstance*> m_instances;
    CRoom* m_room = nullptr;
    bool m_worldSwapped = false;
    CObject** m_savedObjects = nullptr;
    int32_t m_savedObjectCount = 0;
    CRoom* m_savedRoom = nullptr;
};

RValue Real(double d)
{
    RValue v;
    SetUndefined(&v);
    v.kind = VALUE_REAL;
    v.val = d;
    return v;
}

const char* kFib = R"(
        push.v arg.argument0
        push.i.e 2
        set.i.v lt
        bf recurse
        push.v arg.argument0
        ret.v
    recurse:
        push.v arg.argument0
        push.i.e 1
        sub.i.v
        call.i fib 1
        push.v arg.argument0
        push.i.e 2
        sub.i.v
        call.i fib 1
        add.v.v
        ret.v
)";

// ---- Calls and returns ----

TEST_P(VMCallsTest, ScriptsCallEachOtherAndBuiltinsInOneRun)
{
    Load({{"fib", kFib, 1}});
    EXPECT_EQ(Run("fib", {Real(20)}), "6765");
    // Every call returned: the frames are gone and the stack went back to the pool.
    EXPECT_EQ(g_pCurrentExec, nullptr);
}

TEST_P(VMCallsTest, MissingArgumentsReadUndefinedAndExtraOnesArePassed)
{
    Load({{"second", R"(
            push.v arg.argument1
            ret.v
        )", 2},
          {"fewer", R"(
            push.d 1
            conv.d.v
            call.i second 1
            ret.v
        )"},
          {"count", R"(
            push.d 3
            conv.d.v
            push.d 2
            conv.d.v
            push.d 1
            conv.d.v
            call.i test_nop 3
            ret.v
        )"},
          {"more", R"(
            push.s "b"
            conv.s.v
            push.s "a"
            conv.s.v
            push.d 0
            conv.d.v
            call.i second 3
            ret.v
        )"}});
    EXPECT_EQ(Run("fewer"), "undefined");
    EXPECT_EQ(Run("more"), "'a'");
    EXPECT_EQ(Run("count"), "3");
}

TEST_P(VMCallsTest, AFixedCountBuiltinCalledWithFewerArgumentsIsToldTheCallsCountAndReadsUndefinedPastIt)
{
    // Optional forms depend on the count; a read past it finds undefined, not the caller's stack.
    Load({{"short", R"(
            push.d 7
            conv.d.v
            call.i test_pair 1
            ret.v
        )"},
          {"none", R"(
            call.i test_pair 0
            ret.v
        )"},
          {"whole", R"(
            push.s "b"
            conv.s.v
            push.d 1
            conv.d.v
            call.i test_pair 2
            ret.v
        )"}});
    const std::string undefinedKind = std::to_string(int(VALUE_UNDEFINED));
    EXPECT_EQ(Run("short"), "'1:" + undefinedKind + "'");
    EXPECT_EQ(Run("none"), "'0:" + undefinedKind + "'");
    EXPECT_EQ(Run("whole"), "'2:" + std::to_string(int(VALUE_STRING)) + "'");
}

TEST_P(VMCallsTest, ExitAndRunningOffTheEndReturnToTheCaller)
{
    Load({{"quits", "exit.i\n"},
          {"falls", "push.i.e 1\npopz.i\n"},
          {"calls_quits", "call.i quits 0\nret.v\n"},
          {"calls_falls", "call.i falls 0\nret.v\n"},
          {"depth0", "push.d 2.5\nret.d\n"}});
    EXPECT_EQ(Run("calls_quits"), "undefined");
    EXPECT_EQ(Run("calls_falls"), "0");
    EXPECT_EQ(Run("depth0"), "2.5") << "a typed item returned at depth 0 becomes a whole value";
}

TEST_P(VMCallsTest, AScriptIdTakenFromTheStackAndAMethodValueAreCalled)
{
    Load({{"twice", R"(
            push.v arg.argument0
            push.v arg.argument0
            add.v.v
            ret.v
        )", 1},
          {"by_id", R"(
            push.d 21
            conv.d.v
            push.d 100000        ; the id of script 0
            conv.d.v
            call.i 499999 2
            ret.v
        )"},
          {"by_value", R"(
            push.d 4
            conv.d.v
            push.i.e -1          ; self for the call
            conv.i.v
            push.d 100000        ; a function index: made a method value
            conv.d.v
            call.v 1
            ret.v
        )"},
          {"bad_value", R"(
            push.i.e -1
            conv.i.v
            push.s "not callable"
            conv.s.v
            call.v 0
            ret.v
        )"}});
    EXPECT_EQ(Run("by_id"), "42");
    EXPECT_EQ(Run("by_value"), "8");
    EXPECT_EQ(Run("bad_value"), "error: Invalid callv target #2");
}

// A method value with bound arguments ("[[BoundArgs]]", an array) gets them before the call's
// own; the id of that name is remembered across calls, so the second call must find them too, and
// a method without them gets only its own.
TEST_P(VMCallsTest, BoundArgumentsOfAMethodValueComeBeforeTheCallsOwn)
{
    Load({{"digits", R"(
            push.v arg.argument0
            push.d 100
            conv.d.v
            mul.v.v
            push.v arg.argument1
            push.d 10
            conv.d.v
            mul.v.v
            add.v.v
            push.v arg.argument2
            add.v.v
            ret.v
        )", 3},
          {"call_given", R"(
            push.d 7
            conv.d.v
            push.i.e -1
            conv.i.v
            push.v arg.argument0
            call.v 1
            ret.v
        )", 1}});
    auto methodOf = [](std::vector<double> bound) {
        RValue index = {{0}, 0, VALUE_REAL};
        index.val = double(100000 + Script_FindIndex("digits"));
        RValue args[2];
        SetUndefined(&args[0]);
        args[1] = index;
        RValue method;
        SetUndefined(&method);
        F_Method(method, nullptr, nullptr, 2, args);
        if (!bound.empty())
        {
            RValue array;
            SetUndefined(&array);
            SetNewArrayValue(&array);
            for (size_t i = 0; i < bound.size(); ++i)
            {
                RValue item = {{0}, 0, VALUE_REAL};
                item.val = bound[i];
                Array_SetElement(&array, &item, nullptr, int32_t(i));
            }
            array.flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
            EXPECT_EQ(JS_DefineOwnProperty(method.pObj, "[[BoundArgs]]", &array, false), 1);
            array.flags = 0;
            FreeValue(&array);
        }
        AddToRootContainer(method.pObj);
        return method;
    };
    RValue two = methodOf({1, 2});
    RValue none = methodOf({});
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_EQ(Run("call_given", {two}), "127");
        EXPECT_EQ(Run("call_given", {none}), "error: undefined value")
            << "the one argument is argument0; 1 and 2 belong to the other method";
    }
    RemoveFromRootContainer(two.pObj);
    RemoveFromRootContainer(none.pObj);
}

TEST_P(VMCallsTest, ACallOfAMissingScriptStopsTheRun)
{
    // The load would refuse a call of a script the game does not have: these are the handlers' own checks.
    UnverifiedLoads unverified;
    Load({{"lost", "call.i 100077 0\nret.v\n"}});
    EXPECT_EQ(Run("lost"), "error: call to non-existent script\n");
}

// ---- try blocks across a growing stack ----

// dive(n) recurses n levels before failing in a built-in; deep() opens a try block first, with a
// value of its own below it, and returns that value from the catch.
std::vector<ScriptText> DivingScripts()
{
    return {{"dive", R"(
            push.v arg.argument0
            push.i.e 0
            set.i.v le
            bf deeper
            push.v arg.argument0
            call.i test_fail 1
            ret.v
        deeper:
            push.v arg.argument0
            push.i.e 1
            sub.i.v
            call.i dive 1
            ret.v
        )", 1},
            {"deep", R"(
            push.s "kept below the try"
            conv.s.v
            push.d -1              ; no finally
            conv.d.v
            push.d 0               ; the catch offset, patched below
            conv.d.v
            call.i {@@try_hook@@} 2
            popz.v
            push.v arg.argument0
            call.i dive 1
            popz.v
            call.i {@@try_unhook@@} 0
            popz.v
            push.s "not caught"
            conv.s.v
            ret.v
        catch:
            call.i test_keep 1     ; the thrown value
            popz.v
            call.i {@@try_unhook@@} 0
            popz.v
            call.i {@@finish_catch@@} 0
            popz.v
            ret.v                  ; what lay below the try
        )", 1}};
}

TEST_P(VMCallsTest, ATryOpenedBeforeTheStackGrewCatchesAnErrorRaisedAfter)
{
    std::vector<ScriptText> scripts = DivingScripts();
    // The catch offset is a number in the code: take it from a first assembly.
    kit::StringPool pool;
    kit::AssemblerNames names;
    names.string = pool.Resolver();
    const kit::Program first = kit::Assemble(WithSpecials(scripts[1].code), names);
    ASSERT_TRUE(first.Ok()) << first.error << "\n" << WithSpecials(scripts[1].code);
    const std::string patched = "push.d " + std::to_string(first.Label("catch")) + "               ; the catch";
    scripts[1].code.replace(scripts[1].code.find("push.d 0 "), strlen("push.d 0               ; the catch offset, patched below"),
                            patched);
    Load(scripts);

    EXPECT_EQ(Run("deep", {Real(400)}), "'kept below the try'");
    EXPECT_GT(g_StackSizeAtFailure, VM_STACK_SIZE) << "the recursion crossed the growth margin";
    EXPECT_EQ(MessageOf(g_Kept), "'test failure at 0'");

    // A shallow failure, without any growth, lands in the same place.
    EXPECT_EQ(Run("deep", {Real(2)}), "'kept below the try'");
    EXPECT_EQ(g_StackSizeAtFailure, VM_STACK_SIZE);
    // Without a try the error leaves the run.
    EXPECT_EQ(Run("dive", {Real(300)}), "error: test failure at 0");
}

// A built-in that raises leaves its arguments to nobody but the call: the string handed in is
// back to the test's one reference once the error has left the run.
TEST_P(VMCallsTest, ABuiltinThatRaisesReleasesItsArguments)
{
    Load({{"fail_with", "push.v arg.argument0\ncall.i test_fail 1\nret.v\n", 1}});
    RValue held;
    SetUndefined(&held);
    SetStringValue(&held, "held by the caller only");
    RValue given; // the run's own reference, which the perform releases
    SetUndefined(&given);
    AssignValue(&given, &held);
    EXPECT_EQ(Run("fail_with", {given}),
              "error: test_fail argument 1 incorrect type (string) expecting a Number (ZVGI32)");
    EXPECT_EQ(held.pRefString->m_refCount, 1);
    FreeValue(&held);
}

// ---- with blocks ----

// with (target) { test_record() } test_record()
std::string WithOver(int32_t target)
{
    return "push.i " + std::to_string(target) + R"(
            pushenv end
        body:
            call.i test_record 0
            popz.v
        end:
            popenv body
            call.i test_record 0
            popz.v
        )";
}

TEST_P(VMCallsTest, AWithBlockVisitsItsTargetsInTheirOrder)
{
    struct Case
    {
        int32_t instances;
        std::vector<int32_t> visits; // the ids, then the self after the block (0: none)
    };
    const std::vector<Case> cases = {
        {0, {0}},
        {1, {100001, 0}},
        {2, {100001, 100002, 0}},
        {5, {100005, 100004, 100003, 100002, 100001, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.instances);
        Load({{"over_all", WithOver(-3)}, {"over_object", WithOver(0)}});
        const int32_t object = AddObject();
        AddObject(); // an object that has no instances
        for (int32_t i = 0; i < c.instances; ++i)
            AddInstance(object);

        g_Visits.clear();
        EXPECT_EQ(Run("over_all"), "undefined");
        EXPECT_EQ(VisitedSelves(), c.visits) << "all instances";
        g_Visits.clear();
        EXPECT_EQ(Run("over_object"), "undefined");
        EXPECT_EQ(VisitedSelves(), c.visits) << "the object's instances";
        ClearWorld();
        Script_Free();
    }
}

TEST_P(VMCallsTest, AWithBlockOverOneInstanceOrAnEmptyTargetAndOtherBecomesTheOldSelf)
{
    Load({{"one", WithOver(100002)}, {"empty", WithOver(1)}, {"nobody", WithOver(-4)}, {"gone", WithOver(100009)}});
    const int32_t object = AddObject();
    AddObject();
    CInstance* caller = AddInstance(object);
    AddInstance(object);

    EXPECT_EQ(Run("one", {}, caller, nullptr), "undefined");
    ASSERT_EQ(g_Visits.size(), 2u);
    EXPECT_EQ(g_Visits[0].self, 100002);
    EXPECT_EQ(g_Visits[0].other, 100001) << "other is the self the block began with";
    EXPECT_EQ(g_Visits[1].self, 100001);
    EXPECT_EQ(g_Visits[1].other, 0);

    for (const char* name : {"empty", "nobody", "gone"})
    {
        SCOPED_TRACE(name);
        g_Visits.clear();
        EXPECT_EQ(Run(name, {}, caller, nullptr), "undefined");
        ASSERT_EQ(g_Visits.size(), 1u) << "the body never ran";
        EXPECT_EQ(g_Visits[0].self, 100001);
    }

    // A deactivated or destroyed instance is skipped.
    m_instances[1]->m_instFlags |= IF_DEACTIVATED;
    g_Visits.clear();
    EXPECT_EQ(Run("one", {}, caller, nullptr), "undefined");
    EXPECT_EQ(g_Visits.size(), 1u);
}

TEST_P(VMCallsTest, AReturnInsideAWithBlockRestoresSelfAndOther)
{
    Load({{"inner", R"(
            push.i.e -3
            pushenv end
        body:
            call.i test_record 0
            popz.v
            push.d 7
            conv.d.v
            pop.v.v local.kept
            popenv exit            ; the return leaves the block
            call.i test_record 0
            popz.v
            push.v local.kept
            ret.v
        end:
            popenv body
            push.d -1
            conv.d.v
            ret.v
        )", 0, 1},
          {"outer", R"(
            call.i inner 0
            call.i test_record 0
            popz.v
            ret.v
        )"}});
    const int32_t object = AddObject();
    CInstance* a = AddInstance(object);
    AddInstance(object);
    AddInstance(object);
    CInstance* other = AddInstance(object);

    EXPECT_EQ(Run("outer", {}, a, other), "7");
    ASSERT_EQ(g_Visits.size(), 3u);
    EXPECT_EQ(g_Visits[0].self, 100004) << "the block's first pass";
    EXPECT_EQ(g_Visits[1].self, 100001) << "after the early exit, inside the script";
    EXPECT_EQ(g_Visits[1].other, 100004);
    EXPECT_EQ(g_Visits[2].self, 100001) << "back in the caller";
    EXPECT_EQ(g_Visits[2].other, 100004);
}

// ---- Break sub-codes ----

TEST_P(VMCallsTest, NestedArrayWritesOnAnUndefinedLocal)
{
    // The load would refuse an array cell returned as a value: these are the handlers' own checks.
    UnverifiedLoads unverified;
    // a[1][2][3] = 9: the element read with write-through makes the arrays the first index
    // needs, "pushac" the one below the last, "popaf" stores.
    const char* write = R"(
            push.d 9
            conv.d.v
            push.i.e 1
            push.v local.a!
            push.i.e 2
            pushac.e
            push.i.e 3
            popaf.e
    )";
    Load({{"grid", std::string(write) + R"(
            push.v local.a
            push.i.e 1
            pushaf.e
            push.i.e 2
            pushaf.e
            push.i.e 3
            pushaf.e
            ret.v
        )", 0, 1},
          {"sizes", std::string(write) + R"(
            push.v local.a
            call.i test_keep 1
            ret.v
        )", 0, 1},
          {"not_array", R"(
            push.d 1
            conv.d.v
            push.i.e 0
            pushac.e
            ret.v
        )"},
          {"out_of_range", R"(
            push.i.e 0
            push.v local.a!        ; a[0] made an empty array
            push.i.e 5
            pushaf.e
            ret.v
        )", 0, 1}});
    EXPECT_EQ(Run("grid"), "9");
    EXPECT_EQ(Run("sizes"), "undefined");
    ASSERT_EQ(g_Kept.kind & KIND_MASK, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(g_Kept.pArray->m_length, 2);
    const RValue& middle = g_Kept.pArray->m_pArray[1];
    ASSERT_EQ(middle.kind & KIND_MASK, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(middle.pArray->m_length, 3);
    const RValue& row = middle.pArray->m_pArray[2];
    ASSERT_EQ(row.kind & KIND_MASK, uint32_t(VALUE_ARRAY));
    EXPECT_EQ(row.pArray->m_length, 4);
    EXPECT_EQ(row.pArray->m_pArray[3].val, 9.0);
    EXPECT_EQ(Run("not_array"), "error: variable is not an array");
    EXPECT_EQ(Run("out_of_range"), "error: Variable Index [5] out of range [0]");
}

TEST_P(VMCallsTest, IndexChecksAtTheirLimits)
{
    struct Case
    {
        int32_t index;
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {0, "0"},
        {31999, "31999"},
        {32000, "error: Array index must be < 32000"},
        {-1, "error: Array index must be positive"},
    };
    Load({{"check", R"(
            push.v arg.argument0
            conv.v.i
            chkindex.e
            conv.i.v
            ret.v
        )", 1}});
    for (const Case& c : cases)
        EXPECT_EQ(Run("check", {Real(c.index)}), c.outcome) << c.index;
}

TEST_P(VMCallsTest, StaticsAreInitialisedOncePerCodeObject)
{
    // Each call counts how often the static block ran, in a global of the caller's array.
    Load({{"counted", R"(
            isstaticok.e
            bt done
            setstatic.e
            call.i test_nop 0      ; the static initialisation
            popz.v
        done:
            push.d 0
            conv.d.v
            ret.v
        )"},
          {"also", R"(
            isstaticok.e
            bt done
            setstatic.e
            call.i test_nop 0
            popz.v
        done:
            exit.i
        )"}});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Run("counted"), "0");
    EXPECT_EQ(g_NopCalls, 1);
    Run("also");
    Run("also");
    EXPECT_EQ(g_NopCalls, 2) << "another code object has statics of its own";
}

TEST_P(VMCallsTest, OtherBreakSubCodes)
{
    // The load would refuse a break sub-code that means nothing: these are the handlers' own checks.
    UnverifiedLoads unverified;
    Load({{"nullish", R"(
            push.v local.u
            break.e 0xFFF6
            conv.i.v
            ret.v
        )", 0, 1},
          {"unknown", "break.e 5\nret.v\n"},
          {"breakpoint", "break.e 0\npush.d 1\nret.d\n"}});
    EXPECT_EQ(Run("unknown"), "error: Unhandled break instruction 00000005");
    EXPECT_EQ(Run("breakpoint"), "1") << "without a debugger a breakpoint does nothing";
}

INSTANTIATE_TEST_SUITE_P(BothLoops, VMCallsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& loop) { return loop.param ? "Debug" : "Plain"; });
} // namespace
