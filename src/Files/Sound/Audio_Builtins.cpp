// The audio built-ins: thin wrappers that read their arguments, call one audio operation and
// store its answer.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Builtins.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sync.h"

namespace
{
// Gives each wrapper the same signature, so that its address fits a row of kAudioBuiltins. The two
// instance parameters have no names because the bodies never use them, and argc and args are
// marked as possibly unused because some bodies read no arguments. The answer leaves through
// result, since the function itself returns nothing.
#define AUDIO_FN(name) \
    void name(RValue& result, CInstance*, CInstance*, [[maybe_unused]] int32_t argc, [[maybe_unused]] RValue* args)
// With g_NoAudio set, a wrapper leaves here before it converts an argument or calls an audio
// operation, and result keeps whatever it held on entry. The macro brings its own semicolon, so
// the wrapper's next statement, even a declaration, can follow it on the same line.
#define NOAUDIO_RETURN \
    if (g_NoAudio)     \
        return;

// Numeric answers go back as doubles, which hold every int32_t value exactly, so ids and counts
// survive the conversion.
inline void Real(RValue& result, double value) { SetRealValue(&result, value); }
// A yes or no is stored as the number 1.0 or 0.0, not as a value type of its own.
inline void Bool(RValue& result, bool value) { SetRealValue(&result, value ? 1.0 : 0.0); }
// Calls with fewer arguments than the table's count are not refused; the missing ones read as 0
// (or no text) instead of being read past the end of the argument array.
inline int32_t I(int32_t argc, RValue* args, int32_t i) { return i < argc ? ArgToInt32(args, i) : 0; }
// With argc 2, index 2 fails the test and gives 0.0 without args being touched; index 1 is still
// read.
inline double D(int32_t argc, RValue* args, int32_t i) { return i < argc ? ArgToReal(args, i) : 0.0; }
// Converts by way of double and then narrows, whereas F asks ArgToFloat for the value directly.
// Positions, velocities and emitter settings go through R; sound gain, sound pitch, track position
// and group gain go through F.
inline float R(int32_t argc, RValue* args, int32_t i) { return float(D(argc, args, i)); }
inline float F(int32_t argc, RValue* args, int32_t i) { return i < argc ? ArgToFloat(args, i) : 0.0f; }
// A missing text comes out as a null pointer, not as a text of length zero, so the operation that
// receives it has to accept null.
inline const char* S(int32_t argc, RValue* args, int32_t i) { return i < argc ? ArgToString(args, i) : nullptr; }

// Carries out no command: the answer is the same fixed text whatever was passed, and g_NoAudio is
// not consulted.
AUDIO_FN(F_MCICommand)
{
    (void)args;
    SetStringValue(&result, "");
}
// This form has no listener argument, so it always addresses listener 0 and the coordinates start
// at argument 0. F_ListenerSetPosition takes the listener first, which moves each coordinate up by
// one.
AUDIO_FN(F_ListenerPosition) { NOAUDIO_RETURN Audio_SetListenerPosition(0, R(argc, args, 0), R(argc, args, 1), R(argc, args, 2)); }
AUDIO_FN(F_ListenerVelocity) { NOAUDIO_RETURN Audio_SetListenerVelocity(0, R(argc, args, 0), R(argc, args, 1), R(argc, args, 2)); }
AUDIO_FN(F_ListenerOrientation)
{
    // The six orientation numbers are handed on in the order the script gave them, again for
    // listener 0.
    NOAUDIO_RETURN Audio_SetListenerOrientation(0, R(argc, args, 0), R(argc, args, 1), R(argc, args, 2), R(argc, args, 3), R(argc, args, 4),
                                                R(argc, args, 5));
}
AUDIO_FN(F_EmitterPosition)
{
    // The emitter id takes argument 0 and is read as an integer, so the three floats begin at
    // argument 1.
    NOAUDIO_RETURN Audio_SetEmitterPosition(I(argc, args, 0), R(argc, args, 1), R(argc, args, 2), R(argc, args, 3));
}
AUDIO_FN(F_EmitterVelocity)
{
    NOAUDIO_RETURN Audio_SetEmitterVelocity(I(argc, args, 0), R(argc, args, 1), R(argc, args, 2), R(argc, args, 3));
}
AUDIO_FN(F_System)
{
    (void)args;
    // The enabled state is asked for only when g_NoAudio is clear; otherwise no 0 is written here
    // and result stays as it came in.
    NOAUDIO_RETURN Bool(result, Audio_IsEnabled());
}
AUDIO_FN(F_EmitterCreate)
{
    (void)args;
    // The new emitter's id is the answer. The script passes it back as argument 0 of the other
    // emitter calls.
    NOAUDIO_RETURN Real(result, Audio_CreateEmitter());
}
AUDIO_FN(F_EmitterFree) { NOAUDIO_RETURN Audio_FreeEmitter(I(argc, args, 0)); }
AUDIO_FN(F_PlaySound)
{
    // Scripts pass sound, priority, loop, but Audio_PlaySound takes sound, loop, priority. Named
    // locals make the swap visible, and they also fix the order in which the arguments are
    // converted, which C++ leaves open inside a call's argument list.
    NOAUDIO_RETURN const int32_t sound = I(argc, args, 0);
    const double priority = D(argc, args, 1);
    const int32_t loop = I(argc, args, 2);
    Real(result, Audio_PlaySound(sound, loop, priority));
}
AUDIO_FN(F_PlaySoundOn)
{
    // Here the script's order, emitter, sound, loop, priority, already matches the operation, so
    // nothing is swapped, unlike in F_PlaySound.
    NOAUDIO_RETURN const int32_t emitter = I(argc, args, 0);
    const int32_t sound = I(argc, args, 1);
    const int32_t loop = I(argc, args, 2);
    Real(result, Audio_PlaySoundOn(emitter, sound, loop, D(argc, args, 3)));
}
AUDIO_FN(F_PlaySoundAt)
{
    // Nine arguments arrive as sound, x, y, z, reference, maximum, factor, loop, priority. The
    // loop flag is argument 7 for the script but second in the call below, so an edit to either
    // order must keep the two in step.
    NOAUDIO_RETURN const int32_t sound = I(argc, args, 0);
    const float x = R(argc, args, 1), y = R(argc, args, 2), z = R(argc, args, 3);
    const float reference = R(argc, args, 4), maximum = R(argc, args, 5), factor = R(argc, args, 6);
    const int32_t loop = I(argc, args, 7);
    Real(result, Audio_PlaySoundAt(sound, loop, x, y, z, reference, maximum, factor, D(argc, args, 8)));
}
AUDIO_FN(F_FalloffSetModel) { NOAUDIO_RETURN Audio_SetFalloffModel(I(argc, args, 0)); }
AUDIO_FN(F_StopSound) { NOAUDIO_RETURN Audio_StopSound(I(argc, args, 0)); }
AUDIO_FN(F_PauseSound) { NOAUDIO_RETURN Audio_PauseSound(I(argc, args, 0)); }
AUDIO_FN(F_ResumeSound) { NOAUDIO_RETURN Audio_ResumeSound(I(argc, args, 0)); }
AUDIO_FN(F_PauseAll)
{
    (void)args;
    NOAUDIO_RETURN Audio_PauseAll();
}
AUDIO_FN(F_ResumeAll)
{
    (void)args;
    NOAUDIO_RETURN Audio_ResumeAll();
}
AUDIO_FN(F_IsPlaying) { NOAUDIO_RETURN Bool(result, Audio_IsPlaying(I(argc, args, 0))); }
AUDIO_FN(F_IsPaused) { NOAUDIO_RETURN Bool(result, Audio_IsPaused(I(argc, args, 0))); }
AUDIO_FN(F_Exists) { NOAUDIO_RETURN Bool(result, Audio_Exists(I(argc, args, 0))); }
// No audio state is consulted, so the answer is 1 with g_NoAudio set as well.
AUDIO_FN(F_SystemIsAvailable)
{
    (void)args;
    Real(result, 1.0);
}
// Asks the same question as F_Exists but has no g_NoAudio test, so result is written in every
// case.
AUDIO_FN(F_SoundIsPlayable) { Bool(result, Audio_Exists(I(argc, args, 0))); }
// Fixed to listener 0, with the gain as argument 0. F_SetMasterGain takes the listener as argument
// 0 and the gain as argument 1.
AUDIO_FN(F_MasterGain) { NOAUDIO_RETURN Audio_SetMasterGain(0, R(argc, args, 0)); }
AUDIO_FN(F_EmitterExists) { NOAUDIO_RETURN Bool(result, Audio_EmitterExists(I(argc, args, 0))); }
AUDIO_FN(F_GetType) { NOAUDIO_RETURN Real(result, Audio_GetType(I(argc, args, 0))); }
AUDIO_FN(F_EmitterGain) { NOAUDIO_RETURN Audio_SetEmitterGain(I(argc, args, 0), R(argc, args, 1)); }
AUDIO_FN(F_EmitterPitch) { NOAUDIO_RETURN Audio_SetEmitterPitch(I(argc, args, 0), R(argc, args, 1)); }
AUDIO_FN(F_EmitterFalloff)
{
    NOAUDIO_RETURN Audio_SetEmitterFalloff(I(argc, args, 0), R(argc, args, 1), R(argc, args, 2), R(argc, args, 3));
}
AUDIO_FN(F_ChannelNum) { NOAUDIO_RETURN Audio_SetChannelCount(I(argc, args, 0)); }
// Makes a wrapper that only writes a log line, so scripts that still call the name find a
// function. The text must be a string literal, because the compiler joins it to the rest of the
// message. Nothing is stored in result, and with g_NoAudio set there is no log line either.
#define DEPRECATED(fn, text)                      \
    AUDIO_FN(fn)                                  \
    {                                             \
        (void)args;                               \
        (void)result;                             \
        NOAUDIO_RETURN ReleaseLog(text " :: deprecated function\n"); \
    }
// This line, for example, logs "audio_play_music :: deprecated function".
DEPRECATED(F_PlayMusic, "audio_play_music")
DEPRECATED(F_StopMusic, "audio_stop_music")
DEPRECATED(F_PauseMusic, "audio_pause_music")
DEPRECATED(F_ResumeMusic, "audio_resume_music")
DEPRECATED(F_MusicGain, "audio_music_gain")
AUDIO_FN(F_MusicIsPlaying)
{
    (void)args;
    // Written out instead of using DEPRECATED because this one is a query: after logging it has to
    // store an answer, and that answer is 0, not playing.
    NOAUDIO_RETURN ReleaseLog("audio_music_is_playing :: deprecated function\n");
    Real(result, 0.0);
}
AUDIO_FN(F_SoundGain)
{
    // The third argument is the length of the gain change in milliseconds. Left out, it reads as
    // 0.0.
    NOAUDIO_RETURN const int32_t id = I(argc, args, 0);
    const float gain = F(argc, args, 1);
    Audio_SetGain(id, gain, D(argc, args, 2));
}
AUDIO_FN(F_SoundPitch) { NOAUDIO_RETURN Audio_SetPitch(I(argc, args, 0), F(argc, args, 1)); }
AUDIO_FN(F_StopAll)
{
    (void)args;
    NOAUDIO_RETURN Audio_StopAll(false);
}
AUDIO_FN(F_SoundLength) { NOAUDIO_RETURN Real(result, Audio_GetSoundLength(I(argc, args, 0))); }
AUDIO_FN(F_EmitterGetGain) { NOAUDIO_RETURN Real(result, Audio_GetEmitterGain(I(argc, args, 0))); }
AUDIO_FN(F_EmitterGetPitch) { NOAUDIO_RETURN Real(result, Audio_GetEmitterPitch(I(argc, args, 0))); }
// The getter delivers three components through pointers, and the wrapper keeps the one at index. A
// script that wants a whole position therefore makes three calls, and each of them fetches all
// three values again.
#define EMITTER_COMPONENT(fn, getter, index)           \
    AUDIO_FN(fn)                                       \
    {                                                  \
        NOAUDIO_RETURN float v[3];                     \
        getter(I(argc, args, 0), &v[0], &v[1], &v[2]);       \
        Real(result, v[index]);                        \
    }
// Index 0 is x, 1 is y and 2 is z, for the position and the velocity getter alike. The getter and
// the index have to agree with the function's name, since nothing checks that they do.
EMITTER_COMPONENT(F_EmitterGetX, Audio_GetEmitterPosition, 0)
EMITTER_COMPONENT(F_EmitterGetY, Audio_GetEmitterPosition, 1)
EMITTER_COMPONENT(F_EmitterGetZ, Audio_GetEmitterPosition, 2)
EMITTER_COMPONENT(F_EmitterGetVX, Audio_GetEmitterVelocity, 0)
EMITTER_COMPONENT(F_EmitterGetVY, Audio_GetEmitterVelocity, 1)
EMITTER_COMPONENT(F_EmitterGetVZ, Audio_GetEmitterVelocity, 2)
AUDIO_FN(F_ListenerSetPosition)
{
    // Argument 0 chooses the listener, and the coordinates follow at 1 to 3.
    NOAUDIO_RETURN Audio_SetListenerPosition(I(argc, args, 0), R(argc, args, 1), R(argc, args, 2), R(argc, args, 3));
}
AUDIO_FN(F_ListenerSetVelocity)
{
    NOAUDIO_RETURN Audio_SetListenerVelocity(I(argc, args, 0), R(argc, args, 1), R(argc, args, 2), R(argc, args, 3));
}
AUDIO_FN(F_ListenerSetOrientation)
{
    // The listener and six floats make seven arguments, one more than F_ListenerOrientation reads.
    NOAUDIO_RETURN Audio_SetListenerOrientation(I(argc, args, 0), R(argc, args, 1), R(argc, args, 2), R(argc, args, 3), R(argc, args, 4),
                                                R(argc, args, 5), R(argc, args, 6));
}
AUDIO_FN(F_ListenerGetData) { NOAUDIO_RETURN Real(result, Audio_GetListenerData(I(argc, args, 0))); }
AUDIO_FN(F_SetMasterGain) { NOAUDIO_RETURN Audio_SetMasterGain(I(argc, args, 0), R(argc, args, 1)); }
AUDIO_FN(F_GetMasterGain) { NOAUDIO_RETURN Real(result, Audio_GetMasterGain(I(argc, args, 0))); }
AUDIO_FN(F_SoundGetGain) { NOAUDIO_RETURN Real(result, Audio_GetGain(I(argc, args, 0))); }
AUDIO_FN(F_SoundGetPitch) { NOAUDIO_RETURN Real(result, Audio_GetPitch(I(argc, args, 0))); }
AUDIO_FN(F_GetName) { NOAUDIO_RETURN SetStringValue(&result, Audio_GetName(I(argc, args, 0))); }
AUDIO_FN(F_SoundSetTrackPosition)
{
    // The id may not be followed by a position, in which case F gives 0.0 and the request is for
    // the start.
    NOAUDIO_RETURN Audio_SetTrackPosition(I(argc, args, 0), F(argc, args, 1));
}
AUDIO_FN(F_SoundGetTrackPosition) { NOAUDIO_RETURN Real(result, Audio_GetTrackPos(I(argc, args, 0))); }
// A 1 means that the file was read and the loader thread started, not that the sounds are ready.
// Scripts learn of the end through F_GroupIsLoaded or the event that AudioGroup_PostLoaded posts.
AUDIO_FN(F_GroupLoad) { NOAUDIO_RETURN Bool(result, AudioGroup_LoadFile(I(argc, args, 0))); }
// A 1 means that the unload was accepted. The memory goes later, in AudioGroup_PostLoaded, once no
// voice plays from the group.
AUDIO_FN(F_GroupUnload) { NOAUDIO_RETURN Bool(result, AudioGroup_Unload(I(argc, args, 0))); }
// Group 0 counts as loaded at all times; an unknown id gives 0.
AUDIO_FN(F_GroupIsLoaded) { NOAUDIO_RETURN Bool(result, AudioGroup_IsLoaded(I(argc, args, 0))); }
// A whole percentage from 0 to 100. It can reach 100 shortly before F_GroupIsLoaded turns to 1,
// because the state changes only in AudioGroup_PostLoaded.
AUDIO_FN(F_GroupLoadProgress) { NOAUDIO_RETURN Real(result, AudioGroup_GetProgress(I(argc, args, 0))); }
// An unknown group gives the text "<undefined>" and not a null pointer.
AUDIO_FN(F_GroupName) { NOAUDIO_RETURN SetStringValue(&result, AudioGroups_GetName(I(argc, args, 0))); }
AUDIO_FN(F_GroupStopAll) { NOAUDIO_RETURN AudioGroup_StopAll(I(argc, args, 0)); }
AUDIO_FN(F_GroupSetGain)
{
    // Same argument order as F_SoundGain, with the group in place of the sound; the change is
    // applied to each sound of the group.
    NOAUDIO_RETURN const int32_t group = I(argc, args, 0);
    const float gain = F(argc, args, 1);
    AudioGroup_SetGain(group, gain, D(argc, args, 2));
}
AUDIO_FN(F_CreateBufferSound)
{
    // The order is buffer, type, rate, offset, length, channels, the same as the operation's
    // parameters. They are six integers, so the compiler would not notice two of them being
    // exchanged.
    NOAUDIO_RETURN Real(result, Audio_CreateBufferSound(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3), I(argc, args, 4),
                                                        I(argc, args, 5)));
}
AUDIO_FN(F_FreeBufferSound) { NOAUDIO_RETURN Real(result, Audio_FreeBufferSound(I(argc, args, 0))); }
AUDIO_FN(F_CreatePlayQueue) { NOAUDIO_RETURN Real(result, Audio_CreatePlayQueue(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2))); }
AUDIO_FN(F_FreePlayQueue) { NOAUDIO_RETURN Real(result, Audio_FreePlayQueue(I(argc, args, 0))); }
AUDIO_FN(F_QueueSound)
{
    // The arguments are queue, buffer, offset and length. The queue id is the one that
    // F_CreatePlayQueue answered with.
    NOAUDIO_RETURN Real(result, Audio_QueueSound(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3)));
}
AUDIO_FN(F_StartRecording) { NOAUDIO_RETURN Real(result, Audio_StartRecording(I(argc, args, 0))); }
// Has no g_NoAudio test, unlike F_StartRecording, so the stop request goes through and result is
// written in either case.
AUDIO_FN(F_StopRecording) { Real(result, Audio_StopRecording(I(argc, args, 0))); }
AUDIO_FN(F_GetRecorderCount)
{
    (void)args;
    NOAUDIO_RETURN Real(result, Audio_GetRecorderCount());
}
AUDIO_FN(F_GetRecorderInfo) { NOAUDIO_RETURN Real(result, Audio_GetRecorderInfo(I(argc, args, 0))); }
AUDIO_FN(F_SoundGetListenerMask) { NOAUDIO_RETURN Real(result, Audio_GetVoiceListenerMask(I(argc, args, 0))); }
AUDIO_FN(F_SoundSetListenerMask) { NOAUDIO_RETURN Audio_SetVoiceListenerMask(I(argc, args, 0), I(argc, args, 1)); }
AUDIO_FN(F_EmitterGetListenerMask) { NOAUDIO_RETURN Real(result, Audio_GetEmitterListenerMask(I(argc, args, 0))); }
AUDIO_FN(F_EmitterSetListenerMask) { NOAUDIO_RETURN Audio_SetEmitterListenerMask(I(argc, args, 0), I(argc, args, 1)); }
AUDIO_FN(F_GetListenerMask)
{
    (void)args;
    NOAUDIO_RETURN Real(result, Audio_GetListenerMask());
}
AUDIO_FN(F_SetListenerMask) { NOAUDIO_RETURN Audio_SetListenerMask(I(argc, args, 0)); }
AUDIO_FN(F_GetListenerInfo) { NOAUDIO_RETURN Real(result, Audio_GetListenerInfo(I(argc, args, 0))); }
AUDIO_FN(F_GetListenerCount)
{
    (void)args;
    NOAUDIO_RETURN Real(result, Audio_GetListenerCount());
}
// The argument is a flag: 1 or more is true, while 0, a negative number or a missing argument is
// false.
AUDIO_FN(F_CreateSyncGroup) { NOAUDIO_RETURN Real(result, Audio_CreateSyncGroup(I(argc, args, 0) > 0)); }
AUDIO_FN(F_DestroySyncGroup)
{
    // The operation's outcome is not passed on; the script gets 0 whether or not the group
    // existed.
    NOAUDIO_RETURN Audio_DestroySyncGroup(I(argc, args, 0));
    Real(result, 0.0);
}
AUDIO_FN(F_PlayInSyncGroup) { NOAUDIO_RETURN Real(result, Audio_PlayInSyncGroup(I(argc, args, 0), I(argc, args, 1))); }
// For operations that take one integer and have nothing to report: the call is made first and then
// 0 is stored. As in the other guarded wrappers, g_NoAudio skips both steps.
#define SYNC_ACTION(fn, op)        \
    AUDIO_FN(fn)                   \
    {                              \
        NOAUDIO_RETURN op(I(argc, args, 0)); \
        Real(result, 0.0);         \
    }
