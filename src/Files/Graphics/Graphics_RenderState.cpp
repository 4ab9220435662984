/*
 * Keeps two copies of the render and sampler states, the values asked for and the values last
 * sent, with a dirty bit for each entry. The setters change only the first copy and the bits;
 * ApplyRenderState hands the dirty entries to the graphics layer and brings the second copy level.
 * Code that changes states must therefore be followed by an apply before the device sees them. The
 * push and pop stack saves the asked-for values, and a pop goes back through the setters so that
 * the bits stay right.
 */
#include "Files/Graphics/Graphics_RenderState.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

CRenderStateManager g_RenderStateManager;

// Float states share the int32 tables as raw bits, so 1.0f is held as 1065353216 and comparisons
// are bitwise.
static constexpr int32_t FloatBits(float f)
{
    return __builtin_bit_cast(int32_t, f);
}

// Indexed by state number, in step with g_RenderStateKeys: entries 17 and 18, the two floats, are
// fogstart and fogend.
const int32_t g_RenderStateDefaults[kRenderStateCount] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, FloatBits(0.0f), FloatBits(1.0f),
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, -1, -1, 0, 5, 6};

// The values of one stage; InitRenderState repeats them for every stage.
const int32_t g_SamplerStateDefaults[kSamplerStateCount] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2};

// A null marks a state without a key, so a search by name has to step over it.
const char* const g_RenderStateKeys[kRenderStateCount] = {
    nullptr,          "ztestenable",     nullptr,           nullptr,          "zwriteenable",
    "alphatestenable", "srcblend",       "destblend",       "cullmode",       "zfunc",
    "alphatestref",   "alphatestfunc",   "blendenable",     "fogenable",      nullptr,
    "fogcolor",       nullptr,           "fogstart",        "fogend",         nullptr,
    nullptr,          nullptr,           nullptr,           nullptr,          "colorwriteenable",
    nullptr,          nullptr,           nullptr,           nullptr,          nullptr,
    nullptr,          nullptr,           nullptr,           "sepalphaenable", "srcblendalpha",
    "destblendalpha"};

const char* const g_SamplerStateKeys[kSamplerStateCount] = {"magfilter", "minfilter", "addressu", "addressv",
                                                            "mipfilter", "mipmip",    "maxmip",   "mipbias",
                                                            "maxaniso",  "mipenable"};

// Only zero or nonzero has a meaning in anythingDirty, since a dirty sampler sets the same bit 0
// as render state 0.
static void RecomputeAnythingDirty(CRenderStateManager& m)
{
    m.anythingDirty = m.renderDirty | ((m.samplerDirty[0] | m.samplerDirty[1]) != 0 ? 1u : 0u);
}

void InitRenderState()
{
    CRenderStateManager& m = g_RenderStateManager;
    for (int i = 0; i < kRenderStateCount; ++i)
        m.sentRender[i] = m.currentRender[i] = g_RenderStateDefaults[i];
    for (int k = 0; k < kSamplerSlotCount; ++k)
        m.sentSampler[k] = m.currentSampler[k] = g_SamplerStateDefaults[k % kSamplerStateCount];
    // The bits are set although both copies agree, because the device has not been given these
    // values yet.
    m.renderDirty = ~uint64_t(0);
    m.samplerDirty[0] = m.samplerDirty[1] = ~uint64_t(0);
    RecomputeAnythingDirty(m);
}

// The bit follows the difference from the sent value, not the fact of a change: with 5 sent,
// setting 1 and then 5 again clears the bit and costs no device call.
void SetRenderState(int index, int32_t value)
{
    CRenderStateManager& m = g_RenderStateManager;
    if (index < 0 || index >= kRenderStateCount || m.currentRender[index] == value)
        return;
    const uint64_t bit = uint64_t(1) << index;
    if (value != m.sentRender[index])
        m.renderDirty |= bit;
    else
        m.renderDirty &= ~bit;
    m.currentRender[index] = value;
    RecomputeAnythingDirty(m);
}

