// A private X server with the engine's window and an initialised OpenGL device, for the back-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <GL/gl.h>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_General.h"
#include "kit/Kit_Capture.h"
#include "kit/Kit_Xvfb.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

// Swaps the release console for a capture while alive.
class LogCapture
{
  public:
    LogCapture() : m_saved(g_ReleaseConsole) { g_ReleaseConsole = &m_capture; }
    ~LogCapture() { g_ReleaseConsole = m_saved; }
    const std::string& Text() const { return m_capture.text; }

  private:
    kit::CaptureConsole m_capture;
    tagIConsole* m_saved;
};

// The text of the script error that fn raises, "" when it raises none.
template <typename Fn> std::string ScriptErrorOf(Fn fn)
{
    try
    {
        fn();
    }
    catch (const ZVLCXException& e)
    {
        return e.Text();
    }
    return "";
}

constexpr int kWindowW = 320;
constexpr int kWindowH = 240;

class GLDeviceTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        s_server = new kit::XvfbServer();
        if (!s_server->Start())
            return;
        kit::StdoutCapture quiet; // the window prints its progress on standard output
        LogCapture log;
        CreateDesktopWindow(kWindowW, kWindowH);
        Graphics_InitDevice(kWindowW, kWindowH, 0);
        Graphics_InitOverlay();
        WarmUp();
        s_ready = true;
    }

    // One scissored clear and one draw with each built-in program.
    static void WarmUp()
    {
        InitRenderState();
        Graphics_SetViewport(0, 0, 8, 8);
        Graphics_Clear(0xFF000000, 0, 3, 1.0f);
        Graphics_SetViewport(0, 0, kWindowW, kWindowH);
        Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3);
        Graphics_Flush();
        Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 3);
        Graphics_Flush();
        // Quads alone, and quads joined by other triangles: the batch's two indexed draws.
        Graphics_AllocQuads(nullptr, 24, 1);
        Graphics_Flush();
        Graphics_AllocQuads(nullptr, 24, 1);
        Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 24, 3);
        Graphics_Flush();
        glFinish();
    }

    static void TearDownTestSuite()
    {
        if (s_ready)
        {
            Graphics_Shutdown();
            GL_ReleaseWindow();
        }
        s_ready = false;
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "no X server for the OpenGL tests: " << s_server->Error();
        g_RenderTargetOrientation = 1;
        InitRenderState();
        SetTextureInterpolation(false); // nearest texels, as start-up leaves them
        Graphics_Flush();
        Graphics_SetViewport(0, 0, kWindowW, kWindowH);
        float identity[16];
        Matrix_Identity(identity);
        Graphics_SetMatrix(MATRIX_WORLD, identity);
        Graphics_SetOrthoCamera(0.0f, 0.0f, float(kWindowW), float(kWindowH), 0.0f);
        Graphics_Flush();
        g_FrameBatchCount = 0;
    }

    // The pixel at (x, y) of the window (y down) as 0xAABBGGRR.
    static uint32_t ScreenPixel(int x, int y)
    {
        uint8_t* p = Graphics_ReadScreenPixels(x, y, 1, 1);
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        MemoryManager_Free(p);
        return v;
    }

    static void ClearTo(uint32_t colour) { Graphics_Clear(colour, 0, 3, 1.0f); }

    static inline kit::XvfbServer* s_server = nullptr;
    static inline bool s_ready = false;
};
