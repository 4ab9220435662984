// The mixer's records: buffers, sources and the context that owns them.
#pragma once

#include <cstdint>

#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Platform/Mutex.h"

constexpr uint32_t MIXERBUFFER_OWNS_DATA = 1;
constexpr int MIXER_MAX_CHANNELS = 9;

struct MixerBuffer
{
    MixerBuffer* next = nullptr; // context's buffer list
    MixerBuffer* prev = nullptr;
    MixerBuffer* queueNext = nullptr; // queue of the source it is queued on
    MixerBuffer* queuePrev = nullptr;
    const void* data = nullptr; // the caller's samples, not copied
    int32_t size = 0;
    int32_t format = 0;
    int32_t frequency = 0;
    int32_t length = 0; // frames
    uint32_t flags = 0;
    uint32_t name = 0;
    char* debugName = nullptr; // null reads as "test"
};

struct MixerSource
{
    MixerSource* next = nullptr; // source list, or the free-list link
    MixerSource* prev = nullptr;
    MixerBuffer* queueHead = nullptr;
    MixerBuffer* queueTail = nullptr;
    int32_t buffersQueued = 0;
    int32_t buffersProcessed = 0;
    uint32_t listenerMask = 1;
    uint32_t name = 0;
    int32_t state = AL_INITIAL;
    uint8_t firstMix = 0;
    uint8_t nonSpatial = 0;
    float previousGains[MIXER_MAX_CHANNELS] = {};
    int64_t startTime = 0;
    int32_t lateStart = 0;
    float pitch = 1.0f;
    float gain = 1.0f; // applied at the last mix
    float targetGain = 1.0f; // last set through AL_GAIN
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.4028235e38f;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    uint8_t relative = 0;
    uint8_t looping = 0;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t playPosition = 0; // frame in the current buffer
    uint32_t playFraction = 0; // 14-bit part of a frame
    float dopplerFactor = 1.0f;
    MixerBuffer* current = nullptr;
    int32_t sourceType = AL_UNDETERMINED;
    // 1 until the first mix: a source that is never mixed (masked off) must still advance.
    float dopplerPitch = 1.0f;
};

struct MixerContext
{
    int32_t lastError = 0; // a copy; no call reads it
    int32_t distanceModel = AL_NONE;
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    uint32_t listenerMask = 1;
    Mutex lock{"ALC"};
    MixerSource* sourceHead = nullptr;
    MixerSource* sourceTail = nullptr;
    uint32_t nextSourceName = 1;
    MixerSource* freeSources = nullptr;
    MixerBuffer* bufferHead = nullptr;
    MixerBuffer* bufferTail = nullptr;
    uint32_t nextBufferName = 1;
    ALCdevice_struct* device = nullptr;
    // The live sources and buffers by name (slot = name, null when none), so that a call finds
    // its object without walking the lists.
    MixerSource** sourceByName = nullptr;
    uint32_t sourceByNameSize = 0;
    MixerBuffer** bufferByName = nullptr;
    uint32_t bufferByNameSize = 0;
};

// The debug name the audio overlay shows; "test" until alBufferSetName.
inline const char* MixerBuffer_DebugName(const MixerBuffer* buffer)
{
    return buffer->debugName != nullptr ? buffer->debugName : "test";
}

// The current context, process-wide (null when none).
MixerContext* Mixer_CurrentContext();
void Mixer_MakeCurrent(MixerContext* context);
// The current context with its "ALC" lock held (null when none), and its release.
MixerContext* Mixer_LockCurrent();
void Mixer_UnlockContext(MixerContext* context);
// Stops a context being current and waits until no thread is mixing it or about to.
void Mixer_RetireContext(MixerContext* context);
// Frees every source and buffer of a context that is being destroyed.
void Mixer_DestroyContextObjects(MixerContext* context);

// Records an error for the calling thread and in the context's copy.
void Mixer_SetError(MixerContext* context, int32_t code);

// Format facts; 0 for formats the table does not know.
int Mixer_FormatChannels(int32_t format);
int Mixer_FormatBytes(int32_t format);

// Time of the last mixed block (microseconds of the mixer clock); 0 until the first block.
int64_t Mixer_GetLastMixTime();
void Mixer_SetLastMixTime(int64_t time);
