/*
 * Keeps the table that maps integer ids to buffer objects and implements the script functions that
 * work on them. A built-in converts its arguments, looks the buffer up by id, reports a script
 * error or leaves a default result when that fails, and hands the real work to the IBuffer
 * methods. New buffers get their id through Store, which reserves a slot under the allocation
 * mutex before filling it. Buffer_RegisterBuiltins has to run first, as it sets up the shared
 * mutex and makes the functions known to scripts.
 */
#include "Files/Buffer/Buffer_Manager.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Buffer/Buffer_VertexFormat.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Error.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Null until Buffer_RegisterBuiltins points it at s_frameMutex. The slot table does not use it;
// that has its own mutex in AllocMutex.
Mutex* g_pBufferMutex = nullptr;

namespace
{
constexpr int64_t kLimit = 0x7FFFFFFF;
constexpr const char kIllegalIndex[] = "Illegal Buffer Index %d";

// A slot between its reservation and the store of its buffer: never empty, never a buffer.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t(1));

// The index into this array is the buffer's id. Null marks a free slot and kReserved one that is
// taken but not yet filled. Growing may move the array, so the address of a slot must not be kept
// across an allocation.
IBuffer** s_table = nullptr;
int32_t s_capacity = 0;
Mutex s_frameMutex;

// Built on the first call, so it is ready whichever function needs it first.
// Buffer_RegisterBuiltins makes a call just to have it built at a known time.
Mutex& AllocMutex()
{
    static Mutex mutex("Buffer_Alloc");
    return mutex;
}

// Stores the buffer into a freshly reserved slot; its id.
int32_t Store(IBuffer* buffer)
{
    // The buffer must be fully built before it comes here, since Buffer_ByIndex hands it out as
    // soon as the slot holds it. Until then a lookup of this id gives null.
    const int32_t id = Buffer_AllocSlot();
    s_table[id] = buffer;
    return id;
}

IBuffer* MakeBuffer(int32_t size, int32_t kind, int32_t alignment)
{
    // Fast buffers have a class of their own; the other kinds share Buffer_Standard and differ by
    // the kind passed in. The kind is not checked here, so Buffer_Create does that first.
    if (kind == BUFFER_FAST)
        return new Buffer_Fast(size, uint32_t(kind), alignment);
    return new Buffer_Standard(size, uint32_t(kind), alignment);
}

void SetReal(RValue& result, double v)
{
    SetRealValue(&result, v);
}

// The buffer an argument names; a bad id reports "Illegal Buffer Index %d" and gives null.
IBuffer* BufferArg(RValue* args, int32_t index)
{
    // Callers just test for null and return, because the error has already been reported. What the
    // script then gets is whatever the built-in put in the result beforehand.
    const int32_t id = ArgToInt32(args, index);
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr)
        ReportScriptError(kIllegalIndex, id);
    return b;
}

// The buffer a value names when it is of a kind that can name one; never reports.
IBuffer* QuietBuffer(RValue* args)
{
    switch (args[0].kind & KIND_MASK)
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return Buffer_ByIndex(ArgToInt32(args, 0));
    case VALUE_STRING:
    {
        // A text that is no number names no buffer, and says nothing.
        const bool suppressed = g_SuppressErrors;
        // Both flags are saved because the conversion is run with errors silenced and the raised
        // flag cleared. That way the flag read afterwards belongs to this conversion alone. It
        // must be read before the old values are put back, and putting them back keeps an earlier
        // error from being lost.
        const bool raised = g_ErrorRaised;
        g_SuppressErrors = true;
        g_ErrorRaised = false;
        const int32_t id = ArgToInt32(args, 0);
        const bool failed = g_ErrorRaised;
        g_SuppressErrors = suppressed;
        g_ErrorRaised = raised;
        return failed ? nullptr : Buffer_ByIndex(id);
    }
    // A value of another kind is turned down before any conversion is tried, so asking about it
    // raises no error.
    default:
        return nullptr;
    }
}

