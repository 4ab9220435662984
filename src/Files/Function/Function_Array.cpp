// The array built-ins: length queries, element and 2-D access, equality, creation, copying,
// resizing, push, pop, insert, delete and sort. Index arithmetic is done in 64 bits.
#include "Files/Function/Function_Array.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace
{
// The kind is masked before the comparison, so bits outside KIND_MASK do not matter. The array
// pointer may still be null; HoldsArray tests that too.
bool IsArrayKind(const RValue* v)
{
    return (v->kind & KIND_MASK) == VALUE_ARRAY;
}

bool HoldsArray(const RValue* v)
{
    return IsArrayKind(v) && v->pArray != nullptr;
}

// One array holds at most this many values (1 GiB of them): a longer one is refused as the
// memory manager refuses a block it cannot give, before anything is allocated.
constexpr int64_t kMaxElements = int64_t(1) << 26;
// Only the upper bound is tested. Zero and negative lengths pass, and the callers deal with them:
// array_create makes an empty array, array_resize does nothing. Index 67108863 needs length
// 67108864 and passes; the next index is refused.
bool Fits(int64_t length)
{
    if (length <= kMaxElements) return true;
    ReportScriptError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                      static_cast<unsigned long long>(uint64_t(length) * sizeof(RValue)));
    return false;
}

// The range is half open: with 4 elements, cells 0 to 3 are inside and the address just past the
// last one is not. A null array or one without storage contains nothing.
bool InsideElements(const void* array, const RValue* cell)
{
    const auto* a = static_cast<const RefDynamicArrayOfRValue*>(array);
    return a != nullptr && a->m_pArray != nullptr && cell >= a->m_pArray && cell < a->m_pArray + a->m_length;
}

// Argument 0 may be a reference to the array value: a pointer the interpreter made to an element
// of the array it reached last. Any other pointer (a script can make one from a number) is
// followed nowhere.
RValue* Follow(RValue* v)
{
    // A value that is no pointer is returned as it is, and so is a pointer that matches neither
    // array. The callers' array test then rejects the latter, because its kind is still VALUE_PTR.
    if ((v->kind & KIND_MASK) != VALUE_PTR) return v;
    RValue* cell = static_cast<RValue*>(v->ptr);
    return InsideElements(g_LastElementRef, cell) || InsideElements(g_CurrentArrayRef, cell) ? cell : v;
}

// Gives 0 for a non-array or a null array, so error messages can print a length without testing
// first.
int32_t LengthOf(const RValue* v)
{
    return HoldsArray(v) ? v->pArray->m_length : 0;
}

