/*
 * Turns variable names into numeric ids, and reads, writes, saves and loads the values those ids
 * stand for. Ids below VARIABLE_FIRST_SCRIPT are positions in the built-in table, where the
 * instance entries run a getter or setter; higher ids select slots in objects. The access
 * functions take an id together with an object, the global object, the scope chain or a numeric
 * target, and leave the work on a single cell to Value_GetElement and Value_SetElement. The
 * built-in table has to be filled before names are resolved, since a name missing from it would be
 * registered as a script variable. The save block depends on ids alone, so it fits only a program
 * with the same number of globals.
 */
#include "Files/Code/Code_Variable.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Run/Run_Console.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// ---- Registries ----

namespace
{
// Two maps of this type differ in who owns the keys: the script map frees its copies through
// FreeNameMap, while the built-in map borrows the names in g_BuiltinVariables and is simply
// deleted.
typedef HashMap<const char*, int32_t> NameMap;

// The map owns its key copies (freed when the map goes).
NameMap* s_varNameMap = nullptr;
PointerList s_varNameList = {nullptr, 0, 0, 8};
// A name matched in this list gives its bare position as the id, without VARIABLE_FIRST_SCRIPT
// added.
PointerList s_loadedVarNameList = {nullptr, 0, 0, 8};
// A second numbering over the same id range as s_varNameList: both start at VARIABLE_FIRST_SCRIPT,
// and g_VarNamesNewFormat decides which of the two names an id.
char** s_globalVarNames = nullptr;
int32_t s_globalVarNameCount = 0;

// Meant for a map whose keys are its own copies. Given the built-in map, it would free names that
// g_BuiltinVariables still holds.
void FreeNameMap(NameMap* map)
{
    if (map == nullptr)
        return;
    for (auto& e : *map)
        MemoryManager_Free(const_cast<char*>(e.key));
    delete map;
}

// Creates the map on first use, so names can be added before VarNames_Reset or after
// VarNames_FreeAll.
NameMap* VarNameMap()
{
    if (s_varNameMap == nullptr)
        s_varNameMap = new NameMap(128);
    return s_varNameMap;
}

// Frees the texts as well as the array, so the list must own what it holds. A capacity above 0
// leaves an empty list with that much room; 0 leaves it with no array.
void PointerList_Empty(PointerList* list, int32_t capacity)
{
    for (int32_t i = 0; i < list->count; ++i)
        MemoryManager_Free(list->items[i]);
    MemoryManager_Free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
    if (capacity > 0)
    {
        list->items = static_cast<char**>(MEM_ALLOC(uint64_t(capacity) * sizeof(char*)));
        list->capacity = capacity;
    }
}

// Never shrinks the list. When no memory is to be had it returns false with the list's fields
// unchanged.
bool PointerList_Reserve(PointerList* list, int32_t capacity)
{
    if (capacity <= list->capacity)
        return true;
    void* block = list->items;
    MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(char*), __FILE__, __LINE__);
    if (block == nullptr)
        return false;
    list->items = static_cast<char**>(block);
    // The added slots are nulled because VarNames_LinkName frees whatever stands at the position
    // it is about to fill.
    for (int32_t i = list->capacity; i < capacity; ++i)
        list->items[i] = nullptr;
    list->capacity = capacity;
    return true;
}

// The last mapping of a name wins. The map stores its own copy of the text, so the caller keeps
// ownership of name, and the generation goes up even when just the id changes.
void MapInsert(const char* name, VariableId id)
{
    ++g_VarNamesGeneration;
    NameMap* map = VarNameMap();
    NameMap::Entry* existing = map->Find(name);
    if (existing != nullptr)
    {
        existing->value = id; // keep the key copy already there
        return;
    }
    map->Insert(StringDuplicate(name), id);
}
} // namespace

bool g_VarNamesNewFormat = true;
uint64_t g_VarNamesGeneration = 1;
LocalVarNames* g_LocalVarNameTable = nullptr;
int32_t g_LocalVarNameCount = 0;

// Fills the first hole before appending: with items a, null, c the pointer lands at 1 and count
// stays 3. A stored pointer belongs to the list from then on; -1 means the list could not grow and
// did not take it.
int32_t PointerList_AddInFreeSlot(PointerList* list, char* pointer)
{
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i] == nullptr)
        {
            list->items[i] = pointer;
            return i;
        }
    if (list->count >= list->capacity)
    {
        // A list without a growth step still grows by 8, as a step of 0 would leave no room for
        // the write below.
        const int32_t step = list->growStep > 0 ? list->growStep : 8;
        if (!PointerList_Reserve(list, list->capacity + step))
            return -1;
    }
    list->items[list->count] = pointer;
    return list->count++;
}

// Ids handed out earlier no longer have a name after this, because numbering restarts with the
// emptied list. The built-in table and s_globalVarNames keep their content.
void VarNames_Reset(int32_t loadedCapacity, int32_t nameCapacity)
{
    ++g_VarNamesGeneration;
    PointerList_Empty(&s_loadedVarNameList, loadedCapacity);
    PointerList_Empty(&s_varNameList, nameCapacity);
    FreeNameMap(s_varNameMap);
    s_varNameMap = new NameMap(128);
}

// A pure lookup: it neither registers the name nor consults the built-in table.
VariableId VarNames_Find(const char* name)
{
    if (name == nullptr || s_varNameMap == nullptr)
        return VARIABLE_NONE;
    const int32_t* id = s_varNameMap->FindValue(name);
    return id != nullptr ? *id : VARIABLE_NONE;
}

