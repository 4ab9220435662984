// The verifier's model of conv, the operators and set against the general handlers, over every
// word: each opcode, both type nibbles (0 to 15) and every operator mode. For each word the
// verifier must accept a block that pushes suitable items and runs it, and the items its model
// leaves must be those the handler leaves on a live stack: the same bytes and the same sort. A
// handler that raises a script error is fine (the run stops there); one that reports and goes on
// (errors suppressed) must still leave what the model says.
#include "Files/Code/VM_Verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM_TypedRules.h"
#include "Files/Runner/Runner_Form.h"
#include "VM_Instructions_Harness.h"

namespace
{
using vmi::Item;
using vmi::Machine;

constexpr uint32_t kTypedSlots[] = {VMO_CONV, VMO_MUL, VMO_DIV, VMO_REM, VMO_MOD, VMO_ADD, VMO_SUB, VMO_AND,
                                    VMO_OR,   VMO_XOR, VMO_NEG, VMO_NOT, VMO_SHL, VMO_SHR, VMO_SET};

bool Unary(uint32_t slot)
{
    return slot == VMO_CONV || slot == VMO_NEG || slot == VMO_NOT;
}

void Append(std::vector<uint8_t>& code, uint32_t word)
{
    for (int i = 0; i < 4; ++i) code.push_back(uint8_t(word >> (8 * i)));
}

// A push that leaves an item of the type (none for types 7 to 15).
void PushFor(std::vector<uint8_t>& code, uint32_t type)
{
    if (type == VMT_VARIABLE)
    {
        Append(code, VMI_Make(VMOB_PUSHLOCAL, VMT_VARIABLE, 0, 0xFFF9));
        Append(code, 0xA0000000u);
        return;
    }
    if (type > VMT_STRING) return;
    Append(code, VMI_Make(VMOB_PUSH, type, 0, 0));
    Append(code, type == VMT_DOUBLE ? 0 : 1);
    if (type == VMT_DOUBLE || type == VMT_LONG) Append(code, 0x40000000u);
}

// The verifier's verdict on the word after pushes of its operands, and the stack its model ends with.
std::string Model(uint32_t w, bool* ok, std::string* why)
{
    std::vector<uint8_t> code;
    if (!Unary(VMI_Slot(w))) PushFor(code, VMI_T2(w));
    PushFor(code, VMI_T1(w));
    Append(code, w);
    std::string stack;
    const VMVerifyResult r = VM_VerifyBlockEnd(code.data(), uint32_t(code.size()), &stack);
    *ok = r.ok;
    *why = r.what;
    return stack;
}

uint32_t SortBytes(const std::string& sort)
{
    return sort == "4" ? 4 : sort == "8" || sort == "s" ? 8 : sort == "v" ? 16 : 0;
}

uint32_t TypeOfSort(const std::string& sort)
{
    return sort == "4" ? VMT_INT : sort == "8" ? VMT_DOUBLE : sort == "s" ? VMT_STRING : VMT_VARIABLE;
}

// Operands that suit a type: one typed item, or for a variable several kinds.
std::vector<Item> Suitable(uint32_t type, const std::string& text)
{
    switch (type)
    {
    case VMT_DOUBLE:
        return {vmi::D(2.5)};
    case VMT_FLOAT:
        return {vmi::F(1.5f)};
    case VMT_INT:
        return {vmi::I(3)};
    case VMT_LONG:
        return {vmi::L(5)};
    case VMT_BOOL:
        return {vmi::B(1)};
    case VMT_STRING:
        return {vmi::S(text)};
    case VMT_VARIABLE:
        return {vmi::VR(2.5), vmi::VS(text), vmi::VI(3), vmi::V(VALUE_UNDEFINED)};
    default:
        return {vmi::None()};
    }
}

// The string an item holds once pushed, with one more reference of the test's own.
RefString* Hold(Machine& m, const Item& x)
{
    RefString* s = nullptr;
    if (x.type == VMT_STRING)
        s = m.Get<RefString*>();
    else if (x.type == VMT_VARIABLE && x.kind == VALUE_STRING)
        s = m.TopValue().pRefString;
    if (s != nullptr) ++s->m_refCount;
    return s;
}

// The test's reference goes, and one the handler kept although the item is gone.
void Let(RefString* s, bool itemGone)
{
    if (s == nullptr) return;
    if (itemGone && s->m_refCount > 1) s->Release();
    s->Release();
}

struct Outcome
{
    std::string what; // "", "error: ...", "thrown: ..."
    ptrdiff_t grown;
    bool endedRun; // a suppressed report that ends the run
    std::string leftSort;
};

class VerifyTypedTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_strings = g_GameData.stringCount;
        g_GameData.stringCount = 2;
    }
    void TearDown() override
    {
        g_GameData.stringCount = m_strings;
        g_SuppressErrors = false;
        g_ErrorRaised = false;
    }

    // Runs the general handler on the items and checks what it leaves against the model.
    void Check(uint32_t w, const std::string& sort, const Item& left, const Item& right, bool suppress)
    {
        Machine m;
        RefString* heldLeft = nullptr;
        if (!Unary(VMI_Slot(w)))
        {
            m.Push(left);
            heldLeft = Hold(m, left);
        }
        m.Push(right);
        RefString* heldRight = Hold(m, right);
        g_SuppressErrors = suppress;
        g_ErrorRaised = false;
        const std::string what = m.Run(w);
        g_SuppressErrors = false;
        const bool ended = m.exec.nextOffset == m.exec.codeLength;
        const uint32_t taken = VM_StackItemSize(VMI_T1(w)) + (Unary(VMI_Slot(w)) ? 0 : VM_StackItemSize(VMI_T2(w)));
        const ptrdiff_t expected = ptrdiff_t(SortBytes(sort)) - ptrdiff_t(taken);
        const std::string name = Describe(w, left, right, suppress);
        bool placed = false;
        if (what.empty() && !ended)
        {
            ++m_results;
            EXPECT_EQ(m.Grown(), expected) << name << " leaves '" << sort << "'";
            placed = m.Grown() == expected;
            if (placed && sort == "v")
            {
                const uint32_t kind = m.TopValue().kind & KIND_MASK;
                EXPECT_TRUE(kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                            kind == VALUE_STRING || kind == VALUE_BOOL)
                    << name << " leaves a value of kind " << kind;
            }
            if (placed && sort == "s")
            {
                EXPECT_NE(m.Get<RefString*>(), nullptr) << name << " leaves no string";
            }
        }
        else if (what.empty())
        {
            // Reported with errors suppressed: the run ends at this word, its result is not read.
            ++m_reported;
            placed = m.Grown() == expected;
        }
        else
        {
            ++m_errors;
            EXPECT_TRUE(what.rfind("error: ", 0) == 0 || what.rfind("thrown: ", 0) == 0) << name << ": " << what;
        }
        if (placed && !sort.empty()) m.Take(TypeOfSort(sort));
        // An operand the handler did not take stays on the stack: its reference is dropped here.
        Let(heldRight, true);
        Let(heldLeft, true);
    }

    static std::string Describe(uint32_t w, const Item& left, const Item& right, bool suppress)
    {
        char text[128];
        snprintf(text, sizeof text, "0x%08x on %s, %s%s", w, vmi::Describe(left).c_str(),
                 vmi::Describe(right).c_str(), suppress ? " (errors suppressed)" : "");
        return text;
    }

    uint32_t m_strings = 0;
    int m_results = 0, m_errors = 0, m_reported = 0;
};

