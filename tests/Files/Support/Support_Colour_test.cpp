/*
 * Checks the colour helpers: packing, HSV conversion in both directions, clamping and mixing. Two
 * byte orders are in play, script colours with red in the low byte and colours with red in bits
 * 16-23, and the tests pair each conversion with its own order. Hue, saturation and value all run
 * from 0 to 255, so a hue of 255 is a full turn.
 */
#include "Files/Support/Support_Colour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(ColourPack, PlacesBytes)
{
    EXPECT_EQ(Colour_Pack(0x12, 0x34, 0x56), 0x123456u);
    // The first argument's ninth bit survives the shift by 16 and lands in bit 24.
    EXPECT_EQ(Colour_Pack(0x1FF, 0x1FF, 0x1FF), 0x01FFFFFFu); // only b and c are masked
    const uint8_t bytes[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(Colour_PackReversed(bytes), 0x010203u);
}

struct HsvCase
{
    float h, s, v;
    uint32_t colour; // script colour, red in the low byte
};

TEST(ColourHSVToRGB, SectorsAndGreys)
{
    // Hue is degrees * 255 / 360, so 60 degrees is 42.5. In the half-saturated row red stays 255
    // and the others drop to 255 - 128 = 127, or 0x7F.
    const HsvCase cases[] = {
        {0, 255, 255, 0x0000FF},     // red
        {42.5f, 255, 255, 0x00FFFF}, // 60 degrees: yellow
        {85, 255, 255, 0x00FF00},    // 120 degrees: green
        {127.5f, 255, 255, 0xFFFF00}, // cyan
        {170, 255, 255, 0xFF0000},   // blue
        {212.5f, 255, 255, 0xFF00FF}, // magenta
        {255, 255, 255, 0x0000FF},   // a full turn is red again
        {0, 0, 128, 0x808080},
        {0, 0, 0, 0x000000},
        {0, 0, 255, 0xFFFFFF},
        {0, 128, 255, 0x7F7FFF},
        {0, 300, 300, 0x0000FF}, // out-of-range input clamps per channel
    };
    for (const HsvCase& c : cases)
    {
        const float hsv[3] = {c.h, c.s, c.v};
        SCOPED_TRACE(testing::Message() << c.h << "," << c.s << "," << c.v);
        EXPECT_EQ(Colour_HSVToRGB(hsv), c.colour);
        // Swaps the outer bytes and keeps green, so one table serves both orders: 0x00FFFF becomes
        // 0xFFFF00.
        const uint32_t high = (c.colour & 0xFF) << 16 | (c.colour & 0xFF00) | (c.colour >> 16 & 0xFF);
        EXPECT_EQ(Colour_HSVToRGBHigh(hsv), high);
    }

    // Converting NaN or an out-of-range float to an integer is undefined in C++. No particular
    // colour is expected here, only that bits 24-31 stay clear.
    const float odd[][3] = {{NAN, 255, 255}, {1e30f, 255, 255}, {-1e30f, 255, 255}, {0, NAN, NAN}};
    for (const auto& hsv : odd)
        EXPECT_EQ(Colour_HSVToRGB(hsv) & 0xFF000000u, 0u);
}

TEST(ColourRGBToHSV, PrimariesGreysAndWrap)
{
    struct Case
    {
        uint32_t rgb; // red in bits 16-23
        float h, s, v;
    };
    // Greys have no spread between channels, so hue and saturation are expected as 0. The last row
    // shows that bits 24-31 are ignored.
    const Case cases[] = {
        {0xFF0000, 0, 255, 255},     {0x00FF00, 85, 255, 255},  {0x0000FF, 170, 255, 255},
        {0xFFFF00, 42.5f, 255, 255}, {0xFF00FF, 212.5f, 255, 255}, // negative hue wraps by 360 degrees
        {0x808080, 0, 0, 128},       {0x000000, 0, 0, 0},         {0xFF000000u | 0x800000, 0, 255, 128},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rgb);
        float hsv[3];
        Colour_RGBToHSV(c.rgb, hsv);
        EXPECT_NEAR(hsv[0], c.h, 1e-3);
        EXPECT_NEAR(hsv[1], c.s, 1e-3);
        EXPECT_NEAR(hsv[2], c.v, 1e-3);
    }
}

