/*
 * Holds a sprite's frames and builds them in one of two ways: by reading a data-file record, whose
 * texture page entries and masks are used in place, or by cutting a decoded image into bitmaps
 * that then get textures and page entries of their own. The flag owns_page_entries separates the
 * two cases and decides what is released. Both ways start with Free, which returns the sprite to
 * an empty state. In the image path, bitmaps come first, then textures, page entries, the bounding
 * box and the masks, since each step draws on earlier ones.
 */
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Code/Code_GC.h"
#include "Files/Runner/Runner_Data.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_Bytes.h"
#include "Files/TimeLine/TimeLine_SequenceTables.h"
#include "Platform/MemoryManager.h"

CInstance* g_CurrentInstance = nullptr;

// Returns the distance from the origin to the farthest corner of the image, rounded up, so a
// circle of that radius covers the sprite at any rotation. A 32 by 32 sprite with its origin at
// 16,16 gives sqrt(512) = 22.6, hence 23.
int32_t Sprite_CullRadius(int32_t ox, int32_t oy, int32_t w, int32_t h)
{
    // Sizes and origins come from the data file: the sums are taken wide so no value overflows.
    const int64_t dxs[2] = {ox, int64_t(w) - ox};
    // Each pair holds the distances to the two opposite edges. Signs do not matter because the
    // values are squared, so an origin outside the image works too.
    const int64_t dys[2] = {oy, int64_t(h) - oy};
    float best = 0.0f;
    for (int64_t dx : dxs)
        for (int64_t dy : dys)
            best = std::max(best, std::ceil(std::sqrt(float(double(dx) * double(dx) + double(dy) * double(dy)))));
    // 2147483520 is the largest float below 2^31. Anything above it does not fit in int32_t, and
    // converting it would be undefined, so the result is capped.
    return best >= 2147483520.0f ? INT32_MAX : int32_t(best);
}

// The initialiser list has to null the pointers and zero the counts before the body runs, because
// Free reads them to decide what to delete.
CSprite::CSprite()
    : num_masks(0), masks(nullptr), num_bitmaps(0), bitmaps(nullptr), num_textures(0), textures(nullptr),
      page_entries(nullptr), skeleton(nullptr), mask_data(nullptr), name(nullptr), vector_shapes(nullptr),
      vector_frames(nullptr), sequence(nullptr), nineslice(nullptr), proxy(nullptr), vector_shape_count(0),
      bbox_mode(0), bbox_left(0), bbox_top(0), bbox_right(0), bbox_bottom(0), num_subimages(0), width(1),
      height(1), xoffset(0), yoffset(0), cull_radius(0), num_page_entries(0), index(0), mask_data_count(0),
      frame_speed(30.0f), frame_type(0), type(0), from_data_file(0), use_mask(1), rotated_box(0),
      masks_ready(0), transparent(1), smooth(0), preload(1), mask_per_frame(1), owns_page_entries(0)
{
    Free();
}

CSprite::~CSprite()
{
    Free();
}

// Drops the page table, and the entries too if CreatePageEntries made them. Entries from the data
// file lie inside the loaded file block and must not be passed to MEM_FREE.
void CSprite::FreeOwnedPageEntries()
{
    if (page_entries == nullptr) return;
    if (owns_page_entries)
    {
        for (int32_t i = 0; i < num_page_entries; ++i)
        {
            if (page_entries[i] == nullptr) continue;
            // Unregistering comes before the release, so the registry is not left with a pointer
            // to freed memory.
            TexturePage_Unregister(page_entries[i]);
            MEM_FREE(page_entries[i]);
        }
        // Cleared so that a table later filled from the data file is not mistaken for an owned
        // one.
        owns_page_entries = 0;
    }
    // The pointer table is the sprite's own in both cases; only data-file entries are not.
    MEM_FREE(page_entries);
    page_entries = nullptr;
    num_page_entries = 0;
}

