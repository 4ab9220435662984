// Sequences and sequence instances: the two classes, the instance table, the objects a sequence's
// instance tracks use, the sequence elements a room lists, and the binding of event functions.
#include <algorithm>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_Sequence.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"
#include "Platform/MemoryManager.h"

namespace
{
// The position in this table is the event id, so id 3 gives "event_step". Reordering it would
// rebind events to the wrong members, and a new name also needs the bound 7 in SequenceEventName
// raised.
constexpr const char* kEventNames[] = {"event_create",     "event_destroy",    "event_clean_up",
                                       "event_step",       "event_step_begin", "event_step_end",
                                       "event_async_system"};

// Calls f for the keys in hash-slot order, which need not be channel order. A slot counts as used
// only when its hash is above 0. A null keyframe or one without a channel map gives no calls.
template <typename F> void ForEachKey(const Keyframe* k, F f)
{
    if (k == nullptr || k->m_channels == nullptr)
        return;
    const KeyframeChannelMap& map = *k->m_channels;
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0 && map.m_elements[i].value != nullptr)
            f(map.m_elements[i].value);
}

// Visits the whole map but keeps just the first key met in slot order; null when the keyframe
// holds none.
CTrackKeyBase* FirstKey(const Keyframe* k)
{
    CTrackKeyBase* first = nullptr;
    ForEachKey(k, [&first](CTrackKeyBase* key) {
        if (first == nullptr)
            first = key;
    });
    return first;
}

// Declared ahead because it and CollectTrack call each other to descend the track tree.
void CollectObjects(CSequenceBaseTrack* list, std::vector<int32_t>& out, std::vector<const CSequence*>& path);

// The walk keeps the sequences it is inside, so a sequence that nests itself is entered once.
void CollectTrack(CSequenceBaseTrack* t, std::vector<int32_t>& out, std::vector<const CSequence*>& path)
{
    CKeyFrameStore* store = t->GetKeyframeStore();
    if (t->m_type == TRACK_SEQUENCE && store != nullptr)
        for (int32_t i = 0; i < store->m_count; ++i)
            ForEachKey(store->m_keyframes[i], [&](CTrackKeyBase* key) {
                if (key->m_keyKind != KEY_SEQUENCE)
                    return;
                // The key stores a table index and not a pointer, so the lookup can come back
                // null.
                const CSequence* nested =
                    g_SequenceManager.GetSequence(static_cast<CSequenceTrackKey*>(key)->m_sequence);
                // If A nests B and B nests A, the path is A, B when the key for A is met. A is
                // found there and skipped, which ends the recursion.
                if (nested == nullptr || std::find(path.begin(), path.end(), nested) != path.end())
                    return;
                path.push_back(nested);
                CollectObjects(nested->m_tracks, out, path);
                // Popping lets a later track enter the same sequence again. The path blocks only
                // sequences that are still open; repeated objects are dropped where they are added
                // to out.
                path.pop_back();
            });
    if (t->m_type == TRACK_CLIP_MASK)
    {
        // The mask and the subject hang on fields of their own, so they are walked here besides
        // the child list. The kind test comes before the cast because the fields may hold another
        // kind of object or null.
        auto* clip = static_cast<CSequenceClipMaskTrack*>(t);
        for (ZVObjectBase* part : {clip->m_mask, clip->m_subject})
            if (part != nullptr && part->m_kind == OBJECT_KIND_TRACK)
                CollectTrack(static_cast<CSequenceBaseTrack*>(part), out, path);
    }
    if (t->m_type == TRACK_INSTANCE && store != nullptr)
        for (int32_t i = 0; i < store->m_count; ++i)
            ForEachKey(store->m_keyframes[i], [&out](CTrackKeyBase* key) {
                if (key->m_keyKind != KEY_INSTANCE)
                    return;
                const int32_t object = static_cast<CInstanceTrackKey*>(key)->m_objectIndex;
                // -1 stands for no object. The search through out keeps each object index once, in
                // the order first met.
                if (object != -1 && std::find(out.begin(), out.end(), object) == out.end())
                    out.push_back(object);
            });
    // Child tracks are walked whatever the type of t, so group-like tracks need no case of their
    // own.
    CollectObjects(t->m_tracks, out, path);
}

