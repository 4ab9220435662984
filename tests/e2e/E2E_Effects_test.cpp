// Layer effects in the real executable under Xvfb: an effect layer from the game data's FEDS
// description runs its filter shader over everything drawn below it.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Number;
using kit::GameBuilder;

// Builds a small game whose room has an instance layer and an effect layer, plays it and reads two
// pixels of the result. The instance draws a white rectangle on a black room, and the effect's
// shader inverts the picture, so black is expected inside the rectangle and white outside. The
// effect is tied together by names: the layer's effectType, the effect's description and the
// shader.
constexpr int kDraw = 8;

const char kVertex[] = "#version 120\nuniform mat4 lc_Matrices[5];\nattribute vec3 in_Position;\n"
                       "attribute vec2 in_TextureCoord;\nvarying vec2 v_vTexcoord;\n"
                       "void main() { gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0);"
                       " v_vTexcoord = in_TextureCoord; }\n";
// Alpha is forced to 1, so the inverted picture fully replaces what it covers whatever alpha it
// had.
const char kInvert[] = "#version 120\nvarying vec2 v_vTexcoord;\nuniform sampler2D lc_BaseTexture;\n"
                       "void main() { vec4 c = texture2D(lc_BaseTexture, v_vTexcoord);"
                       " gl_FragColor = vec4(1.0 - c.rgb, 1.0); }\n";

class E2EEffects : public e2e::DisplayTest
{
};

TEST_F(E2EEffects, AFilterLayerFromTheGameDataInvertsWhatIsDrawnBelowIt)
{
    GameBuilder g;
    const std::string caption = "Filter Layer";
    g.setup.general.displayName = caption;
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    kit::ShaderInfo shader;
    shader.name = "fx_invert_shader";
    shader.vertex = kVertex;
    shader.fragment = kInvert;
    shader.attributes = {"in_Position", "in_TextureCoord"};
    g.setup.shaders = {shader};
    // The description names no shader; here only the shared stem links fx_invert to
    // fx_invert_shader, so rename them together.
    g.setup.effects = {{"fx_invert", R"({"name":"fx_invert","displayname":"Invert","type":"filter"})"}};

    const int object = g.Object("obj_painter");
    // Arguments are pushed last to first, so this calls draw_rectangle(20, 20, 100, 100, 0), a
    // filled rectangle. The text is written after it.
    const std::string draw = Number(0) + Number(100) + Number(100) + Number(20) + Number(20) +
                             "call.i draw_rectangle 5\npopz.v\n" + kit::SayText("@drawn");
    g.Event(object, kDraw, 0, g.Code("painter_draw", draw));

    kit::RoomInfo room;
    room.name = "room_filter";
    room.colour = 0x000000;
    room.width = 320;
    room.height = 240;
    room.flags = 2u << 16;
    kit::RoomLayerInfo instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.type = 2;
    // This id must equal the one given to the placed instance below, or the layer would refer to
    // an instance that does not exist.
    instances.instanceIds = {100100};
    kit::RoomLayerInfo filter;
    filter.name = "Filter";
    filter.id = 2;
    filter.type = 6;
    filter.depth = -100;
    filter.effectType = "fx_invert";
    room.layers = {instances, filter};
    g.Place(g.Room(room), object, 0, 0).id = 100100;

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, caption, "@drawn");
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    // Without the filter both points would have the opposite colour, and a picture of one colour
    // fails one of the two checks. Black and white invert exactly, so no tolerance is needed.
    EXPECT_EQ(0x000000u, shot.At(60, 60)) << std::hex << "the white rectangle, inverted\n" << shot.exit.output;
    EXPECT_EQ(0xFFFFFFu, shot.At(200, 200)) << std::hex << "the black room colour, inverted";
    EXPECT_TRUE(shot.exit.exited);
    EXPECT_EQ(0, shot.exit.status) << shot.exit.output;
}
} // namespace
