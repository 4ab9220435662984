// The "GC Thread": frees the slots of dead objects between frames. It never changes a reference
// count and never touches the free lists the main thread allocates from; those effects wait in
// the release list and the pending free lists until the main thread completes them.
#include <pthread.h>
#include <sched.h>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectStandIns.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

ReleaseList g_ReleaseList = {};
std::atomic<int32_t> g_GCThreadRequested{0};
std::atomic<int32_t> g_GCThreadDone{0};
std::atomic<int32_t> g_GCFreeTime{0};

namespace
{
// The dead list: filled by the sweep while the worker is idle, read by the worker between an
// increment of requested and its own increment of done.
ZVObjectBase** s_deadList = nullptr;
int32_t s_deadCount = 0;
int32_t s_deadCapacity = 0;
int32_t s_handedCount = 0;
// Entries the main thread has already freed while the list was its own (a sweep spread over steps,
// single-threaded): the rest is freed before the list is completed.
int32_t s_deadFreed = 0;

struct PendingList
{
    ZVObjectBase* head;
    ZVObjectBase* tail;
};
PendingList s_pending[OBJECT_KIND_COUNT] = {};

struct GCThreadRecord
{
    Thread thread;
    Mutex termMutex;
};
GCThreadRecord* s_thread = nullptr;

template <typename T> bool Grow(T** array, int32_t count, int32_t* capacity)
{
    if (count < *capacity)
        return true;
    const int32_t wanted = *capacity > 0 ? *capacity * 2 : 1;
    void* block = *array;
    MemoryManager_ReAllocPtr(&block, uint64_t(wanted) * sizeof(T), __FILE__, __LINE__);
    if (block == nullptr)
        return false;
    *array = static_cast<T*>(block);
    *capacity = wanted;
    return true;
}

// Each free walks object -> property map -> entries -> cells, every step a likely cache miss, so
// the objects further down the list are fetched ahead one step of that chain at a time (always
// inlined: a call whose only effect is a prefetch counts as having none and is dropped).
__attribute__((always_inline)) inline void PrefetchDead(int32_t i, int32_t count)
{
    if (i + 16 < count)
    {
        const ZVObjectBase* object = s_deadList[i + 16];
        __builtin_prefetch(object);
        __builtin_prefetch(&object->m_kind);
    }
    if (i + 8 < count && s_deadList[i + 8]->m_propertyMap != nullptr)
        __builtin_prefetch(s_deadList[i + 8]->m_propertyMap);
    if (i + 4 < count && s_deadList[i + 4]->m_propertyMap != nullptr)
    {
        const PropertyMap* map = s_deadList[i + 4]->m_propertyMap;
        if (map->m_elements != nullptr)
        {
            __builtin_prefetch(map->m_elements);
            __builtin_prefetch(map->m_elements + map->m_capacity - 1);
        }
    }
    if (i + 2 < count && s_deadList[i + 2]->m_propertyMap != nullptr)
    {
        const PropertyMap* map = s_deadList[i + 2]->m_propertyMap;
        if (map->m_elements != nullptr && map->m_capacity <= 16)
            for (int32_t e = 0; e < map->m_capacity; ++e)
                if (map->m_elements[e].hash != 0)
                    __builtin_prefetch(map->m_elements[e].value, 1);
    }
}

// Small property maps stay with their recycled objects, as in single-threaded mode: freeing them
// here and allocating them again on the main thread would put both threads on the allocator's
// lock for every short-lived struct.
void FreeHandedBatch(int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        PrefetchDead(i, count);
        GC_FreeObjectDeferred(s_deadList[i], true, &g_ReleaseList);
    }
}

int GC_ThreadMain(Thread* thread)
{
    bool first = true;
    int64_t lastStart = 0;
    int64_t sleep = 0;
    bool sleptOnce = false;
    while (!thread->IsStopRequested())
    {
        const int64_t now = Timing_Time();
        const bool pending = g_GCThreadDone.load(std::memory_order_relaxed) <
                             g_GCThreadRequested.load(std::memory_order_acquire);
        int64_t deadline = 0;
        bool haveDeadline = false;
        if (!first)
        {
            double speed = FrameTiming_GetSpeed();
            if (speed < 1.0)
                speed = 1.0;
            const int64_t frameTime = int64_t(1000000.0 / speed);
            const int64_t span = pending ? now - lastStart : frameTime;
            int64_t wait = span < frameTime ? span : frameTime;
            if (wait > 40000)
                wait = 40000;
            deadline = now + wait;
            haveDeadline = true;
        }
        first = false;
        if (pending)
        {
            FreeHandedBatch(s_handedCount);
            g_GCThreadDone.fetch_add(1, std::memory_order_release);
        }
        lastStart = now;
        if (haveDeadline)
        {
            const int64_t clock = Timing_Time();
            g_GCFreeTime.store(int32_t(clock - now), std::memory_order_relaxed);
            const int64_t remaining = deadline - clock;
            if (!sleptOnce)
            {
                sleep = 0;
                sleptOnce = true;
            }
            else if (double(sleep) <= 0.7 * double(remaining))
                sleep = sleep + int64_t(double(remaining - sleep) * 0.02);
            else
                sleep = int64_t(0.7 * double(remaining));
            if (sleep < 0)
                sleep = 0;
            Run_FrameSleep(sleep, false);
        }
    }
    return 0;
}
} // namespace

