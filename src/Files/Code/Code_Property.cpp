/*
 * Looks up, writes, defines, deletes and calls properties of script objects. A read asks the
 * object and then its prototypes through their read callbacks, which give plain copies; the public
 * getters turn these into owned values or run an accessor's getter. A write goes through
 * JS_CanPut, then to a setter, the element store or the define callback, and StoreCell makes the
 * counted copy. Arrays and argument objects keep indexed values in a separate object held in slot
 * 1. Each push on the collector's holder stack must be matched by a pop, on exceptions too.
 */
#include "Files/Code/Code_Property.h"

#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Files/File/File_Json.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_JSON.h"
#include "Platform/MemoryManager.h"

namespace
{
// Prototype chains are data; a cycle must not hang a lookup.
constexpr int32_t kChainLimit = 10000;

constexpr uint32_t kAllAttributes = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
// As above but left out of enumeration; used for length, callee and the elements stored by
// JSArray_SetElement.
constexpr uint32_t kHiddenAttributes = PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;

// Cached id of the name length, negative until it has been found. LengthId checks it before each
// use.
VariableId s_lengthId = -1;

// Compares must go through this mask, since the kind word can hold bits outside KIND_MASK.
uint32_t Kind(const RValue* v) { return v->kind & KIND_MASK; }

// Marks a value as absent, which is different from present but undefined. Nothing is freed, so the
// value must not own a reference when this is called.
void MakeUnset(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

// Frees what the value owns and leaves it undefined, so releasing twice does no harm. Callers that
// need the absent state must call MakeUnset afterwards.
void Release(RValue* v)
{
    if (KindHoldsReference(v->kind))
        FreeValue(v);
    SetUndefined(v);
}

// A plain copy turned into an owned one.
void AddReference(RValue* v)
{
    if (KindHoldsReference(v->kind))
    {
        // The copy goes through a temporary because source and target would otherwise be the same
        // value.
        const RValue plain = *v;
        CopyValue(v, &plain);
    }
}

VariableId LengthId()
{
    // The cached id is trusted only while the name table still gives that name for it, so a
    // rebuilt table leads to a new search. The search does not add the name, so the result stays
    // negative while nobody has used it.
    if (s_lengthId < 0 || VarNames_NameOf(s_lengthId) == nullptr || strcmp(VarNames_NameOf(s_lengthId), "length") != 0)
        s_lengthId = VarNames_Find("length");
    return s_lengthId;
}

// Compares the text and not the pointer, so the class name may come from any string. Null objects
// and nameless ones match nothing.
bool HasClass(const ZVObjectBase* object, const char* name)
{
    return object != nullptr && object->m_className != nullptr && strcmp(object->m_className, name) == 0;
}

// Finds the cell in this object's own map, without the prototypes. The cell may exist and still be
// unset, as deletion leaves it in place, so callers test its kind as well.
RValue* OwnCell(ZVObjectBase* object, VariableId id)
{
    if (object == nullptr || object->m_propertyMap == nullptr || id < 0)
        return nullptr;
    RValue* const* cell = object->m_propertyMap->FindValue(id);
    return cell != nullptr ? *cell : nullptr;
}

// An object with no read callback anywhere on its chain (engine structs made without the plain
// set-up) is read through its own property map, as every other reader of cells does.
ObjectGetOwnPropertyFn ReadCallbackFrom(ZVObjectBase* object)
{
    // Only a null object yields null here. For others the search ends at the default reader, so
    // callers can call what they get.
    if (object == nullptr)
        return nullptr;
    for (int32_t depth = 0; object != nullptr && depth < kChainLimit; ++depth, object = object->m_prototype)
        if (object->m_getOwnProperty != nullptr)
            return object->m_getOwnProperty;
    return JS_GetOwnProperty;
}

// Takes the nearest define callback along the chain. Unlike the read version it returns the
// default for a null object, and JS_DefineOwnProperty refuses that case itself.
ObjectDefineOwnPropertyFn DefineCallbackFrom(ZVObjectBase* object)
{
    for (int32_t depth = 0; object != nullptr && depth < kChainLimit; ++depth, object = object->m_prototype)
        if (object->m_defineOwnProperty != nullptr)
            return object->m_defineOwnProperty;
    return JS_DefineOwnProperty;
}

// The read-callback walk: the first value found along the chain (a plain copy), or unset.
void Walk(ZVObjectBase* object, RValue* out, const char* name)
{
    MakeUnset(out);
    for (int32_t depth = 0; object != nullptr && depth < kChainLimit; ++depth, object = object->m_prototype)
    {
        // The callback may belong to a prototype, but it is called with the object now being
        // visited. An object without one is thus read by its prototype's callback from its own
        // storage first.
        ObjectGetOwnPropertyFn read = ReadCallbackFrom(object);
        if (read == nullptr)
            return;
        read(object, out, name);
        // Undefined ends the walk as a found value; only unset moves on to the next prototype.
        if (Kind(out) != VALUE_UNSET)
            return;
    }
}

// A decimal name of digits only (empty counts as 0) that fits an int32 index.
bool IndexName(const char* name, int32_t* index)
{
    // The 64-bit total cannot wrap: it is at most 2147483647 before a step, and ten times that
    // plus 9 still fits. So 2147483648 is refused at its last digit, 007 gives 7, and a sign or a
    // point is refused. The index is not touched on failure.
    uint64_t value = 0;
    for (const char* p = name; *p != 0; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + uint64_t(*p - '0');
        if (value > uint64_t(INT32_MAX))
            return false;
    }
    *index = int32_t(value);
    return true;
}

// Kinds must match first, so a real 1 and an int32 1 are different. Strings compare by text, with
// a null string equal to an empty one, and objects and arrays by identity.
bool SameKindAndValue(const RValue* a, const RValue* b)
{
    if (Kind(a) != Kind(b))
        return false;
    switch (Kind(a))
    {
    case VALUE_REAL:
    case VALUE_BOOL: return a->val == b->val;
    case VALUE_INT32: return a->v32 == b->v32;
    case VALUE_INT64: return a->v64 == b->v64;
    case VALUE_STRING:
    {
        const char* x = a->pRefString != nullptr ? a->pRefString->Get() : "";
        const char* y = b->pRefString != nullptr ? b->pRefString->Get() : "";
        return strcmp(x, y) == 0;
    }
    case VALUE_OBJECT:
    case VALUE_ARRAY:
    case VALUE_ACCESSOR: return a->ptr == b->ptr;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    // Other kinds never count as equal, so a definition with one of them goes on to the store and
    // is not skipped as unchanged.
    default: return false;
    }
}

// A counted copy of value into the cell, with the given flags.
void StoreCell(ZVObjectBase* holder, RValue* cell, const RValue* value, uint32_t flags)
{
    // Storing a cell into itself changes only the flags; freeing the old value here would free the
    // new one too.
    if (cell == value)
    {
        cell->flags = flags;
        return;
    }
    GC_PushHolder(holder);
    RValue copy;
    SetUndefined(&copy);
    // The new value is counted before the old one is freed, because the old one may hold the last
    // reference to it, as when an array is replaced by an array it contains.
    AssignValue(&copy, value);
    if (KindHoldsReference(cell->kind))
        FreeValue(cell);
    *cell = copy;
    cell->flags = flags;
    // The collector is told of the new link from the holder once the cell really holds it. The
    // accessor kind counts too, since it also carries an object pointer.
    if ((Kind(cell) == VALUE_OBJECT || Kind(cell) == VALUE_ACCESSOR) && cell->pObj != nullptr)
        ObjectWriteBarrier(holder, cell->pObj);
    GC_PopHolders(1);
}

void WriteNamed(ZVObjectBase* object, const char* name, const RValue* value, uint32_t flags)
{
    // Adds the name to the table when it is new, and then creates the slot when the object lacks
    // it.
    const VariableId id = VarNames_FindOrAdd(name);
    if (id < 0)
        return; // a name that gets no id still counts as written
    StoreCell(object, object->GetOrCreateSlot(id), value, flags);
}

// The function object in an accessor slot, or null.
ZVObjectBase* AccessorFunction(ZVObjectBase* accessor, int32_t slot)
{
    // The cast turns a negative slot into a very large number, so one comparison covers both ends
    // of the range.
    if (accessor == nullptr || accessor->m_slots == nullptr || uint32_t(slot) >= accessor->m_slotCount)
        return nullptr;
    const RValue* cell = &accessor->m_slots[slot];
    const uint32_t kind = Kind(cell);
    // Both kinds are accepted because JS_NewAccessorObject re-marks function objects with the
    // accessor kind.
    if ((kind != VALUE_ACCESSOR && kind != VALUE_OBJECT) || cell->pObj == nullptr)
        return nullptr;
    return cell->pObj;
}

// Tells whether a half was given at all, without asking whether it can be called. JS_CanPut uses
// slot 1 to decide if a write is possible, and the getters use slot 0.
bool AccessorSlotSet(ZVObjectBase* accessor, int32_t slot)
{
    if (accessor == nullptr || accessor->m_slots == nullptr || uint32_t(slot) >= accessor->m_slotCount)
        return false;
    const uint32_t kind = Kind(&accessor->m_slots[slot]);
    return kind != VALUE_UNSET && kind != VALUE_UNDEFINED;
}

CCode* ScriptCodeOf(const CScriptRef* method)
{
    // Null means that the method is not a script, and callers then try its native forms.
    return method->m_code != nullptr ? static_cast<const CScript*>(method->m_code)->GetCode() : nullptr;
}

// The locals object of a script call, linked to the function's first value when that holds one.
ZVObjectBase* NewCallLocals(const CScriptRef* method, const CCode* code)
{
    ZVObjectBase* locals = VM_NewLocals(int32_t(code->m_localsCount));
    // The link lets a chain lookup that misses in the locals go on to that object. The barrier is
    // needed since the prototype is set directly.
    if (locals != nullptr && Kind(&method->m_firstValue) == VALUE_OBJECT && method->m_firstValue.pObj != nullptr)
    {
        locals->m_prototype = method->m_firstValue.pObj;
        ObjectWriteBarrier(locals, locals->m_prototype);
    }
    return locals;
}

// Runs a method's script code; the common part of accessor calls and JS_Call.
void RunScript(CScriptRef* method, CCode* code, ZVObjectBase* self, ZVObjectBase* other, RValue* result,
               int32_t argc, RValue* args, bool freeLocalsAlways)
{
    ZVObjectBase* locals = NewCallLocals(method, code);
    RValue arguments;
    SetUndefined(&arguments);
    // Counts the pushes, as two of the three are conditional; both ways out then pop exactly that
    // many.
    int32_t holders = 0;
    GC_PushHolder(self);
    ++holders;
    if (locals != nullptr)
    {
        GC_PushHolder(locals);
        ++holders;
    }
    // Bit 1 of the code's flags asks for an arguments object. It is built after the locals are
    // held, since building it allocates.
    if ((code->m_flags & 1u) != 0)
    {
        MakeArgumentsObject(&arguments, method, argc, args, false);
        GC_PushHolder(arguments.pObj);
        ++holders;
    }
    // The state is read once, so Leave matches Enter even when profiling is switched during the
    // call.
    const bool profiling = g_Profiler.m_active;
    if (profiling)
        g_Profiler.Enter(1, code->m_index);
    try
    {
        VM_Execute(code, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), result, locals,
                   argc, args, Kind(&arguments) == VALUE_OBJECT ? &arguments : nullptr, nullptr);
    }
    catch (...)
    {
        // The profiler and the holder stack are unwound before the exception goes on, or later
        // calls would work on shifted stacks.
        if (profiling)
            g_Profiler.Leave();
        GC_PopHolders(holders);
        throw;
    }
    if (profiling)
        g_Profiler.Leave();
    GC_PopHolders(holders);
    // Bit 2 always keeps the locals. Bit 1 keeps them too, unless the caller asks for freeing:
    // with flags of 1, JS_Call keeps the locals and an accessor call frees them, while with flags
    // of 0 both free them.
    const bool keepLocals = (code->m_flags & 2u) != 0 || (!freeLocalsAlways && (code->m_flags & 1u) != 0);
    if (locals != nullptr && !keepLocals)
        GC_FreeObject(locals, false);
}

// Calls the function object of an accessor slot with the object as self and other.
void CallAccessorFunction(ZVObjectBase* object, ZVObjectBase* function, RValue* out, int32_t argc, RValue* args)
{
    // An object of another kind is not called, and out stays as the caller prepared it.
    if (function->m_kind != OBJECT_KIND_METHOD)
        return;
    CScriptRef* method = static_cast<CScriptRef*>(function);
    if (CCode* code = ScriptCodeOf(method))
    {
        RunScript(method, code, object, object, out, argc, args, true);
        return;
    }
    if (method->m_nativeFunction != nullptr)
    {
        GC_PushHolder(object);
        try
        {
            method->m_nativeFunction(*out, reinterpret_cast<CInstance*>(object), reinterpret_cast<CInstance*>(object),
                                     argc, args);
        }
        catch (...)
        {
            GC_PopHolders(1);
            throw;
        }
        GC_PopHolders(1);
        return;
    }
    // The last form is a raw function pointer stored as a property of the function object. The
    // read gives a plain copy of a pointer, so nothing has to be released.
    RValue entry;
    JS_GetOwnProperty(function, &entry, "[[Call_Cpp_Builtin]]");
    if (Kind(&entry) == VALUE_PTR && entry.ptr != nullptr)
    {
        typedef void (*CppBuiltin)(ZVObjectBase* object, int32_t flag, RValue* value);
        CppBuiltin call = reinterpret_cast<CppBuiltin>(entry.ptr);
        // This form has a single value parameter for both directions: a setter call passes its
        // argument there, and a getter call passes the place for the result.
        call(object, 0, argc > 0 ? args : out);
    }
}
} // namespace

