// CRC-32, MurmurHash3, MD5, SHA-1 and base64 against published vectors, zlib and coreutils.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Support/Support_Digest.h"
#include "Files/Support/Support_Hash.h"

namespace
{
// Takes one generator step per byte and keeps its low 8 bits. The generator comes by reference, so
// each call goes on where the last one stopped: with a fixed seed, the contents depend on the
// order and sizes of the calls. A size of 0 gives an empty vector and uses no step.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = (uint8_t)rng();
    return v;
}

// Writes the high half of a byte first, so 0xA9 becomes "a9". The lowercase digits matter, because
// the results are compared as text with the published digests and with what md5sum and sha1sum
// print.
std::string Hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Hashes in one go. The digest may be read from the context only after MD5_Final, which does the
// padding.
std::string Md5Hex(const void* data, size_t n)
{
    MD5Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, n);
    MD5_Final(&ctx);
    return Hex(ctx.digest, 16);
}

// Writes the five state words most significant byte first: a word 0xA9993E36 is shifted by 24, 16,
// 8 and 0 and gives a9 99 3e 36. Call it after SHA1_Result, since before that the last block is
// not yet padded into the state.
std::string Sha1Digest(const SHA1Context& ctx)
{
    uint8_t out[20];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = (uint8_t)(ctx.state[i] >> (24 - 8 * j));
    return Hex(out, 20);
}

std::string Sha1Hex(const void* data, size_t n)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, data, n);
    // An EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_TRUE(SHA1_Result(&ctx));
    return Sha1Digest(ctx);
}

std::string Base64(const void* data, size_t n)
{
    // Four characters for each started group of 3 bytes, plus the terminator: n = 4 gives 4 * 2 +
    // 1 = 9. The '?' filling makes output that is too short visible, as the last place must have
    // become 0 and no '?' may be left before it.
    std::string out(4 * ((n + 2) / 3) + 1, '?');
    Base64_Encode(data, (int32_t)n, out.data());
    EXPECT_EQ(out.back(), '\0');
    // Drops the terminator, which would otherwise count as a character of the string and make the
    // comparisons fail.
    out.pop_back();
    return out;
}

// Output of a shell command, trailing newline included.
std::string RunCommand(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    // The caller compares this text with a digest or an encoding, so a command that could not be
    // started shows up as a mismatch.
    if (p == nullptr)
        return "<popen failed>";
    std::string out;
    char buf[4096];
    size_t n;
    // Reads until fread returns 0, as the output can be far longer than the buffer: the base64
    // text of 300000 bytes has 400000 characters.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Cuts the digest off the "digest  file name" line of md5sum and sha1sum. Without a blank, find
// gives npos and the whole text comes back, so an unexpected output stays readable in the failure
// message.
std::string FirstWord(const std::string& s)
{
    return s.substr(0, s.find(' '));
}
} // namespace

// ---- CRC-32 ----

TEST(Crc32, KnownValuesAreTheComplementOfThePublishedChecksum)
{
    Crc32_InitTable();
    Crc32_InitTable(); // a second call changes nothing
    EXPECT_TRUE(Crc32_SelfTest());

    struct Case
    {
        const char* text;
        // The value before the final inversion that zlib applies. For "123456789" the published
        // checksum is 0xCBF43926, and its complement is 0x340BC6D9.
        uint32_t crc;
    } cases[] = {{"123456789", 0x340BC6D9u}, {"abc", 0xCADBBE3Du}, {"", 0xFFFFFFFFu}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Crc32_String(c.text), c.crc);
        EXPECT_EQ(Crc32_StringOrNull(c.text), c.crc);
        EXPECT_EQ(Crc32_Buffer(c.text, (int32_t)strlen(c.text)), c.crc);
        EXPECT_EQ(~Crc32_String(c.text), (uint32_t)crc32(0, (const Bytef*)c.text, (uInt)strlen(c.text)));
    }
    // A null string, a length of 0 and a negative length all count as empty input and give the
    // start value 0xFFFFFFFF. With a seed, empty input gives the seed back unchanged.
    EXPECT_EQ(Crc32_StringOrNull(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32_Buffer("x", 0), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32_Buffer("x", -5), 0xFFFFFFFFu);
    EXPECT_EQ(Crc32_BufferSeed("x", 0, 0x1234u), 0x1234u);
}

