/*
 * Answers the remote tool's query commands. Debug_ReadQuery picks a handler, which reads its
 * request and appends the answer to the reply; false means the request was cut short and the reply
 * is not sent. Handlers for lists check the claimed count against the bytes that are left, then
 * write an entry for each item asked for, with a marker where the thing is missing, so the answers
 * keep the order of the request. Object handles come in as plain addresses and are used only once
 * they are found among the live objects of g_GCSlotTable. The update query also empties the queues
 * it reports and sets the profiler and frame pacing.
 */
#include "Files/Debug/Debug_Queries.h"

#include <algorithm>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Debug/Debug_DataStructures.h"
#include "Files/Debug/Debug_Memory.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Debug_State.h"
#include "Files/Debug/Debug_Values.h"
#include "Files/Debug/Debug_Watch.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Networking/zvServer.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_DataVersion.h"
#include "Platform/MemoryManager.h"

namespace
{
// Stands where a buffer's size would, and ends that buffer's entry.
constexpr uint32_t kMissing = 0xFFFFFFFFu;

// Adds up memory that exists only because of the debugger, so that Debug_WriteMemory can leave it
// out of the game's usage.
uint64_t DebuggerBuffers(const DebugWriter& reply)
{
    uint64_t bytes = reply.Buffer() != nullptr ? uint64_t(reply.Buffer()->m_size) : 0;
    // The link and its server may be read only after this test.
    if (Debug_ServerExists()) bytes += uint64_t(g_Debugger.link->server->m_receiveSize);
    if (g_Debugger.output != nullptr) bytes += uint64_t(DEBUG_OUTPUT_CAPACITY);
    return bytes;
}

// Reports the rates gathered since the last update and starts the collection again. The layout
// depends on the data version: a count, the samples and the current rate for version 2, otherwise
// a single average.
void WriteFrameRates(DebugWriter& reply)
{
    if (g_IsDataVersion2)
    {
        // The sample array is made at the first sample, so before that the count sent is 0.
        const int32_t n = g_Debugger.fpsSamples != nullptr ? g_Debugger.fpsCount : 0;
        reply.U32(uint32_t(n));
        for (int32_t i = 0; i < n; ++i)
            reply.F32(g_Debugger.fpsSamples[i]);
        reply.S32(g_Fps);
        g_Debugger.fpsCount = 0;
        return;
    }
    // Paused throughout, no frame was sampled: the rate is 0 rather than 0 / 0.
    const double rate = g_Debugger.fpsCount > 0 ? double(g_Debugger.fpsSum) / g_Debugger.fpsCount : 0.0;
    // The average loses its fraction: a sum of 179.5 over 3 samples is sent as 59. The range test
    // keeps the conversion defined.
    reply.S32(rate > -2147483648.0 && rate < 2147483648.0 ? int32_t(rate) : 0);
    g_Debugger.fpsSum = 0;
    g_Debugger.fpsCount = 0;
}

// A pixel block of a read-back, or s32 -1 when there is none.
void WritePixels(DebugWriter& reply, int32_t textureId, int32_t surfaceId, int32_t width, int32_t height,
                 uint8_t* pixels)
{
    // Four bytes to a pixel, with a negative side counted as 0. The product is made in 64 bits
    // because 16384 by 32768 already gives 2147483648, one more than the signed length passed to
    // Bytes can hold; such a block is answered with -1.
    const uint64_t bytes = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) * 4;
    if (pixels == nullptr || bytes == 0 || bytes > uint64_t(INT32_MAX))
    {
        // This function owns the pixels once called, so both ways out release them and callers
        // must not.
        MEM_FREE(pixels);
        reply.S32(-1);
        return;
    }
    reply.S32(textureId);
    reply.S32(surfaceId);
    reply.U32(uint32_t(width));
    reply.U32(uint32_t(height));
    reply.U32(uint32_t(bytes));
    reply.Bytes(pixels, int32_t(bytes));
    MEM_FREE(pixels);
}

