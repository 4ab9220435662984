// The ds_grid built-ins, with the checked and plain forms of the single-cell set and get.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Platform/MemoryManager.h"

namespace
{
// Script built-ins for two-dimensional grids, addressed by numeric id. GridArg resolves the id in
// g_DsGrids, and thin handlers unpack the remaining arguments and pass them to a CDS_Grid method
// that does the work. Region, disk and grid-to-grid changes share one helper per shape with an
// operation code, and the queries share four helpers that take a member pointer. Single-cell set
// and get exist in a checked form, which reports and logs, and a plain form, which stays quiet;
// DS_SetGridBoundsChecking swaps which of them the script names reach.
const char kNoSuchDs[] = "Data structure with index does not exist.";

// Null means the error has already been reported, so callers just stop and add no message of their
// own.
CDS_Grid* GridArg(RValue* args, int32_t index)
{
    CDS_Grid* grid = g_DsGrids.Get(ArgToInt32(args, index));
    if (grid == nullptr) ReportScriptError("%s", kNoSuchDs);
    return grid;
}

// The argument order must follow both format strings below: id, x, y, width, height. With no
// release console the message is dropped. The grid must not be null, since its size is read here.
void Logged(const char* format, int32_t id, int32_t x, int32_t y, const CDS_Grid* g)
{
    if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output(format, id, x, y, g->m_width, g->m_height);
}
// For example, a write to column 12, row 0 of grid 2, sized 10 by 5, prints "Grid 2, index out of
// bounds writing [12,0] - size is [10,5]".
const char kWriting[] = "Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n";
const char kReading[] = "Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n";

// The checked single-cell write: the cell, or null after the report or the log line.
RValue* CheckedCell(RValue* args, CDS_Grid** outGrid)
{
    // The grid is handed out even when the cell is out of range, but callers go by the returned
    // cell: a non-null cell implies a non-null grid.
    CDS_Grid* grid = GridArg(args, 0);
    *outGrid = grid;
    if (grid == nullptr) return nullptr;
    const int32_t x = ArgToInt32(args, 1), y = ArgToInt32(args, 2);
    if (!grid->Inside(x, y))
    {
        // An out-of-range cell is only logged and the script carries on, while a dead id goes
        // through ReportScriptError.
        Logged(kWriting, ArgToInt32(args, 0), x, y, grid);
        return nullptr;
    }
    return grid->Cell(x, y);
}

void F_GridCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetRealValue(&result, DS_CreateGrid(ArgToInt32(args, 0), ArgToInt32(args, 1)));
}
void F_GridDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t id = ArgToInt32(args, 0);
    CDS_Grid* grid = GridArg(args, 0);
    if (grid == nullptr) return;
    // The id is dropped from the table first, then the cells are freed and last the object, so the
    // id never leads to a grid that is half torn down.
    g_DsGrids.Release(id);
    grid->Free();
    delete grid;
}
void F_GridCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = GridArg(args, 0);
    // The source id is checked only after the target id has passed, so at most one error is
    // reported.
    CDS_Grid* source = grid != nullptr ? GridArg(args, 1) : nullptr;
    if (source != nullptr) grid->Copy(source);
}
void F_GridResize(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Grid* grid = GridArg(args, 0)) grid->Resize(ArgToInt32(args, 1), ArgToInt32(args, 2));
}
void F_GridWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Set before the lookup, so a dead id yields 0 after the report instead of whatever result
    // held. F_GridHeight does the same.
    SetRealValue(&result, 0.0);
    if (CDS_Grid* grid = GridArg(args, 0)) SetRealValue(&result, grid->m_width);
}
void F_GridHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetRealValue(&result, 0.0);
    if (CDS_Grid* grid = GridArg(args, 0)) SetRealValue(&result, grid->m_height);
}
void F_GridClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Grid* grid = GridArg(args, 0)) grid->Clear(&args[1]);
}
void F_GridSetPre(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = nullptr;
    // The returned cell serves only as the go-ahead; the write itself goes through SetCell.
    if (CheckedCell(args, &grid) == nullptr) return;
    grid->SetCell(ArgToInt32(args, 1), ArgToInt32(args, 2), &args[3]);
    // The result is the value just written, whereas F_GridSetPost returns the one it replaced.
    AssignValue(&result, &args[3]);
}
void F_GridSetPost(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = nullptr;
    RValue* cell = CheckedCell(args, &grid);
    if (cell == nullptr) return;
    // The old value has to be copied before SetCell, because cell points into the grid and would
    // show the new value afterwards. With 3 in the cell and 7 written, the script gets 3.
    AssignValue(&result, cell);
    grid->SetCell(ArgToInt32(args, 1), ArgToInt32(args, 2), &args[3]);
}
// Shared by add and multiply. Unlike the region and disk helpers, it also passes the grid id, and
// the coordinates are not tested here.
void CellOp(RValue* args, int32_t op)
{
    if (CDS_Grid* grid = GridArg(args, 0))
        grid->CellOp(ArgToInt32(args, 0), op, ArgToInt32(args, 1), ArgToInt32(args, 2), &args[3]);
}
void F_GridAdd(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CellOp(args, DS_GRID_ADD);
}
void F_GridMultiply(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CellOp(args, DS_GRID_MULTIPLY);
}
// Arguments 1 to 4 are the integer coordinates of the region and argument 5 is the operand, so
// these rows need six arguments counting the id.
void RegionOp(RValue* args, int32_t op)
{
    if (CDS_Grid* grid = GridArg(args, 0))
        grid->RegionOp(op, ArgToInt32(args, 1), ArgToInt32(args, 2), ArgToInt32(args, 3), ArgToInt32(args, 4),
                       &args[5]);
}
void F_GridSetRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    RegionOp(args, DS_GRID_SET);
}
void F_GridAddRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    RegionOp(args, DS_GRID_ADD);
}
void F_GridMultiplyRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    RegionOp(args, DS_GRID_MULTIPLY);
}
// Arguments 1 to 3 stay real numbers, so a disk need not sit on whole cells. The operand is
// argument 4, but DiskOp takes it ahead of the three numbers.
void DiskOp(RValue* args, int32_t op)
{
    if (CDS_Grid* grid = GridArg(args, 0))
        grid->DiskOp(op, &args[4], ArgToReal(args, 1), ArgToReal(args, 2), ArgToReal(args, 3));
}
void F_GridSetDisk(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DiskOp(args, DS_GRID_SET);
}
void F_GridAddDisk(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DiskOp(args, DS_GRID_ADD);
}
void F_GridMultiplyDisk(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    DiskOp(args, DS_GRID_MULTIPLY);
}
// Argument 0 is the grid that changes and argument 1 the one read from; the six integers after
// them go through in order. Nothing here stops both ids from naming the same grid.
void GridRegionOp(RValue* args, int32_t op)
{
    CDS_Grid* grid = GridArg(args, 0);
    CDS_Grid* source = grid != nullptr ? GridArg(args, 1) : nullptr;
    if (source == nullptr) return;
    grid->GridRegionOp(op, source, ArgToInt32(args, 2), ArgToInt32(args, 3), ArgToInt32(args, 4),
                       ArgToInt32(args, 5), ArgToInt32(args, 6), ArgToInt32(args, 7));
}
void F_GridSetGridRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    GridRegionOp(args, DS_GRID_SET);
}
void F_GridAddGridRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    GridRegionOp(args, DS_GRID_ADD);
}
void F_GridMultiplyGridRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    GridRegionOp(args, DS_GRID_MULTIPLY);
}