TEST(Crc32, MatchesZlibOnRandomBuffersAndChainsThroughSeeds)
{
    std::mt19937 rng(7);
    for (size_t n : {1u, 3u, 4u, 5u, 255u, 256u, 4097u, 65536u})
    {
        SCOPED_TRACE(n);
        auto bytes = RandomBytes(rng, n);
        const uint32_t zlibCrc = (uint32_t)crc32(0, bytes.data(), (uInt)n);
        const uint32_t ours = Crc32_Buffer(bytes.data(), (int32_t)n);
        EXPECT_EQ(ours, ~zlibCrc);

        // For n = 1 the cut is 0, so the head is the value of empty input and the seeded call
        // covers the whole buffer. For n = 256 it is 85, which leaves 171 bytes for the second
        // call. The head can serve as the seed as it is, because these functions leave out the
        // final inversion.
        const size_t cut = n / 3;
        const uint32_t head = Crc32_Buffer(bytes.data(), (int32_t)cut);
        EXPECT_EQ(Crc32_BufferSeed(bytes.data() + cut, (int32_t)(n - cut), head), ours);

        std::string text(bytes.begin(), bytes.end());
        // The string functions stop at the first zero byte, so zeros are replaced to make the text
        // run over all n bytes. This changes the contents, which is why the head is computed again
        // from the text below.
        for (auto& ch : text)
            if (ch == 0)
                ch = 1;
        const uint32_t textHead = Crc32_Buffer(text.data(), (int32_t)cut);
        EXPECT_EQ(Crc32_StringSeed(text.c_str() + cut, textHead), Crc32_String(text.c_str()));
    }
}

TEST(Crc32, IntegersAreHashedLeastSignificantByteFirst)
{
    // The expected bytes are spelled out instead of being copied from the integer's memory, so the
    // check does not depend on the byte order of the host.
    const uint32_t v32 = 0x11223344u;
    const uint8_t le32[] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(Crc32_U32(v32), Crc32_Buffer(le32, 4));

    const uint64_t v64 = 0x0102030405060708ull;
    const uint8_t le64[] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(Crc32_U64(v64), Crc32_Buffer(le64, 8));
    EXPECT_EQ(~Crc32_U64(v64), (uint32_t)crc32(0, le64, 8));
}

// ---- MurmurHash3 ----

TEST(MurmurHash3, PassesTheSmhasherVerification)
{
    // SMHasher: hash keys {}, {0}, {0,1}, ... {0..254} with seed 256 - i, then hash the hashes.
    uint8_t key[256];
    uint8_t hashes[256 * 4];
    for (int i = 0; i < 256; ++i)
    {
        key[i] = (uint8_t)i;
        // The length is i, so the byte just stored at key[i] is not hashed until the next round.
        // Round 0 hashes an empty key with seed 256, round 255 the bytes 0 to 254 with seed 1. The
        // hashes are stored least significant byte first, as the published check value assumes.
        const uint32_t h = MurmurHash3_x86_32(key, i, 256 - i);
        for (int b = 0; b < 4; ++b)
            hashes[i * 4 + b] = (uint8_t)(h >> (8 * b));
    }
    const uint32_t final = MurmurHash3_x86_32(hashes, sizeof(hashes), 0);
    EXPECT_EQ(final, 0xB0F57EE3u);
}

TEST(MurmurHash3, KnownValues)
{
    struct Case
    {
        const char* data;
        // Given explicitly because one key consists of four zero bytes, which strlen would count
        // as 0. The lengths 4, 13 and 43 leave 0, 1 and 3 bytes after the last full 4-byte block,
        // and the empty key shows the effect of the seed alone.
        int32_t length;
        uint32_t seed;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0, 0u},
        {"", 0, 1, 0x514E28B7u},
        {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
        {"\0\0\0\0", 4, 0, 0x2362F9DEu},
        {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
        {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(MurmurHash3_x86_32(c.data, c.length, c.seed), c.hash);
    }
}

// ---- MD5 ----

TEST(MD5, Rfc1321TestSuite)
{
    // The 62-character text leaves no room in its 64-byte block for the padding byte and the
    // 8-byte length, so padding runs into a second block. The 80-character text fills one block
    // and puts 16 bytes into the next.
    struct Case
    {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Md5Hex(c.text, strlen(c.text)), c.digest);

        // Fed one byte at a time, across block boundaries.
        MD5Context ctx;
        MD5_Init(&ctx);
        for (const char* p = c.text; *p != '\0'; ++p)
            MD5_Update(&ctx, p, 1);
        MD5_Final(&ctx);
        EXPECT_EQ(Hex(ctx.digest, 16), c.digest);
    }
}

// ---- SHA-1 ----

TEST(SHA1, Rfc3174TestSuite)
{
    struct Case
    {
        const char* text;
        // How many times the text is fed, one call per repetition. The "a" row makes a million
        // one-byte calls, and the 64-byte row fills exactly one block per call, 640 bytes in all.
        // The 56-byte text needs a second block for its padding.
        int repeat;
        const char* digest;
    } cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        SHA1Context ctx;
        SHA1_Reset(&ctx);
        for (int i = 0; i < c.repeat; ++i)
            SHA1_Input(&ctx, c.text, strlen(c.text));
        ASSERT_TRUE(SHA1_Result(&ctx));
        EXPECT_EQ(Sha1Digest(ctx), c.digest);
    }
}

