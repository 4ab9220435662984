// Random blocks for the differential runs of the internal code: the same block run through the
// internal code and through the slots' general handlers alone must leave the same result, locals,
// globals and error. Shared by the seeded sweep (VM_Internal_test.cpp) and the fuzz target
// (fuzz/Fuzz_VMInternal.cpp), which feeds its bytes as the choices.
//
// A block is built from statements that keep the stack balanced (stores, popz, ifs over a
// comparison, counted loops), over expressions that read locals (push.v and pushloc), globals
// (push.v and pushglb), the run's argument, and constants in each encoding; the model of the stack
// follows the typed rules, and the verifier has the last word (a refused block is not run).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_Verify.h"
#include "Platform/MemoryManager.h"

namespace vmrandom
{
// The choices: bytes of a fuzz input, or a seeded generator's.
class Choices
{
  public:
    // Byte mode: a non-null data pointer selects it in Next and Done. The bytes are borrowed, not
    // copied, so they must outlive this object.
    Choices(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Seeded mode, chosen by leaving m_data null. The + 1 gives seed 0 the state 1, since a state
    // of zero would stay zero through every shift and xor in Next.
    explicit Choices(uint64_t seed) : m_seed(seed * 2654435761u + 1) {}
    // Picks a number in 0..n-1. For n of 0 or 1 it returns 0 and uses up neither a byte nor a
    // generator step.
    uint32_t Next(uint32_t n)
    {
        if (n <= 1) return 0;
        if (m_data != nullptr)
        {
            // Once the bytes run out every choice is 0. In Expression that means a leaf, and in
            // Leaf a push of local 0, so a block under construction still comes to an end.
            if (m_at >= m_size) return 0;
            // One byte per choice, so n must stay at 256 or below for every outcome to be
            // reachable.
            return m_data[m_at++] % n;
        }
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 7;
        m_seed ^= m_seed << 17;
        return uint32_t(m_seed >> 11) % n;
    }
    // Holds only in byte mode; a seeded run never reports done and is bounded by the statement
    // count alone.
    bool Done() const { return m_data != nullptr && m_at >= m_size; }

  private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
    uint64_t m_seed = 0;
};

constexpr uint32_t kLocalScope = 0xFFF9;
constexpr uint32_t kGlobalScope = 0xFFFB;
constexpr uint32_t kArgScope = 0xFFF1;
// Reads pick from 0..4 but stores only from 0..3, so local 4 stays unset and its reads exercise
// that case.
constexpr uint32_t kLocalCount = 4;   // locals 0..3 are the script's own
// The nesting depth is added to this: a loop at depth 0 counts in local 6, one at depth 1 in local
// 7. Statement makes no loops deeper than that.
constexpr uint32_t kLoopLocal = 6;    // counters of nested loops: 6, 7
constexpr uint32_t kGlobalCount = 2;  // globals 10, 11
constexpr uint32_t kSelfScope = 0xFFFF;
constexpr uint32_t kFieldCount = 2;   // fields 20, 21 of self (a struct)

// Emits instruction words in stack order. The methods that push an operand return its stack type,
// and the caller must put that type into the instruction that consumes it.
class Generator
{
  public:
    Generator(Choices& c, uint32_t argumentId) : m_c(c), m_argument(argumentId) {}

    // Gives 2 to 9 top-level statements, fewer if the bytes run out. The result expression and the
    // return are added in either case, so a branch patched to the current end always has an
    // instruction to land on.
    std::vector<uint32_t> Block()
    {
        const uint32_t statements = 2 + m_c.Next(8);
        for (uint32_t i = 0; i < statements && !m_c.Done(); ++i) Statement(0);
        // The result: an expression as a value.
        ToValue(Expression(0));
        Word(VMI_Make(VMOB_RET, VMT_VARIABLE, 0, 0));
        return m_words;
    }

  private:
    void Word(uint32_t w) { m_words.push_back(w); }
    uint32_t Ref(uint32_t id) { return VMVAR_WHOLE | VMVAR_IMMSCOPE | id; }