// Returns the sprite to its empty state so it can be loaded again. The load paths rely on this,
// and values a caller wants to keep, such as name and index, have to be saved first as LoadStrip
// does.
void CSprite::Free()
{
    // Unconditional: a failed vector load leaves its partial data on a sprite of any kind.
    FreeVectorData();
    if (skeleton != nullptr) delete skeleton;
    skeleton = nullptr;
    // The sequence is not deleted here: LoadSequence put it in the root container, and taking it
    // out ends the sprite's hold on it.
    if (sequence != nullptr && g_pRootContainer != nullptr) RemoveFromRootContainer(sequence);
    FreeOwnedPageEntries();
    for (int32_t i = 0; i < num_bitmaps; ++i)
    {
        delete bitmaps[i];
        bitmaps[i] = nullptr;
    }
    sequence = nullptr;
    ReleaseNineSlice();
    // Must run before the textures array and its count are cleared, since it walks them to find
    // the ids to release.
    FreeTextures();
    MEM_FREE(bitmaps);
    bitmaps = nullptr;
    num_bitmaps = 0;
    num_subimages = 0;
    MEM_FREE(textures);
    textures = nullptr;
    num_textures = 0;
    bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
    width = height = 1;
    transparent = 1;
    smooth = 0;
    preload = 1;
    bbox_mode = 0;
    use_mask = 1;
    xoffset = yoffset = 0;
    page_entries = nullptr;
    FreeMasks();
    // The string is only forgotten, not freed, which is why LoadStrip can put the same pointer
    // back afterwards.
    name = nullptr;
    index = 0;
    type = 0;
}

// Maps any frame number into 0 to num_subimages - 1. The C++ remainder keeps the sign of the
// dividend, so with 4 frames -1 gives -1 and is lifted to 3, while 5 gives 1. With no frames the
// result is 0, which is not a usable index, so callers test the count themselves.
int32_t CSprite::WrapFrame(int32_t frame) const
{
    if (num_subimages <= 0) return 0;
    const int32_t f = frame % num_subimages;
    return f < 0 ? f + num_subimages : f;
}

// Vector sprites are turned away because their table is not indexed by frame. The result can also
// be null for a frame whose offset in the data file was 0.
const TexturePageEntry* CSprite::PageEntry(int32_t frame) const
{
    if (page_entries == nullptr || num_subimages <= 0 || type == SPRITE_VECTOR) return nullptr;
    return page_entries[WrapFrame(frame)];
}

// Mode 2 keeps a box set by hand, mode 1 takes the whole image, and mode 0 on a bitmap sprite
// measures the pixels of its frames. The culling radius depends only on origin and size, so it is
// refreshed before any mode can return.
void CSprite::ComputeBBox()
{
    cull_radius = Sprite_CullRadius(xoffset, yoffset, width, height);
    if (bbox_mode == 2) return;
    if (transparent == 0 || bbox_mode == 1)
    {
        bbox_left = bbox_top = 0.0f;
        // The box is inclusive: a 32 pixel wide sprite spans 0 to 31.
        bbox_right = float(width - 1);
        bbox_bottom = float(height - 1);
    }
    if (num_subimages <= 0)
    {
        bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
        return;
    }
    if (type == SPRITE_VECTOR && vector_frames != nullptr)
    {
        Sprite_VectorBounds(this, &bbox_left, &bbox_top, &bbox_right, &bbox_bottom);
        return;
    }
    if (type != SPRITE_BITMAP || bbox_mode != 0) return;
    // Data-file sprites start without bitmaps, their pixels being on texture pages, so the frames
    // are fetched back first. If that stops partway, the frames already fetched are still
    // measured.
    if (num_bitmaps == 0) ReadBackFrames();
    if (num_bitmaps < 1) return;
    // Starts inside out so that the first real box replaces it. At width 32, frames covering 4 to
    // 20 and 8 to 25 give left = min(31, 4, 8) = 4 and right = max(0, 20, 25) = 25.
    bbox_left = float(width - 1);
    bbox_top = float(height - 1);
    bbox_right = 0.0f;
    bbox_bottom = 0.0f;
    for (int32_t i = 0; i < num_bitmaps; ++i)
    {
        if (bitmaps[i] == nullptr) continue;
        float* box = bitmaps[i]->GetBoundingBox();
        if (box == nullptr) continue;
        // An empty frame reports a box whose left exceeds its right; it adds nothing.
        if (box[0] <= box[2] && box[1] <= box[3])
        {
            bbox_left = std::min(bbox_left, box[0]);
            bbox_top = std::min(bbox_top, box[1]);
            bbox_right = std::max(bbox_right, box[2]);
            bbox_bottom = std::max(bbox_bottom, box[3]);
        }
        // GetBoundingBox hands over an allocated block, so it is released even when the frame was
        // empty.
        MEM_FREE(box);
    }
}

