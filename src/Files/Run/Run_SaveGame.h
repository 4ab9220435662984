// Saved games: the whole game written into a buffer or a file of the save area, and loads queued
// for the start of the next frame.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Code/Code_Object.h"

class IBuffer;

constexpr int32_t SAVE_GAME_VERSION = 852;

// Writes the saved game at the buffer's seek; false when the buffer does not exist. A room with
// physics raises a script error and ends the save.
bool Game_SaveToBuffer(int32_t bufferIndex);
void Game_WriteSave(IBuffer* buffer);
// Written through a temporary file beside the target; false when nothing was written.
bool Game_SaveToFile(const char* name);
bool Game_QueueLoadFromBuffer(int32_t bufferIndex);
void Run_LoadGame(const char* name);
// The room change code -300: the game state holds no file name of its own, so this is the load of
// no name.
void Run_LoadGame();
// Performs the queued load at the start of the frame update.
void Run_ProcessLoadGame();
// Reads the whole saved game from the seek and changes nothing: false with the reason when any
// part of it would be refused by its reader.
bool Game_CheckSave(IBuffer* buffer, std::string* why);
// The queued buffer and the buffer made for a file load (-1: none).
int32_t Game_QueuedLoadBuffer();
int32_t Game_FileLoadBuffer();

#define SAVEGAME_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
SAVEGAME_BUILTIN(F_GameLoad);
SAVEGAME_BUILTIN(F_GameSave);
SAVEGAME_BUILTIN(F_GameSaveBuffer);
SAVEGAME_BUILTIN(F_GameLoadBuffer);
