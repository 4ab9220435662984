// The skeleton built-ins of the graphics group: animations, tracks, skins, slots, bones, bounds
// and the lists of a skeleton sprite.
#include <cmath>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace
{
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

void SetReal(RValue& result, double v) { SetRealValue(&result, v); }
void SetText(RValue& result, const char* text) { SetStringValue(&result, text != nullptr ? text : ""); }

// Only instances carry skeleton state; a struct as self has none.
CSkeletonInstance* State(CInstance* self)
{
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? self->GetSkeletonInstance() : nullptr;
}

// An argument as a string, or null when the call has fewer arguments.
const char* Str(RValue* args, int32_t argc, int32_t i) { return i < argc ? ArgToString(args, i) : nullptr; }
int32_t Int(RValue* args, int32_t argc, int32_t i) { return i < argc ? ArgToInt32(args, i) : 0; }
float Flt(RValue* args, int32_t argc, int32_t i) { return i < argc ? ArgToFloat(args, i) : 0.0f; }

// Frame reset of a restarted animation.
void ResetFrame(CInstance* self, CSkeletonInstance* s)
{
    self->SetImageIndex(0);
    s->SetTrackFrame(0, 0);
}

BUILTIN(F_SkeletonAnimationSet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : 0);
    if (s != nullptr && !s->SetAnimation(Str(args, argc, 0))) ResetFrame(self, s);
}

BUILTIN(F_SkeletonAnimationSetExt)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s == nullptr) return;
    const int32_t track = Int(args, argc, 1);
    if (!s->SetTrackAnimation(Str(args, argc, 0), track) && track == 0) ResetFrame(self, s);
}

BUILTIN(F_SkeletonAnimationGet)
{
    CSkeletonInstance* s = State(self);
    SetText(result, s != nullptr ? s->GetAnimationName(0) : "");
}

BUILTIN(F_SkeletonAnimationGetExt)
{
    CSkeletonInstance* s = State(self);
    SetText(result, s != nullptr ? s->GetAnimationName(Int(args, argc, 0)) : "");
}

BUILTIN(F_SkeletonAnimationClear)
{
    if (CSkeletonInstance* s = State(self)) s->ClearTrack(Int(args, argc, 0));
    SetReal(result, 0);
}

BUILTIN(F_SkeletonAnimationMix)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s != nullptr && argc >= 3) s->SetAnimationMix(Str(args, argc, 0), Str(args, argc, 1), Flt(args, argc, 2));
}

BUILTIN(F_SkeletonAnimationGetDuration)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? s->GetAnimationDuration(Str(args, argc, 0)) : 0);
}

BUILTIN(F_SkeletonAnimationGetFrames)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? s->GetAnimationFrames(Str(args, argc, 0)) : 0);
}

BUILTIN(F_SkeletonAnimationGetFrame)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? s->GetTrackFrame(Int(args, argc, 0)) : -1);
}

BUILTIN(F_SkeletonAnimationSetFrame)
{
    if (CSkeletonInstance* s = State(self)) s->SetTrackFrame(Int(args, argc, 0), Flt(args, argc, 1));
    SetReal(result, 0);
}

BUILTIN(F_SkeletonAnimationGetEventFrames)
{
    CSkeletonInstance* s = State(self);
    int32_t n = 0;
    float* frames = s != nullptr ? s->GetEventFrames(Str(args, argc, 0), Str(args, argc, 1), &n) : nullptr;
    if (frames == nullptr || n == 0)
    {
        const double none = -1;
        MakeRealArrayResult(result, 1, &none);
        MemoryManager_Free(frames);
        return;
    }
    std::vector<double> values(frames, frames + n);
    MemoryManager_Free(frames);
    MakeRealArrayResult(result, n, values.data());
}

BUILTIN(F_SkeletonSkinSet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s != nullptr) s->SetSkin(Str(args, argc, 0));
}

BUILTIN(F_SkeletonSkinGet)
{
    CSkeletonInstance* s = State(self);
    SetText(result, s != nullptr ? s->GetSkinName() : "");
}

BUILTIN(F_SkeletonAttachmentSet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s == nullptr || argc < 2) return;
    const char* slot = ArgToString(args, 0);
    if ((args[1].kind & 0xFFFFFF) == VALUE_STRING)
    {
        s->SetAttachment(slot, ArgToString(args, 1), false);
        return;
    }
    CSprite* sprite = Sprite_Data(ArgToInt32(args, 1));
    if (sprite == nullptr || sprite->name == nullptr)
    {
        s->SetAttachment(slot, nullptr, false);
        return;
    }
    s->SetAttachment(slot, sprite->name, false);
}

BUILTIN(F_SkeletonAttachmentGet)
{
    CSkeletonInstance* s = State(self);
    SetText(result, s != nullptr ? s->GetAttachment(Str(args, argc, 0)) : "");
}

BUILTIN(F_SkeletonSlotColourSet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s == nullptr || argc < 3) return;
    const char* slot = ArgToString(args, 0);
    s->SetSlotColour(slot, uint32_t(ArgToInt32(args, 1)));
    s->SetSlotAlpha(slot, ArgToFloat(args, 2));
}

BUILTIN(F_SkeletonSlotColourGet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? double(s->GetSlotColour(Str(args, argc, 0))) : -1);
}

BUILTIN(F_SkeletonSlotAlphaGet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? s->GetSlotAlpha(Str(args, argc, 0)) : -1);
}

BUILTIN(F_SkeletonSlotDataInstance)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, -1);
    if (s == nullptr || argc < 1) return;
    CDS_List* list = DS_GetList(ArgToInt32(args, 0));
    if (list == nullptr) return;
    s->GetSlotData(list);
    SetReal(result, 1);
}