using RectQuery = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t) const;
using DiskQuery = void (CDS_Grid::*)(RValue*, double, double, double) const;
using RectSearch = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*) const;
using DiskSearch = void (CDS_Grid::*)(RValue*, const RValue*, double, double, double) const;

// Calls whichever query it is given on the resolved grid. After a dead id, result is left alone.
void Rect(RValue& result, RValue* args, RectQuery q)
{
    if (CDS_Grid* grid = GridArg(args, 0))
        (grid->*q)(&result, ArgToInt32(args, 1), ArgToInt32(args, 2), ArgToInt32(args, 3), ArgToInt32(args, 4));
}
void Disk(RValue& result, RValue* args, DiskQuery q)
{
    if (CDS_Grid* grid = GridArg(args, 0))
        (grid->*q)(&result, ArgToReal(args, 1), ArgToReal(args, 2), ArgToReal(args, 3));
}
// Like Rect, with the value to look for in argument 5.
void RectFind(RValue& result, RValue* args, RectSearch q)
{
    if (CDS_Grid* grid = GridArg(args, 0))
        (grid->*q)(&result, ArgToInt32(args, 1), ArgToInt32(args, 2), ArgToInt32(args, 3), ArgToInt32(args, 4),
                   &args[5]);
}
// The searched value is argument 4, but it is passed ahead of the three real numbers, the reverse
// of the order in RectFind.
void DiskFind(RValue& result, RValue* args, DiskSearch q)
{
    if (CDS_Grid* grid = GridArg(args, 0))
        (grid->*q)(&result, &args[4], ArgToReal(args, 1), ArgToReal(args, 2), ArgToReal(args, 3));
}