// ---- Reads ----

void JS_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    // The result is overwritten, not released, so out must not own a value. What comes back is a
    // plain copy, and a caller that keeps it must count it first.
    MakeUnset(out);
    if (object == nullptr || object->m_propertyMap == nullptr)
        return;
    // This lookup adds the name when it is new, so reading a property can enlarge the name table.
    // An object without a map returns before that.
    RValue* cell = OwnCell(object, VarNames_FindOrAdd(name));
    if (cell != nullptr)
        *out = *cell;
}

// Asks about this object alone, although the callback may come from a prototype. The result is a
// plain copy, and an accessor is returned as it is.
void JS_GetViaCallback(ZVObjectBase* object, RValue* out, const char* name)
{
    MakeUnset(out);
    ObjectGetOwnPropertyFn read = ReadCallbackFrom(object);
    if (read != nullptr)
        read(object, out, name);
}

void JS_GetProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    // An accessor found on the way is returned itself, with no getter run. The result is owned, so
    // the caller must release it.
    Walk(object, out, name);
    AddReference(out);
}

void JS_Get(ZVObjectBase* object, RValue* out, const char* name)
{
    RValue found;
    Walk(object, &found, name);
    // The getter runs with the object the read started from, even if the accessor sits on a
    // prototype, so it sees that object's own values.
    if (IsAccessorValue(&found))
    {
        // JS_CallGetter releases out before the call, so out must hold a valid value by then. It
        // also stays undefined when the accessor has no getter.
        SetUndefined(out);
        if (AccessorSlotSet(found.pObj, 0))
            JS_CallGetter(object, out, &found);
        return;
    }
    *out = found;
    AddReference(out);
}

