/*
 * Holds a background image and draws it from one of two sources: a texture page entry, or a
 * texture of its own made from a bitmap. LoadFromChunk borrows the entry and the tile table
 * straight from the loaded data, which must therefore outlive the object. For a bitmap,
 * CreateTexture has to run before CreatePageEntry, because the entry copies the texture id. The
 * draw methods and GetTexture prefer the entry whenever there is one.
 */
#include "Files/Background/Background_Class.h"

#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

namespace
{
// Record layout: the fixed words, the tile-set words of version-2 data and the tile image table.
constexpr uint64_t kRecordBase = 20;
// The fixed 20 bytes plus the 4-byte version word that follows them.
constexpr uint64_t kTileSetVersionEnd = 24;
// The table follows the 8-byte frame length at offset 56.
constexpr uint64_t kTileTableAt = 64;

} // namespace

CBackground::CBackground()
    : width(0), height(0), transparent(false), smooth(false), preload(false), texture_id(-1), bitmap(nullptr),
      page_entry(nullptr), owns_page_entry(false), tile_width(0), tile_height(0), tile_border_x(0),
      tile_border_y(0), tile_columns(0), frames_per_tile(0), tile_count(0), frame_length(0), tile_images(nullptr)
{
}

CBackground::~CBackground()
{
    Release();
}

// An owned entry is unregistered and then freed; one borrowed from the chunk is merely forgotten.
// Each field is reset, so a second call finds nothing to free.
void CBackground::Release()
{
    delete bitmap;
    bitmap = nullptr;
    if (owns_page_entry && page_entry != nullptr)
    {
        TexturePage_Unregister(page_entry);
        MEM_FREE(page_entry);
    }
    page_entry = nullptr;
    owns_page_entry = false;
    if (texture_id != -1) FreeTexture(texture_id);
    texture_id = -1;
}

bool CBackground::LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end)
{
    Release();
    // Cleared up front so that the early returns below leave a background without tiles instead of
    // those of an earlier load.
    tile_width = tile_height = tile_border_x = tile_border_y = tile_columns = frames_per_tile = tile_count = 0;
    frame_length = 0;
    tile_images = nullptr;
    width = height = 0;

    const uint64_t at = uint64_t(record - base);
    if (!Inside(base, end, at, kRecordBase)) return false;
    transparent = ReadU32(record + 4) != 0;
    smooth = ReadU32(record + 8) != 0;
    preload = ReadU32(record + 12) != 0;
    const uint32_t entryOffset = ReadU32(record + 16);
    // Offsets count from the chunk base, and 0 means no page entry, which leaves the size at 0.
    if (entryOffset != 0)
    {
        if (!Inside(base, end, entryOffset, sizeof(TexturePageEntry))) return false;
        // Points into the chunk without copying. owns_page_entry stays false, so Release will not
        // free it.
        page_entry = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(base) + entryOffset);
        width = page_entry->original_width;
        height = page_entry->original_height;
    }

    if (!g_IsDataVersion2) return true;
    if (!Inside(base, end, at, kTileSetVersionEnd)) return false;
    // A version word below 2 carries no tile set; this is still a successful load.
    if (ReadI32(record + 20) < 2) return true;
    if (!Inside(base, end, at, kTileTableAt)) return false;
    // Read into locals first, so a rejected table leaves the tile fields at zero.
    const int32_t tw = ReadI32(record + 24), th = ReadI32(record + 28);
    const int32_t bx = ReadI32(record + 32), by = ReadI32(record + 36);
    const int32_t columns = ReadI32(record + 40), frames = ReadI32(record + 44), count = ReadI32(record + 48);
    // The table's size comes from the record, so it must be sane before anything points into it.
    if (frames < 0 || count < 0) return false;
    // Widened to 64 bits before multiplying, so two large counts can't overflow. The division in
    // the next test then bounds cells before cells * 4 is formed. For example, 100 tiles of 4
    // frames need 400 cells, or 1600 bytes.
    const uint64_t cells = uint64_t(count) * uint64_t(frames);
    if (cells > uint64_t(end - base) / 4 || !Inside(base, end, at + kTileTableAt, cells * 4)) return false;
    tile_width = tw;
    tile_height = th;
    tile_border_x = bx;
    tile_border_y = by;
    tile_columns = columns;
    frames_per_tile = frames;
    tile_count = count;
    frame_length = ReadI64(record + 56);
    tile_images = record + kTileTableAt;
    return true;
}

