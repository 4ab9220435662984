/*
 * Creates sequence tracks, joins them into trees, resolves links between them by id and tells the
 * collector what each one keeps alive. A type word from kTypeWords becomes a type,
 * SequenceTrack_New picks the class and attaches a keyframe store where the type has one, and
 * AddSubTrack hangs the result under a parent. Every track enters itself in TrackIdMap on
 * construction, which is where GetLinkedTrack finds link targets before caching them. Both that
 * map and the curve table hold plain pointers, so the teardown methods go through
 * ReleaseFromTables before the base class does its part.
 */
#include "Files/TimeLine/TimeLine_Track.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Platform/MemoryManager.h"

namespace
{
struct TypeWord
{
    const char* word;
    int32_t type;
};

constexpr TypeWord kTypeWords[] = {
    {"GraphicTrack", TRACK_GRAPHIC},      {"AudioTrack", TRACK_AUDIO},
    {"RealTrack", TRACK_REAL},            {"ColourTrack", TRACK_COLOUR},
    {"BoolTrack", TRACK_BOOL},            {"StringTrack", TRACK_STRING},
    {"SequenceTrack", TRACK_SEQUENCE},    {"ClipMaskTrack", TRACK_CLIP_MASK},
    {"ClipMask_Mask", TRACK_CLIP_MASK_MASK}, {"ClipMask_Subject", TRACK_CLIP_MASK_SUBJECT},
    {"GroupTrack", TRACK_GROUP},          {"SpriteFramesTrack", TRACK_SPRITE_FRAMES},
    {"InstanceTrack", TRACK_INSTANCE},    {"TextTrack", TRACK_TEXT},
};

// The image index of a sprite-frames keyframe: its first key's; false without key data.
bool ImageIndexOf(const Keyframe* k, float* out)
{
    if (k == nullptr || k->m_channels == nullptr)
        return false;
    const KeyframeChannelMap& map = *k->m_channels;
    // Takes the first occupied map slot, which need not be the lowest channel number; a hash above
    // 0 marks a slot as occupied.
    for (int32_t i = 0; i < map.m_capacity; ++i)
        if (map.m_elements[i].hash > 0 && map.m_elements[i].value != nullptr)
        {
            const CTrackKeyBase* key = map.m_elements[i].value;
            // The kind guards the downcast below. A first key of another kind ends the search;
            // later channels are not tried.
            if (key->m_keyKind != KEY_SPRITE_FRAMES)
                return false;
            *out = float(static_cast<const CSpriteFramesTrackKey*>(key)->m_imageIndex);
            return true;
        }
    return false;
}
} // namespace

namespace
{
// Tracks that outlive the map at exit (static destructors run in no fixed order) skip it.
bool s_trackIdsGone = false;
struct TrackIds
{
    TrackIdMapType map{TRACK_ID_MAP_CAPACITY};
    // A destructor body runs before the members are destroyed, so the flag is already set when the
    // map goes away.
    ~TrackIds() { s_trackIdsGone = true; }
};
} // namespace

TrackIdMapType& TrackIdMap()
{
    // Built on first use, so a track constructed during static initialisation in another source
    // file still finds a working map.
    static TrackIds ids;
    return ids.map;
}

// The match is exact and case-sensitive; a null or unlisted word gives 0.
int32_t SequenceTrack_TypeOfWord(const char* word)
{
    if (word == nullptr)
        return 0;
    for (const TypeWord& t : kTypeWords)
        if (strcmp(t.word, word) == 0)
            return t.type;
    return 0;
}

// Clip-mask tracks, their mask and subject tracks and group tracks fall to the default, so
// SequenceTrack_New gives them no store.
bool SequenceTrack_HasStore(int32_t type)
{
    switch (type)
    {
    case TRACK_GRAPHIC:
    case TRACK_AUDIO:
    case TRACK_REAL:
    case TRACK_COLOUR:
    case TRACK_BOOL:
    case TRACK_STRING:
    case TRACK_SEQUENCE:
    case TRACK_SPRITE_FRAMES:
    case TRACK_INSTANCE:
    case TRACK_TEXT:
        return true;
    default:
        return false;
    }
}

CSequenceBaseTrack* SequenceTrack_New(int32_t type)
{
    CSequenceBaseTrack* track = nullptr;
    switch (type)
    {
    case TRACK_REAL:
        track = new CSequenceRealTrack();
        break;
    case TRACK_COLOUR:
        track = new CSequenceColorTrack();
        break;
    case TRACK_SPRITE_FRAMES:
        track = new CSequenceSpriteFramesTrack();
        break;
    case TRACK_CLIP_MASK:
        track = new CSequenceClipMaskTrack();
        break;
    case TRACK_GRAPHIC:
    case TRACK_AUDIO:
    case TRACK_BOOL:
    case TRACK_STRING:
    case TRACK_SEQUENCE:
    case TRACK_CLIP_MASK_MASK:
    case TRACK_CLIP_MASK_SUBJECT:
    case TRACK_GROUP:
    case TRACK_INSTANCE:
    case TRACK_TEXT:
        track = new CSequenceBaseTrack(type);
        break;
    default:
        return nullptr;
    }
    if (SequenceTrack_HasStore(type))
    {
        // So far only this local variable refers to the track. It is held while the store is
        // allocated, in case that allocation starts a collection, and the barrier then reports the
        // new reference from track to store.
        GC_PushHolder(track);
        track->m_store = KeyframeStore_New(type);
        ObjectWriteBarrier(track, track->m_store);
        GC_PopHolders(1);
    }
    track->InitPrototype();
    return track;
}

