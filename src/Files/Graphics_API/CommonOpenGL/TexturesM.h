// The back end's textures: GLTexture records, binding to the texture stages, the white texture and
// render-target framebuffers.
#pragma once

#include <cstdint>

// stand-in: the record holds what the device, the batch and the splash use; image data kept for
// re-upload, deferred decoding, mipmaps and sampler parameters come with the texture layer.
struct GLTexture
{
    int32_t format;
    int32_t width, height;
    int32_t mipLevels;
    int32_t textureId;
    uint32_t flags;
    uint32_t glTexture;   // ~0u when not on the GPU
    uint32_t framebuffer; // ~0u when none
    uint8_t* image;       // kept RGBA image, or null
    GLTexture* next;
};

extern GLTexture* g_WhiteTexture;         // 16 x 16, every byte 255
extern GLTexture* g_TextureStages[8];     // texture bound on each stage, null = none
extern bool g_TextureStageDirty[8];       // the next draw binds that stage's texture again
extern int32_t g_CurrentTextureStage;
extern int32_t g_RenderTargetOrientation; // +1 drawing to the window, -1 into a texture
extern uint32_t g_CurrentFramebuffer;     // framebuffer of the current target, 0 for the window
extern float g_TextureGlobalScale;        // texture_global_scale
extern int32_t g_FrameTextureSwaps;       // texture binds in the frame

// flags: 2 render target, 4 depth buffer. Format 6 is RGBA 8 bits per channel.
GLTexture* Graphics_CreateBlankTexture(int width, int height, int mipLevels, int flags, int format);
// A texture holding a copy of the pixels, uploaded at once; info receives width and height.
GLTexture* Graphics_CreateTextureFromPixels(const uint8_t* rgba, int width, int height, int* info);
void Graphics_FreeTexture(GLTexture* texture);
// Binds the texture on the stage (null binds the white texture).
void Graphics_SetTexture(int stage, GLTexture* texture);
void Graphics_BindWhiteTexture();
void Graphics_CreateWhiteTexture();
void Graphics_RecreateWhiteTexture();
void Graphics_FreeWhiteTexture();
// The texture's RGBA image for reading back, or null. The flags say whether the caller frees it.
uint8_t* Graphics_GetTextureImage(GLTexture* texture, bool* freePNG, bool* freeQOI);
// Binds a framebuffer (0 = the window); file and line name the caller for error messages.
void Graphics_BindFramebuffer(uint32_t framebuffer, const char* file, int line);