int32_t JS_NameId(JSNameKey* key)
{
    // Nothing has changed since the id was last found right: the check below would pass again (or
    // find the same id afresh).
    if (key->generation == g_VarNamesGeneration && key->newFormat == g_VarNamesNewFormat)
        return key->id;
    // Recorded before either outcome. The generation is stored only once an id is confirmed, and
    // the shortcut above needs both to match.
    key->newFormat = g_VarNamesNewFormat;
    if (key->id >= 0)
    {
        // Compared in place: the names are short, and a library call costs more than the loop.
        const char* named = VarNames_NameOf(key->id);
        const char* wanted = key->name;
        if (named != nullptr)
            for (;; ++named, ++wanted)
            {
                if (*named != *wanted)
                    break;
                if (*named == 0)
                {
                    key->generation = g_VarNamesGeneration;
                    return key->id;
                }
            }
    }
    key->id = VarNames_FindOrAdd(key->name);
    key->generation = key->id >= 0 ? g_VarNamesGeneration : 0; // a failed add is tried again
    return key->id;
}

// Gives what JS_Get gives, but finds the name's id once and probes each map by number. The text is
// used only for objects with a callback of their own.
void JS_GetByKey(ZVObjectBase* object, RValue* out, JSNameKey* key)
{
    VariableId id = VARIABLE_NONE;
    bool named = false; // the id is found when the first own-map object is met, as that read would
    RValue found;
    MakeUnset(&found);
    int32_t depth = 0;
    for (ZVObjectBase* at = object; at != nullptr && depth < kChainLimit; ++depth, at = at->m_prototype)
    {
        ObjectGetOwnPropertyFn read = ReadCallbackFrom(at);
        if (read == nullptr)
            break;
        // Only the default reader can be replaced by the direct probe; another callback may keep
        // values outside the map and has to be asked by name.
        if (read == JS_GetOwnProperty)
        {
            // JS_GetOwnProperty's own lookup, with the id it would find.
            MakeUnset(&found);
            if (!named && at->m_propertyMap != nullptr)
            {
                id = JS_NameId(key);
                named = true;
                // No map has ever held the name: every probe on the chain would miss.
                if (!ObjectCellIdEverMade(id))
                    id = VARIABLE_NONE;
            }
            if (at->m_propertyMap != nullptr && id >= 0)
                if (RValue* cell = OwnCell(at, id))
                    found = *cell;
        }
        else
            read(at, &found, key->name);
        if (Kind(&found) != VALUE_UNSET)
            break;
    }
    if (IsAccessorValue(&found))
    {
        SetUndefined(out);
        if (AccessorSlotSet(found.pObj, 0))
            JS_CallGetter(object, out, &found);
        return;
    }
    *out = found;
    AddReference(out);
}

bool JS_HasProperty(ZVObjectBase* object, const char* name)
{
    // The copy found is plain and needs no release. A property that holds undefined counts as
    // present, and an accessor counts without its getter being run.
    RValue found;
    Walk(object, &found, name);
    return Kind(&found) != VALUE_UNSET;
}

// False means that the key was not handled, and out is then untouched. For arrays the answer is
// always true, with undefined standing for a missing element.
bool JS_GetByValueKey(RValue* objectValue, RValue* key, RValue* out)
{
    if (Kind(objectValue) != VALUE_OBJECT || objectValue->pObj == nullptr)
        return false;
    ZVObjectBase* object = objectValue->pObj;
    if (HasClass(object, "Array"))
    {
        if (Kind(key) == VALUE_UNDEFINED)
        {
            Release(out);
            return true;
        }
        // The index is worked out before out is released, so key and out may be the same value.
        const int32_t index = ValueToInt32(key);
        ZVObjectBase* elements = JSArray_Elements(object);
        Release(out);
        // A negative or too large index leaves the undefined that Release has just set.
        if (elements != nullptr && index >= 0 && uint32_t(index) < elements->m_slotCount)
            AssignValue(out, &elements->m_slots[index]);
        return true;
    }
    if (Kind(key) != VALUE_STRING || key->pRefString == nullptr)
        return false;
    // Looks in the object's own map without walking the prototypes, and without adding an unknown
    // name to the table.
    RValue* cell = OwnCell(object, VarNames_Find(key->pRefString->Get()));
    if (cell == nullptr || Kind(cell) == VALUE_UNSET)
        return false;
    AssignValue(out, cell);
    return true;
}

// ---- Writes, definitions, deletion ----

