// The arithmetic, bitwise, logical and shift instructions: one table per family, each row an
// instruction word, the left and right items, and the result with the stack's movement or the
// exact error text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Files/Code/VM_Instructions_Harness.h"

using namespace vmi;

namespace
{
// The grown argument is the result's size in bytes minus the operands' sizes. Int32, bool and
// float items take 4 bytes, int64, real and text 8, a variable 16. So "add.l.i" pops 4 + 8 and
// pushes 8, giving -4, and "add.v.v" gives 16 - 32 = -16. A new row with other types needs this
// sum worked out again.
Row R(const char* instruction, Item left, Item right, Item result, ptrdiff_t grown)
{
    // A null error text marks a row that must succeed, so result and grown are what count.
    return Row{instruction, left, right, result, grown, nullptr};
}
// A failing row needs no result or movement; None() and 0 only fill those fields, and the non-null
// text tells it apart from a row built by R.
Row E(const char* instruction, Item left, Item right, const char* error)
{
    return Row{instruction, left, right, None(), 0, error};
}
// Serves both as an expected result, as in real 1 / 0, and as a divisor in the mode 1 mod rows.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

// Names read "op.T1.T2": T1 is the right operand (top), T2 the left one.
TEST(VMArith, AddTable)
{
    // A text on the right of a number is parsed and the sum keeps the left item's type: 5 +
    // "12abc" is int32 17, hence 4 - 12 = -8. A text on the left of a number is an error, so
    // swapping the items changes the outcome. In the variable errors ":1:" means the right item
    // and ":2:" the left one. In the wrap row 2147483647 + 1 is 2^31, whose 32-bit pattern reads
    // as -2147483648.
    RunTable({
        R("add.i.i", I(7), I(2), I(9), -4),
        R("add.i.i", I(2147483647), I(1), I(-2147483648), -4), // 32-bit wrap
        R("add.l.i", I(5), L(7), L(12), -4),                   // int32 + int64: int64
        R("add.i.l", L(-1), I(2147483647), L(2147483646), -4),
        R("add.d.l", L(2), D(0.5), D(2.5), -8), // int64 + real: real
        R("add.d.d", D(1.5), D(2), D(3.5), -8),
        R("add.v.v", VR(1.5), VR(2), VR(3.5), -16),
        R("add.v.v", VL(1), VI(2), VL(3), -16),
        R("add.v.i", I(3), VI(4), VI(7), -4),
        R("add.s.d", D(1.5), S("2.7"), D(3.5), -8), // the text counts truncated: 2
        R("add.s.i", I(5), S("12abc"), I(17), -8),
        R("add.s.l", L(5), S("-7"), L(-2), -8),
        R("add.s.s", S("ab"), S("cd"), S("abcd"), -8),
        R("add.v.v", VS("ab"), VS("cd"), VS("abcd"), -16),
        E("add.d.s", S("abc"), D(1), "DoAdd :: Execution Error"),
        E("add.s.d", D(1), S("abc"), "unable to convert string \"abc\" to float"),
        E("add.s.i", I(1), S("abc"), "unable to convert string \"abc\" to int64"),
        E("add.b.b", B(1), B(1), "DoAdd :: Execution Error"),
        E("add.v.v", VR(1), V(VALUE_ARRAY), "DoAdd :1: illegal array use"),
        E("add.v.v", V(VALUE_ARRAY), VR(1), "DoAdd :2: illegal array use"),
        E("add.v.v", VR(1), V(VALUE_PTR), "DoAdd :1: illegal pointer use"),
        E("add.v.v", V(VALUE_UNDEFINED), VR(1), "DoAdd :2: undefined value"),
        E("add.v.v", VR(1), V(VALUE_NULL), "DoAdd :1: Malformed variable"),
    });
}

// Unlike add, sub accepts a text on the left of a number, while mul with a text on the right
// repeats it instead of reading it as a number.
TEST(VMArith, SubMulTable)
{
    // The repeat count is the left item, truncated: 2.9 gives two copies, and zero or a negative
    // count gives an empty text. An int64 count is refused, as is a text on the left. 65536 *
    // 65536 is 2^32, whose low 32 bits are 0. The smallest int32 is written as -2147483647 - 1
    // because the literal 2147483648 does not fit a 32-bit int.
    RunTable({
        R("sub.i.i", I(5), I(7), I(-2), -4),
        R("sub.i.i", I(-2147483647 - 1), I(1), I(2147483647), -4),
        R("sub.i.s", S("10"), I(4), D(6), -4), // a numeric text is a real
        R("sub.l.l", L(1), L(3), L(-2), -8),
        E("sub.i.s", S("x"), I(4), "unable to convert string \"x\" to float"),
        E("sub.b.d", D(1), B(1), "DoSub:: Execution Error"),
        E("sub.v.v", VR(1), V(VALUE_UNDEFINED), "DoSub :1: undefined value"),
        R("mul.i.i", I(65536), I(65536), I(0), -4), // wraps
        R("mul.i.l", L(3), I(-2), L(-6), -4),
        R("mul.d.i", I(3), D(0.5), D(1.5), -4),
        R("mul.s.i", I(3), S("ab"), S("ababab"), -4),
        R("mul.s.i", I(0), S("ab"), S(""), -4),
        R("mul.s.i", I(-2), S("ab"), S(""), -4),
        R("mul.s.d", D(2.9), S("ab"), S("abab"), -8),
        R("mul.v.v", VR(2), VS("xy"), VS("xyxy"), -16),
        E("mul.i.s", S("ab"), I(3), "DoMul :: Execution Error"),
        E("mul.s.l", L(2), S("ab"), "DoMul :: Execution Error"),
        E("mul.s.s", S("a"), S("b"), "DoMul :: Execution Error"),
        E("mul.v.v", VR(1), V(VALUE_ARRAY), "illegal array use"),
        E("mul.v.v", V(VALUE_ARRAY), VR(1), "Variable is malformed"),
        E("mul.v.v", VR(1), V(VALUE_PTR), "illegal pointer use"),
    });
}

// Integer divisors of zero raise; real ones follow IEEE in div and have their own limits in rem
// (magnitude below 1) and mod (below 1e-10).
TEST(VMArith, DivRemModTable)
{
    // Here rem yields the whole quotient and mod the remainder. Rem cuts both items to whole
    // numbers first, so 7.9 by 2.5 is 7 / 2 = 3, and a divisor of 0.5 becomes 0 and raises.
    // Integer division rounds toward zero (-7 / 2 is -3) and mod takes the sign of the left item
    // (-7 by 3 is -1). The smallest int32 by -1 needs its own care, since the true quotient 2^31
    // does not fit. One expected value is computed with std::fmod because 1e-9 has no exact binary
    // form, so the remainder is not a plain 0.
    RunTable({
        R("div.i.i", I(7), I(2), I(3), -4),
        R("div.i.i", I(-7), I(2), I(-3), -4),
        R("div.i.i", I(-2147483647 - 1), I(-1), I(-2147483647 - 1), -4), // wraps, no trap
        R("div.i.d", D(7), I(2), D(3.5), -4),
        R("div.d.d", D(1), D(0), D(kInf), -8),
        R("div.l.i", I(-9), L(2), L(-4), -4),
        E("div.i.i", I(1), I(0), "DoDiv :: Divide by zero"),
        E("div.l.i", I(7), L(0), "DoDiv :: Divide by zero"),
        E("div.v.v", VR(1), V(VALUE_ARRAY), "DoDiv :1: illegal array use"),
        E("div.b.i", I(1), B(1), "DoDiv :: Execution Error"),
        R("rem.d.d", D(7.9), D(2.5), D(3), -8), // 7 / 2
        R("rem.i.i", I(-7), I(2), I(-3), -4),
        R("rem.l.d", D(7.9), L(2), L(3), -8), // real by int64 gives int64
        R("rem.d.i", I(7), D(2.9), D(3), -4), // a 32-bit division
        R("rem.d.d", D(-7.5), D(-2.5), D(3), -8),
        E("rem.d.d", D(7.9), D(0.5), "DoRem :: Divide by zero"),
        E("rem.i.i", I(7), I(0), "DoRem :: Divide by zero"),
        E("rem.v.v", V(VALUE_PTR), VR(1), "DoRem :2: illegal pointer use"),
        R("mod.i.i", I(-7), I(3), I(-1), -4),
        R("mod.i.d", D(5.5), I(2), D(1.5), -4),
        R("mod.d.d", D(5), D(1e-9), D(std::fmod(5, 1e-9)), -8),
        R("mod.i.s", S("7"), I(4), D(3), -4),
        R("mod.i.i", I(-2147483647 - 1), I(-1), I(0), -4),
        E("mod.d.d", D(5), D(1e-11), "DoMod :: Divide by zero"),
        E("mod.i.i", I(5), I(0), "DoMod :: Divide by zero"),
        E("mod.i.s", S("q"), I(4), "unable to convert string \"q\" to float"),
    });
}

// Mode bits: "add" 1 concatenates or adds by the runtime's rules, "add" 2 and the others' 0x100
// convert both to numbers; results are whole values.
TEST(VMArith, ConversionModesTable)
{
    // Each successful result is a 16-byte variable whatever the operand types, so "add.i.i mode 1"
    // grows by 16 - 8 = 8 and "mul.d.d mode 1" by 0. In add's mode 1 a text operand selects
    // concatenation, 1 and "2" giving "12", while a bool counts as a number; mode 2 adds even
    // texts, "4" and 1 giving 5. A zero divisor does not raise here: div gives infinity and mod
    // gives NaN.
    RunTable({
        R("add.v.v mode 1", VR(1), VS("2"), VS("12"), -16),
        R("add.v.v mode 1", VR(1), VB(1), VR(2), -16),
        R("add.u.v mode 1", VR(1), None(), VR(1), 0), // undefined is 0
        R("add.i.i mode 1", I(2), I(3), VR(5), 8),
        R("add.v.v mode 2", VS("4"), VR(1), VR(5), -16),
        R("sub.v.v mode 1", VS("10"), VR(4), VR(6), -16),
        R("mul.d.d mode 1", D(3), D(4), VR(12), 0),
        R("div.v.v mode 1", VR(1), VR(0), VR(kInf), -16),
        R("mod.v.v mode 1", VR(5), VR(kInf), VR(5), -16),
        R("mod.v.v mode 1", VR(-0.0), VR(3), VR(-0.0), -16),
        R("mod.v.v mode 1", VR(5), VR(0), VR(kNaN), -16),
        R("mod.v.v mode 1", VR(7), VR(3), VR(1), -16),
        E("add.v.v mode 1", V(VALUE_UNSET), VR(1), "~could not find variable before '+' operator"),
        E("add.v.v mode 2", VR(1), V(VALUE_UNSET), "~could not find variable after '+'"),
        E("sub.v.v mode 1", V(VALUE_UNSET), VR(1), "~could not find variable before '-'"),
        E("mul.v.v mode 1", VR(1), V(VALUE_UNSET), "~could not find lhs variable on multiply"),
        E("mod.v.v mode 1", V(VALUE_UNSET), VR(1), "~could not find lhs variable on mod"),
    });
}

// Real operands are truncated to integers before the bits are combined, and the result then goes
// back to the type of the row.
TEST(VMArith, BitwiseAndShiftTable)
{
    // 6.9 and 3.2 become 6 and 3, whose common bits give 2. A real with a bool works for and but
    // raises for xor. Shift counts wrap by the operand width: 33 mod 32 is 1, so int32 1 becomes
    // 2, while an int64 1 reaches 2^33. Shr on reals shifts with sign, then reads the bits as
    // unsigned: -8 gives -4, read as 2^64 - 4, or as 2^32 - 4 when the left item is int32. A
    // double cannot hold 2^64 - 4, so that literal rounds to 2^64. In mode 1 a left shift gives a
    // signed 32-bit result, but "unsigned" shr gives 4294967295 for -1 by 0.
    RunTable({
        R("and.d.d", D(6.9), D(3.2), D(2), -8),
        R("and.i.i", I(-1), I(255), I(255), -4),
        R("or.l.d", D(2.5), L(4), D(6), -8),
        R("xor.b.b", B(1), B(1), B(0), -4),
        R("or.b.b", B(0), B(1), B(1), -4),
        R("and.d.b", B(1), D(3.0), D(1), -4),
        R("xor.l.i", I(-1), L(1), L(-2), -4),
        R("and.i.s", S("6"), I(3), D(2), -4), // a numeric text is a real
        E("xor.d.b", B(1), D(3), "DoXor :: Execution Error"),
        E("and.s.i", I(1), S("x"), "unable to convert string \"x\" to float"),
        E("and.v.v", VR(1), V(VALUE_ARRAY), "DoAnd :1: illegal array use"),
        E("or.v.v", V(VALUE_UNDEFINED), VR(1), "DoOr :2: undefined value"),
        R("shl.i.i", I(1), I(33), I(2), -4),                      // count mod 32
        R("shl.i.i", I(1), I(-1), I(-2147483647 - 1), -4),        // -1 shifts by 31
        R("shl.i.l", L(1), I(33), L(8589934592), -4),             // count mod 64
        R("shl.l.i", I(1), L(33), L(8589934592), -4),             // int32 by int64: int64
        R("shl.d.d", D(1), D(63), D(-9223372036854775808.0), -8), // signed 64-bit
        R("shr.i.i", I(-8), I(1), I(-4), -4),
        R("shr.i.i unsigned", I(-8), I(1), I(0x7FFFFFFC), -4),
        R("shr.d.d", D(-8), D(1), D(18446744073709551612.0), -8), // unsigned reading of -4
        R("shr.d.i", I(-8), D(1), D(4294967292.0), -4),
        R("shr.l.l unsigned", L(-1), L(1), L(0x7FFFFFFFFFFFFFFF), -8),
        E("shl.v.v", VR(1), V(VALUE_ARRAY), "DoShl :: illegal array use"),
        E("shl.v.v", V(VALUE_ARRAY), VR(1), "DoShl :2: illegal array use"),
        E("shr.b.i", I(1), B(1), "DoShr :: Execution Error"),
        // 32-bit integer conversion mode.
        R("shl.v.v mode 1", VR(1), VR(31), VR(-2147483648.0), -16),
        R("shr.v.v mode 1 unsigned", VR(-1), VR(0), VR(4294967295.0), -16),
        R("shr.v.v mode 1 unsigned", VR(-1), VR(28), VR(15), -16),
        R("shr.v.v mode 1", VR(-16), VR(2), VR(-4), -16),
        R("and.v.v mode 1", VS("12"), VR(10.7), VR(8), -16),
        R("xor.i.i mode 1", I(5), I(1), VR(4), 8),
        E("and.v.v mode 1", V(VALUE_UNSET), VR(1), "~could not find variable before '&'"),
        E("shr.v.v mode 1", VR(1), V(VALUE_UNSET), "~could not find variable after '>>'"),
    });
}

// neg and not work in place on the top item; a typed text becomes a whole real value 8 bytes
// lower.
TEST(VMArith, NegNotTable)
{
    // There is one operand, so the left item is None(). Bitwise not gives -x - 1 on the truncated
    // number: 5.7 becomes 5, then -6; a typed bool is flipped instead, 0 giving 1. The modes
    // differ per instruction. For neg, mode 1 converts and negates while mode 2 only converts. For
    // not, mode 2 is the bitwise form, while mode 1 is logical and leaves a 4-byte bool in place
    // of the 16-byte variable, hence -12.
    RunTable({
        R("neg.v.v", None(), VB(1), VB(-1), 0), // the bool kind is kept
        R("neg.b.b", None(), B(1), B(-1), 0),
        R("neg.s.s", None(), S("3"), VR(-3), 8),
        R("neg.v.v", None(), VS("3"), VR(-3), 0),
        R("neg.i.i", None(), I(-2147483647 - 1), I(-2147483647 - 1), 0),
        R("neg.l.l", None(), L(5), L(-5), 0),
        R("neg.d.d", None(), D(2.5), D(-2.5), 0),
        R("neg.f.f", None(), F(1.5f), F(-1.5f), 0),
        E("neg.s.s", None(), S("x"), "unable to convert string \"x\" to float"),
        E("neg.v.v", None(), V(VALUE_ARRAY), "DoNeg :1: illegal array use"),
        E("neg.v.v", None(), V(VALUE_UNDEFINED), "DoNeg :1: undefined value"),
        R("not.b.b", None(), B(0), B(1), 0),
        R("not.d.d", None(), D(5.7), D(-6), 0),
        R("not.l.l", None(), L(0), L(-1), 0),
        R("not.v.v", None(), VI(0), VI(-1), 0),
        R("not.s.s", None(), S("2"), VR(-3), 8),
        E("not.v.v", None(), V(VALUE_ARRAY), "DoNot :: illegal array use"),
        E("not.v.v", None(), V(VALUE_PTR), "DoNot :: Malformed variable"),
        // Conversion modes.
        R("neg.v.v mode 2", None(), VS("7"), VR(7), 0), // no negation
        R("neg.v.v mode 1", None(), VS("7"), VR(-7), 0),
        R("not.v.v mode 2", None(), VR(5), VR(-6), 0),
        R("not.v.v mode 1", None(), VS(""), B(1), -12),
        R("not.v.v mode 1", None(), VR(2), B(0), -12),
        E("neg.v.v mode 1", None(), V(VALUE_UNSET), "~could not find lhs variable in unary-"),
        E("not.v.v mode 1", None(), V(VALUE_UNSET), "~could not find lhs variable in logical not"),
    });
}

// This case stands outside the table because it checks the exact bits, and a NaN never equals
// itself under a floating-point comparison.
TEST(VMArith, NegOfNaNInNumberModeIsTheFixedNaN)
{
    Machine m;
    m.Push(VR(kNaN));
    ASSERT_EQ(m.Run("neg.v.v mode 1"), "");
    const RValue v = m.TopValue();
    EXPECT_EQ(v.kind, uint32_t(VALUE_REAL));
    // Flipping only the sign bit of the input would leave a different pattern, so this holds the
    // handler to one constant for a NaN operand.
    EXPECT_EQ(uint64_t(v.v64), 0x7FFFFFFFFFFFFFFFull);
}

// A variable result writes payload and kind only; the flags word keeps what the slot held.
TEST(VMArith, VariableResultKeepsTheSlotsFlags)
{
    // The value is built by hand because the test needs a chosen flags word. Left goes on first,
    // so after both operands are popped the result lands in the very slot left occupied.
    Machine m;
    RValue left;
    left.val = 2;
    // Any non-zero marker serves here; with zero, a handler that cleared the flags would go
    // unnoticed.
    left.flags = 0x5A;
    left.kind = VALUE_REAL;
    m.PushValue(left);
    m.Push(VR(3));
    ASSERT_EQ(m.Run("add.v.v"), "");
    const RValue v = m.TopValue();
    EXPECT_EQ(v.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(v.val, 5);
    EXPECT_EQ(v.flags, 0x5Au);
}

// Concatenation makes a new record of one reference and releases one of each operand.
TEST(VMArith, ConcatenationReferences)
{
    Machine m;
    RefString* left = VM_NewString("ab", 2);
    RefString* right = VM_NewString("cd", 2);
    // The extra reference keeps each operand alive past the instruction's own release, so its
    // count can still be read afterwards. The counts go from 1 to 2 here and back to 1 after the
    // run.
    ++left->m_refCount;
    ++right->m_refCount;
    m.Put<RefString*>(left);
    m.Put<RefString*>(right);
    ASSERT_EQ(m.Run("add.s.s"), "");
    RefString* result = m.Get<RefString*>();
    EXPECT_STREQ(result->Get(), "abcd");
    EXPECT_EQ(result->m_size, 4);
    EXPECT_EQ(result->m_refCount, 1);
    EXPECT_EQ(left->m_refCount, 1);
    EXPECT_EQ(right->m_refCount, 1);
    // Three references remain at this point: the result's own and the one the test kept on each
    // operand.
    result->Release();
    left->Release();
    right->Release();
}

// With errors suppressed the reporters return: the handler still places a result and the stack
// stays balanced.
TEST(VMArith, SuppressedErrorsKeepTheStackBalanced)
{
    // This switch is global and outlives the test, so it has to be put back at the end; otherwise
    // later tests in the same process that expect an error text would fail.
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    Machine m;
    m.Push(I(1));
    m.Push(I(0));
    EXPECT_EQ(m.Run("div.i.i"), "");
    // Two int32 items went and one int32 result came, the same movement as a division that
    // succeeds.
    EXPECT_EQ(m.Grown(), -4);
    // The empty text from Run no longer tells failure from success, so the raised flag is the
    // evidence that the zero divisor was noticed.
    EXPECT_TRUE(g_ErrorRaised);
    // Removing the placed result clears the way for the second case on the same machine.
    m.Take(VMT_INT);

    // Cleared again so that the second check cannot pass on the flag left by the division.
    g_ErrorRaised = false;
    m.Push(S("x"));
    m.Push(I(4));
    EXPECT_EQ(m.Run("sub.i.s"), "");
    EXPECT_EQ(m.Grown(), -4);
    EXPECT_TRUE(g_ErrorRaised);
    m.Take(VMT_INT);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
}
