/*
 * Builds archives on the spot with command-line zip and Python's zipfile, extracts them through
 * zip_unzip or Run_Unzip and holds the results against known bytes or what independent tools
 * report. Real archives are made in a work folder outside the save area and the bundle, then
 * copied to where zip_unzip looks or handed to Run_Unzip by path. Two tests compare whole sets of
 * files, so a stray file fails as surely as a missing one. The tools zip, unzip, zipinfo and
 * python3 must be installed.
 */
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "File_JsonKit.h"
#include "Files/Run/Run_Command.h"

namespace
{
using filekit::F;
namespace fs = std::filesystem;

// Returns what the command prints. Each chunk is appended with its length, so zero bytes from
// unzip -p survive; a pipe that cannot be opened gives an empty string, and the exit status is
// dropped.
std::string Shell(const std::string& cmd)
{
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

// Erases one slash of a pair until no pair is left, so "a///b" becomes "a//b" and then "a/b". Path
// sets are compared as text and need a single spelling.
std::string Norm(std::string p)
{
    for (size_t at; (at = p.find("//")) != std::string::npos;)
        p.erase(at, 1);
    return p;
}

// Every regular file under the folder (paths with single separators).
std::set<std::string> FilesUnder(const std::string& root)
{
    std::set<std::string> files;
    // With an error code the iterator becomes the end iterator on failure, so a root that does not
    // exist gives an empty set instead of an exception.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.insert(Norm(it->path().string()));
    return files;
}

// The cast matters because tolower is undefined for negative values other than EOF, which a signed
// char can hold.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

class Zip : public jsonkit::JsonTest
{
  protected:
    void SetUp() override
    {
        jsonkit::JsonTest::SetUp();
        // A sibling of assets/, so an archive built here is not found by name until a test copies
        // it.
        work = dir.Path() + "/work";
        fs::create_directories(work);
    }
    std::string work;
};

// Archives made by Debian's zip: stored, deflated, folders and an empty file.
TEST_F(Zip, DebianArchivesExtractToTheBytesUnzipGives)
{
    const std::string src = work + "/src";
    fs::create_directories(src + "/sub/dir");
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i) + " of a deflated file\n";
    filekit::WriteBytes(src + "/stored.txt", "kept as it is\n");
    filekit::WriteBytes(src + "/deflated.txt", text);
    // The explicit length of 4 keeps the leading zero byte; as a plain C string the literal would
    // end before its first character.
    filekit::WriteBytes(src + "/sub/dir/nested.bin", std::string("\x00\x01\xff\x7f", 4) + text.substr(0, 999));
    filekit::WriteBytes(src + "/empty.txt", "");
    filekit::WriteBytes(src + "/Upper.TXT", "case");
    const std::string archive = work + "/debian.zip";
    // The first run stores its file with -0. The second adds to the same archive with -9, and -r
    // makes it record sub/ and sub/dir/ as entries of their own.
    ASSERT_EQ(system(("cd '" + src + "' && zip -q -0 '" + archive + "' stored.txt && zip -q -r -9 '" + archive +
                      "' deflated.txt sub empty.txt Upper.TXT")
                         .c_str()),
              0);
    const std::string listing = Shell("zipinfo -1 '" + archive + "'");
    std::vector<std::string> entries;
    for (size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1)
        entries.push_back(listing.substr(at, nl - at));
    ASSERT_EQ(entries.size(), 7u) << listing; // five files, sub/ and sub/dir/
    // Proves that the archive really holds a stored and a deflated entry, so both ways of reading
    // are exercised.
    EXPECT_NE(Shell("zipinfo '" + archive + "' stored.txt").find("stor"), std::string::npos);
    EXPECT_NE(Shell("zipinfo '" + archive + "' deflated.txt").find("defX"), std::string::npos);

    fs::copy_file(archive, Save("debian.zip"));
    EXPECT_EQ(F("zip_unzip", {"debian.zip", "out"}).real, double(entries.size()));
    std::set<std::string> expected;
    for (const std::string& e : entries)
    {
        const std::string target = Save("out/" + Lower(e));
        if (e.back() == '/')
        {
            // A folder entry writes no file (its folder exists because files were written in it).
            EXPECT_FALSE(fs::is_regular_file(target)) << e;
            continue;
        }
        expected.insert(Norm(target));
        EXPECT_EQ(filekit::ReadBytes(target), Shell("unzip -p '" + archive + "' '" + e + "'")) << e;
    }
    // ReadBytes gives an empty string for a missing file too, so the byte comparison above cannot
    // show that this file was created.
    EXPECT_TRUE(fs::exists(Save("out/empty.txt")));
    expected.insert(Norm(Save("debian.zip")));
    EXPECT_EQ(FilesUnder(save), expected);
}

// Entries made by python's zipfile that try to land outside the folder, or cannot be written whole.
TEST_F(Zip, HostileEntriesAreRefusedAndTheRestExtracted)
{
    kit::TempDir watched;
    const std::string archive = work + "/hostile.zip";
    const std::string py = work + "/make.py";
    filekit::WriteBytes(py, "import zipfile, sys, warnings\n"
                            "warnings.simplefilter('ignore')\n"
                            "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                            "z.writestr('ok.txt', 'fine')\n"
                            "z.writestr('../evil', 'climbed')\n"
                            "z.writestr('a/../../b', 'climbed twice')\n"
                            "z.writestr('a/../kept.txt', 'stays inside')\n"
                            "z.writestr('..\\\\back', 'backslash climb')\n"
                            "z.writestr(sys.argv[2] + '/abs.txt', 'absolute')\n"
                            "z.writestr('n' * 2000, 'long name')\n"
                            "z.writestr('dup.txt', 'first')\n"
                            "z.writestr('dup.txt', 'second')\n"
                            "z.writestr(zipfile.ZipInfo('emptydir/'), '')\n"
                            "z.close()\n");
    ASSERT_EQ(system(("python3 '" + py + "' '" + archive + "' '" + watched.Path() + "'").c_str()), 0);
    // Taken before the archive is copied in, so hostile.zip itself counts among the newly written
    // files below.
    const std::set<std::string> homeBefore = FilesUnder(Home());
    fs::copy_file(archive, Save("hostile.zip"));
    filekit::LogCapture log;
    // The result counts entries, not files written: ok, four that climb or are absolute, kept, the
    // long name, two named dup.txt and the folder make 10.
    EXPECT_EQ(F("zip_unzip", {"hostile.zip", "out"}).real, 10.0);
    EXPECT_EQ(filekit::ReadBytes(Save("out/ok.txt")), "fine");
    EXPECT_EQ(filekit::ReadBytes(Save("out/kept.txt")), "stays inside");
    EXPECT_EQ(filekit::ReadBytes(Save("out/dup.txt")), "second"); // each entry by its own index
    EXPECT_FALSE(fs::exists(Save("out/emptydir")));
    for (const std::string& refused : std::vector<std::string>{"../evil", "a/../../b", "..\\back", watched.Path() + "/abs.txt"})
        EXPECT_NE(log.Text().find("entry " + refused + " would land outside"), std::string::npos)
            << refused << "\n" << log.Text();
    // The 2,000-character name is refused whole or fails to write; never cut to a shorter name.
    EXPECT_TRUE(log.Text().find("longer than") != std::string::npos ||
                log.Text().find("UNZIP: Failed to write compressed file entry :o") != std::string::npos)
        << log.Text();

    std::set<std::string> written = FilesUnder(Home());
    for (const std::string& f : homeBefore)
        written.erase(f);
    // An exact set: it also proves that the long name left no file behind, neither whole nor cut.
    EXPECT_EQ(written, (std::set<std::string>{Norm(Save("hostile.zip")), Norm(Save("out/ok.txt")),
                                              Norm(Save("out/kept.txt")), Norm(Save("out/dup.txt"))}));
    EXPECT_TRUE(FilesUnder(watched.Path()).empty());
    EXPECT_TRUE(FilesUnder(dir.Path() + "/assets").empty());
}

TEST_F(Zip, ArchivesThatDoNotOpenAndWhereArchivesAreFound)
{
    filekit::WriteBytes(Save("junk.zip"), "this is not an archive");
    filekit::LogCapture log;
    EXPECT_EQ(F("zip_unzip", {"junk.zip", "out"}).real, 0.0);
    EXPECT_NE(log.Text().find("Unable to open " + Save("junk.zip") + " for decompression"), std::string::npos)
        << log.Text();
    EXPECT_EQ(F("zip_unzip", {"missing.zip", "out"}).real, 0.0);
    EXPECT_NE(log.Text().find("missing.zip for decompression"), std::string::npos);
    EXPECT_EQ(F("zip_unzip", {"junk.zip", "../outside"}).real, 0.0);
    EXPECT_FALSE(fs::exists(Home() + "/.config/outside"));

    // A bundle archive extracts into the save area; the save-area copy wins when both exist.
    ASSERT_EQ(system(("cd '" + work + "' && printf bundle > a.txt && zip -q bundle.zip a.txt && cp bundle.zip '" +
                      Bundle("pack.zip") + "'")
                         .c_str()),
              0);
    EXPECT_EQ(F("zip_unzip", {"pack.zip", ""}).real, 1.0);
    EXPECT_EQ(filekit::ReadBytes(Save("a.txt")), "bundle");
    // The old bundle.zip is removed because zip would otherwise update it. The two archives differ
    // only in the text of a.txt, which shows which copy was opened.
    ASSERT_EQ(system(("cd '" + work + "' && printf save > a.txt && rm bundle.zip && zip -q bundle.zip a.txt && cp "
                      "bundle.zip '" + Save("pack.zip") + "'")
                         .c_str()),
              0);
    EXPECT_EQ(F("zip_unzip", {"pack.zip", "again/"}).real, 1.0);
    EXPECT_EQ(filekit::ReadBytes(Save("again/a.txt")), "save");
}

TEST_F(Zip, NameListHoldsWholePathsOnly)
{
    ASSERT_EQ(system(("cd '" + work + "' && printf 1 > a.txt && printf 2 > longer_name.txt && zip -q n.zip a.txt "
                      "longer_name.txt")
                         .c_str()),
              0);
    char names[2 * 16];
    // The filler makes untouched bytes visible, so the test can tell a slot that was emptied from
    // one never written.
    memset(names, 'x', sizeof names);
    const std::string dest = Save("d");
    ASSERT_LT(dest.size(), 200u);
    std::vector<char> wide(2 * 256);
    EXPECT_EQ(Run_Unzip((work + "/n.zip").c_str(), dest.c_str(), 2, 256, wide.data()), 2);
    // Name i starts at i * 256. With dest below 200 characters, "/longer_name.txt" adds 16 and
    // still fits its slot.
    EXPECT_STREQ(wide.data(), (dest + "/a.txt").c_str());
    EXPECT_STREQ(wide.data() + 256, (dest + "/longer_name.txt").c_str());
    // Slots too small for the path are left empty, never cut to another name.
    EXPECT_EQ(Run_Unzip((work + "/n.zip").c_str(), dest.c_str(), 1, 16, names), 2);
    // The list has one slot of 16 bytes, too short for the path, so it is emptied. Both entries
    // are still extracted and counted, and the second 16 bytes stay untouched.
    EXPECT_EQ(names[0], '\0');
    EXPECT_EQ(names[16], 'x');
}
} // namespace
