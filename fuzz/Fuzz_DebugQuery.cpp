// The debugger's query readers over live data: the input's first byte picks one of the query
// commands, the rest is its body, read against a game holding an instance, one data structure of
// every kind and a buffer. Counts, ids, handles, starts and pages are whatever the input says;
// nothing may be read beyond the packet or outside a structure, buffer or array.
#include <string>

#include "Fuzz.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Networking/Network_Handshake.h"
#include "Files/Networking/zvSocket.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
constexpr int32_t kQueries[] = {DEBUG_UPDATE, DEBUG_INSTANCES, DEBUG_STRUCTS,           DEBUG_STATE,
                                DEBUG_ARRAYS, DEBUG_DATASTRUCTURES, DEBUG_BUFFERS, DEBUG_EDITDATASTRUCTURE,
                                DEBUG_PIXELS, DEBUG_WATCHES, DEBUG_PING};

RValue Real(double d)
{
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// One structure of every kind (ids 0 of each table), a few items each.
void MakeStructures()
{
    const int32_t list = DSList_Create();
    const int32_t map = DS_NewMapSlot();
    g_DsMaps.slots[map] = new CDS_Map();
    const int32_t stack = DS_NewStackSlot();
    const int32_t queue = DS_NewQueueSlot();
    g_DsQueues.slots[queue] = new CDS_Queue();
    const int32_t priority = DS_NewPrioritySlot();
    g_DsPriorities.slots[priority] = new CDS_Priority();
    const int32_t grid = DS_CreateGrid(3, 2);
    for (int i = 0; i < 60; ++i)
    {
        RValue v = Real(i), p = Real(60 - i);
        DSList_Add(g_DsLists.slots[list], v);
        g_DsMaps.slots[map]->Add(&v, &p);
        g_DsStacks.slots[stack]->Push(&v);
        g_DsQueues.slots[queue]->Enqueue(&v);
        g_DsPriorities.slots[priority]->Add(&v, &p);
    }
    g_DsQueues.slots[queue]->Dequeue();
    RValue cell = Real(7);
    g_DsGrids.slots[grid]->SetCell(2, 1, &cell);
}

std::string Word(uint32_t w)
{
    return std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
}
} // namespace

FUZZ_TARGET(DebugQuery)
{
    FuzzQuiet quiet;
    if (size < 1) return 0;
    const int32_t command = kQueries[data[0] % (sizeof kQueries / sizeof kQueries[0])];
    g_DebuggerPaused = (data[0] & 0x80) != 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string packet = Word(DEBUG_PACKET_MAGIC) + Word(DEBUG_PACKET_MARK) +
                               Word(uint32_t(DEBUG_PACKET_HEADER_SIZE + body.size())) + Word(uint32_t(DEBUG_BATCH)) +
                               Word(1) + Word(uint32_t(command)) + body;

    DS_DestroyAll();
    MakeStructures();
    CInstance* instance = new CInstance(100000, 0, false, 1.0f, 2.0f);
    Instance_AddId(instance);
    const int32_t buffer = Buffer_Create(2500, BUFFER_GROW, 1);

    zvSocket link(0);
    link.m_debuggerLink = true;
    Buffer_Standard reply(1024, BUFFER_GROW, 1);
    link.m_auxBuffer = &reply;
    ProcessDebugPacket(&link, &reply, reinterpret_cast<const uint8_t*>(packet.data()), int32_t(packet.size()));
    link.m_auxBuffer = nullptr;

    Buffer_Delete(buffer);
    Instance_RemoveId(100000);
    delete instance;
    DS_DestroyAll();
    g_DebuggerPaused = false;
    g_FrameWait = true;
    g_Profiler.SetEnabled(false);
    return 0;
}
