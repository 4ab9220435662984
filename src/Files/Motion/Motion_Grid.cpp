/*
 * Keeps grids in a table indexed by id and runs a breadth-first search over their cells. The
 * built-ins at the end convert script arguments and hand them to the Grid functions, which look
 * the grid up by id. A path request maps both points to cells, floods step numbers outwards from
 * the start, walks them back from the goal into the path, then wipes the numbers. Those numbers
 * are written into the same cells that hold the free and blocked marks, and one queue serves every
 * grid, so two searches must not overlap.
 */
#include "Files/Motion/Motion_Grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

void ReportScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace
{
// A null slot is a free id that Grid_Create hands out again.
CGrid** s_grids = nullptr;
int32_t s_gridCount = 0;

// The search queue shared by every search: a ring of cell indices, one slot always empty.
struct CellQueue
{
    int32_t* cells = nullptr;
    int32_t capacity = 0;
    // head is the next cell to pop and tail the next slot to write. Equal values mean empty, which
    // is why a full ring must keep one slot unused.
    int32_t head = 0, tail = 0;
    void Clear() { head = tail = 0; }
    bool Empty() const { return head == tail; }
    void Push(int32_t cell)
    {
        // Full when moving tail on would land on head: a ring of 4096 holds 4095 cells, and the
        // next push doubles it first.
        if (capacity == 0 || (tail + 1) % capacity == head) Grow();
        cells[tail] = cell;
        tail = (tail + 1) % capacity;
    }
    // The queue must not be empty; nothing here checks it.
    int32_t Pop()
    {
        const int32_t cell = cells[head];
        head = (head + 1) % capacity;
        return cell;
    }
    void Grow()
    {
        const int32_t size = capacity == 0 ? 4096 : capacity * 2;
        auto* grown = static_cast<int32_t*>(MemoryManager_Alloc(uint64_t(size) * 4, "Files/Motion/Motion_Grid.h", __LINE__, true));
        int32_t n = 0;
        // Pop still works on the old buffer and capacity, so the cells come out oldest first and
        // land in order from slot 0, even if the ring had wrapped. On the first growth the queue
        // is empty, so Pop never divides by a capacity of 0.
        while (!Empty())
            grown[n++] = Pop();
        if (cells != nullptr) MEM_FREE(cells);
        cells = grown;
        capacity = size;
        head = 0;
        tail = n;
    }
    void Free()
    {
        if (cells != nullptr) MEM_FREE(cells);
        *this = CellQueue{};
    }
};
CellQueue s_queue;

// Whole cells covered by a range of room coordinates, clamped to the grid.
void CellRange(int64_t a, int64_t b, int32_t origin, int32_t size, int32_t count, int32_t* first, int32_t* last)
{
    // The corners may come in either order. With origin 0 and size 32, the range 40 to 100 gives
    // cells 1 to 3, the far coordinate included. A range past the right edge, such as 400 to 500
    // on 10 cells, gives first 12 and last 9, so the caller's loop does not run.
    const int64_t lo = (std::min(a, b) - origin) / size;
    const int64_t hi = (std::max(a, b) - origin) / size;
    *first = int32_t(std::max<int64_t>(0, lo));
    *last = int32_t(std::min<int64_t>(hi, count - 1));
}

void FillRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value)
{
    // Clearing and blocking share this code and differ only in the value written, 0 or -1.
    CGrid* g = Grid_Get(id);
    if (g == nullptr) return;
    int32_t h0, h1, v0, v1;
    CellRange(x1, x2, g->m_left, g->m_cellWidth, g->m_hcells, &h0, &h1);
    CellRange(y1, y2, g->m_top, g->m_cellHeight, g->m_vcells, &v0, &v1);
    for (int32_t h = h0; h <= h1; ++h)
        for (int32_t v = v0; v <= v1; ++v)
            g->Cell(h, v) = value;
}

// A float cell number truncated towards zero and brought into the int range.
int64_t TruncCell(double d)
{
    // Only NaN differs from itself; it is taken as cell 0.
    if (!(d == d)) return 0;
    // Converting a double too large for the integer type is undefined, so the value is limited
    // first. The limit is wider than 32 bits, hence the 64-bit result; Grid_AddInstance then
    // clamps it to the grid. 2.9 gives 2.
    return int64_t(std::clamp(std::trunc(d), -4e9, 4e9));
}

// An offset in columns and rows from one cell to a neighbour.
struct Step
{
    int32_t dh, dv;
};
// Left, right, up, down. In the walk back the first neighbour with the wanted number wins, so this
// order helps decide which of several equally short paths is written.
constexpr Step kSides[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
// Search order of the diagonals: down-left, up-left, down-right, up-right.
constexpr Step kSearchDiagonals[4] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
// Walk-back order: down-left, down-right, up-left, up-right.
constexpr Step kWalkDiagonals[4] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};

