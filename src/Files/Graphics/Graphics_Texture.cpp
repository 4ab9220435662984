/*
 * Hands out small integer ids for back-end textures and finds texture-page records by file offset
 * or by address. The creation functions reserve a slot, have the back end make a texture and
 * record it with its size and reciprocals; FreeTexture clears the use mark, so a later creation
 * can take the id again. The second half keeps a sorted index of the data file's record offsets,
 * rebuilt when the game data changes, and a list of records owned by run-time assets.
 * TexturePage_Resolve joins both halves: the value must match a known record, and the texture id
 * in that record must be in use.
 */
#include "Files/Graphics/Graphics_Texture.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// The table holds pointers, so growing it moves the pointers but not the entries, and a
// TextureEntry pointer survives later calls of AllocTextureEntry.
TextureEntry** g_TextureTable = nullptr;
int32_t g_TextureTableCount = 0;

namespace
{
float Reciprocal(int n)
{
    // An empty size gives 0 instead of a division by zero; texture coordinates multiplied by it
    // collapse to 0.
    return n > 0 ? 1.0f / float(n) : 0.0f;
}

// Claims the slot: a reused id stays free for the next AllocTextureEntry until inUse is set here.
// The image size and the back-end size are kept apart, so a 100-pixel image on a 128-pixel texture
// has a UV width of 100 / 128 = 0.78125.
void Fill(int32_t id, GLTexture* texture, int width, int height, int backendWidth, int backendHeight)
{
    TextureEntry* e = g_TextureTable[id];
    texture->textureId = id;
    e->texture = texture;
    e->width = int16_t(width);
    e->height = int16_t(height);
    e->invWidth = Reciprocal(backendWidth);
    e->invHeight = Reciprocal(backendHeight);
    e->inUse = 1;
}

// From an image file: the size comes from its header; the reciprocals keep texture coordinates
// in the page's full-size pixels even when the page is halved on upload.
int32_t FromImageData(const void* data, int size, bool mayScale, int width, int height, bool keepSize)
{
    const int32_t id = AllocTextureEntry();
    int info[4] = {};
    GLTexture* t = Graphics_CreateTextureFromData(data, size, info, 6, mayScale);
    // keepSize replaces only the recorded size; the reciprocals still come from the size the back
    // end reported in info.
    Fill(id, t, keepSize ? width : info[0], keepSize ? height : info[1], info[0], info[1]);
    return id;
}
} // namespace

int32_t AllocTextureEntry()
{
    // The lowest free id is reused first, so an id kept after FreeTexture can come to name a
    // different texture.
    for (int32_t id = 0; id < g_TextureTableCount; ++id)
        if (g_TextureTable[id]->inUse == 0)
            return id;
    g_TextureTable = static_cast<TextureEntry**>(
        MEM_REALLOC(g_TextureTable, sizeof(TextureEntry*) * size_t(g_TextureTableCount + 1)));
    g_TextureTable[g_TextureTableCount] = static_cast<TextureEntry*>(MEM_ALLOC(sizeof(TextureEntry)));
    return g_TextureTableCount++;
}

int32_t CreateBlankTexture(int width, int height, bool renderTarget, int reserved, int formatKind)
{
    const int32_t id = AllocTextureEntry();
    const int format = formatKind == 1 ? 12 : (formatKind == 2 ? 13 : 6);
    // The depth flag is added for render targets only, and only while surface depth is enabled at
    // the time of creation.
    const int flags = renderTarget ? (2 | (g_SurfaceDepthEnabled ? 4 : 0)) : 0;
    GLTexture* t = Graphics_CreateBlankTexture(width, height, 0, flags, format);
    Fill(id, t, width, height, t->width, t->height);
    return id;
}

int32_t CreateTextureFromImageData(const void* data, int size)
{
    return FromImageData(data, size, false, 0, 0, false);
}

int32_t RegisterBackendTexture(GLTexture* texture, int width, int height)
{
    if (texture == nullptr)
        return -1;
    const int32_t id = AllocTextureEntry();
    Fill(id, texture, width, height, texture->width, texture->height);
    return id;
}

int32_t CreateTextureFromPixels(int width, int height, const uint8_t* data, int size)
{
    if (data == nullptr)
        return -1;
    // The product is taken in 64 bits so that a large size cannot wrap into a false match. A 16 x
    // 16 image needs exactly 1024 bytes; with any other size the data is read as an image file,
    // but the recorded size is still the caller's.
    if (width > 0 && height > 0 && int64_t(size) == int64_t(width) * int64_t(height) * 4)
    {
        const int32_t id = AllocTextureEntry();
        int info[4] = {};
        GLTexture* t = Graphics_CreateTextureFromPixels(data, width, height, info);
        Fill(id, t, width, height, info[0], info[1]);
        return id;
    }
    return FromImageData(data, size, false, width, height, true);
}

