// The particle layer: one step of 10^3 and 10^4 water particles settling in a static box against a
// Box2D world of as many small circle bodies in the same box, both let go just apart (the same
// steps: a warm-up of 30, then 60 timed); and physics_particle_draw of 10^4 and 10^5 particles
// against a raw OpenGL program drawing the same quads in one call, on Mesa's llvmpipe under a
// private Xvfb, in one run.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <box2d/box2d.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include "Bench_Drawing.h"

namespace
{
constexpr int kWidth = 640, kHeight = 480;
// Both step benchmarks fix their iterations to kTimed, so they cover the same 90 steps of the same
// fall; a count chosen by the library would let each time a different stretch.
constexpr int kWarmUp = 30, kTimed = 60;
constexpr float kRadius = 0.05f, kStep = 1.0f / 60.0f;

// ---- The step ----

// A box open at the top, its inside 0..w by 0..h metres, wide enough for n at the spacing.
struct Scene
{
    int columns, rows;
    float spacing = 0.105f; // just apart: neither starts with overlaps to resolve
    explicit Scene(int n)
    {
        // About twice as many columns as rows, with the rows rounded up so that n fits. For n =
        // 1000, the root of 2000 is 44.7, so 45 columns, and 1044 / 45 gives 23 rows, room for
        // 1035.
        columns = int(std::ceil(std::sqrt(double(n) * 2.0)));
        rows = (n + columns - 1) / columns;
    }
    // For 45 columns this is 4.925. The first centre is at 0.1 and the last at 0.1 + 44 * 0.105 =
    // 4.72, so circles of radius 0.05 start clear of both walls.
    float Width() const { return float(columns) * spacing + 0.2f; }
    // Twice the height of the block plus a metre, so the walls reach well above the highest row.
    float Height() const { return float(rows) * spacing * 2.0f + 1.0f; }
    // The y axis points down, so index 0 is at the lower left and later rows lie above it. With 45
    // columns and a height of 5.83, index 46 is column 1 of row 1, at x = 0.205 and y = 5.83 - 0.1
    // - 0.105 = 5.625.
    b2Vec2 At(int i) const
    {
        return b2Vec2(0.1f + spacing * float(i % columns), Height() - 0.1f - spacing * float(i / columns));
    }
    void Container(b2World& world) const
    {
        // Takes a centre and half extents, as SetAsBox does. A b2BodyDef is static by default, and
        // CreateFixture clones the shape, so both locals may go out of scope.
        const auto wall = [&](float x, float y, float hw, float hh) {
            b2BodyDef bd;
            bd.position.Set(x, y);
            b2PolygonShape box;
            box.SetAsBox(hw, hh);
            world.CreateBody(&bd)->CreateFixture(&box, 0.0f);
        };
        // The floor's upper face lies exactly at Height(), and it reaches 0.5 further on each side
        // to run under the walls, which are 0.5 thick. The walls' inner faces lie at 0 and
        // Width().
        wall(Width() / 2.0f, Height() + 0.25f, Width() / 2.0f + 0.5f, 0.25f);
        wall(-0.25f, Height() / 2.0f, 0.25f, Height() / 2.0f);
        wall(Width() + 0.25f, Height() / 2.0f, 0.25f, Height() / 2.0f);
    }
};

void BM_ParticleStep(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Scene scene(n);
    // Positive gravity pulls towards larger y, where the floor is.
    b2World world(b2Vec2(0.0f, 10.0f));
    scene.Container(world);
    // Declared after the world, so it is destroyed before the world it was stepped against.
    PhysicsParticleSystem ps;
    ps.SetRadius(kRadius);
    for (int i = 0; i < n; ++i)
    {
        ParticleDef d;
        d.position = scene.At(i);
        ps.CreateParticle(d);
    }
    // The steps go through the particle system alone. The world is handed in for its static
    // container and is not stepped itself.
    for (int i = 0; i < kWarmUp; ++i)
        ps.Step(&world, kStep);
    for (auto _ : state)
        ps.Step(&world, kStep);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ParticleStep)->Arg(1000)->Arg(10000)->Iterations(kTimed)->Unit(benchmark::kMillisecond);

void BM_Box2DCircleStep(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Scene scene(n);
    b2World world(b2Vec2(0.0f, 10.0f));
    scene.Container(world);
    // One shape serves all the bodies, because CreateFixture makes its own copy.
    b2CircleShape circle;
    circle.m_radius = kRadius;
    for (int i = 0; i < n; ++i)
    {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position = scene.At(i);
        world.CreateBody(&bd)->CreateFixture(&circle, 1.0f);
    }
    // The last two arguments are Box2D's velocity and position iterations; the warm-up and the
    // timed loop must use the same ones.
    for (int i = 0; i < kWarmUp; ++i)
        world.Step(kStep, 8, 3);
    for (auto _ : state)
        world.Step(kStep, 8, 3);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Box2DCircleStep)->Arg(1000)->Arg(10000)->Iterations(kTimed)->Unit(benchmark::kMillisecond);

// ---- Drawing ----

constexpr int kImage = 4; // a 4 x 4 white dot, origin at its middle
int32_t g_sprite = -1;
std::string g_renderer;

// Gives centres from 2 to 637 and 2 to 477, so a 4 x 4 dot never crosses the window's edge. Dot 20
// is at 2 + 740 % 636 = 106 and 2 + 1060 % 476 = 110. Both the engine's world and the raw program
// place their dots with it, so they draw the same picture.
b2Vec2 DotAt(int i)
{
    return b2Vec2(float(2 + (i * 37) % (kWidth - 4)), float(2 + (i * 53) % (kHeight - 4)));
}

CPhysicsWorld* g_world = nullptr;
// The particle count g_world was built for; -1 matches no count, so the first call builds a world.
int g_worldParticles = -1;

// A world of n particles spread over the window (one pixel a metre: positions are pixels).
CPhysicsWorld* WorldOf(int n)
{
    // The library may call a benchmark several times while it looks for an iteration count, so a
    // world of the same size is reused. Another size deletes the old world, and pointers returned
    // earlier are then no longer valid.
    if (g_worldParticles != n)
    {
        delete g_world;
        g_world = new CPhysicsWorld(60, 1.0f);
        for (int i = 0; i < n; ++i)
        {
            const b2Vec2 p = DotAt(i);
            g_world->CreateParticle(0, p.x, p.y, 0, 0, 0xFFFFFF, 1.0f, 0);
        }
        g_worldParticles = n;
    }
    return g_world;
}

// The world is not stepped, so the dots stay where DotAt put them. The closing glFinish brings the
// rasterising into the measured time.
void EngineFrame(CPhysicsWorld* world)
{
    world->DrawParticles(0, 0, g_sprite, 0);
    Graphics_Flush();
    glFinish();
}

void BM_EngineParticleDraw(benchmark::State& state)
{
    const int n = int(state.range(0));
    CPhysicsWorld* world = WorldOf(n);
    EngineFrame(world);
    // The baseline is taken after one untimed frame, which keeps that frame out of
    // draws_per_frame.
    const int32_t draws = g_FrameBatchCount;
    for (auto _ : state)
        EngineFrame(world);
    state.counters["draws_per_frame"] = double(g_FrameBatchCount - draws) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_EngineParticleDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four floats and four colour bytes, 20 bytes in all; RawFrame passes this size as the stride, so
// the attribute pointers must change along with the fields.
struct RawVertex
{
    float x, y, u, v;
    uint32_t colour;
};

// Turns pixels into clip coordinates and flips y: with half sizes 320 and 240, pixel (0, 0)
// becomes (-1, 1) and (640, 480) becomes (1, -1).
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

// The raw program with a texture of the same dot; the engine's GL state is put back afterwards.
class RawScene
{
  public:
    // Saves the current program and texture before replacing them. If the program cannot be built
    // it stops early with m_program at 0, which Ready reports. The caller must have flushed the
    // engine's batch already.
    RawScene()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &m_savedProgram);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_savedTexture);
        // RawFrame feeds attributes 0, 1 and 2 as position, texture coordinates and colour, so the
        // order of these names matters.
        m_program = CompileRawProgram(kVS, kFS, {"in_Position", "in_UV", "in_Colour"});
        if (m_program == 0) return;
        const std::vector<uint8_t> white(size_t(kImage) * kImage * 4, 255);
        glGenTextures(1, &m_texture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        // The default minifying filter wants mipmaps; with only level 0 uploaded the texture would
        // count as incomplete and not be sampled properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kImage, kImage, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
        // glUniform calls act on the current program, so it has to be in use before the two
        // uniforms are set.
        glUseProgram(m_program);
        glUniform2f(glGetUniformLocation(m_program, "u_HalfSize"), kWidth / 2.0f, kHeight / 2.0f);
        glUniform1i(glGetUniformLocation(m_program, "u_Texture"), 0);
        for (GLuint i = 0; i < 3; ++i)
            glEnableVertexAttribArray(i);
    }
    ~RawScene()
    {
        for (GLuint i = 0; i < 3; ++i)
            glDisableVertexAttribArray(i);
        if (m_texture != 0) glDeleteTextures(1, &m_texture);
        // A program still in use is only marked for deletion and goes when another takes its
        // place, which the glUseProgram below does.
        if (m_program != 0) glDeleteProgram(m_program);
        glBindTexture(GL_TEXTURE_2D, GLuint(m_savedTexture));
        glUseProgram(GLuint(m_savedProgram));
    }
    // A copy would delete the same texture and program a second time.
    RawScene(const RawScene&) = delete;
    RawScene& operator=(const RawScene&) = delete;
    bool Ready() const { return m_program != 0; }

