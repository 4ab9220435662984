/*
 * Creates, uploads, binds and frees textures, keeping the source of the pixels apart from the GPU
 * copy. A texture name of ~0u means there is no GPU copy; a bind, prepare or render-target call
 * then uploads it from encoded data or an RGBA image, so GPU objects can be dropped and rebuilt.
 * g_TextureStages records what each stage shows, and a dirty flag marks a stage whose GL binding
 * was changed behind that record. Graphics_SetTexture uploads if needed, binds, clears the flag
 * and only then sends sampler parameters.
 */
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <bit>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Graphics_API/QOI_Main.h"
#include "Platform/MemoryManager.h"

// Shown by a stage that is given no texture or one that cannot be uploaded. Null until it is
// created and again after it is freed.
GLTexture* g_WhiteTexture = nullptr;
GLTexture* g_TextureStages[8] = {};
// Set when the GL binding of a stage may differ from g_TextureStages, so that the next
// Graphics_SetTexture binds again.
bool g_TextureStageDirty[8] = {};
bool g_TextureForceRebind = false;
// The active GL texture unit. It has to change together with glActiveTexture, because bind and
// parameter calls act on that unit.
int32_t g_CurrentTextureStage = 0;
float g_TextureGlobalScale = 1.0f;
int32_t g_FrameTextureSwaps = 0;
bool g_GLDepthStencilAttachPoint = true;

// Head of a list threaded through the next field of the records.
static GLTexture* s_AllTextures = nullptr;

