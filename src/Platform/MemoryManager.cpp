#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "Files/Base/Common.h"
#include "Files/Debug/Debug_Memory.h"
#include "Platform/Bucket.h"
#include "Platform/Mutex.h"

// Sanitizer builds hand every block to the system heap so that ASan tracks each one: there
// MemoryManager_Init leaves the bucket switch clear and only MemoryManager_ForceBuckets (tests)
// turns it on. Ordinary builds turn it on in MemoryManager_Init.

namespace
{
constexpr uint32_t kHeaderMagic1 = 0xdeadc0de;
constexpr uint32_t kHeaderMagic2 = 0xbaadb00b;
constexpr uint32_t kAlignedMarker = 0x1234abcd;
// The header keeps the size in 31 bits; anything larger is refused rather than truncated.
constexpr uint64_t kLargestBlock = (uint64_t(1) << 31) - 1;

struct BlockHeader
{
    uint64_t zero;
    int32_t size;
    uint32_t magic1;
    uint32_t magic2;
    uint8_t unused[12];
};
static_assert(sizeof(BlockHeader) == 32, "the header is 32 bytes");

// --- the lock ---------------------------------------------------------------------------------
// Built in static storage exactly once, never through the manager and never destroyed (blocks
// are still freed by static destructors at exit).
alignas(Mutex) unsigned char s_mutexStorage[sizeof(Mutex)];
constinit std::atomic<Mutex*> s_mutex{nullptr};
constinit std::once_flag s_mutexOnce;

Mutex* ManagerMutex()
{
    Mutex* mutex = s_mutex.load(std::memory_order_acquire);
    if (__builtin_expect(mutex == nullptr, 0))
    {
        std::call_once(s_mutexOnce, [] {
            Mutex* made = new (s_mutexStorage) Mutex;
            made->Init("MemoryManagerMutex");
            s_mutex.store(made, std::memory_order_release);
        });
        mutex = s_mutex.load(std::memory_order_acquire);
    }
    return mutex;
}

class ManagerLock
{
  public:
    ManagerLock() : m_mutex(ManagerMutex()) { m_mutex->Lock(); }
    ~ManagerLock() { m_mutex->Unlock(); }
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;

