/*
 * Tests the Linux file helpers: making directories, splitting paths, reading environment variables
 * and looking names up. Text results go through Take, which turns them into std::string so that a
 * table can compare them. Tests that touch the disk construct InTempDir first, because relative
 * names depend on the process-wide current directory, which it restores at the end of the test.
 * Each table runs from top to bottom, and in the directory test later rows meet what earlier rows
 * left on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../../kit/Kit_Capture.h"
#include "Files/Support/Linux/Support_FileM.h"
#include "Platform/MemoryManager.h"

namespace
{
// A text the helpers handed out, freed here; "(null)" for none.
std::string Take(char* text)
{
    // Keeps a null result distinct from an empty text; the environment test relies on the
    // difference.
    if (text == nullptr)
        return "(null)";
    std::string s = text;
    MemoryManager_Free(text);
    return s;
}

bool IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path)
{
    // "wb" creates the file or empties an existing one. A failed ASSERT_NE leaves only this
    // function, so the calling test carries on.
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

// While alive, the current directory is a fresh one (with no game name, the save area).
struct InTempDir
{
    kit::TempDir dir;
    std::string saved;
    InTempDir()
    {
        char cwd[4096];
        saved = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        EXPECT_EQ(chdir(dir.Path().c_str()), 0);
    }
    // A destructor body runs before the members are destroyed, so the process has left the
    // directory before dir goes away.
    ~InTempDir() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};
} // namespace

TEST(FileMakeDirectories, CasesAsOneTable)
{
    InTempDir cwd;
    const std::string root = cwd.dir.Path();
    // A regular file where a parent directory is needed, which makes the "/plain/sub" row fail.
    Touch(root + "/plain");
    struct Case
    {
        std::string path;
        bool result;
        std::vector<std::string> made; // directories that exist afterwards
        std::vector<std::string> absent;
    };
    // Order matters: the second row repeats the first to show that existing directories count as
    // success. A backslash also ends a directory name, so "ab\c\" leaves "ab" but no "ab/c".
    const std::vector<Case> cases = {
        {root + "/x/y/", true, {root + "/x", root + "/x/y"}, {}},
        {root + "/x/y/", true, {root + "/x/y"}, {}},
        {"abc/def", true, {"abc", "abc/def"}, {}},
        {"ab\\c\\", true, {"ab"}, {"ab/c"}},
        {"ab", true, {"ab"}, {}},
        {"/", true, {"/"}, {}},
        {root + "/plain/sub", false, {}, {root + "/plain/sub"}},
        {root + "/save//", true, {root + "/save"}, {}},
        {root, true, {root}, {}},
        {"", false, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(File_MakeDirectories(c.path.c_str()), c.result);
        for (const std::string& d : c.made)
            EXPECT_TRUE(IsDir(d)) << d;
        for (const std::string& d : c.absent)
            EXPECT_FALSE(Exists(d)) << d;
    }
    EXPECT_FALSE(File_MakeDirectories(nullptr));

    // The directory part of a file path: at the last "\" first, else the last "/".
    File_EnsureDirectory((root + "/e/f/name.txt").c_str());
    EXPECT_TRUE(IsDir(root + "/e/f"));
    EXPECT_FALSE(Exists(root + "/e/f/name.txt"));
    // The last "\" wins even with a "/" after it: the directory part is root/g, so no entry named
    // "g\h" appears.
    File_EnsureDirectory((root + "/g\\h/name.txt").c_str());
    EXPECT_TRUE(IsDir(root + "/g"));
    EXPECT_FALSE(Exists(root + "/g\\h"));
    // With no separator, or with null, the calls only have to return.
    File_EnsureDirectory("name.txt");
    File_EnsureDirectory(nullptr);
}

TEST(FileParts, NameExtensionDriveAsOneTable)
{
    struct Case
    {
        const char* input;
        const char* name;
        const char* extension;
    };
    // The name starts after the last separator of either kind and the extension at the last dot,
    // so "archive.tar.gz" gives ".gz". A trailing separator leaves both empty.
    const std::vector<Case> cases = {
        {"dir\\sub/file.txt", "file.txt", ".txt"},
        {"file.txt", "file.txt", ".txt"},
        {"archive.tar.gz", "archive.tar.gz", ".gz"},
        {"README", "README", ""},
        {"dir/", "", ""},
        {"a\\b", "b", ""},
        {"d\xC3\xA9j\xC3\xA0/\xC3\xA9t\xC3\xA9.png", "\xC3\xA9t\xC3\xA9.png", ".png"},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Take(File_NamePart(c.input)), c.name);
        EXPECT_EQ(Take(String_ExtensionPart(c.input)), c.extension);
        // The expected drive part is the whole input, in every row.
        EXPECT_EQ(Take(File_DrivePart(c.input)), c.input);
    }
    EXPECT_EQ(Take(File_NamePart(nullptr)), "(null)");
    EXPECT_EQ(Take(String_ExtensionPart(nullptr)), "(null)");
    EXPECT_EQ(Take(File_DrivePart(nullptr)), "(null)");
}

TEST(FileEnvironment, Variables)
{
    // Cleared first, so a value inherited from the shell cannot change the result.
    unsetenv("LOOMCRAFT_TEST_UNSET");
    setenv("LOOMCRAFT_TEST_EMPTY", "", 1);
    setenv("LOOMCRAFT_TEST_SET", "a b=c", 1);
    EXPECT_EQ(Take(Support_GetEnv("LOOMCRAFT_TEST_UNSET")), "(null)");
    EXPECT_EQ(Take(Support_GetEnv("LOOMCRAFT_TEST_EMPTY")), "");
    EXPECT_EQ(Take(Support_GetEnv("LOOMCRAFT_TEST_SET")), "a b=c");
    EXPECT_EQ(Take(Support_GetEnv(nullptr)), "(null)");
    // The environment belongs to the whole process, so later tests would otherwise see these.
    unsetenv("LOOMCRAFT_TEST_EMPTY");
    unsetenv("LOOMCRAFT_TEST_SET");
}

TEST(FileExists, SaveAreaThenBundleAndDirectories)
{
    InTempDir cwd;
    ASSERT_EQ(mkdir("assets", 0755), 0);
    ASSERT_EQ(mkdir("saved", 0755), 0);
    Touch("saved.txt");
    Touch("assets/bundled.txt");
    struct Case
    {
        const char* name;
        bool exists;
        bool directory;
    };
    // A name that climbs out is refused by the file layer, though the path is a directory.
    const std::string climbing = "../" + cwd.dir.Path().substr(cwd.dir.Path().rfind('/') + 1) + "/saved";
    // For a temporary directory /tmp/abc, climbing is "../abc/saved", which leads back to a real
    // directory. "Saved.TXT" must find saved.txt although Linux file names are case-sensitive.
    const std::vector<Case> cases = {
        {"Saved.TXT", true, false}, {"bundled.txt", true, false},  {"saved", true, true},
        {"assets", true, true},     {"missing.txt", false, false}, {climbing.c_str(), false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(File_Exists(c.name), c.exists);
        EXPECT_EQ(File_IsDirectory(c.name), c.directory);
    }
    EXPECT_FALSE(File_Exists(nullptr));
    EXPECT_FALSE(File_IsDirectory(nullptr));
    EXPECT_TRUE(File_IsDirectory((cwd.dir.Path() + "/saved/").c_str()));
    // The directory is empty, so a plain rmdir would succeed; the check below pins that this call
    // leaves it in place.
    File_RemoveDirectory("saved");
    EXPECT_TRUE(IsDir("saved"));
}
