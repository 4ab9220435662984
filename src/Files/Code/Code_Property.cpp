#include "Files/Code/Code_Property.h"

#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Script/Script_Main.h"

// stand-in: see the header. Weak, so the runtime's own definitions replace these.
__attribute__((weak)) void JS_Get(ZVObjectBase* object, RValue* out, const char* name)
{
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    const VariableId id = VarNames_Find(name);
    if (id < 0)
        return;
    for (int32_t depth = 0; object != nullptr && depth < 1000; ++depth, object = object->m_prototype)
    {
        RValue* cell = object->FindSlot(id);
        if (cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET)
        {
            AssignValue(out, cell);
            return;
        }
    }
}

__attribute__((weak)) int32_t JS_Call(ZVObjectBase* self, ZVObjectBase* other, RValue* result, ZVObjectBase* method,
                                      int32_t argc, RValue* args)
{
    if (method == nullptr || method->m_kind != OBJECT_KIND_METHOD)
        return 0;
    CScriptRef* ref = static_cast<CScriptRef*>(method);
    FreeValue(result);
    SetUndefined(result);
    if (ref->m_nativeFunction != nullptr)
        ref->m_nativeFunction(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc,
                              args);
    else if (ref->m_code != nullptr)
        VM_Execute(static_cast<CScript*>(ref->m_code)->GetCode(), reinterpret_cast<CInstance*>(self),
                   reinterpret_cast<CInstance*>(other), result, nullptr, argc, args, nullptr, nullptr);
    return 0;
}

__attribute__((weak)) int32_t JS_CallValue(ZVObjectBase* self, RValue* result, RValue* value, int32_t argc,
                                           RValue* args)
{
    if ((value->kind & KIND_MASK) != VALUE_OBJECT || value->pObj == nullptr ||
        value->pObj->m_kind != OBJECT_KIND_METHOD)
        return 1;
    return JS_Call(self, self, result, value->pObj, argc, args);
}

__attribute__((weak)) void JS_CallGetter(ZVObjectBase* object, RValue* out, RValue* accessor)
{
    SetUndefined(out);
    if ((accessor->kind & KIND_MASK) != VALUE_OBJECT || accessor->pObj == nullptr)
        return;
    RValue* getter = accessor->pObj->FindSlot(0);
    if (getter != nullptr && getter->pObj != nullptr && getter->pObj->m_kind == OBJECT_KIND_METHOD)
        JS_Call(object, object, out, getter->pObj, 0, nullptr);
}

__attribute__((weak)) void JS_CallSetter(ZVObjectBase* object, RValue* value, RValue* accessor)
{
    if ((accessor->kind & KIND_MASK) != VALUE_OBJECT || accessor->pObj == nullptr)
        return;
    RValue* setter = accessor->pObj->FindSlot(1);
    if (setter != nullptr && setter->pObj != nullptr && setter->pObj->m_kind == OBJECT_KIND_METHOD)
    {
        RValue result;
        SetUndefined(&result);
        JS_Call(object, object, &result, setter->pObj, 1, value);
        FreeValue(&result);
    }
}

