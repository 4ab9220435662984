// The fast and fused handlers pre-decoding picks, against the general handlers: each block runs
// with the handlers pre-decoding chose (plain loop and debugger's loop) and once more with every
// instruction on its slot's general handler, and all three must give the same value or the same
// error text. The rows are the edge cases where a fast form has to hand over: 32-bit overflow
// and 64-bit operands, unset and non-plain locals, branches to the end of the block and out of
// it, frames that share a local id, and breakpoints patched over a fused pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Fuse.h"
#include "Files/Code/VM_Instructions_Harness.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "kit/Kit_Values.h"

using namespace vmi;

namespace
{
RValue Int64(int64_t n)
{
    return kit::OfKind(VALUE_INT64, n);
}

// A plain struct {x: x, name: "s"}; the test's objects live until the process ends.
RValue Struct(double x)
{
    RValue v = kit::OfKind(VALUE_UNDEFINED);
    SetNewObjectValue(&v);
    const uint32_t all = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    v.pObj->AddRealProperty("x", x, all);
    v.pObj->AddStringProperty("name", "s", all);
    return v;
}

enum class Handlers
{
    Decoded,      // what pre-decoding chose, plain loop
    DecodedDebug, // the same in the debugger's loop
    General,      // every instruction on its slot's handler, plain loop
};

// The break slot's stand-in for the remote debugger: counts the breakpoints it meets, then runs
// the instruction the breakpoint was patched over.
std::vector<int32_t> g_BreakOffsets;
std::vector<std::pair<int32_t, uint32_t>> g_Patched; // offset, original word
VMHandler g_SavedBreak = nullptr;
uint8_t* DebuggerBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    for (const auto& [offset, original] : g_Patched)
        if (offset == exec->currentOffset)
        {
            g_BreakOffsets.push_back(offset);
            exec->nextOffset = offset + int32_t(VMI_Size(original)); // past its operand, if any
            return g_VMHandlers.slot[VMI_Slot(original)](original, sp, operand, exec);
        }
    return g_SavedBreak(w, sp, operand, exec);
}

class VMFastForms : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BuiltinVariables_Free();
        AddBuiltinVariable("argument_relative", nullptr, nullptr);
        AddBuiltinVariable("argument", nullptr, nullptr);
        for (int i = 0; i < 4; ++i)
            AddBuiltinVariable(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        VarNames_Reset(0, 16);
        g_VarNamesNewFormat = true;
        g_GlobalObject = AllocObjectBase(8, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_SavedBreak = g_VMHandlers.slot[VMO_BREAK];
        g_VMHandlers.slot[VMO_BREAK] = DebuggerBreak;
        g_BreakOffsets.clear();
        g_Patched.clear();
    }
    void TearDown() override
    {
        g_VMHandlers.slot[VMO_BREAK] = g_SavedBreak;
        Script_Array = nullptr;
        Script_Count = 0;
        for (CScript* s : m_scripts)
        {
            delete s->m_pCode;
            delete s;
        }
        g_GlobalObject = nullptr;
        g_VMDebuggerAttached = false;
        BuiltinVariables_Free();
        VarNames_FreeAll();
        g_pCurrentExec = nullptr;
    }

    static kit::Program Assemble(const std::string& text)
    {
        kit::AssemblerNames names;
        names.variable = [](std::string_view name, int32_t)
        {
            const std::string n(name);
            const int32_t builtin = FindBuiltinVariable(n.c_str());
            return builtin >= 0 ? builtin : VarNames_FindOrAdd(n.c_str());
        };
        return kit::Asm(text, names);
    }

    static CCode* MakeCode(const kit::Program& p, const char* name)
    {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        code->m_pVM = new VMBuffer();
        uint8_t* bytes = static_cast<uint8_t*>(MemoryManager_Alloc(p.bytes.size(), __FILE__, __LINE__, false));
        memcpy(bytes, p.bytes.data(), p.bytes.size());
        code->m_pVM->m_pBuffer = bytes;
        code->m_pVM->m_size = int32_t(p.bytes.size());
        code->m_pName = name;
        code->m_localsCount = 8;
        code->m_argsCount = 1;
        return code;
    }

    static uint32_t Word(const VMBuffer* block, int32_t at)
    {
        uint32_t w;
        memcpy(&w, block->m_pBuffer + at, 4);
        return w;
    }

    // Every instruction of the block on its slot's handler.
    static void UseGeneralHandlers(VMBuffer* block)
    {
        int32_t number = 0;
        for (int32_t at = 0; at + 4 <= block->m_size; ++number)
        {
            const uint32_t w = Word(block, at);
            block->m_pHandlers[number] = g_VMHandlers.slot[VMI_Slot(w)];
            at += int32_t(VMI_Size(w));
        }
    }

    // Script 0 of the registry (called as function index 100000), for the frame rows; the latest
    // one added replaces the one before.
    void AddScript(const std::string& text)
    {
        CScript* s = new CScript();
        s->m_name = const_cast<char*>("self_call");
        s->m_pCode = MakeCode(Assemble(text), "gml_Script_self_call");
        m_scripts.push_back(s);
        m_table[0] = s;
        Script_Array = m_table;
        Script_Count = 1;
        PrepareJumpTable(s->m_pCode->m_pVM);
        VMBuffer* block = s->m_pCode->m_pVM;
        m_scriptHandlers.clear();
        for (int32_t at = 0; at + 4 <= block->m_size; at += int32_t(VMI_Size(Word(block, at))))
            m_scriptHandlers.push_back(block->m_pHandlers[m_scriptHandlers.size()]);
    }

    // Runs the block; the value it leaves, "nothing", or "error: <text>". patch: labels whose
    // word becomes a breakpoint once the block is decoded.
    std::string Exec(const std::string& text, Handlers handlers, std::vector<RValue> args = {},
                     const std::vector<std::string>& patch = {}, ZVObjectBase* self = nullptr)
    {
        const kit::Program p = Assemble(text);
        CCode* code = MakeCode(p, "gml_Script_fast");
        PrepareJumpTable(code->m_pVM);
        if (handlers == Handlers::General)
        {
            UseGeneralHandlers(code->m_pVM);
            if (!m_scripts.empty()) UseGeneralHandlers(m_scripts.back()->m_pCode->m_pVM);
        }
        else if (!m_scripts.empty())
            memcpy(m_scripts.back()->m_pCode->m_pVM->m_pHandlers, m_scriptHandlers.data(),
                   m_scriptHandlers.size() * sizeof(VMHandler));
        g_Patched.clear();
        for (const std::string& label : patch)
        {
            const uint32_t at = p.Label(label);
            uint32_t original;
            memcpy(&original, code->m_pVM->m_pBuffer + at, 4);
            g_Patched.emplace_back(int32_t(at), original);
            memcpy(code->m_pVM->m_pBuffer + at, &VMI_DEBUG_BREAK, 4);
        }

        RValue result = kit::OfKind(VALUE_UNSET);
        std::string outcome;
        g_VMDebuggerAttached = handlers == Handlers::DecodedDebug;
        try
        {
            VM_Execute(code, reinterpret_cast<CInstance*>(self), nullptr, &result, nullptr, int32_t(args.size()),
                       args.data());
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

    // Whether pre-decoding gave the instruction at the label a handler of its own.
    static bool Specialised(const std::string& text, const std::string& label)
    {
        const kit::Program p = Assemble(text);
        CCode* code = MakeCode(p, "gml_Script_probe");
        PrepareJumpTable(code->m_pVM);
        const uint32_t at = p.Label(label);
        uint32_t w;
        memcpy(&w, p.bytes.data() + at, 4);
        const bool own = code->m_pVM->m_pHandlers[code->m_pVM->m_pIndices[at / 4]] != g_VMHandlers.slot[VMI_Slot(w)];
        delete code;
        return own;
    }

    struct Row
    {
        const char* name;
        std::string text; // the instruction at label f: is the one that must get a fast form
        std::vector<RValue> args;
        std::string expected; // "~text": an error whose text holds the text
        ZVObjectBase* self = nullptr;
    };

    void RunRows(const std::vector<Row>& rows)
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            EXPECT_TRUE(Specialised(row.text, "f")) << "the row does not reach a fast form";
            std::vector<RValue> a1, a2, a3;
            for (const RValue& v : row.args)
            {
                a1.push_back(kit::OfKind(VALUE_UNDEFINED));
                a2.push_back(kit::OfKind(VALUE_UNDEFINED));
                a3.push_back(kit::OfKind(VALUE_UNDEFINED));
                AssignValue(&a1.back(), &v);
                AssignValue(&a2.back(), &v);
                AssignValue(&a3.back(), &v);
            }
            const std::string general = Exec(row.text, Handlers::General, a1, {}, row.self);
            // "~text": an error whose text holds it (the rest is the general handler's to say).
            if (row.expected.rfind("~", 0) == 0)
            {
                EXPECT_EQ(general.rfind("error: ", 0), 0u) << general;
                EXPECT_NE(general.find(row.expected.substr(1)), std::string::npos) << general;
            }
            else
                EXPECT_EQ(general, row.expected) << "the general handlers";
            EXPECT_EQ(Exec(row.text, Handlers::Decoded, a2, {}, row.self), general) << "the pre-decoded handlers";
            EXPECT_EQ(Exec(row.text, Handlers::DecodedDebug, a3, {}, row.self), general) << "the debugger's loop";
        }
        for (const Row& row : rows)
            for (const RValue& v : row.args)
            {
                RValue copy = v;
                kit::Drop(&copy);
            }
    }

    std::vector<CScript*> m_scripts;
    CScript* m_table[1] = {};
    std::vector<VMHandler> m_scriptHandlers;
    std::deque<std::string> m_names; // row names made by a test (kept in place)
};

const char* const kUnset = "~not set before reading it.";

// Built-in variables of the run rows: each getter counts its calls and keeps the offset the
// running context names when it is called.
int32_t g_GetterCalls = 0;
std::vector<int32_t> g_GetterOffsets;
void NoteGetter()
{
    ++g_GetterCalls;
    g_GetterOffsets.push_back(g_pCurrentExec != nullptr ? g_pCurrentExec->currentOffset : -1);
}
bool GetOne(CInstance*, int32_t, RValue* out)
{
    NoteGetter();
    *out = kit::Real(1.5);
    return true;
}
bool GetSeven(CInstance*, int32_t, RValue* out)
{
    NoteGetter();
    *out = kit::Int32(7);
    return true;
}
bool GetText(CInstance*, int32_t, RValue* out)
{
    NoteGetter();
    *out = kit::Str("x");
    return true;
}
bool GetRefusing(CInstance*, int32_t, RValue*)
{
    NoteGetter();
    return false;
}
bool GetNothing(CInstance*, int32_t, RValue*)
{
    NoteGetter();
    return true;
}
void AddRunBuiltins()
{
    AddBuiltinVariable("one", GetOne, nullptr);
    AddBuiltinVariable("seven", GetSeven, nullptr);
    AddBuiltinVariable("text", GetText, nullptr);
    AddBuiltinVariable("refusing", GetRefusing, nullptr);
    AddBuiltinVariable("nothing", GetNothing, nullptr);
    g_GetterCalls = 0;
    g_GetterOffsets.clear();
}

TEST_F(VMFastForms, LocalAndArgumentReads)
{
    RunRows({
        {"two locals", "push.d 2.5\nconv.d.v\npop.v.v local.a\nf: push.v local.a\npush.v local.a\nadd.v.v\nret.v", {},
         "v:real:5"},
        {"a local that is unset, second in the pair",
         "push.d 1\nconv.d.v\npop.v.v local.a\nf: push.v local.a\npush.v local.nope\nadd.v.v\nret.v", {}, kUnset},
        {"a local that is unset, first in the pair", "f: push.v local.nope\npush.i.e 1\nadd.i.v\nret.v", {}, kUnset},
        {"a local holding a string", "push.v arg.argument0\npop.v.v local.a\nf: push.v local.a\npush.v local.a\nadd.v.v\nret.v",
         {kit::Str("ab")}, "v:string:'abab'"},
        {"a local holding undefined", "push.v arg.argument0\npop.v.v local.a\nf: push.v local.a\nret.v",
         {kit::OfKind(VALUE_UNDEFINED)}, "undefined"},
        {"an argument that was not given", "f: push.v arg.argument2\npush.i.e 1\nadd.i.v\nret.v", {kit::Real(1)},
         "~DoAdd"},
        {"typed stores into a local", "push.i 5\npop.v.i local.a\npush.d 0.5\npop.v.d local.b\nf: push.v local.a\n"
                                      "push.v local.b\nadd.v.v\nret.v",
         {}, "v:real:5.5"},
        {"a typed store over a string", "push.v arg.argument0\npop.v.v local.a\npush.i 5\npop.v.i local.a\n"
                                        "f: push.v local.a\nret.v",
         {kit::Str("x")}, "v:real:5"},
        {"an argument holding an int64", "f: push.v arg.argument0\npush.v arg.argument0\nadd.v.v\nret.v",
         {Int64(int64_t(1) << 40)}, "v:int64:2199023255552"},
    });
}

