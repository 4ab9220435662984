// The file-system, file-name and process built-ins over the save area and the bundle.
#include <gtest/gtest.h>

#include <cstdlib>

#include "File_TestKit.h"
#include "Files/Run/Run_CommandLine.h"

using namespace filekit;

namespace
{
class FileSystemTest : public FileTest
{
};
} // namespace

TEST_F(FileSystemTest, FileNamesAsOneTable)
{
    WriteBytes(Save("saved.txt"), "s");
    WriteBytes(Bundle("packed.txt"), "b");
    struct Case
    {
        const char* fn;
        std::vector<Arg> args;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"filename_change_ext", {"a.txt", "png"}, "apng"},
        {"filename_change_ext", {"a.txt", ".png"}, "a.png"},
        {"filename_change_ext", {"readme", "png"}, "readme.png"},
        {"filename_change_ext", {"readme", ".png"}, "readme.png"},
        {"filename_change_ext", {"readme", ""}, "readme"},
        {"filename_change_ext", {"dir.v2/readme", "txt"}, "dirtxt"},
        {"filename_path", {"dir/file.txt"}, "dir/"},
        {"filename_path", {"a\\b\\c.txt"}, "a\\b\\"},
        {"filename_path", {""}, ""},
        {"filename_path", {"nowhere.txt"}, ""},
        {"filename_path", {"packed.txt"}, "assets/"},
        {"filename_dir", {"dir/file.txt"}, "dir"},
        {"filename_dir", {"/file.txt"}, ""},
        {"filename_dir", {"nowhere.txt"}, ""},
        {"filename_dir", {"packed.txt"}, "assets"},
        {"filename_ext", {"archive.tar.gz"}, ".gz"},
        {"filename_ext", {"dir.d/name"}, ".d/name"},
        {"filename_ext", {"plain"}, ""},
        {"filename_name", {"a/b\\c.txt"}, "c.txt"},
        {"filename_name", {"c.txt"}, "c.txt"},
        {"filename_drive", {"c:/x"}, "c:/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(F(c.fn, c.args).text, c.expect) << c.fn << "(" << c.args[0].value.pRefString->Get() << ")";
    // A name without a separator that lies in the save area gives the save area's directory.
    const std::string savePath = F("filename_path", {"saved.txt"}).text;
    EXPECT_EQ(savePath, save);
}

TEST_F(FileSystemTest, FindAcrossBothAreas)
{
    WriteBytes(Save("lvl1.dat"), "1");
    WriteBytes(Save("lvl2.dat"), "2");
    WriteBytes(Bundle("lvl2.dat"), "b");
    WriteBytes(Save("other.txt"), "x");
    std::vector<std::string> found;
    for (std::string n = F("file_find_first", {"lvl*.dat", 0.0}).text; !n.empty(); n = F("file_find_next").text)
        found.push_back(n);
    const std::vector<std::string> expect = {Save("lvl1.dat"), Save("lvl2.dat"), "assets/lvl2.dat"};
    EXPECT_EQ(found, expect) << "a name in both areas is reported under each";
    EXPECT_EQ(F("file_find_next").text, "") << "stays empty after the last";
    EXPECT_EQ(F("file_find_next").text, "");
    F("file_find_close");
    EXPECT_EQ(F("file_find_next").text, "");
    EXPECT_EQ(F("file_find_first", {"none*", 0.0}).text, "");
    EXPECT_EQ(F("file_find_first", {"../*", 0.0}).text, "") << "a mask that climbs out finds nothing";
}

TEST_F(FileSystemTest, CopyRenameDelete)
{
    WriteBytes(Bundle("packed.dat"), "bundle bytes");
    WriteBytes(Save("save.dat"), "mine");
    EXPECT_EQ(F("file_exists", {"packed.dat"}).real, 1);
    EXPECT_EQ(F("file_delete", {"packed.dat"}).real, 0);
    EXPECT_TRUE(Exists(Bundle("packed.dat")));
    // Copies: a bundle file lands in the save area; onto itself changes nothing.
    EXPECT_EQ(F("file_copy", {"packed.dat", "Copies/One.dat"}).real, 0);
    EXPECT_EQ(ReadBytes(Save("copies/one.dat")), "bundle bytes");
    EXPECT_EQ(F("file_copy", {"Save.dat", "save.dat"}).real, 0);
    EXPECT_EQ(ReadBytes(Save("save.dat")), "mine") << "copied onto itself: left whole";
    {
        LogCapture log;
        EXPECT_EQ(F("file_copy", {"nowhere.dat", "x.dat"}).real, -1);
        EXPECT_NE(log.Text().find("Unable to open source file nowhere.dat\n"), std::string::npos);
        EXPECT_FALSE(Exists(Save("x.dat")));
        EXPECT_EQ(F("file_copy", {"save.dat", "../out.dat"}).real, -1);
        EXPECT_NE(log.Text().find("Unable to open destination file ../out.dat\n"), std::string::npos);
    }
    // Renames act in the save area only.
    EXPECT_EQ(F("file_rename", {"save.dat", "moved.dat"}).real, 1);
    EXPECT_EQ(ReadBytes(Save("moved.dat")), "mine");
    EXPECT_EQ(F("file_rename", {"packed.dat", "p.dat"}).kind, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(F("file_delete", {"moved.dat"}).real, 1);
    EXPECT_EQ(F("file_exists", {"moved.dat"}).real, 0);
    // Directories.
    EXPECT_EQ(F("directory_create", {"a/b/c"}).real, 1);
    EXPECT_EQ(F("directory_exists", {"a/b"}).real, 1);
    mkdir("assets/only", 0755);
    EXPECT_EQ(F("directory_exists", {"only"}).real, 1);
    EXPECT_EQ(F("directory_exists", {"none"}).real, 0);
    F("directory_destroy", {"a"});
    EXPECT_EQ(F("directory_exists", {"a"}).real, 1) << "removal does nothing here";
    EXPECT_EQ(F("file_attributes", {"anything", 255.0}).real, 0);
}

TEST_F(FileSystemTest, ParametersAndEnvironment)
{
    CommandLine_Parse("runner -game data.win --flag");
    const int count = int(F("parameter_count").real);
    ASSERT_EQ(count, CommandLine_TokenCount());
    ASSERT_GE(count, 1);
    EXPECT_EQ(F("parameter_string", {0.0}).text, CommandLine_TokenAt(0));
    EXPECT_EQ(F("parameter_string", {double(count - 1)}).text, CommandLine_TokenAt(count - 1));
    EXPECT_EQ(F("parameter_string", {double(count)}).text, "");
    EXPECT_EQ(F("parameter_string", {-1.0}).text, "");
    CommandLine_Free();
    setenv("LOOMCRAFT_TEST_VAR", "value 1", 1);
    unsetenv("LOOMCRAFT_TEST_UNSET");
    EXPECT_EQ(F("environment_get_variable", {"LOOMCRAFT_TEST_VAR"}).text, "value 1");
    const Result unset = F("environment_get_variable", {"LOOMCRAFT_TEST_UNSET"});
    EXPECT_EQ(unset.kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(unset.text, "");
}