// Every word of conv, the operators and set, on suitable items: the verifier accepts it, and the
// handler's result takes the bytes and the sort the model gives it, or the handler raises.
TEST_F(VerifyTypedTest, EveryTypedWordIsAcceptedAndModelledAsItsHandlerRunsIt)
{
    int words = 0, refused = 0;
    for (uint32_t slot : kTypedSlots)
        for (uint32_t mode = 0; mode < 16; ++mode)
            for (uint32_t t2 = 0; t2 < 16; ++t2)
                for (uint32_t t1 = 0; t1 < 16; ++t1)
                    for (uint32_t flag : {0u, uint32_t(VMI_SHR_UNSIGNED)})
                    {
                        if (flag != 0 && slot != VMO_SHR) continue;
                        if (Unary(slot) && slot != VMO_CONV && t2 != 0) continue; // neg and not ignore T2
                        const uint32_t w = VMI_Make(uint8_t(slot), t1, t2, mode << 8 | flag);
                        ++words;
                        bool ok = false;
                        std::string why;
                        const std::string sort = Model(w, &ok, &why);
                        if (!ok)
                        {
                            ++refused;
                            ADD_FAILURE() << "0x" << std::hex << w << " is refused: " << why;
                            continue;
                        }
                        // The model leaves one item at most, and that is all the block's stack holds.
                        ASSERT_TRUE(sort.size() <= 1) << std::hex << w << ": " << sort;
                        for (const Item& left : Suitable(t2, "2"))
                            for (const Item& right : Suitable(t1, "2"))
                                Check(w, sort, left, right, false);
                        // Texts that do not parse: reported, and with errors suppressed the word goes on.
                        if (t1 == VMT_STRING || t2 == VMT_STRING || t1 == VMT_VARIABLE || t2 == VMT_VARIABLE)
                            for (const Item& left : Suitable(t2, "abc"))
                                for (const Item& right : Suitable(t1, "abc"))
                                    Check(w, sort, left, right, true);
                        if (HasFatalFailure()) return;
                    }
    EXPECT_EQ(refused, 0);
    // Each outcome was seen: results, raised errors and suppressed reports.
    EXPECT_GT(m_results, 10000);
    EXPECT_GT(m_errors, 1000);
    EXPECT_GT(m_reported, 100);
    printf("%d words; %d results, %d raised errors, %d suppressed reports\n", words, m_results, m_errors,
           m_reported);
}

