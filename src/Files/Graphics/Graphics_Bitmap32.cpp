/*
 * Builds, cuts and edits blocks of 32-bit pixels in memory. The ways to fill a bitmap prepare a
 * new block aside and hand it to Adopt, which frees the old one and sets size and validity
 * together; images from an IBitmap pass through FromIBitmap row by row. Background removal then
 * works on alpha in a fixed order: RemoveBackground clears it by a key colour,
 * FillTransparentColour replaces the colour under the cleared pixels, and SmoothEdges thins the
 * pixels that touch them.
 */
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <algorithm>
#include <cstring>

#include "Files/Platform/TBitmap.h"
#include "Files/Support/Support_Colour.h"
#include "Platform/MemoryManager.h"

static inline uint32_t AlphaOf(uint32_t word)
{
    return word >> 24;
}

// Starts empty and invalid. The null pointer matters because Adopt releases whatever m_pixels
// holds.
CBitmap32::CBitmap32() : m_valid(0), m_width(0), m_height(0), m_byteLength(0), m_pixels(nullptr) {}

// Deep copy with a block of its own. Delegating to the empty constructor gives Adopt a null
// m_pixels to release; an invalid source leaves the copy empty.
CBitmap32::CBitmap32(const CBitmap32& other) : CBitmap32()
{
    if (!other.IsValid())
        return;
    uint32_t* copy = static_cast<uint32_t*>(MEM_ALLOC_NOCLEAR(size_t(other.m_byteLength)));
    memcpy(copy, other.m_pixels, size_t(other.m_byteLength));
    Adopt(copy, other.m_width, other.m_height);
}

CBitmap32::~CBitmap32()
{
    Release();
}

void CBitmap32::Release()
{
    MEM_FREE(m_pixels);
    m_pixels = nullptr;
    m_valid = 0;
    m_width = m_height = 0;
    m_byteLength = 0;
}

// Takes ownership of the block, which must not be the current m_pixels, since the old block is
// freed first. The byte length is four per pixel: 16 x 8 gives 512.
void CBitmap32::Adopt(uint32_t* pixels, int width, int height)
{
    Release();
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_byteLength = width * height * 4;
    m_valid = pixels != nullptr;
}

void CBitmap32::InitFromRegion(const CBitmap32& source, int x, int y, int width, int height)
{
    // The region must lie wholly inside the source: one that sticks out is not clipped but empties
    // this bitmap. The sums are 64-bit so that a large x plus width cannot wrap past the test.
    if (!source.IsValid() || x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > source.m_width ||
        int64_t(y) + height > source.m_height)
    {
        Release();
        return;
    }
    // Built aside first: the source may be this bitmap.
    uint32_t* block = static_cast<uint32_t*>(MEM_ALLOC_NOCLEAR(size_t(width) * height * 4));
    // Rows lie source.m_width words apart in the source and width words apart in the block, so
    // each row needs its own copy.
    for (int row = 0; row < height; ++row)
        memcpy(block + size_t(row) * width, source.m_pixels + size_t(y + row) * source.m_width + x, size_t(width) * 4);
    Adopt(block, width, height);
}

void CBitmap32::InitBlank(int width, int height, uint32_t colour)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Swaps bytes 0 and 2 of the colour and sets full alpha: 0x123456 becomes 0xFF563412.
    uint32_t word = 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    uint32_t* block = static_cast<uint32_t*>(MEM_ALLOC_NOCLEAR(size_t(width) * height * 4));
    std::fill(block, block + size_t(width) * height, word);
    Adopt(block, width, height);
}

