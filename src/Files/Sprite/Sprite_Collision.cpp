// Collision masks of sprites and the precise tests the game world asks of them.
//
// The arithmetic below is kept exactly as it is (single-precision angles, the order of the
// operations, truncation versus floor) because collisions have to come out the same on every run
// and every machine.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Code/VM_Handlers.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Math.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

namespace
{
// Limit in degrees for PointMap only; the PreciseCollision path compares its angles with
// g_MathEpsilon instead.
constexpr float kAngleEpsilon = 0.0001f;
// Selects the top byte of a pixel without shifting it down, so results compare directly with a
// tolerance that is already shifted into that byte.
constexpr uint32_t kAlphaMask = 0xFF000000u;

// Float to integer towards zero, saturated: positions and boxes come from scripts, and a value
// outside the integer range (or NaN) must not reach an undefined conversion.
int64_t Trunc(double v)
{
    // NaN is the one value unequal to itself. It would fail both range tests below and reach the
    // cast, so it has to be caught first.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483648LL;
    return int64_t(v);
}

// Differs from Trunc below zero: -0.5 gives -1, which Hit rejects, where Trunc would give column
// or row 0.
int64_t Floor(double v)
{
    return Trunc(std::floor(v));
}

// Floor and ceiling through an offset of 32768, as the sampling grid of the pixel-centre test
// is defined (exact for coordinates from -32768 to 32767).
int64_t FloorOffset(float v)
{
    // The shift makes the sum positive, where truncation equals floor: -2.3 becomes 32765.7, then
    // 32765, then -3.
    return Trunc(double(v) + 32768.0) - 32768;
}

int64_t CeilOffset(float v)
{
    // The mirror of FloorOffset: the sum is negative, where truncation rounds up, so 2.3 becomes
    // -32765.7, then -32765, then 3.
    return Trunc(double(v) - 32768.0) + 32768;
}

float Radians(float angle)
{
    // The sign is turned because room y grows downwards while positive angles turn anticlockwise;
    // 90 degrees gives a sine of -1.
    return -angle * 3.1415927f / 180.0f;
}

bool OutsideEpsilon(float value, double epsilon)
{
    return double(value) > epsilon || double(value) < -epsilon;
}

// Reads only what is already unpacked, so callers run GetMask first. Null means that the sprite
// has no usable masks, and each caller decides what that answers.
const SpriteMask* MaskFor(const CSprite* s, int32_t frame)
{
    if (!s->masks_ready || s->num_masks <= 0 || s->masks == nullptr) return nullptr;
    int32_t m = frame % s->num_masks;
    // The C++ remainder keeps the sign of the frame: -1 % 4 is -1, which becomes mask 3.
    if (m < 0) m += s->num_masks;
    return &s->masks[m];
}

// The mask byte at (row, column).
bool Solid(const SpriteMask* mask, int32_t width, int64_t row, int64_t column)
{
    // Only the combined index is checked here. A column past the row's end would read the next
    // row, so callers check the column against the width beforehand.
    const int64_t at = row * int64_t(width) + column;
    return at >= 0 && at < mask->size && mask->bytes != nullptr && mask->bytes[at] != 0;
}

// True when the sprite has page entries it does not own. Both mask builders stop on it, since such
// frames are not built from the sprite's bitmaps.
bool HasUnownedPages(const CSprite* s)
{
    return s->page_entries != nullptr && !s->owns_page_entries;
}

// Does not clear the bytes: GetMask writes each one, while BuildBitmapMasks and FillMask clear the
// block themselves. Negative dimensions count as 0, and at least one byte is requested even for an
// empty mask.
SpriteMask NewMask(int32_t width, int32_t height)
{
    SpriteMask m;
    const int64_t size = int64_t(std::max(width, 0)) * int64_t(std::max(height, 0));
    m.size = int32_t(size);
    m.bytes = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(size > 0 ? size : 1)));
    return m;
}

// One instance's side of a precise test.
struct Side
{
    const CSprite* s;
    const SpriteMask* mask;
    float x, y, xscale, yscale;
    float rx, ry; // reciprocal scales
    float sn, cs; // sine and cosine of the frame angle
    bool rotated;
};

// Prepares one sprite for many pixel tests, so the sine, cosine and reciprocals are worked out
// once. Neither scale may be zero; PreciseCollision returns before this call if one is.
Side MakeSide(const CSprite* s, int32_t frame, float x, float y, float xscale, float yscale, float angle,
              double epsilon)
{
    Side d;
    d.s = s;
    d.mask = MaskFor(s, frame);
    d.x = x;
    d.y = y;
    d.xscale = xscale;
    d.yscale = yscale;
    d.rx = 1.0f / xscale;
    d.ry = 1.0f / yscale;
    const float a = Radians(angle);
    d.sn = std::sin(a);
    d.cs = std::cos(a);
    d.rotated = OutsideEpsilon(angle, epsilon);
    return d;
}