// A diagonal step never cuts a corner: both side cells it passes are not blocked.
bool DiagonalOpen(CGrid* g, int32_t h, int32_t v, Step d)
{
    // Going from (2, 2) to (3, 3) needs (3, 2) and (2, 3) inside the grid and not negative.
    // Positive step numbers pass as free, so the test works during and after a search. The target
    // cell itself is left to the caller.
    return g->Inside(h + d.dh, v) && g->Inside(h, v + d.dv) && g->Cell(h + d.dh, v) >= 0 && g->Cell(h, v + d.dv) >= 0;
}

// Numbers the start 1 and each newly reached cell one more than the cell it was reached from,
// until the goal is popped or nothing is left. Expects both cells to be 0 and the queue empty. The
// numbers stay in the grid for FillPath to follow.
bool Search(CGrid* g, int32_t start, int32_t goal, bool diagonal)
{
    g->m_cells[start] = 1;
    s_queue.Push(start);
    while (!s_queue.Empty())
    {
        const int32_t cell = s_queue.Pop();
        if (cell == goal) return true;
        const int32_t h = cell / g->m_vcells, v = cell % g->m_vcells;
        const int32_t next = g->m_cells[cell] + 1;
        auto visit = [&](int32_t nh, int32_t nv) {
            // Anything but 0 is blocked or already reached. The bounds test must come first,
            // because Cell does no checking.
            if (!g->Inside(nh, nv) || g->Cell(nh, nv) != 0) return;
            // Marked when queued, not when popped, so a cell cannot enter the queue twice.
            g->Cell(nh, nv) = next;
            s_queue.Push(int32_t(int64_t(nh) * g->m_vcells + nv));
        };
        bool open[4] = {};
        if (diagonal)
            for (int k = 0; k < 4; ++k)
                open[k] = DiagonalOpen(g, h, v, kSearchDiagonals[k]);
        for (Step s : kSides)
            visit(h + s.dh, v + s.dv);
        // A diagonal costs one step like a side, so the path is shortest in steps rather than in
        // distance: three cells across and three down take 3 steps instead of 6.
        for (int k = 0; diagonal && k < 4; ++k)
            if (open[k]) visit(h + kSearchDiagonals[k].dh, v + kSearchDiagonals[k].dv);
    }
    return false;
}

// Builds the path backwards, from the goal to the start, then reverses it. The ends are the exact
// points asked for and the cells between give their centres. When both points share a cell, the
// loop is skipped and the path has just the two points.
void FillPath(CGrid* g, CPath* path, int32_t start, int32_t goal, int32_t xs, int32_t ys, int32_t xg, int32_t yg,
              bool diagonal)
{
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(float(xg), float(yg), 100.0f);
    // Undoes the index h * vcells + v.
    int32_t h = goal / g->m_vcells, v = goal % g->m_vcells;
    int32_t cell = goal;
    while (cell != start)
    {
        // A goal numbered 5 is left through 4, 3 and 2 to the start at 1. Away from the start the
        // wanted number is at least 1, so free cells at 0 and blocked ones at -1 never match.
        const int32_t want = g->m_cells[cell] - 1;
        bool moved = false;
        for (Step s : kSides)
            if (!moved && g->Inside(h + s.dh, v + s.dv) && g->Cell(h + s.dh, v + s.dv) == want)
            {
                h += s.dh;
                v += s.dv;
                moved = true;
            }
        for (int k = 0; diagonal && !moved && k < 4; ++k)
        {
            const Step d = kWalkDiagonals[k];
            // The corner has to be tested again: a diagonal neighbour may hold the wanted number
            // by another route while a blocked cell lies between.
            if (g->Inside(h + d.dh, v + d.dv) && g->Cell(h + d.dh, v + d.dv) == want && DiagonalOpen(g, h, v, d))
            {
                h += d.dh;
                v += d.dv;
                moved = true;
            }
        }
        if (!moved) break; // cannot happen on a grid the search just marked
        cell = int32_t(int64_t(h) * g->m_vcells + v);
        // The start cell gets no centre point, as the exact start is added after the loop.
        if (cell == start) break;
        // The centre of the cell: with left 0 and width 32, column 2 gives 64 + 16 = 80.
        path->AddPoint(float(g->m_left + h * g->m_cellWidth + g->m_cellWidth / 2),
                       float(g->m_top + v * g->m_cellHeight + g->m_cellHeight / 2), 100.0f);
    }
    path->AddPoint(float(xs), float(ys), 100.0f);
    path->Reverse();
}

