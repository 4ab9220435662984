// The audio system: one id space for everything playable, voices on a fixed pool of mixer
// sources, emitters and the listener, and the controls scripts use on sounds and voices.
#pragma once

#include <cstdint>
#include <vector>

struct CAudioEmitter;

typedef int32_t SoundId;

constexpr SoundId kBufferSoundBase = 100000;
constexpr SoundId kQueueBase = 200000;
constexpr SoundId kStreamBase = 300000;
constexpr SoundId kFirstVoiceId = 400000;

// Time taken from the clock at the start of every tick; the mixer stamps sources played during a
// frame with it.
extern int64_t tickTime;

struct CSound
{
    char* fileName = nullptr;
    float gain = 1.0f;
    float pitch = 1.0f;
    const uint8_t* data = nullptr;
    int32_t bufferId = -1;
    int32_t audioIndex = 0;
    int32_t mixerBuffer = 0;
    float fadeFrom = 0.0f;
    float fadeTo = 0.0f;
    int64_t fadeStart = 0;
    int64_t fadeEnd = 0;
    bool streamed = false;
    bool compressed = false;
    bool decompressOnLoad = false;
    bool deleted = false;
    const uint8_t* oggData = nullptr;
    int32_t oggSize = 0;
    char* filePath = nullptr;
    float length = 0.0f;
    int32_t sampleRate = 0;
    int32_t channels = 1;
    float startPosition = 0.0f;
    int32_t group = 0;
    int32_t queueFormat = 0;
    int32_t queueChannels = 0;
    struct CAudioVoice* queueVoice = nullptr;
    bool isQueue = false;
    // Buffer sounds: where the samples live and their layout.
    int32_t bufferOffset = 0;
    int32_t bufferLength = 0;

    CSound() = default;
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;
    ~CSound();

    bool StreamedOrCompressed() const { return streamed || compressed; }
    static bool StartVoice(CSound* sound, struct CAudioVoice* voice);
    static void Prepare(CSound* sound, int32_t group);
};

struct CAudioVoice
{
    bool loop = false;
    bool active = false;
    int32_t stopping = 0;
    bool streamed = false;
    bool stopPending = false;
    int32_t sourceIndex = -1;
    int32_t voiceId = 0;
    SoundId soundId = -1;
    float priority = 1.0f;
    float pitch = 1.0f;
    float gain = 1.0f;
    int32_t listenerMask = 1;
    float fadeFrom = 0.0f;
    float fadeTo = 0.0f;
    int64_t fadeStart = 0;
    int64_t fadeEnd = 0;
    CAudioEmitter* emitter = nullptr;

    void ApplyGain();
};

struct CAudioEmitter
{
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    bool active = false;
    float falloffRef = 100.0f;
    float falloffMax = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    int32_t listenerMask = 1;
    std::vector<CAudioVoice*> voices;

    void Reset();
    void AddVoice(CAudioVoice* voice);
    void RemoveVoice(CAudioVoice* voice);
};

struct CAudioListener
{
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    float atX = 0, atY = 0, atZ = -1;
    float upX = 0, upY = 1, upZ = 0;
    float gain = 1.0f;
    bool dirty = true;

    void SetPosition(float px, float py, float pz);
    void SetVelocity(float px, float py, float pz);
    void SetOrientation(float ax, float ay, float az, float ux, float uy, float uz);
    void Apply();
};

// Module state, one of each. The tables are used on the main thread only.
struct AudioState
{
    bool enabled = false;
    std::vector<uint32_t> sources;
    int32_t sourceCount = 0;
    int32_t voiceLimit = 127;
    std::vector<CAudioVoice*> voices;
    std::vector<CSound*> sounds;
    std::vector<CSound*> bufferSounds;
    std::vector<CSound*> queues;
    std::vector<CSound*> streams;
    std::vector<char*> soundNames;
    std::vector<CAudioEmitter*> emitters;
    CAudioListener* listener = nullptr;
    int32_t voiceCounter = kFirstVoiceId + 1;
    int32_t falloffModel = 0;
    int32_t defaultListenerMask = 1;
    float defaultMaxDistance = 100000.0f;
};
extern AudioState g_Audio;

// Lookups.
CSound* Audio_GetSound(SoundId id);
CAudioVoice* Audio_GetVoice(int32_t voiceId);
CAudioVoice* Audio_FindVoiceBySound(SoundId id);
const char* Audio_SoundNameOf(SoundId id);
uint32_t Audio_SourceOf(const CAudioVoice* voice);

