// Pushes, pops, duplicates and discards: a scope-by-operation matrix run through the
// interpreter's entry in both run loops, with the exact error texts, and the stack forms of
// dup, popz and the swap form of pop on a stack of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Instructions_Harness.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "kit/Kit_Values.h"

using namespace vmi;

namespace
{
double s_x = 0;
bool GetX(CInstance*, int32_t, RValue* out)
{
    *out = kit::Real(s_x);
    return true;
}
bool SetX(CInstance*, int32_t, RValue* value)
{
    s_x = value->val;
    return true;
}
CInstance* s_fpsSelf = reinterpret_cast<CInstance*>(1);
bool GetRefused(CInstance*, int32_t, RValue*) { return false; }
bool GetBlank(CInstance*, int32_t, RValue*) { return true; } // leaves the value unset
bool GetFps(CInstance* self, int32_t, RValue* out)
{
    s_fpsSelf = self;
    *out = kit::Real(60);
    return true;
}

class VMStack : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        BuiltinVariables_Free();
        AddBuiltinVariable("x", GetX, SetX);
        g_InstanceBuiltinCount = g_BuiltinVariableCount;
        AddBuiltinVariable("argument_relative", nullptr, nullptr);
        AddBuiltinVariable("argument", nullptr, nullptr);
        for (int i = 0; i < 16; ++i)
            AddBuiltinVariable(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        AddBuiltinVariable("fps", GetFps, nullptr);
        AddBuiltinVariable("refused", GetRefused, nullptr);
        AddBuiltinVariable("blank", GetBlank, nullptr);
        VarNames_Reset(0, 16);
        g_VarNamesNewFormat = true;
        g_GlobalObject = AllocObjectBase(8, VALUE_UNSET, OBJECT_KIND_STRUCT, false);

        m_object.m_name = "obj_player";
        m_object.m_index = 0;
        m_objects[0] = &m_object;
        g_Objects = m_objects;
        g_ObjectCount = 1;
        m_self = new CInstance();
        m_self->m_id = 100001;
        m_self->m_objectIndex = 0;
        m_self->m_pObject = &m_object;
        m_object.m_instances = &m_self;
        m_object.m_instanceCount = 1;
        InstanceIdMap()->Add(100001, m_self);
        m_other = new CInstance();
        m_other->m_id = 100002;
        s_x = 0;
    }
    void TearDown() override
    {
        InstanceIdMap()->Delete(100001); // the map owns the instance
        delete m_other;
        g_Objects = nullptr;
        g_ObjectCount = 0;
        g_GlobalObject = nullptr;
        g_VMDebuggerAttached = false;
        BuiltinVariables_Free();
        VarNames_FreeAll();
        g_pCurrentExec = nullptr;
    }

    static int32_t Id(const char* name) { return VarNames_FindOrAdd(name); }

    // Runs the block through VM_Execute in the loop the test's parameter names; the value left
    // on the stack, or "error: <text>".
    std::string Exec(const std::string& text, std::vector<RValue> args = {})
    {
        kit::AssemblerNames names;
        names.variable = [](std::string_view name, int32_t)
        { return VarNames_FindOrAdd(std::string(name).c_str()); };
        const kit::Program p = kit::Assemble(text, names);
        if (!p.Ok()) return "asm: " + p.error;
        CCode* code = new CCode(0x7FFFFFF0, 0);
        code->m_pVM = new VMBuffer();
        uint8_t* bytes =
            static_cast<uint8_t*>(MemoryManager_Alloc(p.bytes.size(), __FILE__, __LINE__, false));
        memcpy(bytes, p.bytes.data(), p.bytes.size());
        code->m_pVM->m_pBuffer = bytes;
        code->m_pVM->m_size = int32_t(p.bytes.size());
        code->m_pName = "gml_Script_matrix";
        code->m_localsCount = 8;
        code->m_offset = 0;

        RValue result = kit::OfKind(VALUE_UNSET);
        std::string outcome;
        g_VMDebuggerAttached = GetParam();
        try
        {
            VM_Execute(code, m_self, m_other, &result, nullptr, int32_t(args.size()), args.data());
            outcome = (result.kind & KIND_MASK) == VALUE_UNSET ? "nothing" : DescribeValue(result);
        }
        catch (const ZVLCXException& e)
        {
            outcome = std::string("error: ") + e.Text();
            Exception_Reset();
        }
        g_VMDebuggerAttached = false;
        kit::Drop(&result);
        for (RValue& a : args)
            kit::Drop(&a);
        delete code;
        return outcome;
    }

