/*
 * Builds 4x4 matrices and keeps the five that drawing uses: view, projection, world and the two
 * products made from them. The Matrix_ functions work only on the arrays they are given, while the
 * Graphics_ setters end in StoreMatrix, which flushes the batch, stores the matrix, rebuilds the
 * products, uploads all five to the current shader and raises the change counter. World x view is
 * kept as its own product so that a new projection costs one multiplication instead of two.
 * Graphics_SetOrthoCamera joins both halves: it builds a look-at view and an orthographic
 * projection and stores them in that order.
 */
#include "Files/Graphics/Graphics_Matrix.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_RenderStateM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

// Identity until the device start-up sets them, so nothing drawn early collapses to a point.
float g_Matrices[5][16] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
int32_t g_MatrixChangeCounter = 0;
float g_DrawDepth = 0.0f;

static constexpr float kDegToRad = 0.017453292f;

void Matrix_Identity(float* out)
{
    memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}

// With row vectors the transform in a acts first and b second. The product is gathered in a local
// array, so out may be the same array as a or b.
void Matrix_Multiply(float* out, const float* a, const float* b)
{
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                           a[i * 4 + 3] * b[3 * 4 + j];
    memcpy(out, r, sizeof(r));
}

// Each row of the result is the sum of b's four rows weighted by the four floats of a's matching
// row. The loads and stores are the unaligned kind, so plain float arrays will do.
void Matrix_MultiplySSE(float* out, const float* a, const float* b)
{
    const __m128 b0 = _mm_loadu_ps(b + 0), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8),
                 b3 = _mm_loadu_ps(b + 12);
    // Held back until all four rows are done, because out may be a and a later row still reads
    // from it.
    __m128 rows[4];
    for (int i = 0; i < 4; ++i)
    {
        // Summed in the scalar product's order so that both give the same bits.
        __m128 r = _mm_mul_ps(_mm_set1_ps(a[i * 4 + 0]), b0);
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(a[i * 4 + 1]), b1));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(a[i * 4 + 2]), b2));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(a[i * 4 + 3]), b3));
        rows[i] = r;
    }
    for (int i = 0; i < 4; ++i)
        _mm_storeu_ps(out + i * 4, rows[i]);
}

