// Vector shape blobs as ".zvs" files hold them: what loads is bounded and its frames measured.
#include "Fuzz.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

FUZZ_TARGET(VectorShape)
{
    FuzzQuiet quiet;
    // An embedded JPEG that fails raises a script error inside the decoder; the loader catches it.
    FuzzCollector collector;
    CSprite sprite;
    if (sprite.LoadSWFData(data, size, 3, 4))
    {
        sprite.type = SPRITE_VECTOR;
        sprite.ComputeBBox();
        for (int32_t f = 0; f < sprite.num_subimages && f < 8; ++f)
            MEM_FREE(sprite.GetFrameRect(f));
    }
    sprite.Free();
    return 0;
}
