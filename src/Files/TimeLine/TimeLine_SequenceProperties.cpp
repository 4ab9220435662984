// Script access to sequences and sequence instances: accessor rows on shared prototypes that read
// and write the live fields playback and drawing use.
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"

extern int32_t g_EventDataMapId;

namespace
{
// One prototype per class, shared by all its objects. SetupClassObject receives the address of the
// pointer.
ZVObjectBase* s_sequencePrototype = nullptr;
ZVObjectBase* s_instancePrototype = nullptr;

CSequence* Seq(ZVObjectBase* self) { return static_cast<CSequence*>(self); }
CSequenceInstance* Inst(ZVObjectBase* self) { return static_cast<CSequenceInstance*>(self); }

// True means that the index was rejected and the getter must stop without touching the result.
bool ReadIndexed(int32_t argc, RValue** args) { return SequenceAccess_RejectIndex(SequenceAccess_Index(argc, args, 0)); }
bool WriteRejected(int32_t argc, RValue** args)
{
    // The argument count is tested first, so a setter that gets past this check may use args[0].
    return argc < 1 || SequenceAccess_RejectIndex(SequenceAccess_SetterIndex(argc, args));
}

// A float field read as a real and written through the real conversion.
template <typename T, float T::*Field> void GetFloat(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, double(static_cast<T*>(self)->*Field));
}

// The value is stored without a range check, so negative speeds and origins are kept as given.
// Fields with limits have setters of their own.
template <typename T, float T::*Field> void SetFloat(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (!WriteRejected(argc, args))
        static_cast<T*>(self)->*Field = float(SequenceAccess_Real(args[0]));
}

// Volume: 0 or below, and anything that is not a number, becomes 0.
template <typename T, float T::*Field> void SetVolume(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    const double v = SequenceAccess_Real(args[0]);
    static_cast<T*>(self)->*Field = v > 0.0 ? float(v) : 0.0f;
}

// ---- Sequence ----

void GetName(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (ReadIndexed(argc, args))
        return;
    // The result may still hold an earlier value, which is released before the string is written
    // over it. A sequence without a name reads as an empty string.
    FreeValue(r);
    InitStringValue(r, Seq(self)->m_name != nullptr ? Seq(self)->m_name : "");
}

void SetName(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    // The sequence keeps a copy of its own, so its name does not depend on how long the script's
    // string lives. A null text is stored as an empty string.
    const char* text = SequenceAccess_Text(args[0]);
    MemoryManager_Free(Seq(self)->m_name);
    Seq(self)->m_name = StringDuplicate(text != nullptr ? text : "");
}

// An enumerated setting: in range stored, else logged with the value as given.
void SetEnumerated(int32_t* field, int32_t argc, RValue** args, int32_t highest, const char* message)
{
    if (WriteRejected(argc, args))
        return;
    // Range is tested on the converted integer and highest is itself allowed. A refused value
    // leaves the old setting in place.
    const int32_t v = ValueToInt32(args[0]);
    if (v < 0 || v > highest)
    {
        // The message must contain exactly one %f, since the value is passed as a double.
        ReleaseLog(message, SequenceAccess_Real(args[0]));
        return;
    }
    *field = v;
}

void GetLoopMode(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Seq(self)->m_loopmode);
}

void SetLoopMode(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    // Modes 0, 1 and 2 are accepted; 3 or -1 is logged.
    SetEnumerated(&Seq(self)->m_loopmode, argc, args, 2,
                  "Trying to set loopmode property of sequence to out-of-bounds value %f\n");
}

void GetSpeedType(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Seq(self)->m_playbackSpeedType);
}

void SetSpeedType(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    // Only 0 and 1 are accepted.
    SetEnumerated(&Seq(self)->m_playbackSpeedType, argc, args, 1,
                  "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n");
}

void SetLength(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    const double v = SequenceAccess_Real(args[0]);
    // A length of -5 becomes 0 and 12.5 is kept. Instances are not visited, so a head beyond the
    // new, shorter length stays where it is until something else moves it.
    Seq(self)->m_length = v < 0.0 ? 0.0f : float(v);
}

// The member pointer is a template argument, so each store gets a plain function of its own that
// fits the accessor table, with no extra data to pass.
template <CKeyFrameStore* CSequence::*Store>
void GetStore(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (ReadIndexed(argc, args))
        return;
    const CKeyFrameStore* store = Seq(self)->*Store;
    // A missing store reads as -1 instead of an array.
    if (store == nullptr)
        SetRealValue(r, -1.0);
    else
        SequenceAccess_GetKeyframes(r, store, SEQUENCE_NO_ARRAY_INDEX);
}

template <CKeyFrameStore* CSequence::*Store>
void SetStore(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    // There is no WriteRejected here: the arguments go unexamined to the shared helper, together
    // with self as the object that owns the store.
    SequenceAccess_SetKeyframes(Seq(self)->*Store, self, argc, args, "Sequence data is corrupted");
}