    CObject m_object;
    CObject* m_objects[1] = {};
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
};

// Every scope a store and a read reach: the value comes back through the same scope.
TEST_P(VMStack, StoreThenReadByScope)
{
    const char* const scopes[] = {"self",        "other",     "global",     "local", "0",
                                  "inst:100001", "localself", "scopechain", "static"};
    for (const char* scope : scopes)
    {
        SCOPED_TRACE(scope);
        const std::string s = scope;
        EXPECT_EQ(Exec("push.d 2.5\nconv.d.v\npop.v.v " + s + ".hp\npush.v " + s + ".hp"), "v:real:2.5");
    }
    // The value-first store form and a built-in variable through its setter and getter.
    EXPECT_EQ(Exec("push.i 7\npop.i.i self.hp\npush.v self.hp"), "v:real:7");
    EXPECT_EQ(Exec("push.d 4\nconv.d.v\npop.v.v builtin.x\npush.v builtin.x"), "v:real:4");
    EXPECT_EQ(s_x, 4);
    // An object index writes every instance of the object; the instance sees it as self.
    EXPECT_EQ(Exec("push.d 9\nconv.d.v\npop.v.v 0.score\npush.v self.score"), "v:real:9");
}

TEST_P(VMStack, Int64StoresKeepTheirKindOnlyThroughTheVariableForm)
{
    EXPECT_EQ(Exec("push.l 1234567890123\npop.v.l self.big\npush.v self.big"), "v:int64:1234567890123");
    EXPECT_EQ(Exec("push.l 1234567890123\npop.i.l self.big\npush.v self.big"), "v:real:1234567890123");
}

TEST_P(VMStack, ArgumentsByNumberAndByElement)
{
    auto args = [] { return std::vector<RValue>{kit::Real(10), kit::Real(11), kit::Real(12)}; };
    EXPECT_EQ(Exec("push.v arg.argument1", args()), "v:real:11");
    EXPECT_EQ(Exec("push.i 1\npush.v arg.argument[]", args()), "v:real:11");
    EXPECT_EQ(Exec("push.v arg.argument5", args()), "undefined");
    EXPECT_EQ(Exec("push.v outerarg.%2", args()), "v:real:12");
    // A store replaces the argument in the running array.
    EXPECT_EQ(Exec("push.d 5\nconv.d.v\npop.v.v arg.argument0\npush.v arg.argument0", args()), "v:real:5");
}

TEST_P(VMStack, PushGlobalLocalAndBuiltinForms)
{
    EXPECT_EQ(Exec("push.d 3\nconv.d.v\npop.v.v global.lives\npush.g.v global.lives"), "v:real:3");
    EXPECT_EQ(Exec("push.d 3\nconv.d.v\npop.v.v local.n\npush.l.v local.n"), "v:real:3");
    s_fpsSelf = reinterpret_cast<CInstance*>(1);
    const std::string fps = "push.b.v builtin.%" + std::to_string(FindBuiltinVariable("fps"));
    EXPECT_EQ(Exec(fps), "v:real:60");
    EXPECT_EQ(s_fpsSelf, nullptr); // called without an instance
    EXPECT_EQ(Exec("push.i.i -7\nconv.i.v"), "v:real:-7");
}

