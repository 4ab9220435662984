// The streaming side: streamed and compressed sounds are decoded by worker threads that drive
// the sources of the voices playing them.
#pragma once

#include <tremor/ivorbisfile.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Thread.h"

struct CSound;
struct CAudioVoice;
class COggSyncGroup;

constexpr int32_t kOggBlockBytes = 16384;

// Pending log lines of a streaming thread or a sync group, flushed by the tick.
struct COggLog
{
    char logText[2048] = {};
    bool logPending = false;
    Mutex lock{"OggMutex"};

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Prints and empties the pending text under the lock; prefix index -1 prints it bare.
    void Flush(int32_t prefixIndex);
};

// Command bits posted by the main thread.
constexpr uint8_t kOggPlay = 1;
constexpr uint8_t kOggLoop = 2;
constexpr uint8_t kOggStartPaused = 4;
constexpr uint8_t kOggStop = 8;
constexpr uint8_t kOggSeek = 0x10;

struct SOggChannel
{
    OggVorbis_File decoder{};
    uint8_t* block = nullptr;
    uint8_t* half[2] = {};
    int32_t currentHalf = 0;
    uint32_t buffers[2] = {};
    uint32_t source = uint32_t(-1);
    int32_t index = -1;
    CSound* sound = nullptr;
    CAudioVoice* voice = nullptr;
    int32_t readPosition = 0;
    int32_t openState = 0; // 0 closed, 1 open, 2 open and looping, 3 ended and draining
    bool buffersMade = false;
    bool active = false;
    uint8_t command = 0;
    CSound* requestedSound = nullptr;
    CAudioVoice* requestedVoice = nullptr;
    uint32_t listenerMask = 1;
    // Read for positions by the main thread while the owner thread counts.
    std::atomic<int32_t> buffersDone{0};
    int32_t seekMilliseconds = 0;
    float seekSeconds = 0.0f;
    float lastGain = 1.0f;
    int64_t position = 0;
    int64_t total = INT64_MAX;
    vorbis_info* info = nullptr;

    SOggChannel() = default;
    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;
    ~SOggChannel();

    void Init(uint32_t sourceName, int32_t sourceIndex);
    // Opens `sound` (its file, or its data in memory); errors go to `log`. False leaves it closed.
    bool Open(CSound* opened, COggLog* log, bool forSync);
    // Decodes up to one block into the current half and hands it to `buffer`; the byte count.
    int32_t FillBuffer(COggLog* log, uint32_t buffer, bool looping);
    // Sync groups: decodes one block and adds it into the group's current mix buffer.
    int32_t MixInto(COggSyncGroup* group, bool loop);
    int32_t StreamChannels() const { return info != nullptr ? info->channels : 1; }
};

class COggAudio
{
  public:
    static void CreateThreads(int32_t threads, int32_t sources);
    static void Shutdown();
    // The channel index the sound plays on, or -1 when it could not start.
    static int32_t PlaySound(CSound* sound, CAudioVoice* voice, int32_t syncGroup);
    static void StopChannel(int32_t sourceIndex);
    static void PauseChannel(int32_t sourceIndex);
    static void ResumeChannel(int32_t sourceIndex, CAudioVoice* voice);
    static void Tick(std::vector<CAudioVoice*>& voices);
    static bool RunsOnMainThread();
    static void EnsureSoundInfo(CSound* sound);
    static void ReadSoundInfo(CSound* sound);
    static void Seek(int32_t sourceIndex, float seconds);
    static float TrackPosition(CAudioVoice* voice, CSound* sound);
    // The channel serving source index s (group -1), or the group's channel with that index.
    static SOggChannel* FindChannel(int32_t sourceIndex, int32_t syncGroup);

    // Sync groups: several streamed sounds played in step on one thread.
    static int32_t CreateSyncGroup(bool loop);
    static void DestroySyncGroup(int32_t id);
    static void PlaySyncGroup(int32_t id);
    static void StopSyncGroup(int32_t id);
    static void PauseSyncGroup(int32_t id);
    static void ResumeSyncGroup(int32_t id);
    static float GetSyncGroupPosition(int32_t id);
    static bool IsSyncGroupPlaying(int32_t id);
    static void SetDebugSyncGroup(int32_t id);
    static void DrawDebug();

    // Test hook: streaming and sync-group threads fail to start, as when the system refuses them.
    static void SetThreadStartFails(bool fails);
    // Test hook: passes finished by the record serving a source (0 before it started).
    static int64_t PassesRun(int32_t sourceIndex);
};

// A mixer buffer holding the sound's compressed data decoded, or 0.
int32_t DecompressOgg(CSound* sound);
// The debug overlay's display of the mixer's sources (its audio bit, audio_debug).
void Audio_DrawSourceDebug();
