/*
 * Sends the debugger tool pages of the script data structures and stores single edited items back
 * into them. A query is walked entry by entry: each kind number picks a reader, which finds the
 * structure by index and writes a size, a count and the values. An edit parses one value and
 * passes it to the setter for its kind. Readers and setters count positions alike, so a position
 * taken from a page can be sent back in an edit. A request that is cut short makes the entry
 * points return false, while a missing structure is answered inside the reply.
 */
#include "Files/Debug/Debug_DataStructures.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/Debug/Debug_Values.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_DS_Priority.h"
#include "Files/Support/Support_DS_Queue.h"
#include "Files/Support/Support_DS_Stack.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr uint32_t kStringValue = 1;

// The map's entry at a position of its storage order, or null past its end.
DsMapEntry* MapEntryAt(const CDS_Map* map, int32_t position)
{
    // The callback returns nothing and so cannot end the walk. Once found is set, the null test
    // turns the remaining calls into no-ops.
    DsMapEntry* found = nullptr;
    int32_t at = 0;
    map->ForEach([&](DsMapEntry* entry) {
        if (found == nullptr && at++ == position) found = entry;
    });
    return found;
}

// Whether a position lies in 0 .. size - 1.
bool InRange(int32_t position, int32_t size)
{
    return position >= 0 && position < size;
}
} // namespace

// Callers must index with their start after this call, not before: a negative one becomes 0 here
// and would otherwise reach below the first element.
int32_t Debug_WriteDSRange(DebugWriter& reply, int32_t size, int32_t* start)
{
    int64_t m;
    // A negative start asks for the whole structure if it fits one page: 30 items give m = 30,
    // while 120 give m = 0, so just the size is reported.
    if (*start < 0)
    {
        *start = 0;
        m = size <= DEBUG_DS_PAGE ? size : 0;
    }
    else
    {
        // With size 120, start 0 gives 50, start 100 gives 20 and start 130 gives -10. The
        // negative count goes out as its two's complement word, and the callers' loops then run
        // zero times.
        m = int64_t(size) - *start;
        if (m > DEBUG_DS_PAGE) m = DEBUG_DS_PAGE;
    }
    reply.U32(uint32_t(size));
    reply.U32(uint32_t(int32_t(m)));
    return int32_t(m);
}

void Debug_ReadDSList(DebugWriter& reply, int32_t index, int32_t start)
{
    CDS_List* list = g_DsLists.Get(index);
    if (list == nullptr)
    {
        // This word stands where the size would be, and no count follows it.
        reply.U32(kInvalid);
        return;
    }
    const int32_t m = Debug_WriteDSRange(reply, list->Size(), &start);
    for (int32_t i = 0; i < m; ++i)
        Debug_WriteValue(&list->m_values[start + i], reply);
}

