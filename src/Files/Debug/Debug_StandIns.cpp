// stand-in: the commands of the breakpoint, stepping and query unit, which is not built yet. Each
// is weak, so the real unit replaces it by being linked in; each does the least the dispatch
// needs: the breakpoint list is marked received (the start-up waits for it), the rest is logged.
#include "Files/Base/Common.h"
#include "Files/Base/StandIn.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Watch.h"

// stand-in: a query's reply carries no body yet.
STAND_IN bool Debug_ReadQuery(int32_t command, DebugWriter& reply, DebugReader& request)
{
    if (command == DEBUG_WATCHES) return Debug_QueryWatches(request, reply);
    ReleaseLog("Debugger command %d is not answered yet\n", command);
    return true;
}
