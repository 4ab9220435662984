// Sequence events: the crossed message, moment and sprite keys queued during a frame, their
// dispatch as broadcast messages with an event_data map or as moment functions, and the
// "event_" members a sequence runs at its points of the frame.
#include <vector>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Event_Dispatch.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Support/Support_DS_Services.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

// Collects the keys that a playing head crossed and runs their handlers in a separate step. The
// Queue methods of CSequence append to three file-level lists through QueueCrossed, and the
// dispatch functions later read them in order. Message and sprite keys become a broadcast with a
// temporary map, while moment keys call a method with the sequence instance as self. Dispatching
// does not empty a list, so the matching clear function has to run before the next round or the
// same entries are sent again. The two Perform methods run a sequence's own event members.
extern int32_t g_EventDataMapId;

namespace
{
// Used for both message and sprite entries. The keyframe is a borrowed pointer, and the id reaches
// the handlers as "element_id".
struct PendingMessage
{
    Keyframe* keyframe;
    int32_t id;
};
// Keeps the instance itself and not an id, because it becomes self when the moment is called.
// Neither pointer is owned.
struct PendingMoment
{
    Keyframe* keyframe;
    CSequenceInstance* instance;
};

std::vector<PendingMessage> s_messages;
std::vector<PendingMoment> s_moments;
std::vector<PendingMessage> s_sprites;

constexpr int32_t kBroadcast = 76;
constexpr int32_t kAsyncSystem = 75;

// The crossed keys of a store as one or two runs, each appended in the order the head met them.
template <typename Append>
void QueueCrossed(CKeyFrameStore* store, const CSequence* sequence, double step, float direction, bool wrapped,
                  float lastHead, float head, Append&& append)
{
    if (store == nullptr || store->GetCount() == 0)
        return;
    // A negative step means that the sequence plays backwards, so the head's direction is turned
    // round before the keys are looked up.
    if (step < 0.0)
        direction = -direction;
    // The reciprocal of the step's size: a step of -0.25 gives 4. A step of 0 gives 0, not a
    // division by zero.
    const float inverse = step != 0.0 ? float(1.0 / (step < 0.0 ? -step : step)) : 0.0f;
    int32_t first[2], last[2];
    store->GetKeysInRange(sequence->m_loopmode, first, last, true, wrapped, inverse, sequence->m_length, lastHead,
                          head, direction);
    for (int run = 0; run < 2; ++run)
    {
        if (first[run] == -1)
            continue;
        // Playing backwards can give a run such as 5 to 3, which is appended as 5, 4, 3.
        const int32_t by = last[run] >= first[run] ? 1 : -1;
        for (int32_t k = first[run];; k += by)
        {
            if (k >= 0 && k < store->m_count)
                append(store->m_keyframes[k]);
            // Tested after the append, so a run whose first and last key are the same still yields
            // that key.
            if (k == last[run])
                break;
        }
    }
}

// Sequence frames advanced per game frame. With speed type 0, a speed of 30 at a game speed of 60
// gives 0.5, and an instance scale of 2 makes that 1. A game speed of 0 gives 0, and a scale of 0
// is not applied.
double StepOf(const CSequence* sequence, const CSequenceInstance* instance, double gameSpeed)
{
    double step = sequence->m_playbackSpeed;
    if (sequence->m_playbackSpeedType == 0)
        step = gameSpeed != 0.0 ? step / gameSpeed : 0.0;
    if (instance->m_speedScale != 0.0f)
        step *= instance->m_speedScale;
    return step;
}

// Every instance of the objects with the broadcast event, made before the broadcast began.
void Broadcast()
{
    // Instances whose creation counter is above this stamp are skipped below, so one created by a
    // handler does not receive the broadcast that created it.
    const int64_t stamp = g_EventDispatchCounter++;
    const int32_t count = EventList_Count(EVENT_OTHER, kBroadcast);
    const int32_t* objects = EventList_Objects(EVENT_OTHER, kBroadcast);
    for (int32_t o = 0; o < count; ++o)
    {
        CObject* object = Object_Data(objects[o]);
        if (object == nullptr)
            continue;
        // The count and the array are read again on each turn, because a handler can change the
        // object's instances.
        for (int32_t i = 0; i < object->m_ownInstanceCount; ++i)
        {
            CInstance* instance = object->m_ownInstances[i];
            if (instance == nullptr || (instance->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) != 0 ||
                instance->i_createcounter > stamp)
                continue;
            PerformEventFilteredCatch(instance, instance, EVENT_OTHER, kBroadcast);
        }
    }
}

// Sends each message of each queued key on its own, with a fresh map that lives just for that
// broadcast.
void DispatchMessages(const std::vector<PendingMessage>& list, const char* eventType)
{
    // Handlers may queue sprite events; the list is read by position.
    for (size_t e = 0; e < list.size(); ++e)
    {
        // A copy, since a handler that queues another event can make the vector move its storage.
        const PendingMessage entry = list[e];
        CTrackKeyBase* data = Keyframe_FirstKey(entry.keyframe);
        if (data == nullptr || data->m_keyKind != KEY_MESSAGE_EVENT)
            continue;
        auto* key = static_cast<CMessageEventKey*>(data);
        for (int32_t m = 0; m < key->m_eventCount; ++m)
        {
            const char* message = key->m_events != nullptr && key->m_events[m] != nullptr ? key->m_events[m] : "";
            const int32_t id = CreateDsMap(3, "event_type", 0.0, eventType, "element_id", double(entry.id), nullptr,
                                           "message", 0.0, message);
            // The serial identifies this particular map; the id alone is not enough, because it
            // can be reused once the map is destroyed.
            const CDS_Map* made = DS_GetMap(id);
            const uint32_t serial = made != nullptr ? made->m_serial : 0;
            // Set before the handlers run so that they can read the map, and reset to -1 after the
            // broadcast. Sequences receive the message before object instances do.
            g_EventDataMapId = id;
            g_SequenceManager.PerformRoomEvent(g_CurrentRoom, EVENT_OTHER, kBroadcast);
            Broadcast();
            DsMutex_Lock();
            // A handler that destroyed the map and made another under the same id keeps that one.
            CDS_Map* map = DS_GetMap(id);
            if (map != nullptr && map->m_serial == serial)
                DsMap_Destroy(id);
            DsMutex_Unlock();
            g_EventDataMapId = -1;
            // A handler may have replaced the key's messages.
            if (key->m_eventCount <= m)
                break;
        }
    }
}

// Calls a method value with the sequence instance as self, its bound self cleared first.
void CallMember(RValue* slot, CSequenceInstance* self)
{
    // An absent member or a value that is not a method is ignored, so callers can pass the result
    // of a lookup unchecked.
    if (slot == nullptr || (slot->kind & KIND_MASK) != VALUE_OBJECT || slot->pObj == nullptr ||
        slot->pObj->m_kind != OBJECT_KIND_METHOD)
        return;
    auto* method = static_cast<CScriptRef*>(slot->pObj);
    // The old bound self is released before it is overwritten. The change is made in the method
    // object itself and remains after the call.
    FreeValue(&method->m_boundSelf);
    SetRealValue(&method->m_boundSelf, 0.0);
    RValue callee = *slot;
    RValue result;
    SetUndefined(&result);
    JS_CallValue(self, &result, &callee, 0, nullptr);
    FreeValue(&result);
}

// Null means that the event has no member name, and both callers then do nothing: step number 2
// gives "event_step_end", step number 3 gives null.
const char* MemberName(int32_t type, int32_t number)
{
    switch (type)
    {
    case EVENT_CREATE:
        return "event_create";
    case EVENT_DESTROY:
        return "event_destroy";
    case EVENT_STEP:
        return number == 0 ? "event_step" : number == 1 ? "event_step_begin" : number == 2 ? "event_step_end" : nullptr;
    case EVENT_OTHER:
        return number == kAsyncSystem ? "event_async_system" : number == kBroadcast ? "event_broadcast_message" : nullptr;
    case EVENT_CLEANUP:
        return "event_clean_up";
    default:
        return nullptr;
    }
}

// The member is looked up on the sequence, not on the instance, so instances of one sequence share
// it and differ just in self.
void RunMember(CSequenceInstance* instance, const char* name)
{
    CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence);
    if (sequence != nullptr)
        CallMember(sequence->FindSlotByName(name), instance);
}
} // namespace

