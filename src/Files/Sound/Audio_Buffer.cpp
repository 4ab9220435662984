// Buffer sounds, play queues, streams and recording.
#include "Files/Sound/Audio_Buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
// The index is the channel number that scripts hold, so a stopped recording leaves a null slot and
// the others keep their places.
std::vector<CAudioRecording*> s_recordings;
// Owned copies of the capture device names from the last Audio_ListRecorders call. Device indices
// refer to this list, so it is empty and no index is valid until a listing has been made.
std::vector<char*> s_recorders;

// Only channels == 1 is stereo; 0 (mono) and 2 (3D) both give a mono format. Type 4 is 16-bit and
// the callers let only 1 and 4 through.
int32_t MixerFormat(int32_t type, int32_t channels)
{
    const bool stereo = channels == 1;
    if (type == 4)
        return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
}

// A rate of 96000 becomes 48000 and 500 becomes 1000.
int32_t ClampRate(int32_t rate) { return std::clamp(rate, 1000, 48000); }

// First null slot of a table, else `grow` new ones and the first of them.
size_t FreeSlot(std::vector<CSound*>& table, size_t grow)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == nullptr)
            return i;
    const size_t first = table.size();
    // A full table of 16 with grow = 16 becomes 32 entries and returns 16; slots 17 to 31 wait for
    // later calls. The slot counts as free until the caller stores a sound in it.
    table.resize(first + grow, nullptr);
    return first;
}

// The caller must first clear the table slot and stop the voices that use the sound, since a mixer
// buffer still attached to a source cannot be deleted. Queues (-1) and streams (0) have no buffer
// of their own and skip that step.
void FreeSoundRecord(CSound* sound)
{
    if (sound->mixerBuffer > 0 && alIsBuffer(uint32_t(sound->mixerBuffer)))
    {
        const uint32_t name = uint32_t(sound->mixerBuffer);
        alDeleteBuffers(1, &name);
    }
    sound->mixerBuffer = -1;
    sound->queueVoice = nullptr;
    delete sound;
}

// Unqueues the voice's processed buffers, frees their buffer sounds and reports each (event 74).
void ReportProcessed(CAudioVoice* voice, SoundId queueId, int32_t shutdown)
{
    const uint32_t source = Audio_SourceOf(voice);
    int32_t processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i)
    {
        uint32_t name = 0;
        // The buffer leaves the source before its sound is freed below; while still queued it
        // could not be deleted.
        alSourceUnqueueBuffers(source, 1, &name);
        int32_t bufferId = -1;
        // The mixer only reports a buffer name, so the owning sound is found by searching the
        // table. If none matches, the event carries a buffer id of -1.
        for (size_t s = 0; s < g_Audio.bufferSounds.size(); ++s)
        {
            CSound* sound = g_Audio.bufferSounds[s];
            if (sound != nullptr && uint32_t(sound->mixerBuffer) == name)
            {
                // Read before the next call, which deletes the record.
                bufferId = sound->bufferId;
                Audio_FreeBufferSound(kBufferSoundBase + int32_t(s));
                break;
            }
        }
        // Buffers are unqueued and freed for other ids too, but only play queues get an event.
        if (queueId >= kQueueBase && queueId < kStreamBase)
        {
            const int map = CreateDsMap(3, "queue_id", double(queueId), nullptr, "buffer_id", double(bufferId), nullptr,
                                        "queue_shutdown", double(shutdown), nullptr);
            Async_PostMap(map, 74);
        }
    }
}
} // namespace

// ---- Buffer sounds ----

