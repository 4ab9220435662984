// Variables by name (global, instance and struct) and the collector's controls.
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"

namespace
{
// The name's id for reading: a built-in variable's index, else its registry id, else none.
VariableId ReadId(const char* name)
{
    if (name == nullptr) return VARIABLE_NONE;
    const int32_t builtin = FindBuiltinVariable(name);
    // A built-in wins over a script name spelled the same; code that wants the script's own id has
    // to ask VarNames_Find. Index 0 is valid, hence the test for 0 or more.
    if (builtin >= 0) return builtin;
    return VarNames_Find(name);
}

// Adds an unknown name to the registry, which ReadId does not do, so merely reading names does not
// grow it. The name must not be null: the callers test it first.
VariableId WriteId(const char* name)
{
    const int32_t builtin = FindBuiltinVariable(name);
    return builtin >= 0 ? builtin : VarNames_FindOrAdd(name);
}

// Picks the built-ins that belong to an instance. F_VariableGlobalGet answers undefined for such a
// name and F_VariableGlobalSet ignores the write.
bool IsInstanceBuiltin(const char* name)
{
    const int32_t builtin = name != nullptr ? FindBuiltinVariable(name) : -1;
    return builtin >= 0 && builtin < g_InstanceBuiltinCount;
}

// Built-in getters and setters, and the global object's cells, go through the variable reader.
bool ReaderPath(ZVObjectBase* object, VariableId id)
{
    return object == g_GlobalObject || id <= g_InstanceBuiltinCount;
}

// score, lives, room and the other global built-ins live behind their getters and setters, not in a
// cell of the global object: compiled code reaches them so, and so must a name.
const BuiltinVariable* GlobalBuiltin(ZVObjectBase* object, VariableId id)
{
    // With counts of 40 and 100, ids 40 to 99 of the global object qualify. Null for any other id
    // or object sends the caller down the ordinary path.
    if (object != g_GlobalObject || id < g_InstanceBuiltinCount || id >= g_BuiltinVariableCount) return nullptr;
    return &g_BuiltinVariables[id];
}

// False means that no value was delivered, and out may then still hold what it held before.
// Callers therefore start it as unset.
bool ReadVariable(ZVObjectBase* object, CInstance* self, VariableId id, RValue* out)
{
    if (const BuiltinVariable* builtin = GlobalBuiltin(object, id))
        return builtin->getter != nullptr && builtin->getter(self, ARRAY_INDEX_WHOLE, out);
    return Variable_GetValue(object, id, ARRAY_INDEX_WHOLE, out, false, false);
}

// A global built-in that cannot be set is reported to the script and nothing is stored; a value
// put in a cell instead would not be seen by reads, which go to the getter.
void WriteVariable(ZVObjectBase* object, CInstance* self, VariableId id, RValue* value)
{
    if (const BuiltinVariable* builtin = GlobalBuiltin(object, id))
    {
        if (builtin->canSet && builtin->setter != nullptr)
            builtin->setter(self, ARRAY_INDEX_WHOLE, value);
        else
            ReportScriptError("unable to set built in variable %s\n", BuiltinVariable_NameOf(id));
        return;
    }
    Variable_SetValue(object, id, ARRAY_INDEX_WHOLE, value);
}

// An own cell, without making a property map where none is.
RValue* OwnCell(ZVObjectBase* object, VariableId id)
{
    // A null object is allowed, which lets callers pass m_prototype without a test.
    if (object == nullptr || object->m_propertyMap == nullptr) return nullptr;
    RValue* const* cell = object->m_propertyMap->FindValue(id);
    return cell != nullptr ? *cell : nullptr;
}

// A struct or method argument is its own target; anything else is an instance target.
ZVObjectBase* TargetOf(CInstance* self, CInstance* other, RValue* args)
{
    if ((args[0].kind & KIND_MASK) == VALUE_OBJECT) return args[0].pObj;
    InstanceIterator it;
    InstanceIterator_Begin(&it, ArgToInt32(args, 0), self, other);
    // The first match is the target even where the argument stands for several instances; null
    // comes back when none match.
    return InstanceIterator_Next(&it);
}

// Scripts must see undefined, not the internal unset mark that a failed read leaves behind.
void UnsetToUndefined(RValue& result)
{
    if ((result.kind & KIND_MASK) == VALUE_UNSET) SetUndefined(&result);
}

// Read into a scratch value: whether the read succeeds and gives a value that is set.
bool ReadsSet(ZVObjectBase* object, CInstance* self, VariableId id)
{
    // Starts as unset, so a read that succeeds without delivering anything counts as not set. It
    // is freed below because a read can put a string or an array in it.
    RValue scratch;
    scratch.v64 = 0;
    scratch.flags = 0;
    scratch.kind = VALUE_UNSET;
    const bool read = ReadVariable(object, self, id, &scratch);
    const bool set = (scratch.kind & KIND_MASK) != VALUE_UNSET;
    FreeValue(&scratch);
    return read && set;
}

// Tries the name under its built-in index first and then under its registry id, since a struct may
// hold a member named like a built-in. Instances are asked by reading, which reaches getters;
// other objects by looking for a cell in themselves and in one prototype.
bool ObjectHas(ZVObjectBase* object, CInstance* self, const char* name)
{
    VariableId id = ReadId(name);
    if (id == VARIABLE_NONE) return false;
    // A global built-in has one place to look, its getter, so the two passes are skipped.
    if (GlobalBuiltin(object, id) != nullptr) return ReadsSet(object, self, id);
    for (int pass = 0; pass < 2; ++pass)
    {
        if (object->m_kind == OBJECT_KIND_INSTANCE)
        {
            if (ReadsSet(object, self, id)) return true;
        }
        else if (OwnCell(object, id) != nullptr || OwnCell(object->m_prototype, id) != nullptr)
            return true;
        // An id that was not a built-in's has no second form, so the search ends after one pass.
        if (!VariableId_IsBuiltin(id)) return false;
        id = VarNames_Find(name);
        if (id == VARIABLE_NONE) return false;
    }
    return false;
}

// The instance and struct writes; the old value goes into result when asked.
void SetByName(RValue& result, CInstance* self, CInstance* other, RValue* args, bool oldIntoResult)
{
    const char* name = ArgToString(args, 1);
    // Refused before the target is looked up, so an internal name is an error even where no target
    // exists.
    if (name != nullptr && strncmp(name, "@@", 2) == 0)
    {
        ReportScriptError("illegal to use internal names (names that start with @@)");
        return;
    }
    ZVObjectBase* object = TargetOf(self, other, args);
    if (object == nullptr || name == nullptr) return;
    const VariableId id = WriteId(name);
    if (ReaderPath(object, id))
    {
        // The old value has to be read before WriteVariable runs; read afterwards it would be the
        // new one.
        if (oldIntoResult)
        {
            FreeValue(&result);
            result.kind = VALUE_UNSET;
            ReadVariable(object, self, id, &result);
            UnsetToUndefined(result);
        }
        WriteVariable(object, self, id, &args[2]);
        return;
    }
    // One push, one pop: a return added between them would leave the holder behind.
    GC_PushHolder(object);
    // From here on the slot exists, even for a name the object never had; the old value of such a
    // name is then handed out as undefined if the new cell is unset.
    RValue* cell = object->GetOrCreateSlot(id);
    if (oldIntoResult)
    {
        // Copied before Value_SetElement replaces what the cell holds.
        AssignValue(&result, cell);
        UnsetToUndefined(result);
    }
    Value_SetElement(cell, &args[2], object, ARRAY_INDEX_WHOLE);
    GC_PopHolders(1);
}
} // namespace