void SetSamplerState(int stage, int state, int32_t value)
{
    CRenderStateManager& m = g_RenderStateManager;
    if (stage < 0 || stage >= kSamplerStageCount || state < 0 || state >= kSamplerStateCount)
        return;
    const int k = stage * kSamplerStateCount + state;
    if (m.currentSampler[k] == value)
        return;
    // Sampler bits fill two 64-bit words, so slot 65 would be bit 1 of word 1.
    const uint64_t bit = uint64_t(1) << (k & 63);
    if (value != m.sentSampler[k])
        m.samplerDirty[k >> 6] |= bit;
    else
        m.samplerDirty[k >> 6] &= ~bit;
    m.currentSampler[k] = value;
    RecomputeAnythingDirty(m);
}

int32_t GetRenderState(int index)
{
    return (index < 0 || index >= kRenderStateCount) ? 0 : g_RenderStateManager.currentRender[index];
}

int32_t GetSamplerState(int stage, int state)
{
    if (stage < 0 || stage >= kSamplerStageCount || state < 0 || state >= kSamplerStateCount)
        return 0;
    return g_RenderStateManager.currentSampler[stage * kSamplerStateCount + state];
}

// Answers what was last sent, which differs from GetSamplerState while a change waits for
// ApplyRenderState.
int32_t GetAppliedSamplerState(int stage, int state)
{
    if (stage < 0 || stage >= kSamplerStageCount || state < 0 || state >= kSamplerStateCount)
        return 0;
    return g_RenderStateManager.sentSampler[stage * kSamplerStateCount + state];
}

void SetRenderStateFloat(int index, float value)
{
    SetRenderState(index, __builtin_bit_cast(int32_t, value));
}

float GetRenderStateFloat(int index)
{
    return __builtin_bit_cast(float, GetRenderState(index));
}

// Copies the asked-for values only, without the sent copy or the dirty bits. At most
// kGPUStateStackSize - 1 saves can be held for popping; a push beyond that is logged and leaves
// depth where it is.
void PushGPUState()
{
    CRenderStateManager& m = g_RenderStateManager;
    GPUStateSnapshot& entry = m.stack[m.depth];
    memcpy(entry.render, m.currentRender, sizeof(entry.render));
    memcpy(entry.sampler, m.currentSampler, sizeof(entry.sampler));
    if (m.depth < kGPUStateStackSize - 1)
        ++m.depth;
    else
        ReleaseLog("GPU state stack has run out of space\n");
}

void PopGPUState()
{
    CRenderStateManager& m = g_RenderStateManager;
    if (m.depth > 0)
        --m.depth;
    else
        ReleaseLog("Attempting to drop below bottom of GPU state stack\n");
    const GPUStateSnapshot& entry = m.stack[m.depth];
    // Going through the setter compares each restored value with what was sent, so a state changed
    // and restored between two applies is not sent again. The device itself is not touched here.
    for (int i = 0; i < kRenderStateCount; ++i)
        if (entry.render[i] != m.currentRender[i])
            SetRenderState(i, entry.render[i]);
    for (int k = 0; k < kSamplerSlotCount; ++k)
        if (entry.sampler[k] != m.currentSampler[k])
            SetSamplerState(k / kSamplerStateCount, k % kSamplerStateCount, entry.sampler[k]);
}

