// Fonts rasterised at run time with FreeType: glyph records and kerning built at creation, glyph
// images rendered on first lookup into the cells of a cache texture.
#pragma once

#include <cstdint>

class CFontLC;
struct FontGlyph;

// Starts the FreeType library once; 0 or FreeType's error code.
int FontFreeType_InitLibrary();
// Opens the font's file (name set) and builds its records and cache; false when it fails.
bool FontFreeType_Load(CFontLC* font);
// Lookup of glyph index i of a FreeType font: renders it into the cache when it is not there.
void FontFreeType_Lookup(CFontLC* font, int32_t index);
// Frees the glyph records, the face and the cache cells of a FreeType font.
void FontFreeType_Release(CFontLC* font);
// Side of a glyph-cache texture for a face: the page size halved while the cells would be many
// more than the glyphs, kept between one cell and the largest texture the device makes.
int32_t FontFreeType_CacheSide(int32_t pageSize, int32_t cellArea, int32_t glyphCount, int32_t minSide,
                               int32_t maxSide);

// One cell of the cache texture.
struct GlyphCacheSlot
{
    GlyphCacheSlot* next;
    GlyphCacheSlot* prev;
    FontGlyph* glyph;
    int32_t x, y;      // top left in the texture
    int32_t lastFrame; // presented-frame counter when last looked up
};

struct GlyphCacheStats
{
    int32_t slotCount, cellWidth, cellHeight, textureWidth, textureHeight;
};
// Figures of a FreeType font's cache; false for other fonts.
bool FontFreeType_CacheStats(const CFontLC* font, GlyphCacheStats* out);
// Times the cache rendered a glyph and flushed the batch for a reused cell, over all fonts.
extern int64_t g_GlyphCacheRenders;
extern int64_t g_GlyphCacheFlushes;
