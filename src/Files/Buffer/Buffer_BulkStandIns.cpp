// stand-in: the whole-range operations of the buffer object until their unit is linked in. Save and
// Load do the plain thing the buffer built-ins need; every other operation does nothing, answers
// false or hands out no block.
#include <algorithm>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

#define STAND_IN __attribute__((weak))

// stand-in: true while these operations stand in for the real ones (tests skip what needs them).
STAND_IN bool Buffer_BulkStandInsLinked()
{
    return true;
}

STAND_IN bool IBuffer::Save(const char* name, int32_t offset, int32_t count)
{
    const int64_t used = std::clamp(m_usedSize, 0, m_size);
    int64_t from = 0, n = 0;
    if (used > 0)
    {
        from = std::clamp<int64_t>(offset, 0, used - 1);
        n = std::min<int64_t>(count < 0 ? used : count, used - from);
    }
    return LoadSave_WriteFile(name, m_pData + from, n);
}

STAND_IN bool IBuffer::Load(const char* name, int32_t sourceOffset, int32_t sourceCount, int32_t destinationOffset)
{
    if (name == nullptr || strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0)
        return false;
    int64_t size = 0;
    char* bytes = LoadSave_SaveFileExists(name)     ? LoadSave_ReadSaveFile(name, &size)
                  : LoadSave_BundleFileExists(name) ? LoadSave_ReadBundleFile(name, &size)
                                                    : nullptr;
    if (bytes == nullptr)
        return false;
    if (size <= 0x7FFFFFFF)
        CopyMemoryIn(this, reinterpret_cast<const uint8_t*>(bytes), int32_t(size), sourceOffset, sourceCount,
                     destinationOffset, m_type == BUFFER_GROW || m_size == 0, m_type == BUFFER_WRAP, false);
    MemoryManager_Free(bytes);
    return true;
}

STAND_IN void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t count) {}
STAND_IN bool IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t count)
{
    return false;
}
STAND_IN void IBuffer::MD5(RValue* out, int32_t offset, int32_t count) {}
STAND_IN void IBuffer::SHA1(RValue* out, int32_t offset, int32_t count) {}
STAND_IN void IBuffer::CRC32(RValue* out, int32_t offset, int32_t count) {}
STAND_IN void IBuffer::Copy(int32_t sourceOffset, int32_t count, IBuffer* destination, int32_t destinationOffset) {}
STAND_IN void IBuffer::Fill(int32_t offset, int32_t count, int32_t type, RValue* value) {}
STAND_IN void IBuffer::GetSurface(int32_t surface) {}
STAND_IN void IBuffer::SetSurface(int32_t surface, int32_t offset) {}
STAND_IN uint8_t* IBuffer::Compress(int32_t offset, int32_t count, int32_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    return nullptr;
}
STAND_IN uint8_t* IBuffer::Decompress(int32_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    return nullptr;
}
