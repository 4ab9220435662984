/*
 * Draws a sequence element by walking the playing sequence's track list next to a parallel list of
 * evaluation nodes, and recurses into child tracks and nested sequences. Layer_DrawSequence sets
 * up the element's matrix and starts the walk, and Seq_DrawTracks hands each visible track to the
 * drawer for its type. Three pieces of shared state run through the recursion: the world matrix,
 * the sequence path stack and the clip stack. Each is changed through a scope object or a push and
 * pop pair, so an early return or an unwinding error leaves them as they were when the element
 * ends.
 */
#include "Files/Room/Draw/Room_DrawSequence.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/TStringList.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_TextLayout.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Numbers.h"
#include "Files/TimeLine/TimeLine_ClipMask.h"
#include "Files/TimeLine/TimeLine_EvalNode.h"
#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_Playback.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Files/TimeLine/TimeLine_Track.h"

namespace
{
// Stencil compare and operation numbers of the render-state manager.
constexpr int32_t kCompareEqual = 3;
constexpr int32_t kStencilKeep = 1, kStencilIncrement = 7, kStencilDecrement = 8;

// The clip stack: one record per open level, and the states in force before the first.
std::vector<ClipMaskRenderState> s_clipLevels;
// Holds meaningful values only while a level is open. ApplyPass reads it at every depth, so nested
// levels still follow the states the room had before the first clip.
ClipMaskRenderState s_savedStates;

// The sub type must lie in 0..31, since a shift by 32 or more is undefined for a 32-bit value.
constexpr uint32_t Bit(int32_t subType) { return 1u << uint32_t(subType); }

// The index can come from two places, a flag on the node or a parameter evaluated for it, and
// either is enough to override the timed frame in GraphicFrame.
bool ImageIndexSet(const TrackEvalNode* node)
{
    return (node->m_valueFlags & EVAL_IMAGE_INDEX_SET) != 0 || (node->m_evaluatedParams & Bit(SUBTYPE_IMAGE_INDEX)) != 0;
}
bool ImageSpeedSet(const TrackEvalNode* node)
{
    return (node->m_valueFlags & EVAL_IMAGE_SPEED_SET) != 0 || (node->m_evaluatedParams & Bit(SUBTYPE_IMAGE_SPEED)) != 0;
}

// The world matrix kept on entry and put back on exit, also when a script error unwinds.
class WorldScope
{
  public:
    // The factor goes in front of the kept matrix, so it acts in local space and nested scopes
    // compose from the innermost track outwards. Each change of the world matrix is paired with
    // MarkViewBoundsDirty; a new place that sets the matrix needs the same pair.
    explicit WorldScope(const float* factor)
    {
        Graphics_GetMatrix(MATRIX_WORLD, m_saved);
        float next[16];
        Matrix_Multiply(next, factor, m_saved);
        Graphics_SetMatrix(MATRIX_WORLD, next);
        MarkViewBoundsDirty();
    }
    // Identity in place of the kept matrix.
    WorldScope()
    {
        Graphics_GetMatrix(MATRIX_WORLD, m_saved);
        float identity[16];
        Matrix_Identity(identity);
        Graphics_SetMatrix(MATRIX_WORLD, identity);
        MarkViewBoundsDirty();
    }
    ~WorldScope()
    {
        Graphics_SetMatrix(MATRIX_WORLD, m_saved);
        MarkViewBoundsDirty();
    }
    // A copy would put the kept matrix back a second time, at a moment when another scope may own
    // the world matrix.
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;

