// JPEG decoding.
#include "Fuzz.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
// The largest frame that any frame header in the bytes claims. The decoder's marker reader skips
// junk and fill bytes in ways not worth copying, so every place that looks like a frame header counts.
uint64_t LargestFramePixels(const uint8_t* data, size_t size)
{
    uint64_t largest = 0;
    for (size_t pos = 0; pos + 9 <= size; ++pos)
    {
        const uint8_t code = data[pos + 1];
        if (data[pos] != 0xFF || code < 0xC0 || code > 0xCF || code == 0xC4 || code == 0xC8 || code == 0xCC) continue;
        const uint64_t height = uint64_t(data[pos + 5]) << 8 | data[pos + 6];
        const uint64_t width = uint64_t(data[pos + 7]) << 8 | data[pos + 8];
        if (width * height > largest) largest = width * height;
    }
    return largest;
}
} // namespace

FUZZ_TARGET(JPEG)
{
    FuzzQuiet quiet;
    // The decoder takes frames of up to 32768 pixels a byte, so nearly every input would decode
    // into tens of megabytes that are mostly cleared memory; the run keeps to frames the size of
    // a large sprite sheet (the corpus keeps a huge-frame case for the regression run).
    if (FuzzLimitImages() && LargestFramePixels(data, size) > kFuzzImagePixels) return 0;
    // A damaged image is a script error, the decoder's answer to the script that asked for it; the
    // collector frees the exception it makes.
    FuzzCollector collector;
    int w = 0, h = 0;
    try
    {
        MemoryManager_Free(ReadJPEG(data, int(size), &w, &h));
    }
    catch (const ZVLCXException&)
    {
    }
    return 0;
}
