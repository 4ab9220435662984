/*
 * Checks a decoder for two image forms: a plain stream of pixel operations marked "fioq", and a
 * bzip2-packed copy of such a stream marked "2zoq". The streams are built byte by byte, Header
 * feeding Plain and Plain's result feeding Packed, so that each expected pixel can be worked out
 * by hand. Decode copies the pixels into a Result and frees the decoder's block, which belongs to
 * the caller. The failure tests require null for streams that are cut short, mislabelled or
 * promise more pixels than their data can give.
 */
#include "Files/Graphics_API/QOI_Main.h"

#include <gtest/gtest.h>
#include <bzlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Pixel = std::array<uint8_t, 4>;
using Bytes = std::vector<uint8_t>;

// Eight bytes: the four magic characters, then width and height as 16-bit values, low byte first.
// A width of 300 is stored as 2C 01.
Bytes Header(const char* magic, int width, int height)
{
    Bytes b(magic, magic + 4);
    b.push_back(uint8_t(width)), b.push_back(uint8_t(width >> 8));
    b.push_back(uint8_t(height)), b.push_back(uint8_t(height >> 8));
    return b;
}

// The header and four filler bytes put the first operation at byte 12.
Bytes Plain(int width, int height, const Bytes& ops)
{
    Bytes b = Header("fioq", width, height);
    b.insert(b.end(), {0xDE, 0xAD, 0xBE, 0xEF}); // not read
    b.insert(b.end(), ops.begin(), ops.end());
    return b;
}

// Compresses the whole plain image, its own header included, and puts a second header in front.
// The two headers can thus be given different sizes, which the tests use.
Bytes Packed(int width, int height, const Bytes& image)
{
    // bzip2 can make small input larger, so the buffer has generous room beyond the image size.
    std::vector<char> out(image.size() * 2 + 1024);
    // Holds the buffer's capacity going in and the compressed length coming out; only that many
    // bytes are copied below.
    unsigned length = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(reinterpret_cast<const char*>(image.data())),
                                       unsigned(image.size()), 9, 0, 0),
              BZ_OK);
    Bytes b = Header("2zoq", width, height);
    b.insert(b.end(), out.begin(), out.begin() + length);
    return b;
}

struct Result
{
    bool ok = false;
    int width = -7, height = -7;
    std::vector<Pixel> pixels;
};

// FreeDecodedQOI takes the pointer, so the block must be copied before it is handed back. A failed
// decode leaves ok false and pixels empty.
Result Decode(const Bytes& data)
{
    Result r;
    uint8_t* p = DecodeQOI(data.data(), int(data.size()), &r.width, &r.height);
    if (p)
    {
        r.ok = true;
        for (int i = 0; i < r.width * r.height; ++i)
            r.pixels.push_back({p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]});
        FreeDecodedQOI(p);
    }
    return r;
}

// The slot, 0 to 63, where the decoder keeps a pixel for index operations. {10, 20, 30, 255} gives
// 10 ^ 20 ^ 30 ^ 255 = 255, and & 63 makes it 63.
int Hash(Pixel p)
{
    return (p[0] ^ p[1] ^ p[2] ^ p[3]) & 63;
}

std::vector<Pixel> Repeat(Pixel p, int n)
{
    return std::vector<Pixel>(size_t(n), p);
}

