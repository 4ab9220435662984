// 10^3 and 10^4 rotated 16x16 sprites per frame, each drawn between shader_set and shader_reset
// with one uniform set (its tint), against LOVE 11 doing setShader and send per sprite with the
// same fragment work; both on Mesa's llvmpipe under one private Xvfb.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

#include "Bench_Drawing.h"
#include "Bench_Love.h"

namespace
{
constexpr int kWidth = 640, kHeight = 480;
constexpr int kPage = 64, kImageX = 16, kImageY = 16, kImage = 16, kOrigin = kImage / 2;

// Centre of a sprite in window pixels and its turn in degrees.
struct Placement
{
    float x, y, degrees;
};
// Derives a placement from the index alone, so every frame repeats the same scene. The modulus
// keeps x in 8..631 and y in 8..471, at least the origin away from each edge. For example, i = 20
// gives x = 8 + 740 % 624 = 124, y = 8 + 1060 % 464 = 140 and 140 degrees.
inline Placement Place(int i)
{
    return Placement{float(kOrigin + (i * 37) % (kWidth - 2 * kOrigin)),
                     float(kOrigin + (i * 53) % (kHeight - 2 * kOrigin)), float((i * 7) % 360)};
}

// Builds the page as tightly packed RGBA rows. Texels outside the sprite's image are opaque
// magenta, so sampling the wrong region is visible on screen.
std::vector<uint8_t> PagePixels()
{
    std::vector<uint8_t> rgba(size_t(kPage) * kPage * 4);
    for (int y = 0; y < kPage; ++y)
        for (int x = 0; x < kPage; ++x)
        {
            uint8_t* p = &rgba[size_t(y * kPage + x) * 4];
            const bool inside = x >= kImageX && x < kImageX + kImage && y >= kImageY && y < kImageY + kImage;
            // The ramp runs in steps of 16 from 8 at x = 16 to 15 * 16 + 8 = 248 at x = 31, which
            // still fits a byte.
            p[0] = inside ? uint8_t((x - kImageX) * 16 + 8) : 255;
            p[1] = inside ? uint8_t((y - kImageY) * 16 + 8) : 0;
            p[2] = inside ? 200 : 255;
            p[3] = 255;
        }
    return rgba;
}

// The same fragment work as the LOVE scene: texel times vertex colour times the tint.
const char kVertex[] = "#version 120\n"
                       "uniform mat4 lc_Matrices[5];\n"
                       "attribute vec3 in_Position;\n"
                       "attribute vec4 in_Colour;\n"
                       "attribute vec2 in_TextureCoord;\n"
                       "varying vec2 v_UV;\n"
                       "varying vec4 v_Colour;\n"
                       "void main() {\n"
                       "  gl_Position = lc_Matrices[4] * vec4(in_Position, 1.0);\n"
                       "  v_UV = in_TextureCoord;\n"
                       "  v_Colour = in_Colour;\n"
                       "}\n";
const char kFragment[] = "#version 120\n"
                         "uniform sampler2D lc_BaseTexture;\n"
                         "uniform vec4 u_Tint;\n"
                         "varying vec2 v_UV;\n"
                         "varying vec4 v_Colour;\n"
                         "void main() { gl_FragColor = texture2D(lc_BaseTexture, v_UV) * v_Colour * u_Tint; }\n";
// These must match the attribute names in kVertex; Make passes them with a count of 3.
const char* const kAttributes[] = {"in_Position", "in_Colour", "in_TextureCoord"};

// Holds everything EngineFrame draws with. The sprite points at the entry member, so the Scene
// must stay at one address and outlive the sprite; the global g_scene does both.
struct Scene
{
    int32_t texture = -1;
    TexturePageEntry entry{};
    CSprite* sprite = nullptr;
    CShader* shader = nullptr;
    int32_t tint = -1;
    TRoutine set = nullptr, reset = nullptr, uniform = nullptr;
    std::string renderer;

    // Needs a current GL context. Stops at the first failure and returns false, leaving what was
    // already made in the fields.
    bool Make()
    {
        const std::vector<uint8_t> pixels = PagePixels();
        texture = CreateTextureFromPixels(kPage, kPage, pixels.data(), int(pixels.size()));
        if (texture < 0) return false;
        entry.x = kImageX;
        entry.y = kImageY;
        // Crop and original size both equal the image size, so the entry describes an image with
        // no trimmed border.
        entry.w = entry.crop_width = entry.original_width = kImage;
        entry.h = entry.crop_height = entry.original_height = kImage;
        entry.texture = int16_t(texture);
        sprite = new CSprite();
        // Only the one-element pointer array is allocated here. The entry it points to belongs to
        // this Scene, which is why owns_page_entries is 0.
        sprite->page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(sizeof(TexturePageEntry*)));
        sprite->page_entries[0] = &entry;
        sprite->num_page_entries = 1;
        sprite->owns_page_entries = 0;
        sprite->from_data_file = 1;
        sprite->type = SPRITE_BITMAP;
        sprite->num_subimages = 1;
        sprite->width = sprite->height = kImage;
        sprite->xoffset = sprite->yoffset = kOrigin;
        sprite->cull_radius = Sprite_CullRadius(kOrigin, kOrigin, kImage, kImage);

