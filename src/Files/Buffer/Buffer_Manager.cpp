#include "Files/Buffer/Buffer_Manager.h"

#include <algorithm>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Platform/MemoryManager.h"

// stand-in: a growable table of buffers (32 slots, then doubling; lowest empty slot first).
namespace
{
IBuffer** s_table = nullptr;
int32_t s_capacity = 0;
} // namespace

__attribute__((weak)) IBuffer* Buffer_ByIndex(int32_t id)
{
    return id >= 0 && id < s_capacity ? s_table[id] : nullptr;
}

__attribute__((weak)) int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment)
{
    int32_t slot = 0;
    while (slot < s_capacity && s_table[slot] != nullptr)
        ++slot;
    if (slot == s_capacity)
    {
        const int32_t grown = s_capacity == 0 ? 32 : s_capacity * 2;
        s_table = static_cast<IBuffer**>(MEM_REALLOC(s_table, sizeof(IBuffer*) * uint64_t(grown)));
        std::fill(s_table + s_capacity, s_table + grown, nullptr);
        s_capacity = grown;
    }
    s_table[slot] = kind == BUFFER_FAST ? static_cast<IBuffer*>(new Buffer_Fast(size, uint32_t(kind), alignment))
                                       : new Buffer_Standard(size, uint32_t(kind), alignment);
    return slot;
}

__attribute__((weak)) void Buffer_Delete(int32_t id)
{
    if (IBuffer* b = Buffer_ByIndex(id))
    {
        delete b;
        s_table[id] = nullptr;
    }
}
