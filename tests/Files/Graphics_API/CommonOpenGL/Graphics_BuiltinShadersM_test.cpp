/*
 * Draws one small scene under combinations of fog, alpha test, lighting and blending, and demands
 * that the specialised built-in programs and the general ones give the same pixels. A Combination
 * holds the states; Draw picks the kind of program, has Apply set the states, issues three batches
 * and returns the pixels read back, which Differing compares. The states, the lights and the
 * emulation switch are global, so Apply starts from a reset and TearDown puts them back. Two
 * further tests check the size of a point and the values a program receives after it is linked
 * again.
 */
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "GL_TestSupport.h"

#include <GL/glext.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BuiltinShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"

namespace
{
constexpr int kSceneW = 320, kSceneH = 240;

enum Lights
{
    // Negative so that Apply can tell it from kNoLights: lights >= 0 turns lighting on, and with 0
    // lights just the ambient colour is left.
    kUnlit = -1, // lighting off
    kNoLights = 0,
    kOneLight = 1,
    kEightLights = 8,
};

enum Blend
{
    kBlendOff,
    kBlendNormal,
    kBlendAdd,
    kBlendMultiply,
};

struct Combination
{
    bool fog, alphaTest;
    int lights;
    Blend blend;

    std::string Name() const
    {
        static const char* blends[] = {"off", "normal", "add", "multiply"};
        return std::string("fog ") + (fog ? "on" : "off") + ", alpha test " + (alphaTest ? "on" : "off") +
               ", lights " + (lights < 0 ? "off" : std::to_string(lights)) + ", blend " + blends[blend];
    }
};

// The same scene drawn by the specialised variants and by the general programs: a textured quad
// with a ramp of alphas, a colour triangle and lit textured geometry, all at depths that spread
// the fog, over a coloured background.
class EmulationTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp just returns from that function, so this one must look for it
        // before it touches the device.
        if (IsSkipped())
            return;
        std::vector<uint8_t> rgba(8 * 8 * 4);
        // Alpha climbs by 4 a texel: texel 24 has 99 and texel 25 has 103, so the alpha reference
        // of 100 set in Apply falls inside the ramp.
        for (int i = 0; i < 64; ++i)
        {
            rgba[size_t(i) * 4 + 0] = uint8_t(i * 4);
            rgba[size_t(i) * 4 + 1] = uint8_t(255 - i * 3);
            rgba[size_t(i) * 4 + 2] = uint8_t((i * 37) & 0xFF);
            rgba[size_t(i) * 4 + 3] = uint8_t(i * 4 + 3); // 3 .. 255
        }
        m_texture = CreateTextureFromPixels(8, 8, rgba.data(), int(rgba.size()));
        ASSERT_GE(m_texture, 0);
        float view[16];
        Graphics_GetMatrix(MATRIX_VIEW, view);
        // View-space z of the planes z = 0 and z = 100, between which the scene lies; Apply
        // measures the fog from them.
        m_viewZ0 = view[14];
        m_viewZ1 = 100.0f * view[10] + view[14];
    }

    void TearDown() override
    {
        Graphics_SetGeneralEmulation(false);
        for (int i = 0; i < 8; ++i)
            Graphics_EnableLight(i, false);
        Graphics_ResetLights();
        InitRenderState();
        Graphics_Flush();
        if (m_texture >= 0)
            FreeTexture(m_texture);
    }

    void Apply(const Combination& c) const
    {
        InitRenderState();
        SetRenderState(RS_FOGENABLE, c.fog);
        SetRenderState(RS_FOGCOLOR, 0x3080E0);
        SetRenderStateFloat(RS_FOGSTART, m_viewZ0);
        // The fog ends at 80% of the depth span, so vertices at z 100 lie beyond its end and those
        // at z 30 or 50 within the ramp.
        SetRenderStateFloat(RS_FOGEND, m_viewZ0 + (m_viewZ1 - m_viewZ0) * 0.8f);
        SetRenderState(RS_ALPHATESTENABLE, c.alphaTest);
        SetRenderState(RS_ALPHAREF, 100);
        SetRenderState(RS_ALPHABLENDENABLE, c.blend != kBlendOff);
        // Indexed by Blend. Off and normal share their factors, so these two differ in the enable
        // flag alone.
        const int factors[4][2] = {{5, 6}, {5, 6}, {5, 2}, {9, 1}};
        SetRenderState(RS_SRCBLEND, factors[c.blend][0]);
        SetRenderState(RS_DESTBLEND, factors[c.blend][1]);
        // The lights outlive a Draw: without this, one light after an eight-light combination
        // would keep seven extra ones.
        for (int i = 0; i < 8; ++i)
            Graphics_EnableLight(i, false);
        Graphics_SetAmbientLight(0x202020);
        SetLightingEnable(c.lights >= 0);
        if (c.lights == kOneLight)
        {
            Graphics_SetDirectionalLight(0, 0x40FF80, 0.0f, 0.0f, -1.0f);
            Graphics_EnableLight(0, true);
        }
        else if (c.lights == kEightLights)
        {
            // Five point lights and three directional: the larger count, 5, takes the 8-light bucket.
            for (int i = 0; i < 5; ++i)
            {
                Graphics_SetPointLight(i, 0x204080u << (i % 3), 30.0f + 25.0f * float(i), 180.0f, -40.0f,
                                       60.0f + 10.0f * float(i));
                Graphics_EnableLight(i, true);
            }
            const float dirs[3][3] = {{0.0f, 0.0f, -1.0f}, {0.6f, 0.0f, -0.8f}, {0.0f, -0.6f, -0.8f}};
            for (int i = 0; i < 3; ++i)
            {
                Graphics_SetDirectionalLight(5 + i, 0x305070u << i, dirs[i][0], dirs[i][1], dirs[i][2]);
                Graphics_EnableLight(5 + i, true);
            }
        }
        Graphics_Flush();
    }

    // The scene's pixels, bottom row first.
    std::vector<uint8_t> Draw(const Combination& c, bool general) const
    {
        Graphics_SetGeneralEmulation(general);
        Apply(c);
        ClearTo(0xFF204060);
        GLTexture* t = GetTextureEntry(m_texture)->texture;

        auto* q = static_cast<VertexPCT*>(Graphics_AllocQuads(t, 24, 1));
        q[0] = VertexPCT{0.0f, 0.0f, 0xC0FFFFFF, 10.0f, 10.0f, 0.0f};
        q[1] = VertexPCT{1.0f, 0.0f, 0xFF80FFFF, 150.0f, 12.0f, 40.0f};
        q[2] = VertexPCT{1.0f, 1.0f, 0xE0FFFF80, 148.0f, 110.0f, 100.0f};
        q[3] = VertexPCT{0.0f, 1.0f, 0xFFFFFFFF, 12.0f, 108.0f, 60.0f};

        auto* tri = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
        tri[0] = VertexPC{160.0f, 10.0f, 0.0f, 0x30FF2040};
        tri[1] = VertexPC{310.0f, 10.0f, 50.0f, 0x9020FF40};
        tri[2] = VertexPC{160.0f, 200.0f, 100.0f, 0xFF4020FF};

        auto* lit = static_cast<VertexPNCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, t, 36, 6));
        const VertexPNCT corners[4] = {
            {10.0f, 120.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0xFFFFFFFF, 0.0f, 0.0f},
            {150.0f, 120.0f, 30.0f, 0.6f, 0.0f, 0.8f, 0xC0FFC0FF, 1.0f, 0.0f},
            {150.0f, 230.0f, 100.0f, 0.0f, -0.6f, 0.8f, 0xFFFFFFFF, 1.0f, 1.0f},
            {10.0f, 230.0f, 70.0f, -0.7f, 0.7f, 0.0f, 0xE080FFFF, 0.0f, 1.0f},
        };
        const int order[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < 6; ++i)
            lit[i] = corners[order[i]];
        Graphics_Flush();

        // The program still bound belongs to the last batch, the one with normals, hence entry 1.
        // Without this check a switch that had no effect would compare a variant with itself and
        // pass.
        if (general)
        {
            GLint bound = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
            EXPECT_EQ(GLint(Shader_GetProgram(g_BuiltinGeneral[1])->program), bound) << "the general program drew";
        }
        uint8_t* p = Graphics_ReadScreenPixels(0, 0, kSceneW, kSceneH);
        std::vector<uint8_t> pixels(p, p + size_t(kSceneW) * kSceneH * 4);
        MemoryManager_Free(p);
        Graphics_SetGeneralEmulation(false);
        return pixels;
    }

    int32_t m_texture = -1;
    float m_viewZ0 = 0.0f, m_viewZ1 = 0.0f;
};

