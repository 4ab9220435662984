// The operations of other subsystems that the start-up, the shutdown and the frame call. Until a
// subsystem lands, Run_StandIns.cpp holds a weak stand-in of each of its operations; the real
// definition replaces it when its unit is linked in.
#pragma once

#include <cstdint>

class CInstance;
class IniFile;
class Mutex;

// Support library.
void FileSystem_Init();
void FileSystem_Shutdown();
void File_Init();
void File_RegisterBuiltins();
void File_CloseAll();
void DS_RegisterBuiltins();
void DS_DestroyAll();
void DS_SetGridBoundsChecking(bool checked);
void Buffer_RegisterBuiltins();
void Buffer_DeleteAll();
void Http_Shutdown();
// The buffer table's mutex "g_pBufferMutex", made by Buffer_RegisterBuiltins and held while a frame runs.
extern Mutex* g_pBufferMutex;

// Script values, objects and garbage collection.
void BuiltinVariables_Init();
void BuiltinVariables_Free();
void BuiltinRegistry_Free();
void Code_Finalize();
void VarNames_Finalize();
void Variable_InitGlobalFlags();
void Math_RegisterBuiltins();
void MemoryManager_LockCopy();
void GC_Frame(int generations);
void GC_ReleaseGlobalObject();
void GC_CollectAll();
void GC_ClearGenerations();

// Bytecode virtual machine and extensions.
void ReportScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Misc_RegisterBuiltins();
bool Extension_Prepare();
bool Script_Prepare();
void Script_Free();

// Runner units of their own.
void RunnerImage_Init(const uint8_t* block);
void HighScore_Init();
void HighScore_RegisterBuiltins();
void HighScore_Free();
void XeloFunctions_RegisterBuiltins();
void XeloFunctions_Shutdown();
void Win8_RegisterBuiltins();
void InitPushFunctions();
void Run_EnterMainLoop();
void Run_InitTiming();
void Run_StartGame();
void Run_EndGame();
void SwitchRoom(int32_t room);
void Run_FreeCarriedInstances();
extern bool g_WaitForDebugger; // the run waits for the debugger before its first room

// Game world.
void Run_ResetGameState();
void Run_FreeGameState();
void Run_ProcessLoadGame();
void Run_LoadGame();
void Game_RegisterBuiltins();
void Path_Init();
bool TimeLine_PrepareAll();
bool Object_PrepareAll();
bool Room_Prepare();
void Grid_FreeAll();
void Room_ResetState();
void InstanceIdMap_Free();
void Object_FreeEventLists();
void Object_FreeAll();
// The current room's speed in frames per second, or 0 without a room; a speed below 1 becomes 1
// in the room.
int Run_CurrentRoomSpeed();
bool Run_RoomHasPhysicsWorld();
void Room_AnimateLayers();
void HandleStep(int row);
void HandleAlarm();
void HandleOther();
void HandleCollision();
void Timelines_Step();
void Http_DispatchResults();
void Room_RemoveDeadInstances();
void Room_UpdateViews();
void Room_CountFrame();
// Walks the room's active instances at the start of the update (previous positions, animation);
// reports whether any runs a timeline and whether any follows a path.
void Run_StartInstanceStep(bool* anyTimeline, bool* anyPath);
// The motion step over the room's active instances (friction, gravity, paths, positions).
void Run_MoveInstances(int64_t step);
void Room_ApplyActivation();
void Run_RelinkInstance(CInstance* instance);
void Room_RemoveDeactivatedInstance(CInstance* instance);
void Room_ReinsertByDepth(CInstance* const* instances, int count);
extern int64_t g_EventStepCounter;

// Rendering and OpenGL back end.
void InitCirclePrecision();
void InitWindowState();
void Camera_RegisterBuiltins();
void Graphics_RegisterBuiltins();
void GPU_RegisterBuiltins();
void VertexBuffer_RegisterBuiltins();
void VertexBuffer_RegisterFastBuiltins(bool fast);
void Shaders_RegisterBuiltins();
void VertexFormat_RegisterBuiltins();
void VertexFormat_FreeAll();
void ShutdownText();
void ShutdownGraphics();
void ForceApplyRenderState();
void PrepareFrame();
void GraphicsFrameHook();
void SetWindowColour(int32_t colour);
extern uint32_t g_DrawColour;
extern bool g_DrawEventEnabled; // "draw_enable_drawevent"

// Assets.
void Background_InitTextures();
void Sprite_InitTextures();
void Resources_RegisterBuiltins();
void Sprite_DeleteAll();
void Background_Free();
void Font_FreeAll();

// Layers, room drawing, effects and particles.
void Layers_RegisterBuiltins();
void Effects_Step();
void Layer_UpdateInstanceDepth(CInstance* instance);
void DrawRoom();

// Input and dialogs.
void IO_Init();
void IO_Update();
void IO_Clear();
void IO_Shutdown();
void Interaction_RegisterBuiltins();
void Gamepad_RegisterBuiltins();
void Gamepad_ReportConnected();
void Gesture_Shutdown();
void Dialog_Shutdown();
void Events_Keyboard();
void Events_Mouse();
void VirtualKey_DrawAll();
void PauseEvent_Update();

// Audio and video.
void Audio_Init();
void Audio_Tick();
void Audio_TickStreams();
void Audio_PrepareSounds();
void Audio_PostSystemStatus();
void Audio_RegisterBuiltins();

// Sequences, animation curves and tags.
void Sequence_BindScriptFunctions();
void Sequence_FreeAll();

// Physics.
void Physics_InstallAssertHandler();
void Physics_RegisterBuiltins();
void PhysicsWorldUpdate(int frameRate, bool anyPath);

// Networking and remote debugging.
void Network_RegisterBuiltins();
void Network_Poll();
void Network_Shutdown();
void Debug_InitRemoteInterface();
void VM_Init();
void VM_Shutdown();
void Debug_CreateServer();
bool Debug_OpenServer(int32_t port);
void Debug_DestroyServer();
void DebuggerCreateIPSocket();
void Debug_Update();
void Debug_EnableBreakpoints();

// The render layer over the OpenGL device (the device and the window are their own units).
bool InitGraphicsDevice(int width, int height, uint32_t windowFlags);
void BeginScene();
void EndScene(bool present);
extern bool g_FramePresent; // set by EndScene when it presented; the main loop swaps only then