TEST(SHA1, ResultPadsOnceAndLaterInputCorrupts)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, "abc", 0); // a length of 0 does nothing
    SHA1_Input(&ctx, "abc", 3);
    ASSERT_TRUE(SHA1_Result(&ctx));
    // Asking for the result again must neither pad a second time nor count as misuse: the digest
    // stays that of "abc" and the flag stays clear.
    ASSERT_TRUE(SHA1_Result(&ctx));
    EXPECT_EQ(Sha1Digest(ctx), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_FALSE(ctx.corrupted);

    // Once the message is padded, more input can no longer belong to it. The context is marked
    // corrupted and from then on SHA1_Result refuses.
    SHA1_Input(&ctx, "d", 1);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(SHA1_Result(&ctx));
}

TEST(SHA1, OverlongMessageCorrupts)
{
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    // 2^64 - 8 bits already counted: one more byte overflows the counter.
    ctx.lengthLow = 0xFFFFFFF8u;
    // The two words form one 64-bit count of bits. Adding 8 wraps the low word from 0xFFFFFFF8 to
    // 0, and the carry then wraps the high word too. Setting the count by hand spares the test
    // from feeding that much data.
    ctx.lengthHigh = 0xFFFFFFFFu;
    SHA1_Input(&ctx, "x", 1);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(SHA1_Result(&ctx));
}

// ---- base64 ----

TEST(Base64, Rfc4648VectorsRoundTrip)
{
    struct Case
    {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Ma", "TWE="},
                 {"M", "TQ=="}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const size_t n = strlen(c.bytes);
        EXPECT_EQ(Base64(c.bytes, n), c.text);
        // Each group of four characters stands for 3 bytes, less one for each "=": "Zg==" gives 3
        // - 2 = 1.
        EXPECT_EQ(Base64_DecodedLength(c.text), (int32_t)n);

        uint8_t out[16];
        // The filling is not 0, so the zero checked at out[n] must have been written by the
        // decoder. The returned count leaves this terminator out.
        memset(out, 0xAA, sizeof(out));
        EXPECT_EQ(Base64_Decode(c.text, sizeof(out), out, true), (int32_t)n);
        EXPECT_EQ(memcmp(out, c.bytes, n), 0);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(Base64, DecodeStopsAtForeignCharactersAndKeepsPartialGroups)
{
    struct Case
    {
        // In "TWFuTW" the last two characters carry 12 bits, which give the byte "M" and 4 bits
        // that are dropped. In "TW*Fu" the "*" ends the text instead of being skipped, so "Fu"
        // adds nothing.
        const char* text;
        const char* bytes;
    } cases[] = {
        {"TWFu\nTWFu", "Man"},   // line break ends the text
        {"TWFu TWFu", "Man"},    // so does a blank
        {"TWFuTWE=TWFu", "ManMa"}, // and the first "="
        {"TWFuTW", "ManM"},      // an incomplete final group yields what it carries
        {"TWFuT", "Man"},        // one character carries no byte
        {"TW*Fu", "M"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        uint8_t out[32];
        memset(out, 0xAA, sizeof(out));
        const size_t n = strlen(c.bytes);
        EXPECT_EQ(Base64_Decode(c.text, sizeof(out), out, true), (int32_t)n);
        // Reading the buffer as a C string also checks the terminator, since the filling behind it
        // would otherwise join the text.
        EXPECT_EQ(std::string((const char*)out), c.bytes);
    }
}

TEST(Base64, DecodeRespectsCapacity)
{
    uint8_t out[8];
    memset(out, 0xAA, sizeof(out));
    // With the terminator: capacity 3 leaves room for 2 bytes and the 0.
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 3, out, true), 2);
    EXPECT_EQ(out[0], 'f');
    EXPECT_EQ(out[1], 'o');
    EXPECT_EQ(out[2], 0);
    // The byte just past the given capacity must keep its filling.
    EXPECT_EQ(out[3], 0xAA);

    memset(out, 0xAA, sizeof(out));
    // Without a terminator the whole capacity holds data, even when it ends inside a group: 4
    // bytes are "foo" and the first byte of "bar". No zero follows them.
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 4, out, false), 4);
    EXPECT_EQ(memcmp(out, "foob", 4), 0);
    EXPECT_EQ(out[4], 0xAA);

    memset(out, 0xAA, sizeof(out));
    // A capacity of 0 has no room even for the terminator, so nothing may be written in either
    // mode.
    EXPECT_EQ(Base64_Decode("Zm9v", 0, out, true), 0);
    EXPECT_EQ(Base64_Decode("Zm9v", 0, out, false), 0);
    EXPECT_EQ(out[0], 0xAA);
}

