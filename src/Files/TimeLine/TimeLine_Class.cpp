/*
 * Keeps two parallel vectors, times and actions, where index k names the same moment in both, so
 * inserts and erases must touch both. An action is an owned CEvent pointer or an odd script entry.
 * Load fills the vectors from a record, Prepare then compiles the events, and the searches count
 * on ascending times. Actions being dropped go through ReleaseAction, which queues events while a
 * moment is running, so enter and leave calls must balance.
 */
#include "Files/TimeLine/TimeLine_Class.h"

#include <cstring>

#include "Files/Code/Event_Dispatch.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Class.h"

namespace
{
int32_t s_momentDepth = 0;
std::vector<CEvent*> s_released;

void ReleaseAction(uintptr_t entry)
{
    // Zero and script entries own nothing. The low bit can mark scripts because an allocated
    // CEvent has an even address.
    if (entry == 0 || (entry & 1) != 0)
        return;
    CEvent* event = reinterpret_cast<CEvent*>(entry);
    if (s_momentDepth > 0)
    {
        s_released.push_back(event);
        return;
    }
    Event_Release(event);
    delete event->m_pCode;
    delete event;
}

uint32_t Word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

void TimeLine_EnterMoment() { ++s_momentDepth; }

void TimeLine_LeaveMoment()
{
    if (--s_momentDepth > 0)
        return;
    // The depth is now zero, so ReleaseAction frees instead of queueing again; the swap keeps the
    // loop off the shared list.
    std::vector<CEvent*> released;
    released.swap(s_released);
    for (CEvent* event : released)
        ReleaseAction(reinterpret_cast<uintptr_t>(event));
}

CTimeLine::~CTimeLine() { Clear(); }

void CTimeLine::Clear()
{
    for (uintptr_t entry : m_actions)
        ReleaseAction(entry);
    m_actions.clear();
    m_actions.shrink_to_fit();
    m_times.clear();
    m_times.shrink_to_fit();
}

void CTimeLine::Load(const uint8_t* record, const uint8_t* base)
{
    Clear();
    const uint32_t count = Word(record + 4);
    m_actions.reserve(count);
    m_times.reserve(count);
    for (uint32_t k = 0; k < count; ++k)
    {
        // Time and code offset pairs start at byte 8: for k = 1 the time is at 16 and the offset,
        // counted from base, at 20.
        m_times.push_back(int32_t(Word(record + 8 + 8 * k)));
        CEvent* event = new CEvent();
        EventCode_Clear(event);
        Event_CreateCode(event, base + Word(record + 12 + 8 * k));
        m_actions.push_back(reinterpret_cast<uintptr_t>(event));
    }
}

bool CTimeLine::Prepare()
{
    for (size_t k = 0; k < m_actions.size(); ++k)
    {
        if ((m_actions[k] & 1) != 0 || m_actions[k] == 0)
            continue;
        g_CurrentEventType = 100000;
        g_CurrentEventNumber = m_times[k];
        if (!Event_Compile(reinterpret_cast<CEvent*>(m_actions[k])))
            return false;
    }
    return true;
}

int32_t CTimeLine::GetMomentTime(int32_t index) const
{
    return index >= 0 && index < GetMomentCount() ? m_times[size_t(index)] : 0;
}

uintptr_t CTimeLine::GetEvent(int32_t index) const
{
    return index >= 0 && index < GetMomentCount() ? m_actions[size_t(index)] : 0;
}

int32_t CTimeLine::FindMoment(int32_t time) const
{
    for (size_t k = 0; k < m_times.size(); ++k)
        if (m_times[k] == time)
            return int32_t(k);
    return -1;
}

// With times 10 and 20, a time of 15.5 gives 1 here and 0 from FindMomentAtOrBefore; past the end
// this returns the count, the other -1.
int32_t CTimeLine::FindMomentAtOrAfter(double time) const
{
    int32_t k = 0;
    while (k < GetMomentCount() && double(m_times[size_t(k)]) < time)
        ++k;
    return k;
}

int32_t CTimeLine::FindMomentAtOrBefore(double time) const
{
    int32_t k = GetMomentCount() - 1;
    while (k >= 0 && double(m_times[size_t(k)]) > time)
        --k;
    return k;
}

uintptr_t CTimeLine::AddScript(int32_t time, int32_t script)
{
    int32_t k = GetMomentCount() - 1;
    while (k >= 0 && m_times[size_t(k)] > time)
        --k;
    // An existing moment keeps its action, which is returned and may be an event pointer.
    // Otherwise script 5 is stored as 11, just after the last earlier time.
    if (k >= 0 && m_times[size_t(k)] == time)
        return m_actions[size_t(k)];
    const uintptr_t entry = uintptr_t(script) * 2 + 1;
    m_times.insert(m_times.begin() + (k + 1), time);
    m_actions.insert(m_actions.begin() + (k + 1), entry);
    return entry;
}

void CTimeLine::SetMomentScript(int32_t time, int32_t script)
{
    const int32_t k = FindMoment(time);
    if (k < 0)
        return;
    ReleaseAction(m_actions[size_t(k)]);
    m_actions[size_t(k)] = uintptr_t(script) * 2 + 1;
}

void CTimeLine::ClearMoment(int32_t time)
{
    const int32_t k = FindMoment(time);
    if (k < 0)
        return;
    ReleaseAction(m_actions[size_t(k)]);
    m_actions.erase(m_actions.begin() + k);
    m_times.erase(m_times.begin() + k);
}
