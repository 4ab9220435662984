/*
 * Reads a font file into glyph records and keeps rendered glyph images in a texture of equal
 * cells, filled on demand. Loading measures each glyph but draws none, marking it with position
 * -1, -1; a lookup then renders such a glyph into the least recently used cell, which may take
 * that cell from another glyph. A position is therefore good only until a later lookup reuses the
 * cell, so look a glyph up before each use. The cache, its FreeType face and the glyph records
 * hang on the font until release, and one library handle is shared by the faces.
 */
#include "Files/Font/Font_FreeType.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

// A glyph counts again each time it returns after losing its cell, so a total far above the number
// of distinct characters means the cells are being recycled.
int64_t g_GlyphCacheRenders = 0;
int64_t g_GlyphCacheFlushes = 0;

namespace
{
FT_Library s_library = nullptr;

// Empty and covered texels differ only in alpha, so filtering at a glyph's edge does not blend in
// a dark colour.
constexpr uint32_t kEmptyTexel = 0x00FFFFFFu; // white, alpha 0
constexpr int32_t kGap = 2;

// FreeType measures in 1/64 pixel; this rounds up to whole pixels, so 64 gives 1, 65 gives 2 and
// -65 gives -1.
int32_t RoundUp(FT_Pos v)
{
    return int32_t((v + 63) >> 6);
}

// The cells form a doubly linked list in order of use: head is the latest, tail the next to be
// reused. All cells have one size, so any glyph can take any cell.
struct GlyphCache
{
    GlyphCacheSlot* head = nullptr;
    GlyphCacheSlot* tail = nullptr;
    GLTexture* texture = nullptr;
    FT_Face face = nullptr;
    int32_t textureId = -1;
    int32_t slotCount = 0;
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t gapX = kGap, gapY = kGap;

    // Frees the cells only. The face is closed by FontFreeType_Release, and the texture is not
    // deleted here.
    ~GlyphCache()
    {
        for (GlyphCacheSlot* s = head; s != nullptr;)
        {
            GlyphCacheSlot* next = s->next;
            MEM_FREE(s);
            s = next;
        }
    }

