// Vector sprite data: shape blobs of every format version read back, textures of gradients and
// embedded images, run-length masks, the sprite's size and box on both load paths, and damage.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../Graphics_API/Image_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "kit/Kit_GameData.h"
#include "kit/Kit_GameLoad.h"
#include "kit/Kit_VectorShapes.h"
#include "Platform/MemoryManager.h"

namespace
{
using kit::Bytes;

// The sprite holds its items behind an untyped pointer. The cast is valid once a load has
// succeeded.
SWFItem** Items(const CSprite& s)
{
    return static_cast<SWFItem**>(s.vector_shapes);
}

// Null until a load has made the timeline, so callers load first and then read.
const SWFTimeline* Timeline(const CSprite& s)
{
    return static_cast<const SWFTimeline*>(s.vector_frames);
}

// Passes the loader's answer straight on and sets no sprite fields. A test that needs the
// data-file path, a page table or a mask flag sets them before calling.
bool Load(CSprite& s, const Bytes& blob, int32_t ox = 0, int32_t oy = 0)
{
    return s.LoadSWFData(blob.data(), blob.size(), ox, oy);
}

// The tests rely on this blob's layout: item 0 is a bitmap, item 1 the shape with all its meshes
// and fills, item 2 an empty record, and there are two frames. Most tests change one part of it
// and load the result.
kit::ShapeBlobInfo EveryPart(int32_t version)
{
    return kit::RichShapeBlob(version);
}

// Loading a blob can create textures in the global table, so they are released after each test.
class VectorBlobTest : public ::testing::Test
{
  protected:
    void TearDown() override { FreeAllTextures(); }
};

TEST_F(VectorBlobTest, EveryFormatVersionReadsBackFieldForField)
{
    for (int32_t version : {4, 5, 6, 8})
    {
        SCOPED_TRACE("version " + std::to_string(version));
        CSprite s;
        // The data file's page table, which version 8 indexes.
        TexturePageEntry page{};
        TexturePageEntry* pages[1] = {&page};
        // The table has to be in place before the load, because a page index without a table makes
        // the loader refuse the blob.
        if (version >= 8)
        {
            s.page_entries = static_cast<TexturePageEntry**>(MemoryManager_Alloc(sizeof(pages), __FILE__, __LINE__, true));
            memcpy(s.page_entries, pages, sizeof(pages));
            s.num_page_entries = 1;
        }
        s.from_data_file = 1;
        s.type = SPRITE_VECTOR;
        ASSERT_TRUE(Load(s, kit::ShapeBlob(EveryPart(version))));
        ASSERT_EQ(s.vector_shape_count, 3);
        const SWFItem* bitmap = Items(s)[0];
        EXPECT_EQ(bitmap->kind, SWF_ITEM_BITMAP);
        EXPECT_EQ(bitmap->id, 7);
        if (version >= 8)
        {
            EXPECT_EQ(bitmap->pageIndex, 0);
            EXPECT_EQ(bitmap->textureId, -1) << "drawn from its page, not decoded";
        }
        else
        {
            EXPECT_EQ(bitmap->pageIndex, -1);
            EXPECT_TRUE(TextureExists(bitmap->textureId)) << "the 32-bit image became a texture";
            EXPECT_EQ(bitmap->width, 2);
            EXPECT_EQ(bitmap->height, 1);
        }

        const SWFItem* shape = Items(s)[1];
        ASSERT_EQ(shape->kind, SWF_ITEM_SHAPE);
        ASSERT_EQ(shape->styleGroupCount, 1);
        const SWFStyleGroup& g = shape->styleGroups[0];
        ASSERT_EQ(g.fillStyleCount, 4);
        EXPECT_EQ(g.fillStyles[0]->colour, 0x80402010u);
        const SWFFillStyle* gr = g.fillStyles[1];
        EXPECT_EQ(gr->gradientKind, 1);
        EXPECT_EQ(gr->pageIndex, version >= 8 ? 0 : -1);
        // The six stored numbers are spread over a 4 x 4 matrix in row-vector form, which puts the
        // offsets in its last row, at elements 12 and 13.
        EXPECT_EQ(gr->matrix[0], 2.0f);
        EXPECT_EQ(gr->matrix[13], -3.0f) << "m5, the y offset";
        ASSERT_EQ(gr->stopCount, 2);
        EXPECT_EQ(gr->stops[1].ratio, 255);
        EXPECT_EQ(gr->stops[1].colour, 0xFFFF0000u);
        EXPECT_TRUE(TextureExists(gr->textureId)) << "made at load, whatever its page";
        EXPECT_EQ(g.fillStyles[2]->bitmapKind, 2);
        // The loader has turned the item id, 7, into the bitmap's position in the item list.
        EXPECT_EQ(g.fillStyles[2]->itemIndex, 0);
        EXPECT_EQ(g.fillStyles[3], nullptr) << "an unknown type is an absent style";
        ASSERT_EQ(g.lineStyleCount, 1);
        EXPECT_EQ(g.lineColours[0], 0xFF00FF00u);
        ASSERT_EQ(g.subShapeCount, 1);
        const SWFSubShape& sub = g.subShapes[0];
        EXPECT_EQ(sub.fillStyle, 1);
        EXPECT_EQ(sub.lineStyle, 0);
        EXPECT_EQ(sub.fillVertexCount, 4);
        EXPECT_EQ(sub.fillVertices[2], 40.0f);
        EXPECT_EQ(sub.edgePairCount, 2);
        // The arrays are flat while the counts are of pairs, triangles or vertices. Element 3 is
        // the second end of pair 1, and below, element 5 is the last corner of triangle 1.
        EXPECT_EQ(sub.edgePairs[3], 3);
        EXPECT_EQ(sub.fillTriangleCount, 2);
        EXPECT_EQ(sub.fillTriangles[5], 3);
        EXPECT_EQ(sub.lineVertexCount, 3);
        EXPECT_EQ(sub.lineTriangleCount, 1);
        // Version 5 adds the fill fringe, 6 the line fringe; absent counts are 0.
        EXPECT_EQ(sub.fillFringeEdgeCount, version >= 5 ? 4 : 0);
        EXPECT_EQ(sub.fillFringeOffsetCount, version >= 5 ? 4 : 0);
        if (version >= 5)
        {
            // The fourth edge ends at corner 0 again, so the fringe closes around the square.
            EXPECT_EQ(sub.fillFringeEdges[7], 0);
            EXPECT_EQ(sub.fillFringeOffsets[4], 1.0f);
        }
        EXPECT_EQ(sub.lineFringeEdgeCount, version >= 6 ? 1 : 0);
        EXPECT_EQ(sub.lineFringeOffsetCount, version >= 6 ? 2 : 0);
        EXPECT_EQ(Items(s)[2]->kind, 5) << "an empty record";

        const SWFTimeline* t = Timeline(s);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->frameCount, 2);
        // Bounds are converted to pixels at load, 20 units to a pixel.
        EXPECT_FLOAT_EQ(t->xmin, 1.0f);
        EXPECT_FLOAT_EQ(t->xmax, 21.0f);
        EXPECT_FLOAT_EQ(t->ymin, -2.0f);
        EXPECT_FLOAT_EQ(t->ymax, 13.0f);
        EXPECT_FLOAT_EQ(t->frames[0].bounds[1], 10.0f);
        ASSERT_EQ(t->frames[0].objectCount, 1);
        const SWFFrameObject& o = t->frames[0].objects[0];
        EXPECT_EQ(o.itemIndex, 1);
        EXPECT_EQ(o.depth, 2);
        EXPECT_EQ(o.clipDepth, 5);
        EXPECT_EQ(o.colourMultiply[2], 128);
        EXPECT_EQ(o.colourAdd[1], -20);
        EXPECT_EQ(o.fringeColourAdd[0], 0) << "the colour add without its red";
        EXPECT_EQ(o.fringeColourAdd[1], -20);
        EXPECT_FLOAT_EQ(o.bounds[0], 2.0f);
        // The first two rows of the placement as m0..m5, in row-vector form.
        EXPECT_EQ(o.matrix[0], 2.0f);
        EXPECT_EQ(o.matrix[12], 60.0f);
        EXPECT_EQ(o.matrix[5], 3.0f);
        EXPECT_EQ(o.matrix[13], -80.0f);
        EXPECT_EQ(t->frames[1].objects[1].drawFlag, 0);
        // The timeline's frames become the sprite's subimages.
        EXPECT_EQ(s.num_subimages, 2);
        // Locals are destroyed in reverse order, so the page entry goes before the sprite does.
        // Freeing the sprite here releases it while the entry it points to still exists.
        s.Free();
    }
}