  private:
    float m_saved[16];
};

// Pushes on the track path for its lifetime.
class PathEntry
{
  public:
    // Entries have to come off in the reverse order of their pushes, which holds as long as these
    // objects are plain locals. The path is also the lookup key for instances in
    // DrawInstanceTrack, so the order of pushes is part of its meaning.
    explicit PathEntry(ZVObjectBase* object) { SequencePathStack_Push(object); }
    ~PathEntry() { SequencePathStack_Pop(); }
    PathEntry(const PathEntry&) = delete;
    PathEntry& operator=(const PathEntry&) = delete;
};

// The key at the head and its span (stretched keys reach the next key, less trim).
Keyframe* KeyAt(CKeyFrameStore* store, float head, float length, float trim, float* start, float* span)
{
    // With no store or no key at the head the result is null and start and span are left
    // untouched, so callers give them values first.
    const int32_t index = store != nullptr ? store->FindKeyAt(head, length) : -1;
    if (index < 0) return nullptr;
    Keyframe* key = store->m_keyframes[index];
    *start = key->m_frame;
    if (!key->m_stretch)
        *span = key->m_length;
    else
    {
        // The last key stretches to the sequence's length. With keys at 10 and 25, a trim of 1
        // gives the first a span of 14 and a trim of 0 gives 15.
        const float next = index + 1 < store->m_count ? store->m_keyframes[index + 1]->m_frame : length;
        *span = next - key->m_frame - trim;
    }
    return key;
}

float Clamp(float v, float low, float high)
{
    return v < low ? low : (v > high ? high : v);
}

int32_t ToInt(float v)
{
    // A plain cast of a NaN or of a float outside the int range is undefined, so the conversion
    // goes through the number helper.
    return Number_ToInt32(double(v));
}

// Element colour times the node's multiply plus add, per channel; alpha as a factor 0..1.
uint32_t NodeColour(const TrackEvalNode* node, uint32_t colour)
{
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k)
    {
        const float c = float((colour >> (8 * k)) & 0xFFu);
        // Multiply and add are summed before they scale the channel. A channel of 200 with
        // multiply 0.5 and add 0.25 becomes 150; with 1 and 1 it reaches 400 and is cut to 255.
        float v = c * (node->m_colourMultiply[k] + node->m_colourAdd[k]);
        // Written as a negated comparison so that a NaN also becomes 0 before the cast to an
        // unsigned integer.
        if (!(v > 0.0f)) v = 0.0f;
        if (v > 255.0f) v = 255.0f;
        out |= uint32_t(v) << (8 * k);
    }
    return out;
}
float NodeAlpha(const TrackEvalNode* node, float alpha)
{
    const float a = (node->m_colourMultiply[3] + node->m_colourAdd[3]) * alpha;
    // A NaN fails the first comparison and gives 0, so the result stays within 0..1.
    return a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
}

// The frame a graphic key shows of its sprite.
int32_t GraphicFrame(const TrackEvalNode* node, const CSprite* sprite, const CSequence* outer, float head,
                     float lastHead, float start, float span)
{
    const int32_t count = sprite->num_subimages;
    if (count < 2) return 0;
    // An explicit index wins over all timing and is clamped, not wrapped: 7 on a sprite of 4
    // frames shows frame 3.
    if (ImageIndexSet(node))
    {
        const int32_t index = ToInt(node->m_imageindex);
        return index < 0 ? 0 : (index > count - 1 ? count - 1 : index);
    }
    // Time is counted from the key's start and held at its ends. For a stretched key at 10 with
    // span 14, a head of 24.5 counts as 14.
    float p = Clamp(head, start, start + span) - start;
    const CSequence* own = sprite->sequence;
    const float outerSpeed = outer->m_playbackSpeed;
    double u;
    if (own != nullptr)
    {
        // The factor turns frames of the outer sequence into frames of the sprite's own one. An
        // own speed of 30 inside an outer speed of 60 gives 0.5, so 10 outer frames advance the
        // sprite by 5. The zero test keeps the division defined.
        u = outerSpeed != 0.0f ? double(own->m_playbackSpeed) / double(outerSpeed) : 1.0;
        if (own->m_playbackSpeedType == 1) u *= FrameTiming_GetSpeed();
    }
    else
    {
        // A sprite without its own sequence uses its frame speed, and a speed of 0 counts as one
        // image per outer frame. With frame type 0, speed 15 and outer speed 60 the factor is
        // 0.25, so 20 frames into the key the position is 5.
        u = sprite->frame_speed == 0.0f ? 1.0 : double(sprite->frame_speed);
        if (sprite->frame_type == 0 && sprite->frame_speed != 0.0f && outerSpeed != 0.0f) u /= double(outerSpeed);
    }
    p = float(double(p) * u);
    if (ImageSpeedSet(node)) p *= node->m_imagespeed;
    if (own != nullptr)
    {
        // A head that has not moved counts as running forward.
        float direction = head >= lastHead ? 1.0f : -1.0f;
        bool finished = false, wrapped = false;
        CSequence::WrapHeadPosition(own, &p, &direction, &finished, &wrapped);
        CSequenceBaseTrack* first = own->m_tracks;
        if (first == nullptr || first->m_type != TRACK_SPRITE_FRAMES) return 0;
        CKeyFrameStore* store = first->GetLinkedKeyframeStore();
        // The wrapped position is looked up among the sprite's frame keys, so images may have
        // different lengths and the image number comes from the key, not from the position.
        const int32_t index = store != nullptr ? store->FindKeyAt(p, own->m_length) : -1;
        if (index < 0) return -1;
        const CTrackKeyBase* data = Keyframe_FirstKey(store->m_keyframes[index]);
        return data != nullptr && data->m_keyKind == KEY_SPRITE_FRAMES
                   ? static_cast<const CSpriteFramesTrackKey*>(data)->m_imageIndex
                   : -1;
    }
    // The remainder loops the images: position 5 of 4 images shows image 1. In C++ the remainder
    // of a negative number is not positive, as with a negative image speed, so -1 is moved up to
    // 3.
    const int32_t frame = ToInt(p) % count;
    return frame < 0 ? frame + count : frame;
}

