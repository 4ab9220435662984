/*
 * Plays sounds: it turns a sound id into a voice, binds the voice to an OpenAL source and keeps
 * gains, fades, emitters and listener current on each tick. A play goes through VoiceToPlay,
 * BeginPlay, the source settings and CSound::StartVoice; streamed or compressed sounds are handed
 * to COggAudio, others play from a mixer buffer. Ids fall into ranges, so one number can name an
 * asset, a buffer sound, a queue, a stream or a running voice. State is shared through g_Audio and
 * tickTime. Audio_Init comes before playback, Audio_Tick carries fades and soft stops forward, and
 * Audio_Clear empties the state.
 */
#include "Files/Sound/Audio_Main.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/ALToolkit.h"
#include "Files/Sound/SoundHardware.h"
#include "Files/Sound/ZVOpenAL/AL_Objects.h"
#include "Files/Sound/ZVOpenAL/ALu.h"
#include "Files/Sound/ZVOpenAL/ZVOpenAL.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Numbers.h"

// Time of the current tick in microseconds, on the Mixer_Time clock. StepFade reads it instead of
// the clock itself, so the fades stepped in one tick share the same moment.
int64_t tickTime = 0;
AudioState g_Audio;

namespace
{
// Created on the first Audio_Init and deleted by Audio_CloseOutputDevice, which sets it back to
// null so that a later Audio_Init builds a new one.
SoundHardware* s_hardware = nullptr;

bool IsQueueId(SoundId id) { return id >= kQueueBase && id < kStreamBase; }

// Bounds-checked table access. Null means either a slot outside the table or an empty slot inside
// it, so callers need one test for both.
CSound* SlotOf(const std::vector<CSound*>& table, int64_t slot)
{
    return (slot >= 0 && slot < int64_t(table.size())) ? table[size_t(slot)] : nullptr;
}

// Reads and thereby clears the pending OpenAL error, logging it if there is one. The format must
// hold exactly one integer placeholder, which receives the error code.
void ErrorCheck(const char* format)
{
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR)
        ReleaseLog(format, error);
}

// Steps a gain fade; the tick's rule for sounds and voices alike.
template <typename T> void StepFade(T* owner)
{
    // Zero is the mark for no fade in progress; SetGainOf and BeginPlay write it to cancel one.
    if (owner->fadeEnd <= 0)
        return;
    // Past the end the target is copied rather than computed, so the gain lands exactly on fadeTo
    // however late the tick arrives.
    if (tickTime > owner->fadeEnd)
    {
        owner->gain = owner->fadeTo;
        owner->fadeEnd = 0;
        return;
    }
    // Linear interpolation. Fading 1.0 to 0.2 over 500 ms sets fadeEnd to start + 500000; at
    // 125000 microseconds t is 0.25 and the gain is 1.0 - 0.8 * 0.25 = 0.8.
    const double t = double(tickTime - owner->fadeStart) / double(owner->fadeEnd - owner->fadeStart);
    owner->gain = owner->fadeFrom + (owner->fadeTo - owner->fadeFrom) * float(t);
}

// Starts a fade or sets the gain at once; false when nothing changed or a fade began.
template <typename T> bool SetGainOf(T* owner, float gain, double milliseconds)
{
    if (milliseconds != 0.0)
    {
        // The start value is the gain as it stands now, so a fade begun halfway through another
        // carries on from there without a jump.
        owner->fadeTo = gain;
        owner->fadeFrom = owner->gain;
        owner->fadeStart = Mixer_Time();
        // 64-bit microseconds, so long fades do not wrap.
        owner->fadeEnd = owner->fadeStart + Number_ToInt64(std::clamp(milliseconds, -1e12, 1e12)) * 1000;
        // False tells the caller not to touch the source; StepFade moves the gain from the next
        // tick on.
        return false;
    }
    // An equal gain still has to go through while a fade is running, because setting it is what
    // cancels that fade.
    if (gain == owner->gain && owner->fadeEnd == 0)
        return false;
    owner->gain = gain;
    owner->fadeEnd = 0;
    return true;
}

// Asks OpenAL for the state of the voice's source. The result starts at 0, so it matches none of
// the AL states if the query writes nothing.
int32_t SourceState(const CAudioVoice* voice)
{
    int32_t state = 0;
    alGetSourcei(Audio_SourceOf(voice), AL_SOURCE_STATE, &state);
    return state;
}

// Stamps the current falloff model on one source as a play begins. A later Audio_SetFalloffModel
// does not visit the sources, so this is where a new play picks the model up.
void SetSourceModel(uint32_t source)
{
    int32_t model = Audio_FalloffToAL(g_Audio.falloffModel);
    if (model == -2)
    {
        ReleaseLog("Audio falloff is an unknown model\n");
        model = -1;
    }
    alSourcei(source, AL_DISTANCE_MODEL, model);
}

// Fills the fields every play sets on the voice it obtained.
void BeginPlay(CAudioVoice* voice, SoundId id, double loop, double priority)
{
    // Each play takes a new id, although voices are reused. An id kept from an earlier play on the
    // same voice therefore stops matching in Audio_GetVoice instead of controlling the new sound.
    voice->voiceId = g_Audio.voiceCounter++;
    voice->soundId = id;
    voice->loop = loop > 0;
    voice->priority = float(priority);
    voice->gain = 1.0f;
    voice->fadeEnd = 0;
    // A starting value: CAudioEmitter::AddVoice replaces it with the emitter's mask, so it has to
    // run after this.
    voice->listenerMask = g_Audio.defaultListenerMask;
}

bool GroupLoadedFor(const CSound* sound, SoundId id)
{
    // The group is checked just for ids inside the asset table. Buffer sounds, queues and streams
    // lie outside it and pass as loaded.
    if (id < 0 || id >= int32_t(g_Audio.sounds.size()) || AudioGroup_IsLoaded(sound->group))
        return true;
    ReleaseLog("%s: Audio Group %d is not loaded\n", Audio_SoundNameOf(id), sound->group);
    return false;
}
} // namespace

// Both strings are released with free, so whoever fills them must allocate with malloc or its
// relatives, not new. Null is fine for either.
CSound::~CSound()
{
    free(fileName);
    free(filePath);
}

// ---- Lookups ----

CSound* Audio_GetSound(SoundId id)
{
    // The ranges are tested from low to high and the base is subtracted to get a slot in the
    // matching table. Voice ids, from kFirstVoiceId up, name no sound and give null; callers
    // holding one must go through voice->soundId first.
    const int64_t count = int64_t(g_Audio.sounds.size());
    if (id >= 0 && id <= count)
        return SlotOf(g_Audio.sounds, id);
    if (id >= kBufferSoundBase && id < kQueueBase)
        return SlotOf(g_Audio.bufferSounds, id - kBufferSoundBase);
    if (id >= kQueueBase && id < kStreamBase)
        return SlotOf(g_Audio.queues, id - kQueueBase);
    if (id >= kStreamBase && id < kFirstVoiceId)
    {
        // A stream marked deleted is hidden from lookups while its object may still be in the
        // table. Audio_Tick reads the table directly for that reason.
        CSound* stream = SlotOf(g_Audio.streams, id - kStreamBase);
        return (stream != nullptr && !stream->deleted) ? stream : nullptr;
    }
    return nullptr;
}

