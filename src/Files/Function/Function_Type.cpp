// typeof, instanceof and the weak-reference built-ins.
#include "Files/Function/Function_Type.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"

namespace
{
// What result held is released before its kind is overwritten, since afterwards the old reference
// could no longer be found.
void Text(RValue& result, const char* text)
{
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, text);
}

void Bool(RValue& result, bool b)
{
    FreeValue(&result);
    result.val = b ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// Null covers three cases alike: no object, a null object pointer, and an object of another kind.
// The kind is tested first because pObj may be read only when the value is an object.
CWeakRef* WeakRefOf(const RValue* v)
{
    if ((v->kind & KIND_MASK) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->m_kind != OBJECT_KIND_WEAKREF)
        return nullptr;
    return static_cast<CWeakRef*>(v->pObj);
}
} // namespace

void F_TypeName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Unset is an error and leaves result as it was; undefined is a kind of its own and goes on to
    // be named.
    if ((args[0].kind & KIND_MASK) == VALUE_UNSET)
    {
        ReportScriptError("typeof : argument is unset");
        return;
    }
    Text(result, ValueKindName(&args[0]));
}

void F_InstanceName(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc != 1)
    {
        ReportScriptError("too many arguments to instanceof");
        return;
    }
    // A number, a string or a null object is no error here: result stays as the caller set it.
    if ((args[0].kind & KIND_MASK) != VALUE_OBJECT || args[0].pObj == nullptr) return;
    const ZVObjectBase* object = args[0].pObj;
    switch (object->m_kind)
    {
    case OBJECT_KIND_STRUCT:
    {
        const char* name = object->m_className;
        if (name == nullptr)
        {
            Text(result, object == g_GlobalObject ? "global" : "<unknown>");
            return;
        }
        // Drops the ten-character prefix and the one character after it: lcx_Script_Foo becomes
        // Foo. strnlen stops at the terminator, so a name that is exactly lcx_Script moves on by
        // 10 and ends empty instead of running past its end.
        if (strncmp(name, "lcx_Script", 10) == 0) name += strnlen(name, 11);
        // Tested after the prefix is gone, so lcx_Script____struct___7 is seen here as
        // ___struct___7 and answers struct.
        Text(result, strncmp(name, "___struct___", 12) == 0 ? "struct" : name);
        return;
    }
    case OBJECT_KIND_INSTANCE: Text(result, "instance"); return;
    case OBJECT_KIND_ACCESSOR_PAIR: Text(result, "accessor"); return;
    case OBJECT_KIND_METHOD: Text(result, "function"); return;
    case OBJECT_KIND_WEAKREF: Text(result, "weakref"); return;
    default: return;
    }
}

void F_WeakRefCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc != 1)
    {
        ReportScriptError("incorrect number of arguments to weak_ref_create");
        return;
    }
    if ((args[0].kind & KIND_MASK) != VALUE_OBJECT || args[0].pObj == nullptr)
    {
        ReportScriptError("invalid argument passed to weak_ref_create");
        return;
    }
    CWeakRef* weak = WeakRef_Create(args[0].pObj);
    FreeValue(&result);
    result.pObj = weak;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc != 1)
    {
        ReportScriptError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // An argument that is not a weak reference leaves result untouched, which keeps it apart from
    // the false given for a dead target.
    if (const CWeakRef* weak = WeakRefOf(&args[0])) Bool(result, WeakRef_Target(weak) != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc < 1 || argc > 3)
    {
        ReportScriptError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if ((args[0].kind & KIND_MASK) != VALUE_ARRAY)
    {
        ReportScriptError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* a = args[0].pArray;
    if (a == nullptr || a->m_pArray == nullptr)
    {
        ReportScriptError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    // The range is kept in 64 bits so that start + count cannot overflow when both arguments are
    // near the 32-bit limit.
    int64_t start = argc >= 2 ? ArgToInt32(args, 1) : 0;
    int64_t count = argc >= 3 ? ArgToInt32(args, 2) : a->m_length;
    // A negative start uses up part of the count: start -2 with count 5 covers elements 0 to 2.
    if (start < 0)
    {
        count += start;
        start = 0;
    }
    const int64_t end = std::min<int64_t>(start + count, a->m_length);
    // An empty range, also one from a zero or negative count, leaves result as it was and does not
    // answer false.
    if (start >= end) return;
    bool alive = false;
    for (int64_t i = start; i < end; ++i)
    {
        const CWeakRef* weak = WeakRefOf(&a->m_pArray[i]);
        if (weak == nullptr) return; // an element that is no weak reference: undefined
        // There is no early exit on the first live target, because a later element that is no weak
        // reference must still take the answer away.
        alive = alive || WeakRef_Target(weak) != nullptr;
    }
    Bool(result, alive);
}

void TypeNames_RegisterBuiltins()
{
    static const BuiltinTableRow rows[] = {
        {"typeof", F_TypeName, 1},
        {"instanceof", F_InstanceName, 1},
    };
    BuiltinRegistry_AddTable(rows);
}
