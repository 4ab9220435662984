/*
 * Builds fonts from four kinds of source (records in the game data, the built-in glyph tables,
 * font files and sprites), then measures and draws strings with them. Each source ends up as one
 * table of glyph pointers sorted by character, which GetGlyph searches for the measuring and
 * drawing methods alike. A loader calls Clear first, which frees what the font owns and leaves
 * alone what it merely points to. Sprite fonts set spriteIndex, and their glyphs carry a frame
 * number where other fonts carry a width, so the draw methods split into a sprite route and a
 * texture route. Text is zero-terminated and one 32-bit word per character.
 */
#include "Files/Font/Font_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Value.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/Support/Support_Colour.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/MemoryManager.h"

namespace
{
// The text at an offset, null when it does not end inside the image.
const char* TextAt(const uint8_t* base, const uint8_t* end, uint32_t offset)
{
    // Offset 0 means that there is no text, and LoadRecord tells that apart from a bad offset.
    if (offset == 0 || !Inside(base, end, offset, 1)) return nullptr;
    const void* zero = memchr(base + offset, 0, size_t(end - base) - offset);
    return zero != nullptr ? reinterpret_cast<const char*>(base + offset) : nullptr;
}

// Puts the alpha into the top byte and drops whatever the colour had there. The clamp keeps an
// alpha outside 0..1 from spilling over: 2.0 gives 510, which is cut to 255.
uint32_t ColourWord(uint32_t colour, float alpha)
{
    int a = Number_ToInt32(alpha * 255.0f);
    a = a < 0 ? 0 : (a > 255 ? 255 : a);
    return (colour & 0xFFFFFFu) | uint32_t(a) << 24;
}

// The four corner colours of a glyph quad: top left, top right, bottom right, bottom left.
void CornerWords(uint32_t word, uint32_t out[4])
{
    if (!g_CornerIdsEnabled)
    {
        out[0] = out[1] = out[2] = out[3] = word;
        return;
    }
    // The low bits of two colour channels are cleared to carry the corner number, changing either
    // channel by at most one step. Opaque white 0xFFFFFFFF becomes 0xFFFEFFFE, 0xFFFEFFFF,
    // 0xFFFFFFFE and 0xFFFFFFFF.
    const uint32_t base = word & ~0x10001u;
    out[0] = base;
    out[1] = base | 0x1u;
    out[2] = base | 0x10000u;
    out[3] = base | 0x10001u;
}

// What the quads of one string share: looked up once before the glyph loop, then passed to GlyphUV
// and EmitQuad.
struct GlyphQuadTarget
{
    GLTexture* texture;
    float invW, invH;
    float pageX, pageY; // 0 without a page entry
    bool page;
};

// Texture and reciprocals of the font's glyph image; false when it has none.
bool ResolveGlyphTexture(const CFontLC& font, GlyphQuadTarget* t)
{
    const int32_t id = font.DrawTextureId();
    if (id < 0) return false;
    TextureEntry* entry = GetTextureEntry(id);
    if (entry == nullptr || entry->texture == nullptr) return false;
    t->texture = entry->texture;
    // The reciprocals are those of the whole texture, not of the font's page entry, which is why
    // GlyphUV adds the page position before multiplying.
    t->invW = entry->invWidth;
    t->invH = entry->invHeight;
    t->page = font.pageEntry != nullptr;
    t->pageX = t->page ? float(font.pageEntry->x) : 0.0f;
    t->pageY = t->page ? float(font.pageEntry->y) : 0.0f;
    return true;
}

// Texture coordinates of a glyph's cut-out rectangle (one pixel larger on every side).
void GlyphUV(const GlyphQuadTarget& t, const FontGlyph* g, float m, float uv[4])
{
    if (t.page)
    {
        // For a glyph at x 10 with width 8 on a page at x 100 and no margin, u runs from pixel 109
        // to pixel 119, which is the width plus one pixel on either side. A margin of 0.5 widens
        // that to 108.5 and 119.5.
        uv[0] = (float(g->x) - 1.0f + t.pageX - m) * t.invW;
        uv[1] = (float(g->y) - 1.0f + t.pageY - m) * t.invH;
        uv[2] = (float(g->x) - 1.0f + t.pageX + float(g->w) + 2.0f + m) * t.invW;
        uv[3] = (float(g->y) - 1.0f + t.pageY + float(g->h) + 2.0f + m) * t.invH;
    }
    else
    {
        uv[0] = (float(g->x) - 1.0f) * t.invW;
        uv[1] = (float(g->y) - 1.0f) * t.invH;
        uv[2] = (float(g->x) - 1.0f + float(g->w) + 2.0f) * t.invW;
        uv[3] = (float(g->y) - 1.0f + float(g->h) + 2.0f) * t.invH;
    }
}

// One quad: corners p (top left, top right, bottom right, bottom left as x, y pairs).
bool EmitQuad(const GlyphQuadTarget& t, const float p[8], const float uv[4], const uint32_t c[4])
{
    // The vertices are written straight into the batch. A null result makes the callers give up on
    // the rest of the string.
    VertexPCT* v = static_cast<VertexPCT*>(Graphics_AllocQuads(t.texture, int32_t(sizeof(VertexPCT)), 1));
    if (v == nullptr) return false;
    const float z = g_DrawDepth;
    // uv holds left, top, right, bottom; these two tables spread it over the corners in the same
    // order as p and c.
    const float us[4] = {uv[0], uv[2], uv[2], uv[0]};
    const float vs[4] = {uv[1], uv[1], uv[3], uv[3]};
    for (int i = 0; i < 4; ++i)
        v[i] = VertexPCT{us[i], vs[i], c[i], p[i * 2], p[i * 2 + 1], z};
    return true;
}
} // namespace

