// The internal code: which operation each encoding becomes, the fused-form table with a
// breakpoint on each word of every row, and the differential sweep (random verified blocks run
// through the internal code and through the general handlers alone).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_RandomBlock.h"
#include "kit/Kit_Values.h"

namespace
{
// "LOOMCRAFT_VM_INTERNAL_CODE=1": this program's interpreter tests run their plain loop through the
// internal code (the ctest entry internal_code.test_Files_Code).
[[maybe_unused]] const bool s_internalFromEnvironment = []
{
    const char* text = getenv("LOOMCRAFT_VM_INTERNAL_CODE");
    if (text != nullptr && text[0] == '1') g_VMInternalCode = true;
    return true;
}();

uint32_t Ref(uint32_t id) { return VMVAR_WHOLE | VMVAR_IMMSCOPE | id; }

class VMInternal : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        BuiltinVariables_Free();
        AddBuiltinVariable("argument_relative", nullptr, nullptr);
        AddBuiltinVariable("argument", nullptr, nullptr);
        AddBuiltinVariable("argument0", nullptr, nullptr);
        VarNames_Reset(0, 16);
        g_VarNamesNewFormat = true;
        g_GlobalObject = AllocObjectBase(8, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        AddToRootContainer(g_GlobalObject);
        m_savedBreak = g_VMHandlers.slot[VMO_BREAK];
    }
    void TearDown() override
    {
        g_VMHandlers.slot[VMO_BREAK] = m_savedBreak;
        RemoveFromRootContainer(g_GlobalObject);
        g_GlobalObject = nullptr;
        BuiltinVariables_Free();
        VarNames_FreeAll();
        g_pCurrentExec = nullptr;
    }

    static CCode* MakeCode(const std::vector<uint32_t>& words)
    {
        CCode* code = new CCode(0x7FFFFFF0, 0);
        code->m_pVM = new VMBuffer();
        const size_t bytes = words.size() * 4;
        code->m_pVM->m_pBuffer = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, __FILE__, __LINE__, false));
        memcpy(code->m_pVM->m_pBuffer, words.data(), bytes);
        code->m_pVM->m_size = int32_t(bytes);
        code->m_pName = "gml_Script_internal";
        code->m_localsCount = 8;
        return code;
    }

    // The internal code of a block, as the loop would make it for a run of its code.
    static const VMInternalCode* Translated(CCode* code)
    {
        PrepareJumpTable(code->m_pVM);
        VMExec exec;
        memset(static_cast<void*>(&exec), 0, sizeof exec);
        exec.pBlock = code->m_pVM;
        exec.pCodeBytes = code->m_pVM->m_pBuffer;
        exec.pHandlers = code->m_pVM->m_pHandlers;
        exec.pIndices = code->m_pVM->m_pIndices;
        exec.codeLength = code->m_pVM->m_size;
        return VM_InternalCodeFor(&exec);
    }

    // The result of a run through the internal code, or "error <text>".
    static std::string Run(CCode* code)
    {
        const bool saved = g_VMInternalCode;
        g_VMInternalCode = true;
        RValue result = kit::OfKind(VALUE_UNSET);
        std::string out;
        try
        {
            VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
            out = vmrandom::Describe(result);
        }
        catch (const ZVLCXException& e)
        {
            out = std::string("error ") + e.Text();
            Exception_Reset();
        }
        kit::Drop(&result);
        g_VMInternalCode = saved;
        return out;
    }

    VMHandler m_savedBreak = nullptr;
};

