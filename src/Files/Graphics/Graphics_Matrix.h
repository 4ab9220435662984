// Matrices and transforms: 4x4 row-major floats used with row vectors (p x M); chains run
// world x view x projection; builder angles are in degrees.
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

// The five matrices one after the other, so they upload as one "lc_Matrices" array.
extern float g_Matrices[5][16];
extern int32_t g_MatrixChangeCounter; // grows at every change; built-in programs compare their serial
extern float g_DrawDepth;             // z of every drawn vertex, -16000..16000

void Matrix_Identity(float* out);
void Matrix_Multiply(float* out, const float* a, const float* b);
// The same product four lanes at a time; gives the same result.
void Matrix_MultiplySSE(float* out, const float* a, const float* b);
void Matrix_BuildLookAt(float* out, const float* eye, const float* target, const float* up);
void Matrix_BuildRotationZ(float* out, float degrees);
void Matrix_BuildOrtho(float* out, float width, float height, float nearPlane, float farPlane);
void Matrix_BuildPerspective(float* out, float width, float height, float nearPlane, float farPlane);
void Matrix_BuildPerspectiveFov(float* out, float fovRadians, float aspect, float nearPlane, float farPlane);
// False (matrix unchanged) when the determinant is exactly 0.
bool InvertMatrix4(float* matrix);

void Graphics_SetMatrix(int kind, const float* matrix);
void Graphics_GetMatrix(int kind, float* out);
// Any argument may be null; the given ones are set in the order world, view, projection.
void Graphics_SetMatrices(const float* world, const float* view, const float* projection);
void SetDrawDepth(float depth);
// The orthographic 2-D camera over (x, y, width, height) of the current target: room y down, flipped
// for the window by the render target's orientation.
void Graphics_SetOrthoCamera(float x, float y, float width, float height, float angle);