bool JS_CanPut(ZVObjectBase* object, const char* name)
{
    if (object == nullptr)
        return false;
    RValue own;
    // The tests run from the object outwards: its own accessor or value decides first, then what
    // it inherits, and last whether it may take new properties.
    JS_GetViaCallback(object, &own, name);
    if (IsAccessorValue(&own))
        return AccessorSlotSet(own.pObj, 1);
    // An own property holding undefined is treated as missing here, so its writable bit is not
    // consulted.
    if (Kind(&own) != VALUE_UNSET && Kind(&own) != VALUE_UNDEFINED)
        return (own.flags & PROPERTY_WRITABLE) != 0;
    if (object->m_prototype == nullptr)
        return object->IsExtensible();
    RValue inherited;
    Walk(object, &inherited, name);
    const uint32_t kind = Kind(&inherited);
    if (kind == VALUE_UNSET || kind == VALUE_UNDEFINED || IsAccessorValue(&inherited))
        return object->IsExtensible();
    // A read-only value on a prototype also blocks the write, although the write would have
    // created a separate property on this object.
    return (inherited.flags & PROPERTY_WRITABLE) != 0;
}

void JS_Put(ZVObjectBase* object, RValue* value, const char* name, bool throwFlag)
{
    // A refused write is silent unless the caller asked for an error.
    if (!JS_CanPut(object, name))
    {
        if (throwFlag)
            ReportScriptError("NoMessage");
        return;
    }
    RValue own;
    JS_GetViaCallback(object, &own, name);
    if (Kind(&own) != VALUE_UNSET && !IsAccessorValue(&own))
    {
        RValue descriptor = *value;
        // A plain write changes the value and keeps the property's attributes, so a hidden
        // property stays hidden.
        descriptor.flags = own.flags;
        // Arrays and argument objects are tried first because a name such as 3 means a slot in
        // their element store, not an entry in the map.
        if (HasClass(object, "Array"))
            JSArray_PutByName(object, &descriptor, name);
        else if (HasClass(object, "Arguments"))
            Arguments_PutByName(object, &descriptor, name);
        else
            DefineCallbackFrom(object)(object, name, &descriptor, throwFlag);
        return;
    }
    RValue found;
    Walk(object, &found, name);
    // The accessor may be the object's own or inherited. Either way the setter gets this object as
    // self, and nothing is stored here.
    if (IsAccessorValue(&found))
    {
        JS_CallSetter(object, value, &found);
        return;
    }
    RValue descriptor = *value;
    // A property made by plain assignment starts enumerable, configurable and writable.
    descriptor.flags = kAllAttributes;
    DefineCallbackFrom(object)(object, name, &descriptor, throwFlag);
}

// Returns 1 when the definition is accepted, even if nothing had to change. A refusal gives 0, or
// 2 when throwFlag is set, which leaves the response to the caller.
int JS_DefineOwnProperty(ZVObjectBase* object, const char* name, RValue* descriptor, bool throwFlag)
{
    if (object == nullptr)
        return throwFlag ? 2 : 0;
    const int refused = throwFlag ? 2 : 0;
    GC_PushHolder(object);
    // The destructor takes the holder off again on each of the many returns below, and when an
    // exception passes through.
    struct PopHolder
    {
        ~PopHolder() { GC_PopHolders(1); }
    } pop;

    RValue current;
    JS_GetViaCallback(object, &current, name);
    const uint32_t currentKind = Kind(&current);
    // A property that holds undefined is handled like a missing one: it needs an extensible
    // object, and the descriptor's flags replace the old ones without further checks.
    if (currentKind == VALUE_UNSET || currentKind == VALUE_UNDEFINED)
    {
        if (!object->IsExtensible())
            return refused;
        WriteNamed(object, name, descriptor, descriptor->flags);
        return 1;
    }
    // A descriptor without a value is accepted and changes nothing, its flags included.
    if (Kind(descriptor) == VALUE_UNSET)
        return 1;
    const uint32_t now = current.flags;
    const uint32_t wanted = descriptor->flags;
    // Same value and same attributes need no store, so even a locked property accepts being
    // defined again as it is.
    if (SameKindAndValue(&current, descriptor) && (now & kAllAttributes) == (wanted & kAllAttributes))
        return 1;

    const bool configurable = (now & PROPERTY_CONFIGURABLE) != 0;
    // A property that is not configurable can become neither configurable nor enumerable again.
    if (!configurable)
    {
        if ((wanted & PROPERTY_CONFIGURABLE) != 0)
            return refused;
        if ((wanted & PROPERTY_ENUMERABLE) != 0 && (now & PROPERTY_ENUMERABLE) == 0)
            return refused;
    }
    uint32_t flags = wanted;
    const bool currentAccessor = IsAccessorValue(&current);
    const bool descriptorAccessor = IsAccessorValue(descriptor);
    // Turning a value into an accessor or back needs a configurable property. It can lose
    // enumerability but not gain it: a hidden property defined with all three attributes ends up
    // configurable and writable only.
    if (currentAccessor != descriptorAccessor)
    {
        if (!configurable)
            return refused;
        if ((now & PROPERTY_ENUMERABLE) == 0)
            flags &= ~PROPERTY_ENUMERABLE;
    }
    else if (currentAccessor)
        ReportScriptError("these are both accessors i guess??");
    else if (!configurable && (now & PROPERTY_WRITABLE) == 0)
    {
        // A locked read-only property can neither be made writable nor take another value.
        if ((wanted & PROPERTY_WRITABLE) != 0 || !SameKindAndValue(&current, descriptor))
            return refused;
    }

    // The name normally has an id by now. When the search finds none, the property is added by
    // name instead.
    const VariableId id = VarNames_Find(name);
    if (id < 0)
        object->AddValueProperty(name, descriptor, wanted);
    else
        StoreCell(object, object->GetOrCreateSlot(id), descriptor, flags);
    return 1;
}

int JS_DefineProperty(ZVObjectBase* object, const char* name, RValue* descriptor, bool throwFlag)
{
    // Uses the object's own rules where it or a prototype has a define callback, so callers should
    // prefer this to JS_DefineOwnProperty.
    return DefineCallbackFrom(object)(object, name, descriptor, throwFlag);
}

