// Whole-range operations of script buffers: files, copies, fills, base64, digests, zlib and
// surface pixels.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Support/Support_Digest.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"

// Decompress takes the smaller of this and kLimit, so lowering it tightens the largest output
// accepted, while raising it past 0x7FFFFFFF changes nothing. Output of exactly this many bytes
// still passes.
int64_t g_BufferDecompressLimit = 0x7FFFFFFF;

namespace
{
constexpr const char* kTag = "Files/Buffer/IBuffer";
// Buffer sizes and lengths are 32-bit signed, so sums are done in 64 bits and compared with this
// before they are narrowed.
constexpr int64_t kLimit = 0x7FFFFFFF;

// The default, a count of 0, stands for nothing to do, and it is what both range helpers give for
// a buffer without bytes.
struct Range
{
    int64_t offset = 0;
    int64_t count = 0;
};

// Over the used bytes: the offset clamped to the last used byte, the count cut to what follows.
Range UsedRange(const IBuffer& b, int32_t offset, int32_t count)
{
    Range r;
    if (b.m_usedSize <= 0 || b.m_pData == nullptr)
        return r;
    r.offset = std::clamp<int64_t>(offset, 0, b.m_usedSize - 1);
    // A negative count asks for the whole used size before the cut. With 10 used bytes, offset 12
    // and count -1, the offset becomes 9 and the count min(10, 10 - 9) = 1, so an offset past the
    // end still yields the last byte.
    r.count = std::min<int64_t>(count < 0 ? b.m_usedSize : count, b.m_usedSize - r.offset);
    return r;
}

// Over the whole block; a wrap buffer keeps the count and reads cyclically.
Range BlockRange(const IBuffer& b, int32_t offset, int32_t count)
{
    Range r;
    if (b.m_size <= 0 || b.m_pData == nullptr)
        return r;
    r.count = count < 0 ? b.m_size : count;
    if (b.m_type == BUFFER_WRAP)
    {
        // The remainder keeps the sign of the offset, hence the correction below: with size 8,
        // offset -3 gives -3 and then 5. The count is not cut here, so it may exceed the block.
        r.offset = offset % b.m_size;
        if (r.offset < 0)
            r.offset += b.m_size;
        return r;
    }
    r.offset = std::clamp<int64_t>(offset, 0, b.m_size - 1);
    r.count = std::min<int64_t>(r.count, b.m_size - r.offset);
    return r;
}

// Calls piece(bytes, length) for each contiguous run of the range, in order.
template <typename F> void ForEachPiece(const IBuffer& b, Range r, F piece)
{
    // The starting offset must lie inside the block, or a piece would have no length and the loop
    // would not end; both range helpers see to that. For a wrap buffer of 8 bytes, offset 6 and
    // count 12 give pieces of 2, 8 and 2 bytes. A range cut to the block gives one piece.
    int64_t at = r.offset;
    while (r.count > 0)
    {
        const int64_t n = std::min(r.count, int64_t(b.m_size) - at);
        piece(b.m_pData + at, n);
        r.count -= n;
        at = 0;
    }
}

// The value becomes a string that takes over text (a memory-manager block of length bytes + 0).
void AdoptText(RValue* out, char* text, int64_t length)
{
    auto* string = new RefString();
    string->m_text = text;
    string->m_size = int32_t(length);
    string->m_refCount = 0;
    AdoptStringValue(out, string);
}

bool GrowsOnCopy(const IBuffer& b)
{
    // A buffer of size 0 may grow whatever its type; otherwise a fixed buffer without a block
    // could take in no bytes at all.
    return b.m_type == BUFFER_GROW || b.m_size == 0;
}

void HexText(RValue* out, const char* format, const uint32_t* words, int count, int digits)
{
    // Each word overwrites the terminator left by the one before, so digits must equal the width
    // that format prints. The text needs count * digits + 1 characters: SHA1 uses 5 * 8 + 1 = 41
    // of the 64.
    char text[64];
    for (int i = 0; i < count; ++i)
        snprintf(text + i * digits, sizeof(text) - size_t(i * digits), format, unsigned(words[i]));
    SetStringValue(out, text);
}
} // namespace

