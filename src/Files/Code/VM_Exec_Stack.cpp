// Pushes, pops, duplicates and discards: the instructions that move values between the value
// stack and variables of every scope.
//
// A variable access names its scope in the immediate (or takes it from the stack), its variable
// id and flags in the reference word after the instruction, and may take an element index from
// the stack. Stack order from the top: index, scope, then the scope's own operands (a target for
// the stack-top scope, a container and a key for the computed member).
#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Pointer.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Code/VM_Fuse.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"

using namespace vm;

// Owned by the debug event commands ("VMBadRefsIgnore" / "VMBadRefsCrash").
extern bool g_VMBadRefsIgnore;

namespace
{
uint32_t Kind(const RValue* v)
{
    return v->kind & KIND_MASK;
}

inline RValue LoadValue(const uint8_t* at)
{
    RValue v;
    memcpy(&v, at, sizeof v);
    return v;
}
inline void StoreWhole(uint8_t* at, const RValue& v)
{
    memcpy(at, &v, sizeof v);
}

inline void MakeUnset(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

void Fatal(VMExec* exec, const char* text)
{
    ReportFatalError(exec, "%s", text);
}

// The id of `argument_relative`; the argument variables are numbered from it.
int32_t ArgumentBase() { return VM_ArgumentBase(); }

// The enclosing scope of a locals object. stand-in: objects carry no enclosing-scope link yet,
// so every locals chain ends at the running function's own locals.
ZVObjectBase* EnclosingScope(ZVObjectBase*)
{
    return nullptr;
}

// The running code's static struct, made on first use.
ZVObjectBase* StaticStruct(VMExec* exec)
{
    return exec->pCode != nullptr ? exec->pCode->GetMethodPrototype() : nullptr;
}

struct HolderScope
{
    explicit HolderScope(ZVObjectBase* holder) { GC_PushHolder(holder); }
    ~HolderScope() { GC_PopHolders(1); }
    HolderScope(const HolderScope&) = delete;
    HolderScope& operator=(const HolderScope&) = delete;
};

// A decoded variable access.
struct Access
{
    VariableId id;
    int32_t index;
    int32_t scope;
    bool prepare;      // bit 28
    bool writeThrough; // bits 31 and 28 on a read
};

// Reads the reference word and takes the index and scope from the stack; returns the address
// after them.
uint8_t* DecodeAccess(uint32_t w, uint8_t* at, const uint8_t* operand, Access* a, bool read)
{
    if (!VMI_HasOperand(w) || operand == nullptr)
    {
        a->id = VARIABLE_NONE;
        a->index = VMVAR_WHOLE_INDEX;
        a->scope = VMI_Immediate(w);
        a->prepare = false;
        a->writeThrough = false;
        return at;
    }
    const uint32_t ref = Load<uint32_t>(operand);
    a->id = VariableId(ref & VMVAR_ID_MASK);
    a->prepare = (ref & VMVAR_PREPARE) != 0;
    a->writeThrough = false;
    a->index = VMVAR_WHOLE_INDEX;
    if ((ref & VMVAR_WHOLE) == 0)
    {
        a->index = Load<int32_t>(at);
        at += 4;
    }
    else if (read && a->prepare)
    {
        a->index = Load<int32_t>(at);
        at += 4;
        a->writeThrough = true;
    }
    if ((ref & VMVAR_IMMSCOPE) != 0)
        a->scope = VMI_Immediate(w);
    else
    {
        a->scope = Load<int32_t>(at);
        at += 4;
    }
    if ((ref & VMVAR_INSTANCE) != 0) a->scope += VS_INSTANCE_BASE;
    return at;
}

// A scope taken from the stack that brings operands of its own (-9, -10) must be one the
// verifier could count; see VM_StackScopeAllowed.
inline bool ScopeOperandsChecked(uint32_t w, const uint8_t* operand, const Access& a, VMExec* exec)
{
    const uint32_t ref = VMI_HasOperand(w) ? Load<uint32_t>(operand) : VMVAR_IMMSCOPE;
    if ((ref & VMVAR_IMMSCOPE) != 0) return true;
    return VM_StackScopeAllowed(exec, a.scope - ((ref & VMVAR_INSTANCE) != 0 ? VS_INSTANCE_BASE : 0), a.scope);
}

const char* NameOf(VariableId id)
{
    return VarNames_NameOf(id);
}

const char* ScopeName(VMExec* exec, int32_t scope)
{
    return Variable_DebugTypeName(exec->pSelf, exec->pOther, scope);
}

// The first instance of an integer target, or null.
ZVObjectBase* FirstOfTarget(VMExec* exec, int32_t target)
{
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, exec->pSelf, exec->pOther, 0);
    return InstanceIterator_Next(&it);
}

// Text of a computed member's key (a string value the caller frees); false when it has none.
bool KeyText(const RValue* key, RValue* text)
{
    SetUndefined(text);
    return JS_ToString(text, key) == CONVERSION_DONE && Kind(text) == VALUE_STRING;
}

// The key's text for a report, copied out: a report that raises leaves nothing to release.
void KeyName(const RValue* key, char* name, size_t size)
{
    RValue text;
    snprintf(name, size, "%s", KeyText(key, &text) ? text.pRefString->Get() : "");
    FreeValue(&text);
}

// ---- Reads ----

bool ReadLocal(ZVObjectBase* locals, const Access& a, RValue* result)
{
    RValue* cell = locals->FindSlot(a.id);
    if (cell == nullptr)
    {
        if (!a.prepare) return true; // stays unset: "not set before reading it"
        cell = locals->GetOrCreateSlot(a.id);
    }
    if (a.prepare && Kind(cell) != VALUE_ARRAY)
    {
        FreeValue(cell);
        cell->v64 = 0;
        cell->flags = 0;
        ObjectWriteBarrier(locals, SetNewArrayValue(cell));
    }
    HolderScope root(locals);
    return Value_GetElement(result, cell, locals, a.index, a.prepare, a.writeThrough);
}

bool ReadStackTop(VMExec* exec, const Access& a, RValue* target, RValue* result)
{
    switch (Kind(target))
    {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    {
        const int32_t t = ValueToInt32(target);
        ZVObjectBase* object = FirstOfTarget(exec, t);
        if (object == nullptr)
        {
            ReportScriptError("Unable to find instance for object index %d", t);
            return true;
        }
        return Variable_GetValue(object, a.id, a.index, result, a.prepare, a.writeThrough);
    }
    case VALUE_OBJECT:
        return Variable_GetValue(target->pObj, a.id, a.index, result, a.prepare, a.writeThrough);
    case VALUE_PTR:
        // Scripts make pointers of any bits: one names an object only when the engine knows it.
        if (ZVObjectBase* object = VM_ObjectOfPointer(target->ptr))
            return Variable_GetValue(object, a.id, a.index, result, a.prepare, a.writeThrough);
        ReportScriptError("Variable %s.%s(%d, %d) cannot be resolved.", ValueKindName(target), NameOf(a.id), a.id,
                          a.index);
        return true;
    case VALUE_UNDEFINED:
        if (g_VMBadRefsIgnore)
            SetUndefined(result);
        else
            ReportScriptError("Variable %s.%s(%d, %d) cannot be resolved.", ValueKindName(target),
                              NameOf(a.id), a.id, a.index);
        return true;
    case VALUE_UNSET:
    {
        char text[512];
        snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", "unset", NameOf(a.id), a.id,
                 a.index);
        ThrowReferenceError(text);
        SetUndefined(result);
        return true;
    }
    default:
    {
        const int32_t t = ValueToInt32(target);
        ZVObjectBase* object = FirstOfTarget(exec, t);
        if (object == nullptr)
        {
            ReportScriptError("Unable to get object for index %d\n", t);
            return true;
        }
        return Variable_GetValue(object, a.id, a.index, result, a.prepare, a.writeThrough);
    }
    }
}

