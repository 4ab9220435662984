// The framebuffer target stack: drawing goes to the window or into a render-target texture, with
// up to three more textures attached to the current target as extra colour outputs.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

// The entry at g_TargetStackDepth describes the current target. Entry 0 starts out as the window.
TargetStackEntry g_TargetStack[kTargetStackSize];
int32_t g_TargetStackDepth = 0;
// Becomes -1 when a render-target texture is bound, and returns to 1 only when the stack is popped
// back to depth 0.
int32_t g_RenderTargetOrientation = 1;
uint32_t g_CurrentFramebuffer = 0;
int32_t g_TargetWidth = 0, g_TargetHeight = 0;
int32_t g_ColourSlotCount = 1;

static bool s_initialised = false;
static GLint s_windowDrawBuffer = GL_BACK;

// Runs once, on first use, so the GL context and the window size have to be ready by then.
static void InitTargetStack()
{
    if (s_initialised)
        return;
    s_initialised = true;
    g_TargetStackDepth = 0;
    memset(&g_TargetStack[0], 0, sizeof(g_TargetStack[0]));
    g_TargetStack[0].width = g_WindowWidth;
    g_TargetStack[0].height = g_WindowHeight;
    g_TargetWidth = g_WindowWidth;
    g_TargetHeight = g_WindowHeight;
    GLint slots = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &slots);
    // Kept within 1 to 4 to fit an entry's slots: a driver that reports 8 gives 4, and one that
    // reports 0 gives 1.
    g_ColourSlotCount = slots <= 0 ? 1 : (slots > 4 ? 4 : slots);
    glGetIntegerv(GL_DRAW_BUFFER, &s_windowDrawBuffer);
}

// Works on the framebuffer bound in GL at this moment, so it must run before another one is bound.
// Slot 0 is left alone, as it is the target texture itself.
static void DetachSlots(TargetStackEntry& entry, bool clearWords)
{
    for (int s = 1; s < 4; ++s)
        if (entry.slots[s] != 0)
        {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + s), GL_TEXTURE_2D, 0, 0);
            if (clearWords)
                entry.slots[s] = 0;
        }
}

void Graphics_BindFramebuffer(uint32_t framebuffer, const char* file, int line)
{
    if (framebuffer == ~0u)
        ReleaseLog("File: %s\n, Line: %d\n\n", file ? file : "", line);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

// Copies the top entry, so the new level keeps drawing to the same target until another is set. On
// false the depth is unchanged, and no matching pop is due.
bool Graphics_PushTarget()
{
    InitTargetStack();
    if (g_TargetStackDepth >= kTargetStackSize - 1)
        return false;
    ++g_TargetStackDepth;
    g_TargetStack[g_TargetStackDepth] = g_TargetStack[g_TargetStackDepth - 1];
    return true;
}

void Graphics_ApplyDrawBuffers()
{
    InitTargetStack();
    const TargetStackEntry& entry = g_TargetStack[g_TargetStackDepth];
    if (entry.framebuffer == 0)
    {
        glDrawBuffer(GLenum(s_windowDrawBuffer));
        return;
    }
    // Empty slots are left out: with slots 1 and 3 filled, the list holds attachments 0, 1 and 3,
    // and n is 3.
    GLenum list[4];
    int n = 0;
    list[n++] = GL_COLOR_ATTACHMENT0;
    for (int s = 1; s < g_ColourSlotCount; ++s)
        if (entry.slots[s] != 0)
            list[n++] = GLenum(GL_COLOR_ATTACHMENT0 + s);
    glDrawBuffers(n, list);
}

// Replaces the target of the current level; it does not add a level.
void Graphics_BindTargetFramebuffer(uint32_t framebuffer, int width, int height)
{
    InitTargetStack();
    TargetStackEntry& entry = g_TargetStack[g_TargetStackDepth];
    // The extra textures hang on the old framebuffer, so they are detached while it is still
    // bound.
    if (entry.framebuffer != 0)
        DetachSlots(entry, true);
    Graphics_BindFramebuffer(framebuffer, __FILE__, __LINE__);
    entry.framebuffer = framebuffer;
    entry.width = width;
    entry.height = height;
    g_CurrentFramebuffer = framebuffer;
    g_TargetWidth = width;
    g_TargetHeight = height;
    Graphics_ApplyDrawBuffers();
}

// Slot 0 switches to the texture's own framebuffer. Higher slots attach to the framebuffer already
// current, so slot 0 has to be set first; while the window is current they change nothing and
// still return true.
bool Graphics_SetRenderTarget(int slot, GLTexture* texture)
{
    // Batched geometry belongs to the old target and has to be drawn before the switch.
    Graphics_Flush();
    InitTargetStack();
    if (slot < 0 || slot >= g_ColourSlotCount || texture == nullptr)
        return false;
    // An unloaded texture needs its GL objects back first. For a render target the upload also
    // makes the framebuffer used below.
    if (texture->glTexture == ~0u)
    {
        Graphics_UnloadTexture(texture);
        Graphics_UploadTexture(texture, true, -1);
    }
    TargetStackEntry& entry = g_TargetStack[g_TargetStackDepth];
    if (slot > 0)
    {
        if (entry.framebuffer != 0)
        {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + slot), GL_TEXTURE_2D,
                                   texture->glTexture, 0);
            entry.slots[slot] = texture->glTexture;
            Graphics_ApplyDrawBuffers();
        }
        return true;
    }
    if (texture->framebuffer != 0)
    {
        Graphics_BindTargetFramebuffer(texture->framebuffer, texture->width, texture->height);
        g_RenderTargetOrientation = -1;
    }
    return true;
}

// Copies the framebuffer and size of the level below back into the globals. At depth 0 nothing
// lies below, so it returns false.
bool Graphics_PopTarget()
{
    Graphics_Flush();
    InitTargetStack();
    if (g_TargetStackDepth == 0)
        return false;
    TargetStackEntry& top = g_TargetStack[g_TargetStackDepth];
    if (top.framebuffer != 0)
        DetachSlots(top, false);
    const TargetStackEntry& previous = g_TargetStack[g_TargetStackDepth - 1];
    Graphics_BindFramebuffer(previous.framebuffer, __FILE__, __LINE__);
    g_CurrentFramebuffer = previous.framebuffer;
    g_TargetWidth = previous.width;
    g_TargetHeight = previous.height;
    --g_TargetStackDepth;
    if (g_TargetStackDepth == 0)
        g_RenderTargetOrientation = 1;
    return true;
}

// Lets callers avoid sampling a texture that is being drawn into, which GL leaves undefined. The
// values 0 and ~0u are ruled out first, because 0 would match the window's framebuffer or an empty
// slot.
bool Graphics_IsCurrentTarget(const GLTexture* texture)
{
    if (texture == nullptr)
        return false;
    if (texture->framebuffer != 0 && texture->framebuffer != ~0u && texture->framebuffer == g_CurrentFramebuffer)
        return true;
    if (!s_initialised || texture->glTexture == 0 || texture->glTexture == ~0u)
        return false;
    const TargetStackEntry& entry = g_TargetStack[g_TargetStackDepth];
    if (entry.framebuffer == 0)
        return false;
    for (int s = 1; s < 4; ++s)
        if (entry.slots[s] == texture->glTexture)
            return true;
    return false;
}