// Ignores modes above 2 and a mode that is already set. Switching to 2 leaves the present box in
// place, because ComputeBBox returns before touching it.
void CSprite::SetBBoxMode(int32_t mode)
{
    if (mode > 2 || mode == bbox_mode) return;
    bbox_mode = mode;
    ComputeBBox();
}

// Takes left, top, right, bottom. It has an effect only in mode 2, so SetBBoxMode(2) has to come
// first; in other modes the box is computed and the call does nothing.
void CSprite::SetManualBBox(const float box[4])
{
    if (bbox_mode != 2) return;
    bbox_left = box[0];
    bbox_top = box[1];
    bbox_right = box[2];
    bbox_bottom = box[3];
}

// Releases the textures but keeps the array and its count. Slots are set to -1, so a second call
// finds nothing to release.
void CSprite::FreeTextures()
{
    for (int32_t i = 0; i < num_textures; ++i)
    {
        if (textures[i] != -1) FreeTexture(textures[i]);
        textures[i] = -1;
    }
}

void CSprite::CreateTextures()
{
    FreeTextures();
    // Data-file sprites draw from shared texture pages and need no textures per frame.
    if (page_entries != nullptr && !owns_page_entries) return;
    if (type == SPRITE_SKELETON) return; // posed from atlas pages, no frame textures
    // At least one slot is requested, so the reallocation size is not zero for a sprite without
    // frames.
    textures =
        static_cast<int32_t*>(MEM_REALLOC(textures, uint64_t(num_subimages > 0 ? num_subimages : 1) * 4));
    num_textures = num_subimages;
    for (int32_t i = 0; i < num_textures; ++i)
    {
        // A frame without a bitmap keeps its slot with -1, so texture index and frame number stay
        // equal.
        textures[i] = i < num_bitmaps ? CreateTextureFromBitmap(bitmaps[i]) : -1;
        if (preload && textures[i] >= 0) PreloadTexture(textures[i]);
    }
}

// Gives each bitmap a page entry, so image-loaded sprites can be used through the same table as
// data-file ones. Runs after CreateTextures, because the entries copy the texture ids. A table
// from the data file is left alone.
void CSprite::CreatePageEntries()
{
    if (page_entries != nullptr && !owns_page_entries) return;
    FreeOwnedPageEntries();
    if (num_bitmaps <= 0) return;
    page_entries =
        static_cast<TexturePageEntry**>(MEM_ALLOC(uint64_t(num_bitmaps) * sizeof(TexturePageEntry*)));
    for (int32_t i = 0; i < num_bitmaps; ++i)
    {
        TexturePageEntry* e = static_cast<TexturePageEntry*>(MEM_ALLOC(sizeof(TexturePageEntry)));
        const int16_t w = int16_t(bitmaps[i] != nullptr ? bitmaps[i]->GetWidth() : 0);
        const int16_t h = int16_t(bitmaps[i] != nullptr ? bitmaps[i]->GetHeight() : 0);
        // Each frame has a texture to itself, so stored, cropped and original sizes are equal:
        // nothing is trimmed or scaled. A missing bitmap gives a 0 by 0 entry.
        e->w = e->crop_width = e->original_width = w;
        e->h = e->crop_height = e->original_height = h;
        e->texture = int16_t(i < num_textures ? textures[i] : -1);
        TexturePage_Register(e);
        page_entries[i] = e;
    }
    // From now on FreeOwnedPageEntries will unregister and free these entries, using
    // num_page_entries as their count.
    owns_page_entries = 1;
    num_page_entries = num_bitmaps;
}