void JS_DeleteOwnProperty(ZVObjectBase* object, RValue* out, const char* name, bool strict)
{
    // The result is optional. An old value in out is released first, so out must be valid when
    // given.
    auto answer = [out](bool b) {
        if (out == nullptr)
            return;
        Release(out);
        out->val = b ? 1.0 : 0.0;
        out->kind = VALUE_BOOL;
    };
    int32_t index = 0;
    // The empty name is kept out because IndexName reads it as 0, and deleting it would otherwise
    // clear the first element.
    if (name != nullptr && *name != 0 && (HasClass(object, "Array") || HasClass(object, "Arguments")) &&
        IndexName(name, &index))
    {
        ZVObjectBase* elements = JSArray_Elements(object);
        if (elements == nullptr || uint32_t(index) >= elements->m_slotCount)
        {
            answer(false);
            return;
        }
        // The element becomes undefined but its slot stays: deleting index 1 of three elements
        // leaves the length at 3.
        Release(&elements->m_slots[index]);
        answer(true);
        return;
    }
    RValue* cell = object != nullptr && name != nullptr ? OwnCell(object, VarNames_Find(name)) : nullptr;
    if (cell != nullptr && Kind(cell) != VALUE_UNSET)
    {
        if ((cell->flags & PROPERTY_CONFIGURABLE) == 0)
        {
            // The answer is stored before the report, so out is filled even if the report does not
            // return here.
            answer(false);
            if (strict)
                ReportScriptError("Trying to delete a non-configurable variable in a strict mode script.");
            return;
        }
        if (KindHoldsReference(cell->kind))
            FreeValue(cell);
        // The cell stays in the map and is only marked absent, which the readers treat as no
        // property. A later write can use it again.
        MakeUnset(cell);
        answer(true);
        return;
    }
    // Deleting something that does not exist counts as success.
    answer(true);
}

// ---- Accessors and calls ----

bool IsAccessorValue(const RValue* value)
{
    // The kind of the object pointed to decides, so an ordinary object value is not taken for an
    // accessor.
    return Kind(value) == VALUE_OBJECT && value->pObj != nullptr && value->pObj->m_kind == OBJECT_KIND_ACCESSOR_PAIR;
}

// Builds the pair read by the functions above, with the getter in slot 0 and the setter in slot 1.
// The new object is held only until the return, so the caller has to store or hold it before
// anything else can collect.
ZVObjectBase* JS_NewAccessorObject(const RValue* getter, const RValue* setter)
{
    ZVObjectBase* accessor = AllocObjectBase(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR_PAIR, true);
    GC_PushHolder(accessor);
    const RValue* parts[2] = {getter, setter};
    for (int32_t i = 0; i < 2; ++i)
    {
        RValue* cell = &accessor->m_slots[i];
        // The cell must be valid before AssignValue writes to it. A half that was not given stays
        // unset, which AccessorSlotSet reads as missing.
        MakeUnset(cell);
        if (parts[i] == nullptr || Kind(parts[i]) == VALUE_UNSET)
            continue;
        AssignValue(cell, parts[i]);
        if (Kind(cell) == VALUE_OBJECT)
        {
            // The new kind keeps IsAccessorValue and other tests for plain objects from matching
            // the function in the slot; AccessorFunction accepts it.
            cell->kind = VALUE_ACCESSOR;
            if (cell->pObj != nullptr)
                ObjectWriteBarrier(accessor, cell->pObj);
        }
    }
    GC_PopHolders(1);
    return accessor;
}

void JS_CallGetter(ZVObjectBase* object, RValue* out, RValue* accessor)
{
    if (!IsAccessorValue(accessor))
        return;
    // The function is fetched before out is released, because out and accessor may be the same
    // value.
    ZVObjectBase* function = AccessorFunction(accessor->pObj, 0);
    Release(out);
    if (function == nullptr)
        return;
    CallAccessorFunction(object, function, out, 0, nullptr);
}

void JS_CallSetter(ZVObjectBase* object, RValue* value, RValue* accessor)
{
    if (!IsAccessorValue(accessor))
        return;
    // Without a setter nothing is called and the accessor stays as it is: callers pass the
    // property's own cell, which must not lose its accessor over a refused write.
    ZVObjectBase* function = AccessorFunction(accessor->pObj, 1);
    if (function == nullptr)
        return;
    // A setter's return value is dropped, but it may own a reference and so is released on both
    // ways out.
    RValue result;
    SetUndefined(&result);
    try
    {
        CallAccessorFunction(object, function, &result, 1, value);
    }
    catch (...)
    {
        Release(&result);
        throw;
    }
    Release(&result);
}

// Returns 2 when an exception is pending after the call and 0 otherwise. An object that is not a
// method is skipped with the same status, and result is left alone.
int32_t JS_Call(ZVObjectBase* self, ZVObjectBase* other, RValue* result, ZVObjectBase* methodObject, int32_t argc,
                RValue* args)
{
    if (methodObject == nullptr || methodObject->m_kind != OBJECT_KIND_METHOD)
        return g_ExceptionPending ? 2 : 0;
    CScriptRef* method = static_cast<CScriptRef*>(methodObject);
    // A method bound to an object runs with that object as self whatever the caller passed; other
    // is not changed.
    if (Kind(&method->m_boundSelf) == VALUE_OBJECT && method->m_boundSelf.pObj != nullptr)
        self = method->m_boundSelf.pObj;

    if (CCode* code = ScriptCodeOf(method))
    {
        // Parameters beyond the given arguments read as undefined.
        int32_t count = argc;
        RValue* padded = nullptr;
        const VariableId lengthId = LengthId();
        RValue* lengthCell = lengthId >= 0 ? OwnCell(method, lengthId) : nullptr;
        if (lengthCell != nullptr && IsNumericKind(lengthCell->kind))
        {
            const double length = ValueToReal(lengthCell);
            // With a length of 3 and one argument, count becomes 3: entry 0 is the given value and
            // entries 1 and 2 are undefined. The upper bound limits the allocation, and a length
            // outside it means no padding.
            if (length > double(argc) && length < 65536.0)
            {
                count = int32_t(length);
                // The list gets plain copies of the given arguments, so for the length of the call
                // it stands in for the caller's array. Only the added entries belong to it.
                padded = static_cast<RValue*>(MEM_ALLOC(uint64_t(count) * sizeof(RValue)));
                for (int32_t i = 0; i < count; ++i)
                    if (i < argc)
                        padded[i] = args[i];
                    else
                        SetUndefined(&padded[i]);
            }
        }
        try
        {
            RunScript(method, code, self, other, result, count, padded != nullptr ? padded : args, false);
        }
        catch (...)
        {
            // Done on an exception as well: the script may have replaced or freed a given
            // argument, and the caller's array would then hold stale values. Added entries may
            // have been assigned and are released.
            if (padded != nullptr)
            {
                for (int32_t i = 0; i < count; ++i)
                    if (i < argc)
                        args[i] = padded[i];
                    else
                        Release(&padded[i]);
                MEM_FREE(padded);
            }
            throw;
        }
        if (padded != nullptr)
        {
            // The given arguments go back to their owner as the code left them.
            for (int32_t i = 0; i < count; ++i)
                if (i < argc)
                    args[i] = padded[i];
                else
                    Release(&padded[i]);
            MEM_FREE(padded);
        }
    }
    else if (method->m_nativeFunction != nullptr)
    {
        // Native functions start with an undefined result, so one that writes nothing returns
        // undefined. The script branch passes result on as it came.
        Release(result);
        GC_PushHolder(self);
        try
        {
            method->m_nativeFunction(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other),
                                     argc, args);
        }
        catch (...)
        {
            GC_PopHolders(1);
            throw;
        }
        GC_PopHolders(1);
    }
    else if (method->m_nativeEntry != nullptr)
    {
        // This form takes pointers to the arguments, so what it changes lands in the caller's
        // array. Up to 16 pointers fit on the stack; a longer list is allocated and freed on both
        // ways out.
        RValue* pointers[16];
        RValue** list = argc <= 16 ? pointers : static_cast<RValue**>(MEM_ALLOC(uint64_t(argc) * sizeof(RValue*)));
        for (int32_t i = 0; i < argc; ++i)
            list[i] = &args[i];
        Release(result);
        GC_PushHolder(self);
        try
        {
            method->m_nativeEntry(self, other, result, argc, list);
        }
        catch (...)
        {
            GC_PopHolders(1);
            if (list != pointers)
                MEM_FREE(list);
            throw;
        }
        GC_PopHolders(1);
        if (list != pointers)
            MEM_FREE(list);
    }
    return g_ExceptionPending ? 2 : 0;
}

