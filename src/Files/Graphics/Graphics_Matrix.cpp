#include "Files/Graphics/Graphics_Matrix.h"

#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

float g_Matrices[5][16] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
int32_t g_MatrixChangeCounter = 0;

void Matrix_Identity(float* out)
{
    memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

void Matrix_Multiply(float* out, const float* a, const float* b)
{
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                           a[i * 4 + 3] * b[3 * 4 + j];
    memcpy(out, r, sizeof(r));
}

void Matrix_BuildOrtho(float* out, float width, float height, float nearPlane, float farPlane)
{
    Matrix_Identity(out);
    if (width == 0.0f || height == 0.0f || nearPlane == farPlane)
        return;
    out[0] = 2.0f / width;
    out[5] = 2.0f / height;
    out[10] = 1.0f / (farPlane - nearPlane);
    out[14] = nearPlane / (nearPlane - farPlane);
}

void Graphics_SetMatrix(int kind, const float* matrix)
{
    if (kind < 0 || kind > 2)
        return;
    Graphics_Flush();
    memcpy(g_Matrices[kind], matrix, sizeof(g_Matrices[kind]));
    Matrix_Multiply(g_Matrices[MATRIX_WORLD_VIEW], g_Matrices[MATRIX_WORLD], g_Matrices[MATRIX_VIEW]);
    Matrix_Multiply(g_Matrices[MATRIX_WORLD_VIEW_PROJECTION], g_Matrices[MATRIX_WORLD_VIEW],
                    g_Matrices[MATRIX_PROJECTION]);
    ++g_MatrixChangeCounter;
}

void Graphics_GetMatrix(int kind, float* out)
{
    if (kind >= 0 && kind <= 4)
        memcpy(out, g_Matrices[kind], sizeof(g_Matrices[kind]));
}

void Graphics_SetOrthoCamera(float x, float y, float width, float height, float angle)
{
    // stand-in: no rotation; the view moves the area's centre to the origin, the projection scales
    // it to clip space with y pointing down in room terms.
    float view[16];
    Matrix_Identity(view);
    view[12] = -(x + width * 0.5f);
    view[13] = -(y + height * 0.5f);
    view[14] = 16000.0f;
    float proj[16];
    Matrix_BuildOrtho(proj, width, -height * float(g_RenderTargetOrientation), 1.0f, 32000.0f);
    float world[16];
    Matrix_Identity(world);
    Graphics_SetMatrix(MATRIX_VIEW, view);
    Graphics_SetMatrix(MATRIX_PROJECTION, proj);
    Graphics_SetMatrix(MATRIX_WORLD, world);
}
