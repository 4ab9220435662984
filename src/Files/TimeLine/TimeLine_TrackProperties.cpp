// Script properties of tracks, keyframe stores and keyframes.
#include <algorithm>
#include <strings.h>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"

namespace
{
// Handed by address to SetupClassObject in Keyframe_InitPrototype, so every keyframe set up there
// shares this one prototype slot.
ZVObjectBase* s_keyframePrototype = nullptr;
// Indexed by script class, not by track type: 0 is the general track, 1 real, 2 colour and 3 clip
// mask. SequenceTrack_InitPrototype picks the slot.
ZVObjectBase* s_trackPrototypes[4] = {};

// An unchecked downcast, as is Key below. It holds only while the accessors are installed on
// objects of the matching class, which the prototype functions at the end take care of.
CSequenceBaseTrack* Track(ZVObjectBase* self) { return static_cast<CSequenceBaseTrack*>(self); }
Keyframe* Key(ZVObjectBase* self) { return static_cast<Keyframe*>(self); }

// True means the read was refused and the error is already reported, so a getter must then return
// without touching its result.
bool ReadIndexed(int32_t argc, RValue** args) { return SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)); }
// Besides refusing an index, this guarantees that args[0] exists once it returns false. The count
// is tested first, so a call without a value is dropped silently and its arguments are never
// looked at.
bool WriteRejected(int32_t argc, RValue** args)
{
    return argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args));
}

// One row of the table that turns a track name into a sub type.
struct NamedSubType
{
    const char* name;
    int32_t subType;
};
// Several names may share a sub type: "rotation" and "image_angle" both give SUBTYPE_ROTATION. The
// comparison ignores case but not underscores, so "frameSize" and "frame_size" each need a row.
constexpr NamedSubType kSubTypes[] = {
    {"position", SUBTYPE_POSITION},
    {"scale", SUBTYPE_SCALE},
    {"gain", SUBTYPE_GAIN},
    {"pitch", SUBTYPE_PITCH},
    {"falloff", SUBTYPE_FALLOFF},
    {"rotation", SUBTYPE_ROTATION},
    {"blend_add", SUBTYPE_BLEND_ADD},
    {"blend_multiply", SUBTYPE_BLEND_MULTIPLY},
    {"mask", SUBTYPE_MASK},
    {"subject", SUBTYPE_SUBJECT},
    {"origin", SUBTYPE_ORIGIN},
    {"image_speed", SUBTYPE_IMAGE_SPEED},
    {"image_index", SUBTYPE_IMAGE_INDEX},
    {"image_angle", SUBTYPE_ROTATION},
    {"image_blend", SUBTYPE_BLEND_MULTIPLY},
    {"frameSize", SUBTYPE_FRAME_SIZE},
    {"characterSpacing", SUBTYPE_CHARACTER_SPACING},
    {"lineSpacing", SUBTYPE_LINE_SPACING},
    {"paragraphSpacing", SUBTYPE_PARAGRAPH_SPACING},
    {"frame_size", SUBTYPE_FRAME_SIZE},
    {"character_spacing", SUBTYPE_CHARACTER_SPACING},
    {"line_spacing", SUBTYPE_LINE_SPACING},
    {"paragraph_spacing", SUBTYPE_PARAGRAPH_SPACING},
};

// The first row that matches wins. A null or unlisted name gives 0, which is SUBTYPE_NONE.
int32_t SubTypeOfName(const char* name)
{
    if (name == nullptr)
        return 0;
    for (const NamedSubType& row : kSubTypes)
        if (strcasecmp(row.name, name) == 0)
            return row.subType;
    return 0;
}

// ---- Tracks ----

void GetType(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Track(self)->m_type);
}

void GetName(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (ReadIndexed(argc, args))
        return;
    // The result may still hold an earlier value, which is released before the string is put in
    // its place. A track without a name reads as an empty string.
    FreeValue(r);
    InitStringValue(r, Track(self)->m_name != nullptr ? Track(self)->m_name : "");
}