bool CellOf(const CGrid* g, int32_t x, int32_t y, int32_t* cell)
{
    // Negative offsets are refused before dividing, since -5 / 32 would round to cell 0. The far
    // edge is outside: 10 cells of 32 from 0 accept 0 to 319. The 64-bit type keeps the
    // subtraction from overflowing.
    const int64_t dx = int64_t(x) - g->m_left, dy = int64_t(y) - g->m_top;
    if (dx < 0 || dy < 0 || dx >= int64_t(g->m_cellWidth) * g->m_hcells || dy >= int64_t(g->m_cellHeight) * g->m_vcells)
        return false;
    *cell = int32_t((dx / g->m_cellWidth) * g->m_vcells + dy / g->m_cellHeight);
    return true;
}
} // namespace

// The cell count is multiplied in 32 bits, so it relies on the limit Grid_Create checks first. New
// cells are all free.
CGrid::CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_hcells(hcells), m_vcells(vcells),
      m_cellCount(hcells * vcells)
{
    m_cells = static_cast<int32_t*>(
        MemoryManager_Alloc(uint64_t(m_cellCount) * 4, "Files/Motion/Motion_Grid.h", __LINE__, true));
    memset(m_cells, 0, size_t(m_cellCount) * 4);
}

CGrid::~CGrid()
{
    MEM_FREE(m_cells);
}

int32_t Grid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
{
    // Rectangles divide by the cell size, and the cells are counted in 32 bits.
    if (hcells <= 0 || vcells <= 0 || cellWidth <= 0 || cellHeight <= 0 || int64_t(hcells) * vcells > GRID_MAX_CELLS)
        return -1;
    // Takes the lowest free slot: with grids 0, 1 and 2, destroying 1 makes the next new grid 1
    // again. A script that keeps an old id may thus reach a newer grid.
    int32_t id = 0;
    while (id < s_gridCount && s_grids[id] != nullptr)
        ++id;
    if (id == s_gridCount)
    {
        s_grids = static_cast<CGrid**>(MemoryManager_ReAlloc(s_grids, uint64_t(s_gridCount + 1) * sizeof(CGrid*),
                                                              "Files/Motion/Motion_Grid.cpp", __LINE__));
        s_grids[s_gridCount++] = nullptr;
    }
    s_grids[id] = new CGrid(left, top, hcells, vcells, cellWidth, cellHeight);
    return id;
}

CGrid* Grid_Get(int32_t id)
{
    return id >= 0 && id < s_gridCount ? s_grids[id] : nullptr;
}

void Grid_Destroy(int32_t id)
{
    if (CGrid* g = Grid_Get(id))
    {
        delete g;
        // The slot is emptied, not removed, so the other ids stay valid.
        s_grids[id] = nullptr;
    }
}

void Grid_ClearAll(int32_t id)
{
    if (CGrid* g = Grid_Get(id)) memset(g->m_cells, 0, size_t(g->m_cellCount) * 4);
}

void Grid_ClearCell(int32_t id, int32_t h, int32_t v)
{
    CGrid* g = Grid_Get(id);
    if (g != nullptr && g->Inside(h, v)) g->Cell(h, v) = 0;
}

void Grid_AddCell(int32_t id, int32_t h, int32_t v)
{
    CGrid* g = Grid_Get(id);
    if (g != nullptr && g->Inside(h, v)) g->Cell(h, v) = -1;
}

int32_t Grid_GetCell(int32_t id, int32_t h, int32_t v)
{
    CGrid* g = Grid_Get(id);
    // The caller cannot tell a missing cell from a blocked one.
    return g != nullptr && g->Inside(h, v) ? g->Cell(h, v) : -1;
}

void Grid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    FillRectangle(id, x1, y1, x2, y2, 0);
}

void Grid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    FillRectangle(id, x1, y1, x2, y2, -1);
}