// F_StartSyncGroup, for instance, passes argument 0 to Audio_StartSyncGroup as the group id and
// then answers 0.
SYNC_ACTION(F_StartSyncGroup, Audio_StartSyncGroup)
SYNC_ACTION(F_PauseSyncGroup, Audio_PauseSyncGroup)
SYNC_ACTION(F_ResumeSyncGroup, Audio_ResumeSyncGroup)
SYNC_ACTION(F_StopSyncGroup, Audio_StopSyncGroup)
SYNC_ACTION(F_SyncGroupDebug, Audio_SetSyncGroupDebug)
AUDIO_FN(F_SyncGroupGetTrackPos) { NOAUDIO_RETURN Real(result, Audio_GetSyncGroupTrackPos(I(argc, args, 0))); }
AUDIO_FN(F_SyncGroupIsPlaying) { NOAUDIO_RETURN Bool(result, Audio_IsSyncGroupPlaying(I(argc, args, 0))); }
// Without an argument S gives null, and that null is what Audio_CreateStream receives as its file
// name.
AUDIO_FN(F_CreateStream) { NOAUDIO_RETURN Real(result, Audio_CreateStream(S(argc, args, 0))); }
AUDIO_FN(F_DestroyStream) { NOAUDIO_RETURN Real(result, Audio_DestroyStream(I(argc, args, 0))); }
AUDIO_FN(F_Debug)
{
    // Any number that converts to 1 or more turns debugging on; 0 and negative numbers turn it
    // off.
    NOAUDIO_RETURN Audio_SetDebug(I(argc, args, 0) > 0);
    Real(result, 0.0);
}