  private:
    GLint m_savedProgram = 0, m_savedTexture = 0;
    GLuint m_program = 0, m_texture = 0;
};

// The same quads, worked out from the same positions each frame and drawn in one call.
void RawFrame(int n, std::vector<RawVertex>& vertices)
{
    RawVertex* v = vertices.data();
    for (int i = 0; i < n; ++i, v += 6)
    {
        const b2Vec2 p = DotAt(i);
        // A dot at (106, 110) spans 104 to 108 across and 108 to 112 down.
        const float l = p.x - kImage / 2, t = p.y - kImage / 2, r = l + kImage, b = t + kImage;
        v[0] = RawVertex{l, t, 0, 0, 0xFFFFFFFFu};
        v[1] = RawVertex{r, t, 1, 0, 0xFFFFFFFFu};
        v[2] = RawVertex{r, b, 1, 1, 0xFFFFFFFFu};
        // The two triangles, 0-1-2 and 3-4-5, share the diagonal, so corners 2 and 0 are repeated.
        v[3] = v[2];
        v[4] = RawVertex{l, b, 0, 1, 0xFFFFFFFFu};
        v[5] = v[0];
    }
    // With no buffer bound, the pointers below are addresses in the vector; with one bound, GL
    // would read them as offsets into that buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), &vertices[0].x);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(RawVertex), &vertices[0].u);
    // GL_TRUE scales the bytes to 0..1, so 255 reaches the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawVertex), &vertices[0].colour);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(n) * 6);
    glFinish();
}

