// The background and sprite element built-ins: made, found, destroyed, changed and read by id.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Class.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Track.h"

using namespace layerfn;

namespace
{
// Turns argument 0 into the record of a background element in the target room. Null means either
// that no element was returned or that the element holds no record, so callers test one pointer
// and never see the element itself.
LayerBackgroundRecord* BackgroundArg(RValue* args)
{
    auto* e = ElementOfKind<CLayerBackgroundElement>(Layer_GetTargetRoom(), args, 0, eLE_Background);
    return e != nullptr ? e->m_record : nullptr;
}

// Sprite fields live on the element itself, not in a separate record, so this hands back the
// element. The result must be tested for null before use.
CLayerSpriteElement* SpriteArg(RValue* args)
{
    return ElementOfKind<CLayerSpriteElement>(Layer_GetTargetRoom(), args, 0, eLE_Sprite);
}

// Finding by name: the first element of that name decides; it must be of the kind.
void IdByName(RValue& result, CLayer* layer, const char* name, int32_t kind)
{
    // With no layer or no name, result keeps whatever the caller put there, which is how a failed
    // lookup is reported.
    if (layer == nullptr || name == nullptr) return;
    // There is no second search. If a background is wanted and the element returned for the name
    // is a sprite, the lookup fails, even when a background of that name sits further on.
    CLayerElement* e = layer->FindElementByName(name);
    if (e != nullptr && e->m_kind == kind) Real(result, e->m_id);
}

// Answers whether argument 1 is the id of an element of the given kind on the layer in argument 0.
// The 0 is written first, so each early return already means "no". The search asks that layer
// rather than the room, so the right kind of element on another layer also gives 0.
void ExistsOnLayer(RValue& result, int32_t argc, RValue* args, const char* name, int32_t kind)
{
    SetRealValue(&result, 0.0);
    if (argc != 2)
    {
        ReportScriptError("%s() - wrong number of arguments", name);
        return;
    }
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    // Read before the layer is tested, so argument 1 is converted even when the layer is missing.
    const int32_t id = ArgToInt32(args, 1);
    if (layer == nullptr) return;
    CLayerElement* e = layer->FindElementById(id);
    if (e != nullptr && e->m_kind == kind) Real(result, 1.0);
}

// Shared by the background and sprite destroy built-ins. No kind is compared here: the id goes on
// to Layer_DestroyElement as given, whichever built-in was called.
void DestroyAny(RValue& result, int32_t argc, RValue* args, const char* name)
{
    if (!Counted(result, argc, 1, name)) return;
    const int32_t id = ArgToInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // A target room may be absent, and then the call ends without destroying anything.
    if (room != nullptr) Layer_DestroyElement(room, id, true, false);
}

// ---- Background record fields ----

template <typename F> void SetBackground(RValue& result, int32_t argc, RValue* args, const char* name, F store)
{
    // The store callback reads argument 1 itself, so the value is converted only after a record
    // has been found. With an unknown id the second argument is not read at all and nothing
    // changes.
    if (!Counted(result, argc, 2, name)) return;
    LayerBackgroundRecord* b = BackgroundArg(args);
    if (b != nullptr) store(b);
}

// Result is written in two steps: first the missing value, then the field if a record is found. A
// failed count check returns before either step, so in that case result is what Counted left, not
// the missing value.
template <typename F>
void GetBackground(RValue& result, int32_t argc, RValue* args, const char* name, double missing, F read)
{
    if (!Counted(result, argc, 1, name)) return;
    Real(result, missing);
    LayerBackgroundRecord* b = BackgroundArg(args);
    if (b != nullptr) Real(result, read(b));
}

// ---- Sprite element fields ----

template <typename F> void SetSprite(RValue& result, int32_t argc, RValue* args, const char* name, F store)
{
    // Follows the same order as SetBackground: count, element, then the callback, which converts
    // argument 1 only when there is an element to store into.
    if (!Counted(result, argc, 2, name)) return;
    CLayerSpriteElement* s = SpriteArg(args);
    if (s != nullptr) store(s);
}

template <typename F> void GetSprite(RValue& result, int32_t argc, RValue* args, const char* name, double missing, F read)
{
    if (!Counted(result, argc, 1, name)) return;
    // Has to come before the lookup result is used, because a null element leaves this value as
    // the answer.
    Real(result, missing);
    CLayerSpriteElement* s = SpriteArg(args);
    if (s != nullptr) Real(result, read(s));
}

// A count of 0 or less tells F_LayerBackgroundIndex that it has nothing to wrap a frame number
// against.
int32_t FrameCount(int32_t sprite)
{
    return Sprite_GetAnimatedFrameCount(sprite);
}
} // namespace

