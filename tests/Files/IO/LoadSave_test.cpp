/*
 * Checks how file names are resolved into a save area and a bundle under assets/, and how files
 * are then read, written and looked up. The resolving tests compare path text alone: first a fixed
 * table, then random names whose results are walked segment by segment. They change a process-wide
 * whitelist and an unrestricted flag, which must be put back before other tests run. The last test
 * works on real files in a temporary directory that it makes the current one, and returns to the
 * old directory before deleting it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Async.h"
#include "Linux/LoomcraftM.h"
#include "Platform/MemoryManager.h"

namespace
{
// The directory is used as it stands, double slash included, so the expected paths contain it too.
constexpr const char* kSave = "/h/.config/game//";

struct Resolved
{
    int32_t rc;
    std::string path;
};

// The buffer starts uninitialised, so a refusal also has to leave a terminated string in it; the
// tests expect an empty one.
Resolved Save(const char* name, const char* dir = kSave)
{
    char out[kLoadSavePathMax];
    const int32_t rc = LoadSave_SavePathIn(out, name, dir);
    return {rc, out};
}

Resolved Bundle(const char* name)
{
    char out[kLoadSavePathMax];
    const int32_t rc = LoadSave_BundlePath(out, name);
    return {rc, out};
}

std::string TempDir()
{
    // mkdtemp overwrites the six X characters in place, so it needs this writable copy.
    std::string t = testing::TempDir() + "loadsave_XXXXXX";
    return mkdtemp(t.data());
}
} // namespace

TEST(LoadSaveResolve, BothAreasAsOneTable)
{
    // Whitelisted with capitals: the matching row expects the path back with its case kept, unlike
    // names that land in the save area.
    FileWhitelist_Add(&g_WriteWhitelist, "/tmp/Chosen/Save.TXT", false);
    const std::string longName(3000, 'a');
    // A return code of 0 goes with a path, and -1 goes with an empty one.
    struct Case
    {
        const char* name;
        const char* saveDir;
        int32_t saveRc;
        const char* save;
        int32_t bundleRc;
        const char* bundle;
    };
    // What counts is the depth along the way. "a/../b.txt" goes 1, 0, 1 and passes with its dots
    // kept, while "a/./../../x" goes 1, 1, 0, -1 and is refused. A leading "assets/" is taken off
    // before counting, so "assets/../x" is refused as "../x" would be.
    const std::vector<Case> cases = {
        {"Data\\Level1.TXT", kSave, 0, "/h/.config/game//data/level1.txt", 0, "assets/data/level1.txt"},
        {"assets/a.txt", kSave, 0, "/h/.config/game//a.txt", 0, "assets/a.txt"},
        {"/h/.config/game//Sub\\B.txt", kSave, 0, "/h/.config/game//sub/b.txt", -1, ""},
        {"/tmp/Chosen/Save.TXT", kSave, 0, "/tmp/Chosen/Save.TXT", -1, ""},
        {"Data\\Level1.TXT", "", 0, "data/level1.txt", 0, "assets/data/level1.txt"},
        {"a/../b.txt", kSave, 0, "/h/.config/game//a/../b.txt", 0, "assets/a/../b.txt"},
        {"../x", kSave, -1, "", -1, ""},
        {"a/./../../x", kSave, -1, "", -1, ""},
        {"a\\..\\..\\x", "", -1, "", -1, ""},
        {"assets/../x", kSave, -1, "", -1, ""},
        {"/etc/passwd", kSave, -1, "", -1, ""},
        {"/etc/passwd", "", -1, "", -1, ""},
        {longName.c_str(), kSave, -1, "", -1, ""},
        {nullptr, kSave, -1, "", -1, ""},
    };
    for (const Case& c : cases)
    {
        // std::string cannot be built from null, and the cut keeps the 3000-character name out of
        // the trace.
        SCOPED_TRACE(c.name != nullptr ? std::string(c.name).substr(0, 40) : "(null)");
        const Resolved s = Save(c.name, c.saveDir);
        EXPECT_EQ(s.rc, c.saveRc);
        EXPECT_EQ(s.path, c.save);
        if (s.rc == 0)
        {
            // A resolved path already starts with the save directory, so it must be recognised and
            // not prefixed a second time.
            EXPECT_EQ(Save(s.path.c_str(), c.saveDir).path, s.path) << "resolving again changes nothing";
        }
        const Resolved b = Bundle(c.name);
        EXPECT_EQ(b.rc, c.bundleRc);
        EXPECT_EQ(b.path, c.bundle);
    }
    // The lifted restriction keeps every name that is not in the save area as it is.
    g_FileSystemUnrestricted = true;
    EXPECT_EQ(Save("/Abs/../X.txt").path, "/Abs/../X.txt");
    EXPECT_EQ(Save("assets/A.txt").path, "/h/.config/game//a.txt");
    // Flag and whitelist are global; left set, they would change what later tests resolve.
    g_FileSystemUnrestricted = false;
    FileWhitelist_Clear(&g_WriteWhitelist);
}

// Seeded hostile names: refused, or a path under the area's root that never climbs out.
TEST(LoadSaveResolve, HostileNamesStayInside)
{
    // A fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 random(30);
    const std::vector<std::string> pieces = {"..", ".", "/", "//", "\\", "a", "B", "\xff\xfe", "\xc3", "assets/", "~", ""};
    for (int i = 0; i < 4000; ++i)
    {
        std::string name;
        const int n = int(random() % 12);
        for (int k = 0; k < n; ++k)
            name += pieces[random() % pieces.size()];
        // Eight of the 4000 names get a long prefix, to reach the length limit as well.
        if (i % 500 == 0)
            name = std::string(4000, 'x') + name;
        for (int area = 0; area < 2; ++area)
        {
            const Resolved r = area == 0 ? Save(name.c_str()) : Bundle(name.c_str());
            // Refusing is acceptable for any name here; the one demand is that no partial path is
            // left behind.
            if (r.rc != 0)
            {
                EXPECT_EQ(r.path, "");
                continue;
            }
            const std::string root = area == 0 ? kSave : "assets/";
            ASSERT_EQ(r.path.compare(0, root.size(), root), 0) << name;
            ASSERT_LT(r.path.size(), kLoadSavePathMax);
            // Walk the tail: never above the root.
            int depth = 0;
            size_t at = root.size();
            // The limit is inclusive so that a path ending in a slash yields one last empty
            // segment, which changes no depth; at then moves past the end and the loop stops.
            while (at <= r.path.size())
            {
                size_t end = r.path.find('/', at);
                if (end == std::string::npos)
                    end = r.path.size();
                const std::string seg = r.path.substr(at, end - at);
                if (seg == "..")
                    ASSERT_GE(--depth, 0) << name;
                else if (!seg.empty() && seg != ".")
                    ++depth;
                at = end + 1;
            }
        }
    }
}

TEST(LoadSaveFiles, ReadsAndAtomicWrites)
{
    const std::string dir = TempDir();
    char cwd[4096];
    // Kept so that the process can return there at the end; later tests share the current
    // directory.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    // The test program has no game name, so the save area is the current directory (once the
    // directory an earlier test's game named is forgotten).
    Platform_ForgetSaveDirectory();
    // The folder does not exist yet, so the write must create it, in lower case as the read below
    // shows.
    ASSERT_TRUE(LoadSave_WriteFile("Sub\\Empty.DAT", "", 0));
    // Starts at -1 so that a size of 0 proves it was set.
    int64_t size = -1;
    char* block = LoadSave_ReadSaveFile("sub/empty.dat", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 0);
    // An empty file still yields a block with a closing zero byte, so it can be told from a failed
    // read, which gives null. The caller frees the block through MemoryManager_Free.
    EXPECT_EQ(block[0], 0);
    MemoryManager_Free(block);
    EXPECT_TRUE(LoadSave_SaveFileExists("SUB/EMPTY.DAT"));
    EXPECT_TRUE(LoadSave_SaveFileExists("sub"));

    ASSERT_TRUE(LoadSave_WriteFile("f.bin", "abc", 3));
    // The second text is shorter on purpose: overwriting in place without cutting the file would
    // leave "xyc".
    ASSERT_TRUE(LoadSave_WriteFile("f.bin", "xy", 2));
    block = LoadSave_ReadSaveFile("f.bin", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, size_t(size)), "xy");
    MemoryManager_Free(block);
    EXPECT_EQ(LoadSave_FileSize("f.bin"), 2);

    // A directory and a FIFO are not files to read.
    EXPECT_EQ(LoadSave_ReadFile("sub"), nullptr);
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that simply
    // opened it would hang this test.
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    EXPECT_EQ(LoadSave_ReadFile("pipe"), nullptr);
    EXPECT_EQ(LoadSave_ReadFile("missing"), nullptr);

    // A write that cannot land answers false and leaves the old file as it was.
    ASSERT_EQ(mkdir("ro", 0555), 0);
    // Root may write into a directory without write permission, so the refusal is expected for
    // other users alone.
    if (geteuid() != 0)
    {
        EXPECT_FALSE(LoadSave_WriteFile("ro/x", "abc", 3));
    }
    EXPECT_FALSE(LoadSave_WriteFile("sub", "abc", 3)); // a directory is not replaced
    EXPECT_FALSE(LoadSave_WriteFile("../escape", "abc", 3));
    EXPECT_FALSE(LoadSave_WriteFile(nullptr, "abc", 3));
    EXPECT_TRUE(LoadSave_DeleteSaveFile("f.bin"));
    EXPECT_FALSE(LoadSave_PathExists("f.bin"));

    char out[kLoadSavePathMax] = "pre/";
    // The result points at the new end of the text, so a further append can go on from there.
    // Bytes outside ASCII are copied unchanged.
    EXPECT_STREQ(LoadSave_AppendLower(out, "AbC\xc3\x89"), "");
    EXPECT_STREQ(out, "pre/abc\xc3\x89");

    ASSERT_EQ(chdir(cwd), 0);
    // Runs after leaving the directory, and gives write permission back to "ro" before removing
    // the tree.
    std::system(("chmod -R u+w '" + dir + "' && rm -rf '" + dir + "'").c_str());
}
