// Vector sprite data: the shape blob reader, the gradient and embedded-image textures, the
// run-length masks and the ".zvs" file loader.
#include "Files/Sprite/Sprite_Vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <zlib.h>

#include "Files/Base/Common.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

namespace
{
// Masks past this many bytes in all would be an allocation the file cannot mean.
constexpr uint64_t kMaxMaskBytes = uint64_t(1) << 26;

// Reads words from [p, end); any read past the end marks the cursor bad and yields zeros.
struct Cursor
{
    const uint8_t* p;
    const uint8_t* end;
    // A failure is sticky: nothing here sets it back to true, so a reader can take many fields in
    // a row and test ok once at the end. The zeros returned meanwhile are placeholders, not data.
    bool ok = true;

    uint64_t Left() const { return uint64_t(end - p); }
    // Compares against the bytes left instead of advancing p first, so p can't pass end and a huge
    // request can't wrap the pointer.
    bool Need(uint64_t bytes)
    {
        if (!ok || bytes > Left()) ok = false;
        return ok;
    }
    uint32_t U32()
    {
        if (!Need(4)) return 0;
        const uint32_t v = ReadU32(p);
        p += 4;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32()
    {
        const uint32_t bits = U32();
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    void Skip(uint64_t bytes)
    {
        if (Need(bytes)) p += bytes;
    }
    // A count of elements of the given size that the rest of the data can hold.
    int32_t Count(uint64_t elementBytes)
    {
        // The product is taken in 64 bits and has to fit in what is left, so a small blob can't
        // ask for a huge array. With 40 bytes left and 12-byte elements, 3 passes and 4 fails. A
        // failure returns 0, which makes the caller's loop run zero times.
        const uint32_t n = U32();
        if (!ok || n > 0x7FFFFFFFu || uint64_t(n) * elementBytes > Left()) ok = false;
        return ok ? int32_t(n) : 0;
    }
    // Returns a pointer into the blob itself, valid only as long as the blob is. With pad the
    // length is rounded up to whole words, so 5 bytes consume 8, and the padding has to be present
    // too.
    const uint8_t* Take(uint64_t bytes, bool pad)
    {
        const uint8_t* at = p;
        Skip(pad ? (bytes + 3) & ~uint64_t(3) : bytes);
        return ok ? at : nullptr;
    }
};

// Spreads two rows of three floats over a 4x4 matrix: m[2] and m[5], the translation, land in
// elements 12 and 13. The ones at 10 and 15 leave z and w unchanged.
void SixFloatMatrix(const float m[6], float out[16])
{
    memset(out, 0, 16 * sizeof(float));
    out[0] = m[0];
    out[4] = m[1];
    out[12] = m[2];
    out[1] = m[3];
    out[5] = m[4];
    out[13] = m[5];
    out[10] = 1.0f;
    out[15] = 1.0f;
}

void ReadMatrix(Cursor& c, float out[16])
{
    float m[6];
    for (float& v : m)
        v = c.F32();
    SixFloatMatrix(m, out);
}

// Gives null for a zero count, so the free functions test each pointer. Loading can stop halfway
// and the remains are then freed by their counts and pointers, which is why the memory has to
// start out zeroed.
template <typename T> T* NewArray(int32_t count)
{
    return count > 0 ? static_cast<T*>(MEM_ALLOC(uint64_t(count) * sizeof(T))) : nullptr;
}

float* ReadFloats(Cursor& c, int32_t pairs)
{
    float* out = NewArray<float>(pairs * 2);
    for (int32_t i = 0; i < pairs * 2; ++i)
        out[i] = c.F32();
    return out;
}

// Index words, each below limit; a larger one marks the cursor bad.
uint16_t* ReadIndices(Cursor& c, int32_t count, int32_t limit)
{
    uint16_t* out = NewArray<uint16_t>(count);
    for (int32_t i = 0; i < count && c.ok; ++i)
    {
        // Two tests are needed because indices are stored in 16 bits: with a limit of 70000, the
        // value 65536 is in range but would be cut to 0. The loop stops at the first bad index and
        // the array is still returned, so that its owner can free it.
        const uint32_t v = c.U32();
        if (v > 0xFFFFu || int64_t(v) >= limit) c.ok = false;
        out[i] = uint16_t(v);
    }
    return out;
}

// Frees the nine arrays but not the sub-shape, which lives by value inside its group's subShapes
// array.
void FreeSubShape(SWFSubShape& s)
{
    for (void* p : {static_cast<void*>(s.fillVertices), static_cast<void*>(s.edgePairs),
                    static_cast<void*>(s.fillTriangles), static_cast<void*>(s.lineVertices),
                    static_cast<void*>(s.lineTriangles), static_cast<void*>(s.fillFringeEdges),
                    static_cast<void*>(s.fillFringeOffsets), static_cast<void*>(s.lineFringeEdges),
                    static_cast<void*>(s.lineFringeOffsets)})
        if (p != nullptr) MEM_FREE(p);
}

void FreeFillStyle(SWFFillStyle* f)
{
    // ReadFillStyle returns null for a type it doesn't know, and a group whose reading broke off
    // has unfilled slots.
    if (f == nullptr) return;
    if (f->stops != nullptr) MEM_FREE(f->stops);
    if (f->textureId >= 0) FreeTexture(f->textureId);
    MEM_FREE(f);
}

void FreeItem(SWFItem* item)
{
    if (item == nullptr) return;
    // Works from the inside out, since the counts and pointers of each group are stored in the
    // array freed last. An item that isn't a shape has no groups and skips the loop.
    for (int32_t g = 0; g < item->styleGroupCount; ++g)
    {
        SWFStyleGroup& group = item->styleGroups[g];
        for (int32_t i = 0; i < group.fillStyleCount; ++i)
            FreeFillStyle(group.fillStyles[i]);
        for (int32_t i = 0; i < group.subShapeCount; ++i)
            FreeSubShape(group.subShapes[i]);
        if (group.fillStyles != nullptr) MEM_FREE(group.fillStyles);
        if (group.lineColours != nullptr) MEM_FREE(group.lineColours);
        if (group.subShapes != nullptr) MEM_FREE(group.subShapes);
    }
    if (item->styleGroups != nullptr) MEM_FREE(item->styleGroups);
    if (item->textureId >= 0) FreeTexture(item->textureId);
    MEM_FREE(item);
}

// What the reader needs beyond the bytes: the version and the page table drawing will index.
struct BlobContext
{
    int32_t version;
    int32_t pageCount;
    const uint8_t* tables;
    int32_t tablesLength;
};

// A page index of -1 means no page. Gradients older than version 8 keep that value and must pass
// even when the sprite has no page table and pageCount is 0.
bool PageIndexFits(int32_t page, const BlobContext& ctx)
{
    return page < ctx.pageCount;
}

SWFFillStyle* ReadFillStyle(Cursor& c, const BlobContext& ctx, SWFItem** items, int32_t itemsRead)
{
    const int32_t type = c.I32();
    // An unknown type consumes just its own word and doesn't mark the cursor bad; the group keeps
    // a null entry in that place.
    if (type != SWF_FILL_SOLID && type != SWF_FILL_GRADIENT && type != SWF_FILL_BITMAP) return nullptr;
    auto* f = static_cast<SWFFillStyle*>(MEM_ALLOC(sizeof(SWFFillStyle)));
    f->type = type;
    // Zero would count as a real texture, page or item, so all three start at -1 before any read
    // can fail. FreeFillStyle frees whatever texture id is not negative.
    f->pageIndex = -1;
    f->textureId = -1;
    f->itemIndex = -1;
    if (type == SWF_FILL_SOLID)
    {
        f->colour = c.U32();
        return f;
    }
    if (type == SWF_FILL_GRADIENT)
    {
        f->gradientKind = c.I32();
        if (ctx.version >= 8) f->pageIndex = c.I32();
        if (!PageIndexFits(f->pageIndex, ctx)) c.ok = false;
        ReadMatrix(c, f->matrix);
        c.Skip(12);
        // A stop takes 8 bytes, one word for the ratio and one for the colour.
        f->stopCount = c.Count(8);
        f->stops = NewArray<SWFGradientStop>(f->stopCount);
        for (int32_t i = 0; i < f->stopCount; ++i)
        {
            f->stops[i].ratio = c.I32();
            f->stops[i].colour = c.U32();
        }
        // After a failed read the stops may be placeholder zeros, so no texture is made from them.
        if (c.ok) SWF_CreateGradientTexture(f);
        return f;
    }
    f->bitmapKind = c.I32();
    f->itemId = c.I32();
    ReadMatrix(c, f->matrix);
    c.Skip(12);
    // Searches just the items read before this shape, so a bitmap has to come earlier in the blob
    // than the shape that uses it. If two items share an id the first one wins; with no match
    // itemIndex stays -1.
    for (int32_t i = 0; i < itemsRead; ++i)
        if (items[i] != nullptr && items[i]->id == f->itemId)
        {
            f->itemIndex = i;
            break;
        }
    return f;
}

// Reads all the counts, proves that the arrays they describe fit, and only then stores counts and
// allocates. An early return therefore leaves a sub-shape with zero counts and null pointers,
// which FreeSubShape accepts.
void ReadSubShape(Cursor& c, const BlobContext& ctx, const SWFStyleGroup& group, SWFSubShape& s)
{
    c.Skip(4);
    s.fillStyle = c.I32();
    s.lineStyle = c.I32();
    // Counts first; each is checked against the bytes of its own array.
    const uint32_t fv = c.U32(), ep = c.U32(), ft = c.U32(), lv = c.U32(), lt = c.U32();
    uint32_t ffe = 0, ffo = 0, lfe = 0, lfo = 0;
    // Older blobs have no fringe words. The counts then stay 0, so the fringe arrays are null and
    // add nothing to the size sum.
    if (ctx.version >= 5)
    {
        ffe = c.U32();
        ffo = c.U32();
    }
    if (ctx.version >= 6)
    {
        lfe = c.U32();
        lfo = c.U32();
    }
    if (!c.ok) return;
    // Needs the group's two style counts, so ReadShape has to fill in the fill styles and line
    // colours before it reads any sub-shape.
    if (s.fillStyle >= group.fillStyleCount || s.lineStyle >= group.lineStyleCount) c.ok = false;
    // Word counts of the nine arrays, in stored order.
    const uint64_t words = uint64_t(fv) * 2 + uint64_t(ep) * 2 + uint64_t(ft) * 3 + uint64_t(lv) * 2 +
                           uint64_t(lt) * 3 + uint64_t(ffe) * 2 + uint64_t(ffo) * 2 + uint64_t(lfe) * 2 +
                           uint64_t(lfo) * 2;
    // The sum is made in 64 bits, where nine 32-bit counts can't wrap. This also returns when the
    // style test above failed, because Need refuses once ok is false.
    if (!c.Need(words * 4)) return;
    s.fillVertexCount = int32_t(fv);
    s.edgePairCount = int32_t(ep);
    s.fillTriangleCount = int32_t(ft);
    s.lineVertexCount = int32_t(lv);
    s.lineTriangleCount = int32_t(lt);
    s.fillFringeEdgeCount = int32_t(ffe);
    s.fillFringeOffsetCount = int32_t(ffo);
    s.lineFringeEdgeCount = int32_t(lfe);
    s.lineFringeOffsetCount = int32_t(lfo);
    // The arrays have to be read in stored order. The vertex counts set above serve as limits, so
    // each triangle or edge index is checked against the array it points into.
    s.fillVertices = ReadFloats(c, s.fillVertexCount);
    s.edgePairs = ReadIndices(c, s.edgePairCount * 2, s.fillVertexCount);
    s.fillTriangles = ReadIndices(c, s.fillTriangleCount * 3, s.fillVertexCount);
    s.lineVertices = ReadFloats(c, s.lineVertexCount);
    s.lineTriangles = ReadIndices(c, s.lineTriangleCount * 3, s.lineVertexCount);
    // A fringe edge names an inner vertex and its offset, so it must fit both arrays.
    s.fillFringeEdges =
        ReadIndices(c, s.fillFringeEdgeCount * 2, std::min(s.fillVertexCount, s.fillFringeOffsetCount));
    s.fillFringeOffsets = ReadFloats(c, s.fillFringeOffsetCount);
    s.lineFringeEdges =
        ReadIndices(c, s.lineFringeEdgeCount * 2, std::min(s.lineVertexCount, s.lineFringeOffsetCount));
    s.lineFringeOffsets = ReadFloats(c, s.lineFringeOffsetCount);
}

void ReadShape(Cursor& c, const BlobContext& ctx, SWFItem* item, SWFItem** items, int32_t itemsRead)
{
    c.Skip(16);
    // The smallest style group is its three counts, 12 bytes.
    item->styleGroupCount = c.Count(12);
    item->styleGroups = NewArray<SWFStyleGroup>(item->styleGroupCount);
    for (int32_t g = 0; g < item->styleGroupCount && c.ok; ++g)
    {
        SWFStyleGroup& group = item->styleGroups[g];
        // The element sizes are the least each can take: one type word for a fill, one word for a
        // line colour, and 32 bytes for a sub-shape (a skipped word, two style indices and five
        // counts).
        const int32_t a = c.Count(4), b = c.Count(4), s = c.Count(32);
        if (!c.ok) return;
        group.fillStyles = NewArray<SWFFillStyle*>(a);
        group.fillStyleCount = a;
        for (int32_t i = 0; i < a && c.ok; ++i)
            group.fillStyles[i] = ReadFillStyle(c, ctx, items, itemsRead);
        // The count was checked before the fill styles were read, and they have used up bytes
        // since, so it is checked again before the array is allocated. The sub-shapes below get
        // the same second check.
        if (!c.Need(uint64_t(b) * 4)) return;
        group.lineColours = NewArray<uint32_t>(b);
        group.lineStyleCount = b;
        for (int32_t i = 0; i < b; ++i)
            group.lineColours[i] = c.U32();
        if (!c.Need(uint64_t(s) * 32)) return;
        group.subShapes = NewArray<SWFSubShape>(s);
        group.subShapeCount = s;
        for (int32_t i = 0; i < s && c.ok; ++i)
            ReadSubShape(c, ctx, group, group.subShapes[i]);
    }
}

void ReadBitmapItem(Cursor& c, const BlobContext& ctx, SWFItem* item)
{
    const int32_t imageType = c.I32();
    item->width = c.I32();
    item->height = c.I32();
    // From version 8 on the item names a page of the sprite's page table, and no image bytes
    // follow.
    if (ctx.version >= 8)
    {
        item->pageIndex = c.I32();
        if (!PageIndexFits(item->pageIndex, ctx)) c.ok = false;
        return;
    }
    const uint32_t n = c.U32(), t = c.U32(), u = c.U32();
    if (!c.ok || n > 0x7FFFFFFFu || t > 0x7FFFFFFFu || u > 0x7FFFFFFFu) c.ok = false;
    // The image data, the alpha plane and the colour table lie back to back, and only their total
    // is padded: 5, 2 and 4 bytes make 11 and consume 12.
    const uint8_t* data = c.Take(uint64_t(n) + t + u, true);
    if (data == nullptr) return;
    // The result is ignored on purpose of control flow: an image that doesn't decode leaves
    // textureId at -1 and the rest of the blob still loads.
    SWF_CreateBitmapTexture(item, imageType, item->width, item->height, int32_t(n), int32_t(t), data, data + n,
                            data + uint64_t(n) + t, int32_t(u), ctx.tablesLength != 0 ? ctx.tables : nullptr,
                            ctx.tablesLength);
}

// Returns the item even when the cursor has gone bad, so that the caller can store it and FreeItem
// can release what was read.
SWFItem* ReadItem(Cursor& c, const BlobContext& ctx, SWFItem** items, int32_t itemsRead)
{
    auto* item = static_cast<SWFItem*>(MEM_ALLOC(sizeof(SWFItem)));
    item->kind = c.I32();
    item->id = c.I32();
    // Set before the contents are read, since FreeItem would take the zero of cleared memory for a
    // texture to free.
    item->textureId = -1;
    item->pageIndex = -1;
    if (item->kind == SWF_ITEM_SHAPE)
        ReadShape(c, ctx, item, items, itemsRead);
    else if (item->kind == SWF_ITEM_BITMAP)
        ReadBitmapItem(c, ctx, item);
    return item;
}

void ReadFrameObject(Cursor& c, int32_t itemCount, SWFFrameObject& o)
{
    o.drawFlag = c.I32();
    o.itemIndex = c.I32();
    o.depth = c.I32();
    o.clipDepth = c.I32();
    for (int32_t& v : o.colourMultiply)
        v = c.I32();
    for (int32_t& v : o.colourAdd)
        v = c.I32();
    // The fringe gets the same added colour except for its first component, which is kept at 0.
    memcpy(o.fringeColourAdd, o.colourAdd, sizeof(o.colourAdd));
    o.fringeColourAdd[0] = 0;
    for (float& v : o.bounds)
        v = c.F32() * kVectorUnit;
    // Nine floats are stored but only the first six are used; the last three have to be read all
    // the same to leave the cursor at the next object.
    float m[9];
    for (float& v : m)
        v = c.F32();
    SixFloatMatrix(m, o.matrix);
    if (o.itemIndex < 0 || o.itemIndex >= itemCount) c.ok = false;
}

// Like ReadItem, hands back the timeline even after a failure, so the sprite can own it and free
// it later.
SWFTimeline* ReadTimeline(Cursor& c, int32_t itemCount)
{
    auto* t = static_cast<SWFTimeline*>(MEM_ALLOC(sizeof(SWFTimeline)));
    c.Skip(4);
    // A frame takes at least 20 bytes: its object count and four bounds.
    t->frameCount = c.Count(20);
    t->xmin = c.F32() * kVectorUnit;
    t->xmax = c.F32() * kVectorUnit;
    t->ymin = c.F32() * kVectorUnit;
    t->ymax = c.F32() * kVectorUnit;
    t->maskCount = c.Count(4);
    t->maskWidth = c.I32();
    t->maskHeight = c.I32();
    // frameCount may already be set here while frames is still null; SWF_FreeTimeline allows for
    // that.
    if (!c.ok) return t;
    t->frames = NewArray<SWFFrame>(t->frameCount);
    for (int32_t f = 0; f < t->frameCount && c.ok; ++f)
    {
        SWFFrame& frame = t->frames[f];
        // An object is 100 bytes, or 25 words. The bounds come between this count and the objects,
        // so the size is checked again before the array is allocated.
        const int32_t k = c.Count(100);
        for (float& v : frame.bounds)
            v = c.F32() * kVectorUnit;
        if (!c.Need(uint64_t(k) * 100)) break;
        frame.objects = NewArray<SWFFrameObject>(k);
        frame.objectCount = k;
        for (int32_t i = 0; i < k; ++i)
            ReadFrameObject(c, itemCount, frame.objects[i]);
    }
    return t;
}

// Drops the fraction, so -3.7 gives -3. Converting a NaN or an out-of-range float to an integer is
// undefined in C++, so NaN becomes 0 and large values stop at the ends of the range.
int32_t Truncate(float v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// The distance from the origin to the farthest corner of the box. A box from 0,0 to 30,40 gives 50
// with its origin at 0,0 and 25 with its origin at 15,20.
int32_t VectorCullRadius(float left, float top, float right, float bottom, int32_t ox, int32_t oy)
{
    float best = 0.0f;
    for (float x : {left, right})
        for (float y : {top, bottom})
        {
            const float dx = x - float(ox), dy = y - float(oy);
            best = std::max(best, std::sqrt(dx * dx + dy * dy));
        }
    return std::max(0, Truncate(best));
}

// Inflates a zlib stream into at most capacity bytes; the count written.
uint64_t InflateInto(const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t capacity)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(std::min<uint64_t>(inLength, 0xFFFFFFFFu));
    z.next_out = out;
    z.avail_out = uInt(std::min<uint64_t>(capacity, 0xFFFFFFFFu));
    // The status isn't looked at: a damaged or cut-off stream, or one longer than the buffer,
    // still yields the bytes written so far, and avail_out keeps that within capacity.
    inflate(&z, Z_FINISH);
    const uint64_t written = z.total_out;
    inflateEnd(&z);
    return written;
}

// A JPEG error is raised as a script error; here it only means the image did not decode.
uint8_t* DecodeJPEG(const uint8_t* data, uint64_t size, int* w, int* h)
{
    // ReadJPEG takes the size as an int, so a larger one has to be refused before the cast.
    if (size == 0 || size > 0x7FFFFFFFu) return nullptr;
    try
    {
        return ReadJPEG(data, int(size), w, h);
    }
    catch (const ZVLCXException&)
    {
        return nullptr;
    }
}

uint8_t* CopyDecoded(uint8_t* (*decode)(const void*, int, int*, int*), const uint8_t* data, int32_t size, int* w,
                     int* h)
{
    // Keeps empty data away from the decoder; otherwise the decoder's own buffer is passed on
    // without a copy.
    if (size <= 0) return nullptr;
    return decode(data, size, w, h);
}
} // namespace

// Returns a buffer of four bytes per pixel that the caller frees with MEM_FREE, or null. The
// output sizes are written only on success. The width and height passed in matter only for types 5
// to 9; the other types take their size from the image itself.
uint8_t* SWF_DecodeBitmap(int32_t imageType, int32_t width, int32_t height, int32_t dataLength, int32_t alphaLength,
                          const uint8_t* data, const uint8_t* alpha, const uint8_t* colourTable,
                          int32_t colourTableLength, const uint8_t* tables, int32_t tablesLength,
                          int32_t* outWidth, int32_t* outHeight)
{
    int w = 0, h = 0;
    uint8_t* pixels = nullptr;
    switch (imageType)
    {
    case 0:
        if (tables != nullptr && tablesLength > 0)
        {
            // The shared tables go in front of the image's own data so that the decoder sees a
            // single stream. Without tables the data has to be complete by itself and is handled
            // as type 1.
            const uint64_t total = uint64_t(tablesLength) + uint64_t(std::max(dataLength, 0));
            uint8_t* joined = static_cast<uint8_t*>(MEM_ALLOC(total));
            memcpy(joined, tables, size_t(tablesLength));
            if (dataLength > 0) memcpy(joined + tablesLength, data, size_t(dataLength));
            pixels = DecodeJPEG(joined, total, &w, &h);
            MEM_FREE(joined);
            break;
        }
        [[fallthrough]];
    case 1:
        pixels = DecodeJPEG(data, uint64_t(std::max(dataLength, 0)), &w, &h);
        break;
    case 2:
        pixels = DecodeJPEG(data, uint64_t(std::max(dataLength, 0)), &w, &h);
        // The alpha plane never writes past the image, however much it inflates to.
        if (pixels != nullptr && alphaLength > 0)
        {
            const uint64_t count = uint64_t(w) * uint64_t(h);
            uint8_t* plane = static_cast<uint8_t*>(MEM_ALLOC(count > 0 ? count : 1));
            const uint64_t got = InflateInto(alpha, uint64_t(alphaLength), plane, count);
            // Covers only the bytes that were inflated. If the plane is short, the remaining
            // pixels keep the alpha the JPEG decoder gave them.
            for (uint64_t i = 0; i < got; ++i)
                pixels[i * 4 + 3] = plane[i];
            MEM_FREE(plane);
        }
        break;
    case 3:
    {
        if (dataLength <= 0) break;
        uint8_t* decoded = DecodePNG(data, dataLength, &w, &h);
        if (decoded != nullptr && w > 0 && h > 0)
        {
            // The decoded PNG is released by FreeDecodedPNG below, so the pixels are copied into a
            // buffer that the caller can own.
            const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
            pixels = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(bytes));
            memcpy(pixels, decoded, bytes);
        }
        FreeDecodedPNG();
        break;
    }
    case 4:
        pixels = CopyDecoded(ReadGIF, data, dataLength, &w, &h);
        break;
    case 5:
    case 8:
    {
        if (width <= 0 || height <= 0) break;
        // Each row of indices is padded to a multiple of four bytes. An image 5 wide and 3 high
        // has a stride of 8 and needs 24 bytes of data.
        const uint64_t stride = (uint64_t(width) + 3) & ~uint64_t(3);
        if (uint64_t(std::max(dataLength, 0)) < stride * uint64_t(height)) break;
        const uint64_t colours = uint64_t(std::max(colourTableLength, 0)) / 4;
        w = width;
        h = height;
        // Has to be cleared memory, because a pixel whose index is past the table is skipped and
        // not written.
        pixels = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(w) * uint64_t(h) * 4));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const uint8_t index = data[uint64_t(y) * stride + uint64_t(x)];
                // An index past the table is the data's fault: it shows as transparent black.
                if (index < colours)
                    memcpy(pixels + (uint64_t(y) * uint64_t(w) + uint64_t(x)) * 4, colourTable + uint64_t(index) * 4,
                           4);
            }
        break;
    }
    case 6:
    case 7:
    case 9:
    {
        if (width <= 0 || height <= 0) break;
        // These types hold four bytes per pixel without row padding. Data that is too short is
        // refused before the copy; any excess is ignored.
        const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
        if (uint64_t(std::max(dataLength, 0)) < bytes) break;
        w = width;
        h = height;
        pixels = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(bytes));
        memcpy(pixels, data, bytes);
        break;
    }
    default:
        break;
    }
    if (pixels == nullptr || w <= 0 || h <= 0)
    {
        if (pixels != nullptr) MEM_FREE(pixels);
        return nullptr;
    }
    *outWidth = w;
    *outHeight = h;
    return pixels;
}