void GetTracks(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    // A vector: an out-of-range index raises the script error from inside the read.
    const std::vector<ZVObjectBase*> tracks = SequenceAccess_TrackList(Seq(self)->m_tracks);
    SequenceAccess_GetList(r, tracks.data(), int32_t(tracks.size()), SequenceAccess_Index(argc, args, 0));
}

void SetTracks(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    ZVObjectBase** objects;
    int32_t count;
    // The new array is taken before the old list is dropped, so a refused write leaves the tracks
    // as they were.
    if (!SequenceAccess_TakeTrackArray(argc, args, &objects, &count)) return;
    CSequence* sequence = Seq(self);
    // Both ends are reset together; a stale tail would otherwise still point into the old list.
    sequence->m_tracks = nullptr;
    sequence->m_lastTrack = nullptr;
    // Each goes in at the head: the list runs from the array's last element to its first, as the
    // loader leaves tracks read in file order.
    for (int32_t i = 0; i < count; ++i)
    {
        auto* track = static_cast<CSequenceBaseTrack*>(objects[i]);
        SequenceAccess_LinkAtHead(sequence->m_tracks, sequence->m_lastTrack, track);
        ObjectWriteBarrier(sequence, track);
    }
    // The array taken above belongs to this function; the tracks in it now hang on the sequence.
    MemoryManager_Free(objects);
}

// ---- SequenceInstance ----

void GetSequence(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (ReadIndexed(argc, args))
        return;
    // The instance stores an index, not a pointer, so the sequence is looked up on each read. If
    // the index finds nothing, the script gets the bare number.
    if (CSequence* sequence = g_SequenceManager.GetSequence(Inst(self)->m_sequence))
        SequenceAccess_SetObject(r, sequence);
    else
        SetRealValue(r, Inst(self)->m_sequence);
}

