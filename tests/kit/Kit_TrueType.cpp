/*
 * Builds a complete TrueType font in memory, in the big-endian byte order the format uses. Small
 * functions return one table each, while TinyTrueTypeFont grows the outlines, their offsets and
 * their widths together in one loop. It then pads the tables and writes the directory, followed by
 * the bodies in the same order. The glyph count must agree across maxp, hhea, loca and hmtx.
 */
#include "kit/Kit_TrueType.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace kit
{
namespace
{
using Bytes = std::vector<uint8_t>;

void U16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void U32(Bytes& b, uint32_t v)
{
    U16(b, v >> 16);
    U16(b, v & 0xFFFF);
}

Bytes Head()
{
    Bytes b;
    U32(b, 0x00010000);
    U32(b, 0x00010000);
    U32(b, 0);          // checksum adjustment
    U32(b, 0x5F0F3CF5); // magic
    U16(b, 0x000B);     // flags
    U16(b, 1000);       // units per em
    for (int i = 0; i < 4; ++i)
        U32(b, 0); // created, modified
    U16(b, 0);
    U16(b, 0);
    U16(b, 1000);
    U16(b, 1000);
    U16(b, 0); // mac style
    U16(b, 8); // lowest rec ppem
    U16(b, 2);
    U16(b, 0); // short loca
    U16(b, 0);
    return b;
}

Bytes Hhea(int metrics)
{
    Bytes b;
    U32(b, 0x00010000);
    U16(b, 800);           // ascender
    U16(b, uint16_t(-200)); // descender
    U16(b, 0);
    U16(b, 1100);
    for (int i = 0; i < 3; ++i)
        U16(b, 0);
    U16(b, 1);
    U16(b, 0);
    for (int i = 0; i < 5; ++i)
        U16(b, 0);
    U16(b, 0);
    U16(b, uint32_t(metrics));
    return b;
}

Bytes Maxp(int glyphs)
{
    Bytes b;
    U32(b, 0x00010000);
    U16(b, uint32_t(glyphs));
    U16(b, 4);
    U16(b, 1);
    for (int i = 0; i < 2; ++i)
        U16(b, 0);
    U16(b, 2);
    for (int i = 0; i < 8; ++i)
        U16(b, 0);
    return b;
}

Bytes Cmap(int count)
{
    Bytes b;
    U16(b, 0);
    U16(b, 1);
    U16(b, 3);
    U16(b, 1);
    U32(b, 12);
    // Format 4: one segment 'A' .. 'A' + count - 1 to glyphs 1.., and the closing segment.
    U16(b, 4);
    U16(b, 16 + 2 * 4 * 2);
    U16(b, 0);
    U16(b, 4); // segCountX2
    U16(b, 4);
    U16(b, 1);
    U16(b, 0);
    U16(b, uint32_t('A' + count - 1));
    U16(b, 0xFFFF);
    U16(b, 0); // reserved pad
    U16(b, 'A');
    U16(b, 0xFFFF);
    // The delta is added modulo 65536: 'B' is 66, and 66 + 0xFFC0 gives glyph 2. The closing
    // segment's delta of 1 takes 0xFFFF to glyph 0.
    U16(b, uint32_t(1 - 'A') & 0xFFFF);
    U16(b, 1);
    U16(b, 0);
    U16(b, 0);
    return b;
}

Bytes Square(int size)
{
    Bytes b;
    U16(b, 1);
    U16(b, 100);
    U16(b, 0);
    U16(b, uint32_t(100 + size));
    U16(b, uint32_t(size));
    U16(b, 3); // end point of the contour
    U16(b, 0); // no instructions
    for (int i = 0; i < 4; ++i)
        b.push_back(0x01); // on curve, two-byte deltas
    // Each delta counts from the previous point: for size 300 the outline runs (100, 0), (400, 0),
    // (400, 300), (100, 300).
    for (int dx : {100, size, 0, -size})
        U16(b, uint32_t(dx) & 0xFFFF);
    for (int dy : {0, 0, size, 0})
        U16(b, uint32_t(dy) & 0xFFFF);
    // The short loca table stores offsets halved, so a glyph must have an even length.
    if (b.size() % 2 != 0) b.push_back(0);
    return b;
}

Bytes Kern()
{
    Bytes b;
    U16(b, 0);
    U16(b, 1);
    U16(b, 0);
    U16(b, 6 + 8 + 6);
    U16(b, 1); // horizontal
    U16(b, 1);
    U16(b, 6);
    U16(b, 0);
    U16(b, 0);
    U16(b, 1); // glyph 1 ('A') then 2 ('B')
    U16(b, 2);
    U16(b, uint32_t(-150) & 0xFFFF);
    return b;
}
} // namespace

std::vector<uint8_t> TinyTrueTypeFont(int count)
{
    count = std::clamp(count, 1, 26);
    const int glyphs = count + 1;
    Bytes glyf, loca, hmtx;
    U16(loca, 0);
    U16(hmtx, 500);
    U16(hmtx, 0);
    U16(loca, 0); // glyph 0 is empty
    for (int i = 0; i < count; ++i)
    {
        const Bytes g = Square(300 + 100 * i);
        glyf.insert(glyf.end(), g.begin(), g.end());
        // The halved end of this glyph: a square takes 34 bytes, so the entries run 0, 0, 17, 34.
        // The two leading zeros give loca its one entry more than there are glyphs.
        U16(loca, uint32_t(glyf.size() / 2));
        U16(hmtx, uint32_t(500 + 100 * i));
        U16(hmtx, 100);
    }
    // The directory has to be in ascending tag order, so a new table goes in at its tag's place.
    std::vector<std::pair<std::string, Bytes>> tables = {
        {"cmap", Cmap(count)}, {"glyf", glyf}, {"head", Head()},       {"hhea", Hhea(glyphs)},
        {"hmtx", hmtx},        {"kern", Kern()}, {"loca", loca}, {"maxp", Maxp(glyphs)},
    };
    Bytes out;
    const uint32_t n = uint32_t(tables.size());
    U32(out, 0x00010000);
    U16(out, n);
    // 128 (16 * 8) and 3 (log2 of 8) are the search values for 8 to 15 tables; a count outside
    // that range needs others.
    U16(out, 128);
    U16(out, 3);
    U16(out, n * 16 - 128);
    uint32_t offset = 12 + n * 16;
    for (auto& [tag, data] : tables)
    {
        // Padding comes before size and offset are recorded, and data is a reference, so the
        // second loop writes the same padded bytes.
        while (data.size() % 4 != 0)
            data.push_back(0);
        out.insert(out.end(), tag.begin(), tag.end());
        U32(out, 0); // checksums are not checked by the reader
        U32(out, offset);
        U32(out, uint32_t(data.size()));
        offset += uint32_t(data.size());
    }
    for (const auto& [tag, data] : tables)
        out.insert(out.end(), data.begin(), data.end());
    return out;
}
} // namespace kit
