/*
 * Checks CStream, a memory area with one position shared by its reads and writes, together with
 * the zlib and hex text helpers built on it. The tests write typed values, rewind with SetPosition
 * and read them back in the same order, since nothing in the bytes marks their type. Size and
 * position are checked apart throughout: growth makes the area larger than what was written. Texts
 * handed out by a stream are released with MemoryManager_Free, streams handed out by one with
 * CStream::Delete. The file and Python tests work in a temporary directory that goes away with its
 * TempDir.
 */
#include "Files/Support/Support_Stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/MemoryManager.h"

namespace
{
// Reads from the start of the area whatever the position is. Nothing checks n, so it must not
// exceed GetSize().
std::vector<uint8_t> Bytes(const CStream& s, uint64_t n)
{
    return std::vector<uint8_t>(s.GetData(), s.GetData() + n);
}

// ToHex hands over a text the caller owns, so it is copied into the result before being freed. A
// null text becomes "<null>", which keeps it apart from an empty one.
std::string Hex(const CStream& s)
{
    char* text = nullptr;
    s.ToHex(&text);
    std::string out = text != nullptr ? text : "<null>";
    MemoryManager_Free(text);
    return out;
}

// Deterministic data that compresses somewhat but not trivially, spanning several zlib pieces.
std::vector<uint8_t> SampleData(size_t n)
{
    std::vector<uint8_t> data(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, so each run and platform gets the same sequence.
        x = x * 1103515245u + 12345u;
        // Bytes 0, 7, 14 and so on take the top byte of x, the rest cycle through the nine
        // letters. The index i % 9 stays within 0 to 8 and never reaches the literal's terminator.
        data[i] = (i % 7 == 0) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("loomcraft"[i % 9]);
    }
    return data;
}

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// the contents. The streambuf iterators keep whitespace bytes, which formatted reading would skip.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The file is flushed and closed when f goes out of scope, so a child process or LoadFile started
// after the call sees all the bytes.
void WriteAll(const std::string& path, const uint8_t* data, size_t n)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Owns a fresh directory for one test: the constructor makes it, the destructor removes it with
// everything inside. Declare it before anything that uses its path.
class TempDir
{
  public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/loomcraft_stream_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
    }
    std::string path;
};
} // namespace

