// The leak check that every test program and end-to-end run applies: leaks judged by their stacks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kit/Kit_Capture.h"
#include "kit/Kit_Leaks.h"

namespace
{
// IsOwnFrame looks for directories built from this same macro, so the invented frames below count
// as ours wherever the checkout lies.
const std::string kSource = LOOMCRAFT_SOURCE_DIR;

// Builds a record exactly as LeakRecords returns one: the heading, then numbered frames, each line
// ended by a newline and no blank line after the last. That lets the tests compare whole texts.
std::string Record(const std::string& heading, const std::vector<std::string>& frames)
{
    std::string text = heading + "\n";
    for (size_t i = 0; i < frames.size(); ++i)
        text += "    #" + std::to_string(i) + " " + frames[i] + "\n";
    return text;
}

// Both paths contain "/src/" but are relative, so a stack holding only these must not be taken for
// ours.
const std::string kMalloc = "0x7f3a in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69";
const std::string kRealloc = "0x7f3b in __interceptor_realloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:85";
} // namespace

// Each record is parsed on its own with no blank line behind it, so this also covers a record that
// runs to the end of the report. One own frame anywhere in the stack is enough, even below a
// driver frame. The "-other" case holds because the directories searched for go on with a slash
// after the checkout's name.
TEST(LeakRecords, AreJudgedByWhetherTheirStackNamesOurSources)
{
    struct Case
    {
        const char* what;
        std::string record;
        bool ours;
    } cases[] = {
        {"the driver's JIT: the stack ends in no module",
         Record("Direct leak of 128 byte(s) in 1 object(s) allocated from:", {kRealloc, "0x7f3abfed5  (<unknown module>)"}),
         false},
        {"inside the driver's libraries",
         Record("Direct leak of 56 byte(s) in 1 object(s) allocated from:",
                {kMalloc, "0x7f10 in util_queue_init (/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so+0x5c1d2)",
                 "0x7f11 in glXMakeCurrent (/lib/x86_64-linux-gnu/libGLX.so.0+0x1b2e)"}),
         false},
        {"the sanitizer's own relative src/ path is not ours", Record("Direct leak of 8 byte(s) in 1 object(s) allocated from:", {kMalloc}), false},
        {"an engine frame",
         Record("Direct leak of 40 byte(s) in 1 object(s) allocated from:",
                {kMalloc, "0x55aa in MemoryManager_Alloc " + kSource + "/src/Platform/MemoryManager.cpp:310",
                 "0x55ab in main " + kSource + "/src/Loomcraft.cpp:40"}),
         true},
        {"a test frame under a driver frame",
         Record("Indirect leak of 16 byte(s) in 2 object(s) allocated from:",
                {kMalloc, "0x7f10 in XCreateGC (/lib/x86_64-linux-gnu/libX11.so.6+0x1234)",
                 "0x55ac in Leaky_test_Body() " + kSource + "/tests/Files/Leaky_test.cpp:12"}),
         true},
        {"a directory beside the checkout with the same start is not ours",
         Record("Direct leak of 8 byte(s) in 1 object(s) allocated from:",
                {kMalloc, "0x55ad in f() " + kSource + "-other/src/f.cpp:1"}),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<kit::LeakRecord> records = kit::LeakRecords(c.record);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.ours, records[0].ours);
        // The text must come back whole, its last newline included.
        EXPECT_EQ(c.record, records[0].text);
    }
}

