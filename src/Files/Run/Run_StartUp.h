// The fixed sequences around a run: the early initialisation, the logged start-up phases, and at
// the end the end step and the shutdown that empties every table for the next pass.
#pragma once

#include <cstdint>

// Tables that need no data file. True (a raised script exception is reported instead).
bool StartUp_EarlyInit();

// The start-up phases. Returns 0 when the game is ready to run, else the exit status of a start
// that failed (no data file, a damaged or unknown chunk, no graphics, a failed preparation).
int StartUp_Run();

// Registers every built-in function group; called by the header's pre-scan.
void RegisterBuiltinGroups();

// Loads the chunks and prepares the game; true on success.
bool PrepareGame();

// Graphics start and asset textures; false when the graphics device cannot start.
bool GameData_InitTextures();

// The preparation steps; false, after showing a message, when one fails.
bool GameData_PrepareAll();

// The memory manager's error callback: forwards the text to ReportScriptError.
void StartUp_ErrorCallback(const char* text, int code);

// "lcx_release_mode": true selects the checked grid built-ins and the vertex built-ins registered at
// start-up, false the plain grid built-ins and the alternative vertex built-ins.
void StartUp_SetReleaseMode(bool on);
extern bool g_ReleaseMode;

// The splash frames of start-up: none on this platform.
void StartUp_SplashFrames();

// After the main loop: closes input and writes the profile.
void Game_EndStep();

// Frees every subsystem, in a fixed order.
void Runner_Shutdown();

// The time in seconds at which the game was loaded.
extern int64_t g_GameStartTime;
