// Growable arrays: of owned object pointers, of borrowed pointers, of memory-manager blocks,
// and of structures stored by value.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Platform/MemoryManager.h"

namespace cArrayDetail
{
// Resizes a pointer array to n slots; the memory manager clears the new tail.
inline bool ResizePointers(void*** array, int32_t n, const char* file, int line)
{
    void* block = *array;
    MemoryManager_ReAllocPtr(&block, (uint64_t)n * sizeof(void*), file, line);
    if (block == nullptr)
        return false; // out of memory: the old array stays as it was
    *array = static_cast<void**>(block);
    return true;
}

// What clearing to length 0 does with each slot before the array itself is freed.
struct DeleteObjects
{
    template <typename T> static void Release(T*& slot)
    {
        delete slot;
        slot = nullptr;
    }
};
struct KeepPointers
{
    template <typename T> static void Release(T*&) {}
};
struct FreeManagedBlocks
{
    template <typename T> static void Release(T*& slot)
    {
        if (slot != nullptr && MemoryManager_IsManaged(slot))
            MemoryManager_Free((void*)slot);
        slot = nullptr;
    }
};

// The pointer arrays below differ only in what clearing does with their slots.
template <typename T, typename Clear> class PointerArray
{
  public:
    int32_t m_length = 0;
    T** m_pArray = nullptr;

    PointerArray() = default;
    ~PointerArray() { setLength(0); }
    PointerArray(const PointerArray&) = delete;
    PointerArray& operator=(const PointerArray&) = delete;

    // Shrinking drops the slots past n without releasing what they held.
    void setLength(int32_t n)
    {
        if (n == m_length)
            return;
        if (n > 0)
        {
            void** a = reinterpret_cast<void**>(m_pArray);
            if (!ResizePointers(&a, n, __FILE__, __LINE__))
                return;
            m_pArray = reinterpret_cast<T**>(a);
        }
        else
        {
            for (int32_t i = 0; i < m_length; ++i)
                Clear::Release(m_pArray[i]);
            MemoryManager_Free(m_pArray);
            m_pArray = nullptr;
            n = 0;
        }
        m_length = n;
    }

    int32_t GetLength() const { return m_length; }
    T* Get(int32_t i) const { return (i >= 0 && i < m_length) ? m_pArray[i] : nullptr; }
    void Set(int32_t i, T* p)
    {
        if (i >= 0 && i < m_length)
            m_pArray[i] = p;
    }
    T*& operator[](int32_t i) { return m_pArray[i]; }
};
} // namespace cArrayDetail

// Pointers to objects the array owns: clearing to length 0 deletes them.
template <typename T> class cARRAY_CLASS : public cArrayDetail::PointerArray<T, cArrayDetail::DeleteObjects>
{
};

// Pointers the array does not own: clearing frees only the array.
template <typename T>
class cARRAY_CLASS_NO_DELETE : public cArrayDetail::PointerArray<T, cArrayDetail::KeepPointers>
{
};

// Pointers to memory blocks: clearing frees those the memory manager allocated and leaves
// pointers into the loaded game data alone.
template <typename T>
class cARRAY_MEMORY : public cArrayDetail::PointerArray<T, cArrayDetail::FreeManagedBlocks>
{
};

// Elements stored by value; the capacity grows ten at a time.
template <typename T> class cARRAY_STRUCTURE
{
    static_assert(std::is_trivially_copyable_v<T>, "cARRAY_STRUCTURE moves elements as raw bytes");

  public:
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    T* m_pArray = nullptr;

    cARRAY_STRUCTURE() = default;
    ~cARRAY_STRUCTURE() { MemoryManager_Free(m_pArray); }
    cARRAY_STRUCTURE(const cARRAY_STRUCTURE&) = delete;
    cARRAY_STRUCTURE& operator=(const cARRAY_STRUCTURE&) = delete;

    // Returns the new element's index, or -1 when the array could not grow.
    int32_t Add(const T& element)
    {
        if (m_count >= m_capacity)
        {
            void* block = m_pArray;
            MemoryManager_ReAllocPtr(&block, (uint64_t)(m_count + 10) * sizeof(T), __FILE__, __LINE__);
            if (block == nullptr)
                return -1;
            m_pArray = static_cast<T*>(block);
            m_capacity = m_count + 10;
        }
        m_pArray[m_count] = element;
        return m_count++;
    }

    int32_t Count() const { return m_count; }
    T& operator[](int32_t i) { return m_pArray[i]; }
    const T& operator[](int32_t i) const { return m_pArray[i]; }
};