// pushloc read as push.v inside a run: a number in the cell is read by the run, anything else
// leaves the word to its own handler (whose error text is pushloc's).
TEST_F(VMFastForms, PushLocalInsideARun)
{
    const std::string set = "push.d 2.5\nconv.d.v\npop.v.v local.a\npush.i 1\npop.v.i local.b\n";
    RunRows({
        {"the second push", set + "f: push.v local.a\npush.l.v local.b\nadd.v.v\npop.v.v local.a\npush.v local.a\nret.v",
         {}, "v:real:3.5"},
        {"the second and third", set + "f: push.v local.a\npush.l.v local.b\nadd.v.v\npush.l.v local.a\nmul.v.v\n"
                                       "pop.v.v local.a\npush.v local.a\nret.v",
         {}, "v:real:8.75"},
        {"a compare", set + "f: push.v local.a\npush.l.v local.b\nset.v.v gt\nbf no\npush.i.e 1\nconv.i.v\nret.v\n"
                            "no: push.i.e 2\nconv.i.v\nret.v",
         {}, "v:real:1"},
        {"an unset local", set + "f: push.v local.a\npush.l.v local.nope\nadd.v.v\npop.v.v local.a\npush.v local.a\nret.v",
         {}, kUnset},
        {"a string local", "push.v arg.argument0\npop.v.v local.b\npush.v arg.argument0\npop.v.v local.a\n"
                           "f: push.v local.a\npush.l.v local.b\nadd.v.v\npop.v.v local.a\npush.v local.a\nret.v",
         {kit::Str("x")}, "v:string:'xx'"},
    });
    // A run, not the lone push: the pushloc is inside it.
    const kit::Program p = Assemble(set + "f: push.v local.a\npush.l.v local.b\nadd.v.v\npop.v.v local.a\nret.v");
    CCode* code = MakeCode(p, "gml_Script_probe");
    PrepareJumpTable(code->m_pVM);
    const VMHandler first = code->m_pVM->m_pHandlers[code->m_pVM->m_pIndices[p.Label("f") / 4]];
    EXPECT_NE(first, g_VMHandlers.pushLocalVar);
    EXPECT_NE(first, g_VMHandlers.slot[VMO_PUSH]);
    delete code;
}

// pop.v.i and pop.v.d into a local: on a cached cell, on one found or made at its home entry, and
// by the general pop wherever the local holds something else or the cell is elsewhere.
TEST_F(VMFastForms, TypedStoresIntoALocal)
{
    const std::string setA = "push.v arg.argument0\npop.v.v local.a\n";
    const std::string readA = "push.v local.a\nret.v";
    std::string six;
    for (const char* name : {"a", "b", "c", "d", "e", "g"})
        six += std::string("push.i ") + std::to_string(name[0] - 'a' + 1) + "\n" + (name[0] == 'g' ? "f: " : "") +
               "pop.v.i local." + name + "\n";
    six += "push.v local.a\npush.v local.b\nadd.v.v\npush.v local.c\nadd.v.v\npush.v local.d\nadd.v.v\n"
           "push.v local.e\nadd.v.v\npush.v local.g\nadd.v.v\nret.v";
    RunRows({
        {"a new local from an int", "push.i 7\nf: pop.v.i local.a\n" + readA, {}, "v:real:7"},
        {"a new local from a double", "push.d 2.5\nf: pop.v.d local.a\n" + readA, {}, "v:real:2.5"},
        {"the lowest int", "push.i -2147483648\nf: pop.v.i local.a\n" + readA, {}, "v:real:-2147483648"},
        {"a second store, on the cached cell", "push.i 1\npop.v.i local.a\npush.i 2\nf: pop.v.i local.a\n" + readA, {},
         "v:real:2"},
        {"over a string", setA + "push.i 5\nf: pop.v.i local.a\n" + readA, {kit::Str("x")}, "v:real:5"},
        {"over an int64", setA + "push.d 0.25\nf: pop.v.d local.a\n" + readA, {Int64(int64_t(1) << 40)},
         "v:real:0.25"},
        {"over undefined", setA + "push.i 5\nf: pop.v.i local.a\n" + readA, {kit::OfKind(VALUE_UNDEFINED)},
         "v:real:5"},
        {"six locals: the map grows", six, {}, "v:real:22"},
        {"an element of a local", "push.i 9\npush.i 2\nf: pop.v.i local.a[]\npush.i 2\npush.v local.a[]\nret.v", {},
         "v:real:9"},
    });
    // A breakpoint over the store stops the debugger's loop there once, and the store is done after it.
    const std::string text = "push.i 4\nf: pop.v.i local.a\n" + readA;
    g_BreakOffsets.clear();
    EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {}, {"f"}), "v:real:4");
    EXPECT_EQ(g_BreakOffsets.size(), 1u);
}

// A number pushed straight into a local (push.i.e, push.i or push.d, then its type's pop.v.i or
// pop.v.d): the pair in one dispatch wherever the store would find its struct pending, its cell
// cached or neither, and the store's own handler for what jumps to it or follows a patched word.
TEST_F(VMFastForms, ANumberPushedIntoALocal)
{
    const std::string setA = "push.v arg.argument0\npop.v.v local.a\n";
    const std::string readA = "push.v local.a\nret.v";
    AddScript("f: push.i.e 7\npop.v.i local.a\npush.v local.a\nret.v");
    RunRows({
        {"the pending frame's first store", "f: push.i.e 7\npop.v.i local.a\n" + readA, {}, "v:real:7"},
        {"a push.i", "f: push.i 70000\npop.v.i local.a\n" + readA, {}, "v:real:70000"},
        {"a push.d", "f: push.d -2.5\npop.v.d local.a\n" + readA, {}, "v:real:-2.5"},
        {"a local not set yet in a made struct",
         "push.i.e 1\npop.v.i local.b\nf: push.i.e 2\npop.v.i local.a\npush.v local.a\npush.v local.b\nadd.v.v\nret.v", {},
         "v:real:3"},
        {"the cached cell", "push.i.e 1\npop.v.i local.a\nf: push.d 0.5\npop.v.d local.a\n" + readA, {}, "v:real:0.5"},
        {"a cached cell over a string", setA + "f: push.i.e 5\npop.v.i local.a\n" + readA, {kit::Str("x")}, "v:real:5"},
        {"a cached cell over an int64", setA + "f: push.i 5\npop.v.i local.a\n" + readA, {Int64(int64_t(1) << 40)},
         "v:real:5"},
        {"a jump to the store runs it alone", "push.i.e 5\nb store\nf: push.i.e 9\nstore: pop.v.i local.a\n" + readA, {},
         "v:real:5"},
        {"a callee's pair into a local of the caller's id",
         "push.i.e 1\npop.v.i local.a\npush.i.e 0\nconv.i.v\nf: call.i 100000 1\npush.v local.a\nadd.v.v\nret.v", {},
         "v:real:8"},
        {"the pair ends the block", "push.i.e 1\npop.v.i local.a\nf: push.i.e 2\npop.v.i local.a", {}, "nothing"},
    });
    EXPECT_TRUE(Specialised("push.i.e 1\npop.v.i local.a\nf: push.i.e 2\npop.v.i local.a", "f"));
    EXPECT_NE(m_scriptHandlers[0], g_VMHandlers.slot[VMO_PUSHIMMEDIATE]) << "the callee's pair";

    // A store whose operand lies outside the block leaves the push on its own handler.
    kit::Program cut = Assemble("push.i.e 2\npop.v.i local.a");
    cut.bytes.resize(cut.bytes.size() - 4);
    CCode* code = MakeCode(cut, "gml_Script_cut");
    PrepareJumpTable(code->m_pVM);
    EXPECT_EQ(code->m_pVM->m_pHandlers[0], g_VMHandlers.slot[VMO_PUSHIMMEDIATE]);
    delete code;

    // A breakpoint over either word stops the debugger's loop there on every pass, and the store
    // is done after it.
    const std::string loop = "push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                             "top: push.v local.i\npush.i 3\nset.i.v lt\nbf done\n"
                             "push: push.i 7\nstore: pop.v.i local.a\n"
                             "push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
                             "done: push.v local.a\nret.v";
    EXPECT_TRUE(Specialised(loop, "push"));
    for (const char* label : {"push", "store"})
    {
        SCOPED_TRACE(label);
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(loop, Handlers::DecodedDebug, {}, {label}), "v:real:7");
        EXPECT_EQ(g_BreakOffsets.size(), 3u);
    }
}

TEST_F(VMFastForms, ArithmeticAtTheLimits)
{
    RunRows({
        {"int32 + 1 wraps in 32 bits", "f: push.v arg.argument0\npush.i.e 1\nadd.i.v\nret.v",
         {kit::Int32(2147483647)}, "v:int32:-2147483648"},
        {"int32 * int32 wraps", "push.v arg.argument0\npush.v arg.argument1\nf: mul.v.v\npop.v.v local.r\npush.v local.r\nret.v",
         {kit::Int32(2147483647), kit::Int32(2)}, "v:int32:-2"},
        {"int32 + int64 overflows into 64 bits",
         "push.v arg.argument0\npush.v arg.argument1\nf: add.v.v\npop.v.v local.r\npush.v local.r\nret.v",
         {kit::Int32(2147483647), Int64(1)}, "v:int64:2147483648"},
        {"int64 + 1 wraps in 64 bits", "push.v arg.argument0\npush.i.e 1\nf: add.i.v\nret.v",
         {Int64(INT64_MAX)}, "v:int64:-9223372036854775808"},
        {"typed int32 sum wraps", "f: push.i 2147483647\npush.i 1\nadd.i.i\nret.i", {}, "v:real:-2147483648"},
        {"typed doubles", "push.d 0.5\npush.d 0.25\nf: sub.d.d\nret.d", {}, "v:real:0.25"},
        {"a Boolean counts as a real", "push.v arg.argument0\npush.i.e 2\nf: mul.i.v\nret.v", {kit::Bool(1)},
         "v:real:2"},
        {"a string goes to the general rules", "push.v arg.argument0\npush.i.e 2\nf: add.i.v\nret.v",
         {kit::Str("5")}, "~DoAdd :: Execution Error"},
        {"undefined is reported as the general handler does", "push.v arg.argument0\npush.i.e 2\nf: sub.i.v\nret.v",
         {kit::OfKind(VALUE_UNDEFINED)}, "~undefined value"},
        {"a result dropped by popz", "push.v arg.argument0\npush.i.e 1\nf: add.i.v\npopz.v\npush.d 3\nret.d",
         {kit::Real(1)}, "v:real:3"},
    });
}