// The one-type forms of every type nibble: push, popz and dup, plain and swapping. A type with no
// item pushes, drops and copies nothing; a swap of a type it does not move raises.
TEST_F(VerifyTypedTest, EveryTypeOfPushPopzAndDupIsModelledAsItsHandlerRunsIt)
{
    struct Form
    {
        const char* name;
        uint32_t word;
        int items; // of the word's type, pushed first
    };
    const Form forms[] = {
        {"push", VMI_Make(VMOB_PUSH, 0, 0, 0), 0},
        {"popz", VMI_Make(VMOB_POPNULL, 0, 0, 0), 1},
        {"dup", VMI_Make(VMOB_DUP, 0, 0, 0), 1},
        {"dup swap", VMI_Make(VMOB_DUP, 0, 0, VMI_DUP_SWAP | 1u << 11 | 1u), 2},
    };
    const uint8_t operand[8] = {1, 0, 0, 0, 0, 0, 0, 0x40};
    for (const Form& f : forms)
        for (uint32_t t1 = 0; t1 < 16; ++t1)
        {
            if (f.items == 0 && t1 == VMT_VARIABLE) continue; // a variable read: the access tests
            const uint32_t w = f.word | t1 << 16;
            SCOPED_TRACE(std::string(f.name) + " of type " + std::to_string(t1));
            std::vector<uint8_t> code;
            for (int i = 0; i < f.items; ++i) PushFor(code, t1);
            Append(code, w);
            if (f.items == 0) code.insert(code.end(), operand, operand + VM_OperandSize(t1));
            std::string stack;
            const VMVerifyResult r = VM_VerifyBlockEnd(code.data(), uint32_t(code.size()), &stack);
            ASSERT_TRUE(r.ok) << r.what;
            // The model's items, bottom first, and their bytes.
            std::vector<std::string> sorts;
            uint32_t bytes = 0;
            for (size_t at = 0; at < stack.size(); at += 2)
            {
                sorts.push_back(stack.substr(at, 1));
                bytes += SortBytes(sorts.back());
            }

            Machine m;
            std::vector<RefString*> held;
            const Item x = Suitable(t1, "2")[0];
            for (int i = 0; i < f.items; ++i)
            {
                m.Push(x);
                held.push_back(Hold(m, x));
            }
            const std::string what = m.Run(w, operand);
            if (what.empty())
            {
                EXPECT_EQ(m.Grown(), ptrdiff_t(bytes) - ptrdiff_t(f.items * VM_StackItemSize(t1))) << stack;
                if (m.Grown() == ptrdiff_t(bytes) - ptrdiff_t(f.items * VM_StackItemSize(t1)))
                    for (size_t i = sorts.size(); i-- > 0;)
                        m.Take(TypeOfSort(sorts[i]));
            }
            else
                EXPECT_EQ(what.rfind("error: ", 0), 0u) << what;
            for (RefString* s : held) Let(s, true);
        }
}

