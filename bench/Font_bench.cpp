// 10^4 glyphs a frame of DejaVuSans at 16 pixels (12 points at 96 dpi) through the engine's
// draw_text: 200 lines of 50, with a warm glyph cache and with a cache of one 128-pixel page, whose
// 20 cells hold fewer glyphs than a line uses, so that it renders and flushes all the time; against LOVE 11
// with the same font file, through love.graphics.print and through one Text object; all on Mesa's
// llvmpipe under one private Xvfb.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Code/Code_BuiltinVariables.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include "Bench_Drawing.h"
#include "Bench_Love.h"

namespace
{
constexpr int kWidth = 640, kHeight = 480;
constexpr int kTextLines = 200;
constexpr char kTextLine[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"; // 50 glyphs
static_assert(sizeof(kTextLine) - 1 == 50);
constexpr char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string g_renderer;
TRoutine g_drawText = nullptr;
int32_t g_warmFont = -1, g_smallFont = -1;
std::filesystem::path g_dir;

void TextFrame(RValue* args)
{
    RValue result;
    SetUndefined(&result);
    for (int i = 0; i < kTextLines; ++i)
    {
        args[0].val = double((i * 37) % 290);
        args[1].val = double((i * 23) % 460);
        g_drawText(result, nullptr, nullptr, 3, args);
    }
    Graphics_Flush();
    glFinish();
}

void BM_EngineDrawText(benchmark::State& state, const int32_t* font)
{
    if (g_drawText == nullptr || *font < 0 || !SetDrawFont(*font))
    {
        state.SkipWithError("no draw_text or no font");
        return;
    }
    RValue args[3];
    args[0].kind = args[1].kind = VALUE_REAL;
    args[0].flags = args[1].flags = 0;
    InitStringValue(&args[2], kTextLine);
    TextFrame(args); // warms the cache, and the driver's programs
    const int32_t draws = g_FrameBatchCount;
    const int64_t renders = g_GlyphCacheRenders;
    for (auto _ : state)
        TextFrame(args);
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.counters["renders_per_frame"] = double(g_GlyphCacheRenders - renders) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kTextLines * 50);
    state.SetLabel(g_renderer);
    FreeValue(&args[2]);
}
BENCHMARK_CAPTURE(BM_EngineDrawText, warm_cache, &g_warmFont)
    ->Arg(kTextLines * 50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_EngineDrawText, small_cache, &g_smallFont)
    ->Arg(kTextLines * 50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Love11(benchmark::State& state, const char* mode)
{
    const int n = int(state.range(0));
    lovebench::ReportLoveRow(state, "fonts", {std::to_string(n), std::to_string(state.max_iterations)}, {kFontPath, mode}, n);
}
BENCHMARK_CAPTURE(BM_Love11, print, "print")->Arg(kTextLines * 50)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_Love11, text_object, "text")
    ->Arg(kTextLines * 50)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = []
    {
        const GLubyte* renderer = glGetString(GL_RENDERER);
        g_renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        // The font layer reads from the bundle, the working directory: a private one with the font.
        char pattern[] = "/tmp/loomcraft-font-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        g_dir = pattern;
        std::error_code error;
        // The bundle holds its files under lower-case names.
        std::filesystem::copy_file(kFontPath, g_dir / "dejavusans.ttf", error);
        if (error || chdir(g_dir.c_str()) != 0) return false;
        FreeType_Init();
        Text_RegisterBuiltins();
        int32_t index = -1;
        if (BuiltinRegistry_Find("draw_text", &index))
        {
            const char* name = nullptr;
            int32_t count = 0;
            BuiltinRegistry_Get(index, &name, &g_drawText, &count);
        }
        g_warmFont = Font_AddFreeType("DejaVuSans.ttf", false, false, 32, 127, 12.0f);
        const int32_t page = g_FontTexturePageSize;
        g_FontTexturePageSize = 128;
        g_smallFont = Font_AddFreeType("DejaVuSans.ttf", false, false, 32, 127, 12.0f);
        g_FontTexturePageSize = page;
        GlyphCacheStats stats{};
        if (FontFreeType_CacheStats(Font_Data(g_smallFont), &stats))
            fprintf(stderr, "small cache: %d cells of %dx%d in %dx%d\n", stats.slotCount, stats.cellWidth,
                    stats.cellHeight, stats.textureWidth, stats.textureHeight);
        return g_warmFont >= 0 && g_smallFont >= 0;
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare,
                                []
                                {
                                    Font_Delete(g_smallFont);
                                    Font_Delete(g_warmFont);
                                    ShutdownText();
                                    BuiltinRegistry_Free();
                                    std::error_code error;
                                    std::filesystem::remove_all(g_dir, error);
                                });
}