// s = s + X with X a field of self, a global (push.v or pushglb) or a built-in (push.v or pushbltn),
// done in one dispatch where the operand holds a number; every other operand gives what the words
// one by one give, errors included.
TEST_F(VMFastForms, AFieldAGlobalOrABuiltInIntoALocal)
{
    AddRunBuiltins();
    const std::string setA = "push.v arg.argument0\npop.v.v local.a\n";
    const std::string readA = "pop.v.v local.a\npush.v local.a\nret.v";
    const auto global = [](const std::string& value) { return value + "\npop.v.v global.g\n"; };
    const auto statement = [&](const std::string& push, const char* op) {
        return setA + "f: push.v local.a\n" + push + "\n" + op + ".v.v\n" + readA;
    };
    const std::string fieldX = "push.d 2.5\nconv.d.v\npop.v.v self.x\n";
    RunRows({
        {"a field of self, beside a global of its name",
         "push.d 100\nconv.d.v\npop.v.v global.x\n" + fieldX + statement("push.v self.x", "add"), {kit::Real(2)},
         "v:real:4.5", Struct(0).pObj},
        {"a field self lacks", statement("push.v self.nope", "add"), {kit::Real(2)}, "~nope", Struct(0).pObj},
        {"a field holding a string", statement("push.v self.name", "add"), {kit::Real(2)}, "~", Struct(0).pObj},
        {"a global by push.v", global("push.d 6\nconv.d.v") + statement("push.v global.g", "sub"), {kit::Real(2)},
         "v:real:-4"},
        {"a global beside a field of self of its name",
         "push.d 6\nconv.d.v\npop.v.v global.x\n" + statement("push.v global.x", "sub"), {kit::Real(2)}, "v:real:-4",
         Struct(2.5).pObj},
        {"a global by pushglb", global("push.d 6\nconv.d.v") + statement("push.g.v global.g", "mul"), {kit::Real(2)},
         "v:real:12"},
        {"an int32 global", global("push.i 7\nconv.i.v") + statement("push.v global.g", "add"), {kit::Real(2)},
         "v:real:9"},
        {"an int32 local and a global", global("push.d 6\nconv.d.v") + statement("push.v global.g", "add"),
         {kit::Int32(2)}, "v:real:8"},
        {"a global never set", statement("push.v global.never", "add"), {kit::Real(2)}, kUnset},
        {"a string global", global("push.v arg.argument1") + statement("push.v global.g", "add"),
         {kit::Real(2), kit::Str("x")}, "~"},
        {"a local against a global", global("push.d 6\nconv.d.v") + setA +
                                         "f: push.v local.a\npush.v global.g\nset.v.v lt\nbf no\npush.d 1\nret.d\n"
                                         "no: push.d 0\nret.d",
         {kit::Real(2)}, "v:real:1"},
        {"a built-in by push.v", statement("push.v builtin.one", "add"), {kit::Real(2)}, "v:real:3.5"},
        {"a built-in by pushbltn", statement("push.b.v builtin.one", "sub"), {kit::Real(2)}, "v:real:0.5"},
        {"an int32 built-in", statement("push.v builtin.seven", "mul"), {kit::Real(2)}, "v:real:14"},
        {"a string built-in", statement("push.v builtin.text", "add"), {kit::Real(2)}, "~"},
        {"a getter that fails", statement("push.v builtin.refusing", "add"), {kit::Real(2)}, kUnset},
        {"a getter that gives nothing", statement("push.v builtin.nothing", "add"), {kit::Real(2)}, kUnset},
        {"pushbltn of a getter that fails", statement("push.b.v builtin.refusing", "add"), {kit::Real(2)},
         "v:real:2"},
        {"a built-in after a string local", statement("push.v builtin.one", "add"), {kit::Str("s")}, "~"},
    });
}

// The built-in's getter runs once a statement, with the context at the built-in's own word, in
// the run as by the words one by one; in a loop the run jumps back by itself.
TEST_F(VMFastForms, ABuiltInInARunIsReadOnceAtItsOwnWord)
{
    AddRunBuiltins();
    const std::string loop = "push.d 0\nconv.d.v\npop.v.v local.s\npush.i.e 0\npop.v.i local.i\n"
                             "top: push.v local.i\npush.i.e 3\nset.i.v lt\nbf done\n"
                             "push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                             "f: push.v local.s\nb: push.v builtin.one\nadd.v.v\npop.v.v local.s\nb top\n"
                             "done: push.v local.s\nret.v";
    const int32_t at = int32_t(Assemble(loop).Label("b"));
    ASSERT_TRUE(Specialised(loop, "f"));
    for (Handlers h : {Handlers::General, Handlers::Decoded, Handlers::DecodedDebug})
    {
        g_GetterCalls = 0;
        g_GetterOffsets.clear();
        EXPECT_EQ(Exec(loop, h), "v:real:4.5");
        EXPECT_EQ(g_GetterCalls, 3);
        EXPECT_EQ(g_GetterOffsets, std::vector<int32_t>(3, at));
    }
    // A value the run does not take, and a failed read, are read once too.
    const std::string text = "push.d 1\nconv.d.v\npop.v.v local.s\nf: push.v local.s\nb: push.v builtin.%s\n"
                             "add.v.v\npop.v.v local.s\npush.v local.s\nret.v";
    for (const char* name : {"seven", "text", "refusing"})
    {
        SCOPED_TRACE(name);
        std::string block = text;
        block.replace(block.find("%s"), 2, name);
        const int32_t word = int32_t(Assemble(block).Label("b"));
        for (Handlers h : {Handlers::General, Handlers::Decoded})
        {
            g_GetterCalls = 0;
            g_GetterOffsets.clear();
            Exec(block, h);
            EXPECT_EQ(g_GetterCalls, 1);
            EXPECT_EQ(g_GetterOffsets, std::vector<int32_t>(1, word));
        }
    }
}

TEST_F(VMFastForms, ComparisonsAndBranches)
{
    const std::string toEnd = "push.v arg.argument0\npush.i 3\nf: set.i.v lt\nbf end\npush.d 1\nret.d\nend:";
    const std::string trueToEnd = "push.v arg.argument0\npush.i 3\nf: set.i.v lt\nbt end\npush.d 1\nret.d\nend:";
    RunRows({
        {"bf taken to the end of the block", toEnd, {kit::Real(5)}, "nothing"},
        {"bf not taken", toEnd, {kit::Real(1)}, "v:real:1"},
        {"bt taken to the end of the block", trueToEnd, {kit::Real(1)}, "nothing"},
        {"bt not taken", trueToEnd, {kit::Real(5)}, "v:real:1"},
        {"equal within the epsilon", "push.v arg.argument0\npush.i 3\nf: set.i.v eq\nret.b", {kit::Real(3.000001)},
         "v:bool:1"},
        {"NaN against NaN", "push.v arg.argument0\npush.v arg.argument0\nf: set.v.v eq\nret.b", {kit::Real(NAN)},
         "v:bool:0"},
        {"infinity against infinity", "push.v arg.argument0\npush.v arg.argument0\nf: set.v.v eq\nret.b",
         {kit::Real(INFINITY)}, "v:bool:1"},
        {"int32 against int32", "push.v arg.argument0\npush.i 3\nf: set.i.v ge\nret.b", {kit::Int32(3)}, "v:bool:1"},
        {"a string goes to the general rules", toEnd, {kit::Str("2")}, "v:real:1"},
        {"a branch out of the block reports as the branch", "push.v arg.argument0\npush.i 3\nf: set.i.v lt\nbf +100\nret.i",
         {kit::Real(5)}, "~lies outside the code"},
    });
}

TEST_F(VMFastForms, FieldsOfSelfAndOfAStructOnTheStack)
{
    const RValue s = Struct(2.5);
    RunRows({
        {"a field read", "f: push.v arg.argument0\npush.v stacktop.x\nret.v", {s}, "v:real:2.5"},
        {"a string field", "f: push.v arg.argument0\npush.v stacktop.name\nret.v", {s}, "v:string:'s'"},
        {"a field the struct lacks", "f: push.v arg.argument0\npush.v stacktop.nope\nret.v", {s}, "~nope"},
        {"a target that is no struct", "f: push.v arg.argument0\npush.v stacktop.x\nret.v", {kit::Real(5)},
         "~Unable to find instance for object index 5"},
        {"a field written", "push.d 4\nconv.d.v\nf: push.v arg.argument0\npop.v.v stacktop.x\n"
                            "push.v arg.argument0\npush.v stacktop.x\nret.v",
         {Struct(1)}, "v:real:4"},
        {"a string field overwritten", "push.d 4\nconv.d.v\nf: push.v arg.argument0\npop.v.v stacktop.name\n"
                                       "push.v arg.argument0\npush.v stacktop.name\nret.v",
         {Struct(1)}, "v:real:4"},
        {"a struct held in a local", "push.v arg.argument0\npop.v.v local.s\nf: push.v local.s\npush.v stacktop.x\nret.v",
         {s}, "v:real:2.5"},
        {"self's fields", "push.d 2.5\nconv.d.v\npop.v.v self.x\nf: push.v self.x\npush.v self.x\nadd.v.v\npop.v.v self.x\npush.v self.x\nret.v", {},
         "v:real:5", Struct(2.5).pObj},
        {"a field self lacks", "f: push.v self.x\npush.v self.nope\nadd.v.v\nret.v", {}, "~nope", Struct(2.5).pObj},
    });
}

TEST_F(VMFastForms, EachFrameFindsItsOwnLocals)
{
    // self_call(n): n < 0 gives 0; n == 0 reads its own a, never set; n > 0 sets a = 7 and
    // gives a + self_call(n - 1).
    AddScript("push.v arg.argument0\npush.i.e 0\nset.i.v lt\nbf notneg\npush.i.e 0\nconv.i.v\nret.v\n"
              "notneg: push.v arg.argument0\npush.i.e 0\nset.i.v gt\nbf zero\n"
              "push.d 7\nconv.d.v\npop.v.v local.a\npush.v local.a\npush.v arg.argument0\npush.i.e 1\nsub.i.v\n"
              "call.i 100000 1\nadd.v.v\nret.v\n"
              "zero: push.v local.a\nret.v");
    const std::string setA = "push.d 3\nconv.d.v\nf: pop.v.v local.a\npush.v local.a\npopz.v\n";
    RunRows({
        {"a callee's local of the caller's id is unset", setA + "push.i.e 0\nconv.i.v\ncall.i 100000 1\nret.v", {},
         kUnset},
        {"and so is its callee's", setA + "push.i.e 1\nconv.i.v\ncall.i 100000 1\nret.v", {}, kUnset},
        {"the caller's cells are found again after the return",
         setA + "push.i.e -1\nconv.i.v\ncall.i 100000 1\npopz.v\npush.v local.a\npush.v local.a\nadd.v.v\nret.v", {},
         "v:real:6"},
    });
}

TEST_F(VMFastForms, ABreakpointPatchedIntoAFusedPairStopsTheDebuggersLoop)
{
    // A loop of three passes; each word of its fused runs in turn is patched (the first of a run
    // goes to the break handler from the loop itself, a later one ends the run before it).
    const std::string text = "push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                             "top: push.v local.i\nsecond_push: push.i 3\ncompare: set.i.v lt\nbranch: bf done\n"
                             "increment: push.v local.i\nstep: push.i.e 1\nsum: add.i.v\nstore: pop.v.v local.i\nb top\n"
                             "done: push.v local.i\nret.v";
    for (const char* first : {"top", "compare", "increment", "sum"})
        EXPECT_TRUE(Specialised(text, first)) << first;
    struct Case
    {
        const char* label;
        size_t hits;
    };
    const Case cases[] = {{"second_push", 4}, {"compare", 4}, {"branch", 4},
                          {"step", 3},        {"sum", 3},     {"store", 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {}, {c.label}), "v:real:3");
        EXPECT_EQ(g_BreakOffsets.size(), c.hits) << "the breakpoint is met on every pass";
    }
}
} // namespace

