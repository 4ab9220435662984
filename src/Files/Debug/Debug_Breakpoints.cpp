#include "Files/Debug/Debug_Breakpoints.h"

#include "Files/Base/Common.h"
#include "Files/Code/VM_Breakpoint.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/Network_Handshake.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"

const char* g_DebugErrorText = nullptr;

void VM_Init()
{
    Debug_ClearBreakpoints();
    Debug_UnpatchBreakpoints(); // nothing is patched yet: this only empties the slots
}

void VM_Shutdown() {}

void Debug_EndStep()
{
    g_Debugger.stepKind = -1;
}

int32_t Debug_SourceLine(const VMExec* exec, int32_t offset)
{
    if (exec == nullptr || offset < 0) return -1;
    return DebugInfo_GetLine(DebugInfo_FindEntry(exec->pDebugInfo, uint32_t(offset)), exec->pSource, nullptr);
}

int32_t Debug_CallDepth(const VMExec* innermost)
{
    int32_t depth = 0;
    for (const VMExec* exec = innermost; exec != nullptr; exec = exec->pCaller)
        depth += 1 + (exec->callDepth > 0 ? exec->callDepth : 0);
    return depth;
}

bool Debug_StepEnds(const VMExec* exec, int32_t offset)
{
    const DebuggerState& d = g_Debugger;
    // Code without a source (the tool's own blocks, code of no script file) never ends a step.
    if (d.stepKind < 0 || exec->pSource == nullptr || exec->pSource[0] == 0) return false;
    // A step asked for where no script (or none with a source) ran stops at the first line with a
    // source, whatever its kind: the depth rules would measure from nothing.
    if (d.stepSource == nullptr) return true;
    const int32_t line = Debug_SourceLine(exec, offset);
    const bool sameSource = exec->pSource == d.stepSource;
    if (sameSource && line == d.stepLine) return false;
    const int32_t depth = Debug_CallDepth(exec);
    switch (d.stepKind)
    {
    case 0:
        return true;
    case 2:
        return !sameSource && depth <= d.stepDepth;
    default:
        return depth <= d.stepDepth;
    }
}

void Debug_UpdateBreakpoints(const uint8_t* bytes, int32_t length)
{
    DebugReader request(bytes, length);
    request.Take(DEBUG_PACKET_HEADER_SIZE);
    const uint32_t n = request.U32();
    if (request.Short())
    {
        ReleaseLog("Debugger breakpoint list of %d bytes has no count; it is ignored\n", length);
        return;
    }
    g_Debugger.breakpointsReceived = true;
    // The whole list is checked against its bytes before any of it is applied.
    const bool conditions = g_IsDataVersion2;
    {
        DebugReader check = request;
        for (uint32_t i = 0; i < n && !check.Short(); ++i)
        {
            check.Take(12);
            if (conditions)
            {
                const uint32_t m = check.U32();
                if (!check.Short()) check.Take(m);
            }
        }
        if (check.Short() || !request.Holds(n, conditions ? 16 : 12))
        {
            ReleaseLog("Debugger breakpoint list of %d bytes is cut short; it is ignored\n", length);
            return;
        }
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t address = request.U64();
        const uint32_t enable = request.U32();
        uint32_t m = 0;
        const uint8_t* block = nullptr;
        if (conditions)
        {
            m = request.U32();
            block = request.Take(m);
        }
        // An address on no instruction word of a live block is ignored (the table refuses it).
        const void* at = reinterpret_cast<const void*>(uintptr_t(address));
        if (enable != 0)
            Debug_AddBreakpoint(at, m > 0 ? block : nullptr, int32_t(m));
        else
            Debug_RemoveBreakpoint(at);
    }
}

void Debug_StepCommand(int32_t kind)
{
    DebuggerState& d = g_Debugger;
    const VMExec* exec = g_pCurrentExec;
    if (exec != nullptr)
    {
        d.stepLine = Debug_SourceLine(exec, exec->currentOffset);
        d.stepSource = exec->pSource;
        d.stepDepth = Debug_CallDepth(exec);
    }
    else
    {
        d.stepLine = -1;
        d.stepSource = nullptr;
        d.stepDepth = 0;
    }
    d.stepKind = kind;
    g_DebuggerPaused = false;
    // Runs in registers over a block looked over as plain must not go on past the step's stop.
    VM_BreakpointsChanged();
}

void Debug_RestartCommand()
{
    g_BreakpointsSuspended = true;
    Debug_UnpatchBreakpoints();
    Run_RestartGame();
    if (g_DebuggerPaused) Debug_SetPaused(false);
}
