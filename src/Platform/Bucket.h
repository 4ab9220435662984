// Fixed-size element pools carved out of large chunks.
//
// A chunk is one block of chunk bytes + element size + 16: word 0 links the pool's chunk list,
// word 1 names the owning pool, everything after byte 16 starts out as 0x78. Elements start at
// the first multiple of the element size strictly above chunk + 16, so each is aligned to its own
// size. Free elements are chained through their first word. Chunks are never given back.
//
// The memory manager's own pools (range-table flag true) take their chunks from its header-block
// path and enter them in its chunk map; it calls them only with "MemoryManagerMutex" held, and
// hands runs of elements to and from its per-thread caches. Pools of other subsystems (flag false)
// take chunks through operator new, keep out of the chunk map, check ownership themselves and are
// serialised by their owners.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Platform/MemoryManager.h"

class CBucketBase
{
  public:
    virtual void Reset()
    {
        m_chunks = nullptr;
        m_freeList = nullptr;
        m_usedCount = 0;
    }
    // Walks the free list, stopping the program when an element lies in none of the chunks.
    // Returns the number of elements checked.
    virtual int64_t CheckFreeList() = 0;
    virtual uint32_t ElementSize() const = 0;
    virtual bool FreeElement(void* element) = 0;

    void* m_chunks = nullptr;   // newest chunk; each chunk's first word points to the next older
    void* m_freeList = nullptr; // first free element; each one's first word points to the next
    int32_t m_usedCount = 0;
    int32_t m_freeCount = 0;

  protected:
    constexpr CBucketBase() = default;
    ~CBucketBase() = default; // pools are static or owned by value; never deleted through the base
    CBucketBase(const CBucketBase&) = delete;
    CBucketBase& operator=(const CBucketBase&) = delete;

    void* PopFree()
    {
        void* element = m_freeList;
        if (element != nullptr)
        {
            m_freeList = *static_cast<void**>(element);
            --m_freeCount;
            ++m_usedCount;
        }
        return element;
    }
    void PushFree(void* element)
    {
        *static_cast<void**>(element) = m_freeList;
        m_freeList = element;
        ++m_freeCount;
        --m_usedCount;
    }

  public:
    // Puts back a chain of count elements (first to last, linked through their first words) at
    // the head of the free list, in its order.
    void GiveRun(void* first, void* last, int32_t count)
    {
        *static_cast<void**>(last) = m_freeList;
        m_freeList = first;
        m_freeCount += count;
        m_usedCount -= count;
    }
};

// Manager internals for the range-table pools; the caller holds "MemoryManagerMutex".
// A header block of the given size entered in the chunk map for the pool's element size, or null.
void* MemoryManager_TakeChunk(uint64_t bytes, uint32_t elementSize);
// The chunk whose bytes hold the address (strictly past its first byte), or null.
void* MemoryManager_FindChunk(const void* p);

template <uint32_t ElemSize, uint32_t ChunkBytes, bool RangeTable>
class CBucket final : public CBucketBase
{
    static_assert(ElemSize >= sizeof(void*) && (ElemSize & (ElemSize - 1)) == 0, "element size must be a power of two");
    static_assert(ChunkBytes / ElemSize >= 2, "a chunk must hold at least one element");

  public:
    static constexpr uint32_t kElementsPerChunk = ChunkBytes / ElemSize - 1;
    static constexpr uint64_t kChunkAllocBytes = uint64_t(ChunkBytes) + ElemSize + 16;

    constexpr CBucket() = default;

    int64_t CheckFreeList() override
    {
        if (m_freeList != nullptr && m_chunks == nullptr)
            Corrupt();
        int64_t checked = 0;
        for (void* e = m_freeList; e != nullptr; e = *static_cast<void**>(e))
        {
            bool inside;
            if constexpr (RangeTable)
            {
                // The chunk map names the chunk; it must be one of ours.
                char* chunk = static_cast<char*>(MemoryManager_FindChunk(e));
                inside = chunk != nullptr && static_cast<void**>(static_cast<void*>(chunk))[1] == this &&
                         InElementArea(chunk, e);
            }
            else
                inside = Owns(e);
            if (!inside)
                Corrupt();
            ++checked;
        }
        return checked;
    }

    uint32_t ElementSize() const override { return ElemSize; }

    bool FreeElement(void* element) override
    {
        if constexpr (!RangeTable)
        {
            if (!Owns(element))
                return false;
        }
        PushFree(element);
        return true;
    }

    // One element, from the newest free one; a new chunk when none is free. Null when no chunk
    // could be had. The clear flag zeroes the whole element.
    void* Alloc(bool clear)
    {
        if (m_freeList == nullptr && !AddChunk())
            return nullptr;
        void* element = PopFree();
        if (clear)
            memset(element, 0, ElemSize);
        return element;
    }

    // Up to count elements off the free list in the order Alloc would hand them out, chained
    // through their first words with the last one's link null; a chunk is added when the list is
    // empty. Returns how many were taken (0 when no chunk could be had).
    int32_t TakeRun(int32_t count, void** first, void** last)
    {
        if (m_freeList == nullptr && !AddChunk())
            return 0;
        void* head = m_freeList;
        void* tail = head;
        int32_t taken = 1;
        for (void* next; taken < count && (next = *static_cast<void**>(tail)) != nullptr; ++taken)
            tail = next;
        m_freeList = *static_cast<void**>(tail);
        *static_cast<void**>(tail) = nullptr;
        m_freeCount -= taken;
        m_usedCount += taken;
        *first = head;
        *last = tail;
        return taken;
    }

    // True when the address lies in the element area of one of this pool's chunks.
    bool Owns(const void* p) const
    {
        for (void* chunk = m_chunks; chunk != nullptr; chunk = *static_cast<void**>(chunk))
            if (InElementArea(static_cast<const char*>(chunk), p))
                return true;
        return false;
    }

    static char* FirstElement(void* chunk)
    {
        const uintptr_t above = reinterpret_cast<uintptr_t>(chunk) + 16;
        return reinterpret_cast<char*>((above / ElemSize + 1) * ElemSize);
    }

    bool AddChunk()
    {
        char* chunk;
        if constexpr (RangeTable)
            chunk = static_cast<char*>(MemoryManager_TakeChunk(kChunkAllocBytes, ElemSize));
        else
        {
            MemoryManager_NoteChunk(ChunkBytes, ElemSize);
            chunk = static_cast<char*>(::operator new(kChunkAllocBytes, std::nothrow));
        }
        if (chunk == nullptr)
            return false;

        memset(chunk, 0, 16);
        memset(chunk + 16, 0x78, kChunkAllocBytes - 16);
        void** words = static_cast<void**>(static_cast<void*>(chunk));
        words[0] = m_chunks;
        words[1] = this;
        m_chunks = chunk;

        // Highest element first: each one links to the next lower, the lowest to the old head.
        char* element = FirstElement(chunk);
        void* next = m_freeList;
        for (uint32_t i = 0; i < kElementsPerChunk; ++i, element += ElemSize)
        {
            *static_cast<void**>(static_cast<void*>(element)) = next;
            next = element;
        }
        m_freeList = next;
        m_freeCount += static_cast<int32_t>(kElementsPerChunk);
        return true;
    }

  private:
    static bool InElementArea(const char* chunk, const void* p)
    {
        const char* c = static_cast<const char*>(p);
        return c >= chunk + 16 && c < chunk + 16 + ChunkBytes;
    }

    [[noreturn]] static void Corrupt()
    {
        MemoryManager_FlagCorruption(nullptr, ChunkBytes, ElemSize);
        abort();
    }
};