int CreateTexturePage(const uint8_t* data, uint32_t length, int unused, bool mayScale)
{
    // A length beyond the int range becomes 0 instead of turning negative in the cast.
    return FromImageData(data, length > 0x7FFFFFFFu ? 0 : int(length), mayScale, 0, 0, false);
}

int32_t CreateTextureFromBitmap(CBitmap32* bitmap)
{
    if (bitmap == nullptr)
        return -1;
    const int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    return CreateTextureFromPixels(w, h, reinterpret_cast<const uint8_t*>(bitmap->GetPixels()), w * h * 4);
}

int32_t CreateTextureFromAlpha8(int width, int height, const uint8_t* alpha)
{
    if (alpha == nullptr || width <= 0 || height <= 0)
        return -1;
    const size_t n = size_t(width) * size_t(height);
    // The buffer needs no clearing because the loop writes all four bytes of every pixel.
    auto* rgba = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(n * 4));
    for (size_t i = 0; i < n; ++i)
    {
        rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = alpha[i];
    }
    const int32_t id = CreateBlankTexture(width, height, false, 0, 0);
    const bool copied = Graphics_UpdateTextureImage(GetBackendTexture(id), width, height, rgba);
    // The buffer is released whether or not the update worked; a failed update also gives the new
    // id back before returning -1.
    MEM_FREE(rgba);
    if (!copied)
    {
        FreeTexture(id);
        return -1;
    }
    return id;
}

TextureEntry* GetTextureEntry(int32_t id)
{
    // The range test has to come first to keep the table access in bounds. A freed slot counts as
    // no texture, so the lookups built on this one fall back to null, false or 1.
    if (id < 0 || id >= g_TextureTableCount || g_TextureTable[id]->inUse == 0)
        return nullptr;
    return g_TextureTable[id];
}

bool TextureExists(int32_t id)
{
    return GetTextureEntry(id) != nullptr;
}

GLTexture* GetBackendTexture(int32_t id)
{
    TextureEntry* e = GetTextureEntry(id);
    return e ? e->texture : nullptr;
}

void FreeTexture(int32_t id)
{
    TextureEntry* e = GetTextureEntry(id);
    if (e == nullptr)
        return;
    // Only the back-end texture goes; the entry stays allocated for reuse. An id that is already
    // free is ignored.
    Graphics_FreeTexture(e->texture);
    e->texture = nullptr;
    e->inUse = 0;
}

void SetTextureById(int32_t id)
{
    Graphics_SetTexture(g_BaseTextureStage, GetBackendTexture(id));
}

float GetTextureUVWidth(int32_t id)
{
    TextureEntry* e = GetTextureEntry(id);
    // The share of the back-end texture that the image covers, below 1 when it was padded; an
    // unknown id counts as fully covered.
    return e ? float(e->width) * e->invWidth : 1.0f;
}

float GetTextureUVHeight(int32_t id)
{
    TextureEntry* e = GetTextureEntry(id);
    return e ? float(e->height) * e->invHeight : 1.0f;
}

void PreloadTexture(int32_t id) {}

void SetTexturePriority(int32_t id, int32_t priority) {}

// Frees the entries and the table but no back-end texture, which is why FreeAllTextures runs
// FreeTexture over all ids first. The null pointer and zero count let the table grow again from
// nothing.
static void ReleaseTable()
{
    for (int32_t id = 0; id < g_TextureTableCount; ++id)
        MEM_FREE(g_TextureTable[id]);
    MEM_FREE(g_TextureTable);
    g_TextureTable = nullptr;
    g_TextureTableCount = 0;
}

void ResetTextureTable()
{
    ReleaseTable();
}

void FreeAllTextures()
{
    for (int32_t id = 0; id < g_TextureTableCount; ++id)
        FreeTexture(id);
    ReleaseTable();
    FreeSurfaceMap();
}

// ---- Texture-page entries ----

