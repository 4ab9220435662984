// Entry points by which native extensions and engine code fill maps, lists and queues by id,
// with plain ids, texts, numbers and pointers. Each forwards to the built-in (or the container
// operation) whose rules and errors then apply.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CDS_Map;

// Handed to native extensions.
void ExtDs_MapClear(int32_t map);
bool ExtDs_MapAddList(int32_t map, const char* key, int32_t list);
int32_t ExtDs_ListCreate();
void ExtDs_ListClear(int32_t list);
bool ExtDs_ListAddInt64(int32_t list, int64_t value);
bool ExtDs_ListAddMap(int32_t list, int32_t map);

// Map by index for engine callers: true when the pair was handed to CDS_Map::Add (which keeps an
// existing key's value).
CDS_Map* DS_GetMap(int32_t index);
bool DsMap_AddRealChecked(int32_t index, const char* key, double value);
bool DsMap_AddBool(int32_t index, const char* key, bool value);
bool DsMap_AddStringChecked(int32_t index, const char* key, const char* value);
// DsMap_Destroy (Support_Data_Structures.h) is "ds_map_destroy" of the index.

int32_t ExtDs_MapCreate();
bool ExtDs_MapAddInt(int32_t map, const char* key, int32_t value);
bool ExtDs_MapAddReal(int32_t map, const char* key, double value);
bool ExtDs_MapAddInt64(int32_t map, const char* key, int64_t value);
bool ExtDs_MapAddString(int32_t map, const char* key, const char* value);
bool ExtDs_MapAddPointer(int32_t map, const char* key, void* value);
bool ExtDs_MapAddValue(int32_t map, const char* key, const RValue* value);
bool ExtDs_ListAddInt(int32_t list, int32_t value);
bool ExtDs_ListAddReal(int32_t list, double value);
bool ExtDs_ListAddString(int32_t list, const char* value);
// The text of the value at the index when it is a string (valid while the list holds it), else null.
const char* ExtDs_ListGetString(int32_t list, int32_t index);
double ExtDs_ListGetReal(int32_t list, int32_t index);
int32_t ExtDs_ListSize(int32_t list);
void DsList_Destroy(int32_t list);

// Queues; a negative id does nothing (the size is 0).
int32_t DsQueue_Create();
// count pairs of (real, text): the text when given, else the real.
void DsQueue_EnqueueStrings(int32_t queue, int32_t count, ...);
// count pairs of (real, pointer): a non-null pointer as a pointer value, else the real.
void DsQueue_EnqueuePointers(int32_t queue, int32_t count, ...);
void DsQueue_Dequeue(int32_t queue, RValue* out);
int32_t DsQueue_Size(int32_t queue);
void DsQueue_Clear(int32_t queue);
