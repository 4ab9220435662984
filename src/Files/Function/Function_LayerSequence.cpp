// The layer sequence built-ins: sequence elements made, destroyed and found, their transform set and
// read, and the playback of their sequence instances driven and queried.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/TimeLine/TimeLine_SequenceAccess.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"

using namespace layerfn;

namespace
{
// The change flags the sequence update reads (it applies a changed transform even to a paused or
// finished sequence).
constexpr uint32_t kMovedFlag = 0x4000u;
// Set by the angle setter alone.
constexpr uint32_t kTurnedFlag = 0x100u;
// Shared by both scale setters, so the flag tells that a scale changed but not which one.
constexpr uint32_t kScaledFlag = 0x8000u;

// Writes the preset before counting, so a wrong number of arguments still leaves a defined answer.
// For instance, layer_sequence_get_headdir called with two arguments reports the error and leaves
// 1.
bool Preset(RValue& result, int32_t argc, int32_t wanted, const char* name, double preset)
{
    SetRealValue(&result, preset);
    if (argc == wanted) return true;
    ReportScriptError("%s() - wrong number of arguments", name);
    return false;
}

CLayerSequenceElement* SequenceElementArg(RValue* args)
{
    return ElementOfKind<CLayerSequenceElement>(Layer_GetTargetRoom(), args, 0, eLE_Sequence);
}

// Goes from argument 0 to the element and from its m_instanceId to the playing instance. Null
// covers both a missing element and an element whose id the manager does not resolve. elementOut
// is filled before the instance is looked up, so it can hold an element when the return value is
// null.
CSequenceInstance* InstanceArg(RValue* args, CLayerSequenceElement** elementOut = nullptr)
{
    CLayerSequenceElement* e = SequenceElementArg(args);
    if (elementOut != nullptr) *elementOut = e;
    return e != nullptr ? g_SequenceManager.GetInstance(e->m_instanceId) : nullptr;
}

// Element transform setters: the value, then the change flag; a missing element is logged.
template <typename F> void SetElement(RValue& result, int32_t argc, RValue* args, const char* name, F store)
{
    if (!Preset(result, argc, 2, name, -1.0)) return;
    CLayerSequenceElement* e = SequenceElementArg(args);
    if (e == nullptr)
    {
        ReleaseLog("%s() - invalid sequence element specified\n", name);
        return;
    }
    // The value is read only once the element is known. The store callback must set both the field
    // and its change flag, since nothing here raises the flag for it.
    store(e, ArgToFloat(args, 1));
}

// A missing element is not logged, in contrast to SetElement, and leaves -1. A stored coordinate
// of -1 reads the same.
template <typename F> void GetElement(RValue& result, int32_t argc, RValue* args, const char* name, F read)
{
    if (!Preset(result, argc, 1, name, -1.0)) return;
    if (CLayerSequenceElement* e = SequenceElementArg(args)) Real(result, read(e));
}

// Runs act only when the instance exists and stays silent otherwise. Result keeps the preset
// unless act writes to it, so the playback setters, whose actions write no result, leave -1 on
// success as well as on failure.
template <typename F> void OnInstance(RValue& result, int32_t argc, int32_t wanted, RValue* args, const char* name,
                                      double preset, F act)
{
    if (!Preset(result, argc, wanted, name, preset)) return;
    if (CSequenceInstance* instance = InstanceArg(args)) act(instance);
}

// Element ids whose destroy event is running: a destroy event that destroys its own element again
// must not run the event a second time (and so without end).
int32_t s_destroying[16];
// The first s_destroyingCount slots are in use and work as a stack: an id is pushed before its
// event and popped after it. Slots beyond the count hold old ids and must not be searched.
int32_t s_destroyingCount = 0;

bool BeingDestroyed(int32_t id)
{
    for (int32_t i = 0; i < s_destroyingCount; ++i)
        if (s_destroying[i] == id) return true;
    return false;
}
} // namespace