int32_t JS_CallValue(ZVObjectBase* self, RValue* result, RValue* value, int32_t argc, RValue* args)
{
    // Status 1 tells the caller that the value cannot be called, which JS_Call itself would not
    // report.
    if (Kind(value) != VALUE_OBJECT || value->pObj == nullptr || value->pObj->m_kind != OBJECT_KIND_METHOD)
        return 1;
    return JS_Call(self, self, result, value->pObj, argc, args);
}

int32_t JS_Construct(RValue* out, ZVObjectBase* constructor, int32_t argc, RValue* args)
{
    Release(out);
    JS_InitObject(out);
    ZVObjectBase* object = out->pObj;
    // Slot 0 of the constructor holds the prototype for the objects it makes. Without one the new
    // object keeps the prototype from JS_InitObject.
    if (constructor != nullptr && constructor->m_slots != nullptr && constructor->m_slotCount > 0 &&
        Kind(&constructor->m_slots[0]) == VALUE_OBJECT && constructor->m_slots[0].pObj != nullptr)
    {
        object->m_prototype = constructor->m_slots[0].pObj;
        ObjectWriteBarrier(object, object->m_prototype);
    }
    // Only script constructors are run here. For anything else the linked, empty object is already
    // the result.
    if (constructor == nullptr || constructor->m_kind != OBJECT_KIND_METHOD ||
        ScriptCodeOf(static_cast<CScriptRef*>(constructor)) == nullptr)
        return 0;
    // What the constructor returns is released unused; out keeps the object made above.
    RValue ignored;
    SetUndefined(&ignored);
    // The object is held for the whole call, in addition to being stored in out.
    GC_PushHolder(object);
    int32_t status;
    try
    {
        status = JS_Call(object, object, &ignored, constructor, argc, args);
    }
    catch (...)
    {
        GC_PopHolders(1);
        Release(&ignored);
        throw;
    }
    GC_PopHolders(1);
    Release(&ignored);
    return status;
}

// ---- Arguments and the element store ----

ZVObjectBase* JSArray_Elements(ZVObjectBase* object)
{
    // The element store sits in slot 1, so an object with fewer than two slots has none. Callers
    // take null to mean that names go to the property map.
    if (object == nullptr || object->m_slots == nullptr || object->m_slotCount < 2)
        return nullptr;
    const RValue* slot = &object->m_slots[1];
    return Kind(slot) == VALUE_OBJECT ? slot->pObj : nullptr;
}