void DrawGraphicTrack(const SequenceDrawContext& c, TrackEvalNode* node, CSequenceBaseTrack* track,
                      CSequence* sequence, float head, float lastHead)
{
    float start = 0.0f, span = 0.0f;
    // The trim of 1 ends a stretched key one frame before the next key starts, which is the last
    // position GraphicFrame lets the head reach.
    Keyframe* key = KeyAt(track->GetLinkedKeyframeStore(), head, sequence->m_length, 1.0f, &start, &span);
    const CTrackKeyBase* data = Keyframe_FirstKey(key);
    if (data == nullptr || data->m_keyKind != KEY_GRAPHIC) return;
    const int32_t spriteIndex = static_cast<const CGraphicTrackKey*>(data)->m_spriteIndex;
    if (!Sprite_Exists(spriteIndex)) return;
    CSprite* sprite = Sprite_Data(spriteIndex);
    if (sprite == nullptr) return;
    const int32_t frame = GraphicFrame(node, sprite, sequence, head, lastHead, start, span);
    const uint32_t colour = NodeColour(node, c.element->m_colour);
    const float alpha = NodeAlpha(node, c.element->m_alpha);
    // The layer offset is added to the sprite's position here, since the element's matrix holds
    // only the element's own position. Without a layer it is zero.
    const float lx = c.layer != nullptr ? c.layer->m_x : 0.0f;
    const float ly = c.layer != nullptr ? c.layer->m_y : 0.0f;
    float ox = float(sprite->xoffset), oy = float(sprite->yoffset);
    if (sprite->EnabledNineSlice() != nullptr)
    {
        // Nine slices keep their corners at pixel size: the world's scale moves into the draw.
        float world[16];
        Graphics_GetMatrix(MATRIX_WORLD, world);
        // The scales are the lengths of the matrix's first two rows, so they come out right under
        // rotation too, but always positive; a mirroring stays in the matrix.
        const float sx = std::sqrt(world[0] * world[0] + world[1] * world[1]);
        const float sy = std::sqrt(world[4] * world[4] + world[5] * world[5]);
        // Scales within 0.001 of 1 take the plain draw below, and so does a zero scale, which
        // could not be divided out.
        if ((std::fabs(sx - 1.0f) > 0.001f || std::fabs(sy - 1.0f) > 0.001f) && sx > 0.0f && sy > 0.0f)
        {
            float unscaled[16];
            memcpy(unscaled, world, sizeof unscaled);
            for (int i = 0; i < 4; ++i)
            {
                // Dividing the rows leaves rotation and translation in place. With a world scale
                // of 2 and an offset of 16, the sprite is then drawn at 32 with scale 2.
                unscaled[i] /= sx;
                unscaled[4 + i] /= sy;
            }
            Graphics_SetMatrix(MATRIX_WORLD, unscaled);
            MarkViewBoundsDirty();
            sprite->DrawExt(float(frame), ox * sx + lx, oy * sy + ly, sx, sy, 0.0f, colour, alpha);
            // Put back by hand for the normal path. If the draw unwinds, the track's own
            // WorldScope in Seq_DrawTracks still restores the matrix from before the track.
            Graphics_SetMatrix(MATRIX_WORLD, world);
            MarkViewBoundsDirty();
            return;
        }
    }
    sprite->DrawExt(float(frame), ox + lx, oy + ly, 1.0f, 1.0f, 0.0f, colour, alpha);
}

