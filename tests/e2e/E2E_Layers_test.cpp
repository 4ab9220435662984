// Layers changed by scripts, seen from outside: a kit game on the real executable makes a layer and
// a tile map, sets cells, moves a sprite element and changes a background while it runs, prints
// what the built-ins answer, and is read back from the window at known pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Image.h"

namespace
{
using e2e::Call;
using e2e::Describe;
using e2e::Do;
using e2e::Exit;
using e2e::GameDir;
using e2e::Join;
using e2e::Number;
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::SetAlarm;
using e2e::Show;
using e2e::Text;
using kit::GameBuilder;
using kit::RoomInfo;

// Event types as the builder's Event call takes them. The number after the type picks the event
// within it: for kAlarm that is the alarm, 0 or 1 here.
constexpr int kCreate = 0, kAlarm = 2;

// Tile set 0: two 16 x 16 tiles on a page of their own, tile 0 empty and tile 1 red.
void AddRedTileSet(GameBuilder& g)
{
    // One row of two 16 x 16 tiles, four bytes a pixel. The page starts zeroed, so the left tile
    // stays fully transparent and whatever lies behind the map shows through it.
    constexpr int kW = 32, kH = 16;
    std::vector<uint8_t> page(size_t(kW) * kH * 4, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 16; x < kW; ++x)
        {
            // Rows come first: pixel (16, 0), the first of tile 1, starts at byte 64. Bytes 0 and
            // 3 are its red and alpha.
            uint8_t* p = &page[(size_t(y) * kW + size_t(x)) * 4];
            p[0] = 255;
            p[3] = 255;
        }
    // Taken before the push below, so it is the index the new page is about to get, whatever pages
    // other helpers added earlier.
    const int16_t texture = int16_t(g.setup.textures.size());
    g.setup.textures.push_back({0, 0, kit::PNGFile(page, kW, kH)});
    kit::TexturePageInfo entry;
    // Size, crop and original size all agree, so the entry is the whole page with nothing trimmed.
    entry.w = entry.cropWidth = entry.originalWidth = kW;
    entry.h = entry.cropHeight = entry.originalHeight = kH;
    entry.page = texture;
    g.setup.texturePages.push_back(entry);
    kit::BackgroundInfo set;
    set.name = "ts_red";
    // Index of the entry just pushed, hence the minus one. It counts in texturePages, not in
    // textures, and the two lists need not have the same length.
    set.page = int32_t(g.setup.texturePages.size()) - 1;
    set.tileWidth = set.tileHeight = 16;
    set.columns = 2;
    set.framesPerTile = 1;
    set.tileCount = 2;
    set.frameLength = 66666;
    // One image per tile, since each tile has a single frame; the length must follow tileCount
    // times framesPerTile, here 2.
    set.tileImages = {0, 1};
    g.setup.backgrounds.push_back(set);
}

// Adds nothing to DisplayTest beyond a suite name for the tests below.
class E2ELayers : public e2e::DisplayTest
{
};
} // namespace