namespace
{
// Means that a GPU object does not exist at present and can be made again. It differs from 0,
// which does not lead to an upload.
constexpr uint32_t kNone = ~0u;

enum class ImageKind
{
    None, // no source data
    Raw,
    PNG,
    QOI,
    PVR,
    Unknown,
};

// Uses memcpy because p may be unaligned. The bytes are taken in the machine's own order.
uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// A power of two has one bit set: 64 & 63 is 0, while 96 & 95 is 64.
bool IsPow2(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// Tests the size before reading each marker, so short data falls through to Unknown. The PVR
// marker sits at offset 44 and therefore needs 48 bytes. A data pointer with size 0 is Unknown,
// not None.
ImageKind KindOf(const GLTexture* t)
{
    const uint8_t* d = t->sourceData;
    const int n = t->sourceSize;
    if (d == nullptr)
        return ImageKind::None;
    if (n >= 16 && memcmp(d, "RAW ", 4) == 0)
        return ImageKind::Raw;
    if (n >= 4 && d[0] == 0x89 && d[1] == 0x50 && d[2] == 0x4E && d[3] == 0x47)
        return ImageKind::PNG;
    if (n >= 8 && (Read32(d) == 0x716F6966u || Read32(d) == 0x716F7A32u))
        return ImageKind::QOI;
    if (n >= 48 && memcmp(d + 44, "PVR!", 4) == 0)
        return ImageKind::PVR;
    return ImageKind::Unknown;
}

// Width, height and whether the 16-bit layout is used, of a raw image whose pixels fit its data.
bool RawInfo(const GLTexture* t, int* width, int* height, bool* sixteen)
{
    // The 16-byte header holds the marker, the width, the height and a layout word; the pixels
    // follow it.
    const int32_t w = int32_t(Read32(t->sourceData + 4)), h = int32_t(Read32(t->sourceData + 8));
    *sixteen = Read32(t->sourceData + 12) == 1;
    if (w <= 0 || h <= 0)
        return false;
    // The sides come straight from the header, so the product is taken in 64 bits. In 32 bits,
    // 65536 x 65536 would wrap to 0 and pass the test.
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * (*sixteen ? 2u : 4u);
    // KindOf has already required 16 bytes, so the subtraction cannot wrap. A 64 x 64 image needs
    // 16384 bytes after the header, or 8192 in the 16-bit layout.
    if (bytes > uint64_t(t->sourceSize) - 16)
        return false;
    *width = w;
    *height = h;
    return true;
}

GLTexture* NewRecord()
{
    auto* t = static_cast<GLTexture*>(MEM_ALLOC(sizeof(GLTexture)));
    t->textureId = -1;
    t->glTexture = t->framebuffer = t->depthBuffer = t->stencilBuffer = kNone;
    t->magFilter = t->minFilter = t->mipFilter = t->wrapU = t->wrapV = -1;
    t->minLod = t->maxLod = t->lodBias = -1.0f;
    t->maxAnisotropy = -1;
    // Makes the first Graphics_ApplySamplerState send its parameters even where a setting happens
    // to equal one of the -1 start values.
    t->paramsDirty = 1;
    t->samplerGeneration = kNone;
    t->next = s_AllTextures;
    s_AllTextures = t;
    return t;
}

// Walks the links instead of the records, so removing the head needs no special case. A record
// that is not in the list leaves it unchanged.
void Unlink(GLTexture* t)
{
    for (GLTexture** p = &s_AllTextures; *p; p = &(*p)->next)
        if (*p == t)
        {
            *p = t->next;
            return;
        }
}

// Generates a texture name and binds it on the current stage, whose record no longer matches.
GLuint GenAndBind()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    g_TextureStageDirty[g_CurrentTextureStage] = true;
    return name;
}

// RGBA rows are a multiple of 4 bytes long, so an alignment of 4 expects no padding. The pixels go
// to whichever texture is bound.
void SendLevel0(int width, int height, const uint8_t* pixels)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// Mode 1 asks for mips, mode 2 leaves it to the texture's own flag, and other modes build none,
// including the -1 that several uploads here pass.
bool WantsMips(const GLTexture* t, int mipMode)
{
    return mipMode == 1 || (mipMode == 2 && (t->flags & kTexWantsMips) != 0);
}

// Whether a bind with this mip-enable mode must make the GPU copy again.
bool NeedsUpload(const GLTexture* t, int mode)
{
    if (t->glTexture == kNone)
        return true;
    // Mode 0 drops an existing chain, mode 1 adds one to a texture made from an image, and mode 2
    // follows the texture's flag. A texture flagged for mips but uploaded with -1 is therefore
    // uploaded again under mode 2 and left alone under mode 0.
    const bool has = (t->flags & kTexHasMips) != 0, wants = (t->flags & kTexWantsMips) != 0;
    if (mode == 0)
        return has;
    if (mode == 1)
        return (t->flags & kTexFromImage) != 0 && !has;
    if (mode == 2)
        return has != wants;
    return false;
}

// Both 0 and kNone mean there is nothing to delete. All four names end as kNone, so the next use
// uploads again.
void DeleteGPUObjects(GLTexture* t)
{
    if (t->glTexture != kNone && t->glTexture != 0)
        glDeleteTextures(1, &t->glTexture);
    if (t->framebuffer != kNone && t->framebuffer != 0)
        glDeleteFramebuffers(1, &t->framebuffer);
    if (t->depthBuffer != kNone && t->depthBuffer != 0)
        glDeleteRenderbuffers(1, &t->depthBuffer);
    if (t->stencilBuffer != kNone && t->stencilBuffer != 0)
        glDeleteRenderbuffers(1, &t->stencilBuffer);
    t->glTexture = t->framebuffer = t->depthBuffer = t->stencilBuffer = kNone;
}

// Has to run before a record is freed or its GPU copy is dropped; otherwise a stage would go on
// naming it as its clean, current texture.
void ForgetOnStages(const GLTexture* t)
{
    for (int s = 0; s < 8; ++s)
        if (g_TextureStages[s] == t)
        {
            g_TextureStages[s] = nullptr;
            g_TextureStageDirty[s] = true;
        }
}

// Copies rows of width x height pixels to the start of the texture's image rows, clearing the rest.
void CopyIntoImage(GLTexture* t, int width, int height, const uint8_t* rgba)
{
    if (t->image == nullptr || width <= 0 || height <= 0 || t->width <= 0 || t->height <= 0)
        return;
    const int w = width < t->width ? width : t->width;
    const int h = height < t->height ? height : t->height;
    // A smaller picture leaves a margin that must not show old memory. For 100 x 50 in a 128 x 64
    // image, 32768 bytes are cleared and then 50 rows of 400 bytes are copied, 512 bytes apart. A
    // larger picture loses its right and bottom edges.
    if (w < t->width || h < t->height || rgba == nullptr)
        memset(t->image, 0, size_t(t->width) * size_t(t->height) * 4);
    if (rgba == nullptr)
        return;
    for (int r = 0; r < h; ++r)
        memcpy(t->image + size_t(r) * size_t(t->width) * 4, rgba + size_t(r) * size_t(width) * 4, size_t(w) * 4);
}
} // namespace

// Without support for other sizes, 100 becomes 128. The device limit can make the result smaller
// than the side asked for: 3000 gives 4096, then 2048 if that is the limit. The bound of 1 << 30
// keeps the shift from overflowing.
int Graphics_PadTextureSide(int side)
{
    if (g_GLNonPowerOfTwo)
        return side;
    int p = 1;
    while (p < side && p < (1 << 30))
        p <<= 1;
    if (g_GLMaxTextureSize > 0 && p > g_GLMaxTextureSize)
        p = g_GLMaxTextureSize;
    return p;
}

