/*
 * Draws a sprite frame cut into a 3 by 3 grid whose edges and centre stretch, repeat or mirror to
 * fill the wanted size, and gives scripts access to the settings. NineSlice_Draw picks one of two
 * paths: when each mode is stretch, nine quads go straight into the batch; otherwise BuildGeometry
 * caches unplaced triangles in the data object and DrawGeometry places them. Ownership depends on
 * the collector: when it is active, a rooted proxy keeps the sprite's data marked, and when it is
 * not, the sprite deletes the data itself.
 */
#include "Files/Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Numbers.h"
#include "Platform/MemoryManager.h"

// Decides who frees nine-slice data: the collector when this is true, the sprite in SetNineSlice
// and ReleaseNineSlice when it is false.
bool NineSlice_CollectorActive()
{
    return g_GCObjectCollection;
}

// ---- Script properties ----

namespace
{
// One prototype pointer shared by the nine-slice objects; each constructor passes its address to
// SetupClassObject.
ZVObjectBase* s_prototype = nullptr;

// Checks the kind before the cast, so an accessor called on some other object gets null and does
// nothing.
CNineSliceData* Self(ZVObjectBase* self)
{
    return self != nullptr && self->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(self) : nullptr;
}

// Reads the 64-bit field without looking at the value's kind, so the index has to arrive stored as
// an integer.
int64_t IndexOf(const RValue* index)
{
    return index->v64;
}

// The special index stands for the property as a whole, as opposed to one element of it.
bool Whole(const RValue* index)
{
    return IndexOf(index) == int64_t(ARRAY_INDEX_WHOLE);
}

void Real(RValue* result, double d)
{
    SetRealValue(result, d);
}

// The four insets and the switch refuse an index either way.
bool RefuseIndex(const RValue* index)
{
    if (Whole(index)) return false;
    ReportScriptError("trying to index a property which is not an array");
    return true;
}

// The field is a template argument, so one body serves all four insets. A getter finds the index
// in args[0]; a setter has the value there and the index in args[1].
template <int32_t CNineSliceData::*field>
void GetInset(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t, RValue** args)
{
    CNineSliceData* n = Self(self);
    if (n == nullptr || RefuseIndex(args[0])) return;
    Real(result, double(n->*field));
}

template <int32_t CNineSliceData::*field>
void SetInset(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t, RValue** args)
{
    CNineSliceData* n = Self(self);
    if (n == nullptr || RefuseIndex(args[1])) return;
    n->*field = ValueToInt32(args[0]);
    // The cached triangles depend on the insets, and the size, frame and sprite tests in
    // NineSlice_Draw would not notice this change.
    n->Touch();
}

void GetEnabled(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t, RValue** args)
{
    CNineSliceData* n = Self(self);
    if (n == nullptr || RefuseIndex(args[0])) return;
    Real(result, n->enabled ? 1.0 : 0.0);
}

void SetEnabled(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t, RValue** args)
{
    CNineSliceData* n = Self(self);
    if (n == nullptr || RefuseIndex(args[1])) return;
    // No Touch here, since the switch has no part in the geometry; EnabledNineSlice reads it.
    n->enabled = ValueToBool(args[0]);
}

// An element index of the mode array, or -1 with the error raised.
int32_t ModeIndex(const RValue* index)
{
    const int64_t i = IndexOf(index);
    if (i >= 0 && i < 5) return int32_t(i);
    ReportScriptError("trying to access index %d from an array with %d elements", int32_t(i), 5);
    return -1;
}

// Without an index the script gets a new array of five reals. Writing into that array doesn't
// change the object; it has to be assigned back.
void GetTileMode(ZVObjectBase* self, ZVObjectBase*, RValue* result, int32_t, RValue** args)
{
    CNineSliceData* n = Self(self);
    if (n == nullptr) return;
    if (Whole(args[0]))
    {
        FreeValue(result);
        SetUndefined(result);
        SetNewArrayValue(result);
        for (int32_t i = 0; i < 5; ++i)
        {
            RValue v;
            v.val = double(n->tilemode[i]);
            v.flags = 0;
            v.kind = VALUE_REAL;
            Array_SetElement(result, &v, nullptr, i);
        }
        return;
    }
    const int32_t i = ModeIndex(args[0]);
    if (i >= 0) Real(result, double(n->tilemode[i]));
}

// A value that is not an array is ignored without a message, and elements after the fifth are not
// read. An unknown mode becomes 0, so [1, 7, 0, 2, 3] is stored as 1, 0, 0, 2, 3.
void SetTileModes(CNineSliceData* n, const RValue* value)
{
    if ((value->kind & KIND_MASK) != VALUE_ARRAY) return;
    const RefDynamicArrayOfRValue* a = value->pArray;
    const int32_t length = a != nullptr ? a->m_length : 0;
    if (length < 5)
    {
        ReportScriptError("Array passed to tilemode property is too small - should have %d elements", 5);
        return;
    }
    if (a->m_pArray == nullptr)
    {
        ReportScriptError("Invalid array passed to tilemode property");
        return;
    }
    for (int32_t i = 0; i < 5; ++i)
    {
        int32_t mode = ValueToInt32(&a->m_pArray[i]);
        if (mode < 0 || mode > 4)
        {
            ReleaseLog("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                       mode);
            mode = 0;
        }
        n->tilemode[i] = mode;
    }
    n->Touch();
}

void SetTileMode(ZVObjectBase* self, ZVObjectBase*, RValue*, int32_t, RValue** args)
{
    CNineSliceData* n = Self(self);
    if (n == nullptr) return;
    if (Whole(args[1]))
    {
        SetTileModes(n, args[0]);
        return;
    }
    const int32_t i = ModeIndex(args[1]);
    if (i < 0) return;
    // Elements are stored unchecked; an unknown mode draws as a single copy.
    n->tilemode[i] = ValueToInt32(args[0]);
    n->Touch();
}

// Each row holds the script name, the getter and the setter. The constructor takes the row count
// from the array's size, so a new property needs just a new row.
const ClassAccessorRow kProperties[] = {
    {"left", GetInset<&CNineSliceData::left>, SetInset<&CNineSliceData::left>},
    {"top", GetInset<&CNineSliceData::top>, SetInset<&CNineSliceData::top>},
    {"right", GetInset<&CNineSliceData::right>, SetInset<&CNineSliceData::right>},
    {"bottom", GetInset<&CNineSliceData::bottom>, SetInset<&CNineSliceData::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};
} // namespace

CNineSliceData::CNineSliceData()
{
    Init(0, VALUE_UNSET);
    GC_RegisterObject(this);
    // Self and F_SpriteSetNineslice test this kind before they cast to CNineSliceData.
    m_kind = OBJECT_KIND_NINESLICE;
    SetupClassObject(this, &s_prototype, "NineSlice", "NineSlicePrototype", kProperties,
                     int32_t(sizeof kProperties / sizeof kProperties[0]));
}

CNineSliceData::~CNineSliceData()
{
    ReleaseArrays();
}

// Resets the counts along with the pointers, so that a later Push allocates afresh instead of
// writing through a null array.
void CNineSliceData::ReleaseArrays()
{
    MEM_FREE(positions);
    MEM_FREE(uvs);
    positions = uvs = nullptr;
    vertexCapacity = vertexCount = 0;
}

// The object deletes itself, so it must have come from new and must not be used after this call.
void CNineSliceData::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

void CNineSliceData::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

// One mode other than stretch is enough to send the whole drawing through the cached geometry.
bool CNineSliceData::Tiled() const
{
    for (int32_t m : tilemode)
        if (m != NINESLICE_STRETCH) return true;
    return false;
}

// Capacity counts vertices, each with two floats per array, and doubles from 1. The 54 vertices of
// nine quads end with a capacity of 64, or 512 bytes in each array.
void CNineSliceData::Push(float x, float y, float u, float v)
{
    if (vertexCount == vertexCapacity)
    {
        vertexCapacity = vertexCapacity > 0 ? vertexCapacity * 2 : 1;
        positions = static_cast<float*>(MEM_REALLOC(positions, uint64_t(vertexCapacity) * 2 * sizeof(float)));
        uvs = static_cast<float*>(MEM_REALLOC(uvs, uint64_t(vertexCapacity) * 2 * sizeof(float)));
    }
    positions[vertexCount * 2] = x;
    positions[vertexCount * 2 + 1] = y;
    uvs[vertexCount * 2] = u;
    uvs[vertexCount * 2 + 1] = v;
    ++vertexCount;
}

// ---- Geometry ----

namespace
{
// Where a frame lies on its texture.
struct FrameSource
{
    int32_t texture = -1;
    float px = 0, py = 0; // page position
    float cx = 0, cy = 0; // crop offset inside the frame
    float cw = 0, ch = 0; // cropped size
    float invW = 1, invH = 1;
};

// The frame index is not checked against the page entries, so the caller must have wrapped it. A
// sprite without page entries uses its own textures, where the frame is uncropped and the offsets
// stay 0. A true result also means that the texture entry exists.
bool SourceOf(const CSprite* s, int32_t frame, FrameSource* out)
{
    if (s->page_entries != nullptr)
    {
        const TexturePageEntry* e = s->page_entries[frame];
        if (e == nullptr) return false;
        out->texture = e->texture;
        out->px = e->x;
        out->py = e->y;
        out->cx = e->x_offset;
        out->cy = e->y_offset;
        out->cw = e->crop_width;
        out->ch = e->crop_height;
    }
    else
    {
        out->texture = s->textures != nullptr && frame < s->num_textures ? s->textures[frame] : -1;
        out->cw = float(s->width);
        out->ch = float(s->height);
    }
    const TextureEntry* t = GetTextureEntry(out->texture);
    if (t == nullptr) return false;
    out->invW = t->invWidth;
    out->invH = t->invHeight;
    return true;
}

// One axis of the grid: source edges in frame pixels and drawn edges in drawn pixels.
struct Axis
{
    // Cell i lies between edges i and i + 1 in both arrays.
    float src[4];
    float drawn[4];
    float scale; // of the centre
};

// Serves rows as well as columns. Frame 48 with insets of 16 drawn at 100 leaves a centre of 16
// scaled by (100 - 32) / 16 = 4.25, so the source edges are 0, 16, 32, 48 and the drawn edges 0,
// 16, 84, 100. Drawn at 20, the centre vanishes and the far slice keeps just 4 pixels: source 0,
// 16, 32, 36 and drawn 0, 16, 16, 20.
Axis Columns(float frameSize, float nearInset, float farInset, float drawnSize)
{
    const float centre = frameSize - nearInset - farInset;
    float l, r, k;
    if (drawnSize < nearInset)
    {
        l = drawnSize;
        r = 0.0f;
        k = 0.0f;
    }
    else
    {
        l = nearInset;
        if (nearInset + farInset <= drawnSize)
        {
            r = farInset;
            // Insets that fill the frame leave no centre to stretch.
            k = centre != 0.0f ? (drawnSize - nearInset - farInset) / centre : 0.0f;
        }
        else
        {
            r = drawnSize - nearInset;
            k = 0.0f;
        }
    }
    Axis a;
    a.src[0] = 0.0f;
    a.src[1] = l;
    a.src[2] = l + centre;
    a.src[3] = l + centre + r;
    a.drawn[0] = 0.0f;
    a.drawn[1] = l;
    a.drawn[2] = l + k * centre;
    a.drawn[3] = a.drawn[2] + r;
    a.scale = k;
    return a;
}

// The mode of cell (column i, row j); corners always stretch.
int32_t CellMode(const CNineSliceData* n, int32_t i, int32_t j)
{
    if (i == 1 && j == 1) return n->tilemode[NINESLICE_CENTRE];
    if (i == 0 && j == 1) return n->tilemode[NINESLICE_LEFT];
    if (i == 2 && j == 1) return n->tilemode[NINESLICE_RIGHT];
    if (i == 1 && j == 0) return n->tilemode[NINESLICE_TOP];
    if (i == 1 && j == 2) return n->tilemode[NINESLICE_BOTTOM];
    return NINESLICE_STRETCH;
}

// A source span [s0, s1] clipped to [lo, hi], with the drawn span [d0, d1] moved in proportion.
bool ClipSpan(float lo, float hi, float* s0, float* s1, float* d0, float* d1)
{
    // Both lengths are taken before either end moves, so each cut uses the original ratio. Source
    // 0 to 16 drawn over 0 to 64 and clipped at 4 starts at 4 and is drawn from 16. The source
    // span must not be empty, because it is a divisor.
    const float ss = *s1 - *s0, ds = *d1 - *d0;
    if (*s0 < lo)
    {
        *d0 += (lo - *s0) / ss * ds;
        *s0 = lo;
    }
    if (*s1 > hi)
    {
        *d1 -= (*s1 - hi) / ss * ds;
        *s1 = hi;
    }
    return *s1 > *s0;
}
} // namespace

void CNineSliceData::BuildGeometry(int32_t frame, const CSprite* s, float w, float h)
{
    // The key is stored before the early returns, so a frame without a source is remembered as
    // having no triangles until the key changes or the data is marked stale.
    cachedWidth = w;
    cachedHeight = h;
    cachedSprite = s->index;
    cachedFrame = frame;
    vertexCount = 0;
    outOfDate = false;

    FrameSource src;
    if (!SourceOf(s, frame, &src)) return;
    if (!std::isfinite(w) || !std::isfinite(h)) return;
    // The sign is split off so that the layout works with positive sizes; the quads are mirrored
    // at the end by multiplying with it.
    const float sx = w < 0.0f ? -1.0f : 1.0f, sy = h < 0.0f ? -1.0f : 1.0f;
    const float W = std::fabs(w), H = std::fabs(h);
    const float fw = float(s->width), fh = float(s->height);
    const Axis cols = Columns(fw, float(left), float(right), W);
    const Axis rows = Columns(fh, float(top), float(bottom), H);
    // The origin scales with the whole drawn size, not with the slice it falls in: xoffset 25 in a
    // frame 50 wide drawn at 200 gives 100, and at -200 gives -100.
    cachedOriginX = W / fw * float(s->xoffset) * sx;
    cachedOriginY = H / fh * float(s->yoffset) * sy;
    // Mirroring one axis reverses the winding of a triangle, so quad then pushes the corners in
    // reverse order. Mirroring both axes cancels out.
    const bool flip = (w < 0.0f) != (h < 0.0f);

    // One quad from unmirrored drawn corners and texture coordinates.
    auto quad = [&](float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
        x0 *= sx;
        x1 *= sx;
        y0 *= sy;
        y1 *= sy;
        if (flip)
        {
            Push(x0, y1, u0, v1);
            Push(x1, y0, u1, v0);
            Push(x0, y0, u0, v0);
            Push(x1, y1, u1, v1);
            Push(x1, y0, u1, v0);
            Push(x0, y1, u0, v1);
        }
        else
        {
            Push(x0, y0, u0, v0);
            Push(x1, y0, u1, v0);
            Push(x0, y1, u0, v1);
            Push(x0, y1, u0, v1);
            Push(x1, y0, u1, v0);
            Push(x1, y1, u1, v1);
        }
    };
    // Goes from a frame pixel to a texture coordinate by way of the crop: with crop offset 4 and
    // page position 100, pixel 10 is page pixel 106, which is then divided by the texture width.
    auto U = [&](float fx) { return (fx - src.cx + src.px) * src.invW; };
    auto V = [&](float fy) { return (fy - src.cy + src.py) * src.invH; };
    const float cropRight = src.cx + src.cw, cropBottom = src.cy + src.ch;

    // Tile counts are checked before any is placed: a huge repeat draws nothing at all.
    double tiles = 0.0;
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
        {
            const int32_t mode = CellMode(this, i, j);
            if (mode != NINESLICE_REPEAT && mode != NINESLICE_MIRROR) continue;
            const double sw = cols.src[i + 1] - cols.src[i], sh = rows.src[j + 1] - rows.src[j];
            if (sw <= 0.0 || sh <= 0.0) continue;
            // Counted in double so that a huge size can't overflow an integer. A source cell of 16
            // by 16 drawn at 68 by 68 needs 5 by 5 = 25 tiles.
            tiles += std::ceil((cols.drawn[i + 1] - cols.drawn[i]) / sw) * std::ceil((rows.drawn[j + 1] - rows.drawn[j]) / sh);
        }
    // Written as a negated comparison so that a NaN total stops here too.
    if (!(tiles <= double(kNineSliceMaxTiles))) return;

    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
        {
            int32_t mode = CellMode(this, i, j);
            if (mode == NINESLICE_HIDE) continue;
            if (mode < 0 || mode > NINESLICE_HIDE) mode = NINESLICE_ONCE;
            float s0 = cols.src[i], s1 = cols.src[i + 1], t0 = rows.src[j], t1 = rows.src[j + 1];
            float d0 = cols.drawn[i], d1 = cols.drawn[i + 1], e0 = rows.drawn[j], e1 = rows.drawn[j + 1];
            // Empty source cells have to go, because their width and height are divisors below.
            // Cells that end before the crop begins have nothing to show.
            if (s1 - s0 <= 0.0f || t1 - t0 <= 0.0f || s1 < src.cx || t1 < src.cy) continue;
            if (mode == NINESLICE_STRETCH)
            {
                if (!ClipSpan(src.cx, cropRight, &s0, &s1, &d0, &d1)) continue;
                if (!ClipSpan(src.cy, cropBottom, &t0, &t1, &e0, &e1)) continue;
                quad(d0, e0, d1, e1, U(s0), V(t0), U(s1), V(t1));
                continue;
            }
            const float tw = s1 - s0, th = t1 - t0;
            // The once mode places a single tile at source size. For the other two, the product of
            // both counts was limited by the check above.
            const int32_t across = mode == NINESLICE_ONCE ? 1 : Number_ToInt32(std::ceil((d1 - d0) / tw));
            const int32_t down = mode == NINESLICE_ONCE ? 1 : Number_ToInt32(std::ceil((e1 - e0) / th));
            // The clipped-off margins stay empty inside each tile.
            const float ml = std::max(0.0f, src.cx - s0), mr = std::max(0.0f, s1 - cropRight);
            const float mt = std::max(0.0f, src.cy - t0), mb = std::max(0.0f, t1 - cropBottom);
            // The part of the cell that really has pixels: a cell from 0 to 16 whose crop starts
            // at 4 has a left margin of 4 and samples 4 to 16.
            const float cs0 = s0 + ml, cs1 = s1 - mr, ct0 = t0 + mt, ct1 = t1 - mb;
            if (cs1 <= cs0 || ct1 <= ct0) continue;
            for (int32_t ty = 0; ty < down; ++ty)
                for (int32_t tx = 0; tx < across; ++tx)
                {
                    const bool mirrorX = mode == NINESLICE_MIRROR && (tx & 1) != 0;
                    const bool mirrorY = mode == NINESLICE_MIRROR && (ty & 1) != 0;
                    const float ox = d0 + float(tx) * tw, oy = e0 + float(ty) * th;
                    // A mirrored tile has its empty margins on the opposite sides. With a left
                    // margin of 4, none on the right and tiles of 16, tile 0 covers 4 to 16 and
                    // mirrored tile 1 covers 16 to 28.
                    float x0 = ox + (mirrorX ? mr : ml), x1 = ox + tw - (mirrorX ? ml : mr);
                    float y0 = oy + (mirrorY ? mb : mt), y1 = oy + th - (mirrorY ? mt : mb);
                    float u0 = U(mirrorX ? cs1 : cs0), u1 = U(mirrorX ? cs0 : cs1);
                    float v0 = V(mirrorY ? ct1 : ct0), v1 = V(mirrorY ? ct0 : ct1);
                    // A margin can push the visible part of the last tile past the cell's edge,
                    // and then nothing of it is left to draw.
                    if (x0 >= d1 || y0 >= e1) continue;
                    // The last tile is cut at the edge along with its texture span. In a cell 68
                    // wide the fifth tile of 16 starts at 64 and keeps 4 pixels, a quarter of its
                    // span. The coordinate is worked out first because it needs the uncut x1.
                    if (x1 > d1)
                    {
                        u1 = u0 + (u1 - u0) * (d1 - x0) / (x1 - x0);
                        x1 = d1;
                    }
                    if (y1 > e1)
                    {
                        v1 = v0 + (v1 - v0) * (e1 - y0) / (y1 - y0);
                        y1 = e1;
                    }
                    quad(x0, y0, x1, y1, u0, v0, u1, v1);
                }
        }
}

namespace
{
uint32_t ColourWord(uint32_t colour, float alpha)
{
    const float a = alpha * 255.0f;
    const uint32_t top = !(a > 0.0f) ? 0u : a > 255.0f ? 255u : uint32_t(a);
    return top << 24 | (colour & 0xFFFFFFu);
}

// Grid or cache points placed in the room: rotated about the origin when there is an angle.
struct Placement
{
    float m[16] = {}; // read only when turned; zeroed so the optimiser sees no unset read
    float dx, dy;
    bool turned;

    Placement(float x, float y, float ox, float oy, float angle)
    {
        turned = angle != 0.0f;
        dx = x - ox;
        dy = y - oy;
        if (!turned) return;
        float rotation[16];
        Matrix_BuildRotationZ(rotation, angle);
        // Translation by (-ox, -oy), the rotation, then translation by (x, y), for row vectors.
        memcpy(m, rotation, sizeof m);
        // The point (ox, oy) is cancelled out by these terms and lands on (x, y), whatever the
        // angle.
        m[12] = -ox * rotation[0] - oy * rotation[4] + x;
        m[13] = -ox * rotation[1] - oy * rotation[5] + y;
    }
    void Apply(float px, float py, float* outX, float* outY) const
    {
        if (!turned)
        {
            *outX = px + dx;
            *outY = py + dy;
            return;
        }
        *outX = px * m[0] + py * m[4] + m[12];
        *outY = px * m[1] + py * m[5] + m[13];
    }
};
} // namespace

// Position, angle, colour and alpha are applied here and are not part of the cache, so they can
// change from draw to draw without a rebuild.
void CNineSliceData::DrawGeometry(uint32_t colour, const CSprite* s, bool ignoreOrigin, float x, float y,
                                  float angle, float alpha) const
{
    if (vertexCount < 3 || cachedFrame < 0) return;
    FrameSource src;
    if (!SourceOf(s, cachedFrame, &src)) return;
    TextureEntry* t = GetTextureEntry(src.texture);
    const uint32_t c = ColourWord(colour, alpha);
    const Placement place(x, y, ignoreOrigin ? 0.0f : cachedOriginX, ignoreOrigin ? 0.0f : cachedOriginY, angle);
    // A third of the batch limit, rounded down to whole triangles and never under 3: a limit of
    // 1000 gives 333.
    const int32_t most = std::max(3, Graphics_GetMaxBatchVertices() / 3 / 3 * 3);
    for (int32_t at = 0; at + 2 < vertexCount;)
    {
        // The loop condition guarantees at least three remaining vertices, so n is a multiple of 3
        // above zero and each pass moves on.
        const int32_t n = std::min(most, (vertexCount - at) / 3 * 3);
        auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, t->texture, 24, n));
        if (v == nullptr) return;
        for (int32_t k = 0; k < n; ++k, ++at)
        {
            place.Apply(positions[at * 2], positions[at * 2 + 1], &v[k].x, &v[k].y);
            v[k].z = g_DrawDepth;
            v[k].u = uvs[at * 2];
            v[k].v = uvs[at * 2 + 1];
            v[k].colour = c;
        }
    }
}

