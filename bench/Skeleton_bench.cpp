// 100 skeletons of 30 bones and 20 region attachments posed and drawn per frame: the engine's
// skeleton instances (an animation step, the pose, the world transform, the bounds and the render
// into the batch), and LOVE 11 posing the same hierarchy in Lua and drawing the same quads in a
// SpriteBatch in a child process; both on Mesa's llvmpipe under one private Xvfb.

#define GL_GLEXT_PROTOTYPES
#include <benchmark/benchmark.h>
#include <GL/gl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"
#include "Bench_Drawing.h"
#include "Bench_Love.h"

namespace
{
constexpr int kWidth = 640, kHeight = 480;
constexpr int kBones = 30, kFirstSlotBone = 10;

// The hierarchy of the LOVE scene: bone i hangs off (i - 1) / 3, 8 along, turned 10 * (i % 5); every
// bone but the root turns 30 degrees over a looping second; an 8 x 8 region 4 along bones 10..29.
std::string SkeletonJson()
{
    std::string bones = R"({"name": "b0"})", slots, skin, keys;
    for (int i = 1; i < kBones; ++i)
    {
        bones += ",{\"name\": \"b" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string((i - 1) / 3) +
                 "\", \"x\": 8, \"rotation\": " + std::to_string(10 * (i % 5)) + "}";
        keys += std::string(keys.empty() ? "" : ",") + "\"b" + std::to_string(i) +
                "\": {\"rotate\": [{\"time\": 0, \"angle\": 0}, {\"time\": 1, \"angle\": 30}]}";
    }
    for (int i = kFirstSlotBone; i < kBones; ++i)
    {
        const std::string s = "s" + std::to_string(i);
        slots += std::string(slots.empty() ? "" : ",") + "{\"name\": \"" + s + "\", \"bone\": \"b" +
                 std::to_string(i) + "\", \"attachment\": \"r\"}";
        skin += std::string(skin.empty() ? "" : ",") + "\"" + s + "\": {\"r\": {\"x\": 4, \"width\": 8, \"height\": 8}}";
    }
    return "{\"bones\": [" + bones + "], \"slots\": [" + slots + "], \"skins\": [{\"name\": \"default\", "
           "\"attachments\": {" + skin + "}}], \"animations\": {\"spin\": {\"bones\": {" + keys + "}}}}";
}

struct Scene
{
    CSkeletonSprite sprite;
    std::vector<std::unique_ptr<CSkeletonInstance>> instances;
    std::vector<uint8_t> block;
    int frame = 0;

    bool Make()
    {
        std::vector<uint8_t> rgba(32 * 32 * 4);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                uint8_t* p = &rgba[size_t(y * 32 + x) * 4];
                p[0] = uint8_t(x * 255 / 31), p[1] = uint8_t(y * 255 / 31), p[2] = 128, p[3] = 255;
            }
        const std::string json = SkeletonJson(), atlas = "page p.png 32 32\nregion r 0 0 8 8\n";
        block.assign(json.begin(), json.end());
        block.insert(block.end(), atlas.begin(), atlas.end());
        Skeleton_Scramble(block.data(), int64_t(json.size()));
        Skeleton_Scramble(block.data() + json.size(), int64_t(atlas.size()));
        // One page image as raw pixels: a page table entry of RGBA bytes would be taken as a file,
        // so the texture is made here and handed to the page.
        if (!sprite.LoadFromData(block.data(), int32_t(json.size()), int32_t(atlas.size()), 0, 0, 0)) return false;
        sprite.m_atlas->pages[0].rendererObject = CreateTextureFromPixels(32, 32, rgba.data(), int(rgba.size()));
        sprite.m_atlas->pages[0].width = sprite.m_atlas->pages[0].height = 32;
        for (int i = 0; i < 100; ++i) instances.push_back(std::make_unique<CSkeletonInstance>(&sprite));
        return instances[0]->m_skeleton != nullptr;
    }
    void Free()
    {
        instances.clear();
        sprite.Free();
    }
} g_scene;

std::string g_renderer;

void EngineFrame(int n)
{
    const float frame = float(g_scene.frame++ % 30);
    for (int k = 0; k < n; ++k)
    {
        CSkeletonInstance& s = *g_scene.instances[size_t(k)];
        s.Update(nullptr, nullptr, frame, float(40 + (k * 37) % 560), float(40 + (k * 53) % 400), 1, 1, 0);
        CSkeletonSprite_Render(&g_scene.sprite, s.m_skeleton, 0xFFFFFF, 1.0f);
    }
    Graphics_Flush();
    glFinish();
}

void BM_EngineSkeletons(benchmark::State& state)
{
    const int n = int(state.range(0));
    EngineFrame(n); // the driver compiles its shaders for the first draw
    const int32_t draws = g_FrameBatchCount;
    for (auto _ : state)
        EngineFrame(n);
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_EngineSkeletons)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Love11Skeletons(benchmark::State& state)
{
    const int n = int(state.range(0));
    lovebench::ReportLoveRow(state, "skeletons", {std::to_string(n), std::to_string(state.max_iterations)}, {}, n);
}
BENCHMARK(BM_Love11Skeletons)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = []
    {
        SetTextureInterpolation(false);
        SetViewBounds(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
        g_VisibleRectDirty = true;
        const GLubyte* renderer = glGetString(GL_RENDERER);
        g_renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        if (!g_scene.Make())
        {
            fprintf(stderr, "cannot make the skeletons\n");
            return false;
        }
        EngineFrame(1);
        return true;
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare, [] { g_scene.Free(); });
}
