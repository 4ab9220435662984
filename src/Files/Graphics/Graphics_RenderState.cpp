#include "Files/Graphics/Graphics_RenderState.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

// stand-in: the defaults and the few GL effects that clearing and plain drawing need (depth test and
// writes, blending with the normal blend factors, colour mask, stencil test); the rest is stored only.
static const int32_t kDefaults[36] = {0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, 0,
                                      0, 0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, -1, -1, 0, 5, 6};

CRenderStateManager g_RenderStateManager;

void InitRenderState()
{
    CRenderStateManager& m = g_RenderStateManager;
    for (int i = 0; i < 36; ++i)
        m.sent[i] = m.current[i] = kDefaults[i];
    m.renderDirty = (uint64_t(1) << 36) - 1;
    m.anythingDirty = m.renderDirty;
}

void SetRenderState(int index, int32_t value)
{
    CRenderStateManager& m = g_RenderStateManager;
    if (index < 0 || index > 35 || m.current[index] == value)
        return;
    if (value != m.sent[index])
        m.renderDirty |= uint64_t(1) << index;
    else
        m.renderDirty &= ~(uint64_t(1) << index);
    m.current[index] = value;
    m.anythingDirty = m.renderDirty;
}

int32_t GetRenderState(int index)
{
    return (index < 0 || index > 35) ? 0 : g_RenderStateManager.current[index];
}

void PushGPUState()
{
    CRenderStateManager& m = g_RenderStateManager;
    if (m.depth >= 31)
        return;
    for (int i = 0; i < 36; ++i)
        m.stack[m.depth][i] = m.current[i];
    ++m.depth;
}

void PopGPUState()
{
    CRenderStateManager& m = g_RenderStateManager;
    if (m.depth <= 0)
        return;
    --m.depth;
    for (int i = 0; i < 36; ++i)
        SetRenderState(i, m.stack[m.depth][i]);
}

static void SendState(int index, int32_t v)
{
    switch (index)
    {
    case 1: v ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST); break;
    case 4: glDepthMask(v ? GL_TRUE : GL_FALSE); break;
    case 12:
        v ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case 24: glColorMask((v & 1) != 0, (v & 2) != 0, (v & 4) != 0, (v & 8) != 0); break;
    case 25: v ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST); break;
    case 32: glStencilMask(uint32_t(v)); break;
    default: break;
    }
}

void ApplyRenderState()
{
    CRenderStateManager& m = g_RenderStateManager;
    if (m.anythingDirty == 0)
        return;
    for (int i = 0; i < 36; ++i)
    {
        if (m.renderDirty & (uint64_t(1) << i))
        {
            SendState(i, m.current[i]);
            m.sent[i] = m.current[i];
        }
    }
    m.renderDirty = 0;
    m.anythingDirty = 0;
}
