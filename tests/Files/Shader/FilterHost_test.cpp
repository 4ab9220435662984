// The filter pass read back from llvmpipe under Xvfb: an invert filter over one layer (through a
// pooled surface, premultiplied) and over the whole target, the built-in uniforms seen by a probe
// shader, and the pass acting only in the plain draw event.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/VM_Error.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
// Shader records and texts in one image, read by the shader chunk's loader.
void LoadShaders(const std::vector<std::pair<std::string, std::string>>& shaders, std::vector<uint8_t>* bytes)
{
    // Appends a 32-bit value low byte first, so 0x01020304 goes in as 04 03 02 01.
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes->push_back(uint8_t(v >> (8 * i)));
    };
    // Appends a text with its ending zero and returns the offset where it starts. Zero bytes then
    // fill up to a multiple of four, so the next word is aligned: "probe" takes 6 bytes with its
    // zero and is padded to 8, while "inv" fills 4 exactly.
    auto text = [&](const std::string& t) {
        const uint32_t at = uint32_t(bytes->size());
        bytes->insert(bytes->end(), t.begin(), t.end());
        bytes->push_back(0);
        while (bytes->size() % 4) bytes->push_back(0);
        return at;
    };
    bytes->clear();
    // This word takes offset 0, so the first text starts at offset 4 and no text offset in a
    // record is 0.
    word(0);
    const char* vertex = "#version 120\nuniform mat4 lc_Matrices[5];\nattribute vec3 in_Position;\n"
                         "attribute vec2 in_TextureCoord;\nvarying vec2 v_vTexcoord;\n"
                         "void main() { gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0);"
                         " v_vTexcoord = in_TextureCoord; }\n";
    std::vector<uint32_t> records;
    for (const auto& s : shaders)
    {
        // The texts go in before the record's own offset is taken below, because text() and word()
        // append to the same vector. Calling text() while the record is being written would put
        // characters in the middle of it.
        const uint32_t name = text(s.first), vs = text(vertex), fs = text(s.second);
        const uint32_t pos = text("in_Position"), tex = text("in_TextureCoord");
        records.push_back(uint32_t(bytes->size()));
        // A record is 13 words. The last three are the attribute count, 2, and the offsets of the
        // two attribute names, which match the inputs of the shared vertex shader.
        for (uint32_t w : {name, 3u, 0u, 0u, vs, fs, 0u, 0u, 0u, 0u, 2u, pos, tex}) word(w);
    }
    // The chunk starts here: a count, then one offset per record. Those offsets count from the
    // start of the vector, not from the chunk, so the loader is given both pointers.
    const size_t payload = bytes->size();
    word(uint32_t(records.size()));
    for (uint32_t r : records) word(r);
    // data() is taken only now, after the last append, since a growing vector can move its memory
    // and leave an earlier pointer dangling.
    Shaders_LoadChunk(bytes->data() + payload, uint32_t(bytes->size() - payload), bytes->data());
}

// Inverts colour; a premultiplied source is divided out first and multiplied back after.
const char* kInvert = "#version 120\nvarying vec2 v_vTexcoord;\nuniform sampler2D lc_BaseTexture;\n"
                      "uniform float lc_pPreMultiplyAlpha;\n"
                      "void main() { vec4 c = texture2D(lc_BaseTexture, v_vTexcoord);\n"
                      "  if (lc_pPreMultiplyAlpha > 0.5 && c.a > 0.0) c.rgb /= c.a;\n"
                      "  vec4 o = vec4(1.0 - c.rgb, c.a);\n"
                      "  if (lc_pPreMultiplyAlpha > 0.5) o.rgb *= o.a;\n"
                      "  gl_FragColor = o; }\n";
// Samples a sampler parameter at (u_U, 0.5).
const char* kSample = "#version 120\nuniform sampler2D u_Tex;\nuniform float u_U;\n"
                      "void main() { gl_FragColor = vec4(texture2D(u_Tex, vec2(u_U, 0.5)).rgb, 1.0); }\n";
