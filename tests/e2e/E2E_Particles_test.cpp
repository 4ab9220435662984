// Particles in the real executable under Xvfb: an emitter streams squares into its region on a
// layer and a ready-made effect appears above the instances.
#include <gtest/gtest.h>

#include <string>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Number;
using kit::GameBuilder;

constexpr int kCreate = 0, kDraw = 8;

// Pushes the arguments of a call in the order the interpreter takes them (the last one first).
std::string Call(const std::string& name, std::initializer_list<std::string> args, bool keep = false)
{
    std::string code;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it)
        code += *it;
    code += "call.i " + name + " " + std::to_string(args.size()) + "\n";
    // With keep the result stays on the stack for a following pop.v.v; otherwise popz.v discards
    // it. Call("f", {A, B}) gives B, A, call.i f 2, popz.v.
    return code + (keep ? "" : "popz.v\n");
}

// These push instance variables when the game runs, so the create code must have stored the type,
// system and emitter before a call uses them.
const std::string kType = "push.v self.t\n", kSystem = "push.v self.s\n", kEmitter = "push.v self.e\n";

e2e::Shot Play()
{
    GameBuilder g;
    g.setup.general.displayName = "Particles";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int object = g.Object("obj_weather");
    // Equal minimum and maximum size and life make the squares alike, which keeps the pixel count
    // steady. The effect's 0x0000FF is red, because the script's colour numbers hold red in the
    // low byte, while the captured pixels hold it in the high one.
    const std::string create =
        Call("part_type_create", {}, true) + "pop.v.v self.t\n" + Call("part_type_shape", {kType, Number(2)}) +
        Call("part_type_size", {kType, Number(0.125), Number(0.125), Number(0), Number(0)}) +
        Call("part_type_colour1", {kType, Number(0x00FF00)}) + Call("part_type_life", {kType, Number(1000), Number(1000)}) +
        Call("part_system_create", {}, true) + "pop.v.v self.s\n" + Call("part_emitter_create", {kSystem}, true) +
        "pop.v.v self.e\n" +
        Call("part_emitter_region",
             {kSystem, kEmitter, Number(100), Number(140), Number(100), Number(140), Number(0), Number(0)}) +
        Call("part_emitter_stream", {kSystem, kEmitter, kType, Number(3)}) +
        Call("effect_create_above", {Number(7), Number(250), Number(60), Number(2), Number(0x0000FF)}) + Number(0) +
        "pop.v.v self.said\n";
    g.Event(object, kCreate, 0, g.Code("weather_create", create));
    // The marker is printed in the first draw event alone: self.said starts at 0 and is set to 1
    // before the text is said.
    const std::string draw = "push.v self.said\n" + Number(0) + "set.v.v eq\nbf done\n" + Number(1) +
                             "pop.v.v self.said\n" + kit::SayText("@drawn") + "done:\n";
    g.Event(object, kDraw, 0, g.Code("weather_draw", draw));
    kit::RoomInfo room;
    room.name = "room_weather";
    room.colour = 0x000000;
    room.width = 320;
    room.height = 240;
    g.Place(g.Room(room), object, 0, 0);
    e2e::GameDir dir;
    // EXPECT is used because ASSERT returns without a value, which a function returning a Shot
    // can't do.
    EXPECT_TRUE(dir.Ready());
    EXPECT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    return e2e::PlayAndCapture(dir, "Particles", "@drawn");
}

class E2EParticles : public e2e::DisplayTest
{
};

TEST_F(E2EParticles, AStreamFillsItsRegionAndAnEffectAppears)
{
    const e2e::Shot shot = Play();
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    int inside = 0, outside = 0, effect = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
        {
            const uint32_t p = shot.At(x, y);
            // The box is the emitter's region, 100 to 140, widened by 8 on each side, as a square
            // centred near the edge reaches past it. Near-green pixels elsewhere count as strays,
            // and there must be none.
            if (e2e::Near(p, 0x00FF00, 40))
                (x >= 92 && x <= 148 && y >= 92 && y <= 148 ? inside : outside)++;
            // The spark is looked for around its position (250, 60), by strong red with little
            // green, so that its darker pixels count too.
            if (((p >> 16) & 0xFF) > 100 && ((p >> 8) & 0xFF) < 60 && x >= 200 && y < 120) ++effect;
        }
    EXPECT_GT(inside, 200) << "squares streamed into the region";
    EXPECT_EQ(0, outside) << "and none outside it";
    EXPECT_GT(effect, 20) << "the spark above the instances";
    // A corner far from both the region and the effect still shows the black room.
    EXPECT_EQ(0x000000u, shot.At(5, 5));
    EXPECT_TRUE(shot.exit.exited);
    EXPECT_EQ(0, shot.exit.status) << shot.exit.output;
}

