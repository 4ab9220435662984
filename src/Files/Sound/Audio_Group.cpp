/*
 * Builds the sound list and the audio groups from the game data, then loads and unloads further
 * groups from files of their own. Audio_Load and AudioGroup_Load must come before Audio_WAVs,
 * which ties audio bytes to sounds by group; Audio_PrepareSounds then fills the group lists and
 * prepares group 0. Other groups go from state 0 to 1 in AudioGroup_LoadFile, which starts a
 * thread, and from 2 to 3 in AudioGroup_Unload. AudioGroup_PostLoaded makes the remaining steps, 1
 * to 2 and 3 to 0, so it has to be called repeatedly.
 */
#include "Files/Sound/Audio_Group.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/ALToolkit.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr uint32_t kSoundTag = GameData_Tag("SOND");
constexpr uint32_t kAudioTag = GameData_Tag("AUDO");
constexpr uint32_t kGroupTag = GameData_Tag("AGRP");

// A group's position here is its id. The list owns the groups, and AudioGroup_Clear releases them.
std::vector<CAudioGroup*> s_groups;

// Indexed by CAudioGroup::state, so the order of the texts defines what 0 to 3 mean.
const char* const kStateNames[4] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// Little-endian, and free of alignment demands because it reads single bytes: 10 27 00 00 gives
// 10000. The top byte is cast first, since shifting it as an int could run into the sign bit.
uint32_t Read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The copy comes from strdup, so it is released with free, not delete.
char* Copy(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

void LogState(const CAudioGroup* group)
{
    ReleaseLog("Audio group %d -> %s\n", group->id, kStateNames[group->state & 3]);
}

// Runs on the group's own thread and walks the whole sound list, which must not be resized
// meanwhile. It leaves the state at 1; AudioGroup_PostLoaded notices that the thread has ended.
int LoaderThread(Thread* thread)
{
    CAudioGroup* group = static_cast<CAudioGroup*>(thread->userData);
    for (CSound* sound : g_Audio.sounds)
    {
        if (sound == nullptr || sound->group != group->id)
            continue;
        CSound::Prepare(sound, group->id);
        group->loadedCount += 1;
        // Taken after Prepare, so a caller asking for the progress never waits for a sound to be
        // decoded.
        MutexLock lock(group->lock);
        // Integer division rounds down: 3 of 8 sounds give 37.
        group->progress = group->soundCount > 0 ? group->loadedCount * 100 / group->soundCount : 100;
    }
    return 0;
}

// A voice that is fading out still counts while it is active, which holds back the release of the
// bytes it may be playing. Ids outside the sound list belong to no group here.
bool GroupHasActiveVoice(int32_t id)
{
    for (CAudioVoice* voice : g_Audio.voices)
    {
        if (!voice->active)
            continue;
        const CSound* sound = voice->soundId >= 0 && voice->soundId < int32_t(g_Audio.sounds.size())
                                  ? g_Audio.sounds[size_t(voice->soundId)]
                                  : nullptr;
        if (sound != nullptr && sound->group == id)
            return true;
    }
    return false;
}
} // namespace

// ---- Chunk loaders ----

bool Audio_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    // The table is checked before the old sounds are dropped, so a bad table leaves the current
    // list in place.
    if (!GameData_ReadOffsetTable(kSoundTag, "sound", payload, length, &count))
        return false;
    for (CSound* sound : g_Audio.sounds)
        delete sound;
    for (char* name : g_Audio.soundNames)
        free(name);
    // Filling with null first keeps each sound at its own index, even when entries are skipped or
    // loading stops halfway.
    g_Audio.sounds.assign(count, nullptr);
    g_Audio.soundNames.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = Read32(payload + 4 + 4 * i);
        // An offset of 0 marks an absent sound. Its slot stays null, so every walk over the list
        // has to test for null.
        if (offset == 0)
            continue;
        // A record is 36 bytes; the last field read starts at byte 32.
        if (!GameData_InImage(offset, 36))
        {
            GameData_ReportDamage(kSoundTag, "sound %u's record at %u lies outside the file", i, offset);
            return false;
        }
        const uint8_t* record = base + offset;
        const uint32_t nameOffset = Read32(record);
        const uint32_t fileOffset = Read32(record + 12);
        const char* name = nameOffset != 0 ? GameData_String(nameOffset) : nullptr;
        const char* file = fileOffset != 0 ? GameData_String(fileOffset) : nullptr;
        // Offset 0 means that there is no text, which is allowed. Only a non-zero offset without a
        // valid string counts as damage.
        if ((nameOffset != 0 && name == nullptr) || (fileOffset != 0 && file == nullptr))
        {
            GameData_ReportDamage(kSoundTag, "sound %u's name or file name lies outside the file", i);
            return false;
        }
        CSound* sound = new CSound();
        const int32_t kind = int32_t(Read32(record + 4));
        float volume;
        const uint32_t bits = Read32(record + 20);
        // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0.
        memcpy(&volume, &bits, 4);
        sound->gain = volume;
        sound->pitch = 1.0f;
        sound->fileName = Copy(file);
        sound->group = int32_t(Read32(record + 28));
        sound->audioIndex = int32_t(Read32(record + 32));
        sound->length = -1.0f;
        sound->channels = 1;
        // Kinds 1 to 100 set both flags, 102 only compressed, 103 only decompressOnLoad. Any other
        // kind, such as 101, sets none and is treated as WAV data by Prepare.
        if ((kind >= 1 && kind <= 100))
            sound->streamed = sound->compressed = true;
        else if (kind == 102)
            sound->compressed = true;
        else if (kind == 103)
            sound->decompressOnLoad = true;
        g_Audio.sounds[i] = sound;
        g_Audio.soundNames[i] = Copy(name);
    }
    return true;
}

