/*
 * Brings the runner up and takes it down. StartUp_EarlyInit prepares the services that need no
 * game; StartUp_Run then loads the game file, reads its header, opens the window and graphics
 * device, starts the VM and, when wanted, the debug server, and hands over to PrepareGame. That
 * loads the game data, prepares it through GameData_PrepareAll and enters the main loop. Failures
 * travel upward as false or a nonzero status, and the remaining steps are skipped. Runner_Shutdown
 * releases the subsystems in an order that follows their dependencies.
 */
#include "Files/Run/Run_StartUp.h"

#include <cstdlib>
#include <ctime>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Specials.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Gif/Gif_Writer.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Language/Language_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Console.h"
#include "Files/Run/Run_Image.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Linux/LoomcraftM.h"
#include "Files/Background/Background_Main.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Buffer_VertexFormat.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Extension/Extension_Native.h"
#include "Files/File/File_Builtins.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_GPU.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Stubs.h"
#include "Files/Function/Xelo_Functions.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/Gamepad_Builtins.h"
#include "Files/IO/IO_Main.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Networking/Network_Builtins.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Physics/Physics_Kit.h"
#include "Files/Room/Room_EventLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Score.h"
#include "Files/Run/Run_StandIns.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Builtins.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Http.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeLine/TimeLine_Sequence.h"
#include "Linux/LoomcraftM_Dialog.h"

bool g_ReleaseMode = false;
// Seconds since the epoch, taken from time() once the game file is loaded; 0 until then.
int64_t g_GameStartTime = 0;

namespace
{
// Remembers an open debug server across calls of StartUp_Run, so a second one is not opened.
bool s_debugServerOpen = false;
} // namespace

void StartUp_ErrorCallback(const char* text, int code)
{
    (void)code;
    // The text goes through "%s", so a percent sign in it is printed and not read as a format.
    ReportScriptError("%s", text);
}

// Change the mode through here: setting g_ReleaseMode alone would leave the grid bounds checks and
// the fast vertex functions in the former mode.
void StartUp_SetReleaseMode(bool on)
{
    g_ReleaseMode = on;
    DS_SetGridBoundsChecking(on);
    VertexBuffer_RegisterFastBuiltins(on);
}

bool StartUp_EarlyInit()
{
    // Installed first, so that an error the memory manager meets in the steps below reaches the
    // script error report.
    MemoryManager_SetErrorHook(StartUp_ErrorCallback);
    RunnerImage_Init(g_RunnerImageBlock);
    Timing_Init();
    Crc32_InitTable();
    FileSystem_Init();
    InitCirclePrecision();
    InitWindowState();
    // stand-in: with the error unit and the script exception it raises, the steps below run
    // inside a guard that reports an uncaught exception.
    ParticleType_FreeAll();
    Run_ResetGameState();
    BuiltinVariables_Init();
    Path_Init();
    // Fills the table with default entries. HighScore_RegisterBuiltins later reads the file over
    // them, so they remain where there is no file.
    HighScore_Init();
    Run_ClearDeferred();
    Camera_RegisterBuiltins();
    Platform_ProcessMessages();
    return true;
}

void RegisterBuiltinGroups()
{
    // Each name is logged before its group is registered, so when registration stops, the last
    // line of the log tells where. The score step registers nothing: it loads the table.
    DebugLog("HighScore..");
    HighScore_RegisterBuiltins();
    DebugLog("Game..");
    Game_RegisterBuiltins();
    DebugLog("Math..");
    Math_RegisterBuiltins();
    DebugLog("Graphic..");
    Graphics_RegisterBuiltins();
    DebugLog("Action..");
    File_Init();
    DebugLog("File..");
    File_RegisterBuiltins();
    DebugLog("Resource..");
    Resources_RegisterBuiltins();
    DebugLog("Interaction..");
    Interaction_RegisterBuiltins();
    DebugLog("3D..");
    GPU_RegisterBuiltins();
    DebugLog("Particle..");
    Particles_RegisterBuiltins();
    DebugLog("Misc..");
    Misc_RegisterBuiltins();
    DebugLog("DS..");
    DS_RegisterBuiltins();
    DebugLog("Sound..");
    Audio_RegisterBuiltins();
    DebugLog("Physics..");
    Physics_RegisterBuiltins();
    Physics_InstallAssertHandler();
    DebugLog("Gamepad..");
    Gamepad_RegisterBuiltins();
    DebugLog("Buffers..");
    Buffer_RegisterBuiltins();
    VertexBuffer_RegisterBuiltins();
    DebugLog("Networking..");
    Network_RegisterBuiltins();
    DebugLog("Shaders..");
    Shaders_RegisterBuiltins();
    VertexFormat_RegisterBuiltins();
    InitPushFunctions();
    DebugLog("Xelo..");
    // The platform group ends with the interpreter's specials.
    XeloFunctions_RegisterBuiltins();
    Win8_RegisterBuiltins();
    Layers_RegisterBuiltins();
    DebugLog("Fini\n");
}

