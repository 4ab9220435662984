// The render-state manager: every piece of fixed-function GPU state as small integers, the values in
// force, the values last sent to the device, dirty masks and a stack of snapshots.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int kRenderStateCount = 36;
constexpr int kSamplerStageCount = 8;
constexpr int kSamplerStateCount = 10;
constexpr int kSamplerSlotCount = kSamplerStageCount * kSamplerStateCount; // 80
constexpr int kGPUStateStackSize = 32;

// Render state numbers that the engine sets by name.
enum RenderStateIndex
{
    RS_ZENABLE = 1,
    RS_ZWRITEENABLE = 4,
    RS_ALPHATESTENABLE = 5,
    RS_SRCBLEND = 6,
    RS_DESTBLEND = 7,
    RS_CULLMODE = 8,
    RS_ZFUNC = 9,
    RS_ALPHAREF = 10,
    RS_ALPHAFUNC = 11,
    RS_ALPHABLENDENABLE = 12,
    RS_FOGENABLE = 13,
    RS_FOGCOLOR = 15,
    RS_FOGSTART = 17,
    RS_FOGEND = 18,
    RS_LIGHTING = 21,
    RS_COLORWRITEENABLE = 24,
    RS_STENCILENABLE = 25,
    RS_STENCILFAIL = 26,
    RS_STENCILZFAIL = 27,
    RS_STENCILPASS = 28,
    RS_STENCILFUNC = 29,
    RS_STENCILREF = 30,
    RS_STENCILMASK = 31,
    RS_STENCILWRITEMASK = 32,
    RS_SEPARATEALPHABLENDENABLE = 33,
    RS_SRCBLENDALPHA = 34,
    RS_DESTBLENDALPHA = 35,
};

enum SamplerStateIndex
{
    SS_MAGFILTER = 0,
    SS_MINFILTER = 1,
    SS_ADDRESSU = 2,
    SS_ADDRESSV = 3,
    SS_MIPFILTER = 4,
    SS_MINMIP = 5,
    SS_MAXMIP = 6,
    SS_MIPBIAS = 7,
    SS_MAXANISO = 8,
    SS_MIPENABLE = 9,
};

struct GPUStateSnapshot
{
    int32_t render[kRenderStateCount];
    int32_t sampler[kSamplerSlotCount];
};

struct CRenderStateManager
{
    uint64_t renderDirty;     // bit i: render state i differs from its sent value
    uint64_t samplerDirty[2]; // bit k of the 80-bit set, k = stage * 10 + state
    int32_t sentRender[kRenderStateCount];
    int32_t sentSampler[kSamplerSlotCount];
    int32_t currentRender[kRenderStateCount];
    int32_t currentSampler[kSamplerSlotCount];
    uint64_t anythingDirty; // render mask, bit 0 also set for any sampler bit; the batch tests it
    GPUStateSnapshot stack[kGPUStateStackSize];
    int32_t depth; // 0-31
};

extern CRenderStateManager g_RenderStateManager;

// Key names of the GPU-state built-ins; null for states set only by the engine.
extern const char* const g_RenderStateKeys[kRenderStateCount];
extern const char* const g_SamplerStateKeys[kSamplerStateCount];
extern const int32_t g_RenderStateDefaults[kRenderStateCount];
extern const int32_t g_SamplerStateDefaults[kSamplerStateCount];

void InitRenderState();
void SetRenderState(int index, int32_t value);
void SetSamplerState(int stage, int state, int32_t value);
int32_t GetRenderState(int index);
int32_t GetSamplerState(int stage, int state);
int32_t GetAppliedSamplerState(int stage, int state);
// Float-valued states hold the bits of a 32-bit float.
void SetRenderStateFloat(int index, float value);
float GetRenderStateFloat(int index);
void PushGPUState();
void PopGPUState();
// Sends every dirty state to the device.
void ApplyRenderState();
// Marks everything dirty and sends everything.
void ForceApplyRenderState();
// Current render states 1-35 as signed 32-bit values; returns 35.
int32_t WriteRenderStateToBuffer(IBuffer* buffer);

void SetBlendFactors(int32_t source, int32_t destination);
// 1 add, 2 max, 3 subtract, anything else normal.
void SetBlendMode(int32_t mode);
void SetLightingEnable(bool on);
void SetTextureInterpolation(bool on);
bool GetTextureInterpolation();
void RestoreDeviceState();