// Serves both the main game data and a group file; offsets count from base. All entries are
// checked before a sound is changed, so a false answer leaves the sounds as they were.
bool Audio_AssignWAVs(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize, int32_t group)
{
    if (length < 4)
        return false;
    const uint32_t count = Read32(payload);
    // The product needs 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
    // pass.
    if (uint64_t(count) * 4 > length - 4)
        return false;
    // Every entry must hold its length word and its bytes inside the file.
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = Read32(payload + 4 + 4 * i);
        if (offset == 0)
            continue;
        // The order matters: the length word may be read only after the first half has shown that
        // it lies inside the file.
        if (uint64_t(offset) + 4 > fileSize || uint64_t(offset) + 4 + Read32(base + offset) > fileSize)
            return false;
    }
    for (CSound* sound : g_Audio.sounds)
    {
        if (sound == nullptr)
            continue;
        // Without groups every sound belongs to group 0, whatever its record says.
        if (s_groups.empty())
            sound->group = 0;
        if (sound->group != group)
            continue;
        const uint32_t offset =
            (sound->audioIndex >= 0 && uint32_t(sound->audioIndex) < count) ? Read32(payload + 4 + 4 * sound->audioIndex) : 0;
        // Points into the file's bytes without copying them, so those bytes must outlive the
        // sound's use of them.
        sound->data = offset != 0 ? base + offset : nullptr;
    }
    return true;
}

bool Audio_WAVs(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kAudioTag, "audio entry", payload, length, &count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = Read32(payload + 4 + 4 * i);
        if (offset != 0 && (!GameData_InImage(offset, 4) || !GameData_InImage(uint64_t(offset) + 4, Read32(base + offset))))
        {
            GameData_ReportDamage(kAudioTag, "audio entry %u at %u does not fit in the file", i, offset);
            return false;
        }
    }
    // The entries were checked against the image just above, so UINT64_MAX switches off the second
    // size check.
    return Audio_AssignWAVs(payload, length, base, UINT64_MAX, 0);
}

bool AudioGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kGroupTag, "audio group", payload, length, &count))
        return false;
    AudioGroup_Clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = Read32(payload + 4 + 4 * i);
        const char* name = nullptr;
        if (!GameData_InImage(offset, 4) || (name = GameData_String(Read32(base + offset))) == nullptr)
        {
            GameData_ReportDamage(kGroupTag, "audio group %u's record or name lies outside the file", i);
            // A partly built list would give wrong group ids, so none is kept.
            AudioGroup_Clear();
            return false;
        }
        CAudioGroup* group = new CAudioGroup();
        group->id = int32_t(i);
        group->name = Copy(name);
        s_groups.push_back(group);
    }
    return true;
}

void AudioGroup_Clear()
{
    for (CAudioGroup* group : s_groups)
    {
        if (group->loader != nullptr)
        {
            // The thread uses the group, its lock and its file bytes, so it must end before they
            // are released.
            group->loader->Join();
            delete group->loader;
        }
        delete group->lock;
        MEM_FREE(group->fileData);
        free(group->name);
        delete group;
    }
    s_groups.clear();
}

// ---- Preparation ----

