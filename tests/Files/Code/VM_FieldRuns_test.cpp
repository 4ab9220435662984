// Runs of field accesses (s.x += s.hspeed on an argument's struct, x += hspeed on self) against the
// same instructions on their slots' general handlers: the pre-decoded run, in the plain loop and in
// the debugger's loop, must give the same value or the same error text. The rows are where a run
// has to hand over to the general path: a field missing or only on the prototype, an accessor, a
// field of another kind, an argument that is missing or no struct, an entry displaced in the
// property map, and a breakpoint patched over any word of the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Instructions_Harness.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_Values.h"

using namespace vmi;

namespace
{
// The rows write to fields as well as read them, so every field made by the helper below is
// writable; the accessor row passes the same flags.
constexpr uint32_t kAll = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// Ignores the struct it is asked about and yields 10, a value stored in no field. In the accessor
// row x holds 1, so the expected 11 can only come from the getter having run.
void TenGetter(ZVObjectBase*, ZVObjectBase*, RValue* result, int32_t, RValue**) { *result = kit::Real(10); }

// A plain struct with the given fields (and prototype); the test's objects live until the end.
RValue Struct(std::vector<std::pair<const char*, RValue>> fields, ZVObjectBase* prototype = nullptr)
{
    RValue v = kit::OfKind(VALUE_UNDEFINED);
    SetNewObjectValue(&v);
    for (auto& [name, value] : fields)
    {
        // AddValueProperty reads the value through the pointer, so the drop has to come after it;
        // the other way round the struct would be given a released value.
        v.pObj->AddValueProperty(name, &value, kAll);
        kit::Drop(&value);
    }
    // A null prototype means "leave it alone": the struct keeps whatever SetNewObjectValue gave
    // it.
    if (prototype != nullptr) v.pObj->m_prototype = prototype;
    return v;
}

// How Exec runs a block. Decoded keeps the handler table PrepareJumpTable built, DecodedDebug uses
// that same table with g_VMDebuggerAttached set, and General overwrites the table with the slots'
// handlers to give the reference the other two are compared with.
enum class Handlers
{
    Decoded,
    DecodedDebug,
    General,
};

// Exec clears this list before each run and adds an entry only when a label is to be patched, so a
// break at another offset goes to the saved handler.
std::vector<std::pair<int32_t, uint32_t>> g_Patched; // offset, original word
// Exec does not reset this count; a test that checks it sets it to zero before each run.
size_t g_Breaks = 0;
VMHandler g_SavedBreak = nullptr;
// Sits in the VMO_BREAK slot during a test. The block's bytes hold the breakpoint at this offset,
// so the original word comes from g_Patched; the break is counted and the original instruction is
// then carried out by its general handler on the same stack and operand. A patched run therefore
// has to end with the same value as an unpatched one.
uint8_t* CountingBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    for (const auto& [offset, original] : g_Patched)
        if (offset == exec->currentOffset)
        {
            ++g_Breaks;
            // The size is taken from the original word, not from the breakpoint over it, so an
            // instruction with operand words is stepped over whole. It is set before the handler
            // runs, so a handler that sets nextOffset itself has the last word.
            exec->nextOffset = offset + int32_t(VMI_Size(original));
            return g_VMHandlers.slot[VMI_Slot(original)](original, sp, operand, exec);
        }
    return g_SavedBreak(w, sp, operand, exec);
}

