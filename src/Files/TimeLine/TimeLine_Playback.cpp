// The per-frame playback of a room's sequence elements: heads advance and wrap by the loop mode,
// the element transform is built, the tracks are evaluated and the crossed event keys queued.
#include "Files/TimeLine/TimeLine_Playback.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

namespace
{
constexpr SoundId kFirstVoiceId = 400000;

void Translation(float* m, float x, float y)
{
    Matrix_Identity(m);
    // The offsets sit in elements 12 and 13, which fits the left-to-right products in
    // ElementTransform.
    m[12] = x;
    m[13] = y;
}

// T(-origin) · S(scale) · Rz(angle) · T(position + layer offset); the identity when nothing moves it.
void ElementTransform(const CSequence* sequence, const CLayerSequenceElement* element, float* m)
{
    Matrix_Identity(m);
    const CLayer* layer = element->m_layer;
    const float lx = layer != nullptr ? layer->m_x : 0.0f;
    const float ly = layer != nullptr ? layer->m_y : 0.0f;
    if (sequence->m_xorigin == 0.0f && sequence->m_yorigin == 0.0f && element->m_x == 0.0f && element->m_y == 0.0f &&
        element->m_angle == 0.0f && lx == 0.0f && ly == 0.0f && element->m_xscale == 1.0f && element->m_yscale == 1.0f)
        return;
    float factor[16];
    // The origin is moved to zero first so that scale and rotation turn about it. With origin (16,
    // 16), scale 2, no angle and position (100, 50), the point (20, 16) becomes (4, 0), then (8,
    // 0), then (108, 50).
    Translation(m, -sequence->m_xorigin, -sequence->m_yorigin);
    Matrix_Identity(factor);
    factor[0] = element->m_xscale;
    factor[5] = element->m_yscale;
    Matrix_Multiply(m, m, factor);
    Matrix_BuildRotationZ(factor, element->m_angle);
    Matrix_Multiply(m, m, factor);
    Translation(factor, element->m_x + lx, element->m_y + ly);
    Matrix_Multiply(m, m, factor);
}

// One update of one element: create what its tracks need on the first pass, advance and wrap the
// head, evaluate the tracks, then queue events. Each push on the path stack needs its pop, so the
// early returns stand outside the pairs.
void PlayElement(CRoom* room, CLayerSequenceElement* element, double gameSpeed)
{
    CSequenceInstance* instance = g_SequenceManager.GetInstance(element->m_instanceId);
    if (instance == nullptr)
        return;
    // A finished or paused sequence costs nothing until its element changes, and then gets one
    // pass to show the change. One that was paused before it ever started still passes, so that
    // its instances get created.
    if (element->m_changedFlags == 0 && (instance->m_finished || (instance->m_paused && instance->m_started)))
        return;
    instance->m_wrapped = false;
    if (!instance->m_started)
    {
        if (CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence))
        {
            // The sequence is on the path while its tracks create their instances, so
            // Sequence_IsOnPath can detect a sequence nested in itself.
            SequencePathStack_Push(sequence);
            const int32_t layerId = element->m_layer != nullptr ? element->m_layer->m_id : -1;
            instance->CreateTrackInstances(sequence->m_tracks, -1, -1, layerId);
            instance->CreateTrackEmitters(sequence->m_tracks);
            SequencePathStack_Pop();
        }
        instance->m_started = true;
    }
    // A create event may have destroyed the sequence or the element's room may have changed.
    CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence);
    if (sequence == nullptr || g_SequenceManager.GetInstance(element->m_instanceId) != instance)
        return;
    SequencePathStack_Push(sequence);
    const bool stopped = instance->m_paused || instance->m_finished;
    // Taken before the head moves, so the evaluation gets both ends of this step. For a stopped
    // sequence the two are equal unless the wrap below moves the head.
    instance->m_lastHeadPosition = instance->m_headPosition;
    if (!stopped)
    {
        float speed = sequence->m_playbackSpeed;
        // Type 0 is a speed per second and is divided by the game speed: 30 at a game speed of 60
        // moves the head 0.5 per step. A game speed of 0 leaves the head where it is. Other types
        // are used per step as they are.
        if (sequence->m_playbackSpeedType == 0)
            speed = gameSpeed > 0.0 ? float(double(speed) / gameSpeed) : 0.0f;
        instance->m_headPosition += instance->m_headDirection * instance->m_speedScale * speed;
    }
    bool finishedNow = false, wrappedNow = false;
    CSequence::WrapHeadPosition(sequence, &instance->m_headPosition, &instance->m_headDirection, &finishedNow,
                                &wrappedNow);
    instance->m_wrapped = wrappedNow;
    float world[16];
    ElementTransform(sequence, element, world);
    Sequence_EvaluateTracks(element, sequence, instance, &instance->m_rootNodes, instance, instance->m_headPosition,
                            instance->m_lastHeadPosition, instance->m_headDirection, world, nullptr,
                            sequence->m_tracks, false);
    // A stopped sequence that is only redrawn after a change must not fire its events again.
    if (!stopped)
    {
        sequence->QueueMessageEvents(instance, element->m_id, gameSpeed);
        sequence->QueueMomentEvents(instance, gameSpeed);
    }
    if (finishedNow)
    {
        instance->SetInstancesControlled(false);
        instance->StopVoices();
    }
    // Decided anew on each pass. A finished sequence that was changed stays finished while its
    // head is at the end, and goes on from the next update if the head was moved back inside.
    instance->m_finished = finishedNow;
    element->m_changedFlags = 0;
    SequencePathStack_Pop();
    (void)room;
}

