#include "Files/Graphics/Graphics_Bitmap32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

namespace
{

// A bitmap holding exactly these words (through a 32-bit TBitmap, alpha kept).
void Fill(CBitmap32& b, int width, int height, const std::vector<uint32_t>& words, bool removeBackground = false,
          bool smoothEdges = false)
{
    std::unique_ptr<IBitmapLoader> loader(
        BitmapLoader_New(reinterpret_cast<const uint8_t*>(words.data()), width, height));
    std::unique_ptr<IBitmap> frame(loader->GetFrame(0));
    b.InitFromIBitmap(frame.get(), removeBackground, smoothEdges, true);
}

std::vector<uint32_t> Words(const CBitmap32& b)
{
    return std::vector<uint32_t>(b.GetPixels(), b.GetPixels() + size_t(b.GetWidth()) * b.GetHeight());
}

std::vector<uint32_t> Alphas(const CBitmap32& b)
{
    std::vector<uint32_t> a;
    for (uint32_t w : Words(b))
        a.push_back(w >> 24);
    return a;
}

std::vector<float> Box(const CBitmap32& b)
{
    float* box = b.GetBoundingBox();
    std::vector<float> v(box, box + 4);
    MemoryManager_Free(box);
    return v;
}

const uint32_t M = 0xFFFF00FF; // magenta, opaque
const uint32_t A = 0xFF102030, B = 0xFF405060, C = 0xFF708090;

TEST(CBitmap32, InitBlank)
{
    CBitmap32 b;
    b.InitBlank(0, 3, 0x00332211); // script colour: red 0x11 in the low byte
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetHeight(), 3);
    int32_t length = 0;
    ASSERT_NE(b.GetPixels(&length), nullptr);
    EXPECT_EQ(length, 12);
    for (uint32_t w : Words(b))
        EXPECT_EQ(w, 0xFF112233u);
}

TEST(CBitmap32, RemoveBackgroundKeysOnTheBottomLeftColour)
{
    // Magenta at the bottom left: every magenta pixel goes transparent and takes the colour of its
    // first opaque neighbour, looking left, right, above, below.
    CBitmap32 b;
    Fill(b, 4, 3,
         {A, M, B, M,  //
          M, M, C, A,  //
          M, B, M, M}, //
         true);
    ASSERT_TRUE(b.IsValid());
    std::vector<uint32_t> expected = {
        A, A & 0xFFFFFF, B, B & 0xFFFFFF, // (1,0): left is A; (3,0): left is B
        A & 0xFFFFFF, C & 0xFFFFFF, C, A, // (0,1): above is A; (1,1): right is C
        B & 0xFFFFFF, B, B & 0xFFFFFF, A & 0xFFFFFF, // (0,2): right is B; (3,2): above is A
    };
    EXPECT_EQ(Words(b), expected);

    // A transparent pixel with no opaque neighbour keeps the key colour.
    CBitmap32 all;
    Fill(all, 2, 2, {M, M, M, M}, true);
    for (uint32_t w : Words(all))
        EXPECT_EQ(w, 0x00FF00FFu);
}

TEST(CBitmap32, SmoothEdges)
{
    const uint32_t K = 0xFF00FF00; // key
    std::vector<uint32_t> words = {A, A, A, A, //
                                   A, K, A, A, //
                                   A, A, A, A, //
                                   K, A, A, A};
    // Smoothing alone does nothing.
    CBitmap32 plain;
    Fill(plain, 4, 4, words, false, true);
    EXPECT_EQ(Words(plain), words);

    // After background removal every transparent pixel takes 0x20 from each neighbour that has at
    // least that much, so (0,2) and (1,2), next to both, lose it twice.
    CBitmap32 b;
    Fill(b, 4, 4, words, true, true);
    std::vector<uint32_t> expected = {223, 223, 223, 255, //
                                      223, 0, 223, 255,   //
                                      191, 191, 223, 255, //
                                      0, 223, 255, 255};
    EXPECT_EQ(Alphas(b), expected);

    // Alpha below 0x20 is left as it is; a pixel is never pushed below zero.
    CBitmap32 faint;
    Fill(faint, 3, 1, {0x10FFFFFF, 0x0000FF00, 0x25FFFFFF}, false);
    faint.SmoothEdges();
    EXPECT_EQ(Alphas(faint), (std::vector<uint32_t>{0x10, 0x00, 0x05}));
}

