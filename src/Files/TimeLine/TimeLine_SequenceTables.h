// The sequence and animation-curve asset tables: object pointers by index, slots never compacted,
// the lowest empty slot reused.
#pragma once

#include <cstdint>

#include "Files/TimeLine/TimeLine_SequenceBase.h"
#include "Files/TimeLine/TimeLine_SequenceMaps.h"

class CAnimCurve;

class CSequenceBaseTrack;
class CKeyFrameStore;
class CSequenceInstance;
class TrackEvalNode;
class CRoom;

// A sequence asset: a time line with its tracks and its message-event and moment keyframes.
class CSequence : public CSequenceBaseClass
{
  public:
    CSequence();
    ~CSequence() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // The object indexes its instance tracks use, once each, in order of first appearance; the
    // caller frees the array (null when none).
    int32_t* GetObjects(int32_t* count);
    // Reads one sequence record of the file image; false (reported) when the record is damaged.
    bool LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end, uint32_t tag);
    // The loop mode applied to a head (nothing for no sequence); finished is cleared first, wrapped
    // only ever set.
    static void WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished,
                                 bool* wrapped);
    void QueueMessageEvents(CSequenceInstance* instance, int32_t elementId, double gameSpeed);
    void QueueMomentEvents(CSequenceInstance* instance, double gameSpeed);
    void QueueSpriteEvents(int32_t id, double frameRate, float speedScale, float direction, float lastHead,
                           float head);

    int32_t m_index = 0;
    char* m_name = nullptr;
    int32_t m_loopmode = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;
    float m_length = 0.0f;
    float m_xorigin = 0.0f;
    float m_yorigin = 0.0f;
    float m_volume = 1.0f;
    bool m_fromGameData = false;
    // A walk found the sequence inside itself (logged once).
    bool m_nestLogged = false;
    CKeyFrameStore* m_messageEventKeyframes = nullptr;
    CKeyFrameStore* m_momentKeyframes = nullptr;
    CSequenceBaseTrack* m_tracks = nullptr;
    CSequenceBaseTrack* m_lastTrack = nullptr;
    int32_t m_functionIdCount = 0;
    SequenceIntMap<int32_t>* m_functionIds;
};

// The member that an event id names; null outside 0 to 6.
const char* SequenceEventName(int32_t eventId);

struct AudioTrackVoice
{
    int32_t voice;
    int32_t direction;
    int32_t emitter;
};

class CInstanceTrackKey;
struct TrackInstanceEntry
{
    CInstanceTrackKey* keyData;
    int32_t overrideObject;
    int32_t instanceId;
    bool ownsInstance;
};

// One playing copy of a sequence.
class CSequenceInstance : public CSequenceBaseClass
{
  public:
    CSequenceInstance();
    ~CSequenceInstance() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // The release hook: every voice stopped, every emitter freed, the voice map emptied.
    void ClearWeakRefs() override { ReleaseAudio(); }
    void ReleaseAudio();
    void ReleaseTrackInstances();
    void FreeEmitters();
    void PauseAudio();
    void ResumeAudio();
    // Instances for the instance keys below the tracks, or overrides recorded (target -1: none,
    // -3: every key, else an object index); the tracks' sequence is on the path stack.
    void CreateTrackInstances(CSequenceBaseTrack* tracks, int32_t target, int32_t value, int32_t layerId);
    void SetInstancesControlled(bool controlled);
    void CreateTrackEmitters(CSequenceBaseTrack* tracks);
    void StopVoices();

    int32_t m_index = -1;
    TrackEvalNode* m_rootNodes = nullptr;
    int32_t m_sequence = -1;
    float m_headPosition = 0.0f;
    float m_lastHeadPosition = 0.0f;
    float m_headDirection = 1.0f;
    float m_speedScale = 1.0f;
    float m_volume = 1.0f;
    bool m_paused = false;
    bool m_finished = false;
    bool m_started = false;
    bool m_wrapped = false;
    int32_t m_elementID = -1;
    TrackPathMap<AudioTrackVoice> m_audioVoices;
    TrackPathMap<TrackInstanceEntry> m_trackInstances;
};

// At game end: every sequence, instance and curve out of its table.
// Event members and moment keys get their functions as method values (table sequences only).
// One function-id entry bound: nothing for an id outside 0 to 6 or a function that is nothing.
void Sequence_BindFunctionId(CSequence* sequence, int32_t eventId, int32_t function);

// The prototypes of the two script classes (class names and the event members).
void Sequence_InitPrototype(CSequence* sequence);
void SequenceInstance_InitPrototype(CSequenceInstance* instance);

// A table of objects by slot: an empty slot is null.
struct SequenceObjectSlots
{
    CSequenceBaseClass** m_slots = nullptr;
    int32_t m_used = 0;
    int32_t m_count = 0;

    // The first empty slot, after growing when full; -1 when none is found.
    int32_t Place(CSequenceBaseClass* object);
    CSequenceBaseClass* At(int32_t index) const
    {
        return index >= 0 && index < m_count ? m_slots[index] : nullptr;
    }
    // Every slot emptied (each occupant out of the root container) and the array freed.
    void Clear();
};

struct CSequenceManager
{
    CSequence* NewSequence();
    bool Exists(int32_t index) const { return m_sequences.At(index) != nullptr; }
    const char* GetName(int32_t index) const;
    int32_t FindIndex(const char* name) const;
    CSequence* FindSequence(const char* name) const;
    CSequence* GetSequence(int32_t index) const { return static_cast<CSequence*>(m_sequences.At(index)); }
    bool IsSequence(const CSequence* sequence) const;
    void DestroySequence(CSequence* sequence);
    CSequenceInstance* NewInstance();
    void DestroyInstance(CSequenceInstance* instance);
    CSequenceInstance* GetInstance(int32_t index) const
    {
        return index >= 0 && index < m_instanceCapacity ? m_instances[index] : nullptr;
    }
    // A "Sequence" layer at depth 0 holding an element for each listed sequence that exists.
    void AddRoomSequenceElements(CRoom* room, int32_t count, const int32_t* indexes);
    // Every sequence and instance out of the root container, both tables emptied.
    void Clear();
    // The "event_" member of the event on every playing instance of the room (types 3 and 7).
    void PerformRoomEvent(CRoom* room, int32_t type, int32_t number);
    // The "event_" member of the event for one instance (types 0, 1, 3 and 12).
    void PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t number);

    SequenceObjectSlots m_sequences;
    CSequenceInstance** m_instances = nullptr;
    int32_t m_instanceCount = 0;
    int32_t m_instanceCapacity = 0;
};

struct CAnimCurveManager
{
    ~CAnimCurveManager();
    CAnimCurve* NewCurve();
    bool Exists(int32_t index) const { return m_curves.At(index) != nullptr; }
    CAnimCurve* GetCurve(int32_t index) const;
    const char* GetName(int32_t index) const;
    int32_t FindIndex(const char* name) const;
    CAnimCurve* FindCurve(const char* name) const;
    bool IsCurve(const CAnimCurve* curve) const;
    // The curve's slot emptied and the curve out of the root container, when the table holds it.
    void Forget(CAnimCurve* curve);
    void Clear() { m_curves.Clear(); }

    SequenceObjectSlots m_curves;
};

extern CSequenceManager g_SequenceManager;
extern CAnimCurveManager g_AnimCurveManager;

struct RValue;
// The sequence an argument names: a string by name, a sequence object itself, anything else but
// null or another object as an index; null when there is no such sequence.
CSequence* Sequence_FromValue(RValue* args, int32_t index);
