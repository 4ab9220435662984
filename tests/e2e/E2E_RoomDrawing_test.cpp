// Rooms drawn by the real executable under Xvfb, checked by sampling a capture of the window: two
// views side by side over one layered room, a view drawn into a surface that the GUI event shows,
// and a room without layers drawing its legacy backgrounds around an instance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Number;
using kit::GameBuilder;
using kit::RoomInfo;

constexpr int kCreate = 0, kDraw = 8, kGUI = 64;
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kYellow = 0xFFFF00,
                   kBlack = 0x000000;

// An image of 0xRRGGBB pixels (opaque) on a texture page of its own; returns its "TPAG" index.
int AddImage(GameBuilder& g, const std::vector<uint32_t>& pixels, int w, int h)
{
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        rgba[i * 4] = uint8_t(pixels[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(pixels[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(pixels[i]);
        rgba[i * 4 + 3] = 255;
    }
    g.setup.textures.push_back({0, 0, kit::PNGFile(rgba, w, h)});
    kit::TexturePageInfo entry;
    entry.w = entry.cropWidth = entry.originalWidth = int16_t(w);
    entry.h = entry.cropHeight = entry.originalHeight = int16_t(h);
    entry.page = int16_t(g.setup.textures.size() - 1);
    g.setup.texturePages.push_back(entry);
    return int(g.setup.texturePages.size()) - 1;
}

// A 16 x 16 sprite of one colour; returns its index.
int AddSprite(GameBuilder& g, const std::string& name, uint32_t colour)
{
    kit::SpriteInfo sprite;
    sprite.name = name;
    sprite.extended = g.setup.general.majorVersion > 1;
    sprite.frames = {AddImage(g, std::vector<uint32_t>(256, colour), 16, 16)};
    g.setup.sprites.push_back(sprite);
    return int(g.setup.sprites.size()) - 1;
}

int AddBackground(GameBuilder& g, kit::BackgroundInfo b, const std::vector<uint32_t>& pixels, int w, int h)
{
    b.page = AddImage(g, pixels, w, h);
    b.preload = true;
    g.setup.backgrounds.push_back(b);
    return int(g.setup.backgrounds.size()) - 1;
}

kit::RoomViewInfo View(int x, int y, int w, int h, int px, int py, int pw, int ph)
{
    kit::RoomViewInfo v;
    const int32_t words[14] = {1, x, y, w, h, px, py, pw, ph, 32, 32, -1, -1, -1};
    std::memcpy(v.words, words, sizeof words);
    return v;
}

// "said = 0" for the code of SayOnce.
std::string Unsaid()
{
    return Number(0) + "pop.v.v self.said\n";
}

// A code entry that says "@drawn" the first time it runs (self.said set to 0 first by Unsaid).
int SayOnce(GameBuilder& g, const std::string& name, const std::string& before = "")
{
    return g.Code(name, before + "push.v self.said\n" + Number(0) + "set.v.v eq\nbf done\n" + Number(1) +
                            "pop.v.v self.said\n" + kit::SayText("@drawn") + "done:\n");
}

using e2e::Shot;

// Runs the game until it said "@drawn" and a few frames more.
Shot RunAndCapture(GameBuilder& g, const std::string& caption)
{
    e2e::GameDir dir;
    EXPECT_TRUE(dir.Ready());
    EXPECT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    return e2e::PlayAndCapture(dir, caption, "@drawn");
}

struct Sample
{
    const char* what;
    int x, y;
    uint32_t colour;
};
void ExpectSamples(const Shot& shot, const std::vector<Sample>& samples)
{
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    ASSERT_EQ(240, shot.height);
    for (const Sample& s : samples)
        EXPECT_EQ(s.colour, shot.At(s.x, s.y)) << s.what << " at " << s.x << ", " << s.y << std::hex;
}

class E2ERoomDrawing : public e2e::DisplayTest
{
};

kit::RoomLayerInfo Layer(const char* name, int32_t id, int32_t type, int32_t depth)
{
    kit::RoomLayerInfo l;
    l.name = name;
    l.id = id;
    l.type = type;
    l.depth = depth;
    return l;
}

// Two views side by side, each with its own camera, over a room of a colour-filled background
// layer, a tile map of 16-pixel tiles and an instance layer.
TEST_F(E2ERoomDrawing, TwoViewsSideBySideShowTheirOwnPartOfTheLayers)
{
    GameBuilder g;
    g.setup.general.displayName = "Two Views";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int white = AddSprite(g, "spr_white", kWhite);
    kit::BackgroundInfo set;
    set.name = "ts_blue";
    set.tileWidth = set.tileHeight = 16;
    set.columns = 2;
    set.framesPerTile = 1;
    set.tileCount = 2;
    set.tileImages = {0, 1};
    std::vector<uint32_t> page(32 * 16, kBlack);
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x)
            page[size_t(y * 32 + x)] = kBlue;
    const int tileset = AddBackground(g, set, page, 32, 16);
    const int object = g.Object("obj_block");
    g.setup.objects[size_t(object)].sprite = white;
    g.Event(object, kCreate, 0, g.Code("block_create", Unsaid()));
    g.Event(object, kDraw, kGUI, SayOnce(g, "block_gui"));

    RoomInfo room;
    room.name = "room_views";
    room.width = 640;
    room.height = 480;
    room.colour = 0x000000;
    room.flags = (2u << 16) | 1u;
    room.views = {View(0, 0, 160, 240, 0, 0, 160, 240), View(320, 0, 160, 240, 160, 0, 160, 240)};
    const int r = g.Room(room);
    g.Place(r, object, 40, 100).id = 100001;
    g.Place(r, object, 360, 150).id = 100002;
    g.setup.general.lastInstanceId = 100002;
    kit::RoomLayerInfo instances = Layer("Instances", 1, 2, 0);
    instances.instanceIds = {100001, 100002};
    kit::RoomLayerInfo tiles = Layer("Tiles", 2, 4, 100);
    tiles.tileset = tileset;
    tiles.mapWidth = 40;
    tiles.mapHeight = 30;
    tiles.cells.assign(40 * 30, 0);
    tiles.cells[1 * 40 + 1] = 1;  // room (16, 16): the left view only
    tiles.cells[3 * 40 + 22] = 1; // room (352, 48): the right view only
    kit::RoomLayerInfo background = Layer("Background", 3, 1, 200);
    background.background = {1, 0, uint32_t(-1), 0, 0, 0, 0xFF00FF00u, kit::FloatBits(0), kit::FloatBits(1), 0};
    g.setup.rooms[size_t(r)].layers = {instances, tiles, background};

    const Shot shot = RunAndCapture(g, "Two Views");
    ExpectSamples(shot, {
                            {"background, left view", 5, 5, kGreen},
                            {"background, right view", 315, 235, kGreen},
                            {"tile (16, 16) in the left view", 20, 20, kBlue},
                            {"nothing at room (336, 16) in the right view", 180, 20, kGreen},
                            {"tile (352, 48) through the right view's camera", 200, 56, kBlue},
                            {"nothing at room (32, 48) in the left view", 40, 56, kGreen},
                            {"instance at (40, 100)", 44, 104, kWhite},
                            {"instance at (360, 150)", 204, 154, kWhite},
                            {"nothing at room (360, 100)", 204, 104, kGreen},
                            {"nothing at room (40, 150)", 44, 154, kGreen},
                        });
}

// A view drawing into a surface leaves its port alone; the GUI event shows the surface.
TEST_F(E2ERoomDrawing, AViewDrawsIntoItsSurfaceWhichTheGUIShows)
{
    GameBuilder g;
    g.setup.general.displayName = "View Surface";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int white = AddSprite(g, "spr_white", kWhite);
    const int block = g.Object("obj_block");
    g.setup.objects[size_t(block)].sprite = white;
    const int shower = g.Object("obj_shower");
    g.Event(shower, kCreate, 0,
            g.Code("shower_create", Unsaid() + Number(120) + Number(160) + "call.i surface_create 2\npop.v.v self.surf\n" +
                                        "push.v self.surf\n" + Number(0) + "call.i view_set_surface_id 2\npopz.v\n"));
    g.Event(shower, kDraw, kGUI,
            SayOnce(g, "shower_gui",
                    Number(60) + Number(100) + "push.v self.surf\ncall.i draw_surface 3\npopz.v\n"));

    RoomInfo room;
    room.name = "room_surface";
    room.width = 320;
    room.height = 240;
    room.colour = 0x000000;
    room.flags = (2u << 16) | 1u;
    room.views = {View(0, 0, 160, 120, 0, 0, 320, 240)};
    const int r = g.Room(room);
    g.Place(r, block, 20, 20).id = 100001;
    g.Place(r, shower, 0, 0).id = 100002;
    g.setup.general.lastInstanceId = 100002;
    kit::RoomLayerInfo instances = Layer("Instances", 1, 2, 0);
    instances.instanceIds = {100001, 100002};
    kit::RoomLayerInfo background = Layer("Background", 2, 1, 100);
    background.background = {1, 0, uint32_t(-1), 0, 0, 0, 0xFF0000FFu, kit::FloatBits(0), kit::FloatBits(1), 0};
    g.setup.rooms[size_t(r)].layers = {instances, background};

    const Shot shot = RunAndCapture(g, "View Surface");
    ExpectSamples(shot, {
                            {"the surface's background", 105, 65, kRed},
                            {"the surface's far corner", 255, 175, kRed},
                            {"the block at room (20, 20), unscaled", 125, 85, kWhite},
                            {"the block's far edge", 135, 95, kWhite},
                            {"past the block", 140, 100, kRed},
                        });
    // The port (the whole window) is not drawn by the view.
    EXPECT_NE(kRed, shot.At(50, 30));
    EXPECT_NE(kRed, shot.At(300, 220));
}

// A room without layers (a game of the first data version, whose rooms have none): a tiled
// background behind, an instance, a foreground drawn over it.
TEST_F(E2ERoomDrawing, ARoomWithoutLayersDrawsItsLegacyBackgrounds)
{
    GameBuilder g;
    g.setup.general.majorVersion = 1;
    g.setup.general.displayName = "Legacy Backgrounds";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    std::vector<uint32_t> halves(32 * 32, kBlue);
    for (size_t i = 32 * 16; i < halves.size(); ++i)
        halves[i] = kYellow;
    kit::BackgroundInfo back;
    back.name = "bg_halves";
    const int behind = AddBackground(g, back, halves, 32, 32);
    kit::BackgroundInfo front;
    front.name = "bg_green";
    const int over = AddBackground(g, front, std::vector<uint32_t>(16 * 16, kGreen), 16, 16);
    const int white = AddSprite(g, "spr_white", kWhite);
    const int object = g.Object("obj_block");
    g.setup.objects[size_t(object)].sprite = white;
    g.Event(object, kCreate, 0, g.Code("block_create", Unsaid()));
    g.Event(object, kDraw, kGUI, SayOnce(g, "block_gui"));

    RoomInfo room;
    room.name = "room_legacy";
    room.width = 320;
    room.height = 240;
    room.colour = 0x000000;
    // visible, foreground, index, x, y, htiled, vtiled, hspeed, vspeed, stretch
    room.backgrounds = {{1, 0, behind, 0, 0, 1, 1, 0, 0, 0}, {1, 1, over, 100, 100, 0, 0, 0, 0, 0}};
    const int r = g.Room(room);
    g.Place(r, object, 96, 96);

    const Shot shot = RunAndCapture(g, "Legacy Backgrounds");
    ExpectSamples(shot, {
                            {"background's top half", 5, 5, kBlue},
                            {"background's bottom half", 5, 20, kYellow},
                            {"tiled across", 37, 5, kBlue},
                            {"tiled down", 5, 52, kYellow},
                            {"far corner", 315, 235, kBlue},
                            {"instance over the background", 98, 98, kWhite},
                            {"foreground over the instance", 105, 105, kGreen},
                            {"foreground past the instance", 114, 114, kGreen},
                            {"past the foreground: not tiled", 120, 120, kYellow},
                        });
}
} // namespace
