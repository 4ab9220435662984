/*
 * Encodes and decodes the debugger link's fields. The writer wraps each number in an RValue and
 * lets the buffer's typed Write store it at the buffer's seek position. The reader walks the
 * packet with its own offset and a flag that, once set by a failed read, stays set, so a caller
 * may read several fields and test Short once.
 */
#include "Files/Debug/Debug_Wire.h"

#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Platform/MemoryManager.h"

// Integers of every width travel as 64 bits, and the buffer type decides how many bytes are
// stored.
void DebugWriter::Int(int32_t type, int64_t v)
{
    RValue r;
    r.v64 = v;
    r.flags = 0;
    r.kind = VALUE_INT64;
    m_buffer->Write(type, &r);
}

void DebugWriter::Real(int32_t type, double v)
{
    RValue r;
    r.val = v;
    r.flags = 0;
    r.kind = VALUE_REAL;
    m_buffer->Write(type, &r);
}

void DebugWriter::U8(uint32_t v) { Int(BUFFER_U8, v & 0xFF); }
void DebugWriter::U16(uint32_t v) { Int(BUFFER_U16, v & 0xFFFF); }
void DebugWriter::U32(uint32_t v) { Int(BUFFER_U32, int64_t(v)); }
void DebugWriter::S32(int32_t v) { Int(BUFFER_S32, v); }
void DebugWriter::F32(double v) { Real(BUFFER_F32, v); }
void DebugWriter::F64(double v) { Real(BUFFER_F64, v); }
void DebugWriter::U64(uint64_t v) { Int(BUFFER_U64, int64_t(v)); }

void DebugWriter::String(const char* text)
{
    // "ab" goes out as the length 3 and the bytes a, b and NUL.
    if (text == nullptr) text = "<null>";
    const size_t n = strlen(text);
    U32(uint32_t(n + 1));
    Bytes(text, int32_t(n + 1));
}

void DebugWriter::Bytes(const void* bytes, int32_t count)
{
    if (count > 0) m_buffer->WriteRaw(bytes, 1, count);
}

int32_t DebugWriter::Tell() const
{
    return m_buffer->m_seek;
}

// Serves fields whose value is known only after what follows them is written; the offset comes
// from an earlier Tell.
void DebugWriter::PatchU32(int32_t at, uint32_t v)
{
    const int32_t end = Tell();
    m_buffer->Seek(0, at);
    U32(v);
    m_buffer->Seek(0, end);
}

uint32_t DebugReader::U8()
{
    if (m_at >= m_length)
    {
        m_short = true;
        return 0xFFFFFFFDu;
    }
    return m_bytes[m_at++];
}

uint32_t DebugReader::U32()
{
    if (m_length - m_at < 4)
    {
        m_short = true;
        // What is left is skipped, so a later read cannot pick up stray bytes as a field.
        m_at = m_length;
        return 0xFFFFFFFDu;
    }
    const uint8_t* p = m_bytes + m_at;
    m_at += 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t DebugReader::U64()
{
    if (m_length - m_at < 8)
    {
        m_short = true;
        m_at = m_length;
        return uint64_t(-3);
    }
    // The low word comes first; separate statements fix the order of the two reads.
    const uint64_t lo = U32();
    return lo | uint64_t(U32()) << 32;
}

bool DebugReader::Holds(uint64_t count, uint64_t size)
{
    // Both factors come from 32-bit words, so the product cannot overflow 64 bits.
    if (count * size <= uint64_t(Remaining())) return true;
    m_short = true;
    return false;
}

const uint8_t* DebugReader::Take(uint32_t count)
{
    if (!Holds(count, 1)) return nullptr;
    const uint8_t* p = m_bytes + m_at;
    m_at += int32_t(count);
    return p;
}

// An empty text comes back as an allocated "", so null means only that the request was cut short,
// here or earlier.
char* DebugReader::String()
{
    const uint32_t n = U32();
    if (m_short) return nullptr;
    const uint8_t* p = Take(n);
    if (p == nullptr) return nullptr;
    auto* text = static_cast<char*>(MEM_ALLOC(uint64_t(n) + 1));
    if (n > 0) memcpy(text, p, n);
    text[n] = 0;
    return text;
}
