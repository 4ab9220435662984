// The bundled demo game as `make run` plays it: its screen shows the sprites and the caption where
// the game puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../../demo/Demo_Layout.h"
#include "e2e/E2E_Runner.h"

namespace
{
// Runs the built demo in its own game folder on a virtual display, captures one frame and compares
// it with the colours and positions of the layout header. The fixture finds the display and copies
// the game data before the engine starts; the test then waits for the window and the first room's
// log line and captures. Sprites are checked at single points, text by the extent and number of
// its bright pixels. The game then runs to its end, where its log must show the rooms in order.
struct Screen
{
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    // Rows are stored top to bottom without padding. There is no bounds check, so callers keep to
    // the size asserted after the capture.
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

uint32_t Rgb(demo::Rgb c)
{
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// Each of the three colour channels may differ by up to 3, which allows for rounding: 0x80 matches
// 0x83 but not 0x84. Bits 24 and up are ignored.
bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
    return true;
}

std::string Hex(uint32_t c)
{
    char text[16];
    snprintf(text, sizeof text, "%06X", c);
    return text;
}

class E2EDemo : public ::testing::Test
{
  protected:
    // A missing display skips the test, while a missing game file fails it. Either way the test
    // body does not run.
    void SetUp() override
    {
        display = e2e::Xvfb::Display();
        if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(dir.Ready());
        std::error_code error;
        std::filesystem::copy_file(LOOMCRAFT_BINARY_DIR "/assets/game.unx", dir.File("assets/game.unx"), error);
        ASSERT_FALSE(error) << "the demo game is not built: " << error.message();
    }
    std::string display;
    e2e::GameDir dir;
};

TEST_F(E2EDemo, TheScreenShowsItsSpritesAndText)
{
    e2e::XClient x(display);
    ASSERT_TRUE(x.Open());
    e2e::Engine engine(dir, {}, display);
    ASSERT_TRUE(engine.Started());
    const unsigned long window = x.FindWindow("Loomcraft Demo", 60);
    ASSERT_NE(window, 0ul) << engine.Output();
    // The window can exist before the room is entered, so the log line is awaited as well.
    ASSERT_TRUE(engine.WaitForOutput("Demo: entered room_welcome", 60)) << engine.Output();
    // A few frames drawn in the room, so the capture is one of them.
    x.FrameTimes(window, 3, 120);
    Screen s;
    s.pixels = x.Capture(window, &s.width, &s.height);
    ASSERT_FALSE(s.pixels.empty());
    // The samples use fixed coordinates up to (630, 470), so a smaller capture must stop the test
    // here.
    ASSERT_GE(s.width, 640);
    ASSERT_GE(s.height, 480);

    struct Sample
    {
        const char* what;
        int x, y;
        uint32_t expected;
    };
    using namespace demo;
    // The gem is a square turned to stand on a corner. Measured from its centre, (22, -22) is
    // about 31 pixels out and must hit the rim, while (26, -26) is about 37 out and must miss it.
    // Along the axis, 34 is still body and 48 is past the corner.
    std::vector<Sample> samples = {
        {"room colour, top left", 5, 5, Rgb(kRoom)},
        {"room colour, bottom right", 630, 470, Rgb(kRoom)},
        {"gem body at its centre", kGemX, kGemY, Rgb(kGemBody)},
        {"gem body toward a corner", kGemX + 34, kGemY, Rgb(kGemBody)},
        // The rim is 2 texels, 4 pixels at twice the size, along the turned edges.
        {"gem rim", kGemX + 22, kGemY - 22, Rgb(kGemRim)},
        {"beside the gem's edge", kGemX + 26, kGemY - 26, Rgb(kRoom)},
        {"beyond the gem's corner", kGemX + 48, kGemY, Rgb(kRoom)},
    };
    for (int b = 0; b < kBlockCount; ++b)
    {
        // The last pixel inside is at kSpriteSize - 1 and the first outside at kSpriteSize, so a
        // block shifted or scaled by one pixel fails.
        const int left = kBlockX + b * kBlockStep, top = kBlockY;
        samples.push_back({"block edge", left, top, Rgb(kBlockOuter)});
        samples.push_back({"block corner", left + kSpriteSize - 1, top + kSpriteSize - 1, Rgb(kBlockOuter)});
        samples.push_back({"block centre", left + 16, top + 16, Rgb(kBlockInner)});
        samples.push_back({"block inner corner", left + 8, top + 8, Rgb(kBlockInner)});
        samples.push_back({"just right of the block", left + kSpriteSize, top + 16, Rgb(kRoom)});
        samples.push_back({"just below the block", left + 16, top + kSpriteSize, Rgb(kRoom)});
    }
    for (const Sample& sample : samples)
        EXPECT_TRUE(Near(s.At(sample.x, sample.y), sample.expected))
            << sample.what << " at (" << sample.x << ", " << sample.y << "): " << Hex(s.At(sample.x, sample.y))
            << " instead of " << Hex(sample.expected);

    // The caption in the built-in font at scale 1, and the line in the game's font at scale 2:
    // glyph pixels (at least half-way to white; the doubled glyphs are filtered) from their corner
    // on, spanning their letters, and nothing but white, the room colour and blends of the two.
    struct Band
    {
        // With no bright pixel found, right - left stays far below zero, so the span checks fail
        // too.
        int white = 0, other = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    };
    // The scan begins 4 pixels above and left of the expected corner, so text drawn too early
    // gives a smaller left or top instead of going unnoticed.
    auto band = [&](int left, int top, int width, int height) {
        Band b;
        for (int py = top - 4; py < top + height; ++py)
            for (int px = left - 4; px < left + width; ++px)
            {
                const uint32_t c = s.At(px, py);
                const int red = int(c >> 16), green = int(c >> 8 & 0xFF), blue = int(c & 0xFF);
                if (red > 128 && green > 128 && blue > 128)
                {
                    ++b.white;
                    b.left = std::min(b.left, px);
                    b.right = std::max(b.right, px);
                    b.top = std::min(b.top, py);
                    b.bottom = std::max(b.bottom, py);
                }
                if (!(red <= green + 3 && green <= blue + 3))
                    ++b.other; // white, the room colour and their blends all have red <= green <= blue
            }
        return b;
    };
    const Band caption = band(kCaptionX, kCaptionY, 160, 24);
    EXPECT_GE(caption.white, 9 * 8) << "nine letters of the caption";
    EXPECT_GE(caption.left, kCaptionX) << "the caption starts at its x";
    // At 9 pixels a letter the ninth starts 72 pixels after the first; one letter width of slack
    // leaves 63.
    EXPECT_GE(caption.right - caption.left, 8 * 9 - 9) << "the caption spans nine letters";
    EXPECT_EQ(caption.other, 0);

    const int letters = int(strlen(kLine));
    const Band line = band(kLineX, kLineY, letters * 9 * kLineScale + 8, 24 * kLineScale);
    EXPECT_GE(line.left, kLineX) << "the line starts at its x";
    EXPECT_GE(line.top, kLineY) << "the line starts at its y";
    EXPECT_GE(line.right - line.left, (letters - 1) * 9 * kLineScale) << "the line spans its letters, doubled";
    // Both rows count, hence the + 1. At scale 2 this asks for 13 rows, one fewer than 14 because
    // filtering may dim an edge row.
    EXPECT_GE(line.bottom - line.top + 1, 7 * kLineScale - 1) << "glyphs seven pixels high, doubled";
    EXPECT_GE(line.white, caption.white * 2) << "more and larger letters";
    EXPECT_GE(line.white, letters * 8 * kLineScale) << "every letter drawn";
    EXPECT_EQ(line.other, 0);

    const e2e::Exit e = engine.Wait(60);
    ASSERT_TRUE(e.exited) << e.output;
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_EQ(e2e::MissingInOrder(e.output, {"Demo: entered room_welcome", "Demo: entered room_middle",
                                             "Demo: entered room_last", "Demo: the end, calling game_end"}),
              "")
        << e.output;
}
} // namespace