// Reads only the size and format; the upload waits until the texture is used. The data is not
// copied, so it must stay valid for as long as the texture may be uploaded or its image read.
GLTexture* Graphics_CreateTextureFromData(const void* data, int size, int* info, int format, bool mayScale)
{
    GLTexture* t = NewRecord();
    t->sourceData = static_cast<const uint8_t*>(data);
    t->sourceSize = data != nullptr && size > 0 ? size : 0;
    t->format = format;
    if (!mayScale)
        t->flags |= kTexNeverScale;
    switch (KindOf(t))
    {
    case ImageKind::Raw:
    {
        int w, h;
        bool sixteen;
        // A raw image whose pixels do not fit its data keeps the caller's format and gets no size
        // from the header.
        if (RawInfo(t, &w, &h, &sixteen))
        {
            t->width = w;
            t->height = h;
            t->format = sixteen ? 11 : 6;
        }
        break;
    }
    case ImageKind::PNG: getTextureInfo(t); break;
    case ImageKind::QOI:
    {
        int w = 0, h = 0;
        if (GetQOIInfo(t->sourceData, t->sourceSize, &w, &h))
        {
            t->width = w;
            t->height = h;
        }
        t->format = 6;
        break;
    }
    case ImageKind::PVR:
        t->height = int32_t(Read32(t->sourceData + 4));
        t->width = int32_t(Read32(t->sourceData + 8));
        // The sides are read as signed numbers, and one negative side makes both 0.
        if (t->width < 0 || t->height < 0)
            t->width = t->height = 0;
        t->format = 6;
        break;
    default: break;
    }
    if (info)
    {
        info[0] = t->width;
        info[1] = t->height;
        // Format 6 is reported as 32 bits per pixel and any other format as 16.
        info[2] = t->format == 6 ? 32 : 16;
        info[3] = t->format;
    }
    return t;
}

// With flag 2 a render target gets its GL objects at once. Without it the texture gets only a CPU
// image, which is not cleared and has to be filled before the upload. The sides are padded, so the
// texture can be larger than asked.
GLTexture* Graphics_CreateBlankTexture(int width, int height, int mipLevels, int flags, int format)
{
    // A render target larger than the device takes gets no GL objects: the driver is never handed
    // a size it cannot hold, and the caller sees a target without a framebuffer.
    const int largest = Graphics_GetMaxTextureSize();
    const bool tooLarge = (flags & 2) != 0 && largest > 0 && (width > largest || height > largest);
    if (width <= 0 || height <= 0 || tooLarge)
    {
        // Does without NewRecord so that the names are not set to kNone: NeedsUpload then asks for
        // nothing, and Graphics_SetRenderTarget finds no framebuffer to bind. The record is still
        // linked, so it can be freed like the others.
        auto* t = static_cast<GLTexture*>(MEM_ALLOC(sizeof(GLTexture)));
        t->format = format;
        t->next = s_AllTextures;
        s_AllTextures = t;
        return t;
    }
    const int w = Graphics_PadTextureSide(width), h = Graphics_PadTextureSide(height);
    GLTexture* t = NewRecord();
    t->width = w;
    t->height = h;
    t->mipLevels = mipLevels;
    t->format = format;
    Graphics_BindWhiteTexture();
    if ((flags & 2) == 0)
    {
        t->imageAllocation = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(size_t(w) * size_t(h) * 4 + 16));
        t->image = t->imageAllocation;
        return t;
    }
    if (flags & 4)
        t->flags |= kTexDepthBuffer;
    t->glTexture = GenAndBind();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (!IsPow2(w) || !IsPow2(h))
        t->flags |= kTexNotPow2;
    CreateTexture(t, w, h);
    return t;
}

// Gives an existing texture a framebuffer, optional depth and stencil buffers, and cleared
// contents. It serves new targets and those that come back after an unload. The caller must have
// stored the texture name and allocated level 0.
void CreateTexture(GLTexture* t, int width, int height)
{
    if (t == nullptr || t->glTexture == kNone)
        return;
    glBindTexture(GL_TEXTURE_2D, t->glTexture);
    g_TextureStageDirty[g_CurrentTextureStage] = true;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The parameters above went straight to GL, so the values remembered in the record no longer
    // hold and all have to be sent again.
    t->paramsDirty = 1;
    t->samplerGeneration = kNone;

    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    t->framebuffer = fbo;
    Graphics_BindFramebuffer(fbo, __FILE__, __LINE__);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->glTexture, 0);

    if ((t->flags & kTexDepthBuffer) == kTexDepthBuffer)
    {
        GLuint depth = 0;
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        t->depthBuffer = depth;
        // A packed buffer serves both depth and stencil under one name. stencilBuffer is not set
        // in this case, so the buffer is deleted once, through depthBuffer.
        if (g_GLPackedDepthStencil)
        {
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
            if (g_GLDepthStencilAttachPoint)
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
            else
            {
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
            }
        }
        else
        {
            glRenderbufferStorage(GL_RENDERBUFFER, g_GLDepth24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16, width,
                                  height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
            // Separate stencil needs its own 8-bit buffer; without support for that, the target
            // has depth only.
            if (g_GLSeparateStencil8)
            {
                GLuint stencil = 0;
                glGenRenderbuffers(1, &stencil);
                glBindRenderbuffer(GL_RENDERBUFFER, stencil);
                glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
                t->stencilBuffer = stencil;
                ReleaseLog("StencilID: %d\n", int(stencil));
            }
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }

    // Cleared over its whole size, whatever viewport and scissor the current target has.
    GLint viewport[4], scissor[4];
    // The clear needs its own viewport and scissor box, so the current ones are saved here and put
    // back after it.
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);

    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        ReleaseLog("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", unsigned(status), int(status));
    // A target can be created while another is being drawn to, so that framebuffer is bound again.
    Graphics_BindFramebuffer(g_CurrentFramebuffer, __FILE__, __LINE__);
}