// Replaces any earlier texture. Without a bitmap the id ends at -1 and nothing is preloaded.
void CBackground::CreateTexture()
{
    if (texture_id != -1) FreeTexture(texture_id);
    texture_id = bitmap != nullptr ? CreateTextureFromBitmap(bitmap) : -1;
    if (preload && texture_id >= 0) PreloadTexture(texture_id);
}

void CBackground::CreatePageEntry()
{
    // An entry from the chunk takes precedence and is kept; only one made here is replaced.
    if (page_entry != nullptr && !owns_page_entry) return;
    if (page_entry != nullptr)
    {
        TexturePage_Unregister(page_entry);
        MEM_FREE(page_entry);
        page_entry = nullptr;
        owns_page_entry = false;
    }
    if (bitmap == nullptr) return;
    TexturePageEntry* e = static_cast<TexturePageEntry*>(MEM_ALLOC(sizeof(TexturePageEntry)));
    const int16_t w = int16_t(bitmap->GetWidth()), h = int16_t(bitmap->GetHeight());
    // The three sizes are equal because the entry covers the whole bitmap, with no cropping or
    // scaling.
    e->w = e->crop_width = e->original_width = w;
    e->h = e->crop_height = e->original_height = h;
    e->texture = int16_t(texture_id);
    TexturePage_Register(e);
    page_entry = e;
    owns_page_entry = true;
}

// The result is either an entry's address or a plain texture id, so callers must be able to take
// both.
int64_t CBackground::GetTexture() const
{
    if (page_entry != nullptr) return int64_t(reinterpret_cast<intptr_t>(page_entry));
    return texture_id;
}

bool CBackground::DrawPart(uint32_t colour, float left, float top, float partWidth, float partHeight, float x,
                           float y, float xscale, float yscale, float alpha)
{
    if (page_entry != nullptr)
        return DrawTexturePagePart(page_entry, colour, left, top, partWidth, partHeight, x, y, xscale, yscale, 0.0f,
                                   alpha);
    return DrawTexturePart(texture_id, colour, left, top, partWidth, partHeight, x, y, xscale, yscale, 0.0f, alpha);
}

bool CBackground::DrawGeneral(float left, float top, float partWidth, float partHeight, float x, float y,
                              float xscale, float yscale, float angleDegrees, uint32_t c1, uint32_t c2, uint32_t c3,
                              uint32_t c4, float alpha)
{
    // The draw calls below get radians: 90 degrees becomes about 1.5708.
    const float angle = angleDegrees * 3.1415927f / 180.0f;
    if (page_entry != nullptr)
        return DrawTexturePageGeneral(page_entry, c1, c2, c3, c4, left, top, partWidth, partHeight, x, y, xscale,
                                      yscale, angle, alpha);
    return DrawTextureGeneral(texture_id, c1, c2, c3, c4, left, top, partWidth, partHeight, x, y, xscale, yscale,
                              angle, alpha);
}

bool CBackground::DrawTiled(bool tileX, bool tileY, uint32_t colour, float x, float y, float xscale, float yscale,
                            float alpha, float viewLeft, float viewTop, float viewWidth, float viewHeight)
{
    // The view rectangle is passed on only for a plain texture; the page variant takes none.
    if (page_entry != nullptr)
        return DrawTexturePageTiled(page_entry, tileX, tileY, colour, 0.0f, 0.0f, x, y, xscale, yscale, alpha);
    return DrawTextureTiled(texture_id, tileX, tileY, colour, 0.0f, 0.0f, x, y, xscale, yscale, viewLeft, viewTop,
                            viewWidth, viewHeight, alpha);
}