void DrawSequenceTrack(const SequenceDrawContext& c, TrackEvalNode* node, CSequenceBaseTrack* track,
                       CSequence* sequence, float head, float lastHead)
{
    float start = 0.0f, span = 0.0f;
    Keyframe* key = KeyAt(track->GetLinkedKeyframeStore(), head, sequence->m_length, 0.0f, &start, &span);
    CTrackKeyBase* data = Keyframe_FirstKey(key);
    if (data == nullptr || data->m_keyKind != KEY_SEQUENCE) return;
    CSequence* nested = g_SequenceManager.GetSequence(static_cast<CSequenceTrackKey*>(data)->m_sequence);
    // A sequence met again on its own path (damaged data or a script-made key) is not entered.
    if (nested == nullptr || Sequence_IsOnPath(nested)) return;
    // The path test above has to come before these pushes, or the nested sequence would find
    // itself. The root sequence is on the path as well, pushed by Layer_DrawSequence, so a loop
    // back to it is caught too.
    PathEntry keyEntry(key), dataEntry(data), nestedEntry(nested);
    const float whole = std::trunc(head);
    // The whole frame decides whether the key is active. A key at 10 with span 5 is entered at
    // 14.9 and left at 15.
    if (!(whole >= start && whole < start + span)) return;
    MarkViewBoundsDirty();
    // The position is held at the start of the key's last frame: in a key at 10 with span 5, heads
    // of 14 and 14.9 both give 4.
    const float p = Clamp(head, start, start + span - 1.0f) - start;
    const float q = Clamp(lastHead, start, start + span - 1.0f) - start;
    float r = 1.0f;
    const float outerSpeed = sequence->m_playbackSpeed;
    if (outerSpeed != 0.0f)
    {
        // The rate scales the key's time to the nested sequence. A nested speed of 30 under an
        // outer speed of 60, with speed type 0, gives 0.5, so 10 frames into the key the nested
        // head is at 5. An outer speed of 0 leaves the rate at 1.
        r = nested->m_playbackSpeed;
        if (sequence->m_playbackSpeedType == 0) r /= outerSpeed;
    }
    if (ImageSpeedSet(node)) r *= node->m_imagespeed;
    float nestedHead = p * r;
    float direction = head >= lastHead ? 1.0f : -1.0f;
    bool finished = false, wrapped = false;
    CSequence::WrapHeadPosition(nested, &nestedHead, &direction, &finished, &wrapped);
    // The nested tracks pair with this node's active tracks, and the world matrix already holds
    // this track's transform. The nested sequence's origin is not applied here.
    Seq_DrawTracks(c, node->m_activeTracks, nested->m_tracks, nested, nestedHead, q * r, direction);
}

// ---- Clip masks ----

ClipMaskRenderState Keep()
{
    return ClipMaskRenderState();
}

// The states of one pass of level depth: the mask written (from depth - 1 up to depth), the
// subject drawn where the stencil holds depth, or the mask taken back down.
enum class ClipPass
{
    Mask,
    Subject,
    Erase,
};
void ApplyPass(int32_t depth, ClipPass pass)
{
    // Starts from a default record, and each pass fills in only the fields it means to change.
    ClipMaskRenderState s = Keep();
    s.stencilFunc = kCompareEqual;
    const bool alphaWasOff = s_savedStates.alphaTestEnable == 0;
    switch (pass)
    {
    case ClipPass::Mask:
    case ClipPass::Erase:
        // Testing for equality makes each pixel count once however often the mask covers it. At
        // depth 2 the mask raises 1 to 2, and a second overlapping sprite finds 2 and fails. It
        // also keeps an inner mask inside the outer one, because only pixels already at 1 can
        // rise. Erase takes 2 back to 1 in the same way.
        s.stencilRef = pass == ClipPass::Mask ? depth - 1 : depth;
        s.stencilPass = pass == ClipPass::Mask ? kStencilIncrement : kStencilDecrement;
        // The mask must leave no trace in colour or depth, only in the stencil.
        s.colourWriteEnable = 0;
        s.zWriteEnable = 0;
        // Only the visible pixels of a mask count.
        if (alphaWasOff)
        {
            s.alphaTestEnable = 1;
            s.alphaTestRef = 0;
            s.alphaTestFunc = 5;
        }
        break;
    case ClipPass::Subject:
        s.stencilRef = depth;
        s.stencilPass = kStencilKeep;
        // Colour and depth writes go back to the room's own settings instead of simply on, so a
        // room that has some of them off keeps that inside a clip.
        s.colourWriteEnable = s_savedStates.colourWriteEnable;
        s.zWriteEnable = s_savedStates.zWriteEnable;
        if (alphaWasOff)
        {
            s.alphaTestEnable = 0;
            s.alphaTestRef = s_savedStates.alphaTestRef;
            s.alphaTestFunc = s_savedStates.alphaTestFunc;
        }
        break;
    }
    s.Apply();
}