// Naming a track also decides its sub type, which scripts cannot write directly because "subType"
// has no setter.
void SetName(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    const char* text = SequenceAccess_Text(args[0]);
    CSequenceBaseTrack* track = Track(self);
    MemoryManager_Free(track->m_name);
    // The track owns its own copy of the text, and the old copy was freed just above. A null text
    // is stored as an empty string, so the name is not null after a write.
    track->m_name = StringDuplicate(text != nullptr ? text : "");
    // Replaces whatever sub type the track had. Renaming to "Position" gives 14, while a name
    // outside the table resets it to 0.
    track->m_subType = SubTypeOfName(track->m_name);
}

void GetSubType(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Track(self)->m_subType);
}

// Traits are returned as a 32-bit integer value, unlike the other numeric track properties here,
// which are returned as reals.
void GetTraits(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (ReadIndexed(argc, args))
        return;
    FreeValue(r);
    // The whole 64-bit field is cleared first, so no bits of an older value stay beside the 32
    // bits written next.
    r->v64 = 0;
    r->v32 = Track(self)->m_traits;
    r->flags = 0;
    r->kind = VALUE_INT32;
}

void SetTraits(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteRejected(argc, args))
        Track(self)->m_traits = ValueToInt32(args[0]);
}

void GetSubTracks(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    // A vector: an out-of-range index raises the script error from inside the read.
    const std::vector<ZVObjectBase*> tracks = SequenceAccess_TrackList(Track(self)->m_tracks);
    SequenceAccess_GetList(r, tracks.data(), int32_t(tracks.size()), SequenceAccess_Index(argc, args, 0));
}

// Replaces the whole sub-track list. The array is checked in full before anything is unlinked, so
// a refused write leaves the old list as it was, and an empty array leaves the track with no
// sub-tracks.
void SetSubTracks(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    ZVObjectBase** objects;
    int32_t count;
    if (!SequenceAccess_TakeTrackArray(argc, args, &objects, &count)) return;
    CSequenceBaseTrack* track = Track(self);
    track->m_tracks = nullptr;
    track->m_lastTrack = nullptr;
    // Last to first, each at the head: the list follows the array's order.
    for (int32_t i = count - 1; i >= 0; --i)
    {
        // The cast relies on SequenceAccess_TakeTrackArray having accepted only tracks. For an
        // array A, B, C the loop links C, then B before it, then A, so the list reads A, B, C.
        auto* sub = static_cast<CSequenceBaseTrack*>(objects[i]);
        sub->m_parentTrack = track;
        SequenceAccess_LinkAtHead(track->m_tracks, track->m_lastTrack, sub);
        // The reference runs both ways, the parent reaching the sub-track through its list and the
        // sub-track reaching the parent through m_parentTrack, so the collector is told about each
        // direction.
        ObjectWriteBarrier(track, sub);
        ObjectWriteBarrier(sub, track);
    }
    MemoryManager_Free(objects);
}

// The tags state the negative, so the answer is inverted: a track carrying TAG_INVISIBLE reads
// "visible" as 0, and one without the tag reads 1.
template <int32_t Kind> void GetTagFlag(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Track(self)->HasTag(Kind) ? 0.0 : 1.0);
}

void SetVisibleRow(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteRejected(argc, args))
        CSequenceBaseTrack::SetVisible(Track(self), ValueToBool(args[0]));
}

void SetEnabledRow(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteRejected(argc, args))
        CSequenceBaseTrack::SetEnabled(Track(self), ValueToBool(args[0]));
}

// Reads 1 only when the link leads to an actual track; a link that finds none reads 0, the same as
// having no link.
void GetLinked(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Track(self)->GetLinkedTrack() != nullptr ? 1.0 : 0.0);
}

