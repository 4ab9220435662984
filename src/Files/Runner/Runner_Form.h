// The game data file: finding and reading it, the pre-scan of its header chunks and the dispatch
// of every chunk to the loader that owns it.
#pragma once

#include <cstdint>

#include "Files/Runner/Runner_Data.h"

// What the dispatch made of the file.
enum class GameDataResult
{
    Ok,           // every chunk was known and loaded
    UnknownChunk, // some chunk was unknown; the others loaded
    Refused,      // the file is damaged; the load stopped before reading the damage
};

// Finds and reads the data file named by "-game" and the files beside it. Returns 0, or the exit
// status the caller ends the program with (1) when there is no file or it cannot be read.
int RunnerLoadGame(const char* gameFile, bool headless);

// Checks that the container and its chunks lie inside the image. Reports what is wrong, naming
// the file and the chunk, and returns false for a damaged file.
bool GameData_CheckContainer(const uint8_t* image, uint32_t size);

// Pre-scan of the header, code, string and variable chunks ("Get Resolution"). False when the
// file is refused.
bool GameData_Prescan(const uint8_t* image, uint32_t size);

// The dispatch of every chunk ("Do The Work").
GameDataResult GameData_ProcessChunks(uint8_t* image, uint32_t size);

// Logs "LoadGameData()" and runs the dispatch over the loaded image; true when every chunk loaded.
bool LoadGameData();

// The "TXTR" step: texture pages from the image data, then the texture-page entries remapped.
bool GameData_LoadTextures(const uint8_t* payload, uint32_t length, const uint8_t* base);

// Parses a debug side file image (kept, not parsed, when its length word does not match).
void GameData_ParseDebugFile(uint8_t* image, uint32_t size);

// The debug entry of a code block, or null.
const uint32_t* DebugInfo_ForCode(int codeIndex);

// Frees the image, the side file and everything the load built.
void GameData_Free();

void WorkingDirectory_Init();
