// CFontLC: a table of glyphs sorted by character and the texture region that holds their images.
// Fonts of the data file point at their glyph records in the image; the built-in default fonts
// own copies.
#pragma once

#include <cstdint>

struct BuiltinGlyphRect;
struct TexturePageEntry;

// One glyph, little-endian, 2-byte aligned; kerningCount pairs of (other character, amount)
// follow it, sorted by the other character.
struct FontGlyph
{
    uint16_t ch;
    int16_t x, y;
    int16_t w, h;   // for a sprite font, w is the frame that draws the glyph
    int16_t shift;  // pen advance in font pixels
    int16_t offset; // image offset from the pen
    int16_t kerningCount;

    const int16_t* Pairs() const { return reinterpret_cast<const int16_t*>(this + 1); }
};
static_assert(sizeof(FontGlyph) == 16, "glyph records are 16 bytes before their pairs");

constexpr uint32_t kFallbackGlyph = 0x25AF; // white vertical rectangle

class CFontLC
{
  public:
    CFontLC();
    virtual ~CFontLC();
    CFontLC(const CFontLC&) = delete;
    CFontLC& operator=(const CFontLC&) = delete;

    // Reads a "FONT" record; base is the data file image. formatVersion 16 and below is the
    // older layout. False when the record does not lie inside [base, end).
    bool LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end, int formatVersion);
    bool LoadFromChunkLegacy(const uint8_t* record, const uint8_t* base, const uint8_t* end);

    // The built-in default fonts (data version 2 and later; older games).
    void CreateFromTable();
    void CreateFromImage(int32_t debugTextureId);

    // A font rasterised from a TrueType or OpenType file of the save area or the bundle.
    void CreateFreeType(const char* file, bool isBold, bool isItalic, int32_t firstChar, int32_t lastChar,
                        float pointSize);
    void LoadFreeType();
    // One glyph per code point, drawn by the sprite's frames in order.
    void CreateFromSprite(int32_t sprite, const uint32_t* codePoints, int32_t count, bool proportional,
                          int32_t separation);

    const FontGlyph* GetGlyph(uint32_t ch);
    int32_t GetShift(uint32_t ch);
    int32_t StringWidth(const uint32_t* text, float spacing);
    float StringWidthN(const uint32_t* text, int32_t n, float spacing);
    int32_t LineHeight() const;
    // The page entry's address when the font has one, else the texture id.
    int64_t GetTexture() const;
    // The texture id glyph quads are cut from: the page entry's texture, else the font's own.
    int32_t DrawTextureId() const;

    const char* GetName() const { return name; }
    float GetSize() const { return size; }
    bool GetBold() const { return bold; }
    bool GetItalic() const { return italic; }
    int32_t GetFirst() const { return first; }
    int32_t GetLast() const { return last; }

    void ReleaseTexture();
    void Clear();

    // One line of code points (Files/Graphics/Graphics_Text breaks the text first). Alphas 0..1.
    void DrawString(const uint32_t* text, uint32_t colour, float x, float y, float alpha);
    // Sequence text tracks: tracking after every character, spaceExtra after each U+0020.
    void DrawStringForTextTrack(const uint32_t* text, uint32_t colour, float x, float y, float alpha,
                                float tracking, float spaceExtra);
    void DrawStringTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xscale,
                               float yscale, float angle, float alpha);
    void DrawStringColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                          float y, float alpha);
    void DrawStringTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                     float x, float y, float xscale, float yscale, float angle, float alpha);

    char* name;
    TexturePageEntry* pageEntry;
    const FontGlyph** glyphs;
    uint8_t* fileData;
    void* glyphCache;  // run-time fonts only
    void** glyphSlots; // run-time fonts only: the cache cell of each glyph
    int32_t fileSize;
    float size;
    int32_t ascenderOffset;
    int32_t ascender;
    int32_t charset;
    int32_t antialias;
    int32_t first;
    int32_t last;
    int32_t spriteIndex;
    int32_t imageWidth, imageHeight;
    int32_t lineHeight;
    int32_t textureId;
    int32_t glyphCount;
    float xScale, yScale;
    float quadMargin;
    bool bold, italic;
    bool valid;

  private:
    // Built-in fonts own their glyph block and their page entry.
    uint8_t* m_ownedGlyphs;
    TexturePageEntry* m_ownedEntry;

    // Both record layouts; legacy is the older one.
    bool LoadRecord(const uint8_t* record, const uint8_t* base, const uint8_t* end, bool legacy);
    void SetPrivateEntry(int32_t texture, int32_t width, int32_t height);
    // Glyph records of a built-in font in a block the font owns; advance 0 takes each glyph's width.
    void SetBuiltinGlyphs(int firstChar, int count, BuiltinGlyphRect (*rectOf)(int), int16_t advance);
    // Kerning of glyph g after the character prev, in font pixels; 0 when none.
    static int32_t Kerning(const FontGlyph* g, const FontGlyph* prev);
    void ApplyRangeWord(uint32_t range);
};
