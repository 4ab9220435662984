#include "Files/Graphics_API/PNG_Main.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"

static PNGDecoder* g_PNGDecoder = nullptr;

// Deflate never expands more than 1032 to 1, so an image whose filtered rows could not come out of
// the bytes given is refused before anything is allocated for it.
static const uint64_t kDeflateMaxRatio = 1032;

// Decoded images are handed around with int sizes: the RGBA block must fit in one.
static bool PNG_SizeFits(uint32_t width, uint32_t height, size_t rowBytes, size_t dataSize)
{
    if (width == 0 || height == 0)
        return false;
    if (uint64_t(width) * height * 4 > uint64_t(INT32_MAX))
        return false;
    return uint64_t(height) * (rowBytes + 1) <= uint64_t(dataSize) * kDeflateMaxRatio + 1024;
}

// libpng read callback over the decoder's data. A request past the end is a libpng error, which
// long-jumps back to the recovery point of the caller.
void PNGReadFromMemory(png_structp png, png_bytep destination, png_size_t length)
{
    PNGDecoder* d = static_cast<PNGDecoder*>(png_get_io_ptr(png));
    if (length > d->size - d->position)
        png_error(png, "read past the end of the data");
    memcpy(destination, d->data + d->position, length);
    d->position += length;
}

// libpng's error and warning texts go to the log, not to stderr; the error then long-jumps back to
// the engine's recovery point (libpng never returns into a C++ frame that would unwind).
static void PNG_Error(png_structp png, png_const_charp message)
{
    PNGDecoder* d = static_cast<PNGDecoder*>(png_get_error_ptr(png));
    if (d)
        snprintf(d->message, sizeof(d->message), "%s", message);
    png_longjmp(png, 1);
}

static void PNG_Warning(png_structp png, png_const_charp message)
{
    DebugLog("libpng warning: %s\n", message);
}

static void PNG_DestroyStructs(PNGDecoder* d)
{
    if (d->png)
    {
        png_structp png = static_cast<png_structp>(d->png);
        png_infop info = static_cast<png_infop>(d->info);
        png_infop endInfo = static_cast<png_infop>(d->endInfo);
        png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    }
    d->png = d->info = d->endInfo = nullptr;
}

// Steps shared by ReadPNG and getTextureInfo: signature, structures, source. False when the data
// is no PNG or libpng cannot start.
static bool PNG_Begin(PNGDecoder* d)
{
    if (d->size < 8 || png_sig_cmp(d->data, 0, 8) != 0)
    {
        ReleaseLog("Not a PNG\n");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, PNG_Error, PNG_Warning);
    if (!png)
        return false;
    d->png = png;
    d->info = png_create_info_struct(png);
    d->endInfo = png_create_info_struct(png);
    if (!d->info || !d->endInfo)
    {
        PNG_DestroyStructs(d);
        return false;
    }
    d->position = 8;
    png_set_read_fn(png, d, PNGReadFromMemory);
    png_set_sig_bytes(png, 8);
    return true;
}

// Everything that runs under the recovery point. Only the decoder (a heap block reached through an
// unchanged pointer) carries state across a long jump.
static bool PNG_DecodeRows(PNGDecoder* d)
{
    png_structp png = static_cast<png_structp>(d->png);
    png_infop info = static_cast<png_infop>(d->info);

    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (!PNG_SizeFits(width, height, png_get_rowbytes(png, info), d->size))
        png_error(png, "image size does not fit its data");

    // Every colour type, bit depth and transparency comes out as 8-bit RGBA.
    bool hasTRNS = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (hasTRNS)
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hasTRNS)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);

    size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(width) * 4)
        png_error(png, "unexpected row layout");
    d->width = int32_t(width);
    d->height = int32_t(height);
    d->pixels = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(rowBytes * height));
    d->rows = static_cast<uint8_t**>(MEM_ALLOC_NOCLEAR(sizeof(uint8_t*) * height));
    for (png_uint_32 y = 0; y < height; ++y)
        d->rows[y] = d->pixels + y * rowBytes;
    png_read_image(png, d->rows);
    return true;
}

bool ReadPNG(PNGDecoder* d)
{
    if (!PNG_Begin(d))
    {
        d->error = 1;
        return false;
    }
    if (setjmp(png_jmpbuf(static_cast<png_structp>(d->png))))
    {
        PNG_DestroyStructs(d);
        MEM_FREE(d->pixels);
        MEM_FREE(d->rows);
        d->pixels = nullptr;
        d->rows = nullptr;
        d->error = 1;
        ReleaseLog("ReadPNG :: a PNG error occured\n");
        if (d->message[0])
            DebugLog("libpng: %s\n", d->message);
        return false;
    }
    PNG_DecodeRows(d);
    PNG_DestroyStructs(d);
    return true;
}