// Lower ids are not playing voices, so pausing and resuming pass over them.
bool IsVoice(SoundId voice) { return voice >= kFirstVoiceId; }
} // namespace

// Events are only queued while the elements play and are run after the last one, messages before
// moments, so their code cannot disturb an element halfway through its pass.
void SequenceUpdate(CRoom* room)
{
    if (room == nullptr)
        return;
    Sequence_ClearPendingEvents();
    const double gameSpeed = FrameTiming_GetSpeed();
    // The list is read afresh each time: events run here may add or remove elements.
    for (int32_t i = 0; i < room->m_sequenceElementCount; ++i)
    {
        CLayerElement* element = Layer_FindElement(room, room->m_pSequenceElementIds[i], nullptr);
        // The kind must be tested before the cast to a sequence element.
        if (element == nullptr || element->m_kind != eLE_Sequence)
            continue;
        PlayElement(room, static_cast<CLayerSequenceElement*>(element), gameSpeed);
    }
    Sequence_DispatchMessageEvents();
    Sequence_DispatchMomentEvents();
}

// Clears finished but only ever sets wrapped, so the caller must start wrapped at false. With no
// sequence neither is touched.
void CSequence::WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished,
                                 bool* wrapped)
{
    if (sequence == nullptr)
        return;
    *finished = false;
    const float length = sequence->m_length;
    float h = *head;
    switch (sequence->m_loopmode)
    {
    case 1:
        // The length itself lies outside the loop: at length 100 a head of 100 wraps, and 103
        // becomes 3.
        if (h < 0.0f || h >= length)
        {
            *head = Math_Wrap(h, length);
            *wrapped = true;
        }
        break;
    case 2:
        // Here the direction may change as well, as the head turns round at either end.
        if (h < 0.0f || h >= length)
        {
            *head = Sequence_BringIntoLength(2, h, length, direction);
            *wrapped = true;
        }
        break;
    case 0:
        if (h <= 0.0f)
        {
            *head = 0.0f;
            // The head is clamped at either end, but only a move toward that end finishes the
            // sequence. One starting at 0 and playing forward is therefore not finished at once.
            if (*direction < 0.0f)
                *finished = *wrapped = true;
        }
        else if (h >= length)
        {
            *head = length;
            if (*direction > 0.0f)
                *finished = *wrapped = true;
        }
        break;
    default:
        break;
    }
}

// The time folded into the sequence by loop mode: clamped for 0, wrapped for 1, bounced for 2. The
// direction is written only when a bounce was needed, and may be null.
float Sequence_BringIntoLength(int32_t loopMode, float time, float length, float* direction)
{
    switch (loopMode)
    {
    case 0:
        return time < 0.0f ? 0.0f : (time > length ? length : time);
    case 1:
        return time < 0.0f || time >= length ? Math_Wrap(time, length) : time;
    case 2:
    {
        if (!(time < 0.0f || time >= length))
            return time;
        if (time < 0.0f)
            time = -time;
        // Without a length there are no bounces to count (and no quotient to take).
        const double turns = length > 0.0f ? std::trunc(double(time) / double(length)) : 0.0;
        const float w = Math_Wrap(time, length);
        // An odd number of whole lengths means the head is on its way back. With length 100, time
        // 130 gives one turn and 30 left over, so 70 going backward; 230 gives two turns, so 30
        // going forward. A time of -20 is mirrored to 20, going forward.
        const bool odd = std::fmod(turns, 2.0) != 0.0;
        if (direction != nullptr)
            *direction = odd ? -1.0f : 1.0f;
        return odd ? length - w : w;
    }
    default:
        return time;
    }
}

// Takes the first used slot with a key in it, in the map's slot order; null when the keyframe, its
// map or all the keys are missing.
CTrackKeyBase* Keyframe_FirstKey(const Keyframe* keyframe)
{
    if (keyframe == nullptr || keyframe->m_channels == nullptr)
        return nullptr;
    const KeyframeChannelMap& map = *keyframe->m_channels;
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0 && map.m_elements[i].value != nullptr)
            return map.m_elements[i].value;
    return nullptr;
}

bool Sequence_IsOnPath(CSequence* sequence)
{
    for (int32_t i = 0; i < g_SequencePathStack.count; ++i)
        if (g_SequencePathStack.items[i] == sequence)
        {
            // The flag belongs to the sequence, so the message is logged once and not on every
            // update.
            if (!sequence->m_nestLogged)
            {
                sequence->m_nestLogged = true;
                ReleaseLog("Sequence \"%s\" contains itself; the inner copy is not played\n",
                                     sequence->m_name != nullptr ? sequence->m_name : "");
            }
            return true;
        }
    return false;
}

// ---- Pausing ----

void CSequenceInstance::PauseAudio()
{
    // A second call changes nothing, so the instances are not released again.
    if (m_paused)
        return;
    m_paused = true;
    const auto& map = m_audioVoices.m_map;
    // Slots with a hash of 0 or less are unused and their values mean nothing.
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0 && IsVoice(map.m_elements[i].value.voice) &&
            !g_SequenceAudio.isPaused(map.m_elements[i].value.voice))
            g_SequenceAudio.pause(map.m_elements[i].value.voice);
    SetInstancesControlled(false);
}

// Acts only after a pause and resumes each stored voice that is found paused, even one that was
// already paused before PauseAudio ran.
void CSequenceInstance::ResumeAudio()
{
    if (!m_paused)
        return;
    m_paused = false;
    const auto& map = m_audioVoices.m_map;
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0 && IsVoice(map.m_elements[i].value.voice) &&
            g_SequenceAudio.isPaused(map.m_elements[i].value.voice))
            g_SequenceAudio.resume(map.m_elements[i].value.voice);
}
