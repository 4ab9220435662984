// Sounds a game makes for itself: buffer sounds, play queues and streams; and recordings.
#pragma once

#include <cstdint>

#include "Files/Sound/Audio_Main.h"

struct ALCdevice_struct;

struct CAudioRecording
{
    int32_t sampleRate = 16000;
    int32_t format = 0x1101;
    char* deviceName = nullptr;
    bool recording = false;
    ALCdevice_struct* device = nullptr;
};

int32_t Audio_CreateBufferSound(int32_t buffer, int32_t type, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
int32_t Audio_FreeBufferSound(SoundId id);
int32_t Audio_CreatePlayQueue(int32_t type, int32_t rate, int32_t channels);
int32_t Audio_QueueSound(SoundId queue, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_FreePlayQueue(SoundId queue);
int32_t Audio_CreateStream(const char* fileName);
int32_t Audio_DestroyStream(SoundId id);
// Frees a record the streaming side is done with: texts, mixer buffer, queue voice.
void CSound_Free(CSound* sound);
int32_t Audio_ListRecorders();
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderInfo(int32_t index);
int32_t Audio_StartRecording(int32_t index);
int32_t Audio_StopRecording(int32_t index);
// Stops and frees every recording and the recorder list.
void Audio_ClearRecordings();