// Every check and argument read comes before the element is made, so a failed call leaves no
// element behind.
LAYER_BUILTIN(F_LayerSequenceCreate)
{
    if (!Preset(result, argc, 4, "layer_sequence_create", -1.0)) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg(room, args, 0);
    if (layer == nullptr)
    {
        ReportScriptError("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    // The sequence is resolved before the coordinates are read, so an unknown sequence is reported
    // before arguments 1 and 2 are converted.
    CSequence* sequence = Sequence_FromValue(args, 3);
    if (sequence == nullptr)
    {
        ReportScriptError("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    const float x = float(ArgToReal(args, 1));
    const float y = float(ArgToReal(args, 2));
    CLayerSequenceElement* e = Layer_NewSequenceElement();
    e->m_x = x;
    e->m_y = y;
    // The index is kept rather than the pointer, and sequence_instance_exists compares against
    // this same index.
    e->m_sequence = sequence->m_index;
    Real(result, AddToLayer(room, layer, e));
}

// Runs the sequence's event first and then removes the element. An id that is no sequence element,
// or has no instance, skips the event but still goes on to Layer_DestroyElement.
LAYER_BUILTIN(F_LayerSequenceDestroy)
{
    if (!Preset(result, argc, 1, "layer_sequence_destroy", -1.0)) return;
    const int32_t id = ArgToInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = room != nullptr ? Layer_FindElement(room, id, nullptr) : nullptr;
    // The event is skipped when this id is already on the stack, or when 16 events are nested and
    // no slot is free. In both cases the element is still destroyed below; only its event does not
    // run.
    if (e != nullptr && e->m_kind == eLE_Sequence && !BeingDestroyed(id) &&
        s_destroyingCount < int32_t(sizeof s_destroying / sizeof s_destroying[0]))
        if (CSequenceInstance* instance =
                g_SequenceManager.GetInstance(static_cast<CLayerSequenceElement*>(e)->m_instanceId))
        {
            // Pushed before the event runs. If the event calls layer_sequence_destroy on the same
            // id, that inner call finds the id here, skips the event and goes straight to removal;
            // the outer call then asks for the removal once more by id.
            s_destroying[s_destroyingCount++] = id;
            g_SequenceManager.PerformInstanceEvent(instance, 1, 0);
            // Calls nested inside the event have popped their own ids by now, so the top slot is
            // this one again. The instance is not used after the event, which may have removed it.
            --s_destroyingCount;
        }
    // The event may have changed the target room or removed the element itself.
    room = Layer_GetTargetRoom();
    // Destroyed by id and not through e, because e may point to an element that the event has
    // already removed.
    if (room != nullptr) Layer_DestroyElement(room, id, true, false);
}

LAYER_BUILTIN(F_LayerSequenceExists)
{
    if (!Preset(result, argc, 2, "layer_sequence_exists", 0.0)) return;
    CLayer* layer = LayerArg(Layer_GetTargetRoom(), args, 0);
    const int32_t id = ArgToInt32(args, 1);
    const CLayerElement* e = layer != nullptr ? layer->FindElementById(id) : nullptr;
    // The kind is checked as well as the id, so an element of another kind on the layer gives 0.
    Real(result, e != nullptr && e->m_kind == eLE_Sequence ? 1.0 : 0.0);
}

LAYER_BUILTIN(F_LayerSequenceX)
{
    SetElement(result, argc, args, "layer_sequence_x", [](CLayerSequenceElement* e, float v) {
        e->m_x = v;
        // The flag is added with OR, so changes of other kinds made before the next update stay
        // marked. Assigning it would lose an earlier turn or scale.
        e->m_changedFlags |= kMovedFlag;
    });
}
LAYER_BUILTIN(F_LayerSequenceY)
{
    SetElement(result, argc, args, "layer_sequence_y", [](CLayerSequenceElement* e, float v) {
        e->m_y = v;
        // x and y share one flag, so setting both in a row marks a single move.
        e->m_changedFlags |= kMovedFlag;
    });
}
LAYER_BUILTIN(F_LayerSequenceAngle)
{
    SetElement(result, argc, args, "layer_sequence_angle", [](CLayerSequenceElement* e, float v) {
        e->m_angle = v;
        e->m_changedFlags |= kTurnedFlag;
    });
}
LAYER_BUILTIN(F_LayerSequenceXScale)
{
    SetElement(result, argc, args, "layer_sequence_xscale", [](CLayerSequenceElement* e, float v) {
        e->m_xscale = v;
        e->m_changedFlags |= kScaledFlag;
    });
}
LAYER_BUILTIN(F_LayerSequenceYScale)
{
    SetElement(result, argc, args, "layer_sequence_yscale", [](CLayerSequenceElement* e, float v) {
        e->m_yscale = v;
        e->m_changedFlags |= kScaledFlag;
    });
}

// Jumps the playback head, held between 0 and the sequence's length. With a length of 60, a
// request for 75 gives 60 and one for -5 gives 0.
LAYER_BUILTIN(F_LayerSequenceHeadPos)
{
    OnInstance(result, argc, 2, args, "layer_sequence_headpos", -1.0, [&](CSequenceInstance* instance) {
        float head = ArgToFloat(args, 1);
        // NaN falls to 0 with the negatives: a head that is no number would stay one for good.
        if (!(head >= 0.0f)) head = 0.0f;
        // If the sequence cannot be found there is no upper limit to apply, and only the lower
        // limit holds.
        if (const CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence))
            if (head > sequence->m_length) head = sequence->m_length;
        // Both positions move together, so no stretch between an old and a new head remains after
        // the jump.
        instance->m_headPosition = instance->m_lastHeadPosition = head;
    });
}

// Only the sign of the argument counts: 2.5 becomes 1 and -0.2 becomes -1. Zero and NaN match
// neither branch and leave the direction as it was.
LAYER_BUILTIN(F_LayerSequenceHeadDir)
{
    OnInstance(result, argc, 2, args, "layer_sequence_headdir", -1.0, [&](CSequenceInstance* instance) {
        const float direction = ArgToFloat(args, 1);
        if (direction > 0.0f)
            instance->m_headDirection = 1.0f;
        else if (direction < 0.0f)
            instance->m_headDirection = -1.0f;
    });
}

LAYER_BUILTIN(F_LayerSequencePause)
{
    OnInstance(result, argc, 1, args, "layer_sequence_pause", -1.0,
               [](CSequenceInstance* instance) { instance->PauseAudio(); });
}

LAYER_BUILTIN(F_LayerSequencePlay)
{
    OnInstance(result, argc, 1, args, "layer_sequence_play", -1.0, [](CSequenceInstance* instance) {
        instance->ResumeAudio();
        // An instance that has not finished keeps its head, so play continues from where it stood.
        // Only a finished one is rewound.
        if (!instance->m_finished) return;
        // Running backwards, the start is near the end of the sequence: a length of 60 puts the
        // head at 59. If the sequence is not found the head stays, but the finished mark is still
        // cleared below.
        if (instance->m_headDirection < 0.0f)
        {
            if (const CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence))
                instance->m_headPosition = instance->m_lastHeadPosition = sequence->m_length - 1.0f;
        }
        else
            instance->m_headPosition = instance->m_lastHeadPosition = 0.0f;
        // Cleared only after the rewind, since this mark is what decides that a rewind is needed.
        instance->m_finished = false;
    });
}

LAYER_BUILTIN(F_LayerSequenceSpeedScale)
{
    // The factor is stored as given, with no limits applied, so zero and negative values are
    // accepted here.
    OnInstance(result, argc, 2, args, "layer_sequence_speedscale", -1.0,
               [&](CSequenceInstance* instance) { instance->m_speedScale = ArgToFloat(args, 1); });
}

LAYER_BUILTIN(F_LayerSequenceGetX)
{
    GetElement(result, argc, args, "layer_sequence_get_x", [](CLayerSequenceElement* e) { return double(e->m_x); });
}
LAYER_BUILTIN(F_LayerSequenceGetY)
{
    GetElement(result, argc, args, "layer_sequence_get_y", [](CLayerSequenceElement* e) { return double(e->m_y); });
}
LAYER_BUILTIN(F_LayerSequenceGetAngle)
{
    GetElement(result, argc, args, "layer_sequence_get_angle",
               [](CLayerSequenceElement* e) { return double(e->m_angle); });
}
LAYER_BUILTIN(F_LayerSequenceGetXScale)
{
    GetElement(result, argc, args, "layer_sequence_get_xscale",
               [](CLayerSequenceElement* e) { return double(e->m_xscale); });
}
LAYER_BUILTIN(F_LayerSequenceGetYScale)
{
    GetElement(result, argc, args, "layer_sequence_get_yscale",
               [](CLayerSequenceElement* e) { return double(e->m_yscale); });
}

LAYER_BUILTIN(F_LayerSequenceGetHeadPos)
{
    OnInstance(result, argc, 1, args, "layer_sequence_get_headpos", -1.0,
               [&](CSequenceInstance* instance) { Real(result, double(instance->m_headPosition)); });
}
LAYER_BUILTIN(F_LayerSequenceGetHeadDir)
{
    // The preset is 1 and not the usual -1, because -1 is a real direction that
    // layer_sequence_headdir can store.
    OnInstance(result, argc, 1, args, "layer_sequence_get_headdir", 1.0,
               [&](CSequenceInstance* instance) { Real(result, double(instance->m_headDirection)); });
}
LAYER_BUILTIN(F_LayerSequenceGetSpeedScale)
{
    OnInstance(result, argc, 1, args, "layer_sequence_get_speedscale", -1.0,
               [&](CSequenceInstance* instance) { Real(result, double(instance->m_speedScale)); });
}
LAYER_BUILTIN(F_LayerSequenceGetLength)
{
    // Two lookups can fail here, the instance and then its sequence, and both leave -1.
    OnInstance(result, argc, 1, args, "layer_sequence_get_length", -1.0, [&](CSequenceInstance* instance) {
        if (const CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence))
            Real(result, double(sequence->m_length));
    });
}
LAYER_BUILTIN(F_LayerSequenceGetSequence)
{
    // Yields a sequence object rather than its index. When either lookup fails, the number -1
    // stays in result, so scripts can receive two types of value.
    OnInstance(result, argc, 1, args, "layer_sequence_get_sequence", -1.0, [&](CSequenceInstance* instance) {
        if (CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence))
            SequenceAccess_SetObject(&result, sequence);
    });
}
LAYER_BUILTIN(F_LayerSequenceGetInstance)
{
    OnInstance(result, argc, 1, args, "layer_sequence_get_instance", -1.0,
               [&](CSequenceInstance* instance) { SequenceAccess_SetObject(&result, instance); });
}
LAYER_BUILTIN(F_LayerSequenceIsPaused)
{
    // The answer has three values: 1 for paused, 0 for not paused and -1 when there is no
    // instance. A script that tests only for non-zero would count a missing instance as paused.
    OnInstance(result, argc, 1, args, "layer_sequence_is_paused", -1.0,
               [&](CSequenceInstance* instance) { Real(result, instance->m_paused ? 1.0 : 0.0); });
}
LAYER_BUILTIN(F_LayerSequenceIsFinished)
{
    OnInstance(result, argc, 1, args, "layer_sequence_is_finished", -1.0,
               [&](CSequenceInstance* instance) { Real(result, instance->m_finished ? 1.0 : 0.0); });
}

