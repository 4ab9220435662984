// The skeleton built-ins of the graphics group: animations, tracks, skins, slots, bones, bounds
// and the lists of a skeleton sprite.
#include <cmath>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace
{
// Script built-ins over two sources of skeleton data: the live state of an instance, usually the
// caller reached through State(self), and the skeleton held by a sprite that the script names by
// index. Missing state or too few arguments usually ends in a fallback such as -1, 0 or an empty
// string instead of an error. The list built-ins fill a list that the script has already made and
// passes by id, and the draw built-ins reorder their arguments for the skeleton drawing functions.
// Two texture built-ins live here as well. The table at the end ties script names to these
// functions and is what gets registered.
#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

void SetReal(RValue& result, double v) { SetRealValue(&result, v); }
void SetText(RValue& result, const char* text) { SetStringValue(&result, text != nullptr ? text : ""); }

// Only instances carry skeleton state; a struct as self has none.
CSkeletonInstance* State(CInstance* self)
{
    // GetSkeletonInstance can itself give null, so callers have to test the result even for a
    // proper instance.
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? self->GetSkeletonInstance() : nullptr;
}

// An argument as a string, or null when the call has fewer arguments.
const char* Str(RValue* args, int32_t argc, int32_t i) { return i < argc ? ArgToString(args, i) : nullptr; }
// A missing number reads as 0, so a call that leaves out the track works on track 0.
int32_t Int(RValue* args, int32_t argc, int32_t i) { return i < argc ? ArgToInt32(args, i) : 0; }
float Flt(RValue* args, int32_t argc, int32_t i) { return i < argc ? ArgToFloat(args, i) : 0.0f; }

// Frame reset of a restarted animation.
void ResetFrame(CInstance* self, CSkeletonInstance* s)
{
    // The instance's image index and the skeleton's track 0 are rewound together so that they
    // agree on the frame.
    self->SetImageIndex(0);
    s->SetTrackFrame(0, 0);
}

BUILTIN(F_SkeletonAnimationSet)
{
    CSkeletonInstance* s = State(self);
    // The 1 says only that the instance has skeleton state; it does not tell whether the animation
    // was found or changed.
    SetReal(result, s != nullptr ? 1 : 0);
    // The frame is reset only when SetAnimation returns false; on true the current frame is left
    // alone.
    if (s != nullptr && !s->SetAnimation(Str(args, argc, 0))) ResetFrame(self, s);
}

BUILTIN(F_SkeletonAnimationSetExt)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s == nullptr) return;
    const int32_t track = Int(args, argc, 1);
    // The animation is set for whichever track was asked, since the call stands first in the
    // condition. Only track 0 may then reset the frame, because ResetFrame rewinds track 0 and the
    // image index, which a change on track 1 must not disturb.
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
    // The result is 0 whether or not there was a track to clear.
    SetReal(result, 0);
}

BUILTIN(F_SkeletonAnimationMix)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    // With fewer than three arguments no mix is set, although the result stays 1 because the state
    // exists.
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
    // The returned buffer belongs to this function, which frees it on both ways out.
    float* frames = s != nullptr ? s->GetEventFrames(Str(args, argc, 0), Str(args, argc, 1), &n) : nullptr;
    // No events are reported as an array holding the single value -1, not as an empty one, so a
    // script must look at the first element and not at the length.
    if (frames == nullptr || n == 0)
    {
        const double none = -1;
        MakeRealArrayResult(result, 1, &none);
        MemoryManager_Free(frames);
        return;
    }
    // The frames are widened from float to double for the array maker, and the copy lets the
    // buffer be freed before the array is built.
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
    // The second argument may be an attachment name or a sprite index. The mask keeps the low 24
    // bits of the kind, so flags above them do not hide a string.
    if ((args[1].kind & 0xFFFFFF) == VALUE_STRING)
    {
        s->SetAttachment(slot, ArgToString(args, 1), false);
        return;
    }
    CSprite* sprite = Sprite_Data(ArgToInt32(args, 1));
    // An index without a usable sprite is no error: the slot is given a null attachment name. The
    // sprite's name is also needed below as the attachment's name.
    if (sprite == nullptr || sprite->name == nullptr)
    {
        s->SetAttachment(slot, nullptr, false);
        return;
    }
    // The attachment is created only the first time a sprite is used for this slot; later calls
    // find it by the sprite's name. It is made from frame 0 in full white and opaque, with the
    // sprite's own offsets.
    if (s->FindAttachment(slot, sprite->name) == nullptr)
        Skeleton_CreateSpriteAttachment(s, sprite->name, sprite, 0, 0xFFFFFFFFu, float(sprite->xoffset),
                                        float(sprite->yoffset), 1, 1, 0, 1);
    // Has to follow the creation above, since it selects the attachment by that name.
    s->SetAttachment(slot, sprite->name, false);
}