bool IBuffer::Save(const char* name, int32_t offset, int32_t count)
{
    const Range r = UsedRange(*this, offset, count);
    // An empty range still writes a file, of length 0, and this byte gives the writer a valid
    // address to go with it.
    static const uint8_t nothing = 0;
    return LoadSave_WriteFile(name, r.count > 0 ? m_pData + r.offset : &nothing, r.count);
}

bool IBuffer::Load(const char* name, int32_t sourceOffset, int32_t sourceCount, int32_t destinationOffset)
{
    // Web addresses are refused here, before any path is built from them.
    if (name == nullptr || strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0)
        return false;
    char path[kLoadSavePathMax];
    // The save area is asked first, so a saved file hides a bundled one of the same name.
    if (LoadSave_SaveFileExists(name))
        LoadSave_SavePath(path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_BundlePath(path, name);
    else
        return false;
    // A file past the buffer limit cannot be copied in; do not read it whole first.
    if (LoadSave_FileSize(path) > kLimit)
        return false;
    int64_t size = 0;
    char* bytes = LoadSave_ReadFile(path, &size);
    if (bytes == nullptr)
        return false;
    // An empty file copies nothing and still counts as loaded, leaving the buffer as it was. The
    // size is tested again because the cast to 32 bits below depends on the length really read,
    // not on the one asked for earlier.
    if (size > 0 && size <= kLimit)
        CopyMemoryIn(this, reinterpret_cast<const uint8_t*>(bytes), int32_t(size), sourceOffset, sourceCount,
                     destinationOffset, GrowsOnCopy(*this), m_type == BUFFER_WRAP, false);
    MemoryManager_Free(bytes);
    return true;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t count)
{
    const Range r = UsedRange(*this, offset, count);
    // Each group of three bytes, the last one perhaps partial, becomes four characters: 10 bytes
    // give (10 + 2) / 3 = 4 groups and 16 characters.
    const int64_t length = (r.count + 2) / 3 * 4;
    if (length > kLimit)
    {
        SetStringValue(out, "");
        return;
    }
    char* text = static_cast<char*>(MemoryManager_Alloc(uint64_t(length) + 1, kTag, __LINE__, false));
    Base64_Encode(r.count > 0 ? m_pData + r.offset : nullptr, int32_t(r.count), text);
    AdoptText(out, text, length);
}

bool IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t count)
{
    if (text == nullptr)
        return false;
    // This length sizes the block and caps the decoder. The length really decoded, which may be
    // smaller, is what gets copied.
    const int32_t expected = Base64_DecodedLength(text);
    if (expected <= 0)
        return false;
    auto* bytes = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(expected), kTag, __LINE__, false));
    // The decoder stops at the first character outside the alphabet, so junk yields fewer bytes.
    const int32_t decoded = Base64_Decode(text, expected, bytes, false);
    // The count limits how many decoded bytes go in, and a negative one is passed on as it is. If
    // nothing was decoded the buffer stays untouched and the caller gets false.
    if (decoded > 0)
        CopyMemoryIn(this, bytes, decoded, 0, count, destinationOffset, GrowsOnCopy(*this), m_type == BUFFER_WRAP,
                     false);
    MemoryManager_Free(bytes);
    return decoded > 0;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t count)
{
    // An empty buffer of any type leaves the result as the caller had it. SHA1 and CRC32 return
    // early just for an empty wrap buffer and otherwise give the digest of no bytes.
    if (m_size <= 0)
        return;
    const Range r = BlockRange(*this, offset, count);
    MD5Context context;
    MD5_Init(&context);
    // Feeding the pieces in order gives the same digest as one contiguous run, which is how a
    // range that wraps round is hashed without a copy. The range covers the block, including bytes
    // past the used size.
    ForEachPiece(*this, r, [&](const uint8_t* p, int64_t n) { MD5_Update(&context, p, size_t(n)); });
    MD5_Final(&context);
    // Sixteen digest bytes make 32 hex digits plus the terminator, and each print overwrites the
    // terminator of the one before.
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, sizeof(text) - size_t(2 * i), "%02x", context.digest[i]);
    SetStringValue(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t count)
{
    if (m_size <= 0 && m_type == BUFFER_WRAP)
        return;
    const Range r = BlockRange(*this, offset, count);
    SHA1Context context;
    SHA1_Reset(&context);
    ForEachPiece(*this, r, [&](const uint8_t* p, int64_t n) { SHA1_Input(&context, p, size_t(n)); });
    SHA1_Result(&context);
    // The state is printed as five numbers, highest digit first, so the text does not depend on
    // the byte order of the machine.
    HexText(out, "%08x", context.state, 5, 8);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t count)
{
    if (m_size <= 0 && m_type == BUFFER_WRAP)
        return;
    const Range r = BlockRange(*this, offset, count);
    // The checksum of no bytes is the seed, and each piece carries on from the value before it. An
    // empty range therefore returns this seed.
    uint32_t crc = Crc32_Buffer(nullptr, 0);
    ForEachPiece(*this, r, [&](const uint8_t* p, int64_t n) { crc = Crc32_BufferSeed(p, int32_t(n), crc); });
    SetRealValue(out, double(crc));
}