// Whole-pixel form: the frame pixel (u, v) counts when inside the frame and solid in the mask.
bool CountsWhole(const Side& d, float u, float v)
{
    const CSprite* s = d.s;
    // Written as a negated range test so that NaN fails it too. It also comes before the casts
    // below, which therefore see only values inside the frame.
    if (!(u >= 0.0f && u < float(s->width) && v >= 0.0f && v < float(s->height))) return false;
    return d.mask == nullptr || Solid(d.mask, s->width, int64_t(v), int64_t(u));
}

// Takes coordinates that are already whole numbers. As in CountsWhole, a side without a mask
// counts its entire frame as solid.
bool CountsWholeInt(const Side& d, int64_t u, int64_t v)
{
    const CSprite* s = d.s;
    if (u < 0 || u >= s->width || v < 0 || v >= s->height) return false;
    return d.mask == nullptr || Solid(d.mask, s->width, v, u);
}

// Scans the overlap, both ends included, and stops at the first room pixel that counts for both
// sides. There are three paths: rotated, both scales about 1, and plain scaling. The sides are
// passed as non-const because mirrored ones have their position moved.
bool PreciseWholePixel(Side& a, Side& b, float left, float top, float right, float bottom, double epsilon)
{
    const int64_t i0 = Trunc(left), i1 = Trunc(right), j0 = Trunc(top), j1 = Trunc(bottom);
    if (a.rotated || b.rotated)
    {
        for (Side* d : {&a, &b})
        {
            // A mirrored frame extends to the left of its position, so its first pixel covers the
            // room pixel before it. With scale -1, x 10 and xoffset 0, room pixel 9 gives (9 - 9)
            // * -1 = 0; without this step it would give column 1.
            if (d->rx < 0.0f) d->x -= 1.0f;
            if (d->ry < 0.0f) d->y -= 1.0f;
        }
        for (int64_t j = j0; j <= j1; ++j)
            for (int64_t i = i0; i <= i1; ++i)
            {
                bool both = true;
                for (const Side* d : {&a, &b})
                {
                    const float dx = float(i) - d->x, dy = float(j) - d->y;
                    // Undoes the rotation, then the scale, then adds the origin. At 90 degrees and
                    // scale 1 the pixel directly above the position has dx 0 and dy -1, so u is
                    // xoffset + 1: what lies right of the origin in the frame points up in the
                    // room.
                    const float u = (d->sn * dy + d->cs * dx) * d->rx + float(d->s->xoffset);
                    const float v = (dy * d->cs - dx * d->sn) * d->ry + float(d->s->yoffset);
                    if (!CountsWhole(*d, u, v))
                    {
                        both = false;
                        break;
                    }
                }
                if (both) return true;
            }
        return false;
    }
    // Scales this close to 1 take the integer path. A scale of -1 does not qualify and goes
    // through the mirrored path further down.
    auto unit = [epsilon](float scale) { return std::fabs(double(scale) - 1.0) <= epsilon; };
    if (unit(a.xscale) && unit(a.yscale) && unit(b.xscale) && unit(b.yscale))
    {
        // In the default rounding mode halves go to the even neighbour, so a position of 2.5
        // becomes 2 and 3.5 becomes 4. Changing the rounding would move collisions by a pixel.
        const int64_t ax = Trunc(std::nearbyint(a.x)), ay = Trunc(std::nearbyint(a.y));
        const int64_t bx = Trunc(std::nearbyint(b.x)), by = Trunc(std::nearbyint(b.y));
        for (int64_t j = j0; j <= j1; ++j)
            for (int64_t i = i0; i <= i1; ++i)
                if (CountsWholeInt(a, i - ax + a.s->xoffset, j - ay + a.s->yoffset) &&
                    CountsWholeInt(b, i - bx + b.s->xoffset, j - by + b.s->yoffset))
                    return true;
        return false;
    }
    // Same adjustment as in the rotated path. The integer path above can do without it, since
    // scales near 1 are not negative.
    for (Side* d : {&a, &b})
    {
        if (d->rx < 0.0f) d->x -= 1.0f;
        if (d->ry < 0.0f) d->y -= 1.0f;
    }
    for (int64_t j = j0; j <= j1; ++j)
    {
        // Without rotation the frame row depends on j alone, so it is computed once per room row.
        const int64_t va = Trunc((float(j) - a.y) * a.ry + float(a.s->yoffset));
        const int64_t vb = Trunc((float(j) - b.y) * b.ry + float(b.s->yoffset));
        for (int64_t i = i0; i <= i1; ++i)
            if (CountsWholeInt(a, Trunc(float(a.s->xoffset) + (float(i) - a.x) * a.rx), va) &&
                CountsWholeInt(b, Trunc(float(b.s->xoffset) + (float(i) - b.x) * b.rx), vb))
                return true;
    }
    return false;
}

