// TrueType and OpenType files as font_add reads them: what opens has every glyph of its range
// rendered into the cache.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Fuzz.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"

FUZZ_TARGET(Font)
{
    FuzzQuiet quiet;
    // The font layer reads fonts from the bundle, the working directory here.
    static const std::string name = "fuzz_font_" + std::to_string(getpid()) + ".ttf";
    FILE* f = fopen(name.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = fwrite(data, 1, size, f) == size;
    fclose(f);
    if (written)
    {
        const int32_t index = Font_AddFreeType(name.c_str(), false, false, 32, 127, 12.0f);
        if (CFontLC* font = Font_Data(index))
        {
            for (uint32_t ch = 32; ch < 128; ++ch)
                font->GetGlyph(ch);
            Font_Delete(index);
        }
    }
    remove(name.c_str());
    return 0;
}
