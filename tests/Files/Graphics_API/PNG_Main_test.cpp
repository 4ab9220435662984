/*
 * Checks the PNG decoder, the RGBA halving step and the texture header reader against known
 * pixels. Expected pixels come from two places: the suite's files as ImageMagick reads them, and
 * images written here through libpng from seeded random bytes. Most tests go through Decode, which
 * copies the decoder's pixels and then calls FreeDecodedPNG, because the decoder keeps ownership
 * of the buffer it returns. A failed decode must give null with width and height set to -1. The
 * texture scale is a global that the halving test changes and puts back.
 */
#include "Files/Graphics_API/PNG_Main.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_TestSupport.h"
#include "kit/Kit_Image.h"

using namespace imagetest;

namespace
{

const std::string kSuiteDir = std::string(LOOMCRAFT_TESTDATA_DIR) + "/pngsuite/png";

// Gives the sorted base names, without extension, of the suite's PNG files. A directory that can't
// be opened gives an empty list and no error, so HoldsEveryKindOfFile is what notices missing test
// data.
std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(kSuiteDir.c_str()))
    {
        while (dirent* e = readdir(dir))
        {
            std::string name = e->d_name;
            // The length test comes first so that the subtraction can't wrap on short entries such
            // as "." and "..". It also drops a file named just ".png", whose base name would be
            // empty.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                names.push_back(name.substr(0, name.size() - 4));
        }
        closedir(dir);
    }
    // readdir promises no order; sorting keeps the test order the same from one machine to the
    // next.
    std::sort(names.begin(), names.end());
    return names;
}

// Holds its own copy of the pixels, so it stays valid after the decoder has released its buffer.
// On failure ok is false and pixels is empty.
struct Decoded
{
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    bool ok = false;
};

Decoded Decode(const std::vector<uint8_t>& file, bool allowHalving = false)
{
    Decoded d;
    uint8_t* p = DecodePNG(file.data(), int(file.size()), &d.width, &d.height, allowHalving);
    if (p)
    {
        d.ok = true;
        // Widening to size_t before multiplying keeps the byte count out of int arithmetic. The
        // copy has to happen before FreeDecodedPNG below.
        d.pixels.assign(p, p + size_t(d.width) * d.height * 4);
    }
    // Called after a failed decode too, so freeing with nothing decoded has to be accepted.
    FreeDecodedPNG();
    return d;
}

// A PNG written with libpng from 8-bit RGBA pixels, stored in the given colour type.
std::vector<uint8_t> WritePNG(const std::vector<uint8_t>& rgba, int width, int height, int colourType = PNG_COLOR_TYPE_RGBA,
                              bool interlace = false)
{
    return kit::PNGFile(rgba, width, height, colourType, interlace);
}

// The same seed gives the same bytes on every platform, since the standard fixes mt19937's
// sequence. Alpha is random as well, so callers that store a type without alpha must overwrite it.
std::vector<uint8_t> RandomPixels(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> v(size_t(width) * height * 4);
    for (auto& b : v)
        b = uint8_t(random());
    return v;
}

// Rewrites IHDR's width and height and its CRC.
void PatchSize(std::vector<uint8_t>& file, uint32_t width, uint32_t height)
{
    // Writes big-endian, as PNG stores its integers: 30000 (0x7530) becomes 00 00 75 30.
    auto put = [&](size_t at, uint32_t v) {
        file[at] = uint8_t(v >> 24), file[at + 1] = uint8_t(v >> 16), file[at + 2] = uint8_t(v >> 8), file[at + 3] = uint8_t(v);
    };
    // The 8-byte signature, 4-byte chunk length and 4-byte chunk type put the width at byte 16 and
    // the height at byte 20.
    put(16, width);
    put(20, height);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored right after them at 29. With a stale checksum the file would be refused for that, and
    // the size would not be what is tested.
    put(29, uint32_t(crc32(0, file.data() + 12, 17)));
}

// The parameter is a base name from SuiteFiles; the test adds the directory and the extension
// back.
class PngSuite : public testing::TestWithParam<std::string>
{
};