// Pixel-centre form: the local box of a sprite is its collision box with exclusive right and
// bottom edges, kept inside the frame when the sprite collides by mask.
struct LocalBox
{
    float l, t, r, b;
};

LocalBox LocalBoxOf(const CSprite* s)
{
    // The stored right and bottom edges name the last pixel covered: a box of 0 to 31 becomes 0 to
    // 32, and a sample at 31.9 still falls inside.
    LocalBox box = {s->bbox_left, s->bbox_top, s->bbox_right + 1.0f, s->bbox_bottom + 1.0f};
    if (s->use_mask)
    {
        // Keeps accepted samples within the frame, so the mask lookup in CountsCentre cannot run
        // past the end of a row.
        const float w = float(s->width), h = float(s->height);
        box.l = std::clamp(box.l, 0.0f, w);
        box.r = std::clamp(box.r, 0.0f, w);
        box.t = std::clamp(box.t, 0.0f, h);
        box.b = std::clamp(box.b, 0.0f, h);
    }
    return box;
}

// Maps a room sample back into the frame, tests it against the local box and, for sprites that
// collide by mask, against the mask byte. Without use_mask or without a mask the box alone
// decides.
bool CountsCentre(const Side& d, const LocalBox& box, float x, float y, bool anyRotated)
{
    const CSprite* s = d.s;
    float u, v;
    if (d.rotated)
    {
        const float dx = x - d.x, dy = y - d.y;
        u = (d.sn * dy + d.cs * dx) * d.rx + float(s->xoffset);
        v = (dy * d.cs - dx * d.sn) * d.ry + float(s->yoffset);
    }
    else
    {
        // Divides by the scale where the rotated branch multiplies by the reciprocal. The two can
        // round differently in the last bit, so swapping one for the other could change a
        // collision.
        u = float(s->xoffset) + (x - d.x) / d.xscale;
        v = float(s->yoffset) + (y - d.y) / d.yscale;
    }
    if (!(u >= box.l && u < box.r)) return false;
    // For a sprite without use_mask in an unrotated pair, the vertical limit comes only from the
    // row range that PreciseCollision computed from the two room boxes.
    if (s->use_mask || anyRotated)
        if (!(v >= box.t && v < box.b)) return false;
    if (s->use_mask && d.mask != nullptr) return Solid(d.mask, s->width, int64_t(v), int64_t(u));
    return true;
}

bool PreciseCentre(const Side& a, const Side& b, float left, float top, float right, float bottom)
{
    const LocalBox boxA = LocalBoxOf(a.s), boxB = LocalBoxOf(b.s);
    const bool anyRotated = a.rotated || b.rotated;
    // The upper ends are exclusive. An overlap from 2.3 to 4.6 gives i0 2 and i1 5, so the centres
    // 2.5, 3.5 and 4.5 are sampled.
    const int64_t i0 = FloorOffset(left), i1 = CeilOffset(right);
    const int64_t j0 = FloorOffset(top), j1 = CeilOffset(bottom);
    for (int64_t j = j0; j < j1; ++j)
    {
        const float y = float(j) + 0.5f;
        for (int64_t i = i0; i < i1; ++i)
        {
            const float x = float(i) + 0.5f;
            if (CountsCentre(a, boxA, x, y, anyRotated) && CountsCentre(b, boxB, x, y, anyRotated)) return true;
        }
    }
    return false;
}

// The mapping of the point, rectangle, ellipse and line tests: a room point to a frame pixel,
// with floor, relative to the instance position moved by half a pixel.
struct PointMap
{
    float ax, ay, xscale, yscale, sn, cs, xo, yo;
    bool rotated;

    // The half pixel puts a whole room coordinate in the middle of its pixel: at scale 1, px equal
    // to x gives floor(xo + 0.5), the origin column. At scale 2, x and x + 1 give 0.25 and 0.75,
    // the same column, and x + 2 starts the next.
    PointMap(const CSprite* s, int32_t x, int32_t y, float xs, float ys, float angle, bool forceRotation)
        : ax(float(x) - 0.5f), ay(float(y) - 0.5f), xscale(xs), yscale(ys), sn(0.0f), cs(1.0f),
          xo(float(s->xoffset)), yo(float(s->yoffset)),
          rotated(forceRotation || std::fabs(angle) >= kAngleEpsilon)
    {
        if (rotated)
        {
            const float a = Radians(angle);
            sn = std::sin(a);
            cs = std::cos(a);
        }
    }

    void Map(float px, float py, int64_t* u, int64_t* v) const
    {
        if (rotated)
        {
            // The same inverse rotation as in the test of two instances, but dividing by the scale
            // and flooring the result.
            const float dx = px - ax, dy = py - ay;
            *u = Floor(xo + (dy * sn + dx * cs) / xscale);
            *v = Floor(yo + (dy * cs - dx * sn) / yscale);
        }
        else
        {
            *u = Floor(xo + (px - ax) / xscale);
            *v = Floor(yo + (py - ay) / yscale);
        }
    }
};