TEST_F(VectorBlobTest, ABitmapFillFindsOnlyAnEarlierItemsId)
{
    kit::ShapeBlobInfo b = EveryPart(6);
    // The fill names id 11, which only the item after the shape has.
    kit::ShapeItemInfo& shape = b.items[1];
    shape.groups[0].fills[2].itemId = 11;
    // The empty record behind the shape now has the id, but lookup does not go forward. The load
    // still succeeds: an id that is not found gives index -1 and is not treated as damage.
    b.items[2].id = 11;
    CSprite s;
    ASSERT_TRUE(Load(s, kit::ShapeBlob(b)));
    EXPECT_EQ(Items(s)[1]->styleGroups[0].fillStyles[2]->itemIndex, -1);
    // Two earlier items with one id: the first wins.
    b.items.insert(b.items.begin(), b.items[0]);
    b.items[0].id = 9; // the shape's own id comes after it
    b.items[1].id = 11;
    // After the insert the order is copied bitmap 0, bitmap 1, shape 2, empty record 3. Items 1, 2
    // and 3 now share id 11, and the answer has to be 1, the one that stands before the shape.
    b.items[2].id = 11;
    // The shape has moved from place 1 to place 2, so the frame objects have to follow it.
    for (auto& f : b.frames)
        for (auto& o : f.objects)
            o.itemIndex = 2;
    CSprite t;
    ASSERT_TRUE(Load(t, kit::ShapeBlob(b)));
    EXPECT_EQ(Items(t)[2]->styleGroups[0].fillStyles[2]->itemIndex, 1);
}