// Uploads the decoded image and frees the pixels afterwards. The item's size becomes that of the
// decoded image, replacing the one read from the blob. When decoding fails the item is left as it
// was.
bool SWF_CreateBitmapTexture(SWFItem* item, int32_t imageType, int32_t width, int32_t height, int32_t dataLength,
                             int32_t alphaLength, const uint8_t* data, const uint8_t* alpha,
                             const uint8_t* colourTable, int32_t colourTableLength, const uint8_t* tables,
                             int32_t tablesLength)
{
    int32_t w = 0, h = 0;
    uint8_t* pixels = SWF_DecodeBitmap(imageType, width, height, dataLength, alphaLength, data, alpha, colourTable,
                                       colourTableLength, tables, tablesLength, &w, &h);
    if (pixels == nullptr) return false;
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    // The upload takes its byte count as an int, so a larger image gets no texture and the
    // function returns false.
    item->textureId = bytes <= 0x7FFFFFFFu ? CreateTextureFromPixels(w, h, pixels, int(bytes)) : -1;
    item->texture = TextureExists(item->textureId) ? GetBackendTexture(item->textureId) : nullptr;
    item->width = w;
    item->height = h;
    MEM_FREE(pixels);
    return item->textureId >= 0;
}

// Finds the two stops around p and blends each of the four bytes separately, so the order of the
// channels doesn't matter. Positions before the first stop or after the last take that stop's
// colour.
uint32_t SWF_GradientColour(const SWFFillStyle* style, int32_t p)
{
    const int32_t n = style->stopCount;
    if (n <= 0 || style->stops == nullptr) return 0;
    p = std::clamp(p, 0, 255);
    const SWFGradientStop* s = style->stops;
    if (p < s[0].ratio) return s[0].colour;
    int32_t i = 0;
    // The comparison is strict, so a p equal to a stop's ratio ends the segment before it and the
    // blend reaches that stop's colour in full.
    while (i + 1 < n && s[i + 1].ratio < p)
        ++i;
    if (i + 1 >= n) return s[n - 1].colour;
    const int64_t span = int64_t(s[i + 1].ratio) - s[i].ratio;
    // The weight runs from 0 to 256, so the blend can divide by a shift. Between stops at 0 and
    // 200, p = 100 gives 128, and a channel going from 0 to 255 becomes 127. Two stops at the same
    // ratio would divide by zero; the first one's colour is used instead.
    const int64_t e = span == 0 ? 0 : ((int64_t(p) - s[i].ratio) * 256) / span;
    uint32_t out = 0;
    for (int32_t b = 0; b < 32; b += 8)
    {
        const int64_t a = (s[i].colour >> b) & 0xFF, c = (s[i + 1].colour >> b) & 0xFF;
        // Stops out of order could take a channel outside a byte.
        const int64_t v = std::clamp<int64_t>(((a * (256 - e)) >> 8) + ((c * e) >> 8), 0, 255);
        out |= uint32_t(v) << b;
    }
    return out;
}

