// 10^5 primitives per frame through the vertex batch against a raw OpenGL program that draws the
// same vertices in one call, both on Mesa's llvmpipe under a private Xvfb.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <vector>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

#include "Bench_Drawing.h"

namespace
{
// Triangle wraps its positions at kWidth - 4 and kHeight - 4, that is 636 and 476, so the corners
// at x + 2 and y + 2 stay inside the window: the largest x is 635, which puts its far corner at
// 637.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kPrimitives = 100000;

// Small triangles spread over the window, so the comparison weighs submission, not rasterising.
inline void Triangle(int i, float* x, float* y)
{
    *x = float((i * 37) % (kWidth - 4));
    *y = float((i * 11) % (kHeight - 4));
}

void BM_BatchTriangleLists(benchmark::State& state)
{
    // The counter is read before the loop and subtracted afterwards, so draws made earlier in the
    // process do not count towards this row.
    const int32_t draws = g_FrameBatchCount;
    for (auto _ : state)
    {
        for (int i = 0; i < kPrimitives; ++i)
        {
            float x, y;
            Triangle(i, &x, &y);
            // The three vertices are written straight into the reserved space. The 16 equals the
            // size of three floats and a packed colour, the stride the raw peer uses too.
            auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
            v[0] = VertexPC{x, y, 0.0f, 0xFFFFFFFF};
            v[1] = VertexPC{x + 2.0f, y, 0.0f, 0xFFFFFFFF};
            v[2] = VertexPC{x, y + 2.0f, 0.0f, 0xFFFFFFFF};
        }
        Graphics_Flush();
        // glFinish waits until the submitted work is complete. Without it an iteration could end
        // with triangles still queued, and the row would time submission alone.
        glFinish();
    }
    // An average over the run: 600 more batches after 50 iterations would report 12 draws per
    // frame.
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_BatchTriangleLists)->Unit(benchmark::kMillisecond);

// The batch's own cost: the same reservations, emptied without drawing.
void BM_BatchReserveOnly(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (int i = 0; i < kPrimitives; ++i)
        {
            float x, y;
            Triangle(i, &x, &y);
            auto* v = static_cast<VertexPC*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3));
            v[0] = VertexPC{x, y, 0.0f, 0xFFFFFFFF};
            v[1] = VertexPC{x + 2.0f, y, 0.0f, 0xFFFFFFFF};
            v[2] = VertexPC{x, y + 2.0f, 0.0f, 0xFFFFFFFF};
            // The loop empties the batch itself once the count passes 16000, so it never asks for
            // a draw with Graphics_Flush.
            if (g_Batch.count > 16000)
                Graphics_ResetBatch();
        }
        Graphics_ResetBatch();
        // Nothing reads these vertices, so the clobber makes the compiler treat the writes as
        // needed and keep them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_BatchReserveOnly)->Unit(benchmark::kMillisecond);

// The corners are those of BM_BatchTriangleLists, but each triangle goes through a DrawTriangle
// call, so the gap between the two rows is what that call adds.
void BM_BatchDrawTriangle(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (int i = 0; i < kPrimitives; ++i)
        {
            float x, y;
            Triangle(i, &x, &y);
            DrawTriangle(false, x, y, x + 2.0f, y, x, y + 2.0f);
        }
        Graphics_Flush();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_BatchDrawTriangle)->Unit(benchmark::kMillisecond);

// A position is only multiplied by the matrix and the colour is passed through, which keeps the
// shader's share of the time small.
const char kVS[] = "#version 120\n"
                   "uniform mat4 u_Matrix;\n"
                   "attribute vec3 in_Position;\n"
                   "attribute vec4 in_Colour;\n"
                   "varying vec4 v_Colour;\n"
                   "void main() { gl_Position = u_Matrix * vec4(in_Position, 1.0); v_Colour = in_Colour; }\n";
const char kFS[] = "#version 120\n"
                   "varying vec4 v_Colour;\n"
                   "void main() { gl_FragColor = v_Colour; }\n";

GLuint CompileRaw()
{
    // The names stand in the order of the attribute slots fed below: positions in 0, colours in 1.
    // Reordering them means changing the glVertexAttribPointer calls as well.
    return CompileRawProgram(kVS, kFS, {"in_Position", "in_Colour"});
}

void BM_RawGLOneCall(benchmark::State& state)
{
    // The engine caches the GL state it last set: what this peer changes is put back afterwards.
    GLint previous = 0, on[2] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    for (GLuint i = 0; i < 2; ++i)
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on[i]);
    const GLuint program = CompileRaw();
    // Room for 300000 vertices is made once, outside the timed loop, so no iteration pays for
    // allocation.
    std::vector<VertexPC> vertices(size_t(kPrimitives) * 3);
    glUseProgram(program);
    // glUniformMatrix4fv writes to the program in use, so it must follow glUseProgram. Taking the
    // engine's own matrix puts the triangles where the batch puts them.
    glUniformMatrix4fv(glGetUniformLocation(program, "u_Matrix"), 1, GL_FALSE, &g_Matrices[MATRIX_WORLD_VIEW_PROJECTION][0]);
    for (auto _ : state)
    {
        // The vertices are computed again in every iteration because the batch rows pay for that
        // too.
        for (int i = 0; i < kPrimitives; ++i)
        {
            float x, y;
            Triangle(i, &x, &y);
            vertices[size_t(i) * 3 + 0] = VertexPC{x, y, 0.0f, 0xFFFFFFFF};
            vertices[size_t(i) * 3 + 1] = VertexPC{x + 2.0f, y, 0.0f, 0xFFFFFFFF};
            vertices[size_t(i) * 3 + 2] = VertexPC{x, y + 2.0f, 0.0f, 0xFFFFFFFF};
        }
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        // These are addresses in client memory, which OpenGL takes as such only while no buffer is
        // bound to GL_ARRAY_BUFFER. The vector must not be resized before the draw.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, &vertices[0].x);
        // GL_TRUE scales each colour byte to the range 0 to 1, so 0xFF arrives in the shader as
        // 1.0.
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, &vertices[0].colour);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        glFinish();
    }
    for (GLuint i = 0; i < 2; ++i)
        on[i] ? glEnableVertexAttribArray(i) : glDisableVertexAttribArray(i);
    // The earlier program is made current first, since OpenGL puts off deleting a program that is
    // still in use.
    glUseProgram(GLuint(previous));
    glDeleteProgram(program);
    state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_RawGLOneCall)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // The window gets the same size that Triangle wraps its positions to.
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight);
}
