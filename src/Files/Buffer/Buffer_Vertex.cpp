/*
 * Keeps the vertex buffers that scripts build, in one table whose slot index is the script's id,
 * and draws them. A script opens a buffer with vertex_begin, appends elements through the writer
 * built-ins, closes it with vertex_end, and can then submit it or freeze it into a GL buffer
 * object. Two format ids carry that state: buildingFormatId is set between begin and end,
 * contentsFormatId once there are contents to draw. The writers, submit and freeze each exist in a
 * validating form that reports errors and a fast form that silently ignores bad calls; both share
 * the same helpers, and registration picks which one a script name reaches.
 */
#include "Files/Buffer/Buffer_Vertex.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Platform/MemoryManager.h"

namespace
{
// The slot array, grown by VertexBuffer_Create. A null entry marks a free slot, so every new entry
// must be nulled and a deleted one set back to null.
VertexBuffer** s_table = nullptr;
int32_t s_capacity = 0;

bool IsWrapBuffer(const IBuffer* b)
{
    return b != nullptr && b->m_type == BUFFER_WRAP;
}

// Room for one more vertex (and at least the element about to be written), growing by half the
// capacity plus a vertex. New bytes are cleared. False when the block cannot grow.
bool EnsureRoom(VertexBuffer* vb, uint32_t stride, uint32_t elementSize)
{
    // Summed in 64 bits so that a position near the 32-bit limit cannot wrap round and pass the
    // capacity test.
    const uint64_t need = uint64_t(vb->writePosition) + std::max(stride, elementSize);
    if (need <= vb->capacity)
        return true;
    // With capacity 100, stride 20 and position 90 the need is 110 and the block grows to 100 + 50
    // + 20 = 170. The need takes over when it is larger, as for a buffer of capacity 0.
    uint64_t grown = uint64_t(vb->capacity) + vb->capacity / 2 + stride;
    grown = std::max(grown, need);
    // Sizes stay within a signed 32-bit integer, because the position is later cast to int32_t,
    // for instance when a freeze uploads it.
    if (grown > 0x7FFFFFFF)
        return false;
    // Held apart until it is checked: on failure vb->data still points at the old block, and the
    // buffer keeps its contents and capacity.
    auto* data = static_cast<uint8_t*>(MEM_REALLOC(vb->data, grown));
    if (data == nullptr)
        return false;
    memset(data + vb->capacity, 0, size_t(grown - vb->capacity));
    vb->data = data;
    vb->capacity = uint32_t(grown);
    return true;
}

// The buffer if it may still be written. A missing buffer and a frozen one both come back as null,
// so callers report them with the same message.
VertexBuffer* LiveUnfrozen(int32_t index)
{
    VertexBuffer* vb = VertexBuffer_Get(index);
    return vb != nullptr && !vb->frozen ? vb : nullptr;
}

// ---- Validating writers ----

struct WriterSpec
{
    // Identifies one kind of writer and the format element it may fill. ValidatingWrite uses all
    // four fields; the fast path uses only argCount.
    const char* name; // for the out-of-order warning
    // Counts the vertex buffer argument too, so a writer of two floats has 3.
    int32_t argCount;
    int32_t usage; // 0: matched by type alone
    int32_t type;
};

// Writes size bytes of value into the next element of the vertex that matches the writer.
void ValidatingWrite(const WriterSpec& w, int32_t argc, RValue* args, const void* value, int32_t size)
{
    // An exact match here, while WriteFloats and WriteWord have only ruled out too few arguments;
    // surplus ones are refused at this point.
    if (argc != w.argCount)
    {
        ReportScriptError("VERTEX BUILDER: Illegal argument count");
        return;
    }
    VertexBuffer* vb = LiveUnfrozen(ArgToInt32(args, 0));
    if (vb == nullptr)
    {
        ReportScriptError("VERTEX BUILDER: Illegal vertex buffer specified.");
        return;
    }
    if (vb->buildingFormatId == -1)
    {
        ReportScriptError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return;
    }
    // Found again by id for each write, so a format that can no longer be found becomes a script
    // error.
    VertexFormat* format = VertexFormat_Find(vb->buildingFormatId);
    if (format == nullptr)
    {
        ReportScriptError("VERTEX BUILDER: vertex format invalid\n\n");
        return;
    }
    int32_t found = -1;
    bool matched = false;
    // Picks the first matching element that is not yet written in this vertex. In a format with
    // two texture coordinates, the first vertex_texcoord fills the first and the next call fills
    // the second; a third before the vertex is complete finds a match but no free element. The
    // matched flag separates that case from a format that lacks the element altogether.
    for (int32_t i = 0; i < format->elementCount && found < 0; ++i)
    {
        const VertexFormatElement& e = format->elements[i];
        if (e.type != w.type || (w.usage != 0 && e.usage != w.usage))
            continue;
        matched = true;
        if ((vb->writtenBits & e.bit) == 0)
            found = i;
    }
    if (found < 0)
    {
        if (matched)
            ReportScriptError("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        else
            ReportScriptError("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return;
    }
    // Room is made once per vertex, at its first element, and for the whole stride, so the later
    // elements of the same vertex need no check. It must come before the write address is taken,
    // since growing can move the block.
    if (vb->writtenBits == 0 && !EnsureRoom(vb, uint32_t(format->stride), 0))
        return;
    const VertexFormatElement& e = format->elements[found];
    vb->writtenBits |= e.bit;
    // Only a warning: the element goes to its own offset whatever the order, so the vertex still
    // comes out right. Writers matched by type alone are not checked.
    if (w.usage != 0)
    {
        for (int32_t i = 0; i < found; ++i)
            if ((vb->writtenBits & format->elements[i].bit) == 0)
                ReleaseLog("warning - %s - vertex buffer is being filled out of order, should be filled in same "
                           "order as format declaration\n",
                           w.name);
    }
    // Taken before the position moves on below, because the last element still belongs to the
    // vertex being completed.
    uint8_t* at = vb->data + vb->writePosition + e.offset;
    // The vertex is complete once the bit of every element is set. Clearing writtenBits starts the
    // next vertex and also lets vertex_end see that no vertex is half written.
    if (vb->writtenBits == format->elementBits)
    {
        vb->writtenBits = 0;
        vb->writePosition += uint32_t(format->stride);
        ++vb->vertexCount;
    }
    memcpy(at, value, size_t(size));
}

// ---- Fast writers: sequential appends in declaration order ----

void FastWrite(int32_t argc, int32_t argCount, RValue* args, const void* value, int32_t size)
{
    // Appends one element at the write position without looking at the format, so the caller must
    // write the elements in declaration order and with the sizes the format gives them. Any failed
    // check drops the write without an error.
    if (argc < argCount)
        return;
    const int32_t index = ArgToInt32(args, 0);
    if (index < 0 || index >= s_capacity)
        return;
    VertexBuffer* vb = s_table[index];
    // The data test also stops writes to a frozen buffer, as freezing gives up the block.
    if (vb == nullptr || vb->data == nullptr || vb->buildingFormatId == -1)
        return;
    // Asks for a whole stride from the current position at every element, so the block may grow a
    // little early. With capacity 32, stride 24 and position 16 the need is 40, and the block
    // grows to 72 although an 8-byte element would still have fitted.
    if (!EnsureRoom(vb, uint32_t(vb->buildingStride), uint32_t(size)))
        return;
    memcpy(vb->data + vb->writePosition, value, size_t(size));
    vb->writePosition += uint32_t(size);
    // Vertices are counted by number of writes: with three elements per vertex, the third write
    // brings the counter to 3, resets it and adds a vertex.
    if (++vb->elementCounter >= vb->elementsPerVertex)
    {
        vb->elementCounter = 0;
        ++vb->vertexCount;
    }
}

// Argument readers shared by both forms.
void ReadFloats(RValue* args, int32_t count, float* out)
{
    // Script argument 0 is the vertex buffer, so the values start at argument 1.
    for (int32_t i = 0; i < count; ++i)
        out[i] = ArgToFloat(args, i + 1);
}

// Packs the low 24 bits of the colour under an alpha byte made from a 0 to 1 fraction. Colour
// 0x0000FF with alpha 0.5 gives 127.5, cut to 127, and the word 0x7F0000FF.
uint32_t ColourWord(RValue* args)
{
    const uint32_t colour = ArgToUint32(args, 1);
    const float a = ArgToFloat(args, 2) * 255.0f;
    // Clamped before the conversion, because turning a negative or too large float into an
    // unsigned integer is undefined in C++. Written as !(a > 0) so that NaN also ends up as 0.
    const uint32_t alpha = !(a > 0.0f) ? 0u : a >= 255.0f ? 255u : uint32_t(a);
    return alpha << 24 | (colour & 0xFFFFFF);
}

// Swaps the lowest and third bytes and leaves alpha and green in place, which turns ARGB into the
// byte order ColourWord produces: 0x80112233 becomes 0x80332211.
uint32_t ARGBWord(RValue* args)
{
    const uint32_t v = ArgToUint32(args, 1);
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

// Packs four arguments with the first in the lowest byte: 1, 2, 3, 4 give 0x04030201, which a
// little-endian machine stores as the bytes 1, 2, 3, 4. Each value keeps only its low 8 bits, so
// 256 is written as 0.
uint32_t UbyteWord(RValue* args)
{
    uint32_t word = 0;
    for (int32_t i = 0; i < 4; ++i)
        word |= (ArgToUint32(args, i + 1) & 0xFFu) << (8 * i);
    return word;
}

// Position and texture coordinate share the type and are told apart by usage alone.
constexpr WriterSpec kPosition = {"vertex_position", 3, 1, 2};
constexpr WriterSpec kPosition3D = {"vertex_position_3d", 4, 1, 3};
constexpr WriterSpec kColour = {"vertex_colour", 3, 2, 5};
// The same usage and type as kColour, so either writer fills the same element of a format.
constexpr WriterSpec kARGB = {"vertex_argb", 2, 2, 5};
constexpr WriterSpec kTexcoord = {"vertex_texcoord", 3, 4, 2};
constexpr WriterSpec kNormal = {"vertex_normal", 4, 3, 3};
// Usage 0 lets these fill any element of the right type: vertex_float2 can write a 2D position or
// a texture coordinate, whichever comes first and is unwritten.
constexpr WriterSpec kFloat[4] = {
    {"vertex_float1", 2, 0, 1}, {"vertex_float2", 3, 0, 2}, {"vertex_float3", 4, 0, 3}, {"vertex_float4", 5, 0, 4}};
constexpr WriterSpec kUbyte4 = {"vertex_ubyte4", 5, 0, 6};

// Float writers: n floats from arguments 1..n.
template <bool Fast> void WriteFloats(const WriterSpec& w, int32_t n, int32_t argc, RValue* args)
{
    float f[4] = {};
    // Must come before the arguments are read, or ReadFloats would run past the end of args on a
    // short call.
    if (argc < w.argCount)
    {
        if constexpr (!Fast)
            ReportScriptError("VERTEX BUILDER: Illegal argument count");
        return;
    }
    ReadFloats(args, n, f);
    if constexpr (Fast)
        FastWrite(argc, w.argCount, args, f, 4 * n);
    else
        ValidatingWrite(w, argc, args, f, 4 * n);
}

// The counterpart of WriteFloats for elements packed into one 32-bit word; read is the packer that
// turns the arguments into that word.
template <bool Fast> void WriteWord(const WriterSpec& w, uint32_t (*read)(RValue*), int32_t argc, RValue* args)
{
    if (argc < w.argCount)
    {
        if constexpr (!Fast)
            ReportScriptError("VERTEX BUILDER: Illegal argument count");
        return;
    }
    const uint32_t word = read(args);
    if constexpr (Fast)
        FastWrite(argc, w.argCount, args, &word, 4);
    else
        ValidatingWrite(w, argc, args, &word, 4);
}

// The texture a submit draws with: a texture id, -1 for none, or a texture-page entry's page.
GLTexture* SubmitTexture(int64_t value)
{
    if (value == -1)
        return nullptr;
    // Values below the table size are plain texture ids; larger ones are tried as texture-page
    // entries. An unknown value or a missing texture gives null, the same as asking for none.
    if (value >= 0 && value < g_TextureTableCount)
        return TextureExists(int32_t(value)) ? GetBackendTexture(int32_t(value)) : nullptr;
    if (value >= g_TextureTableCount)
        if (const TexturePageEntry* e = TexturePage_Find(value); e != nullptr && TextureExists(e->texture))
            return GetBackendTexture(e->texture);
    return nullptr;
}

// Copies count vertices from the contents into the batch, in chunks that fit it.
void SubmitToBatch(VertexBuffer* vb, const VertexFormat* format, int32_t primitive, GLTexture* texture)
{
    const int64_t stride = format->stride;
    const int64_t count = vb->vertexCount;
    // An empty buffer is ignored quietly; only one that has vertices but no usable stride is
    // logged. The test also keeps the division by stride further down from dividing by zero.
    if (count <= 0 || stride <= 0)
    {
        if (count > 0)
            ReleaseLog("Invalid vertex format: 0x%x\n", uint32_t(format->id));
        return;
    }
    const int64_t maxBytes = Graphics_GetMaxBatchBytes();
    const int64_t maxVertices = Graphics_GetMaxBatchVertices();
    // Everything goes in one allocation when it fits, whatever the primitive. The copy is capped
    // at the bytes really written, which can differ from count times stride.
    if (count * stride < maxBytes && count < maxVertices)
    {
        if (void* p = Graphics_AllocVertices(primitive, texture, format->id, int32_t(count)))
            memcpy(p, vb->data, size_t(std::min<int64_t>(vb->writePosition, count * stride)));
        return;
    }
    // Vertices per independent primitive, so that no point, line or triangle is split between
    // chunks. Strips and fans get 0: their primitives share vertices with earlier ones, so they
    // cannot be cut this way and are not drawn when too large.
    const int64_t multiple = primitive == PRIM_POINTLIST ? 1
                             : primitive == PRIM_LINELIST ? 2
                             : primitive == PRIM_TRIANGLELIST ? 3
                                                              : 0;
    if (multiple == 0)
    {
        ReleaseLog("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    // With limits of 1000 vertices and 32000 bytes and a stride of 24, the smaller of 1000 and
    // 1333 is 1000, rounded down to 999 for triangles. 2500 vertices then go out as 999, 999 and
    // 502.
    int64_t chunk = std::min(maxVertices, maxBytes / stride);
    chunk -= chunk % multiple;
    // The chunk > 0 test matters when not even one primitive fits the batch: first would never
    // advance and the loop would not end.
    for (int64_t first = 0; first < count && chunk > 0; first += chunk)
    {
        const int64_t n = std::min(chunk, count - first);
        void* p = Graphics_AllocVertices(primitive, texture, format->id, int32_t(n));
        if (p == nullptr)
            return;
        memcpy(p, vb->data + first * stride, size_t(n * stride));
    }
}

void Submit(VertexBuffer* vb, int32_t primitive, int64_t textureValue)
{
    GLTexture* texture = SubmitTexture(textureValue);
    if (vb->frozen && Graphics_CanDrawBufferObjects())
    {
        // A frozen buffer keeps no copy of its vertices, so a lost GL buffer cannot be refilled:
        // it draws nothing rather than reading a buffer of unknown contents.
        if (vb->holder == nullptr || !Graphics_HasBufferObject(vb->holder))
            return;
        // Flushed first so that geometry already batched is drawn ahead of this buffer, in the
        // order it was submitted.
        Graphics_Flush();
        Graphics_DrawVertexBuffer(primitive, vb->vertexCount, vb->contentsFormatId, texture, vb->holder);
        return;
    }
    // A frozen buffer also ends here when buffer objects cannot be drawn, since its vertices are
    // no longer in memory.
    if (vb->data == nullptr)
        return;
    VertexFormat* format = VertexFormat_Find(vb->contentsFormatId);
    if (format == nullptr)
    {
        ReportScriptError("vertex_submit: vertex format invalid");
        return;
    }
    SubmitToBatch(vb, format, primitive, texture);
}

void SetReal(RValue& result, double v)
{
    result.kind = VALUE_REAL;
    result.val = v;
}

// A new buffer filled from a script buffer; -1 after the error when it cannot be made.
int32_t FromScriptBuffer(const char* name, int32_t argc, int32_t argCount, RValue* args, bool ext)
{
    if (argc != argCount)
    {
        ReportScriptError("%s: Illegal argument count", name);
        return -1;
    }
    IBuffer* source = Buffer_ByIndex(ArgToInt32(args, 0));
    if (source == nullptr)
    {
        ReportScriptError("%s: specified buffer doesn't exists", name);
        return -1;
    }
    VertexFormat* format = VertexFormat_Find(ArgToInt32(args, 1));
    if (format == nullptr)
    {
        ReportScriptError("%s: specified vertex format doesn't exist", name);
        return -1;
    }
    const int32_t sourceOffset = ext ? ArgToInt32(args, 2) : 0;
    const int64_t vertices = ext ? ArgToInt32(args, 3) : 0;
    // The used size is kept within the block, so the copy below cannot read outside the script
    // buffer.
    const int64_t used = std::clamp<int64_t>(source->m_usedSize, 0, source->m_size);
    // The extended form takes its size from the requested vertex count, multiplied in 64 bits so
    // that the range check sees the true product; the plain form takes all used bytes.
    const int64_t bytes = ext ? vertices * format->stride : used;
    if (bytes < 0 || bytes > 0x7FFFFFFF || (ext && vertices < 1))
    {
        ReportScriptError("%s: could not create vertex buffer", name);
        return -1;
    }
    const int32_t id = VertexBuffer_Create(uint32_t(std::max<int64_t>(bytes, ext ? 0 : kVertexBufferMinSize)));
    VertexBuffer* vb = VertexBuffer_Get(id);
    if (vb == nullptr || vb->data == nullptr)
    {
        // A buffer whose block could not be allocated still occupies a slot, so it is deleted here
        // to give the slot back.
        if (vb != nullptr)
            VertexBuffer_Delete(id);
        ReportScriptError("%s: could not create vertex buffer", name);
        return -1;
    }
    if (ext)
    {
        // A wrap buffer continues at its start when the range runs past its end; for other kinds
        // the copy is cut there.
        Buffer_CopyWrapped(vb->data, int32_t(bytes), source->m_pData, int32_t(source->m_size), sourceOffset,
                           int32_t(bytes), 0, false, IsWrapBuffer(source));
        vb->vertexCount = int32_t(vertices);
    }
    else
    {
        if (used > 0)
            memcpy(vb->data, source->m_pData, size_t(used));
        // Only whole vertices count: 100 used bytes at stride 24 make 4 vertices, and the last 4
        // bytes are copied but belong to none.
        vb->vertexCount = format->stride > 0 ? int32_t(used / format->stride) : 0;
    }
    vb->writePosition = uint32_t(bytes);
    // Marks the contents as finished, so the buffer can be submitted or frozen without a begin and
    // end.
    vb->contentsFormatId = format->id;
    return id;
}
} // namespace

// ---- Table ----

int32_t VertexBuffer_Create(uint32_t size)
{
    int32_t slot = 0;
    while (slot < s_capacity && s_table[slot] != nullptr)
        ++slot;
    if (slot == s_capacity)
    {
        const int32_t grown = s_capacity == 0 ? 32 : s_capacity * 2;
        s_table = static_cast<VertexBuffer**>(MEM_REALLOC(s_table, sizeof(VertexBuffer*) * uint64_t(grown)));
        std::fill(s_table + s_capacity, s_table + grown, nullptr);
        s_capacity = grown;
    }
    auto* vb = static_cast<VertexBuffer*>(MEM_ALLOC(sizeof(VertexBuffer)));
    // At least one byte is requested, so a null block means a failed allocation and not a zero
    // size. The id is returned even then, with capacity 0, and callers that need the block must
    // check data.
    vb->data = static_cast<uint8_t*>(MEM_ALLOC(std::max<uint64_t>(size, 1)));
    vb->capacity = vb->data ? size : 0;
    // -1 is the value tested throughout for no open build and no finished contents.
    vb->buildingFormatId = -1;
    vb->contentsFormatId = -1;
    s_table[slot] = vb;
    return slot;
}

VertexBuffer* VertexBuffer_Get(int32_t index)
{
    return index >= 0 && index < s_capacity ? s_table[index] : nullptr;
}

// Deletes the GL buffer object before freeing the holder that refers to it, then nulls the pointer
// so that a repeated call does nothing.
static void FreeHolder(VertexBuffer* vb)
{
    if (vb->holder != nullptr)
    {
        Graphics_DeleteBufferObject(vb->holder);
        MEM_FREE(vb->holder);
        vb->holder = nullptr;
    }
}

bool VertexBuffer_Delete(int32_t index)
{
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (vb == nullptr)
        return false;
    MEM_FREE(vb->data);
    FreeHolder(vb);
    MEM_FREE(vb);
    // Frees the id for reuse; without it VertexBuffer_Get would hand out a pointer to freed
    // memory.
    s_table[index] = nullptr;
    return true;
}

void VertexBuffer_DeleteAll()
{
    for (int32_t i = 0; i < s_capacity; ++i)
        VertexBuffer_Delete(i);
    // Reset to the initial state, so a later VertexBuffer_Create can start a new table.
    MEM_FREE(s_table);
    s_table = nullptr;
    s_capacity = 0;
}

// Moves the finished vertices into a GL buffer object and drops the copy in memory; 0 on success,
// otherwise -1. A buffer can be frozen once only, and LiveUnfrozen then keeps it from being
// written or begun again.
int32_t VertexBuffer_Freeze(VertexBuffer* vb)
{
    if (vb == nullptr || vb->frozen || vb->data == nullptr)
        return -1;
    auto* holder = static_cast<BufferObjectHolder*>(MEM_ALLOC(sizeof(BufferObjectHolder)));
    // On failure only the new holder is cleaned up; the buffer keeps its data and can still be
    // drawn through the batch.
    if (!Graphics_CreateBufferObject(holder, vb->contentsFormatId, vb->vertexCount, 0))
    {
        Graphics_DeleteBufferObject(holder);
        MEM_FREE(holder);
        return -1;
    }
    FreeHolder(vb);
    // The upload reads vb->data, so it has to come before the block is freed.
    Graphics_UploadBufferObject(holder, vb->data, int32_t(vb->writePosition));
    vb->holder = holder;
    vb->frozen = 1;
    MEM_FREE(vb->data);
    vb->data = nullptr;
    return 0;
}

// Drops the GL objects but keeps the buffers and their ids. A frozen buffer stays frozen without a
// holder, and submitting it draws nothing.
void VertexBuffer_ReleaseAllGL()
{
    for (int32_t i = 0; i < s_capacity; ++i)
        if (s_table[i] != nullptr)
            FreeHolder(s_table[i]);
}

// ---- Built-ins ----

void F_VertexCreateBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*)
{
    if (argc != 0)
    {
        ReportScriptError("vertex_create_buffer: Illegal argument count");
        return;
    }
    SetReal(result, VertexBuffer_Create(kVertexBufferDefaultSize));
}

void F_VertexCreateBufferExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Read signed: a negative size is below the minimum, never an enormous block.
    const int32_t size = ArgToInt32(args, 0);
    SetReal(result, VertexBuffer_Create(size < int32_t(kVertexBufferMinSize) ? kVertexBufferMinSize : uint32_t(size)));
}

void F_VertexDeleteBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1.0);
    if (argc != 1)
    {
        ReportScriptError("vertex_delete_buffer: Illegal argument count");
        return;
    }
    if (!VertexBuffer_Delete(ArgToInt32(args, 0)))
        ReportScriptError("vertex_delete_buffer: Invalid vertex buffer specified");
}

void F_VertexBegin(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    VertexBuffer* vb = LiveUnfrozen(ArgToInt32(args, 0));
    if (vb == nullptr)
    {
        ReportScriptError("Illegal vertex buffer specified");
        return;
    }
    VertexFormat* format = VertexFormat_Find(ArgToInt32(args, 1));
    if (format == nullptr)
    {
        ReportScriptError("Illegal vertex format specified");
        return;
    }
    // Starts over at the front of the existing block, so a buffer rebuilt each frame reuses its
    // memory. writtenBits serves the validating writers and elementCounter the fast ones.
    vb->writtenBits = 0;
    vb->writePosition = 0;
    vb->vertexCount = 0;
    vb->elementCounter = 0;
    vb->buildingFormatId = format->id;
    vb->buildingFormat = format;
    // Stride and element count are copied here so that the fast writers need no format lookup.
    vb->buildingStride = format->stride;
    vb->elementsPerVertex = format->elementCount;
}

void F_VertexEnd(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    VertexBuffer* vb = LiveUnfrozen(ArgToInt32(args, 0));
    if (vb == nullptr)
    {
        ReportScriptError("Illegal vertex buffer specified.");
        return;
    }
    // The build stays open after this error, so the script can complete the vertex and call
    // vertex_end again.
    if (vb->writtenBits != 0)
    {
        ReportScriptError("Must finish writing vertex before end.");
        return;
    }
    vb->contentsFormatId = vb->buildingFormatId;
    vb->buildingFormatId = -1;
    vb->buildingFormat = nullptr;
}

void F_VertexGetNumber(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, 0.0);
    if (argc != 1)
    {
        ReportScriptError("vertex_get_number: Illegal argument count");
        return;
    }
    VertexBuffer* vb = VertexBuffer_Get(ArgToInt32(args, 0));
    if (vb == nullptr)
    {
        ReportScriptError("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // Completed vertices only; a vertex still being written is not included. Works for frozen
    // buffers too, as the count outlives the data.
    SetReal(result, vb->vertexCount);
}

void F_VertexGetBufferSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1.0);
    VertexBuffer* vb = VertexBuffer_Get(ArgToInt32(args, 0));
    if (vb == nullptr)
    {
        ReportScriptError("Vertex Buffer index is out of range");
        return;
    }
    // The capacity of the block in bytes, not the bytes written so far.
    SetReal(result, vb->capacity);
}

