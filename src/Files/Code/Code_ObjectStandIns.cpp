// stand-in: the engine-held bare instances that the collector treats as roots. Each is weak, so the
// unit that makes it replaces it when it is linked in.
#include "Files/Code/Code_ObjectStandIns.h"

#include "Files/Base/StandIn.h"

// stand-in: the bare instance of the debugger's watches.
STAND_IN CInstance* g_WatchSelfInstance = nullptr;
