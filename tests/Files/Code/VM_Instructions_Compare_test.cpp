// The conversion instruction and the comparison instruction, as tables of instruction word,
// items and result with the stack's movement or the exact error text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Instructions_Harness.h"
#include "Files/Function/Function_Math.h"

using namespace vmi;

namespace
{
// Typed and variable comparisons leave a 4-byte bool, so grown is 4 minus the operand sizes: 4 -
// 16 = -12 for two reals, 4 - 12 = -8 for a real and an int32, 4 - 32 = -28 for two variables.
Row R(const char* instruction, Item left, Item right, Item result, ptrdiff_t grown)
{
    return Row{instruction, left, right, result, grown, nullptr};
}
// The non-null text makes the row expect a failure; None() and 0 are mere fillers.
Row E(const char* instruction, Item left, Item right, const char* error)
{
    return Row{instruction, left, right, None(), 0, error};
}
// conv has one operand: the item on top.
Row C(const char* instruction, Item source, Item result, ptrdiff_t grown)
{
    // The source goes in the right-hand place, which is the top of the stack, and the left stays
    // empty. Grown is then the target's size minus the source's, as in 16 - 4 = 12 for "conv.i.v".
    return R(instruction, None(), source, result, grown);
}
Row CE(const char* instruction, Item source, const char* error)
{
    return E(instruction, None(), source, error);
}

const double kInf = std::numeric_limits<double>::infinity();
// A quiet NaN, used as an operand of the comparisons and as the expected number for a text that
// cannot be read.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Wraps an object's address in an item of object kind. Only the pointer's bits are stored and no
// reference is taken here, so the object must stay alive until the table has run.
Item Object(ZVObjectBase* object)
{
    Item x = V(VALUE_OBJECT);
    x.n = int64_t(reinterpret_cast<intptr_t>(object));
    return x;
}
} // namespace

// "conv.T1.T2": from the top item's type T1 to T2.
TEST(VMConv, TypedTable)
{
    // A number is true only above 0.5, so 0.5 and -1 both give false. A text becomes a bool if it
    // spells true or false in any case, or by its number, "0.7" giving true; "yes" raises. Reals
    // turn into text with six significant digits, which is why 100000000 becomes "1e+08". Int32
    // and bool values in a variable become real under "conv.v.v", but int64 stays as it is.
    // Undefined and null convert to false, yet undefined raises when a real is wanted.
    RunTable({
        C("conv.i.v", I(7), VR(7), 12), // a real value, not an int32 one
        C("conv.v.v", VI(7), VR(7), 0),
        C("conv.v.v", VB(1), VR(1), 0),
        C("conv.v.v", VL(5), VL(5), 0),
        C("conv.d.b", D(0.5), B(0), -4),
        C("conv.d.b", D(0.51), B(1), -4),
        C("conv.i.b", I(-1), B(0), 0),
        C("conv.l.b", L(1), B(1), -4),
        C("conv.d.i", D(-2.7), I(-2), -4),
        C("conv.d.l", D(-2.7), L(-2), 0),
        C("conv.f.d", F(2.7f), D(2), 4),              // truncated first
        C("conv.f.v", F(2.7f), VR(double(2.7f)), 12), // kept exactly
        C("conv.l.i", L(0x100000002), I(2), -4),      // the low 32 bits
        C("conv.b.v", B(1), VB(1), 12),
        C("conv.d.s", D(1e20), S("1e+20"), 0),
        C("conv.d.s", D(3.14159265), S("3.14159"), 0),
        C("conv.d.s", D(100000000), S("1e+08"), 0),
        C("conv.l.s", L(-5), S("-5"), 0),
        C("conv.i.s", I(42), S("42"), 4),
        C("conv.b.s", B(1), S("true"), 4),
        C("conv.b.s", B(0), S("false"), 4),
        C("conv.s.b", S("TRUE"), B(1), -4),
        C("conv.s.b", S("False"), B(0), -4),
        C("conv.s.b", S("0.7"), B(1), -4),
        C("conv.s.i", S("42abc"), I(42), -4),
        C("conv.s.l", S("-9000000000"), L(-9000000000), 0),
        C("conv.s.d", S(" 2.5x"), D(2.5), 0),
        C("conv.s.v", S("ab"), VS("ab"), 8),
        C("conv.v.s", VS("ab"), S("ab"), -8),
        C("conv.v.b", V(VALUE_UNDEFINED), B(0), -12),
        C("conv.v.b", V(VALUE_NULL), B(0), -12),
        CE("conv.s.b", S("yes"), "unable to convert string \"yes\" to bool"),
        CE("conv.s.i", S("abc"), "unable to convert string \"abc\" to int64"),
        CE("conv.s.d", S("abc"), "unable to convert string \"abc\" to float"),
        CE("conv.v.d", V(VALUE_UNDEFINED), "DoConv :1: illegal undefined/null use"),
        CE("conv.v.i", V(VALUE_ARRAY), "DoConv :1: illegal array use"),
        CE("conv.v.d", V(VALUE_UNSET), "DoConv :1: Could not find variable"),
        CE("conv.v.d", V(VALUE_VEC3), "DoConv :1: Malformed variable"),
        CE("conv.e.i", None(), "DoConv :: Execution Error"),
        CE("conv.i.u", I(1), "DoConv :: Execution Error"),
    });
}