// The info array receives the padded sides, which describe the texture and not the picture passed
// in. The pixels are copied, so rgba need not outlive the call.
GLTexture* Graphics_CreateTextureFromPixels(const uint8_t* rgba, int width, int height, int* info)
{
    const int w = width > 0 ? Graphics_PadTextureSide(width) : 0, h = height > 0 ? Graphics_PadTextureSide(height) : 0;
    if (info)
    {
        info[0] = w;
        info[1] = h;
        info[2] = 32;
        info[3] = 6;
    }
    GLTexture* t = Graphics_CreateBlankTexture(width, height, 0, 0, 6);
    // A side of zero or less gives a record without an image, which is returned with nothing
    // uploaded.
    if (t->image == nullptr)
        return t;
    CopyIntoImage(t, width, height, rgba);
    Graphics_UnloadTexture(t);
    Graphics_UploadTexture(t, true, -1);
    DebugLog("finished(2)!!\n");
    return t;
}

// Changes the CPU image and uploads it only if there is no GPU copy. For a texture already on the
// GPU, Graphics_UploadTextureRegion sends the changed part. The result is true even when there was
// nothing to change.
bool Graphics_UpdateTextureImage(GLTexture* texture, int width, int height, const uint8_t* rgba)
{
    if (texture == nullptr || texture->image == nullptr || width <= 0 || height <= 0)
        return true;
    CopyIntoImage(texture, width, height, rgba);
    if (texture->glTexture == kNone)
        Graphics_UploadTexture(texture, true, -1);
    DebugLog("finished(2)!!\n");
    return true;
}

// Makes the levels from 1 down to 1 x 1, each averaged from the one above, and sends them to the
// texture bound on the active unit, so the right one must be bound. An 8 x 2 image gives 4 x 1, 2
// x 1 and 1 x 1. Odd sides round down: 5 x 3 gives 2 x 1, and the last column and row are not
// used.
void Graphics_BuildMipChain(GLTexture* texture, int width, int height, int bytesPerPixel, const uint8_t* pixels)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    auto half = [](int n) { return n >= 2 ? n / 2 : 1; };
    // Level 1 is the largest level made here, so two buffers of its size are enough for the whole
    // chain.
    const size_t bytes = size_t(half(width)) * size_t(half(height)) * 4;
    auto* a = static_cast<uint8_t*>(MEM_ALLOC(bytes));
    auto* b = static_cast<uint8_t*>(MEM_ALLOC(bytes));
    const uint8_t* previous = pixels;
    int pw = width, ph = height;
    uint8_t* out = a;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (int level = 1; pw > 1 || ph > 1; ++level)
    {
        const int nw = half(pw), nh = half(ph);
        if (pw == 1 || ph == 1)
        {
            // A one-pixel-wide or -high level halves along its only long side: pairs of neighbours.
            for (int i = 0; i < nw * nh; ++i)
                for (int c = 0; c < 4; ++c)
                    out[i * 4 + c] = uint8_t((previous[(2 * i) * 4 + c] + previous[(2 * i + 1) * 4 + c]) / 2);
        }
        else
        {
            for (int y = 0; y < nh; ++y)
            {
                const uint8_t* row0 = previous + size_t(2 * y) * size_t(pw) * 4;
                const uint8_t* row1 = row0 + size_t(pw) * 4;
                uint8_t* o = out + size_t(y) * size_t(nw) * 4;
                for (int x = 0; x < nw; ++x)
                    for (int c = 0; c < 4; ++c)
                        o[x * 4 + c] = uint8_t((row0[(2 * x) * 4 + c] + row0[(2 * x + 1) * 4 + c] +
                                                row1[(2 * x) * 4 + c] + row1[(2 * x + 1) * 4 + c]) /
                                               4);
            }
        }
        // GL copies the pixels before returning, so the two buffers can trade places: the level
        // just written becomes the source of the next.
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, out);
        previous = out;
        out = out == a ? b : a;
        pw = nw;
        ph = nh;
    }
    // The flag is set even for a 1 x 1 image, where the loop sends nothing, so NeedsUpload does
    // not keep asking for a chain.
    if (texture)
        texture->flags |= kTexHasMips;
    MEM_FREE(a);
    MEM_FREE(b);
}

// An image decoded to RGBA becomes the texture's level 0 (and its mip chain when wanted).
static uint32_t UploadDecodedImage(GLTexture* t, int w, int h, const uint8_t* pixels, int mipMode)
{
    // This has to come before the new name is bound, because the uploads below go to whatever
    // texture is bound.
    Graphics_BindWhiteTexture();
    // The decoder may have scaled the picture, so its sides replace those already in the record.
    t->width = w;
    t->height = h;
    const GLuint name = GenAndBind();
    SendLevel0(w, h, pixels);
    t->flags |= kTexFromImage;
    if (WantsMips(t, mipMode))
        Graphics_BuildMipChain(t, w, h, 4, pixels);
    t->glTexture = name;
    t->format = 6;
    return name;
}