// Equivalent encodings land on one operation with the same decoded operand; forms whose result
// differs stay on their general handler.
TEST_F(VMInternal, EncodingsOfOneOperationMeet)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> words;
        uint8_t op;
        int32_t constant; // the decoded int constant, or the reference's id for locals
    };
    const uint32_t local = 0xFFF9;
    const std::vector<Case> cases = {
        {"push.v local", {VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, local), Ref(3)}, VMIO_PUSH_LOCAL, 3},
        {"pushloc", {VMI_Make(VMOB_PUSHLOCAL, VMT_VARIABLE, 0, local), Ref(3)}, VMIO_PUSH_LOCAL, 3},
        {"pushloc of an array element", {VMI_Make(VMOB_PUSHLOCAL, VMT_VARIABLE, 0, local), VMVAR_IMMSCOPE | 3},
         VMIO_GENERAL, 0},
        {"push.v of a self field", {VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFF), Ref(3)}, VMIO_PUSH_SELF, 0},
        {"push.v of a self field's element", {VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFF), VMVAR_IMMSCOPE | 3},
         VMIO_GENERAL, 0},
        {"pop.v.v of a self field", {VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFFF), Ref(3)}, VMIO_POP_SELF, 0},
        {"pushglb", {VMI_Make(VMOB_PUSHGLOBAL, VMT_VARIABLE, 0, 0xFFFB), Ref(3)}, VMIO_PUSH_GLOBAL, 0},
        {"push.v of a global (makes its cell)", {VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFFB), Ref(3)}, VMIO_GENERAL, 0},
        {"push.i", {VMI_Make(VMOB_PUSH, VMT_INT, 0, 0), 5}, VMIO_PUSH_INT, 5},
        {"push.i.e", {VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 5)}, VMIO_PUSH_INT, 5},
        {"push.i.e negative", {VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 0xFFFF)}, VMIO_PUSH_INT, -1},
        {"push.d", {VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0), 0, 0x3FF00000}, VMIO_PUSH_DOUBLE, 0},
        {"pop.v.v local", {VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, local), Ref(2)}, VMIO_POP_LOCAL, 2},
        {"pop.v.i local", {VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, local), Ref(2)}, VMIO_POP_NUMBER, 2},
        {"pop.v.d local", {VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, local), Ref(2)}, VMIO_POP_NUMBER, 2},
        {"pop.v.s local", {VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_STRING, local), Ref(2)}, VMIO_GENERAL, 0},
        {"add.i.v", {VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0)}, VMIO_ARITH, 0},
        {"add.v.v", {VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0)}, VMIO_ARITH, 0},
        {"add.v.v, concatenating mode", {VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0x100)}, VMIO_GENERAL, 0},
        {"add.s.s", {VMI_Make(VMOB_ADD, VMT_STRING, VMT_STRING, 0)}, VMIO_GENERAL, 0},
        {"div.v.v", {VMI_Make(VMOB_DIV, VMT_VARIABLE, VMT_VARIABLE, 0)}, VMIO_GENERAL, 0},
        {"popz.v", {VMI_Make(VMOB_POPNULL, VMT_VARIABLE, 0, 0)}, VMIO_POPZ, 0},
        {"popz.s", {VMI_Make(VMOB_POPNULL, VMT_STRING, 0, 0)}, VMIO_GENERAL, 0},
        {"a break word", {VMI_DEBUG_BREAK}, VMIO_GENERAL, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CCode* code = MakeCode(c.words);
        const VMInternalCode* internal = Translated(code);
        ASSERT_NE(internal, nullptr);
        ASSERT_EQ(internal->count, 1);
        const VMInternalIns& ins = internal->ins[0];
        EXPECT_EQ(int(ins.op), int(c.op));
        EXPECT_EQ(ins.offset, 0);
        EXPECT_EQ(ins.next, int32_t(c.words.size() * 4));
        if (c.op == VMIO_PUSH_INT)
        {
            EXPECT_EQ(ins.k.i, c.constant);
        }
        if (c.op == VMIO_PUSH_DOUBLE)
        {
            EXPECT_EQ(ins.k.d, 1.0);
        }
        if (c.op == VMIO_PUSH_LOCAL || c.op == VMIO_POP_LOCAL || c.op == VMIO_POP_NUMBER)
        {
            EXPECT_EQ(int32_t(ins.ref & VMVAR_ID_MASK), c.constant);
        }
        // A specialised form falls back on its slot's own handler, never on a fused one.
        if (c.op != VMIO_GENERAL)
        {
            EXPECT_EQ(ins.general, g_VMHandlers.slot[VMI_Slot(c.words[0])]);
        }
        EXPECT_EQ(int(internal->ins[1].op), int(VMIO_END));
        delete code;
    }
}