// Finds the running voice with this id. A voice in its soft stop no longer matches, so to callers
// it is gone as soon as Audio_StopVoice returns, even though its source still runs for a tick or
// two.
CAudioVoice* Audio_GetVoice(int32_t voiceId)
{
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->active && voice->stopping == 0 && voice->voiceId == voiceId)
            return voice;
    return nullptr;
}

// Unlike Audio_GetVoice this does not ask for an active voice. A queue's voice can be inactive and
// still hold the queue's buffers, and Audio_AllocVoice has to find it again. With several voices
// on one sound the first in the table is returned.
CAudioVoice* Audio_FindVoiceBySound(SoundId id)
{
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->stopping == 0 && voice->soundId == id)
            return voice;
    return nullptr;
}

const char* Audio_SoundNameOf(SoundId id)
{
    if (id >= 0 && id < int32_t(g_Audio.soundNames.size()) && g_Audio.soundNames[size_t(id)] != nullptr)
        return g_Audio.soundNames[size_t(id)];
    return "<undefined>";
}

// Maps a voice to its OpenAL source name. The answer is 0, which is not a valid source name in
// OpenAL, for a null voice or an index outside the table.
uint32_t Audio_SourceOf(const CAudioVoice* voice)
{
    if (voice == nullptr || voice->sourceIndex < 0 || voice->sourceIndex >= int32_t(g_Audio.sources.size()))
        return 0;
    return g_Audio.sources[size_t(voice->sourceIndex)];
}

bool Audio_IsEnabled() { return g_Audio.enabled; }
// The guard for most public calls: audio must be neither switched off for the run nor disabled in
// the options or by Audio_Start.
bool Audio_Usable() { return !g_NoAudio && g_Audio.enabled; }

// Returns the error it logged, AL_NO_ERROR if none. Reading clears the flag, so a second call
// right after it does not report the same error.
int32_t Audio_CheckError(const char* text)
{
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR)
    {
        if (text != nullptr)
            ReleaseLog("OpenAL error: %d (%s)\n", error, text);
        else
            ReleaseLog("OpenAL error: %d\n", error);
    }
    return error;
}

// ---- Life cycle ----

void Audio_Init()
{
    if (s_hardware == nullptr)
        s_hardware = new SoundHardware();
    s_hardware->Init();
    // Must be set before Audio_Start, which reads it to decide whether to create sources at all.
    g_Audio.enabled = Options_AudioGroupsEnabled();
    Audio_Start();
}

bool Audio_CloseOutputDevice()
{
    // The mixer's context goes first, so nothing mixes into the device while it closes; a device
    // left open makes the system library's own clean-up at exit report it and abort.
    const bool closed = ALToolkit_Exit();
    delete s_hardware;
    s_hardware = nullptr;
    return closed;
}

void Audio_Start()
{
    if (g_NoAudio)
    {
        g_Audio.enabled = false;
        return;
    }
    if (!g_Audio.enabled)
        return;
    // A listener from an earlier start is kept and merely moved back to the origin below.
    if (g_Audio.listener == nullptr)
        g_Audio.listener = new CAudioListener();
    Audio_CreateSources(g_Audio.voiceLimit + 1);
    alDistanceModel(AL_INVERSE_DISTANCE);
    g_Audio.listener->SetPosition(0, 0, 0);
    // The first three numbers are the looking direction, along +z, and the last three the up
    // direction, along +y.
    g_Audio.listener->SetOrientation(0, 0, 1, 0, 1, 0);
    Audio_CheckError("Audio_Init");
}

void Audio_Clear()
{
    // The decoder goes first because it works on the voices and sounds that are deleted next.
    COggAudio::Shutdown();
    Audio_ClearRecordings();
    for (CAudioVoice* voice : g_Audio.voices)
        delete voice;
    // These three tables own their sounds, as g_Audio.sounds does further down.
    for (std::vector<CSound*>* table : {&g_Audio.bufferSounds, &g_Audio.queues, &g_Audio.streams})
    {
        for (CSound* sound : *table)
            delete sound;
        table->clear();
    }
    // The groups hold pointers to sounds from g_Audio.sounds, so they are freed while those sounds
    // still exist.
    AudioGroup_Clear();
    for (CSound* sound : g_Audio.sounds)
        delete sound;
    for (char* name : g_Audio.soundNames)
        free(name);
    for (CAudioEmitter* emitter : g_Audio.emitters)
        delete emitter;
    delete g_Audio.listener;
    // Resetting the whole state would lose the enabled flag; it is carried across so that a
    // following Audio_Start behaves as before.
    const bool enabled = g_Audio.enabled;
    g_Audio.voices.clear();
    g_Audio.emitters.clear();
    g_Audio.sources.clear();
    g_Audio = AudioState();
    g_Audio.enabled = enabled;
    // An atomic store, so a reader on another thread gets a whole 64-bit value. Relaxed order
    // promises nothing about other data.
    __atomic_store_n(&tickTime, int64_t(0), __ATOMIC_RELAXED);
}

// Makes the sources and starts the decoder for them. Old sources must be gone already, since the
// table is simply overwritten; Audio_SetChannelCount deletes them before it calls this.
void Audio_CreateSources(int32_t count)
{
    g_Audio.sourceCount = count;
    g_Audio.voiceLimit = count - 1;
    g_Audio.sources.assign(size_t(count), 0);
    alGenSources(count, g_Audio.sources.data());
    ErrorCheck("Error creating audio sources %d\n");
    COggAudio::CreateThreads(4, count);
    // Audio_AllocVoice may now create as many voices as there are sources, which it needs because
    // voice number i uses source number i.
    g_Audio.voiceLimit = count;
    Audio_CheckError("Audio_CreateSources");
}

void Audio_SetChannelCount(int32_t count)
{
    if (!g_Audio.enabled)
        return;
    // The examples (2 stays 2) win over the formula, which would make 2 into 4.
    int32_t n = std::max(count, 2);
    // Rounding by remainder: 5 becomes 5 + 1 = 6, 6 becomes 6 + 2 = 8, and 8 stays 8.
    if (n != 2)
        n = n + (n % 4);
    if (n == g_Audio.sourceCount)
        return;
    ReleaseLog("Audio setting channel count to %d\n", n);
    // A hard stop, since a soft one needs later ticks to finish and these voices are deleted
    // below. The decoder is shut down next, before the sources and voices it uses disappear.
    for (CAudioVoice* voice : g_Audio.voices)
        Audio_StopVoice(voice, true);
    COggAudio::Shutdown();
    for (uint32_t source : g_Audio.sources)
        alSourcei(source, AL_BUFFER, 0);
    alDeleteSources(g_Audio.sourceCount, g_Audio.sources.data());
    g_Audio.sources.clear();
    for (CAudioVoice* voice : g_Audio.voices)
    {
        // Without this the emitter would keep a pointer to the deleted voice and Audio_Tick would
        // follow it.
        if (voice->emitter != nullptr)
            voice->emitter->RemoveVoice(voice);
        delete voice;
    }
    g_Audio.voices.clear();
    Audio_CreateSources(n);
}