TEST_F(VectorBlobTest, GradientTexelsFollowTheStops)
{
    SWFFillStyle f{};
    SWFGradientStop stops[3] = {{64, 0xFF000000}, {128, 0xFFFFFFFF}, {128, 0x00FF0000}};
    // The style borrows this local array. Moving the pointer or changing the count picks which of
    // the three stops a check sees.
    f.stops = stops;
    f.stopCount = 2;
    int32_t w = 0, h = 0;
    uint32_t* linear = SWF_GradientTexels(&f, &w, &h);
    ASSERT_NE(linear, nullptr);
    // One texel for each position from 0 to 255, so in the checks below the index into the ramp is
    // the position itself.
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(linear[0], 0xFF000000u) << "before the first stop";
    EXPECT_EQ(linear[64], 0xFF000000u);
    // e = (96 - 64) * 256 / 64 = 128: each colour channel (0 * 128 >> 8) + (255 * 128 >> 8) = 127,
    // alpha (255 * 128 >> 8) twice, 254.
    EXPECT_EQ(linear[96], 0xFE7F7F7Fu);
    EXPECT_EQ(linear[200], 0xFFFFFFFFu) << "past the last stop";
    // The texels belong to the caller, who gives them back to the memory manager.
    MemoryManager_Free(linear);

    // Equal ratios give e = 0: the colour of the first of the two, no division by zero.
    f.stops = stops + 1;
    f.stopCount = 2;
    EXPECT_EQ(SWF_GradientColour(&f, 128), 0xFFFFFFFFu);
    EXPECT_EQ(SWF_GradientColour(&f, 300), 0x00FF0000u) << "positions clamp to 255, the last stop";
    f.stopCount = 0;
    // Without stops there is no colour to take, and the answer is 0.
    EXPECT_EQ(SWF_GradientColour(&f, 10), 0u);

    f.stops = stops;
    f.stopCount = 2;
    f.gradientKind = 1;
    uint32_t* radial = SWF_GradientTexels(&f, &w, &h);
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    // The centre is texel 31 and not 32, so with 64 columns the right and lower sides reach one
    // texel farther out.
    EXPECT_EQ(radial[31 * 64 + 31], 0xFF000000u) << "the centre is position 0";
    // A corner lies at sqrt(31^2 + 31^2) / 31 * 255 = 360, beyond 255: the last stop.
    EXPECT_EQ(radial[0], 0xFFFFFFFFu);
    EXPECT_EQ(radial[63 * 64 + 63], 0xFFFFFFFFu);
    // Column 47 of the centre row: 16 / 31 * 255 = 131.6, position 131, past the last stop too.
    EXPECT_EQ(radial[31 * 64 + 47], 0xFFFFFFFFu);
    // Column 39: 8 / 31 * 255 = 65.8 gives 65, e = 4: channels 255 * 4 >> 8 = 3, alpha 251 + 3.
    EXPECT_EQ(radial[31 * 64 + 39], 0xFE030303u);
    MemoryManager_Free(radial);
    f.gradientKind = 2;
    // Kinds other than linear (0) and radial (1) are not guessed at: this one yields no image, and
    // there is nothing to free.
    EXPECT_EQ(SWF_GradientTexels(&f, &w, &h), nullptr);
}

