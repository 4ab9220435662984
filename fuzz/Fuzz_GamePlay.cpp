// A game data file played as the executable plays it, headless: after a load that succeeds, the
// game runs a few frames, its scripts under a step budget (a runaway loop ends the input, as a
// game's end does), then the shutdown that a restart runs.
#include <vector>

#include "Fuzz.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_StepBudget.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Neighbours.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"

namespace
{
constexpr int kFrames = 4;
// Dispatches of the run loop for the whole input (each at most a short chain of instructions).
constexpr int64_t kSteps = 200000;

struct GameEnded
{
};
void EndInput(int)
{
    throw GameEnded{};
}
} // namespace

FUZZ_TARGET(GamePlay)
{
    // A block of exactly the file's size, so a read past its end is seen.
    std::vector<uint8_t> image(data, data + size);
    FuzzQuiet quiet;
    g_GCMultithreaded = g_GCMultithreadedRequested = false;
    // As "-noaudio": the system's audio library, opened and closed at each input, is no reader of
    // the file, and what it keeps after its unload could not be told from the engine's own leaks.
    g_NoAudio = true;
    GameData_Free();
    GameHeader_Reset();
    // Every run goes through the loop that counts the budget.
    const bool attached = g_VMDebuggerAttached;
    g_VMDebuggerAttached = true;
    g_VMStepBudget = kSteps;
    g_ProgramExitHook = EndInput;
    try
    {
        StartUp_EarlyInit();
        GameData_SetFileName("fuzz.unx");
        g_GameData.image = nullptr;
        bool started = false;
        if (GameData_Prescan(image.data(), uint32_t(image.size())))
        {
            g_GameData.image = image.data();
            g_GameData.size = uint32_t(image.size());
            started = PrepareGame();
            g_GameData.image = nullptr;
        }
        for (int f = 0; started && f < kFrames && g_Running; ++f)
        {
            Run_UpdateFrame();
            if (RoomChangeCode == -100 || RoomChangeCode == -400 || RoomChangeCode == -300) break;
            if (RoomChangeCode == -200)
            {
                Run_EndGame();
                Run_StartGame();
            }
            else if (RoomChangeCode >= 0)
                SwitchRoom(RoomChangeCode);
        }
    }
    catch (const GameEnded&)
    {
    }
    g_GameData.image = nullptr;
    GameRunning = false;
    // The game's end runs its scripts too: under a budget of their own, and an end they raise ends
    // only the end.
    g_VMStepBudget = kSteps;
    try
    {
        Run_EndGame();
    }
    catch (const GameEnded&)
    {
    }
    g_VMStepBudget = -1;
    g_ProgramExitHook = nullptr;
    g_VMDebuggerAttached = attached;
    Game_EndStep();
    Runner_Shutdown();
    Run_FreeGameState();
    GameHeader_Reset();
    g_Running = false;
    RoomChangeCode = -1;
    return 0;
}
