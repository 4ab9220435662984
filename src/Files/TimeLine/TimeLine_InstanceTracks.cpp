// Instance tracks: the game instances a sequence instance creates for its instance keys, the
// overrides scripts give, and the placing, turning, scaling and tinting of the active key's instance.
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

namespace
{
// Creates game instances for a sequence's instance keys, then on evaluation poses the instance of
// the key under the head and hides the others. The two walks meet in the sequence instance's
// m_trackInstances map, keyed by the current path stack, so a track reached along two paths gets
// separate entries. Both must push the same objects in the same order, or the lookup misses. A
// walk with a matching target records a script override instead of creating; a later walk whose
// target matches nothing makes the override's instance. Create and destroy events can run
// mid-walk, so entries are copied and buckets looked up again.
constexpr int32_t kFirstInstanceOverride = 10000;
// Bits of the element's m_changedFlags, tested in ApplyActive so that a value set on the element
// reaches the instance even when no track evaluates it.
constexpr uint32_t kChangedPosition = 0x4000;
constexpr uint32_t kChangedRotation = 0x100;
constexpr uint32_t kChangedScale = 0x8000;

// Every used channel of every keyframe of the store, with the keyframe and the key data on the
// path stack while the visit runs.
template <typename Visit> void ForEachChannel(CKeyFrameStore* store, Visit&& visit)
{
    for (int32_t i = 0; store != nullptr && i < store->m_count; ++i)
    {
        Keyframe* keyframe = store->m_keyframes[i];
        if (keyframe == nullptr || keyframe->m_channels == nullptr)
            continue;
        SequencePathStack_Push(keyframe);
        // The map is read afresh each time: a create event may change it.
        for (int32_t b = 0; keyframe->m_channels != nullptr && b < keyframe->m_channels->m_capacity; ++b)
        {
            const auto& e = keyframe->m_channels->m_elements[b];
            if (e.hash <= 0 || e.value == nullptr)
                continue;
            // Copied out before the visit, because e refers into the element array, which a create
            // event may change.
            CTrackKeyBase* data = e.value;
            SequencePathStack_Push(data);
            visit(i, data);
            SequencePathStack_Pop();
        }
        SequencePathStack_Pop();
    }
}

// A negative id means no instance and gives null without a lookup, so callers can pass an entry's
// -1 straight in.
CInstance* LiveInstance(int32_t id) { return id >= 0 ? Instance_FindById(id) : nullptr; }

// An instance of the object at (0, 0) owned by the sequence instance; -1 when none was made.
int32_t CreateOwned(CSequenceInstance* owner, int32_t objectIndex, int32_t layerId)
{
    // Logged rather than raised: a script error here would unwind through the frame's walk.
    if (!Object_Exists(objectIndex))
    {
        ReleaseLog("Creating instance for non-existing object: %d\n", objectIndex);
        return -1;
    }
    // A layer id of -1 means no layer was given, and the instance is then made at depth 0.
    CInstance* made = layerId == -1 ? Run_CreateInstanceDepth(objectIndex, 0.0f, owner, 0.0f, 0.0f)
                                    : Run_CreateInstanceLayer(objectIndex, layerId, owner, 0.0f, 0.0f);
    return made != nullptr ? made->m_id : -1;
}

void CreateForTrack(CSequenceInstance* self, CSequenceBaseTrack* track, int32_t target, int32_t value,
                    int32_t layerId);

void CreateForList(CSequenceInstance* self, CSequenceBaseTrack* tracks, int32_t target, int32_t value,
                   int32_t layerId)
{
    for (CSequenceBaseTrack* t = tracks; t != nullptr; t = t->m_nextSibling)
        CreateForTrack(self, t, target, value, layerId);
}

void CreateForInstanceKey(CSequenceInstance* self, CInstanceTrackKey* key, int32_t target, int32_t value,
                          int32_t layerId)
{
    // One script value carries either kind of override: 12 is below 10000 and is stored as object
    // 12 with instance -1, while 100005 is stored as instance 100005 with no object.
    const bool objectOverride = value < kFirstInstanceOverride;
    TrackPathMap<TrackInstanceEntry>& map = self->m_trackInstances;
    int32_t bucket = map.Find(SequencePathStack_Current());
    // A target of -3 matches every instance key; any other target matches the keys that name that
    // object. A target that matches nothing falls through to creation below.
    if (target == -3 || target == key->m_objectIndex)
    {
        if (bucket >= 0)
        {
            const TrackInstanceEntry old = map.At(bucket).value;
            // Only an instance that the sequence created is destroyed here; one that a script
            // supplied outlives its entry.
            if (old.ownsInstance)
                if (CInstance* instance = LiveInstance(old.instanceId))
                    Run_DestroyInstance(instance);
            // The destroy event may have changed the map.
            bucket = map.Find(SequencePathStack_Current());
            map.RemoveAt(bucket);
        }
        // Nothing is created yet. An object override is marked as owned from the start, since its
        // instance will be made by the sequence, whereas a supplied instance is not owned.
        map.Insert(SequencePathStack_Current(), TrackInstanceEntry{key, objectOverride ? value : -1,
                                                                   objectOverride ? -1 : value, objectOverride});
        return;
    }
    if (bucket >= 0)
    {
        const TrackInstanceEntry entry = map.At(bucket).value;
        // Work remains only for an object override that has no instance yet. An id other than -1
        // ends the visit even if that instance has since died, so repeated walks do not create it
        // again.
        if (entry.overrideObject == -1 || entry.instanceId != -1)
            return;
        const int32_t id = CreateOwned(self, entry.overrideObject, layerId);
        // Found again: the create event may have changed the map.
        const int32_t again = map.Find(SequencePathStack_Current());
        if (again >= 0)
            map.At(again).value.instanceId = id;
        return;
    }
    const int32_t id = CreateOwned(self, key->m_objectIndex, layerId);
    // A failed creation leaves no entry, so the next walk tries this key again.
    if (id != -1)
        map.Insert(SequencePathStack_Current(), TrackInstanceEntry{key, -1, id, true});
}

void CreateForTrack(CSequenceInstance* self, CSequenceBaseTrack* track, int32_t target, int32_t value,
                    int32_t layerId)
{
    // The track goes on the stack before its keys and stays there for its children, which makes it
    // part of every map path below it.
    SequencePathStack_Push(track);
    CKeyFrameStore* store = track->GetKeyframeStore();
    switch (track->m_type)
    {
    case TRACK_SEQUENCE:
        ForEachChannel(store, [&](int32_t, CTrackKeyBase* data) {
            if (data->m_keyKind != KEY_SEQUENCE || static_cast<CSequenceTrackKey*>(data)->m_sequence == -1)
                return;
            CSequence* nested = g_SequenceManager.GetSequence(static_cast<CSequenceTrackKey*>(data)->m_sequence);
            // A sequence that contains itself, directly or through others, is entered once per
            // path; without this test the recursion would not end.
            if (nested == nullptr || Sequence_IsOnPath(nested))
                return;
            SequencePathStack_Push(nested);
            CreateForList(self, nested->m_tracks, target, value, layerId);
            SequencePathStack_Pop();
        });
        break;
    case TRACK_CLIP_MASK:
    {
        auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
        // Mask and subject are held in their own fields, so they are walked here in addition to
        // the child list below. The kind is checked before the cast because the fields hold
        // general objects.
        for (ZVObjectBase* part : {clip->m_mask, clip->m_subject})
            if (part != nullptr && part->m_kind == OBJECT_KIND_TRACK)
                CreateForTrack(self, static_cast<CSequenceBaseTrack*>(part), target, value, layerId);
        break;
    }
    case TRACK_INSTANCE:
        ForEachChannel(store, [&](int32_t, CTrackKeyBase* data) {
            // Keys without an object are skipped before any override is considered, so even a
            // target of -3 does not reach them.
            if (data->m_keyKind == KEY_INSTANCE && static_cast<CInstanceTrackKey*>(data)->m_objectIndex != -1)
                CreateForInstanceKey(self, static_cast<CInstanceTrackKey*>(data), target, value, layerId);
        });
        break;
    default:
        break;
    }
    CreateForList(self, track->m_tracks, target, value, layerId);
    SequencePathStack_Pop();
}

void Control(CInstance* instance, CSequenceInstance* owner)
{
    instance->m_instFlags |= IF_INSEQUENCE;
    instance->i_sequenceinstance = owner;
    // The collector has to be told of a reference stored into an existing object.
    ObjectWriteBarrier(instance, owner);
}

// The colour and alpha of the active key's instance from the node and the element.
void ApplyColour(CInstance* instance, const TrackEvalNode* node, const CLayerSequenceElement* element)
{
    const uint32_t colour = element->m_colour & 0xFFFFFFu;
    const bool white = colour == 0xFFFFFFu;
    uint32_t blend = 0;
    for (int c = 0; c < 3; ++c)
    {
        const float component = float((colour >> (8 * c)) & 0xFFu);
        // With a white element the multiplier alone decides: 0.5 gives 127.5, stored as 127, and
        // 2.0 gives 510, clamped to 255. Otherwise the element's own component is scaled by the
        // multiplier. The clamp keeps a component from spilling into its neighbour's byte.
        const float value = white ? node->m_colourMultiply[c] * 255.0f
                                  : component / 255.0f * node->m_colourMultiply[c] * 255.0f;
        const float clamped = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
        blend |= uint32_t(clamped) << (8 * c);
    }
    instance->i_imageblend = blend;
    instance->i_imagealpha = node->m_colourMultiply[3] * element->m_alpha;
    instance->UpdateSimpleDraw();
}

// The frame of a sequence-timed sprite that the node's integrated image speed reaches; false when
// the sprite is not timed by a sprite-frames track.
bool FrameFromSpeed(const TrackEvalNode* node, const CSequence* playing, int32_t spriteIndex, float* frame)
{
    const CSprite* sprite = Sprite_Exists(spriteIndex) ? Sprite_Data(spriteIndex) : nullptr;
    const CSequence* s = sprite != nullptr ? sprite->sequence : nullptr;
    // The playing sequence's speed is the divisor below, so zero has to be turned away here.
    if (s == nullptr || node->m_speedImageIndex < 0.0f || playing->m_playbackSpeed == 0.0f)
        return false;
    // Converts the integrated speed into the sprite sequence's own time. With an index of 30, a
    // sprite speed of 15, speed type 0 and a playing speed of 60, the time is 30 * 15 / 60 = 7.5.
    // With any other type the game speed multiplies in as well.
    double time = double(node->m_speedImageIndex) * double(s->m_playbackSpeed) *
                  (s->m_playbackSpeedType != 0 ? FrameTiming_GetSpeed() : 1.0) / double(playing->m_playbackSpeed);
    // With loop mode 1 and a length of 4, the 7.5 above wraps to 3.5, and the key covering 3.5
    // supplies the frame.
    const float t = Sequence_BringIntoLength(s->m_loopmode, float(time), s->m_length, nullptr);
    const CSequenceBaseTrack* first = s->m_tracks;
    if (first == nullptr || first->m_type != TRACK_SPRITE_FRAMES || first->GetKeyframeStore() == nullptr)
        return false;
    const CKeyFrameStore* store = first->GetKeyframeStore();
    const int32_t k = store->FindKeyAt(t, s->m_length);
    // When no key covers the time, or the key is of another kind, the frame becomes -1 and the
    // function still returns true.
    const CTrackKeyBase* data = k >= 0 ? Keyframe_FirstKey(store->m_keyframes[k]) : nullptr;
    *frame = data != nullptr && data->m_keyKind == KEY_SPRITE_FRAMES
                 ? float(static_cast<const CSpriteFramesTrackKey*>(data)->m_imageIndex)
                 : -1.0f;
    return true;
}

void ApplyActive(CInstance* instance, const TrackEvalNode* node, const CLayerSequenceElement* element,
                 const CSequence* playing, float x, float y, float angle, float xscale, float yscale)
{
    // A property is written only if a track evaluated it or the element changed it; otherwise the
    // instance keeps the value it has, for example one set by its own code.
    const uint32_t evaluated = node->m_evaluatedParams;
    const uint32_t changed = element != nullptr ? element->m_changedFlags : 0;
    const CLayer* layer = element != nullptr ? element->m_layer : nullptr;
    // A shifted layer moves the instance even when neither a position track nor the element asks
    // for it.
    const bool offset = layer != nullptr && (layer->m_x != 0.0f || layer->m_y != 0.0f);
    auto has = [evaluated](int32_t subType) { return (evaluated & (1u << uint32_t(subType))) != 0; };
    if (has(SUBTYPE_POSITION) || (changed & kChangedPosition) != 0 || offset)
        instance->SetPosition(x, y);
    if (has(SUBTYPE_ROTATION) || (changed & kChangedRotation) != 0)
        instance->SetImageAngle(angle);
    if (has(SUBTYPE_SCALE) || (changed & kChangedScale) != 0)
    {
        instance->SetImageXScale(xscale);
        instance->SetImageYScale(yscale);
    }
    // ApplyColour reads the element without a test, so the null check must come first. A white,
    // opaque element without a multiply track leaves the instance's own blend and alpha alone.
    if (element != nullptr &&
        (has(SUBTYPE_BLEND_MULTIPLY) || (element->m_colour & 0xFFFFFFu) != 0xFFFFFFu || element->m_alpha != 1.0f))
        ApplyColour(instance, node, element);
    if (has(SUBTYPE_IMAGE_SPEED))
    {
        instance->i_imagespeed = node->m_imagespeed;
        float frame;
        // An image index track takes precedence over the frame derived from the speed; its value
        // is written in the last step.
        if (!has(SUBTYPE_IMAGE_INDEX) && FrameFromSpeed(node, playing, instance->i_spriteindex, &frame))
            instance->SetImageIndex(frame);
    }
    if (has(SUBTYPE_IMAGE_INDEX))
        instance->SetImageIndex(node->m_imageindex);
}
} // namespace