// Rebuilds frame bitmaps from the texture pages, putting each trimmed rectangle back at its offset
// inside a blank frame. Stops at the first frame it cannot read and returns false, keeping those
// finished before it.
bool CSprite::ReadBackFrames()
{
    if (type != SPRITE_BITMAP) return false;
    if (num_subimages <= 0 || page_entries == nullptr) return false;
    bitmaps = static_cast<CBitmap32**>(MEM_REALLOC(bitmaps, uint64_t(num_subimages) * sizeof(CBitmap32*)));
    // The enlarged table has undefined new slots; they must be null because the loop deletes the
    // old value of each slot before replacing it.
    for (int32_t i = num_bitmaps; i < num_subimages; ++i)
        bitmaps[i] = nullptr;
    delete bitmaps[0];
    bitmaps[0] = nullptr;
    int32_t done = 0;
    bool ok = true;
    for (int32_t i = 0; i < num_subimages; ++i)
    {
        const TexturePageEntry* e = page_entries[i];
        GLTexture* page = e != nullptr ? GetBackendTexture(e->texture) : nullptr;
        uint8_t* rows = page != nullptr && e->w > 0 && e->h > 0
                            ? Graphics_ReadTexturePixels(page, e->x, e->y, e->w, e->h)
                            : nullptr;
        if (rows == nullptr)
        {
            ok = false;
            break;
        }
        // Pages may hold a frame at reduced size, and the bitmap is built at that size. With
        // crop_width 128 and w 64 the factor is 2, so an original width of 200 becomes 100 and an
        // x_offset of 20 becomes 10.
        const int32_t s = e->w > 0 && e->crop_width / e->w > 1 ? e->crop_width / e->w : 1;
        const int32_t fw = std::max(1, e->original_width / s), fh = std::max(1, e->original_height / s);
        CBitmap32 frame;
        frame.InitBlank(fw, fh, 0);
        uint32_t* px = frame.GetPixels();
        const int32_t dx = e->x_offset / s, dy = e->y_offset / s;
        for (int32_t row = 0; row < e->h; ++row)
            for (int32_t col = 0; col < e->w; ++col)
            {
                const int32_t tx = dx + col, ty = dy + row;
                // Rounding in the divisions, or odd offsets, can put a pixel outside the frame; it
                // is skipped so the copy stays within the bitmap.
                if (tx < 0 || ty < 0 || tx >= fw || ty >= fh) continue;
                memcpy(&px[ty * fw + tx], rows + (size_t(row) * e->w + col) * 4, 4);
            }
        MEM_FREE(rows);
        delete bitmaps[i];
        bitmaps[i] = new CBitmap32(frame);
        done = i + 1;
    }
    // Counts only completed frames, so failing at index 3 with no earlier bitmaps gives 3. The
    // maximum keeps older bitmaps beyond that point counted, and Free will still delete them.
    num_bitmaps = std::max(num_bitmaps, done);
    return ok;
}

// The result has two meanings: with a page table it is the address of the page entry, otherwise a
// texture id. Callers must tell them apart; -1 means there is neither.
int64_t CSprite::GetTexture(int32_t frame) const
{
    if (type == SPRITE_VECTOR || num_subimages <= 0) return -1;
    const int32_t f = WrapFrame(frame);
    if (page_entries != nullptr) return int64_t(reinterpret_cast<intptr_t>(page_entries[f]));
    if (textures != nullptr && f < num_textures) return textures[f];
    return -1;
}

// The frame number is not wrapped, and nothing is fetched from texture pages: a data-file sprite
// yields null until ReadBackFrames has filled its bitmaps.
TBitmap* CSprite::GetFrameBitmap(int32_t frame) const
{
    if (frame < 0 || frame >= num_subimages || type != SPRITE_BITMAP || bitmaps == nullptr ||
        frame >= num_bitmaps || bitmaps[frame] == nullptr)
        return nullptr;
    return bitmaps[frame]->ToTBitmap();
}

// Returns left, top, right, bottom in a new block that the caller has to release. The page entry
// is preferred to the bitmap because it already records the trimmed area without scanning pixels.
float* CSprite::GetFrameRect(int32_t frame) const
{
    float* r = static_cast<float*>(MEM_ALLOC(4 * sizeof(float)));
    if (frame < 0 || frame >= num_subimages) return r;
    // A vector sprite's page table holds its fills' pages, not one entry per frame.
    if (type == SPRITE_VECTOR)
    {
        Sprite_VectorFrameBounds(this, frame, r);
        return r;
    }
    if (page_entries != nullptr && page_entries[frame] != nullptr)
    {
        const TexturePageEntry* e = page_entries[frame];
        r[0] = float(e->x_offset);
        r[1] = float(e->y_offset);
        // The far edges are offset plus size: x_offset 3 and w 10 give 3 to 13.
        r[2] = float(e->x_offset + e->w);
        r[3] = float(e->y_offset + e->h);
        return r;
    }
    if (bitmaps != nullptr && frame < num_bitmaps && bitmaps[frame] != nullptr)
    {
        float* box = bitmaps[frame]->GetBoundingBox();
        if (box != nullptr)
        {
            memcpy(r, box, 4 * sizeof(float));
            MEM_FREE(box);
        }
    }
    return r;
}

