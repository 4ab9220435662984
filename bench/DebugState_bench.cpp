// The paused game's replies to the tool: State with every flag (0x7F) over a room of 10^3 and 10^4
// instances, and Arrays of one array of 10^6 values, each against a memcpy of as many bytes as the
// reply holds (the least any writer of that reply could cost).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_Wire.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace
{
// Lays out each word as four bytes, lowest byte first, whatever the host's byte order: 0x7F
// becomes 7F 00 00 00. The shift by 8 * i brings byte i down and the cast to char drops the rest.
std::string Words(std::initializer_list<uint32_t> words)
{
    std::string s;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            s += char(w >> (8 * i));
    return s;
}

// Both fixtures call this, so the static flag lets the set-up run once per process, however many
// benchmarks are run.
void StartCollector()
{
    static bool started = false;
    if (started) return;
    started = true;
    MemoryManager_Init();
    Timing_Init();
    g_GCObjectCollection = true;
    g_GCEnabled = true;
    GC_SetupGlobalObjects(0);
}

// The reply's bytes for one request; the buffer is reused from call to call as the link's is.
int32_t Answer(Buffer_Standard& reply, int32_t command, const std::string& body)
{
    // Rewinding first makes each reply overwrite the last one, so the writer's position after the
    // command is the length of this reply alone.
    reply.Seek(0, 0);
    DebugWriter w(&reply);
    DebugReader r(reinterpret_cast<const uint8_t*>(body.data()), int32_t(body.size()));
    Debug_ReadCommand(command, w, r);
    return w.Tell();
}

// A room of n active instances, each with a variable.
struct Room
{
    // Links the instances through m_pNextActive in the order they are made, then puts the room in
    // as the current one. With n = 0 the loop does not run and both ends of the list stay null.
    explicit Room(int32_t n)
    {
        StartCollector();
        room = new CRoom();
        CInstance* last = nullptr;
        for (int32_t i = 0; i < n; ++i)
        {
            CInstance* in = new CInstance(100000 + i, i % 7, false, float(i), float(i * 2));
            // The root container keeps the instance from being collected until the destructor
            // takes it out again.
            AddToRootContainer(in);
            if (last == nullptr)
                room->m_pFirstActive = in;
            else
                last->m_pNextActive = in;
            last = in;
            made.push_back(in);
        }
        room->m_pLastActive = last;
        room->m_activeCount = n;
        saved = g_CurrentRoom;
        g_CurrentRoom = room;
    }
    // Undoes the constructor in an order that matters: the old room is current again before this
    // one is deleted, the room's list is emptied before its instances are let go, and the
    // collection comes last, once nothing roots them.
    ~Room()
    {
        g_CurrentRoom = saved;
        room->m_pFirstActive = room->m_pLastActive = nullptr;
        for (CInstance* in : made)
        {
            in->m_pNextActive = nullptr;
            RemoveFromRootContainer(in);
        }
        delete room;
        GC_CollectAll();
    }
    CRoom* room = nullptr;
    CRoom* saved = nullptr;
    // The destructor walks this vector and not the room's list, whose head it has already cleared.
    std::vector<CInstance*> made;
};

void BM_StateAllFlags(benchmark::State& state)
{
    Room room(int32_t(state.range(0)));
    // Set only around the requests and cleared afterwards, so that the benchmarks that follow do
    // not run with the game marked as paused.
    g_DebuggerPaused = true;
    Buffer_Standard reply(1 << 16, BUFFER_GROW, 1);
    // The request's body is a single word with the seven low bits set; the command number is
    // passed to Answer beside it.
    const std::string body = Words({0x7F});
    int32_t bytes = 0;
    for (auto _ : state)
    {
        bytes = Answer(reply, DEBUG_STATE, body);
        benchmark::DoNotOptimize(reply.m_pData);
    }
    g_DebuggerPaused = false;
    state.counters["reply_bytes"] = bytes;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_StateAllFlags)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A memcpy of as many bytes as the reply of BM_StateAllFlags holds for the same room.
void BM_StateBytesMemcpy(benchmark::State& state)
{
    // The length is taken from one real reply. The inner scope then destroys the room and the
    // reply buffer, so neither is alive while the copy is timed.
    int32_t bytes;
    {
        Room room(int32_t(state.range(0)));
        g_DebuggerPaused = true;
        Buffer_Standard reply(1 << 16, BUFFER_GROW, 1);
        bytes = Answer(reply, DEBUG_STATE, Words({0x7F}));
        g_DebuggerPaused = false;
    }
    std::vector<char> from(size_t(bytes), 'x');
    std::vector<char> to(size_t(bytes), 0);
    for (auto _ : state)
    {
        memcpy(to.data(), from.data(), size_t(bytes));
        benchmark::DoNotOptimize(to.data());
        // Tells the compiler that memory may be read here, so it can't drop the copy as a store
        // nobody looks at.
        benchmark::ClobberMemory();
    }
    state.counters["reply_bytes"] = bytes;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_StateBytesMemcpy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

struct BigArray
{
    explicit BigArray(int32_t n)
    {
        StartCollector();
        array = Array_New();
        // Rooted before it is resized and filled, so it is already reachable when the large
        // allocation is made.
        AddToRootContainer(array);
        array->Resize(n);
        for (int32_t i = 0; i < n; ++i)
            array->m_pArray[i].val = i * 0.5;
        // The request names the array by its address, split into two words with the low half
        // first: 0x00007F1234567890 gives 0x34567890, then 0x00007F12.
        const uint64_t h = uint64_t(uintptr_t(array));
        body = Words({1, uint32_t(h), uint32_t(h >> 32), 0});
    }
    ~BigArray()
    {
        RemoveFromRootContainer(array);
        GC_CollectAll();
    }
    RefDynamicArrayOfRValue* array;
    // Holds the array's address, so it is a valid request only while this object keeps the array
    // alive.
    std::string body;
};

void BM_ArraysOfAMillion(benchmark::State& state)
{
    BigArray a(1000000);
    Buffer_Standard reply(1 << 16, BUFFER_GROW, 1);
    int32_t bytes = 0;
    for (auto _ : state)
    {
        bytes = Answer(reply, DEBUG_ARRAYS, a.body);
        benchmark::DoNotOptimize(reply.m_pData);
    }
    state.counters["reply_bytes"] = bytes;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_ArraysOfAMillion)->Unit(benchmark::kMillisecond);

void BM_ArraysBytesMemcpy(benchmark::State& state)
{
    // As with the room, one reply gives the size, and the array is gone before the timed loop
    // starts.
    int32_t bytes;
    {
        BigArray a(1000000);
        Buffer_Standard reply(1 << 16, BUFFER_GROW, 1);
        bytes = Answer(reply, DEBUG_ARRAYS, a.body);
    }
    std::vector<char> from(size_t(bytes), 'x');
    std::vector<char> to(size_t(bytes), 0);
    for (auto _ : state)
    {
        memcpy(to.data(), from.data(), size_t(bytes));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["reply_bytes"] = bytes;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_ArraysBytesMemcpy)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
