/*
 * Builds animated GIFs from drawing surfaces through giflib, for scripts. F_GifOpen creates a
 * giflib writer tied to a memory buffer and returns its table index as the id; F_GifAddSurface
 * appends frames that stay in memory under that id. Nothing is encoded until F_GifSave or
 * F_GifSaveBuffer calls Spew, which writes all frames into the buffer and gives up the id, whether
 * or not it succeeds. Much of the care here goes into who frees the palettes, frames and extension
 * blocks, as giflib's close leaves some of them to the caller.
 */
#include "Files/Gif/Gif_Writer.h"

#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Gif/Gif_NeuQuant.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Platform/MemoryManager.h"
#include "Files/Graphics/Graphics_Texture.h"

namespace
{
constexpr int32_t kBufferSize = 16384;
constexpr int32_t kGrowingBuffer = 1;
constexpr int32_t kMaxSide = 65535; // GIF sizes are 16-bit

// Indexed by the id scripts hold; a null entry is a free slot, so an id is reused after its GIF is
// saved.
GifFileType** s_gifs = nullptr;
int32_t s_gifCapacity = 0;

int32_t BufferOf(const GifFileType* gif)
{
    return int32_t(reinterpret_cast<intptr_t>(gif->UserData));
}

// Called from inside giflib: a buffer the script has deleted ends the write with giflib's own
// error, never with a script error raised through its frames.
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int count)
{
    // giflib takes any returned count other than the one it asked for as a failed write.
    const int32_t buffer = BufferOf(gif);
    if (Buffer_ByIndex(buffer) == nullptr) return 0;
    return Buffer_WriteBytes(buffer, bytes, count) == 0 ? count : 0;
}

// Null covers both ids out of range and GIFs already saved. Spew indexes the table unchecked, so
// its callers test the id here first.
GifFileType* GifOf(int32_t id)
{
    return id >= 0 && id < s_gifCapacity ? s_gifs[id] : nullptr;
}

int32_t FreeSlot()
{
    for (int32_t i = 0; i < s_gifCapacity; ++i)
        if (s_gifs[i] == nullptr) return i;
    // The table doubles, 0 to 1 to 2 to 4, and the first new entry is returned. The slot is not
    // reserved: it stays null until the caller stores a writer in it.
    const int32_t grown = s_gifCapacity == 0 ? 1 : s_gifCapacity * 2;
    s_gifs = static_cast<GifFileType**>(
        MemoryManager_ReAlloc(s_gifs, uint64_t(grown) * sizeof(GifFileType*), "Files/Gif/Gif_Writer.cpp", __LINE__));
    for (int32_t i = s_gifCapacity; i < grown; ++i)
        s_gifs[i] = nullptr;
    const int32_t slot = s_gifCapacity;
    s_gifCapacity = grown;
    return slot;
}

ColorMapObject* FixedPalette()
{
    GifColorType colours[256];
    for (int32_t i = 0; i < 256; ++i)
        Gif_FixedColour(i, &colours[i].Red, &colours[i].Green, &colours[i].Blue);
    return GifMakeMapObject(256, colours);
}

// Closing a writer frees the file record but not its frames: those are freed here after.
void FreeFrames(SavedImage* images, int count)
{
    GifFileType frames;
    memset(&frames, 0, sizeof frames);
    frames.SavedImages = images;
    frames.ImageCount = count;
    GifFreeSavedImages(&frames);
}

int DiscardBytes(GifFileType*, const GifByteType*, int count)
{
    return count;
}

// Whether writing the screen descriptor puts a copy of the global map in the file record, so that
// the map the record held is no longer freed by the close (giflib 5.2 does). Asked of giflib once.
bool ScreenDescriptorCopiesTheMap()
{
    static const bool copies = []
    {
        int error = 0;
        // Writes a 1 by 1 screen descriptor to nowhere and compares the map pointer before and
        // after. If it changed, the close freed the copy and the probe's own map must be freed
        // here.
        GifFileType* probe = EGifOpen(nullptr, DiscardBytes, &error);
        if (probe == nullptr) return false;
        GifColorType colours[2] = {};
        ColorMapObject* map = GifMakeMapObject(2, colours);
        probe->SColorMap = map;
        EGifPutScreenDesc(probe, 1, 1, 8, 0, map);
        const bool copied = probe->SColorMap != map;
        EGifCloseFile(probe, &error);
        if (copied) GifFreeMapObject(map);
        return copied;
    }();
    return copies;
}

