// ds_grid: cells stored row after row; every walk over a rectangle or a disk visits columns in
// increasing x and, within a column, rows in increasing y.
#include "Files/Support/Support_DS_Grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

// Keeps a grid of script values in one array and runs writes, statistics, searches, shuffling,
// sorting and text conversion over it. Area requests are first clipped to the grid by RectSpan or
// Clamp; WalkRect or WalkDisk then hands the cells to a visitor, which changes them or gathers an
// answer that is stored after the walk. A null m_cells marks a grid without cells, and the code
// tests that pointer rather than the sides. m_proxy stands for the grid towards the garbage
// collector: it is made before a managed value is first stored and is kept until Free. DsGrid_Set
// and DsGrid_Get reach a grid by id.
bool g_DsGridChecking = true;

namespace
{
// The site name handed to MemoryManager_Alloc together with the line number; it is a label and
// need not match the path of this source.
constexpr const char* kSite = "Files/Support/Support_Data_Structures";

// The format has to take id, x, y, width and height in that order. Without a console the message
// is dropped.
void Log(const char* format, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (g_ReleaseConsole != nullptr) g_ReleaseConsole->Output(format, id, x, y, w, h);
}

double AsReal(const RValue* v)
{
    return v->kind == VALUE_REAL ? v->val : ValueToReal(v);
}

// The result real keeps the target's flags word.
void SetTargetReal(RValue* target, double d)
{
    // Saved before FreeValue, which may change the target's fields.
    const uint32_t flags = target->flags;
    FreeValue(target);
    target->val = d;
    target->flags = flags;
    target->kind = VALUE_REAL;
}

// DS_ValueOp with the case of two reals in line: walks over whole regions spend their time there.
inline void ApplyOp(int32_t op, RValue* target, const RValue* value)
{
    if (target->kind == VALUE_REAL && value->kind == VALUE_REAL)
    {
        if (op == DS_GRID_SET)
        {
            target->val = value->val;
            target->flags = value->flags;
            return;
        }
        if (op == DS_GRID_ADD)
        {
            target->val += value->val;
            return;
        }
        if (op == DS_GRID_MULTIPLY)
        {
            target->val *= value->val;
            return;
        }
    }
    // Mixed kinds and unknown operation numbers end up here; for two reals and an unknown number
    // DS_ValueOp changes nothing.
    DS_ValueOp(op, target, value);
}

// Both ends are inclusive, so a single cell has x0 == x1 and y0 == y1. The defaults, 0 to -1, form
// an empty span, which is what RectSpan returns for a grid without cells.
struct Span
{
    int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    bool Empty() const { return x0 > x1 || y0 > y1; }
};

// Takes the corners in either order and cuts them to the grid. With width 5, x1 = 7 and x2 = 3
// give columns 3 to 4; x1 = 6 and x2 = 8 give 6 to 4, which Empty() reports, so a rectangle wholly
// outside needs no case of its own.
Span RectSpan(const CDS_Grid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    Span s;
    if (g->m_cells == nullptr) return s;
    s.x0 = std::max(std::min(x1, x2), 0);
    s.x1 = std::min(std::max(x1, x2), g->m_width - 1);
    s.y0 = std::max(std::min(y1, y2), 0);
    s.y1 = std::min(std::max(y1, y2), g->m_height - 1);
    return s;
}

// Clamped in doubles before any conversion, so NaN, infinite and huge centres or radii convert
// nothing out of range.
bool Clamp(double lo, double hi, int32_t limit, int32_t* outLo, int32_t* outHi)
{
    if (std::isnan(lo) || std::isnan(hi)) return false;
    // With limit 10, a centre of 2.5 and a radius of 3, the caller passes -1 and 6 and gets 0 to
    // 6. The conversions below are in range because both numbers now lie between 0 and limit - 1.
    lo = std::max(lo, 0.0);
    hi = std::min(hi, double(limit) - 1);
    if (lo > hi) return false;
    *outLo = int32_t(lo);
    *outHi = int32_t(hi);
    return true;
}

// Cuts the disk's bounding box to the grid, then tests each cell in it by squared distance, which
// needs no square root. The visitor returns false to end the whole walk, not just the current
// column.
template <typename F> void WalkDisk(const CDS_Grid* g, double cx, double cy, double r, F&& visit)
{
    if (g->m_cells == nullptr) return;
    int32_t x0, x1, y0, y1;
    if (!Clamp(std::floor(cx - r), std::ceil(cx + r), g->m_width, &x0, &x1)) return;
    if (!Clamp(std::floor(cy - r), std::ceil(cy + r), g->m_height, &y0, &y1)) return;
    const double rr = r * r;
    for (int32_t x = x0; x <= x1; ++x)
        for (int32_t y = y0; y <= y1; ++y)
        {
            const double dx = x - cx, dy = y - cy;
            // Cells exactly on the circle count: radius 1 around (2, 2) visits (1, 2), (2, 1), (2,
            // 2), (2, 3) and (3, 2).
            if (rr >= dy * dy + dx * dx && !visit(x, y, g->Cell(x, y))) return;
        }
}

// Steps down a column by adding the grid's width to the cell pointer, since neighbours in y lie
// one whole row apart in the array. As in WalkDisk, a visitor that returns false ends the walk.
template <typename F> void WalkRect(const CDS_Grid* g, const Span& s, F&& visit)
{
    if (s.Empty()) return;
    const int64_t stride = g->m_width;
    for (int32_t x = s.x0; x <= s.x1; ++x)
    {
        RValue* cell = g->Cell(x, s.y0);
        for (int32_t y = s.y0; y <= s.y1; ++y, cell += stride)
            if (!visit(x, y, cell)) return;
    }
}

// Visitor for the extremes: sign 1 looks for the largest cell, -1 for the smallest. It keeps a
// pointer into the grid instead of a copy, so the cells must stay in place until Finish has copied
// the winner.
struct Best
{
    const RValue* best = nullptr;
    bool mixed = false;
    int32_t sign;
    explicit Best(int32_t s) : sign(s) {}
    bool operator()(int32_t, int32_t, const RValue* c)
    {
        if (best == nullptr)
        {
            best = c;
            return true;
        }
        // Comparing with the running best is enough to notice a mix: until the first cell of the
        // other sort turns up, the best is one of the cells seen so far and shares their sort.
        if (g_DsGridChecking && ((best->kind == VALUE_STRING) != (c->kind == VALUE_STRING))) mixed = true;
        const int32_t d = DS_Compare(best, c, g_DsPrecision);
        // Strict comparisons, so among equal cells the first one visited stays the best.
        if (sign > 0 ? d < 0 : d > 0) best = c;
        return true;
    }
    void Finish(RValue* result, const char* warning) const
    {
        // No cell was visited, so the result keeps what the caller put in it.
        if (best == nullptr) return;
        AssignValue(result, best);
        if (mixed && g_ReleaseConsole != nullptr) g_ReleaseConsole->Output("%s", warning);
    }
};

const char kMaxWarning[] = "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n";
const char kMinWarning[] = "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n";
const char kDiskMinWarning[] =
    "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n";

// Visitor for the means. Cells that are not reals enter neither the sum nor the count: 2, 4 and a
// string give 3, not 2. With no real cell at all the mean is 0, which also avoids dividing by
// zero.
struct MeanOf
{
    double sum = 0;
    int64_t count = 0;
    bool operator()(int32_t, int32_t, const RValue* c)
    {
        if (c->kind == VALUE_REAL)
        {
            sum += c->val;
            ++count;
        }
        return true;
    }
    void Finish(RValue* result) const { SetRealValue(result, count > 0 ? sum / double(count) : 0.0); }
};

// Which field of a match a search answers.
enum class Answer
{
    Exists,
    X,
    Y
};
// Visitor that stops at the first match in walk order, the leftmost column and then the lowest y.
// Without a match, found keeps its starting value: 0 for Exists, and -1 for a position, which no
// column or row can have.
struct Search
{
    const RValue* value;
    Answer answer;
    double found;
    Search(const RValue* v, Answer a) : value(v), answer(a), found(a == Answer::Exists ? 0.0 : -1.0) {}
    bool operator()(int32_t x, int32_t y, const RValue* c)
    {
        if (DS_Compare(c, value, g_DsPrecision) != 0) return true;
        found = answer == Answer::Exists ? 1.0 : answer == Answer::X ? x : y;
        return false;
    }
};

// A stable merge sort of row numbers: defined for any answers of the comparison.
void SortRows(int32_t* order, int32_t n, const CDS_Grid* g, int32_t column, int32_t direction)
{
    auto* scratch = static_cast<int32_t*>(MEM_ALLOC_NOCLEAR(uint64_t(n) * sizeof(int32_t)));
    // Each pass merges runs from one buffer into the other and then swaps their roles, so no pass
    // copies back.
    int32_t* from = order;
    int32_t* to = scratch;
    for (int32_t width = 1; width < n; width *= 2)
    {
        // A grid with cells has at most DS_GRID_MAX_CELLS (2^26) rows, so lo + 2 * width stays
        // below 3 * 2^26 and fits 32 bits.
        for (int32_t lo = 0; lo < n; lo += 2 * width)
        {
            const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
            {
                // The right-hand row goes first only when it is strictly before the left-hand one,
                // which keeps equal rows in their old order in both directions. Turning the
                // finished order round for a descending sort would lose that.
                const int32_t c = DS_Compare(g->Cell(column, from[j]), g->Cell(column, from[i]), g_DsPrecision);
                to[k++] = c * direction < 0 ? from[j++] : from[i++];
            }
            while (i < mid)
                to[k++] = from[i++];
            while (j < hi)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the result lies in the scratch buffer. Five rows take widths
    // 1, 2 and 4, three passes, and need this copy; four rows take two and do not.
    if (from != order) memcpy(order, from, size_t(n) * sizeof(int32_t));
    MEM_FREE(scratch);
}
} // namespace

// Applies one operation to one cell for any mix of kinds. Setting replaces the cell; adding joins
// two texts, adds numbers, and otherwise replaces; multiplying leaves the cell alone when either
// side is text. Unknown operation numbers change nothing.
void DS_ValueOp(int32_t op, RValue* target, const RValue* value)
{
    if (target->kind == VALUE_REAL && value->kind == VALUE_REAL)
    {
        // Two reals: nothing to release or convert.
        if (op == DS_GRID_SET)
        {
            target->val = value->val;
            target->flags = value->flags;
        }
        else if (op == DS_GRID_ADD)
            target->val += value->val;
        else if (op == DS_GRID_MULTIPLY)
            target->val *= value->val;
        return;
    }
    const bool targetText = target->kind == VALUE_STRING, valueText = value->kind == VALUE_STRING;
    if (op == DS_GRID_SET)
    {
        AssignValue(target, value);
        return;
    }
    if (op == DS_GRID_ADD)
    {
        if (targetText && valueText)
        {
            // The text is joined here first because a points into the target's own string, which
            // SetStringValue replaces. The result holds at most 1023 bytes and the terminator.
            char joined[1024];
            const char* a = target->pRefString != nullptr ? target->pRefString->Get() : "";
            const char* b = value->pRefString != nullptr ? value->pRefString->Get() : "";
            snprintf(joined, sizeof joined, "%s%s", a, b);
            SetStringValue(target, joined);
            return;
        }
        // Operands that cannot be added make the addition a plain set: adding the string "a" to a
        // cell holding 5 leaves "a".
        if (target->kind == VALUE_OBJECT || value->kind == VALUE_OBJECT || targetText != valueText)
        {
            AssignValue(target, value);
            return;
        }
        // Worked out before SetTargetReal, which frees the target's old content.
        const double sum = AsReal(target) + AsReal(value);
        SetTargetReal(target, sum);
        return;
    }
    if (op == DS_GRID_MULTIPLY)
    {
        if (targetText || valueText) return;
        const double product = AsReal(target) * AsReal(value);
        SetTargetReal(target, product);
    }
}

CDS_Grid::CDS_Grid(int32_t width, int32_t height)
{
    SetSize(width, height);
}

CDS_Grid::~CDS_Grid()
{
    Free();
}

// Must run before m_proxy is read for a store or pushed as holder; otherwise the first managed
// value would be written with no proxy to account for it. Later calls keep the existing proxy.
void CDS_Grid::EnsureProxy(const RValue* value)
{
    if (m_proxy == nullptr && DS_IsManaged(value)) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
}

// Discards the old content; Resize is the method that keeps it. The values are released one by one
// before their array goes, because freeing the array alone would not release what they refer to.
// The proxy is left as it is.
void CDS_Grid::SetSize(int32_t width, int32_t height)
{
    const int64_t old = CellCount();
    for (int64_t i = 0; i < old; ++i)
        FreeValue(&m_cells[i]);
    const int64_t cells = int64_t(width) * int64_t(height);
    // The sides are tested first so that two negative ones, whose product is positive, are not
    // reported as too large.
    if (width >= 1 && height >= 1 && cells > DS_GRID_MAX_CELLS)
    {
        if (g_ReleaseConsole != nullptr)
            g_ReleaseConsole->Output("Grid size [%d,%d] is too large\n", width, height);
        width = height = 0;
    }
    // The sides are still stored as given: SetSize(0, 5) leaves no cells but a height of 5. That
    // is why a nonzero side does not prove that there are cells.
    if (width < 1 || height < 1)
    {
        MEM_FREE(m_cells);
        m_cells = nullptr;
    }
    else
    {
        MEM_FREE(m_cells);
        m_cells = static_cast<RValue*>(MemoryManager_Alloc(uint64_t(cells) * sizeof(RValue), kSite, __LINE__, true));
        // A failed allocation ends like a size that is too large, with both sides 0.
        if (m_cells == nullptr) width = height = 0;
    }
    m_width = width;
    m_height = height;
}

// Does no bounds check, so the caller must have tested Inside, as DsGrid_Set does.
void CDS_Grid::SetCell(int32_t x, int32_t y, const RValue* value)
{
    EnsureProxy(value);
    DS_StoreValue(Cell(x, y), value, m_proxy);
}

void CDS_Grid::Resize(int32_t width, int32_t height)
{
    RValue* old = m_cells;
    const int32_t ow = m_width, oh = m_height;
    const int64_t oldCount = CellCount();
    // Detaches the old array so that SetSize sees no cells and does not free the values that are
    // about to move.
    m_cells = nullptr;
    SetSize(width, height);
    // Kept cells move over as they are (the same grid holds them, so no reference changes).
    const int32_t kw = m_cells != nullptr ? std::min(m_width, ow) : 0, kh = std::min(m_height, oh);
    for (int32_t y = 0; y < kh; ++y)
        for (int32_t x = 0; x < kw; ++x)
        {
            RValue* from = &old[int64_t(x) + int64_t(y) * ow];
            *Cell(x, y) = *from;
            // The value now belongs to the new cell, so the old slot becomes a plain real and the
            // FreeValue loop below does not release it a second time. Going from 3x2 to 2x4, cell
            // (1, 1) moves from index 4 to index 3, while column 2 stays behind and is freed.
            DS_SetRawReal(from);
        }
    for (int64_t i = 0; i < oldCount; ++i)
        FreeValue(&old[i]);
    MEM_FREE(old);
}

void CDS_Grid::Copy(const CDS_Grid* source)
{
    // Onto itself: nothing changes, as with the other containers' copies.
    if (source == this) return;
    SetSize(source->m_width, source->m_height);
    // A proxy on the source means it may hold managed values, so this grid gets its own before the
    // first store, without testing each cell.
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
    // Equal sides give each cell the same index in both grids. If the allocation failed, this
    // count is 0 and nothing is copied.
    const int64_t n = std::min(CellCount(), source->CellCount());
    for (int64_t i = 0; i < n; ++i)
        DS_StoreValue(&m_cells[i], &source->m_cells[i], m_proxy);
}

void CDS_Grid::Clear(const RValue* value)
{
    if (m_cells == nullptr) return;
    EnsureProxy(value);
    for (int32_t x = 0; x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
            DS_StoreValue(Cell(x, y), value, m_proxy);
}

// Leaves an empty grid that SetSize can fill again, and so serves the destructor too. The proxy
// goes last, once no cell is left for it to stand for.
void CDS_Grid::Free()
{
    const int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i)
        FreeValue(&m_cells[i]);
    MEM_FREE(m_cells);
    m_cells = nullptr;
    m_width = m_height = 0;
    DS_ReleaseProxy(&m_proxy);
}

void CDS_Grid::CellOp(int32_t id, int32_t op, int32_t x, int32_t y, const RValue* value)
{
    // Tested before EnsureProxy, so a rejected write creates no proxy. This message does not
    // depend on g_DsGridChecking.
    if (!Inside(x, y))
    {
        Log("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y, m_width, m_height);
        return;
    }
    EnsureProxy(value);
    // DS_ValueOp takes no proxy, so the grid is announced as the holder for the length of the
    // write. Each push needs its pop, so nothing may return between the two.
    if (m_proxy != nullptr) GC_PushHolder(m_proxy);
    DS_ValueOp(op, Cell(x, y), value);
    if (m_proxy != nullptr) GC_PopHolders(1);
}

void CDS_Grid::RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value)
{
    const Span s = RectSpan(this, x1, y1, x2, y2);
    if (s.Empty()) return;
    EnsureProxy(value);
    if (m_proxy != nullptr) GC_PushHolder(m_proxy);
    // The visitor returns true throughout, so the walk covers the full span and control reaches
    // the pop below.
    WalkRect(this, s, [&](int32_t, int32_t, RValue* c) {
        ApplyOp(op, c, value);
        return true;
    });
    if (m_proxy != nullptr) GC_PopHolders(1);
}

void CDS_Grid::DiskOp(int32_t op, const RValue* value, double cx, double cy, double r)
{
    if (m_cells == nullptr) return;
    EnsureProxy(value);
    if (m_proxy != nullptr) GC_PushHolder(m_proxy);
    WalkDisk(this, cx, cy, r, [&](int32_t, int32_t, RValue* c) {
        ApplyOp(op, c, value);
        return true;
    });
    if (m_proxy != nullptr) GC_PopHolders(1);
}

void CDS_Grid::GridRegionOp(int32_t op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t x, int32_t y)
{
    if (m_cells == nullptr || source->m_cells == nullptr) return;
    // In 64 bits: corners and positions anywhere in the 32-bit range.
    int64_t sx0 = std::max<int64_t>(std::min(x1, x2), 0) - std::min<int64_t>(x, 0);
    // A negative x or y has moved the start of the source forward by the part that would fall off
    // this grid. With x1 = 0, x2 = 4 and x = -2, sx0 is 2 and sx1 is 4, and source column 2 lands
    // on column 0.
    int64_t sx1 = std::min<int64_t>(std::max(x1, x2), int64_t(source->m_width) - 1);
    int64_t sy0 = std::max<int64_t>(std::min(y1, y2), 0) - std::min<int64_t>(y, 0);
    int64_t sy1 = std::min<int64_t>(std::max(y1, y2), int64_t(source->m_height) - 1);
    const int64_t dx0 = std::max<int64_t>(x, 0), dy0 = std::max<int64_t>(y, 0);
    // Cuts the source's end so that the last column written is m_width - 1. In the example above
    // with width 2, sx1 drops from 4 to 3, and columns 2 and 3 land on 0 and 1.
    if (dx0 + (sx1 - sx0) > int64_t(m_width) - 1) sx1 = sx0 + m_width - 1 - dx0;
    if (dy0 + (sy1 - sy0) > int64_t(m_height) - 1) sy1 = sy0 + m_height - 1 - dy0;
    if (sx0 > sx1 || sy0 > sy1) return;
    if (m_proxy == nullptr && source->m_proxy != nullptr) m_proxy = new DS_GCProxy(DS_KIND_GRID, this);
    if (m_proxy != nullptr) GC_PushHolder(m_proxy);
    // The source may be this very grid. When the target lies to the right or below, the walk
    // starts at the far end, so that cells are read before they are overwritten: moving columns 0
    // to 2 onto 1 to 3 upwards would write column 1 before reading it.
    const bool xDown = dx0 > sx0, yDown = dy0 > sy0;
    for (int64_t i = 0; i <= sx1 - sx0; ++i)
    {
        const int64_t sx = xDown ? sx1 - i : sx0 + i;
        for (int64_t j = 0; j <= sy1 - sy0; ++j)
        {
            const int64_t sy = yDown ? sy1 - j : sy0 + j;
            const int64_t dx = sx + dx0 - sx0, dy = sy + dy0 - sy0;
            if (sx < source->m_width && sy < source->m_height && dx >= 0 && dx < m_width && dy >= 0 &&
                dy < m_height)
                ApplyOp(op, Cell(int32_t(dx), int32_t(dy)), source->Cell(int32_t(sx), int32_t(sy)));
        }
    }
    if (m_proxy != nullptr) GC_PopHolders(1);
}

void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    double sum = 0;
    WalkRect(this, RectSpan(this, x1, y1, x2, y2), [&](int32_t, int32_t, RValue* c) {
        // Cells of other kinds are converted here, whereas GetDiskSum counts only cells that are
        // already reals.
        sum += c->kind == VALUE_REAL ? c->val : ArgToReal(c, 0);
        return true;
    });
    SetRealValue(result, sum);
}

void CDS_Grid::GetDiskSum(RValue* result, double cx, double cy, double r) const
{
    double sum = 0;
    WalkDisk(this, cx, cy, r, [&](int32_t, int32_t, RValue* c) {
        if (c->kind == VALUE_REAL) sum += c->val;
        return true;
    });
    SetRealValue(result, sum);
}

void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    // Passed to the walk as an lvalue, so F&& binds to this object and the totals are here for
    // Finish. Taking the visitor by value would leave them in a lost copy; Best and Search rely on
    // the same binding.
    MeanOf mean;
    WalkRect(this, RectSpan(this, x1, y1, x2, y2), mean);
    mean.Finish(result);
}

