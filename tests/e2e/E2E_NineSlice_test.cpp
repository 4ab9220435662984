// A kit game run by the real executable under Xvfb: a nine-slice sprite drawn stretched and with
// its centre tiled, checked in a capture of the window; and a sprite duplicated from the data
// file's pages, merged with itself and saved, checked in the saved file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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
using e2e::Show;
using e2e::Text;
using kit::GameBuilder;

constexpr int kCreate = 0, kDraw = 8;
// Written as 0xRRGGBB, the order in which Frame splits them into bytes.
constexpr uint32_t kLeftHalf = 0xFF8000, kRightHalf = 0x0080FF;

// The colour of cell (i, j) of the 48 x 48 frame; the centre has two halves.
uint32_t Cell(int i, int j, int x)
{
    // x matters in the centre cell alone, so callers asking for a border cell can pass 0.
    if (i == 1 && j == 1) return x % 16 < 8 ? kLeftHalf : kRightHalf;
    // The column raises red and the row raises green, so the eight border cells all differ: cell
    // (2, 1) is 0xC07020. The highest channel value is 0xC0, so nothing carries into its
    // neighbour.
    return uint32_t(0x202020 + 0x500000 * i + 0x005000 * j);
}

// Opaque RGBA rows from the top, used twice: as the texture page's image and as the bytes the
// saved file must hold.
std::vector<uint8_t> Frame()
{
    std::vector<uint8_t> rgba(48 * 48 * 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            const uint32_t c = Cell(x / 16, y / 16, x);
            uint8_t* p = &rgba[size_t(y * 48 + x) * 4];
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = 255;
        }
    return rgba;
}

kit::SpriteInfo Panel(const std::string& name, int centreMode)
{
    kit::SpriteInfo s;
    s.name = name;
    s.width = s.height = 48;
    s.bboxRight = s.bboxBottom = 47;
    s.recordVersion = 3;
    s.frames = {0};
    s.nineSlice = true;
    // Margins of 16 on a 48-pixel sprite leave a 16-pixel centre, matching the cells that Frame
    // paints.
    s.sliceLeft = s.sliceTop = s.sliceRight = s.sliceBottom = 16;
    s.sliceEnabled = true;
    // Entry 4 sets how the centre fills its space: the test passes 0 for stretched and 1 for
    // tiled.
    s.sliceModes[4] = centreMode;
    return s;
}

// Returns what the command wrote to standard output, or an empty string if the pipe can't be
// opened. The command's exit status is not looked at, so a failure shows up as wrong text.
std::string RunText(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char block[4096];
    size_t n;
    // Appending by length keeps zero bytes, which raw pixel output contains.
    while ((n = fread(block, 1, sizeof block, pipe)) > 0)
        out.append(block, n);
    pclose(pipe);
    return out;
}

class E2ENineSlice : public e2e::DisplayTest
{
};