void CollectObjects(CSequenceBaseTrack* list, std::vector<int32_t>& out, std::vector<const CSequence*>& path)
{
    for (CSequenceBaseTrack* t = list; t != nullptr; t = t->m_nextSibling)
        CollectTrack(t, out, path);
}

// A method value of function f with no bound object; false when f names nothing callable.
bool MakeMethod(RValue* out, int32_t function)
{
    // The first argument is an object value with a null pointer, which is how "no bound object" is
    // passed. The second is the function index, passed as a real.
    RValue args[2];
    args[0].pObj = nullptr;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    SetRealValue(&args[1], double(function));
    // The output gets a valid kind before the call, so the test below and the caller's FreeValue
    // never read an uninitialised value.
    SetUndefined(out);
    F_Method(*out, nullptr, nullptr, 2, args);
    // Success is read from the result itself: anything but a non-null object means no method was
    // made.
    return (out->kind & KIND_MASK) == VALUE_OBJECT && out->pObj != nullptr;
}
} // namespace

// Ids outside 0 to 6 give null, which Sequence_BindFunctionId relies on to ignore unknown events.
const char* SequenceEventName(int32_t eventId)
{
    return eventId >= 0 && eventId < 7 ? kEventNames[eventId] : nullptr;
}

// ---- CSequence ----

CSequence::CSequence() : m_functionIds(new SequenceIntMap<int32_t>(FUNCTION_ID_MAP_CAPACITY))
{
    m_kind = OBJECT_KIND_SEQUENCE;
    // Nothing else refers to the new object yet, so it is held for the collector while the calls
    // below allocate. The push must stay matched by the one pop at the end.
    GC_PushHolder(this);
    Sequence_InitPrototype(this);
    m_messageEventKeyframes = KeyframeStore_New(KEY_MESSAGE_EVENT);
    // The collector must be told of each reference stored in an object it manages; the moment
    // store below gets the same.
    ObjectWriteBarrier(this, m_messageEventKeyframes);
    m_momentKeyframes = KeyframeStore_New(KEY_MOMENT);
    ObjectWriteBarrier(this, m_momentKeyframes);
    GC_PopHolders(1);
}

// Frees only the plain memory the sequence owns. The key stores and tracks are collector objects,
// kept alive through Mark, and must not be deleted here.
CSequence::~CSequence()
{
    delete m_functionIds;
    m_functionIds = nullptr;
    MemoryManager_Free(m_name);
    m_name = nullptr;
}

bool CSequence::Mark(uint32_t* bitmap, int32_t bitCount)
{
    // A false from the base ends the walk before any child is marked. A new field that refers to a
    // collector object needs its own line below, or the object could be collected while in use.
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    GC_MarkObject(m_messageEventKeyframes, false);
    GC_MarkObject(m_momentKeyframes, false);
    // Each track marks the one after it.
    GC_MarkObject(m_tracks, false);
    return true;
}

int32_t* CSequence::GetObjects(int32_t* count)
{
    std::vector<int32_t> objects;
    // The path starts with this sequence, so a track that nests it again is not followed.
    std::vector<const CSequence*> path{this};
    CollectObjects(m_tracks, objects, path);
    *count = int32_t(objects.size());
    // With no objects the result is null and the count 0; otherwise the caller receives a block
    // from MEM_ALLOC that it has to free.
    if (objects.empty())
        return nullptr;
    auto* out = static_cast<int32_t*>(MEM_ALLOC(objects.size() * sizeof(int32_t)));
    std::copy(objects.begin(), objects.end(), out);
    return out;
}

// ---- CSequenceInstance ----

CSequenceInstance::CSequenceInstance()
{
    m_kind = OBJECT_KIND_SEQUENCE_INSTANCE;
    SequenceInstance_InitPrototype(this);
}

