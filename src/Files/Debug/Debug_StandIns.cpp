// stand-in: the commands of the breakpoint, stepping and query unit, which is not built yet. Each
// is weak, so the real unit replaces it by being linked in; each does the least the dispatch
// needs: the breakpoint list is marked received (the start-up waits for it), the rest is logged.
#include "Files/Base/Common.h"
#include "Files/Base/StandIn.h"
#include "Files/Debug/Debug_NetworkInterface.h"

// stand-in: a query's reply carries no body yet.
STAND_IN bool Debug_ReadQuery(int32_t command, DebugWriter& reply, DebugReader& request)
{
    ReleaseLog("Debugger command %d is not answered yet\n", command);
    return true;
}

// stand-in: the list is taken as received; its breakpoints are not set.
STAND_IN void Debug_UpdateBreakpoints(const uint8_t* bytes, int32_t length)
{
    g_Debugger.breakpointsReceived = true;
    ReleaseLog("Debugger breakpoints received (%d bytes)\n", length);
}

// stand-in: stepping is not built yet.
STAND_IN void Debug_StepCommand(int32_t kind)
{
    ReleaseLog("Debugger step %d is not handled yet\n", kind);
}

// stand-in: the debugger's restart is not built yet.
STAND_IN void Debug_RestartCommand()
{
    ReleaseLog("Debugger restart is not handled yet\n");
}
