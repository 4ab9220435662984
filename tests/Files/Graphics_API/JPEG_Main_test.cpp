/*
 * Feeds JPEG and GIF bytes to ReadJPEG and ReadGIF and compares the RGBA they return with an
 * independent answer: the output of djpeg or ImageMagick, or the palette and indices a file was
 * built from. The wrappers JPEG and GIF pass each result through Take, so the tests hold plain
 * vectors and never a decoder's block. JPEG input comes from cjpeg through MakeJPEG, while most
 * GIF input is assembled byte by byte by MakeGIF from a GifLayout, which lets a test choose odd
 * frames and indices. Tests that expect errors change the globals g_SuppressErrors and
 * g_ErrorRaised and must put them back for the tests that follow.
 */
#include "Files/Graphics_API/JPEG_Main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM_Error.h"
#include "Files/Graphics_API/Image_TestSupport.h"
#include "Platform/MemoryManager.h"

using namespace imagetest;

namespace
{

using Bytes = std::vector<uint8_t>;

struct Image
{
    // Stays false when a decoder returned null; check it before comparing pixels, because two
    // failed images have equal, empty rgba.
    bool ok = false;
    int width = 0, height = 0;
    Bytes rgba;
};

// Takes ownership of p, which must hold width * height * 4 bytes. Null gives a default Image, so
// the sizes are then 0 whatever the decoder left in them.
Image Take(uint8_t* p, int width, int height)
{
    Image image;
    if (p)
    {
        image.ok = true;
        image.width = width;
        image.height = height;
        image.rgba.assign(p, p + size_t(width) * height * 4);
        // Freed here and not in the tests, because a failing ASSERT returns from a test at once
        // and would skip a later release.
        MemoryManager_Free(p);
    }
    return image;
}

Image JPEG(const Bytes& data)
{
    // -1 is no valid size, so pixels returned without a size would fail the tests' size checks.
    int w = -1, h = -1;
    uint8_t* p = ReadJPEG(data.data(), int(data.size()), &w, &h);
    return Take(p, w, h);
}

Image GIF(const Bytes& data)
{
    int w = -1, h = -1;
    uint8_t* p = ReadGIF(data.data(), int(data.size()), &w, &h);
    return Take(p, w, h);
}

// A picture with gradients, edges and flat areas, in RGBA.
Bytes TestPicture(int width, int height)
{
    Bytes rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            // The ramps stop short of 255: with width 61 the last column is 60 * 255 / 61 = 250.
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            // Squares of 8 x 8 alternate between 30 and 200, starting with 30 at the top left. The
            // ImageMagick GIF test recognises the dark squares by the exact value 30.
            p[2] = (x / 8 + y / 8) % 2 ? 200 : 30;
            p[3] = 255;
        }
    return rgba;
}

// P5/P6 as djpeg writes them, to RGBA.
Image ParseNetpbm(const Bytes& file)
{
    Image image;
    // Only the start is made into text: sscanf needs a terminated string, and the header fits well
    // within 64 bytes.
    std::string text(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 64)));
    char kind[3] = {};
    int maxval = 0, consumed = 0;
    // %n is not counted in the result, hence 4. For "P6\n61 47\n255\n" it stores 12, the offset
    // just after the 255.
    if (sscanf(text.c_str(), "%2s %d %d %d%n", kind, &image.width, &image.height, &maxval, &consumed) != 4)
        return image;
    int channels = kind[1] == '5' ? 1 : 3;
    // Exactly one whitespace byte separates the header from the samples, so in that example they
    // start at 13. Skipping more could swallow a sample that looks like a space.
    size_t start = size_t(consumed) + 1, count = size_t(image.width) * image.height;
    // A short file returns with ok false, although width and height are already filled in.
    if (file.size() < start + count * channels)
        return image;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* p = &file[start + i * channels];
        image.rgba.insert(image.rgba.end(), {p[0], p[channels == 1 ? 0 : 1], p[channels == 1 ? 0 : 2], 255});
    }
    image.ok = true;
    return image;
}

