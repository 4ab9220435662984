// Vector sprite drawing: the frame loop with its stencil clip stack, the tiler, and one frame
// object's sub-shapes transformed on the processor into triangle lists with soft fringes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

namespace
{
// Comparisons and operations are two separate number sets: 8 means "always" as a comparison but
// "decrement" as an operation, so the constants must go to the matching render state.
constexpr int32_t kStencilAlways = 8, kStencilEqual = 3;
constexpr int32_t kStencilKeep = 1, kStencilIncrement = 7, kStencilDecrement = 8;
// The tiled draws' ceiling, as the bitmap tiler has it.
constexpr double kMaxVectorTiles = double(1 << 22);

// Shared by every draw; drawing is main-thread only and not reentrant.
float s_fillPositions[kVectorScratchVertices * 2];
// Entry k belongs to the same vertex as entry k of s_fillPositions. It is derived from that array,
// so the fill positions must be transformed first.
float s_fillFringePositions[kVectorScratchVertices * 2];
float s_linePositions[kVectorScratchVertices * 2];
float s_lineFringePositions[kVectorScratchVertices * 2];

void Translation(float* m, float x, float y)
{
    Matrix_Identity(m);
    m[12] = x;
    m[13] = y;
}

void Scaling(float* m, float x, float y)
{
    Matrix_Identity(m);
    m[0] = x;
    m[5] = y;
}

// out = a x b, where out may be a.
void Then(float* out, const float* a, const float* b)
{
    // The product is built in a local first, so neither input is overwritten while it is still
    // being read.
    float r[16];
    Matrix_Multiply(r, a, b);
    memcpy(out, r, sizeof(r));
}

// Applies a 2D affine matrix to packed x, y pairs, with points as row vectors and the translation
// in m[12] and m[13]. With a scale of 0.05 and a translation of 10, the point (200, 100) becomes
// (20, 15).
void TransformPoints(const float* m, const float* in, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = in[i * 2], y = in[i * 2 + 1];
        out[i * 2] = x * m[0] + y * m[4] + m[12];
        out[i * 2 + 1] = x * m[1] + y * m[5] + m[13];
    }
}

// Fringe position k = position k + the matrix's linear part applied to offset k x scale.
void FringePoints(const float* m, const float* positions, const float* offsets, int32_t count, float scale,
                  float* out)
{
    // The translation is left out on purpose: the positions passed in are already transformed and
    // contain it, so adding it again would throw the fringe away from its shape.
    for (int32_t i = 0; i < count; ++i)
    {
        const float x = offsets[i * 2] * scale, y = offsets[i * 2 + 1] * scale;
        out[i * 2] = positions[i * 2] + x * m[0] + y * m[4];
        out[i * 2 + 1] = positions[i * 2 + 1] + x * m[1] + y * m[5];
    }
}

uint8_t Clamp255(int64_t v)
{
    return uint8_t(v < 0 ? 0 : (v >= 255 ? 255 : v));
}

// Works on the four bytes separately: style times tint over 256, times multiply over 256, plus
// add, then clamped. A tint of 255 is not quite neutral: style 255, tint 255, multiply 256 and add
// 0 give 254. A tint of 0 leaves just the add value, which is how the fringe loses its alpha.
uint32_t SolidColour(uint32_t style, const int32_t tint[4], const int32_t multiply[4], const int32_t add[4])
{
    uint32_t out = 0;
    for (int32_t c = 0; c < 4; ++c)
    {
        const int64_t s = (style >> (8 * c)) & 0xFF;
        out |= uint32_t(Clamp255((((s * tint[c]) >> 8) * multiply[c] >> 8) + add[c])) << (8 * c);
    }
    return out;
}

// There is no style colour here because the texture supplies it; the result is the vertex colour.
// Multiply 256 with tint 255 and add 0 gives exactly 255. The division rounds toward zero, whereas
// the shifts in SolidColour round down for negative products.
uint32_t TexturedColour(const int32_t tint[4], const int32_t multiply[4], const int32_t add[4])
{
    uint32_t out = 0;
    for (int32_t c = 0; c < 4; ++c)
        out |= uint32_t(Clamp255(int64_t(multiply[c]) * tint[c] / 256 + add[c])) << (8 * c);
    return out;
}

