#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "Platform/MemoryManager.h"

GLTexture* g_WhiteTexture = nullptr;
GLTexture* g_TextureStages[8] = {};
bool g_TextureStageDirty[8] = {};
int32_t g_CurrentTextureStage = 0;
int32_t g_RenderTargetOrientation = 1;
uint32_t g_CurrentFramebuffer = 0;
float g_TextureGlobalScale = 1.0f;
int32_t g_FrameTextureSwaps = 0;

static GLTexture* g_AllTextures = nullptr;

static GLTexture* NewRecord(int width, int height, int format)
{
    GLTexture* t = static_cast<GLTexture*>(MEM_ALLOC(sizeof(GLTexture)));
    t->format = format;
    t->width = width;
    t->height = height;
    t->textureId = -1;
    t->glTexture = ~0u;
    t->framebuffer = ~0u;
    t->next = g_AllTextures;
    g_AllTextures = t;
    return t;
}

static void Upload(GLTexture* t, const uint8_t* rgba)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0 + g_CurrentTextureStage);
    glBindTexture(GL_TEXTURE_2D, name);
    g_TextureStageDirty[g_CurrentTextureStage] = true;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    t->glTexture = name;
}

GLTexture* Graphics_CreateBlankTexture(int width, int height, int mipLevels, int flags, int format)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    GLTexture* t = NewRecord(width, height, format);
    t->mipLevels = mipLevels;
    t->flags = (flags & 4) ? 0x09u : 0u;
    Upload(t, nullptr);
    if (flags & 2)
    {
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->glTexture, 0);
        bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, g_CurrentFramebuffer);
        t->framebuffer = fbo;
        if (!complete)
        {
            Graphics_FreeTexture(t);
            return nullptr;
        }
    }
    return t;
}

GLTexture* Graphics_CreateTextureFromPixels(const uint8_t* rgba, int width, int height, int* info)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return nullptr;
    GLTexture* t = NewRecord(width, height, 6);
    size_t bytes = size_t(width) * size_t(height) * 4;
    t->image = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(bytes));
    memcpy(t->image, rgba, bytes);
    Upload(t, rgba);
    if (info)
    {
        info[0] = width;
        info[1] = height;
    }
    return t;
}

void Graphics_FreeTexture(GLTexture* texture)
{
    if (texture == nullptr)
        return;
    for (GLTexture** p = &g_AllTextures; *p; p = &(*p)->next)
    {
        if (*p == texture)
        {
            *p = texture->next;
            break;
        }
    }
    for (int i = 0; i < 8; ++i)
    {
        if (g_TextureStages[i] == texture)
        {
            g_TextureStages[i] = nullptr;
            g_TextureStageDirty[i] = true;
        }
    }
    if (texture->framebuffer != ~0u)
        glDeleteFramebuffers(1, &texture->framebuffer);
    if (texture->glTexture != ~0u)
        glDeleteTextures(1, &texture->glTexture);
    MEM_FREE(texture->image);
    MEM_FREE(texture);
}

void Graphics_SetTexture(int stage, GLTexture* texture)
{
    if (stage < 0 || stage > 7)
        return;
    GLTexture* t = texture ? texture : g_WhiteTexture;
    g_CurrentTextureStage = stage;
    glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, (t && t->glTexture != ~0u) ? t->glTexture : 0);
    if (g_TextureStages[stage] != texture)
        ++g_FrameTextureSwaps;
    g_TextureStages[stage] = texture;
    g_TextureStageDirty[stage] = false;
}

void Graphics_BindWhiteTexture()
{
    Graphics_SetTexture(g_CurrentTextureStage, nullptr);
}

void Graphics_CreateWhiteTexture()
{
    if (g_WhiteTexture)
        return;
    uint8_t white[16 * 16 * 4];
    memset(white, 255, sizeof(white));
    g_WhiteTexture = Graphics_CreateTextureFromPixels(white, 16, 16, nullptr);
    if (g_WhiteTexture)
        g_WhiteTexture->mipLevels = 1;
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

uint8_t* Graphics_GetTextureImage(GLTexture* texture, bool* freePNG, bool* freeQOI)
{
    if (freePNG)
        *freePNG = false;
    if (freeQOI)
        *freeQOI = false;
    return texture ? texture->image : nullptr;
}

void Graphics_BindFramebuffer(uint32_t framebuffer, const char* file, int line)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}