    void Init(int32_t width, int32_t height, FT_Face f, int32_t glyphCount);
    GlyphCacheSlot* Acquire(FontGlyph* glyph, int32_t frame, bool antialiased);
    void MoveToHead(GlyphCacheSlot* s);
    void ClearCell(const GlyphCacheSlot* s);
};

// Needs a face whose character size is already set, since the cell size comes from its scaled
// metrics. Cells are as wide as the largest advance and 9/8 of the line height.
void GlyphCache::Init(int32_t width, int32_t height, FT_Face f, int32_t glyphCount)
{
    face = f;
    textureWidth = width;
    textureHeight = height;
    cellWidth = RoundUp(f->size->metrics.max_advance);
    cellHeight = int32_t(((f->size->metrics.height * 9 / 8) + 63) >> 6);
    if (cellWidth < 1) cellWidth = 1;
    if (cellHeight < 1) cellHeight = 1;
    const int64_t across = (width - 4) / (cellWidth + kGap), down = (height - 4) / (cellHeight + kGap);
    const int64_t fit = across > 0 && down > 0 ? across * down : 0;
    // There are no more cells than glyphs, and at least one even when the division gives none,
    // because Acquire takes the tail without a null test.
    slotCount = int32_t(std::max<int64_t>(1, std::min<int64_t>(fit, glyphCount)));

    textureId = CreateBlankTexture(width, height, false, 0, 4);
    TextureEntry* entry = GetTextureEntry(textureId);
    texture = entry != nullptr ? entry->texture : nullptr;
    if (texture != nullptr && texture->image != nullptr)
    {
        uint32_t* px = reinterpret_cast<uint32_t*>(texture->image);
        std::fill(px, px + size_t(texture->width) * size_t(texture->height), kEmptyTexel);
        Graphics_UploadTextureRegion(texture, 0, 0, texture->width, texture->height);
    }

    int32_t x = kGap, y = kGap;
    GlyphCacheSlot* previous = nullptr;
    for (int32_t i = 0; i < slotCount; ++i)
    {
        // glyph and next are not set for a new cell, so the null tests elsewhere rely on MEM_ALLOC
        // returning zeroed memory.
        auto* s = static_cast<GlyphCacheSlot*>(MEM_ALLOC(sizeof(GlyphCacheSlot)));
        s->x = x;
        s->y = y;
        s->lastFrame = -1;
        s->prev = previous;
        if (previous != nullptr)
            previous->next = s;
        else
            head = s;
        previous = s;
        x += cellWidth + kGap;
        // Wraps when the next cell would cross the right edge. With width 256 and cells 20 wide, x
        // runs 2, 24, up to 222; the next, 244, exceeds 236, so a row holds 11 cells.
        if (width - cellWidth < x)
        {
            x = kGap;
            y += cellHeight + kGap;
        }
    }
    tail = previous;
}

// With three cells used in the order A, B, C the list is C, B, A; using A again makes it A, C, B,
// so B is reused next. A cell that is not the head has a previous one, which is why prev needs no
// test.
void GlyphCache::MoveToHead(GlyphCacheSlot* s)
{
    if (s == head) return;
    s->prev->next = s->next;
    if (s->next != nullptr)
        s->next->prev = s->prev;
    else
        tail = s->prev;
    s->prev = nullptr;
    s->next = head;
    head->prev = s;
    head = s;
}

// Clears the image in memory only; Acquire uploads the cell once the new glyph is drawn, so
// remains of a larger old glyph go too.
void GlyphCache::ClearCell(const GlyphCacheSlot* s)
{
    if (texture == nullptr || texture->image == nullptr) return;
    uint32_t* px = reinterpret_cast<uint32_t*>(texture->image);
    for (int32_t r = 0; r < cellHeight; ++r)
    {
        const int32_t y = s->y + r;
        if (y < 0 || y >= texture->height) continue;
        for (int32_t c = 0; c < cellWidth; ++c)
        {
            const int32_t x = s->x + c;
            if (x >= 0 && x < texture->width) px[size_t(y) * size_t(texture->width) + size_t(x)] = kEmptyTexel;
        }
    }
}

// Coverage of one source pixel as alpha; -1 for modes that write nothing.
int32_t Coverage(const FT_Bitmap& bm, const uint8_t* row, int32_t col)
{
    // Packed modes hold the leftmost pixel in the highest bits. For two-bit pixels, column 5 is in
    // byte 1, shifted down by 4, and a value of 2 becomes 170.
    switch (bm.pixel_mode)
    {
    case FT_PIXEL_MODE_MONO:
        return (row[col >> 3] >> (7 - (col & 7)) & 1) != 0 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD:
    case FT_PIXEL_MODE_LCD_V:
        return row[col];
    case FT_PIXEL_MODE_GRAY2:
        // Full coverage (3) must give 255.
        return (row[col >> 2] >> (6 - 2 * (col & 3)) & 3) * 85;
    case FT_PIXEL_MODE_GRAY4:
        return (row[col >> 1] >> (4 - 4 * (col & 1)) & 15) * 17;
    default:
        return -1;
    }
}

// Takes over the tail cell, renders the glyph there and replaces its load-time metrics with those
// of the rendered bitmap. If FreeType fails, the glyph keeps its old metrics and an empty cell,
// and is not tried again while it holds that cell.
GlyphCacheSlot* GlyphCache::Acquire(FontGlyph* glyph, int32_t frame, bool antialiased)
{
    GlyphCacheSlot* s = tail;
    MoveToHead(s);
    if (s->glyph != nullptr)
    {
        // Vertices of this frame may still sample the old image.
        if (s->lastFrame == frame)
        {
            Graphics_Flush();
            ++g_GlyphCacheFlushes;
        }
        // Marks the evicted glyph as having no cell, so its next lookup renders it again. Its
        // entry in glyphSlots still points here, which is why lookups compare the cell's glyph.
        s->glyph->x = -1;
        s->glyph->y = -1;
    }
    s->glyph = glyph;
    glyph->x = int16_t(s->x);
    glyph->y = int16_t(s->y);
    ClearCell(s);
    ++g_GlyphCacheRenders;

    const FT_UInt index = FT_Get_Char_Index(face, glyph->ch);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0)
    {
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        // Blank rows between the ascender line and the top of the bitmap are kept in the cell, so
        // glyphs of one font line up when drawn from the same y. An ascender of 20 pixels and a
        // bearing of 15 give 5 rows; a glyph rising above the ascender gets 0.
        const int32_t top = std::max<int32_t>(
            0, int32_t((face->size->metrics.ascender - g->metrics.horiBearingY + 63) >> 6));
        glyph->w = int16_t(bm.width);
        glyph->shift = int16_t(RoundUp(g->metrics.horiAdvance));
        glyph->offset = int16_t(RoundUp(g->metrics.horiBearingX));
        glyph->h = int16_t(top + int32_t(bm.rows));
        if (texture != nullptr && texture->image != nullptr && bm.buffer != nullptr)
        {
            uint32_t* px = reinterpret_cast<uint32_t*>(texture->image);
            // A bitmap larger than its cell is cut at the cell, sparing its neighbours.
            const int32_t rows = std::min<int32_t>(int32_t(bm.rows), cellHeight - top);
            const int32_t cols = std::min<int32_t>(int32_t(bm.width), cellWidth);
            for (int32_t r = 0; r < rows; ++r)
            {
                const int32_t y = s->y + top + r;
                if (y < 0 || y >= texture->height) continue;
                // Rows are pitch bytes apart, which can differ from the width because of padding
                // or packed pixels.
                const uint8_t* src = bm.buffer + ptrdiff_t(r) * bm.pitch;
                for (int32_t c = 0; c < cols; ++c)
                {
                    const int32_t x = s->x + c;
                    if (x < 0 || x >= texture->width) continue;
                    const int32_t a = Coverage(bm, src, c);
                    if (a < 0) continue;
                    px[size_t(y) * size_t(texture->width) + size_t(x)] = 0x00FFFFFFu | uint32_t(a) << 24;
                }
            }
        }
    }
    Graphics_UploadTextureRegion(texture, s->x, s->y, cellWidth, cellHeight);
    return s;
}

