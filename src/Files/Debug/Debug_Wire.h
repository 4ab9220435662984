// The debugger link's field encodings: replies are written field by field into the connection's
// reply buffer; requests are read from the packet's own bytes, never past them.
#pragma once

#include <cstdint>

class IBuffer;

constexpr uint32_t DEBUG_REPLY_HEADER_SIZE = 12;

// Writes reply fields through the buffer's typed Write, little-endian.
class DebugWriter
{
  public:
    explicit DebugWriter(IBuffer* buffer) : m_buffer(buffer) {}
    void U8(uint32_t v);
    void U16(uint32_t v);
    void U32(uint32_t v);
    void S32(int32_t v);
    void F32(double v);
    void F64(double v);
    void U64(uint64_t v);
    // A counted text: u32 length + 1, the bytes and a NUL; a missing text is "<null>".
    void String(const char* text);
    void Bytes(const void* bytes, int32_t count);
    int32_t Tell() const;
    // Overwrites the u32 at the offset and comes back to where the writer stood.
    void PatchU32(int32_t at, uint32_t v);
    IBuffer* Buffer() const { return m_buffer; }

  private:
    void Int(int32_t type, int64_t v);
    void Real(int32_t type, double v);
    IBuffer* m_buffer;
};

// Reads request fields from the packet bytes. A read past the end gives the buffer's -3 and marks
// the request as cut short; counts and lengths are checked against what is left before use.
class DebugReader
{
  public:
    DebugReader(const uint8_t* bytes, int32_t length) : m_bytes(bytes), m_length(length > 0 ? length : 0) {}
    uint32_t U8();
    uint32_t U32();
    int32_t S32() { return int32_t(U32()); }
    uint64_t U64();
    // Whether count elements of the given size are still left; false also marks the request cut short.
    bool Holds(uint64_t count, uint64_t size);
    // A counted text as the tool sent it, with one more NUL; null (and cut short) when its length
    // runs past the packet. The caller frees it with MEM_FREE.
    char* String();
    const uint8_t* Take(uint32_t count);
    int32_t Remaining() const { return m_length - m_at; }
    int32_t Position() const { return m_at; }
    bool Short() const { return m_short; }

  private:
    const uint8_t* m_bytes;
    int32_t m_length;
    int32_t m_at = 0;
    bool m_short = false;
};

// The free functions under their engine names.
inline void Debug_WriteString(DebugWriter& w, const char* text)
{
    w.String(text);
}
inline char* Debug_ReadString(DebugReader& r)
{
    return r.String();
}