// Pixels that differ between two images.
size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t n = 0;
    // Compares four bytes a pixel, alpha included, and counts a pixel once however many channels
    // differ. It stops at the shorter image, so the caller compares the sizes itself.
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        n += memcmp(&a[i], &b[i], 4) != 0;
    return n;
}
} // namespace

TEST_F(EmulationTest, EveryVariantDrawsThePixelsOfTheGeneralProgram)
{
    // Must come before the loop, since the first Draw with general set creates these programs.
    for (int32_t i : g_BuiltinGeneral)
        EXPECT_EQ(-1, i) << "made only when asked for";
    for (bool fog : {false, true})
        for (bool alphaTest : {false, true})
            for (int lights : {kUnlit, kNoLights, kOneLight, kEightLights})
                for (Blend blend : {kBlendOff, kBlendNormal, kBlendAdd, kBlendMultiply})
                {
                    const Combination c{fog, alphaTest, lights, blend};
                    SCOPED_TRACE(c.Name());
                    const std::vector<uint8_t> specialised = Draw(c, false);
                    const std::vector<uint8_t> general = Draw(c, true);
                    ASSERT_EQ(specialised.size(), general.size());
                    EXPECT_EQ(0u, Differing(specialised, general));
                }
}

TEST_F(EmulationTest, EachSwitchOfTheTableChangesTheScene)
{
    // The table above would pass vacuously if a state did not reach the pixels.
    const Combination plain{false, false, kUnlit, kBlendNormal};
    const std::vector<uint8_t> base = Draw(plain, false);
    // Each entry departs from plain in one switch, so a failure names the state that had no
    // effect.
    const Combination changed[] = {
        {true, false, kUnlit, kBlendNormal},       {false, true, kUnlit, kBlendNormal},
        {false, false, kNoLights, kBlendNormal},   {false, false, kOneLight, kBlendNormal},
        {false, false, kEightLights, kBlendNormal}, {false, false, kUnlit, kBlendAdd},
        {false, false, kUnlit, kBlendMultiply},    {false, false, kUnlit, kBlendOff},
    };
    for (const Combination& c : changed)
    {
        SCOPED_TRACE(c.Name());
        EXPECT_GT(Differing(base, Draw(c, false)), 100u);
    }
    // One and eight lights may both differ from the unlit base without the seven further lights
    // counting, so they are compared with each other.
    EXPECT_GT(Differing(Draw({false, false, kOneLight, kBlendNormal}, false),
                        Draw({false, false, kEightLights, kBlendNormal}, false)),
              100u);
}