BUILTIN(F_SkeletonCollisionDrawSet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s != nullptr && argc >= 1) s->m_drawCollision = ArgToBool(args, 0);
}

void BoneCall(RValue& result, CInstance* self, int32_t argc, RValue* args, bool (*op)(CSkeletonInstance*, const char*, int32_t))
{
    CSkeletonInstance* s = State(self);
    if (s == nullptr)
    {
        SetReal(result, -1);
        return;
    }
    SetReal(result, argc >= 2 && op(s, ArgToString(args, 0), ArgToInt32(args, 1)) ? 1 : 0);
}

BUILTIN(F_SkeletonBoneDataGet)
{
    BoneCall(result, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m) { return s->GetBoneData(b, m); });
}
BUILTIN(F_SkeletonBoneDataSet)
{
    BoneCall(result, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m) { return s->SetBoneData(b, m); });
}
BUILTIN(F_SkeletonBoneStateGet)
{
    BoneCall(result, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m) { return s->GetBoneState(b, m); });
}
BUILTIN(F_SkeletonBoneStateSet)
{
    BoneCall(result, self, argc, args, [](CSkeletonInstance* s, const char* b, int32_t m) { return s->SetBoneState(b, m); });
}

BUILTIN(F_SkeletonGetMinMax)
{
    CSkeletonInstance* s = State(self);
    float box[4] = {0, 0, 0, 0};
    double out[4] = {0, 0, 0, 0};
    if (s != nullptr && s->GetMinMax(&box[0], &box[1], &box[2], &box[3]))
        for (int i = 0; i < 4; ++i) out[i] = box[i];
    MakeRealArrayResult(result, 4, out);
}

BUILTIN(F_SkeletonGetNumBounds)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? s->GetNumBounds() : 0);
}

BUILTIN(F_SkeletonGetBounds)
{
    CSkeletonInstance* s = State(self);
    const char* name = nullptr;
    int32_t count = 0;
    const int32_t index = Int(args, argc, 0);
    if (s == nullptr || !s->GetBounds(index, &name, &count, nullptr))
    {
        const MixedValue none[2] = {{0, nullptr}, {0, ""}};
        MakeMixedArrayResult(result, 2, none);
        return;
    }
    std::vector<float> points(size_t(count) * 2);
    s->GetBounds(index, &name, &count, points.data());
    std::vector<MixedValue> values;
    values.push_back({double(count), nullptr});
    values.push_back({0, name});
    for (float p : points) values.push_back({double(p), nullptr});
    MakeMixedArrayResult(result, int32_t(values.size()), values.data());
}

// The skeleton of a sprite argument, or null after the script error naming the built-in.
const CSkeletonSprite* SkeletonArg(RValue* args, int32_t argc, const char* name)
{
    CSprite* sprite = argc >= 1 ? Sprite_Data(ArgToInt32(args, 0)) : nullptr;
    if (sprite == nullptr || sprite->type != SPRITE_SKELETON || sprite->skeleton == nullptr)
    {
        ReportScriptError("%s: Sprite is not a Skeleton", name);
        return nullptr;
    }
    return sprite->skeleton;
}

template <void (CSkeletonSprite::*List)(CDS_List*) const>
void SpriteList(RValue& result, int32_t argc, RValue* args, const char* name)
{
    SetReal(result, -1);
    const CSkeletonSprite* skeleton = SkeletonArg(args, argc, name);
    if (skeleton == nullptr || argc < 2) return;
    CDS_List* list = DS_GetList(ArgToInt32(args, 1));
    if (list != nullptr) (skeleton->*List)(list);
}

BUILTIN(F_SkeletonAnimationList)
{
    SpriteList<&CSkeletonSprite::ListAnimations>(result, argc, args, "skeleton_animation_list");
}
BUILTIN(F_SkeletonSkinList) { SpriteList<&CSkeletonSprite::ListSkins>(result, argc, args, "skeleton_skin_list"); }
BUILTIN(F_SkeletonBoneList) { SpriteList<&CSkeletonSprite::ListBones>(result, argc, args, "skeleton_bone_list"); }
BUILTIN(F_SkeletonSlotList) { SpriteList<&CSkeletonSprite::ListSlots>(result, argc, args, "skeleton_slot_list"); }

BUILTIN(F_SkeletonSlotData)
{
    SetReal(result, -1);
    const CSkeletonSprite* skeleton = SkeletonArg(args, argc, "skeleton_slot_map");
    if (skeleton == nullptr || argc < 2) return;
    CDS_List* list = DS_GetList(ArgToInt32(args, 1));
    if (list == nullptr) return;
    skeleton->GetSlotData(list);
    SetReal(result, 1);
}

#undef BUILTIN

const BuiltinTableRow kSkeletonRows[] = {
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGetExt, 1},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2},
    {"skeleton_skin_set", F_SkeletonSkinSet, 2},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2},
    {"skeleton_attachment_set", F_SkeletonAttachmentSet, 2},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1},
    {"skeleton_bone_data_get", F_SkeletonBoneDataGet, 2},
    {"skeleton_bone_data_set", F_SkeletonBoneDataSet, 2},
    {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2},
    {"skeleton_bone_state_set", F_SkeletonBoneStateSet, 2},
    {"skeleton_get_minmax", F_SkeletonGetMinMax, 0},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"skeleton_slot_data", F_SkeletonSlotData, 2},
};
} // namespace

const BuiltinTableRow* Skeleton_BuiltinRows(int32_t* count)
{
    *count = int32_t(sizeof kSkeletonRows / sizeof kSkeletonRows[0]);
    return kSkeletonRows;
}

void Skeleton_RegisterBuiltins() { BuiltinRegistry_AddTable(kSkeletonRows); }
