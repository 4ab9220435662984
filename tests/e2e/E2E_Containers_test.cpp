// Stacks, queues, priority queues, grids and arrays seen from outside: a kit game on the real
// executable fills each from its scripts, writes and reads their texts and prints what they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Number;
using e2e::Said;
using e2e::Show;
using e2e::Text;
using e2e::Read;
using e2e::Call;
using e2e::Do;
using e2e::Set;
constexpr int kCreate = 0;

TEST(E2EContainers, StacksQueuesPrioritiesGridsAndArraysHoldWhatScriptsPutThere)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    kit::GameBuilder g;
    g.setup.general.displayName = "Containers";
    // All the steps go into one script, so the printed lines come in the order in which they are
    // added here.
    std::string code;
    // Stack: last in, first out; its text read into a second stack.
    code += Set("s", Call("ds_stack_create", {}));
    // The arguments are pushed from left to right, which leaves 3 on top. The pop takes it, and
    // "two" is the new top when the stack is written out.
    code += Do("ds_stack_push", {Read("s"), Number(1), Text("two"), Number(3)});
    code += Show("pop", Call("ds_stack_pop", {Read("s")}));
    code += Set("s2", Call("ds_stack_create", {}));
    // Finding "two" on top of the second stack shows that the text keeps the order as well as the
    // values, and that numbers and strings can be mixed.
    code += Do("ds_stack_read", {Read("s2"), Call("ds_stack_write", {Read("s")})});
    code += Show("top", Call("ds_stack_top", {Read("s2")}));
    // Queue: first in, first out.
    code += Set("q", Call("ds_queue_create", {}));
    // Removing "a" leaves "b" and "c", hence size 2 with "c" at the tail.
    code += Do("ds_queue_enqueue", {Read("q"), Text("a"), Text("b"), Text("c")});
    code += Show("dequeue", Call("ds_queue_dequeue", {Read("q")}));
    code += Show("queue size", Call("ds_queue_size", {Read("q")}));
    code += Show("tail", Call("ds_queue_tail", {Read("q")}));
    // Priority: the lowest and the highest.
    code += Set("p", Call("ds_priority_create", {}));
    // Each value comes before its priority. They are added as 1, 9, 5, so neither end can be found
    // from the order of insertion alone.
    code += Do("ds_priority_add", {Read("p"), Text("low"), Number(1)});
    code += Do("ds_priority_add", {Read("p"), Text("high"), Number(9)});
    code += Do("ds_priority_add", {Read("p"), Text("mid"), Number(5)});
    code += Show("min", Call("ds_priority_delete_min", {Read("p")}));
    // delete_min has taken "low" out; find_max returns "high" and leaves it in the queue.
    code += Show("max", Call("ds_priority_find_max", {Read("p")}));
    // Grid: a region, a disk and the sum; a text read into another grid.
    code += Set("g", Call("ds_grid_create", {Number(4), Number(3)}));
    // The region's corners are inclusive: columns 0 to 3 and rows 0 to 2 cover all 12 cells, which
    // gives a sum of 12.
    code += Do("ds_grid_set_region", {Read("g"), Number(0), Number(0), Number(3), Number(2), Number(1)});
    // A disk of radius 1 around (1, 1) covers the centre and its four direct neighbours. Adding 10
    // to these five cells raises the sum from 12 to 62 and the centre to 11.
    code += Do("ds_grid_add_disk", {Read("g"), Number(1), Number(1), Number(1), Number(10)});
    code += Show("grid sum", Call("ds_grid_get_sum", {Read("g"), Number(0), Number(0), Number(3), Number(2)}));
    // The second grid starts as 1 x 1, so the width of 4 printed later shows that reading a text
    // also resizes the grid.
    code += Set("g2", Call("ds_grid_create", {Number(1), Number(1)}));
    code += Do("ds_grid_read", {Read("g2"), Call("ds_grid_write", {Read("g")})});
    code += Show("grid cell", Call("ds_grid_get", {Read("g2"), Number(1), Number(1)}));
    code += Show("grid width", Call("ds_grid_width", {Read("g2")}));
    // Arrays: pushed, sorted and inserted into.
    code += Set("a", Call("array_create", {Number(0)}));
    code += Do("array_push", {Read("a"), Number(3), Number(1), Number(2)});
    // The 1 goes through bool() so that the sort receives a boolean, here meaning ascending: 3, 1,
    // 2 becomes 1, 2, 3. Inserting 0 at index 0 then gives 0, 1, 2, 3.
    code += Do("array_sort", {Read("a"), Call("bool", {Number(1)})});
    code += Do("array_insert", {Read("a"), Number(0), Number(0)});
    code += Show("array", Read("a"));
    code += Show("array length", Call("array_length", {Read("a")}));
    code += Show("typeof", Call("typeof", {Read("a")}));
    // Y grows downwards, so the point (0, -5) is straight up from the origin, at 90 degrees.
    code += Show("direction", Call("point_direction", {Number(0), Number(0), Number(0), Number(-5)}));
    code += Do("game_end", {});
    const int obj = g.Object("obj_containers");
    g.Event(obj, kCreate, 0, g.Code("containers_create", code));
    g.Place(g.Room(kit::RoomInfo{}), obj);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Exit e = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    const std::vector<std::string> said = Said(e.output);
    const std::vector<std::string> expected = {
        "pop 3",           "top two",      "dequeue a",    "queue size 2",   "tail c",
        "min low",         "max high",     "grid sum 62",  "grid cell 11",   "grid width 4",
        "array [ 0,1,2,3 ]", "array length 4", "typeof array", "direction 90",
    };
    // Comparing the whole list also catches extra, missing or reordered lines.
    EXPECT_EQ(said, expected) << Describe(e);
}
} // namespace