TEST(Base64, DecodedLength)
{
    EXPECT_EQ(Base64_DecodedLength(""), 0);
    EXPECT_EQ(Base64_DecodedLength("TWFuTWFu"), 6);
    EXPECT_EQ(Base64_DecodedLength("TWFuTQ=="), 4);
    // Missing padding is allowed: 6 characters carry 36 bits, which hold 4 whole bytes.
    EXPECT_EQ(Base64_DecodedLength("TWFuTW"), 4);
    EXPECT_EQ(Base64_DecodedLength("===="), 0); // never negative
}

// ---- Against coreutils on random files ----

class DigestFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/lc_digest_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // The files must go first, because rmdir removes only empty directories.
        for (const std::string& f : m_files)
            unlink(f.c_str());
        rmdir(m_dir.c_str());
    }
    // Numbers the files by how many were written before, f0.bin, f1.bin and so on, and records the
    // path for TearDown. The file is closed before returning, so the commands that read it find
    // all its bytes. Empty input still creates a file, but skips fwrite, as data() may then be
    // null.
    std::string Write(const std::vector<uint8_t>& bytes)
    {
        const std::string path = m_dir + "/f" + std::to_string(m_files.size()) + ".bin";
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        m_files.push_back(path);
        return path;
    }
    std::string m_dir;
    std::vector<std::string> m_files;
};

TEST_F(DigestFiles, MatchCoreutilsMd5sumSha1sumAndBase64)
{
    std::mt19937 rng(20240601);
    // With 55 bytes, the padding byte and the 8-byte length just fit into a 64-byte block; with 56
    // they need another one. 119 is 64 + 55, the same edge one block later. The sizes also cover
    // all three remainders of base64 groups.
    for (size_t n : {0u, 1u, 2u, 55u, 56u, 63u, 64u, 65u, 119u, 1000u, 65537u, 300000u})
    {
        SCOPED_TRACE(n);
        const auto bytes = RandomBytes(rng, n);
        const std::string path = Write(bytes);

        EXPECT_EQ(Md5Hex(bytes.data(), n), FirstWord(RunCommand("md5sum '" + path + "'")));
        EXPECT_EQ(Sha1Hex(bytes.data(), n), FirstWord(RunCommand("sha1sum '" + path + "'")));

        // Uneven pieces, so block boundaries fall inside updates.
        MD5Context md5;
        MD5_Init(&md5);
        SHA1Context sha;
        SHA1_Reset(&sha);
        for (size_t pos = 0; pos < n;)
        {
            // Between 1 and 150 bytes, capped by what is left, so the loop always moves forward
            // and ends exactly at n.
            const size_t piece = std::min<size_t>(n - pos, 1 + rng() % 150);
            MD5_Update(&md5, bytes.data() + pos, piece);
            SHA1_Input(&sha, bytes.data() + pos, piece);
            pos += piece;
        }
        MD5_Final(&md5);
        ASSERT_TRUE(SHA1_Result(&sha));
        // The one-shot digests were compared with coreutils above, so agreement here ties the
        // piecewise ones to them as well.
        EXPECT_EQ(Hex(md5.digest, 16), Md5Hex(bytes.data(), n));
        EXPECT_EQ(Sha1Digest(sha), Sha1Hex(bytes.data(), n));

        const std::string encoded = Base64(bytes.data(), n);
        // -w0 turns off the line breaks that base64 puts in by default, and with them the final
        // newline. Base64 writes neither, so the texts can be compared whole.
        EXPECT_EQ(encoded, RunCommand("base64 -w0 '" + path + "'"));

        // Decode what coreutils wrote, and check the sizes the script decoders use.
        const std::string text = RunCommand("base64 -w0 '" + path + "'");
        EXPECT_EQ(Base64_DecodedLength(text.c_str()), (int32_t)n);
        // Padding can make size * 3 / 4 up to 2 more than n, and the extra 4 leave room for the
        // terminator even when the text is empty. For n = 1 the text has 4 characters and the
        // buffer 7 bytes.
        std::vector<uint8_t> decoded(text.size() * 3 / 4 + 4, 0xAA);
        EXPECT_EQ(Base64_Decode(text.c_str(), (int32_t)decoded.size(), decoded.data(), true), (int32_t)n);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), decoded.begin()));
        EXPECT_EQ(decoded[n], 0);
    }
}
