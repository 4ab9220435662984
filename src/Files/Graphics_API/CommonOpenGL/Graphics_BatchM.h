// The vertex batch: every immediate-mode draw reserves vertices here and writes them in place; the
// batch draws what it holds when the texture, primitive, vertex kind, render state or program
// changes, and joins consecutive triangle strips into one draw.
#pragma once

#include <cstdint>

struct GLTexture;
struct GLProgram;
struct VertexFormat;

struct VertexPC // kind 16
{
    float x, y, z;
    uint32_t colour; // A << 24 | B << 16 | G << 8 | R
};

struct VertexPCT // kind 24: texture coordinates first, the position 12 bytes in
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};

struct VertexPNCT // kind 36
{
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};

enum PrimitiveType
{
    PRIM_POINTLIST = 1,
    PRIM_LINELIST = 2,
    PRIM_LINESTRIP = 3,
    PRIM_TRIANGLELIST = 4,
    PRIM_TRIANGLESTRIP = 5,
    PRIM_TRIANGLEFAN = 6,
};

struct VertexBatch
{
    uint8_t* memory;   // null until the first reservation
    int32_t sizeBytes; // allocated size of the block
    int32_t capacity;  // sizeBytes / stride
    int32_t primitiveType; // -1 when empty
    GLTexture* texture;    // null: untextured (the white texture)
    int32_t vertexKind;    // stride (16, 24, 36) or vertex-format id
    int32_t stride;
    int32_t count;
    int32_t joinIndex; // first slot of a pending strip join, 0 when none
};

extern VertexBatch g_Batch;
extern int32_t g_FrameBatchCount; // batches drawn since the frame began

// The GL description of a vertex format, one entry per element in element order.
struct VertexFormatGLAttribute
{
    uint32_t glType;
    int32_t components;
    uint8_t normalised;
    int32_t usageIndex; // earlier elements with the same usage
};

struct VertexFormatGLAttributes
{
    int32_t count;
    VertexFormatGLAttribute* entries;
};

// The GL buffer object behind a frozen vertex buffer.
struct BufferObjectHolder
{
    uint32_t* glBuffer; // separate cell so that presence can be tested; null when none
    int32_t vertexKind;
    int32_t stride;
    int32_t vertexCount;
    uint32_t usageFlags; // bit 1: rewritten often
};

// Room for n vertices; the caller writes all of them before its next call into the back end.
void* Graphics_AllocVertices(int32_t primitiveType, GLTexture* texture, int32_t vertexKind, int32_t count);
// Room for n quads of four vertices each (top left, top right, bottom right, bottom left, or any
// order whose triangles (0, 1, 2) and (2, 3, 0) are wanted) in a triangle-list batch: the same
// triangles as six vertices per quad, joined with the other triangle lists of the batch.
void* Graphics_AllocQuads(GLTexture* texture, int32_t vertexKind, int32_t quads);
void Graphics_ReleaseVertices(int32_t count);
// The vertices the batch will draw, in drawing order: their count, and the slot of the i-th.
int32_t Graphics_BatchDrawnCount();
int32_t Graphics_BatchDrawnVertex(int32_t i);
void Graphics_Flush();
void Graphics_ResetBatch();
void Graphics_ReleaseBatchObjects(); // GL objects and state of the batch, before the context goes
void Graphics_ForgetBatchObjects();  // the same for a new context, which has none of them
int32_t Graphics_GetMaxBatchVertices();
int32_t Graphics_GetMaxBatchBytes();
bool Graphics_CanDrawBufferObjects();

void Graphics_DrawPrimitives(int32_t primitiveType, int32_t count, const void* data, int32_t vertexKind);
GLProgram* Graphics_PrepareProgram(int32_t vertexKind);
void Graphics_DrawVertexBuffer(int32_t primitiveType, int32_t count, int32_t vertexKind, GLTexture* texture,
                               BufferObjectHolder* holder);

void VertexFormat_BuildGLAttributes(VertexFormat* format);
void VertexFormat_FreeGLAttributes(VertexFormat* format);

bool Graphics_CreateBufferObject(BufferObjectHolder* holder, int32_t vertexKind, int32_t vertexCount, uint32_t usageFlags);
void Graphics_UploadBufferObject(BufferObjectHolder* holder, const void* data, int32_t byteCount);
bool Graphics_HasBufferObject(const BufferObjectHolder* holder);
void Graphics_DeleteBufferObject(BufferObjectHolder* holder);
