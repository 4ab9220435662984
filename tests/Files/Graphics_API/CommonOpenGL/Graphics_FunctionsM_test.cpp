/*
 * Checks the device layer against a live GL context: viewports, clears, read-backs, copies between
 * textures and surfaces, device resets, frames and the pointer. Much of the device state sits in
 * globals such as g_ScreenRenderTarget and g_Batch, so the tests that change the orientation, the
 * Intel path or the window size set it back before they end. Results come from real pixels or GL
 * queries where possible. Row order is a recurring concern: GL counts y from the bottom, while the
 * read-backs tested here return the top row first.
 */
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <cstring>

#include "Files/Base/IniFile.h"
#include "GL_TestSupport.h"
#include "Files/Run/Run_CommandLine.h"
#include "Linux/LoomcraftM_Platform.h"

namespace
{
// Comparisons leave out alpha, the top byte. Red is the low byte, so 0x0000FF is red.
constexpr uint32_t kRGB = 0x00FFFFFF;

using DeviceTest = GLDeviceTest;

TEST_F(DeviceTest, StartupDetectsADesktopDriverAndKeepsItsDefaults)
{
    EXPECT_TRUE(g_GraphicsInitialised);
    EXPECT_EQ(1, g_GLVersionMajor);
    EXPECT_EQ(0, g_GLVersionMinor);
    EXPECT_TRUE(g_GLBufferObjects);
    EXPECT_GT(g_GLMaxTextureSize, 0);
    ASSERT_NE(nullptr, g_GLSLVersion);
    EXPECT_NE(0, strcmp("0", g_GLSLVersion));
    ASSERT_NE(nullptr, g_ScreenRenderTarget);
    EXPECT_EQ(kWindowW, g_ScreenRenderTarget->width);
    EXPECT_EQ(kWindowH, g_ScreenRenderTarget->height);
    EXPECT_NE(nullptr, g_WhiteTexture);
}

TEST_F(DeviceTest, ViewportIsFlippedForTheWindowOnly)
{
    GLint vp[4];
    Graphics_SetViewport(10, 20, 100, 50);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(10, vp[0]);
    // GL counts the viewport from the bottom: a top edge at 20 and a height of 50 start at
    // kWindowH - 70.
    EXPECT_EQ(kWindowH - 20 - 50, vp[1]);
    EXPECT_EQ(100, vp[2]);
    EXPECT_EQ(50, vp[3]);
    glGetIntegerv(GL_SCISSOR_BOX, vp);
    EXPECT_EQ(kWindowH - 20 - 50, vp[1]);

    // With -1 the y goes through unflipped. The value is global, so it has to return to 1 below or
    // later viewports would land in the wrong place.
    g_RenderTargetOrientation = -1;
    Graphics_SetViewport(10, 20, 100, 50);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(20, vp[1]);
    EXPECT_EQ(20, g_ViewportY);
    g_RenderTargetOrientation = 1;
}

TEST_F(DeviceTest, ClearCoversTheViewportOrTheWholeTargetWhenTheViewportMatchesIt)
{
    ClearTo(0xFF000000);
    Graphics_SetViewport(10, 10, 50, 50);
    Graphics_Clear(0xFF0000FF, 0, 1, 1.0f);
    EXPECT_EQ(0x0000FFu, ScreenPixel(20, 20) & kRGB);
    EXPECT_EQ(0u, ScreenPixel(100, 100) & kRGB) << "the scissor keeps the clear inside the viewport";
    EXPECT_EQ(0xFF0000FFu, g_LastClearColour);

    // The target's size the other way round still counts as the whole target.
    Graphics_SetViewport(0, 0, kWindowH, kWindowW);
    Graphics_Clear(0xFF00FF00, 0, 1, 1.0f);
    // A viewport kWindowH wide would not reach column kWindowW - 1 of a wider window, so green in
    // both right-hand corners shows that the scissor was off during the clear.
    EXPECT_EQ(0x00FF00u, ScreenPixel(kWindowW - 1, 0) & kRGB);
    EXPECT_EQ(0x00FF00u, ScreenPixel(kWindowW - 1, kWindowH - 1) & kRGB);
    GLboolean scissor = GL_FALSE;
    glGetBooleanv(GL_SCISSOR_TEST, &scissor);
    EXPECT_TRUE(scissor) << "the scissor is back on after the clear";
}

TEST_F(DeviceTest, ClearWithOnlyUnknownFlagsClearsNothingButKeepsTheStateBalanced)
{
    ClearTo(0xFF102030);
    const int depth = g_RenderStateManager.depth;
    // The colour is white, so a clear that ignored the flags would show at (50, 50). A state
    // pushed without its pop would leave depth one higher.
    Graphics_Clear(0xFFFFFFFF, 0, 4, 1.0f);
    EXPECT_EQ(0x102030u, ScreenPixel(50, 50) & kRGB);
    EXPECT_EQ(depth, g_RenderStateManager.depth);
    EXPECT_EQ(1, GetRenderState(12)) << "blending state restored";
}

TEST_F(DeviceTest, IntelClearDrawsAQuadOverTheViewportAndRestoresTheMatrices)
{
    ClearTo(0xFF000000);
    float before[16];
    Graphics_GetMatrix(MATRIX_PROJECTION, before);
    // This path draws geometry and so needs a projection of its own; comparing the matrices byte
    // by byte shows that the caller's comes back.
    g_IntelClear = true;
    Graphics_Clear(0xFFFF8000, 0, 1, 0.5f);
    g_IntelClear = false;
    EXPECT_EQ(0xFF8000u, ScreenPixel(1, 1) & kRGB);
    EXPECT_EQ(0xFF8000u, ScreenPixel(kWindowW - 2, kWindowH - 2) & kRGB);
    float after[16];
    Graphics_GetMatrix(MATRIX_PROJECTION, after);
    EXPECT_EQ(0, memcmp(before, after, sizeof(before)));
}

TEST_F(DeviceTest, ScreenReadBackReturnsTheTopRowFirst)
{
    ClearTo(0xFF000000);
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, nullptr, 16, 4));
    v[0] = VertexPC{0, 0, 0, 0xFF0000FF};
    v[1] = VertexPC{float(kWindowW), 0, 0, 0xFF0000FF};
    v[2] = VertexPC{0, 10, 0, 0xFF0000FF};
    v[3] = VertexPC{float(kWindowW), 10, 0, 0xFF0000FF};
    // A row is 4 pixels of 4 bytes, so index 64 opens row 4 and index 80 opens row 5. The strip is
    // still pending when the read begins.
    uint8_t* block = Graphics_ReadScreenPixels(0, 5, 4, 10); // flushes first
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(255, block[0]) << "row 0 is room y 5, inside the red band";
    EXPECT_EQ(255, block[4 * 4 * 4]) << "row 4 is room y 9";
    EXPECT_EQ(0, block[5 * 4 * 4]) << "row 5 is room y 10, below it";
    MemoryManager_Free(block);
}

