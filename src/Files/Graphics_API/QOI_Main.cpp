/*
 * Turns a run- and delta-coded image, stored plain or inside a bzip2 stream, into a block of RGBA
 * bytes. DecodeQOI checks the header, has QOI_Unpack expand a packed body into a temporary block,
 * weighs the claimed pixel count against the bytes present and lets QOI_DecodeOps fill the pixels.
 * A packed body holds a whole plain image with its own header, so both forms share the last steps.
 * No state is kept between calls; the caller owns the returned block and releases it with
 * FreeDecodedQOI.
 */
#include "Files/Graphics_API/QOI_Main.h"

#include <bzlib.h>

#include <cstring>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"

static const uint32_t kMagicPlain = 0x716F6966;  // "fioq"
static const uint32_t kMagicPacked = 0x716F7A32; // "2zoq"
// Magic in bytes 0 to 3, width in 4 and 5, height in 6 and 7. A plain image's operations start at
// byte 12, but a packed body already starts at byte 8.
static const int kHeaderSize = 12;

// The longest operation (a two-byte run) writes 8224 pixels, so a stream of n bytes holds at most
// n * 4112 pixels; the widest (1111 with four channels) takes 5 bytes for one.
static const uint64_t kMaxPixelsPerByte = 4112;
static const uint64_t kMaxBytesPerPixel = 5;

static uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static int ReadU16(const uint8_t* p)
{
    return int(p[0]) | int(p[1]) << 8;
}

// Unpacks nothing, so for a packed image this is the outer size, which DecodeQOI may replace with
// a smaller inner one. A zero width or height still returns true.
bool GetQOIInfo(const void* data, int size, int* width, int* height)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size < 8)
        return false;
    uint32_t magic = ReadU32(p);
    if (magic != kMagicPlain && magic != kMagicPacked)
        return false;
    if (width)
        *width = ReadU16(p + 4);
    if (height)
        *height = ReadU16(p + 6);
    return true;
}

void FreeDecodedQOI(uint8_t* pixels)
{
    MEM_FREE(pixels);
}

// Flipping the sign bit and then subtracting it makes the upper half of the range negative: with 2
// bits, 3 becomes 1 - 2 = -1, while 1 becomes 3 - 2 = 1.
static inline int SignExtend(int value, int bits)
{
    int sign = 1 << (bits - 1);
    return (value ^ sign) - sign;
}

// Runs the operations of one stream into out (count pixels). False when the stream ends first.
static bool QOI_DecodeOps(const uint8_t* p, const uint8_t* end, uint8_t* out, uint64_t count)
{
    // Deltas start from opaque black, but a table slot not yet written reads as transparent black.
    uint8_t px[4] = {0, 0, 0, 255};
    uint8_t table[64][4] = {};
    uint64_t written = 0;
    while (written < count)
    {
        if (p >= end)
            return false;
        uint8_t b0 = *p++;
        uint64_t run = 0;
        if ((b0 & 0xC0) == 0x00)
        {
            memcpy(px, table[b0 & 0x3F], 4);
            run = 1;
        }
        else if ((b0 & 0xE0) == 0x40)
            run = 1 + (b0 & 0x1F);
        else if ((b0 & 0xE0) == 0x60)
        {
            if (p >= end)
                return false;
            // Carries on where the one-byte run stops at 32: from 33 up to 33 + 8191 = 8224
            // pixels.
            run = 33 + ((uint64_t(b0 & 0x1F) << 8) | *p++);
        }
        else
        {
            if ((b0 & 0xC0) == 0x80)
            {
                // Alpha is kept and sums wrap modulo 256. Byte 0xB6 (10 11 01 10) changes red by
                // -1, green by +1 and blue by -2.
                px[0] = uint8_t(px[0] + SignExtend((b0 >> 4) & 3, 2));
                px[1] = uint8_t(px[1] + SignExtend((b0 >> 2) & 3, 2));
                px[2] = uint8_t(px[2] + SignExtend(b0 & 3, 2));
            }
            else if ((b0 & 0xE0) == 0xC0)
            {
                if (end - p < 1)
                    return false;
                uint8_t b1 = *p++;
                px[0] = uint8_t(px[0] + SignExtend(b0 & 0x1F, 5));
                px[1] = uint8_t(px[1] + SignExtend(b1 >> 4, 4));
                px[2] = uint8_t(px[2] + SignExtend(b1 & 0x0F, 4));
            }
            else if ((b0 & 0xF0) == 0xE0)
            {
                if (end - p < 2)
                    return false;
                uint32_t v = uint32_t(b0 & 0x0F) << 16 | uint32_t(p[0]) << 8 | p[1];
                p += 2;
                px[0] = uint8_t(px[0] + SignExtend(int(v >> 15) & 31, 5));
                px[1] = uint8_t(px[1] + SignExtend(int(v >> 10) & 31, 5));
                px[2] = uint8_t(px[2] + SignExtend(int(v >> 5) & 31, 5));
                px[3] = uint8_t(px[3] + SignExtend(int(v) & 31, 5));
            }
            else
            {
                for (int c = 0; c < 4; ++c)
                {
                    // Bits 3 to 0 flag red, green, blue and alpha; unflagged channels keep their
                    // value. 0xF9 is followed by a red and an alpha byte.
                    if (b0 & (8 >> c))
                    {
                        if (p >= end)
                            return false;
                        px[c] = *p++;
                    }
                }
            }
            // Colours made by deltas or replacement are remembered under the low six bits of their
            // XOR; a later colour with the same slot overwrites the earlier one.
            memcpy(table[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63], px, 4);
            run = 1;
        }
        // The last run may be longer than the space left; cutting it keeps the writes inside out.
        if (run > count - written)
            run = count - written;
        for (uint64_t i = 0; i < run; ++i, ++written)
            memcpy(out + written * 4, px, 4);
    }
    return true;
}

