/*
 * Exercises the immediate drawing layer by drawing small shapes and checking the result in one of
 * three places: pixels read back from the window or a texture, the vertices still waiting in
 * g_Batch, or the state GL reports. Draw calls collect in the batch and state changes collect as
 * dirty bits, and a flush sends both, so the tests flush before they look at a fresh batch or
 * query GL. The drawing settings, render states, matrices and viewport are globals shared by all
 * tests; the fixture resets some of them, and tests that change others put them back themselves.
 * The maths test needs no device, and the last tests reach the script built-ins by name through
 * the registry.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <GL/glext.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Function/Function_Graphics.h"

namespace
{
// Doubles as a mask that drops the alpha byte and as the white expected after masking.
constexpr uint32_t kRGB = 0xFFFFFF;

// Gives each test opaque white drawing at depth 0, 24-segment circles and an opaque black window,
// so a lit pixel can only come from the test's own drawing.
class DrawTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before anything touches the device.
        if (IsSkipped())
            return;
        SetDrawAlpha(1.0);
        SetDrawColour(0xFFFFFF);
        SetDrawDepth(0.0f);
        SetCirclePrecision(24);
        ClearTo(0xFF000000);
    }
    void TearDown() override
    {
        // The reset only marks states as changed; the flush at the end sends them, so it has to
        // come last. The orientation is put back here too because a failed ASSERT can leave a test
        // before its own restore.
        InitRenderState();
        g_RenderTargetOrientation = 1;
        Graphics_Flush();
    }

    // Pixels of the block (x, y, w, h) whose red channel is above half.
    static int LitPixels(int x, int y, int w, int h, int* maxX = nullptr, int* maxY = nullptr)
    {
        // The buffer holds 4 bytes per pixel, row after row, and belongs to the caller, who gives
        // it back through MemoryManager_Free.
        uint8_t* p = Graphics_ReadScreenPixels(x, y, w, h);
        int lit = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                if (p[(r * w + c) * 4] > 128)
                {
                    ++lit;
                    // The maxima are only ever raised, so the caller starts them at -1; a result
                    // of -1 then means that nothing was lit.
                    if (maxX && c > *maxX)
                        *maxX = c;
                    if (maxY && r > *maxY)
                        *maxY = r;
                }
        MemoryManager_Free(p);
        return lit;
    }
};

TEST_F(DrawTest, AFilledRectangleLightsElevenByElevenPixelsAndAnOutlineItsCorners)
{
    // Both corners are inclusive: 0 to 10 is 11 pixels each way, and 11 x 11 = 121.
    DrawRectangleSimple(false, 0, 0, 10, 10);
    int maxX = -1, maxY = -1;
    EXPECT_EQ(121, LitPixels(0, 0, 30, 30, &maxX, &maxY));
    EXPECT_EQ(10, maxX);
    EXPECT_EQ(10, maxY);

    ClearTo(0xFF000000);
    DrawRectangleSimple(true, 40, 40, 50, 50);
    // The corners are checked one by one because they are where an outline made of lines could
    // lose a pixel.
    for (auto [x, y] : {std::pair{40, 40}, {50, 40}, {50, 50}, {40, 50}})
        EXPECT_EQ(kRGB, ScreenPixel(x, y) & kRGB) << x << "," << y;
    EXPECT_EQ(0u, ScreenPixel(45, 45) & kRGB) << "an outline leaves the inside";
    EXPECT_EQ(0u, ScreenPixel(51, 51) & kRGB);
}

TEST_F(DrawTest, RectangleEdgesFollowThePixelOffsetRule)
{
    // Filled: the right edge is 10 + 1, a whole number, so + 0.01; the outline from 0.01 to 10.01.
    Graphics_Flush();
    // The flush just before leaves the batch empty, so v[0] is this rectangle's first vertex. The
    // vertices have to be read before the next flush sends them.
    DrawRectangleSimple(false, 0, 0, 10, 10);
    const VertexPCT* v = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
    EXPECT_EQ(PRIM_TRIANGLEFAN, g_Batch.primitiveType);
    EXPECT_FLOAT_EQ(0.0f, v[0].x);
    EXPECT_FLOAT_EQ(11.01f, v[1].x);
    EXPECT_FLOAT_EQ(11.01f, v[2].y);
    Graphics_Flush();
    DrawRectangleSimple(true, 0, 0, 10, 10);
    // An outline queues two primitives, a strip and then points. The change of primitive type
    // closes the strip, so what can be inspected here is the points.
    EXPECT_EQ(PRIM_POINTLIST, g_Batch.primitiveType) << "the corner points follow the strip";
    v = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
    EXPECT_FLOAT_EQ(0.01f, v[0].x);
    EXPECT_FLOAT_EQ(10.01f, v[1].x);
    Graphics_Flush();
}

TEST_F(DrawTest, CirclePrecisionIsAMultipleOfFourFromFourToSixtyFour)
{
    // Pairs of given and kept value. Values are rounded down to a multiple of four and held within
    // 4 to 64: 30 becomes 28, 5 becomes 4, -3 is raised to 4 and 65 is cut to 64.
    const int cases[][2] = {{30, 28}, {2, 4}, {100, 64}, {24, 24}, {4, 4}, {5, 4}, {64, 64}, {65, 64}, {-3, 4}};
    for (auto [given, kept] : cases)
    {
        SetCirclePrecision(given);
        EXPECT_EQ(kept, GetCirclePrecision()) << given;
        // Entry number kept is a full turn, cos(360 degrees) = 1, so the table needs kept + 1
        // entries.
        EXPECT_FLOAT_EQ(1.0f, g_CircleCos[kept]) << "the table closes the circle";
        Graphics_Flush();
        DrawCircle(false, 100, 100, 40);
        // A filled circle is a list with one triangle per segment, for example 3 x 28 = 84
        // vertices. The outline is a strip that repeats its first point, giving 28 + 1 = 29.
        EXPECT_EQ(3 * kept, g_Batch.count);
        Graphics_Flush();
        DrawCircle(true, 100, 100, 40);
        EXPECT_EQ(kept + 1, g_Batch.count);
        Graphics_Flush();
    }

    // At precision 4 a circle is a diamond; at 64 it reaches the diagonal.
    SetCirclePrecision(4);
    ClearTo(0xFF000000);
    DrawCircle(false, 100, 100, 40);
    EXPECT_EQ(kRGB, ScreenPixel(100, 100) & kRGB);
    // The point lies 24 right and 24 down of the centre. The diamond ends where the two offsets
    // add up to 40, and 48 is beyond that. Its real distance is about 33.9, so the near-round
    // circle below covers it, while offsets of 32 give about 45.3 and stay outside.
    EXPECT_EQ(0u, ScreenPixel(124, 124) & kRGB);
    SetCirclePrecision(64);
    ClearTo(0xFF000000);
    DrawCircle(false, 100, 100, 40);
    EXPECT_EQ(kRGB, ScreenPixel(124, 124) & kRGB);
    EXPECT_EQ(0u, ScreenPixel(132, 132) & kRGB);

    SetCirclePrecision(24);
    Graphics_Flush();
    DrawRoundRect(false, 0, 0, 50, 30, 10, 10);
    EXPECT_EQ(30, g_Batch.count) << "precision 24: 30 vertices";
    Graphics_Flush();
}

TEST_F(DrawTest, TheAlphaTestDiscardsAtTheReferenceAndDrawsAboveIt)
{
    // The comparison is strictly greater: alpha equal to the reference of 128 is dropped and 129
    // is the first value that passes.
    SetRenderState(RS_ALPHATESTENABLE, 1);
    SetRenderState(RS_ALPHAREF, 128);
    // The rectangle goes through the textured path and the ellipse through the colour-only one, so
    // both have to apply the test.
    for (bool textured : {true, false})
    {
        SCOPED_TRACE(textured ? "textured" : "colour only");
        ClearTo(0xFF000000);
        for (int alpha : {128, 129})
        {
            // The byte is written directly to hit 128 and 129 exactly, without the conversion from
            // a fraction. SetDrawColour has to follow, since it packs the current alpha into the
            // draw colour.
            g_DrawAlpha = alpha;
            SetDrawColour(0xFFFFFF);
            const float x = alpha == 128 ? 0.0f : 100.0f;
            if (textured)
                DrawRectangleSimple(false, x, 0, x + 50, 50);
            else
                DrawEllipse(false, x, 0, x + 50, 50);
        }
        EXPECT_EQ(0u, ScreenPixel(25, 25) & kRGB) << "alpha 128 is discarded";
        // White at alpha 129 over black leaves 255 x 129 / 255 = 129 in each channel.
        EXPECT_NEAR(129, int(ScreenPixel(125, 25) & 0xFF), 1) << "alpha 129 blends in";
    }
}

TEST_F(DrawTest, FogMixesTowardsItsColourOverItsRange)
{
    // The 2-D camera puts the eye 16000 in front of depth 0.
    SetRenderState(RS_FOGENABLE, 1);
    // Colours are 0xBBGGRR, so this is red. White mixed towards red keeps its red at 255 while
    // green and blue fall, which is why only those two vary below.
    SetRenderState(RS_FOGCOLOR, 0x0000FF);
    // With the eye 16000 away, the fog runs from depth 0 to depth 100. Depth -50 lies before the
    // start and stays white, 50 is halfway and leaves 128, and 200 is past the end and leaves
    // nothing of green and blue.
    SetRenderStateFloat(RS_FOGSTART, 16000.0f);
    SetRenderStateFloat(RS_FOGEND, 16100.0f);
    struct Case
    {
        float depth;
        int green;
    } cases[] = {{-50.0f, 255}, {50.0f, 128}, {200.0f, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        ClearTo(0xFF000000);
        SetDrawDepth(c.depth);
        DrawRectangleSimple(false, 0, 0, 40, 40);
        DrawCircle(false, 100, 20, 15);
        for (int x : {20, 100})
        {
            const uint32_t p = ScreenPixel(x, 20);
            EXPECT_EQ(0xFFu, p & 0xFF);
            EXPECT_NEAR(c.green, int((p >> 8) & 0xFF), 2);
            EXPECT_NEAR(c.green, int((p >> 16) & 0xFF), 2);
        }
    }
}

TEST_F(DrawTest, AViewportFlipsOnTheWindowAndNotOnAFramebuffer)
{
    SetViewport(10, 20, 100, 50);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(10, vp[0]);
    // GL counts y from the bottom edge, so the top-based y of 20 with height 50 becomes window
    // height - 20 - 50.
    EXPECT_EQ(kWindowH - 20 - 50, vp[1]);
    // The global keeps the y as it was given, unflipped.
    EXPECT_EQ(20, g_RendererViewport[1]);

    // The same rectangle at the room's top-left lands at the top-left of both targets.
    SetViewport(0, 0, kWindowW, kWindowH);
    SetViewArea(0, 0, float(kWindowW), float(kWindowH), 0);
    ClearTo(0xFF000000);
    DrawRectangleSimple(false, 0, 0, 9, 9);
    EXPECT_EQ(kRGB, ScreenPixel(5, 5) & kRGB);
    EXPECT_EQ(0u, ScreenPixel(5, kWindowH - 5) & kRGB);

    GLTexture* target = Graphics_CreateBlankTexture(64, 64, 1, 2, 6);
    ASSERT_NE(nullptr, target);
    Graphics_Flush();
    // The target is switched by hand here, so the recorded framebuffer, the GL binding and the
    // orientation have to change together; the viewport and the projection both depend on the
    // orientation.
    g_CurrentFramebuffer = target->framebuffer;
    Graphics_BindFramebuffer(target->framebuffer, __FILE__, __LINE__);
    g_RenderTargetOrientation = -1;
    SetViewport(10, 20, 30, 40);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(20, vp[1]) << "no flip inside a texture";
    // The viewport and view area are set again after the switch so that one room unit is one texel
    // of the 64 x 64 target.
    SetViewport(0, 0, 64, 64);
    SetViewArea(0, 0, 64, 64, 0);
    ClearTo(0xFF000000);
    DrawRectangleSimple(false, 0, 0, 9, 9);
    Graphics_Flush();
    uint8_t* p = Graphics_ReadSurfacePixels(target, 0, 0, 64, 64);
    EXPECT_EQ(255, p[(5 * 64 + 5) * 4]) << "row 5 of the room is row 5 of the texture";
    // Row 58 is the mirror of row 5 (63 - 5) and would be the lit one if the image were upside
    // down.
    EXPECT_EQ(0, p[(58 * 64 + 5) * 4]);
    MemoryManager_Free(p);

    // The window is made the target again before the texture is freed, so the framebuffer being
    // deleted is not the one in use.
    g_CurrentFramebuffer = 0;
    Graphics_BindFramebuffer(0, __FILE__, __LINE__);
    g_RenderTargetOrientation = 1;
    Graphics_FreeTexture(target);
    SetViewport(0, 0, kWindowW, kWindowH);
}

TEST_F(DrawTest, StatePushesPastTheStackDepthOverwriteTheTopAndPopsStopAtTheBottom)
{
    LogCapture log;
    // The first 31 pushes save the values 0 to 30 and bring the depth to 31. The push with value
    // 31 finds no room: it logs and leaves the depth alone.
    for (int i = 0; i < 32; ++i)
    {
        SetRenderState(RS_STENCILREF, i);
        PushGPUState();
    }
    EXPECT_EQ("GPU state stack has run out of space\n", log.Text()) << "only the 32nd push overflows";
    EXPECT_EQ(31, g_RenderStateManager.depth);
    // A value that was not saved, so the first pop has to change it back to 30 for the loop to
    // pass.
    SetRenderState(RS_STENCILREF, 99);
    for (int i = 30; i >= 0; --i)
    {
        PopGPUState();
        EXPECT_EQ(i, GetRenderState(RS_STENCILREF));
    }
    EXPECT_EQ("GPU state stack has run out of space\n", log.Text());
    // The depth is 0 by now. A further pop logs, keeps the depth at 0 and still reloads the bottom
    // entry, which replaces this 7 with the 0 saved first.
    SetRenderState(RS_STENCILREF, 7);
    PopGPUState();
    EXPECT_EQ("GPU state stack has run out of space\nAttempting to drop below bottom of GPU state stack\n", log.Text());
    EXPECT_EQ(0, GetRenderState(RS_STENCILREF)) << "the bottom entry";
    EXPECT_EQ(0, g_RenderStateManager.depth);
}

TEST_F(DrawTest, PoppedStateIsSentOnlyByTheNextFlush)
{
    SetRenderState(RS_ALPHABLENDENABLE, 1);
    Graphics_Flush();
    PushGPUState();
    SetRenderState(RS_ALPHABLENDENABLE, 0);
    // Changes a sampler state as well, so that the pop has to mark both a render state and a
    // sampler state as dirty.
    SetSamplerState(7, SS_MIPENABLE, 1);
    Graphics_Flush();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    PopGPUState();
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "nothing is sent by the pop";
    // Each stage has ten states, so the bit is 7 x 10 + 9 = 79. With 64 bits per word that is bit
    // 15 of word 1.
    EXPECT_NE(0u, g_RenderStateManager.samplerDirty[1] & (uint64_t(1) << 15)) << "stage 7 state 9 is bit 79";
    Graphics_Flush();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(0u, g_RenderStateManager.anythingDirty);
}

TEST_F(DrawTest, AStateSetAndSetBackBreaksNoBatchWhileARealChangeDoes)
{
    Graphics_Flush();
    DrawTriangle(false, 0, 0, 10, 0, 0, 10);
    // Taken while the first triangle is still waiting, so the count moves only if something later
    // closes that batch.
    const int before = g_FrameBatchCount;
    // This relies on blending and the stage 3 address mode both being 1 at the start; setting a
    // state back to the value GL already has clears its dirty bit.
    SetRenderState(RS_ALPHABLENDENABLE, 0);
    SetRenderState(RS_ALPHABLENDENABLE, 1);
    SetSamplerState(3, SS_ADDRESSU, 0);
    SetSamplerState(3, SS_ADDRESSU, 1);
    EXPECT_EQ(0u, g_RenderStateManager.anythingDirty);
    DrawTriangle(false, 20, 0, 30, 0, 20, 10);
    EXPECT_EQ(before, g_FrameBatchCount);
    EXPECT_EQ(6, g_Batch.count) << "appended to the same batch";

    // This time the difference remains, so the next draw first sends the six waiting vertices
    // under the old state and then starts a batch of its own with three.
    SetRenderState(RS_ALPHABLENDENABLE, 0);
    DrawTriangle(false, 40, 0, 50, 0, 40, 10);
    EXPECT_EQ(before + 1, g_FrameBatchCount);
    EXPECT_EQ(3, g_Batch.count);
    Graphics_Flush();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(DrawTest, BlendModesAndTheCullFaceReachGL)
{
    // Mode 3 darkens the target by the source colour, but its alpha uses a different factor, so
    // colour and alpha have to be queried separately.
    SetBlendMode(3);
    Graphics_Flush();
    GLint v = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &v);
    EXPECT_EQ(GL_ZERO, v);
    glGetIntegerv(GL_BLEND_DST_RGB, &v);
    EXPECT_EQ(GL_ONE_MINUS_SRC_COLOR, v);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &v);
    EXPECT_EQ(GL_ONE_MINUS_SRC_ALPHA, v);
    SetBlendMode(1);
    Graphics_Flush();
    glGetIntegerv(GL_BLEND_DST_RGB, &v);
    EXPECT_EQ(GL_ONE, v);

    SetRenderState(RS_CULLMODE, 1);
    Graphics_Flush();
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(GL_CCW, v);
    float m[16];
    // Drawing into a texture turns the picture over, which reverses the winding of triangles, so
    // the front face has to swap for culling to keep the same side.
    g_RenderTargetOrientation = -1;
    // Writing the same matrix back leaves the transform as it was and exposes just the side effect
    // of setting it. GL is queried without a flush in between, so the effect has to be immediate.
    Graphics_GetMatrix(MATRIX_VIEW, m);
    Graphics_SetMatrix(MATRIX_VIEW, m);
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(GL_CCW, v) << "the view does not send the cull mode";
    Graphics_GetMatrix(MATRIX_PROJECTION, m);
    Graphics_SetMatrix(MATRIX_PROJECTION, m);
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(GL_CW, v) << "the projection sends it again for the new orientation";
    g_RenderTargetOrientation = 1;
    SetRenderState(RS_CULLMODE, 0);
    Graphics_Flush();
}

TEST_F(DrawTest, DrawAlphaBecomesAByteAndColoursTakeIt)
{
    // Alpha is clamped to 0 to 1 and then cut, not rounded: 0.5 x 255 = 127.5 gives 127.
    const std::pair<double, int> cases[] = {{1.5, 255}, {-1.0, 0}, {0.5, 127}, {0.0, 0}, {1.0, 255}};
    for (auto [alpha, byte] : cases)
    {
        SetDrawAlpha(alpha);
        EXPECT_EQ(byte, g_DrawAlpha) << alpha;
        // The stored draw colour follows the alpha at once, without another SetDrawColour.
        EXPECT_EQ(uint32_t(byte), GetDrawColour() >> 24);
    }
    SetDrawAlpha(1.0);
    SetDrawColour(0x123456);
    EXPECT_EQ(0xFF123456u, GetDrawColour());

    const uint32_t* q = GetQuadColours(0x00FF00, 0.5f);
    EXPECT_EQ(0x7F00FF00u, q[0]);
    // With corner ids on, the corner number replaces the lowest bits of two channels: its bit 0
    // goes into red (bit 0) and its bit 1 into blue (bit 16). Corner 2 is binary 10, so it clears
    // the red bit and keeps the blue one.
    g_CornerIdsEnabled = true;
    q = GetQuadColours(0xFFFFFF, 1.0f);
    EXPECT_EQ(0xFFFEFFFEu, q[0]);
    EXPECT_EQ(0xFFFEFFFFu, q[1]);
    EXPECT_EQ(0xFFFFFFFEu, q[2]);
    EXPECT_EQ(0xFFFFFFFFu, q[3]);
    // The switch is global and would alter the colours of later draws by one step, so it goes off
    // again here.
    g_CornerIdsEnabled = false;
    q = GetQuadColours(0xFFFFFF, 1.0f);
    EXPECT_EQ(0xFFFFFFFFu, q[0]);
}

TEST_F(DrawTest, AHealthbarFillsItsShareInTheBlendedColour)
{
    // Amount 75 from the left: the left 75 %, halfway between mid (green) and max (blue).
    DrawHealthbar(0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0, false, 0, 0, 99, 19, 75, false);
    const uint32_t p = ScreenPixel(40, 10) & kRGB;
    // 75 lies midway between 50, where the colour is pure green, and 100, where it is pure blue,
    // so each contributes about half of 255 and red is absent.
    EXPECT_NEAR(0x80, int((p >> 8) & 0xFF), 1);
    EXPECT_NEAR(0x80, int((p >> 16) & 0xFF), 1);
    EXPECT_EQ(0u, p & 0xFF);
    int maxX = -1;
    // Scans a single row through the middle of the bar. The background is black, so the last pixel
    // with any green marks the end of the fill.
    uint8_t* row = Graphics_ReadScreenPixels(0, 10, 100, 1);
    for (int x = 0; x < 100; ++x)
        if (row[x * 4 + 1] > 0)
            maxX = x;
    MemoryManager_Free(row);
    EXPECT_NEAR(75, maxX, 1);
}

TEST_F(DrawTest, LinesArrowsAndWideLinesDrawWhereTheySay)
{
    Graphics_Flush();
    DrawLineWidth(50, 50, 50, 50, 4);
    // A primitive type of -1 means the batch is empty. The flush at the top is what makes this
    // check meaningful.
    EXPECT_EQ(-1, g_Batch.primitiveType) << "coinciding points draw nothing";
    DrawArrow(10, 10, 10, 10, 5);
    EXPECT_EQ(-1, g_Batch.primitiveType);

    DrawLineWidth(10, 100, 110, 100, 6);
    DrawLine(10, 150, 110, 150);
    DrawPoint(200, 200);
    DrawArrow(10, 180, 110, 180, 20);
    // Width 6 centred on y = 100 reaches about 3 pixels to either side, so 98 and 102 are covered
    // and 106 is not.
    EXPECT_EQ(kRGB, ScreenPixel(60, 98) & kRGB);
    EXPECT_EQ(kRGB, ScreenPixel(60, 102) & kRGB);
    EXPECT_EQ(0u, ScreenPixel(60, 106) & kRGB);
    EXPECT_EQ(kRGB, ScreenPixel(60, 150) & kRGB);
    EXPECT_EQ(kRGB, ScreenPixel(200, 200) & kRGB);
    EXPECT_EQ(kRGB, ScreenPixel(100, 181) & kRGB) << "the arrow head";
    EXPECT_EQ(0u, ScreenPixel(100, 186) & kRGB);
}

TEST_F(DrawTest, FreeFormPrimitivesNeedEnoughVerticesAndAKnownTexture)
{
    Graphics_Flush();
    // Texture -1 stands for drawing without a texture.
    Primitive_Begin(PRIM_TRIANGLELIST, -1);
    Primitive_Vertex(0, 0);
    Primitive_Vertex(60, 0);
    Primitive_End();
    EXPECT_EQ(-1, g_Batch.primitiveType) << "two vertices of a triangle list draw nothing";
    EXPECT_EQ(2, g_PrimitiveBuilder.count) << "and stay until the next begin";
    // The two earlier vertices were kept, so this third one completes the triangle and the second
    // end call draws it.
    Primitive_VertexColour(0, 60, 0x00FF00, 1.0);
    Primitive_End();
    // Colours are interpolated between the corners. At y = 2 the green corner weighs about 2/60,
    // so red stays near 245; at y = 57 it weighs about 95 %, so hardly any red is left.
    EXPECT_GT(ScreenPixel(50, 2) & 0xFF, 0xE0u) << "near the white corners";
    EXPECT_LT(ScreenPixel(1, 57) & 0xFF, 0x30u) << "near the green corner";
    EXPECT_GT((ScreenPixel(1, 57) >> 8) & 0xFF, 0xF0u);

    // Goes past the capacity on purpose: surplus vertices are dropped and the count stays at the
    // maximum.
    for (int i = 0; i < 1100; ++i)
        Primitive_Vertex(0, 0);
    EXPECT_EQ(kPrimitiveMaxVertices, g_PrimitiveBuilder.count);

    // The unknown id raises a script error and the builder is left with no texture rather than the
    // bad id.
    EXPECT_NE(std::string::npos,
              ScriptErrorOf([] { Primitive_Begin(PRIM_TRIANGLELIST, 0x5000); }).find("Illegal texture supplied."));
    EXPECT_EQ(-1, g_PrimitiveBuilder.texture);
}

TEST(RendererMaths, BuildersFollowTheRowVectorConventions)
{
    float a[16], b[16], p[16], q[16];
    for (int i = 0; i < 16; ++i)
    {
        // Fractional values force rounding in the products, so a different order of additions in
        // the two versions would show in the bit comparison.
        a[i] = float(i) * 0.37f - 2.0f;
        b[i] = float(15 - i) * 1.13f + 0.5f;
    }
    Matrix_Multiply(p, a, b);
    Matrix_MultiplySSE(q, a, b);
    EXPECT_EQ(0, memcmp(p, q, sizeof(p))) << "both products give the same bits";
    // Element 5 is row 1 of the first matrix times column 1 of the second, which fixes the operand
    // order.
    EXPECT_FLOAT_EQ(a[4] * b[1] + a[5] * b[5] + a[6] * b[9] + a[7] * b[13], p[5]);

    // Equal near and far planes, like the zero width below, would mean a division by zero, so the
    // builders fall back to the identity.
    Matrix_BuildOrtho(p, 100, 50, 3, 3);
    Matrix_Identity(q);
    EXPECT_EQ(0, memcmp(p, q, sizeof(p))) << "near equal to far gives the identity";
    Matrix_BuildPerspective(p, 0, 50, 1, 3);
    EXPECT_EQ(0, memcmp(p, q, sizeof(p)));
    Matrix_BuildPerspectiveFov(p, 1.0f, 2.0f, 1.0f, 11.0f);
    EXPECT_FLOAT_EQ(1.0f / std::tan(0.5f) / 2.0f, p[0]);
    EXPECT_FLOAT_EQ(1.0f, p[11]);
    // With near 1 and far 11 this is -(1 x 11) / (11 - 1) = -1.1. The 1 in element 11 carries z
    // into w for the perspective divide.
    EXPECT_FLOAT_EQ(-1.1f, p[14]);

    Matrix_BuildRotationZ(p, 90);
    EXPECT_NEAR(0.0f, p[0], 1e-6);
    EXPECT_FLOAT_EQ(-1.0f, p[1]);
    EXPECT_FLOAT_EQ(1.0f, p[4]);

    // Row 1 is twice row 0, so the determinant is 0. Inversion reports failure and has to leave
    // the input untouched.
    float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    float copy[16];
    memcpy(copy, singular, sizeof(copy));
    EXPECT_FALSE(InvertMatrix4(singular));
    EXPECT_EQ(0, memcmp(copy, singular, sizeof(copy)));
    float scale[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 6, 8, 0, 1};
    ASSERT_TRUE(InvertMatrix4(scale));
    EXPECT_FLOAT_EQ(0.5f, scale[0]);
    // The inverse moves back in scaled units: -6 / 2 = -3 for x and -8 / 4 = -2 for y.
    EXPECT_FLOAT_EQ(-3.0f, scale[12]);
    EXPECT_FLOAT_EQ(-2.0f, scale[13]);

    SetDrawDepth(20000);
    EXPECT_EQ(16000.0f, g_DrawDepth);
    SetDrawDepth(-20000);
    EXPECT_EQ(-16000.0f, g_DrawDepth);
    SetDrawDepth(0);
}

TEST_F(DrawTest, DerivedMatricesAreRecomputedAndTheCameraHasItsUpVector)
{
    float m[16], world[16], view[16], expected[16];
    for (int i = 0; i < 16; ++i)
        m[i] = float(i);
    // The combined matrix is derived, so whatever is stored in its slot is replaced by the product
    // of world and view.
    Graphics_SetMatrix(MATRIX_WORLD_VIEW, m);
    Graphics_GetMatrix(MATRIX_WORLD, world);
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Matrix_Multiply(expected, world, view);
    Graphics_GetMatrix(MATRIX_WORLD_VIEW, m);
    EXPECT_EQ(0, memcmp(expected, m, sizeof(m))) << "world x view, not the matrix given";

    const int counter = g_MatrixChangeCounter;
    Graphics_SetOrthoCamera(0, 0, 100, 100, 90);
    EXPECT_EQ(counter + 2, g_MatrixChangeCounter);
    Graphics_GetMatrix(MATRIX_VIEW, view);
    // Rows hold (x, y, z) axes by column: the y axis (column 1) is the up vector (-1, 0, 0).
    EXPECT_NEAR(-1.0f, view[1], 1e-6);
    EXPECT_NEAR(0.0f, view[5], 1e-6);
    EXPECT_NEAR(0.0f, view[9], 1e-6);
}

TEST_F(DrawTest, TheViewRectangleAndTheVisibleRoomRectangle)
{
    SetViewArea(0, 0, 640, 480, 0);
    EXPECT_FLOAT_EQ(-0.999f, g_ViewRect[0]);
    EXPECT_FLOAT_EQ(-0.999f, g_ViewRect[1]);
    EXPECT_FLOAT_EQ(640.999f, g_ViewRect[2]);
    EXPECT_FLOAT_EQ(480.999f, g_ViewRect[3]);
    EXPECT_TRUE(g_VisibleRectDirty);
    UpdateVisibleRoomBounds();
    EXPECT_FALSE(g_VisibleRectDirty);
    // The margins of 0.999 disappear in the conversion to whole numbers: -0.999 becomes 0 and
    // 640.999 becomes 640.
    EXPECT_EQ(0.0f, g_VisibleRoomRect[0]) << "truncated toward zero";
    EXPECT_EQ(640.0f, g_VisibleRoomRect[2]);

    float world[16];
    Matrix_Identity(world);
    world[0] = 2.0f;
    Graphics_SetMatrix(MATRIX_WORLD, world);
    MarkViewBoundsDirty();
    UpdateVisibleRoomBounds();
    // 640.999 / 2 is about 320.5, cut to 320.
    EXPECT_EQ(320.0f, g_VisibleRoomRect[2]) << "a world that doubles x halves the visible x extent";
    EXPECT_EQ(480.0f, g_VisibleRoomRect[3]);
    Matrix_Identity(world);
    Graphics_SetMatrix(MATRIX_WORLD, world);

    SetViewArea(0, 0, 640, 480, 90);
    // The area turns about its centre (320, 240), so its half sizes swap: x spans 320 - 240 to 320
    // + 240 and y spans 240 - 320 to 240 + 320. The turned case has no 0.999 margin.
    EXPECT_NEAR(80.0f, g_ViewRect[0], 1e-3);
    EXPECT_NEAR(-80.0f, g_ViewRect[1], 1e-3);
    EXPECT_NEAR(560.0f, g_ViewRect[2], 1e-3);
    EXPECT_NEAR(560.0f, g_ViewRect[3], 1e-3);
    SetViewArea(0, 0, float(kWindowW), float(kWindowH), 0);
}

TEST_F(DrawTest, ScreenSizeIsClampedToTheDisplayAndUnchangedSizesDoNothing)
{
    const int savedW = g_ScreenWidth, savedH = g_ScreenHeight;
    SetScreenSize(g_DisplayWidth + 500, 100);
    EXPECT_EQ(g_DisplayWidth, g_ScreenWidth);
    EXPECT_EQ(100, g_ScreenHeight);
    // A marker value that would be overwritten if the second call, with an unchanged size, set the
    // view area again.
    g_ViewArea[2] = -5.0f;
    SetScreenSize(g_DisplayWidth, 100);
    EXPECT_EQ(-5.0f, g_ViewArea[2]) << "same size: no view area set";
    // The sizes are restored by writing the globals, after which the viewport and view area are
    // set to match the window.
    g_ScreenWidth = savedW;
    g_ScreenHeight = savedH;
    SetViewport(0, 0, kWindowW, kWindowH);
    SetViewArea(0, 0, float(kWindowW), float(kWindowH), 0);
}

// Calls a registered built-in by name with real arguments.
double CallBuiltin(const char* name, std::initializer_list<double> arguments)
{
    // An unknown name gives -12345 and a result that is not a real gives -1, so the two cases can
    // be told apart. At most 12 arguments fit, and their number is not compared with the
    // registered count.
    int32_t index = -1;
    if (!BuiltinRegistry_Find(name, &index))
        return -12345.0;
    const char* found = nullptr;
    TRoutine fn = nullptr;
    int32_t count = 0;
    BuiltinRegistry_Get(index, &found, &fn, &count);
    RValue args[12];
    int n = 0;
    for (double a : arguments)
    {
        args[n].kind = VALUE_REAL;
        args[n].flags = 0;
        args[n++].val = a;
    }
    RValue result;
    SetUndefined(&result);
    fn(result, nullptr, nullptr, n, args);
    return result.kind == VALUE_REAL ? result.val : -1.0;
}

TEST_F(DrawTest, TheColourBuiltInsMakeSplitAndMerge)
{
    // The registry is global, so the built-ins are registered only if nothing has filled it yet.
    if (g_BuiltinFunctionCount == 0)
        Graphics_RegisterBuiltins();
    // Red 300 is more than a byte and simply carries into green: 300 + 512 + 196608 = 197420.
    EXPECT_EQ(300.0 + 2 * 256.0 + 3 * 65536.0, CallBuiltin("make_colour_rgb", {300, 2, 3})) << "no masking";
    EXPECT_EQ(0x34, CallBuiltin("colour_get_green", {0x123456}));
    EXPECT_EQ(0x12, CallBuiltin("color_get_blue", {0x123456}));
    EXPECT_EQ(double(0x808080), CallBuiltin("merge_colour", {0x000000, 0xFFFFFF, 0.5}));
    // Hue 0 is red, and the value of 300 is held to 255.
    EXPECT_EQ(double(0x0000FF), CallBuiltin("make_colour_hsv", {0, 255, 300}));
    CallBuiltin("draw_set_alpha", {0.5});
    // The getter returns the stored byte, so 0.5 comes back as 127 / 255, about 0.498.
    EXPECT_DOUBLE_EQ(127.0 / 255.0, CallBuiltin("draw_get_alpha", {}));
    CallBuiltin("draw_set_colour", {double(0x1020304)});
    // Bits above the 24 colour bits are dropped.
    EXPECT_EQ(double(0x020304), CallBuiltin("draw_get_colour", {}));
    CallBuiltin("draw_set_circle_precision", {30});
    EXPECT_EQ(28.0, CallBuiltin("draw_get_circle_precision", {}));
    EXPECT_NE(std::string::npos, ScriptErrorOf([] { CallBuiltin("draw_path", {3, 0, 0, 0}); })
                                     .find("Trying to drawn non-existing path."));

    SetDrawAlpha(1.0);
    CallBuiltin("draw_clear", {double(0x0000FF)});
    EXPECT_EQ(0xFF0000FFu, ScreenPixel(5, 5));
}
} // namespace