void F_VariableGlobalExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    bool exists = false;
    const VariableId id = ReadId(ArgToString(args, 0));
    // A name that was never registered cannot exist, and one whose value is unset counts as
    // missing too.
    if (id != VARIABLE_NONE) exists = ReadsSet(g_GlobalObject, self, id);
    FreeValue(&result);
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.v64 = exists ? 1 : 0;
}

void F_VariableGlobalGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    FreeValue(&result);
    result.kind = VALUE_UNSET;
    const char* name = ArgToString(args, 0);
    if (!IsInstanceBuiltin(name))
    {
        const VariableId id = ReadId(name);
        if (id != VARIABLE_NONE) ReadVariable(g_GlobalObject, self, id, &result);
    }
    UnsetToUndefined(result);
}

void F_VariableGlobalSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const char* name = ArgToString(args, 0);
    if (name == nullptr || IsInstanceBuiltin(name)) return;
    WriteVariable(g_GlobalObject, self, WriteId(name), &args[1]);
}

void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    bool exists = false;
    const char* name = ArgToString(args, 1);
    if ((args[0].kind & KIND_MASK) == VALUE_OBJECT)
        exists = name != nullptr && ObjectHas(args[0].pObj, self, name);
    else if (name != nullptr)
    {
        InstanceIterator it;
        InstanceIterator_Begin(&it, ArgToInt32(args, 0), self, other);
        // The exists test comes first, so the walk ends with the first instance that has the name.
        for (CInstance* inst; !exists && (inst = InstanceIterator_Next(&it)) != nullptr; InstanceIterator_Advance(&it))
        {
            // self or other may be a struct: only live instances carry the flags.
            const bool live = inst->m_kind != OBJECT_KIND_INSTANCE || (inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0;
            if (live) exists = ObjectHas(inst, self, name);
        }
    }
    FreeValue(&result);
    result.kind = VALUE_BOOL;
    result.flags = 0;
    result.v64 = exists ? 1 : 0;
}

void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    FreeValue(&result);
    result.kind = VALUE_UNSET;
    ZVObjectBase* object = TargetOf(self, other, args);
    const VariableId id = ReadId(ArgToString(args, 1));
    if (object != nullptr && id != VARIABLE_NONE)
    {
        if (ReaderPath(object, id))
            ReadVariable(object, self, id, &result);
        else
        {
            // Only one prototype level is consulted.
            RValue* cell = OwnCell(object, id);
            // An own cell hides the prototype's cell of the same name, whatever its value.
            if (cell == nullptr) cell = OwnCell(object->m_prototype, id);
            if (cell != nullptr) Value_GetElement(&result, cell, object, ARRAY_INDEX_WHOLE, false, false);
        }
    }
    UnsetToUndefined(result);
}