// ---- Drawing ----

namespace
{
// The plain stretched slices: nine quads written straight into the batch.
void DrawStretchedSlices(const CNineSliceData* n, uint32_t colour, int32_t frame, const CSprite* s,
                         bool ignoreOrigin, float x, float y, float w, float h, float angle, float alpha)
{
    FrameSource src;
    if (!SourceOf(s, frame, &src)) return;
    if (!std::isfinite(w) || !std::isfinite(h)) return;
    const float sx = w < 0.0f ? -1.0f : 1.0f, sy = h < 0.0f ? -1.0f : 1.0f;
    const float W = std::fabs(w), H = std::fabs(h);
    const float fw = float(s->width), fh = float(s->height);
    Axis cols = Columns(fw, float(n->left), float(n->right), W);
    Axis rows = Columns(fh, float(n->top), float(n->bottom), H);
    // A cropped frame starts and ends inside its border, which is never sampled.
    auto crop = [](Axis& a, float c, float size, float frameSize) {
        // Pulls the source edges inside the crop and lays the drawn edges out again from them.
        // Frame 48 with insets of 16, drawn at 100 and cropped to 4 to 44, gets source edges 4,
        // 16, 32, 44 and drawn edges 4, 16, 84, 96, so the cropped border stays empty.
        for (float& b : a.src)
        {
            if (c > 0.0f) b = std::max(b, c);
            if (c + size < frameSize) b = std::min(b, c + size);
        }
        a.drawn[0] = a.src[0];
        a.drawn[1] = a.src[1];
        a.drawn[2] = a.src[1] + a.scale * (a.src[2] - a.src[1]);
        a.drawn[3] = a.drawn[2] + (a.src[3] - a.src[2]);
    };
    crop(cols, src.cx, src.cw, fw);
    crop(rows, src.cy, src.ch, fh);
    const float ox = ignoreOrigin ? 0.0f : float(s->xoffset) * (W / fw) * sx;
    const float oy = ignoreOrigin ? 0.0f : float(s->yoffset) * (H / fh) * sy;
    const Placement place(x, y, ox, oy, angle);
    // The 16 grid points are placed once and shared by neighbouring cells, so adjoining quads meet
    // at identical positions.
    float gx[4][4], gy[4][4], gu[4], gv[4];
    for (int32_t i = 0; i < 4; ++i)
    {
        gu[i] = (cols.src[i] - src.cx + src.px) * src.invW;
        gv[i] = (rows.src[i] - src.cy + src.py) * src.invH;
        for (int32_t j = 0; j < 4; ++j)
            place.Apply(cols.drawn[i] * sx, rows.drawn[j] * sy, &gx[i][j], &gy[i][j]);
    }
    TextureEntry* t = GetTextureEntry(src.texture);
    // Nine cells of two triangles each make 54 vertices, and the loops below must write exactly
    // that many.
    auto* v = static_cast<VertexPCT*>(Graphics_AllocVertices(PRIM_TRIANGLELIST, t->texture, 24, 54));
    if (v == nullptr) return;
    const uint32_t c = ColourWord(colour, alpha);
    const bool flip = (w < 0.0f) != (h < 0.0f);
    auto put = [&](int32_t i, int32_t j) {
        *v++ = {gu[i], gv[j], c, gx[i][j], gy[i][j], g_DrawDepth};
    };
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i)
        {
            if (flip)
            {
                put(i, j + 1), put(i + 1, j), put(i, j);
                put(i + 1, j + 1), put(i + 1, j), put(i, j + 1);
            }
            else
            {
                put(i, j), put(i + 1, j), put(i, j + 1);
                put(i, j + 1), put(i + 1, j), put(i + 1, j + 1);
            }
        }
}
} // namespace