// Every file of the suite against ImageMagick's reading of it in 8-bit RGBA. The engine applies no
// gAMA chunk to the pixels (nor is convert let to); tRNS colours of grey and RGB files come out
// transparent in both; 16-bit channels are rounded to 8 bits. The corrupt files (x*) fail cleanly.
TEST_P(PngSuite, DecodesLikeImageMagick)
{
    const std::string name = GetParam();
    const std::string path = kSuiteDir + "/" + name + ".png";
    std::vector<uint8_t> file = ReadFile(path);
    ASSERT_FALSE(file.empty()) << path;
    int w = 0, h = 0;
    uint8_t* pixels = DecodePNG(file.data(), int(file.size()), &w, &h);
    if (name[0] == 'x')
    {
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        FreeDecodedPNG();
        return;
    }
    ASSERT_NE(pixels, nullptr) << name;
    // Copied out before the free, since the comparison further down still needs the pixels.
    std::vector<uint8_t> mine(pixels, pixels + size_t(w) * h * 4);
    FreeDecodedPNG();

    // 16-bit files are read from convert at 16 bits and rounded to 8 (convert's own reduction
    // truncates); colorspace sRGB stops it turning gAMA 1.0 files into sRGB.
    bool sixteen = name.compare(name.size() - 2, 2, "16") == 0;
    bool ok = false;
    // Asks for raw RGBA on standard output, so the result has no header and its length is width x
    // height x 4 samples, of two bytes each at depth 16.
    std::vector<uint8_t> theirs = RunCommand(Convert() + " '" + path + "' -set colorspace sRGB -depth " +
                                                 (sixteen ? "16" : "8") + " rgba:- 2>/dev/null",
                                             &ok);
    ASSERT_TRUE(ok) << "convert failed on " << name;
    if (sixteen)
    {
        std::vector<uint8_t> reduced(theirs.size() / 2);
        for (size_t i = 0; i < reduced.size(); ++i)
        {
            // The 16-bit samples arrive low byte first.
            unsigned v = theirs[i * 2] | unsigned(theirs[i * 2 + 1]) << 8;
            // Adding half the divisor rounds to nearest. For v = 255 this is (65025 + 32767) /
            // 65535 = 1, where keeping the high byte would give 0. The largest sum, 16744192, fits
            // in 32 bits.
            reduced[i] = uint8_t((v * 255 + 32767) / 65535);
        }
        theirs.swap(reduced);
    }
    // Has to stop the test on a mismatch, because the loop below indexes both buffers by the
    // length of one.
    ASSERT_EQ(mine.size(), theirs.size()) << name << " " << w << "x" << h;
    for (size_t i = 0; i < mine.size(); i += 4)
    {
        // Reports the first differing pixel and leaves the loop, so a wholly wrong image gives one
        // message and not thousands.
        if (memcmp(&mine[i], &theirs[i], 4) != 0)
        {
            size_t px = i / 4;
            ADD_FAILURE() << name << " pixel (" << px % size_t(w) << "," << px / size_t(w) << ") engine " << int(mine[i]) << ","
                          << int(mine[i + 1]) << "," << int(mine[i + 2]) << "," << int(mine[i + 3]) << " convert "
                          << int(theirs[i]) << "," << int(theirs[i + 1]) << "," << int(theirs[i + 2]) << ","
                          << int(theirs[i + 3]);
            break;
        }
    }
}