void F_VertexCreateBufferFromBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1.0);
    SetReal(result, FromScriptBuffer("vertex_create_buffer_from_buffer", argc, 2, args, false));
}

void F_VertexCreateBufferFromBufferExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1.0);
    SetReal(result, FromScriptBuffer("vertex_create_buffer_from_buffer_ext", argc, 4, args, true));
}

// Defines one set of writer built-ins. Each body only pairs a WriterSpec with its reader; the Fast
// flag chooses between ValidatingWrite and FastWrite at compile time.
#define WRITERS(Fast, Suffix)                                                                                         \
    void F_VertexPosition##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                        \
    {                                                                                                                 \
        WriteFloats<Fast>(kPosition, 2, argc, args);                                                                  \
    }                                                                                                                 \
    void F_VertexPosition3D##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                      \
    {                                                                                                                 \
        WriteFloats<Fast>(kPosition3D, 3, argc, args);                                                                \
    }                                                                                                                 \
    void F_VertexColour##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                          \
    {                                                                                                                 \
        WriteWord<Fast>(kColour, ColourWord, argc, args);                                                             \
    }                                                                                                                 \
    void F_VertexARGB##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                            \
    {                                                                                                                 \
        WriteWord<Fast>(kARGB, ARGBWord, argc, args);                                                                 \
    }                                                                                                                 \
    void F_VertexTexcoord##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                        \
    {                                                                                                                 \
        WriteFloats<Fast>(kTexcoord, 2, argc, args);                                                                  \
    }                                                                                                                 \
    void F_VertexNormal##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                          \
    {                                                                                                                 \
        WriteFloats<Fast>(kNormal, 3, argc, args);                                                                    \
    }                                                                                                                 \
    void F_VertexFloat1##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                          \
    {                                                                                                                 \
        WriteFloats<Fast>(kFloat[0], 1, argc, args);                                                                  \
    }                                                                                                                 \
    void F_VertexFloat2##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                          \
    {                                                                                                                 \
        WriteFloats<Fast>(kFloat[1], 2, argc, args);                                                                  \
    }                                                                                                                 \
    void F_VertexFloat3##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                          \
    {                                                                                                                 \
        WriteFloats<Fast>(kFloat[2], 3, argc, args);                                                                  \
    }                                                                                                                 \
    void F_VertexFloat4##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                          \
    {                                                                                                                 \
        WriteFloats<Fast>(kFloat[3], 4, argc, args);                                                                  \
    }                                                                                                                 \
    void F_VertexUbyte4##Suffix(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args)                          \
    {                                                                                                                 \
        WriteWord<Fast>(kUbyte4, UbyteWord, argc, args);                                                              \
    }

