// Image files in memory for the texture tests: PNG through the kit, the engine's raw and QOI forms,
// and pixel blocks whose every texel has its own colour.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/Kit_Image.h"

namespace texturetest
{
using Bytes = std::vector<uint8_t>;

// Texel (x, y): red x * 8, green y * 8, blue 200, opaque; every texel of a 32 x 32 block differs.
inline Bytes Gradient(int width, int height)
{
    Bytes rgba(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x * 8);
            p[1] = uint8_t(y * 8);
            p[2] = 200;
            p[3] = 255;
        }
    return rgba;
}

// The same texel as the window reads it back (0xAABBGGRR, alpha dropped).
inline uint32_t GradientRGB(int x, int y)
{
    return uint32_t(uint8_t(x * 8)) | uint32_t(uint8_t(y * 8)) << 8 | 200u << 16;
}

inline Bytes PNGFile(const Bytes& rgba, int width, int height)
{
    return kit::PNGFile(rgba, width, height);
}

// "RAW " header, width, height, format word 0 (32-bit RGBA), then the pixels.
inline Bytes RawFile(const Bytes& rgba, int width, int height)
{
    Bytes out = {'R', 'A', 'W', ' '};
    const uint32_t words[3] = {uint32_t(width), uint32_t(height), 0};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 12);
    out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

// The engine's QOI form with one four-channel literal per pixel.
inline Bytes QOIFile(const Bytes& rgba, int width, int height)
{
    Bytes out = {'f', 'i', 'o', 'q', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                 0, 0, 0, 0};
    for (size_t i = 0; i < rgba.size(); i += 4)
        out.insert(out.end(), {0xFF, rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
    return out;
}
} // namespace texturetest
