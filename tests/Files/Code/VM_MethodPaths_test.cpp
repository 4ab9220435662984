// call.v of a method value: its "length" and bound arguments are read by a plain look where the
// chain allows one, and plain code is entered the way a direct call enters it. Every case runs its
// calls in a row (the first resolves what later ones take) in both run loops, with the method
// changed between calls where the case says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "kit/Kit_Assembler.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "Code_GCTestKit.h"
#include "VM_ScriptGame.h"

namespace
{
using vmtest::Real;
using vmtest::ScriptText;
using vmtest::TextOf;
// What meth_count() and meth_self() saw, in call order.
std::vector<int> g_Counts;
std::vector<CInstance*> g_Selves;

void F_MethFail(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    ReportScriptError("method failure at %d", ArgToInt32(args, 0));
}
void F_MethCount(RValue&, CInstance*, CInstance*, int32_t, RValue*) { g_Counts.push_back(g_CurrentArgCount); }
void F_MethSelf(RValue&, CInstance* self, CInstance*, int32_t, RValue*) { g_Selves.push_back(self); }

void RegisterBuiltins()
{
    // Indexes from 100000 name scripts, and "method" takes any index below the registry's count for
    // a built-in: a registry that earlier tests or loads of the same process filled near that far
    // (each load adds the game's built-ins again) is started again.
    int32_t index = -1;
    const bool found = BuiltinRegistry_Find("meth_self", &index);
    if (!found || index >= 100000 || g_BuiltinFunctionCount >= 90000)
    {
        if (found || g_BuiltinFunctionCount + 3 >= 100000)
            BuiltinRegistry_Free();
        BuiltinRegistry_Add("meth_fail", F_MethFail, 1, 0);
        BuiltinRegistry_Add("meth_count", F_MethCount, 0, 0);
        BuiltinRegistry_Add("meth_self", F_MethSelf, 0, 0);
    }
    vmtest::AddArgumentVariables();
}


// The caller: call.v of argument0 (a method value) with self -1 and the arguments 3, 2, 1 (as
// many as given: argument1 of the caller), the result returned.
std::string Caller(int given)
{
    std::string text;
    for (int i = given; i >= 1; --i)
        text += "push.d " + std::to_string(i) + "\nconv.d.v\n";
    text += "push.i.e -1\nconv.i.v\npush.v arg.argument0\ncall.v " + std::to_string(given) + "\nret.v\n";
    return text;
}

// sum3(a, b, c) = a * 100 + b * 10 + c, noting the argument count and self.
const char* kSum3 = R"(
        call.i meth_count 0
        popz.v
        call.i meth_self 0
        popz.v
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
)";
// first(a) = a, noting the argument count.
const char* kFirst = "call.i meth_count 0\npopz.v\npush.v arg.argument0\nret.v\n";
// raise(a): a script error naming a.
const char* kRaise = "push.v arg.argument0\ncall.i meth_fail 1\nret.v\n";

RValue MethodOf(const char* script)
{
    RValue args[2];
    SetUndefined(&args[0]);
    args[1] = Real(double(100000 + Script_FindIndex(script)));
    RValue method;
    SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, args);
    EXPECT_EQ(method.kind & KIND_MASK, uint32_t(VALUE_OBJECT)) << script;
    EXPECT_EQ(static_cast<CScriptRef*>(method.pObj)->m_code, Script_Data(Script_FindIndex(script)))
        << script << ": a method of the script, not of a built-in";
    AddToRootContainer(method.pObj);
    return method;
}

void Define(ZVObjectBase* object, const char* name, RValue value)
{
    value.flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    EXPECT_EQ(JS_DefineOwnProperty(object, name, &value, false), 1) << name;
}

void BindArguments(ZVObjectBase* method, std::vector<double> bound)
{
    RValue array;
    SetUndefined(&array);
    SetNewArrayValue(&array);
    for (size_t i = 0; i < bound.size(); ++i)
    {
        RValue item = Real(bound[i]);
        Array_SetElement(&array, &item, nullptr, int32_t(i));
    }
    Define(method, "[[BoundArgs]]", array);
    FreeValue(&array);
}

// variable_struct_remove(object, name): the cell leaves the map.
void RemoveField(ZVObjectBase* object, const char* name)
{
    RValue args[2];
    SetUndefined(&args[0]);
    args[0].kind = VALUE_OBJECT;
    args[0].pObj = object;
    SetUndefined(&args[1]);
    SetStringValue(&args[1], name);
    RValue result;
    SetUndefined(&result);
    F_VariableStructRemove(result, nullptr, nullptr, 2, args);
    FreeValue(&args[1]);
    EXPECT_EQ(object->m_propertyMap->FindValue(VarNames_Find(name)), nullptr) << name;
}