// Accepts either a sequence object or a sequence number. Each refusal is logged and leaves the
// instance on its present sequence.
void SetSequence(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    const RValue* value = args[0];
    int32_t index;
    int32_t logged;
    // The mask removes the bits beside the kind, so that the comparison sees the kind alone.
    if ((value->kind & KIND_MASK) == VALUE_OBJECT)
    {
        if (value->pObj == nullptr)
        {
            ReleaseLog("sequence property - invalid sequence specified\n");
            return;
        }
        // Must come before the cast below, which is valid only for a sequence object.
        if (value->pObj->m_kind != OBJECT_KIND_SEQUENCE)
        {
            ReleaseLog("sequence property - specified object is not a sequence\n");
            return;
        }
        index = static_cast<CSequence*>(value->pObj)->m_index;
        logged = index;
    }
    else
    {
        index = ValueToInt32(value);
        logged = index;
        // A number can name a sequence that does not exist, so it is looked up before it is
        // stored.
        if (g_SequenceManager.GetSequence(index) == nullptr)
        {
            ReleaseLog("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    Inst(self)->m_sequence = index;
    // The field holds just a number, so the collector is told about the sequence behind it.
    ObjectWriteBarrier(self, g_SequenceManager.GetSequence(index));
    ReleaseLog("setting sequence ID %d!!!\n", logged);
}

void SetHead(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    CSequenceInstance* instance = Inst(self);
    const CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence);
    float head = float(SequenceAccess_Real(args[0]));
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    if (!(head > 0.0f))
        head = 0.0f;
    // With a length of 60, a head of 75 stops at 60. If the sequence is not found there is no
    // upper limit.
    if (sequence != nullptr && head > sequence->m_length)
        head = sequence->m_length;
    instance->m_headPosition = head;
    // The last position moves along, so that the two do not span the frames that were jumped over.
    instance->m_lastHeadPosition = head;
}

void SetDirection(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t argc, RValue** args)
{
    if (WriteRejected(argc, args))
        return;
    const double v = SequenceAccess_Real(args[0]);
    // Only the sign is used: 0.25 gives 1 and -7 gives -1. Zero and NaN match neither test and
    // keep the present direction.
    if (v > 0.0)
        Inst(self)->m_headDirection = 1.0f;
    else if (v < 0.0)
        Inst(self)->m_headDirection = -1.0f;
}

template <bool CSequenceInstance::*Flag>
void GetFlag(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, Inst(self)->*Flag ? 1.0 : 0.0);
}

void GetActiveTracks(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    std::vector<ZVObjectBase*> nodes;
    // Follows the root level only, in list order. The vector is a temporary list for the call
    // below; the nodes stay linked as they are.
    for (TrackEvalNode* n = Inst(self)->m_rootNodes; n != nullptr; n = n->m_nextSibling)
        nodes.push_back(n);
    SequenceAccess_GetList(r, nodes.data(), int32_t(nodes.size()), SequenceAccess_Index(argc, args, 0));
}

bool PlaysInstance(const CLayerElement* element, const CSequenceInstance* instance)
{
    // The element kind is tested before the cast, because only a sequence element has an instance
    // id to compare.
    return element != nullptr && element->m_kind == eLE_Sequence &&
           static_cast<const CLayerSequenceElement*>(element)->m_instanceId == instance->m_index;
}

// Finds the layer element that plays this instance. The getter also writes: it stores the id it
// finds in the instance, so that later reads can skip the search.
void GetElementId(ZVObjectBase* self, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    // Set first, so that each early return, even for a rejected index, leaves -1 as the answer.
    SetRealValue(r, -1.0);
    if (ReadIndexed(argc, args))
        return;
    CSequenceInstance* instance = Inst(self);
    CRoom* room = g_CurrentRoom;
    if (room == nullptr)
    {
        instance->m_elementID = -1;
        return;
    }
    // The remembered id is trusted only while the current room has an element with that id which
    // still plays this instance. After a room change or a removal the search below runs again.
    if (instance->m_elementID != -1 && PlaysInstance(Layer_FindElement(room, instance->m_elementID, nullptr), instance))
    {
        SetRealValue(r, instance->m_elementID);
        return;
    }
    // Goes through every layer and element of the room and stops at the first match, so a read for
    // an instance without an element costs a full pass each time.
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        for (CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
            if (PlaysInstance(e, instance))
            {
                instance->m_elementID = e->m_id;
                SetRealValue(r, e->m_id);
                return;
            }
    // Forgets the outdated id, so the next read goes straight to the search.
    instance->m_elementID = -1;
}

// Reads a global value, as GetEventData does, so each instance gives the same answer and self is
// not used.
void GetAsyncLoad(ZVObjectBase*, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, g_AsyncLoad);
}

void GetEventData(ZVObjectBase*, ZVObjectBase*, RValue* r, int32_t argc, RValue** args)
{
    if (!ReadIndexed(argc, args))
        SetRealValue(r, g_EventDataMapId);
}

// Each row holds the script name, the getter and the setter. The number of rows is repeated in
// Sequence_InitPrototype.
const ClassAccessorRow kSequenceRows[] = {
    {"name", GetName, SetName},
    {"loopmode", GetLoopMode, SetLoopMode},
    {"playbackSpeed", GetFloat<CSequence, &CSequence::m_playbackSpeed>, SetFloat<CSequence, &CSequence::m_playbackSpeed>},
    {"playbackSpeedType", GetSpeedType, SetSpeedType},
    {"length", GetFloat<CSequence, &CSequence::m_length>, SetLength},
    {"xorigin", GetFloat<CSequence, &CSequence::m_xorigin>, SetFloat<CSequence, &CSequence::m_xorigin>},
    {"yorigin", GetFloat<CSequence, &CSequence::m_yorigin>, SetFloat<CSequence, &CSequence::m_yorigin>},
    {"volume", GetFloat<CSequence, &CSequence::m_volume>, SetVolume<CSequence, &CSequence::m_volume>},
    {"messageEventKeyframes", GetStore<&CSequence::m_messageEventKeyframes>, SetStore<&CSequence::m_messageEventKeyframes>},
    {"momentKeyframes", GetStore<&CSequence::m_momentKeyframes>, SetStore<&CSequence::m_momentKeyframes>},
    {"tracks", GetTracks, SetTracks},
};

// A null setter marks a property that has no write function here.
const ClassAccessorRow kInstanceRows[] = {
    {"sequence", GetSequence, SetSequence},
    {"headPosition", GetFloat<CSequenceInstance, &CSequenceInstance::m_headPosition>, SetHead},
    {"headDirection", GetFloat<CSequenceInstance, &CSequenceInstance::m_headDirection>, SetDirection},
    {"speedScale", GetFloat<CSequenceInstance, &CSequenceInstance::m_speedScale>,
     SetFloat<CSequenceInstance, &CSequenceInstance::m_speedScale>},
    {"volume", GetFloat<CSequenceInstance, &CSequenceInstance::m_volume>,
     SetVolume<CSequenceInstance, &CSequenceInstance::m_volume>},
    {"paused", GetFlag<&CSequenceInstance::m_paused>, nullptr},
    {"finished", GetFlag<&CSequenceInstance::m_finished>, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
    {"elementID", GetElementId, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};
} // namespace

void Sequence_InitPrototype(CSequence* sequence)
{
    // The last argument is the number of rows in the table, so adding or removing a row means
    // changing it too.
    SetupClassObject(sequence, &s_sequencePrototype, "Sequence", "SequencePrototype", kSequenceRows, 11);
    static constexpr const char* kMembers[] = {"event_create",     "event_destroy",      "event_clean_up",
                                               "event_step",       "event_step_begin",   "event_step_end",
                                               "event_async_system", "event_broadcast_message"};
    // These are plain properties of each sequence object, not accessors on the prototype, and they
    // start at -1.
    for (const char* member : kMembers)
        sequence->AddRealProperty(member, -1.0, 0);
}

void SequenceInstance_InitPrototype(CSequenceInstance* instance)
{
    // The row count must follow kInstanceRows in the same way.
    SetupClassObject(instance, &s_instancePrototype, "SequenceInstance", "SequenceInstancePrototype", kInstanceRows,
                     11);
}