bool GrowsOnCopy(const IBuffer* b)
{
    // The same test as the one used by the load and copy operations in Buffer_Bulk.cpp, so a copy
    // from a vertex buffer treats its destination the same way. Change both together.
    return b->m_type == BUFFER_GROW || b->m_size == 0;
}

// A buffer made from a block that Compress or Decompress handed out, of the source's kind.
void FromBlock(RValue& result, const IBuffer* source, uint8_t* block, int32_t length)
{
    // On failure the result keeps the -1 that the caller stored first. A block can come back with
    // length 0, when a stream unpacks to nothing, and it has to be freed here because no buffer
    // takes it over.
    if (block == nullptr || length <= 0)
    {
        if (block != nullptr)
            MemoryManager_Free(block);
        return;
    }
    // Passing true hands over ownership of the block, so it must not be freed or used after this
    // call. The new buffer takes its type and alignment from the source.
    SetReal(result, Buffer_CreateFromMemory(block, length, true, int32_t(source->m_type), source->m_alignment));
}

// What the vertex-buffer built-ins check before they copy: the record, its stride and the length
// of its vertex bytes; null after the error.
struct VertexSource
{
    VertexBuffer* vb = nullptr;
    int64_t stride = 0;
    int64_t vertexBytes = 0; // stride x vertex count, cut to the block
};

// The three refusals are shared by several built-ins, and each passes its own wording. The frozen
// text also serves a vertex buffer without data, and the empty text one whose contents have no
// format.
struct VertexMessages
{
    const char* missing;
    const char* frozen;
    const char* empty;
};

bool CheckVertexBuffer(int32_t id, const VertexMessages& m, VertexSource& out)
{
    // Just the record is filled in here. The stride and byte length stay 0 until TakeStride runs,
    // which needs a format that the caller has looked up and found.
    out.vb = VertexBuffer_Get(id);
    if (out.vb == nullptr)
    {
        ReportScriptError("%s", m.missing);
        return false;
    }
    if (out.vb->frozen != 0 || out.vb->data == nullptr)
    {
        ReportScriptError("%s", m.frozen);
        return false;
    }
    if (out.vb->vertexCount <= 0 || out.vb->contentsFormatId == -1)
    {
        ReportScriptError("%s", m.empty);
        return false;
    }
    return true;
}

void TakeStride(VertexSource& s, const VertexFormat* format)
{
    s.stride = format->stride;
    // The product is taken in 64 bits and then held to the block: 100 vertices of 24 bytes make
    // 2400, but with a capacity of 2000 the result is 2000. Copies use it as the source length so
    // they do not read past the data.
    s.vertexBytes = std::min<int64_t>(s.stride * s.vb->vertexCount, s.vb->capacity);
}
} // namespace

// ---- The table ----

IBuffer* Buffer_ByIndex(int32_t id)
{
    // No lock is taken here, so functions that already hold the allocation mutex can call it.
    // Negative ids, such as the -1 of a failed creation, give null like any other id outside the
    // table.
    if (id < 0 || id >= s_capacity)
        return nullptr;
    IBuffer* b = s_table[id];
    return b == kReserved ? nullptr : b;
}

