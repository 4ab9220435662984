// The OpenGL device under the renderer: start-up and capabilities, the screen render target, frames,
// viewport and clears, pixel reads and writes, the pointer, and shutdown.
#pragma once

#include <cstdint>

class IniFile;
struct GLTexture;

// Device state.
extern bool g_GraphicsInitialised;
extern bool g_GraphicsFrameOpen;
extern int32_t g_GraphicsFrameCounter;
extern int32_t g_DisplayWidth, g_DisplayHeight; // size of the first CRTC
extern int32_t g_GLVersionMajor, g_GLVersionMinor;
extern bool g_GLBufferObjects;
extern bool g_GLNonPowerOfTwo;
extern bool g_GLDepth24;
extern bool g_GLPackedDepthStencil;
extern bool g_GLSeparateStencil8;
extern bool g_GLAnisotropic;
extern int32_t g_GLMaxAnisotropy;
extern float g_GLMaxMipBias;
extern int32_t g_GLMaxTextureSize;
extern char* g_GLSLVersion;
extern GLTexture* g_ScreenRenderTarget;
extern int32_t g_ViewportX, g_ViewportY, g_ViewportW, g_ViewportH; // before the flip
extern int32_t g_FullTargetWidth, g_FullTargetHeight;
extern uint32_t g_LastClearColour;
extern bool g_TextureInterpolation; // device flag bit 3: the default texture filtering
extern bool g_WindowFlagBit4;       // device flag bit 4, read by the window state
extern bool g_VSync;
extern char* g_XDisplayName; // options.ini "DisplayName"; null opens the default display

// Window size shared with the runner's window; a pending size of -1 means none.
extern int g_NewWindowWidth, g_NewWindowHeight;
extern int g_WindowWidth, g_WindowHeight;
extern int g_ClientWidth, g_ClientHeight;

void Graphics_ReadIniSettings(IniFile* ini);
void Graphics_QueryScreenSize();
int Graphics_GetScreenWidth();
int Graphics_GetScreenHeight();
int Graphics_GetPointerX();
int Graphics_GetPointerY();
void Graphics_WarpPointer(int x, int y);
void Graphics_SetVSync(bool on);
void Graphics_SetAntiAlias(int level);

bool Graphics_InitDevice(int width, int height, uint32_t flags);
void GraphicsResetM();
bool Graphics_ResetDevice();

void Graphics_BeginFrame();
void Graphics_EndFrame();

void Graphics_SetViewport(int x, int y, int width, int height);
// flags: bit 0 colour, bit 1 depth and stencil.
void Graphics_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth);

// Whether this thread may call OpenGL: only the thread whose context is current may.
bool Graphics_ContextIsCurrent();

// New memory-manager blocks of width x height RGBA pixels; the caller frees them.
uint8_t* Graphics_ReadScreenPixels(int x, int y, int width, int height);
uint8_t* Graphics_ReadTexturePixels(GLTexture* texture, int x, int y, int width, int height);
uint8_t* Graphics_ReadSurfacePixels(GLTexture* texture, int x, int y, int width, int height);
void Graphics_WriteTexturePixels(const uint8_t* pixels, GLTexture* texture, int x, int y, int width, int height);
void Graphics_CopyTextureToSurface(GLTexture* target, int x, int y, GLTexture* source, int sourceX, int sourceY,
                                   int width, int height);

bool Graphics_HasShaders();
void Graphics_InitOverlay();
void Graphics_BeforeModalDialog();
void Graphics_PostInit();
void Graphics_Shutdown();