// The map is asked before the built-in table, so a mapping made with VarNames_AddMapping can
// override a built-in of the same name. A name found in neither place is registered; the first one
// in an empty list gets VARIABLE_FIRST_SCRIPT itself.
VariableId VarNames_FindOrAdd(const char* name)
{
    if (name == nullptr)
        return VARIABLE_NONE;
    const int32_t* found = VarNameMap()->FindValue(name);
    if (found != nullptr)
        return *found;
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0)
        return builtin;
    ++g_VarNamesGeneration;
    // List and map each get a copy of the name, since PointerList_Empty and FreeNameMap free them
    // separately.
    const int32_t index = PointerList_AddInFreeSlot(&s_varNameList, StringDuplicate(name));
    if (index < 0)
        return VARIABLE_NONE;
    const VariableId id = VARIABLE_FIRST_SCRIPT + index;
    MapInsert(name, id);
    return id;
}

// Unlike VarNames_FindOrAdd, this searches the loaded list first and appends new names at the end
// without filling holes, so new ids follow the order in which names are linked.
VariableId VarNames_LinkName(const char* name)
{
    if (name == nullptr)
        return VARIABLE_NONE;
    for (int32_t i = 0; i < s_loadedVarNameList.count; ++i)
        if (s_loadedVarNameList.items[i] != nullptr && strcmp(s_loadedVarNameList.items[i], name) == 0)
            return i;
    // A mapping to a negative id counts as no mapping: the search goes on, and registering the
    // name below replaces that id.
    const int32_t* found = VarNameMap()->FindValue(name);
    if (found != nullptr && *found >= 0)
        return *found;
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0)
        return builtin;
    const int32_t index = s_varNameList.count;
    // The loader sizes the list for the whole chunk; grow anyway rather than write past it.
    if (index >= s_varNameList.capacity && !PointerList_Reserve(&s_varNameList, s_varNameList.capacity + 8))
        return VARIABLE_NONE;
    ++g_VarNamesGeneration;
    MemoryManager_Free(s_varNameList.items[index]);
    s_varNameList.items[index] = StringDuplicate(name);
    if (s_varNameList.count < index + 1)
        s_varNameList.count = index + 1;
    const VariableId id = VARIABLE_FIRST_SCRIPT + index;
    MapInsert(name, id);
    return id;
}

// Type -6 puts the built-in table first. That matters for a name that is also in the loaded list
// or the map, which VarNames_LinkName would answer with the other id.
VariableId VarNames_IndexOf(const char* name, int32_t instanceType)
{
    if (instanceType == -6)
    {
        const int32_t builtin = FindBuiltinVariable(name);
        if (builtin >= 0)
            return builtin;
    }
    return VarNames_LinkName(name);
}

// Touches the map alone, not s_varNameList. This is why VarNames_NameOf and VarNames_ScriptIdEnd
// also walk the map.
void VarNames_AddMapping(const char* name, VariableId id)
{
    if (name != nullptr)
        MapInsert(name, id);
}

// Never registers anything: for kinds 0, 1, 2 and 4 an unknown name gives VARIABLE_NONE, and for
// other kinds a script name does so even when it is known.
VariableId VarNames_FindForType(const char* name, int32_t kind)
{
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0)
        return builtin;
    if (kind == 0 || kind == 1 || kind == 2 || kind == 4)
        return VarNames_Find(name);
    return VARIABLE_NONE;
}

// Numbers names by their position in s_globalVarNames, independently of the map and s_varNameList.
// The array grows by one entry per new name and has no holes, so a position stays valid until
// VarNames_FreeAll.
VariableId GlobalVarNames_FindOrAdd(const char* name)
{
    if (name == nullptr)
        return VARIABLE_NONE;
    const int32_t builtin = FindBuiltinVariable(name);
    if (builtin >= 0)
        return builtin;
    for (int32_t i = 0; i < s_globalVarNameCount; ++i)
        if (s_globalVarNames[i] != nullptr && strcmp(s_globalVarNames[i], name) == 0)
            return VARIABLE_FIRST_SCRIPT + i;
    ++g_VarNamesGeneration;
    void* block = s_globalVarNames;
    MemoryManager_ReAllocPtr(&block, uint64_t(s_globalVarNameCount + 1) * sizeof(char*), __FILE__, __LINE__);
    if (block == nullptr)
        return VARIABLE_NONE;
    s_globalVarNames = static_cast<char**>(block);
    s_globalVarNames[s_globalVarNameCount] = StringDuplicate(name);
    return VARIABLE_FIRST_SCRIPT + s_globalVarNameCount++;
}

// Never returns null; ids without a name give a placeholder text. A real name is the registry's
// own copy, so it must not be freed and does not outlive a reset.
const char* VarNames_NameOf(VariableId id)
{
    if (id < VARIABLE_FIRST_SCRIPT)
        return BuiltinVariable_NameOf(id);
    const int32_t index = id - VARIABLE_FIRST_SCRIPT;
    if (g_VarNamesNewFormat)
    {
        if (index < s_varNameList.count && s_varNameList.items[index] != nullptr)
            return s_varNameList.items[index];
        // Reached for ids that came in through VarNames_AddMapping without a list entry. It
        // compares every entry until one fits, so it costs more than the list lookup.
        if (s_varNameMap != nullptr)
            for (auto& e : *s_varNameMap)
                if (e.value == id)
                    return e.key;
        return "<unknown variable>";
    }
    if (index < s_globalVarNameCount && s_globalVarNames[index] != nullptr)
        return s_globalVarNames[index];
    return "<unknown variable>";
}

// One past the highest script id in use. With VARIABLE_FIRST_SCRIPT at 100000, three listed names
// give 100003, and an extra mapping to 100010 raises that to 100011.
VariableId VarNames_ScriptIdEnd()
{
    if (!g_VarNamesNewFormat) return VARIABLE_FIRST_SCRIPT + s_globalVarNameCount;
    VariableId end = VARIABLE_FIRST_SCRIPT + s_varNameList.count;
    if (s_varNameMap != nullptr)
        for (auto& e : *s_varNameMap)
            if (e.value >= end) end = e.value + 1;
    return end;
}

