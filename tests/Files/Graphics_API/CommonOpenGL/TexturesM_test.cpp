/*
 * Checks when engine textures reach the GPU, what is sent, and what comes back after an unload.
 * Five OpenGL functions are defined again in this program; they count into g_calls and forward to
 * the driver, so a test calls Reset, performs one step and compares the counts. Where counts are
 * not enough, the texture is drawn 1:1 into the window and pixels are compared with the source.
 * The fixture saves the engine globals that the tests change and puts them back.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "GL_TestSupport.h"

#include <GL/glext.h>
#include <dlfcn.h>

#include <cstring>

#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Texture_TestSupport.h"

// Counts of the texture calls that reach OpenGL: this program's own definitions stand in front of
// the driver's and pass every call on.
namespace
{
// The integer and float parameter setters share texParameter, so a test need not know which one
// the engine uses.
struct GLCallCounts
{
    int texImage, texSubImage, texParameter, bindTexture;
};
// Every call through the wrappers counts, including those of the fixture and of drawing, so the
// numbers mean something only after a Reset.
GLCallCounts g_calls;

// RTLD_NEXT starts the search after the object that holds this code. A plain lookup by name could
// find the wrapper itself and recurse without end.
template <typename F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
// C linkage gives the wrapper the exact symbol name of the library function, so calls bind to it.
// The signature has to match the driver's, since the arguments go through unchanged.
void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid* pixels)
{
    // Looked up once, on the first call, and kept for the later ones.
    static auto next = Next<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid*)>(
        "glTexImage2D");
    ++g_calls.texImage;
    next(target, level, internalFormat, width, height, border, format, type, pixels);
}
void glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                     GLenum type, const GLvoid* pixels)
{
    static auto next = Next<void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const GLvoid*)>(
        "glTexSubImage2D");
    ++g_calls.texSubImage;
    next(target, level, x, y, width, height, format, type, pixels);
}
void glTexParameteri(GLenum target, GLenum name, GLint value)
{
    static auto next = Next<void (*)(GLenum, GLenum, GLint)>("glTexParameteri");
    ++g_calls.texParameter;
    next(target, name, value);
}
void glTexParameterf(GLenum target, GLenum name, GLfloat value)
{
    static auto next = Next<void (*)(GLenum, GLenum, GLfloat)>("glTexParameterf");
    ++g_calls.texParameter;
    next(target, name, value);
}
void glBindTexture(GLenum target, GLuint texture)
{
    static auto next = Next<void (*)(GLenum, GLuint)>("glBindTexture");
    ++g_calls.bindTexture;
    next(target, texture);
}
}

namespace
{
using texturetest::Bytes;
// Masks off the top byte, alpha, before window pixels are compared.
constexpr uint32_t kRGB = 0xFFFFFF;

class TextureTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped())
            return;
        // A raw copy of the whole array: m_savedSamplers must keep the size of
        // g_StageSamplerStates, or sizeof here and in TearDown copies the wrong amount.
        memcpy(m_savedSamplers, g_StageSamplerStates, sizeof(m_savedSamplers));
        m_savedNPOT = g_GLNonPowerOfTwo;
        ForceApplyRenderState();
        Nearest();
        Graphics_BindWhiteTexture();
        ClearTo(0xFF000000);
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        InitRenderState();
        Graphics_Flush();
        g_GLNonPowerOfTwo = m_savedNPOT;
        g_TextureGlobalScale = 1.0f;
        // This writes the array directly instead of through SetSamplerState, so the generation is
        // raised by hand on the next line.
        memcpy(g_StageSamplerStates, m_savedSamplers, sizeof(m_savedSamplers));
        ++g_SamplerGeneration;
        Graphics_BindWhiteTexture();
    }

    // Tests compare drawn pixels with exact texels, and linear filtering could blend neighbours.
    static void Nearest()
    {
        SetSamplerState(0, SS_MAGFILTER, 0);
        SetSamplerState(0, SS_MINFILTER, 0);
        Graphics_Flush();
    }
    static void Reset() { g_calls = {}; }

    // The texture 1:1 over the window rectangle (0, 0, w, h).
    static void DrawAt(GLTexture* t, int w, int h)
    {
        // The four ~0u are the corner colours, white and opaque, which leave texels unchanged. The
        // last two arguments end the texture coordinates at the drawn part: 4 pixels of an 8 wide
        // texture end at 0.5.
        DrawBackendTextureQuad(t, ~0u, ~0u, ~0u, ~0u, 0, 0, float(w), 0, float(w), float(h), 0, float(h), 0, 0,
                               float(w) / float(t->width), float(h) / float(t->height));
        Graphics_Flush();
    }

    int32_t m_savedSamplers[8][9] = {};
    bool m_savedNPOT = true;
};

TEST_F(TextureTest, MipChainAndSamplerStateReachOpenGLOnce)
{
    // One row of four RGBA texels, with values chosen so that one average is not whole.
    const Bytes rgba = {10, 20, 30, 40, 30, 40, 50, 60, 100, 0, 0, 255, 200, 100, 50, 5};
    const Bytes raw = texturetest::RawFile(rgba, 4, 1);
    GLTexture* t = Graphics_CreateTextureFromData(raw.data(), int(raw.size()), nullptr, 6, false);
    ASSERT_EQ(4, t->width);
    EXPECT_EQ(~0u, t->glTexture) << "nothing reaches the GPU before the first bind";
    // Set before the first bind, because that bind decides how many levels are uploaded.
    t->flags |= kTexWantsMips; // the data file asks; the default mip mode (2) follows the texture

    Reset();
    Graphics_SetTexture(0, t);
    EXPECT_EQ(3, g_calls.texImage) << "levels 4 x 1, 2 x 1 and 1 x 1";
    EXPECT_GE(g_calls.texParameter, 4);
    EXPECT_NE(0u, t->flags & kTexHasMips);
    uint8_t level[8] = {};
    // glGetTexImage reads the texture bound to the active unit, here t from the bind above.
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, level);
    // Red of the first pair is (10 + 30) / 2 = 20, alpha of the second (255 + 5) / 2 = 130.
    const uint8_t level1[8] = {20, 30, 40, 50, 150, 50, 25, 130};
    EXPECT_EQ(0, memcmp(level, level1, 8)) << "pairs averaged, rounded down";
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGBA, GL_UNSIGNED_BYTE, level);
    // Averaged from level 1, not from the source: blue is (40 + 25) / 2 = 32.5, stored as 32.
    const uint8_t level2[4] = {85, 40, 32, 90};
    EXPECT_EQ(0, memcmp(level, level2, 4));

    Reset();
    Graphics_SetTexture(0, t);
    // Counts are never negative, so a zero sum means that each one is zero.
    EXPECT_EQ(0, g_calls.texImage + g_calls.texParameter + g_calls.bindTexture) << "the same bind again sends nothing";

    Graphics_SetTexture(0, nullptr);
    // Binding null puts the white texture on the stage, so the next bind of t is a real change.
    EXPECT_EQ(g_WhiteTexture, g_TextureStages[0]);
    Reset();
    Graphics_SetTexture(0, t);
    EXPECT_EQ(1, g_calls.bindTexture);
    EXPECT_EQ(0, g_calls.texImage + g_calls.texParameter) << "a rebind keeps the chain and the sampler values";

    // A sampler change sends only what differs, once.
    Reset();
    SetSamplerState(0, SS_MAGFILTER, 1);
    Graphics_Flush();
    EXPECT_EQ(1, g_calls.texParameter);
    GLint mag = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(GL_LINEAR, mag);
    Graphics_SetTexture(0, nullptr);
    Reset();
    Graphics_SetTexture(0, t);
    // OpenGL keeps these parameters with the texture object, so the linear filter set above
    // survives the rebind and need not be sent again.
    EXPECT_EQ(0, g_calls.texParameter);
    Graphics_SetTexture(0, nullptr);
    Graphics_FreeTexture(t);
}

TEST_F(TextureTest, MipModeChangesMakeTheNextBindUploadAgain)
{
    const Bytes png = texturetest::PNGFile(texturetest::Gradient(8, 8), 8, 8);
    GLTexture* t = Graphics_CreateTextureFromData(png.data(), int(png.size()), nullptr, 6, false);
    EXPECT_EQ(8, t->height) << "the size comes from the header";
    struct Step
    {
        int mode;
        int uploads;
        // The rows depend on their order, each starting from the GPU copy the last one left. The
        // texture does not ask for mips, so mode 2 sends one level. Mode 1 forces the chain 8, 4,
        // 2, 1, four uploads, and its repeat sends none. Mode 0 goes back to one level, which also
        // suits mode 2, so the last row sends nothing.
        bool chain;
    } steps[] = {{2, 1, false}, {1, 4, true}, {1, 0, true}, {0, 1, false}, {2, 0, false}};
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.mode);
        SetSamplerState(0, SS_MIPENABLE, s.mode);
        Graphics_Flush();
        // Without this the next call would repeat the current bind, and a repeated bind sends
        // nothing.
        Graphics_SetTexture(0, nullptr);
        Reset();
        Graphics_SetTexture(0, t);
        EXPECT_EQ(s.uploads, g_calls.texImage);
        EXPECT_EQ(s.chain, (t->flags & kTexHasMips) != 0);
    }
    Graphics_SetTexture(0, nullptr);
    Graphics_FreeTexture(t);
}

TEST_F(TextureTest, BlankTexturesAndPaddedCopies)
{
    struct Case
    {
        bool npot;
        int width, height;
        int flags;
        int padW, padH;
        // Without non-power-of-two support each side grows to the next power of two, 100 x 60 to
        // 128 x 64; with it the size stays.
        bool notPow2;
    } cases[] = {
        {false, 100, 60, 2, 128, 64, false},
        {true, 100, 60, 2, 100, 60, true},
        {false, 64, 32, 0, 64, 32, false},
        {true, 3, 5, 0, 3, 5, false}, // the flag comes with the GPU copy
    };
    for (const Case& c : cases)
    {
        // Tells the two 100 wide rows apart: 100000 without support, 100001 with it.
        SCOPED_TRACE(c.width * 1000 + c.npot);
        g_GLNonPowerOfTwo = c.npot;
        GLTexture* t = Graphics_CreateBlankTexture(c.width, c.height, 0, c.flags, 6);
        EXPECT_EQ(c.padW, t->width);
        EXPECT_EQ(c.padH, t->height);
        EXPECT_EQ(c.notPow2, (t->flags & kTexNotPow2) != 0);
        // In these rows flag 2 gives a framebuffer at once and no image in memory; flag 0 gives
        // the reverse.
        EXPECT_EQ(c.flags == 2, t->framebuffer != ~0u);
        EXPECT_EQ(c.flags == 0, t->image != nullptr);
        Graphics_FreeTexture(t);
    }

    // An empty size still yields a record that must be freed. Its GL names are 0, not the ~0u of a
    // texture that is not loaded.
    GLTexture* none = Graphics_CreateBlankTexture(0, 5, 0, 2, 12);
    EXPECT_EQ(12, none->format);
    EXPECT_EQ(nullptr, none->image);
    EXPECT_EQ(0u, none->glTexture);
    EXPECT_EQ(0u, none->framebuffer);
    Graphics_FreeTexture(none);

    g_GLNonPowerOfTwo = false;
    const Bytes pixels = texturetest::Gradient(3, 2);
    int info[4] = {};
    GLTexture* t = Graphics_CreateTextureFromPixels(pixels.data(), 3, 2, info);
    EXPECT_EQ(4, info[0]);
    EXPECT_EQ(2, info[1]);
    EXPECT_EQ(32, info[2]);
    EXPECT_EQ(6, info[3]);
    ASSERT_NE(nullptr, t->image);
    // The padded row is 4 texels, so row 1 starts at byte 16 in the image but at byte 12 in the
    // source; 12 bytes are its three real texels.
    EXPECT_EQ(0, memcmp(t->image + 4 * 4, pixels.data() + 3 * 4, 12)) << "row 1 starts at the padded stride";
    // Byte 15, the alpha of the padding texel at the end of row 0.
    EXPECT_EQ(0, t->image[3 * 4 + 3]) << "the padding is cleared";
    EXPECT_NE(~0u, t->glTexture) << "pixel textures are uploaded at once";
    Graphics_FreeTexture(t);
}

TEST_F(TextureTest, EveryImageKindDecodesAtItsFirstBindAndComesBackAfterAnUnload)
{
    const Bytes rgba = texturetest::Gradient(8, 8);
    const Bytes files[] = {texturetest::PNGFile(rgba, 8, 8), texturetest::QOIFile(rgba, 8, 8),
                           texturetest::RawFile(rgba, 8, 8)};
    for (const Bytes& file : files)
    {
        // The first byte names the kind in a failure message: 0x89 for PNG, 'f' for QOI, 'R' for
        // raw.
        SCOPED_TRACE(file[0]);
        GLTexture* t = Graphics_CreateTextureFromData(file.data(), int(file.size()), nullptr, 6, true);
        // The second pass starts from an unloaded texture and so must decode again. The window is
        // cleared first, or the pixels of the first pass could satisfy it.
        for (int pass = 0; pass < 2; ++pass)
        {
            ClearTo(0xFF000000);
            Reset();
            DrawAt(t, 8, 8);
            EXPECT_EQ(1, g_calls.texImage) << "pass " << pass;
            EXPECT_NE(0u, t->flags & kTexUnpacked);
            // Three corners and an inner point expose a flip or swapped axes: (3, 5) must read
            // 0xC82818, red 24, green 40, blue 200.
            for (auto [x, y] : {std::pair{0, 0}, {7, 0}, {3, 5}, {7, 7}})
                EXPECT_EQ(texturetest::GradientRGB(x, y), ScreenPixel(x, y) & kRGB) << x << "," << y;
            Graphics_UnloadTexture(t);
            EXPECT_EQ(~0u, t->glTexture);
            EXPECT_EQ(0u, t->flags & kTexUnpacked);
        }
        // The flags tell the caller how to release the image: a PNG through FreeDecodedPNG, a QOI
        // through MemoryManager_Free. Raw data sets neither, and nothing is freed for it.
        bool freePNG = false, freeQOI = false;
        uint8_t* image = Graphics_GetTextureImage(t, &freePNG, &freeQOI);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(0, memcmp(image, rgba.data(), rgba.size()));
        EXPECT_EQ(file[0] == 0x89, freePNG);
        EXPECT_EQ(file[0] == 'f', freeQOI);
        if (freePNG)
            FreeDecodedPNG();
        if (freeQOI)
            MemoryManager_Free(image);
        Graphics_FreeTexture(t);
    }
}

TEST_F(TextureTest, PagesAreHalvedForTheTextureScaleOnlyWhenTheyMayBe)
{
    const Bytes png = texturetest::PNGFile(texturetest::Gradient(8, 8), 8, 8);
    g_TextureGlobalScale = 2.0f;
    for (bool mayScale : {true, false})
    {
        GLTexture* t = Graphics_CreateTextureFromData(png.data(), int(png.size()), nullptr, 6, mayScale);
        // The width is still 8 at creation; the halving happens at the first bind, and only if the
        // last creation argument allows it.
        EXPECT_EQ(8, t->width);
        Graphics_SetTexture(0, t);
        EXPECT_EQ(mayScale ? 4 : 8, t->width);
        Graphics_SetTexture(0, nullptr);
        Graphics_FreeTexture(t);
    }
}

TEST_F(TextureTest, DataOfNoKnownKindNeverReachesTheGPU)
{
    // Read as a little-endian word, the first four bytes are 0x44434241, the number in the
    // expected log line.
    const Bytes junk = {'A', 'B', 'C', 'D', 1, 2, 3, 4};
    // The header claims 64 x 64, which needs 16384 bytes of pixels, but only four follow.
    const Bytes shortRaw = {'R', 'A', 'W', ' ', 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    GLTexture* t = Graphics_CreateTextureFromData(junk.data(), int(junk.size()), nullptr, 6, false);
    GLTexture* s = Graphics_CreateTextureFromData(shortRaw.data(), int(shortRaw.size()), nullptr, 6, false);
    EXPECT_EQ(0, t->width);
    EXPECT_EQ(0, s->width) << "a raw image whose pixels are not all there has no size";
    // A failed bind must not count as done: the second attempt has its own log capture and must
    // report both failures again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        LogCapture log;
        Graphics_SetTexture(0, t);
        Graphics_SetTexture(0, s);
        EXPECT_NE(std::string::npos, log.Text().find("FAILED: Unknown texture format. 44434241\n")) << log.Text();
        EXPECT_NE(std::string::npos, log.Text().find("FAILED: raw texture data shorter than its pixels"));
        EXPECT_EQ(~0u, t->glTexture);
        EXPECT_EQ(~0u, s->glTexture);
        EXPECT_EQ(g_WhiteTexture, g_TextureStages[0]) << "the stage shows white";
    }
    EXPECT_EQ(nullptr, Graphics_GetTextureImage(s, nullptr, nullptr));
    Graphics_FreeTexture(t);
    Graphics_FreeTexture(s);
}

TEST_F(TextureTest, RegionUploadsAreClippedToTheTexture)
{
    const Bytes rgba = texturetest::Gradient(8, 8);
    GLTexture* t = Graphics_CreateTextureFromPixels(rgba.data(), 8, 8, nullptr);
    // Only the image in memory turns white while the GPU keeps the gradient, so white on screen
    // marks exactly what was sent.
    memset(t->image, 0xFF, 8 * 8 * 4);
    struct Case
    {
        int x, y, w, h;
        int sends;
    } cases[] = {{-20, 0, 10, 4, 0}, {0, -20, 4, 10, 0}, {8, 0, 4, 4, 0}, {6, 6, 10, 10, 1}, {-2, -2, 4, 4, 1}};
    for (const Case& c : cases)
    {
        Reset();
        // A region clipped away entirely still counts as success; of the calls here only the null
        // texture returns false.
        EXPECT_TRUE(Graphics_UploadTextureRegion(t, c.x, c.y, c.w, c.h));
        EXPECT_EQ(c.sends, g_calls.texSubImage) << c.x << "," << c.y;
    }
    ClearTo(0xFF000000);
    DrawAt(t, 8, 8);
    EXPECT_EQ(kRGB, ScreenPixel(7, 7) & kRGB);
    EXPECT_EQ(kRGB, ScreenPixel(1, 1) & kRGB);
    EXPECT_EQ(texturetest::GradientRGB(4, 4), ScreenPixel(4, 4) & kRGB) << "outside both regions";
    EXPECT_FALSE(Graphics_UploadTextureRegion(nullptr, 0, 0, 1, 1));
    Graphics_UnloadTexture(t);
    Reset();
    EXPECT_TRUE(Graphics_UploadTextureRegion(t, 0, 0, 2, 2)) << "not on the GPU: nothing to send";
    EXPECT_EQ(0, g_calls.texSubImage);
    Graphics_FreeTexture(t);
}

TEST_F(TextureTest, UnloadingAllKeepsEveryImageAndFreeingForgetsTheStages)
{
    const Bytes rgba = texturetest::Gradient(4, 4);
    GLTexture* t = Graphics_CreateTextureFromPixels(rgba.data(), 4, 4, nullptr);
    // Stage 1 is used so that the unload is seen to reach beyond stage 0.
    Graphics_SetTexture(1, t);
    EXPECT_EQ(t, g_TextureStages[1]);
    Graphics_UnloadAllTextures(false);
    EXPECT_EQ(~0u, t->glTexture);
    // The stage drops its pointer and is marked dirty.
    EXPECT_EQ(nullptr, g_TextureStages[1]);
    EXPECT_TRUE(g_TextureStageDirty[1]);
    ClearTo(0xFF000000);
    // The pixels were kept in memory, so this draw uploads them again without the caller's help.
    DrawAt(t, 4, 4);
    EXPECT_EQ(texturetest::GradientRGB(2, 3), ScreenPixel(2, 3) & kRGB);
    Graphics_BindWhiteTexture();
    EXPECT_NE(~0u, g_WhiteTexture->glTexture) << "the white texture comes back too";
    Graphics_FreeTexture(t);
    // A stage that kept the address would hand a freed record to later code.
    for (GLTexture* bound : g_TextureStages)
        EXPECT_NE(t, bound);
    // The test worked on stage 1; stage 0 is selected again because other tests read textures back
    // through the active unit.
    Graphics_SelectTextureStage(0);
}
} // namespace
