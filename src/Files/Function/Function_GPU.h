// Scripts' matrix built-ins, their matrix stack and lights, and the GPU-state built-ins.
#pragma once

#include <cstdint>

// The scripts' own stack of matrices: a base entry and up to 50 pushed ones.
struct MatrixStack
{
    static constexpr int32_t kDepth = 51;
    float entries[kDepth][16];
    int32_t top = 0;
};
extern MatrixStack g_MatrixStack;

// matrix_build's matrix: translation, rotations in degrees (single precision), scales.
void Matrix_Build(float* m, float x, float y, float z, float xr, float yr, float zr, float kx, float ky, float kz);

void GPU_RegisterBuiltins();