// A zero vector stays zero instead of being divided by its length.
static void Normalise(float* v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
    {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

static void Cross(float* out, const float* a, const float* b)
{
    const float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    memcpy(out, r, sizeof(r));
}

static float Dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The camera's axes become the columns of the upper 3x3 part: z runs from eye to target, x is up
// cross z, and y is z cross x, so up need not be exactly square to z. It must not be parallel to
// z, though, since x and y would then be zero and the view flat. With z (0, 0, 1) and up (0, 1,
// 0), x is (1, 0, 0) and y is (0, 1, 0).
void Matrix_BuildLookAt(float* out, const float* eye, const float* target, const float* up)
{
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(z);
    float u[3] = {up[0], up[1], up[2]};
    Normalise(u);
    float x[3], y[3];
    Cross(x, u, z);
    Normalise(x);
    Cross(y, z, x);
    Normalise(y);
    // The last row moves the eye to the origin: for an eye at (320, 240, -16000) with unturned
    // axes it is -320, -240, 16000.
    const float m[16] = {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
                         -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1};
    memcpy(out, m, sizeof(m));
}

// For 90 degrees the point (1, 0) goes to (0, -1), which is a counter-clockwise turn on screen
// where y runs down.
void Matrix_BuildRotationZ(float* out, float degrees)
{
    const float c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
    memset(out, 0, 16 * sizeof(float));
    out[0] = c;
    out[1] = -s;
    out[4] = s;
    out[5] = c;
    out[10] = 1.0f;
    out[15] = 1.0f;
}

// Centred on the view axis: x = width / 2 lands on 1, and a negative height flips y. Depth runs
// from 0 at nearPlane to 1 at farPlane. Sizes that would divide by zero leave the identity in out.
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

// Here width and height are measured at the near plane. View z is copied into w by out[11], and
// after the division by w depth is 0 at nearPlane and 1 at farPlane.
void Matrix_BuildPerspective(float* out, float width, float height, float nearPlane, float farPlane)
{
    Matrix_Identity(out);
    if (width == 0.0f || height == 0.0f || nearPlane == farPlane)
        return;
    memset(out, 0, 16 * sizeof(float));
    out[0] = 2.0f * nearPlane / width;
    out[5] = 2.0f * nearPlane / height;
    out[10] = farPlane / (farPlane - nearPlane);
    out[11] = 1.0f;
    out[14] = -nearPlane * farPlane / (farPlane - nearPlane);
}

// The angle is the full vertical one and, unlike the other builders' angles, in radians. At pi /
// 2, k is 1, so a point with y equal to z sits on the edge of the view; aspect is width over
// height.
void Matrix_BuildPerspectiveFov(float* out, float fovRadians, float aspect, float nearPlane, float farPlane)
{
    Matrix_Identity(out);
    if (fovRadians == 0.0f || aspect == 0.0f || nearPlane == farPlane)
        return;
    const float k = 1.0f / std::tan(fovRadians * 0.5f);
    memset(out, 0, 16 * sizeof(float));
    out[0] = k / aspect;
    out[5] = k;
    out[10] = farPlane / (farPlane - nearPlane);
    out[11] = 1.0f;
    out[14] = -nearPlane * farPlane / (farPlane - nearPlane);
}

// Inverts by cofactors: inv receives the transposed cofactor matrix, which is then divided by the
// determinant. Everything is computed in inv first, so m is still whole when the determinant turns
// out to be 0.
bool InvertMatrix4(float* m)
{
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first row of m, reusing the cofactors already in the first column of inv.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f)
        return false;
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        m[i] = inv[i] * r;
    return true;
}

// Callers have checked kind and the graphics start-up before coming here.
static void StoreMatrix(int kind, const float* matrix)
{
    Graphics_Flush(); // vertices already reserved keep the old matrices
    memcpy(g_Matrices[kind], matrix, sizeof(g_Matrices[kind]));
    if (kind == MATRIX_PROJECTION)
    {
        // World x view does not depend on the projection, so only the full product is rebuilt.
        Matrix_Multiply(g_Matrices[MATRIX_WORLD_VIEW_PROJECTION], g_Matrices[MATRIX_WORLD_VIEW],
                        g_Matrices[MATRIX_PROJECTION]);
        Graphics_ReapplyCullMode(); // the front face follows the target's orientation
    }
    else
    {
        // Must come before the next product, which reads the world x view result.
        Matrix_Multiply(g_Matrices[MATRIX_WORLD_VIEW], g_Matrices[MATRIX_WORLD], g_Matrices[MATRIX_VIEW]);
        Matrix_Multiply(g_Matrices[MATRIX_WORLD_VIEW_PROJECTION], g_Matrices[MATRIX_WORLD_VIEW],
                        g_Matrices[MATRIX_PROJECTION]);
    }
    // Without a current shader asset nothing is uploaded, but the stored matrices and the counter
    // still change.
    if (CShader* shader = Shader_GetCurrentAsset())
        Shader_SetUniformMatrix(shader->uniformMatrices, 5, &g_Matrices[0][0]);
    ++g_MatrixChangeCounter;
}

// Does nothing before graphics start-up, so g_Matrices then keeps its identities.
void Graphics_SetMatrix(int kind, const float* matrix)
{
    if (!g_GraphicsInitialised || kind < 0 || kind > 4 || matrix == nullptr)
        return;
    StoreMatrix(kind, matrix);
}

// Works before start-up too; for a kind out of range out is left as it was.
void Graphics_GetMatrix(int kind, float* out)
{
    if (kind >= 0 && kind <= 4)
        memcpy(out, g_Matrices[kind], sizeof(g_Matrices[kind]));
}

// Each matrix given is a full StoreMatrix with its own flush, upload and counter step, so passing
// all three raises the counter by 3.
void Graphics_SetMatrices(const float* world, const float* view, const float* projection)
{
    if (!g_GraphicsInitialised)
        return;
    if (world)
        StoreMatrix(MATRIX_WORLD, world);
    if (view)
        StoreMatrix(MATRIX_VIEW, view);
    if (projection)
        StoreMatrix(MATRIX_PROJECTION, projection);
}

void SetDrawDepth(float depth)
{
    g_DrawDepth = depth > 16000.0f ? 16000.0f : (depth < -16000.0f ? -16000.0f : depth);
}

// The eye stands at z -16000 over the rectangle's centre and looks towards positive z, so draw
// depth 0 is 16000 away, about the middle of the 1 to 32000 depth range. The world matrix is left
// alone.
void Graphics_SetOrthoCamera(float x, float y, float width, float height, float angle)
{
    const float cx = x + width * 0.5f, cy = y + height * 0.5f;
    const float eye[3] = {cx, cy, -16000.0f}, target[3] = {cx, cy, 0.0f};
    // Turning the up vector turns the view about the rectangle's centre: angle 0 gives (0, 1, 0),
    // angle 90 gives (-1, 0, 0).
    const float up[3] = {std::sin(-angle * kDegToRad), std::cos(-angle * kDegToRad), 0.0f};
    float view[16], projection[16];
    Matrix_BuildLookAt(view, eye, target, up);
    Graphics_SetMatrix(MATRIX_VIEW, view);
    MarkViewBoundsDirty();
    // With orientation 1 and height 768 the y scale is -2 / 768, so a larger room y lands lower in
    // clip space; orientation -1 reverses the sign.
    Matrix_BuildOrtho(projection, width, -(float(g_RenderTargetOrientation) * height), 1.0f, 32000.0f);
    Graphics_SetMatrix(MATRIX_PROJECTION, projection);
    MarkViewBoundsDirty();
}
