/*
 * Computes CRC-32 sums and a 32-bit MurmurHash3. The CRC functions for text, buffers and integers
 * feed CrcUpdate, which takes a running register and returns it without a final inversion, so one
 * call's result can seed the next and give the sum of the joined bytes. The lookup tables are
 * shared state, built once by Crc32_InitTable, either up front or through CrcTable on the first
 * sum. MurmurHash3_x86_32 uses none of that state.
 */
#include "Files/Support/Support_Hash.h"

#include <cstring>

namespace
{
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

uint32_t g_CrcTable[256];
// Slicing by 16: g_CrcSlices[k][n] is the register after n followed by k zero bytes.
uint32_t g_CrcSlices[16][256];
bool g_CrcTableBuilt = false;

// The register left by one byte value, worked out a bit at a time. For n = 128 seven plain shifts
// bring the set bit to the bottom, and the eighth step yields the polynomial itself.
uint32_t CrcEntry(uint32_t n)
{
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
        c = (c & 1) ? (kCrcPolynomial ^ (c >> 1)) : (c >> 1);
    return c;
}

inline const uint32_t* CrcTable()
{
    // Callers that run before start-up built the table still get correct sums.
    if (!g_CrcTableBuilt)
        Crc32_InitTable();
    return g_CrcTable;
}

inline uint32_t CrcUpdate(const uint32_t* table, uint32_t crc, const uint8_t* p, int64_t n)
{
    // Sixteen bytes per step through the slice tables (little-endian loads), the rest byte by byte.
    const auto& t = g_CrcSlices;
    for (; n >= 16; n -= 16, p += 16)
    {
        uint32_t w[4];
        memcpy(w, p, 16);
        w[0] ^= crc;
        // The first byte has fifteen more after it in this step, so it uses t[15]; the last uses
        // t[0]. The old register is four bytes wide and so folds into w[0] alone.
        crc = t[15][w[0] & 0xFF] ^ t[14][(w[0] >> 8) & 0xFF] ^ t[13][(w[0] >> 16) & 0xFF] ^ t[12][w[0] >> 24] ^
              t[11][w[1] & 0xFF] ^ t[10][(w[1] >> 8) & 0xFF] ^ t[9][(w[1] >> 16) & 0xFF] ^ t[8][w[1] >> 24] ^
              t[7][w[2] & 0xFF] ^ t[6][(w[2] >> 8) & 0xFF] ^ t[5][(w[2] >> 16) & 0xFF] ^ t[4][w[2] >> 24] ^
              t[3][w[3] & 0xFF] ^ t[2][(w[3] >> 8) & 0xFF] ^ t[1][(w[3] >> 16) & 0xFF] ^ t[0][w[3] >> 24];
    }
    for (int64_t i = 0; i < n; ++i)
        crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    return crc;
}

inline uint32_t ReadLE32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline uint32_t Rotl32(uint32_t x, int r)
{
    // r must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
    return (x << r) | (x >> (32 - r));
}
} // namespace

void Crc32_InitTable()
{
    if (g_CrcTableBuilt)
        return;
    for (uint32_t n = 0; n < 256; n += 4)
    {
        g_CrcTable[n] = CrcEntry(n);
        g_CrcTable[n + 1] = CrcEntry(n + 1);
        g_CrcTable[n + 2] = CrcEntry(n + 2);
        g_CrcTable[n + 3] = CrcEntry(n + 3);
    }
    for (uint32_t n = 0; n < 256; ++n)
    {
        g_CrcSlices[0][n] = g_CrcTable[n];
        // Row k is row k - 1 carried over one more zero byte, so row 0 must be filled first.
        for (int k = 1; k < 16; ++k)
            g_CrcSlices[k][n] = (g_CrcSlices[k - 1][n] >> 8) ^ g_CrcTable[g_CrcSlices[k - 1][n] & 0xFF];
    }
    g_CrcTableBuilt = true;
}

bool Crc32_SelfTest()
{
    const uint32_t* table = CrcTable();
    for (uint32_t n = 0; n < 256; ++n)
        if (table[n] != CrcEntry(n))
            return false;
    return true;
}

uint32_t Crc32_StringSeed(const char* text, uint32_t seed)
{
    return CrcUpdate(CrcTable(), seed, reinterpret_cast<const uint8_t*>(text), (int64_t)strlen(text));
}

uint32_t Crc32_String(const char* text)
{
    return Crc32_StringSeed(text, 0xFFFFFFFFu);
}

uint32_t Crc32_StringOrNull(const char* text)
{
    if (text == nullptr)
        return 0xFFFFFFFFu;
    return Crc32_StringSeed(text, 0xFFFFFFFFu);
}

uint32_t Crc32_BufferSeed(const void* bytes, int32_t length, uint32_t seed)
{
    if (length <= 0)
        return seed;
    return CrcUpdate(CrcTable(), seed, static_cast<const uint8_t*>(bytes), length);
}

uint32_t Crc32_Buffer(const void* bytes, int32_t length)
{
    return Crc32_BufferSeed(bytes, length, 0xFFFFFFFFu);
}

uint32_t Crc32_U32(uint32_t value)
{
    uint8_t b[4];
    // Low byte first on any machine: 0x01020304 is summed as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b[i] = (uint8_t)(value >> (8 * i));
    return CrcUpdate(CrcTable(), 0xFFFFFFFFu, b, 4);
}

uint32_t Crc32_U64(uint64_t value)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = (uint8_t)(value >> (8 * i));
    return CrcUpdate(CrcTable(), 0xFFFFFFFFu, b, 8);
}

uint32_t MurmurHash3_x86_32(const void* data, int32_t length, uint32_t seed)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const int32_t nblocks = length > 0 ? length / 4 : 0;
    const uint32_t c1 = 0xCC9E2D51u;
    const uint32_t c2 = 0x1B873593u;
    uint32_t h1 = seed;

    for (int32_t i = 0; i < nblocks; ++i)
    {
        uint32_t k1 = ReadLE32(bytes + 4 * i);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xE6546B64u;
    }

    const uint8_t* tail = bytes + 4 * nblocks;
    uint32_t k1 = 0;
    // The one to three bytes after the last whole word fall through from the highest down. With
    // length 7 there is one block, and tail[2], tail[1] and tail[0] are bytes 6, 5 and 4.
    switch (length > 0 ? (length & 3) : 0)
    {
    case 3:
        k1 ^= (uint32_t)tail[2] << 16;
        [[fallthrough]];
    case 2:
        k1 ^= (uint32_t)tail[1] << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        break;
    default:
        break;
    }

    // Zero bytes in the tail leave k1 unchanged, so only the length tells "a" from "a" followed by
    // a zero byte.
    h1 ^= (uint32_t)(length > 0 ? length : 0);
    h1 ^= h1 >> 16;
    h1 *= 0x85EBCA6Bu;
    h1 ^= h1 >> 13;
    h1 *= 0xC2B2AE35u;
    h1 ^= h1 >> 16;
    return h1;
}
