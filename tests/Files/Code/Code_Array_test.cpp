/*
 * Checks how script arrays grow, are shared, are copied on write and are collected. The tests go
 * through the value-level calls and, for some cases, straight to the array-level ones, then look
 * at lengths, owners and reference counts. Whether a write copies depends on three things
 * together: the current owner, the number of references and a global switch. Several tests change
 * such globals and put them back, because later tests share them. Values taken are released with
 * FreeValue, so that reference counts stay exact.
 */
#include "Files/Code/Code_Array.h"

#include <gtest/gtest.h>

#include "Code_GCTestKit.h"

using namespace gckit;

namespace
{
class ArrayTest : public CollectorTest
{
  protected:
    // A value holding a new array of reals 0..n-1.
    RValue MakeReals(int32_t n)
    {
        // The array is built element by element through the normal write path, so it takes the
        // current owner at this moment. The caller must free the value.
        RValue v = Undefined();
        SetNewArrayValue(&v);
        for (int32_t i = 0; i < n; ++i)
        {
            RValue r = Real(i);
            Value_SetElement(&v, &r, nullptr, i);
        }
        return v;
    }
    // Reads with both flags off, so looking at an element does not lengthen the array. Meant for
    // real elements only, as it answers the real field without looking at the kind.
    double At(RValue* v, int32_t i)
    {
        RValue out = Undefined();
        Value_GetElement(&out, v, nullptr, i, false, false);
        return out.val;
    }
};
} // namespace

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeros)
{
    RValue v = MakeReals(3);
    RValue ten = Real(10.0);
    // Index 10 needs a length of 10 + 1 = 11, and the gap from 3 to 9 is filled with real zeros,
    // not undefined values.
    Value_SetElement(&v, &ten, nullptr, 10);
    ASSERT_EQ(v.pArray->m_length, 11);
    for (int i = 3; i < 10; ++i)
    {
        EXPECT_EQ(v.pArray->m_pArray[i].kind, uint32_t(VALUE_REAL));
        EXPECT_EQ(At(&v, i), 0.0);
    }
    EXPECT_EQ(At(&v, 10), 10.0);
    FreeValue(&v);
}

