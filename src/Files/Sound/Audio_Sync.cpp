// The script side of sync groups, and the switches of the audio debug displays.
#include "Files/Sound/Audio_Sync.h"

#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"

namespace
{
// Bits of the overlay's flags word.
constexpr uint32_t kSourceDebug = 0x10;
constexpr uint32_t kSyncGroupDebug = 0x20;
} // namespace

int32_t Audio_CreateSyncGroup(bool loop)
{
    const int32_t id = COggAudio::CreateSyncGroup(loop);
    Audio_CheckError("Audio_CreateSyncGroup");
    return id;
}

void Audio_DestroySyncGroup(int32_t id) { COggAudio::DestroySyncGroup(id); }

// Returns the channel index, or -1 when a check fails or the channel cannot start. The order
// matters: the sound is looked up and tested for null before its kind, group or path is read.
int32_t Audio_PlayInSyncGroup(int32_t id, SoundId soundId)
{
    if (!Audio_Usable())
        return -1;
    CSound* sound = Audio_GetSound(soundId);
    if (sound == nullptr)
    {
        ReleaseLog("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    if (!sound->StreamedOrCompressed())
    {
        ReleaseLog("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!AudioGroup_IsLoaded(sound->group))
    {
        ReleaseLog("%s: Audio Group %d is not loaded\n", Audio_SoundNameOf(soundId), sound->group);
        return -1;
    }
    // The bundle path is worked out on the first play and kept on the sound. If the lookup fails,
    // the old path stays and the play is still attempted.
    if (sound->filePath == nullptr || sound->filePath[0] == 0)
    {
        char path[kLoadSavePathMax];
        if (sound->fileName != nullptr && LoadSave_BundlePath(path, sound->fileName) == 0 &&
            LoadSave_BundleFileExists(sound->fileName))
        {
            // The old path may be an allocated empty string, so it is freed first; freeing null
            // does nothing. The copy is needed because the local array ends with this block.
            free(sound->filePath);
            sound->filePath = strdup(path);
        }
    }
    // No voice is passed: a sound in a group is tied to the group's id instead.
    return COggAudio::PlaySound(sound, nullptr, id);
}

void Audio_StartSyncGroup(int32_t id) { COggAudio::PlaySyncGroup(id); }
void Audio_StopSyncGroup(int32_t id) { COggAudio::StopSyncGroup(id); }
void Audio_PauseSyncGroup(int32_t id) { COggAudio::PauseSyncGroup(id); }
void Audio_ResumeSyncGroup(int32_t id) { COggAudio::ResumeSyncGroup(id); }
float Audio_GetSyncGroupTrackPos(int32_t id) { return COggAudio::GetSyncGroupPosition(id); }

bool Audio_IsSyncGroupPlaying(int32_t id)
{
    if (!Audio_Usable())
        return false;
    return COggAudio::IsSyncGroupPlaying(id);
}

// Both switches replace the overlay's whole flags word.
void Audio_SetSyncGroupDebug(int32_t id)
{
    // Turning on one display turns the other off: with 0x10 set, choosing a group leaves just
    // 0x20. An id of -1 clears the word, and is still handed on as the selected group.
    g_DebugOverlayFlags = id != -1 ? kSyncGroupDebug : 0;
    COggAudio::SetDebugSyncGroup(id);
}

void Audio_SetDebug(bool on) { g_DebugOverlayFlags = on ? kSourceDebug : 0; }

void Audio_DrawOggDebug() { COggAudio::DrawDebug(); }
