#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Limit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Memory.h"
#include "Platform/Bucket.h"
#include "Platform/Mutex.h"

// Sanitizer builds hand every block to the system heap so that ASan tracks each one: there
// MemoryManager_Init leaves the bucket switch clear and only MemoryManager_ForceBuckets (tests)
// turns it on. Ordinary builds turn it on in MemoryManager_Init.
//
// Small blocks come from per-thread caches of bucket elements, so the common allocation and free
// take no lock and touch no shared cache line. A cache refills from, and spills back to, the
// shared buckets a run at a time under "MemoryManagerMutex"; a thread hands its whole cache back
// when it ends. Elements lying in caches count as free bucket bytes. A lock-free page map finds
// the chunk (and so the bucket) of any address.

namespace
{
constexpr uint32_t kHeaderMagic1 = 0xdeadc0de;
constexpr uint32_t kHeaderMagic2 = 0xbaadb00b;
constexpr uint32_t kAlignedMarker = 0x1234abcd;
// The header keeps the size in 31 bits; anything larger is refused rather than truncated.
constexpr uint64_t kLargestBlock = (uint64_t(1) << 31) - 1;
// What MemoryManager_Alloc and _ReAlloc serve at most (MemoryManager_SetLargestBlock).
std::atomic<uint64_t> s_largestServed{kLargestBlock};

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
constexpr uint64_t kChunkAllocBytes[8] = {
    decltype(s_bucket8)::kChunkAllocBytes,   decltype(s_bucket16)::kChunkAllocBytes,
    decltype(s_bucket32)::kChunkAllocBytes,  decltype(s_bucket64)::kChunkAllocBytes,
    decltype(s_bucket128)::kChunkAllocBytes, decltype(s_bucket256)::kChunkAllocBytes,
    decltype(s_bucket512)::kChunkAllocBytes, decltype(s_bucket16384)::kChunkAllocBytes};

bool s_bucketsPrepared = false;

MemoryManagerTotals s_totals{};

constinit std::atomic<bool> s_bucketSwitch{false};
constinit std::atomic<MemoryManager_ErrorHook> s_errorHook{nullptr};
constinit std::atomic<bool> s_heapCorrupted{false};

// Sizes 1..512 to the smallest fitting class, exactly 16384 to the last; -1 for the rest.
inline int BucketIndex(uint64_t size)
{
    if (size - 1 < 512)
        return 61 - __builtin_clzll((size - 1) | 7); // no branch for the smallest class
    return size == 16384 ? 7 : -1;
}

// --- the chunk page map -----------------------------------------------------------------------
// Every 64 KiB page of the address space that a chunk touches names that chunk. Chunks are larger
// than a page, so a page meets at most two of them: one ending in it, one starting in it. A slot
// holds the chunk's address (16-byte aligned, as the system heap returns it, plus the 32-byte
// header) with the bucket index in its low three bits, and bit 3 set when the page lies wholly
// inside the chunk (then it is the page's only slot and needs no range check). Slots are written
// under the lock, once, and read without it; leaves come straight from mmap so that they never
// recurse into the manager nor show in the heap's figures.
constexpr unsigned kPageShift = 16;
constexpr unsigned kLeafShift = 32;
constexpr unsigned kAddressBits = 48;
constexpr size_t kLeafPages = size_t(1) << (kLeafShift - kPageShift);
constexpr uint64_t kWholePage = 8;
constexpr uint64_t kSlotBits = 15;

struct PageSlots
{
    std::atomic<uint64_t> chunk[2];
};
constinit std::atomic<PageSlots*> s_pageRoot[size_t(1) << (kAddressBits - kLeafShift)]{};

inline void* SlotChunk(uint64_t slot)
{
    return reinterpret_cast<void*>(slot & ~kSlotBits);
}

inline int SlotBucket(uint64_t slot)
{
    return int(slot & 7);
}

// The slot of the chunk holding the address strictly past its first byte, or 0.
inline uint64_t ChunkSlotOf(const void* p)
{
    const uint64_t a = reinterpret_cast<uint64_t>(p);
    if (a >> kAddressBits)
        return 0;
    const PageSlots* leaf = s_pageRoot[a >> kLeafShift].load(std::memory_order_acquire);
    if (leaf == nullptr)
        return 0;
    const PageSlots& page = leaf[(a >> kPageShift) & (kLeafPages - 1)];
    const uint64_t first = page.chunk[0].load(std::memory_order_acquire);
    if (__builtin_expect((first & kWholePage) != 0, 1))
        return first;
    for (const std::atomic<uint64_t>& entry : page.chunk)
    {
        const uint64_t slot = entry.load(std::memory_order_acquire);
        const uint64_t chunk = slot & ~kSlotBits;
        if (slot != 0 && a > chunk && a - chunk < kChunkAllocBytes[SlotBucket(slot)])
            return slot;
    }
    return 0;
}

// Lock held.
bool EnterChunk(const void* chunk, uint64_t bytes, int index)
{
    const uint64_t first = reinterpret_cast<uint64_t>(chunk);
    const uint64_t last = first + bytes - 1;
    if ((first & 15) != 0 || (last >> kAddressBits) != 0)
        return false;
    // Make every leaf and check every page first, so that a failure enters nothing.
    for (uint64_t page = first >> kPageShift; page <= last >> kPageShift; ++page)
    {
        std::atomic<PageSlots*>& root = s_pageRoot[page >> (kLeafShift - kPageShift)];
        PageSlots* leaf = root.load(std::memory_order_relaxed);
        if (leaf == nullptr)
        {
            void* made = mmap(nullptr, kLeafPages * sizeof(PageSlots), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (made == MAP_FAILED)
                return false;
            leaf = static_cast<PageSlots*>(made);
            root.store(leaf, std::memory_order_release);
        }
        if (leaf[page & (kLeafPages - 1)].chunk[1].load(std::memory_order_relaxed) != 0)
            return false; // cannot happen while chunks outsize pages and live for ever
    }
    for (uint64_t page = first >> kPageShift; page <= last >> kPageShift; ++page)
    {
        PageSlots* leaf = s_pageRoot[page >> (kLeafShift - kPageShift)].load(std::memory_order_relaxed);
        PageSlots& slots = leaf[page & (kLeafPages - 1)];
        const uint64_t pageFirst = page << kPageShift;
        const uint64_t pageLast = pageFirst + (uint64_t(1) << kPageShift) - 1;
        const uint64_t whole = pageFirst > first && pageLast <= last ? kWholePage : 0;
        const int at = slots.chunk[0].load(std::memory_order_relaxed) == 0 ? 0 : 1;
        slots.chunk[at].store(first | whole | uint64_t(index), std::memory_order_release);
    }
    return true;
}

// The owning pool of a bucket element, or null.
inline CBucketBase* BucketOwner(const void* p)
{
    const uint64_t slot = ChunkSlotOf(p);
    return slot != 0 ? static_cast<CBucketBase**>(SlotChunk(slot))[1] : nullptr;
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

void PrepareBuckets()
{
    if (s_bucketsPrepared)
        return;
    for (CBucketBase* bucket : s_buckets)
        bucket->Reset();
    s_bucketsPrepared = true;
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

// --- runs between the buckets and the per-thread caches --------------------------------------
// A cache moves elements to and from the shared bucket kRun at a time and holds at most
// 2 * kRun, so a thread keeps a few tens of KiB at most, and alternating allocations and frees
// at the edge do not bounce runs back and forth.
constexpr int32_t kRun[8] = {64, 64, 64, 64, 32, 32, 32, 1};

// Whole runs that caches gave back lie at the top of a bucket's free list one after another; the
// second word of each run's first element names the element that follows the run, so a cache
// takes a run back without walking it (a walk is a cache miss per element). Any other change to
// the top of the list forgets them; the elements stay on the list. Elements of 8 bytes have no
// second word.
int32_t s_wholeRuns[8] = {};

// Lock held.
void GiveRun(int index, void* first, void* last, int32_t count)
{
    CBucketBase& bucket = *s_buckets[index];
    if (count == kRun[index] && index != 0)
    {
        static_cast<void**>(first)[1] = bucket.m_freeList;
        ++s_wholeRuns[index];
    }
    else
        s_wholeRuns[index] = 0;
    bucket.GiveRun(first, last, count);
}

int32_t WalkRun(int index, int32_t count, void** first, void** last)
{
    switch (index)
    {
    case 0: return s_bucket8.TakeRun(count, first, last);
    case 1: return s_bucket16.TakeRun(count, first, last);
    case 2: return s_bucket32.TakeRun(count, first, last);
    case 3: return s_bucket64.TakeRun(count, first, last);
    case 4: return s_bucket128.TakeRun(count, first, last);
    case 5: return s_bucket256.TakeRun(count, first, last);
    case 6: return s_bucket512.TakeRun(count, first, last);
    default: return s_bucket16384.TakeRun(count, first, last);
    }
}

// Lock held. A run off bucket index's free list, in the order it lies there, linked through the
// elements' first words; the last one's link is not cut, so the run is as long as the count says.
// 0 when no chunk could be had.
int32_t TakeRun(int index, int32_t count, void** first)
{
    PrepareBuckets();
    CBucketBase& bucket = *s_buckets[index];
    if (count == kRun[index] && s_wholeRuns[index] > 0)
    {
        *first = bucket.m_freeList;
        bucket.m_freeList = static_cast<void**>(*first)[1];
        bucket.m_freeCount -= count;
        bucket.m_usedCount += count;
        --s_wholeRuns[index];
        return count;
    }
    s_wholeRuns[index] = 0;
    void* last;
    return WalkRun(index, count, first, &last);
}

// --- per-thread caches ------------------------------------------------------------------------

struct CacheBin
{
    void* head;                  // the newest free element; each links to the next older, and the
                                 // count, not a null link, says where the list ends
    std::atomic<int32_t> count;  // written by the owner only, read by anyone for the totals
    int32_t limit;               // 0 while the cache is not registered, or once its thread ends
};

enum class CacheState : int32_t
{
    Fresh,  // not yet registered: the first slow path registers it
    Live,
    Gone,   // its thread is ending: blocks go straight to the shared buckets
};

struct ThreadCache
{
    CacheBin bins[8];
    ThreadCache* prev;
    ThreadCache* next;
    CacheState state;
};

__attribute__((tls_model("initial-exec"))) constinit thread_local ThreadCache t_cache{};
ThreadCache* s_caches = nullptr; // live caches, lock held
pthread_key_t s_cacheKey;
bool s_cacheKeyMade = false;

void RetireCache(void* cache);

// Lock held.
void RegisterCache(ThreadCache& cache)
{
    if (!s_cacheKeyMade)
    {
        if (pthread_key_create(&s_cacheKey, &RetireCache) != 0)
        {
            cache.state = CacheState::Gone; // no way to hand the cache back: do without one
            return;
        }
        s_cacheKeyMade = true;
    }
    if (pthread_setspecific(s_cacheKey, &cache) != 0)
    {
        cache.state = CacheState::Gone;
        return;
    }
    cache.prev = nullptr;
    cache.next = s_caches;
    if (s_caches != nullptr)
        s_caches->prev = &cache;
    s_caches = &cache;
    for (int i = 0; i < 8; ++i)
        cache.bins[i].limit = 2 * kRun[i];
    cache.state = CacheState::Live;
}

// Lock held. The cache's elements back to the shared buckets.
void EmptyCache(ThreadCache& cache)
{
    for (int i = 0; i < 8; ++i)
    {
        CacheBin& bin = cache.bins[i];
        const int32_t count = bin.count.load(std::memory_order_relaxed);
        if (count == 0)
            continue;
        void* last = bin.head;
        for (int32_t n = 1; n < count; ++n)
            last = *static_cast<void**>(last);
        GiveRun(i, bin.head, last, count);
        bin.head = nullptr;
        bin.count.store(0, std::memory_order_relaxed);
    }
}

// Runs as the thread ends, after its thread_local destructors.
void RetireCache(void* p)
{
    ThreadCache& cache = *static_cast<ThreadCache*>(p);
    ManagerLock lock;
    EmptyCache(cache);
    for (CacheBin& bin : cache.bins)
        bin.limit = 0;
    if (cache.prev != nullptr)
        cache.prev->next = cache.next;
    else
        s_caches = cache.next;
    if (cache.next != nullptr)
        cache.next->prev = cache.prev;
    cache.state = CacheState::Gone;
}

// The cache of bucket index was empty. Null when no chunk could be had.
__attribute__((noinline)) void* RefillAndTake(int index)
{
    ThreadCache& cache = t_cache;
    CacheBin& bin = cache.bins[index];
    ManagerLock lock;
    if (cache.state == CacheState::Fresh)
        RegisterCache(cache);
    const int32_t want = cache.state == CacheState::Live ? kRun[index] : 1;
    void* first;
    const int32_t taken = TakeRun(index, want, &first);
    if (taken == 0)
        return nullptr;
    if (taken > 1)
    {
        bin.head = *static_cast<void**>(first);
        __builtin_prefetch(bin.head, 1);
        bin.count.store(taken - 1, std::memory_order_relaxed);
    }
    return first;
}

// One element of bucket index: from the thread's cache, refilled when empty. Null when no chunk
// could be had.
inline void* TakeElement(int index)
{
    CacheBin& bin = t_cache.bins[index];
    const int32_t count = bin.count.load(std::memory_order_relaxed);
    if (__builtin_expect(count == 0, 0))
        return RefillAndTake(index);
    void* element = bin.head;
    void* next = *static_cast<void**>(element);
    // The next allocation reads that element's link and its caller writes it: start the miss now
    // rather than on that allocation's critical path. (Past the list's end the link is stale;
    // a prefetch never faults.)
    __builtin_prefetch(next, 1);
    bin.head = next;
    bin.count.store(count - 1, std::memory_order_relaxed);
    return element;
}

// The cache of bucket index is full, or not live.
__attribute__((noinline)) void GiveElementSlow(void* element, int index)
{
    ThreadCache& cache = t_cache;
    CacheBin& bin = cache.bins[index];
    if (cache.state == CacheState::Live)
    {
        // Spill the newest run (the walk over it stays in cache), then keep this one on top: a
        // block freed is still the next one its thread gets back.
        void* first = bin.head;
        void* last = first;
        for (int32_t i = 1; i < kRun[index]; ++i)
            last = *static_cast<void**>(last);
        void* rest = *static_cast<void**>(last);
        {
            ManagerLock lock;
            GiveRun(index, first, last, kRun[index]);
            bin.head = rest;
            bin.count.store(bin.count.load(std::memory_order_relaxed) - kRun[index],
                            std::memory_order_relaxed);
        }
        *static_cast<void**>(element) = bin.head;
        bin.head = element;
        bin.count.store(bin.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    ManagerLock lock;
    if (cache.state == CacheState::Fresh)
        RegisterCache(cache);
    if (cache.state == CacheState::Live)
    {
        *static_cast<void**>(element) = bin.head;
        bin.head = element;
        bin.count.store(bin.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    else
        GiveRun(index, element, element, 1);
}

inline void GiveElement(void* element, int index)
{
    CacheBin& bin = t_cache.bins[index];
    const int32_t count = bin.count.load(std::memory_order_relaxed);
    if (__builtin_expect(count >= bin.limit, 0))
        return GiveElementSlow(element, index);
    *static_cast<void**>(element) = bin.head;
    bin.head = element;
    bin.count.store(count + 1, std::memory_order_relaxed);
}

// The core of every allocation. *served gets the bytes the block really has (a bucket's element
// size), so callers can clear outside the lock. Never reports failure itself.
void* AllocBlock(uint64_t size, uint64_t* served)
{
    const int index = BucketIndex(size);
    if (index >= 0 && s_bucketSwitch.load(std::memory_order_relaxed))
    {
        *served = kBucketElementSize[index];
        return TakeElement(index);
    }
    if (size > kLargestBlock)
        return nullptr;
    *served = size;
    return HeaderAlloc(size);
}

// Bucket elements come in a few fixed sizes: the small ones are cleared inline, without a call.
inline void* ClearBlock(void* p, uint64_t bytes)
{
    switch (bytes)
    {
    case 8: return memset(p, 0, 8);
    case 16: return memset(p, 0, 16);
    case 32: return memset(p, 0, 32);
    case 64: return memset(p, 0, 64);
    default: return memset(p, 0, bytes);
    }
}

// The common case of the allocation entry points, kept free of calls so that it needs no stack
// frame: a bucket size with the switch set and an element in this thread's cache. Null otherwise,
// and the caller takes its general path.
inline void* TakeCached(uint64_t size, uint64_t* served)
{
    const int index = BucketIndex(size);
    if (index < 0 || !s_bucketSwitch.load(std::memory_order_relaxed))
        return nullptr;
    CacheBin& bin = t_cache.bins[index];
    const int32_t count = bin.count.load(std::memory_order_relaxed);
    if (__builtin_expect(count == 0, 0))
        return nullptr;
    void* element = bin.head;
    void* next = *static_cast<void**>(element);
    __builtin_prefetch(next, 1); // see TakeElement
    bin.head = next;
    bin.count.store(count - 1, std::memory_order_relaxed);
    *served = kBucketElementSize[index];
    return element;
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

__attribute__((noinline)) void* NewBlockGeneral(uint64_t want)
{
    uint64_t served;
    void* p = AllocBlock(want, &served);
    if (p != nullptr)
        memset(p, 0, want);
    return p;
}

inline void* NewBlock(size_t size)
{
    // C++ wants a distinct non-null pointer even for 0 bytes.
    const uint64_t want = size != 0 ? size : 1;
    uint64_t served;
    if (void* p = TakeCached(want, &served))
        return memset(p, 0, want);
    return NewBlockGeneral(want);
}

void* NewAlignedBlock(size_t size, std::align_val_t alignment)
{
    return MemoryManager_AllocAligned(size != 0 ? size : 1, static_cast<uint64_t>(alignment), __FILE__, __LINE__, true);
}
} // namespace

// --- manager internals for the range-table pools ----------------------------------------------

void* MemoryManager_TakeChunk(uint64_t bytes, uint32_t elementSize)
{
    const int index = BucketIndex(elementSize);
    void* chunk = HeaderAlloc(bytes);
    if (chunk != nullptr &&
        (index < 0 || bytes != kChunkAllocBytes[index] || !EnterChunk(chunk, bytes, index)))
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
    const uint64_t slot = ChunkSlotOf(p);
    return slot != 0 ? SlotChunk(slot) : nullptr;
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

void MemoryManager_SetLargestBlock(uint64_t bytes)
{
    s_largestServed.store(bytes == 0 || bytes > kLargestBlock ? kLargestBlock : bytes, std::memory_order_relaxed);
}

void MemoryManager_SetErrorHook(MemoryManager_ErrorHook hook)
{
    s_errorHook.store(hook, std::memory_order_release);
}

namespace
{
__attribute__((noinline)) void* AllocGeneral(uint64_t size, bool clear)
{
    if (size == 0)
        return nullptr;
    uint64_t served = 0;
    void* p = size <= s_largestServed.load(std::memory_order_relaxed) ? AllocBlock(size, &served) : nullptr;
    if (p == nullptr)
    {
        OutOfMemory(size);
        return nullptr;
    }
    if (clear)
        ClearBlock(p, served); // a bucket element is cleared whole
    return p;
}

__attribute__((noinline)) void FreeGeneral(void* p)
{
    if (p == nullptr)
        return;
    void* systemBlock = p; // not ours: the system heap's to judge
    if (HasHeader(p))
        systemBlock = HeaderOf(p);
    else if (void* underlying = AlignedUnderlying(p))
        systemBlock = HeaderOf(underlying);
    if (systemBlock != p)
    {
        ManagerLock lock;
        ForgetHeaderBlock(static_cast<BlockHeader*>(systemBlock));
    }
    free(systemBlock);
}
} // namespace

void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool clear)
{
    uint64_t served;
    if (void* p = TakeCached(size, &served))
        return clear ? ClearBlock(p, served) : p; // a bucket element is cleared whole
    return AllocGeneral(size, clear);
}

void MemoryManager_Free(void* p)
{
    // Null and system blocks lie in no chunk.
    if (const uint64_t slot = ChunkSlotOf(p))
        return GiveElement(p, SlotBucket(slot));
    FreeGeneral(p);
}

void* MemoryManager_ReAlloc(void* p, uint64_t size, const char* file, int line)
{
    if (p == nullptr)
        return size != 0 ? MemoryManager_Alloc(size, file, line, true) : nullptr;

    uint64_t oldSize;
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

    if (size == oldSize)
        return p;
    if (size == 0)
    {
        MemoryManager_Free(p);
        return nullptr;
    }
    uint64_t served = 0;
    char* grown = size <= s_largestServed.load(std::memory_order_relaxed)
                      ? static_cast<char*>(AllocBlock(size, &served))
                      : nullptr;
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
        ClearBlock(p, served); // bucket elements are cleared whole
    return p;
}

void* MemoryManager_BucketAlloc(uint64_t size, bool clear)
{
    const int index = BucketIndex(size);
    if (index < 0 || !s_bucketSwitch.load(std::memory_order_relaxed))
        return nullptr;
    void* element = TakeElement(index);
    if (element == nullptr)
        OutOfMemory(kBucketElementSize[index]);
    else if (clear)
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
    if (ChunkSlotOf(p) != 0)
        return false;
    return HasHeader(p) || AlignedUnderlying(p) != nullptr;
}

uint32_t MemoryManager_BlockSize(const void* p)
{
    if (p == nullptr)
        return 0;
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
    {
        // Runs move between a cache and its bucket under the lock, so every element is counted
        // exactly once.
        int64_t free = s_buckets[i]->m_freeCount;
        for (const ThreadCache* cache = s_caches; cache != nullptr; cache = cache->next)
            free += cache->bins[i].count.load(std::memory_order_relaxed);
        bytes += uint64_t(free) * kBucketElementSize[i];
    }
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
    // The calling thread's cache too; other threads' caches change under their owners' hands.
    for (int i = 0; i < 8; ++i)
    {
        const uint64_t elementBytes = kChunkAllocBytes[i] - kBucketElementSize[i] - 16;
        const CacheBin& bin = t_cache.bins[i];
        void* e = bin.head;
        for (int32_t n = bin.count.load(std::memory_order_relaxed); n > 0; --n)
        {
            const uint64_t slot = ChunkSlotOf(e);
            const char* chunk = static_cast<const char*>(SlotChunk(slot));
            const char* c = static_cast<const char*>(e);
            if (slot == 0 || SlotBucket(slot) != i || c < chunk + 16 || c >= chunk + 16 + elementBytes)
            {
                MemoryManager_FlagCorruption(nullptr, elementBytes, kBucketElementSize[i]);
                abort();
            }
            ++checked;
            e = *static_cast<void**>(e);
        }
    }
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
    uint64_t served;
    if (char* copy = static_cast<char*>(TakeCached(length + 1, &served)))
    {
        // Cleared whole, as any cleared element, but each byte written once.
        memcpy(copy, text, length);
        memset(copy + length, 0, served - length);
        return copy;
    }
    char* copy = static_cast<char*>(AllocGeneral(length + 1, true));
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