int32_t Buffer_AllocSlot()
{
    MutexLock lock(&AllocMutex());
    // The lowest free slot wins, so the id of a deleted buffer is soon given out again and an old
    // id kept by a script may then name a different buffer.
    int32_t slot = 0;
    while (slot < s_capacity && s_table[slot] != nullptr)
        ++slot;
    if (slot == s_capacity)
    {
        // The capacity goes 0, 32, 64 and so on. The slot found above equals the old capacity,
        // which is the first of the new entries.
        const int32_t grown = s_capacity == 0 ? 32 : s_capacity * 2;
        s_table = static_cast<IBuffer**>(MEM_REALLOC(s_table, sizeof(IBuffer*) * uint64_t(grown)));
        // The added entries have to be null, because null is what marks a slot as free and is what
        // the search, the count and Buffer_DeleteAll rely on.
        std::fill(s_table + s_capacity, s_table + grown, nullptr);
        s_capacity = grown;
    }
    // Marked while the lock is still held, so a second caller cannot be given the same slot before
    // the first has stored its buffer.
    s_table[slot] = kReserved;
    return slot;
}

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment)
{
    // The kind is checked here, but size and alignment are taken as given; the built-ins check
    // those before they call. The -1 returned on a bad kind is an id that no lookup accepts.
    if (kind < 0 || kind > int32_t(BUFFER_VBUFFER))
    {
        ReportScriptError(
            "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
        return -1;
    }
    return Store(MakeBuffer(size, kind, alignment));
}

int32_t Buffer_CreateFromMemory(void* bytes, int32_t length, bool owns, int32_t kind, int32_t alignment)
{
    IBuffer* b;
    // A fast buffer gets a block of its own and the bytes are copied in, so a block handed over
    // with owns is freed at once. The standard kind is given the pointer itself together with the
    // ownership flag. Either way, a caller that passed owns must not touch the block again.
    if (kind == BUFFER_FAST)
    {
        b = new Buffer_Fast(length, uint32_t(kind), alignment);
        if (bytes != nullptr && length > 0)
            b->WriteBytesAtSeek(bytes, length);
        if (owns && bytes != nullptr)
            MemoryManager_Free(bytes);
    }
    else
        b = new Buffer_Standard(bytes, length, uint32_t(kind), alignment, owns);
    // The bytes came from outside, so the whole block counts as used. Saving, compressing and
    // base64 work on the used size and would otherwise see no data.
    b->m_usedSize = b->m_size;
    return Store(b);
}

void Buffer_Delete(int32_t id)
{
    IBuffer* b = nullptr;
    {
        // The slot is emptied under the lock and the object destroyed after it is released, so the
        // destructor does not run while the table is held. A bad or merely reserved id gives null,
        // and deleting null does nothing.
        MutexLock lock(&AllocMutex());
        b = Buffer_ByIndex(id);
        if (b != nullptr)
            s_table[id] = nullptr;
    }
    delete b;
}

void Buffer_DeleteAll()
{
    MutexLock lock(&AllocMutex());
    // A reserved slot holds a marker, not an object, and deleting it would crash. User counts are
    // not looked at here, unlike in the script function.
    for (int32_t i = 0; i < s_capacity; ++i)
        if (s_table[i] != kReserved)
        {
            delete s_table[i];
            s_table[i] = nullptr;
        }
    // With the table gone and the capacity 0, each lookup gives null, and the next allocation
    // starts again with 32 slots.
    MEM_FREE(s_table);
    s_table = nullptr;
    s_capacity = 0;
}

int32_t Buffer_CountLive(int32_t* outCapacity)
{
    MutexLock lock(&AllocMutex());
    if (outCapacity != nullptr)
        *outCapacity = s_capacity;
    int32_t live = 0;
    // Counting through Buffer_ByIndex leaves out reserved slots as well as free ones. The capacity
    // and the count are taken under one lock, so they belong together.
    for (int32_t i = 0; i < s_capacity; ++i)
        live += Buffer_ByIndex(i) != nullptr ? 1 : 0;
    return live;
}

int32_t Buffer_WriteBytes(int32_t id, const void* bytes, int32_t length)
{
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr)
    {
        ReportScriptError(kIllegalIndex, id);
        return -1;
    }
    return b->WriteBytesAtSeek(bytes, length);
}

int32_t Buffer_WriteValue(int32_t id, int32_t type, RValue* value)
{
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr)
    {
        ReportScriptError(kIllegalIndex, id);
        return -1;
    }
    return b->Write(type, value);
}

// ---- Built-ins ----

void F_BufferCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The result is set to -1 first, so each early return below already gives the script its
    // failure value.
    SetReal(result, -1);
    const int32_t size = ArgToInt32(args, 0);
    const int32_t kind = ArgToInt32(args, 1);
    const int32_t alignment = ArgToInt32(args, 2);
    if (size < 0)
    {
        ReportScriptError("buffer_create: Illegal size %d", size);
        return;
    }
    if (alignment < 1 || alignment > 1024)
    {
        ReportScriptError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetReal(result, Buffer_Create(size, kind, alignment));
}

