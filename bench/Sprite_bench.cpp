// 10^3, 10^4 and 10^5 rotated 16x16 sprites per frame from one texture page: the engine's sprite
// drawing, a raw OpenGL program drawing the same quads in one call, and LOVE 11 drawing the same
// scene in a child process; all on Mesa's llvmpipe under one private Xvfb. A text row draws 10^4
// glyphs a frame: 200 lines of 50 through the engine's draw_text in its default font, and the same
// lines through LOVE's print in its default font.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

#include "Bench_Drawing.h"
#include "Bench_Love.h"


namespace
{
constexpr int kWidth = 640, kHeight = 480;
constexpr int kPage = 64;                 // texture page side
constexpr int kImageX = 16, kImageY = 16; // the sprite's image on the page
constexpr int kImage = 16;                // its side
constexpr int kOrigin = kImage / 2;       // sprites turn about their centre
constexpr float kDegToRad = 3.1415927f / 180.0f;

// Sprite i of a frame: centres spread over the window, at least the origin away from its edges
// (so nothing is culled), each turned by its own angle. The LOVE scene uses the same formulas.
struct Placement
{
    float x, y, degrees;
};
inline Placement Place(int i)
{
    return Placement{float(kOrigin + (i * 37) % (kWidth - 2 * kOrigin)),
                     float(kOrigin + (i * 53) % (kHeight - 2 * kOrigin)), float((i * 7) % 360)};
}

// The page: the sprite's image at (16, 16), magenta elsewhere so that a wrong region shows.
std::vector<uint8_t> PagePixels()
{
    std::vector<uint8_t> rgba(size_t(kPage) * kPage * 4);
    for (int y = 0; y < kPage; ++y)
        for (int x = 0; x < kPage; ++x)
        {
            uint8_t* p = &rgba[size_t(y * kPage + x) * 4];
            const bool inside = x >= kImageX && x < kImageX + kImage && y >= kImageY && y < kImageY + kImage;
            p[0] = inside ? uint8_t((x - kImageX) * 16 + 8) : 255;
            p[1] = inside ? uint8_t((y - kImageY) * 16 + 8) : 0;
            p[2] = inside ? 200 : 255;
            p[3] = 255;
        }
    return rgba;
}

// A data-file style sprite: one frame whose page entry (not owned by the sprite) names the image
// on a texture page.
struct PageSprite
{
    int32_t texture = -1;
    TexturePageEntry entry{};
    CSprite* sprite = nullptr;

