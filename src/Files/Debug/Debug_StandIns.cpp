// stand-in: the commands of the breakpoint, stepping and query unit, which is not built yet. Each
// is weak, so the real unit replaces it by being linked in; each does the least the dispatch
// needs: the breakpoint list is marked received (the start-up waits for it), the rest is logged.
#include "Files/Base/Common.h"
#include "Files/Base/StandIn.h"
#include "Files/Code/Code_Value.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Queries.h"

// stand-in: watches are not evaluated yet. Each linked block is read through (within the
// packet) and answered "Unable to evaluate".
STAND_IN bool Debug_QueryWatches(DebugReader& request, DebugWriter& reply)
{
    const uint32_t n = request.U32();
    if (request.Short() || !request.Holds(n, 4)) return false;
    reply.U32(n);
    auto skipText = [&] {
        const uint32_t length = request.U32();
        return !request.Short() && request.Take(length) != nullptr;
    };
    auto skipGroups = [&](uint64_t useSize) {
        const uint32_t groups = request.U32();
        for (uint32_t g = 0; !request.Short() && g < groups; ++g)
        {
            if (!skipText()) return false;
            const uint32_t uses = request.U32();
            if (request.Short() || !request.Holds(uses, useSize)) return false;
            request.Take(uint32_t(uses * useSize));
        }
        return !request.Short();
    };
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t id = request.U32();
        if (!skipText() || !skipText() || !skipGroups(8) || !skipGroups(4)) return false;
        const uint32_t strings = request.U32();
        for (uint32_t k = 0; !request.Short() && k < strings; ++k)
            if (!skipText()) return false;
        const uint32_t pushes = request.U32();
        if (request.Short() || !request.Holds(pushes, 4)) return false;
        request.Take(pushes * 4);
        reply.U32(id);
        reply.U32(VALUE_STRING);
        reply.String("Unable to evaluate");
    }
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