    // Pushes one operand; its type.
    uint32_t Leaf()
    {
        switch (m_c.Next(13))
        {
        case 12:
            Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kSelfScope));
            Word(Ref(20 + m_c.Next(kFieldCount + 1)));
            return VMT_VARIABLE;
        case 0:
        case 1:
            Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope));
            Word(Ref(m_c.Next(kLocalCount + 1))); // the last one is never stored: unset
            return VMT_VARIABLE;
        case 2:
            Word(VMI_Make(VMOB_PUSHLOCAL, VMT_VARIABLE, 0, kLocalScope));
            Word(Ref(m_c.Next(kLocalCount + 1)));
            return VMT_VARIABLE;
        case 3:
            Word(VMI_Make(VMOB_PUSH, VMT_INT, 0, 0));
            Word(uint32_t(Constant()));
            return VMT_INT;
        case 4:
            // The constant is cut to the low 16 bits of the instruction word: 0x7FFFFFFF becomes
            // -1, 0x80000000 becomes 0 and 46341 becomes -19195.
            Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, uint16_t(int16_t(Constant()))));
            return VMT_INT;
        case 5:
        {
            Word(VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0));
            // Quarters are exact in a double and give fractions as well as whole numbers: 7
            // becomes 1.75, 1000 becomes 250.
            const double d = double(Constant()) / 4.0;
            uint32_t halves[2];
            memcpy(halves, &d, 8);
            Word(halves[0]);
            Word(halves[1]);
            return VMT_DOUBLE;
        }
        case 6:
            Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kGlobalScope));
            Word(Ref(10 + m_c.Next(kGlobalCount + 1)));
            return VMT_VARIABLE;
        case 7:
            Word(VMI_Make(VMOB_PUSHGLOBAL, VMT_VARIABLE, 0, kGlobalScope));
            Word(Ref(10 + m_c.Next(kGlobalCount + 1)));
            return VMT_VARIABLE;
        case 8:
            Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kArgScope));
            Word(Ref(m_argument));
            return VMT_VARIABLE;
        case 9:
            // Reads a loop counter whether or not a loop is open here: it may still be unset, or
            // hold the value a finished loop left.
            Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope));
            Word(Ref(kLoopLocal + m_c.Next(2)));
            return VMT_VARIABLE;
        // Choices 10 and 11: an integer constant converted at once, so operators see a variable
        // type with a known number in it.
        default:
        {
            Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, uint16_t(int16_t(Constant()))));
            Word(VMI_Make(VMOB_CONV, VMT_INT, VMT_VARIABLE, 0));
            return VMT_VARIABLE;
        }
        }
    }

    int32_t Constant()
    {
        // Values at the edges of 16 and 32 bits, with small ones between. 46341 times itself is
        // 2147488281, just past the largest int32, 2147483647.
        static const int32_t kValues[] = {0, 1, 2, -1, 3, 7, 1000, -32768, 32767, 0x7FFFFFFF, int32_t(0x80000000u), 46341};
        return kValues[m_c.Next(sizeof kValues / sizeof kValues[0])];
    }

    // Emits the left operand, the right one, then the operator, and returns the type left on the
    // stack. The depth limit of 3 allows at most 8 leaves from depth 0.
    uint32_t Expression(int depth)
    {
        if (depth >= 3 || m_c.Next(3) == 0) return Leaf();
        const uint32_t left = Expression(depth + 1);
        const uint32_t right = Expression(depth + 1);
        static const uint32_t kOps[] = {VMOB_ADD, VMOB_SUB, VMOB_MUL, VMOB_ADD, VMOB_DIV, VMOB_MOD};
        const uint32_t op = kOps[m_c.Next(sizeof kOps / sizeof kOps[0])];
        // The right operand was pushed last and is on top, so its type goes first.
        Word(VMI_Make(op, right, left, 0));
        // A variable on either side makes the result a variable. Otherwise division gives a double
        // even for two ints, and the other operators give an int only for int with int. These
        // rules must agree with the verifier, or the block is refused.
        if (left == VMT_VARIABLE || right == VMT_VARIABLE) return VMT_VARIABLE;
        if (op == VMOB_DIV) return VMT_DOUBLE;
        return left == VMT_INT && right == VMT_INT ? VMT_INT : VMT_DOUBLE;
    }

    void ToValue(uint32_t type)
    {
        if (type != VMT_VARIABLE) Word(VMI_Make(VMOB_CONV, type, VMT_VARIABLE, 0));
    }

    // A comparison of two expressions: a bool on the stack.
    void Condition(int depth)
    {
        const uint32_t left = Expression(depth + 1);
        const uint32_t right = Expression(depth + 1);
        // The comparison code sits above the low 8 bits of the operand field; the choice covers
        // six consecutive codes from VMC_LT.
        Word(VMI_Make(VMOB_SET, right, left, (VMC_LT + m_c.Next(6)) << 8));
    }

    void Statement(int depth)
    {
        // From depth 2 on only stores and discarded expressions are left, which bounds the nesting
        // of ifs and loops.
        switch (depth >= 2 ? m_c.Next(3) : m_c.Next(6))
        {
        case 0:
        case 1:
        {
            // a store into a local or a global
            const uint32_t type = Expression(0);
            // One store in five goes to a field. One in four of the rest goes to a global, which
            // is again a fifth of all, and the remaining three fifths go to locals.
            if (m_c.Next(5) == 0)
            {
                ToValue(type);
                Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kSelfScope));
                Word(Ref(20 + m_c.Next(kFieldCount)));
                return;
            }
            if (m_c.Next(4) == 0)
            {
                ToValue(type);
                Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kGlobalScope));
                Word(Ref(10 + m_c.Next(kGlobalCount)));
                return;
            }
            // Unlike the field and global stores, this one skips the conversion and names the
            // stack type in the instruction, so stores of raw ints and doubles occur too.
            Word(VMI_Make(VMOB_POP, VMT_VARIABLE, type, kLocalScope));
            Word(Ref(m_c.Next(kLocalCount)));
            return;
        }
        case 2:
            // The argument is evaluated first, so the words of the expression are already in the
            // block when this instruction is appended.
            Word(VMI_Make(VMOB_POPNULL, Expression(0), 0, 0));
            return;
        case 3:
        case 4:
        {
            // if (a < b) { ... }
            Condition(depth);
            const size_t branch = m_words.size();
            // The offset is unknown until the body is emitted, so it is left zero and patched
            // below. Either branch sense is fine, as both paths leave the stack balanced.
            Word(VMI_Make(m_c.Next(2) == 0 ? VMOB_BRANCHFALSE : VMOB_BRANCHTRUE, 0, 0, 0));
            const uint32_t body = 1 + m_c.Next(3);
            for (uint32_t i = 0; i < body; ++i) Statement(depth + 1);
            Patch(branch, m_words.size());
            return;
        }
        default:
        {
            // counter = 0; while (counter < n) { ...; counter += 1 }
            const uint32_t counter = Ref(kLoopLocal + uint32_t(depth));
            Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 0));
            Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, kLocalScope));
            Word(counter);
            const size_t top = m_words.size();
            Word(VMI_Make(m_c.Next(2) == 0 ? VMOB_PUSH : VMOB_PUSHLOCAL, VMT_VARIABLE, 0, kLocalScope));
            Word(counter);
            // The bound is 1 to 5, so the body runs at least once and at most five times.
            Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1 + m_c.Next(5)));
            Word(VMI_Make(VMOB_SET, VMT_INT, VMT_VARIABLE, VMC_LT << 8));
            const size_t exit = m_words.size();
            Word(VMI_Make(VMOB_BRANCHFALSE, 0, 0, 0));
            const uint32_t body = 1 + m_c.Next(3);
            for (uint32_t i = 0; i < body; ++i) Statement(depth + 1);
            Word(VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, kLocalScope));
            Word(counter);
            Word(VMI_Make(VMOB_PUSHIMMEDIATE, VMT_IMMEDIATE, 0, 1));
            Word(VMI_Make(VMOB_ADD, VMT_INT, VMT_VARIABLE, 0));
            Word(VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_VARIABLE, kLocalScope));
            Word(counter);
            Word(VMI_Make(VMOB_BRANCH, 0, 0, 0));
            // The backward branch is the word just appended, hence size - 1. The exit is patched
            // after it, so that leaving the loop skips the jump back.
            Patch(m_words.size() - 1, top);
            Patch(exit, m_words.size());
            return;
        }
        }
    }

    void Patch(size_t at, size_t target)
    {
        // Offsets count words from the branch's own word. A branch at 10 to target 4 stores -6,
        // masked to the offset bits so that the sign does not spill into the opcode.
        m_words[at] = (m_words[at] & ~VMI_BRANCH_MASK) | (uint32_t(int32_t(target) - int32_t(at)) & VMI_BRANCH_MASK);
    }

    Choices& m_c;
    uint32_t m_argument;
    std::vector<uint32_t> m_words;
};