class VMFieldRuns : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The builtin table is emptied before the argument names go in, so registrations left by
        // another test do not mix with these.
        BuiltinVariables_Free();
        AddBuiltinVariable("argument_relative", nullptr, nullptr);
        AddBuiltinVariable("argument", nullptr, nullptr);
        for (int i = 0; i < 4; ++i)
            AddBuiltinVariable(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        VarNames_Reset(0, 16);
        g_VarNamesNewFormat = true;
        // Has to be read before the slot is replaced. Read afterwards it would hold CountingBreak
        // itself, which would then call itself without end at an offset not in g_Patched.
        g_SavedBreak = g_VMHandlers.slot[VMO_BREAK];
        g_VMHandlers.slot[VMO_BREAK] = CountingBreak;
        g_Patched.clear();
        g_Breaks = 0;
    }
    // The handler slot, the debugger flag and the name tables are shared by the whole process, so
    // they are put back or emptied here for the tests that follow.
    void TearDown() override
    {
        g_VMHandlers.slot[VMO_BREAK] = g_SavedBreak;
        // Exec clears this flag on its normal way out, but an exception of a type it does not
        // catch would leave it set.
        g_VMDebuggerAttached = false;
        BuiltinVariables_Free();
        VarNames_FreeAll();
        g_pCurrentExec = nullptr;
    }

    // Turns the text into bytes, resolving names as it goes: a builtin such as argument0 gets its
    // builtin index, while x or hspeed is looked up in the variable names and added at its first
    // use. SetUp must have filled the builtins first, or argument0 would be added as an ordinary
    // variable.
    static kit::Program Assemble(const std::string& text)
    {
        kit::AssemblerNames names;
        names.variable = [](std::string_view name, int32_t)
        {
            // A string_view need not end in a zero byte, so the name is copied before c_str() is
            // handed to the lookups.
            const std::string n(name);
            const int32_t builtin = FindBuiltinVariable(n.c_str());
            return builtin >= 0 ? builtin : VarNames_FindOrAdd(n.c_str());
        };
        return kit::Asm(text, names);
    }

    // The caller owns the result and deletes it, as Specialised and Exec do. The block is not
    // decoded yet; PrepareJumpTable has to be called on m_pVM before its handlers are read or
    // changed.
    static CCode* MakeCode(const kit::Program& p)
    {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        code->m_pVM = new VMBuffer();
        // The code gets its own copy of the bytes, so a breakpoint written into it later leaves
        // the assembled program unchanged.
        uint8_t* bytes = static_cast<uint8_t*>(MemoryManager_Alloc(p.bytes.size(), __FILE__, __LINE__, false));
        memcpy(bytes, p.bytes.data(), p.bytes.size());
        code->m_pVM->m_pBuffer = bytes;
        code->m_pVM->m_size = int32_t(p.bytes.size());
        code->m_pName = "gml_Script_fields";
        code->m_localsCount = 4;
        // Fixed at one, although the rows pass from none to two arguments; Exec gives VM_Execute
        // the real count.
        code->m_argsCount = 1;
        return code;
    }

    // Copied with memcpy because a byte pointer promises neither the alignment nor the type that a
    // direct 32-bit read would need.
    static uint32_t Word(const uint8_t* at)
    {
        uint32_t w;
        memcpy(&w, at, 4);
        return w;
    }

    // Whether pre-decoding gave the instruction at the label a handler of its own.
    static bool Specialised(const std::string& text, const std::string& label)
    {
        const kit::Program p = Assemble(text);
        CCode* code = MakeCode(p);
        PrepareJumpTable(code->m_pVM);
        const uint32_t at = p.Label(label);
        const VMBuffer* block = code->m_pVM;
        // m_pIndices turns a word position into an instruction's number, and m_pHandlers has one
        // entry per instruction. A label at byte 8 reads m_pIndices[2] and then that instruction's
        // handler; if it is not the one in the general slot, pre-decoding chose another.
        const bool own = block->m_pHandlers[block->m_pIndices[at / 4]] != g_VMHandlers.slot[VMI_Slot(Word(p.bytes.data() + at))];
        delete code;
        return own;
    }

    // The value the block leaves, "nothing", or "error: <text>"; patch: a label whose word becomes
    // a breakpoint once the block is decoded.
    static std::string Exec(const std::string& text, Handlers handlers, std::vector<RValue> args,
                            ZVObjectBase* self = nullptr, const std::string& patch = "")
    {
        const kit::Program p = Assemble(text);
        CCode* code = MakeCode(p);
        VMBuffer* block = code->m_pVM;
        PrepareJumpTable(block);
        if (handlers == Handlers::General)
        {
            // Replaces each decoded handler with the general one for its opcode. The two counters
            // move differently: an instruction of 8 bytes advances at by 8 but number by one. The
            // loop condition makes sure a whole word is left to read.
            int32_t number = 0;
            for (int32_t at = 0; at + 4 <= block->m_size; ++number)
            {
                const uint32_t w = Word(block->m_pBuffer + at);
                block->m_pHandlers[number] = g_VMHandlers.slot[VMI_Slot(w)];
                at += int32_t(VMI_Size(w));
            }
        }
        g_Patched.clear();
        // Patching waits until PrepareJumpTable is done, so the handler table still describes the
        // original instructions and only the bytes show the breakpoint. That is the state of a
        // block in which a breakpoint is set after decoding.
        if (!patch.empty())
        {
            const uint32_t at = p.Label(patch);
            // The original word is saved before the memcpy overwrites it; CountingBreak needs it
            // to carry out the instruction.
            g_Patched.emplace_back(int32_t(at), Word(block->m_pBuffer + at));
            memcpy(block->m_pBuffer + at, &VMI_DEBUG_BREAK, 4);
        }
        // Starts as unset so that a block which leaves no value can be told from one which returns
        // something, undefined included.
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
            // The text is copied into outcome before the exception state is reset, so the outcome
            // does not depend on what the reset clears.
            outcome = std::string("error: ") + e.Text();
            Exception_Reset();
        }
        g_VMDebuggerAttached = false;
        // Released only after DescribeValue has turned the result into text.
        kit::Drop(&result);
        for (RValue& a : args) // what the run left in them is the caller's to free
            kit::Drop(&a);
        delete code;
        return outcome;
    }

    // The makers are functions because a run changes its struct. In the first row of kUpdate x
    // goes from 1 to 2.5; a second run on the same struct would give 4 and differ for no fault of
    // the handlers.
    struct Row
    {
        const char* name;
        // Makes the run's arguments and self afresh for each of the three runs.
        std::vector<RValue> (*args)();
        std::string expected; // "~text": an error whose text holds the text
        ZVObjectBase* (*self)() = nullptr;
    };

    // The general handlers run first and are checked against the row; the two decoded runs are
    // then compared with that outcome and not with the row. So even where a row names just a
    // fragment of an error, the whole text has to agree.
    void RunRows(const std::string& text, const std::vector<Row>& rows)
    {
        // Without this check the rows would pass trivially if pre-decoding stopped choosing a run
        // for the block, since the same handlers would be compared with themselves. A failure here
        // leaves RunRows, not the calling test.
        ASSERT_TRUE(Specialised(text, "f")) << "the block does not reach a field run";
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            const auto run = [&](Handlers h) { return Exec(text, h, row.args(), row.self ? row.self() : nullptr); };
            const std::string general = run(Handlers::General);
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the expectation begins with "~".
            if (row.expected.rfind("~", 0) == 0)
            {
                EXPECT_EQ(general.rfind("error: ", 0), 0u) << general;
                // A row of just "~" leaves nothing to search for, which is found in any text; such
                // a row asks for some error and leaves its wording to the comparisons below.
                EXPECT_NE(general.find(row.expected.substr(1)), std::string::npos) << general;
            }
            else
                EXPECT_EQ(general, row.expected) << "the general handlers";
            EXPECT_EQ(run(Handlers::Decoded), general) << "the pre-decoded run";
            EXPECT_EQ(run(Handlers::DecodedDebug), general) << "the debugger's loop";
        }
    }
};