uint32_t* SWF_GradientTexels(const SWFFillStyle* style, int32_t* outWidth, int32_t* outHeight)
{
    // Kind 0 is a ramp with one texel for each position from 0 to 255.
    if (style->gradientKind == 0)
    {
        uint32_t* texels = static_cast<uint32_t*>(MEM_ALLOC(256 * 4));
        for (int32_t i = 0; i < 256; ++i)
            texels[i] = SWF_GradientColour(style, i);
        *outWidth = 256;
        *outHeight = 1;
        return texels;
    }
    // Kind 1 is a disc centred on texel 31,31, where a distance of 31 texels is position 255. The
    // corners lie farther out, about 360 at texel 0,0, and SWF_GradientColour clamps them to 255.
    if (style->gradientKind == 1)
    {
        uint32_t* texels = static_cast<uint32_t*>(MEM_ALLOC(64 * 64 * 4));
        for (int32_t r = 0; r < 64; ++r)
            for (int32_t c = 0; c < 64; ++c)
            {
                const float d = std::sqrt(float((c - 31) * (c - 31) + (r - 31) * (r - 31))) / 31.0f * 255.0f;
                texels[r * 64 + c] = SWF_GradientColour(style, int32_t(d));
            }
        *outWidth = 64;
        *outHeight = 64;
        return texels;
    }
    // Other kinds have no texels, and the fill's textureId then stays at -1.
    return nullptr;
}

