// CSprite: an image of one or more frames with an origin, a collision box, collision masks and a
// playback speed. Bitmap sprites draw texture-page regions of the data file or textures made at
// run time from their frame bitmaps.
#pragma once

#include <cstdint>

class CBitmap32;
class CInstance;
class CSequence;
class CNineSliceData;
class CSkeletonSprite;
class Sprite_GCProxy;
class TBitmap;
class IBitmapLoader;
class IBitmap;
struct TexturePageEntry;
struct SWFFrameObject;

struct SpriteMask
{
    int32_t size;   // width x height
    uint8_t* bytes; // one byte per pixel, rows from the top, 1 where the pixel collides
};

// Shapes of built collision masks; rectangle, ellipse and diamond fill the collision box.
enum MaskShape
{
    MASK_PRECISE = 0,
    MASK_RECTANGLE = 1,
    MASK_ELLIPSE = 2,
    MASK_DIAMOND = 3,
};

enum SpriteKind
{
    SPRITE_BITMAP = 0,
    SPRITE_VECTOR = 1,
    SPRITE_SKELETON = 2,
};

class CSprite
{
  public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    void Free();
    void ComputeBBox();
    void SetBBoxMode(int32_t mode);
    void SetManualBBox(const float box[4]);
    void CreateTextures();
    void CreatePageEntries();
    void FreeTextures();
    bool ReadBackFrames();
    // The wrapped frame's page entry (its address) when the sprite has page entries, else its
    // texture id; -1 for vector sprites and sprites without frames.
    int64_t GetTexture(int32_t frame) const;
    // A new 32-bit copy of the frame's bitmap, or null. The caller deletes it.
    TBitmap* GetFrameBitmap(int32_t frame) const;
    // A new block of four floats (left, top, right, bottom) the caller frees.
    float* GetFrameRect(int32_t frame) const;
    // Sets or clears the settings, keeping the proxy in step (the collector owns both while it runs).
    void SetNineSlice(CNineSliceData* data);
    // The nine-slice settings if they are enabled, else null.
    CNineSliceData* EnabledNineSlice() const;
    void FreeVectorData();

    // Vector sprites. A shape blob of size bytes; false when it is null or damaged (counts,
    // indices or pages past their arrays), leaving vector data for FreeVectorData.
    bool LoadSWFData(const uint8_t* blob, uint64_t size, int32_t xorig, int32_t yorig);
    // A ".zvs" file from the save area or the bundle; on success the sprite becomes a vector sprite.
    bool LoadSWFFile(const char* path, int32_t xorig, int32_t yorig);
    void LoadSWFMasks(const uint8_t* const* runs, const int32_t* lengths, int32_t count);
    void DrawVector(int32_t frame, uint32_t colour, float xorig, float yorig, float x, float y, float xscale,
                    float yscale, float angle, float alpha);
    void DrawVectorTiled(int32_t frame, bool htiled, bool vtiled, uint32_t colour, float x, float y, float xscale,
                         float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                         float alpha);
    void DrawSWFObject(const SWFFrameObject* object, const float* spriteMatrix, const float* gradientSquare,
                       const int32_t tint[4], const int32_t fringeTint[4], bool antialias);