// Gives the directly linked track, not the end of the chain, or the real -1 when there is none.
void GetLinkedTrackRow(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (ReadIndexed(argc, args))
        return;
    if (CSequenceBaseTrack* linked = Track(self)->GetLinkedTrack())
        SequenceAccess_SetObject(r, linked);
    else
        SetRealValue(r, -1.0);
}

// The store comes from the last track of the link chain, so a linked track shows the keyframes of
// the track it finally points to, not its own.
void GetKeyframesRow(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    const CKeyFrameStore* store = Track(self)->GetLinkedKeyframeStore();
    if (store == nullptr)
    {
        // Without a store there is no list to index, so an index is refused here and a plain read
        // gives -1. With a store the index selects one keyframe.
        if (!ReadIndexed(argc, args))
            SetRealValue(r, -1.0);
        return;
    }
    SequenceAccess_GetKeyframes(r, store, SequenceAccess_Index(argc, args, 0));
}

// Writes to the store at the end of the link chain, so assigning keyframes on a linked track
// changes them for every track that resolves to that store. A null store is passed on and reported
// with the message given.
void SetKeyframesRow(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    CKeyFrameStore* store = Track(self)->GetLinkedKeyframeStore();
    SequenceAccess_SetKeyframes(store, store, argc, args, "Track data is corrupted");
}

// Serves both "mask" and "subject". The cast needs a clip mask track, which is why these rows
// appear in kClipMaskRows alone.
template <bool Subject> void GetClipPart(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (ReadIndexed(argc, args))
        return;
    auto* clip = static_cast<CSequenceClipMaskTrack*>(self);
    ZVObjectBase* part = Subject ? clip->m_subject : clip->m_mask;
    if (part != nullptr)
        SequenceAccess_SetObject(r, part);
    else
        SetRealValue(r, -1.0);
}

template <bool Subject> void SetClipPart(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    const RValue* v = args[0];
    // The two parts are not interchangeable: a track of type 10 is accepted as the subject and one
    // of type 9 as the mask.
    const int32_t wanted = Subject ? TRACK_CLIP_MASK_SUBJECT : TRACK_CLIP_MASK_MASK;
    // The order of the tests matters. The value must be a non-null object before its kind is read,
    // and a track before the cast that reads m_type. The -1 that the getter gives for an empty
    // part is refused too.
    if ((v->kind & KIND_MASK) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->m_kind != OBJECT_KIND_TRACK ||
        static_cast<CSequenceBaseTrack*>(v->pObj)->m_type != wanted)
    {
        ReportScriptError(Subject ? "Attempting to set subject track to an invalid value"
                                  : "Attempting to set mask track to an invalid value");
        return;
    }
    auto* clip = static_cast<CSequenceClipMaskTrack*>(self);
    (Subject ? clip->m_subject : clip->m_mask) = v->pObj;
    ObjectWriteBarrier(clip, v->pObj);
}

void GetInterpolation(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, static_cast<CSequenceParameterTrack*>(self)->m_interpolation);
}

void SetInterpolation(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    const int32_t v = ValueToInt32(args[0]);
    // Only 0 and 1 are accepted, judged after conversion to an integer. Anything else is logged
    // with its real value and the earlier setting stays; no script error is raised by this check.
    if (v != 0 && v != 1)
    {
        ReleaseLog("Trying to set interpolation property of track to out-of-bounds value %f\n",
                   SequenceAccess_Real(args[0]));
        return;
    }
    static_cast<CSequenceParameterTrack*>(self)->m_interpolation = v;
}