// Runs a step with CurrentOwner set to owner, restoring it afterwards (also on a script error).
struct OwnerScope
{
    int64_t saved;
    // The old owner is saved in the initialiser, before the body overwrites it; the order matters.
    explicit OwnerScope(int64_t owner) : saved(CurrentOwner) { CurrentOwner = owner; }
    ~OwnerScope() { CurrentOwner = saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;
};

// A local value that starts undefined, so AssignValue finds a proper old value in it, and that is
// released on every way out of the scope. Copying is disabled because two copies would release the
// same contents twice.
struct Temp
{
    RValue v;
    Temp() { SetUndefined(&v); }
    ~Temp() { FreeValue(&v); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

// The index error is shared state that an earlier access may have left set. It is cleared right
// before an element access, so that a value found afterwards belongs to that access.
void ClearIndexError()
{
    g_IndexError.error = 0;
}

// An array written through from another owner while others hold it gets its own copy first,
// as an element write through Value_SetElement would.
void CopyIfShared(RValue* target)
{
    RefDynamicArrayOfRValue* array = target->pArray;
    // No copy is needed when copy-on-write is off, when the current owner already owns the array,
    // or when this is the only reference.
    if (!g_ArrayCopyOnWrite || array->m_owner == CurrentOwner || array->m_refCount == 1) return;
    RefDynamicArrayOfRValue* copy = Array_CopyOnWrite(array, CurrentOwner);
    // The target may be a cell inside another array, reached through Follow; storing the copy
    // there makes the enclosing array see the changed version.
    target->pArray = copy;
    // The new array is reported to the collector under the current holder, or under the global
    // object when no holder is set.
    ObjectWriteBarrier(GC_TopHolder() != nullptr ? GC_TopHolder() : g_GlobalObject, copy);
}

// Reads pArray without a test, so callers check HoldsArray first. It reports the error itself; the
// caller only has to return.
bool Immutable(const RValue* v)
{
    if (!v->pArray->IsImmutable()) return false;
    ReportScriptError("Unable to resize an immutable array");
    return true;
}

// ---- Equality: a pair already being compared counts as equal, so self-holding arrays end ----

struct PairStack
{
    // Holds only the pairs on the current recursion path, in the order (left, right), so the
    // linear search is as long as the nesting is deep.
    std::vector<std::pair<const RefDynamicArrayOfRValue*, const RefDynamicArrayOfRValue*>> pairs;
    bool Contains(const RefDynamicArrayOfRValue* a, const RefDynamicArrayOfRValue* b) const
    {
        for (const auto& p : pairs)
            if (p.first == a && p.second == b) return true;
        return false;
    }
};

bool ArraysEqual(const RefDynamicArrayOfRValue* a, const RefDynamicArrayOfRValue* b, PairStack& open)
{
    // A null array counts as length 0 and so equals an empty one.
    const int32_t la = a != nullptr ? a->m_length : 0, lb = b != nullptr ? b->m_length : 0;
    if (la != lb) return false;
    // For a = [a] and b = [b] the first call opens the pair (a, b). Their only elements lead to
    // the same pair again, which is found open and counts as equal, so the comparison ends with
    // true.
    if (la == 0 || a == b || open.Contains(a, b)) return true;
    open.pairs.emplace_back(a, b);
    bool equal = true;
    for (int32_t i = 0; i < la && equal; ++i)
    {
        const RValue* x = &a->m_pArray[i];
        const RValue* y = &b->m_pArray[i];
        // Two arrays are compared by content through recursion; anything else goes by the
        // data-structure order with its precision.
        if (x->kind == VALUE_ARRAY && y->kind == VALUE_ARRAY)
            equal = ArraysEqual(x->pArray, y->pArray, open);
        else
            equal = DS_Compare(x, y, g_DsPrecision) == 0;
    }
    // Popped on the unequal way out as well, since the loop ends through its condition and not by
    // a return.
    open.pairs.pop_back();
    return equal;
}

// ---- Sort ----

// The comparison of one sort call: a script function or method, or the data-structure order.
struct SortOrder
{
    CInstance* self;
    CInstance* other;
    RValue* function = nullptr; // a private copy of the comparator, kept for this call only
    // 1 for ascending, -1 for descending; used only when there is no comparator function.
    int32_t direction = 1;

    // Negative when a belongs before b. SortPositions looks only at whether the answer is below
    // zero, so the size of a script's answer does not matter.
    int32_t Compare(const RValue* a, const RValue* b) const
    {
        if (function == nullptr) return DS_Compare(a, b, g_DsPrecision) * direction;
        // The script gets copies: what it does with its arguments cannot reach the sorted values.
        Temp x, y, answer;
        AssignValue(&x.v, a);
        AssignValue(&y.v, b);
        RValue* argv[2] = {&x.v, &y.v};
        CallMethodValue(self, other, &answer.v, 2, function, argv);
        return ValueToInt32(&answer.v);
    }
};

// A stable merge sort of positions: defined for any answers, inconsistent ones included.
void SortPositions(int32_t* order, int32_t n, const RValue* values, const SortOrder& how)
{
    // The passes alternate between the caller's array and this buffer, each reading from one and
    // writing to the other.
    std::vector<int32_t> scratch(static_cast<size_t>(n));
    int32_t* from = order;
    int32_t* to = scratch.data();
    // Runs of length width are merged in pairs. For n = 5 the widths are 1, 2 and 4, which makes
    // three passes.
    for (int32_t width = 1; width < n; width *= 2)
    {
        for (int32_t lo = 0; lo < n; lo += 2 * width)
        {
            // Both bounds are cut to n. With n = 5 and width 2, the block at lo = 4 has mid = hi =
            // 5, so its right run is empty and the single position is just copied.
            const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int32_t i = lo, j = mid, k = lo;
            // The right run's element goes first only when it is strictly smaller. On a tie the
            // left one is taken, and that keeps equal elements in their old order.
            while (i < mid && j < hi)
                to[k++] = how.Compare(&values[from[j]], &values[from[i]]) < 0 ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the scratch buffer and has to be copied
    // back; after an even number it is already in order.
    if (from != order) std::copy(from, from + n, order);
}

// The sort's private copy of the elements: each holds its own reference until it is written back.
struct Snapshot
{
    RValue* cells = nullptr;
    int32_t n = 0;
    explicit Snapshot(const RefDynamicArrayOfRValue* a) : n(a->m_length)
    {
        cells = static_cast<RValue*>(MEM_ALLOC(uint64_t(n) * sizeof(RValue)));
        for (int32_t i = 0; i < n; ++i)
        {
            // The fresh memory holds no value yet; it is made undefined first because AssignValue
            // treats its target as an existing value.
            SetUndefined(&cells[i]);
            AssignValue(&cells[i], &a->m_pArray[i]);
        }
    }
    ~Snapshot()
    {
        for (int32_t i = 0; i < n; ++i)
            FreeValue(&cells[i]);
        MEM_FREE(cells);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
};

// Row i of a 2-D access, fetched with the outer array's owner current so the outer array is never
// copied; null after the range error.
RValue* Row(RValue* outer, CInstance* self, int32_t i, bool make, Temp& row, const char* rangeError)
{
    // Lasts until Row returns. The caller's later write into the row runs under the caller's own
    // owner again.
    OwnerScope owner(outer->pArray->m_owner);
    ClearIndexError();
    if (!Value_GetElement(&row.v, outer, self, i, make, make))
    {
        ReportScriptError(rangeError, i, LengthOf(outer));
        return nullptr;
    }
    // A made row comes back as a pointer to its cell in the outer array.
    if ((row.v.kind & KIND_MASK) == VALUE_PTR && InsideElements(outer->pArray, static_cast<RValue*>(row.v.ptr)))
        return static_cast<RValue*>(row.v.ptr);
    // The value was fetched into the caller's Temp, so the returned pointer lives only as long as
    // that Temp.
    return &row.v;
}

// array_set_2D and its pre and post forms: (names of the count, kind, row and range errors).
void Set2D(RValue& result, CInstance* self, int32_t argc, RValue* args, const char* const names[4], int mode)
{
    RValue* outer = Follow(&args[0]);
    if (argc != 4)
    {
        ReportScriptError("%s", names[0]);
        return;
    }
    if (!HoldsArray(outer))
    {
        ReportScriptError("%s", names[1]);
        return;
    }
    const int32_t i = ArgToInt32(args, 1), j = ArgToInt32(args, 2);
    // Both indices are tested before Row is called, because Row may create the row and a refused
    // column should not leave one behind. The sum is done in 64 bits, so the largest index does
    // not wrap.
    if (!Fits(int64_t(i) + 1) || !Fits(int64_t(j) + 1)) return;
    Temp rowRef;
    RValue* row = Row(outer, self, i, true, rowRef, names[3]);
    if (row == nullptr) return;
    if (!HoldsArray(row))
    {
        ReportScriptError("%s", names[2]);
        return;
    }
    // The old value has to exist for this form: a column outside the row ends in the range error
    // before anything is written to it.
    if (mode == 2)
    {
        ClearIndexError();
        Temp old;
        if (!Value_GetElement(&old.v, row, self, j, false, false))
        {
            ReportScriptError(names[3], j, LengthOf(row));
            return;
        }
        AssignValue(&result, &old.v);
    }
    ClearIndexError();
    if (j == INT32_MAX)
    {
        ReportScriptError(names[3], j, LengthOf(row));
        return;
    }
    // When row points at its cell in the outer array, whatever the write stores in that cell is
    // seen through the outer array.
    Array_SetElement(row, &args[3], self, j);
    // Array_SetElement's result is not used; failure shows in the index error that was cleared
    // above.
    if (g_IndexError.error != 0)
    {
        ReportScriptError(names[3], j, LengthOf(row));
        return;
    }
    if (mode == 1) AssignValue(&result, &args[3]);
}
} // namespace

// For anything but an array the result stays as the caller prepared it, and no error is raised.
void F_ArrayLength(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (args[0].kind == VALUE_ARRAY && args[0].pArray != nullptr) SetRealValue(&result, args[0].pArray->m_length);
}

// Length of row i. A missing row, an index outside the array or a row that is no array gives 0
// without an error.
void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetRealValue(&result, 0.0);
    if (!HoldsArray(&args[0])) return;
    const int32_t i = ArgToInt32(args, 1);
    const RefDynamicArrayOfRValue* a = args[0].pArray;
    if (i >= 0 && i < a->m_length && HoldsArray(&a->m_pArray[i])) SetRealValue(&result, a->m_pArray[i].pArray->m_length);
}

// The height is the number of rows, that is, the length of the outer array.
void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, 0.0);
    if (argc == 1 && HoldsArray(&args[0])) SetRealValue(&result, args[0].pArray->m_length);
}

void F_ArrayGet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValue* a = Follow(&args[0]);
    if (!IsArrayKind(a))
    {
        ReportScriptError("array_get :: argument 0 is not an array %d(%08x)", a->kind, a->kind);
        return;
    }
    if (a->pArray == nullptr)
    {
        ReportScriptError("array_get :: takes 2 arguments");
        return;
    }
    const int32_t index = ArgToInt32(args, 1);
    // The optional third argument is handed to Value_GetElement as its make flag; without it the
    // flag is false.
    const bool make = argc > 2 && ArgToBool(args, 2);
    ClearIndexError();
    if (!Value_GetElement(&result, a, self, index, make, false))
        ReportScriptError("array_get :: Index [%d] out of range [%d]", index, LengthOf(a));
}

namespace
{
// array_set and its pre form; false after an error.
bool SetChecked(CInstance* self, int32_t argc, RValue* args, const char* name)
{
    RValue* a = Follow(&args[0]);
    if (argc != 3 || !HoldsArray(a))
    {
        if (IsArrayKind(a))
            ReportScriptError("%s :: takes 3 arguments", name);
        else
            ReportScriptError("%s :: argument 0 is not an array", name);
        return false;
    }
    const int32_t index = ArgToInt32(args, 1);
    // A negative index passes this test, which has no lower bound; the index error after the write
    // covers it.
    if (!Fits(int64_t(index) + 1)) return false;
    ClearIndexError();
    if (index != INT32_MAX) Array_SetElement(a, &args[2], self, index);
    if (index == INT32_MAX || g_IndexError.error != 0)
    {
        ReportScriptError("%s :: variable Index [%d] out of range [%d]", name, index, LengthOf(a));
        return false;
    }
    return true;
}
} // namespace

void F_ArraySet(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    SetChecked(self, argc, args, "array_set");
}

void F_ArraySetPre(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    // The pre form returns the value just written, and only when the write succeeded.
    if (SetChecked(self, argc, args, "array_set_pre")) AssignValue(&result, &args[2]);
}

void F_ArraySetPost(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValue* a = Follow(&args[0]);
    if (argc != 3 || !HoldsArray(a))
    {
        if (IsArrayKind(a))
            ReportScriptError("array_set_post :: takes 3 arguments");
        else
            ReportScriptError("array_set_post :: argument 0 is not an array");
        return;
    }
    const int32_t index = ArgToInt32(args, 1);
    ClearIndexError();
    Temp old;
    // The read comes before the write, so the old value is kept and an index outside the array is
    // refused instead of extending it.
    if (!Value_GetElement(&old.v, a, self, index, false, false))
    {
        ReportScriptError("array_set_post :: variable Index [%d] out of range [%d]", index, LengthOf(a));
        return;
    }
    AssignValue(&result, &old.v);
    Array_SetElement(a, &args[2], self, index);
}


void F_ArrayGet2D(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValue* outer = Follow(&args[0]);
    if (!HoldsArray(outer))
    {
        ReportScriptError("array_get_2D :: argument 0 is not an array");
        return;
    }
    if (argc != 3)
    {
        ReportScriptError("array_get_2D :: takes 3 arguments");
        return;
    }
    const int32_t i = ArgToInt32(args, 1), j = ArgToInt32(args, 2);
    Temp rowValue;
    // The row is fetched without the make flag, so reading does not add rows.
    RValue* row = Row(outer, self, i, false, rowValue, "array_get_2d :: variable Index [%d] out of range [%d]");
    if (row == nullptr) return;
    if (!HoldsArray(row))
    {
        ReportScriptError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    ClearIndexError();
    if (!Value_GetElement(&result, row, self, j, false, false))
        ReportScriptError("array_get_2d :: variable Index [%d] out of range [%d]", j, LengthOf(row));
}

void F_ArraySet2D(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    static const char* const names[4] = {"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                                         "array_set_2D :: first referenced entry is not an array",
                                         "array_set_2d :: variable Index [%d] out of range [%d]"};
    Set2D(result, self, argc, args, names, 0);
}

void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    static const char* const names[4] = {"array_set_2d_pre :: takes 4 arguments",
                                         "array_set_2d_pre :: argument 0 is not an array",
                                         "array_set_2D_pre :: first referenced entry is not an array",
                                         "array_set_2d_pre :: variable Index [%d] out of range [%d]"};
    Set2D(result, self, argc, args, names, 1);
}

void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    static const char* const names[4] = {"array_set_2d_post :: takes 4 arguments",
                                         "array_set_2d_post :: argument 0 is not an array",
                                         "array_set_2D_post :: first referenced entry is not an array",
                                         "array_set_2d_post :: variable Index [%d] out of range [%d]"};
    Set2D(result, self, argc, args, names, 2);
}

