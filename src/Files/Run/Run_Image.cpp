#include "Files/Run/Run_Image.h"

#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

namespace
{
// The runner's own block until start-up indexes one, so that the images exist before it (tools and
// tests that never start the runner draw with the debug font too).
const uint8_t* s_block = g_RunnerImageBlock;
int64_t s_totalSize = -1; // -1: not summed yet

int32_t Word(int32_t at)
{
    int32_t v;
    memcpy(&v, s_block + at, 4);
    return v;
}

int32_t Count()
{
    return s_block != nullptr ? Word(0) : 0;
}

bool Holds(int32_t n)
{
    return n >= 0 && n < Count();
}
} // namespace

void RunnerImage_Init(const uint8_t* block)
{
    s_block = block;
    s_totalSize = 0;
    for (int32_t n = 0; n < Count(); ++n)
        s_totalSize += RunnerImage_Size(n);
}

const uint8_t* RunnerImage_Data(int32_t n)
{
    return Holds(n) ? s_block + Word(8 * n + 8) : nullptr;
}

int32_t RunnerImage_Size(int32_t n)
{
    return Holds(n) ? Word(8 * n + 4) : 0;
}

GLTexture* RunnerImage_Decode(int32_t n)
{
    return Graphics_CreateTextureFromData(RunnerImage_Data(n), RunnerImage_Size(n), nullptr, 0, false);
}

bool RunnerImage_Contains(const void* address)
{
    if (s_totalSize < 0) RunnerImage_Init(s_block);
    const uint8_t* p = static_cast<const uint8_t*>(address);
    return s_block != nullptr && p >= s_block && p < s_block + s_totalSize;
}
