// stand-in: the shader assets, sequences and animation curves are not built yet; their tables
// find no name until their units replace these weak definitions.
#include "Files/Function/Function_Resource.h"

#include "Files/Base/StandIn.h"

STAND_IN int32_t Shaders_FindByName(const char*) { return -1; }
STAND_IN bool Shaders_IsValid(int32_t) { return false; }
STAND_IN const char* Shaders_GetName(int32_t) { return "<undefined>"; }
STAND_IN int32_t Sequence_FindIndex(const char*) { return -1; }
STAND_IN bool Sequence_Exists(int32_t) { return false; }
STAND_IN const char* Sequence_GetName(int32_t) { return nullptr; }
STAND_IN int32_t AnimCurve_FindIndex(const char*) { return -1; }
STAND_IN bool AnimCurve_Exists(int32_t) { return false; }
STAND_IN const char* AnimCurve_GetName(int32_t) { return nullptr; }