// The default 61 x 47 is a multiple of neither 8 nor 16, so the last blocks in each direction are
// only partly used. The input file in dir is overwritten by each call.
Bytes MakeJPEG(ScratchDir& dir, const std::string& cjpegOptions, int channels, int width = 61, int height = 47)
{
    WriteNetpbm(dir / "in.pnm", TestPicture(width, height), width, height, channels);
    bool ok = false;
    Bytes jpeg = RunCommand("cjpeg " + cjpegOptions + " '" + dir / "in.pnm" + "'", &ok);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a failure the caller still gets whatever cjpeg wrote.
    EXPECT_TRUE(ok) << "cjpeg " << cjpegOptions;
    return jpeg;
}

// libjpeg's own command-line decoder with its default settings, which ReadJPEG shares.
Image Djpeg(ScratchDir& dir, const Bytes& jpeg)
{
    WriteFile(dir / "x.jpg", jpeg);
    bool ok = false;
    Bytes out = RunCommand("djpeg -pnm '" + dir / "x.jpg" + "' 2>/dev/null", &ok);
    // A nonzero exit gives an Image with ok false, even if djpeg had already written some pixels.
    return ok ? ParseNetpbm(out) : Image();
}

TEST(ReadJPEG, DecodesLikeDjpeg)
{
    ScratchDir dir;
    // Between them the options cover subsampled and full-size chroma, progressive scans, restart
    // markers, and single-component files from both colour and grey sources.
    struct Case
    {
        const char* options;
        int channels;
    } cases[] = {
        {"-quality 90", 3},
        {"-quality 75 -sample 2x2", 3},
        {"-quality 100 -sample 1x1 -progressive", 3},
        {"-quality 80 -restart 2", 3},
        {"-grayscale -quality 85", 3},
        {"-quality 70", 1}, // a grey source: one component
    };
    for (const Case& c : cases)
    {
        Bytes jpeg = MakeJPEG(dir, c.options, c.channels);
        Image mine = JPEG(jpeg);
        Image theirs = Djpeg(dir, jpeg);
        ASSERT_TRUE(mine.ok) << c.options;
        ASSERT_TRUE(theirs.ok) << c.options;
        EXPECT_EQ(mine.width, 61);
        EXPECT_EQ(mine.height, 47);
        // The match must be exact, not merely close. Comparing inside EXPECT_TRUE makes a failure
        // print the options and not two whole images.
        EXPECT_TRUE(mine.rgba == theirs.rgba) << c.options;
    }
}

TEST(ReadJPEG, GreyImagesComeOutOpaqueGrey)
{
    ScratchDir dir;
    Image grey = JPEG(MakeJPEG(dir, "-grayscale", 3));
    ASSERT_TRUE(grey.ok);
    // Gathered into one flag, so a wrong decoder gives one failure and not one per pixel.
    bool allGrey = true;
    for (size_t i = 0; i < grey.rgba.size(); i += 4)
        allGrey &= grey.rgba[i] == grey.rgba[i + 1] && grey.rgba[i] == grey.rgba[i + 2] && grey.rgba[i + 3] == 255;
    EXPECT_TRUE(allGrey);
}