CSequenceInstance::~CSequenceInstance()
{
    m_audioVoices.Clear();
    m_trackInstances.Clear();
}

bool CSequenceInstance::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    // The instance knows its sequence by index, so the object is looked up to be marked. This
    // keeps the sequence alive while the instance is reachable.
    GC_MarkObject(g_SequenceManager.GetSequence(m_sequence), false);
    GC_MarkObject(m_rootNodes, false);
    const auto& map = m_trackInstances.m_map;
    // Instances made for tracks are held by id, not by pointer. Empty slots and entries with id -1
    // have nothing to mark.
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0 && map.m_elements[i].value.instanceId != -1)
            GC_MarkObject(Instance_FindById(map.m_elements[i].value.instanceId), false);
    return true;
}

// ---- The manager ----

bool CSequenceManager::IsSequence(const CSequence* sequence) const
{
    // Only addresses are compared and the pointer is not followed, so the question can be asked
    // about a pointer whose object may be gone.
    if (sequence == nullptr)
        return false;
    for (int32_t i = 0; i < m_sequences.m_count; ++i)
        if (m_sequences.m_slots[i] == sequence)
            return true;
    return false;
}

void CSequenceManager::DestroySequence(CSequence* sequence)
{
    if (sequence == nullptr)
        return;
    for (int32_t i = 0; i < m_sequences.m_count; ++i)
        if (m_sequences.m_slots[i] == sequence)
        {
            // The slot is emptied and the others stay where they are, because a sequence's index
            // is its slot and keys, elements and instances store it.
            m_sequences.m_slots[i] = nullptr;
            --m_sequences.m_used;
            // The object is not deleted: leaving the root container gives it up to the collector.
            // The container can be null, so it is tested first.
            if (g_pRootContainer != nullptr)
                RemoveFromRootContainer(sequence);
            return;
        }
}

CSequenceInstance* CSequenceManager::NewInstance()
{
    auto* instance = new CSequenceInstance();
    // The count covers live instances, not the highest slot, so the table grows only when no slot
    // is free. Capacity goes 0, 1, 2, 4, 8.
    if (m_instanceCount == m_instanceCapacity)
    {
        const int32_t grown = m_instanceCapacity == 0 ? 1 : m_instanceCapacity * 2;
        auto* slots = static_cast<CSequenceInstance**>(MEM_ALLOC(uint64_t(grown) * sizeof(CSequenceInstance*)));
        // New slots must be null, since null is what marks a slot as free in the search below.
        std::fill(slots, slots + grown, nullptr);
        if (m_instanceCapacity > 0)
            std::copy(m_instances, m_instances + m_instanceCapacity, slots);
        MemoryManager_Free(m_instances);
        m_instances = slots;
        m_instanceCapacity = grown;
    }
    // The lowest free slot is taken. With slots 0 to 2 filled and 1 destroyed, the next instance
    // gets index 1, so an index can later name a different instance.
    for (int32_t i = 0; i < m_instanceCapacity; ++i)
        if (m_instances[i] == nullptr)
        {
            m_instances[i] = instance;
            instance->m_index = i;
            ++m_instanceCount;
            // The table itself does not keep the instance alive; the root container does until it
            // is removed.
            AddToRootContainer(instance);
            return instance;
        }
    delete instance;
    return nullptr;
}

void CSequenceManager::DestroyInstance(CSequenceInstance* instance)
{
    if (instance == nullptr)
        return;
    // Track instances and emitters are released before the slot is given up, and even when the
    // instance is not in the table.
    instance->ReleaseTrackInstances();
    instance->FreeEmitters();
    for (int32_t i = 0; i < m_instanceCapacity; ++i)
        if (m_instances[i] == instance)
        {
            m_instances[i] = nullptr;
            --m_instanceCount;
            if (g_pRootContainer != nullptr)
                RemoveFromRootContainer(instance);
            return;
        }
}

