// The file-system, file-name and process built-ins over the save area and the bundle.
#include <gtest/gtest.h>

#include <cstdlib>

#include "File_TestKit.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Async.h"

using namespace filekit;

namespace
{
class FileSystemTest : public FileTest
{
};
} // namespace

// Names with a separator are split as plain text and need no file on disk. Bare names given to
// filename_path and filename_dir are looked up instead, which is why saved.txt and packed.txt are
// written first and nowhere.txt is not.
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
    // filename_change_ext cuts at the dot and appends the extension as given, so "a.txt" with
    // "png" becomes "apng"; a dot is supplied only when the name has none and the extension needs
    // one. In "dir.v2/readme" the dot belongs to the folder, so "dir" + "txt" gives "dirtxt".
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
    // Checked outside the table because the directory depends on HOME. The trailing separator
    // counts, as Save() joins names by plain concatenation.
    EXPECT_EQ(savePath, save);
}

// The search is state kept between calls: file_find_first starts it, file_find_next steps through
// it and file_find_close drops it. An empty string marks the end, so the loop needs no other
// status.
TEST_F(FileSystemTest, FindAcrossBothAreas)
{
    WriteBytes(Save("lvl1.dat"), "1");
    WriteBytes(Save("lvl2.dat"), "2");
    WriteBytes(Bundle("lvl2.dat"), "b");
    WriteBytes(Save("other.txt"), "x");
    std::vector<std::string> found;
    for (std::string n = F("file_find_first", {"lvl*.dat", 0.0}).text; !n.empty(); n = F("file_find_next").text)
        found.push_back(n);
    // The vectors are compared in order: save-area matches come first with their full path, then
    // bundle matches relative to the current directory. The mask leaves other.txt out.
    const std::vector<std::string> expect = {Save("lvl1.dat"), Save("lvl2.dat"), "assets/lvl2.dat"};
    EXPECT_EQ(found, expect) << "a name in both areas is reported under each";
    EXPECT_EQ(F("file_find_next").text, "") << "stays empty after the last";
    EXPECT_EQ(F("file_find_next").text, "");
    F("file_find_close");
    EXPECT_EQ(F("file_find_next").text, "");
    EXPECT_EQ(F("file_find_first", {"none*", 0.0}).text, "");
    EXPECT_EQ(F("file_find_first", {"../*", 0.0}).text, "") << "a mask that climbs out finds nothing";
}

// The steps build on each other: save.dat is copied onto itself, serves as source for a refused
// copy, becomes moved.dat and is then deleted. Reordering them changes what later lines find.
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
    // Both names mean the same file once put in lower case, so a copy that opened its destination
    // for writing first would empty the source before reading it.
    EXPECT_EQ(ReadBytes(Save("save.dat")), "mine") << "copied onto itself: left whole";
    {
        LogCapture log;
        EXPECT_EQ(F("file_copy", {"nowhere.dat", "x.dat"}).real, -1);
        EXPECT_NE(log.Text().find("Unable to open source file nowhere.dat\n"), std::string::npos);
        // A source that cannot be opened must not leave an empty destination behind, so the
        // destination may not be created first.
        EXPECT_FALSE(Exists(Save("x.dat")));
        EXPECT_EQ(F("file_copy", {"save.dat", "../out.dat"}).real, -1);
        EXPECT_NE(log.Text().find("Unable to open destination file ../out.dat\n"), std::string::npos);
    }
    // Renames act in the save area only.
    EXPECT_EQ(F("file_rename", {"save.dat", "moved.dat"}).real, 1);
    EXPECT_EQ(ReadBytes(Save("moved.dat")), "mine");
    // A file that lies only in the bundle makes the rename return undefined, not a real 0, so the
    // kind is checked.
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
    // The built-in is held to the parser's own count, so the test does not depend on how the line
    // is split into tokens.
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
    // An unset variable still gives a value of string kind, not undefined, so callers can use it
    // as text.
    EXPECT_EQ(unset.kind, uint32_t(VALUE_STRING));
    EXPECT_EQ(unset.text, "");
}