// The mask must not be null. The range test comes first because a column of -1 in row 1 of an 8
// pixel wide mask would give index 7, the last pixel of row 0.
bool Hit(const CSprite* s, const SpriteMask* mask, int64_t u, int64_t v)
{
    if (u < 0 || u >= s->width || v < 0 || v >= s->height) return false;
    return Solid(mask, s->width, v, u);
}

// The integer pixel range of the overlap of the instance box and a rectangle.
struct PixelRange
{
    // Both ends are inclusive. When a start exceeds its end, the loops over the range make no
    // pass.
    int64_t i0, j0, i1, j1;
};

PixelRange Overlap(const float box[4], const float rect[4])
{
    return {Trunc(std::max(box[0], rect[0])), Trunc(std::max(box[1], rect[1])), Trunc(std::min(box[2], rect[2])),
            Trunc(std::min(box[3], rect[3]))};
}
} // namespace

// ---- Masks ----

void CSprite::FreeMasks()
{
    // Relies on num_masks matching the array. Everything is reset afterwards, so a second call
    // does nothing, and a sprite with stored mask data unpacks it again on the next GetMask.
    if (masks != nullptr)
    {
        for (int32_t i = 0; i < num_masks; ++i)
            if (masks[i].bytes != nullptr) MEM_FREE(masks[i].bytes);
        MEM_FREE(masks);
    }
    masks = nullptr;
    num_masks = 0;
    masks_ready = 0;
}

void CSprite::GetMask()
{
    // Cheap to call before each test: it returns at once when masks are ready or when there is no
    // stored data to unpack.
    if (masks_ready || mask_data_count <= 0 || mask_data == nullptr) return;
    FreeMasks();
    // With any other count the frames share masks through the modulo in MaskFor.
    mask_per_frame = mask_data_count == num_subimages;
    const int32_t w = std::max(width, 0), h = std::max(height, 0);
    // Each stored row is padded to whole bytes: a width of 20 takes (20 + 7) / 8 = 3 bytes.
    const size_t stride = (size_t(w) + 7) / 8;
    masks = static_cast<SpriteMask*>(MEM_ALLOC(uint64_t(mask_data_count) * sizeof(SpriteMask)));
    const uint8_t* src = mask_data;
    for (int32_t m = 0; m < mask_data_count; ++m)
    {
        masks[m] = NewMask(w, h);
        uint8_t* dst = masks[m].bytes;
        // The source moves on by one stride per row and runs straight into the next mask. Bits are
        // read from the highest down: column 10 is byte 1, shifted right by 5.
        for (int32_t y = 0; y < h; ++y, src += stride)
            for (int32_t x = 0; x < w; ++x)
                *dst++ = (src[x >> 3] >> (7 - (x & 7))) & 1;
    }
    num_masks = mask_data_count;
    masks_ready = 1;
}

void CSprite::BuildBitmapMasks()
{
    FreeMasks();
    // Returning here leaves the sprite without masks, so CollidePoint and the other
    // single-instance tests answer true for it.
    if (!use_mask || !transparent || num_subimages <= 0 || type != SPRITE_BITMAP || HasUnownedPages(this))
        return;
    masks = static_cast<SpriteMask*>(MEM_ALLOC(uint64_t(num_subimages) * sizeof(SpriteMask)));
    num_masks = num_subimages;
    for (int32_t i = 0; i < num_masks; ++i)
    {
        masks[i] = NewMask(width, height);
        // Pixels that no bitmap covers, because it is absent or smaller than the frame, stay
        // non-solid.
        memset(masks[i].bytes, 0, size_t(masks[i].size));
        const CBitmap32* bm = bitmaps != nullptr && i < num_bitmaps ? bitmaps[i] : nullptr;
        if (bm == nullptr || bm->GetPixels() == nullptr) continue;
        const uint32_t* px = bm->GetPixels();
        // Only the area common to frame and bitmap is copied. The two are indexed with their own
        // row widths, which may differ.
        const int32_t w = std::min(width, bm->GetWidth()), h = std::min(height, bm->GetHeight());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                masks[i].bytes[size_t(y) * size_t(width) + size_t(x)] =
                    (px[size_t(y) * size_t(bm->GetWidth()) + size_t(x)] & kAlphaMask) != 0;
    }
    masks_ready = 1;
}

