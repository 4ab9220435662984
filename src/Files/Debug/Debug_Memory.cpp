#include "Files/Debug/Debug_Memory.h"

#include <malloc.h>

#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"

void Debug_GetMemoryUsage(uint32_t* inUse, uint64_t* freeBytes)
{
    const struct mallinfo2 info = mallinfo2();
    const uint64_t heapUsed = info.uordblks + info.hblkhd;
    const uint64_t valueCellFree = ValueCellPool_BytesHeld();
    const uint64_t poolFree = MemoryManager_BucketBytes() + valueCellFree;

    // Pool bytes that sit outside glibc's own arena (the sanitizer's heap) must not wrap the figure.
    const uint64_t used = heapUsed > poolFree ? heapUsed - poolFree : 0;
    if (inUse != nullptr)
        *inUse = static_cast<uint32_t>(used);
    if (freeBytes != nullptr)
        *freeBytes = info.fordblks + poolFree;
}
