#include "Files/Code/Code_Array.h"

int64_t CurrentOwner = 0;

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() { m_kind = OBJECT_KIND_ARRAY; }

void Array_IncRef(RefDynamicArrayOfRValue* array) { ++array->m_refCount; }

// The count reaching 0 frees nothing: arrays belong to the collector.
void Array_DecRef(RefDynamicArrayOfRValue* array) { --array->m_refCount; }

void Array_SetOwnerIfNone(RefDynamicArrayOfRValue* array)
{
    if (array->m_owner == 0)
        array->m_owner = CurrentOwner;
}