// The order matters: masks are allocated, then the collision box is settled, and only then are the
// masks filled, because FillMask takes the rectangle, ellipse and diamond from the box. Sprites
// that are not bitmaps are left untouched.
void CSprite::BuildMasks(bool separate, int32_t boxMode, const float box[4], MaskShape shape, uint32_t tolerance)
{
    if (type != SPRITE_BITMAP) return;
    FreeMasks();
    // Data-file frames keep their stored masks, unpacked again on next use.
    if (HasUnownedPages(this)) return;
    const int32_t frames = std::max(num_subimages, 0);
    masks = static_cast<SpriteMask*>(MEM_ALLOC(uint64_t(frames > 0 ? frames : 1) * sizeof(SpriteMask)));
    num_masks = frames;
    for (int32_t i = 0; i < frames; ++i)
        masks[i] = NewMask(width, height);

    // Mode 0 measures the box from pixel alpha, 1 takes the full frame and 2 the box passed in.
    // Any other value, or mode 2 with a null box, keeps the present edges.
    bbox_mode = boxMode;
    if (boxMode == 2)
    {
        if (box != nullptr)
        {
            // The edges are inclusive pixel positions, so a frame 32 wide allows 0 to 31.
            const float maxX = float(width - 1), maxY = float(height - 1);
            bbox_left = std::clamp(box[0], 0.0f, maxX);
            bbox_top = std::clamp(box[1], 0.0f, maxY);
            bbox_right = std::clamp(box[2], 0.0f, maxX);
            bbox_bottom = std::clamp(box[3], 0.0f, maxY);
        }
    }
    else if (boxMode == 1)
    {
        bbox_left = bbox_top = 0.0f;
        bbox_right = float(width - 1);
        bbox_bottom = float(height - 1);
    }
    else if (boxMode == 0)
    {
        // The box starts inside out, so the first pixel found sets all four edges. If none is
        // found, l stays greater than r, which the test after the loop uses.
        float l = 3.4028235e38f, t = 3.4028235e38f, r = -3.4028235e38f, b = -3.4028235e38f;
        for (int32_t f = 0; f < frames; ++f)
        {
            const CBitmap32* bm = bitmaps != nullptr && f < num_bitmaps ? bitmaps[f] : nullptr;
            const uint32_t* px = bm != nullptr ? bm->GetPixels() : nullptr;
            const int32_t bw = px != nullptr ? bm->GetWidth() : 0, bh = px != nullptr ? bm->GetHeight() : 0;
            // A second set of bounds, per frame, for trimming the page entry. It takes in every
            // pixel with non-zero alpha, so pixels too faint for the collision box still stay in
            // the drawn region.
            int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
            for (int32_t y = 0; y < bh; ++y)
                for (int32_t x = 0; x < bw; ++x)
                {
                    const uint32_t alpha = px[size_t(y) * size_t(bw) + size_t(x)] & kAlphaMask;
                    // Strictly above the limit: with 128 << 24, an alpha of 128 is ignored and 129
                    // counts.
                    if (alpha > tolerance)
                    {
                        l = std::min(l, float(x));
                        t = std::min(t, float(y));
                        r = std::max(r, float(x));
                        b = std::max(b, float(y));
                    }
                    if (alpha != 0)
                    {
                        minX = std::min(minX, x);
                        minY = std::min(minY, y);
                        maxX = std::max(maxX, x);
                        maxY = std::max(maxY, y);
                    }
                }
            // Only entries the sprite owns are trimmed. A frame without one has still contributed
            // to the collision box above.
            TexturePageEntry* e =
                owns_page_entries && page_entries != nullptr && f < num_page_entries ? page_entries[f] : nullptr;
            if (e == nullptr) continue;
            // The entry is moved from where its present crop put it, so trimming twice trims once.
            const int32_t baseX = e->x - e->x_offset, baseY = e->y - e->y_offset;
            // A frame with no visible pixel, or no pixels at all, keeps a 1 by 1 region at its
            // untrimmed corner, not an empty one.
            if (maxX < 0)
            {
                e->x = int16_t(baseX);
                e->y = int16_t(baseY);
                e->x_offset = e->y_offset = 0;
                e->crop_width = e->crop_height = e->w = e->h = 1;
                continue;
            }
            e->x_offset = int16_t(minX);
            e->y_offset = int16_t(minY);
            // Both bounds are inclusive, hence the 1: columns 4 to 11 are 8 wide.
            e->crop_width = e->w = int16_t(maxX - minX + 1);
            e->crop_height = e->h = int16_t(maxY - minY + 1);
            e->x = int16_t(baseX + minX);
            e->y = int16_t(baseY + minY);
        }
        if (l > r)
            bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
        else
        {
            bbox_left = l;
            bbox_top = t;
            bbox_right = r;
            bbox_bottom = b;
        }
    }

    // Runs upwards so that mask 0 is complete before later frames are united with it.
    for (int32_t i = 0; i < frames; ++i)
    {
        const CBitmap32* bm = bitmaps != nullptr && i < num_bitmaps ? bitmaps[i] : nullptr;
        FillMask(separate || i == 0 ? nullptr : &masks[0], &masks[i], bm, shape, tolerance);
    }
    masks_ready = 1;
}