// Reads one sprite record. Offsets stored in it count from base, with 0 meaning absent, and reads
// here are preceded by a range check against end. On false the sprite may be partly filled; the
// next Free clears it.
bool CSprite::LoadFromChunk(const uint8_t* record, const uint8_t* base, const uint8_t* end)
{
    Free();
    const uint64_t at = uint64_t(record - base);
    // The fixed head is 15 fields of 4 bytes, the last one at offset 56.
    if (!Inside(base, end, at, 60)) return false;
    width = ReadI32(record + 4);
    height = ReadI32(record + 8);
    // The file stores left, right, bottom, top, not the left, top, right, bottom order used
    // elsewhere in the class.
    bbox_left = float(ReadI32(record + 12));
    bbox_right = float(ReadI32(record + 16));
    bbox_bottom = float(ReadI32(record + 20));
    bbox_top = float(ReadI32(record + 24));
    transparent = ReadU32(record + 28) != 0;
    smooth = ReadU32(record + 32) != 0;
    preload = ReadU32(record + 36) != 0;
    bbox_mode = ReadI32(record + 40);
    // One field feeds two flags: 1 selects the mask, 2 the rotated box, and other values neither.
    const int32_t collision = ReadI32(record + 44);
    use_mask = collision == 1;
    rotated_box = collision == 2;
    xoffset = ReadI32(record + 48);
    yoffset = ReadI32(record + 52);
    num_subimages = ReadI32(record + 56);

    uint64_t body = at + 60;
    uint32_t sequenceOffset = 0, nineSliceOffset = 0;
    // A count of -1 marks the longer record form, where version and type follow. The optional
    // fields move the body: it starts at 68, at 76 with speed fields, at 80 from version 2 and at
    // 84 from version 3.
    if (num_subimages == -1)
    {
        if (!Inside(base, end, at + 60, 8)) return false;
        const int32_t version = ReadI32(record + 60);
        type = ReadI32(record + 64);
        body = at + 68;
        if (g_IsDataVersion2)
        {
            if (!Inside(base, end, at + 68, 8)) return false;
            frame_speed = ReadF32(record + 68);
            frame_type = ReadI32(record + 72);
            body = at + 76;
            if (version >= 2)
            {
                if (!Inside(base, end, body, 4)) return false;
                sequenceOffset = ReadU32(base + body);
                body += 4;
            }
            if (version >= 3)
            {
                if (!Inside(base, end, body, 4)) return false;
                nineSliceOffset = ReadU32(base + body);
                body += 4;
            }
        }
        // Replaces the -1 marker, so the bitmap branch below sees 0 and reads the real frame count
        // from the body.
        num_subimages = 0;
        if (type == SPRITE_SKELETON) return Skeleton_ReadRecordBody(this, record, base, end, body);
        if (type == SPRITE_VECTOR)
        {
            if (!ReadVectorBody(base, end, body)) return false;
            if (sequenceOffset != 0 && !LoadSequence(base, end, sequenceOffset)) return false;
            return nineSliceOffset == 0 || ReadNineSlice(base, end, nineSliceOffset);
        }
        if (type != SPRITE_BITMAP)
        {
            // Any other kind has no body and no frames.
            page_entries = nullptr;
            return true;
        }
    }

    // Bitmap body.
    if (g_IsDataVersion2 && num_subimages == 0)
    {
        if (!Inside(base, end, body, 4)) return false;
        num_subimages = ReadI32(base + body);
        body += 4;
    }
    // The extra 4 bytes cover the mask count that follows the table. The product is taken in 64
    // bits so a huge count cannot wrap round and pass the check.
    if (num_subimages < 0 || !Inside(base, end, body, uint64_t(num_subimages) * 4 + 4)) return false;
    if (num_subimages > 0)
    {
        page_entries =
            static_cast<TexturePageEntry**>(MEM_ALLOC(uint64_t(num_subimages) * sizeof(TexturePageEntry*)));
        for (int32_t i = 0; i < num_subimages; ++i)
        {
            const uint32_t offset = ReadU32(base + body + uint64_t(i) * 4);
            if (offset != 0 && !Inside(base, end, offset, sizeof(TexturePageEntry))) return false;
            // Entries are used in place, so the file block must outlive the sprite.
            // owns_page_entries is left at 0, so releasing the sprite frees only this pointer
            // table.
            page_entries[i] = offset != 0
                                  ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(base) + offset)
                                  : nullptr;
        }
    }
    body += uint64_t(num_subimages) * 4;
    mask_data_count = ReadI32(base + body);
    body += 4;
    if (mask_data_count > 0)
    {
        // Masks use one bit per pixel with rows padded to whole bytes. Width 33 gives 5 bytes a
        // row, so two masks of height 10 need 100 bytes.
        const uint64_t stride = (uint64_t(std::max(width, 0)) + 7) / 8;
        const uint64_t bytes = stride * uint64_t(std::max(height, 0)) * uint64_t(mask_data_count);
        if (!Inside(base, end, body, bytes)) return false;
        mask_data = base + body;
        // True when there is one mask for each frame.
        mask_per_frame = mask_data_count == num_subimages;
    }
    else
        mask_data = nullptr;
    // Computed directly rather than through ComputeBBox, so the box stored in the record stays as
    // read.
    cull_radius = Sprite_CullRadius(xoffset, yoffset, width, height);
    if (sequenceOffset != 0 && !LoadSequence(base, end, sequenceOffset)) return false;
    return nineSliceOffset == 0 || ReadNineSlice(base, end, nineSliceOffset);
}

