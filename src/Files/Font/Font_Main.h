// The font table: fonts of the "FONT" chunk by index with their asset names; fonts added at run
// time are appended.
#pragma once

#include <cstdint>

class CFontLC;

extern CFontLC** g_Fonts;
extern char** g_FontNames;
extern int32_t g_FontCount;
extern int32_t g_FontCapacity;

void FreeType_Init();
bool Font_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Font_Exists(int32_t index);
CFontLC* Font_Data(int32_t index);
const char* Font_NameOf(int32_t index);
int32_t Font_FindByName(const char* name);
int32_t Font_Count();
void Font_FreeAll();
// Fonts added at run time; -1 (or false) on failure.
int32_t Font_AddFreeType(const char* file, bool bold, bool italic, int32_t first, int32_t last, float size);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation);
// The anti-aliasing switch read by later FreeType fonts (font_add_enable_aa).
extern bool g_FontAddAntialias;
// Destroys one font and empties its slot; false when there is none.
bool Font_Delete(int32_t index);