// Covers what surrounds the records: the banner before the first heading, the blank lines between
// records and the summary at the end. The same driver record appears twice to show that equal
// records are kept apart and in order.
TEST(LeakRecords, AReportSplitsIntoItsRecords)
{
    const std::string engine = Record("Direct leak of 40 byte(s) in 1 object(s) allocated from:",
                                      {kMalloc, "0x55aa in Make() " + kSource + "/src/Files/Make.cpp:3"});
    const std::string driver = Record("Direct leak of 128 byte(s) in 1 object(s) allocated from:",
                                      {kRealloc, "0x7f3abfed5  (<unknown module>)"});
    // Each record already ends in a newline, so the extra one makes the blank line that closes it;
    // before SUMMARY it keeps that line out of the third record. The total is 128 + 40 + 128 = 296
    // bytes.
    const std::string report = "=================================================================\n"
                               "==123==ERROR: LeakSanitizer: detected memory leaks\n\n" +
                               driver + "\n" + engine + "\n" + driver +
                               "\nSUMMARY: AddressSanitizer: 296 byte(s) leaked in 3 allocation(s).\n";
    const std::vector<kit::LeakRecord> records = kit::LeakRecords(report);
    ASSERT_EQ(3u, records.size());
    EXPECT_FALSE(records[0].ours);
    EXPECT_TRUE(records[1].ours);
    EXPECT_EQ(engine, records[1].text);
    EXPECT_FALSE(records[2].ours);
    EXPECT_TRUE(kit::LeakRecords("no leaks here\n").empty());
    EXPECT_TRUE(kit::LeakRecords("").empty());
}

#if defined(LOOMCRAFT_SANITIZE)
namespace
{
struct FixtureRun
{
    // Stays -1 unless the command exits normally, so it matches neither the 0 nor the 1 the tests
    // expect.
    int status = -1;
    std::string output;
};

// The fixture program run in the mode given, with its standard output and error together.
FixtureRun RunFixture(const std::string& mode)
{
    kit::TempDir dir;
    const std::string out = dir.File("out.txt");
    // The variable is set for this one command only. Standard error is redirected after standard
    // output, so both reach the file: GoogleTest's result lines and the leak verdicts.
    const std::string command = "LOOMCRAFT_LEAK_FIXTURE=" + mode + " '" LOOMCRAFT_BINARY_DIR "/tests/kit_leak_fixture' >'" +
                                out + "' 2>&1";
    FixtureRun run;
    const int raw = system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = kit::ReadText(out);
    return run;
}
} // namespace

// The fixture starts its own X server and draws through Mesa before it leaks.
TEST(LeakCheck, AnEngineBlockLeakedAfterDrawingFailsTheProgramAndIsPrinted)
{
    const FixtureRun run = RunFixture("engine");
    // A failing test would also exit with 1, so the pass is required first; status 1 then points
    // to the leak judge that runs at exit.
    ASSERT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test")) << run.output;
    EXPECT_EQ(1, run.status) << run.output;
    const size_t verdict = run.output.find("Leak check: a leak of the engine's or the tests' code:\n");
    ASSERT_NE(std::string::npos, verdict) << run.output;
    // CheckLeaksNow prints a newline after the record's own last one, so the first empty line
    // after the verdict ends this record. Cutting there keeps frames of other records from
    // satisfying the checks below.
    const std::string record = run.output.substr(verdict, run.output.find("\n\n", verdict) - verdict);
    EXPECT_NE(std::string::npos, record.find("Direct leak of ")) << record;
    EXPECT_NE(std::string::npos, record.find("src/Platform/MemoryManager.cpp")) << record;
    EXPECT_NE(std::string::npos, record.find("tests/kit/fixture/Kit_LeakFixture.cpp")) << record;
    EXPECT_NE(std::string::npos, run.output.find("Leak check: FAILED")) << run.output;
}

TEST(LeakCheck, ABlockLeakedByCodeWithoutAModulePassesAndIsLogged)
{
    const FixtureRun run = RunFixture("driver");
    ASSERT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test")) << run.output;
    EXPECT_EQ(0, run.status) << run.output;
    // The verdict is matched together with the heading under it, so another driver leak in the
    // same run cannot stand in for the 128-byte block.
    const size_t verdict = run.output.find("Leak check: a leak outside our code (system library or driver), not counted:\n"
                                           "Direct leak of 128 byte(s) in 1 object(s)");
    ASSERT_NE(std::string::npos, verdict) << run.output;
    const std::string record = run.output.substr(verdict, run.output.find("\n\n", verdict) - verdict);
    EXPECT_NE(std::string::npos, record.find("(<unknown module>)")) << record;
    // Exit status 0 needs a count of zero for our own records, so neither that verdict nor the
    // failure line may appear.
    EXPECT_EQ(std::string::npos, run.output.find("a leak of the engine's or the tests' code")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Leak check: FAILED")) << run.output;
}
#endif