// What one frame object draws with: its colours, the solid texture and the fringe width.
struct ShapeContext
{
    const CSprite* sprite;
    // The second flag says whether solid fills and lines use a real texture coordinate (solidU,
    // solidV) or the smaller untextured vertex.
    bool antialias, textured;
    const float* gradientSquare;
    const int32_t* tint;
    const int32_t* fringeTint;
    const int32_t* multiply;
    const int32_t* add;
    const int32_t* fringeAdd;
    float fringeScale;
    float solidU, solidV;
    // Shape units to the sprite's drawing space: the object's own matrix followed by the sprite
    // matrix. It points at a local of DrawSWFObject, so the context must not outlive that call.
    const float* combined;
    GLTexture* solidTexture;
};

// One mesh's vertices in the batch: fringe edges first, then the triangles.
struct Mesh
{
    // All pointers are borrowed. The two position arrays are the shared scratch buffers, so a mesh
    // has to be emitted before the next sub-shape or line is transformed.
    const float* positions;
    const float* fringePositions;
    const float* shapePositions; // untransformed, for texture coordinates
    const float* offsets;
    const uint16_t* triangles;
    int32_t triangleCount;
    const uint16_t* fringeEdges;
    int32_t fringeEdgeCount; // 0 without anti-aliasing
};

struct Paint
{
    GLTexture* texture; // null: untextured
    // Maps untransformed shape coordinates to texture coordinates. It is borrowed from the
    // caller's stack and must stay alive until the mesh has been emitted.
    const float* textureMatrix; // null: the constant solid coordinate
    float u, v;
    uint32_t inner, fringe;
    float fringeScale;
};

// Writes vertices one after another into batch memory. Begin must come first, and the calls to
// Inner and Fringe after it must add up to the count it was given, since nothing here checks for
// the end. The paint and mesh are held by reference and must outlive the writer.
class VertexWriter
{
  public:
    VertexWriter(const Paint& paint, const Mesh& mesh) : m_paint(paint), m_mesh(mesh), m_z(g_DrawDepth) {}

    void Begin(int32_t count)
    {
        // The stride has to agree with the vertex type Put writes: 16 bytes for position and
        // colour, 24 with texture coordinates added. Both this line and Put decide by the same
        // test on the paint's texture.
        m_at = Graphics_AllocVertices(PRIM_TRIANGLELIST, m_paint.texture != nullptr ? m_paint.texture : g_WhiteTextureGL,
                                      m_paint.texture != nullptr ? 24 : 16, count);
    }
    void Inner(int32_t k) { Put(m_mesh.positions + k * 2, k, false, m_paint.inner); }
    void Fringe(int32_t k) { Put(m_mesh.fringePositions + k * 2, k, true, m_paint.fringe); }

  private:
    void Put(const float* p, int32_t k, bool fringe, uint32_t colour)
    {
        if (m_paint.texture == nullptr)
        {
            auto* v = static_cast<VertexPC*>(m_at);
            *v = {p[0], p[1], m_z, colour};
            m_at = v + 1;
            return;
        }
        float u = m_paint.u, w = m_paint.v;
        // Texture coordinates come from the untransformed shape position, so a fill stays fixed to
        // the shape however the sprite is scaled or rotated.
        if (m_paint.textureMatrix != nullptr)
        {
            float x = m_mesh.shapePositions[k * 2], y = m_mesh.shapePositions[k * 2 + 1];
            // A fringe vertex moves in shape space by the same scaled offset as its drawn
            // position, so the texture runs on into the fringe without stretching.
            if (fringe)
            {
                x += m_mesh.offsets[k * 2] * m_paint.fringeScale;
                y += m_mesh.offsets[k * 2 + 1] * m_paint.fringeScale;
            }
            const float* t = m_paint.textureMatrix;
            u = x * t[0] + y * t[4] + t[12];
            w = x * t[1] + y * t[5] + t[13];
        }
        auto* v = static_cast<VertexPCT*>(m_at);
        *v = {u, w, colour, p[0], p[1], m_z};
        m_at = v + 1;
    }

    const Paint& m_paint;
    const Mesh& m_mesh;
    float m_z;
    void* m_at = nullptr;
};