// skeleton_attachment_create and its colour forms: 1 when made, else -1.
void CreateAttachment(RValue& result, CInstance* self, int32_t argc, RValue* args, bool coloured)
{
    SetReal(result, -1);
    CSkeletonInstance* s = State(self);
    // The plain form needs 8 arguments and the coloured one 10, the last two being colour and
    // alpha.
    if (s == nullptr || argc < (coloured ? 10 : 8)) return;
    const char* name = ArgToString(args, 0);
    CSprite* sprite = Sprite_Data(ArgToInt32(args, 1));
    const int32_t frame = ArgToInt32(args, 2);
    // The frame is rejected only when negative here, and the result stays -1.
    if (sprite == nullptr || frame < 0) return;
    // Other sprite types, skeleton sprites among them, are refused with a log line, so the script
    // goes on and sees -1.
    if (sprite->type != SPRITE_BITMAP)
    {
        ReleaseLog("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                   sprite->name != nullptr ? sprite->name : "");
        return;
    }
    // Arguments 8 and 9 are read only in the coloured form, as the plain form need not have them;
    // it gets opaque white instead.
    const uint32_t colour = coloured ? uint32_t(ArgToInt32(args, 8)) : 0xFFFFFFFFu;
    const float alpha = coloured ? ArgToFloat(args, 9) : 1.0f;
    // Success is read from the counter and not from the call itself. If it goes from 4 to 5 the
    // result becomes 1; if it is still 4 the result stays -1.
    const int32_t before = s->m_createdCount;
    Skeleton_CreateSpriteAttachment(s, name, sprite, frame, colour, ArgToFloat(args, 3), ArgToFloat(args, 4),
                                    ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7), alpha);
    if (s->m_createdCount > before) SetReal(result, 1);
}

BUILTIN(F_SkeletonAttachmentCreate) { CreateAttachment(result, self, argc, args, false); }
BUILTIN(F_SkeletonAttachmentCreateColour) { CreateAttachment(result, self, argc, args, true); }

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
    // Colour and alpha are set by separate calls, just as scripts read them back through separate
    // built-ins.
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
    // Reached only after the list has been filled, so 1 means the data was delivered; no state, no
    // argument or an unknown list leaves -1.
    SetReal(result, 1);
}

BUILTIN(F_SkeletonCollisionDrawSet)
{
    CSkeletonInstance* s = State(self);
    SetReal(result, s != nullptr ? 1 : -1);
    if (s != nullptr && argc >= 1) s->m_drawCollision = ArgToBool(args, 0);
}

// Shared frame of the four bone built-ins, with three outcomes: -1 without skeleton state, 1 when
// the operation succeeds, and 0 when it fails or fewer than two arguments were given.
void BoneCall(RValue& result, CInstance* self, int32_t argc, RValue* args, bool (*op)(CSkeletonInstance*, const char*, int32_t))
{
    CSkeletonInstance* s = State(self);
    if (s == nullptr)
    {
        SetReal(result, -1);
        return;
    }
    // The count is tested first, so op is not called and the arguments are not read when there are
    // too few.
    SetReal(result, argc >= 2 && op(s, ArgToString(args, 0), ArgToInt32(args, 1)) ? 1 : 0);
}

BUILTIN(F_SkeletonBoneDataGet)
{
    // The lambda must not capture anything, because BoneCall takes a plain function pointer and
    // only a captureless lambda converts to one.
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
    // The box is copied out only on success, so a failed query returns four zeros even if box was
    // partly written.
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
    // Bounds are fetched in two passes. This first one passes no point buffer and learns the name
    // and the count, which the buffer for the second pass is sized from.
    if (s == nullptr || !s->GetBounds(index, &name, &count, nullptr))
    {
        // Has the same head as a real answer, a count of 0 and an empty name, so a script can read
        // the first two elements in either case.
        const MixedValue none[2] = {{0, nullptr}, {0, ""}};
        MakeMixedArrayResult(result, 2, none);
        return;
    }
    // Each point takes two floats: a count of 4 needs 8 floats, and the returned array then has 10
    // elements, the count and the name followed by the coordinates.
    std::vector<float> points(size_t(count) * 2);
    s->GetBounds(index, &name, &count, points.data());
    std::vector<MixedValue> values;
    // Null text marks the element as a number; the name below is the one string in the array.
    values.push_back({double(count), nullptr});
    values.push_back({0, name});
    for (float p : points) values.push_back({double(p), nullptr});
    MakeMixedArrayResult(result, int32_t(values.size()), values.data());
}