// The pointers and ids must be set before Clear runs, as it frees whatever they hold. Charset and
// antialias get their start values only here, because Clear does not touch them.
CFontLC::CFontLC()
    : name(nullptr), pageEntry(nullptr), glyphs(nullptr), fileData(nullptr), glyphCache(nullptr),
      glyphSlots(nullptr), fileSize(0), size(12.0f), ascenderOffset(0), ascender(0), charset(0), antialias(0),
      first(32), last(128), spriteIndex(-1), imageWidth(0), imageHeight(0), lineHeight(0), textureId(-1),
      glyphCount(0), xScale(1.0f), yScale(1.0f), quadMargin(0.0f), bold(false), italic(false), valid(true),
      m_ownedGlyphs(nullptr), m_ownedEntry(nullptr)
{
    Clear();
}

CFontLC::~CFontLC()
{
    Clear();
}

// Returns the font to its empty state, for the destructor and before a new load. Pointers are
// nulled and ids set to -1 as they are freed, so a second call finds nothing left to free.
void CFontLC::Clear()
{
    // The rasteriser releases its part first, while the file data and the glyph tables are still
    // there.
    FontFreeType_Release(this);
    MEM_FREE(name);
    name = nullptr;
    MEM_FREE(fileData);
    fileData = nullptr;
    fileSize = 0;
    // This frees just the table of pointers. The glyphs themselves lie in the loaded game data or
    // in m_ownedGlyphs.
    MEM_FREE(glyphs);
    glyphs = nullptr;
    glyphCount = 0;
    MEM_FREE(glyphSlots);
    glyphSlots = nullptr;
    MEM_FREE(m_ownedGlyphs);
    m_ownedGlyphs = nullptr;
    if (m_ownedEntry != nullptr)
    {
        // The entry is unregistered before its memory goes, so the registry is not left with a
        // dangling pointer.
        TexturePage_Unregister(m_ownedEntry);
        MEM_FREE(m_ownedEntry);
        m_ownedEntry = nullptr;
    }
    // Not freed: it points either at the private entry released above or into the loaded game
    // data.
    pageEntry = nullptr;
    // A negative id covers fonts that borrow their texture through the page entry, so a texture
    // made by someone else is not freed here.
    if (textureId >= 0) FreeTexture(textureId);
    textureId = -1;
    size = 12.0f;
    ascenderOffset = 0;
    ascender = 0;
    first = 32;
    last = 128;
    spriteIndex = -1;
    xScale = yScale = 1.0f;
    quadMargin = 0.0f;
    bold = italic = false;
    valid = true;
    lineHeight = 0;
    imageWidth = imageHeight = 0;
}

// Frees the texture but keeps the glyph tables. The id goes back to -1, so a later Clear does not
// free it a second time.
void CFontLC::ReleaseTexture()
{
    if (textureId >= 0) FreeTexture(textureId);
    textureId = -1;
}

// Unpacks a packed word: the low 16 bits are the first character, the next byte the charset, the
// top byte antialias plus one. 0x03010020 gives first 32, charset 1 and antialias 2. A zero in
// either of the upper bytes keeps the present value.
void CFontLC::ApplyRangeWord(uint32_t range)
{
    first = int32_t(range & 0xFFFF);
    if ((range >> 16 & 0xFF) != 0) charset = int32_t(range >> 16 & 0xFF);
    if (range > 0xFFFFFF) antialias = int32_t(range >> 24) - 1;
}

// Format versions up to 16 use the older record layout.
bool CFontLC::LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end, int formatVersion)
{
    if (formatVersion <= 16) return LoadFromChunkLegacy(record, base, end);
    return LoadRecord(record, base, end, false);
}

bool CFontLC::LoadFromChunkLegacy(const uint8_t* record, const uint8_t* base, const uint8_t* end)
{
    return LoadRecord(record, base, end, true);
}

