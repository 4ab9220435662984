// A timeline: moments in strictly increasing time, each with an event or a script as its action.
#pragma once

#include <cstdint>
#include <vector>

struct CEvent;

class CTimeLine
{
  public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // From a checked TMLN record: moment times and their action lists.
    void Load(const uint8_t* record, const uint8_t* base);
    void Clear();
    bool Prepare();
    int32_t GetMomentCount() const { return int32_t(m_actions.size()); }
    int32_t GetMomentTime(int32_t index) const;
    uintptr_t GetEvent(int32_t index) const;
    int32_t FindMoment(int32_t time) const;
    int32_t FindMomentAtOrAfter(double time) const;
    int32_t FindMomentAtOrBefore(double time) const;
    uintptr_t AddScript(int32_t time, int32_t script);
    void SetMomentScript(int32_t time, int32_t script);
    void ClearMoment(int32_t time);

  private:
    std::vector<uintptr_t> m_actions; // a CEvent pointer, or script index x 2 + 1
    std::vector<int32_t> m_times;
};

// A moment's code must outlive a moment that edits or deletes its own timeline: released actions
// wait until the outermost running moment returns.
void TimeLine_EnterMoment();
void TimeLine_LeaveMoment();
