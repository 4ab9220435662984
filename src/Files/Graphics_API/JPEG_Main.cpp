#include "Files/Graphics_API/JPEG_Main.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>
#include <gif_lib.h>

#include <climits>
#include <csetjmp>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"
#include "Platform/MemoryManager.h"

// ---- JPEG ----

// A baseline or progressive image spends at least a bit or so on every 8 x 8 block; even arithmetic
// coding of flat blocks stays far above 1/64 bit. So an image claiming more pixels than this per
// byte cannot come out of the data, and is refused before its pixels are allocated.
static const uint64_t kJPEGMaxPixelsPerByte = 8 * 64 * 64;

struct JPEGDecode
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    jpeg_source_mgr source;
    jmp_buf jump;
    bool created;
    bool exhausted; // the data ended before the image did (cut off, or a marker inside the raster)
    uint8_t* row;
    uint8_t* pixels;
    char message[JMSG_LENGTH_MAX];
};

static JPEGDecode* JPEG_Of(j_common_ptr cinfo)
{
    return reinterpret_cast<JPEGDecode*>(reinterpret_cast<char*>(cinfo) - offsetof(JPEGDecode, cinfo));
}

// libjpeg's error exit: never returns into libjpeg, and never unwinds through it either. It keeps
// the text and long-jumps back to ReadJPEG, which releases everything and only then reports.
static void JPEG_ErrorExit(j_common_ptr cinfo)
{
    JPEGDecode* d = JPEG_Of(cinfo);
    (*cinfo->err->format_message)(cinfo, d->message);
    longjmp(d->jump, 1);
}

static void JPEG_OutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    DebugLog("libjpeg: %s\n", text);
}

// As libjpeg's own, but a marker met inside the raster counts as the data's end, as a cut does.
static void JPEG_EmitMessage(j_common_ptr cinfo, int level)
{
    jpeg_error_mgr* err = cinfo->err;
    if (level < 0)
    {
        if (err->msg_code == JWRN_HIT_MARKER)
            JPEG_Of(cinfo)->exhausted = true;
        if (err->num_warnings++ == 0)
            (*err->output_message)(cinfo);
    }
    else if (err->trace_level >= level)
        (*err->output_message)(cinfo);
}

static void JPEG_InitSource(j_decompress_ptr) {}
static void JPEG_TermSource(j_decompress_ptr) {}