// The older layout has an integer size and no ascender words, so its glyph list starts at 44, not 52.
bool CFontLC::LoadRecord(const uint8_t* record, const uint8_t* base, const uint8_t* end, bool legacy)
{
    Clear();
    const uint32_t header = legacy ? 44 : 52;
    // Record must point into the block that starts at base. The fixed part is checked as a whole
    // here, which covers the reads at fixed offsets below.
    const uint64_t at = uint64_t(record - base);
    if (!Inside(base, end, at, header)) return false;
    const uint32_t entryOffset = ReadU32(record + 28);
    if (entryOffset != 0 && !Inside(base, end, entryOffset, sizeof(TexturePageEntry))) return false;
    // The entry and the glyphs are used where they lie, without copying, so the loaded data must
    // outlive the font. The name is copied.
    pageEntry = entryOffset != 0
                    ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(base) + entryOffset)
                    : nullptr;
    imageWidth = pageEntry != nullptr ? pageEntry->w : 0;
    imageHeight = pageEntry != nullptr ? pageEntry->h : 0;
    // Newer records hold the size as a float that may be negative, so its sign is dropped: -12.5
    // loads as 12.5.
    size = legacy ? float(int32_t(ReadU32(record + 8))) : std::fabs(ReadF32(record + 8));
    bold = ReadU32(record + 12) != 0;
    italic = ReadU32(record + 16) != 0;
    ApplyRangeWord(ReadU32(record + 20));
    last = int32_t(ReadU32(record + 24));
    xScale = ReadF32(record + 32);
    yScale = ReadF32(record + 36);
    if (!legacy)
    {
        ascenderOffset = int32_t(ReadU32(record + 40));
        ascender = int32_t(ReadU32(record + 44));
    }
    // The glyph count is the last word of the header, at 40 or 48, right before the list of
    // offsets. The 64-bit product in the next check keeps a huge count from wrapping round.
    const uint32_t n = ReadU32(record + header - 4);
    if (!Inside(base, end, at + header, uint64_t(n) * 4)) return false;
    const uint32_t familyOffset = ReadU32(record + 4);
    const char* family = TextAt(base, end, familyOffset);
    if (familyOffset != 0 && family == nullptr) return false;
    glyphs = static_cast<const FontGlyph**>(MEM_ALLOC(uint64_t(n == 0 ? 1 : n) * sizeof(FontGlyph*)));
    // Set before the glyphs are checked, so a false return below can leave a half-filled table.
    // The font must not be used then.
    glyphCount = int32_t(n);
    name = family != nullptr ? StringDuplicate(family) : nullptr;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t offset = ReadU32(record + header + i * 4);
        // FontGlyph is made of 16-bit fields, so an odd offset would mean misaligned reads.
        if ((offset & 1) != 0 || !Inside(base, end, offset, sizeof(FontGlyph))) return false;
        const FontGlyph* g = reinterpret_cast<const FontGlyph*>(base + offset);
        // The kerning pairs follow the glyph at 4 bytes a pair. A negative count is refused first,
        // since it would turn into a huge unsigned size.
        if (g->kerningCount < 0 ||
            !Inside(base, end, uint64_t(offset) + sizeof(FontGlyph), uint64_t(g->kerningCount) * 4))
            return false;
        glyphs[i] = g;
        // The line height is that of the tallest glyph.
        if (g->h > lineHeight) lineHeight = g->h;
    }
    return true;
}

// Gives the font a page entry of its own that covers the whole texture, so that drawing takes the
// same path as for fonts from the game data. Clear must have run before, or an earlier entry would
// be lost.
void CFontLC::SetPrivateEntry(int32_t texture, int32_t width, int32_t height)
{
    m_ownedEntry = static_cast<TexturePageEntry*>(MEM_ALLOC(sizeof(TexturePageEntry)));
    m_ownedEntry->w = m_ownedEntry->crop_width = m_ownedEntry->original_width = int16_t(width);
    m_ownedEntry->h = m_ownedEntry->crop_height = m_ownedEntry->original_height = int16_t(height);
    // The entry stores the id in 16 bits, so the texture id must not exceed 32767.
    m_ownedEntry->texture = int16_t(texture);
    TexturePage_Register(m_ownedEntry);
    pageEntry = m_ownedEntry;
    imageWidth = width;
    imageHeight = height;
}

// Fills one owned block with glyphs and points the table at them. Characters rise by one from
// firstChar, so the table comes out sorted as GetGlyph needs. An advance of 0 makes a glyph
// advance by its own width.
void CFontLC::SetBuiltinGlyphs(int firstChar, int count, BuiltinGlyphRect (*rectOf)(int), int16_t advance)
{
    m_ownedGlyphs = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(count) * sizeof(FontGlyph)));
    glyphs = static_cast<const FontGlyph**>(MEM_ALLOC(uint64_t(count) * sizeof(FontGlyph*)));
    FontGlyph* block = reinterpret_cast<FontGlyph*>(m_ownedGlyphs);
    for (int i = 0; i < count; ++i)
    {
        const BuiltinGlyphRect r = rectOf(i);
        FontGlyph& g = block[i];
        g.ch = uint16_t(firstChar + i);
        g.x = r.x;
        g.y = r.y;
        g.w = r.w;
        g.h = r.h;
        g.shift = advance != 0 ? advance : r.w;
        g.offset = 0;
        g.kerningCount = 0;
        glyphs[i] = &g;
        // This can only raise the height, so it relies on Clear having set it to 0.
        if (g.h > lineHeight) lineHeight = g.h;
    }
    glyphCount = count;
}

