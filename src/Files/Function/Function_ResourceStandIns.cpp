// stand-in: the shader assets are not built yet; their table finds no name until its unit replaces
// these weak definitions.
#include "Files/Function/Function_Resource.h"

#include "Files/Base/StandIn.h"

STAND_IN int32_t Shaders_FindByName(const char*) { return -1; }
STAND_IN bool Shaders_IsValid(int32_t) { return false; }
STAND_IN const char* Shaders_GetName(int32_t) { return "<undefined>"; }