TEST(Stream, WriteIntGrowsLittleEndian)
{
    CStream s(0);
    s.WriteInt(0x01020304);
    EXPECT_EQ(Bytes(s, 4), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(s.GetPosition(), 4u);
    EXPECT_EQ(s.GetSize(), 4u);
    // The area is full at 4 of 4 bytes, so this write doubles it to 8. The bool that follows finds
    // 8 of 8 used and doubles it again to 16.
    s.WriteInt(5);
    EXPECT_EQ(s.GetSize(), 8u);
    // Doubling: the size is the area, not what was written.
    s.WriteBool(true);
    EXPECT_EQ(s.GetSize(), 16u);
    // A bool takes four bytes like an int: 8 + 4 = 12.
    EXPECT_EQ(s.GetPosition(), 12u);
    // Bytes 12 to 15 were never written; growth leaves them zero.
    EXPECT_EQ(Bytes(s, 16), (std::vector<uint8_t>{4, 3, 2, 1, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Stream, TypedRoundTrip)
{
    // A starting size of 3 is too small even for the first int, so growth also has to work from a
    // size that is no multiple of four.
    CStream s(3);
    s.WriteInt(-123456789);
    s.WriteInt64(-0x123456789ABCDEFLL);
    s.WriteDouble(-0.1);
    s.WriteDouble(std::numeric_limits<double>::infinity());
    s.WriteBool(true);
    s.WriteBool(false);
    s.WriteString("h\xC3\xA9llo");
    s.WriteString(nullptr);
    s.WriteString("");
    s.WriteString("out");
    s.WriteInt(std::numeric_limits<int32_t>::min());
    uint64_t written = s.GetPosition();

    // The bytes are the encodings themselves: a double is its IEEE-754 pattern.
    double d = -0.1;
    // Offset 12 skips the 4 bytes of the int and the 8 bytes of the int64.
    EXPECT_EQ(memcmp(s.GetData() + 12, &d, 8), 0);

    s.SetPosition(0);
    EXPECT_EQ(s.ReadInt(), -123456789);
    EXPECT_EQ(s.ReadInt64(), -0x123456789ABCDEFLL);
    EXPECT_EQ(s.ReadDouble(), -0.1);
    EXPECT_EQ(s.ReadDouble(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(s.ReadBool());
    EXPECT_FALSE(s.ReadBool());
    char* text = s.ReadString();
    EXPECT_STREQ(text, "h\xC3\xA9llo");
    MemoryManager_Free(text);
    EXPECT_EQ(s.ReadString(), nullptr); // stored length 0 (null)
    EXPECT_EQ(s.ReadString(), nullptr); // the empty text is stored as length 0 too
    // The overload with an out parameter overwrites the pointer, which was freed above, with a new
    // text that must be freed in turn.
    s.ReadString(&text);
    EXPECT_STREQ(text, "out");
    MemoryManager_Free(text);
    EXPECT_EQ(s.ReadInt(), std::numeric_limits<int32_t>::min());
    // Ending where the writer stopped shows that the reads consumed as many bytes as the writes
    // produced, including both zero-length strings.
    EXPECT_EQ(s.GetPosition(), written);
}

TEST(Stream, ReadsAtAndPastTheEnd)
{
    CStream s(0);
    s.WriteInt(7);
    // The area is exactly 4 bytes, so position 4 is its end. Reads there return zero and leave the
    // position alone.
    s.SetPosition(4);
    EXPECT_EQ(s.ReadInt(), 0);
    EXPECT_EQ(s.GetPosition(), 4u);
    EXPECT_EQ(s.ReadInt64(), 0);
    EXPECT_EQ(s.ReadDouble(), 0.0);
    EXPECT_FALSE(s.ReadBool());
    EXPECT_EQ(s.GetPosition(), 4u);

    // At the very end a string reads as a new empty text, not null.
    char* text = s.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    MemoryManager_Free(text);

    // A value cut short by the end of the area: 0, no bytes read beyond the block (ASan watches).
    auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(6, __FILE__, __LINE__, true));
    // With all bytes set to 0xFF, a read that used part of a value would return something other
    // than zero.
    memset(block, 0xFF, 6);
    CStream tail(0);
    // Attach makes the stream the owner of the block, which is why it was allocated through
    // MemoryManager.
    tail.Attach(block, 6);
    tail.SetPosition(3);
    EXPECT_EQ(tail.ReadInt64(), 0);
    // Three bytes were left for an eight-byte value. Unlike a read that starts at the end, a
    // cut-short read moves the position to the end, here from 3 to 6.
    EXPECT_EQ(tail.GetPosition(), 6u);
    tail.SetPosition(3);
    EXPECT_EQ(tail.ReadInt(), 0);
    tail.SetPosition(5);
    EXPECT_EQ(tail.ReadDouble(), 0.0);
    tail.SetPosition(4);
    // Two bytes are left where a bool needs four, so the result is false although both are 0xFF.
    EXPECT_FALSE(tail.ReadBool());
    EXPECT_EQ(tail.GetPosition(), 6u);
}

TEST(Stream, StringLengthBeyondTheDataTakesWhatIsThere)
{
    CStream s(0);
    s.WriteInt(0x7FFFFFF0); // a damaged length
    s.WriteBlock("abc", 3);
    CStream exact(0);
    // 4 length bytes and 3 characters make 7. The area grown by the writes may be larger, and its
    // padding would then count as text.
    exact.Attach(s.GetData(), 7); // area of exactly 7 bytes
    s.m_pData = nullptr;          // ownership moved
    // Both fields are cleared so that s no longer refers to the block; otherwise two streams would
    // own it.
    s.m_Size = 0;
    char* text = exact.ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(exact.GetPosition(), 7u);
    MemoryManager_Free(text);
}

TEST(Stream, SeekTable)
{
    // Origin 0 counts from the start, 1 from the current position and 2 from the end of the
    // 16-byte area, so offset -4 with origin 2 gives 12. An unknown origin such as 7 leaves the
    // position at 5. Seeking past the end is allowed: 16 + 4 = 20. Going below zero, 5 - 9, gives
    // 0.
    struct Case
    {
        uint64_t start;
        int64_t offset;
        int origin;
        uint64_t expected;
    } cases[] = {
        {0, -4, 2, 12}, {5, 3, 0, 3},  {5, 3, 1, 8},  {5, -2, 1, 3},
        {5, 9, 7, 5},   {5, 4, 2, 20}, {5, -9, 1, 0}, // before the start: clamped, never wrapped
    };
    for (const Case& c : cases)
    {
        CStream s(16);
        s.SetPosition(c.start);
        EXPECT_EQ(s.Seek(c.offset, c.origin), static_cast<int64_t>(c.expected))
            << c.offset << " " << c.origin;
        EXPECT_EQ(s.GetPosition(), c.expected);
    }
}

TEST(Stream, BlocksReserveAndCopy)
{
    CStream s(0);
    // A null source, a zero count and a zero reservation are all refused with 0 instead of
    // failing.
    EXPECT_EQ(s.WriteBlock(nullptr, 4), 0);
    EXPECT_EQ(s.WriteBlock("x", 0), 0);
    EXPECT_EQ(s.Reserve(0), 0);
    EXPECT_EQ(s.Reserve(10), 10);
    EXPECT_GE(s.GetSize(), 10u);
    // Reserve only makes room; the position stays, so the next write starts at the beginning of
    // the area.
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_EQ(s.WriteBlock("abcdef", 6), 6);

    char buf[16] = {};
    s.SetPosition(4);
    // The request for 100 is larger than buf. Only the cut to the bytes left in the area keeps the
    // copy inside its 16 bytes.
    EXPECT_EQ(s.ReadBlock(buf, 100), static_cast<int64_t>(s.GetSize()) - 4); // what is left
    EXPECT_EQ(std::string(buf, 2), "ef");
    // The previous read ended at the end of the area, so nothing is left to copy.
    EXPECT_EQ(s.ReadBlock(buf, 1), 0);
    EXPECT_EQ(s.ReadBlock(nullptr, 1), 0);

    // Copy: from the source's position, both advance.
    CStream src(0);
    src.WriteBlock("0123456789", 10);
    src.SetPosition(2);
    CStream dst(0);
    dst.WriteBlock("ab", 2);
    // Starting at 2, the three bytes are "234". They land after "ab", so dst moves from 2 to 5 and
    // src from 2 to 5 as well.
    EXPECT_EQ(CStream::CopyFrom(&dst, &src, 3, false), 3);
    EXPECT_EQ(src.GetPosition(), 5u);
    EXPECT_EQ(dst.GetPosition(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.GetData()), 5), "ab234");
    // The count is cut to what the source area holds after position 5, padding included, not to
    // the ten bytes written.
    EXPECT_EQ(CStream::CopyFrom(&dst, &src, 100, false), static_cast<int64_t>(src.GetSize()) - 5);

    // n = 0 appends the whole source area from its start and moves the source to its end.
    CStream all(0);
    // A position other than 0 shows that n = 0 ignores it: the copy still begins with "0123".
    src.SetPosition(4);
    EXPECT_EQ(CStream::CopyFrom(&all, &src, 0, false), static_cast<int64_t>(src.GetSize()));
    EXPECT_EQ(src.GetPosition(), src.m_Size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all.GetData()), 10), "0123456789");

    // Borrow: a view of the source's area at its position, never freed by the view.
    src.SetPosition(3);
    {
        // Borrowing replaces the view's own 8-byte area. The inner scope ends the views while src,
        // which owns the bytes they point to, is still alive.
        CStream view(8);
        EXPECT_EQ(CStream::CopyFrom(&view, &src, 4, true), 4);
        EXPECT_TRUE(view.m_ReadOnly);
        EXPECT_EQ(view.GetData(), src.GetData() + 3);
        EXPECT_EQ(view.GetSize(), 4u);
        // The view is left at its end, as after a write, so it has to be rewound before it can be
        // read.
        EXPECT_EQ(view.GetPosition(), 4u);
        EXPECT_EQ(src.GetPosition(), 7u);
        // A view cannot grow into its owner's area.
        EXPECT_EQ(view.WriteBlock("zz", 2), 0);
        // A view asked for more than the source holds sees only what is there.
        src.SetPosition(src.m_Size - 2);
        CStream short_view(0);
        // Two bytes remain in the source, so a request for 1000 yields a view of 2.
        EXPECT_EQ(CStream::CopyFrom(&short_view, &src, 1000, true), 2);
        EXPECT_EQ(short_view.GetSize(), 2u);
    }
}

TEST(Stream, NestedStreams)
{
    CStream inner(0);
    inner.WriteInt(42);
    inner.WriteString("inner");
    inner.WriteDouble(2.5);
    // The length comes from the position, because the size would include unused area.
    uint32_t innerLength = static_cast<uint32_t>(inner.GetPosition());

    CStream outer(0);
    outer.WriteInt(1);
    // A nested stream is stored as an int length followed by that many bytes, the form ReadStream
    // expects.
    outer.WriteInt(static_cast<int32_t>(innerLength));
    // CopyFrom starts at the source's position, which is at the end after the writes.
    inner.SetPosition(0);
    EXPECT_EQ(CStream::CopyFrom(&outer, &inner, innerLength, false), innerLength);
    outer.WriteInt(99);
    outer.WriteInt(3); // a skipped block
    outer.WriteBlock("xyz", 3);
    outer.WriteInt(100);

    outer.SetPosition(0);
    EXPECT_EQ(outer.ReadInt(), 1);
    CStream* read = outer.ReadStream();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetPosition(), 0u);
    EXPECT_EQ(read->ReadInt(), 42);
    char* text = read->ReadString();
    EXPECT_STREQ(text, "inner");
    MemoryManager_Free(text);
    EXPECT_EQ(read->ReadDouble(), 2.5);
    CStream::Delete(read);
    CStream::Delete(nullptr);
    // Reading 99 shows that ReadStream moved outer past the nested bytes, regardless of how far
    // the nested stream itself was read.
    EXPECT_EQ(outer.ReadInt(), 99);
    uint64_t before = outer.GetPosition();
    // SkipBlock returns the new position: 4 bytes of length plus the 3 bytes "xyz" make 7.
    EXPECT_EQ(outer.SkipBlock(), before + 7);
    EXPECT_EQ(outer.ReadInt(), 100);
}

TEST(Stream, HexTextBothWays)
{
    CStream s(0);
    uint8_t two[] = {0x00, 0xAB};
    s.WriteBlock(two, 2);
    // Only the bytes before the position become text, two digits each; the rest of the area is
    // left out.
    EXPECT_EQ(Hex(s), "00AB");

    CStream empty(8);
    EXPECT_EQ(Hex(empty), "<null>"); // position 0: nothing written

    // Decoding takes digit pairs until one is incomplete or holds a non-digit. "00ab1" loses its
    // lone 1, and "FFx0" stops at x, so the 0 after it is not used.
    struct Case
    {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00ab1", {0x00, 0xAB}}, {"zz", {}}, {"0A0b0C", {0x0A, 0x0B, 0x0C}},
        {"FFx0", {0xFF}},        {"1", {}},  {"7f80G0", {0x7F, 0x80}},
    };
    for (const Case& c : cases)
    {
        CStream h(4);
        // Moved away from 0 so that the check below proves FromHex resets it.
        h.SetPosition(3);
        h.FromHex(c.text);
        EXPECT_EQ(h.GetSize(), c.bytes.size()) << c.text;
        EXPECT_EQ(h.GetPosition(), 0u);
        // When no pair decodes, the old 4-byte area is gone as well: the size is 0 and the data
        // pointer null.
        if (!c.bytes.empty())
            EXPECT_EQ(Bytes(h, c.bytes.size()), c.bytes) << c.text;
        else
            EXPECT_EQ(h.GetData(), nullptr);
    }

    // An empty text changes nothing.
    CStream keep(0);
    keep.WriteInt(5);
    keep.FromHex("");
    EXPECT_EQ(keep.GetPosition(), 4u);
    EXPECT_EQ(Hex(keep), "05000000");

    // Every byte value survives the text and back.
    CStream all(0);
    for (int i = 0; i < 256; ++i)
    {
        // Counting down puts 255 first, which gives the text its "FFFEFD" start.
        auto b = static_cast<uint8_t>(255 - i);
        all.WriteBlock(&b, 1);
    }
    std::string text = Hex(all);
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 6), "FFFEFD");
    CStream back(0);
    back.FromHex(text.c_str());
    // FromHex sizes the area to the decoded bytes exactly, without the doubling of ordinary
    // writes.
    ASSERT_EQ(back.GetSize(), 256u);
    EXPECT_EQ(memcmp(back.GetData(), all.GetData(), 256), 0);

    EXPECT_EQ(HexDigitChar(10), 'A');
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_TRUE(IsHexDigit('9'));
    EXPECT_FALSE(IsHexDigit('g'));
}

