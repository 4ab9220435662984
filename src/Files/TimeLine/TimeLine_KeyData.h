// Key data: the value a track takes at one key, one class per key kind, with script properties.
#pragma once

#include <cstdint>

#include "Files/TimeLine/TimeLine_SequenceBase.h"

class CAnimCurve;

// Key kinds, numbered like the track types that hold them.
enum TrackKeyKind : int32_t
{
    KEY_GRAPHIC = 1,
    KEY_AUDIO = 2,
    KEY_REAL = 3,
    KEY_COLOUR = 4,
    KEY_BOOL = 5,
    KEY_STRING = 6,
    KEY_SEQUENCE = 7,
    KEY_SPRITE_FRAMES = 13,
    KEY_INSTANCE = 14,
    KEY_MESSAGE_EVENT = 15,
    KEY_MOMENT = 16,
    KEY_TEXT = 17,
};

class CTrackKeyBase : public CSequenceBaseClass
{
  public:
    explicit CTrackKeyBase(int32_t keyKind);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;

    int32_t m_keyKind;
    int32_t m_channel = -1;
};

// A real or colour key's curve: none, a table curve by index, or an embedded curve it holds.
struct TrackKeyCurve
{
    int32_t embedded = 0;
    int32_t index = -1;
    CAnimCurve* embeddedCurve = nullptr;
    void Clear() { *this = TrackKeyCurve(); }
};

class CGraphicTrackKey : public CTrackKeyBase
{
  public:
    CGraphicTrackKey();
    int32_t m_spriteIndex = -1;
};

class CAudioTrackKey : public CTrackKeyBase
{
  public:
    CAudioTrackKey();
    int32_t m_soundIndex = -1;
    int32_t m_emitterIndex = -1;
    int32_t m_playbackMode = 0;
};

class CRealTrackKey : public CTrackKeyBase
{
  public:
    CRealTrackKey();
    float m_value = 0.0f;
    TrackKeyCurve m_curve;
};

class CColorTrackKey : public CTrackKeyBase
{
  public:
    CColorTrackKey();
    uint32_t m_colour = 0xFFFFFFFFu; // red in bits 0-7, green 8-15, blue 16-23, alpha 24-31
    TrackKeyCurve m_curve;
};

class CBoolTrackKey : public CTrackKeyBase
{
  public:
    CBoolTrackKey();
    bool m_value = false;
};

class CStringTrackKey : public CTrackKeyBase
{
  public:
    CStringTrackKey();
    ~CStringTrackKey() override;
    char* m_value = nullptr;
};

class CSequenceTrackKey : public CTrackKeyBase
{
  public:
    CSequenceTrackKey();
    int32_t m_sequence = -1;
};

class CSpriteFramesTrackKey : public CTrackKeyBase
{
  public:
    CSpriteFramesTrackKey();
    int32_t m_imageIndex = 0;
};

class CInstanceTrackKey : public CTrackKeyBase
{
  public:
    CInstanceTrackKey();
    int32_t m_objectIndex = -1;
};

class CMessageEventKey : public CTrackKeyBase
{
  public:
    CMessageEventKey();
    ~CMessageEventKey() override;
    void FreeEvents();
    int32_t m_eventCount = 0;
    char** m_events = nullptr;
};

class CMomentEventKey : public CTrackKeyBase
{
  public:
    CMomentEventKey();
    ~CMomentEventKey() override;
    char* m_functionName = nullptr;
};

class CTextTrackKey : public CTrackKeyBase
{
  public:
    CTextTrackKey();
    ~CTextTrackKey() override;
    char* m_text = nullptr;
    bool m_wrap = false;
    uint32_t m_alignment = 0; // horizontal in bits 0-7, vertical in bits 8-15
    int32_t m_fontIndex = -1;
};

// A new key of the kind, or null for a kind that has no key data.
CTrackKeyBase* TrackKey_New(int32_t keyKind);
// A script number as a colour byte: × 255, truncated, its low 8 bits; NaN and infinities give 0.
uint8_t TrackKey_ColourByte(double value);