GlyphCache* CacheOf(const CFontLC* font)
{
    return static_cast<GlyphCache*>(font->glyphCache);
}

// Allocates the record and its kerning pairs as one block, 4 bytes a pair, so 3 pairs take 28
// bytes. The caller fills in the pairs and the position.
FontGlyph* NewGlyph(uint16_t ch, size_t pairs)
{
    auto* g = static_cast<FontGlyph*>(MEM_ALLOC(sizeof(FontGlyph) + pairs * 2 * sizeof(int16_t)));
    g->ch = ch;
    g->kerningCount = int16_t(pairs);
    return g;
}

// What was already attached to the font stays there; FontFreeType_Release accepts a cache whose
// face was never opened.
bool Fail(CFontLC* font)
{
    font->valid = false;
    return false;
}
} // namespace

int FontFreeType_InitLibrary()
{
    if (s_library != nullptr) return 0;
    return int(FT_Init_FreeType(&s_library));
}

// Picks the side of a square cache texture: the page size, halved while it has room for more than
// four times the glyphs. For page 2048, area 600 and 100 glyphs, 512 still holds 436, above 400,
// so the result is 256, which holds 109.
int32_t FontFreeType_CacheSide(int32_t pageSize, int32_t cellArea, int32_t glyphCount, int32_t minSide,
                               int32_t maxSide)
{
    int64_t S = pageSize;
    if (S > maxSide) S = maxSide;
    if (S < minSide) S = minSide;
    const int64_t A = cellArea > 0 ? cellArea : 1;
    while (S > 1 && S * S / A > 4 * int64_t(glyphCount))
        S /= 2;
    // Halving can go below the minimum, so it is applied again; a single cell must still fit.
    if (S < minSide) S = minSide;
    return int32_t(S);
}

