// A 200 x 200 map of 16-pixel tiles drawn through two views side by side each frame: the engine's
// tile-map drawer (culling and emitting alone, and the whole frame), against LOVE 11 drawing the
// same tiles from one SpriteBatch through two transforms in a child process; both on Mesa's
// llvmpipe under one private Xvfb.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Room/Draw/Room_DrawElements.h"
#include "Files/Room/Room_Layers.h"

#include "Bench_Drawing.h"
#include "Bench_Love.h"


namespace
{
constexpr int kWidth = 640, kHeight = 480;
constexpr int kMap = 200, kTile = 16, kPage = 64;

// The two views: room rectangles shown in the left and right halves of the window (as in the LOVE
// scene).
struct View
{
    float rx, ry;
    int px, py, w, h;
};
constexpr View kViews[2] = {{100, 60, 0, 0, 320, 480}, {1700, 1500, 320, 0, 320, 480}};

struct Scene
{
    int32_t texture = -1;
    uint32_t table[16];
    std::vector<uint32_t> cells;
    CBackground set;
    CLayerTilemapElement map;

    bool Make()
    {
        std::vector<uint8_t> rgba(size_t(kPage) * kPage * 4);
        for (int y = 0; y < kPage; ++y)
            for (int x = 0; x < kPage; ++x)
            {
                uint8_t* p = &rgba[size_t(y * kPage + x) * 4];
                const int t = (y / kTile) * 4 + x / kTile;
                p[0] = uint8_t(t * 16 + 8);
                p[1] = uint8_t((x % kTile) * 16);
                p[2] = uint8_t((y % kTile) * 16);
                p[3] = 255;
            }
        texture = CreateTextureFromPixels(kPage, kPage, rgba.data(), int(rgba.size()));
        if (texture < 0) return false;
        for (uint32_t i = 0; i < 16; ++i)
            table[i] = i;
        set.texture_id = texture;
        set.width = set.height = kPage;
        set.tile_width = set.tile_height = kTile;
        set.tile_columns = 4;
        set.tile_count = 16;
        set.frames_per_tile = 1;
        set.tile_images = reinterpret_cast<const uint8_t*>(table);
        cells.resize(size_t(kMap) * kMap);
        for (int y = 0; y < kMap; ++y)
            for (int x = 0; x < kMap; ++x)
                cells[size_t(y * kMap + x)] = uint32_t(1 + (x * 7 + y * 13) % 15);
        map.m_cells = cells.data();
        map.m_width = map.m_height = kMap;
        return true;
    }
    void Free()
    {
        map.m_cells = nullptr;
        set.tile_images = nullptr;
        if (texture >= 0) FreeTexture(texture);
        set.texture_id = texture = -1;
    }
} g_scene;

std::string g_renderer;

// Points the device at a view: its port, and an orthographic camera over its room rectangle.
void ApplyView(const View& v, float* area)
{
    Graphics_Flush();
    Graphics_SetViewport(v.px, v.py, v.w, v.h);
    Graphics_SetOrthoCamera(v.rx, v.ry, float(v.w), float(v.h), 0.0f);
    area[0] = v.rx;
    area[1] = v.ry;
    area[2] = v.rx + float(v.w);
    area[3] = v.ry + float(v.h);
}

// Culling and emitting: the two views' tiles written into the batch; the flush is not timed.
void BM_EngineTilemapCullAndEmit(benchmark::State& state)
{
    float areas[2][4];
    int64_t vertices = 0;
    for (auto _ : state)
    {
        double seconds = 0.0;
        for (int i = 0; i < 2; ++i)
        {
            ApplyView(kViews[i], areas[i]);
            const int32_t before = g_Batch.count;
            const auto start = std::chrono::steady_clock::now();
            Layer_DrawTilemapSet(areas[i], &g_scene.set, &g_scene.map, 0.0f, 0.0f, 0.0f);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            vertices += g_Batch.count - before;
        }
        state.SetIterationTime(seconds);
        Graphics_Flush();
        glFinish();
    }
    state.counters["tiles_per_frame"] = double(vertices) / 6.0 / double(state.iterations());
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_EngineTilemapCullAndEmit)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The whole frame: clear, both views drawn, and the device finished (no present).
void BM_EngineTilemapFrame(benchmark::State& state)
{
    float area[4];
    for (auto _ : state)
    {
        Graphics_Flush();
        Graphics_SetViewport(0, 0, kWidth, kHeight);
        Graphics_Clear(0xFF000000u, 0, 3, 1.0f);
        for (const View& v : kViews)
        {
            ApplyView(v, area);
            Layer_DrawTilemapSet(area, &g_scene.set, &g_scene.map, 0.0f, 0.0f, 0.0f);
        }
        Graphics_Flush();
        glFinish();
    }
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_EngineTilemapFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- LOVE 11, in a child process on the same X server ----


void BM_Love11TilemapSpriteBatch(benchmark::State& state)
{
    lovebench::ReportLoveRow(state, "tilemap", {std::to_string(state.max_iterations)}, {}, 0);
}
BENCHMARK(BM_Love11TilemapSpriteBatch)->Unit(benchmark::kMillisecond)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = []
    {
        SetTextureInterpolation(false);
        const GLubyte* renderer = glGetString(GL_RENDERER);
        g_renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        if (!g_scene.Make())
        {
            fprintf(stderr, "cannot make the tile page\n");
            return false;
        }
        float area[4];
        ApplyView(kViews[0], area); // llvmpipe compiles its programs on first use
        Layer_DrawTilemapSet(area, &g_scene.set, &g_scene.map, 0.0f, 0.0f, 0.0f);
        Graphics_Flush();
        glFinish();
        return true;
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare, [] { g_scene.Free(); });
}
