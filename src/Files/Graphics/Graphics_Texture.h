// The texture table: small integer texture ids above the back end's GLTexture records, and the
// texture-page entries of the game data that say where an image lies on a texture page.
#pragma once

#include <cstdint>

struct GLTexture;
class CBitmap32;

struct TextureEntry
{
    GLTexture* texture; // null once freed
    int16_t width, height; // of the image as requested, before padding
    float invWidth, invHeight; // 1 / the back-end texture's (padded) size
    uint8_t inUse;
};

// A "TPAG" record, read in place in the data file (or owned by a run-time asset). Every field is
// a signed 16-bit little-endian value; the record has no alignment of its own.
struct __attribute__((packed)) TexturePageEntry
{
    int16_t x, y, w, h;                     // rectangle on the page
    int16_t x_offset, y_offset;             // drawn rectangle inside the uncropped image
    int16_t crop_width, crop_height;        // its size
    int16_t original_width, original_height; // the uncropped image
    int16_t texture;                        // page index in the file, texture id once loaded
};
static_assert(sizeof(TexturePageEntry) == 22, "TPAG records are 22 bytes");

extern TextureEntry** g_TextureTable;
extern int32_t g_TextureTableCount;

// Format kinds of CreateBlankTexture: 1 one channel, 2 two channels, anything else RGBA.
int32_t AllocTextureEntry();
int32_t CreateBlankTexture(int width, int height, bool renderTarget, int reserved, int formatKind);
// Texture from an image file in memory (kept, not copied: it must outlive the texture); decoded
// at the first bind, never scaled down.
int32_t CreateTextureFromImageData(const void* data, int size);
int32_t RegisterBackendTexture(GLTexture* texture, int width, int height);
// RGBA pixels when size is width x height x 4, else an image file as CreateTextureFromImageData.
int32_t CreateTextureFromPixels(int width, int height, const uint8_t* data, int size);
// One page of the "TXTR" chunk; with mayScale the page may be halved for the texture scale.
int CreateTexturePage(const uint8_t* data, uint32_t length, int unused, bool mayScale);
int32_t CreateTextureFromBitmap(CBitmap32* bitmap);
// A white texture whose alpha is the 8-bit image; -1 on failure.
int32_t CreateTextureFromAlpha8(int width, int height, const uint8_t* alpha);
void FreeTexture(int32_t id);
bool TextureExists(int32_t id);
TextureEntry* GetTextureEntry(int32_t id);
GLTexture* GetBackendTexture(int32_t id);
// Binds the id's texture on the current program's base stage; an invalid id binds none.
void SetTextureById(int32_t id);
float GetTextureUVWidth(int32_t id);
float GetTextureUVHeight(int32_t id);
void PreloadTexture(int32_t id);
void SetTexturePriority(int32_t id, int32_t priority);
// Forgets every entry without touching the back-end textures (device start-up).
void ResetTextureTable();
// Frees every texture and the table, then empties the surface map (program end).
void FreeAllTextures();

// ---- Texture-page entries ----

// The data file's entry at an absolute offset, or null when the offset is no "TPAG" record.
TexturePageEntry* TexturePage_FromOffset(uint32_t offset);
// Drops the index of the data file's entries (the "TPAG" chunk was read again).
void TexturePage_ForgetIndex();
// Run-time assets that own entries make them known, so script values can name them.
void TexturePage_Register(TexturePageEntry* entry);
void TexturePage_Unregister(TexturePageEntry* entry);
// The entry a script value names (the address of an entry), or null when the value names none of
// the engine's entries. Script values are never dereferenced before this lookup.
TexturePageEntry* TexturePage_Find(int64_t value);
// A script value naming a texture-page entry: its page's texture id, the rectangle on the page and
// the crop size; false when the value names no known entry or its page has no texture.
bool TexturePage_Resolve(int64_t value, int32_t* texture, int32_t* x, int32_t* y, int32_t* cropWidth,
                         int32_t* cropHeight);