// Expands the indexed mesh into plain triangle lists, cut into pieces that fit a batch. With a
// limit of 1000 vertices a piece holds 166 fringe edges (996 vertices) or 333 triangles (999
// vertices). No vertices are shared between pieces, so the cut can fall between any two edges or
// triangles.
void EmitMesh(const Paint& paint, const Mesh& mesh)
{
    const int32_t largest = Graphics_GetMaxBatchVertices();
    const int32_t edgesPer = std::max(1, largest / 6), trianglesPer = std::max(1, largest / 3);
    VertexWriter out(paint, mesh);
    for (int32_t first = 0; first < mesh.fringeEdgeCount; first += edgesPer)
    {
        const int32_t n = std::min(edgesPer, mesh.fringeEdgeCount - first);
        out.Begin(n * 6);
        for (int32_t e = first; e < first + n; ++e)
        {
            // An edge becomes a quad of two triangles: a, b, fringe a and then fringe a, b, fringe
            // b. The colour runs from the inner one at the shape's edge to the fringe colour at
            // the outside.
            const int32_t a = mesh.fringeEdges[e * 2], b = mesh.fringeEdges[e * 2 + 1];
            out.Inner(a);
            out.Inner(b);
            out.Fringe(a);
            out.Fringe(a);
            out.Inner(b);
            out.Fringe(b);
        }
    }
    for (int32_t first = 0; first < mesh.triangleCount; first += trianglesPer)
    {
        const int32_t n = std::min(trianglesPer, mesh.triangleCount - first);
        out.Begin(n * 3);
        for (int32_t i = first * 3; i < (first + n) * 3; ++i)
            out.Inner(mesh.triangles[i]);
    }
}

// Leaves the texture matrix null, so with a texture present all vertices share the one coordinate
// (solidU, solidV). Fill colours and line colours both pass through here.
Paint SolidPaint(const ShapeContext& ctx, uint32_t colour)
{
    Paint p{};
    p.texture = ctx.textured ? ctx.solidTexture : nullptr;
    p.u = ctx.solidU;
    p.v = ctx.solidV;
    p.inner = SolidColour(colour, ctx.tint, ctx.multiply, ctx.add);
    p.fringe = SolidColour(colour, ctx.fringeTint, ctx.multiply, ctx.fringeAdd);
    p.fringeScale = ctx.fringeScale;
    return p;
}

Paint TexturedPaint(const ShapeContext& ctx, GLTexture* texture, const float* matrix)
{
    Paint p{};
    p.texture = texture;
    p.textureMatrix = matrix;
    p.inner = TexturedColour(ctx.tint, ctx.multiply, ctx.add);
    p.fringe = TexturedColour(ctx.fringeTint, ctx.multiply, ctx.fringeAdd);
    p.fringeScale = ctx.fringeScale;
    return p;
}

// A texture of the table, looked up now: ids outlive nothing they name.
GLTexture* LiveTexture(int32_t id)
{
    return TextureExists(id) ? GetBackendTexture(id) : nullptr;
}

// Returns null for a missing table or an index out of range, so callers have a single case to
// test.
const TexturePageEntry* PageOf(const CSprite* s, int32_t page)
{
    if (s->page_entries == nullptr || page < 0 || page >= s->num_page_entries) return nullptr;
    return s->page_entries[page];
}

enum class FillResult
{
    // Also returned when there is nothing to paint with. The paint's texture then stays null,
    // DrawFill emits nothing, and the rest of the group carries on.
    Drawn,
    SkipGroup, // a page texture is missing: the rest of the style group goes
};