// push.v of a built-in goes to its getter with self, as pushbltn does without; a getter that
// fails or gives nothing is reported as the read's own error.
TEST_P(VMStack, PushVOfABuiltinByItsGetter)
{
    const auto push = [](const char* name) {
        return "push.v builtin.%" + std::to_string(FindBuiltinVariable(name));
    };
    s_fpsSelf = nullptr;
    EXPECT_EQ(Exec(push("fps")), "v:real:60");
    EXPECT_EQ(s_fpsSelf, m_self);
    const std::string refused = std::to_string(FindBuiltinVariable("refused"));
    // A failed read leaves the value unset, which is what is reported.
    EXPECT_EQ(Exec(push("refused")),
              "error: Variable <unknown_object>.refused(" + refused + ", -2147483648) not set before reading it.");
    const std::string blank = std::to_string(FindBuiltinVariable("blank"));
    EXPECT_EQ(Exec(push("blank")),
              "error: Variable <unknown_object>.blank(" + blank + ", -2147483648) not set before reading it.");
    // One with no getter reads self's variable of that id, as before.
    EXPECT_EQ(Exec("push.d 4\nconv.d.v\npop.v.v builtin.x\npush.v builtin.x"), "v:real:4");
}

// push.v of a whole global copies an existing cell as pushglb does; a missing or unset cell reads
// as the general form reads it (made, then reported), also the second time, when the cell exists.
TEST_P(VMStack, PushVOfAGlobalReadsAsPushGlobalDoes)
{
    const char* const stores[] = {"push.d 3\nconv.d.v", "push.i 7\nconv.i.v", "push.l 9\nconv.l.v",
                                  "push.b true\nconv.b.v"};
    for (const char* store : stores)
    {
        SCOPED_TRACE(store);
        const std::string set = std::string(store) + "\npop.v.v global.g\n";
        const std::string viaPushV = Exec(set + "push.v global.g");
        EXPECT_EQ(viaPushV, Exec(set + "push.g.v global.g"));
        EXPECT_EQ(viaPushV.rfind("v:", 0), 0u) << viaPushV;
    }
    const std::string never = "error: Variable <unknown_object>.fresh(" + std::to_string(Id("fresh")) +
                              ", -2147483648) not set before reading it.";
    EXPECT_EQ(Exec("push.v global.fresh"), never);
    EXPECT_EQ(Exec("push.v global.fresh"), never);
}

// The failures of reads and stores, with their exact texts.
TEST_P(VMStack, ErrorTexts)
{
    const int32_t never = Id("never");
    EXPECT_EQ(Exec("push.v local.never"), "error: Variable <unknown_object>.never(" + std::to_string(never) +
                                              ", -2147483648) not set before reading it.");
    const int32_t nope = Id("nope");
    EXPECT_EQ(Exec("push.v self.nope"), "error: Variable obj_player.nope(" + std::to_string(nope) +
                                            ", -2147483648) not set before reading it.");
    EXPECT_EQ(Exec("push.l.v local.never"),
              "error: local variable never(" + std::to_string(never) + ") not set before reading it.");
    EXPECT_EQ(Exec("push.g.v global.never"), "error: global variable name 'never' index (" +
                                                 std::to_string(never) + ") not set before reading it.");
    EXPECT_EQ(Exec("push.v noone.hp"),
              "error: Unable to find any instance for object index '-4' name '<undefined>'");
    EXPECT_EQ(Exec("push.v 5.hp"),
              "error: Unable to find any instance for object index '5' name '<undefined>'");
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npop.v.v all.hp"),
              "error: Pop :: Execution Error - Variable references invalid object (-3).hp");
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npop.v.v none.hp"),
              "error: Pop :: Execution Error - Variable references invalid object (-14).hp");
    EXPECT_EQ(Exec("push.d 1\npopv.d.v -1"), "error: Pop :: Execution Error - Instruction malformed");
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npop.v.e self.hp"), "error: Pop :: Execution Engine");
    EXPECT_EQ(Exec("push.b.v builtin.%999"),
              "error: DoPushBuiltin :: variable index is out of range 999 max is " +
                  std::to_string(g_BuiltinVariableCount));
    const int32_t arr = Id("arr");
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npush.i 1\npop.v.v global.arr[]\npush.i 10\npush.v global.arr[]"),
              "error: Push :: Execution Error - Variable Index [10] out of range [2] - -5.arr(" +
                  std::to_string(arr) + ",10)");
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npop.v.v arg.argument3"),
              "error: Pop :: Execution Error - Variable set failed argument3 - read only variable?");
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npop.v.v outerarg.%261"),
              "error: Unable to find any instance for argument scope '5 / 1'");
}

