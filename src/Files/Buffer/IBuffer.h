// Script buffers: a block of bytes with a seek through which typed values are written and read.
// stand-in: a growing little-endian buffer with the typed operations the saved-game encoding uses
// (u32, s32, f64, string, u64); the buffer issue brings the real kinds, alignment and built-ins.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

enum BufferDataType : int32_t
{
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

class IBuffer
{
  public:
    explicit IBuffer(int32_t size);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // 0, -1 unknown type, -2 no room.
    int32_t Write(int32_t type, RValue* value);
    // 0; -1 for an unknown type (value real 0) or past the written bytes (value -3.0).
    int32_t Read(int32_t type, RValue* value);
    // base 0 start, 1 relative, 2 end.
    int32_t Seek(int32_t base, int32_t offset);
    void WriteString(const char* text);
    // The text at the seek (inside the buffer), moving past its terminator; "" past the end.
    const char* ReadString();

    uint8_t* m_pData = nullptr;
    int32_t m_size = 0;
    int32_t m_seek = 0;
    int32_t m_usedSize = 0;
    RValue m_scratchValue;

  private:
    bool Reserve(int64_t bytes);
};