FillResult GradientPaint(const ShapeContext& ctx, const SWFFillStyle* f, float* matrix, Paint* out)
{
    GLTexture* texture = nullptr;
    // The style's matrix takes shape units into the gradient's own square, and gradientSquare then
    // brings that into the range 0 to 1.
    Then(matrix, f->matrix, ctx.gradientSquare);
    if (f->pageIndex < 0)
        texture = LiveTexture(f->textureId);
    else
    {
        const TexturePageEntry* e = PageOf(ctx.sprite, f->pageIndex);
        TextureEntry* t = e != nullptr ? GetTextureEntry(e->texture) : nullptr;
        if (t == nullptr || t->texture == nullptr) return FillResult::SkipGroup;
        texture = t->texture;
        float m[16];
        // Squeezes 0 to 1 into the entry's rectangle on the page. For an entry 256 wide at x 100
        // on a page 1024 wide, 0 maps to 100/1024 and 1 to 355/1024. Using the width minus one
        // keeps the end on the entry's last texel rather than on its neighbour.
        Scaling(m, float(e->w - 1) * t->invWidth, float(e->h - 1) * t->invHeight);
        Then(matrix, matrix, m);
        Translation(m, float(e->x) * t->invWidth, float(e->y) * t->invHeight);
        Then(matrix, matrix, m);
    }
    // Clamping holds the end colours beyond the gradient's range. The sampler state is left
    // changed here; DrawVector puts the old one back when it returns.
    SetSamplerState(0, SS_ADDRESSU, 1);
    SetSamplerState(0, SS_ADDRESSV, 1);
    if (texture != nullptr) *out = TexturedPaint(ctx, texture, matrix);
    return FillResult::Drawn;
}

FillResult BitmapPaint(const ShapeContext& ctx, const SWFFillStyle* f, float* matrix, Paint* out)
{
    if (f->itemIndex < 0) return FillResult::Drawn;
    const auto* items = static_cast<SWFItem* const*>(ctx.sprite->vector_shapes);
    const SWFItem* bitmap = f->itemIndex < ctx.sprite->vector_shape_count ? items[f->itemIndex] : nullptr;
    // The id may name a shape; only a bitmap item has a texture to fill with.
    if (bitmap == nullptr || bitmap->kind != SWF_ITEM_BITMAP) return FillResult::Drawn;
    GLTexture* texture = nullptr;
    float m[16];
    if (bitmap->pageIndex >= 0)
    {
        const TexturePageEntry* e = PageOf(ctx.sprite, bitmap->pageIndex);
        TextureEntry* t = e != nullptr ? GetTextureEntry(e->texture) : nullptr;
        if (t == nullptr || t->texture == nullptr) return FillResult::SkipGroup;
        // These four sizes are divisors or scale factors below. A degenerate entry drops just this
        // fill and not the rest of the group.
        if (e->w <= 0 || e->h <= 0 || e->original_width <= 0 || e->original_height <= 0) return FillResult::Drawn;
        texture = t->texture;
        // The entry may be stored at a different size than the original bitmap, while the fill
        // matrix yields original pixels. The page offset is therefore added in original pixels and
        // scaled afterwards. With x 100, a stored width of 64 and an original width of 128, pixel
        // 10 becomes (10 + 200) * 0.5 = 105 on the page.
        Translation(m, float(e->x) * float(e->original_width) / float(e->w),
                    float(e->y) * float(e->original_height) / float(e->h));
        Then(matrix, f->matrix, m);
        Scaling(m, float(e->w) / float(e->original_width) * t->invWidth,
                float(e->h) / float(e->original_height) * t->invHeight);
        Then(matrix, matrix, m);
    }
    else
    {
        TextureEntry* t = GetTextureEntry(bitmap->textureId);
        if (t == nullptr || t->texture == nullptr) return FillResult::Drawn;
        texture = t->texture;
        Scaling(m, t->invWidth, t->invHeight);
        Then(matrix, f->matrix, m);
    }
    const int32_t mode = f->bitmapKind == 0 || f->bitmapKind == 2 ? 0 : 1;
    SetSamplerState(0, SS_ADDRESSU, mode);
    SetSamplerState(0, SS_ADDRESSV, mode);
    *out = TexturedPaint(ctx, texture, matrix);
    return FillResult::Drawn;
}

// Draws the fill part; false when the rest of the style group is to be skipped.
bool DrawFill(const ShapeContext& ctx, const SWFStyleGroup& group, const SWFSubShape& s, bool fringe)
{
    // DrawShape has already ruled out negative indices. A null style draws no fill but returns
    // true, so the sub-shape's line is still drawn.
    const SWFFillStyle* f = s.fillStyle < group.fillStyleCount ? group.fillStyles[s.fillStyle] : nullptr;
    if (f == nullptr) return true;
    Mesh mesh{s_fillPositions, s_fillFringePositions, s.fillVertices, s.fillFringeOffsets,
              s.fillTriangles, s.fillTriangleCount, s.fillFringeEdges, fringe ? s.fillFringeEdgeCount : 0};
    Paint paint{};
    // The paint keeps a pointer to this array, so it is declared here, where it lives until
    // EmitMesh has finished.
    float matrix[16];
    if (f->type == SWF_FILL_SOLID)
    {
        EmitMesh(SolidPaint(ctx, f->colour), mesh);
        return true;
    }
    const FillResult r = f->type == SWF_FILL_GRADIENT ? GradientPaint(ctx, f, matrix, &paint)
                                                      : BitmapPaint(ctx, f, matrix, &paint);
    if (r == FillResult::SkipGroup) return false;
    if (paint.texture != nullptr) EmitMesh(paint, mesh);
    return true;
}