    bool Make()
    {
        const std::vector<uint8_t> pixels = PagePixels();
        texture = CreateTextureFromPixels(kPage, kPage, pixels.data(), int(pixels.size()));
        if (texture < 0) return false;
        entry = TexturePageEntry{};
        entry.x = kImageX;
        entry.y = kImageY;
        entry.w = entry.crop_width = entry.original_width = kImage;
        entry.h = entry.crop_height = entry.original_height = kImage;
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
        sprite->xoffset = sprite->yoffset = kOrigin;
        sprite->cull_radius = Sprite_CullRadius(kOrigin, kOrigin, kImage, kImage);
        return true;
    }
    void Free()
    {
        delete sprite;
        sprite = nullptr;
        if (texture >= 0) FreeTexture(texture);
        texture = -1;
    }
} g_page;

std::string g_renderer;

// ---- The engine ----

void EngineFrame(int n)
{
    CSprite& s = *g_page.sprite;
    for (int i = 0; i < n; ++i)
    {
        const Placement p = Place(i);
        s.DrawExt(0.0f, p.x, p.y, 1.0f, 1.0f, p.degrees, 0xFFFFFF, 1.0f);
    }
    Graphics_Flush();
    glFinish();
}

void BM_EngineSpriteDrawExt(benchmark::State& state)
{
    const int n = int(state.range(0));
    // Every centre lies inside the window, so a view covering the window culls none of them.
    if (g_VisibleRectDirty) UpdateVisibleRoomBounds();
    if (g_VisibleRoomRect[0] > 0.0f || g_VisibleRoomRect[1] > 0.0f || g_VisibleRoomRect[2] < float(kWidth) ||
        g_VisibleRoomRect[3] < float(kHeight))
    {
        state.SkipWithError("the visible room does not cover the window: sprites would be culled");
        return;
    }
    EngineFrame(n); // the driver compiles its shaders for the first draw
    const int32_t draws = g_FrameBatchCount;
    for (auto _ : state)
        EngineFrame(n);
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_EngineSpriteDrawExt)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Text ----

constexpr int kTextLines = 200;
constexpr char kTextLine[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"; // 50 glyphs, no spaces
static_assert(sizeof(kTextLine) - 1 == 50);

// Line i of a text frame; the LOVE scene uses the same formulas.
inline Placement PlaceLine(int i)
{
    return Placement{float((i * 37) % 290), float((i * 23) % 460), 0.0f};
}

TRoutine g_drawText = nullptr;

void EngineTextFrame(RValue* args)
{
    RValue result;
    SetUndefined(&result);
    for (int i = 0; i < kTextLines; ++i)
    {
        const Placement p = PlaceLine(i);
        args[0].val = p.x;
        args[1].val = p.y;
        g_drawText(result, nullptr, nullptr, 3, args);
    }
    Graphics_Flush();
    glFinish();
}

void BM_EngineDrawText(benchmark::State& state)
{
    if (g_drawText == nullptr)
    {
        state.SkipWithError("draw_text is not registered");
        return;
    }
    RValue args[3];
    args[0].kind = args[1].kind = VALUE_REAL;
    args[0].flags = args[1].flags = 0;
    InitStringValue(&args[2], kTextLine);
    EngineTextFrame(args);
    const int32_t draws = g_FrameBatchCount;
    for (auto _ : state)
        EngineTextFrame(args);
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kTextLines * 50);
    state.SetLabel(g_renderer);
    FreeValue(&args[2]);
}
BENCHMARK(BM_EngineDrawText)->Arg(kTextLines * 50)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Raw OpenGL ----

struct RawVertex
{
    float x, y, u, v;
    uint32_t colour;
};

const char kVS[] = "#version 120\n"
                   "uniform vec2 u_HalfSize;\n"
                   "attribute vec2 in_Position;\n"
                   "attribute vec2 in_UV;\n"
                   "attribute vec4 in_Colour;\n"
                   "varying vec2 v_UV;\n"
                   "varying vec4 v_Colour;\n"
                   "void main() {\n"
                   "  gl_Position = vec4(in_Position.x / u_HalfSize.x - 1.0, 1.0 - in_Position.y / "
                   "u_HalfSize.y, 0.0, 1.0);\n"
                   "  v_UV = in_UV;\n"
                   "  v_Colour = in_Colour;\n"
                   "}\n";
const char kFS[] = "#version 120\n"
                   "uniform sampler2D u_Texture;\n"
                   "varying vec2 v_UV;\n"
                   "varying vec4 v_Colour;\n"
                   "void main() { gl_FragColor = texture2D(u_Texture, v_UV) * v_Colour; }\n";

GLuint CompileRaw()
{
    return CompileRawProgram(kVS, kFS, {"in_Position", "in_UV", "in_Colour"});
}

// The engine caches the GL state it last set; the raw program puts back what it changes.
class GLStateKeeper
{
  public:
    GLStateKeeper()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_arrayBuffer);
        glGetIntegerv(GL_BLEND_SRC_RGB, &m_blend[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &m_blend[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_blend[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &m_blend[3]);
        m_blendOn = glIsEnabled(GL_BLEND);
        m_depthOn = glIsEnabled(GL_DEPTH_TEST);
        for (GLuint i = 0; i < 3; ++i)
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &m_attribOn[i]);
    }
    ~GLStateKeeper()
    {
        for (GLuint i = 0; i < 3; ++i)
            m_attribOn[i] ? glEnableVertexAttribArray(i) : glDisableVertexAttribArray(i);
        m_depthOn ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        m_blendOn ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        glBlendFuncSeparate(GLenum(m_blend[0]), GLenum(m_blend[1]), GLenum(m_blend[2]), GLenum(m_blend[3]));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_arrayBuffer));
        glBindTexture(GL_TEXTURE_2D, GLuint(m_texture));
        glActiveTexture(GLenum(m_activeTexture));
        glUseProgram(GLuint(m_program));
    }
    GLStateKeeper(const GLStateKeeper&) = delete;
    GLStateKeeper& operator=(const GLStateKeeper&) = delete;

  private:
    GLint m_program = 0, m_activeTexture = 0, m_texture = 0, m_arrayBuffer = 0;
    GLint m_blend[4] = {};
    GLboolean m_blendOn = GL_FALSE, m_depthOn = GL_FALSE;
    GLint m_attribOn[3] = {};
};