// Reads the vector part of a record. From version 8 on, a table of texture pages comes before the
// shape data; older bodies go straight to the shapes. The origin must already be read, as it is
// passed on with the shapes.
bool CSprite::ReadVectorBody(const uint8_t* base, const uint8_t* end, uint64_t body)
{
    page_entries = nullptr;
    if (!Inside(base, end, body, 4)) return false;
    const int32_t version = ReadI32(base + body);
    body += 4;
    if (version >= 8)
    {
        if (!Inside(base, end, body, 4)) return false;
        const int32_t pages = ReadI32(base + body);
        body += 4;
        if (pages < 0 || !Inside(base, end, body, uint64_t(pages) * 4)) return false;
        if (pages > 0)
            page_entries = static_cast<TexturePageEntry**>(MEM_ALLOC(uint64_t(pages) * sizeof(TexturePageEntry*)));
        num_page_entries = pages;
        for (int32_t i = 0; i < pages; ++i)
        {
            const uint32_t offset = ReadU32(base + body + uint64_t(i) * 4);
            if (offset != 0 && !Inside(base, end, offset, sizeof(TexturePageEntry))) return false;
            page_entries[i] = offset != 0
                                  ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(base) + offset)
                                  : nullptr;
        }
        body += uint64_t(pages) * 4;
    }
    from_data_file = 1;
    return LoadSWFData(base + body, uint64_t(end - base) - body, xoffset, yoffset);
}

// The sequence stays outside the sequence table; the root container keeps it while the sprite lives.
bool CSprite::LoadSequence(const uint8_t* base, const uint8_t* end, uint32_t offset)
{
    // The sequence is rooted before its data is read, so it is already held while loading goes on.
    // If loading fails, it stays in the field and the next Free takes it out of the root
    // container.
    sequence = new CSequence();
    AddToRootContainer(sequence);
    return sequence->LoadFromChunk(base + offset, base, end, GameData_Tag("SPRT"));
}

// The block is ten 4-byte fields: four margins, the enabled flag at 16, and five tile modes at 20
// to 36.
bool CSprite::ReadNineSlice(const uint8_t* base, const uint8_t* end, uint32_t offset)
{
    if (!Inside(base, end, offset, 40)) return false;
    const uint8_t* block = base + offset;
    CNineSliceData* n = new CNineSliceData();
    n->left = ReadI32(block);
    n->top = ReadI32(block + 4);
    n->right = ReadI32(block + 8);
    n->bottom = ReadI32(block + 12);
    n->enabled = ReadU32(block + 16) != 0;
    for (int32_t i = 0; i < 5; ++i)
        n->tilemode[i] = ReadI32(block + 20 + 4 * i);
    SetNineSlice(n);
    return true;
}