void CSequenceManager::Clear()
{
    m_sequences.Clear();
    for (int32_t i = 0; i < m_instanceCapacity; ++i)
        if (m_instances[i] != nullptr && g_pRootContainer != nullptr)
            RemoveFromRootContainer(m_instances[i]);
    MemoryManager_Free(m_instances);
    // The pointer and both counts are reset together, so a later NewInstance starts from capacity
    // 0 and allocates afresh.
    m_instances = nullptr;
    m_instanceCount = 0;
    m_instanceCapacity = 0;
}

void CSequenceManager::AddRoomSequenceElements(CRoom* room, int32_t count, const int32_t* indexes)
{
    if (room == nullptr || count <= 0 || indexes == nullptr)
        return;
    CLayer* layer = Layer_Create(room, 0, "Sequence");
    if (layer == nullptr)
        return;
    Layer_RaiseIdFloor(layer->m_id);
    for (int32_t i = 0; i < count; ++i)
    {
        // An index that names no sequence is skipped, and the remaining ones still get their
        // elements.
        if (!Exists(indexes[i]))
            continue;
        CLayerSequenceElement* element = Layer_NewSequenceElement();
        if (element == nullptr)
            continue;
        element->m_sequence = indexes[i];
        // The element starts with no sequence instance attached.
        element->m_instanceId = -1;
        element->m_x = 0.0f;
        element->m_y = 0.0f;
        Layer_AddElement(room, layer, element, true);
    }
}

// ---- Game end and binding ----

void Sequence_FreeAll()
{
    g_SequenceManager.Clear();
    g_AnimCurveManager.Clear();
}

void Sequence_BindFunctionId(CSequence* sequence, int32_t eventId, int32_t function)
{
    const char* member = SequenceEventName(eventId);
    if (sequence == nullptr || member == nullptr)
        return;
    RValue method;
    // The member is written only when a method could be made; otherwise the sequence keeps what it
    // had. The local value is freed on both paths.
    if (MakeMethod(&method, function))
        sequence->AddValueProperty(member, &method, 0);
    FreeValue(&method);
}

void Sequence_BindScriptFunctions()
{
    // Every chunk is in: the rooms' sequence lists can name their sequences now.
    Room_AddListedSequences();
    const SequenceObjectSlots& table = g_SequenceManager.m_sequences;
    for (int32_t s = 0; s < table.m_used && s < table.m_count; ++s)
    {
        CSequence* sequence = g_SequenceManager.GetSequence(s);
        if (sequence == nullptr)
            continue;
        const SequenceIntMap<int32_t>& ids = *sequence->m_functionIds;
        // The map's key is the event id and its value the function index. Slots with a hash of 0
        // or less are empty.
        for (int32_t i = 0; i < ids.m_capacity; ++i)
            if (ids.m_elements[i].hash > 0)
                Sequence_BindFunctionId(sequence, ids.m_elements[i].key, ids.m_elements[i].value);
        CKeyFrameStore* moments = sequence->m_momentKeyframes;
        for (int32_t k = 0; moments != nullptr && k < moments->m_count; ++k)
        {
            // Only the first key of a moment keyframe is bound, and the kind test must precede the
            // cast.
            CTrackKeyBase* first = FirstKey(moments->m_keyframes[k]);
            if (first == nullptr || first->m_keyKind != KEY_MOMENT)
                continue;
            auto* key = static_cast<CMomentEventKey*>(first);
            if (key->m_functionName == nullptr)
                continue;
            int32_t function = -1;
            if (BuiltinRegistry_Find(key->m_functionName, &function))
            {
                // -1 is stored first, so "event" stays -1 if the function is found but no method
                // can be made of it.
                key->AddRealProperty("event", -1.0, 0);
                RValue method;
                if (MakeMethod(&method, function))
                {
                    key->AddValueProperty("event", &method, 0);
                    ObjectWriteBarrier(key, method.pObj);
                }
                FreeValue(&method);
            }
            // The name is dropped whether or not it was found. Since keys without a name are
            // skipped above, a second run leaves the "event" of this key alone.
            MemoryManager_Free(key->m_functionName);
            key->m_functionName = nullptr;
        }
    }
}
