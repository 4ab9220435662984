// Image decoding: a 2048 x 2048 PNG (the size of a full texture page) decoded by the engine, against
// ImageMagick's convert decoding the same file to raw RGBA, run through the shell in the same run.
// convert's time includes starting the process; the 1 x 1 run shows how much of it that is.
#include <benchmark/benchmark.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Files/Graphics_API/PNG_Main.h"

namespace
{

// Returns the path on success and an empty string on failure, which ReadAll later turns into an
// empty buffer and the decode row into a skip.
std::string WritePNG(int size, const std::string& path)
{
    // Texture-page-like content: smooth gradients, flat areas and some noise.
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    // The fixed seed gives the same pixels, and so the same amount of decoding work, in every run.
    std::mt19937 random(42);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            uint8_t* p = &rgba[(size_t(y) * size + x) * 4];
            // Squares of 128 pixels are flat where column plus row is divisible by 3: x = 128, y =
            // 256 gives 1 + 2 and is flat, while x = 128, y = 0 is not.
            bool flat = ((x / 128) + (y / 128)) % 3 == 0;
            uint8_t noise = uint8_t(random() & 0x0F);
            // Near the right edge the sum can pass 255 and wraps: x = 2047 gives 254, and with
            // noise 15 the byte becomes 13.
            p[0] = flat ? 40 : uint8_t(x * 255 / size + noise);
            p[1] = flat ? 90 : uint8_t(y * 255 / size);
            p[2] = flat ? 200 : uint8_t((x ^ y) & 0xFF);
            // Every fifth column of 64 pixels is fully transparent, starting with x from 0 to 63
            // and then from 320 to 383.
            p[3] = ((x / 64) % 5 == 0) ? 0 : 255;
        }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must be set before the first write
    // call. The file, png and info pointers are not changed afterwards, so they are still valid
    // for the cleanup.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return "";
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(size), png_uint_32(size), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y)
        png_write_row(png, &rgba[size_t(y) * size * 4]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return path;
}

// A file that cannot be opened gives an empty vector, which the caller has to check.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
    }
    return bytes;
}

struct Files
{
    std::string big, tiny;
    Files()
    {
        // The process id in the names keeps two runs at the same time from overwriting each
        // other's images.
        std::string base = "/tmp/loomcraft-image-bench-" + std::to_string(getpid());
        big = WritePNG(2048, base + "-2048.png");
        tiny = WritePNG(1, base + "-1.png");
    }
    ~Files()
    {
        remove(big.c_str());
        remove(tiny.c_str());
    }
};

Files& TheFiles()
{
    // The images are written on the first call, before any timed loop, and removed by the
    // destructor at normal exit.
    static Files files;
    return files;
}

std::string Convert()
{
    return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
}

void BM_DecodePNG_2048(benchmark::State& state)
{
    // The file is read into memory up front, so the row times decoding without disk access.
    std::vector<uint8_t> file = ReadAll(TheFiles().big);
    if (file.empty())
    {
        state.SkipWithError("no test image");
        return;
    }
    for (auto _ : state)
    {
        int w = 0, h = 0;
        uint8_t* pixels = DecodePNG(file.data(), int(file.size()), &w, &h);
        benchmark::DoNotOptimize(pixels);
        if (!pixels || w != 2048 || h != 2048)
        {
            state.SkipWithError("decode failed");
            break;
        }
        // The call takes no pointer, so pixels must not be used after it. It is timed along with
        // the decode.
        FreeDecodedPNG();
    }
    // The rate counts decoded bytes, 16777216 per iteration, and not the compressed size, which is
    // reported separately.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2048 * 2048 * 4);
    state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_DecodePNG_2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunConvert(benchmark::State& state, const std::string& path, int64_t pixels)
{
    // Eight bits per channel in RGBA is 4 bytes per pixel, the same output size that both rates
    // are based on. The pixels are discarded, so no output file is timed.
    std::string command = Convert() + " '" + path + "' -depth 8 rgba:- > /dev/null 2>&1";
    for (auto _ : state)
    {
        if (system(command.c_str()) != 0)
        {
            state.SkipWithError("convert failed (is ImageMagick installed?)");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pixels * 4);
}

void BM_ImageMagickDecode_2048(benchmark::State& state)
{
    RunConvert(state, TheFiles().big, 2048 * 2048);
}
// Real time is needed because convert works in a child process, whose processor time is not
// counted as this one's.
BENCHMARK(BM_ImageMagickDecode_2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickDecode_1x1(benchmark::State& state)
{
    RunConvert(state, TheFiles().tiny, 1);
}
BENCHMARK(BM_ImageMagickDecode_1x1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
