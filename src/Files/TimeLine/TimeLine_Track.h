// Sequence tracks: the track tree of a sequence, its tags (invisible, disabled, linked), the global
// track-id map that links resolve through, and the parameter tracks that sample their keyframes
// into rows of (time, value) pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/TimeLine/TimeLine_Keyframe.h"
#include "Files/TimeLine/TimeLine_SequenceMaps.h"

class CAnimCurve;

enum SequenceTrackType : int32_t
{
    TRACK_GRAPHIC = 1,
    TRACK_AUDIO = 2,
    TRACK_REAL = 3,
    TRACK_COLOUR = 4,
    TRACK_BOOL = 5,
    TRACK_STRING = 6,
    TRACK_SEQUENCE = 7,
    TRACK_CLIP_MASK = 8,
    TRACK_CLIP_MASK_MASK = 9,
    TRACK_CLIP_MASK_SUBJECT = 10,
    TRACK_GROUP = 11,
    TRACK_SPRITE_FRAMES = 13,
    TRACK_INSTANCE = 14,
    TRACK_TEXT = 17,
};

enum TrackSubType : int32_t
{
    SUBTYPE_NONE = 0,
    SUBTYPE_GAIN = 5,
    SUBTYPE_PITCH = 6,
    SUBTYPE_FALLOFF = 7,
    SUBTYPE_ROTATION = 8,
    SUBTYPE_BLEND_ADD = 9,
    SUBTYPE_BLEND_MULTIPLY = 10,
    SUBTYPE_MASK = 12,
    SUBTYPE_SUBJECT = 13,
    SUBTYPE_POSITION = 14,
    SUBTYPE_SCALE = 15,
    SUBTYPE_ORIGIN = 16,
    SUBTYPE_IMAGE_SPEED = 17,
    SUBTYPE_IMAGE_INDEX = 18,
    SUBTYPE_FRAME_SIZE = 20,
    SUBTYPE_CHARACTER_SPACING = 21,
    SUBTYPE_LINE_SPACING = 22,
    SUBTYPE_PARAGRAPH_SPACING = 23,
};

enum TrackTagKind : int32_t
{
    TAG_LINK = 0,
    TAG_INVISIBLE = 1,
    TAG_DISABLE = 2,
};

class CSequenceBaseTrack;

class TrackTag
{
  public:
    explicit TrackTag(int32_t kind) : m_kind(kind) {}
    virtual ~TrackTag() = default;
    int32_t m_kind;
};

class TagLink : public TrackTag
{
  public:
    explicit TagLink(int32_t linkedTrackId) : TrackTag(TAG_LINK), m_linkedTrackId(linkedTrackId) {}
    ~TagLink() override { m_cachedTrack = nullptr; }
    int32_t m_linkedTrackId;
    CSequenceBaseTrack* m_cachedTrack = nullptr;
};

typedef SequenceIntMap<TrackTag*> TrackTagMap;
typedef SequenceIntMap<CSequenceBaseTrack*> TrackIdMapType;

// Track id -> track, for every live track.
TrackIdMapType& TrackIdMap();

// The type word of a track record ("GraphicTrack", ...) as a track type; 0 for none of the 14.
int32_t SequenceTrack_TypeOfWord(const char* word);
// Whether tracks of the type keep a keyframe store.
bool SequenceTrack_HasStore(int32_t type);
// A new track of the type (with its store and prototype), or null for a type that is none of the 14.
CSequenceBaseTrack* SequenceTrack_New(int32_t type);

class CSequenceBaseTrack : public CSequenceBaseClass
{
  public:
    explicit CSequenceBaseTrack(int32_t type);
    ~CSequenceBaseTrack() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;
    void ClearWeakRefs() override;

    virtual void InitPrototype();
    CKeyFrameStore** GetKeyframeStoreMember() { return SequenceTrack_HasStore(m_type) ? &m_store : nullptr; }
    CKeyFrameStore* GetKeyframeStore() const { return m_store; }

    CSequenceBaseTrack* GetLinkedTrack();
    // The link as resolved so far (null when unresolved or none); changes nothing.
    CSequenceBaseTrack* CachedLink() const;
    // The last track of the link chain (this track without a link). A chain that comes back to a
    // track already on it ends at the track before the repeat.
    CSequenceBaseTrack* LastLinked();
    CKeyFrameStore* GetLinkedKeyframeStore() { return LastLinked()->GetKeyframeStore(); }
    int32_t GetNumKeyframes();
    bool HasTag(int32_t kind) const;
    bool IsVisible() const { return !HasTag(TAG_INVISIBLE); }
    bool IsEnabled() const { return !HasTag(TAG_DISABLE); }
    // A later tag of a kind replaces the earlier one.
    void AddTag(TrackTag* tag);
    // True removes the tag of the kind, false makes one when missing (the "visible" and
    // "enabled" writes).
    void SetTagFlag(int32_t kind, bool on);
    static void SetVisible(CSequenceBaseTrack* track, bool visible);
    static void SetEnabled(CSequenceBaseTrack* track, bool enabled);
    // The evaluation of the chain's last track; false when that is no parameter track.
    bool EvaluateLinked(int32_t channel, void* output, float head, float length);
    CAnimCurve* FindEmbeddedCurve(int32_t index) const;
    CSequenceBaseTrack* FindSubTrack(int32_t subType) const;
    // At the front of the sub-track list.
    void AddSubTrack(CSequenceBaseTrack* track);
    void AddEmbeddedCurve(CAnimCurve* curve);