  private:
    Mutex* m_mutex;
};

// --- state guarded by the lock ----------------------------------------------------------------
constinit CBucket<8, 131072, true> s_bucket8;
constinit CBucket<16, 262144, true> s_bucket16;
constinit CBucket<32, 262144, true> s_bucket32;
constinit CBucket<64, 524288, true> s_bucket64;
constinit CBucket<128, 524288, true> s_bucket128;
constinit CBucket<256, 1048576, true> s_bucket256;
constinit CBucket<512, 2097152, true> s_bucket512;
constinit CBucket<16384, 262144, true> s_bucket16384;
CBucketBase* const s_buckets[8] = {&s_bucket8,   &s_bucket16,  &s_bucket32,  &s_bucket64,
                                   &s_bucket128, &s_bucket256, &s_bucket512, &s_bucket16384};
constexpr uint32_t kBucketElementSize[8] = {8, 16, 32, 64, 128, 256, 512, 16384};

struct ChunkRange
{
    uint64_t first;
    uint64_t last;
};
ChunkRange* s_ranges = nullptr; // system heap, so the table never recurses into the manager
int32_t s_rangeCount = 0;
int32_t s_rangeCapacity = 0;
bool s_bucketsPrepared = false;

MemoryManagerTotals s_totals{};

constinit std::atomic<bool> s_bucketSwitch{false};
constinit std::atomic<MemoryManager_ErrorHook> s_errorHook{nullptr};
constinit std::atomic<bool> s_heapCorrupted{false};

// stand-in: the interpreter's 32,768-byte stack pool comes with the VM; until then it holds no
// free elements.
int32_t VMStackPool_FreeCount()
{
    return 0;
}

// Sizes 1..512 to the smallest fitting class, exactly 16384 to the last; -1 for the rest.
inline int BucketIndex(uint64_t size)
{
    if (size - 1 < 512)
        return size <= 8 ? 0 : 61 - __builtin_clzll(size - 1);
    return size == 16384 ? 7 : -1;
}

inline BlockHeader* HeaderOf(const void* p)
{
    return static_cast<BlockHeader*>(const_cast<void*>(p)) - 1;
}

inline bool HasHeader(const void* p)
{
    const BlockHeader* h = HeaderOf(p);
    return h->magic1 == kHeaderMagic1 && h->magic2 == kHeaderMagic2;
}

// The underlying header-block address of an aligned block, or null.
inline void* AlignedUnderlying(const void* p)
{
    const char* c = static_cast<const char*>(p);
    int32_t distance;
    uint32_t marker;
    memcpy(&distance, c - 4, 4);
    memcpy(&marker, c - 8, 4);
    if (distance >= 0 || marker != kAlignedMarker)
        return nullptr;
    void* underlying = const_cast<char*>(c) - (static_cast<uint32_t>(distance) & 0x7fffffffu);
    return HasHeader(underlying) ? underlying : nullptr;
}

bool PrepareBuckets()
{
    if (s_bucketsPrepared)
        return true;
    s_ranges = static_cast<ChunkRange*>(malloc(16 * sizeof(ChunkRange)));
    if (s_ranges == nullptr)
        return false;
    s_rangeCapacity = 16;
    s_rangeCount = 0;
    for (CBucketBase* bucket : s_buckets)
        bucket->Reset();
    s_bucketsPrepared = true;
    return true;
}

bool EnterRange(const void* chunk, uint64_t bytes)
{
    if (s_rangeCount + 1 >= s_rangeCapacity)
    {
        const int32_t capacity = s_rangeCapacity * 3 / 2;
        void* grown = realloc(s_ranges, size_t(capacity) * sizeof(ChunkRange));
        if (grown == nullptr)
            return false;
        s_ranges = static_cast<ChunkRange*>(grown);
        s_rangeCapacity = capacity;
    }
    const uint64_t first = reinterpret_cast<uint64_t>(chunk);
    int32_t at = 0;
    while (at < s_rangeCount && s_ranges[at].first <= first && s_ranges[at].first != 0)
        ++at;
    memmove(s_ranges + at + 1, s_ranges + at, size_t(s_rangeCount - at) * sizeof(ChunkRange));
    s_ranges[at] = {first, first + bytes - 1};
    ++s_rangeCount;
    return true;
}

// Lock held. The owning pool of a bucket element, or null.
inline CBucketBase* BucketOwner(const void* p)
{
    if (s_rangeCount == 0)
        return nullptr;
    void* chunk = MemoryManager_FindChunk(p);
    return chunk != nullptr ? static_cast<CBucketBase**>(chunk)[1] : nullptr;
}

// System block behind a 32-byte header; the totals move under the lock, the heap call outside it.
void* HeaderAlloc(uint64_t size)
{
    if (size > kLargestBlock)
        return nullptr;
    BlockHeader* h = static_cast<BlockHeader*>(malloc(size + sizeof(BlockHeader)));
    if (h == nullptr)
        return nullptr;
    h->zero = 0;
    h->size = static_cast<int32_t>(size);
    h->magic1 = kHeaderMagic1;
    h->magic2 = kHeaderMagic2;
    memset(h->unused, 0, sizeof h->unused); // never mistaken for an aligned block's marker
    {
        ManagerLock lock;
        s_totals.totalBytes += int64_t(size);
        s_totals.totalBytes2 += int64_t(size);
        s_totals.byteTotal32 = int32_t(uint32_t(s_totals.byteTotal32) + uint32_t(size));
        ++s_totals.blockCount;
    }
    return h + 1;
}

// Lock held.
void ForgetHeaderBlock(const BlockHeader* h)
{
    const uint32_t size = uint32_t(h->size) & 0x7fffffffu;
    s_totals.totalBytes -= size;
    s_totals.totalBytes2 -= size;
    s_totals.byteTotal32 = int32_t(uint32_t(s_totals.byteTotal32) - size);
    --s_totals.blockCount;
}

// Lock held. Null with *failed set when a chunk could not be had.
void* TakeElement(int index, bool* failed)
{
    if (!PrepareBuckets())
        return nullptr; // no range table: header blocks still work
    void* element;
    switch (index)
    {
    case 0: element = s_bucket8.Alloc(false); break;
    case 1: element = s_bucket16.Alloc(false); break;
    case 2: element = s_bucket32.Alloc(false); break;
    case 3: element = s_bucket64.Alloc(false); break;
    case 4: element = s_bucket128.Alloc(false); break;
    case 5: element = s_bucket256.Alloc(false); break;
    case 6: element = s_bucket512.Alloc(false); break;
    default: element = s_bucket16384.Alloc(false); break;
    }
    if (element == nullptr)
        *failed = true;
    return element;
}

// The core of every allocation. *served gets the bytes the block really has (a bucket's element
// size), so callers can clear outside the lock. Never reports failure itself.
void* AllocBlock(uint64_t size, uint64_t* served)
{
    if (size > kLargestBlock)
        return nullptr;
    const int index = BucketIndex(size);
    if (index >= 0 && s_bucketSwitch.load(std::memory_order_relaxed))
    {
        bool failed = false;
        void* element;
        {
            ManagerLock lock;
            element = TakeElement(index, &failed);
        }
        if (element != nullptr || failed)
        {
            *served = kBucketElementSize[index];
            return element;
        }
    }
    *served = size;
    return HeaderAlloc(size);
}

void FormatFailure(char* text, size_t capacity, uint64_t size)
{
    snprintf(text, capacity, "Memory allocation failed: Attempting to allocate %llu bytes\n",
             static_cast<unsigned long long>(size));
}

// Runs without "MemoryManagerMutex" held: the hook raises a script error and may allocate.
void OutOfMemory(uint64_t size)
{
    MemoryManager_DumpTotals(nullptr, nullptr);
    char text[1024];
    FormatFailure(text, sizeof text, size);
    MemoryManager_ErrorHook hook = s_errorHook.load(std::memory_order_acquire);
    if (hook != nullptr)
        hook(text, 1);
    else
        ReleaseLog("%s", text);
}

// operator new cannot hand a script error (an exception) to its callers, so it reports and stops.
void NewFailed(uint64_t size, bool fatal)
{
    MemoryManager_DumpTotals(nullptr, nullptr);
    char text[1024];
    FormatFailure(text, sizeof text, size);
    ReleaseLog("%s", text);
    if (fatal)
        abort();
}

void* NewBlock(size_t size)
{
    // C++ wants a distinct non-null pointer even for 0 bytes.
    const uint64_t want = size != 0 ? size : 1;
    uint64_t served;
    void* p = AllocBlock(want, &served);
    if (p != nullptr)
        memset(p, 0, want);
    return p;
}

void* NewAlignedBlock(size_t size, std::align_val_t alignment)
{
    return MemoryManager_AllocAligned(size != 0 ? size : 1, static_cast<uint64_t>(alignment), __FILE__, __LINE__, true);
}
} // namespace