// The create event builds the layers and starts alarm 0; that alarm makes the changes, prints
// "@changed" and starts alarm 1, which ends the game. The capture waits for the printed line, and
// the text and the pixels are checked once the game is over.
TEST_F(E2ELayers, ScriptsMakeAndChangeLayersAndTheWindowShowsThem)
{
    GameBuilder g;
    g.setup.general.displayName = "Layers At Run Time";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    // The first sprite added, so the scripts name it as 0, both for the sprite element and for the
    // background.
    e2e::AddWhiteSprite(g, "spr_white");
    AddRedTileSet(g);
    RoomInfo room;
    room.name = "room_layers";
    // Black, so that a green sample can only come from the background layer and not from the
    // room's own colour.
    room.colour = 0x000000;
    room.flags = 2u << 16; // a room of layers
    const int r = g.Room(room);
    const int maker = g.Object("obj_maker");

    // Create: a layer with a 4 x 2 tile map at (32, 64) and a sprite element, a background layer
    // behind it stretched over the room in blue (0xFF0000 is blue as a script colour).
    std::string create =
        Set("made", Call("layer_create", {Number(100), Text("made")})) +
        Show("depth", Call("layer_get_depth", {Text("MADE")})) +
        Show("name", Call("layer_get_name", {Read("made")})) +
        Set("map", Call("layer_tilemap_create", {Read("made"), Number(32), Number(64), Number(0), Number(4), Number(2)})) +
        Show("width", Call("tilemap_get_width", {Read("map")})) +
        Show("set 0 0", Call("tilemap_set", {Read("map"), Number(1), Number(0), Number(0)})) +
        Show("set 3 1", Call("tilemap_set", {Read("map"), Number(1), Number(3), Number(1)})) +
        Show("set 2 0 out of the set", Call("tilemap_set", {Read("map"), Number(5), Number(2), Number(0)})) +
        Show("set 4 0 off the map", Call("tilemap_set", {Read("map"), Number(1), Number(4), Number(0)})) +
        Show("cell 3 1", Call("tilemap_get", {Read("map"), Number(3), Number(1)})) +
        Show("at pixel", Call("tilemap_get_at_pixel", {Read("map"), Number(90), Number(90)})) +
        Set("spr", Call("layer_sprite_create", {Read("made"), Number(200), Number(40), Number(0)})) +
        Set("back", Call("layer_create", {Number(1000), Text("back")})) +
        Set("bgel", Call("layer_background_create", {Read("back"), Number(0)})) +
        Do("layer_background_blend", {Read("bgel"), Number(0xFF0000)}) +
        Do("layer_background_stretch", {Read("bgel"), Number(1)}) +
        Show("element type", Call("layer_get_element_type", {Read("map")})) +
        Show("elements", Call("array_length", {Call("layer_get_all_elements", {Read("made")})})) + SetAlarm(0, 5);
    g.Event(maker, kCreate, 0, g.Code("maker_create", create));

    // Five frames on: the sprite element moves and the background turns green.
    std::string change = Do("layer_sprite_x", {Read("spr"), Number(300)}) +
                         Do("layer_background_blend", {Read("bgel"), Number(0x00FF00)}) +
                         Show("sprite x", Call("layer_sprite_get_x", {Read("spr")})) +
                         Show("blend", Call("layer_background_get_blend", {Read("bgel")})) +
                         Text("@changed") + "call.i show_debug_message 1\npopz.v\n" + SetAlarm(1, 30);
    // The line "@changed" is printed after both changes, so a capture that waits for it cannot
    // start too early. Alarm 1 then leaves the game running 30 frames more, in which the window
    // can be read.
    g.Event(maker, kAlarm, 0, g.Code("maker_change", change));
    g.Event(maker, kAlarm, 1, g.Code("maker_end", Do("game_end", {})));
    g.Place(r, maker, 0, 0);

    GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    // Frames drawn after the change show it.
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Layers At Run Time", "@changed");
    ASSERT_FALSE(shot.pixels.empty());
    const Exit& e = shot.exit;
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(0, e.status) << Describe(e);

    // The pixel (90, 90) is 58 right of and 26 below the map's corner at (32, 64); divided by 16
    // that is cell 3 1, which holds tile 1. Tile 5 is refused because the set has two tiles, and
    // column 4 because the columns run from 0 to 3. The two elements are the tile map and the
    // sprite, and 65280 is 0x00FF00.
    const std::vector<std::string> expected = {
        "depth 100", "name made", "width 4", "set 0 0 1", "set 3 1 1", "set 2 0 out of the set 0",
        "set 4 0 off the map 0", "cell 3 1 1", "at pixel 1", "element type 5", "elements 2",
        "sprite x 300", "blend 65280", "changed"};
    EXPECT_EQ(Join(expected), Join(Said(e.output))) << Describe(e);
    // Searched in the raw output, as the engine's own message is not among the lines the scripts
    // print. It comes from the attempt to set tile 5.
    EXPECT_NE(std::string::npos, e.output.find("tilemap_set() - tile index outside tile set size\n")) << Describe(e);

    // The samples reach (600, 400), so the shot must cover the whole window before pixels are read
    // from it.
    ASSERT_GE(shot.width, 640);
    ASSERT_GE(shot.height, 480);
    struct Sample
    {
        const char* what;
        int x, y;
        // Red is the high byte here, the reverse of a script colour: 0xFF0000 is the red tile,
        // though the same number made the background blue in the create event.
        uint32_t expected;
    };
    // Cell 0 0 covers x 32 to 47 and y 64 to 79, and cell 3 1 covers 80 to 95 both ways, so the
    // samples sit well inside their cells. The sprite samples lie 5 pixels in from its new corner
    // (300, 40) and its old one (200, 40).
    const Sample samples[] = {
        {"the background, stretched and turned green", 600, 400, 0x00FF00},
        {"the tile at cell 0 0", 40, 70, 0xFF0000},
        {"the tile at cell 3 1", 88, 88, 0xFF0000},
        {"the empty cell 1 0", 56, 70, 0x00FF00},
        {"left of the map", 30, 70, 0x00FF00},
        {"the sprite where it moved", 305, 45, 0xFFFFFF},
        {"where the sprite was", 205, 45, 0x00FF00},
    };
    for (const Sample& s : samples)
    {
        char got[16];
        snprintf(got, sizeof got, "%06X", shot.At(s.x, s.y));
        EXPECT_TRUE(e2e::Near(shot.At(s.x, s.y), s.expected, 3)) << s.what << " at (" << s.x << ", " << s.y << "): " << got;
    }
}