void CSprite::FillMask(const SpriteMask* previous, SpriteMask* target, const CBitmap32* bitmap, MaskShape shape,
                       uint32_t tolerance) const
{
    if (target == nullptr || target->bytes == nullptr) return;
    const int32_t w = std::max(width, 0), h = std::max(height, 0);
    // A mask too small for the frame is left as it is, since the loops below write by frame size.
    if (int64_t(w) * h > target->size) return;
    memset(target->bytes, 0, size_t(target->size));
    if (shape == MASK_PRECISE)
    {
        // Without pixels the frame's own shape stays empty, but the union with the previous mask
        // at the end still applies.
        const uint32_t* px = bitmap != nullptr ? bitmap->GetPixels() : nullptr;
        if (px != nullptr)
        {
            const int32_t bw = std::min(w, bitmap->GetWidth()), bh = std::min(h, bitmap->GetHeight());
            for (int32_t y = 0; y < bh; ++y)
                for (int32_t x = 0; x < bw; ++x)
                    target->bytes[size_t(y) * size_t(w) + size_t(x)] =
                        (px[size_t(y) * size_t(bitmap->GetWidth()) + size_t(x)] & kAlphaMask) > tolerance;
        }
    }
    else
    {
        // The extra half makes the radius reach the outer edge of the border pixels. A box from 0
        // to 7 has centre 3.5 and radius 4, so column 0 lies at -0.875. In an 8 by 8 box the
        // corner gives about 1.53 for the ellipse and 1.75 for the diamond, both outside.
        const float cx = (bbox_left + bbox_right) / 2.0f, rx = cx - bbox_left + 0.5f;
        const float cy = (bbox_top + bbox_bottom) / 2.0f, ry = cy - bbox_top + 0.5f;
        // Guards the ellipse and diamond against an inside-out box; they then leave the mask
        // cleared.
        const bool radii = rx > 0.0f && ry > 0.0f;
        // A box left over from elsewhere may reach past the frame; only frame pixels are written.
        for (int64_t y = Trunc(bbox_top); float(y) <= bbox_bottom && y < h; ++y)
        {
            if (y < 0) continue;
            for (int64_t x = Trunc(bbox_left); float(x) <= bbox_right && x < w; ++x)
            {
                if (x < 0) continue;
                uint8_t& byte = target->bytes[size_t(y) * size_t(w) + size_t(x)];
                const float ex = (float(x) - cx) / rx, ey = (float(y) - cy) / ry;
                if (shape == MASK_RECTANGLE)
                    byte = 1;
                else if (shape == MASK_ELLIPSE && radii)
                    byte = ex * ex + ey * ey < 1.0f;
                else if (shape == MASK_DIAMOND && radii)
                    byte = std::fabs(ey) + std::fabs(ex) < 1.0f;
            }
        }
    }
    if (previous != nullptr && previous->bytes != nullptr)
    {
        // Bytes are paired by position, which is only meaningful for masks of the same width, as
        // BuildMasks makes them.
        const int32_t n = std::min(previous->size, target->size);
        for (int32_t k = 0; k < n; ++k)
            if (previous->bytes[k] != 0) target->bytes[k] = 1;
    }
}

// ---- Precise tests ----

bool PreciseCollision(CSprite* a, int32_t frameA, const float boxA[4], CSprite* b, int32_t frameB,
                      const float boxB[4], float xA, float yA, float xscaleA, float yscaleA, float angleA, float xB,
                      float yB, float xscaleB, float yscaleB, float angleB)
{
    if (a == nullptr || b == nullptr) return false;
    const ProfileStage stage(3); // "PreciseCollision"
    // Has to run before MakeSide, which picks up the mask pointers.
    a->GetMask();
    b->GetMask();
    // A sprite scaled to nothing covers no pixels, and its reciprocal scale would be infinite.
    if (xscaleA == 0.0f || yscaleA == 0.0f || xscaleB == 0.0f || yscaleB == 0.0f) return false;
    const double epsilon = g_MathEpsilon;
    Side sa = MakeSide(a, frameA, xA, yA, xscaleA, yscaleA, angleA, epsilon);
    Side sb = MakeSide(b, frameB, xB, yB, xscaleB, yscaleB, angleB, epsilon);
    // The overlap of the two room boxes limits the scan, so the cost grows with its area.
    const float left = std::max(boxA[0], boxB[0]), top = std::max(boxA[1], boxB[1]);
    const float right = std::min(boxA[2], boxB[2]), bottom = std::min(boxA[3], boxB[3]);
    if (g_WholePixelCollision)
    {
        if (a->num_subimages <= 0 || b->num_subimages <= 0) return false;
        return PreciseWholePixel(sa, sb, left, top, right, bottom, epsilon);
    }
    return PreciseCentre(sa, sb, left, top, right, bottom);
}

bool CSprite::CollidePoint(int32_t frame, int32_t x, int32_t y, int32_t px, int32_t py, float xscale, float yscale,
                           float angle)
{
    GetMask();
    const SpriteMask* mask = MaskFor(this, frame);
    // Tested before the frame count, so a sprite with neither masks nor frames answers true. The
    // other single-instance tests use the same order.
    if (mask == nullptr) return true;
    if (num_subimages <= 0) return false;
    const PointMap map(this, x, y, xscale, yscale, angle, false);
    int64_t u, v;
    map.Map(float(px), float(py), &u, &v);
    return Hit(this, mask, u, v);
}

