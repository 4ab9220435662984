// A game plays a video from "assets/": video_draw in its draw event, the luma surface drawn, the
// events 70 printed; the window's pixels are sampled against ffmpeg's decode of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
using e2e::Number;
using e2e::Set;
using e2e::Show;
using e2e::Text;
constexpr int kCreate = 0, kOther = 7, kDraw = 8;
// The size of the clip. It must match the size in the ffmpeg command, because the raw pictures are
// cut up by it.
constexpr int kW = 96, kH = 64;

class E2EVideo : public e2e::DisplayTest
{
};
} // namespace

TEST_F(E2EVideo, AGameDrawsTheLumaSurfaceOfAVideo)
{
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    const std::string clip = dir.File("assets/clip.mp4");
    // The first command encodes the clip and the second decodes it again to raw pictures. H.264
    // loses detail, so the screen is compared with the decoded file and not with the test pattern.
    // The && makes the result 0 only when both succeed.
    ASSERT_EQ(std::system(("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=96x64:rate=25:duration=4 -f lavfi -i "
                           "sine=frequency=440:duration=4 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " + clip +
                           " && ffmpeg -y -loglevel error -i " + clip + " -pix_fmt nv12 -f rawvideo " + dir.File("clip.nv12"))
                              .c_str()),
              0);

    kit::GameBuilder g;
    g.setup.general.displayName = "Video";
    g.setup.general.windowWidth = 320;
    g.setup.general.windowHeight = 240;
    const int object = g.Object("obj_video");
    g.Event(object, kCreate, 0,
            g.Code("video_create", Set("frames", Number(0)) + Show("open", Call("video_open", {Text("clip.mp4")}))));
    g.Event(object, kOther, 70,
            g.Code("video_async", Show("event", Call("ds_map_find_value", {"push.v builtin.async_load\n", Text("type")}))));
    // video_draw returns an array whose element 1 is the surface. It is drawn at 0, 0, so a
    // position in the window is also the position in the picture.
    std::string draw = Set("d", Call("video_draw", {})) +
                       Do("draw_surface", {"push.i 1\npush.v self.d[]\n", Number(0), Number(0)}) +
                       Set("frames", "push.v self.frames\n" + Number(1) + "add.v.v\n");
    // Tests for exactly 10, so the line is printed once, in the tenth draw event, and the capture
    // waits for it.
    draw += "push.v self.frames\n" + Number(10) + "set.v.v eq\nbf done\n" + kit::SayText("@drawn") + "done:\n";
    g.Event(object, kDraw, 0, g.Code("video_draw_event", draw));
    kit::RoomInfo room;
    room.name = "room_video";
    room.width = 320;
    room.height = 240;
    room.colour = 0x000000;
    g.Place(g.Room(room), object);

    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Shot shot = e2e::PlayAndCapture(dir, "Video", "@drawn", 0);
    ASSERT_FALSE(shot.pixels.empty());
    const std::vector<uint32_t>& pixels = shot.pixels;
    const int width = shot.width, height = shot.height;
    const e2e::Exit& e = shot.exit;
    const std::vector<std::string> said = e2e::Said(e.output);
    // Three lines at least: the result of the open, one video event and "drawn". The first two are
    // then read by index.
    ASSERT_GE(said.size(), 3u) << Describe(e);
    EXPECT_EQ(said[0], "open 0");
    EXPECT_EQ(said[1], "event video_start") << Describe(e);
    ASSERT_GE(width, kW);
    ASSERT_GE(height, kH);

    // The picture on screen is one of the file's: its luma in the red channel, sampled on a grid.
    std::ifstream in(dir.File("clip.nv12"), std::ios::binary);
    // An NV12 picture is a full luma plane followed by chroma of half that size: 6144 + 3072 =
    // 9216 bytes. The luma comes first, so y * kW + x finds it directly.
    const size_t size = size_t(kW) * kH * 3 / 2;
    int best = -1;
    // One more than the largest difference between two bytes, so the first picture read always
    // replaces it.
    int bestWorst = 256;
    std::vector<uint8_t> picture(size);
    for (int n = 0; in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(size)); ++n)
    {
        int worst = 0;
        // Nine rows by eleven columns, 99 points in all. A picture is judged by its largest
        // difference, so a single wrong point is enough to rule it out.
        for (int y = 2; y < kH; y += 7)
            for (int px = 3; px < kW; px += 9)
            {
                const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(px)];
                worst = std::max(worst, std::abs(int((p >> 16) & 0xFF) - int(picture[size_t(y) * kW + size_t(px)])));
            }
        // The moment of the capture is not fixed, so every picture of the clip is tried and the
        // closest kept. On a tie the earlier one stays.
        if (worst < bestWorst)
        {
            bestWorst = worst;
            best = n;
        }
    }
    EXPECT_GE(best, 0);
    EXPECT_LE(bestWorst, 2) << "closest picture " << best;
    // Outside the surface the room's colour.
    EXPECT_EQ(pixels[size_t(200) * size_t(width) + 250] & 0xFFFFFF, 0u);
}
