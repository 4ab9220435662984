#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Limit.h"

namespace
{
// Made by a static constructor, before anything has called MemoryManager_Init.
void* const s_earlyBlocks[3] = {
    MemoryManager_Alloc(24, __FILE__, __LINE__, true),
    MemoryManager_Alloc(16384, __FILE__, __LINE__, true),
    MemoryManager_Alloc(3000, __FILE__, __LINE__, true),
};

// Sets the bucket switch for one test and puts the old state back.
class BucketSwitch
{
  public:
    explicit BucketSwitch(bool on) { m_previous = MemoryManager_ForceBuckets(on); }
    ~BucketSwitch() { MemoryManager_ForceBuckets(m_previous); }

  private:
    bool m_previous;
};

bool AllBytes(const void* p, size_t n, unsigned char value)
{
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (c[i] != value)
            return false;
    return true;
}

// The element size a bucket request of this many bytes (1 to 512) gets.
uint64_t ElementOfSize(uint64_t size)
{
    uint64_t element = 8;
    while (element < size)
        element *= 2;
    return element;
}

uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

std::string BucketsName(const ::testing::TestParamInfo<bool>& param)
{
    return param.param ? "On" : "Off";
}

// Keeps the compiler from folding a new/delete pair away.
void Escape(void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

// --- allocations made before start-up -------------------------------------------------------

TEST(MemoryManager, BlocksFromBeforeInitAreHeaderBlocksUsableAfterIt)
{
    for (void* p : s_earlyBlocks)
    {
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(MemoryManager_IsManaged(p));
    }
    EXPECT_EQ(24u, MemoryManager_BlockSize(s_earlyBlocks[0]));
    EXPECT_EQ(16384u, MemoryManager_BlockSize(s_earlyBlocks[1]));

    MemoryManager_Init();
    BucketSwitch on(true);
    MemoryManager_Free(s_earlyBlocks[0]);

    memset(s_earlyBlocks[1], 0x5a, 16384);
    char* moved = static_cast<char*>(MEM_REALLOC(s_earlyBlocks[1], 20000));
    ASSERT_NE(nullptr, moved);
    EXPECT_TRUE(AllBytes(moved, 16384, 0x5a));
    EXPECT_TRUE(AllBytes(moved + 16384, 20000 - 16384, 0));
    MemoryManager_Free(moved);

    // Shrinking into bucket range hands back a bucket element.
    memset(s_earlyBlocks[2], 0x33, 3000);
    char* small = static_cast<char*>(MEM_REALLOC(s_earlyBlocks[2], 100));
    ASSERT_NE(nullptr, small);
    EXPECT_TRUE(AllBytes(small, 100, 0x33));
    EXPECT_FALSE(MemoryManager_IsManaged(small));
    MemoryManager_Free(small);
}

// --- bucket and header paths ----------------------------------------------------------------

struct SizeCase
{
    uint64_t size;
    bool bucket;       // served by a bucket when the buckets are on
    uint32_t element;  // the bucket's element size
};

class MemoryManagerSizes : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override { MemoryManager_Init(); }
};

TEST_P(MemoryManagerSizes, BucketOrHeaderBySize)
{
    const bool buckets = GetParam();
    BucketSwitch sw(buckets);
    const SizeCase cases[] = {
        {1, true, 8},         {8, true, 8},          {9, true, 16},           {100, true, 128},
        {512, true, 512},     {513, false, 0},       {1000, false, 0},        {16383, false, 0},
        {16384, true, 16384}, {16385, false, 0},     {100000, false, 0},
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE("size " + std::to_string(c.size));
        void* p = MEM_ALLOC(c.size);
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(AllBytes(p, c.size, 0));
        const bool isBucket = buckets && c.bucket;
        EXPECT_EQ(!isBucket, MemoryManager_IsManaged(p));
        if (isBucket)
        {
            EXPECT_EQ(0u, Address(p) % c.element) << "elements are aligned to their own size";
        }
        else
        {
            EXPECT_EQ(c.size, MemoryManager_BlockSize(p));
            EXPECT_EQ(0u, Address(p) % 16);
        }
        memset(p, 0xee, c.size); // the whole request is writable
        MemoryManager_Free(p);
    }
    EXPECT_EQ(nullptr, MEM_ALLOC(0));
    EXPECT_EQ(nullptr, MemoryManager_AllocAligned(0, 128, __FILE__, __LINE__, true));
    EXPECT_EQ(nullptr, zv_calloc(0, 8));
    EXPECT_EQ(nullptr, zv_calloc(8, 0));
    EXPECT_EQ(0u, MemoryManager_BlockSize(nullptr));
    EXPECT_FALSE(MemoryManager_IsManaged(nullptr));
    MemoryManager_Free(nullptr);
}

TEST_P(MemoryManagerSizes, AlignedBlocks)
{
    BucketSwitch sw(GetParam());
    std::vector<void*> blocks;
    for (uint64_t size : {1u, 40u, 100u, 400u, 1000u, 16384u, 70000u})
        for (int i = 0; i < 8; ++i) // enough tries to meet both the moved and the unmoved case
        {
            char* p = static_cast<char*>(MemoryManager_AllocAligned(size, 128, __FILE__, __LINE__, true));
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, Address(p) % 128);
            EXPECT_TRUE(AllBytes(p, size, 0));
            memset(p, 0xab, size);
            if (!GetParam() || (size + 127 > 512 && size + 127 != 16384))
            {
                EXPECT_TRUE(MemoryManager_IsManaged(p)) << size;
            }
            blocks.push_back(p);
        }
    void* big = MemoryManager_AllocAligned(5000, 4096, __FILE__, __LINE__, false);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(0u, Address(big) % 4096);
    EXPECT_TRUE(MemoryManager_IsManaged(big));
    blocks.push_back(big);
    for (void* p : blocks)
        MemoryManager_Free(p); // ASan checks each one reaches the right underlying block
}