namespace
{
// Runs done in registers: two pushes of locals or numbers, one or two operators and a store or a
// popz (with the "b" after it), or a comparison and its branch. Each row's run at f: must give
// what its instructions give one by one, also where it has to leave them to their parts.
TEST_F(VMFastForms, RunsInRegisters)
{
    const std::string setA = "push.v arg.argument0\npop.v.v local.a\n";
    const std::string setB = "push.v arg.argument1\npop.v.v local.b\n";
    const std::string compare = setA + "f: push.v local.a\npush.i 3\nset.i.v lt\nbf end\npush.d 1\nret.d\nend:";
    const std::string compareTrue = setA + "f: push.v local.a\npush.i 3\nset.i.v lt\nbt end\npush.d 1\nret.d\nend:";
    const std::string twoOps = setA + setB + "f: push.v local.a\npush.v local.b\nmul.v.v\npush.v local.a\nadd.v.v\n"
                                             "pop.v.v local.a\npush.v local.a\nret.v";
    RunRows({
        {"int32 + 1 wraps in 32 bits",
         setA + "f: push.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\npush.v local.a\nret.v",
         {kit::Int32(2147483647)}, "v:int32:-2147483648"},
        {"an int64 local goes by parts",
         setA + "f: push.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\npush.v local.a\nret.v",
         {Int64(INT64_MAX)}, "v:int64:-9223372036854775808"},
        {"int32 + int32 * int32 wrapping", twoOps, {kit::Int32(65536), kit::Int32(65536)}, "v:int32:65536"},
        {"reals, one operator after the other", twoOps, {kit::Real(1.5), kit::Real(4)}, "v:real:7.5"},
        {"an int32 and a real make a real", twoOps, {kit::Int32(3), kit::Real(0.5)}, "v:real:4.5"},
        {"a Boolean local counts as a real",
         setA + "f: push.v local.a\npush.i.e 2\nmul.i.v\npop.v.v local.r\npush.v local.r\nret.v", {kit::Bool(1)},
         "v:real:2"},
        {"a string local goes by parts", twoOps, {kit::Str("x"), kit::Real(2)}, "~DoMul"},
        {"a local that is unset", "f: push.v local.nope\npush.i.e 1\nadd.i.v\npop.v.v local.r\npush.v local.r\nret.v", {},
         kUnset},
        {"a store into a local not made yet",
         setA + "f: push.v local.a\npush.v local.a\nsub.v.v\npop.v.v local.fresh\npush.v local.fresh\nret.v",
         {kit::Real(2)}, "v:real:0"},
        {"a store over a string", setA + setB + "f: push.v local.b\npush.i.e 1\nadd.i.v\npop.v.v local.a\npush.v local.a\nret.v",
         {kit::Str("x"), kit::Real(2)}, "v:real:3"},
        {"a result dropped by popz", setA + "f: push.v local.a\npush.i.e 1\nadd.i.v\npopz.v\npush.v local.a\nret.v",
         {kit::Real(4)}, "v:real:4"},
        {"typed numbers dropped by popz", "f: push.i 3\npush.i 4\nmul.i.i\npush.i 5\nadd.i.i\npopz.i\npush.d 2\nret.d", {},
         "v:real:2"},
        {"a b after the store, to the end of the block",
         setA + "f: push.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\nb end\npush.d 9\nret.d\nend:", {kit::Real(1)},
         "nothing"},
        {"bf taken to the end of the block", compare, {kit::Real(5)}, "nothing"},
        {"bf not taken", compare, {kit::Real(1)}, "v:real:1"},
        {"bt taken to the end of the block", compareTrue, {kit::Real(1)}, "nothing"},
        {"an int32 local against an int32", compare, {kit::Int32(2)}, "v:real:1"},
        {"NaN against NaN goes by parts",
         setA + "f: push.v local.a\npush.v local.a\nset.v.v eq\nbt yes\npush.d 0\nret.d\nyes: push.d 1\nret.d",
         {kit::Real(NAN)}, "v:real:0"},
        {"a string local against a number goes by parts", compare, {kit::Str("2")}, "v:real:1"},
        {"a loop: s += i while i < 5",
         "push.i.e 0\nconv.i.v\npop.v.v local.s\npush.i.e 0\nconv.i.v\npop.v.v local.i\n"
         "f: push.v local.i\npush.i 5\nset.i.v lt\nbf done\npush.v local.s\npush.v local.i\nadd.v.v\npop.v.v local.s\n"
         "push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb f\ndone: push.v local.s\nret.v",
         {}, "v:real:10"},
    });
}

// A breakpoint patched over any word of a run in registers stops the debugger's loop there.
TEST_F(VMFastForms, ABreakpointPatchedIntoARunInRegisters)
{
    const std::string text = "push.i.e 0\nconv.i.v\npop.v.v local.i\npush.i.e 0\nconv.i.v\npop.v.v local.s\n"
                             "top: push.v local.i\nbound: push.i 3\ncompare: set.i.v lt\nbranch: bf done\n"
                             "body: push.v local.s\nsecond: push.v local.i\nmul: mul.v.v\nthird: push.i.e 2\n"
                             "add: add.i.v\nstore: pop.v.v local.s\n"
                             "step: push.v local.i\none: push.i.e 1\nsum: add.i.v\nagain: pop.v.v local.i\njump: b top\n"
                             "done: push.v local.s\nret.v";
    for (const char* first : {"top", "body", "step"})
        EXPECT_TRUE(Specialised(text, first)) << first;
    EXPECT_EQ(Exec(text, Handlers::General, {}), "v:real:10"); // s = s * i + 2 for i = 0, 1, 2
    EXPECT_EQ(Exec(text, Handlers::Decoded, {}), "v:real:10");
    struct Case
    {
        const char* label;
        size_t hits;
    };
    const Case cases[] = {{"bound", 4}, {"compare", 4}, {"branch", 4}, {"second", 3}, {"mul", 3}, {"third", 3},
                          {"add", 3},   {"store", 3},   {"one", 3},    {"sum", 3},    {"again", 3}, {"jump", 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {}, {c.label}), "v:real:10");
        EXPECT_EQ(g_BreakOffsets.size(), c.hits) << "the breakpoint is met on every pass";
    }
}
} // namespace

namespace
{
// A run whose first push is an argument: a given argument is read from the argument array, a
// missing one, or one of another sort, goes by parts.
TEST_F(VMFastForms, RunsInRegistersFromAnArgument)
{
    const std::string compare = "f: push.v arg.argument0\npush.i.e 2\nset.i.v lt\nbf end\npush.d 1\nret.d\nend:";
    const std::string sum = "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\npop.v.v local.r\npush.v local.r\nret.v";
    const std::string missing = "f: push.v arg.argument3\npush.i.e 1\nsub.i.v\npop.v.v local.r\npush.v local.r\nret.v";
    RunRows({
        {"bf taken to the end of the block", compare, {kit::Real(5)}, "nothing"},
        {"bf not taken", compare, {kit::Int32(1)}, "v:real:1"},
        {"an argument less one, stored in a local not made yet", sum, {kit::Int32(-2147483647 - 1)},
         "v:int32:2147483647"},
        {"a string argument goes by parts", sum, {kit::Str("x")}, "~unable to convert string"},
        {"an argument that was not given goes by parts", missing, {kit::Real(1)}, "~DoSub"},
    });
}
} // namespace

namespace
{
// A run that reads the local once, so that its cell is cached when the run after it starts: the
// real form of a run only takes cells found before.
std::string Warm(const char* local)
{
    return std::string("push.v local.") + local + "\npush.i.e 0\nadd.i.v\npopz.v\n";
}

// Runs on locals that hold reals (the cells found before): each row's run at f: must give what
// its instructions give one by one, also where a local of another kind, a NaN or a store into a
// cell of another sort makes it hand over.
TEST_F(VMFastForms, RunsOnReals)
{
    const std::string setA = "push.v arg.argument0\npop.v.v local.a\n";
    const std::string setB = "push.v arg.argument1\npop.v.v local.b\n";
    const std::string warmAB = setA + setB + Warm("a") + Warm("b");
    const std::string show = "push.v local.a\nret.v";
    std::vector<Row> rows = {
        {"s = s + i, back into the first push's cell",
         warmAB + "f: push.v local.a\npush.v local.b\nadd.v.v\npop.v.v local.a\n" + show, {kit::Real(1.5), kit::Real(2)},
         "v:real:3.5"},
        {"into another local holding a real",
         warmAB + "f: push.v local.a\npush.v local.b\nsub.v.v\npop.v.v local.b\npush.v local.b\nret.v",
         {kit::Real(1.5), kit::Real(2)}, "v:real:-0.5"},
        {"into a local not made yet",
         setA + Warm("a") + "f: push.v local.a\npush.i 3\nmul.i.v\npop.v.v local.fresh\npush.v local.fresh\nret.v",
         {kit::Real(1.5)}, "v:real:4.5"},
        {"into a local holding a string",
         setA + setB + Warm("a") + "f: push.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.b\npush.v local.b\nret.v",
         {kit::Real(2), kit::Str("x")}, "v:real:3"},
        {"a real past the int32 limit stays a real",
         setA + Warm("a") + "f: push.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\n" + show,
         {kit::Real(2147483647)}, "v:real:2147483648"},
        {"an int32 local at the limit wraps in 32 bits",
         setA + Warm("a") + "f: push.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\n" + show,
         {kit::Int32(2147483647)}, "v:int32:-2147483648"},
        {"an int32 second local with a real first",
         warmAB + "f: push.v local.a\npush.v local.b\nmul.v.v\npop.v.v local.a\n" + show,
         {kit::Real(1.5), kit::Int32(2)}, "v:real:3"},
        {"a Boolean second local", warmAB + "f: push.v local.a\npush.v local.b\nadd.v.v\npop.v.v local.a\n" + show,
         {kit::Real(1.5), kit::Bool(1)}, "v:real:2.5"},
        {"a second local that is unset",
         setA + Warm("a") + "f: push.v local.a\npush.v local.nope\nadd.v.v\npop.v.v local.a\n" + show,
         {kit::Real(1)}, kUnset},
        {"a pushed double", setA + Warm("a") + "f: push.v local.a\npush.d 0.25\nsub.d.v\npop.v.v local.a\n" + show,
         {kit::Real(1)}, "v:real:0.75"},
        {"a pushed int32", setA + Warm("a") + "f: push.v local.a\npush.i -3\nmul.i.v\npop.v.v local.a\n" + show,
         {kit::Real(0.5)}, "v:real:-1.5"},
        {"two operators, the third push a local",
         warmAB + "f: push.v local.a\npush.v local.b\nmul.v.v\npush.v local.a\nadd.v.v\npop.v.v local.b\n"
                  "push.v local.b\nret.v",
         {kit::Real(1.5), kit::Real(4)}, "v:real:7.5"},
        {"a result dropped by popz", setA + Warm("a") + "f: push.v local.a\npush.i.e 1\nadd.i.v\npopz.v\n" + show,
         {kit::Real(4)}, "v:real:4"},
        {"a b after the store, to the end of the block",
         setA + Warm("a") + "f: push.v local.a\npush.i.e 1\nadd.i.v\npop.v.v local.a\nb end\npush.d 9\nret.d\nend:",
         {kit::Real(1)}, "nothing"},
        {"bf taken to the end of the block",
         setA + Warm("a") + "f: push.v local.a\npush.i 3\nset.i.v lt\nbf end\npush.d 1\nret.d\nend:", {kit::Real(5)},
         "nothing"},
        {"bf not taken", setA + Warm("a") + "f: push.v local.a\npush.i 3\nset.i.v lt\nbf end\npush.d 1\nret.d\nend:",
         {kit::Real(1)}, "v:real:1"},
        {"NaN against a pushed double goes by parts",
         setA + Warm("a") + "f: push.v local.a\npush.d 3\nset.d.v lt\nbf end\npush.d 1\nret.d\nend:",
         {kit::Real(NAN)}, "nothing"},
        {"NaN against a pushed int32",
         setA + Warm("a") + "f: push.v local.a\npush.i 3\nset.i.v ge\nbt end\npush.d 1\nret.d\nend:", {kit::Real(NAN)},
         "v:real:1"},
        {"NaN against a NaN local", warmAB + "f: push.v local.a\npush.v local.b\nset.v.v ne\nbt end\npush.d 1\nret.d\nend:",
         {kit::Real(NAN), kit::Real(NAN)}, "nothing"},
    };
    // Each comparison kind on either side of the epsilon and within it, against 3.
    struct Decision
    {
        const char* kind;
        bool below, within, above; // 2, 3.000001, 4
    };
    const Decision decisions[] = {{"lt", true, false, false}, {"le", true, true, false}, {"eq", false, true, false},
                                  {"ne", true, false, true},  {"ge", false, true, true}, {"gt", false, false, true}};
    for (const Decision& d : decisions)
    {
        const std::string text = setA + Warm("a") + "f: push.v local.a\npush.i 3\nset.i.v " + d.kind +
                                 "\nbt yes\npush.d 0\nret.d\nyes: push.d 1\nret.d";
        const bool outcomes[] = {d.below, d.within, d.above};
        const double values[] = {2, 3.000001, 4};
        for (int k = 0; k < 3; ++k)
        {
            m_names.push_back(std::string(d.kind) + " " + std::to_string(values[k]));
            rows.push_back({m_names.back().c_str(), text, {kit::Real(values[k])}, outcomes[k] ? "v:real:1" : "v:real:0"});
        }
    }
    RunRows(rows);
}

// A breakpoint patched over any word of a run on reals stops the debugger's loop there.
TEST_F(VMFastForms, ABreakpointPatchedIntoARunOnReals)
{
    const std::string text = "push.d 0\npop.v.d local.i\npush.d 0\npop.v.d local.s\n"
                             "top: push.v local.i\nbound: push.i 3\ncompare: set.i.v lt\nbranch: bf done\n"
                             "body: push.v local.s\nsecond: push.v local.i\nsum: add.v.v\nstore: pop.v.v local.s\n"
                             "step: push.v local.i\none: push.i.e 1\nplus: add.i.v\nagain: pop.v.v local.i\njump: b top\n"
                             "done: push.v local.s\nret.v";
    for (const char* first : {"top", "body", "step"})
        EXPECT_TRUE(Specialised(text, first)) << first;
    EXPECT_EQ(Exec(text, Handlers::General, {}), "v:real:3");
    EXPECT_EQ(Exec(text, Handlers::Decoded, {}), "v:real:3");
    struct Case
    {
        const char* label;
        size_t hits;
    };
    const Case cases[] = {{"top", 4},    {"bound", 4}, {"compare", 4}, {"branch", 4}, {"body", 3},
                          {"second", 3}, {"sum", 3},   {"store", 3},   {"step", 3},   {"one", 3},
                          {"plus", 3},   {"again", 3}, {"jump", 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {}, {c.label}), "v:real:3");
        EXPECT_EQ(g_BreakOffsets.size(), c.hits) << "the breakpoint is met on every pass";
    }
}

