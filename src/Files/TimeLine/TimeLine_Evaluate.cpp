// The track walk of a playing sequence: each evaluated track gets a node (matched by position and
// reused from frame to frame), its parameters, its transform and what it inherits from its parent.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Room/Room_Layers.h"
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
// Walks a sequence's track list depth first and leaves an up-to-date node for the enabled tracks
// that need one. Sequence_EvaluateTracks drives the walk and is entered again for child tracks
// and, through EvaluateSequenceTrack, for the tracks of a nested sequence. The order for one track
// matters: parameters, then the origin of its sprite or nested sequence, the matrix, inheritance,
// the world matrix, and last its content and children. The world matrix is one shared array,
// multiplied in place and put back before the next sibling, and the path stack must be popped as
// often as it was pushed.
constexpr uint32_t Bit(int32_t subType) { return 1u << uint32_t(subType); }

// The key data of the key at the head, or null.
CTrackKeyBase* KeyAtHead(CKeyFrameStore* store, float head, float length, int32_t* index)
{
    *index = store != nullptr ? store->FindKeyAt(head, length) : -1;
    // The index is written even when the result is null, so a caller can tell "no key" (-1) from a
    // key without data.
    return *index >= 0 ? Keyframe_FirstKey(store->m_keyframes[*index]) : nullptr;
}

// Where a key's span ends: its length, or up to the next key (the sequence's end for the last).
float KeySpan(const CKeyFrameStore* store, int32_t index, float length, float stretchTrim)
{
    const Keyframe* k = store->m_keyframes[index];
    // The trim applies to stretched keys alone. With stretched keys at frames 10 and 25, the first
    // spans 15 with a trim of 0 and 14 with a trim of 1; an unstretched key returns its own length
    // in both cases.
    if (!k->m_stretch)
        return k->m_length;
    const float next = index + 1 < store->m_count ? store->m_keyframes[index + 1]->m_frame : length;
    return next - k->m_frame - stretchTrim;
}

// Merges the parent's values into the node by two rules: a parameter that the parent alone
// evaluated is copied, and one that the node evaluated is combined with the parent's. An own gain
// of 0.5 under a parent gain of 0.8 becomes 0.4. It must run once per parameter evaluation,
// because a second run would combine the parent's values again.
void Inherit(TrackEvalNode* node, const TrackEvalNode* parent)
{
    const uint32_t own = node->m_evaluatedParams;
    const uint32_t theirs = parent->m_evaluatedParams;
    // Taken before the masks are merged in the next statement; afterwards the node's own
    // parameters could no longer be told from the inherited ones.
    const uint32_t parentOnly = theirs & ~own;
    // Inherited parameters now count as evaluated, so the node's children, which are walked later,
    // receive values from further up through this node.
    node->m_evaluatedParams = own | theirs;
    auto multiply = [&](int32_t subType, float* mine, const float* from, int count) {
        if ((parentOnly & Bit(subType)) != 0)
            memcpy(mine, from, sizeof(float) * size_t(count));
        else if ((own & Bit(subType)) != 0)
            for (int i = 0; i < count; ++i)
                mine[i] *= from[i];
    };
    auto add = [&](int32_t subType, float* mine, const float* from, int count) {
        if ((parentOnly & Bit(subType)) != 0)
            memcpy(mine, from, sizeof(float) * size_t(count));
        else if ((own & Bit(subType)) != 0)
            for (int i = 0; i < count; ++i)
                mine[i] += from[i];
    };
    multiply(SUBTYPE_BLEND_MULTIPLY, node->m_colourMultiply, parent->m_colourMultiply, 4);
    multiply(SUBTYPE_IMAGE_SPEED, &node->m_imagespeed, &parent->m_imagespeed, 1);
    multiply(SUBTYPE_GAIN, &node->m_gain, &parent->m_gain, 1);
    multiply(SUBTYPE_PITCH, &node->m_pitch, &parent->m_pitch, 1);
    multiply(SUBTYPE_FALLOFF, &node->m_falloff, &parent->m_falloff, 1);
    // Additive colour and image index are offsets, so they are summed: an own image index of 2
    // under a parent's 3 gives 5.
    add(SUBTYPE_BLEND_ADD, node->m_colourAdd, parent->m_colourAdd, 4);
    add(SUBTYPE_IMAGE_INDEX, &node->m_imageindex, &parent->m_imageindex, 1);
}