// Overwrites without releasing, so a cell that may own something must go through FreeValue first.
inline void Unset(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

// A value in one line: its kind and payload, strings by their text.
inline std::string Describe(const RValue& v)
{
    char text[96];
    switch (v.kind & KIND_MASK)
    {
    case VALUE_REAL:
        // 17 significant digits tell any two different finite doubles apart, so a difference in
        // the last bit shows in the text.
        snprintf(text, sizeof text, "real:%.17g", v.val);
        return text;
    case VALUE_BOOL:
        snprintf(text, sizeof text, "bool:%.17g", v.val);
        return text;
    case VALUE_INT32:
        return "int32:" + std::to_string(v.v32);
    case VALUE_INT64:
        return "int64:" + std::to_string(v.v64);
    case VALUE_STRING:
        return std::string("string:'") + (v.pRefString != nullptr ? v.pRefString->Get() : "<null>") + "'";
    case VALUE_UNDEFINED:
        return "undefined";
    case VALUE_UNSET:
        return "unset";
    default:
        // Other kinds are told apart by kind number only; their payload does not enter the
        // comparison.
        return "kind" + std::to_string(v.kind & KIND_MASK);
    }
}

// Runs the words once: the result or the error, then every local and global the block may touch.
// internal: through the internal code; else the slots' general handlers alone.
inline std::string Run(const std::vector<uint32_t>& words, bool internal, const RValue& argument)
{
    CCode* code = new CCode(0x7FFFFFF0, 0);
    code->m_pVM = new VMBuffer();
    const size_t bytes = words.size() * 4;
    code->m_pVM->m_pBuffer = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, __FILE__, __LINE__, false));
    // The words are copied, so the caller can run the same vector again in the other mode.
    memcpy(code->m_pVM->m_pBuffer, words.data(), bytes);
    code->m_pVM->m_size = int32_t(bytes);
    code->m_pName = "gml_Script_random";
    code->m_localsCount = 8;
    code->m_argsCount = 1;

    // Globals outlive a run. Without this reset the stores of the first run would be the starting
    // state of the second. The bound includes global 12, which blocks read but never store.
    for (uint32_t g = 0; g <= kGlobalCount; ++g)
        if (RValue* cell = g_GlobalObject->FindSlot(VariableId(10 + g)))
        {
            FreeValue(cell);
            Unset(&*cell);
        }
    ZVObjectBase* locals = VM_NewLocals(8);
    // Rooted so that a collection during the run cannot take the locals, which are read again
    // after it; self is rooted for the same reason.
    AddToRootContainer(locals);
    ZVObjectBase* self = VM_NewLocals(4);
    self->m_className = "Self";
    AddToRootContainer(self);

    const bool savedInternal = g_VMInternalCode;
    const bool savedGeneral = g_VMInternalGeneralOnly;
    g_VMInternalCode = true;
    // The internal code is switched on for both runs; this flag alone makes the difference between
    // them.
    g_VMInternalGeneralOnly = !internal;
    RValue arg;
    SetUndefined(&arg);
    AssignValue(&arg, &argument);
    RValue result;
    // The result is freed below even when the block throws before returning, so it must hold a
    // defined kind from the start.
    Unset(&result);
    std::string out;
    try
    {
        VM_Execute(code, reinterpret_cast<CInstance*>(self), nullptr, &result, locals, 1, &arg);
        out = "result " + Describe(result);
    }
    catch (const ZVLCXException& e)
    {
        // The error text becomes part of the output, so both runs must fail with the same message
        // as well as leave the same state.
        out = std::string("error ") + e.Text();
        Exception_Reset();
    }
    g_VMInternalCode = savedInternal;
    g_VMInternalGeneralOnly = savedGeneral;
    FreeValue(&result);
    FreeValue(&arg);
    // Covers all 8 slots, loop counters included, so a loop that runs a different number of times
    // shows up. A missing slot reads "none", which is distinct from one holding "unset".
    for (uint32_t id = 0; id < 8; ++id)
    {
        const RValue* cell = locals->FindSlot(VariableId(id));
        out += "\nlocal" + std::to_string(id) + " " + (cell != nullptr ? Describe(*cell) : "none");
    }
    for (uint32_t g = 0; g <= kGlobalCount; ++g)
    {
        const RValue* cell = g_GlobalObject->FindSlot(VariableId(10 + g));
        out += "\nglobal" + std::to_string(10 + g) + " " + (cell != nullptr ? Describe(*cell) : "none");
    }
    for (uint32_t f = 0; f <= kFieldCount; ++f)
    {
        const RValue* cell = self->FindSlot(VariableId(20 + f));
        out += "\nfield" + std::to_string(20 + f) + " " + (cell != nullptr ? Describe(*cell) : "none");
    }
    // The roots are dropped only after the last read of both objects.
    RemoveFromRootContainer(self);
    RemoveFromRootContainer(locals);
    delete code;
    return out;
}

// Whether the verifier takes the block.
inline bool Verifies(const std::vector<uint32_t>& words)
{
    // A single entry point at offset 0; the size is passed in bytes, not words.
    const uint32_t entry = 0;
    const VMVerifyResult r =
        VM_VerifyBlock(reinterpret_cast<const uint8_t*>(words.data()), uint32_t(words.size() * 4), &entry, 1, 0);
    return r.ok;
}
} // namespace vmrandom
