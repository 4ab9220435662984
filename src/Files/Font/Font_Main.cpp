#include "Files/Font/Font_Main.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/Font/Font_Class.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

CFontLC** g_Fonts = nullptr;
char** g_FontNames = nullptr;
int32_t g_FontCount = 0;
int32_t g_FontCapacity = 0;

namespace
{
constexpr uint32_t kFontTag = GameData_Tag("FONT");

void EmptyTable()
{
    for (int32_t i = 0; i < g_FontCount; ++i)
    {
        delete g_Fonts[i];
        MEM_FREE(g_FontNames[i]);
    }
    MEM_FREE(g_Fonts);
    MEM_FREE(g_FontNames);
    g_Fonts = nullptr;
    g_FontNames = nullptr;
    g_FontCount = 0;
    g_FontCapacity = 0;
}
} // namespace

// stand-in: FreeType is linked with the run-time fonts; until then only the table is emptied.
void FreeType_Init()
{
    EmptyTable();
}

bool Font_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kFontTag, "font", payload, length, &count)) return false;
    const uint8_t* end = base == g_GameData.base ? base + g_GameData.size : base;
    EmptyTable();
    g_Fonts = static_cast<CFontLC**>(MEM_ALLOC(uint64_t(count == 0 ? 1 : count) * sizeof(CFontLC*)));
    g_FontNames = static_cast<char**>(MEM_ALLOC(uint64_t(count == 0 ? 1 : count) * sizeof(char*)));
    g_FontCount = g_FontCapacity = int32_t(count);
    const int formatVersion = g_GameHeader.bytecodeVersion;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t offset = ReadU32(payload + 4 + i * 4);
        if (offset == 0) continue;
        const char* name =
            uint64_t(offset) + 4 <= uint64_t(end - base) ? GameData_String(ReadU32(base + offset)) : nullptr;
        CFontLC* font = new CFontLC();
        if (name == nullptr || !font->LoadFromChunk(base + offset, base, end, formatVersion))
        {
            delete font;
            GameData_ReportDamage(kFontTag, "font %u at offset %u does not lie inside the file", i, offset);
            return false;
        }
        g_Fonts[i] = font;
        g_FontNames[i] = StringDuplicate(name);
    }
    return true;
}

bool Font_Exists(int32_t index)
{
    return index >= 0 && index < g_FontCount && g_Fonts[index] != nullptr;
}

CFontLC* Font_Data(int32_t index)
{
    return index >= 0 && index < g_FontCount ? g_Fonts[index] : nullptr;
}

const char* Font_NameOf(int32_t index)
{
    return Font_Exists(index) ? g_FontNames[index] : "<undefined>";
}

int32_t Font_FindByName(const char* name)
{
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_FontCount; ++i)
        if (g_Fonts[i] != nullptr && g_FontNames[i] != nullptr && strcmp(g_FontNames[i], name) == 0) return i;
    return -1;
}

int32_t Font_Count()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_FontCount; ++i)
        n += g_Fonts[i] != nullptr;
    return n;
}

bool Font_Delete(int32_t index)
{
    if (!Font_Exists(index)) return false;
    delete g_Fonts[index];
    g_Fonts[index] = nullptr;
    MEM_FREE(g_FontNames[index]);
    g_FontNames[index] = nullptr;
    return true;
}

void Font_FreeAll()
{
    for (int32_t i = 0; i < g_FontCount; ++i)
        if (g_Fonts[i] != nullptr) g_Fonts[i]->ReleaseTexture();
    EmptyTable();
}