// The sprite-sequence time that a playing head gives within a graphic key.
float SpriteTime(const TrackEvalNode* node, const CSequence* spriteSequence, float head, float start, float duration,
                 float ratio)
{
    // The head is held inside the key's span before scaling. With start 10, duration 20 and ratio
    // 0.5, head 18 gives 4, and head 40 is held at 30 and gives 10.
    float t = head > start ? head : start;
    if (t >= start + duration)
        t = start + duration;
    float time = (t - start) * ratio;
    // With the image speed set, a non-negative m_speedImageIndex replaces the distance from the
    // key's start, and the head no longer enters the result.
    if ((node->m_valueFlags & EVAL_IMAGE_SPEED_SET) != 0 && node->m_speedImageIndex >= 0.0f)
        time = node->m_speedImageIndex * ratio;
    return Sequence_BringIntoLength(spriteSequence->m_loopmode, time, spriteSequence->m_length, nullptr);
}

// Turns the step from lastHead to head into two times on the sprite's own sequence and lets that
// sequence queue the keys between them.
void QueueGraphicSpriteEvents(TrackEvalNode* node, CSequenceInstance* instance, const CSprite* sprite,
                              CKeyFrameStore* store, int32_t key, const CSequence* playing, float head,
                              float lastHead, float direction)
{
    CSequence* s = sprite->sequence;
    // An image index set by a track, or a sprite with a single image, means that the head does not
    // run through the sprite's frames, so there is nothing to cross.
    if (s == nullptr || (node->m_valueFlags & EVAL_IMAGE_INDEX_SET) != 0 || key < 0 || sprite->num_subimages < 2)
        return;
    // The speed test also protects the division by the playing sequence's speed further down.
    if (s->m_tracks == nullptr || s->m_tracks->m_type != TRACK_SPRITE_FRAMES || playing->m_playbackSpeed == 0.0f)
        return;
    const float start = store->m_keyframes[key]->m_frame;
    const float duration = KeySpan(store, key, playing->m_length, 1.0f);
    // The ratio is sprite frames per frame of the playing sequence. A sprite speed of 15 with
    // speed type 0 in a sequence of speed 60 gives 0.25, so 8 sequence frames move the sprite by
    // 2.
    double ratio = s->m_playbackSpeed;
    if (s->m_playbackSpeedType != 0)
        ratio *= FrameTiming_GetSpeed();
    ratio /= double(playing->m_playbackSpeed);
    const float now = SpriteTime(node, s, head, start, duration, float(ratio));
    const float before = SpriteTime(node, s, lastHead, start, duration, float(ratio));
    s->QueueSpriteEvents(instance->m_index, double(g_Fps), 1.0f, direction, before, now);
}

void EvaluateGraphicTrack(TrackEvalNode* node, CSequenceInstance* instance, CSequenceBaseTrack* track,
                          const CSequence* playing, float head, float lastHead, float direction, bool changed)
{
    // Cleared first, so that the early returns below leave the node without a sprite instead of
    // with the one from the previous frame.
    node->m_spriteIndex = -1;
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    int32_t key = -1;
    CTrackKeyBase* data = KeyAtHead(store, head, playing->m_length, &key);
    if (data == nullptr || data->m_keyKind != KEY_GRAPHIC)
        return;
    const int32_t spriteIndex = static_cast<CGraphicTrackKey*>(data)->m_spriteIndex;
    if (!Sprite_Exists(spriteIndex))
        return;
    node->m_spriteIndex = spriteIndex;
    const CSprite* sprite = Sprite_Data(spriteIndex);
    if (sprite == nullptr)
        return;
    // The parameters (and so the origin) were reset only when the node was evaluated again: a
    // still head must not add the sprite's origin a second time.
    if (changed)
    {
        // An origin set by a parameter track takes the place of the sprite's; otherwise the
        // sprite's offset is added to what the node holds.
        if ((node->m_valueFlags & EVAL_XORIGIN_SET) == 0)
            node->m_xorigin += float(sprite->xoffset);
        if ((node->m_valueFlags & EVAL_YORIGIN_SET) == 0)
            node->m_yorigin += float(sprite->yoffset);
    }
    QueueGraphicSpriteEvents(node, instance, sprite, store, key, playing, head, lastHead, direction);
}