// Opens a level: the outermost saves the states first and turns the stencil on.
void PushClip()
{
    // Only the outermost level may save. At a deeper level the current states are those of the
    // outer clip, and saving them would lose the room's.
    if (s_clipLevels.empty())
    {
        ClipMaskRenderState& r = s_savedStates;
        r.stencilRef = GetRenderState(RS_STENCILREF);
        r.stencilEnable = GetRenderState(RS_STENCILENABLE);
        r.stencilFunc = GetRenderState(RS_STENCILFUNC);
        r.stencilPass = GetRenderState(RS_STENCILPASS);
        r.colourWriteEnable = GetRenderState(RS_COLORWRITEENABLE);
        r.zWriteEnable = GetRenderState(RS_ZWRITEENABLE);
        r.alphaTestEnable = GetRenderState(RS_ALPHATESTENABLE);
        r.alphaTestRef = GetRenderState(RS_ALPHAREF);
        r.alphaTestFunc = GetRenderState(RS_ALPHAFUNC);
        SetRenderState(RS_STENCILENABLE, 1);
    }
    ClipMaskRenderState level = Keep();
    // Depths count from 1. The first mask tests for 0, so the scheme relies on the stencil being 0
    // wherever the element draws.
    level.stencilRef = int32_t(s_clipLevels.size()) + 1;
    s_clipLevels.push_back(level);
}

// Closes a level: the one outside it draws its subject again, or the saved states come back.
void PopClip()
{
    if (s_clipLevels.empty()) return;
    // The level must be gone before the size is read, so that the size is the depth of the level
    // outside. Only states are set here; the rest of the outer subject's tracks then draw under
    // them.
    s_clipLevels.pop_back();
    if (s_clipLevels.empty())
        s_savedStates.Apply();
    else
        ApplyPass(int32_t(s_clipLevels.size()), ClipPass::Subject);
}

// Everything the clip stack still holds given back (an error or an early return inside a track).
void CloseAllClips()
{
    if (s_clipLevels.empty()) return;
    s_clipLevels.clear();
    s_savedStates.Apply();
}

// A mask or subject track together with its evaluation node, because the two lists have to be
// walked in step to pair them.
struct ClipPart
{
    CSequenceBaseTrack* track = nullptr;
    TrackEvalNode* node = nullptr;
};

// Does for a mask or subject what Seq_DrawTracks does for other tracks: path entry, node matrix,
// then children. The path is thus the same as in an ordinary walk, which the instance lookup
// depends on.
void DrawPart(const SequenceDrawContext& c, const ClipPart& part, CSequence* sequence, float head, float lastHead,
              float direction)
{
    PathEntry entry(part.track);
    WorldScope world(part.node->m_matrix);
    Seq_DrawTracks(c, part.node->m_activeTracks, part.track->m_tracks, sequence, head, lastHead, direction);
}

void DrawClipMaskTrack(const SequenceDrawContext& c, TrackEvalNode* node, CSequenceBaseTrack* track,
                       CSequence* sequence, float head, float lastHead, float direction)
{
    ClipPart mask, subject;
    TrackEvalNode* n = node->m_activeTracks;
    // Stops as soon as both parts are found. If two masks come before the subject, the later one
    // replaces the first.
    for (CSequenceBaseTrack* t = track->m_tracks; t != nullptr && (mask.track == nullptr || subject.track == nullptr);
         t = t->m_nextSibling)
    {
        // Uses the same skip rule as Seq_DrawTracks. Skipped tracks have no node, so advancing the
        // node for them would pair every later track with the wrong one.
        if ((t->m_type >= TRACK_REAL && t->m_type <= TRACK_STRING) || !t->IsEnabled()) continue;
        if (t->m_type == TRACK_CLIP_MASK_MASK) mask = {t, n};
        if (t->m_type == TRACK_CLIP_MASK_SUBJECT) subject = {t, n};
        if (n != nullptr) n = n->m_nextSibling;
    }
    const bool haveMask = mask.track != nullptr && mask.node != nullptr && mask.track->IsVisible();
    const bool haveSubject = subject.track != nullptr && subject.node != nullptr && subject.track->IsVisible();
    if (!haveMask || !haveSubject)
    {
        // Nothing to clip with or nothing to clip: what is there is drawn as it is.
        if (haveMask) DrawPart(c, mask, sequence, head, lastHead, direction);
        if (haveSubject) DrawPart(c, subject, sequence, head, lastHead, direction);
        return;
    }
    PushClip();
    // Read after the push, so it is the new level's own depth and is at least 1.
    const int32_t depth = int32_t(s_clipLevels.size());
    ApplyPass(depth, ClipPass::Mask);
    DrawPart(c, mask, sequence, head, lastHead, direction);
    ApplyPass(depth, ClipPass::Subject);
    DrawPart(c, subject, sequence, head, lastHead, direction);
    ApplyPass(depth, ClipPass::Erase);
    // The mask is drawn a second time with the same head and nodes, so that it covers the same
    // pixels and lowers exactly those it raised. The stencil is then ready for the next clip at
    // this depth.
    DrawPart(c, mask, sequence, head, lastHead, direction);
    PopClip();
}

