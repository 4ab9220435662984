#include "Files/TimeLine/TimeLine_SequenceAccess.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"

int64_t SequenceAccess_Index(int32_t argc, RValue** args, int32_t position)
{
    if (argc <= position || args == nullptr || args[position] == nullptr)
        return SEQUENCE_NO_ARRAY_INDEX;
    const RValue* v = args[position];
    switch (v->kind & KIND_MASK)
    {
    case VALUE_INT64:
        return v->v64;
    case VALUE_INT32:
        return v->v32;
    default:
        return SEQUENCE_NO_ARRAY_INDEX;
    }
}

int64_t SequenceAccess_SetterIndex(int32_t argc, RValue** args)
{
    return argc >= 1 ? SequenceAccess_Index(2, args, 1) : SEQUENCE_NO_ARRAY_INDEX;
}

bool SequenceAccess_RejectIndex(int64_t index)
{
    if (index == SEQUENCE_NO_ARRAY_INDEX)
        return false;
    ReportScriptError("trying to index a property which is not an array");
    return true;
}

void SequenceAccess_SetObject(RValue* result, ZVObjectBase* object)
{
    FreeValue(result);
    result->pObj = object;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

void SequenceAccess_SetObjectArray(RValue* result, ZVObjectBase* const* objects, int32_t count)
{
    FreeValue(result);
    SetUndefined(result);
    RefDynamicArrayOfRValue* array = SetNewArrayValue(result);
    if (count <= 0 || !array->Resize(count))
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        RValue* cell = &array->m_pArray[i];
        cell->pObj = objects[i];
        cell->flags = 0;
        cell->kind = VALUE_OBJECT;
        ObjectWriteBarrier(array, objects[i]);
    }
}

const char* SequenceAccess_Text(RValue* value) { return ArgToString(value, 0); }

double SequenceAccess_Real(const RValue* value)
{
    if ((value->kind & KIND_MASK) == VALUE_REAL)
        return value->val;
    return ValueToReal(value);
}