// The bits are cleared only after each loop, so the functions called inside must not set states
// through the setters: their new bits would be lost.
void ApplyRenderState()
{
    CRenderStateManager& m = g_RenderStateManager;
    if (m.renderDirty != 0)
    {
        // Each round takes the lowest set bit and removes it: bits 1010 in binary give state 1,
        // then state 3.
        for (uint64_t bits = m.renderDirty; bits != 0; bits &= bits - 1)
        {
            const int i = __builtin_ctzll(bits);
            // Init and ForceApplyRenderState set all 64 bits; the walk goes upwards, so the first
            // index past the table ends it.
            if (i >= kRenderStateCount)
                break;
            Graphics_ApplyRenderState(i, m.currentRender[i]);
            m.sentRender[i] = m.currentRender[i];
        }
        m.renderDirty = 0;
    }
    if ((m.samplerDirty[0] | m.samplerDirty[1]) != 0)
    {
        for (int word = 0; word < 2; ++word)
        {
            for (uint64_t bits = m.samplerDirty[word]; bits != 0; bits &= bits - 1)
            {
                const int k = word * 64 + __builtin_ctzll(bits);
                if (k >= kSamplerSlotCount)
                    break;
                Graphics_SetSamplerState(k / kSamplerStateCount, k % kSamplerStateCount, m.currentSampler[k]);
                m.sentSampler[k] = m.currentSampler[k];
            }
        }
        m.samplerDirty[0] = m.samplerDirty[1] = 0;
    }
    m.anythingDirty = 0;
}

// Sends everything again, even values equal to the sent copy, for when the device may no longer
// hold what that copy says.
void ForceApplyRenderState()
{
    CRenderStateManager& m = g_RenderStateManager;
    m.renderDirty = ~uint64_t(0);
    m.samplerDirty[0] = m.samplerDirty[1] = ~uint64_t(0);
    RecomputeAnythingDirty(m);
    ApplyRenderState();
}

// State 0 is not written. The count is returned even for a null buffer, so a caller can ask for it
// without writing.
int32_t WriteRenderStateToBuffer(IBuffer* buffer)
{
    if (buffer != nullptr)
    {
        for (int i = 1; i < kRenderStateCount; ++i)
        {
            RValue v;
            v.kind = VALUE_REAL;
            v.flags = 0;
            // A double holds every int32 exactly, so the raw bits of float states survive the
            // trip.
            v.val = double(g_RenderStateManager.currentRender[i]);
            buffer->Write(BUFFER_S32, &v);
        }
    }
    return kRenderStateCount - 1;
}

// Colour and alpha get the same pair, which replaces any separate alpha factors set before.
void SetBlendFactors(int32_t source, int32_t destination)
{
    SetRenderState(RS_SRCBLEND, source);
    SetRenderState(RS_DESTBLEND, destination);
    SetRenderState(RS_SRCBLENDALPHA, source);
    SetRenderState(RS_DESTBLENDALPHA, destination);
}

void SetBlendMode(int32_t mode)
{
    switch (mode)
    {
    case 1: SetBlendFactors(5, 2); break;
    case 2: SetBlendFactors(5, 4); break;
    case 3: SetBlendFactors(1, 4); break;
    // Mode 0 and unknown modes give 5 and 6, the same pair as in g_RenderStateDefaults.
    default: SetBlendFactors(5, 6); break;
    }
}

void SetLightingEnable(bool on)
{
    SetRenderState(RS_LIGHTING, on ? 1 : 0);
}

void SetTextureInterpolation(bool on)
{
    for (int stage = 0; stage < kSamplerStageCount; ++stage)
    {
        SetSamplerState(stage, SS_MAGFILTER, on ? 1 : 0);
        SetSamplerState(stage, SS_MINFILTER, on ? 1 : 0);
    }
}

// Looks at stage 0 alone, so a filter set on another stage does not show.
bool GetTextureInterpolation()
{
    return GetSamplerState(0, SS_MAGFILTER) == 1;
}

// Sends the current values again rather than the defaults; only blending, the filters, the base
// stage and the texture of stage 0 are set anew.
void RestoreDeviceState()
{
    if (!g_GraphicsInitialised)
        return;
    g_BaseTextureStage = 0;
    SetRenderState(RS_ALPHABLENDENABLE, 1);
    Graphics_SetTexture(0, nullptr);
    SetTextureInterpolation(g_TextureInterpolation);
    // Vertices already batched go out before the full resend.
    Graphics_Flush();
    ForceApplyRenderState();
}
