// Script buffers: a block of bytes with a seek through which typed values are written and read.
// The kind decides what happens at the end of the block: fixed refuses, grow reallocates, wrap
// continues at byte 0.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

enum BufferType : uint32_t
{
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VBUFFER = 4,
};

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

// The most bytes Decompress hands out: the buffer size limit; tests lower it.
extern int64_t g_BufferDecompressLimit;

// Bytes of a stored value by data type; 0 for texts and unknown codes.
int32_t Buffer_SizeOf(int32_t type);
// IEEE 754 binary16 conversions; writing rounds half away from zero.
float Buffer_HalfToFloat(uint16_t half);
uint16_t Buffer_FloatToHalf(float value);

class IBuffer
{
  public:
    // Alignment is rounded up to a power of two in [1, 1024].
    explicit IBuffer(int32_t size, uint32_t kind = BUFFER_GROW, int32_t alignment = 1);
    // Over the caller's memory (not realigned); freed with the buffer only when owns is set.
    IBuffer(void* memory, int32_t size, uint32_t kind, int32_t alignment, bool owns);
    // The empty grow buffer a loader fills by copying in.
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // 0, -1 unknown type, -2 no room.
    virtual int32_t Write(int32_t type, RValue* value);
    // 0, -2 no room.
    virtual int32_t WriteBytesAtSeek(const void* bytes, int32_t count);
    // 0; -1 for an unknown type (value real 0) or outside the block (value -3.0).
    virtual int32_t Read(int32_t type, RValue* value);
    // base 0 start, 1 relative, 2 end; returns the new seek.
    virtual int32_t Seek(int32_t base, int32_t offset);
    virtual void Peek(int32_t offset, int32_t type, RValue* value);
    virtual void Poke(int32_t offset, int32_t type, RValue* value);
    // The range over the used bytes written as a whole file in the save area; false when not written.
    virtual bool Save(const char* name, int32_t offset, int32_t count);
    // The file (save area first, then the bundle) copied in; false when it cannot be read.
    virtual bool Load(const char* name, int32_t sourceOffset, int32_t sourceCount, int32_t destinationOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t count);
    // False when the text decodes to nothing.
    virtual bool Base64Decode(const char* text, int32_t destinationOffset, int32_t count);
    virtual void MD5(RValue* out, int32_t offset, int32_t count);
    virtual void SHA1(RValue* out, int32_t offset, int32_t count);
    virtual void CRC32(RValue* out, int32_t offset, int32_t count);
    // The new size; a negative or over-limit size changes nothing and answers the old size.
    virtual int32_t Resize(int32_t newSize);
    virtual void Copy(int32_t sourceOffset, int32_t count, IBuffer* destination, int32_t destinationOffset);
    virtual void Fill(int32_t offset, int32_t count, int32_t type, RValue* value);
    // The surface's RGBA pixels written at the seek, row by row.
    virtual void GetSurface(int32_t surface);
    // width x height RGBA pixels from the offset written into the surface.
    virtual void SetSurface(int32_t surface, int32_t offset);
    // A zlib stream of the range over the used bytes (the caller frees it), or null.
    virtual uint8_t* Compress(int32_t offset, int32_t count, int32_t* outLength);
    // The used bytes inflated (the caller frees the block), or null; output over
    // g_BufferDecompressLimit bytes fails.
    virtual uint8_t* Decompress(int32_t* outLength);

    int32_t WriteString(const char* text);
    // A new copy of the text at the seek (the caller frees it), or null.
    char* ReadString();
    int32_t WriteRaw(const void* bytes, int32_t elementSize, int32_t elementCount);
    int32_t ReadRaw(void* destination, int32_t elementSize, int32_t elementCount);

    // The copy routine behind loads, decodes and buffer-to-buffer copies; the destination position
    // after the last byte, or -1.
    static int32_t CopyMemoryIn(IBuffer* buffer, const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                                int32_t count, int32_t destinationOffset, bool grow, bool destinationWraps,
                                bool sourceWraps);

    uint8_t* m_pRawBlock = nullptr;
    uint32_t m_allocatedBytes = 0;
    uint8_t* m_pData = nullptr;
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    uint32_t m_type = BUFFER_GROW;
    int32_t m_seek = 0;
    int32_t m_usedSize = 0;
    int32_t m_wrapPhase = 0;
    RValue m_scratchValue;
    bool m_ownsMemory = true;
    int32_t m_userCount = 0;

  protected:
    void AlignSeek();
    // Brings a position into [0, size) by whole sizes, moving the phase; false for an empty block.
    bool WrapForward(int64_t& position);
    void AdvancePhase();
};

class Buffer_Standard : public IBuffer
{
  public:
    using IBuffer::IBuffer;
};

// Unsigned bytes only, no alignment.
class Buffer_Fast : public IBuffer
{
  public:
    using IBuffer::IBuffer;
    int32_t Write(int32_t type, RValue* value) override;
    int32_t Read(int32_t type, RValue* value) override;
    void Peek(int32_t offset, int32_t type, RValue* value) override;
    void Poke(int32_t offset, int32_t type, RValue* value) override;
};