TEST_P(MemoryManagerSizes, ReallocContract)
{
    const bool buckets = GetParam();
    BucketSwitch sw(buckets);

    // Grow and shrink keep the prefix; the grown tail of a cleared block is zero, whether header
    // or bucket (a bucket element's spare bytes count as its own).
    for (uint64_t from : {10u, 300u, 600u, 16384u})
        for (uint64_t to : {5u, 12u, 200u, 513u, 16384u, 40000u})
        {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            unsigned char* p = static_cast<unsigned char*>(MEM_ALLOC(from));
            for (uint64_t i = 0; i < from; ++i)
                p[i] = static_cast<unsigned char>(i * 7 + 1);
            unsigned char* q = static_cast<unsigned char*>(MEM_REALLOC(p, to));
            ASSERT_NE(nullptr, q);
            const uint64_t kept = std::min(from, to);
            for (uint64_t i = 0; i < kept; ++i)
                ASSERT_EQ(static_cast<unsigned char>(i * 7 + 1), q[i]) << i;
            if (to > from)
            {
                EXPECT_TRUE(AllBytes(q + from, to - from, 0));
            }
            MemoryManager_Free(q);
        }

    // Same recorded size gives the same pointer; size 0 frees.
    void* h = MEM_ALLOC(700);
    EXPECT_EQ(h, MEM_REALLOC(h, 700));
    EXPECT_EQ(nullptr, MEM_REALLOC(h, 0));
    void* fresh = MEM_REALLOC(nullptr, 40);
    ASSERT_NE(nullptr, fresh);
    EXPECT_TRUE(AllBytes(fresh, 40, 0));
    MemoryManager_Free(fresh);
    EXPECT_EQ(nullptr, MEM_REALLOC(nullptr, 0));

    if (buckets)
    {
        // A bucket element's size is its element size, not the size once asked for.
        char* p = static_cast<char*>(MEM_ALLOC(10));
        memcpy(p, "0123456789", 10);
        EXPECT_EQ(p, MEM_REALLOC(p, 16));
        char* q = static_cast<char*>(MEM_REALLOC(p, 12));
        ASSERT_NE(p, q);
        EXPECT_EQ(0, memcmp(q, "0123456789", 10));
        MemoryManager_Free(q);
    }

    // The pointer variable follows the block, and becomes null only when the block is gone.
    void* var = MEM_ALLOC(100);
    ASSERT_NE(nullptr, MemoryManager_ReAllocPtr(&var, 5000, __FILE__, __LINE__));
    EXPECT_TRUE(MemoryManager_IsManaged(var));
    EXPECT_EQ(nullptr, MemoryManager_ReAllocPtr(&var, 1ull << 31, __FILE__, __LINE__));
    ASSERT_NE(nullptr, var) << "a failed growth must not lose the old block";
    EXPECT_EQ(5000u, MemoryManager_BlockSize(var));
    EXPECT_EQ(nullptr, MemoryManager_ReAllocPtr(&var, 0, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, var);

    // Aligned blocks that carry the marker are refused, not moved to an unaligned place.
    for (int i = 0; i < 4; ++i)
    {
        char* aligned = static_cast<char*>(MemoryManager_AllocAligned(1000, 4096, __FILE__, __LINE__, true));
        uint32_t marker;
        memcpy(&marker, aligned - 8, 4);
        if (marker == 0x1234abcdu)
        {
            EXPECT_EQ(nullptr, MEM_REALLOC(aligned, 2000));
        }
        MemoryManager_Free(aligned);
    }
}

INSTANTIATE_TEST_SUITE_P(Buckets, MemoryManagerSizes, ::testing::Values(false, true),
                         BucketsName);

TEST(MemoryManager, ClearFlagAndLastInFirstOut)
{
    MemoryManager_Init();
    BucketSwitch on(true);

    // A 9-byte request is a 16-byte element, cleared whole when asked.
    unsigned char* a = static_cast<unsigned char*>(MEM_ALLOC(9));
    memset(a, 0x77, 16);
    MemoryManager_Free(a);
    unsigned char* b = static_cast<unsigned char*>(MEM_ALLOC(9));
    EXPECT_EQ(a, b) << "the freed element is the next one handed out";
    EXPECT_TRUE(AllBytes(b, 16, 0));

    // Without clearing, the first word still holds the free-list link and the rest stale bytes.
    memset(b, 0x77, 16);
    void* c = MEM_ALLOC_NOCLEAR(12);
    MemoryManager_Free(b);
    void* d = MEM_ALLOC_NOCLEAR(12);
    EXPECT_EQ(b, d);
    void* link;
    memcpy(&link, d, sizeof link);
    EXPECT_NE(Address(link), 0x7777777777777777u);
    EXPECT_TRUE(AllBytes(static_cast<char*>(d) + 8, 8, 0x77));

    // LIFO over several frees.
    void* e[4];
    for (void*& p : e)
        p = MEM_ALLOC(200);
    for (void* p : e)
        MemoryManager_Free(p);
    for (int i = 3; i >= 0; --i)
        EXPECT_EQ(e[i], MEM_ALLOC(200));
    for (void* p : e)
        MemoryManager_Free(p);
    MemoryManager_Free(c);
    MemoryManager_Free(d);

    // RawAlloc with clearing clears the whole element, BucketAlloc serves only bucket sizes.
    unsigned char* r = static_cast<unsigned char*>(MemoryManager_RawAlloc(33, false));
    memset(r, 0x11, 64);
    MemoryManager_Free(r);
    EXPECT_EQ(r, MemoryManager_RawAlloc(40, true));
    EXPECT_TRUE(AllBytes(r, 64, 0));
    MemoryManager_Free(r);
    EXPECT_EQ(nullptr, MemoryManager_BucketAlloc(513, true));
    EXPECT_EQ(nullptr, MemoryManager_BucketAlloc(0, true));
    void* s = MemoryManager_BucketAlloc(16384, true);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0u, Address(s) % 16384);
    MemoryManager_Free(s);
    {
        BucketSwitch off(false);
        EXPECT_EQ(nullptr, MemoryManager_BucketAlloc(16, true));
    }

    EXPECT_GT(MemoryManager_CheckBuckets(), 0);
}