void WriteSurfacePixels(DebugWriter& reply, int32_t id)
{
    CSurface* surface = GetSurface(id);
    if (surface == nullptr)
    {
        reply.S32(-1);
        return;
    }
    // Pending draws may still be aimed at this surface; they have to land before its pixels are
    // read.
    Graphics_Flush();
    GLTexture* texture = GetBackendTexture(surface->m_texture);
    uint8_t* pixels = texture != nullptr
                          ? Graphics_ReadSurfacePixels(texture, 0, 0, surface->m_width, surface->m_height)
                          : nullptr;
    WritePixels(reply, surface->m_texture, surface->m_id, surface->m_width, surface->m_height, pixels);
}

void WriteTexturePixels(DebugWriter& reply, int32_t id)
{
    Graphics_Flush();
    GLTexture* texture = GetBackendTexture(id);
    if (texture == nullptr)
    {
        reply.S32(-1);
        return;
    }
    uint8_t* pixels = Graphics_ReadTexturePixels(texture, 0, 0, texture->width, texture->height);
    // The -1 in the surface's place tells a plain texture from a surface.
    WritePixels(reply, id, -1, texture->width, texture->height, pixels);
}
} // namespace

// Finds the live object at an address the tool sent, or null. It walks the slots up to the
// capacity, not the count, since live objects may lie after empty slots.
ZVObjectBase* Debug_ResolveHandle(uint64_t handle)
{
    if (handle == 0 || g_GCSlotTable.m_objects == nullptr) return nullptr;
    // The tool's handle may name freed memory: it is only compared with the live objects.
    for (int32_t i = 0; i < g_GCSlotTable.m_capacity; ++i)
        if (uint64_t(uintptr_t(g_GCSlotTable.m_objects[i])) == handle) return g_GCSlotTable.m_objects[i];
    return nullptr;
}

// Prepares many lookups for one query. The sorted copy is a snapshot of the table: it must not be
// kept beyond the query, as an object freed later would still be found in it.
DebugHandles::DebugHandles(uint32_t lookups)
{
    // A few handles are looked up in the table directly; more share one sorted copy of it.
    if (lookups <= kDirectLookups || g_GCSlotTable.m_objects == nullptr) return;
    m_sorted.reserve(size_t(g_GCSlotTable.m_count > 0 ? g_GCSlotTable.m_count : 0));
    // Empty slots are left out, so the copy holds addresses of live objects only.
    for (int32_t i = 0; i < g_GCSlotTable.m_capacity; ++i)
        if (g_GCSlotTable.m_objects[i] != nullptr) m_sorted.push_back(uintptr_t(g_GCSlotTable.m_objects[i]));
    std::sort(m_sorted.begin(), m_sorted.end());
    m_useSorted = true;
}

ZVObjectBase* DebugHandles::Resolve(uint64_t handle) const
{
    if (!m_useSorted) return Debug_ResolveHandle(handle);
    if (handle == 0) return nullptr;
    // A binary search: among 65536 objects it needs about 16 comparisons, where the direct lookup
    // may walk the whole table.
    const auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), uintptr_t(handle));
    // Compares the full 64 bits. Where pointers have 32 bits the search key was cut, and handle
    // 0x100001000 would otherwise pass for the object at 0x1000.
    return at != m_sorted.end() && uint64_t(*at) == handle ? reinterpret_cast<ZVObjectBase*>(*at) : nullptr;
}

RefDynamicArrayOfRValue* DebugHandles::ResolveArray(uint64_t handle) const
{
    ZVObjectBase* object = Resolve(handle);
    // The kind is checked before the cast, because a live handle may just as well name an object
    // that is not an array.
    return object != nullptr && object->m_kind == OBJECT_KIND_ARRAY ? static_cast<RefDynamicArrayOfRValue*>(object)
                                                                     : nullptr;
}

void Debug_WriteMemory(DebugWriter& reply)
{
    uint32_t used = 0;
    uint64_t freeBytes = 0;
    Debug_GetMemoryUsage(&used, &freeBytes);
    const uint64_t own = DebuggerBuffers(reply);
    // 5000000 bytes used with 40000 of the debugger's own are sent as 4960000. If its own share is
    // the larger one, 0 is sent rather than a difference wrapped round to a huge number.
    reply.U32(used > own ? uint32_t(used - own) : 0);
    reply.U64(freeBytes);
}