TEST_F(DeviceTest, ClippedTextureWriteLandsItsLowerRightPartAtTheOrigin)
{
    uint8_t zero[16 * 16 * 4] = {};
    GLTexture* texture = Graphics_CreateTextureFromPixels(zero, 16, 16, nullptr);
    uint8_t block[10 * 10 * 4];
    for (int i = 0; i < 100; ++i)
    {
        block[i * 4 + 0] = uint8_t(i);
        block[i * 4 + 1] = block[i * 4 + 2] = 0;
        block[i * 4 + 3] = 255;
    }
    Graphics_WriteTexturePixels(block, texture, -5, -5, 10, 10);
    uint8_t* back = Graphics_ReadTexturePixels(texture, 0, 0, 16, 16);
    ASSERT_NE(nullptr, back);
    // Block pixel (5, 5), index 55, lands at (0, 0) and (9, 9), index 99, at (4, 4). The loops go
    // one further, to 5, to see that the write stopped there.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const uint8_t expected = (x < 5 && y < 5) ? uint8_t((y + 5) * 10 + x + 5) : 0;
            EXPECT_EQ(expected, back[(y * 16 + x) * 4]) << x << "," << y;
        }
    MemoryManager_Free(back);

    Graphics_WriteTexturePixels(block, texture, 20, 0, 10, 10); // wholly outside: nothing
    Graphics_FreeTexture(texture);
}

TEST_F(DeviceTest, TextureCopiedIntoASurfaceReadsBackTopRowFirst)
{
    GLTexture* surface = Graphics_CreateBlankTexture(8, 8, 0, 2, 6);
    ASSERT_NE(nullptr, surface);
    uint8_t source[4 * 4 * 4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            uint8_t* p = source + (y * 4 + x) * 4;
            // Red encodes the row and green the column, so a flip and a swap of the axes give
            // different values.
            p[0] = uint8_t(y * 60);
            p[1] = uint8_t(x * 60);
            p[2] = 0;
            p[3] = 255;
        }
    GLTexture* texture = Graphics_CreateTextureFromPixels(source, 4, 4, nullptr);
    Graphics_CopyTextureToSurface(surface, 2, 1, texture, 1, 1, 2, 2);
    uint8_t* back = Graphics_ReadSurfacePixels(surface, 2, 1, 2, 2);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(60, back[0]) << "first row is source row 1";
    EXPECT_EQ(60, back[1]);
    EXPECT_EQ(120, back[2 * 4]) << "second row is source row 2";
    EXPECT_EQ(120, back[4 + 1]);
    MemoryManager_Free(back);

    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(kWindowW, vp[2]) << "the window's viewport comes back";
    Graphics_FreeTexture(texture);
    Graphics_FreeTexture(surface);
}