namespace
{
// Relies on g_LocalVarNameCount counting just the entries already filled in, which also holds
// after a load that stopped early.
void FreeLocalTable()
{
    for (int32_t i = 0; i < g_LocalVarNameCount; ++i)
    {
        LocalVarNames& r = g_LocalVarNameTable[i];
        for (int32_t j = 0; j < r.localCount; ++j)
            MemoryManager_Free(r.locals[j]);
        MemoryManager_Free(r.locals);
        MemoryManager_Free(r.name);
    }
    MemoryManager_Free(g_LocalVarNameTable);
    g_LocalVarNameTable = nullptr;
    g_LocalVarNameCount = 0;
}

// Copies the bytes because p need not be aligned for a 32-bit read.
uint32_t ReadWord(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

char* CopyImageText(uint32_t offset)
{
    const char* text = GameData_String(offset);
    return text != nullptr ? StringDuplicate(text) : nullptr;
}
} // namespace

// The section is a count word followed by the entries: a word with the number of locals, a word
// with the offset of the name, then 8 bytes per local. An entry with 2 locals thus takes 8 + 16 =
// 24 bytes. The old table is dropped first; the result is true when every announced entry was
// read, and entries read before a stop are kept.
bool VarNames_LoadFromChunk(const uint8_t* section, uint32_t length)
{
    FreeLocalTable();
    // No section or an empty one is a valid "no names"; a length of 1 to 3 cannot hold the count
    // and fails.
    if (section == nullptr || length < 4)
        return length == 0 || section == nullptr;
    const uint32_t entries = ReadWord(section);
    // Each entry takes at least 8 bytes: a count larger than the section allows is cut to it.
    const uint32_t fit = (length - 4) / 8;
    const uint32_t wanted = entries < fit ? entries : fit;
    bool whole = entries <= fit;
    if (wanted > 0)
        g_LocalVarNameTable = static_cast<LocalVarNames*>(MEM_ALLOC(uint64_t(wanted) * sizeof(LocalVarNames)));
    uint64_t at = 4;
    for (uint32_t e = 0; e < wanted; ++e)
    {
        if (at + 8 > length)
        {
            whole = false;
            break;
        }
        const uint32_t count = ReadWord(section + at);
        const uint32_t nameOffset = ReadWord(section + at + 4);
        // The multiplication is done in 64 bits so a huge count cannot wrap past the test, and the
        // subtraction cannot go below zero because at + 8 was checked just before.
        if (uint64_t(count) * 8 > length - at - 8)
        {
            whole = false;
            break;
        }
        // The count goes up as the entry is taken, so it never includes reserved entries that were
        // not reached.
        LocalVarNames& r = g_LocalVarNameTable[g_LocalVarNameCount++];
        r.name = CopyImageText(nameOffset);
        r.localCount = int32_t(count);
        r.locals = count > 0 ? static_cast<char**>(MEM_ALLOC(uint64_t(count) * sizeof(char*))) : nullptr;
        // The second word of each 8-byte pair is the text offset and the first is skipped. For the
        // entry at 4, local 1 is read from 4 + 8 + 8 + 4 = 24.
        for (uint32_t j = 0; j < count; ++j)
            r.locals[j] = CopyImageText(ReadWord(section + at + 8 + 8 * uint64_t(j) + 4));
        at += 8 + 8 * uint64_t(count);
    }
    return whole;
}

void VarNames_Finalize() {}

// Covers the script names of both numberings and the local names; the built-in table has its own
// BuiltinVariables_Free.
void VarNames_FreeAll()
{
    ++g_VarNamesGeneration;
    FreeLocalTable();
    PointerList_Empty(&s_loadedVarNameList, 0);
    PointerList_Empty(&s_varNameList, 0);
    FreeNameMap(s_varNameMap);
    s_varNameMap = nullptr;
    for (int32_t i = 0; i < s_globalVarNameCount; ++i)
        MemoryManager_Free(s_globalVarNames[i]);
    MemoryManager_Free(s_globalVarNames);
    s_globalVarNames = nullptr;
    s_globalVarNameCount = 0;
}

// ---- Built-in variable table ----

BuiltinVariable g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
int32_t g_BuiltinVariableCount = 0;
// Splits the built-in table: entries below it take a CInstance in their getter and setter, and
// Variable_GetValue and Variable_SetValue call them for instances alone.
int32_t g_InstanceBuiltinCount = 0;

namespace
{
// Keyed by the record's own name copy and compared by text: two names whose 31-bit hashes
// collide still find their own records.
NameMap* s_builtinNameMap = nullptr;
} // namespace

// The position in the table becomes the variable's id, so the order of registration fixes the ids.
// A null setter makes the variable read-only, and a full table refuses the entry with a message.
void AddBuiltinVariable(const char* name, BuiltinGetter getter, BuiltinSetter setter)
{
    if (g_BuiltinVariableCount >= BUILTIN_VARIABLE_MAX)
    {
        ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    ++g_VarNamesGeneration;
    if (s_builtinNameMap == nullptr)
        s_builtinNameMap = new NameMap(128);
    BuiltinVariable& r = g_BuiltinVariables[g_BuiltinVariableCount];
    r.name = StringDuplicate(name);
    r.getter = getter;
    r.setter = setter;
    r.canSet = setter != nullptr ? 1 : 0;
    // A second registration of a name keeps the first record findable, as a search from 0 would.
    if (s_builtinNameMap->Find(r.name) == nullptr)
        s_builtinNameMap->Insert(r.name, g_BuiltinVariableCount);
    ++g_BuiltinVariableCount;
}

int32_t FindBuiltinVariable(const char* name)
{
    if (name == nullptr || s_builtinNameMap == nullptr)
        return -1;
    const int32_t* index = s_builtinNameMap->FindValue(name);
    return index != nullptr ? *index : -1;
}

// VarNames_NameOf sends any id below VARIABLE_FIRST_SCRIPT here, negative ones included, hence the
// range test on both sides.
const char* BuiltinVariable_NameOf(int32_t index)
{
    if (index < 0 || index >= g_BuiltinVariableCount || g_BuiltinVariables[index].name == nullptr)
        return "<unknown built-in variable>";
    return g_BuiltinVariables[index].name;
}

void BuiltinVariables_Init()
{
    ++g_VarNamesGeneration;
    // The map goes before the names are freed because its keys are those very names.
    delete s_builtinNameMap;
    s_builtinNameMap = new NameMap(128);
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        MemoryManager_Free(g_BuiltinVariables[i].name);
    memset(static_cast<void*>(g_BuiltinVariables), 0, sizeof g_BuiltinVariables);
    g_BuiltinVariableCount = 0;
    // The instance variables must be registered first: the count taken right after is the border
    // between them and the global ones, and an entry on the wrong side would never reach its
    // accessor through an instance.
    RegisterInstanceBuiltins();
    g_InstanceBuiltinCount = g_BuiltinVariableCount;
    RegisterGlobalBuiltins();
}

// Also drops the global flag array, so Variable_IsGlobalFlagged answers false until the flags are
// set up or loaded again.
void BuiltinVariables_Free()
{
    ++g_VarNamesGeneration;
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        MemoryManager_Free(g_BuiltinVariables[i].name);
    memset(static_cast<void*>(g_BuiltinVariables), 0, sizeof g_BuiltinVariables);
    g_BuiltinVariableCount = 0;
    g_InstanceBuiltinCount = 0;
    delete s_builtinNameMap;
    s_builtinNameMap = nullptr;
    MemoryManager_Free(g_GlobalFlagArray);
    g_GlobalFlagArray = nullptr;
    g_GlobalFlagLength = 0;
}

// Writes one name per line in id order, with an asterisk after those that cannot be set. If the
// file cannot be opened, nothing happens.
void BuiltinVariables_DumpNames()
{
    FILE* file = fopen("vnames.txt", "wt");
    if (file == nullptr)
        return;
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        fprintf(file, g_BuiltinVariables[i].canSet ? "%s\n" : "%s*\n", g_BuiltinVariables[i].name);
    fclose(file);
}

// ---- Variable access ----

ZVObjectBase* g_GlobalObject = nullptr;
int32_t g_GlobalVariableCount = 0;
// Separates a missing target from a variable that could not be read, as both return false.
// Variable_GetValueByTarget clears it on entry, but a direct call of Variable_GetFromObjectIndex
// does not.
bool g_VariableNotFound = false;
uint8_t* g_GlobalFlagArray = nullptr;
int32_t g_GlobalFlagLength = 0;

namespace
{
uint32_t Kind(const RValue* v) { return v->kind & KIND_MASK; }

bool IsInstance(const ZVObjectBase* object) { return object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE; }

bool IsLive(const CInstance* inst)
{
    return inst != nullptr && (inst->m_instFlags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED)) == 0;
}

// Pushes a temporary collector root for the life of the scope.
struct HolderScope
{
    explicit HolderScope(ZVObjectBase* holder) { GC_PushHolder(holder); }
    ~HolderScope() { GC_PopHolders(1); }
};

// A method value for the function of that name (a built-in or a script), when there is one.
bool FunctionValueOf(VariableId id, RValue* out)
{
    int32_t index = -1;
    if (!BuiltinRegistry_Find(VarNames_NameOf(id), &index))
        return false;
    // SetMethodValue writes over the record without freeing, so the old content has to go first.
    if (KindHoldsReference(out->kind))
        FreeValue(out);
    SetUndefined(out);
    SetMethodValue(out);
    CScriptRef* ref = static_cast<CScriptRef*>(out->pObj);
    // Registry indexes fall into ranges: below FUNCTION_INDEX_SCRIPT is a native built-in, from
    // there up to FUNCTION_INDEX_EXTENSION a script, whose number is the index less
    // FUNCTION_INDEX_SCRIPT.
    if (index < FUNCTION_INDEX_SCRIPT)
    {
        const char* name = nullptr;
        TRoutine function = nullptr;
        int32_t argCount = 0;
        BuiltinRegistry_Get(index, &name, &function, &argCount);
        ref->m_nativeFunction = function;
    }
    else if (index < FUNCTION_INDEX_EXTENSION)
        ref->m_code = Script_Data(index - FUNCTION_INDEX_SCRIPT);
    return true;
}

bool IsAccessorPair(const RValue* v)
{
    return Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_kind == OBJECT_KIND_ACCESSOR_PAIR;
}

// The global scope chain: the global object, then each scope link. Objects carry no scope link
// of their own yet, so the chain is the global object alone.
int32_t ScopeChain(ZVObjectBase** chain, int32_t room)
{
    int32_t n = 0;
    if (g_GlobalObject != nullptr && n < room)
        chain[n++] = g_GlobalObject;
    return n;
}

// Asked before GetOrCreateSlot on the global object, whose slot table may not be set up yet.
bool HasSlots(const ZVObjectBase* object) { return object != nullptr && object->m_slotCount != 0; }

bool ReadCell(RValue* out, RValue* cell, ZVObjectBase* holder, int32_t arrayIndex, bool createArray, bool flag2)
{
    return Value_GetElement(out, cell, holder, arrayIndex, createArray, flag2);
}

// Keeps the property attributes across the write: an existing cell gets its old flags back, while
// one that was unset becomes enumerable, configurable and writable. Both facts are noted first
// because the write replaces the kind and may replace the flags.
void WriteCell(ZVObjectBase* holder, RValue* cell, RValue* value, int32_t arrayIndex)
{
    const bool wasUnset = Kind(cell) == VALUE_UNSET;
    const uint32_t oldFlags = cell->flags;
    HolderScope root(holder);
    Value_SetElement(cell, value, holder, arrayIndex);
    cell->flags = wasUnset ? (PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE) : oldFlags;
}
} // namespace

// Clears out without freeing it, so out must hold nothing on entry. The search goes from the
// instance built-ins to the object's own slots, its direct prototype and the static object of the
// running code; the first cell found is used, even if it holds unset.
bool Variable_GetValue(ZVObjectBase* object, VariableId id, int32_t arrayIndex, RValue* out, bool createArray,
                       bool flag2)
{
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (object == nullptr)
        return false;
    // A built-in id at or above g_InstanceBuiltinCount, or one asked of something that is not an
    // instance, goes on to the ordinary slot search.
    if (VariableId_IsBuiltin(id) && IsInstance(object) && id < g_InstanceBuiltinCount)
    {
        const BuiltinVariable& r = g_BuiltinVariables[id];
        return r.getter != nullptr && r.getter(static_cast<CInstance*>(object), arrayIndex, out);
    }
    ZVObjectBase* holder = object;
    RValue* cell = object->FindSlot(id);
    if (cell == nullptr && object->m_prototype != nullptr)
    {
        holder = object->m_prototype;
        cell = holder->FindSlot(id);
    }
    if (cell == nullptr && g_pCurrentExec != nullptr && g_pCurrentExec->pStaticObject != nullptr)
    {
        holder = g_pCurrentExec->pStaticObject;
        cell = holder->FindSlot(id);
    }
    // The new array goes on the object itself, never on its prototype or the statics, which other
    // objects may share.
    if (cell == nullptr && createArray)
    {
        holder = object;
        cell = object->GetOrCreateSlot(id);
        cell->v64 = 0;
        cell->flags = 0;
        ObjectWriteBarrier(object, SetNewArrayValue(cell));
    }
    if (cell == nullptr)
        return false;
    return ReadCell(out, cell, holder, arrayIndex, createArray, flag2);
}

// Returns false for a null object, a read-only built-in or a setter that refuses; a write to a
// slot returns true.
bool Variable_SetValue(ZVObjectBase* object, VariableId id, int32_t arrayIndex, RValue* value)
{
    if (object == nullptr)
        return false;
    if (VariableId_IsBuiltin(id) && IsInstance(object) && id < g_InstanceBuiltinCount)
    {
        const BuiltinVariable& r = g_BuiltinVariables[id];
        if (r.canSet && r.setter != nullptr)
            return r.setter(static_cast<CInstance*>(object), arrayIndex, value);
        ReportScriptError("unable to set built in variable %s\n", BuiltinVariable_NameOf(id));
        return false;
    }
    HolderScope root(object);
    RValue* cell = object->FindSlot(id);
    ZVObjectBase* holder = object;
    // A prototype cell catches the write just when it holds a property object. A plain inherited
    // value is left alone and the object gets a slot of its own that hides it from then on.
    if (cell == nullptr && object->m_prototype != nullptr)
    {
        RValue* inherited = object->m_prototype->FindSlot(id);
        if (inherited != nullptr && Kind(inherited) == VALUE_OBJECT && inherited->pObj != nullptr &&
            inherited->pObj->m_kind == OBJECT_KIND_PROPERTY)
        {
            cell = inherited;
            holder = object; // the accessor writes through to this object
        }
    }
    if (cell == nullptr)
        cell = object->GetOrCreateSlot(id);
    Value_SetElement(cell, value, holder, arrayIndex);
    return true;
}

// Looking up an id the global object lacks adds an unset cell for it. As in Variable_GetValue, out
// is overwritten without being freed.
bool Variable_GetGlobal(VariableId id, int32_t arrayIndex, RValue* out, bool createArray, bool flag2)
{
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    if (!HasSlots(g_GlobalObject))
        return false;
    RValue* cell = g_GlobalObject->GetOrCreateSlot(id);
    // A caller that wants an array gets one even if the global held something else: a global
    // holding the real 5 loses it and becomes a new array.
    if (createArray && Kind(cell) != VALUE_ARRAY)
    {
        FreeValue(cell);
        cell->v64 = 0;
        cell->kind = VALUE_UNDEFINED;
        ObjectWriteBarrier(g_GlobalObject, SetNewArrayValue(cell));
    }
    const bool read = ReadCell(out, cell, g_GlobalObject, arrayIndex, createArray, flag2);
    // An unset global whose name is that of a function reads as a method value. The cell stays
    // unset, so each such read builds a new method object.
    if (Kind(out) == VALUE_UNSET && FunctionValueOf(id, out))
        return true;
    return read;
}

// Without a global object that has slots, the value is dropped silently.
void Variable_SetGlobal(VariableId id, int32_t arrayIndex, RValue* value)
{
    if (!HasSlots(g_GlobalObject))
        return;
    WriteCell(g_GlobalObject, g_GlobalObject->GetOrCreateSlot(id), value, arrayIndex);
}

bool Variable_ScopeGet(VariableId id, int32_t arrayIndex, RValue* out)
{
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    ZVObjectBase* chain[16] = {};
    const int32_t n = ScopeChain(chain, 16);
    bool read = false;
    bool accessor = false;
    for (int32_t i = 0; i < n; ++i)
    {
        if (!HasSlots(chain[i]))
            continue;
        RValue* cell = chain[i]->GetOrCreateSlot(id);
        read = ReadCell(out, cell, chain[i], arrayIndex, false, false);
        if (Kind(out) == VALUE_UNSET)
            continue;
        if (IsAccessorPair(out))
        {
            // The pair moves to a local because out is both where it was read and where the
            // getter's result goes.
            RValue pair = *out;
            out->kind = VALUE_UNSET;
            JS_CallGetter(chain[i], out, &pair);
            FreeValue(&pair);
            accessor = true;
            // A getter that yields unset ends the walk through the scopes, but a function of the
            // same name is still tried below.
            if (Kind(out) == VALUE_UNSET)
                break;
        }
        return true;
    }
    if (FunctionValueOf(id, out))
        return true;
    return accessor ? true : read;
}

// Writes to the first scope where the variable is set, or to the first scope of the chain if there
// is none. An unset cell does not count as set, since a mere read through Variable_ScopeGet can
// leave one behind.
void Variable_ScopeSet(VariableId id, int32_t arrayIndex, RValue* value)
{
    ZVObjectBase* chain[16] = {};
    const int32_t n = ScopeChain(chain, 16);
    ZVObjectBase* target = nullptr;
    for (int32_t i = 0; i < n && target == nullptr; ++i)
    {
        if (!HasSlots(chain[i]))
            continue;
        RValue* cell = chain[i]->FindSlot(id);
        if (cell != nullptr && Kind(cell) != VALUE_UNSET)
            target = chain[i];
    }
    if (target == nullptr)
        target = n > 0 ? chain[0] : nullptr;
    if (!HasSlots(target))
        return;
    RValue* cell = target->GetOrCreateSlot(id);
    // A cell with an accessor pair keeps it: the value goes to the setter instead of replacing the
    // pair.
    if (IsAccessorPair(cell))
    {
        JS_CallSetter(target, value, cell);
        return;
    }
    WriteCell(target, cell, value, arrayIndex);
}

// True means that the variable or element is gone or was never there; false is kept for one that
// exists but is not configurable. Deleting stores an unset value over it, which the scope reads
// treat as absent.
bool Variable_ScopeDelete(VariableId id, int32_t arrayIndex)
{
    ZVObjectBase* chain[16] = {};
    const int32_t n = ScopeChain(chain, 16);
    for (int32_t i = 0; i < n; ++i)
    {
        RValue* cell = chain[i]->FindSlot(id);
        if (cell == nullptr)
            continue;
        RValue element;
        element.kind = VALUE_UNSET;
        Value_GetElement(&element, cell, chain[i], arrayIndex, false, false);
        const bool present = Kind(&element) != VALUE_UNSET;
        // Noted before the value read for the test is released.
        const uint32_t flags = element.flags;
        FreeValue(&element);
        if (!present)
            continue;
        // For the variable as a whole the cell's own flags decide, for a single element those read
        // with it.
        if (arrayIndex == ARRAY_INDEX_WHOLE ? (cell->flags & PROPERTY_CONFIGURABLE) == 0
                                            : (flags & PROPERTY_CONFIGURABLE) == 0)
            return false;
        RValue unset;
        unset.v64 = 0;
        unset.flags = 0;
        unset.kind = VALUE_UNSET;
        HolderScope root(chain[i]);
        Value_SetElement(cell, &unset, chain[i], arrayIndex);
        return true;
    }
    return true;
}

namespace
{
// The first live instance alone decides, even if it lacks the variable and a later one has it.
// found tells that failure from having no live instance at all.
bool ReadFirstLive(CInstance* first, VariableId id, int32_t arrayIndex, RValue* out, bool createArray, bool flag2,
                   bool* found)
{
    for (CInstance* inst = first; inst != nullptr; inst = inst->m_pNextActive)
        if (IsLive(inst))
        {
            *found = true;
            return Variable_GetValue(inst, id, arrayIndex, out, createArray, flag2);
        }
    return false;
}

bool MatchesObject(const CInstance* inst, int32_t objectIndex)
{
    return inst != nullptr && Object_IsA(inst->m_pObject, objectIndex);
}
} // namespace

// Uses the first live instance in the object's own list and turns to the two deferred lists when
// there is none. out is written only once an instance has been found.
bool Variable_GetFromObjectIndex(int32_t objectIndex, VariableId id, int32_t arrayIndex, RValue* out,
                                 bool createArray, bool flag2)
{
    const CObject* object = Object_Data(objectIndex);
    if (object != nullptr)
        for (int32_t i = 0; i < object->m_instanceCount; ++i)
            if (IsLive(object->m_instances[i]))
                return Variable_GetValue(object->m_instances[i], id, arrayIndex, out, createArray, flag2);
    CInstance** lists[2] = {g_DeferredActivate, g_DeferredDeactivate};
    const int32_t counts[2] = {g_DeferredActivateCount, g_DeferredDeactivateCount};
    for (int32_t l = 0; l < 2; ++l)
        for (int32_t i = 0; i < counts[l]; ++i)
        {
            CInstance* inst = lists[l][i];
            // The deferred lists are not sorted by object, so each entry must be matched against
            // the index.
            if (IsLive(inst) && MatchesObject(inst, objectIndex))
                return Variable_GetValue(inst, id, arrayIndex, out, createArray, flag2);
        }
    g_VariableNotFound = true;
    return false;
}

// The target's range picks the search: -3 is the first live instance of the room, 0 to 99999 an
// object index, 100000 and up an instance id. Thus 99999 is still an object and 100000 an
// instance; other negative numbers are not found.
bool Variable_GetValueByTarget(int32_t target, VariableId id, int32_t arrayIndex, RValue* out, bool createArray,
                               bool flag2)
{
    g_VariableNotFound = false;
    if (target == -3)
    {
        bool found = false;
        const bool read = ReadFirstLive(g_CurrentRoom != nullptr ? g_CurrentRoom->m_pFirstActive : nullptr, id,
                                        arrayIndex, out, createArray, flag2, &found);
        if (found)
            return read;
    }
    else if (target >= 0 && target < 100000)
        return Variable_GetFromObjectIndex(target, id, arrayIndex, out, createArray, flag2);
    else if (target >= 100000)
    {
        CInstance* inst = Instance_FindById(target);
        // By id a deactivated instance can still be read; the searches by object or over the room
        // skip it.
        if (inst != nullptr && (inst->m_instFlags & INSTANCE_FLAG_DELETED) == 0)
            return Variable_GetValue(inst, id, arrayIndex, out, createArray, flag2);
    }
    g_VariableNotFound = true;
    return false;
}

// Where a read stops at the first live instance, a write goes to every live match, and the result
// is that of the last write. The target ranges are those of Variable_GetValueByTarget, but a
// missing instance is reported as a script error instead of setting g_VariableNotFound.
bool Variable_SetValueByTarget(int32_t target, VariableId id, int32_t arrayIndex, RValue* value)
{
    bool result = false;
    if (target == -3)
    {
        bool found = false;
        for (CInstance* inst = g_CurrentRoom != nullptr ? g_CurrentRoom->m_pFirstActive : nullptr; inst != nullptr;
             inst = inst->m_pNextActive)
            if (IsLive(inst))
            {
                found = true;
                result = Variable_SetValue(inst, id, arrayIndex, value);
            }
        // Without a current room the write does nothing and reports nothing.
        if (!found && g_CurrentRoom != nullptr)
            ReportScriptError("Unable to find any instance for object index '%d'", -3);
        return result;
    }
    if (target >= 0 && target < 100000)
    {
        bool found = false;
        const CObject* object = Object_Data(target);
        if (object != nullptr)
            for (int32_t i = 0; i < object->m_instanceCount; ++i)
                if (IsLive(object->m_instances[i]))
                {
                    found = true;
                    result = Variable_SetValue(object->m_instances[i], id, arrayIndex, value);
                }
        CInstance** lists[2] = {g_DeferredActivate, g_DeferredDeactivate};
        const int32_t counts[2] = {g_DeferredActivateCount, g_DeferredDeactivateCount};
        for (int32_t l = 0; l < 2; ++l)
            for (int32_t i = 0; i < counts[l]; ++i)
            {
                CInstance* inst = lists[l][i];
                if (!MatchesObject(inst, target))
                    continue;
                // Set before the test for being live, so a matching deferred instance that is
                // deleted or deactivated gets no value but still holds back the error.
                found = true;
                if (IsLive(inst))
                    result = Variable_SetValue(inst, id, arrayIndex, value);
            }
        if (!found)
            ReportScriptError("Unable to find any instance for object index '%d' name '%s'", target,
                              object != nullptr && object->m_name != nullptr ? object->m_name : "(null)");
        return result;
    }
    if (target >= 100000)
    {
        CInstance* inst = Instance_FindById(target);
        if (inst == nullptr)
        {
            ReportScriptError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        // A deleted instance that can still be found fails quietly; the error is for ids with no
        // instance.
        if ((inst->m_instFlags & INSTANCE_FLAG_DELETED) != 0)
            return false;
        return Variable_SetValue(inst, id, arrayIndex, value);
    }
    return false;
}

// The flag of id 100005 is entry 5. Ids past the end of the array count as not flagged, and so
// does every id while there is no array, as its length is then 0.
bool Variable_IsGlobalFlagged(VariableId id)
{
    if (id < VARIABLE_FIRST_SCRIPT)
        return false;
    const int64_t index = int64_t(id) - VARIABLE_FIRST_SCRIPT;
    return index < g_GlobalFlagLength && g_GlobalFlagArray[index] != 0;
}

// Gives room for 10000 flags, the ids 100000 to 109999.
void Variable_InitGlobalFlags()
{
    MemoryManager_Free(g_GlobalFlagArray);
    g_GlobalFlagArray = static_cast<uint8_t*>(MEM_ALLOC(10000));
    g_GlobalFlagLength = 10000;
}

// Names the first object the target yields. The text is a literal or belongs to the object or its
// definition, so the caller must not free it.
const char* Variable_DebugTypeName(CInstance* self, CInstance* other, int32_t target)
{
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, 0);
    ZVObjectBase* object = InstanceIterator_Next(&it);
    if (object != nullptr)
    {
        if (object->m_kind == OBJECT_KIND_METHOD)
            return "function";
        if (object->m_kind == OBJECT_KIND_ACCESSOR_PAIR)
            return "accessor";
        if (object->m_kind == OBJECT_KIND_INSTANCE)
        {
            const CObject* definition = static_cast<CInstance*>(object)->m_pObject;
            if (definition != nullptr && definition->m_name != nullptr)
                return definition->m_name;
        }
        else if (object->m_className != nullptr)
        {
            const char* name = object->m_className;
            // The prefix is cut before the struct test, so "lcx_Script_foo" gives "foo" and
            // "lcx_Script____struct___3" gives "struct".
            if (strncmp(name, "lcx_Script_", 11) == 0)
                name += 11;
            return strncmp(name, "___struct___", 12) == 0 ? "struct" : name;
        }
    }
    g_VariableNotFound = true;
    return "<unknown_object>";
}

void Value_DebugText(tagIConsole* console, const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_UNSET:
        console->Output("unset");
        break;
    case VALUE_REAL:
    {
        const double d = value->val;
        // Whole values print as integers (wider than int where they must be, never wrapped).
        if (std::isfinite(d) && std::fabs(d) < 9.2e18 && d == double(lrint(d)))
            console->Output("%lld", static_cast<long long>(d));
        else
        {
            // The longest "%f" text is a sign, 309 digits, a point, 6 decimals and the terminator,
            // 318 bytes, so 400 hold any double.
            char text[400];
            // The "C" locale makes the decimal separator a point, so 2.5 prints as 2.500000
            // whatever the user's settings. uselocale affects this thread alone, and the previous
            // locale is put back before the new one is freed.
            locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
            locale_t previous = uselocale(c);
            snprintf(text, sizeof text, "%f", d);
            uselocale(previous);
            freelocale(c);
            console->Output("%s", text);
        }
        break;
    }
    case VALUE_STRING:
        console->Output("\"%s\"", value->pRefString != nullptr ? value->pRefString->Get() : "");
        break;
    case VALUE_ARRAY:
    {
        console->Output("{ ");
        const RefDynamicArrayOfRValue* array = value->pArray;
        const int32_t length = array != nullptr && array->m_pArray != nullptr ? array->m_length : 0;
        // Elements are printed by recursion, so nested arrays show their content too; at each
        // level the output stops after 30.
        for (int32_t i = 0; i < length && i < 30; ++i)
        {
            if (i > 0)
                console->Output(" ,");
            Value_DebugText(console, &array->m_pArray[i]);
        }
        if (length > 30)
            console->Output(" ... ");
        console->Output(" }");
        break;
    }
    case VALUE_PTR:
        console->Output("%p", value->ptr);
        break;
    case VALUE_UNDEFINED:
        console->Output("undefined");
        break;
    case VALUE_OBJECT:
        console->Output("[[Object %p]]", static_cast<void*>(value->pObj));
        break;
    case VALUE_INT32:
        console->Output("%d", value->v32);
        break;
    case VALUE_INT64:
        console->Output("%ld", long(value->v64));
        break;
    case VALUE_BOOL:
        console->Output(value->val != 0.0 ? "true" : "false");
        break;
    case VALUE_ITERATOR:
        console->Output("iterator");
        break;
    default:
        console->Output("UNKNOWN TYPE!!!");
        break;
    }
}

