/*
 * Converts packed colours to and from hue, saturation and value on a 0..255 scale, and blends two
 * packed colours. No state is kept, so calls may come in any order. Both ways back from HSV share
 * HSVToChannels and differ only in the order they pack its bytes, while a script colour has red
 * and blue exchanged before it enters the common conversion to HSV.
 */
#include "Files/Support/Support_Colour.h"

#include <cmath>

namespace
{
// NaN clamps to 0, so the conversions below never see a value outside their range.
float Clamp255(float value)
{
    // Written as a negated test because comparisons with NaN are false.
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 255.0f ? 255.0f : value;
}

// The integer part of channel × 255 + 0.5, kept to 0..255.
uint32_t ChannelByte(float channel)
{
    // Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, while 1.0 gives 255.5 and is
    // clamped to 255.
    return static_cast<uint32_t>(Clamp255(channel * 255.0f + 0.5f));
}

struct Rgb
{
    uint32_t red, green, blue;
};

Rgb HSVToChannels(const float* hsv)
{
    const float s = hsv[1] / 255.0f;
    const float v = hsv[2] / 255.0f;
    // Without saturation the hue has no effect, so all channels equal the value.
    if (s == 0.0f)
    {
        const uint32_t grey = ChannelByte(v);
        return {grey, grey, grey};
    }

    // Hue 85 becomes 120 degrees, then 2.0: sector 2, f = 0. With full saturation and value, p and
    // t are 0 and the result is pure green.
    float h = hsv[0] * 360.0f / 255.0f;
    // A hue of 255 is a full turn and means the same red as 0.
    if (h == 360.0f)
        h = 0.0f;
    h /= 60.0f;
    const float whole = std::trunc(h);
    // Hues far outside the scale fall to the last sector rather than overflow the integer.
    const int sector = std::fabs(whole) < 1e6f ? static_cast<int>(whole) : 6;
    // Position within the sector: q falls from v to p as f grows, t rises from p to v.
    const float f = h - whole;
    const float p = (1.0f - s) * v;
    const float q = (1.0f - s * f) * v;
    const float t = (1.0f - s * (1.0f - f)) * v;

    float r, g, b;
    switch (sector)
    {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    // Sector 5, and also any sector outside 0..5.
    default: r = v, g = p, b = q; break;
    }
    return {ChannelByte(r), ChannelByte(g), ChannelByte(b)};
}

uint32_t MergeChannel(uint32_t a, uint32_t b, double amount)
{
    const double mixed = static_cast<double>(b) * amount + static_cast<double>(a) * (1.0 - amount);
    // Amounts outside 0..1 would leave the byte; keep the channel in range instead of wrapping.
    if (!(mixed >= 0.0))
        return 0;
    if (mixed >= 255.0)
        return 255;
    // lrint follows the current rounding mode, by default halves to even: mixing 0 and 5 at 0.5
    // gives 2.5, stored as 2.
    return static_cast<uint32_t>(lrint(mixed));
}
} // namespace

uint32_t Colour_Pack(uint32_t a, uint32_t b, uint32_t c)
{
    return a << 16 | (b & 0xFFu) << 8 | (c & 0xFFu);
}

uint32_t Colour_PackReversed(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 16 | static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
}

void Colour_SwapRB(uint32_t colour, float* hsv)
{
    const uint32_t swapped = (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
    Colour_RGBToHSV(swapped, hsv);
}

void Colour_Clamp255(float* hsv)
{
    for (int i = 0; i < 3; ++i)
        hsv[i] = Clamp255(hsv[i]);
}

void Colour_RGBToHSV(uint32_t rgb, float* hsv)
{
    const float r = static_cast<float>(rgb >> 16 & 0xFFu) / 255.0f;
    const float g = static_cast<float>(rgb >> 8 & 0xFFu) / 255.0f;
    const float b = static_cast<float>(rgb & 0xFFu) / 255.0f;
    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));

    const float v = max;
    // Black would divide by zero.
    const float s = max == 0.0f ? 0.0f : (max - min) / max;
    float h = 0.0f;
    // Greys keep hue 0, since delta is 0 for them.
    if (s != 0.0f)
    {
        const float delta = max - min;
        if (r == max)
            h = (g - b) * 60.0f / delta;
        else if (g == max)
            h = (b - r) * 60.0f / delta + 120.0f;
        else
            h = (r - g) * 60.0f / delta + 240.0f;
        // Reds with more blue than green come out negative: magenta gives -60, turned to 300 and
        // stored as 212.5.
        if (h < 0.0f)
            h += 360.0f;
    }
    hsv[0] = Clamp255(h * 255.0f / 360.0f);
    hsv[1] = Clamp255(s * 255.0f);
    hsv[2] = Clamp255(v * 255.0f);
}

uint32_t Colour_HSVToRGB(const float* hsv)
{
    const Rgb c = HSVToChannels(hsv);
    return c.blue << 16 | c.green << 8 | c.red;
}

uint32_t Colour_HSVToRGBHigh(const float* hsv)
{
    const Rgb c = HSVToChannels(hsv);
    return c.red << 16 | c.green << 8 | c.blue;
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, double amount)
{
    uint32_t result = 0;
    // Treats the three low bytes alike, so it suits either channel order as long as a and b share
    // it.
    for (int shift = 0; shift <= 16; shift += 8)
        result |= MergeChannel(a >> shift & 0xFFu, b >> shift & 0xFFu, amount) << shift;
    return result;
}

uint32_t Colour_MergeRGB(uint32_t a, uint32_t b, double amount)
{
    return Colour_Merge(a, b, amount);
}