// s.x += s.hspeed, then s.x; s is argument0 (the hspeed read from argument1 where a row says so).
const std::string kUpdate = "f: push.v arg.argument0\npush.v stacktop.x\n"
                            "a2: push.v arg.argument0\nm2: push.v stacktop.hspeed\nop: add.v.v\n"
                            "a3: push.v arg.argument0\nw: pop.v.v stacktop.x\n"
                            "push.v arg.argument0\npush.v stacktop.x\nret.v";

std::vector<RValue> One(RValue s) { return {s}; }

// kUpdate reads x again after the pop, so the expected value covers the store as well as the sum:
// 1 + 1.5 is written to x and read back as 2.5.
TEST_F(VMFieldRuns, AFieldUpdateOnAnArgumentsStruct)
{
    RunRows(kUpdate,
            {
                {"plain reals", [] { return One(Struct({{"x", kit::Real(1)}, {"hspeed", kit::Real(1.5)}})); },
                 "v:real:2.5"},
                {"a Boolean operand reads as a real",
                 [] { return One(Struct({{"x", kit::Real(1)}, {"hspeed", kit::Bool(1)}})); },
                 "v:real:2"},
                {"a field the struct lacks", [] { return One(Struct({{"x", kit::Real(1)}})); }, "~hspeed"},
                {"a field only on the prototype",
                 [] { return One(Struct({{"x", kit::Real(1)}}, Struct({{"hspeed", kit::Real(2)}}).pObj)); },
                 "v:real:3"},
                {"an accessor",
                 []
                 {
                     RValue s = Struct({{"x", kit::Real(1)}});
                     s.pObj->AddAccessorProperty("hspeed", true, TenGetter, nullptr, kAll);
                     return One(s);
                 },
                 "v:real:11"},
                {"strings: the sum goes the long way and the string in x is released",
                 [] { return One(Struct({{"x", kit::Str("a")}, {"hspeed", kit::Str("b")}})); }, "v:string:'ab'"},
                {"a 32-bit integer operand", [] { return One(Struct({{"x", kit::Real(1)}, {"hspeed", kit::Int32(2)}})); },
                 "v:real:3"},
                {"a 64-bit integer operand",
                 [] { return One(Struct({{"x", kit::Real(1)}, {"hspeed", kit::OfKind(VALUE_INT64, int64_t(5))}})); },
                 "v:real:6"},
                {"an argument that is no struct", [] { return One(kit::Real(5)); },
                 "~Unable to find instance for object index 5"},
                {"no argument", [] { return std::vector<RValue>{}; }, "~"},
                {"fields displaced in the property map",
                 []
                 {
                     // Twelve fillers go in before x and hspeed, so the two wanted fields share
                     // the property map with many others. The sum is 4 + 0.5.
                     std::vector<std::pair<const char*, RValue>> fields;
                     static const char* const names[] = {"a", "b", "c", "d", "e", "g", "h", "i", "j", "k", "l", "m"};
                     for (const char* n : names)
                         fields.emplace_back(n, kit::Real(0));
                     fields.emplace_back("x", kit::Real(4));
                     fields.emplace_back("hspeed", kit::Real(0.5));
                     return One(Struct(std::move(fields)));
                 },
                 "v:real:4.5"},
            });
}

