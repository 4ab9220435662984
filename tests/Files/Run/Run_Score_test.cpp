// The high-score table and "hiscore.dat", in a save area of the test's own (the current directory).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Run/Run_Score.h"

namespace
{
// Each test gets a fresh temporary directory that serves as both the current directory and HOME,
// so the score file never mixes with a real one or with another test's. The score table itself is
// global to the process, so SetUp and TearDown both put it back to its defaults.
class HighScoreTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/i55_hiscore_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // With a null buffer getcwd allocates the result; TearDown frees it after changing back.
        m_cwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir), 0);
        setenv("HOME", dir, 1);
        HighScore_Init();
    }
    void TearDown() override
    {
        // HighScore_Free writes a table that is marked as changed. Resetting and loading first
        // clears that mark, so entries left by a test are not written during clean-up.
        HighScore_Init();
        HighScore_Load(); // nothing changed: nothing is written
        HighScore_Free();
        // The file goes before the directory because rmdir removes only an empty one, and before
        // the chdir because the path may be relative to the test directory.
        unlink(Path().c_str());
        EXPECT_EQ(chdir(m_cwd), 0);
        free(m_cwd);
        rmdir(m_dir.c_str());
    }
    // Where the save area puts the file (the current directory while no game names the area).
    static std::string Path()
    {
        char path[kLoadSavePathMax];
        LoadSave_SavePath(path, "hiscore.dat");
        return path;
    }
    static std::vector<uint8_t> File()
    {
        // A file that can't be opened yields an empty vector, not an error, so callers compare
        // contents or check the size.
        std::ifstream in(Path(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(Path(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    static void Word(std::vector<uint8_t>& out, uint32_t v)
    {
        // Low byte first: 100 becomes 64 00 00 00 in hex.
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
    // A file of ten entries named "n<i>" scoring 100 - i, with its true length.
    static std::vector<uint8_t> TenEntries()
    {
        // The last four bytes of the header hold the place of the length, which is known only once
        // the entries are in.
        std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
        for (int i = 0; i < 10; ++i)
        {
            Word(out, 2);
            out.push_back('n');
            out.push_back(uint8_t('0' + i));
            // Names are filled with 0xF0 up to a multiple of four, so a two-letter name takes two
            // filler bytes.
            out.push_back(0xF0);
            out.push_back(0xF0);
            Word(out, uint32_t(100 - i));
        }
        const uint32_t n = uint32_t(out.size());
        // The length counts the header too: 8 + 10 * 12 = 128.
        memcpy(out.data() + 4, &n, 4);
        return out;
    }
    std::string m_dir;
    char* m_cwd = nullptr;
};
} // namespace

TEST_F(HighScoreTest, AddingKeepsTheOrderAndAnEqualScoreGoesBelow)
{
    EXPECT_STREQ(HighScore_GetName(1), "<nobody>");
    EXPECT_EQ(HighScore_GetValue(10), 0);
    EXPECT_FALSE(HighScore_Changed());
    // 40 arrives last but belongs between the other two, so this covers an insertion in the middle
    // as well as at the ends.
    for (int s : {50, 30, 40})
        HighScore_Add(("p" + std::to_string(s)).c_str(), s);
    HighScore_Add("tie", 40);
    EXPECT_EQ(HighScore_GetValue(1), 50);
    EXPECT_EQ(HighScore_GetValue(2), 40);
    EXPECT_STREQ(HighScore_GetName(2), "p40");
    EXPECT_STREQ(HighScore_GetName(3), "tie");
    EXPECT_EQ(HighScore_GetValue(4), 30);
    // Ranks outside 1..10 give 0 and no name.
    EXPECT_EQ(HighScore_GetValue(0), 0);
    EXPECT_EQ(HighScore_GetName(11), nullptr);
    // Ten higher scores push out every earlier entry, leaving 1009 at rank 1 and 1000 at rank 10.
    for (int i = 0; i < 10; ++i)
        HighScore_Add("big", 1000 + i);
    EXPECT_EQ(HighScore_GetValue(10), 1000);
    // Lower than all ten: nothing changes, not even the changed flag.
    HighScore_Load();
    EXPECT_FALSE(HighScore_Changed());
    HighScore_Add("low", 5);
    EXPECT_FALSE(HighScore_Changed());
    EXPECT_EQ(HighScore_GetValue(10), 1000); // the load found no file: the table kept its entries
}

TEST_F(HighScoreTest, TheFileIsWrittenPaddedAndReadBack)
{
    HighScore_Add("alice", 7);
    HighScore_Free();
    const std::vector<uint8_t> file = File();
    // 24 bytes are the 8-byte header plus the first entry: 4 for the name length, 8 for the padded
    // name and 4 for the score.
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "HISC");
    uint32_t length = 0;
    memcpy(&length, file.data() + 4, 4);
    EXPECT_EQ(length, file.size());
    const std::vector<uint8_t> first = {5, 0, 0, 0, 'a', 'l', 'i', 'c', 'e', 0xF0, 0xF0, 0xF0, 7, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 24), first);
    // Back to the defaults first, so that "alice" can only come from the file.
    HighScore_Init();
    HighScore_Load();
    EXPECT_STREQ(HighScore_GetName(1), "alice");
    EXPECT_EQ(HighScore_GetValue(1), 7);
    EXPECT_STREQ(HighScore_GetName(2), "<nobody>");
}

TEST_F(HighScoreTest, AnUnchangedTableIsNotWrittenBack)
{
    Write(TenEntries());
    struct stat before;
    ASSERT_EQ(stat(Path().c_str(), &before), 0);
    HighScore_Load();
    EXPECT_STREQ(HighScore_GetName(3), "n2");
    EXPECT_EQ(HighScore_GetValue(3), 98);
    // Lets the clock move on, so that a rewrite would leave a different modification time.
    usleep(20000);
    HighScore_Free();
    struct stat after;
    ASSERT_EQ(stat(Path().c_str(), &after), 0);
    // A file replaced by renaming another over it would have a new inode, even with the same
    // bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(File(), TenEntries());
}

// Damaged files: each either reads a prefix of the entries or nothing, never past the file.
TEST_F(HighScoreTest, DamagedFilesAreBoundedByTheirRealSize)
{
    const std::vector<uint8_t> good = TenEntries();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int entriesRead; // -1: the file is ignored
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = good;
        const uint32_t n = uint32_t(b.size() + 1);
        memcpy(b.data() + 4, &n, 4);
        cases.push_back({"length past the file", b, -1});
    }
    {
        std::vector<uint8_t> b = good;
        // That is 50 bytes: three whole entries, the fourth one's length word and its two letters
        // without the filler or the score.
        b.resize(8 + 12 * 3 + 6); // a name that runs past the end, the length field lowered to match
        const uint32_t n = uint32_t(b.size());
        memcpy(b.data() + 4, &n, 4);
        cases.push_back({"names past the end", b, 3});
    }
    {
        std::vector<uint8_t> b = good;
        // One above the limit, put in the third entry at offset 32, so the two entries before it
        // are still read.
        const uint32_t big = 257;
        memcpy(b.data() + 8 + 12 * 2, &big, 4);
        cases.push_back({"a length above 256", b, 2});
    }
    {
        std::vector<uint8_t> b = good;
        // Added in 32 bits to the name's offset of 24 this gives 8, which looks like a position
        // inside the file. A bounds check has to hold up against that wrap.
        const uint32_t huge = 0xFFFFFFF0u;
        memcpy(b.data() + 8 + 12, &huge, 4);
        cases.push_back({"a length that wraps", b, 1});
    }
    {
        std::vector<uint8_t> b = good;
        b[0] = 'X';
        cases.push_back({"no magic", b, -1});
    }
    cases.push_back({"too short for a header", {'H', 'I', 'S'}, -1});
    for (const Case& c : cases)
    {
        HighScore_Init();
        Write(c.bytes);
        HighScore_Load();
        for (int rank = 1; rank <= 10; ++rank)
        {
            const bool read = rank <= c.entriesRead;
            EXPECT_STREQ(HighScore_GetName(rank), read ? ("n" + std::to_string(rank - 1)).c_str() : "<nobody>")
                << c.what << " rank " << rank;
            // Rank r shows entry r - 1, whose score is 100 - (r - 1).
            EXPECT_EQ(HighScore_GetValue(rank), read ? 101 - rank : 0) << c.what;
        }
        EXPECT_FALSE(HighScore_Changed());
    }
    // Every cut of a good file is read without leaving it.
    for (size_t cut = 0; cut < good.size(); ++cut)
    {
        std::vector<uint8_t> b(good.begin(), good.begin() + long(cut));
        if (b.size() >= 8)
        {
            // The length field is set to the cut size, so the file gets past the length check and
            // the cut is met while reading entries. Cuts below 8 bytes have no whole field to set.
            const uint32_t n = uint32_t(b.size());
            memcpy(b.data() + 4, &n, 4);
        }
        HighScore_Init();
        Write(b);
        HighScore_Load();
    }
}

TEST_F(HighScoreTest, AFailedWriteKeepsThePreviousFile)
{
    Write(TenEntries());
    HighScore_Load();
    HighScore_Add("new", 500);
    ASSERT_EQ(chmod(".", 0500), 0); // no temporary file can be made beside the target
    HighScore_Free();
    // Write permission comes back so that TearDown can unlink the file.
    chmod(".", 0700);
    // Root ignores the directory's mode bits, so for root the write may succeed and the old
    // contents can't be expected.
    if (geteuid() != 0)
    {
        EXPECT_EQ(File(), TenEntries());
    }
}
