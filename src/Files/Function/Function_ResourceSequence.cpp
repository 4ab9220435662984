// The sequence built-ins of the resource group: sequence settings and queries, their tracks and
// keyframes, the constructors by type, and re-targeting the instance tracks of a playing sequence.
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_ResourceBuiltins.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

using layerfn::Counted;
using layerfn::CountedText;

namespace
{
// Script built-ins that edit and query sequences, walk their tracks and keyframes, and make new
// sequence objects by type. Apart from sequence_create, each checks its argument count first, then
// turns its first argument into a sequence, a track, an instance or a type number, and returns
// early when that fails. Track lists go out to scripts as numeric ids, and TrackArg maps such an
// id back to its track, so the result of one call can feed the next. Keyframe data goes out as a
// new map whose extra entries depend on the track type. The instance override works on the shared
// sequence path stack, and a guard object puts that stack back afterwards.
bool IsObject(const RValue& value) { return (value.kind & KIND_MASK) == VALUE_OBJECT; }

// Callers static_cast pObj on the strength of this test, so the stored m_kind has to match. The
// null test comes before it because the value's kind alone does not promise a pointer.
bool IsObjectOfKind(const RValue& value, int32_t kind)
{
    return IsObject(value) && value.pObj != nullptr && value.pObj->m_kind == kind;
}

// An object of kind 10 is that track, another object none; anything else is a track id.
CSequenceBaseTrack* TrackArg(RValue* args, int32_t index)
{
    if (IsObject(args[index]))
        return IsObjectOfKind(args[index], OBJECT_KIND_TRACK)
                   ? static_cast<CSequenceBaseTrack*>(args[index].pObj)
                   : nullptr;
    // Find gives a pointer to a map entry, so an unknown id has to be caught here before value is
    // read. Callers see the same null as for an object of the wrong kind.
    const auto* entry = TrackIdMap().Find(ArgToInt32(args, index));
    return entry != nullptr ? entry->value : nullptr;
}

// Follows the sibling links only, so one level of the track tree is listed, in link order.
// Children of a listed track take a further sequence_track_get_tracks call. A null first track
// gives an array of length 0.
void SetTrackIds(RValue& result, CSequenceBaseTrack* first)
{
    std::vector<double> ids;
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_nextSibling)
        ids.push_back(double(t->m_trackId));
    MakeRealArrayResult(result, int32_t(ids.size()), ids.data());
}

void SetText(RValue& result, const char* text) { SetStringValue(&result, text != nullptr ? text : ""); }

// The key data of the keyframe when it is of the kind the track type holds (a script may have put
// keys of another kind into the keyframe).
template <typename Key> const Key* KeyOf(const Keyframe* keyframe, int32_t kind)
{
    // Only the first key of the keyframe is examined. Its m_keyKind must match before the cast,
    // since a key of another kind would otherwise be read through the wrong class layout.
    const CTrackKeyBase* key = Keyframe_FirstKey(keyframe);
    return key != nullptr && key->m_keyKind == kind ? static_cast<const Key*>(key) : nullptr;
}

// Answers the index only when a curve can still be found under it, so a script gets -1 both for a
// key without a curve and for one whose curve is gone.
double CurveIndexOf(CSequenceBaseTrack* owner, const TrackKeyCurve& curve)
{
    if (curve.index == -1) return -1.0;
    // The embedded flag chooses where the index is looked up. With index 3, a non-zero flag asks
    // the owner track for its curve 3, while zero asks the global manager for its curve 3.
    const CAnimCurve* found = curve.embedded != 0 ? owner->FindEmbeddedCurve(curve.index)
                                                  : g_AnimCurveManager.GetCurve(curve.index);
    return found != nullptr ? double(curve.index) : -1.0;
}

