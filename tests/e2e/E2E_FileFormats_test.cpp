// JSON, CSV and zip seen from a game: a kit game encodes and decodes JSON both ways, loads a CSV
// from its bundle into a grid, extracts a bundled archive and reads an extracted file back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Call;
using e2e::Describe;
using e2e::Do;
using e2e::Number;
using e2e::Read;
using e2e::Said;
using e2e::Set;
using e2e::Show;
using e2e::Text;
// Prepares a CSV file and a zip archive, then runs a game whose create event passes JSON, the CSV
// and the archive through the engine's functions and logs each result. The test compares the whole
// log and finally looks at the extracted file on disk.
constexpr int kCreate = 0;
} // namespace

TEST(E2EFileFormats, JsonCsvAndZipFromAGame)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    // The quoted name contains a comma, so splitting at every comma would give that row three
    // fields instead of two.
    const std::string csv = "name,score\r\n\"Ada, L.\",\"3\"\r\nBob,7\r\n";
    ASSERT_TRUE(dir.WriteBytes("table.csv", kit::Bytes(csv.begin(), csv.end())));
    const std::string work = dir.File("work");
    // Changing into the work folder first keeps the archive's paths relative, starting at docs.
    // The commands are chained, so a failure in one, such as a missing zip tool, fails the
    // assertion.
    ASSERT_EQ(system(("mkdir -p '" + work + "/docs' && printf 'packed text' > '" + work +
                      "/docs/readme.txt' && cd '" + work + "' && zip -q -r '" + dir.File("assets/pack.zip") +
                      "' docs")
                         .c_str()),
              0);

    kit::GameBuilder g;
    g.setup.general.displayName = "Formats";
    const int obj = g.Object("obj_formats");
    std::string code;
    // The escaping is double: C++ leaves a backslash before each inner quote, which keeps the
    // quote inside the string of the game's code.
    code += Set("m", Call("json_decode", {Text("{\\\"a\\\":[1,2]}")}));
    code += Show("encoded", Call("json_encode", {Read("m")}));
    code += Show("stringified", Call("json_stringify", {Call("json_parse", {Text("{\\\"k\\\":[true,\\\"v\\\"]}")})}));
    code += Set("g", Call("load_csv", {Text("table.csv")}));
    code += Show("width", Call("ds_grid_width", {Read("g")}));
    code += Show("height", Call("ds_grid_height", {Read("g")}));
    // Column comes before row, and the header line is row 0, so (0, 1) is the first name.
    code += Show("cell", Call("ds_grid_get", {Read("g"), Number(0), Number(1)}));
    code += Show("unzipped", Call("zip_unzip", {Text("pack.zip"), Text("unpacked")}));
    code += Set("f", Call("file_text_open_read", {Text("unpacked/docs/readme.txt")}));
    code += Show("read", Call("file_text_read_string", {Read("f")}));
    code += Do("file_text_close", {Read("f")});
    code += Do("game_end", {});
    g.Event(obj, kCreate, 0, g.Code("formats_create", code));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const e2e::Exit run = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(run.exited) << Describe(run);
    EXPECT_EQ(run.status, 0) << Describe(run);
    // Whole numbers come back as 1.0 and 2.0. The archive counts 2 entries because zip -r also
    // stores the docs folder.
    EXPECT_EQ(Said(run.output), (std::vector<std::string>{"encoded { \"a\": [ 1.0, 2.0 ] }",
                                                           "stringified { \"k\": [ 1.0, \"v\" ] }", "width 2",
                                                           "height 3", "cell Ada, L.", "unzipped 2",
                                                           "read packed text"}))
        << Describe(run);
    // Extraction goes to the save folder under the home directory, whose name does not follow the
    // display name Formats.
    EXPECT_EQ(kit::ReadText(dir.Home() + "/.config/KitGame/unpacked/docs/readme.txt"), "packed text");
}
