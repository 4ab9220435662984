// Buffers seen from outside: kit games on the real executable write typed values, save them into
// the save area under HOME and load them back in a later run; a save killed half-way leaves the
// previous file whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2E_Games.h"
#include "e2e/E2E_Runner.h"
#include "kit/Kit_Game.h"

namespace
{
using e2e::Describe;
using e2e::Number;
using e2e::Said;
using e2e::Show;
using e2e::Text;
using e2e::Read;
using e2e::Call;
using e2e::Do;
using e2e::Set;
constexpr int kCreate = 0, kStep = 3;
constexpr int kFixed = 0, kGrow = 1;
// The scripts pass these numbers to buffer_write, buffer_read and buffer_poke. They settle how
// many bytes a value takes: 2 for kS16, 8 for kU64, and the text plus a zero byte for kString.
constexpr int kU8 = 1, kS16 = 4, kU32 = 5, kF32 = 8, kF64 = 9, kBool = 10, kString = 11, kU64 = 12;

// A game of one object whose create event runs the code.
std::vector<uint8_t> OneShot(const std::string& code)
{
    kit::GameBuilder g;
    g.setup.general.displayName = "Buffers";
    const int obj = g.Object("obj_buffers");
    // game_end follows the caller's code in the same event, so the run ends by itself and the test
    // can check its exit status.
    g.Event(obj, kCreate, 0, g.Code("buffers_create", code + Do("game_end", {})));
    g.Place(g.Room(kit::RoomInfo{}), obj);
    return g.Build();
}

// Reads the whole file in blocks of 64 KiB, the last one usually shorter. A file that cannot be
// opened gives an empty vector, so the caller's comparison fails instead of the helper.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb"))
    {
        uint8_t block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof block, f)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        fclose(f);
    }
    return bytes;
}

TEST(E2EBuffers, TypedValuesAreSavedUnderHomeAndLoadedInTheNextRun)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());

    // The buffer starts at one byte and must grow as values are written. Its alignment of 1 leaves
    // no padding between them.
    std::string write = Set("b", Call("buffer_create", {Number(1), Number(kGrow), Number(1)}));
    const std::vector<std::pair<int, std::string>> values = {
        {kU8, Number(171)},          {kS16, Number(-2)},       {kU32, Number(4000000000.0)},
        {kF32, Number(1.5)},         {kF64, Number(-0.25)},    {kString, Text("loom")},
        {kBool, Number(1)},          {kU64, Number(1234567890123.0)},
    };
    for (const auto& [type, value] : values)
        write += Do("buffer_write", {Read("b"), Number(type), value});
    write += Show("saved", Call("buffer_save", {Read("b"), Text("Saves\\\\Data.BIN")}));
    // The position after the writes is the sum of the sizes: 1 + 2 + 4 + 4 + 8 + 5 + 1 + 8 = 33.
    write += Show("used", Call("buffer_tell", {Read("b")}));
    ASSERT_TRUE(dir.WriteBytes("game.unx", OneShot(write)));
    const e2e::Exit first = e2e::RunEngine(dir, {}, display, 60);
    ASSERT_TRUE(first.exited) << Describe(first);
    EXPECT_EQ(first.status, 0) << Describe(first);
    EXPECT_EQ(Said(first.output), (std::vector<std::string>{"saved 0", "used 33"})) << Describe(first);

    // The save area is HOME/.config/<game name>/; the name is lower-cased with "\" made "/".
    const std::string file = dir.Home() + "/.config/KitGame/saves/data.bin";
    // Numbers lie low byte first: 4000000000 is 0xEE6B2800 and is stored as 00 28 6B EE.
    const std::vector<uint8_t> expected = {
        0xAB,                                           // u8 171
        0xFE, 0xFF,                                     // s16 -2
        0x00, 0x28, 0x6B, 0xEE,                         // u32 4000000000
        0x00, 0x00, 0xC0, 0x3F,                         // f32 1.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF, // f64 -0.25
        'l',  'o',  'o',  'm',  0x00,                   // string with its terminator
        0x01,                                           // bool
        0xCB, 0x04, 0xFB, 0x71, 0x1F, 0x01, 0x00, 0x00, // u64 1234567890123
    };
    // Checking the raw bytes pins the file format itself; a mistake made alike in writing and
    // reading would still pass the round trip below.
    EXPECT_EQ(ReadBytes(file), expected) << file;

    std::string read = Set("b", Call("buffer_load", {Text("saves/data.bin")}));
    read += Show("size", Call("buffer_get_size", {Read("b")}));
    // The file holds no type marks, so the values must be read with the same types and in the same
    // order as they were written.
    for (const auto& entry : values)
        read += Show("value", Call("buffer_read", {Read("b"), Number(entry.first)}));
    read += Show("missing", Call("buffer_load", {Text("saves/none.bin")}));
    // The second game replaces the first in the same directory, which keeps HOME and the saved
    // file for this run.
    ASSERT_TRUE(dir.WriteBytes("game.unx", OneShot(read)));
    // The missing file's error would wait in the error dialog.
    const e2e::Exit second = e2e::RunEngine(dir, {"-headless"}, display, 60);
    ASSERT_TRUE(second.exited) << Describe(second);
    EXPECT_EQ(second.status, 0) << Describe(second);
    EXPECT_EQ(Said(second.output),
              (std::vector<std::string>{"size 33", "value 171", "value -2", "value 4000000000", "value 1.50",
                                        "value -0.25", "value loom", "value 1", "value 1234567890123",
                                        "missing -1"}))
        << Describe(second);
    EXPECT_NE(second.output.find("ERROR!!! :: Failed to open file: saves/none.bin for buffer_load()"),
              std::string::npos)
        << Describe(second);
}