// Writes the surface size and the premultiply switch into the pixel.
const char* kProbe = "#version 120\nuniform vec2 lc_pSurfaceDimensions;\nuniform vec2 lc_pSurfaceTexelSize;\n"
                     "uniform float lc_pPreMultiplyAlpha;\n"
                     "void main() { gl_FragColor = vec4(lc_pSurfaceDimensions.x / 255.0,"
                     " 1.0 / (lc_pSurfaceTexelSize.y * 255.0), lc_pPreMultiplyAlpha, 1.0); }\n";

// Writes the two times and the camera offset into the pixel.
const char* kClockProbe = "#version 120\nuniform float lc_vTime;\nuniform float lc_pTime;\n"
                          "uniform vec2 lc_pCamOffset;\n"
                          "void main() { gl_FragColor = vec4((lc_vTime + lc_pTime) / 8.0,"
                          " lc_pCamOffset.x / 255.0, lc_pCamOffset.y / 255.0, 1.0); }\n";

// Loads the shaders for each test and puts the event state where the filter pass acts. A test
// makes a host, pushes a target, calls LayerBegin and LayerEnd by hand, pops the target and then
// reads pixels back.
class FilterPass : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // lines below would run with no device.
        if (IsSkipped()) return;
        // The order here fixes the indices the tests pass to Host: 0 inverts, 1 is the size probe,
        // 2 samples a texture and 3 is the clock probe.
        LoadShaders({{"inv", kInvert}, {"probe", kProbe}, {"sample", kSample}, {"clock", kClockProbe}}, &m_bytes);
        m_description.name = "inv";
        m_description.kind = EFFECT_KIND_FILTER;
        // The pass needs this type together with number 0. OnlyThePlainDrawEventRunsThePass keeps
        // the type and changes the number to show the pass standing still.
        g_CurrentEventType = 8;
        g_CurrentEventNumber = 0;
    }
    void TearDown() override
    {
        g_CurrentEventType = g_CurrentEventNumber = 0;
        // The pending shader is cleared and that state applied before the shaders are freed, so
        // none of them is still selected when it goes.
        Shaders_SetPending(nullptr);
        Shaders_ApplyCurrent();
        Shaders_FreeAll();
        EffectsManager::Shutdown();
        Graphics_Flush();
    }
    FilterHost* Host(int32_t shader, bool singleLayer)
    {
        // The host gets the address of m_description, so the description has to stay valid while
        // the host may read it. The property added next picks the mode: 1 redirects the layer into
        // a pooled surface, 0 filters the whole target in LayerEnd.
        auto* host = new FilterHost(Shaders_Get(shader), &m_description);
        host->AddIntProperty("lcAffectsSingleLayerOnly", singleLayer ? 1 : 0, 7);
        return host;
    }
    // A surface cleared to one opaque colour, pushed as the target.
    static int32_t Target(int32_t w, int32_t h, uint32_t colour)
    {
        // The surface stays pushed on return, so the caller must call PopSurfaceTarget before
        // reading it back or freeing it. Colours have red in the low byte: 0x0000FF clears to red.
        const int32_t id = CreateSurface(w, h, -1);
        PushSurfaceTarget(0, id);
        DrawClearAlpha(colour, 1.0);
        return id;
    }
    // A pixel of a surface, 0xBBGGRR.
    static uint32_t SurfacePixel(int32_t id, int x, int y)
    {
        // Grabs a single pixel into a bitmap that this function must delete. When the grab or the
        // lock fails the result is 0xDEAD, which differs from the colours the tests expect, so a
        // failure shows up as a mismatch.
        TBitmap* grabbed = GrabSurfaceRegion(id, x, y, 1, 1);
        if (grabbed == nullptr) return 0xDEAD;
        uint8_t *base = nullptr, *row = nullptr;
        int32_t stride = 0;
        uint32_t word = 0xDEAD;
        if (grabbed->Lock(0, &base, &row, &stride)) memcpy(&word, row, 4);
        delete grabbed;
        // The mask drops the alpha byte, so the comparisons are on colour alone.
        return word & 0xFFFFFF;
    }
    static void Square(float x, float y, uint32_t colour)
    {
        // Two triangles cover an 8 by 8 square with its top left corner at (x, y). The colour
        // carries alpha in its high byte: 0xFF00FF00 is opaque green.
        auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 6));
        v[0] = VertexPC{x, y, 0, colour};
        v[1] = VertexPC{x + 8, y, 0, colour};
        v[2] = VertexPC{x, y + 8, 0, colour};
        v[3] = VertexPC{x + 8, y, 0, colour};
        v[4] = VertexPC{x + 8, y + 8, 0, colour};
        v[5] = VertexPC{x, y + 8, 0, colour};
        // Flushed at once so the square lands in the target that is current now, before LayerEnd
        // or a pop changes it.
        Graphics_Flush();
    }

    std::vector<uint8_t> m_bytes;
    // Shared by the hosts made through Host, which keep pointing at it for the length of the test.
    EffectDescription m_description;
};

