// The runner's own images: the block's index, the debug font drawn on the glyph table the debug
// text reads, and the checked-in source against its generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Files/Font/Font_Builtin.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Run/Run_Image.h"

namespace
{
// Checks the image block built into the runner from several sides. The fixture indexes the block
// before each test, and the tests then read images by number through that index. They compare
// sizes and headers, decode some images into textures, and hold the font image against the glyph
// rectangles used for drawing text. The last test leaves the index alone: it runs the generator
// script and compares its output with the checked-in source.
uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    // Copying the bytes works at any alignment; the value comes out in the host's byte order.
    memcpy(&v, p, 4);
    return v;
}

class RunnerImages : public ::testing::Test
{
  protected:
    void SetUp() override { RunnerImage_Init(g_RunnerImageBlock); }
};

TEST_F(RunnerImages, TheIndexGivesEighteenImagesOfTheirSizes)
{
    for (int32_t n = 0; n <= 14; ++n)
    {
        SCOPED_TRACE(n);
        // A 16-byte header plus 64 * 64 texels of 4 bytes: 16 + 16384 = 16400. A wrong size ends
        // the test before the header is read.
        ASSERT_EQ(RunnerImage_Size(n), 16400);
        const uint8_t* p = RunnerImage_Data(n);
        EXPECT_EQ(memcmp(p, "RAW ", 4), 0);
        EXPECT_EQ(U32(p + 4), 64u);
        EXPECT_EQ(U32(p + 8), 64u);
        EXPECT_EQ(U32(p + 12), 0u);
    }
    // The same layout at 256 by 128: 16 + 131072 = 131088.
    EXPECT_EQ(RunnerImage_Size(15), 131088);
    for (int32_t n : {16, 17})
        EXPECT_EQ(memcmp(RunnerImage_Data(n), "\x89PNG", 4), 0) << n;
    for (int32_t n : {18, -1, 1000})
    {
        EXPECT_EQ(RunnerImage_Size(n), 0) << n;
        EXPECT_EQ(RunnerImage_Data(n), nullptr) << n;
    }

    // The sizes add up to the block's length only if the images lie back to back, so the byte at
    // total - 1 is the last one inside.
    int64_t total = 0;
    for (int32_t n = 0; n < 18; ++n)
        total += RunnerImage_Size(n);
    EXPECT_TRUE(RunnerImage_Contains(g_RunnerImageBlock));
    EXPECT_TRUE(RunnerImage_Contains(g_RunnerImageBlock + total - 1));
    EXPECT_FALSE(RunnerImage_Contains(g_RunnerImageBlock + total));
    EXPECT_FALSE(RunnerImage_Contains(g_RunnerImageBlock - 1));
}

TEST_F(RunnerImages, DecodingGivesTexturesOfTheImagesSizes)
{
    struct Case
    {
        int32_t n;
        int width, height;
    };
    for (const Case& c : {Case{15, 256, 128}, Case{1, 64, 64}, Case{16, 64, 64}, Case{17, 1920, 1080}})
    {
        GLTexture* t = RunnerImage_Decode(c.n);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->width, c.width) << c.n;
        EXPECT_EQ(t->height, c.height) << c.n;
        Graphics_FreeTexture(t);
    }
    // A number past the last image still gives a texture object, one without source data, and it
    // has to be freed like the others.
    GLTexture* none = RunnerImage_Decode(18);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->sourceData, nullptr);
    EXPECT_EQ(none->sourceSize, 0);
    Graphics_FreeTexture(none);
}

// Every opaque texel of the font image lies inside the glyph of some character, and every drawn
// character's glyph holds some: the image and the text drawing's table agree.
TEST_F(RunnerImages, TheFontImageMatchesTheGlyphTable)
{
    const uint8_t* pixels = RunnerImage_Data(kRunnerImageDebugFont) + 16;
    // Alpha is the fourth byte of a texel: (1, 2) reads byte (2 * 256 + 1) * 4 + 3 = 2055.
    auto alpha = [&](int x, int y) { return pixels[(y * 256 + x) * 4 + 3]; };
    // -1 marks a texel that no glyph covers.
    std::vector<int> owner(256 * 128, -1);
    for (int i = 0; i < kImageFontCount; ++i)
    {
        const BuiltinGlyphRect g = FontBuiltin_ImageGlyph(i);
        int opaque = 0;
        // The image bounds keep a glyph reaching past the right or bottom edge from indexing
        // outside the owner table.
        for (int y = g.y; y < g.y + g.h && y < 128; ++y)
            for (int x = g.x; x < g.x + g.w && x < 256; ++x)
            {
                owner[y * 256 + x] = i;
                opaque += alpha(x, y) == 255 ? 1 : 0;
            }
        // The first character may be blank.
        if (i != 0)
        {
            EXPECT_GT(opaque, 0) << "character " << kImageFontFirst + i;
        }
    }
    int stray = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x)
            stray += alpha(x, y) != 0 && owner[y * 256 + x] < 0 ? 1 : 0;
    EXPECT_EQ(stray, 0);
    const BuiltinGlyphRect at = FontBuiltin_ImageGlyph('@' - kImageFontFirst);
    EXPECT_EQ(at.h, 13);
    const BuiltinGlyphRect last = FontBuiltin_ImageGlyph(136 - kImageFontFirst);
    EXPECT_EQ(last.x, 134);
    EXPECT_EQ(last.y, 103);
}

// The checked-in block is what the generator writes from the font's shapes and glyph table.
TEST_F(RunnerImages, TheCheckedInSourceIsTheGeneratorsOutput)
{
    const std::string root = LOOMCRAFT_SOURCE_DIR;
    // The process id keeps test runs going on at the same time from writing the same file.
    const std::string out = "/tmp/runner_images_" + std::to_string(getpid()) + ".cpp";
    const std::string command = "cd '" + root + "' && python3 tools/gen-runner-images.py '" + out + "' >/dev/null";
    if (system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "no python3";
    ASSERT_EQ(system(command.c_str()), 0);
    auto read = [](const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string generated = read(out);
    std::remove(out.c_str());
    // A file that can't be opened reads as an empty string, and two of those would compare equal
    // below.
    EXPECT_FALSE(generated.empty());
    // Compared as a bool so that a mismatch prints the hint, not both whole files.
    EXPECT_TRUE(generated == read(root + "/src/Files/Run/Run_ImageData.cpp"))
        << "run python3 tools/gen-runner-images.py";
}
} // namespace