// ---- Release list ----

void ReleaseList::DeferCell(RValue* cell, uint8_t poolCell)
{
    int32_t capacity = m_deferredCapacity;
    if (!Grow(&m_deferredCells, m_deferredCount, &capacity))
        return;
    int32_t flagCapacity = m_deferredCapacity;
    if (!Grow(&m_deferredFlags, m_deferredCount, &flagCapacity))
        return;
    m_deferredCapacity = capacity < flagCapacity ? capacity : flagCapacity;
    m_deferredCells[m_deferredCount] = cell;
    m_deferredFlags[m_deferredCount] = poolCell;
    ++m_deferredCount;
}

void ReleaseList::ChainCell(RValue* cell)
{
    cell->ptr = m_cellHead;
    if (m_cellHead == nullptr)
        m_cellTail = cell;
    m_cellHead = cell;
    ++m_cellCount;
}

void ReleaseList::QueueArray(RefDynamicArrayOfRValue* array)
{
    if (Grow(&m_arrays, m_arraysCount, &m_arraysCapacity))
        m_arrays[m_arraysCount++] = array;
}

void ReleaseList::QueueBlock(void* block)
{
    if (Grow(&m_blocks, m_blocksCount, &m_blocksCapacity))
        m_blocks[m_blocksCount++] = block;
}

// ---- Thread ----

namespace
{
// The worker of a parent the process was forked from: a child has no such thread.
GCThreadRecord* s_forkedAway = nullptr;

// A fork copies the worker's state but not the worker: it forks between batches, and the child
// does every later batch itself (waiting for the missing worker would never end).
void BeforeFork()
{
    if (s_thread != nullptr)
        GC_WaitForThread();
}
void InForkedChild()
{
    if (s_thread == nullptr)
        return;
    s_forkedAway = s_thread; // its locks and thread record are the parent's
    s_thread = nullptr;
    g_GCMultithreaded = false;
    g_GCMultithreadedRequested = false;
}
} // namespace

void GC_StartThread()
{
    if (s_thread != nullptr)
        return;
    static const bool forkHandlers = pthread_atfork(BeforeFork, nullptr, InForkedChild) == 0;
    (void)forkHandlers;
    s_thread = new GCThreadRecord();
    s_thread->termMutex.Init("TermMutex");
    if (!s_thread->thread.Start(GC_ThreadMain, nullptr, "GC Thread", 0))
    {
        ReleaseLog("GC Thread could not be started\n");
        delete s_thread;
        s_thread = nullptr;
        // Without a worker every batch is completed on the main thread.
        g_GCMultithreaded = false;
        g_GCMultithreadedRequested = false;
    }
}

void GC_StopThread()
{
    if (s_thread == nullptr)
        return;
    s_thread->termMutex.Lock();
    s_thread->thread.RequestStop();
    s_thread->termMutex.Unlock();
    s_thread->thread.Join();
    s_thread->termMutex.Destroy();
    delete s_thread;
    s_thread = nullptr;
    // A batch the worker never took is completed here.
    if (!GC_ThreadIdle())
    {
        FreeHandedBatch(s_handedCount);
        g_GCThreadDone.store(g_GCThreadRequested.load(std::memory_order_relaxed), std::memory_order_release);
    }
    GC_ProcessDecRefLists();
}

bool GC_ThreadIdle()
{
    return g_GCThreadDone.load(std::memory_order_acquire) == g_GCThreadRequested.load(std::memory_order_relaxed);
}

void GC_WaitForThread()
{
    if (s_thread == nullptr && !GC_ThreadIdle())
    {
        // No worker to wait for: do its batch here.
        FreeHandedBatch(s_handedCount);
        g_GCThreadDone.store(g_GCThreadRequested.load(std::memory_order_relaxed), std::memory_order_release);
        return;
    }
    while (!GC_ThreadIdle())
        sched_yield();
}

