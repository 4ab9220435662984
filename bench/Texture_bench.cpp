// The first bind of a 2048 x 2048 PNG texture page (decode, upload and, with mips, the chain built
// on the processor) on Mesa's llvmpipe under a private Xvfb, against ImageMagick's convert decoding
// the same file to raw RGBA in the same run. convert's time includes starting the process; its
// 1 x 1 run shows how much of it that is.
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

// The test kit's PNG writer, built into this program (benchmarks do not link the kit).
#include "../tests/kit/Kit_Image.cpp"
#include "Bench_Drawing.h"

namespace
{
constexpr int kWidth = 320, kHeight = 240;

// Texture-page-like content: smooth gradients, flat areas, noise and transparent bands.
std::vector<uint8_t> PageFile(int size)
{
    // Four bytes per pixel, rows from the top without padding: pixel (x, y) starts at (y * size +
    // x) * 4.
    std::vector<uint8_t> rgba(size_t(size) * size_t(size) * 4);
    // The fixed seed gives the same pixels, and so the same amount of decoding work, in every run.
    std::mt19937 random(42);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            uint8_t* p = &rgba[(size_t(y) * size_t(size) + size_t(x)) * 4];
            // Blocks of 128 pixels whose column and row numbers add up to a multiple of 3 are one
            // flat colour: block (0, 0) is flat, (1, 0) and (2, 0) are not, (3, 0) is again.
            const bool flat = ((x / 128) + (y / 128)) % 3 == 0;
            const uint8_t noise = uint8_t(random() & 0x0F);
            p[0] = flat ? 40 : uint8_t(x * 255 / size + noise);
            p[1] = flat ? 90 : uint8_t(y * 255 / size);
            p[2] = flat ? 200 : uint8_t((x ^ y) & 0xFF);
            // Fully transparent bands 64 pixels wide repeat every 320 pixels: x from 0 to 63, then
            // 320 to 383.
            p[3] = ((x / 64) % 5 == 0) ? 0 : 255;
        }
    return kit::PNGFile(rgba, size, size);
}

// Keeps the PNGs in memory for the engine, which decodes from a buffer, and on disk for convert,
// which needs a path. The files last as long as the object.
struct Files
{
    std::vector<uint8_t> big, tiny;
    std::string bigPath, tinyPath;
    Files()
    {
        big = PageFile(2048);
        tiny = PageFile(1);
        // The process id in the name keeps two runs at the same time from overwriting each other's
        // files.
        const std::string base = "/tmp/loomcraft-texture-bench-" + std::to_string(getpid());
        bigPath = Write(base + "-2048.png", big);
        tinyPath = Write(base + "-1.png", tiny);
    }
    ~Files()
    {
        remove(bigPath.c_str());
        remove(tinyPath.c_str());
    }
    // Returns the path, or an empty string if the file can't be opened or fully written.
    // RunConvert takes an empty path as a failure.
    static std::string Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr)
            return "";
        const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        fclose(f);
        return ok ? path : "";
    }
};

// Built on the first call and destroyed at normal program exit, which deletes the two files.
Files& TheFiles()
{
    static Files files;
    return files;
}

// mipMode: the stage's mip-enable state at the bind (0 off, 1 on).
void FirstBind(benchmark::State& state, int mipMode)
{
    const std::vector<uint8_t>& file = TheFiles().big;
    if (file.empty())
    {
        state.SkipWithError("no test image");
        return;
    }
    SetSamplerState(0, SS_MIPENABLE, mipMode);
    Graphics_Flush();
    int levels = 0;
    for (auto _ : state)
    {
        GLTexture* t = Graphics_CreateTextureFromData(file.data(), int(file.size()), nullptr, 6, false);
        Graphics_SetTexture(0, t);
        // Waits until GL has finished, so the upload is counted in this iteration and not deferred
        // past the timer.
        glFinish();
        state.PauseTiming();
        if (t->glTexture == ~0u || t->width != 2048)
        {
            state.SkipWithError("the texture did not reach the GPU");
            Graphics_FreeTexture(t);
            break;
        }
        // Halving 2048 down to 1 gives 12 levels, since 2048 is 2^11. The counter shows whether
        // the row really built mips.
        levels = (t->flags & kTexHasMips) ? 12 : 1;
        // The stage lets go of the texture before it is freed. This and the glFinish below run
        // with the timer paused, so clean-up doesn't spill into the next bind.
        Graphics_SetTexture(0, nullptr);
        Graphics_FreeTexture(t);
        glFinish();
        state.ResumeTiming();
    }
    // The rate is in decoded bytes of the top level, 16,777,216 per iteration; smaller levels are
    // not counted, which keeps it comparable with the convert row.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2048 * 2048 * 4);
    state.counters["levels"] = double(levels);
    state.counters["file_bytes"] = double(file.size());
}

void BM_FirstBindPNG_2048_NoMips(benchmark::State& state)
{
    FirstBind(state, 0);
}
BENCHMARK(BM_FirstBindPNG_2048_NoMips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstBindPNG_2048_Mips(benchmark::State& state)
{
    FirstBind(state, 1);
}
BENCHMARK(BM_FirstBindPNG_2048_Mips)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string Convert()
{
    // Prefers the fixed path and otherwise leaves the shell to find convert on PATH.
    return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
}

void RunConvert(benchmark::State& state, const std::string& path, int64_t pixels)
{
    // Raw 8-bit RGBA goes to standard output and is thrown away, so no output file is written or
    // encoded.
    const std::string command = Convert() + " '" + path + "' -depth 8 rgba:- > /dev/null 2>&1";
    for (auto _ : state)
    {
        if (path.empty() || system(command.c_str()) != 0)
        {
            state.SkipWithError("convert failed (is ImageMagick installed?)");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pixels * 4);
}

void BM_ImageMagickDecode_2048(benchmark::State& state)
{
    RunConvert(state, TheFiles().bigPath, 2048 * 2048);
}
// Wall-clock time is needed because the work happens in a child process, whose processor time
// isn't part of this one's.
BENCHMARK(BM_ImageMagickDecode_2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickDecode_1x1(benchmark::State& state)
{
    RunConvert(state, TheFiles().tinyPath, 1);
}
BENCHMARK(BM_ImageMagickDecode_1x1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return RunDrawingBenchmarks(argc, argv, kWidth, kHeight, [] {
        // The first call encodes and writes both images, so doing it here keeps that work out of
        // the benchmark functions.
        TheFiles();
        return true;
    });
}
