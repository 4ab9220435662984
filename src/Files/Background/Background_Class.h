// One background asset of the "BGND" chunk; in rooms built from layers the same asset is a tile
// set, whose image is a grid of (possibly animated) tiles that tile maps name by number.
#pragma once

#include <cstdint>

class CBitmap32;
struct TexturePageEntry;

class CBackground
{
  public:
    CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;
    ~CBackground();

    // Fills the background from its record at `record`; base is the start of the data file image
    // and end its end. False when the record, its page entry or its tile table leaves the image.
    bool LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end);

    // Replaces the texture with one made from the bitmap (-1 without a bitmap).
    void CreateTexture();
    // Backgrounds without a data-file entry get an owned entry that covers their bitmap.
    void CreatePageEntry();

    // The page entry's address when there is one, else the texture id.
    int64_t GetTexture() const;
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }

    // Each returns whether anything was drawn.
    bool DrawPart(uint32_t colour, float left, float top, float partWidth, float partHeight, float x, float y,
                  float xscale, float yscale, float alpha);
    // Colours: top left, top right, bottom right, bottom left.
    bool DrawGeneral(float left, float top, float partWidth, float partHeight, float x, float y, float xscale,
                     float yscale, float angleDegrees, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha);
    // The view rectangle is used only by a background drawn from its texture id; one with a page
    // entry tiles over the current view.
    bool DrawTiled(bool tileX, bool tileY, uint32_t colour, float x, float y, float xscale, float yscale, float alpha,
                   float viewLeft, float viewTop, float viewWidth, float viewHeight);

    int32_t width, height;
    bool transparent, smooth, preload;
    int32_t texture_id;
    CBitmap32* bitmap;
    TexturePageEntry* page_entry;
    bool owns_page_entry;
    int32_t tile_width, tile_height, tile_border_x, tile_border_y, tile_columns, frames_per_tile, tile_count;
    int64_t frame_length; // microseconds per tile animation frame
    // tile_count x frames_per_tile u32 image cells (tile-major) in the data file, unaligned; or null
    const uint8_t* tile_images;

  private:
    void Release();
};
