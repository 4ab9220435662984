// The script registry: the scripts of the SCPT chunk by index (a script's function index is its
// index plus 100000), their binding to code blocks, the global initialisation code of the GLOB
// chunk, and the look-ups by index, id and name that calls, method values and assets use.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Script/Script_Class.h"

class CCode;
class CInstance;

// Slots may be null (a zero offset in the chunk leaves a hole; later ids keep their numbers).
extern CScript** Script_Array;
extern char** Script_Names; // owned copies of the names, parallel to Script_Array
extern int32_t Script_Count;
// The global initialisation code objects, one per GLOB entry, in file order.
extern CCode** Script_GlobalInitCodes;
extern int32_t Script_GlobalInitCount;

// Arguments handed to Script_Perform: only the pointer is read (null when there are none).
struct ScriptArguments
{
    int32_t count;
    RValue* values;
};

// Empties the registry; the chunk dispatch calls it before any chunk is read.
void Script_Init();
// "SCPT": builds the registry. A record or name outside the file refuses it (reported as damage).
bool Script_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
// Binds every script to its code and runs the global initialisation code. False when a script
// cannot be bound (reported as a compilation error).
bool Script_Prepare();
void Script_Free();
void Script_Shutdown();

// Runs a script (index, or id from 100000) for self and other into result. The argument values
// are consumed: each is released and left undefined. False for a bad id, an empty slot or a
// script without code; true when it ran or its block is empty.
bool Script_Perform(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    ScriptArguments* arguments);

CScript* Script_Data(int32_t index);
bool Script_Exists(int32_t id);
// The name without its "lcx_Script_" prefix; "<undefined>" for a bad id or an empty slot.
const char* Script_GetName(int32_t id);
// The index of the script with exactly that name, searched from the last down, or -1.
int32_t Script_FindIndex(const char* name);
// The id (index + 100000) of the script named name or "lcx_Script_" + name, from the last down; -1.
int32_t Script_FindByName(const char* name);
// The first script whose code object has that code index, or null.
CScript* Script_FindByCodeIndex(int32_t codeIndex);
// The first script whose native function record is that function (none in this runner).
CScript* Script_FindByFunction(NativeFunctionFn function);
