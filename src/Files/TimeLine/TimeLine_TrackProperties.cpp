// Script properties of tracks, keyframe stores and keyframes.
#include "Files/Code/Code_Object.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"

namespace
{
ZVObjectBase* s_keyframePrototype = nullptr;
} // namespace

// stand-in: the class and its shared prototype without rows ("frame", "length", "stretch",
// "disabled" and "channels" come with the track and keyframe properties).
[[gnu::weak]] void Keyframe_InitPrototype(Keyframe* keyframe)
{
    SetupClassObject(keyframe, &s_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype", nullptr, 0);
}

// stand-in: reads nothing until the track and keyframe properties land.
[[gnu::weak]] void KeyframeStore_GetKeyframes(ZVObjectBase*, ZVObjectBase*, RValue*, int32_t, RValue**) {}

// stand-in: changes nothing until the track and keyframe properties land.
[[gnu::weak]] void KeyframeStore_SetKeyframes(ZVObjectBase*, ZVObjectBase*, RValue*, int32_t, RValue**) {}
