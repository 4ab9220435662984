/*
 * Checks the table that maps small integer ids to back-end textures, then the texture pages and
 * page entries a game file brings with it. The first fixture starts from an empty table, so ids
 * are predictable. The second builds a game image in memory, runs the loader over it and looks up
 * the resulting entries, which must stay tied to that image while they are in use. The last tests
 * change values slightly, in lookups and in the file's offsets, and expect a refusal.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"
#include "../Graphics_API/CommonOpenGL/Texture_TestSupport.h"

#include <cstring>
#include <string>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_GameData.h"

namespace
{
using texturetest::Bytes;
constexpr uint32_t kRGB = 0xFFFFFF;

class TextureTableTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped())
            return;
        FreeAllTextures();
        // Saved because the padding test switches this global off, which would change the texture
        // sizes in later tests.
        m_savedNPOT = g_GLNonPowerOfTwo;
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        // Draws still queued may refer to the textures, so they are sent before the textures are
        // freed.
        Graphics_Flush();
        FreeAllTextures();
        g_GLNonPowerOfTwo = m_savedNPOT;
    }

    static int32_t Pixels(int w, int h)
    {
        const Bytes rgba = texturetest::Gradient(w, h);
        return CreateTextureFromPixels(w, h, rgba.data(), int(rgba.size()));
    }

    bool m_savedNPOT = true;
};

TEST_F(TextureTableTest, FreedIdsAreReusedLowestFirst)
{
    const int32_t a = Pixels(2, 2), b = Pixels(2, 2), c = Pixels(2, 2);
    // The table was emptied in SetUp, so ids count up from 0 in the order of creation.
    EXPECT_EQ(0, a);
    EXPECT_EQ(1, b);
    EXPECT_EQ(2, c);
    FreeTexture(b);
    EXPECT_FALSE(TextureExists(b));
    EXPECT_EQ(nullptr, GetTextureEntry(b));
    EXPECT_EQ(nullptr, GetBackendTexture(b));
    EXPECT_EQ(1, Pixels(2, 2));
    EXPECT_EQ(3, g_TextureTableCount) << "no growth while an entry is free";
    EXPECT_EQ(3, Pixels(2, 2));
    // Freeing and refilling a neighbouring entry must not move this one: the back-end texture
    // still carries its own id.
    EXPECT_EQ(2, GetBackendTexture(c)->textureId);

    // -1 and 99 lie outside the table and must be ignored. Id 1 is in use again since the reuse
    // above, so this call really frees it.
    for (int32_t id : {-1, 99, 1})
        FreeTexture(id);
    FreeTexture(1); // already freed: nothing
    EXPECT_EQ(4, g_TextureTableCount);
    EXPECT_FALSE(TextureExists(-1));
    // One past the last entry: the table holds ids 0 to 3.
    EXPECT_FALSE(TextureExists(4));
}

TEST_F(TextureTableTest, UVSizeIsTheImageShareOfThePaddedTexture)
{
    // Forces textures up to powers of two, so 100 x 50 is stored as 128 x 64 and the image covers
    // 100 / 128 = 0.78125 of the width.
    g_GLNonPowerOfTwo = false;
    const Bytes rgba = texturetest::Gradient(100, 50);
    const int32_t id = CreateTextureFromPixels(100, 50, rgba.data(), int(rgba.size()));
    const TextureEntry* e = GetTextureEntry(id);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(100, e->width);
    EXPECT_EQ(128, GetBackendTexture(id)->width);
    EXPECT_FLOAT_EQ(0.78125f, GetTextureUVWidth(id));
    EXPECT_FLOAT_EQ(50.0f / 64.0f, GetTextureUVHeight(id));
    // Unknown ids give 1, the full texture, so callers can multiply by the result without a check.
    EXPECT_FLOAT_EQ(1.0f, GetTextureUVWidth(-1));
    EXPECT_FLOAT_EQ(1.0f, GetTextureUVHeight(id + 1));

    const int32_t target = CreateBlankTexture(100, 60, true, 0, 0);
    EXPECT_FLOAT_EQ(100.0f / 128.0f, GetTextureUVWidth(target));
    EXPECT_NE(~0u, GetBackendTexture(target)->depthBuffer) << "surfaces get depth while it is enabled";
    // Pairs of requested kind and resulting format. 7 is not one of the special kinds and gets the
    // same format as 0.
    for (auto [kind, format] : {std::pair{1, 12}, {2, 13}, {0, 6}, {7, 6}})
        EXPECT_EQ(format, GetBackendTexture(CreateBlankTexture(4, 4, false, 0, kind))->format) << kind;
}

TEST_F(TextureTableTest, BytesThatAreNotPixelsAreAnImageFile)
{
    const Bytes png = texturetest::PNGFile(texturetest::Gradient(8, 4), 8, 4);
    // The size given does not match 8 x 4 x 4, so the bytes are read as a file; the entry keeps the
    // size it was given.
    const int32_t id = CreateTextureFromPixels(16, 16, png.data(), int(png.size()));
    const TextureEntry* e = GetTextureEntry(id);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(16, e->width);
    EXPECT_FLOAT_EQ(1.0f / 8.0f, e->invWidth) << "reciprocals of the image's own size";
    // The texture keeps the caller's pointer and decodes later, so the PNG bytes have to outlive
    // that first bind.
    EXPECT_EQ(png.data(), GetBackendTexture(id)->sourceData);
    EXPECT_EQ(~0u, GetBackendTexture(id)->glTexture) << "decoded at the first bind";

    const int32_t file = CreateTextureFromImageData(png.data(), int(png.size()));
    // Without a size from the caller, the entry takes 8 x 4 from the image itself.
    EXPECT_EQ(8, GetTextureEntry(file)->width);
    EXPECT_EQ(4, GetTextureEntry(file)->height);
    EXPECT_NE(0u, GetBackendTexture(file)->flags & kTexNeverScale);
    EXPECT_EQ(-1, CreateTextureFromPixels(4, 4, nullptr, 64));
}

TEST_F(TextureTableTest, BitmapsAlphaImagesAndBackendTextures)
{
    const int32_t before = g_TextureTableCount;
    EXPECT_EQ(-1, CreateTextureFromBitmap(nullptr));
    EXPECT_EQ(before, g_TextureTableCount) << "nothing allocated";

    CBitmap32 bitmap;
    bitmap.InitBlank(3, 2, 0xFF102030);
    const int32_t fromBitmap = CreateTextureFromBitmap(&bitmap);
    ASSERT_TRUE(TextureExists(fromBitmap));
    EXPECT_EQ(3, GetTextureEntry(fromBitmap)->width);
    // Compares four bytes, the first pixel, to show that the colour arrives with its channels in
    // the same order.
    EXPECT_EQ(0, memcmp(GetBackendTexture(fromBitmap)->image, bitmap.GetPixels(), 4));

    const uint8_t alpha[6] = {0, 50, 100, 150, 200, 255};
    const int32_t glyphs = CreateTextureFromAlpha8(3, 2, alpha);
    GLTexture* t = GetBackendTexture(glyphs);
    ASSERT_NE(nullptr, t);
    EXPECT_NE(~0u, t->glTexture);
    for (int i = 0; i < 6; ++i)
    {
        // Rows are stepped by the texture's own width, which can be larger than the 3 pixels
        // supplied when it is padded.
        const uint8_t* p = t->image + ((i / 3) * t->width + i % 3) * 4;
        // The AND of the three channels is 255 only if each of them is, so the glyph is pure white
        // with its shape in alpha.
        EXPECT_EQ(255, p[0] & p[1] & p[2]);
        EXPECT_EQ(alpha[i], p[3]);
    }
    EXPECT_EQ(-1, CreateTextureFromAlpha8(3, 2, nullptr));

    GLTexture* own = Graphics_CreateBlankTexture(16, 8, 0, 0, 6);
    const int32_t registered = RegisterBackendTexture(own, 12, 8);
    EXPECT_EQ(own, GetBackendTexture(registered));
    // Registering also writes the new id into the texture. The image is declared 12 wide in a
    // 16-wide texture, hence the 0.75 share below.
    EXPECT_EQ(registered, own->textureId);
    EXPECT_FLOAT_EQ(12.0f / 16.0f, GetTextureUVWidth(registered));
}

TEST_F(TextureTableTest, ResettingForgetsEntriesButLeavesTheTextures)
{
    const int32_t id = Pixels(2, 2);
    GLTexture* t = GetBackendTexture(id);
    // Unlike FreeAllTextures this touches the table alone. The pointer taken above stays valid and
    // is what the test frees the texture by.
    ResetTextureTable();
    EXPECT_EQ(0, g_TextureTableCount);
    EXPECT_FALSE(TextureExists(id));
    EXPECT_NE(~0u, t->glTexture) << "the back end still has it";
    Graphics_FreeTexture(t);
}

// ---- The game data's texture pages ----

class TexturePagesTest : public TextureTableTest
{
  protected:
    // The game data and the page index go first, while the textures they refer to still exist.
    void TearDown() override
    {
        GameData_Free();
        TexturePage_ForgetIndex();
        TextureTableTest::TearDown();
    }

    // Loads the image the way the runner does: the dispatch works on a block it may rewrite.
    GameDataResult Load(const Bytes& game)
    {
        // Held in a member because the loaded entries are located through this block, so it must
        // last as long as they are used.
        m_image = game;
        kit::StdoutCapture quiet;
        LogCapture log;
        // The chunks are processed only if the prescan accepts the image. A failure in either
        // stage gives Refused, so the log text tells which rule was broken.
        const GameDataResult r = GameData_Prescan(m_image.data(), uint32_t(m_image.size()))
                                     ? GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size()))
                                     : GameDataResult::Refused;
        m_log = log.Text();
        return r;
    }

    static size_t PayloadOf(const Bytes& image, uint32_t tag)
    {
        // Starts behind the outer 8-byte header. A chunk is a 4-byte tag, a 4-byte length and the
        // payload, so the next one is 8 + length further on. A payload can start no earlier than
        // 16, which frees 0 to mean "not found".
        for (size_t at = 8; at + 8 <= image.size();)
        {
            uint32_t t, length;
            memcpy(&t, image.data() + at, 4);
            memcpy(&length, image.data() + at + 4, 4);
            if (t == tag)
                return at + 8;
            at += 8 + length;
        }
        return 0;
    }

    TexturePageEntry* Entry(uint32_t i)
    {
        const size_t tpag = PayloadOf(m_image, kit::Tag("TPAG"));
        uint32_t offset;
        // The payload begins with a count, followed by one 4-byte offset per entry; entry 1 has
        // its offset at byte 8. The copy avoids reading a word through a pointer that may be
        // unaligned.
        memcpy(&offset, m_image.data() + tpag + 4 + 4 * i, 4);
        return TexturePage_FromOffset(offset);
    }

    static kit::GameSetup TwoPages()
    {
        kit::GameSetup setup;
        // The two pages differ in their flags, mip count and format, so the loader test can tell
        // which field ended up where.
        setup.textures.push_back({0, 0, texturetest::PNGFile(texturetest::Gradient(32, 32), 32, 32)});
        setup.textures.push_back({1, 4, texturetest::RawFile(texturetest::Gradient(16, 8), 16, 8)});
        // A sprite frame: 8 x 8 at (16, 16) on page 0, uncropped.
        setup.texturePages.push_back({16, 16, 8, 8, 0, 0, 8, 8, 8, 8, 0});
        // Cropped: offsets (3, 5), 10 x 12 of a 20 x 20 image, on page 1.
        setup.texturePages.push_back({2, 1, 10, 12, 3, 5, 10, 12, 20, 20, 1});
        setup.texturePages.push_back({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0});
        return setup;
    }

    Bytes m_image;
    std::string m_log;
};

TEST_F(TexturePagesTest, TheKitWritesPagesAndEntriesThatTheLoaderReads)
{
    ASSERT_EQ(GameDataResult::Ok, Load(kit::BuildGame(TwoPages()))) << m_log;
    ASSERT_EQ(2u, g_GameData.textureCount);
    const int32_t page0 = g_GameData.textureIds[0], page1 = g_GameData.textureIds[1];
    // The size is known although no GL texture exists yet, as the next check shows.
    EXPECT_EQ(32, GetTextureEntry(page0)->width) << "from the PNG header, nothing decoded";
    EXPECT_EQ(~0u, GetBackendTexture(page0)->glTexture);
    EXPECT_EQ(0u, GetBackendTexture(page0)->flags & kTexWantsMips);
    EXPECT_NE(0u, GetBackendTexture(page1)->flags & kTexWantsMips);
    EXPECT_EQ(4, GetBackendTexture(page1)->mipLevels);
    EXPECT_EQ(0u, GetBackendTexture(page1)->flags & kTexNeverScale) << "flag bit 0: may be halved";
    EXPECT_NE(0u, GetBackendTexture(page0)->flags & kTexNeverScale);

    TexturePageEntry* frame = Entry(0);
    TexturePageEntry* cropped = Entry(1);
    ASSERT_NE(nullptr, frame);
    ASSERT_NE(nullptr, cropped);
    // The file stores page numbers 0 and 1; loading replaces them with table ids, which need not
    // be the same numbers.
    EXPECT_EQ(page0, frame->texture);
    EXPECT_EQ(page1, cropped->texture);
    EXPECT_EQ(3, cropped->x_offset);
    EXPECT_EQ(20, cropped->original_height);

    // Drawn: the frame at (10, 10) with origin (4, 4) has its top-left texel at pixel (6, 6).
    ClearTo(0xFF000000);
    // The origin shifts the quad to 10 - 4 = 6, and its 8 pixels end at 13.
    ASSERT_TRUE(DrawTexturePageExt(frame, 0xFFFFFF, 4, 4, 10, 10, 1, 1, 0, 1));
    Graphics_Flush();
    EXPECT_EQ(texturetest::GradientRGB(16, 16), ScreenPixel(6, 6) & kRGB);
    EXPECT_EQ(texturetest::GradientRGB(23, 23), ScreenPixel(13, 13) & kRGB);
    // The four pixels just outside each edge must stay black, which catches a quad that is one
    // pixel too large or shifted.
    for (auto [x, y] : {std::pair{5, 6}, {6, 5}, {14, 13}, {13, 14}})
        EXPECT_EQ(0u, ScreenPixel(x, y) & kRGB) << x << "," << y;
}

TEST_F(TexturePagesTest, ScriptValuesAreLookedUpAmongTheEnginesEntries)
{
    ASSERT_EQ(GameDataResult::Ok, Load(kit::BuildGame(TwoPages())));
    TexturePageEntry* frame = Entry(0);
    ASSERT_NE(nullptr, frame);
    // Scripts carry an entry as its address in an integer, so any number may come back and the
    // lookup has to compare it with known entries before use.
    const int64_t value = int64_t(reinterpret_cast<intptr_t>(frame));
    EXPECT_EQ(frame, TexturePage_Find(value));

    TexturePageEntry owned = {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(Pixels(2, 2))};
    const int64_t ownedValue = int64_t(reinterpret_cast<intptr_t>(&owned));
    EXPECT_EQ(nullptr, TexturePage_Find(ownedValue)) << "not known until registered";
    TexturePage_Register(&owned);
    EXPECT_EQ(&owned, TexturePage_Find(ownedValue));
    // The entry lives on this stack, so it is taken out of the index before it goes away.
    TexturePage_Unregister(&owned);
    EXPECT_EQ(nullptr, TexturePage_Find(ownedValue));

    const int64_t inside = int64_t(reinterpret_cast<intptr_t>(m_image.data() + 20));
    // Besides small numbers and a wild address, this tries near misses: 2 bytes into the entry,
    // one 22-byte record (eleven 16-bit fields) before it, and a spot inside the loaded image that
    // is no entry.
    for (int64_t bad : {int64_t(-1), int64_t(0), int64_t(0x4001), value + 2, value - 22, inside,
                        int64_t(0x7FFFFFFFFFFFLL)})
    {
        EXPECT_EQ(nullptr, TexturePage_Find(bad)) << bad;
        int32_t id = 0, x = 0, y = 0, cw = 0, ch = 0;
        EXPECT_FALSE(TexturePage_Resolve(bad, &id, &x, &y, &cw, &ch));
    }

    // The primitive builder takes a page entry by its address and refuses anything else.
    Primitive_Begin(PRIM_TRIANGLELIST, value);
    EXPECT_TRUE(g_PrimitiveBuilder.pageEntry);
    EXPECT_EQ(frame->texture, g_PrimitiveBuilder.texture);
    // The entry's x on its page, 16 in the setup, which shows that the builder read the entry and
    // not just its texture.
    EXPECT_EQ(16, g_PrimitiveBuilder.pageX);
    const std::string error = ScriptErrorOf([&] { Primitive_Begin(PRIM_TRIANGLELIST, value + 2); });
    EXPECT_NE(std::string::npos, error.find("Illegal texture supplied.")) << error;
}

TEST_F(TexturePagesTest, OffsetsOutsideTheirChunkAreRefused)
{
    const Bytes good = kit::BuildGame(TwoPages());
    const size_t tpag = PayloadOf(good, kit::Tag("TPAG"));
    const size_t txtr = PayloadOf(good, kit::Tag("TXTR"));
    ASSERT_NE(0u, tpag);
    ASSERT_NE(0u, txtr);
    // The offset of the first texture record. The image length is at byte 8 of that record and the
    // data offset at byte 12, the two fields damaged in the last cases.
    uint32_t firstTexture;
    memcpy(&firstTexture, good.data() + txtr + 4, 4);
    // A case overwrites the four bytes at one position. For the entry past the end, the payload is
    // 4 bytes of count, 12 of offsets and 3 x 22 of entries; starting 10 bytes before their end
    // leaves too little room for a 22-byte record.
    struct Case
    {
        const char* what;
        size_t field;
        uint32_t value;
        const char* expect;
    } cases[] = {
        {"page entry in another chunk", tpag + 4, uint32_t(txtr), "chunk TPAG: texture-page entry 0"},
        {"page entry over the list", tpag + 4, uint32_t(tpag), "chunk TPAG: texture-page entry 0"},
        {"page entry past the chunk's end", tpag + 8, uint32_t(tpag + 4 + 12 + 3 * 22 - 10),
         "chunk TPAG: texture-page entry 1"},
        {"texture record in another chunk", txtr + 4, uint32_t(tpag), "chunk TXTR: texture record 0"},
        {"image data in another chunk", firstTexture + 12, uint32_t(tpag), "chunk TXTR: the image data of texture 0"},
        {"image data longer than the chunk", firstTexture + 8, 0x00100000u, "chunk TXTR: the image data of texture 0"},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so that one damaged field is the only difference from an
        // image that loads.
        Bytes bad = good;
        memcpy(bad.data() + c.field, &c.value, 4);
        EXPECT_EQ(GameDataResult::Refused, Load(bad)) << c.what;
        EXPECT_NE(std::string::npos, m_log.find(c.expect)) << c.what << "\n" << m_log;
        // Whatever the refused load left is released before the next Load replaces the image
        // block.
        GameData_Free();
    }
}
} // namespace
