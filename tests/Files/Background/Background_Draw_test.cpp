/*
 * These tests check how backgrounds get their textures and what they put on screen, by reading
 * pixels back from a real GL surface. The fixture clears the screen to black, can load a small
 * game whose second background holds a 4 x 4 bitmap in four colours, and flushes queued drawing
 * before it reads a pixel. One test follows textures and page entries through creation, repeated
 * creation and release. Another draws the same image through a page entry and through a bare
 * texture id and expects equal pixels, and the last expects an imageless background to draw
 * nothing.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstring>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"

namespace
{
// Screen colours (0xAABBGGRR) of a 4 x 4 image: top-left quadrant red, top-right green,
// bottom-left blue, bottom-right white.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

// The pixels as RGBA bytes, the order textures are made from.
CBitmap32* Quadrants()
{
    CBitmap32* b = new CBitmap32();
    b->InitBlank(4, 4, 0);
    uint32_t* px = b->GetPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            px[y * 4 + x] = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
    return b;
}

class BackgroundDrawTest : public GLDeviceTest
{
  protected:
    // The base set-up may skip the test, and the check then stops this one before it touches
    // textures or the screen. Alpha, depth and view are set here so that no test inherits them
    // from an earlier one.
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_VisibleRectDirty = true;
        ClearTo(kBlack);
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        // The batch is reset and flushed before the textures go, so no queued drawing is left that
        // names a freed texture.
        Graphics_ResetBatch();
        Graphics_Flush();
        Background_Free();
        GameData_Free();
        FreeAllTextures();
    }

    // A loaded game with one data-file background and one that is given a bitmap, as a background
    // made at run time holds.
    void LoadWithBitmapBackground()
    {
        kit::GameSetup setup;
        kit::TexturePageInfo p;
        p.w = p.h = p.cropWidth = p.cropHeight = p.originalWidth = p.originalHeight = 4;
        setup.texturePages = {p};
        setup.backgrounds.resize(2);
        setup.backgrounds[0].page = 0;
        setup.backgrounds[1].name = "bg_runtime";
        setup.backgrounds[1].preload = true;
        m_image = kit::BuildGame(std::move(setup));
        ASSERT_EQ(GameDataResult::Ok, kit::LoadGameQuietly(m_image));
        // The bitmap is attached after loading because a data file supplies only page entries.
        // Tests must still call Background_InitTextures before this background has anything to
        // draw with.
        Background_Data(1)->bitmap = Quadrants();
    }

    // Flushes first, since drawing is batched and the pixel would otherwise still show the old
    // screen. Alpha is forced to 0xFF, so comparisons with the colour constants depend on red,
    // green and blue alone.
    uint32_t At(int x, int y)
    {
        Graphics_Flush();
        return ScreenPixel(x, y) | 0xFF000000u;
    }

    // A member rather than a local, so the file's bytes stay in place after the load helper
    // returns.
    kit::Bytes m_image;
};

TEST_F(BackgroundDrawTest, InitTexturesGivesBitmapBackgroundsATextureAndAnOwnedEntry)
{
    LoadWithBitmapBackground();
    const TexturePageEntry* fileEntry = Background_Data(0)->page_entry;
    Background_InitTextures();

    // Background 0 already has an entry from the file and no bitmap, so the call must leave it
    // alone.
    EXPECT_EQ(fileEntry, Background_Data(0)->page_entry);
    EXPECT_EQ(-1, Background_Data(0)->texture_id);

    CBackground* b = Background_Data(1);
    ASSERT_GE(b->texture_id, 0);
    EXPECT_TRUE(TextureExists(b->texture_id));
    ASSERT_NE(nullptr, b->page_entry);
    EXPECT_TRUE(b->owns_page_entry);
    const TexturePageEntry& e = *b->page_entry;
    EXPECT_EQ(0, e.x);
    EXPECT_EQ(0, e.y);
    EXPECT_EQ(0, e.x_offset);
    EXPECT_EQ(0, e.y_offset);
    for (int16_t v : {e.w, e.h, e.crop_width, e.crop_height, e.original_width, e.original_height})
        EXPECT_EQ(4, v);
    EXPECT_EQ(b->texture_id, e.texture);
    EXPECT_EQ(int64_t(reinterpret_cast<intptr_t>(b->page_entry)), b->GetTexture());
    EXPECT_EQ(b->page_entry, TexturePage_Find(b->GetTexture())) << "script values can name the entry";

    // Doing it again replaces both (the sanitizer build reports a leaked entry).
    const int32_t firstId = b->texture_id;
    Background_InitTextures();
    EXPECT_TRUE(TextureExists(b->texture_id));
    EXPECT_EQ(b->texture_id, b->page_entry->texture);
    // GL may hand out the freed id again, so the old id is expected to be gone only when the new
    // one differs.
    if (b->texture_id != firstId)
    {
        EXPECT_FALSE(TextureExists(firstId));
    }

    const int32_t id = b->texture_id;
    // The address is kept only to be looked up as a number after the release; it must not be
    // dereferenced then.
    TexturePageEntry* owned = b->page_entry;
    Background_Free();
    EXPECT_FALSE(TextureExists(id));
    EXPECT_EQ(nullptr, TexturePage_Find(int64_t(reinterpret_cast<intptr_t>(owned))));
    EXPECT_EQ(0, g_BackgroundCount);
}

// The wrappers draw from the page entry when there is one, else from the texture id; both forms
// must put the same pixels on screen.
TEST_F(BackgroundDrawTest, PartGeneralAndTiledDrawFromTheEntryOrTheTextureId)
{
    LoadWithBitmapBackground();
    Background_InitTextures();
    CBackground* withEntry = Background_Data(1);
    CBackground withId;
    withId.bitmap = Quadrants();
    // Only the texture is created here, not a page entry, so GetTexture falls back to the texture
    // id.
    withId.CreateTexture();
    ASSERT_GE(withId.texture_id, 0);
    ASSERT_EQ(nullptr, withId.page_entry);
    ASSERT_EQ(withId.texture_id, withId.GetTexture());

    for (CBackground* b : {withEntry, &withId})
    {
        SCOPED_TRACE(b == &withId ? "texture id" : "page entry");
        // Clearing on each pass keeps pixels of the first form from satisfying the checks on the
        // second.
        ClearTo(kBlack);

        // Takes the 2 x 2 source part at (2, 0), the green quadrant, to (10, 10). It covers x 10
        // to 11, so x = 12 is the first pixel outside.
        ASSERT_TRUE(b->DrawPart(0xFFFFFF, 2.0f, 0.0f, 2.0f, 2.0f, 10.0f, 10.0f, 1.0f, 1.0f, 1.0f));
        EXPECT_EQ(kGreen, At(10, 10));
        EXPECT_EQ(kGreen, At(11, 11));
        EXPECT_EQ(kBlack, At(12, 10));

        // The 4 x 4 image doubled covers 30 to 37 across and 10 to 17 down. The white quadrant
        // starts at (34, 14), and a green tint turns it green.
        ASSERT_TRUE(b->DrawPart(0x00FF00, 0.0f, 0.0f, 4.0f, 4.0f, 30.0f, 10.0f, 2.0f, 2.0f, 1.0f));
        EXPECT_EQ(kGreen, At(36, 16)) << "white takes the tint, scaled by 2";
        EXPECT_EQ(kBlack, At(38, 18));

        // 180 degrees about the position: the top-left quadrant lands just up and left of it.
        ASSERT_TRUE(b->DrawGeneral(0.0f, 0.0f, 4.0f, 4.0f, 60.0f, 60.0f, 1.0f, 1.0f, 180.0f, 0xFFFFFF, 0xFFFFFF,
                                   0xFFFFFF, 0xFFFFFF, 1.0f));
        // Source pixel (0, 0) turns into screen pixel (59, 59) and source pixel (3, 3) into (56,
        // 56), while (60, 60) lies just outside the turned image.
        EXPECT_EQ(kRed, At(59, 59));
        EXPECT_EQ(kWhite, At(56, 56));
        EXPECT_EQ(kBlack, At(60, 60));

        // Tiled along the row from x = 1: a copy every 4 pixels across the view, one row only.
        ASSERT_TRUE(b->DrawTiled(true, false, 0xFFFFFF, 1.0f, 200.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f,
                                 float(kWindowW), float(kWindowH)));
        // Every x here is 1 plus a multiple of 4, as in 317 = 1 + 79 * 4, so each is the left
        // column of a copy.
        for (int x : {1, 5, 161, 317})
            EXPECT_EQ(kRed, At(x, 200)) << x;
        EXPECT_EQ(kGreen, At(3, 200));
        EXPECT_EQ(kBlue, At(1, 202));
        // The single row covers y 200 to 203; a black pixel at 204 shows that nothing was repeated
        // downwards.
        EXPECT_EQ(kBlack, At(1, 204));
    }
}

TEST_F(BackgroundDrawTest, ABackgroundWithNoImageDrawsNothing)
{
    CBackground empty;
    // With no bitmap both calls must do nothing, leaving the id at -1 and the entry null, and each
    // draw call then reports false.
    empty.CreateTexture();
    empty.CreatePageEntry();
    EXPECT_EQ(-1, empty.texture_id);
    EXPECT_EQ(nullptr, empty.page_entry);
    EXPECT_FALSE(empty.DrawPart(0xFFFFFF, 0.0f, 0.0f, 4.0f, 4.0f, 10.0f, 10.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(empty.DrawGeneral(0.0f, 0.0f, 4.0f, 4.0f, 10.0f, 10.0f, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 0xFFFFFF,
                                   0xFFFFFF, 0xFFFFFF, 1.0f));
    EXPECT_FALSE(empty.DrawTiled(true, true, 0xFFFFFF, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, float(kWindowW),
                                 float(kWindowH)));
    EXPECT_EQ(kBlack, At(10, 10));
}
} // namespace
