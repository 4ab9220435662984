// Animated GIFs: 10 frames added from a surface and saved, at 320 by 240 and 640 by 480, with the
// fixed palette and with a palette quantised per frame, against ImageMagick's convert writing the
// same 10 frames (PPM files) as an animated GIF, in one run.
#include "Bench_Drawing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Value.h"
#include "Files/Gif/Gif_Writer.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"

namespace
{
constexpr int kFrames = 10;

// Frame f of a size: colour bands that move with f, and a gradient.
std::vector<uint8_t> FramePixels(int w, int h, int f)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Rows are packed with no padding, four bytes a pixel: at w = 320, pixel (2, 1) starts
            // at byte (320 + 2) * 4 = 1288.
            uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // The ramp shifts by 16 pixels a frame and wraps in the cast to a byte: at w = 320, x
            // = 319 gives 254 in frame 0, but 368 in frame 9, stored as 112.
            q[0] = uint8_t((x + f * 16) * 255 / w);
            q[1] = uint8_t(y * 255 / h);
            // Squares of 32 pixels alternate between 220 and 40, and adding f swaps the two values
            // from one frame to the next.
            q[2] = uint8_t(((x / 32 + y / 32 + f) & 1) != 0 ? 220 : 40);
            q[3] = 255;
        }
    return p;
}

struct Frames
{
    int w = 0, h = 0;
    // Also tells whether the set is built: FramesOf fills it once and returns early when it is not
    // empty.
    std::vector<int32_t> surfaces; // one per frame
    std::string directory;         // the frames as PPM files for convert
};

// Builds a size's frames on first use and keeps them in statics, so the engine and convert rows
// share the same pixels. Only the width picks the set. It creates surfaces, so graphics must be up
// by then.
Frames& FramesOf(int w, int h)
{
    static Frames small, large;
    Frames& f = w == 320 ? small : large;
    if (!f.surfaces.empty()) return f;
    f.w = w;
    f.h = h;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. On failure
    // the directory stays empty, which Convert tests for.
    char dir[] = "/tmp/gif_bench_XXXXXX";
    if (mkdtemp(dir) != nullptr) f.directory = dir;
    for (int i = 0; i < kFrames; ++i)
    {
        const std::vector<uint8_t> pixels = FramePixels(w, h, i);
        const int32_t s = CreateSurface(w, h, -1);
        Graphics_WriteTexturePixels(pixels.data(), GetBackendTexture(GetSurfaceTexture(s)), 0, 0, w, h);
        f.surfaces.push_back(s);
        char name[64];
        // Two digits with a leading zero keep the shell's sorted f*.ppm in frame order.
        snprintf(name, sizeof name, "/f%02d.ppm", i);
        if (FILE* out = fopen((f.directory + name).c_str(), "wb"))
        {
            fprintf(out, "P6\n%d %d\n255\n", w, h);
            // PPM holds three bytes a pixel, so the alpha byte is stepped over.
            for (size_t k = 0; k < pixels.size(); k += 4)
                fwrite(&pixels[k], 1, 3, out);
            fclose(out);
        }
    }
    return f;
}

// Calls a built-in directly, passing each number as a real and no instances; the answer is read as
// a real too.
double Call(void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*), std::vector<double> values)
{
    std::vector<RValue> args;
    for (double v : values)
    {
        RValue r;
        r.kind = VALUE_REAL;
        r.flags = 0;
        r.val = v;
        args.push_back(r);
    }
    RValue result;
    SetUndefined(&result);
    fn(result, nullptr, nullptr, int32_t(args.size()), args.data());
    return result.val;
}

void Record(benchmark::State& state, int w, int h, int quality)
{
    // Fetched before the loop, so building the frames is not timed.
    Frames& frames = FramesOf(w, h);
    for (auto _ : state)
    {
        const double gif = Call(F_GifOpen, {double(w), double(h)});
        for (int32_t s : frames.surfaces)
            if (Call(F_GifAddSurface, {gif, double(s), 10, 0, 0, double(quality)}) != 0)
            {
                state.SkipWithError("a frame was not added");
                return;
            }
        const int32_t buffer = int32_t(Call(F_GifSaveBuffer, {gif}));
        if (buffer < 0)
        {
            state.SkipWithError("the GIF was not written");
            return;
        }
        // Freed in each iteration so that saved GIFs don't pile up; the cost is part of the
        // timing.
        Buffer_Delete(buffer);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void Convert(benchmark::State& state, int w, int h)
{
    Frames& frames = FramesOf(w, h);
    const std::string convert = access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
    // The output name doesn't match f*.ppm, so a later iteration overwrites it and never reads it
    // as a frame.
    const std::string command = convert + " -delay 10 -loop 0 " + frames.directory + "/f*.ppm " + frames.directory +
                                "/out.gif > /dev/null 2>&1";
    for (auto _ : state)
        if (frames.directory.empty() || system(command.c_str()) != 0)
        {
            state.SkipWithError("convert failed (is ImageMagick installed?)");
            break;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_Gif_Fixed_320x240(benchmark::State& s) { Record(s, 320, 240, 0); }
void BM_Gif_Quantised_320x240(benchmark::State& s) { Record(s, 320, 240, 1); }
void BM_ImageMagick_320x240(benchmark::State& s) { Convert(s, 320, 240); }
void BM_Gif_Fixed_640x480(benchmark::State& s) { Record(s, 640, 480, 0); }
void BM_Gif_Quantised_640x480(benchmark::State& s) { Record(s, 640, 480, 1); }
void BM_ImageMagick_640x480(benchmark::State& s) { Convert(s, 640, 480); }
} // namespace

BENCHMARK(BM_Gif_Fixed_320x240)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gif_Quantised_320x240)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time matters here: convert runs in a child process, whose work the benchmark's own CPU time
// would leave out.
BENCHMARK(BM_ImageMagick_320x240)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gif_Fixed_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gif_Quantised_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageMagick_640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return RunDrawingBenchmarks(argc, argv, 640, 480, {}, [] {
        Gif_FreeAll();
        FreeAllSurfaces();
        for (int w : {320, 640})
        {
            std::error_code error;
            // The height follows from the width: 320 * 3 / 4 = 240 and 640 * 3 / 4 = 480.
            const std::string dir = FramesOf(w, w * 3 / 4).directory;
            if (!dir.empty()) std::filesystem::remove_all(dir, error);
        }
    });
}