void CDS_Grid::GetDiskMean(RValue* result, double cx, double cy, double r) const
{
    MeanOf mean;
    WalkDisk(this, cx, cy, r, mean);
    mean.Finish(result);
}

void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    Best best(1);
    WalkRect(this, RectSpan(this, x1, y1, x2, y2), best);
    best.Finish(result, kMaxWarning);
}

void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    Best best(-1);
    WalkRect(this, RectSpan(this, x1, y1, x2, y2), best);
    best.Finish(result, kMinWarning);
}

void CDS_Grid::GetDiskMax(RValue* result, double cx, double cy, double r) const
{
    Best best(1);
    WalkDisk(this, cx, cy, r, best);
    best.Finish(result, kMaxWarning);
}

void CDS_Grid::GetDiskMin(RValue* result, double cx, double cy, double r) const
{
    Best best(-1);
    WalkDisk(this, cx, cy, r, best);
    best.Finish(result, kDiskMinWarning);
}

void CDS_Grid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           const RValue* value) const
{
    Search s(value, Answer::Exists);
    WalkRect(this, RectSpan(this, x1, y1, x2, y2), s);
    SetRealValue(result, s.found);
}

void CDS_Grid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const
{
    Search s(value, Answer::X);
    WalkRect(this, RectSpan(this, x1, y1, x2, y2), s);
    SetRealValue(result, s.found);
}

