// The operations of neighbouring subsystems that rooms and room transitions call.
#pragma once

#include "Files/Room/Collision_Main.h"
#include "Files/Room/Room_Layers.h"

class CInstance;
class CRoom;

void Effects_CallRoomMethod(const char* method);
void EffectsManager_Init();
void EffectsManager_Shutdown();
void VirtualKey_DeleteAll();


class CLayer;
CLayer* Layer_FindByName(CRoom* room, const char* name);

bool Extension_Initialise();
bool Extension_Finalise();