TEST_F(VMFieldRuns, FieldsOfTwoStructsAndAFieldThatChangesKind)
{
    // s.x = s.x * t.hspeed with s and t two structs; then the same struct with x made a string.
    const std::string text = "f: push.v arg.argument0\npush.v stacktop.x\npush.v arg.argument1\n"
                             "push.v stacktop.hspeed\nmul.v.v\npush.v arg.argument0\npop.v.v stacktop.x\n"
                             "push.v arg.argument0\npush.v stacktop.x\nret.v";
    // The values of 100 catch a read from the wrong struct: the right fields give 3 * 2 = 6,
    // hspeed from the first struct would give 300 and x from the second 200. In the other row the
    // first struct does have hspeed, so a mix-up would give 3 instead of an error.
    RunRows(text, {
                      {"two structs",
                       []
                       {
                           return std::vector<RValue>{Struct({{"x", kit::Real(3)}, {"hspeed", kit::Real(100)}}),
                                                      Struct({{"x", kit::Real(100)}, {"hspeed", kit::Real(2)}})};
                       },
                       "v:real:6"},
                      {"the second struct lacks the field",
                       [] { return std::vector<RValue>{Struct({{"x", kit::Real(3)}, {"hspeed", kit::Real(1)}}),
                                                       Struct({{"x", kit::Real(3)}})}; },
                       "~hspeed"},
                  });
    // One struct through the decoded block twice, x turned into a string between the runs.
    RValue s = Struct({{"x", kit::Real(3)}, {"hspeed", kit::Real(2)}});
    // The same struct is passed as both arguments, so x becomes 3 * 2 = 6 in s itself and the
    // later runs see the changed object.
    EXPECT_EQ(Exec(text, Handlers::Decoded, {s, s}), "v:real:6");
    *s.pObj->FindSlotByName("x") = kit::Str("z"); // it held a real: nothing to release
    // No outcome is spelled out for the string; the decoded run just has to agree with the general
    // handlers.
    const std::string general = Exec(text, Handlers::General, {s, s});
    EXPECT_EQ(Exec(text, Handlers::Decoded, {s, s}), general);
}

