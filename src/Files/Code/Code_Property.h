// Named properties of script objects with attribute rules (enumerable, configurable, writable),
// accessor properties of the script runtime, calls of method objects, "Arguments" objects and the
// element store that "Arguments" and "Array" class objects share.
//
// Read callbacks hand out a plain copy of the cell (no reference added). The chain reads
// JS_GetProperty and JS_Get hand out counted copies that the caller releases.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"

class CInstance;
class CScriptRef;
struct json_object;

// ---- Reads ----

// Own property from the property map; out unset when absent.
void JS_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name);
// The first read callback at the object or above it on the chain, called with the object.
void JS_GetViaCallback(ZVObjectBase* object, RValue* out, const char* name);
// Along the prototype chain, without accessor handling; a counted copy, or unset.
void JS_GetProperty(ZVObjectBase* object, RValue* out, const char* name);
// Along the prototype chain; an accessor's getter is called. A counted copy, or unset.
void JS_Get(ZVObjectBase* object, RValue* out, const char* name);
bool JS_HasProperty(ZVObjectBase* object, const char* name);
// A property name whose registry id is remembered between reads (a static of the caller).
struct JSNameKey
{
    const char* name;
    int32_t id = -1;
    // The registry's generation and format when id was last found right for name (which stays
    // the key's own); 0: never.
    uint64_t generation = 0;
    bool newFormat = false;
};
// The key's id: the remembered one while the registry still names it so, else found (or added)
// afresh, as a read by the name would.
int32_t JS_NameId(JSNameKey* key);
// JS_Get with the name's id found once: objects read through their own property map are looked up
// by the id, any other read callback is given the name.
void JS_GetByKey(ZVObjectBase* object, RValue* out, JSNameKey* key);
// JS_GetByKey's answer without its work, where the chain is made of plain objects (each with
// JS_GetOwnProperty as its own read callback), the key's id is current and what is found is no
// accessor: out gets a plain copy (no reference added) or unset, and true. False, with nothing
// done, where any of that does not hold: JS_GetByKey must answer.
// Inline: a method call makes two such looks.
inline bool JS_PeekByKey(ZVObjectBase* object, RValue* out, const JSNameKey* key)
{
    // A current key: JS_NameId would hand back key->id and change nothing.
    if (key->generation != g_VarNamesGeneration || key->newFormat != g_VarNamesNewFormat)
        return false;
    // Every object on the chain reads through its own map: a null callback takes the first one
    // above it (or the map read), so each set one must be the map read. Longer chains are
    // JS_GetByKey's (its walk is bounded by the chain limit).
    constexpr int32_t kPeekDepth = 16;
    int32_t depth = 0;
    for (const ZVObjectBase* at = object; at != nullptr; at = at->m_prototype)
    {
        const ObjectGetOwnPropertyFn read = at->m_getOwnProperty;
        if ((read != nullptr && read != JS_GetOwnProperty) || ++depth > kPeekDepth)
            return false;
    }
    const VariableId id = ObjectCellIdEverMade(key->id) ? key->id : VARIABLE_NONE;
    if (id >= 0)
        for (ZVObjectBase* at = object; at != nullptr; at = at->m_prototype)
        {
            if (at->m_propertyMap == nullptr)
                continue;
            if (const RValue* cell = at->FindSlot(id); cell != nullptr && (cell->kind & KIND_MASK) != VALUE_UNSET)
            {
                // An accessor's getter is JS_GetByKey's to call.
                if ((cell->kind & KIND_MASK) == VALUE_OBJECT && cell->pObj != nullptr &&
                    cell->pObj->m_kind == OBJECT_KIND_ACCESSOR_PAIR)
                    return false;
                *out = *cell;
                return true;
            }
        }
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    return true;
}
// Two JS_PeekByKey looks on one object in one walk of its chain: true with both answers, or false
// (nothing done) where either look would decline.
inline bool JS_PeekTwoByKey(ZVObjectBase* object, const JSNameKey* firstKey, RValue* first, const JSNameKey* secondKey,
                            RValue* second)
{
    if (firstKey->generation != g_VarNamesGeneration || firstKey->newFormat != g_VarNamesNewFormat ||
        secondKey->generation != g_VarNamesGeneration || secondKey->newFormat != g_VarNamesNewFormat)
        return false;
    // An id found (or never made) is done with: VARIABLE_NONE.
    VariableId firstId = ObjectCellIdEverMade(firstKey->id) ? firstKey->id : VARIABLE_NONE;
    VariableId secondId = ObjectCellIdEverMade(secondKey->id) ? secondKey->id : VARIABLE_NONE;
    first->v64 = 0;
    first->flags = 0;
    first->kind = VALUE_UNSET;
    second->v64 = 0;
    second->flags = 0;
    second->kind = VALUE_UNSET;
    // A set cell that is no accessor is the answer; an accessor is JS_GetByKey's to call.
    const auto look = [](ZVObjectBase* at, VariableId* id, RValue* out) {
        const RValue* cell = at->FindSlot(*id);
        if (cell == nullptr || (cell->kind & KIND_MASK) == VALUE_UNSET)
            return true;
        if ((cell->kind & KIND_MASK) == VALUE_OBJECT && cell->pObj != nullptr &&
            cell->pObj->m_kind == OBJECT_KIND_ACCESSOR_PAIR)
            return false;
        *out = *cell;
        *id = VARIABLE_NONE;
        return true;
    };
    // Every object on the chain must read through its own map (see JS_PeekByKey), those above the
    // cells found too.
    constexpr int32_t kPeekDepth = 16;
    int32_t depth = 0;
    for (ZVObjectBase* at = object; at != nullptr; at = at->m_prototype)
    {
        const ObjectGetOwnPropertyFn read = at->m_getOwnProperty;
        if ((read != nullptr && read != JS_GetOwnProperty) || ++depth > kPeekDepth)
            return false;
        if (at->m_propertyMap == nullptr)
            continue;
        if (firstId >= 0 && !look(at, &firstId, first))
            return false;
        if (secondId >= 0 && !look(at, &secondId, second))
            return false;
    }
    return true;
}
// By a string key (ordinary objects) or an index (class "Array"); true when something was read.
bool JS_GetByValueKey(RValue* objectValue, RValue* key, RValue* out);