void CDS_Grid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const
{
    Search s(value, Answer::Y);
    WalkRect(this, RectSpan(this, x1, y1, x2, y2), s);
    SetRealValue(result, s.found);
}

void CDS_Grid::ValueDiskExists(RValue* result, const RValue* value, double cx, double cy, double r) const
{
    Search s(value, Answer::Exists);
    WalkDisk(this, cx, cy, r, s);
    SetRealValue(result, s.found);
}

void CDS_Grid::ValueDiskX(RValue* result, const RValue* value, double cx, double cy, double r) const
{
    Search s(value, Answer::X);
    WalkDisk(this, cx, cy, r, s);
    SetRealValue(result, s.found);
}

void CDS_Grid::ValueDiskY(RValue* result, const RValue* value, double cx, double cy, double r) const
{
    Search s(value, Answer::Y);
    WalkDisk(this, cx, cy, r, s);
    SetRealValue(result, s.found);
}

void CDS_Grid::Shuffle()
{
    if (m_cells == nullptr) return;
    // Eight rounds per cell, so a 3x2 grid gets 48. Two draws of the same cell use up a round
    // without a swap.
    const int64_t times = int64_t(m_width) * m_height * 8;
    for (int64_t i = 0; i < times; ++i)
    {
        const int32_t x1 = int32_t(Random_Int(m_width)), x2 = int32_t(Random_Int(m_width));
        const int32_t y1 = int32_t(Random_Int(m_height)), y2 = int32_t(Random_Int(m_height));
        // Cells of one grid swap as they are: the same holder keeps both.
        if (x1 != x2 || y1 != y2) std::swap(*Cell(x1, y1), *Cell(x2, y2));
    }
}

