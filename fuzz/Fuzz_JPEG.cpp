// JPEG decoding.
#include "Fuzz.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

FUZZ_TARGET(JPEG)
{
    FuzzQuiet quiet;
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