// The modes replace the typed rules for the same items. "0" is true in mode 1 because it is a text
// that is not empty, and "z" in mode 2 gives NaN where the typed conversion would raise.
TEST(VMConv, ModesTable)
{
    // The object has to exist before the rows are built, since its address is copied into one of
    // them. In mode 2 the result is a variable even for a real target, so "conv.i.d" grows by 16 -
    // 4 = 12 and not by 4.
    ZVObjectBase* object = AllocObjectBase(4, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RunTable({
        C("conv.s.b mode 1", S(""), B(0), -4), // bit 8: the runtime's truth
        C("conv.v.b mode 1", Object(object), B(1), -12),
        C("conv.v.b mode 1", VS("0"), B(1), -12),
        C("conv.v.d mode 2", VS("12"), VR(12), 0), // bit 9: the runtime's number
        C("conv.i.d mode 2", I(3), VR(3), 12),
        C("conv.v.d mode 2", VS("z"), VR(kNaN), 0),
        CE("conv.v.b mode 1", V(VALUE_UNSET), "~could not find lhs variable on conv"),
        CE("conv.v.d mode 2", V(VALUE_UNSET), "~could not find lhs variable on conv"),
    });
}

// The pre-decoded integer-to-value form gives what the general handler gives.
TEST(VMConv, DedicatedIntToValueMatchesTheGeneralHandler)
{
    // Both passes use the same word and input on a fresh machine and differ only in the handler
    // called, so a difference between the two shows up as a failure of one pass.
    for (bool dedicated : {false, true})
    {
        // Adds the loop value to failure messages, which would otherwise not tell the two passes
        // apart.
        SCOPED_TRACE(dedicated);
        Machine m;
        m.Push(I(-3));
        const uint32_t word = Word("conv.i.v");
        EXPECT_EQ(
            m.RunWith(dedicated ? g_VMHandlers.convIntToValue : g_VMHandlers.slot[VMO_CONV], word, nullptr),
            "");
        EXPECT_EQ(m.Grown(), 12);
        // The text names the kind as well as the number, so an int32 -3 left in the variable would
        // fail here.
        EXPECT_EQ(m.Take(VMT_VARIABLE), "v:real:-3");
    }
}

// Typed comparisons: numbers within the epsilon are equal; NaN makes every kind false but a
// NaN pair counts as unequal in the other direction; texts against numbers raise only in the
// ordering kinds.
TEST(VMSet, TypedTable)
{
    // Less and greater need a difference beyond the epsilon: 1.0 against 1.000001 is not "lt" but
    // is "le". Infinity minus infinity is NaN, so equal infinities must match without relying on
    // the difference. The int64 pair 2^53 + 1 and 2^53 would merge as doubles, so it has to be
    // compared as integers, and the extreme pair would overflow if subtracted. Undefined equals
    // undefined but not the number 0. With no comparison kind in the word the result is false.
    RunTable({
        R("set.d.d eq", D(0.1 + 0.2), D(0.3), B(1), -12),
        R("set.d.d eq", D(1.0), D(1.000005), B(1), -12),
        R("set.d.d eq", D(1.0), D(1.0001), B(0), -12),
        R("set.d.d eq", D(1.0), D(1.00001), B(0), -12), // the difference is just above 1e-05
        R("set.d.d lt", D(1.0), D(1.000001), B(0), -12),
        R("set.d.d le", D(1.0), D(1.000001), B(1), -12),
        R("set.d.d gt", D(2), D(1), B(1), -12),
        R("set.d.d ge", D(1), D(1.000001), B(1), -12),
        R("set.d.d eq", D(kNaN), D(kNaN), B(0), -12),
        R("set.d.d ne", D(kNaN), D(kNaN), B(1), -12),
        R("set.d.d gt", D(kNaN), D(kNaN), B(1), -12),
        R("set.d.d lt", D(kNaN), D(kNaN), B(0), -12),
        R("set.d.d ne", D(kNaN), D(1), B(0), -12),
        R("set.d.d eq", D(kInf), D(kInf), B(1), -12),
        R("set.d.i eq", I(3), D(3.000001), B(1), -8),
        R("set.l.l eq", L(9007199254740993), L(9007199254740992), B(0), -12),
        R("set.l.l lt", L(INT64_MIN), L(INT64_MAX), B(1), -12), // no overflow
        R("set.i.i ne", I(2), I(3), B(1), -4),
        R("set.b.i eq", I(1), B(1), B(1), -4),
        R("set.d.s gt", S("10"), D(9), B(1), -12),
        R("set.i.s eq", S("10abc"), I(10), B(1), -8),
        R("set.i.s eq", S("abc"), I(10), B(0), -8), // silent
        R("set.i.s ne", S("abc"), I(10), B(1), -8), // silent
        E("set.d.s lt", S("abc"), D(10), "unable to convert string \"abc\" to float"),
        E("set.i.s lt", S("abc"), I(10), "unable to convert string \"abc\" to int64"),
        R("set.s.s gt", S("b"), S("a"), B(1), -12),
        R("set.s.s lt", S("B"), S("a"), B(1), -12), // byte order
        R("set.s.s eq", S("same"), S("same"), B(1), -12),
        R("set.s.b eq", B(1), S("TRUE"), B(1), -8),
        R("set.s.b eq", B(1), S("0.7"), B(1), -8),
        R("set.s.b eq", B(1), S("yes"), B(0), -8), // silent
        E("set.s.b lt", B(1), S("yes"), "unable to convert string \"yes\" to bool"),
        R("set.v.v eq", V(VALUE_UNDEFINED), V(VALUE_UNDEFINED), B(1), -28),
        R("set.d.v eq", V(VALUE_UNDEFINED), D(0), B(0), -20),
        R("set.d.v ne", V(VALUE_UNDEFINED), D(0), B(1), -20),
        R("set.f.f eq", F(1), F(1), B(0), -4), // floats compare only with texts
        R("set.s.f eq", F(1.5f), S("1.5"), B(1), -8),
        R("set.v.v none", VR(1), VR(2), B(0), -28),
        E("set.v.v eq", VR(1), V(VALUE_NULL), "DoSet :1: Malformed variable"),
        E("set.v.v eq", V(VALUE_ACCESSOR), VR(1), "DoSet :2: Malformed variable"),
        E("set.d.v lt", V(VALUE_ARRAY), D(1), "illegal array use"),
    });
}

TEST(VMSet, EpsilonIsReadAtEachComparison)
{
    // The epsilon is a global shared with the other tests, and the rows of the typed table count
    // on its usual value, so it is saved here and put back below.
    const double saved = g_MathEpsilon;
    g_MathEpsilon = 1e-11; // what math_set_epsilon(0) stores
    // The second row gave true in the typed table. Its difference of about 5e-06 is far above
    // 1e-11, so a handler using a cached epsilon would fail it.
    RunTable({
        R("set.d.d eq", D(1.0), D(1.0 + 1e-12), B(1), -12),
        R("set.d.d eq", D(1.0), D(1.000005), B(0), -12),
    });
    // RunTable must be finished before this line, because the value is read while the instructions
    // run.
    g_MathEpsilon = saved;
}

TEST(VMSet, ReferencesCompareByIdentity)
{
    // Both objects are created with the same arguments, so only their addresses can make them
    // differ.
    ZVObjectBase* a = AllocObjectBase(4, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZVObjectBase* b = AllocObjectBase(4, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RunTable({
        R("set.v.v eq", Object(a), Object(a), B(1), -28),
        R("set.v.v eq", Object(a), Object(b), B(0), -28),
        R("set.d.v eq", Object(a), D(0), B(0), -20), // a struct against a number
        R("set.d.v ne", Object(a), D(0), B(1), -20),
    });

    // Two values of one array are equal; two arrays are not.
    Machine m;
    RValue one, two;
    // Each value is put into a defined state before the array is set, since a local RValue is not
    // given its contents at its declaration.
    SetUndefined(&one);
    SetUndefined(&two);
    SetNewArrayValue(&one);
    SetNewArrayValue(&two);
    // Further values that refer to the same array as one. The first comparison takes one and again
    // off the stack, so third stands for that array in the second.
    RValue again = one;
    CopyValue(&again, &one);
    RValue third = one;
    CopyValue(&third, &one);
    m.PushValue(one);
    m.PushValue(again);
    ASSERT_EQ(m.Run("set.v.v eq"), "");
    // Takes the bool off, so the next pair starts on a stack without the earlier result.
    EXPECT_EQ(m.Take(VMT_BOOL), "b:1");
    m.PushValue(third);
    m.PushValue(two);
    ASSERT_EQ(m.Run("set.v.v eq"), "");
    EXPECT_EQ(m.Take(VMT_BOOL), "b:0");
}

// The runtime's comparisons: relational (undefined when NaN is involved), membership, loose and
// strict equality.
TEST(VMSet, RuntimeTable)
{
    // Done before the property "x" is added and before the "in" rows look names up.
    VarNames_Reset(0, 16);
    RValue holder;
    SetUndefined(&holder);
    SetNewObjectValue(&holder);
    PlainStructInit(holder.pObj);
    holder.pObj->AddRealProperty("x", 1, 7);
    RValue child;
    SetUndefined(&child);
    SetNewObjectValue(&child);
    PlainStructInit(child.pObj);
    // The child gets no property of its own, so finding "x" through it proves that the prototype
    // is searched. Holder must therefore live as long as child is in use.
    child.pObj->m_prototype = holder.pObj;

    // For "in" the left item is the name and the right one the object. Relational kinds read a
    // text as a number, so 3 is greater than "2". With NaN all four give false, "rle" and "rge"
    // included, so neither may be computed as the negation of the opposite test. Loose equality
    // converts, making 1 equal "1", while strict equality does not; yet int32 1 and real 1 are
    // strictly equal because both are numbers.
    RunTable({
        R("set.v.v rlt", VR(1), VS("2"), B(1), -28),
        R("set.v.v rgt", VR(3), VS("2"), B(1), -28),
        R("set.v.v rle", VR(2), VR(2), B(1), -28),
        R("set.v.v rge", VR(1), VR(2), B(0), -28),
        R("set.v.v rlt", VR(kNaN), VR(1), B(0), -28),
        R("set.v.v rgt", VR(kNaN), VR(1), B(0), -28),
        R("set.v.v rle", VR(kNaN), VR(1), B(0), -28),
        R("set.v.v rge", VR(kNaN), VR(1), B(0), -28),
        R("set.v.v in", VS("x"), Object(holder.pObj), B(1), -28),
        R("set.v.v in", VS("x"), Object(child.pObj), B(1), -28), // through the prototype
        R("set.v.v in", VS("y"), Object(holder.pObj), B(0), -28),
        E("set.v.v in", VS("x"), VR(1), "right-hand side of in operator must be an object"),
        E("set.v.v in", V(VALUE_UNSET), Object(holder.pObj), "~could not find variable before 'in'"),
        R("set.v.v leq", VR(1), VS("1"), B(1), -28),
        R("set.v.v lne", VR(1), VS("1"), B(0), -28),
        R("set.v.v seq", VR(1), VS("1"), B(0), -28),
        R("set.v.v sne", VR(1), VS("1"), B(1), -28),
        R("set.v.v seq", VI(1), VR(1), B(1), -28),
        R("set.i.d seq", D(2), I(2), B(1), -8),
        E("set.v.v leq", V(VALUE_UNSET), VR(1), "~could not find variable before comparison"),
        E("set.v.v seq", VR(1), V(VALUE_UNSET), "~could not find variable after '==='/'!=='"),
        E("set.v.v rlt", VR(1), V(VALUE_UNSET), "~could not find lhs variable on assignment"),
    });
}