void NineSlice_Draw(CNineSliceData* n, uint32_t colour, int32_t frame, const CSprite* s, bool ignoreOrigin, float x,
                    float y, float w, float h, float angle, float alpha)
{
    if (n == nullptr || s == nullptr || s->type != SPRITE_BITMAP || s->num_subimages <= 0) return;
    // Has to come before the cache test and before SourceOf, since the cache is keyed on the
    // wrapped frame and SourceOf uses it as an index.
    frame = s->WrapFrame(frame);
    if (!n->Tiled())
    {
        DrawStretchedSlices(n, colour, frame, s, ignoreOrigin, x, y, w, h, angle, alpha);
        return;
    }
    // The object holds one cached result. Drawing the same data by turns at two sizes, or for two
    // sprites or frames, therefore rebuilds the geometry at each change.
    if (n->outOfDate || n->cachedWidth != w || n->cachedHeight != h || n->cachedFrame != frame ||
        n->cachedSprite != s->index)
        n->BuildGeometry(frame, s, w, h);
    n->DrawGeometry(colour, s, ignoreOrigin, x, y, angle, alpha);
}

// ---- The sprite's collected representative ----

Sprite_GCProxy::Sprite_GCProxy(CSprite* owner) : sprite(owner)
{
    Init(0, VALUE_UNSET);
    GC_RegisterObject(this);
    m_kind = OBJECT_KIND_CONTAINER;
    // Being in the root container keeps the proxy reachable until Detach, and its Mark passes that
    // on to the sprite's data.
    AddToRootContainer(this);
}

