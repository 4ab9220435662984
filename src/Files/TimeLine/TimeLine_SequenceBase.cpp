/*
 * Hands out change stamps and track ids from two counters shared by the whole program. Touch takes
 * a fresh stamp for an object. IsChangedSince lets the object refresh itself first, then compares
 * the caller's stamp with the object's own.
 */
#include "Files/TimeLine/TimeLine_SequenceBase.h"

#include "Files/Code/Code_GC.h"

namespace
{
// Kept unsigned so that a counter that runs past 2^31 wraps instead of overflowing.
uint32_t s_changeStamp = 1;
uint32_t s_trackId = 0;
} // namespace

int32_t Sequence_GetChangeStamp() { return int32_t(s_changeStamp); }

int32_t Sequence_NewChangeStamp() { return int32_t(s_changeStamp++); }

int32_t Sequence_NewTrackId() { return int32_t(s_trackId++); }

CSequenceBaseClass::CSequenceBaseClass()
{
    Init(0, VALUE_UNSET);
    GC_RegisterObject(this);
    // Both stamps start below the counter, so the first IsChangedSince refreshes.
    m_refreshStamp = m_changeStamp = Sequence_NewChangeStamp();
    m_kind = OBJECT_KIND_STRUCT;
}

void CSequenceBaseClass::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

void CSequenceBaseClass::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

bool CSequenceBaseClass::IsChangedSince(int32_t stamp)
{
    if (m_refreshStamp < Sequence_GetChangeStamp())
    {
        Refresh();
        // Read after Refresh, so stamps taken while refreshing do not trigger another one.
        m_refreshStamp = Sequence_GetChangeStamp();
    }
    return stamp < m_changeStamp;
}

void CSequenceBaseClass::Touch() { m_changeStamp = Sequence_NewChangeStamp(); }