BUILTIN(F_SkeletonFindSlot)
{
    // The outcome is the list; the result reads as no array.
    SetReal(result, -1);
    CSkeletonInstance* s = State(self);
    if (s == nullptr || argc < 3) return;
    const float x = ArgToFloat(args, 0), y = ArgToFloat(args, 1);
    const int32_t id = ArgToInt32(args, 2);
    // Checked here because only the id is passed on, and a missing list should raise a script
    // error instead of being skipped.
    if (DS_GetList(id) == nullptr)
    {
        ReportScriptError("Data structure with index does not exist.");
        return;
    }
    // Reading self is valid at this point, since State gives null for a null self or one that is
    // not an instance.
    if (CSprite* sprite = Sprite_Data(self->i_spriteindex)) sprite->FindSkeletonSlot(self, id, x, y);
}

// The skeleton of a sprite argument, or null after the script error naming the built-in.
const CSkeletonSprite* SkeletonArg(RValue* args, int32_t argc, const char* name)
{
    // The count test comes first, so a call without arguments takes the same error path as one
    // naming a wrong sprite.
    CSprite* sprite = argc >= 1 ? Sprite_Data(ArgToInt32(args, 0)) : nullptr;
    if (sprite == nullptr || sprite->type != SPRITE_SKELETON || sprite->skeleton == nullptr)
    {
        ReportScriptError("%s: Sprite is not a Skeleton", name);
        return nullptr;
    }
    return sprite->skeleton;
}

// The list method is a template argument, so each list built-in names only its CSkeletonSprite
// method and its script name. It has to be a const method, as the sprite's skeleton is reached
// read-only.
template <void (CSkeletonSprite::*List)(CDS_List*) const>
void SpriteList(RValue& result, int32_t argc, RValue* args, const char* name)
{
    // Stays -1 even after the list has been filled, unlike skeleton_slot_data, which answers 1;
    // scripts have to look at the list itself.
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
    // Reports 1 only once the list has been filled; the earlier returns leave -1.
    SetReal(result, 1);
}

// The skeleton sprite a draw built-in names, or null.
CSprite* DrawnSprite(RValue* args, int32_t argc)
{
    // Applies the same tests as SkeletonArg but stays silent, so drawing a sprite that is not a
    // skeleton simply does nothing.
    CSprite* sprite = argc >= 1 ? Sprite_Data(ArgToInt32(args, 0)) : nullptr;
    return sprite != nullptr && sprite->type == SPRITE_SKELETON && sprite->skeleton != nullptr ? sprite : nullptr;
}

BUILTIN(F_DrawSkeleton)
{
    SetReal(result, -1);
    CSprite* sprite = DrawnSprite(args, argc);
    if (sprite == nullptr || argc < 11) return;
    // The caller is passed as owner only when it is an instance currently showing this very
    // sprite; otherwise its state would belong to another skeleton, and null is passed.
    CInstance* owner = self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE && self->i_spriteindex == sprite->index
                           ? self
                           : nullptr;
    // Colour is script argument 9 but goes in ahead of the position values, while argument 10
    // comes last. Argument 3, the frame, is read as an integer here.
    CSkeletonSprite_DrawAnimation(sprite->skeleton, ArgToString(args, 1), ArgToString(args, 2),
                                  uint32_t(ArgToInt32(args, 9)), owner, float(ArgToInt32(args, 3)),
                                  ArgToFloat(args, 4), ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7),
                                  ArgToFloat(args, 8), ArgToFloat(args, 10));
}

BUILTIN(F_DrawSkeletonTime)
{
    SetReal(result, -1);
    CSprite* sprite = DrawnSprite(args, argc);
    if (sprite == nullptr || argc < 11) return;
    // Argument 3 is a time, so it is read as a float and keeps its fraction, unlike the frame in
    // draw_skeleton. No owner is passed, so the drawing does not depend on the caller.
    CSkeletonSprite_DrawTime(sprite->skeleton, ArgToString(args, 1), ArgToString(args, 2),
                             uint32_t(ArgToInt32(args, 9)), ArgToFloat(args, 3), ArgToFloat(args, 4),
                             ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7), ArgToFloat(args, 8),
                             ArgToFloat(args, 10));
}