// Lines are always painted in a solid colour. DrawShape calls this after the fill of the same
// sub-shape, so the line lies on top of it.
void DrawLine(const ShapeContext& ctx, const SWFStyleGroup& group, const SWFSubShape& s)
{
    const int32_t n = std::min(s.lineVertexCount, kVectorScratchVertices);
    TransformPoints(ctx.combined, s.lineVertices, n, s_linePositions);
    int32_t edges = 0;
    if (ctx.antialias)
    {
        const int32_t m = std::min(s.lineFringeOffsetCount, kVectorScratchVertices);
        FringePoints(ctx.combined, s_linePositions, s.lineFringeOffsets, m, ctx.fringeScale, s_lineFringePositions);
        edges = s.lineFringeEdgeCount;
    }
    Mesh mesh{s_linePositions, s_lineFringePositions, s.lineVertices, s.lineFringeOffsets,
              s.lineTriangles, s.lineTriangleCount, s.lineFringeEdges, edges};
    EmitMesh(SolidPaint(ctx, group.lineColours[s.lineStyle]), mesh);
}

void DrawShape(const ShapeContext& ctx, const SWFItem* item)
{
    if (item == nullptr || item->kind != SWF_ITEM_SHAPE) return;
    for (int32_t g = 0; g < item->styleGroupCount; ++g)
    {
        const SWFStyleGroup& group = item->styleGroups[g];
        for (int32_t i = 0; i < group.subShapeCount; ++i)
        {
            const SWFSubShape& s = group.subShapes[i];
            if (s.fillStyle >= 0 && s.fillTriangleCount != 0)
            {
                if (s.fillVertexCount > kVectorScratchVertices)
                {
                    ReleaseLog("SWF subshape has too many verts!!");
                    // Moves on to the next sub-shape, so this one's line is dropped along with its
                    // fill.
                    continue;
                }
                // The positions must be ready before FringePoints, which starts from them, and
                // before DrawFill, which emits them.
                TransformPoints(ctx.combined, s.fillVertices, s.fillVertexCount, s_fillPositions);
                const bool fringe = ctx.antialias && s.fillFringeOffsetCount > 0;
                if (fringe)
                {
                    if (s.fillFringeOffsetCount > kVectorScratchVertices)
                    {
                        ReleaseLog("SWF subshape has too many aa verts!!");
                        continue;
                    }
                    FringePoints(ctx.combined, s_fillPositions, s.fillFringeOffsets, s.fillFringeOffsetCount,
                                 ctx.fringeScale, s_fillFringePositions);
                }
                // Leaves just the sub-shape loop: this sub-shape's line and the group's remaining
                // sub-shapes are skipped, and the next style group is still drawn.
                if (!DrawFill(ctx, group, s, fringe)) break;
            }
            if (s.lineStyle >= 0 && s.lineTriangleCount != 0 && s.lineStyle < group.lineStyleCount)
                DrawLine(ctx, group, s);
        }
    }
}

