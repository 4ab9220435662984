// Script file handles through the built-ins: byte-order marks, line ends, the readers, the slot
// tables and writing back on closing.
#include <gtest/gtest.h>

#include "File_TestKit.h"

using namespace filekit;

namespace
{
// Adds nothing to the kit's fixture; the name only groups the tests. They call the built-ins by
// name through F and then compare the results with the bytes that lie in the save area or the
// bundle, so both the script's view and the disk are checked.
class FileHandleTest : public FileTest
{
};

// Fits the openers that take a file name alone; file_bin_open also needs a mode and goes through F
// directly. A refused open comes back as -1, which is why callers assert that the handle is above
// 0 before using it.
int Open(const char* fn, const char* name)
{
    return int(F(fn, {name}).real);
}
} // namespace

TEST_F(FileHandleTest, ByteOrderMarkSkippedForTextKeptForBinary)
{
    // Three mark bytes and two letters make the 5 bytes that file_bin_size reports below. The h is
    // no hex digit, so it ends the last escape; a letter from a to f there would be swallowed into
    // it.
    WriteBytes(Save("bom.txt"), "\xEF\xBB\xBFhi");
    const int t = Open("file_text_open_read", "bom.txt");
    ASSERT_GT(t, 0);
    EXPECT_EQ(F("file_text_read_string", {double(t)}).text, "hi");
    F("file_text_close", {double(t)});
    const int b = int(F("file_bin_open", {"bom.txt", 0.0}).real);
    ASSERT_GT(b, 0);
    // A binary handle starts in front of the mark: position 0, and the first byte read is 0xEF.
    EXPECT_EQ(F("file_bin_position", {double(b)}).real, 0);
    EXPECT_EQ(F("file_bin_read_byte", {double(b)}).real, 0xEF);
    EXPECT_EQ(F("file_bin_size", {double(b)}).real, 5);
    F("file_bin_close", {double(b)});
}

TEST_F(FileHandleTest, WritersAsOneTable)
{
    struct Case
    {
        const char* what;
        // Each pair is a built-in and the argument that follows the handle; the calls run in order
        // on one handle.
        std::vector<std::pair<const char*, Arg>> calls;
        std::string file;
    };
    // A lone LF goes out as CR LF, while an LF that already follows a CR gets no second CR. Each
    // real is followed by a space, so 1e6 and 0.25 in a row give "1e+06 0.25 " and stay apart.
    const std::vector<Case> cases = {
        {"writeln then a LF b", {{"file_text_writeln", 0.0}, {"file_text_write_string", "a\nb"}}, "\r\na\r\nb"},
        {"CR LF kept as it is", {{"file_text_write_string", "x\r\ny\n"}}, "x\r\ny\r\n"},
        {"LF first", {{"file_text_write_string", "\nz"}}, "\r\nz"},
        {"real 1.5", {{"file_text_write_real", 1.5}}, "1.5 "},
        {"real 100000 and a tiny one", {{"file_text_write_real", 1e6}, {"file_text_write_real", 0.25}}, "1e+06 0.25 "},
        {"empty text", {{"file_text_write_string", ""}}, ""},
    };
    for (const Case& c : cases)
    {
        const int t = Open("file_text_open_write", "out.txt");
        ASSERT_GT(t, 0) << c.what;
        for (const auto& [fn, arg] : c.calls)
        {
            // file_text_writeln takes the handle alone, so the 0.0 beside it in the table is a
            // filler that is never passed on.
            if (std::string(fn) == "file_text_writeln")
                F(fn, {double(t)});
            else
                F(fn, {double(t), arg});
        }
        // All cases share out.txt, so the file of the case before may still be there; that is why
        // the content is compared and not just the file's presence. A case expecting no bytes is
        // exempt, and two neighbours with the same expected bytes could trip this check.
        EXPECT_FALSE(Exists(Save("out.txt")) && ReadBytes(Save("out.txt")) == c.file && !c.file.empty())
            << "nothing reaches the disk before closing: " << c.what;
        F("file_text_close", {double(t)});
        // Also shows that the content of the case before is replaced, not added to.
        EXPECT_EQ(ReadBytes(Save("out.txt")), c.file) << c.what;
    }
}