// The empty suffix yields the validating names such as F_VertexPosition, the second line the
// matching F_VertexPositionFast.
WRITERS(false, )
WRITERS(true, Fast)
#undef WRITERS

void F_VertexSubmit(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // Stays -1 even when the buffer is drawn; the result does not tell success from failure.
    SetReal(result, -1.0);
    if (argc != 3)
    {
        ReportScriptError("vertex_submit: Illegal argument count");
        return;
    }
    VertexBuffer* vb = VertexBuffer_Get(ArgToInt32(args, 0));
    if (vb == nullptr)
    {
        ReportScriptError("vertex_submit: Illegal vertex buffer specified.");
        return;
    }
    if (vb->contentsFormatId == -1)
    {
        ReportScriptError("vertex_submit: Must finish with vertex_end() before submitting.");
        return;
    }
    const int32_t primitive = ArgToInt32(args, 1);
    // A frozen buffer accepts primitives only up to the triangle strip, while one drawn through
    // the batch may also be a triangle fan.
    if (primitive < PRIM_POINTLIST || primitive > (vb->frozen ? PRIM_TRIANGLESTRIP : PRIM_TRIANGLEFAN))
    {
        ReportScriptError("vertex_submit: Primitive type error.");
        return;
    }
    Submit(vb, primitive, ArgToPtrOrInt(args, 2));
}