// Makes the monospaced default font, whose texture belongs to the font and is freed by Clear.
void CFontLC::CreateFromTable()
{
    Clear();
    name = StringDuplicate("Roboto Mono");
    size = 11.0f;
    bold = true;
    italic = false;
    // Sets first to 32, charset to 1 and antialias to 2. The last character is not in this word
    // and is set separately.
    ApplyRangeWord(32u | 1u << 16 | 3u << 24);
    last = 127;
    SetBuiltinGlyphs(kTableFontFirst, kTableFontCount, FontBuiltin_TableGlyph, kTableFontAdvance);
    // The glyph image is made in memory; see Font_Builtin.
    uint8_t* image = FontBuiltin_MakeTableImage();
    const int bytes = kBuiltinFontImageWidth * kBuiltinFontImageHeight * 4;
    textureId = CreateTextureFromPixels(kBuiltinFontImageWidth, kBuiltinFontImageHeight, image, bytes);
    MEM_FREE(image);
    SetPrivateEntry(textureId, kBuiltinFontImageWidth, kBuiltinFontImageHeight);
}

// Makes a font over a texture that already exists. With 105 characters from 32 on, last comes to
// 136.
void CFontLC::CreateFromImage(int32_t debugTextureId)
{
    Clear();
    name = StringDuplicate("debug");
    size = 10.0f;
    antialias = 3;
    quadMargin = 0.5f;
    first = kImageFontFirst;
    last = kImageFontFirst + kImageFontCount - 1;
    SetBuiltinGlyphs(kImageFontFirst, kImageFontCount, FontBuiltin_ImageGlyph, 0);
    // The texture belongs to its maker; the font only points at it through its entry.
    SetPrivateEntry(debugTextureId, kBuiltinFontImageWidth, kBuiltinFontImageHeight);
}

// Read when CreateFreeType runs, so a change affects fonts created afterwards.
bool g_FontAddAntialias = true;

void CFontLC::CreateFreeType(const char* file, bool isBold, bool isItalic, int32_t firstChar, int32_t lastChar,
                             float pointSize)
{
    Clear();
    name = StringDuplicate(file != nullptr ? file : "");
    size = pointSize;
    bold = isBold;
    italic = isItalic;
    // The range is clamped to 0..255 whatever the caller asks for.
    first = firstChar > 0 ? firstChar : 0;
    last = lastChar < 255 ? lastChar : 255;
    charset = 0;
    antialias = g_FontAddAntialias ? 3 : 0;
    // Must come last: the loader receives nothing but the font, so the name, size, style and range
    // have to be in place.
    LoadFreeType();
}

void CFontLC::LoadFreeType()
{
    FontFreeType_Load(this);
}

