/*
 * Encodes RGBA pixels as a PNG in memory with libpng. The wanted channels are first copied into a
 * tightly packed buffer, a table of row pointers is laid over it, and libpng hands its encoded
 * bytes to a callback that appends them to the result.
 */
#include "Kit_Image.h"

#include <png.h>

namespace kit
{
std::vector<uint8_t> PNGFile(const std::vector<uint8_t>& rgba, int width, int height, int colourType, bool interlace)
{
    const int channels = colourType == PNG_COLOR_TYPE_RGBA ? 4 : colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<uint8_t> packed(size_t(width) * size_t(height) * size_t(channels));
    // For RGB, pixel 1 is read from rgba[4] to rgba[6] and lands in packed[3] to packed[5]; its
    // alpha at rgba[7] is dropped.
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        for (int c = 0; c < channels; ++c)
            packed[i * size_t(channels) + size_t(c)] = rgba[i * 4 + size_t(c)];
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = packed.data() + size_t(y) * size_t(width) * size_t(channels);

    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return out;
    png_infop info = png_create_info_struct(png);
    // An error in a later libpng call jumps back here with a non-zero value, so half-written
    // output is dropped and the caller gets an empty vector.
    if (info == nullptr || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
} // namespace kit