void SWF_CreateGradientTexture(SWFFillStyle* style)
{
    int32_t w = 0, h = 0;
    uint32_t* texels = SWF_GradientTexels(style, &w, &h);
    if (texels == nullptr) return;
    style->textureId = CreateTextureFromPixels(w, h, reinterpret_cast<const uint8_t*>(texels), w * h * 4);
    style->texture = TextureExists(style->textureId) ? GetBackendTexture(style->textureId) : nullptr;
    MEM_FREE(texels);
}

void SWF_FreeItems(SWFItem** items, int32_t count)
{
    if (items == nullptr) return;
    // The array can hold null entries when the load stopped partway, because the sprite's count is
    // set before the items are read.
    for (int32_t i = 0; i < count; ++i)
        FreeItem(items[i]);
    MEM_FREE(items);
}

void SWF_FreeTimeline(SWFTimeline* t)
{
    if (t == nullptr) return;
    // A timeline whose header failed can have a frame count without a frames array, hence the test
    // in the loop condition.
    for (int32_t f = 0; f < t->frameCount && t->frames != nullptr; ++f)
        if (t->frames[f].objects != nullptr) MEM_FREE(t->frames[f].objects);
    if (t->frames != nullptr) MEM_FREE(t->frames);
    MEM_FREE(t);
}