// Paints a gradient from colour1 (t = 0) toward colour2 into a temporary 24-bit image and converts
// that, which makes each pixel opaque. The shape number picks how t grows across the image.
void CBitmap32::InitShape(int width, int height, uint32_t colour1, uint32_t colour2, int shape)
{
    int w = std::max(width, 1), h = std::max(height, 1);
    TBitmap* image = TBitmap_New();
    image->SetFormat(TBITMAP_FORMAT_24BPP);
    image->SetWidth(w);
    image->SetHeight(h);
    uint8_t* base = nullptr;
    int32_t stride = 0;
    // One lock at row 0 serves the whole image: put reaches row y by adding y strides to base, so
    // it may run only before Unlock.
    image->Lock(0, &base, nullptr, &stride);

    auto put = [&](int x, int y, double t) {
        uint32_t c = Colour_Merge(colour1, colour2, t); // red in the low byte
        uint8_t* p = base + size_t(y) * stride + size_t(x) * 3;
        // The image stores blue, green, red, the reverse of the merged colour's byte order.
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
    };
    double half = std::min(w, h) * 0.5;
    switch (shape)
    {
    case 0:
        // Left to right: with w = 4, t is 0, 0.25, 0.5 and 0.75, so it stops short of 1.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(x, y, double(x) / w);
        break;
    case 1:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(x, y, double(y) / h);
        break;
    case 2:
        // Rectangular rings by distance to the nearest edge. In an 8 x 8 image half is 4, so the
        // border has t = 0 and the four middle pixels 0.75.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(x, y, std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y)) / half);
        break;
    case 3:
        // Colour 1 goes everywhere first, because the ellipses do not reach the corners.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(x, y, 0.0);
        // Concentric ellipses, each inside the last, toward colour 2.
        for (int i = 0; i < half; ++i)
        {
            // Step i shrinks both radii by i and paints over the steps before it, so the order
            // must run from the outside in. For 8 x 8, i = 2 gives t = 0.5 and radii of 2.
            double t = i / half;
            double rx = (w - 2.0 * i) / 2, ry = (h - 2.0 * i) / 2;
            for (int y = i; y <= h - 1 - i; ++y)
                for (int x = i; x <= w - 1 - i; ++x)
                {
                    double dx = x - w / 2.0, dy = y - h / 2.0;
                    if (dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1.0)
                        put(x, y, t);
                }
        }
        break;
    case 4:
        // From both sides to the middle column: w = 8 gives 0, 0.25, 0.5, 0.75 and then the same
        // values back.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(x, y, std::min(x, w - 1 - x) / (w * 0.5));
        break;
    case 5:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(x, y, std::min(y, h - 1 - y) / (h * 0.5));
        break;
    default:
        break; // black
    }
    image->Unlock();
    ConvertFromIBitmap(image, false, false);
    delete image;
}

// The shared body of both conversions. The old pixels go first, so a null bitmap, a format other
// than 24 or 32 bits, an empty size or a failed row lock leaves this bitmap empty. Smoothing takes
// effect only together with background removal.
void CBitmap32::FromIBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha)
{
    Release();
    if (!bitmap)
        return;
    int format = bitmap->GetFormat();
    int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if ((format != TBITMAP_FORMAT_24BPP && format != TBITMAP_FORMAT_32BPP) || w <= 0 || h <= 0)
        return;
    uint32_t* block = static_cast<uint32_t*>(MEM_ALLOC_NOCLEAR(size_t(w) * h * 4));
    for (int y = 0; y < h; ++y)
    {
        uint8_t* row = nullptr;
        int32_t stride = 0;
        if (!bitmap->Lock(y, nullptr, &row, &stride) || !row)
        {
            // The block has not been adopted yet, so Release would not find it and it must be
            // freed here.
            bitmap->Unlock();
            MEM_FREE(block);
            return;
        }
        uint32_t* out = block + size_t(y) * w;
        // Alpha survives only from a 32-bit source with keepAlpha set; otherwise each pixel
        // becomes opaque, with bytes 0-2 in their old order.
        if (format == TBITMAP_FORMAT_32BPP && keepAlpha)
            memcpy(out, row, size_t(w) * 4);
        else
        {
            int step = format == TBITMAP_FORMAT_24BPP ? 3 : 4;
            for (int x = 0; x < w; ++x, row += step)
                out[x] = uint32_t(row[0]) | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16 | 0xFF000000u;
        }
        bitmap->Unlock();
    }
    Adopt(block, w, h);
    if (removeBackground)
    {
        RemoveBackground();
        if (smoothEdges)
            SmoothEdges();
    }
}

void CBitmap32::ConvertFromIBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges)
{
    FromIBitmap(bitmap, removeBackground, smoothEdges, false);
}

void CBitmap32::CopyFromIBitmap32(IBitmap* bitmap, bool removeBackground, bool smoothEdges)
{
    FromIBitmap(bitmap, removeBackground, smoothEdges, true);
}

void CBitmap32::InitFromIBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha)
{
    if (keepAlpha)
        CopyFromIBitmap32(bitmap, removeBackground, smoothEdges);
    else
        ConvertFromIBitmap(bitmap, removeBackground, smoothEdges);
}

void CBitmap32::RemoveBackground()
{
    if (!IsValid() || m_width <= 0 || m_height <= 0)
        return;
    // The key is the colour of the first pixel in the last row. Alpha is left out of the
    // comparison, and matching pixels end with alpha 0.
    uint32_t key = m_pixels[size_t(m_height - 1) * m_width] & 0xFFFFFF;
    size_t count = size_t(m_width) * m_height;
    for (size_t i = 0; i < count; ++i)
        if ((m_pixels[i] & 0xFFFFFF) == key)
            m_pixels[i] = key;
    FillTransparentColour();
}

