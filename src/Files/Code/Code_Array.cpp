/*
 * Implements script arrays, the element reads and writes made on them, and property accessor
 * objects, whose getter and setter run in place of a plain read or write. Value_GetElement and
 * Value_SetElement take any value: they turn a non-array into an array where asked, copy a shared
 * array before changing it, and hand accessors to Property_Get and Property_Set. Growth goes
 * through Resize, which may move the storage, so element pointers and sources inside the array
 * must be looked up again after it. Reference counts and owner tokens only decide when to copy;
 * the collector decides when an array dies. CurrentOwner, g_IndexError and g_LastElementRef are
 * state shared with the interpreter.
 */
#include "Files/Code/Code_Array.h"

#include <cstring>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Pointer.h"
#include "Platform/MemoryManager.h"

// Compared with an array's m_owner before a write; 0 doubles as "no owner", so stamping an array
// while this is 0 leaves it unowned.
int64_t CurrentOwner = 0;
bool g_ArrayCopyOnWrite = true;
IndexErrorRecord g_IndexError = {0, 0, 0, 0, -1};
void* g_LastElementRef = nullptr;

namespace
{
// An array kind with a null pointer counts as no array, so code behind this test may use pArray
// directly.
inline bool IsArray(const RValue* value) { return (value->kind & KIND_MASK) == VALUE_ARRAY && value->pArray != nullptr; }

// Pointer values go to FreeValue too, besides the kinds that hold a reference; plain numbers are
// skipped.
inline void ReleaseHeld(RValue* value)
{
    if (KindHoldsReference(value->kind) || (value->kind & KIND_MASK) == VALUE_PTR)
        FreeValue(value);
}

// Holder of a write barrier for a value outside any object: the current holder, else the globals.
ZVObjectBase* CurrentHolder()
{
    ZVObjectBase* holder = GC_TopHolder();
    return holder != nullptr ? holder : g_GlobalObject;
}

// Only records the failed access; the caller goes on to choose its own result.
void SetIndexError(int32_t index, int32_t length)
{
    g_IndexError.error = 1;
    g_IndexError.index = index;
    g_IndexError.zero = 0;
    g_IndexError.length = length;
    g_IndexError.minusOne = -1;
}

void SetReal(RValue* value, double real)
{
    // The old content must go before the payload is overwritten, or its reference would be lost.
    ReleaseHeld(value);
    value->val = real;
    value->flags = 0;
    value->kind = VALUE_REAL;
}

// The value becomes a new empty array, told to the collector through holder.
RefDynamicArrayOfRValue* MakeArray(RValue* value, ZVObjectBase* holder)
{
    // Release first, then undefined: SetNewArrayValue overwrites the payload without freeing it,
    // so the value must hold nothing by then.
    ReleaseHeld(value);
    SetUndefined(value);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(value);
    ObjectWriteBarrier(holder, array);
    return array;
}
} // namespace