static void* QOI_BZAlloc(void*, int count, int size)
{
    return MEM_ALLOC_NOCLEAR(uint64_t(count) * uint64_t(size));
}

static void QOI_BZFree(void*, void* p)
{
    MEM_FREE(p);
}

// The packed body unpacked into a new block (at most limit bytes), or null on any bzip2 error.
static uint8_t* QOI_Unpack(const uint8_t* packed, size_t packedSize, uint64_t limit, size_t* outSize)
{
    bz_stream strm;
    memset(&strm, 0, sizeof(strm));
    strm.bzalloc = QOI_BZAlloc;
    strm.bzfree = QOI_BZFree;
    if (BZ2_bzDecompressInit(&strm, 0, 1) != BZ_OK)
        return nullptr;
    // Grown as the stream unpacks, so a header that promises a huge image costs nothing until
    // the bytes are really there.
    uint64_t capacity = packedSize * 8 + 4096;
    if (capacity > limit)
        capacity = limit;
    uint8_t* out = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(capacity));
    strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(packed));
    strm.avail_in = unsigned(packedSize);
    uint64_t used = 0;
    int rc = BZ_OK;
    for (;;)
    {
        if (used == capacity)
        {
            // Full at the limit with rc still BZ_OK, so the output is dropped below.
            if (capacity == limit)
                break;
            capacity = capacity * 2 > limit ? limit : capacity * 2;
            out = static_cast<uint8_t*>(MEM_REALLOC(out, capacity));
        }
        uint64_t room = capacity - used;
        // avail_out is only an unsigned int, so room is offered in pieces of at most 1 GiB.
        if (room > 0x40000000u)
            room = 0x40000000u;
        strm.next_out = reinterpret_cast<char*>(out + used);
        strm.avail_out = unsigned(room);
        rc = BZ2_bzDecompress(&strm);
        used += room - strm.avail_out;
        if (rc != BZ_OK)
            break;
        // Without this exit the loop would spin, as bzip2 keeps returning BZ_OK without progress.
        if (strm.avail_in == 0 && strm.avail_out != 0)
            break; // input ended without the end of the stream
    }
    BZ2_bzDecompressEnd(&strm);
    if (rc != BZ_STREAM_END)
    {
        MEM_FREE(out);
        return nullptr;
    }
    *outSize = size_t(used);
    return out;
}

uint8_t* DecodeQOI(const void* data, int size, int* width, int* height)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size < kHeaderSize)
        return nullptr;
    uint32_t magic = ReadU32(p);
    if (magic != kMagicPlain && magic != kMagicPacked)
        return nullptr;
    int w = ReadU16(p + 4), h = ReadU16(p + 6);

    uint8_t* unpacked = nullptr;
    const uint8_t* image = p;
    size_t imageSize = size_t(size);
    if (magic == kMagicPacked)
    {
        // The unpacked image can be no larger than the header says, and its stream no longer than
        // the widest operation for every pixel.
        uint64_t limit = kHeaderSize + uint64_t(w) * uint64_t(h) * kMaxBytesPerPixel + 16;
        unpacked = QOI_Unpack(p + 8, size_t(size) - 8, limit, &imageSize);
        if (!unpacked)
            return nullptr;
        image = unpacked;
        int iw = 0, ih = 0;
        // The length test must come first, as it guards the header reads. The inner size may be
        // smaller than the outer one but not larger, since limit was worked out from the outer
        // size.
        if (imageSize < size_t(kHeaderSize) || ReadU32(image) != kMagicPlain || (iw = ReadU16(image + 4)) > w ||
            (ih = ReadU16(image + 6)) > h)
        {
            MEM_FREE(unpacked);
            return nullptr;
        }
        w = iw;
        h = ih;
    }

    uint64_t count = uint64_t(w) * uint64_t(h);
    // Both paths guarantee at least kHeaderSize bytes, so the subtraction cannot wrap. One byte of
    // operations allows up to 4112 pixels; a header alone allows none.
    if (w == 0 || h == 0 || count > (imageSize - kHeaderSize) * kMaxPixelsPerByte)
    {
        MEM_FREE(unpacked);
        return nullptr;
    }
    uint8_t* pixels = static_cast<uint8_t*>(MEM_ALLOC(count * 4));
    bool complete = QOI_DecodeOps(image + kHeaderSize, image + imageSize, pixels, count);
    MEM_FREE(unpacked);
    if (!complete)
    {
        // A stream that stops short is a damaged image, not a picture with a transparent tail.
        DebugLog("DecodeQOI :: the image data ends early\n");
        MEM_FREE(pixels);
        return nullptr;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return pixels;
}