// ---- Backgrounds ----

LAYER_BUILTIN(F_LayerBackgroundGetId)
{
    if (!Counted(result, argc, 1, "layer_background_get_id")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    // The only argument is a layer, and the name searched for is the layer's own. A background is
    // therefore found only when the element returned for its layer's name is a background; one
    // with a different name has to be reached by its id.
    if (layer != nullptr) IdByName(result, layer, layer->m_name, eLE_Background);
}

LAYER_BUILTIN(F_LayerBackgroundExists)
{
    ExistsOnLayer(result, argc, args, "layer_background_exists", eLE_Background);
}

// Both arguments are converted and the layer is checked before anything is allocated, so the early
// return has no element or record to give back.
LAYER_BUILTIN(F_LayerBackgroundCreate)
{
    if (!Counted(result, argc, 2, "layer_background_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    const int32_t sprite = ArgToInt32(args, 1);
    if (layer == nullptr)
    {
        ReportScriptError("layer_background_create() - could not find specified layer in current room");
        return;
    }
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLE_Background));
    // The record is a separate block hung on the element. The tiling flags, stretch and imageIndex
    // are not set below and keep what the allocation gives them, so a new field that needs another
    // starting value must be set here.
    auto* b = static_cast<LayerBackgroundRecord*>(
        MemoryManager_Alloc(sizeof(LayerBackgroundRecord), "Files/Room/Room_Layers", __LINE__, true));
    b->visible = true;
    b->sprite = sprite;
    // Scales, alpha and speed start at 1. The getters' missing values are not the same set:
    // layer_background_get_alpha and layer_background_get_speed answer 0 for an unknown id, while
    // a new background holds 1 in both.
    b->xscale = b->yscale = 1.0f;
    b->colour = 0xFFFFFFFFu;
    b->alpha = 1.0f;
    b->imageSpeed = 1.0f;
    // The record is attached before the element joins the layer. In the other order a lookup could
    // reach a background with no record, and BackgroundArg would treat it as missing.
    e->m_record = b;
    Real(result, AddToLayer(room, layer, e));
}

LAYER_BUILTIN(F_LayerBackgroundDestroy)
{
    DestroyAny(result, argc, args, "layer_background_destroy");
}

LAYER_BUILTIN(F_LayerBackgroundVisible)
{
    SetBackground(result, argc, args, "layer_background_visible",
                  [&](LayerBackgroundRecord* b) { b->visible = ArgToBool(args, 1); });
}
LAYER_BUILTIN(F_LayerBackgroundHTiled)
{
    SetBackground(result, argc, args, "layer_background_htiled",
                  [&](LayerBackgroundRecord* b) { b->htiled = ArgToBool(args, 1); });
}
LAYER_BUILTIN(F_LayerBackgroundVTiled)
{
    SetBackground(result, argc, args, "layer_background_vtiled",
                  [&](LayerBackgroundRecord* b) { b->vtiled = ArgToBool(args, 1); });
}
LAYER_BUILTIN(F_LayerBackgroundStretch)
{
    SetBackground(result, argc, args, "layer_background_stretch",
                  [&](LayerBackgroundRecord* b) { b->stretch = ArgToBool(args, 1); });
}
LAYER_BUILTIN(F_LayerBackgroundXScale)
{
    SetBackground(result, argc, args, "layer_background_xscale",
                  [&](LayerBackgroundRecord* b) { b->xscale = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerBackgroundYScale)
{
    SetBackground(result, argc, args, "layer_background_yscale",
                  [&](LayerBackgroundRecord* b) { b->yscale = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerBackgroundBlend)
{
    // The cast keeps the 32 bits of the integer, so -1 is stored as 0xFFFFFFFF.
    SetBackground(result, argc, args, "layer_background_blend",
                  [&](LayerBackgroundRecord* b) { b->colour = uint32_t(ArgToInt32(args, 1)); });
}
LAYER_BUILTIN(F_LayerBackgroundAlpha)
{
    SetBackground(result, argc, args, "layer_background_alpha",
                  [&](LayerBackgroundRecord* b) { b->alpha = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerBackgroundSpeed)
{
    SetBackground(result, argc, args, "layer_background_speed",
                  [&](LayerBackgroundRecord* b) { b->imageSpeed = ArgToFloat(args, 1); });
}
// layer_background_sprite and layer_background_change.
LAYER_BUILTIN(F_LayerBackgroundSprite)
{
    // Only the sprite changes. imageIndex stays as it is and is not wrapped to the new sprite's
    // frame count, since wrapping takes place only when layer_background_index is called.
    SetBackground(result, argc, args, "layer_background_sprite",
                  [&](LayerBackgroundRecord* b) { b->sprite = ArgToInt32(args, 1); });
}
// Stores a frame number wrapped into the range of the current sprite's frames, so the sprite
// should be set before the index when both change.
LAYER_BUILTIN(F_LayerBackgroundIndex)
{
    SetBackground(result, argc, args, "layer_background_index", [&](LayerBackgroundRecord* b) {
        const float frame = float(Truncate(double(ArgToFloat(args, 1))));
        const int32_t count = FrameCount(b->sprite);
        // Without frames there is no divisor: fmod by 0 gives NaN, which would then be stored. The
        // frame is kept unwrapped instead.
        if (count <= 0)
        {
            b->imageIndex = frame;
            return;
        }
        const double n = double(float(count));
        // fmod keeps the sign of its first operand, so one call is not enough for negative frames.
        // With 4 frames, -1 gives -1, then -1 + 4 = 3, and the outer fmod keeps 3. Frame 5 gives
        // 1, then 5, then 1 again; frame 4 gives 0, then 4, then 0.
        b->imageIndex = float(std::fmod(std::fmod(double(frame), n) + n, n));
    });
}

LAYER_BUILTIN(F_LayerBackgroundGetVisible)
{
    // An unknown id reads as visible, unlike the tiling and stretch getters, which answer 0 for
    // it.
    GetBackground(result, argc, args, "layer_background_get_visible", 1.0,
                  [](LayerBackgroundRecord* b) { return b->visible ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_LayerBackgroundGetSprite)
{
    // -1 stands for "no such background" here, so a script cannot tell it from a background whose
    // sprite was set to -1.
    GetBackground(result, argc, args, "layer_background_get_sprite", -1.0,
                  [](LayerBackgroundRecord* b) { return double(b->sprite); });
}
LAYER_BUILTIN(F_LayerBackgroundGetHTiled)
{
    GetBackground(result, argc, args, "layer_background_get_htiled", 0.0,
                  [](LayerBackgroundRecord* b) { return b->htiled ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_LayerBackgroundGetVTiled)
{
    GetBackground(result, argc, args, "layer_background_get_vtiled", 0.0,
                  [](LayerBackgroundRecord* b) { return b->vtiled ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_LayerBackgroundGetStretch)
{
    GetBackground(result, argc, args, "layer_background_get_stretch", 0.0,
                  [](LayerBackgroundRecord* b) { return b->stretch ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_LayerBackgroundGetXScale)
{
    // The missing value equals the scale of a new background, so an unknown id looks unscaled.
    GetBackground(result, argc, args, "layer_background_get_xscale", 1.0,
                  [](LayerBackgroundRecord* b) { return double(b->xscale); });
}
LAYER_BUILTIN(F_LayerBackgroundGetYScale)
{
    GetBackground(result, argc, args, "layer_background_get_yscale", 1.0,
                  [](LayerBackgroundRecord* b) { return double(b->yscale); });
}
LAYER_BUILTIN(F_LayerBackgroundGetBlend)
{
    GetBackground(result, argc, args, "layer_background_get_blend", 0.0,
                  [](LayerBackgroundRecord* b) { return double(b->colour); });
}
LAYER_BUILTIN(F_LayerBackgroundGetAlpha)
{
    GetBackground(result, argc, args, "layer_background_get_alpha", 0.0,
                  [](LayerBackgroundRecord* b) { return double(b->alpha); });
}
LAYER_BUILTIN(F_LayerBackgroundGetIndex)
{
    // Once a sprite has frames, F_LayerBackgroundIndex stores only values from 0 up to the last
    // frame, so -1 then stands apart as the missing value. A background set while its sprite had
    // no frames may hold a negative index itself.
    GetBackground(result, argc, args, "layer_background_get_index", -1.0,
                  [](LayerBackgroundRecord* b) { return double(b->imageIndex); });
}
LAYER_BUILTIN(F_LayerBackgroundGetSpeed)
{
    GetBackground(result, argc, args, "layer_background_get_speed", 0.0,
                  [](LayerBackgroundRecord* b) { return double(b->imageSpeed); });
}

// ---- Sprites ----

LAYER_BUILTIN(F_LayerSpriteGetId)
{
    // Unlike the background lookup, this one takes the element name as its second argument instead
    // of using the layer's name.
    if (!Counted(result, argc, 2, "layer_sprite_get_id")) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    const char* name = ArgToString(args, 1);
    // Neither layer nor name is tested here, because IdByName returns without touching result when
    // either is null.
    IdByName(result, layer, name, eLE_Sprite);
}

LAYER_BUILTIN(F_LayerSpriteExists)
{
    ExistsOnLayer(result, argc, args, "layer_sprite_exists", eLE_Sprite);
}

LAYER_BUILTIN(F_LayerSpriteCreate)
{
    // The arguments are layer, x, y and sprite, in that order.
    if (!Counted(result, argc, 4, "layer_sprite_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    const float x = ArgToFloat(args, 1);
    const float y = ArgToFloat(args, 2);
    const int32_t sprite = ArgToInt32(args, 3);
    if (layer == nullptr)
    {
        ReportScriptError("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    // Taken only after all arguments are read and the layer is known, so no path drops an element
    // that belongs to no layer.
    auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLE_Sprite));
    // Only sprite and position are set. Scale, angle, colour, alpha and speed stay as
    // Layer_NewElement delivers them.
    e->m_sprite = sprite;
    e->m_x = x;
    e->m_y = y;
    Real(result, AddToLayer(room, layer, e));
}

LAYER_BUILTIN(F_LayerSpriteDestroy)
{
    DestroyAny(result, argc, args, "layer_sprite_destroy");
}

LAYER_BUILTIN(F_LayerSpriteChange)
{
    // The frame index and the head position are left alone, so a caller that wants the new sprite
    // to start at its first frame must also call layer_sprite_index.
    SetSprite(result, argc, args, "layer_sprite_change", [&](CLayerSpriteElement* s) { s->m_sprite = ArgToInt32(args, 1); });
}

// Sets the frame and keeps the animation head in step with it. The sprite's frames are keys on a
// track, each with its own start and length, so a frame number has to be translated into a
// position on that track. Result is 0 in every case, whether or not the element was found.
LAYER_BUILTIN(F_LayerSpriteIndex)
{
    SetRealValue(&result, 0.0);
    if (argc != 2)
    {
        ReportScriptError("layer_sprite_index() - wrong number of arguments");
        return;
    }
    CLayerSpriteElement* s = SpriteArg(args);
    if (s == nullptr) return;
    const float frame = ArgToFloat(args, 1);
    CSequenceBaseTrack* frames = Layer_SpriteFramesTrack(s->m_sprite, nullptr);
    CKeyFrameStore* store = frames != nullptr ? frames->GetLinkedKeyframeStore() : nullptr;
    // The smaller of the two counts bounds the index used below. If the track reports 5 keys and
    // the store holds 4, only keys 0 to 3 are used, and the read of m_keyframes stays inside the
    // store. A missing track or store counts as 0.
    const int32_t count = store != nullptr ? std::min(frames->GetNumKeyframes(), store->m_count) : 0;
    // With no keys there is no track position to compute, so the index is stored unwrapped and the
    // head stays where it was.
    if (count < 1)
    {
        s->m_imageIndex = frame;
        return;
    }
    // The head moves to the same fraction of the frame's key.
    float wrapped = Math_Wrap(frame, float(count));
    // The test is written as a negation so that NaN fails it too. The second half catches a
    // wrapped value that comes out equal to the count, which would index one past the last key.
    // Both cases fall back to frame 0.
    if (!(wrapped >= 0.0f) || wrapped >= float(count)) wrapped = 0.0f;
    // k is now between 0 and count - 1, and wrapped - k is how far into that frame the index lies.
    const int32_t k = int32_t(wrapped);
    const Keyframe* key = store->m_keyframes[k];
    // For example, with wrapped at 2.25 and key 2 starting at 8 with length 4, the head goes to 8
    // + 0.25 * 4 = 9.
    s->m_headPosition = key->m_frame + (wrapped - float(k)) * key->m_length;
    // The fraction is kept, unlike in layer_background_index, so head and index describe the same
    // point.
    s->m_imageIndex = wrapped;
}

LAYER_BUILTIN(F_LayerSpriteSpeed)
{
    SetSprite(result, argc, args, "layer_sprite_speed", [&](CLayerSpriteElement* s) { s->m_imageSpeed = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerSpriteXScale)
{
    SetSprite(result, argc, args, "layer_sprite_xscale", [&](CLayerSpriteElement* s) { s->m_xscale = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerSpriteYScale)
{
    SetSprite(result, argc, args, "layer_sprite_yscale", [&](CLayerSpriteElement* s) { s->m_yscale = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerSpriteAngle)
{
    SetSprite(result, argc, args, "layer_sprite_angle", [&](CLayerSpriteElement* s) { s->m_angle = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerSpriteBlend)
{
    // Converted through a signed integer and then reinterpreted, so negative script values keep
    // their bit pattern.
    SetSprite(result, argc, args, "layer_sprite_blend",
              [&](CLayerSpriteElement* s) { s->m_colour = uint32_t(ArgToInt32(args, 1)); });
}
LAYER_BUILTIN(F_LayerSpriteAlpha)
{
    SetSprite(result, argc, args, "layer_sprite_alpha", [&](CLayerSpriteElement* s) { s->m_alpha = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerSpriteX)
{
    SetSprite(result, argc, args, "layer_sprite_x", [&](CLayerSpriteElement* s) { s->m_x = ArgToFloat(args, 1); });
}
LAYER_BUILTIN(F_LayerSpriteY)
{
    SetSprite(result, argc, args, "layer_sprite_y", [&](CLayerSpriteElement* s) { s->m_y = ArgToFloat(args, 1); });
}

LAYER_BUILTIN(F_LayerSpriteGetSprite)
{
    // The missing values from here on differ by field: -1 for sprite and index, 1 for the scales,
    // and 0 for the rest. A script that needs to know whether the element exists should ask
    // layer_sprite_exists.
    GetSprite(result, argc, args, "layer_sprite_get_sprite", -1.0, [](CLayerSpriteElement* s) { return double(s->m_sprite); });
}
LAYER_BUILTIN(F_LayerSpriteGetIndex)
{
    GetSprite(result, argc, args, "layer_sprite_get_index", -1.0,
              [](CLayerSpriteElement* s) { return double(s->m_imageIndex); });
}
LAYER_BUILTIN(F_LayerSpriteGetSpeed)
{
    GetSprite(result, argc, args, "layer_sprite_get_speed", 0.0,
              [](CLayerSpriteElement* s) { return double(s->m_imageSpeed); });
}
LAYER_BUILTIN(F_LayerSpriteGetXScale)
{
    GetSprite(result, argc, args, "layer_sprite_get_xscale", 1.0, [](CLayerSpriteElement* s) { return double(s->m_xscale); });
}
LAYER_BUILTIN(F_LayerSpriteGetYScale)
{
    GetSprite(result, argc, args, "layer_sprite_get_yscale", 1.0, [](CLayerSpriteElement* s) { return double(s->m_yscale); });
}
LAYER_BUILTIN(F_LayerSpriteGetAngle)
{
    GetSprite(result, argc, args, "layer_sprite_get_angle", 0.0, [](CLayerSpriteElement* s) { return double(s->m_angle); });
}
LAYER_BUILTIN(F_LayerSpriteGetBlend)
{
    GetSprite(result, argc, args, "layer_sprite_get_blend", 0.0, [](CLayerSpriteElement* s) { return double(s->m_colour); });
}
LAYER_BUILTIN(F_LayerSpriteGetAlpha)
{
    GetSprite(result, argc, args, "layer_sprite_get_alpha", 0.0, [](CLayerSpriteElement* s) { return double(s->m_alpha); });
}
LAYER_BUILTIN(F_LayerSpriteGetX)
{
    GetSprite(result, argc, args, "layer_sprite_get_x", 0.0, [](CLayerSpriteElement* s) { return double(s->m_x); });
}
LAYER_BUILTIN(F_LayerSpriteGetY)
{
    GetSprite(result, argc, args, "layer_sprite_get_y", 0.0, [](CLayerSpriteElement* s) { return double(s->m_y); });
}
