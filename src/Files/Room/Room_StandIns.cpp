// stand-in: the layers, the physics world and the effects are not built yet.
// Each operation the rooms call is weak and does the least its caller needs: nothing, or success.
#include <cstdint>

#include "Files/Code/Code_BuiltinVariables.h"

class CInstance;
class CRoom;

#include "Files/Base/StandIn.h"

