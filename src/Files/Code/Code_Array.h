// Script arrays: collected objects holding a run of values, with copy-on-write by owner, and the
// engine's property accessor objects.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class RefDynamicArrayOfRValue : public ZVObjectBase
{
  public:
    // Registered with the collector in the current allocation generation; reference count 0.
    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;

    bool IsImmutable() const { return (m_arrayFlags & 1) != 0; }
    // New elements are real 0. False when out of memory (the array is unchanged).
    bool Resize(int32_t length);
    // Grows by one element holding a copy of value (held as a collector root meanwhile).
    bool Push(const RValue* value);

    int32_t m_refCount = 0;     // values of kind array that point here; drives copy-on-write only
    uint32_t m_arrayFlags = 0;  // bit 0: immutable
    RValue* m_pArray = nullptr;
    int64_t m_owner = 0;        // owner token current when first stored; 0 = none
    int32_t m_length = 0;
    int32_t m_capacity = 0;     // elements allocated (>= length)
};

// The current owner token.
extern int64_t CurrentOwner;
// The copy-on-write game option (on by default).
extern bool g_ArrayCopyOnWrite;

// The interpreter's record of the last out-of-range array access.
struct IndexErrorRecord
{
    uint8_t error;
    int32_t index;
    int32_t zero;
    int32_t length;
    int32_t minusOne;
};
extern IndexErrorRecord g_IndexError;
// The interpreter's last by-reference element (the array value's payload), or null.
extern void* g_LastElementRef;

// A new empty array, reference count 1, no owner.
RefDynamicArrayOfRValue* Array_New();
// A copy owned by owner; the source loses one reference. Null gives null.
RefDynamicArrayOfRValue* Array_CopyOnWrite(RefDynamicArrayOfRValue* array, int64_t owner);
// Reads one element, or the whole value for ARRAY_INDEX_WHOLE (Code_Variable.h). False on an out-of-range index.
bool Value_GetElement(RValue* result, RValue* value, ZVObjectBase* self, int32_t index, bool makeArray, bool grow);
void Array_SetElement(RValue* arrayValue, const RValue* source, ZVObjectBase* self, int32_t index);
void Value_SetElement(RValue* target, const RValue* source, ZVObjectBase* self, int32_t index);
// The element's cell, or null (not an array, index out of range).
RValue* Array_ElementPointer(RValue* arrayValue, int32_t index);

void Array_IncRef(RefDynamicArrayOfRValue* array);
void Array_DecRef(RefDynamicArrayOfRValue* array);
// Gives the array the current owner when it has none.
void Array_SetOwnerIfNone(RefDynamicArrayOfRValue* array);

// For a value that holds nothing yet: kind array pointing at array, which gains a reference.
void SetArrayValue(RValue* value, RefDynamicArrayOfRValue* array);
// For a value that holds nothing yet: kind array pointing at a new empty array (reference count 1,
// no owner). Returns the array.
RefDynamicArrayOfRValue* SetNewArrayValue(RValue* value);

// A property accessor object (kind 4, class "Property"): cells 0, 1, 2 hold the bound self, the
// getter and the setter as pointers.
ZVObjectBase* Property_New(ZVObjectBase* boundSelf, PropertyAccessorFn getter, PropertyAccessorFn setter);
// Reads a value through an accessor object (its bound self, else self). False when it could not.
bool Property_Get(ZVObjectBase* accessor, ZVObjectBase* self, RValue* result, int32_t index);
bool Property_Set(ZVObjectBase* accessor, ZVObjectBase* self, const RValue* source, int32_t index);
// True when the value holds an engine property accessor (kind object, object kind 4).
bool ValueIsAccessor(const RValue* value);
