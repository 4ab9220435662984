/*
 * Lays out short strings with LayoutTextLines under a fixed-width font, checks the lines that
 * result, then draws one laid-out list and checks its vertices. Layout serves both parts: it turns
 * a string and a Settings into a comparable Result, and can leave the TextLine list with the
 * caller for DrawTextLines. The font arrives through the global g_SelectedFont, so a TenPixelFont
 * has to be alive before Layout is called. The drawing test runs on the GLDeviceTest fixture and
 * reads what the draw leaves in g_Batch.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <string>
#include <vector>

#include "Files/Base/TStringList.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_TextLayout.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Run/Run_GameInfo.h"

namespace
{
// Every printable character (space included) advances 10 pixels; line height 12.
class TenPixelFont
{
  public:
    TenPixelFont()
    {
        for (uint16_t c = 32; c < 127; ++c)
            m_glyphs.push_back(FontGlyph{c, int16_t((c - 32) * 8), 0, 6, 9, 10, 0, 0});
        // Pointers are taken only once m_glyphs has stopped growing, since a push_back that
        // reallocates would leave earlier ones dangling.
        for (const FontGlyph& g : m_glyphs)
            m_pointers.push_back(&g);
        font.glyphs = m_pointers.data();
        font.glyphCount = int32_t(m_pointers.size());
        font.lineHeight = 12;
        m_saved = g_SelectedFont;
        g_SelectedFont = &font;
        m_savedHandling = g_NewTextHandling;
        g_NewTextHandling = true;
    }
    ~TenPixelFont()
    {
        g_SelectedFont = m_saved;
        g_NewTextHandling = m_savedHandling;
        // font is declared before the vectors and so is destroyed after them; clearing its table
        // leaves it no pointer into freed storage.
        font.glyphs = nullptr;
        font.glyphCount = 0;
    }
    CFontLC font;

  private:
    std::vector<FontGlyph> m_glyphs;
    std::vector<const FontGlyph*> m_pointers;
    CFontLC* m_saved;
    bool m_savedHandling;
};

struct Line
{
    std::string text;
    // width is the width before justification: "aa bb" in a box of 60 has width 50 and extra 10.
    float x, y, width, extra;
    int32_t words;
    // With wrap every paragraph ends in a last line; without wrap only the final line of the whole
    // text has the flag.
    bool last;
    // Floats are compared exactly, which works because the expected positions and widths are small
    // whole numbers.
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Line& l)
{
    return o << "{\"" << l.text << "\" x " << l.x << " y " << l.y << " w " << l.width << " extra " << l.extra
             << " words " << l.words << (l.last ? " last" : "") << "}";
}

struct Result
{
    std::vector<Line> lines;
    float widest, height;
};

struct Settings
{
    // -1 stands for no box. The member order matters, because some cases fill Settings by
    // position: Settings{0, 0, 2, false} is right-aligned without wrap.
    int32_t boxWidth = -1, boxHeight = -1;
    // In the cases the low bits choose 0 left, 1 centre, 2 right or 3 justified; 0x100 is middle
    // and 0x200 bottom.
    uint32_t alignment = 0;
    bool wrap = false;
    float tracking = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f;
};

// Passing keep leaves the built list with the caller; otherwise it lives only for this call, and
// the Result holds copies of what the tests compare.
Result Layout(const std::string& text, const Settings& s, TStringList* keep = nullptr)
{
    // The layout takes a writable, null-terminated buffer, so it gets a private copy of the text.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    TStringList own;
    TStringList* lines = keep != nullptr ? keep : &own;
    Result r{};
    LayoutTextLines(copy.data(), lines, s.boxWidth, s.boxHeight, s.alignment, s.wrap, s.tracking, s.lineSpacing,
                    s.paragraphSpacing, &r.widest, &r.height);
    for (TextLine* l = lines->head; l != nullptr; l = l->next)
    {
        std::string t;
        for (const uint32_t* p = l->text; *p != 0; ++p)
            t += char(*p);
        r.lines.push_back({t, l->x, l->y, l->width, l->spaceExtra, l->wordCount, l->lastLine});
    }
    return r;
}

struct LayoutCase
{
    const char* what;
    const char* text;
    Settings settings;
    std::vector<Line> lines;
    float height;
};

Settings Wrap(int32_t w, int32_t h = -1, uint32_t alignment = 0)
{
    Settings s;
    s.wrap = true;
    s.boxWidth = w;
    s.boxHeight = h;
    s.alignment = alignment;
    return s;
}

Settings Spaced(Settings s, float line, float paragraph, float tracking = 0.0f)
{
    s.lineSpacing = line;
    s.paragraphSpacing = paragraph;
    s.tracking = tracking;
    return s;
}

TEST(TextLayoutTest, ParagraphsLayOutAsTheTableSays)
{
    TenPixelFont f;
    // Worked numbers for line height 12: under Spaced(Wrap(100), 2, 7) a paragraph step is 12 + 2
    // + 7 = 21; without wrap it is 12 + 2 = 14, and the height leaves off the last spacing, 3 * 14
    // - 2 = 40. Justifying "aa bb" in 60 gives its one space the missing 60 - 50 = 10. Bottom
    // alignment puts a single line at 100 - 12 = 88.
    const LayoutCase cases[] = {
        {"two one-letter words in a box their exact width stay one line; the space counts in the width",
         "a b", Wrap(20), {{"a b", 0, 0, 30, 0, 2, true}}, 12},
        {"a run of breaks separates two paragraphs and no empty one", "ab\n\r\ncd", Settings{},
         {{"ab", 0, 0, 20, 0, 0, false}, {"cd", 0, 12, 20, 0, 0, true}}, 24},
        {"a leading break gives an empty first paragraph", "\nab", Settings{},
         {{"", 0, 0, 0, 0, 0, false}, {"ab", 0, 12, 20, 0, 0, true}}, 24},
        {"with wrap an empty paragraph adds a line and the paragraph spacing", "\nab", Spaced(Wrap(100), 2, 5),
         {{"ab", 0, 19, 20, 0, 1, true}}, 19 + 12},
        {"a trailing break adds no paragraph", "ab\n", Settings{}, {{"ab", 0, 0, 20, 0, 0, true}}, 12},
        {"without wrap paragraph spacing does not separate paragraphs", "a\nb\nc", Spaced(Settings{}, 2, 7),
         {{"a", 0, 0, 10, 0, 0, false}, {"b", 0, 14, 10, 0, 0, false}, {"c", 0, 28, 10, 0, 0, true}},
         3 * 14 - 2},
        {"with wrap paragraph spacing follows each paragraph", "a\nb", Spaced(Wrap(100), 2, 7),
         {{"a", 0, 0, 10, 0, 1, true}, {"b", 0, 21, 10, 0, 1, true}}, 21 + 12},
        {"justification spreads all but each paragraph's last line", "aa bb cc dd", Wrap(60, -1, 3),
         {{"aa bb", 0, 0, 50, 10, 2, false}, {"cc dd", 0, 12, 50, 0, 2, true}}, 24},
        {"a one-word line keeps no extra under justification", "abcde fghij", Wrap(60, -1, 3),
         {{"abcde", 0, 0, 50, 0, 1, false}, {"fghij", 0, 12, 50, 0, 1, true}}, 24},
        {"a word wider than the box is a line of its own", "ab abcdefgh cd", Wrap(30),
         {{"ab", 0, 0, 20, 0, 1, false}, {"abcdefgh", 0, 12, 80, 0, 1, false}, {"cd", 0, 24, 20, 0, 1, true}},
         36},
        {"a first word wider than the box stands alone", "abcdefgh cd", Wrap(30),
         {{"abcdefgh", 0, 0, 80, 0, 1, false}, {"cd", 0, 12, 20, 0, 1, true}}, 24},
        {"a paragraph of one word wider than the box is one line", "abcdefgh", Wrap(30),
         {{"abcdefgh", 0, 0, 80, 0, 1, true}}, 12},
        {"several spaces shrink to one and leading spaces go", "  ab    cd", Wrap(100),
         {{"ab cd", 0, 0, 50, 0, 2, true}}, 12},
        // A paragraph's last line is measured whole, so tracking falls on both sides of its spaces.
        {"tracking joins the characters and the spaces", "ab c", Spaced(Wrap(100), 0, 0, 2),
         {{"ab c", 0, 0, 10 * 4 + 2 * 3, 0, 2, true}}, 12},
        {"centre and right against the box", "ab", Wrap(50, -1, 1), {{"ab", 15, 0, 20, 0, 1, true}}, 12},
        {"right alignment without wrap is against the widest line", "abcd\nab", Settings{0, 0, 2, false},
         {{"abcd", 0, 0, 40, 0, 0, false}, {"ab", 20, 12, 20, 0, 0, true}}, 24},
        {"bottom alignment moves every line by the box height less the total", "ab", Wrap(50, 100, 0x200),
         {{"ab", 0, 88, 20, 0, 1, true}}, 12},
        {"middle alignment moves by half of it", "ab", Wrap(50, 100, 0x100), {{"ab", 0, 44, 20, 0, 1, true}},
         12},
        {"vertical alignment needs wrap", "ab", Settings{-1, 100, 0x200, false},
         {{"ab", 0, 0, 20, 0, 0, true}}, 12},
    };
    for (const LayoutCase& c : cases)
    {
        const Result r = Layout(c.text, c.settings);
        EXPECT_EQ(c.lines, r.lines) << c.what;
        EXPECT_FLOAT_EQ(c.height, r.height) << c.what;
    }
}

TEST(TextLayoutTest, WidestLineIsReported)
{
    TenPixelFont f;
    // The overlong word counts at its full 8 * 10 = 80, though the box is only 30 wide.
    EXPECT_FLOAT_EQ(80.0f, Layout("ab abcdefgh cd", Wrap(30)).widest);
    EXPECT_FLOAT_EQ(40.0f, Layout("abcd\nab", Settings{}).widest);
}

class TextLinesDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself. GoogleTest still runs TearDown after a skip, hence the same check there.
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(0.5);
        SetDrawDepth(0.0f);
        SetDrawColour(0x00FF00);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_ResetBatch();
        Graphics_Flush();
        SetDrawAlpha(1.0);
        FreeAllTextures();
    }
};

TEST_F(TextLinesDrawTest, LinesDrawAtTheirPlacesWithTrackingAndJustification)
{
    TenPixelFont f;
    std::vector<uint8_t> rgba(64 * 16 * 4, 255);
    f.font.textureId = CreateTextureFromPixels(64, 16, rgba.data(), int(rgba.size()));
    TStringList lines;
    // The layout uses no tracking while the draw below passes 1, so the stored widths play no part
    // in the expected pen positions.
    Layout("aa bb cc dd", Wrap(60, -1, 3), &lines);
    auto draw = [&] { DrawTextLines(&lines, 100.0f, 50.0f, 1.0f); };
    // The first draws settle the texture, sampler and blend state, whose application flushes.
    for (int settle = 0; settle < 2; ++settle)
    {
        draw();
        Graphics_Flush();
        Graphics_ResetBatch();
    }
    draw();
    std::vector<float> xs, ys;
    std::vector<uint32_t> colours;
    const auto* held = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
    // Each character, the space included, is a quad of six vertices whose first is the top-left
    // corner.
    for (int32_t i = 0; i < Graphics_BatchDrawnCount(); i += 6)
    {
        const VertexPCT& v = held[Graphics_BatchDrawnVertex(i)];
        xs.push_back(v.x);
        ys.push_back(v.y);
        colours.push_back(v.colour);
    }
    Graphics_ResetBatch();
    // Pen after each character: its shift plus tracking 1; the space adds the line's extra 10.
    const std::vector<float> wantX = {99, 110, 121, 142, 153, 99, 110, 121, 132, 143};
    // In the first line the space has its pen at 122 and moves it by 10 + 1 + 10 to 143; quads
    // start one pixel left of the pen, hence 121 and then 142.
    EXPECT_EQ(wantX, xs);
    ASSERT_EQ(10u, ys.size());
    EXPECT_FLOAT_EQ(50 + 12 - 1, ys[0]) << "the line height moves the baseline down";
    EXPECT_FLOAT_EQ(50 + 12 + 12 - 1, ys[5]);
    EXPECT_EQ(0x7F00FF00u, colours[0]) << "draw colour and alpha";
}
} // namespace