void CDS_Grid::Sort(int32_t column, bool ascending)
{
    // The null test matters besides the range test, because a grid without cells can still have a
    // positive width.
    if (column < 0 || column >= m_width || m_cells == nullptr) return;
    const int32_t h = m_height;
    auto* order = static_cast<int32_t*>(MEM_ALLOC_NOCLEAR(uint64_t(h) * sizeof(int32_t)));
    for (int32_t i = 0; i < h; ++i)
        order[i] = i;
    SortRows(order, h, this, column, ascending ? 1 : -1);
    const int64_t n = CellCount();
    // Rows are rebuilt from a byte copy, since writing them in place would overwrite rows still
    // needed. order holds each row number once, so each value ends up in exactly one row and
    // nothing has to be freed or stored anew.
    auto* snapshot = static_cast<RValue*>(MEM_ALLOC_NOCLEAR(uint64_t(n) * sizeof(RValue)));
    memcpy(static_cast<void*>(snapshot), m_cells, size_t(n) * sizeof(RValue));
    for (int32_t i = 0; i < h; ++i)
        memcpy(static_cast<void*>(Cell(0, i)), &snapshot[int64_t(order[i]) * m_width],
               size_t(m_width) * sizeof(RValue));
    MEM_FREE(snapshot);
    MEM_FREE(order);
}

