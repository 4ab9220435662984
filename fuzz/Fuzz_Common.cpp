#include "Fuzz.h"

#include <cstdio>
#include <cstdlib>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_StepBudget.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Platform/MemoryManager_Limit.h"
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

namespace
{
void EndInput(int)
{
    throw FuzzGameEnded{};
}
} // namespace

FuzzPlayedGame::FuzzPlayedGame(int64_t steps)
    : m_steps(steps), m_attached(g_VMDebuggerAttached), m_codeBlocks(g_TotalCodeBlocks),
      m_tables(JumpTableCache_Count())
{
    g_GCMultithreaded = g_GCMultithreadedRequested = false;
    // As "-noaudio": the system's audio library, opened and closed at each input, is no reader of
    // the file, and what it keeps after its unload could not be told from the engine's own leaks.
    g_NoAudio = true;
    GameData_Free();
    GameHeader_Reset();
    // Every run goes through the loop that counts the budget.
    g_VMDebuggerAttached = true;
    g_VMStepBudget = steps;
    g_ProgramExitHook = EndInput;
    MemoryManager_SetLargestBlock(kFuzzLargestBlock);
    // Layer ids count on across games in one process; each input's start again.
    Layer_SetIdBase(0);
}

void FuzzPlayedGame::Finish()
{
    g_GameData.image = nullptr;
    GameRunning = false;
    g_VMStepBudget = m_steps;
    try
    {
        Run_EndGame();
    }
    catch (const FuzzGameEnded&)
    {
    }
    g_VMStepBudget = -1;
    g_ProgramExitHook = nullptr;
    g_VMDebuggerAttached = m_attached;
    Game_EndStep();
    Runner_Shutdown();
    Run_FreeGameState();
    GameHeader_Reset();
    g_Running = false;
    RoomChangeCode = -1;
    MemoryManager_SetLargestBlock(0);
    // What a game leaves behind the next input inherits: code blocks keep decoded tables under the
    // address the image had, which the next image may take.
    if (g_TotalCodeBlocks > m_codeBlocks || JumpTableCache_Count() > m_tables || g_pCurrentExec != nullptr)
    {
        fprintf(stderr, "The input left %d code blocks, %d decoded tables and %s run context behind\n",
                int(g_TotalCodeBlocks - m_codeBlocks), int(JumpTableCache_Count() - m_tables),
                g_pCurrentExec != nullptr ? "a" : "no");
        abort();
    }
}