void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc != 2)
    {
        ReportScriptError("array_equals :: takes 2 arguments");
        return;
    }
    if (!IsArrayKind(&args[0]))
    {
        ReportScriptError("array_equals :: argument 0 is not an array");
        return;
    }
    if (!IsArrayKind(&args[1]))
    {
        ReportScriptError("array_equals :: argument 1 is not an array");
        return;
    }
    PairStack open;
    // Only the two outer values must be of array kind; null array pointers are accepted and
    // compare as empty.
    const bool equal = ArraysEqual(args[0].pArray, args[1].pArray, open);
    // The result is released before its fields are written directly, so that an earlier value is
    // not lost. The answer is a boolean, not a real.
    FreeValue(&result);
    result.val = equal ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void F_ArrayCreate(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    const int32_t size = argc >= 1 ? ArgToInt32(args, 0) : 0;
    if (!Fits(size)) return;
    FreeValue(&result);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(&result);
    // The creator becomes the owner, so its later writes are not taken for writes from another
    // owner and cause no copy.
    array->m_owner = CurrentOwner;
    // Size 0, a negative size or no argument at all returns the empty array.
    if (size < 1) return;
    if (argc >= 2)
    {
        // The last element first: the storage grows once.
        for (int64_t i = int64_t(size) - 1; i >= 0; --i)
        {
            Array_SetElement(&result, &args[1], self, int32_t(i));
            // The first write, at size - 1, sets the final length; a length still at 0 shows that
            // this growth failed.
            if (array->m_length == 0) return; // out of memory
        }
        return;
    }
    // Without a fill value the elements are whatever Resize puts into new cells.
    array->Resize(size);
}

