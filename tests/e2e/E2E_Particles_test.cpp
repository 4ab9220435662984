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
    return code + (keep ? "" : "popz.v\n");
}

const std::string kType = "push.v self.t\n", kSystem = "push.v self.s\n", kEmitter = "push.v self.e\n";

e2e::Shot Play()
{
    GameBuilder g;
    g.setup.general.displayName = "Particles";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int object = g.Object("obj_weather");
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
            if (e2e::Near(p, 0x00FF00, 40))
                (x >= 92 && x <= 148 && y >= 92 && y <= 148 ? inside : outside)++;
            if (((p >> 16) & 0xFF) > 100 && ((p >> 8) & 0xFF) < 60 && x >= 200 && y < 120) ++effect;
        }
    EXPECT_GT(inside, 200) << "squares streamed into the region";
    EXPECT_EQ(0, outside) << "and none outside it";
    EXPECT_GT(effect, 20) << "the spark above the instances";
    EXPECT_EQ(0x000000u, shot.At(5, 5));
    EXPECT_TRUE(shot.exit.exited);
    EXPECT_EQ(0, shot.exit.status) << shot.exit.output;
}
} // namespace