// Branch targets become entry numbers; a stray target stays with the general handler, which
// reports it when the branch runs, at that moment and not before.
TEST_F(VMInternal, BranchTargetsAreEntries)
{
    auto branch = [](uint32_t opcode, int32_t words) { return opcode << 24 | (uint32_t(words) & VMI_BRANCH_MASK); };
    const std::vector<uint32_t> words = {
        VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1), // 0
        branch(VMOB_BRANCHTRUE, 3),                        // 1 -> 4 (the end)
        branch(VMOB_BRANCH, -16),                          // 2: before the block
        branch(VMOB_BRANCH, -3),                           // 3 -> 0
    };
    CCode* code = MakeCode(words);
    const VMInternalCode* internal = Translated(code);
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(int(internal->ins[1].op), int(VMIO_BRANCH_TRUE));
    EXPECT_EQ(internal->ins[1].target, 4);
    EXPECT_EQ(int(internal->ins[2].op), int(VMIO_GENERAL));
    EXPECT_EQ(int(internal->ins[3].op), int(VMIO_BRANCH));
    EXPECT_EQ(internal->ins[3].target, 0);
    EXPECT_EQ(Run(code), "unset") << "bt over the stray branch to the end";
    delete code;

    CCode* stray = MakeCode({VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 0), branch(VMOB_BRANCHTRUE, 3),
                             branch(VMOB_BRANCH, -16)});
    EXPECT_NE(Run(stray).find("Branch target"), std::string::npos);
    delete stray;
}

// Every row of the fused-form table: its words become the fused operation on the first entry
// (the later ones keep their own), the run gives what the words give one by one, and a
// breakpoint patched over any word of the row stops before that word.
std::vector<int32_t> g_Stops;
std::vector<std::pair<int32_t, uint32_t>> g_Patched;
VMHandler g_OriginalBreak = nullptr;
uint8_t* StopAtBreak(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    for (const auto& [offset, original] : g_Patched)
        if (offset == exec->currentOffset)
        {
            g_Stops.push_back(offset);
            exec->nextOffset = offset + int32_t(VMI_Size(original));
            return g_VMHandlers.slot[VMI_Slot(original)](original, sp, operand, exec);
        }
    return g_OriginalBreak(w, sp, operand, exec);
}

// A block around one row of the table: local0 = 3, local1 = 4, then the row's words at `first`
// (their offsets in `offsets`), then a tail that makes everything the row did show in the result.
struct RowBlock
{
    std::vector<uint32_t> words;
    int32_t first = 0;
    std::vector<int32_t> offsets;
    int32_t entries = 0;

    void Add(std::vector<uint32_t> w, bool inRow = false)
    {
        if (inRow) offsets.push_back(int32_t(words.size() * 4));
        words.insert(words.end(), w.begin(), w.end());
        ++entries;
    }
    void Branch(uint32_t opcode, int32_t toEntryWord, bool inRow) { Add({opcode << 24 | (uint32_t(toEntryWord) & VMI_BRANCH_MASK)}, inRow); }
};

std::vector<uint32_t> PushLocalWords(uint32_t id) { return {VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, 0xFFF9), Ref(id)}; }
std::vector<uint32_t> PushLocWords(uint32_t id) { return {VMI_Make(VMOB_PUSHLOCAL, VMT_VARIABLE, 0, 0xFFF9), Ref(id)}; }
std::vector<uint32_t> PopLocalWords(uint32_t id) { return {VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, 0xFFF9), Ref(id)}; }
std::vector<uint32_t> ImmediateWords(int16_t n) { return {VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, uint16_t(n))}; }