// --- manager internals for the range-table pools ----------------------------------------------

void* MemoryManager_TakeChunk(uint64_t bytes)
{
    void* chunk = HeaderAlloc(bytes);
    if (chunk != nullptr && !EnterRange(chunk, bytes))
    {
        BlockHeader* h = HeaderOf(chunk);
        ForgetHeaderBlock(h);
        free(h);
        chunk = nullptr;
    }
    return chunk;
}

void* MemoryManager_FindChunk(const void* p)
{
    // The table read as one sorted run of first, last, first, last...: an odd position of the
    // first address not below p means p lies past a chunk's first byte and not beyond its last.
    const uint64_t* flat = &s_ranges[0].first;
    const uint64_t* end = flat + 2 * size_t(s_rangeCount);
    const uint64_t* at = std::lower_bound(flat, end, reinterpret_cast<uint64_t>(p));
    if (at == end || ((at - flat) & 1) == 0)
        return nullptr;
    return reinterpret_cast<void*>(at[-1]);
}

// --- public entry points ----------------------------------------------------------------------

void MemoryManager_Init()
{
    ManagerMutex();
#ifndef LOOMCRAFT_SANITIZE
    s_bucketSwitch.store(true, std::memory_order_relaxed);
#endif
}

bool MemoryManager_ForceBuckets(bool on)
{
    ManagerMutex();
    return s_bucketSwitch.exchange(on, std::memory_order_relaxed);
}

void MemoryManager_SetErrorHook(MemoryManager_ErrorHook hook)
{
    s_errorHook.store(hook, std::memory_order_release);
}

void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool clear)
{
    if (size == 0)
        return nullptr;
    uint64_t served;
    void* p = AllocBlock(size, &served);
    if (p == nullptr)
    {
        OutOfMemory(size);
        return nullptr;
    }
    if (clear)
        memset(p, 0, served); // a bucket element is cleared whole
    return p;
}

void MemoryManager_Free(void* p)
{
    if (p == nullptr)
        return;
    void* systemBlock;
    {
        ManagerLock lock;
        CBucketBase* owner = BucketOwner(p);
        if (owner != nullptr && owner->FreeElement(p))
            return;
        if (HasHeader(p))
        {
            ForgetHeaderBlock(HeaderOf(p));
            systemBlock = HeaderOf(p);
        }
        else if (void* underlying = AlignedUnderlying(p))
        {
            ForgetHeaderBlock(HeaderOf(underlying));
            systemBlock = HeaderOf(underlying);
        }
        else
            systemBlock = p; // not ours: the system heap's to judge
    }
    free(systemBlock);
}

