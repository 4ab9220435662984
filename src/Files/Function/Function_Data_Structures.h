// The data-structure built-ins the families register, and those the engine's own services call.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

#define DS_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// The families, each registering its rows in their order.
void DS_RegisterStackBuiltins();
void DS_RegisterQueueBuiltins();
void DS_RegisterPriorityBuiltins();
void DS_RegisterGridBuiltins();

DS_BUILTIN(F_QueueCreate);
DS_BUILTIN(F_QueueClear);
DS_BUILTIN(F_QueueSize);
DS_BUILTIN(F_QueueEnqueue);
DS_BUILTIN(F_QueueDequeue);

// The checked and plain forms of "ds_grid_set" and "ds_grid_get".
DS_BUILTIN(F_GridSet);
DS_BUILTIN(F_GridGet);
DS_BUILTIN(F_GridSetPlain);
DS_BUILTIN(F_GridGetPlain);

// The ds_map and ds_list built-ins behind the extension services.
struct DsServiceBuiltins
{
    TRoutine mapCreate, mapClear, mapAdd, mapAddList, mapDestroy;
    TRoutine listCreate, listClear, listDestroy, listFindValue, listMarkAsMap, listSize;
};
extern const DsServiceBuiltins g_DsServiceBuiltins;

#undef DS_BUILTIN

void DS_RegisterBuiltins();