// A read callback that answers "length" with 3 and leaves every other name to the map.
void ReadLengthThree(ZVObjectBase* object, RValue* out, const char* name)
{
    if (strcmp(name, "length") == 0)
    {
        *out = Real(3);
        return;
    }
    JS_GetOwnProperty(object, out, name);
}

void GetFour(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { result = Real(4); }
void SetNothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

// name: an accessor whose getter gives 4.
void DefineAccessor(ZVObjectBase* object, const char* name)
{
    RValue accessor;
    SetUndefined(&accessor);
    accessor.kind = VALUE_OBJECT;
    accessor.pObj = JS_MakeAccessorPair(GetFour, SetNothing);
    GC_PushHolder(accessor.pObj);
    accessor.flags = PROPERTY_CONFIGURABLE;
    EXPECT_EQ(JS_DefineOwnProperty(object, name, &accessor, false), 1) << name;
    GC_PopHolders(1);
}

struct World
{
    RValue method;  // argument0 of every call
    RValue other;   // a second method the case may swap in
    ZVObjectBase* a = nullptr;
    ZVObjectBase* b = nullptr;
    ZVObjectBase* proto = nullptr;
};

struct Step
{
    std::function<void(World&)> before; // may be empty
    std::string expected;
    std::vector<int> counts; // what meth_count() saw in this call
};

struct Case
{
    const char* what;
    std::vector<ScriptText> scripts; // the first is the caller
    const char* method;              // the script of the method value
    std::vector<Step> steps;
    std::function<void(World&)> setup = {};
    bool selvesAreBound = false; // self seen in each call: a, b, a, ...
};

std::vector<Case> Cases()
{
    const Step plain{{}, "123", {3}};
    return {
        {"a method without bound arguments, every call the same",
         {{"caller", Caller(3)}, {"sum3", kSum3, 3}},
         "sum3",
         {plain, plain, plain}},
        {"bound arguments come first, and their elements are the method's own",
         {{"caller", Caller(1)}, {"sum3", kSum3, 3}},
         "sum3",
         {{{}, "451", {3}}, {{}, "451", {3}}},
         [](World& w) { BindArguments(w.method.pObj, {4, 5}); }},
        {"bound arguments added, changed and taken away between calls",
         {{"caller", Caller(3)}, {"sum3", kSum3, 3}},
         "sum3",
         {plain,
          {[](World& w) { BindArguments(w.method.pObj, {7}); }, "712", {4}},
          {[](World& w) { BindArguments(w.method.pObj, {8, 9}); }, "891", {5}},
          {[](World& w) { BindArguments(w.method.pObj, {}); }, "123", {3}}}},
        {"fewer arguments than declared are padded, more are kept",
         {{"caller", Caller(1)}, {"more", Caller(3)}, {"sum3", kSum3, 3}},
         "sum3",
         {{{}, "error: undefined value", {3}}, {{}, "error: undefined value", {3}}}},
        {"an own length pads the call, and a changed length is seen at the next call",
         {{"caller", Caller(1)}, {"first", kFirst, 1}},
         "first",
         {{{}, "1", {1}},
          {[](World& w) { Define(w.method.pObj, "length", Real(4)); }, "1", {4}},
          {[](World& w) { Define(w.method.pObj, "length", Real(2)); }, "1", {2}},
          {[](World& w) {
               RValue text;
               SetUndefined(&text);
               SetStringValue(&text, "5");
               Define(w.method.pObj, "length", text);
               FreeValue(&text);
           },
           "1",
           {1}}}},
        {"a length on the prototype, then one through a read callback, then an accessor",
         {{"caller", Caller(1)}, {"first", kFirst, 1}},
         "first",
         {{[](World& w) {
               Define(w.proto, "length", Real(3));
               w.method.pObj->m_prototype = w.proto;
           },
           "1",
           {3}},
          {[](World& w) {
               Define(w.proto, "length", Real(6));
               w.proto->m_getOwnProperty = ReadLengthThree;
           },
           "1",
           {3}},
          {[](World& w) {
               w.proto->m_getOwnProperty = JS_GetOwnProperty;
               DefineAccessor(w.method.pObj, "length");
           },
           "1",
           {4}}},
         [](World& w) { w.proto = VM_NewLocals(0); }},
        {"the looks a method keeps follow its cells (added above, written in place, removed, unset) and its chain",
         {{"caller", Caller(1)}, {"first", kFirst, 1}},
         "first",
         {{{}, "1", {1}},
          {[](World& w) { Define(w.proto, "length", Real(3)); }, "1", {3}},
          {{}, "1", {3}},
          {[](World& w) { Define(w.method.pObj, "length", Real(2)); }, "1", {2}},
          {[](World& w) { w.method.pObj->FindSlotByName("length")->val = 4; }, "1", {4}},
          {[](World& w) { RemoveField(w.method.pObj, "length"); }, "1", {3}},
          {{}, "1", {3}},
          {[](World& w) { JS_DeleteOwnProperty(w.proto, nullptr, "length", false); }, "1", {1}},
          {[](World& w) { Define(w.proto, "length", Real(2)); }, "1", {2}},
          {[](World& w) { RemoveField(w.proto, "length"); }, "1", {1}},
          {[](World& w) { BindArguments(w.proto, {6}); }, "6", {2}},
          {[](World& w) { RemoveField(w.proto, "[[BoundArgs]]"); }, "1", {1}},
          {[](World& w) { Define(w.proto, "length", Real(1)); }, "1", {1}},
          {{}, "1", {1}},
          {[](World& w) { w.proto->m_getOwnProperty = ReadLengthThree; }, "1", {3}},
          {[](World& w) { w.proto->m_getOwnProperty = JS_GetOwnProperty; }, "1", {1}},
          {[](World& w) { w.method.pObj->m_prototype = w.a; }, "1", {3}},
          {[](World& w) { w.method.pObj->m_prototype = w.proto; }, "1", {1}}},
         [](World& w) {
             w.proto = VM_NewLocals(0);
             w.method.pObj->m_prototype = w.proto;
             Define(w.a, "length", Real(3)); // another chain, ready before the looks are kept
         }},
        {"a method rebound between calls runs with its new self",
         {{"caller", Caller(3)}, {"sum3", kSum3, 3}},
         "sum3",
         {plain,
          {[](World& w) {
               auto* m = static_cast<CScriptRef*>(w.method.pObj);
               m->m_boundSelf.pObj = w.b;
           },
           "123",
           {3}},
          {[](World& w) {
               auto* m = static_cast<CScriptRef*>(w.method.pObj);
               m->m_boundSelf.pObj = w.a;
           },
           "123",
           {3}}},
         [](World& w) {
             auto* m = static_cast<CScriptRef*>(w.method.pObj);
             m->m_boundSelf.pObj = w.a;
             m->m_boundSelf.flags = 0;
             m->m_boundSelf.kind = VALUE_OBJECT;
         },
         true},
        {"a method replaced between calls, by another script and by one whose script lost its code",
         {{"caller", Caller(3)}, {"sum3", kSum3, 3}, {"first", kFirst, 1}},
         "sum3",
         {plain,
          {[](World& w) { std::swap(w.method, w.other); }, "1", {3}},
          {[](World& w) { std::swap(w.method, w.other); }, "123", {3}},
          {[](World& w) { static_cast<CScriptRef*>(w.method.pObj)->m_code = nullptr; },
           "error: Invalid callv target #1",
           {}}}},
        {"a callee that raises, after calls that returned",
         {{"caller", Caller(1)}, {"first", kFirst, 1}, {"raise", kRaise, 1}},
         "first",
         {{{}, "1", {1}},
          {[](World& w) { std::swap(w.method, w.other); }, "error: method failure at 1", {}},
          {[](World& w) { std::swap(w.method, w.other); }, "1", {1}}}},
        {"a method whose code has locals makes its struct on the first store",
         {{"caller", Caller(1)},
          {"keeps", "push.v arg.argument0\npop.v.v local.kept\npush.v local.kept\nret.v\n", 1, 1}},
         "keeps",
         {{{}, "1", {}}, {{}, "1", {}}, {{}, "1", {}}}},
    };
}

class VMMethodPathsTest : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        RegisterBuiltins();
        GameData_Free();
        GameHeader_Reset();
        g_VMDebuggerAttached = GetParam();
        m_poolUsed = VMStackPool_UsedCount();
    }
    void TearDown() override
    {
        g_VMDebuggerAttached = false;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VMStackPool_UsedCount(), m_poolUsed) << "every stack goes back to the pool";
        Exception_Reset();
        Unload();
    }

    static void Unload()
    {
        Script_Free();
        GameData_Free();
        Object_FreeAll(); // the loaded objects' table, which the game's data does not own
        GameHeader_Reset();
    }

    // The method leaves its prototype and the root container before the struct holding it goes.
    static void ForgetMethod(const RValue& method)
    {
        method.pObj->m_prototype = nullptr;
        RemoveFromRootContainer(method.pObj);
    }

    void Load(const std::vector<ScriptText>& scripts)
    {
        RegisterBuiltins();
        vmtest::LoadScriptGame(scripts, &m_image);
    }

    std::string Run(const char* name, RValue method)
    {
        return vmtest::PerformScript(name, nullptr, 1, &method);
    }

    kit::Bytes m_image;
    int32_t m_poolUsed = 0;
};