void CSequenceInstance::CreateTrackInstances(CSequenceBaseTrack* tracks, int32_t target, int32_t value,
                                             int32_t layerId)
{
    CreateForList(this, tracks, target, value, layerId);
}

void CSequenceInstance::SetInstancesControlled(bool controlled)
{
    // Slots with a hash of zero or less are unused, and entries whose instance is not alive are
    // passed over.
    const auto& map = m_trackInstances.m_map;
    for (int32_t i = 0; i < map.m_capacity; ++i)
    {
        if (map.m_elements[i].hash <= 0)
            continue;
        CInstance* instance = LiveInstance(map.m_elements[i].value.instanceId);
        if (instance == nullptr)
            continue;
        if (controlled)
            Control(instance, this);
        else
        {
            instance->m_instFlags &= ~IF_INSEQUENCE;
            instance->i_sequenceinstance = nullptr;
        }
    }
}

void CSequenceInstance::ReleaseTrackInstances()
{
    auto& map = m_trackInstances.m_map;
    for (int32_t i = 0; i < map.m_capacity; ++i)
    {
        if (map.m_elements[i].hash <= 0)
            continue;
        // The entry is copied and its id cleared before the destroy, so code run by the destroy
        // event no longer finds this instance through the map.
        const TrackInstanceEntry entry = map.m_elements[i].value;
        map.m_elements[i].value.instanceId = -1;
        CInstance* instance = LiveInstance(entry.instanceId);
        if (instance == nullptr)
            continue;
        // The link is cut for every live instance, but only owned ones are destroyed; an instance
        // supplied by a script carries on without the sequence.
        instance->m_instFlags &= ~IF_INSEQUENCE;
        instance->i_sequenceinstance = nullptr;
        if (entry.ownsInstance)
            Run_DestroyInstance(instance);
    }
}