// The 3-byte delta: 1110rrrr rgggggbb bbbaaaaa with 5-bit two's-complement fields.
Bytes Delta5(int r, int g, int b, int a)
{
    // Masking with 31 keeps the low five bits, which turns -16 to 15 into two's complement.
    // Delta5(15, -16, 1, -1) packs to 0x7C03F and gives the bytes E7 C0 3F.
    uint32_t v = uint32_t(r & 31) << 15 | uint32_t(g & 31) << 10 | uint32_t(b & 31) << 5 | uint32_t(a & 31);
    return {uint8_t(0xE0 | v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The pixel in force before the first operation. A run at the start repeats it and a first delta
// is added to it.
const Pixel kStart = {0, 0, 0, 255};

TEST(DecodeQOI, EveryOperation)
{
    Pixel A = {10, 20, 30, 255};
    struct Case
    {
        const char* what;
        int width, height;
        Bytes ops;
        std::vector<Pixel> expected;
    };
    Bytes d5 = Delta5(15, -16, 1, -1);
    // Makes A, repeats it with a run of one, then fetches it from slot 63, so three operations
    // give three pixels.
    Bytes viaIndex = {0xFE, 10, 20, 30, 0x40, uint8_t(0x00 | Hash(A))};
    // The high bits choose the operation: 00 index, 010 short run of the low five bits plus 1, 011
    // long run of 13 bits plus 33, 10 the 2-bit deltas, 110 the 5/4/4-bit deltas, 1110 the four
    // 5-bit deltas. After 1111 the low four bits say which of red, green, blue and alpha follow.
    // The longest run is thus 8191 + 33 = 8224.
    std::vector<Case> cases = {
        {"1111 with red, green, blue keeps alpha", 1, 1, {0xFE, 1, 2, 3}, {{1, 2, 3, 255}}},
        {"1111 with all four", 1, 1, {0xFF, 1, 2, 3, 4}, {{1, 2, 3, 4}}},
        {"1111 with alpha only", 1, 1, {0xF1, 9}, {{0, 0, 0, 9}}},
        {"short run 0x41 is 2 pixels", 2, 1, {0x41}, Repeat(kStart, 2)},
        {"short run 0x5F is 32 pixels", 32, 1, {0x5F}, Repeat(kStart, 32)},
        {"long run 0x60 0x00 is 33 pixels", 33, 1, {0x60, 0x00}, Repeat(kStart, 33)},
        {"long run 0x7F 0xFF is 8224 pixels", 8224, 1, {0x7F, 0xFF}, Repeat(kStart, 8224)},
        {"2-bit deltas are two's complement", 1, 1, {0xA7}, {{254, 1, 255, 255}}}, // r -2, g +1, b -1
        {"5/4/4-bit deltas", 1, 1, {0xD0, 0x78}, {{240, 7, 248, 255}}},            // r -16, g +7, b -8
        {"5-bit deltas of four channels", 1, 1, d5, {{15, 240, 1, 254}}},
        {"index after a 1111 pixel", 3, 1, viaIndex, {A, A, A}},
        {"index of an unused slot is transparent black", 1, 1, {0x05}, {{0, 0, 0, 0}}},
        // The run's pixel (0,0,0,255) would hash to 63; it is not stored there.
        {"runs do not fill the table", 2, 1, {0x40, 0x3F}, {kStart, {0, 0, 0, 0}}},
        {"a run stops at the last pixel", 2, 1, {0x60, 0x00}, Repeat(kStart, 2)},
        {"bytes after the last pixel are not read", 1, 1, {0xFE, 1, 2, 3, 0xFF}, {{1, 2, 3, 255}}},
        {"deltas wrap modulo 256", 2, 1, {0xFE, 255, 0, 1, 0x9C}, {{255, 0, 1, 255}, {0, 255, 1, 255}}}, // r +1, g -1
    };
    for (const Case& c : cases)
    {
        Result r = Decode(Plain(c.width, c.height, c.ops));
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.width, c.width) << c.what;
        EXPECT_EQ(r.height, c.height) << c.what;
        EXPECT_TRUE(r.pixels == c.expected) << c.what;
    }
}

TEST(DecodeQOI, DeltasAndReplacementsStoreTheirPixel)
{
    // Each pixel-making operation stores its result at the hash; an index op then finds it.
    Bytes ops = {0xFE, 100, 50, 25};
    Pixel p1 = {100, 50, 25, 255};
    ops.push_back(0xB3); // 10 11 00 11: r -1, g +0, b -1
    Pixel p2 = {99, 50, 24, 255};
    // 110 00001 0001 0001, relative to p2, so an error in an earlier delta would show up in the
    // later pixels too.
    ops.insert(ops.end(), {0xC1, 0x11}); // r +1, g +1, b +1
    Pixel p3 = {100, 51, 25, 255};
    Bytes d = Delta5(-1, 2, 3, -6);
    ops.insert(ops.end(), d.begin(), d.end());
    Pixel p4 = {99, 53, 28, 249};
    // An index operation has 00 as its high bits, so its byte is the slot number itself: here 48,
    // 54, 49 and 51.
    ops.insert(ops.end(), {uint8_t(Hash(p1)), uint8_t(Hash(p2)), uint8_t(Hash(p3)), uint8_t(Hash(p4))});
    // Distinct slots, so every lookup answers its own pixel.
    ASSERT_TRUE(Hash(p1) != Hash(p2) && Hash(p1) != Hash(p3) && Hash(p1) != Hash(p4) && Hash(p2) != Hash(p3) &&
                Hash(p2) != Hash(p4) && Hash(p3) != Hash(p4));
    Result r = Decode(Plain(8, 1, ops));
    ASSERT_TRUE(r.ok);
    std::vector<Pixel> expected = {p1, p2, p3, p4, p1, p2, p3, p4};
    EXPECT_TRUE(r.pixels == expected);
}

TEST(DecodeQOI, BadStreamsFail)
{
    struct Case
    {
        const char* what;
        Bytes data;
    };
    Bytes wrongMagic = Plain(1, 1, {0xFE, 1, 2, 3});
    wrongMagic[0] = 'x';
    // The truncated cases stop inside a different multi-byte operation each, because the decoder
    // has to check for input at every such read.
    std::vector<Case> cases = {
        {"wrong magic", wrongMagic},
        {"shorter than the header", Bytes(wrongMagic.begin() + 1, wrongMagic.begin() + 11)},
        {"zero width", Plain(0, 4, {0x41})},
        {"zero height", Plain(4, 0, {0x41})},
        {"stream ends before the last pixel", Plain(2, 2, {0xFE, 1, 2, 3})},
        {"no operations at all", Plain(1, 1, {})},
        {"1111 missing its alpha byte", Plain(1, 1, {0xFF, 1, 2, 3})},
        {"long run missing its second byte", Plain(40, 1, {0x60})},
        {"5/4/4 delta missing its second byte", Plain(1, 1, {0xC0})},
        {"5-bit delta missing a byte", Plain(1, 1, {0xE0, 0x00})},
        // 4 billion pixels promised by a few bytes: refused before anything is allocated.
        {"size the data cannot hold", Plain(65535, 65535, {0x7F, 0xFF})},
    };
    for (const Case& c : cases)
    {
        int w = 0, h = 0;
        uint8_t* p = DecodeQOI(c.data.data(), int(c.data.size()), &w, &h);
        EXPECT_EQ(p, nullptr) << c.what;
        // p is null here, so the free function has to accept null.
        FreeDecodedQOI(p);
    }
    EXPECT_EQ(DecodeQOI(nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(DecodeQOI, PackedImages)
{
    // One pixel, a run of 0x1E + 1 = 31, and one alpha change make the 33 pixels.
    Bytes ops = {0xFE, 1, 2, 3, 0x5E, 0xF1, 7};
    Bytes inner = Plain(33, 1, ops);
    Result plain = Decode(inner);
    ASSERT_TRUE(plain.ok);

    Result packed = Decode(Packed(33, 1, inner));
    ASSERT_TRUE(packed.ok);
    EXPECT_EQ(packed.width, 33);
    EXPECT_EQ(packed.height, 1);
    EXPECT_TRUE(packed.pixels == plain.pixels);

    // The packed header may only promise more than the image holds; the image's size is used.
    Result larger = Decode(Packed(200, 300, inner));
    ASSERT_TRUE(larger.ok);
    EXPECT_EQ(larger.width, 33);
    EXPECT_EQ(larger.height, 1);

    // Noise needs the widest operation (5 bytes) for every pixel: more than 4 bytes a pixel.
    Bytes noisy;
    // 12 + 64 * 5 = 332 bytes for 64 pixels, so an unpacking buffer of 4 bytes a pixel plus a
    // small header, 272 bytes, would be too small for a valid image.
    for (int i = 0; i < 64; ++i)
        noisy.insert(noisy.end(), {0xFF, uint8_t(i * 37), uint8_t(i * 11), uint8_t(i * 5), uint8_t(255 - i)});
    Bytes noisyImage = Plain(8, 8, noisy);
    ASSERT_GT(noisyImage.size(), size_t(8 * 8 * 4 + 16));
    Result wide = Decode(Packed(8, 8, noisyImage));
    ASSERT_TRUE(wide.ok);
    EXPECT_TRUE(wide.pixels == Decode(noisyImage).pixels);
}

TEST(DecodeQOI, BadPackedImagesFail)
{
    // 0x4F is a run of 16, exactly 4 x 4, so the unpacked image is valid and the cases below fail
    // through what is changed around it.
    Bytes inner = Plain(4, 4, {0x4F});
    Bytes notQOI = inner;
    notQOI[0] = 'q';
    Bytes corrupt = Packed(4, 4, inner);
    // Byte 12 of the bzip2 stream, after the 8-byte header. That is inside the block's stored
    // checksum, so the flipped bits make the checksum disagree with the data.
    corrupt[20] ^= 0x55;
    Bytes cut = Packed(4, 4, inner);
    // The end of a bzip2 stream holds its closing mark and checksum; losing six bytes leaves it
    // unfinished.
    cut.resize(cut.size() - 6);
    struct Case
    {
        const char* what;
        Bytes data;
    } cases[] = {
        {"inner image is not plain QOI", Packed(4, 4, notQOI)},
        {"inner image wider than the header", Packed(3, 4, inner)},
        {"inner image taller than the header", Packed(4, 3, inner)},
        {"packed inside packed", Packed(4, 4, Packed(4, 4, inner))},
        {"corrupt bzip2 data", corrupt},
        {"bzip2 stream cut short", cut},
        {"no bzip2 data", Header("2zoq", 4, 4)},
    };
    for (const Case& c : cases)
    {
        Bytes data = c.data;
        // Only the case with no bzip2 data is this short. It gets four zero bytes, which don't
        // start a bzip2 stream.
        while (data.size() < 12)
            data.push_back(0);
        EXPECT_FALSE(Decode(data).ok) << c.what;
    }
}

TEST(GetQOIInfo, ReadsBothHeaders)
{
    int w = 0, h = 0;
    Bytes plain = Plain(300, 2, {});
    ASSERT_TRUE(GetQOIInfo(plain.data(), int(plain.size()), &w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 2);
    // Eight bytes are enough to answer from, with nothing packed behind them. 65535 shows that the
    // size is read as unsigned, and the call with length 7 is one byte short.
    Bytes packed = Header("2zoq", 65535, 7);
    ASSERT_TRUE(GetQOIInfo(packed.data(), int(packed.size()), &w, &h));
    EXPECT_EQ(w, 65535);
    EXPECT_EQ(h, 7);
    EXPECT_FALSE(GetQOIInfo(packed.data(), 7, &w, &h));
    Bytes other = Header("PNG!", 1, 1);
    EXPECT_FALSE(GetQOIInfo(other.data(), int(other.size()), &w, &h));
}

} // namespace