void CSprite::FreeVectorData()
{
    SWF_FreeItems(static_cast<SWFItem**>(vector_shapes), vector_shape_count);
    SWF_FreeTimeline(static_cast<SWFTimeline*>(vector_frames));
    // Clearing the fields makes a second call do nothing, which matters because both a new load
    // and a failed one call this.
    vector_shapes = nullptr;
    vector_frames = nullptr;
    vector_shape_count = 0;
}

// Reads, in order, the shared JPEG tables, the items, the timeline and the masks. On failure the
// parts already read stay attached to the sprite, and the caller has to release them as
// LoadSWFFile does. The blob is needed only during the call.
bool CSprite::LoadSWFData(const uint8_t* blob, uint64_t size, int32_t xorig, int32_t yorig)
{
    if (blob == nullptr) return false;
    FreeVectorData();
    Cursor c{blob, blob + size};
    // The version is 4 unless the blob gives one. Without a page table the page count is 0, so any
    // page index from 0 up fails the load.
    BlobContext ctx{4, page_entries != nullptr ? num_page_entries : 0, nullptr, 0};
    const uint32_t lead = c.U32();
    uint32_t tablesLength = lead;
    // The top bit of the first word says that a version word follows; the other bits are the
    // length of the tables. 0x80000010 means 16 bytes of tables after a version word, while
    // 0x00000010 means 16 bytes and version 4.
    if (lead & 0x80000000u)
    {
        tablesLength = lead & 0x7FFFFFFFu;
        ctx.version = c.I32();
    }
    ctx.tables = c.Take(tablesLength, true);
    ctx.tablesLength = int32_t(tablesLength);
    const int32_t n = c.Count(8);
    if (!c.ok) return false;
    SWFItem** items = NewArray<SWFItem*>(std::max(n, 1));
    // Attached before the items are read, so FreeVectorData can find them if a later read fails.
    vector_shapes = items;
    vector_shape_count = n;
    for (int32_t i = 0; i < n && c.ok; ++i)
        items[i] = ReadItem(c, ctx, items, i);
    if (!c.ok) return false;
    SWFTimeline* t = ReadTimeline(c, n);
    vector_frames = t;
    if (!c.ok) return false;

    const uint8_t** runs = NewArray<const uint8_t*>(std::max(t->maskCount, 1));
    int32_t* lengths = NewArray<int32_t>(std::max(t->maskCount, 1));
    for (int32_t m = 0; m < t->maskCount && c.ok; ++m)
    {
        lengths[m] = c.Count(1);
        // The runs point into the blob, so LoadSWFMasks has to expand them before the caller frees
        // it.
        runs[m] = c.Take(uint64_t(lengths[m]), true);
    }
    const uint64_t maskBytes = uint64_t(std::max(t->maskWidth, 0)) * uint64_t(std::max(t->maskHeight, 0)) *
                               uint64_t(t->maskCount);
    if (t->maskCount != 0 && (t->maskWidth < 0 || t->maskHeight < 0 || maskBytes > kMaxMaskBytes)) c.ok = false;
    if (c.ok)
    {
        if (t->maskCount != 0)
        {
            // The size and use_mask have to be set before LoadSWFMasks, which sizes each mask from
            // width and height and returns early when use_mask is off. A sprite from the data file
            // keeps its own use_mask setting.
            width = t->maskWidth;
            height = t->maskHeight;
            if (!from_data_file) use_mask = 1;
            LoadSWFMasks(runs, lengths, t->maskCount);
        }
        else
        {
            // Without masks the size is the timeline's right and bottom edge measured from 0, not
            // the distance between its edges.
            width = Truncate(t->xmax);
            height = Truncate(t->ymax);
            if (!from_data_file) use_mask = 0;
        }
    }
    MEM_FREE(runs);
    MEM_FREE(lengths);
    if (!c.ok) return false;

    if (!from_data_file)
    {
        bbox_mode = 0;
        preload = 1;
    }
    // A data-file sprite that doesn't use masks keeps the bounding box and origin it already has.
    if (!from_data_file || use_mask)
    {
        bbox_left = float(Truncate(t->xmin));
        bbox_top = float(Truncate(t->ymin));
        bbox_right = float(Truncate(t->xmax));
        bbox_bottom = float(Truncate(t->ymax));
        xoffset = xorig;
        yoffset = yorig;
    }
    num_subimages = t->frameCount;
    transparent = 1;
    // Comes after the box and origin are settled, because it is computed from both.
    cull_radius = VectorCullRadius(bbox_left, bbox_top, bbox_right, bbox_bottom, xoffset, yoffset);
    return true;
}