int32_t Audio_CreateBufferSound(int32_t bufferId, int32_t type, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels)
{
    // The checks run before anything is allocated, so a rejected request leaves no slot, mixer
    // buffer or user count behind.
    if (type != 1 && type != 4)
    {
        ReportScriptError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* buffer = Buffer_ByIndex(bufferId);
    if (buffer == nullptr)
    {
        ReleaseLog("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferId);
        return -1;
    }
    if (buffer->m_type == BUFFER_GROW)
    {
        ReleaseLog("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    if (buffer->m_usedSize == 0)
    {
        ReleaseLog("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferId);
        return -1;
    }
    if (channels < 0 || channels > 2)
    {
        ReportScriptError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (offset < 0)
        offset = 0;
    // 64 bits, and no negative length: the mixer must never read outside the used bytes.
    if (length < 0 || int64_t(offset) + int64_t(length) > int64_t(buffer->m_usedSize))
    {
        ReleaseLog("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                   offset, length);
        return -1;
    }
    rate = ClampRate(rate);
    // A length of 0 means the rest of the used bytes: with 1000 used and offset 200 it is 800.
    const int32_t bytes = length != 0 ? length : buffer->m_usedSize - offset;
    const size_t slot = FreeSlot(g_Audio.bufferSounds, 16);
    CSound* sound = new CSound();
    // The slot is filled before the mixer is asked for a buffer, so each failure path below must
    // delete the sound and set the slot back to null.
    g_Audio.bufferSounds[slot] = sound;

    (void)alGetError();
    uint32_t name = 0;
    alGenBuffers(1, &name);
    if (Audio_CheckError("Audio_CreateBufferSound(1)") != AL_NO_ERROR)
    {
        delete sound;
        g_Audio.bufferSounds[slot] = nullptr;
        return -1;
    }
    alBufferData(name, MixerFormat(type, channels), buffer->m_pData + offset, bytes, rate);
    if (Audio_CheckError("Audio_CreateBufferSound(2)") != AL_NO_ERROR)
    {
        alDeleteBuffers(1, &name);
        delete sound;
        g_Audio.bufferSounds[slot] = nullptr;
        ReleaseLog("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    sound->mixerBuffer = int32_t(name);
    // From here on this is the real channel count, 2 for stereo and 1 for mono or 3D, not the
    // script constant passed in.
    sound->channels = channels == 1 ? 2 : 1;
    // Length in seconds: 88200 bytes of 16-bit mono at 44100 give 88200 / (44100 * 1 * 2) = 1.0.
    sound->length = float(bytes) / float(rate * sound->channels * (type == 4 ? 2 : 1));
    sound->bufferId = bufferId;
    sound->bufferOffset = offset;
    sound->bufferLength = bytes;
    // Counts the sounds that use this buffer; Audio_FreeBufferSound takes the count back.
    buffer->m_userCount += 1;
    return kBufferSoundBase + int32_t(slot);
}

// Stops the voices that play the sound, gives back its use of the buffer, then deletes the record
// and its mixer buffer. An id out of range or an empty slot returns 0 and changes nothing, so
// freeing twice is harmless as long as the slot has not been reused.
int32_t Audio_FreeBufferSound(SoundId id)
{
    if (id < kBufferSoundBase || id >= kQueueBase)
        return 0;
    const size_t slot = size_t(id - kBufferSoundBase);
    if (slot >= g_Audio.bufferSounds.size() || g_Audio.bufferSounds[slot] == nullptr)
        return 0;
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id)
            Audio_StopVoice(voice, true);
    CSound* sound = g_Audio.bufferSounds[slot];
    // Looked up by id because the buffer may have been deleted in the meantime; then there is no
    // count to lower.
    if (IBuffer* buffer = Buffer_ByIndex(sound->bufferId))
    {
        buffer->m_userCount -= 1;
        if (buffer->m_userCount < 0)
            ReleaseLog("Decrementing buffer ref count to less than zero\n");
    }
    g_Audio.bufferSounds[slot] = nullptr;
    FreeSoundRecord(sound);
    return 1;
}

// ---- Play queues ----

int32_t Audio_CreatePlayQueue(int32_t type, int32_t rate, int32_t channels)
{
    if (channels < 0 || channels > 2)
    {
        ReportScriptError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (type != 1 && type != 4)
    {
        ReportScriptError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    const size_t slot = FreeSlot(g_Audio.queues, 1);
    CSound* queue = new CSound();
    // A queue owns no samples. It only keeps the rate, format and channels that each queued piece
    // is created with, and -1 keeps FreeSoundRecord from deleting a buffer.
    queue->mixerBuffer = -1;
    queue->length = 0;
    queue->sampleRate = ClampRate(rate);
    queue->queueFormat = type;
    queue->queueChannels = channels;
    queue->isQueue = true;
    g_Audio.queues[slot] = queue;
    const int32_t id = kQueueBase + int32_t(slot);
    ReleaseLog("create queue %d\n", id);
    return id;
}

// Wraps the given part of the buffer in a buffer sound of its own and appends it to the queue's
// voice. ReportProcessed frees that sound once the mixer is done with it. Returns the voice id,
// the same one for as long as the queue keeps its voice.
int32_t Audio_QueueSound(SoundId queueId, int32_t bufferId, int32_t offset, int32_t length)
{
    if (!Audio_Usable())
        return -1;
    CSound* queue = queueId >= kQueueBase && queueId < kStreamBase ? Audio_GetSound(queueId) : nullptr;
    if (queue == nullptr)
    {
        ReleaseLog("audio_queue_buffer_sound : Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int32_t soundId =
        Audio_CreateBufferSound(bufferId, queue->queueFormat, queue->sampleRate, offset, length, queue->queueChannels);
    CSound* sound = Audio_GetSound(soundId);
    if (sound == nullptr)
    {
        ReleaseLog("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    // The voice is claimed with the first piece and kept in the queue for later ones, so gain and
    // pitch are copied from the queue only at this point.
    if (queue->queueVoice == nullptr)
    {
        CAudioVoice* voice = Audio_AllocVoice(queueId, 10.0f);
        if (voice == nullptr)
            return -1;
        voice->voiceId = g_Audio.voiceCounter++;
        voice->soundId = queueId;
        voice->gain = 1.0f;
        voice->fadeEnd = 0;
        voice->listenerMask = g_Audio.defaultListenerMask;
        voice->loop = false;
        voice->priority = 10.0f;
        const uint32_t source = Audio_SourceOf(voice);
        alSourcef(source, AL_MAX_DISTANCE, g_Audio.defaultMaxDistance);
        alSourcef(source, AL_GAIN, queue->gain);
        alSourcef(source, AL_PITCH, queue->pitch);
        // Position zero relative to the listener, with no distance model, plays the queue without
        // panning or falloff.
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
        alSourcei(source, AL_DISTANCE_MODEL, AL_NONE);
        queue->queueVoice = voice;
    }
    CAudioVoice* voice = queue->queueVoice;
    const uint32_t source = Audio_SourceOf(voice);
    if (sound->mixerBuffer != 0)
    {
        const uint32_t name = uint32_t(sound->mixerBuffer);
        alSourceQueueBuffers(source, 1, &name);
        // Reading the error also clears it, so the check after this block reports only what
        // happens later.
        const int32_t error = alGetError();
        if (error != AL_NO_ERROR)
            ReleaseLog("audio_queue_buffer_sound : OpenAL Error queueing buffer %d\n", error);
        // A looping source never marks its buffers processed, and ReportProcessed would then find
        // nothing to free.
        alSourcei(source, AL_LOOPING, 0);
    }
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR)
        ReleaseLog("audio_queue_buffer_sound : OpenAL Error playing queued sound %d\n", error);
    return voice->voiceId;
}

// Frees the pieces that have finished and posts their events; with no voice there is nothing to
// report.
void Audio_PostQueueEvent(CAudioVoice* voice, SoundId id, int32_t shutdown)
{
    if (voice == nullptr)
        return;
    ReportProcessed(voice, id, shutdown);
}

// Ends the queue and posts an event with queue_shutdown 1 for each remaining piece, so that
// scripts learn which buffers are no longer in use.
int32_t Audio_FreePlayQueue(SoundId id)
{
    if (id < kQueueBase || id >= kStreamBase)
        return 0;
    const size_t slot = size_t(id - kQueueBase);
    if (slot >= g_Audio.queues.size() || g_Audio.queues[slot] == nullptr)
        return 0;
    CSound* queue = g_Audio.queues[slot];
    if (CAudioVoice* voice = queue->queueVoice)
    {
        // Playing then stopping marks every queued buffer processed.
        const uint32_t source = Audio_SourceOf(voice);
        alSourcePlay(source);
        alSourceStop(source);
        // Must come before Audio_StopVoice, while the voice still has the source that holds the
        // queued buffers.
        ReportProcessed(voice, id, 1);
        Audio_StopVoice(voice, true);
    }
    g_Audio.queues[slot] = nullptr;
    FreeSoundRecord(queue);
    return 1;
}

// ---- Streams ----

int32_t Audio_CreateStream(const char* fileName)
{
    char path[kLoadSavePathMax];
    // The conditions themselves fill path, so the branches stay empty. The save area is tried
    // first, so a saved file wins over a bundled one of the same name.
    if (fileName != nullptr && LoadSave_SaveFileExists(fileName) && LoadSave_SavePath(path, fileName) == 0)
    {
    }
    else if (fileName != nullptr && LoadSave_BundleFileExists(fileName) && LoadSave_BundlePath(path, fileName) == 0)
    {
    }
    else
    {
        ReleaseLog("audio_create_stream : could not file file '%s'\n", fileName != nullptr ? fileName : "");
        return -1;
    }
    const size_t slot = FreeSlot(g_Audio.streams, 1);
    CSound* stream = new CSound();
    // Nothing is read from the file here; the record only keeps the path.
    stream->mixerBuffer = 0;
    stream->length = 0;
    stream->streamed = stream->compressed = true;
    stream->fileName = strdup(path);
    stream->filePath = strdup(path);
    g_Audio.streams[slot] = stream;
    const int32_t id = kStreamBase + int32_t(slot);
    ReleaseLog("create stream %d\n", id);
    return id;
}

// Stops the voices playing the stream and marks it deleted. The record stays in its slot, so
// FreeSlot does not hand that id out again while it is there.
int32_t Audio_DestroyStream(SoundId id)
{
    if (id < kStreamBase || id >= kFirstVoiceId)
    {
        ReleaseLog("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    const size_t slot = size_t(id - kStreamBase);
    if (slot >= g_Audio.streams.size() || g_Audio.streams[slot] == nullptr)
        return -1;
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id)
            Audio_StopVoice(voice, true);
    g_Audio.streams[slot]->deleted = true;
    return 1;
}

void CSound_Free(CSound* sound) { FreeSoundRecord(sound); }

// ---- Recording ----

int32_t Audio_ListRecorders()
{
    for (char* name : s_recorders)
        free(name);
    s_recorders.clear();
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // The list is a run of null-terminated names closed by an empty one: "Mic", "Line", "" gives
    // two entries, and the first step moves 4 bytes on.
    while (list != nullptr && *list != 0)
    {
        s_recorders.push_back(strdup(list));
        list += strlen(list) + 1;
    }
    return int32_t(s_recorders.size());
}

// Counting rebuilds the list, so an index from an earlier listing may now mean another device.
int32_t Audio_GetRecorderCount() { return Audio_ListRecorders(); }

int32_t Audio_GetRecorderInfo(int32_t index)
{
    const int32_t count = int32_t(s_recorders.size());
    if (index < 0 || index > count)
    {
        ReleaseLog("audio_get_recorder_info: device %d not available\n", index);
        return -1;
    }
    // index == count passes the range check above and is caught here, before the vector would be
    // read past its end.
    if (index == count || s_recorders[size_t(index)][0] == 0)
    {
        ReleaseLog("audio_get_recorder_info: device %d no longer attached\n", index);
        return -1;
    }
    // These values describe the capture that Audio_StartRecording opens, 16-bit mono at 16000 Hz,
    // so the two places must change together.
    return CreateDsMap(5, "name", 0.0, s_recorders[size_t(index)], "index", double(index), nullptr, "data_format", 4.0,
                       nullptr, "sample_rate", 16000.0, nullptr, "channels", 0.0, nullptr);
}

// Takes a device index but returns a slot in s_recordings. That slot is the number
// Audio_StopRecording expects and the channel_index that delivery events carry.
int32_t Audio_StartRecording(int32_t index)
{
    const int32_t count = int32_t(s_recorders.size());
    if (index < 0 || index > count)
    {
        ReleaseLog("audio_start_recording: device %d out of range\n", index);
        return -1;
    }
    if (index == count || s_recorders[size_t(index)][0] == 0)
    {
        ReleaseLog("audio_start_recording: device %d not available\n", index);
        return -1;
    }
    const char* name = s_recorders[size_t(index)];
    CAudioRecording* record = nullptr;
    // Matched by name, because device indices can shift when the list is rebuilt.
    for (CAudioRecording* r : s_recordings)
        if (r != nullptr && r->deviceName != nullptr && strcmp(r->deviceName, name) == 0)
            record = r;
    if (record != nullptr && record->recording)
    {
        ReleaseLog("audio_start_recording: device %d already recording\n", index);
        return -1;
    }
    if (record == nullptr)
    {
        size_t slot = s_recordings.size();
        for (size_t i = 0; i < s_recordings.size(); ++i)
            if (s_recordings[i] == nullptr)
            {
                slot = i;
                break;
            }
        if (slot == s_recordings.size())
            s_recordings.push_back(nullptr);
        record = new CAudioRecording();
        s_recordings[slot] = record;
        // The capture ring holds 32000 samples, 2 seconds at this rate, so Audio_DeliverRecordings
        // has to run more often than that to keep up.
        record->device = alcCaptureOpenDevice(name, 16000, AL_FORMAT_MONO16, 32000);
        Audio_CheckError("alcCaptureOpenDevice");
        if (record->device == nullptr)
        {
            // The slot was filled before the device was opened, so it is emptied again for the
            // next attempt.
            s_recordings[slot] = nullptr;
            delete record;
            ReleaseLog("audio_start_recording : Unable to open recording device '%s'\n", name);
            return -1;
        }
        record->deviceName = strdup(name);
    }
    alcCaptureStart(record->device);
    Audio_CheckError("alcCaptureStart");
    record->recording = true;
    for (size_t i = 0; i < s_recordings.size(); ++i)
        if (s_recordings[i] == record)
            return int32_t(i);
    ReleaseLog("audio_start_recording: error finding recording device\n");
    return -1;
}

// Closes the device and frees the record. Samples captured since the last delivery are dropped,
// not posted.
int32_t Audio_StopRecording(int32_t index)
{
    CAudioRecording* record =
        index >= 0 && index < int32_t(s_recordings.size()) ? s_recordings[size_t(index)] : nullptr;
    if (record == nullptr || !record->recording)
    {
        ReleaseLog("audio_stop_recording : recorder %d is not currently recording\n", index);
        return -1;
    }
    alcCaptureStop(record->device);
    alcCaptureCloseDevice(record->device);
    free(record->deviceName);
    delete record;
    s_recordings[size_t(index)] = nullptr;
    return 0;
}

// Polls the running recordings and posts what each has captured as a new buffer with event 73.
void Audio_DeliverRecordings()
{
    for (size_t i = 0; i < s_recordings.size(); ++i)
    {
        CAudioRecording* record = s_recordings[i];
        if (record == nullptr || !record->recording)
            continue;
        int32_t n = 0;
        alcGetIntegerv(record->device, ALC_CAPTURE_SAMPLES, 1, &n);
        // Waits for more than a tenth of a second of sound: at a sampleRate of 16000, 1600 samples
        // are held back and 1601 are delivered.
        if (!(float(n) / float(record->sampleRate) > 0.1f))
            continue;
        // Samples are 16-bit mono, hence two bytes each: 1601 samples need 3202 bytes.
        const int32_t bufferId = Buffer_Create(2 * n, BUFFER_FAST, 0);
        IBuffer* buffer = Buffer_ByIndex(bufferId);
        // The samples have not been taken from the device yet, so the next call tries them again.
        if (buffer == nullptr)
            continue;
        alcCaptureSamples(record->device, buffer->m_pData, n);
        buffer->m_usedSize = std::min(2 * n, buffer->m_size);
        const int map = CreateDsMap(3, "buffer_id", double(bufferId), nullptr, "channel_index", double(i), nullptr,
                                    "data_len", double(2 * n), nullptr);
        Async_PostMapBuffer(map, bufferId, 73);
    }
}

// Closes running captures and empties both lists. Earlier channel numbers and device indices are
// void afterwards, and devices must be listed again before recording.
void Audio_ClearRecordings()
{
    for (CAudioRecording* record : s_recordings)
    {
        if (record == nullptr)
            continue;
        if (record->recording)
        {
            alcCaptureStop(record->device);
            alcCaptureCloseDevice(record->device);
        }
        free(record->deviceName);
        delete record;
    }
    s_recordings.clear();
    for (char* name : s_recorders)
        free(name);
    s_recorders.clear();
}