void* MemoryManager_ReAlloc(void* p, uint64_t size, const char* file, int line)
{
    if (p == nullptr)
        return size != 0 ? MemoryManager_Alloc(size, file, line, true) : nullptr;

    uint64_t oldSize;
    {
        ManagerLock lock;
        if (CBucketBase* owner = BucketOwner(p))
            oldSize = owner->ElementSize();
        else if (HasHeader(p))
            oldSize = uint32_t(HeaderOf(p)->size) & 0x7fffffffu;
        else if (AlignedUnderlying(p) != nullptr)
        {
            // A moved block would lose its alignment; nothing resizes aligned blocks.
            ReleaseLog("MemoryManager_ReAlloc: an aligned block cannot be reallocated\n");
            return nullptr;
        }
        else
        {
            ReleaseLog("Why are we reallocing a block that we didn't alloc?!\n");
            abort();
        }
    }

    if (size == oldSize)
        return p;
    if (size == 0)
    {
        MemoryManager_Free(p);
        return nullptr;
    }
    uint64_t served;
    char* grown = static_cast<char*>(AllocBlock(size, &served));
    if (grown == nullptr)
    {
        OutOfMemory(size);
        return nullptr; // the old block stays valid
    }
    const uint64_t kept = std::min(oldSize, size);
    memcpy(grown, p, kept);
    memset(grown + kept, 0, served - kept);
    MemoryManager_Free(p);
    return grown;
}

void* MemoryManager_ReAllocPtr(void** pp, uint64_t size, const char* file, int line)
{
    void* p = MemoryManager_ReAlloc(*pp, size, file, line);
    // On failure the old block is still valid and still the variable's: keep it there.
    if (p != nullptr || size == 0)
        *pp = p;
    return p;
}

void* MemoryManager_RawAlloc(uint64_t size, bool clear)
{
    uint64_t served;
    void* p = AllocBlock(size, &served);
    if (p != nullptr && clear)
        memset(p, 0, served); // bucket elements are cleared whole
    return p;
}

void* MemoryManager_BucketAlloc(uint64_t size, bool clear)
{
    const int index = BucketIndex(size);
    if (index < 0 || !s_bucketSwitch.load(std::memory_order_relaxed))
        return nullptr;
    bool failed = false;
    void* element;
    {
        ManagerLock lock;
        element = TakeElement(index, &failed);
    }
    if (failed)
        OutOfMemory(kBucketElementSize[index]);
    else if (element != nullptr && clear)
        memset(element, 0, kBucketElementSize[index]);
    return element;
}

void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear)
{
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || size > kLargestBlock ||
        alignment > kLargestBlock)
        return nullptr;
    uint64_t served;
    char* underlying = static_cast<char*>(AllocBlock(size + alignment - 1, &served));
    if (underlying == nullptr)
        return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(underlying);
    char* p = reinterpret_cast<char*>((address + alignment - 1) & ~uintptr_t(alignment - 1));
    if (p != underlying)
    {
        // Clear what lies below the marker so no stale header can be read at p - 32.
        const uint32_t distance = uint32_t(p - underlying);
        char* low = distance > 32 ? p - 32 : underlying;
        memset(low, 0, size_t(p - 8 - low));
        const uint32_t marker = kAlignedMarker;
        const uint32_t word = distance | 0x80000000u;
        memcpy(p - 8, &marker, 4);
        memcpy(p - 4, &word, 4);
    }
    if (clear)
        memset(p, 0, size);
    return p;
}

bool MemoryManager_IsManaged(const void* p)
{
    if (p == nullptr)
        return false;
    ManagerLock lock;
    if (BucketOwner(p) != nullptr)
        return false;
    return HasHeader(p) || AlignedUnderlying(p) != nullptr;
}

uint32_t MemoryManager_BlockSize(const void* p)
{
    if (p == nullptr)
        return 0;
    ManagerLock lock;
    return uint32_t(HeaderOf(p)->size) & 0x7fffffffu;
}