TEST_F(FilterPass, AWholeTargetFilterInvertsEveryPixelAndReturnsItsSurface)
{
    FilterHost* host = Host(0, false);
    const int32_t target = Target(32, 32, 0x0000FF);
    // The square covers only the corner, so the test can read one inverted pixel inside it and one
    // from the cleared background.
    Square(0, 0, 0xFF00FF00);
    host->LayerBegin();
    EXPECT_EQ(host->m_heldSurface, -1) << "whole-target mode redirects nothing";
    host->LayerEnd();
    PopSurfaceTarget();
    EXPECT_EQ(SurfacePixel(target, 4, 4), 0xFF00FFu) << "green inverted";
    EXPECT_EQ(SurfacePixel(target, 20, 20), 0xFFFF00u) << "red inverted";
    // The pass went through one pooled surface and gave it back, so the entry remains in the pool
    // but is not in use.
    ASSERT_EQ(EffectsManager::TempSurfaces().size(), 1u);
    EXPECT_FALSE(EffectsManager::TempSurfaces()[0].inUse);

    // Without a surface as the target the pass does nothing.
    host->LayerEnd();
    // Still one entry, as the second LayerEnd found no surface target and asked the pool for
    // nothing.
    EXPECT_EQ(EffectsManager::TempSurfaces().size(), 1u);
    FreeSurface(target, false);
}

TEST_F(FilterPass, ASingleLayerFilterRedrawsOnlyTheLayerPremultipliedOverTheTarget)
{
    // Single-layer mode splits the work: LayerBegin takes a pooled surface and makes it the
    // target, and LayerEnd restores the old target and draws the filtered layer over it.
    FilterHost* host = Host(0, true);
    const int32_t target = Target(32, 32, 0xFF0000);
    host->LayerBegin();
    ASSERT_NE(host->m_heldSurface, -1);
    EXPECT_EQ(GetSurfaceTarget(), host->m_heldSurface) << "the layer draws into the pooled surface";
    Square(0, 0, 0xFF0000FF);
    host->LayerEnd();
    EXPECT_EQ(host->m_heldSurface, -1);
    EXPECT_EQ(GetSurfaceTarget(), target);
    PopSurfaceTarget();
    EXPECT_EQ(SurfacePixel(target, 4, 4), 0xFFFF00u) << "the layer's red, inverted";
    // Where the layer is empty its alpha is 0. The shader computes 1 - 0 = 1 for the colour and
    // multiplies it by alpha 0, so it adds nothing and the blue shows through. Without that
    // multiplication the inverted empty area would brighten the target.
    EXPECT_EQ(SurfacePixel(target, 20, 20), 0xFF0000u) << "the target stays blue where the layer drew nothing";

    // A second filter of the same size takes the same pooled surface.
    const int32_t pooled = EffectsManager::TempSurfaces()[0].id;
    FilterHost* second = Host(0, true);
    // The target was popped above for reading, so it has to be pushed again before the second
    // filter runs.
    PushSurfaceTarget(0, target);
    second->LayerBegin();
    EXPECT_EQ(second->m_heldSurface, pooled);
    second->LayerEnd();
    PopSurfaceTarget();
    EXPECT_EQ(EffectsManager::TempSurfaces().size(), 1u);
    FreeSurface(target, false);
}