TEST(MemoryManager, FreeBucketBytesAndTotals)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    void* warm = MEM_ALLOC(64); // make sure the 64-byte bucket has a chunk
    const uint64_t before = MemoryManager_BucketBytes();
    void* p = MEM_ALLOC(64);
    EXPECT_EQ(before - 64, MemoryManager_BucketBytes());
    MemoryManager_Free(p);
    EXPECT_EQ(before, MemoryManager_BucketBytes());
    MemoryManager_Free(warm);

    const MemoryManagerTotals t0 = MemoryManager_GetTotals();
    void* h = MEM_ALLOC(5000);
    const MemoryManagerTotals t1 = MemoryManager_GetTotals();
    EXPECT_EQ(t0.totalBytes + 5000, t1.totalBytes);
    EXPECT_EQ(t1.totalBytes, t1.totalBytes2);
    EXPECT_EQ(t0.blockCount + 1, t1.blockCount);
    EXPECT_EQ(t0.byteTotal32 + 5000, t1.byteTotal32);
    MemoryManager_Free(h);
    EXPECT_EQ(t0.totalBytes, MemoryManager_GetTotals().totalBytes);
    EXPECT_EQ(t0.blockCount, MemoryManager_GetTotals().blockCount);

    MemoryManager_NextFrame();
    EXPECT_EQ(t0.frame + 1, MemoryManager_GetTotals().frame);
}

TEST(MemoryManager, DumpTotalsCallsBackOnceWithTotalUsed)
{
    struct Seen
    {
        int calls = 0;
        std::string key;
    } seen;
    MemoryManager_DumpTotals(
        [](void* user, const char* key, uint64_t value) {
            Seen* s = static_cast<Seen*>(user);
            ++s->calls;
            s->key = key;
        },
        &seen);
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ("totalUsed", seen.key);
    MemoryManager_DumpTotals(nullptr, nullptr);
}

// zv_strdup gives a cleared block: past the copy and its terminator the element is zero, even when
// it was dirty before.
TEST(MemoryManager, StrdupCopiesIntoAClearedBlock)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 100u, 300u, 511u, 512u, 700u, 16383u})
    {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string text(length, 'q');
        const uint64_t served = length + 1 <= 512 ? ElementOfSize(length + 1) : length + 1;
        void* dirty = MEM_ALLOC_NOCLEAR(length + 1);
        memset(dirty, 0xff, served);
        MemoryManager_Free(dirty);
        char* copy = zv_strdup(text.c_str());
        ASSERT_NE(nullptr, copy);
        if (served != length + 1)
        {
            EXPECT_EQ(dirty, copy) << "the dirty element came back";
        }
        EXPECT_EQ(text, std::string(copy));
        EXPECT_TRUE(AllBytes(copy + length, served - length, 0));
        zv_free(copy);
    }
    EXPECT_EQ(nullptr, zv_strdup(nullptr));
}

// --- global operators -----------------------------------------------------------------------

struct alignas(256) OverAligned
{
    char bytes[300];
};

