/*
 * Keeps a growable byte area with one position that reads and writes share, and layers typed
 * values, strings, hex text, file transfer and zlib compression on it. Writes pass through Grow
 * and WriteBlock, which advance the position, so a stream that was just filled must be rewound
 * before it is read. The size counts allocated bytes as well as written ones, because growth
 * enlarges it directly. A read-only stream is a view into memory it does not own, which it neither
 * frees nor reallocates.
 */
#include "Files/Support/Support_Stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "Files/Base/Common.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace
{
const char* const kSite = "Files/Support/Support_Stream.cpp";
// Both the size of the output buffer on the stack and the most input handed to zlib in one step.
constexpr uint32_t kZChunk = 16384;
// The initialisers only compare the major digit, so this older text suits every zlib 1.x.
const char* const kZlibVersion = "1.2.3";

voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    // Widening before the multiplication keeps the product from wrapping in zlib's 32-bit counts.
    return MemoryManager_Alloc(static_cast<uint64_t>(items) * size, kSite, 706, true);
}

void ZFree(voidpf, voidpf p)
{
    MemoryManager_Free(p);
}

uint64_t BytesLeft(const CStream* s)
{
    // The position may lie beyond the size after a Seek, where a plain unsigned subtraction would
    // wrap to a huge count.
    return s->m_Position < s->m_Size ? s->m_Size - s->m_Position : 0;
}
} // namespace

// The initial size counts as content straight away, with the position at 0. If the allocation
// fails the stream is simply empty.
CStream::CStream(int64_t initialSize) : m_ReadOnly(false), m_Size(0), m_Position(0), m_pData(nullptr)
{
    if (initialSize > 0)
    {
        m_pData =
            static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<uint64_t>(initialSize), kSite, 41, true));
        if (m_pData != nullptr) m_Size = static_cast<uint64_t>(initialSize);
    }
}

CStream::~CStream()
{
    // A view's memory belongs to another stream, so only an owned area is freed.
    if (!m_ReadOnly && m_pData != nullptr) MemoryManager_Free(m_pData);
    m_pData = nullptr;
    m_Size = 0;
}

void CStream::Delete(CStream* stream)
{
    delete stream;
}

void CStream::Attach(void* data, uint64_t size)
{
    // Attaching the area already held must not free it, since the same pointer is stored again
    // just below. From here on the stream owns the data and will free it through the memory
    // manager.
    if (!m_ReadOnly && m_pData != nullptr && m_pData != data) MemoryManager_Free(m_pData);
    m_pData = static_cast<uint8_t*>(data);
    m_Size = (data != nullptr) ? size : 0;
    m_Position = 0;
    m_ReadOnly = false;
}

// Origins 0, 1 and 2 count from the start, the current position and the end; another origin moves
// nothing. Going past the end is allowed: reads there find nothing, and a later write grows the
// area and leaves zeros in the gap.
int64_t CStream::Seek(int64_t offset, int origin)
{
    int64_t base;
    switch (origin)
    {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<int64_t>(m_Position);
        break;
    case 2:
        base = static_cast<int64_t>(m_Size);
        break;
    default:
        return static_cast<int64_t>(m_Position);
    }
    // A position before the start would wrap to a huge one.
    int64_t target = base + offset;
    m_Position = target < 0 ? 0 : static_cast<uint64_t>(target);
    return static_cast<int64_t>(m_Position);
}