TEST_F(VectorBlobTest, RunLengthMasksFillTheirMaskAndStopAtItsEnd)
{
    kit::ShapeBlobInfo b = EveryPart(8);
    // The richest blob is turned into an older version. Version 6 carries its images itself, so
    // the page indices go and the 2 x 1 bitmap gets 8 bytes of its own, four for each pixel.
    b.version = 6;
    b.items[0].pageIndex = -1;
    b.items[0].data = Bytes(8, 9);
    b.items[1].groups[0].fills[1].pageIndex = -1;
    b.maskWidth = 5;
    b.maskHeight = 2;
    // 3 zeros, 4 ones, then a run of 128 ones cut at the mask's end.
    b.masks = {{0x02, 0x83, 0xFF}, {0x89}};
    CSprite s;
    ASSERT_TRUE(Load(s, kit::ShapeBlob(b)));
    ASSERT_EQ(s.num_masks, 2);
    EXPECT_TRUE(s.masks_ready);
    EXPECT_EQ(s.use_mask, 1) << "the run-time path sets it with masks";
    EXPECT_EQ(s.width, 5);
    EXPECT_EQ(s.height, 2);
    // Masks are stored unpacked, one byte for each pixel, 5 x 2 = 10 here. The top bit of a packed
    // byte is the value and the low seven bits are the length less one: 0x02 is 3 zeros, 0x83 is 4
    // ones, and of the 128 ones in 0xFF the last 3 places are filled.
    const std::vector<uint8_t> first(s.masks[0].bytes, s.masks[0].bytes + 10);
    EXPECT_EQ(first, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
    const std::vector<uint8_t> second(s.masks[1].bytes, s.masks[1].bytes + 10);
    // 0x89 has the top bit set and 9 in the low bits, so it is a run of ten ones, exactly this
    // mask's size.
    EXPECT_EQ(second, std::vector<uint8_t>(10, 1));
}

// One load, described by the path it takes, the sprite's state before it and the fields expected
// after it.
struct SizeCase
{
    const char* what;
    bool fromDataFile;
    uint8_t useMask; // before the load: the record's collision kind
    bool masks;
    int32_t width, height;
    // The box that is expected afterwards, which is either the timeline's or the one the sprite
    // had before.
    float left, top, right, bottom;
    int32_t xoffset, yoffset, cullRadius;
    uint8_t useMaskAfter;
};

TEST_F(VectorBlobTest, SizeBoxOriginAndCullRadiusOnBothPaths)
{
    // Timeline bounds 1 .. 21 by -2 .. 13 pixels; origin argument (4, 3).
    const SizeCase cases[] = {
        // The run-time path takes the timeline's truncated bounds and the given origin; without
        // masks the size is x max by y max (not max minus min) and use_mask is cleared.
        {"run time, no masks", false, 1, false, 21, 13, 1, -2, 21, 13, 4, 3, 19, 0},
        {"run time, masks", false, 0, true, 5, 2, 1, -2, 21, 13, 4, 3, 19, 1},
        // A record without precise collision keeps its box and origin.
        {"data file, no precise collision", true, 0, false, 21, 13, 100, 101, 102, 103, 7, 8, 134, 0},
        {"data file, precise collision", true, 1, true, 5, 2, 1, -2, 21, 13, 4, 3, 19, 1},
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::ShapeBlobInfo b = EveryPart(6);
        if (c.masks)
        {
            b.maskWidth = 5;
            b.maskHeight = 2;
            // Ten ones, which fill the 5 x 2 mask exactly.
            b.masks = {{0x89}};
        }
        CSprite s;
        s.from_data_file = c.fromDataFile;
        s.use_mask = c.useMask;
        // None of these values occur in the timeline, so a field that was kept can be told from
        // one that was replaced. The same goes for the origin, 7 and 8 against the argument's 4
        // and 3.
        s.bbox_left = 100, s.bbox_top = 101, s.bbox_right = 102, s.bbox_bottom = 103;
        s.xoffset = 7, s.yoffset = 8;
        // Neither value is what the run-time path sets, so the checks at the end show that it
        // writes both fields and that the data-file path leaves them alone.
        s.bbox_mode = 2;
        s.preload = 0;
        ASSERT_TRUE(Load(s, kit::ShapeBlob(b), 4, 3));
        EXPECT_EQ(s.width, c.width);
        // With masks the size comes from the mask, 5 by 2, although the timeline is larger.
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.bbox_left, c.left);
        EXPECT_EQ(s.bbox_top, c.top);
        EXPECT_EQ(s.bbox_right, c.right);
        EXPECT_EQ(s.bbox_bottom, c.bottom);
        EXPECT_EQ(s.xoffset, c.xoffset);
        EXPECT_EQ(s.yoffset, c.yoffset);
        // The farthest corner, truncated: (21 - 4, 13 - 3) is 19.7; (102 - 7, 103 - 8) is 134.4.
        EXPECT_EQ(s.cull_radius, c.cullRadius);
        EXPECT_EQ(s.use_mask, c.useMaskAfter);
        EXPECT_EQ(s.transparent, 1);
        EXPECT_EQ(s.bbox_mode, c.fromDataFile ? 2 : 0);
        EXPECT_EQ(s.preload, c.fromDataFile ? 0 : 1);
    }
}

// ---- Damage: every count and index that drawing uses is checked ----

struct DamageCase
{
    const char* what;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it.
    void (*damage)(kit::ShapeBlobInfo&);
};

