// Sync groups as scripts see them, and the audio debug switches.
#pragma once

#include <cstdint>

#include "Files/Sound/Audio_Main.h"

int32_t Audio_CreateSyncGroup(bool loop);
void Audio_DestroySyncGroup(int32_t id);
int32_t Audio_PlayInSyncGroup(int32_t id, SoundId sound);
void Audio_StartSyncGroup(int32_t id);
void Audio_StopSyncGroup(int32_t id);
void Audio_PauseSyncGroup(int32_t id);
void Audio_ResumeSyncGroup(int32_t id);
float Audio_GetSyncGroupTrackPos(int32_t id);
bool Audio_IsSyncGroupPlaying(int32_t id);
void Audio_SetSyncGroupDebug(int32_t id);
void Audio_SetDebug(bool on);
void Audio_DrawOggDebug();