// Makes room for the needed bytes at the position without moving it. With size 100, position 90
// and 20 needed, only 10 remain, so the size becomes max(200, 110) = 200 and bytes 100 to 199 are
// zeroed. Doubling keeps a run of small writes from reallocating each time.
bool CStream::Grow(uint64_t needed)
{
    if (m_Position <= m_Size && m_Size - m_Position >= needed) return true;
    // A view cannot grow because its area is not its own, and the second test stops position plus
    // needed from wrapping.
    if (m_ReadOnly || needed > UINT64_MAX - m_Position) return false;
    uint64_t newSize = std::max(m_Size * 2, m_Position + needed);
    auto* grown = static_cast<uint8_t*>(MemoryManager_ReAlloc(m_pData, newSize, kSite, __LINE__));
    if (grown == nullptr) return false;
    // Readers rely on the grown tail being zero (decompressed streams are read to their size).
    memset(grown + m_Size, 0, newSize - m_Size);
    m_pData = grown;
    m_Size = newSize;
    return true;
}

int64_t CStream::Reserve(int64_t n)
{
    if (n < 1 || !Grow(static_cast<uint64_t>(n))) return 0;
    return n;
}

// Writes everything or nothing, returning n or 0. The source must not lie inside this stream's own
// area, because growing may move that area before the copy.
int64_t CStream::WriteBlock(const void* source, int64_t n)
{
    if (n < 1 || source == nullptr || !Grow(static_cast<uint64_t>(n))) return 0;
    memcpy(m_pData + m_Position, source, static_cast<size_t>(n));
    m_Position += static_cast<uint64_t>(n);
    return n;
}

int64_t CStream::ReadBlock(void* destination, int64_t n)
{
    uint64_t left = BytesLeft(this);
    if (destination == nullptr || n < 1 || left == 0) return 0;
    uint64_t take = std::min(static_cast<uint64_t>(n), left);
    memcpy(destination, m_pData + m_Position, take);
    m_Position += take;
    return static_cast<int64_t>(take);
}

// A count of 0 means the whole source from its first byte, whatever its position, and is copied
// even when borrow is set. Other counts start at the source's position. Copying a stream onto
// itself is refused, as growth could move the bytes being read.
int64_t CStream::CopyFrom(CStream* destination, CStream* source, int64_t n, bool borrow)
{
    if (destination == nullptr || source == nullptr || destination == source || n < 0) return 0;
    if (n == 0)
    {
        int64_t written = destination->WriteBlock(source->m_pData, static_cast<int64_t>(source->m_Size));
        source->m_Position = source->m_Size;
        return written;
    }
    // Never hand out more than the source holds, copied or viewed.
    uint64_t take = std::min(static_cast<uint64_t>(n), BytesLeft(source));
    if (!borrow)
    {
        int64_t written =
            destination->WriteBlock(source->m_pData + source->m_Position, static_cast<int64_t>(take));
        // Advancing by what was written leaves the source where it was when the destination could
        // not grow.
        source->m_Position += static_cast<uint64_t>(written);
        return written;
    }
    if (!destination->m_ReadOnly && destination->m_pData != nullptr) MemoryManager_Free(destination->m_pData);
    // The view points straight into the source's area, so that area must neither move nor be freed
    // while the view is in use. The view's position starts at its end, and a reader has to rewind
    // it first.
    destination->m_pData = take > 0 ? source->m_pData + source->m_Position : nullptr;
    destination->m_Size = take;
    destination->m_Position = take;
    destination->m_ReadOnly = true;
    source->m_Position += take;
    return static_cast<int64_t>(take);
}

bool CStream::ReadFixed(void* out, uint64_t n)
{
    uint64_t left = BytesLeft(this);
    if (left < n)
    {
        // A value cut short by the end of the area reads as 0 and consumes the tail, so that
        // loops reading to the end still finish; a read at the end does not move.
        memset(out, 0, n);
        if (left > 0) m_Position = m_Size;
        return false;
    }
    memcpy(out, m_pData + m_Position, n);
    m_Position += n;
    return true;
}

void CStream::WriteInt(int32_t value)
{
    WriteBlock(&value, sizeof value);
}

int32_t CStream::ReadInt()
{
    // Needs no initial value, since ReadFixed fills it on failure too. The bytes are taken in the
    // machine's own order, as WriteInt stored them.
    int32_t v;
    ReadFixed(&v, sizeof v);
    return v;
}

