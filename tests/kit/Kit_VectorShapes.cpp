/*
 * Turns plain descriptions of vector shapes into the binary blob, and builds ready-made
 * descriptions for tests. ShapeBlob writes the header and hands each item to Item, which goes down
 * through style groups to Fill and SubShape; frames and masks follow. The helpers append to one
 * shared Words buffer, so the order of the calls is the file layout. The version is passed down
 * because it decides which words exist. Counts come before the arrays they describe, so both must
 * be changed together.
 */
#include "kit/Kit_VectorShapes.h"

#include <cstring>
#include <stdexcept>

#include "kit/Kit_GameData.h"

namespace kit
{
namespace
{
// Byte buffer that appends 32-bit words low byte first, whatever the host's order: 0x80000004
// becomes 04 00 00 80. Floats go through the same path as their bit patterns.
class Words
{
  public:
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float v)
    {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Raw(const Bytes& b)
    {
        // The zero padding keeps the next word on a multiple of four. The length is not written
        // here, so a caller that needs it writes the unpadded size first.
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    void Floats(const std::vector<float>& v)
    {
        for (float f : v)
            F32(f);
    }
    void Indices(const std::vector<uint32_t>& v)
    {
        for (uint32_t i : v)
            U32(i);
    }
    Bytes& Data() { return m_bytes; }

  private:
    Bytes m_bytes;
};

// The type word decides what follows. A type other than 1, 2 or 3 ends after that word, which is
// how an absent style is written.
void Fill(Words& w, const ShapeFillInfo& f, int32_t version)
{
    w.I32(f.type);
    if (f.type == 1)
        w.U32(f.colour);
    else if (f.type == 2)
    {
        w.I32(f.gradientKind);
        if (version >= 8) w.I32(f.pageIndex);
        for (float m : f.matrix)
            w.F32(m);
        // With the six matrix floats these make nine words, as many as a frame object's matrix
        // takes.
        for (int i = 0; i < 3; ++i)
            w.U32(0);
        w.U32(uint32_t(f.stops.size()));
        for (const auto& [ratio, colour] : f.stops)
        {
            w.I32(ratio);
            w.U32(colour);
        }
    }
    else if (f.type == 3)
    {
        w.I32(f.bitmapKind);
        w.I32(f.itemId);
        for (float m : f.matrix)
            w.F32(m);
        for (int i = 0; i < 3; ++i)
            w.U32(0);
    }
}

void SubShape(Words& w, const SubShapeInfo& s, int32_t version)
{
    w.U32(0);
    w.I32(s.fillStyle);
    w.I32(s.lineStyle);
    // The arrays are flat, so a count is the length divided by 2 or 3: a square has 8 floats for 4
    // vertices and 6 indices for 2 triangles. An override, 0 included, replaces only the count
    // word; the array below is still written whole, so the two can be made to disagree.
    w.U32(uint32_t(s.fillVertexCountWord >= 0 ? s.fillVertexCountWord : int64_t(s.fillVertices.size() / 2)));
    w.U32(uint32_t(s.edgePairs.size() / 2));
    w.U32(uint32_t(s.fillTriangleCountWord >= 0 ? s.fillTriangleCountWord : int64_t(s.fillTriangles.size() / 3)));
    w.U32(uint32_t(s.lineVertices.size() / 2));
    w.U32(uint32_t(s.lineTriangles.size() / 3));
    if (version >= 5)
    {
        w.U32(uint32_t(s.fillFringeEdges.size() / 2));
        w.U32(uint32_t(s.fillFringeOffsets.size() / 2));
    }
    if (version >= 6)
    {
        w.U32(uint32_t(s.lineFringeEdges.size() / 2));
        w.U32(uint32_t(s.lineFringeOffsets.size() / 2));
    }
    w.Floats(s.fillVertices);
    w.Indices(s.edgePairs);
    w.Indices(s.fillTriangles);
    w.Floats(s.lineVertices);
    w.Indices(s.lineTriangles);
    // These version tests must match the ones around the counts above; otherwise a count would
    // have no array, or an array no count.
    if (version >= 5)
    {
        w.Indices(s.fillFringeEdges);
        w.Floats(s.fillFringeOffsets);
    }
    if (version >= 6)
    {
        w.Indices(s.lineFringeEdges);
        w.Floats(s.lineFringeOffsets);
    }
}

// A kind other than 1 or 2 gets only its kind and id.
void Item(Words& w, const ShapeItemInfo& item, int32_t version)
{
    w.I32(item.kind);
    w.I32(item.id);
    if (item.kind == 1)
    {
        for (float b : item.bounds)
            w.F32(b);
        w.U32(uint32_t(item.groups.size()));
        for (const StyleGroupInfo& g : item.groups)
        {
            // All three counts of the group come before its first fill, not each in front of its
            // own list.
            w.U32(uint32_t(g.fills.size()));
            w.U32(uint32_t(g.lineColours.size()));
            w.U32(uint32_t(g.subShapes.size()));
            for (const ShapeFillInfo& f : g.fills)
                Fill(w, f, version);
            for (uint32_t c : g.lineColours)
                w.U32(c);
            for (const SubShapeInfo& s : g.subShapes)
                SubShape(w, s, version);
        }
    }
    else if (item.kind == 2)
    {
        w.I32(item.imageType);
        w.I32(item.width);
        w.I32(item.height);
        if (version >= 8)
            w.I32(item.pageIndex);
        else
        {
            w.U32(uint32_t(item.data.size()));
            w.U32(uint32_t(item.alpha.size()));
            w.U32(uint32_t(item.colourTable.size()));
            // The three parts are joined before Raw, so padding comes once after the last and not
            // between them; the lengths above tell where each part starts.
            Bytes all = item.data;
            all.insert(all.end(), item.alpha.begin(), item.alpha.end());
            all.insert(all.end(), item.colourTable.begin(), item.colourTable.end());
            w.Raw(all);
        }
    }
}
} // namespace

Bytes ShapeBlob(const ShapeBlobInfo& blob)
{
    Words w;
    const uint32_t tables = uint32_t(blob.tables.size());
    // Version 4 has no version word: its first word is the plain table size. Other versions set
    // the top bit and add the version, so version 8 without tables starts with 0x80000000, then 8.
    // The table size must therefore stay below 0x80000000.
    if (blob.version == 4)
        w.U32(tables);
    else
    {
        w.U32(tables | 0x80000000u);
        w.I32(blob.version);
    }
    w.Raw(blob.tables);
    w.U32(uint32_t(blob.items.size()));
    for (const ShapeItemInfo& item : blob.items)
        Item(w, item, blob.version);
    w.U32(0);
    w.U32(uint32_t(blob.frames.size()));
    for (float v : {blob.xmin, blob.xmax, blob.ymin, blob.ymax})
        w.F32(v);
    // The mask count and size stand here in the header, but the mask blocks come after the last
    // frame.
    w.U32(uint32_t(blob.masks.size()));
    w.I32(blob.maskWidth);
    w.I32(blob.maskHeight);
    for (const ShapeFrameInfo& f : blob.frames)
    {
        w.U32(uint32_t(f.objects.size()));
        for (float b : f.bounds)
            w.F32(b);
        for (const FrameObjectInfo& o : f.objects)
        {
            for (int32_t v : {o.drawFlag, o.itemIndex, o.depth, o.clipDepth})
                w.I32(v);
            for (int32_t v : o.multiply)
                w.I32(v);
            for (int32_t v : o.add)
                w.I32(v);
            for (float b : o.bounds)
                w.F32(b);
            for (float m : o.matrix)
                w.F32(m);
        }
    }
    for (const Bytes& m : blob.masks)
    {
        // The exact byte count, without the padding Raw adds: a block of 5 bytes is written as 5
        // and takes 8.
        w.U32(uint32_t(m.size()));
        w.Raw(m);
    }
    return w.Data();
}

bool WriteVectorFile(const std::string& path, const ShapeBlobInfo& blob)
{
    return WriteFile(path, ShapeBlob(blob));
}

SubShapeInfo SquareSubShape(float x, float y, float size, int32_t fillStyle, bool fringe)
{
    SubShapeInfo s;
    s.fillStyle = fillStyle;
    // Corners go round the square from (x, y), and the two triangles share the diagonal from
    // corner 0 to corner 2.
    s.fillVertices = {x, y, x + size, y, x + size, y + size, x, y + size};
    s.fillTriangles = {0, 1, 2, 0, 2, 3};
    if (fringe)
    {
        // The edges close the loop through corner 0, and the offsets below are one pair per corner
        // in the same order as the vertices.
        s.fillFringeEdges = {0, 1, 1, 2, 2, 3, 3, 0};
        // Outward along the diagonals at the corners, one unit on each axis.
        s.fillFringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    }
    return s;
}

ShapeBlobInfo OneShapeBlob(const StyleGroupInfo& group, float xmax, float ymax, int32_t version)
{
    ShapeBlobInfo blob;
    blob.version = version;
    ShapeItemInfo item;
    item.groups.push_back(group);
    blob.items.push_back(item);
    blob.xmax = xmax;
    blob.ymax = ymax;
    ShapeFrameInfo frame;
    // A default object has itemIndex 0, which is the only item here, with drawFlag 1 and an
    // identity matrix.
    frame.objects.push_back(FrameObjectInfo{});
    blob.frames.push_back(frame);
    return blob;
}
// A blob using every part of the format the version has: a bitmap item, then a shape with a
// solid, a gradient, a bitmap fill and an unknown style, a line style, fringes on both meshes and
// two frames.
ShapeBlobInfo RichShapeBlob(int32_t version)
{
    ShapeBlobInfo b;
    b.version = version;
    ShapeItemInfo bitmap;
    bitmap.kind = 2;
    bitmap.id = 7;
    bitmap.imageType = 6;
    bitmap.width = 2;
    bitmap.height = 1;
    // Item writes either the page index or the inline bytes, depending on the version, so only the
    // one in use is set. The eight bytes are four for each of the 2 x 1 pixels.
    if (version >= 8)
        bitmap.pageIndex = 0;
    else
        bitmap.data = {1, 2, 3, 4, 5, 6, 7, 8};
    b.items.push_back(bitmap);

    ShapeItemInfo shape;
    shape.id = 9;
    shape.bounds[2] = 100;
    StyleGroupInfo g;
    ShapeFillInfo solid;
    solid.colour = 0x80402010;
    ShapeFillInfo gradient;
    gradient.type = 2;
    gradient.gradientKind = 1;
    gradient.pageIndex = version >= 8 ? 0 : -1;
    gradient.matrix[0] = 2;
    gradient.matrix[5] = -3;
    gradient.stops = {{0, 0xFF0000FF}, {255, 0xFFFF0000}};
    ShapeFillInfo fillFromBitmap;
    fillFromBitmap.type = 3;
    fillFromBitmap.bitmapKind = 2;
    // Matches the id of the bitmap item above, not its position in the list.
    fillFromBitmap.itemId = 7;
    ShapeFillInfo unknown;
    unknown.type = 9;
    g.fills = {solid, gradient, fillFromBitmap, unknown};
    g.lineColours = {0xFF00FF00};
    SubShapeInfo sub = SquareSubShape(0, 0, 40, 1, true);
    sub.lineStyle = 0;
    sub.edgePairs = {0, 1, 2, 3};
    sub.lineVertices = {0, 0, 5, 0, 5, 5};
    sub.lineTriangles = {0, 1, 2};
    // Set for every version; SubShape leaves line fringes out below version 6 and fill fringes
    // below 5.
    sub.lineFringeEdges = {0, 1};
    sub.lineFringeOffsets = {0, -1, 0, -1};
    g.subShapes = {sub};
    shape.groups = {g};
    b.items.push_back(shape);
    ShapeItemInfo empty;
    empty.kind = 5;
    empty.id = 3;
    b.items.push_back(empty);

    // In stored units of 1/20 pixel: 20 / 20 is 1, 420 / 20 is 21, -40 / 20 is -2 and 260 / 20 is
    // 13.
    b.xmin = 20;
    b.xmax = 420;
    b.ymin = -40;
    b.ymax = 260;
    ShapeFrameInfo f0;
    f0.bounds[1] = 200;
    FrameObjectInfo o;
    // A position in the item list, unlike itemId above: 0 is the bitmap, 1 the shape and 2 the
    // empty record.
    o.itemIndex = 1;
    o.depth = 2;
    o.clipDepth = 5;
    o.multiply[2] = 128;
    o.add[0] = 10;
    o.add[1] = -20;
    o.bounds[0] = 40;
    o.matrix[0] = 2;
    o.matrix[2] = 60;
    o.matrix[4] = 3;
    o.matrix[5] = -80;
    f0.objects = {o};
    ShapeFrameInfo f1;
    // Both entries are copies of o, so clearing drawFlag on the second leaves the first, and the
    // object in f0, as they were.
    f1.objects = {o, o};
    f1.objects[1].drawFlag = 0;
    b.frames = {f0, f1};
    return b;
}

} // namespace kit