void IBuffer::Copy(int32_t sourceOffset, int32_t count, IBuffer* destination, int32_t destinationOffset)
{
    if (destination == nullptr || m_pData == nullptr)
        return;
    // The whole block is offered as the source, not just the used bytes, and CopyMemoryIn applies
    // the offset and count. The last flag tells it that the source itself wraps.
    CopyMemoryIn(destination, m_pData, m_size, sourceOffset, count, destinationOffset, GrowsOnCopy(*destination),
                 destination->m_type == BUFFER_WRAP, m_type == BUFFER_WRAP);
}

void IBuffer::Fill(int32_t offset, int32_t count, int32_t type, RValue* value)
{
    if (m_size <= 0 || m_pData == nullptr || type < 1 || type > 13)
        return;
    // Eight bytes hold the widest numeric element. Text is not staged; element then points
    // straight at the string, which must stay alive until the walk ends.
    uint8_t staged[8];
    const uint8_t* element = staged;
    int64_t n = 0;
    switch (type)
    {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_U32:
    case BUFFER_S32:
    {
        const int32_t v = ArgToInt32(value, 0);
        n = Buffer_SizeOf(type);
        // Just the first n bytes of the integer are kept, which on a little-endian machine are the
        // low ones: 300 written as an unsigned byte is stored as 44. Signed and unsigned types of
        // one width share the same bits.
        memcpy(staged, &v, size_t(n));
        break;
    }
    case BUFFER_F16: { const uint16_t v = Buffer_FloatToHalf(float(ArgToReal(value, 0))); memcpy(staged, &v, 2); n = 2; break; }
    case BUFFER_F32: { const float v = ArgToFloat(value, 0); memcpy(staged, &v, 4); n = 4; break; }
    case BUFFER_F64: { const double v = ArgToReal(value, 0); memcpy(staged, &v, 8); n = 8; break; }
    case BUFFER_BOOL: staged[0] = ArgToBool(value, 0) ? 1 : 0; n = 1; break;
    case BUFFER_U64: { const int64_t v = ValueToInt64(value); memcpy(staged, &v, 8); n = 8; break; }
    default:
    {
        const char* text = ArgToString(value, 0);
        element = reinterpret_cast<const uint8_t*>(text);
        // BUFFER_STRING includes the terminating zero in each element; the other text type does
        // not, so its empty string is an element of 0 bytes.
        n = int64_t(strlen(text)) + (type == BUFFER_STRING ? 1 : 0);
        break;
    }
    }

    int64_t start = offset;
    int64_t total = count < 0 ? m_size : count;
    const bool wraps = m_type == BUFFER_WRAP;
    // A wrap buffer folds any start into the block and keeps the full count. Other types refuse a
    // start outside the block instead of clamping it, and cut the count to the bytes that follow.
    if (wraps)
    {
        start %= m_size;
        if (start < 0)
            start += m_size;
    }
    else
    {
        if (start < 0 || start >= m_size)
            return;
        total = std::min<int64_t>(total, m_size - start);
    }
    const int64_t end = start + total;
    // The alignment is a divisor below, so it must be at least 1.
    const int64_t a = m_alignment;

    // Positions run on past the end of a wrap buffer and are stored modulo the size.
    auto put = [&](int64_t at, const uint8_t* bytes, int64_t length) {
        while (length > 0)
        {
            // A run is split where the block ends: with size 8, writing 4 bytes at position 6
            // stores two at 6 and two at 0. Null bytes ask for zeros.
            const int64_t p = wraps ? at % m_size : at;
            const int64_t piece = std::min(length, int64_t(m_size) - p);
            if (bytes != nullptr)
            {
                memcpy(m_pData + p, bytes, size_t(piece));
                bytes += piece;
            }
            else
                memset(m_pData + p, 0, size_t(piece));
            // The used size can grow here but not shrink. A run that passes the end of the block
            // leaves it equal to the full size.
            m_usedSize = int32_t(std::max<int64_t>(m_usedSize, p + piece));
            at += piece;
            length -= piece;
        }
    };

    // A wrap range longer than the block goes round it again: only the last lap survives, so the
    // walk may skip whole element strides before it.
    const int64_t lastLap = wraps && total > m_size ? end - m_size : start;

    // A one-byte element on an unaligned buffer is a plain byte fill.
    if (n == 1 && a == 1)
    {
        // More than one lap touches each byte of the block, so one fill of the block does the
        // work.
        if (lastLap != start)
        {
            memset(m_pData, element[0], size_t(m_size));
            m_usedSize = m_size;
            return;
        }
        for (int64_t at = start; at < end;)
        {
            const int64_t p = wraps ? at % m_size : at;
            const int64_t piece = std::min(end - at, int64_t(m_size) - p);
            memset(m_pData + p, element[0], size_t(piece));
            m_usedSize = int32_t(std::max<int64_t>(m_usedSize, p + piece));
            at += piece;
        }
        return;
    }
    // An element of no bytes would never advance: the range is zeroed.
    if (n == 0)
    {
        put(lastLap, nullptr, end - lastLap);
        return;
    }
    // The stride is the element length rounded up to the alignment: 5 bytes aligned to 4 give (5 +
    // 3) / 4 * 4 = 8, that is five bytes of data and three zeros.
    const int64_t stride = (n + a - 1) / a * a;
    int64_t at = start;
    while (at < end)
    {
        const int64_t next = (at + a - 1) / a * a;
        if (at == next)
        {
            // From an element start the pattern repeats every stride.
            if (at + stride <= lastLap)
                at += (lastLap - at) / stride * stride;
            // An element that does not fit whole is not cut; the rest of the range is zeroed. With
            // 4-byte elements, a start of 0 and 10 bytes to fill, the elements go to 0 and 4, and
            // bytes 8 and 9 become zero.
            if (at + n > end)
            {
                put(at, nullptr, end - at);
                break;
            }
            put(at, element, n);
            at += n;
            continue;
        }
        // Padding is written as zeros, not skipped, and this also covers an unaligned start: from
        // 2 with alignment 4, bytes 2 and 3 are cleared and the first element lands on 4.
        const int64_t gapEnd = std::min(next, end);
        put(at, nullptr, gapEnd - at);
        at = gapEnd;
    }
}