bool Debug_QueryUpdate(DebugReader& request, DebugWriter& reply)
{
    const uint32_t token = request.U32();
    const int32_t flags = request.S32();
    // Nothing has been changed yet, so a short request leaves the queues, the profiler and the
    // pacing as they were.
    if (request.Short()) return false;
    reply.U32(g_DebuggerPaused ? 1 : 0);
    reply.U32(token);
    WriteFrameRates(reply);
    Debug_WriteMemory(reply);
    // Messages are part of the version 2 layout only; for older data they stay in the queue.
    if (g_IsDataVersion2) Debug_WriteMessages(reply);
    Debug_WriteOutput(reply);
    // Bit 0 turns the profiler on and bit 1 turns frame waiting off: flags 1 gives both profiler
    // and waiting, flags 3 the profiler without waiting. This happens before the profiler writes
    // its data, so that call already sees the new setting.
    g_Profiler.SetEnabled((flags & 1) != 0);
    g_FrameWait = (flags & 2) == 0;
    g_Profiler.WriteData(reply.Buffer());
    return true;
}

bool Debug_QueryInstances(DebugReader& request, DebugWriter& reply)
{
    const uint32_t n = request.U32();
    // Four bytes for each id. The check bounds the loop: a request that claims 1000 ids but
    // carries 8 bytes is refused before anything is written.
    if (request.Short() || !request.Holds(n, 4)) return false;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t id = request.U32();
        reply.U32(id);
        CInstance* instance = Instance_FindById(int32_t(id));
        if (instance == nullptr)
        {
            // 0 closes the entry of an instance that no longer exists; 1 is followed by its data.
            reply.U32(0);
            continue;
        }
        reply.U32(1);
        Debug_WriteInstance(reply, instance);
    }
    return true;
}

bool Debug_QueryStructs(DebugReader& request, DebugWriter& reply)
{
    const uint32_t n = request.U32();
    if (request.Short() || !request.Holds(n, 8)) return false;
    reply.U32(n);
    // Built once for the whole list, so a long request shares one sorted table.
    const DebugHandles handles(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t handle = request.U64();
        reply.U64(handle);
        ZVObjectBase* object = handles.Resolve(handle);
        if (object == nullptr)
        {
            reply.U32(0);
            continue;
        }
        reply.U32(1);
        Debug_WriteStructMembers(reply, object, true);
    }
    return true;
}

// The leading 0 or 1 tells which body follows: the overview of a running game, or memory and full
// status of a paused one.
bool Debug_QueryState(DebugReader& request, DebugWriter& reply)
{
    const int32_t flags = request.S32();
    if (request.Short()) return false;
    if (!g_DebuggerPaused)
    {
        reply.U32(0);
        Debug_WriteOverview(reply, flags);
        return true;
    }
    reply.U32(1);
    Debug_WriteMemory(reply);
    Debug_WriteStatus(reply, flags);
    return true;
}

bool Debug_QueryArrays(DebugReader& request, DebugWriter& reply)
{
    const uint32_t n = request.U32();
    // Twelve bytes an entry: the 64-bit handle and a 32-bit start. The start goes unused but has
    // to be read, or the next handle would be taken from the wrong place.
    if (request.Short() || !request.Holds(n, 12)) return false;
    reply.U32(n);
    const DebugHandles handles(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t handle = request.U64();
        request.S32(); // the start: the whole array is sent
        reply.U64(handle);
        RefDynamicArrayOfRValue* array = handles.ResolveArray(handle);
        // An unknown handle, an object of another kind and an empty array all come out as length
        // 0, which also keeps the loop below from touching a null array.
        const int32_t length = array != nullptr && array->m_pArray != nullptr && array->m_length > 0 ? array->m_length : 0;
        reply.U32(uint32_t(length));
        reply.U32(0);
        reply.U32(uint32_t(length));
        for (int32_t k = 0; k < length; ++k)
            Debug_WriteValue(&array->m_pArray[k], reply);
    }
    return true;
}