TEST_F(FileHandleTest, ReadersOverLines)
{
    // One reader call and the text it must return. The steps of a case share a handle, so each
    // starts where the one before stopped.
    struct Step
    {
        const char* fn;
        std::string expect;
    };
    struct Case
    {
        std::string content;
        std::vector<Step> steps;
    };
    // file_text_read_string stops in front of the line end and leaves it, so the next
    // file_text_readln returns just "\r\n". file_text_readln returns the rest of the line with its
    // end, and both give "" once nothing is left. Control bytes and bytes above 0x7F come through
    // unchanged.
    const std::vector<Case> cases = {
        {"ab\r\ncd",
         {{"file_text_read_string", "ab"}, {"file_text_readln", "\r\n"}, {"file_text_read_string", "cd"},
          {"file_text_readln", ""}}},
        {"one\ntwo\n", {{"file_text_readln", "one\n"}, {"file_text_readln", "two\n"}, {"file_text_readln", ""}}},
        {"a\x01b\xFF\n", {{"file_text_read_string", "a\x01b\xFF"}, {"file_text_readln", "\n"}}},
        {"", {{"file_text_read_string", ""}, {"file_text_readln", ""}}},
    };
    for (const Case& c : cases)
    {
        WriteBytes(Save("in.txt"), c.content);
        const int t = Open("file_text_open_read", "in.txt");
        ASSERT_GT(t, 0);
        for (const Step& s : c.steps)
            EXPECT_EQ(F(s.fn, {double(t)}).text, s.expect) << s.fn << " over " << c.content;
        // Every case has to use up its content, since the end of the file is expected here; a new
        // case that stops early fails.
        EXPECT_EQ(F("file_text_eof", {double(t)}).real, 1);
        F("file_text_close", {double(t)});
    }
}

TEST_F(FileHandleTest, ReadRealEolnAndFromString)
{
    // Traced through: the real reader skips two spaces, takes 3.25 and stops at the next space, so
    // the string reader still gets " x" with that space in front.
    const int t = int(F("file_text_open_from_string", {"  3.25 x\n-2e1"}).real);
    ASSERT_GT(t, 0);
    EXPECT_EQ(F("file_text_read_real", {double(t)}).real, 3.25);
    EXPECT_EQ(F("file_text_eoln", {double(t)}).real, 0);
    EXPECT_EQ(F("file_text_read_string", {double(t)}).text, " x");
    EXPECT_EQ(F("file_text_eoln", {double(t)}).real, 1);
    // No file_text_readln is needed in between: the real reader steps over the line end as blank
    // space and takes -2e1 as -20.
    EXPECT_EQ(F("file_text_read_real", {double(t)}).real, -20);
    EXPECT_EQ(F("file_text_read_real", {double(t)}).real, 0) << "at the end: 0";
    EXPECT_EQ(F("file_text_eof", {double(t)}).real, 1);
    F("file_text_close", {double(t)});
    // A string handle is never written anywhere.
    EXPECT_EQ(ErrorOf("file_text_write_string", {double(t), "x"}).find("File not opened for writing.") !=
                  std::string::npos,
              true);
    LogCapture log;
    // An argument that is not a string is no script error: the call returns -1 and leaves a line
    // in the log.
    EXPECT_EQ(F("file_text_open_from_string", {3.0}).real, -1);
    EXPECT_NE(log.Text().find("ERROR!!! :: wrong type for filename\n"), std::string::npos);
}

TEST_F(FileHandleTest, AppendCopiesABundleOnlyFile)
{
    WriteBytes(Bundle("notes.txt"), "from bundle");
    const int t = Open("file_text_open_append", "notes.txt");
    ASSERT_GT(t, 0);
    EXPECT_EQ(ReadBytes(Save("notes.txt")), "from bundle") << "copied before anything is written";
    F("file_text_write_string", {double(t), "+more"});
    F("file_text_close", {double(t)});
    EXPECT_EQ(ReadBytes(Save("notes.txt")), "from bundle+more");
    // Appending works on the copy in the save area, so the bundle's own file keeps its bytes.
    EXPECT_EQ(ReadBytes(Bundle("notes.txt")), "from bundle");
}

TEST_F(FileHandleTest, ThirtySecondHandleRefusedInEachTable)
{
    WriteBytes(Save("r.txt"), "x");
    std::vector<int> bins, texts;
    // Slots are numbered from 1, so 31 opens fill 1 to 31 in both tables. The same file may be
    // open many times at once, here through 62 handles.
    for (int i = 0; i < 31; ++i)
    {
        bins.push_back(int(F("file_bin_open", {"r.txt", 0.0}).real));
        texts.push_back(Open("file_text_open_read", "r.txt"));
        EXPECT_EQ(bins.back(), i + 1);
        EXPECT_EQ(texts.back(), i + 1) << "the tables are independent";
    }
    // A full table raises a script error, unlike a missing file, which gives -1.
    EXPECT_NE(ErrorOf("file_bin_open", {"r.txt", 0.0}).find("Cannot open another file (maximum exceeded)."),
              std::string::npos);
    EXPECT_NE(ErrorOf("file_text_open_read", {"r.txt"}).find("Cannot open another file (maximum exceeded)."),
              std::string::npos);
    // Slot 5 is the one gap in a full table, so the next open has to return 5.
    F("file_bin_close", {5.0});
    EXPECT_EQ(F("file_bin_open", {"r.txt", 0.0}).real, 5) << "the first free slot";
    for (int t : texts)
        F("file_text_close", {double(t)});
}