// push.i.e then conv.i.v as the second push of a run after a local: the run reads the integer
// as the typed push would, and every kind of local and end gives what the words one by one give.
TEST_F(VMFastForms, AnImmediateMadeAValueInsideARun)
{
    const std::string setA = "push.v arg.argument0\npop.v.v local.a\n";
    const auto run = [&](const char* op, const char* end) {
        return setA + Warm("a") + "f: push.v local.a\npush.i.e 3\nconv.i.v\n" + op + ".v.v\n" + end;
    };
    const std::string back = "pop.v.v local.a\npush.v local.a\nret.v";
    RunRows({
        {"a real, add, into the same local", run("add", back.c_str()), {kit::Real(2.5)}, "v:real:5.5"},
        {"a real, sub, into another local", run("sub", "pop.v.v local.b\npush.v local.b\nret.v"), {kit::Real(2.5)},
         "v:real:-0.5"},
        {"a real, mul, dropped", run("mul", "popz.v\npush.v local.a\nret.v"), {kit::Real(2.5)}, "v:real:2.5"},
        {"an int32, made a real by the real", run("mul", back.c_str()), {kit::Int32(7)}, "v:real:21"},
        {"an int32 at the top of its range", run("add", back.c_str()), {kit::Int32(2147483646)}, "v:real:2147483649"},
        {"a Boolean", run("add", back.c_str()), {kit::Bool(1)}, "v:real:4"},
        {"a string", run("add", back.c_str()), {kit::Str("x")}, "~DoAdd :: Execution Error"},
        {"an unset local",
         "f: push.v local.a\npush.i.e 3\nconv.i.v\nadd.v.v\npop.v.v local.a\npush.v local.a\nret.v", {}, kUnset},
    });
}

// A breakpoint on each word of such a run, the conversion's included, stops the debugger's loop
// on every pass.
TEST_F(VMFastForms, ABreakpointPatchedIntoARunOfAnImmediateValue)
{
    const std::string text = "push.d 0\npop.v.d local.i\npush.d 0.5\npop.v.d local.s\n" + Warm("s") +
                             "top: push.v local.i\npush.i 3\nset.i.v lt\nbf done\n"
                             "body: push.v local.s\nk: push.i.e 2\nconv: conv.i.v\nsum: add.v.v\nstore: pop.v.v local.s\n"
                             "push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
                             "done: push.v local.s\nret.v";
    EXPECT_TRUE(Specialised(text, "body"));
    EXPECT_EQ(Exec(text, Handlers::General, {}), "v:real:6.5");
    EXPECT_EQ(Exec(text, Handlers::Decoded, {}), "v:real:6.5");
    for (const char* label : {"body", "k", "conv", "sum", "store"})
    {
        SCOPED_TRACE(label);
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {}, {label}), "v:real:6.5");
        EXPECT_EQ(g_BreakOffsets.size(), 3u) << "the breakpoint is met on every pass";
    }
}

// A loop's step `i = i + k; b top` whose jump lands on the test of the same local is done with
// that test in one dispatch; each row counts the passes (c) and must count what the instructions
// count one by one, also where the test hands over to its own handler after the step.
TEST_F(VMFastForms, LoopStepsWithTheirTests)
{
    const std::string setI = "push.v arg.argument0\npop.v.v local.i\n";
    const std::string setN = "push.v arg.argument1\npop.v.v local.n\n";
    const std::string count = "push.d 0\npop.v.d local.c\n" + Warm("c") + Warm("i");
    const std::string body = "push.v local.c\npush.i.e 1\nadd.i.v\npop.v.v local.c\n";
    const std::string done = "done: push.v local.c\nret.v";
    // A loop: the test at top (its bound push, comparison and branch), the body, the step at f:.
    const auto loop = [&](const std::string& set, const std::string& test, const std::string& step,
                          const std::string& extra = "") {
        return set + count + "top: push.v local.i\n" + test + " done\n" + body + extra + "f: push.v local.i\n" + step +
               "\npop.v.v local.i\nb top\n" + done;
    };
    const std::string plusOne = "push.i.e 1\nadd.i.v";
    std::vector<Row> rows = {
        {"a bound in a local, found by the test's own handler first",
         loop(setI + setN, "push.v local.n\nset.v.v lt\nbf", plusOne), {kit::Real(0), kit::Real(5)}, "v:real:5"},
        {"a bound in a local, cached",
         loop(setI + setN + Warm("n"), "push.v local.n\nset.v.v lt\nbf", plusOne), {kit::Real(0), kit::Real(5)},
         "v:real:5"},
        {"a push.i bound, past the chain's length", loop(setI, "push.i 1000\nset.i.v lt\nbf", plusOne), {kit::Real(0)},
         "v:real:1000"},
        {"a push.i.e bound, le", loop(setI, "push.i.e 3\nset.i.v le\nbf", plusOne), {kit::Real(0)}, "v:real:4"},
        {"a push.d bound", loop(setI, "push.d 2.5\nset.d.v lt\nbf", plusOne), {kit::Real(0)}, "v:real:3"},
        {"a bound within the epsilon", loop(setI, "push.d 3.000001\nset.d.v lt\nbf", plusOne), {kit::Real(0)},
         "v:real:3"},
        {"a step down, gt", loop(setI, "push.i.e 0\nset.i.v gt\nbf", "push.i.e 1\nsub.i.v"), {kit::Real(5)},
         "v:real:5"},
        {"a step of 2 to ne", loop(setI, "push.i.e 6\nset.i.v ne\nbf", "push.i.e 2\nadd.i.v"), {kit::Real(0)},
         "v:real:3"},
        {"an exit by bt", loop(setI, "push.i.e 4\nset.i.v ge\nbt", plusOne), {kit::Real(1)}, "v:real:3"},
        {"an eq test", loop(setI, "push.i.e 1\nset.i.v eq\nbt", plusOne), {kit::Real(-2)}, "v:real:3"},
        {"a bound that turns NaN in the body",
         loop(setI + setN + Warm("n") + "push.v arg.argument2\npop.v.v local.m\n", "push.v local.n\nset.v.v lt\nbf",
              plusOne, "push.v local.m\npop.v.v local.n\n"),
         {kit::Real(0), kit::Real(5), kit::Real(NAN)}, "v:real:1"},
        {"a bound that holds an int32", loop(setI + setN + Warm("n"), "push.v local.n\nset.v.v lt\nbf", plusOne),
         {kit::Real(0), kit::Int32(4)}, "v:real:4"},
        {"a step on an int32", loop(setI, "push.i.e 5\nset.i.v lt\nbf", plusOne), {kit::Int32(0)}, "v:real:5"},
        {"a Boolean bound", loop(setI + setN + Warm("n"), "push.v local.n\nset.v.v lt\nbf", plusOne),
         {kit::Real(0), kit::Bool(1)}, "v:real:1"},
        {"a test of another local",
         setI + setN + count + Warm("n") + "top: push.v local.n\npush.i.e 3\nset.i.v lt\nbf done\n" + body +
             "push.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\nf: push.v local.i\n" + plusOne +
             "\npop.v.v local.i\nb top\n" + done,
         {kit::Real(0), kit::Real(0)}, "v:real:3"},
        {"an exit to the end of the block",
         setI + count + "top: push.v local.i\npush.i.e 3\nset.i.v lt\nbf end\n" + body + "f: push.v local.i\n" +
             plusOne + "\npop.v.v local.i\nb top\nend:",
         {kit::Real(0)}, "nothing"},
    };
    RunRows(rows);
}

// The fused test decides by the comparison that falls through: a bt's is the complement of its own.
// Each kind with bf and with bt, against a bound met exactly and one within the epsilon of it;
// each row counts the passes (c) of a loop from i by steps of one up or down.
TEST_F(VMFastForms, LoopTestsLeaveByEitherBranchOfEachComparison)
{
    struct Loop
    {
        const char* kind;
        const char* branch;
        int start;
        bool down;
        const char* nearBound; // within the epsilon of 3
        int passes;            // with either bound
    };
    const Loop loops[] = {
        {"lt", "bf", 0, false, "3.000001", 3}, {"ge", "bt", 0, false, "3.000001", 3},
        {"le", "bf", 0, false, "2.999999", 4}, {"gt", "bt", 0, false, "2.999999", 4},
        {"ge", "bf", 5, true, "3.000001", 3},  {"lt", "bt", 5, true, "3.000001", 3},
        {"gt", "bf", 5, true, "2.999999", 2},  {"le", "bt", 5, true, "2.999999", 2},
        {"eq", "bf", 3, false, "3.000001", 1}, {"ne", "bt", 3, false, "3.000001", 1},
        {"ne", "bf", 0, false, "3.000001", 3}, {"eq", "bt", 0, false, "3.000001", 3},
    };
    std::vector<Row> rows;
    for (const Loop& l : loops)
    {
        const std::string step = l.down ? "push.i.e 1\nsub.i.v" : "push.i.e 1\nadd.i.v";
        const std::string start = "push.d " + std::to_string(l.start) + "\npop.v.d local.i\n";
        for (const std::string& bound : {std::string("push.i.e 3\nset.i.v "), "push.d " + std::string(l.nearBound) + "\nset.d.v "})
        {
            const std::string text = start + "push.d 0\npop.v.d local.c\n" + Warm("c") + Warm("i") +
                                     "top: push.v local.i\n" + bound + l.kind + "\n" + l.branch + " done\n" +
                                     "push.v local.c\npush.i.e 1\nadd.i.v\npop.v.v local.c\n" + "f: push.v local.i\n" +
                                     step + "\npop.v.v local.i\nb top\ndone: push.v local.c\nret.v";
            m_names.push_back(std::string(l.branch) + " " + l.kind + ", " + bound.substr(0, bound.find('\n')));
            rows.push_back({m_names.back().c_str(), text, {}, "v:real:" + std::to_string(l.passes)});
        }
    }
    RunRows(rows);
}