void F_VariableInstanceSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetByName(result, self, other, args, false);
}

void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetByName(result, self, other, args, false);
    // Answers the new value. It is copied from the argument, so it is given even when SetByName
    // found no target.
    AssignValue(&result, &args[2]);
}

// Answers the value from before the write, or undefined where the target had none.
void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetByName(result, self, other, args, true);
}

void F_VariableStructRemove(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    ZVObjectBase* object = TargetOf(self, other, args);
    const char* name = ArgToString(args, 1);
    VariableId id = ReadId(name);
    if (object == nullptr || id == VARIABLE_NONE || object->m_propertyMap == nullptr) return;
    RValue* cell = OwnCell(object, id);
    // ReadId prefers the built-in index, so a member named like a built-in is found on this second
    // try. id is replaced as well, because Remove below needs the key under which the cell was
    // found.
    if (cell == nullptr)
    {
        id = VarNames_Find(name);
        cell = id != VARIABLE_NONE ? OwnCell(object, id) : nullptr;
    }
    // The prototype is not consulted: removing a name that the target merely inherits does
    // nothing.
    if (cell == nullptr) return;
    // The order matters: the contents are released while the cell is still in use, the map forgets
    // the cell, and then the cell goes back to the pool. Returned earlier, it could be handed out
    // again while the map still pointed at it.
    FreeValue(cell);
    SetUndefined(cell);
    object->m_propertyMap->Remove(id);
    ++g_ObjectMapVersion;
    ValueCellPool_Free(cell, nullptr);
}

void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    ZVObjectBase* object = TargetOf(self, other, args);
    // -1 means no target and 0 a target without a property map, so a script can tell the two
    // apart.
    double count = -1.0;
    if (object != nullptr) count = object->m_propertyMap != nullptr ? double(object->m_propertyMap->m_count) : 0.0;
    SetRealValue(&result, count);
}

void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    ZVObjectBase* object = TargetOf(self, other, args);
    FreeValue(&result);
    // Made before the checks, so a call without a target answers an empty array and not undefined.
    SetNewArrayValue(&result);
    if (object == nullptr || object->m_propertyMap == nullptr) return;
    const PropertyMap& map = *object->m_propertyMap;
    // Counts names apart from slots, which keeps the array free of gaps: names in slots 2 and 5
    // land at 0 and 1. Their order is that of the table's slots.
    int32_t index = 0;
    for (int32_t slot = 0; slot < map.m_capacity; ++slot)
    {
        const PropertyMap::Entry& e = map.m_elements[slot];
        // A zero hash marks an empty slot.
        if (e.hash == 0) continue;
        RValue name;
        SetUndefined(&name);
        InitStringValue(&name, VarNames_NameOf(e.key));
        Array_SetElement(&result, &name, object, index++);
        FreeValue(&name);
    }
}

// ---- Collector ----

void F_GcCollect(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    // The next collector step collects even while the collector is disabled.
    g_GCCollectRequested = true;
    g_GCPlannedGeneration = 3;
}

void F_GcEnable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    g_GCEnabled = ArgToBool(args, 0);
}

void F_GcIsEnabled(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    SetRealValue(&result, g_GCEnabled ? 1.0 : 0.0);
}

void F_GcGetStats(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    GCStats stats;
    // The figures are taken before the result struct and its array are created, so making those
    // cannot change them.
    GC_GetStats(&stats);
    FreeValue(&result);
    SetNewObjectValue(&result);
    ZVObjectBase* s = result.pObj;
    // Held until the last property is in; the single pop at the end matches this push.
    GC_PushHolder(s);
    const uint32_t attributes = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    s->AddRealProperty("objects_touched", stats.objectsTouched, attributes);
    s->AddRealProperty("objects_collected", stats.objectsCollected, attributes);
    s->AddRealProperty("traversal_time", stats.traversalTime, attributes);
    s->AddRealProperty("collection_time", stats.collectionTime, attributes);
    s->AddRealProperty("gc_frame", stats.gcFrame, attributes);
    s->AddRealProperty("generation_collected", stats.generationCollected, attributes);
    s->AddRealProperty("num_generations", double(GC_GENERATION_COUNT), attributes);
    RValue counts;
    SetUndefined(&counts);
    SetNewArrayValue(&counts);
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g)
    {
        RValue n;
        SetRealValue(&n, stats.objectsInGeneration[g]);
        Array_SetElement(&counts, &n, s, g);
    }
    s->AddValueProperty("num_objects_in_generation", &counts, attributes);
    FreeValue(&counts);
    GC_PopHolders(1);
}

void F_GcTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    const int64_t budget = ArgToInt64(args, 0);
    // A negative budget becomes 0, so -5 is read back as 0 by F_GcGetTargetFrameTime.
    g_GCTimeBudget = budget < 0 ? 0 : budget;
}

void F_GcGetTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
{
    FreeValue(&result);
    result.kind = VALUE_INT64;
    result.flags = 0;
    result.v64 = g_GCTimeBudget;
}