void CBitmap32::FillTransparentColour()
{
    if (!IsValid())
        return;
    // Transparent pixels take the colour of an opaque neighbour, so filtering at the edge of the
    // image does not pull in the key colour.
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
        {
            uint32_t& p = m_pixels[size_t(y) * m_width + x];
            if (AlphaOf(p) != 0)
                continue;
            const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k)
            {
                int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= m_width || ny >= m_height)
                    continue;
                uint32_t n = m_pixels[size_t(ny) * m_width + nx];
                if (AlphaOf(n) >= 1)
                {
                    // Only the colour is taken and alpha stays 0, so this pixel does not count as
                    // opaque for later ones and colour spreads just one pixel into the clear area.
                    p = n & 0xFFFFFF;
                    break;
                }
            }
        }
}

// Each transparent pixel takes 32 from the alpha of its neighbours, diagonals included. An opaque
// pixel touching three of them drops from 255 to 159.
void CBitmap32::SmoothEdges()
{
    if (!IsValid())
        return;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
        {
            if (AlphaOf(m_pixels[size_t(y) * m_width + x]) != 0)
                continue;
            for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, m_height - 1); ++ny)
                for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, m_width - 1); ++nx)
                {
                    uint32_t& n = m_pixels[size_t(ny) * m_width + nx];
                    // The test stops the subtraction from borrowing below zero. Starting at 255
                    // the lowest result is 31, so an opaque pixel does not turn transparent and
                    // erode others in the same scan.
                    if (AlphaOf(n) >= 0x20)
                        n -= 0x20000000u;
                }
        }
}

// Uses the other bitmap as a mask over the shared top-left area. Alpha can only fall: a mask
// colour of 90, 120, 150 has brightness 120, which lowers 255 to 120 but leaves 100 alone.
void CBitmap32::ApplyAlphaFrom(const CBitmap32& other)
{
    if (!IsValid() || !other.IsValid())
        return;
    int w = std::min(m_width, other.m_width), h = std::min(m_height, other.m_height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint32_t o = other.m_pixels[size_t(y) * other.m_width + x];
            uint32_t brightness = ((o & 0xFF) + (o >> 8 & 0xFF) + (o >> 16 & 0xFF)) / 3;
            uint32_t& p = m_pixels[size_t(y) * m_width + x];
            if (brightness < AlphaOf(p))
                p = (p & 0xFFFFFF) | brightness << 24;
        }
}

void CBitmap32::Resize(int newWidth, int newHeight)
{
    if (!IsValid() || newWidth <= 0 || newHeight <= 0 || (newWidth == m_width && newHeight == m_height))
        return;
    uint32_t* block = static_cast<uint32_t*>(MEM_ALLOC(size_t(newWidth) * newHeight * 4));
    for (int y = 0; y < newHeight; ++y)
    {
        // Nearest pixel, rounded down, with no blending: going from 4 rows to 2 reads rows 0 and
        // 2. The 64-bit product keeps large sizes from overflowing.
        int64_t sy = int64_t(m_height) * y / newHeight;
        for (int x = 0; x < newWidth; ++x)
        {
            int64_t sx = int64_t(m_width) * x / newWidth;
            if (sx < m_width && sy < m_height)
                block[size_t(y) * newWidth + x] = m_pixels[size_t(sy) * m_width + size_t(sx)];
        }
    }
    Adopt(block, newWidth, newHeight);
}

float* CBitmap32::GetBoundingBox() const
{
    float* box = static_cast<float*>(MEM_ALLOC(sizeof(float) * 4));
    if (!IsValid() || m_width <= 0 || m_height <= 0)
        return box;
    // The limits start crossed over so that the first visible pixel sets all four. With none
    // visible they stay so: an 8-wide image reports left 7 and right 0.
    int left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            if (AlphaOf(m_pixels[size_t(y) * m_width + x]) >= 1)
            {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    box[0] = float(left);
    box[1] = float(top);
    box[2] = float(right);
    box[3] = float(bottom);
    return box;
}

TBitmap* CBitmap32::ToTBitmap() const
{
    if (!IsValid())
        return nullptr;
    uint32_t size = uint32_t(m_byteLength) + TBITMAP_HEADER_SIZE;
    uint8_t* block = static_cast<uint8_t*>(MEM_ALLOC(size));
    TBitmap_WriteHeader(block, m_width, m_height, 32);
    memcpy(block + TBITMAP_HEADER_SIZE, m_pixels, size_t(m_byteLength));
    TBitmap* bitmap = TBitmap_New();
    bitmap->Attach(block, size);
    return bitmap;
}