TEST(E2EBuffers, ASaveKilledHalfWayLeavesThePreviousFileWhole)
{
    const std::string display = e2e::Xvfb::Display();
    if (display.empty()) GTEST_SKIP() << "Xvfb is not available";
    // 32 MiB, or 33554432 bytes: a block this large takes long enough to write for the polling
    // below to catch a save in progress.
    constexpr int kSize = 32 << 20;
    kit::GameBuilder g;
    g.setup.general.displayName = "Buffers";
    const int obj = g.Object("obj_saver");
    g.Event(obj, kCreate, 0,
            g.Code("saver_create", Set("b", Call("buffer_create", {Number(kSize), Number(kFixed), Number(1)})) +
                                       Set("n", Number(0))));
    // Every step marks both ends of the block with the step's number and saves it all.
    std::string step = Set("n", Read("n") + Number(1) + "add.v.v\n");
    step += Do("buffer_poke", {Read("b"), Number(0), Number(kU32), Read("n")});
    // The last four bytes start at kSize - 4, so this mark ends exactly at the end of the block.
    step += Do("buffer_poke", {Read("b"), Number(kSize - 4), Number(kU32), Read("n")});
    // The file is expected to hold all kSize bytes, so the used size is set to the full block
    // before each save.
    step += Do("buffer_set_used_size", {Read("b"), Number(kSize)});
    step += Show("saved", Call("buffer_save", {Read("b"), Text("big.bin")}));
    // Nothing here ends the game: it goes on saving until the test kills it.
    g.Event(obj, kStep, 0, g.Code("saver_step", step));
    g.Place(g.Room(kit::RoomInfo{}), obj);

    e2e::GameDir dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteBytes("game.unx", g.Build()));
    const std::filesystem::path area = dir.Home() + "/.config/KitGame";
    e2e::Engine engine(dir, {}, display);
    ASSERT_TRUE(engine.Started());
    // One save must be complete before the kill, or there would be no previous file to keep.
    ASSERT_TRUE(engine.WaitForOutput("@saved 0\n", 60)) << engine.Output();

    // Kill it while a later save is being written: its temporary file is beside the target.
    const auto start = e2e::Clock::now();
    bool midSave = false;
    while (!midSave && e2e::SecondsSince(start) < 30)
    {
        std::error_code error;
        // With the error code, a directory that cannot be opened gives an empty loop instead of an
        // exception. The prefix ends in a dot, so the finished big.bin does not match but a longer
        // name beside it does.
        for (const auto& entry : std::filesystem::directory_iterator(area, error))
            if (entry.path().filename().string().rfind("big.bin.", 0) == 0) midSave = true;
        // The short sleep is skipped once the file is seen, so that the signal goes out while the
        // save is still likely to be running.
        if (!midSave) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // SIGKILL cannot be caught, so the engine gets no chance to finish or tidy up the save. Wait
    // then makes sure the process is gone before the file is read.
    ASSERT_TRUE(engine.Signal(SIGKILL));
    const e2e::Exit e = engine.Wait(60);
    EXPECT_EQ(e.signal, SIGKILL) << Describe(e);
    EXPECT_TRUE(midSave) << "no save was seen in progress";

    const std::vector<uint8_t> bytes = ReadBytes((area / "big.bin").string());
    // This has to stop the test on a mismatch, because the copy of the tail below reads at kSize -
    // 4.
    ASSERT_EQ(bytes.size(), size_t(kSize));
    uint32_t head, tail;
    memcpy(&head, bytes.data(), 4);
    memcpy(&tail, bytes.data() + kSize - 4, 4);
    // The counter is raised before the first save, so a saved mark is at least 1. If save 7 is
    // interrupted, 6 at both ends is right, and so is 7 at both ends if it finished just before
    // the signal; 7 and 6 together would be a torn file.
    EXPECT_GE(head, 1u);
    EXPECT_EQ(head, tail) << "both ends come from one save";
}
} // namespace
