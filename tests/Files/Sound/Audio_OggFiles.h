// Ogg Vorbis fixtures made at test time: sox tones encoded by oggenc, and oggdec's decode of each
// as the reference the engine's decoding is held against.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace OggFiles
{
inline std::string Dir()
{
    // Plain storage: the clean-up at exit runs after static strings are gone.
    static char dir[64] = {};
    if (dir[0] == 0)
    {
        strcpy(dir, "/tmp/loomcraft-ogg-XXXXXX");
        if (mkdtemp(dir) == nullptr)
            strcpy(dir, "/tmp");
        else
            std::atexit([] { std::filesystem::remove_all(dir); });
    }
    return dir;
}

inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "<name>.ogg" in Dir(): a rising sweep (so a repeated or missing block shows) of `seconds`.
inline std::string Make(const std::string& name, int rate, int channels, double seconds)
{
    const std::string wav = Dir() + "/" + name + ".wav";
    const std::string ogg = Dir() + "/" + name + ".ogg";
    std::ifstream probe(ogg);
    if (probe.good())
        return ogg;
    char synth[256];
    if (channels == 1)
        snprintf(synth, sizeof synth, "synth %g sine 200-1200 vol 0.5", seconds);
    else
        snprintf(synth, sizeof synth, "synth %g sine 200-1200 sine 1500-300 vol 0.5", seconds);
    const bool ok = Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + wav + " " + synth) &&
                    Run("oggenc -Q -q 6 -o " + ogg + " " + wav) && Run("oggdec -Q -R -o " + Dir() + "/" + name + ".raw " + ogg);
    EXPECT_TRUE(ok) << "sox, oggenc and oggdec make the fixture " << name;
    return ogg;
}

// oggdec's decode: interleaved 16-bit samples.
inline std::vector<int16_t> Reference(const std::string& name)
{
    const std::vector<uint8_t> bytes = ReadAll(Dir() + "/" + name + ".raw");
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The largest difference between `got` (mixer floats) and `want` after the mixer's pan gain,
// fitted once over the whole stretch; `gain` receives that gain.
inline double Difference(const std::vector<float>& got, const std::vector<int16_t>& want, double* gain)
{
    double xy = 0, yy = 0;
    const size_t n = std::min(got.size(), want.size());
    // The gain from the opening stretch, so a fault further on cannot hide in the fit.
    for (size_t i = 0; i < std::min<size_t>(n, 4096); ++i)
    {
        xy += double(got[i]) * 32768.0 * want[i];
        yy += double(want[i]) * want[i];
    }
    const double k = yy > 0 ? xy / yy : 0;
    double worst = 0;
    size_t first = n;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = std::fabs(double(got[i]) * 32768.0 - k * want[i]);
        if (d > 40 && first == n)
            first = i;
        worst = std::max(worst, d);
    }
    if (first < n)
    {
        printf("first difference at %zu of %zu (gain %f)\n", first, n, k);
        for (size_t i = first - 4; i < first + 8 && i < n; ++i)
            printf("  %zu: %f %d\n", i, got[i] * 32768.0, want[i]);
    }
    if (gain != nullptr)
        *gain = k;
    return worst;
}
} // namespace OggFiles