void RawFrame(int n, std::vector<RawVertex>& vertices)
{
    constexpr float u0 = float(kImageX) / kPage, v0 = float(kImageY) / kPage;
    constexpr float u1 = float(kImageX + kImage) / kPage, v1 = float(kImageY + kImage) / kPage;
    constexpr float l = -float(kOrigin), t = -float(kOrigin), r = float(kImage - kOrigin),
                    b = float(kImage - kOrigin);
    RawVertex* v = vertices.data();
    for (int i = 0; i < n; ++i, v += 6)
    {
        const Placement p = Place(i);
        const float a = p.degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
        // Counter-clockwise with y down, as the engine turns sprites.
        auto corner = [&](float dx, float dy, float u, float w) {
            return RawVertex{p.x + dx * c + dy * s, p.y - dx * s + dy * c, u, w, 0xFFFFFFFFu};
        };
        v[0] = corner(l, t, u0, v0);
        v[1] = corner(r, t, u1, v0);
        v[2] = corner(r, b, u1, v1);
        v[3] = v[2];
        v[4] = corner(l, b, u0, v1);
        v[5] = v[0];
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), &vertices[0].x);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), &vertices[0].u);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawVertex), &vertices[0].colour);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(n) * 6);
    glFinish();
}

// The raw program's shader, texture (the same page pixels, a texture of its own) and state, for
// as long as it lives; the engine's state comes back afterwards.
class RawScene
{
  public:
    RawScene() : m_program(CompileRaw())
    {
        if (m_program == 0) return;
        const std::vector<uint8_t> pixels = PagePixels();
        glGenTextures(1, &m_texture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPage, kPage, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

        glUseProgram(m_program);
        glUniform2f(glGetUniformLocation(m_program, "u_HalfSize"), kWidth / 2.0f, kHeight / 2.0f);
        glUniform1i(glGetUniformLocation(m_program, "u_Texture"), 0);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (GLuint i = 0; i < 3; ++i)
            glEnableVertexAttribArray(i);
    }
    ~RawScene()
    {
        if (m_texture != 0) glDeleteTextures(1, &m_texture);
        if (m_program != 0) glDeleteProgram(m_program);
    }
    RawScene(const RawScene&) = delete;
    RawScene& operator=(const RawScene&) = delete;
    bool Ready() const { return m_program != 0; }

  private:
    GLStateKeeper m_keep; // first in, last out
    GLuint m_program = 0, m_texture = 0;
};

// The glyph quads of one engine text frame, captured line by line from the batch, drawn in one call
// from the font's own texture.
void BM_RawGLText(benchmark::State& state)
{
    if (g_drawText == nullptr)
    {
        state.SkipWithError("draw_text is not registered");
        return;
    }
    std::vector<RawVertex> vertices;
    GLuint fontTexture = 0;
    {
        RValue result, args[3];
        SetUndefined(&result);
        args[0].kind = args[1].kind = VALUE_REAL;
        args[0].flags = args[1].flags = 0;
        InitStringValue(&args[2], kTextLine);
        for (int i = 0; i < kTextLines; ++i)
        {
            Graphics_Flush();
            const Placement p = PlaceLine(i);
            args[0].val = p.x;
            args[1].val = p.y;
            g_drawText(result, nullptr, nullptr, 3, args);
            const auto* held = reinterpret_cast<const VertexPCT*>(g_Batch.memory);
            for (int32_t k = 0; k < Graphics_BatchDrawnCount(); ++k)
            {
                const VertexPCT& v = held[Graphics_BatchDrawnVertex(k)];
                vertices.push_back(RawVertex{v.x, v.y, v.u, v.v, v.colour});
            }
            if (g_Batch.texture != nullptr) fontTexture = g_Batch.texture->glTexture;
        }
        Graphics_Flush();
        FreeValue(&args[2]);
    }
    RawScene scene;
    if (!scene.Ready() || fontTexture == 0 || vertices.size() != size_t(kTextLines) * 50 * 6)
    {
        state.SkipWithError("no raw text scene");
        return;
    }
    glBindTexture(GL_TEXTURE_2D, fontTexture);
    auto frame = [&]
    {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), &vertices[0].x);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), &vertices[0].u);
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawVertex), &vertices[0].colour);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        glFinish();
    };
    frame();
    for (auto _ : state)
        frame();
    state.counters["draws_per_frame"] = 1;
    state.SetItemsProcessed(state.iterations() * kTextLines * 50);
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_RawGLText)->Arg(kTextLines * 50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGLSprites(benchmark::State& state)
{
    const int n = int(state.range(0));
    RawScene scene;
    if (!scene.Ready())
    {
        state.SkipWithError("the raw shader program does not link");
        return;
    }
    std::vector<RawVertex> vertices(size_t(n) * 6);
    RawFrame(n, vertices); // shader compilation in the driver
    for (auto _ : state)
        RawFrame(n, vertices);
    state.counters["draws_per_frame"] = 1;
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_RawGLSprites)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- LOVE 11, in a child process on the same X server ----


void BM_Love11(benchmark::State& state, const char* mode)
{
    const int n = int(state.range(0));
    // One frame of the child per iteration; the child warms up before it starts timing.
    lovebench::ReportLoveRow(state, "sprites", {std::to_string(n), std::to_string(state.max_iterations)}, {mode}, n);
}
BENCHMARK_CAPTURE(BM_Love11, draw, "draw")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Love11, spritebatch, "batch")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// n: glyphs a frame, as 50-glyph lines
BENCHMARK_CAPTURE(BM_Love11, print, "text")
    ->Arg(kTextLines * 50)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = []
    {
        SetTextureInterpolation(false); // nearest texels in all three
        SetViewBounds(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
        g_VisibleRectDirty = true;
        const GLubyte* renderer = glGetString(GL_RENDERER);
        g_renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        if (!g_page.Make())
        {
            fprintf(stderr, "cannot make the sprite's texture page\n");
            return false;
        }
        Text_RegisterBuiltins();
        int32_t index = -1;
        if (BuiltinRegistry_Find("draw_text", &index))
        {
            const char* name = nullptr;
            int32_t count = 0;
            BuiltinRegistry_Get(index, &name, &g_drawText, &count);
        }
        // One frame of each before timing: llvmpipe compiles its programs on first use.
        EngineFrame(1);
        {
            RawScene scene;
            std::vector<RawVertex> vertices(6);
            if (scene.Ready()) RawFrame(1, vertices);
        }
        return true;
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare,
                                []
                                {
                                    g_page.Free();
                                    ShutdownText();
                                    BuiltinRegistry_Free();
                                });
}