TEST_F(FileHandleTest, BinaryModesAndWritingBack)
{
    WriteBytes(Save("data.bin"), "ABC");
    // Mode 0: writes are ignored and nothing goes back.
    int b = int(F("file_bin_open", {"data.bin", 0.0}).real);
    F("file_bin_write_byte", {double(b), 0x5A});
    F("file_bin_close", {double(b)});
    EXPECT_EQ(ReadBytes(Save("data.bin")), "ABC");
    // Mode 2 starts from the content; mode 1 starts empty and cannot read.
    b = int(F("file_bin_open", {"data.bin", 2.0}).real);
    // Position 3 is just behind the last of the three bytes, so the write adds a byte instead of
    // replacing one.
    F("file_bin_seek", {double(b), 3.0});
    // Only the low byte is kept: 0x144 becomes 0x44, the letter D.
    F("file_bin_write_byte", {double(b), 0x144});
    EXPECT_EQ(F("file_bin_position", {double(b)}).real, 4);
    F("file_bin_close", {double(b)});
    EXPECT_EQ(ReadBytes(Save("data.bin")), "ABCD");
    // Mode 1 creates the file, and its folder too. The name is given in mixed case but the file is
    // found in lower case below.
    b = int(F("file_bin_open", {"Sub/New.BIN", 1.0}).real);
    ASSERT_GT(b, 0);
    EXPECT_NE(ErrorOf("file_bin_read_byte", {double(b)}).find("Error reading byte."), std::string::npos);
    F("file_bin_write_byte", {double(b), 1.0});
    // Rewriting drops the byte 1 written before it and starts again at the front, so only the byte
    // 2 reaches the disk.
    F("file_bin_rewrite", {double(b)});
    F("file_bin_write_byte", {double(b), 2.0});
    F("file_bin_close", {double(b)});
    EXPECT_EQ(ReadBytes(Save("sub/new.bin")), "\x02");
    // Errors of bad slots, and a missing file in mode 0.
    EXPECT_NE(ErrorOf("file_bin_close", {7.0}).find("Trying to close unopened file."), std::string::npos);
    // Slots 0 and 32 lie on either side of the valid range 1 to 31, while 7 and 3 are inside it
    // but not open. Both kinds must end in an error.
    EXPECT_NE(ErrorOf("file_bin_rewrite", {0.0}).find("Trying to rewrite unopened file."), std::string::npos);
    EXPECT_NE(ErrorOf("file_bin_size", {32.0}).find("File is not opened."), std::string::npos);
    EXPECT_NE(ErrorOf("file_text_close", {32.0}).find("Trying to close text file that has not been opened."),
              std::string::npos);
    EXPECT_NE(ErrorOf("file_text_readln", {3.0}).find("File is not opened for reading."), std::string::npos);
    LogCapture log;
    // Opening a missing file for reading is an ordinary outcome for a script: -1 and a log line,
    // no error.
    EXPECT_EQ(F("file_bin_open", {"missing.bin", 0.0}).real, -1);
    EXPECT_EQ(F("file_text_open_read", {"missing.txt"}).real, -1);
    EXPECT_NE(log.Text().find("Error opening binary file missing.bin\n"), std::string::npos);
    EXPECT_NE(log.Text().find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);
}

TEST_F(FileHandleTest, GameEndWritesBinaryHandlesNotText)
{
    const int b = int(F("file_bin_open", {"end.bin", 1.0}).real);
    F("file_bin_write_byte", {double(b), 65.0});
    const int t = Open("file_text_open_write", "end.txt");
    F("file_text_write_string", {double(t), "lost"});
    // Stands in for the end of the game with both handles still open. The binary content is
    // written back (65 is the letter A), but the text is dropped, so a script must close a text
    // file itself to keep it.
    File_CloseAll();
    EXPECT_EQ(ReadBytes(Save("end.bin")), "A");
    EXPECT_FALSE(Exists(Save("end.txt")));
}

TEST_F(FileHandleTest, DamageSweepOfTextReaders)
{
    uint32_t seed = 12345;
    // The fixed seed and the wrapping 32-bit arithmetic give the same sequence in every run, so a
    // failing round can be repeated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const char* readers[] = {"file_text_read_string", "file_text_readln", "file_text_read_real", "file_text_eoln",
                             "file_text_eof"};
    for (int round = 0; round < 200; ++round)
    {
        std::string bytes(next() % 64, '\0');
        for (char& c : bytes)
            c = char(next() % 8 == 0 ? "\r\n \t0.e-"[next() % 8] : next());
        WriteBytes(Save("junk.txt"), bytes);
        const int t = Open("file_text_open_read", "junk.txt");
        ASSERT_GT(t, 0);
        // Forty reads over at most 63 bytes often run on past the end. No result is compared: the
        // test is that every reader survives junk, in whatever order the calls come.
        for (int i = 0; i < 40; ++i)
            F(readers[next() % 5], {double(t)});
        F("file_text_close", {double(t)});
    }
}