void CStream::WriteInt64(int64_t value)
{
    WriteBlock(&value, sizeof value);
}

int64_t CStream::ReadInt64()
{
    int64_t v;
    ReadFixed(&v, sizeof v);
    return v;
}

void CStream::WriteDouble(double value)
{
    WriteBlock(&value, sizeof value);
}

double CStream::ReadDouble()
{
    double v;
    ReadFixed(&v, sizeof v);
    return v;
}

void CStream::WriteBool(bool value)
{
    // A boolean takes four bytes, matching ReadBool, which treats a nonzero value in them as true.
    uint8_t bytes[4] = {static_cast<uint8_t>(value ? 1 : 0), 0, 0, 0};
    WriteBlock(bytes, 4);
}

bool CStream::ReadBool()
{
    uint32_t v;
    ReadFixed(&v, sizeof v);
    return v != 0;
}

void CStream::WriteString(const char* text)
{
    uint32_t len = (text != nullptr) ? static_cast<uint32_t>(strlen(text)) : 0;
    WriteInt(static_cast<int32_t>(len));
    if (len > 0) WriteBlock(text, len);
}

// Returns memory the caller must free. A stored length of 0 gives null, whereas a read at the end
// gives a one-byte allocation, so callers meet both forms.
char* CStream::ReadString()
{
    if (m_Position >= m_Size) return static_cast<char*>(MemoryManager_Alloc(1, kSite, __LINE__, true));
    auto len = static_cast<uint32_t>(ReadInt());
    if (len == 0) return nullptr;
    // The stored length is not trusted: only the bytes actually present are taken.
    uint64_t take = std::min<uint64_t>(len, BytesLeft(this));
    // The extra byte is for the terminator, which is not written here: the text ends properly only
    // if the allocation arrives zeroed.
    auto* text = static_cast<char*>(MemoryManager_Alloc(take + 1, kSite, __LINE__, true));
    if (text == nullptr) return nullptr;
    if (take > 0) memcpy(text, m_pData + m_Position, take);
    m_Position += take;
    return text;
}

void CStream::ReadString(char** out)
{
    *out = ReadString();
}

CStream* CStream::ReadStream()
{
    auto n = static_cast<uint32_t>(ReadInt());
    auto* stream = new CStream(0);
    CopyFrom(stream, this, n, false);
    // The copy left the position behind the last byte, so it is rewound for the caller, who owns
    // the new stream.
    stream->m_Position = 0;
    return stream;
}

// Steps over a length-prefixed block and returns the new position, stopping at the end if the
// length is too large. From position 8 with a stored length of 12, it moves to 12 and then to 24.
uint64_t CStream::SkipBlock()
{
    auto n = static_cast<uint32_t>(ReadInt());
    m_Position += std::min<uint64_t>(n, BytesLeft(this));
    return m_Position;
}

char HexDigitChar(int nibble)
{
    // The mask lets ToHex pass a whole byte for the low digit: 0x3A gives 'A'.
    return "0123456789ABCDEF"[nibble & 15];
}

int HexDigitValue(int digit)
{
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return 0;
}