bool ReadMember(VMExec* exec, const Access& a, RValue* container, RValue* key, RValue* result)
{
    ZVObjectBase* object = nullptr;
    switch (Kind(container))
    {
    case VALUE_ARRAY:
        return Value_GetElement(result, container, exec->pSelf, ValueToInt32(key), false, false);
    case VALUE_OBJECT:
        object = container->pObj;
        break;
    case VALUE_PTR:
    {
        object = VM_ObjectOfPointer(container->ptr);
        if (object != nullptr) break;
        char name[256];
        KeyName(key, name, sizeof name);
        ReportScriptError("Variable %s.%s(%d, %d) cannot be resolved.", "ptr", name, a.id, a.index);
        SetUndefined(result);
        return true;
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    {
        char name[256];
        KeyName(key, name, sizeof name);
        char message[512];
        snprintf(message, sizeof message, "Variable %s.%s(%d, %d) cannot be resolved.",
                 Kind(container) == VALUE_UNSET ? "unset" : "undefined", name, a.id, a.index);
        if (Kind(container) == VALUE_UNSET)
            ThrowReferenceError(message);
        else if (!g_VMBadRefsIgnore)
            ReportPlainError(message);
        SetUndefined(result);
        return true;
    }
    default:
    {
        const int32_t t = ValueToInt32(container);
        object = FirstOfTarget(exec, t);
        if (object == nullptr)
        {
            ReportScriptError("Unable to get object for index %d\n", t);
            return true;
        }
        break;
    }
    }
    if (object == nullptr) return false;
    // stand-in: the runtime's "Array" objects are read by name like any object until their
    // element access exists.
    RValue text;
    if (!KeyText(key, &text))
    {
        FreeValue(&text);
        return false;
    }
    JS_Get(object, result, text.pRefString->Get());
    FreeValue(&text);
    return true;
}

bool ReadArgument(VMExec* exec, const Access& a, RValue* result)
{
    const int32_t base = ArgumentBase();
    if (a.id <= base || base < 0) return false;
    if (a.id == base + 1) // `argument`: the element is the argument number
    {
        if (a.index >= 0 && a.index < exec->argCount)
            AssignValue(result, &exec->pArgs[a.index]);
        else
            SetUndefined(result);
        return true;
    }
    const int32_t n = a.id - base - 2;
    if (n < exec->argCount)
        return Value_GetElement(result, &exec->pArgs[n], exec->pSelf, a.index, a.prepare, a.writeThrough);
    SetUndefined(result);
    return true;
}

// Resolves a read by scope. target and key are the stack operands of scopes -9 and -10.
bool ReadByScope(VMExec* exec, const Access& a, RValue* target, RValue* key, RValue* result)
{
    switch (a.scope)
    {
    case VS_SELF:
        return Variable_GetValue(exec->pSelf, a.id, a.index, result, a.prepare, a.writeThrough);
    case VS_OTHER:
        return Variable_GetValue(exec->pOther, a.id, a.index, result, a.prepare, a.writeThrough);
    case VS_NOONE:
        g_VariableNotFound = true;
        return false;
    case VS_GLOBAL:
        return Variable_GetGlobal(a.id, a.index, result, a.prepare, a.writeThrough);
    case VS_BUILTIN:
        if (Variable_IsGlobalFlagged(a.id))
            return Variable_GetGlobal(a.id, a.index, result, a.prepare, a.writeThrough);
        if (a.id < ArgumentBase() || a.id > 9999)
            return Variable_GetValue(exec->pSelf, a.id, a.index, result, a.prepare, a.writeThrough);
        if (a.id >= 0 && a.id < g_BuiltinVariableCount && g_BuiltinVariables[a.id].getter != nullptr)
            return g_BuiltinVariables[a.id].getter(exec->pSelf, a.index, result);
        return false;
    case VS_LOCAL:
    {
        // Only a preparing read creates a cell; any other finds none in a struct not made yet.
        ZVObjectBase* locals = a.prepare ? VM_LocalsToWrite(exec) : exec->pLocals;
        if (locals == nullptr) return true;
        return ReadLocal(locals, a, result);
    }
    case VS_LOCAL_OR_SELF:
        if (a.id < VARIABLE_FIRST_SCRIPT) return false;
        if (exec->pLocals != nullptr)
        {
            RValue* cell = exec->pLocals->FindSlot(a.id);
            if (cell != nullptr && Kind(cell) != VALUE_UNSET &&
                Value_GetElement(result, cell, exec->pLocals, a.index, a.prepare, a.writeThrough))
                return true;
            FreeValue(result);
            MakeUnset(result);
        }
        return Variable_GetValue(exec->pSelf, a.id, a.index, result, a.prepare, a.writeThrough);
    case VS_STACKTOP:
        return ReadStackTop(exec, a, target, result);
    case VS_MEMBER:
        return ReadMember(exec, a, target, key, result);
    case VS_SCOPE_CHAIN:
        return Variable_ScopeGet(a.id, a.index, result);
    case VS_LOCALS_CHAIN:
        for (ZVObjectBase* scope = exec->pLocals; scope != nullptr; scope = EnclosingScope(scope))
        {
            RValue* cell = scope->FindSlot(a.id);
            if (cell == nullptr) continue;
            if (!Value_GetElement(result, cell, scope, a.index, a.prepare, a.writeThrough)) return false;
            if (Kind(result) != VALUE_UNSET) return true;
        }
        return true;
    case VS_OUTER_ARGUMENT:
    {
        const int32_t number = a.id & 0xFF;
        const int32_t level = (a.id >> 8) & 0xFF;
        if (level != 0) return false; // stand-in: no enclosing scopes to climb (see EnclosingScope)
        if (number >= exec->argCount) return false;
        AssignValue(result, &exec->pArgs[number]);
        return true;
    }
    case VS_NONE:
        return true;
    case VS_ARGUMENT:
        return ReadArgument(exec, a, result);
    case VS_STATIC:
    {
        ZVObjectBase* statics = StaticStruct(exec);
        if (statics == nullptr) return false;
        if (RValue* cell = statics->FindSlot(a.id))
        {
            HolderScope root(statics);
            return Value_GetElement(result, cell, statics, a.index, a.prepare, a.writeThrough);
        }
        ZVObjectBase* prototype = exec->pSelf != nullptr ? exec->pSelf->m_prototype : nullptr;
        return Variable_GetValue(prototype, a.id, a.index, result, a.prepare, a.writeThrough);
    }
    default: // object indices, instance ids, all, and any other scope
    {
        const bool read =
            Variable_GetValueByTarget(a.scope, a.id, a.index, result, a.prepare, a.writeThrough);
        if (!read && g_VariableNotFound)
            ReportFatalError(exec, "Unable to find any instance for object index '%d' name '%s'", a.scope,
                             Object_NameOf(a.scope));
        return read;
    }
    }
}

// The end of a push.v read: an unset or failed read reported as the read's own error, and the
// value (undefined after one) stored at place.
uint8_t* FinishPush(VMExec* exec, const Access& a, bool read, RValue& result, uint8_t* place)
{
    const int32_t scope = a.scope;
    const bool unset = Kind(&result) == VALUE_UNSET;
    if (!read || unset)
    {
        FreeValue(&result);
        SetUndefined(&result);
    }
    if (!read && g_IndexError.error != 0)
        ReportFatalError(exec,
                         "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                         g_IndexError.index, g_IndexError.length, scope, NameOf(a.id), a.id, a.index);
    else if (!read && g_VariableNotFound)
        ReportFatalError(exec, "Unable to find any instance for object index '%d' name '%s'", scope,
                         Object_NameOf(scope));
    else if (unset)
    {
        // A variable that was never set, whether or not its slot exists.
        if (!g_VMBadRefsIgnore)
            ReportFatalError(exec, "Variable %s.%s(%d, %d) not set before reading it.",
                             ScopeName(exec, scope), NameOf(a.id), a.id, a.index);
    }
    else if (!read)
        ReportFatalError(exec, "Push :: Execution Error - Variable Get %d.%s(%d, %d)",
                         scope == VS_SELF && exec->pSelf != nullptr ? exec->pSelf->m_objectIndex : scope,
                         NameOf(a.id), a.id, a.index);
    StoreWhole(place, result);
    return place;
}

// The variable read of DoPush; `at` is past the index and scope. Returns the new stack pointer.
uint8_t* PushVariable(VMExec* exec, const Access& a, uint8_t* at)
{
    RValue result;
    MakeUnset(&result);
    RValue target, key;
    MakeUnset(&target);
    MakeUnset(&key);
    uint8_t* place;
    if (a.scope == VS_STACKTOP)
    {
        target = LoadValue(at);
        place = at;
    }
    else if (a.scope == VS_MEMBER)
    {
        target = LoadValue(at);
        key = LoadValue(at + 16);
        place = at + 16;
    }
    else
        place = at - 16;

    g_IndexError.error = 0;
    g_VariableNotFound = false;
    bool read;
    try
    {
        read = ReadByScope(exec, a, &target, &key, &result);
    }
    catch (...)
    {
        FreeValue(&target);
        FreeValue(&key);
        FreeValue(&result);
        throw;
    }
    FreeValue(&target);
    FreeValue(&key);
    return FinishPush(exec, a, read, result, place);
}

// push.v of a whole built-in variable that has its own getter: straight to the getter, as the
// read by scope goes, with no stack operands to decode. Out of line: the other reads keep
// DoPush's registers.
[[gnu::noinline]] uint8_t* PushBuiltinGetter(VMExec* exec, VariableId id, uint8_t* sp)
{
    const Access a = {id, VMVAR_WHOLE_INDEX, VS_BUILTIN, false, false};
    RValue result;
    MakeUnset(&result);
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    bool read;
    try
    {
        read = g_BuiltinVariables[id].getter(exec->pSelf, a.index, &result);
    }
    catch (...)
    {
        FreeValue(&result);
        throw;
    }
    if (read && Kind(&result) != VALUE_UNSET) [[likely]]
    {
        // What FinishPush leaves for a value read: the value, nothing reported.
        StoreWhole(sp - 16, result);
        return sp - 16;
    }
    return FinishPush(exec, a, read, result, sp - 16);
}

// Whether push.v reads the whole built-in of this reference by its getter alone.
bool ReadsByGetter(uint32_t w, const uint8_t* operand, VariableId* id)
{
    if (VMI_Immediate(w) != VS_BUILTIN || !VMI_HasOperand(w) || operand == nullptr) return false;
    const uint32_t ref = Load<uint32_t>(operand);
    if (!VM_IsWholeImmediateRef(ref)) return false;
    *id = VariableId(ref & VMVAR_ID_MASK);
    // Only script variable ids carry the global flag, and none of them is at most 9999: the flag
    // need not be looked up for the ids that get this far.
    static_assert(VARIABLE_FIRST_SCRIPT > 9999, "a built-in read by its getter is never global-flagged");
    return *id >= 0 && *id <= 9999 && *id >= ArgumentBase() && *id < g_BuiltinVariableCount &&
           g_BuiltinVariables[*id].getter != nullptr;
}

// ---- Stores ----

enum StoreOutcome
{
    STORE_DONE,
    STORE_FAILED,
    STORE_REPORTED, // an error has been reported already
};

StoreOutcome StoreArgument(VMExec* exec, const Access& a, RValue* value)
{
    const int32_t base = ArgumentBase();
    if (base < 0 || a.id <= base) return STORE_FAILED;
    if (a.id == base + 1)
    {
        if (a.index < 0 || a.index >= exec->argCount) return STORE_FAILED;
        AssignValue(&exec->pArgs[a.index], value);
        return STORE_DONE;
    }
    const int32_t n = a.id - base - 2;
    if (n >= exec->argCount) return STORE_FAILED;
    Value_SetElement(&exec->pArgs[n], value, exec->pSelf, a.index);
    return STORE_DONE;
}

StoreOutcome StoreMember(VMExec* exec, const Access& a, RValue* container, RValue* key, RValue* value)
{
    const uint32_t kind = Kind(container);
    if (kind == VALUE_OBJECT && container->pObj != nullptr)
    {
        ZVObjectBase* object = container->pObj;
        RValue text;
        if (!KeyText(key, &text))
        {
            FreeValue(&text);
            ReportScriptError("could not convert array-style access key to a string");
            return STORE_REPORTED;
        }
        RValue* cell = object->GetOrAddSlotByName(text.pRefString->Get());
        FreeValue(&text);
        if (cell == nullptr) return STORE_FAILED;
        if (Kind(cell) == VALUE_OBJECT && cell->pObj != nullptr &&
            cell->pObj->m_kind == OBJECT_KIND_ACCESSOR_PAIR)
        {
            JS_CallSetter(object, value, cell);
            return STORE_DONE;
        }
        HolderScope root(object);
        const bool wasUnset = Kind(cell) == VALUE_UNSET;
        Value_SetElement(cell, value, object, VMVAR_WHOLE_INDEX);
        if (wasUnset) cell->flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
        return STORE_DONE;
    }
    if (kind == VALUE_ARRAY)
    {
        Array_SetElement(container, value, exec->pSelf, ValueToInt32(key));
        return STORE_DONE;
    }
    if (!g_VMBadRefsIgnore)
    {
        char name[256];
        KeyName(key, name, sizeof name);
        ReportScriptError("Variable %s[%s](%d, %d) cannot be resolved.", ValueKindName(container), name, a.id,
                          a.index);
    }
    return STORE_REPORTED;
}

StoreOutcome StoreByScope(VMExec* exec, const Access& a, RValue* target, RValue* key, RValue* value)
{
    switch (a.scope)
    {
    case VS_SELF:
        return Variable_SetValue(exec->pSelf, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
    case VS_OTHER:
        return Variable_SetValue(exec->pOther, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
    case VS_GLOBAL:
        Variable_SetGlobal(a.id, a.index, value);
        return STORE_DONE;
    case VS_BUILTIN:
        if (Variable_IsGlobalFlagged(a.id))
        {
            Variable_SetGlobal(a.id, a.index, value);
            return STORE_DONE;
        }
        if (a.id < ArgumentBase() || a.id > 9999)
            return Variable_SetValue(exec->pSelf, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
        if (a.id >= 0 && a.id < g_BuiltinVariableCount && g_BuiltinVariables[a.id].canSet &&
            g_BuiltinVariables[a.id].setter != nullptr)
            return g_BuiltinVariables[a.id].setter(exec->pSelf, a.index, value) ? STORE_DONE : STORE_FAILED;
        ReportScriptError("unable to set built in variable %s\n", BuiltinVariable_NameOf(a.id));
        return STORE_REPORTED;
    case VS_LOCAL:
        if (ZVObjectBase* locals = VM_LocalsToWrite(exec))
        {
            HolderScope root(locals);
            Value_SetElement(locals->GetOrCreateSlot(a.id), value, locals, a.index);
        }
        return STORE_DONE;
    case VS_LOCAL_OR_SELF:
        if (Variable_IsGlobalFlagged(a.id))
        {
            Variable_SetGlobal(a.id, a.index, value);
            return STORE_DONE;
        }
        return Variable_SetValue(exec->pSelf, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
    case VS_STACKTOP:
        switch (Kind(target))
        {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
            return Variable_SetValueByTarget(ValueToInt32(target), a.id, a.index, value) ? STORE_DONE
                                                                                         : STORE_FAILED;
        case VALUE_OBJECT:
            return Variable_SetValue(target->pObj, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
        case VALUE_PTR:
            if (ZVObjectBase* object = VM_ObjectOfPointer(target->ptr))
                return Variable_SetValue(object, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
            [[fallthrough]];
        default:
            if (!g_VMBadRefsIgnore)
                ReportScriptError("Variable %s.%s(%d, %d) cannot be resolved.", ValueKindName(target),
                                  NameOf(a.id), a.id, a.index);
            return STORE_REPORTED;
        }
    case VS_MEMBER:
        return StoreMember(exec, a, target, key, value);
    case VS_SCOPE_CHAIN:
        Variable_ScopeSet(a.id, a.index, value);
        return STORE_DONE;
    case VS_LOCALS_CHAIN:
        for (ZVObjectBase* scope = exec->pLocals; scope != nullptr; scope = EnclosingScope(scope))
        {
            RValue* cell = scope->FindSlot(a.id);
            if (cell == nullptr || Kind(cell) == VALUE_UNSET) continue;
            HolderScope root(scope);
            Value_SetElement(cell, value, scope, a.index);
            return STORE_DONE;
        }
        return STORE_FAILED;
    case VS_OUTER_ARGUMENT:
    {
        const int32_t number = a.id & 0xFF;
        const int32_t level = (a.id >> 8) & 0xFF;
        if (level != 0)
        {
            // stand-in: no enclosing scopes to climb (see EnclosingScope)
            ReportFatalError(exec, "Unable to find any instance for argument scope '%d / %d'", number, level);
            return STORE_REPORTED;
        }
        if (number >= exec->argCount) return STORE_FAILED;
        AssignValue(&exec->pArgs[number], value);
        return STORE_DONE;
    }
    case VS_ARGUMENT:
        return StoreArgument(exec, a, value);
    case VS_STATIC:
    {
        ZVObjectBase* statics = StaticStruct(exec);
        if (statics == nullptr) return STORE_FAILED;
        if (RValue* cell = statics->FindSlot(a.id))
        {
            HolderScope root(statics);
            Value_SetElement(cell, value, statics, a.index);
            return STORE_DONE;
        }
        return Variable_SetValue(statics, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
    }
    default:
        if (a.scope >= 0)
            return Variable_SetValueByTarget(a.scope, a.id, a.index, value) ? STORE_DONE : STORE_FAILED;
        ReportFatalError(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", a.scope,
                         NameOf(a.id));
        return STORE_REPORTED;
    }
}

// Delete mode: the answer pushed as a real value.
double DeleteByScope(VMExec* exec, const Access& a, RValue* target, RValue* key)
{
    if ((a.scope == VS_STACKTOP || a.scope == VS_MEMBER) && Kind(target) == VALUE_UNSET)
    {
        ThrowReferenceError("Cannot find variable to delete");
        return 0;
    }
    switch (a.scope)
    {
    case VS_LOCAL:
    {
        if (exec->pLocals == nullptr) return 0;
        RValue* cell = exec->pLocals->FindSlot(a.id);
        return cell != nullptr && Kind(cell) == VALUE_UNDEFINED ? 1 : 0;
    }
    case VS_MEMBER:
    {
        if (Kind(target) != VALUE_OBJECT || target->pObj == nullptr ||
            target->pObj->m_deleteProperty == nullptr)
            return 0;
        RValue text, answer;
        if (!KeyText(key, &text))
        {
            FreeValue(&text);
            return 0;
        }
        SetUndefined(&answer);
        target->pObj->m_deleteProperty(target->pObj, &answer, text.pRefString->Get(), false);
        FreeValue(&text);
        const bool deleted = JS_ToBoolean(&answer);
        FreeValue(&answer);
        return deleted ? 1 : 0;
    }
    case VS_SCOPE_CHAIN:
        return Variable_ScopeDelete(a.id, a.index) ? 1 : 0;
    case VS_LOCALS_CHAIN:
        for (ZVObjectBase* scope = exec->pLocals; scope != nullptr; scope = EnclosingScope(scope))
        {
            RValue* cell = scope->FindSlot(a.id);
            if (cell == nullptr || Kind(cell) == VALUE_UNSET) continue;
            if ((cell->flags & PROPERTY_CONFIGURABLE) == 0) return 0;
            FreeValue(cell);
            cell->v64 = 0;
            cell->kind = VALUE_UNDEFINED;
            return 1;
        }
        return 1;
    default:
        return 0;
    }
}

// Turns the popped item of type t2 into a value; false for a type pop cannot store.
bool PoppedValue(uint32_t t1, uint32_t t2, uint8_t* at, RValue* value, uint32_t* size)
{
    value->flags = 0;
    switch (t2)
    {
    case VMT_DOUBLE:
        value->val = Load<double>(at);
        value->kind = VALUE_REAL;
        *size = 8;
        return true;
    case VMT_INT:
        value->val = double(Load<int32_t>(at));
        value->kind = VALUE_REAL;
        *size = 4;
        return true;
    case VMT_LONG:
        if (t1 == VMT_VARIABLE)
        {
            value->v64 = Load<int64_t>(at);
            value->kind = VALUE_INT64;
        }
        else
        {
            value->val = double(Load<int64_t>(at));
            value->kind = VALUE_REAL;
        }
        *size = 8;
        return true;
    case VMT_BOOL:
        value->val = Load<int32_t>(at) != 0 ? 1.0 : 0.0;
        value->kind = VALUE_BOOL;
        *size = 4;
        return true;
    case VMT_VARIABLE:
        *value = LoadValue(at);
        *size = 16;
        return true;
    case VMT_STRING:
        value->pRefString = Load<RefString*>(at);
        value->kind = VALUE_STRING;
        *size = 8;
        return true;
    case VMT_DELETE:
    case VMT_UNDEFINED:
        if (t1 != VMT_VARIABLE) return false;
        MakeUnset(value);
        *size = 0;
        return true;
    default:
        return false;
    }
}

// The swap form of pop: exchanges the top item with the block below it, then drops bytes.
uint8_t* PopSwap(uint32_t w, uint8_t* sp)
{
    const int32_t s = int32_t(VM_StackItemSize(VMI_T2(w)));
    const int32_t n = int32_t(int8_t(w & 0xFF)) * 4;
    const int32_t d = int32_t(int8_t((w >> 8) & 0xFF)) * 4;
    if (s > 0 && n >= s) std::rotate(sp, sp + s, sp + n + s);
    return sp + d;
}

uint8_t* PushString(uint8_t* sp, uint32_t index)
{
    const char* text = "";
    int32_t length = 0;
    if (index < g_GameData.stringCount && g_GameData.strings != nullptr)
    {
        const uint32_t offset = Load<uint32_t>(reinterpret_cast<const uint8_t*>(g_GameData.strings + index));
        if (GameData_InImage(offset, 4))
        {
            const uint32_t size = Load<uint32_t>(g_GameData.base + offset);
            if (GameData_InImage(uint64_t(offset) + 4, uint64_t(size) + 1))
            {
                text = reinterpret_cast<const char*>(g_GameData.base + offset + 4);
                length = int32_t(size);
            }
        }
    }
    sp -= 8;
    Store<RefString*>(sp, VM_NewString(text, length));
    return sp;
}
} // namespace

// ---- Pushes ----

uint8_t* DoPush(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    switch (VMI_T1(w))
    {
    case VMT_DOUBLE:
    case VMT_LONG:
        sp -= 8;
        memcpy(sp, operand, 8);
        return sp;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL:
        sp -= 4;
        memcpy(sp, operand, 4);
        return sp;
    case VMT_IMMEDIATE:
        sp -= 4;
        Store<int32_t>(sp, VMI_Immediate(w));
        return sp;
    case VMT_STRING:
        return PushString(sp, Load<uint32_t>(operand));
    case VMT_DEBUGSTRING:
    {
        // The debugger's watch string table; an index outside it pushes an empty string.
        const char* text = Debug_WatchString(Load<uint32_t>(operand));
        if (text == nullptr) text = "";
        sp -= 8;
        Store<RefString*>(sp, VM_NewString(text, int32_t(strlen(text))));
        return sp;
    }
    case VMT_VARIABLE:
    {
        VariableId id;
        if (ReadsByGetter(w, operand, &id)) return PushBuiltinGetter(exec, id, sp);
        Access a;
        uint8_t* at = DecodeAccess(w, sp, VMI_HasOperand(w) ? operand : nullptr, &a, true);
        if (!ScopeOperandsChecked(w, operand, a, exec)) return at;
        return PushVariable(exec, a, at);
    }
    default:
        return sp;
    }
}

uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const VariableId id = VariableId(Load<uint32_t>(operand) & VMVAR_ID_MASK);
    RValue* cell = exec->pLocals != nullptr ? exec->pLocals->FindSlot(id) : nullptr;
    RValue copy;
    SetUndefined(&copy);
    if (cell == nullptr || Kind(cell) == VALUE_UNSET)
        ReportFatalError(exec, "local variable %s(%d) not set before reading it.", NameOf(id), id);
    else
        AssignValue(&copy, cell);
    sp -= 16;
    StoreWhole(sp, copy);
    return sp;
}

uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const VariableId id = VariableId(Load<uint32_t>(operand) & VMVAR_ID_MASK);
    RValue* cell = g_GlobalObject != nullptr ? g_GlobalObject->FindSlot(id) : nullptr;
    // A number or a string is copied where it lies, as AssignValue below copies it (the access
    // flags stay as they are, as here).
    if (cell != nullptr && (cell->kind & KIND_MASK) != VALUE_OBJECT && VM_CopyOut(cell, sp - 16, nullptr))
        return sp - 16;
    RValue copy;
    SetUndefined(&copy);
    if (cell == nullptr || Kind(cell) == VALUE_UNSET)
        ReportFatalError(exec, "global variable name '%s' index (%d) not set before reading it.", NameOf(id),
                         id);
    else
        AssignValue(&copy, cell);
    sp -= 16;
    StoreWhole(sp, copy);
    return sp;
}

uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const VariableId id = VariableId(Load<uint32_t>(operand) & VMVAR_ID_MASK);
    RValue value;
    value.val = 0;
    value.flags = 0;
    value.kind = VALUE_REAL;
    if (id < g_BuiltinVariableCount)
    {
        if (g_BuiltinVariables[id].getter != nullptr)
            g_BuiltinVariables[id].getter(nullptr, VMVAR_WHOLE_INDEX, &value);
    }
    else
        ReportFatalError(exec, "DoPushBuiltin :: variable index is out of range %d max is %d", id,
                         g_BuiltinVariableCount);
    sp -= 16;
    StoreWhole(sp, value);
    return sp;
}

uint8_t* DoPushImmediate(uint32_t w, uint8_t* sp, const uint8_t*, VMExec*)
{
    sp -= 4;
    Store<int32_t>(sp, VMI_Immediate(w));
    return sp;
}

// ---- Pops ----

uint8_t* DoPop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // A plain value into an own named variable of self or of the object on the stack, and a
    // typed number into a whole local.
    if (VM_TryPopSelfField(w, sp, operand, exec) || VM_TryPopMember(w, sp, operand, exec) ||
        VM_TryPopLocalTyped(w, sp, operand, exec))
        return sp;
    const uint32_t t1 = VMI_T1(w);
    const uint32_t t2 = VMI_T2(w);
    if (t1 == VMT_IMMEDIATE) return PopSwap(w, sp);
    if (t1 != VMT_INT && t1 != VMT_VARIABLE)
    {
        Fatal(exec, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }

    RValue value;
    uint32_t valueSize = 0;
    uint8_t* at = sp;
    if (t1 == VMT_INT)
    {
        if (!PoppedValue(t1, t2, at, &value, &valueSize))
        {
            Fatal(exec, "Pop :: Execution Engine");
            return sp;
        }
        at += valueSize;
    }
    Access a;
    at = DecodeAccess(w, at, VMI_HasOperand(w) ? operand : nullptr, &a, false);
    bool allowed;
    try
    {
        allowed = ScopeOperandsChecked(w, operand, a, exec);
    }
    catch (...)
    {
        if (t1 == VMT_INT) FreeValue(&value); // the value popped first goes with the report
        throw;
    }
    if (!allowed)
    {
        if (t1 == VMT_INT) FreeValue(&value);
        return at;
    }
    RValue target, key;
    MakeUnset(&target);
    MakeUnset(&key);
    if (a.scope == VS_STACKTOP)
    {
        target = LoadValue(at);
        at += 16;
    }
    else if (a.scope == VS_MEMBER)
    {
        target = LoadValue(at);
        key = LoadValue(at + 16);
        at += 32;
    }
    if (t1 == VMT_VARIABLE)
    {
        if (!PoppedValue(t1, t2, at, &value, &valueSize))
        {
            FreeValue(&target);
            FreeValue(&key);
            Fatal(exec, "Pop :: Execution Engine");
            return at;
        }
        at += valueSize;
    }

    if (t1 == VMT_VARIABLE && t2 == VMT_DELETE)
    {
        const double answer = DeleteByScope(exec, a, &target, &key);
        FreeValue(&target);
        FreeValue(&key);
        at -= 16;
        StoreValue(at, RealBits(answer), 0, VALUE_REAL);
        return at;
    }

    if (VMI_HasOperand(w) && (Load<uint32_t>(operand) & VMVAR_PREPARE) != 0)
        value.flags &= ~PROPERTY_CONFIGURABLE;

    StoreOutcome outcome;
    try
    {
        if (t2 == VMT_UNDEFINED && a.scope == VS_LOCALS_CHAIN)
        {
            // The unset marker of the locals chain: undefined in the locals object's own slot.
            outcome = STORE_DONE;
            ZVObjectBase* locals = a.id != VARIABLE_FIRST_SCRIPT ? VM_LocalsToWrite(exec) : nullptr;
            if (locals != nullptr)
            {
                RValue* cell = locals->GetOrCreateSlot(a.id);
                FreeValue(cell);
                cell->v64 = 0;
                cell->kind = VALUE_UNDEFINED;
            }
        }
        else
        {
            g_IndexError.error = 0;
            outcome = StoreByScope(exec, a, &target, &key, &value);
        }
    }
    catch (...)
    {
        FreeValue(&value);
        FreeValue(&target);
        FreeValue(&key);
        throw;
    }
    // The global object's writes give a cell its old flags back: a store that made the value
    // non-deletable says so on the cell itself.
    if (outcome == STORE_DONE && (value.flags & PROPERTY_CONFIGURABLE) == 0 && a.index == VMVAR_WHOLE_INDEX &&
        (a.scope == VS_SCOPE_CHAIN || a.scope == VS_GLOBAL) && g_GlobalObject != nullptr &&
        VMI_HasOperand(w) && (Load<uint32_t>(operand) & VMVAR_PREPARE) != 0)
        if (RValue* cell = g_GlobalObject->FindSlot(a.id)) cell->flags &= ~PROPERTY_CONFIGURABLE;
    // Writes copied the value; it goes before any report.
    FreeValue(&value);
    FreeValue(&target);
    FreeValue(&key);
    if (g_IndexError.error != 0)
        ReportFatalError(exec,
                         "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                         g_IndexError.index, g_IndexError.length, a.scope, NameOf(a.id), a.id, a.index);
    else if (outcome == STORE_FAILED)
        ReportFatalError(exec, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                         NameOf(a.id));
    return at;
}

namespace
{
uint8_t* PopLocalGeneral(uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    const uint32_t ref = Load<uint32_t>(operand);
    int32_t index = VMVAR_WHOLE_INDEX;
    if ((ref & VMVAR_WHOLE) == 0)
    {
        index = Load<int32_t>(sp);
        sp += 4;
    }
    if ((ref & VMVAR_IMMSCOPE) == 0) sp += 4;
    RValue value = LoadValue(sp);
    sp += 16;
    if (ZVObjectBase* locals = VM_LocalsToWrite(exec))
    {
        g_IndexError.error = 0;
        const VariableId id = VariableId(ref & VMVAR_ID_MASK);
        try
        {
            HolderScope root(locals);
            Value_SetElement(locals->GetOrCreateSlot(id), &value, locals, index);
        }
        catch (...)
        {
            FreeValue(&value);
            throw;
        }
        if (g_IndexError.error != 0)
        {
            FreeValue(&value);
            ReportFatalError(exec,
                             "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                             g_IndexError.index, g_IndexError.length, VS_LOCAL, NameOf(id), id, index);
            return sp;
        }
    }
    FreeValue(&value);
    return sp;
}

} // namespace

// ---- The local forms pre-decoding picks ----
//
// push.v of a whole local named in the immediate, and pop.v.v of a local. The plain cases (a cell that
// exists, holds no array, accessor or object, and a value of the same sort) are done here on the
// frame's cached cell; every other case goes through the general handler, which starts afresh,
// so reports, their texts and what the collector sees stay the same.


int32_t g_VMArgumentBaseCount = -1;
int32_t g_VMArgumentBaseId = -1;

int32_t VM_FindArgumentBase()
{
    g_VMArgumentBaseId = FindBuiltinVariable("argument_relative");
    g_VMArgumentBaseCount = g_BuiltinVariableCount;
    return g_VMArgumentBaseId;
}

bool VM_TryPushArgument(uint32_t w, uint8_t*& sp, const uint8_t* operand, VMExec* exec)
{
    if ((w & 0xFF0FFFFFu) != VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_ARGUMENT))) return false;
    const uint32_t ref = Load<uint32_t>(operand);
    if (!VM_IsWholeImmediateRef(ref)) return false;
    // argumentN of an argument that was given; `argument[i]` and missing ones go the long way.
    const int32_t base = ArgumentBase();
    const int32_t n = int32_t(ref & VMVAR_ID_MASK) - base - 2;
    if (base < 0 || n < 0 || n >= exec->argCount) return false;
    // The general read holds nothing while it copies: the barrier takes whatever holder is on top.
    const RValue* arg = &exec->pArgs[n];
    const uint32_t kind = arg->kind & KIND_MASK;
    if (!VM_CopyOut(arg, sp - 16, kind == VALUE_OBJECT ? GC_TopHolder() : nullptr)) return false;
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    sp -= 16;
    return true;
}

uint8_t* DoPushArgumentVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (VM_TryPushArgument(w, sp, operand, exec)) return sp;
    return DoPush(w, sp, operand, exec);
}

uint8_t* DoPushSelfField(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (VM_TryPushSelfField(w, sp, operand, exec)) return sp;
    return DoPush(w, sp, operand, exec);
}

uint8_t* DoPushMember(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (VM_TryPushMember(w, sp, operand, exec)) return sp;
    return DoPush(w, sp, operand, exec);
}

uint8_t* DoPushGlobalVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // The general read makes a missing cell and reads an unset one by the function of its name;
    // an own cell that exists and holds a value is copied as Variable_GetGlobal copies it.
    if ((w & 0xFF0FFFFFu) == VMI_Make(VMOB_PUSH, VMT_VARIABLE, 0, uint16_t(VS_GLOBAL)) &&
        VM_ReadField(g_GlobalObject, Load<uint32_t>(operand), sp - 16))
        return sp - 16;
    return DoPush(w, sp, operand, exec);
}

uint8_t* DoPushBuiltinVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    VariableId id;
    if (ReadsByGetter(w, operand, &id)) return PushBuiltinGetter(exec, id, sp);
    return DoPush(w, sp, operand, exec);
}

// push.v of a whole local, push.v (or pushbltn: Plain) of a whole built-in read by its getter,
// add, sub or mul .v.v (Op), pop.v.v into a whole local, and a b after it (Jump). Everything that
// could make the run decline is looked at before the getter runs: a local that is no real or not
// cached yet, a store cell of another kind, a built-in the read would not take to its getter, a
// debugger's loop. Those run the first push alone and the loop goes on word by word. Once the
// getter is called the run never goes back: the context names the built-in's word, the first
// push's copy is on the stack, and a value that is no real (or an error) is left as the word by
// itself would leave it, the loop going on at the operator.
template <bool Plain, uint32_t Op, bool Jump, bool IntoFirst>
uint8_t* VM_BuiltinRun(uint32_t, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    RValue* first;
    RValue* cell;
    // The word and the id are read again where needed: kept across the getter's call, they would
    // cost the common path saved registers.
    const VariableId id = VariableId(Load<uint32_t>(operand + 8) & VMVAR_ID_MASK);
    if (VM_RunsWatched(exec) || !VM_CachedLocalRef(exec, Load<uint32_t>(operand), first) || first->kind != VALUE_REAL ||
        id >= g_BuiltinVariableCount || (!Plain && (id < ArgumentBase() || g_BuiltinVariables[id].getter == nullptr)))
        [[unlikely]]
        return DoPushLocalVar(Load<uint32_t>(operand - 4), sp, operand, exec);
    if constexpr (IntoFirst)
        cell = first;
    else if (!VM_CachedLocalRef(exec, Load<uint32_t>(operand + 20), cell) || !VM_RunStoreFits(cell)) [[unlikely]]
        return DoPushLocalVar(Load<uint32_t>(operand - 4), sp, operand, exec);
    const int32_t secondAt = exec->currentOffset + 8;
    exec->currentOffset = secondAt;
    exec->nextOffset = secondAt + 8;
    ++exec->nextIndex;
    // The first push's read, and its copy.
    g_IndexError.error = 0;
    g_VariableNotFound = false;
    CopyValue(sp - 16, first);
    RValue result;
    bool read = true;
    if constexpr (Plain)
    {
        result.val = 0;
        result.flags = 0;
        result.kind = VALUE_REAL;
    }
    else
        MakeUnset(&result);
    if (BuiltinGetter getter = g_BuiltinVariables[id].getter)
    {
        try
        {
            read = getter(Plain ? nullptr : exec->pSelf, VMVAR_WHOLE_INDEX, &result);
        }
        catch (...)
        {
            FreeValue(&result);
            throw;
        }
    }
    if ((Plain || read) && result.kind == VALUE_REAL && !g_ExceptionPending) [[likely]]
    {
        const double l = Load<double>(sp - 16);
        const double value = Op == VMOB_ADD ? l + result.val : Op == VMOB_SUB ? l - result.val : l * result.val;
        g_IndexError.error = 0;
        // The first push's own cell holds a real with the flags the store writes: only the payload changes.
        if constexpr (IntoFirst)
            Store<double>(reinterpret_cast<uint8_t*>(cell), value);
        else
            StoreValue(reinterpret_cast<uint8_t*>(cell), RealBits(value), Load<uint32_t>(sp - 8), VALUE_REAL);
        const uint8_t* const after = operand + 24;
        const int32_t end = int32_t(after - exec->pCodeBytes);
        if constexpr (Jump)
        {
            const int32_t target = end + VMI_BranchOffset(Load<uint32_t>(after)) * 4;
            return VM_RunNext<false>(sp, exec, target, exec->pIndices[uint32_t(target) / 4]);
        }
        else
            return VM_RunNext<false>(sp, exec, end, exec->nextIndex + 2);
    }
    if (Plain || (read && Kind(&result) != VALUE_UNSET))
    {
        StoreWhole(sp - 32, result);
        return sp - 32;
    }
    const Access a = {VariableId(Load<uint32_t>(operand + 8) & VMVAR_ID_MASK), VMVAR_WHOLE_INDEX, VS_BUILTIN, false, false};
    return FinishPush(exec, a, read, result, sp - 32);
}

VMHandler VM_BuiltinRunHandler(bool plain, uint32_t opcodeByte, bool jump, bool intoFirst)
{
#define BUILTIN_RUN_END(P, O)                                                                                \
    return jump ? (intoFirst ? VM_BuiltinRun<P, O, true, true> : VM_BuiltinRun<P, O, true, false>)           \
                : (intoFirst ? VM_BuiltinRun<P, O, false, true> : VM_BuiltinRun<P, O, false, false>);
#define BUILTIN_RUN_OP(P)                                                                                    \
    switch (opcodeByte)                                                                                      \
    {                                                                                                        \
    case VMOB_ADD:                                                                                           \
        BUILTIN_RUN_END(P, VMOB_ADD)                                                                         \
    case VMOB_SUB:                                                                                           \
        BUILTIN_RUN_END(P, VMOB_SUB)                                                                         \
    default:                                                                                                 \
        BUILTIN_RUN_END(P, VMOB_MUL)                                                                         \
    }
    if (plain) BUILTIN_RUN_OP(true)
    BUILTIN_RUN_OP(false)
#undef BUILTIN_RUN_OP
#undef BUILTIN_RUN_END
}

uint8_t* DoPushLocalVar(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (VM_TryPushLocal(w, sp, operand, exec)) return sp;
    return DoPush(w, sp, operand, exec);
}

uint8_t* DoPopLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (VM_TryPopLocal(w, sp, operand, exec)) return sp;
    return PopLocalGeneral(sp, operand, exec);
}

namespace
{
[[gnu::noinline]] uint8_t* PopLocalNumberGeneral(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    if (VM_TryPopLocalTyped(w, sp, operand, exec)) return sp;
    return DoPop(w, sp, operand, exec);
}

} // namespace

namespace
{
// The store into a cell holding a plain value or nothing; false, with nothing touched, for any other.
__attribute__((always_inline)) inline bool StoreNumberIntoCell(RValue* cell, const uint8_t* sp, bool isDouble)
{
    const uint32_t oldKind = cell->kind & KIND_MASK;
    if (!VM_PlainKind(oldKind) && oldKind != VALUE_UNSET) return false;
    g_IndexError.error = 0;
    const double value = isDouble ? Load<double>(sp) : double(Load<int32_t>(sp));
    StoreValue(reinterpret_cast<uint8_t*>(cell), RealBits(value), 0, VALUE_REAL);
    return true;
}
} // namespace

uint8_t* DoPopLocalNumber(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // VM_TryPopLocalTyped's store where its cell is cached, or found or made at its home entry with
    // a pooled cell, so that the path makes no call. Anything else, the struct's making included,
    // goes the general way, which starts afresh: nothing is changed before that.
    const bool isInt = w == VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_INT, 0xFFF9);
    const uint32_t ref = Load<uint32_t>(operand);
    ZVObjectBase* locals = exec->pLocals;
    if ((!isInt && w != VMI_Make(VMOB_POP, VMT_VARIABLE, VMT_DOUBLE, 0xFFF9)) || !VM_IsWholeImmediateRef(ref))
        return PopLocalNumberGeneral(w, sp, operand, exec);
    if (locals == nullptr)
    {
        if (VM_LocalsPending(exec->localsBorrowed)) return VM_PopLocalNumberMaking(w, sp, operand, exec);
        return PopLocalNumberGeneral(w, sp, operand, exec);
    }
    RValue* cell;
    if (!VM_CachedLocalRef(exec, ref, cell))
    {
        const int32_t id = int32_t(ref & VMVAR_ID_MASK);
        PropertyMap* map = locals->m_propertyMap;
        if (map == nullptr) return PopLocalNumberGeneral(w, sp, operand, exec);
        const int32_t hash = PropertyMap::StoredHash(id);
        PropertyMap::Entry& e = map->m_elements[hash & map->m_mask];
        if (e.hash == hash && e.key == id)
            cell = e.value;
        else if (e.hash == 0 && map->m_count <= map->m_growThreshold && g_ValueCellFreeList.head != nullptr)
            cell = locals->GetOrCreateSlotInline(id); // the home entry, with a pooled cell
        else
            return PopLocalNumberGeneral(w, sp, operand, exec);
        VM_CacheLocalCell(exec, id, cell);
    }
    if (!StoreNumberIntoCell(cell, sp, !isInt)) return PopLocalNumberGeneral(w, sp, operand, exec);
    return sp + (isInt ? 4 : 8);
}