    // Reads a "SPRT" record; base and end bound the data file image. False when something the
    // record points at does not lie inside the image.
    bool LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end);

    // Frames from image files and decoded pixels: a horizontal strip of n frames.
    bool LoadFromFile(const char* path, int32_t n, bool precise, bool transparent, bool smooth, int32_t xorig,
                      int32_t yorig, bool keepAlpha);
    bool LoadFromPNG(const uint8_t* data, int32_t size, int32_t n, bool precise, bool transparent,
                     bool smooth, int32_t xorig, int32_t yorig, bool keepAlpha);
    bool LoadFromGIF(const uint8_t* data, int32_t size, int32_t n, bool precise, bool transparent,
                     bool smooth, int32_t xorig, int32_t yorig, bool keepAlpha);
    bool LoadFromJPEG(const uint8_t* data, int32_t size, int32_t n, bool precise, bool transparent,
                      bool smooth, int32_t xorig, int32_t yorig, bool keepAlpha);
    bool LoadFromPixels(const uint8_t* rgba, int32_t w, int32_t h, int32_t n, bool precise, bool transparent,
                        bool smooth, int32_t xorig, int32_t yorig, bool keepAlpha);
    void LoadStrip(IBitmapLoader* loader, bool transparent, bool smooth, int32_t n, bool keepAlpha);
    // Collision masks. A frame n uses mask n modulo num_masks, taken positive.
    // Unpacks the stored masks of a data-file sprite on first use.
    void GetMask();
    // One mask per frame from frame alpha, for run-time frames.
    void BuildBitmapMasks();
    // Masks of a shape over a box; tolerance is the alpha limit shifted into the top byte
    // (tolerance << 24). Not separate: every later mask is its frame's shape united with mask 0.
    void BuildMasks(bool separate, int32_t boxMode, const float box[4], MaskShape shape, uint32_t tolerance);
    void FillMask(const SpriteMask* previous, SpriteMask* target, const CBitmap32* bitmap, MaskShape shape,
                  uint32_t tolerance) const;
    void FreeMasks();

    // Precise tests against one instance drawn with this sprite. Angles in degrees; boxes are
    // {left, top, right, bottom} in room coordinates. A sprite without masks answers true, one
    // without frames false.
    bool CollidePoint(int32_t frame, int32_t x, int32_t y, int32_t px, int32_t py, float xscale, float yscale,
                      float angle);
    bool CollideRectangle(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                          float xscale, float yscale, float angle);
    // rect bounds the ellipse.
    bool CollideEllipse(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                        float xscale, float yscale, float angle);
    // Callers sort the end points so that x1 <= x2.
    bool CollideLine(int32_t frame, const float box[4], int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2,
                     int32_t y2, float xscale, float yscale, float angle);
    // Fills a ds_list with the skeleton slots under a point; false for non-skeleton sprites.
    bool FindSkeletonSlot(CInstance* instance, int32_t list, float x, float y);
    // The collision box relative to the origin, scaled: {left, top, right, bottom}.
    void GetScaledBBox(float xscale, float yscale, float out[4]) const;
    // The same with nine-slice insets {left, top, right, bottom} in frame pixels, or null for none.
    void GetScaledBBox(float xscale, float yscale, const int32_t slices[4], float out[4]) const;

    // Drawing. Angles in degrees, colours with red in the low byte, alphas 0..1.
    void DrawExt(float subimage, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                 float alpha);
    void DrawSimple(int32_t subimage, float x, float y);
    void DrawInstance(CInstance* instance);
    void DrawInstanceSimple(CInstance* instance);
    void DrawPos(int32_t subimage, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                 float y3, float x4, float y4, float alpha);
    void DrawStretched(int32_t subimage, uint32_t colour, float x, float y, float w, float h, float alpha);
    void DrawPart(int32_t subimage, uint32_t colour, float left, float top, float w, float h, float x,
                  float y, float xscale, float yscale, float alpha);
    void DrawGeneral(int32_t subimage, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                     float top, float w, float h, float x, float y, float xscale, float yscale, float angle,
                     float alpha);
    void DrawTiled(int32_t subimage, bool htiled, bool vtiled, uint32_t colour, float x, float y,
                   float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                   float areaHeight, float alpha);

    // The frame number wrapped into 0 .. num_subimages - 1, taken positive.
    int32_t WrapFrame(int32_t frame) const;
    const TexturePageEntry* PageEntry(int32_t frame) const;

    int32_t num_masks;
    SpriteMask* masks;
    int32_t num_bitmaps;
    CBitmap32** bitmaps;
    int32_t num_textures;
    int32_t* textures;
    TexturePageEntry** page_entries;
    CSkeletonSprite* skeleton;
    const uint8_t* mask_data;
    const char* name;
    void* vector_shapes;
    void* vector_frames;
    CSequence* sequence;
    CNineSliceData* nineslice;
    Sprite_GCProxy* proxy;
    int32_t vector_shape_count;
    int32_t bbox_mode;
    float bbox_left, bbox_top, bbox_right, bbox_bottom;
    int32_t num_subimages;
    int32_t width, height;
    int32_t xoffset, yoffset;
    int32_t cull_radius;
    int32_t num_page_entries;
    int32_t index;
    int32_t mask_data_count;
    float frame_speed;
    int32_t frame_type;
    int32_t type;
    uint8_t from_data_file;
    uint8_t use_mask;
    uint8_t rotated_box;
    uint8_t masks_ready;
    uint8_t transparent;
    uint8_t smooth;
    uint8_t preload;
    uint8_t mask_per_frame;
    uint8_t owns_page_entries;

    // Frames from surfaces, other sprites and their alpha.
    void SetFromBitmap(IBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload, int32_t xorig,
                       int32_t yorig, bool keepAlpha);
    void AddFrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha);
    void Merge(CSprite* source);
    void SetAlphaFromSprite(CSprite* source);
    void Assign(const CSprite* source);

  private:
    void ReleaseNineSlice();
    bool LoadSequence(const uint8_t* base, const uint8_t* end, uint32_t offset);
    bool ReadNineSlice(const uint8_t* base, const uint8_t* end, uint32_t offset);
    // The vector body of a "SPRT" record: its version, its page table from version 8, the shape blob.
    bool ReadVectorBody(const uint8_t* base, const uint8_t* end, uint64_t body);
    // Textures, page entries, box and masks made again from the frame bitmaps.
    void Refresh();
    // A frame bitmap made from an image as the keep-alpha flag says.
    CBitmap32* FrameFrom(IBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha) const;
    // Whether the sprite at (x, y) with radius r lies outside the visible room.
    bool Culled(float x, float y, float r) const;
    void FreeOwnedPageEntries();
};

// Pixel test between two instances; boxes are {left, top, right, bottom} in room coordinates.
// The whole-pixel option selects integer pixels, else pixel centres are sampled.
bool PreciseCollision(CSprite* a, int32_t frameA, const float boxA[4], CSprite* b, int32_t frameB,
                      const float boxB[4], float xA, float yA, float xscaleA, float yscaleA, float angleA, float xB,
                      float yB, float xscaleB, float yscaleB, float angleB);

// The largest distance from an origin to a frame corner, rounded up.
int32_t Sprite_CullRadius(int32_t xorig, int32_t yorig, int32_t width, int32_t height);

// Culling switch of room drawing: set around draws that must not be culled.
extern uint8_t g_CullingOff;
// The instance whose sprite is being drawn.
extern CInstance* g_CurrentInstance;