TEST_F(FilterPass, OnlyThePlainDrawEventRunsThePass)
{
    FilterHost* host = Host(0, true);
    const int32_t target = Target(32, 32, 0x0000FF);
    // LayerBegin and LayerEnd are both called for each number, since either one could touch the
    // target by mistake.
    for (int32_t number : {72, 73, 64, 76})
    {
        g_CurrentEventNumber = number;
        host->LayerBegin();
        EXPECT_EQ(host->m_heldSurface, -1) << number;
        host->LayerEnd();
    }
    PopSurfaceTarget();
    EXPECT_EQ(SurfacePixel(target, 4, 4), 0x0000FFu) << "untouched";
    // An empty pool shows that the calls stopped before asking for a temporary surface, not merely
    // that they drew nothing visible.
    EXPECT_TRUE(EffectsManager::TempSurfaces().empty());
    FreeSurface(target, false);
}

TEST_F(FilterPass, TheProbeShaderSeesTheSurfaceSizeAndMode)
{
    FilterHost* host = Host(1, false);
    // Width and height differ so that swapped axes would show. The shader writes 40 / 255 into
    // red, which is stored as 40, and 1 / (texel height * 255) = 20 / 255 into green, stored as
    // 20.
    const int32_t target = Target(40, 20, 0);
    // LayerBegin is left out because whole-target mode does its work in LayerEnd.
    host->LayerEnd();
    PopSurfaceTarget();
    const uint32_t p = SurfacePixel(target, 2, 2);
    EXPECT_EQ(p & 0xFF, 40u) << "lc_pSurfaceDimensions.x";
    EXPECT_EQ((p >> 8) & 0xFF, 20u) << "1 / lc_pSurfaceTexelSize.y";
    EXPECT_EQ((p >> 16) & 0xFF, 0u) << "lc_pPreMultiplyAlpha is 0 over the whole target";
    FreeSurface(target, false);
}
TEST_F(FilterPass, TheProbeShaderSeesTheElapsedTimeAndTheCameraOffset)
{
    for (const bool withCamera : {false, true})
    {
        SCOPED_TRACE(withCamera ? "an active camera" : "no camera");
        // Cleared at the start of each round so the first one really has no active camera.
        g_CameraManager.Clear();
        if (withCamera)
        {
            CCamera* camera = g_CameraManager.CreateCamera();
            // The two offsets differ from each other and fit in a byte, so each can be read back
            // exactly from its own channel.
            camera->SetViewX(30.0f);
            camera->SetViewY(90.0f);
            g_CameraManager.SetActiveCamera(camera->GetID());
        }
        FilterHost* host = Host(3, false);
        host->m_elapsed = 2000000; // two seconds since its first step
        const int32_t target = Target(16, 16, 0);
        host->LayerEnd();
        PopSurfaceTarget();
        const uint32_t p = SurfacePixel(target, 2, 2);
        // Both times are 2 seconds, so red is (2 + 2) / 8 = 0.5, or 127.5 of 255. The tolerance
        // accepts rounding to 127 or 128.
        EXPECT_NEAR(double(p & 0xFF), 127.5, 1.0) << "lc_vTime and lc_pTime in seconds";
        EXPECT_EQ((p >> 8) & 0xFF, withCamera ? 30u : 0u) << "lc_pCamOffset.x";
        EXPECT_EQ((p >> 16) & 0xFF, withCamera ? 90u : 0u) << "lc_pCamOffset.y";
        FreeSurface(target, false);
    }
    g_CameraManager.Clear();
}