namespace
{
// Offsets of the data file's records, sorted, for the "TPAG" payload they were taken from.
const uint8_t* s_indexedPages = nullptr;
uint32_t s_indexedLength = 0;
const uint8_t* s_indexedBase = nullptr;
uint32_t* s_pageOffsets = nullptr;
uint32_t s_pageOffsetCount = 0;

// Entries owned by run-time assets.
TexturePageEntry** s_owned = nullptr;
int32_t s_ownedCount = 0, s_ownedCapacity = 0;

void IndexDataFileEntries()
{
    const uint8_t* pages = g_GameData.texturePages;
    // An unchanged payload pointer, length and base mean the index still fits.
    // TexturePage_ForgetIndex clears these keys, so a chunk read again to the same address is
    // indexed anew.
    if (pages == s_indexedPages && g_GameData.texturePagesLength == s_indexedLength &&
        g_GameData.base == s_indexedBase)
        return;
    TexturePage_ForgetIndex();
    // The keys are stored before the early returns below, so a missing or empty table is
    // remembered and not examined again on each lookup.
    s_indexedPages = pages;
    s_indexedLength = g_GameData.texturePagesLength;
    s_indexedBase = g_GameData.base;
    if (pages == nullptr || g_GameData.texturePagesLength < 4)
        return;
    uint32_t count;
    memcpy(&count, pages, 4);
    // The payload is a 4-byte count followed by 4-byte offsets. A count larger than the payload
    // can hold is cut: 20 bytes hold at most (20 - 4) / 4 = 4 offsets.
    const uint32_t fits = (g_GameData.texturePagesLength - 4) / 4;
    if (count > fits)
        count = fits;
    if (count == 0)
        return;
    s_pageOffsets = static_cast<uint32_t*>(MEM_ALLOC(sizeof(uint32_t) * count));
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t offset;
        memcpy(&offset, pages + 4 + 4 * size_t(i), 4);
        // Keeps an offset only if the whole record lies inside the file; the 64-bit sum cannot
        // wrap for offsets near the 32-bit limit.
        if (offset != 0 && uint64_t(offset) + sizeof(TexturePageEntry) <= g_GameData.size)
            s_pageOffsets[s_pageOffsetCount++] = offset;
    }
    // IsDataFileEntry uses a binary search, which needs ascending order.
    std::sort(s_pageOffsets, s_pageOffsets + s_pageOffsetCount);
}

bool IsDataFileEntry(uint32_t offset)
{
    IndexDataFileEntries();
    return std::binary_search(s_pageOffsets, s_pageOffsets + s_pageOffsetCount, offset);
}
} // namespace

void TexturePage_ForgetIndex()
{
    MEM_FREE(s_pageOffsets);
    s_pageOffsets = nullptr;
    s_pageOffsetCount = 0;
    s_indexedPages = nullptr;
    s_indexedLength = 0;
    s_indexedBase = nullptr;
}

TexturePageEntry* TexturePage_FromOffset(uint32_t offset)
{
    if (offset == 0 || g_GameData.base == nullptr || !IsDataFileEntry(offset))
        return nullptr;
    // The pointer leads straight into the loaded game data, so a write through it changes the
    // record for every later user.
    return reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(g_GameData.base) + offset);
}

void TexturePage_Register(TexturePageEntry* entry)
{
    if (entry == nullptr)
        return;
    // A record is listed once however often it is registered, so a single TexturePage_Unregister
    // removes it.
    for (int32_t i = 0; i < s_ownedCount; ++i)
        if (s_owned[i] == entry)
            return;
    if (s_ownedCount == s_ownedCapacity)
    {
        s_ownedCapacity = s_ownedCapacity ? s_ownedCapacity * 2 : 16;
        s_owned = static_cast<TexturePageEntry**>(MEM_REALLOC(s_owned, sizeof(TexturePageEntry*) * size_t(s_ownedCapacity)));
    }
    s_owned[s_ownedCount++] = entry;
}

void TexturePage_Unregister(TexturePageEntry* entry)
{
    for (int32_t i = 0; i < s_ownedCount; ++i)
        if (s_owned[i] == entry)
        {
            // The last record fills the gap, so nothing is shifted but the order of the list is
            // not kept.
            s_owned[i] = s_owned[--s_ownedCount];
            if (s_ownedCount == 0)
            {
                MEM_FREE(s_owned);
                s_owned = nullptr;
                s_ownedCapacity = 0;
            }
            return;
        }
}

TexturePageEntry* TexturePage_Find(int64_t value)
{
    const auto address = uintptr_t(value);
    const auto base = uintptr_t(g_GameData.base);
    // The value is only compared as a number here. An address equal to the base is left out
    // because offset 0 names no record.
    if (base != 0 && address > base && address - base < g_GameData.size)
    {
        if (TexturePageEntry* e = TexturePage_FromOffset(uint32_t(address - base)))
            return e;
    }
    for (int32_t i = 0; i < s_ownedCount; ++i)
        if (uintptr_t(s_owned[i]) == address)
            return s_owned[i];
    return nullptr;
}

bool TexturePage_Resolve(int64_t value, int32_t* texture, int32_t* x, int32_t* y, int32_t* cropWidth,
                         int32_t* cropHeight)
{
    const TexturePageEntry* e = TexturePage_Find(value);
    // On failure the outputs are left untouched, so the caller must test the result before using
    // them.
    if (e == nullptr || !TextureExists(e->texture))
        return false;
    *texture = e->texture;
    *x = e->x;
    *y = e->y;
    *cropWidth = e->crop_width;
    *cropHeight = e->crop_height;
    return true;
}