TEST(Stream, CompressedRoundTripIgnoresPadding)
{
    std::vector<uint8_t> data = SampleData(100000);
    CStream source(0);
    source.WriteBlock(data.data(), static_cast<int64_t>(data.size()));
    source.SetPosition(77);

    CStream packed(0);
    packed.WriteInt(0x5A5A5A5A); // something before the block
    ZCompressStream(&packed, &source);
    EXPECT_EQ(source.GetPosition(), 77u); // restored
    packed.WriteInt(0x11223344);          // and something after it

    packed.SetPosition(4);
    auto length = static_cast<uint32_t>(packed.ReadInt());
    // ZDecompressStream reads the length itself, so the position goes back in front of it.
    packed.SetPosition(4);
    CStream* out = ZDecompressStream(&packed);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetPosition(), 0u);
    // The whole source area was compressed; what follows it in the result is zero.
    ASSERT_GE(out->GetSize(), source.GetSize());
    EXPECT_EQ(memcmp(out->GetData(), data.data(), data.size()), 0);
    for (uint64_t i = data.size(); i < out->GetSize(); ++i)
        ASSERT_EQ(out->GetData()[i], 0) << i;
    CStream::Delete(out);
    // 4 bytes for the leading int and 4 for the length make 8. The position ends after the whole
    // declared block, which is what lets the next int be read.
    EXPECT_EQ(packed.GetPosition(), 8u + length);
    EXPECT_EQ(packed.ReadInt(), 0x11223344);
}

