// Data structures seen from outside: a kit game on the real executable builds nested maps and
// lists, walks a map by its keys, writes and reads their texts and prints what it finds.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(E2EDataStructures, NestedMapsAndListsAreWalkedWrittenAndRead)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    kit::GameBuilder g;
    g.setup.general.displayName = "Data Structures";
    std::string code;
    // The map m is created before inner, so inner has the id 1 that the check of "read inner"
    // expects.
    code += Set("m", Call("ds_map_create", {})) + Set("inner", Call("ds_map_create", {}));
    code += Do("ds_map_add", {Read("inner"), Text("x"), Number(5)});
    code += Set("l", Call("ds_list_create", {}));
    code += Do("ds_list_add", {Read("l"), Number(3), Number(1), Number(2)});
    // The 1 asks for ascending order: 3, 1, 2 becomes 1, 2, 3, so index 0 holds 1 and index 2
    // holds 3.
    code += Do("ds_list_sort", {Read("l"), Number(1)});
    // Unlike a plain ds_map_add, these two calls tie the nested map and list to m, so that
    // destroying m destroys them too. The ds_exists lines at the end depend on this.
    code += Do("ds_map_add_map", {Read("m"), Text("inner"), Read("inner")});
    code += Do("ds_map_add_list", {Read("m"), Text("list"), Read("l")});
    code += Do("ds_map_add", {Read("m"), Text("name"), Text("loom")});
    code += Show("size", Call("ds_map_size", {Read("m")}));
    code += Set("k", Call("ds_map_find_first", {Read("m")}));
    // Four rounds for three keys: the last one prints what the walk gives after the final key,
    // which is undefined.
    for (int i = 0; i < 4; ++i)
        code += Show("key", Read("k")) + Set("k", Call("ds_map_find_next", {Read("m"), Read("k")}));
    // The inner lookup returns the nested map's id, and the outer lookup uses that id as its map.
    code += Show("x", Call("ds_map_find_value", {Call("ds_map_find_value", {Read("m"), Text("inner")}), Text("x")}));
    code += Show("list0", Call("ds_list_find_value", {Call("ds_map_find_value", {Read("m"), Text("list")}), Number(0)}));
    code += Set("text", Call("ds_map_write", {Read("m")}));
    code += Set("m2", Call("ds_map_create", {})) + Do("ds_map_read", {Read("m2"), Read("text")});
    code += Show("read name", Call("ds_map_find_value", {Read("m2"), Text("name")}));
    code += Show("read inner", Call("ds_map_find_value", {Read("m2"), Text("inner")}));
    code += Set("l2", Call("ds_list_create", {}));
    // The list is copied through its text while it still exists; destroying m below takes the
    // original with it.
    code += Do("ds_list_read", {Read("l2"), Call("ds_list_write", {Read("l")})});
    code += Show("list2", Call("ds_list_find_value", {Read("l2"), Number(2)}));
    code += Do("ds_map_destroy", {Read("m")});
    // The second argument of ds_exists names the kind of structure, 1 for a map and 2 for a list,
    // because ids are counted separately for each kind.
    code += Show("inner exists", Call("ds_exists", {Read("inner"), Number(1)}));
    code += Show("list exists", Call("ds_exists", {Read("l"), Number(2)}));
    code += Do("game_end", {});
    const int obj = g.Object("obj_ds");
    g.Event(obj, kCreate, 0, g.Code("ds_create", code));
    g.Place(g.Room(kit::RoomInfo{}), obj);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Exit e = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 0) << Describe(e);
    std::vector<std::string> said = Said(e.output);
    // The checks below index up to 11, so a wrong count must stop the test here. The twelve lines
    // are the size, four keys and seven single results.
    ASSERT_EQ(said.size(), 12u) << Describe(e);
    EXPECT_EQ(said[0], "size 3");
    // The walk meets every key once, in the map's own order, and then runs out.
    std::vector<std::string> keys(said.begin() + 1, said.begin() + 4);
    // Sorting frees the check from the map's own order, which scripts cannot rely on.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"key inner", "key list", "key name"}));
    EXPECT_EQ(said[4], "key undefined");
    EXPECT_EQ(said[5], "x 5");
    EXPECT_EQ(said[6], "list0 1");
    EXPECT_EQ(said[7], "read name loom");
    EXPECT_EQ(said[8], "read inner 1"); // the nested map's id, read back as a plain number
    EXPECT_EQ(said[9], "list2 3");
    EXPECT_EQ(said[10], "inner exists 0");
    EXPECT_EQ(said[11], "list exists 0");
}
} // namespace
