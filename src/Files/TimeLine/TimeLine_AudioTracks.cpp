// Audio tracks: one emitter per audio key channel, its sound played from the offset that matches
// the head while the key is active, and the emitter following the track's place, gain and pitch.
#include <cmath>

#include "Files/Sound/Audio_Main.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

// The table is a function-local static, built on first call, so it is ready when the global below
// is initialised from it. The entries are positional and must follow the member order of
// SequenceAudioCalls.
const SequenceAudioCalls& Sequence_DefaultAudioCalls()
{
    static const SequenceAudioCalls calls = {Audio_CreateEmitter,   Audio_FreeEmitter,     Audio_IsPaused,
                                             Audio_PauseSound,      Audio_ResumeSound,     Audio_PlaySoundOn,
                                             Audio_SetEmitterGain,  Audio_SetEmitterPitch, Audio_SetEmitterPosition,
                                             Audio_SetTrackPosition, Audio_StopSound};
    return calls;
}

// This is a changeable copy of the defaults. All sound calls in the track code below go through
// it, so replacing an entry redirects them.
SequenceAudioCalls g_SequenceAudio = Sequence_DefaultAudioCalls();

namespace
{
// Only a voice id counts as a started sound: a sound of an unloaded group answers 0, which names
// every voice of sound asset 0 and must never be stopped or moved.
constexpr SoundId kFirstVoiceId = 400000;
bool Plays(SoundId voice) { return voice >= kFirstVoiceId; }

void StopEntry(AudioTrackVoice& entry)
{
    if (Plays(entry.voice))
        g_SequenceAudio.stop(entry.voice);
    // Clearing the voice makes a second stop harmless and lets the next evaluation start the sound
    // anew; the emitter is kept.
    entry.voice = -1;
}

template <typename Visit> void ForEachChannel(CKeyFrameStore* store, Visit&& visit)
{
    for (int32_t i = 0; store != nullptr && i < store->m_count; ++i)
    {
        Keyframe* keyframe = store->m_keyframes[i];
        if (keyframe == nullptr || keyframe->m_channels == nullptr)
            continue;
        // The keyframe and the channel are on the path stack while visit runs, so the current path
        // identifies that one channel. A return inside the visitor leaves only the visitor, and
        // the pops still run.
        SequencePathStack_Push(keyframe);
        const KeyframeChannelMap& map = *keyframe->m_channels;
        for (int32_t b = 0; b < map.m_capacity; ++b)
        {
            // The map is walked by bucket, and a hash of 0 or less marks one without a live entry.
            if (map.m_elements[b].hash <= 0 || map.m_elements[b].value == nullptr)
                continue;
            SequencePathStack_Push(map.m_elements[b].value);
            visit(i, keyframe, map.m_elements[b].value);
            SequencePathStack_Pop();
        }
        SequencePathStack_Pop();
    }
}

void EmittersForList(CSequenceInstance* self, CSequenceBaseTrack* tracks);

void EmittersForTrack(CSequenceInstance* self, CSequenceBaseTrack* track)
{
    SequencePathStack_Push(track);
    CKeyFrameStore* store = track->GetKeyframeStore();
    switch (track->m_type)
    {
    case TRACK_SEQUENCE:
        ForEachChannel(store, [&](int32_t, Keyframe*, CTrackKeyBase* data) {
            if (data->m_keyKind != KEY_SEQUENCE)
                return;
            CSequence* nested = g_SequenceManager.GetSequence(static_cast<CSequenceTrackKey*>(data)->m_sequence);
            // A sequence already on the path is skipped, otherwise two sequences that contain each
            // other would recurse without end.
            if (nested == nullptr || Sequence_IsOnPath(nested))
                return;
            SequencePathStack_Push(nested);
            EmittersForList(self, nested->m_tracks);
            SequencePathStack_Pop();
        });
        break;
    case TRACK_CLIP_MASK:
    {
        auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
        // The mask and the subject hang on fields of their own, not on the child list walked
        // below, so they are visited here.
        for (ZVObjectBase* part : {clip->m_mask, clip->m_subject})
            if (part != nullptr && part->m_kind == OBJECT_KIND_TRACK)
                EmittersForTrack(self, static_cast<CSequenceBaseTrack*>(part));
        break;
    }
    case TRACK_AUDIO:
        ForEachChannel(store, [&](int32_t, Keyframe*, CTrackKeyBase* data) {
            if (data->m_keyKind != KEY_AUDIO || static_cast<CAudioTrackKey*>(data)->m_soundIndex == -1)
                return;
            // The path is the key, not the track, so a track reached through two different
            // sequence keys gets an emitter for each.
            const SequencePath path = SequencePathStack_Current();
            // A path that already has an entry keeps it, so walking the same tracks again adds no
            // second emitter.
            if (self->m_audioVoices.FindEntry(path) != nullptr)
                return;
            const int32_t emitter = g_SequenceAudio.createEmitter();
            if (emitter != -1)
                self->m_audioVoices.Insert(path, AudioTrackVoice{-1, 1, emitter});
        });
        break;
    default:
        break;
    }
    // Child tracks are visited for every track type, and before the pop, because their paths
    // include this track.
    EmittersForList(self, track->m_tracks);
    SequencePathStack_Pop();
}

void EmittersForList(CSequenceInstance* self, CSequenceBaseTrack* tracks)
{
    for (CSequenceBaseTrack* t = tracks; t != nullptr; t = t->m_nextSibling)
        EmittersForTrack(self, t);
}
} // namespace