// Returns 0 on failure without touching glTexture, and Graphics_UploadTexture then stops.
uint32_t LoadTextureFromPNG(GLTexture* t, int mipMode)
{
    int w = 0, h = 0;
    uint8_t* pixels = DecodePNG(t->sourceData, t->sourceSize, &w, &h, (t->flags & kTexNeverScale) == 0);
    if (pixels == nullptr)
    {
        FreeDecodedPNG();
        ReleaseLog("LoadTextureFromPNG :: a PNG error occured");
        return 0;
    }
    const uint32_t name = UploadDecodedImage(t, w, h, pixels, mipMode);
    // Must wait until the upload and the mip chain have read the pixels.
    FreeDecodedPNG();
    return name;
}

// Follows the same path as the PNG loader, but the decoded buffer is released through its own
// pointer, and a failed decode leaves none to release.
uint32_t LoadTextureFromQOIF(GLTexture* t, int mipMode)
{
    int w = 0, h = 0;
    uint8_t* pixels = DecodeQOI(t->sourceData, t->sourceSize, &w, &h);
    if (pixels == nullptr)
    {
        ReleaseLog("LoadTextureFromQOIF :: a QOIF error occured");
        return 0;
    }
    const uint32_t name = UploadDecodedImage(t, w, h, pixels, mipMode);
    FreeDecodedQOI(pixels);
    return name;
}

