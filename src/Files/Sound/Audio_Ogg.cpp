#include "Files/Sound/Audio_Ogg.h"

#define STAND_IN __attribute__((weak))

// stand-in: the Ogg streaming threads are not built; streamed and compressed sounds fail to start.
STAND_IN void COggAudio::CreateThreads(int32_t, int32_t) {}
STAND_IN void COggAudio::Shutdown() {}
STAND_IN int32_t COggAudio::PlaySound(CSound*, CAudioVoice*, int32_t) { return -1; }
STAND_IN void COggAudio::StopChannel(int32_t) {}
STAND_IN void COggAudio::PauseChannel(int32_t) {}
STAND_IN void COggAudio::ResumeChannel(int32_t, CAudioVoice*) {}
STAND_IN void COggAudio::Tick(std::vector<CAudioVoice*>&) {}
STAND_IN bool COggAudio::RunsOnMainThread() { return false; }
STAND_IN void COggAudio::EnsureSoundInfo(CSound*) {}
STAND_IN void COggAudio::Seek(int32_t, float) {}
STAND_IN float COggAudio::TrackPosition(CAudioVoice*, CSound*) { return 0.0f; }
// stand-in: no Ogg decoder yet.
STAND_IN int32_t DecompressOgg(CSound*) { return 0; }
// stand-in: sync groups belong to the streaming side; until it exists none can be made.
STAND_IN int32_t COggAudio::CreateSyncGroup(bool) { return -1; }
STAND_IN void COggAudio::DestroySyncGroup(int32_t) {}
STAND_IN void COggAudio::PlaySyncGroup(int32_t) {}
STAND_IN void COggAudio::StopSyncGroup(int32_t) {}
STAND_IN void COggAudio::PauseSyncGroup(int32_t) {}
STAND_IN void COggAudio::ResumeSyncGroup(int32_t) {}
STAND_IN float COggAudio::GetSyncGroupPosition(int32_t) { return -1.0f; }
STAND_IN bool COggAudio::IsSyncGroupPlaying(int32_t) { return false; }
STAND_IN void COggAudio::SetDebugSyncGroup(int32_t) {}
STAND_IN void COggAudio::DrawDebug() {}