TEST(ReadJPEG, FourComponentsPassThrough)
{
    // A CMYK JPEG from ImageMagick: libjpeg hands back the four stored bytes (Adobe files store them
    // inverted), and so does the decoder, alpha byte included.
    ScratchDir dir;
    WriteNetpbm(dir / "in.ppm", TestPicture(16, 16), 16, 16, 3);
    bool ok = false;
    RunCommand(Convert() + " '" + dir / "in.ppm" + "' -colorspace CMYK -quality 100 '" + dir / "cmyk.jpg" + "'", &ok);
    ASSERT_TRUE(ok);
    Bytes jpeg = ReadFile(dir / "cmyk.jpg");
    Image mine = JPEG(jpeg);
    ASSERT_TRUE(mine.ok);
    Bytes cmyk = RunCommand(Convert() + " '" + dir / "cmyk.jpg" + "' -depth 8 cmyk:-", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(cmyk.size(), mine.rgba.size());
    int worst = 0;
    // ImageMagick writes the ink values the right way round, so they are inverted before
    // comparing: a stored 55 reads there as 200, and 255 - 200 = 55. A difference of 1 per byte is
    // tolerated.
    for (size_t i = 0; i < cmyk.size(); ++i)
        worst = std::max(worst, std::abs(int(mine.rgba[i]) - (255 - int(cmyk[i]))));
    EXPECT_LE(worst, 1);
}

TEST(ReadJPEG, TruncatedDataEnds)
{
    ScratchDir dir;
    for (const char* options : {"-quality 90", "-progressive"})
    {
        Bytes jpeg = MakeJPEG(dir, options, 3, 64, 64);
        Image whole = JPEG(jpeg);
        ASSERT_TRUE(whole.ok);

        // Cut in the scan of a baseline file: the image comes back at its size, the rows before
        // the cut intact.
        if (std::string(options) == "-quality 90")
        {
            Bytes part(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
            Image cut = JPEG(part);
            ASSERT_TRUE(cut.ok);
            EXPECT_EQ(cut.width, 64);
            EXPECT_EQ(cut.height, 64);
            // Compares 64 * 8 * 4 = 2048 bytes, the first eight rows. Rows further down may lie
            // beyond the cut and are not compared.
            EXPECT_TRUE(std::equal(whole.rgba.begin(), whole.rgba.begin() + 64 * 8 * 4, cut.rgba.begin()));
        }

        // Every cut: an image of the right size, nothing, or a reported error; never a hang or a
        // read past the data (the sanitizer build watches).
        bool saved = g_SuppressErrors;
        // Without this, a cut that raises an error would throw out of the loop and leak the exact
        // block.
        g_SuppressErrors = true;
        for (size_t length = 0; length < jpeg.size(); length += 7)
        {
            Bytes part(jpeg.begin(), jpeg.begin() + long(length));
            // Copied into an exact-size block so ASan sees any read past it.
            uint8_t* exact = static_cast<uint8_t*>(MemoryManager_Alloc(length ? length : 1, __FILE__, __LINE__, false));
            // An empty vector may have a null data(), which memcpy must not be given even for zero
            // bytes.
            if (length)
                memcpy(exact, part.data(), length);
            int w = -1, h = -1;
            uint8_t* p = ReadJPEG(exact, int(length), &w, &h);
            Image got = Take(p, w, h);
            MemoryManager_Free(exact);
            // Null is an accepted answer for a cut file; only an image that does come back has its
            // size checked.
            if (got.ok)
            {
                // EXPECT keeps the loop going; an ASSERT would return with errors still suppressed
                // for later tests.
                EXPECT_EQ(got.width, 64) << length;
                EXPECT_EQ(got.height, 64) << length;
            }
        }
        g_SuppressErrors = saved;
    }
}

TEST(ReadJPEG, ErrorsAreReportedAfterTheDecoderIsReleased)
{
    // A JPEG must begin with FF D8, so a run of 0x42 fails at the first marker.
    Bytes junk(100, 0x42);
    try
    {
        JPEG(junk);
        ADD_FAILURE() << "no error reported";
    }
    catch (const ZVLCXException& e)
    {
        EXPECT_NE(std::string(e.Text()).find("Not a JPEG"), std::string::npos) << e.Text();
    }
    // Suppressed, the report returns and the decoder answers null.
    bool saved = g_SuppressErrors;
    g_SuppressErrors = true;
    // Cleared first so that the check below proves this call raised the error, and not the one
    // that threw above.
    g_ErrorRaised = false;
    EXPECT_FALSE(JPEG(junk).ok);
    EXPECT_TRUE(g_ErrorRaised);
    g_SuppressErrors = saved;
    g_ErrorRaised = false;
}

TEST(ReadJPEG, SizeTheDataCannotHoldIsRefused)
{
    ScratchDir dir;
    Bytes jpeg = MakeJPEG(dir, "-quality 50", 3, 16, 16);
    // The frame header (SOF0): FF C0, length, precision, height, width.
    size_t sof = 0;
    // Starts after the two-byte start marker and stops early enough that sof + 8, the last byte
    // patched below, is inside the file. It also means that 0 can stand for "not found".
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
        {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // Sizes are stored high byte first: 0xEA60 is 60000. As RGBA that would be 60000 * 60000 * 4,
    // or 14.4 billion bytes, from a scan that holds only 16 x 16 pixels.
    jpeg[sof + 5] = 0xEA, jpeg[sof + 6] = 0x60; // 60000
    jpeg[sof + 7] = 0xEA, jpeg[sof + 8] = 0x60;
    // Errors are not suppressed here, so the refusal has to be a plain null: a thrown report would
    // fail the test.
    EXPECT_FALSE(JPEG(jpeg).ok);
    EXPECT_FALSE(JPEG({}).ok);
}

// ---- GIF ----

struct GifLayout
{
    int screenWidth = 0, screenHeight = 0;
    std::vector<std::array<uint8_t, 3>> globalMap; // empty: none
    // The frame's place on the screen; it may reach past the screen's edges.
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::array<uint8_t, 3>> localMap;
    // Changes only the order in which MakeGIF stores the rows; raster stays top first either way.
    bool interlace = false;
    // -1 leaves out the graphics-control block altogether, and transparentFlag then has no effect.
    int transparent = -1;
    bool transparentFlag = true;
    Bytes raster; // width x height indices, rows top first
};

// Sets only the screen and global map. The caller must still set the frame size and fill raster
// with width * height indices before MakeGIF reads it.
GifLayout Layout(int screenWidth, int screenHeight, std::vector<std::array<uint8_t, 3>> globalMap)
{
    GifLayout s;
    s.screenWidth = screenWidth;
    s.screenHeight = screenHeight;
    s.globalMap = std::move(globalMap);
    return s;
}

// Low byte first, as GIF stores its numbers: 300 becomes 2C 01. Bits above 16 are dropped.
void Put16(Bytes& b, int v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Colour tables are written padded to a power of two; returns the size field.
int PutMap(Bytes& b, const std::vector<std::array<uint8_t, 3>>& map, bool write)
{
    int bits = 0;
    // A size field of bits means 2 << bits entries, so 16 colours give 3, and 5 colours give 2
    // with three black entries as padding. An empty map would also give 0, so callers test for
    // that themselves.
    while ((2 << bits) < int(map.size()))
        ++bits;
    // The size field comes before the table in the file, so MakeGIF calls once with write false to
    // learn it and again to append the colours.
    if (write)
        for (int i = 0; i < (2 << bits); ++i)
        {
            std::array<uint8_t, 3> c = i < int(map.size()) ? map[size_t(i)] : std::array<uint8_t, 3>{0, 0, 0};
            b.insert(b.end(), c.begin(), c.end());
        }
    return bits;
}

// A GIF with an 8-bit LZW stream that never builds long strings: a clear code every 200 pixels
// keeps the codes 9 bits wide.
Bytes MakeGIF(const GifLayout& s)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(b, s.screenWidth);
    Put16(b, s.screenHeight);
    // 0x80 announces a global map and the low three bits hold its size field: 16 colours give
    // 0xF3.
    b.push_back(s.globalMap.empty() ? 0x70 : uint8_t(0xF0 | PutMap(b, s.globalMap, false)));
    b.push_back(0), b.push_back(0);
    if (!s.globalMap.empty())
        PutMap(b, s.globalMap, true);
    // Four payload bytes: the flags, a two-byte delay and the transparent index. The final 0 ends
    // the block.
    if (s.transparent >= 0)
        b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(s.transparentFlag ? 1 : 0), 0, 0, uint8_t(s.transparent), 0});
    b.push_back(0x2C);
    Put16(b, s.left), Put16(b, s.top), Put16(b, s.width), Put16(b, s.height);
    uint8_t packed = s.interlace ? 0x40 : 0;
    if (!s.localMap.empty())
        packed |= uint8_t(0x80 | PutMap(b, s.localMap, false));
    b.push_back(packed);
    if (!s.localMap.empty())
        PutMap(b, s.localMap, true);

    // Rows in stored order.
    std::vector<int> order;
    if (s.interlace)
    {
        // For 9 rows the stored order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7.
        const int offsets[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = offsets[pass]; y < s.height; y += steps[pass])
                order.push_back(y);
    }
    else
        for (int y = 0; y < s.height; ++y)
            order.push_back(y);
    std::vector<int> codes;
    int n = 0;
    for (int y : order)
        for (int x = 0; x < s.width; ++x, ++n)
        {
            // After a clear the decoder adds a string for each code but the first, from 258 on.
            // 200 pixels take it to 456, below the 512 at which codes would grow to 10 bits. The
            // first clear comes before pixel 0.
            if (n % 200 == 0)
                codes.push_back(256);
            codes.push_back(s.raster[size_t(y) * s.width + x]);
        }
    codes.push_back(257);
    Bytes packedCodes;
    uint32_t acc = 0;
    int bits = 0;
    for (int code : codes)
    {
        // Codes are packed from the low bit up. 256 then 1 gives the bytes 00 and 03, with two
        // bits left over. At most 7 bits wait here, so acc never holds more than 16.
        acc |= uint32_t(code) << bits;
        bits += 9;
        while (bits >= 8)
            packedCodes.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
    }
    // The last bits go out in a byte of their own, filled up with zeros.
    if (bits)
        packedCodes.push_back(uint8_t(acc));
    // The minimum code size is 8 whatever the palette, which fixes clear at 256 and end at 257 and
    // lets a raster hold indices its map lacks.
    b.push_back(8);
    for (size_t i = 0; i < packedCodes.size(); i += 255)
    {
        // A data block's length is one byte, so 600 bytes go out as 255, 255 and 90. The zero
        // pushed after the loop ends the chain.
        size_t len = std::min<size_t>(255, packedCodes.size() - i);
        b.push_back(uint8_t(len));
        b.insert(b.end(), packedCodes.begin() + long(i), packedCodes.begin() + long(i + len));
    }
    b.push_back(0);
    b.push_back(0x3B);
    return b;
}

// For the sizes used here, up to 16, no entry is black, so a black pixel cannot be mistaken for a
// map colour.
std::vector<std::array<uint8_t, 3>> Palette(int n)
{
    std::vector<std::array<uint8_t, 3>> map;
    for (int i = 0; i < n; ++i)
        map.push_back({uint8_t(i * 7 + 1), uint8_t(i * 13 + 2), uint8_t(255 - i)});
    return map;
}

TEST(ReadGIF, TransparentIndexGivesAlphaZeroExactlyThere)
{
    GifLayout s = Layout(12, 9, Palette(16));
    s.width = 12, s.height = 9, s.transparent = 5;
    // 7 and 16 share no factor, so every run of 16 pixels uses each index once, the transparent 5
    // included.
    for (int i = 0; i < 12 * 9; ++i)
        s.raster.push_back(uint8_t((i * 7) % 16));
    for (bool interlace : {false, true})
    {
        s.interlace = interlace;
        Image g = GIF(MakeGIF(s));
        ASSERT_TRUE(g.ok);
        ASSERT_EQ(g.width, 12);
        ASSERT_EQ(g.height, 9);
        for (int i = 0; i < 12 * 9; ++i)
        {
            int index = s.raster[size_t(i)];
            const uint8_t* p = &g.rgba[size_t(i) * 4];
            // Colour is checked under transparent pixels too: index 5 must keep its entry (36, 67,
            // 250) and differ only in alpha.
            EXPECT_EQ(p[0], s.globalMap[size_t(index)][0]) << i;
            EXPECT_EQ(p[1], s.globalMap[size_t(index)][1]) << i;
            EXPECT_EQ(p[2], s.globalMap[size_t(index)][2]) << i;
            EXPECT_EQ(p[3], index == 5 ? 0 : 255) << i << " interlace " << interlace;
        }
    }
    // A graphics-control block without the transparency flag makes nothing transparent.
    s.transparentFlag = false;
    // interlace is still true from the loop's last round, so this file is interlaced as well.
    Image opaque = GIF(MakeGIF(s));
    ASSERT_TRUE(opaque.ok);
    for (size_t i = 3; i < opaque.rgba.size(); i += 4)
        ASSERT_EQ(opaque.rgba[i], 255);
}

TEST(ReadGIF, FrameSmallerThanTheScreenSitsInPlace)
{
    // The second frame would end at column 14 and row 11 of a 10 x 8 screen, so only its top left
    // 2 x 2 pixels show.
    struct Case
    {
        const char* what;
        int left, top, width, height;
    } cases[] = {
        {"inside", 3, 2, 5, 4},
        {"reaching past the right and bottom", 8, 6, 6, 5},
        {"whole screen", 0, 0, 10, 8},
    };
    for (const Case& c : cases)
    {
        GifLayout s = Layout(10, 8, {});
        s.localMap = Palette(4);
        s.left = c.left, s.top = c.top, s.width = c.width, s.height = c.height;
        for (int i = 0; i < c.width * c.height; ++i)
            s.raster.push_back(uint8_t(i % 4));
        Image g = GIF(MakeGIF(s));
        ASSERT_TRUE(g.ok) << c.what;
        ASSERT_EQ(g.width, 10);
        ASSERT_EQ(g.height, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
            {
                const uint8_t* p = &g.rgba[(size_t(y) * 10 + x) * 4];
                // Screen position to frame position. In the clipped case (9, 7) becomes (1, 1),
                // which is raster[1 * 6 + 1]: rows still advance by the full frame width, not the
                // visible part.
                int fx = x - c.left, fy = y - c.top;
                if (fx >= 0 && fy >= 0 && fx < c.width && fy < c.height)
                {
                    // inside the frame
                    int index = s.raster[size_t(fy) * c.width + fx];
                    EXPECT_EQ(p[0], s.localMap[size_t(index)][0]) << c.what << " " << x << "," << y;
                    EXPECT_EQ(p[3], 255) << c.what;
                }
                else
                {
                    // The OR is 0 only if all four bytes are, so the screen around the frame must
                    // be transparent black.
                    EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << c.what << " " << x << "," << y;
                }
            }
    }
}

TEST(ReadGIF, IndicesBeyondTheMapAndMissingMaps)
{
    GifLayout s = Layout(4, 1, Palette(2));
    s.width = 4, s.height = 1;
    // Two colours need no padding, so 2 and 200 both lie outside the table as written.
    s.raster = {0, 1, 2, 200};
    Image g = GIF(MakeGIF(s));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.rgba[0], s.globalMap[0][0]);
    EXPECT_EQ(g.rgba[4], s.globalMap[1][0]);
    // No entry: opaque black.
    for (int i : {2, 3})
    {
        EXPECT_EQ(g.rgba[size_t(i) * 4] | g.rgba[size_t(i) * 4 + 1] | g.rgba[size_t(i) * 4 + 2], 0);
        EXPECT_EQ(g.rgba[size_t(i) * 4 + 3], 255);
    }

    // Neither a local nor a global map: the cleared screen.
    GifLayout none = Layout(3, 2, {});
    none.width = 3, none.height = 2;
    none.raster = {1, 2, 3, 4, 5, 6};
    Image blank = GIF(MakeGIF(none));
    ASSERT_TRUE(blank.ok);
    // A missing map is not a failure: the decoder succeeds and returns the screen fully
    // transparent.
    EXPECT_EQ(blank.rgba, Bytes(3 * 2 * 4, 0));
}

TEST(ReadGIF, BadFilesFailCleanly)
{
    GifLayout s = Layout(8, 8, Palette(4));
    s.width = 8, s.height = 8;
    s.raster.assign(64, 1);
    Bytes good = MakeGIF(s);
    // Shows the undamaged file decodes, so the failures below come from the damage done to each
    // copy.
    ASSERT_TRUE(GIF(good).ok);

    Bytes noImage = good;
    // 6 signature bytes and 7 screen bytes, then 4 colours of 3 bytes.
    noImage.resize(13 + 12); // header and map, then the trailer
    noImage.push_back(0x3B);
    Bytes hugeScreen = good;
    // Bytes 6 to 9 are the screen's width and height, which become 65535 each.
    hugeScreen[6] = hugeScreen[7] = hugeScreen[8] = hugeScreen[9] = 0xFF;
    GifLayout bigFrame = s;
    bigFrame.screenWidth = 8;
    Bytes hugeFrame = MakeGIF(bigFrame);
    size_t desc = 13 + 12; // image descriptor after the map
    ASSERT_EQ(hugeFrame[desc], 0x2C);
    // The separator, left and top take five bytes, so these four are the frame's width and height.
    hugeFrame[desc + 5] = hugeFrame[desc + 6] = hugeFrame[desc + 7] = hugeFrame[desc + 8] = 0xFF;
    // The raster cut leaves a block that announces 75 bytes with only 57 behind it. The header cut
    // at 9 bytes falls in the middle of the screen height.
    struct Case
    {
        const char* what;
        Bytes data;
    } cases[] = {
        {"not a GIF", Bytes(40, 'Z')},
        {"no image", noImage},
        {"cut in the raster", Bytes(good.begin(), good.end() - 20)},
        {"cut in the header", Bytes(good.begin(), good.begin() + 9)},
        {"screen size the data cannot hold", hugeScreen},
        {"frame size the data cannot hold", hugeFrame},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(GIF(c.data).ok) << c.what;
    EXPECT_FALSE(GIF({}).ok);
}

// Files from Debian's tools: ImageMagick's convert, and gifsicle for a frame placed on a larger
// screen, read back against ImageMagick.
TEST(ReadGIF, FilesFromTheToolsMatchImageMagick)
{
    ScratchDir dir;
    Bytes picture = TestPicture(23, 19);
    // Transparent where the checker is dark.
    for (size_t i = 0; i < picture.size(); i += 4)
        picture[i + 3] = picture[i + 2] == 30 ? 0 : 255;
    // Four channels select the P7 form, which keeps the alpha just set.
    WriteNetpbm(dir / "in.pam", picture, 23, 19, 4);
    bool ok = false;
    RunCommand(Convert() + " '" + dir / "in.pam" + "' -colors 32 '" + dir / "a.gif" + "'", &ok);
    ASSERT_TRUE(ok);
    RunCommand(Convert() + " '" + dir / "in.pam" + "' -alpha off -colors 64 -interlace GIF '" + dir / "b.gif" + "'", &ok);
    ASSERT_TRUE(ok);
    for (const char* name : {"a.gif", "b.gif"})
    {
        Image mine = GIF(ReadFile(dir / name));
        ASSERT_TRUE(mine.ok) << name;
        // Reducing to 32 or 64 colours changes the picture, so the reference is ImageMagick's own
        // reading of the same GIF. [0] picks its first image.
        Bytes theirs = RunCommand(Convert() + " '" + dir / name + "[0]' -depth 8 rgba:-", &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(mine.rgba.size(), theirs.size()) << name;
        for (size_t i = 0; i < theirs.size(); i += 4)
        {
            ASSERT_EQ(mine.rgba[i + 3], theirs[i + 3]) << name << " pixel " << i / 4;
            if (theirs[i + 3]) // colour under transparent pixels is not part of the picture
            {
                ASSERT_EQ(0, memcmp(&mine.rgba[i], &theirs[i], 3)) << name << " pixel " << i / 4;
            }
        }
    }
    // The first file's alpha is the source's.
    Image a = GIF(ReadFile(dir / "a.gif"));
    // Only alpha can be compared with the source, because the colours were reduced.
    for (size_t i = 3; i < picture.size(); i += 4)
        ASSERT_EQ(a.rgba[i], picture[i]) << i / 4;

    // gifsicle puts the frame at (5, 3) on a 40 x 30 screen.
    RunCommand("gifsicle --no-warnings --logical-screen 40x30 --position 5,3 '" + dir / "b.gif" + "' -o '" + dir / "c.gif" + "'", &ok);
    ASSERT_TRUE(ok);
    Image placed = GIF(ReadFile(dir / "c.gif"));
    ASSERT_TRUE(placed.ok);
    ASSERT_EQ(placed.width, 40);
    ASSERT_EQ(placed.height, 30);
    // The same file before gifsicle moved its frame, decoded as the reference for the placed
    // pixels.
    Image frame = GIF(ReadFile(dir / "b.gif"));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
        {
            const uint8_t* p = &placed.rgba[(size_t(y) * 40 + x) * 4];
            // The 23 x 19 frame covers columns 5 to 27 and rows 3 to 21.
            bool inside = x >= 5 && y >= 3 && x < 5 + 23 && y < 3 + 19;
            if (inside)
            {
                ASSERT_EQ(0, memcmp(p, &frame.rgba[(size_t(y - 3) * 23 + (x - 5)) * 4], 4)) << x << "," << y;
            }
            else
            {
                ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
            }
        }
}

} // namespace
