// Every file of fuzz/corpus/<Name>/ goes through its fuzz target, so a crash once found stays
// mended without clang; the sanitizer build catches what the fuzz build caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Fuzz.h"

namespace
{
namespace fs = std::filesystem;

fs::path CorpusRoot()
{
    return fs::path(LOOMCRAFT_SOURCE_DIR) / "fuzz" / "corpus";
}

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzCorpus, EveryTargetHasSeedsAndEverySeedDirectoryATarget)
{
    std::vector<std::string> names;
    for (const FuzzTarget& t : Fuzz_Targets())
    {
        names.push_back(t.name);
        EXPECT_TRUE(fs::is_directory(CorpusRoot() / t.name)) << "no corpus for " << t.name;
    }
    EXPECT_GE(names.size(), 13u);
    for (const fs::directory_entry& e : fs::directory_iterator(CorpusRoot()))
        EXPECT_NE(std::find(names.begin(), names.end(), e.path().filename().string()), names.end())
            << "corpus without a target: " << e.path();
}

TEST(FuzzCorpus, EveryCorpusFileRunsThroughItsTarget)
{
    size_t files = 0;
    for (const FuzzTarget& t : Fuzz_Targets())
    {
        const fs::path dir = CorpusRoot() / t.name;
        if (!fs::is_directory(dir)) continue;
        std::vector<fs::path> inputs;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) inputs.push_back(e.path());
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs)
        {
            SCOPED_TRACE(input.string());
            const std::vector<uint8_t> bytes = ReadAll(input);
            // libFuzzer hands a non-null pointer even for an empty input.
            static const uint8_t none = 0;
            EXPECT_EQ(t.entry(bytes.empty() ? &none : bytes.data(), bytes.size()), 0);
            ++files;
        }
    }
    EXPECT_GT(files, 0u);
}
} // namespace