bool GameData_InitTextures()
{
    ReleaseLog("GR_D3D_Init()\n");
    // The device comes first because the textures below are made on it. When it fails, no texture
    // is touched and the caller ends the start.
    if (!InitGraphicsDevice(g_GameHeader.windowWidth, g_GameHeader.windowHeight, g_GameHeader.windowFlags))
        return false;
    ReleaseLog("Background_InitTextures()\n");
    Background_InitTextures();
    ReleaseLog("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    Graphics_PostInit();
    return true;
}

bool GameData_PrepareAll()
{
    Audio_Init();
    Run_InitTiming();
    // Steps run in the order of the table, and the first that returns false shows its message and
    // ends the preparation. Object_PrepareAll and Room_Prepare share one message, so the log line
    // printed before each step tells which of them failed.
    const struct
    {
        bool (*step)();
        const char* log;
        const char* failure;
    } steps[] = {
        {Extension_Prepare, "Extension_Prepare() \n", "Failed to prepare extension packages."},
        {Script_Prepare, "Script_Prepare() \n", "Failed to compile the scripts."},
        {TimeLine_PrepareAll, "TimeLine_Prepare() \n", "Failed to compile the actions in the time lines."},
        {Object_PrepareAll, "Object_Prepare() \n", "Failed to compile the actions in the objects."},
        {Room_Prepare, "Room_Prepare() \n", "Failed to compile the actions in the objects."},
    };
    for (const auto& s : steps)
    {
        ReleaseLog("%s", s.log);
        if (!s.step())
        {
            ShowMessage(s.failure);
            return false;
        }
    }
    // Reached only when all five steps succeeded, so the scripts are there to be bound.
    Sequence_BindScriptFunctions();
    Audio_PrepareSounds();
    ReleaseLog("InitGraphics() \n");
    PushGPUState();
    ReleaseLog("Finished PrepareGame() \n");
    return true;
}

// True only after the data was loaded and prepared and Run_EnterMainLoop has returned. StartUp_Run
// turns a false into status 1.
bool PrepareGame()
{
    // Seeds rand() with the time in whole seconds, so two starts within the same second draw the
    // same sequence.
    srand(unsigned(time(nullptr)));
    Crc32_InitTable();
    if (!LoadGameData())
    {
        ReleaseLog("Failed to load the game\n");
        return false;
    }
    Variable_InitGlobalFlags();
    ReleaseLog("PrepareGame()\n");
    if (!GameData_PrepareAll()) return false;
    ReleaseLog("Run_Start\n");
    Run_EnterMainLoop();
    Audio_PostSystemStatus();
    return true;
}

void StartUp_SplashFrames()
{
    // The platform's start-up splash query answers no on Linux, and "-headless" draws nothing.
}

int StartUp_Run()
{
    DebugLog("Create Error Form\n");
    DebugLog("\n***************************************\n*     Xelo Games Runner v%d.%d(%d)[r%d]    *\n"
             "***************************************\t \n",
             1, 0, 999, 32908);

    MemoryManager_LockCopy();
    // A nonzero status is passed on as it is, before the window is made; the later failures return
    // 1.
    const int loadStatus = RunnerLoadGame(g_GameFileName, g_Headless);
    if (loadStatus != 0) return loadStatus;
    g_GameStartTime = int64_t(time(nullptr));

    DebugLog("Get Resolution\n");
    // Runs ahead of the full LoadGameData because the window and device need the header's size and
    // flags before the rest is loaded.
    if (!GameData_Prescan(g_GameData.image, g_GameData.size))
    {
        ReleaseLog("Failed to load the game\n");
        return 1;
    }

    DebugLog("Create Window\n");
    CreateDesktopWindow(g_GameHeader.windowWidth, g_GameHeader.windowHeight);

    DebugLog("Init Graphics\n");
    if (!GameData_InitTextures())
    {
        ReleaseLog("Unable to start the graphics device\n");
        return 1;
    }

    DebugLog("IO Init\n");
    IO_Init();
    DebugLog("Process Messages\n");
    Platform_ProcessMessages();
    DebugLog("Splash!\n");
    StartUp_SplashFrames();
    DebugLog("Start Frame\n");
    BeginScene();
    DebugLog("Part Create Textures\n");
    Particle_CreateShapeTextures();
    DebugLog("Debug Init Remote Interface\n");
    Debug_InitRemoteInterface();
    DebugLog("VM Init\n");
    VM_Init();

    // Data of version 2 asks for the server by itself, older data only through the ini option, and
    // a nonzero debugOff shuts it out for both.
    if (g_GameHeader.debugOff == 0 && (g_IniOptions.debuggerRequested || g_IsDataVersion2) &&
        !s_debugServerOpen)
    {
        ReleaseLog("Start debug server2\n");
        Debug_CreateServer();
        if (Debug_OpenServer(g_GameHeader.debuggerPort))
        {
            s_debugServerOpen = true;
            if (!g_IsDataVersion2) Console_SetDebuggerForwarding(true);
            DebuggerCreateIPSocket();
            // Set only once the server is open. After a failed open the server is destroyed and
            // the start goes on without this wait.
            g_WaitForDebugger = true;
        }
        else
        {
            ReleaseLog("[DbgServer]Failed\n");
            Debug_DestroyServer();
        }
    }

    DebugLog("Create Load Form\n");
    DebugLog("Do The Work\n");
    // The result is kept, not returned at once, so that skeleton errors gathered so far are
    // reported even when preparing failed.
    const bool prepared = PrepareGame();

    if (g_SkeletonErrorCount > 0)
        ReportScriptError("Spine Errors Detected: %d errors found - last error:\n%s\n see console output for "
                          "further errors",
                          g_SkeletonErrorCount, g_SkeletonLastError);
    // A game that did not prepare never runs; the caller ends the program with a failure status.
    return prepared ? 0 : 1;
}

// Belongs before Runner_Shutdown, which frees the profiler whose figures are dumped here.
void Game_EndStep()
{
    IO_Shutdown();
    g_Profiler.DumpOnExit();
}

void Runner_Shutdown()
{
    Gesture_Shutdown();
    XeloFunctions_Shutdown();
    Network_Shutdown();
    // A game that ended without its effects shut down (a failed extension finaliser) still holds
    // the effect host; it goes with the root container below.
    EffectsManager_Shutdown();
    Sequence_FreeAll();
    g_Profiler.Free();
    // The sound tables hold their records by pointer, which no destructor frees at exit.
    Audio_Clear();
    // This is where a changed score table reaches its file; without the call the new scores of the
    // session would be lost.
    HighScore_Free();
    Gif_FreeAll();
    Extension_Free();
    BuiltinRegistry_Free();
    // Instances still carried between rooms (the game ended in a room change) are handed back
    // while the collector that owns them still runs.
    Run_FreeCarriedInstances();
    Code_Finalize();
    VarNames_Finalize();
    Grid_FreeAll();
    Room_ResetState();
    // The rooms' instance creation codes: their blocks hold decoded tables keyed by where the
    // image lay, which the next game's image may take.
    CodeList_Free();
    Joint_FreeAll();
    InstanceIdMap_Free();
    // The event lists go while the objects still exist.
    Object_FreeEventLists();
    Object_FreeAll();
    ParticleSystem_FreeAll();
    Sprite_DeleteAll();
    FileSystem_Shutdown();
    VertexFormat_FreeAll();
    Graphics_Shutdown();
    Background_Free();
    FreeAllTextures();
    Script_Free();
    BuiltinVariables_Free();
    Font_FreeAll();
    ShutdownText();
    File_CloseAll();
    TimeLine_FreeAll();
    GameData_Free();
    Language_Free();
    Options_FreeConstants();
    // Mind the two similar names: Graphics_Shutdown above runs before the textures and fonts are
    // freed, this one after.
    ShutdownGraphics();
    // Skipped when no window is there, as after a start that ended before one was made.
    if (g_XWindow != 0) Dialog_Shutdown();
    Http_Shutdown();
    VM_Shutdown();
    Buffer_DeleteAll();
    // The global object and the data structures give up their values before the last collection,
    // so that GC_CollectAll no longer finds them in use.
    GC_ReleaseGlobalObject();
    DS_DestroyAll();
    GC_CollectAll();
    GC_ClearGenerations();
    // Lets the next StartUp_Run in the same process open a debug server again.
    s_debugServerOpen = false;
}
