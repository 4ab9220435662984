// Script properties of tracks, keyframe stores and keyframes.
#include "Files/Code/Code_Object.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Track.h"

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

namespace
{
ZVObjectBase* s_trackPrototypes[4] = {};
} // namespace

// stand-in: each track's script class and shared prototype, without the property rows.
[[gnu::weak]] void SequenceTrack_InitPrototype(CSequenceBaseTrack* track)
{
    switch (track->m_type)
    {
    case TRACK_REAL:
        SetupClassObject(track, &s_trackPrototypes[1], "SequenceRealTrack", "SequenceRealTrackPrototype", nullptr, 0);
        break;
    case TRACK_COLOUR:
        SetupClassObject(track, &s_trackPrototypes[2], "SequenceColourTrack", "SequenceColourPrototype", nullptr, 0);
        break;
    case TRACK_CLIP_MASK:
        SetupClassObject(track, &s_trackPrototypes[3], "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
                         nullptr, 0);
        break;
    default:
        SetupClassObject(track, &s_trackPrototypes[0], "SequenceTrack", "SequenceTrackPrototype", nullptr, 0);
        break;
    }
}
