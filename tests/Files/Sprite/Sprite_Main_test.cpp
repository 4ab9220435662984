/*
 * Checks how sprite records in a built game image become run-time sprites, and how a lone sprite
 * behaves when created, freed, boxed, split into frames or indexed. The fixture tests fill a setup
 * and hand it to Load, which builds the image, keeps it and loads it; they then question the
 * global sprite table. Loaded frames are compared by address with records inside the kept image,
 * so the image must outlive the checks. The table is shared by all tests, so the fixture empties
 * it afterwards. The plain tests put a sprite on the stack and need no game.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_General.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Hash.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"

namespace
{
class SpriteLoadTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // Loaded sprites hold pointers into the game's data, so they go before that data does.
        Sprite_Free();
        GameData_Free();
    }

    GameDataResult Load(kit::GameSetup setup)
    {
        // The image is stored in the member before loading because the loader keeps pointers into
        // these very bytes.
        m_image = kit::BuildGame(std::move(setup));
        return kit::LoadGameQuietly(m_image);
    }

    // Walks the chunks from byte 8, each a 4-byte tag, a 4-byte length and the payload. A chunk at
    // 8 with length 100 has its payload at 16, and the next header is at 116. The result 0 means
    // the tag is absent; no payload can start there.
    size_t PayloadOf(uint32_t tag) const
    {
        // The bound keeps both 4-byte header reads inside the image.
        for (size_t at = 8; at + 8 <= m_image.size();)
        {
            uint32_t t, length;
            memcpy(&t, m_image.data() + at, 4);
            memcpy(&length, m_image.data() + at + 4, 4);
            if (t == tag) return at + 8;
            at += 8 + length;
        }
        return 0;
    }

    // Address of page record i in the kept image. The count is needed because the position of a
    // record depends on how many there are. The image must hold a TPAG chunk.
    const uint8_t* PageRecord(uint32_t count, uint32_t i) const
    {
        return m_image.data() + PayloadOf(kit::Tag("TPAG")) + kit::TexturePageRecordAt(count, i);
    }

    // Makes n uncropped 16 x 16 pages side by side, at x = 0, 16, 32 and so on. The x has to fit
    // an int16_t, which holds up to n = 2048.
    static std::vector<kit::TexturePageInfo> Pages(int n)
    {
        std::vector<kit::TexturePageInfo> pages;
        for (int i = 0; i < n; ++i)
        {
            kit::TexturePageInfo p;
            p.x = int16_t(i * 16);
            p.w = p.h = p.cropWidth = p.cropHeight = p.originalWidth = p.originalHeight = 16;
            pages.push_back(p);
        }
        return pages;
    }

    kit::Bytes m_image;
};

// One row of the table below: how the record is written, then what must be read back from it.
struct RecordCase
{
    const char* what;
    int32_t majorVersion;
    bool extended;
    int32_t recordVersion;
    bool countWord;
    int32_t expectFrames;
    float expectSpeed;
    int32_t expectSpeedType;
};

TEST_F(SpriteLoadTest, RecordsOfBothDataVersionsLoad)
{
    // Every row writes speed 15 and type 1. The legacy rows still expect 30 and 0, the defaults,
    // as does the extended record in a version-1 game.
    const RecordCase cases[] = {
        {"legacy, version 1", 1, false, 0, false, 3, 30.0f, 0},
        {"legacy, version 2", 2, false, 0, false, 3, 30.0f, 0},
        {"legacy zero count takes the next word", 2, false, 0, true, 3, 30.0f, 0},
        {"extended 1 in a version-2 game", 2, true, 1, false, 3, 15.0f, 1},
        {"extended 2 reads a sequence offset", 2, true, 2, false, 3, 15.0f, 1},
        {"extended 3 reads a nine-slice offset too", 2, true, 3, false, 3, 15.0f, 1},
        {"extended in a version-1 game has no frames", 1, true, 1, false, 0, 30.0f, 0},
    };
    for (const RecordCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::GameSetup setup;
        setup.general.majorVersion = c.majorVersion;
        setup.texturePages = Pages(3);
        kit::SpriteInfo s;
        s.name = "sprBall";
        s.width = 20;
        s.height = 10;
        s.bboxLeft = 1, s.bboxRight = 18, s.bboxBottom = 9, s.bboxTop = 2;
        s.xorig = 10, s.yorig = 5;
        s.collisionKind = 2;
        s.extended = c.extended;
        s.recordVersion = c.recordVersion;
        s.countWord = c.countWord;
        s.speed = 15.0f;
        s.speedType = 1;
        // Frames are page numbers and -1 writes a zero offset. The order 2, none, 0 would expose a
        // loader that simply numbered the pages in sequence.
        s.frames = {2, -1, 0};
        // Version-1 games give extended records no frame words: the body starts at the masks.
        if (c.extended && c.majorVersion == 1) s.frames.clear();
        s.masks = {kit::Bytes(30, 0xA5)}; // one mask of 10 rows of 3 bytes
        kit::SpriteInfo second;
        second.name = "sprAfter";
        second.extended = false;
        second.frames = {1};
        // The empty slot in the middle must keep its index, so that the third sprite is still
        // number 2.
        setup.sprites = {s, {}, second};
        setup.sprites[1].empty = true;
        ASSERT_EQ(GameDataResult::Ok, Load(setup));

        ASSERT_EQ(3, g_SpriteCount);
        CSprite* sp = Sprite_Data(0);
        ASSERT_NE(nullptr, sp);
        EXPECT_EQ(c.expectFrames, sp->num_subimages);
        EXPECT_EQ(c.expectSpeed, sp->frame_speed);
        EXPECT_EQ(c.expectSpeedType, sp->frame_type);
        EXPECT_EQ(20, sp->width);
        EXPECT_EQ(10, sp->height);
        EXPECT_EQ(1.0f, sp->bbox_left);
        EXPECT_EQ(2.0f, sp->bbox_top);
        EXPECT_EQ(18.0f, sp->bbox_right);
        EXPECT_EQ(9.0f, sp->bbox_bottom);
        EXPECT_EQ(0, sp->use_mask);
        EXPECT_EQ(1, sp->rotated_box);
        EXPECT_EQ(12, sp->cull_radius); // ceil(sqrt(10² + 5²)) = 12
        EXPECT_EQ(1, sp->mask_data_count);
        ASSERT_NE(nullptr, sp->mask_data);
        EXPECT_EQ(0xA5, sp->mask_data[0]);
        // The flag needs as many masks as frames. One mask against three frames or none leaves it
        // off in each row here.
        EXPECT_EQ(c.expectFrames == 1, sp->mask_per_frame != 0);
        if (c.expectFrames == 3)
        {
            // Compares addresses, not contents: a loaded frame is the record in the image itself.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(sp->page_entries[0]), PageRecord(3, 2));
            EXPECT_EQ(nullptr, sp->page_entries[1]) << "a zero offset is a null frame";
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(sp->page_entries[2]), PageRecord(3, 0));
        }
        EXPECT_STREQ("sprBall", Sprite_GetName(0));
        EXPECT_STREQ("sprBall", sp->name);
        EXPECT_FALSE(Sprite_Exists(1));
        EXPECT_STREQ("<undefined>", Sprite_GetName(1));
        // The record after it is found where the body said it ends.
        ASSERT_NE(nullptr, Sprite_Data(2));
        EXPECT_EQ(1, Sprite_Data(2)->num_subimages);
        EXPECT_EQ(2, Sprite_Find("sprAfter"));
        EXPECT_EQ(2, Sprite_Data(2)->index);
    }
}

TEST_F(SpriteLoadTest, MasksOfOddWidthsKeepTheirBitLayout)
{
    // 13 x 3 pixels: two bytes per row, the leftmost pixel in the top bit, the last three bits
    // of each row unused. Each frame's mask starts right after the previous one.
    const uint8_t rows[2][3][2] = {{{0x80, 0x08}, {0x40, 0x10}, {0xFF, 0xF8}},
                                   {{0x00, 0x08}, {0xAA, 0xA8}, {0x01, 0x00}}};
    kit::GameSetup setup;
    setup.texturePages = Pages(2);
    kit::SpriteInfo s;
    s.width = 13;
    s.height = 3;
    s.frames = {0, 1};
    // Flattens each 3 x 2 array into the six bytes of one mask.
    for (const auto& mask : rows)
        s.masks.push_back(kit::Bytes(&mask[0][0], &mask[0][0] + 6));
    setup.sprites = {s};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    const CSprite* sp = Sprite_Data(0);
    ASSERT_NE(nullptr, sp);
    EXPECT_EQ(2, sp->mask_data_count);
    EXPECT_EQ(1, sp->mask_per_frame);
    // Rounds up to whole bytes: 20 / 8 gives 2 for a row of 13 pixels.
    const int stride = (13 + 7) / 8;
    // Reads one pixel of one mask. For bit(1, 7, 2) the byte is 1 * 6 + 2 * 2 + 0 = 10, which
    // holds 0x01, and the shift is 7 - 7 = 0, so the result is 1.
    auto bit = [&](int mask, int x, int y)
    {
        const uint8_t byte = sp->mask_data[mask * stride * 3 + y * stride + x / 8];
        return (byte >> (7 - x % 8)) & 1;
    };
    EXPECT_EQ(1, bit(0, 0, 0));
    EXPECT_EQ(1, bit(0, 12, 0)) << "pixel 12 is bit 3 of the second byte";
    EXPECT_EQ(1, bit(0, 1, 1));
    EXPECT_EQ(1, bit(0, 11, 1));
    for (int x = 0; x < 13; ++x)
        EXPECT_EQ(1, bit(0, x, 2)) << x;
    EXPECT_EQ(0, bit(1, 0, 0));
    EXPECT_EQ(1, bit(1, 12, 0));
    EXPECT_EQ(1, bit(1, 0, 1));
    EXPECT_EQ(0, bit(1, 1, 1));
    EXPECT_EQ(1, bit(1, 7, 2));
    EXPECT_EQ(0, bit(1, 8, 2));
}

TEST_F(SpriteLoadTest, MasksReachingPastTheFileAreRefused)
{
    kit::GameSetup setup;
    kit::SpriteInfo s;
    s.width = 13;
    s.height = 3;
    s.masks = {kit::Bytes(6, 0)};
    setup.sprites = {s};
    // Writes the sprite chunk by hand, since the mask count must disagree with the mask bytes that
    // follow it.
    setup.chunks["SPRT"] = [s](kit::GameDataWriter& w, kit::ChunkBuilder& c)
    {
        // A mask count far larger than the bytes that follow.
        c.U32(1);
        // The record starts after the sprite count and its single offset, 4 + 4 = 8 bytes into the
        // chunk.
        c.OffsetTo(c.At(8));
        c.StringRef("sprBroken");
        for (int32_t v : {13, 3, 0, 12, 2, 0, 1, 0, 1, 0, 1, 0, 0, 0})
            c.I32(v);
        c.I32(0); // no frames
        // At 2 bytes a row and 3 rows, a million masks would need 6,000,000 bytes; six follow.
        c.I32(1000000);
        c.Zeros(6);
        (void)w;
    };
    EXPECT_EQ(GameDataResult::Refused, Load(setup));
}

TEST_F(SpriteLoadTest, SpritesAreFoundByTheirWholeName)
{
    // Two names whose 31-bit hashes are equal: each still finds its own sprite.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    // Tries spr0, spr1 and so on until two names collide. With 31 bits this takes some 58,000
    // names on average, and it must end because there are finitely many hashes.
    for (int i = 0; a.empty(); ++i)
    {
        const std::string name = "spr" + std::to_string(i);
        const uint32_t h = MurmurHash3_x86_32(name.data(), int32_t(name.size()), 0) & 0x7FFFFFFFu;
        // When the hash is already present, emplace leaves the old entry alone, so it->second is
        // the earlier name.
        auto [it, fresh] = seen.emplace(h, name);
        if (!fresh)
        {
            a = it->second;
            b = name;
        }
    }
    kit::GameSetup setup;
    kit::SpriteInfo sa, sb;
    sa.name = a;
    sb.name = b;
    setup.sprites = {sa, sb};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    EXPECT_EQ(0, Sprite_Find(a.c_str()));
    EXPECT_EQ(1, Sprite_Find(b.c_str()));
    EXPECT_EQ(-1, Sprite_Find("sprNever"));
    EXPECT_EQ(-1, Sprite_Find(nullptr));

    // Removing one of two names with the same hash must not take the other out of the lookup.
    EXPECT_TRUE(Sprite_Delete(0));
    EXPECT_FALSE(Sprite_Exists(0));
    EXPECT_EQ(nullptr, Sprite_Data(0));
    EXPECT_EQ(-1, Sprite_Find(a.c_str()));
    EXPECT_EQ(1, Sprite_Find(b.c_str()));
    EXPECT_FALSE(Sprite_Delete(0));
    // Counts living sprites, not slots: two slots with one deleted give 1.
    EXPECT_EQ(1, Sprite_Count());

    // Slots are never reused: a new sprite appends.
    const int32_t fresh = Sprite_CreateEmpty();
    EXPECT_EQ(2, fresh);
    EXPECT_STREQ("__newsprite2", Sprite_GetName(fresh));
    EXPECT_EQ(fresh, Sprite_Find("__newsprite2"));
}

TEST_F(SpriteLoadTest, AFailedAddTakesItsSlotBack)
{
    kit::GameSetup setup;
    // Three sprites fill slots 0 to 2, so the next one added gets 3.
    setup.sprites = {{}, {}, {}};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    EXPECT_EQ(-1, Sprite_Add("no_such_file.png", 1, false, false, false, true, 0, 0));
    EXPECT_EQ(-1, Sprite_Add(nullptr, 1, false, false, false, true, 0, 0));
    EXPECT_EQ(3, g_SpriteCount);
    // The provisional name must go with the slot, or a lookup would find a sprite that is not
    // there.
    EXPECT_EQ(-1, Sprite_Find("__newsprite3"));
    // A URL returns its index at once; the sprite stays empty until the request completes.
    kit::QuietConsole null;
    // The console pointer is global and the quiet one lives on this stack, so the old one is put
    // back right after the call, before any check can leave the test.
    tagIConsole* saved = g_ReleaseConsole;
    g_ReleaseConsole = &null;
    const int32_t url = Sprite_Add("https://example.invalid/ball.png", 1, false, false, false, true, 0, 0);
    g_ReleaseConsole = saved;
    // Index 3 also shows that both failed adds gave their slot back.
    EXPECT_EQ(3, url);
    EXPECT_TRUE(Sprite_Exists(url));
    EXPECT_EQ(0, Sprite_Data(url)->num_subimages);
    EXPECT_EQ(url, Sprite_Find("__newsprite3"));
}

// ---- The sprite record on its own ----

TEST(SpriteTest, ANewSpriteHasItsDefaults)
{
    CSprite s;
    EXPECT_EQ(1, s.width);
    EXPECT_EQ(1, s.height);
    EXPECT_EQ(0, s.num_subimages);
    EXPECT_EQ(30.0f, s.frame_speed);
    EXPECT_EQ(1, s.transparent);
    EXPECT_EQ(1, s.preload);
    EXPECT_EQ(1, s.use_mask);
    EXPECT_EQ(1, s.mask_per_frame);
    EXPECT_EQ(-1, s.GetTexture(0)) << "no frames";
}

TEST(SpriteTest, CullRadiusAndBoxModes)
{
    // The distance from the origin to the farthest corner, rounded up: sqrt(50² + 25²) = 55.9
    // gives 56, and sqrt(16² + 16²) = 22.6 gives 23.
    EXPECT_EQ(56, Sprite_CullRadius(50, 25, 100, 50));
    EXPECT_EQ(23, Sprite_CullRadius(0, 0, 16, 16)) << "the far corner of a top-left origin";

    CSprite s;
    s.width = 8;
    s.height = 4;
    s.num_subimages = 1;
    s.transparent = 0;
    s.SetBBoxMode(3);
    EXPECT_EQ(0, s.bbox_mode) << "mode 3 is ignored";
    s.SetBBoxMode(1);
    // Mode 1 covers the whole sprite with inclusive edges: 8 - 1 = 7 and 4 - 1 = 3.
    EXPECT_EQ(7.0f, s.bbox_right);
    EXPECT_EQ(3.0f, s.bbox_bottom);
    const float manual[4] = {1, 1, 2, 2};
    s.SetManualBBox(manual);
    EXPECT_EQ(7.0f, s.bbox_right) << "only mode 2 takes a manual box";
    s.SetBBoxMode(2);
    s.SetManualBBox(manual);
    EXPECT_EQ(2.0f, s.bbox_right);
    // The frame count was set by hand with no frames behind it, so it returns to 0 before the
    // destructor runs.
    s.num_subimages = 0;
}

TEST(SpriteTest, FreeKeepsTheStoredMasksAndTheSpeed)
{
    CSprite s;
    const uint8_t bits[2] = {0xFF, 0x00};
    // The sprite only borrows stored masks. These bytes are on the stack, so Free must neither
    // release them nor drop the pointer.
    s.mask_data = bits;
    s.mask_data_count = 1;
    s.frame_speed = 12.0f;
    s.frame_type = 1;
    s.width = 40;
    s.Free();
    EXPECT_EQ(bits, s.mask_data);
    EXPECT_EQ(1, s.mask_data_count);
    EXPECT_EQ(12.0f, s.frame_speed);
    EXPECT_EQ(1, s.frame_type);
    // The width is back at its default of 1, which shows that Free did reset the rest.
    EXPECT_EQ(1, s.width);
}

TEST(SpriteTest, AStripSplitsIntoFrames)
{
    // 100 x 20, three frames: 33 pixels each, the last column dropped. Column c has red = c.
    std::vector<uint8_t> rgba(100 * 20 * 4);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
        {
            uint8_t* p = &rgba[size_t(y * 100 + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 0;
            p[3] = 255;
        }
    IBitmapLoader* loader = BitmapLoader_New(rgba.data(), 100, 20);
    CSprite s;
    s.LoadStrip(loader, false, false, 3, true);
    // The caller still owns the loader after LoadStrip.
    delete loader;
    EXPECT_EQ(3, s.num_subimages);
    EXPECT_EQ(33, s.width);
    EXPECT_EQ(20, s.height);
    ASSERT_EQ(3, s.num_bitmaps);
    for (int f = 0; f < 3; ++f)
    {
        const CBitmap32* b = s.bitmaps[f];
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(33, b->GetWidth());
        EXPECT_EQ(20, b->GetHeight());
        const uint32_t* px = b->GetPixels();
        EXPECT_EQ(uint32_t(f * 33), px[0] & 0xFF) << "frame " << f << " starts at its column";
        // The last columns of the frames are 32, 65 and 98, so source column 99 appears in none of
        // them.
        EXPECT_EQ(uint32_t(f * 33 + 32), px[32] & 0xFF);
        // Green carries the row, so the first pixel of the last row must read 19.
        EXPECT_EQ(19u, px[19 * 33] >> 8 & 0xFF);
    }
    EXPECT_EQ(Sprite_CullRadius(0, 0, 33, 20), 39);

    // Image count 0 is the whole image as one frame.
    IBitmapLoader* whole = BitmapLoader_New(rgba.data(), 100, 20);
    // Loads over the same sprite: the single new frame must replace the three old ones.
    s.LoadStrip(whole, false, false, 0, true);
    delete whole;
    EXPECT_EQ(1, s.num_subimages);
    EXPECT_EQ(100, s.width);
}

TEST(SpriteTest, FrameNumbersWrapPositive)
{
    CSprite s;
    s.num_subimages = 4;
    // The % operator keeps the sign of -1, so a negative frame needs the count added: -1 + 4 = 3.
    EXPECT_EQ(3, s.WrapFrame(-1));
    EXPECT_EQ(3, s.WrapFrame(7));
    EXPECT_EQ(0, s.WrapFrame(4));
    s.type = SPRITE_VECTOR;
    EXPECT_EQ(-1, s.GetTexture(0));
    // Type and count are restored so the destructor sees an empty bitmap sprite.
    s.type = SPRITE_BITMAP;
    s.num_subimages = 0;
}
} // namespace