// ---- Instances and text ----

void DrawInstanceTrack(const SequenceDrawContext& c, CSequenceBaseTrack* track, CSequence* sequence, float head)
{
    float start = 0.0f, span = 0.0f;
    Keyframe* key = KeyAt(track->GetLinkedKeyframeStore(), head, sequence->m_length, 0.0f, &start, &span);
    if (key == nullptr) return;
    PathEntry keyEntry(key);
    CSequenceInstance* instance = g_SequenceManager.GetInstance(c.element->m_instanceId);
    if (instance == nullptr) return;
    // The instances stand at their own room positions.
    WorldScope world;
    // The channels are an open table walked by slot, so empty slots have to be skipped.
    for (int32_t b = 0; key->m_channels != nullptr && b < key->m_channels->m_capacity; ++b)
    {
        const auto& slot = key->m_channels->m_elements[b];
        if (slot.hash <= 0 || slot.value == nullptr) continue;
        PathEntry dataEntry(slot.value);
        // The instance is found by the whole path down to this key's data, so the same track
        // reached through two different nested keys can own two instances. The push just above
        // must come before the lookup.
        const auto* entry = instance->m_trackInstances.FindEntry(SequencePathStack_Current());
        if (entry == nullptr || entry->value.instanceId < 0) continue;
        CInstance* drawn = Instance_FindById(entry->value.instanceId);
        if (drawn == nullptr || drawn->m_pObject == nullptr) continue;
        const uint32_t flags = drawn->m_instFlags;
        // Hidden, marked and deactivated instances are skipped one by one, so the remaining
        // channels are still drawn. That is also why the result of Layer_DrawInstance is not
        // needed.
        if ((flags & IF_VISIBLE) == 0 || (flags & (IF_MARKED | IF_DEACTIVATED)) != 0) continue;
        Layer_DrawInstance(drawn);
    }
}

// The frame quad of clipped text: (0, 0) to (width + 1, height + 1) at the draw depth.
void DrawFrameQuad(float width, float height)
{
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, g_WhiteTextureGL, 24, 4));
    if (v == nullptr) return;
    // Strip order: top left, bottom left, top right, bottom right. A frame of 100 by 40 covers
    // 0..101 by 0..41.
    const float xs[4] = {0.0f, 0.0f, width + 1.0f, width + 1.0f};
    const float ys[4] = {0.0f, height + 1.0f, 0.0f, height + 1.0f};
    for (int i = 0; i < 4; ++i)
        v[i] = VertexPCT{0.0f, 0.0f, 0xFFFFFFFFu, xs[i], ys[i], g_DrawDepth};
}

// The draw font, colour and alpha of the room, kept around a text key.
class TextStateScope
{
  public:
    // The members are read on construction, so the scope has to exist before the first change of
    // font, colour or alpha.
    TextStateScope() : m_font(GetDrawFont()), m_colour(GetDrawColour()), m_alpha(GetDrawAlpha()) {}
    ~TextStateScope()
    {
        SetDrawFont(m_font);
        SetDrawColour(m_colour);
        SetDrawAlpha(m_alpha);
    }
    TextStateScope(const TextStateScope&) = delete;
    TextStateScope& operator=(const TextStateScope&) = delete;

  private:
    int32_t m_font;
    uint32_t m_colour;
    double m_alpha;
};

class TimingScope
{
  public:
    TimingScope() { TimingBar_Push(0xFFFF00u, "Text"); }
    ~TimingScope() { TimingBar_Pop(); }
    TimingScope(const TimingScope&) = delete;
    TimingScope& operator=(const TimingScope&) = delete;
};