// ---- Writes, definitions, deletion ----

bool JS_CanPut(ZVObjectBase* object, const char* name);
void JS_Put(ZVObjectBase* object, RValue* value, const char* name, bool throwFlag);
// The descriptor is one value: a data value or an accessor object, with the attribute bits in
// its flags word; unset is a generic descriptor. 1 written or already equal; refused: 2 with the
// throw flag, else 0.
int JS_DefineOwnProperty(ZVObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);
// The first define callback on the chain (JS_DefineOwnProperty when there is none).
int JS_DefineProperty(ZVObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);
// out becomes a bool: true when deleted or absent.
void JS_DeleteOwnProperty(ZVObjectBase* object, RValue* out, const char* name, bool strict);

// ---- Accessors and calls ----

// An accessor object of the runtime (object kind 2): slot 0 the getter, slot 1 the setter.
ZVObjectBase* JS_NewAccessorObject(const RValue* getter, const RValue* setter);
bool IsAccessorValue(const RValue* value);
void JS_CallGetter(ZVObjectBase* object, RValue* out, RValue* accessor);
// Calls the setter with the one value; an accessor without a setter calls nothing.
void JS_CallSetter(ZVObjectBase* object, RValue* value, RValue* accessor);
// Calls a method object. Returns 2 when a script exception is pending after the call, else 0.
int32_t JS_Call(ZVObjectBase* self, ZVObjectBase* other, RValue* result, ZVObjectBase* method, int32_t argc,
                RValue* args);
// JS_Call with other = self when value is a method object; else 1.
int32_t JS_CallValue(ZVObjectBase* self, RValue* result, RValue* value, int32_t argc, RValue* args);
// A plain object whose prototype is the constructor's first slot, run through the constructor.
int32_t JS_Construct(RValue* out, ZVObjectBase* constructor, int32_t argc, RValue* args);

// ---- Arguments and the element store ----

void MakeArgumentsObject(RValue* out, ZVObjectBase* method, int32_t argc, RValue* args, bool strict);
void Arguments_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name);
void Arguments_PutByName(ZVObjectBase* object, RValue* value, const char* name);
void JSArray_PutByName(ZVObjectBase* object, RValue* value, const char* name);
// Stores a counted copy (flags 6), growing the store to 1.5 times or to index + 1.
void JSArray_SetElement(ZVObjectBase* elements, int32_t index, const RValue* value);
// The element store of an "Arguments" or "Array" object (its slot 1), or null.
ZVObjectBase* JSArray_Elements(ZVObjectBase* object);
int32_t JSArray_GetLength(ZVObjectBase* object);
void JSArray_SetLength(ZVObjectBase* object, int32_t length);
int JSArray_DefineByName(ZVObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);
void JSArray_PutByValue(ZVObjectBase* object, RValue* key, RValue* value);
void JSArray_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name);
bool JS_IsArrayValue(const RValue* value);

// ---- Descriptors ----

bool IsDataDescriptor(const RValue* descriptor);
bool IsAccessorDescriptor(const RValue* descriptor);
bool IsGenericDescriptor(const RValue* descriptor);
bool JS_SameValue(const RValue* a, const RValue* b);
// Reads "value", "enumerable", "configurable", "writable", "get" and "set" of a descriptor object;
// 0 done, 1 an invalid combination.
int32_t ToPropertyDescriptor(ZVObjectBase* object, RValue* out);
void FromPropertyDescriptor(const RValue* descriptor, RValue* out);

// ---- Other ----

// A JSON object of the own properties (unset values and methods left out).
json_object* JS_ObjectToJson(ZVObjectBase* object);
// Forgets the cached variable id of "length" (the global object was released).
void JS_ResetLengthId();

// A position in a text: start, current position and length.
struct TextCursor
{
    const char* start;
    const char* current;
    int32_t length;
};
// Writes c as one UTF-16 unit or a surrogate pair; returns the units written.
int32_t Utf16_Encode(uint16_t* out, uint32_t c);
