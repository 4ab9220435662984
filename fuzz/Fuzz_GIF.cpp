// GIF decoding.
#include "Fuzz.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace
{
// The larger of the screen and the first image's size, read as giflib reads the records, or 0.
uint64_t LargestPixels(const uint8_t* data, size_t size)
{
    if (size < 13) return 0;
    uint64_t largest = uint64_t(data[6] | data[7] << 8) * uint64_t(data[8] | data[9] << 8);
    size_t pos = 13;
    if ((data[10] & 0x80) != 0) pos += 3u << (1 + (data[10] & 7));
    while (pos < size)
    {
        const uint8_t type = data[pos++];
        if (type == 0x21)
        {
            ++pos; // the label
            while (pos < size && data[pos] != 0)
                pos += 1 + data[pos];
            ++pos;
            continue;
        }
        if (type == 0x2C && pos + 8 <= size)
        {
            const uint64_t image = uint64_t(data[pos + 4] | data[pos + 5] << 8) * uint64_t(data[pos + 6] | data[pos + 7] << 8);
            if (image > largest) largest = image;
        }
        break;
    }
    return largest;
}
} // namespace

FUZZ_TARGET(GIF)
{
    FuzzQuiet quiet;
    // Every input may claim a million pixels more than its bytes hold, so nearly every input would
    // decode into megabytes of cleared memory; the run keeps to images the size of a large sprite
    // sheet.
    if (FuzzLimitImages() && LargestPixels(data, size) > kFuzzImagePixels) return 0;
    // A damaged image is a script error, the decoder's answer to the script that asked for it; the
    // collector frees the exception it makes.
    FuzzCollector collector;
    int w = 0, h = 0;
    try
    {
        MemoryManager_Free(ReadGIF(data, int(size), &w, &h));
    }
    catch (const ZVLCXException&)
    {
    }
    return 0;
}