// Here the instructions name self directly, so no struct is pushed before a field access. The
// argument lists are empty and the object comes from the row's last entry.
TEST_F(VMFieldRuns, AFieldUpdateOnSelf)
{
    const std::string text = "f: push.v self.x\npush.v self.hspeed\nadd.v.v\npop.v.v self.x\npush.v self.x\nret.v";
    RunRows(text, {
                      {"plain reals", [] { return std::vector<RValue>{}; }, "v:real:3.5",
                       [] { return Struct({{"x", kit::Real(2)}, {"hspeed", kit::Real(1.5)}}).pObj; }},
                      {"a field self lacks", [] { return std::vector<RValue>{}; }, "~hspeed",
                       [] { return Struct({{"x", kit::Real(2)}}).pObj; }},
                      {"an object in x", [] { return std::vector<RValue>{}; }, "~",
                       [] { return Struct({{"x", Struct({})}, {"hspeed", kit::Real(1)}}).pObj; }},
                  });
}

TEST_F(VMFieldRuns, AFieldOfSelfStepped)
{
    // The constant is on top of the stack and is subtracted from x, so subtracting -3 adds 3: 2
    // gives 5 and a Boolean 1 gives 4. For the 32-bit limit, 2147483647 + 3 passes the top and
    // wraps to -2147483646, still an int32 and not a real.
    const std::string text = "f: push.v self.x\npush.i.e -3\nsub.i.v\npop.v.v self.x\npush.v self.x\nret.v";
    const auto none = [] { return std::vector<RValue>{}; };
    RunRows(text, {
                      {"a real", none, "v:real:5", [] { return Struct({{"x", kit::Real(2)}}).pObj; }},
                      {"a Boolean", none, "v:real:4", [] { return Struct({{"x", kit::Bool(1)}}).pObj; }},
                      {"a 32-bit integer at its limit goes the long way (and wraps)", none, "v:int32:-2147483646",
                       [] { return Struct({{"x", kit::Int32(2147483647)}}).pObj; }},
                      {"a string", none, "~", [] { return Struct({{"x", kit::Str("a")}}).pObj; }},
                      {"no such field", none, "~x", [] { return Struct({{"y", kit::Real(2)}}).pObj; }},
                  });
}

TEST_F(VMFieldRuns, AnArgumentPushedAndAFieldReadFromItAsAMethodCallDoes)
{
    // s, s.x (the x dropped), then x of the s left below.
    const std::string text = "f: push.v arg.argument0\npush.v arg.argument0\npush.v stacktop.x\npopz.v\n"
                             "push.v stacktop.x\nret.v";
    // The last read succeeds only if the first pushed struct is still on the stack after the inner
    // read and its popz, so 7 also shows that the stack is left at the right depth.
    RunRows(text, {
                      {"a struct", [] { return One(Struct({{"x", kit::Real(7)}})); }, "v:real:7"},
                      {"a field the struct lacks", [] { return One(Struct({{"y", kit::Real(7)}})); }, "~x"},
                      {"an argument that is no struct", [] { return One(kit::Real(5)); }, "~"},
                  });
}

