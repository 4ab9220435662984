// Damaged input for the JSON, CSV and zip built-ins: refused or read as far as it holds; no crash,
// no sanitizer report, nothing written outside the destination.
#include <dirent.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "File_JsonKit.h"

namespace
{
using filekit::F;
namespace fs = std::filesystem;

// Damages known inputs in a repeatable way and runs each through the built-ins by name. The JSON
// test cuts and flips the texts collected here and gives them to Feed, the CSV test writes
// generated bytes to a file in the save area, and the zip test edits a good archive and extracts
// it through Unzip, which also checks where files landed. Many calls ignore the result, because a
// damaged input may be either refused or partly read. The random generator has a fixed seed, so a
// failing round comes back on the next run.
std::vector<std::string> SuiteTexts()
{
    const std::string dir = std::string(LOOMCRAFT_TESTDATA_DIR) + "/jsontestsuite/test_parsing";
    std::vector<std::string> texts;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            const std::string n = e->d_name;
            // In this suite y marks texts a parser must accept and n those it must reject; the i
            // files, whose outcome is left to the parser, are skipped.
            if (n.size() > 5 && (n[0] == 'y' || n[0] == 'n')) texts.push_back(filekit::ReadBytes(dir + "/" + n));
        }
        closedir(d);
    }
    return texts;
}

class Damage : public jsonkit::JsonTest
{
  protected:
    // One call of each JSON reader; maps made are destroyed, script values collected now and then.
    void Feed(const std::string& text)
    {
        const double id = F("json_decode", {text.c_str()}).real;
        EXPECT_GE(id, 0.0); // a text with content always becomes a map
        if (id >= 0) DsMap_Destroy(int32_t(id));
        // A text that parses without an error is parsed a second time, now outside the error trap.
        if (filekit::ErrorOf("json_parse", {text.c_str()}) == "<no error>") F("json_parse", {text.c_str()});
        if (++calls % 2000 == 0) gckit::FullCollect();
    }
    int calls = 0;
};

TEST_F(Damage, CutAndFlippedJsonSuiteFiles)
{
    const std::vector<std::string> texts = SuiteTexts();
    // SuiteTexts returns an empty list when the folder cannot be opened, and the loops below would
    // then pass without testing anything.
    ASSERT_GT(texts.size(), 250u);
    filekit::LogCapture log;
    for (const std::string& t : texts)
    {
        // Feed hands the text over as a C string, so bytes after the first NUL would not count;
        // without a NUL, find gives npos and the whole text is kept.
        const std::string whole = t.substr(0, t.find('\0'));
        // Every cut of a small file; about 200 spread over a big one (100,000 brackets).
        const size_t step = whole.size() / 200 + 1;
        for (size_t n = 1; n < whole.size(); n += step)
            Feed(whole.substr(0, n));
        // Each of the first 64 bytes is changed three ways: 0x80 flips the top bit, 0x20 turns '{'
        // into '[', and 0x0F turns '1' into '>'.
        for (size_t at = 0; at < whole.size() && at < 64; ++at)
            for (char mask : {char(0x80), char(0x20), char(0x0F)})
            {
                std::string bad = whole;
                bad[at] = char(bad[at] ^ mask);
                // A space flipped with 0x20 becomes NUL, which would only cut the text, and at
                // position 0 would leave Feed an empty one.
                if (bad[at] == '\0') continue;
                Feed(bad);
            }
    }
}