// Screen pixels per shape unit along the longer axis, halved; 0 when it cannot be projected.
float HalfUnitOnScreen(const float* combined)
{
    float world[16], view[16], projection[16], wvp[16], m[16];
    Graphics_GetMatrix(MATRIX_WORLD, world);
    Graphics_GetMatrix(MATRIX_VIEW, view);
    Graphics_GetMatrix(MATRIX_PROJECTION, projection);
    Matrix_Multiply(wvp, world, view);
    Then(wvp, wvp, projection);
    Matrix_Multiply(m, combined, wvp);
    const float z = g_DrawDepth, W = float(g_ViewportW), H = float(g_ViewportH);
    float sx[3], sy[3];
    // The origin and one unit step along x and y; the distances between their projections give the
    // on-screen length of a shape unit on both axes.
    const float points[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int32_t i = 0; i < 3; ++i)
    {
        const float x = points[i][0], y = points[i][1];
        const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
        const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
        const float cw = x * m[3] + y * m[7] + z * m[11] + m[15];
        sx[i] = cx / cw * W;
        sy[i] = cy / cw * H;
    }
    const float lx = std::hypot(sx[1] - sx[0], sy[1] - sy[0]);
    const float ly = std::hypot(sx[2] - sx[0], sy[2] - sy[0]);
    // Clip coordinates run from -1 to 1, so multiplying by the viewport size gives twice the
    // length in pixels, and the half corrects that. At 1/20 pixel per unit the result is 0.05.
    const float half = std::max({lx, ly, 0.0f}) * 0.5f;
    // A NaN is not equal to itself, so a failed projection such as 0 / 0 ends up as 0, which the
    // caller replaces with a scale of 1.
    return half == half ? half : 0.0f;
}
} // namespace

// Draws one placed object: joins its matrix to the sprite's, works out the fringe width, fills the
// context and hands the shape to DrawShape. DrawVector uses it both for visible objects and for
// writing and removing clip shapes in the stencil.
void CSprite::DrawSWFObject(const SWFFrameObject* o, const float* spriteMatrix, const float* gradientSquare,
                            const int32_t tint[4], const int32_t fringeTint[4], bool antialias)
{
    float combined[16];
    Matrix_Multiply(combined, o->matrix, spriteMatrix);
    float fringeScale = 1.0f;
    if (antialias)
    {
        const float half = HalfUnitOnScreen(combined);
        // Turns a width in pixels into shape units, so the fringe keeps its width on screen at
        // different scales. With 0.05 pixels per unit and a level of 1, the scale is 20 units,
        // which is one pixel.
        fringeScale = (half > 0.0f ? 1.0f / half : 1.0f) * g_VectorAntiAliasLevel;
    }
    ShapeContext ctx{};
    ctx.sprite = this;
    ctx.antialias = antialias;
    ctx.gradientSquare = gradientSquare;
    ctx.tint = tint;
    ctx.fringeTint = fringeTint;
    ctx.multiply = o->colourMultiply;
    ctx.add = o->colourAdd;
    ctx.fringeAdd = o->fringeColourAdd;
    ctx.fringeScale = fringeScale;
    ctx.combined = combined;
    const TexturePageEntry* first = page_entries != nullptr && num_page_entries > 0 ? page_entries[0] : nullptr;
    TextureEntry* t = first != nullptr ? GetTextureEntry(first->texture) : nullptr;
    if (t != nullptr && t->texture != nullptr)
    {
        // Solid colours sample the top left texel of the sprite's first page entry, but only while
        // a shader is pending. Otherwise they use the untextured vertex with the white texture.
        ctx.solidTexture = t->texture;
        ctx.solidU = float(first->x) * t->invWidth;
        ctx.solidV = float(first->y) * t->invHeight;
        ctx.textured = Shaders_GetPending() != nullptr;
    }
    if (o->drawFlag == 0) return;
    const auto* items = static_cast<SWFItem* const*>(vector_shapes);
    if (items == nullptr || o->itemIndex < 0 || o->itemIndex >= vector_shape_count) return;
    DrawShape(ctx, items[o->itemIndex]);
}

