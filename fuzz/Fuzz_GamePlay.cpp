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
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"

namespace
{
constexpr int kFrames = 4;
// Dispatches of the run loop for the whole input (each at most a short chain of instructions).
constexpr int64_t kSteps = 200000;

} // namespace

FUZZ_TARGET(GamePlay)
{
    // A block of exactly the file's size, so a read past its end is seen.
    std::vector<uint8_t> image(data, data + size);
    FuzzQuiet quiet;
    FuzzPlayedGame game(kSteps);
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
    catch (const FuzzGameEnded&)
    {
    }
    game.Finish();
    return 0;
}