// Life cycle.
void Audio_Init();
// Everything of Audio_Init after the mixer has been brought up; the caller has made a context current.
void Audio_Start();
// Frees every table; the mixer sources go with the context.
void Audio_Clear();
// Process exit: stops the mixer and closes the output device; false when none was open.
bool Audio_CloseOutputDevice();
void Audio_CreateSources(int32_t count);
void Audio_SetChannelCount(int32_t count);
void Audio_Tick();
void Audio_TickStreams();
void Audio_PostSystemStatus();
int32_t Audio_CheckError(const char* text);
bool Audio_IsEnabled();
// Neither "-noaudio" nor a disabled audio system stops an operation.
bool Audio_Usable();

// Voices.
CAudioVoice* Audio_AllocVoice(SoundId id, float priority);
int32_t Audio_PlaySound(SoundId id, double loop, double priority);
int32_t Audio_PlaySoundAt(SoundId id, double loop, float x, float y, float z, float reference, float maximum,
                          float factor, double priority);
int32_t Audio_PlaySoundOn(int32_t emitter, SoundId id, double loop, double priority);
void Audio_StopSound(SoundId id);
void Audio_StopVoice(CAudioVoice* voice, bool hard);
void Audio_StopAll(bool hard);
void Audio_FinishVoice(CAudioVoice* voice);
bool Audio_IsVoicePlaying(const CAudioVoice* voice);
void Audio_SetFalloffModel(int32_t model);
int32_t Audio_FalloffToAL(int32_t model);

// Emitters and the listener.
int32_t Audio_CreateEmitter();
void Audio_FreeEmitter(int32_t id);
bool Audio_EmitterExists(int32_t id);
int32_t Audio_GetEmitterCount();
CAudioEmitter* Audio_GetEmitter(int32_t id);
void Audio_SetEmitterPosition(int32_t id, float x, float y, float z);
void Audio_GetEmitterPosition(int32_t id, float* x, float* y, float* z);
void Audio_SetEmitterVelocity(int32_t id, float x, float y, float z);
void Audio_GetEmitterVelocity(int32_t id, float* x, float* y, float* z);
void Audio_SetEmitterGain(int32_t id, float gain);
float Audio_GetEmitterGain(int32_t id);
void Audio_SetEmitterPitch(int32_t id, float pitch);
float Audio_GetEmitterPitch(int32_t id);
void Audio_SetEmitterFalloff(int32_t id, float reference, float maximum, float factor);
void Audio_SetEmitterListenerMask(int32_t id, int32_t mask);
int32_t Audio_GetEmitterListenerMask(int32_t id);
void Audio_SetListenerPosition(int32_t index, float x, float y, float z);
void Audio_SetListenerVelocity(int32_t index, float x, float y, float z);
void Audio_SetListenerOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz);
int32_t Audio_GetListenerData(int32_t index);
void Audio_SetMasterGain(int32_t index, float gain);
float Audio_GetMasterGain(int32_t index);
int32_t Audio_GetListenerMask();
void Audio_SetListenerMask(int32_t mask);
int32_t Audio_GetListenerCount();
int32_t Audio_GetListenerInfo(int32_t index);

// Voice and sound controls.
void Audio_PauseVoice(CAudioVoice* voice);
void Audio_ResumeVoice(CAudioVoice* voice);
void Audio_PauseSound(SoundId id);
void Audio_ResumeSound(SoundId id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPaused(SoundId id);
void Audio_SetGain(SoundId id, float gain, double milliseconds);
float Audio_GetGain(SoundId id);
void Audio_SetPitch(SoundId id, float pitch);
float Audio_GetPitch(SoundId id);
void Audio_ApplySoundGain(SoundId id);
void Audio_SetTrackPosition(SoundId id, float seconds);
float Audio_GetTrackPos(SoundId id);
float Audio_GetSoundLength(SoundId id);
bool Audio_Exists(SoundId id);
bool Audio_IsPlaying(SoundId id);
int32_t Audio_GetType(SoundId id);
const char* Audio_GetName(SoundId id);
int32_t Audio_GetVoiceListenerMask(int32_t voiceId);
void Audio_SetVoiceListenerMask(int32_t voiceId, int32_t mask);

// Play queues report their processed buffers (event 74); shutdown says the voice is being freed.
void Audio_PostQueueEvent(CAudioVoice* voice, SoundId id, int32_t shutdown);
// Recordings: delivers captured audio (event 73).
void Audio_DeliverRecordings();
