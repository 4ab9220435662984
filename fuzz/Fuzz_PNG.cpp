// PNG decoding (with and without halving for the texture scale).
#include "Fuzz.h"
#include "Files/Graphics_API/PNG_Main.h"

FUZZ_TARGET(PNG)
{
    FuzzQuiet quiet;
    int w = 0, h = 0;
    const bool halve = size > 0 && (data[size - 1] & 1) != 0;
    DecodePNG(data, int(size), &w, &h, halve);
    FreeDecodedPNG();
    return 0;
}