// The ten rows shared by every track class, kept in a macro so that each table below can start
// with them. A null setter marks a property without a write function. Adding a row here means
// raising all three counts in SequenceTrack_InitPrototype.
#define TRACK_ROWS                                                                                                     \
    {"type", GetType, nullptr}, {"name", GetName, SetName}, {"subType", GetSubType, nullptr},                          \
        {"traits", GetTraits, SetTraits}, {"tracks", GetSubTracks, SetSubTracks},                                      \
        {"visible", GetTagFlag<TAG_INVISIBLE>, SetVisibleRow}, {"enabled", GetTagFlag<TAG_DISABLE>, SetEnabledRow},    \
        {"linked", GetLinked, nullptr}, {"linkedTrack", GetLinkedTrackRow, nullptr},                                   \
    {                                                                                                                  \
        "keyframes", GetKeyframesRow, SetKeyframesRow                                                                  \
    }

const ClassAccessorRow kTrackRows[] = {TRACK_ROWS};
const ClassAccessorRow kClipMaskRows[] = {TRACK_ROWS,
                                          {"mask", GetClipPart<false>, SetClipPart<false>},
                                          {"subject", GetClipPart<true>, SetClipPart<true>}};
const ClassAccessorRow kParameterRows[] = {TRACK_ROWS, {"interpolation", GetInterpolation, SetInterpolation}};
#undef TRACK_ROWS

// ---- Keyframes ----

template <float Keyframe::*Field> void GetKeyFloat(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Key(self)->*Field);
}

// The field is a template argument, so each keyframe member gets its own plain function for the
// accessor table. The script's double is narrowed to float when stored.
template <float Keyframe::*Field> void SetKeyFloat(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteRejected(argc, args))
        Key(self)->*Field = float(SequenceAccess_Real(args[0]));
}

template <bool Keyframe::*Field> void GetKeyFlag(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Key(self)->*Field ? 1.0 : 0.0);
}

template <bool Keyframe::*Field> void SetKeyFlag(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteRejected(argc, args))
        Key(self)->*Field = ValueToBool(args[0]);
}

// The key data of a keyframe sorted by channel number.
std::vector<ZVObjectBase*> SortedChannels(const Keyframe* keyframe)
{
    // Collected with their own type first, because the sort needs m_channel, and converted to base
    // pointers on return. A keyframe without a channel map yields an empty list.
    std::vector<CTrackKeyBase*> keys;
    if (keyframe->m_channels != nullptr)
        for (int32_t i = 0; i < keyframe->m_channels->m_capacity; ++i)
            if (keyframe->m_channels->m_elements[i].hash > 0 && keyframe->m_channels->m_elements[i].value != nullptr)
                keys.push_back(keyframe->m_channels->m_elements[i].value);
    // Walking the map gives bucket order, which depends on hashing and capacity. Sorting gives
    // scripts an order that follows the channel numbers instead.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const CTrackKeyBase* a, const CTrackKeyBase* b) { return a->m_channel < b->m_channel; });
    return std::vector<ZVObjectBase*>(keys.begin(), keys.end());
}

// Indexed reads follow the sorted order too, so element i is what the whole array shows at i.
void GetChannels(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    const std::vector<ZVObjectBase*> keys = SortedChannels(Key(self));
    SequenceAccess_GetList(r, keys.data(), int32_t(keys.size()), SequenceAccess_Index(argc, args, 0));
}

// Replaces all channels at once. The position in the array has no meaning, since each key is filed
// under its own m_channel: keys for channels 3 and 1 are read back as 1, 3.
void SetChannels(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (argc < 1)
        return;
    if (SequenceAccess_SetterIndex(argc, args) != SEQUENCE_NO_ARRAY_INDEX)
    {
        ReportScriptError("Can't currently set an individual element of the channels property");
        return;
    }
    ZVObjectBase** objects;
    int32_t count;
    // Runs before the map is created or cleared, so a refused value leaves the channels untouched.
    // A value that is no array is ignored without a message.
    if (!SequenceAccess_TakeObjects(args[0], OBJECT_KIND_KEYDATA,
                                    "Entry %d in array passed to channels property is not an keyframe channel",
                                    "Invalid array passed to channels property", &objects, &count))
        return;
    Keyframe* keyframe = Key(self);
    if (keyframe->m_channels == nullptr)
        keyframe->m_channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
    keyframe->m_channels->Clear();
    for (int32_t i = 0; i < count; ++i)
    {
        auto* key = static_cast<CTrackKeyBase*>(objects[i]);
        keyframe->m_channels->Insert(key->m_channel, key);
        ObjectWriteBarrier(keyframe, key);
    }
    // The array belongs to this function once it was taken; the key objects in it live on in the
    // map.
    MemoryManager_Free(objects);
}