void F_BufferDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t id = ArgToInt32(args, 0);
    IBuffer* b = Buffer_ByIndex(id);
    // A bad id is passed over without an error here, unlike in most of the built-ins, so deleting
    // twice is harmless as long as the id has not been given out again.
    if (b == nullptr)
        return;
    // The user count stands for others still working with the block, such as a playing sound or a
    // pending load. While it is above 0 the script gets an error and the buffer stays.
    if (b->m_userCount > 0)
    {
        ReportScriptError("Cannot delete buffer, it's in use by %d others", b->m_userCount);
        return;
    }
    Buffer_Delete(id);
}

void F_BufferWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    IBuffer* b = BufferArg(args, 0);
    if (b == nullptr)
        return;
    // The value is passed on unconverted, because the type in the second argument decides how
    // Write has to read it.
    SetReal(result, b->Write(ArgToInt32(args, 1), &args[2]));
}

void F_BufferRead(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, 0);
    IBuffer* b = BufferArg(args, 0);
    if (b == nullptr)
        return;
    // Read reports a position outside the buffer by a nonzero status together with the value -3.
    // Both are needed: a -3 that was really stored comes with status 0 and must reach the script
    // unchanged.
    if (b->Read(ArgToInt32(args, 1), &result) != 0 && (result.kind & KIND_MASK) == VALUE_REAL && result.val == -3.0)
    {
        SetReal(result, 0);
        ReportScriptError("Attempting to read from outside the buffer, returning 0");
    }
}

void F_BufferPoke(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
        b->Poke(ArgToInt32(args, 1), ArgToInt32(args, 2), &args[3]);
}

void F_BufferPeek(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // With a bad id the result is left alone, whereas buffer_read puts 0 there first.
    if (IBuffer* b = BufferArg(args, 0))
        b->Peek(ArgToInt32(args, 1), ArgToInt32(args, 2), &result);
}

void F_BufferSeek(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    if (IBuffer* b = BufferArg(args, 0))
        SetReal(result, b->Seek(ArgToInt32(args, 1), ArgToInt32(args, 2)));
}

namespace
{
// A write that did not reach the disk is said, never passed over.
bool SaveRange(IBuffer* b, const char* name, int32_t offset, int32_t count)
{
    if (b->Save(name, offset, count))
        return true;
    ReleaseLog("buffer_save: unable to write %s\n", name);
    return false;
}
} // namespace

void F_BufferSave(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // Offset 0 and count -1 select the whole used part, not the whole block. The script gets 0 for
    // a written file and -1 for a failed write, while buffer_save_ext returns nothing and leaves
    // just the log line.
    if (IBuffer* b = BufferArg(args, 0))
        SetReal(result, SaveRange(b, ArgToString(args, 1), 0, -1) ? 0 : -1);
}

void F_BufferSaveExt(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
        SaveRange(b, ArgToString(args, 1), ArgToInt32(args, 2), ArgToInt32(args, 3));
}