TEST(Stream, DecompressionFailuresGiveNothing)
{
    std::vector<uint8_t> data = SampleData(40000);
    CStream source(0);
    source.WriteBlock(data.data(), static_cast<int64_t>(data.size()));
    CStream packed(0);
    ZCompressStream(&packed, &source);

    // Truncated: the length claims more than the zlib stream delivers.
    {
        packed.SetPosition(0);
        uint32_t length = static_cast<uint32_t>(packed.ReadInt());
        CStream cut(0);
        // Length and payload are halved together, so the compressed data breaks off before its end
        // marker.
        cut.WriteInt(static_cast<int32_t>(length / 2));
        cut.WriteBlock(packed.GetData() + 4, length / 2);
        cut.SetPosition(0);
        EXPECT_EQ(ZDecompressStream(&cut), nullptr);
    }
    // Damaged header.
    {
        CStream bad(0);
        bad.WriteInt(6);
        // A zlib header needs 8 in the low four bits of its first byte, and 0x12 has 2 there. The
        // escape \x34 ends at g, which is no hex digit, so the literal has 6 bytes.
        bad.WriteBlock("\x12\x34garb", 6);
        bad.SetPosition(0);
        EXPECT_EQ(ZDecompressStream(&bad), nullptr);
    }
    // Empty input: ends before the stream does.
    {
        CStream none(0);
        CStream dst(0);
        // -3 is the value zlib calls Z_DATA_ERROR.
        EXPECT_EQ(CStream::Inflate(&none, &dst), -3);
    }
    // A length beyond the source only views what is there.
    {
        CStream big(0);
        // Only ten payload bytes follow the huge length. The view is cut to them and the data runs
        // out early, so the result is null.
        big.WriteInt(0x7FFFFFFF);
        big.WriteBlock(packed.GetData() + 4, 10);
        big.SetPosition(0);
        EXPECT_EQ(ZDecompressStream(&big), nullptr);
    }
}