// Delete mode pushes whether the variable went; a store with bit 28 makes it non-deletable.
TEST_P(VMStack, Deletion)
{
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npop.v.v scopechain.a\npop.v.~ scopechain.a"), "v:real:1");
    EXPECT_EQ(Exec("push.d 1\nconv.d.v\npop.v.v scopechain.b!\npop.v.~ scopechain.b"), "v:real:0");
    EXPECT_EQ(Exec("pop.v.u local.u\npop.v.~ local.u"), "v:real:0"); // the unset marker is no undefined
    EXPECT_EQ(Exec("pop.v.~ outerarg.%0"), "v:real:0");
}

INSTANTIATE_TEST_SUITE_P(BothLoops, VMStack, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Debug" : "Plain"; });

// ---- The stack forms, on a stack of their own ----

TEST(VMStackForms, DupCopiesValuesWithReferencesAndStrings)
{
    Machine m;
    m.Push(VS("one"));
    m.Push(VS("two"));
    RefString* first = m.TopValue().pRefString;
    ASSERT_EQ(m.Run("dup.v 1"), "");
    EXPECT_EQ(m.Grown(), 32);
    EXPECT_EQ(first->m_refCount, 2);
    EXPECT_EQ(m.Take(VMT_VARIABLE), "v:string:'two'");
    EXPECT_EQ(m.Take(VMT_VARIABLE), "v:string:'one'");
    EXPECT_EQ(m.Take(VMT_VARIABLE), "v:string:'two'");
    EXPECT_EQ(m.Take(VMT_VARIABLE), "v:string:'one'");

    m.Push(S("text"));
    RefString* original = m.Get<RefString*>();
    ASSERT_EQ(m.Run("dup.s 0"), "");
    EXPECT_EQ(m.Grown(), 8);
    EXPECT_NE(m.Get<RefString*>(), original); // a copy, not a shared record
    EXPECT_EQ(original->m_refCount, 1);
    EXPECT_EQ(m.Take(VMT_STRING), "s:'text'");
    EXPECT_EQ(m.Take(VMT_STRING), "s:'text'");

    m.Push(I(1));
    m.Push(I(2));
    ASSERT_EQ(m.Run("dup.i 1"), "");
    EXPECT_EQ(m.Grown(), 8);
    for (const char* expected : {"i:2", "i:1", "i:2", "i:1"})
        EXPECT_EQ(m.Take(VMT_INT), expected);
}

TEST(VMStackForms, DupSwapAndPopSwap)
{
    Machine m;
    m.Push(I(3)); // deepest
    m.Push(I(2));
    m.Push(I(1));                           // top
    ASSERT_EQ(m.Run("dup.i swap 1 2"), ""); // the top unit goes below the next two
    EXPECT_EQ(m.Grown(), 0);
    for (const char* expected : {"i:2", "i:3", "i:1"})
        EXPECT_EQ(m.Take(VMT_INT), expected);

    EXPECT_EQ(m.Run("dup.d swap 1 1"), "error: Argument type 0 currently unhandled by DoDup swap mode");

    m.Push(VR(2));
    m.Push(VR(1));
    ASSERT_EQ(m.Run("pop.e.v 4 0"), ""); // n = s: the top two values exchange
    EXPECT_EQ(m.Take(VMT_VARIABLE), "v:real:2");
    EXPECT_EQ(m.Take(VMT_VARIABLE), "v:real:1");
}

TEST(VMStackForms, PopzReleasesByType)
{
    Machine m;
    m.Push(VS("gone"));
    RefString* text = m.TopValue().pRefString;
    ++text->m_refCount;
    ASSERT_EQ(m.Run("popz.v"), "");
    EXPECT_EQ(m.Grown(), -16);
    EXPECT_EQ(text->m_refCount, 1);
    text->Release();
    m.Push(L(1));
    ASSERT_EQ(m.Run("popz.l"), "");
    EXPECT_EQ(m.Grown(), -8);
    m.Push(V(VALUE_UNSET));
    EXPECT_NE(m.Run("popz.v").find("DoPopNull : Could not find variable"), std::string::npos);
}
} // namespace
