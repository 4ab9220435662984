// The back end's textures: GLTexture records that keep their image (pixels or the undecoded file)
// so the GPU copy can be dropped and made again, upload with mip chains, binding to the eight
// texture stages with per-texture sampler caches, the white texture and partial updates.
#pragma once

#include <cstdint>

// GLTexture flags.
constexpr uint32_t kTexDepthBuffer = 0x09;  // 0x01 and 0x08 together: depth buffer wanted
constexpr uint32_t kTexNeverScale = 0x02;   // never halve the image for the texture scale
constexpr uint32_t kTexNotPow2 = 0x04;      // a side is not a power of two
constexpr uint32_t kTexWantsMips = 0x10;    // the data file asks for mipmaps
constexpr uint32_t kTexHasMips = 0x20;      // the GPU copy has a mip chain
constexpr uint32_t kTexFromImage = 0x40;    // the GPU copy came from image data
constexpr uint32_t kTexUnpacked = 0x80;     // the GPU copy exists and has been counted

// Formats: 6 RGBA 8 bits per channel, 11 RGBA 4-4-4-4 (raw data), 12 and 13 one- and two-channel
// surfaces (stored as RGBA8 all the same).
struct GLTexture
{
    int32_t format;
    int32_t width, height; // of the GPU texture (padded where the device needs it)
    int32_t mipLevels;
    int32_t textureId; // id in the texture table, -1 none
    uint32_t flags;
    uint32_t glTexture;     // ~0u when not on the GPU
    uint32_t framebuffer;   // ~0u when none
    uint32_t depthBuffer;   // ~0u when none
    uint32_t stencilBuffer; // ~0u when none
    // Sampler values last sent for this texture; -1 = none sent yet.
    int32_t magFilter, minFilter, mipFilter, wrapU, wrapV;
    float minLod, maxLod, lodBias;
    int32_t maxAnisotropy;
    int32_t paramsDirty;        // 1: send every parameter at the next application
    uint32_t samplerGeneration; // g_SamplerGeneration when last applied, ~0u never
    uint8_t* imageAllocation;   // owned block behind image
    uint8_t* image;             // kept RGBA image, width x height x 4, or null
    const uint8_t* sourceData;  // undecoded image file, not owned
    int32_t sourceSize;
    GLTexture* next; // list of all textures
};

extern GLTexture* g_WhiteTexture;         // 16 x 16, every byte 255
extern GLTexture* g_TextureStages[8];     // texture bound on each stage, null = none
extern bool g_TextureStageDirty[8];       // the GL binding of that stage may differ: bind it again
extern bool g_TextureForceRebind;         // binds even what the stage already holds
extern int32_t g_CurrentTextureStage;
extern float g_TextureGlobalScale;        // texture_global_scale
extern int32_t g_FrameTextureSwaps;       // texture binds in the frame (debug overlay)
extern bool g_GLDepthStencilAttachPoint;  // packed depth-stencil attaches at GL_DEPTH_STENCIL_ATTACHMENT
extern int32_t g_TextureDebugLevel;       // texture_debug_messages

// info, when given, receives width, height, bits per pixel and format (four ints).
GLTexture* Graphics_CreateTextureFromData(const void* data, int size, int* info, int format, bool mayScale);
// flags: 2 render target, 4 depth buffer.
GLTexture* Graphics_CreateBlankTexture(int width, int height, int mipLevels, int flags, int format);
// A padded copy of the pixels, uploaded at once; info receives the padded size, 32 and 6.
GLTexture* Graphics_CreateTextureFromPixels(const uint8_t* rgba, int width, int height, int* info);
bool Graphics_UpdateTextureImage(GLTexture* texture, int width, int height, const uint8_t* rgba);
// The framebuffer and renderbuffers of a render target, cleared.
void CreateTexture(GLTexture* texture, int width, int height);
// mipMode: the stage's mip-enable state (0 off, 1 on, 2 as the texture asks), -1 never.
void Graphics_UploadTexture(GLTexture* texture, bool bindWhiteFirst, int mipMode);
uint32_t LoadTextureFromPNG(GLTexture* texture, int mipMode);
uint32_t LoadTextureFromQOIF(GLTexture* texture, int mipMode);
void Graphics_BuildMipChain(GLTexture* texture, int width, int height, int bytesPerPixel, const uint8_t* pixels);
// Binds the texture on the stage, uploading on demand; null binds the white texture.
void Graphics_SetTexture(int stage, GLTexture* texture);
void Graphics_PrepareTexture(GLTexture* texture);
void Graphics_BindWhiteTexture();
void Graphics_UnloadTexture(GLTexture* texture);
void Graphics_FreeTexture(GLTexture* texture);
void Graphics_UnloadAllTextures(bool flag);
void Graphics_CreateWhiteTexture();
void Graphics_RecreateWhiteTexture();
void Graphics_FreeWhiteTexture();
bool Graphics_UploadTextureRegion(GLTexture* texture, int x, int y, int width, int height);
// The texture's RGBA image for reading back, or null. freePNG: release with FreeDecodedPNG;
// freeQOI: release the block with MemoryManager_Free.
uint8_t* Graphics_GetTextureImage(GLTexture* texture, bool* freePNG, bool* freeQOI);
int Graphics_GetMaxTextureSize();
// Side of a texture as the device stores it (power of two where it needs one).
int Graphics_PadTextureSide(int side);

// Logged when texture debug messages are on (texture groups).
void Texture_LogUnpacked(GLTexture* texture);
void Texture_LogFlushed(GLTexture* texture);

// ---- Render targets (TargetStackM.cpp) ----

struct TargetStackEntry
{
    uint32_t framebuffer; // 0 = the window
    uint32_t slots[4];    // slot 0 reserved (always 0); 1-3 GL textures attached as extra colour outputs
    int32_t width, height;
};

constexpr int kTargetStackSize = 100;
extern TargetStackEntry g_TargetStack[kTargetStackSize];
extern int32_t g_TargetStackDepth;
extern int32_t g_RenderTargetOrientation; // +1 drawing to the window, -1 into a texture
extern uint32_t g_CurrentFramebuffer;     // framebuffer of the current target, 0 for the window
extern int32_t g_TargetWidth, g_TargetHeight;
extern int32_t g_ColourSlotCount; // GL_MAX_COLOR_ATTACHMENTS, 1..4

// Binds a framebuffer (0 = the window); file and line name the caller when the name is ~0u.
void Graphics_BindFramebuffer(uint32_t framebuffer, const char* file, int line);
bool Graphics_PushTarget();
bool Graphics_SetRenderTarget(int slot, GLTexture* texture);
bool Graphics_PopTarget();
void Graphics_BindTargetFramebuffer(uint32_t framebuffer, int width, int height);
void Graphics_ApplyDrawBuffers();
// Whether the texture is the current target or attached to it.
bool Graphics_IsCurrentTarget(const GLTexture* texture);
