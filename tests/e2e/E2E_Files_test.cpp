// The file unit seen from outside: a kit game fetches from a loopback HTTP peer and prints its
// event 62 map; another keeps an INI and a text file under HOME and reads them in its next run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"
#include "Files/File/File_HttpPeer.h"

namespace
{
using e2e::Describe;
using e2e::Number;
using e2e::Said;
using e2e::Show;
using e2e::Text;
using e2e::Call;
using e2e::Do;
// Each test joins snippet strings into event code, lets the kit build a game image, runs the
// engine on it as a child process and compares exit status and printed lines. In the fetch test
// game_end sits in the async event, so the run lasts until a reply event arrives. The INI test
// puts two games, one after the other, into a single GameDir; what they share is the home folder
// on disk, so the writing run must come before the reading one.
constexpr int kCreate = 0, kOther = 7;

// Arguments are listed first to last, map then key; Call emits them in reverse, so the key is
// pushed before the map.
std::string Field(const std::string& key)
{
    return Call("ds_map_find_value", {"push.v builtin.async_load\n", Text(key)});
}

using httppeer::Peer;
} // namespace

TEST(E2EFiles, AGameFetchesFromALoopbackPeerInEvent62)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    Peer peer;
    ASSERT_GT(peer.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/size/4";
    kit::GameBuilder g;
    g.setup.general.displayName = "Fetch";
    const int obj = g.Object("obj_fetch");
    // Create prints what http_get returns, so that the id in the async event can be compared with
    // it.
    g.Event(obj, kCreate, 0,
            g.Code("fetch_create", Show("started", Call("http_get", {Text(url)}))));
    // The result is shown by its length, which must match the 4 in the URL. game_end comes last,
    // after the five lines are printed.
    std::string got = Show("id", Field("id")) + Show("url", Field("url")) + Show("http_status", Field("http_status")) +
                      Show("status", Field("status")) + Show("length", Call("string_length", {Field("result")})) +
                      Do("game_end", {});
    g.Event(obj, kOther, 62, g.Code("fetch_async", got));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    const e2e::Exit run = e2e::Play(g);
    ASSERT_TRUE(run.exited) << Describe(run);
    EXPECT_EQ(run.status, 0) << Describe(run);
    const std::vector<std::string> said = Said(run.output);
    ASSERT_EQ(said.size(), 6u) << Describe(run);
    // The id is taken from the output rather than fixed in the test: "started 3" loses its first
    // eight characters and leaves "3".
    const std::string id = said[0].substr(std::string("started ").size());
    EXPECT_EQ(said[1], "id " + id);
    EXPECT_EQ(said[2], "url " + url);
    EXPECT_EQ(said[3], "http_status 200");
    EXPECT_EQ(said[4], "status 0");
    EXPECT_EQ(said[5], "length 4");
}

TEST(E2EFiles, IniAndTextFilesAreReadBackInTheNextRun)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    // Both runs get the same game around different create code; the appended game_end ends each
    // run from the create event.
    auto game = [](const std::string& code)
    {
        kit::GameBuilder g;
        g.setup.general.displayName = "Files";
        const int obj = g.Object("obj_files");
        g.Event(obj, kCreate, 0, g.Code("files_create", code + Do("game_end", {})));
        g.Place(g.Room(kit::RoomInfo{}), obj);
        return g.Build();
    };
    std::string write = Do("ini_open", {Text("settings.ini")});
    write += Do("ini_write_string", {Text("player"), Text("name"), Text("Ada")});
    write += Do("ini_write_real", {Text("player"), Text("level"), Number(3)});
    write += Do("ini_close", {});
    // The handle is kept in self.f, where Do would have dropped it, because the snippets below
    // each push it again.
    write += "push.s \"notes.txt\"\nconv.s.v\ncall.i file_text_open_write 1\npop.v.v self.f\n";
    write += Do("file_text_write_string", {"push.v self.f\n", Text("first line")});
    write += Do("file_text_writeln", {"push.v self.f\n"});
    write += Do("file_text_write_real", {"push.v self.f\n", Number(2.5)});
    write += Do("file_text_close", {"push.v self.f\n"});
    ASSERT_TRUE(dir.WriteBytes("game.unx", game(write)));
    const e2e::Exit first = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(first.exited) << Describe(first);
    EXPECT_EQ(first.status, 0) << Describe(first);
    const std::string area = dir.Home() + "/.config/KitGame/";
    // The level stands before the name although it was written second, and the number is stored
    // quoted with six decimals.
    EXPECT_EQ(kit::ReadText(area + "settings.ini"), "[player]\r\nlevel=\"3.000000\"\r\nname=\"Ada\"\r\n");
    // The real is followed by a space and no line end, since no writeln comes after it.
    EXPECT_EQ(kit::ReadText(area + "notes.txt"), "first line\r\n2.5 ");

    std::string read = Do("ini_open", {Text("settings.ini")});
    // The defaults "?" and 0 differ from the stored values, so a key that was not found would show
    // in the output.
    read += Show("name", Call("ini_read_string", {Text("player"), Text("name"), Text("?")}));
    read += Show("level", Call("ini_read_real", {Text("player"), Text("level"), Number(0)}));
    read += Do("ini_close", {});
    read += "push.s \"notes.txt\"\nconv.s.v\ncall.i file_text_open_read 1\npop.v.v self.f\n";
    read += Show("line", Call("file_text_read_string", {"push.v self.f\n"}));
    // Reading the string stops at the line end; this step moves on to the second line, where the
    // real is.
    read += Do("file_text_readln", {"push.v self.f\n"});
    read += Show("real", Call("file_text_read_real", {"push.v self.f\n"}));
    read += Do("file_text_close", {"push.v self.f\n"});
    ASSERT_TRUE(dir.WriteBytes("game.unx", game(read)));
    const e2e::Exit second = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(second.exited) << Describe(second);
    EXPECT_EQ(second.status, 0) << Describe(second);
    EXPECT_EQ(Said(second.output),
              (std::vector<std::string>{"name Ada", "level 3", "line first line", "real 2.50"}))
        << Describe(second);
}
