// Matrices and transforms: 4x4 row-major floats used with row vectors (p x M).
#pragma once

#include <cstdint>

enum MatrixKind
{
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
};

// stand-in: the five matrices, their change counter, the product and the orthographic builder that
// the device and the stand-in shaders use; the other builders, cameras and draw depth come later.
extern float g_Matrices[5][16];
extern int32_t g_MatrixChangeCounter; // grows at every change; built-in programs compare their serial

void Matrix_Identity(float* out);
void Matrix_Multiply(float* out, const float* a, const float* b);
void Matrix_BuildOrtho(float* out, float width, float height, float nearPlane, float farPlane);
void Graphics_SetMatrix(int kind, const float* matrix);
void Graphics_GetMatrix(int kind, float* out);
// The orthographic camera over (x, y, width, height) of the current target: room y down, flipped
// for the window by the render target's orientation.
void Graphics_SetOrthoCamera(float x, float y, float width, float height, float angle);
