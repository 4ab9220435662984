// The script profiler.
// stand-in: counts entries and exits; the debugger issue brings timing and the report.
#pragma once

#include <cstdint>

class Profiler
{
  public:
    bool m_active = false;
    int32_t m_enters = 0;
    int32_t m_leaves = 0;
    int32_t m_lastKind = 0;
    int32_t m_lastId = -1;

    void Enter(int32_t kind, int32_t id);
    void Leave();
};
extern Profiler g_Profiler;