bool Debug_QueryBuffers(DebugReader& request, DebugWriter& reply)
{
    const int32_t n = request.S32();
    if (request.Short() || n < 0 || !request.Holds(uint32_t(n), 8)) return false;
    reply.U32(uint32_t(n));
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t id = request.S32();
        const uint32_t page = request.U32();
        reply.U32(uint32_t(id));
        IBuffer* buffer = Buffer_ByIndex(id);
        // The reply's own buffer is treated as missing, since it would be source and target of the
        // same copy.
        if (buffer == nullptr || buffer == reply.Buffer())
        {
            reply.U32(kMissing);
            continue;
        }
        const int64_t size = buffer->m_size > 0 && buffer->m_pData != nullptr ? buffer->m_size : 0;
        // In 64 bits, because the page number comes from the tool and the product could pass 32
        // bits.
        int64_t offset = int64_t(page) * DEBUG_BUFFER_PAGE;
        // A page past the end falls back to the last one. With two and a half pages of data, page
        // 9 starts at page 2 and sends the remaining half. Taking one from the size matters when
        // it is an exact multiple: two full pages give page 1, not an empty page 2.
        if (offset >= size) offset = size > 0 ? (size - 1) / DEBUG_BUFFER_PAGE * DEBUG_BUFFER_PAGE : 0;
        int64_t length = size - offset;
        if (length < 0) length = 0;
        if (length > DEBUG_BUFFER_PAGE) length = DEBUG_BUFFER_PAGE;
        reply.U32(uint32_t(buffer->m_size));
        reply.U32(buffer->m_type);
        reply.U32(uint32_t(buffer->m_alignment));
        reply.U32(uint32_t(buffer->m_seek));
        reply.U32(uint32_t(offset));
        reply.U32(uint32_t(length));
        // The bytes lie inside the buffer's own block: offset + length never passes its size.
        if (length > 0) reply.Bytes(buffer->m_pData + offset, int32_t(length));
    }
    return true;
}

bool Debug_QueryPixels(DebugReader& request, DebugWriter& reply)
{
    const int32_t n = request.S32();
    if (request.Short() || n < 0 || !request.Holds(uint32_t(n), 8)) return false;
    reply.U32(uint32_t(n));
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t id = int32_t(request.U32());
        // 0 asks for a surface, any other value for a texture; the id is looked up accordingly.
        const uint32_t what = request.U32();
        // The Debugger Thread answers while the game waits in a dialog; it has no context, and a
        // flush from it would drop the game's pending draws.
        if (!g_GraphicsInitialised || !Graphics_ContextIsCurrent())
            reply.S32(-1);
        else if (what == 0)
            WriteSurfacePixels(reply, id);
        else
            WriteTexturePixels(reply, id);
    }
    return true;
}

bool Debug_ReadQuery(int32_t command, DebugWriter& reply, DebugReader& request)
{
    switch (command)
    {
    case DEBUG_UPDATE:
        return Debug_QueryUpdate(request, reply);
    case DEBUG_INSTANCES:
        return Debug_QueryInstances(request, reply);
    case DEBUG_STRUCTS:
        return Debug_QueryStructs(request, reply);
    case DEBUG_WATCHES:
        return Debug_QueryWatches(request, reply);
    case DEBUG_STATE:
        return Debug_QueryState(request, reply);
    case DEBUG_ARRAYS:
        return Debug_QueryArrays(request, reply);
    case DEBUG_DATASTRUCTURES:
        return Debug_QueryDataStructures(request, reply);
    case DEBUG_BUFFERS:
        return Debug_QueryBuffers(request, reply);
    case DEBUG_EDITDATASTRUCTURE:
        return Debug_EditDataStructure(request, reply);
    case DEBUG_PIXELS:
        return Debug_QueryPixels(request, reply);
    default:
        // An unknown command is logged but still returns true, as false is kept for requests cut
        // short; nothing is added to the reply.
        ReleaseLog("Debug_ReadQuery: unknown command %d\n", command);
        return true;
    }
}