TEST(Stream, CompressionInteroperatesWithPythonZlib)
{
    TempDir dir;
    std::vector<uint8_t> data = SampleData(70000);
    std::string rawPath = dir.path + "/raw.bin";
    std::string pyPacked = dir.path + "/py.z";
    std::string ourPacked = dir.path + "/ours.z";
    std::string pyOut = dir.path + "/py_out.bin";
    WriteAll(rawPath, data.data(), data.size());

    // python compresses, the stream decompresses.
    std::string cmd = "python3 -c \"import sys,zlib; "
                      "open(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read(), 9))\" '" +
                      rawPath + "' '" + pyPacked + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> z = ReadAll(pyPacked);
    ASSERT_FALSE(z.empty());
    CStream block(0);
    // The length counts five extra bytes, written as zeros below. Decompression must stop at the
    // end of the zlib data and not treat them as an error.
    block.WriteInt(static_cast<int32_t>(z.size() + 5));
    block.WriteBlock(z.data(), static_cast<int64_t>(z.size()));
    uint8_t zeros[5] = {};
    block.WriteBlock(zeros, 5);
    block.SetPosition(0);
    CStream* out = ZDecompressStream(&block);
    ASSERT_NE(out, nullptr);
    ASSERT_GE(out->GetSize(), data.size());
    EXPECT_EQ(memcmp(out->GetData(), data.data(), data.size()), 0);
    CStream::Delete(out);

    // The stream compresses, python decompresses (and sees a complete zlib stream).
    CStream source(0);
    source.WriteBlock(data.data(), static_cast<int64_t>(data.size()));
    source.SetPosition(0);
    CStream exact(0); // a source area of exactly the data, so the output is exactly the data
    exact.Attach(source.GetData(), data.size());
    source.m_pData = nullptr;
    source.m_Size = 0;
    CStream packed(0);
    ZCompressStream(&packed, &exact);
    packed.SetPosition(0);
    auto length = static_cast<uint32_t>(packed.ReadInt());
    WriteAll(ourPacked, packed.GetData() + 4, length);
    // A decompressobj exposes eof and unused_data, so the script can require a finished stream
    // with nothing but zeros after it. A failed assert gives a nonzero exit status, which the
    // check on system() catches.
    cmd = "python3 -c \"import sys,zlib; d=zlib.decompressobj(); "
          "out=d.decompress(open(sys.argv[1],'rb').read()); "
          "assert d.eof and set(d.unused_data) <= {0}; open(sys.argv[2],'wb').write(out)\" '" +
          ourPacked + "' '" + pyOut + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // This compares sizes too, so the padding of a grown source area would make it fail.
    EXPECT_EQ(ReadAll(pyOut), data);
}