bool CSprite::LoadSWFFile(const char* path, int32_t xorig, int32_t yorig)
{
    if (path == nullptr) return false;
    int64_t size = 0;
    char* data = nullptr;
    // A save file takes precedence over a bundled file of the same path.
    if (LoadSave_SaveFileExists(path))
        data = LoadSave_ReadSaveFile(path, &size);
    else if (LoadSave_BundleFileExists(path))
        data = LoadSave_ReadBundleFile(path, &size);
    if (data == nullptr) return false;
    // Free resets the sprite, so its name and index are held here and put back, on failure as
    // well. It runs only once the file has been read, so a missing file leaves the sprite
    // untouched.
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    // Must be cleared before LoadSWFData, which uses it to decide whether the mask use, box and
    // origin come from the blob and the arguments.
    from_data_file = 0;
    const bool ok = LoadSWFData(reinterpret_cast<const uint8_t*>(data), uint64_t(std::max<int64_t>(size, 0)),
                                xorig, yorig);
    MEM_FREE(data);
    if (!ok)
    {
        FreeVectorData();
        Free();
        name = keptName;
        index = keptIndex;
        return false;
    }
    type = SPRITE_VECTOR;
    return true;
}

void CSprite::LoadSWFMasks(const uint8_t* const* runs, const int32_t* lengths, int32_t count)
{
    // The old masks go even when the next line then returns, so a sprite that stops using masks
    // doesn't keep stale ones.
    if (masks_ready) FreeMasks();
    if (!use_mask || count <= 0) return;
    masks = static_cast<SpriteMask*>(MEM_ALLOC(uint64_t(count) * sizeof(SpriteMask)));
    const uint64_t size = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    for (int32_t m = 0; m < count; ++m)
    {
        masks[m].size = int32_t(size);
        masks[m].bytes = static_cast<uint8_t*>(MEM_ALLOC(size > 0 ? size : 1));
        uint64_t at = 0;
        for (int32_t i = 0; i < lengths[m] && at < size; ++i)
        {
            // The top bit is the value and the low seven bits are the run length minus one: 0x83
            // writes four ones and 0x05 writes six zeros. A run is cut at the end of the mask, and
            // if the runs end early the rest stays 0.
            const uint8_t d = runs[m][i];
            const uint64_t run = std::min<uint64_t>((d & 127u) + 1u, size - at);
            memset(masks[m].bytes + at, d >> 7, run);
            at += run;
        }
    }
    num_masks = count;
    masks_ready = 1;
}

void Sprite_VectorBounds(const CSprite* sprite, float* left, float* top, float* right, float* bottom)
{
    const auto* t = static_cast<const SWFTimeline*>(sprite->vector_frames);
    // Without vector data the four outputs aren't written, so the caller has to give them values
    // beforehand.
    if (t == nullptr) return;
    *left = float(Truncate(t->xmin));
    *right = float(Truncate(t->xmax));
    *top = float(Truncate(t->ymin));
    *bottom = float(Truncate(t->ymax));
}

void Sprite_VectorFrameBounds(const CSprite* sprite, int32_t frame, float out[4])
{
    const auto* t = static_cast<const SWFTimeline*>(sprite->vector_frames);
    memset(out, 0, 4 * sizeof(float));
    // A missing timeline or a frame out of range gives an all-zero box.
    if (t == nullptr || t->frames == nullptr || frame < 0 || frame >= t->frameCount) return;
    // Stored as x min, x max, y min, y max.
    const float* b = t->frames[frame].bounds;
    // Reorders to left, top, right, bottom: stored 1, 9, 2, 8 becomes 1, 2, 9, 8.
    out[0] = b[0];
    out[1] = b[2];
    out[2] = b[1];
    out[3] = b[3];
}