// The typed pairs of strings the games were refused for, with the result the handler
// gives each: the model names the same item.
TEST_F(VerifyTypedTest, TypedStringFormsLeaveTheirResults)
{
    struct Case
    {
        const char* instruction;
        Item left, right;
        const char* model;
        uint32_t take;
        const char* result;
    };
    const Case cases[] = {
        {"add.s.d", vmi::D(1.5), vmi::S("2.7"), "8", VMT_DOUBLE, "d:3.5"},
        {"add.s.i", vmi::I(5), vmi::S("12abc"), "4", VMT_INT, "i:17"},
        {"add.s.l", vmi::L(5), vmi::S("12"), "8", VMT_LONG, "l:17"},
        {"add.s.s", vmi::S("ab"), vmi::S("cd"), "s", VMT_STRING, "s:'abcd'"},
        {"mul.s.d", vmi::D(3), vmi::S("ab"), "s", VMT_STRING, "s:'ababab'"},
        {"mul.s.i", vmi::I(2), vmi::S("ab"), "s", VMT_STRING, "s:'abab'"},
        {"sub.d.s", vmi::S("10"), vmi::D(4), "8", VMT_DOUBLE, "d:6"},
        {"div.s.i", vmi::I(7), vmi::S("2"), "8", VMT_DOUBLE, "d:3.5"},
        {"rem.l.d", vmi::D(7.9), vmi::L(2), "8", VMT_LONG, "l:3"},
        {"mod.s.s", vmi::S("7"), vmi::S("4"), "8", VMT_DOUBLE, "d:3"},
        {"and.s.b", vmi::B(1), vmi::S("3"), "8", VMT_DOUBLE, "d:1"},
        {"shl.i.s", vmi::S("1"), vmi::I(3), "8", VMT_DOUBLE, "d:8"},
        {"and.b.b", vmi::B(1), vmi::B(1), "4", VMT_BOOL, "b:1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.instruction);
        const uint32_t w = vmi::Word(c.instruction);
        bool ok = false;
        std::string why;
        EXPECT_EQ(Model(w, &ok, &why), c.model);
        EXPECT_TRUE(ok) << why;
        Machine m;
        m.Push(c.left);
        m.Push(c.right);
        ASSERT_EQ(m.Run(w), "");
        EXPECT_EQ(m.Take(c.take), c.result);
    }
}

// What must still be refused: items of another sort than the word reads.
TEST_F(VerifyTypedTest, OperandsOfAnotherSortAreRefused)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"push.d 1\npush.d 2\nadd.s.s\n", "an 8-byte number is read as a string"},
        {"push.s #0\npush.i 2\nadd.s.i\n", "a 4-byte number is read as a string"},
        {"push.i 1\nneg.s.s\n", "a 4-byte number is read as a string"},
        {"push.d 1\nconv.v.i\n", "an 8-byte number is read as a value"},
        {"push.s #0\npush.d 1\nset.d.v lt\n", "a string is read as a value"},
        {"add.s.d\n", "the stack would fall below the frame's base"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const kit::Program p = kit::Asm(c.text);
        std::string stack;
        const VMVerifyResult r = VM_VerifyBlockEnd(p.bytes.data(), uint32_t(p.bytes.size()), &stack);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(std::string(r.what).find(c.message), std::string::npos) << r.what;
    }
}
} // namespace