// Sprite events are left alone; they have their own clear function.
void Sequence_ClearPendingEvents()
{
    s_messages.clear();
    s_moments.clear();
}

int32_t Sequence_PendingMessageCount() { return int32_t(s_messages.size()); }
int32_t Sequence_PendingMomentCount() { return int32_t(s_moments.size()); }
int32_t Sequence_PendingSpriteCount() { return int32_t(s_sprites.size()); }

// For an index out of range the result is null and *elementId is left untouched.
Keyframe* Sequence_PendingMessageKey(int32_t i, int32_t* elementId)
{
    if (i < 0 || size_t(i) >= s_messages.size())
        return nullptr;
    if (elementId != nullptr)
        *elementId = s_messages[size_t(i)].id;
    return s_messages[size_t(i)].keyframe;
}

Keyframe* Sequence_PendingMomentKey(int32_t i)
{
    return i >= 0 && size_t(i) < s_moments.size() ? s_moments[size_t(i)].keyframe : nullptr;
}

void CSequence::QueueMessageEvents(CSequenceInstance* instance, int32_t elementId, double gameSpeed)
{
    QueueCrossed(m_messageEventKeyframes, this, StepOf(this, instance, gameSpeed), instance->m_headDirection,
                 instance->m_wrapped, instance->m_lastHeadPosition, instance->m_headPosition,
                 [elementId](Keyframe* k) { s_messages.push_back(PendingMessage{k, elementId}); });
}