// The fixture of a row; false when the table has a row the test does not know (a new row needs one).
bool RowFixture(const VMFusedForm& form, RowBlock* b)
{
    b->Add(ImmediateWords(3));
    b->Add({VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9), Ref(0)});
    b->Add(ImmediateWords(4));
    b->Add({VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9), Ref(1)});
    const uint32_t addValues = VMI_Make(VMOB_ADD, VMT_VARIABLE, VMT_VARIABLE, 0);
    const uint32_t ret = VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0);
    switch (form.fused)
    {
    // Each row starts with pushloc: where a push.v starts it, pre-decoding makes a run of it.
    case VMIO_INCREMENT_LOCAL: // local1 = local0 + 2; result local0 + local1
        b->first = b->entries;
        b->Add(PushLocWords(0), true);
        b->Add(ImmediateWords(2), true);
        b->Add({VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0)}, true);
        b->Add(PopLocalWords(1), true);
        b->Add(PushLocalWords(0));
        b->Add(PushLocalWords(1));
        b->Add({addValues});
        b->Add({ret});
        return true;
    case VMIO_PUSH_LOCAL_LOCAL: // result local0 + local1
        b->first = b->entries;
        b->Add(PushLocWords(0), true);
        b->Add(PushLocalWords(1), true);
        b->Add({addValues});
        b->Add({ret});
        return true;
    default:
        return false;
    }
}

TEST_F(VMInternal, EveryFusedFormWithABreakpointOnEachWord)
{
    g_OriginalBreak = m_savedBreak;
    g_VMHandlers.slot[VMO_BREAK] = StopAtBreak;
    for (int32_t row = 0; row < kVMFusedFormCount; ++row)
    {
        const VMFusedForm& form = kVMFusedForms[row];
        SCOPED_TRACE(form.name);
        RowBlock b;
        ASSERT_TRUE(RowFixture(form, &b)) << "a row without a fixture";
        ASSERT_EQ(b.offsets.size(), size_t(form.length));
        const int32_t first = b.first;
        const std::vector<int32_t>& offsets = b.offsets;

        CCode* code = MakeCode(b.words);
        const VMInternalCode* internal = Translated(code);
        ASSERT_NE(internal, nullptr);
        EXPECT_EQ(int(internal->ins[first].op), int(form.fused));
        EXPECT_EQ(int(internal->ins[first].span), int(form.length));
        for (int32_t k = 1; k < form.length; ++k)
            EXPECT_EQ(int(internal->ins[first + k].op), int(form.ops[k])) << "word " << k << " keeps its own entry";
        g_VMInternalGeneralOnly = true;
        const std::string expected = Run(code);
        g_VMInternalGeneralOnly = false;
        EXPECT_EQ(expected.rfind("real:", 0), 0u) << expected;
        EXPECT_EQ(Run(code), expected);
        for (int32_t k = 0; k < form.length; ++k)
        {
            SCOPED_TRACE("a breakpoint on word " + std::to_string(k));
            uint32_t original;
            memcpy(&original, code->m_pVM->m_pBuffer + offsets[size_t(k)], 4);
            g_Patched = {{offsets[size_t(k)], original}};
            g_Stops.clear();
            memcpy(code->m_pVM->m_pBuffer + offsets[size_t(k)], &VMI_DEBUG_BREAK, 4);
            VM_BreakpointsChanged();
            const VMInternalCode* patched = Translated(code);
            EXPECT_EQ(int(patched->ins[first + k].op), int(VMIO_GENERAL));
            EXPECT_EQ(Run(code), expected);
            EXPECT_EQ(g_Stops, std::vector<int32_t>{offsets[size_t(k)]});
            memcpy(code->m_pVM->m_pBuffer + offsets[size_t(k)], &original, 4);
            VM_BreakpointsChanged();
        }
        g_Patched.clear();
        delete code;
    }
}

