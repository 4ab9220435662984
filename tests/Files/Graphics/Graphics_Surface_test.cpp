/*
 * Tests the surface layer: surfaces are textures that can be drawn into, looked up by integer id,
 * and a stack of targets decides where drawing goes. The usual path is to create a surface, push
 * it as target, draw or clear, pop back to the window and read pixels through the script
 * built-ins. Script errors are checked by their exact text, or suppressed so that the value
 * returned after the error can be seen. The surface map, target stack, id counter and application
 * surface size are globals, so the fixture unwinds and resets them after each test.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Values.h"

namespace
{
// Colour words as the device stores them: 0xAABBGGRR.
constexpr uint32_t kRed = 0xFF0000FFu;
// The high byte is alpha and the lowest is red, so green sits in bits 8 to 15.
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFFFF0000u;

// Starts each test with the window as target and view-area mode instead of camera mode, and
// afterwards empties the surface system so that ids begin at 0 again.
class SurfaceTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped())
            return;
        SetViewport(0, 0, kWindowW, kWindowH);
        SetViewArea(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        g_IsDataVersion2 = false;
    }

    void TearDown() override
    {
        if (IsSkipped())
            return;
        // A failed test can leave surfaces on the stack. Errors are suppressed so that a pop that
        // fails just ends the loop instead of interrupting the clean-up.
        g_SuppressErrors = true;
        while (g_SurfaceStackDepth > 0 && PopSurfaceTarget())
        {
        }
        g_SuppressErrors = false;
        // Clears the flag that suppressed errors may have set, so the next test does not inherit
        // it.
        g_ErrorRaised = false;
        g_SurfaceStackDepth = 0;
        for (int32_t& t : g_SurfaceTargets)
            t = -1;
        // This comes after the pops because a surface should no longer be a target when it is
        // destroyed. The counter is reset only once the map is gone, since new ids then start over
        // at 0.
        FreeAllSurfaces();
        FreeSurfaceMap();
        g_NextSurfaceId = 0;
        g_AppSurfaceWidth = g_AppSurfaceHeight = -1;
        g_AppSurfaceResizePending = false;
        g_AppSurfaceRequestedWidth = g_AppSurfaceRequestedHeight = -1;
        g_SurfaceDepthEnabled = true;
        g_IsDataVersion2 = false;
        Graphics_Flush();
    }

    // Calls a registered surface built-in with real arguments.
    static RValue Call(const char* name, std::vector<double> values = {})
    {
        // The built-ins are registered on the first lookup that fails, then looked up again. The
        // number of arguments has to equal the registered count, or the test fails.
        int32_t index = -1;
        if (!BuiltinRegistry_Find(name, &index))
        {
            Surface_RegisterBuiltins();
            BuiltinRegistry_Find(name, &index);
        }
        const char* found = nullptr;
        TRoutine fn = nullptr;
        int32_t argc = 0;
        BuiltinRegistry_Get(index, &found, &fn, &argc);
        EXPECT_EQ(int32_t(values.size()), argc) << name;
        std::vector<RValue> args;
        for (double v : values)
            args.push_back(kit::Real(v));
        // A marker result: -12345 coming back means the built-in did not set one.
        RValue result = kit::Real(-12345);
        fn(result, nullptr, nullptr, int32_t(args.size()), args.data());
        return result;
    }

    // The result with errors suppressed, and whether one was raised.
    static double Quiet(const char* name, std::vector<double> values, bool* raised = nullptr)
    {
        // Clears the flag before the call so that a raised error can only come from this built-in,
        // and clears it again afterwards so that it does not leak into later checks.
        g_SuppressErrors = true;
        g_ErrorRaised = false;
        const RValue r = Call(name, std::move(values));
        g_SuppressErrors = false;
        if (raised != nullptr)
            *raised = g_ErrorRaised;
        g_ErrorRaised = false;
        return r.val;
    }

    static int32_t Make(int w = 16, int h = 16)
    {
        // Passing -1 asks for a new id; any other value names an existing surface to be made
        // again.
        return CreateSurface(w, h, -1);
    }

    // Fills a surface through the target stack.
    static void Fill(int32_t id, uint32_t colour)
    {
        // A failed ASSERT leaves only this helper, not the calling test, so the test goes on and
        // fails at its own pixel checks.
        ASSERT_TRUE(PushSurfaceTarget(0, id));
        DrawClear(colour);
        ASSERT_TRUE(PopSurfaceTarget());
    }

    static uint32_t Pixel(int32_t id, int x, int y)
    {
        // The colour arrives as a double that may exceed the signed 32-bit range, for example
        // 0xFF00FF00, so it passes through a 64-bit integer first.
        return uint32_t(int64_t(Call("surface_getpixel_ext", {double(id), double(x), double(y)}).val));
    }
};

TEST_F(SurfaceTest, IdsGrowAndAreNotReusedWhileTheCounterIsAbove)
{
    const int32_t a = Make(), b = Make(8, 4);
    EXPECT_EQ(0, a);
    EXPECT_EQ(1, b);
    EXPECT_EQ(8, GetSurfaceWidth(b));
    EXPECT_EQ(4, GetSurfaceHeight(b));
    EXPECT_TRUE(TextureExists(GetSurfaceTexture(b)));
    FreeSurface(a, false);
    EXPECT_FALSE(SurfaceExists(a));
    // Id 0 is free again by now, yet the counter moves on to 2, so an old id held by a script does
    // not silently refer to a new surface.
    EXPECT_EQ(2, Make());
    // Unknown ids.
    EXPECT_EQ(-1, GetSurfaceWidth(a));
    EXPECT_EQ(-1, GetSurfaceTexture(a));
    // An explicit id is accepted only for a surface that exists; asking for 77 creates nothing.
    EXPECT_EQ(-1, CreateSurface(8, 8, 77));
    EXPECT_FALSE(SurfaceExists(77));
}

TEST_F(SurfaceTest, CreateBuiltinRefusesEmptySizesAndFreeBuiltinRefusesTargets)
{
    EXPECT_EQ("Can't create a surface with either a width or height with a value less than or equal to zero",
              ScriptErrorOf([] { Call("surface_create", {0, 10}); }));
    const int32_t s = int32_t(Call("surface_create", {10, 10}).val);
    EXPECT_TRUE(SurfaceExists(s));
    EXPECT_EQ(1.0, Call("surface_exists", {double(s)}).val);

    ASSERT_EQ(1.0, Call("surface_set_target", {double(s)}).val);
    // The refusal depends on the surface being on the stack. Once the reset below has taken it
    // off, the same call succeeds.
    EXPECT_EQ("Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
              "surface stack.",
              ScriptErrorOf([&] { Call("surface_free", {double(s)}); }));
    EXPECT_TRUE(SurfaceExists(s));
    EXPECT_EQ(1.0, Call("surface_reset_target").val);
    Call("surface_free", {double(s)});
    EXPECT_FALSE(SurfaceExists(s));
    EXPECT_EQ(0.0, Call("surface_exists", {double(s)}).val);
}

TEST_F(SurfaceTest, DrawingIntoASurfaceAndBackRestoresTheWindowState)
{
    const int32_t s = Make(16, 16);
    // The view area as it should be after the pop: x, y, width, height and angle.
    const float view[5] = {0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f};
    ClearTo(0xFF000000u);
    ASSERT_TRUE(PushSurfaceTarget(0, s));
    EXPECT_EQ(s, GetSurfaceTarget());
    // A push also sets the viewport and the view area to the size of the surface, so room units
    // match its pixels.
    EXPECT_EQ(16, g_RendererViewport[2]);
    EXPECT_EQ(16.0f, g_ViewArea[2]);
    DrawClear(kRed);
    ASSERT_TRUE(PopSurfaceTarget());
    EXPECT_EQ(-1, GetSurfaceTarget());
    EXPECT_EQ(0u, g_CurrentFramebuffer);
    EXPECT_EQ(kWindowW, g_RendererViewport[2]);
    EXPECT_EQ(0, memcmp(view, g_ViewArea, sizeof(view)));

    DrawSurface(s, 10, 10);
    Graphics_Flush();
    // At (10, 10) a 16 pixel surface covers 10 to 25, so x = 12 is red and x = 30 still shows the
    // black window.
    EXPECT_EQ(kRed, ScreenPixel(12, 12));
    EXPECT_EQ(0xFF000000u, ScreenPixel(30, 12));
    EXPECT_EQ(kRed, Pixel(s, 15, 15));
}

TEST_F(SurfaceTest, StackHoldsSeventeenPushes)
{
    const int32_t a = Make(), b = Make();
    // The two surfaces alternate so that each push is a real change of target; pushing the current
    // one again would not reach the backend.
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(1.0, Call("surface_set_target", {double(i % 2 ? b : a)}).val) << i;
    EXPECT_EQ("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().",
              ScriptErrorOf([&] { Call("surface_set_target", {double(a)}); }));
    bool raised = false;
    // With errors suppressed the refused push returns 0 and leaves the depth at 17, so 17 resets
    // are enough to get back to the window.
    EXPECT_EQ(0.0, Quiet("surface_set_target", {double(b)}, &raised));
    EXPECT_TRUE(raised);
    EXPECT_EQ(17, g_SurfaceStackDepth);
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(1.0, Call("surface_reset_target").val) << i;
    EXPECT_EQ(0u, g_CurrentFramebuffer);
    EXPECT_EQ(0, g_TargetStackDepth);
}

TEST_F(SurfaceTest, UnbalancedResetAndUnknownTargetsAreReported)
{
    EXPECT_EQ("Unbalanced surface stack. you are trying to pop a surface that has not been set.",
              ScriptErrorOf([] { Call("surface_reset_target"); }));
    bool raised = false;
    EXPECT_EQ(0.0, Quiet("surface_reset_target", {}, &raised));
    EXPECT_TRUE(raised);
    EXPECT_EQ("Trying to set a surface target that does not exist.",
              ScriptErrorOf([] { Call("surface_set_target", {5}); }));
    EXPECT_EQ(0, g_SurfaceStackDepth);
    // Slots run from 0 to 3. Slot 4 makes the push fail, and asking for slot 4 or -1 gives -1.
    EXPECT_FALSE(PushSurfaceTarget(4, Make()));
    EXPECT_EQ(-1, GetSurfaceTargetExt(4));
    EXPECT_EQ(-1, GetSurfaceTargetExt(-1));
}

TEST_F(SurfaceTest, PushingTheCurrentTargetAgainDoesNotRebind)
{
    const int32_t s = Make();
    ASSERT_TRUE(PushSurfaceTarget(0, s));
    // There are two stacks: the surface stack counts each push, while the backend's grows only
    // when the framebuffer really changes.
    const int32_t backendDepth = g_TargetStackDepth;
    const int32_t batches = g_FrameBatchCount;
    ASSERT_TRUE(PushSurfaceTarget(0, s));
    EXPECT_EQ(2, g_SurfaceStackDepth);
    EXPECT_EQ(backendDepth, g_TargetStackDepth);
    ASSERT_TRUE(PopSurfaceTarget());
    EXPECT_EQ(backendDepth, g_TargetStackDepth);
    // The first pop removes the duplicate entry, so the surface is still the target and its
    // framebuffer stays bound.
    EXPECT_EQ(s, GetSurfaceTarget());
    EXPECT_NE(0u, g_CurrentFramebuffer);
    // An unchanged batch count shows that the repeated push and its pop did not force a flush.
    EXPECT_EQ(batches, g_FrameBatchCount);
    ASSERT_TRUE(PopSurfaceTarget());
    EXPECT_EQ(backendDepth - 1, g_TargetStackDepth);
    EXPECT_EQ(0u, g_CurrentFramebuffer);
}

TEST_F(SurfaceTest, ExtraSlotChangesOnlyItsSlotAndResetRestoresAll)
{
    const int32_t primary = Make(), extra = Make();
    ASSERT_EQ(1.0, Call("surface_set_target", {double(primary)}).val);
    Call("surface_set_target_ext", {1, double(extra)});
    EXPECT_EQ(primary, int32_t(Call("surface_get_target").val));
    EXPECT_EQ(extra, int32_t(Call("surface_get_target_ext", {1}).val));
    EXPECT_EQ(-1, int32_t(Call("surface_get_target_ext", {2}).val));
    // Setting an extra slot changes the current entry instead of adding one, so a single reset
    // undoes both calls.
    EXPECT_EQ(1, g_SurfaceStackDepth);
    // A surface in an extra slot counts as being on the stack too.
    EXPECT_TRUE(IsSurfaceOnStack(extra));
    ASSERT_EQ(1.0, Call("surface_reset_target").val);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(-1, GetSurfaceTargetExt(slot)) << slot;
    EXPECT_EQ(0, g_SurfaceStackDepth);
    EXPECT_EQ(0u, g_CurrentFramebuffer);
}

TEST_F(SurfaceTest, ResizeOfATargetIsRefusedAndOfAnOrdinarySurfaceRemakesIt)
{
    const int32_t s = Make(16, 16);
    const int32_t texture = GetSurfaceTexture(s);
    ASSERT_TRUE(PushSurfaceTarget(0, s));
    EXPECT_EQ("Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
              "surface stack.",
              ScriptErrorOf([&] { Call("surface_resize", {double(s), 32, 8}); }));
    // The refusal happens before anything is released: size and texture are both as they were.
    EXPECT_EQ(16, GetSurfaceWidth(s));
    EXPECT_EQ(texture, GetSurfaceTexture(s));
    ASSERT_TRUE(PopSurfaceTarget());

    // Resizing makes a new texture under the same surface id, so a texture id fetched earlier
    // should not be relied on afterwards.
    EXPECT_EQ(1.0, Call("surface_resize", {double(s), 32, 8}).val);
    EXPECT_EQ(32, GetSurfaceWidth(s));
    EXPECT_EQ(8, GetSurfaceHeight(s));
    EXPECT_TRUE(TextureExists(GetSurfaceTexture(s)));

    // The size is checked even though the surface exists; a width of 8193 is over the accepted
    // range.
    EXPECT_EQ("Invalid surface dimensions", ScriptErrorOf([&] { Call("surface_resize", {double(s), 8193, 8}); }));
    EXPECT_EQ("Surface does not exist", ScriptErrorOf([] { Call("surface_resize", {40, 8, 8}); }));
}

TEST_F(SurfaceTest, ApplicationSurfaceIsSpecial)
{
    const int32_t app = Make(64, 32);
    // The globals are filled in by hand to make an ordinary surface the application surface.
    g_ApplicationSurface = app;
    g_AppSurfaceWidth = 64;
    g_AppSurfaceHeight = 32;

    // A resize waits for the room drawing.
    EXPECT_EQ(1.0, Call("surface_resize", {double(app), 100, 50}).val);
    EXPECT_TRUE(g_AppSurfaceResizePending);
    EXPECT_EQ(100, g_AppSurfaceRequestedWidth);
    EXPECT_EQ(50, g_AppSurfaceRequestedHeight);
    // The call only records the wanted size and sets the pending flag; the surface itself still
    // has its old width.
    EXPECT_EQ(64, GetSurface(app)->m_width);

    // Freeing it from scripts does nothing.
    Call("surface_free", {double(app)});
    EXPECT_TRUE(SurfaceExists(app));

    // The size scripts see is the globals', 1 x 1 after a failed re-creation.
    g_AppSurfaceWidth = 500;
    EXPECT_EQ(500.0, Call("surface_get_width", {double(app)}).val);
    // Making it again with an empty size fails after the old surface is already gone, so the id no
    // longer exists although it is still recorded as the application surface.
    EXPECT_EQ(-1, CreateSurface(0, 0, app));
    EXPECT_FALSE(SurfaceExists(app));
    EXPECT_EQ(1.0, Call("surface_get_width", {double(app)}).val);
    EXPECT_EQ(1.0, Call("surface_get_height", {double(app)}).val);

    const int32_t again = Make(8, 8);
    g_ApplicationSurface = again;
    // With true as the second argument even the application surface is freed.
    FreeSurface(again, true);
    EXPECT_FALSE(SurfaceExists(again));
}

TEST_F(SurfaceTest, FailedCreationLeavesNoTextureBehind)
{
    // Counts the live textures in the table, so the same count after the failed calls proves that
    // none of them left one behind.
    int32_t before = 0;
    for (int32_t id = 0; id < g_TextureTableCount; ++id)
        before += TextureExists(id) ? 1 : 0;
    EXPECT_EQ(-1, CreateSurface(0, 4, -1));
    // Larger than the device takes: refused before the driver sees the size (surface_create of a
    // huge width overflowed inside the driver).
    const int32_t largest = Graphics_GetMaxTextureSize();
    ASSERT_GT(largest, 0);
    EXPECT_EQ(-1, CreateSurface(largest + 1, 1, -1));
    EXPECT_EQ(-1, CreateSurface(4, 1000000000, -1));
    EXPECT_EQ(-1, int32_t(Call("surface_create", {2147483647.0, 1}).val));
    int32_t after = 0;
    for (int32_t id = 0; id < g_TextureTableCount; ++id)
        after += TextureExists(id) ? 1 : 0;
    EXPECT_EQ(before, after);
    // The map may not have been made at all when no creation succeeded, so a null map is accepted
    // as holding no surface.
    EXPECT_EQ(nullptr, g_Surfaces != nullptr ? g_Surfaces->FindNode(0) : nullptr);
}

TEST_F(SurfaceTest, PixelReadsWithAndWithoutAlpha)
{
    const int32_t s = Make(8, 8);
    // Four different bytes, so a swapped channel or a lost alpha would show up in the value read
    // back.
    Fill(s, 0x80332211u);
    EXPECT_EQ(0x332211, int64_t(Call("surface_getpixel", {double(s), 3, 3}).val));
    EXPECT_EQ(0x80332211, int64_t(Call("surface_getpixel_ext", {double(s), 3, 3}).val));
    EXPECT_EQ("Trying to use non-existing surface.", ScriptErrorOf([] { Call("surface_getpixel", {9, 0, 0}); }));
}

TEST_F(SurfaceTest, GrabRegionClipsToTheSurface)
{
    const int32_t s = Make(8, 8);
    Fill(s, kGreen);

    TBitmap* inside = GrabSurfaceRegion(s, 2, 2, 4, 4);
    ASSERT_NE(nullptr, inside);
    EXPECT_EQ(TBITMAP_FORMAT_32BPP, inside->GetFormat());
    uint8_t *base = nullptr, *row = nullptr;
    int32_t stride = 0;
    ASSERT_TRUE(inside->Lock(3, &base, &row, &stride));
    uint32_t word = 0;
    // Pixels are 4 bytes, so offset 12 is the fourth pixel: together with row 3 this is the last
    // corner of the 4 x 4 copy.
    memcpy(&word, row + 12, 4);
    EXPECT_EQ(kGreen, word);
    // The caller owns the returned bitmap and has to delete it.
    delete inside;

    // Half outside on the left and the top: the outside part stays 0.
    LogCapture log;
    TBitmap* half = GrabSurfaceRegion(s, -2, -3, 4, 6);
    ASSERT_NE(nullptr, half);
    EXPECT_NE(std::string::npos,
              log.Text().find("Trying to grab data from outside surface bounds: x = -2, y = -3, w = 4, h = 6\n"));
    EXPECT_EQ(4, half->GetWidth());
    EXPECT_EQ(6, half->GetHeight());
    for (int y = 0; y < 6; ++y)
    {
        ASSERT_TRUE(half->Lock(y, &base, &row, &stride));
        for (int x = 0; x < 4; ++x)
        {
            memcpy(&word, row + x * 4, 4);
            // Bitmap pixel (x, y) comes from surface pixel (x - 2, y - 3). Columns 0 and 1 and
            // rows 0 to 2 therefore lie outside and keep their 0.
            EXPECT_EQ(x >= 2 && y >= 3 ? kGreen : 0u, word) << x << "," << y;
        }
    }
    delete half;

    // Wholly outside: all 0.
    TBitmap* outside = GrabSurfaceRegion(s, 100, 100, 2, 2);
    ASSERT_NE(nullptr, outside);
    ASSERT_TRUE(outside->Lock(1, &base, &row, &stride));
    memcpy(&word, row + 4, 4);
    EXPECT_EQ(0u, word);
    delete outside;

    // A missing surface gives no bitmap, unlike a region that merely lies outside an existing one.
    EXPECT_EQ(nullptr, GrabSurfaceRegion(99, 0, 0, 2, 2));
}

TEST_F(SurfaceTest, CopyPutsTheSourceIntoTheDestinationAndLeavesTheStackBalanced)
{
    const int32_t to = Make(8, 8), from = Make(4, 4);
    Fill(to, kBlue);
    Fill(from, kGreen);
    // The destination and its position come first and the source last. The 4 x 4 source at (2, 2)
    // covers 2 to 5, so the pixels at 1 and 6 keep the blue.
    Call("surface_copy", {double(to), 2, 2, double(from)});
    EXPECT_EQ(0, g_SurfaceStackDepth);
    EXPECT_EQ(kBlue, Pixel(to, 1, 1));
    EXPECT_EQ(kGreen, Pixel(to, 2, 2));
    EXPECT_EQ(kGreen, Pixel(to, 5, 5));
    EXPECT_EQ(kBlue, Pixel(to, 6, 6));

    Fill(from, kRed);
    // Copies a single pixel, taken from (1, 1) of the source, to (0, 0); the neighbour at (1, 0)
    // shows that the size was respected.
    Call("surface_copy_part", {double(to), 0, 0, double(from), 1, 1, 1, 1});
    EXPECT_EQ(kRed, Pixel(to, 0, 0));
    EXPECT_EQ(kBlue, Pixel(to, 1, 0));
    EXPECT_EQ("Trying to use non-existing surface.",
              ScriptErrorOf([&] { Call("surface_copy", {double(to), 0, 0, 42}); }));
    // The error must not leave the destination pushed, or later drawing would go into it instead
    // of the window.
    EXPECT_EQ(0, g_SurfaceStackDepth);
}

TEST_F(SurfaceTest, DrawBuiltinsNeedAnExistingSurface)
{
    for (const char* name : {"draw_surface", "draw_surface_stretched"})
    {
        // The argument count has to match the registered one, or the call helper itself would
        // report a failure: 3 for the plain draw and 5 for the stretched one.
        std::vector<double> args(name == std::string("draw_surface") ? 3 : 5, 1.0);
        args[0] = 33;
        EXPECT_EQ("Trying to use non-existing surface.", ScriptErrorOf([&] { Call(name, args); })) << name;
    }
    EXPECT_EQ("Trying to use non-existing surface.",
              ScriptErrorOf([] { Call("draw_surface_part", {33, 0, 0, 1, 1, 0, 0}); }));

    // Stretched: the whole surface scaled into the rectangle.
    const int32_t s = Make(4, 4);
    Fill(s, kRed);
    ClearTo(0xFF000000u);
    SetDrawAlpha(1.0);
    Call("draw_surface_stretched", {double(s), 20, 20, 40, 8});
    Graphics_Flush();
    // The rectangle covers x from 20 to 59 and y from 20 to 27, so (58, 26) is near its far corner
    // while 62 and 30 are just outside.
    EXPECT_EQ(kRed, ScreenPixel(58, 26));
    EXPECT_EQ(0xFF000000u, ScreenPixel(62, 26));
    EXPECT_EQ(0xFF000000u, ScreenPixel(30, 30));
}

TEST_F(SurfaceTest, DepthSwitchAndTextureValue)
{
    EXPECT_EQ(0.0, Call("surface_get_depth_disable").val);
    Call("surface_depth_disable", {1});
    EXPECT_FALSE(g_SurfaceDepthEnabled);
    EXPECT_EQ(1.0, Call("surface_get_depth_disable").val);
    // The surface has to be made after the switch, because the depth buffer is decided when the
    // texture is created.
    const int32_t s = Make();
    EXPECT_EQ(0u, GetBackendTexture(GetSurfaceTexture(s))->flags & kTexDepthBuffer);
    const RValue texture = Call("surface_get_texture", {double(s)});
    // The texture reaches scripts as a pointer-kind value whose 64 bits hold the texture id, or -1
    // for an unknown surface.
    EXPECT_EQ(uint32_t(VALUE_PTR), texture.kind);
    EXPECT_EQ(GetSurfaceTexture(s), texture.v64);
    EXPECT_EQ(-1, Call("surface_get_texture", {99}).v64);
    EXPECT_EQ(-1.0, Quiet("surface_create_ext", {1, 1, 1}));
}

TEST_F(SurfaceTest, FreeAllSurfacesPopsTargetsAndForgetsTheApplicationSurface)
{
    const int32_t a = Make(), b = Make();
    g_ApplicationSurface = b;
    ASSERT_TRUE(PushSurfaceTarget(0, a));
    // One surface is still the target and the other is the application surface. Both are freed,
    // the stack is unwound to the window and the application surface id goes back to its empty
    // value.
    FreeAllSurfaces();
    EXPECT_FALSE(SurfaceExists(a));
    EXPECT_FALSE(SurfaceExists(b));
    EXPECT_EQ(kNoApplicationSurface, g_ApplicationSurface);
    EXPECT_EQ(0, g_SurfaceStackDepth);
    EXPECT_EQ(-1, GetSurfaceTarget());
    EXPECT_EQ(0u, g_CurrentFramebuffer);
}

TEST_F(SurfaceTest, CameraModePushAndPopRestoreTheActiveCamera)
{
    g_CameraManager.Clear();
    Camera_InitDefault();
    // A second camera beside the default one, so a switch of the active camera can be noticed.
    CCamera* view = g_CameraManager.CreateCamera();
    ASSERT_NE(nullptr, view);
    view->SetViewX(10);
    view->SetViewY(20);
    view->SetViewWidth(100);
    view->SetViewHeight(50);
    view->SetViewAngle(0);
    // The arguments are the centre of the view: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
    view->Build2DView(60, 45);
    g_CameraManager.SetActiveCamera(view->GetID());
    float savedView[16];
    view->GetViewMatrix(savedView);
    // Turns on camera mode, in which a push saves and replaces the active camera. It is set before
    // the push so that the push and the pop work in the same mode.
    g_IsDataVersion2 = true;

    const int32_t s = Make(16, 8);
    ASSERT_TRUE(PushSurfaceTarget(0, s));
    CCamera* active = g_CameraManager.GetActiveCamera();
    ASSERT_NE(nullptr, active);
    // While the surface is the target the default camera is active, sized to the surface's 16 x 8.
    EXPECT_EQ(g_DefaultCameraId, active->GetID());
    EXPECT_EQ(16.0f, active->GetViewWidth());
    EXPECT_EQ(8.0f, active->GetViewHeight());

    ASSERT_TRUE(PopSurfaceTarget());
    active = g_CameraManager.GetActiveCamera();
    ASSERT_NE(nullptr, active);
    EXPECT_EQ(10.0f, active->GetViewX());
    EXPECT_EQ(20.0f, active->GetViewY());
    EXPECT_EQ(100.0f, active->GetViewWidth());
    EXPECT_EQ(50.0f, active->GetViewHeight());
    // The matrix is compared as well as the position and size, since restoring the numbers alone
    // would not prove that the view is back.
    float restored[16];
    active->GetViewMatrix(restored);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(savedView[i], restored[i]) << i;
    // The fixture does not reset cameras, so the test does it: first no camera is active, then all
    // are removed, and the default id is marked as unset.
    g_CameraManager.SetActiveCamera(-1);
    g_CameraManager.Clear();
    g_DefaultCameraId = -1;
}
} // namespace
