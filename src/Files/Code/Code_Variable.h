// Variable names and ids, the built-in variable table, and the one road by which compiled code,
// the variable built-ins and the debugger read and write variables of every scope.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"

class CInstance;
class IBuffer;
class tagIConsole;

// ---- Variable ids ----
//
// -1 no such variable; 0..9999 a built-in (its index in the built-in table); 100000 and up a script
// variable (id - 100000 indexes its name list).
typedef int32_t VariableId;

constexpr VariableId VARIABLE_NONE = -1;
constexpr VariableId VARIABLE_FIRST_SCRIPT = 100000;
// Array index meaning the whole value.
constexpr int32_t ARRAY_INDEX_WHOLE = int32_t(0x80000000u);

// Built-in when 0 <= id <= 9999 (unsigned compare: negative ids are never built-in).
inline bool VariableId_IsBuiltin(VariableId id) { return uint32_t(id) <= 9999u; }

// A growable list of owned name pointers; slots may be null.
struct PointerList
{
    char** items;
    int32_t count;
    int32_t capacity;
    int32_t growStep;
};

// Stores the pointer in the first null slot below the count, else appends (growing by the step).
int32_t PointerList_AddInFreeSlot(PointerList* list, char* pointer);

// ---- Registries ----

// Empties the loaded-globals and name lists (giving them the capacities when non-zero) and starts a
// new, empty name map of 128 slots. The older-format global list is kept.
void VarNames_Reset(int32_t loadedCapacity, int32_t nameCapacity);
VariableId VarNames_Find(const char* name);
// Map, then built-in table, then a new script id. Used for every property name.
VariableId VarNames_FindOrAdd(const char* name);
// The loader's find-or-add: loaded globals (their position), map, built-in table, then a new id at
// the end of the name list.
VariableId VarNames_LinkName(const char* name);
// The loader's link for one variable record of the newer layout: instance type -6 (the built-in
// marker) takes the built-in of that name first; every other type, and a -6 name that is no
// registered built-in, goes through VarNames_LinkName, so one name has one id in every scope.
VariableId VarNames_IndexOf(const char* name, int32_t instanceType);
void VarNames_AddMapping(const char* name, VariableId id);
// Debugger lookup: the built-in index, else for kinds 0, 1, 2 and 4 the map's id, else -1.
VariableId VarNames_FindForType(const char* name, int32_t kind);
// Older format: built-in index, else the global list entry, else a new entry at the end.
VariableId GlobalVarNames_FindOrAdd(const char* name);
const char* VarNames_NameOf(VariableId id);
// One past the highest script variable id that has a name (VARIABLE_FIRST_SCRIPT when none has).
VariableId VarNames_ScriptIdEnd();
// Reads the locals section of the "FUNC" chunk; name offsets are offsets into the loaded image.
// length bounds every read: false (and the entries read so far kept) when the section is cut short.
bool VarNames_LoadFromChunk(const uint8_t* section, uint32_t length);
void VarNames_Finalize();
// Frees every registry (program exit and tests).
void VarNames_FreeAll();

// True when the game data's bytecode version is above 14: names come from the newer lists.
extern bool g_VarNamesNewFormat;
// Moves on at every change to the name registries or the built-in variable table, so an answer
// of VarNames_NameOf or VarNames_FindOrAdd taken at one generation holds while it stays (for the
// same g_VarNamesNewFormat). Never 0.
extern uint64_t g_VarNamesGeneration;

struct LocalVarNames
{
    char* name;
    int32_t localCount;
    char** locals;
};
extern LocalVarNames* g_LocalVarNameTable;
extern int32_t g_LocalVarNameCount;

// ---- Built-in variable table ----

typedef bool (*BuiltinGetter)(CInstance* self, int32_t arrayIndex, RValue* out);
typedef bool (*BuiltinSetter)(CInstance* self, int32_t arrayIndex, RValue* value);

struct BuiltinVariable
{
    char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
    uint8_t canSet;
};

constexpr int32_t BUILTIN_VARIABLE_MAX = 500;

extern BuiltinVariable g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
extern int32_t g_BuiltinVariableCount;
// Ids below it are instance built-ins; from it to the count the global ones.
extern int32_t g_InstanceBuiltinCount;

void AddBuiltinVariable(const char* name, BuiltinGetter getter, BuiltinSetter setter);
int32_t FindBuiltinVariable(const char* name);
const char* BuiltinVariable_NameOf(int32_t index);
void BuiltinVariables_Init();
void BuiltinVariables_Free();
void BuiltinVariables_DumpNames();

// Registrars of the instance and global built-ins, called by BuiltinVariables_Init in this order.
void RegisterInstanceBuiltins();
void RegisterGlobalBuiltins();

// ---- Variable access ----

// The object that holds the global variables (made by the game-data loader).
extern ZVObjectBase* g_GlobalObject;
// The global-variable count the loader recorded (the save-game block's N).
extern int32_t g_GlobalVariableCount;
// Set by the target operations when no instance was found.
extern bool g_VariableNotFound;

bool Variable_GetValue(ZVObjectBase* object, VariableId id, int32_t arrayIndex, RValue* out, bool createArray,
                       bool flag2);
bool Variable_SetValue(ZVObjectBase* object, VariableId id, int32_t arrayIndex, RValue* value);
bool Variable_GetGlobal(VariableId id, int32_t arrayIndex, RValue* out, bool createArray, bool flag2);
void Variable_SetGlobal(VariableId id, int32_t arrayIndex, RValue* value);
bool Variable_ScopeGet(VariableId id, int32_t arrayIndex, RValue* out);
void Variable_ScopeSet(VariableId id, int32_t arrayIndex, RValue* value);
bool Variable_ScopeDelete(VariableId id, int32_t arrayIndex);
bool Variable_GetValueByTarget(int32_t target, VariableId id, int32_t arrayIndex, RValue* out, bool createArray,
                               bool flag2);
bool Variable_GetFromObjectIndex(int32_t objectIndex, VariableId id, int32_t arrayIndex, RValue* out,
                                 bool createArray, bool flag2);
bool Variable_SetValueByTarget(int32_t target, VariableId id, int32_t arrayIndex, RValue* value);

bool Variable_IsGlobalFlagged(VariableId id);
void Variable_InitGlobalFlags();
extern uint8_t* g_GlobalFlagArray;
extern int32_t g_GlobalFlagLength;

const char* Variable_DebugTypeName(CInstance* self, CInstance* other, int32_t target);
void Value_DebugText(tagIConsole* console, const RValue* value);

void Variable_SaveGlobals(IBuffer* buffer);
bool Variable_LoadGlobals(IBuffer* buffer);