TEST_F(E2ENineSlice, PanelsDrawStretchedAndTiledAndACopyIsMergedAndSaved)
{
    GameBuilder g;
    g.setup.general.displayName = "Nine Slice";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    g.setup.textures.push_back({0, 0, kit::PNGFile(Frame(), 48, 48)});
    kit::TexturePageInfo entry;
    entry.w = entry.h = entry.cropWidth = entry.cropHeight = entry.originalWidth = entry.originalHeight = 48;
    g.setup.texturePages.push_back(entry);
    g.setup.sprites = {Panel("spr_stretched", 0), Panel("spr_tiled", 1)};

    const int obj = g.Object("obj_panels");
    // Merging the duplicate with itself gives it two frames, and frame 1, the merged one, is
    // saved. self.said must be set here because the draw event reads it.
    const std::string create = Set("dup", Call("sprite_duplicate", {Number(0)})) +
                               Do("sprite_merge", {Read("dup"), Read("dup")}) +
                               Show("frames", Call("sprite_get_number", {Read("dup")})) +
                               Do("sprite_save", {Read("dup"), Number(1), Text("saved.png")}) + Number(0) +
                               "pop.v.v self.said\nexit.i\n";
    g.Event(obj, kCreate, 0, g.Code("panels_create", create));
    // Both panels are drawn in every draw event, but the marker is printed once, after the first
    // drawing, when self.said turns from 0 to 1.
    const std::string draw =
        Do("draw_sprite_stretched", {Number(0), Number(0), Number(10), Number(10), Number(96), Number(48)}) +
        Do("draw_sprite_stretched", {Number(1), Number(0), Number(10), Number(100), Number(96), Number(48)}) +
        "push.v self.said\n" + Number(0) + "set.v.v eq\nbf done\n" + Number(1) + "pop.v.v self.said\n" +
        kit::SayText("@drawn") + "done:\nexit.i\n";
    g.Event(obj, kDraw, 0, g.Code("panels_draw", draw));
    kit::RoomInfo room;
    room.width = 320;
    room.height = 240;
    g.Place(g.Room(room), obj);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Nine Slice", "@drawn");
    ASSERT_EQ(320, shot.width) << shot.exit.output;
    ASSERT_EQ(240, shot.height);
    EXPECT_NE(std::string::npos, shot.exit.output.find("frames 2")) << shot.exit.output;

    // At 96 by 48 the corners stay 16 wide and the centre spans 64 pixels from x = 26. Stretched
    // four times, each half is 32 wide, so offset 36 falls in the right half; tiled, 36 % 16 = 4
    // falls in the left half. That same offset therefore tells the two modes apart.
    const struct
    {
        const char* what;
        int x, y;
        uint32_t colour;
    } samples[] = {
        {"stretched: top-left corner", 12, 12, Cell(0, 0, 0)},
        {"stretched: right corner kept 16 wide", 10 + 95, 12, Cell(2, 0, 0)},
        {"stretched: centre's left half spans 32 pixels", 10 + 16 + 28, 30, kLeftHalf},
        {"stretched: centre's right half", 10 + 16 + 36, 30, kRightHalf},
        {"stretched: right edge", 10 + 88, 30, Cell(2, 1, 0)},
        {"tiled: centre repeats every 16 pixels", 10 + 16 + 4, 120, kLeftHalf},
        {"tiled: second half of the first tile", 10 + 16 + 12, 120, kRightHalf},
        {"tiled: third tile", 10 + 16 + 36, 120, kLeftHalf},
        {"tiled: corners as stretched", 10 + 95, 146, Cell(2, 2, 0)},
        {"outside the panels", 200, 60, 0xC0C0C0},
    };
    for (const auto& s : samples)
        EXPECT_TRUE(e2e::Near(s.colour, shot.At(s.x, s.y) & 0xFFFFFF, 2))
            << s.what << std::hex << ": want " << s.colour << ", got " << (shot.At(s.x, s.y) & 0xFFFFFF);

    // The merged copy's second frame is the first one again, saved as it was read back.
    std::string saved;
    // The whole tree is searched, so the test does not depend on which folder under Home() the
    // game saves into.
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir.Home()))
        if (f.path().filename() == "saved.png") saved = f.path().string();
    ASSERT_FALSE(saved.empty()) << "no saved.png under " << dir.Home() << "\n" << shot.exit.output;
    EXPECT_EQ("48 48\n", RunText("identify -format '%w %h\\n' '" + saved + "'"));
    // Raw RGBA leaves 48 * 48 * 4 = 9216 bytes to compare exactly, with no tolerance, alpha
    // included.
    const std::string pixels = RunText("convert '" + saved + "' rgba:- 2>/dev/null");
    const std::vector<uint8_t> frame = Frame();
    EXPECT_TRUE(pixels == std::string(frame.begin(), frame.end())) << "the saved frame is the page's frame";
}
} // namespace
