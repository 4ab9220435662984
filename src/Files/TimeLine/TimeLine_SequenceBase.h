// The base of every sequence-system object (sequences, tracks, keys, curves and their parts):
// a collected script object with change stamps, so that derived data is rebuilt only after a change.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class CSequenceBaseClass : public ZVObjectBase
{
  public:
    // Registered with the collector; holds a stamp of its own; kind 0 until the subclass sets it.
    CSequenceBaseClass();
    ~CSequenceBaseClass() override = default;

    void Free(bool keepSmallMap) override;
    void FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list) override;

    // Compound objects pull the newest stamp of their parts into their own.
    virtual void Refresh() {}
    // Refreshes at most once between two changes anywhere; true when stamp is older than ours.
    virtual bool IsChangedSince(int32_t stamp);
    virtual void Touch();

    int32_t m_changeStamp = 0;
    int32_t m_refreshStamp = 0;
};

// The change-stamp counter: greater than every stamp handed out.
int32_t Sequence_GetChangeStamp();
int32_t Sequence_NewChangeStamp();
int32_t Sequence_NewTrackId();