void Audio_PostSystemStatus()
{
    const int map = CreateDsMap(2, "event_type", 0.0, "audio_system_status", "status", 0.0, "available");
    Async_PostMap(map, 75);
}

// Lets streams advance outside Audio_Tick. When the decoder does not run on the main thread the
// call does nothing.
void Audio_TickStreams()
{
    if (COggAudio::RunsOnMainThread())
        COggAudio::Tick(g_Audio.voices);
}

void Audio_Tick()
{
    if (!g_Audio.enabled)
        return;
    const int64_t now = Mixer_Time();
    // Seeded just while it is still 0, so a time already recorded is left alone.
    if (Mixer_GetLastMixTime() == 0)
        Mixer_SetLastMixTime(now);
    // The tick's time is fixed before anything else, as the fades further down depend on it.
    __atomic_store_n(&tickTime, now, __ATOMIC_RELAXED);
    AudioGroup_PostLoaded();
    if (g_Audio.listener != nullptr)
        g_Audio.listener->Apply();
    Audio_CheckError("Audio_Tick Start");
    COggAudio::Tick(g_Audio.voices);

    // Sound fades step before the voices, so the gain computed for each voice below already uses
    // this tick's value. Streams are not in this list.
    for (std::vector<CSound*>* table : {&g_Audio.sounds, &g_Audio.bufferSounds, &g_Audio.queues})
        for (CSound* sound : *table)
            if (sound != nullptr)
                StepFade(sound);

    for (CAudioVoice* voice : g_Audio.voices)
    {
        if (!voice->active)
            continue;
        // Finishes a soft stop over several ticks. Audio_StopVoice sets 1; the first tick makes it
        // 2, and the second sees old == 2 and stops the source for real, so it has been silent for
        // a tick by then.
        if (voice->stopping != 0)
        {
            const int32_t old = voice->stopping++;
            if (old == 2)
                Audio_StopVoice(voice, true);
            // A streamed voice does not pass through Audio_FinishVoice on its hard stop and can
            // still be active here with stopping at 3. The next tick then clears the counter.
            if (old >= 3)
                voice->stopping = 0;
            continue;
        }
        StepFade(voice);
        if (voice->sourceIndex >= 0)
        {
            // Streams are looked up in their table directly, because Audio_GetSound hides one
            // marked deleted and its gain would be replaced by 1.0 while it still plays.
            CSound* sound = voice->soundId >= kStreamBase && voice->soundId < kFirstVoiceId
                                ? SlotOf(g_Audio.streams, voice->soundId - kStreamBase)
                                : Audio_GetSound(voice->soundId);
            float gain = (sound != nullptr ? sound->gain : 1.0f) * voice->gain;
            if (voice->emitter != nullptr)
                gain *= voice->emitter->gain;
            alSourcef(Audio_SourceOf(voice), AL_GAIN, gain);
        }
    }

    for (size_t e = 0; e < g_Audio.emitters.size(); ++e)
    {
        CAudioEmitter* emitter = g_Audio.emitters[e];
        if (emitter == nullptr || !emitter->active)
            continue;
        // The loop variable refers to the emitter's slot itself, so setting it to null below frees
        // the slot for AddVoice.
        for (CAudioVoice*& voice : emitter->voices)
        {
            if (voice == nullptr)
                continue;
            // A paused voice counts as playing here and keeps following the emitter.
            if (Audio_IsVoicePlaying(voice))
            {
                const uint32_t source = Audio_SourceOf(voice);
                alSource3f(source, AL_POSITION, emitter->x, emitter->y, emitter->z);
                alSource3f(source, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
                ErrorCheck("Error updating audio emitter %d\n");
            }
            else
            {
                // The sound has ended by itself. The voice becomes free for Audio_AllocVoice, and
                // its link to the emitter has to go before the slot is cleared, since the slot is
                // the way to reach the voice.
                voice->active = false;
                voice->stopping = 0;
                voice->stopPending = false;
                voice->emitter = nullptr;
                voice = nullptr;
            }
        }
    }

    Audio_DeliverRecordings();

    for (size_t q = 0; q < g_Audio.queues.size(); ++q)
    {
        if (g_Audio.queues[q] == nullptr)
            continue;
        const SoundId id = kQueueBase + int32_t(q);
        // The voice may be null when the queue has none at the moment, and Audio_PostQueueEvent is
        // handed that null.
        Audio_PostQueueEvent(Audio_FindVoiceBySound(id), id, 0);
    }
    Audio_CheckError("Audio_Tick End");
}

// ---- Voices ----

CAudioVoice* Audio_AllocVoice(SoundId id, float priority)
{
    if (g_NoAudio)
        return nullptr;
    CSound* sound = Audio_GetSound(id);
    // A queue keeps one voice, the one whose source holds its buffers, so a second request gets
    // the same voice back.
    if (IsQueueId(id))
        if (CAudioVoice* voice = Audio_FindVoiceBySound(id))
            return voice;

    for (CAudioVoice* voice : g_Audio.voices)
    {
        // An inactive queue voice is not free while buffers are still queued on its source;
        // handing it out would take them from the queue.
        if (IsQueueId(voice->soundId))
        {
            int32_t queued = 0;
            alGetSourcei(Audio_SourceOf(voice), AL_BUFFERS_QUEUED, &queued);
            if (queued > 0)
                continue;
        }
        if (!voice->active)
            return voice;
        // For a streamed voice the source state is not taken as proof that the sound is over, so
        // it is skipped until it turns inactive.
        if (!voice->streamed)
        {
            const int32_t state = SourceState(voice);
            if (state == AL_INITIAL || state == AL_STOPPED)
            {
                // The sound ended without anyone noticing yet. Finishing it here unlinks the
                // emitter, posts the queue event and detaches the buffer before the voice is
                // reused.
                Audio_FinishVoice(voice);
                return voice;
            }
        }
    }

    if (int32_t(g_Audio.voices.size()) < g_Audio.voiceLimit)
    {
        CAudioVoice* voice = new CAudioVoice();
        voice->listenerMask = g_Audio.defaultListenerMask;
        // The index is read before the push, so the voice gets the source at its own position in
        // the table. Voices are therefore not removed one at a time.
        voice->sourceIndex = int32_t(g_Audio.voices.size());
        g_Audio.voices.push_back(voice);
        return voice;
    }
    if (g_Audio.voices.empty())
        return nullptr;

    // With no room left, a voice of lower priority is taken over. A plain sound does not displace
    // a streamed voice.
    const bool plain = sound == nullptr || !sound->StreamedOrCompressed();
    CAudioVoice* candidate = nullptr;
    float minimum = priority;
    for (CAudioVoice* voice : g_Audio.voices)
    {
        if (plain && voice->streamed)
            continue;
        // Strictly lower, so an equal priority keeps its voice. For a play at 10 against voices at
        // 12, 7, 10 and 4, the candidate is first 7, then 4. Voices in a soft stop sit at -1e9 and
        // go first.
        if (voice->priority < minimum)
        {
            candidate = voice;
            minimum = voice->priority;
        }
    }
    if (candidate == nullptr)
        return nullptr;
    Audio_StopVoice(candidate, true);
    return candidate;
}

// Starts the source that the caller has set up already. It marks the voice active on success
// alone; on failure it takes the voice off its emitter, because Audio_PlaySoundOn has linked the
// two by then.
bool CSound::StartVoice(CSound* sound, CAudioVoice* voice)
{
    if (g_NoAudio)
        return false;
    const uint32_t source = Audio_SourceOf(voice);
    if (sound->isQueue)
    {
        // The call takes a mask but no source, so it comes right before the play it is meant for.
        // No buffer is set for a queue: its buffers are on the source already.
        alListenerMask(uint32_t(voice->listenerMask));
        alSourcePlay(source);
    }
    else if (sound->StreamedOrCompressed())
    {
        if (COggAudio::PlaySound(sound, voice, -1) == -1)
        {
            if (voice->emitter != nullptr)
                voice->emitter->RemoveVoice(voice);
            return false;
        }
    }
    else
    {
        // OpenAL buffer names start at 1, so anything lower means the sound has no data to play.
        if (sound->mixerBuffer < 1)
        {
            if (voice->emitter != nullptr)
                voice->emitter->RemoveVoice(voice);
            return false;
        }
        alSourcei(source, AL_BUFFER, sound->mixerBuffer);
        alBufferSetName(uint32_t(sound->mixerBuffer), sound->fileName);
        ErrorCheck("Error setting audio sample buffer %d\n");
        alSourcei(source, AL_LOOPING, voice->loop ? 1 : 0);
        // The offset is measured in the attached buffer, so it has to follow the AL_BUFFER call
        // above. startPosition comes from Audio_SetTrackPosition on the sound.
        alSourcef(source, AL_SEC_OFFSET, sound->startPosition);
        Audio_CheckError("Failed to set track position");
        alListenerMask(uint32_t(voice->listenerMask));
        alSourcePlay(source);
    }
    voice->stopPending = false;
    voice->streamed = sound->StreamedOrCompressed();
    voice->active = true;
    return true;
}

namespace
{
// The sound and a voice for it. Null when the play cannot go on, with the play's answer in *refused:
// -1 for no sound or no free voice (not 0, the id of sound asset 0), unloadedAnswer when its group
// is not loaded.
CAudioVoice* VoiceToPlay(SoundId id, double priority, int32_t unloadedAnswer, CSound** sound, int32_t* refused)
{
    *refused = -1;
    *sound = Audio_GetSound(id);
    if (*sound == nullptr)
    {
        ReleaseLog("Error: no sound exists for soundid %d\n", id);
        return nullptr;
    }
    if (!GroupLoadedFor(*sound, id))
    {
        *refused = unloadedAnswer;
        return nullptr;
    }
    // Null from here leaves the answer at -1: no voice was free and none had a lower priority.
    return Audio_AllocVoice(id, float(priority));
}
} // namespace

int32_t Audio_PlaySound(SoundId id, double loop, double priority)
{
    if (!Audio_Usable())
        return -1;
    CSound* sound = nullptr;
    int32_t refused = -1;
    CAudioVoice* voice = VoiceToPlay(id, priority, -1, &sound, &refused);
    if (voice == nullptr)
        return refused;
    const uint32_t source = Audio_SourceOf(voice);
    // A queue shares one voice, so a second play while it is running is refused rather than
    // restarting it.
    if (sound->isQueue && SourceState(voice) == AL_PLAYING)
        return -1;
    // Clears an error left by earlier calls, so what is logged after the start belongs to this
    // play.
    ErrorCheck("Error before playing sample %d\n");
    BeginPlay(voice, id, loop, priority);
    alSourcef(source, AL_MAX_DISTANCE, g_Audio.defaultMaxDistance);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    // Relative to the listener at distance zero, so the sound is heard the same wherever the
    // listener stands. Sources are reused, which is why each kind of play sets this flag again.
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    const bool started = CSound::StartVoice(sound, voice);
    ErrorCheck("Error playing simple sound %d\n");
    return started ? voice->voiceId : -1;
}

int32_t Audio_PlaySoundAt(SoundId id, double loop, float x, float y, float z, float reference, float maximum,
                          float factor, double priority)
{
    if (!Audio_Usable())
        return -1;
    CSound* sound = nullptr;
    int32_t refused = -1;
    // A group that is not loaded answers 0 here and in Audio_PlaySoundOn, but -1 in
    // Audio_PlaySound.
    CAudioVoice* voice = VoiceToPlay(id, priority, 0, &sound, &refused);
    if (voice == nullptr)
        return refused;
    const uint32_t source = Audio_SourceOf(voice);
    BeginPlay(voice, id, loop, priority);
    ErrorCheck("Error prior to playing sample %d\n");
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    ErrorCheck("Error setting audio sample buffer %d\n");
    alSourcef(source, AL_MAX_DISTANCE, maximum);
    SetSourceModel(source);
    ErrorCheck("Error playing sample %d\n");
    alSourcef(source, AL_REFERENCE_DISTANCE, reference);
    alSourcef(source, AL_ROLLOFF_FACTOR, factor);
    // The position is fixed for the whole play; with no emitter attached, Audio_Tick does not move
    // it.
    alSource3f(source, AL_POSITION, x, y, z);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    ErrorCheck("Error updating audio sample position %d\n");
    return CSound::StartVoice(sound, voice) ? voice->voiceId : -1;
}

int32_t Audio_PlaySoundOn(int32_t emitterId, SoundId id, double loop, double priority)
{
    if (!Audio_Usable())
        return -1;
    ErrorCheck("Error prior to playing sample 2 %d\n");
    if (emitterId < 0 || emitterId >= int32_t(g_Audio.emitters.size()))
        return -1;
    CAudioEmitter* emitter = g_Audio.emitters[size_t(emitterId)];
    if (emitter == nullptr || !emitter->active)
    {
        ReleaseLog("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitterId);
        return -1;
    }
    CSound* sound = nullptr;
    int32_t refused = -1;
    CAudioVoice* voice = VoiceToPlay(id, priority, 0, &sound, &refused);
    if (voice == nullptr)
        return refused;
    const uint32_t source = Audio_SourceOf(voice);
    BeginPlay(voice, id, loop, priority);
    // After BeginPlay, which would overwrite the emitter's listener mask, and before StartVoice,
    // which passes that mask to the mixer.
    emitter->AddVoice(voice);
    ErrorCheck("Error prior to playing sample %d\n");
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_MAX_DISTANCE, emitter->falloffMax);
    SetSourceModel(source);
    // The emitter's gain and pitch multiply those of the sound: a sound at 0.5 on an emitter at
    // 0.5 starts at 0.25.
    alSourcef(source, AL_GAIN, sound->gain * emitter->gain);
    alSourcef(source, AL_PITCH, sound->pitch * emitter->pitch);
    alSourcef(source, AL_REFERENCE_DISTANCE, emitter->falloffRef);
    alSourcef(source, AL_ROLLOFF_FACTOR, emitter->falloffFactor);
    alSource3f(source, AL_POSITION, emitter->x, emitter->y, emitter->z);
    alSource3f(source, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
    const bool started = CSound::StartVoice(sound, voice);
    ErrorCheck("Error playing sample %d\n");
    return started ? voice->voiceId : -1;
}

// Returns a voice to the free state. The source must be stopped or not yet started, because OpenAL
// refuses to change the buffer of one that is playing; the callers check or stop it first.
void Audio_FinishVoice(CAudioVoice* voice)
{
    voice->active = false;
    voice->stopping = 0;
    voice->stopPending = false;
    if (voice->emitter != nullptr)
        voice->emitter->RemoveVoice(voice);
    // Posted while the source still holds its buffers, since setting AL_BUFFER to 0 on the next
    // line also empties its queue.
    Audio_PostQueueEvent(voice, voice->soundId, 1);
    alSourcei(Audio_SourceOf(voice), AL_BUFFER, 0);
}

// A hard stop ends the sound now; a soft one silences it now and leaves the rest to Audio_Tick.
// Null and inactive voices are ignored, except that a queue's voice is handled even when inactive
// because its source may still hold buffers.
void Audio_StopVoice(CAudioVoice* voice, bool hard)
{
    if (g_NoAudio || voice == nullptr || (!voice->active && !IsQueueId(voice->soundId)))
        return;
    const uint32_t source = Audio_SourceOf(voice);
    if (hard)
    {
        voice->stopPending = true;
        CSound* sound = Audio_GetSound(voice->soundId);
        if (sound != nullptr && sound->StreamedOrCompressed())
        {
            // The decoder owns the channel of a streamed sound, so it is asked to stop it.
            // stopPending stays set meanwhile, and Audio_GetTrackPos answers 0 because of it.
            COggAudio::StopChannel(voice->sourceIndex);
            return;
        }
        alSourceStop(source);
        const int32_t error = alGetError();
        if (error != AL_NO_ERROR)
            ReleaseLog("Error stopping sound %d error code %d\n", voice->soundId, error);
        Audio_FinishVoice(voice);
        return;
    }
    if (voice->stopping != 0)
        return;
    // From here Audio_GetVoice no longer finds the voice. Its very low priority makes it the first
    // to be taken over by a new sound.
    voice->stopping = 1;
    voice->gain = 0.0f;
    voice->priority = -1e9f;
    alSourcef(source, AL_GAIN, 0.0f);
}

// A voice id stops that one play, any lower id stops each voice playing that sound. Both are soft
// stops, and an unknown voice id ends in a null that Audio_StopVoice accepts.
void Audio_StopSound(SoundId id)
{
    if (!Audio_Usable())
        return;
    if (id >= kFirstVoiceId)
    {
        Audio_StopVoice(Audio_GetVoice(id), false);
        return;
    }
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id && !voice->stopPending && (voice->active || IsQueueId(id)) && voice->stopping == 0)
            Audio_StopVoice(voice, false);
}

void Audio_StopAll(bool hard)
{
    if (!Audio_Usable())
        return;
    for (CAudioVoice* voice : g_Audio.voices)
        Audio_StopVoice(voice, hard);
}

bool Audio_IsVoicePlaying(const CAudioVoice* voice)
{
    if (voice == nullptr || !voice->active)
        return false;
    CSound* sound = Audio_GetSound(voice->soundId);
    if (sound == nullptr)
        return false;
    // Being active is enough for a streamed sound; its source state is not consulted.
    if (sound->StreamedOrCompressed())
        return true;
    const int32_t state = SourceState(voice);
    return state == AL_PLAYING || state == AL_PAUSED;
}

int32_t Audio_FalloffToAL(int32_t model)
{
    static const int32_t table[9] = {AL_NONE,
                                     AL_INVERSE_DISTANCE,
                                     AL_INVERSE_DISTANCE_CLAMPED,
                                     AL_LINEAR_DISTANCE,
                                     AL_LINEAR_DISTANCE_CLAMPED,
                                     AL_EXPONENT_DISTANCE,
                                     AL_EXPONENT_DISTANCE_CLAMPED,
                                     AL_INVERSE_DISTANCE_FADED,
                                     AL_EXPONENT_DISTANCE_FADED};
    // -2 marks an unknown model, as 0 would be mistaken for AL_NONE, the answer for model 0.
    return (model >= 0 && model <= 8) ? table[model] : -2;
}

void Audio_SetFalloffModel(int32_t model)
{
    if (g_NoAudio)
        return;
    // Stored before the check, so an unknown number is kept and SetSourceModel meets it again at
    // each later positioned play.
    g_Audio.falloffModel = model;
    const int32_t value = Audio_FalloffToAL(model);
    if (value == -2)
        ReleaseLog("Attempting to set audio falloff to unknown model\n");
    else
        alDistanceModel(value);
}

// ---- Emitters ----

void CAudioEmitter::Reset()
{
    *this = CAudioEmitter();
    // The assignment above puts the fields back to their declared defaults and empties the voice
    // list. This default is chosen at run time, so it has to be copied afterwards.
    listenerMask = g_Audio.defaultListenerMask;
}

void CAudioEmitter::AddVoice(CAudioVoice* voice)
{
    voice->emitter = this;
    voice->listenerMask = listenerMask;
    // A slot is reused when it is empty or its voice is no longer active, which keeps the list
    // from growing with each play.
    for (CAudioVoice*& entry : voices)
        if (entry == nullptr || !entry->active)
        {
            entry = voice;
            return;
        }
    voices.push_back(voice);
}

// Unlinks both ways. The slot is cleared rather than erased, so a loop running over the list stays
// valid.
void CAudioEmitter::RemoveVoice(CAudioVoice* voice)
{
    for (CAudioVoice*& entry : voices)
        if (entry == voice)
        {
            voice->emitter = nullptr;
            entry = nullptr;
            return;
        }
    // AddVoice may have given an inactive voice's slot to another one. Such a voice is not in the
    // list but still points here, and that pointer is cleared too.
    voice->emitter = nullptr;
}

// A freed emitter is still returned, since its object stays in the table; callers that care test
// active, as Audio_EmitterExists does.
CAudioEmitter* Audio_GetEmitter(int32_t id)
{
    if (!Audio_Usable() || id < 0 || id >= int32_t(g_Audio.emitters.size()))
        return nullptr;
    return g_Audio.emitters[size_t(id)];
}

int32_t Audio_CreateEmitter()
{
    if (!Audio_Usable())
        return -1;
    for (size_t i = 0; i < g_Audio.emitters.size(); ++i)
    {
        CAudioEmitter*& slot = g_Audio.emitters[i];
        // Slots added by an earlier growth are empty until needed, so the object is made here.
        if (slot == nullptr)
            slot = new CAudioEmitter();
        if (!slot->active)
        {
            slot->Reset();
            slot->active = true;
            return int32_t(i);
        }
    }
    const size_t first = g_Audio.emitters.size();
    // Grows by eight: an empty table becomes eight slots, the first call gets id 0, and the next
    // finds slot 1 empty and fills it.
    g_Audio.emitters.resize(first + 8, nullptr);
    CAudioEmitter* emitter = new CAudioEmitter();
    emitter->Reset();
    emitter->active = true;
    g_Audio.emitters[first] = emitter;
    return int32_t(first);
}

void Audio_FreeEmitter(int32_t id)
{
    CAudioEmitter* emitter = Audio_GetEmitter(id);
    if (emitter == nullptr)
        return;
    for (CAudioVoice* voice : emitter->voices)
        if (voice != nullptr && voice->active && voice->stopping == 0 && voice->sourceIndex >= 0)
            Audio_StopSound(voice->voiceId);
    // The object is not deleted, because voices in their soft stop still point to it.
    // Audio_CreateEmitter gives the same id out again later.
    emitter->active = false;
}

bool Audio_EmitterExists(int32_t id)
{
    CAudioEmitter* emitter = Audio_GetEmitter(id);
    return emitter != nullptr && emitter->active;
}

// Counts the objects that exist, freed emitters included.
int32_t Audio_GetEmitterCount()
{
    return int32_t(std::count_if(g_Audio.emitters.begin(), g_Audio.emitters.end(),
                                 [](const CAudioEmitter* e) { return e != nullptr; }));
}

// Stores the position alone; Audio_Tick sends it to the playing sources.
void Audio_SetEmitterPosition(int32_t id, float x, float y, float z)
{
    if (CAudioEmitter* e = Audio_GetEmitter(id))
    {
        e->x = x;
        e->y = y;
        e->z = z;
    }
}

void Audio_GetEmitterPosition(int32_t id, float* x, float* y, float* z)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    *x = e != nullptr ? e->x : 0.0f;
    *y = e != nullptr ? e->y : 0.0f;
    *z = e != nullptr ? e->z : 0.0f;
}

