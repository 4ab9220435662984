#include "Files/Support/Support_Various.h"

#include <cstring>

#include "Files/Run/Run_GameInfo.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/MemoryManager.h"

char* String_DirectoryPart(const char* path, bool keepSeparator)
{
    size_t length = 0;
    if (path != nullptr)
    {
        const char* separator = Utf8FindLastOf(path, '/', '\\');
        if (separator != nullptr)
            length = static_cast<size_t>(separator - path) + (keepSeparator ? 1 : 0);
    }
    char* part = static_cast<char*>(MemoryManager_Alloc(length + 1, "Files/Support/Support_Various", 78, true));
    if (length > 0)
        memcpy(part, path, length);
    return part;
}

int Text_HashToNewline(char* text)
{
    if (text == nullptr)
        return 0;
    if (g_NewTextHandling)
        return Utf8Count(text);

    // The text only shrinks, so the writer never overtakes the reader.
    const char* read = text;
    char* write = text;
    bool afterBackslash = false;
    int count = 0;
    while (*read != 0)
    {
        const char* start = read;
        const uint32_t codePoint = Utf8Decode(&read);
        if (codePoint == '#')
        {
            if (afterBackslash)
                write[-1] = '#'; // the backslash written last becomes the "#"; the count stays
            else
            {
                *write++ = '\n';
                ++count;
            }
        }
        else
        {
            for (const char* byte = start; byte < read; ++byte)
                *write++ = *byte;
            ++count;
        }
        afterBackslash = codePoint == '\\' && read - start == 1;
    }
    *write = 0;
    return count;
}

bool Support_AlwaysFalse()
{
    return false;
}

uint32_t NextPowerOfTwo(uint32_t value)
{
    // 32-bit wrap-around gives 0 for 0 and for values above 2^31.
    --value;
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return value + 1;
}

int IntLog2(uint32_t value)
{
    static const int kDeBruijnPosition[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16, 18, 22, 25, 3, 30,
                                              8,  12, 20, 28, 15, 17, 24, 7,  19, 27, 23, 6,  26, 5,  4, 31};
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return kDeBruijnPosition[static_cast<uint32_t>(value * 0x07C4ACDDu) >> 27];
}
