/*
 * Gathers the vertices of successive draws in one growing memory block and hands them to OpenGL in
 * as few calls as it can. A caller reserves room, writes through the returned pointer, and the
 * block is drawn once a later reservation cannot join it or Graphics_Flush is called. g_Batch
 * holds the open batch; g_ListMode and g_Indices say how its triangle lists are indexed. The draws
 * pass through PrepareDraw, which selects a program and points its attributes at memory or at a
 * bound buffer object. GL vertex buffers are also created, filled and drawn here, after a flush.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BuiltinShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"

// A primitiveType of -1 means that no batch is open. The memory block outlives a flush, so later
// batches reuse it.
VertexBatch g_Batch = {nullptr, 0, 0, -1, nullptr, 0, 0, 0, 0};
int32_t g_FrameBatchCount = 0;

// Not a hard limit: Reserve grows an overflowing batch without quads only up to this, yet a single
// larger reservation still gets its room.
static constexpr int32_t kMaxBatchVertices = 0x4000;
static constexpr int32_t kJoinReserve = 3; // slots every block keeps free for a strip join

// Triangle lists may hold quads of four vertices each, drawn as the triangles (0, 1, 2) and
// (2, 3, 0) of every quad: the same two triangles as six vertices, two thirds of the vertex work.
// A list of quads alone is drawn from one static index buffer; once other triangles join it, the
// batch writes its indices as it goes.
enum ListMode
{
    kListPlain,   // glDrawArrays
    kListQuads,   // quads only, from vertex 0: the static quad indices
    kListIndexed, // quads and triangles: the batch's own indices
};
static constexpr int32_t kMaxIndexedVertices = 0x10000; // 16-bit indices
static constexpr int32_t kFlushToDriverVertices = 0x8000; // a batch this large is handed on at once
// Leaves kListPlain only in triangle-list batches; EndList puts it back when the batch is drawn or
// dropped.
static ListMode g_ListMode = kListPlain;
static uint16_t* g_Indices = nullptr;
static int32_t g_IndexCapacity = 0;
static int32_t g_IndexCount = 0;
static GLuint g_QuadIndexBuffer = 0;

// Returns room for n more indices and counts them as used. The block may move when it grows, so
// the pointer holds only until the next call. With 1000 of 1024 used, asking for 100 doubles the
// capacity to 2048.
static uint16_t* ReserveIndices(int32_t n)
{
    if (g_IndexCount + n > g_IndexCapacity)
    {
        int32_t size = g_IndexCapacity > 0 ? g_IndexCapacity : 1024;
        while (size < g_IndexCount + n)
            size <<= 1;
        g_Indices = static_cast<uint16_t*>(MEM_REALLOC(g_Indices, uint64_t(size) * sizeof(uint16_t)));
        g_IndexCapacity = size;
    }
    uint16_t* p = g_Indices + g_IndexCount;
    g_IndexCount += n;
    return p;
}

static void AppendQuadIndices(int32_t first, int32_t quads)
{
    uint16_t* d = ReserveIndices(quads * 6);
    for (int32_t q = 0; q < quads; ++q, d += 6)
    {
        // The first corner of quad q. Reserve keeps indexed batches within 65536 vertices, so the
        // last quad starts at 65532 at most and b + 3 still fits 16 bits.
        const uint16_t b = uint16_t(first + q * 4);
        d[0] = b;
        d[1] = uint16_t(b + 1);
        d[2] = uint16_t(b + 2);
        d[3] = uint16_t(b + 2);
        d[4] = uint16_t(b + 3);
        d[5] = b;
    }
}

static void AppendListIndices(int32_t first, int32_t n)
{
    uint16_t* d = ReserveIndices(n);
    for (int32_t i = 0; i < n; ++i)
        d[i] = uint16_t(first + i);
}

// The reservation of n vertices at first has been made in a triangle-list batch.
static void NoteListReservation(int32_t first, int32_t n, bool quads)
{
    // Must run before g_Batch.count moves on, as first is the batch's vertex count before this
    // reservation. Indices are built only once quads and other triangles meet; until then the
    // batch needs none of its own.
    switch (g_ListMode)
    {
    case kListPlain:
        if (!quads)
            return;
        if (first == 0)
        {
            g_ListMode = kListQuads;
            return;
        }
        // Quads join plain triangles, so the vertices already queued first get indices that count
        // straight up. Six plain vertices and one quad give 0 to 5, then 6, 7, 8, 8, 9, 6.
        g_IndexCount = 0;
        AppendListIndices(0, first);
        g_ListMode = kListIndexed;
        AppendQuadIndices(first, n / 4);
        return;
    case kListQuads:
        if (quads)
            return;
        // Other triangles join a batch of quads. The static buffer cannot describe them, so the
        // earlier quads are written out as indices first, which keeps the drawing order.
        g_IndexCount = 0;
        AppendQuadIndices(0, first / 4);
        g_ListMode = kListIndexed;
        AppendListIndices(first, n);
        return;
    case kListIndexed:
        if (quads)
            AppendQuadIndices(first, n / 4);
        else
            AppendListIndices(first, n);
        return;
    }
}

static void EndList()
{
    g_ListMode = kListPlain;
    g_IndexCount = 0;
}

// Attribute arrays stay enabled from one draw to the next; each draw enables what it needs that is
// off and disables what it does not need, so every enabled array has just been pointed at its data.
static uint32_t g_AttributesOn = 0;     // locations enabled in GL
// Rebuilt by Graphics_PrepareProgram for each draw and made real by ApplyAttributes.
static uint32_t g_AttributesWanted = 0; // locations the draw being prepared reads

static bool IsFormatId(int32_t kind)
{
    return (kind & kVertexFormatIdBit) != 0;
}

// Bytes per vertex of a kind, or 0 for a kind the batch refuses (logged): an unknown format id, a
// format without elements, or a plain kind that is no vertex layout. Nothing is ever divided by 0.
static int32_t ResolveStride(int32_t kind)
{
    int32_t stride = 0;
    if (IsFormatId(kind))
    {
        if (VertexFormat* format = VertexFormat_Find(kind))
            stride = format->stride;
    }
    else if (kind == 16 || kind == 24 || kind == 36)
        stride = kind;
    if (stride <= 0)
        ReleaseLog("Invalid vertex format: 0x%x\n", uint32_t(kind));
    return stride > 0 ? stride : 0;
}

// Fills the slots left between two strips with repeated vertices, which form triangles of no area
// and so draw nothing. It runs late, at the next strip reservation or at the flush, because the
// first vertex of the new strip is written by the caller only after Reserve has returned.
static void CompleteStripJoin()
{
    VertexBatch& b = g_Batch;
    int32_t j = b.joinIndex;
    // 0 means no join is waiting; a real join has at least one vertex before it.
    if (j <= 0)
        return;
    const int32_t s = b.stride;
    uint8_t* m = b.memory;
    memcpy(m + j * s, m + (j - 1) * s, s);
    // An even j takes two slots, an odd one three, so that the new strip starts at an even index
    // and keeps its winding. With j = 4 it starts at 6, with j = 5 at 8.
    if ((j & 1) == 0)
        memcpy(m + (j + 1) * s, m + (j + 2) * s, s);
    else
    {
        memcpy(m + (j + 1) * s, m + (j + 3) * s, s);
        memcpy(m + (j + 2) * s, m + (j + 3) * s, s);
    }
    b.joinIndex = 0;
}

// Returns where to write count vertices, or null if the kind or count is refused. The pointer
// holds only until the next reservation or flush, since the block may move or be filled again from
// its start.
static void* Reserve(int32_t primitiveType, GLTexture* texture, int32_t vertexKind, int32_t count, bool quads)
{
    VertexBatch& b = g_Batch;
    // A kind without a layout is refused before it touches the batch.
    const int32_t stride =
        b.primitiveType != -1 && vertexKind == b.vertexKind && b.stride > 0 ? b.stride : ResolveStride(vertexKind);
    if (stride == 0 || count < 0)
        return nullptr;
    const int32_t c = b.count;
    int32_t grow = c;
    // Whatever cannot share one GL call with the open batch forces a flush. Line strips and fans
    // cannot be joined, so each reservation of them starts a batch. Changed render state or a
    // pending program also flushes, so that vertices already queued are drawn before it is
    // applied.
    if (texture != b.texture || primitiveType != b.primitiveType || vertexKind != b.vertexKind ||
        primitiveType == PRIM_LINESTRIP || primitiveType == PRIM_TRIANGLEFAN || c + count > b.capacity - kJoinReserve ||
        g_RenderStateManager.anythingDirty != 0 || g_ProgramChangePending ||
        ((quads || g_ListMode != kListPlain) && c + count > kMaxIndexedVertices))
    {
        // Leaves count and joinIndex at 0 and primitiveType at -1, so the fields below describe a
        // fresh batch. The old count survives in c.
        Graphics_Flush();
        b.primitiveType = primitiveType;
        b.texture = texture;
        b.vertexKind = vertexKind;
        b.stride = stride;
        b.capacity = b.sizeBytes / b.stride;
        // After a flush for lack of room the block grows so that the batch that overflowed fits with
        // its join slots; testing against the bare capacity would flush at every reservation once
        // a batch fills the last three slots. Quads grow it up to what 16-bit indices reach.
        const int32_t growLimit = quads ? kMaxIndexedVertices : kMaxBatchVertices;
        // With 24-byte vertices a first reservation of 4 needs 7 * 24 = 168 bytes and gets 256, a
        // capacity of 10. The next 4 exceed 10 - 3, so the batch is flushed and grow = 4 asks for
        // 11 * 24 = 264 bytes, which gives 512.
        grow = (c + count > b.capacity - kJoinReserve && c + count <= growLimit) ? c : 0;
    }

    // The earlier strip's vertices are written by now, so its join can be filled before joinIndex
    // is reused for the next one.
    if (primitiveType == PRIM_TRIANGLESTRIP && b.joinIndex > 0)
        CompleteStripJoin();

    if (b.primitiveType == PRIM_TRIANGLESTRIP && b.count > 0)
    {
        // Only the place of the join is noted here. The two or three slots count as vertices of
        // the batch, and grow includes them so the size test below sees them.
        const int32_t k = b.count;
        b.joinIndex = k;
        const int32_t slots = (k & 1) ? 3 : 2;
        b.count = k + slots;
        grow += slots;
    }

    // Worked out in 64 bits so that a large count cannot overflow before it is compared.
    const int64_t needed = int64_t(grow + count + kJoinReserve) * b.stride;
    if (needed > b.sizeBytes)
    {
        int64_t size = 1;
        while (size < needed)
            size <<= 1;
        // Reallocation keeps the vertices already queued, which matters when a strip's join makes
        // the block grow without a flush.
        b.memory = static_cast<uint8_t*>(MEM_REALLOC(b.memory, uint64_t(size)));
        b.sizeBytes = int32_t(size);
        b.capacity = b.sizeBytes / b.stride;
    }

    uint8_t* p = b.memory + int64_t(b.count) * b.stride;
    if (primitiveType == PRIM_TRIANGLELIST)
        NoteListReservation(b.count, count, quads);
    b.count += count;
    return p;
}

void* Graphics_AllocVertices(int32_t primitiveType, GLTexture* texture, int32_t vertexKind, int32_t count)
{
    return Reserve(primitiveType, texture, vertexKind, count, false);
}

void* Graphics_AllocQuads(GLTexture* texture, int32_t vertexKind, int32_t quads)
{
    // Tested before the multiplication by 4, so it cannot overflow; one call may reserve 4096
    // quads at most.
    if (quads < 0 || quads > kMaxBatchVertices / 4)
        return nullptr;
    return Reserve(PRIM_TRIANGLELIST, texture, vertexKind, quads * 4, true);
}

// Gives back the last count vertices of the open batch, for a caller that reserved more than it
// wrote.
void Graphics_ReleaseVertices(int32_t count)
{
    g_Batch.count -= count;
    if (g_Batch.count < 0)
        g_Batch.count = 0;
    // Releases follow reservations of single vertices, whose indices are one each.
    if (g_ListMode == kListIndexed)
    {
        g_IndexCount -= count;
        if (g_IndexCount < 0)
            g_IndexCount = 0;
    }
}

static void DrawList(int32_t count, const void* data, int32_t vertexKind);

// Number of vertices the open batch draws once quads are split into triangles: 8 vertices in quads
// count as 12.
int32_t Graphics_BatchDrawnCount()
{
    if (g_ListMode == kListQuads)
        return g_Batch.count / 4 * 6;
    return g_ListMode == kListIndexed ? g_IndexCount : g_Batch.count;
}

// Maps position i of the drawn triangles to a vertex of the batch, for i below
// Graphics_BatchDrawnCount. Among quads, i = 7 gives 7 / 6 * 4 + kCorner[1] = 5.
int32_t Graphics_BatchDrawnVertex(int32_t i)
{
    static const int32_t kCorner[6] = {0, 1, 2, 2, 3, 0};
    if (g_ListMode == kListQuads)
        return i / 6 * 4 + kCorner[i % 6];
    return g_ListMode == kListIndexed ? int32_t(g_Indices[i]) : i;
}

// Draws the open batch and closes it, then applies waiting state. The order matters: the queued
// vertices belong to the state from before the change. The last two calls run even when no batch
// is open.
void Graphics_Flush()
{
    VertexBatch& b = g_Batch;
    if (b.primitiveType != -1)
    {
        // The last strip may still have an unfilled join, which would otherwise be drawn with
        // leftover memory.
        CompleteStripJoin();
        Graphics_SetTexture(g_BaseTextureStage, b.texture);
        if (b.count != 0)
        {
            if (b.primitiveType == PRIM_TRIANGLELIST && g_ListMode != kListPlain)
                DrawList(b.count, b.memory, b.vertexKind);
            else
                Graphics_DrawPrimitives(b.primitiveType, b.count, b.memory, b.vertexKind);
            // A software driver shades a frame's draws only when it is told to flush; after a
            // large batch it starts on the threads that rasterise while this one goes on.
            if (b.count >= kFlushToDriverVertices)
                glFlush();
        }
        // Must follow the draw, as DrawList still reads the mode and the indices.
        EndList();
        b.primitiveType = -1;
        b.count = 0;
        b.joinIndex = 0;
        ++g_FrameBatchCount;
    }
    ApplyRenderState();
    Shader_ApplyPendingProgram();
}

// Drops the queued vertices without drawing them or touching GL; the memory stays for the next
// batch.
void Graphics_ResetBatch()
{
    EndList();
    g_Batch.primitiveType = -1;
    g_Batch.count = 0;
    g_Batch.joinIndex = 0;
}

int32_t Graphics_GetMaxBatchVertices()
{
    return kMaxBatchVertices;
}

// Equals 16384 vertices of 36 bytes, the widest plain kind. Reserve does not test against it.
int32_t Graphics_GetMaxBatchBytes()
{
    return 0x90000;
}

bool Graphics_CanDrawBufferObjects()
{
    return true;
}

static GLenum GLMode(int32_t type)
{
    switch (type)
    {
    case PRIM_POINTLIST: return GL_POINTS;
    case PRIM_LINELIST: return GL_LINES;
    case PRIM_LINESTRIP: return GL_LINE_STRIP;
    case PRIM_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case PRIM_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// Usage mask (1 << usage) of the attributes a kind carries.
static uint32_t AttributeSet(int32_t kind, VertexFormat* format)
{
    if (IsFormatId(kind))
        return format ? format->usageMask : 0;
    if (kind == 16)
        return kUsageBitPosition | kUsageBitColour;
    if (kind == 24)
        return kUsageBitPosition | kUsageBitColour | kUsageBitTexCoord;
    return kUsageBitPosition | kUsageBitNormal | kUsageBitColour | kUsageBitTexCoord;
}

// Maps an element usage of 1 to 4 to the program's fixed attribute location; other usages have
// none.
static int32_t FixedLocation(const GLProgram* p, int32_t usage)
{
    switch (usage)
    {
    case 1: return p->attributes[ATTRIB_POSITION];
    case 2: return p->attributes[ATTRIB_COLOUR];
    case 3: return p->attributes[ATTRIB_NORMAL];
    case 4: return p->attributes[ATTRIB_TEXCOORD];
    default: return -1;
    }
}

// The element a named attribute of the program reads, or -1.
static int32_t ElementForNamedAttribute(const GLProgram* p, int32_t attribute, const VertexFormat* format)
{
    // Without recorded usages, attributes and elements pair up by position. Otherwise both the
    // usage and its occurrence must match, so a second texture coordinate is told from the first.
    if (p->namedUsages == nullptr)
        return attribute < format->elementCount ? attribute : -1;
    const VertexFormatGLAttributes* gl = format->glAttributes;
    for (int32_t e = 0; e < format->elementCount; ++e)
    {
        if (uint32_t(format->elements[e].usage) == p->namedUsages[attribute] && gl &&
            gl->entries[e].usageIndex == p->namedUsageIndices[attribute])
            return e;
    }
    return -1;
}

static void EnableAttribute(GLint location)
{
    // A location of -1 means the program lacks the attribute; the mask has room for locations 0 to
    // 31.
    if (location >= 0 && location < 32)
        g_AttributesWanted |= 1u << location;
}

static void ApplyAttributes()
{
    // Visits only the locations that differ, clearing the lowest set bit each time. With 0b0111
    // wanted and 0b0101 on, only location 1 is enabled.
    for (uint32_t changed = g_AttributesWanted ^ g_AttributesOn; changed != 0; changed &= changed - 1)
    {
        const GLuint location = GLuint(__builtin_ctz(changed));
        if (g_AttributesWanted & (1u << location))
            glEnableVertexAttribArray(location);
        else
            glDisableVertexAttribArray(location);
    }
    g_AttributesOn = g_AttributesWanted;
}

// Selects the program for the kind's attributes and enables exactly the arrays it will read, but
// sets no pointers; PrepareDraw does that. Returns null when no program is available.
GLProgram* Graphics_PrepareProgram(int32_t vertexKind)
{
    VertexFormat* format = IsFormatId(vertexKind) ? VertexFormat_Find(vertexKind) : nullptr;
    // The GL description of a format is built at its first use and kept with the format.
    if (format && format->glAttributes == nullptr)
        VertexFormat_BuildGLAttributes(format);
    const uint32_t set = AttributeSet(vertexKind, format);

    GLProgram* p = Graphics_SelectProgram(set);
    if (p == nullptr)
        return nullptr;

    g_AttributesWanted = 0;
    // These tests must match those in FormatPointers, or an array would be enabled without a
    // pointer to its data.
    if (format && p->namedCount > 0)
    {
        for (int32_t i = 0; i < p->namedCount; ++i)
            if (p->namedLocations[i] >= 0 && ElementForNamedAttribute(p, i, format) >= 0)
                EnableAttribute(p->namedLocations[i]);
    }
    else
    {
        if (set & kUsageBitPosition)
            EnableAttribute(p->attributes[ATTRIB_POSITION]);
        if (set & kUsageBitNormal)
            EnableAttribute(p->attributes[ATTRIB_NORMAL]);
        if (set & kUsageBitColour)
            EnableAttribute(p->attributes[ATTRIB_COLOUR]);
        if (set & kUsageBitTexCoord)
            EnableAttribute(p->attributes[ATTRIB_TEXCOORD]);
    }
    ApplyAttributes();
    return p;
}

// With a buffer object bound to GL_ARRAY_BUFFER, at is a byte offset into it; otherwise it is an
// address in memory.
static void Pointer(GLint location, GLint components, GLenum type, bool normalised, int32_t stride, const uint8_t* at)
{
    if (location >= 0)
        glVertexAttribPointer(GLuint(location), components, type, normalised ? GL_TRUE : GL_FALSE, stride, at);
}

static void FormatPointers(const GLProgram* p, const VertexFormat* format, const uint8_t* data)
{
    const VertexFormatGLAttributes* gl = format->glAttributes;
    if (gl == nullptr)
        return;
    auto point = [&](GLint location, int32_t e) {
        const VertexFormatGLAttribute& a = gl->entries[e];
        Pointer(location, a.components, a.glType, a.normalised != 0, format->stride, data + format->elements[e].offset);
    };
    if (p->namedCount == 0)
    {
        // Fixed attributes take one element per usage, so a second texture coordinate is skipped
        // here and only named attributes can reach it.
        uint32_t bound = 0; // usages already given their first element
        for (int32_t e = 0; e < format->elementCount; ++e)
        {
            const int32_t usage = format->elements[e].usage;
            if (usage < 1 || usage > 4 || (bound & (1u << usage)))
                continue;
            bound |= 1u << usage;
            point(FixedLocation(p, usage), e);
        }
        return;
    }
    for (int32_t i = 0; i < p->namedCount; ++i)
    {
        if (p->namedLocations[i] < 0)
            continue;
        const int32_t e = ElementForNamedAttribute(p, i, format);
        if (e >= 0)
            point(p->namedLocations[i], e);
    }
}

// Binds the program and points its attributes at data; false when nothing may be drawn.
static bool PrepareDraw(const void* data, int32_t vertexKind)
{
    GLProgram* p = Graphics_PrepareProgram(vertexKind);
    if (p == nullptr)
        return false;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    const GLenum ub = GL_UNSIGNED_BYTE;
    bool drawable = true;
    if (IsFormatId(vertexKind))
    {
        // A format deleted between reservation and flush draws nothing.
        VertexFormat* format = VertexFormat_Find(vertexKind);
        if (format)
            FormatPointers(p, format, d);
        drawable = format != nullptr;
    }
    else if (vertexKind == 24)
    {
        // Kind 24 starts with the texture coordinates, then colour at 8 and position at 12, unlike
        // the other two plain kinds, which start with the position. Normalised colour bytes reach
        // the shader as 0 to 1.
        Pointer(p->attributes[ATTRIB_POSITION], 3, GL_FLOAT, false, 24, d + 12);
        Pointer(p->attributes[ATTRIB_COLOUR], 4, ub, true, 24, d + 8);
        Pointer(p->attributes[ATTRIB_TEXCOORD], 2, GL_FLOAT, false, 24, d + 0);
    }
    else if (vertexKind == 16)
    {
        Pointer(p->attributes[ATTRIB_POSITION], 3, GL_FLOAT, false, 16, d + 0);
        Pointer(p->attributes[ATTRIB_COLOUR], 4, ub, true, 16, d + 12);
    }
    else
    {
        Pointer(p->attributes[ATTRIB_POSITION], 3, GL_FLOAT, false, 36, d + 0);
        Pointer(p->attributes[ATTRIB_NORMAL], 3, GL_FLOAT, false, 36, d + 12);
        Pointer(p->attributes[ATTRIB_COLOUR], 4, ub, true, 36, d + 24);
        Pointer(p->attributes[ATTRIB_TEXCOORD], 2, GL_FLOAT, false, 36, d + 28);
    }

    // Sets again only the changed textures that this program samples. Other stages stay marked
    // until a program that reads them is drawn.
    for (int32_t s = 0; s < p->samplerCount && s < 8; ++s)
    {
        if (g_TextureStageDirty[s])
        {
            Graphics_SetTexture(s, g_TextureStages[s]);
            g_TextureStageDirty[s] = false;
        }
    }

    return drawable;
}

// Draws at once, past the batch. data is an address, or an offset when a vertex buffer is bound.
void Graphics_DrawPrimitives(int32_t primitiveType, int32_t count, const void* data, int32_t vertexKind)
{
    const GLenum mode = GLMode(primitiveType);
    if (PrepareDraw(data, vertexKind))
        glDrawArrays(mode, 0, count);
}

// Builds the shared quad indices once, for 16384 quads or 98304 indices. They start at vertex 0,
// so a batch of any smaller number of quads uses the front part. False without buffer objects.
static bool MakeQuadIndexBuffer()
{
    if (g_QuadIndexBuffer != 0)
        return true;
    if (!g_GLBufferObjects)
        return false;
    constexpr int32_t quads = kMaxIndexedVertices / 4;
    // g_Indices serves as scratch space here. Its contents may be overwritten because DrawList
    // asks for the buffer only in kListQuads, where the batch has no indices of its own.
    const int32_t saved = g_IndexCount;
    g_IndexCount = 0;
    AppendQuadIndices(0, quads);
    glGenBuffers(1, &g_QuadIndexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_QuadIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(quads) * 6 * GLsizeiptr(sizeof(uint16_t)), g_Indices, GL_STATIC_DRAW);
    // While an index buffer is bound, GL takes the index pointer as an offset, so mixed lists
    // drawn from g_Indices need it unbound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    g_IndexCount = saved;
    return true;
}

static void DrawList(int32_t count, const void* data, int32_t vertexKind)
{
    if (g_ListMode == kListQuads && !MakeQuadIndexBuffer())
    {
        // No buffer objects: the quad indices come from memory like mixed lists.
        g_IndexCount = 0;
        AppendQuadIndices(0, count / 4);
        g_ListMode = kListIndexed;
    }
    if (PrepareDraw(data, vertexKind))
    {
        if (g_ListMode == kListQuads)
        {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_QuadIndexBuffer);
            // The range 0 to count - 1 tells the driver which vertices it must read. Eight
            // vertices draw 12 indices.
            glDrawRangeElements(GL_TRIANGLES, 0, GLuint(count - 1), GLsizei(count / 4 * 6), GL_UNSIGNED_SHORT, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
        else
            glDrawRangeElements(GL_TRIANGLES, 0, GLuint(count - 1), GLsizei(g_IndexCount), GL_UNSIGNED_SHORT, g_Indices);
    }
}

// Deletes the index buffer and turns off the enabled arrays, so it needs a current GL context. The
// vertex and index memory stays.
void Graphics_ReleaseBatchObjects()
{
    if (g_QuadIndexBuffer != 0)
        glDeleteBuffers(1, &g_QuadIndexBuffer);
    g_AttributesWanted = 0;
    ApplyAttributes();
    Graphics_ForgetBatchObjects();
}

// Makes no GL call: it only clears the recorded names and flags, and the quad index buffer is made
// anew when next needed.
void Graphics_ForgetBatchObjects()
{
    g_QuadIndexBuffer = 0;
    g_AttributesOn = 0;
    EndList();
}

void Graphics_DrawVertexBuffer(int32_t primitiveType, int32_t count, int32_t vertexKind, GLTexture* texture,
                               BufferObjectHolder* holder)
{
    if (holder == nullptr || count <= 0 || !Graphics_HasBufferObject(holder))
        return;
    // Must come before the buffer is bound: it keeps the drawing order, and the batch's memory
    // addresses would be taken as offsets into the buffer.
    Graphics_Flush();
    Graphics_SetTexture(g_BaseTextureStage, texture);
    glBindBuffer(GL_ARRAY_BUFFER, *holder->glBuffer);
    // A null data pointer turns the attribute addresses into offsets from the start of the bound
    // buffer.
    Graphics_DrawPrimitives(primitiveType, count, nullptr, vertexKind);
    // Later batches point at plain memory, which GL accepts as addresses only with no vertex
    // buffer bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Translates each element of a format into the component count, type and usage index that GL calls
// and attribute matching need. Any earlier translation is freed first.
void VertexFormat_BuildGLAttributes(VertexFormat* format)
{
    if (format == nullptr)
        return;
    VertexFormat_FreeGLAttributes(format);
    auto* gl = static_cast<VertexFormatGLAttributes*>(MEM_ALLOC(sizeof(VertexFormatGLAttributes)));
    gl->count = format->elementCount;
    if (gl->count > 0)
        gl->entries = static_cast<VertexFormatGLAttribute*>(MEM_ALLOC(sizeof(VertexFormatGLAttribute) * gl->count));
    for (int32_t e = 0; e < gl->count; ++e)
    {
        VertexFormatGLAttribute& a = gl->entries[e];
        const int32_t type = format->elements[e].type;
        // Types 1 to 4 are that many floats; 5 and 6 are four bytes, scaled to 0 to 1 for 5 and
        // passed at their value for 6. Other types keep these defaults of four floats.
        a.glType = GL_FLOAT;
        a.components = 4;
        a.normalised = 0;
        if (type >= 1 && type <= 4)
            a.components = type;
        else if (type == 5 || type == 6)
        {
            a.glType = GL_UNSIGNED_BYTE;
            a.normalised = type == 5 ? 1 : 0;
        }
        a.usageIndex = 0;
        // Counts the earlier elements of the same usage: usages 1, 4, 4 get the indices 0, 0, 1.
        for (int32_t k = 0; k < e; ++k)
            if (format->elements[k].usage == format->elements[e].usage)
                ++a.usageIndex;
    }
    format->glAttributes = gl;
}

void VertexFormat_FreeGLAttributes(VertexFormat* format)
{
    if (format == nullptr || format->glAttributes == nullptr)
        return;
    MEM_FREE(format->glAttributes->entries);
    MEM_FREE(format->glAttributes);
    // Cleared so that a second call does nothing and Graphics_PrepareProgram builds the
    // description again when needed.
    format->glAttributes = nullptr;
}

// Fills in the holder, which must not be null, and generates a GL buffer name for it. The buffer
// has no contents until Graphics_UploadBufferObject. On false the layout fields are set all the
// same.
bool Graphics_CreateBufferObject(BufferObjectHolder* holder, int32_t vertexKind, int32_t vertexCount, uint32_t usageFlags)
{
    holder->vertexKind = vertexKind;
    holder->stride = ResolveStride(vertexKind);
    holder->vertexCount = vertexCount;
    holder->usageFlags = usageFlags;
    // A kind without a layout gets no GL buffer, so nothing can draw from it.
    if (holder->stride == 0)
    {
        // A stride of 1 keeps later divisions by the stride from dividing by zero.
        holder->stride = 1;
        return false;
    }
    if (!g_GLBufferObjects)
        return false;
    // The name lives in its own allocation, which the holder owns. A holder used again keeps that
    // allocation, and its old buffer is deleted before a new name is generated.
    if (holder->glBuffer == nullptr)
        holder->glBuffer = static_cast<uint32_t*>(MEM_ALLOC(sizeof(uint32_t)));
    else if (*holder->glBuffer != 0)
        glDeleteBuffers(1, holder->glBuffer);
    glGenBuffers(1, holder->glBuffer);
    return true;
}

void Graphics_UploadBufferObject(BufferObjectHolder* holder, const void* data, int32_t byteCount)
{
    if (!Graphics_HasBufferObject(holder))
        return;
    glBindBuffer(GL_ARRAY_BUFFER, *holder->glBuffer);
    // Replaces the whole contents. GL copies the data, so the caller may free it afterwards.
    glBufferData(GL_ARRAY_BUFFER, byteCount, data, (holder->usageFlags & 2) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The test that both upload and drawing rely on: a null holder, a missing name or a name of 0 all
// count as no buffer.
bool Graphics_HasBufferObject(const BufferObjectHolder* holder)
{
    return g_GLBufferObjects && holder != nullptr && holder->glBuffer != nullptr && *holder->glBuffer != 0;
}

// Frees the GL buffer and the allocation for its name, but not the holder. The cleared pointer
// makes a repeated call harmless.
void Graphics_DeleteBufferObject(BufferObjectHolder* holder)
{
    if (holder == nullptr || holder->glBuffer == nullptr)
        return;
    if (*holder->glBuffer != 0)
        glDeleteBuffers(1, holder->glBuffer);
    MEM_FREE(holder->glBuffer);
    holder->glBuffer = nullptr;
}