void Grid_AddInstance(int32_t id, CInstance* inst, bool precise)
{
    CGrid* g = Grid_Get(id);
    if (g == nullptr || inst == nullptr) return;
    // The box is brought up to date first, because the cell range below is read from it.
    if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, true);
    const int64_t h0 = std::max<int64_t>(0, TruncCell((double(inst->i_bbox[0]) - g->m_left) / g->m_cellWidth));
    const int64_t h1 = std::min<int64_t>(TruncCell((double(inst->i_bbox[2]) - g->m_left) / g->m_cellWidth), g->m_hcells - 1);
    const int64_t v0 = std::max<int64_t>(0, TruncCell((double(inst->i_bbox[1]) - g->m_top) / g->m_cellHeight));
    const int64_t v1 = std::min<int64_t>(TruncCell((double(inst->i_bbox[3]) - g->m_top) / g->m_cellHeight), g->m_vcells - 1);
    CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    // Here the bounding box alone decides and every cell it covers is blocked. Otherwise, for a
    // precise request or a rotated-box sprite without a mask of its own, each cell is tested
    // against the instance.
    const bool outright = !precise && (inst->i_maskindex >= 0 || sprite == nullptr || !sprite->rotated_box);
    for (int64_t h = h0; h <= h1; ++h)
        for (int64_t v = v0; v <= v1; ++v)
        {
            int32_t& cell = g->Cell(int32_t(h), int32_t(v));
            if (outright)
            {
                cell = -1;
                continue;
            }
            // Already blocked, so the collision test would change nothing.
            if (cell == -1) continue;
            const float x1 = float(g->m_left + h * g->m_cellWidth), y1 = float(g->m_top + v * g->m_cellHeight);
            // The last unit is left out so that neighbouring cells do not share an edge: a cell of
            // 32 at 64 is tested from 64 to 95.
            if (inst->CollisionRectangle(precise, x1, y1, x1 + float(g->m_cellWidth) - 1, y1 + float(g->m_cellHeight) - 1))
                cell = -1;
        }
}

bool Grid_Path(int32_t id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal)
{
    CGrid* g = Grid_Get(id);
    if (g == nullptr || path == nullptr) return false;
    s_queue.Clear();
    int32_t start = 0, goal = 0;
    // Both points must lie in free cells of the grid; otherwise it fails with the path untouched.
    if (!CellOf(g, xs, ys, &start) || !CellOf(g, xg, yg, &goal) || g->m_cells[start] != 0 || g->m_cells[goal] != 0)
        return false;
    const bool found = Search(g, start, goal, diagonal);
    if (found) FillPath(g, path, start, goal, xs, ys, xg, yg, diagonal);
    // Wipes the step numbers whether or not a path was found, and keeps the -1 marks. It must
    // follow FillPath, which reads the numbers; left behind, they would make later searches treat
    // free cells as taken.
    for (int32_t i = 0; i < g->m_cellCount; ++i)
        if (g->m_cells[i] > 0) g->m_cells[i] = 0;
    // The search stops at the goal with cells still queued. Clearing drops them but keeps the
    // buffer for the next search.
    s_queue.Clear();
    return found;
}

void Grid_Draw(int32_t id)
{
    CGrid* g = Grid_Get(id);
    if (g == nullptr) return;
    for (int32_t h = 0; h < g->m_hcells; ++h)
        for (int32_t v = 0; v < g->m_vcells; ++v)
        {
            const uint32_t colour = g->Cell(h, v) < 0 ? 0x0000FF : 0x008000;
            // Computed in 64 bits before becoming a float, so a large grid does not overflow.
            const float x = float(int64_t(g->m_left) + int64_t(h) * g->m_cellWidth);
            const float y = float(int64_t(g->m_top) + int64_t(v) * g->m_cellHeight);
            DrawRectangle(colour, colour, colour, colour, false, x, y, x + float(g->m_cellWidth), y + float(g->m_cellHeight));
        }
}