namespace
{
uint8_t* PushNumberGeneral(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    return g_VMHandlers.slot[VMI_Slot(w)](w, sp, operand, exec);
}
} // namespace

template <uint32_t Push> uint8_t* VM_PushNumberPopLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // The push as its general handler does it; anything else in the word (a breakpoint) is its.
    const bool isDouble = Push == VMI_PUSH_DOUBLE_FORM;
    if (Push == VMOB_PUSHIMMEDIATE ? VMI_OpcodeByte(w) != VMOB_PUSHIMMEDIATE
                                   : (w & 0xFF0F0000u) != (isDouble ? VMI_Make(VMOB_PUSH, VMT_DOUBLE, 0, 0)
                                                                    : VMI_Make(VMOB_PUSH, VMT_INT, 0, 0)))
        return PushNumberGeneral(w, sp, operand, exec);
    if (isDouble)
    {
        sp -= 8;
        memcpy(sp, operand, 8);
    }
    else
    {
        sp -= 4;
        if (Push == VMOB_PUSHIMMEDIATE)
            Store<int32_t>(sp, VMI_Immediate(w));
        else
            memcpy(sp, operand, 4);
    }
    // The store as the loop would run it next (pre-decoding found it inside the block): the same
    // offsets and index, then DoPopLocalNumber's steps. The debugger's loop looks at every pop
    // itself, and a word that is no longer the store is left to the loop.
    const int32_t at = exec->nextOffset;
    const uint8_t* next = exec->pCodeBytes + at;
    const uint32_t store = Load<uint32_t>(next);
    if (g_VMDebugLoops != 0 || store != VMI_Make(VMOB_POP, VMT_VARIABLE, isDouble ? VMT_DOUBLE : VMT_INT, 0xFFF9))
        return sp;
    exec->currentOffset = at;
    exec->nextOffset = at + 8;
    ++exec->nextIndex;
    // DoPopLocalNumber's first cases inline: a pending frame's first store, and a cached cell.
    const uint32_t ref = Load<uint32_t>(next + 4);
    if (VM_IsWholeImmediateRef(ref))
    {
        if (exec->pLocals == nullptr)
        {
            if (VM_LocalsPending(exec->localsBorrowed)) return VM_PopLocalNumberMaking(store, sp, next + 4, exec);
        }
        else if (RValue* cell; VM_CachedLocalRef(exec, ref, cell) && StoreNumberIntoCell(cell, sp, isDouble))
            return sp + (isDouble ? 8 : 4);
    }
    return DoPopLocalNumber(store, sp, next + 4, exec);
}

