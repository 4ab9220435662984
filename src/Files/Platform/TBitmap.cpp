/*
 * Keeps an image in one heap block, a 52-byte header followed by its rows, and serves decoded RGBA
 * pixels as such images. The loader builds its block once; each frame request copies that block
 * and hands the copy to a new bitmap, which takes size and pixel position from the header. The
 * pixel pointer points into the block, so the two must be replaced or cleared together. Changing
 * size or format touches only the numbers and the stride; the block is checked against them at the
 * next Lock.
 */
#include "Files/Platform/TBitmap.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Support/Support_Bytes.h"
#include "Platform/MemoryManager.h"

// Fills bytes 8 to 31 only; the rest of the header keeps whatever the block held before. The
// fields go through memcpy, so the block needs no particular alignment.
void TBitmap_WriteHeader(uint8_t* block, int32_t width, int32_t height, int32_t bitsPerPixel)
{
    uint32_t offset = TBITMAP_HEADER_SIZE, infoSize = 40, compression = 0;
    uint16_t planes = 1, bits = uint16_t(bitsPerPixel);
    memcpy(block + TBITMAP_OFFSET_PIXELS, &offset, 4);
    memcpy(block + TBITMAP_OFFSET_INFOSIZE, &infoSize, 4);
    memcpy(block + TBITMAP_OFFSET_WIDTH, &width, 4);
    memcpy(block + TBITMAP_OFFSET_HEIGHT, &height, 4);
    memcpy(block + TBITMAP_OFFSET_PLANES, &planes, 2);
    memcpy(block + TBITMAP_OFFSET_BITS, &bits, 2);
    memcpy(block + TBITMAP_OFFSET_COMPRESSION, &compression, 4);
}

// Rows get no padding beyond the last whole byte: format 2 at width 5 gives (5 + 1) / 2 = 3 bytes.
// An unknown format counts as four bytes per pixel, and a width of zero or less gives 0.
int32_t TBitmap::StrideOf(int32_t format, int32_t width)
{
    if (width <= 0)
        return 0;
    // Packed formats round up: a row of 7 one-bit pixels still needs its byte.
    switch (format)
    {
    case 1: return (width + 7) / 8;
    case 2: return (width + 1) / 2;
    case 3: return width;
    case 4:
    case 5: return width * 2;
    case 6: return width * 3;
    default: return width * 4;
    }
}

TBitmap::TBitmap()
    : m_block(nullptr), m_reserved(0), m_pixels(nullptr), m_blockSize(0), m_format(TBITMAP_FORMAT_32BPP),
      m_width(0), m_height(0), m_stride(0), m_changes(-1)
{
}

TBitmap::~TBitmap()
{
    MEM_FREE(m_block);
}

TBitmap* TBitmap_New()
{
    return new TBitmap();
}

void TBitmap::UpdateStride()
{
    m_stride = StrideOf(m_format, m_width);
}

// The block is not resized or converted here. Lock later compares it with the new stride and
// height and replaces it if it is too small.
void TBitmap::SetWidth(int32_t width)
{
    m_width = width;
    UpdateStride();
    ++m_changes;
}

void TBitmap::SetHeight(int32_t height)
{
    m_height = height;
    UpdateStride();
    ++m_changes;
}

void TBitmap::SetFormat(int32_t format)
{
    m_format = format;
    UpdateStride();
    ++m_changes;
}

// Starts from an empty 0 x 0 image, so each early return leaves null pixels and a zero stride.
// With anyFormat false the bit count in the header is ignored and the pixels are taken as 32-bit.
void TBitmap::ReadHeader(bool anyFormat)
{
    m_width = m_height = 0;
    m_pixels = nullptr;
    m_format = TBITMAP_FORMAT_32BPP;
    if (!m_block || m_blockSize < TBITMAP_HEADER_SIZE)
    {
        UpdateStride();
        return;
    }
    int32_t width = ReadI32(m_block + TBITMAP_OFFSET_WIDTH);
    int32_t height = ReadI32(m_block + TBITMAP_OFFSET_HEIGHT);
    uint32_t offset = ReadU32(m_block + TBITMAP_OFFSET_PIXELS);
    int32_t format = TBITMAP_FORMAT_32BPP;
    if (anyFormat)
    {
        switch (ReadU16(m_block + TBITMAP_OFFSET_BITS))
        {
        case 1: format = 1; break;
        case 4: format = 2; break;
        case 8: format = 3; break;
        case 15: format = 4; break;
        case 16: format = 5; break;
        case 24: format = 6; break;
        default: format = 7; break;
        }
    }
    // The header is trusted only as far as the block really holds those rows.
    uint64_t need = uint64_t(offset) + uint64_t(height > 0 ? height : 0) * uint64_t(StrideOf(format, width));
    // Negative sizes need their own test, because they add nothing to the sum above. For 100 x 50
    // at 32 bits with offset 52, the block must hold 52 + 50 * 400 = 20052 bytes.
    if (width < 0 || height < 0 || offset > m_blockSize || need > m_blockSize)
    {
        ReleaseLog("TBitmap :: image header does not fit its block\n");
        UpdateStride();
        return;
    }
    m_width = width;
    m_height = height;
    m_format = format;
    m_pixels = m_block + offset;
    UpdateStride();
}

