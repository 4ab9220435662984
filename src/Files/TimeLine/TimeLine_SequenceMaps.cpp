/*
 * Hashes, compares and copies paths of object addresses, and keeps one global stack holding the
 * path of the current walk. A walk pushes each object it enters and pops it when leaving.
 * SequencePathStack_Current lends out the stack's own array, so a path that must last is copied
 * with SequencePath_CopyEntries and later freed with SequencePath_FreeEntries.
 */
#include "Files/TimeLine/TimeLine_SequenceMaps.h"

#include <cstdlib>
#include <cstring>

#include "Platform/MemoryManager.h"

int32_t TimeLine_HashMoments(const SequencePath& path)
{
    uint32_t h = 0;
    for (int32_t i = 0; i < path.count; ++i)
    {
        // The shift depends on the position (7, 8 and so on up to 31, then 0), so the same objects
        // in another order usually hash differently.
        const uint32_t s = uint32_t(i + 7) & 31u;
        const uint32_t w = uint32_t(reinterpret_cast<uintptr_t>(path.entries[i]));
        h ^= (w >> s) | (w << (31u - s));
    }
    // The top bit is cleared because the maps treat only a positive hash as an occupied bucket.
    return int32_t(h & 0x7FFFFFFFu);
}

bool TimeLine_SameMoments(const SequencePath& a, const SequencePath& b)
{
    if (a.count != b.count)
        return false;
    for (int32_t i = 0; i < a.count; ++i)
        if (a.entries[i] != b.entries[i])
            return false;
    return true;
}

ZVObjectBase** SequencePath_CopyEntries(const SequencePath& path)
{
    if (path.count <= 0)
        return nullptr;
    auto* copy = static_cast<ZVObjectBase**>(MEM_ALLOC(uint64_t(path.count) * sizeof(ZVObjectBase*)));
    if (copy != nullptr)
        memcpy(copy, path.entries, size_t(path.count) * sizeof(ZVObjectBase*));
    return copy;
}

void SequencePath_FreeEntries(ZVObjectBase** entries) { MemoryManager_Free(entries); }

// ---- The path stack ----

SequencePathStack g_SequencePathStack = {0, 0, nullptr};

void SequencePathStack_Push(ZVObjectBase* object)
{
    SequencePathStack& s = g_SequencePathStack;
    if (s.count == s.capacity)
    {
        static bool s_registered = false;
        if (!s_registered)
        {
            s_registered = true;
            atexit(Sequence_FreeEvalStack);
        }
        // Capacity runs 1, 2, 4, 8, so deep walks reallocate rarely.
        const int32_t grown = s.capacity == 0 ? 1 : s.capacity * 2;
        void* block = s.items;
        MemoryManager_ReAllocPtr(&block, uint64_t(grown) * sizeof(ZVObjectBase*), __FILE__, __LINE__);
        if (block == nullptr)
            return;
        s.items = static_cast<ZVObjectBase**>(block);
        s.capacity = grown;
    }
    s.items[s.count++] = object;
}

void SequencePathStack_Pop()
{
    if (g_SequencePathStack.count > 0)
        --g_SequencePathStack.count;
}

SequencePath SequencePathStack_Current() { return SequencePath{g_SequencePathStack.count, g_SequencePathStack.items}; }

void Sequence_FreeEvalStack()
{
    MemoryManager_Free(g_SequencePathStack.items);
    g_SequencePathStack = {0, 0, nullptr};
}