TEST_F(ArrayTest, OutOfRangeReadSetsTheIndexRecord)
{
    RValue v = MakeReals(3);
    // Cleared first, so the values checked below must come from this read. A failed read still
    // sets the output, to a real 0.
    g_IndexError = {0, 0, 0, 0, -1};
    RValue out = Undefined();
    EXPECT_FALSE(Value_GetElement(&out, &v, nullptr, 5, false, false));
    EXPECT_EQ(out.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(out.val, 0.0);
    EXPECT_EQ(g_IndexError.error, 1);
    EXPECT_EQ(g_IndexError.index, 5);
    EXPECT_EQ(g_IndexError.length, 3);
    EXPECT_EQ(g_IndexError.minusOne, -1);
    EXPECT_FALSE(Value_GetElement(&out, &v, nullptr, -1, false, false));
    EXPECT_EQ(g_IndexError.index, -1);
    // The first index past the end gives null instead of a pointer just behind the storage.
    EXPECT_EQ(Array_ElementPointer(&v, 3), nullptr);
    EXPECT_EQ(Array_ElementPointer(&v, 2), &v.pArray->m_pArray[2]);
    FreeValue(&v);
}

// The largest index has no length to grow to: the array stays as it is (found by damaging the
// index a game's code pushed; "index + 1" overflowed).
TEST_F(ArrayTest, TheLargestIndexGrowsNothing)
{
    RValue v = MakeReals(3);
    RValue nine = Real(9.0);
    Array_SetElement(&v, &nine, nullptr, INT32_MAX);
    EXPECT_EQ(v.pArray->m_length, 3);
    RValue out = Undefined();
    // The make flag lets a read grow the array, so this path needs the same guard as the write.
    EXPECT_FALSE(Value_GetElement(&out, &v, nullptr, INT32_MAX, false, true));
    EXPECT_EQ(v.pArray->m_length, 3);
    FreeValue(&out);
    FreeValue(&v);
}

TEST_F(ArrayTest, CopyOnWriteFollowsTheOwner)
{
    CurrentOwner = 1;
    RValue first = MakeReals(3);
    RefDynamicArrayOfRValue* original = first.pArray;
    EXPECT_EQ(original->m_owner, 1);

    // A second owner shares the array, then writes: it gets its own copy.
    CurrentOwner = 2;
    RValue second = Undefined();
    AssignValue(&second, &first);
    EXPECT_EQ(original->m_refCount, 2);
    RValue nine = Real(9.0);
    // The writer, owner 2, is not the array's owner and there are two references, so the contents
    // are copied first. The copy belongs to owner 2, and the original falls back to one reference.
    Value_SetElement(&second, &nine, nullptr, 0);
    EXPECT_NE(second.pArray, original);
    EXPECT_EQ(second.pArray->m_owner, 2);
    EXPECT_EQ(At(&second, 0), 9.0);
    EXPECT_EQ(At(&second, 2), 2.0);
    EXPECT_EQ(At(&first, 0), 0.0); // the first owner still sees the old contents
    EXPECT_EQ(original->m_refCount, 1);

    // With one reference left a foreign write changes the array in place.
    Value_SetElement(&first, &nine, nullptr, 1);
    EXPECT_EQ(first.pArray, original);
    EXPECT_EQ(At(&first, 1), 9.0);

    // The switch off: no copies.
    g_ArrayCopyOnWrite = false;
    RValue third = Undefined();
    AssignValue(&third, &first);
    // Current owner 2, array owner 1 and two references would call for a copy as above; with the
    // switch off the write reaches both values.
    Value_SetElement(&third, &nine, nullptr, 2);
    EXPECT_EQ(third.pArray, original);
    g_ArrayCopyOnWrite = true;
    FreeValue(&first);
    FreeValue(&second);
    FreeValue(&third);
}

TEST_F(ArrayTest, GrowingReadCopiesBeforeGrowing)
{
    CurrentOwner = 1;
    RValue first = MakeReals(2);
    RefDynamicArrayOfRValue* original = first.pArray;
    CurrentOwner = 2;
    RValue second = Undefined();
    AssignValue(&second, &first);
    RValue ref = Undefined();
    // With both flags set the read acts as a write: it copies the shared array, grows the copy to
    // 5 + 1 = 6 and answers a pointer to the element. The pointer leads into the array's storage,
    // so it must not be used once that storage has moved or been freed.
    ASSERT_TRUE(Value_GetElement(&ref, &second, nullptr, 5, true, true));
    EXPECT_EQ(ref.kind, uint32_t(VALUE_PTR));
    EXPECT_NE(second.pArray, original);
    EXPECT_EQ(second.pArray->m_length, 6);
    EXPECT_EQ(original->m_length, 2); // the other owner's array is not lengthened
    EXPECT_EQ(ref.ptr, &second.pArray->m_pArray[5]);
    // The make step turned the element into a nested array.
    EXPECT_EQ(second.pArray->m_pArray[5].kind, uint32_t(VALUE_ARRAY));
    EXPECT_EQ(g_LastElementRef, second.pArray);
    FreeValue(&first);
    FreeValue(&second);
}

TEST_F(ArrayTest, WholeValueAssignmentSharesTheArray)
{
    RValue source = MakeReals(4);
    RValue target = Real(1.0);
    // This index stands for the value itself, so the real in target is replaced by a reference to
    // the same array. Nothing is copied; the count just goes up.
    Value_SetElement(&target, &source, nullptr, ARRAY_INDEX_WHOLE);
    EXPECT_EQ(target.pArray, source.pArray);
    EXPECT_EQ(source.pArray->m_refCount, 2);
    RValue whole = Undefined();
    Value_GetElement(&whole, &source, nullptr, ARRAY_INDEX_WHOLE, false, false);
    EXPECT_EQ(whole.pArray, source.pArray);
    EXPECT_EQ(source.pArray->m_refCount, 3);
    FreeValue(&whole);
    FreeValue(&target);
    FreeValue(&source);
}

TEST_F(ArrayTest, CopyingAnElementIntoTheGrowingSameArray)
{
    RValue v = Undefined();
    SetNewArrayValue(&v);
    RValue s = Undefined();
    SetStringValue(&s, "element zero");
    Array_SetElement(&v, &s, nullptr, 0);
    FreeValue(&s);
    // Element 0 is the source while the storage moves to hold element 5.
    for (int i = 0; i < 4; ++i)
    {
        RValue* zero = &v.pArray->m_pArray[0];
        // The source pointer leads into the storage being replaced, so the element must be read
        // before the old storage goes. The indices 13, 117, 949 and 7605 make the array grow in
        // each round, and the pointer is taken anew each time. Four copies and the original share
        // one string, hence the count of 5.
        Array_SetElement(&v, zero, nullptr, v.pArray->m_length * 8 + 5);
    }
    RValue* last = &v.pArray->m_pArray[v.pArray->m_length - 1];
    ASSERT_EQ(last->kind, uint32_t(VALUE_STRING));
    EXPECT_STREQ(last->pRefString->Get(), "element zero");
    EXPECT_EQ(v.pArray->m_pArray[0].pRefString->m_refCount, 5);
    FreeValue(&v);
}

TEST_F(ArrayTest, ImmutableArraysRefuseWrites)
{
    RValue v = MakeReals(2);
    v.pArray->m_arrayFlags |= 1;
    // Keeps the refused write from ending the test; the error then shows in g_ErrorRaised.
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    RValue nine = Real(9.0);
    Array_SetElement(&v, &nine, nullptr, 0);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(At(&v, 0), 0.0);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
    FreeValue(&v);
}

TEST_F(ArrayTest, NonArrayTargetsBecomeArrays)
{
    RValue target = Real(3.0);
    RValue seven = Real(7.0);
    // The old real is dropped, not kept as element 0, and the new array has length 2 + 1 = 3.
    Value_SetElement(&target, &seven, nullptr, 2);
    ASSERT_EQ(target.kind, uint32_t(VALUE_ARRAY));
    EXPECT_EQ(target.pArray->m_length, 3);
    EXPECT_EQ(At(&target, 2), 7.0);
    FreeValue(&target);

    // Indexing a plain value without the make flag reports and copies the value.
    g_SuppressErrors = true;
    g_ErrorRaised = false;
    RValue plain = Real(4.0);
    RValue out = Undefined();
    Value_GetElement(&out, &plain, nullptr, 1, false, false);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(out.val, 4.0);
    g_SuppressErrors = false;
    g_ErrorRaised = false;
}

TEST_F(ArrayTest, ArraysKeepTheirElementsAliveAndAreCollected)
{
    g_GlobalObject->AddStringProperty("unused", "x", 0);
    RValue v = MakeReals(0);
    ZVObjectBase* element = NewStruct();
    RValue object = ObjectValue(element);
    Array_SetElement(&v, &object, nullptr, 0);
    // From here the global object refers to the array, so it must outlive the release of v. The
    // element has no reference from the global object itself and survives only through the array.
    g_GlobalObject->AddValueProperty("keeper", &v, 0);
    RefDynamicArrayOfRValue* array = v.pArray;
    FreeValue(&v);
    FullCollect();
    EXPECT_TRUE(IsRegistered(array));
    EXPECT_TRUE(IsRegistered(element));
    // Overwriting the property removes the last path from the global object to both. The raw
    // pointers are used after this only to look up registration.
    g_GlobalObject->AddRealProperty("keeper", 0.0, 0);
    FullCollect();
    EXPECT_FALSE(IsRegistered(array));
    EXPECT_FALSE(IsRegistered(element));
}