// Adds the entries that belong to one track type on top of the common ones already in the map. An
// unlisted type, or a first key of another kind, adds nothing, so scripts may find only the common
// entries.
void AddTypeEntries(int32_t map, int32_t type, CSequenceBaseTrack* owner, const Keyframe* keyframe)
{
    switch (type)
    {
    case TRACK_GRAPHIC:
        if (const auto* k = KeyOf<CGraphicTrackKey>(keyframe, KEY_GRAPHIC))
            DsMap_AddReal(map, "sprite_index", k->m_spriteIndex);
        break;
    case TRACK_AUDIO:
        if (const auto* k = KeyOf<CAudioTrackKey>(keyframe, KEY_AUDIO))
        {
            DsMap_AddReal(map, "sound_index", k->m_soundIndex);
            DsMap_AddReal(map, "emitter_index", k->m_emitterIndex);
            DsMap_AddReal(map, "mode", k->m_playbackMode);
        }
        break;
    case TRACK_REAL:
        if (const auto* k = KeyOf<CRealTrackKey>(keyframe, KEY_REAL))
        {
            DsMap_AddReal(map, "value", k->m_value);
            // Written even when the key has no curve, as -1, so the entry is present for each real
            // key and sits beside the plain value.
            DsMap_AddReal(map, "curve_index", CurveIndexOf(owner, k->m_curve));
        }
        break;
    case TRACK_COLOUR:
        if (const auto* k = KeyOf<CColorTrackKey>(keyframe, KEY_COLOUR))
            DsMap_AddReal(map, "value", double(k->m_colour));
        break;
    case TRACK_BOOL:
        if (const auto* k = KeyOf<CBoolTrackKey>(keyframe, KEY_BOOL))
            DsMap_AddReal(map, "value", k->m_value ? 1.0 : 0.0);
        break;
    case TRACK_STRING:
        // A key without text still gets its entry, as an empty string, so a missing entry means a
        // missing key and not a missing text.
        if (const auto* k = KeyOf<CStringTrackKey>(keyframe, KEY_STRING))
            DsMap_AddString(map, "value", k->m_value != nullptr ? k->m_value : "");
        break;
    case TRACK_SEQUENCE:
        if (const auto* k = KeyOf<CSequenceTrackKey>(keyframe, KEY_SEQUENCE))
            DsMap_AddReal(map, "sequence_index", k->m_sequence);
        break;
    case TRACK_INSTANCE:
        if (const auto* k = KeyOf<CInstanceTrackKey>(keyframe, KEY_INSTANCE))
            DsMap_AddReal(map, "object_index", k->m_objectIndex);
        break;
    case TRACK_TEXT:
        if (const auto* k = KeyOf<CTextTrackKey>(keyframe, KEY_TEXT))
        {
            DsMap_AddString(map, "text", k->m_text != nullptr ? k->m_text : "");
            DsMap_AddReal(map, "wrap", k->m_wrap ? 1.0 : 0.0);
            // Both alignments are packed in one number: the low byte is horizontal and the next
            // byte is vertical. For 0x0201 the shift and mask give alignmentV 2 and the plain mask
            // gives alignmentH 1.
            DsMap_AddReal(map, "alignmentV", double((k->m_alignment >> 8) & 0xFFu));
            DsMap_AddReal(map, "alignmentH", double(k->m_alignment & 0xFFu));
            DsMap_AddReal(map, "font_index", k->m_fontIndex);
        }
        break;
    default:
        break;
    }
}

// The path stack back at its depth on leaving, however the walk ends: a create event that raises
// unwinds past the walk's own pops.
class PathStackDepth
{
  public:
    // Takes the depth at construction, so the guard has to be declared before the push it is meant
    // to undo.
    PathStackDepth() : m_depth(g_SequencePathStack.count) {}
    ~PathStackDepth()
    {
        // The count is only lowered, never raised. If the stack held 2 entries on entry and an
        // interrupted walk left 5, it returns to 2; if the walk already popped back to 2, nothing
        // changes.
        if (g_SequencePathStack.count > m_depth) g_SequencePathStack.count = m_depth;
    }
    // Copying is disabled because a second guard holding the same depth could cut the stack again
    // at its own end of scope.
    PathStackDepth(const PathStackDepth&) = delete;
    PathStackDepth& operator=(const PathStackDepth&) = delete;

  private:
    int32_t m_depth;
};
} // namespace

// ---- Sequences ----

