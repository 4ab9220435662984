// A room's sequence element driven by a step event through the layer sequence built-ins in the
// real executable under Xvfb: paused, moved to another key, slowed to a stop and played again, with
// what the getters read printed and the window captured at chosen frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Do;
using e2e::Number;
using e2e::Show;
using e2e::Text;

// Builds a game in memory whose one sequence shows a red box and then a green one, and plays it
// twice, stopping for a capture at a different frame each time. The game is assembled as text:
// small helpers return instruction strings that are joined into the control object's events, which
// share the globals f (the step count) and el (the element). Its printed lines come back as label
// and value pairs, and the test compares these and a few pixels with what the script should have
// caused.
constexpr int kCreate = 0, kStep = 3;
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlack = 0x000000;
constexpr int kElementX = 100, kElementY = 80;

// Adds a solid, opaque 16 by 16 sprite and returns its index. Texture, page entry and sprite are
// appended in that order, because each refers to the one before by its index, the size of the list
// less one. The major version is read here, so it has to be set before the call.
int AddSprite(kit::GameBuilder& g, const std::string& name, uint32_t colour)
{
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (size_t i = 0; i < 256; ++i)
    {
        // The colour is 0xRRGGBB, so kGreen, 0x00FF00, gives the bytes 0, 255, 0, 255.
        rgba[i * 4] = uint8_t(colour >> 16);
        rgba[i * 4 + 1] = uint8_t(colour >> 8);
        rgba[i * 4 + 2] = uint8_t(colour);
        rgba[i * 4 + 3] = 255;
    }
    g.setup.textures.push_back({0, 0, kit::PNGFile(rgba, 16, 16)});
    kit::TexturePageInfo entry;
    entry.w = entry.cropWidth = entry.originalWidth = 16;
    entry.h = entry.cropHeight = entry.originalHeight = 16;
    entry.page = int16_t(g.setup.textures.size() - 1);
    g.setup.texturePages.push_back(entry);
    kit::SpriteInfo sprite;
    sprite.name = name;
    sprite.extended = g.setup.general.majorVersion > 1;
    sprite.frames = {int(g.setup.texturePages.size()) - 1};
    g.setup.sprites.push_back(sprite);
    return int(g.setup.sprites.size()) - 1;
}

kit::KeyframeInfo Key(float frame, float length, std::vector<kit::KeyInfo> keys)
{
    kit::KeyframeInfo k;
    k.frame = frame;
    k.length = length;
    k.keys = std::move(keys);
    return k;
}

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
// The pushed code must leave exactly one value on the stack, which the pop stores.
std::string SetGlobal(const std::string& name, const std::string& pushed)
{
    return pushed + "pop.v.v global." + name + "\n";
}
// The code runs in the step whose frame count is `frame`.
std::string AtFrame(int frame, const std::string& code)
{
    // The label is made from the frame number, so one code entry can hold only one block for a
    // given frame: a marker of 3, 6, 30 or 35 would define a label twice.
    const std::string label = "not" + std::to_string(frame);
    return Global("f") + Number(frame) + "set.v.v eq\nbf " + label + "\n" + code + label + ":\n";
}