TEST_F(VectorBlobTest, CountsAndIndicesPastTheirArraysRefuseTheBlob)
{
    // Several cases use the first value past the end, to catch a comparison that is off by one:
    // index 4 for four fill vertices, 3 for three line vertices, item 3 of three. The huge counts
    // aim at size arithmetic: 0x40000000 triangles at three words each are 0x300000000 bytes,
    // whose low 32 bits are 0, so a size worked out in 32 bits would look as if it fitted.
    const DamageCase cases[] = {
        {"a triangle index at the vertex count",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].fillTriangles[2] = 4; }},
        {"an edge pair index past the vertices",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].edgePairs[0] = 70000; }},
        {"a line triangle past the line vertices",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].lineTriangles[0] = 3; }},
        {"a fill fringe edge past its offsets",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].fillFringeOffsets.resize(4); }},
        {"a line fringe edge past the line vertices",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].lineFringeEdges[1] = 3; }},
        {"a fill style index past the styles",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].fillStyle = 4; }},
        {"a line style index past the styles",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].lineStyle = 1; }},
        {"a frame object's item index at the item count",
         [](kit::ShapeBlobInfo& b) { b.frames[1].objects[1].itemIndex = 3; }},
        {"a negative item index", [](kit::ShapeBlobInfo& b) { b.frames[0].objects[0].itemIndex = -1; }},
        {"a fill vertex count of 2^31 - 1",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].fillVertexCountWord = 0x7FFFFFFF; }},
        {"a fill vertex count of 2^32 - 1",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].fillVertexCountWord = 0xFFFFFFFF; }},
        {"a triangle count one past its bytes",
         [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].subShapes[0].fillTriangleCountWord = 0x40000000; }},
        {"a gradient page with no page table", [](kit::ShapeBlobInfo& b) { b.items[1].groups[0].fills[1].pageIndex = 0; }},
        {"a bitmap page with no page table", [](kit::ShapeBlobInfo& b) { b.items[0].pageIndex = 0; }},
        {"a mask too large to make", [](kit::ShapeBlobInfo& b) {
             // 100000 x 100000 is 10^10 bytes, more than a 32-bit size can hold.
             b.maskWidth = 100000;
             b.maskHeight = 100000;
             b.masks = {{0x01}};
         }},
        {"a negative mask width", [](kit::ShapeBlobInfo& b) {
             b.maskWidth = -1;
             b.masks = {{0x01}};
         }},
    };
    for (const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        kit::ShapeBlobInfo b = EveryPart(8);
        // The sprites in this loop have no page table, so the page indices must go or the
        // undamaged blob would be refused as well.
        b.items[0].pageIndex = -1;
        b.items[1].groups[0].fills[1].pageIndex = -1;
        CSprite good;
        // The same blob loads before the damage is done, so the refusal below can have no other
        // cause.
        ASSERT_TRUE(Load(good, kit::ShapeBlob(b))) << "undamaged";
        c.damage(b);
        CSprite s;
        EXPECT_FALSE(Load(s, kit::ShapeBlob(b)));
    }
    // Every cut of the blob is refused, never read past.
    kit::ShapeBlobInfo b = EveryPart(6);
    const Bytes whole = kit::ShapeBlob(b);
    // Stops short of the full size, because the whole blob is good and would load.
    for (size_t cut = 0; cut < whole.size(); cut += 4)
    {
        // A copy of exactly this size, so that a read past the cut leaves the allocation, where a
        // memory checker can notice it.
        const Bytes part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        CSprite s;
        EXPECT_FALSE(s.LoadSWFData(part.data(), part.size(), 0, 0)) << "cut at " << cut;
    }
    CSprite none;
    // No data at all is refused like any other cut.
    EXPECT_FALSE(none.LoadSWFData(nullptr, 0, 0, 0));
}

// ---- Embedded images ----

struct Decoded
{
    // Empty when the decoder gave no image; the tests for refused input check just that.
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
};

Decoded Decode(int32_t type, int32_t w, int32_t h, const Bytes& data, const Bytes& alpha = {},
               const Bytes& table = {}, const Bytes& tables = {})
{
    Decoded d;
    // An empty tables block is passed as a null pointer, which is how a caller says that there is
    // none. The width and height going in matter for the pixel formats; for the compressed files
    // the tests pass 0 and take the size from what comes back.
    uint8_t* p = SWF_DecodeBitmap(type, w, h, int32_t(data.size()), int32_t(alpha.size()), data.data(), alpha.data(),
                                  table.data(), int32_t(table.size()), tables.empty() ? nullptr : tables.data(),
                                  int32_t(tables.size()), &d.w, &d.h);
    if (p == nullptr) return d;
    // The returned size decides how much is copied, four bytes for each pixel. The buffer is the
    // caller's and is freed right after.
    d.rgba.assign(p, p + size_t(d.w) * size_t(d.h) * 4);
    MemoryManager_Free(p);
    return d;
}

// JPEG loses detail, so the result cannot be compared with the source picture. Decoding the same
// bytes directly with ReadJPEG gives pixels that must match exactly.
Decoded Reference(const Bytes& jpeg)
{
    Decoded d;
    int w = 0, h = 0;
    uint8_t* p = ReadJPEG(jpeg.data(), int(jpeg.size()), &w, &h);
    if (p == nullptr) return d;
    d.w = w;
    d.h = h;
    d.rgba.assign(p, p + size_t(w) * size_t(h) * 4);
    MemoryManager_Free(p);
    return d;
}

std::vector<uint8_t> Picture(int w, int h)
{
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // At 8 x 6 the largest values are 140 here and 150 for green, so nothing wraps around
            // in a byte.
            p[0] = uint8_t(x * 20);
            p[1] = uint8_t(y * 30);
            p[2] = uint8_t(128);
            // Alpha is either full or none, split down the middle of an 8-pixel row.
            p[3] = uint8_t(x < 4 ? 255 : 0);
        }
    return rgba;
}

