/*
 * Builds small game images in memory, loads them and checks the fonts that come out, then checks
 * glyph lookup and text widths on fonts put together by hand. The loading tests go from a
 * GameSetup through the fixture's Load to the global font table, which they read back by index and
 * by name, and the fixture's teardown calls GameData_Free after each of them. The measuring tests
 * need no game: MemoryFont points a CFontLC at glyphs it owns itself, so the expected numbers
 * follow from the shifts and scales written in the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"

namespace
{
kit::FontGlyphInfo Glyph(uint16_t ch, int16_t shift, int16_t h = 10)
{
    kit::FontGlyphInfo g;
    g.ch = ch;
    g.x = int16_t(ch);
    g.w = 4;
    g.h = h;
    g.shift = shift;
    return g;
}

class FontLoadTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        FreeType_Init();
        GameData_Free();
    }

    GameDataResult Load(kit::GameSetup setup)
    {
        m_image = kit::BuildGame(std::move(setup));
        return kit::LoadGameQuietly(m_image);
    }

    static kit::FontInfo Basic()
    {
        kit::FontInfo f;
        f.name = "fntMain";
        f.family = "Kit Sans";
        f.size = -14.0f;
        f.bold = true;
        // One word packs three fields: 32 in the low 16 bits is the first character, the next byte
        // is charset 1, and the top byte 3 is expected back as antialias 2, one less than stored.
        f.range = 32u | 1u << 16 | 3u << 24;
        f.last = 127;
        f.page = 0;
        f.xscale = 1.4f;
        f.yscale = 1.5f;
        f.ascenderOffset = 3;
        f.ascender = 11;
        // 'A' is the tallest glyph at 13 against the default 10, and that is the line height the
        // load test expects.
        f.glyphs = {Glyph('A', 4, 13), Glyph('B', 4), Glyph('C', 6)};
        f.glyphs[2].kerning = {{'A', -1}, {'B', 2}};
        return f;
    }

    // A member rather than a local of Load, so the image bytes outlive the test body and TearDown.
    kit::Bytes m_image;
};

TEST_F(FontLoadTest, NewerAndLegacyRecordsLoad)
{
    for (int version : {17, 16})
    {
        SCOPED_TRACE(version);
        kit::GameSetup setup;
        setup.general.bytecodeVersion = uint8_t(version);
        kit::TexturePageInfo page;
        page.x = 8;
        page.w = 128;
        page.h = 64;
        setup.texturePages = {page};
        kit::FontInfo empty;
        // An empty entry still takes a slot: g_FontCount is 2, while Font_Exists(1) is false and
        // Font_Count() gives 1.
        empty.empty = true;
        setup.fonts = {Basic(), empty};
        ASSERT_EQ(GameDataResult::Ok, Load(setup));
        ASSERT_EQ(2, g_FontCount);
        CFontLC* f = Font_Data(0);
        ASSERT_NE(nullptr, f);
        EXPECT_STREQ("Kit Sans", f->GetName());
        EXPECT_STREQ("fntMain", Font_NameOf(0));
        EXPECT_EQ(version > 16 ? 14.0f : -14.0f, f->GetSize())
            << "only the newer float size is made positive";
        EXPECT_TRUE(f->GetBold());
        EXPECT_FALSE(f->GetItalic());
        EXPECT_EQ(32, f->GetFirst());
        EXPECT_EQ(127, f->GetLast());
        EXPECT_EQ(1, f->charset);
        EXPECT_EQ(2, f->antialias);
        EXPECT_EQ(128, f->imageWidth);
        EXPECT_EQ(64, f->imageHeight);
        ASSERT_NE(nullptr, f->pageEntry);
        EXPECT_EQ(8, f->pageEntry->x);
        EXPECT_EQ(3, f->glyphCount);
        EXPECT_EQ(13, f->lineHeight);
        EXPECT_EQ(19, f->LineHeight()) << "13 x 1.5 truncated";
        EXPECT_EQ(version > 16 ? 3 : 0, f->ascenderOffset);
        EXPECT_EQ(version > 16 ? 11 : 0, f->ascender);
        EXPECT_EQ(int64_t(reinterpret_cast<intptr_t>(f->pageEntry)), f->GetTexture());

        EXPECT_FALSE(Font_Exists(1));
        EXPECT_EQ(nullptr, Font_Data(1));
        EXPECT_STREQ("<undefined>", Font_NameOf(1));
        EXPECT_STREQ("<undefined>", Font_NameOf(-1));
        EXPECT_EQ(0, Font_FindByName("fntMain"));
        EXPECT_EQ(-1, Font_FindByName("fntmain")) << "names are case-sensitive";
        EXPECT_EQ(1, Font_Count());
        EXPECT_TRUE(Font_Delete(0));
        EXPECT_EQ(-1, Font_FindByName("fntMain"));
        EXPECT_EQ(0, Font_Count());
    }
}

TEST_F(FontLoadTest, ARangeWordWithoutHighBytesKeepsCharsetAndAntialias)
{
    kit::GameSetup setup;
    kit::FontInfo f = Basic();
    f.page = -1;
    // With the top byte zero, antialias is expected to stay 0 and not become -1, so the
    // subtraction applies only when that byte is set.
    f.range = 40;
    setup.fonts = {f};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    CFontLC* font = Font_Data(0);
    EXPECT_EQ(40, font->GetFirst());
    EXPECT_EQ(0, font->charset);
    EXPECT_EQ(0, font->antialias);
    EXPECT_EQ(nullptr, font->pageEntry);
    EXPECT_EQ(-1, font->GetTexture()) << "the texture id when there is no page entry";
}

TEST_F(FontLoadTest, GlyphsOutsideTheFileAreRefused)
{
    kit::GameSetup setup;
    setup.chunks["FONT"] = [](kit::GameDataWriter&, kit::ChunkBuilder& c)
    {
        c.U32(1);
        // The count and this offset take 4 bytes each, so the font record starts at byte 8, right
        // behind them.
        c.OffsetTo(c.At(8));
        c.StringRef("fntBroken");
        c.U32(0);
        c.F32(12.0f);
        for (int i = 0; i < 4; ++i)
            c.U32(0);
        c.U32(0); // no page
        c.F32(1.0f);
        c.F32(1.0f);
        c.U32(0);
        c.U32(0);
        c.U32(1);
        c.U32(0x7FFFFFF0u); // a glyph far past the end
    };
    EXPECT_EQ(GameDataResult::Refused, Load(setup));
}

// ---- Glyph lookup and measures on a font made in memory ----

class MemoryFont
{
  public:
    // The pointers are taken from m_glyphs after the move, so they point at the elements this
    // object keeps. Neither vector may grow afterwards, or the font would be left with stale
    // addresses.
    explicit MemoryFont(std::vector<FontGlyph> glyphs) : m_glyphs(std::move(glyphs))
    {
        for (const FontGlyph& g : m_glyphs)
            m_pointers.push_back(&g);
        font.glyphs = m_pointers.data();
        font.glyphCount = int32_t(m_pointers.size());
    }
    // The font is declared first and so destroyed last, after both vectors are gone. Clearing its
    // fields here means its destructor finds no glyph table.
    ~MemoryFont()
    {
        font.glyphs = nullptr; // not the font's to free
        font.glyphCount = 0;
    }
    CFontLC font;

  private:
    std::vector<FontGlyph> m_glyphs;
    std::vector<const FontGlyph*> m_pointers;
};

FontGlyph G(uint16_t ch, int16_t shift)
{
    return FontGlyph{ch, 0, 0, 4, 8, shift, 0, 0};
}

TEST(FontGlyphTest, MissingCharactersFallBackToTheWhiteRectangle)
{
    MemoryFont with({G('a', 4), G('b', 5), G(0x25AF, 7)});
    EXPECT_EQ('a', with.font.GetGlyph('a')->ch);
    EXPECT_EQ(0x25AF, with.font.GetGlyph('z')->ch);
    EXPECT_EQ(0x25AF, with.font.GetGlyph(0x1F600)->ch) << "16-bit glyph characters never match above U+FFFF";
    // The low 16 bits of 0x10061 are 0x61, which is 'a', so a lookup that cut the value down would
    // find the wrong glyph.
    EXPECT_EQ(0x25AF, with.font.GetGlyph(0x10061)->ch) << "not truncated to 16 bits";
    EXPECT_EQ(7, with.font.GetShift('?'));

    MemoryFont without({G('a', 4), G('b', 5)});
    EXPECT_EQ(nullptr, without.font.GetGlyph('z'));
    EXPECT_EQ(nullptr, without.font.GetGlyph(0x25AF));
    EXPECT_EQ(0, without.font.GetShift('z'));
}

TEST(FontGlyphTest, WidthsTruncateStepByStep)
{
    MemoryFont m({G('a', 4), G('b', 4)});
    m.font.xScale = 1.4f;
    const uint32_t ab[] = {'a', 'b', 0};
    // The total is cut to an integer after each character. Adding the two shifts first would give
    // 11.2 and then 11.
    EXPECT_EQ(10, m.font.StringWidth(ab, 0.0f)) << "5.6 -> 5, then 10.6 -> 10";
    const uint32_t empty[] = {0};
    EXPECT_EQ(0, m.font.StringWidth(empty, 0.0f));
    // StringWidthN keeps the fractions: 2 x 4 x 1.4 = 11.2.
    EXPECT_FLOAT_EQ(11.2f, m.font.StringWidthN(ab, 2, 0.0f));
    EXPECT_FLOAT_EQ(5.6f + 3.0f, m.font.StringWidthN(ab, 1, 3.0f))
        << "spacing after a character the text continues";
    // Both characters are measured but the spacing is added once, because the terminator follows
    // 'b'.
    EXPECT_FLOAT_EQ(11.2f + 3.0f, m.font.StringWidthN(ab, 2, 3.0f));
    EXPECT_EQ(0.0f, m.font.StringWidthN(ab, 0, 3.0f));
    m.font.lineHeight = 13;
    m.font.yScale = 1.5f;
    EXPECT_EQ(19, m.font.LineHeight());
}
} // namespace