void Audio_SetEmitterVelocity(int32_t id, float x, float y, float z)
{
    if (CAudioEmitter* e = Audio_GetEmitter(id))
    {
        e->vx = x;
        e->vy = y;
        e->vz = z;
    }
}

void Audio_GetEmitterVelocity(int32_t id, float* x, float* y, float* z)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    *x = e != nullptr ? e->vx : 0.0f;
    *y = e != nullptr ? e->vy : 0.0f;
    *z = e != nullptr ? e->vz : 0.0f;
}

void Audio_SetEmitterGain(int32_t id, float gain)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    // The comparison fails for negative values and for NaN, so both leave the old gain in place.
    // Audio_Tick multiplies the new one into the voices.
    if (e != nullptr && gain >= 0.0f)
        e->gain = gain;
}

float Audio_GetEmitterGain(int32_t id)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    return e != nullptr ? e->gain : 0.0f;
}

void Audio_SetEmitterPitch(int32_t id, float pitch)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    if (e == nullptr || !(pitch >= 0.0f))
        return;
    e->pitch = pitch;
    // Audio_Tick does not set pitch, so the new value is sent to the sources here. A sound at 1.5
    // on an emitter at 2.0 plays at 3.0.
    for (CAudioVoice* voice : e->voices)
    {
        if (voice == nullptr || !voice->active || voice->stopping != 0 || voice->sourceIndex < 0)
            continue;
        if (CSound* sound = Audio_GetSound(voice->soundId))
            alSourcef(Audio_SourceOf(voice), AL_PITCH, sound->pitch * pitch);
    }
}