// Makes sure a block exists for the current size before giving out pointers. For a row outside the
// bitmap only rowStart becomes null; base and stride are still filled in. The change count rises
// on each call, since the caller may write through the pointers.
bool TBitmap::Lock(int32_t row, uint8_t** base, uint8_t** rowStart, int32_t* stride)
{
    uint64_t need = uint64_t(m_height > 0 ? m_height : 0) * uint64_t(m_stride > 0 ? m_stride : 0);
    // A block made for another size cannot hold this one's rows: start a fresh one.
    if (m_block && (m_pixels == nullptr || uint64_t(m_pixels - m_block) + need > m_blockSize))
    {
        MEM_FREE(m_block);
        m_block = nullptr;
    }
    if (!m_block)
    {
        // A 10 x 10 image at 32 bits gets 400 + 52 = 452 bytes. The pixel offset is written
        // because it tells a later header read where the rows begin.
        m_blockSize = uint32_t(need + TBITMAP_HEADER_SIZE);
        m_block = static_cast<uint8_t*>(MEM_ALLOC(m_blockSize));
        uint32_t offset = TBITMAP_HEADER_SIZE;
        memcpy(m_block + TBITMAP_OFFSET_PIXELS, &offset, 4);
        m_pixels = m_block + TBITMAP_HEADER_SIZE;
    }
    ++m_changes;
    bool inside = row >= 0 && row < m_height;
    if (base)
        *base = m_pixels;
    if (rowStart)
        *rowStart = inside ? m_pixels + size_t(row) * m_stride : nullptr;
    if (stride)
        *stride = m_stride;
    return inside;
}

// Drops the current image first, then takes the size through the interface. Only another TBitmap
// with a block supplies pixels; for other sources the size alone is taken, the format stays, and
// the next Lock allocates the rows.
void TBitmap::Assign(IBitmap* other)
{
    MEM_FREE(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changes;
    if (!other)
        return;
    m_width = other->GetWidth();
    m_height = other->GetHeight();
    UpdateStride();
    TBitmap* source = dynamic_cast<TBitmap*>(other);
    if (source && source->m_block)
    {
        m_blockSize = source->m_blockSize;
        m_block = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(m_blockSize));
        memcpy(m_block, source->m_block, m_blockSize);
        // The copied header now decides size and format, replacing the values taken through the
        // interface above.
        ReadHeader(true);
    }
}

// Width, height, format and stride survive, so a later Lock allocates a new block for the same
// size.
void TBitmap::FreeImage()
{
    MEM_FREE(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changes;
}

// Ownership passes to the bitmap, which frees the block in its destructor or on replacement.
// Attaching the block it already holds skips the free, which would otherwise destroy the memory
// about to be read.
void TBitmap::Attach(uint8_t* block, uint32_t blockSize)
{
    if (block != m_block)
        MEM_FREE(m_block);
    m_block = block;
    m_blockSize = block ? blockSize : 0;
    ReadHeader(false);
    ++m_changes;
}

// ---- BitmapLoader ----

BitmapLoader::BitmapLoader(const uint8_t* rgba, int32_t width, int32_t height)
    : m_block(nullptr), m_blockSize(0), m_frameCount(1), m_second(1)
{
    // One negative side empties the image altogether, leaving a block that is just a header.
    if (width < 0 || height < 0)
        width = height = 0;
    uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    // A 2 x 3 image takes 2 * 3 * 4 = 24 pixel bytes, so the block is 76 bytes long.
    m_blockSize = uint32_t(bytes + TBITMAP_HEADER_SIZE);
    m_block = static_cast<uint8_t*>(MEM_ALLOC(m_blockSize));
    TBitmap_WriteHeader(m_block, width, height, 32);
    if (rgba && bytes)
        memcpy(m_block + TBITMAP_HEADER_SIZE, rgba, size_t(bytes));
}

BitmapLoader::~BitmapLoader()
{
    MEM_FREE(m_block);
}

// Only frame 0 exists. The bitmap gets its own copy of the block, so it may be changed or deleted
// independently of the loader.
IBitmap* BitmapLoader::GetFrame(int32_t frame)
{
    if (frame >= 1 || frame < 0)
        return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(MEM_ALLOC_NOCLEAR(m_blockSize));
    memcpy(copy, m_block, m_blockSize);
    TBitmap* bitmap = TBitmap_New();
    bitmap->Attach(copy, m_blockSize);
    return bitmap;
}

IBitmapLoader* BitmapLoader_New(const uint8_t* rgba, int32_t width, int32_t height)
{
    return new BitmapLoader(rgba, width, height);
}