void MakeArgumentsObject(RValue* out, ZVObjectBase* method, int32_t argc, RValue* args, bool strict)
{
    Release(out);
    // Two slots: slot 1 holds the element store.
    ZVObjectBase* arguments = AllocObjectBase(2, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    // The whole capacity is cleared, which can be more than the two slots asked for, so no slot
    // holds stray data.
    for (uint32_t i = 0; i < arguments->m_slotCapacity; ++i)
        MakeUnset(&arguments->m_slots[i]);
    // The plain set-up comes first, as the class name and read callback set below have to replace
    // the plain ones.
    JS_PlainObjectSetup(arguments);
    out->pObj = arguments;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    GC_PushHolder(arguments);
    arguments->m_className = "Arguments";
    arguments->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    arguments->m_getOwnProperty = Arguments_GetOwnProperty;
    // The length is the number of arguments passed in here, even when the store below gets more
    // slots than that.
    arguments->AddRealProperty("length", double(argc), kHiddenAttributes);

    int32_t methodLength = 0;
    if (method != nullptr)
    {
        RValue length;
        // This read returns an owned value, which is why it is released once the number is taken.
        // A length that is not positive or is 65536 or more counts as 0.
        JS_GetProperty(method, &length, "length");
        if (IsNumericKind(length.kind))
        {
            const double d = ValueToReal(&length);
            methodLength = d > 0 && d < 65536.0 ? int32_t(d) : 0;
        }
        if (Kind(&length) != VALUE_UNSET)
            Release(&length);
    }
    // One slot per argument or declared parameter, whichever is more: one argument to a method
    // with a length of 3 gives three slots, the last two undefined.
    const int32_t slots = methodLength > argc ? methodLength : argc;
    ZVObjectBase* elements = AllocObjectBase(uint32_t(slots), VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    for (uint32_t i = 0; i < elements->m_slotCapacity; ++i)
        SetUndefined(&elements->m_slots[i]);
    // The slot was unset until now, so it is written directly with nothing to free; the barrier
    // then reports the link.
    arguments->m_slots[1].pObj = elements;
    arguments->m_slots[1].flags = 0;
    arguments->m_slots[1].kind = VALUE_OBJECT;
    ObjectWriteBarrier(arguments, elements);

    // The elements are counted copies, so a later write to an argument object does not change the
    // caller's args.
    for (int32_t i = argc - 1; i >= 0; --i)
        StoreCell(elements, &elements->m_slots[i], &args[i], kAllAttributes);

    // The callee entry leads back to the running function. The local value is not counted, and the
    // definition stores its own counted copy.
    if (!strict && method != nullptr)
    {
        RValue callee;
        callee.pObj = method;
        callee.flags = kHiddenAttributes;
        callee.kind = VALUE_OBJECT;
        JS_DefineProperty(arguments, "callee", &callee, false);
    }
    GC_PopHolders(1);
}

void Arguments_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    int32_t index = 0;
    ZVObjectBase* elements = JSArray_Elements(object);
    // An index inside the store is answered from there. One past the end, like any other name, is
    // looked up in the property map.
    if (elements != nullptr && name != nullptr && IndexName(name, &index) && uint32_t(index) < elements->m_slotCount)
    {
        *out = elements->m_slots[index];
        return;
    }
    JS_GetOwnProperty(object, out, name);
}

void Arguments_PutByName(ZVObjectBase* object, RValue* value, const char* name)
{
    int32_t index = 0;
    ZVObjectBase* elements = JSArray_Elements(object);
    if (elements != nullptr && name != nullptr && IndexName(name, &index))
    {
        // The store has as many slots as the call had arguments (or parameters); a write past
        // them grows it as an array store grows.
        if (uint32_t(index) < elements->m_slotCount)
            StoreCell(elements, &elements->m_slots[index], value, kAllAttributes);
        else
            JSArray_SetElement(elements, index, value);
        return;
    }
    // Names that are not indices are ordinary properties and take the define path.
    DefineCallbackFrom(object)(object, name, value, false);
}

void JSArray_PutByName(ZVObjectBase* object, RValue* value, const char* name)
{
    int32_t index = 0;
    ZVObjectBase* elements = JSArray_Elements(object);
    if (elements != nullptr && name != nullptr && IndexName(name, &index))
    {
        // Differs from the argument version in that an existing element is stored by the same
        // routine as a new one, so it gets the hidden attributes.
        JSArray_SetElement(elements, index, value);
        return;
    }
    DefineCallbackFrom(object)(object, name, value, false);
}

// Works on the element store itself and not on the array object that owns it. A negative index or
// a missing store is ignored.
void JSArray_SetElement(ZVObjectBase* elements, int32_t index, const RValue* value)
{
    if (elements == nullptr || index < 0)
        return;
    GC_PushHolder(elements);
    if (uint32_t(index) >= elements->m_slotCapacity || elements->m_slots == nullptr)
    {
        // Capacity grows by half, or to just what the index needs: from 8, index 8 gives 12 and
        // index 20 gives 21. The second rule also covers an empty store, where half as much again
        // is still 0.
        uint64_t capacity = uint64_t(elements->m_slotCapacity) * 3 / 2;
        if (capacity < uint64_t(index) + 1)
            capacity = uint64_t(index) + 1;
        void* grown = MemoryManager_ReAlloc(elements->m_slots, capacity * sizeof(RValue), __FILE__, __LINE__);
        // When memory runs out the old block and its count stay as they were, and the write is
        // dropped.
        if (grown == nullptr)
        {
            GC_PopHolders(1);
            return;
        }
        elements->m_slots = static_cast<RValue*>(grown);
        // Fresh memory has no valid kinds, and both Release and StoreCell look at a cell's old
        // kind before writing.
        for (uint64_t i = elements->m_slotCapacity; i < capacity; ++i)
            MakeUnset(&elements->m_slots[i]);
        elements->m_slotCapacity = uint32_t(capacity);
    }
    if (uint32_t(index) >= elements->m_slotCount)
    {
        // Slots skipped by the write become undefined elements: with 2 elements, a write to index
        // 5 fills 2 to 4 and makes the count 6.
        for (uint32_t i = elements->m_slotCount; i < uint32_t(index); ++i)
            Release(&elements->m_slots[i]);
        elements->m_slotCount = uint32_t(index) + 1;
    }
    StoreCell(elements, &elements->m_slots[index], value, kHiddenAttributes);
    GC_PopHolders(1);
}

int32_t JSArray_GetLength(ZVObjectBase* object)
{
    ZVObjectBase* elements = JSArray_Elements(object);
    return elements != nullptr ? int32_t(elements->m_slotCount) : 0;
}

void JSArray_SetLength(ZVObjectBase* object, int32_t length)
{
    ZVObjectBase* elements = JSArray_Elements(object);
    if (elements == nullptr || length < 0)
        return;
    // Shrinking frees the cut elements and marks them absent but keeps the capacity, so growing
    // again needs no new block.
    if (uint32_t(length) < elements->m_slotCount)
    {
        for (uint32_t i = uint32_t(length); i < elements->m_slotCount; ++i)
        {
            if (KindHoldsReference(elements->m_slots[i].kind))
                FreeValue(&elements->m_slots[i]);
            MakeUnset(&elements->m_slots[i]);
        }
        elements->m_slotCount = uint32_t(length);
        return;
    }
    if (uint32_t(length) > elements->m_slotCount)
    {
        RValue undefined;
        SetUndefined(&undefined);
        // Storing undefined in the last slot lets JSArray_SetElement do the growing and fill the
        // gap before it.
        JSArray_SetElement(elements, length - 1, &undefined);
    }
}

int JSArray_DefineByName(ZVObjectBase* object, const char* name, RValue* descriptor, bool throwFlag)
{
    int32_t index = 0;
    ZVObjectBase* elements = JSArray_Elements(object);
    // An empty name would be read as index 0, so it is sent to the property map instead.
    if (elements != nullptr && name != nullptr && *name != 0 && IndexName(name, &index))
    {
        // For an element only the value counts; the descriptor's flags and throwFlag have no
        // effect.
        JSArray_SetElement(elements, index, descriptor);
        return 1;
    }
    return JS_DefineOwnProperty(object, name, descriptor, throwFlag);
}

void JSArray_PutByValue(ZVObjectBase* object, RValue* key, RValue* value)
{
    // A string key may be an index or a property name, so it goes through the name route. Other
    // keys are converted to a number, and a negative one is ignored by the store.
    if (Kind(key) == VALUE_STRING && key->pRefString != nullptr)
    {
        JSArray_PutByName(object, value, key->pRefString->Get());
        return;
    }
    const int32_t index = ValueToInt32(key);
    JSArray_SetElement(JSArray_Elements(object), index, value);
}

void JSArray_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name)
{
    // Arrays and argument objects share one layout, with the elements in slot 1, so one reader
    // serves both.
    Arguments_GetOwnProperty(object, out, name);
}

bool JS_IsArrayValue(const RValue* value)
{
    return Kind(value) == VALUE_OBJECT && HasClass(value->pObj, "Array");
}

// ---- Descriptors ----

bool IsAccessorDescriptor(const RValue* descriptor) { return IsAccessorValue(descriptor); }
// Unset here means that the descriptor gives neither a value nor an accessor. An undefined value
// is still a value, so it makes a data descriptor.
bool IsGenericDescriptor(const RValue* descriptor) { return Kind(descriptor) == VALUE_UNSET; }
bool IsDataDescriptor(const RValue* descriptor)
{
    return !IsAccessorDescriptor(descriptor) && !IsGenericDescriptor(descriptor);
}

