// The whole game data file as the executable loads it: container check and pre-scan, every chunk
// loader, then the shutdown and free that a restart runs.
#include <vector>

#include "Fuzz.h"
#include "Files/Code/Code_GC.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Run/Run_Command.h"

FUZZ_TARGET(GameData)
{
    // A block of exactly the file's size, so a read past its end is seen.
    std::vector<uint8_t> image(data, data + size);
    FuzzQuiet quiet;
    // The collector frees on this thread: its worker only wakes once a frame, so each input's
    // shutdown would wait for it.
    g_GCMultithreaded = g_GCMultithreadedRequested = false;
    GameData_Free();
    GameHeader_Reset();
    StartUp_EarlyInit();
    GameData_SetFileName("fuzz.unx");
    if (GameData_Prescan(image.data(), uint32_t(image.size())))
        GameData_ProcessChunks(image.data(), uint32_t(image.size()));
    Runner_Shutdown();
    Run_FreeGameState();
    GameHeader_Reset();
    return 0;
}