void BM_RawGLParticleQuads(benchmark::State& state)
{
    const int n = int(state.range(0));
    // What the engine has batched must be drawn with its own program and texture, so it goes out
    // before RawScene replaces them.
    Graphics_Flush();
    RawScene scene;
    if (!scene.Ready())
    {
        state.SkipWithError("the raw program did not link");
        return;
    }
    // Allocated once, outside the loop: 10000 dots take 60000 vertices, or 1.2 MB. Filling it is
    // part of each timed frame.
    std::vector<RawVertex> vertices(size_t(n) * 6);
    RawFrame(n, vertices);
    for (auto _ : state)
        RawFrame(n, vertices);
    // A constant, because RawFrame issues a single glDrawArrays.
    state.counters["draws_per_frame"] = 1;
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_renderer);
}
BENCHMARK(BM_RawGLParticleQuads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = [] {
        SetTextureInterpolation(false);
        const GLubyte* renderer = glGetString(GL_RENDERER);
        g_renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        // With each byte at 255, the order of the channels does not matter.
        const std::vector<uint32_t> white(size_t(kImage) * kImage, 0xFFFFFFFFu);
        g_sprite = Sprite_CreateEmpty();
        // The origin of 2, 2 centres the dot on the particle, as RawFrame does when it subtracts
        // kImage / 2.
        Sprite_Data(g_sprite)->LoadFromPixels(reinterpret_cast<const uint8_t*>(white.data()), kImage, kImage, 1,
                                              false, false, false, kImage / 2, kImage / 2, true);
        SetViewBounds(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
        // Comes last because the frame needs the sprite and the view bounds. The one-particle
        // world is replaced at the first benchmark that asks for another count.
        EngineFrame(WorldOf(1));
        return true;
    };
    const auto finish = [] {
        delete g_world;
        g_world = nullptr;
        Sprite_Free();
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare, finish);
}