bool FontFreeType_Load(CFontLC* font)
{
    const char* name = font->name != nullptr ? font->name : "";
    int64_t size = 0;
    char* data = nullptr;
    // A file in the save area takes precedence over a bundled one of the same name.
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_ReadBundleFile(name, &size);
    if (data == nullptr || size <= 0 || size > INT32_MAX)
    {
        MEM_FREE(data);
        ReleaseLog("FreeType :: unable to find font file %s\n", name);
        return Fail(font);
    }
    // FreeType reads from this buffer without copying it, so it must outlive the face.
    font->fileData = reinterpret_cast<uint8_t*>(data);
    font->fileSize = int32_t(size);
    if (s_library == nullptr && FontFreeType_InitLibrary() != 0) return Fail(font);

    auto* cache = new GlyphCache();
    font->glyphCache = cache;
    FT_Face face = nullptr;
    FT_Error e = FT_New_Memory_Face(s_library, font->fileData, FT_Long(font->fileSize), 0, &face);
    if (e != 0)
    {
        ReleaseLog("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, name);
        return Fail(font);
    }
    cache->face = face;
    // Size is in points, passed in 1/64 units at 96 dpi: 12 points becomes 768, an em of 16
    // pixels.
    e = FT_Set_Char_Size(face, 0, FT_F26Dot6(font->size * 64.0f), 96, 96);
    if (e != 0)
    {
        ReleaseLog("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        return Fail(font);
    }
    e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (e != 0)
    {
        ReleaseLog("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
        return Fail(font);
    }

    struct Mapped
    {
        FT_ULong code;
        FT_UInt index;
    };
    std::vector<Mapped> map;
    FT_UInt gi = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi))
        map.push_back({c, gi});
    // Glyph records store 16-bit characters, so only codes below 0x10000 get one. The count is an
    // upper bound, as glyphs that fail to load are skipped.
    int32_t below = 0;
    for (const Mapped& m : map)
        below += m.code < 0x10000;
    const int32_t count = 1 + below;
    auto** glyphs = static_cast<FontGlyph**>(MEM_ALLOC(size_t(count) * sizeof(FontGlyph*)));
    font->glyphs = const_cast<const FontGlyph**>(glyphs);
    font->glyphCount = 0;

    // Gives the font a space record even if the file maps none. Its position is not set to -1, so
    // it is not marked for rendering.
    FontGlyph* space = NewGlyph(0x20, 0);
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 0x20), FT_LOAD_DEFAULT) == 0)
        space->shift = int16_t(RoundUp(face->glyph->metrics.horiAdvance));
    glyphs[font->glyphCount++] = space;

    // The partners of kerning pairs: mapped characters within first .. last, in map order.
    std::vector<Mapped> partners;
    for (const Mapped& m : map)
        if (int64_t(m.code) >= font->first && int64_t(m.code) <= font->last) partners.push_back(m);
    const bool kerning = FT_HAS_KERNING(face);
    std::vector<int16_t> pairs;
    pairs.reserve(256);
    const FT_Pos ascender = face->size->metrics.ascender;
    for (const Mapped& m : map)
    {
        if (m.code > 0xFFFF) continue;
        if (FT_Load_Glyph(face, m.index, FT_LOAD_DEFAULT) != 0) continue;
        const FT_Glyph_Metrics metrics = face->glyph->metrics;
        pairs.clear();
        if (kerning && int64_t(m.code) >= font->first && int64_t(m.code) <= font->last)
        {
            // Tries each partner as the left character and this glyph as the right, so a record
            // lists what may precede it: the pair for "AV" is stored with V. Partners come in
            // rising code order, which keeps the pairs sorted. The cost is quadratic: 200
            // characters in range need 40,000 calls.
            for (const Mapped& other : partners)
            {
                FT_Vector k{0, 0};
                if (FT_Get_Kerning(face, other.index, m.index, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
                {
                    pairs.push_back(int16_t(other.code));
                    pairs.push_back(int16_t(RoundUp(k.x)));
                }
            }
        }
        FontGlyph* g = NewGlyph(uint16_t(m.code), pairs.size() / 2);
        g->x = g->y = -1;
        g->w = int16_t(RoundUp(metrics.width));
        g->h = int16_t((metrics.height + ascender + 63 - metrics.horiBearingY) >> 6);
        g->shift = int16_t(RoundUp(metrics.horiAdvance));
        g->offset = int16_t(RoundUp(metrics.horiBearingX));
        if (!pairs.empty())
            memcpy(reinterpret_cast<int16_t*>(g + 1), pairs.data(), pairs.size() * sizeof(int16_t));
        glyphs[font->glyphCount++] = g;
    }
    // Sorted for lookup by character. Being stable, the sort keeps the space record made above
    // ahead of one mapped by the file.
    std::stable_sort(glyphs, glyphs + font->glyphCount,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    font->lineHeight = RoundUp(face->size->metrics.height);

    const int32_t G = 1 + int32_t(map.size());
    const int32_t advance = RoundUp(face->size->metrics.max_advance);
    const int64_t area = int64_t(advance + 4) * int64_t(font->lineHeight + 4);
    // These must match the cell size worked out in Init, or the minimum side may not hold a cell.
    // A 20-pixel cell needs a side of 24, gaps included.
    const int32_t cellW = std::max(1, advance);
    const int32_t cellH = std::max(1, int32_t(((face->size->metrics.height * 9 / 8) + 63) >> 6));
    const int32_t minSide = std::max(cellW, cellH) + 2 * kGap;
    int32_t maxSide = Graphics_GetMaxTextureSize();
    if (maxSide <= 0) maxSide = 16384;
    const int32_t S = FontFreeType_CacheSide(g_FontTexturePageSize,
                                             int32_t(std::min<int64_t>(area, INT32_MAX)), G, minSide,
                                             std::max(minSide, maxSide));
    cache->Init(S, S, face, G);
    // Runs parallel to the sorted glyph array, so reordering that array later would pair glyphs
    // with the wrong cells.
    font->glyphSlots = static_cast<void**>(MEM_ALLOC(size_t(count) * sizeof(void*)));
    font->textureId = cache->textureId;
    font->quadMargin = 0.0f;
    return true;
}

// Makes sure the glyph has a cell and marks it as recently used. The index is a position in the
// sorted glyph array, not a character; one out of range is ignored.
void FontFreeType_Lookup(CFontLC* font, int32_t index)
{
    GlyphCache* cache = CacheOf(font);
    if (cache == nullptr || cache->head == nullptr || index < 0 || index >= font->glyphCount) return;
    auto* g = const_cast<FontGlyph*>(font->glyphs[index]);
    auto** slots = reinterpret_cast<GlyphCacheSlot**>(font->glyphSlots);
    const int32_t frame = g_GraphicsFrameCounter;
    GlyphCacheSlot* s = slots[index];
    if (g->x == -1 && g->y == -1)
    {
        s = cache->Acquire(g, frame, font->antialias != 0);
        slots[index] = s;
    }
    else if (s != nullptr && s->glyph == g)
    {
        cache->MoveToHead(s);
    }
    // Recording the frame tells Acquire that queued vertices may use this cell and must be flushed
    // before it is overwritten.
    if (s != nullptr && s->glyph == g) s->lastFrame = frame;
}

// Frees the glyph records, face, cells and cache; the glyph pointer array, slot array, file buffer
// and texture are left. The file buffer must still exist when this runs, because the face is
// closed here. A second call finds no cache and returns.
void FontFreeType_Release(CFontLC* font)
{
    GlyphCache* cache = CacheOf(font);
    if (cache == nullptr) return;
    for (int32_t i = 0; i < font->glyphCount; ++i)
        MEM_FREE(const_cast<FontGlyph*>(font->glyphs[i]));
    if (cache->face != nullptr) FT_Done_Face(cache->face);
    delete cache;
    font->glyphCache = nullptr;
}

// Returns false and leaves out untouched when the font has no glyph cache.
bool FontFreeType_CacheStats(const CFontLC* font, GlyphCacheStats* out)
{
    const GlyphCache* cache = CacheOf(font);
    if (cache == nullptr) return false;
    *out = {cache->slotCount, cache->cellWidth, cache->cellHeight, cache->textureWidth, cache->textureHeight};
    return true;
}
