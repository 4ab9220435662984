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
};

// A mixer buffer holding the sound's compressed data decoded, or 0.
int32_t DecompressOgg(CSound* sound);
