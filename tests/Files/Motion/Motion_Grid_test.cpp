// Motion-planning grids: cells, rectangles and the shortest path, checked against an independent
// breadth-first search.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Error.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Path/Path_Class.h"
#include "Files/Support/Support_DS_Grid.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
class GridTest : public ::testing::Test
{
  protected:
    // Tests count on ids starting at 0, so no grid may be left over from the one before.
    void TearDown() override { Grid_FreeAll(); }
    // The path's points as (x, y) pairs.
    static std::vector<std::pair<int, int>> PointsOf(const CPath& path)
    {
        std::vector<std::pair<int, int>> out;
        for (int32_t i = 0; i < path.GetNumber(); ++i)
            out.emplace_back(int(path.GetPoint(i).x), int(path.GetPoint(i).y));
        return out;
    }
    // Takes a plain function pointer, so the lambdas passed in cannot capture anything. An empty
    // result means that nothing was thrown.
    static std::string Error(void (*call)())
    {
        try
        {
            call();
        }
        catch (const ZVLCXException& e)
        {
            return e.Text();
        }
        return "";
    }
};

using Points = std::vector<std::pair<int, int>>;

// The grid's distances from a start cell by plain breadth-first search over free cells, with
// diagonal steps only between two free side cells; -1 where unreachable.
std::vector<int> Distances(const std::vector<int>& blocked, int w, int h, int start, bool diagonal)
{
    // -1 also marks a cell as not yet visited during the search.
    std::vector<int> d(blocked.size(), -1);
    std::deque<int> queue{start};
    d[start] = 0;
    // Cells are numbered column by column, x * h + y, and c / h and c % h undo that.
    auto freeAt = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && !blocked[x * h + y]; };
    while (!queue.empty())
    {
        const int c = queue.front();
        queue.pop_front();
        const int x = c / h, y = c % h;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
            {
                if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0)) continue;
                if (!freeAt(x + dx, y + dy)) continue;
                // A diagonal step from (0, 0) to (1, 1) needs both (1, 0) and (0, 1) free, so
                // paths do not cut corners.
                if (dx != 0 && dy != 0 && (!freeAt(x + dx, y) || !freeAt(x, y + dy))) continue;
                const int n = (x + dx) * h + y + dy;
                // The queue yields cells in order of distance, so the first visit already has the
                // shortest one.
                if (d[n] != -1) continue;
                d[n] = d[c] + 1;
                queue.push_back(n);
            }
    }
    return d;
}
} // namespace

TEST_F(GridTest, ThePathCasesAsOneTable)
{
    // Blocked cells are given as column and row, start and goal in pixels, on a 3 by 3 grid of
    // 10-pixel cells.
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> blocked; // cells
        int xs, ys, xg, yg;
        bool diagonal;
        bool found;
        Points points;
    };
    // In the first row both pixels fall into cell (0, 0), and the path is just those two points.
    // The row without diagonals has six equally short routes; the expected one goes down first, so
    // it pins the choice between ties. In the row above the grid, y -1 divided by 10 truncates to
    // row 0, so the range must be checked before relying on the division.
    const std::vector<Case> cases = {
        {"start is goal", {}, 3, 4, 7, 8, false, true, {{3, 4}, {7, 8}}},
        {"3 by 3 without diagonals", {}, 5, 5, 25, 25, false, true, {{5, 5}, {5, 15}, {5, 25}, {15, 25}, {25, 25}}},
        {"3 by 3 with diagonals", {}, 5, 5, 25, 25, true, true, {{5, 5}, {15, 15}, {25, 25}}},
        {"no diagonal between blocked sides", {{1, 0}, {0, 1}}, 5, 5, 15, 15, true, false, {}},
        {"around one blocked side", {{1, 0}}, 5, 5, 15, 15, true, true, {{5, 5}, {5, 15}, {15, 15}}},
        {"a blocked goal", {{2, 2}}, 5, 5, 25, 25, true, false, {}},
        {"a goal one pixel right of the grid", {}, 5, 5, 30, 5, true, false, {}},
        {"a start above the grid", {}, 5, -1, 25, 5, true, false, {}},
        {"a walled-off goal", {{1, 0}, {1, 1}, {1, 2}}, 5, 5, 25, 5, true, false, {}},
    };
    for (const Case& c : cases)
    {
        const int32_t id = Grid_Create(0, 0, 3, 3, 10, 10);
        // Every round destroys its grid at the end, so the id is 0 again.
        ASSERT_EQ(id, 0) << c.what;
        for (auto [h, v] : c.blocked)
            Grid_AddCell(id, h, v);
        CPath path;
        path.AddPoint(99, 99, 1); // cleared by a found path
        EXPECT_EQ(Grid_Path(id, &path, c.xs, c.ys, c.xg, c.yg, c.diagonal), c.found) << c.what;
        if (c.found)
        {
            EXPECT_EQ(PointsOf(path), c.points) << c.what;
        }
        // Only 0 and -1 are left after a search.
        for (int h = 0; h < 3; ++h)
            for (int v = 0; v < 3; ++v)
            {
                // Checked after failed searches too, since they must leave the grid as tidy as
                // successful ones.
                const int32_t cell = Grid_GetCell(id, h, v);
                EXPECT_TRUE(cell == 0 || cell == -1) << c.what << " " << cell;
            }
        Grid_Destroy(id);
    }
}

