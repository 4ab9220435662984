/*
 * Checks how text is cut into lines, how the alignment and font state falls back, and what text
 * drawing produces. Break feeds a string to Text_BreakLines and returns the lines, with the log if
 * asked for. Most drawing tests go through Capture, which returns copies of the vertices a draw
 * leaves in g_Batch; the last one reads real pixels back. The fonts and the break rules are
 * globals (g_SelectedFont, g_DefaultFont, g_NewTextHandling), so they have to be set before the
 * call under test and put back afterwards.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/TStringList.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/Run_GameInfo.h"

namespace
{
// Every printable character 10 pixels wide; glyph i sits at (i * 8, 0), 6 x 9.
class TenPixelFont
{
  public:
    // Unlike the class of the same name in the layout tests, this one leaves g_NewTextHandling
    // alone; tests that depend on the flag set it themselves.
    TenPixelFont()
    {
        for (uint16_t c = 32; c < 127; ++c)
            m_glyphs.push_back(FontGlyph{c, int16_t((c - 32) * 8), 0, 6, 9, 10, 0, 0});
        // A second loop, because growing m_glyphs could move the glyphs and invalidate pointers
        // taken earlier.
        for (const FontGlyph& g : m_glyphs)
            m_pointers.push_back(&g);
        font.glyphs = m_pointers.data();
        font.glyphCount = int32_t(m_pointers.size());
        font.lineHeight = 12;
        m_saved = g_SelectedFont;
        g_SelectedFont = &font;
    }
    ~TenPixelFont()
    {
        g_SelectedFont = m_saved;
        // The vectors are destroyed before font, which must not keep pointers into them.
        font.glyphs = nullptr;
        font.glyphCount = 0;
    }
    CFontLC font;

  private:
    std::vector<FontGlyph> m_glyphs;
    std::vector<const FontGlyph*> m_pointers;
    CFontLC* m_saved;
};

std::string Narrow(const uint32_t* text)
{
    std::string s;
    for (; *text != 0; ++text)
        s += char(*text);
    return s;
}

// A width of -1 turns wrapping off, leaving only the breaks in the text itself.
std::vector<std::string> Break(const std::string& text, int width, std::string* log = nullptr)
{
    // Has to exist before the call so that it catches what Text_BreakLines logs.
    LogCapture capture;
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    TStringList lines;
    Text_BreakLines(copy.data(), width, &lines);
    std::vector<std::string> out;
    for (TextLine* l = lines.head; l != nullptr; l = l->next)
        out.push_back(Narrow(l->text));
    if (log != nullptr) *log = capture.Text();
    return out;
}

struct BreakCase
{
    const char* what;
    const char* text;
    int width;
    std::vector<std::string> lines;
};

TEST(TextBreakTest, LinesBreakAsTheTableSays)
{
    TenPixelFont f;
    const bool savedHandling = g_NewTextHandling;
    g_NewTextHandling = true;
    // At 10 pixels a character "ab cd" is 50 wide: at width 45 the line falls back to "ab", at 50
    // it fits whole. In "ab   cd" at width 40 two of the spaces would still fit, yet the line kept
    // is "ab" and the next starts at "cd".
    const BreakCase cases[] = {
        {"CR LF is one break", "ab\r\ncd", -1, {"ab", "cd"}},
        {"LF CR is one break", "ab\n\rcd", -1, {"ab", "cd"}},
        {"two LFs leave an empty line", "ab\n\ncd", -1, {"ab", "", "cd"}},
        {"CR CR leaves an empty line", "ab\r\rcd", -1, {"ab", "", "cd"}},
        {"a trailing LF adds no line", "ab\n", -1, {"ab"}},
        {"a lone LF is one empty line", "\n", -1, {""}},
        {"nothing gives no lines", "", -1, {}},
        {"a hash is a character in newer games", "a#b", -1, {"a#b"}},
        {"breaks at the last space that fits", "ab cd ef", 45, {"ab", "cd", "ef"}},
        {"a line that exactly fits", "ab cd ef", 50, {"ab cd", "ef"}},
        {"trailing spaces are trimmed", "ab   cd", 40, {"ab", "cd"}},
        {"leading spaces stay in the line", "  ab", 100, {"  ab"}},
        {"a word wider than the width stays whole", "abcdefgh ij", 30, {"abcdefgh", "ij"}},
        {"a long word before CR LF", "abcdef\r\ngh", 30, {"abcdef", "gh"}},
        {"CR LF with wrapping", "ab\r\ncd", 100, {"ab", "cd"}},
        {"a trailing LF with wrapping", "ab\n", 100, {"ab"}},
        {"empty lines with wrapping", "ab\n\ncd", 100, {"ab", "", "cd"}},
    };
    for (const BreakCase& c : cases)
        EXPECT_EQ(c.lines, Break(c.text, c.width)) << c.what;
    g_NewTextHandling = savedHandling;
}

TEST(TextBreakTest, AWidthTooSmallForOneCharacterStops)
{
    TenPixelFont f;
    std::string log;
    // A width of 0 does not fit even the first character, so no line comes out and the log names
    // the text and the width.
    EXPECT_EQ(std::vector<std::string>{}, Break("abc", 0, &log));
    EXPECT_NE(std::string::npos, log.find("string \"abc\" with width 0 - unable to fit\ncallstack - "))
        << log;
    // A leading space fits, the letter after it does not: the (empty) line before it stays.
    EXPECT_EQ((std::vector<std::string>{""}), Break(" ab", 5, &log));
    // Break overwrites log on each call, so this looks at the second attempt only.
    EXPECT_NE(std::string::npos, log.find("unable to fit"));
}

TEST(TextBreakTest, LegacyGamesBreakAtHashes)
{
    TenPixelFont f;
    const bool saved = g_NewTextHandling;
    g_NewTextHandling = false;
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), Break("a#b", -1));
    // A backslash keeps the hash as a character and is itself dropped from the line; the C++
    // literal holds one backslash.
    EXPECT_EQ((std::vector<std::string>{"a#b"}), Break("a\\#b", -1));
    g_NewTextHandling = saved;
}

TEST(TextBreakTest, WhiteSpaceSet)
{
    // 0 and the zero-width joiner U+200D count as white space here, though Unicode does not class
    // them so; the no-break spaces in the second list do not count.
    for (uint32_t c : {0u, 9u, 13u, 0x20u, 0x85u, 0x1680u, 0x2000u, 0x2006u, 0x2008u, 0x200Du, 0x3000u})
        EXPECT_TRUE(Text_IsWhiteSpace(c)) << c;
    for (uint32_t c : {0xA0u, 0x2007u, 0x202Fu, uint32_t('a')})
        EXPECT_FALSE(Text_IsWhiteSpace(c)) << c;
}

TEST(TextStateTest, AlignmentsAndFontsFallBack)
{
    // An alignment out of range becomes 0 and is not clamped to the nearest value: 7 gives 0, not
    // 2.
    SetDrawHAlign(7);
    EXPECT_EQ(0, GetDrawHAlign());
    SetDrawHAlign(2);
    EXPECT_EQ(2, GetDrawHAlign());
    SetDrawVAlign(1);
    EXPECT_EQ(1, GetDrawVAlign());
    SetDrawVAlign(-1);
    EXPECT_EQ(0, GetDrawVAlign());
    // Font and alignment are both moved off their defaults first, so that the reset has something
    // to undo.
    g_DrawFont = 5;
    SetDrawHAlign(1);
    ResetDrawState();
    EXPECT_EQ(-1, GetDrawFont());
    EXPECT_EQ(0, GetDrawHAlign());
}

// ---- Measures and drawing with a real texture ----

class TextDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        ResetDrawState();
        SetDrawColour(0xFFFFFF);
        // Saved only past the skip check; TearDown returns at the same check, so it never restores
        // a value that was not saved.
        m_savedHandling = g_NewTextHandling;
        g_NewTextHandling = true;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_ResetBatch();
        Graphics_Flush();
        g_NewTextHandling = m_savedHandling;
        ResetDrawState();
        ShutdownText();
        FreeAllTextures();
    }

    // The vertices the batch will draw, in drawing order.
    static std::vector<VertexPCT> Pending()
    {
        // The vertices are copied out, so the result stays valid after the batch is reset.
        // Graphics_BatchDrawnVertex turns a place in the drawing order into an index in the batch
        // memory.
        std::vector<VertexPCT> v(static_cast<size_t>(Graphics_BatchDrawnCount()));
        const auto* held = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = held[Graphics_BatchDrawnVertex(int32_t(i))];
        return v;
    }

    // The vertices one draw leaves in the batch. It runs twice: the first run settles the texture
    // and sampler state, whose application may flush the batch mid-draw.
    template <typename Fn> static std::vector<VertexPCT> Capture(Fn draw)
    {
        // Because draw runs twice it has to be repeatable: callers that pass a writable text build
        // it inside the lambda.
        draw();
        Graphics_Flush();
        Graphics_ResetBatch();
        draw();
        std::vector<VertexPCT> v = Pending();
        Graphics_ResetBatch();
        return v;
    }

    // A 64 x 16 texture, opaque white everywhere.
    static int32_t WhiteTexture()
    {
        std::vector<uint8_t> rgba(64 * 16 * 4, 255);
        return CreateTextureFromPixels(64, 16, rgba.data(), int(rgba.size()));
    }

    bool m_savedHandling = true;
};

TEST_F(TextDrawTest, AGlyphQuadCoversItsCutOutRectangle)
{
    TenPixelFont f;
    f.font.textureId = WhiteTexture();
    // Offset 2, w 5, h 9 at pen (10, 20): the quad spans (11, 19) to (18, 30).
    FontGlyph g{'x', 0, 0, 5, 9, 6, 2, 0};
    const FontGlyph* one[] = {&g};
    const FontGlyph** saved = f.font.glyphs;
    const int32_t savedCount = f.font.glyphCount;
    f.font.glyphs = one;
    f.font.glyphCount = 1;
    const uint32_t text[] = {'x', 'x', 0};
    const std::vector<VertexPCT> v = Capture([&] { f.font.DrawString(text, 0x0000FF, 10.0f, 20.0f, 1.0f); });
    ASSERT_EQ(12u, v.size());
    // Left is 10 + 2 - 1 = 11 and right is 11 + 5 + 2 = 18, a one-pixel border on both sides. v[0]
    // is the top-left corner, v[2] the bottom-right, and v[6] starts the second quad, at 16 + 2 -
    // 1 = 17.
    EXPECT_FLOAT_EQ(11.0f, v[0].x);
    EXPECT_FLOAT_EQ(19.0f, v[0].y);
    EXPECT_FLOAT_EQ(18.0f, v[2].x);
    EXPECT_FLOAT_EQ(30.0f, v[2].y);
    EXPECT_FLOAT_EQ(17.0f, v[6].x) << "the pen moved by the shift";
    EXPECT_EQ(0xFF0000FFu, v[0].colour);
    // Texture coordinates of the rectangle one pixel larger on every side.
    EXPECT_FLOAT_EQ(-1.0f / 64.0f, v[0].u);
    EXPECT_FLOAT_EQ(6.0f / 64.0f, v[2].u);
    f.font.glyphs = saved;
    f.font.glyphCount = savedCount;
    Graphics_ResetBatch();
}

TEST_F(TextDrawTest, KerningAndMissingGlyphs)
{
    // 'b' kerns -3 after 'a'; a missing character leaves no gap and breaks the kerning chain.
    struct KernedGlyph
    {
        FontGlyph g;
        int16_t pairs[2];
    };
    FontGlyph a{'a', 0, 0, 4, 4, 10, 0, 0};
    // The last glyph field counts the kerning pairs, which sit directly behind the glyph in
    // memory; a pair is the preceding character and the amount to add.
    KernedGlyph b{{'b', 0, 0, 4, 4, 10, 0, 1}, {'a', -3}};
    const FontGlyph* table[] = {&a, &b.g};
    CFontLC font;
    font.glyphs = table;
    font.glyphCount = 2;
    font.textureId = WhiteTexture();
    const uint32_t ab[] = {'a', 'b', 0};
    std::vector<VertexPCT> v = Capture([&] { font.DrawString(ab, 0xFFFFFF, 0.0f, 0.0f, 1.0f); });
    ASSERT_EQ(12u, v.size());
    EXPECT_FLOAT_EQ(10.0f - 3.0f - 1.0f, v[6].x);
    // 'z' has no glyph and adds no advance: 'b' has its pen at 10 and its quad at 9, against 6 in
    // the kerned case.
    const uint32_t azb[] = {'a', 'z', 'b', 0};
    v = Capture([&] { font.DrawString(azb, 0xFFFFFF, 0.0f, 0.0f, 1.0f); });
    ASSERT_EQ(12u, v.size());
    EXPECT_FLOAT_EQ(10.0f - 1.0f, v[6].x) << "no kerning across the missing glyph";
    Graphics_ResetBatch();
    // The glyphs and the table are locals that font does not own, so it is emptied before it is
    // destroyed.
    font.glyphs = nullptr;
    font.glyphCount = 0;
}

TEST_F(TextDrawTest, AlignmentMovesLinesByWholePixels)
{
    // One glyph 5 wide: centre alignment moves it 2 left (integer division).
    FontGlyph g{'x', 0, 0, 4, 4, 5, 0, 0};
    const FontGlyph* table[] = {&g};
    CFontLC* font = new CFontLC();
    font->glyphs = table;
    font->glyphCount = 1;
    font->lineHeight = 15;
    font->textureId = WhiteTexture();
    CFontLC* saved = g_DefaultFont;
    // ResetDrawState in SetUp leaves the draw font at -1, so DrawText falls back on g_DefaultFont,
    // which is how this font comes into use.
    g_DefaultFont = font;
    SetDrawHAlign(1);
    std::vector<VertexPCT> v = Capture(
        []
        {
            char text[] = "x";
            DrawText(text, -1, -1, 100.0f, 50.0f);
        });
    ASSERT_EQ(6u, v.size());
    EXPECT_FLOAT_EQ(100.0f - 2.0f - 1.0f, v[0].x);
    // Three lines of separation 15, middle alignment: 22 pixels above y.
    SetDrawHAlign(2);
    SetDrawVAlign(1);
    v = Capture(
        []
        {
            char three[] = "x\nx\nx";
            DrawText(three, -1, -1, 100.0f, 50.0f);
        });
    ASSERT_EQ(18u, v.size());
    EXPECT_FLOAT_EQ(100.0f - 5.0f - 1.0f, v[0].x);
    // Three lines of 15 are 45 high and 45 / 2 is 22 in integers, so the first quad starts at 27
    // and the second line's at 42.
    EXPECT_FLOAT_EQ(50.0f - 22.0f - 1.0f, v[0].y);
    EXPECT_FLOAT_EQ(50.0f - 22.0f + 15.0f - 1.0f, v[6].y);
    // The transformed form moves by 2.5 x the x scale.
    SetDrawHAlign(1);
    SetDrawVAlign(0);
    v = Capture(
        []
        {
            char one[] = "x";
            DrawTextTransformed(one, -1, -1, 100.0f, 50.0f, 2.0f, 1.0f, 0.0f);
        });
    ASSERT_EQ(6u, v.size());
    // The half width is not rounded here: 2.5 * 2 = 5. The quad's border is scaled as well, giving
    // 100 - 5 - 2 = 93.
    EXPECT_FLOAT_EQ(100.0f - 5.0f - 2.0f, v[0].x) << "left = (offset - 1) x sx + pen";
    char measured[] = "x\nx\nx"; // the layout writes into its text: a fresh copy
    // Two separations plus the last line's own height make 45; a separation of -1 means the font's
    // line height.
    EXPECT_EQ(15 * 2 + 15, GetTextHeight(measured, -1, -1));
    char measuredAgain[] = "x\nx\nx";
    EXPECT_EQ(5, GetTextWidth(measuredAgain, -1, -1));
    Graphics_ResetBatch();
    font->glyphs = nullptr;
    font->glyphCount = 0;
    // The global is pointed back before the delete, so it does not refer to a freed font.
    g_DefaultFont = saved;
    delete font;
}

TEST_F(TextDrawTest, TheDefaultFontDrawsGlyphsToThePixel)
{
    const bool savedVersion = g_IsDataVersion2;
    // The flag matters only while the default font is created, so it is restored at once.
    g_IsDataVersion2 = true;
    Text_CreateDefaultFont();
    g_IsDataVersion2 = savedVersion;
    ASSERT_NE(nullptr, g_DefaultFont);
    EXPECT_STREQ("Roboto Mono", g_DefaultFont->GetName());
    char empty[] = "";
    char one[] = "I";
    // Empty text has no height, while a single character counts as a full line.
    EXPECT_EQ(0, GetTextHeight(empty, -1, -1));
    EXPECT_EQ(g_DefaultFont->LineHeight(), GetTextHeight(one, -1, -1));
    // A character beyond the font has no glyph and no fallback: it is skipped.
    EXPECT_EQ(nullptr, g_DefaultFont->GetGlyph(0x4E00));
    EXPECT_EQ(9, GetTextWidth(one, -1, -1));

    ClearTo(0xFF000000);
    char text[] = "I";
    DrawText(text, -1, -1, 40.0f, 30.0f);
    // The batched vertices have to be drawn before the pixels are read back.
    Graphics_Flush();
    // "I": a vertical bar in the middle column of the 5 x 7 shape (column 2), shape one pixel
    // right of the glyph's left and three below its top.
    uint8_t* p = Graphics_ReadScreenPixels(0, 0, kWindowW, kWindowH);
    // Looks at the first byte of a four-byte pixel; the text is white, so one channel is enough,
    // and anything above 128 counts as lit.
    auto lit = [&](int x, int y) { return p[(y * kWindowW + x) * 4] > 128; };
    // The bar stands at x = 40 + 1 + 2 = 43, in rows 33 to 39.
    for (int row = 0; row < 7; ++row)
        EXPECT_TRUE(lit(40 + 1 + 2, 30 + 3 + row)) << row;
    EXPECT_TRUE(lit(40 + 1 + 1, 30 + 3)) << "top serif";
    EXPECT_FALSE(lit(40 + 1 + 1, 30 + 4));
    EXPECT_FALSE(lit(40, 30 + 3));
    // On failure the pixels around the glyph are printed as a small picture: '#' lit, '+' dim, '.'
    // black.
    if (HasFailure())
        for (int y = 26; y < 45; ++y)
        {
            std::string row;
            for (int x = 36; x < 52; ++x)
                row += lit(x, y) ? '#' : (p[(y * kWindowW + x) * 4] > 0 ? '+' : '.');
            printf("%s\n", row.c_str());
        }
    // The caller has to free the pixel buffer. Only EXPECT checks follow the read, so no early
    // return can pass over this line.
    MemoryManager_Free(p);
}
} // namespace