// ---- Frames from images ----

bool CSprite::LoadFromFile(const char* path, int32_t n, bool precise, bool transparentFlag, bool smoothFlag,
                           int32_t xorig, int32_t yorig, bool keepAlpha)
{
    if (path == nullptr) return false;
    const size_t length = strlen(path);
    // The length test keeps path + length - 5 from pointing before the start of a short path.
    if (length > 4 && strcasecmp(path + length - 5, ".json") == 0)
    {
        // Loaded into a separate object, so a failed attempt leaves the present sprite untouched.
        auto* loaded = new CSkeletonSprite();
        if (loaded->LoadFromFile(path) && loaded->IsValid())
        {
            Free();
            skeleton = loaded;
            // With the largest int32_t as count, WrapFrame leaves frame numbers from 0 up to one
            // below it unchanged.
            num_subimages = 0x7FFFFFFF;
            type = SPRITE_SKELETON;
            return true;
        }
        delete loaded;
    }
    int64_t size = 0;
    char* data = nullptr;
    // The save area is asked first, so a file there takes precedence over a bundled one of the
    // same path.
    if (LoadSave_SaveFileExists(path))
        data = LoadSave_ReadSaveFile(path, &size);
    else if (LoadSave_BundleFileExists(path))
        data = LoadSave_ReadBundleFile(path, &size);
    if (data == nullptr) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    bool ok = false;
    // Each size test comes before the byte comparison it protects, so a tiny file is not read past
    // its end. With no match, ok stays false and the sprite is unchanged.
    if (size >= 4 && bytes[0] == 0x89 && memcmp(bytes + 1, "PNG", 3) == 0)
        ok = LoadFromPNG(bytes, int32_t(size), n, precise, transparentFlag, smoothFlag, xorig, yorig,
                         keepAlpha);
    else if (size >= 4 && memcmp(bytes, "GIF8", 4) == 0)
        ok = LoadFromGIF(bytes, int32_t(size), n, precise, transparentFlag, smoothFlag, xorig, yorig,
                         keepAlpha);
    else if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        ok = LoadFromJPEG(bytes, int32_t(size), n, precise, transparentFlag, smoothFlag, xorig, yorig,
                          keepAlpha);
    MEM_FREE(data);
    return ok;
}

namespace
{
// An image decoder and the release of what it returned.
struct ImageCodec
{
    // Returns the pixels and writes their size to width and height; null means the data could not
    // be decoded.
    uint8_t* (*decode)(const void* data, int size, int* width, int* height);
    void (*release)(uint8_t* pixels);
};

// The PNG decoder keeps its image until FreeDecodedPNG; the others hand over a block of their own.
const ImageCodec kPNGCodec = {[](const void* d, int n, int* w, int* h) { return DecodePNG(d, n, w, h); },
                              [](uint8_t*) { FreeDecodedPNG(); }};
const ImageCodec kGIFCodec = {ReadGIF, [](uint8_t* pixels) { MEM_FREE(pixels); }};
const ImageCodec kJPEGCodec = {ReadJPEG, [](uint8_t* pixels) { MEM_FREE(pixels); }};

// Shared path of the three image formats. A failed decode returns before the sprite is touched, so
// its old frames survive.
bool LoadDecoded(CSprite* sprite, const ImageCodec& codec, const uint8_t* data, int32_t size, int32_t n,
                 bool precise, bool transparentFlag, bool smoothFlag, int32_t xorig, int32_t yorig,
                 bool keepAlpha)
{
    int w = 0, h = 0;
    uint8_t* pixels = codec.decode(data, size, &w, &h);
    if (pixels == nullptr) return false;
    sprite->LoadFromPixels(pixels, w, h, n, precise, transparentFlag, smoothFlag, xorig, yorig, keepAlpha);
    // The pixels have to last until LoadFromPixels has cut them into bitmaps, so the release comes
    // after it.
    codec.release(pixels);
    return true;
}
} // namespace

