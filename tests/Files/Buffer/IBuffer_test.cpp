/*
 * Checks typed, raw and string access to the buffer kinds by comparing return codes, seeks, used
 * sizes and the exact bytes left in the block. Make builds a buffer, a test writes through it or
 * straight into m_pData, and Bytes and ReadOne turn the outcome into comparable values. The seek
 * ties the calls together: sequential reads and writes move it, so a test seeks back before it
 * reads what it wrote. Half floats are checked with chosen values and then against numpy, which
 * needs a working python3 on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../Function/Function_TestKit.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Platform/MemoryManager.h"

using fnkit::Arg;

namespace
{
// The fast kind has a class of its own; the other kinds share Buffer_Standard and differ only by
// the kind passed in. The caller owns the result.
std::unique_ptr<IBuffer> Make(int32_t size, uint32_t kind, int32_t alignment = 1)
{
    if (kind == BUFFER_FAST)
        return std::make_unique<Buffer_Fast>(size, kind, alignment);
    return std::make_unique<Buffer_Standard>(size, kind, alignment);
}

// Copies the whole block by m_size, not m_usedSize, so bytes that were not written show up too and
// can be checked for zero.
std::vector<uint8_t> Bytes(const IBuffer& b)
{
    return std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_size);
}

struct Read
{
    int32_t rc;
    uint32_t kind;
    double real;
    int64_t i64;
    std::string text;
};

// Fills only the field that matches the kind the read answered; the others stay zero or empty from
// the value initialisation. A caller therefore checks rc or kind first, because a zero field may
// just mean another kind came back. The kind is masked with KIND_MASK before it is compared.
Read ReadOne(IBuffer& b, int32_t type)
{
    Arg out(0.0);
    Read r{};
    r.rc = b.Read(type, &out.value);
    r.kind = out.value.kind & KIND_MASK;
    if (r.kind == VALUE_REAL)
        r.real = out.value.val;
    else if (r.kind == VALUE_INT32)
        r.i64 = out.value.v32;
    else if (r.kind == VALUE_INT64)
        r.i64 = out.value.v64;
    else if (r.kind == VALUE_STRING)
        r.text = out.value.pRefString->Get();
    return r;
}
} // namespace

// Each type written and read back in every kind that takes it.
TEST(IBufferTyped, RoundTripOverTypesAndKinds)
{
    struct Case
    {
        int32_t type;
        Arg value;
        uint32_t kind;
        double real;
        int64_t i64;
        const char* text;
        std::vector<uint8_t> stored;
    };
    // Integers wrap to the width of the type: 300 - 256 = 44 for U8 and 65537 - 65536 = 1 for U16.
    // Fractions are cut towards zero, so -2.7 is stored as -2, byte 0xFE. Bytes are low first:
    // -300 is 0xFED4, stored as D4 FE. A U32 comes back as a 64-bit integer because 4294967295
    // does not fit a signed 32-bit one. BUFFER_STRING stores a closing zero and BUFFER_TEXT does
    // not.
    const std::vector<Case> cases = {
        {BUFFER_U8, Arg(300.0), VALUE_INT32, 0, 44, nullptr, {44}},
        {BUFFER_S8, Arg(-2.7), VALUE_INT32, 0, -2, nullptr, {0xFE}},
        {BUFFER_U16, Arg(65537.0), VALUE_INT32, 0, 1, nullptr, {1, 0}},
        {BUFFER_S16, Arg(-300.0), VALUE_INT32, 0, -300, nullptr, {0xD4, 0xFE}},
        {BUFFER_U32, Arg(4294967295.0), VALUE_INT64, 0, 4294967295LL, nullptr, {0xFF, 0xFF, 0xFF, 0xFF}},
        {BUFFER_S32, Arg(-5.0), VALUE_INT32, 0, -5, nullptr, {0xFB, 0xFF, 0xFF, 0xFF}},
        {BUFFER_F16, Arg(1.5), VALUE_REAL, 1.5, 0, nullptr, {0x00, 0x3E}},
        {BUFFER_F32, Arg(0.25), VALUE_REAL, 0.25, 0, nullptr, {0, 0, 0x80, 0x3E}},
        {BUFFER_F64, Arg(-2.0), VALUE_REAL, -2.0, 0, nullptr, {0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {BUFFER_BOOL, Arg(3.0), VALUE_INT32, 0, 1, nullptr, {1}},
        {BUFFER_STRING, Arg("ab"), VALUE_STRING, 0, 0, "ab", {'a', 'b', 0}},
        {BUFFER_U64, Arg::Of(VALUE_INT64, -1), VALUE_INT64, 0, -1, nullptr, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {BUFFER_TEXT, Arg("xy"), VALUE_STRING, 0, 0, "xy", {'x', 'y'}},
    };
    for (uint32_t kind : {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP, BUFFER_VBUFFER, BUFFER_FAST})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " type " << c.type);
            // A new buffer for each case, so that seek and used size both start at 0 and must
            // equal the stored byte count after one write. The longest case takes 8 of the 16
            // bytes, so no kind reaches its end here.
            auto b = Make(16, kind);
            Arg v = c.value;
            // The fast kind takes U8 alone and answers -4 for any other type in this table, on
            // writing and on reading.
            if (kind == BUFFER_FAST && c.type != BUFFER_U8)
            {
                EXPECT_EQ(b->Write(c.type, &v.value), -4);
                EXPECT_EQ(ReadOne(*b, c.type).rc, -4);
                continue;
            }
            ASSERT_EQ(b->Write(c.type, &v.value), 0);
            EXPECT_EQ(b->m_seek, int32_t(c.stored.size()));
            EXPECT_EQ(b->m_usedSize, int32_t(c.stored.size()));
            EXPECT_EQ(std::vector<uint8_t>(b->m_pData, b->m_pData + c.stored.size()), c.stored);
            b->Seek(0, 0);
            const Read r = ReadOne(*b, c.type);
            EXPECT_EQ(r.rc, 0);
            if (kind == BUFFER_FAST)
            {
                EXPECT_EQ(r.kind, VALUE_REAL); // fast reads answer reals
                EXPECT_EQ(r.real, double(c.i64));
                continue;
            }
            EXPECT_EQ(r.kind, c.kind);
            if (c.kind == VALUE_REAL)
                EXPECT_EQ(r.real, c.real);
            else if (c.kind == VALUE_STRING)
                EXPECT_EQ(r.text, c.text);
            else
                EXPECT_EQ(r.i64, c.i64);
            // A peek of the same bytes gives the same value, the seek untouched.
            const int32_t seek = b->m_seek;
            Arg p(99.0);
            b->Peek(0, c.type, &p.value);
            EXPECT_EQ(p.value.kind & KIND_MASK, c.kind);
            EXPECT_EQ(b->m_seek, seek);
        }
    }
    // An unknown type answers -1 in both directions, which keeps it apart from -2, no room for the
    // value.
    EXPECT_EQ(ReadOne(*Make(4, BUFFER_FIXED), 14).rc, -1);
    Arg v(1.0);
    EXPECT_EQ(Make(4, BUFFER_FIXED)->Write(0, &v.value), -1);
}

TEST(IBufferTyped, EndsOfTheBlockByKind)
{
    Arg one(1.0), big(0x11223344);
    // Fixed: no room at seek 2 of 4; nothing written, seek kept.
    auto fixed = Make(4, BUFFER_FIXED);
    fixed->Seek(0, 2);
    EXPECT_EQ(fixed->Write(BUFFER_U32, &big.value), -2);
    EXPECT_EQ(Bytes(*fixed), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(fixed->m_seek, 2);
    // Seek answers the new position, not a status code.
    EXPECT_EQ(Make(4, BUFFER_VBUFFER)->Seek(0, 2), 2);

    // Grow: 0 -> 4 on one byte; 10 -> 20 on a 32-bit value at 10.
    auto grow = Make(0, BUFFER_GROW);
    // Doubling a size of 0 would stay at 0, so growth from an empty block needs a minimum.
    EXPECT_EQ(grow->Write(BUFFER_U8, &one.value), 0);
    EXPECT_EQ(grow->m_size, 4);
    auto grow10 = Make(10, BUFFER_GROW);
    grow10->Seek(0, 10);
    // The value ends at 10 + 4 = 14, and doubling 10 gives 20, which is enough. The used size
    // counts from the start of the block, including the ten bytes that were skipped.
    EXPECT_EQ(grow10->Write(BUFFER_U32, &big.value), 0);
    EXPECT_EQ(grow10->m_size, 20);
    EXPECT_EQ(grow10->m_usedSize, 14);

    // Wrap: 6 bytes, alignment 4, three 32-bit writes.
    auto wrap = Make(6, BUFFER_WRAP, 4);
    Arg a(double(0x04030201)), bb(double(0x08070605)), c(double(0x0C0B0A09));
    EXPECT_EQ(wrap->Write(BUFFER_U32, &a.value), 0);
    EXPECT_EQ(Bytes(*wrap), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
    // Starts at 4: bytes 5 and 6 fill the end and 7 and 8 go on at offset 0, leaving the seek at
    // 2.
    EXPECT_EQ(wrap->Write(BUFFER_U32, &bb.value), 0);
    EXPECT_EQ(Bytes(*wrap), (std::vector<uint8_t>{7, 8, 3, 4, 5, 6}));
    EXPECT_EQ(wrap->m_seek, 2);
    EXPECT_EQ(wrap->m_wrapPhase, 2);
    // The wrap phase keeps alignment counted over the whole stream rather than from the block
    // start. After one wrap of 6 bytes it is 6 mod 4 = 2, so seek 2 + phase 2 = 4 is already
    // aligned and the value goes to offsets 2 to 5. Without the phase the seek would be rounded up
    // to 4. The next wrap gives (2 + 6) mod 4 = 0.
    EXPECT_EQ(wrap->Write(BUFFER_U32, &c.value), 0);
    EXPECT_EQ(Bytes(*wrap), (std::vector<uint8_t>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(wrap->m_seek, 0);
    EXPECT_EQ(wrap->m_wrapPhase, 0);
    // The used size keeps the 4 of the first write although the block is full, since the later
    // writes left the seek at 2 and then 0.
    EXPECT_EQ(wrap->m_usedSize, 4);

    // Fast: past the end -2.
    auto fast = Make(1, BUFFER_FAST);
    EXPECT_EQ(fast->Write(BUFFER_U8, &one.value), 0);
    EXPECT_EQ(fast->Write(BUFFER_U8, &one.value), -2);

    // Size-0 wrap: nothing can be brought into the block, and nothing loops.
    auto empty = Make(0, BUFFER_WRAP, 4);
    EXPECT_EQ(empty->Write(BUFFER_U32, &big.value), -2);
    const Read r = ReadOne(*empty, BUFFER_U32);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.real, -3.0);
    // A relative seek in an empty wrapping block has to answer 0, as an offset cannot be taken
    // modulo a size of 0.
    EXPECT_EQ(empty->Seek(1, 5), 0);
    Arg p(7.0);
    empty->Peek(3, BUFFER_U8, &p.value);
    empty->Poke(3, BUFFER_U8, &one.value);
    EXPECT_EQ(p.value.val, 7.0);
}

TEST(IBufferTyped, AlignmentReadsAtTheEndPeekPokeAndStrings)
{
    // The alignment asked for is raised to a power of two and held between 1 and 1024: 3 becomes
    // 4, 600 becomes 1024, 5000 is cut to 1024. The block's address must follow the same
    // alignment, not just the offsets.
    for (auto [asked, got] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 1}, {3, 4}, {600, 1024}, {1024, 1024}, {5000, 1024}})
    {
        auto b = Make(8, BUFFER_GROW, asked);
        EXPECT_EQ(b->m_alignment, got) << asked;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->m_pData) % uintptr_t(got), 0u);
    }
    // Writes round the seek up; the seek stays aligned even on failure.
    auto aligned = Make(8, BUFFER_FIXED, 4);
    Arg one(1.0);
    aligned->Seek(0, 1);
    // Seek 1 is rounded up to 4 before the byte is written, so the write ends at 5.
    EXPECT_EQ(aligned->Write(BUFFER_U8, &one.value), 0);
    EXPECT_EQ(aligned->m_seek, 5);
    // Seek 5 is rounded up to 8, where no room is left. The rounding is kept even though the write
    // fails.
    EXPECT_EQ(aligned->Write(BUFFER_U32, &one.value), -2);
    EXPECT_EQ(aligned->m_seek, 8);

    auto fixed = Make(4, BUFFER_FIXED);
    // Mode 2 counts back from the end, so offset 0 lands on 4, one past the last byte. A failed
    // read answers -1 and still sets the output, to the real -3.
    fixed->Seek(2, 0);
    Read r = ReadOne(*fixed, BUFFER_U8);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.real, -3.0);
    fixed->Seek(0, 2);
    EXPECT_EQ(ReadOne(*fixed, BUFFER_U32).real, -3.0);
    Arg p(7.0);
    // A peek that does not fit leaves the output as it was, unlike a failed read; the 7.0 is there
    // to show that.
    fixed->Peek(1, BUFFER_U32, &p.value);
    EXPECT_EQ(p.value.val, 7.0);
    fixed->Peek(-1, BUFFER_U8, &p.value);
    EXPECT_EQ(p.value.val, 7.0);
    // A string peek right at the end is not refused: it answers an empty string.
    fixed->Peek(4, BUFFER_STRING, &p.value);
    EXPECT_STREQ(p.value.pRefString->Get(), "");
    // An unknown type does overwrite the output, with a real 0.
    fixed->Peek(0, 99, &p.value);
    EXPECT_EQ(p.value.val, 0.0);

    Arg big(double(0x01020304));
    fixed->Poke(1, BUFFER_U32, &big.value); // beyond size - 4: nothing
    fixed->Poke(-1, BUFFER_U8, &big.value);
    EXPECT_EQ(Bytes(*fixed), std::vector<uint8_t>(4, 0));
    fixed->Poke(0, BUFFER_U32, &big.value);
    EXPECT_EQ(Bytes(*fixed), (std::vector<uint8_t>{4, 3, 2, 1}));
    // A poke raises the used size as a write does, here to 0 + 4.
    EXPECT_EQ(fixed->m_usedSize, 4);

    auto wrap = Make(4, BUFFER_WRAP);
    // 7 mod 4 = 3. U16 keeps the low half of the value, 0x0304, so 04 goes to offset 3 and 03 to
    // offset 0.
    wrap->Poke(7, BUFFER_U16, &big.value); // offset 3, across the end
    EXPECT_EQ(Bytes(*wrap), (std::vector<uint8_t>{3, 0, 0, 4}));
    Arg w(0.0);
    wrap->Peek(3, BUFFER_U16, &w.value);
    EXPECT_EQ(w.value.v32, 0x0304);

    // No terminator: the text runs to the end, the seek one past the size.
    auto text = Make(3, BUFFER_FIXED);
    memcpy(text->m_pData, "abc", 3);
    r = ReadOne(*text, BUFFER_STRING);
    EXPECT_EQ(r.text, "abc");
    EXPECT_EQ(text->m_seek, 4);

    // Strings and text have no fixed width, so their size is given as 0.
    EXPECT_EQ(Buffer_SizeOf(BUFFER_STRING), 0);
    EXPECT_EQ(Buffer_SizeOf(BUFFER_TEXT), 0);
    EXPECT_EQ(Buffer_SizeOf(BUFFER_F16), 2);
}

TEST(IBufferTyped, SeekAndResize)
{
    auto b = Make(8, BUFFER_FIXED);
    EXPECT_EQ(b->Seek(0, -3), 0);
    EXPECT_EQ(b->Seek(1, 20), 20); // no kind limits a relative seek
    EXPECT_EQ(b->Seek(1, -30), 0);
    // 8 - 3 = 5. Going back further than the size stops at 0.
    EXPECT_EQ(b->Seek(2, 3), 5);
    EXPECT_EQ(b->Seek(2, 30), 0);
    EXPECT_EQ(b->Seek(7, 1), 0);
    auto wrap = Make(6, BUFFER_WRAP, 4);
    // 7 mod 6 = 1, and passing the end once sets the phase to 6 mod 4 = 2, just as a write would.
    EXPECT_EQ(wrap->Seek(1, 7), 1);
    EXPECT_EQ(wrap->m_wrapPhase, 2);
    // 1 - 2 = -1 comes round to 5, and stepping back over the start undoes the phase.
    EXPECT_EQ(wrap->Seek(1, -2), 5);
    EXPECT_EQ(wrap->m_wrapPhase, 0);

    auto r = Make(8, BUFFER_GROW);
    for (int i = 0; i < 8; ++i)
        r->m_pData[i] = uint8_t(i + 1);
    r->Seek(0, 6);
    // The seek of 6 no longer fits in 4 bytes and goes to 0, not to the new end.
    EXPECT_EQ(r->Resize(4), 4);
    EXPECT_EQ(Bytes(*r), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(r->m_seek, 0);
    // A negative size is refused: the current size is answered and the contents stay.
    EXPECT_EQ(r->Resize(-1), 4);
    EXPECT_EQ(Bytes(*r), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(r->Resize(6), 6);
    EXPECT_EQ(Bytes(*r), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
}

TEST(IBufferHalf, PartCasesAndHalfwayValues)
{
    struct Case
    {
        double value;
        uint16_t stored;
    };
    // 65520 lies halfway between 65504, the largest finite half, and 65536, so it rounds up to
    // infinity. 1 + 2^-11 lies halfway between 0x3C00 and 0x3C01 and goes up. 1 + 5 * 2^-11 lies
    // between 0x3C02 and 0x3C03; rounding to even would pick 0x3C02. 2^-46 is far below the
    // smallest half, 2^-24, and becomes 0.
    const std::vector<Case> cases = {
        {70000.0, 0x7C00}, {65520.0, 0x7C00}, {1.0 + std::ldexp(1.0, -11), 0x3C01}, {std::ldexp(1.0, -46), 0},
        {-1.0, 0xBC00}, {65504.0, 0x7BFF}, {INFINITY, 0x7C00}, {-INFINITY, 0xFC00}, {NAN, 0x7E00},
        // Halfway between two halves: away from zero, where round-to-even would go down.
        {1.0 + 5 * std::ldexp(1.0, -11), 0x3C03}, {2048.0 + 1.0, 0x6801}, {-(1.0 + std::ldexp(1.0, -11)), 0xBC01},
    };
    for (const Case& c : cases)
    {
        auto b = Make(2, BUFFER_FIXED);
        Arg v(c.value);
        ASSERT_EQ(b->Write(BUFFER_F16, &v.value), 0);
        uint16_t h;
        memcpy(&h, b->m_pData, 2);
        EXPECT_EQ(h, c.stored) << c.value;
    }
}

// Every stored pattern read against numpy's float16.
TEST(IBufferHalf, AllPatternsAgainstNumpy)
{
    const std::string path = testing::TempDir() + "half_patterns.bin";
    // Lets numpy widen each of the 65536 patterns to a 32-bit float and dump them raw, so entry i
    // of the file is the expected result for pattern i.
    const std::string command = "/usr/bin/python3 -c \"import numpy as np; "
                                "np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)"
                                ".astype(np.float32).tofile('" +
                                path + "')\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3-numpy is needed";
    std::vector<uint32_t> expected(65536);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(expected.data(), 4, expected.size(), f), expected.size());
    fclose(f);
    std::remove(path.c_str());
    auto b = Make(2, BUFFER_FIXED);
    int32_t mismatches = 0;
    for (uint32_t i = 0; i < 65536; ++i)
    {
        const uint16_t h = uint16_t(i);
        memcpy(b->m_pData, &h, 2);
        // The bytes were put in without Write, and the previous read left the seek at 2, so
        // without this the next read would fail at the end.
        b->Seek(0, 0);
        // The conversion is exact, payloads included; the real a read answers carries the same
        // value (a signalling NaN comes back quiet from the double).
        const float exact = Buffer_HalfToFloat(h);
        // Compared as bits, because a float comparison would fail on equal NaNs and would not tell
        // -0 from 0.
        uint32_t bits;
        memcpy(&bits, &exact, 4);
        const Read r = ReadOne(*b, BUFFER_F16);
        const bool same = std::isnan(exact) ? std::isnan(r.real) : r.real == double(exact);
        // The counter rises only on a mismatch, thanks to the short circuit. The first five are
        // reported and the rest just counted.
        if ((bits != expected[i] || !same) && mismatches++ < 5)
            ADD_FAILURE() << std::hex << "pattern " << i << " got " << bits << " numpy " << expected[i];
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(IBufferCopy, CopyMemoryInCases)
{
    std::vector<uint8_t> src(10);
    for (int i = 0; i < 10; ++i)
        src[size_t(i)] = uint8_t(i + 1);
    auto fixed = Make(12, BUFFER_FIXED);
    // A count of -1 takes the rest of the source. Only 4 of the 10 bytes fit from offset 8, and
    // the answer is the offset after the last byte, 8 + 4 = 12. The seek is not involved.
    EXPECT_EQ(IBuffer::CopyMemoryIn(fixed.get(), src.data(), 10, 0, -1, 8, false, false, false), 12);
    EXPECT_EQ(Bytes(*fixed), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(fixed->m_usedSize, 12);
    EXPECT_EQ(fixed->m_seek, 0);

    auto grow = Make(12, BUFFER_GROW);
    // With growing allowed the block becomes exactly 8 + 10 = 18 bytes, not the doubled 24 a typed
    // write would give.
    EXPECT_EQ(IBuffer::CopyMemoryIn(grow.get(), src.data(), 10, 0, -1, 8, true, false, false), 18);
    EXPECT_EQ(grow->m_size, 18);
    EXPECT_EQ(grow->m_pData[17], 10);

    auto wrap = Make(4, BUFFER_WRAP);
    // Both sides wrap. Source offsets 8, 9 and 0 give 9, 10 and 1; target offset -1 means 3, so
    // they land on 3, 0 and 1, and the next offset is 2.
    EXPECT_EQ(IBuffer::CopyMemoryIn(wrap.get(), src.data(), 10, 8, 3, -1, false, true, true), 2);
    EXPECT_EQ(Bytes(*wrap), (std::vector<uint8_t>{10, 1, 0, 9}));
    EXPECT_EQ(wrap->m_usedSize, 4);

    // Source offset clamped into the source, count cut to what is left.
    auto small = Make(4, BUFFER_FIXED);
    EXPECT_EQ(IBuffer::CopyMemoryIn(small.get(), src.data(), 10, 50, 5, 0, false, false, false), 1);
    EXPECT_EQ(small->m_pData[0], 10);
    // Refusals.
    EXPECT_EQ(IBuffer::CopyMemoryIn(small.get(), src.data(), 10, 0, 2, 4, false, false, false), -1);
    EXPECT_EQ(IBuffer::CopyMemoryIn(small.get(), src.data(), 0, 0, 2, 0, false, false, false), -1);
    EXPECT_EQ(IBuffer::CopyMemoryIn(small.get(), nullptr, 10, 0, 2, 0, false, false, false), -1);
    EXPECT_EQ(IBuffer::CopyMemoryIn(Make(0, BUFFER_WRAP).get(), src.data(), 10, 0, 2, 0, false, true, false), -1);

    uint8_t area[4] = {};
    // Six bytes into four from offset 2: 1 and 2 are overwritten by 5 and 6 on the second lap,
    // leaving 3, 4, 5, 6.
    EXPECT_EQ(Buffer_CopyWrapped(area, 4, src.data(), 10, 0, 6, 2, true, false), 0);
    EXPECT_EQ(std::vector<uint8_t>(area, area + 4), (std::vector<uint8_t>{3, 4, 5, 6}));
    EXPECT_EQ(Buffer_CopyWrapped(area, 4, src.data(), 10, 0, 6, 4, false, false), -1);
    EXPECT_EQ(Buffer_CopyWrapped(area, 0, src.data(), 10, 0, 6, 0, true, false), -1);
}

TEST(IBufferRaw, RawAndStringOperations)
{
    auto grow = Make(2, BUFFER_GROW);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // Answers bytes, 2 * 3 = 6. Doubling the size of 2 gives only 4, so the block grows to what is
    // needed.
    EXPECT_EQ(grow->WriteRaw(bytes, 2, 3), 6);
    EXPECT_EQ(grow->m_size, 6);
    EXPECT_EQ(grow->WriteRaw(nullptr, 2, 3), 0);
    auto fixed = Make(4, BUFFER_FIXED);
    // A raw write to a full fixed block is cut to what fits, where a typed write would be refused
    // whole.
    EXPECT_EQ(fixed->WriteRaw(bytes, 1, 6), 4);
    EXPECT_EQ(fixed->WriteRaw(bytes, 1, 6), 0);
    EXPECT_EQ(fixed->WriteRaw(bytes, 0x10000, 0x10000), 0); // 2^32 bytes: refused, not wrapped to 0
    auto wrap = Make(4, BUFFER_WRAP);
    wrap->Seek(0, 3);
    EXPECT_EQ(wrap->WriteRaw(bytes, 1, 3), 3);
    EXPECT_EQ(Bytes(*wrap), (std::vector<uint8_t>{2, 3, 0, 1}));
    EXPECT_EQ(wrap->m_seek, 2);
    uint8_t out[5] = {};
    wrap->Seek(0, 3);
    // A wrapping read may be longer than the block: after four bytes it meets the first one again.
    EXPECT_EQ(wrap->ReadRaw(out, 1, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{1, 2, 3, 0, 1}));
    fixed->Seek(0, 2);
    EXPECT_EQ(fixed->ReadRaw(out, 1, 5), 2);

    auto s = Make(0, BUFFER_GROW);
    // The closing zero is written too; without it the read below would run on into "xy".
    EXPECT_EQ(s->WriteString("hello"), 0);
    EXPECT_EQ(s->WriteBytesAtSeek("xy", 2), 0);
    s->Seek(0, 0);
    char* text = s->ReadString();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // ReadString hands over memory that the caller must release through MemoryManager_Free.
    MemoryManager_Free(text);
    s->Seek(2, 0);
    EXPECT_EQ(s->ReadString(), nullptr);
    auto f = Make(2, BUFFER_FIXED);
    // Unlike WriteRaw, this call does not write a part: three bytes into two answer -2.
    EXPECT_EQ(f->WriteBytesAtSeek("abc", 3), -2);
}