// Phase 0 adds the nested sequence's origin; phase 1 evaluates its tracks at the nested head.
void EvaluateSequenceTrack(CLayerSequenceElement* element, CSequence* playing, CSequenceInstance* instance,
                           TrackEvalNode* node, float head, float lastHead, float direction, float* world,
                           CSequenceBaseTrack* track, int phase, bool changed)
{
    // Both phases start by clearing the link, and phase 1 alone fills it in, so a node whose head
    // lies outside the nested keys ends without a sequence.
    node->m_sequence = nullptr;
    node->m_sequenceID = -1;
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    if (store == nullptr)
        return;
    const float s = playing->m_playbackSpeed;
    int32_t first[2], last[2];
    // A negative playback speed turns the direction round, and the speed itself is passed as a
    // magnitude.
    store->GetKeysInRange(playing->m_loopmode, first, last, false, false, std::fabs(s), playing->m_length, lastHead,
                          head, s < 0.0f ? -direction : direction);
    const float nestedDirection = lastHead > head ? -1.0f : 1.0f;
    // The span test below uses the whole frame: a key at frame 10 with a span of 0.5 is still
    // active at head 10.9, because 10 is less than 10.5.
    const float whole = std::trunc(head);
    for (int run = 0; run < 2; ++run)
    {
        if (first[run] < 0)
            continue;
        const int32_t step = last[run] >= first[run] ? 1 : -1;
        // The run includes both ends and may go downwards, so the loop has no condition and leaves
        // after handling last[run].
        for (int32_t k = first[run];; k += step)
        {
            Keyframe* keyframe = k < store->m_count ? store->m_keyframes[k] : nullptr;
            CTrackKeyBase* data = Keyframe_FirstKey(keyframe);
            CSequence* nested = data != nullptr && data->m_keyKind == KEY_SEQUENCE
                                    ? g_SequenceManager.GetSequence(static_cast<CSequenceTrackKey*>(data)->m_sequence)
                                    : nullptr;
            // A sequence that is already on the path is passed over; without this, a sequence that
            // contains itself through its tracks would recurse without end.
            if (nested != nullptr && !Sequence_IsOnPath(nested))
            {
                SequencePathStack_Push(keyframe);
                SequencePathStack_Push(data);
                SequencePathStack_Push(nested);
                const float start = keyframe->m_frame;
                const float duration = KeySpan(store, k, playing->m_length, 0.0f);
                if (start <= whole && whole < start + duration)
                {
                    if (phase == 0)
                    {
                        // Tied to changed for the same reason as the sprite's origin: the sum is
                        // applied once after the parameters were evaluated.
                        if (changed && (node->m_valueFlags & EVAL_XORIGIN_SET) == 0)
                            node->m_xorigin += nested->m_xorigin;
                        if (changed && (node->m_valueFlags & EVAL_YORIGIN_SET) == 0)
                            node->m_yorigin += nested->m_yorigin;
                    }
                    else
                    {
                        node->m_sequence = nested;
                        ObjectWriteBarrier(node, nested);
                        node->m_sequenceID = nested->m_index;
                        float ratio = 1.0f;
                        // Converts frames of the playing sequence into frames of the nested one.
                        // Speeds of 30 nested and 60 playing, with speed type 0, give 0.5; a
                        // playing speed of 0 keeps the ratio at 1 and avoids the division.
                        if (s != 0.0f)
                        {
                            ratio = nested->m_playbackSpeed;
                            if (playing->m_playbackSpeedType == 0)
                                ratio /= s;
                        }
                        // Holds a head inside the key's span and measures it from the key's start:
                        // with start 10, duration 20 and ratio 0.5, head 24 becomes 7.
                        auto local = [&](float h) {
                            const float c = h < start ? start : (h > start + duration ? start + duration : h);
                            return (c - start) * ratio;
                        };
                        float dir = nestedDirection;
                        const float nestedHead =
                            Sequence_BringIntoLength(nested->m_loopmode, local(head), nested->m_length, &dir);
                        // The last head gets a scratch direction, so the dir passed on is the one
                        // that the current head's call left behind.
                        float ignored = dir;
                        const float nestedLast =
                            Sequence_BringIntoLength(nested->m_loopmode, local(lastHead), nested->m_length, &ignored);
                        // The nested tracks hang their nodes below this node, and changed is
                        // passed as force so that they inherit again whenever this node was
                        // rebuilt.
                        Sequence_EvaluateTracks(element, nested, instance, &node->m_activeTracks, node, nestedHead,
                                                nestedLast, dir, world, track, nested->m_tracks, changed);
                    }
                }
                SequencePathStack_Pop();
                SequencePathStack_Pop();
                SequencePathStack_Pop();
            }
            if (k == last[run])
                break;
        }
    }
}
} // namespace