// Writes the format number, the sides and then the cells column by column, though memory holds
// them row by row. ReadFromString walks in the same order, so the two loops must change together.
void CDS_Grid::WriteToString(char** out) const
{
    CStream s(0);
    s.WriteInt(603);
    s.WriteInt(m_width);
    s.WriteInt(m_height);
    if (m_cells != nullptr)
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y)
                WriteValue(&s, Cell(x, y));
    *out = DS_StreamToHex(&s);
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHex(text != nullptr ? text : "");
    const int32_t format = s.ReadInt();
    if (format < 601 || format > 603) return false;
    const int32_t width = s.ReadInt();
    const int32_t height = s.ReadInt();
    const int64_t cells = width >= 1 && height >= 1 ? int64_t(width) * height : 0;
    // The fewest bytes one cell can take. A 3x4 grid needs at least 48 bytes left, or 192 in the
    // legacy form, so a short text cannot claim a huge size; the test comes before SetSize, while
    // the old cells still exist.
    const uint64_t least = legacy ? 16 : 4;
    if (cells > DS_GRID_MAX_CELLS || uint64_t(cells) * least > DS_BytesLeft(&s)) return false;
    SetSize(width, height);
    if (m_cells == nullptr) return true;
    // The legacy flag outranks the format number, which selects the value layout only when the
    // flag is off.
    const int32_t layout = legacy ? 1 : format == 601 ? 2 : format == 602 ? 3 : 0;
    RValue value;
    SetUndefined(&value);
    for (int32_t x = 0; x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
        {
            ReadValue(&value, &s, layout);
            // Has to follow ReadValue, since only then is it known whether the value is managed.
            EnsureProxy(&value);
            DS_StoreValue(Cell(x, y), &value, m_proxy);
        }
    FreeValue(&value);
    return true;
}

