/*
 * Runs the OpenGL device on Linux: start-up and shutdown, frame begin and end, viewport, clearing,
 * and moving pixels between memory, textures, surfaces and the screen. Graphics_InitDevice needs a
 * current context and sets up state, capabilities, the screen target and the built-in programs;
 * frames then run between Graphics_BeginFrame and Graphics_EndFrame. Draws wait in the vertex
 * batch, so code that clears or touches pixels in GL flushes it first to keep the order of
 * effects. g_RenderTargetOrientation decides whether y must be flipped, and temporary framebuffer
 * bindings are undone by binding g_CurrentFramebuffer again.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "Files/Base/Common.h"
#include "Files/Base/IniFile.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BuiltinShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Linux/LoomcraftM.h"
#include "Linux/LoomcraftM_Platform.h"
#include "Platform/MemoryManager.h"

bool g_GraphicsInitialised = false;
bool g_GraphicsFrameOpen = false;
int32_t g_GraphicsFrameCounter = 0;
int32_t g_DisplayWidth = 0, g_DisplayHeight = 0;
// Changed only when the version string names one of three OpenGL ES versions; with any other
// string, a desktop one included, these stay at 1.0.
int32_t g_GLVersionMajor = 1, g_GLVersionMinor = 0;
// The capabilities that start out true are only ever confirmed by DetectCapabilities, never
// withdrawn; a missing extension string does not turn them off.
bool g_GLBufferObjects = true;
bool g_GLNonPowerOfTwo = true;
bool g_GLDepth24 = true;
bool g_GLPackedDepthStencil = true;
bool g_GLSeparateStencil8 = false;
bool g_GLAnisotropic = false;
int32_t g_GLMaxAnisotropy = 1;
float g_GLMaxMipBias = 4.0f;
int32_t g_GLMaxTextureSize = 0;
char* g_GLSLVersion = nullptr;
GLTexture* g_ScreenRenderTarget = nullptr;
// The rectangle as the caller gave it, before any flip or clamping, so that it can be passed to
// Graphics_SetViewport again.
int32_t g_ViewportX = 0, g_ViewportY = 0, g_ViewportW = 0, g_ViewportH = 0;
int32_t g_FullTargetWidth = 0, g_FullTargetHeight = 0;
uint32_t g_LastClearColour = 0;
bool g_TextureInterpolation = false;
bool g_WindowFlagBit4 = false;
bool g_VSync = false;
char* g_XDisplayName = nullptr;

// A requested window size; -1 in either means that no resize is waiting for GraphicsResetM.
int g_NewWindowWidth = -1, g_NewWindowHeight = -1;
int g_WindowWidth = 0, g_WindowHeight = 0;
int g_ClientWidth = 0, g_ClientHeight = 0;

int NativeExt_CallEntry(const char* library, const char* function, const char* argument);

// The text must not be null. The copy belongs to the caller, who releases it with MEM_FREE.
static char* CopyText(const char* text)
{
    size_t n = strlen(text) + 1;
    char* c = static_cast<char*>(MEM_ALLOC_NOCLEAR(n));
    memcpy(c, text, n);
    return c;
}

// glGetString can return null, for example without a current context; an empty text keeps the
// strstr searches and log calls below valid.
static const char* GLText(GLenum name)
{
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

// Keeps the X display name for later and calls the PreGraphicsInitialisation entry of a library
// for every section that names one, in section order. A null ini does nothing.
void Graphics_ReadIniSettings(IniFile* ini)
{
    if (ini == nullptr)
        return;
    if (IniKey* key = ini->FindKey("Linux", "DisplayName"))
    {
        MEM_FREE(g_XDisplayName);
        g_XDisplayName = CopyText(key->value ? key->value : "");
        ReleaseLog("INI DisplayName=%s\n", g_XDisplayName);
    }
    for (IniSection* section = ini->Sections(); section; section = section->next)
    {
        const char* file = nullptr;
        const char* argument = "";
        for (IniKey* key = section->keys; key; key = key->next)
        {
            // The first key with a value wins; one without a value leaves the search open for a
            // later one.
            if (file == nullptr && strcmp(key->name, "PreGraphicsInitFile") == 0)
                file = key->value;
        }
        if (file == nullptr)
            continue;
        // A second pass over the keys, so the argument may stand before or after the file in its
        // section. The first argument key decides, and without one an empty text is passed.
        for (IniKey* key = section->keys; key; key = key->next)
        {
            if (strcmp(key->name, "PreGraphicsInitArg") == 0)
            {
                argument = key->value ? key->value : "";
                break;
            }
        }
        NativeExt_CallEntry(file, "PreGraphicsInitialisation", argument);
    }
}

// Takes the size of the first CRTC, so with several monitors it is one monitor's size and not the
// whole desktop's. If a query fails, the previous size stays.
void Graphics_QueryScreenSize()
{
    if (g_XDisplay == nullptr || g_XWindow == 0)
        return;
    XRRScreenResources* resources = XRRGetScreenResources(g_XDisplay, g_XWindow);
    if (resources == nullptr)
        return;
    if (resources->ncrtc > 0)
    {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(g_XDisplay, resources, resources->crtcs[0]);
        if (crtc)
        {
            g_DisplayWidth = int32_t(crtc->width);
            g_DisplayHeight = int32_t(crtc->height);
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeScreenResources(resources);
    ReleaseLog("sw=%d wh=%d\n", g_DisplayWidth, g_DisplayHeight);
}

int Graphics_GetScreenWidth()
{
    return g_DisplayWidth;
}

int Graphics_GetScreenHeight()
{
    return g_DisplayHeight;
}

// Gives the position relative to the root window, not the game window. The outputs are zeroed
// first, so the getters, which ignore the result, return 0 when there is no display or window.
static bool QueryPointer(int* rootX, int* rootY)
{
    *rootX = *rootY = 0;
    if (g_XDisplay == nullptr || g_XWindow == 0)
        return false;
    Window root, child;
    int wx, wy;
    unsigned mask;
    return XQueryPointer(g_XDisplay, g_XWindow, &root, &child, rootX, rootY, &wx, &wy, &mask) != 0;
}

int Graphics_GetPointerX()
{
    int x, y;
    QueryPointer(&x, &y);
    return x;
}

int Graphics_GetPointerY()
{
    int x, y;
    QueryPointer(&x, &y);
    return y;
}

// Takes root coordinates, the same space the pointer getters use. Without focus nothing happens,
// so the pointer is not pulled away from another program.
void Graphics_WarpPointer(int x, int y)
{
    if (g_XDisplay == nullptr || g_XWindow == 0 || !g_HasFocus)
        return;
    XWarpPointer(g_XDisplay, 0, RootWindow(g_XDisplay, DefaultScreen(g_XDisplay)), 0, 0, 0, 0, x, y);
}

void Graphics_SetVSync(bool on)
{
    g_VSync = on;
    GL_SetSwapInterval(on ? 1 : 0);
}

void Graphics_SetAntiAlias(int level) {}

// Reads version and extension strings once a context is current and sets the capability globals
// from them. It also replaces g_GLSLVersion, with "0" when GL reports none.
static void DetectCapabilities()
{
    const char* version = GLText(GL_VERSION);
    ReleaseLog("OpenGL: version string %s\n", version);
    ReleaseLog("OpenGL: vendor string %s\n", GLText(GL_VENDOR));
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g_GLMaxTextureSize);

    MEM_FREE(g_GLSLVersion);
    // Called directly rather than through GLText, because null has to be told apart from an empty
    // string here.
    const GLubyte* glsl = glGetString(GL_SHADING_LANGUAGE_VERSION);
    if (glsl)
    {
        g_GLSLVersion = CopyText(reinterpret_cast<const char*>(glsl));
        ReleaseLog("OpenGL GLSL: version string %s\n", g_GLSLVersion);
    }
    else
    {
        ReleaseLog("Error finding GLSL version, using 0\n");
        g_GLSLVersion = CopyText("0");
    }

    if (strstr(version, "OpenGL ES-CM 1.1"))
        g_GLVersionMajor = 1, g_GLVersionMinor = 1;
    if (strstr(version, "OpenGL ES 2.0"))
        g_GLVersionMajor = 2, g_GLVersionMinor = 0;
    if (strstr(version, "OpenGL ES 3.2"))
        g_GLVersionMajor = 3, g_GLVersionMinor = 2;

    const bool atLeast11 = g_GLVersionMajor > 1 || (g_GLVersionMajor == 1 && g_GLVersionMinor >= 1);
    if (atLeast11)
    {
        g_GLBufferObjects = true;
        ReleaseLog("OpenGL: VBOs supported\n");
        if (g_GLVersionMajor >= 2)
        {
            g_GLNonPowerOfTwo = true;
            ReleaseLog("OpenGL: Non-power-of-two textures supported\n");
        }
    }

    const char* extensions = GLText(GL_EXTENSIONS);
    if (strstr(extensions, "GL_OES_depth24"))
    {
        g_GLDepth24 = true;
        ReleaseLog("OpenGL: 24bit depth supported\n");
    }
    if (strstr(extensions, "GL_OES_packed_depth_stencil"))
    {
        g_GLPackedDepthStencil = true;
        ReleaseLog("OpenGL: packed 24bit depth/8bit stencil supported\n");
    }
    if (strstr(extensions, "GL_OES_stencil8"))
    {
        g_GLSeparateStencil8 = true;
        ReleaseLog("OpenGL: seperate 8bit stencil supported\n");
    }

    if (g_GLVersionMajor > 1 || (g_GLVersionMajor == 1 && g_GLVersionMinor >= 4))
        g_GLMaxMipBias = 16.0f;

    if (strstr(extensions, "GL_EXT_texture_filter_anisotropic"))
    {
        // Empties the error queue, so that the check further down reports on the anisotropy call
        // and not on some earlier error.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        // The extension string alone is not relied on: the parameter is tried on a throwaway
        // texture, and the feature is switched on only if GL accepts it.
        GLuint scratch = 0;
        glGenTextures(1, &scratch);
        glBindTexture(GL_TEXTURE_2D, scratch);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
        if (glGetError() == GL_NO_ERROR)
        {
            g_GLAnisotropic = true;
            GLfloat largest = 1.0f;
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
            g_GLMaxAnisotropy = int32_t(largest);
            ReleaseLog("Anisotropic filtering supported, max aniso %d\n", g_GLMaxAnisotropy);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &scratch);
    }

    if (strstr(extensions, "GL_OES_texture_npot"))
    {
        g_GLNonPowerOfTwo = true;
        ReleaseLog("OpenGL: Non-power-of-two textures supported (through extension)\n");
    }
}

// Replaces the screen texture, which has the requested size, while the client size follows the
// display in full screen. Asking for 1280 x 720 full screen on a 1920 x 1080 display gives a 1280
// x 720 texture and a 1920 x 1080 client area. The process exits if the texture cannot be made.
static void CreateScreenRenderTarget(int width, int height)
{
    Cursor_CreateInvisible();
    const bool fullScreen = Window_GetFullscreen();
    const int targetW = fullScreen ? g_DisplayWidth : width;
    const int targetH = fullScreen ? g_DisplayHeight : height;
    ReleaseLog("This is where it would have set them fullscreen= %d, they are %d,%d    displaywidth/h %d,%d\n",
               fullScreen ? 1 : 0, targetW, targetH, g_DisplayWidth, g_DisplayHeight);
    g_ClientWidth = targetW;
    g_ClientHeight = targetH;
    Graphics_FreeTexture(g_ScreenRenderTarget);
    g_ScreenRenderTarget = Graphics_CreateBlankTexture(width, height, 1, 2, 6);
    if (g_ScreenRenderTarget == nullptr)
    {
        ReleaseLog("Unable to create a screen that is %d x %d - please ensure settings are correct", width, height);
        exit(-1);
    }
}

bool Graphics_InitDevice(int width, int height, uint32_t flags)
{
    // A software driver takes and frees megabytes of vertex and bin memory every frame; left to
    // its defaults the C allocator hands that back to the system each time, and every frame then
    // pays for fresh zeroed pages. Keep freed memory for reuse instead.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Blocks under 32 MiB now come from the heap, where freed memory is kept until 256 MiB lie
    // unused at its top, instead of from separate mappings that are returned at once.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // A new context has none of the batch's old GL objects, so they are forgotten before anything
    // can draw with their names.
    Graphics_ForgetBatchObjects();
    g_GraphicsInitialised = true;
    glDepthRangef(0.0f, 1.0f);
    // The scissor stays on from here; Graphics_SetViewport keeps its rectangle current, and
    // Graphics_Clear lifts it only for a moment.
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DITHER);
    // With less-or-equal, something drawn later at the same depth still covers what was drawn
    // before.
    glDepthFunc(GL_LEQUAL);
    DetectCapabilities();
    CreateScreenRenderTarget(width, height);
    // The flags are independent bits: 0x18 turns both settings on.
    g_TextureInterpolation = (flags & 0x8) != 0;
    g_WindowFlagBit4 = (flags & 0x10) != 0;
    Graphics_RecreateWhiteTexture();
    Shader_RestorePrograms();
    Graphics_CreateBuiltinShaders();
    return true;
}

// Carries out a waiting resize, if both sizes are set, and then applies window mode and position
// in any case.
void GraphicsResetM()
{
    ReleaseLog("GraphicsResetM called with g_NewWindowWidth=%d g_NewWindowHeight=%d g_WindowWidth=%d g_WindowHeight=%d "
               "g_ClientWidth=%d g_ClientHeight=%d\n",
               g_NewWindowWidth, g_NewWindowHeight, g_WindowWidth, g_WindowHeight, g_ClientWidth, g_ClientHeight);
    if (g_NewWindowWidth != -1 && g_NewWindowHeight != -1)
    {
        g_WindowWidth = g_ClientWidth = g_WindowStateWidth = g_NewWindowWidth;
        g_WindowHeight = g_ClientHeight = g_WindowStateHeight = g_NewWindowHeight;
        // Copied before the request is cleared on the next line, otherwise the target would be
        // created with -1 x -1.
        const int w = g_NewWindowWidth, h = g_NewWindowHeight;
        g_NewWindowWidth = g_NewWindowHeight = -1;
        // Comes after the client size is assigned, because in full screen it replaces that size
        // with the display's.
        CreateScreenRenderTarget(w, h);
    }
    Window_ApplyModeAndCentre();
}

bool Graphics_ResetDevice()
{
    GraphicsResetM();
    return true;
}

// A second call while a frame is open does nothing, so the counter advances once per frame.
void Graphics_BeginFrame()
{
    if (g_GraphicsFrameOpen || !g_GraphicsInitialised)
        return;
    ++g_GraphicsFrameCounter;
    g_GraphicsFrameOpen = true;
    TimingBar_BeginFrame();
    Graphics_BindWhiteTexture();
}

void Graphics_EndFrame()
{
    if (!g_GraphicsFrameOpen)
        return;
    // The overlay is drawn before the flush, so that whatever it leaves in the batch still belongs
    // to this frame.
    DebugOverlay_Draw();
    if (g_GraphicsInitialised)
    {
        Graphics_Flush();
        Graphics_ResetBatch();
        // GL's active unit and g_CurrentTextureStage are reset together; if they disagreed, later
        // binds would be booked on the wrong stage.
        glActiveTexture(GL_TEXTURE0);
        g_CurrentTextureStage = 0;
    }
    g_GraphicsFrameOpen = false;
}

// Remembers the rectangle unflipped, then sets viewport and scissor alike. GL counts rows from the
// bottom, so with orientation 1 and a window 768 high, y 100 and height 200 become 768 - 100 - 200
// = 468.
void Graphics_SetViewport(int x, int y, int width, int height)
{
    g_ViewportX = x;
    g_ViewportY = y;
    g_ViewportW = width;
    g_ViewportH = height;
    // Sizes come from rooms, views and scripts: the flip is done in 64 bits and brought back into range.
    if (g_RenderTargetOrientation == 1)
        y = int(std::clamp<int64_t>(int64_t(g_WindowHeight) - y - height, INT32_MIN, INT32_MAX));
    // GL rejects negative sizes with an error and would keep the old rectangle; zero gives an
    // empty one.
    width = std::max(width, 0);
    height = std::max(height, 0);
    glEnable(GL_SCISSOR_TEST);
    glViewport(x, y, width, height);
    // The viewport alone does not confine glClear; the scissor does.
    glScissor(x, y, width, height);
}

// Clears by drawing a quad over the viewport instead of calling glClear. Bit 0 of flags decides
// whether colour is written and bit 1 whether depth is. Matrices, render state and shader are
// saved first and put back at the end.
static void DrawnClear(uint32_t colour, uint32_t flags, float depth)
{
    float world[16], view[16], projection[16], identity[16];
    Graphics_GetMatrix(MATRIX_WORLD, world);
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    PushGPUState();
    CShader* remembered = Shaders_GetCurrent();
    // With no shader asset current, the position-and-colour built-in draws the quad.
    Shaders_SetPending(nullptr);
    Shaders_ApplyCurrent();
    SetRenderState(1, 0);
    SetRenderState(12, 0);
    SetRenderState(5, 0);
    SetRenderState(21, 0);
    SetRenderState(8, 0);
    SetRenderState(24, (flags & 1) ? 15 : 0);
    SetRenderState(4, (flags & 2) ? 1 : 0);
    Matrix_Identity(identity);
    Graphics_SetMatrix(MATRIX_WORLD, identity);
    Graphics_SetMatrix(MATRIX_VIEW, identity);
    Graphics_SetMatrix(MATRIX_PROJECTION, identity);
    // With identity matrices the corners at -1 and 1 are clip-space edges, so the strip covers the
    // viewport whatever its size.
    VertexPC* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLESTRIP, nullptr, 16, 4));
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int i = 0; i < 4; ++i)
        v[i] = VertexPC{corners[i][0], corners[i][1], depth, colour};
    // The quad has to go out now, while the identity matrices and the states set above still hold.
    Graphics_Flush();
    PopGPUState();
    Graphics_SetMatrix(MATRIX_WORLD, world);
    Graphics_SetMatrix(MATRIX_VIEW, view);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    Shaders_SetPending(remembered);
    Shaders_ApplyCurrent();
}

// Bit 0 of flags clears colour, bit 1 depth and stencil together; with neither value set, or
// before start-up, nothing happens.
void Graphics_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth)
{
    if (flags == 0 || !g_GraphicsInitialised)
        return;
    // Draws already queued belong before the clear; sent afterwards they would appear on top of
    // it.
    Graphics_Flush();
    if (g_IntelClear)
    {
        DrawnClear(colour, flags, depth);
        return;
    }
    PushGPUState();
    SetRenderState(24, 15);
    SetRenderState(12, 0);
    SetRenderState(32, -1);
    SetRenderState(4, 1);
    SetRenderState(25, 1);
    GLbitfield mask = 0;
    if (flags & 1)
    {
        g_LastClearColour = colour;
        // Red is in the lowest byte: 0xFF336699 gives red 0.6, green 0.4, blue 0.2 and alpha 1.
        glClearColor(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                     float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & 2)
    {
        glClearDepthf(1.0f);
        glClearStencil(stencil);
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    // glClear obeys GL's write masks, so the states set above are applied before it, and
    // PopGPUState brings the former ones back.
    ApplyRenderState();
    TimingBar_Push(0xFF808080, "Clear");
    // A viewport that covers the whole target (either way round) clears without the scissor.
    const bool whole = g_ViewportX == 0 && g_ViewportY == 0 &&
                       (g_FullTargetWidth == g_ViewportW || g_FullTargetWidth == g_ViewportH) &&
                       (g_FullTargetHeight == g_ViewportH || g_FullTargetHeight == g_ViewportW);
    if (whole)
        glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    if (whole)
        glEnable(GL_SCISSOR_TEST);
    TimingBar_Pop();
    PopGPUState();
}

// Four bytes per pixel, zeroed, owned by the caller; null for an empty or negative size. The
// widening comes before the multiplication because 40000 x 40000 x 4 does not fit in 32 bits.
static uint8_t* NewPixelBlock(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    return static_cast<uint8_t*>(MEM_ALLOC(size_t(width) * size_t(height) * 4));
}

// Returns RGBA rows with the top row first, in a block the caller frees, or null for an empty
// size.
uint8_t* Graphics_ReadScreenPixels(int x, int y, int width, int height)
{
    Graphics_Flush();
    uint8_t* scratch = NewPixelBlock(width, height);
    if (scratch == nullptr)
        return nullptr;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // A surface bound as the target (the application surface while the room draws) holds its top
    // row first already: read as the window's rows it would come out upside down.
    if (g_RenderTargetOrientation < 0)
    {
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, scratch);
        return scratch;
    }
    // For the window, y is turned into a row counted from the bottom: at window height 768, y 0
    // and height 100 start the read at row 668.
    glReadPixels(x, g_WindowHeight - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, scratch);
    uint8_t* result = NewPixelBlock(width, height);
    const size_t row = size_t(width) * 4;
    // GL delivers the lowest row first, so row r comes from row height - 1 - r.
    for (int r = 0; r < height; ++r)
        memcpy(result + size_t(r) * row, scratch + size_t(height - 1 - r) * row, row);
    MEM_FREE(scratch);
    return result;
}

// Reads from an existing framebuffer, or from a plain texture by attaching it to a temporary one,
// as only a framebuffer can be read by rectangle here. Rows are returned in stored order, without
// a flip.
static uint8_t* ReadFramebuffer(uint32_t framebuffer, bool scratchAttach, GLTexture* texture, int x, int y, int width,
                                int height)
{
    uint8_t* result = NewPixelBlock(width, height);
    if (result == nullptr)
        return nullptr;
    Graphics_Flush();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glFlush();
    GLuint scratch = 0;
    if (scratchAttach)
    {
        glGenFramebuffers(1, &scratch);
        Graphics_BindFramebuffer(scratch, __FILE__, __LINE__);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->glTexture, 0);
    }
    else
        Graphics_BindFramebuffer(framebuffer, __FILE__, __LINE__);
    glFlush();
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, result);
    // Deleting the bound framebuffer makes GL fall back to framebuffer 0, so the bind that follows
    // is needed to bring back the current target.
    if (scratchAttach)
        glDeleteFramebuffers(1, &scratch);
    Graphics_BindFramebuffer(g_CurrentFramebuffer, __FILE__, __LINE__);
    return result;
}

// The answer concerns the calling thread only, as a GLX context is current per thread.
bool Graphics_ContextIsCurrent()
{
    return glXGetCurrentContext() != nullptr;
}

// A texture that is no surface, and that is scaled or not yet in GL, is read from its source
// image. Others are read through GL. If there is neither an image nor a GL texture, the result is
// null.
uint8_t* Graphics_ReadTexturePixels(GLTexture* texture, int x, int y, int width, int height)
{
    if (texture == nullptr)
        return nullptr;
    if (texture->framebuffer == ~0u && (g_TextureGlobalScale != 1.0f || texture->glTexture == ~0u))
    {
        bool freePNG = false, freeQOI = false;
        uint8_t* image = Graphics_GetTextureImage(texture, &freePNG, &freeQOI);
        if (image)
        {
            uint8_t* result = NewPixelBlock(width, height);
            // Only the part of the rectangle that lies on the image is copied; the rest stays zero.
            const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
            // For x -2, width 10 and a texture 6 wide, x0 is 0 and x1 is 6: six pixels per row
            // land from column 2 of the result, leaving the columns around them empty.
            const int x1 = (x + width) < texture->width ? (x + width) : texture->width;
            const int y1 = (y + height) < texture->height ? (y + height) : texture->height;
            for (int r = y0; result && r < y1 && x0 < x1; ++r)
                memcpy(result + (size_t(r - y) * width + (x0 - x)) * 4, image + (size_t(r) * texture->width + x0) * 4,
                       size_t(x1 - x0) * 4);
            // The two flags tell how the image was obtained and so how to release it; with neither
            // set it is not ours to free.
            if (freePNG)
                FreeDecodedPNG();
            if (freeQOI)
                MEM_FREE(image);
            return result;
        }
    }
    if (texture->glTexture == ~0u)
        return nullptr;
    return ReadFramebuffer(0, true, texture, x, y, width, height);
}

// Only for textures with a framebuffer of their own; a plain texture gives null and belongs to
// Graphics_ReadTexturePixels.
uint8_t* Graphics_ReadSurfacePixels(GLTexture* texture, int x, int y, int width, int height)
{
    if (texture == nullptr || texture->framebuffer == ~0u)
        return nullptr;
    return ReadFramebuffer(texture->framebuffer, false, texture, x, y, width, height);
}

void Graphics_WriteTexturePixels(const uint8_t* pixels, GLTexture* texture, int x, int y, int width, int height)
{
    // Waiting draws may use this texture and must see its old pixels, so they go out before it is
    // overwritten.
    Graphics_Flush();
    if (pixels == nullptr || texture == nullptr || texture->glTexture == ~0u)
        return;
    // Clips the rectangle to the texture while sx and sy follow the part cut from the source. For
    // x -3, width 10 and a texture 5 wide, sx is 3 and w goes from 10 to 7 to 5, so source columns
    // 3 to 7 are written.
    int sx = 0, sy = 0, dx = x, dy = y, w = width, h = height;
    if (dx < 0)
    {
        sx = -dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0)
    {
        sy = -dy;
        h += dy;
        dy = 0;
    }
    if (dx + w > texture->width)
        w = texture->width - dx;
    if (dy + h > texture->height)
        h = texture->height - dy;
    if (w <= 0 || h <= 0)
        return;
    glBindTexture(GL_TEXTURE_2D, texture->glTexture);
    // The direct bind bypasses the record of what this stage holds, so the stage is marked for
    // binding again at the next draw.
    g_TextureStageDirty[g_CurrentTextureStage] = true;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Unclipped pixels lie row after row as GL expects and go up in one call. A clipped rectangle
    // has gaps between its rows and is sent one row at a time.
    if (w == width && h == height)
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, dx, dy, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    for (int r = 0; r < h; ++r)
        glTexSubImage2D(GL_TEXTURE_2D, 0, dx, dy + r, w, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels + (size_t(sy + r) * width + sx) * 4);
}

// Copies by drawing a textured quad into the target's framebuffer, under whatever render state and
// shader are current. The target must be a surface; otherwise nothing happens.
void Graphics_CopyTextureToSurface(GLTexture* target, int x, int y, GLTexture* source, int sourceX, int sourceY,
                                   int width, int height)
{
    if (target == nullptr || source == nullptr || target->framebuffer == ~0u)
        return;
    Graphics_Flush();
    float view[16], projection[16], world[16];
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    Graphics_GetMatrix(MATRIX_WORLD, world);
    Graphics_BindFramebuffer(target->framebuffer, __FILE__, __LINE__);
    const int32_t orientation = g_RenderTargetOrientation;
    // Set to the surface orientation only while the camera is built, because surfaces keep their
    // top row first.
    g_RenderTargetOrientation = -1;
    Graphics_SetOrthoCamera(0.0f, 0.0f, float(target->width), float(target->height), 0.0f);
    glViewport(0, 0, target->width, target->height);
    glScissor(0, 0, target->width, target->height);
    g_RenderTargetOrientation = orientation;

    // Texture coordinates are fractions of the source: with a width of 256, sourceX 64 and width
    // 128 give 0.25 to 0.75.
    const float u0 = float(sourceX) / float(source->width), v0 = float(sourceY) / float(source->height);
    const float u1 = float(sourceX + width) / float(source->width);
    const float v1 = float(sourceY + height) / float(source->height);
    const float x0 = float(x), y0 = float(y), x1 = float(x + width), y1 = float(y + height);
    VertexPCT* v = static_cast<VertexPCT*>(Graphics_AllocQuads(source, 24, 1));
    const uint32_t white = 0xFFFFFFFFu;
    v[0] = VertexPCT{u0, v0, white, x0, y0, 0.0f};
    v[1] = VertexPCT{u1, v0, white, x1, y0, 0.0f};
    v[2] = VertexPCT{u1, v1, white, x1, y1, 0.0f};
    v[3] = VertexPCT{u0, v1, white, x0, y1, 0.0f};
    // The quad must be drawn before the matrices and framebuffer below are put back, or it would
    // land in the wrong target.
    Graphics_Flush();

    Graphics_SetMatrix(MATRIX_WORLD, world);
    Graphics_SetMatrix(MATRIX_VIEW, view);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    // Passes the remembered unflipped rectangle, so the flip is worked out afresh for the restored
    // orientation.
    Graphics_SetViewport(g_ViewportX, g_ViewportY, g_ViewportW, g_ViewportH);
    Graphics_BindFramebuffer(g_CurrentFramebuffer, __FILE__, __LINE__);
}

bool Graphics_HasShaders()
{
    return true;
}

// Also records the full target size, which Graphics_Clear compares with the viewport to decide
// whether to lift the scissor.
void Graphics_InitOverlay()
{
    DebugOverlay_Init();
    g_FullTargetWidth = g_WindowWidth;
    g_FullTargetHeight = g_WindowHeight;
}

void Graphics_BeforeModalDialog() {}

void Graphics_PostInit() {}

// Needs the context still current, since GL objects are released. The built-in indices are reset
// as well, so that a later Graphics_InitDevice builds those programs anew.
void Graphics_Shutdown()
{
    Graphics_FreeTexture(g_ScreenRenderTarget);
    g_ScreenRenderTarget = nullptr;
    Cursor_Free();
    Shader_ReleasePrograms();
    Graphics_ReleaseBatchObjects();
    Graphics_FreeWhiteTexture();
    FreeAllTextures();
    Graphics_ForgetBuiltinShaders();
    Shader_FreePrograms();
    MEM_FREE(g_GLSLVersion);
    // Cleared because DetectCapabilities frees the old text at the next start-up and would
    // otherwise free it twice.
    g_GLSLVersion = nullptr;
    g_GraphicsInitialised = false;
}
