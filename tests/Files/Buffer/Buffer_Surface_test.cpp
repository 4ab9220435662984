// Pixels between buffers and surfaces, read back from the GL device under Xvfb.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"

#include <cstring>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"

namespace
{
using fnkit::Arg;

constexpr uint32_t kRed = 0xFF0000FFu; // 0xAABBGGRR

class BufferSurfaceTest : public GLDeviceTest
{
  protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        if (IsSkipped())
            return;
        SetViewport(0, 0, kWindowW, kWindowH);
        SetViewArea(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        Buffer_RegisterBuiltins();
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        Buffer_DeleteAll();
        FreeAllSurfaces();
        FreeSurfaceMap();
        g_NextSurfaceId = 0;
        Graphics_Flush();
    }

    static std::vector<uint8_t> SurfacePixels(int32_t surface, int w, int h)
    {
        uint8_t* p = Graphics_ReadSurfacePixels(GetBackendTexture(GetSurfaceTexture(surface)), 0, 0, w, h);
        std::vector<uint8_t> bytes(p, p + size_t(w) * h * 4);
        MemoryManager_Free(p);
        return bytes;
    }
};

TEST_F(BufferSurfaceTest, PixelsGoIntoABufferAndBackIntoASurface)
{
    constexpr int kW = 4, kH = 3;
    const int32_t surface = CreateSurface(kW, kH, -1);
    ASSERT_TRUE(PushSurfaceTarget(0, surface));
    DrawClear(kRed);
    ASSERT_TRUE(PopSurfaceTarget());

    // Read at offset 8 of a fixed buffer with room for every row.
    const int32_t id = Buffer_Create(8 + kW * kH * 4, BUFFER_FIXED, 1);
    fnkit::Call(F_BufferGetSurface, {double(id), double(surface), 8.0});
    IBuffer* b = Buffer_ByIndex(id);
    EXPECT_EQ(8 + kW * kH * 4, b->m_seek);
    for (int i = 0; i < kW * kH; ++i)
    {
        SCOPED_TRACE(i);
        const uint8_t* px = b->m_pData + 8 + i * 4;
        EXPECT_EQ((std::vector<uint8_t>{px, px + 4}), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
    }

    // A pattern of distinct pixels goes back into the surface and reads back unchanged.
    for (int i = 0; i < kW * kH * 4; ++i)
        b->m_pData[8 + i] = uint8_t(i * 5 + (i % 4 == 3 ? 255 : 0));
    for (int i = 3; i < kW * kH * 4; i += 4)
        b->m_pData[8 + i] = 0xFF; // opaque, so no blending can change what is read
    fnkit::Call(F_BufferSetSurface, {double(id), double(surface), 8.0});
    EXPECT_EQ(std::vector<uint8_t>(b->m_pData + 8, b->m_pData + 8 + kW * kH * 4), SurfacePixels(surface, kW, kH));

    // A buffer too short past the offset changes nothing.
    const int32_t shorter = Buffer_Create(kW * kH * 4, BUFFER_FIXED, 1);
    fnkit::Call(F_BufferSetSurface, {double(shorter), double(surface), 1.0});
    EXPECT_EQ(std::vector<uint8_t>(b->m_pData + 8, b->m_pData + 8 + kW * kH * 4), SurfacePixels(surface, kW, kH));

    EXPECT_EQ("surface does not exist 99", fnkit::ErrorOf(F_BufferGetSurface, {double(id), 99.0, 0.0}));
    EXPECT_EQ("surface does not exist 99", fnkit::ErrorOf(F_BufferSetSurface, {double(id), 99.0, 0.0}));
}
} // namespace