// ---- The array object ----

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue()
{
    // The kind is set between Init and registration, so the collector is handed an object already
    // marked as an array.
    Init(0, VALUE_UNSET);
    m_kind = OBJECT_KIND_ARRAY;
    GC_RegisterObject(this);
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue()
{
    // The interpreter's remembered references name live arrays only (the collector roots them).
    if (g_LastElementRef == this)
        g_LastElementRef = nullptr;
    if (g_CurrentArrayRef == this)
        g_CurrentArrayRef = nullptr;
    if (g_SavedArrayRef == this)
        g_SavedArrayRef = nullptr;
    // Covers m_length elements only. FreeSlotsDeferred sets the length to 0 beforehand, so cells
    // it handed over are not released twice.
    for (int32_t i = 0; i < m_length; ++i)
    {
        ReleaseHeld(&m_pArray[i]);
        SetUndefined(&m_pArray[i]);
    }
    MemoryManager_Free(m_pArray);
    m_pArray = nullptr;
    m_length = 0;
    m_capacity = 0;
}

// Changes the length and, when needed, the storage. Growing may move m_pArray, which makes earlier
// element pointers stale; shrinking releases the cut elements and keeps the capacity. A negative
// length is refused.
bool RefDynamicArrayOfRValue::Resize(int32_t length)
{
    if (length < 0)
        return false;
    if (length > m_capacity)
    {
        // Grows by half, or straight to the length if that is more: from capacity 10, length 11
        // gives 15 and length 40 gives 40. The sum is 64-bit, so it cannot overflow.
        int64_t capacity = int64_t(m_capacity) + m_capacity / 2;
        if (capacity < length)
            capacity = length;
        // When the spare room would take the block past INT32_MAX bytes, only the length asked for
        // is allocated.
        if (capacity > INT32_MAX / int32_t(sizeof(RValue)))
            capacity = length;
        // The reallocation works on a local pointer, so m_pArray still names the old block if it
        // fails.
        void* block = m_pArray;
        MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(RValue), __FILE__, __LINE__);
        if (block == nullptr)
            return false;
        m_pArray = static_cast<RValue*>(block);
        m_capacity = int32_t(capacity);
    }
    // Cells between the length and the capacity may hold leftovers of an earlier shrink, so they
    // are cleared each time they come back into use.
    if (length > m_length)
        memset(m_pArray + m_length, 0, uint64_t(length - m_length) * sizeof(RValue)); // real 0
    else
        for (int32_t i = length; i < m_length; ++i)
        {
            ReleaseHeld(&m_pArray[i]);
            SetUndefined(&m_pArray[i]);
        }
    m_length = length;
    return true;
}

bool RefDynamicArrayOfRValue::Mark(uint32_t* bitmap, int32_t bitCount)
{
    // False from the base ends the marking here, without a walk over the elements.
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    for (int32_t i = 0; i < m_length; ++i)
        GC_MarkValue(&m_pArray[i]);
    return true;
}

// The elements are released by the destructor that delete runs.
void RefDynamicArrayOfRValue::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

// Frees the array in two stages when there is a list: the elements are dealt with now, the array
// object itself is queued on the list. Without a list it ends like Free.
void RefDynamicArrayOfRValue::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    if (list == nullptr)
    {
        delete this;
        return;
    }
    for (int32_t i = 0; i < m_length; ++i)
    {
        RValue* element = &m_pArray[i];
        const uint32_t kind = element->kind & KIND_MASK;
        // Strings and arrays are left to the list instead of being released inside this loop;
        // other kinds are released at once.
        if (kind == VALUE_STRING || kind == VALUE_ARRAY)
            list->DeferCell(element, 0);
        else
        {
            ReleaseHeld(element);
            SetUndefined(element);
        }
    }
    // Hides the cells from the destructor, which still frees the storage block.
    m_length = 0;
    list->QueueArray(this);
}

RefDynamicArrayOfRValue* Array_New()
{
    RefDynamicArrayOfRValue* array = new RefDynamicArrayOfRValue();
    // The count of 1 stands for the value the caller is about to store the array in, which is why
    // SetNewArrayValue adds none.
    array->m_refCount = 1;
    array->m_owner = 0;
    return array;
}

RefDynamicArrayOfRValue* SetNewArrayValue(RValue* value)
{
    RefDynamicArrayOfRValue* array = Array_New();
    value->pArray = array;
    value->kind = VALUE_ARRAY;
    return array;
}

void SetArrayValue(RValue* value, RefDynamicArrayOfRValue* array)
{
    // Whatever the value held before is overwritten, not released.
    value->pArray = array;
    value->kind = VALUE_ARRAY;
    if (array != nullptr)
        Array_IncRef(array);
}

// Gives the writer its own copy. The caller must store the result in the value that named the
// source, because that value's reference is taken off the source here and is the 1 the copy starts
// with.
RefDynamicArrayOfRValue* Array_CopyOnWrite(RefDynamicArrayOfRValue* array, int64_t owner)
{
    if (array == nullptr)
        return nullptr;
    RefDynamicArrayOfRValue* copy = Array_New();
    copy->m_owner = owner;
    if (!copy->Resize(array->m_length))
        return copy;
    // The copy is the current holder while its elements are assigned, so a write barrier that asks
    // for the top holder names the copy.
    GC_PushHolder(copy);
    for (int32_t i = 0; i < array->m_length; ++i)
        AssignValue(&copy->m_pArray[i], &array->m_pArray[i]);
    GC_PopHolders(1);
    --array->m_refCount;
    return copy;
}