void MemoryManager_DumpTotals(void (*callback)(void* user, const char* key, uint64_t value), void* user)
{
    uint32_t inUse = 0;
    uint64_t freeBytes = 0;
    {
        ManagerLock lock;
        Debug_GetMemoryUsage(&inUse, &freeBytes);
    }
    // The callback runs unlocked: it may allocate, or wait on a thread that does.
    if (callback != nullptr)
        callback(user, "totalUsed", inUse);
    const float megabytes = float(inUse) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
    ReleaseLog("Total memory used = %lld(0x%08llx) bytes %.2fMB\n", static_cast<long long>(inUse),
               static_cast<unsigned long long>(inUse), double(megabytes));
}

uint64_t MemoryManager_BucketBytes()
{
    ManagerLock lock;
    uint64_t bytes = 0;
    for (int i = 0; i < 8; ++i)
        bytes += uint64_t(s_buckets[i]->m_freeCount) * kBucketElementSize[i];
    bytes += uint64_t(VMStackPool_FreeCount()) * 32768u;
    return bytes;
}

MemoryManagerTotals MemoryManager_GetTotals()
{
    ManagerLock lock;
    return s_totals;
}

void MemoryManager_NextFrame()
{
    ManagerLock lock;
    ++s_totals.frame;
}

void MemoryManager_PushTag(const char* text) {}
void MemoryManager_PopTag() {}
void MemoryManager_DumpStats(int level, const char* title) {}
void MemoryManager_NoteChunk(uint64_t chunkBytes, uint64_t elementSize) {}
void MemoryManager_LogEvent(const char* format, ...) {}
void MemoryManager_LogTagName(const char* text) {}

void MemoryManager_FlagCorruption(void* ignored, uint64_t chunkBytes, uint64_t elementSize)
{
    s_heapCorrupted.store(true, std::memory_order_relaxed);
}

int64_t MemoryManager_CheckBuckets()
{
    ManagerLock lock;
    int64_t checked = 0;
    for (CBucketBase* bucket : s_buckets)
        checked += bucket->CheckFreeList();
    return checked;
}

// --- routines for the JSON library and the skeletal-animation runtime -------------------------

void* zv_malloc(size_t size)
{
    return MemoryManager_Alloc(size, "Platform/MemoryManager", 74, false);
}

void* zv_calloc(size_t count, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes))
    {
        OutOfMemory(UINT64_MAX); // the product does not even fit a size
        return nullptr;
    }
    return MemoryManager_Alloc(bytes, "Platform/MemoryManager", 74, true);
}

void zv_free(void* p)
{
    MemoryManager_Free(p);
}

char* zv_strdup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, "Platform/MemoryManager", 74, true));
    if (copy != nullptr)
        memcpy(copy, text, length);
    return copy;
}

void* zv_realloc(void* p, size_t size)
{
    return MemoryManager_ReAlloc(p, size, "Platform/MemoryManager", 74);
}

void* Skeleton_AllocCallback(size_t size, const char* file, int line)
{
    return MemoryManager_Alloc(size, file, line, false);
}

void Skeleton_FreeCallback(void* p)
{
    MemoryManager_Free(p);
}

// --- global operators -------------------------------------------------------------------------
// Every new and delete of the process lands here. The array forms only forward: the standard
// library would do the same, but the sanitizer runtime brings array forms of its own that would
// otherwise bypass the manager.

void* operator new(size_t size)
{
    void* p = NewBlock(size);
    if (p == nullptr)
        NewFailed(size, true);
    return p;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    void* p = NewBlock(size);
    if (p == nullptr)
        NewFailed(size, false);
    return p;
}

void* operator new(size_t size, std::align_val_t alignment)
{
    void* p = NewAlignedBlock(size, alignment);
    if (p == nullptr)
        NewFailed(size, true);
    return p;
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    void* p = NewAlignedBlock(size, alignment);
    if (p == nullptr)
        NewFailed(size, false);
    return p;
}

void operator delete(void* p) noexcept
{
    MemoryManager_Free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    MemoryManager_Free(p);
}

void operator delete(void* p, size_t) noexcept
{
    MemoryManager_Free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    MemoryManager_Free(p);
}

void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    MemoryManager_Free(p);
}

void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemoryManager_Free(p);
}

void* operator new[](size_t size)
{
    return ::operator new(size);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return ::operator new(size, alignment);
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, alignment, tag);
}

void operator delete[](void* p) noexcept
{
    MemoryManager_Free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    MemoryManager_Free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    MemoryManager_Free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    MemoryManager_Free(p);
}

void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    MemoryManager_Free(p);
}

void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemoryManager_Free(p);
}