// The argument is a sequence index, not an instance or element id. The search runs in two passes
// and stops at the first element that uses the sequence.
LAYER_BUILTIN(F_SequenceInstanceExists)
{
    Bool(result, false);
    if (argc != 1)
    {
        ReportScriptError("sequence_instance_exists() - wrong number of arguments");
        return;
    }
    const int32_t sequence = ArgToInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    for (int32_t i = 0; i < room->m_sequenceElementCount; ++i)
    {
        // The list holds ids, so each is resolved again. An id that no longer leads to a sequence
        // element is skipped and does not end the search.
        const CLayerElement* e = Layer_FindElement(room, room->m_pSequenceElementIds[i], nullptr);
        if (e != nullptr && e->m_kind == eLE_Sequence && static_cast<const CLayerSequenceElement*>(e)->m_sequence == sequence)
        {
            Bool(result, true);
            return;
        }
    }
    // The list holds started elements only; a room that is not running shows its sequences through
    // elements that have not started yet.
    for (CLayer* layer = room->m_pFirstLayer; layer != nullptr; layer = layer->m_next)
        for (const CLayerElement* e = layer->m_first; e != nullptr; e = e->m_next)
            if (e->m_kind == eLE_Sequence && !e->m_started &&
                static_cast<const CLayerSequenceElement*>(e)->m_sequence == sequence)
            {
                // Reached only through elements that are not started, because the first pass has
                // already dealt with the started ones.
                Bool(result, true);
                return;
            }
}
