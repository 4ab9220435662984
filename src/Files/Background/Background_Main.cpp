/*
 * Keeps the backgrounds and their names in two parallel arrays that share one index and one count.
 * Background_Load rebuilds both from the chunk's offset table, the lookups then answer by index or
 * by name, and Background_InitTextures walks the same slots later. Whoever replaces or drops the
 * table goes through EmptyTable, which owns the release of objects and names.
 */
#include "Files/Background/Background_Main.h"

#include <cstring>

#include "Files/Background/Background_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

CBackground** g_Backgrounds = nullptr;
char** g_BackgroundNames = nullptr;
int32_t g_BackgroundCount = 0;

namespace
{
constexpr uint32_t kBackgroundTag = GameData_Tag("BGND");

void EmptyTable()
{
    // Deleting a null slot does nothing, so gaps in the table need no test here.
    for (int32_t i = 0; i < g_BackgroundCount; ++i)
    {
        delete g_Backgrounds[i];
        MEM_FREE(g_BackgroundNames[i]);
    }
    MEM_FREE(g_Backgrounds);
    MEM_FREE(g_BackgroundNames);
    g_Backgrounds = nullptr;
    g_BackgroundNames = nullptr;
    g_BackgroundCount = 0;
}
} // namespace

bool Background_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kBackgroundTag, "background", payload, length, &count)) return false;
    // A base other than the loaded game data gets an empty range, so its first non-empty slot is
    // refused below.
    const uint8_t* end = base == g_GameData.base ? base + g_GameData.size : base;
    // A second chunk pass replaces the table whole; the slots of the first would otherwise leak.
    EmptyTable();
    // An empty chunk still gets one slot, so neither allocation is asked for zero bytes.
    const uint64_t slots = count == 0 ? 1 : count;
    g_Backgrounds = static_cast<CBackground**>(MEM_ALLOC(slots * sizeof(CBackground*)));
    g_BackgroundNames = static_cast<char**>(MEM_ALLOC(slots * sizeof(char*)));
    // The count is set before the slots are filled, so EmptyTable can also release a table whose
    // load stopped halfway. Skipped slots are not written, so both arrays must start zeroed.
    g_BackgroundCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The offsets follow the u32 count: entry 2 is read at byte 4 + 2 * 4 = 12.
        const uint32_t offset = ReadU32(payload + 4 + i * 4);
        if (offset == 0) continue;
        // The sum is made in 64 bits: in 32 bits an offset of 0xFFFFFFFE plus 4 would wrap to 2
        // and pass the test.
        const char* name =
            uint64_t(offset) + 4 <= uint64_t(end - base) ? GameData_String(ReadU32(base + offset)) : nullptr;
        if (name == nullptr)
        {
            GameData_ReportDamage(kBackgroundTag, "background %u at offset %u does not lie inside the file", i,
                                  offset);
            return false;
        }
        CBackground* background = new CBackground();
        if (!background->LoadFromChunk(base + offset, base, end))
        {
            // The object is not in the table yet, so EmptyTable would not find it.
            delete background;
            GameData_ReportDamage(kBackgroundTag, "background %u (\"%s\") points outside the file", i, name);
            return false;
        }
        g_Backgrounds[i] = background;
        g_BackgroundNames[i] = StringDuplicate(name);
    }
    return true;
}

void Background_Reset()
{
    EmptyTable();
}

void Background_InitTextures()
{
    for (int32_t i = 0; i < g_BackgroundCount; ++i)
    {
        CBackground* b = g_Backgrounds[i];
        if (b == nullptr) continue;
        b->CreateTexture();
        b->CreatePageEntry();
    }
}

void Background_Free()
{
    // Each background frees its own texture as it goes.
    EmptyTable();
}

bool Background_Exists(int32_t index)
{
    return index >= 0 && index < g_BackgroundCount && g_Backgrounds[index] != nullptr;
}

CBackground* Background_Data(int32_t index)
{
    return index >= 0 && index < g_BackgroundCount ? g_Backgrounds[index] : nullptr;
}

const char* Background_GetName(int32_t index)
{
    return Background_Exists(index) && g_BackgroundNames[index] != nullptr ? g_BackgroundNames[index]
                                                                           : "<undefined>";
}

int32_t Background_Find(const char* name)
{
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_BackgroundCount; ++i)
        if (g_Backgrounds[i] != nullptr && g_BackgroundNames[i] != nullptr && strcmp(g_BackgroundNames[i], name) == 0)
            return i;
    return -1;
}