void Audio_PrepareSounds()
{
    if (!Audio_Usable())
        return;
    for (CAudioGroup* group : s_groups)
    {
        // Starting from empty lists lets this run again without counting sounds twice.
        group->sounds.clear();
        group->soundCount = 0;
        group->listed = 0;
    }
    if (!s_groups.empty())
    {
        for (CSound* sound : g_Audio.sounds)
            if (sound != nullptr && sound->group >= 0 && sound->group < int32_t(s_groups.size()))
                s_groups[size_t(sound->group)]->soundCount += 1;
        for (CSound* sound : g_Audio.sounds)
            if (sound != nullptr && sound->group >= 0 && sound->group < int32_t(s_groups.size()))
            {
                CAudioGroup* group = s_groups[size_t(sound->group)];
                group->sounds.push_back(sound);
                group->listed += 1;
            }
    }
    for (CSound* sound : g_Audio.sounds)
        if (sound != nullptr)
            CSound::Prepare(sound, 0);
}

void CSound::Prepare(CSound* sound, int32_t group)
{
    if (g_NoAudio || sound->data == nullptr)
        return;
    if (s_groups.empty())
        sound->group = 0;
    else if (sound->group != group)
        return;
    // The bytes begin with their own length word, and the audio follows it.
    const uint32_t size = Read32(sound->data);
    const uint8_t* bytes = sound->data + 4;
    // Must be tested before compressed, because streamed sounds carry both flags.
    if (sound->streamed)
    {
        free(sound->filePath);
        sound->filePath = nullptr;
        return;
    }
    if (sound->decompressOnLoad)
    {
        // DecompressOgg takes its input from the sound, so these two fields are set first.
        sound->oggData = bytes;
        sound->oggSize = int32_t(size);
        sound->mixerBuffer = DecompressOgg(sound);
        if (sound->mixerBuffer > 0)
            alBufferOwnData(uint32_t(sound->mixerBuffer));
        return;
    }
    if (sound->compressed)
    {
        sound->oggData = bytes;
        sound->oggSize = int32_t(size);
        return;
    }
    const uint32_t buffer = ALToolkit_BufferFromWAV(bytes, size);
    if (alGetError() == AL_NO_ERROR && buffer != 0)
        sound->mixerBuffer = int32_t(buffer);
}

// The search does not stop at a match, so with duplicate names the last index wins. No match or a
// null name gives -1.
int32_t Audio_FindSound(const char* name)
{
    int32_t found = -1;
    for (size_t i = 0; i < g_Audio.soundNames.size(); ++i)
        if (g_Audio.soundNames[i] != nullptr && name != nullptr && strcmp(g_Audio.soundNames[i], name) == 0)
            found = int32_t(i);
    return found;
}

const char* Audio_GetSoundName(int32_t index)
{
    return (index >= 0 && index < int32_t(g_Audio.soundNames.size())) ? g_Audio.soundNames[size_t(index)] : nullptr;
}

// ---- Groups ----

int32_t AudioGroup_Count() { return int32_t(s_groups.size()); }

CAudioGroup* AudioGroup_Get(int32_t group)
{
    return (group >= 0 && group < int32_t(s_groups.size())) ? s_groups[size_t(group)] : nullptr;
}

bool AudioGroup_LoadFile(int32_t id)
{
    // Group 0 is refused because its audio is part of the main data. A soundCount of 0 is refused
    // too, so Audio_PrepareSounds must have run.
    CAudioGroup* group = id >= 1 ? AudioGroup_Get(id) : nullptr;
    if (group == nullptr || group->soundCount <= 0 || group->state != 0)
        return false;
    char name[128];
    snprintf(name, sizeof name, "audiogroup%d.dat", id);
    int64_t size = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(LoadSave_ReadBundleFile(name, &size));
    if (bytes == nullptr)
    {
        ReleaseLog("Failed to load %s\n", name);
        return false;
    }
    const uint32_t payloadLength = size >= 16 ? Read32(bytes + 12) : 0;
    // The size test comes first, so the tag lies inside the file and size - 16 cannot go below
    // zero. Audio_AssignWAVs comes last and touches the sounds only after the header has passed.
    if (size < 16 || payloadLength == 0 || memcmp(bytes + 8, "AUDO", 4) != 0 || uint64_t(payloadLength) > uint64_t(size) - 16 ||
        !Audio_AssignWAVs(bytes + 16, payloadLength, bytes, uint64_t(size), id))
    {
        ReleaseLog("Format error loading %s\n", name);
        MEM_FREE(bytes);
        return false;
    }
    // From here the group owns the bytes; the sounds already point into them.
    group->fileData = bytes;
    group->fileSize = uint32_t(size);
    if (group->state != 1)
    {
        group->state = 1;
        LogState(group);
    }
    group->loadedCount = 0;
    // Thread and lock are made on the first load and kept for later ones, which join the finished
    // run before starting again.
    if (group->loader == nullptr)
    {
        group->loader = new Thread();
        group->lock = new Mutex("Audio group progress");
    }
    else
        group->loader->Join();
    if (!group->loader->Start(LoaderThread, group, "Audio group load thread", 0))
    {
        // Without its loader the group would never get its sounds: it goes back to unloaded.
        for (CSound* sound : group->sounds)
            sound->data = nullptr;
        MEM_FREE(group->fileData);
        group->fileData = nullptr;
        group->state = 0;
        LogState(group);
        return false;
    }
    return true;
}

