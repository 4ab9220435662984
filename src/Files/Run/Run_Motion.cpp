// The per-frame instance step: previous positions, animation through the sprite's frames, and the
// motion step of friction, gravity, paths and speed.
#include <cmath>
#include <cstdint>

#include "Files/Code/Event_Dispatch.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

namespace
{
// Only the head of the track list is examined, so a frames track placed behind another one counts
// as absent. A null sequence gives null, which lets callers pass the result of SpriteSequence on
// unchecked.
CSequenceSpriteFramesTrack* FramesTrack(const CSequence* sequence)
{
    CSequenceBaseTrack* first = sequence != nullptr ? sequence->m_tracks : nullptr;
    return first != nullptr && first->m_type == TRACK_SPRITE_FRAMES ? static_cast<CSequenceSpriteFramesTrack*>(first)
                                                                    : nullptr;
}

const CSequence* SpriteSequence(const CInstance* instance)
{
    const CSprite* sprite = Sprite_Exists(instance->i_spriteindex) ? Sprite_Data(instance->i_spriteindex) : nullptr;
    return sprite != nullptr ? sprite->sequence : nullptr;
}
} // namespace

// Stores the old head, lets WrapHeadPosition fold the new one into the sequence, then derives
// i_imageindex from the folded head. A nonzero jump marks a reposition instead of playback and
// keeps the sprite's message events from being queued.
void Instance_SetSequenceHead(CInstance* instance, int32_t jump, float position)
{
    const CSequence* sequence = SpriteSequence(instance);
    if (sequence == nullptr)
        return;
    const float previous = instance->i_sequencehead;
    instance->i_sequenceprevhead = previous;
    float head = position;
    float step = instance->i_sequencedir * instance->i_imagespeed;
    bool finished = false, wrapped = false;
    CSequence::WrapHeadPosition(sequence, &head, &step, &finished, &wrapped);
    // A ping-pong bounce turns the sprite's own playback direction.
    if (wrapped && sequence->m_loopmode == 2)
        instance->i_sequencedir = instance->i_imagespeed < 0.0f ? -step : step;
    instance->i_sequencehead = head;
    if (CSequenceSpriteFramesTrack* frames = FramesTrack(sequence))
        instance->i_imageindex = frames->EvaluateImageIndex(head);
    CRoom* room = g_CurrentRoom;
    // Events are queued under the id of the layer element that belongs to this instance, so an
    // instance with no entry in the room's lookup queues none.
    if (sequence->m_playbackSpeed != 0.0f && jump == 0 && sequence->m_messageEventKeyframes != nullptr &&
        sequence->m_messageEventKeyframes->m_count > 0 && room != nullptr)
        if (CLayerElement* const* element = room->m_instanceElementLookup.FindValue(instance->m_id))
            const_cast<CSequence*>(sequence)->QueueSpriteEvents((*element)->m_id, FrameTiming_GetSpeed(), 1.0f,
                                                               step, previous, head);
    // Raised last, so the event's code already sees the wrapped head and the matching image index.
    if (finished)
        PerformEventFilteredCatch(instance, instance, EVENT_OTHER, EVENT_OTHER_ANIMATION_END);
}

// Maps an image index to a head position by spreading the frame count evenly over the keyframes.
// With 4 frames and 4 keys of length 2 starting at 0, 2, 4 and 6, index 5.5 gives q 1.375, one
// whole loop and k 1.5. That is half way through key 1, so the result is 8 + 2 + 1 = 11.
float Instance_ImageIndexToHead(CInstance* instance, float imageIndex)
{
    const CSequence* sequence = SpriteSequence(instance);
    const CSequenceSpriteFramesTrack* frames = FramesTrack(sequence);
    const CKeyFrameStore* store = frames != nullptr ? frames->GetKeyframeStore() : nullptr;
    const int32_t frameCount = instance->GetImageNumber();
    // With no keys or no frames there is nothing to map, and the index comes back unchanged.
    if (store == nullptr || store->m_count <= 0 || frameCount <= 0)
        return imageIndex;
    const int32_t n = store->m_count;
    const Keyframe* lastKey = store->m_keyframes[n - 1];
    const float length = lastKey->m_frame + lastKey->m_length;
    const double q = double(imageIndex) / double(frameCount);
    // Rounding down instead of towards zero keeps r from going negative: index -1 of 4 frames
    // gives loops -1 and r 0.75.
    double loops = std::floor(q);
    const double r = q - loops;
    const double k = double(n) * r;
    double whole = std::floor(k);
    double fraction = k - whole;
    // A k that rounding left just short of a whole number counts as the start of the next key, not
    // the very end of this one.
    if (fraction + g_MathEpsilon >= 1.0)
    {
        whole += 1.0;
        fraction = 0.0;
    }
    // When r is just below 1 the step above can raise whole to n, so the clamp keeps the read
    // inside the store.
    const int32_t index = whole < 0.0 ? 0 : (whole > double(n - 1) ? n - 1 : int32_t(whole));
    const Keyframe* key = store->m_keyframes[index];
    return float(double(length) * loops + double(key->m_frame) + fraction * double(key->m_length));
}