TEST_P(VMMethodPathsTest, EveryCaseGivesWhatTheGeneralCallGives)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.what);
        Load(c.scripts);
        g_GameHeader.newBytecode = true;
        World w;
        w.method = MethodOf(c.method);
        w.other = MethodOf(c.scripts.back().name.c_str());
        w.a = VM_NewLocals(0);
        w.b = VM_NewLocals(0);
        AddToRootContainer(w.a);
        AddToRootContainer(w.b);
        if (c.setup)
            c.setup(w);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            const Step& step = c.steps[i];
            if (step.before)
                step.before(w);
            g_Counts.clear();
            g_Selves.clear();
            EXPECT_EQ(Run("caller", w.method), step.expected);
            EXPECT_EQ(g_Counts, step.counts);
            if (c.selvesAreBound)
            {
                EXPECT_EQ(g_Selves, std::vector<CInstance*>{reinterpret_cast<CInstance*>(i % 2 == 1 ? w.b : w.a)});
            }
        }
        if (std::string(c.what).rfind("fewer", 0) == 0)
        {
            // The same method called with more arguments than it declares keeps them all.
            g_Counts.clear();
            EXPECT_EQ(Run("more", w.method), "123");
            EXPECT_EQ(g_Counts, std::vector<int>{3});
        }
        for (RValue* m : {&w.method, &w.other})
        {
            static_cast<CScriptRef*>(m->pObj)->m_boundSelf.kind = VALUE_UNSET;
            ForgetMethod(*m);
        }
        RemoveFromRootContainer(w.a);
        RemoveFromRootContainer(w.b);
        Unload();
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, VMMethodPathsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Debug" : "Plain"; });