TEST(VectorImages, EveryImageTypeDecodes)
{
    imagetest::ScratchDir dir;
    imagetest::WriteNetpbm(dir / "in.ppm", Picture(8, 6), 8, 6, 3);
    bool ok = false;
    // The path operator binds tighter than the pluses, so the quotes close around the whole file
    // name. The cjpeg tool has to be installed: the test fails without it and does not skip.
    const Bytes jpeg = imagetest::RunCommand("cjpeg -quality 90 '" + dir / "in.ppm" + "'", &ok);
    ASSERT_TRUE(ok && jpeg.size() > 4) << "cjpeg";
    const Decoded want = Reference(jpeg);
    ASSERT_EQ(want.w, 8);

    // Types 1, and 0 with its tables block in front: the split JPEG joined again.
    EXPECT_EQ(Decode(1, 0, 0, jpeg).rgba, want.rgba);
    // Starts after the two-byte start marker and walks from segment to segment. A length is stored
    // high byte first and counts its own two bytes but not the marker: length bytes 00 43 mean 67,
    // so the step is 69. The walk stops at the baseline frame header, FF C0.
    size_t sof = 2;
    while (sof + 4 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0))
        sof += 2 + (size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]);
    ASSERT_LT(sof + 4, jpeg.size());
    // The first part keeps the start marker and the tables, the second begins at the frame header,
    // so the two joined are the original file byte for byte.
    const Bytes tables(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(sof));
    const Bytes rest(jpeg.begin() + std::ptrdiff_t(sof), jpeg.end());
    EXPECT_EQ(Decode(0, 0, 0, rest, {}, {}, tables).rgba, want.rgba);
    EXPECT_EQ(Decode(0, 0, 0, jpeg).rgba, want.rgba) << "no tables block: as type 1";

    // Type 2: the zlib alpha plane, for as many pixels as it inflates to and never past the image.
    for (size_t planeSize : {size_t(20), size_t(48), size_t(5000)})
    {
        SCOPED_TRACE("alpha plane of " + std::to_string(planeSize));
        Bytes plane(planeSize);
        for (size_t i = 0; i < planeSize; ++i)
            plane[i] = uint8_t(i * 5 + 1);
        uLongf packedSize = compressBound(uLong(planeSize));
        Bytes packed(packedSize);
        ASSERT_EQ(compress(packed.data(), &packedSize, plane.data(), uLong(planeSize)), Z_OK);
        // The buffer was made for the worst case; compress has set the real size, and the unused
        // tail must not be passed on as data.
        packed.resize(packedSize);
        const Decoded d = Decode(2, 0, 0, jpeg, packed);
        ASSERT_EQ(d.rgba.size(), want.rgba.size());
        for (size_t i = 0; i < 48; ++i)
        {
            // Pixels that the plane does not reach keep the JPEG's full alpha.
            EXPECT_EQ(d.rgba[i * 4 + 3], i < planeSize ? plane[i] : 255) << i;
            // Red is the same as without the plane, so the colours are not multiplied by alpha.
            EXPECT_EQ(d.rgba[i * 4], want.rgba[i * 4]) << i;
        }
    }

    // Types 3 and 4 through ImageMagick.
    imagetest::WriteNetpbm(dir / "in.pam", Picture(8, 6), 8, 6, 4);
    imagetest::RunCommand(imagetest::Convert() + " '" + dir / "in.pam" + "' '" + dir / "x.png" + "'", &ok);
    ASSERT_TRUE(ok) << "convert to PNG";
    const Decoded png = Decode(3, 0, 0, imagetest::ReadFile(dir / "x.png"));
    // PNG loses nothing, so the picture must come back exactly, including the colours under an
    // alpha of 0.
    EXPECT_EQ(png.rgba, Picture(8, 6));
    imagetest::RunCommand(imagetest::Convert() + " '" + dir / "in.pam" + "' '" + dir / "x.gif" + "'", &ok);
    ASSERT_TRUE(ok) << "convert to GIF";
    const Decoded gif = Decode(4, 0, 0, imagetest::ReadFile(dir / "x.gif"));
    // A GIF stores palette colours, so just its size is checked here.
    EXPECT_EQ(gif.w, 8);
    EXPECT_EQ(gif.h, 6);
}

TEST(VectorImages, IndexedAndRawPixelsStayInsideTheirData)
{
    // 3 x 2 indexed, rows padded to 4 bytes; index 2 is past the two-colour table.
    const Bytes table = {10, 20, 30, 255, 40, 50, 60, 128};
    // The 99s are row padding. Read as pixels they would shift the second row.
    const Bytes indexed = {0, 1, 2, 99, 1, 0, 1, 99};
    for (int32_t type : {5, 8})
    {
        SCOPED_TRACE(type);
        const Decoded d = Decode(type, 3, 2, indexed, {}, table);
        ASSERT_EQ(d.w, 3);
        ASSERT_EQ(d.h, 2);
        // An index past the table gives a transparent black pixel and is not looked up.
        EXPECT_EQ(d.rgba, (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 128, 0, 0, 0, 0,  //
                                                40, 50, 60, 128, 10, 20, 30, 255, 40, 50, 60, 128}));
        // Two padded rows need 8 bytes, and there are 7.
        EXPECT_TRUE(Decode(type, 3, 2, Bytes(7, 0), {}, table).rgba.empty()) << "rows shorter than the image";
    }
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int32_t type : {6, 7, 9})
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(Decode(type, 2, 2, raw).rgba, raw);
        // 2 x 3 pixels need 24 bytes and there are 16, so the image is refused as a whole and not
        // filled in part.
        EXPECT_TRUE(Decode(type, 2, 3, raw).rgba.empty()) << "fewer colours than pixels: no texture";
        EXPECT_TRUE(Decode(type, -2, 2, raw).rgba.empty());
    }
    EXPECT_TRUE(Decode(10, 2, 2, raw).rgba.empty()) << "types above 9 have no image";
    EXPECT_TRUE(Decode(1, 0, 0, Bytes{0xFF, 0xD8, 0xFF, 0}).rgba.empty()) << "a broken JPEG";
}

