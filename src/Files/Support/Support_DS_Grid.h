// ds_grid: a two-dimensional array of values with rectangle, disk and region operations,
// statistics, searches, shuffling, sorting by a column and a text form.
#pragma once

#include <cstdint>

#include "Files/Support/Support_Data_Structures.h"

enum DsGridOp : int32_t
{
    DS_GRID_SET = 1,
    DS_GRID_ADD = 2,
    DS_GRID_MULTIPLY = 3,
};
void DS_ValueOp(int32_t op, RValue* target, const RValue* value);

// Cells one grid may hold: the 32-bit count, and at most 1 GiB of values.
constexpr int64_t DS_GRID_MAX_CELLS = int64_t(1) << 26;

// The checking flag of the single-cell access and of the mixed-content warning (on at start).
extern bool g_DsGridChecking;

class CDS_Grid
{
  public:
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // Sizes of more than DS_GRID_MAX_CELLS cells leave the grid without cells (and log a line).
    void SetSize(int32_t width, int32_t height);
    int64_t CellCount() const { return m_cells != nullptr ? int64_t(m_width) * m_height : 0; }
    bool Inside(int32_t x, int32_t y) const
    {
        return m_cells != nullptr && x >= 0 && x < m_width && y >= 0 && y < m_height;
    }
    RValue* Cell(int32_t x, int32_t y) const { return &m_cells[int64_t(x) + int64_t(y) * m_width]; }
    void SetCell(int32_t x, int32_t y, const RValue* value);
    void Resize(int32_t width, int32_t height);
    void Copy(const CDS_Grid* source);
    void Clear(const RValue* value);
    void Free();

    void CellOp(int32_t id, int32_t op, int32_t x, int32_t y, const RValue* value);
    void RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    void DiskOp(int32_t op, const RValue* value, double cx, double cy, double r);
    void GridRegionOp(int32_t op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x,
                      int32_t y);

    void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetDiskSum(RValue* result, double cx, double cy, double r) const;
    void GetDiskMax(RValue* result, double cx, double cy, double r) const;
    void GetDiskMin(RValue* result, double cx, double cy, double r) const;
    void GetDiskMean(RValue* result, double cx, double cy, double r) const;
    void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void ValueDiskExists(RValue* result, const RValue* value, double cx, double cy, double r) const;
    void ValueDiskX(RValue* result, const RValue* value, double cx, double cy, double r) const;
    void ValueDiskY(RValue* result, const RValue* value, double cx, double cy, double r) const;

    void Shuffle();
    void Sort(int32_t column, bool ascending);
    void WriteToString(char** out) const;
    // False when the text is not a grid's, or its size does not fit 32 bits or the bytes left;
    // the grid is then unchanged.
    bool ReadFromString(const char* text, bool legacy);

    RValue* m_cells = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_proxy = nullptr;

  private:
    void EnsureProxy(const RValue* value);
};

// Single-cell access by id, checked or not by g_DsGridChecking. Out of bounds or a bad id, even
// unchecked, touches nothing: a set does nothing, a get makes the result undefined.
void DsGrid_Set(int32_t id, int32_t x, int32_t y, const RValue* value);
void DsGrid_Get(RValue* result, int32_t id, int32_t x, int32_t y);
