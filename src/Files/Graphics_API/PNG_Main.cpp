#include "Files/Graphics_API/PNG_Main.h"

// stand-in: images are decoded once the image decoders exist; until then no PNG decodes.
__attribute__((weak)) uint8_t* DecodePNG(const void* data, int size, int* width, int* height)
{
    return nullptr;
}
__attribute__((weak)) void FreeDecodedPNG() {}