void F_ArrayCopy(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    if (argc != 5)
    {
        ReportScriptError("array_copy :: takes 5 arguments");
        return;
    }
    if (!IsArrayKind(&args[0]))
    {
        ReportScriptError("array_copy :: argument 0 is not an array");
        return;
    }
    if (!IsArrayKind(&args[2]))
    {
        ReportScriptError("array_copy :: argument 2 is not an array");
        return;
    }
    if (!HoldsArray(&args[0])) return;
    const int64_t destIndex = ArgToInt32(args, 1), srcIndex = ArgToInt32(args, 3), length = ArgToInt32(args, 4);
    const int64_t srcLength = LengthOf(&args[2]);
    // Only the n whose source element exists matter: srcIndex + n - 1 in [0, srcLength).
    const int64_t first = std::max<int64_t>(1, 1 - srcIndex), last = std::min<int64_t>(length, srcLength - srcIndex);
    // Also ends the call for a null source array, whose length is 0, before its pointer is read.
    if (first > last) return;
    // A private copy of the source range: the destination may be the source itself.
    std::vector<Temp> range(static_cast<size_t>(last - first + 1));
    for (int64_t n = first; n <= last; ++n)
        AssignValue(&range[size_t(n - first)].v, &args[2].pArray->m_pArray[srcIndex + n - 1]);
    // The highest position is written first, so the destination grows once and a length over the
    // limit is refused before any element changed.
    for (int64_t n = last; n >= first; --n)
    {
        const int64_t to = destIndex + n - 1;
        // Positions before the start are skipped one by one, so the part of the range that falls
        // at 0 or above is still copied.
        if (to < 0 || to >= INT32_MAX) continue;
        if (!Fits(to + 1)) return;
        Array_SetElement(&args[0], &range[size_t(n - first)].v, self, int32_t(to));
    }
}