// Runs done by their checked form (integers, constants) dispatch the next instruction themselves:
// chains longer than the chain's length, in a loop and in a straight block, end where the
// instructions one by one end.
TEST_F(VMFastForms, RunsByTheirCheckedFormGoOnPastTheChainsLength)
{
    std::string typed;
    for (int k = 0; k < 100; ++k)
        typed += std::string(k == 0 ? "f: " : "") + "push.i 3\npush.i 4\nmul.i.i\npush.i 5\nadd.i.i\npopz.i\n";
    RunRows({
        {"an int32 loop of 1000 passes",
         "push.v arg.argument0\npop.v.v local.i\ntop: push.v local.i\npush.i 1000\nset.i.v lt\nbf done\n"
         "f: push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\ndone: push.v local.i\nret.v",
         {kit::Int32(0)}, "v:int32:1000"},
        {"100 typed runs one after the other", typed + "push.d 2\nret.d", {}, "v:real:2"},
        {"typed runs up to the end of the block", typed, {}, "nothing"},
    });
}

// Runs of three constants into a popz, by the form pre-decoding saw for all three pushes or by
// the form that tells them apart: each goes on at the instruction after its popz, also where the
// dropped value wrapped; a breakpoint over any of the run's words is met in the debugger's loop.
TEST_F(VMFastForms, ConstantRunsIntoAPopzGoOnAfterIt)
{
    const std::string after = "push.d 2\nret.d";
    RunRows({
        {"three push.i", "f: push.i 3\npush.i 4\nmul.i.i\npush.i 5\nadd.i.i\npopz.i\n" + after, {}, "v:real:2"},
        {"three push.d", "f: push.d 3.5\npush.d 4.25\nmul.d.d\npush.d 5\nsub.d.d\npopz.d\n" + after, {}, "v:real:2"},
        {"a product that wraps", "f: push.i 2147483647\npush.i 2\nmul.i.i\npush.i 1\nadd.i.i\npopz.i\n" + after, {},
         "v:real:2"},
        {"a push.i.e third", "f: push.i 3\npush.i 4\nmul.i.i\npush.i.e 5\nadd.i.i\npopz.i\n" + after, {},
         "v:real:2"},
        {"a push.i.e first", "f: push.i.e 3\npush.i 4\nmul.i.i\npush.i 5\nadd.i.i\npopz.i\n" + after, {},
         "v:real:2"},
        {"at the end of the block", "push.d 1\npopz.d\nf: push.i 3\npush.i 4\nmul.i.i\npush.i 5\nadd.i.i\npopz.i",
         {}, "nothing"},
    });
    for (const std::string& run : {std::string("a: push.i 3\nb: push.i 4\nc: mul.i.i\nd: push.i 5\ne: add.i.i\ng: popz.i\n"),
                                   std::string("a: push.d 3\nb: push.d 4\nc: mul.d.d\nd: push.d 5\ne: add.d.d\ng: popz.d\n")})
        for (const char* label : {"a", "b", "c", "d", "e", "g"})
        {
            SCOPED_TRACE(run + label);
            g_BreakOffsets.clear();
            EXPECT_EQ(Exec(run + "push.d 2\nret.d", Handlers::DecodedDebug, {}, {label}), "v:real:2");
            EXPECT_EQ(g_BreakOffsets.size(), 1u);
        }
}

// The one-load size tables, against the decoding: every opcode byte, operand flag and type pair;
// the debugger's gives 0 exactly for the words its loop looks at.
TEST(VMInstructionSizes, EveryWordHasItsDecodedSize)
{
    int wrong = 0, wrongInDebugger = 0;
    for (uint32_t high = 0; high < 65536; ++high)
    {
        const uint32_t w = high << 16 | 0xA5C3;
        wrong += VM_InstructionSize(w) != int32_t(VMI_Size(w));
        wrongInDebugger += VM_DebugInstructionSize(w) != (VM_DebugLooksAt(w) ? 0 : int32_t(VMI_Size(w)));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongInDebugger, 0);
    EXPECT_EQ(VM_DebugInstructionSize(VMI_DEBUG_BREAK), 0);
}

// A breakpoint over a word of a test that leaves by bt is met on every pass of the fused loop.
TEST_F(VMFastForms, ABreakpointPatchedIntoATestThatLeavesByBt)
{
    const std::string text = "push.d 0\npop.v.d local.i\n"
                             "top: push.v local.i\nbound: push.i 3\ncompare: set.i.v ge\nbranch: bt done\n"
                             "step: push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
                             "done: push.v local.i\nret.v";
    EXPECT_TRUE(Specialised(text, "step"));
    for (const char* label : {"top", "bound", "compare", "branch"})
    {
        SCOPED_TRACE(label);
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {}, {label}), "v:real:3");
        EXPECT_EQ(g_BreakOffsets.size(), 4u) << "the breakpoint is met on every pass";
    }
}

// Breakpoints written while the debugger's loop runs, as a debugger writes them and says so
// (VM_BreakpointsChanged): one set or cleared by a callback, a step's stop planted over a later
// word. The loop runs a block it looked over and found free of breakpoints by the plain forms;
// what is written after the look must still be met where it is written.
struct Planting
{
    const uint8_t* triggerBytes = nullptr; // null: the block the trigger is met in
    int32_t trigger = -1;                  // the offset whose breakpoint writes
    uint32_t triggerWord = 0;              // the trigger's own word, put back when it is one-shot
    bool oneShot = false;
    uint8_t* bytes = nullptr;              // null: the trigger's block
    int32_t at = -1;                       // where the planted breakpoint goes; -1: none
    uint32_t original = 0;
    bool planted = false;
    int32_t hits = 0;
};
Planting g_Plant;

uint8_t* PlantingBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    Planting& p = g_Plant;
    if (p.planted && exec->pCodeBytes == p.bytes && exec->currentOffset == p.at)
    {
        ++p.hits;
        exec->nextOffset = p.at + int32_t(VMI_Size(p.original));
        return g_VMHandlers.slot[VMI_Slot(p.original)](p.original, sp, operand, exec);
    }
    const bool trigger = exec->currentOffset == p.trigger && (p.triggerBytes == nullptr || exec->pCodeBytes == p.triggerBytes);
    if (trigger && p.oneShot)
    {
        uint8_t* at = const_cast<uint8_t*>(exec->pCodeBytes) + p.trigger;
        memcpy(at, &p.triggerWord, 4);
        exec->nextOffset = p.trigger + int32_t(VMI_Size(p.triggerWord));
        sp = g_VMHandlers.slot[VMI_Slot(p.triggerWord)](p.triggerWord, sp, operand, exec);
    }
    if (trigger && !p.planted && p.at >= 0)
    {
        if (p.bytes == nullptr) p.bytes = const_cast<uint8_t*>(exec->pCodeBytes);
        memcpy(&p.original, p.bytes + p.at, 4);
        memcpy(p.bytes + p.at, &VMI_DEBUG_BREAK, 4);
        p.planted = true;
    }
    if (trigger)
    {
        VM_BreakpointsChanged();
        if (p.oneShot) return sp;
    }
    return DebuggerBreak(w, sp, operand, exec);
}

// The loop of ABreakpointPatchedIntoARunOnReals, and how often each of its words runs.
const std::string kPlantLoop = "push.d 0\npop.v.d local.i\npush.d 0\npop.v.d local.s\n"
                               "top: push.v local.i\nbound: push.i 3\ncompare: set.i.v lt\nbranch: bf done\n"
                               "body: push.v local.s\nsecond: push.v local.i\nsum: add.v.v\nstore: pop.v.v local.s\n"
                               "step: push.v local.i\none: push.i.e 1\nplus: add.i.v\nagain: pop.v.v local.i\n"
                               "jump: b top\ndone: push.v local.s\nret.v";
struct PlantCase
{
    const char* label;
    int32_t hits;
};
const PlantCase kPlantCases[] = {{"top", 4},    {"bound", 4}, {"compare", 4}, {"branch", 4}, {"body", 3},
                                 {"second", 3}, {"sum", 3},   {"store", 3},   {"step", 3},   {"one", 3},
                                 {"plus", 3},   {"again", 3}, {"jump", 3}};

// A one-shot breakpoint at the loop's first test clears itself (the block has none left, and the
// loop goes on by the plain forms) and plants a step's stop over a word of the loop: met from that
// pass on, on every pass.
TEST_F(VMFastForms, AStopPlantedByABreakpointsCallbackIsMet)
{
    const kit::Program p = Assemble(kPlantLoop);
    g_VMHandlers.slot[VMO_BREAK] = PlantingBreak;
    for (const PlantCase& c : kPlantCases)
    {
        SCOPED_TRACE(c.label);
        g_Plant = Planting();
        g_Plant.trigger = int32_t(p.Label("top"));
        memcpy(&g_Plant.triggerWord, p.bytes.data() + g_Plant.trigger, 4);
        g_Plant.oneShot = true;
        g_Plant.at = int32_t(p.Label(c.label));
        EXPECT_EQ(Exec(kPlantLoop, Handlers::DecodedDebug, {}, {"top"}), "v:real:3");
        EXPECT_EQ(g_Plant.hits, c.label == std::string("top") ? 3 : c.hits);
    }
    // Cleared with nothing planted: the rest of the loop by the plain forms.
    g_Plant = Planting();
    g_Plant.trigger = int32_t(p.Label("top"));
    memcpy(&g_Plant.triggerWord, p.bytes.data() + g_Plant.trigger, 4);
    g_Plant.oneShot = true;
    EXPECT_EQ(Exec(kPlantLoop, Handlers::DecodedDebug, {}, {"top"}), "v:real:3");
}

// The callee's loop is looked over (and found free) on the first call; a breakpoint the caller's
// callback writes into it between the calls is met on every pass of the second call.
TEST_F(VMFastForms, ABreakpointWrittenIntoABlockLookedOverBeforeIsMet)
{
    const kit::Program callee = Assemble(kPlantLoop);
    const std::string caller = "push.i.e 0\nconv.i.v\ncall.i 100000 1\npopz.v\n"
                               "mid: push.i.e 0\nconv.i.v\ncall.i 100000 1\nret.v";
    const kit::Program p = Assemble(caller);
    AddScript(kPlantLoop);
    g_VMHandlers.slot[VMO_BREAK] = PlantingBreak;
    uint8_t* bytes = m_scripts.back()->m_pCode->m_pVM->m_pBuffer;
    for (const PlantCase& c : kPlantCases)
    {
        SCOPED_TRACE(c.label);
        g_Plant = Planting();
        g_Plant.trigger = int32_t(p.Label("mid"));
        g_Plant.bytes = bytes;
        g_Plant.at = int32_t(callee.Label(c.label));
        EXPECT_EQ(Exec(caller, Handlers::DecodedDebug, {}, {"mid"}), "v:real:3");
        EXPECT_EQ(g_Plant.hits, c.hits) << "the second call's passes";
        memcpy(bytes + g_Plant.at, &g_Plant.original, 4);
        VM_BreakpointsChanged();
    }
}
} // namespace

namespace
{
// A debugger's break handler that leaves another context current (as one that evaluated something
// of its own and did not put it back): the debugger's loop sets its own again before the next
// instruction, which the next break sees.
std::vector<bool> g_SawOwnContext;
uint8_t* ForgetfulBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    g_SawOwnContext.push_back(g_pCurrentExec == exec);
    sp = DebuggerBreak(w, sp, operand, exec);
    g_pCurrentExec = nullptr;
    return sp;
}

TEST_F(VMFastForms, TheDebuggersLoopSetsItsContextAgainAfterABreak)
{
    const std::string text = "push.d 0\npop.v.d local.i\npush.d 0\npop.v.d local.s\n"
                             "top: push.v local.i\npush.i 3\nset.i.v lt\nbf done\n"
                             "push.v local.s\npush.v local.i\nadd.v.v\npop.v.v local.s\n"
                             "step: push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
                             "done: push.v local.s\nret.v";
    g_VMHandlers.slot[VMO_BREAK] = ForgetfulBreak;
    g_SawOwnContext.clear();
    EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {}, {"top", "step"}), "v:real:3");
    EXPECT_EQ(g_BreakOffsets.size(), 7u);
    EXPECT_EQ(g_SawOwnContext, std::vector<bool>(7, true));
}
} // namespace