BUILTIN(F_DrawSkeletonInstance)
{
    SetReal(result, -1);
    if (argc < 11) return;
    const int32_t id = ArgToInt32(args, 0);
    // Negative ids never reach the lookup and are reported as not found.
    CInstance* inst = id >= 0 ? Instance_FindById(id) : nullptr;
    if (inst == nullptr)
    {
        ReleaseLog("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = inst->GetSkeletonInstance();
    if (state == nullptr)
    {
        ReleaseLog("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    // The sprite comes from the instance that was named, not from the caller, so that the skeleton
    // and the state passed below belong to the same instance.
    CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    if (sprite == nullptr || sprite->type != SPRITE_SKELETON || sprite->skeleton == nullptr) return;
    CSkeletonSprite_DrawInstance(sprite->skeleton, state, ArgToString(args, 1), ArgToString(args, 2),
                                 uint32_t(ArgToInt32(args, 9)), ArgToFloat(args, 3), ArgToFloat(args, 4),
                                 ArgToFloat(args, 5), ArgToFloat(args, 6), ArgToFloat(args, 7), ArgToFloat(args, 8),
                                 ArgToFloat(args, 10));
}

BUILTIN(F_DrawSkeletonCollision)
{
    SetReal(result, -1);
    CSprite* sprite = DrawnSprite(args, argc);
    if (sprite == nullptr || argc < 9) return;
    // Takes no skin and no argument after the colour, so the colour is argument 8 and nine
    // arguments are enough. The sprite itself is passed along with its skeleton.
    CSkeletonSprite_DrawCollision(sprite->skeleton, ArgToString(args, 1), uint32_t(ArgToInt32(args, 8)), sprite,
                                  ArgToFloat(args, 2), ArgToFloat(args, 3), ArgToFloat(args, 4), ArgToFloat(args, 5),
                                  ArgToFloat(args, 6), ArgToFloat(args, 7));
}

BUILTIN(F_DrawEnableSkeletonBlendmodes)
{
    SetReal(result, -1);
    // Switches a global flag, so it affects later drawing in general and not just the caller.
    // Without an argument the flag keeps its value.
    if (argc >= 1) g_SkeletonBlendModes = ArgToBool(args, 0);
}

BUILTIN(F_DrawGetEnableSkeletonBlendmodes) { SetReal(result, g_SkeletonBlendModes ? 1 : 0); }

BUILTIN(F_TextureGlobalScale)
{
    if (argc < 1) return;
    const int32_t scale = ArgToInt32(args, 0);
    // A power of two has a single bit set, so clearing the lowest bit leaves zero: 8 & 7 is 0 and
    // passes, while 6 & 5 is 4 and is refused. The sign test must come first, as 0 & -1 is also 0
    // and would pass.
    if (scale <= 0 || (scale & (scale - 1)) != 0)
    {
        ReportScriptError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    // Only an accepted value gets here, so after an error the earlier scale stays in force.
    g_TextureGlobalScale = float(scale);
}

BUILTIN(F_TextureGetUvs)
{
    // The fallback describes the whole texture: corners 0,0 and 1,1, no offset, and a size ratio
    // of 1 in both directions.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    // Only a value that names a live page entry is read; a plain texture id gives the whole texture.
    const TexturePageEntry* e = argc >= 1 ? TexturePage_Find(ArgToPtrOrInt(args, 0)) : nullptr;
    const GLTexture* t = e != nullptr ? GetBackendTexture(e->texture) : nullptr;
    // Each number tested here is a divisor below. A missing texture or a zero size keeps the
    // fallback instead of producing infinities.
    if (e != nullptr && t != nullptr && t->width > 0 && t->height > 0 && e->original_width != 0 &&
        e->original_height != 0)
    {
        const double w = t->width, h = t->height;
        // On a 1024 by 1024 texture, an entry at 256,128 with a crop of 128 by 64 gives 0.25,
        // 0.125, 0.375 and 0.1875. The last pair compares the entry's size with the original, so a
        // w of 128 for an original width of 256 gives 0.5; the cast to double prevents integer
        // division.
        const double v[8] = {e->x / w, e->y / h, (e->x + e->crop_width) / w, (e->y + e->crop_height) / h,
                             double(e->x_offset), double(e->y_offset), double(e->w) / e->original_width,
                             double(e->h) / e->original_height};
        std::copy(v, v + 8, uvs);
    }
    MakeRealArrayResult(result, 8, uvs);
}

#undef BUILTIN

// Each row holds the script name, the function and an argument count. The colour and color
// spellings share one function, so a change to that function covers both. The functions still test
// argc themselves where they index args directly.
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
    {"skeleton_attachment_create", F_SkeletonAttachmentCreate, 8},
    {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10},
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
    {"skeleton_find_slot", F_SkeletonFindSlot, 3},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"skeleton_slot_data", F_SkeletonSlotData, 2},
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 11},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0},
    {"texture_global_scale", F_TextureGlobalScale, 1},
    {"texture_get_uvs", F_TextureGetUvs, 1},
};
} // namespace

// The table has static storage, so the returned pointer stays valid for the whole run. The count
// is derived from the array, so added rows are included by themselves, and count must not be null
// because it is written unconditionally.
const BuiltinTableRow* Skeleton_BuiltinRows(int32_t* count)
{
    *count = int32_t(sizeof kSkeletonRows / sizeof kSkeletonRows[0]);
    return kSkeletonRows;
}

void Skeleton_RegisterBuiltins() { BuiltinRegistry_AddTable(kSkeletonRows); }