TEST(Stream, LoadFileAndSaveFile)
{
    TempDir dir;
    char oldCwd[4096];
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    // SaveFile and LoadFile use relative names here, so the working directory decides which files
    // they reach. It belongs to the whole process and is put back at the end of the test.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    ASSERT_EQ(system("mkdir -p assets"), 0);

    CStream s(0);
    s.WriteBlock("HEADpayload", 11);
    EXPECT_TRUE(s.SaveFile("saved.bin"));
    EXPECT_EQ(ReadAll("saved.bin").size(), s.GetSize()); // the whole area
    WriteAll("assets/bundled.bin", reinterpret_cast<const uint8_t*>("XXbundle"), 8);
    WriteAll("assets/both.bin", reinterpret_cast<const uint8_t*>("bundle"), 6);
    WriteAll("both.bin", reinterpret_cast<const uint8_t*>("save"), 4);

    CStream l(16);
    l.LoadFile("Saved.BIN", 4); // names are lower-cased into the save area
    // Skipping 4 bytes drops "HEAD" and keeps the rest of the saved area, padding included.
    ASSERT_EQ(l.GetSize(), s.GetSize() - 4);
    EXPECT_EQ(l.GetPosition(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(l.GetData()), 7), "payload");

    l.LoadFile("bundled.bin", 2); // not in the save area: from the bundle
    ASSERT_EQ(l.GetSize(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(l.GetData()), 6), "bundle");

    l.LoadFile("both.bin", 0); // the save area wins
    ASSERT_EQ(l.GetSize(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(l.GetData()), 4), "save");

    l.LoadFile("both.bin", 99); // skipping more than the file leaves nothing
    EXPECT_EQ(l.GetSize(), 0u);

    l.LoadFile("missing.bin", 0);
    EXPECT_EQ(l.GetSize(), 0u);
    EXPECT_EQ(l.GetData(), nullptr);

    CStream nothing(0);
    // A stream without an area reports failure and creates no file.
    EXPECT_FALSE(nothing.SaveFile("nothing.bin"));
    EXPECT_EQ(access("nothing.bin", F_OK), -1);

    // Leaves the directory before dir's destructor deletes it.
    ASSERT_EQ(chdir(oldCwd), 0);
}