TEST(MemoryManager, GlobalNewAndDeleteGoThroughTheManager)
{
    MemoryManager_Init();
    {
        BucketSwitch off(false);
        // Header blocks: new'd objects and standard containers are the manager's blocks.
        auto* block = new std::array<char, 1000>;
        EXPECT_TRUE(MemoryManager_IsManaged(block));
        EXPECT_EQ(1000u, MemoryManager_BlockSize(block));
        delete block;
        std::vector<int> numbers(300);
        EXPECT_TRUE(MemoryManager_IsManaged(numbers.data()));
        auto* many = new char[777];
        EXPECT_TRUE(MemoryManager_IsManaged(many));
        EXPECT_EQ(777u, MemoryManager_BlockSize(many));
        delete[] many;

        OverAligned* o = new OverAligned;
        EXPECT_EQ(0u, Address(o) % 256);
        EXPECT_TRUE(MemoryManager_IsManaged(o));
        delete o;
        OverAligned* oa = new OverAligned[3];
        EXPECT_EQ(0u, Address(oa) % 256);
        delete[] oa;
    }

    BucketSwitch on(true);
    // A dirty element handed back to operator new comes out zeroed over the request.
    unsigned char* dirty = static_cast<unsigned char*>(MEM_ALLOC(64));
    memset(dirty, 0xcd, 64);
    MemoryManager_Free(dirty);
    void* fromNew = ::operator new(40);
    EXPECT_EQ(dirty, fromNew) << "operator new takes the manager's bucket element";
    EXPECT_TRUE(AllBytes(fromNew, 40, 0));
    ::operator delete(fromNew);
    EXPECT_EQ(dirty, MEM_ALLOC(64)) << "operator delete gave it back to the bucket";
    MemoryManager_Free(dirty);

    // The same through new-expressions, sized and array deletes.
    struct Small
    {
        int64_t a, b, c;
    };
    Small* s = new Small;
    Escape(s);
    const uintptr_t sAddress = Address(s);
    delete s;
    void* again = MEM_ALLOC(24);
    EXPECT_EQ(sAddress, Address(again));
    MemoryManager_Free(again);
    char* arr = new char[100];
    Escape(arr);
    const uintptr_t arrAddress = Address(arr);
    delete[] arr;
    void* arrAgain = MEM_ALLOC(100);
    EXPECT_EQ(arrAddress, Address(arrAgain));
    MemoryManager_Free(arrAgain);

    OverAligned* o = new OverAligned;
    EXPECT_EQ(0u, Address(o) % 256);
    EXPECT_TRUE(AllBytes(o, sizeof *o, 0));
    delete o;

    // 0 bytes still gives distinct, usable pointers.
    void* z1 = ::operator new(0);
    void* z2 = ::operator new(0, std::nothrow);
    ASSERT_NE(nullptr, z1);
    ASSERT_NE(nullptr, z2);
    EXPECT_NE(z1, z2);
    ::operator delete(z1);
    ::operator delete(z2, std::nothrow);
}

// --- failures -------------------------------------------------------------------------------

struct HookProbe
{
    int calls = 0;
    std::string text;
    bool otherThreadAllocated = false;
    std::thread other;
};
HookProbe* g_probe = nullptr;

// Allocates from a second thread and waits for it: were the lock still held, it could not.
void ProbingHook(const char* text, int code)
{
    HookProbe* probe = g_probe;
    ++probe->calls;
    probe->text = text;
    EXPECT_EQ(1, code);
    auto done = std::make_shared<std::atomic<bool>>(false);
    probe->other = std::thread([done] {
        void* p = MemoryManager_Alloc(48, __FILE__, __LINE__, true);
        void* q = MemoryManager_Alloc(4000, __FILE__, __LINE__, true);
        MemoryManager_Free(p);
        MemoryManager_Free(q);
        done->store(true);
    });
    for (int i = 0; i < 6000 && !done->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    probe->otherThreadAllocated = done->load();
}

TEST(MemoryManager, HugeBlocksAreRefusedThroughTheHookWithoutTheLock)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    HookProbe probe;
    g_probe = &probe;
    MemoryManager_SetErrorHook(&ProbingHook);

    const uint64_t huge = 1ull << 31;
    EXPECT_EQ(nullptr, MemoryManager_Alloc(huge, __FILE__, __LINE__, true));
    if (probe.other.joinable())
        probe.other.join();
    EXPECT_EQ(1, probe.calls);
    EXPECT_EQ("Memory allocation failed: Attempting to allocate 2147483648 bytes\n", probe.text);
    EXPECT_TRUE(probe.otherThreadAllocated) << "the hook ran with MemoryManagerMutex held";

    // Every entry point refuses it, and reallocation keeps the old block.
    char* keep = static_cast<char*>(MEM_ALLOC(100));
    memset(keep, 0x42, 100);
    EXPECT_EQ(nullptr, MEM_REALLOC(keep, huge));
    if (probe.other.joinable())
        probe.other.join();
    EXPECT_TRUE(AllBytes(keep, 100, 0x42));
    MemoryManager_Free(keep);
    EXPECT_EQ(nullptr, MEM_ALLOC(~0ull));
    if (probe.other.joinable())
        probe.other.join();
    EXPECT_EQ(nullptr, zv_calloc(size_t(1) << 40, size_t(1) << 40));
    if (probe.other.joinable())
        probe.other.join();
    EXPECT_EQ(4, probe.calls);
    MemoryManager_SetErrorHook(nullptr);

    // Paths without the hook: null and nothing else.
    EXPECT_EQ(nullptr, MemoryManager_RawAlloc(huge, true));
    EXPECT_EQ(nullptr, MemoryManager_AllocAligned(huge - 64, 128, __FILE__, __LINE__, true));
    EXPECT_EQ(nullptr, ::operator new(huge, std::nothrow));
    EXPECT_EQ(nullptr, ::operator new(size_t(huge), std::align_val_t(64), std::nothrow));
    EXPECT_EQ(nullptr, MEM_ALLOC(huge)); // no hook: logged only
    EXPECT_EQ(4, probe.calls);
    g_probe = nullptr;
}

TEST(MemoryManagerDeathTest, FailingOperatorNewStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            void* p = ::operator new(size_t(1) << 31);
            Escape(p);
            ::operator delete(p);
        },
        "");
}