// A nested run makes a newer internal code of the block the outer run is inside (a breakpoint
// written meanwhile): the outer one lives on until it leaves, then the newer one runs.
CCode* g_RerunCode = nullptr;
int32_t g_RerunDepth = 0;
std::string g_InnerResult;
void F_TestRerun(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    result.val = 0;
    result.kind = VALUE_REAL;
    if (g_RerunDepth > 0) return;
    ++g_RerunDepth;
    VM_BreakpointsChanged();
    RValue inner;
    SetUndefined(&inner);
    VM_Execute(g_RerunCode, nullptr, nullptr, &inner, nullptr, 0, nullptr);
    g_InnerResult = vmrandom::Describe(inner);
    FreeValue(&inner);
    --g_RerunDepth;
}

TEST_F(VMInternal, ANestedRunReplacesTheCodeTheOuterRunIsIn)
{
    int32_t index = -1;
    if (!BuiltinRegistry_Find("test_rerun", &index)) index = BuiltinRegistry_Add("test_rerun", F_TestRerun, 0, 0);
    const uint32_t local = 0xFFF9;
    CCode* code = MakeCode({VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1),
                            VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, local), Ref(0),
                            VMI_Make(VMOB_CALL, VMT_INT, 0, 0), uint32_t(index),
                            VMI_Make(VMOB_POPNULL, VMT_VARIABLE, 0, 0),
                            VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, local), Ref(0),
                            VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1),
                            VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0),
                            VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, local), Ref(0),
                            VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, local), Ref(0),
                            VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0)});
    g_RerunCode = code;
    g_InnerResult.clear();
    EXPECT_EQ(Run(code), "real:2");
    EXPECT_EQ(g_InnerResult, "real:2");
    EXPECT_EQ(code->m_pVM->m_pInternal->breakVersion, Translated(code)->breakVersion) << "the newer code stays";
    g_RerunCode = nullptr;
    delete code;
}

// The differential sweep: random verified blocks give the same result or error, locals and
// globals through the internal code as through the general handlers alone.
TEST_F(VMInternal, RandomBlocksMatchTheGeneralHandlers)
{
    const uint32_t argument0 = uint32_t(FindBuiltinVariable("argument0"));
    const RValue arguments[] = {kit::Real(2.5), kit::Str("ab"), kit::OfKind(VALUE_INT64, int64_t(1) << 40),
                                kit::OfKind(VALUE_UNDEFINED)};
    int32_t verified = 0;
    int32_t failures = 0;
    int64_t fastEntries = 0; // entries of the translations that are no general handler
    constexpr int32_t kSeeds = 2000;
    for (int32_t seed = 1; seed <= kSeeds && failures < 5; ++seed)
    {
        vmrandom::Choices choices{uint64_t(seed)};
        vmrandom::Generator generator(choices, argument0);
        const std::vector<uint32_t> words = generator.Block();
        if (!vmrandom::Verifies(words)) continue;
        ++verified;
        {
            CCode* probe = MakeCode(words);
            const VMInternalCode* internal = Translated(probe);
            for (int32_t e = 0; e < internal->count; ++e) fastEntries += internal->ins[e].op != VMIO_GENERAL ? 1 : 0;
            delete probe;
        }
        const RValue& argument = arguments[seed % 4];
        const std::string general = vmrandom::Run(words, false, argument);
        const std::string internal = vmrandom::Run(words, true, argument);
        if (general != internal)
        {
            ++failures;
            ADD_FAILURE() << "seed " << seed << "\ngeneral:\n" << general << "\ninternal:\n" << internal;
        }
    }
    // Most blocks verify, and their translations are mostly fast entries: the sweep is no empty walk.
    EXPECT_GT(verified, kSeeds / 2);
    EXPECT_GT(fastEntries, int64_t(verified) * 10);
    for (const RValue& a : arguments)
    {
        RValue copy = a;
        kit::Drop(&copy);
    }
}
} // namespace