TEST(CBitmap32, Resize)
{
    std::vector<uint32_t> words(16);
    for (int i = 0; i < 16; ++i)
        words[size_t(i)] = 0xFF000000u | uint32_t(i);
    CBitmap32 b;
    Fill(b, 4, 4, words);
    b.Resize(2, 2);
    EXPECT_EQ(b.GetWidth(), 2);
    int32_t length = 0;
    b.GetPixels(&length);
    EXPECT_EQ(length, 16);
    // Source pixels (0,0), (2,0), (0,2), (2,2).
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF000000, 0xFF000002, 0xFF000008, 0xFF00000A}));

    CBitmap32 up;
    Fill(up, 2, 1, {A, B});
    up.Resize(5, 2);
    EXPECT_EQ(Words(up), (std::vector<uint32_t>{A, A, A, B, B, A, A, A, B, B}));

    // Same size, bad sizes and invalid bitmaps are left alone.
    up.Resize(5, 2);
    up.Resize(0, 4);
    EXPECT_EQ(up.GetWidth(), 5);
    CBitmap32 invalid;
    invalid.Resize(3, 3);
    EXPECT_FALSE(invalid.IsValid());
}

TEST(CBitmap32, BoundingBox)
{
    CBitmap32 clear;
    Fill(clear, 10, 10, std::vector<uint32_t>(100, 0x00FFFFFF));
    EXPECT_EQ(Box(clear), (std::vector<float>{9, 9, 0, 0}));

    std::vector<uint32_t> words(100, 0x00FFFFFF);
    words[3 * 10 + 2] = 0x01000000; // alpha 1 counts
    words[5 * 10 + 7] = A;
    CBitmap32 some;
    Fill(some, 10, 10, words);
    EXPECT_EQ(Box(some), (std::vector<float>{2, 3, 7, 5}));

    CBitmap32 invalid;
    EXPECT_EQ(Box(invalid), (std::vector<float>{0, 0, 0, 0}));
}

TEST(CBitmap32, ApplyAlphaFromBrightness)
{
    CBitmap32 b;
    Fill(b, 3, 1, {0xFF112233, 0x40112233, 0xFF112233});
    CBitmap32 mask;
    // Brightness (b0 + b1 + b2) / 3: bytes 0x00, 0xC8, 0x64 give 100; white 255.
    Fill(mask, 2, 2, {0xFF64C800, 0xFFFFFFFF, 0, 0});
    b.ApplyAlphaFrom(mask);
    // Only the common area (2 x 1) changes; alpha only ever goes down.
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0x64112233, 0x40112233, 0xFF112233}));
}

TEST(CBitmap32, RegionsAndCopies)
{
    std::vector<uint32_t> words(12);
    for (int i = 0; i < 12; ++i)
        words[size_t(i)] = 0xFF000000u | uint32_t(i);
    CBitmap32 b;
    Fill(b, 4, 3, words);

    CBitmap32 r;
    r.InitFromRegion(b, 1, 1, 2, 2);
    ASSERT_TRUE(r.IsValid());
    EXPECT_EQ(Words(r), (std::vector<uint32_t>{0xFF000005, 0xFF000006, 0xFF000009, 0xFF00000A}));

    struct Case
    {
        int x, y, w, h;
    } bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {3, 0, 2, 1}, {0, 2, 1, 2}, {0, 0, 0, 1}};
    for (const Case& c : bad)
    {
        CBitmap32 out;
        out.InitFromRegion(b, c.x, c.y, c.w, c.h);
        EXPECT_FALSE(out.IsValid()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    CBitmap32 invalid, fromInvalid;
    fromInvalid.InitFromRegion(invalid, 0, 0, 1, 1);
    EXPECT_FALSE(fromInvalid.IsValid());

    // A region of itself.
    r.InitFromRegion(r, 1, 0, 1, 2);
    EXPECT_EQ(Words(r), (std::vector<uint32_t>{0xFF000006, 0xFF00000A}));

    CBitmap32 copy(b);
    EXPECT_EQ(Words(copy), words);
    EXPECT_NE(copy.GetPixels(), b.GetPixels());
    CBitmap32 copyOfInvalid(invalid);
    EXPECT_FALSE(copyOfInvalid.IsValid());
}

TEST(CBitmap32, FromIBitmapFormats)
{
    // 24-bit: bytes b0, b1, b2 become b0 | b1 << 8 | b2 << 16, opaque.
    TBitmap rgb;
    rgb.SetFormat(6);
    rgb.SetWidth(2);
    rgb.SetHeight(2);
    uint8_t* base = nullptr;
    rgb.Lock(0, &base, nullptr, nullptr);
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    memcpy(base, bytes, 12);
    for (bool keepAlpha : {false, true})
    {
        CBitmap32 b;
        b.InitFromIBitmap(&rgb, false, false, keepAlpha);
        ASSERT_TRUE(b.IsValid());
        EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}));
    }

    // 32-bit: converted opaque, or copied with its alpha.
    CBitmap32 converted, copied;
    std::unique_ptr<IBitmapLoader> loader(BitmapLoader_New(reinterpret_cast<const uint8_t*>(bytes), 3, 1));
    std::unique_ptr<IBitmap> frame(loader->GetFrame(0));
    converted.InitFromIBitmap(frame.get(), false, false, false);
    copied.InitFromIBitmap(frame.get(), false, false, true);
    EXPECT_EQ(Words(converted), (std::vector<uint32_t>{0xFF030201, 0xFF070605, 0xFF0B0A09}));
    EXPECT_EQ(Words(copied), (std::vector<uint32_t>{0x04030201, 0x08070605, 0x0C0B0A09}));

    // Other formats give an invalid bitmap, and so does nothing at all.
    TBitmap grey;
    grey.SetFormat(3);
    grey.SetWidth(4);
    grey.SetHeight(4);
    CBitmap32 g;
    g.InitFromIBitmap(&grey, false, false, true);
    EXPECT_FALSE(g.IsValid());
    g.InitFromIBitmap(nullptr, false, false, false);
    EXPECT_FALSE(g.IsValid());
}