template uint8_t* VM_PushNumberPopLocal<VMOB_PUSHIMMEDIATE>(uint32_t, uint8_t*, const uint8_t*, VMExec*);
template uint8_t* VM_PushNumberPopLocal<VMOB_PUSH>(uint32_t, uint8_t*, const uint8_t*, VMExec*);
template uint8_t* VM_PushNumberPopLocal<VMI_PUSH_DOUBLE_FORM>(uint32_t, uint8_t*, const uint8_t*, VMExec*);

VMHandler VM_FusedPushHandler(VMFusePart first, VMFusePart second)
{
#define FUSED_PUSH_ROW(part, general)                                                                        \
    switch (second)                                                                                          \
    {                                                                                                        \
    case VMF_PUSH_LOCAL:                                                                                     \
        return VM_Fused<part, general, VM_TryPushLocal>;                                                     \
    case VMF_PUSH_NUMBER:                                                                                    \
        return VM_Fused<part, general, VM_TryPushNumber>;                                                    \
    case VMF_PUSH_ARGUMENT:                                                                                  \
        return VM_Fused<part, general, VM_TryPushArgument>;                                                  \
    case VMF_PUSH_SELF:                                                                                      \
        return VM_Fused<part, general, VM_TryPushSelfField>;                                                 \
    case VMF_PUSH_MEMBER:                                                                                    \
        return VM_Fused<part, general, VM_TryPushMember>;                                                    \
    case VMF_POP_MEMBER:                                                                                     \
        return VM_Fused<part, general, VM_TryPopMember>;                                                     \
    default:                                                                                                 \
        return nullptr;                                                                                      \
    }
    if (first == VMF_PUSH_LOCAL) FUSED_PUSH_ROW(VM_TryPushLocal, DoPush)
    if (first == VMF_PUSH_ARGUMENT) FUSED_PUSH_ROW(VM_TryPushArgument, DoPush)
    if (first == VMF_PUSH_SELF) FUSED_PUSH_ROW(VM_TryPushSelfField, DoPush)
    if (first == VMF_PUSH_MEMBER) FUSED_PUSH_ROW(VM_TryPushMember, DoPush)
    if (first == VMF_PUSH_NUMBER) FUSED_PUSH_ROW(VM_TryPushNumber, PushNumberGeneral)
#undef FUSED_PUSH_ROW
    return nullptr;
}

uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // A whole value holding nothing to release (a call's dropped result, most often) just goes.
    if (VMI_OpcodeByte(w) == VMOB_POPNULL && VMI_T1(w) == VMT_VARIABLE)
    {
        const uint32_t kind = Load<uint32_t>(sp + 12) & KIND_MASK;
        if (kind == VALUE_REAL || kind == VALUE_UNDEFINED || kind == VALUE_INT32 || kind == VALUE_INT64 ||
            kind == VALUE_BOOL)
            return sp + 16;
    }
    if (VMI_OpcodeByte(w) == VMOB_BREAK) return DoBreak(w, sp, operand, exec);
    switch (VMI_T1(w))
    {
    case VMT_DOUBLE:
    case VMT_LONG:
        return sp + 8;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL:
        return sp + 4;
    case VMT_VARIABLE:
    {
        RValue value = LoadValue(sp);
        if (Kind(&value) == VALUE_UNSET)
        {
            ThrowReferenceError("DoPopNull : Could not find variable");
            return sp + 16;
        }
        FreeValue(&value);
        return sp + 16;
    }
    case VMT_STRING:
        if (RefString* text = Load<RefString*>(sp)) text->Release();
        return sp + 8;
    default:
        return sp;
    }
}

// ---- Duplicates ----

uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t*, VMExec*)
{
    const uint32_t t1 = VMI_T1(w);
    if ((w & VMI_DUP_SWAP) != 0)
    {
        uint32_t unit = 0;
        if (t1 == VMT_INT)
            unit = 4;
        else if (t1 == VMT_VARIABLE)
            unit = 16;
        else
        {
            if (t1 <= VMT_STRING)
                ReportScriptError("Argument type %d currently unhandled by DoDup swap mode", int(t1));
            return sp;
        }
        const uint32_t top = (w & 0x7FF) * unit;
        const uint32_t next = ((w >> 11) & 0xF) * unit;
        std::rotate(sp, sp + top, sp + top + next);
        return sp;
    }
    if (t1 > VMT_STRING) return sp;
    const uint32_t size = VM_StackItemSize(t1);
    const uint32_t count = (w & 0x7FFF) + 1;
    const uint32_t block = size * count;
    uint8_t* to = sp - block;
    memmove(to, sp, block);
    if (t1 == VMT_VARIABLE)
        for (uint32_t i = 0; i < count; ++i)
        {
            RValue v = LoadValue(to + i * 16);
            if (KindHoldsReference(v.kind & KIND_MASK))
            {
                RValue copy = v;
                CopyValue(&copy, &v);
                StoreWhole(to + i * 16, copy);
            }
        }
    else if (t1 == VMT_STRING)
        for (uint32_t i = 0; i < count; ++i)
        {
            const RefString* text = Load<RefString*>(to + i * 8);
            Store<RefString*>(to + i * 8, text != nullptr ? VM_NewString(text->Get(), text->m_size)
                                                          : VM_NewString("", 0));
        }
    return to;
}