// Makes a new GL texture from whatever source the record has. It overwrites glTexture, so existing
// GPU objects have to be unloaded first. Unusable data returns early and leaves glTexture as it
// was, which is how Graphics_SetTexture notices the failure.
void Graphics_UploadTexture(GLTexture* t, bool bindWhiteFirst, int mipMode)
{
    if (t == nullptr)
        return;
    // The white texture is what the bind would put first; it needs no bind of itself.
    if (bindWhiteFirst && t != g_WhiteTexture)
        Graphics_BindWhiteTexture();
    switch (KindOf(t))
    {
    case ImageKind::Raw:
    {
        int w, h;
        bool sixteen;
        if (!RawInfo(t, &w, &h, &sixteen))
        {
            ReleaseLog("FAILED: raw texture data shorter than its pixels. %d bytes\n", t->sourceSize);
            return;
        }
        t->width = w;
        t->height = h;
        t->glTexture = GenAndBind();
        if (sixteen)
        {
            t->format = 11;
            // Rows have 2 bytes per pixel: at width 3 a row is 6 bytes, and an alignment of 4
            // would make GL step 8. The usual 4 is put back afterwards.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, t->sourceData + 16);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        }
        else
        {
            t->format = 6;
            SendLevel0(w, h, t->sourceData + 16);
            // Allows NeedsUpload to ask for mips in mode 1. The 16-bit branch builds no chain and
            // leaves the flag alone, so mode 1 does not upload it again.
            t->flags |= kTexFromImage;
            if (WantsMips(t, mipMode))
                Graphics_BuildMipChain(t, w, h, 4, t->sourceData + 16);
        }
        break;
    }
    case ImageKind::PNG:
        DebugLog("Texture #3 %d,%d\n", t->width, t->height);
        if (LoadTextureFromPNG(t, mipMode) == 0)
            return;
        break;
    case ImageKind::QOI:
        DebugLog("Texture #3-QOI %d,%d\n", t->width, t->height);
        if (LoadTextureFromQOIF(t, mipMode) == 0)
            return;
        break;
    case ImageKind::PVR:
        // Recognised and sized, never decoded here: the texture stays empty.
        t->height = int32_t(Read32(t->sourceData + 4));
        t->width = int32_t(Read32(t->sourceData + 8));
        t->format = 6;
        t->glTexture = GenAndBind();
        break;
    case ImageKind::Unknown:
        ReleaseLog("FAILED: Unknown texture format. %08x\n", t->sourceSize >= 4 ? Read32(t->sourceData) : 0u);
        return;
    case ImageKind::None:
        DebugLog("Texture #1 %d,%d\n", t->width, t->height);
        if (t->image != nullptr)
        {
            DebugLog("Texture #2 %d,%d\n", t->width, t->height);
            t->glTexture = GenAndBind();
            SendLevel0(t->width, t->height, t->image);
            t->flags |= kTexFromImage;
            if (WantsMips(t, mipMode))
                Graphics_BuildMipChain(t, t->width, t->height, 4, t->image);
        }
        else
        {
            // A render target after an unload comes back empty.
            t->glTexture = GenAndBind();
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            // The unload deleted the framebuffer along with the texture, so it has to be made
            // again too.
            CreateTexture(t, t->width, t->height);
        }
        break;
    }
    // The flag pairs one unpacked log entry with one flushed entry, written when the texture is
    // unloaded or freed.
    if ((t->flags & kTexUnpacked) == 0)
    {
        t->flags |= kTexUnpacked;
        if (g_TextureDebugLevel != 0)
            Texture_LogUnpacked(t);
    }
    if (!IsPow2(t->width) || !IsPow2(t->height))
        t->flags |= kTexNotPow2;
    // The new GL object has GL's default parameters, so none of the remembered values apply to it.
    t->paramsDirty = 1;
    t->samplerGeneration = kNone;
}

// Shows a texture on a stage, or the white texture for null, and makes that stage active if a bind
// is needed. A stage that already shows the texture and is not dirty returns at once. A failed
// upload shows the white texture, while a texture being drawn into leaves the stage's binding as
// it was.
void Graphics_SetTexture(int stage, GLTexture* texture)
{
    if (stage < 0 || stage > 7 || !g_GraphicsInitialised)
        return;
    GLTexture* t = texture ? texture : g_WhiteTexture;
    if (!g_TextureForceRebind && !g_TextureStageDirty[stage] && t != nullptr && g_TextureStages[stage] == t &&
        t->glTexture != kNone)
        return;
    // Uploads and binds act on the active unit, so the switch has to come before both.
    if (stage != g_CurrentTextureStage)
    {
        glActiveTexture(GLenum(GL_TEXTURE0 + stage));
        g_CurrentTextureStage = stage;
    }
    if (texture == nullptr || texture == g_WhiteTexture)
    {
        if (g_WhiteTexture == nullptr)
        {
            // Before the white texture exists (while it is being made) the stage shows nothing.
            glBindTexture(GL_TEXTURE_2D, 0);
            g_TextureStages[stage] = nullptr;
            g_TextureStageDirty[stage] = false;
            return;
        }
        // Passing false keeps the upload from binding the white texture first, which would lead
        // straight back here.
        if (g_WhiteTexture->glTexture == kNone)
            Graphics_UploadTexture(g_WhiteTexture, false, -1);
        ++g_FrameTextureSwaps;
        glBindTexture(GL_TEXTURE_2D, g_WhiteTexture->glTexture);
        g_TextureStages[stage] = g_WhiteTexture;
        g_TextureStageDirty[stage] = false;
        Graphics_ApplySamplerState(stage, g_WhiteTexture);
        return;
    }
    if (Graphics_IsCurrentTarget(texture))
    {
        ReleaseLog("Trying to set texture that is also bound as surface - bailing...\n");
        return;
    }
    // The GPU copy may have been built for another mip mode, in which case it is made again with
    // or without its chain.
    const int mode = GetAppliedSamplerState(stage, SS_MIPENABLE);
    if (NeedsUpload(texture, mode))
    {
        Graphics_UnloadTexture(texture);
        Graphics_UploadTexture(texture, true, mode);
        if (texture->glTexture == kNone)
        {
            // Nothing could be made of it: the stage shows the white texture until the next try.
            Graphics_BindWhiteTexture();
            return;
        }
    }
    ++g_FrameTextureSwaps;
    glBindTexture(GL_TEXTURE_2D, texture->glTexture);
    g_TextureStages[stage] = texture;
    // Must be cleared before the next call, because Graphics_ApplySamplerState ignores a dirty
    // stage.
    g_TextureStageDirty[stage] = false;
    Graphics_ApplySamplerState(stage, texture);
}

// Does the upload ahead of the bind, going by the mip mode requested for stage 0.
// Graphics_SetTexture still has to be called to show the texture.
void Graphics_PrepareTexture(GLTexture* texture)
{
    if (texture == nullptr || Graphics_IsCurrentTarget(texture))
        return;
    const int mode = GetSamplerState(0, SS_MIPENABLE);
    if (NeedsUpload(texture, mode))
    {
        Graphics_UnloadTexture(texture);
        Graphics_UploadTexture(texture, true, mode);
    }
}

// Works on the current stage. While no white texture exists, the stage gets GL texture 0.
void Graphics_BindWhiteTexture()
{
    Graphics_SetTexture(g_CurrentTextureStage, nullptr);
}

void Graphics_SelectTextureStage(int stage)
{
    if (stage < 0 || stage > 7)
        return;
    if (stage != g_CurrentTextureStage)
    {
        glActiveTexture(GLenum(GL_TEXTURE0 + stage));
        g_CurrentTextureStage = stage;
    }
    // Graphics_ApplySamplerState passes over stages that are not active, so changes made in the
    // meantime are sent now.
    if (g_TextureStages[stage] != nullptr)
        Graphics_ApplySamplerState(stage, g_TextureStages[stage]);
}

// A sampler parameter goes to GL when it differs from what the texture last took, or when all are due.
static void SendSamplerParam(bool all, GLenum name, GLint value, int32_t& taken)
{
    if (all || value != taken)
    {
        glTexParameteri(GL_TEXTURE_2D, name, value);
        taken = value;
    }
}

static void SendSamplerParam(bool all, GLenum name, float value, float& taken)
{
    if (all || value != taken)
    {
        glTexParameterf(GL_TEXTURE_2D, name, value);
        taken = value;
    }
}

// GL keeps these parameters in the texture object, so the record remembers what it last took and
// only differences are sent. If its generation equals g_SamplerGeneration, the function returns
// before comparing anything.
void Graphics_ApplySamplerState(int stage, GLTexture* texture)
{
    if (stage < 0 || stage > 7)
        return;
    GLTexture* t = texture ? texture : g_WhiteTexture;
    // Parameters go to the texture GL has bound on the active unit; a stage whose binding is stale
    // gets them when it is bound again.
    if (t == nullptr || t->glTexture == kNone || g_TextureStageDirty[stage] || stage != g_CurrentTextureStage ||
        g_TextureStages[stage] != t)
        return;
    if (t->samplerGeneration == g_SamplerGeneration)
        return;
    const int32_t* s = g_StageSamplerStates[stage];
    const bool all = t->paramsDirty != 0;

    SendSamplerParam(all, GL_TEXTURE_MAG_FILTER, s[SS_MAGFILTER] == 1 ? GL_LINEAR : GL_NEAREST, t->magFilter);

    // A mipmap filter may only be used where the levels exist, because GL treats a texture without
    // the levels its filter needs as incomplete.
    if (t != g_WhiteTexture && (t->flags & kTexHasMips) != 0)
    {
        static const GLint kMinWithMips[3][3] = {
            {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR}};
        auto clamp3 = [](int32_t v) { return v < 0 ? 0 : (v > 2 ? 2 : v); };
        const int32_t mip = s[SS_MIPFILTER];
        // The row is the mip filter and the column the min filter, each clamped to 0 to 2. Mip 0
        // with min 1 gives GL_LINEAR_MIPMAP_NEAREST, and mip 2 with min 0 gives
        // GL_NEAREST_MIPMAP_LINEAR.
        const GLint min = kMinWithMips[clamp3(mip)][clamp3(s[SS_MINFILTER])];
        if (all || min != t->minFilter || mip != t->mipFilter)
        {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
            t->minFilter = min;
            t->mipFilter = mip;
        }
        // The state array holds integers that carry the bits of a float: 1.0f is stored as
        // 0x3F800000. A numeric conversion would turn that into a huge value.
        SendSamplerParam(all, GL_TEXTURE_LOD_BIAS, std::bit_cast<float>(s[SS_MIPBIAS]), t->lodBias);
        if (g_GLAnisotropic)
        {
            // Only mip filter 2 uses anisotropy, capped at the device limit: 16 asked with a limit
            // of 8 gives 8. The 1 in other cases undoes a higher value sent earlier.
            int32_t aniso = 1;
            if (mip == 2)
                aniso = s[SS_MAXANISO] < g_GLMaxAnisotropy ? s[SS_MAXANISO] : g_GLMaxAnisotropy;
            if (all || aniso != t->maxAnisotropy)
            {
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(aniso));
                t->maxAnisotropy = aniso;
            }
        }
        SendSamplerParam(all, GL_TEXTURE_MIN_LOD, std::bit_cast<float>(s[SS_MINMIP]), t->minLod);
        SendSamplerParam(all, GL_TEXTURE_MAX_LOD, std::bit_cast<float>(s[SS_MAXMIP]), t->maxLod);
    }
    else
        SendSamplerParam(all, GL_TEXTURE_MIN_FILTER, s[SS_MINFILTER] == 1 ? GL_LINEAR : GL_NEAREST,
                         t->minFilter);

    SendSamplerParam(all, GL_TEXTURE_WRAP_S, s[SS_ADDRESSU] == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT, t->wrapU);
    SendSamplerParam(all, GL_TEXTURE_WRAP_T, s[SS_ADDRESSV] == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT, t->wrapV);
    t->paramsDirty = 0;
    t->samplerGeneration = g_SamplerGeneration;
}

