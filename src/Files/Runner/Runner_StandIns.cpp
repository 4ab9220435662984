// stand-in: the registries, chunk loaders and hooks of the subsystems that are not built yet.
// Each is weak, so the real operation replaces it as soon as its unit is linked in; a loader
// stand-in accepts its chunk and reads nothing.

#include "Files/Base/StandIn.h"
#include "Files/Runner/Runner_StandIns.h"



// stand-in: the input layer reads its "options.ini" keys when it is built.
STAND_IN void IO_ReadOptions(IniFile*) {}
