/*
 * Compares fonts that the runner renders through FreeType with a separate rendering of the same
 * files by Python's freetype module, then checks drawn text, the glyph cache and damaged files.
 * Render runs the script and parses its lines into a Reference, which tests match against glyph
 * records, vertices and the cache texture's pixels. The fixture works in a temporary directory
 * that serves as the save area, and it resets the page size and antialiasing globals that tests
 * change. The system fonts and the Python module must be installed.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_TrueType.h"

namespace
{
// These must exist on the machine: SetUp copies all three with a call that throws when a file is
// missing.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* const kFreeSerif = "/usr/share/fonts/opentype/freefont/FreeSerif.otf";

// The reference: python3-freetype renders each character at the size and 96 dpi and prints its
// code, width, rows, top gap and coverage bytes; "k" lines give kerning pairs in whole pixels.
const char* const kReference = R"(import sys, freetype
path, size, mono = sys.argv[1], float(sys.argv[2]), sys.argv[3] == "1"
face = freetype.Face(path)
face.set_char_size(int(size * 64), 0, 96, 96)
text = sys.argv[4]
for ch in text:
    face.load_char(ch, freetype.FT_LOAD_DEFAULT)
    face.glyph.render(freetype.FT_RENDER_MODE_MONO if mono else freetype.FT_RENDER_MODE_NORMAL)
    bm = face.glyph.bitmap
    t = max(0, (face.size.ascender - face.glyph.metrics.horiBearingY + 63) >> 6)
    buf = bm.buffer
    out = []
    for r in range(bm.rows):
        for c in range(bm.width):
            if mono:
                v = 255 if (buf[r * bm.pitch + (c >> 3)] >> (7 - (c & 7))) & 1 else 0
            else:
                v = buf[r * bm.pitch + c]
            out.append("%02x" % v)
    print(ord(ch), bm.width, bm.rows, t, "".join(out) or "-")
for a in text:
    for b in text:
        k = face.get_kerning(a, b, freetype.FT_KERNING_DEFAULT).x
        if k != 0:
            print("k", ord(a), ord(b), (k + 63) >> 6)
)";

// One glyph of the reference. top is the number of empty rows between the ascender line and the
// bitmap; alpha holds width * rows bytes, row by row, without padding.
struct Rendered
{
    int32_t width, rows, top;
    std::vector<uint8_t> alpha;
};

// Pairs missing from kerning have an amount of zero, as the script prints only the others.
struct Reference
{
    std::map<uint32_t, Rendered> glyphs;
    std::map<std::pair<uint32_t, uint32_t>, int32_t> kerning; // (left, right) -> amount
};

// Runs the reference script; files are named after this process.
Reference Render(const std::string& path, float size, bool mono, const std::string& text)
{
    const std::string base = "/tmp/loomcraft_ft_" + std::to_string(getpid());
    std::ofstream(base + ".py") << kReference;
    // The text goes between single quotes in a shell command, so it must not contain a single
    // quote itself.
    const std::string cmd = "/usr/bin/python3 " + base + ".py '" + path + "' " + std::to_string(size) + " " +
                            (mono ? "1" : "0") + " '" + text + "' > " + base + ".out";
    Reference ref;
    // A failed run gives an empty Reference. Callers notice it by checking the number of glyphs or
    // the presence of a pair before they use it.
    if (std::system(cmd.c_str()) != 0) return ref;
    std::ifstream in(base + ".out");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream s(line);
        // Glyph lines start with a decimal code, so a leading 'k' is enough to tell the kerning
        // lines apart.
        if (line[0] == 'k')
        {
            std::string k;
            uint32_t a = 0, b = 0;
            int32_t amount = 0;
            s >> k >> a >> b >> amount;
            ref.kerning[{a, b}] = amount;
            continue;
        }
        uint32_t ch = 0;
        Rendered r{};
        std::string hex;
        s >> ch >> r.width >> r.rows >> r.top >> hex;
        // Two hex digits make one coverage byte, so "00ff" gives 0 and 255. A lone "-" stands for
        // a glyph without pixels, such as a space, and keeps the field count constant.
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            r.alpha.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        ref.glyphs[ch] = r;
    }
    std::remove((base + ".py").c_str());
    std::remove((base + ".out").c_str());
    return ref;
}

// Gives each test a GL device and a current directory that holds the three fonts under lower-case
// names, so tests can ask for "DejaVuSans.ttf" and still find the file.
class FreeTypeFontTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // The base may skip the test, and a skip does not stop this function by itself. TearDown
        // makes the same check, because nothing below was set up in that case.
        if (IsSkipped()) return;
        m_cwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path()); // the save area while no game names one
        // The save area holds names in lower case.
        for (const char* f : {kDejaVu, kDejaVuMono, kFreeSerif})
        {
            std::string name = std::filesystem::path(f).filename();
            for (char& ch : name)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            std::filesystem::copy_file(f, m_dir.File(name));
        }
        FreeType_Init();
        // Saved because one test shrinks the page to a single cell; TearDown runs after a failed
        // assertion too and puts the value back.
        m_savedPage = g_FontTexturePageSize;
        g_FontAddAntialias = true;
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Graphics_ResetBatch();
        FreeType_Init();
        g_FontTexturePageSize = m_savedPage;
        g_FontAddAntialias = true;
        // Leaves the temporary directory before m_dir, which owns it, is destroyed with the
        // fixture.
        std::filesystem::current_path(m_cwd);
    }

    // The cache texture's alpha at (x, y).
    static int32_t AlphaAt(const CFontLC* font, int32_t x, int32_t y)
    {
        // Reads the texture's copy in memory, four bytes per pixel with alpha last: at width 256,
        // pixel (2, 1) is byte (256 + 2) * 4 + 3 = 1035. A point outside gives -1, which no
        // coverage byte equals, so it counts as a mismatch.
        const GLTexture* t = GetTextureEntry(font->textureId)->texture;
        if (x < 0 || y < 0 || x >= t->width || y >= t->height) return -1;
        return t->image[(size_t(y) * size_t(t->width) + size_t(x)) * 4 + 3];
    }

    kit::TempDir m_dir;
    std::filesystem::path m_cwd;
    int32_t m_savedPage = 1024;
};

TEST_F(FreeTypeFontTest, GlyphCellsEqualTheReferenceRendering)
{
    struct Case
    {
        const char* file;
        const char* path;
        float size;
        bool mono;
    };
    // The characters must differ from one another: the reference keeps them in a map, and its size
    // is compared with the length of this text.
    const std::string text = "AVgj@Wq1%";
    const Case cases[] = {
        {"DejaVuSans.ttf", kDejaVu, 16, false},         {"DejaVuSans.ttf", kDejaVu, 11, true},
        {"DejaVuSansMono.ttf", kDejaVuMono, 14, false}, {"DejaVuSansMono.ttf", kDejaVuMono, 14, true},
        {"FreeSerif.otf", kFreeSerif, 18, false},       {"FreeSerif.otf", kFreeSerif, 18, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.size) + (c.mono ? " mono" : " normal"));
        const Reference ref = Render(c.path, c.size, c.mono, text);
        ASSERT_EQ(text.size(), ref.glyphs.size()) << "the reference ran";
        // Must be set before the font is added; the check of font->antialias below expects 0 for
        // mono and 3 otherwise.
        g_FontAddAntialias = !c.mono;
        const int32_t index = Font_AddFreeType(c.file, false, false, 32, 127, c.size);
        ASSERT_GE(index, 0);
        CFontLC* font = Font_Data(index);
        EXPECT_EQ(c.mono ? 0 : 3, font->antialias);
        GlyphCacheStats stats{};
        ASSERT_TRUE(FontFreeType_CacheStats(font, &stats));
        for (char ch : text)
        {
            const FontGlyph* g = font->GetGlyph(uint32_t(ch));
            ASSERT_NE(nullptr, g);
            const Rendered& r = ref.glyphs.at(uint32_t(ch));
            EXPECT_EQ(r.width, g->w) << ch;
            // The height runs from the ascender line, not from the first inked row: a gap of 3
            // above 12 bitmap rows gives 15.
            EXPECT_EQ(r.top + r.rows, g->h) << ch;
            ASSERT_GE(g->x, 0);
            int32_t wrong = 0;
            // Walks the whole cell and not just the glyph's box, so the gap above and the space to
            // the right and below must be zero. Pixels left over from an earlier glyph would show
            // up here.
            for (int32_t y = 0; y < stats.cellHeight; ++y)
                for (int32_t x = 0; x < stats.cellWidth; ++x)
                {
                    const int32_t sy = y - r.top;
                    const int32_t want =
                        x < r.width && sy >= 0 && sy < r.rows ? r.alpha[size_t(sy) * size_t(r.width) + size_t(x)] : 0;
                    // Mismatches are summed so that a bad glyph gives one failure instead of one
                    // per pixel.
                    wrong += AlphaAt(font, g->x + x, g->y + y) != want;
                }
            EXPECT_EQ(0, wrong) << "cell of '" << ch << "' differs from the reference";
        }
        // Kerning pairs within first .. last match the reference, keyed on the right glyph.
        for (const auto& [pair, amount] : ref.kerning)
        {
            const FontGlyph* right = font->GetGlyph(pair.second);
            bool found = false;
            // Pairs are stored flat as (left character, amount), so pair k sits at 2k and 2k + 1.
            // The search runs on the right glyph because that is where its left neighbours are
            // kept.
            for (int32_t k = 0; k < right->kerningCount; ++k)
                if (right->Pairs()[k * 2] == int16_t(pair.first))
                {
                    EXPECT_EQ(amount, right->Pairs()[k * 2 + 1]);
                    found = true;
                }
            EXPECT_TRUE(found) << pair.first << " " << pair.second;
        }
        Font_Delete(index);
    }
}

TEST_F(FreeTypeFontTest, AVIsDrawnAtKernedPenPositions)
{
    const Reference ref = Render(kDejaVu, 16, false, "AV");
    ASSERT_EQ(1u, ref.kerning.count({'A', 'V'})) << "DejaVu Sans kerns A V";
    const int32_t kern = ref.kerning.at({'A', 'V'});
    EXPECT_LT(kern, 0);
    const int32_t index = Font_AddFreeType("DejaVuSans.ttf", false, false, 32, 127, 16);
    ASSERT_GE(index, 0);
    CFontLC* font = Font_Data(index);
    const uint32_t text[] = {'A', 'V', 0};
    auto draw = [&] { font->DrawString(text, 0xFFFFFF, 40.0f, 30.0f, 1.0f); };
    // The first draw brings both glyphs into the cache. After the flush and reset, the second
    // leaves just its own vertices in the batch to inspect.
    draw();
    Graphics_Flush();
    Graphics_ResetBatch();
    draw();
    // Two glyphs of six vertices each, two triangles per quad, so vertex 0 begins the A and vertex
    // 6 begins the V.
    ASSERT_EQ(12, Graphics_BatchDrawnCount());
    const auto* held = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
    const VertexPCT& a = held[Graphics_BatchDrawnVertex(0)];
    const VertexPCT& v = held[Graphics_BatchDrawnVertex(6)];
    const FontGlyph* A = font->GetGlyph('A');
    const FontGlyph* V = font->GetGlyph('V');
    EXPECT_FLOAT_EQ(40.0f + float(A->offset) - 1.0f, a.x);
    // The V's pen is the start plus the A's shift plus the kern: with a shift of 11 and a kern of
    // -1 it would stand at 50. The quad then begins one pixel left of the glyph's offset.
    EXPECT_FLOAT_EQ(40.0f + float(A->shift + kern + V->offset) - 1.0f, v.x);
    Graphics_ResetBatch();

    // The drawn image: the glyph's coverage lands where the quad says.
    Graphics_Clear(0xFF000000, 0, 1, 1.0f);
    draw();
    Graphics_Flush();
    std::vector<uint8_t> px(size_t(kWindowW) * kWindowH * 4);
    glReadPixels(0, 0, kWindowW, kWindowH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int32_t lit = 0;
    for (int32_t y = 0; y < kWindowH; ++y)
        for (int32_t x = 0; x < kWindowW; ++x)
            if (px[(size_t(y) * kWindowW + size_t(x)) * 4] > 128)
            {
                // glReadPixels returns the bottom row first, so y is turned into a distance from
                // the top before it is compared with the drawing position.
                const int32_t top = kWindowH - 1 - y;
                EXPECT_GE(x, 40 + A->offset - 1);
                EXPECT_LE(x, 40 + A->shift + kern + V->offset + V->w);
                EXPECT_GE(top, 29);
                ++lit;
            }
    // Without this count the bounds checks above would also pass on an empty picture.
    EXPECT_GT(lit, 40) << "both glyphs drawn";
}

TEST_F(FreeTypeFontTest, AOneCellCacheRendersAgainAndFlushesWithinAFrame)
{
    g_FontTexturePageSize = 1; // raised to one cell
    const int32_t index = Font_AddFreeType("DejaVuSans.ttf", false, false, 32, 127, 12);
    ASSERT_GE(index, 0);
    CFontLC* font = Font_Data(index);
    GlyphCacheStats stats{};
    ASSERT_TRUE(FontFreeType_CacheStats(font, &stats));
    EXPECT_EQ(1, stats.slotCount);
    EXPECT_GE(stats.textureWidth, stats.cellWidth + 4);
    const uint32_t text[] = {'a', 'b', 'a', 'b', 0};
    // The counters run on for the whole process, so the test compares differences and not totals.
    const int64_t renders = g_GlyphCacheRenders, flushes = g_GlyphCacheFlushes;
    font->DrawString(text, 0xFFFFFF, 0.0f, 0.0f, 1.0f);
    // With one cell, each of the four characters pushes out the one before it, so the repeated 'a'
    // and 'b' are rendered again. The first 'a' takes an empty cell; the other three overwrite a
    // cell with pending quads, hence three flushes.
    EXPECT_EQ(4, g_GlyphCacheRenders - renders);
    EXPECT_EQ(3, g_GlyphCacheFlushes - flushes) << "every reuse but the first was drawn from this frame";
    // Without a lookup: 'a' lost the cell to the last 'b'.
    const FontGlyph* a = nullptr;
    // Scans the glyph list directly because GetGlyph('a') would render it again and hide the lost
    // cell.
    for (int32_t i = 0; i < font->glyphCount; ++i)
        if (font->glyphs[i]->ch == 'a') a = font->glyphs[i];
    ASSERT_NE(nullptr, a);
    // A position of -1 marks a glyph that holds no cell at present.
    EXPECT_EQ(-1, a->x);
    EXPECT_EQ(-1, a->y);
    Graphics_ResetBatch();
    // A new frame: the reused cell was not drawn from in it, so no flush.
    ++g_GraphicsFrameCounter;
    const int64_t flushes2 = g_GlyphCacheFlushes;
    font->GetGlyph('b');
    EXPECT_EQ(flushes2, g_GlyphCacheFlushes);
}

// Pure arithmetic, so it is a plain TEST that runs without a GL device.
TEST(FreeTypeCacheSide, SizingAndBounds)
{
    struct Case
    {
        const char* what;
        int32_t page, area, glyphs, minSide, maxSide, side;
    };
    // An area of 576 is a 24 by 24 cell. The side is halved while the smaller square still holds
    // all glyphs: 256 * 256 / 576 = 113 covers 101, but 128 would give 28, so the first row stops
    // at 256. Pages below one cell are raised to minSide and larger ones cut to maxSide.
    const Case cases[] = {
        {"1024 and 512 give 1820 and 455 cells, 256 gives 113", 1024, 576, 101, 24, 16384, 256},
        {"a page size of 0 gives one cell", 0, 576, 101, 24, 16384, 24},
        {"a negative page size gives one cell", -5, 576, 101, 24, 16384, 24},
        {"a huge page size stops at the device's largest texture", 1 << 30, 576, 1 << 20, 24, 4096, 4096},
        {"many glyphs keep the whole page", 1024, 576, 1 << 20, 24, 16384, 1024},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.side, FontFreeType_CacheSide(c.page, c.area, c.glyphs, c.minSide, c.maxSide)) << c.what;
}

TEST_F(FreeTypeFontTest, MissingFilesAndClampedRange)
{
    {
        LogCapture log;
        EXPECT_EQ(-1, Font_AddFreeType("missing.ttf", false, false, 32, 127, 12));
        EXPECT_EQ("FreeType :: unable to find font file missing.ttf\n", log.Text());
    }
    {
        // Unlike the file above, this one is found but cannot be parsed, which takes another path
        // and logs another message.
        std::ofstream(m_dir.File("cut.ttf"), std::ios::binary) << "not a font at all";
        LogCapture log;
        EXPECT_EQ(-1, Font_AddFreeType("cut.ttf", false, false, 32, 127, 12));
        EXPECT_NE(std::string::npos, log.Text().find("Unable to open font file cut.ttf"));
    }
    // The requested range of -5 to 1000 is clamped to 0 to 255 instead of being refused.
    const int32_t index = Font_AddFreeType("DejaVuSans.ttf", true, true, -5, 1000, 12);
    ASSERT_GE(index, 0);
    const CFontLC* font = Font_Data(index);
    EXPECT_EQ(0, font->GetFirst());
    EXPECT_EQ(255, font->GetLast());
    EXPECT_TRUE(font->GetBold());
    // The name is kept as the caller spelled it, though the file itself was found in lower case.
    EXPECT_STREQ("DejaVuSans.ttf", font->GetName());
    EXPECT_STREQ(("__newfont" + std::to_string(index)).c_str(), Font_NameOf(index));
}

// Asserts nothing about which copies open, as a cut or altered file may still be usable. The test
// is that adding, drawing and deleting return at all.
TEST_F(FreeTypeFontTest, DamagedFontFilesFailCleanly)
{
    std::ifstream in(kDejaVuMono, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cuts run from an empty file through the headers to half the font, so reading stops at
    // different stages.
    const std::vector<size_t> cuts = {0, 12, 100, 1000, whole.size() / 2};
    int32_t n = 0;
    for (size_t cut : cuts)
    {
        std::string bytes = whole.substr(0, cut);
        const std::string name = "cut" + std::to_string(n++) + ".ttf";
        std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
        LogCapture log;
        const int32_t index = Font_AddFreeType(name.c_str(), false, false, 32, 127, 12);
        if (index >= 0)
        {
            const uint32_t text[] = {'A', 'g', 0};
            Font_Data(index)->DrawString(text, 0xFFFFFF, 0.0f, 0.0f, 1.0f);
        }
    }
    for (size_t i = 0; i < 40; ++i)
    {
        std::string bytes = whole;
        // Steps through the file in strides of 7919 bytes, starting at byte 0 and wrapping at the
        // end. XOR with a nonzero value changes the byte whatever it held.
        bytes[(i * 7919) % bytes.size()] ^= char(0x5A);
        const std::string name = "flip" + std::to_string(i) + ".ttf";
        std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
        LogCapture log;
        const int32_t index = Font_AddFreeType(name.c_str(), false, false, 32, 127, 12);
        if (index >= 0)
        {
            const uint32_t text[] = {'A', 'g', 'W', 0};
            Font_Data(index)->DrawString(text, 0xFFFFFF, 0.0f, 0.0f, 1.0f);
            Font_Delete(index);
        }
    }
    Graphics_ResetBatch();
}
} // namespace

namespace
{
// Stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be opened
// gives an empty vector, which the size check in the test below catches.
std::vector<uint8_t> FileBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(FreeTypeFontTest, TruncatedOrFlippedFontFilesOpenOrFailWithoutHarm)
{
    const std::vector<uint8_t> whole = FileBytes(kDejaVu);
    // Also guarantees that the fixed cuts and the offsets into the table directory lie inside the
    // file.
    ASSERT_GT(whole.size(), 100000u);
    std::vector<std::vector<uint8_t>> copies;
    // An sfnt font opens with a 12-byte header, so 11 ends inside it and 12 right after it, before
    // the first table record. The last cut drops a single byte.
    for (size_t cut : {size_t(0), size_t(11), size_t(12), size_t(200), size_t(4096), whole.size() / 2,
                       whole.size() - 1})
        copies.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    // The table directory, then bytes spread over the tables.
    uint32_t state = 61u;
    for (int i = 0; i < 48; ++i)
    {
        std::vector<uint8_t> b = whole;
        state = state * 1664525u + 1013904223u;
        // The first 24 copies are hit at offsets 12 to 411, around the table directory; the rest
        // are hit at offsets across the whole file.
        const size_t at = i < 24 ? 12 + size_t(state >> 8) % 400 : size_t(state) % whole.size();
        b[at] ^= uint8_t(0xFF);
        // The second position wraps at the end of the file. Its mask can be zero, but the flip of
        // all eight bits above has already changed the copy.
        b[(at + 7) % b.size()] ^= uint8_t(state >> 24);
        copies.push_back(b);
    }
    LogCapture quiet;
    for (size_t i = 0; i < copies.size(); ++i)
    {
        SCOPED_TRACE("copy " + std::to_string(i));
        {
            // The inner scope closes the stream, so all bytes are on disk before the font is
            // opened.
            std::ofstream out(m_dir.File("damaged.ttf"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(copies[i].data()), std::streamsize(copies[i].size()));
        }
        const int32_t index = Font_AddFreeType("damaged.ttf", false, false, 32, 127, 16);
        CFontLC* font = Font_Data(index);
        // A copy that does not open is an accepted outcome; the loop relies on Font_Data giving
        // null for its index.
        if (font == nullptr) continue;
        // Asks for all characters of the range, so damage in a single glyph's outline is reached
        // as well as damage in the headers.
        for (uint32_t ch = 32; ch < 128; ++ch)
            font->GetGlyph(ch);
        Font_Delete(index);
    }
}
TEST_F(FreeTypeFontTest, TheKitsTinyFontOpensWithItsGlyphsAndKerning)
{
    const std::vector<uint8_t> tiny = kit::TinyTrueTypeFont(3);
    {
        std::ofstream out(m_dir.File("tiny.ttf"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(tiny.data()), std::streamsize(tiny.size()));
    }
    const int32_t index = Font_AddFreeType("tiny.ttf", false, false, 32, 127, 20);
    CFontLC* font = Font_Data(index);
    ASSERT_NE(font, nullptr);
    const FontGlyph* A = font->GetGlyph('A');
    const FontGlyph* C = font->GetGlyph('C');
    ASSERT_NE(A, nullptr);
    ASSERT_NE(C, nullptr);
    EXPECT_GT(A->w, 0);
    EXPECT_GT(C->w, A->w) << "each square larger than the last";
    // The counts are added so that the check does not depend on which glyph of the pair stores it.
    EXPECT_EQ(A->kerningCount + font->GetGlyph('B')->kerningCount, 1) << "one kerning pair, A then B";
    Font_Delete(index);
    // The font fuzz target's seed: LOOMCRAFT_FUZZ_SEEDS=<dir> writes it into <dir>/Font.
    if (const char* dir = getenv("LOOMCRAFT_FUZZ_SEEDS"))
    {
        // Does not fail when the folder already exists, so a repeated run just overwrites the
        // seed.
        std::filesystem::create_directories(std::string(dir) + "/Font");
        std::ofstream out(std::string(dir) + "/Font/tiny.ttf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(tiny.data()), std::streamsize(tiny.size()));
    }
}
} // namespace
