// One step of a particle system and its drawing at 10^4 and 10^5 particles (gravity, wiggles,
// three colours, three alphas), against LOVE 11's ParticleSystem with the same counts, both on
// Mesa's llvmpipe under one private Xvfb.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <string>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Particle/Particle_Main.h"

#include "Bench_Drawing.h"
#include "Bench_Love.h"

namespace
{
constexpr int kWidth = 640, kHeight = 480;
std::string g_renderer;

// A system of n particles of the benchmark's type, around the middle of the window.
int32_t MakeSystem(int n)
{
    ParticleType_FreeAll();
    // Seeding before the particles are made gives each run of a given size the same system.
    Random_Seed(1);
    const int32_t t = ParticleType_Create();
    ParticleType_Shape(t, 2);
    ParticleType_Size(t, 0.25f, 0.25f, 0.0f, 0.1f);
    ParticleType_Speed(t, 1.0f, 3.0f, 0.0f, 0.5f);
    ParticleType_Direction(t, 0.0f, 360.0f, 0.0f, 10.0f);
    ParticleType_Gravity(t, 0.1f, 270.0f);
    ParticleType_Colour3(t, 0x0000FF, 0x00FF00, 0xFF0000);
    ParticleType_Alpha3(t, 1.0f, 0.5f, 0.0f);
    // A life of a million steps at both ends of the range keeps particles from dying during the
    // run, so the count stays n and the items processed are right.
    ParticleType_Life(t, 1000000, 1000000);
    const int32_t s = ParticleSystem_Create(-1, true);
    // The position is the middle of the 640 x 480 window.
    ParticleSystem_CreateParticles(s, t, n, 320.0f, 240.0f);
    // One step is taken here, so the timed loops start from a system that has already been updated
    // once.
    ParticleSystem_Update(s);
    return s;
}

// Only the update is timed: nothing is drawn or flushed in this loop.
void BM_EngineParticleStep(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int32_t s = MakeSystem(n);
    for (auto _ : state)
        ParticleSystem_Update(s);
    state.SetItemsProcessed(state.iterations() * n);
    ParticleType_FreeAll();
}
BENCHMARK(BM_EngineParticleStep)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The system is not stepped between frames, so each frame draws the same particles and the update
// cost stays out of the figure.
void BM_EngineParticleDraw(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int32_t s = MakeSystem(n);
    for (auto _ : state)
    {
        ParticleSystem_DrawIt(s);
        Graphics_Flush();
        // Waits until the frame is really rasterised, so that its cost falls inside the iteration.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(g_renderer);
    ParticleType_FreeAll();
}
BENCHMARK(BM_EngineParticleDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared by both LOVE rows, which differ only in the mode word. The child gets the particle count
// and the library's iteration count to match the engine's run.
void LoveRow(benchmark::State& state, const char* mode)
{
    const int n = int(state.range(0));
    lovebench::ReportLoveRow(state, "particles", {mode, std::to_string(n), std::to_string(state.max_iterations)}, {}, n);
}

void BM_Love11ParticleStep(benchmark::State& state)
{
    LoveRow(state, "step");
}
// Manual time, because the work runs in a child process and the clock of this one would also count
// its start.
BENCHMARK(BM_Love11ParticleStep)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Love11ParticleDraw(benchmark::State& state)
{
    LoveRow(state, "draw");
}
BENCHMARK(BM_Love11ParticleDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    const auto prepare = []
    {
        SetViewBounds(0.0f, 0.0f, float(kWidth), float(kHeight), 0.0f);
        g_VisibleRectDirty = true;
        const GLubyte* renderer = glGetString(GL_RENDERER);
        // The empty string stands in when glGetString returns null, which std::string cannot take.
        g_renderer = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "";
        // Done once here, before the first benchmark, so that creating the shape textures is not
        // part of a timed draw.
        Particle_CreateShapeTextures();
        return true;
    };
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, prepare, [] { ParticleSystem_FreeAll(); });
}