TEST_F(EmulationTest, APointLightsOnePixel)
{
    InitRenderState();
    Graphics_Flush();
    ClearTo(0xFF000000);
    auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_POINTLIST, nullptr, 16, 1));
    // The centre of pixel (100, 100), so rounding cannot move the point to a neighbour.
    v[0] = VertexPC{100.5f, 100.5f, 0.0f, 0xFFFFFFFF};
    Graphics_Flush();
    // Seven by seven pixels with the point in the middle: a point drawn larger than one pixel
    // would raise the count.
    uint8_t* p = Graphics_ReadScreenPixels(97, 97, 7, 7);
    int lit = 0;
    for (int i = 0; i < 49; ++i)
        lit += p[i * 4] != 0;
    MemoryManager_Free(p);
    EXPECT_EQ(1, lit);
    EXPECT_EQ(0xFFFFFFu, ScreenPixel(100, 100) & 0xFFFFFF);
}

TEST_F(EmulationTest, AProgramLinkedAgainReceivesItsValuesAgain)
{
    // A built-in is sent a value only when it differs from what it last received; a relinked
    // program has lost everything and must be sent it all again.
    SetRenderState(RS_ALPHATESTENABLE, 1);
    SetRenderState(RS_ALPHAREF, 128);
    Graphics_Flush();
    auto drawAndRead = []
    {
        auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
        v[0] = VertexPC{0, 0, 0, 0xFFFFFFFF};
        v[1] = VertexPC{10, 0, 0, 0xFFFFFFFF};
        v[2] = VertexPC{0, 10, 0, 0xFFFFFFFF};
        Graphics_Flush();
        // Looked up on each call, as linking again can give the program a new GL name. Entry 2 is
        // the variant with alpha test and without fog.
        GLProgram* p = Shader_GetProgram(g_BuiltinColour[2]);
        // Reading from GL shows what the program really holds, whatever the sender believes it
        // sent; -1 stays if the query fails.
        float value = -1.0f;
        glGetUniformfv(p->program, p->uniforms[UNIFORM_ALPHA_REF_VALUE], &value);
        return value;
    };
    EXPECT_FLOAT_EQ(128.0f / 255.0f, drawAndRead());
    EXPECT_FLOAT_EQ(128.0f / 255.0f, drawAndRead()) << "unchanged, not sent, still there";
    Shader_ReleasePrograms();
    Shader_RestorePrograms();
    EXPECT_FLOAT_EQ(128.0f / 255.0f, drawAndRead());
    // A change after the relink must still get through, now as 64 / 255, about 0.251.
    SetRenderState(RS_ALPHAREF, 64);
    EXPECT_FLOAT_EQ(64.0f / 255.0f, drawAndRead());
}