bool CSprite::CollideRectangle(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                               float xscale, float yscale, float angle)
{
    GetMask();
    const SpriteMask* mask = MaskFor(this, frame);
    if (mask == nullptr) return true;
    if (num_subimages <= 0) return false;
    const PixelRange p = Overlap(box, rect);
    const PointMap map(this, x, y, xscale, yscale, angle, false);
    const bool unit = xscale == 1.0f && yscale == 1.0f && !map.rotated;
    for (int64_t j = p.j0; j <= p.j1; ++j)
        for (int64_t i = p.i0; i <= p.i1; ++i)
        {
            int64_t u, v;
            if (unit)
            {
                // Truncates where Map floors. With xo 3, i 12 and x 10 the sum is 5.5, column 5
                // either way; the two differ only for sums below zero.
                u = Trunc(map.xo + float(i) - map.ax);
                v = Trunc(float(j) - map.ay + map.yo);
            }
            else
                map.Map(float(i), float(j), &u, &v);
            if (Hit(this, mask, u, v)) return true;
        }
    return false;
}

bool CSprite::CollideEllipse(int32_t frame, const float box[4], int32_t x, int32_t y, const float rect[4],
                             float xscale, float yscale, float angle)
{
    GetMask();
    const SpriteMask* mask = MaskFor(this, frame);
    if (mask == nullptr) return true;
    if (num_subimages <= 0) return false;
    const float cx = (rect[0] + rect[2]) / 2.0f, cy = (rect[1] + rect[3]) / 2.0f;
    const float rx = (rect[2] - rect[0]) / 2.0f, ry = (rect[3] - rect[1]) / 2.0f;
    const PixelRange p = Overlap(box, rect);
    const PointMap map(this, x, y, xscale, yscale, angle, false);
    const bool unit = xscale == 1.0f && yscale == 1.0f && !map.rotated;
    for (int64_t j = p.j0; j <= p.j1; ++j)
    {
        const float ey = (float(j) - cy) / ry;
        for (int64_t i = p.i0; i <= p.i1; ++i)
        {
            const float ex = (float(i) - cx) / rx;
            // An ellipse of zero width or height makes the division yield infinity or NaN. Neither
            // passes this negated test, so such an ellipse hits nothing.
            if (!(ex * ex + ey * ey <= 1.0f)) continue;
            int64_t u, v;
            if (unit)
            {
                // Whole-number arithmetic needs no half-pixel shift, and a pixel left of or above
                // the frame stays negative for Hit to reject.
                u = xoffset + i - x;
                v = yoffset + j - y;
            }
            else
                map.Map(float(i), float(j), &u, &v);
            if (Hit(this, mask, u, v)) return true;
        }
    }
    return false;
}

bool CSprite::CollideLine(int32_t frame, const float box[4], int32_t x, int32_t y, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, float xscale, float yscale, float angle)
{
    GetMask();
    const SpriteMask* mask = MaskFor(this, frame);
    if (mask == nullptr) return true;
    if (num_subimages <= 0) return false;
    // Handles horizontal, vertical and single-point lines. It also guarantees that the spans
    // divided by below are not zero.
    if (x1 == x2 || y1 == y2)
    {
        const float rect[4] = {float(std::min(x1, x2)), float(std::min(y1, y2)), float(std::max(x1, x2)),
                               float(std::max(y1, y2))};
        return CollideRectangle(frame, box, x, y, rect, xscale, yscale, angle);
    }
    // Forces the sine and cosine path, so here even an angle below kAngleEpsilon is applied.
    const PointMap map(this, x, y, xscale, yscale, angle, true);
    const int64_t dxl = int64_t(x2) - x1, dyl = int64_t(y2) - y1;
    // Steps along the longer axis, so the line moves at most one pixel sideways per step and
    // leaves no gaps. Equal lengths use the horizontal loop.
    if (std::llabs(dxl) < std::llabs(dyl))
    {
        const int32_t minY = std::min(y1, y2), maxY = std::max(y1, y2);
        // The x values are paired with the upper and lower end, whichever order the points came
        // in. From (10, 0) to (2, 16), row 4 gives 10 + 4 * -8 / 16 = 8.
        const float xa = float(y1 < y2 ? x1 : x2), xb = float(y1 < y2 ? x2 : x1);
        const float span = float(int64_t(maxY) - minY);
        const float last = std::min(box[3], float(maxY));
        // Clipping to the box only skips rows. The interpolation still counts from minY, so the
        // line itself does not shift.
        for (int64_t j = Trunc(std::max(box[1], float(minY))); float(j) <= last; ++j)
        {
            const float px = xa + float(j - minY) * (xb - xa) / span;
            int64_t u, v;
            map.Map(px, float(j), &u, &v);
            if (Hit(this, mask, u, v)) return true;
        }
        return false;
    }
    const int32_t minX = std::min(x1, x2), maxX = std::max(x1, x2);
    const float ya = float(x1 < x2 ? y1 : y2), yb = float(x1 < x2 ? y2 : y1);
    const float span = float(int64_t(maxX) - minX);
    const float last = std::min(box[2], float(maxX));
    for (int64_t i = Trunc(std::max(box[0], float(minX))); float(i) <= last; ++i)
    {
        const float py = ya + float(i - minX) * (yb - ya) / span;
        int64_t u, v;
        map.Map(float(i), py, &u, &v);
        if (Hit(this, mask, u, v)) return true;
    }
    return false;
}

