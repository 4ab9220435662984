#include "Files/Buffer/IBuffer.h"

#include <cstring>

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Platform/MemoryManager.h"

// stand-in: see the header.
IBuffer::IBuffer(int32_t size)
{
    m_scratchValue.val = 0.0;
    m_scratchValue.flags = 0;
    m_scratchValue.kind = VALUE_REAL;
    if (size > 0)
    {
        m_pData = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(size)));
        m_size = size;
    }
}

IBuffer::~IBuffer()
{
    FreeValue(&m_scratchValue);
    MEM_FREE(m_pData);
}

bool IBuffer::Reserve(int64_t bytes)
{
    const int64_t needed = int64_t(m_seek) + bytes;
    if (needed > 0x7FFFFFFF)
        return false;
    if (needed <= m_size)
        return true;
    int64_t size = m_size > 0 ? m_size : 16;
    while (size < needed)
        size *= 2;
    if (size > 0x7FFFFFFF)
        size = needed;
    void* block = m_pData;
    MemoryManager_ReAllocPtr(&block, uint64_t(size), __FILE__, __LINE__);
    if (block == nullptr)
        return false;
    m_pData = static_cast<uint8_t*>(block);
    m_size = int32_t(size);
    return true;
}

int32_t IBuffer::Write(int32_t type, RValue* value)
{
    uint8_t bytes[8];
    int32_t count;
    switch (type)
    {
    case BUFFER_U32:
    {
        const uint32_t v = ArgToUint32(value, 0);
        memcpy(bytes, &v, 4);
        count = 4;
        break;
    }
    case BUFFER_S32:
    {
        const int32_t v = ArgToInt32(value, 0);
        memcpy(bytes, &v, 4);
        count = 4;
        break;
    }
    case BUFFER_F64:
    {
        const double v = ArgToReal(value, 0);
        memcpy(bytes, &v, 8);
        count = 8;
        break;
    }
    case BUFFER_U64:
    {
        const int64_t v = ValueToInt64(value);
        memcpy(bytes, &v, 8);
        count = 8;
        break;
    }
    case BUFFER_STRING:
    {
        const char* text = ArgToString(value, 0);
        const int64_t length = int64_t(strlen(text)) + 1;
        if (!Reserve(length))
            return -2;
        memcpy(m_pData + m_seek, text, size_t(length));
        m_seek += int32_t(length);
        if (m_seek > m_usedSize)
            m_usedSize = m_seek;
        return 0;
    }
    default:
        return -1;
    }
    if (!Reserve(count))
        return -2;
    memcpy(m_pData + m_seek, bytes, size_t(count));
    m_seek += count;
    if (m_seek > m_usedSize)
        m_usedSize = m_seek;
    return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* value)
{
    int32_t count;
    switch (type)
    {
    case BUFFER_U32:
    case BUFFER_S32:
        count = 4;
        break;
    case BUFFER_F64:
    case BUFFER_U64:
        count = 8;
        break;
    case BUFFER_STRING:
        SetStringValue(value, ReadString());
        return 0;
    default:
        FreeValue(value);
        value->val = 0.0;
        value->flags = 0;
        value->kind = VALUE_REAL;
        return -1;
    }
    FreeValue(value);
    value->flags = 0;
    if (m_seek < 0 || m_seek > m_usedSize - count)
    {
        value->val = -3.0;
        value->kind = VALUE_REAL;
        return -1;
    }
    const uint8_t* p = m_pData + m_seek;
    m_seek += count;
    switch (type)
    {
    case BUFFER_U32:
    {
        uint32_t v;
        memcpy(&v, p, 4);
        value->v64 = int64_t(v);
        value->kind = VALUE_INT64;
        break;
    }
    case BUFFER_S32:
    {
        int32_t v;
        memcpy(&v, p, 4);
        value->v64 = 0;
        value->v32 = v;
        value->kind = VALUE_INT32;
        break;
    }
    case BUFFER_F64:
        memcpy(&value->val, p, 8);
        value->kind = VALUE_REAL;
        break;
    default:
        memcpy(&value->v64, p, 8);
        value->kind = VALUE_INT64;
        break;
    }
    return 0;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset)
{
    int64_t at = base == 0 ? offset : base == 1 ? int64_t(m_seek) + offset : int64_t(m_usedSize) + offset;
    if (at < 0)
        at = 0;
    if (at > m_size)
        at = m_size;
    m_seek = int32_t(at);
    return m_seek;
}

void IBuffer::WriteString(const char* text)
{
    SetStringValue(&m_scratchValue, text);
    Write(BUFFER_STRING, &m_scratchValue);
    FreeValue(&m_scratchValue);
    SetUndefined(&m_scratchValue);
}

const char* IBuffer::ReadString()
{
    if (m_seek < 0 || m_seek >= m_usedSize)
        return "";
    const char* text = reinterpret_cast<const char*>(m_pData + m_seek);
    const void* end = memchr(text, 0, size_t(m_usedSize - m_seek));
    if (end == nullptr)
    {
        // Unterminated text at the end: nothing is read rather than run past the written bytes.
        return "";
    }
    m_seek += int32_t(static_cast<const char*>(end) - text) + 1;
    return text;
}
