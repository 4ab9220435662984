// Sound assets from the data file, and the audio groups loaded from their own files.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Thread.h"

struct CSound;

struct CAudioGroup
{
    int32_t state = 0; // 0 unloaded, 1 loading, 2 loaded, 3 unloading
    int32_t id = 0;
    int32_t soundCount = 0;
    int32_t listed = 0;
    int32_t loadedCount = 0;
    int32_t progress = 0;
    uint8_t* fileData = nullptr;
    uint32_t fileSize = 0;
    char* name = nullptr;
    Thread* loader = nullptr;
    Mutex* lock = nullptr;
    std::vector<CSound*> sounds;
};

bool Audio_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Audio_WAVs(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool AudioGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
// The AUDO assignment for one group; false when the table does not fit in `fileSize` bytes.
bool Audio_AssignWAVs(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize, int32_t group);
void Audio_PrepareSounds();
int32_t Audio_FindSound(const char* name);
const char* Audio_GetSoundName(int32_t index);
int32_t AudioGroup_Count();
CAudioGroup* AudioGroup_Get(int32_t group);
bool AudioGroup_LoadFile(int32_t group);
bool AudioGroup_Unload(int32_t group);
bool AudioGroup_IsLoaded(int32_t group);
int32_t AudioGroup_GetProgress(int32_t group);
const char* AudioGroups_GetName(int32_t group);
void AudioGroup_StopAll(int32_t group);
void AudioGroup_SetGain(int32_t group, float gain, double milliseconds);
void AudioGroup_PostLoaded();
// Frees the groups and the sound tables (the tables' destructors at exit; tests between games).
void AudioGroup_Clear();
