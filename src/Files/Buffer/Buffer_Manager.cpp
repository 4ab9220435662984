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
    (void)kind;
    (void)alignment;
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
    s_table[slot] = new IBuffer(size);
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

// stand-in: belongs with the buffer object's own copy routine.
__attribute__((weak)) int32_t Buffer_CopyWrapped(uint8_t* destination, int32_t destinationLength,
                                                 const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                                                 int32_t count, int32_t destinationOffset, bool destinationWraps,
                                                 bool sourceWraps)
{
    if (destination == nullptr || source == nullptr || sourceLength <= 0 || destinationLength <= 0)
        return -1;
    int64_t n = count < 0 ? sourceLength : count;
    int64_t src = sourceOffset;
    if (sourceWraps)
        src = ((src % sourceLength) + sourceLength) % sourceLength;
    else
    {
        src = std::clamp<int64_t>(src, 0, sourceLength - 1);
        n = std::min<int64_t>(n, sourceLength - src);
    }
    int64_t dst = destinationOffset;
    if (destinationWraps)
        dst = ((dst % destinationLength) + destinationLength) % destinationLength;
    else
    {
        dst = std::max<int64_t>(dst, 0);
        if (dst >= destinationLength)
            return -1;
        n = std::min<int64_t>(n, destinationLength - dst);
    }
    // Pieces that reach neither end; a wrapping side starts again at 0.
    while (n > 0)
    {
        const int64_t piece = std::min({n, int64_t(sourceLength) - src, int64_t(destinationLength) - dst});
        memmove(destination + dst, source + src, size_t(piece));
        n -= piece;
        src += piece;
        dst += piece;
        if (src == sourceLength)
            src = 0; // only a wrapping source gets here with bytes left
        if (dst == destinationLength && destinationWraps)
            dst = 0;
        if (dst == destinationLength)
            break;
    }
    return int32_t(dst);
}