// A statement on one cell is done on the cell where every step would take its plain case; the
// rows are what only that path meets: the operand is the field itself, the field written is another
// one (no whole statement then), a Boolean in the field written, an unset cell.
TEST_F(VMFieldRuns, AStatementOnOneCell)
{
    // Both reads come before the write, so they must see the old x: 3 * 3 = 9. An unset cell
    // counts as a missing field here, hence the error naming x.
    const std::string selfOnSelf = "f: push.v arg.argument0\npush.v stacktop.x\npush.v arg.argument0\n"
                                   "push.v stacktop.x\nmul.v.v\npush.v arg.argument0\npop.v.v stacktop.x\n"
                                   "push.v arg.argument0\npush.v stacktop.x\nret.v";
    RunRows(selfOnSelf, {
                            {"the operand is the field written", [] { return One(Struct({{"x", kit::Real(3)}})); }, "v:real:9"},
                            {"a Boolean in it becomes a real", [] { return One(Struct({{"x", kit::Bool(1)}})); }, "v:real:1"},
                            {"an unset cell", [] { return One(Struct({{"x", kit::OfKind(VALUE_UNSET)}})); }, "~x"},
                        });
    // 3 - 1 = 2; with the operands swapped the result would be -2, which a test with add or mul
    // could not show.
    RunRows("f: push.v arg.argument0\npush.v stacktop.x\npush.v arg.argument0\npush.v stacktop.hspeed\nsub.v.v\n"
            "push.v arg.argument0\npop.v.v stacktop.x\npush.v arg.argument0\npush.v stacktop.x\nret.v",
            {
                {"sub keeps its operands' order",
                 [] { return One(Struct({{"x", kit::Real(3)}, {"hspeed", kit::Real(1)}})); }, "v:real:2"},
            });
    const std::string another = "f: push.v arg.argument0\npush.v stacktop.x\npush.v arg.argument0\n"
                                "push.v stacktop.hspeed\nsub.v.v\npush.v arg.argument0\npop.v.v stacktop.y\n"
                                "push.v arg.argument0\npush.v stacktop.y\nret.v";
    // y starts with a value other than the expected one, so reading it back proves the store. In
    // the second row 1 - 1 = 0 has to replace the Boolean in y with a real, not with a Boolean
    // false.
    RunRows(another, {
                         {"into another field", [] { return One(Struct({{"x", kit::Real(3)}, {"hspeed", kit::Real(1)}, {"y", kit::Real(0)}})); },
                          "v:real:2"},
                         {"into a Boolean field", [] { return One(Struct({{"x", kit::Bool(1)}, {"hspeed", kit::Real(1)}, {"y", kit::Bool(1)}})); },
                          "v:real:0"},
                     });
    const auto none = [] { return std::vector<RValue>{}; };
    RunRows("f: push.v self.x\npush.v self.x\nadd.v.v\npop.v.v self.x\npush.v self.x\nret.v",
            {
                {"self: the operand is the field written", none, "v:real:8", [] { return Struct({{"x", kit::Real(4)}}).pObj; }},
                {"self: a Boolean", none, "v:real:2", [] { return Struct({{"x", kit::Bool(1)}}).pObj; }},
                {"self: a string", none, "v:string:'aa'", [] { return Struct({{"x", kit::Str("a")}}).pObj; }},
                {"self: the field displaced in the property map", none, "v:real:6",
                 []
                 {
                     // The same crowding of the property map as in the argument rows, this time
                     // for self; x is both operands, so 3 + 3 = 6.
                     std::vector<std::pair<const char*, RValue>> fields;
                     static const char* const names[] = {"a", "b", "c", "d", "e", "g", "h", "i", "j", "k", "l", "m"};
                     for (const char* n : names)
                         fields.emplace_back(n, kit::Real(0));
                     fields.emplace_back("x", kit::Real(3));
                     return Struct(std::move(fields)).pObj;
                 }},
            });
    // x is read and y is written, so this is not an update in place. y holds a string beforehand,
    // which the real 2 * 3 = 6 has to replace.
    RunRows("f: push.v self.x\npush.i.e 3\nmul.i.v\npop.v.v self.y\npush.v self.y\nret.v",
            {
                {"self, stepped into another field", none, "v:real:6",
                 [] { return Struct({{"x", kit::Real(2)}, {"y", kit::Str("gone")}}).pObj; }},
            });
}

// What the native methods of the call rows saw as self.
std::vector<ZVObjectBase*> g_MethodSelves;
// Records the self it was called with, null included, and returns that object's x. With no self or
// no x it returns -1, so a call made on the wrong object shows in the value as well as in
// g_MethodSelves.
void SelfX(RValue& result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* s = reinterpret_cast<ZVObjectBase*>(self);
    g_MethodSelves.push_back(s);
    const RValue* x = s != nullptr ? s->FindSlotByName("x") : nullptr;
    result = x != nullptr ? *x : kit::Real(-1);
}
RValue NativeMethod()
{
    RValue m = kit::OfKind(VALUE_UNDEFINED);
    JS_MakeNativeFunction(&m, SelfX, 0, false);
    // Until a struct takes it, only the local value m refers to the new function, so it is
    // registered as a root before it is returned.
    AddToRootContainer(m.pObj);
    return m;
}