// ---- Scaled collision box ----

void CSprite::GetScaledBBox(float xscale, float yscale, float out[4]) const
{
    const CNineSliceData* n = EnabledNineSlice();
    if (n == nullptr)
    {
        GetScaledBBox(xscale, yscale, nullptr, out);
        return;
    }
    // The order is fixed by the other overload, which reads these by index.
    const int32_t slices[4] = {n->left, n->top, n->right, n->bottom};
    GetScaledBBox(xscale, yscale, slices, out);
}

void CSprite::GetScaledBBox(float xscale, float yscale, const int32_t slices[4], float out[4]) const
{
    // In whole-pixel mode the right and bottom edges are returned as the last pixel covered,
    // otherwise as the exclusive edge. An unscaled box of 0 to 31 with origin 0 returns 31 or 32.
    const float margin = g_WholePixelCollision ? 1.0f : 0.0f;
    float l = bbox_left, t = bbox_top, r = bbox_right + 1.0f, b = bbox_bottom + 1.0f;
    // Scaling uses the sizes alone; mirroring is applied at the end by changing signs.
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    if (slices == nullptr)
    {
        l = (l - float(xoffset)) * ax;
        r = (r - float(xoffset)) * ax;
        t = (t - float(yoffset)) * ay;
        b = (b - float(yoffset)) * ay;
    }
    else
    {
        const float W = float(width) * ax, H = float(height) * ay;
        if (l == 0.0f && t == 0.0f && Trunc(r) == Trunc(float(width) - 1.0f + margin) &&
            Trunc(b) == Trunc(float(height) - 1.0f + margin))
        {
            r *= ax;
            b *= ay;
        }
        else
        {
            // One edge through the nine-slice stretch: the near inset keeps its size, the far
            // inset stays beside the far edge, the centre takes what is left.
            auto edge = [](float v, float size, float scaled, float nearInset, float farInset) {
                const float lw = std::min(nearInset, scaled);
                const float rest = scaled - nearInset - farInset;
                // The centre collapses to nothing once the scaled size no longer has room for both
                // insets.
                const float cw = nearInset <= scaled && rest >= 0.0f ? rest : 0.0f;
                if (v > nearInset)
                {
                    // Size 32 stretched to 64 with insets of 8 gives lw 8 and cw 48. An edge at 4
                    // stays at 4, 16 becomes 8 / 16 * 48 + 8 = 32, and 28 becomes 28 - 24 + 48 + 8
                    // = 60, still 4 from the far side. The division is reached only when v lies
                    // between the insets, so its divisor is positive.
                    if (v >= size - farInset)
                        v = v - (size - farInset) + cw + lw;
                    else
                        v = (v - nearInset) / (size - nearInset - farInset) * cw + lw;
                }
                return std::min(v, scaled);
            };
            const float nl = float(slices[0]), nt = float(slices[1]), nr = float(slices[2]), nb = float(slices[3]);
            l = edge(l, float(width), W, nl, nr);
            r = edge(r, float(width), W, nl, nr);
            t = edge(t, float(height), H, nt, nb);
            b = edge(b, float(height), H, nt, nb);
        }
        // The origin scales evenly with the sprite, even though the box edges went through the
        // nine-slice stretch.
        l -= ax * float(xoffset);
        r -= ax * float(xoffset);
        t -= ay * float(yoffset);
        b -= ay * float(yoffset);
    }
    if (xscale < 0.0f)
    {
        l = -l;
        r = -r;
    }
    if (yscale < 0.0f)
    {
        t = -t;
        b = -b;
    }
    if (l > r)
    {
        // After mirroring, the old left edge becomes the right one and loses its fraction, while
        // the new left edge keeps its own. With bbox_left 3, xoffset 16 and xscale -1.5, the left
        // edge goes from -19.5 to 19.5 and ends as a right edge of 19.
        const float former = l;
        l = r;
        r = float(Trunc(former));
    }
    if (t > b)
    {
        const float former = t;
        t = b;
        b = float(Trunc(former));
    }
    out[0] = l;
    out[1] = t;
    out[2] = r - margin;
    out[3] = b - margin;
}