// One game with all three: a stream into a particle system on the instances' layer, a filter layer
// above it from the game data (FEDS, an inverting shader) and a ready-made effect above both.
TEST_F(E2EParticles, AStreamUnderAFilterLayerAndAnEffectAboveIt)
{
    GameBuilder g;
    g.setup.general.displayName = "Particles Filtered";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    kit::ShaderInfo shader;
    shader.name = "fx_invert_shader";
    shader.vertex = "#version 120\nuniform mat4 lc_Matrices[5];\nattribute vec3 in_Position;\n"
                    "attribute vec2 in_TextureCoord;\nvarying vec2 v_vTexcoord;\n"
                    "void main() { gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0);"
                    " v_vTexcoord = in_TextureCoord; }\n";
    // Each colour channel becomes one minus itself and alpha is forced to 1, so green 00FF00 turns
    // into magenta FF00FF and black into white.
    shader.fragment = "#version 120\nvarying vec2 v_vTexcoord;\nuniform sampler2D lc_BaseTexture;\n"
                      "void main() { vec4 c = texture2D(lc_BaseTexture, v_vTexcoord);"
                      " gl_FragColor = vec4(1.0 - c.rgb, 1.0); }\n";
    // These must be the names of the vertex shader's two attribute inputs.
    shader.attributes = {"in_Position", "in_TextureCoord"};
    g.setup.shaders = {shader};
    // The filter layer refers to this entry by the name fx_invert, so the two strings have to
    // agree.
    g.setup.effects = {{"fx_invert", R"({"name":"fx_invert","displayname":"Invert","type":"filter"})"}};
    const int object = g.Object("obj_weather");
    // Here the particle system is created on the layer named Instances, which places the stream
    // below the filter. The effect is not tied to that layer, and is expected above the filter.
    const std::string create =
        Call("part_type_create", {}, true) + "pop.v.v self.t\n" + Call("part_type_shape", {kType, Number(2)}) +
        Call("part_type_size", {kType, Number(0.125), Number(0.125), Number(0), Number(0)}) +
        Call("part_type_colour1", {kType, Number(0x00FF00)}) +
        Call("part_type_life", {kType, Number(1000), Number(1000)}) +
        Call("part_system_create_layer", {e2e::Text("Instances")}, true) + "pop.v.v self.s\n" +
        Call("part_emitter_create", {kSystem}, true) + "pop.v.v self.e\n" +
        Call("part_emitter_region",
             {kSystem, kEmitter, Number(100), Number(140), Number(100), Number(140), Number(0), Number(0)}) +
        Call("part_emitter_stream", {kSystem, kEmitter, kType, Number(3)}) +
        Call("effect_create_above", {Number(7), Number(250), Number(60), Number(2), Number(0x0000FF)}) +
        Number(0) + "pop.v.v self.said\n";
    g.Event(object, kCreate, 0, g.Code("weather_create", create));
    const std::string draw = "push.v self.said\n" + Number(0) + "set.v.v eq\nbf done\n" + Number(1) +
                             "pop.v.v self.said\n" + kit::SayText("@drawn") + "done:\n";
    g.Event(object, kDraw, 0, g.Code("weather_draw", draw));
    kit::RoomInfo room;
    room.name = "room_filtered";
    room.colour = 0x000000;
    room.width = 320;
    room.height = 240;
    room.flags = 2u << 16;
    kit::RoomLayerInfo instances;
    // The script looks the layer up by this name when it creates the particle system.
    instances.name = "Instances";
    instances.id = 1;
    instances.type = 2;
    // Ties the layer to the placed object, whose id is set to the same number when it is put into
    // the room.
    instances.instanceIds = {100100};
    kit::RoomLayerInfo filter;
    filter.name = "Filter";
    filter.id = 2;
    filter.type = 6;
    // Layers with a lower depth are drawn later, so the filter works on what the instances' layer
    // has already drawn.
    filter.depth = -100;
    filter.effectType = "fx_invert";
    room.layers = {instances, filter};
    g.Place(g.Room(room), object, 0, 0).id = 100100;
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Particles Filtered", "@drawn");
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    int inverted = 0, outside = 0, effect = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
        {
            const uint32_t p = shot.At(x, y);
            // The filtered stream is counted in the same box as in the unfiltered test, but by its
            // inverted colour.
            if (e2e::Near(p, 0xFF00FF, 40))
                (x >= 92 && x <= 148 && y >= 92 && y <= 148 ? inverted : outside)++;
            // The blue limit keeps the magenta squares out of the count. A red spark under the
            // filter would come out cyan and fail the red limit, so a count here proves the effect
            // lies above it.
            if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60 && x >= 200 && y < 120)
                ++effect;
        }
    EXPECT_GT(inverted, 200) << "the green squares below the filter come out magenta";
    EXPECT_EQ(0, outside);
    // A white corner away from the particles shows that the filter covers the background as well
    // as the squares.
    EXPECT_EQ(0xFFFFFFu, shot.At(5, 230)) << "the black room, inverted";
    EXPECT_GT(effect, 20) << "the red spark above the filter is not inverted";
    EXPECT_TRUE(shot.exit.exited);
    EXPECT_EQ(0, shot.exit.status) << shot.exit.output;
}
} // namespace