void DrawTextTrack(const SequenceDrawContext& c, TrackEvalNode* node, CSequenceBaseTrack* track, CSequence* sequence,
                   float head)
{
    float start = 0.0f, span = 0.0f;
    Keyframe* key = KeyAt(track->GetLinkedKeyframeStore(), head, sequence->m_length, 0.0f, &start, &span);
    const CTrackKeyBase* data = Keyframe_FirstKey(key);
    if (data == nullptr || data->m_keyKind != KEY_TEXT) return;
    const auto* text = static_cast<const CTextTrackKey*>(data);
    if (text->m_text == nullptr) return;
    TextStateScope kept;
    SetDrawFont(text->m_fontIndex);
    SetDrawColour(NodeColour(node, c.element->m_colour));
    const float a = (node->m_colourMultiply[3] + node->m_colourAdd[3]) * c.element->m_alpha;
    // Only the upper end is limited here, unlike in NodeAlpha.
    SetDrawAlpha(a < 1.0f ? double(a) : 1.0);
    const bool sized = (node->m_evaluatedParams & Bit(SUBTYPE_FRAME_SIZE)) != 0;
    const float frameWidth = sized ? node->m_frameSizeX : -1.0f;
    const float frameHeight = sized ? node->m_frameSizeY : -1.0f;
    // A parameter that was not evaluated for this node counts as 0, whatever its field holds.
    const auto param = [&](int32_t subType, float value) {
        return (node->m_evaluatedParams & Bit(subType)) != 0 ? value : 0.0f;
    };
    const float tracking = param(SUBTYPE_CHARACTER_SPACING, node->m_characterSpacing);
    const float lineSpacing = param(SUBTYPE_LINE_SPACING, node->m_lineSpacing);
    const float paragraphSpacing = param(SUBTYPE_PARAGRAPH_SPACING, node->m_paragraphSpacing);
    TimingScope timing;
    SelectDrawFont();
    // The layout changes the text in place; the key keeps its own.
    std::string copy(text->m_text);
    TStringList lines;
    float width = 0.0f, height = 0.0f;
    // The layout uses the draw font, so the font has to be set and selected before this call. The
    // measured width and height come back for the clip test below.
    LayoutTextLines(copy.data(), &lines, ToInt(frameWidth), ToInt(frameHeight), text->m_alignment, text->m_wrap,
                    tracking, lineSpacing, paragraphSpacing, &width, &height);
    // Up to 2 units of overhang are tolerated: in a frame 100 wide, text measuring 102 is drawn
    // directly and 103 is clipped. This spares the three stencil passes for text that all but
    // fits.
    const bool clipped = text->m_wrap && (width > frameWidth + 2.0f || height > frameHeight + 2.0f);
    if (!clipped)
    {
        DrawTextLines(&lines, 0.0f, 0.0f, tracking);
        return;
    }
    PushClip();
    const int32_t depth = int32_t(s_clipLevels.size());
    ApplyPass(depth, ClipPass::Mask);
    DrawFrameQuad(frameWidth, frameHeight);
    ApplyPass(depth, ClipPass::Subject);
    DrawTextLines(&lines, 0.0f, 0.0f, tracking);
    ApplyPass(depth, ClipPass::Erase);
    DrawFrameQuad(frameWidth, frameHeight);
    PopClip();
}

// The walk's state put back when an element ends, however it ends.
class ElementScope
{
  public:
    // Remembers the path depth on entry. The destructor only ever shortens the path to it, so
    // entries made before this element stay.
    ElementScope() : m_pathCount(g_SequencePathStack.count) {}
    ~ElementScope()
    {
        if (g_SequencePathStack.count > m_pathCount) g_SequencePathStack.count = m_pathCount;
        CloseAllClips();
    }
    ElementScope(const ElementScope&) = delete;
    ElementScope& operator=(const ElementScope&) = delete;

  private:
    int32_t m_pathCount;
};
} // namespace

int32_t Seq_ClipDepth()
{
    return int32_t(s_clipLevels.size());
}