namespace
{
// The call and return sequences done in one dispatch: push, push of a number, add or sub and a
// script call; add then ret; push of a number, add or sub, then ret; an argument pushed and
// returned. Each must give what its instructions give one by one, on every operand they take and
// every one they leave to the general handlers, at call depth 0 and inside a call.
const char* const kCallMinusOne = "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\ncall.i 100000 1\nret.v";

TEST_F(VMFastForms, CallSequencesPassWhatTheirInstructionsWould)
{
    AddScript("push.v arg.argument0\nret.v"); // echo: itself a pushed and returned argument
    RunRows({
        {"an argument minus an immediate, a real", kCallMinusOne, {kit::Real(5)}, "v:real:4"},
        {"an integer argument plus an integer wraps in 32 bits",
         "f: push.v arg.argument0\npush.i 1\nadd.i.v\ncall.i 100000 1\nret.v", {kit::Int32(2147483647)},
         "v:int32:-2147483648"},
        {"an integer argument minus a double makes a real",
         "f: push.v arg.argument0\npush.d 0.5\nsub.d.v\ncall.i 100000 1\nret.v", {kit::Int32(3)}, "v:real:2.5"},
        {"an argument holding a string", kCallMinusOne, {kit::Str("ab")}, "~"},
        {"an argument holding a Boolean", kCallMinusOne, {kit::Bool(1)}, "v:real:0"},
        {"an argument that was not given", "f: push.v arg.argument1\npush.i.e 1\nsub.i.v\ncall.i 100000 1\nret.v",
         {kit::Real(5)}, "~"},
        {"a local", "push.d 2.5\nconv.d.v\npop.v.v local.a\nf: push.v local.a\npush.i.e 1\nadd.i.v\ncall.i 100000 1\nret.v",
         {}, "v:real:3.5"},
        {"a local that is unset", "f: push.v local.nope\npush.i.e 1\nsub.i.v\ncall.i 100000 1\nret.v", {}, kUnset},
        {"a script index with no script", "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\ncall.i 100001 1\nret.v",
         {kit::Real(5)}, "~non-existent script"},
        {"a string argument pushed and returned at depth 0", "f: push.v arg.argument0\nret.v", {kit::Str("ab")},
         "v:string:'ab'"},
        {"an argument that was not given, returned at depth 0", "f: push.v arg.argument1\nret.v", {kit::Real(1)},
         "undefined"},
        {"two reals added and returned at depth 0", "push.d 1.5\nconv.d.v\npush.d 2\nconv.d.v\nf: add.v.v\nret.v", {},
         "v:real:3.5"},
        {"an immediate added to an integer and returned at depth 0", "push.v arg.argument0\nf: push.i.e 1\nadd.i.v\nret.v",
         {kit::Int32(2147483647)}, "v:int32:-2147483648"},
    });
}

TEST_F(VMFastForms, ReturnSequencesInsideACallLeaveAsRetWould)
{
    struct Group
    {
        const char* callee;
        std::vector<Row> rows;
    };
    const std::string callTwice = "f: push.v arg.argument0\npush.i.e 1\nadd.i.v\ncall.i 100000 1\n"
                                  "push.v arg.argument0\npush.i.e 2\nadd.i.v\ncall.i 100000 1\nadd.v.v\nret.v";
    const Group groups[] = {
        {"push.v arg.argument0\npush.v arg.argument0\nadd.v.v\nret.v", // double(n) = n + n
         {{"two reals", callTwice, {kit::Real(1)}, "v:real:10"},
          {"two integers go by the add's own handler", callTwice, {kit::Int32(1)}, "v:int32:10"},
          {"two strings", "f: push.v arg.argument0\ncall.i 100000 1\nret.v", {kit::Str("ab")}, "v:string:'abab'"}}},
        {"push.v arg.argument0\npush.i.e 1\nsub.i.v\nret.v", // less(n) = n - 1
         {{"a real", callTwice, {kit::Real(1)}, "v:real:3"},
          {"an integer wraps in 32 bits", kCallMinusOne, {kit::Int32(-2147483647 - 1)}, "v:int32:2147483646"},
          {"a string", "f: push.v arg.argument0\ncall.i 100000 1\nret.v", {kit::Str("ab")}, "~"}}},
        {"push.v arg.argument0\npop.v.v local.a\npush.v arg.argument0\nret.v", // a frame with a locals struct made
         {{"a real", callTwice, {kit::Real(1)}, "v:real:5"}}},
        {"push.v arg.argument1\nret.v", // an argument not given
         {{"undefined", kCallMinusOne, {kit::Real(1)}, "undefined"}}},
    };
    for (const Group& g : groups)
    {
        SCOPED_TRACE(g.callee);
        AddScript(g.callee);
        RunRows(g.rows);
    }
}

TEST_F(VMFastForms, ABreakpointPatchedIntoACallOrReturnSequenceStopsTheDebuggersLoop)
{
    AddScript("push.v arg.argument0\nret.v");
    const std::string call = "f: push.v arg.argument0\nsecond: push.i.e 1\nop: sub.i.v\ncall: call.i 100000 1\nret.v";
    for (const char* label : {"second", "op", "call"})
    {
        SCOPED_TRACE(label);
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(call, Handlers::DecodedDebug, {kit::Real(5)}, {label}), "v:real:4");
        EXPECT_EQ(g_BreakOffsets.size(), 1u);
    }
    struct Case
    {
        const char* text;
        const char* label;
        const char* expected;
    };
    const Case returns[] = {
        {"f: push.v arg.argument0\nret: ret.v", "ret", "v:real:5"},
        {"push.v arg.argument0\npush.v arg.argument0\nf: add.v.v\nret: ret.v", "ret", "v:real:10"},
        {"push.v arg.argument0\nf: push.i.e 1\nop: add.i.v\nret.v", "op", "v:real:6"},
        {"push.v arg.argument0\nf: push.i.e 1\nadd.i.v\nret: ret.v", "ret", "v:real:6"},
    };
    for (const Case& c : returns)
    {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(Specialised(c.text, "f"));
        g_BreakOffsets.clear();
        EXPECT_EQ(Exec(c.text, Handlers::DecodedDebug, {kit::Real(5)}, {c.label}), c.expected);
        EXPECT_EQ(g_BreakOffsets.size(), 1u);
    }
}
} // namespace

namespace
{
// A script's test of its argument against a push.i.e (push.v argN, push.i.e, set, bf or bt) has a
// handler of its own, which reads reals and 32-bit integers and leaves everything else, and the
// debugger's loop, to the comparison run it replaces.
class VMArgumentTest : public VMFastForms
{
  protected:
    // Whether pre-decoding gave the instruction at f: the argument test's handler.
    static bool TakesTheArgumentTest(const std::string& text)
    {
        const VMHandler own[] = {VM_ArgumentTest<VMC_LT, true>, VM_ArgumentTest<VMC_LT, false>,
                                 VM_ArgumentTest<VMC_LE, true>, VM_ArgumentTest<VMC_LE, false>,
                                 VM_ArgumentTest<VMC_EQ, true>, VM_ArgumentTest<VMC_EQ, false>,
                                 VM_ArgumentTest<VMC_NE, true>, VM_ArgumentTest<VMC_NE, false>,
                                 VM_ArgumentTest<VMC_GE, true>, VM_ArgumentTest<VMC_GE, false>,
                                 VM_ArgumentTest<VMC_GT, true>, VM_ArgumentTest<VMC_GT, false>};
        const kit::Program p = Assemble(text);
        CCode* code = MakeCode(p, "gml_Script_probe");
        PrepareJumpTable(code->m_pVM);
        const VMHandler at = code->m_pVM->m_pHandlers[code->m_pVM->m_pIndices[p.Label("f") / 4]];
        delete code;
        return std::find(std::begin(own), std::end(own), at) != std::end(own);
    }
};

const std::string kTwoWays = "f: push.v arg.argument0\npush.i.e 2\nset.i.v lt\nbf no\npush.d 1\nret.d\nno: push.d 0\nret.d";

TEST_F(VMArgumentTest, AgainstAConstant)
{
    const std::string toEnd = "f: push.v arg.argument0\npush.i.e 2\nset.i.v lt\nbf end\npush.d 1\nret.d\nend:";
    const std::string lastWord = "b f\nback: push.d 1\nret.d\nf: push.v arg.argument0\npush.i.e 2\nset.i.v ge\nbt back";
    const std::string missing = "f: push.v arg.argument3\npush.i.e 2\nset.i.v lt\nbf no\npush.d 1\nret.d\nno: push.d 0\nret.d";
    const std::string negative = "f: push.v arg.argument0\npush.i.e -5\nset.i.v gt\nbt yes\npush.d 0\nret.d\nyes: push.d 1\nret.d";
    for (const std::string* text : {&kTwoWays, &toEnd, &lastWord, &missing, &negative})
        EXPECT_TRUE(TakesTheArgumentTest(*text)) << *text;
    std::vector<Row> rows = {
        {"a real below: falls through", kTwoWays, {kit::Real(1.5)}, "v:real:1"},
        {"a real above: branches", kTwoWays, {kit::Real(27)}, "v:real:0"},
        {"a real within the epsilon of the constant", kTwoWays, {kit::Real(1.9999999)}, "v:real:0"},
        {"an int32 below", kTwoWays, {kit::Int32(1)}, "v:real:1"},
        {"an int32 equal", kTwoWays, {kit::Int32(2)}, "v:real:0"},
        {"the lowest int32", kTwoWays, {kit::Int32(-2147483647 - 1)}, "v:real:1"},
        {"a negative constant, bt taken", negative, {kit::Int32(-4)}, "v:real:1"},
        {"a negative constant, bt not taken", negative, {kit::Real(-5)}, "v:real:0"},
        {"bf taken to the end of the block", toEnd, {kit::Real(5)}, "nothing"},
        {"bf not taken, the target at the end of the block", toEnd, {kit::Int32(1)}, "v:real:1"},
        {"the branch the block's last word, bt taken back", lastWord, {kit::Real(3)}, "v:real:1"},
        {"the branch the block's last word, falling off the end", lastWord, {kit::Int32(0)}, "nothing"},
        {"NaN goes by parts", kTwoWays, {kit::Real(NAN)}, "v:real:0"},
        {"a Boolean goes by parts", kTwoWays, {kit::Bool(1)}, "v:real:1"},
        {"an int64 goes by parts", kTwoWays, {Int64(int64_t(1) << 40)}, "v:real:0"},
        {"an int64 below", kTwoWays, {Int64(-(int64_t(1) << 40))}, "v:real:1"},
        {"a string goes by parts", kTwoWays, {kit::Str("x")}, "~unable to convert string"},
        {"undefined goes by parts", kTwoWays, {kit::OfKind(VALUE_UNDEFINED)}, "v:real:0"},
        {"unset goes by parts", kTwoWays, {kit::OfKind(VALUE_UNSET)}, kUnset},
        {"an argument that was not given goes by parts", missing, {kit::Real(1)}, "v:real:0"},
    };
    RunRows(rows);
}

// Each comparison on both sides of the constant and on it, for a real and an int32, by bf and bt.
TEST_F(VMArgumentTest, DecidesEachComparisonAsItsRun)
{
    struct Decision
    {
        const char* kind;
        bool below, on, above; // 1, 2, 3 against 2
    };
    const Decision decisions[] = {{"lt", true, false, false}, {"le", true, true, false}, {"eq", false, true, false},
                                  {"ne", true, false, true},  {"ge", false, true, true}, {"gt", false, false, true}};
    std::vector<Row> rows;
    for (const Decision& d : decisions)
        for (const char* branch : {"bt", "bf"})
        {
            const bool bt = branch[1] == 't';
            const std::string text = std::string("f: push.v arg.argument0\npush.i.e 2\nset.i.v ") + d.kind + "\n" + branch +
                                     " yes\npush.d 0\nret.d\nyes: push.d 1\nret.d";
            const bool outcomes[] = {d.below, d.on, d.above};
            for (int k = 0; k < 3; ++k)
                for (bool real : {true, false})
                {
                    m_names.push_back(std::string(d.kind) + " " + branch + " " + (real ? "real " : "int32 ") +
                                      std::to_string(k + 1));
                    const bool taken = outcomes[k] == bt;
                    rows.push_back({m_names.back().c_str(), text, {real ? kit::Real(k + 1) : kit::Int32(k + 1)},
                                    taken ? "v:real:1" : "v:real:0"});
                }
        }
    RunRows(rows);
    // A wide epsilon: an int32 one apart is within it, as the comparison run counts it.
    const double saved = g_MathEpsilon;
    g_MathEpsilon = 1.5;
    RunRows({{"an int32 within a wide epsilon", kTwoWays, {kit::Int32(1)}, "v:real:0"},
             {"a real within a wide epsilon", kTwoWays, {kit::Real(1)}, "v:real:0"}});
    g_MathEpsilon = saved;
}

// In the debugger's loop a breakpoint over any of the test's words is met where it lies, on both
// directions of the branch.
TEST_F(VMArgumentTest, ABreakpointPatchedOverAnyOfItsWords)
{
    const std::string text = "f: push.v arg.argument0\nsecond: push.i.e 2\ncompare: set.i.v lt\nbranch: bf no\n"
                             "push.d 1\nret.d\nno: push.d 0\nret.d";
    ASSERT_TRUE(TakesTheArgumentTest(text));
    for (const char* label : {"f", "second", "compare", "branch"})
        for (double value : {1.0, 5.0})
        {
            SCOPED_TRACE(std::string(label) + " " + std::to_string(value));
            g_BreakOffsets.clear();
            EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {kit::Real(value)}, {label}), value < 2 ? "v:real:1" : "v:real:0");
            EXPECT_EQ(g_BreakOffsets.size(), 1u);
        }
}
} // namespace

