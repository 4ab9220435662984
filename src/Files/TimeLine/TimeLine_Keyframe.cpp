/*
 * Keeps a track's keyframes sorted by frame and finds the one that covers a given time. A
 * CKeyFrameStore owns an array of Keyframe pointers, and each Keyframe owns a map from channel to
 * key data. AddKeyframe inserts in order, which the binary searches in FindKeyAt and
 * FindKeyAndNext depend on. Marking runs from store to keyframe to key data, and Refresh raises
 * change stamps from below.
 */
#include "Files/TimeLine/TimeLine_Keyframe.h"

#include <algorithm>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/TimeLine/TimeLine_AnimCurve.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Platform/MemoryManager.h"

namespace
{
bool IsKeyKind(int32_t keyKind)
{
    switch (keyKind)
    {
    case KEY_GRAPHIC:
    case KEY_AUDIO:
    case KEY_REAL:
    case KEY_COLOUR:
    case KEY_BOOL:
    case KEY_STRING:
    case KEY_SEQUENCE:
    case KEY_SPRITE_FRAMES:
    case KEY_INSTANCE:
    case KEY_MESSAGE_EVENT:
    case KEY_MOMENT:
    case KEY_TEXT:
        return true;
    default:
        return false;
    }
}

// The table curve a real key names; a key of another kind (a script can put one in any keyframe)
// names none.
CAnimCurve* TableCurveOf(const CTrackKeyBase* key)
{
    // The kind is tested first because the cast is valid for a real key alone.
    if (key->m_keyKind != KEY_REAL)
        return nullptr;
    return g_AnimCurveManager.GetCurve(static_cast<const CRealTrackKey*>(key)->m_curve.index);
}

// Visits the filled slots of a channel map. The whole capacity is walked because entries can lie
// anywhere in it, and a slot counts as used when its hash is above zero.
template <typename F> void ForEachKey(const KeyframeChannelMap* channels, F f)
{
    if (channels == nullptr)
        return;
    for (int32_t i = 0; i < channels->m_capacity; ++i)
        if (channels->m_elements[i].hash > 0 && channels->m_elements[i].value != nullptr)
            f(channels->m_elements[i].value);
}
} // namespace

Keyframe::Keyframe(int32_t keyKind) : m_keyKind(keyKind)
{
    m_kind = OBJECT_KIND_KEYFRAME;
    Keyframe_InitPrototype(this);
    m_channels = new KeyframeChannelMap(KEYFRAME_CHANNEL_MAP_CAPACITY);
}

Keyframe::~Keyframe()
{
    delete m_channels;
    m_channels = nullptr;
}

bool Keyframe::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    ForEachKey(m_channels, [](CTrackKeyBase* key) { GC_MarkObject(key, false); });
    return true;
}

// Raises the keyframe's stamp to the newest one among what it depends on. For real keyframes that
// is the table curves their keys name; for other kinds it is the keys themselves.
void Keyframe::Refresh()
{
    // Taken once, so all keys are compared with the same starting stamp even after an earlier key
    // has raised m_changeStamp.
    const int32_t since = m_changeStamp;
    if (m_keyKind == KEY_REAL)
    {
        ForEachKey(m_channels, [this, since](CTrackKeyBase* key) {
            if (CAnimCurve* curve = TableCurveOf(key); curve != nullptr && curve->IsChangedSince(since))
                m_changeStamp = std::max(m_changeStamp, curve->m_changeStamp);
        });
        return;
    }
    ForEachKey(m_channels, [this, since](CTrackKeyBase* key) {
        if (key->IsChangedSince(since))
            m_changeStamp = std::max(m_changeStamp, key->m_changeStamp);
    });
}

// The keyframe takes ownership and deletes its previous map, so the map passed in must not belong
// to another keyframe.
void Keyframe::AdoptChannels(KeyframeChannelMap* channels)
{
    delete m_channels;
    m_channels = channels;
}

Keyframe* Keyframe_New(int32_t keyKind)
{
    return IsKeyKind(keyKind) ? new Keyframe(keyKind) : nullptr;
}

// ---- Stores ----

IKeyframeStore::IKeyframeStore()
{
    m_kind = OBJECT_KIND_KEYFRAME_STORE;
    PlainStructInit(this);
    m_className = "SequenceKeyframeStore";
}

CKeyFrameStore::CKeyFrameStore(int32_t keyKind) : m_keyKind(keyKind)
{
    AddObjectProperty("keyframes", Property_New(this, KeyframeStore_GetKeyframes, KeyframeStore_SetKeyframes), 0);
}

CKeyFrameStore::~CKeyFrameStore()
{
    // Frees just the pointer array. The keyframes are collected objects, kept alive through Mark.
    MemoryManager_Free(m_keyframes);
    m_keyframes = nullptr;
    m_count = 0;
}

CKeyFrameStore* KeyframeStore_New(int32_t keyKind)
{
    return IsKeyKind(keyKind) ? new CKeyFrameStore(keyKind) : nullptr;
}

bool CKeyFrameStore::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount))
        return false;
    for (int32_t i = 0; i < m_count; ++i)
        if (m_keyframes[i] != nullptr)
            GC_MarkObject(m_keyframes[i], false);
    return true;
}