void Layer_DrawSequence(const float* area, const CLayer* layer, const CLayerSequenceElement* element)
{
    if (element == nullptr) return;
    CSequenceInstance* instance = g_SequenceManager.GetInstance(element->m_instanceId);
    // An instance without root nodes has nothing to place its tracks with, so nothing is drawn.
    if (instance == nullptr || instance->m_rootNodes == nullptr) return;
    CSequence* sequence = g_SequenceManager.GetSequence(instance->m_sequence);
    if (sequence == nullptr) return;
    const SequenceDrawContext context{area, layer, element};
    // Declared before the matrix and path scopes, so it is destroyed after them and has the last
    // word on the path and the clip states.
    ElementScope scope;
    const auto walk = [&] {
        PathEntry entry(sequence);
        Seq_DrawSequence(context, instance->m_rootNodes, sequence, false, instance->m_headPosition,
                         instance->m_lastHeadPosition, instance->m_headDirection);
    };
    // An element at the origin without scale or rotation needs no matrix change, so the walk
    // starts directly.
    if (element->m_x == 0.0f && element->m_y == 0.0f && element->m_angle == 0.0f && element->m_xscale == 1.0f &&
        element->m_yscale == 1.0f)
    {
        walk();
        return;
    }
    float e[16], factor[16];
    Matrix_Identity(e);
    e[0] = element->m_xscale;
    e[5] = element->m_yscale;
    Matrix_BuildRotationZ(factor, element->m_angle);
    // Scale, rotation and translation are joined in that order, so the element's position is
    // neither scaled nor turned. The output is also the first factor, which Matrix_Multiply has to
    // allow.
    Matrix_Multiply(e, e, factor);
    Matrix_Identity(factor);
    factor[12] = element->m_x;
    factor[13] = element->m_y;
    Matrix_Multiply(e, e, factor);
    WorldScope world(e);
    walk();
}

void Seq_DrawSequence(const SequenceDrawContext& context, TrackEvalNode* node, CSequence* sequence, bool nested,
                      float head, float lastHead, float direction)
{
    if (nested || (sequence->m_xorigin == 0.0f && sequence->m_yorigin == 0.0f))
    {
        Seq_DrawTracks(context, node, sequence->m_tracks, sequence, head, lastHead, direction);
        return;
    }
    float shift[16];
    Matrix_Identity(shift);
    // Moves the sequence's origin onto the element's position: with an origin of (50, 20), the
    // point (50, 20) of the sequence lands there, and scale and rotation turn about it.
    shift[12] = -sequence->m_xorigin;
    shift[13] = -sequence->m_yorigin;
    WorldScope world(shift);
    Seq_DrawTracks(context, node, sequence->m_tracks, sequence, head, lastHead, direction);
}

void Seq_DrawTracks(const SequenceDrawContext& context, TrackEvalNode* node, CSequenceBaseTrack* tracks,
                    CSequence* sequence, float head, float lastHead, float direction)
{
    for (CSequenceBaseTrack* track = tracks; track != nullptr; track = track->m_nextSibling)
    {
        // Parameter and disabled tracks were given no node by the evaluation.
        if ((track->m_type >= TRACK_REAL && track->m_type <= TRACK_STRING) || !track->IsEnabled()) continue;
        TrackEvalNode* own = node;
        // The node advances before the visibility test, because hidden tracks do have a node. For
        // a graphic track, a parameter track, a hidden track and a text track there are three
        // nodes, and the text track takes the third.
        if (node != nullptr) node = node->m_nextSibling;
        if (!track->IsVisible()) continue;
        PathEntry entry(track);
        // Mask and subject tracks are left to DrawClipMaskTrack. The child walk below reaches them
        // again under their clip track, and without this test they would be drawn a second time,
        // unclipped.
        if (own == nullptr || track->m_type == TRACK_CLIP_MASK_MASK || track->m_type == TRACK_CLIP_MASK_SUBJECT)
            continue;
        WorldScope world(own->m_matrix);
        switch (track->m_type)
        {
        case TRACK_GRAPHIC: DrawGraphicTrack(context, own, track, sequence, head, lastHead); break;
        case TRACK_SEQUENCE: DrawSequenceTrack(context, own, track, sequence, head, lastHead); break;
        case TRACK_CLIP_MASK: DrawClipMaskTrack(context, own, track, sequence, head, lastHead, direction); break;
        case TRACK_INSTANCE: DrawInstanceTrack(context, track, sequence, head); break;
        case TRACK_TEXT: DrawTextTrack(context, own, track, sequence, head); break;
        default: break;
        }
        // Children are drawn after their parent, with its matrix and path entry still in force, so
        // they inherit its transform.
        if (track->m_tracks != nullptr)
            Seq_DrawTracks(context, own->m_activeTracks, track->m_tracks, sequence, head, lastHead, direction);
    }
}
