// The debugger's view of process memory.
#pragma once

#include <cstdint>

// Bytes in use on the system heap, less what the engine's pools hold free, and the heap's free
// bytes plus those same pool bytes.
void Debug_GetMemoryUsage(uint32_t* inUse, uint64_t* freeBytes);
