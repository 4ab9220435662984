// Particles seen from outside: a kit game pours a block of water into a box of static fixtures and
// draws its particles each frame; after a fixed number of frames it pauses the world, and the
// screenshot shows water lying in the bottom of the box and none outside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"
#include "kit/Kit_Image.h"

namespace
{
using e2e::Call;
using e2e::Do;
using e2e::Number;
using e2e::Read;
using e2e::Set;
using e2e::Text;

constexpr int kCreate = 0, kAlarm = 2, kDraw = 8;
// The box's inside: x 170 to 470, floor at 392, walls up to 200.
constexpr int kInsideLeft = 170, kInsideRight = 470, kFloor = 392, kWallTop = 200;

// Assembly: binds a static box of the half extents to self.
std::string BindBox(float hw, float hh)
{
    return Set("fix", Call("physics_fixture_create", {})) +
           Do("physics_fixture_set_box_shape", {Read("fix"), Number(hw), Number(hh)}) +
           Do("physics_fixture_set_density", {Read("fix"), Number(0)}) +
           Do("physics_fixture_bind", {Read("fix"), Number(-1)}) + Do("physics_fixture_delete", {Read("fix")});
}

// A white 2 x 2 sprite with its origin at its middle.
void AddDot(kit::GameBuilder& g)
{
    constexpr int kSize = 2;
    std::vector<uint8_t> page(size_t(kSize) * kSize * 4, 255);
    g.setup.textures.push_back({0, 0, kit::PNGFile(page, kSize, kSize)});
    kit::TexturePageInfo entry;
    entry.w = entry.h = entry.cropWidth = entry.cropHeight = kSize;
    entry.originalWidth = entry.originalHeight = kSize;
    g.setup.texturePages.push_back(entry);
    kit::SpriteInfo sprite;
    sprite.name = "spr_dot";
    sprite.width = sprite.height = kSize;
    sprite.xorig = sprite.yorig = 1;
    sprite.bboxRight = sprite.bboxBottom = kSize - 1;
    sprite.frames = {int(g.setup.texturePages.size()) - 1};
    g.setup.sprites.push_back(sprite);
}

class E2EPhysicsParticles : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2EPhysicsParticles, WaterDroppedIntoABoxLiesInsideIt)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Water Box";
    g.setup.general.windowWidth = 640;
    g.setup.general.windowHeight = 480;
    g.setup.general.gameSpeed = 60.0f;
    AddDot(g);
    kit::RoomInfo room;
    room.name = "room_water";
    room.colour = 0x000000;
    room.physics = true;
    room.gravityY = 10.0f;
    room.pixelsToMetres = 0.1f;
    const int r = g.Room(room);
    const int floor = g.Object("obj_floor"), left = g.Object("obj_left"), right = g.Object("obj_right");
    const int water = g.Object("obj_water"), clock = g.Object("obj_clock");
    for (int o : {floor, left, right})
        g.setup.objects[size_t(o)].usesPhysics = true; // no shape points: the create events bind
    g.Event(floor, kCreate, 0, g.Code("floor_create", BindBox(150, 8)));
    g.Event(left, kCreate, 0, g.Code("left_create", BindBox(8, 100)));
    g.Event(right, kCreate, 0, g.Code("right_create", BindBox(8, 100)));
    // A block of blue water, 180 x 50 pixels, let go inside the box above its floor.
    g.Event(water, kCreate, 0,
            g.Code("water_create",
                   Do("physics_particle_set_radius", {Number(3)}) +
                       Do("physics_particle_group_begin",
                          {Number(0), Number(0), Number(320), Number(300), Number(0), Number(0), Number(0), Number(0),
                           Number(0xFF0000), Number(1), Number(1), Number(0)}) +
                       Do("physics_particle_group_box", {Number(90), Number(25), Number(0)}) +
                       Set("group", Call("physics_particle_group_end", {})) +
                       e2e::Show("particles", Call("physics_particle_group_count", {Read("group")}))));
    g.Event(water, kDraw, 0,
            g.Code("water_draw", Do("physics_particle_draw", {Number(0), Number(0), Number(0), Number(0)})));
    // After five seconds the world stops, so the shot shows that frame whenever it is taken.
    g.Event(clock, kCreate, 0, g.Code("clock_create", e2e::SetAlarm(0, 300)));
    g.Event(clock, kAlarm, 0,
            g.Code("clock_alarm", Do("physics_pause_enable", {Number(1)}) +
                                      e2e::Show("left", Call("physics_particle_count", {}))));
    g.Place(r, floor, 320, 400);
    g.Place(r, left, 162, 300);
    g.Place(r, right, 478, 300);
    g.Place(r, water, 0, 0);
    g.Place(r, clock, 0, 0);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Water Box", "@left");
    ASSERT_FALSE(shot.pixels.empty());
    ASSERT_TRUE(shot.exit.exited) << e2e::Describe(shot.exit);
    int made = 0, left_ = 0;
    for (const std::string& line : e2e::Said(shot.exit.output))
    {
        if (line.rfind("particles ", 0) == 0) made = std::stoi(line.substr(10));
        if (line.rfind("left ", 0) == 0) left_ = std::stoi(line.substr(5));
    }
    EXPECT_GT(made, 300);
    EXPECT_EQ(left_, made) << "no particle was lost";

    ASSERT_GE(shot.width, 640);
    ASSERT_GE(shot.height, 480);
    int inside = 0, outside = 0, high = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
        {
            if (!e2e::Near(shot.At(x, y), 0x0000FF, 40)) continue;
            const bool in = x >= kInsideLeft - 1 && x <= kInsideRight && y <= kFloor && y >= kWallTop;
            ++(in ? inside : outside);
            if (in && y < kFloor - 50) ++high;
        }
    EXPECT_EQ(outside, 0) << "no water outside the box";
    EXPECT_GT(inside, made) << "the water is drawn in the box";
    EXPECT_EQ(high, 0) << "it lies in the bottom, in a layer under 50 pixels";
    int floorBand = 0;
    for (int y = kFloor - 12; y <= kFloor; ++y)
        for (int x = 300; x < 340; ++x)
            floorBand += e2e::Near(shot.At(x, y), 0x0000FF, 40) ? 1 : 0;
    EXPECT_GT(floorBand, 40) << "water on the middle of the floor";
    EXPECT_TRUE(e2e::Near(shot.At(320, 290), 0x000000, 3)) << "none left where it started";
}
