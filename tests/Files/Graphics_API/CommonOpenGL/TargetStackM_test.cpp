/*
 * Runs the engine's render target stack on a live OpenGL context: a test pushes a level, binds
 * textures to its colour slots, clears, pops, and reads the pixels back from the textures. The
 * stack depth, current framebuffer and target size are globals shared by the tests, so the fixture
 * unwinds the stack after each one. Both the engine's globals and OpenGL's own binding are
 * compared, since either could go stale alone.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "GL_TestSupport.h"

#include <GL/glext.h>

#include <cstring>
#include <vector>

namespace
{
class TargetTest : public GLDeviceTest
{
  protected:
    void TearDown() override
    {
        // TearDown also runs after a skip. A skip inside a test body ends here too, so such a test
        // has to bring the stack back to its base before it skips.
        if (IsSkipped())
            return;
        // A failed ASSERT can leave levels pushed. PopTarget returns false at the base, which ends
        // the loop.
        while (Graphics_PopTarget())
        {
        }
        Graphics_SetViewport(0, 0, kWindowW, kWindowH);
    }

    static GLint Bound()
    {
        // No framebuffer is named -1, so a query that writes nothing cannot pass for the window's
        // 0.
        GLint fb = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
        return fb;
    }

    // Every pixel of the render target as 0xAABBGGRR words equal to the expected one.
    static bool AllPixels(GLTexture* target, uint32_t expected, int w, int h)
    {
        // The caller owns the returned buffer and frees it below; a null result counts as a
        // mismatch.
        uint8_t* p = Graphics_ReadSurfacePixels(target, 0, 0, w, h);
        if (p == nullptr)
            return false;
        bool same = true;
        for (int i = 0; i < w * h; ++i)
        {
            uint32_t v;
            // On a little-endian machine the bytes FF 00 00 FF become 0xFF0000FF, opaque red.
            memcpy(&v, p + i * 4, 4);
            same = same && v == expected;
        }
        MemoryManager_Free(p);
        return same;
    }

    // The colour word has the order AllPixels expects, so a test hands the same value to both.
    static void ClearTarget(uint32_t colour, int w, int h)
    {
        Graphics_SetViewport(0, 0, w, h);
        Graphics_Clear(colour, 0, 3, 1.0f);
    }
};

TEST_F(TargetTest, PushingATargetRedirectsDrawingAndPoppingRestoresTheWindow)
{
    GLTexture* target = Graphics_CreateBlankTexture(64, 32, 0, 2 | 4, 6);
    // ~0u marks a missing GL object; 0 would not do, as it is the window's framebuffer.
    ASSERT_NE(~0u, target->framebuffer);
    EXPECT_NE(~0u, target->depthBuffer);
    ASSERT_TRUE(Graphics_PushTarget());
    ASSERT_TRUE(Graphics_SetRenderTarget(0, target));
    EXPECT_EQ(GLint(target->framebuffer), Bound());
    EXPECT_EQ(target->framebuffer, g_CurrentFramebuffer);
    EXPECT_EQ(64, g_TargetWidth);
    EXPECT_EQ(32, g_TargetHeight);
    // The sign tells a texture target (-1) from the window (1, checked after the pop).
    EXPECT_EQ(-1, g_RenderTargetOrientation);

    ClearTarget(0xFF0000FF, 64, 32);
    ASSERT_TRUE(Graphics_PopTarget());
    EXPECT_EQ(0, Bound());
    EXPECT_EQ(0u, g_CurrentFramebuffer);
    EXPECT_EQ(kWindowW, g_TargetWidth);
    EXPECT_EQ(kWindowH, g_TargetHeight);
    EXPECT_EQ(1, g_RenderTargetOrientation);
    EXPECT_TRUE(AllPixels(target, 0xFF0000FF, 64, 32));
    EXPECT_FALSE(Graphics_PopTarget()) << "nothing below the base";
    Graphics_FreeTexture(target);
}

TEST_F(TargetTest, ExtraColourSlotsReceiveTheSameDrawing)
{
    GLint attachments = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    Graphics_PushTarget();
    Graphics_PopTarget();
    // Slots are capped at four: 8 attachments give 4, 3 give 3. The rest of the test uses slot 2
    // and so needs three.
    EXPECT_EQ(attachments >= 4 ? 4 : attachments, g_ColourSlotCount);
    if (g_ColourSlotCount < 3)
        GTEST_SKIP() << "the driver has " << attachments << " colour attachments";

    GLTexture* main = Graphics_CreateBlankTexture(16, 16, 0, 2, 6);
    GLTexture* extra = Graphics_CreateBlankTexture(16, 16, 0, 2, 6);
    EXPECT_TRUE(Graphics_SetRenderTarget(1, extra)) << "the window takes no extra outputs";
    // At the base the call succeeds but stores nothing, while an index outside 0 to
    // g_ColourSlotCount - 1 is refused.
    EXPECT_EQ(0u, g_TargetStack[g_TargetStackDepth].slots[1]);
    EXPECT_FALSE(Graphics_SetRenderTarget(g_ColourSlotCount, extra));
    EXPECT_FALSE(Graphics_SetRenderTarget(-1, extra));

    ASSERT_TRUE(Graphics_PushTarget());
    ASSERT_TRUE(Graphics_SetRenderTarget(0, main));
    // Slot 1 stays empty so that the draw buffer list has a hole to close.
    ASSERT_TRUE(Graphics_SetRenderTarget(2, extra));
    GLint buffers[3] = {};
    for (int i = 0; i < 3; ++i)
        glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffers[i]);
    EXPECT_EQ(GL_COLOR_ATTACHMENT0, buffers[0]);
    EXPECT_EQ(GL_COLOR_ATTACHMENT2, buffers[1]) << "slot 1 is empty: no gap in the list";
    EXPECT_EQ(GL_NONE, buffers[2]);

    ClearTarget(0xFF00FF00, 16, 16);
    {
        LogCapture log;
        // Sampling a texture while drawing into it is undefined in OpenGL, so the stage must
        // refuse both attached textures.
        Graphics_SetTexture(0, extra);
        EXPECT_NE(std::string::npos, log.Text().find("Trying to set texture that is also bound as surface - bailing...\n"));
        Graphics_SetTexture(0, main);
        EXPECT_NE(std::string::npos, log.Text().find("bound as surface"));
        EXPECT_NE(main, g_TextureStages[0]);
        EXPECT_NE(extra, g_TextureStages[0]);
    }

    // A target bound from a pushed copy takes the slots off the framebuffer they were on.
    GLTexture* other = Graphics_CreateBlankTexture(8, 8, 0, 2, 6);
    ASSERT_TRUE(Graphics_PushTarget());
    ASSERT_TRUE(Graphics_SetRenderTarget(0, other));
    // If slot 2 were still attached here, the blue clear below would also land in extra.
    EXPECT_EQ(0u, g_TargetStack[g_TargetStackDepth].slots[2]);
    ClearTarget(0xFFFF0000, 8, 8);
    ASSERT_TRUE(Graphics_PopTarget());
    ASSERT_TRUE(Graphics_PopTarget());
    EXPECT_TRUE(AllPixels(main, 0xFF00FF00, 16, 16));
    EXPECT_TRUE(AllPixels(extra, 0xFF00FF00, 16, 16)) << "the second output got the clear, not the later one";
    EXPECT_TRUE(AllPixels(other, 0xFFFF0000, 8, 8));
    Graphics_FreeTexture(other);
    Graphics_FreeTexture(extra);
    Graphics_FreeTexture(main);
}

TEST_F(TargetTest, AnUnloadedRenderTargetComesBackTransparent)
{
    GLTexture* target = Graphics_CreateBlankTexture(16, 16, 0, 2, 6);
    EXPECT_TRUE(AllPixels(target, 0, 16, 16)) << "a new target starts transparent";
    Graphics_PushTarget();
    Graphics_SetRenderTarget(0, target);
    ClearTarget(0xFF3366CC, 16, 16);
    Graphics_PopTarget();
    ASSERT_TRUE(AllPixels(target, 0xFF3366CC, 16, 16));

    Graphics_UnloadTexture(target);
    EXPECT_EQ(~0u, target->glTexture);
    EXPECT_EQ(~0u, target->framebuffer);
    Graphics_PushTarget();
    // Binding as a target recreates the GL objects but not the old contents, hence the transparent
    // pixels below.
    ASSERT_TRUE(Graphics_SetRenderTarget(0, target)) << "uploaded again, with a new framebuffer";
    EXPECT_EQ(GLint(target->framebuffer), Bound());
    Graphics_PopTarget();
    EXPECT_TRUE(AllPixels(target, 0, 16, 16));

    // Bound as a texture after an unload it reads transparent too.
    Graphics_UnloadTexture(target);
    Graphics_SetTexture(0, target);
    // Filled with 1 so that a read that writes nothing cannot look transparent.
    std::vector<uint8_t> texels(16 * 16 * 4, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(std::vector<uint8_t>(16 * 16 * 4, 0), texels);
    Graphics_SetTexture(0, nullptr);
    Graphics_FreeTexture(target);
}

TEST_F(TargetTest, TheStackHoldsNinetyNineTargetsAboveTheBase)
{
    // The base takes one entry, which leaves kTargetStackSize - 1 pushes. The refused push after
    // them must not move the depth.
    for (int i = 0; i < kTargetStackSize - 1; ++i)
        ASSERT_TRUE(Graphics_PushTarget()) << i;
    EXPECT_FALSE(Graphics_PushTarget());
    EXPECT_EQ(kTargetStackSize - 1, g_TargetStackDepth);
    for (int i = 0; i < kTargetStackSize - 1; ++i)
        ASSERT_TRUE(Graphics_PopTarget()) << i;
    EXPECT_FALSE(Graphics_PopTarget());
    EXPECT_EQ(0, g_TargetStackDepth);
}

TEST_F(TargetTest, BindingNoFramebufferIsLoggedWithTheCaller)
{
    {
        LogCapture log;
        // The file and line are passed in by the caller, so the log names the place that asked for
        // the bind.
        Graphics_BindFramebuffer(~0u, "Caller.cpp", 12);
        EXPECT_NE(std::string::npos, log.Text().find("File: Caller.cpp\n, Line: 12\n\n"));
    }
    // A plain texture as the target: it has no framebuffer, which the bind reports.
    GLTexture* plain = Graphics_CreateBlankTexture(8, 8, 0, 0, 6);
    Graphics_PushTarget();
    {
        LogCapture log;
        // The call reports success even though the texture has no framebuffer; only the log shows
        // the failed bind.
        EXPECT_TRUE(Graphics_SetRenderTarget(0, plain));
        EXPECT_NE(std::string::npos, log.Text().find("File: "));
        EXPECT_NE(~0u, plain->glTexture) << "uploaded on the way";
    }
    Graphics_PopTarget();
    // The bad bind can leave errors queued in OpenGL, and glGetError hands them out one at a time.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    EXPECT_EQ(0, Bound());
    Graphics_FreeTexture(plain);
}
} // namespace