void F_VertexSubmitFast(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1.0);
    if (argc < 3)
        return;
    VertexBuffer* vb = VertexBuffer_Get(ArgToInt32(args, 0));
    const int32_t primitive = ArgToInt32(args, 1);
    if (vb == nullptr || vb->contentsFormatId == -1 || primitive < PRIM_POINTLIST || primitive > PRIM_TRIANGLEFAN)
        return;
    Submit(vb, primitive, ArgToPtrOrInt(args, 2));
}

void F_VertexFreeze(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1.0);
    if (argc != 1)
    {
        ReportScriptError("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* vb = LiveUnfrozen(ArgToInt32(args, 0));
    if (vb == nullptr)
    {
        ReportScriptError("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    if (vb->buildingFormatId != -1)
    {
        ReportScriptError("vertex_freeze: must end the vertex builder first");
        return;
    }
    SetReal(result, VertexBuffer_Freeze(vb));
}

void F_VertexFreezeFast(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    SetReal(result, -1.0);
    if (argc < 1)
        return;
    // VertexBuffer_Freeze itself refuses a null or already frozen buffer and answers -1.
    SetReal(result, VertexBuffer_Freeze(VertexBuffer_Get(ArgToInt32(args, 0))));
}

// ---- Registration ----

namespace
{
// One script name with both of its forms. argCount is used when the name is first registered;
// switching replaces only the routine.
struct SwitchedBuiltin
{
    const char* name;
    TRoutine validating;
    TRoutine fast;
    int32_t argCount;
};

const SwitchedBuiltin kSwitched[] = {
    {"vertex_position", F_VertexPosition, F_VertexPositionFast, 3},
    {"vertex_position_3d", F_VertexPosition3D, F_VertexPosition3DFast, 4},
    {"vertex_colour", F_VertexColour, F_VertexColourFast, 3},
    {"vertex_color", F_VertexColour, F_VertexColourFast, 3},
    {"vertex_argb", F_VertexARGB, F_VertexARGBFast, 2},
    {"vertex_texcoord", F_VertexTexcoord, F_VertexTexcoordFast, 3},
    {"vertex_normal", F_VertexNormal, F_VertexNormalFast, 4},
    {"vertex_float1", F_VertexFloat1, F_VertexFloat1Fast, 2},
    {"vertex_float2", F_VertexFloat2, F_VertexFloat2Fast, 3},
    {"vertex_float3", F_VertexFloat3, F_VertexFloat3Fast, 4},
    {"vertex_float4", F_VertexFloat4, F_VertexFloat4Fast, 5},
    {"vertex_ubyte4", F_VertexUbyte4, F_VertexUbyte4Fast, 5},
    {"vertex_submit", F_VertexSubmit, F_VertexSubmitFast, 3},
    {"vertex_freeze", F_VertexFreeze, F_VertexFreezeFast, 1},
};
} // namespace

// Points the switched names at the validating or the fast forms. The two track a half-written
// vertex differently, one by writtenBits and the other by moving writePosition at each element, so
// switch only between vertices.
void VertexBuffer_SetChecking(bool on)
{
    for (const SwitchedBuiltin& b : kSwitched)
        BuiltinRegistry_Replace(b.name, on ? b.validating : b.fast);
}

void VertexBuffer_RegisterFastBuiltins(bool checked)
{
    VertexBuffer_SetChecking(checked);
}

void VertexBuffer_RegisterBuiltins()
{
    static const BuiltinTableRow rows[] = {
        {"vertex_create_buffer", F_VertexCreateBuffer, 0},
        {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1},
        {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
        {"vertex_begin", F_VertexBegin, 2},
        {"vertex_end", F_VertexEnd, 1},
        {"vertex_get_number", F_VertexGetNumber, 1},
        {"vertex_get_buffer_size", F_VertexGetBufferSize, 1},
        {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2},
        {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4},
    };
    BuiltinRegistry_AddTable(rows);
    // The switched names start out in their validating form, until VertexBuffer_SetChecking
    // selects the other.
    for (const SwitchedBuiltin& b : kSwitched)
        BuiltinRegistry_Add(b.name, b.validating, b.argCount, 1);
}