// ---- Loading from the data file and from ".zvs" files ----

class VectorSpriteLoadTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        if (!m_path.empty()) std::filesystem::remove(m_path);
        Sprite_Free();
        GameData_Free();
    }

    GameDataResult LoadGame(kit::GameSetup setup)
    {
        // The image is kept in a member, so its bytes last as long as the loaded game does. The
        // setup is taken by value, which lets a test change its own copy and load again.
        m_image = kit::BuildGame(std::move(setup));
        return kit::LoadGameQuietly(m_image);
    }

    // A ".zvs" file of these bytes in the game's save area, named after this process.
    std::string SaveFile(const Bytes& bytes, const char* suffix = ".zvs")
    {
        const std::string name = "shape_" + std::to_string(getpid()) + suffix;
        char path[kLoadSavePathMax];
        EXPECT_EQ(0, LoadSave_SavePath(path, name.c_str()));
        m_path = path;
        // The save area need not exist yet when the first file is written.
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
        EXPECT_TRUE(kit::WriteFile(m_path, bytes));
        // Returns the bare name, not the path, because Sprite_Add finds the file in the save area
        // itself.
        return name;
    }

    kit::Bytes m_image;
    std::string m_path;
};

TEST_F(VectorSpriteLoadTest, AVectorRecordLoadsItsPagesAndShapes)
{
    kit::GameSetup setup;
    setup.general.majorVersion = 2;
    kit::TexturePageInfo page;
    page.x = 3;
    page.w = page.h = page.cropWidth = page.cropHeight = page.originalWidth = page.originalHeight = 8;
    setup.texturePages = {page, page};
    kit::SpriteInfo s;
    s.name = "spr_vector";
    s.kind = 1;
    s.recordVersion = 3;
    s.collisionKind = 0;
    s.xorig = 2;
    s.yorig = 1;
    s.bboxLeft = 3, s.bboxTop = 4, s.bboxRight = 5, s.bboxBottom = 6;
    // The first entry uses texture page 1. The -1 stands for an entry that is absent and must come
    // back as a null pointer.
    s.vectorPages = {1, -1};
    s.nineSlice = true;
    s.sliceLeft = 2;
    s.shapeBlob = kit::ShapeBlob(EveryPart(8));
    // A plain sprite behind the vector one shows that reading goes on at the right place after the
    // vector record.
    kit::SpriteInfo after;
    after.name = "spr_after";
    after.frames = {0};
    setup.sprites = {s, after};
    ASSERT_EQ(GameDataResult::Ok, LoadGame(setup));
    CSprite* v = Sprite_Data(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, SPRITE_VECTOR);
    EXPECT_EQ(v->from_data_file, 1);
    EXPECT_EQ(v->num_subimages, 2);
    ASSERT_EQ(v->num_page_entries, 2);
    ASSERT_NE(v->page_entries[0], nullptr);
    EXPECT_EQ(v->page_entries[0]->x, 3);
    EXPECT_EQ(v->page_entries[1], nullptr) << "a zero offset";
    EXPECT_EQ(v->vector_shape_count, 3);
    EXPECT_EQ(v->bbox_left, 3.0f) << "no precise collision: the record's box stays";
    EXPECT_EQ(v->xoffset, 2);
    ASSERT_NE(v->nineslice, nullptr) << "the record's blocks after the body are still read";
    EXPECT_EQ(v->nineslice->left, 2);
    EXPECT_EQ(v->GetTexture(0), -1);
    EXPECT_EQ(v->PageEntry(1), nullptr) << "the page table is not one entry per frame";
    // The rectangle is allocated for the caller, who frees it below.
    float* rect = v->GetFrameRect(0);
    EXPECT_FLOAT_EQ(rect[1], 0.0f);
    EXPECT_FLOAT_EQ(rect[2], 10.0f) << "frame 0's x max of 200 units";
    MemoryManager_Free(rect);
    // The box has kept the record's values so far. In this mode ComputeBBox replaces them with the
    // timeline's, 3 becoming 1 on the left.
    v->bbox_mode = 0;
    v->ComputeBBox();
    EXPECT_EQ(v->bbox_left, 1.0f) << "the timeline's bounds, truncated";
    EXPECT_EQ(v->bbox_bottom, 13.0f);
    EXPECT_EQ(Sprite_Data(1)->num_subimages, 1) << "the next record reads as before";

    // A damaged blob refuses the file, naming the chunk.
    kit::ShapeBlobInfo bad = EveryPart(8);
    // The blob has three items, so index 9 points past them.
    bad.frames[0].objects[0].itemIndex = 9;
    setup.sprites[0].shapeBlob = kit::ShapeBlob(bad);
    // The first game is released before the next load, and the sprite pointer taken above must not
    // be used after this.
    Sprite_Free();
    GameData_Free();
    EXPECT_EQ(GameDataResult::Refused, LoadGame(setup));
}

