// QOI decoding and its header query.
#include "Fuzz.h"
#include "Files/Graphics_API/QOI_Main.h"

FUZZ_TARGET(QOI)
{
    FuzzQuiet quiet;
    int w = 0, h = 0;
    GetQOIInfo(data, int(size), &w, &h);
    FreeDecodedQOI(DecodeQOI(data, int(size), &w, &h));
    return 0;
}