void CSequence::QueueMomentEvents(CSequenceInstance* instance, double gameSpeed)
{
    QueueCrossed(m_momentKeyframes, this, StepOf(this, instance, gameSpeed), instance->m_headDirection,
                 instance->m_wrapped, instance->m_lastHeadPosition, instance->m_headPosition,
                 [instance](Keyframe* k) { s_moments.push_back(PendingMoment{k, instance}); });
}

// Works without an instance: the caller supplies the speed scale, direction and both heads,
// already folded into this sequence's length, and no wrap is reported. The step follows the same
// rules as StepOf.
void CSequence::QueueSpriteEvents(int32_t id, double frameRate, float speedScale, float direction, float lastHead,
                                  float head)
{
    double step = m_playbackSpeed;
    if (m_playbackSpeedType == 0)
        step = frameRate != 0.0 ? step / frameRate : 0.0;
    if (speedScale != 0.0f)
        step *= speedScale;
    QueueCrossed(m_messageEventKeyframes, this, step, direction, false, lastHead, head,
                 [id](Keyframe* k) { s_sprites.push_back(PendingMessage{k, id}); });
}

void Sequence_DispatchMessageEvents() { DispatchMessages(s_messages, "sequence event"); }
void Sequence_DispatchSpriteEvents() { DispatchMessages(s_sprites, "sprite event"); }
void Sequence_ClearSpriteEvents() { s_sprites.clear(); }

void Sequence_DispatchMomentEvents()
{
    // Size and entry are read by position on each turn, so moments queued by a running handler are
    // dispatched in the same pass.
    for (size_t e = 0; e < s_moments.size(); ++e)
    {
        const PendingMoment entry = s_moments[e];
        if (entry.keyframe == nullptr || entry.instance == nullptr)
            continue;
        CTrackKeyBase* data = Keyframe_FirstKey(entry.keyframe);
        if (data != nullptr)
            CallMember(data->FindSlotByName("event"), entry.instance);
    }
}

// Accepts step and other events; create, destroy and clean-up go through PerformInstanceEvent,
// which in turn refuses the other events.
void CSequenceManager::PerformRoomEvent(CRoom* room, int32_t type, int32_t number)
{
    if (room == nullptr || (type != EVENT_STEP && type != EVENT_OTHER))
        return;
    const char* name = MemberName(type, number);
    if (name == nullptr)
        return;
    // The count is read again on each turn, as a member that runs may change the room's sequence
    // elements.
    for (int32_t i = 0; i < room->m_sequenceElementCount; ++i)
    {
        CLayerElement* element = Layer_FindElement(room, room->m_pSequenceElementIds[i], nullptr);
        if (element == nullptr || element->m_kind != eLE_Sequence)
            continue;
        CSequenceInstance* instance = GetInstance(static_cast<CLayerSequenceElement*>(element)->m_instanceId);
        // Paused and finished instances miss room events, whereas PerformInstanceEvent makes no
        // such test.
        if (instance == nullptr || instance->m_paused || instance->m_finished)
            continue;
        RunMember(instance, name);
    }
}

void CSequenceManager::PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t number)
{
    if (instance == nullptr || type == EVENT_OTHER)
        return;
    if (const char* name = MemberName(type, number))
        RunMember(instance, name);
}