// The first room works on the second through the target room: a sprite element and the second
// room's instance go onto its layer "far" before it runs; entering the room starts the element and
// puts the instance there, off the instance layer the room data gave it.
TEST_F(E2ELayers, ATargetRoomIsPreparedBeforeItIsEntered)
{
    GameBuilder g;
    g.setup.general.displayName = "Target Room";
    e2e::AddWhiteSprite(g, "spr_white");
    const int starter = g.Object("obj_starter");
    const int watcher = g.Object("obj_watcher");

    RoomInfo first;
    first.name = "room_first";
    first.flags = 2u << 16;
    kit::RoomLayerInfo firstLayer;
    firstLayer.name = "Instances";
    firstLayer.id = 1;
    firstLayer.type = 2;
    // Must match the id given to the placed instance further down; the same holds for 100020 in
    // the second room.
    firstLayer.instanceIds = {100010};
    first.layers = {firstLayer};
    const int r0 = g.Room(first);

    // "far" starts with no instances and "inst" owns the watcher, so the counts printed later show
    // what the script moved.
    RoomInfo second;
    second.name = "room_second";
    second.flags = 2u << 16;
    kit::RoomLayerInfo far;
    far.name = "far";
    far.id = 2;
    far.type = 5;
    far.depth = 50;
    kit::RoomLayerInfo instances;
    instances.name = "inst";
    instances.id = 3;
    instances.type = 2;
    instances.depth = 0;
    instances.instanceIds = {100020};
    second.layers = {far, instances};
    const int r1 = g.Room(second);

    // Place returns a reference to the stored instance, so its id can be replaced by the one the
    // layer lists.
    g.Place(r0, starter, 0, 0).id = 100010;
    g.Place(r1, watcher, 0, 0).id = 100020;

    std::string start =
        Do("layer_set_target_room", {Number(r1)}) + Show("target", Call("layer_get_target_room", {})) +
        Show("far found", Call("layer_exists", {Text("far")})) +
        Call("layer_sprite_create", {Text("far"), Number(8), Number(8), Number(0)}) + "pop.v.v global.spr\n" +
        Show("add", Call("layer_add_instance", {Text("far"), Number(100020)})) +
        Show("far elements", Call("array_length", {Call("layer_get_all_elements", {Text("far")})})) +
        Show("inst elements", Call("array_length", {Call("layer_get_all_elements", {Text("inst")})})) +
        Do("layer_reset_target_room", {}) + Show("back in", Call("layer_exists", {Text("far")})) +
        Do("room_goto", {Number(r1)});
    // The calls between setting and resetting the target room look up names in the second room;
    // after the reset "far" is not found, as the running room has no such layer. The element goes
    // into a global because another object reads it in the next room.
    g.Event(starter, kCreate, 0, g.Code("starter_create", start));
    std::string watch = Show("on far", Call("layer_has_instance", {Text("far"), Read("id")})) +
                        Show("on inst", Call("layer_has_instance", {Text("inst"), Read("id")})) +
                        Show("sprite there", Call("layer_sprite_exists", {Text("far"), "push.v global.spr\n"})) +
                        Show("sprite x", Call("layer_sprite_get_x", {"push.v global.spr\n"})) + Do("game_end", {});
    // Runs on entering the second room, so it sees the prepared layers as they were really built,
    // then ends the game.
    g.Event(watcher, kCreate, 0, g.Code("watcher_create", watch));

    const Exit e = e2e::Play(g);
    ASSERT_TRUE(e.exited) << Describe(e);
    EXPECT_EQ(0, e.status) << Describe(e);
    // The target is 1 because rooms count from 0. "far" holds the sprite element and the added
    // instance, which leaves "inst" with none; layer_has_instance answers -1 there, not 0. The
    // sprite keeps the x of 8 it was created with.
    const std::vector<std::string> expected = {"target 1",      "far found 1", "add -1",    "far elements 2",
                                               "inst elements 0", "back in 0",  "on far 1", "on inst -1",
                                               "sprite there 1",  "sprite x 8"};
    EXPECT_EQ(Join(expected), Join(Said(e.output))) << Describe(e);
}