bool AudioGroup_Unload(int32_t id)
{
    CAudioGroup* group = id >= 1 ? AudioGroup_Get(id) : nullptr;
    if (group == nullptr || group->state != 2)
        return false;
    // Only marks the group and stops its voices. A group that is still loading is refused.
    group->state = 3;
    LogState(group);
    AudioGroup_StopAll(id);
    return true;
}

bool AudioGroup_IsLoaded(int32_t id)
{
    if (id == 0)
        return true;
    const CAudioGroup* group = AudioGroup_Get(id);
    return group != nullptr && group->state == 2;
}

int32_t AudioGroup_GetProgress(int32_t id)
{
    if (id == 0)
        return 100;
    CAudioGroup* group = AudioGroup_Get(id);
    if (group == nullptr)
        return 0;
    if (group->state == 2)
        return 100;
    if (group->state == 1 && group->loader != nullptr)
    {
        MutexLock lock(group->lock);
        return group->progress;
    }
    return 0;
}

const char* AudioGroups_GetName(int32_t id)
{
    const CAudioGroup* group = AudioGroup_Get(id);
    return group != nullptr && group->name != nullptr ? group->name : "<undefined>";
}

void AudioGroup_StopAll(int32_t id)
{
    if (!Audio_Usable())
        return;
    for (CAudioVoice* voice : g_Audio.voices)
    {
        if (!voice->active || voice->stopping != 0)
            continue;
        const CSound* sound = Audio_GetSound(voice->soundId);
        // Ids past the end of the loaded list are left alone, even if their group number matches.
        if (sound != nullptr && voice->soundId < int32_t(g_Audio.sounds.size()) && sound->group == id)
            Audio_StopVoice(voice, false);
    }
}

void AudioGroup_SetGain(int32_t id, float gain, double milliseconds)
{
    for (size_t i = 0; i < g_Audio.sounds.size(); ++i)
        if (g_Audio.sounds[i] != nullptr && g_Audio.sounds[i]->group == id)
            Audio_SetGain(int32_t(i), gain, milliseconds);
}

void AudioGroup_PostLoaded()
{
    for (size_t i = 1; i < s_groups.size(); ++i)
    {
        CAudioGroup* group = s_groups[i];
        // The thread must have ended before the state becomes 2, so a loaded group has had all its
        // sounds prepared.
        if (group->state == 1 && group->loader != nullptr && !group->loader->IsRunning())
        {
            group->state = 2;
            LogState(group);
            group->loader->Join();
            // After the pair count come triples of key, number and text; a null text marks a
            // number.
            const int map = CreateDsMap(2, "type", 0.0, "audiogroup_load", "group_id", double(i), nullptr);
            Async_PostMap(map, 72);
        }
        else if (group->state == 3 && !GroupHasActiveVoice(group->id))
        {
            for (CSound* sound : group->sounds)
            {
                if (sound->mixerBuffer > 0 && alIsBuffer(uint32_t(sound->mixerBuffer)))
                    alDeleteBuffers(1, reinterpret_cast<const uint32_t*>(&sound->mixerBuffer));
                // Prepare and this cleanup treat only ids above 0 as buffers, so -1 prevents a
                // second delete.
                sound->mixerBuffer = -1;
                // No pointer may outlive the group file.
                sound->data = nullptr;
                sound->oggData = nullptr;
                sound->oggSize = 0;
            }
            MEM_FREE(group->fileData);
            group->fileData = nullptr;
            // Back at 0, the group can be loaded again with AudioGroup_LoadFile.
            group->state = 0;
            LogState(group);
        }
    }
}