void Sequence_EvaluateInstanceTrack(CLayerSequenceElement* element, CSequence* sequence,
                                    CSequenceInstance* instance, TrackEvalNode* node, const float* world,
                                    float head, CSequenceBaseTrack* track)
{
    // Set first, so it remains in place when the store is missing or the active key has no live
    // instance.
    node->m_instanceID = -4;
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    if (store == nullptr)
        return;
    const float m00 = world[0], m01 = world[1], m10 = world[4], m11 = world[5];
    // The matrix's first row is the turned and scaled x axis. Its angle is converted to degrees
    // with the sign reversed: a row of (0, 1) gives -90.
    float angle = float(std::atan2(m01, m00) * -57.295776);
    float xscale = std::sqrt(m00 * m00 + m01 * m01);
    float yscale = std::sqrt(m10 * m10 + m11 * m11);
    const float x = world[12], y = world[13];
    // Row lengths lose their sign, so a negative determinant is what reveals a mirror on one axis.
    // If the angle agrees with the node's rotation, y was flipped. Otherwise x was: m00 = -1, m11
    // = 1 and rotation 0 give an angle of -180, which becomes xscale -1 at -360, upright again. A
    // flip of both axes has a positive determinant and stays a half turn.
    if (m00 * m11 - m01 * m10 < 0.0f)
    {
        if (std::fabs(angle - node->m_rotation) > 0.0001f)
        {
            xscale = -xscale;
            angle -= 180.0f;
        }
        else
            yscale = -yscale;
    }
    // This is -1 when no key covers the head; no index then matches, and every driven instance is
    // hidden.
    const int32_t active = store->FindKeyAt(head, sequence->m_length);
    // All keys are visited, not just the active one, because the instances of the others must be
    // hidden. The caller must already have the track on the path stack, as CreateForTrack does,
    // for the lookup to match.
    ForEachChannel(store, [&](int32_t index, CTrackKeyBase*) {
        const int32_t bucket = instance->m_trackInstances.Find(SequencePathStack_Current());
        if (bucket < 0)
            return;
        CInstance* driven = LiveInstance(instance->m_trackInstances.At(bucket).value.instanceId);
        if (driven == nullptr)
            return;
        // Repeated on each evaluation, which also takes control of an instance that a script
        // supplied after the last one.
        Control(driven, instance);
        if (index != active)
        {
            driven->m_instFlags &= ~IF_VISIBLE;
            return;
        }
        node->m_instanceID = driven->m_id;
        driven->m_instFlags |= IF_VISIBLE;
        ApplyActive(driven, node, element, sequence, x, y, angle, xscale, yscale);
    });
}
