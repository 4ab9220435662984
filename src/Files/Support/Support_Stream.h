// Growable in-memory byte stream: typed little-endian values, hexadecimal text and zlib.
#pragma once

#include <cstdint>

class CStream
{
  public:
    bool m_ReadOnly;     // the area is borrowed from another stream: never freed or grown here
    uint64_t m_Size;     // bytes in the area; also the limit for reads
    uint64_t m_Position; // where the next read or write happens
    uint8_t* m_pData;    // null when the size is 0

    explicit CStream(int64_t initialSize = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    static void Delete(CStream* stream);

    void Attach(void* data, uint64_t size);
    uint8_t* GetData() const { return m_pData; }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_Size); }
    uint64_t GetPosition() const { return m_Position; }
    void SetPosition(uint64_t position) { m_Position = position; }
    int64_t Seek(int64_t offset, int origin);
    int64_t Reserve(int64_t n);

    int64_t WriteBlock(const void* source, int64_t n);
    int64_t ReadBlock(void* destination, int64_t n);
    static int64_t CopyFrom(CStream* destination, CStream* source, int64_t n, bool borrow);

    void WriteInt(int32_t value);
    int32_t ReadInt();
    void WriteInt64(int64_t value);
    int64_t ReadInt64();
    void WriteDouble(double value);
    double ReadDouble();
    void WriteBool(bool value);
    bool ReadBool();

    void WriteString(const char* text);
    char* ReadString();
    void ReadString(char** out);
    CStream* ReadStream();
    uint64_t SkipBlock();

    // Caller frees *out with MemoryManager_Free; null when nothing was written.
    void ToHex(char** out) const;
    void FromHex(const char* text);

    void LoadFile(const char* name, int skip);
    bool SaveFile(const char* path) const;

    static int Deflate(CStream* source, CStream* destination, int level);
    static int Inflate(CStream* source, CStream* destination);

  private:
    bool Grow(uint64_t needed);
    bool ReadFixed(void* out, uint64_t n);
};

void ZCompressStream(CStream* destination, CStream* source);
CStream* ZDecompressStream(CStream* source);

char HexDigitChar(int nibble);
int HexDigitValue(int digit);
bool IsHexDigit(int c);
