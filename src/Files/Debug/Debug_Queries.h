// The tool's query commands: each reads its request body within the packet's bytes and appends
// its reply body. Every one answers false when the request was cut short (no reply is sent).
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Debug/Debug_Wire.h"

class ZVObjectBase;
class RefDynamicArrayOfRValue;

// Bytes of one page of a buffer the Buffers query sends.
constexpr int32_t DEBUG_BUFFER_PAGE = 1024;

bool Debug_QueryUpdate(DebugReader& request, DebugWriter& reply);
bool Debug_QueryInstances(DebugReader& request, DebugWriter& reply);
bool Debug_QueryStructs(DebugReader& request, DebugWriter& reply);
bool Debug_QueryState(DebugReader& request, DebugWriter& reply);
bool Debug_QueryArrays(DebugReader& request, DebugWriter& reply);
bool Debug_QueryBuffers(DebugReader& request, DebugWriter& reply);
bool Debug_QueryPixels(DebugReader& request, DebugWriter& reply);

// The memory figures of the Update and State replies: the heap figures less the debugger's own
// buffers (the reply buffer, the server's receive buffer, the output buffer).
void Debug_WriteMemory(DebugWriter& reply);

// The live collector object at a handle, or null: the handle is compared with the collector's
// table and never followed first.
ZVObjectBase* Debug_ResolveHandle(uint64_t handle);

// The handles of one request: each resolved as Debug_ResolveHandle does, through one sorted copy of
// the collector's table when the request names more than a few.
class DebugHandles
{
  public:
    static constexpr uint32_t kDirectLookups = 4;
    explicit DebugHandles(uint32_t lookups);
    ZVObjectBase* Resolve(uint64_t handle) const;
    RefDynamicArrayOfRValue* ResolveArray(uint64_t handle) const;

  private:
    std::vector<uintptr_t> m_sorted;
    bool m_useSorted = false;
};
