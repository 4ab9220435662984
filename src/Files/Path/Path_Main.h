// The game's paths by index, with their names: from the PATH chunk and made at run time.
#pragma once

#include <cstdint>

class CPath;

void Path_Init();
bool Path_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
void Path_FreeAll();
int32_t Path_CountLive();
int32_t Path_Count();
bool Path_Exists(int32_t index);
const char* Path_NameOf(int32_t index);
int32_t Path_FindByName(const char* name);
CPath* Path_ByIndex(int32_t index);
int32_t Path_Add();
int32_t Path_Duplicate(int32_t index);
bool Path_Assign(int32_t target, int32_t source);
bool Path_Delete(int32_t index);
void Path_DrawIndex(int32_t index, bool absolute, float x, float y);
