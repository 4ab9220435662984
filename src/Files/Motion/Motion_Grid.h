// Motion-planning grids: a rectangle of the room cut into free (0) and blocked (-1) cells, with a
// breadth-first shortest path over the free cells written into a path asset.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class CInstance;
class CPath;

class CGrid
{
  public:
    CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
    virtual ~CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;

    int32_t& Cell(int32_t h, int32_t v) { return m_cells[int64_t(h) * m_vcells + v]; }
    bool Inside(int32_t h, int32_t v) const { return h >= 0 && h < m_hcells && v >= 0 && v < m_vcells; }

    int32_t m_left, m_top;
    int32_t m_cellWidth, m_cellHeight;
    int32_t m_hcells, m_vcells;
    int32_t* m_cells; // cell (h, v) at h * vcells + v
    int32_t m_cellCount;
};

// The most cells one grid may hold (256 MiB of cells, as a ds_grid's limit).
constexpr int64_t GRID_MAX_CELLS = int64_t(1) << 26;

// The new id, or -1 for sizes or counts that are not positive or too many cells.
int32_t Grid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
void Grid_Destroy(int32_t id);
CGrid* Grid_Get(int32_t id);
void Grid_ClearAll(int32_t id);
void Grid_ClearCell(int32_t id, int32_t h, int32_t v);
void Grid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void Grid_AddCell(int32_t id, int32_t h, int32_t v);
// The cell value; -1 for a missing grid or a cell outside it.
int32_t Grid_GetCell(int32_t id, int32_t h, int32_t v);
void Grid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void Grid_AddInstance(int32_t id, CInstance* instance, bool precise);
bool Grid_Path(int32_t id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
void Grid_Draw(int32_t id);
// Raises the script errors of mp_grid_to_ds_grid.
void Grid_ToDsGrid(int32_t source, int32_t destination);
int32_t Grid_CountLive();
// The same, and the size of the grid table (slots used or free).
int32_t Grid_CountLive(int32_t* outSlots);
void Grid_FreeAll();

#define GRID_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
GRID_BUILTIN(F_MpGridCreate);
GRID_BUILTIN(F_MpGridDestroy);
GRID_BUILTIN(F_MpGridClearAll);
GRID_BUILTIN(F_MpGridClearCell);
GRID_BUILTIN(F_MpGridClearRectangle);
GRID_BUILTIN(F_MpGridAddCell);
GRID_BUILTIN(F_MpGridGetCell);
GRID_BUILTIN(F_MpGridAddRectangle);
GRID_BUILTIN(F_MpGridAddInstances);
GRID_BUILTIN(F_MpGridPath);
GRID_BUILTIN(F_MpGridDraw);
GRID_BUILTIN(F_MpGridToDsGrid);