void Debug_ReadDSMap(DebugWriter& reply, int32_t index, int32_t start)
{
    // Taken before the lookup and held until the last entry is written, so the map pointer and its
    // entries are used under one lock.
    DsLock lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (map == nullptr)
    {
        reply.U32(kInvalid);
        return;
    }
    const int32_t size = map->Size();
    const int32_t m = Debug_WriteDSRange(reply, size, &start);
    // at counts the entries visited, written those sent. For 120 entries and start 50, the first
    // 50 calls only advance at, the next 50 write, and the rest return at once.
    int32_t at = 0, written = 0;
    map->ForEach([&](DsMapEntry* entry) {
        if (at++ < start || written >= m) return;
        Debug_WriteValue(&entry->key, reply);
        Debug_WriteValue(&entry->value, reply);
        ++written;
    });
    for (; written < m; ++written)
        ReleaseLog("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, m);
}

void Debug_ReadDSStack(DebugWriter& reply, int32_t index, int32_t start)
{
    CDS_Stack* stack = g_DsStacks.Get(index);
    if (stack == nullptr)
    {
        reply.U32(kInvalid);
        return;
    }
    const int32_t m = Debug_WriteDSRange(reply, stack->Size(), &start);
    // Pages run from the highest used element down: with m_count 120 and start 50 the first value
    // is element 69 and the last, at i = 49, is element 20.
    for (int32_t i = 0; i < m; ++i)
        Debug_WriteValue(&stack->m_values[stack->m_count - 1 - start - i], reply);
}

void Debug_ReadDSQueue(DebugWriter& reply, int32_t index, int32_t start)
{
    CDS_Queue* queue = g_DsQueues.Get(index);
    if (queue == nullptr)
    {
        reply.U32(kInvalid);
        return;
    }
    const int32_t m = Debug_WriteDSRange(reply, queue->Size(), &start);
    // Positions count from m_start, so storage ahead of it is not sent: with m_start 3, position 0
    // is element 3.
    for (int32_t i = 0; i < m; ++i)
        Debug_WriteValue(&queue->m_values[queue->m_start + start + i], reply);
}

void Debug_ReadDSPriority(DebugWriter& reply, int32_t index, int32_t start)
{
    CDS_Priority* priority = g_DsPriorities.Get(index);
    if (priority == nullptr)
    {
        reply.U32(kInvalid);
        return;
    }
    const int32_t m = Debug_WriteDSRange(reply, priority->Size(), &start);
    // Items go out in array order, with no sorting here, and each is followed by its priority as a
    // double.
    for (int32_t i = 0; i < m; ++i)
    {
        Debug_WriteValue(&priority->m_values[start + i], reply);
        reply.F64(Debug_NumberOf(priority->m_priorities[start + i]));
    }
}

void Debug_ReadDSGrid(DebugWriter& reply, int32_t index, int32_t start)
{
    CDS_Grid* grid = g_DsGrids.Get(index);
    if (grid == nullptr)
    {
        reply.U32(kInvalid);
        return;
    }
    // Without cells the loops below work with a 0 by 0 grid, although the reply still carries the
    // stored width and height.
    const int32_t width = grid->m_cells != nullptr ? grid->m_width : 0;
    const int32_t height = grid->m_cells != nullptr ? grid->m_height : 0;
    int32_t columns;
    if (start < 0)
    {
        start = 0;
        // The bound is inclusive: 20 by 20 is 400 cells and goes out whole, 21 by 20 is 420 and
        // sends the dimensions with no column. The 64-bit product keeps large dimensions from
        // overflowing.
        columns = int64_t(width) * height <= DEBUG_DS_GRID_WHOLE_CELLS ? width : 0;
    }
    else
        // A start at or past the width names no column: none is sent.
        columns = start < width ? 1 : 0;
    reply.U32(uint32_t(grid->m_width));
    reply.U32(uint32_t(grid->m_height));
    reply.U32(uint32_t(columns));
    // Values go column by column, each from row 0 down, so the reader of the reply can expect
    // columns times height of them.
    for (int32_t x = start; x < start + columns; ++x)
        for (int32_t y = 0; y < height; ++y)
            Debug_WriteValue(grid->Cell(x, y), reply);
}

bool Debug_QueryDataStructures(DebugReader& request, DebugWriter& reply)
{
    const uint32_t n = request.U32();
    // An entry is three 4-byte words, so n = 5 needs 60 more bytes. Checking first keeps a damaged
    // count from being echoed or driving the loop.
    if (request.Short() || !request.Holds(n, 12)) return false;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t kind = request.U32();
        const int32_t index = request.S32();
        const int32_t start = request.S32();
        reply.U32(kind);
        reply.U32(uint32_t(index));
        reply.U32(uint32_t(start < 0 ? 0 : start));
        switch (kind)
        {
        case DEBUG_DS_LIST:
            Debug_ReadDSList(reply, index, start);
            break;
        case DEBUG_DS_MAP:
            Debug_ReadDSMap(reply, index, start);
            break;
        case DEBUG_DS_STACK:
            Debug_ReadDSStack(reply, index, start);
            break;
        case DEBUG_DS_QUEUE:
            Debug_ReadDSQueue(reply, index, start);
            break;
        case DEBUG_DS_PRIORITY:
            Debug_ReadDSPriority(reply, index, start);
            break;
        case DEBUG_DS_GRID:
            Debug_ReadDSGrid(reply, index, start);
            break;
        default:
            break;
        }
    }
    return true;
}

bool Debug_SetDSList(int32_t index, int32_t position, const RValue* value)
{
    CDS_List* list = g_DsLists.Get(index);
    if (list == nullptr || !InRange(position, list->Size())) return false;
    list->Replace(position, value);
    return true;
}