void Array_IncRef(RefDynamicArrayOfRValue* array) { ++array->m_refCount; }

// The count reaching 0 frees nothing: arrays belong to the collector.
void Array_DecRef(RefDynamicArrayOfRValue* array) { --array->m_refCount; }

void Array_SetOwnerIfNone(RefDynamicArrayOfRValue* array)
{
    if (array->m_owner == 0)
        array->m_owner = CurrentOwner;
}

// ---- Accessors ----

bool ValueIsAccessor(const RValue* value)
{
    return (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_kind == OBJECT_KIND_PROPERTY;
}

// Builds the accessor as an ordinary object with three pointer cells; the order in pointers must
// match the ids that AccessorCall reads.
ZVObjectBase* Property_New(ZVObjectBase* boundSelf, PropertyAccessorFn getter, PropertyAccessorFn setter)
{
    ZVObjectBase* accessor = AllocObjectBase(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    accessor->m_className = "Property";
    accessor->m_prototype = nullptr;
    accessor->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    accessor->m_getOwnProperty = JS_GetOwnProperty;
    accessor->m_deleteProperty = JS_DeleteOwnProperty;
    accessor->m_defineOwnProperty = JS_DefineOwnProperty;
    void* const pointers[3] = {boundSelf, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
    for (int32_t id = 0; id < 3; ++id)
    {
        RValue* cell = accessor->GetOrCreateSlot(id);
        cell->ptr = pointers[id];
        cell->flags = 0;
        cell->kind = VALUE_PTR;
    }
    return accessor;
}

// A missing cell, a cell of another kind and a stored null all come back as null, so AccessorCall
// needs one test for each.
static void* AccessorCell(ZVObjectBase* accessor, int32_t id)
{
    RValue* cell = accessor->FindSlot(id);
    return (cell != nullptr && (cell->kind & KIND_MASK) == VALUE_PTR) ? cell->ptr : nullptr;
}

// The accessor's function in cell `id` (1 the getter, 2 the setter) and the instance it runs on:
// the bound one, else self. Null, reported, when either is missing.
static PropertyAccessorFn AccessorCall(ZVObjectBase* accessor, ZVObjectBase* self, int32_t id,
                                       const char* unable, ZVObjectBase** target)
{
    ZVObjectBase* bound = static_cast<ZVObjectBase*>(AccessorCell(accessor, 0));
    *target = bound != nullptr ? bound : self;
    PropertyAccessorFn function = reinterpret_cast<PropertyAccessorFn>(AccessorCell(accessor, id));
    if (function == nullptr)
    {
        ReportScriptError("%s", unable);
        return nullptr;
    }
    if (*target == nullptr)
    {
        ReportScriptError("Dynamically bound property called with NULL self");
        return nullptr;
    }
    return function;
}

static RValue IndexValue(int32_t index)
{
    RValue indexValue;
    indexValue.v64 = int64_t(index);
    indexValue.flags = 0;
    indexValue.kind = VALUE_INT64;
    return indexValue;
}

// The getter writes straight into result, and receives the index as an int64 argument. False means
// no call was made.
bool Property_Get(ZVObjectBase* accessor, ZVObjectBase* self, RValue* result, int32_t index)
{
    ZVObjectBase* target;
    PropertyAccessorFn getter = AccessorCall(accessor, self, 1, "Unable to get property", &target);
    if (getter == nullptr)
        return false;
    RValue indexValue = IndexValue(index);
    RValue* args[1] = {&indexValue};
    getter(target, target, result, 1, args);
    const uint32_t kind = result->kind & KIND_MASK;
    // The getter filled result without this code assigning it, so a collected object in it is
    // reported to the collector here. The three kinds share the payload that pObj reads.
    if (kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR)
        ObjectWriteBarrier(GC_TopHolder(), result->pObj);
    return true;
}

bool Property_Set(ZVObjectBase* accessor, ZVObjectBase* self, const RValue* source, int32_t index)
{
    ZVObjectBase* target;
    PropertyAccessorFn setter = AccessorCall(accessor, self, 2, "Unable to set property", &target);
    if (setter == nullptr)
        return false;
    RValue indexValue = IndexValue(index);
    // Takes whatever the setter returns; it is freed unread.
    RValue scratch;
    SetUndefined(&scratch);
    RValue* args[2] = {const_cast<RValue*>(source), &indexValue};
    setter(target, target, &scratch, 1, args);
    FreeValue(&scratch);
    return true;
}

// ---- Element access ----

bool Value_GetElement(RValue* result, RValue* value, ZVObjectBase* self, int32_t index, bool makeArray, bool grow)
{
    // The result is either a copy of the element or, with makeArray, a pointer to its cell for a
    // further index or write. ARRAY_INDEX_WHOLE is tested first because it is not a position.
    const bool whole = index == ARRAY_INDEX_WHOLE;
    if (!IsArray(value))
    {
        // Reading a non-array yields the value itself, or what its getter gives. An index on a
        // plain value is reported, yet result is still filled and true returned.
        if (whole || !makeArray)
        {
            const bool accessor = ValueIsAccessor(value);
            if (!whole && !accessor)
                ReportScriptError("trying to index a variable which is not an array");
            if (accessor)
                Property_Get(value->pObj, self, result, index);
            else
                AssignValue(result, value);
            return true;
        }
        MakeArray(value, CurrentHolder());
    }

    RefDynamicArrayOfRValue* array = value->pArray;
    Array_SetOwnerIfNone(array);
    if (whole)
    {
        AssignValue(result, value);
        return true;
    }
    // Other negative indexes skip to the error record at the end.
    if (index >= 0)
    {
        // Only a fetch with both flags may lengthen the array; a plain read past the end never
        // does.
        if (makeArray && grow)
        {
            // Copy before growing: the other owner must keep its array as it was.
            if (g_ArrayCopyOnWrite && array->m_owner != CurrentOwner)
            {
                RefDynamicArrayOfRValue* copy = Array_CopyOnWrite(array, CurrentOwner);
                value->pArray = copy;
                ObjectWriteBarrier(CurrentHolder(), copy);
                array = copy;
            }
            // INT32_MAX is left out because index + 1 would overflow. When nothing grows, the
            // range test below fails and the access is recorded as an error.
            if (index >= array->m_length && array->IsImmutable())
                ReportScriptError("Unable to write to immutable array");
            else if (index >= array->m_length && index < INT32_MAX)
                array->Resize(index + 1);
        }
        if (index < array->m_length)
        {
            RValue* element = &array->m_pArray[index];
            if (makeArray)
            {
                // The cell is to be indexed again, as in a[2][5], so a[2] is made an array if it
                // is not one; its old content is dropped.
                if (!IsArray(element))
                    MakeArray(element, array);
                ReleaseHeld(result);
                // A raw pointer into the storage: it is good only until the array is resized or
                // freed.
                result->ptr = element;
                result->flags = 0;
                result->kind = VALUE_PTR;
                g_LastElementRef = array;
                VM_NoteArrayCell(element);
            }
            else
            {
                if (ValueIsAccessor(element))
                    Property_Get(element->pObj, self, result, index);
                else
                    AssignValue(result, element);
                g_LastElementRef = nullptr;
            }
            return true;
        }
    }
    // Index 5 on length 3 is recorded as 5 and 3, and result becomes real 0 so the caller never
    // reads a stale value.
    SetIndexError(index, array->m_length);
    SetReal(result, 0.0);
    return false;
}

// Writes in place, with no copy-on-write check; Value_SetElement settles that first. A non-array
// is left alone.
void Array_SetElement(RValue* arrayValue, const RValue* source, ZVObjectBase* self, int32_t index)
{
    if (!IsArray(arrayValue))
        return;
    RefDynamicArrayOfRValue* array = arrayValue->pArray;
    if (array->IsImmutable())
    {
        ReportScriptError("Unable to write to immutable array");
        return;
    }
    if (index >= array->m_length)
    {
        // The source may be an element of this array: follow it to the new storage.
        const RValue* oldBase = array->m_pArray;
        const bool inside = oldBase != nullptr && source >= oldBase && source < oldBase + array->m_length;
        const ptrdiff_t offset = inside ? source - oldBase : 0;
        // The largest index has no length to grow to.
        if (index == INT32_MAX || !array->Resize(index + 1))
            return;
        if (inside)
            source = array->m_pArray + offset;
    }
    // Tested after growth without harm: the length is never negative, so a negative index cannot
    // enter the block above.
    if (index < 0)
    {
        SetIndexError(index, array->m_length);
        return;
    }
    RValue* element = &array->m_pArray[index];
    // Values stored below belong to the array, so it is the holder for their barriers, also while
    // a setter runs.
    GC_PushHolder(array);
    if (ValueIsAccessor(element))
        Property_Set(element->pObj, self, source, index);
    else
        AssignValue(element, source);
    GC_PopHolders(1);
}

void Value_SetElement(RValue* target, const RValue* source, ZVObjectBase* self, int32_t index)
{
    // Cases in order: accessor or whole write to a non-array, whole write to an array, one element
    // of an array, and one element of a non-array, which becomes an array first.
    const bool whole = index == ARRAY_INDEX_WHOLE;
    if ((!IsArray(target) && whole) || ValueIsAccessor(target))
    {
        if (ValueIsAccessor(target))
            Property_Set(target->pObj, self, source, index);
        else
            AssignValue(target, source);
        return;
    }
    if (IsArray(target) && whole)
    {
        if (IsArray(source))
            Array_SetOwnerIfNone(source->pArray);
        AssignValue(target, source);
        return;
    }
    if (IsArray(target))
    {
        RefDynamicArrayOfRValue* array = target->pArray;
        // All three must hold for a copy. An array with count 1 is written in place even for
        // another owner, since no other value shares it.
        if (g_ArrayCopyOnWrite && array->m_owner != CurrentOwner && array->m_refCount != 1)
        {
            // The source may live in the array being replaced: keep it readable through the copy.
            const RValue* oldBase = array->m_pArray;
            const bool inside = oldBase != nullptr && source >= oldBase && source < oldBase + array->m_length;
            const ptrdiff_t offset = inside ? source - oldBase : 0;
            RefDynamicArrayOfRValue* copy = Array_CopyOnWrite(array, CurrentOwner);
            target->pArray = copy;
            ObjectWriteBarrier(CurrentHolder(), copy);
            // The copy can be shorter than the source when its storage could not be allocated; the
            // old element is then used, still alive in the source array.
            if (inside && offset < copy->m_length)
                source = copy->m_pArray + offset;
        }
        Array_SetOwnerIfNone(target->pArray);
        Array_SetElement(target, source, self, index);
        return;
    }
    // Hold the source across the conversion: it may be the target itself.
    RValue held;
    SetUndefined(&held);
    AssignValue(&held, source);
    RefDynamicArrayOfRValue* array = MakeArray(target, CurrentHolder());
    // MakeArray leaves the array unowned; the writer takes it at once.
    array->m_owner = CurrentOwner;
    Array_SetElement(target, &held, self, index);
    FreeValue(&held);
}

// Only an unset value is reported; a wrong kind or index gives a silent null. The pointer goes
// stale when the array grows.
RValue* Array_ElementPointer(RValue* arrayValue, int32_t index)
{
    if ((arrayValue->kind & KIND_MASK) == VALUE_UNSET)
    {
        ReportScriptError("ARRAY argument is unset");
        return nullptr;
    }
    if (!IsArray(arrayValue) || index < 0 || index >= arrayValue->pArray->m_length)
        return nullptr;
    return &arrayValue->pArray->m_pArray[index];
}