float Audio_GetEmitterPitch(int32_t id)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    return e != nullptr ? e->pitch : 1.0f;
}

void Audio_SetEmitterFalloff(int32_t id, float reference, float maximum, float factor)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    if (e == nullptr)
        return;
    e->falloffRef = reference;
    e->falloffMax = maximum;
    e->falloffFactor = factor;
    for (CAudioVoice* voice : e->voices)
    {
        // Also skips the empty slots, since a null voice is not playing.
        if (!Audio_IsVoicePlaying(voice))
            continue;
        const uint32_t source = Audio_SourceOf(voice);
        alSourcef(source, AL_MAX_DISTANCE, maximum);
        alSourcef(source, AL_REFERENCE_DISTANCE, reference);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
        ErrorCheck("Error updating audio emitter %d\n");
    }
}

// Voices copy the mask in AddVoice, so a change reaches plays started after it; sounds already
// running keep theirs.
void Audio_SetEmitterListenerMask(int32_t id, int32_t mask)
{
    if (CAudioEmitter* e = Audio_GetEmitter(id))
        e->listenerMask = mask;
}

int32_t Audio_GetEmitterListenerMask(int32_t id)
{
    CAudioEmitter* e = Audio_GetEmitter(id);
    return e != nullptr ? e->listenerMask : 1;
}