void F_ArrayResize(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (!HoldsArray(&args[0]))
    {
        ReportScriptError("array_resize :: argument 0 is not an array");
        return;
    }
    if (Immutable(&args[0])) return;
    // A negative size leaves the array as it is.
    const int32_t size = ArgToInt32(args, 1);
    if (size >= 0 && Fits(size)) args[0].pArray->Resize(size);
}

void F_ArrayPush(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValue* target = argc >= 1 ? Follow(&args[0]) : nullptr;
    if (target == nullptr || !HoldsArray(target))
    {
        ReportScriptError("array_push :: argument 0 is not an array");
        return;
    }
    if (argc < 2) return;
    // Comes before the length and owner are read, because it may replace target->pArray with a
    // copy.
    CopyIfShared(target);
    const int64_t length = target->pArray->m_length, k = argc - 1;
    if (!Fits(length + k)) return;
    // With the array's own owner current, the element writes below go into this array and do not
    // copy it once more.
    OwnerScope owner(target->pArray->m_owner);
    // Last argument first, so the storage grows once: pushing two values onto 3 elements writes
    // index 4, then index 3.
    for (int64_t i = k; i >= 1; --i)
        Value_SetElement(target, &args[i], self, int32_t(length + i - 1));
}

void F_ArrayPop(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    RValue* target = Follow(&args[0]);
    if (!HoldsArray(target))
    {
        ReportScriptError("array_pop :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = target->pArray;
    // Popping an empty array is no error and leaves the result untouched.
    if (a->m_length == 0) return;
    // The value is taken before the shrink, which drops the last cell.
    AssignValue(&result, &a->m_pArray[a->m_length - 1]);
    a->Resize(a->m_length - 1);
}

void F_ArrayInsert(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    RValue* target = argc >= 1 ? Follow(&args[0]) : nullptr;
    if (target == nullptr || !HoldsArray(target))
    {
        ReportScriptError("array_insert :: argument 0 is not an array");
        return;
    }
    if (argc < 2) return;
    const int32_t index = ArgToInt32(args, 1);
    if (index < 0)
    {
        ReportScriptError("array_insert :: base index cannot be negative");
        return;
    }
    if (Immutable(target) || argc < 3) return;
    CopyIfShared(target);
    RefDynamicArrayOfRValue* a = target->pArray;
    const int64_t old = a->m_length, k = argc - 2;
    // An index past the end leaves a gap that counts too: inserting 2 values at 7 into 3 elements
    // needs length 9, not 5.
    if (!Fits(std::max<int64_t>(old, index) + k)) return;
    if (!a->Resize(int32_t(old + k))) return;
    // With 5 elements, index 2 and k = 2, the array is resized to 7, cells 2 to 4 move to 4 to 6,
    // and cells 2 and 3 are opened. An index at or past the end has nothing to move; the writes
    // below extend the array as far as needed.
    if (index < old)
    {
        memmove(static_cast<void*>(a->m_pArray + index + k), a->m_pArray + index, size_t(old - index) * sizeof(RValue));
        // The opened cells still hold the bits of values that now belong to the moved cells. They
        // are overwritten raw, without a release, so that the writes below do not free those
        // values a second time.
        for (int64_t i = index; i < index + k; ++i)
            DS_SetRawReal(&a->m_pArray[i]);
    }
    OwnerScope owner(a->m_owner);
    // args[0] and args[1] are the array and the index, so value i is args[i + 1]; again the last
    // goes first.
    for (int64_t i = k; i >= 1; --i)
        Value_SetElement(target, &args[i + 1], self, int32_t(index + i - 1));
}

void F_ArrayDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    RValue* target = Follow(&args[0]);
    if (!HoldsArray(target))
    {
        ReportScriptError("array_delete :: argument 0 is not an array");
        return;
    }
    const int32_t index = ArgToInt32(args, 1), number = ArgToInt32(args, 2);
    if (index < 0)
    {
        ReportScriptError("array_delete :: base index cannot be negative");
        return;
    }
    if (number < 0)
    {
        ReportScriptError("array_delete :: count delete cannot be negative");
        return;
    }
    if (Immutable(target)) return;
    RefDynamicArrayOfRValue* a = target->pArray;
    // An index equal to the length is allowed and deletes nothing, because n becomes 0 below.
    if (index > a->m_length)
    {
        ReportScriptError("array_delete :: index is not within the array bounds");
        return;
    }
    // Cut to what follows the index. With 6 elements, index 1 and number 2, cells 1 and 2 are
    // released, cells 3 to 5 move to 1 to 3, and the length becomes 4.
    const int32_t n = std::min<int32_t>(number, a->m_length - index);
    if (n == 0) return;
    for (int32_t i = index; i < index + n; ++i)
        FreeValue(&a->m_pArray[i]);
    memmove(static_cast<void*>(a->m_pArray + index), a->m_pArray + index + n,
            size_t(a->m_length - index - n) * sizeof(RValue));
    // The last n cells still hold bits that were moved down or released. They are turned into
    // plain reals so that Resize does not release those values again.
    for (int32_t i = a->m_length - n; i < a->m_length; ++i)
        DS_SetRawReal(&a->m_pArray[i]);
    a->Resize(a->m_length - n);
}

void F_ArraySort(RValue&, CInstance* self, CInstance* other, int32_t, RValue* args)
{
    if (!HoldsArray(&args[0]))
    {
        ReportScriptError("array_sort :: argument 0 is not an array");
        return;
    }
    if (Immutable(&args[0])) return;
    // The array is held by a private value for the whole sort, whatever the comparator does.
    Temp held;
    AssignValue(&held.v, &args[0]);
    RefDynamicArrayOfRValue* a = held.v.pArray;
    SortOrder how{self, other};
    Temp comparator;
    const uint32_t kind = args[1].kind & KIND_MASK;
    // Numbers count as comparators, not as directions; only other kinds, such as a boolean, choose
    // the direction, true meaning ascending.
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || JS_IsCallable(&args[1]))
    {
        // Copied so that the comparator survives even if the script changes the place it came
        // from.
        AssignValue(&comparator.v, &args[1]);
        how.function = &comparator.v;
    }
    else
        how.direction = ValueToBool(&args[1]) ? 1 : -1;
    const int32_t n = a->m_length;
    if (n < 2) return;
    // Comparisons read these copies, so a comparator that writes to or shrinks the array cannot
    // disturb the running sort.
    Snapshot snapshot(a);
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[size_t(i)] = i;
    // Only positions are moved: for values 30, 10, 20 the order becomes 1, 2, 0, and the loop
    // below writes 10, 20, 30.
    SortPositions(order.data(), n, snapshot.cells, how);
    // Written back at the end: a comparator that changed the array finds the sorted values in
    // the first n elements.
    if (a->m_length < n && !a->Resize(n)) return;
    // Makes the array the current holder while its cells are assigned; the pop after the loop has
    // to match this push.
    GC_PushHolder(a);
    for (int32_t i = 0; i < n; ++i)
        AssignValue(&a->m_pArray[i], &snapshot.cells[order[size_t(i)]]);
    GC_PopHolders(1);
}