// Drops the GPU copy but keeps the record, its source data and its CPU image, so a later use can
// upload it again. What was drawn into a render target is lost.
void Graphics_UnloadTexture(GLTexture* t)
{
    if (t == nullptr)
        return;
    if (t->flags & kTexUnpacked)
    {
        t->flags &= ~kTexUnpacked;
        if (g_TextureDebugLevel != 0)
            Texture_LogFlushed(t);
    }
    t->flags &= ~kTexHasMips;
    // Stages remember the record, not the GL name, so a texture rebuilt under a new name would
    // otherwise pass for one already bound.
    if (t->glTexture != kNone)
        ForgetOnStages(t);
    DeleteGPUObjects(t);
    t->paramsDirty = 1;
    t->samplerGeneration = kNone;
}

// Frees the record, its GPU objects and its image; sourceData is not freed here. The batch, the
// stages and g_WhiteTexture are cleared if they point to it, but other holders must drop their
// pointers themselves.
void Graphics_FreeTexture(GLTexture* t)
{
    if (t == nullptr)
        return;
    if (g_Batch.texture == t)
        g_Batch.texture = nullptr;
    ForgetOnStages(t);
    if (t->flags & kTexUnpacked)
    {
        t->flags &= ~kTexUnpacked;
        if (g_TextureDebugLevel != 0)
            Texture_LogFlushed(t);
    }
    DeleteGPUObjects(t);
    MEM_FREE(t->imageAllocation);
    t->imageAllocation = t->image = nullptr;
    Unlink(t);
    if (t == g_WhiteTexture)
        g_WhiteTexture = nullptr;
    MEM_FREE(t);
}