// Adds at the front: A, B, C added in turn read C, B, A, and the tail stays at A, since it is set
// only when the list was empty. The track's sibling pointers are overwritten, so it must not be in
// another list. Write barriers are left to the caller.
void SequenceTrack_AddToList(CSequenceBaseTrack** head, CSequenceBaseTrack** tail, CSequenceBaseTrack* track)
{
    track->m_prevSibling = nullptr;
    track->m_nextSibling = *head;
    if (*head != nullptr)
        (*head)->m_prevSibling = track;
    else
        *tail = track;
    *head = track;
}

// ---- The base track ----

CSequenceBaseTrack::CSequenceBaseTrack(int32_t type) : m_trackId(Sequence_NewTrackId()), m_type(type)
{
    m_kind = OBJECT_KIND_TRACK;
    TrackIdMap().Insert(m_trackId, this);
}

CSequenceBaseTrack::~CSequenceBaseTrack()
{
    // Harmless if Free or ClearWeakRefs has already done this: the curves are then out of the
    // table and the id no longer leads here.
    ReleaseFromTables();
    if (m_tags != nullptr)
    {
        // The map holds plain pointers to tags this track owns, so they are deleted one by one
        // before the map itself.
        for (int32_t i = 0; i < m_tags->m_capacity; ++i)
            if (m_tags->m_elements[i].hash > 0)
                delete m_tags->m_elements[i].value;
        delete m_tags;
        m_tags = nullptr;
    }
    MemoryManager_Free(m_name);
    m_name = nullptr;
}

void CSequenceBaseTrack::InitPrototype() { SequenceTrack_InitPrototype(this); }

// The curves the track embeds leave the curve table with it, and its id stops resolving.
void CSequenceBaseTrack::ReleaseFromTables()
{
    for (CAnimCurve* curve : m_embeddedCurves)
        g_AnimCurveManager.Forget(curve);
    // The curves are handled above this test because they do not depend on the id map.
    if (s_trackIdsGone)
        return;
    TrackIdMapType& ids = TrackIdMap();
    // The entry goes only if it still points to this track, so another track registered under the
    // same id remains findable.
    if (CSequenceBaseTrack** held = ids.FindValue(m_trackId); held != nullptr && *held == this)
        ids.Remove(m_trackId);
}

void CSequenceBaseTrack::Free(bool keepSmallMap)
{
    ReleaseFromTables();
    CSequenceBaseClass::Free(keepSmallMap);
}

void CSequenceBaseTrack::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    ReleaseFromTables();
    CSequenceBaseClass::FreeSlotsDeferred(keepSmallMap, list);
}

void CSequenceBaseTrack::ClearWeakRefs()
{
    ReleaseFromTables();
    ZVObjectBase::ClearWeakRefs();
}

bool CSequenceBaseTrack::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    for (CAnimCurve* curve : m_embeddedCurves)
        GC_MarkObject(curve, false);
    // Marking upwards too means that a reference to one sub-track keeps its parent alive, and
    // through the parent the sibling list.
    GC_MarkObject(m_parentTrack, false);
    // Each track marks its own next sibling, so one push per list member reaches the whole list.
    GC_MarkObject(m_tracks, false);
    GC_MarkObject(m_nextSibling, false);
    // The track's own store stays alive while a link shows another one: the track still reads it.
    // The linked track marks its own store and link in turn, so the chain's end stays alive too.
    GC_MarkObject(m_store, false);
    GC_MarkObject(CachedLink(), false);
    return true;
}

// The mark may run on the collector's thread: it reads the resolved link and resolves nothing.
CSequenceBaseTrack* CSequenceBaseTrack::CachedLink() const
{
    // Null also covers a link that GetLinkedTrack has not resolved yet; until then this track does
    // not keep its target alive.
    if (m_tags == nullptr)
        return nullptr;
    TrackTag* const* tag = m_tags->FindValue(TAG_LINK);
    return tag != nullptr ? static_cast<TagLink*>(*tag)->m_cachedTrack : nullptr;
}

bool CSequenceBaseTrack::HasTag(int32_t kind) const { return m_tags != nullptr && m_tags->Find(kind) != nullptr; }