namespace
{
// Reads the states when constructed and writes them back when destroyed, so it has to be created
// before the first state change. InsideClips also reads the caller's colour and depth write
// settings from it.
struct SavedVectorStates
{
    int32_t addressU, addressV, ref, stencil, func, pass, colour, depth;
    SavedVectorStates()
        : addressU(GetSamplerState(0, SS_ADDRESSU)), addressV(GetSamplerState(0, SS_ADDRESSV)),
          ref(GetRenderState(RS_STENCILREF)), stencil(GetRenderState(RS_STENCILENABLE)),
          func(GetRenderState(RS_STENCILFUNC)), pass(GetRenderState(RS_STENCILPASS)),
          colour(GetRenderState(RS_COLORWRITEENABLE)), depth(GetRenderState(RS_ZWRITEENABLE))
    {
    }
    ~SavedVectorStates()
    {
        SetSamplerState(0, SS_ADDRESSU, addressU);
        SetSamplerState(0, SS_ADDRESSV, addressV);
        SetRenderState(RS_STENCILREF, ref);
        SetRenderState(RS_STENCILENABLE, stencil);
        SetRenderState(RS_STENCILFUNC, func);
        SetRenderState(RS_STENCILPASS, pass);
        SetRenderState(RS_COLORWRITEENABLE, colour);
        SetRenderState(RS_ZWRITEENABLE, depth);
    }
};

// Draws into the stencil buffer alone: with colour and depth writes off, a clip shape leaves its
// count but nothing visible.
void StencilOnly(int32_t func, int32_t pass)
{
    SetRenderState(RS_STENCILFUNC, func);
    SetRenderState(RS_STENCILPASS, pass);
    SetRenderState(RS_COLORWRITEENABLE, 0);
    SetRenderState(RS_ZWRITEENABLE, 0);
}

// A pixel passes when its stencil value equals the number of open clips, meaning it lies inside
// all of them. This counts up from zero, so the buffer must hold zero where the sprite is drawn.
void InsideClips(int32_t depth, const SavedVectorStates& saved)
{
    SetRenderState(RS_STENCILREF, depth);
    SetRenderState(RS_STENCILFUNC, kStencilEqual);
    SetRenderState(RS_STENCILPASS, kStencilKeep);
    SetRenderState(RS_COLORWRITEENABLE, saved.colour);
    SetRenderState(RS_ZWRITEENABLE, saved.depth);
}
} // namespace

// Objects are drawn in stored order. One with a clipDepth is counted into the stencil instead of
// being shown, and it limits the objects after it until one has a greater depth. The same geometry
// is then drawn again with a decrement to remove it.
void CSprite::DrawVector(int32_t frame, uint32_t colour, float xorig, float yorig, float x, float y, float xscale,
                         float yscale, float angle, float alpha)
{
    const auto* t = static_cast<const SWFTimeline*>(vector_frames);
    if (vector_shapes == nullptr || t == nullptr || t->frames == nullptr || t->frameCount <= 0) return;
    const SavedVectorStates saved;
    // Wraps the frame in both directions. The remainder keeps the sign, so frame -1 of 10 stays -1
    // here and becomes 9 on the next line.
    frame %= t->frameCount;
    if (frame < 0) frame += t->frameCount;
    const SWFFrame& f = t->frames[frame];

    const float a = alpha * 255.0f;
    // The negated test also sends NaN to 0, which must not reach the integer conversion. An alpha
    // of 0.5 gives 127.
    const int32_t alpha255 = !(a > 0.0f) ? 0 : (a > 255.0f ? 255 : int32_t(a));
    const int32_t tint[4] = {int32_t(colour & 0xFF), int32_t((colour >> 8) & 0xFF), int32_t((colour >> 16) & 0xFF),
                             alpha255};
    const int32_t fringeTint[4] = {tint[0], tint[1], tint[2], 0};

    float sprite[16], m[16];
    // The steps apply in the order written: origin moved to zero, scale, rotation, then position.
    // The origin is converted into stored units because the scale that follows shrinks everything
    // by 0.05; an origin of 16 pixels is 320 units.
    Translation(sprite, -xorig / kVectorUnit, -yorig / kVectorUnit);
    Scaling(m, xscale * kVectorUnit, yscale * kVectorUnit);
    Then(sprite, sprite, m);
    Matrix_BuildRotationZ(m, angle);
    Then(sprite, sprite, m);
    Translation(m, x, y);
    Then(sprite, sprite, m);
    float square[16];
    // Maps -16384 to 0 and 16384 to 1: the division gives -0.5 to 0.5, and the translation adds
    // 0.5.
    Scaling(square, 1.0f / 32768.0f, 1.0f / 32768.0f);
    Translation(m, 0.5f, 0.5f);
    Then(square, square, m);

    std::vector<const SWFFrameObject*> clips;
    // Anti-aliasing is off here just as it was when the clip was counted in, so the decrement
    // covers the same pixels as the increment did.
    auto redraw = [&](const SWFFrameObject* clip) { DrawSWFObject(clip, sprite, square, tint, fringeTint, false); };
    for (int32_t i = 0; i < f.objectCount; ++i)
    {
        const SWFFrameObject* o = &f.objects[i];
        // Runs from the newest clip to the oldest, so erasing entry k does not shift the entries
        // still to be visited.
        for (size_t k = clips.size(); k-- > 0;)
        {
            // A clip includes its own limit: with a clipDepth of 5 it still applies to an object
            // at depth 5 and ends at depth 6.
            if (clips[k]->clipDepth >= o->depth) continue;
            StencilOnly(kStencilAlways, kStencilDecrement);
            redraw(clips[k]);
            clips.erase(clips.begin() + std::ptrdiff_t(k));
            InsideClips(int32_t(clips.size()), saved);
        }
        const bool clip = o->clipDepth > 0;
        if (clip)
        {
            // Pushed before drawing, so the size passed to InsideClips below already includes this
            // clip. The count goes up whatever is there already: a pixel inside two nested clips
            // holds 2, and one inside only the outer clip holds 1 and fails the test.
            clips.push_back(o);
            SetRenderState(RS_STENCILENABLE, 1);
            StencilOnly(kStencilAlways, kStencilIncrement);
        }
        if (clips.empty()) SetRenderState(RS_STENCILENABLE, 0);
        DrawSWFObject(o, sprite, square, tint, fringeTint, g_VectorAntiAlias && !clip);
        if (clip) InsideClips(int32_t(clips.size()), saved);
    }
    // Clips still open after the last object are taken out of the stencil too, or their counts
    // would spoil later stencil drawing. The saved states return afterwards, when the function
    // ends.
    for (size_t k = clips.size(); k-- > 0;)
    {
        StencilOnly(kStencilAlways, kStencilDecrement);
        redraw(clips[k]);
    }
}