// Writes the whole GIF into its buffer and closes the writer; the table entry is cleared.
bool Spew(int32_t id, int32_t* outBuffer)
{
    GifFileType* gif = s_gifs[id];
    *outBuffer = BufferOf(gif);
    // The id is given up before writing, so a failed write cannot be retried. The frame and
    // palette pointers are saved next, because a successful EGifSpew frees the record that holds
    // them.
    s_gifs[id] = nullptr;
    SavedImage* images = gif->SavedImages;
    const int count = gif->ImageCount;
    ColorMapObject* palette = gif->SColorMap;
    // Needed for the success path, where the record no longer exists to be compared. The failure
    // path still has it and looks at its map pointer directly.
    const bool freePalette = ScreenDescriptorCopiesTheMap();
    const bool ok = EGifSpew(gif) == GIF_OK;
    if (!ok)
    {
        // A failed spew returns without closing; the palette is the library's to free unless the
        // screen descriptor had already put a copy in its place.
        const bool replaced = gif->SColorMap != palette;
        int error = 0;
        EGifCloseFile(gif, &error);
        FreeFrames(images, count);
        if (replaced) GifFreeMapObject(palette);
        return false;
    }
    FreeFrames(images, count);
    if (freePalette) GifFreeMapObject(palette);
    return true;
}

// Frees the blocks and their bytes when F_GifAddSurface leaves early. Once a saved frame has taken
// them over, blocks is set to null and the destructor does nothing.
struct ExtensionBlocks
{
    int count = 0;
    ExtensionBlock* blocks = nullptr;
    ~ExtensionBlocks()
    {
        if (blocks != nullptr) GifFreeExtensions(&count, &blocks);
    }
};
} // namespace

void Gif_FixedColour(int32_t i, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    // The index holds three bits of red, three of green and two of blue, and each level maps to
    // the middle of its range. Index 227 is red 7, green 0, blue 3, giving 239, 15, 223.
    const int32_t r = (i >> 5) & 7, g = (i >> 2) & 7, b = i & 3;
    *red = uint8_t((2 * r + 1) * 255 / 16);
    *green = uint8_t((2 * g + 1) * 255 / 16);
    *blue = uint8_t(31 + 64 * b);
}