// The file's base name becomes the test's name. GoogleTest accepts letters, digits and underscores
// there, so a suite file with a dash in its name would break the instantiation.
INSTANTIATE_TEST_SUITE_P(Files, PngSuite, testing::ValuesIn(SuiteFiles()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(PngSuiteLayout, HoldsEveryKindOfFile)
{
    std::vector<std::string> names = SuiteFiles();
    // Colour types 0, 2, 3, 4, 6, interlaced and not, and the corrupt set.
    for (const char* expected : {"basn0g01", "basn0g16", "basi0g02", "basn2c16", "basn3p04", "basi4a16", "basn6a08",
                                 "tbbn0g04", "xc1n0g08", "xs1n0g01"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

// SaveImagePNG's layout (8-bit RGBA, not interlaced) and the other layouts libpng writes come back
// exactly as they went in.
TEST(DecodePNG, RoundTripsWrittenFiles)
{
    struct Case
    {
        int width, height, colourType;
        bool interlace;
    } cases[] = {
        {1, 1, PNG_COLOR_TYPE_RGBA, false}, {37, 11, PNG_COLOR_TYPE_RGBA, false}, {64, 33, PNG_COLOR_TYPE_RGBA, true},
        {13, 17, PNG_COLOR_TYPE_RGB, false}, {9, 9, PNG_COLOR_TYPE_RGB, true},    {20, 3, PNG_COLOR_TYPE_GRAY, false},
    };
    unsigned seed = 1;
    for (const Case& c : cases)
    {
        // A new seed per case keeps one case from passing on pixels left over from another.
        std::vector<uint8_t> rgba = RandomPixels(c.width, c.height, seed++);
        for (size_t i = 0; i < rgba.size(); i += 4)
        {
            // RGB and grey files store no alpha and decode as opaque, so the expected pixels need
            // 255 there.
            if (c.colourType != PNG_COLOR_TYPE_RGBA)
                rgba[i + 3] = 255;
            // A grey file holds one sample a pixel, which comes back in red, green and blue alike;
            // the source must already have the three equal.
            if (c.colourType == PNG_COLOR_TYPE_GRAY)
                rgba[i + 1] = rgba[i + 2] = rgba[i];
        }
        std::vector<uint8_t> file = WritePNG(rgba, c.width, c.height, c.colourType, c.interlace);
        ASSERT_FALSE(file.empty());
        Decoded d = Decode(file);
        ASSERT_TRUE(d.ok) << c.width << "x" << c.height;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_TRUE(d.pixels == rgba) << c.width << "x" << c.height << " type " << c.colourType;
    }
}

TEST(DecodePNG, BadDataFailsCleanly)
{
    // Random pixels hardly compress, so nearly the whole file is image data and the cut at half
    // its length below falls inside it.
    std::vector<uint8_t> good = WritePNG(RandomPixels(40, 40, 7), 40, 40);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)});
    cases.push_back({"shorter than a signature", std::vector<uint8_t>(good.begin(), good.begin() + 5)});
    cases.push_back({"cut in the image data", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))});
    cases.push_back({"not a PNG", std::vector<uint8_t>(64, 0x42)});
    std::vector<uint8_t> huge = good;
    PatchSize(huge, 30000, 30000); // 3.6 GB of pixels promised by a few kilobytes
    cases.push_back({"size the data cannot hold", huge});
    std::vector<uint8_t> wide = good;
    PatchSize(wide, 0x7FFFFFFF, 1);
    cases.push_back({"width beyond libpng's limit", wide});
    for (const Case& c : cases)
    {
        // Starting from 0 shows that the -1 values were written by the decoder.
        int w = 0, h = 0;
        EXPECT_EQ(DecodePNG(c.bytes.data(), int(c.bytes.size()), &w, &h), nullptr) << c.what;
        EXPECT_EQ(w, -1) << c.what;
        EXPECT_EQ(h, -1) << c.what;
        FreeDecodedPNG();
    }
    int w = 0, h = 0;
    EXPECT_EQ(DecodePNG(nullptr, 0, &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    // A failure leaves the decoder usable.
    EXPECT_TRUE(Decode(good).ok);
}

TEST(DecodePNG, HalvesForTheTextureScale)
{
    std::vector<uint8_t> file = WritePNG(RandomPixels(100, 60, 3), 100, 60);
    // One pixel wide: halving would leave a width of 0, so this image must keep its size at scale
    // 2.
    std::vector<uint8_t> thin = WritePNG(RandomPixels(1, 64, 4), 1, 64);
    // The expected sizes follow from halving until the scale is used up, dropping odd remainders.
    // Scale 8 halves three times: 100, 50, 25, 12 and 60, 30, 15, 7. With allow false the scale
    // has no effect.
    struct Case
    {
        float scale;
        bool allow;
        const std::vector<uint8_t>* file;
        int width, height;
    } cases[] = {
        {4, true, &file, 25, 15}, {2, true, &file, 50, 30},  {8, true, &file, 12, 7},
        {1, true, &file, 100, 60}, {4, false, &file, 100, 60}, {2, true, &thin, 1, 64},
    };
    float saved = g_TextureGlobalScale;
    for (const Case& c : cases)
    {
        g_TextureGlobalScale = c.scale;
        Decoded d = Decode(*c.file, c.allow);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.width) << "scale " << c.scale << " allow " << c.allow;
        EXPECT_EQ(d.height, c.height) << "scale " << c.scale << " allow " << c.allow;
    }
    g_TextureGlobalScale = saved;
}

TEST(HalveRGBA, AveragesTwoByTwoAndWorksInPlace)
{
    // One 2 x 2 block: each channel the rounded-down mean.
    uint8_t block[16] = {10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 14, 24, 34, 255};
    uint8_t one[4];
    HalveRGBA(1, 1, one, 2, 2, block);
    // The sum is 47, so the mean 11.75 must give 11. The alpha sum below, 378, no longer fits in a
    // byte and must give 94.
    EXPECT_EQ(one[0], (10 + 11 + 12 + 14) / 4);
    EXPECT_EQ(one[1], (20 + 21 + 22 + 24) / 4);
    EXPECT_EQ(one[3], (40 + 41 + 42 + 255) / 4);

    // Odd sizes: the in-place result equals the result into a separate buffer.
    std::vector<uint8_t> source = RandomPixels(7, 5, 9);
    std::vector<uint8_t> separate(3 * 2 * 4);
    HalveRGBA(3, 2, separate.data(), 7, 5, source.data());
    std::vector<uint8_t> inPlace = source;
    // A front-to-back pass can share the buffer because an output pixel lies at or before the
    // first source pixel it is made from: output 3 is read from source pixel 14 on.
    HalveRGBA(3, 2, inPlace.data(), 7, 5, inPlace.data());
    // Compares the 24 output bytes; the rest of inPlace still holds source bytes and is not looked
    // at.
    EXPECT_TRUE(std::equal(separate.begin(), separate.end(), inPlace.begin()));
    // Output (2, 1) comes from source column (2 * 7 / 3) = 4 and row (1 * 5 / 2) = 2.
    const uint8_t* s = source.data();
    // Red bytes of the source pixels in columns 4 and 5 of rows 2 and 3. In the 3-wide output the
    // result sits at pixel 1 * 3 + 2 = 5.
    int expected = (s[(2 * 7 + 4) * 4] + s[(2 * 7 + 5) * 4] + s[(3 * 7 + 4) * 4] + s[(3 * 7 + 5) * 4]) / 4;
    EXPECT_EQ(separate[(1 * 3 + 2) * 4], expected);
}

TEST(DecodePNG, ANewDecodeReleasesAForgottenOne)
{
    std::vector<uint8_t> file = WritePNG(RandomPixels(8, 8, 5), 8, 8);
    int w, h;
    ASSERT_NE(DecodePNG(file.data(), int(file.size()), &w, &h), nullptr);
    // No FreeDecodedPNG between the two: the sanitizer build reports a leak if the first stays.
    ASSERT_NE(DecodePNG(file.data(), int(file.size()), &w, &h), nullptr);
    FreeDecodedPNG();
    FreeDecodedPNG(); // twice is harmless
}

TEST(GetTextureInfo, ReadsTheHeaderOnly)
{
    std::vector<uint8_t> file = WritePNG(RandomPixels(31, 17, 6), 31, 17);
    GLTexture texture = {};
    // A value the reader must replace, so that the later check can't pass on a field left alone.
    texture.format = 99;
    texture.sourceData = file.data();
    texture.sourceSize = int(file.size());
    ASSERT_TRUE(getTextureInfo(&texture));
    EXPECT_EQ(texture.width, 31);
    EXPECT_EQ(texture.height, 17);
    EXPECT_EQ(texture.format, 6);

    GLTexture untouched = {};
    untouched.width = 5;
    // Long enough to hold a PNG header, so it is the wrong signature that gets it refused.
    std::vector<uint8_t> junk(40, 0x11);
    untouched.sourceData = junk.data();
    untouched.sourceSize = int(junk.size());
    EXPECT_FALSE(getTextureInfo(&untouched));
    untouched.sourceData = file.data();
    // Ends after the width and before the height, so a reader that stored fields as it went would
    // already have changed the width.
    untouched.sourceSize = 20;
    EXPECT_FALSE(getTextureInfo(&untouched));
    untouched.sourceData = nullptr;
    EXPECT_FALSE(getTextureInfo(&untouched));
    // After three refusals the texture still has the values it started with.
    EXPECT_EQ(untouched.width, 5);
    EXPECT_EQ(untouched.format, 0);
}

} // namespace