TEST_F(FilterPass, APooledSurfaceIsFreedByTheThirdSweepAfterItsRelease)
{
    // The test swaps the global room for one of its own and has to put the old one back before
    // deleting it.
    CRoom* saved = g_CurrentRoom;
    auto* room = new CRoom();
    g_CurrentRoom = room; // a room for the step to run in; it has no effect layers
    const int32_t first = EffectsManager::GetTempSurface(16, 16);
    EffectsManager::ReleaseTempSurface(first);
    LogCapture log;
    // Releasing a surface twice does no harm to the pool; it only logs the line checked below.
    EffectsManager::ReleaseTempSurface(first);
    EXPECT_NE(log.Text().find("Trying to release temp surface " + std::to_string(first) + " which isn't in use\n"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(EffectsManager::GetTempSurface(16, 16), first) << "free and of the same size: reused";
    // The height differs, so the free 16 by 16 surface would not match even if it were not taken
    // again just above.
    const int32_t other = EffectsManager::GetTempSurface(16, 8);
    EXPECT_NE(other, first);
    EffectsManager::ReleaseTempSurface(first);
    EffectsManager::ReleaseTempSurface(other);
    // Each step sweeps the pool once. Both surfaces are released by now, so they age together and
    // reach the limit in the same step.
    Effects_Step(room);
    Effects_Step(room);
    EXPECT_TRUE(SurfaceExists(first)) << "kept through two steps without use";
    EXPECT_EQ(EffectsManager::TempSurfaces().size(), 2u);
    Effects_Step(room);
    EXPECT_FALSE(SurfaceExists(first)) << "freed by the third";
    EXPECT_FALSE(SurfaceExists(other));
    EXPECT_TRUE(EffectsManager::TempSurfaces().empty());

    // A surface lost while pooled is never handed out again and goes at the next sweep.
    const int32_t lost = EffectsManager::GetTempSurface(16, 16);
    // Frees the surface behind the pool's back, leaving the pool with an entry whose surface no
    // longer exists.
    FreeSurface(lost, false);
    const int32_t fresh = EffectsManager::GetTempSurface(16, 16);
    EXPECT_NE(fresh, lost);
    Effects_Step(room);
    // The entry left is the fresh surface, which was not released and so survives the sweep that
    // drops the lost one.
    EXPECT_EQ(EffectsManager::TempSurfaces().size(), 1u);
    g_CurrentRoom = saved;
    delete room;
}
TEST_F(FilterPass, ASamplerParameterBindsItsSpriteWithTheRepeatAndFilterOptions)
{
    // Four texels: red, red, green, green.
    const uint8_t rgba[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    const int32_t sprite = Sprite_CreateEmpty();
    ASSERT_TRUE(Sprite_Data(sprite)->LoadFromPixels(rgba, 4, 1, 1, false, false, false, 0, 0, true));
    // Texel positions are u * 4. At 1.25 clamping stays on the last texel, green, while repeating
    // gives 0.25 and lands in the red half. At 0.5 the position is 2.0, midway between the centres
    // 1.5 and 2.5, so linear filtering mixes red and green equally to about 128 each.
    const struct
    {
        const char* options;
        double u;
        uint32_t pixel; // 0xBBGGRR
    } cases[] = {
        {"", 1.25, 0x00FF00},              // clamped to the last texel
        {"repeat", 1.25, 0x0000FF},        // wrapped to the first half
        {"", 0.5, 0x00FF00},               // point sampling takes texel 2
        {"filter", 0.5, 0x008080},         // linear: half red, half green
        {"filter|repeat", 0.5, 0x008080},
    };
    for (const auto& c : cases)
    {
        // A description of its own for each case, because the sampler options come from the parsed
        // text and not from the properties.
        EffectDescription d;
        const std::string text = std::string(R"({"name":"s","type":"filter","parameters":[)") +
                                 R"({"name":"u_Tex","type":"sampler","options":")" + c.options + R"("},)" +
                                 R"({"name":"u_U","type":"float"}]})";
        ASSERT_TRUE(d.Parse(text.c_str()));
        auto* host = new FilterHost(Shaders_Get(2), &d);
        // For a sampler parameter the property's integer value is the sprite to bind.
        host->AddIntProperty("u_Tex", sprite, 7);
        host->AddRealProperty("u_U", c.u, 7);
        const int32_t target = Target(4, 4, 0);
        host->LayerEnd();
        PopSurfaceTarget();
        const uint32_t p = SurfacePixel(target, 1, 1);
        // Compares the channels one by one and allows a difference of 4, since the blended half
        // may be rounded either way.
        const auto near = [](uint32_t a, uint32_t b) {
            for (int k = 0; k < 24; k += 8)
                if (std::abs(int((a >> k) & 0xFF) - int((b >> k) & 0xFF)) > 4) return false;
            return true;
        };
        EXPECT_TRUE(near(p, c.pixel)) << "options \"" << c.options << "\" at " << c.u << ": " << std::hex << p;
        FreeSurface(target, false);
        // The description ends with this round of the loop but the host lives on, so its pointer
        // is cleared before it can dangle.
        host->m_description = nullptr;
    }
    Sprite_Delete(sprite);
}
} // namespace
