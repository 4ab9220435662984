// The engine's one allocator: size buckets for small blocks, tagged header blocks for the rest.
#pragma once

#include <cstddef>
#include <cstdint>

// Out-of-memory hook: (message, 1). Start-up installs the script-error callback.
typedef void (*MemoryManager_ErrorHook)(const char* text, int code);

void MemoryManager_Init();
void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool clear);
void MemoryManager_Free(void* p);
void* MemoryManager_ReAlloc(void* p, uint64_t size, const char* file, int line);
void* MemoryManager_ReAllocPtr(void** pp, uint64_t size, const char* file, int line);
void* MemoryManager_RawAlloc(uint64_t size, bool clear);
void* MemoryManager_BucketAlloc(uint64_t size, bool clear);
void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);
bool MemoryManager_IsManaged(const void* p);
uint32_t MemoryManager_BlockSize(const void* p);
void MemoryManager_DumpTotals(void (*callback)(void* user, const char* key, uint64_t value), void* user);
uint64_t MemoryManager_BucketBytes();
void MemoryManager_NextFrame();
void MemoryManager_PushTag(const char* text);
void MemoryManager_PopTag();
void MemoryManager_DumpStats(int level, const char* title);
void MemoryManager_NoteChunk(uint64_t chunkBytes, uint64_t elementSize);
void MemoryManager_FlagCorruption(void* ignored, uint64_t chunkBytes, uint64_t elementSize);
int64_t MemoryManager_CheckBuckets();
void MemoryManager_SetErrorHook(MemoryManager_ErrorHook hook);

// Turns the size buckets on or off whatever the build; returns the previous state. Tests use it:
// the sanitizer build leaves the buckets off so that every block is a system-heap block ASan sees.
bool MemoryManager_ForceBuckets(bool on);

// The optional allocation event log. It is never opened, so both do nothing.
void MemoryManager_LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void MemoryManager_LogTagName(const char* text);

// Running totals of live header blocks.
struct MemoryManagerTotals
{
    int64_t totalBytes;
    int64_t totalBytes2;
    int32_t blockCount;
    int32_t byteTotal32;
    int64_t frame;
};
MemoryManagerTotals MemoryManager_GetTotals();

// JSON library allocator.
void* zv_malloc(size_t size);
void* zv_calloc(size_t count, size_t size);
void zv_free(void* p);
char* zv_strdup(const char* text);
void* zv_realloc(void* p, size_t size);

// Allocator handed to the skeletal-animation runtime.
void* Skeleton_AllocCallback(size_t size, const char* file, int line);
void Skeleton_FreeCallback(void* p);

#define MEM_ALLOC(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define MEM_ALLOC_NOCLEAR(size) MemoryManager_Alloc((size), __FILE__, __LINE__, false)
#define MEM_REALLOC(p, size) MemoryManager_ReAlloc((p), (size), __FILE__, __LINE__)
#define MEM_FREE(p) MemoryManager_Free(p)
