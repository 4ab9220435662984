#include "Files/Code/VM_Pointer.h"

#include <cstdint>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"

const void* g_MadeCells[8] = {};
uint32_t g_MadeCellNext = 0;

namespace
{
// Every registered object is in the slot table; the scan is paid only by pointer values, which no
// compiled code uses as an object.
template <typename Match> ZVObjectBase* FindRegistered(Match match)
{
    GC_FreeParkedStruct();
    const GCSlotTable& t = g_GCSlotTable;
    for (int32_t i = 0; i < t.m_capacity; ++i)
    {
        ZVObjectBase* object = t.m_objects[i];
        if (object != nullptr && match(object)) return object;
    }
    return nullptr;
}

RValue* CellOf(const RefDynamicArrayOfRValue* array, uintptr_t p)
{
    if (array == nullptr || array->m_pArray == nullptr || array->m_length <= 0) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(array->m_pArray);
    if (p < first || (p - first) % sizeof(RValue) != 0 || (p - first) / sizeof(RValue) >= uintptr_t(array->m_length))
        return nullptr;
    return array->m_pArray + (p - first) / sizeof(RValue);
}

} // namespace

ZVObjectBase* VM_ObjectOfPointer(const void* pointer)
{
    if (pointer == nullptr) return nullptr;
    return FindRegistered([pointer](ZVObjectBase* o) { return o == pointer; });
}

RValue* VM_ArrayCellOfPointer(const void* pointer)
{
    if (pointer == nullptr) return nullptr;
    for (const void* made : g_MadeCells)
        if (made == pointer) return static_cast<RValue*>(const_cast<void*>(pointer));
    // Not among the last cells made (a long index expression made others since): any element of
    // a live array.
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    RValue* found = nullptr;
    FindRegistered(
        [&](ZVObjectBase* o)
        {
            if (o->m_kind == OBJECT_KIND_ARRAY) found = CellOf(static_cast<const RefDynamicArrayOfRValue*>(o), p);
            return found != nullptr;
        });
    return found;
}
