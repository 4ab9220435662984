// Vector sprites: pre-tessellated shapes, bitmaps and a timeline of placed objects, loaded from a
// shape blob of the data file or of a ".zvs" file, and drawn as triangle lists.
#pragma once

#include <cstdint>

struct GLTexture;
class CSprite;

// Stored coordinates are in 1/20 pixel.
constexpr float kVectorUnit = 0.05f;
// Positions one draw of a sub-shape transforms at most (the scratch arrays' size).
constexpr int32_t kVectorScratchVertices = 65536;

enum SWFItemKind
{
    SWF_ITEM_SHAPE = 1,
    SWF_ITEM_BITMAP = 2,
};

enum SWFFillType
{
    SWF_FILL_SOLID = 1,
    SWF_FILL_GRADIENT = 2,
    SWF_FILL_BITMAP = 3,
};

struct SWFGradientStop
{
    int32_t ratio;
    uint32_t colour;
};

struct SWFFillStyle
{
    int32_t type;
    uint32_t colour; // solid
    // gradient
    int32_t gradientKind; // 0 linear, 1 radial
    int32_t pageIndex;    // -1: the gradient's own texture
    int32_t stopCount;
    SWFGradientStop* stops;
    int32_t textureId;
    GLTexture* texture;
    // bitmap
    int32_t bitmapKind; // 0 and 2 repeat, others clamp
    int32_t itemId;
    int32_t itemIndex; // the first earlier item with that id, -1 none
    float matrix[16];  // gradient and bitmap fills, row vectors
};

struct SWFSubShape
{
    int32_t fillStyle, lineStyle; // -1 none
    int32_t fillVertexCount, edgePairCount, fillTriangleCount, lineVertexCount, lineTriangleCount;
    int32_t fillFringeEdgeCount, fillFringeOffsetCount, lineFringeEdgeCount, lineFringeOffsetCount;
    float* fillVertices;       // pairs
    uint16_t* edgePairs;       // pairs
    uint16_t* fillTriangles;   // triples
    float* lineVertices;       // pairs
    uint16_t* lineTriangles;   // triples
    uint16_t* fillFringeEdges; // pairs
    float* fillFringeOffsets;  // pairs
    uint16_t* lineFringeEdges; // pairs
    float* lineFringeOffsets;  // pairs
};

struct SWFStyleGroup
{
    int32_t fillStyleCount, lineStyleCount, subShapeCount;
    SWFFillStyle** fillStyles; // null entries: styles of an unknown type
    uint32_t* lineColours;
    SWFSubShape* subShapes;
};

struct SWFItem
{
    int32_t kind, id;
    // shape
    int32_t styleGroupCount;
    SWFStyleGroup* styleGroups;
    // bitmap
    int32_t textureId;
    GLTexture* texture;
    int32_t pageIndex;
    int32_t width, height;
};

struct SWFFrameObject
{
    int32_t drawFlag;
    int32_t itemIndex;
    int32_t depth;
    int32_t clipDepth;
    int32_t colourMultiply[4];
    int32_t colourAdd[4];
    int32_t fringeColourAdd[4]; // the colour add without red
    float bounds[4];
    float matrix[16];
};

struct SWFFrame
{
    int32_t objectCount;
    float bounds[4];
    SWFFrameObject* objects;
};

struct SWFTimeline
{
    int32_t frameCount;
    float xmin, xmax, ymin, ymax; // pixels
    int32_t maskCount, maskWidth, maskHeight;
    SWFFrame* frames;
};

// The blob's tables block, and the embedded image decoder behind the bitmap items.
bool SWF_CreateBitmapTexture(SWFItem* item, int32_t imageType, int32_t width, int32_t height, int32_t dataLength,
                             int32_t alphaLength, const uint8_t* data, const uint8_t* alpha,
                             const uint8_t* colourTable, int32_t colourTableLength, const uint8_t* tables,
                             int32_t tablesLength);
// RGBA pixels of an embedded image, or null; the caller frees them with MEM_FREE.
uint8_t* SWF_DecodeBitmap(int32_t imageType, int32_t width, int32_t height, int32_t dataLength,
                          int32_t alphaLength, const uint8_t* data, const uint8_t* alpha,
                          const uint8_t* colourTable, int32_t colourTableLength, const uint8_t* tables,
                          int32_t tablesLength, int32_t* outWidth, int32_t* outHeight);
void SWF_CreateGradientTexture(SWFFillStyle* style);
// The texels the gradient texture is made of (256 x 1 or 64 x 64 words), or null for another kind.
uint32_t* SWF_GradientTexels(const SWFFillStyle* style, int32_t* outWidth, int32_t* outHeight);
uint32_t SWF_GradientColour(const SWFFillStyle* style, int32_t position);

// Releases the item table and the timeline with every array and texture they hold.
void SWF_FreeItems(SWFItem** items, int32_t count);
void SWF_FreeTimeline(SWFTimeline* timeline);

// The timeline bounds truncated to whole pixels, as a sprite's box.
void Sprite_VectorBounds(const CSprite* sprite, float* left, float* top, float* right, float* bottom);
// A frame's bounds {left, top, right, bottom}; zeros when the sprite has no such frame.
void Sprite_VectorFrameBounds(const CSprite* sprite, int32_t frame, float out[4]);
