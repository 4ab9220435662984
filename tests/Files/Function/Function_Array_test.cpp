// The array built-ins on real arrays, with copy-on-write owners and sorts whose comparators answer
// at random, throw, or change the array being sorted.
#include "Files/Function/Function_Array.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../Code/Code_GCTestKit.h"
#include "Files/Function/Function_TestKit.h"

using fnkit::Arg;
using fnkit::Call;
using fnkit::ErrorOf;

namespace
{
// An array value the test owns (one reference), filled with reals.
struct Array
{
    RValue v;
    // Resize must come before the fill, since it makes the elements. The fill writes val alone and
    // relies on new elements already being reals.
    explicit Array(std::vector<double> values = {}, int64_t owner = 0)
    {
        SetUndefined(&v);
        RefDynamicArrayOfRValue* a = SetNewArrayValue(&v);
        a->m_owner = owner;
        a->Resize(int32_t(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            a->m_pArray[i].val = values[i];
    }
    // Gives back the single reference taken in the constructor. Copying is deleted below because
    // two objects would then each free that same reference.
    ~Array() { FreeValue(&v); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    RefDynamicArrayOfRValue* operator->() const { return v.pArray; }
    // AssignValue gives the argument its own hold on the array, so the built-in works on the very
    // array that v holds and the test sees the changes through v.
    Arg AsArg() const
    {
        Arg a(0.0);
        AssignValue(&a.value, &v);
        return a;
    }
    // Reads val from each element without looking at its kind, so the result means something only
    // while the array holds nothing but reals.
    std::vector<double> Reals() const
    {
        std::vector<double> out;
        for (int32_t i = 0; i < v.pArray->m_length; ++i)
            out.push_back(v.pArray->m_pArray[i].val);
        return out;
    }
};

// A variable holding an array, reached as the interpreter reaches one: a reference to its cell,
// made by the element read that returns references.
struct Variable
{
    RValue outer;
    explicit Variable(const RValue& value)
    {
        SetUndefined(&outer);
        RefDynamicArrayOfRValue* o = SetNewArrayValue(&outer);
        o->Resize(1);
        // The new outer array is pushed as a holder while its element is assigned, and the pop
        // below must match this one push.
        GC_PushHolder(o);
        AssignValue(&o->m_pArray[0], &value);
        GC_PopHolders(1);
    }
    ~Variable() { FreeValue(&outer); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
    // The cell is looked up afresh on each call, so a test sees the array pointer that a copying
    // write has put there.
    RValue* Cell() const { return &outer.pArray->m_pArray[0]; }
    // A built-in given this reference can replace the array in the cell, which is how the
    // copy-on-write tests observe a copy. AsArg passes the array value itself and has no cell to
    // show that.
    Arg Ref()
    {
        Arg a(0.0);
        Value_GetElement(&a.value, &outer, nullptr, 0, true, false);
        return a;
    }
};

class ArrayBuiltins : public ::testing::Test
{
  protected:
    void SetUp() override { gckit::StartCollector(false); }
    void TearDown() override { gckit::StopCollector(); }
};

TEST_F(ArrayBuiltins, LengthsAndTheCasesOfTheTable)
{
    Array a({1, 2, 3});
    EXPECT_EQ(Call(F_ArrayLength, {a.AsArg()}).real, 3.0);
    // A value that is not an array has no length: the result is undefined, not 0 and not an error.
    EXPECT_EQ(Call(F_ArrayLength, {5.0}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_ArrayHeight2D, {a.AsArg()}).real, 3.0);
    // Row 0 is the real 1 and not an array, so its length is 0.
    EXPECT_EQ(Call(F_ArrayLength2D, {a.AsArg(), 0.0}).real, 0.0);

    EXPECT_EQ(ErrorOf(F_ArrayGet, {a.AsArg(), 3.0}), "array_get :: Index [3] out of range [3]");
    EXPECT_EQ(ErrorOf(F_ArrayGet, {7.0, 0.0}), "array_get :: argument 0 is not an array 0(00000000)");
    EXPECT_EQ(Call(F_ArrayGet, {a.AsArg(), 1.0}).real, 2.0);
    // array_set_post has to return an old value, and here an index past the end is an error: the
    // length stays 3. array_set_pre below grows the array instead.
    EXPECT_EQ(ErrorOf(F_ArraySetPost, {a.AsArg(), 5.0, 9.0}), "array_set_post :: variable Index [5] out of range [3]");
    EXPECT_EQ(a->m_length, 3);
    // The post form returns the value it replaced, 1, while the pre form returns the value it
    // wrote, 8. Writing at index 4 makes the length 5 and leaves element 3 as 0.
    EXPECT_EQ(Call(F_ArraySetPost, {a.AsArg(), 0.0, 9.0}).real, 1.0);
    EXPECT_EQ(Call(F_ArraySetPre, {a.AsArg(), 4.0, 8.0}).real, 8.0);
    EXPECT_EQ(a.Reals(), (std::vector<double>{9, 2, 3, 0, 8}));
    EXPECT_EQ(ErrorOf(F_ArraySet, {a.AsArg(), -1.0, 1.0}), "array_set :: variable Index [-1] out of range [5]");
    EXPECT_EQ(ErrorOf(F_ArraySet, {a.AsArg(), 1.0}), "array_set :: takes 3 arguments");

    Call(F_ArrayPush, {a.AsArg()});
    EXPECT_EQ(a->m_length, 5);
    // An index equal to the length is accepted and removes nothing. One further, 6 on a length of
    // 5, is an error.
    Call(F_ArrayDelete, {a.AsArg(), 5.0, 3.0});
    EXPECT_EQ(a->m_length, 5);
    EXPECT_EQ(ErrorOf(F_ArrayDelete, {a.AsArg(), 6.0, 1.0}), "array_delete :: index is not within the array bounds");
    // Takes elements 1 and 2 out of {9, 2, 3, 0, 8}, which closes the gap to {9, 0, 8}.
    Call(F_ArrayDelete, {a.AsArg(), 1.0, 2.0});
    EXPECT_EQ(a.Reals(), (std::vector<double>{9, 0, 8}));
    EXPECT_EQ(ErrorOf(F_ArrayDelete, {a.AsArg(), 0.0, -1.0}), "array_delete :: count delete cannot be negative");

    for (double size : {0.0, -4.0})
    {
        const fnkit::Result r = Call(F_ArrayCreate, {size});
        ASSERT_EQ(r.kind, uint32_t(VALUE_ARRAY));
        EXPECT_EQ(r.raw.pArray->m_length, 0);
    }
    const fnkit::Result filled = Call(F_ArrayCreate, {3.0, "x"});
    ASSERT_EQ(filled.raw.pArray->m_length, 3);
    EXPECT_STREQ(filled.raw.pArray->m_pArray[2].pRefString->Get(), "x");
    // The result carries a reference that the test must release. FreeValue changes the value it is
    // given, so it works on a copy because filled is const.
    RValue keep = filled.raw;
    FreeValue(&keep);
}

TEST_F(ArrayBuiltins, SortBothWays)
{
    Array a({3, 1, 2});
    // The argument is made as a bool and its truth is then written into val as a real. The kind
    // matters, because a plain number in this place names a comparator function, as in the later
    // sort tests.
    Arg t = Arg::Of(VALUE_BOOL, 0);
    t.value.val = 1.0;
    Call(F_ArraySort, {a.AsArg(), t});
    EXPECT_EQ(a.Reals(), (std::vector<double>{1, 2, 3}));
    t.value.val = 0.0;
    Call(F_ArraySort, {a.AsArg(), t});
    EXPECT_EQ(a.Reals(), (std::vector<double>{3, 2, 1}));
}

TEST_F(ArrayBuiltins, ResizeCopyAndInsertIn64Bits)
{
    Array a({1, 2, 3});
    Call(F_ArrayResize, {a.AsArg(), -1.0});
    EXPECT_EQ(a->m_length, 3); // a negative size leaves the array unchanged
    Call(F_ArrayResize, {a.AsArg(), 5.0});
    EXPECT_EQ(a.Reals(), (std::vector<double>{1, 2, 3, 0, 0}));
    Call(F_ArrayResize, {a.AsArg(), 2.0});
    EXPECT_EQ(a.Reals(), (std::vector<double>{1, 2}));

    // Overlapping copies within one array read the source as it was.
    Array b({1, 2, 3, 4});
    // Elements 1 to 3, which are {2, 3, 4}, go to index 0 and the last 4 stays where it was.
    Call(F_ArrayCopy, {b.AsArg(), 0.0, b.AsArg(), 1.0, 3.0});
    EXPECT_EQ(b.Reals(), (std::vector<double>{2, 3, 4, 4}));
    Array c({1, 2, 3, 4});
    // Here the target lies above the source, so a plain forward loop would read elements it had
    // just written and give {1, 1, 1, 1}.
    Call(F_ArrayCopy, {c.AsArg(), 1.0, c.AsArg(), 0.0, 3.0});
    EXPECT_EQ(c.Reals(), (std::vector<double>{1, 1, 2, 3}));
    // Source elements outside the source are skipped; huge indices and lengths do not wrap.
    Array d({5});
    // Source index -1 is skipped but keeps its place: target 2 stays 0, and source elements 0 and
    // 1, both 1, land at 3 and 4.
    Call(F_ArrayCopy, {d.AsArg(), 2.0, c.AsArg(), -1.0, 3.0});
    EXPECT_EQ(d.Reals(), (std::vector<double>{5, 0, 0, 1, 1}));
    // The byte count is 2147483648 elements of 16 bytes, one element more than an int32 length can
    // express.
    const std::string tooLong = "Memory allocation failed: Attempting to allocate 34359738368 bytes\n";
    // An element at index 2147483647 would need a length beyond int32. The call is expected to end
    // without an error and, as the check further down shows, with the length still 5.
    EXPECT_EQ(ErrorOf(F_ArrayCopy, {d.AsArg(), 2147483647.0, c.AsArg(), 0.0, 2147483647.0}), "<no error>");
    // Only index 2147483646 of the two can exist, which needs a length of 2147483647, and
    // 2147483647 x 16 = 34359738352 bytes.
    EXPECT_EQ(ErrorOf(F_ArrayCopy, {d.AsArg(), 2147483646.0, c.AsArg(), 0.0, 2.0}),
              "Memory allocation failed: Attempting to allocate 34359738352 bytes\n");
    // The source range starts far past the end of c, so nothing is copied and the target does not
    // grow.
    Call(F_ArrayCopy, {d.AsArg(), 0.0, c.AsArg(), 2147483647.0, 2147483647.0});
    EXPECT_EQ(d->m_length, 5);
    EXPECT_EQ(ErrorOf(F_ArrayCopy, {d.AsArg(), 0.0, 1.0, 0.0, 1.0}), "array_copy :: argument 2 is not an array");

    Array e({1, 2});
    Call(F_ArrayInsert, {e.AsArg(), 1.0, 7.0, 8.0});
    EXPECT_EQ(e.Reals(), (std::vector<double>{1, 7, 8, 2}));
    // The length is 4, so inserting at 6 first pads indices 4 and 5 with zeros and then places the
    // 9.
    Call(F_ArrayInsert, {e.AsArg(), 6.0, 9.0});
    EXPECT_EQ(e.Reals(), (std::vector<double>{1, 7, 8, 2, 0, 0, 9}));
    // One value inserted at 2147483647 makes a length of 2147483648. The sum must be formed in 64
    // bits, and the failure must leave the array at its 7 elements.
    EXPECT_EQ(ErrorOf(F_ArrayInsert, {e.AsArg(), 2147483647.0, 1.0}), tooLong);
    EXPECT_EQ(e->m_length, 7);
    EXPECT_NE(ErrorOf(F_ArrayCreate, {2147483647.0}).find("Memory allocation failed"), std::string::npos);
    EXPECT_NE(ErrorOf(F_ArraySet, {e.AsArg(), 1e8, 1.0}).find("Memory allocation failed"), std::string::npos);
    EXPECT_EQ(e->m_length, 7);
    EXPECT_EQ(ErrorOf(F_ArrayInsert, {e.AsArg(), -1.0, 1.0}), "array_insert :: base index cannot be negative");
    Call(F_ArrayPush, {e.AsArg(), 10.0, 11.0});
    EXPECT_EQ(e->m_length, 9);
    EXPECT_EQ(Call(F_ArrayPop, {e.AsArg()}).real, 11.0);
    EXPECT_EQ(e->m_length, 8);
}

TEST_F(ArrayBuiltins, PushAndInsertOnASharedArrayCopyItFirst)
{
    // The array belongs to owner 1 and two values hold it; owner 2 writes through one of them.
    Array a({1, 2}, 1);
    // Assigning a.v to the cell shares the array and does not copy it, which is the state the next
    // write must notice.
    Variable variable(a.v);
    CurrentOwner = 2;
    Call(F_ArrayPush, {variable.Ref(), 3.0});
    EXPECT_NE(variable.Cell()->pArray, a.v.pArray);
    EXPECT_EQ(variable.Cell()->pArray->m_length, 3);
    EXPECT_EQ(a.Reals(), (std::vector<double>{1, 2}));

    // The first variable now holds its own copy, so a fresh one is needed to have a shared array
    // again.
    Variable second(a.v);
    Call(F_ArrayInsert, {second.Ref(), 0.0, 0.0});
    EXPECT_NE(second.Cell()->pArray, a.v.pArray);
    EXPECT_EQ(second.Cell()->pArray->m_length, 3);
    EXPECT_EQ(a.Reals(), (std::vector<double>{1, 2}));
    // The owner's own writes go to the array itself.
    CurrentOwner = 1;
    Call(F_ArrayPush, {a.AsArg(), 4.0});
    EXPECT_EQ(a.Reals(), (std::vector<double>{1, 2, 4}));
    // A pointer a script made from a number is followed nowhere.
    Arg bogus = Arg::Of(VALUE_PTR, 0x10);
    EXPECT_EQ(ErrorOf(F_ArrayPush, {bogus, 1.0}), "array_push :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf(F_ArraySet, {bogus, 0.0, 1.0}), "array_set :: argument 0 is not an array");
}

TEST_F(ArrayBuiltins, TwoDimensionalAccessNeverCopiesTheOuterArray)
{
    Array outer({}, 1);
    Variable variable(outer.v); // a second holder, so a write from owner 2 would copy it
    CurrentOwner = 2;
    RefDynamicArrayOfRValue* before = outer.v.pArray;
    // The outer array starts empty. Writing at [1][2] grows it to 2 and makes row 1 an array of 3,
    // while entry 0 stays something other than an array, as the error check below needs.
    Call(F_ArraySet2D, {variable.Ref(), 1.0, 2.0, 5.0});
    EXPECT_EQ(variable.Cell()->pArray, before);
    EXPECT_EQ(outer->m_length, 2);
    EXPECT_EQ(Call(F_ArrayGet2D, {outer.AsArg(), 1.0, 2.0}).real, 5.0);
    EXPECT_EQ(Call(F_ArraySet2DPost, {variable.Ref(), 1.0, 2.0, 6.0}).real, 5.0);
    EXPECT_EQ(Call(F_ArraySet2DPre, {variable.Ref(), 1.0, 0.0, 7.0}).real, 7.0);
    EXPECT_EQ(Call(F_ArrayLength2D, {outer.AsArg(), 1.0}).real, 3.0);
    EXPECT_EQ(ErrorOf(F_ArrayGet2D, {outer.AsArg(), 0.0, 0.0}), "array_get_2D :: first referenced entry is not an array");
    // The index is checked level by level: 5 is measured against the outer length 2, and 9 in the
    // next check against the length 3 of row 1.
    EXPECT_EQ(ErrorOf(F_ArrayGet2D, {outer.AsArg(), 5.0, 0.0}), "array_get_2d :: variable Index [5] out of range [2]");
    EXPECT_EQ(ErrorOf(F_ArrayGet2D, {outer.AsArg(), 1.0, 9.0}), "array_get_2d :: variable Index [9] out of range [3]");
    EXPECT_EQ(ErrorOf(F_ArraySet2D, {variable.Ref(), 1.0, 2.0}), "array_set_2d :: takes 4 arguments");
    EXPECT_EQ(variable.Cell()->pArray, before);
    EXPECT_EQ(outer.v.pArray, before);
}

TEST_F(ArrayBuiltins, EqualsEndsOnSelfHoldingArrays)
{
    Array a({1, 2}), b({1, 2});
    auto Equal = [](const Array& x, const Array& y) {
        return Call(F_ArrayEquals, {x.AsArg(), y.AsArg()}).real != 0.0;
    };
    EXPECT_TRUE(Equal(a, b));
    // The difference from 2 is 1e-10, small enough to count as equal, whereas 3 against 2 is not.
    b->m_pArray[1].val = 2.0000000001; // within the precision
    EXPECT_TRUE(Equal(a, b));
    b->m_pArray[1].val = 3;
    EXPECT_FALSE(Equal(a, b));
    b->m_pArray[1].val = 2;
    // Each holds itself in element 1: the pair being compared counts as equal.
    AssignValue(&a->m_pArray[1], &a.v);
    AssignValue(&b->m_pArray[1], &b.v);
    // Element 0 is 1 in both, and element 1 leads back to the pair a and b. A comparison that did
    // not remember the pairs it is working on would recurse without end.
    EXPECT_TRUE(Equal(a, b));
    EXPECT_EQ(ErrorOf(F_ArrayEquals, {a.AsArg(), 1.0}), "array_equals :: argument 1 is not an array");
    EXPECT_EQ(ErrorOf(F_ArrayEquals, {1.0, a.AsArg()}), "array_equals :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf(F_ArrayEquals, {a.AsArg()}), "array_equals :: takes 2 arguments");
    // Break the cycles so the arrays can go.
    SetRealValue(&a->m_pArray[1], 0);
    SetRealValue(&b->m_pArray[1], 0);
}

// ---- Sorts with script comparators ----

std::mt19937 g_Random(12345);
// The array being sorted, set by the test before the sort. The comparator is handed just two
// elements and has no other way to reach their array.
RValue* g_Pushed = nullptr;

// Answers -1, 0 or 1 without looking at the elements, so the answers can contradict each other.
// The cast to int comes before the subtraction, because 0 - 1 on the unsigned random value would
// wrap round to a huge number.
void RandomAnswer(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetRealValue(&result, double(int(g_Random() % 3) - 1));
}

// Counts across sorts, so the test sets it to 0 before it uses ThrowLater.
int g_Calls = 0;
void ThrowLater(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Sorting 200 elements takes at least 199 comparisons, so the 20th call is reached in the
    // middle of the work.
    if (++g_Calls == 20) ReportScriptError("comparator failed");
    SetRealValue(&result, args[0].val - args[1].val);
}

// Appends a string at the current end on each call, so the array grows, and its storage may move,
// while the sort runs. The answer itself is a consistent ascending order.
void PushWhileSorting(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    RValue v;
    SetUndefined(&v);
    SetStringValue(&v, "pushed");
    Value_SetElement(g_Pushed, &v, nullptr, g_Pushed->pArray->m_length);
    FreeValue(&v);
    SetRealValue(&result, args[0].val - args[1].val);
}

// The sort takes a script function as its index in the builtin registry, passed as a real. A name
// already registered is reused, so repeated runs in one process do not add it again.
Arg Comparator(const char* name, TRoutine f)
{
    int32_t index = -1;
    if (!BuiltinRegistry_Find(name, &index)) index = BuiltinRegistry_Add(name, f, 2, 0);
    return Arg(double(index));
}

TEST_F(ArrayBuiltins, SortSurvivesAnyComparator)
{
    std::vector<double> values;
    // 37 and 200 share no factor, so this gives each number from 0 to 199 once, in the order 0,
    // 37, 74, 111, 148, 185, 22 and so on. After an ascending sort element i must therefore equal
    // i.
    for (int i = 0; i < 200; ++i)
        values.push_back(double((i * 37) % 200));

    Array random(values);
    // Random answers define no order, so both sides are sorted before the comparison: the check is
    // that no element was lost or doubled.
    Call(F_ArraySort, {random.AsArg(), Comparator("test_sort_random", RandomAnswer)});
    std::vector<double> got = random.Reals();
    std::sort(got.begin(), got.end());
    std::vector<double> expected = values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected); // a permutation of what it held

    Array thrown(values);
    g_Calls = 0;
    EXPECT_EQ(ErrorOf(F_ArraySort, {thrown.AsArg(), Comparator("test_sort_throw", ThrowLater)}), "comparator failed");
    EXPECT_EQ(thrown.Reals(), values); // whole and unchanged

    Array pushed(values);
    g_Pushed = &pushed.v;
    Call(F_ArraySort, {pushed.AsArg(), Comparator("test_sort_push", PushWhileSorting)});
    // The sorted values must return to the first 200 places, with the strings pushed during the
    // sort kept behind them from index 200 on.
    ASSERT_GT(pushed->m_length, 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(pushed->m_pArray[i].val, double(i));
    EXPECT_STREQ(pushed->m_pArray[200].pRefString->Get(), "pushed");
    // The array is a local of this test, so the global pointer must not outlast it.
    g_Pushed = nullptr;
}

TEST_F(ArrayBuiltins, SetOwner)
{
    // The owner set here is what a new array records as its own, and copy-on-write later compares
    // against it.
    Call(F_ArraySetOwner, {Arg::Of(VALUE_INT64, 77)});
    EXPECT_EQ(CurrentOwner, 77);
    const fnkit::Result r = Call(F_ArrayCreate, {1.0});
    EXPECT_EQ(r.raw.pArray->m_owner, 77);
    RValue keep = r.raw;
    FreeValue(&keep);
}
} // namespace