void IBuffer::GetSurface(int32_t surface)
{
    if (!SurfaceExists(surface))
        return;
    const int64_t w = GetSurfaceWidth(surface);
    const int64_t h = GetSurfaceHeight(surface);
    if (w <= 0 || h <= 0 || w * h * 4 > kLimit)
        return;
    uint8_t* pixels = Graphics_ReadSurfacePixels(GetBackendTexture(GetSurfaceTexture(surface)), 0, 0, int(w), int(h));
    if (pixels == nullptr)
        return;
    const int64_t row = w * 4;
    // Rows go in one after another at the seek position, which the caller must set first. The
    // first row that is not accepted ends the copy, and the rows already written stay.
    for (int64_t y = 0; y < h; ++y)
        if (WriteBytesAtSeek(pixels + y * row, int32_t(row)) != 0)
            break;
    MemoryManager_Free(pixels);
}

void IBuffer::SetSurface(int32_t surface, int32_t offset)
{
    if (offset < 0 || m_pData == nullptr || !SurfaceExists(surface))
        return;
    const int64_t w = GetSurfaceWidth(surface);
    const int64_t h = GetSurfaceHeight(surface);
    // The whole surface must fit between the offset and the end of the block, at four bytes a
    // pixel: 256 x 256 needs 262144 bytes. A wrap buffer is not read round its end here.
    if (w <= 0 || h <= 0 || int64_t(offset) + w * h * 4 > m_size)
        return;
    Graphics_WriteTexturePixels(m_pData + offset, GetBackendTexture(GetSurfaceTexture(surface)), 0, 0, int(w), int(h));
}

