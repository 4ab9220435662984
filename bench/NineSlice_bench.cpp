// 10^3 and 10^4 nine-slice panels of 96 x 64 per frame from one 48 x 48 frame with 16-pixel insets,
// stretched (nine quads a panel) and tiled (edges and centre repeated: 24 quads a panel): the
// engine's draw_sprite_stretched path, and LOVE 11 drawing the same quads in a SpriteBatch in a
// child process; both on Mesa's llvmpipe under one private Xvfb.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

#include "Bench_Drawing.h"
#include "Bench_Love.h"

namespace
{
constexpr int kWidth = 640, kHeight = 480;
// The frame ends at 8 + 48 = 56 of 64 texels, so a border of 8 texels stays on each side. The
// frame is three insets wide and high, which makes the nine cells equal squares of 16.
constexpr int kPage = 64, kImageAt = 8, kImage = 48, kInset = 16;
// Between the insets 64 x 32 pixels remain. Tiled in steps of 16, the top and bottom edges take 4
// quads each, the sides 2 each and the centre 4 x 2 = 8; with the 4 corners that is 8 + 4 + 8 + 4
// = 24.
constexpr int kPanelW = 96, kPanelH = 64;

// The page: nine cells of their own colour at (8, 8), magenta around; the LOVE scene makes the same.
std::vector<uint8_t> PagePixels()
{
    std::vector<uint8_t> rgba(size_t(kPage) * kPage * 4);
    for (int y = 0; y < kPage; ++y)
        for (int x = 0; x < kPage; ++x)
        {
            uint8_t* p = &rgba[size_t(y * kPage + x) * 4];
            const bool inside =
                x >= kImageAt && x < kImageAt + kImage && y >= kImageAt && y < kImageAt + kImage;
            // Integer division gives the cell 0 to 2: x = 23 falls in cell 0 and x = 24 in cell 1.
            // Outside the frame the result means nothing, and the tests on inside below keep it
            // unused.
            const int cx = (x - kImageAt) / kInset, cy = (y - kImageAt) / kInset;
            // Red steps through 40, 130 and 220 by column and green does the same by row. Blue
            // rises by 5 a texel to 47 * 5 = 235, so no value overflows its byte.
            p[0] = inside ? uint8_t(40 + cx * 90) : 255;
            p[1] = inside ? uint8_t(40 + cy * 90) : 0;
            p[2] = inside ? uint8_t((x - kImageAt) * 5) : 255;
            p[3] = 255;
        }
    return rgba;
}

// The sprite's page table points at the entry member, so this struct must neither move nor go away
// while the sprite lives; a single global holds it.
struct PanelSprite
{
    int32_t texture = -1;
    TexturePageEntry entry{};
    CSprite* sprite = nullptr;
    CNineSliceData* settings = nullptr;

    bool Make()
    {
        const std::vector<uint8_t> pixels = PagePixels();
        texture = CreateTextureFromPixels(kPage, kPage, pixels.data(), int(pixels.size()));
        if (texture < 0) return false;
        entry.x = entry.y = kImageAt;
        entry.w = entry.crop_width = entry.original_width = kImage;
        entry.h = entry.crop_height = entry.original_height = kImage;
        // The entry keeps the texture id in 16 bits, so the id must fit in that range.
        entry.texture = int16_t(texture);
        sprite = new CSprite();
        sprite->page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(TexturePageEntry*)));
        sprite->page_entries[0] = &entry;
        sprite->num_page_entries = 1;
        sprite->owns_page_entries = 0;
        sprite->from_data_file = 1;
        sprite->type = SPRITE_BITMAP;
        sprite->num_subimages = 1;
        sprite->width = sprite->height = kImage;
        settings = new CNineSliceData();
        settings->left = settings->top = settings->right = settings->bottom = kInset;
        settings->enabled = true;
        // The pointer also stays in settings, because Mode changes the tile modes through it
        // between benchmarks.
        sprite->SetNineSlice(settings);
        return true;
    }
    // Gives each part the same mode and then raises the flag, even if the mode did not change.
    // Make must have succeeded first, as settings is null until then.
    void Mode(int32_t tileMode)
    {
        for (int32_t& m : settings->tilemode)
            m = tileMode;
        settings->outOfDate = true;
    }
    // The sprite goes before the texture its entry refers to. After a failed Make this does
    // nothing, since the sprite is null and the id negative; the resets make a second call
    // harmless too.
    void Free()
    {
        delete sprite;
        sprite = nullptr;
        if (texture >= 0) FreeTexture(texture);
        texture = -1;
    }
} g_panel;

std::string g_renderer;

// The strides 37 and 53 scatter the panels without a random generator, so each frame has the same
// layout. Panel 15 lands at 555 % 544 = 11 and 795 % 416 = 379. The remainders keep a panel whole
// inside the window: at most 543 + 96 = 639 across.
void EngineFrame(int n)
{
    CSprite& s = *g_panel.sprite;
    for (int i = 0; i < n; ++i)
        s.DrawStretched(0, 0xFFFFFF, float((i * 37) % (kWidth - kPanelW)),
                        float((i * 53) % (kHeight - kPanelH)), float(kPanelW), float(kPanelH), 1.0f);
    // The flush hands over what is still batched, and glFinish waits for the rasteriser; without
    // the wait the loop would time only the queueing.
    Graphics_Flush();
    glFinish();
}

// tileMode 0 stretches every part, 1 repeats them.
void BM_EngineNineSlice(benchmark::State& state, int32_t tileMode)
{
    const int n = int(state.range(0));
    g_panel.Mode(tileMode);
    EngineFrame(n); // the driver compiles its shaders for the first draw
    // Read after the warm-up frame, so that the difference taken below covers the timed frames
    // alone.
    const int32_t draws = g_FrameBatchCount;
    for (auto _ : state)
        EngineFrame(n);
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_renderer);
}
// Wall time is used because llvmpipe rasterises on threads of its own, which the CPU time of the
// calling thread would miss.
BENCHMARK_CAPTURE(BM_EngineNineSlice, stretched, 0)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineNineSlice, tiled, 1)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Love11SpriteBatch(benchmark::State& state, const char* mode)
{
    const int n = int(state.range(0));
    // The iteration count the library chose is passed along with n, so the child process can run
    // as many frames. The rows use manual time because the drawing happens outside this process.
    lovebench::ReportLoveRow(state, "nineslice", {std::to_string(n), std::to_string(state.max_iterations)}, {mode}, n);
}
BENCHMARK_CAPTURE(BM_Love11SpriteBatch, stretched, "stretch")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Love11SpriteBatch, tiled, "tile")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = []
    {
        SetTextureInterpolation(false);
        SetViewBounds(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
        g_VisibleRectDirty = true;
        const GLubyte* renderer = glGetString(GL_RENDERER);
        // glGetString may return null, and a std::string must not be built from a null pointer.
        g_renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        if (!g_panel.Make())
        {
            fprintf(stderr, "cannot make the panel's texture page\n");
            return false;
        }
        EngineFrame(1);
        return true;
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare, [] { g_panel.Free(); });
}