TEST_F(GridTest, CreationRefusesSizesThatCannotWorkAndReusesIds)
{
    // The last two sizes are about overflow: 65536 * 65536 wraps to 0 in 32 bits, and 46341
    // squared is 2147488281, just above the largest int32_t.
    for (auto [hc, vc, cw, ch] : std::vector<std::array<int32_t, 4>>{
             {0, 3, 1, 1}, {3, -1, 1, 1}, {3, 3, 0, 1}, {3, 3, 1, -5}, {65536, 65536, 1, 1}, {46341, 46341, 1, 1}})
        EXPECT_EQ(Grid_Create(0, 0, hc, vc, cw, ch), -1) << hc << "x" << vc << " cells of " << cw << "x" << ch;
    EXPECT_EQ(Grid_Create(0, 0, 2, 2, 8, 8), 0);
    EXPECT_EQ(Grid_Create(0, 0, 2, 2, 8, 8), 1);
    Grid_Destroy(0);
    Grid_Destroy(0);
    Grid_Destroy(57); // ignored
    // Grid 1 is the one left; destroying grid 0 twice must not count twice.
    EXPECT_EQ(Grid_CountLive(), 1);
    EXPECT_EQ(Grid_Create(0, 0, 2, 2, 8, 8), 0);
    // Cells outside the grid and unknown ids read as -1, the same value as a blocked cell, so
    // callers cannot tell them apart by it.
    EXPECT_EQ(Grid_GetCell(0, 2, 0), -1);
    EXPECT_EQ(Grid_GetCell(9, 0, 0), -1);
    EXPECT_EQ(Grid_GetCell(0, 1, 1), 0);
}

TEST_F(GridTest, RectanglesCoverTheSameCellsWhicheverCornerComesFirst)
{
    // The left edge is negative, so the conversion to cells has to subtract the origin before
    // dividing.
    const int32_t a = Grid_Create(-20, 10, 8, 6, 10, 10);
    const int32_t b = Grid_Create(-20, 10, 8, 6, 10, 10);
    Grid_AddRectangle(a, -15, 14, 31, 38);
    Grid_AddRectangle(b, 31, 38, -15, 14);
    std::vector<int> blocked;
    for (int h = 0; h < 8; ++h)
        for (int v = 0; v < 6; ++v)
        {
            EXPECT_EQ(Grid_GetCell(a, h, v), Grid_GetCell(b, h, v)) << h << "," << v;
            // Packs column and row into one number, unique because rows stay below 10. The
            // expected list is built in the same order, so the two compare directly.
            if (Grid_GetCell(a, h, v) == -1) blocked.push_back(h * 10 + v);
        }
    // Columns (-15 + 20) / 10 = 0 to (31 + 20) / 10 = 5; rows (14 - 10) / 10 = 0 to 2.
    std::vector<int> expect;
    for (int h = 0; h <= 5; ++h)
        for (int v = 0; v <= 2; ++v)
            expect.push_back(h * 10 + v);
    EXPECT_EQ(blocked, expect);
    // Both corners lie outside the grid and are clipped. x 0 falls into column (0 + 20) / 10 = 2,
    // so columns 0 and 1 stay blocked.
    Grid_ClearRectangle(a, 0, 0, 1000, 1000);
    EXPECT_EQ(Grid_GetCell(a, 5, 2), 0);
    EXPECT_EQ(Grid_GetCell(a, 0, 0), -1); // left of x 0 stays
    Grid_ClearAll(b);
    EXPECT_EQ(Grid_GetCell(b, 0, 0), 0);
}

