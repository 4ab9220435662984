// Script arrays: collected objects holding a run of values, with copy-on-write by owner.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

// stand-in: the fields in their order; element operations arrive with the array unit.
class RefDynamicArrayOfRValue : public ZVObjectBase
{
  public:
    RefDynamicArrayOfRValue();

    int32_t m_refCount = 0;     // values of kind array that point here; drives copy-on-write only
    uint32_t m_arrayFlags = 0;  // bit 0: immutable
    RValue* m_pArray = nullptr;
    int64_t m_owner = 0;        // owner token current when first stored; 0 = none
    int32_t m_length = 0;
};

// The current owner token.
extern int64_t CurrentOwner;

void Array_IncRef(RefDynamicArrayOfRValue* array);
void Array_DecRef(RefDynamicArrayOfRValue* array);
// Gives the array the current owner when it has none.
void Array_SetOwnerIfNone(RefDynamicArrayOfRValue* array);
