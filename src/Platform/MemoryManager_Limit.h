// The largest block the manager's allocations serve (MemoryManager_Alloc and _ReAlloc, through which
// scripts' arrays, buffers and strings grow); larger requests fail as the system's would, reported
// through the error hook. operator new keeps the manager's own limit. The fuzz targets that play
// games lower it, so that a script asking for gigabytes meets the out-of-memory error a game author
// sees instead of taking the fuzzer's memory.
#pragma once

#include <cstdint>

// 0 restores the manager's own limit.
void MemoryManager_SetLargestBlock(uint64_t bytes);
