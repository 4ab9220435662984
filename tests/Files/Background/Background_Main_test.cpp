/*
 * These tests build small game files in memory, load them and check the background table that
 * results. They cover full tile-set records, records whose version carries no tile data, empty
 * slots and duplicate names, a second load over an existing table, and damaged records. Most go
 * through the fixture's Load, which keeps the built file in a member. The damaged cases run the
 * prescan and the chunk pass themselves, so that they can capture the console message. The table
 * is global, so it is emptied after each test, and also between the cases of a loop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"

namespace
{
class BackgroundLoadTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        Background_Free();
        GameData_Free();
    }

    // Keeps the built file in m_image before loading it, so its bytes remain available to the test
    // after this returns. A second call replaces them.
    GameDataResult Load(kit::GameSetup setup)
    {
        m_image = kit::BuildGame(std::move(setup));
        return kit::LoadGameQuietly(m_image);
    }

    // Page 0 is cropped: its rectangle (8 x 6) is smaller than the uncropped image (32 x 24).
    static std::vector<kit::TexturePageInfo> Pages()
    {
        kit::TexturePageInfo p;
        p.x = 4;
        p.y = 2;
        p.w = p.cropWidth = 8;
        p.h = p.cropHeight = 6;
        p.xOffset = 3;
        p.yOffset = 5;
        p.originalWidth = 32;
        p.originalHeight = 24;
        return {p};
    }

    // Three tiles of two frames need six cells. The cells hold 0 to 5 in order, so each value
    // equals tile * 2 + frame and a wrong index shows up at once. The other fields mostly differ
    // from one another, so that swapped reads are noticed.
    static kit::BackgroundInfo TileSet()
    {
        kit::BackgroundInfo b;
        b.name = "ts_ground";
        b.transparent = true;
        b.preload = true;
        b.page = 0;
        b.tileWidth = 16;
        b.tileHeight = 8;
        b.borderX = 2;
        b.borderY = 1;
        b.columns = 4;
        b.framesPerTile = 2;
        b.tileCount = 3;
        b.frameLength = int64_t(1) << 40; // needs all 64 bits
        b.tileImages = {0, 1, 2, 3, 4, 5};
        return b;
    }

    // Cells are stored tile by tile, four bytes each. Tile 1, frame 1 of a two-frame set lies at
    // byte 4 * (1 * 2 + 1) = 12 and holds 3. The bytes are copied out with memcpy, which needs no
    // alignment. Neither index is checked against the table, so callers must stay in range.
    static uint32_t Cell(const CBackground* b, int32_t tile, int32_t frame)
    {
        uint32_t v;
        memcpy(&v, b->tile_images + 4 * (size_t(tile) * size_t(b->frames_per_tile) + size_t(frame)), 4);
        return v;
    }

    kit::Bytes m_image;
};

TEST_F(BackgroundLoadTest, TileSetRecordOfAVersion2GameLoadsEveryField)
{
    kit::GameSetup setup;
    setup.texturePages = Pages();
    setup.backgrounds = {TileSet()};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    ASSERT_TRUE(g_IsDataVersion2);
    ASSERT_EQ(1, g_BackgroundCount);
    const CBackground* b = Background_Data(0);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(32, b->GetWidth()) << "the uncropped size, not the page rectangle";
    EXPECT_EQ(24, b->GetHeight());
    EXPECT_TRUE(b->transparent);
    EXPECT_FALSE(b->smooth);
    EXPECT_TRUE(b->preload);
    ASSERT_NE(nullptr, b->page_entry);
    EXPECT_FALSE(b->owns_page_entry);
    EXPECT_EQ(4, b->page_entry->x) << "points at the file's record";
    // The entry must lie inside the loaded file's memory. That is why owns_page_entry is false:
    // the background must not free it.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(b->page_entry), g_GameData.base);
    EXPECT_LT(reinterpret_cast<const uint8_t*>(b->page_entry), g_GameData.base + g_GameData.size);
    EXPECT_EQ(-1, b->texture_id);
    EXPECT_EQ(nullptr, b->bitmap);
    EXPECT_EQ(int64_t(reinterpret_cast<intptr_t>(b->page_entry)), b->GetTexture());

    EXPECT_EQ(16, b->tile_width);
    EXPECT_EQ(8, b->tile_height);
    EXPECT_EQ(2, b->tile_border_x);
    EXPECT_EQ(1, b->tile_border_y);
    EXPECT_EQ(4, b->tile_columns);
    EXPECT_EQ(2, b->frames_per_tile);
    EXPECT_EQ(3, b->tile_count);
    // A read of only the low 32 bits would give 0 here.
    EXPECT_EQ(int64_t(1) << 40, b->frame_length);
    ASSERT_NE(nullptr, b->tile_images);
    EXPECT_EQ(0u, Cell(b, 0, 0));
    EXPECT_EQ(3u, Cell(b, 1, 1));
    EXPECT_EQ(5u, Cell(b, 2, 1));
    EXPECT_STREQ("ts_ground", Background_GetName(0));
}

// Each case fills in the tile values of TileSet() but describes a record whose version does not
// offer them, so the loader must leave the tile fields at zero. The common fields, such as width
// and transparent, must load all the same.
TEST_F(BackgroundLoadTest, RecordsWithoutATileSetHaveNoTileFields)
{
    struct Case
    {
        const char* what;
        int32_t majorVersion;
        bool tileSetWords;
        int32_t tileSetVersion;
    };
    const Case cases[] = {
        {"version-1 game, tile words present", 1, true, 2},
        {"version-1 game, record ends at the page entry", 1, false, 2},
        {"version-2 game, tile-set version 1", 2, false, 1},
        {"version-2 game, tile-set version 0", 2, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::GameSetup setup;
        setup.general.majorVersion = c.majorVersion;
        setup.texturePages = Pages();
        kit::BackgroundInfo b = TileSet();
        b.tileSetWords = c.tileSetWords;
        b.tileSetVersion = c.tileSetVersion;
        // The second record takes the same tileSetWords setting but keeps its default tile-set
        // version. Only the first is checked.
        setup.backgrounds = {b, TileSet()};
        setup.backgrounds[1].tileSetWords = c.tileSetWords;
        ASSERT_EQ(GameDataResult::Ok, Load(setup));
        const CBackground* bg = Background_Data(0);
        ASSERT_NE(nullptr, bg);
        EXPECT_EQ(32, bg->width);
        EXPECT_TRUE(bg->transparent);
        EXPECT_EQ(0, bg->tile_width);
        EXPECT_EQ(0, bg->tile_height);
        EXPECT_EQ(0, bg->tile_columns);
        EXPECT_EQ(0, bg->frames_per_tile);
        EXPECT_EQ(0, bg->tile_count);
        EXPECT_EQ(0, bg->frame_length);
        EXPECT_EQ(nullptr, bg->tile_images);
        // TearDown runs once for the whole test, so each case empties the table and releases the
        // game itself before the next one loads.
        Background_Reset();
        GameData_Free();
    }
}

TEST_F(BackgroundLoadTest, TableQueriesSkipEmptySlotsAndFindTheFirstOfEqualNames)
{
    kit::GameSetup setup;
    kit::BackgroundInfo a, hole, b, c, noPage;
    a.name = "bg_sky";
    hole.empty = true;
    b.name = "bg_hills";
    c.name = "bg_hills"; // duplicate: Find gives the first
    noPage.name = "bg_blank";
    // The slots become 0 bg_sky, 1 empty, 2 and 3 bg_hills, 4 bg_blank. An empty slot still
    // counts, which is why the count is 5 and later indices do not move down.
    setup.backgrounds = {a, hole, b, c, noPage};
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    ASSERT_EQ(5, g_BackgroundCount);

    EXPECT_TRUE(Background_Exists(0));
    EXPECT_FALSE(Background_Exists(1));
    EXPECT_EQ(nullptr, Background_Data(1));
    EXPECT_EQ(nullptr, g_BackgroundNames[1]);
    EXPECT_STREQ("<undefined>", Background_GetName(1));
    // The values are one below the range, exactly the count, and far beyond it.
    for (int32_t outside : {-1, 5, 1000})
    {
        EXPECT_FALSE(Background_Exists(outside)) << outside;
        EXPECT_EQ(nullptr, Background_Data(outside)) << outside;
        EXPECT_STREQ("<undefined>", Background_GetName(outside)) << outside;
    }
    EXPECT_EQ(0, Background_Find("bg_sky"));
    EXPECT_EQ(2, Background_Find("bg_hills"));
    EXPECT_EQ(-1, Background_Find("BG_SKY")) << "names are case-sensitive";
    EXPECT_EQ(-1, Background_Find("<undefined>")) << "the empty slot has no name";
    EXPECT_EQ(-1, Background_Find(nullptr));

    const CBackground* blank = Background_Data(4);
    ASSERT_NE(nullptr, blank);
    // A background without a page still exists. It reports size 0 and texture -1, unlike the empty
    // slot, which has no data at all.
    EXPECT_EQ(nullptr, blank->page_entry);
    EXPECT_EQ(0, blank->GetWidth());
    EXPECT_EQ(0, blank->GetHeight());
    EXPECT_EQ(-1, blank->GetTexture());

    // Data-file backgrounds keep their entries and get no textures; one without either stays bare.
    const TexturePageEntry* before = Background_Data(0)->page_entry;
    Background_InitTextures();
    EXPECT_EQ(before, Background_Data(0)->page_entry);
    EXPECT_EQ(-1, Background_Data(0)->texture_id);
    EXPECT_EQ(nullptr, blank->page_entry);
    EXPECT_EQ(-1, blank->texture_id);

    Background_Reset();
    EXPECT_EQ(0, g_BackgroundCount);
    EXPECT_FALSE(Background_Exists(0));
    EXPECT_EQ(-1, Background_Find("bg_sky"));
}

// The dispatch resets the table first, but a loader run again on its own must not leak the slots
// it replaces (the sanitizer build reports any).
TEST_F(BackgroundLoadTest, LoadingAgainReplacesTheTable)
{
    kit::GameSetup setup;
    setup.backgrounds.resize(3);
    setup.backgrounds[1].name = "bg_one";
    ASSERT_EQ(GameDataResult::Ok, Load(setup));
    ASSERT_EQ(3, g_BackgroundCount);

    // A chunk of one slot naming the record of slot 1.
    uint32_t payload[2] = {1, 0};
    const uint8_t* bgnd = nullptr;
    // Walks the chunks by hand, starting after the 8 bytes of the outer header. Each chunk is a
    // 4-byte tag, a 4-byte length and then its data, so the next one begins 8 + length further on.
    // The loop condition makes sure a whole chunk header can be read.
    for (size_t at = 8; at + 8 <= m_image.size();)
    {
        uint32_t t, length;
        memcpy(&t, m_image.data() + at, 4);
        memcpy(&length, m_image.data() + at + 4, 4);
        if (t == kit::Tag("BGND")) bgnd = m_image.data() + at + 8;
        at += 8 + length;
    }
    ASSERT_NE(nullptr, bgnd);
    // In the chunk's data the count is at byte 0, the offset of slot 0 at 4 and that of slot 1 at
    // 8.
    memcpy(&payload[1], bgnd + 8, 4);
    // Record offsets count from the base of the file, not from the chunk, so this payload on the
    // stack can name a record inside the loaded game.
    ASSERT_TRUE(Background_Load(reinterpret_cast<const uint8_t*>(payload), sizeof payload, g_GameData.base));
    EXPECT_EQ(1, g_BackgroundCount);
    // The record formerly in slot 1 is now slot 0, and the old slot 0 can no longer be found by
    // name.
    EXPECT_EQ(0, Background_Find("bg_one"));
    EXPECT_EQ(-1, Background_Find("bg0"));
}

// Records whose fields point outside the file end the load with a message naming the chunk.
TEST_F(BackgroundLoadTest, RecordsReachingPastTheFileAreRefused)
{
    struct Case
    {
        const char* what;
        // Writes the raw contents of the BGND chunk, so a case can hold offsets and counts that do
        // not fit the file.
        std::function<void(kit::GameDataWriter&, kit::ChunkBuilder&)> fill;
    };
    // Writes the part shared by all versions: a name reference, three zero words and the page
    // entry offset. An offset of 0 means no page, which lets the tile cases get past this field.
    auto record = [](kit::ChunkBuilder& c, uint32_t pageOffset) {
        c.StringRef("bg_bad");
        c.U32(0);
        c.U32(0);
        c.U32(0);
        c.U32(pageOffset);
    };
    // Writes version 2, the eight 32-bit words with frames and count as the sixth and seventh, and
    // a 64-bit zero. No cells follow, so any table size above zero asks for bytes that were not
    // written.
    auto tileSet = [](kit::ChunkBuilder& c, int32_t frames, int32_t count) {
        c.I32(2);
        for (int32_t v : {16, 16, 0, 0, 4, frames, count, 0})
            c.I32(v);
        c.U64(0);
    };
    const Case cases[] = {
        {"the count promises more offsets than the chunk holds",
         [](kit::GameDataWriter&, kit::ChunkBuilder& c) { c.U32(1000); }},
        {"a record offset past the end",
         [](kit::GameDataWriter&, kit::ChunkBuilder& c) {
             c.U32(1);
             // Still positive as a signed 32-bit number, so a test for negative offsets alone
             // would not catch it.
             c.U32(0x7FFFFFF0u);
         }},
        {"a page entry past the end",
         [record](kit::GameDataWriter& w, kit::ChunkBuilder& c) {
             c.U32(1);
             // The record starts at byte 8, straight after the 4-byte count and this 4-byte
             // offset.
             c.OffsetTo(c.At(8));
             record(c, 0x7FFFFFF0u);
             (void)w;
         }},
        {"a tile table larger than the file",
         [record, tileSet](kit::GameDataWriter& w, kit::ChunkBuilder& c) {
             c.U32(1);
             c.OffsetTo(c.At(8));
             record(c, 0);
             (void)w;
             // 0x10000 * 0x10000 is 2^32 cells. In 32-bit arithmetic that wraps to 0 and would
             // pass for an empty table, so the size has to be worked out in a wider type.
             tileSet(c, 0x10000, 0x10000);
         }},
        {"a tile table whose size overflows",
         [record, tileSet](kit::GameDataWriter& w, kit::ChunkBuilder& c) {
             c.U32(1);
             c.OffsetTo(c.At(8));
             record(c, 0);
             (void)w;
             // The size, 4 * (2^31 - 1)^2, is 2^64 - 2^34 + 4 bytes. It exceeds a signed 64-bit
             // number, so even 64-bit arithmetic needs care here.
             tileSet(c, 0x7FFFFFFF, 0x7FFFFFFF);
         }},
        {"a negative tile count",
         [record, tileSet](kit::GameDataWriter& w, kit::ChunkBuilder& c) {
             c.U32(1);
             c.OffsetTo(c.At(8));
             record(c, 0);
             (void)w;
             tileSet(c, 1, -1);
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        kit::GameSetup setup;
        // Supplies the chunk's contents directly in place of a list of backgrounds.
        setup.chunks["BGND"] = k.fill;
        kit::CaptureConsole capture;
        tagIConsole* saved = g_ReleaseConsole;
        m_image = kit::BuildGame(setup);
        GameDataResult r;
        {
            kit::StdoutCapture quiet;
            g_ReleaseConsole = &capture;
            // The chunks are processed only when the prescan accepts the file. A failed prescan
            // also counts as Refused, so the message check below is what shows that the BGND
            // loader made the refusal.
            r = GameData_Prescan(m_image.data(), uint32_t(m_image.size()))
                    ? GameData_ProcessChunks(m_image.data(), uint32_t(m_image.size()))
                    : GameDataResult::Refused;
            // The console is restored and the stdout capture ends with this scope, before the
            // expectations run, so their failure output stays visible.
            g_ReleaseConsole = saved;
        }
        EXPECT_EQ(GameDataResult::Refused, r);
        EXPECT_NE(std::string::npos, capture.text.find("damaged in chunk BGND")) << capture.text;
        // A refused load may have filled part of the table, so it is emptied before the next case.
        Background_Reset();
        GameData_Free();
    }
}
} // namespace