// s.m(): the self and the method pushed from one argument, then call.v, in one dispatch.
const std::string kMethodCall = "f: push.v arg.argument0\na2: push.v arg.argument0\nm: push.v stacktop.m\n"
                                "c: call.v 0\nret.v";

// The method takes its result from its self, so 7 shows that the struct the method was read from
// was also handed to the call. The error rows each stop at a different point: finding the field,
// then accepting its value as something to call.
TEST_F(VMFieldRuns, AMethodCallOnAnArgumentsStruct)
{
    RunRows(kMethodCall,
            {
                {"a method: the struct is its self",
                 [] { return One(Struct({{"x", kit::Real(7)}, {"m", NativeMethod()}})); }, "v:real:7"},
                {"no such method", [] { return One(Struct({{"x", kit::Real(7)}})); }, "~m"},
                {"a string where the method should be",
                 [] { return One(Struct({{"x", kit::Real(7)}, {"m", kit::Str("m")}})); }, "~Invalid callv target #2"},
                {"a number that names no function",
                 [] { return One(Struct({{"m", kit::Real(-5)}})); }, "~invalid function with script index -5"},
                {"an argument that is no struct", [] { return One(kit::Real(5)); }, "~"},
            });
    // Each run of the first row called the method once, with the struct as self.
    g_MethodSelves.clear();
    RValue s = Struct({{"x", kit::Real(2)}, {"m", NativeMethod()}});
    EXPECT_EQ(Exec(kMethodCall, Handlers::Decoded, {s}), "v:real:2");
    // Comparing with a list of one element checks two things at once: the method ran exactly once,
    // and its self was this very struct.
    EXPECT_EQ(g_MethodSelves, std::vector<ZVObjectBase*>{s.pObj});
}

TEST_F(VMFieldRuns, ABreakpointOverAnyWordOfTheRunIsMet)
{
    // Each pass patches one word of the update, from its first push to the final pop. The decoded
    // run still starts at f, so it must notice a breakpoint further inside it and hand over there.
    for (const char* label : {"f", "a2", "m2", "op", "a3", "w"})
    {
        SCOPED_TRACE(label);
        g_Breaks = 0;
        EXPECT_EQ(Exec(kUpdate, Handlers::DecodedDebug, One(Struct({{"x", kit::Real(1)}, {"hspeed", kit::Real(1.5)}})),
                       nullptr, label),
                  "v:real:2.5");
        // Zero would mean the run went past the patched word without stopping; two would mean the
        // instruction was met again after it had been carried out.
        EXPECT_EQ(g_Breaks, 1u);
    }
    for (const char* label : {"f", "a2", "m", "c"})
    {
        SCOPED_TRACE(std::string("method call at ") + label);
        g_Breaks = 0;
        g_MethodSelves.clear();
        EXPECT_EQ(Exec(kMethodCall, Handlers::DecodedDebug, One(Struct({{"x", kit::Real(4)}, {"m", NativeMethod()}})),
                       nullptr, label),
                  "v:real:4");
        EXPECT_EQ(g_Breaks, 1u);
        // The value alone would not reveal a repeated call, as SelfX changes nothing in the
        // struct. The count shows that handing over at a breakpoint does not call the method a
        // second time.
        EXPECT_EQ(g_MethodSelves.size(), 1u);
    }
    // The same check for a run on self with a constant: 1 + 2 = 3, with the breakpoint also placed
    // on the push of the constant.
    const std::string step = "f: push.v self.x\ni: push.i.e 2\nop: add.i.v\nw: pop.v.v self.x\npush.v self.x\nret.v";
    for (const char* label : {"f", "i", "op", "w"})
    {
        SCOPED_TRACE(std::string("self step at ") + label);
        g_Breaks = 0;
        EXPECT_EQ(Exec(step, Handlers::DecodedDebug, {}, Struct({{"x", kit::Real(1)}}).pObj, label), "v:real:3");
        EXPECT_EQ(g_Breaks, 1u);
    }
}
} // namespace