// The whole image is in the buffer from the start. When libjpeg asks for more, the data has ended
// early: hand it an end-of-image marker, so the decode finishes (the rest of the image stays
// empty) instead of reading past the data or asking again forever.
static boolean JPEG_FillInputBuffer(j_decompress_ptr cinfo)
{
    static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
    JPEGDecode* d = JPEG_Of(reinterpret_cast<j_common_ptr>(cinfo));
    if (!d->exhausted)
        ReleaseLog("ReadJPEG :: the image data ends early\n");
    d->exhausted = true;
    cinfo->src->next_input_byte = endOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

static void JPEG_SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    size_t n = size_t(count) < src->bytes_in_buffer ? size_t(count) : src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

static void JPEG_Release(JPEGDecode* d)
{
    if (d->created)
        jpeg_destroy_decompress(&d->cinfo);
    MEM_FREE(d->row);
    MEM_FREE(d->pixels);
    MEM_FREE(d);
}

// Everything that runs under the recovery point. Null when the data is not an image this decoder
// will take; the pixels are left in d.
static bool JPEG_Decode(JPEGDecode* d, const uint8_t* data, int size)
{
    j_decompress_ptr cinfo = &d->cinfo;
    jpeg_create_decompress(cinfo);
    d->created = true;
    d->source.next_input_byte = data;
    d->source.bytes_in_buffer = size_t(size);
    d->source.init_source = JPEG_InitSource;
    d->source.fill_input_buffer = JPEG_FillInputBuffer;
    d->source.skip_input_data = JPEG_SkipInputData;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = JPEG_TermSource;
    cinfo->src = &d->source;

    // A stream of tables alone may come before the image; once the data is used up there is none.
    for (;;)
    {
        int rc = jpeg_read_header(cinfo, FALSE);
        if (rc == JPEG_HEADER_OK)
            break;
        if (rc != JPEG_HEADER_TABLES_ONLY || d->exhausted)
            return false;
    }
    uint64_t count = uint64_t(cinfo->image_width) * cinfo->image_height;
    if (count * 4 > uint64_t(INT32_MAX) || count > uint64_t(size) * kJPEGMaxPixelsPerByte)
    {
        ReleaseLog("ReadJPEG :: image size %ux%u does not fit its data\n", cinfo->image_width, cinfo->image_height);
        return false;
    }
    jpeg_start_decompress(cinfo);

    int w = int(cinfo->output_width), h = int(cinfo->output_height), n = cinfo->output_components;
    d->row = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(size_t(w) * n));
    d->pixels = static_cast<uint8_t*>(MEM_ALLOC(size_t(w) * h * 4));
    // Data that ran out in the raster leaves the rows after the cut empty: decoding them would only
    // spread the last block over what may be millions of claimed pixels.
    const bool exhaustedBefore = d->exhausted;
    const unsigned rowsPerBand = unsigned(cinfo->max_v_samp_factor) * DCTSIZE;
    while (cinfo->output_scanline < cinfo->output_height)
    {
        if (!exhaustedBefore && d->exhausted && cinfo->output_scanline % rowsPerBand == 0)
        {
            jpeg_abort_decompress(cinfo);
            return true;
        }
        int y = int(cinfo->output_scanline);
        JSAMPROW rows[1] = {d->row};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1)
            return false;
        uint8_t* out = d->pixels + size_t(y) * w * 4;
        const uint8_t* in = d->row;
        switch (n)
        {
        case 1:
            for (int x = 0; x < w; ++x, out += 4)
                out[0] = out[1] = out[2] = in[x], out[3] = 255;
            break;
        case 3:
            for (int x = 0; x < w; ++x, out += 4, in += 3)
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            break;
        case 4:
            memcpy(out, in, size_t(w) * 4);
            break;
        default:
            break;
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

uint8_t* ReadJPEG(const void* data, int size, int* width, int* height)
{
    if (!data || size <= 0)
        return nullptr;
    JPEGDecode* d = static_cast<JPEGDecode*>(MEM_ALLOC(sizeof(JPEGDecode)));
    d->cinfo.err = jpeg_std_error(&d->error);
    d->error.error_exit = JPEG_ErrorExit;
    d->error.output_message = JPEG_OutputMessage;
    d->error.emit_message = JPEG_EmitMessage;

    if (setjmp(d->jump))
    {
        // Back from libjpeg's error exit: no libjpeg frame is left on the stack.
        char message[JMSG_LENGTH_MAX];
        memcpy(message, d->message, sizeof(message));
        JPEG_Release(d);
        ReportScriptError("%s", message);
        return nullptr; // errors are being suppressed
    }
    if (!JPEG_Decode(d, static_cast<const uint8_t*>(data), size))
    {
        JPEG_Release(d);
        return nullptr;
    }
    uint8_t* pixels = d->pixels;
    d->pixels = nullptr;
    if (width)
        *width = int(d->cinfo.output_width);
    if (height)
        *height = int(d->cinfo.output_height);
    JPEG_Release(d);
    return pixels;
}

// ---- GIF ----

struct GIFSource
{
    const uint8_t* position;
    const uint8_t* end;
};

// giflib read callback: all of the request or nothing.
static int GIF_Read(GifFileType* gif, GifByteType* destination, int length)
{
    GIFSource* s = static_cast<GIFSource*>(gif->UserData);
    if (length < 0 || length > s->end - s->position)
        return 0;
    memcpy(destination, s->position, size_t(length));
    s->position += length;
    return length;
}

// LZW codes of at most 12 bits yield strings of at most 4096 pixels: anything claiming more
// pixels per byte than that cannot be in the data.
static const uint64_t kGIFMaxPixelsPerByte = 4096 * 8 / 3;

static bool GIF_Fits(uint64_t pixels, int size)
{
    return pixels * 4 <= uint64_t(INT32_MAX) && pixels <= uint64_t(size) * kGIFMaxPixelsPerByte + (1u << 20);
}

// Reads records up to and including the first image's raster. Extensions before the image are
// scanned for the graphics-control block.
static bool GIF_ReadFirstImage(GifFileType* gif, int size, uint8_t** raster, int* transparent)
{
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        if (type == TERMINATE_RECORD_TYPE)
            return false; // no image at all
        if (type == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return false;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
                *transparent = (block[1] & 1) ? block[4] : -1;
            while (block)
            {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            return false;
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0 || !GIF_Fits(uint64_t(desc.Width) * uint64_t(desc.Height), size))
            return false;
        *raster = static_cast<uint8_t*>(MEM_ALLOC(size_t(desc.Width) * desc.Height));
        if (desc.Interlace)
        {
            static const int offsets[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = offsets[pass]; y < desc.Height; y += steps[pass])
                    if (DGifGetLine(gif, *raster + size_t(y) * desc.Width, desc.Width) == GIF_ERROR)
                        return false;
        }
        else
        {
            for (int y = 0; y < desc.Height; ++y)
                if (DGifGetLine(gif, *raster + size_t(y) * desc.Width, desc.Width) == GIF_ERROR)
                    return false;
        }
        return true;
    }
}

uint8_t* ReadGIF(const void* data, int size, int* width, int* height)
{
    if (!data || size <= 0)
        return nullptr;
    GIFSource source = {static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, GIF_Read, &error);
    if (!gif)
        return nullptr;

    uint8_t* raster = nullptr;
    int transparent = -1;
    int sw = gif->SWidth, sh = gif->SHeight;
    if (sw <= 0 || sh <= 0 || !GIF_Fits(uint64_t(sw) * uint64_t(sh), size) ||
        !GIF_ReadFirstImage(gif, size, &raster, &transparent))
    {
        MEM_FREE(raster);
        DGifCloseFile(gif, &error);
        ReleaseLog("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }

    uint8_t* pixels = static_cast<uint8_t*>(MEM_ALLOC(size_t(sw) * sh * 4));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map && map->Colors)
    {
        // The image sits at its place on the screen, clipped to it; indices with no entry in the
        // map come out opaque black.
        int x0 = desc.Left > 0 ? desc.Left : 0, y0 = desc.Top > 0 ? desc.Top : 0;
        int x1 = desc.Left + desc.Width < sw ? desc.Left + desc.Width : sw;
        int y1 = desc.Top + desc.Height < sh ? desc.Top + desc.Height : sh;
        for (int y = y0; y < y1; ++y)
        {
            const uint8_t* in = raster + size_t(y - desc.Top) * desc.Width + (x0 - desc.Left);
            uint8_t* out = pixels + (size_t(y) * sw + x0) * 4;
            for (int x = x0; x < x1; ++x, ++in, out += 4)
            {
                int index = *in;
                if (index < map->ColorCount)
                {
                    out[0] = map->Colors[index].Red;
                    out[1] = map->Colors[index].Green;
                    out[2] = map->Colors[index].Blue;
                }
                out[3] = index == transparent ? 0 : 255;
            }
        }
    }
    MEM_FREE(raster);
    DGifCloseFile(gif, &error);
    if (width)
        *width = sw;
    if (height)
        *height = sh;
    return pixels;
}