TEST_F(GridTest, PathsMatchAnIndependentSearchOnRandomGrids)
{
    std::mt19937 random(5109);
    // Width and height differ, so swapped columns and rows would show up.
    constexpr int W = 23, H = 17, S = 8;
    for (int round = 0; round < 40; ++round)
    {
        const bool diagonal = round % 2 == 1;
        const int32_t id = Grid_Create(4, 6, W, H, S, S);
        std::vector<int> blocked(W * H);
        // Blocks about 30 cells in 100, which leaves both reachable and unreachable pairs likely.
        for (int c = 0; c < W * H; ++c)
            if (random() % 100 < 30)
            {
                blocked[c] = 1;
                Grid_AddCell(id, c / H, c % H);
            }
        for (int pair = 0; pair < 10; ++pair)
        {
            const int s = int(random() % (W * H)), g = int(random() % (W * H));
            // The reference search does not test its own start cell, so pairs with a blocked end
            // are left out here; a blocked goal has its own case in the table.
            if (blocked[s] || blocked[g]) continue;
            const std::vector<int> d = Distances(blocked, W, H, s, diagonal);
            // Centre of a cell in pixels, from the origin (4, 6): cell 0 gives (8, 10).
            auto centre = [&](int c, int* x, int* y) {
                *x = 4 + (c / H) * S + S / 2;
                *y = 6 + (c % H) * S + S / 2;
            };
            int xs, ys, xg, yg;
            centre(s, &xs, &ys);
            centre(g, &xg, &yg);
            CPath path;
            // The ends are moved off centre by up to 3 pixels. A cell reaches from 4 below its
            // centre to 3 above, so they stay in their cells and the result must not change.
            const bool found = Grid_Path(id, &path, xs - 1, ys + 2, xg + 1, yg - 3, diagonal);
            ASSERT_EQ(found, d[g] != -1) << round << " " << s << "->" << g;
            if (!found) continue;
            const Points p = PointsOf(path);
            // A path has one point more than steps. When start and goal share a cell it still has
            // two points, although the distance is 0.
            ASSERT_EQ(int(p.size()) - 1, s == g ? 1 : d[g]) << round;
            // Every point on a free cell, every step one cell apart, no corner cut.
            int prev = -1;
            for (size_t i = 0; i < p.size(); ++i)
            {
                // Turns a point back into its cell number; the division drops the offset within
                // the cell.
                const int c = (p[i].first - 4) / S * H + (p[i].second - 6) / S;
                ASSERT_FALSE(blocked[c]);
                if (prev != -1 && !(i == p.size() - 1 && s == g))
                {
                    const int dx = c / H - prev / H, dy = c % H - prev % H;
                    // Without diagonals the sum may be at most 1. With them it may be 2, which
                    // would also let a jump of two cells through, so the next check limits both
                    // directions.
                    ASSERT_LE(std::abs(dx) + std::abs(dy), diagonal ? 2 : 1) << round;
                    ASSERT_TRUE(std::abs(dx) <= 1 && std::abs(dy) <= 1);
                    if (dx != 0 && dy != 0)
                    {
                        // For a diagonal step these are the two side cells, which must both be
                        // free.
                        EXPECT_FALSE(blocked[(prev / H + dx) * H + prev % H]);
                        EXPECT_FALSE(blocked[(prev / H) * H + prev % H + dy]);
                    }
                }
                prev = c;
            }
            // The next pair searches the same grid, so traces of this search would falsify it.
            for (int c = 0; c < W * H; ++c)
                ASSERT_EQ(Grid_GetCell(id, c / H, c % H), blocked[c] ? -1 : 0);
        }
        Grid_Destroy(id);
    }
}

TEST_F(GridTest, CopyingIntoADsGridChecksBothIdsAndTheSize)
{
    const int32_t id = Grid_Create(0, 0, 3, 2, 4, 4);
    Grid_AddCell(id, 2, 1);
    // Static because the lambdas below must not capture.
    static int32_t same, other, grid;
    grid = id;
    same = DS_CreateGrid(3, 2);
    // The same six cells with the sides swapped, so comparing the cell count alone would not catch
    // it.
    other = DS_CreateGrid(2, 3);
    EXPECT_EQ(Error([] { Grid_ToDsGrid(grid, 9999); }), "Invalid source or destination grid");
    EXPECT_EQ(Error([] { Grid_ToDsGrid(77, same); }), "Invalid source or destination grid");
    EXPECT_EQ(Error([] { Grid_ToDsGrid(grid, other); }), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    EXPECT_EQ(Error([] { Grid_ToDsGrid(grid, same); }), "");
    int32_t count = 0;
    CDS_Grid* ds = DS_GetGridTable(&count)[same];
    // Blocked cells arrive as -1 and free ones as 0, stored as reals.
    EXPECT_EQ(ds->Cell(2, 1)->val, -1.0);
    EXPECT_EQ(ds->Cell(1, 1)->val, 0.0);
    // The built-in registered with one argument reads no second one it was not given.
    RValue result;
    // Exactly one element, so reading a second argument would run past the array. The missing id
    // must be reported as an invalid grid.
    RValue args[1];
    SetRealValue(&args[0], double(grid));
    static RValue* argsRef = args;
    (void)result;
    EXPECT_EQ(Error([] {
                  RValue r;
                  F_MpGridToDsGrid(r, nullptr, nullptr, 1, argsRef);
              }),
              "Invalid source or destination grid");
    // The fixture frees the motion grids but not these, so the test does it.
    DS_DestroyAll();
}