void Instance_AdvanceSequenceHead(CInstance* instance)
{
    const CSequence* sequence = SpriteSequence(instance);
    if (sequence == nullptr)
        return;
    CSequenceSpriteFramesTrack* frames = FramesTrack(sequence);
    // A script that set image_index itself moves the head to that frame first.
    if (frames != nullptr && frames->GetKeyframeStore() != nullptr && frames->GetKeyframeStore()->m_count > 0 &&
        std::fabs(double(instance->i_imageindex) - double(frames->EvaluateImageIndex(instance->i_sequencehead))) >
            g_MathEpsilon)
        Instance_SetSequenceHead(instance, 1, Instance_ImageIndexToHead(instance, instance->i_imageindex));
    // For type 0 the speed is divided by the frame rate: 15 at 60 frames per second moves the head
    // 0.25 per step. Other types use the speed as a per-step amount. A frame rate of 0 leaves the
    // head still instead of dividing by zero.
    double rate = sequence->m_playbackSpeed;
    if (sequence->m_playbackSpeedType == 0)
    {
        const double fps = FrameTiming_GetSpeed();
        rate = fps != 0.0 ? rate / fps : 0.0;
    }
    Instance_SetSequenceHead(instance, 0,
                             instance->i_sequencehead +
                                 float(double(instance->i_sequencedir) * double(instance->i_imagespeed) * rate));
}

void Instance_AdvanceAnimation(CInstance* instance)
{
    const float current = instance->GetImageIndex();
    float next;
    CSprite* sprite = Sprite_Exists(instance->i_spriteindex) ? Sprite_Data(instance->i_spriteindex) : nullptr;
    if (!g_IsDataVersion2 || sprite == nullptr)
        next = current + instance->i_imagespeed;
    else if (sprite->sequence != nullptr)
    {
        // This branch returns at once because Instance_SetSequenceHead stores the image index and
        // raises the animation end itself.
        Instance_AdvanceSequenceHead(instance);
        return;
    }
    else if (sprite->frame_type == 1)
        next = current + instance->i_imagespeed * sprite->frame_speed;
    else
    {
        const double rate = FrameTiming_GetSpeed();
        if (rate == 0.0)
            return;
        // A frame_speed of 30 at 60 frames per second advances half a frame per step at image
        // speed 1.
        next = current + float(double(sprite->frame_speed) / rate) * instance->i_imagespeed;
    }
    instance->SetImageIndex(next);
    // Without frames there is nothing to wrap and no animation to end.
    const int32_t frames = instance->GetImageNumber();
    if (frames <= 0)
        return;
    // One frame count is taken off or added: with 4 frames, 4.25 becomes 0.25 and -0.5 becomes
    // 3.5. Only a wrap reaches the event below.
    if (next >= float(frames))
        instance->SetImageIndex(next - float(frames));
    else if (next < 0.0f)
        instance->SetImageIndex(next + float(frames));
    else
        return;
    PerformEventFilteredCatch(instance, instance, EVENT_OTHER, EVENT_OTHER_ANIMATION_END);
}

namespace
{
// Taken as the frame's instance step begins, before any event pass of the frame: instances newer
// than it were made during this frame.
int64_t s_frameStamp = INT64_MAX;
} // namespace

// The two flags are only ever set to true here, so the caller must clear them first.
void Run_StartInstanceStep(bool* anyTimeline, bool* anyPath)
{
    s_frameStamp = g_EventDispatchCounter++;
    if (g_CurrentRoom == nullptr)
        return;
    CInstance* next = nullptr;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = next)
    {
        // Read before the animation-end event can run, as its code may change this instance's
        // links.
        next = inst->m_pNextActive;
        inst->i_xprevious = inst->i_x;
        inst->i_yprevious = inst->i_y;
        if (inst->i_pathinfo != nullptr)
            inst->i_pathinfo->positionPrevious = inst->i_pathinfo->position;
        Instance_AdvanceAnimation(inst);
        if ((inst->m_instFlags & IF_TLRUNNING) != 0)
            *anyTimeline = true;
        // Tested after the animation, so a path started or ended by the animation-end event is
        // counted correctly.
        if (inst->i_pathinfo != nullptr && inst->i_pathinfo->pathIndex >= 0)
            *anyPath = true;
    }
}

// Moves each active instance after Run_StartInstanceStep has taken the frame's stamp. Until that
// first happens the stamp is INT64_MAX and only step limits the path event. AdvancePath stands
// first in its condition, so it also runs for new instances, which merely miss the event.
void Run_MoveInstances(int64_t step)
{
    if (g_CurrentRoom == nullptr)
        return;
    CInstance* next = nullptr;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = next)
    {
        next = inst->m_pNextActive;
        inst->ApplyFrictionGravity();
        // An instance made during this frame's events, or during this pass, does not hear of a path
        // end before the next frame.
        if (inst->AdvancePath() && inst->i_createcounter <= step && inst->i_createcounter <= s_frameStamp)
            PerformEventFilteredCatch(inst, inst, EVENT_OTHER, EVENT_OTHER_END_OF_PATH);
        // The speeds are read after the end-of-path event, so a speed set there already counts in
        // this step.
        inst->SetPosition(inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed);
    }
}