// The number of rows is repeated as 5 in Keyframe_InitPrototype, and the two must change together.
const ClassAccessorRow kKeyframeRows[] = {
    {"frame", GetKeyFloat<&Keyframe::m_frame>, SetKeyFloat<&Keyframe::m_frame>},
    {"length", GetKeyFloat<&Keyframe::m_length>, SetKeyFloat<&Keyframe::m_length>},
    {"stretch", GetKeyFlag<&Keyframe::m_stretch>, SetKeyFlag<&Keyframe::m_stretch>},
    {"disabled", GetKeyFlag<&Keyframe::m_disabled>, SetKeyFlag<&Keyframe::m_disabled>},
    {"channels", GetChannels, SetChannels},
};
} // namespace

void CSequenceBaseTrack::SetVisible(CSequenceBaseTrack* track, bool visible) { track->SetTagFlag(TAG_INVISIBLE, visible); }
void CSequenceBaseTrack::SetEnabled(CSequenceBaseTrack* track, bool enabled) { track->SetTagFlag(TAG_DISABLE, enabled); }

// The flag is the property's value, not the tag's presence. Writing visible = false adds
// TAG_INVISIBLE, writing true removes it, and repeating either write changes nothing.
void CSequenceBaseTrack::SetTagFlag(int32_t kind, bool on)
{
    TrackTag** held = m_tags != nullptr ? m_tags->FindValue(kind) : nullptr;
    if (held != nullptr)
    {
        if (on)
        {
            // The pointer is copied out first because held points into the map, whose entry is
            // gone after Remove. The tag itself is then deleted here.
            TrackTag* tag = *held;
            m_tags->Remove(kind);
            delete tag;
        }
        return;
    }
    if (on)
        return;
    AddTag(new TrackTag(kind));
}

void Keyframe_InitPrototype(Keyframe* keyframe)
{
    SetupClassObject(keyframe, &s_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeRows, 5);
}

void KeyframeStore_GetKeyframes(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t argc, RValue** args)
{
    SequenceAccess_GetKeyframes(result, static_cast<CKeyFrameStore*>(self), SequenceAccess_Index(argc, args, 0));
}

void KeyframeStore_SetKeyframes(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    auto* store = static_cast<CKeyFrameStore*>(self);
    SequenceAccess_SetKeyframes(store, store, argc, args, "Track data is corrupted");
}

// Chooses by m_type, so the type must be set before the call. The parameter and clip mask rows
// cast to their subclasses, so a type may use those tables only if its object really is of that
// class.
void SequenceTrack_InitPrototype(CSequenceBaseTrack* track)
{
    switch (track->m_type)
    {
    case TRACK_REAL:
        SetupClassObject(track, &s_trackPrototypes[1], "SequenceRealTrack", "SequenceRealTrackPrototype",
                         kParameterRows, 11);
        break;
    case TRACK_COLOUR:
        SetupClassObject(track, &s_trackPrototypes[2], "SequenceColourTrack", "SequenceColourPrototype",
                         kParameterRows, 11);
        break;
    case TRACK_CLIP_MASK:
        SetupClassObject(track, &s_trackPrototypes[3], "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
                         kClipMaskRows, 12);
        break;
    // The remaining types, such as graphic, audio, bool and string tracks, share the general class
    // with just the common rows.
    default:
        SetupClassObject(track, &s_trackPrototypes[0], "SequenceTrack", "SequenceTrackPrototype", kTrackRows, 10);
        break;
    }
}
