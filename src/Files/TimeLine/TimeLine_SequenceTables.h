// The sequence and animation-curve asset tables: object pointers by index, slots never compacted,
// the lowest empty slot reused.
#pragma once

#include <cstdint>

#include "Files/TimeLine/TimeLine_SequenceBase.h"

class CAnimCurve;

// stand-in: the sequence asset keeps only what its table reads until the sequence class lands.
class CSequence : public CSequenceBaseClass
{
  public:
    CSequence();
    ~CSequence() override;

    int32_t m_index = 0;
    char* m_name = nullptr;
    bool m_fromGameData = false;
};

// A table of objects by slot: an empty slot is null.
struct SequenceObjectSlots
{
    CSequenceBaseClass** m_slots = nullptr;
    int32_t m_used = 0;
    int32_t m_count = 0;

    // The first empty slot, after growing when full; -1 when none is found.
    int32_t Place(CSequenceBaseClass* object);
    CSequenceBaseClass* At(int32_t index) const
    {
        return index >= 0 && index < m_count ? m_slots[index] : nullptr;
    }
    // Every slot emptied (each occupant out of the root container) and the array freed.
    void Clear();
};

struct CSequenceManager
{
    CSequence* NewSequence();
    bool Exists(int32_t index) const { return m_sequences.At(index) != nullptr; }
    const char* GetName(int32_t index) const;
    int32_t FindIndex(const char* name) const;
    CSequence* FindSequence(const char* name) const;
    CSequence* GetSequence(int32_t index) const { return static_cast<CSequence*>(m_sequences.At(index)); }
    void Clear() { m_sequences.Clear(); }

    SequenceObjectSlots m_sequences;
};

struct CAnimCurveManager
{
    ~CAnimCurveManager();
    CAnimCurve* NewCurve();
    bool Exists(int32_t index) const { return m_curves.At(index) != nullptr; }
    CAnimCurve* GetCurve(int32_t index) const;
    const char* GetName(int32_t index) const;
    int32_t FindIndex(const char* name) const;
    CAnimCurve* FindCurve(const char* name) const;
    bool IsCurve(const CAnimCurve* curve) const;
    // The curve's slot emptied and the curve out of the root container, when the table holds it.
    void Forget(CAnimCurve* curve);
    void Clear() { m_curves.Clear(); }

    SequenceObjectSlots m_curves;
};

extern CSequenceManager g_SequenceManager;
extern CAnimCurveManager g_AnimCurveManager;