RESOURCE_BUILTIN(F_SequenceLength)
{
    // Passing this check is what allows args[0] and args[1] to be read below; the other built-ins
    // rely on their own count in the same way.
    if (!Counted(result, argc, 2, "sequence_length")) return;
    CSequence* sequence = Sequence_FromValue(args, 0);
    if (sequence == nullptr) return;
    const int32_t length = ArgToInt32(args, 1);
    // Read as an integer and kept at zero or above: 60 is stored as 60.0 and -5 as 0.0.
    sequence->m_length = length > 0 ? float(length) : 0.0f;
}

RESOURCE_BUILTIN(F_SequenceFps)
{
    if (!Counted(result, argc, 2, "sequence_fps")) return;
    CSequence* sequence = Sequence_FromValue(args, 0);
    if (sequence == nullptr) return;
    const float fps = ArgToFloat(args, 1);
    // Unlike the length, the speed keeps its fraction. Testing for greater than zero also sends a
    // NaN to 0, because any comparison with NaN is false.
    sequence->m_playbackSpeed = fps > 0.0f ? fps : 0.0f;
}

RESOURCE_BUILTIN(F_SequenceLoopmode)
{
    if (!Counted(result, argc, 2, "sequence_loopmode")) return;
    CSequence* sequence = Sequence_FromValue(args, 0);
    if (sequence == nullptr) return;
    sequence->m_loopmode = ArgToInt32(args, 1);
}

RESOURCE_BUILTIN(F_SequenceName)
{
    if (!Counted(result, argc, 2, "sequence_name")) return;
    CSequence* sequence = Sequence_FromValue(args, 0);
    if (sequence == nullptr) return;
    const char* name = ArgToString(args, 1);
    // The copy is made before the old name is freed, so the order still works if the argument
    // points at the current name. The sequence owns m_name, which is why the old text is released
    // here.
    char* copy = StringDuplicate(name != nullptr ? name : "");
    MemoryManager_Free(sequence->m_name);
    sequence->m_name = copy;
}

RESOURCE_BUILTIN(F_SequenceGetLength)
{
    if (!Counted(result, argc, 1, "sequence_get_length")) return;
    if (const CSequence* sequence = Sequence_FromValue(args, 0)) SetRealValue(&result, sequence->m_length);
}

RESOURCE_BUILTIN(F_SequenceGetFps)
{
    if (!Counted(result, argc, 1, "sequence_get_fps")) return;
    if (const CSequence* sequence = Sequence_FromValue(args, 0))
        SetRealValue(&result, sequence->m_playbackSpeed);
}

RESOURCE_BUILTIN(F_SequenceGetLoopmode)
{
    if (!Counted(result, argc, 1, "sequence_get_loopmode")) return;
    if (const CSequence* sequence = Sequence_FromValue(args, 0)) SetRealValue(&result, sequence->m_loopmode);
}

RESOURCE_BUILTIN(F_SequenceGetName)
{
    if (!Counted(result, argc, 1, "sequence_get_name")) return;
    if (const CSequence* sequence = Sequence_FromValue(args, 0)) SetText(result, sequence->m_name);
}

RESOURCE_BUILTIN(F_SequenceGetTracks)
{
    if (!Counted(result, argc, 1, "sequence_get_tracks")) return;
    // Passes the head of the top-level track chain; nested tracks are not included.
    if (const CSequence* sequence = Sequence_FromValue(args, 0)) SetTrackIds(result, sequence->m_tracks);
}

RESOURCE_BUILTIN(F_SequenceGetObjects)
{
    if (!Counted(result, argc, 1, "sequence_get_objects")) return;
    CSequence* sequence = Sequence_FromValue(args, 0);
    if (sequence == nullptr) return;
    int32_t count = 0;
    int32_t* objects = sequence->GetObjects(&count);
    // GetObjects hands back a buffer that this function must free. A null buffer makes the range
    // empty whatever count says, and the values are widened to double because the array maker
    // takes doubles.
    std::vector<double> values(objects, objects + (objects != nullptr ? count : 0));
    MemoryManager_Free(objects);
    MakeRealArrayResult(result, int32_t(values.size()), values.data());
}