// Builds a handler from a helper and a member. GRID_QUERY(F_GridGetSum, Rect, GetSum) becomes a
// function whose body is Rect(result, args, &CDS_Grid::GetSum). The helper's pointer type fixes
// the signature, so pairing a member with the wrong shape does not compile.
#define GRID_QUERY(name, how, member)                                                                               \
    void name(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { how(result, args, &CDS_Grid::member); }
GRID_QUERY(F_GridGetSum, Rect, GetSum)
GRID_QUERY(F_GridGetMax, Rect, GetMax)
GRID_QUERY(F_GridGetMin, Rect, GetMin)
GRID_QUERY(F_GridGetMean, Rect, GetMean)
GRID_QUERY(F_GridGetDiskSum, Disk, GetDiskSum)
GRID_QUERY(F_GridGetDiskMax, Disk, GetDiskMax)
GRID_QUERY(F_GridGetDiskMin, Disk, GetDiskMin)
GRID_QUERY(F_GridGetDiskMean, Disk, GetDiskMean)
GRID_QUERY(F_GridValueExists, RectFind, ValueExists)
GRID_QUERY(F_GridValueX, RectFind, ValueX)
GRID_QUERY(F_GridValueY, RectFind, ValueY)
GRID_QUERY(F_GridValueDiskExists, DiskFind, ValueDiskExists)
GRID_QUERY(F_GridValueDiskX, DiskFind, ValueDiskX)
GRID_QUERY(F_GridValueDiskY, DiskFind, ValueDiskY)
#undef GRID_QUERY

void F_GridShuffle(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Grid* grid = GridArg(args, 0)) grid->Shuffle();
}
void F_GridWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = GridArg(args, 0);
    if (grid == nullptr) return;
    char* text = nullptr;
    grid->WriteToString(&text);
    // The old result is released before it is overwritten, and the text buffer, which belongs to
    // this handler, is freed only after the string is stored. No text gives an empty string.
    FreeValue(&result);
    SetUndefined(&result);
    SetStringValue(&result, text != nullptr ? text : "");
    MEM_FREE(text);
}
void F_GridRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    CDS_Grid* grid = GridArg(args, 0);
    if (grid == nullptr) return;
    const char* text = ArgToString(args, 1);
    // An absent third argument counts as false, as do zero and negative numbers.
    grid->ReadFromString(text, argc > 2 && ArgToInt32(args, 2) > 0);
}
void F_GridSort(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (CDS_Grid* grid = GridArg(args, 0)) grid->Sort(ArgToInt32(args, 1), ArgToBool(args, 2));
}
} // namespace

void F_GridSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = nullptr;
    // CheckedCell has already logged or reported any failure, so a null cell needs no further
    // handling.
    if (CheckedCell(args, &grid) != nullptr) grid->SetCell(ArgToInt32(args, 1), ArgToInt32(args, 2), &args[3]);
}

void F_GridGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = GridArg(args, 0);
    if (grid == nullptr) return;
    const int32_t x = ArgToInt32(args, 1), y = ArgToInt32(args, 2);
    if (!grid->Inside(x, y))
    {
        Logged(kReading, ArgToInt32(args, 0), x, y, grid);
        // Out of range, the script gets undefined instead of a leftover value. A dead id returns
        // earlier and leaves result untouched, which differs from F_GridGetPlain.
        FreeValue(&result);
        SetUndefined(&result);
        return;
    }
    AssignValue(&result, grid->Cell(x, y));
}

