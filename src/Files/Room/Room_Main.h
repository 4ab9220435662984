// The room registry (definitions by index, names and the room order), the current room and the
// instance-id map.
#pragma once

#include <cstdint>

#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Platform/Hash.h"

// The live room the game plays in (null before the first room and after the game ends).
extern CRoom* g_CurrentRoom;
void Run_SetCurrentRoom(CRoom* room);

// Instances waiting to be activated or deactivated at the end of the step.
extern CInstance** g_DeferredActivate;
extern int32_t g_DeferredActivateCount;
extern CInstance** g_DeferredDeactivate;
extern int32_t g_DeferredDeactivateCount;

// ---- Registry ----
void Room_InitRegistry();
// The ROOM chunk. False (with the damage reported) when a record does not lie inside the file.
bool Room_Load(const uint8_t* payload, uint32_t length, const uint8_t* base);
bool Room_Prepare();
// The room order from the general chunk. An empty order is refused: the game has no room to start.
bool Room_LoadOrder(const uint8_t* payload, int bytecodeVersion);
int32_t Room_Count();
int32_t Room_CountLive();
bool Room_Exists(int32_t index);
CRoom* Room_ByIndex(int32_t index);
const char* Room_NameOf(int32_t index);
int32_t Room_FindByName(const char* name);
// First and last entries of the room order; -1 when the order is empty.
int32_t Room_First();
int32_t Room_Last();
// The neighbours in the room order; -1 when the order holds fewer than 2 rooms or the room is not in it.
int32_t Room_Previous(int32_t index);
int32_t Room_Next(int32_t index);
int32_t Room_OrderCount();
int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
bool Room_Assign(int32_t target, int32_t source);
void Room_SetLastInstanceId(int32_t id);
void Room_SetLastTileId(int32_t id);
void Room_ResetState();
void Room_FreeAll();
// The sequence lists of the loaded rooms become their "Sequence" layers (after every chunk loads).
void Room_AddListedSequences();

// Whether a pointer lies inside the loaded game data image.
bool GameData_Contains(const void* pointer);

// The frame stages that act on the current room.
int Run_CurrentRoomSpeed();
bool Run_RoomHasPhysicsWorld();
void Room_RemoveDeadInstances();
void Room_ApplyActivation();
void Room_RemoveDeactivatedInstance(CInstance* instance);
void Room_ReinsertByDepth(CInstance* const* instances, int count);