TEST_F(Damage, LoadCsvOfRandomBytesNulsAndUnbalancedQuotes)
{
    std::mt19937 rng(1106);
    filekit::LogCapture log;
    const char alphabet[] = "\",\r\n\0a\"\"";
    for (int round = 0; round < 300; ++round)
    {
        std::string bytes(size_t(rng() % 600), '\0');
        // Every third round uses arbitrary bytes. The others draw from the alphabet, where
        // subtracting 1 drops the terminator but keeps the embedded NUL, and the repeated quote
        // makes quotes 3 picks in 8.
        for (char& c : bytes)
            c = round % 3 == 0 ? char(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
        if (round % 10 == 0) bytes = std::string(size_t(rng() % 64), '\0');
        if (round % 10 == 1) bytes = std::string(size_t(1 + rng() % 64), '"') + ",\n\"";
        filekit::WriteBytes(Save("d.csv"), bytes);
        const double id = F("load_csv", {"d.csv"}).real;
        if (id < 0) continue;
        CDS_Grid* grid = g_DsGrids.Get(int32_t(id));
        ASSERT_NE(grid, nullptr);
        EXPECT_LE(int64_t(grid->m_width) * grid->m_height, int64_t(bytes.size()) + 1);
    }
}

class ZipDamage : public jsonkit::JsonTest
{
  protected:
    void SetUp() override
    {
        jsonkit::JsonTest::SetUp();
        work = dir.Path() + "/work";
        fs::create_directories(work);
    }
    // zip_unzip of the bytes as an archive; nothing may land outside the save area's out/.
    double Unzip(const std::string& bytes)
    {
        filekit::WriteBytes(Save("d.zip"), bytes);
        const double n = F("zip_unzip", {"d.zip", "out"}).real;
        std::error_code ec;
        // The walk covers all of Home(), so an entry that climbed out of the save area is seen;
        // the prefix compared is the save root, where d.zip itself lies.
        for (auto it = fs::recursive_directory_iterator(Home(), ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file())
            {
                const std::string p = fs::path(it->path()).lexically_normal().string();
                const std::string root = fs::path(save).lexically_normal().string();
                EXPECT_EQ(p.rfind(root, 0), 0u) << p;
            }
        return n;
    }
    std::string work;
};

TEST_F(ZipDamage, CutFlippedLyingAndBombArchives)
{
    const std::string py = work + "/make.py";
    filekit::WriteBytes(py, "import zipfile, sys\n"
                            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                            "z.writestr('a.txt', 'alpha ' * 200, zipfile.ZIP_DEFLATED)\n"
                            "z.writestr('dir/b.bin', bytes(range(256)) * 4, zipfile.ZIP_STORED)\n"
                            "z.writestr('c.txt', 'gamma', zipfile.ZIP_DEFLATED)\n"
                            "z.close()\n"
                            "b = zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED)\n"
                            "b.writestr('zeros.bin', bytes(16 << 20))\n"
                            "b.close()\n");
    const std::string archive = work + "/good.zip", bomb = work + "/bomb.zip";
    ASSERT_EQ(system(("python3 '" + py + "' '" + archive + "' '" + bomb + "'").c_str()), 0);
    const std::string good = filekit::ReadBytes(archive);
    filekit::LogCapture log;
    // The undamaged archive must work first, so that later results can be put down to the damage.
    ASSERT_EQ(Unzip(good), 3.0);
    EXPECT_EQ(filekit::ReadBytes(Save("out/c.txt")), "gamma");

    // Cut archives.
    for (size_t n = 0; n < good.size(); n += 7)
        Unzip(good.substr(0, n));

    // Flipped bytes of the central directory (and its end record).
    const size_t first = good.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(first, std::string::npos);
    // Runs from the first central header to the last byte. 0xFF inverts a byte, 0x01 changes only
    // its lowest bit.
    for (size_t at = first; at < good.size(); ++at)
        for (char mask : {char(0xFF), char(0x01)})
        {
            std::string bad = good;
            bad[at] = char(bad[at] ^ mask);
            Unzip(bad);
        }

    // Lying sizes: the uncompressed size of every entry, in both headers, set to other values.
    std::string alpha, bytes256;
    for (int i = 0; i < 200; ++i)
        alpha += "alpha ";
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i)
            bytes256 += char(i);
    const std::pair<const char*, std::string> truth[] = {{"out/a.txt", alpha}, {"out/dir/b.bin", bytes256},
                                                          {"out/c.txt", "gamma"}};
    // 1023 and 1025 sit on either side of the 1024 bytes of b.bin, while 5 is the true size of
    // c.txt; the large values test the limits of signed and unsigned 32 bits.
    for (uint32_t lie : {0u, 1u, 5u, 1023u, 1025u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu})
    {
        std::string bad = good;
        // The uncompressed size lies 22 bytes into a local header and 24 into a central one.
        // Adding 4 moves past the signature just found, or the search would find it again forever.
        for (size_t at = 0; (at = bad.find(std::string("PK\x03\x04", 4), at)) != std::string::npos; at += 4)
            memcpy(&bad[at + 22], &lie, 4);
        for (size_t at = 0; (at = bad.find(std::string("PK\x01\x02", 4), at)) != std::string::npos; at += 4)
            memcpy(&bad[at + 24], &lie, 4);
        // Without this, a file extracted in an earlier round could pass for this round's output.
        fs::remove_all(Save("out"));
        EXPECT_EQ(Unzip(bad), 3.0) << lie;
        // What is written is the entry's true content, never a cut or padded one.
        for (const auto& [name, content] : truth)
        {
            // A refused entry leaves no file, yet the expected count stays 3, so the count alone
            // does not show what was written.
            if (fs::exists(Save(name)))
            {
                EXPECT_EQ(filekit::ReadBytes(Save(name)), content) << name << " " << lie;
            }
        }
    }
    EXPECT_NE(log.Text().find("declares a size it cannot hold"), std::string::npos);

    // A high-ratio bomb within deflate's limit is extracted whole; one that claims more is refused.
    const std::string bombBytes = filekit::ReadBytes(bomb);
    // 16 MiB in under 64 KiB proves a ratio above 256 to 1, so the archive really is a bomb.
    EXPECT_LT(bombBytes.size(), size_t(64 << 10));
    EXPECT_EQ(Unzip(bombBytes), 1.0);
    EXPECT_EQ(fs::file_size(Save("out/zeros.bin")), uintmax_t(16 << 20));
    // Removed so that the last check sees only what the second extraction wrote.
    fs::remove(Save("out/zeros.bin"));
    std::string bigger = bombBytes;
    // Nearly 4 GiB from under 64 KiB would need over 60,000 to 1, while deflate reaches about
    // 1,032 to 1.
    const uint32_t claim = 0xF0000000u;
    for (size_t at = 0; (at = bigger.find(std::string("PK\x03\x04", 4), at)) != std::string::npos; at += 4)
        memcpy(&bigger[at + 22], &claim, 4);
    for (size_t at = 0; (at = bigger.find(std::string("PK\x01\x02", 4), at)) != std::string::npos; at += 4)
        memcpy(&bigger[at + 24], &claim, 4);
    EXPECT_EQ(Unzip(bigger), 1.0);
    EXPECT_FALSE(fs::exists(Save("out/zeros.bin")));
}
} // namespace