void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Stays in force after the call, unlike OwnerScope. CopyIfShared compares this number with an
    // array's owner to decide whether a write needs a copy.
    CurrentOwner = ArgToInt64(args, 0);
}

void Array_RegisterBuiltins()
{
    // Each row gives the script name, the handler and an argument count; the rows with -1 belong
    // to handlers that look at argc themselves. The table is static, so it outlives this call.
    static const BuiltinTableRow rows[] = {
        {"array_length", F_ArrayLength, 1},
        {"array_length_1d", F_ArrayLength, 1},
        {"array_length_2d", F_ArrayLength2D, 2},
        {"array_height_2d", F_ArrayHeight2D, 1},
        {"array_get", F_ArrayGet, 2},
        {"array_set", F_ArraySet, 3},
        {"array_set_pre", F_ArraySetPre, 3},
        {"array_set_post", F_ArraySetPost, 3},
        {"array_get_2D", F_ArrayGet2D, 2},
        {"array_set_2D", F_ArraySet2D, 3},
        {"array_set_2D_pre", F_ArraySet2DPre, 3},
        {"array_set_2D_post", F_ArraySet2DPost, 3},
        {"array_equals", F_ArrayEquals, 2},
        {"array_create", F_ArrayCreate, -1},
        {"array_copy", F_ArrayCopy, 5},
        {"array_resize", F_ArrayResize, 2},
        {"array_push", F_ArrayPush, -1},
        {"array_pop", F_ArrayPop, 1},
        {"array_insert", F_ArrayInsert, -1},
        {"array_delete", F_ArrayDelete, 3},
        {"array_sort", F_ArraySort, 2},
        {"@@array_set_owner@@", F_ArraySetOwner, 1},
    };
    BuiltinRegistry_AddTable(rows);
}