TEST(MemoryManagerDeathTest, ReallocOfAForeignBlockStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static uint64_t foreign[16] = {};
    EXPECT_DEATH(MEM_REALLOC(&foreign[8], 100), "");
}

// --- the pool template ----------------------------------------------------------------------

TEST(Bucket, ChunksHandOutFromTheTopAndCheckOwnership)
{
    using Pool = CBucket<64, 4096, false>;
    static Pool pool; // chunks live until the process ends
    pool.Reset();
    EXPECT_EQ(63u, Pool::kElementsPerChunk);
    EXPECT_EQ(64u, pool.ElementSize());

    std::vector<char*> taken;
    for (uint32_t i = 0; i < Pool::kElementsPerChunk; ++i)
        taken.push_back(static_cast<char*>(pool.Alloc(false)));
    char* chunk = static_cast<char*>(pool.m_chunks);
    ASSERT_NE(nullptr, chunk);
    EXPECT_EQ(static_cast<void*>(&pool), reinterpret_cast<void**>(chunk)[1]);
    char* first = Pool::FirstElement(chunk);
    EXPECT_GT(first, chunk + 16);
    EXPECT_EQ(0u, Address(first) % 64);
    for (uint32_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(first + (Pool::kElementsPerChunk - 1 - i) * 64, taken[i]) << "highest first";
    EXPECT_LE(Address(taken.front()) + 64, Address(chunk) + 16 + 4096);
    // Untouched elements carry the fill byte past their link word.
    EXPECT_TRUE(AllBytes(taken[5] + 8, 56, 0x78));
    EXPECT_EQ(63, pool.m_usedCount);
    EXPECT_EQ(0, pool.m_freeCount);

    // An empty free list takes a second chunk.
    char* next = static_cast<char*>(pool.Alloc(true));
    EXPECT_NE(chunk, pool.m_chunks);
    EXPECT_TRUE(AllBytes(next, 64, 0));
    EXPECT_EQ(62, pool.m_freeCount);

    alignas(64) static char outside[64];
    EXPECT_FALSE(pool.FreeElement(outside));
    EXPECT_FALSE(pool.FreeElement(chunk + 8)); // the chunk's own words are not elements
    EXPECT_EQ(64, pool.m_usedCount);
    EXPECT_TRUE(pool.FreeElement(taken[10]));
    EXPECT_EQ(taken[10], pool.Alloc(false)) << "last in, first out";
    for (char* p : taken)
        EXPECT_TRUE(pool.FreeElement(p));
    EXPECT_TRUE(pool.FreeElement(next));
    EXPECT_EQ(0, pool.m_usedCount);
    EXPECT_EQ(126, pool.CheckFreeList());
}

TEST(Bucket, PoolsOfOtherSubsystemsAlignTheirElements)
{
    static CBucket<32768, 1048576, false> stackPool;
    static CBucket<16, 1048576, false> cellPool;
    EXPECT_EQ(31u, (CBucket<32768, 1048576, false>::kElementsPerChunk));
    EXPECT_EQ(1081360u, (CBucket<32768, 1048576, false>::kChunkAllocBytes));
    void* s = stackPool.Alloc(true);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0u, Address(s) % 32768);
    EXPECT_TRUE(AllBytes(s, 32768, 0));
    void* c = cellPool.Alloc(false);
    EXPECT_EQ(static_cast<char*>(cellPool.m_chunks) + 32 + 65534 * 16, c); // cells from offset 32
    EXPECT_TRUE(stackPool.FreeElement(s));
    EXPECT_TRUE(cellPool.FreeElement(c));
    EXPECT_FALSE(stackPool.FreeElement(c));
}

TEST(BucketDeathTest, CorruptFreeListStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static CBucket<64, 4096, false> pool;
    pool.Alloc(false);
    static void* stray[8] = {};
    EXPECT_DEATH(
        {
            stray[0] = pool.m_freeList;
            pool.m_freeList = stray;
            pool.CheckFreeList();
        },
        "");
}

// --- threads --------------------------------------------------------------------------------

// Each thread owns its slots; a block's bytes follow from its slot and generation, so any
// overlap between blocks of different threads shows up as a wrong byte.
void StressWorker(int threadIndex, int rounds, std::atomic<int>* failures)
{
    struct Slot
    {
        unsigned char* p = nullptr;
        uint64_t size = 0;
        unsigned char tag = 0;
        bool clean = false; // the bytes past the request are zero
    };
    std::vector<Slot> slots(64);
    std::mt19937 random(1234u + threadIndex);
    const uint64_t sizes[] = {1, 7, 8, 9, 16, 24, 33, 64, 100, 128, 200, 256, 300, 512, 513, 1000, 4000, 16383, 16384, 16385};
    auto fill = [](Slot& s) { memset(s.p, s.tag, s.size); };
    auto intact = [](const Slot& s, uint64_t n) { return AllBytes(s.p, n, s.tag); };
    for (int round = 0; round < rounds; ++round)
    {
        Slot& s = slots[random() % slots.size()];
        const uint64_t size = sizes[random() % (sizeof sizes / sizeof sizes[0])];
        const unsigned char tag = static_cast<unsigned char>(threadIndex * 31 + round);
        if (s.p == nullptr)
        {
            s.clean = (round & 1) != 0;
            s.p = static_cast<unsigned char*>(MemoryManager_Alloc(size, __FILE__, __LINE__, s.clean));
            s.size = size;
            s.tag = tag;
            fill(s);
        }
        else if (random() % 3 == 0)
        {
            if (!intact(s, s.size))
                ++*failures;
            MemoryManager_Free(s.p);
            s.p = nullptr;
        }
        else
        {
            unsigned char* q = static_cast<unsigned char*>(MemoryManager_ReAlloc(s.p, size, __FILE__, __LINE__));
            s.p = q;
            if (!intact(s, std::min(s.size, size)))
                ++*failures;
            if (s.clean && size > s.size && !AllBytes(q + s.size, size - s.size, 0))
                ++*failures;
            s.clean = true; // reallocation clears the new block's tail
            s.size = size;
            s.tag = tag;
            fill(s);
        }
    }
    for (Slot& s : slots)
        if (s.p != nullptr)
        {
            if (!intact(s, s.size))
                ++*failures;
            MemoryManager_Free(s.p);
        }
}

