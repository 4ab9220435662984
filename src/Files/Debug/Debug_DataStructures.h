// The tool's view of the data structures: pages of their contents (command 13) and the edit of
// one item (command 17).
#pragma once

#include <cstdint>

#include "Files/Debug/Debug_Wire.h"

struct RValue;

// Kinds as the tool numbers them.
enum DebugDSKind : uint32_t
{
    DEBUG_DS_LIST = 0,
    DEBUG_DS_MAP = 1,
    DEBUG_DS_STACK = 2,
    DEBUG_DS_QUEUE = 3,
    DEBUG_DS_PRIORITY = 4,
    DEBUG_DS_GRID = 5,
};

// Items of one page, and the cells below which a grid read from a negative start sends every column.
constexpr int32_t DEBUG_DS_PAGE = 50;
constexpr int64_t DEBUG_DS_GRID_WHOLE_CELLS = 400;

bool Debug_QueryDataStructures(DebugReader& request, DebugWriter& reply);
bool Debug_EditDataStructure(DebugReader& request, DebugWriter& reply);

void Debug_ReadDSList(DebugWriter& reply, int32_t index, int32_t start);
void Debug_ReadDSMap(DebugWriter& reply, int32_t index, int32_t start);
void Debug_ReadDSStack(DebugWriter& reply, int32_t index, int32_t start);
void Debug_ReadDSQueue(DebugWriter& reply, int32_t index, int32_t start);
void Debug_ReadDSPriority(DebugWriter& reply, int32_t index, int32_t start);
void Debug_ReadDSGrid(DebugWriter& reply, int32_t index, int32_t start);

bool Debug_SetDSList(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDSMap(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDSStack(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDSQueue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDSPriority(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDSGrid(int32_t index, int32_t column, int32_t row, const RValue* value);

// Writes u32 size and u32 m for a page from start (made 0 when negative); returns m, negative
// when start lies past the end.
int32_t Debug_WriteDSRange(DebugWriter& reply, int32_t size, int32_t* start);