// The cursor points at the link that holds the next node, either the owner's first-child link or
// the previous node's sibling link. Nodes are therefore matched by their place among the walked
// tracks, and an empty link is filled with a new node.
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** cursor, ZVObjectBase* owner, float head, float lastHead,
                             float direction, float* world, CSequenceBaseTrack* parentTrack,
                             CSequenceBaseTrack* tracks, bool force)
{
    for (CSequenceBaseTrack* track = tracks; track != nullptr; track = track->m_nextSibling)
    {
        // Tracks in this type range get no node and do not advance the cursor. The comparison
        // relies on the order of the track type constants.
        if (track->m_type >= TRACK_REAL && track->m_type <= TRACK_STRING)
            continue;
        if (!track->IsEnabled())
            continue;
        // Pushed after the two skips above, so that a skipped track leaves the stack balanced.
        SequencePathStack_Push(track);
        TrackEvalNode* node = *cursor;
        if (node == nullptr)
        {
            TrackEvalNode* parent = owner != nullptr && owner->m_kind == OBJECT_KIND_TRACK_EVAL_NODE
                                        ? static_cast<TrackEvalNode*>(owner)
                                        : nullptr;
            node = parent != nullptr ? new TrackEvalNode(parent) : new TrackEvalNode();
            *cursor = node;
            ObjectWriteBarrier(owner, node);
        }
        node->m_track = track;
        ObjectWriteBarrier(node, track);
        // Moved on before the children are walked; they use a separate chain that starts at
        // m_activeTracks.
        cursor = &node->m_nextSibling;

        TrackEvalNode* parent = node->m_parent;
        // A still head skips the parameter, matrix and inheritance work. The flag is handed down
        // as force, because a rebuilt parent has new values for its children even when their own
        // head is the same.
        const bool changed = force || head != node->m_lastEvaluatedHead;
        if (changed)
        {
            // A bit is set when the parent did not evaluate the parameter or when it holds it. In
            // the low four bits, evaluated 0110 and held 0010 give 1011; a node without a parent
            // gets every bit.
            const uint32_t mask =
                parent == nullptr ? ~0u : (~parent->m_evaluatedParams) | parent->m_heldParams;
            SequenceTrack_EvaluateParameterTracks(track, node, mask, head, sequence->m_length);
            node->m_lastEvaluatedHead = head;
        }
        // Phase 0 has to come before BuildMatrix, which uses the origin it adds.
        if (track->m_type == TRACK_SEQUENCE)
            EvaluateSequenceTrack(element, sequence, instance, node, head, lastHead, direction, world, track, 0,
                                  changed);
        else if (track->m_type == TRACK_GRAPHIC)
            EvaluateGraphicTrack(node, instance, track, sequence, head, lastHead, direction, changed);
        if (changed)
        {
            node->BuildMatrix();
            if (parent != nullptr)
            {
                const CSequenceBaseTrack* above = parentTrack != nullptr ? parentTrack : parent->m_track;
                // The parent's matrix starts by moving back by its origin. Adding that origin here
                // cancels the move, so the child is placed relative to the parent's origin point;
                // trait bit 1 on the track above turns this off.
                if (above == nullptr || (above->m_traits & 1) == 0)
                {
                    float shift[16];
                    Matrix_Identity(shift);
                    shift[12] = parent->m_xorigin;
                    shift[13] = parent->m_yorigin;
                    Matrix_Multiply(node->m_matrix, node->m_matrix, shift);
                }
                Inherit(node, parent);
            }
        }
        float saved[16];
        memcpy(saved, world, sizeof saved);
        // Done even for a still head: the node's matrix is kept from the last evaluation, but the
        // world matrix handed in may have changed.
        Matrix_Multiply(world, node->m_matrix, saved);
        if (track->m_type == TRACK_AUDIO)
            Sequence_EvaluateAudioTrack(sequence, instance, node, world, head, lastHead, direction, track);
        else if (track->m_type == TRACK_INSTANCE)
            Sequence_EvaluateInstanceTrack(element, sequence, instance, node, world, head, track);
        else if (track->m_type == TRACK_SEQUENCE)
            EvaluateSequenceTrack(element, sequence, instance, node, head, lastHead, direction, world, track, 1,
                                  changed);
        if (track->m_tracks != nullptr)
            Sequence_EvaluateTracks(element, sequence, instance, &node->m_activeTracks, node, head, lastHead,
                                    direction, world, track, track->m_tracks, changed);
        // Children and content have used the combined matrix by now; the next sibling must start
        // from the parent's.
        memcpy(world, saved, sizeof saved);
        SequencePathStack_Pop();
    }
}