void CSequenceInstance::CreateTrackEmitters(CSequenceBaseTrack* tracks) { EmittersForList(this, tracks); }

// Emitters and map entries survive, so an active key can start its sound again at the next
// evaluation.
void CSequenceInstance::StopVoices()
{
    auto& map = m_audioVoices.m_map;
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0)
            StopEntry(map.m_elements[i].value);
}

void CSequenceInstance::FreeEmitters()
{
    auto& map = m_audioVoices.m_map;
    for (int32_t i = 0; i < map.m_capacity; ++i)
    {
        if (map.m_elements[i].hash <= 0 || map.m_elements[i].value.emitter == -1)
            continue;
        // The voice is stopped while its emitter still exists. The -1 set afterwards keeps
        // ReleaseAudio from freeing the emitter twice.
        StopEntry(map.m_elements[i].value);
        g_SequenceAudio.freeEmitter(map.m_elements[i].value.emitter);
        map.m_elements[i].value.emitter = -1;
    }
}

void CSequenceInstance::ReleaseAudio()
{
    auto& map = m_audioVoices.m_map;
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0)
        {
            StopEntry(map.m_elements[i].value);
            if (map.m_elements[i].value.emitter != -1)
                g_SequenceAudio.freeEmitter(map.m_elements[i].value.emitter);
        }
    // With the entries gone, a later evaluation finds no emitter for the channel and does nothing.
    m_audioVoices.Clear();
}

void Sequence_EvaluateAudioTrack(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node,
                                 const float* world, float head, float lastHead, float direction,
                                 CSequenceBaseTrack* track)
{
    // Both indexes start as "none", so each early way out leaves the node without a sound.
    node->m_emitterIndex = -1;
    node->m_soundIndex = -1;
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    if (store == nullptr)
        return;
    const float x = world[12], y = world[13];
    // The three volumes multiply: 0.5, 0.8 and 0.5 give 0.2. Pitch comes from the node alone.
    const float gain = node->m_gain * instance->m_volume * sequence->m_volume;
    const float pitch = node->m_pitch;
    int32_t playing = store->FindKeyAt(head, sequence->m_length);
    // No key has index -1, so a finished or paused instance or a hidden track stops all its voices
    // through the same loop that handles inactive keys.
    if (instance->m_finished || instance->m_paused || !track->IsVisible())
        playing = -1;
    ForEachChannel(store, [&](int32_t index, Keyframe* keyframe, CTrackKeyBase* data) {
        // The lookup needs the same path as at creation. The track was pushed there but is not
        // pushed here, so the caller must already have it on the stack.
        auto* found = instance->m_audioVoices.FindEntry(SequencePathStack_Current());
        if (found == nullptr)
            return;
        AudioTrackVoice& entry = found->value;
        if (index != playing)
        {
            StopEntry(entry);
            return;
        }
        // A head that turned, stood still or jumped back against the voice restarts the sound.
        if (Plays(entry.voice) &&
            (float(entry.direction) * direction <= 0.0f || float(entry.direction) * (head - lastHead) <= 0.0f))
            StopEntry(entry);
        // A voice stopped just above is restarted in the same call: with entry direction 1, a head
        // going from 10 to 8 gives -2, stops the sound and arrives here.
        if (!Plays(entry.voice))
        {
            entry.direction = int32_t(direction);
            const auto* key = data->m_keyKind == KEY_AUDIO ? static_cast<CAudioTrackKey*>(data) : nullptr;
            const SoundId started =
                key != nullptr ? g_SequenceAudio.playOn(entry.emitter, key->m_soundIndex,
                                                   key->m_playbackMode == 0 ? 1.0 : 0.0, 1.0)
                               : -1;
            entry.voice = Plays(started) ? started : -1;
            // The node still reports the emitter, but no sound. The entry stays without a voice,
            // so the next evaluation tries again.
            if (entry.voice == -1)
            {
                node->m_emitterIndex = entry.emitter;
                node->m_soundIndex = -1;
                return;
            }
            // Forward play counts from the key's start, backward play from its last frame. For a
            // key at 10 with length 20 and the head at 25, that is 15 forward and 10 + 20 - 1 - 25
            // = 4 backward.
            float offset = entry.direction > 0 ? head - keyframe->m_frame
                                               : keyframe->m_frame + keyframe->m_length - 1.0f - head;
            // In backward play a head between the last frame and the key's end gives a negative
            // offset: 29.5 in the same key gives -0.5.
            if (offset < 0.0f)
                offset = 0.0f;
            const float speed = sequence->m_playbackSpeed * instance->m_speedScale;
            // Dividing by the speed turns frames into playing time, 15 frames at speed 30 into
            // 0.5. A speed of zero or less passes the offset undivided.
            g_SequenceAudio.setTrackPosition(entry.voice, speed > 0.0f ? offset / speed : offset);
        }
        // These are set on each evaluation, not just at the start, so a playing sound follows the
        // track's animation.
        g_SequenceAudio.setGain(entry.emitter, gain);
        g_SequenceAudio.setPitch(entry.emitter, pitch);
        g_SequenceAudio.setPosition(entry.emitter, x, y, 0.0f);
        node->m_emitterIndex = entry.emitter;
        node->m_soundIndex = entry.voice;
    });
}