// s.m() with s a struct: the self pushed and the method read from it in one run, then call.v. The
// struct is self unless the method is bound; bound arguments, a "length" past the count and a
// function index in the field take the general call.
TEST_P(VMMethodPathsTest, AMethodOfAStructRunsWithTheStructAsSelf)
{
    struct Row
    {
        const char* what;
        const char* script; // of the method in s.m
        std::function<void(RValue& method, ZVObjectBase* s, ZVObjectBase* t)> arrange;
        std::string expected;
        std::vector<int> counts;
    };
    const char* kSelfX = "call.i meth_count 0\npopz.v\npush.v self.x\nret.v\n";
    const std::vector<Row> rows = {
        {"the struct is self", "selfx", {}, "5", {0}},
        {"a bound method runs with its own self", "selfx",
         [](RValue& m, ZVObjectBase*, ZVObjectBase* t) {
             auto* method = static_cast<CScriptRef*>(m.pObj);
             method->m_boundSelf.pObj = t;
             method->m_boundSelf.flags = 0;
             method->m_boundSelf.kind = VALUE_OBJECT;
         },
         "7", {0}},
        {"bound arguments come first", "first",
         [](RValue& m, ZVObjectBase*, ZVObjectBase*) { BindArguments(m.pObj, {4}); }, "4", {1}},
        {"a length past the count pads the call", "selfx",
         [](RValue& m, ZVObjectBase*, ZVObjectBase*) { Define(m.pObj, "length", Real(2)); }, "5", {2}},
        {"a script index in the field becomes a method of the struct", "selfx",
         [](RValue& m, ZVObjectBase*, ZVObjectBase*) {
             m = Real(double(100000 + Script_FindIndex("selfx")));
         },
         "5", {0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Load({{"caller", "push.v arg.argument0\npush.v arg.argument0\npush.v stacktop.m\ncall.v 0\nret.v\n"},
              {"selfx", kSelfX},
              {"first", kFirst, 1}});
        g_GameHeader.newBytecode = true;
        ZVObjectBase* s = VM_NewLocals(0);
        ZVObjectBase* t = VM_NewLocals(0);
        AddToRootContainer(s);
        AddToRootContainer(t);
        Define(s, "x", Real(5));
        Define(t, "x", Real(7));
        RValue method = MethodOf(row.script);
        if (row.arrange)
            row.arrange(method, s, t);
        Define(s, "m", method);
        RValue self = gckit::ObjectValue(s);
        for (int call = 1; call <= 3; ++call) // the first call resolves what the later ones take
        {
            SCOPED_TRACE("call " + std::to_string(call));
            g_Counts.clear();
            EXPECT_EQ(Run("caller", self), row.expected);
            EXPECT_EQ(g_Counts, row.counts);
        }
        if ((method.kind & KIND_MASK) == VALUE_OBJECT)
        {
            static_cast<CScriptRef*>(method.pObj)->m_boundSelf.kind = VALUE_UNSET;
            ForgetMethod(method);
        }
        RemoveFromRootContainer(s);
        RemoveFromRootContainer(t);
        Unload();
    }
}

// s.m() followed by the caller's next words: a method's exit leaves undefined, which a popz.v right
// after drops; the words after that run as they would, an error among them carrying its own text.
TEST_P(VMMethodPathsTest, AMethodsExitLeavesItsCallerAtTheWordsAfterTheCall)
{
    const std::string call = "push.v arg.argument0\npush.v arg.argument0\npush.v stacktop.m\ncall.v 0\n";
    const std::string call1 = "push.v arg.argument0\npush.v arg.argument0\npush.v stacktop.m\ncall.v 1\n";
    const std::string x = "push.v arg.argument0\npush.v stacktop.x\n";
    const char* kBump = "push.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\nexit.i\n";
    const char* kBumpRet = "push.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\npush.v self.x\nret.v\n";
    const char* kBumpLocal = "push.v self.x\npush.i.e 1\nadd.i.v\npop.v.v local.k\npush.v local.k\n"
                             "pop.v.v self.x\nexit.i\n";
    struct Row
    {
        const char* what;
        const char* method;
        std::string caller;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"the dropped result, then the next words", kBump, call + "popz.v\n" + x + "ret.v\n", "1"},
        {"three calls in a row", kBump, call + "popz.v\n" + call + "popz.v\n" + call + "popz.v\n" + x + "ret.v\n", "3"},
        {"the result kept, not dropped", kBump, call + "ret.v\n", "undefined"},
        {"the result stored in a local", kBump, call + "pop.v.v local.r\npush.v local.r\nret.v\n", "undefined"},
        {"a returned value dropped", kBumpRet, call + "popz.v\n" + x + "ret.v\n", "1"},
        {"a method with a locals struct", kBumpLocal, call + "popz.v\n" + call + "popz.v\n" + x + "ret.v\n", "2"},
        {"an error in the words after the drop", kBump, call + "popz.v\npush.d 9\nconv.d.v\ncall.i meth_fail 1\nret.v\n",
         "error: method failure at 9"},
        {"the drop as the block's last word", kBump, call + "popz.v\n", "undefined"},
        // s.t, a string, passed on: the exit releases it before the drop (its count checked below).
        {"an argument holding a string", kBump, "push.v arg.argument0\npush.v stacktop.t\n" + call1 + "popz.v\n" + x + "ret.v\n",
         "1"},
        {"an argument holding a string, the result kept", kBump,
         "push.v arg.argument0\npush.v stacktop.t\n" + call1 + "ret.v\n", "undefined"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Load({{"caller", row.caller, 1, 1}, {"bump", row.method, 0, 1}});
        g_GameHeader.newBytecode = true;
        ZVObjectBase* s = VM_NewLocals(0);
        AddToRootContainer(s);
        Define(s, "x", Real(0));
        RValue text;
        SetUndefined(&text);
        SetStringValue(&text, "held");
        Define(s, "t", text);
        FreeValue(&text);
        RValue method = MethodOf("bump");
        Define(s, "m", method);
        RValue self = gckit::ObjectValue(s);
        EXPECT_EQ(Run("caller", self), row.expected);
        const RValue* held = s->FindSlot(VarNames_Find("t"));
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(held->kind & KIND_MASK, uint32_t(VALUE_STRING));
        EXPECT_EQ(held->pRefString->m_refCount, 1) << "the argument's copy went with the method's frame";
        ForgetMethod(method);
        RemoveFromRootContainer(s);
        Unload();
    }
}

// A method's exit gives its caller back the epoch of its cached local cells: the caller's local,
// cached before the calls, is still its own after them, also with the epochs at their end (a method
// whose pending struct is never made takes no epoch; the others take a fresh one or start again).
TEST_P(VMMethodPathsTest, AMethodsExitKeepsItsCallersLocalsAtTheEpochsEnd)
{
    const std::string call = "push.v arg.argument0\npush.v arg.argument0\npush.v stacktop.m\ncall.v 0\n";
    const std::string caller = "push.i 5\npop.v.i local.r\npush.v local.r\npopz.v\n" + call + "popz.v\n" + call +
                               "popz.v\npush.v local.r\npush.v arg.argument0\npush.v stacktop.x\nadd.v.v\nret.v\n";
    struct Row
    {
        const char* what;
        const char* method;
        uint16_t locals;
    };
    const std::vector<Row> rows = {
        {"a pending struct never made", "push.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\nexit.i\n", 1},
        {"no locals", "push.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\nexit.i\n", 0},
        {"a struct made, the caller's id stored",
         "push.d 50\nconv.d.v\npop.v.v local.r\npush.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\nexit.i\n", 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Load({{"caller", caller, 1, 1}, {"bump", row.method, 0, row.locals}});
        g_GameHeader.newBytecode = true;
        for (uint64_t left : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(3)})
        {
            SCOPED_TRACE(left);
            ZVObjectBase* s = VM_NewLocals(0);
            AddToRootContainer(s);
            Define(s, "x", Real(0));
            RValue method = MethodOf("bump");
            Define(s, "m", method);
            if (left != 0)
                g_VMLocalsEpoch = VM_LOCALS_EPOCH_LIMIT - left;
            EXPECT_EQ(Run("caller", gckit::ObjectValue(s)), "7");
            EXPECT_EQ(g_VMPendingLocals, 0);
            EXPECT_LT(g_VMLocalsEpoch, VM_LOCALS_EPOCH_LIMIT) << "the epochs start again at their end";
            ForgetMethod(method);
            RemoveFromRootContainer(s);
        }
        Unload();
    }
}

// s.m(...) whose run takes the plain call without pushing the self and the method first: the
// arguments below are the call's; where the call turns out not to be plain (after the looks, or a
// field that is no method) the two values are pushed and the general call answers, a string's
// reference counted once.
TEST_P(VMMethodPathsTest, AMethodCallRunPushesItsValuesOnlyForTheGeneralCall)
{
    const std::string call = "push.v arg.argument0\npush.v arg.argument0\npush.v stacktop.m\ncall.v ";
    struct Row
    {
        const char* what;
        std::string caller;
        bool text; // the field holds a string, not the method
        bool declared; // the method's script declares its argument
        std::string expected;
        std::vector<int> counts;
    };
    const std::vector<Row> rows = {
        {"an argument pushed before the run", "push.d 4\nconv.d.v\n" + call + "1\nret.v\n", false, false, "4", {1}},
        {"the script declares the argument it is given", "push.d 4\nconv.d.v\n" + call + "1\nret.v\n", false, true,
         "4", {1}},
        {"two arguments, the second ignored", "push.d 6\nconv.d.v\npush.d 4\nconv.d.v\n" + call + "2\nret.v\n",
         false, false, "4", {2}},
        {"fewer arguments than the script takes: the general call after the looks", call + "0\nret.v\n", false,
         true, "undefined", {1}},
        {"a string in the field: the general call's error", call + "0\nret.v\n", true, false, "", {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Load({{"caller", row.caller, 1}, {"first", kFirst}, {"first1", kFirst, 1}});
        g_GameHeader.newBytecode = true;
        ZVObjectBase* s = VM_NewLocals(0);
        AddToRootContainer(s);
        RValue method = MethodOf(row.declared ? "first1" : "first");
        if (row.text)
        {
            RValue text;
            SetUndefined(&text);
            SetStringValue(&text, "not a method");
            Define(s, "m", text);
            FreeValue(&text);
        }
        else
            Define(s, "m", method);
        RValue self = gckit::ObjectValue(s);
        std::string first;
        for (int n = 1; n <= 3; ++n) // the first call resolves what the later ones take
        {
            SCOPED_TRACE("call " + std::to_string(n));
            g_Counts.clear();
            const std::string got = Run("caller", self);
            if (row.text)
            {
                EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
                if (n == 1)
                    first = got;
                EXPECT_EQ(got, first);
            }
            else
                EXPECT_EQ(got, row.expected);
            EXPECT_EQ(g_Counts, row.counts);
        }
        // The calls after the first read the looks the method keeps, not a walk of its chain.
        EXPECT_EQ(static_cast<CScriptRef*>(method.pObj)->m_looksVersion, row.text ? 0u : g_ObjectMapVersion);
        if (row.text)
        {
            const RValue* kept = s->FindSlot(VarNames_Find("m"));
            ASSERT_NE(kept, nullptr);
            ASSERT_EQ(kept->kind & KIND_MASK, uint32_t(VALUE_STRING));
            EXPECT_STREQ(kept->pRefString->Get(), "not a method");
            EXPECT_EQ(kept->pRefString->m_refCount, 1);
        }
        ForgetMethod(method);
        RemoveFromRootContainer(s);
        Unload();
    }
}

// Whether an object's own cell of that name sits at its home entry of the map.
bool AtHomeEntry(const ZVObjectBase* object, const char* name)
{
    const int32_t id = VarNames_Find(name);
    const PropertyMap* map = object->m_propertyMap;
    if (map == nullptr || id < 0)
        return false;
    const int32_t hash = PropertyMap::StoredHash(id);
    const PropertyMap::Entry& e = map->m_elements[hash & map->m_mask];
    return e.hash == hash && e.key == id;
}

// s.m() where the run's quickest way does not hold: each row is one thing that way leaves to the
// full run, which still takes the plain call where it can and does what the pushes do.
TEST_P(VMMethodPathsTest, TheMethodCallRunsQuickWayLeavesTheRestToTheFullRun)
{
    const char* kSelfX = "call.i meth_count 0\npopz.v\npush.v self.x\nret.v\n";
    struct Row
    {
        const char* what;
        bool offHome;  // the field "m" not at its home entry of s's map
        bool holder;   // a collector holder older than the method pushed around the calls
        std::function<void(RValue& method)> arrange;
        std::string expected;
        std::vector<int> counts;
    };
    const std::vector<Row> rows = {
        {"the common case", false, false, {}, "5", {0}},
        {"the method's field off its home entry", true, false, {}, "5", {0}},
        {"a holder pushed: the pushes' barriers are made", false, true, {}, "5", {0}},
        {"a length within the count", false, false, [](RValue& m) { Define(m.pObj, "length", Real(0)); }, "5", {0}},
        {"bound arguments with no elements", false, false, [](RValue& m) { BindArguments(m.pObj, {}); }, "5", {0}},
        {"a length past the count", false, false, [](RValue& m) { Define(m.pObj, "length", Real(2)); }, "5", {2}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Load({{"caller", "push.v arg.argument0\npush.v arg.argument0\npush.v stacktop.m\ncall.v 0\nret.v\n"},
              {"selfx", kSelfX}});
        g_GameHeader.newBytecode = true;
        RValue method = MethodOf("selfx");
        if (row.arrange)
            row.arrange(method);
        ZVObjectBase* s = VM_NewLocals(0);
        Define(s, "x", Real(5));
        if (row.offHome)
        {
            // A field first whose home entry is the one "m" would take.
            const PropertyMap* map = s->m_propertyMap;
            ASSERT_NE(map, nullptr);
            const int32_t home = PropertyMap::StoredHash(VarNames_Find("m")) & map->m_mask;
            for (int k = 0; k < 100000; ++k)
            {
                const std::string name = "fill" + std::to_string(k);
                const VariableId id = VarNames_FindOrAdd(name.c_str());
                if ((PropertyMap::StoredHash(id) & map->m_mask) == home && AtHomeEntry(s, "x") &&
                    (PropertyMap::StoredHash(VarNames_Find("x")) & map->m_mask) != home)
                {
                    Define(s, name.c_str(), Real(k));
                    break;
                }
            }
        }
        Define(s, "m", method);
        ASSERT_EQ(AtHomeEntry(s, "m"), !row.offHome);
        AddToRootContainer(s);
        ZVObjectBase* holder = nullptr;
        if (row.holder)
        {
            holder = VM_NewLocals(0);
            AddToRootContainer(holder);
            holder->m_generation = method.pObj->m_generation + 1;
            GC_PushHolder(holder);
        }
        RValue self = gckit::ObjectValue(s);
        for (int call = 1; call <= 3; ++call) // the first call resolves what the later ones take
        {
            SCOPED_TRACE("call " + std::to_string(call));
            GC_RemoveFromRememberedSets(method.pObj);
            g_Counts.clear();
            EXPECT_EQ(Run("caller", self), row.expected);
            EXPECT_EQ(g_Counts, row.counts);
            if (row.holder)
            {
                const PointerSet* set = g_GCGenerations[method.pObj->m_generation].m_remembered;
                EXPECT_TRUE(set != nullptr && set->Contains(method.pObj)) << "the method's copy under the older holder";
            }
        }
        if (row.holder)
        {
            GC_PopHolders(1);
            RemoveFromRootContainer(holder);
        }
        GC_RemoveFromRememberedSets(method.pObj);
        ForgetMethod(method);
        RemoveFromRootContainer(s);
        Unload();
    }
}

void ReadNothing(ZVObjectBase*, RValue* out, const char*) { *out = Real(8); }

// Wherever the plain look answers, its answer is JS_GetByKey's; where it cannot, it says so.
TEST(JSPeekByKeyTest, AnswersAsTheFullReadOrDeclines)
{
    struct Row
    {
        const char* what;
        std::function<void(ZVObjectBase* own, ZVObjectBase* up)> arrange;
        bool answers;
        std::string expected;
        bool maps = true; // both objects get a property map first
    };
    const std::vector<Row> rows = {
        {"an own value", [](ZVObjectBase* own, ZVObjectBase*) { Define(own, "peeked", Real(1)); }, true, "1"},
        {"a value on the prototype", [](ZVObjectBase*, ZVObjectBase* up) { Define(up, "peeked", Real(2)); }, true,
         "2"},
        {"absent from both maps",
         [](ZVObjectBase* own, ZVObjectBase* up) {
             own->CreatePropertyMap();
             up->CreatePropertyMap();
         },
         true, "kind " + std::to_string(VALUE_UNSET)},
        {"no maps at all: the key is never found", [](ZVObjectBase*, ZVObjectBase*) {}, false,
         "kind " + std::to_string(VALUE_UNSET), false},
        {"an unset own cell is passed over",
         [](ZVObjectBase* own, ZVObjectBase* up) {
             own->GetOrCreateSlot(VarNames_FindOrAdd("peeked"));
             Define(up, "peeked", Real(3));
         },
         true, "3"},
        {"an own accessor",
         [](ZVObjectBase* own, ZVObjectBase*) {
             DefineAccessor(own, "peeked");
         },
         false, "4"},
        {"a read callback of its own on the prototype",
         [](ZVObjectBase*, ZVObjectBase* up) { up->m_getOwnProperty = ReadNothing; }, false, "8"},
        {"no callback below one of its own",
         [](ZVObjectBase* own, ZVObjectBase* up) {
             own->m_getOwnProperty = nullptr;
             up->m_getOwnProperty = ReadNothing;
         },
         false, "8"},
        {"no callback anywhere reads the maps",
         [](ZVObjectBase* own, ZVObjectBase* up) {
             own->m_getOwnProperty = nullptr;
             up->m_getOwnProperty = nullptr;
             Define(up, "peeked", Real(5));
         },
         true, "5"},
        {"a chain past the look's depth",
         [](ZVObjectBase*, ZVObjectBase* up) {
             ZVObjectBase* at = up;
             for (int i = 0; i < 20; ++i)
             {
                 ZVObjectBase* next = VM_NewLocals(0);
                 AddToRootContainer(next);
                 at->m_prototype = next;
                 at = next;
             }
             Define(at, "peeked", Real(6));
         },
         false, "6"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ZVObjectBase* own = VM_NewLocals(0);
        ZVObjectBase* up = VM_NewLocals(0);
        AddToRootContainer(own);
        AddToRootContainer(up);
        own->m_prototype = up;
        if (row.maps)
        {
            own->CreatePropertyMap();
            up->CreatePropertyMap();
            Define(up, "second", Real(9));
        }
        row.arrange(own, up);
        JSNameKey key{"peeked"};
        RValue full;
        SetUndefined(&full);
        JS_GetByKey(own, &full, &key);
        EXPECT_EQ(TextOf(full), row.expected);
        RValue peeked = Real(-1);
        EXPECT_EQ(JS_PeekByKey(own, &peeked, &key), row.answers);
        if (row.answers)
            EXPECT_EQ(TextOf(peeked), row.expected);
        else
            EXPECT_EQ(TextOf(peeked), "-1") << "a look that declines leaves out alone";
        FreeValue(&full);
        // Two looks in one walk answer as each would alone, in either order (the second key is
        // "second", 9 on the prototype where the row has maps).
        JSNameKey second{"second"};
        RValue secondFull;
        SetUndefined(&secondFull);
        JS_GetByKey(own, &secondFull, &second);
        for (bool swapped : {false, true})
        {
            SCOPED_TRACE(swapped ? "two looks, swapped" : "two looks");
            RValue a = Real(-1), b = Real(-1);
            const bool answered = swapped ? JS_PeekTwoByKey(own, &second, &b, &key, &a)
                                          : JS_PeekTwoByKey(own, &key, &a, &second, &b);
            EXPECT_EQ(answered, row.answers);
            if (answered)
            {
                EXPECT_EQ(TextOf(a), row.expected);
                EXPECT_EQ(TextOf(b), TextOf(secondFull));
            }
        }
        FreeValue(&secondFull);
        JSNameKey stale{"peeked"};
        EXPECT_FALSE(JS_PeekByKey(own, &peeked, &stale)) << "a key never found declines";
        for (ZVObjectBase* at = own; at != nullptr;)
        {
            ZVObjectBase* next = at->m_prototype;
            at->m_prototype = nullptr;
            RemoveFromRootContainer(at);
            at = next;
        }
    }
}
} // namespace