void F_BufferLoad(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const char* name = ArgToString(args, 0);
    // The buffer is filled before it enters the table, so a failed load uses up no id and the
    // object can simply be deleted. It starts empty, which is why it may grow to the size of the
    // file.
    IBuffer* b = new Buffer_Standard();
    if (!b->Load(name, 0, -1, 0))
    {
        delete b;
        ReleaseLog("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    SetReal(result, Store(b));
}

void F_BufferLoadExt(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
        b->Load(ArgToString(args, 1), 0, -1, ArgToInt32(args, 2));
}

void F_BufferLoadPartial(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The numbers are, in order, the offset in the file, the count of bytes to take and the offset
    // in the buffer. buffer_load_ext passes 0 and -1 for the first two and so takes the whole
    // file.
    if (IBuffer* b = BufferArg(args, 0))
        b->Load(ArgToString(args, 1), ArgToInt32(args, 2), ArgToInt32(args, 3), ArgToInt32(args, 4));
}

void F_BufferCopy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t sourceId = ArgToInt32(args, 0);
    const int32_t sourceOffset = ArgToInt32(args, 1);
    const int32_t count = ArgToInt32(args, 2);
    const int32_t destinationId = ArgToInt32(args, 3);
    const int32_t destinationOffset = ArgToInt32(args, 4);
    // The lookup is done directly and not through BufferArg, so the error can say which of the two
    // ids was bad.
    IBuffer* source = Buffer_ByIndex(sourceId);
    if (source == nullptr)
    {
        ReportScriptError("Illegal Source Buffer Index %d", sourceId);
        return;
    }
    IBuffer* destination = Buffer_ByIndex(destinationId);
    if (destination == nullptr)
    {
        ReportScriptError("Illegal Destination Buffer Index %d", destinationId);
        return;
    }
    // Refusing this means Copy does not have to deal with overlapping ranges, or with a block that
    // grows while it is being read.
    if (source == destination)
    {
        ReportScriptError("Source and Destination buffers can't be the same");
        return;
    }
    source->Copy(sourceOffset, count, destination, destinationOffset);
    SetReal(result, 0);
}

void F_BufferExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The answer is worked out before the old result is freed. The value is then built by hand
    // because it has to be a boolean, and SetReal would make it a number.
    const bool exists = QuietBuffer(args) != nullptr;
    FreeValue(&result);
    result.val = exists ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void F_BufferGetType(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    // A bad id gives -1 without an error, as QuietBuffer does not report; buffer_get_size and
    // buffer_tell do report it.
    if (IBuffer* b = QuietBuffer(args))
        SetReal(result, b->m_type);
}

void F_BufferGetAlignment(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    if (IBuffer* b = QuietBuffer(args))
        SetReal(result, b->m_alignment);
}

void F_BufferFill(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
    {
        // The order changes here: scripts pass offset, type, value, size, while Fill takes offset,
        // count, type, value. The fifth argument therefore comes second.
        b->Fill(ArgToInt32(args, 1), ArgToInt32(args, 4), ArgToInt32(args, 2), &args[3]);
        SetReal(result, 0);
    }
}

void F_BufferGetSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    // This is the size of the block, not the used size, so it can be larger than what buffer_save
    // writes.
    if (IBuffer* b = BufferArg(args, 0))
        SetReal(result, b->m_size);
}

void F_BufferTell(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    if (IBuffer* b = BufferArg(args, 0))
        SetReal(result, b->m_seek);
}

void F_BufferResize(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    // A buffer in use (a buffer sound playing from it, a load or request writing into it) keeps its
    // block: moving it would leave the user reading freed bytes.
    if (IBuffer* b = BufferArg(args, 0); b != nullptr && b->m_userCount <= 0)
        b->Resize(ArgToInt32(args, 1));
}

void F_BufferMD5(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // MD5 leaves the result alone for an empty buffer, so the script then gets whatever the result
    // held on entry.
    if (IBuffer* b = BufferArg(args, 0))
        b->MD5(&result, ArgToInt32(args, 1), ArgToInt32(args, 2));
}

void F_BufferSHA1(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
        b->SHA1(&result, ArgToInt32(args, 1), ArgToInt32(args, 2));
}

void F_BufferCRC32(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
        b->CRC32(&result, ArgToInt32(args, 1), ArgToInt32(args, 2));
}

void F_BufferBase64Encode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
        b->Base64Encode(&result, ArgToInt32(args, 1), ArgToInt32(args, 2));
}

void F_BufferBase64Decode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const char* text = ArgToString(args, 0);
    // As in buffer_load, the object gets an id just when decoding succeeds. Text that yields no
    // bytes deletes it and leaves the -1 in place.
    IBuffer* b = new Buffer_Standard();
    if (!b->Base64Decode(text, 0, -1))
    {
        delete b;
        return;
    }
    SetReal(result, Store(b));
}