void F_GifOpen(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1);
    if (argc < 2)
    {
        ReportScriptError("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = ArgToInt32(args, 0), height = ArgToInt32(args, 1);
    // A size giflib cannot describe or whose raster cannot be made is refused here, not at the first frame.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || int64_t(width) * height > 0x7FFFFFFF)
        return;
    int32_t background = 0;
    if (argc >= 3)
    {
        // Red is in the low byte, as in the surface pixels.
        const uint32_t colour = ArgToUint32(args, 2);
        background = Gif_FixedIndex(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    }
    const int32_t slot = FreeSlot();
    const int32_t buffer = Buffer_Create(kBufferSize, kGrowingBuffer, 1);
    int error = 0;
    // The buffer's number, not an address, travels in the user pointer; BufferOf turns it back.
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), WriteToBuffer, &error);
    if (gif == nullptr)
    {
        Buffer_Delete(buffer);
        return;
    }
    // EGifSpew later writes the screen descriptor from these fields. The fixed palette is the
    // global map, and the background index refers to it.
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = background;
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    gif->SColorMap = FixedPalette();
    s_gifs[slot] = gif;
    SetRealValue(&result, slot);
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1);
    const int32_t id = ArgToInt32(args, 0), surface = ArgToInt32(args, 1), delay = ArgToInt32(args, 2);
    // An offset counts only when both x and y are given. Quantising is the default when the sixth
    // argument is absent.
    const int32_t x = argc >= 5 ? ArgToInt32(args, 3) : 0, y = argc >= 5 ? ArgToInt32(args, 4) : 0;
    const bool quantise = argc < 6 || ArgToInt32(args, 5) != 0;
    GifFileType* gif = GifOf(id);
    if (gif == nullptr || !SurfaceExists(surface)) return;
    const int32_t width = gif->SWidth, height = gif->SHeight;
    const int64_t count = int64_t(width) * height;
    if (quantise && count < kGifMinQuantisedPixels)
    {
        // Not added: the quantiser needs more samples than such a frame has.
        ReportScriptError("Gif too small");
        return;
    }

    std::unique_ptr<GifPixelType[]> raster(new (std::nothrow) GifPixelType[size_t(count)]);
    if (!raster) return;
    // Shows through in the fixed-palette path wherever the frame reaches past the surface; the
    // quantised path overwrites every pixel.
    memset(raster.get(), gif->SBackGroundColor, size_t(count));

    const int32_t sw = GetSurfaceWidth(surface), sh = GetSurfaceHeight(surface);
    GLTexture* texture = GetBackendTexture(GetSurfaceTexture(surface));
    Graphics_Flush();
    uint8_t* read = texture != nullptr && sw > 0 && sh > 0 ? Graphics_ReadSurfacePixels(texture, 0, 0, sw, sh) : nullptr;
    if (read == nullptr) return; // nothing read is no frame, and says so
    std::vector<uint32_t> surfacePixels(size_t(sw) * size_t(sh));
    memcpy(surfacePixels.data(), read, surfacePixels.size() * 4);
    MEM_FREE(read);
    // Coordinates are 64-bit so that a large offset plus a column cannot overflow. With x = -4,
    // the frame's first four columns fall outside.
    auto inside = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < sw && sy < sh; };

    SavedImage frame;
    memset(&frame, 0, sizeof frame);
    frame.ImageDesc.Left = 0;
    frame.ImageDesc.Top = 0;
    frame.ImageDesc.Width = width;
    frame.ImageDesc.Height = height;
    frame.ImageDesc.Interlace = false;
    ColorMapObject* ownMap = nullptr;

    if (!quantise)
    {
        // Borrowed from the writer: GifMakeSavedImage gives the frame its own copy.
        frame.ImageDesc.ColorMap = gif->SColorMap;
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
            {
                const int64_t sx = int64_t(x) + c, sy = int64_t(y) + r;
                if (!inside(sx, sy)) continue;
                const uint32_t p = surfacePixels[size_t(sy) * size_t(sw) + size_t(sx)];
                raster[size_t(r) * size_t(width) + size_t(c)] = Gif_FixedIndex(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
            }
    }
    else
    {
        // Pixels outside the surface stay 0 and so come out black, which the quantiser's reserved
        // black entry matches exactly.
        std::vector<uint32_t> pixels(size_t(count), 0u);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
            {
                const int64_t sx = int64_t(x) + c, sy = int64_t(y) + r;
                if (inside(sx, sy)) pixels[size_t(r) * size_t(width) + size_t(c)] = surfacePixels[size_t(sy) * size_t(sw) + size_t(sx)];
            }
        std::unique_ptr<CNeuQuant> quantiser(new CNeuQuant(pixels.data(), int32_t(count)));
        quantiser->BuildPalette();
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            const uint32_t p = pixels[i];
            raster[i] = GifPixelType(quantiser->Search((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
        GifColorType colours[256];
        for (int i = 0; i < 256; ++i)
        {
            // Entries are blue, green, red, so the order is reversed for giflib.
            const int* e = quantiser->Colour(i);
            colours[i].Red = GifByteType(e[2]);
            colours[i].Green = GifByteType(e[1]);
            colours[i].Blue = GifByteType(e[0]);
        }
        ownMap = GifMakeMapObject(256, colours);
        frame.ImageDesc.ColorMap = ownMap;
    }

    ExtensionBlocks extensions;
    static unsigned char netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block 1 with a 16-bit loop count of 0, which means repeat for ever. It must directly
    // follow the application block it continues.
    static unsigned char loop[] = {1, 0, 0};
    GifAddExtensionBlock(&extensions.count, &extensions.blocks, APPLICATION_EXT_FUNC_CODE, sizeof netscape, netscape);
    GifAddExtensionBlock(&extensions.count, &extensions.blocks, CONTINUE_EXT_FUNC_CODE, sizeof loop, loop);
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    // In hundredths of a second: 5 shows the frame for 50 ms.
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    const size_t controlLength = EGifGCBToExtension(&control, controlBytes);
    GifAddExtensionBlock(&extensions.count, &extensions.blocks, GRAPHICS_EXT_FUNC_CODE, unsigned(controlLength),
                         controlBytes);
    frame.ExtensionBlockCount = extensions.count;
    frame.ExtensionBlocks = extensions.blocks;
    frame.RasterBits = raster.get();

    // Copies the raster and the colour map as well, so ours can be released afterwards. On failure
    // the extension blocks are freed by their holder's destructor.
    SavedImage* saved = GifMakeSavedImage(gif, &frame);
    if (ownMap != nullptr) GifFreeMapObject(ownMap);
    if (saved == nullptr) return;
    // The saved image copies the block array but shares the blocks' bytes; giflib 5.2 also leaves
    // the copy's count at 0, so the frame would lose its blocks: it takes ours whole then.
    if (saved->ExtensionBlockCount != extensions.count)
    {
        // Plain free drops just the array; GifFreeExtensions would also free the bytes that the
        // saved frame goes on using.
        free(saved->ExtensionBlocks);
        saved->ExtensionBlocks = extensions.blocks;
        saved->ExtensionBlockCount = extensions.count;
    }
    else
        free(extensions.blocks);
    extensions.blocks = nullptr;
    extensions.count = 0;
    SetRealValue(&result, 0);
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1);
    const int32_t id = ArgToInt32(args, 0);
    const char* name = ArgToString(args, 1);
    if (GifOf(id) == nullptr) return;
    int32_t buffer = -1;
    const bool written = Spew(id, &buffer);
    bool saved = false;
    if (written)
    {
        // Through buffer_save itself, as a script would save the buffer.
        RValue saveArgs[2];
        saveArgs[0].val = buffer;
        saveArgs[0].flags = 0;
        saveArgs[0].kind = VALUE_REAL;
        SetUndefined(&saveArgs[1]);
        InitStringValue(&saveArgs[1], name);
        RValue answer;
        SetUndefined(&answer);
        F_BufferSave(answer, nullptr, nullptr, 2, saveArgs);
        FreeValue(&saveArgs[1]);
        // Success needs a real 0 from F_BufferSave; any other answer leaves the result at -1.
        saved = (answer.kind & KIND_MASK) == VALUE_REAL && answer.val == 0;
    }
    // The buffer was only a carrier for the file, so it goes whether or not saving worked.
    Buffer_Delete(buffer);
    // A file that could not be written is reported as such.
    if (saved) SetRealValue(&result, 0);
}

void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1);
    const int32_t id = ArgToInt32(args, 0);
    if (GifOf(id) == nullptr) return;
    int32_t buffer = -1;
    // On success the buffer passes to the script, which then has to delete it.
    if (Spew(id, &buffer))
        SetRealValue(&result, buffer);
    else
        Buffer_Delete(buffer);
}

void Gif_FreeAll()
{
    for (int32_t i = 0; i < s_gifCapacity; ++i)
    {
        GifFileType* gif = s_gifs[i];
        if (gif == nullptr) continue;
        const int32_t buffer = BufferOf(gif);
        SavedImage* images = gif->SavedImages;
        const int count = gif->ImageCount;
        int error = 0;
        // No screen descriptor was written, so the record still holds the original palette and the
        // close frees it. The close also writes a trailer byte through WriteToBuffer, which is why
        // the buffer is deleted last.
        EGifCloseFile(gif, &error);
        FreeFrames(images, count);
        Buffer_Delete(buffer);
    }
    MemoryManager_Free(s_gifs);
    // Back to the starting state, from which FreeSlot can grow a new table.
    s_gifs = nullptr;
    s_gifCapacity = 0;
}
