// A kit game run by the real executable that finds its assets by name, gives an object another
// sprite and parent, duplicates a room and goes to it, and calls a script by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Describe;
using e2e::Do;
using e2e::Exit;
using e2e::Join;
using e2e::Number;
using e2e::Play;
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::Show;
using e2e::Text;
using kit::GameBuilder;
using kit::RoomInfo;

// Builds a small game in memory, runs it in the real executable and compares the lines it logs, in
// order, with a fixed list. The helpers return assembly text, which the test joins into the create
// event of a control object in the first room. That event queries assets, edits an object, calls a
// script and ends by going to a copy of the second room. Instances created there show whether the
// edits and the copy took effect, and the last of them ends the game with status 4.
constexpr int kCreate = 0;

class E2EResources : public e2e::DisplayTest
{
};

std::string IndexOf(const std::string& name)
{
    return Call("asset_get_index", {Text(name)});
}

// self.name[index] = value
std::string SetElement(const std::string& name, int index, double value)
{
    // The value is pushed before the index, so the index is on top of the stack when the array pop
    // runs.
    return Number(value) + "push.i " + std::to_string(index) + "\npop.v.v self." + name + "[]\n";
}

TEST_F(E2EResources, AssetsByNameObjectEditsARoomCopyAndScriptsById)
{
    GameBuilder g;
    g.setup.general.displayName = "Resources";
    e2e::AddWhiteSprite(g, "spr_a");
    e2e::AddWhiteSprite(g, "spr_b");
    // Moves the second sprite's texture entry to page 1, apart from the first sprite's.
    g.setup.texturePages[1].page = 1;

    // The script gives its argument count x 1000 plus its first two arguments.
    const int join = g.Code("gml_Script_scr_join", "push.v builtin.argument_count\npush.d 1000\nconv.d.v\nmul.v.v\n"
                                                   "push.v arg.argument0\nadd.v.v\npush.v arg.argument1\nadd.v.v\n"
                                                   "ret.v\n");
    g.setup.scripts.push_back(kit::ScriptInfo{"scr_join", join, false, false});

    const int base = g.Object("obj_base");
    const int other = g.Object("obj_other");
    // Starts with obj_base as parent and sprite 0, so the later edits to obj_other and spr_b, both
    // index 1, change something visible.
    const int child = g.Object("obj_child", false, base);
    const int control = g.Object("obj_control");
    const int last = g.Object("obj_last");
    g.setup.objects[size_t(child)].sprite = 0;
    g.Event(base, kCreate, 0, g.Say("base_create", {"@base create"}));
    g.Event(other, kCreate, 0, g.Code("other_create", Show("other create sprite", Read("sprite_index")) + "exit.i\n"));
    g.Event(last, kCreate, 0,
            g.Code("last_create", Show("room", Call("room_get_name", {"push.v builtin.room\n"})) + Number(4) +
                                      "call.i game_end 1\npopz.v\nexit.i\n"));

    // The object edits must come before the room change, since the child's instance is created
    // only in the copy. With offset 1 the script gets 20 and 30, so 2 x 1000 + 50 = 2050; without
    // it, three arguments give 3000 + 10 + 20 = 3030.
    const std::string work =
        Show("spr", IndexOf("spr_b")) + Show("type", Call("asset_get_type", {Text("rm_second")})) +
        Show("script type", Call("asset_get_type", {Text("scr_join")})) +
        Show("missing", IndexOf("no_such_asset")) + Set("child", IndexOf("obj_child")) +
        Do("object_set_sprite", {Read("child"), IndexOf("spr_b")}) +
        Do("object_set_parent", {Read("child"), IndexOf("obj_other")}) +
        Show("sprite", Call("object_get_sprite", {Read("child")})) +
        Show("parent", Call("object_get_parent", {Read("child")})) +
        Show("ancestor", Call("object_is_ancestor", {Read("child"), IndexOf("obj_base")})) +
        SetElement("arr", 0, 10) + SetElement("arr", 1, 20) + SetElement("arr", 2, 30) +
        Show("ext", Call("script_execute_ext", {IndexOf("scr_join"), Read("arr"), Number(1)})) +
        Show("ext all", Call("script_execute_ext", {IndexOf("scr_join"), Read("arr")})) +
        Show("exec", Call("script_execute", {IndexOf("scr_join"), Number(3), Number(4)})) +
        Set("dup", Call("room_duplicate", {IndexOf("rm_second")})) + Show("dup", Read("dup")) +
        Do("room_goto", {Read("dup")}) + "exit.i\n";
    g.Event(control, kCreate, 0, g.Code("control_create", work));

    RoomInfo start;
    start.name = "rm_start";
    const int first = g.Room(start);
    g.Place(first, control);
    RoomInfo second;
    second.name = "rm_second";
    const int copied = g.Room(second);
    // The child stands before obj_last, so its create line is expected before the room name and
    // the game's end.
    g.Place(copied, child, 8, 8);
    g.Place(copied, last);

    const Exit e = Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(e.status, 4) << Describe(e);
    // Rooms 0 and 1 exist already, so the duplicate is 2.
    const std::vector<std::string> expected = {
        "spr 1",    "type 3",        "script type 6", "missing -1", "sprite 1",
        "parent 1", "ancestor 0",    "ext 2050",      "ext all 3030", "exec 2007",
        "dup 2",    "other create sprite 1", "room __newroom2",
    };
    EXPECT_EQ(Join(Said(e.output)), Join(expected)) << Describe(e);
    EXPECT_EQ(e.output.find("base create"), std::string::npos) << "the child no longer inherits obj_base's event";
}
} // namespace
