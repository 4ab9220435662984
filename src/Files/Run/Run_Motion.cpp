// The per-frame instance step: previous positions, animation through the sprite's frames, and the
// motion step of friction, gravity, paths and speed.
#include <cmath>
#include <cstdint>

#include "Files/Code/Event_Dispatch.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

// stand-in: sprites that carry a sequence move their sequence head when the sequences are built;
// until then their image index stays.
__attribute__((weak)) void Instance_AdvanceSequenceHead(CInstance* instance) {}

void Instance_AdvanceAnimation(CInstance* instance)
{
    const float current = instance->GetImageIndex();
    float next;
    CSprite* sprite = Sprite_Exists(instance->i_spriteindex) ? Sprite_Data(instance->i_spriteindex) : nullptr;
    if (!g_IsDataVersion2 || sprite == nullptr)
        next = current + instance->i_imagespeed;
    else if (sprite->sequence != nullptr)
    {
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
        next = current + float(double(sprite->frame_speed) / rate) * instance->i_imagespeed;
    }
    instance->SetImageIndex(next);
    // Without frames there is nothing to wrap and no animation to end.
    const int32_t frames = instance->GetImageNumber();
    if (frames <= 0)
        return;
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

void Run_StartInstanceStep(bool* anyTimeline, bool* anyPath)
{
    s_frameStamp = g_EventDispatchCounter++;
    if (g_CurrentRoom == nullptr)
        return;
    CInstance* next = nullptr;
    for (CInstance* inst = g_CurrentRoom->m_pFirstActive; inst != nullptr; inst = next)
    {
        next = inst->m_pNextActive;
        inst->i_xprevious = inst->i_x;
        inst->i_yprevious = inst->i_y;
        if (inst->i_pathinfo != nullptr)
            inst->i_pathinfo->positionPrevious = inst->i_pathinfo->position;
        Instance_AdvanceAnimation(inst);
        if ((inst->m_instFlags & IF_TLRUNNING) != 0)
            *anyTimeline = true;
        if (inst->i_pathinfo != nullptr && inst->i_pathinfo->pathIndex >= 0)
            *anyPath = true;
    }
}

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
        inst->SetPosition(inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed);
    }
}