    int32_t m_trackId;
    int32_t m_type;
    char* m_name = nullptr;
    int32_t m_subType = 0;
    int32_t m_traits = 0;
    bool m_applyOnce = false;
    std::vector<CAnimCurve*> m_embeddedCurves;
    CSequenceBaseTrack* m_parentTrack = nullptr;
    CSequenceBaseTrack* m_tracks = nullptr;
    CSequenceBaseTrack* m_lastTrack = nullptr;
    TrackTagMap* m_tags = nullptr;
    CSequenceBaseTrack* m_nextSibling = nullptr;
    CSequenceBaseTrack* m_prevSibling = nullptr;
    CKeyFrameStore* m_store = nullptr;
    bool m_cycleLogged = false;

  protected:
    void ReleaseFromTables();
};

// A doubly linked track list, added to at the front.
void SequenceTrack_AddToList(CSequenceBaseTrack** head, CSequenceBaseTrack** tail, CSequenceBaseTrack* track);

class CSequenceSpriteFramesTrack : public CSequenceBaseTrack
{
  public:
    CSequenceSpriteFramesTrack() : CSequenceBaseTrack(TRACK_SPRITE_FRAMES) {}
    float EvaluateImageIndex(float head);
};

class CSequenceClipMaskTrack : public CSequenceBaseTrack
{
  public:
    CSequenceClipMaskTrack() : CSequenceBaseTrack(TRACK_CLIP_MASK) {}
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    ZVObjectBase* m_mask = nullptr;
    ZVObjectBase* m_subject = nullptr;
};

struct ChannelSample
{
    float time;
    float value;
};

class CSequenceParameterTrack : public CSequenceBaseTrack
{
  public:
    explicit CSequenceParameterTrack(int32_t type) : CSequenceBaseTrack(type) {}

    // Real tracks write a float, colour tracks a 32-bit colour; true when the output was written.
    virtual bool Evaluate(int32_t channel, void* output, float head, float length) = 0;
    virtual void BuildChannelSamples(int32_t row, float length) = 0;
    bool IsStoreChangedSince(int32_t stamp) { return m_store != nullptr && m_store->IsChangedSince(stamp); }
    int32_t GetStoreStamp() const { return m_store != nullptr ? m_store->m_changeStamp : -1; }

    bool EvaluateRow(int32_t row, float* output, float head, float length);
    bool Integrate(int32_t row, float* output, float from, float to);
    ChannelSample& NewSample(int32_t row);
    int32_t RowCount() const { return int32_t(m_sampleCounts.size()); }
    int32_t SampleCount(int32_t row) const { return row >= 0 && row < RowCount() ? m_sampleCounts[row] : -1; }
    const ChannelSample* Samples(int32_t row) const { return m_rows[size_t(row)].data(); }

    int32_t m_interpolation = 0;
    // Per row: the samples built (-1: allocated, never built); the rows hold their capacity.
    std::vector<int32_t> m_sampleCounts;
    std::vector<std::vector<ChannelSample>> m_rows;

  protected:
    bool Usable() const { return !HasTag(TAG_DISABLE) && m_store != nullptr && m_store->m_count > 0; }
    void BeginRow(int32_t row);
    // Samples of a curve key; false when the key adds nothing.
    bool AppendCurveKey(int32_t row, int32_t index, const TrackKeyCurve& curve, float end, float scale);
};

class CSequenceRealTrack : public CSequenceParameterTrack
{
  public:
    CSequenceRealTrack() : CSequenceParameterTrack(TRACK_REAL) {}
    bool Evaluate(int32_t channel, void* output, float head, float length) override;
    void BuildChannelSamples(int32_t row, float length) override;
};

class CSequenceColorTrack : public CSequenceParameterTrack
{
  public:
    CSequenceColorTrack() : CSequenceParameterTrack(TRACK_COLOUR) {}
    bool Evaluate(int32_t channel, void* output, float head, float length) override;
    void BuildChannelSamples(int32_t row, float length) override;
};

// A colour component 0..1 as its byte: × 255 truncated, 0-254 kept, anything else 255.
uint8_t SequenceTrack_ComponentByte(float component);
// Appends the samples of a curve channel over [start, start + span], values times scale.
void AnimCurve_AppendChannelSamples(CAnimCurve* curve, CSequenceParameterTrack* track, int32_t channel,
                                    int32_t row, float start, float span, float scale);
// The class and prototype of a track's script class.
void SequenceTrack_InitPrototype(CSequenceBaseTrack* track);
