// Shape blobs of vector sprites, as the data file's vector body and ".zvs" files hold them, in
// format versions 4 (no version word), 5, 6 and 8. Coordinates are in stored units (1/20 pixel).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kit
{
using Bytes = std::vector<uint8_t>;

struct ShapeFillInfo
{
    int32_t type = 1; // 1 solid, 2 gradient, 3 bitmap, anything else an absent style
    uint32_t colour = 0xFFFFFFFF; // solid: byte 0 red .. byte 3 alpha
    int32_t gradientKind = 0;     // 0 linear, 1 radial
    int32_t pageIndex = -1;       // version 8 and above
    float matrix[6] = {1, 0, 0, 0, 1, 0};
    std::vector<std::pair<int32_t, uint32_t>> stops; // ratio, colour
    int32_t bitmapKind = 0;
    int32_t itemId = 0;
};

// Index arrays are flat: pairs or triples one after another. The counts written are the arrays'
// own unless an override (>= 0) is given.
struct SubShapeInfo
{
    int32_t fillStyle = 0, lineStyle = -1;
    std::vector<float> fillVertices;     // x, y pairs
    std::vector<uint32_t> edgePairs;     // pairs
    std::vector<uint32_t> fillTriangles; // triples
    std::vector<float> lineVertices;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillFringeEdges;
    std::vector<float> fillFringeOffsets;
    std::vector<uint32_t> lineFringeEdges;
    std::vector<float> lineFringeOffsets;
    int64_t fillVertexCountWord = -1;
    int64_t fillTriangleCountWord = -1;
};

struct StyleGroupInfo
{
    std::vector<ShapeFillInfo> fills;
    std::vector<uint32_t> lineColours;
    std::vector<SubShapeInfo> subShapes;
};

struct ShapeItemInfo
{
    int32_t kind = 1; // 1 shape, 2 bitmap, anything else an empty record
    int32_t id = 0;
    float bounds[4] = {0, 0, 0, 0};
    std::vector<StyleGroupInfo> groups;
    // bitmap
    int32_t imageType = 1;
    int32_t width = 0, height = 0;
    int32_t pageIndex = -1; // version 8 and above
    Bytes data, alpha, colourTable; // below version 8
};

struct FrameObjectInfo
{
    int32_t drawFlag = 1, itemIndex = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};
    int32_t add[4] = {0, 0, 0, 0};
    float bounds[4] = {0, 0, 0, 0};
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct ShapeFrameInfo
{
    float bounds[4] = {0, 0, 0, 0};
    std::vector<FrameObjectInfo> objects;
};

struct ShapeBlobInfo
{
    int32_t version = 8; // 4 writes a leading word with the top bit clear and no version word
    Bytes tables;        // the JPEG tables block
    std::vector<ShapeItemInfo> items;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    std::vector<ShapeFrameInfo> frames;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<Bytes> masks; // run-length blocks
};

Bytes ShapeBlob(const ShapeBlobInfo& blob);
bool WriteVectorFile(const std::string& path, const ShapeBlobInfo& blob);

// A square of side size (stored units) at (x, y) as two triangles, with a fringe on its four
// edges whose offsets point outward by one unit.
SubShapeInfo SquareSubShape(float x, float y, float size, int32_t fillStyle, bool fringe);
// One shape item of one style group, and a one-frame blob placing it once.
ShapeBlobInfo OneShapeBlob(const StyleGroupInfo& group, float xmax, float ymax, int32_t version = 8);
// A blob using every part of the format its version has: a bitmap item (id 7; inline 2 x 1 pixels
// below version 8, page 0 from 8), a shape (id 9) with a solid, a radial gradient (page 0 from
// version 8), a bitmap fill of item 7 and an unknown style, a line style, fringes on both meshes,
// an empty record, and two frames placing the shape. Bounds 1 .. 21 by -2 .. 13 pixels.
ShapeBlobInfo RichShapeBlob(int32_t version);
} // namespace kit
