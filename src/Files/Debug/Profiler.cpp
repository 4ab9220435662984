#include "Files/Debug/Profiler.h"

// stand-in: see the header.
Profiler g_Profiler;

void Profiler::Enter(int32_t kind, int32_t id)
{
    if (!m_active)
        return;
    ++m_enters;
    m_lastKind = kind;
    m_lastId = id;
}

void Profiler::Leave()
{
    if (m_active)
        ++m_leaves;
}
