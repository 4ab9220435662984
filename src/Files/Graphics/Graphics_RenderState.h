// The render-state manager: the render states in force, those last sent to the device, and a stack.
#pragma once

#include <cstdint>

// stand-in: only the render-state table, its dirty word and the stack that the device and the
// batch use; the sampler states, the named keys, blend modes and lights come with the manager.
struct CRenderStateManager
{
    uint64_t renderDirty;   // bit i: render state i differs from its sent value
    uint64_t anythingDirty; // zero when nothing waits to be sent (the batch tests this word)
    int32_t sent[36];
    int32_t current[36];
    int32_t stack[32][36];
    int32_t depth;
};

extern CRenderStateManager g_RenderStateManager;

void InitRenderState();
void SetRenderState(int index, int32_t value);
int32_t GetRenderState(int index);
void PushGPUState();
void PopGPUState();
// Sends every dirty state to the device.
void ApplyRenderState();