// If the proxy goes while the sprite still refers to it, the data it kept marked may go as well,
// so both pointers are cleared. After Detach the sprite is null and nothing is touched.
Sprite_GCProxy::~Sprite_GCProxy()
{
    if (sprite != nullptr && sprite->proxy == this)
    {
        sprite->proxy = nullptr;
        sprite->nineslice = nullptr;
    }
}

bool Sprite_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZVObjectBase::Mark(bitmap, bitCount)) return false;
    // The sprite holds the data through a plain pointer, so the proxy marks it explicitly.
    if (sprite != nullptr && sprite->nineslice != nullptr) GC_MarkObject(sprite->nineslice, false);
    return true;
}

void Sprite_GCProxy::Free(bool keepSmallMap)
{
    FreeSlots(keepSmallMap, nullptr);
    delete this;
}

void Sprite_GCProxy::FreeSlotsDeferred(bool keepSmallMap, ReleaseList* list)
{
    FreeSlots(keepSmallMap, list);
    delete this;
}

// Does not delete the proxy, which is left to the collector. Clearing sprite keeps the destructor
// and Mark from following a pointer to a sprite that may be gone by then.
void Sprite_GCProxy::Detach()
{
    sprite = nullptr;
    RemoveFromRootContainer(this);
}

void CSprite::SetNineSlice(CNineSliceData* data)
{
    if (!NineSlice_CollectorActive())
    {
        // The comparison keeps data that is assigned to its own sprite again from being deleted
        // and then stored.
        if (nineslice != nullptr && nineslice != data) delete nineslice;
        nineslice = data;
        return;
    }
    nineslice = data;
    if (data != nullptr)
    {
        if (proxy == nullptr) proxy = new Sprite_GCProxy(this);
        // Tells the collector about the new reference from proxy to data, which was made by a
        // plain pointer store.
        ObjectWriteBarrier(proxy, data);
    }
    else if (proxy != nullptr)
    {
        proxy->Detach();
        proxy = nullptr;
    }
}