// The plain forms skip the reports and log lines, but still touch nothing outside a live grid.
void F_GridSetPlain(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = g_DsGrids.Get(ArgToInt32(args, 0));
    const int32_t x = ArgToInt32(args, 1), y = ArgToInt32(args, 2);
    // A dead id or an outside cell makes this a silent no-op. The null test must come first, since
    // Inside is called on the grid.
    if (grid != nullptr && grid->Inside(x, y)) grid->SetCell(x, y, &args[3]);
}

void F_GridGetPlain(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    CDS_Grid* grid = g_DsGrids.Get(ArgToInt32(args, 0));
    const int32_t x = ArgToInt32(args, 1), y = ArgToInt32(args, 2);
    if (grid != nullptr && grid->Inside(x, y))
    {
        AssignValue(&result, grid->Cell(x, y));
        return;
    }
    // Both failures, dead id and outside cell, end here and give undefined.
    FreeValue(&result);
    SetUndefined(&result);
}

void DS_SetGridBoundsChecking(bool on)
{
    g_DsGridChecking = on;
    // The names must match the registration rows exactly. Only these two built-ins have a plain
    // form; the other handlers keep their checks whichever way this is set.
    BuiltinRegistry_Replace("ds_grid_set", on ? F_GridSet : F_GridSetPlain);
    BuiltinRegistry_Replace("ds_grid_get", on ? F_GridGet : F_GridGetPlain);
}

void DS_RegisterGridBuiltins()
{
    // The third number counts the id as well and must cover the highest argument the handler
    // reads, as none of them test for missing ones. The grid-region rows have 8 because
    // GridRegionOp reads up to args[7]. The set and get rows start out bound to the checked forms.
    static const BuiltinTableRow rows[] = {
        {"ds_grid_create", F_GridCreate, 2},
        {"ds_grid_destroy", F_GridDestroy, 1},
        {"ds_grid_copy", F_GridCopy, 2},
        {"ds_grid_resize", F_GridResize, 3},
        {"ds_grid_width", F_GridWidth, 1},
        {"ds_grid_height", F_GridHeight, 1},
        {"ds_grid_clear", F_GridClear, 2},
        {"ds_grid_set", F_GridSet, 4},
        {"ds_grid_set_pre", F_GridSetPre, 4},
        {"ds_grid_set_post", F_GridSetPost, 4},
        {"ds_grid_add", F_GridAdd, 4},
        {"ds_grid_multiply", F_GridMultiply, 4},
        {"ds_grid_set_region", F_GridSetRegion, 6},
        {"ds_grid_add_region", F_GridAddRegion, 6},
        {"ds_grid_multiply_region", F_GridMultiplyRegion, 6},
        {"ds_grid_set_disk", F_GridSetDisk, 5},
        {"ds_grid_add_disk", F_GridAddDisk, 5},
        {"ds_grid_multiply_disk", F_GridMultiplyDisk, 5},
        {"ds_grid_set_grid_region", F_GridSetGridRegion, 8},
        {"ds_grid_add_grid_region", F_GridAddGridRegion, 8},
        {"ds_grid_multiply_grid_region", F_GridMultiplyGridRegion, 8},
        {"ds_grid_get", F_GridGet, 3},
        {"ds_grid_get_sum", F_GridGetSum, 5},
        {"ds_grid_get_max", F_GridGetMax, 5},
        {"ds_grid_get_min", F_GridGetMin, 5},
        {"ds_grid_get_mean", F_GridGetMean, 5},
        {"ds_grid_get_disk_sum", F_GridGetDiskSum, 4},
        {"ds_grid_get_disk_max", F_GridGetDiskMax, 4},
        {"ds_grid_get_disk_min", F_GridGetDiskMin, 4},
        {"ds_grid_get_disk_mean", F_GridGetDiskMean, 4},
        {"ds_grid_value_exists", F_GridValueExists, 6},
        {"ds_grid_value_x", F_GridValueX, 6},
        {"ds_grid_value_y", F_GridValueY, 6},
        {"ds_grid_value_disk_exists", F_GridValueDiskExists, 5},
        {"ds_grid_value_disk_x", F_GridValueDiskX, 5},
        {"ds_grid_value_disk_y", F_GridValueDiskY, 5},
        {"ds_grid_shuffle", F_GridShuffle, 1},
        {"ds_grid_write", F_GridWrite, 1},
        {"ds_grid_read", F_GridRead, 2},
        {"ds_grid_sort", F_GridSort, 3},
    };
    BuiltinRegistry_AddTable(rows);
}