// ---- Listener ----

void CAudioListener::SetPosition(float px, float py, float pz)
{
    x = px;
    y = py;
    z = pz;
    dirty = true;
}

void CAudioListener::SetVelocity(float px, float py, float pz)
{
    vx = px;
    vy = py;
    vz = pz;
    dirty = true;
}

void CAudioListener::SetOrientation(float ax, float ay, float az, float ux, float uy, float uz)
{
    atX = ax;
    atY = ay;
    atZ = az;
    upX = ux;
    upY = uy;
    upZ = uz;
    dirty = true;
}

void CAudioListener::Apply()
{
    // Without a current context there is nothing to set. The values stay stored and a later tick
    // sends them.
    if (alcGetCurrentContext() == nullptr)
        return;
    alListener3f(AL_POSITION, x, y, z);
    ErrorCheck("Error setting listener position %d\n");
    alListener3f(AL_VELOCITY, vx, vy, vz);
    ErrorCheck("Error setting listener velocity %d\n");
    const float orientation[6] = {atX, atY, atZ, upX, upY, upZ};
    alListenerfv(AL_ORIENTATION, orientation);
    ErrorCheck("Error setting listener orientation %d\n");
    dirty = false;
}

void Audio_SetListenerPosition(int32_t index, float x, float y, float z)
{
    if (index == 0 && g_Audio.listener != nullptr)
        g_Audio.listener->SetPosition(x, y, z);
}

void Audio_SetListenerVelocity(int32_t index, float x, float y, float z)
{
    if (index == 0 && g_Audio.listener != nullptr)
        g_Audio.listener->SetVelocity(x, y, z);
}

void Audio_SetListenerOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz)
{
    if (index == 0 && g_Audio.listener != nullptr)
        g_Audio.listener->SetOrientation(ax, ay, az, ux, uy, uz);
}

int32_t Audio_GetListenerData(int32_t index)
{
    const CAudioListener* l = g_Audio.listener;
    if (index != 0 || l == nullptr)
        return -1;
    // Each entry is a key, a number and a string, with null where the value is the number. The
    // leading count must match the entries that follow.
    return CreateDsMap(12, "x", double(l->x), nullptr, "y", double(l->y), nullptr, "z", double(l->z), nullptr, "vx",
                       double(l->vx), nullptr, "vy", double(l->vy), nullptr, "vz", double(l->vz), nullptr,
                       "lookat_x", double(l->atX), nullptr, "lookat_y", double(l->atY), nullptr, "lookat_z",
                       double(l->atZ), nullptr, "up_x", double(l->upX), nullptr, "up_y", double(l->upY), nullptr,
                       "up_z", double(l->upZ), nullptr);
}