namespace
{
CDS_Grid* LiveGrid(int32_t id)
{
    return g_DsGrids.Get(id);
}
} // namespace

// The flag governs only the reports; the id and the bounds are tested either way.
void DsGrid_Set(int32_t id, int32_t x, int32_t y, const RValue* value)
{
    CDS_Grid* grid = LiveGrid(id);
    if (grid == nullptr)
    {
        if (g_DsGridChecking) ReportScriptError("Data structure with index does not exist.");
        return;
    }
    if (!grid->Inside(x, y))
    {
        if (g_DsGridChecking)
            Log("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y, grid->m_width,
                grid->m_height);
        return;
    }
    grid->SetCell(x, y, value);
}

void DsGrid_Get(RValue* result, int32_t id, int32_t x, int32_t y)
{
    CDS_Grid* grid = LiveGrid(id);
    if (grid == nullptr)
    {
        if (g_DsGridChecking) ReportScriptError("Data structure with index does not exist.");
        // The result's old content is released before it is marked undefined.
        FreeValue(result);
        SetUndefined(result);
        return;
    }
    if (!grid->Inside(x, y))
    {
        if (g_DsGridChecking)
            Log("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", id, x, y, grid->m_width,
                grid->m_height);
        FreeValue(result);
        SetUndefined(result);
        return;
    }
    AssignValue(result, grid->Cell(x, y));
}