void CSprite::DrawVectorTiled(int32_t frame, bool htiled, bool vtiled, uint32_t colour, float x, float y,
                              float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                              float areaHeight, float alpha)
{
    // A zero scale would make the copy size zero, and that size is a divisor further down.
    if (xscale == 0.0f || yscale == 0.0f) return;
    // The distance from a copy's left or top edge to its origin. A negative scale mirrors the
    // copy, so its size is added: an offset of 10 in a width of 64 at scale -1 gives -10 + 64 =
    // 54.
    float ox = float(xoffset) * xscale, oy = float(yoffset) * yscale;
    const float W = std::fabs(xscale) * float(width), H = std::fabs(yscale) * float(height);
    if (ox < 0.0f) ox += W;
    if (oy < 0.0f) oy += H;
    if (!htiled) areaLeft = 0.0f;
    if (!vtiled) areaTop = 0.0f;
    float C = x - areaLeft - ox, D = y - areaTop - oy;
    // Only a tiled direction wraps back to the area's edge: an untiled one keeps its position.
    if (htiled && W > 0.0f) C = std::fmod(std::fmod(C, W) + W, W);
    // Steps back one copy so that the first starts at or before the area's edge. With a width of
    // 64 and C at -100, the wrap gives 28 and this gives -36.
    if (htiled && C > 0.0f) C -= W;
    if (vtiled && H > 0.0f) D = std::fmod(std::fmod(D, H) + H, H);
    if (vtiled && D > 0.0f) D -= H;
    // The extra column makes up for the first copy starting up to one width early: an area of 640
    // with copies of 64 needs 11. A sprite of zero width gives infinity or NaN here, which the
    // check below rejects.
    const double columns = htiled ? std::ceil(double(areaWidth) / double(W)) + 1.0 : 1.0;
    const double rows = vtiled ? std::ceil(double(areaHeight) / double(H)) + 1.0 : 1.0;
    // A tiny copy over a huge area would draw without end: past the ceiling nothing is drawn.
    if (!(columns >= 0.0 && rows >= 0.0 && columns * rows <= kMaxVectorTiles)) return;
    // DrawVector expects the origin's position, so ox and oy are added back to the copy's edge. On
    // an untiled axis the area term is 0 and the sum comes back to the x or y passed in.
    for (int32_t i = 0; i < int32_t(rows); ++i)
        for (int32_t j = 0; j < int32_t(columns); ++j)
            DrawVector(frame, colour, float(xoffset), float(yoffset), areaLeft + ox + C + float(j) * W,
                       areaTop + oy + D + float(i) * H, xscale, yscale, 0.0f, alpha);
}