uint8_t* IBuffer::Compress(int32_t offset, int32_t count, int32_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    const Range r = UsedRange(*this, offset, count);
    if (r.count <= 0)
        return nullptr;
    // compressBound gives the worst case, so the block cannot prove too small. compress then
    // replaces length with the real size, and the block is cut down to that. The caller owns the
    // result and releases it with MemoryManager_Free.
    uLongf length = compressBound(uLong(r.count));
    auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(length, kTag, __LINE__, false));
    if (compress(block, &length, m_pData + r.offset, uLong(r.count)) != Z_OK || length > uLongf(kLimit))
    {
        MemoryManager_Free(block);
        return nullptr;
    }
    block = static_cast<uint8_t*>(MemoryManager_ReAlloc(block, length, kTag, __LINE__));
    if (outLength != nullptr)
        *outLength = int32_t(length);
    return block;
}

uint8_t* IBuffer::Decompress(int32_t* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (m_pData == nullptr || m_usedSize <= 0)
        return nullptr;
    z_stream stream;
    // Null allocator fields make zlib use its own allocation functions, and they must be set
    // before inflateInit.
    memset(&stream, 0, sizeof stream);
    const int started = inflateInit(&stream);
    if (started != Z_OK)
    {
        ReleaseLog("inflateInit failed with error:%d\n", started);
        return nullptr;
    }
    // One byte past the limit is room enough to tell that the output does not fit.
    const int64_t limit = std::min<int64_t>(g_BufferDecompressLimit, kLimit);
    // Room starts at twice the input but at least 8192 bytes: 10000 used bytes give 20000, and 100
    // give 8192.
    int64_t capacity = std::min<int64_t>(std::max<int64_t>(8192, 2 * int64_t(m_usedSize)), limit + 1);
    auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(capacity), kTag, __LINE__, false));
    stream.next_in = m_pData;
    stream.avail_in = uInt(m_usedSize);
    stream.next_out = block;
    stream.avail_out = uInt(capacity);
    int result = Z_OK;
    for (;;)
    {
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK)
            break;
        // Output room left means inflate wants more input. For a truncated stream the next call
        // makes no progress and returns an error, so the loop still ends.
        if (stream.avail_out != 0)
            continue;
        // The block is full here, so total_out equals capacity. Past this test capacity is at most
        // limit, and the doubled size, even when cut to limit + 1, is larger than before.
        if (int64_t(stream.total_out) > limit)
        {
            result = Z_BUF_ERROR;
            stream.msg = const_cast<char*>("output larger than a buffer");
            break;
        }
        // Doubling keeps a large output linear; the block may be larger than the length. Only the
        // bytes written are carried over: nothing needs the rest cleared.
        const int64_t grown = std::min(capacity * 2, limit + 1);
        auto* larger = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(grown), kTag, __LINE__, false));
        memcpy(larger, block, size_t(capacity));
        MemoryManager_Free(block);
        block = larger;
        stream.next_out = block + capacity;
        stream.avail_out = uInt(grown - capacity);
        capacity = grown;
    }
    // The stream may end in the same call that fills the extra byte, which the test inside the
    // loop does not see.
    if (result == Z_STREAM_END && int64_t(stream.total_out) > limit)
    {
        result = Z_BUF_ERROR;
        stream.msg = const_cast<char*>("output larger than a buffer");
    }
    if (result != Z_STREAM_END)
    {
        ReleaseLog("inflate failed with error:%d %s\n", result, stream.msg != nullptr ? stream.msg : "");
        inflateEnd(&stream);
        MemoryManager_Free(block);
        return nullptr;
    }
    if (outLength != nullptr)
        *outLength = int32_t(stream.total_out);
    inflateEnd(&stream);
    return block;
}
