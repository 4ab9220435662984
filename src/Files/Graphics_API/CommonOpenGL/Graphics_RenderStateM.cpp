/*
 * Turns numbered render-state and sampler changes into OpenGL calls, and keeps the values that
 * have no call here as plain data. A state change enters one switch, where small tables translate
 * its number to a GL constant. Where one GL call takes several states at once, file-level copies
 * hold the other arguments, so changing one state resends the whole group. Sampler changes are
 * stored per stage and handed to the texture layer, while lights are only written into a shared
 * environment. The GL calls act on the current context, so state changes need one on the calling
 * thread.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <bit>
#include <cstring>

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

BackendShaderState g_BackendShaderState = {false, 0, false, {0, 0, 0, 1}, 0.0f, 1.0f, false, 0};
// Before any definition: black ambient, slot 0 red (alpha 0), nothing enabled.
LightEnvironment g_Lights = {{0, 0, 0, 1}, {{0, {1, 0, 0, 0}, {0, 0, 0, 0}, 0.0f}}, 0, 0, 0, 0};
// Indexed by stage, then by sampler state 0-8.
int32_t g_StageSamplerStates[8][9];
uint32_t g_SamplerGeneration = 0;

// Blend factors as the back end last applied them: source and destination, colour and alpha.
static GLenum g_BlendFactors[4] = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
// These four start at OpenGL's own initial values, so the first change to one of them sends
// correct values for the rest.
static GLenum g_StencilOps[3] = {GL_KEEP, GL_KEEP, GL_KEEP}; // fail, depth fail, pass
static GLenum g_StencilFunc = GL_ALWAYS;
static GLint g_StencilRef = 0;
static GLuint g_StencilReadMask = ~0u;

static GLenum ColourBlendFactor(int32_t v)
{
    static const GLenum table[12] = {GL_ZERO,
                                     GL_ZERO,
                                     GL_ONE,
                                     GL_SRC_COLOR,
                                     GL_ONE_MINUS_SRC_COLOR,
                                     GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA,
                                     GL_DST_ALPHA,
                                     GL_ONE_MINUS_DST_ALPHA,
                                     GL_DST_COLOR,
                                     GL_ONE_MINUS_DST_COLOR,
                                     GL_SRC_ALPHA_SATURATE};
    // The range check keeps a bad value from reading past the table; such a value becomes GL_ZERO.
    return (v >= 0 && v < 12) ? table[v] : GL_ZERO;
}

static GLenum AlphaBlendFactor(int32_t v)
{
    // Same numbering as the colour table, but the colour factors become their alpha counterparts:
    // 3 gives GL_SRC_ALPHA here and GL_SRC_COLOR there.
    static const GLenum table[12] = {GL_ZERO,
                                     GL_ZERO,
                                     GL_ONE,
                                     GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA,
                                     GL_SRC_ALPHA,
                                     GL_ONE_MINUS_SRC_ALPHA,
                                     GL_DST_ALPHA,
                                     GL_ONE_MINUS_DST_ALPHA,
                                     GL_DST_ALPHA,
                                     GL_ONE_MINUS_DST_ALPHA,
                                     GL_SRC_ALPHA_SATURATE};
    return (v >= 0 && v < 12) ? table[v] : GL_ZERO;
}

static GLenum Comparison(int32_t v)
{
    static const GLenum table[8] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL};
    // Entry 0 is only padding so that values 1-7 index directly; 0 and out-of-range values give
    // GL_ALWAYS.
    return (v >= 1 && v <= 7) ? table[v] : GL_ALWAYS;
}

static GLenum StencilOp(int32_t v)
{
    static const GLenum table[9] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR, GL_DECR};
    return (v >= 1 && v <= 8) ? table[v] : GL_KEEP;
}

static void ApplyCull(int32_t mode)
{
    // Stored before the early return, so that a later reapply also repeats a mode that turns
    // culling off.
    g_BackendShaderState.cullMode = mode;
    if (mode != 1 && mode != 2)
    {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    const bool window = g_RenderTargetOrientation == 1;
    // The winding flips with the target's orientation. Mode 1 gives counter-clockwise front faces
    // when the orientation is 1 and clockwise otherwise; mode 2 gives the reverse.
    const bool ccw = (mode == 1) == window;
    glFrontFace(ccw ? GL_CCW : GL_CW);
}

// Needed after g_RenderTargetOrientation changes, because the winding was worked out from its
// value at the time of the last call.
void Graphics_ReapplyCullMode()
{
    ApplyCull(g_BackendShaderState.cullMode);
}

void Graphics_ApplyRenderState(int index, int32_t value)
{
    BackendShaderState& s = g_BackendShaderState;
    switch (index)
    {
    case RS_ZENABLE: value ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST); break;
    case RS_ZWRITEENABLE: glDepthMask(value ? GL_TRUE : GL_FALSE); break;
    case RS_ALPHATESTENABLE: s.alphaTestEnabled = value != 0; break;
    case RS_SRCBLEND:
    case RS_DESTBLEND:
    case RS_SRCBLENDALPHA:
    case RS_DESTBLENDALPHA:
        if (index == RS_SRCBLEND)
            g_BlendFactors[0] = ColourBlendFactor(value);
        else if (index == RS_DESTBLEND)
            g_BlendFactors[1] = ColourBlendFactor(value);
        else if (index == RS_SRCBLENDALPHA)
            g_BlendFactors[2] = AlphaBlendFactor(value);
        else
            g_BlendFactors[3] = AlphaBlendFactor(value);
        // OpenGL takes all four factors together, so the three that did not change come from the
        // stored copy.
        glBlendFuncSeparate(g_BlendFactors[0], g_BlendFactors[1], g_BlendFactors[2], g_BlendFactors[3]);
        break;
    case RS_CULLMODE: ApplyCull(value); break;
    case RS_ZFUNC: glDepthFunc(Comparison(value)); break;
    case RS_ALPHAREF: s.alphaRef = value; break;
    case RS_ALPHABLENDENABLE: value ? glEnable(GL_BLEND) : glDisable(GL_BLEND); break;
    case RS_FOGENABLE: s.fogEnabled = value != 0; break;
    case RS_FOGCOLOR:
        // Red is in the low byte: 0xFF8000 gives red 0, green 128/255 or about 0.5, and blue 1.
        // Bits above 23 are ignored.
        s.fogColour[0] = float(value & 0xFF) / 255.0f;
        s.fogColour[1] = float((value >> 8) & 0xFF) / 255.0f;
        s.fogColour[2] = float((value >> 16) & 0xFF) / 255.0f;
        s.fogColour[3] = 1.0f;
        break;
    // The integer carries the bits of a float, so 0x3F800000 becomes 1.0; a numeric conversion
    // would give 1065353216.
    case RS_FOGSTART: s.fogStart = std::bit_cast<float>(value); break;
    case RS_FOGEND: s.fogEnd = std::bit_cast<float>(value); break;
    case RS_LIGHTING: s.lightingEnabled = value != 0; break;
    case RS_COLORWRITEENABLE:
        // Bits 0 to 3 allow writes to red, green, blue and alpha, so 7 writes colour and leaves
        // the target's alpha alone.
        glColorMask((value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0);
        break;
    case RS_STENCILENABLE: value ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST); break;
    case RS_STENCILFAIL:
    case RS_STENCILZFAIL:
    case RS_STENCILPASS:
        // The subtraction relies on the fail, depth-fail and pass states having consecutive
        // numbers in that order.
        g_StencilOps[index - RS_STENCILFAIL] = StencilOp(value);
        glStencilOp(g_StencilOps[0], g_StencilOps[1], g_StencilOps[2]);
        break;
    case RS_STENCILFUNC:
    case RS_STENCILREF:
    case RS_STENCILMASK:
        if (index == RS_STENCILFUNC)
            g_StencilFunc = Comparison(value);
        else if (index == RS_STENCILREF)
            g_StencilRef = value;
        else
            g_StencilReadMask = GLuint(value);
        glStencilFunc(g_StencilFunc, g_StencilRef, g_StencilReadMask);
        break;
    case RS_STENCILWRITEMASK: glStencilMask(GLuint(value)); break;
    default: break; // reserved and stored-only states
    }
}

void Graphics_SetSamplerState(int stage, int state, int32_t value)
{
    // State 9 is let through although the array has only nine columns; the next test keeps it from
    // being stored.
    if (stage < 0 || stage > 7 || state < 0 || state > 9)
        return;
    if (state < 9)
        g_StageSamplerStates[stage][state] = value;
    // Raised even when the value is unchanged or no texture is set on the stage.
    ++g_SamplerGeneration;
    // The stage is selected before its texture's sampler state is applied. With no texture set,
    // the value just stays in the array.
    Graphics_SelectTextureStage(stage);
    if (g_TextureStages[stage] != nullptr)
        Graphics_ApplySamplerState(stage, g_TextureStages[stage]);
}

void Graphics_ResetLights()
{
    LightEnvironment& l = g_Lights;
    // Zeroing also clears the enable mask and counts and makes every slot directional; the two
    // writes below restore the non-zero defaults.
    memset(&l, 0, sizeof(l));
    l.ambient[3] = 1.0f;
    l.slots[0].colour[0] = 1.0f;
}

static void SplitColour(uint32_t colour, float* out)
{
    // Red is the low byte; the top byte is dropped and alpha is always 1.
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}

void Graphics_SetAmbientLight(uint32_t colour)
{
    SplitColour(colour, g_Lights.ambient);
}

static LightSlot& Slot(int slot)
{
    // Wraps any slot number into 0-7. The remainder of a negative number can be negative, hence
    // the added 8: -1 gives 7, and 9 gives 1.
    return g_Lights.slots[((slot % 8) + 8) % 8];
}

void Graphics_SetDirectionalLight(int slot, uint32_t colour, float dx, float dy, float dz)
{
    LightSlot& l = Slot(slot);
    l.kind = 0;
    SplitColour(colour, l.colour);
    l.vector[0] = dx;
    l.vector[1] = dy;
    l.vector[2] = dz;
    l.vector[3] = 0.0f;
    l.range = 1000000.0f;
}

void Graphics_SetPointLight(int slot, uint32_t colour, float x, float y, float z, float range)
{
    LightSlot& l = Slot(slot);
    l.kind = 1;
    SplitColour(colour, l.colour);
    l.vector[0] = x;
    l.vector[1] = y;
    l.vector[2] = z;
    l.vector[3] = 1.0f;
    // Keeps the stored range above zero: 0, a negative number or NaN becomes 0.001.
    l.range = range > 0.0f ? range : 0.001f;
}

// Counts afresh from the enable mask rather than adjusting totals, so enabling a light twice does
// not count it twice.
static void RecountLights()
{
    LightEnvironment& l = g_Lights;
    l.pointCount = l.directionalCount = 0;
    for (int i = 0; i < 8; ++i)
    {
        if ((l.enableMask & (1u << i)) == 0)
            continue;
        if (l.slots[i].kind == 1)
            ++l.pointCount;
        else
            ++l.directionalCount;
    }
    // With slots 0 and 1 directional and slot 2 a point light, all enabled, the counts are 2 and 1
    // and this is 2.
    l.maxCount = l.pointCount > l.directionalCount ? l.pointCount : l.directionalCount;
}

void Graphics_EnableLight(int slot, bool on)
{
    // Same wrap as Slot, so the bit matches the slot the setters write and the shift stays within
    // 0-7.
    const int s = ((slot % 8) + 8) % 8;
    if (on)
        g_Lights.enableMask |= 1u << s;
    else
        g_Lights.enableMask &= ~(1u << s);
    RecountLights();
}
