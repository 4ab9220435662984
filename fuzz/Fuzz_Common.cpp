#include "Fuzz.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"

std::vector<FuzzTarget>& Fuzz_Targets()
{
    static std::vector<FuzzTarget> targets;
    return targets;
}

FuzzQuiet::FuzzQuiet() : m_release(g_ReleaseConsole), m_debug(g_DebugConsole)
{
    g_ReleaseConsole = g_DebugConsole = &m_console;
}

FuzzQuiet::~FuzzQuiet()
{
    g_ReleaseConsole = m_release;
    g_DebugConsole = m_debug;
}

FuzzCollector::FuzzCollector()
{
    if (g_GlobalObject != nullptr && GameRunning)
        return;
    GC_Shutdown();
    GC_DeleteFreeObjects();
    Timing_Init();
    g_GCObjectCollection = true;
    g_GCEnabled = true;
    g_GCCollectRequested = false;
    g_GCMultithreaded = g_GCMultithreadedRequested = false;
    GameRunning = true;
    GC_SetupGlobalObjects(0);
}

FuzzCollector::~FuzzCollector()
{
    GC_CollectAll();
    ScratchReset();
}