void CSprite::ReleaseNineSlice()
{
    if (proxy != nullptr)
    {
        proxy->Detach();
        proxy = nullptr;
    }
    // With the collector active the data is only let go, because a script may still hold the
    // object.
    if (nineslice != nullptr && !NineSlice_CollectorActive()) delete nineslice;
    nineslice = nullptr;
}

// ---- Built-ins ----

namespace
{
void ObjectResult(RValue& result, ZVObjectBase* object)
{
    // The old value is released before its fields are overwritten, or whatever it held would be
    // lost.
    FreeValue(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
} // namespace

void F_SpriteGetNineslice(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    if (argc != 1)
    {
        ReportScriptError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr)
    {
        ReleaseLog("Sprite id %d not found\n", index);
        return;
    }
    // The first request creates the data and attaches it, so later calls return the same object
    // and changes made through it act on the sprite directly.
    if (s->nineslice == nullptr) s->SetNineSlice(new CNineSliceData());
    ObjectResult(result, s->nineslice);
}

// Takes a nine-slice object, or -1 to remove the one in place; anything else is logged and changes
// nothing. The sprite stores the object itself and not a copy.
void F_SpriteSetNineslice(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetRealValue(&result, -1.0);
    if (argc != 2)
    {
        ReportScriptError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    const int32_t index = ArgToInt32(args, 0);
    CSprite* s = Sprite_Data(index);
    if (s == nullptr)
    {
        ReleaseLog("Sprite id %d not found\n", index);
        return;
    }
    const RValue& value = args[1];
    if ((value.kind & KIND_MASK) == VALUE_OBJECT && value.pObj != nullptr &&
        value.pObj->m_kind == OBJECT_KIND_NINESLICE)
        s->SetNineSlice(static_cast<CNineSliceData*>(value.pObj));
    else if ((value.kind & KIND_MASK) != VALUE_OBJECT && ArgToInt32(args, 1) == -1)
        s->SetNineSlice(nullptr);
    else
        ReleaseLog("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

// The new object has default settings and belongs to no sprite until sprite_set_nineslice attaches
// it.
void F_SpriteNinesliceCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    ObjectResult(result, new CNineSliceData());
}

// Missing data and switched-off data both give null, so a caller needs one test. NineSlice_Draw
// does not look at the switch itself.
CNineSliceData* CSprite::EnabledNineSlice() const
{
    return nineslice != nullptr && nineslice->enabled ? nineslice : nullptr;
}