TEST_F(DeviceTest, PendingWindowSizeReplacesTheScreenTarget)
{
    LogCapture log;
    GraphicsResetM();
    EXPECT_EQ(kWindowW, g_ScreenRenderTarget->width) << "nothing pending";

    // A width of -1 means that no new size is waiting; the reset uses up the request and sets it
    // back to -1.
    g_NewWindowWidth = 200;
    g_NewWindowHeight = 100;
    Graphics_ResetDevice();
    EXPECT_EQ(-1, g_NewWindowWidth);
    EXPECT_EQ(200, g_WindowWidth);
    EXPECT_EQ(100, g_ClientHeight);
    EXPECT_EQ(200, g_ScreenRenderTarget->width);
    EXPECT_NE(std::string::npos, log.Text().find("GraphicsResetM called with g_NewWindowWidth=200 g_NewWindowHeight=100"));

    // In full screen the target keeps the requested size while the client takes the display's.
    Window_SetFullscreen(true);
    g_NewWindowWidth = kWindowW;
    g_NewWindowHeight = kWindowH;
    GraphicsResetM();
    Window_SetFullscreen(false);
    EXPECT_EQ(kWindowW, g_ScreenRenderTarget->width);
    EXPECT_EQ(g_DisplayWidth, g_ClientWidth);
    EXPECT_EQ(g_DisplayHeight, g_ClientHeight);
    // The full-screen reset left the client at the display's size, while the other tests count on
    // the window's.
    g_ClientWidth = g_WindowWidth = kWindowW;
    g_ClientHeight = g_WindowHeight = kWindowH;
}

TEST_F(DeviceTest, FrameOpensOnceAndItsEndFlushesTheBatch)
{
    const int frames = g_GraphicsFrameCounter;
    // A nonzero count shows that opening the frame resets it. The second BeginFrame must do
    // nothing while the frame is open.
    g_FrameBatchCount = 7;
    Graphics_BeginFrame();
    Graphics_BeginFrame();
    EXPECT_EQ(frames + 1, g_GraphicsFrameCounter);
    EXPECT_EQ(0, g_FrameBatchCount) << "a frame starts its batch count afresh";
    // Left unflushed on purpose: ending the frame has to send it, which empties g_Batch and counts
    // one batch.
    Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3);
    Graphics_EndFrame();
    EXPECT_FALSE(g_GraphicsFrameOpen);
    EXPECT_EQ(-1, g_Batch.primitiveType);
    EXPECT_EQ(0, g_Batch.count);
    EXPECT_EQ(1, g_FrameBatchCount);
    EXPECT_EQ(0, g_CurrentTextureStage);
}

TEST_F(DeviceTest, ScreenSizeAndPointerComeFromTheXServer)
{
    Graphics_QueryScreenSize();
    EXPECT_EQ(1024, Graphics_GetScreenWidth());
    EXPECT_EQ(768, Graphics_GetScreenHeight());
    g_HasFocus = true;
    Graphics_WarpPointer(300, 200);
    EXPECT_EQ(300, Graphics_GetPointerX());
    EXPECT_EQ(200, Graphics_GetPointerY());
    g_HasFocus = false;
    Graphics_WarpPointer(10, 10);
    EXPECT_EQ(300, Graphics_GetPointerX()) << "no warp without the focus";
}

TEST(DeviceIni, DisplayNameAndPreGraphicsHooksAreRead)
{
    IniFile* ini = IniFile::FromText("[Linux]\nDisplayName=:77\n[ext]\nPreGraphicsInitFile=libmissing.so\n");
    LogCapture log;
    Graphics_ReadIniSettings(ini); // a missing hook library is skipped silently
    EXPECT_STREQ(":77", g_XDisplayName);
    // The log is compared in full, so even one line about the missing library would fail.
    EXPECT_EQ("INI DisplayName=:77\n", log.Text());
    delete ini;
    MemoryManager_Free(g_XDisplayName);
    g_XDisplayName = nullptr;
}
} // namespace