bool IsHexDigit(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Converts only the bytes before the position, so a stream just rewound yields null. At position 3
// of 10 the text has 6 digits.
void CStream::ToHex(char** out) const
{
    *out = nullptr;
    uint64_t n = std::min(m_Position, m_Size);
    if (n < 1) return;
    auto* text = static_cast<char*>(MemoryManager_Alloc(2 * n + 1, kSite, 1076, true));
    if (text == nullptr) return;
    for (uint64_t i = 0; i < n; ++i)
    {
        text[2 * i] = HexDigitChar(m_pData[i] >> 4);
        text[2 * i + 1] = HexDigitChar(m_pData[i]);
    }
    *out = text;
}

void CStream::FromHex(const char* text)
{
    if (text == nullptr || text[0] == '\0') return;
    uint64_t pairs = 0;
    // Stops at the first pair that is not two hex digits, so "1F3x" gives the single byte 0x1F.
    // The terminator is no hex digit, and the short-circuit keeps the second test from reading
    // beyond it.
    while (IsHexDigit(text[2 * pairs]) && IsHexDigit(text[2 * pairs + 1]))
        ++pairs;
    if (m_ReadOnly)
    {
        // A view never reallocates its owner's area: it gets one of its own.
        m_pData = nullptr;
        m_ReadOnly = false;
    }
    if (pairs == 0)
    {
        MemoryManager_Free(m_pData);
        m_pData = nullptr;
    }
    else
    {
        auto* area = static_cast<uint8_t*>(MemoryManager_ReAlloc(m_pData, pairs, kSite, 1120));
        if (area == nullptr) return;
        m_pData = area;
        for (uint64_t i = 0; i < pairs; ++i)
            m_pData[i] =
                static_cast<uint8_t>((HexDigitValue(text[2 * i]) << 4) | HexDigitValue(text[2 * i + 1]));
    }
    m_Size = pairs;
    m_Position = 0;
}

void CStream::LoadFile(const char* name, int skip)
{
    if (!m_ReadOnly && m_pData != nullptr) MemoryManager_Free(m_pData);
    m_pData = nullptr;
    m_Size = 0;
    m_Position = 0;
    m_ReadOnly = false;

    int64_t fileSize = 0;
    char* file = nullptr;
    // A save file takes precedence over a bundled file of the same name. If neither exists the
    // stream stays empty, its former contents already gone.
    if (LoadSave_SaveFileExists(name))
        file = LoadSave_ReadSaveFile(name, &fileSize);
    else if (LoadSave_BundleFileExists(name))
        file = LoadSave_ReadBundleFile(name, &fileSize);
    if (file == nullptr) return;
    // Clamping makes a skip beyond the end load nothing: skipping 5 bytes of a 3-byte file leaves
    // size 0.
    int64_t from = std::clamp<int64_t>(skip, 0, fileSize);
    uint64_t size = static_cast<uint64_t>(fileSize - from);
    if (size > 0)
    {
        m_pData = static_cast<uint8_t*>(MemoryManager_Alloc(size, kSite, 237, true));
        if (m_pData != nullptr)
        {
            memcpy(m_pData, file + from, size);
            m_Size = size;
        }
    }
    MemoryManager_Free(file);
}

bool CStream::SaveFile(const char* path) const
{
    if (m_pData == nullptr || path == nullptr) return false;
    // Written beside the target and renamed over it, so a failed write keeps the old file.
    size_t n = strlen(path);
    auto* temp = static_cast<char*>(MemoryManager_Alloc(n + 8, kSite, __LINE__, true));
    snprintf(temp, n + 8, "%s.tmp~", path);
    bool ok = false;
    if (FILE* f = fopen(temp, "wb"))
    {
        ok = fwrite(m_pData, 1, m_Size, f) == m_Size;
        // Buffered data may fail to reach the disk only at closing, so the close result counts
        // before the rename.
        ok = (fclose(f) == 0) && ok;
        ok = ok && rename(temp, path) == 0;
        if (!ok) remove(temp);
    }
    MemoryManager_Free(temp);
    return ok;
}

int CStream::Deflate(CStream* source, CStream* destination, int level)
{
    z_stream strm;
    memset(&strm, 0, sizeof strm);
    strm.zalloc = ZAlloc;
    strm.zfree = ZFree;
    int ret = deflateInit_(&strm, level, kZlibVersion, static_cast<int>(sizeof(z_stream)));
    if (ret != Z_OK) return ret;
    uint8_t out[kZChunk];
    int flush;
    do
    {
        uint64_t left = BytesLeft(source);
        auto take = static_cast<uInt>(std::min<uint64_t>(left, kZChunk));
        strm.next_in = take > 0 ? source->m_pData + source->m_Position : nullptr;
        strm.avail_in = take;
        source->m_Position += take;
        // The last piece must carry Z_FINISH for zlib to end its stream. For 40000 bytes the
        // pieces are 16384, 16384 and 7232, and only the third finishes. An empty source finishes
        // at once.
        flush = (left <= kZChunk) ? Z_FINISH : Z_NO_FLUSH;
        do
        {
            strm.next_out = out;
            strm.avail_out = kZChunk;
            deflate(&strm, flush);
            int64_t have = kZChunk - strm.avail_out;
            if (have > 0 && destination->WriteBlock(out, have) != have)
            {
                deflateEnd(&strm);
                // A destination that cannot grow ends the run, after zlib's state is released.
                return -1;
            }
        } while (strm.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&strm);
    return Z_OK;
}

int CStream::Inflate(CStream* source, CStream* destination)
{
    z_stream strm;
    memset(&strm, 0, sizeof strm);
    strm.zalloc = ZAlloc;
    strm.zfree = ZFree;
    int ret = inflateInit_(&strm, kZlibVersion, static_cast<int>(sizeof(z_stream)));
    if (ret != Z_OK) return ret;
    uint8_t out[kZChunk];
    do
    {
        uint64_t left = BytesLeft(source);
        // Input that runs out before the end marker leaves ret short of Z_STREAM_END, so truncated
        // or empty data is reported as Z_DATA_ERROR below. Output already written stays in the
        // destination.
        if (left == 0) break;
        auto take = static_cast<uInt>(std::min<uint64_t>(left, kZChunk));
        strm.next_in = source->m_pData + source->m_Position;
        strm.avail_in = take;
        source->m_Position += take;
        do
        {
            strm.next_out = out;
            strm.avail_out = kZChunk;
            ret = inflate(&strm, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
            if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
            {
                inflateEnd(&strm);
                return ret == Z_STREAM_ERROR ? Z_DATA_ERROR : ret;
            }
            int64_t have = kZChunk - strm.avail_out;
            if (have > 0 && destination->WriteBlock(out, have) != have)
            {
                inflateEnd(&strm);
                return -1;
            }
        } while (strm.avail_out == 0 && ret != Z_STREAM_END);
        // Bytes after the end of the zlib stream stay unread.
        source->m_Position -= strm.avail_in;
    } while (ret != Z_STREAM_END);
    inflateEnd(&strm);
    return ret == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

void ZCompressStream(CStream* destination, CStream* source)
{
    // Compression covers the source from its first byte, then its position is put back so the
    // caller sees no movement.
    uint64_t saved = source->m_Position;
    source->m_Position = 0;
    CStream scratch(0);
    CStream::Deflate(source, &scratch, Z_DEFAULT_COMPRESSION);
    source->m_Position = saved;
    destination->WriteInt(static_cast<int32_t>(scratch.GetSize()));
    scratch.m_Position = 0;
    // The size check matters because CopyFrom would take a count of 0 as a request for everything.
    if (scratch.GetSize() > 0) CStream::CopyFrom(destination, &scratch, scratch.GetSize(), false);
}

CStream* ZDecompressStream(CStream* source)
{
    auto length = static_cast<uint32_t>(source->ReadInt());
    CStream view(0);
    // Borrowing confines Inflate to this block without copying the compressed bytes, while the
    // source moves past them.
    CStream::CopyFrom(&view, source, length, true);
    ReleaseLog("ZDecompressStream %d\n", static_cast<int>(length));
    view.m_Position = 0;
    auto* result = new CStream(0);
    if (CStream::Inflate(&view, result) != Z_OK)
    {
        CStream::Delete(result);
        return nullptr;
    }
    ReleaseLog("Done ZDecompressStream\n");
    result->m_Position = 0;
    return result;
}
