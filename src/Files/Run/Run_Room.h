// Room transitions and the game's life: entering the main loop, game start in the first room,
// leaving and entering rooms (persistent instances carried, persistent rooms kept), restart, end.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

void Run_EnterMainLoop();
void Run_InitTiming();
void Run_StartGame();
void Run_EndGame();
void SwitchRoom(int32_t room);
void Run_RoomStart(int32_t room, bool gameStart);
void Run_RoomEnd(bool gameEnd);
void Run_FreeCarriedInstances();
extern bool g_WaitForDebugger;

// The live-room table: per room the live room of a persistent room that was left, else null.
CRoom* Run_LiveRoom(int32_t index);
int32_t Run_LiveRoomCount();
// A table of count empty slots in place of the old one, whose rooms the caller has freed (a load).
void Run_ResetLiveRooms(int32_t count);
void Run_SetLiveRoom(int32_t index, CRoom* room);
// Clears and deletes every live room and frees the table.
void Run_FreeLiveRooms();
int32_t Run_CarriedCount();
CInstance* Run_CarriedInstance(int32_t index);
bool Run_IsCarriedId(int32_t id);