TEST_F(FileSystemTest, RegistrationOrderAndArgumentCounts)
{
    // Rows stand in registration order, and the loop below matches row i to registry slot i. A new
    // built-in must be added here at the same position.
    const std::vector<std::pair<const char*, int>> golden = {
        {"file_bin_open", 2}, {"file_bin_rewrite", 1}, {"file_bin_close", 1}, {"file_bin_position", 1},
        {"file_bin_size", 1}, {"file_bin_seek", 2}, {"file_bin_read_byte", 1}, {"file_bin_write_byte", 2},
        {"file_text_open_from_string", 1}, {"file_text_open_read", 1}, {"file_text_open_write", 1},
        {"file_text_open_append", 1}, {"file_text_close", 1}, {"file_text_read_string", 1},
        {"file_text_read_real", 1}, {"file_text_readln", 1}, {"file_text_eof", 1}, {"file_text_eoln", 1},
        {"file_text_write_string", 2}, {"file_text_write_real", 2}, {"file_text_writeln", 1}, {"file_exists", 1},
        {"file_delete", 1}, {"file_rename", 2}, {"file_copy", 2}, {"directory_exists", 1}, {"directory_create", 1},
        {"directory_destroy", 1}, {"file_find_first", 2}, {"file_find_next", 0}, {"file_find_close", 0},
        {"file_attributes", 2}, {"filename_name", 1}, {"filename_path", 1}, {"filename_dir", 1},
        {"filename_drive", 1}, {"filename_ext", 1}, {"filename_change_ext", 2}, {"parameter_count", 0},
        {"parameter_string", 1}, {"environment_get_variable", 1}, {"ini_open_from_string", 1}, {"ini_open", 1},
        {"ini_close", 0}, {"ini_read_string", 3}, {"ini_read_real", 3}, {"ini_write_string", 3},
        {"ini_write_real", 3}, {"ini_key_exists", 2}, {"ini_section_exists", 1}, {"ini_key_delete", 2},
        {"ini_section_delete", 1}, {"http_post_string", 2}, {"http_get", 1}, {"http_get_file", 2},
        {"http_request", 4}, {"http_get_request_crossorigin", 0}, {"http_set_request_crossorigin", 1},
        {"json_encode", 1}, {"json_decode", 1}, {"json_stringify", 1}, {"json_parse", 1}, {"zip_unzip", 2},
        {"load_csv", 1},
    };
    ASSERT_EQ(golden.size(), 64u);
    // SetUp has already registered these built-ins. Emptying the registry first makes them start
    // at index 0 and lets the total equal the table's size.
    BuiltinRegistry_Free();
    File_RegisterBuiltins();
    ASSERT_EQ(g_BuiltinFunctionCount, int32_t(golden.size()));
    for (size_t i = 0; i < golden.size(); ++i)
    {
        EXPECT_STREQ(g_BuiltinFunctions[i].name, golden[i].first);
        EXPECT_EQ(g_BuiltinFunctions[i].argCount, golden[i].second) << golden[i].first;
    }
}

TEST_F(FileSystemTest, TemprlocAdmitsOnlyAFolderInsideTheSaveArea)
{
    Buffer_RegisterBuiltins();
    int32_t index = -1;
    ASSERT_TRUE(BuiltinRegistry_Find("buffer_async_group_option", &index));
    const char* n = nullptr;
    TRoutine option = nullptr;
    int32_t argc = 0;
    BuiltinRegistry_Get(index, &n, &option, &argc);
    LogCapture log;
    for (const char* refused : {"/", "/etc", "../..", ""})
    {
        fnkit::Call(option, {"temprloc", refused});
        // The probe is an absolute path outside the save area: admitting "/" or "/etc" would make
        // it covered.
        EXPECT_FALSE(FileWhitelist_ContainsDirectory(g_WriteWhitelist, "/etc/passwd")) << refused;
    }
    // Stronger than the probe: after four refused values the list has no entry at all.
    EXPECT_EQ(g_WriteWhitelist, nullptr);
    // The relative "Temp" lands in the save area in lower case, while the next value is an
    // absolute path already inside it. Both are checked afterwards, so the second call must add to
    // the list, not replace the first entry.
    fnkit::Call(option, {"temprloc", "Temp"});
    fnkit::Call(option, {"temprloc", (save + "other").c_str()});
    EXPECT_TRUE(FileWhitelist_ContainsDirectory(g_WriteWhitelist, (save + "temp/x.bin").c_str()));
    EXPECT_TRUE(FileWhitelist_ContainsDirectory(g_WriteWhitelist, (save + "other/x.bin").c_str()));
    // The whitelist is a global that outlives the test, so it is emptied for the tests that
    // follow.
    FileWhitelist_Clear(&g_WriteWhitelist);
}
