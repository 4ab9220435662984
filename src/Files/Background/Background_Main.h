// The background table: the backgrounds and tile sets of the "BGND" chunk by index, with their
// asset names. Empty slots hold neither a background nor a name.
#pragma once

#include <cstdint>

class CBackground;

extern CBackground** g_Backgrounds;
extern char** g_BackgroundNames;
extern int32_t g_BackgroundCount;

bool Background_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
void Background_Reset();
// Once the graphics device exists: textures and page entries for backgrounds made from bitmaps.
void Background_InitTextures();
void Background_Free();

bool Background_Exists(int32_t index);
CBackground* Background_Data(int32_t index);
// "<undefined>" outside the table and for empty slots.
const char* Background_GetName(int32_t index);
// The first non-empty slot whose name matches exactly, else -1.
int32_t Background_Find(const char* name);