void GC_AddToDeadList(ZVObjectBase* object)
{
    if (Grow(&s_deadList, s_deadCount, &s_deadCapacity))
        s_deadList[s_deadCount++] = object;
}

void GC_HandOverDeadList()
{
    if (s_deadCount > 0)
    {
        s_handedCount = s_deadCount;
        g_GCThreadRequested.fetch_add(1, std::memory_order_release);
    }
    else
        g_GCFreeTime.store(0, std::memory_order_relaxed);
}

void GC_FreeDeadListNow()
{
    for (int32_t i = s_deadFreed; i < s_deadCount; ++i)
        GC_FreeObjectDeferred(s_deadList[i], true, &g_ReleaseList);
    s_deadFreed = s_deadCount;
    GC_ProcessDecRefLists();
    g_GCFreeTime.store(0, std::memory_order_relaxed);
}

bool GC_FreeDeadListSlice(int32_t count)
{
    if (s_handedCount != 0)
        return true; // the worker's
    const int32_t end = s_deadCount - s_deadFreed > count ? s_deadFreed + count : s_deadCount;
    for (int32_t i = s_deadFreed; i < end; ++i)
    {
        PrefetchDead(i, end);
        GC_FreeObjectDeferred(s_deadList[i], true, &g_ReleaseList);
    }
    s_deadFreed = end;
    return s_deadFreed == s_deadCount;
}

void GC_FreeObjectDeferred(ZVObjectBase* object, bool keepSmallMap, ReleaseList* list)
{
    const int32_t kind = object->m_kind;
    if (kind > OBJECT_KIND_PROPERTY)
    {
        object->FreeSlotsDeferred(keepSmallMap, list);
        return;
    }
    object->FreeSlotsDeferred(keepSmallMap, list);
    if (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR_PAIR || kind == OBJECT_KIND_METHOD ||
        kind == OBJECT_KIND_PROPERTY)
    {
        object->m_generation = 0;
        object->m_className = nullptr;
        object->m_flags = OBJECT_FLAG_EXTENSIBLE | (object->m_flags & OBJECT_FLAG_REMEMBERED);
        object->m_pPrevFree = nullptr;
        PendingList& pending = s_pending[kind];
        object->m_pNextFree = pending.head;
        if (pending.head == nullptr)
            pending.tail = object;
        pending.head = object;
    }
}

void GC_ProcessDecRefLists()
{
    GC_FreeParkedStruct(); // freed before these
    // A list never handed over is the main thread's: what it has not freed yet is freed first, so
    // no dead object is dropped with the list.
    if (s_handedCount == 0)
        for (; s_deadFreed < s_deadCount; ++s_deadFreed)
            GC_FreeObjectDeferred(s_deadList[s_deadFreed], true, &g_ReleaseList);
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
    {
        PendingList& pending = s_pending[kind];
        if (pending.head == nullptr)
            continue;
        pending.tail->m_pNextFree = g_ObjectFreeLists[kind];
        if (g_ObjectFreeLists[kind] != nullptr)
            g_ObjectFreeLists[kind]->m_pPrevFree = pending.tail;
        g_ObjectFreeLists[kind] = pending.head;
        pending.head = nullptr;
        pending.tail = nullptr;
    }

    ReleaseList& list = g_ReleaseList;
    for (int32_t i = list.m_deferredCount - 1; i >= 0; --i)
    {
        RValue* cell = list.m_deferredCells[i];
        switch (cell->kind & KIND_MASK)
        {
        case VALUE_STRING:
            FreeValue(cell);
            SetUndefined(cell);
            break;
        case VALUE_ARRAY:
            if (cell->pArray != nullptr)
                Array_DecRef(cell->pArray);
            break;
        default:
            ReleaseLog("Invalid rval found in decref list\n");
            break;
        }
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNSET;
        if (list.m_deferredFlags[i] == 1)
            list.ChainCell(cell);
    }

    for (int32_t i = list.m_arraysCount - 1; i >= 0; --i)
    {
        if (list.m_arrays[i] == nullptr)
        {
            ReleaseLog("NULL array found in free list\n");
            continue;
        }
        delete list.m_arrays[i];
    }
    for (int32_t i = 0; i < list.m_blocksCount; ++i)
        MemoryManager_Free(list.m_blocks[i]);

    ValueCellPool_FreeChain(list.m_cellHead, list.m_cellTail, list.m_cellCount);
    list.m_cellHead = nullptr;
    list.m_cellTail = nullptr;
    list.m_cellCount = 0;
    list.m_deferredCount = 0;
    list.m_arraysCount = 0;
    list.m_blocksCount = 0;
    s_deadCount = 0;
    s_deadFreed = 0;
    s_handedCount = 0;
}