namespace
{
// A plain call's entry and the inline return dispatch the next instruction themselves (the
// callee's first, the caller's one after the call) where the loop would have: an error raised
// there, a call that ends the block, a recursion deeper than the dispatch chain's length, and
// breakpoints over those next words in the debugger's loop must come out as through the loop.
// (One callee per test: the fixture's handler tables follow its first script.)
TEST_F(VMFastForms, AnErrorAtTheCalleesEntryAfterACallSequence)
{
    AddScript("push.v local.nope\nret.v");
    RunRows({{"an error at the callee's entry", kCallMinusOne, {kit::Real(5)}, kUnset}});
}

TEST_F(VMFastForms, TheCallersNextInstructionAfterAnInlineReturn)
{
    AddScript("push.v arg.argument0\nret.v");
    RunRows({
        {"an error at the caller's instruction after the return",
         "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\ncall.i 100000 1\npush.v local.nope\nadd.v.v\nret.v",
         {kit::Real(5)}, kUnset},
        {"a call that ends the block", "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\ncall.i 100000 1",
         {kit::Real(5)}, "v:real:4"},
    });
}

TEST_F(VMFastForms, ARecursionLongerThanADispatchChain)
{
    AddScript("push.v arg.argument0\npush.i.e 0\nset.i.v le\nbf more\npush.v arg.argument0\nret.v\n" // down(n)
              "more: push.v arg.argument0\npush.i.e 1\nsub.i.v\ncall.i 100000 1\nret.v");
    RunRows({{"40 deep", kCallMinusOne, {kit::Real(40)}, "v:real:0"}});
}

// The callee's entry word patched: counted here, then run as the word it replaced.
uint32_t g_EntryWord = 0;
const uint8_t* g_EntryBytes = nullptr;
int32_t g_EntryBreaks = 0;
uint8_t* EntryBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (exec->pCodeBytes == g_EntryBytes && exec->currentOffset == 0)
    {
        ++g_EntryBreaks;
        exec->nextOffset = int32_t(VMI_Size(g_EntryWord));
        return g_VMHandlers.slot[VMI_Slot(g_EntryWord)](g_EntryWord, sp, operand, exec);
    }
    return DebuggerBreak(w, sp, operand, exec);
}

TEST_F(VMFastForms, ABreakpointAfterACallOrAtTheCalleesEntryStopsTheDebuggersLoop)
{
    const std::string text = "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\ncall.i 100000 1\n"
                             "after: push.v arg.argument0\nadd.v.v\nret.v";
    AddScript("push.v arg.argument0\nret.v");
    g_BreakOffsets.clear();
    EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {kit::Real(5)}, {"after"}), "v:real:9");
    EXPECT_EQ(g_BreakOffsets.size(), 1u) << "the word after the return";

    VMBuffer* callee = m_scripts.back()->m_pCode->m_pVM;
    g_EntryWord = Word(callee, 0);
    g_EntryBytes = callee->m_pBuffer;
    g_EntryBreaks = 0;
    memcpy(callee->m_pBuffer, &VMI_DEBUG_BREAK, 4);
    g_VMHandlers.slot[VMO_BREAK] = EntryBreak;
    EXPECT_EQ(Exec(text, Handlers::DecodedDebug, {kit::Real(5)}), "v:real:9");
    EXPECT_EQ(g_EntryBreaks, 1) << "the callee's first word";
    memcpy(callee->m_pBuffer, &g_EntryWord, 4);
}
} // namespace

namespace
{
// Every fused or run form pre-decoding picks, one row each: the row's program gives the same value
// by the general handlers, the pre-decoded ones and the debugger's loop, and a breakpoint patched
// over each word of the form in turn stops the debugger's loop before that word (as many times as
// the word runs) and leaves the value as it was.
class VMFusedFormWalk : public VMFastForms
{
  protected:
    struct Form
    {
        const char* name;
        std::string text; // the form starts at f:, one instruction a line, no other label inside it
        int32_t words;    // instructions of the form from f:
        std::vector<RValue> args;
        std::string expected;
        ZVObjectBase* self = nullptr;
        size_t hits = 1; // times each of its words runs
    };

    // The text with the label "bp" on the k-th instruction from f: ("f" itself for the first).
    static std::string Labelled(const std::string& text, int32_t k, std::string* label)
    {
        if (k == 0)
        {
            *label = "f";
            return text;
        }
        std::vector<std::string> lines;
        size_t start = 0;
        while (start <= text.size())
        {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        size_t f = 0;
        while (f < lines.size() && lines[f].rfind("f: ", 0) != 0) ++f;
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i)
            out += (i == f + size_t(k) ? "bp: " : "") + lines[i] + (i + 1 < lines.size() ? "\n" : "");
        *label = "bp";
        return out;
    }

    static std::vector<RValue> Copies(const std::vector<RValue>& args)
    {
        std::vector<RValue> out;
        for (const RValue& v : args)
        {
            out.push_back(kit::OfKind(VALUE_UNDEFINED));
            AssignValue(&out.back(), &v);
        }
        return out;
    }

    void Walk(const std::vector<Form>& forms)
    {
        for (const Form& form : forms)
        {
            SCOPED_TRACE(form.name);
            EXPECT_TRUE(Specialised(form.text, "f")) << "the row does not reach a form of its own";
            EXPECT_EQ(Exec(form.text, Handlers::General, Copies(form.args), {}, form.self), form.expected);
            EXPECT_EQ(Exec(form.text, Handlers::Decoded, Copies(form.args), {}, form.self), form.expected);
            EXPECT_EQ(Exec(form.text, Handlers::DecodedDebug, Copies(form.args), {}, form.self), form.expected);
            for (int32_t k = 0; k < form.words; ++k)
            {
                std::string label;
                const std::string text = Labelled(form.text, k, &label);
                SCOPED_TRACE("breakpoint on word " + std::to_string(k) + " of the form");
                const uint32_t at = Assemble(text).Label(label);
                g_BreakOffsets.clear();
                EXPECT_EQ(Exec(text, Handlers::DecodedDebug, Copies(form.args), {label}, form.self), form.expected);
                EXPECT_EQ(g_BreakOffsets, std::vector<int32_t>(form.hits, int32_t(at)));
            }
        }
        for (const Form& form : forms)
            for (const RValue& v : form.args)
            {
                RValue copy = v;
                kit::Drop(&copy);
            }
    }
};

TEST_F(VMFusedFormWalk, ABreakpointOnEachWordOfEveryFormStopsBeforeThatWord)
{
    AddScript("push.v arg.argument0\nret.v");
    AddRunBuiltins();
    const std::string setA = "push.v arg.argument0\npop.v.v local.a\n";
    const std::string setB = "push.v arg.argument1\npop.v.v local.b\n";
    Walk({
        {"two local pushes into a store", setA + "f: push.v local.a\npush.v local.a\nadd.v.v\npop.v.v local.b\n"
                                                 "push.v local.b\nret.v",
         6, {kit::Real(2)}, "v:real:4"},
        {"an immediate made a value", setA + "f: push.v local.a\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v local.a\n"
                                             "push.v local.a\nret.v",
         7, {kit::Real(2)}, "v:real:3"},
        {"two operators", setA + setB + "f: push.v local.a\npush.v local.b\nmul.v.v\npush.i.e 2\nadd.i.v\n"
                                        "pop.v.v local.a\npush.v local.a\nret.v",
         8, {kit::Real(3), kit::Real(4)}, "v:real:14"},
        {"typed constants into a popz", "f: push.i 3\npush.i 4\nmul.i.i\npush.i 5\nadd.i.i\npopz.i\npush.d 2\nret.d", 8,
         {}, "v:real:2"},
        {"a local against a constant", setA + "f: push.v local.a\npush.i 3\nset.i.v lt\nbf end\npush.d 1\nret.d\nend:",
         6, {kit::Real(1)}, "v:real:1"},
        {"an argument against an immediate",
         "f: push.v arg.argument0\npush.i.e 2\nset.i.v lt\nbf no\npush.d 1\nret.d\nno: push.d 0\nret.d", 6,
         {kit::Real(1)}, "v:real:1"},
        {"an argument less one into a local",
         "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\npop.v.v local.r\npush.v local.r\nret.v", 6, {kit::Real(5)},
         "v:real:4"},
        {"a real pushed into a local", "f: push.d 1.5\npop.v.d local.c\npush.v local.c\nret.v", 4, {}, "v:real:1.5"},
        {"an immediate pushed into a local", "f: push.i.e 3\npop.v.i local.c\npush.v local.c\nret.v", 4, {},
         "v:real:3"},
        {"self's fields", "push.d 2.5\nconv.d.v\npop.v.v self.x\nf: push.v self.x\npush.v self.x\nadd.v.v\n"
                          "pop.v.v self.x\npush.v self.x\nret.v",
         6, {}, "v:real:5", Struct(2.5).pObj},
        {"a field of a struct on the stack", "f: push.v arg.argument0\npush.v stacktop.x\nret.v", 3, {Struct(2.5)},
         "v:real:2.5"},
        {"a loop's step", "push.i.e 0\nconv.i.v\npop.v.v local.i\ntop: push.v local.i\npush.i.e 3\nset.i.v lt\n"
                          "bf done\nf: push.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\nb top\n"
                          "done: push.v local.i\nret.v",
         5, {}, "v:real:3", nullptr, 3},
        {"a call of an argument less one", "f: push.v arg.argument0\npush.i.e 1\nsub.i.v\ncall.i 100000 1\nret.v", 5,
         {kit::Real(5)}, "v:real:4"},
        {"a global read by push.v", "push.d 6\nconv.d.v\npop.v.v global.g\nf: push.v global.g\nret.v", 2, {},
         "v:real:6"},
        {"a local and a field of self into a store",
         setA + "push.d 2.5\nconv.d.v\npop.v.v self.x\nf: push.v local.a\npush.v self.x\nadd.v.v\n"
                "pop.v.v local.a\npush.v local.a\nret.v",
         6, {kit::Real(2)}, "v:real:4.5", Struct(0).pObj},
        {"a local and a global into a store",
         "push.d 6\nconv.d.v\npop.v.v global.g\n" + setA +
             "f: push.v local.a\npush.g.v global.g\nsub.v.v\npop.v.v local.a\npush.v local.a\nret.v",
         6, {kit::Real(2)}, "v:real:-4"},
        {"a local against a global", "push.d 6\nconv.d.v\npop.v.v global.g\n" + setA +
                                         "f: push.v local.a\npush.v global.g\nset.v.v lt\nbf no\npush.d 1\nret.d\n"
                                         "no: push.d 0\nret.d",
         6, {kit::Real(2)}, "v:real:1"},
        {"a local and a built-in into a store",
         setA + "f: push.v local.a\npush.v builtin.one\nmul.v.v\npop.v.v local.a\npush.v local.a\nret.v", 6,
         {kit::Real(2)}, "v:real:3"},
    });
}
} // namespace