// Takes ownership of the tag and keeps one per kind, deleting the one it replaces. Replacing a
// link tag also drops its cached track, so the next GetLinkedTrack looks up the new id.
void CSequenceBaseTrack::AddTag(TrackTag* tag)
{
    if (m_tags == nullptr)
        m_tags = new TrackTagMap(TRACK_TAG_MAP_CAPACITY);
    if (TrackTag** held = m_tags->FindValue(tag->m_kind))
    {
        delete *held;
        *held = tag;
        return;
    }
    m_tags->Insert(tag->m_kind, tag);
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack()
{
    if (m_tags == nullptr)
        return nullptr;
    TrackTag** tag = m_tags->FindValue(TAG_LINK);
    if (tag == nullptr)
        return nullptr;
    auto* link = static_cast<TagLink*>(*tag);
    // Only a successful lookup is cached. A link to a track that does not exist yet gives null now
    // and can still resolve on a later call.
    if (link->m_cachedTrack == nullptr)
        if (CSequenceBaseTrack** found = TrackIdMap().FindValue(link->m_linkedTrackId))
            link->m_cachedTrack = *found;
    return link->m_cachedTrack;
}

// Follows links to the end of the chain and never returns null; a track without a link returns
// itself. For links 1 to 2, 2 to 3 and 3 back to 2, the walk reaches 3, finds 2 already seen and
// returns 3.
CSequenceBaseTrack* CSequenceBaseTrack::LastLinked()
{
    CSequenceBaseTrack* at = this;
    // Chains are short; a damaged file could close one into a loop, which ends at the repeat.
    std::vector<CSequenceBaseTrack*> seen;
    for (;;)
    {
        CSequenceBaseTrack* next = at->GetLinkedTrack();
        if (next == nullptr)
            return at;
        // Recorded before the comparison, so a track linked to itself is caught on the first
        // round.
        seen.push_back(at);
        for (CSequenceBaseTrack* t : seen)
            if (t == next)
            {
                // The flag belongs to the track the walk started from, so each starting track
                // reports a loop once.
                if (!m_cycleLogged)
                    ReleaseLog("Sequence track %d links back to track %d; the link chain ends there\n",
                               at->m_trackId, next->m_trackId);
                m_cycleLogged = true;
                return at;
            }
        at = next;
    }
}

int32_t CSequenceBaseTrack::GetNumKeyframes()
{
    CKeyFrameStore* store = GetLinkedKeyframeStore();
    return store != nullptr ? store->GetCount() : 0;
}

// The index is the curve's m_index, its number in the curve table, not its position in
// m_embeddedCurves.
CAnimCurve* CSequenceBaseTrack::FindEmbeddedCurve(int32_t index) const
{
    for (CAnimCurve* curve : m_embeddedCurves)
        if (curve != nullptr && curve->m_index == index)
            return curve;
    return nullptr;
}

// Searches direct children only. As AddSubTrack adds at the front, the latest added of two
// children with the same subtype is found.
CSequenceBaseTrack* CSequenceBaseTrack::FindSubTrack(int32_t subType) const
{
    for (CSequenceBaseTrack* t = m_tracks; t != nullptr; t = t->m_nextSibling)
        if (t->m_subType == subType)
            return t;
    return nullptr;
}

void CSequenceBaseTrack::AddSubTrack(CSequenceBaseTrack* track)
{
    track->m_parentTrack = this;
    // Parent and child now refer to each other, and each direction needs its own barrier.
    ObjectWriteBarrier(track, this);
    SequenceTrack_AddToList(&m_tracks, &m_lastTrack, track);
    ObjectWriteBarrier(this, track);
}

void CSequenceBaseTrack::AddEmbeddedCurve(CAnimCurve* curve)
{
    m_embeddedCurves.push_back(curve);
    ObjectWriteBarrier(this, curve);
}

// ---- Sprite-frames and clip-mask tracks ----

float CSequenceSpriteFramesTrack::EvaluateImageIndex(float head)
{
    Keyframe* k = nullptr;
    Keyframe* n = nullptr;
    if (m_store != nullptr)
        m_store->FindKeyAndNext(&k, &n, head);
    float v = 0.0f, w = 0.0f;
    const bool haveK = ImageIndexOf(k, &v);
    const bool haveN = ImageIndexOf(n, &w);
    // Without a usable current key the next key's index is held, and -1 means that neither key has
    // an image index.
    if (!haveK)
        return haveN ? w : -1.0f;
    if (haveN)
    {
        // Linear between the two keys: index 2 at frame 10 and index 6 at frame 20 give 4 at frame
        // 15. Keys on the same frame would divide by zero, so the current index is returned.
        const float span = n->m_frame - k->m_frame;
        return span != 0.0f ? v + (w - v) * (head - k->m_frame) / span : v;
    }
    // After the last key the index rises by one over the key's length: index 3 at frame 10 with
    // length 5 gives 3.4 at frame 12.
    float end = k->m_frame + k->m_length;
    // Testing the sum instead of the length also catches a length too small to change the frame in
    // float arithmetic; one frame is used then, which keeps the divisor from being zero.
    if (end == k->m_frame)
        end = k->m_frame + 1.0f;
    return v + (head - k->m_frame) / (end - k->m_frame);
}

bool CSequenceClipMaskTrack::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!CSequenceBaseTrack::Mark(bitmap, bitCount))
        return false;
    // With a resolved link, the base Mark has already marked the linked track, which answers for
    // its own mask and subject. This track's pair is then not kept alive through these two fields.
    if (CachedLink() == nullptr)
    {
        GC_MarkObject(m_mask, false);
        GC_MarkObject(m_subject, false);
    }
    return true;
}