        // The vertex source goes in slot 2 and the fragment source in slot 3; the other slots stay
        // null.
        const char* sources[8] = {nullptr, nullptr, kVertex, kFragment};
        shader = Shaders_Create("sh_tint", 3, sources, nullptr, nullptr, 3, kAttributes);
        if (!Shader_Load(shader)) return false;
        tint = Shader_FindUniform(shader, "u_Tint");
        // Registration has to come before the lookups below, since Find returns null for a name
        // the registry does not hold.
        Shaders_RegisterBuiltins();
        set = Find("shader_set");
        reset = Find("shader_reset");
        uniform = Find("shader_set_uniform_f");
        return tint >= 0 && set != nullptr && reset != nullptr && uniform != nullptr;
    }
    // Looks a builtin up in two steps, name to index and then index to routine, so the benchmark
    // calls the same entry points as scripts without a lookup per sprite.
    static TRoutine Find(const char* name)
    {
        int32_t index = -1;
        if (!BuiltinRegistry_Find(name, &index)) return nullptr;
        const char* n = nullptr;
        TRoutine f = nullptr;
        int32_t count = 0;
        BuiltinRegistry_Get(index, &n, &f, &count);
        return f;
    }
    // Deletes the sprite before the texture its entry refers to. The texture handle returns to -1,
    // so a repeated call does not free it again.
    void Free()
    {
        Shaders_FreeAll();
        delete sprite;
        sprite = nullptr;
        if (texture >= 0) FreeTexture(texture);
        texture = -1;
    }
} g_scene;

RValue Real(double d)
{
    RValue v;
    SetRealValue(&v, d);
    return v;
}

// Draws one frame of n sprites. The arguments are built once, outside the loop, to keep their
// setup out of the per-sprite cost.
void EngineFrame(int n)
{
    RValue result;
    SetUndefined(&result);
    RValue id = Real(double(g_scene.shader->id));
    RValue values[5] = {Real(double(g_scene.tint)), Real(1), Real(1), Real(1), Real(1)};
    for (int i = 0; i < n; ++i)
    {
        g_scene.set(result, nullptr, nullptr, 1, &id);
        // Element 0 is the uniform handle and 1 to 4 are the tint's components, so this changes
        // green: 0.5 for even i, 1.0 for odd i. Neighbouring sprites therefore never share a tint.
        values[2].val = 0.5 + 0.5 * (i % 2);
        g_scene.uniform(result, nullptr, nullptr, 5, values);
        const Placement p = Place(i);
        g_scene.sprite->DrawExt(0.0f, p.x, p.y, 1.0f, 1.0f, p.degrees, 0xFFFFFF, 1.0f);
        g_scene.reset(result, nullptr, nullptr, 1, &id);
    }
    Graphics_Flush();
    // Waits until the GL has finished rendering; without it the timing could cover little more
    // than queuing commands.
    glFinish();
}

void BM_EngineShaderPerSprite(benchmark::State& state)
{
    const int n = int(state.range(0));
    // Brings the visible bounds up to date with the view set in main before anything is drawn.
    if (g_VisibleRectDirty) UpdateVisibleRoomBounds();
    // An untimed warm-up frame. It runs before the counter is read, so its draws stay out of
    // draws_per_frame.
    EngineFrame(n);
    const int32_t draws = g_FrameBatchCount;
    for (auto _ : state)
        EngineFrame(n);
    // Average batches per timed frame. A result equal to n means one draw for each sprite.
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_scene.renderer);
}
// Wall-clock time is used because llvmpipe rasterises on worker threads, whose work the main
// thread's CPU time would miss.
BENCHMARK(BM_EngineShaderPerSprite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Love11ShaderPerSprite(benchmark::State& state)
{
    const int n = int(state.range(0));
    // The sprite count and the iteration count are passed on as strings, and n is also given as a
    // number.
    lovebench::ReportLoveRow(state, "shaders", {std::to_string(n), std::to_string(state.max_iterations)}, {}, n);
}
// With manual time the library reports the durations handed to it, not the time spent in this
// function.
BENCHMARK(BM_Love11ShaderPerSprite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = []
    {
        SetTextureInterpolation(false);
        // The view has the window's size, so one room unit covers one pixel.
        SetViewBounds(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
        g_VisibleRectDirty = true;
        const GLubyte* renderer = glGetString(GL_RENDERER);
        // glGetString may return null, and a std::string must not be built from a null pointer.
        g_scene.renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        if (!g_scene.Make())
        {
            fprintf(stderr, "cannot make the shader scene\n");
            return false;
        }
        // Draws one sprite ahead of the benchmarks so that first-use shader compilation in the
        // driver is not timed.
        EngineFrame(1);
        return true;
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare,
                                []
                                {
                                    g_scene.Free();
                                    BuiltinRegistry_Free();
                                });
}