RESOURCE_BUILTIN(F_SequenceCreate)
{
    // Set before the attempt, so a failed creation leaves -1 as the result; success replaces it
    // with the sequence object.
    SetRealValue(&result, -1.0);
    CSequence* sequence = g_SequenceManager.NewSequence();
    if (sequence == nullptr)
    {
        ReportScriptError("sequence_create() - could not create new sequence");
        return;
    }
    SequenceAccess_SetObject(&result, sequence);
}

RESOURCE_BUILTIN(F_SequenceDestroy)
{
    if (!CountedText(result, argc, 1, "sequence_destroy() - requires a sequence ID or object")) return;
    CSequence* sequence = Sequence_FromValue(args, 0);
    // Resolving the value is not enough: the manager must also know the sequence, since it is the
    // manager that destroys it. This also has to come before m_fromGameData is read through the
    // pointer.
    if (sequence == nullptr || !g_SequenceManager.IsSequence(sequence))
    {
        ReportScriptError("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences that came with the game data are refused, so only those made at run time can be
    // destroyed by a script.
    if (sequence->m_fromGameData)
    {
        ReportScriptError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    g_SequenceManager.DestroySequence(sequence);
}

RESOURCE_BUILTIN(F_SequenceGet)
{
    if (!CountedText(result, argc, 1, "sequence_get() - requires a sequence ID")) return;
    CSequence* sequence = Sequence_FromValue(args, 0);
    if (sequence == nullptr)
    {
        ReportScriptError("sequence_get() - specified sequence not valid");
        return;
    }
    SequenceAccess_SetObject(&result, sequence);
}

RESOURCE_BUILTIN(F_SequenceExists)
{
    if (!CountedText(result, argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
    bool exists;
    // Both forms end in a question to the manager, and neither raises an error for a bad value, so
    // scripts can use this to probe. An object of another kind answers 0 and is never converted to
    // a number.
    if (IsObject(args[0]))
        exists = IsObjectOfKind(args[0], OBJECT_KIND_SEQUENCE) &&
                 g_SequenceManager.IsSequence(static_cast<CSequence*>(args[0].pObj));
    else
        exists = g_SequenceManager.Exists(ArgToInt32(args, 0));
    SetRealValue(&result, exists ? 1.0 : 0.0);
}

RESOURCE_BUILTIN(F_SequenceInstanceOverrideObject)
{
    if (!Counted(result, argc, 3, "sequence_instance_override_object")) return;
    // Only the instance object itself is accepted here; a numeric id is reported as invalid. The
    // check also makes the cast below valid.
    if (!IsObjectOfKind(args[0], OBJECT_KIND_SEQUENCE_INSTANCE))
    {
        ReportScriptError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    auto* instance = static_cast<CSequenceInstance*>(args[0].pObj);
    const int32_t object = ArgToInt32(args, 1);
    const int32_t target = ArgToInt32(args, 2);
    // The instance holds the index of its sequence and not a pointer, so the sequence is looked up
    // on each call. If the index no longer resolves, the call ends without an error.
    CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence);
    if (sequence == nullptr) return;
    // Must stand before the push. No pop follows in this function, so it is this guard's
    // destructor that removes the root entry as well as anything an interrupted walk leaves
    // behind.
    const PathStackDepth depth;
    SequencePathStack_Push(sequence);
    instance->CreateTrackInstances(sequence->m_tracks, object, target, -1);
}

// ---- Tracks ----

RESOURCE_BUILTIN(F_SequenceTrackGetName)
{
    if (!Counted(result, argc, 1, "sequence_track_get_name")) return;
    if (const CSequenceBaseTrack* track = TrackArg(args, 0)) SetText(result, track->m_name);
}

RESOURCE_BUILTIN(F_SequenceTrackGetType)
{
    if (!Counted(result, argc, 1, "sequence_track_get_type")) return;
    if (const CSequenceBaseTrack* track = TrackArg(args, 0)) SetRealValue(&result, track->m_type);
}

RESOURCE_BUILTIN(F_SequenceTrackGetAnimcurves)
{
    if (!Counted(result, argc, 1, "sequence_track_get_animcurves")) return;
    const CSequenceBaseTrack* track = TrackArg(args, 0);
    if (track == nullptr) return;
    std::vector<double> ids;
    // Null slots are skipped, so the array can be shorter than the track's list and a position in
    // it need not match the slot number.
    for (const CAnimCurve* curve : track->m_embeddedCurves)
        if (curve != nullptr) ids.push_back(double(curve->m_index));
    MakeRealArrayResult(result, int32_t(ids.size()), ids.data());
}

RESOURCE_BUILTIN(F_SequenceTrackGetNumkeyframes)
{
    if (!Counted(result, argc, 1, "sequence_track_get_numkeyframes")) return;
    // An argument that names no track therefore reads as 0 keyframes.
    SetRealValue(&result, 0.0);
    if (CSequenceBaseTrack* track = TrackArg(args, 0)) SetRealValue(&result, track->GetNumKeyframes());
}

RESOURCE_BUILTIN(F_SequenceTrackGetKeyframe)
{
    if (!Counted(result, argc, 2, "sequence_track_get_keyframe")) return;
    CSequenceBaseTrack* track = TrackArg(args, 0);
    if (track == nullptr) return;
    const int32_t index = ArgToInt32(args, 1);
    // The keys and their embedded curves are the last linked track's.
    CSequenceBaseTrack* owner = track->LastLinked();
    const CKeyFrameStore* store = owner->GetKeyframeStore();
    // Valid indices run from 0 to m_count - 1, so a store of 3 accepts 0, 1 and 2. These checks
    // come before the map is created, so no failing path leaves a map behind.
    if (store == nullptr || index < 0 || index >= store->m_count) return;
    const Keyframe* keyframe = store->m_keyframes[index];
    if (keyframe == nullptr) return;
    // The map's id becomes the result and nothing here destroys it, so it is left to the script to
    // do so.
    const int32_t map = CreateDsMap(0);
    DsMap_AddReal(map, "key", keyframe->m_frame);
    DsMap_AddReal(map, "length", keyframe->m_length);
    DsMap_AddReal(map, "stretch", keyframe->m_stretch ? 1.0 : 0.0);
    DsMap_AddReal(map, "disabled", keyframe->m_disabled ? 1.0 : 0.0);
    // The type is taken from the track that was asked for, while embedded curves are looked up on
    // the owner that holds the keys.
    AddTypeEntries(map, track->m_type, owner, keyframe);
    SetRealValue(&result, map);
}

RESOURCE_BUILTIN(F_SequenceTrackGetTracks)
{
    if (!Counted(result, argc, 1, "sequence_track_get_tracks")) return;
    // Lets a script tell the cases apart: 0 means no such track, while a track without children
    // gives an empty array.
    SetRealValue(&result, 0.0);
    if (const CSequenceBaseTrack* track = TrackArg(args, 0)) SetTrackIds(result, track->m_tracks);
}

// ---- Constructors by type ----

RESOURCE_BUILTIN(F_SequenceKeyframeNew)
{
    if (!CountedText(result, argc, 1, "sequencekeyframe_new() - requires a type parameter")) return;
    // A type the factory does not support comes back as null and is turned into the script error
    // below; the result is set to the object only on success.
    Keyframe* keyframe = Keyframe_New(ArgToInt32(args, 0));
    if (keyframe == nullptr)
    {
        ReportScriptError("Unsupported keyframe type");
        return;
    }
    SequenceAccess_SetObject(&result, keyframe);
}

RESOURCE_BUILTIN(F_SequenceKeyframedataNew)
{
    if (!CountedText(result, argc, 1, "sequencekeyframedata_new() - requires a type parameter")) return;
    // Makes the key data that goes inside a keyframe, as opposed to the keyframe that
    // sequencekeyframe_new makes.
    CTrackKeyBase* key = TrackKey_New(ArgToInt32(args, 0));
    if (key == nullptr)
    {
        ReportScriptError("Unsupported keyframe type");
        return;
    }
    SequenceAccess_SetObject(&result, key);
}

RESOURCE_BUILTIN(F_SequenceTrackNew)
{
    if (!CountedText(result, argc, 1, "sequencetrack_new() - requires a type parameter")) return;
    CSequenceBaseTrack* track = SequenceTrack_New(ArgToInt32(args, 0));
    if (track == nullptr)
    {
        ReportScriptError("Unsupported track type");
        return;
    }
    SequenceAccess_SetObject(&result, track);
}
