// A kit game run by the real executable under Xvfb: it adds DejaVuSans.ttf from its bundle, draws a
// line of text with it and a vector sprite of its data file; the window is sampled.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_VectorShapes.h"

namespace
{
using e2e::Call;
using e2e::Do;
using e2e::Number;
using e2e::Read;
using e2e::Set;
using e2e::Show;
using e2e::Text;

constexpr int kCreate = 0, kDraw = 8;
constexpr uint32_t kBackground = 0xC0C0C0;

bool Dark(uint32_t c)
{
    return ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60;
}

class E2EVectorText : public e2e::DisplayTest
{
};

TEST_F(E2EVectorText, AGameDrawsABundledTrueTypeLineAndAVectorSprite)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Vector Text";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    g.setup.general.majorVersion = 2;
    // A red 40-pixel square beside a blue one, from the data file's vector body.
    kit::StyleGroupInfo group;
    kit::ShapeFillInfo red, blue;
    red.colour = 0xFF0000FF;
    blue.colour = 0xFFFF0000;
    group.fills = {red, blue};
    group.subShapes = {kit::SquareSubShape(0, 0, 800, 0, true), kit::SquareSubShape(800, 0, 800, 1, true)};
    kit::SpriteInfo vector;
    vector.name = "spr_squares";
    vector.kind = 1;
    vector.collisionKind = 0;
    vector.shapeBlob = kit::ShapeBlob(kit::OneShapeBlob(group, 1600, 800));
    g.setup.sprites = {vector};

    const int obj = g.Object("obj_draw");
    const std::string create =
        Set("fnt", Call("font_add", {Text("DejaVuSans.ttf"), Number(24), Number(0), Number(0), Number(32), Number(127)})) +
        Show("font", Read("fnt")) + Do("draw_enable_swf_aa", {Number(1)}) + Number(0) + "pop.v.v self.said\nexit.i\n";
    g.Event(obj, kCreate, 0, g.Code("draw_create", create));
    const std::string draw = Do("draw_set_font", {Read("fnt")}) + Do("draw_set_colour", {Number(0)}) +
                             Do("draw_text", {Number(20), Number(20), Text("AVAVA")}) +
                             Do("draw_sprite", {Number(0), Number(0), Number(200), Number(100)}) +
                             "push.v self.said\n" + Number(0) + "set.v.v eq\nbf done\n" + Number(1) +
                             "pop.v.v self.said\n" + kit::SayText("@drawn") + "done:\nexit.i\n";
    g.Event(obj, kDraw, 0, g.Code("draw_draw", draw));
    kit::RoomInfo room;
    room.width = 320;
    room.height = 240;
    g.Place(g.Room(room), obj);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    std::error_code error;
    // The bundle holds its files under lower-case names, as the tool writes them.
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir.File("assets/dejavusans.ttf"),
                               error);
    ASSERT_FALSE(error) << error.message();
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Vector Text", "@drawn");
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    ASSERT_EQ(240, shot.height);
    EXPECT_NE(std::string::npos, shot.exit.output.find("@font ")) << shot.exit.output;
    EXPECT_EQ(std::string::npos, shot.exit.output.find("@font -1")) << shot.exit.output;

    // The vector squares, each solid inside, with a soft edge and nothing a few pixels out.
    EXPECT_TRUE(e2e::Near(0xFF0000, shot.At(220, 120) & 0xFFFFFF, 3)) << std::hex << shot.At(220, 120);
    EXPECT_TRUE(e2e::Near(0x0000FF, shot.At(260, 120) & 0xFFFFFF, 3)) << std::hex << shot.At(260, 120);
    EXPECT_TRUE(e2e::Near(kBackground, shot.At(220, 143) & 0xFFFFFF, 2)) << std::hex << shot.At(220, 143);
    EXPECT_TRUE(e2e::Near(kBackground, shot.At(197, 120) & 0xFFFFFF, 2)) << std::hex << shot.At(197, 120);

    // The line of text: ink in its box, none below it or past its end.
    int ink = 0, stray = 0;
    for (int y = 16; y < 80; ++y)
        for (int x = 16; x < 190; ++x)
        {
            const bool dark = Dark(shot.At(x, y) & 0xFFFFFF);
            const bool inBox = x < 160 && y < 60;
            (inBox ? ink : stray) += dark ? 1 : 0;
        }
    int left = 999, right = -1, top = 999, bottom = -1;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 195; ++x)
            if (!e2e::Near(kBackground, shot.At(x, y) & 0xFFFFFF, 8))
            {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    EXPECT_GT(ink, 200) << "five capitals at 24 points; ink spans " << left << ".." << right << " by " << top << ".."
                        << bottom;
    EXPECT_EQ(stray, 0);
}
} // namespace