// ---- Save-game block ----
//
// Position i of the block is the script global with id 100000 + i, the first N names the variable
// chunk registered; writer and reader walk the same cells in the same order.

namespace
{
void WriteInt(IBuffer* buffer, int32_t v)
{
    RValue value;
    // Clears the whole payload, as the next store fills just its low 4 bytes.
    value.v64 = 0;
    value.v32 = v;
    value.flags = 0;
    value.kind = VALUE_INT32;
    buffer->Write(BUFFER_S32, &value);
}

// Fails on a read error or when another kind comes back, and leaves *v untouched then.
bool ReadInt(IBuffer* buffer, int32_t* v)
{
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_UNDEFINED;
    if (buffer->Read(BUFFER_S32, &value) != 0 || Kind(&value) != VALUE_INT32)
        return false;
    *v = value.v32;
    return true;
}
} // namespace

// Writes the number of globals, one value per position, the number of flags, then each flag as a
// 32-bit 0 or 1. A global without a cell is written as unset, since leaving it out would shift
// every later position.
void Variable_SaveGlobals(IBuffer* buffer)
{
    const int32_t n = g_GlobalVariableCount;
    WriteInt(buffer, n);
    RValue unset;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    for (int32_t i = 0; i < n; ++i)
    {
        const RValue* cell = g_GlobalObject != nullptr ? g_GlobalObject->FindSlot(VARIABLE_FIRST_SCRIPT + i) : nullptr;
        Value_Serialise(cell != nullptr ? cell : &unset, buffer);
    }
    WriteInt(buffer, g_GlobalFlagLength);
    for (int32_t i = 0; i < g_GlobalFlagLength; ++i)
        WriteInt(buffer, g_GlobalFlagArray[i] != 0 ? 1 : 0);
}

