// Entry point of the runner: the command line, the move into the executable's directory and the
// restart loop, each pass a whole run from start-up to shutdown.
#include <cstring>
#include <unistd.h>

#include "Files/Base/Common.h"
#include "Files/Function/Function_Game.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Initialisers.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StandIns.h"
#include "Files/Run/Run_StartUp.h"
#include "Files/Runner/Runner_General.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr int kSplashFrames = 180;

// Moves into the directory of the executable, so the game's files are found beside it.
void EnterExecutableDirectory()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    ReleaseLog("ExeName= %s\n", exe);
    char* slash = strrchr(exe, '/');
    if (slash == nullptr) slash = strrchr(exe, '\\');
    if (slash == nullptr) return;
    slash[1] = 0;
    if (chdir(exe) != 0) ReleaseLog("Unable to change to the directory %s\n", exe);
}

// Start modes 1 and 4 ask for the splash, as does a "splash.png" in the bundle. A missing image is
// logged and the splash skipped: the game still starts.
void ShowSplash()
{
    const bool haveImage = LoadSave_BundleFileExists("splash.png");
    const int mode = g_GameHeader.startMode;
    if (!haveImage && mode != 1 && mode != 4) return;
    if (!haveImage)
    {
        ReleaseLog("Unable to load the splash file\n");
        return;
    }
    g_ModalDisplay = true;
    for (int i = 0; i < kSplashFrames; ++i)
    {
        BeginScene();
        const bool drawn = Splash_Draw(i);
        EndScene(true);
        Platform_ModalEventPump();
        if (!drawn) break;
    }
    Splash_Draw(-1);
    g_ModalDisplay = false;
}

void RunMainLoop()
{
    while (g_Running)
    {
        Platform_EventPump();
        Run_MainFrame();
        if (g_FramePresent) GL_SwapBuffers();
    }
}
} // namespace

int main(int argc, char** argv)
{
    MemoryManager_Init();
    StartUp_RunInitialisers();
    ReleaseLog("\n***************************************\n*     Xelo Games Linux Runner V1.3    *\n"
               "***************************************\t \n");

    char* commandLine = static_cast<char*>(MEM_ALLOC(kCommandLineSize));
    CommandLine_Join(argc, argv, commandLine, kCommandLineSize);
    ReleaseLog("CommandLine: %s\n", commandLine);
    EnterExecutableDirectory();

    int status = 0;
    bool restart = true;
    while (restart)
    {
        MemoryManager_Init();
        ReleaseLog("MemoryManager allocated: %d\n", int(MemoryManager_GetTotals().blockCount));
        CommandLine_Parse(commandLine);
        restart = false;
        g_GameExitCode = 0;
        if (!StartUp_EarlyInit()) break;

        const int startStatus = StartUp_Run();
        if (startStatus == 0)
        {
            ShowSplash();
            RunMainLoop();
        }
        GameRunning = false;

        Run_EndGame();
        Game_EndStep();
        Runner_Shutdown();
        GL_ReleaseWindow();

        // A game that could not start ends the program with a failure, never with a restart.
        if (startStatus != 0)
        {
            status = startStatus;
            break;
        }
        status = g_GameExitCode;
        CommandLine_TakeExitFile();
        char next[kRestartLineSize];
        restart = CommandLine_BuildRestart(next, sizeof next);
        if (restart) memcpy(commandLine, next, strlen(next) + 1);
        Run_FreeGameState();
    }

    CommandLine_Free();
    Run_FreeDeferred();
    MEM_FREE(commandLine);
    return status;
}