void CKeyFrameStore::Refresh()
{
    const int32_t since = m_changeStamp;
    for (int32_t i = 0; i < m_count; ++i)
        if (Keyframe* k = m_keyframes[i]; k != nullptr && k->IsChangedSince(since))
            m_changeStamp = std::max(m_changeStamp, k->m_changeStamp);
}

// Returns false if the frame is taken or memory runs out. In both cases the channel map has not
// been adopted and still belongs to the caller.
bool CKeyFrameStore::AddKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels, float frame, float length)
{
    for (int32_t i = 0; i < m_count; ++i)
        if (m_keyframes[i]->m_frame == frame)
            return false;
    if (m_count >= m_capacity)
    {
        // Capacity goes 0, 1, 2, 4, 8 and so on, so repeated adds seldom reallocate.
        const int32_t grown = m_capacity == 0 ? 1 : m_capacity * 2;
        // Growing through a local leaves m_keyframes and m_capacity unchanged when null comes
        // back.
        void* block = m_keyframes;
        MemoryManager_ReAllocPtr(&block, uint64_t(grown) * sizeof(Keyframe*), __FILE__, __LINE__);
        if (block == nullptr)
            return false;
        m_keyframes = static_cast<Keyframe**>(block);
        m_capacity = grown;
    }
    // Finds the first keyframe with a later frame and shifts the tail up by one, last entry first
    // so nothing is overwritten. Adding 5 to 0, 10 gives p = 1.
    int32_t p = 0;
    while (p < m_count && !(m_keyframes[p]->m_frame > frame))
        ++p;
    for (int32_t i = m_count; i > p; --i)
        m_keyframes[i] = m_keyframes[i - 1];
    ++m_count;

    auto* key = new Keyframe(m_keyKind);
    key->m_frame = frame;
    key->m_length = length;
    key->m_stretch = stretch;
    key->m_disabled = disabled;
    key->AdoptChannels(channels);
    // The keys entered the map without the collector being told, so the new references are
    // reported here.
    ForEachKey(channels, [key](CTrackKeyBase* data) { ObjectWriteBarrier(key, data); });
    m_keyframes[p] = key;
    ObjectWriteBarrier(this, key);
    key->Touch();
    Touch();
    return true;
}

bool CKeyFrameStore::AddRealKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels, float frame,
                                     float length)
{
    if (!AddKeyframe(stretch, disabled, channels, frame, length))
        return false;
    // The map now belongs to the new keyframe but is still valid, so its table curves can be
    // reported as references of the store.
    ForEachKey(channels, [this](CTrackKeyBase* data) {
        if (CAnimCurve* curve = TableCurveOf(data))
            ObjectWriteBarrier(this, curve);
    });
    return true;
}

// ---- Lookups ----

bool CKeyFrameStore::InExtent(int32_t index, float time) const
{
    // A stretched key lasts until the next key's frame, or without end if it is last. Other keys
    // cover their start but not their end: frame 10 with length 5 covers 10 up to, but not
    // including, 15.
    const Keyframe* k = m_keyframes[index];
    if (time < k->m_frame)
        return false;
    if (!k->m_stretch)
        return time < k->m_frame + k->m_length;
    return index == m_count - 1 || time < m_keyframes[index + 1]->m_frame;
}

// Binary search that returns an index or -1. With keys at 0, 10 and 20, each 10 long, time 25
// probes index 1, moves lo there, then probes 2 and returns it.
int32_t CKeyFrameStore::FindKeyAt(float time, float sequenceLength) const
{
    const int32_t n = m_count;
    if (n == 0)
        return -1;
    int32_t lo = 0;
    int32_t hi = n;
    int32_t mid = n >> 1;
    while (mid != lo)
    {
        if (InExtent(mid, time))
            return mid;
        if (m_keyframes[mid]->m_frame > time)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) >> 1;
    }
    // The loop ends when mid meets lo, which has not always been probed: index 0, for example, is
    // tested just here.
    if (InExtent(lo, time))
        return lo;
    const Keyframe* k = m_keyframes[lo];
    // Ends are exclusive, so without this case the exact end of the sequence would find nothing.
    // In the example above, time 30 with sequence length 30 returns index 2.
    if (lo == n - 1 && time == sequenceLength && !k->m_stretch && k->m_frame + k->m_length == sequenceLength)
        return lo;
    return -1;
}

// The same search, but without the end-of-sequence case. The outputs are written just when there
// is something to store, so callers must set both beforehand.
void CKeyFrameStore::FindKeyAndNext(Keyframe** key, Keyframe** next, float time) const
{
    const int32_t n = m_count;
    if (n == 0)
        return;
    int32_t lo = 0;
    int32_t hi = n;
    int32_t mid = n >> 1;
    int32_t hit = -1;
    while (mid != lo && hit < 0)
    {
        if (InExtent(mid, time))
            hit = mid;
        else if (m_keyframes[mid]->m_frame > time)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) >> 1;
    }
    if (hit < 0 && InExtent(lo, time))
        hit = lo;
    if (hit < 0)
        return;
    *key = m_keyframes[hit];
    // The last keyframe has no successor, so next keeps the caller's value.
    if (hit < n - 1)
        *next = m_keyframes[hit + 1];
}
