// Sequence playback: the per-frame update of a room's sequence elements, the track walk that
// evaluates them into their nodes, the instance and audio tracks, and the event lists.
#pragma once

#include <cstdint>

class CRoom;
class CSequence;
class CSequenceInstance;
class CSequenceBaseTrack;
class TrackEvalNode;
class ZVObjectBase;
class Keyframe;
class CTrackKeyBase;
struct CLayerSequenceElement;

// Plays every sequence element of the room (nothing for none), then dispatches the crossed
// message and moment keys.
void SequenceUpdate(CRoom* room);

// Evaluates a track list into the nodes at the cursor (owner: the parent node, or the instance).
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** cursor, ZVObjectBase* owner, float head, float lastHead,
                             float direction, float* world, CSequenceBaseTrack* parentTrack,
                             CSequenceBaseTrack* tracks, bool force);
void Sequence_EvaluateInstanceTrack(CLayerSequenceElement* element, CSequence* sequence,
                                    CSequenceInstance* instance, TrackEvalNode* node, const float* world,
                                    float head, CSequenceBaseTrack* track);
void Sequence_EvaluateAudioTrack(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node,
                                 const float* world, float head, float lastHead, float direction,
                                 CSequenceBaseTrack* track);

// The audio calls of audio tracks and pausing: the audio subsystem's, replaceable as a whole so
// that a test can record what playback asks of it.
struct SequenceAudioCalls
{
    int32_t (*createEmitter)();
    void (*freeEmitter)(int32_t emitter);
    bool (*isPaused)(int32_t sound);
    void (*pause)(int32_t sound);
    void (*resume)(int32_t sound);
    int32_t (*playOn)(int32_t emitter, int32_t sound, double loop, double priority);
    void (*setGain)(int32_t emitter, float gain);
    void (*setPitch)(int32_t emitter, float pitch);
    void (*setPosition)(int32_t emitter, float x, float y, float z);
    void (*setTrackPosition)(int32_t sound, float seconds);
    void (*stop)(int32_t sound);
};
extern SequenceAudioCalls g_SequenceAudio;
const SequenceAudioCalls& Sequence_DefaultAudioCalls();

// A loop mode applied to a nested or sprite time inside length (0 clamps, 1 wraps, 2 reflects and
// may turn the direction; others leave it).
float Sequence_BringIntoLength(int32_t loopMode, float time, float length, float* direction);
// The key data of a keyframe: the first used channel's, or null.
CTrackKeyBase* Keyframe_FirstKey(const Keyframe* keyframe);
// True when the sequence is on the path stack already (a walk must not enter it again); the
// first find per sequence is logged.
bool Sequence_IsOnPath(CSequence* sequence);

// The pending event lists: emptied by SequenceUpdate, dispatched after all elements.
void Sequence_ClearPendingEvents();
int32_t Sequence_PendingMessageCount();
int32_t Sequence_PendingMomentCount();
int32_t Sequence_PendingSpriteCount();
// The i-th queued keyframe (null past the end) and, for messages, its element id.
Keyframe* Sequence_PendingMessageKey(int32_t i, int32_t* elementId);
Keyframe* Sequence_PendingMomentKey(int32_t i);
void Sequence_DispatchMessageEvents();
void Sequence_DispatchMomentEvents();
void Sequence_DispatchSpriteEvents();
void Sequence_ClearSpriteEvents();