void Grid_ToDsGrid(int32_t source, int32_t destination)
{
    CGrid* g = Grid_Get(source);
    int32_t count = 0;
    CDS_Grid** table = DS_GetGridTable(&count);
    CDS_Grid* ds = destination >= 0 && destination < count && table != nullptr ? table[destination] : nullptr;
    if (g == nullptr || ds == nullptr)
    {
        ReportScriptError("Invalid source or destination grid");
        return;
    }
    // The sizes must match exactly, columns to width and rows to height; nothing is copied in
    // part.
    if (ds->m_width != g->m_hcells || ds->m_height != g->m_vcells)
    {
        ReportScriptError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_REAL;
    for (int32_t v = 0; v < g->m_vcells; ++v)
        for (int32_t h = 0; h < g->m_hcells; ++h)
        {
            // Free cells arrive as 0 and blocked ones as -1.
            value.val = double(g->Cell(h, v));
            ds->SetCell(h, v, &value);
        }
}

int32_t Grid_CountLive()
{
    int32_t n = 0;
    for (int32_t i = 0; i < s_gridCount; ++i)
        n += s_grids[i] != nullptr ? 1 : 0;
    return n;
}

int32_t Grid_CountLive(int32_t* outSlots)
{
    *outSlots = s_gridCount;
    return Grid_CountLive();
}

void Grid_FreeAll()
{
    // Deleting an empty slot does nothing. With the table gone, ids start again from 0.
    for (int32_t i = 0; i < s_gridCount; ++i)
        delete s_grids[i];
    if (s_grids != nullptr) MEM_FREE(s_grids);
    s_grids = nullptr;
    s_gridCount = 0;
    s_queue.Free();
}

// ---- Built-ins ----

namespace
{
// Arguments past the call's own count read as 0.
int32_t IntArg(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? ArgToInt32(args, i) : 0;
}

void SetResult(RValue& result, double d)
{
    SetRealValue(&result, d);
}
} // namespace

GRID_BUILTIN(F_MpGridCreate)
{
    SetResult(result, argc < 6 ? -1.0
                               : double(Grid_Create(IntArg(args, argc, 0), IntArg(args, argc, 1), IntArg(args, argc, 2),
                                                    IntArg(args, argc, 3), IntArg(args, argc, 4), IntArg(args, argc, 5))));
}

GRID_BUILTIN(F_MpGridDestroy)
{
    if (argc >= 1) Grid_Destroy(IntArg(args, argc, 0));
}

GRID_BUILTIN(F_MpGridClearAll)
{
    if (argc >= 1) Grid_ClearAll(IntArg(args, argc, 0));
}

GRID_BUILTIN(F_MpGridClearCell)
{
    if (argc >= 3) Grid_ClearCell(IntArg(args, argc, 0), IntArg(args, argc, 1), IntArg(args, argc, 2));
}

GRID_BUILTIN(F_MpGridClearRectangle)
{
    if (argc >= 5)
        Grid_ClearRectangle(IntArg(args, argc, 0), IntArg(args, argc, 1), IntArg(args, argc, 2), IntArg(args, argc, 3),
                            IntArg(args, argc, 4));
}

GRID_BUILTIN(F_MpGridAddCell)
{
    if (argc >= 3) Grid_AddCell(IntArg(args, argc, 0), IntArg(args, argc, 1), IntArg(args, argc, 2));
}

GRID_BUILTIN(F_MpGridGetCell)
{
    SetResult(result, argc >= 3 ? double(Grid_GetCell(IntArg(args, argc, 0), IntArg(args, argc, 1), IntArg(args, argc, 2)))
                                : -1.0);
}

GRID_BUILTIN(F_MpGridAddRectangle)
{
    if (argc >= 5)
        Grid_AddRectangle(IntArg(args, argc, 0), IntArg(args, argc, 1), IntArg(args, argc, 2), IntArg(args, argc, 3),
                          IntArg(args, argc, 4));
}

GRID_BUILTIN(F_MpGridAddInstances)
{
    if (argc < 3) return;
    const int32_t id = IntArg(args, argc, 0);
    const int32_t target = IntArg(args, argc, 1);
    const bool precise = ArgToBool(args, 2);
    // Checked once here, so a bad id does not walk the instances for nothing.
    if (Grid_Get(id) == nullptr) return;
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other);
    for (CInstance* inst = InstanceIterator_Next(&it); inst != nullptr; inst = InstanceIterator_Next(&it))
    {
        // Placed ahead of the flag test, so skipped instances move the iterator on as well.
        InstanceIterator_Advance(&it);
        if ((inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0) Grid_AddInstance(id, inst, precise);
    }
}

GRID_BUILTIN(F_MpGridPath)
{
    // Set first, so the early returns below leave 0 as the answer.
    SetResult(result, 0.0);
    if (argc < 7) return;
    const int32_t pathIndex = IntArg(args, argc, 1);
    if (!Path_Exists(pathIndex))
    {
        ReportScriptError("Trying to assign to a non-existing path.");
        return;
    }
    const bool found = Grid_Path(IntArg(args, argc, 0), Path_ByIndex(pathIndex), IntArg(args, argc, 2),
                                 IntArg(args, argc, 3), IntArg(args, argc, 4), IntArg(args, argc, 5), ArgToBool(args, 6));
    SetResult(result, found ? 1.0 : 0.0);
}

GRID_BUILTIN(F_MpGridDraw)
{
    if (argc >= 1) Grid_Draw(IntArg(args, argc, 0));
}

// Registered with one argument, reads two: a call that gives one names no destination.
GRID_BUILTIN(F_MpGridToDsGrid)
{
    // An absent argument becomes -1, which matches no grid, so the call ends in the script error
    // for an invalid grid.
    Grid_ToDsGrid(argc >= 1 ? IntArg(args, argc, 0) : -1, argc >= 2 ? IntArg(args, argc, 1) : -1);
}
