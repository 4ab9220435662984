/*
 * These tests draw a small four-colour sprite on a real GL device and read pixels back, check
 * which draws culling drops, and feed finished HTTP requests into the sprite download callback.
 * The fixture rebuilds sampler state, view, sprite and a black screen for each test. Draw calls
 * collect in a shared global batch, so pixel checks flush it first, while the culling checks look
 * at its counts directly. The download test needs no fixture: it builds a request by hand, runs
 * the callback, reads the resulting map, then runs the cleanup before deleting the request.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"
#include "../Graphics_API/CommonOpenGL/Texture_TestSupport.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"

// The event map a sprite completion builds, read back from the real map (which is then destroyed).
namespace
{
struct CapturedMap
{
    std::string filename;
    double id = 0, httpStatus = 0, status = 0;
    // Stays 0 when the id has no map, so a callback that built none fails the test's check for 1.
    int calls = 0;
};

CapturedMap TakeMap(int id)
{
    CapturedMap out;
    CDS_Map* map = g_DsMaps.Get(id);
    if (map == nullptr) return out;
    out.calls = 1;
    map->ForEach([&](DsMapEntry* e) {
        const std::string key = e->key.pRefString != nullptr ? e->key.pRefString->Get() : "";
        // The string pointer is followed only when the masked kind says the value is a string; the
        // numeric keys read val without such a check.
        if (key == "filename" && (e->value.kind & KIND_MASK) == VALUE_STRING)
            out.filename = e->value.pRefString->Get();
        else if (key == "id")
            out.id = e->value.val;
        else if (key == "http_status")
            out.httpStatus = e->value.val;
        else if (key == "status")
            out.status = e->value.val;
    });
    // Destroyed only after the loop, when filename has already been copied into the std::string in
    // out.
    DsMap_Destroy(id);
    return out;
}

// A finished request as the HTTP layer hands it over, taken off the pending list.
HTTP_REQ_CONTEXT* FinishedRequest(const char* url, uint8_t* bytes, int32_t size, int32_t status, void* user)
{
    // Unlinking by moving the list head to request->next relies on the constructor having put the
    // new request at the front of g_HttpPending. The bytes stay the caller's, who must clear data
    // before deleting the request.
    auto* request = new HTTP_REQ_CONTEXT(url, 0, nullptr, nullptr, user, false);
    g_HttpPending = request->next;
    request->next = nullptr;
    request->data = bytes;
    request->size = size;
    request->status = status;
    return request;
}
} // namespace

namespace
{
// 4 x 4 frame: top-left quadrant red, top-right green, bottom-left blue, bottom-right white.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;
// Alpha is the top byte and red the lowest, so kRed lies in little-endian memory as FF 00 00 FF,
// the R, G, B, A order of the pixel buffer.
constexpr uint32_t kBlack = 0xFF000000;

texturetest::Bytes Quadrants()
{
    texturetest::Bytes rgba(4 * 4 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint32_t c = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
            // Four bytes per pixel, row by row: x = 3, y = 1 gives offset (1 * 4 + 3) * 4 = 28 and
            // takes kGreen.
            memcpy(&rgba[size_t(y * 4 + x) * 4], &c, 4);
        }
    return rgba;
}

class SpriteDrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be tested here
        // before any further device work.
        if (IsSkipped()) return;
        FreeAllTextures();
        SetDrawAlpha(1.0);
        SetDrawDepth(0.0f);
        // Nearest filtering, so every drawn pixel is one texel.
        SetSamplerState(0, SS_MAGFILTER, 0);
        SetSamplerState(0, SS_MINFILTER, 0);
        SetViewBounds(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_VisibleRectDirty = true;
        const texturetest::Bytes rgba = Quadrants();
        m_sprite = new CSprite();
        m_sprite->LoadFromPixels(rgba.data(), 4, 4, 1, false, false, false, 0, 0, true);
        ClearTo(kBlack);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown for a skipped test too, and then there is no sprite to release.
        if (IsSkipped()) return;
        // The batch is emptied before the sprite and textures go, so no queued draw can outlive
        // what it refers to.
        Graphics_ResetBatch();
        Graphics_Flush();
        delete m_sprite;
        Sprite_Free();
        FreeAllTextures();
    }

    // Flushes so that queued draws reach the screen before the read, and forces alpha to FF so
    // that comparisons depend on colour alone.
    uint32_t At(int x, int y)
    {
        Graphics_Flush();
        return ScreenPixel(x, y) | 0xFF000000u;
    }

    CSprite* m_sprite = nullptr;
};

// All draws share one screen without clearing in between, so each variant uses its own area and
// the black checks just past its edge stay valid.
TEST_F(SpriteDrawTest, EachVariantDrawsTheExpectedPixels)
{
    ASSERT_EQ(1, m_sprite->num_subimages);
    ASSERT_EQ(1, m_sprite->owns_page_entries);
    CSprite& s = *m_sprite;

    s.DrawSimple(0, 10.0f, 10.0f);
    EXPECT_EQ(kRed, At(10, 10));
    EXPECT_EQ(kGreen, At(12, 10));
    EXPECT_EQ(kBlue, At(10, 12));
    EXPECT_EQ(kWhite, At(13, 13));
    EXPECT_EQ(kBlack, At(14, 14));

    // At scale 2 the sprite covers 20 to 27 on both axes, so 23 is the last red pixel and 28 lies
    // outside.
    s.DrawExt(0.0f, 20.0f, 20.0f, 2.0f, 2.0f, 0.0f, 0xFFFFFF, 1.0f); // scale
    EXPECT_EQ(kRed, At(23, 23));
    EXPECT_EQ(kWhite, At(27, 27));
    EXPECT_EQ(kBlack, At(28, 28));

    // An origin of 2, 2 is the sprite's centre, so the turned sprite covers 48 to 51. The offsets
    // go back to 0 afterwards because later draws use the same sprite.
    s.xoffset = s.yoffset = 2;
    s.DrawExt(0.0f, 50.0f, 50.0f, 1.0f, 1.0f, 180.0f, 0xFFFFFF, 1.0f); // rotation about the origin
    EXPECT_EQ(kRed, At(51, 51)) << "the top-left quadrant turns to the bottom right";
    EXPECT_EQ(kWhite, At(48, 48));
    s.xoffset = s.yoffset = 0;

    // The tint multiplies each channel: white keeps only its green, and red becomes black.
    s.DrawExt(0.0f, 60.0f, 10.0f, 1.0f, 1.0f, 0.0f, 0x00FF00, 1.0f); // colour: green tint
    EXPECT_EQ(kGreen, At(62, 12)) << "white takes the tint";
    EXPECT_EQ(kBlack, At(60, 10)) << "red has no green";

    s.DrawPart(0, 0xFFFFFF, 2.0f, 0.0f, 2.0f, 2.0f, 80.0f, 10.0f, 1.0f, 1.0f,
               1.0f); // part: the green quadrant
    EXPECT_EQ(kGreen, At(80, 10));
    EXPECT_EQ(kGreen, At(81, 11));
    EXPECT_EQ(kBlack, At(82, 10));

    // Each texel becomes two pixels wide and stays one high, so red ends at x = 103 and green
    // starts at 104.
    s.DrawStretched(0, 0xFFFFFF, 100.0f, 10.0f, 8.0f, 4.0f, 1.0f); // stretched to 8 x 4
    EXPECT_EQ(kRed, At(103, 10));
    EXPECT_EQ(kGreen, At(104, 10));
    EXPECT_EQ(kWhite, At(107, 13));
    EXPECT_EQ(kBlack, At(108, 13));

    s.DrawGeneral(0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0.0f, 0.0f, 4.0f, 4.0f, 130.0f, 10.0f, 1.0f,
                  1.0f, 0.0f, 1.0f);
    EXPECT_EQ(kRed, At(130, 10));
    EXPECT_EQ(kWhite, At(133, 13));

    // Tiled horizontally over the view: a copy every 4 pixels along the row.
    s.DrawTiled(0, true, false, 0xFFFFFF, 1.0f, 200.0f, 1.0f, 1.0f, 0.0f, 0.0f, float(kWindowW),
                float(kWindowH), 1.0f);
    // Each x is 1 plus a multiple of 4, such as 317 = 1 + 79 * 4, and so the left, red column of a
    // copy.
    for (int x : {1, 5, 9, 301, 317})
        EXPECT_EQ(kRed, At(x, 200)) << x;
    EXPECT_EQ(kGreen, At(3, 200));
    EXPECT_EQ(kBlack, At(5, 204)) << "one row only";
}

TEST_F(SpriteDrawTest, SpritesJustOutsideTheViewAreCulled)
{
    CSprite& s = *m_sprite;
    ASSERT_EQ(6, s.cull_radius); // ceil(sqrt(4² + 4²))
    // Starts from an empty batch, so the counts below come from this test's draws alone.
    Graphics_Flush();
    Graphics_ResetBatch();
    // The radius reaches from -7 only to -1, short of the view's left edge at 0; from -6 it just
    // touches 0 and the draw is kept, as six vertices for two triangles.
    s.DrawExt(0.0f, -7.0f, 100.0f, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
    EXPECT_EQ(0, g_Batch.count) << "radius 6, 7.0 left of the view";
    s.DrawExt(0.0f, -6.0f, 100.0f, 1.0f, 1.0f, 0.0f, 0xFFFFFF, 1.0f);
    EXPECT_EQ(6, Graphics_BatchDrawnCount()) << "radius 6 reaches into the view";
    Graphics_ResetBatch();
    // The scaled radius is 12. Taken with its sign it would give 5 - 12 = -7 and wrongly drop a
    // sprite that is partly visible.
    s.DrawExt(0.0f, 5.0f, 100.0f, -2.0f, -2.0f, 0.0f, 0xFFFFFF, 1.0f); // reaches left to -3
    EXPECT_EQ(6, Graphics_BatchDrawnCount()) << "negative scales cull by their magnitude";
    Graphics_ResetBatch();
    // A global switch, so it is set back to 0 below before anything else is drawn.
    g_CullingOff = 1;
    s.DrawSimple(0, -100.0f, 100.0f);
    EXPECT_EQ(6, Graphics_BatchDrawnCount()) << "culling switched off";
    g_CullingOff = 0;
    Graphics_ResetBatch();

    // A part mirrored on both axes just right of the view still reaches into it.
    ClearTo(kBlack);
    // Scale -1 makes the part run back from 322, 50, covering x 318 to 321 and y 46 to 49. Pixel
    // 319, 48 then falls on texel column 2, row 1, which is green.
    s.DrawGeneral(0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0.0f, 0.0f, 4.0f, 4.0f, 322.0f, 50.0f, -1.0f,
                  -1.0f, 0.0f, 1.0f);
    EXPECT_EQ(kGreen, At(319, 48)) << "mirrored on both axes, the top-right quadrant lies here";
    EXPECT_EQ(kWhite, At(319, 47));
}

TEST_F(SpriteDrawTest, URLCompletionsSucceedOnlyWhenTheBytesDecode)
{
    const texturetest::Bytes png = texturetest::PNGFile(Quadrants(), 4, 4);
    const texturetest::Bytes junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    struct Case
    {
        const char* what;
        int32_t http;
        const texturetest::Bytes* bytes;
        double status;
        int32_t frames;
    };
    // The 404 case carries a valid PNG to show that the HTTP status alone can fail a download.
    // Success yields the 2 frames requested below; failures leave the sprite with 0.
    const Case cases[] = {
        {"200 and a PNG", 200, &png, 0, 2},        {"404 with an image body", 404, &png, -1, 0},
        {"500 and nothing", 500, nullptr, -1, 0},  {"200 and bytes that are no image", 200, &junk, -1, 0},
        {"200 and no bytes", 200, nullptr, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int32_t index = -1;
        SpriteAddRequest* r = Sprite_NewAddRequest(&index, 0, 0, 2, 0x8);
        // A fresh copy per case that has to stay alive through the callback, since the request
        // only points into it.
        std::vector<uint8_t> body = c.bytes != nullptr ? *c.bytes : std::vector<uint8_t>{};
        char url[] = "https://example.invalid/ball.png";
        HTTP_REQ_CONTEXT* request =
            FinishedRequest(url, body.empty() ? nullptr : body.data(), int32_t(body.size()), c.http, r);
        int map = -1;
        LogCapture log;
        EXPECT_EQ(60, Sprite_AddCallback(request, r, &map));
        const CapturedMap g_map = TakeMap(map);
        EXPECT_EQ(1, g_map.calls);
        EXPECT_EQ(url, g_map.filename);
        EXPECT_EQ(double(index), g_map.id);
        EXPECT_EQ(double(c.http), g_map.httpStatus);
        EXPECT_EQ(c.status, g_map.status);
        EXPECT_EQ(c.frames, Sprite_Data(index)->num_subimages);
        // Compares addresses, not contents, to pick the one case whose bytes arrive with status
        // 200 but do not decode.
        if (c.bytes == &junk)
        {
            EXPECT_NE(std::string::npos,
                      log.Text().find("Failed to decode data in Sprite_Add " + std::string(url)));
        }
        // Runs after the callback's results are checked and must leave request->user null before
        // the request is deleted.
        Sprite_AddCallbackCleanup(request);
        EXPECT_EQ(nullptr, request->user);
        request->data = nullptr; // the test's bytes
        delete request;
    }
}
} // namespace