class MemoryManagerThreads : public ::testing::TestWithParam<bool>
{
};

TEST_P(MemoryManagerThreads, EightThreadsKeepTheirBlocksIntact)
{
    MemoryManager_Init();
    BucketSwitch sw(GetParam());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    const MemoryManagerTotals before = MemoryManager_GetTotals();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(StressWorker, t, 20000, &failures);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    if (GetParam())
    {
        EXPECT_GT(MemoryManager_CheckBuckets(), 0);
    }
    // Every header block made by the workers was given back (chunks may have been added).
    const MemoryManagerTotals after = MemoryManager_GetTotals();
    EXPECT_EQ(after.totalBytes, after.totalBytes2);
    if (!GetParam())
    {
        EXPECT_EQ(before.blockCount, after.blockCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Buckets, MemoryManagerThreads, ::testing::Values(false, true),
                         BucketsName);

// --- per-thread caches ----------------------------------------------------------------------

// A thread that runs one task at a time on request. Built on pthreads and a static mutex so that
// neither starting it, handing it a task nor ending it allocates through the manager: the free
// bucket bytes measured around a task then change by what the task did and nothing else.
class Worker
{
  public:
    Worker() { EXPECT_EQ(0, pthread_create(&m_thread, nullptr, &Worker::Loop, this)); }
    ~Worker() { End(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    template <typename F>
    void Run(F&& task)
    {
        Post([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &task);
    }

    // Ends the thread, which hands its cache back.
    void End()
    {
        if (m_ended)
            return;
        Post(nullptr, nullptr);
        pthread_join(m_thread, nullptr);
        m_ended = true;
    }

  private:
    void Post(void (*call)(void*), void* arg)
    {
        pthread_mutex_lock(&m_lock);
        m_call = call;
        m_arg = arg;
        m_pending = true;
        pthread_cond_broadcast(&m_wake);
        while (m_pending)
            pthread_cond_wait(&m_wake, &m_lock);
        pthread_mutex_unlock(&m_lock);
    }

    static void* Loop(void* self)
    {
        Worker& w = *static_cast<Worker*>(self);
        pthread_mutex_lock(&w.m_lock);
        for (;;)
        {
            while (!w.m_pending)
                pthread_cond_wait(&w.m_wake, &w.m_lock);
            void (*call)(void*) = w.m_call;
            if (call == nullptr)
                break;
            pthread_mutex_unlock(&w.m_lock);
            call(w.m_arg);
            pthread_mutex_lock(&w.m_lock);
            w.m_pending = false;
            pthread_cond_broadcast(&w.m_wake);
        }
        w.m_pending = false;
        pthread_cond_broadcast(&w.m_wake);
        pthread_mutex_unlock(&w.m_lock);
        return nullptr;
    }

    pthread_t m_thread{};
    pthread_mutex_t m_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_wake = PTHREAD_COND_INITIALIZER;
    void (*m_call)(void*) = nullptr;
    void* m_arg = nullptr;
    bool m_pending = false;
    bool m_ended = false;
};

uint64_t ElementFor(uint64_t size)
{
    return size == 16384 ? 16384 : ElementOfSize(size);
}

// Blocks made on one thread and freed on another: the free bucket bytes and the header totals
// follow each step exactly, while both threads live and after each ends. Counts run past the
// point where the freeing thread's cache spills to the shared bucket.
TEST(MemoryManagerCaches, CrossThreadFreesKeepTheFigures)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    struct Case
    {
        uint64_t size;
        int count;
    };
    const Case cases[] = {{1, 1},     {8, 300},    {9, 129},   {24, 64},    {64, 1000}, {100, 65},
                          {256, 97},  {300, 33},   {512, 500}, {16384, 1},  {16384, 40}, {513, 50},
                          {1000, 20}, {16383, 3},  {40000, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("size " + std::to_string(c.size) + " x " + std::to_string(c.count));
        const bool bucket = c.size <= 512 || c.size == 16384;
        std::vector<void*> blocks(size_t(c.count), nullptr);
        Worker maker;
        Worker freer;
        freer.Run([] {}); // both threads are running before anything is measured
        const MemoryManagerTotals t0 = MemoryManager_GetTotals();
        maker.Run([&] {
            for (void*& p : blocks)
                p = MemoryManager_Alloc(c.size, __FILE__, __LINE__, true);
        });
        ASSERT_TRUE(std::all_of(blocks.begin(), blocks.end(), [](void* p) { return p != nullptr; }));

        const uint64_t held = MemoryManager_BucketBytes();
        const MemoryManagerTotals t1 = MemoryManager_GetTotals();
        freer.Run([&] {
            for (void* p : blocks)
                MemoryManager_Free(p);
        });
        const uint64_t freed = MemoryManager_BucketBytes();
        const MemoryManagerTotals t2 = MemoryManager_GetTotals();
        freer.End();
        const uint64_t freerEnded = MemoryManager_BucketBytes();
        maker.End();
        const uint64_t makerEnded = MemoryManager_BucketBytes();
        const MemoryManagerTotals t3 = MemoryManager_GetTotals();

        if (bucket)
        {
            EXPECT_EQ(held + uint64_t(c.count) * ElementFor(c.size), freed);
            EXPECT_EQ(t1.blockCount, t2.blockCount);
            EXPECT_EQ(t1.totalBytes, t2.totalBytes);
        }
        else
        {
            EXPECT_EQ(held, freed);
            EXPECT_EQ(t0.blockCount + c.count, t1.blockCount);
            EXPECT_EQ(t0.totalBytes + int64_t(c.size) * c.count, t1.totalBytes);
            EXPECT_EQ(t0.blockCount, t2.blockCount);
            EXPECT_EQ(t0.totalBytes, t2.totalBytes);
            EXPECT_EQ(t0.byteTotal32, t2.byteTotal32);
        }
        EXPECT_EQ(freed, freerEnded) << "an ending thread's cache is counted once, in its bucket";
        EXPECT_EQ(freed, makerEnded);
        EXPECT_EQ(t2.blockCount, t3.blockCount);
        EXPECT_EQ(t3.totalBytes, t3.totalBytes2);
    }
    EXPECT_GT(MemoryManager_CheckBuckets(), 0);
}

// Whatever a thread's cache holds, the block it freed last is the next one it gets, also when
// that free spilled a run to the shared bucket, when the block came from another thread, and
// when the freeing thread had never allocated before.
TEST(MemoryManagerCaches, LastFreedIsNextOnItsThreadAtEveryFill)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    const uint64_t sizes[] = {8, 16, 24, 64, 100, 256, 512, 16384};
    const int counts[] = {1, 2, 3, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200};
    for (uint64_t size : sizes)
        for (int count : counts)
        {
            SCOPED_TRACE("size " + std::to_string(size) + " x " + std::to_string(count));
            std::vector<void*> blocks(static_cast<size_t>(count));
            for (void*& p : blocks)
                p = MEM_ALLOC_NOCLEAR(size);
            for (void* p : blocks)
                MemoryManager_Free(p);
            void* again = MEM_ALLOC_NOCLEAR(size);
            EXPECT_EQ(blocks.back(), again);
            MemoryManager_Free(again);
        }

    for (uint64_t size : sizes)
    {
        SCOPED_TRACE("size " + std::to_string(size));
        void* mine = MEM_ALLOC(size);
        void* theirs = nullptr;
        Worker fresh;
        fresh.Run([&] {
            MemoryManager_Free(mine); // this thread's first call into the manager
            theirs = MemoryManager_Alloc(size, __FILE__, __LINE__, true);
        });
        EXPECT_EQ(mine, theirs);
        EXPECT_TRUE(AllBytes(theirs, ElementFor(size), 0));
        fresh.Run([&] { MemoryManager_Free(theirs); });
    }
}

// A thread that ends hands its cache to the shared bucket, where the next thread to need a block
// of that size finds it; a cache holds a few runs at most, so blocks freed by a thread that
// lives on are there for others without new chunks.
TEST(MemoryManagerCaches, CachedBlocksReachOtherThreads)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    const uint64_t sizes[] = {8, 16, 32, 64, 128, 256, 512, 16384};
    for (uint64_t size : sizes)
    {
        SCOPED_TRACE("size " + std::to_string(size));
        void* left = nullptr;
        {
            Worker ending;
            ending.Run([&] {
                left = MEM_ALLOC_NOCLEAR(size);
                MemoryManager_Free(left);
            });
        }
        void* found = nullptr;
        Worker next;
        next.Run([&] { found = MEM_ALLOC_NOCLEAR(size); });
        EXPECT_EQ(left, found);
        next.Run([&] { MemoryManager_Free(found); });
    }

    for (uint64_t size : sizes)
    {
        SCOPED_TRACE("size " + std::to_string(size));
        const int count = size == 16384 ? 60 : 3000;
        const int taken = count / 2;
        std::vector<void*> blocks(static_cast<size_t>(count));
        std::vector<void*> others(static_cast<size_t>(taken));
        Worker owner;
        Worker other;
        owner.Run([&] {
            for (void*& p : blocks)
                p = MEM_ALLOC_NOCLEAR(size);
            for (void* p : blocks)
                MemoryManager_Free(p);
        });
        const MemoryManagerTotals before = MemoryManager_GetTotals();
        other.Run([&] {
            for (void*& p : others)
                p = MEM_ALLOC_NOCLEAR(size);
        });
        EXPECT_EQ(before.blockCount, MemoryManager_GetTotals().blockCount) << "no chunk was added";
        other.Run([&] {
            for (void* p : others)
                MemoryManager_Free(p);
        });
    }
}

// Blocks used by a thread after its cache was handed back (a later thread-specific destructor
// that allocates) go straight to the shared bucket.
pthread_key_t g_lateKey;
struct LateUse
{
    uint64_t size = 64;
    void* freed = nullptr;
    bool lastInFirstOut = false;
} g_late;

void LateDestructor(void*)
{
    void* blocks[200];
    for (void*& p : blocks)
        p = MEM_ALLOC_NOCLEAR(g_late.size);
    for (void* p : blocks)
        MemoryManager_Free(p);
    void* again = MEM_ALLOC_NOCLEAR(g_late.size);
    g_late.lastInFirstOut = again == blocks[199];
    MemoryManager_Free(again);
    g_late.freed = again;
}

TEST(MemoryManagerCaches, BlocksOfAThreadPastItsCacheGoToTheSharedBucket)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    MemoryManager_Free(MEM_ALLOC(g_late.size)); // the manager's own thread key exists first
    ASSERT_EQ(0, pthread_key_create(&g_lateKey, &LateDestructor));
    {
        Worker ending;
        ending.Run([] {
            pthread_setspecific(g_lateKey, &g_late);
            MemoryManager_Free(MEM_ALLOC(g_late.size));
        });
    }
    EXPECT_TRUE(g_late.lastInFirstOut);
    void* found = nullptr;
    Worker next;
    next.Run([&] { found = MEM_ALLOC_NOCLEAR(g_late.size); });
    EXPECT_EQ(g_late.freed, found);
    next.Run([&] { MemoryManager_Free(found); });
    pthread_key_delete(g_lateKey);
    EXPECT_GT(MemoryManager_CheckBuckets(), 0);
}

// Producers hand blocks to consumers on other threads, which check and free them: every block
// comes back intact while caches spill and refill across threads.
TEST(MemoryManagerCaches, BlocksHandedBetweenThreadsStayIntact)
{
    MemoryManager_Init();
    BucketSwitch on(true);
    constexpr int kPairs = 4;
    constexpr int kBlocks = 20000;
    struct Queue
    {
        std::mutex lock;
        std::vector<std::pair<unsigned char*, uint64_t>> items;
        bool done = false;
    };
    std::vector<std::unique_ptr<Queue>> queues;
    for (int i = 0; i < kPairs; ++i)
        queues.push_back(std::make_unique<Queue>());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPairs; ++i)
    {
        threads.emplace_back([&, i] {
            const uint64_t sizes[] = {8, 13, 16, 40, 64, 100, 200, 256, 500, 512, 16384};
            std::mt19937 random(77u + i);
            Queue& q = *queues[i];
            for (int n = 0; n < kBlocks; ++n)
            {
                const uint64_t size = sizes[random() % (sizeof sizes / sizeof sizes[0])];
                auto* p = static_cast<unsigned char*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
                memset(p, static_cast<unsigned char>(size), size);
                std::lock_guard<std::mutex> hold(q.lock);
                q.items.emplace_back(p, size);
            }
            std::lock_guard<std::mutex> hold(q.lock);
            q.done = true;
        });
        threads.emplace_back([&, i] {
            Queue& q = *queues[(i + 1) % kPairs];
            std::vector<std::pair<unsigned char*, uint64_t>> taken;
            for (bool done = false; !done;)
            {
                {
                    std::lock_guard<std::mutex> hold(q.lock);
                    taken.swap(q.items);
                    done = q.done && taken.empty();
                }
                for (auto& [p, size] : taken)
                {
                    if (!AllBytes(p, size, static_cast<unsigned char>(size)))
                        ++failures;
                    MemoryManager_Free(p);
                }
                taken.clear();
                if (!done)
                    std::this_thread::yield();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(MemoryManager_CheckBuckets(), 0);
}
} // namespace

namespace
{
int g_limitHookCalls = 0;
void CountingHook(const char*, int) { ++g_limitHookCalls; }
} // namespace

// A lowered largest block: the manager's allocations above it fail through the hook (a
// reallocation keeps its block), operator new keeps the manager's own limit, and 0 restores it.
TEST(MemoryManager, ALoweredLargestBlockRefusesLargerAllocations)
{
    MemoryManager_Init();
    g_limitHookCalls = 0;
    MemoryManager_SetErrorHook(&CountingHook);
    const uint64_t limit = 1u << 20;
    MemoryManager_SetLargestBlock(limit);

    EXPECT_EQ(nullptr, MEM_ALLOC(limit + 1));
    void* fits = MEM_ALLOC(limit);
    EXPECT_NE(nullptr, fits);
    MemoryManager_Free(fits);
    char* keep = static_cast<char*>(MEM_ALLOC(100));
    memset(keep, 0x42, 100);
    EXPECT_EQ(nullptr, MEM_REALLOC(keep, 2 * limit));
    EXPECT_TRUE(AllBytes(keep, 100, 0x42));
    MemoryManager_Free(keep);
    EXPECT_EQ(2, g_limitHookCalls);
    void* made = ::operator new(size_t(2 * limit));
    EXPECT_NE(nullptr, made);
    ::operator delete(made);

    MemoryManager_SetLargestBlock(0);
    void* big = MEM_ALLOC(2 * limit);
    EXPECT_NE(nullptr, big);
    MemoryManager_Free(big);
    EXPECT_EQ(2, g_limitHookCalls);
    MemoryManager_SetErrorHook(nullptr);
}
