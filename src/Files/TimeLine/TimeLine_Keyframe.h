// Keyframes: one key on a sequence's time line (start, length, stretch) with the key data of each
// channel; keyframe stores keep a track's keyframes sorted and answer the head lookups.
#pragma once

#include <cstdint>

#include "Files/TimeLine/TimeLine_KeyData.h"
#include "Files/TimeLine/TimeLine_SequenceMaps.h"

// Channel number -> key data; the map belongs to its keyframe, the key data to the collector.
typedef SequenceIntMap<CTrackKeyBase*> KeyframeChannelMap;

class Keyframe : public CSequenceBaseClass
{
  public:
    explicit Keyframe(int32_t keyKind);
    ~Keyframe() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // Pulls in the newest stamp of the key data; a real keyframe reads the table curves its keys name.
    void Refresh() override;
    // The keyframe's empty map released; the caller's map becomes its own.
    void AdoptChannels(KeyframeChannelMap* channels);

    int32_t m_keyKind;
    float m_frame = 0.0f;
    float m_length = 0.0f;
    bool m_stretch = false;
    bool m_disabled = false;
    KeyframeChannelMap* m_channels;
};

// A new keyframe of the key kind, or null for a kind that has no key data.
Keyframe* Keyframe_New(int32_t keyKind);
// Class "SequenceKeyframe" and its shared prototype.
void Keyframe_InitPrototype(Keyframe* keyframe);

// The store's head lookups and change stamp; the one class below serves every key kind.
class IKeyframeStore : public CSequenceBaseClass
{
  public:
    IKeyframeStore();

    virtual int32_t GetCount() = 0;
    // The keyframes a head move crossed, as at most two runs first[i]..last[i] (stepping down when
    // first > last), each in the order the head met them; -1 in both marks an empty run.
    virtual bool GetKeysInRange(int32_t loopMode, int32_t* first, int32_t* last, bool closeAtEnd, bool wrapped,
                                float stepInverse, float length, float previousHead, float head, float direction) = 0;
};

class CKeyFrameStore : public IKeyframeStore
{
  public:
    explicit CKeyFrameStore(int32_t keyKind);
    ~CKeyFrameStore() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Refresh() override;
    int32_t GetCount() override { return m_count; }
    bool GetKeysInRange(int32_t loopMode, int32_t* first, int32_t* last, bool closeAtEnd, bool wrapped,
                        float stepInverse, float length, float previousHead, float head, float direction) override;

    // Refused (false, the map still the caller's) when a keyframe starts at the same frame.
    bool AddKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels, float frame, float length);
    // The same, and the store announces the table curves that the new keyframe's real keys name.
    bool AddRealKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels, float frame, float length);
    // The keyframe whose extent covers the time, or -1; a keyframe that ends at the sequence's
    // end also covers the end itself.
    int32_t FindKeyAt(float time, float sequenceLength) const;
    // On a hit the covering keyframe and, unless it is the last, the next; nothing on a miss.
    void FindKeyAndNext(Keyframe** key, Keyframe** next, float time) const;
    // One continuous move from -> to: the crossed keyframes as one run (nothing written on false).
    bool GetKeysInSpan(int32_t* first, int32_t* last, bool closed, float from, float to, float direction,
                       float boundary) const;

    int32_t m_keyKind;
    Keyframe** m_keyframes = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;

  private:
    bool InExtent(int32_t index, float time) const;
    // The halving search: the highest index starting at or before (or strictly before) value.
    int32_t LastStartingBefore(float value, bool inclusive) const;
};

// A new store of the key kind, or null for a kind that has no key data.
CKeyFrameStore* KeyframeStore_New(int32_t keyKind);
// The store's own "keyframes" accessor.
void KeyframeStore_GetKeyframes(ZVObjectBase* self, ZVObjectBase* other, RValue* result, int32_t argc, RValue** args);
void KeyframeStore_SetKeyframes(ZVObjectBase* self, ZVObjectBase* other, RValue* result, int32_t argc, RValue** args);