// The count must match the running program because positions carry no names. Values go into the
// globals as they are read, so a failure part way leaves the earlier ones already replaced.
bool Variable_LoadGlobals(IBuffer* buffer)
{
    int32_t n = 0;
    if (!ReadInt(buffer, &n) || n != g_GlobalVariableCount)
    {
        ReportScriptError("Save game format has changed");
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        RValue value;
        SetUndefined(&value);
        const bool ok = Value_Deserialise(&value, buffer);
        // The positions cover every script-named id up to the last global; an unset one that has
        // no cell gets none.
        const bool nothing = ok && Kind(&value) == VALUE_UNSET &&
                             (g_GlobalObject == nullptr || g_GlobalObject->FindSlot(VARIABLE_FIRST_SCRIPT + i) == nullptr);
        if (g_GlobalObject != nullptr && ok && !nothing)
        {
            RValue* cell = g_GlobalObject->GetOrCreateSlot(VARIABLE_FIRST_SCRIPT + i);
            // The record copied below brings its own flags word, so the cell's attributes are set
            // aside here and put back after.
            const uint32_t flags = cell->flags;
            FreeValue(cell);
            *cell = value; // the read value's references move into the cell
            cell->flags = flags;
            // The array arrived by a plain record copy, without the barrier that CopyValue raises.
            if (Kind(cell) == VALUE_ARRAY && cell->pArray != nullptr)
                ObjectWriteBarrier(g_GlobalObject, cell->pArray);
        }
        else
            FreeValue(&value);
        if (!ok)
            return false;
    }
    int32_t m = 0;
    // Each flag takes 4 bytes, so 10000 flags need 40000 bytes left in the buffer. Testing this
    // first keeps a damaged count from causing a huge allocation, and the present flags survive a
    // refusal.
    if (!ReadInt(buffer, &m) || m < 0 || int64_t(m) * 4 > int64_t(buffer->m_usedSize) - buffer->m_seek)
        return false;
    MemoryManager_Free(g_GlobalFlagArray);
    g_GlobalFlagArray = m > 0 ? static_cast<uint8_t*>(MEM_ALLOC(uint64_t(m))) : nullptr;
    g_GlobalFlagLength = m;
    for (int32_t i = 0; i < m; ++i)
    {
        int32_t flag = 0;
        if (!ReadInt(buffer, &flag))
            return false;
        g_GlobalFlagArray[i] = flag != 0 ? 1 : 0;
    }
    return true;
}