void F_BufferBase64DecodeExt(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    if (IBuffer* b = BufferArg(args, 0))
        b->Base64Decode(ArgToString(args, 1), ArgToInt32(args, 2), -1);
}

void F_BufferSizeof(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, Buffer_SizeOf(ArgToInt32(args, 0)));
}

void F_BufferGetAddress(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // A null pointer value is set up first, so a bad id returns null after its error. The address
    // holds just as long as the block does: a resize, a copy that grows the buffer or a delete
    // makes it stale.
    FreeValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_PTR;
    if (IBuffer* b = BufferArg(args, 0))
        result.ptr = b->m_pData;
}

void F_BufferGetSurface(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    IBuffer* b = BufferArg(args, 0);
    if (b == nullptr)
        return;
    const int32_t surface = ArgToInt32(args, 1);
    if (!SurfaceExists(surface))
    {
        ReportScriptError("surface does not exist %d", surface);
        return;
    }
    // GetSurface writes at the seek position, so the offset has to be turned into a seek first.
    // The seek position has therefore moved when the script continues.
    b->Seek(0, ArgToInt32(args, 2));
    b->GetSurface(surface);
}

void F_BufferSetSurface(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    IBuffer* b = BufferArg(args, 0);
    if (b == nullptr)
        return;
    const int32_t surface = ArgToInt32(args, 1);
    if (!SurfaceExists(surface))
    {
        ReportScriptError("surface does not exist %d", surface);
        return;
    }
    // The offset goes straight to SetSurface, so the seek position is not touched here. If the
    // pixels do not fit, nothing is uploaded and no error is raised.
    b->SetSurface(surface, ArgToInt32(args, 2));
}

void F_BufferSetUsedSize(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    IBuffer* b = BufferArg(args, 0);
    if (b == nullptr)
        return;
    const int32_t size = ArgToInt32(args, 1);
    if (size < 0)
    {
        ReportScriptError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    // The used size can be raised, up to the block size, but not lowered. With a block of 100 and
    // 40 used, asking for 60 gives 60, asking for 20 keeps 40 and asking for 500 gives 100.
    b->m_usedSize = std::min(b->m_size, std::max(b->m_usedSize, size));
}

void F_BufferCreateFromVertexBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const int32_t vbId = ArgToInt32(args, 0);
    const int32_t kind = ArgToInt32(args, 1);
    const int32_t alignment = ArgToInt32(args, 2);
    static const VertexMessages messages = {
        "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.",
        "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.",
        "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer."};
    VertexSource s;
    if (!CheckVertexBuffer(vbId, messages, s))
        return;
    // A format that is gone leaves the buffer without one.
    const VertexFormat* format = VertexFormat_Find(s.vb->contentsFormatId);
    if (format == nullptr)
    {
        ReportScriptError("%s", messages.empty);
        return;
    }
    if (alignment < 1 || alignment > 1024)
    {
        ReportScriptError("buffer_create_from_vertex_buffer: Illegal alignment size");
        return;
    }
    TakeStride(s, format);
    // The new buffer is sized for the full vertex count, while s.vertexBytes may have been cut to
    // the vertex block. The two differ just when the block is smaller than its count of vertices
    // claims.
    const int64_t bytes = s.stride * s.vb->vertexCount;
    // A size that does not fit 32 bits skips the creation and takes the same path as a refused
    // one: the id is -1, the lookup below gives null and the error is reported.
    const int32_t id = bytes <= kLimit ? Buffer_Create(int32_t(bytes), kind, alignment) : -1;
    SetReal(result, id);
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr)
    {
        ReportScriptError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    // The buffer was just made with the size needed, so it is told neither to grow nor to wrap.
    IBuffer::CopyMemoryIn(b, s.vb->data, int32_t(s.vertexBytes), 0, int32_t(bytes), 0, false, false, false);
}

void F_BufferCreateFromVertexBufferExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    const int32_t vbId = ArgToInt32(args, 0);
    const int32_t kind = ArgToInt32(args, 1);
    const int32_t alignment = ArgToInt32(args, 2);
    const int32_t first = ArgToInt32(args, 3);
    const int32_t count = ArgToInt32(args, 4);
    static const VertexMessages messages = {
        "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist.",
        "buffer_create_from_vertex_buffer_ext: Can't create buffer from frozen vertex buffer.",
        "buffer_create_from_vertex_buffer_ext: Can't create buffer from empty vertex buffer."};
    VertexSource s;
    if (!CheckVertexBuffer(vbId, messages, s))
        return;
    if (alignment < 1 || alignment > 1024)
    {
        ReportScriptError("buffer_create_from_vertex_buffer_ext: Illegal alignment size");
        return;
    }
    if (count < 1)
    {
        ReportScriptError("buffer_create_from_vertex_buffer_ext: Specified number of verts invalid.");
        return;
    }
    // The first vertex must exist, but a count that runs too far is not an error and is cut
    // further down.
    if (first < 0 || first >= s.vb->vertexCount)
    {
        ReportScriptError("buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
        return;
    }
    const VertexFormat* format = VertexFormat_Find(s.vb->contentsFormatId);
    if (format == nullptr)
    {
        ReportScriptError("buffer_create_from_vertex_buffer_ext: vertex format is invalid.");
        return;
    }
    TakeStride(s, format);
    // With 100 vertices, a first of 90 and a count of 50, n is min(50, 100 - 90) = 10. At 24 bytes
    // a vertex the buffer gets 240 bytes.
    const int64_t n = std::min<int64_t>(count, int64_t(s.vb->vertexCount) - first);
    const int64_t bytes = n * s.stride;
    const int32_t id = bytes <= kLimit ? Buffer_Create(int32_t(bytes), kind, alignment) : -1;
    SetReal(result, id);
    IBuffer* b = Buffer_ByIndex(id);
    if (b == nullptr)
    {
        ReportScriptError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    const int64_t from = int64_t(first) * s.stride;
    // When the vertex block was cut short, the first vertex can lie past its end. The buffer is
    // then still returned, but nothing is copied into it.
    if (from < s.vertexBytes)
        IBuffer::CopyMemoryIn(b, s.vb->data, int32_t(s.vertexBytes), int32_t(from), int32_t(bytes), 0, false, false,
                              false);
}

void F_BufferCopyFromVertexBuffer(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int32_t vbId = ArgToInt32(args, 0);
    const int32_t first = ArgToInt32(args, 1);
    const int32_t count = ArgToInt32(args, 2);
    const int32_t destinationId = ArgToInt32(args, 3);
    const int32_t destinationOffset = ArgToInt32(args, 4);
    static const VertexMessages messages = {"buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index",
                                            "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.",
                                            "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer."};
    VertexSource s;
    if (!CheckVertexBuffer(vbId, messages, s))
        return;
    if (count < 1)
    {
        ReportScriptError("buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
        return;
    }
    if (first < 0 || first >= s.vb->vertexCount)
    {
        ReportScriptError("buffer_copy_from_vertex_buffer: Specified start vertex out of range.");
        return;
    }
    const VertexFormat* format = VertexFormat_Find(s.vb->contentsFormatId);
    if (format == nullptr)
    {
        ReportScriptError("buffer_copy_from_vertex_buffer: vertex format is invalid.");
        return;
    }
    IBuffer* destination = Buffer_ByIndex(destinationId);
    if (destination == nullptr)
    {
        ReportScriptError("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
        return;
    }
    TakeStride(s, format);
    const int64_t n = std::min<int64_t>(count, int64_t(s.vb->vertexCount) - first);
    const int64_t from = int64_t(first) * s.stride;
    const int64_t bytes = n * s.stride;
    // The requested vertices start past the bytes present, or are too many for a 32-bit length.
    // The script gets no error and the destination stays as it was.
    if (from >= s.vertexBytes || bytes > kLimit)
        return;
    // Unlike the two functions that create a buffer, this one writes into an existing one, so the
    // destination's own type decides whether it may grow or wrap. The source is a plain block and
    // does not wrap.
    IBuffer::CopyMemoryIn(destination, s.vb->data, int32_t(s.vertexBytes), int32_t(from), int32_t(bytes),
                          destinationOffset, GrowsOnCopy(destination), destination->m_type == BUFFER_WRAP, false);
}

void F_BufferCompress(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    IBuffer* b = Buffer_ByIndex(ArgToInt32(args, 0));
    if (b == nullptr)
    {
        ReportScriptError("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    uint8_t* block = b->Compress(ArgToInt32(args, 1), ArgToInt32(args, 2), &length);
    // If Compress gave no block, for instance for an empty buffer, the -1 set at the start
    // remains. Otherwise the block passes to a new buffer, and the source is not changed.
    FromBlock(result, b, block, length);
}

void F_BufferDecompress(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, -1);
    IBuffer* b = Buffer_ByIndex(ArgToInt32(args, 0));
    if (b == nullptr)
    {
        ReportScriptError("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    // There is no range to choose: the used bytes are read from the start of the block, whatever
    // the seek position is.
    uint8_t* block = b->Decompress(&length);
    FromBlock(result, b, block, length);
}

void Buffer_RegisterBuiltins()
{
    // The mutex is initialised before its address is published, so code that finds the pointer set
    // can lock it.
    s_frameMutex.Init("g_pBufferMutex");
    g_pBufferMutex = &s_frameMutex;
    AllocMutex();
    // The number in each row is the count of arguments. The handlers above ignore the count passed
    // to them and read args by fixed index, so a row must cover the highest index its handler
    // uses: buffer_fill reads args[4] and so has 5.
    static const BuiltinTableRow rows[] = {
        {"buffer_create", F_BufferCreate, 3},
        {"buffer_delete", F_BufferDelete, 1},
        {"buffer_write", F_BufferWrite, 3},
        {"buffer_read", F_BufferRead, 2},
        {"buffer_poke", F_BufferPoke, 4},
        {"buffer_peek", F_BufferPeek, 3},
        {"buffer_seek", F_BufferSeek, 3},
        {"buffer_save", F_BufferSave, 2},
        {"buffer_save_ext", F_BufferSaveExt, 4},
        {"buffer_load", F_BufferLoad, 1},
        {"buffer_load_ext", F_BufferLoadExt, 3},
        {"buffer_load_partial", F_BufferLoadPartial, 5},
        {"buffer_save_async", F_BufferSaveAsync, 4},
        {"buffer_load_async", F_BufferLoadAsync, 4},
        {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
        {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
        {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
        {"buffer_copy", F_BufferCopy, 5},
        {"buffer_exists", F_BufferExists, 1},
        {"buffer_get_type", F_BufferGetType, 1},
        {"buffer_get_alignment", F_BufferGetAlignment, 1},
        {"buffer_fill", F_BufferFill, 5},
        {"buffer_get_size", F_BufferGetSize, 1},
        {"buffer_tell", F_BufferTell, 1},
        {"buffer_resize", F_BufferResize, 2},
        {"buffer_md5", F_BufferMD5, 3},
        {"buffer_sha1", F_BufferSHA1, 3},
        {"buffer_crc32", F_BufferCRC32, 3},
        {"buffer_base64_encode", F_BufferBase64Encode, 3},
        {"buffer_base64_decode", F_BufferBase64Decode, 1},
        {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
        {"buffer_sizeof", F_BufferSizeof, 1},
        {"buffer_get_address", F_BufferGetAddress, 1},
        {"buffer_get_surface", F_BufferGetSurface, 3},
        {"buffer_set_surface", F_BufferSetSurface, 3},
        {"buffer_set_used_size", F_BufferSetUsedSize, 2},
        {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
        {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
        {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
        {"buffer_compress", F_BufferCompress, 3},
        {"buffer_decompress", F_BufferDecompress, 1},
    };
    BuiltinRegistry_AddTable(rows);
}