// Frames [0, 30) of the sequence show red, [30, 60) green, one sequence frame a game frame.
// marker: the frame that says "@shot".
kit::Bytes Game(int marker)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Sequence Elements";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int red = AddSprite(g, "spr_red", kRed);
    const int green = AddSprite(g, "spr_green", kGreen);

    kit::SequenceInfo s;
    s.name = "seq_box";
    s.loopmode = 1;
    s.length = 60;
    s.speed = 1;
    s.speedType = 1;
    kit::TrackInfo graphic;
    graphic.type = "GraphicTrack";
    graphic.name = "box";
    // The keys meet at frame 30 without overlapping, so the box's colour tells which half the head
    // is in.
    graphic.keyframes = {Key(0, 30, {kit::GraphicKey(0, red)}), Key(30, 30, {kit::GraphicKey(0, green)})};
    s.tracks = {graphic};
    g.setup.sequences = {s};

    const std::string el = Global("el");
    const int control = g.Object("obj_control");
    g.Event(control, kCreate, 0,
            g.Code("control_create",
                   SetGlobal("f", Number(0)) +
                       SetGlobal("el", Call("array_get", {Call("layer_get_all_elements", {Text("Assets")}), Number(0)}))));
    // The counter goes up before the comparisons, so the first step sees f as 1. Pausing at 3
    // keeps the head in the red half. At 30 the head is put on 40 and the speed scale set to 0
    // before play, so the element is no longer paused yet still stands at 40; at normal speed it
    // would have moved on by frame 35.
    const std::string step =
        SetGlobal("f", Global("f") + Number(1) + "add.v.v\n") +
        AtFrame(3, Do("layer_sequence_pause", {el}) + Show("paused", Call("layer_sequence_is_paused", {el})) +
                       Show("head at 3", Call("layer_sequence_get_headpos", {el}))) +
        AtFrame(6, Show("head at 6", Call("layer_sequence_get_headpos", {el}))) +
        AtFrame(30, Do("layer_sequence_headpos", {el, Number(40)}) + Do("layer_sequence_speedscale", {el, Number(0)}) +
                        Do("layer_sequence_play", {el}) + Show("paused", Call("layer_sequence_is_paused", {el})) +
                        Show("speed", Call("layer_sequence_get_speedscale", {el})) +
                        Show("length", Call("layer_sequence_get_length", {el}))) +
        AtFrame(35, Show("head at 35", Call("layer_sequence_get_headpos", {el})) +
                        Show("x", Call("layer_sequence_get_x", {el}))) +
        AtFrame(marker, kit::SayText("@shot"));
    g.Event(control, kStep, 0, g.Code("control_step", step));

    kit::RoomInfo room;
    room.name = "room_sequence";
    room.colour = 0x000000;
    room.width = 320;
    room.height = 240;
    room.flags = 2u << 16;
    kit::RoomLayerInfo placed;
    placed.name = "Instances";
    placed.id = 1;
    placed.type = 2;
    // Must match the id given to the placed control instance below.
    placed.instanceIds = {100100};
    kit::RoomLayerInfo assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.type = 3;
    assets.depth = -10;
    assets.sequences = {kit::RoomAssetInfo{"seq_box_element",
                                           {0, uint32_t(kElementX), uint32_t(kElementY), kit::FloatBits(1),
                                            kit::FloatBits(1), 0xFFFFFFFFu, kit::FloatBits(1), 0, kit::FloatBits(0),
                                            kit::FloatBits(0)}}};
    room.layers = {placed, assets};
    const int r = g.Room(room);
    g.Place(r, control, 0, 0).id = 100100;
    return g.Build();
}

// Returns what follows the label on the first line that starts with it. The space after the label
// keeps "head at 3" from matching the line "head at 35 40".
std::string Said(const std::vector<std::string>& said, const std::string& label)
{
    for (const std::string& line : said)
        if (line.rfind(label + " ", 0) == 0) return line.substr(label.size() + 1);
    return "(not said)";
}

class E2ESequenceElements : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2ESequenceElements, StepEventsPauseMovePlayAndSlowAnElement)
{
    struct Shot
    {
        // At frame 12 the paused head is still in the red half; at 40 only the jump to 40 can have
        // made the box green, since a head left where it was paused would show red.
        int marker;
        uint32_t colour;
    } shots[] = {{12, kRed}, {40, kGreen}};
    for (const Shot& expected : shots)
    {
        e2e::GameDir dir;
        ASSERT_TRUE(dir.Ready());
        ASSERT_TRUE(dir.WriteBytes("game.unx", Game(expected.marker)));
        // The window is looked up by the title, which has to equal the game's display name.
        const e2e::Shot shot = e2e::PlayAndCapture(dir, "Sequence Elements", "@shot");
        ASSERT_EQ(320, shot.width) << shot.exit.output;
        // The box covers x 100 to 115 and y 80 to 95, so offsets 1 and 15 fall inside it, while 16
        // and -1 fall just outside on the black background.
        EXPECT_EQ(expected.colour, shot.At(kElementX + 1, kElementY + 1)) << "frame " << expected.marker << std::hex;
        EXPECT_EQ(expected.colour, shot.At(kElementX + 15, kElementY + 15)) << "frame " << expected.marker;
        EXPECT_EQ(kBlack, shot.At(kElementX + 16, kElementY + 1)) << "frame " << expected.marker;
        EXPECT_EQ(kBlack, shot.At(kElementX - 1, kElementY - 1)) << "frame " << expected.marker;
        // The lines of frames 30 and 35 are only due in the run that lasts until frame 40.
        if (expected.marker < 30) continue;
        const std::vector<std::string> said = e2e::Said(shot.exit.output);
        const std::string all = e2e::Join(said);
        EXPECT_EQ("1", Said(said, "paused")) << all;
        // Without this check, two missing lines would compare equal in the next one.
        EXPECT_NE("(not said)", Said(said, "head at 3")) << all;
        EXPECT_EQ(Said(said, "head at 3"), Said(said, "head at 6")) << "paused: the head stays\n" << all;
        EXPECT_EQ("40", Said(said, "head at 35")) << "speed scale 0: the head stays\n" << all;
        EXPECT_EQ("0", Said(said, "speed")) << all;
        EXPECT_EQ("60", Said(said, "length")) << all;
        EXPECT_EQ(std::to_string(kElementX), Said(said, "x")) << all;
        // The second "paused" line, after play, reads 0.
        int paused = 0;
        for (const std::string& line : said)
            if (line == "paused 0") ++paused;
        EXPECT_EQ(1, paused) << all;
    }
}