TEST(CBitmap32, ToTBitmapKeepsTheBytes)
{
    CBitmap32 b;
    Fill(b, 3, 2, {A, B, C, M, 0x00123456, 0x7F000000});
    std::unique_ptr<TBitmap> t(b.ToTBitmap());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetFormat(), 7);
    EXPECT_EQ(t->GetWidth(), 3);
    EXPECT_EQ(t->GetHeight(), 2);
    uint8_t* row = nullptr;
    ASSERT_TRUE(t->Lock(1, nullptr, &row, nullptr));
    uint32_t second[3];
    memcpy(second, row, 12);
    EXPECT_EQ(second[0], M);
    EXPECT_EQ(second[2], 0x7F000000u);
    CBitmap32 invalid;
    EXPECT_EQ(invalid.ToTBitmap(), nullptr);
}

// Colour words of gradient images hold red in bits 16-23 and blue in the low byte.
uint32_t Red(uint32_t word)
{
    return word >> 16 & 0xFF;
}

TEST(CBitmap32, Shapes)
{
    const uint32_t black = 0, red = 200; // script colours, red in the low byte
    CBitmap32 b;

    // Shape 0: t = x / width, so colour 2 is never fully reached.
    b.InitShape(4, 2, black, red, 0);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF000000, 0xFF320000, 0xFF640000, 0xFF960000, //
                                               0xFF000000, 0xFF320000, 0xFF640000, 0xFF960000}));
    // Shape 1: one colour per row.
    b.InitShape(2, 4, black, red, 1);
    EXPECT_EQ(Red(Words(b)[0]), 0u);
    EXPECT_EQ(Red(Words(b)[2]), 50u);
    EXPECT_EQ(Red(Words(b)[7]), 150u);

    // Shape 2: distance to the nearest edge over half the shorter side.
    b.InitShape(6, 6, black, red, 2);
    std::vector<uint32_t> w = Words(b);
    EXPECT_EQ(Red(w[0]), 0u);
    EXPECT_EQ(Red(w[1 * 6 + 1]), 67u);  // 200 / 3
    EXPECT_EQ(Red(w[2 * 6 + 3]), 133u); // 400 / 3

    // Shape 3: colour 1 in the corners, ellipses toward colour 2 in the middle.
    b.InitShape(9, 5, black, red, 3);
    w = Words(b);
    EXPECT_EQ(Red(w[0]), 0u);
    EXPECT_EQ(Red(w[4 * 9 + 8]), 0u);
    EXPECT_GT(Red(w[2 * 9 + 4]), Red(w[2 * 9 + 1]));
    EXPECT_EQ(Red(w[2 * 9 + 4]), 80u); // ring i = 1 (t = 0.4); ring 2 holds no pixel centre

    // Shapes 4 and 5: distance to the left or right edge, top or bottom edge.
    b.InitShape(4, 1, black, red, 4);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF000000, 0xFF640000, 0xFF640000, 0xFF000000}));
    b.InitShape(1, 4, black, red, 5);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF000000, 0xFF640000, 0xFF640000, 0xFF000000}));

    // Any other shape leaves the image black; sizes below 1 become 1.
    b.InitShape(0, -3, 0xFFFFFF, 0xFFFFFF, 9);
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetHeight(), 1);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF000000}));

    // Green and blue mix the same way, blue landing in the low byte.
    b.InitShape(2, 1, 0x000000, 0xC86400, 0);
    EXPECT_EQ(Words(b)[1], 0xFF003264u);
}

} // namespace