void Audio_SetMasterGain(int32_t index, float gain)
{
    if (!Audio_Usable() || index != 0 || g_Audio.listener == nullptr)
        return;
    if (gain < 0.0f)
        gain = 0.0f;
    g_Audio.listener->gain = gain;
    // The mixer's copy is written under the context lock. The listener has its own copy already,
    // so Audio_GetMasterGain gives the new value even if there is no context to lock.
    MixerContext* context = Mixer_LockCurrent();
    if (context == nullptr)
        return;
    // Negative values became 0 above, so what fails this test is NaN, and it is reported as an
    // OpenAL error.
    if (gain >= 0.0f)
        context->listenerGain = gain;
    else
        Mixer_SetError(context, AL_INVALID_VALUE);
    Mixer_UnlockContext(context);
}

float Audio_GetMasterGain(int32_t index)
{
    if (index != 0 || g_Audio.listener == nullptr)
        return 0.0f;
    return g_Audio.listener->gain;
}

int32_t Audio_GetListenerMask() { return g_Audio.defaultListenerMask; }
void Audio_SetListenerMask(int32_t mask) { g_Audio.defaultListenerMask = mask; }
int32_t Audio_GetListenerCount() { return 1; }

int32_t Audio_GetListenerInfo(int32_t index)
{
    if (index != 0)
        return -1;
    return CreateDsMap(3, "name", 0.0, "default", "mask", 1.0, nullptr, "index", 0.0, nullptr);
}

// ---- Voice and sound controls ----

void CAudioVoice::ApplyGain()
{
    if (!active || stopping != 0 || sourceIndex < 0)
        return;
    CSound* sound = Audio_GetSound(soundId);
    float product = (sound != nullptr ? sound->gain : 1.0f) * gain;
    if (emitter != nullptr)
        product *= emitter->gain;
    alSourcef(Audio_SourceOf(this), AL_GAIN, product);
}

void Audio_ApplySoundGain(SoundId id)
{
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id)
            voice->ApplyGain();
}

void Audio_PauseVoice(CAudioVoice* voice)
{
    if (!Audio_Usable() || voice == nullptr || !voice->active)
        return;
    CSound* sound = Audio_GetSound(voice->soundId);
    if (sound == nullptr)
        return;
    if (sound->StreamedOrCompressed())
    {
        COggAudio::PauseChannel(voice->sourceIndex);
        return;
    }
    if (SourceState(voice) != AL_PLAYING)
        return;
    alSourcePause(Audio_SourceOf(voice));
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR)
        ReleaseLog("Error pausing sound %d error code %d\n", voice->soundId, error);
}

void Audio_ResumeVoice(CAudioVoice* voice)
{
    if (!Audio_Usable() || voice == nullptr || !voice->active)
        return;
    CSound* sound = Audio_GetSound(voice->soundId);
    if (sound == nullptr)
        return;
    if (sound->StreamedOrCompressed())
    {
        COggAudio::ResumeChannel(voice->sourceIndex, voice);
        return;
    }
    // Resuming requires a paused source: alSourcePlay on one that is playing or stopped would
    // start it from the beginning.
    if (SourceState(voice) != AL_PAUSED)
        return;
    alListenerMask(uint32_t(voice->listenerMask));
    alSourcePlay(Audio_SourceOf(voice));
    const int32_t error = alGetError();
    if (error != AL_NO_ERROR)
        ReleaseLog("Error resuming sound %d error code %d\n", voice->soundId, error);
}

void Audio_PauseSound(SoundId id)
{
    if (!Audio_Usable())
        return;
    // The lookup may give null, which Audio_PauseVoice ignores.
    if (id >= kFirstVoiceId)
        return Audio_PauseVoice(Audio_GetVoice(id));
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id)
            Audio_PauseVoice(voice);
}

void Audio_ResumeSound(SoundId id)
{
    if (!Audio_Usable())
        return;
    if (id >= kFirstVoiceId)
        return Audio_ResumeVoice(Audio_GetVoice(id));
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id)
            Audio_ResumeVoice(voice);
}

void Audio_PauseAll()
{
    if (!Audio_Usable())
        return;
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->active)
            Audio_PauseVoice(voice);
}

void Audio_ResumeAll()
{
    if (!Audio_Usable())
        return;
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->active)
            Audio_ResumeVoice(voice);
}

bool Audio_IsPaused(SoundId id)
{
    if (!Audio_Usable())
        return false;
    if (id >= kFirstVoiceId)
    {
        const CAudioVoice* voice = Audio_GetVoice(id);
        return voice != nullptr && SourceState(voice) == AL_PAUSED;
    }
    // For a sound id one paused voice is enough, even if others of the same sound are playing.
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id && voice->active && SourceState(voice) == AL_PAUSED)
            return true;
    return false;
}

void Audio_SetGain(SoundId id, float gain, double milliseconds)
{
    if (!Audio_Usable())
        return;
    if (gain < 0.0f)
        gain = 0.0f;
    if (id >= kFirstVoiceId)
    {
        CAudioVoice* voice = Audio_GetVoice(id);
        // A fade returns false and is left to Audio_Tick; a gain set at once is sent to the source
        // right away.
        if (voice != nullptr && SetGainOf(voice, gain, milliseconds))
            voice->ApplyGain();
        return;
    }
    CSound* sound = Audio_GetSound(id);
    if (sound != nullptr && SetGainOf(sound, gain, milliseconds))
        Audio_ApplySoundGain(id);
}

float Audio_GetGain(SoundId id)
{
    if (!Audio_Usable())
        return 0.0f;
    if (id >= kFirstVoiceId)
    {
        const CAudioVoice* voice = Audio_GetVoice(id);
        // During a fade this is the value reached at the last tick, not the target.
        return voice != nullptr ? voice->gain : 0.0f;
    }
    const CSound* sound = Audio_GetSound(id);
    return sound != nullptr ? sound->gain : 0.0f;
}

void Audio_SetPitch(SoundId id, float pitch)
{
    if (!Audio_Usable())
        return;
    // Zero and negative pitches end at 0.0039, so a source does not stand still.
    pitch = std::clamp(pitch, 0.0039f, 256.0f);
    if (id >= kFirstVoiceId)
    {
        if (CAudioVoice* voice = Audio_GetVoice(id))
        {
            // For a single voice the value goes to the source as it is, while the sound branch
            // below multiplies by the emitter's pitch.
            voice->pitch = pitch;
            alSourcef(Audio_SourceOf(voice), AL_PITCH, pitch);
        }
        return;
    }
    CSound* sound = Audio_GetSound(id);
    if (sound == nullptr)
        return;
    sound->pitch = pitch;
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id && voice->active && voice->stopping == 0)
            alSourcef(Audio_SourceOf(voice), AL_PITCH,
                      voice->emitter != nullptr ? pitch * voice->emitter->pitch : pitch);
}