bool CSprite::LoadFromPNG(const uint8_t* data, int32_t size, int32_t n, bool precise, bool transparentFlag,
                          bool smoothFlag, int32_t xorig, int32_t yorig, bool keepAlpha)
{
    return LoadDecoded(this, kPNGCodec, data, size, n, precise, transparentFlag, smoothFlag, xorig, yorig,
                       keepAlpha);
}

bool CSprite::LoadFromGIF(const uint8_t* data, int32_t size, int32_t n, bool precise, bool transparentFlag,
                          bool smoothFlag, int32_t xorig, int32_t yorig, bool keepAlpha)
{
    return LoadDecoded(this, kGIFCodec, data, size, n, precise, transparentFlag, smoothFlag, xorig, yorig,
                       keepAlpha);
}

bool CSprite::LoadFromJPEG(const uint8_t* data, int32_t size, int32_t n, bool precise, bool transparentFlag,
                           bool smoothFlag, int32_t xorig, int32_t yorig, bool keepAlpha)
{
    return LoadDecoded(this, kJPEGCodec, data, size, n, precise, transparentFlag, smoothFlag, xorig, yorig,
                       keepAlpha);
}

// Builds a complete sprite from one block of pixels. LoadStrip must go first, because its call to
// Free resets the mode, mask, preload and origin fields set after it.
bool CSprite::LoadFromPixels(const uint8_t* rgba, int32_t w, int32_t h, int32_t n, bool precise,
                             bool transparentFlag, bool smoothFlag, int32_t xorig, int32_t yorig,
                             bool keepAlpha)
{
    IBitmapLoader* loader = BitmapLoader_New(rgba, w, h);
    LoadStrip(loader, transparentFlag, smoothFlag, n, keepAlpha);
    delete loader;
    bbox_mode = 0;
    preload = 1;
    use_mask = precise;
    // The origin is set before ComputeBBox, which derives the culling radius from it.
    xoffset = xorig;
    yoffset = yorig;
    // The order matters: textures are made from the bitmaps, and page entries copy the texture
    // ids.
    CreateTextures();
    CreatePageEntries();
    ComputeBBox();
    BuildBitmapMasks();
    return true;
}

// Cuts an image into n frames of equal width lying side by side. Without an image the sprite ends
// up empty, though name and index are kept.
void CSprite::LoadStrip(IBitmapLoader* loader, bool transparentFlag, bool smoothFlag, int32_t n,
                        bool keepAlpha)
{
    IBitmap* image = loader != nullptr ? loader->GetFrame(0) : nullptr;
    // Free clears both, yet new frames should not change which sprite this is, so they are carried
    // across.
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    transparent = transparentFlag;
    smooth = smoothFlag;
    num_subimages = n;
    if (image == nullptr)
    {
        ReleaseLog("CSprite::LoadStrip :: Unable to load sprite data\n");
        num_subimages = 0;
        return;
    }
    if (n < 1) n = 1;
    // More frames than pixel columns would only be empty frames, and a script's count could ask
    // for billions of them.
    if (n > image->GetWidth()) n = std::max(1, image->GetWidth());
    num_subimages = n;
    // The division drops the remainder: an image 100 pixels wide with 8 frames gives a width of
    // 12, and the last 4 columns are not used.
    width = image->GetWidth() / n;
    height = image->GetHeight();
    CBitmap32 whole;
    // With keepAlpha the transparent and smooth flags are passed as false, so the image keeps its
    // own alpha whatever the sprite's settings are.
    whole.InitFromIBitmap(image, keepAlpha ? false : transparent != 0, keepAlpha ? false : smooth != 0,
                          keepAlpha);
    // The frame from the loader belongs to this function and can go once whole has been filled
    // from it.
    delete image;
    bitmaps = static_cast<CBitmap32**>(MEM_ALLOC(uint64_t(n) * sizeof(CBitmap32*)));
    num_bitmaps = n;
    for (int32_t i = 0; i < n; ++i)
    {
        bitmaps[i] = new CBitmap32();
        // Frame i starts at column i * width, so with a width of 12 frame 2 covers columns 24 to
        // 35.
        bitmaps[i]->InitFromRegion(whole, i * width, 0, width, height);
    }
}
