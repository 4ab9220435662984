// The byte forms of buffers: base64 into a buffer, a buffer's zlib stream, the copy behind buffer
// loads, typed buffer reads and the saved value encoding.
#include <cstring>
#include <string>

#include "Fuzz.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Error.h"
#include "Platform/MemoryManager.h"

namespace
{
// Takes two bytes off the front in the machine's byte order and moves the caller's pointer and
// size past them. With fewer than two left it returns 0 and consumes nothing.
int16_t Take16(const uint8_t*& data, size_t& size)
{
    int16_t v = 0;
    if (size >= 2)
    {
        memcpy(&v, data, 2);
        data += 2;
        size -= 2;
    }
    return v;
}
} // namespace

FUZZ_TARGET(Buffer)
{
    FuzzQuiet quiet;
    if (size < 1) return 0;
    // The first byte picks the form and the destination buffer's kind.
    const uint8_t form = data[0];
    ++data;
    --size;
    const uint32_t kinds[] = {BUFFER_GROW, BUFFER_FIXED, BUFFER_WRAP, BUFFER_FAST};
    // Bits 4 and 5 pick the kind, apart from the form in bits 0 and 1: 0x12 is form 2 on
    // BUFFER_FIXED.
    const uint32_t kind = kinds[(form >> 4) & 3];
    switch (form & 3)
    {
    case 0:
    {
        // The decoder gets no length, so the bytes need the string's terminating zero.
        const std::string text(reinterpret_cast<const char*>(data), size);
        IBuffer b(16, kind, 1);
        b.Base64Decode(text.c_str(), int32_t(form >> 6), -1);
        break;
    }
    case 1:
    {
        IBuffer b(0);
        b.WriteBytesAtSeek(data, int32_t(size));
        int32_t length = 0;
        MemoryManager_Free(b.Decompress(&length));
        break;
    }
    case 2:
    {
        const int16_t sourceOffset = Take16(data, size);
        const int16_t count = Take16(data, size);
        const int16_t destinationOffset = Take16(data, size);
        // Bits 2 and 3 give an alignment of 1, 2, 4 or 8.
        IBuffer b(8, kind, 1 << ((form >> 2) & 3));
        IBuffer::CopyMemoryIn(&b, data, int32_t(size), sourceOffset, count, destinationOffset, kind == BUFFER_GROW,
                              kind == BUFFER_WRAP, (form & 0x40) != 0);
        break;
    }
    default:
    {
        FuzzCollector collector;
        // This buffer starts at size 0, so a growing one stands in for the fixed kind.
        IBuffer b(0, kind == BUFFER_FIXED ? BUFFER_GROW : kind, 1);
        b.WriteBytesAtSeek(data, int32_t(size));
        b.Seek(0, 0);
        try
        {
            if ((form & 4) != 0)
            {
                RValue value;
                SetUndefined(&value);
                Value_Deserialise(&value, &b);
                FreeValue(&value);
            }
            else
            {
                // An empty input leaves nothing to read, so the seek test ends the loop before
                // step % size could divide by zero. The cap of 64 bounds reads that do not
                // advance.
                for (int step = 0; step < 64 && b.m_seek < b.m_usedSize; ++step)
                {
                    RValue value;
                    SetUndefined(&value);
                    // Types run from 1 to 13: a byte of 27 gives 2.
                    b.Read(1 + (data[step % size] % 13), &value);
                    FreeValue(&value);
                }
            }
        }
        catch (const ZVLCXException&)
        {
        }
        break;
    }
    }
    return 0;
}
