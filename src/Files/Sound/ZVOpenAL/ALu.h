// Mixing the playing sources of the current context into blocks of output samples.
#pragma once

#include <cstdint>

struct ALCdevice_struct;
struct MixerSource;
struct MixerContext;

// Speaker slots of the panning table.
enum Mixer_SpeakerSlot
{
    SPEAKER_FRONT_LEFT = 0,
    SPEAKER_FRONT_RIGHT = 1,
    SPEAKER_FRONT_CENTER = 2,
    SPEAKER_LOW_FREQUENCY = 3,
    SPEAKER_BACK_LEFT = 4,
    SPEAKER_BACK_RIGHT = 5,
    SPEAKER_BACK_CENTER = 6,
    SPEAKER_SIDE_LEFT = 7,
    SPEAKER_SIDE_RIGHT = 8,
};

void Mixer_MixBlock(ALCdevice_struct* device, void* output, int32_t frames);
void Mixer_AdvanceSources(ALCdevice_struct* device, int32_t frames);
void Mixer_InitPanning(ALCdevice_struct* device);
// out: nine output-channel gains, then the doppler pitch factor.
void Mixer_CalcSourceGains(MixerSource* source, MixerContext* context, ALCdevice_struct* device, float* out);

// Configuration look-up; there is no configuration, so every key keeps its default.
const char* Mixer_GetConfigValue(const char* block, const char* key, const char* defaultValue);
int32_t Mixer_GetConfigValueInt(const char* block, const char* key, int32_t defaultValue);
bool Mixer_GetConfigValueBool(const char* block, const char* key, bool defaultValue);

// The clock the mixer and the null device read, and the sleep of the null device.
// Tests replace both so that nothing waits on real time; null restores Timing_Time / Thread_SleepMs.
typedef int64_t (*Mixer_TimeFunction)();
typedef void (*Mixer_SleepFunction)(int64_t milliseconds);
void Mixer_SetClock(Mixer_TimeFunction time, Mixer_SleepFunction sleep);
int64_t Mixer_Time();
void Mixer_SleepMs(int64_t milliseconds);