bool JS_SameValue(const RValue* a, const RValue* b)
{
    // Compares the raw 64 bits. Two strings with equal text in different blocks are therefore not
    // the same, unlike in SameKindAndValue, and 0 and -0 differ as reals.
    return Kind(a) == Kind(b) && a->v64 == b->v64;
}

// Turns an object with fields such as value, writable or get into the value-plus-flags form that
// the define functions take. Returns 0 on success and 1 for null or contradictory input, with out
// left unset. On success out owns its value.
int32_t ToPropertyDescriptor(ZVObjectBase* object, RValue* out)
{
    MakeUnset(out);
    if (object == nullptr)
        return 1;
    uint32_t flags = 0;
    bool hasValue = false;
    bool hasWritable = false;
    RValue field;
    // Read with JS_Get, so inherited fields and getters count. Ownership of the result passes to
    // out, which is why this field is not released.
    JS_Get(object, &field, "value");
    if (Kind(&field) != VALUE_UNSET)
    {
        *out = field;
        out->flags = 0;
        hasValue = true;
    }
    static const struct
    {
        const char* name;
        uint32_t bit;
    } bits[] = {{"enumerable", PROPERTY_ENUMERABLE}, {"configurable", PROPERTY_CONFIGURABLE}, {"writable", PROPERTY_WRITABLE}};
    for (const auto& b : bits)
    {
        JS_Get(object, &field, b.name);
        if (Kind(&field) == VALUE_UNSET)
            continue;
        // For the conflict test below it matters that writable is present, even when it is false.
        if (b.bit == PROPERTY_WRITABLE)
            hasWritable = true;
        if (JS_ToBoolean(&field))
            flags |= b.bit;
        Release(&field);
    }
    RValue getter, setter;
    JS_Get(object, &getter, "get");
    JS_Get(object, &setter, "set");
    const bool hasGetter = Kind(&getter) != VALUE_UNSET;
    const bool hasSetter = Kind(&setter) != VALUE_UNSET;
    auto callableOrUndefined = [](const RValue* v) {
        return Kind(v) == VALUE_UNSET || Kind(v) == VALUE_UNDEFINED || JS_IsCallable(v);
    };
    int32_t status = 0;
    // Each half must be callable, undefined or absent, and an accessor cannot be combined with
    // value or writable.
    if (!callableOrUndefined(&getter) || !callableOrUndefined(&setter) ||
        ((hasGetter || hasSetter) && (hasValue || hasWritable)))
        status = 1;
    else if (hasGetter || hasSetter)
    {
        // The pair takes its own copies of both halves, so the ones read here are still released
        // at the end.
        ZVObjectBase* accessor = JS_NewAccessorObject(&getter, &setter);
        out->pObj = accessor;
        out->kind = VALUE_OBJECT;
    }
    else if (!hasValue && flags != 0)
        SetUndefined(out);
    // Flags go only on a descriptor that holds something. With no value and no true attribute, out
    // stays unset and generic.
    if (Kind(out) != VALUE_UNSET)
        out->flags = flags;
    // Release leaves undefined behind, which would pass for a data descriptor, so the value is
    // then marked absent.
    if (status != 0 && Kind(out) != VALUE_UNSET)
        Release(out), MakeUnset(out);
    if (hasGetter)
        Release(&getter);
    if (hasSetter)
        Release(&setter);
    return status;
}

void FromPropertyDescriptor(const RValue* descriptor, RValue* out)
{
    Release(out);
    // No descriptor gives undefined and not an empty object.
    if (Kind(descriptor) == VALUE_UNSET || Kind(descriptor) == VALUE_UNDEFINED)
        return;
    JS_InitObject(out);
    ZVObjectBase* object = out->pObj;
    GC_PushHolder(object);
    if (IsAccessorValue(descriptor))
    {
        // Slot 0 becomes get and slot 1 becomes set. The function is presented as an ordinary
        // object, without the accessor kind its slot carries, and a missing half shows as
        // undefined.
        for (int32_t slot = 0; slot < 2; ++slot)
        {
            RValue part;
            SetUndefined(&part);
            ZVObjectBase* function = AccessorFunction(descriptor->pObj, slot);
            if (function != nullptr)
            {
                part.pObj = function;
                part.kind = VALUE_OBJECT;
            }
            object->AddValueProperty(slot == 0 ? "get" : "set", &part, kAllAttributes);
        }
    }
    else
    {
        RValue value = *descriptor;
        // These flags belong to the new value field. The described property's own flags are still
        // read from descriptor for the fields below.
        value.flags = kAllAttributes;
        object->AddValueProperty("value", &value, kAllAttributes);
        object->AddBoolProperty("writable", (descriptor->flags & PROPERTY_WRITABLE) != 0, kAllAttributes);
    }
    object->AddBoolProperty("enumerable", (descriptor->flags & PROPERTY_ENUMERABLE) != 0, kAllAttributes);
    object->AddBoolProperty("configurable", (descriptor->flags & PROPERTY_CONFIGURABLE) != 0, kAllAttributes);
    GC_PopHolders(1);
}

// ---- Other ----

json_object* JS_ObjectToJson(ZVObjectBase* object)
{
    // A null object gives an empty JSON object and not null. The caller owns the result and has to
    // put it back.
    json_object* json = json_object_new_object();
    if (object == nullptr || object->m_propertyMap == nullptr)
        return json;
    for (auto& e : *object->m_propertyMap)
    {
        const RValue* cell = e.value;
        // Deleted properties still have a cell in the map and are skipped here, as are methods.
        // The prototypes are not visited.
        if (Kind(cell) == VALUE_UNSET || (Kind(cell) == VALUE_OBJECT && cell->pObj != nullptr &&
                                          cell->pObj->m_kind == OBJECT_KIND_METHOD))
            continue;
        const char* name = VarNames_NameOf(e.key);
        // The JSON object takes over the reference to the value added, so nothing is released
        // here.
        if (name != nullptr)
            json_object_object_add(json, name, Json_FromValue(cell));
    }
    return json;
}

// Makes the next LengthId search again, which is needed when ids may have been handed out anew.
void JS_ResetLengthId() { s_lengthId = -1; }

// Writes one or two units and returns how many, so out needs room for two. For 0x1F600, taking off
// 0x10000 leaves 0xF600, whose upper bits 0x3D give 0xD83D; the low ten bits 0x200 give 0xDE00.
int32_t Utf16_Encode(uint16_t* out, uint32_t c)
{
    if (c > 0xFFFF)
    {
        out[0] = uint16_t(0xD800 | (((c - 0x10000) >> 10) & 0x3FF));
        // The subtraction is not needed for this half, because the low ten bits of 0x10000 are
        // zero.
        out[1] = uint16_t(0xDC00 | (c & 0x3FF));
        return 2;
    }
    out[0] = uint16_t(c);
    return 1;
}
