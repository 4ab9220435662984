/*
 * Checks a buffer's bulk operations: fill, copy, file save and load, digests, Base64, zlib and
 * surface pixels. Expected bytes come from hand-written tables, from a slow model, or from outside
 * programs such as md5sum, base64 and Python's zlib. The helpers build a Buffer_Standard and write
 * its block and m_usedSize directly; a test then runs an operation and mostly compares the whole
 * block, so a byte written outside the range shows up. Save and Load tests hold an InTempDir
 * before they touch files. Blocks returned by Compress and Decompress belong to the caller, who
 * releases them with MemoryManager_Free.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../kit/Kit_Capture.h"
#include "../Function/Function_TestKit.h"
#include "../Graphics_API/CommonOpenGL/GL_TestSupport.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Platform/MemoryManager.h"

using fnkit::Arg;

namespace
{
using Bytes = std::vector<uint8_t>;

// A fresh buffer has no used bytes whatever its size; the cases where Fill or Copy does nothing
// rely on this when they expect m_usedSize to be 0.
std::unique_ptr<IBuffer> Make(int32_t size, uint32_t kind, int32_t alignment = 1)
{
    return std::make_unique<Buffer_Standard>(size, kind, alignment);
}

// A buffer holding the bytes, all of them used.
std::unique_ptr<IBuffer> Holding(const Bytes& bytes, uint32_t kind = BUFFER_FIXED)
{
    auto b = Make(int32_t(bytes.size()), kind);
    // An empty vector may hand out a null data pointer, which memcpy must not get even for a
    // length of 0.
    if (!bytes.empty())
        memcpy(b->m_pData, bytes.data(), bytes.size());
    b->m_usedSize = int32_t(bytes.size());
    return b;
}

// Covers m_size bytes rather than m_usedSize, so bytes an operation should have left alone are
// compared too.
Bytes Content(const IBuffer& b)
{
    return Bytes(b.m_pData, b.m_pData + b.m_size);
}

// A fixed seed gives the same bytes on each run, since the C++ standard fixes the output of
// mt19937; a failure can therefore be repeated.
Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& c : out)
        c = uint8_t(rng());
    return out;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty())
    {
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    fclose(f);
}

Bytes ReadFile(const std::string& path)
{
    const std::string text = kit::ReadText(path);
    return Bytes(text.begin(), text.end());
}

// Anything but a string gives a marker text, so a comparison fails with a readable message instead
// of following a pointer that is not there. The mask drops flag bits from the kind.
std::string Text(const RValue& v)
{
    return (v.kind & KIND_MASK) == VALUE_STRING ? std::string(v.pRefString->Get()) : "<not a string>";
}

// The first word a tool prints for a file.
std::string ToolDigest(const std::string& tool, const std::string& path)
{
    // The tools print the digest, blanks and then the path, so cutting at the first space leaves
    // the digest alone.
    const std::string out = kit::CommandOutput(tool + " '" + path + "'");
    return out.substr(0, out.find(' '));
}

// Interop runs the system's interpreter: it is the one that ships zlib with the Debian packages.
std::string Python(const std::string& program)
{
    // The program stands inside double quotes for the shell, so its own strings have to use single
    // quotes. What print writes comes back with its newline, which callers include in the expected
    // text.
    return kit::CommandOutput("/usr/bin/python3 -c \"" + program + "\"");
}

// While alive, the release log goes to a capture.
struct ReleaseLogCapture
{
    kit::CaptureConsole console;
    // Member initialisers run before the constructor body, so this takes the old console before
    // the body replaces it.
    tagIConsole* saved = g_ReleaseConsole;
    ReleaseLogCapture() { g_ReleaseConsole = &console; }
    ~ReleaseLogCapture() { g_ReleaseConsole = saved; }
};

// While alive, the current directory is a fresh one: with no game name the save area is the
// current directory.
struct InTempDir
{
    // The destructor body changes back to the old directory before the members are destroyed, so
    // dir is no longer the current directory when it goes.
    kit::TempDir dir;
    std::string saved;
    InTempDir()
    {
        char cwd[4096];
        saved = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        EXPECT_EQ(chdir(dir.Path().c_str()), 0);
    }
    ~InTempDir() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

// It also differs from 0, so a gap that Fill has zeroed can be told from a byte it left alone.
constexpr uint8_t E = 0xEE; // a byte the operation must not touch
} // namespace

// Fill puts the value at positions that are multiples of the alignment, counted from the start of
// the block and not from the offset, and zeroes the gaps between them. An element that would pass
// the end of the range is not written; its place is zeroed.
TEST(BufferFill, CasesAsOneTable)
{
    struct Case
    {
        const char* what;
        uint32_t kind;
        int32_t size;
        int32_t alignment;
        int32_t offset;
        // A count of -1 reaches to the end of the block.
        int32_t count;
        int32_t type;
        Arg value;
        Bytes expected;
        // One past the highest byte written, zeroed gaps included; it stays 0 when nothing is
        // done.
        int32_t used;
    };
    // The elements are stored low byte first: 0x11223344 becomes 44 33 22 11, and 0xBBAA becomes
    // AA BB.
    const Arg u8(7.0), u32(double(0x11223344)), u16(double(0xBBAA));
    // With alignment 8, offset 2 and count 16 the range is 2 to 17. Bytes 2 to 7 are gap and the
    // element takes 8 to 11. The next multiple, 16, would need bytes up to 19, so 12 to 17 are
    // zeroed and 18 bytes are used. The text "ab" with its terminator takes 3 bytes, so it fits
    // twice in 8 and the last 2 bytes become 0.
    const std::vector<Case> cases = {
        {"one byte at 0, 4, 8 with alignment 4", BUFFER_FIXED, 12, 4, 0, 10, BUFFER_U8, u8,
         {7, 0, 0, 0, 7, 0, 0, 0, 7, 0, E, E}, 10},
        {"alignment 8 from 2: gap, element, gap to the range end", BUFFER_FIXED, 20, 8, 2, 16, BUFFER_U32, u32,
         {E, E, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, E, E}, 18},
        {"alignment 1: a 32-bit value twice, the tail zeroed", BUFFER_FIXED, 12, 1, 0, 10, BUFFER_U32, u32,
         {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0, 0, E, E}, 10},
        {"strings with their terminator", BUFFER_FIXED, 8, 1, 0, -1, BUFFER_STRING, Arg("ab"),
         {'a', 'b', 0, 'a', 'b', 0, 0, 0}, 8},
        {"empty text zeroes the range and ends", BUFFER_FIXED, 8, 1, 2, 4, BUFFER_TEXT, Arg(""),
         {E, E, 0, 0, 0, 0, E, E}, 6},
        {"element longer than the range", BUFFER_FIXED, 6, 1, 1, 3, BUFFER_F64, Arg(1.0), {E, 0, 0, 0, E, E}, 4},
        {"half precision", BUFFER_FIXED, 4, 1, 0, -1, BUFFER_F16, Arg(1.5), {0x00, 0x3E, 0x00, 0x3E}, 4},
        {"count cut to the size", BUFFER_FIXED, 6, 1, 4, 100, BUFFER_U8, u8, {E, E, E, E, 7, 7}, 6},
        {"wrap continues at byte 0", BUFFER_WRAP, 6, 1, 4, 4, BUFFER_U16, u16, {0xAA, 0xBB, E, E, 0xAA, 0xBB}, 6},
        {"wrap takes a negative offset modulo the size", BUFFER_WRAP, 6, 1, -2, 4, BUFFER_U16, u16,
         {0xAA, 0xBB, E, E, 0xAA, 0xBB}, 6},
        {"wrap count beyond the size goes round again", BUFFER_WRAP, 3, 1, 0, 5, BUFFER_U8, Arg(1.0), {1, 1, 1}, 3},
        {"fixed negative offset does nothing", BUFFER_FIXED, 4, 1, -1, 2, BUFFER_U8, u8, {E, E, E, E}, 0},
        {"offset at the size does nothing", BUFFER_FIXED, 4, 1, 4, 2, BUFFER_U8, u8, {E, E, E, E}, 0},
        {"unknown type does nothing", BUFFER_FIXED, 4, 1, 0, 4, 14, u8, {E, E, E, E}, 0},
        {"wrap of size 0 does nothing", BUFFER_WRAP, 0, 1, 3, 4, BUFFER_U8, u8, {}, 0},
        {"grow of size 0 does nothing", BUFFER_GROW, 0, 1, 0, 4, BUFFER_U8, u8, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto b = Make(c.size, c.kind, c.alignment);
        memset(b->m_pData, E, size_t(c.size));
        // A seek other than 0 shows that Fill neither starts from it nor moves it.
        b->m_seek = 1;
        Arg value = c.value;
        b->Fill(c.offset, c.count, c.type, &value.value);
        EXPECT_EQ(Content(*b), c.expected);
        EXPECT_EQ(b->m_usedSize, c.used);
        EXPECT_EQ(b->m_seek, 1);
        EXPECT_EQ(b->m_size, c.size);
    }
}

// Wrap fills against a plain model that walks every position of the range.
TEST(BufferFill, WrapAgainstAPlainWalk)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 400; ++round)
    {
        // Sizes run from 1 to 13, alignments are 1, 2, 4 or 8, offsets run from -20 to 19 and
        // counts from 0 to 59, so many ranges go round the block several times.
        const int32_t size = 1 + int32_t(rng() % 13);
        const int32_t alignment = 1 << (rng() % 4);
        const int32_t offset = int32_t(rng() % 40) - 20;
        const int32_t count = int32_t(rng() % 60);
        const int32_t types[] = {BUFFER_U8, BUFFER_U16, BUFFER_S32, BUFFER_F64, BUFFER_STRING, BUFFER_TEXT};
        const int32_t type = types[rng() % 6];
        // Lengths 0 to 3 include the empty text, which as BUFFER_TEXT has no bytes at all and as
        // BUFFER_STRING only its terminator.
        const std::string text(rng() % 4, 'q');
        SCOPED_TRACE(testing::Message() << "size " << size << " alignment " << alignment << " offset " << offset
                                        << " count " << count << " type " << type << " text " << text.size());
        Arg value = type == BUFFER_STRING || type == BUFFER_TEXT ? Arg(text.c_str()) : Arg(double(0x0102030405060708LL));
        Bytes element;
        if (type == BUFFER_STRING || type == BUFFER_TEXT)
        {
            element.assign(text.begin(), text.end());
            if (type == BUFFER_STRING)
                element.push_back(0);
        }
        else
        {
            // The bytes of a number come from Fill itself on a fixed buffer, so this test judges
            // where elements land, not how values are converted.
            auto probe = Make(8, BUFFER_FIXED);
            probe->Fill(0, Buffer_SizeOf(type), type, &value.value);
            element.assign(probe->m_pData, probe->m_pData + Buffer_SizeOf(type));
        }

        Bytes model(size_t(size), E);
        int32_t used = 0;
        // The % operator keeps the sign of the offset, so the size is added once more: -20 with
        // size 13 gives -7, then 6. Positions then run on without wrapping and are reduced only
        // when a byte is stored.
        const int64_t start = ((offset % size) + size) % size, end = start + count;
        const int64_t n = int64_t(element.size());
        for (int64_t at = start; at < end;)
        {
            // Alignment is tested on the position that has not been wrapped: with size 6 and
            // alignment 4, position 8 starts an element, which lands on byte 2. An empty element
            // never counts as a start; its length of 0 would keep the loop from advancing.
            const bool elementStart = at % alignment == 0 && n > 0 && at + n <= end;
            const int64_t len = elementStart ? n : 1;
            for (int64_t i = 0; i < len; ++i)
            {
                // Later laps overwrite earlier ones, so the model ends with what the last write to
                // each byte left.
                model[size_t((at + i) % size)] = elementStart ? element[size_t(i)] : 0;
                used = std::max(used, int32_t((at + i) % size) + 1);
            }
            at += len;
            // Once an element no longer fits, the rest of the range is gap.
            if (!elementStart && at % alignment == 0 && n > 0 && at + n > end)
                for (; at < end; ++at)
                {
                    model[size_t(at % size)] = 0;
                    used = std::max(used, int32_t(at % size) + 1);
                }
        }

        auto b = Make(size, BUFFER_WRAP, alignment);
        memset(b->m_pData, E, size_t(size));
        b->Fill(offset, count, type, &value.value);
        EXPECT_EQ(Content(*b), model);
        EXPECT_EQ(b->m_usedSize, used);
    }
    // Round a small block two thousand million times: only the last lap is walked.
    auto b = Make(7, BUFFER_WRAP, 4);
    Arg value(1.0);
    // Offset 3 plus 0x7FFFFFFF does not fit in 32 signed bits, so the end of the range needs a
    // wider type.
    b->Fill(3, 0x7FFFFFFF, BUFFER_S32, &value.value);
    b->Fill(1, 0x7FFFFFFF, BUFFER_U8, &value.value);
    EXPECT_EQ(b->m_usedSize, 7);
}

// Copy counts from the whole source block, and the kind of the destination decides what happens at
// its end: fixed cuts the count, grow resizes, wrap goes on at byte 0. Three bytes copied to
// offset 3 of a 4-byte wrap buffer land on 3, 0 and 1, which gives {11, 12, E, 10}.
TEST(BufferCopy, CasesAsOneTable)
{
    struct Case
    {
        const char* what;
        uint32_t sourceKind;
        int32_t sourceSize;
        // Must not limit the copy: the case with 1 used byte out of 4 still expects all four bytes
        // to arrive.
        int32_t sourceUsed;
        // On a fixed source an offset past the end is clamped to the last byte, so 99 in a 4-byte
        // source copies only the byte at 3.
        int32_t sourceOffset;
        int32_t count;
        uint32_t kind;
        int32_t size;
        int32_t offset;
        Bytes expected;
        int32_t used;
    };
    // Source bytes are 10, 11, 12, ...
    const std::vector<Case> cases = {
        {"wrap source from 6 takes 6-9 then 0-3", BUFFER_WRAP, 10, 10, 6, 8, BUFFER_FIXED, 8, 0,
         {16, 17, 18, 19, 10, 11, 12, 13}, 8},
        {"the whole block, not the used bytes", BUFFER_FIXED, 4, 1, 0, -1, BUFFER_FIXED, 6, 1, {E, 10, 11, 12, 13, E},
         5},
        {"fixed destination cuts the count", BUFFER_FIXED, 6, 6, 0, 6, BUFFER_FIXED, 4, 2, {E, E, 10, 11}, 4},
        {"fixed destination offset at its size copies nothing", BUFFER_FIXED, 4, 4, 0, 4, BUFFER_FIXED, 4, 4,
         {E, E, E, E}, 0},
        {"negative destination offset counts as 0", BUFFER_FIXED, 2, 2, 0, 2, BUFFER_FIXED, 3, -5, {10, 11, E}, 2},
        {"grow destination resizes to the end", BUFFER_FIXED, 6, 6, 0, 6, BUFFER_GROW, 4, 2,
         {E, E, 10, 11, 12, 13, 14, 15}, 8},
        {"empty grow destination", BUFFER_FIXED, 3, 3, 0, -1, BUFFER_GROW, 0, 0, {10, 11, 12}, 3},
        {"wrap destination continues at 0", BUFFER_FIXED, 3, 3, 0, 3, BUFFER_WRAP, 4, 3, {11, 12, E, 10}, 4},
        {"source offset past a fixed source is its last byte", BUFFER_FIXED, 4, 4, 99, -1, BUFFER_FIXED, 2, 0,
         {13, E}, 1},
        {"wrap source of size 0 copies nothing", BUFFER_WRAP, 0, 0, 3, 4, BUFFER_FIXED, 2, 0, {E, E}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto source = Make(c.sourceSize, c.sourceKind);
        for (int32_t i = 0; i < c.sourceSize; ++i)
            source->m_pData[i] = uint8_t(10 + i);
        source->m_usedSize = c.sourceUsed;
        auto destination = Make(c.size, c.kind);
        memset(destination->m_pData, E, size_t(c.size));
        // Copy writes at the offset it is given, so the destination's seek has to stay at 1.
        destination->m_seek = 1;
        source->Copy(c.sourceOffset, c.count, destination.get(), c.offset);
        EXPECT_EQ(Content(*destination), c.expected);
        EXPECT_EQ(destination->m_usedSize, c.used);
        EXPECT_EQ(destination->m_seek, 1);
        EXPECT_EQ(source->m_usedSize, c.sourceUsed);
    }
    auto b = Make(4, BUFFER_FIXED);
    // A null destination is ignored; the check is simply that the call returns.
    b->Copy(0, 4, nullptr, 0);
}

TEST(BufferFile, SaveAndLoadRanges)
{
    InTempDir cwd;
    auto b = Holding({1, 2, 3, 4, 5});
    // One byte less than the block: Save writes used bytes only, so the 5 never reaches a file.
    b->m_usedSize = 4;

    EXPECT_TRUE(b->Save("all.bin", 0, -1));
    EXPECT_EQ(ReadFile("all.bin"), (Bytes{1, 2, 3, 4}));
    // The backslash becomes a folder separator, the name is lowered in case, and the missing
    // folder is created.
    EXPECT_TRUE(b->Save("Sub\\Part.BIN", 1, 2));
    EXPECT_EQ(ReadFile("sub/part.bin"), (Bytes{2, 3}));
    // Offset 99 is clamped to the last used byte, index 3, and the count of 5 is cut to the single
    // byte left there.
    EXPECT_TRUE(b->Save("last.bin", 99, 5));
    EXPECT_EQ(ReadFile("last.bin"), (Bytes{4}));
    // No used bytes still makes a successful save, with a file of length 0.
    auto empty = Make(8, BUFFER_FIXED);
    EXPECT_TRUE(empty->Save("empty.bin", 0, -1));
    struct stat st;
    ASSERT_EQ(stat("empty.bin", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // Refused names and unwritable targets answer false and leave the old file.
    EXPECT_FALSE(b->Save("../escape.bin", 0, -1));
    // A folder already has this name, so it cannot be opened as a file for writing.
    ASSERT_EQ(mkdir("taken", 0755), 0);
    EXPECT_FALSE(b->Save("taken", 0, -1));
    EXPECT_FALSE(b->Save(nullptr, 0, -1));

    // Loads: the file into a grow buffer of size 0 makes it the file's length.
    auto grow = Make(0, BUFFER_GROW);
    // The arguments are the name, the offset in the file, the count with -1 for the rest of it,
    // and the offset in the buffer.
    ASSERT_TRUE(grow->Load("all.bin", 0, -1, 0));
    EXPECT_EQ(Content(*grow), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(grow->m_usedSize, 4);
    auto fixed = Holding({9, 9, 9});
    // File bytes 2 and 3 are asked for at buffer offset 2, where a 3-byte fixed buffer has room
    // for the first only.
    ASSERT_TRUE(fixed->Load("all.bin", 1, 2, 2));
    EXPECT_EQ(Content(*fixed), (Bytes{9, 9, 2}));
    auto wrap = Holding({9, 9, 9}, BUFFER_WRAP);
    // The file's 1 goes to byte 2, then 2 and 3 go to bytes 0 and 1, and 4 comes round to replace
    // the 1.
    ASSERT_TRUE(wrap->Load("all.bin", 0, -1, 2));
    EXPECT_EQ(Content(*wrap), (Bytes{2, 3, 4}));
    // The bundle is tried when the save area has no such file.
    ASSERT_EQ(mkdir("assets", 0755), 0);
    WriteFile("assets/bundled.bin", {7, 8});
    auto fromBundle = Make(0, BUFFER_GROW);
    ASSERT_TRUE(fromBundle->Load("Bundled.bin", 0, -1, 0));
    EXPECT_EQ(Content(*fromBundle), (Bytes{7, 8}));

    // Web addresses are refused like a missing file: the answer is false and the old bytes stay.
    auto untouched = Holding({5, 6});
    for (const char* name : {"https://example.com/x", "http://example.com/x", "missing.bin"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(untouched->Load(name, 0, -1, 0));
        EXPECT_EQ(Content(*untouched), (Bytes{5, 6}));
    }
}

// Odd things to load: nothing is read, nothing hangs, nothing crashes.
TEST(BufferFile, LoadOfDirectoryFifoAndEmptyFile)
{
    InTempDir cwd;
    ASSERT_EQ(mkdir("dir", 0755), 0);
    // A plain open of a fifo for reading blocks until a writer appears, and none ever does here,
    // so a load that just opened it would hang the test.
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    WriteFile("empty", {});
    for (const char* name : {"dir", "fifo", "empty"})
    {
        SCOPED_TRACE(name);
        auto grow = Make(0, BUFFER_GROW);
        auto fixed = Holding({1, 2});
        // An empty file is a successful load of no bytes, unlike the folder and the fifo. The
        // buffers stay as they were in all three cases.
        const bool read = std::string(name) == "empty";
        EXPECT_EQ(grow->Load(name, 0, -1, 0), read);
        EXPECT_EQ(fixed->Load(name, 0, -1, 0), read);
        EXPECT_EQ(grow->m_size, 0);
        EXPECT_EQ(Content(*fixed), (Bytes{1, 2}));
    }
}

TEST(BufferDigest, WrappingRangesMatchCoreutils)
{
    kit::TempDir dir;
    const Bytes big = Random(1000, 3);
    struct Case
    {
        const char* what;
        Bytes content;
        uint32_t kind;
        int32_t offset;
        int32_t count;
        Bytes digested;
    };
    // Offset -100 in a block of 1000 is position 900. From there 2500 bytes pass the end of the
    // block three times, ending at position 399.
    Bytes bigRange;
    for (int32_t i = 0; i < 2500; ++i)
        bigRange.push_back(big[size_t((900 + i) % 1000)]);
    // For the fixed buffer of 3 bytes, offset 7 is clamped to 2 and the count of 9 is cut to 1, so
    // only the last byte is digested.
    const std::vector<Case> cases = {
        {"wrap of 4 from 3 for 6", {'a', 'b', 'c', 'd'}, BUFFER_WRAP, 3, 6, {'d', 'a', 'b', 'c', 'd', 'a'}},
        {"wrap round the end twice", big, BUFFER_WRAP, -100, 2500, bigRange},
        {"negative count is the size", {1, 2, 3}, BUFFER_FIXED, 0, -1, {1, 2, 3}},
        {"fixed offset clamped and count cut", {1, 2, 3}, BUFFER_FIXED, 7, 9, {3}},
        {"no bytes", {1, 2, 3}, BUFFER_FIXED, 1, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto b = Holding(c.content, c.kind);
        b->m_usedSize = 0; // digests cover the whole block, not the used bytes
        const std::string path = dir.File("digested");
        // The outside tools need a file, so it gets exactly the bytes the range should cover,
        // already unrolled.
        WriteFile(path, c.digested);
        Arg md5(0.0), sha1(0.0), crc(0.0);
        b->MD5(&md5.value, c.offset, c.count);
        b->SHA1(&sha1.value, c.offset, c.count);
        b->CRC32(&crc.value, c.offset, c.count);
        EXPECT_EQ(Text(md5.value), ToolDigest("md5sum", path));
        EXPECT_EQ(Text(sha1.value), ToolDigest("sha1sum", path));
        // The kind is checked before val is read, as val means something only for a real.
        ASSERT_EQ(crc.value.kind, VALUE_REAL);
        // Python's crc32 inverts the result at the end and CRC32 here does not, so the XOR takes
        // that inversion back.
        const std::string python = Python("import zlib; print(zlib.crc32(open('" + path + "','rb').read()) ^ 0xffffffff)");
        EXPECT_EQ(std::to_string(uint64_t(crc.value.val)) + "\n", python);
    }
}

TEST(BufferDigest, EmptyBlocks)
{
    for (uint32_t kind : {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP})
    {
        SCOPED_TRACE(kind);
        auto b = Make(0, kind);
        // The preset 5.0 shows whether a digest wrote its result: MD5 leaves it for all three
        // kinds, while SHA1 and CRC32 leave it only for the wrap buffer.
        Arg md5(5.0), sha1(5.0), crc(5.0);
        b->MD5(&md5.value, 0, -1);
        b->SHA1(&sha1.value, 0, -1);
        b->CRC32(&crc.value, 0, -1);
        EXPECT_EQ(md5.value.kind, VALUE_REAL);
        EXPECT_EQ(md5.value.val, 5.0);
        if (kind == BUFFER_WRAP)
        {
            // A wrap buffer of size 0 has no positions at all: the values stay.
            EXPECT_EQ(sha1.value.val, 5.0);
            EXPECT_EQ(crc.value.val, 5.0);
        }
        else
        {
            // This is the SHA-1 of an empty message. The CRC of no bytes is its start value,
            // 0xFFFFFFFF, as there is no final inversion.
            EXPECT_EQ(Text(sha1.value), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
            EXPECT_EQ(crc.value.val, double(0xFFFFFFFFu));
        }
    }
}

TEST(BufferBase64, MatchesCoreutilsBothWays)
{
    kit::TempDir dir;
    const std::string path = dir.File("bytes");
    // Lengths 0 to 4 go through each padding form: one byte over a multiple of three ends in "==",
    // two bytes end in "=".
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(1000), size_t(65537)})
    {
        SCOPED_TRACE(n);
        const Bytes bytes = Random(n, uint32_t(n));
        WriteFile(path, bytes);
        // Without -w0 the tool breaks its output into lines of 76 characters, and the comparison
        // would fail.
        std::string coreutils = kit::CommandOutput("base64 -w0 '" + path + "'");
        auto b = Holding(bytes, BUFFER_GROW);
        Arg text(0.0);
        b->Base64Encode(&text.value, 0, -1);
        EXPECT_EQ(Text(text.value), coreutils);

        auto decoded = Make(0, BUFFER_GROW);
        // Decoding an empty text answers false, although the result, an empty buffer, is the right
        // one.
        EXPECT_EQ(decoded->Base64Decode(coreutils.c_str(), 0, -1), n > 0);
        EXPECT_EQ(Content(*decoded), bytes);
    }
    // A range of the used bytes.
    auto b = Holding({'M', 'a', 'n', 'x'});
    // Only "Man" counts as used, so the count of 9 is cut to 3 and the x is left out. From offset
    // 2 only "n" remains, encoded as "bg==".
    b->m_usedSize = 3;
    Arg text(0.0);
    b->Base64Encode(&text.value, 0, 9);
    EXPECT_EQ(Text(text.value), "TWFu");
    b->Base64Encode(&text.value, 2, -1);
    EXPECT_EQ(Text(text.value), "bg==");
}

TEST(BufferBase64, DecodeOfJunk)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round)
    {
        std::string junk(size_t(rng() % 40), ' ');
        for (char& c : junk)
            c = char(1 + rng() % 255);
        auto grow = Make(0, BUFFER_GROW);
        auto fixed = Holding({1, 2, 3});
        auto wrap = Holding({1, 2, 3}, BUFFER_WRAP);
        // Offsets run from -2 to 5 and so include negative ones and ones past the end of the small
        // buffers.
        const bool decoded = grow->Base64Decode(junk.c_str(), int32_t(rng() % 8) - 2, -1);
        fixed->Base64Decode(junk.c_str(), int32_t(rng() % 8) - 2, int32_t(rng() % 8) - 2);
        wrap->Base64Decode(junk.c_str(), int32_t(rng() % 8) - 4, -1);
        // A refused decode must not have grown the buffer on the way.
        if (!decoded)
        {
            EXPECT_EQ(grow->m_size, 0);
        }
        // Fixed and wrap buffers keep their size whatever the text decodes to.
        EXPECT_EQ(fixed->m_size, 3);
        EXPECT_EQ(wrap->m_size, 3);
    }
    auto b = Holding({1, 2});
    EXPECT_FALSE(b->Base64Decode(nullptr, 0, -1));
    EXPECT_FALSE(b->Base64Decode("", 0, -1));
    EXPECT_FALSE(b->Base64Decode("!!!!", 0, -1));
    EXPECT_EQ(Content(*b), (Bytes{1, 2}));
}

TEST(BufferZlib, InteropWithPython)
{
    kit::TempDir dir;
    const std::string raw = dir.File("raw"), packed = dir.File("packed");
    Bytes text;
    for (int i = 0; i < 5000; ++i)
        text.push_back(uint8_t("the quick brown fox "[i % 20]));
    // Random bytes hardly compress, so the packed block may be longer than its input; the repeated
    // sentence covers the opposite case and the single byte the smallest one.
    const Bytes noise = Random(3000, 5);
    for (const Bytes& bytes : {text, noise, Bytes{42}})
    {
        SCOPED_TRACE(bytes.size());
        auto b = Holding(bytes, BUFFER_GROW);
        int32_t length = -1;
        uint8_t* block = b->Compress(0, -1, &length);
        ASSERT_NE(block, nullptr);
        WriteFile(packed, Bytes(block, block + length));
        MemoryManager_Free(block);
        WriteFile(raw, bytes);
        // The comparison is made in Python, so a fault shared by Compress and Decompress cannot
        // hide behind a matching round trip.
        EXPECT_EQ(Python("import zlib; print(zlib.decompress(open('" + packed + "','rb').read()) == open('" + raw +
                         "','rb').read())"),
                  "True\n");

        for (int level : {1, 9})
        {
            // This program prints nothing when it succeeds, so an empty output is the expected
            // one.
            ASSERT_EQ(Python("import zlib; open('" + packed + "','wb').write(zlib.compress(open('" + raw +
                             "','rb').read(), " + std::to_string(level) + "))"),
                      "");
            auto z = Holding(ReadFile(packed), BUFFER_GROW);
            z->m_seek = 3; // decompression starts at byte 0, not at the seek
            uint8_t* out = z->Decompress(&length);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(Bytes(out, out + length), bytes);
            MemoryManager_Free(out);
        }
    }
}

TEST(BufferZlib, RangesAndEmptyInput)
{
    auto b = Holding({1, 2, 3, 4, 5, 6});
    b->m_usedSize = 5;
    int32_t length = -1;
    // From offset 1, a count of 10 is cut to the 4 used bytes that follow; the sixth byte of the
    // block is left out.
    uint8_t* block = b->Compress(1, 10, &length);
    ASSERT_NE(block, nullptr);
    auto packed = Holding(Bytes(block, block + length));
    MemoryManager_Free(block);
    uint8_t* out = packed->Decompress(&length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, out + length), (Bytes{2, 3, 4, 5}));
    MemoryManager_Free(out);

    ReleaseLogCapture log;
    auto empty = Make(16, BUFFER_FIXED);
    // Set to -1 so the check can tell a length written as 0 from one not written. Empty input
    // gives no block in either direction, and no log line.
    length = -1;
    EXPECT_EQ(empty->Compress(0, -1, &length), nullptr);
    EXPECT_EQ(length, 0);
    length = -1;
    EXPECT_EQ(empty->Decompress(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(log.console.text, "");
    auto wrap0 = Make(0, BUFFER_WRAP);
    EXPECT_EQ(wrap0->Compress(0, -1, &length), nullptr);
    EXPECT_EQ(wrap0->Decompress(&length), nullptr);
}

// Damaged streams fail with the log line and no block; a stream that inflates past the limit
// fails without taking more than the limit.
TEST(BufferZlib, DamageSweep)
{
    Bytes input;
    for (int i = 0; i < 4000; ++i)
        input.push_back(uint8_t(i * 7 % 251));
    auto source = Holding(input);
    int32_t length = 0;
    uint8_t* block = source->Compress(0, -1, &length);
    ASSERT_NE(block, nullptr);
    const Bytes stream(block, block + length);
    MemoryManager_Free(block);

    ReleaseLogCapture log;
    // Returns true if the bytes failed to inflate. The log is cleared on each call, so the message
    // checked belongs to this attempt.
    auto expectFailure = [&](const Bytes& bytes) {
        log.console.text.clear();
        auto b = Holding(bytes);
        int32_t n = -1;
        uint8_t* out = b->Decompress(&n);
        if (out != nullptr)
        {
            // A flip the checksums cannot see (none expected here) must still give the right length.
            EXPECT_EQ(n, int32_t(input.size()));
            MemoryManager_Free(out);
            return false;
        }
        EXPECT_EQ(n, 0);
        // rfind with position 0 can match only at the start, so this tests that the log begins
        // with the message.
        EXPECT_EQ(log.console.text.rfind("inflate failed with error:", 0), 0u) << log.console.text;
        return true;
    };
    // Starts at 1 because empty input fails without a log line, which the lambda would report. The
    // longest cut lacks just the final checksum byte and must still fail.
    for (size_t cut = 1; cut < stream.size(); ++cut)
        EXPECT_TRUE(expectFailure(Bytes(stream.begin(), stream.begin() + cut))) << "cut at " << cut;
    int failures = 0;
    for (size_t at = 0; at < stream.size(); ++at)
        for (int bit : {0, 3, 7})
        {
            Bytes flipped = stream;
            flipped[at] ^= uint8_t(1 << bit);
            failures += expectFailure(flipped) ? 1 : 0;
        }
    // Three bits are flipped in each byte, one at a time, so this asks for more than a third of
    // the flips to be caught. Flips that do inflate still have to give the right length.
    EXPECT_GT(failures, int(stream.size()));
    // A stored block whose length disagrees with its complement, and a wrong Adler-32.
    EXPECT_TRUE(expectFailure({0x78, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'}));
    // A zlib stream ends with its Adler-32, so changing the last byte spoils the checksum and
    // leaves the compressed data intact.
    Bytes badAdler = stream;
    badAdler.back() ^= 0xFF;
    EXPECT_TRUE(expectFailure(badAdler));
    // The low four bits of the first byte name the compression method and must be 8; for 'n',
    // 0x6E, they are 14.
    EXPECT_TRUE(expectFailure({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}));

    // 8 MB of zeros packed into a few KB, against a limit of 1 MB.
    auto zeros = Make(8 << 20, BUFFER_FIXED);
    // Compress takes used bytes only, so without this line there would be nothing to pack.
    zeros->m_usedSize = zeros->m_size;
    block = zeros->Compress(0, -1, &length);
    ASSERT_NE(block, nullptr);
    auto bomb = Holding(Bytes(block, block + length));
    MemoryManager_Free(block);
    EXPECT_LT(length, 64 << 10);
    // The limit is a global that later tests share, so the old value is kept here to be put back.
    const int64_t saved = g_BufferDecompressLimit;
    g_BufferDecompressLimit = 1 << 20;
    log.console.text.clear();
    int32_t n = -1;
    EXPECT_EQ(bomb->Decompress(&n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(log.console.text.rfind("inflate failed with error:", 0), 0u) << log.console.text;
    // Exactly at the limit still fits.
    g_BufferDecompressLimit = 8 << 20;
    uint8_t* out = bomb->Decompress(&n);
    // Put back before the ASSERT, which would leave the test at once if it failed.
    g_BufferDecompressLimit = saved;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, 8 << 20);
    MemoryManager_Free(out);
}

// ---- Surface pixels, against the OpenGL device ----

namespace
{
class BufferBulkSurfaceTest : public GLDeviceTest
{
  protected:
    // Surfaces are not owned by the test object, so each test has to give them back here.
    void TearDown() override
    {
        FreeAllSurfaces();
        Graphics_Flush();
    }
};
} // namespace

TEST_F(BufferBulkSurfaceTest, PixelsBothWaysAndRefusals)
{
    const int32_t id = CreateSurface(4, 3, -1);
    ASSERT_GE(id, 0);
    const int32_t bytes = 4 * 3 * 4;
    // Two bytes more than the surface's 48, so that the pixels can be taken from offset 2 and end
    // exactly at the buffer's end.
    Bytes pattern(size_t(bytes) + 2);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 5 + 1);
    auto source = Holding(pattern);
    source->SetSurface(id, 2);

    auto read = [&] {
        auto b = Make(0, BUFFER_GROW);
        b->GetSurface(id);
        // GetSurface grows the empty buffer and leaves the seek behind the last pixel byte, which
        // read uses as the length.
        EXPECT_EQ(b->m_seek, bytes);
        return Bytes(b->m_pData, b->m_pData + b->m_seek);
    };
    const Bytes expected(pattern.begin() + 2, pattern.end());
    EXPECT_EQ(read(), expected);

    // Nothing is taken from before the first byte or past the last.
    auto other = Holding(Bytes(size_t(bytes) + 8, 0x77));
    other->SetSurface(id, -4);
    // The buffer has 56 bytes, and 9 + 48 is 57, one byte too many; 8 would be the last offset
    // that fits.
    other->SetSurface(id, 9);
    Holding(Bytes(size_t(bytes) - 1, 0x77))->SetSurface(id, 0);
    other->SetSurface(id + 100, 0);
    // Each refused call carried 0x77 bytes or an unknown surface id, so any partial write would
    // show up against the first pattern.
    EXPECT_EQ(read(), expected);

    // A fixed buffer takes the rows that fit, from the seek.
    auto fixed = Make(40, BUFFER_FIXED);
    // From seek 4 there are 36 bytes left. A row takes 16, so two whole rows fit, the seek ends at
    // 36 and the last 4 bytes are not used for part of a third row.
    fixed->m_seek = 4;
    fixed->GetSurface(id);
    EXPECT_EQ(fixed->m_seek, 4 + 2 * 16);
    EXPECT_EQ(Bytes(fixed->m_pData + 4, fixed->m_pData + 36), Bytes(expected.begin(), expected.begin() + 32));
    // An unknown surface id must not make even a grow buffer larger.
    auto untouched = Make(0, BUFFER_GROW);
    untouched->GetSurface(id + 100);
    EXPECT_EQ(untouched->m_size, 0);
}
