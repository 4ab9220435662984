// The streaming side: streamed and compressed sounds are decoded by worker threads that drive
// the sources of the voices playing them.
#pragma once

#include <cstdint>
#include <vector>

struct CSound;
struct CAudioVoice;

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
    static void Seek(int32_t sourceIndex, float seconds);
    static float TrackPosition(CAudioVoice* voice, CSound* sound);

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
};

// A mixer buffer holding the sound's compressed data decoded, or 0.
int32_t DecompressOgg(CSound* sound);