// Each row holds the name scripts use, the wrapper and an argument count. The names are the link
// to existing scripts, so renaming one cuts off the scripts that call it. The count does not limit
// what a wrapper reads; the helpers above check the real argc.
const BuiltinTableRow kAudioBuiltins[] = {
    {"MCI_command", F_MCICommand, 1},
    {"audio_listener_position", F_ListenerPosition, 3},
    {"audio_listener_velocity", F_ListenerVelocity, 3},
    {"audio_listener_orientation", F_ListenerOrientation, 6},
    {"audio_emitter_position", F_EmitterPosition, 4},
    {"audio_emitter_velocity", F_EmitterVelocity, 4},
    {"audio_system", F_System, 0},
    {"audio_emitter_create", F_EmitterCreate, 0},
    {"audio_emitter_free", F_EmitterFree, 1},
    {"audio_play_sound", F_PlaySound, 3},
    {"audio_play_sound_on", F_PlaySoundOn, 4},
    {"audio_play_sound_at", F_PlaySoundAt, 9},
    {"audio_falloff_set_model", F_FalloffSetModel, 1},
    {"audio_stop_sound", F_StopSound, 1},
    {"audio_pause_sound", F_PauseSound, 1},
    {"audio_resume_sound", F_ResumeSound, 1},
    {"audio_pause_all", F_PauseAll, 0},
    {"audio_resume_all", F_ResumeAll, 0},
    {"audio_is_playing", F_IsPlaying, 1},
    {"audio_is_paused", F_IsPaused, 1},
    {"audio_exists", F_Exists, 1},
    {"audio_system_is_available", F_SystemIsAvailable, 0},
    {"audio_sound_is_playable", F_SoundIsPlayable, 1},
    {"audio_master_gain", F_MasterGain, 1},
    {"audio_emitter_exists", F_EmitterExists, 1},
    {"audio_get_type", F_GetType, 1},
    {"audio_emitter_gain", F_EmitterGain, 2},
    {"audio_emitter_pitch", F_EmitterPitch, 2},
    {"audio_emitter_falloff", F_EmitterFalloff, 4},
    {"audio_channel_num", F_ChannelNum, 1},
    {"audio_play_music", F_PlayMusic, 2},
    {"audio_stop_music", F_StopMusic, 0},
    {"audio_pause_music", F_PauseMusic, 0},
    {"audio_resume_music", F_ResumeMusic, 0},
    {"audio_music_is_playing", F_MusicIsPlaying, 0},
    {"audio_music_gain", F_MusicGain, 2},
    {"audio_sound_gain", F_SoundGain, 3},
    {"audio_sound_pitch", F_SoundPitch, 2},
    {"audio_stop_all", F_StopAll, 0},
    {"audio_sound_length", F_SoundLength, 1},
    {"audio_emitter_get_gain", F_EmitterGetGain, 1},
    {"audio_emitter_get_pitch", F_EmitterGetPitch, 1},
    {"audio_emitter_get_x", F_EmitterGetX, 1},
    {"audio_emitter_get_y", F_EmitterGetY, 1},
    {"audio_emitter_get_z", F_EmitterGetZ, 1},
    {"audio_emitter_get_vx", F_EmitterGetVX, 1},
    {"audio_emitter_get_vy", F_EmitterGetVY, 1},
    {"audio_emitter_get_vz", F_EmitterGetVZ, 1},
    {"audio_listener_set_position", F_ListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_ListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_ListenerSetOrientation, 7},
    {"audio_listener_get_data", F_ListenerGetData, 1},
    {"audio_set_master_gain", F_SetMasterGain, 2},
    {"audio_get_master_gain", F_GetMasterGain, 1},
    {"audio_sound_get_gain", F_SoundGetGain, 1},
    {"audio_sound_get_pitch", F_SoundGetPitch, 1},
    {"audio_get_name", F_GetName, 1},
    {"audio_sound_set_track_position", F_SoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_SoundGetTrackPosition, 1},
    {"audio_group_load", F_GroupLoad, 1},
    {"audio_group_unload", F_GroupUnload, 1},
    {"audio_group_is_loaded", F_GroupIsLoaded, 1},
    {"audio_group_load_progress", F_GroupLoadProgress, 1},
    {"audio_group_name", F_GroupName, 1},
    {"audio_group_stop_all", F_GroupStopAll, 1},
    {"audio_group_set_gain", F_GroupSetGain, 3},
    {"audio_create_buffer_sound", F_CreateBufferSound, 6},
    {"audio_free_buffer_sound", F_FreeBufferSound, 1},
    {"audio_create_play_queue", F_CreatePlayQueue, 3},
    {"audio_free_play_queue", F_FreePlayQueue, 0},
    {"audio_queue_sound", F_QueueSound, 4},
    {"audio_start_recording", F_StartRecording, 1},
    {"audio_stop_recording", F_StopRecording, 1},
    {"audio_get_recorder_count", F_GetRecorderCount, 0},
    {"audio_get_recorder_info", F_GetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_SoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_SoundSetListenerMask, 2},
    {"audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2},
    {"audio_get_listener_mask", F_GetListenerMask, 0},
    {"audio_set_listener_mask", F_SetListenerMask, 1},
    {"audio_get_listener_info", F_GetListenerInfo, 0},
    {"audio_get_listener_count", F_GetListenerCount, 0},
    {"audio_create_sync_group", F_CreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_DestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_PlayInSyncGroup, 4},
    {"audio_start_sync_group", F_StartSyncGroup, 1},
    {"audio_pause_sync_group", F_PauseSyncGroup, 1},
    {"audio_resume_sync_group", F_ResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_StopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_SyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_SyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1},
    {"audio_create_stream", F_CreateStream, 1},
    {"audio_destroy_stream", F_DestroyStream, 1},
    {"audio_debug", F_Debug, 1},
};
// A row added or lost by accident stops the build until this number is changed too. It checks only
// how many rows there are, not their names or argument counts.
static_assert(sizeof(kAudioBuiltins) / sizeof(kAudioBuiltins[0]) == 96);
} // namespace

// The table has static storage, so its rows stay valid for the whole run after they are
// registered.
void Audio_RegisterBuiltins() { BuiltinRegistry_AddTable(kAudioBuiltins); }
