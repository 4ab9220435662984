// The back end's side of the render state: GL calls for the states that have them, the values the
// built-in shaders read (fog, alpha test, lighting) and the light environment.
#pragma once

#include <cstdint>

struct GLTexture;

// Values kept for the built-in shaders as the render-state manager sent them.
struct BackendShaderState
{
    bool alphaTestEnabled;
    int32_t alphaRef; // 0-255
    bool fogEnabled;
    float fogColour[4]; // red, green, blue in 0-1, alpha 1
    float fogStart, fogEnd;
    bool lightingEnabled;
    int32_t cullMode; // last applied
};
extern BackendShaderState g_BackendShaderState;

struct LightSlot
{
    int32_t kind; // 0 directional, 1 point
    float colour[4];
    float vector[4]; // direction and 0, or position and 1
    float range;
};

struct LightEnvironment
{
    float ambient[4];
    LightSlot slots[8];
    uint32_t enableMask;
    int32_t pointCount;
    int32_t directionalCount;
    int32_t maxCount; // the larger of the two
};
extern LightEnvironment g_Lights;

// Per-stage copy of sampler states 0-8 and the generation the texture layer compares with.
extern int32_t g_StageSamplerStates[8][9];
extern uint32_t g_SamplerGeneration;

void Graphics_ApplyRenderState(int index, int32_t value);
void Graphics_SetSamplerState(int stage, int state, int32_t value);
// Sends the cull mode last applied again: its front face follows the target's orientation.
void Graphics_ReapplyCullMode();
void Graphics_ResetLights();

void Graphics_SetAmbientLight(uint32_t colour);
void Graphics_SetDirectionalLight(int slot, uint32_t colour, float dx, float dy, float dz);
void Graphics_SetPointLight(int slot, uint32_t colour, float x, float y, float z, float range);
void Graphics_EnableLight(int slot, bool on);

// The texture layer's side of sampler changes.
void Graphics_SelectTextureStage(int stage);
void Graphics_ApplySamplerState(int stage, GLTexture* texture);
