/*
 * Keeps the program's fonts in two parallel arrays, font objects and names, that share one index.
 * Font_Load fills them from the chunk's offset table. The add functions build a font first and
 * hand it to AppendFont, which takes ownership and either stores it at the end or destroys it. The
 * replace functions do the same through Replace, which keeps the slot's index and name. Deleting a
 * font leaves its slot empty so that other indices stay valid, and lookups therefore have to
 * expect null.
 */
#include "Files/Font/Font_Main.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Value.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Utf8.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

CFontLC** g_Fonts = nullptr;
char** g_FontNames = nullptr;
// Number of slots, emptied ones included; Font_Count gives the number of fonts that exist.
int32_t g_FontCount = 0;
int32_t g_FontCapacity = 0;

namespace
{
constexpr uint32_t kFontTag = GameData_Tag("FONT");

// Destroys each font with its name and resets both pointers and both counters, so the next
// AppendFont grows the table from nothing.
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

void FreeType_Init()
{
    // A FreeType failure is only logged; the table is emptied in either case.
    const int error = FontFreeType_InitLibrary();
    if (error != 0) ReleaseLog("Error while initialising FreeType %d\n", error);
    EmptyTable();
}

namespace
{
// A new slot at the end of the table, grown by five when full.
int32_t AppendFont(CFontLC* font)
{
    if (g_FontCount == g_FontCapacity)
    {
        // A full table of 8 slots grows to 13, and the five new slots are nulled before use.
        const int32_t capacity = g_FontCount + 5;
        g_Fonts = static_cast<CFontLC**>(MEM_REALLOC(g_Fonts, size_t(capacity) * sizeof(CFontLC*)));
        g_FontNames = static_cast<char**>(MEM_REALLOC(g_FontNames, size_t(capacity) * sizeof(char*)));
        for (int32_t i = g_FontCount; i < capacity; ++i)
        {
            g_Fonts[i] = nullptr;
            g_FontNames[i] = nullptr;
        }
        g_FontCapacity = capacity;
    }
    if (!font->valid)
    {
        // The table owns whatever it is given, so a font that failed to build is destroyed here
        // and callers need only pass on the -1.
        delete font;
        return -1;
    }
    // Slots emptied by Font_Delete are not reused: with 8 slots the new font gets index 8 and the
    // name "__newfont8".
    const int32_t index = g_FontCount++;
    g_Fonts[index] = font;
    char text[32];
    snprintf(text, sizeof text, "__newfont%d", index);
    g_FontNames[index] = StringDuplicate(text);
    return index;
}

// The code points of a UTF-8 text.
std::vector<uint32_t> CodePoints(const char* text)
{
    std::vector<uint32_t> out;
    if (text == nullptr) return out;
    const int n = Utf8Count(text);
    const char* cursor = text;
    for (int i = 0; i < n; ++i)
        out.push_back(Utf8Decode(&cursor));
    return out;
}

// first, first + 1, ... for every frame of the sprite.
std::vector<uint32_t> Run(int32_t sprite, int32_t first)
{
    std::vector<uint32_t> out;
    CSprite* s = Sprite_Data(sprite);
    // A missing sprite or one without frames gives an empty list.
    const int32_t frames = s != nullptr && s->num_subimages > 0 ? s->num_subimages : 0;
    for (int32_t i = 0; i < frames; ++i)
        out.push_back(uint32_t(first + i));
    return out;
}

// The result may have failed to build; AppendFont and Replace test its valid flag.
CFontLC* SpriteFont(int32_t sprite, const std::vector<uint32_t>& chars, bool proportional, int32_t separation)
{
    CFontLC* font = new CFontLC();
    font->CreateFromSprite(sprite, chars.data(), int32_t(chars.size()), proportional, separation);
    return font;
}

// Takes ownership of the font. The old one is deleted only after the new one proved valid, so a
// failed replacement leaves the slot as it was.
bool Replace(int32_t index, CFontLC* font)
{
    if (index < 0 || index >= g_FontCount || !font->valid)
    {
        delete font;
        return false;
    }
    delete g_Fonts[index];
    g_Fonts[index] = font;
    return true;
}
} // namespace

int32_t Font_AddFreeType(const char* file, bool bold, bool italic, int32_t first, int32_t last, float size)
{
    CFontLC* font = new CFontLC();
    font->CreateFreeType(file, bold, italic, first, last, size);
    return AppendFont(font);
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    return AppendFont(SpriteFont(sprite, Run(sprite, first), proportional, separation));
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    return AppendFont(SpriteFont(sprite, CodePoints(characters), proportional, separation));
}

bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    // Tested before the font is built, to spare the work for an index outside the table.
    if (font < 0 || font >= g_FontCount) return false;
    return Replace(font, SpriteFont(sprite, Run(sprite, first), proportional, separation));
}

bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation)
{
    if (font < 0 || font >= g_FontCount) return false;
    return Replace(font, SpriteFont(sprite, CodePoints(characters), proportional, separation));
}

bool Font_Load(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    uint32_t count = 0;
    if (!GameData_ReadOffsetTable(kFontTag, "font", payload, length, &count)) return false;
    // With any other base the range is empty, so the bounds test below rejects every font that has
    // an offset.
    const uint8_t* end = base == g_GameData.base ? base + g_GameData.size : base;
    EmptyTable();
    // At least one element is requested, so an empty chunk does not ask for zero bytes.
    g_Fonts = static_cast<CFontLC**>(MEM_ALLOC(uint64_t(count == 0 ? 1 : count) * sizeof(CFontLC*)));
    g_FontNames = static_cast<char**>(MEM_ALLOC(uint64_t(count == 0 ? 1 : count) * sizeof(char*)));
    g_FontCount = g_FontCapacity = int32_t(count);
    const int formatVersion = g_GameHeader.bytecodeVersion;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The offsets follow the 32-bit count: entry 2 is read at payload + 12.
        const uint32_t offset = ReadU32(payload + 4 + i * 4);
        // A zero offset marks an absent font; skipping it keeps the later fonts at their own
        // indices.
        if (offset == 0) continue;
        const char* name =
            uint64_t(offset) + 4 <= uint64_t(end - base) ? GameData_String(ReadU32(base + offset)) : nullptr;
        CFontLC* font = new CFontLC();
        // The name is resolved first because a font without one is refused as damage too.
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
    // The lowest matching index wins when names repeat.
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

// g_FontCount stays as it is, so no other font changes its index.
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
    // Textures are released while the font objects still exist; EmptyTable deletes them next.
    for (int32_t i = 0; i < g_FontCount; ++i)
        if (g_Fonts[i] != nullptr) g_Fonts[i]->ReleaseTexture();
    EmptyTable();
}