TEST_F(VectorSpriteLoadTest, SpriteAddLoadsAVectorFileOrAnswersMinusOne)
{
    kit::GameSetup setup;
    ASSERT_EQ(GameDataResult::Ok, LoadGame(setup));
    kit::ShapeBlobInfo b = EveryPart(6);
    const std::string name = SaveFile(kit::ShapeBlob(b), ".ZVS");
    const int32_t index = Sprite_Add(name.c_str(), 1, false, false, false, true, 4, 3);
    ASSERT_GE(index, 0) << "an upper-case extension is still a vector file";
    CSprite* s = Sprite_Data(index);
    EXPECT_EQ(s->type, SPRITE_VECTOR);
    EXPECT_EQ(s->from_data_file, 0);
    EXPECT_EQ(s->num_subimages, 2);
    EXPECT_EQ(s->xoffset, 4);
    EXPECT_EQ(s->width, 21);

    // Three items make 3 the first index that is not valid.
    b.frames[0].objects[0].itemIndex = 3;
    const std::string bad = SaveFile(kit::ShapeBlob(b));
    // Taken before the failing call, so that the count afterwards shows whether its slot was given
    // back.
    const int32_t count = Sprite_Count();
    EXPECT_EQ(-1, Sprite_Add(bad.c_str(), 1, false, false, false, true, 0, 0));
    EXPECT_EQ(Sprite_Count(), count) << "no slot is left behind";
}
TEST_F(VectorSpriteLoadTest, DamagedVectorFilesThroughSpriteAddAnswerOrRefuse)
{
    kit::GameSetup setup;
    ASSERT_EQ(GameDataResult::Ok, LoadGame(setup));
    const Bytes whole = kit::ShapeBlob(EveryPart(6));
    // All the damaged copies are made first and tried afterwards. The cuts begin with an empty
    // file and go up 12 bytes at a time; the last one lacks a single byte.
    std::vector<Bytes> copies;
    // Cuts at every word, and at odd places near the end.
    for (size_t cut = 0; cut < whole.size(); cut += 12)
        copies.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
    copies.emplace_back(whole.begin(), whole.end() - 1);
    // Flipped bytes, one word at a time across the whole file.
    uint32_t state = 20261228u;
    for (size_t at = 0; at + 4 <= whole.size(); at += 4)
    {
        Bytes b = whole;
        // A congruential generator with a fixed start, so every run makes the same copies and a
        // failing copy number can be tried again. The top two bits choose the byte within the word
        // and three lower ones the bit, because the high bits of such a generator vary best.
        state = state * 1664525u + 1013904223u;
        b[at + (state >> 30)] ^= uint8_t(1u << ((state >> 24) & 7));
        copies.push_back(b);
    }
    // Counts and indices at the edges of their ranges, written over every word in turn.
    for (uint32_t edge : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x10000u})
        for (size_t at = 0; at + 4 <= whole.size(); at += 16)
        {
            Bytes b = whole;
            // The first two values are the ends of the signed 32-bit range, the third is -1 when
            // read as signed, and 0x10000 is the first number that needs more than 16 bits.
            memcpy(&b[at], &edge, 4);
            copies.push_back(b);
        }
    int loaded = 0;
    for (size_t i = 0; i < copies.size(); ++i)
    {
        // The name is the same on every turn, so each copy overwrites the one before.
        const std::string name = SaveFile(copies[i]);
        const int32_t count = Sprite_Count();
        const int32_t index = Sprite_Add(name.c_str(), 1, false, false, false, true, 0, 0);
        if (index < 0)
        {
            EXPECT_EQ(Sprite_Count(), count) << "copy " << i;
            continue;
        }
        ++loaded;
        CSprite* s = Sprite_Data(index);
        // A blob that was accepted must also be usable, so the box and the frame rectangles are
        // worked out from whatever values got through.
        s->ComputeBBox();
        // At most four frames, since an altered blob may hold more than are worth visiting.
        for (int32_t f = 0; f < s->num_subimages && f < 4; ++f)
            MemoryManager_Free(s->GetFrameRect(f));
        // Gives the slot back before the next copy is tried.
        Sprite_Delete(index);
    }
    // If nothing loaded, the calls on accepted sprites above would never have run.
    EXPECT_GT(loaded, 0) << "some flips land in values no check refuses";
}

// The vector fuzz target's seeds: LOOMCRAFT_FUZZ_SEEDS=<dir> writes them into <dir>/VectorShape.
TEST(VectorSeeds, WritesTheShapeBlobsAsSeedsOnRequest)
{
    const char* dir = getenv("LOOMCRAFT_FUZZ_SEEDS");
    // In an ordinary run the variable is not set, and the test is skipped without writing
    // anything.
    if (dir == nullptr) GTEST_SKIP() << "set LOOMCRAFT_FUZZ_SEEDS to write them";
    std::filesystem::create_directories(std::string(dir) + "/VectorShape");
    for (int32_t version : {4, 5, 6, 8})
    {
        kit::ShapeBlobInfo b = EveryPart(version);
        b.maskWidth = 21;
        b.maskHeight = 13;
        // Runs of 128 zeros, 128 ones and 4 ones make 260 of the mask's 21 x 13 = 273 bytes, so
        // the packed data ends before the mask is full.
        b.masks = {{0x7F, 0xFF, 0x83}};
        EXPECT_TRUE(kit::WriteVectorFile(std::string(dir) + "/VectorShape/rich-" + std::to_string(version) + ".zvs", b));
    }
}
} // namespace
