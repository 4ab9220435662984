// Test kit: the "BGND" chunk.
#include <algorithm>

#include "kit/Kit_GameData.h"

namespace kit
{
ChunkBuilder& WriteBackgrounds(GameDataWriter& w, const std::vector<BackgroundInfo>& backgrounds, bool dataVersion2,
                               int tpagChunk, uint32_t pageCount)
{
    const uint32_t count = uint32_t(backgrounds.size());
    ChunkBuilder& c = w.AddListChunk(Tag("BGND"), count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const BackgroundInfo& b = backgrounds[i];
        // An empty entry still counts in the list but gets neither a body nor a record offset.
        if (b.empty) continue;
        c.Align(4);
        w.ListRecord(c, i, c.Here());
        c.StringRef(b.name);
        c.U32(b.transparent);
        c.U32(b.smooth);
        c.U32(b.preload);
        // A negative page means no texture and writes 0 in place of the offset.
        b.page < 0 ? c.U32(0) : c.OffsetTo(TexturePagePlace(tpagChunk, pageCount, b.page));
        // The record may end early at two points: here, right after the page offset, or after the
        // version number when that is below 2.
        if (!dataVersion2 && !b.tileSetWords) continue;
        c.I32(b.tileSetVersion);
        if (b.tileSetVersion < 2) continue;
        for (int32_t v : {b.tileWidth, b.tileHeight, b.borderX, b.borderY, b.columns, b.framesPerTile, b.tileCount})
            c.I32(v);
        c.I32(0); // not read
        c.U64(uint64_t(b.frameLength));
        // A hostile count claims more cells than are written (the file would not fit in memory).
        const int64_t cells = std::min<int64_t>(int64_t(b.tileCount) * b.framesPerTile, int64_t(1) << 16);
        // With 3 tiles of 2 frames, 6 cells are written; if only 4 images are given, the last two
        // are 0. Multiplying in 64 bits keeps large counts from overflowing before the cap of
        // 65536 applies.
        for (int64_t k = 0; k < cells; ++k)
            c.U32(size_t(k) < b.tileImages.size() ? b.tileImages[size_t(k)] : 0);
    }
    return c;
}
} // namespace kit