bool Debug_SetDSMap(int32_t index, int32_t position, const RValue* value)
{
    // As in Debug_ReadDSMap, the lock covers lookup, search and store together.
    DsLock lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (map == nullptr || !InRange(position, map->Size())) return false;
    DsMapEntry* entry = MapEntryAt(map, position);
    if (entry == nullptr) return false;
    // Only the entry's value is replaced. Its key stays, so the entry keeps its place in the map.
    DS_StoreValue(&entry->value, value, map->m_proxy);
    return true;
}

bool Debug_SetDSStack(int32_t index, int32_t position, const RValue* value)
{
    CDS_Stack* stack = g_DsStacks.Get(index);
    if (stack == nullptr || !InRange(position, stack->Size())) return false;
    // Mirrors Debug_ReadDSStack: with m_count 5, position 0 is element 4 and position 4 is element
    // 0. InRange has already ruled out an index below 0.
    DS_StoreValue(&stack->m_values[stack->m_count - 1 - position], value, stack->m_proxy);
    return true;
}

bool Debug_SetDSQueue(int32_t index, int32_t position, const RValue* value)
{
    CDS_Queue* queue = g_DsQueues.Get(index);
    if (queue == nullptr || !InRange(position, queue->Size())) return false;
    DS_StoreValue(&queue->m_values[queue->m_start + position], value, queue->m_proxy);
    return true;
}

bool Debug_SetDSPriority(int32_t index, int32_t position, const RValue* value)
{
    CDS_Priority* priority = g_DsPriorities.Get(index);
    if (priority == nullptr || !InRange(position, priority->Size())) return false;
    // The item changes but its priority does not.
    DS_StoreValue(&priority->m_values[position], value, priority->m_proxy);
    return true;
}

bool Debug_SetDSGrid(int32_t index, int32_t column, int32_t row, const RValue* value)
{
    CDS_Grid* grid = g_DsGrids.Get(index);
    if (grid == nullptr || !grid->Inside(column, row)) return false;
    grid->SetCell(column, row, value);
    return true;
}

bool Debug_EditDataStructure(DebugReader& request, DebugWriter& reply)
{
    const uint32_t kind = request.U32();
    const int32_t index = request.S32();
    const int32_t position = request.S32();
    // Read for each kind, so the value always starts at the same offset. The grid alone uses it,
    // taking position as the column.
    const int32_t row = request.S32();
    const uint32_t valueKind = request.U32();
    if (request.Short()) return false;
    RValue value;
    if (valueKind == kStringValue)
    {
        // The text belongs to this function once String returns it, and is freed as soon as the
        // value has been built.
        char* text = request.String();
        if (text == nullptr) return false;
        value.flags = 0;
        value.kind = VALUE_REAL;
        value.v64 = 0;
        InitStringValue(&value, text);
        MEM_FREE(text);
    }
    else
    {
        const uint64_t bits = request.U64();
        if (request.Short()) return false;
        double real;
        // Copies the bit pattern instead of converting the integer: 0x3FF0000000000000 becomes
        // 1.0.
        memcpy(&real, &bits, sizeof real);
        value.val = real;
        value.flags = 0;
        value.kind = VALUE_REAL;
    }
    // Stays false for an unknown kind or a refused position. The reply then says 0, yet the
    // function returns true because the request itself was whole.
    bool stored = false;
    switch (kind)
    {
    case DEBUG_DS_LIST:
        stored = Debug_SetDSList(index, position, &value);
        break;
    case DEBUG_DS_MAP:
        stored = Debug_SetDSMap(index, position, &value);
        break;
    case DEBUG_DS_STACK:
        stored = Debug_SetDSStack(index, position, &value);
        break;
    case DEBUG_DS_QUEUE:
        stored = Debug_SetDSQueue(index, position, &value);
        break;
    case DEBUG_DS_PRIORITY:
        stored = Debug_SetDSPriority(index, position, &value);
        break;
    case DEBUG_DS_GRID:
        stored = Debug_SetDSGrid(index, position, row, &value);
        break;
    default:
        break;
    }
    // This function owns the value whether or not a setter stored it, so it is freed on both
    // outcomes.
    FreeValue(&value);
    reply.U32(stored ? 1 : 0);
    return true;
}