void Graphics_UnloadAllTextures(bool flag)
{
    // Unloading leaves the list alone, so t->next can still be read after the call.
    for (GLTexture* t = s_AllTextures; t; t = t->next)
        Graphics_UnloadTexture(t);
}

void Graphics_CreateWhiteTexture()
{
    if (g_WhiteTexture != nullptr)
        return;
    GLTexture* t = Graphics_CreateBlankTexture(16, 16, 1, 0, 6);
    // 255 in all four channels is opaque white, so a colour multiplied by this texture stays the
    // same.
    if (t->image != nullptr)
        memset(t->image, 255, size_t(t->width) * size_t(t->height) * 4);
    // Assigned before the upload so that Graphics_UploadTexture recognises the white texture and
    // does not try to bind it first.
    g_WhiteTexture = t;
    Graphics_UnloadTexture(t);
    Graphics_UploadTexture(t, true, -1);
    DebugLog("finished(2)!!\n");
}

void Graphics_RecreateWhiteTexture()
{
    Graphics_FreeWhiteTexture();
    Graphics_CreateWhiteTexture();
}

void Graphics_FreeWhiteTexture()
{
    Graphics_FreeTexture(g_WhiteTexture);
    g_WhiteTexture = nullptr;
}

// Sends a rectangle of the CPU image to level 0 of the GPU copy. False means there is no CPU
// image. With no GPU copy it returns true, because the next upload sends the whole image.
bool Graphics_UploadTextureRegion(GLTexture* t, int x, int y, int width, int height)
{
    if (t == nullptr || t->image == nullptr)
        return false;
    if (t->glTexture == kNone)
        return true;
    // Clips the rectangle to the texture: x = -4 with width 10 on a 64-wide texture gives x0 = 0,
    // right = 6 and w = 6. The sums use 64 bits so that a large x plus width cannot overflow.
    const int x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    if (x0 >= t->width || y0 >= t->height || int64_t(x) + width < 0 || int64_t(y) + height < 0)
        return true;
    const int64_t right = int64_t(x) + width < t->width ? int64_t(x) + width : t->width;
    const int64_t bottom = int64_t(y) + height < t->height ? int64_t(y) + height : t->height;
    const int w = int(right - x0), h = int(bottom - y0);
    if (w <= 0 || h <= 0)
        return true;
    // Rows of the image lie t->width pixels apart, but the upload below reads rows of w pixels one
    // after another, so the region is packed first.
    auto* block = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(size_t(w) * size_t(h) * 4));
    for (int r = 0; r < h; ++r)
        memcpy(block + size_t(r) * size_t(w) * 4, t->image + (size_t(y0 + r) * size_t(t->width) + size_t(x0)) * 4,
               size_t(w) * 4);
    Graphics_BindWhiteTexture();
    glBindTexture(GL_TEXTURE_2D, t->glTexture);
    // GL now has this texture bound while the stage record does not say so, and the flag makes the
    // next set bind again.
    g_TextureStageDirty[g_CurrentTextureStage] = true;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, block);
    MEM_FREE(block);
    return true;
}

// Returns RGBA pixels, or null if there are none to give. A set freePNG or freeQOI tells the
// caller to release the decoded buffer with FreeDecodedPNG or FreeDecodedQOI. If neither is set,
// the pointer leads into the texture's own image or its source data and must not be freed.
uint8_t* Graphics_GetTextureImage(GLTexture* t, bool* freePNG, bool* freeQOI)
{
    if (freePNG)
        *freePNG = false;
    if (freeQOI)
        *freeQOI = false;
    if (t == nullptr)
        return nullptr;
    switch (KindOf(t))
    {
    case ImageKind::None: return t->image;
    case ImageKind::Raw:
    {
        int w, h;
        bool sixteen;
        if (!RawInfo(t, &w, &h, &sixteen) || sixteen)
            return nullptr;
        // Points past the header into the source data itself, so writing through it would change
        // what later uploads read.
        return const_cast<uint8_t*>(t->sourceData + 16);
    }
    case ImageKind::PNG:
    {
        int w, h;
        uint8_t* pixels = DecodePNG(t->sourceData, t->sourceSize, &w, &h, false);
        if (pixels == nullptr)
        {
            FreeDecodedPNG();
            return nullptr;
        }
        if (freePNG)
            *freePNG = true;
        return pixels;
    }
    case ImageKind::QOI:
    {
        int w, h;
        uint8_t* pixels = DecodeQOI(t->sourceData, t->sourceSize, &w, &h);
        if (pixels != nullptr && freeQOI)
            *freeQOI = true;
        return pixels;
    }
    case ImageKind::PVR: return nullptr;
    case ImageKind::Unknown: break;
    }
    ReleaseLog("FAILED\n");
    return nullptr;
}

int Graphics_GetMaxTextureSize()
{
    return g_GLMaxTextureSize;
}
