/*
 * Checks the point-in-shape and rectangle-in-shape built-ins by calling them through the game
 * table, the way a script's call would reach them, rather than through their C++ names. One table
 * of cases holds a row name, arguments and the expected answer; a loop looks up each routine,
 * calls it through the test kit and compares both the kind and the number. A second test shows
 * that coordinates are compared as floats, and calls one triangle function directly with collapsed
 * input. The cases share no state, so their order does not matter.
 */
#include "Files/Function/Function_Geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_TestKit.h"

using fnkit::Arg;
using fnkit::Call;

namespace
{
// The routine of a row of the game table.
TRoutine GameRow(const char* name)
{
    // Game_BuiltinRows hands back the table and writes its length here, so the scan is bounded by
    // that count and needs no end marker. The first row with an equal name wins.
    int32_t count = 0;
    const BuiltinTableRow* rows = Game_BuiltinRows(&count);
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(rows[i].name, name) == 0)
            return rows[i].function;
    // A name that is not in the table gives null, which the table test checks before it calls.
    return nullptr;
}
} // namespace

// The answers of the rectangle rows are 0 for apart, 1 for wholly inside and 2 for a partial
// meeting, an enclosure included. The triangle counts the two edges that leave its first vertex
// and leaves out the third: (2, 0) gives 1 but (2, 2) gives 0. The second vertex (4, 0) lies on
// that third edge too, so it gives 0.
TEST(GeometryBuiltins, TheRowsAnswerTheEdgeCases)
{
    struct Case
    {
        // The name is both the key for the table lookup and the first half of the trace text.
        const char* name;
        // The lists differ in length by built-in, from five numbers for point_in_circle to ten for
        // rectangle_in_triangle, hence a vector.
        std::vector<double> args;
        double expected;
        const char* what;
    };
    // The triangle (0, 0), (4, 0), (0, 4): its denominator is a power of two, so the edge from the
    // second to the third vertex is met exactly.
    const Case cases[] = {
        {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, 1, "inside"},
        {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0, "not normalised"},
        {"point_in_rectangle", {10, 0, 0, 0, 10, 10}, 1, "on the corner"},
        {"point_in_rectangle", {10.001, 5, 0, 0, 10, 10}, 0, "just outside"},

        {"point_in_triangle", {0, 0, 0, 0, 4, 0, 0, 4}, 1, "the first vertex"},
        {"point_in_triangle", {2, 0, 0, 0, 4, 0, 0, 4}, 1, "on an edge from the first vertex"},
        {"point_in_triangle", {0, 2, 0, 0, 4, 0, 0, 4}, 1, "on the other edge from the first vertex"},
        {"point_in_triangle", {2, 2, 0, 0, 4, 0, 0, 4}, 0, "midpoint of the edge from the second to the third"},
        {"point_in_triangle", {1, 1, 0, 0, 4, 0, 0, 4}, 1, "inside"},
        {"point_in_triangle", {1, 1, 0, 0, 0, 4, 4, 0}, 1, "the other winding"},
        {"point_in_triangle", {-1, 1, 0, 0, 4, 0, 0, 4}, 0, "outside"},
        {"point_in_triangle", {4, 0, 0, 0, 4, 0, 0, 4}, 0, "the second vertex"},

        {"point_in_circle", {3, 4, 0, 0, 5}, 1, "exactly on the circle"},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, 0, "just outside"},
        {"point_in_circle", {7, 7, 7, 7, 0}, 1, "the centre of a circle of radius 0"},
        {"point_in_circle", {1, 1, 1, 0, -1}, 0, "a negative radius holds nothing"},

        {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1, "itself"},
        {"rectangle_in_rectangle", {10, 10, 0, 0, 0, 0, 10, 10}, 1, "itself given backwards: normalised"},
        {"rectangle_in_rectangle", {2, 2, 4, 4, 0, 0, 10, 10}, 1, "inside"},
        {"rectangle_in_rectangle", {10, 0, 20, 10, 0, 0, 10, 10}, 2, "sharing one edge"},
        {"rectangle_in_rectangle", {10, 10, 20, 20, 0, 0, 10, 10}, 2, "sharing one corner"},
        {"rectangle_in_rectangle", {5, 5, 15, 15, 0, 0, 10, 10}, 2, "overlapping"},
        {"rectangle_in_rectangle", {-5, 2, 15, 4, 0, 0, 10, 10}, 2, "crossing with no corner inside either"},
        {"rectangle_in_rectangle", {11, 0, 20, 10, 0, 0, 10, 10}, 0, "separated"},
        {"rectangle_in_rectangle", {0, 11, 10, 20, 0, 0, 10, 10}, 0, "separated below"},
        {"rectangle_in_rectangle", {-5, -5, 15, 15, 0, 0, 10, 10}, 2, "enclosing the destination"},

        {"rectangle_in_triangle", {1, 1, 1.5, 1.5, 0, 0, 4, 0, 0, 4}, 1, "inside"},
        {"rectangle_in_triangle", {0, 0, -2, -2, 0, 0, 4, 0, 0, 4}, 2, "a corner at the first vertex"},
        {"rectangle_in_triangle", {1, 1, 3, 3, 0, 0, 4, 0, 0, 4}, 2, "some corners inside"},
        {"rectangle_in_triangle", {2, 2, 3, 3, 0, 0, 4, 0, 0, 4}, 0, "touching only the far edge"},
        {"rectangle_in_triangle", {-1, -1, 5, 5, 0, 0, 4, 0, 0, 4}, 2, "enclosing the triangle"},
        {"rectangle_in_triangle", {1, -1, 2, 5, 0, 0, 4, 0, 0, 4}, 2, "crossing with no corner inside"},
        {"rectangle_in_triangle", {5, 5, 6, 6, 0, 0, 4, 0, 0, 4}, 0, "apart on the far side"},
        {"rectangle_in_triangle", {-3, 1, -1, 2, 0, 0, 4, 0, 0, 4}, 0, "apart on an axis"},
        {"rectangle_in_triangle", {0, -2, 1, 0, 0, 0, 4, 0, 0, 4}, 2, "a corner on an edge from the first vertex"},

        {"rectangle_in_circle", {-3, -4, 3, 4, 0, 0, 5}, 1, "every corner on the circle"},
        {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1, "inside"},
        {"rectangle_in_circle", {0, 0, 10, 10, 0, 0, 5}, 2, "the centre on a corner"},
        {"rectangle_in_circle", {-10, -10, 10, 10, 0, 0, 5}, 2, "enclosing the circle"},
        {"rectangle_in_circle", {5, -1, 6, 1, 0, 0, 5}, 2, "touching at one point"},
        {"rectangle_in_circle", {6, 6, 8, 8, 0, 0, 5}, 0, "apart"},
        {"rectangle_in_circle", {4, 4, 8, 8, 0, 0, 5}, 0, "the nearest corner just outside"},
        // Not normalised: the clamp pins the nearest point to the second corner.
        {"rectangle_in_circle", {3, 3, -3, -3, 0, 0, 1}, 0, "given backwards"},
    };
    for (const Case& c : cases)
    {
        // Many cases share one name, so the trace adds the description to tell which one failed.
        SCOPED_TRACE(std::string(c.name) + ": " + c.what);
        const TRoutine f = GameRow(c.name);
        // A missing row ends the whole test here, because calling a null routine would crash.
        ASSERT_NE(f, nullptr);
        // The iterator pair builds one Arg from each double, so the routine receives all its
        // arguments as reals.
        const fnkit::Result r = Call(f, std::vector<Arg>(c.args.begin(), c.args.end()));
        EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
        // The expected answers are the small whole numbers 0, 1 and 2, which a double holds
        // exactly, so no tolerance is needed.
        EXPECT_EQ(r.real, c.expected);
    }
}

TEST(GeometryBuiltins, ArithmeticIsInSinglePrecision)
{
    // 16777217 is not a float: read as one it is 16777216, on the rectangle's edge.
    const fnkit::Result r = Call(GameRow("point_in_rectangle"), {16777217.0, 0.0, 0.0, 0.0, 16777216.0, 1.0});
    // Compared as doubles, 16777217 would lie beyond the right edge at 16777216 and the answer
    // would be 0.
    EXPECT_EQ(r.real, 1.0);
    // A degenerate triangle gives whatever the comparisons give, but never throws or traps.
    PointInTriangle(1, 1, 0, 0, 1, 1, 2, 2);
}
