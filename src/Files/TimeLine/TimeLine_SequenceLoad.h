// Readers of the sequence and animation-curve records of the file image: a cursor that checks
// every word against the image before it reads it and reports the first damage it meets.
#pragma once

#include <cstdint>

class CAnimCurve;
class CSequenceBaseTrack;

class SequenceCursor
{
  public:
    SequenceCursor(const uint8_t* base, const uint8_t* end, uint32_t tag, uint64_t at)
        : m_base(base), m_end(end), m_tag(tag), m_at(at)
    {
    }

    bool Ok() const { return m_ok; }
    uint64_t At() const { return m_at; }
    uint32_t Tag() const { return m_tag; }
    // False (reported) when fewer than n bytes remain at the cursor.
    bool Need(uint64_t n, const char* what);
    uint32_t U32(const char* what);
    int32_t I32(const char* what) { return int32_t(U32(what)); }
    float F32(const char* what);
    // A count of records of at least minBytes each that must fit in what remains; negative is damage.
    int32_t Count(const char* what, uint64_t minBytes);
    // The text at an offset (null for 0); false (reported) when it does not end inside the image.
    bool Text(uint32_t offset, const char** text, const char* what);
    // To the next multiple of 4 counted from the start of the image.
    void Align4();
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    const uint8_t* m_base;
    const uint8_t* m_end;
    uint32_t m_tag;
    uint64_t m_at;
    bool m_ok = true;
};

// One unnamed curve record at the cursor (in the curve table or free-standing); null on damage.
CAnimCurve* AnimCurve_Read(SequenceCursor& cursor, bool inTable);
// One track record at the cursor with its sub-tracks and keyframes; null on damage.
CSequenceBaseTrack* SequenceTrackFactory(SequenceCursor& cursor, int32_t depth = 0);

bool Sequence_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);

bool AnimCurve_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* base);