TEST(ColourSwapRB, ReadsScriptColour)
{
    float hsv[3];
    Colour_SwapRB(0xFF0000, hsv); // script blue
    EXPECT_NEAR(hsv[0], 170.0f, 1e-3);
    Colour_SwapRB(0x0000FF, hsv); // script red
    EXPECT_NEAR(hsv[0], 0.0f, 1e-3);
    EXPECT_NEAR(hsv[1], 255.0f, 1e-3);
    // Green is the middle byte, so it reads the same in either order.
    Colour_SwapRB(0x00FF00, hsv);
    EXPECT_NEAR(hsv[0], 85.0f, 1e-3);
}

TEST(ColourHSV, RoundTripsThroughBothDirections)
{
    // 255 is 17 * 15, so the steps hit both ends exactly: 18 values per channel, with greys and
    // primaries included. ASSERT stops at the first mismatch instead of reporting thousands.
    for (uint32_t r = 0; r < 256; r += 15)
        for (uint32_t g = 0; g < 256; g += 15)
            for (uint32_t b = 0; b < 256; b += 15)
            {
                const uint32_t script = b << 16 | g << 8 | r;
                float hsv[3];
                Colour_SwapRB(script, hsv);
                ASSERT_EQ(Colour_HSVToRGB(hsv), script) << std::hex << script;
                Colour_RGBToHSV(r << 16 | g << 8 | b, hsv);
                ASSERT_EQ(Colour_HSVToRGBHigh(hsv), r << 16 | g << 8 | b) << std::hex << script;
            }
}

TEST(ColourClamp255, EachValueToRange)
{
    float hsv[3] = {-5.0f, 300.0f, 12.5f};
    Colour_Clamp255(hsv);
    EXPECT_EQ(hsv[0], 0.0f);
    EXPECT_EQ(hsv[1], 255.0f);
    EXPECT_EQ(hsv[2], 12.5f);
    // NaN compares false with every number, so a clamp has to handle it on purpose; it must come
    // out as 0.
    float nan[3] = {NAN, NAN, NAN};
    Colour_Clamp255(nan);
    EXPECT_EQ(nan[0], 0.0f);
}

TEST(ColourMerge, PerChannelRoundedMix)
{
    struct Case
    {
        uint32_t a, b;
        double amount;
        uint32_t expected;
    };
    // Each channel is a + (b - a) * amount, rounded and then held to 0..255. With amount -1, 0x80
    // towards 0xFF gives 128 - 127 = 1; with 3, 0xFF towards 0 gives -510, held at 0.
    const Case cases[] = {
        {0x000000, 0xFFFFFF, 0.5, 0x808080}, // 127.5 rounds to even
        {0x123456, 0xABCDEF, 0.0, 0x123456},
        {0x123456, 0xABCDEF, 1.0, 0xABCDEF},
        {0x0000FF, 0x00FF00, 0.25, 0x0040BF}, // red 191.25, green 63.75
        {0x000003, 0x000000, 0.5, 0x000002},  // 1.5 rounds to even
        {0xFF102030u, 0xFF102030u, 0.3, 0x102030}, // bits 24-31 cleared
        {0x000000, 0xFFFFFF, 2.0, 0xFFFFFF},  // amounts outside 0..1 keep channels in range
        {0x808080, 0xFFFFFF, -1.0, 0x010101},
        {0xFFFFFF, 0x000000, 3.0, 0x000000},
        {0x000000, 0xFFFFFF, NAN, 0x000000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " " << c.amount);
        EXPECT_EQ(Colour_Merge(c.a, c.b, c.amount), c.expected);
        // Both functions must agree on every row, including the out-of-range amounts.
        EXPECT_EQ(Colour_MergeRGB(c.a, c.b, c.amount), c.expected);
    }
}
} // namespace