// Makes a font whose characters are the frames of a sprite: codePoints[j] is drawn with frame j.
// Characters beyond the frame count are dropped. If the sprite is missing or has no images, the
// font is marked invalid and has no glyphs.
void CFontLC::CreateFromSprite(int32_t sprite, const uint32_t* codePoints, int32_t count, bool proportional,
                               int32_t separation)
{
    Clear();
    CSprite* spr = Sprite_Exists(sprite) ? Sprite_Data(sprite) : nullptr;
    const bool vector = spr != nullptr && spr->type == SPRITE_VECTOR;
    if (spr == nullptr || (!vector && spr->page_entries == nullptr))
    {
        valid = false;
        return;
    }
    name = StringDuplicate(Sprite_GetName(sprite));
    spriteIndex = sprite;
    const int32_t frames = spr->num_subimages > 0 ? spr->num_subimages : 0;
    int32_t n = count < frames ? count : frames;
    bool hasSpace = false;
    // A set without a space gets one added at the end, so one more glyph must be allocated for it.
    for (int32_t i = 0; i < count; ++i)
        hasSpace = hasSpace || codePoints[i] == 0x20;
    const int32_t total = hasSpace ? n : n + 1;
    auto* block = static_cast<FontGlyph*>(MEM_ALLOC(size_t(total > 0 ? total : 1) * sizeof(FontGlyph)));
    m_ownedGlyphs = reinterpret_cast<uint8_t*>(block);
    int32_t widest = -999;
    for (int32_t j = 0; j < n; ++j)
    {
        FontGlyph& g = block[j];
        g.ch = uint16_t(codePoints[j]);
        // The frame number goes into the width field. The draw methods pass it to the sprite as
        // the frame to draw.
        g.w = int16_t(j);
        g.h = int16_t(spr->height);
        if (proportional)
        {
            // Proportional spacing uses the visible part of the frame. In a frame 16 wide whose
            // image starts at 3 and is 9 wide, with separation 1, the advance is 12 - 3 + 1 = 10
            // and the offset is -3, which pulls the image back to the pen.
            float left = 0.0f, right = float(spr->width);
            if (vector)
            {
                float* r = spr->GetFrameRect(j);
                left = r[0];
                right = r[2];
                // The rectangle is a block handed to the caller, so it is freed once per frame.
                MEM_FREE(r);
            }
            else if (spr->page_entries[j] != nullptr)
            {
                left = float(spr->page_entries[j]->x_offset);
                right = left + float(spr->page_entries[j]->crop_width);
            }
            g.shift = int16_t(right - left + float(separation));
            g.offset = int16_t(-left);
        }
        else
        {
            // With fixed spacing, the same frame and separation advance by 16 + 1 = 17.
            g.shift = int16_t(spr->width + separation);
            g.offset = 0;
        }
        if (g.shift > widest) widest = g.shift;
    }
    if (!hasSpace)
    {
        // Never drawn: only its advance is used.
        FontGlyph& g = block[n];
        // The added space advances as far as the widest character.
        g = FontGlyph{0x20, 0, 0, int16_t(n), int16_t(spr->height), int16_t(widest), 0, 0};
        n += 1;
    }
    lineHeight = spr->height;
    glyphs = static_cast<const FontGlyph**>(MEM_ALLOC(size_t(n > 0 ? n : 1) * sizeof(FontGlyph*)));
    for (int32_t j = 0; j < n; ++j)
        glyphs[j] = &block[j];
    // GetGlyph needs the characters in rising order. Only the pointers are sorted, and the frame
    // number travels inside the glyph, so a character still finds its own frame.
    std::stable_sort(glyphs, glyphs + n, [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    glyphCount = n;
    first = n > 0 ? glyphs[0]->ch : 0;
    last = first + n;
}

// Finds a glyph by binary search, falling back to kFallbackGlyph for an unknown character; null
// when that is missing too. The table must be sorted by character: the loaders here build it that
// way, and a game data record must already have that order.
const FontGlyph* CFontLC::GetGlyph(uint32_t ch)
{
    auto search = [this](uint32_t c) -> int32_t
    {
        int32_t lo = 0, hi = glyphCount - 1;
        while (lo <= hi)
        {
            const int32_t mid = lo + (hi - lo) / 2;
            const uint32_t gc = glyphs[mid]->ch;
            if (gc == c) return mid;
            if (gc < c)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return -1;
    };
    int32_t i = search(ch);
    if (i < 0 && ch != kFallbackGlyph) i = search(kFallbackGlyph);
    if (i < 0) return nullptr;
    // Fonts rasterised at run time render the glyph into their cache on first lookup.
    if (glyphSlots != nullptr) FontFreeType_Lookup(this, i);
    return glyphs[i];
}

// The advance in unscaled pixels, without kerning; 0 for a character that has no glyph.
int32_t CFontLC::GetShift(uint32_t ch)
{
    const FontGlyph* g = GetGlyph(ch);
    return g != nullptr ? g->shift : 0;
}

// Rounds to whole pixels after each character and again after each spacing, so errors can add up
// differently than in StringWidthN. Advances of 8 and 9 with spacing 2 give 8, then 10, then 19.
// No spacing follows the last character, and kerning is left out.
int32_t CFontLC::StringWidth(const uint32_t* text, float spacing)
{
    if (text == nullptr) return 0;
    float acc = 0.0f;
    int32_t w = 0;
    for (const uint32_t* p = text; *p != 0; ++p)
    {
        w = Number_ToInt32(acc + float(GetShift(*p)) * xScale);
        if (p[1] != 0) acc = float(Number_ToInt32(float(w) + spacing));
    }
    return w;
}

// Measures up to n characters without rounding. Spacing is added whenever the text goes on, even
// after the nth character: for "abc" with n 2, advance 8 and spacing 1 the result is 18, the place
// where "c" starts.
float CFontLC::StringWidthN(const uint32_t* text, int32_t n, float spacing)
{
    if (text == nullptr || n < 1) return 0.0f;
    float sum = 0.0f;
    for (int32_t i = 0; i < n && text[i] != 0; ++i)
    {
        sum += float(GetShift(text[i])) * xScale;
        if (text[i + 1] != 0) sum += spacing;
    }
    return sum;
}

int32_t CFontLC::LineHeight() const
{
    return Number_ToInt32(float(lineHeight) * yScale);
}

// Gives the address of the page entry if there is one, otherwise the texture id, or -1 if there is
// neither. The caller has to know that both forms share this one number.
int64_t CFontLC::GetTexture() const
{
    if (pageEntry != nullptr) return int64_t(reinterpret_cast<intptr_t>(pageEntry));
    return textureId;
}

// Prefers the texture named by the page entry, which may belong to another owner; -1 means there
// is nothing to draw from.
int32_t CFontLC::DrawTextureId() const
{
    return pageEntry != nullptr ? pageEntry->texture : textureId;
}

// Looks up the adjustment between prev and g, in unscaled pixels; 0 if there is no pair. The list
// belongs to the right-hand glyph and holds (previous character, amount) pairs. With (65, -1) and
// (84, -2) and a previous 84, the search passes 65 and returns -2.
int32_t CFontLC::Kerning(const FontGlyph* g, const FontGlyph* prev)
{
    if (g == nullptr || prev == nullptr || g->kerningCount <= 0) return 0;
    const int16_t* pairs = g->Pairs();
    // Characters are compared as signed 16-bit numbers, as stored in the pairs. Those from 0x8000
    // up count as negative and must be sorted to the front.
    const int32_t want = int16_t(prev->ch);
    int32_t lo = 0, hi = g->kerningCount - 1;
    while (lo <= hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t other = pairs[mid * 2];
        if (other == want) return pairs[mid * 2 + 1];
        if (other < want)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

namespace
{
// The quad of one glyph with its pen at (pen, y), on unrotated text; false when the batch is full.
bool EmitGlyph(const GlyphQuadTarget& t, const FontGlyph* g, float pen, float y, float xs, float ys, float m,
               const uint32_t* c)
{
    // The quad is two pixels larger than the glyph, matching the larger cut-out from GlyphUV. With
    // the pen at 100, offset 1, width 8, scale 1 and no margin it runs from 100 to 110, so 10
    // texture pixels cover 10 screen pixels.
    const float X = pen + float(g->offset) * xs - 1.0f, Y = y - 1.0f;
    const float l = X - m, tp = Y - m;
    const float r = X + m + float(g->w + 2) * xs, b = Y + m + float(g->h + 2) * ys;
    const float pts[8] = {l, tp, r, tp, r, b, l, b};
    float uv[4];
    GlyphUV(t, g, m, uv);
    return EmitQuad(t, pts, uv, c);
}
} // namespace

// Draws unrotated text in one colour at the font's own scale. Sprite fonts draw frame by frame and
// without kerning; other fonts put one quad per glyph into the batch.
void CFontLC::DrawString(const uint32_t* text, uint32_t colour, float x, float y, float alpha)
{
    if (text == nullptr) return;
    const float xs = xScale, ys = yScale;
    // Moves the line up by the font's ascender offset, before the routes split, so it holds for
    // both.
    y -= float(ascenderOffset) * ys;
    float pen = x;
    if (spriteIndex >= 0)
    {
        CSprite* sprite = Sprite_Data(spriteIndex);
        if (sprite == nullptr) return;
        for (const uint32_t* p = text; *p != 0; ++p)
        {
            const FontGlyph* g = GetGlyph(*p);
            if (g == nullptr) continue;
            // Spaces just move the pen. The space that CreateFromSprite adds has a frame number of
            // its own that must not be drawn.
            if (*p != 0x20)
                sprite->DrawExt(float(g->w), pen + float(g->offset) * xs, y, xs, ys, 0.0f, colour, alpha);
            pen += float(g->shift) * xs;
        }
        return;
    }
    GlyphQuadTarget t;
    if (!ResolveGlyphTexture(*this, &t)) return;
    uint32_t c[4];
    CornerWords(ColourWord(colour, alpha), c);
    const float m = quadMargin;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p != 0; ++p)
    {
        const FontGlyph* g = GetGlyph(*p);
        if (g == nullptr)
        {
            // A character without a glyph breaks the pair, so the next glyph is not kerned against
            // the one before the gap.
            prev = nullptr;
            continue;
        }
        pen += float(Kerning(g, prev)) * xs;
        if (!EmitGlyph(t, g, pen, y, xs, ys, m, c)) return;
        pen += float(g->shift) * xs;
        prev = g;
    }
}

// Like DrawString, but with extra distance after characters and a different vertical origin.
void CFontLC::DrawStringForTextTrack(const uint32_t* text, uint32_t colour, float x, float y, float alpha,
                                     float tracking, float spaceExtra)
{
    if (text == nullptr) return;
    const float xs = xScale, ys = yScale;
    // With line height 20, ascender offset 2 and ascender 14, the text starts 4 pixels lower at
    // scale 1.
    y += float(lineHeight - ascenderOffset - ascender) * ys;
    float pen = x;
    if (spriteIndex >= 0)
    {
        CSprite* sprite = Sprite_Data(spriteIndex);
        if (sprite == nullptr) return;
        for (const uint32_t* p = text; *p != 0; ++p)
        {
            const FontGlyph* g = GetGlyph(*p);
            if (g == nullptr) continue;
            if (*p != 0x20)
                sprite->DrawExt(float(g->w), pen + float(g->offset) * xs, y, xs, ys, 0.0f, colour, alpha);
            pen += float(g->shift) * xs + tracking;
        }
        return;
    }
    GlyphQuadTarget t;
    if (!ResolveGlyphTexture(*this, &t)) return;
    uint32_t c[4];
    CornerWords(ColourWord(colour, alpha), c);
    const float m = quadMargin;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p != 0; ++p)
    {
        const FontGlyph* g = GetGlyph(*p);
        if (g != nullptr)
        {
            pen += float(Kerning(g, prev)) * xs;
            if (!EmitGlyph(t, g, pen, y, xs, ys, m, c)) return;
            pen += float(g->shift) * xs;
        }
        // A missing glyph sets prev to null, which ends kerning across the gap, yet the tracking
        // below is still added for it.
        prev = g;
        pen += tracking;
        if (*p == 0x20) pen += spaceExtra;
    }
}

// Draws with the caller's scale in place of the font's own, turned by angle in degrees. The pen
// then moves along the turned line, in both x and y.
void CFontLC::DrawStringTransformed(const uint32_t* text, uint32_t colour, float x, float y, float sx,
                                    float sy, float angle, float alpha)
{
    if (text == nullptr) return;
    const float m = quadMargin;
    CSprite* sprite = spriteIndex >= 0 ? Sprite_Data(spriteIndex) : nullptr;
    if (spriteIndex >= 0 && sprite == nullptr) return;
    // Stays zeroed for sprite fonts, which do not resolve a texture.
    GlyphQuadTarget t{};
    if (sprite == nullptr && !ResolveGlyphTexture(*this, &t)) return;
    uint32_t c[4];
    CornerWords(ColourWord(colour, alpha), c);
    float penX = x, penY = y;
    const FontGlyph* prev = nullptr;
    // Text that is practically level skips the trigonometry, and its y stays fixed for the whole
    // line.
    if (std::fabs(angle) < 0.001f)
    {
        y -= float(ascenderOffset) * sy;
        for (const uint32_t* p = text; *p != 0; ++p)
        {
            const FontGlyph* g = GetGlyph(*p);
            if (g == nullptr)
            {
                prev = nullptr;
                continue;
            }
            if (sprite != nullptr)
            {
                if (*p != 0x20)
                    sprite->DrawExt(float(g->w), penX + float(g->offset) * sx, y, sx, sy, angle, colour,
                                    alpha);
                penX += float(g->shift) * sx;
                continue;
            }
            penX += float(Kerning(g, prev)) * sx;
            // The one-pixel border is scaled together with the glyph here, so it is part of the
            // offset term.
            const float L = float(g->offset - 1) * sx + penX, T = y - sy;
            const float l = L - m, tp = T - m;
            const float r = L + float(g->w + 2) * sx + m, b = T + float(g->h + 2) * sy + m;
            const float pts[8] = {l, tp, r, tp, r, b, l, b};
            float uv[4];
            GlyphUV(t, g, m, uv);
            if (!EmitQuad(t, pts, uv, c)) return;
            penX += float(g->shift) * sx;
            prev = g;
        }
        return;
    }
    const float s = std::sin(angle * 0.017453292f), co = std::cos(angle * 0.017453292f);
    // The ascender offset is applied at right angles to the turned line. At angle 0 this moves the
    // pen straight up by sy times the offset.
    penX -= s * sy * float(ascenderOffset);
    penY -= co * sy * float(ascenderOffset);
    for (const uint32_t* p = text; *p != 0; ++p)
    {
        const FontGlyph* g = GetGlyph(*p);
        if (g == nullptr)
        {
            prev = nullptr;
            continue;
        }
        if (sprite != nullptr)
        {
            if (*p != 0x20)
                sprite->DrawExt(float(g->w), penX + co * sx * float(g->offset),
                                penY - s * sx * float(g->offset), sx, sy, angle, colour, alpha);
            // Screen y grows downwards, so a positive angle turns the text counter-clockwise. At
            // 90 degrees the cosine is 0 and the sine 1, and the line runs straight up.
            penX += float(g->shift) * co * sx;
            penY -= float(g->shift) * s * sx;
            continue;
        }
        const float k = float(Kerning(g, prev));
        penX += k * co * sx;
        penY -= k * s * sx;
        // F and G are the top left corner; H runs along the line and K across it. At 90 degrees
        // with scale 1, no margin and a glyph of 8 by 14, the corners are (F, G), (F, G-10),
        // (F+16, G-10) and (F+16, G).
        const float F = penX + co * sx * float(g->offset) - 1.0f;
        const float G = penY - s * sx * float(g->offset) - 1.0f;
        const float H = float(g->w + 2), K = float(g->h + 2);
        const float pts[8] = {F - m,
                              G - m,
                              F + co * H * sx - m,
                              G - s * H * sx - m,
                              F + co * H * sx + s * K * sy + m,
                              G - s * H * sx + co * K * sy + m,
                              F + s * K * sy + m,
                              G + co * K * sy + m};
        float uv[4];
        GlyphUV(t, g, m, uv);
        if (!EmitQuad(t, pts, uv, c)) return;
        penX += float(g->shift) * co * sx;
        penY -= float(g->shift) * s * sx;
        prev = g;
    }
}

namespace
{
// One glyph of a gradient line: the four corner colours at fractions f0 and f1 of the line.
void GradientCorners(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float f0, float f1, uint32_t out[4])
{
    out[0] = Colour_Merge(c1, c2, f0);
    out[1] = Colour_Merge(c1, c2, f1);
    out[2] = Colour_Merge(c4, c3, f1);
    out[3] = Colour_Merge(c4, c3, f0);
}

// Text whose advances add up to nothing has a total of 0; the fraction is then 0 instead of a
// division by zero.
float Fraction(float part, float total)
{
    return total != 0.0f ? part / total : 0.0f;
}
} // namespace

// Spreads a four-corner gradient over the whole line by giving each glyph its own slice of it.
void CFontLC::DrawStringColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                               float x, float y, float alpha)
{
    if (text == nullptr) return;
    const float xs = xScale, ys = yScale;
    // The whole width must be known before the first glyph is coloured. It leaves kerning out, as
    // sum does below, so the fractions stay in step with it.
    const float T = float(StringWidth(text, 0.0f));
    float sum = 0.0f, pen = x;
    y -= float(ascenderOffset) * ys;
    uint32_t c[4];
    if (spriteIndex >= 0)
    {
        CSprite* sprite = Sprite_Data(spriteIndex);
        if (sprite == nullptr) return;
        for (const uint32_t* p = text; *p != 0; ++p)
        {
            const FontGlyph* g = GetGlyph(*p);
            if (g == nullptr) continue;
            const float adv = float(g->shift) * xs;
            if (*p != 0x20)
            {
                GradientCorners(c1, c2, c3, c4, Fraction(sum, T), Fraction(sum + adv, T), c);
                sprite->DrawGeneral(g->w, c[0], c[1], c[2], c[3], 0.0f, 0.0f, float(sprite->width),
                                    float(sprite->height), pen + float(g->offset) * xs, y, xs, ys, 0.0f,
                                    alpha);
            }
            sum += adv;
            pen += adv;
        }
        return;
    }
    const int32_t id = DrawTextureId();
    // The id is tested even though the page route does not use it, so a font without a texture
    // draws nothing.
    if (id < 0) return;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p != 0; ++p)
    {
        const FontGlyph* g = GetGlyph(*p);
        if (g == nullptr)
        {
            prev = nullptr;
            continue;
        }
        pen += float(Kerning(g, prev)) * xs;
        const float adv = float(g->shift) * xs;
        GradientCorners(c1, c2, c3, c4, Fraction(sum, T), Fraction(sum + adv, T), c);
        const float gx = pen + float(g->offset) - 1.0f, gy = y - 1.0f;
        if (pageEntry != nullptr)
            DrawTexturePageGeneral(pageEntry, c[0], c[1], c[2], c[3], float(g->x - 1), float(g->y - 1),
                                   float(g->w + 2), float(g->h + 2), gx, gy, xs, ys, 0.0f, alpha);
        else
            DrawTextureGeneral(id, c[0], c[1], c[2], c[3], float(g->x - 1), float(g->y - 1), float(g->w + 2),
                               float(g->h + 2), gx, gy, 1.0f, 1.0f, 0.0f, alpha);
        sum += adv;
        pen += adv;
        prev = g;
    }
}

// Combines the turned pen path of DrawStringTransformed with the gradient of DrawStringColour.
// There is no separate path for level text.
void CFontLC::DrawStringTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                                          uint32_t c4, float x, float y, float sx, float sy, float angle,
                                          float alpha)
{
    if (text == nullptr) return;
    const float T = float(StringWidth(text, 0.0f));
    const float r = angle * 0.017453292f;
    const float s = std::sin(r), co = std::cos(r);
    float penX = x - s * sy * float(ascenderOffset);
    float penY = y - co * sy * float(ascenderOffset);
    float sum = 0.0f;
    uint32_t c[4];
    if (spriteIndex >= 0)
    {
        CSprite* sprite = Sprite_Data(spriteIndex);
        if (sprite == nullptr) return;
        for (const uint32_t* p = text; *p != 0; ++p)
        {
            const FontGlyph* g = GetGlyph(*p);
            if (g == nullptr) continue;
            if (*p != 0x20)
            {
                GradientCorners(c1, c2, c3, c4, Fraction(sum, T), Fraction(sum + float(g->shift) * xScale, T),
                                c);
                // The sprite is given the angle in degrees, while the texture calls further down
                // are given r, in radians.
                sprite->DrawGeneral(g->w, c[0], c[1], c[2], c[3], 0.0f, 0.0f, float(sprite->width),
                                    float(sprite->height), penX + co * sx * float(g->offset),
                                    penY - s * sx * float(g->offset), sx, sy, angle, alpha);
            }
            penX += float(g->shift) * co * sx;
            penY -= float(g->shift) * s * sx;
            // The sum uses the font's own xScale, not sx, because the total from StringWidth does
            // too. The gradient thus does not depend on the scale the text is drawn at.
            sum += float(g->shift) * xScale;
        }
        return;
    }
    const int32_t id = DrawTextureId();
    if (id < 0) return;
    const FontGlyph* prev = nullptr;
    for (const uint32_t* p = text; *p != 0; ++p)
    {
        const FontGlyph* g = GetGlyph(*p);
        if (g == nullptr)
        {
            prev = nullptr;
            continue;
        }
        const float k = float(Kerning(g, prev));
        penX += co * sx * k;
        penY -= s * sx * k;
        const float adv = float(g->shift) * xScale;
        GradientCorners(c1, c2, c3, c4, Fraction(sum, T), Fraction(sum + adv, T), c);
        const float o = float(g->offset - 1);
        // Moves the corner back by the border pixel, both along the line and across it. At angle 0
        // this comes to penX + sx * (offset - 1) and penY - sx.
        const float gx = penX + co * sx * o - s * sx, gy = penY - co * sx - s * sx * o;
        if (pageEntry != nullptr)
            DrawTexturePageGeneral(pageEntry, c[0], c[1], c[2], c[3], float(g->x - 1), float(g->y - 1),
                                   float(g->w + 2), float(g->h + 2), gx, gy, sx, sy, r, alpha);
        else
            DrawTextureGeneral(id, c[0], c[1], c[2], c[3], float(g->x - 1), float(g->y - 1), float(g->w + 2),
                               float(g->h + 2), gx, gy, sx, sy, r, alpha);
        penX += co * float(g->shift) * sx;
        penY -= s * float(g->shift) * sx;
        // Kerning moved the pen above but is not added here, in line with how the total was
        // measured.
        sum += adv;
        prev = g;
    }
}
