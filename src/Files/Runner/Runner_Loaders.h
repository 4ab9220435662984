// The neighbour operations that reading the game data calls: registry resets, chunk loaders and
// the hooks around them. Every chunk loader takes the payload, its length and the image start;
// a loader that finds its payload damaged reports it through GameData_ReportDamage.
#pragma once

#include <cstdint>


// Registry resets before the dispatch.
void Sprite_Free();
void Background_Reset();
void Path_FreeAll();
void Script_Init();
void FreeType_Init();
void TimeLine_Init();
void TimeLine_FreeAll();
void Object_InitRegistry();
void Room_InitRegistry();
void Options_Reset();

// Chunk loaders.
bool Background_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Audio_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Language_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Path_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool EmbeddedImages_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Room_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool TextureGroups_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool TimeLine_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Sequence_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Options_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Extension_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Audio_WAVs(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool AudioGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Shaders_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Effects_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool TagManager_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Object_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Font_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Script_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Sprite_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool AnimCurve_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);

// Hooks around the chunks.
int CreateTexturePage(const uint8_t* data, uint32_t length, int unused, bool flag);
void TextureGroups_RemapIds();
bool Options_AudioGroupsEnabled();

// The header's hand-offs.
void RegisterBuiltinGroups();
void Room_SetLastInstanceId(int32_t id);
void Room_SetLastTileId(int32_t id);
bool Room_LoadOrder(const uint8_t* payload, int bytecodeVersion);

// Finding the file and the options beside it.
void Extension_PreLoadHook();
const char* Platform_FindGameFile();
void WorkingDirectory_Init();

// Readers of "options.ini" owned by the input layer and the file layer.
class IniFile;
void IO_ReadOptions(IniFile* ini);
void LoadSave_ApplyOptions(IniFile* ini);
