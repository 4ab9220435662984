// stand-in: the layers, the physics world and the effects are not built yet.
// Each operation the rooms call is weak and does the least its caller needs: nothing, or success.
#include <cstdint>

#include "Files/Code/Code_BuiltinVariables.h"

class CInstance;
class CRoom;

#define STAND_IN __attribute__((weak))

// Layers (instances on layers, layer elements).
STAND_IN void Layer_PlaceInstance(CRoom*, CInstance*) {}
STAND_IN void Layer_RemoveInstance(CRoom*, CInstance*) {}
STAND_IN void Room_FreeLayers(CRoom*) {}
STAND_IN void Room_CopyLayers(CRoom*, const CRoom*) {}
STAND_IN void Room_StartLayerElements(CRoom*) {}
STAND_IN void Room_EndLayerElements(CRoom*) {}
STAND_IN void Effect_ClearAll() {}
STAND_IN void Effects_CallRoomMethod(const char*) {}
STAND_IN void EffectsManager_Init() {}
STAND_IN void EffectsManager_Shutdown() {}
STAND_IN void ParticleSystem_RoomStart() {}
STAND_IN void ParticleSystem_RoomEnd() {}
STAND_IN void VirtualKey_DeleteAll() {}

// stand-in: no room has layers yet, so no layer is found and nothing is added.
STAND_IN CLayer* Layer_FindById(CRoom*, int32_t)
{
    return nullptr;
}
STAND_IN void Layer_AddInstance(CRoom*, CLayer*, CInstance*) {}
STAND_IN CLayer* Layer_FindByName(CRoom*, const char*)
{
    return nullptr;
}
STAND_IN int32_t Layer_IdOf(const CLayer*)
{
    return -1;
}
STAND_IN bool Layer_IsDepthManaged(const CLayer*)
{
    return false;
}