float Audio_GetPitch(SoundId id)
{
    if (!Audio_Usable())
        return 1.0f;
    if (id >= kFirstVoiceId)
    {
        const CAudioVoice* voice = Audio_GetVoice(id);
        return voice != nullptr ? voice->pitch : 1.0f;
    }
    const CSound* sound = Audio_GetSound(id);
    return sound != nullptr ? sound->pitch : 1.0f;
}

void Audio_SetTrackPosition(SoundId id, float seconds)
{
    if (!g_Audio.enabled)
        return;
    if (seconds < 0.0f)
        seconds = 0.0f;
    if (IsQueueId(id))
    {
        ReleaseLog("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (id >= kFirstVoiceId)
    {
        CAudioVoice* voice = Audio_GetVoice(id);
        CSound* sound = voice != nullptr ? Audio_GetSound(voice->soundId) : nullptr;
        if (sound == nullptr)
            return;
        if (sound->StreamedOrCompressed())
            COggAudio::Seek(voice->sourceIndex, seconds);
        else if (Audio_IsVoicePlaying(voice))
        {
            alSourcef(Audio_SourceOf(voice), AL_SEC_OFFSET, seconds);
            Audio_CheckError("Set track position failed");
        }
        return;
    }
    CSound* sound = Audio_GetSound(id);
    // This sets where later plays of a buffered sound begin. An unknown length is -1, below any
    // allowed position, so then nothing is stored.
    if (sound != nullptr && seconds < Audio_GetSoundLength(id))
        sound->startPosition = seconds;
}

float Audio_GetTrackPos(SoundId id)
{
    if (!Audio_Usable())
        return 0.0f;
    const CAudioVoice* voice = nullptr;
    if (IsQueueId(id))
        voice = Audio_FindVoiceBySound(id);
    else if (id >= kFirstVoiceId)
        voice = Audio_GetVoice(id);
    else
    {
        // A plain sound id has no single play to ask, so the answer is the stored start position.
        const CSound* sound = Audio_GetSound(id);
        return sound != nullptr ? sound->startPosition : 0.0f;
    }
    if (voice == nullptr)
        return 0.0f;
    CSound* sound = Audio_GetSound(voice->soundId);
    if (sound == nullptr)
        return 0.0f;
    if (sound->StreamedOrCompressed())
        return voice->stopPending ? 0.0f : COggAudio::TrackPosition(const_cast<CAudioVoice*>(voice), sound);
    float seconds = 0.0f;
    alGetSourcef(Audio_SourceOf(voice), AL_SEC_OFFSET, &seconds);
    return seconds;
}

float Audio_GetSoundLength(SoundId id)
{
    if (!g_Audio.enabled)
        return -1.0f;
    if (id >= kFirstVoiceId)
    {
        const CAudioVoice* voice = Audio_GetVoice(id);
        if (voice == nullptr)
            return -1.0f;
        id = voice->soundId;
    }
    CSound* sound = Audio_GetSound(id);
    if (sound == nullptr)
        return -1.0f;
    // The length is worked out once and kept in the sound; later calls return here.
    if (sound->length > 0.0f)
        return sound->length;
    if (sound->StreamedOrCompressed())
    {
        COggAudio::EnsureSoundInfo(sound);
        return sound->length;
    }
    if (sound->mixerBuffer > 0)
    {
        (void)alGetError();
        int32_t size = 0, bits = 0, channels = 0, frequency = 0;
        const uint32_t buffer = uint32_t(sound->mixerBuffer);
        alGetBufferi(buffer, AL_SIZE, &size);
        alGetBufferi(buffer, AL_BITS, &bits);
        alGetBufferi(buffer, AL_CHANNELS, &channels);
        alGetBufferi(buffer, AL_FREQUENCY, &frequency);
        // The error flag was cleared above, so it speaks for these four queries alone. The other
        // tests guard the divisions below; fewer than 8 bits would make bits / 8 zero.
        if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0)
            return -1.0f;
        // Size is in bytes: 176400 bytes in 2 channels of 16 bits are 176400 / 2 / 2 = 44100
        // frames, which at 44100 Hz last 1.0 second.
        const uint32_t frames = uint32_t(size) / uint32_t(channels) / uint32_t(bits / 8);
        sound->length = float(frames) / float(frequency);
        return sound->length;
    }
    return sound->length;
}

bool Audio_Exists(SoundId id)
{
    if (g_NoAudio)
        return false;
    if (id >= kFirstVoiceId)
        return Audio_IsVoicePlaying(Audio_GetVoice(id));
    // The bases are tested from the highest down, so each test needs just its lower bound.
    if (id >= kStreamBase)
        return SlotOf(g_Audio.streams, id - kStreamBase) != nullptr;
    if (id >= kQueueBase)
        return SlotOf(g_Audio.queues, id - kQueueBase) != nullptr;
    if (id >= 0 && id < int32_t(g_Audio.sounds.size()))
        return g_Audio.sounds[size_t(id)] != nullptr;
    return false;
}

bool Audio_IsPlaying(SoundId id)
{
    if (!Audio_Usable())
        return false;
    if (id >= kFirstVoiceId)
        return Audio_IsVoicePlaying(Audio_GetVoice(id));
    // Voices in a soft stop count as finished, although their sources may still be running.
    for (CAudioVoice* voice : g_Audio.voices)
        if (voice->soundId == id && voice->stopping == 0 && Audio_IsVoicePlaying(voice))
            return true;
    return false;
}

int32_t Audio_GetType(SoundId id)
{
    if (g_NoAudio || id >= kFirstVoiceId)
        return -1;
    const CSound* sound = Audio_GetSound(id);
    return sound != nullptr ? (sound->streamed ? 1 : 0) : -1;
}

const char* Audio_GetName(SoundId id)
{
    if (!g_Audio.enabled)
        return "<undefined>";
    if (id >= kFirstVoiceId)
    {
        const CAudioVoice* voice = Audio_GetVoice(id);
        if (voice == nullptr)
            return "<undefined>";
        // A voice has no name of its own, so the name of its sound is looked up instead.
        id = voice->soundId;
    }
    return Audio_SoundNameOf(id);
}

int32_t Audio_GetVoiceListenerMask(int32_t voiceId)
{
    if (!Audio_Usable())
        return 1;
    const CAudioVoice* voice = voiceId >= kFirstVoiceId ? Audio_GetVoice(voiceId) : nullptr;
    return voice != nullptr ? voice->listenerMask : 1;
}

void Audio_SetVoiceListenerMask(int32_t voiceId, int32_t mask)
{
    if (!Audio_Usable() || voiceId < kFirstVoiceId)
        return;
    if (CAudioVoice* voice = Audio_GetVoice(voiceId))
    {
        voice->listenerMask = mask;
        // Sent to the source directly, so the mask changes for the sound that is already playing;
        // the stored copy is used when the voice is resumed.
        alSourceListenerMask(Audio_SourceOf(voice), uint32_t(mask));
    }
}