static void PNG_FreeDecoder(PNGDecoder* d)
{
    if (!d)
        return;
    PNG_DestroyStructs(d);
    MEM_FREE(d->pixels);
    MEM_FREE(d->rows);
    MEM_FREE(d);
}

void FreeDecodedPNG()
{
    PNG_FreeDecoder(g_PNGDecoder);
    g_PNGDecoder = nullptr;
}

uint8_t* DecodePNG(const void* data, int size, int* width, int* height, bool allowHalving)
{
    // A caller that forgot FreeDecodedPNG would otherwise leak the previous image.
    FreeDecodedPNG();
    if (width)
        *width = -1;
    if (height)
        *height = -1;
    if (!data || size <= 0)
        return nullptr;

    PNGDecoder* d = static_cast<PNGDecoder*>(MEM_ALLOC(sizeof(PNGDecoder)));
    d->data = static_cast<const uint8_t*>(data);
    d->size = size_t(size);
    if (!ReadPNG(d))
    {
        PNG_FreeDecoder(d);
        return nullptr;
    }
    g_PNGDecoder = d;

    int scale = allowHalving ? int(g_TextureGlobalScale) : 1;
    while (scale > 1 && d->width > 1 && d->height >= 2)
    {
        int w = d->width / 2, h = d->height / 2;
        HalveRGBA(w, h, d->pixels, d->width, d->height, d->pixels);
        d->width = w;
        d->height = h;
        if (scale < 4)
            break;
        scale /= 2;
    }
    if (width)
        *width = d->width;
    if (height)
        *height = d->height;
    return d->pixels;
}

bool getTextureInfo(GLTexture* texture)
{
    if (!texture || !texture->sourceData || texture->sourceSize <= 0)
        return false;
    const void* data = texture->sourceData;
    const int size = texture->sourceSize;
    PNGDecoder* d = static_cast<PNGDecoder*>(MEM_ALLOC(sizeof(PNGDecoder)));
    d->data = static_cast<const uint8_t*>(data);
    d->size = size_t(size);
    bool ok = false;
    if (PNG_Begin(d))
    {
        if (setjmp(png_jmpbuf(static_cast<png_structp>(d->png))) == 0)
        {
            png_structp png = static_cast<png_structp>(d->png);
            png_infop info = static_cast<png_infop>(d->info);
            png_read_info(png, info);
            d->width = int32_t(png_get_image_width(png, info));
            d->height = int32_t(png_get_image_height(png, info));
            d->error = 0;
        }
        else
        {
            d->error = 1;
            ReleaseLog("getTextureInfo :: a PNG error occured\n");
        }
        if (!d->error)
        {
            texture->width = d->width;
            texture->height = d->height;
            texture->format = 6;
            ok = true;
        }
    }
    PNG_FreeDecoder(d);
    return ok;
}

void HalveRGBA(int newWidth, int newHeight, uint8_t* destination, int oldWidth, int oldHeight, const uint8_t* source)
{
    if (newWidth <= 0 || newHeight <= 0 || oldWidth <= 0 || oldHeight <= 0)
        return;
    uint32_t stepX = uint32_t((uint64_t(oldWidth) << 16) / uint32_t(newWidth));
    uint32_t stepY = uint32_t((uint64_t(oldHeight) << 16) / uint32_t(newHeight));
    for (int j = 0; j < newHeight; ++j)
    {
        int sy = int((uint64_t(j) * stepY) >> 16);
        int sy1 = sy + 1 < oldHeight ? sy + 1 : sy;
        const uint8_t* row0 = source + size_t(sy) * oldWidth * 4;
        const uint8_t* row1 = source + size_t(sy1) * oldWidth * 4;
        uint8_t* out = destination + size_t(j) * newWidth * 4;
        for (int i = 0; i < newWidth; ++i)
        {
            int sx = int((uint64_t(i) * stepX) >> 16);
            int sx1 = sx + 1 < oldWidth ? sx + 1 : sx;
            for (int c = 0; c < 4; ++c)
            {
                unsigned sum = unsigned(row0[sx * 4 + c]) + row0[sx1 * 4 + c] + row1[sx * 4 + c] + row1[sx1 * 4 + c];
                out[i * 4 + c] = uint8_t(sum / 4);
            }
        }
    }
}
