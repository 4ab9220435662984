/*
 * Moves typed script values between RValues and a block of bytes, and copies raw runs of bytes
 * between blocks. A typed write tries a short path for reals, then aligns the seek, wraps or grows
 * the block, turns the value into at most eight staged bytes (texts are used in place) and stores
 * them; a read runs the same steps backwards. The calls share the seek, the used size and the wrap
 * phase, which stands for the laps already made so that alignment carries on across the end of a
 * wrap buffer. Peek and Poke work at an offset and leave the seek alone. Raw and block copies skip
 * alignment, and the wrapping ones run through one piecewise copier.
 */
#include "Files/Buffer/IBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Function.h"
#include "Platform/MemoryManager.h"

namespace
{
constexpr const char* kTag = "Files/Buffer/IBuffer";
constexpr int64_t kLimit = 0x7FFFFFFF;

// Doubles from 1 until the request is covered: 3 gives 4, 0 or a negative gives 1, 2000 stops at
// 1024. AlignUp's mask depends on the result being a power of two.
int32_t RoundAlignment(int32_t alignment)
{
    int32_t a = 1;
    while (a < alignment && a < 1024)
        a <<= 1;
    return a;
}

// Adds a - 1 and clears the low bits, so the pointer moves by at most a - 1 bytes. Blocks are
// allocated with the alignment added to their size, which leaves room for that shift.
uint8_t* AlignUp(uint8_t* p, int32_t alignment)
{
    const uintptr_t a = uintptr_t(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// C++ gives a remainder the sign of the dividend, so negative offsets need the correction: Mod(-3,
// 10) is -3 + 10 = 7. Needs n above 0.
int64_t Mod(int64_t v, int64_t n)
{
    const int64_t r = v % n;
    return r < 0 ? r + n : r;
}

// Only strings, arrays and owned pointers have anything to release.
inline void Release(RValue* value)
{
    const uint32_t kind = value->kind & KIND_MASK;
    if (KindNeedsFree(kind))
        FreeValue(value);
}

inline void SetReal(RValue* value, double d)
{
    Release(value);
    value->val = d;
    value->flags = 0;
    value->kind = VALUE_REAL;
}

void SetInt32(RValue* value, int32_t v)
{
    Release(value);
    value->v64 = 0;
    value->v32 = v;
    value->flags = 0;
    value->kind = VALUE_INT32;
}

void SetInt64(RValue* value, int64_t v)
{
    Release(value);
    value->v64 = v;
    value->flags = 0;
    value->kind = VALUE_INT64;
}

// Goes through a terminated copy because bytes taken from a block need not end in a zero. Lengths
// up to 255 fit the stack array with their terminator; longer ones take a temporary heap block
// that is freed at the end.
void SetText(RValue* value, const uint8_t* bytes, size_t length)
{
    char small[256];
    char* text = length < sizeof(small) ? small : static_cast<char*>(MemoryManager_Alloc(length + 1, kTag, __LINE__, false));
    memcpy(text, bytes, length);
    text[length] = 0;
    FreeValue(value);
    value->flags = 0;
    SetStringValue(value, text);
    if (text != small)
        MemoryManager_Free(text);
}

// Indexed by BufferDataType. BUFFER_STRING holds 0 here, and BUFFER_TEXT (13) lies outside the
// table, so SizeOf gives 0 for both texts.
constexpr int32_t kSizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8};
inline int32_t SizeOf(int32_t type)
{
    return type >= 1 && type <= 12 ? kSizes[type] : 0;
}

// The argument readers' truncation of a real, without the call.
inline int32_t Low32(double d)
{
    // Keeps the low 32 bits of the truncated 64-bit integer: -1.0 gives -1 and 4294967297.0 gives
    // 1. The range test comes first because converting a double that does not fit is undefined;
    // NaN fails the comparison too and gives 0.
    return std::fabs(d) < 9223372036854775808.0 ? int32_t(uint32_t(uint64_t(int64_t(d)))) : 0;
}

// The value's bytes for a fixed-size type, staged little-endian; the byte count.
__attribute__((always_inline)) inline int32_t Encode(int32_t type, RValue* value, uint8_t* out)
{
    // Reals are what scripts write nearly always: converted here as the readers would.
    if ((value->kind & KIND_MASK) == VALUE_REAL)
    {
        const double d = value->val;
        // Handles the types whose conversion is plain; the others (U16, U32, F16, BOOL, U64) leave
        // through default and use the argument readers below. A byte keeps the low 8 bits, so
        // 300.0 is stored as 44.
        switch (type)
        {
        case BUFFER_U8:
        case BUFFER_S8: out[0] = uint8_t(Low32(d)); return 1;
        case BUFFER_S16: { const uint16_t v = uint16_t(Low32(d)); memcpy(out, &v, 2); return 2; }
        case BUFFER_S32: { const int32_t v = Low32(d); memcpy(out, &v, 4); return 4; }
        case BUFFER_F32: { const float v = float(d); memcpy(out, &v, 4); return 4; }
        case BUFFER_F64: memcpy(out, &d, 8); return 8;
        default: break;
        }
    }
    switch (type)
    {
    case BUFFER_U8:
    case BUFFER_S8: out[0] = uint8_t(ArgToInt32(value, 0)); return 1;
    case BUFFER_U16: { const uint16_t v = uint16_t(ArgToUint32(value, 0)); memcpy(out, &v, 2); return 2; }
    case BUFFER_S16: { const uint16_t v = uint16_t(ArgToInt32(value, 0)); memcpy(out, &v, 2); return 2; }
    case BUFFER_U32: { const uint32_t v = ArgToUint32(value, 0); memcpy(out, &v, 4); return 4; }
    case BUFFER_S32: { const int32_t v = ArgToInt32(value, 0); memcpy(out, &v, 4); return 4; }
    case BUFFER_F16: { const uint16_t v = Buffer_FloatToHalf(float(ArgToReal(value, 0))); memcpy(out, &v, 2); return 2; }
    case BUFFER_F32: { const float v = ArgToFloat(value, 0); memcpy(out, &v, 4); return 4; }
    case BUFFER_F64: { const double v = ArgToReal(value, 0); memcpy(out, &v, 8); return 8; }
    case BUFFER_BOOL: out[0] = ArgToBool(value, 0) ? 1 : 0; return 1;
    case BUFFER_U64: { const int64_t v = ValueToInt64(value); memcpy(out, &v, 8); return 8; }
    default: return 0;
    }
}

// The input may sit at an odd address, so multi-byte values are read with memcpy. U32 becomes a
// 64-bit integer because 0xFFFFFFFF (4294967295) does not fit an int32, while both 16-bit types
// do. The setters release what the value held before.
__attribute__((always_inline)) inline void Decode(int32_t type, const uint8_t* in, RValue* value)
{
    switch (type)
    {
    case BUFFER_U8:
    case BUFFER_BOOL: SetInt32(value, in[0]); break;
    case BUFFER_S8: SetInt32(value, int8_t(in[0])); break;
    case BUFFER_U16: { uint16_t v; memcpy(&v, in, 2); SetInt32(value, v); break; }
    case BUFFER_S16: { int16_t v; memcpy(&v, in, 2); SetInt32(value, v); break; }
    case BUFFER_U32: { uint32_t v; memcpy(&v, in, 4); SetInt64(value, int64_t(v)); break; }
    case BUFFER_S32: { int32_t v; memcpy(&v, in, 4); SetInt32(value, v); break; }
    case BUFFER_F16: { uint16_t v; memcpy(&v, in, 2); SetReal(value, double(Buffer_HalfToFloat(v))); break; }
    case BUFFER_F32: { float v; memcpy(&v, in, 4); SetReal(value, double(v)); break; }
    case BUFFER_F64: { double v; memcpy(&v, in, 8); SetReal(value, v); break; }
    case BUFFER_U64: { int64_t v; memcpy(&v, in, 8); SetInt64(value, v); break; }
    default: SetReal(value, 0.0); break;
    }
}

// Copies n bytes in runs that reach neither end; a wrapping side continues at its start. Raises
// *used to each run's end. Returns the destination position after the last byte.
int64_t CopyPieces(uint8_t* dst, int64_t dstLen, int64_t d, bool dstWraps, const uint8_t* src, int64_t srcLen,
                   int64_t s, bool srcWraps, int64_t n, int32_t* used)
{
    // A copy that crosses no end is done in one run and returns d + n unreduced. Ending exactly at
    // the end of a wrapping destination therefore gives dstLen here but 0 from the loop below, and
    // callers that need a position inside the block must reduce it.
    const bool pieces = (dstWraps && d + n > dstLen) || (srcWraps && s + n > srcLen);
    if (!pieces)
    {
        if (n > 0)
            memmove(dst + d, src + s, size_t(n));
        if (used != nullptr)
            *used = int32_t(std::min(dstLen, std::max<int64_t>(*used, d + n)));
        return d + n;
    }
    while (n > 0)
    {
        // The run stops at whichever comes first: the end of the request, of the source or of the
        // destination. With a wrapping destination of 10, d = 8 and n = 5, the runs are 2 bytes at
        // 8 and 3 bytes at 0; the result is 3 and *used becomes 10.
        const int64_t piece = std::min({n, srcLen - s, dstLen - d});
        memmove(dst + d, src + s, size_t(piece));
        n -= piece;
        s += piece;
        d += piece;
        if (used != nullptr)
            *used = int32_t(std::min(dstLen, std::max<int64_t>(*used, d)));
        s %= srcLen;
        if (dstWraps)
            d %= dstLen;
        else if (d == dstLen)
            break;
    }
    return d;
}
} // namespace

int32_t Buffer_SizeOf(int32_t type)
{
    return SizeOf(type);
}

float Buffer_HalfToFloat(uint16_t half)
{
    // Moves the sign from bit 15 to bit 31. The exponent bias changes from 15 to 127, hence the +
    // 112 below: 0x3C00 has exponent 15, which becomes 127, and reads as 1.0.
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    const uint32_t e = (half >> 10) & 0x1F;
    uint32_t m = half & 0x3FF;
    uint32_t bits;
    if (e == 0x1F)
        bits = sign | 0x7F800000 | (m << 13);
    else if (e != 0)
        bits = sign | ((e + 112) << 23) | (m << 13);
    else if (m == 0)
        bits = sign;
    else
    {
        // Subnormal: normalise into a single-precision exponent.
        int32_t exp = 113;
        // Shifts until the leading one reaches the implicit bit, lowering the exponent at each
        // step. 0x0001 takes ten shifts, so exp ends at 103 and the value is 2^-24.
        while ((m & 0x400) == 0)
        {
            m <<= 1;
            --exp;
        }
        bits = sign | (uint32_t(exp) << 23) | ((m & 0x3FF) << 13);
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

uint16_t Buffer_FloatToHalf(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const uint32_t e = (bits >> 23) & 0xFF;
    const uint32_t m = bits & 0x7FFFFF;
    if (e == 255 && (m & 0x400000) != 0)
        return sign | 0x7E00;
    // Bit 12 is the highest bit the half format drops. When it is set this adds one unit of the
    // last kept bit (0x2000), which rounds a normal value's magnitude up from the halfway point.
    const uint32_t h = m + 2 * (m & 0x1000);
    uint32_t r;
    // Exponents 113 to 142 are the normal range of a half. Below it the implicit bit is made
    // explicit and shifted down, with 0 for shifts of 32 or more, which C++ leaves undefined. In
    // the normal range a rounding carry out of the mantissa raises the exponent by one: 65520 has
    // e = 142 and h = 0x801000, giving 31 * 1024 = 0x7C00, infinity.
    if (e < 113)
        r = 113 - e >= 32 ? 0 : ((h | 0x800000) >> (113 - e)) >> 13;
    else if (e <= 142)
        r = h >= 0x800000 ? (e - 111) * 1024 : ((e - 112) * 1024) | (h >> 13);
    else
        r = 0x7C00;
    return uint16_t(sign | r);
}

// Allocates the alignment on top of the size so that the data pointer can be moved up inside the
// raw block. If the allocation fails, m_size stays 0 and the range checks treat the buffer as
// empty.
IBuffer::IBuffer(int32_t size, uint32_t kind, int32_t alignment)
{
    m_scratchValue.v64 = 0;
    m_scratchValue.val = 0.0;
    m_scratchValue.flags = 0;
    m_scratchValue.kind = VALUE_REAL;
    m_type = kind;
    m_alignment = RoundAlignment(alignment);
    size = std::max(size, 0);
    m_allocatedBytes = uint32_t(size) + uint32_t(m_alignment);
    m_pRawBlock = static_cast<uint8_t*>(MemoryManager_Alloc(m_allocatedBytes, kTag, __LINE__, true));
    if (m_pRawBlock != nullptr)
    {
        m_pData = AlignUp(m_pRawBlock, m_alignment);
        m_size = size;
    }
}

// Raw and data pointers are the same here, so alignment applies to positions counted from the
// start of the memory and not to addresses. Null memory forces the size to 0.
IBuffer::IBuffer(void* memory, int32_t size, uint32_t kind, int32_t alignment, bool owns)
{
    m_scratchValue.v64 = 0;
    m_scratchValue.val = 0.0;
    m_scratchValue.flags = 0;
    m_scratchValue.kind = VALUE_REAL;
    m_type = kind;
    m_alignment = RoundAlignment(alignment);
    m_pRawBlock = static_cast<uint8_t*>(memory);
    m_pData = m_pRawBlock;
    m_size = m_pData != nullptr ? std::max(size, 0) : 0;
    m_allocatedBytes = uint32_t(m_size) + uint32_t(m_alignment);
    m_ownsMemory = owns;
}

IBuffer::IBuffer()
{
    m_scratchValue.v64 = 0;
    m_scratchValue.val = 0.0;
    m_scratchValue.flags = 0;
    m_scratchValue.kind = VALUE_REAL;
}

// Frees the raw pointer, since m_pData may have been moved up from the address the allocator
// returned.
IBuffer::~IBuffer()
{
    FreeValue(&m_scratchValue);
    if (m_ownsMemory && m_pRawBlock != nullptr)
        MemoryManager_Free(m_pRawBlock);
    m_pRawBlock = nullptr;
    m_pData = nullptr;
    m_size = 0;
    m_allocatedBytes = 0;
}

// Records one lap: the phase is the bytes of the completed laps modulo the alignment. With size 10
// and alignment 8 it runs 2, 4, 6, 0.
void IBuffer::AdvancePhase()
{
    if (m_type == BUFFER_WRAP)
        m_wrapPhase = int32_t((int64_t(m_wrapPhase) + m_size) % m_alignment);
}

// Aligns the position in the endless stream (seek + phase) and then takes the phase off again.
// With alignment 8, phase 2 and seek 1, stream position 3 goes up to 8 and the seek becomes 6. The
// result can lie at or past the end of the block, so callers check the range or wrap afterwards.
void IBuffer::AlignSeek()
{
    if (m_alignment <= 1)
        return;
    const int64_t a = m_alignment;
    const int64_t aligned = (int64_t(m_seek) + m_wrapPhase + a - 1) / a * a - m_wrapPhase;
    m_seek = int32_t(std::min(aligned, kLimit));
}

// Expects a position of 0 or more. With size 10 and alignment 8, position 16 is one turn: it
// becomes 6 and the phase gains 2, so their sum is still a multiple of 8. Both factors are reduced
// first, which keeps the product small.
bool IBuffer::WrapForward(int64_t& position)
{
    if (m_size <= 0)
        return false;
    if (position >= m_size)
    {
        const int64_t turns = position / m_size;
        position -= turns * m_size;
        m_wrapPhase = int32_t((m_wrapPhase + (turns % m_alignment) * (m_size % m_alignment)) % m_alignment);
    }
    return true;
}

// The common case of a real stored inside an unaligned, non-wrapping block; false when the full
// path must run.
static __attribute__((always_inline)) inline bool FastWrite(IBuffer& b, int32_t type, const RValue* value)
{
    // An alignment of 1 means there is nothing to align, and a kind other than wrap means there is
    // no phase to keep. The cases below return false when the value does not fit, before anything
    // is stored, so that the full path can grow the block or answer -2.
    if (b.m_alignment != 1 || b.m_type == BUFFER_WRAP || (value->kind & KIND_MASK) != VALUE_REAL || b.m_seek < 0)
        return false;
    const double d = value->val;
    const int64_t seek = b.m_seek;
    uint8_t* at = b.m_pData + seek;
    int32_t count;
    switch (type)
    {
    case BUFFER_U8:
    case BUFFER_S8:
        if (seek + 1 > b.m_size)
            return false;
        *at = uint8_t(Low32(d));
        count = 1;
        break;
    case BUFFER_S32:
    {
        if (seek + 4 > b.m_size)
            return false;
        const int32_t v = Low32(d);
        memcpy(at, &v, 4);
        count = 4;
        break;
    }
    case BUFFER_F32:
    {
        if (seek + 4 > b.m_size)
            return false;
        const float v = float(d);
        memcpy(at, &v, 4);
        count = 4;
        break;
    }
    case BUFFER_F64:
        if (seek + 8 > b.m_size)
            return false;
        memcpy(at, &d, 8);
        count = 8;
        break;
    default:
        return false;
    }
    b.m_seek = int32_t(seek + count);
    b.m_usedSize = std::max(b.m_usedSize, b.m_seek);
    return true;
}

int32_t IBuffer::Write(int32_t type, RValue* value)
{
    if (FastWrite(*this, type, value))
        return 0;
    // Moves m_seek itself, so a write refused further down still leaves the seek aligned.
    AlignSeek();
    int64_t seek = m_seek;
    if (m_type == BUFFER_WRAP)
    {
        if (!WrapForward(seek))
            return -2;
        m_seek = int32_t(seek);
    }
    // Comes before the type check: an unknown type at the end of a block that cannot grow answers
    // -2 and not -1. Only a grow buffer may start a write at or beyond its size.
    if (seek >= m_size && m_type != BUFFER_GROW)
        return -2;
    if (type < 1 || type > 13)
        return -1;
    uint8_t staged[8];
    const uint8_t* bytes = staged;
    int64_t count;
    if (type == BUFFER_STRING || type == BUFFER_TEXT)
    {
        const char* text = ArgToString(value, 0);
        bytes = reinterpret_cast<const uint8_t*>(text);
        count = int64_t(strlen(text)) + (type == BUFFER_STRING ? 1 : 0);
    }
    else
        count = Encode(type, value, staged);

    const int64_t end = seek + count;
    if (end > m_size)
    {
        if (m_type == BUFFER_GROW)
        {
            if (end > kLimit)
                return -2;
            // Doubles until the write fits, so a series of small writes does not reallocate at
            // each step. Size 10 with a write ending at 17 becomes 20; an empty block starts from
            // 4. The cap matters for sizes above half the limit.
            int64_t grown = m_size > 0 ? m_size : 4;
            while (grown < end)
                grown *= 2;
            grown = std::min(grown, kLimit);
            // Resize replaces the block, so m_pData must be read again after this call; the
            // position is kept in the local seek. An answer other than the requested size means
            // the allocation failed.
            if (Resize(int32_t(grown)) != grown)
                return -2;
        }
        else if (m_type != BUFFER_WRAP)
            return -2;
    }
    const bool byteType = type == BUFFER_U8 || type == BUFFER_S8;
    // Goes byte by byte so that a value can cross the end and each lap moves the phase. U8 and S8
    // take the other branch and may leave the seek equal to m_size; the next typed access brings
    // it back to 0 through WrapForward, which counts the lap then.
    if (m_type == BUFFER_WRAP && !byteType)
    {
        for (int64_t i = 0; i < count; ++i)
        {
            m_pData[seek++] = bytes[i];
            if (seek == m_size)
            {
                seek = 0;
                AdvancePhase();
            }
        }
    }
    else
    {
        // Fixed-size copies compile to single stores.
        switch (count)
        {
        case 1: m_pData[seek] = bytes[0]; break;
        case 2: memcpy(m_pData + seek, bytes, 2); break;
        case 4: memcpy(m_pData + seek, bytes, 4); break;
        case 8: memcpy(m_pData + seek, bytes, 8); break;
        default:
            if (count > 0)
                memcpy(m_pData + seek, bytes, size_t(count));
            break;
        }
        seek += count;
    }
    m_seek = int32_t(seek);
    m_usedSize = int32_t(std::min<int64_t>(m_size, std::max<int64_t>(m_usedSize, seek)));
    return 0;
}

// Raw append at the seek with no alignment and no wrapping: a wrap buffer answers -2 at its end
// like a fixed one. Null bytes move the seek over the range without storing anything.
int32_t IBuffer::WriteBytesAtSeek(const void* bytes, int32_t count)
{
    if (count <= 0)
        return 0;
    const int64_t end = int64_t(m_seek) + count;
    if (end > m_size)
    {
        if (m_type != BUFFER_GROW || end > kLimit)
            return -2;
        // Takes the larger of twice the size and the end of the write. From size 100, an end of
        // 110 gives 200 and an end of 290 gives 290.
        const int64_t grown = std::min(std::max(2 * int64_t(m_size), end), kLimit);
        if (Resize(int32_t(grown)) != grown)
            return -2;
    }
    if (bytes != nullptr)
        memcpy(m_pData + m_seek, bytes, size_t(count));
    m_seek = int32_t(end);
    m_usedSize = int32_t(std::min<int64_t>(m_size, std::max<int64_t>(m_usedSize, end)));
    return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* value)
{
    // Fixed-size values inside an unaligned, non-wrapping block into a value that holds nothing.
    const uint32_t held = value->kind & KIND_MASK;
    // The short path leaves out values that hold a string, array or pointer, and texts, which have
    // no fixed size. A read that does not fit drops through to the full path, which sets the
    // failure value.
    if (m_alignment == 1 && m_type != BUFFER_WRAP && held != VALUE_STRING && held != VALUE_ARRAY && held != VALUE_PTR &&
        m_seek >= 0 && type >= BUFFER_U8 && type <= BUFFER_U64 && type != BUFFER_STRING)
    {
        const int32_t count = SizeOf(type);
        if (int64_t(m_seek) + count <= m_size)
        {
            Decode(type, m_pData + m_seek, value);
            m_seek += count;
            return 0;
        }
    }
    // Releases the old content first and leaves a real 0 in place, which is what an unknown type
    // returns with. Reads outside the block replace it with -3.0.
    SetReal(value, 0.0);
    AlignSeek();
    int64_t seek = m_seek;
    if (m_type == BUFFER_WRAP)
    {
        if (!WrapForward(seek))
        {
            SetRealValue(value, -3.0);
            return -1;
        }
        m_seek = int32_t(seek);
    }
    if (seek >= m_size)
    {
        SetRealValue(value, -3.0);
        return -1;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT)
    {
        // A text ends at the first zero byte or at the end of the block, in a wrap buffer as well:
        // it does not continue at byte 0. STRING and TEXT are read alike; they differ in writing,
        // where STRING adds the terminator.
        const void* zero = memchr(m_pData + seek, 0, size_t(m_size - seek));
        const int64_t length = zero != nullptr ? static_cast<const uint8_t*>(zero) - (m_pData + seek) : m_size - seek;
        SetText(value, m_pData + seek, size_t(length));
        m_seek = int32_t(std::min(seek + length + 1, kLimit));
        return 0;
    }
    const int32_t count = SizeOf(type);
    if (count == 0)
        return -1;
    uint8_t staged[8];
    if (seek + count > m_size)
    {
        if (m_type != BUFFER_WRAP)
        {
            SetRealValue(value, -3.0);
            return -1;
        }
        for (int32_t i = 0; i < count; ++i)
        {
            staged[i] = m_pData[seek++];
            if (seek == m_size)
            {
                seek = 0;
                AdvancePhase();
            }
        }
    }
    else
    {
        switch (count)
        {
        case 1: staged[0] = m_pData[seek]; break;
        case 2: memcpy(staged, m_pData + seek, 2); break;
        case 4: memcpy(staged, m_pData + seek, 4); break;
        default: memcpy(staged, m_pData + seek, 8); break;
        }
        seek += count;
        // Mirrors Write: a U8 or S8 ending at the last byte leaves the seek at m_size, while the
        // other types return to 0 and count the lap at once. Changing one side alone would make
        // reads and writes disagree on the seek.
        if (m_type == BUFFER_WRAP && type != BUFFER_U8 && type != BUFFER_S8 && seek == m_size)
        {
            seek = 0;
            AdvancePhase();
        }
    }
    m_seek = int32_t(seek);
    Decode(type, staged, value);
    return 0;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset)
{
    switch (base)
    {
    case 0:
        // No upper clamp, so the seek may lie beyond the block. A later typed write to a grow
        // buffer extends it to reach there, with the gap zeroed by Resize.
        m_seek = std::max(0, offset);
        m_wrapPhase = 0;
        break;
    case 1:
    {
        int64_t position = int64_t(m_seek) + offset;
        if (m_type == BUFFER_WRAP)
        {
            if (m_size <= 0)
            {
                m_seek = 0;
                break;
            }
            if (position < 0)
            {
                // Rounds the laps up so that the position lands in the block: with size 10, -3
                // takes one lap and becomes 7, and -10 becomes 0.
                const int64_t turns = (-position + m_size - 1) / m_size;
                position += turns * m_size;
                // Going back one lap subtracts the size from the phase; this is the same step as a
                // non-negative addition. With size 10 and alignment 8 it is 6, so phase 2 becomes
                // (2 + 6) % 8 = 0.
                const int64_t back = (m_alignment - (m_size % m_alignment)) % m_alignment;
                m_wrapPhase = int32_t((m_wrapPhase + (turns % m_alignment) * back) % m_alignment);
            }
            WrapForward(position);
        }
        else
            position = std::clamp<int64_t>(position, 0, kLimit);
        m_seek = int32_t(position);
        break;
    }
    case 2:
        // The offset counts back from the end: 3 in a block of 10 gives 7. A negative offset gives
        // the end itself and one larger than the block gives 0.
        m_seek = m_size - std::min(m_size, std::max(0, offset));
        m_wrapPhase = 0;
        break;
    default:
        break;
    }
    return m_seek;
}

// Reads at an offset without alignment. A negative offset, an empty wrap buffer or a range past
// the end of another kind returns with the value untouched, so the caller has to set its own
// default beforehand.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* value)
{
    if (offset < 0)
        return;
    const bool texts = type == BUFFER_STRING || type == BUFFER_TEXT;
    const int32_t count = SizeOf(type);
    int64_t at = offset;
    if (m_type == BUFFER_WRAP)
    {
        if (m_size <= 0)
            return;
        at %= m_size;
    }
    else if (at > int64_t(m_size) - count)
        return;
    if (texts)
    {
        const int64_t room = m_size - at;
        const void* zero = room > 0 ? memchr(m_pData + at, 0, size_t(room)) : nullptr;
        const int64_t length = zero != nullptr ? static_cast<const uint8_t*>(zero) - (m_pData + at) : room;
        SetText(value, m_pData + at, size_t(length));
        return;
    }
    if (count == 0)
    {
        SetRealValue(value, 0.0);
        return;
    }
    uint8_t staged[8];
    // The modulo matters for wrap buffers; for other kinds the range check above has already kept
    // at + count within m_size.
    for (int32_t i = 0; i < count; ++i)
        staged[i] = m_pData[(at + i) % m_size];
    Decode(type, staged, value);
}

// Stores without growing, even in a grow buffer: outside a wrap buffer, a value that does not fit
// completely is dropped.
void IBuffer::Poke(int32_t offset, int32_t type, RValue* value)
{
    if (offset < 0 || type < 1 || type > 13)
        return;
    if (m_type == BUFFER_WRAP && m_size <= 0)
        return;
    uint8_t staged[8];
    const uint8_t* bytes = staged;
    int64_t count;
    if (type == BUFFER_STRING || type == BUFFER_TEXT)
    {
        const char* text = ArgToString(value, 0);
        bytes = reinterpret_cast<const uint8_t*>(text);
        count = int64_t(strlen(text)) + (type == BUFFER_STRING ? 1 : 0);
    }
    else
        count = Encode(type, value, staged);
    int64_t at = offset;
    if (m_type == BUFFER_WRAP)
    {
        at %= m_size;
        for (int64_t i = 0; i < count; ++i)
            m_pData[(at + i) % m_size] = bytes[i];
    }
    else
    {
        if (at > int64_t(m_size) - count)
            return;
        if (count > 0)
            memcpy(m_pData + at, bytes, size_t(count));
    }
    // The minimum covers a value that wrapped: 4 bytes at 8 in a block of 10 would give 12, and
    // the used size becomes 10.
    m_usedSize = int32_t(std::min<int64_t>(m_size, std::max<int64_t>(m_usedSize, at + count)));
}

// The new block is obtained before the old one is touched, so a failed allocation leaves the
// buffer as it was and answers the old size. Pointers into the old block are invalid after
// success.
int32_t IBuffer::Resize(int32_t newSize)
{
    if (newSize < 0)
        return m_size;
    const uint64_t bytes = uint64_t(newSize) + uint64_t(m_alignment);
    auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, kTag, __LINE__, false));
    if (block == nullptr)
        return m_size;
    uint8_t* data = AlignUp(block, m_alignment);
    const int32_t keep = std::min(m_size, newSize);
    if (keep > 0)
        memcpy(data, m_pData, size_t(keep));
    // Zeroes the added tail, so bytes between the old end and a later write read as 0.
    memset(data + keep, 0, size_t(newSize - keep));
    // Memory the buffer does not own is left to its owner. From here on the buffer has its own
    // block, which is why m_ownsMemory is set below.
    if (m_ownsMemory && m_pRawBlock != nullptr)
        MemoryManager_Free(m_pRawBlock);
    m_pRawBlock = block;
    m_pData = data;
    m_allocatedBytes = uint32_t(bytes);
    m_ownsMemory = true;
    m_size = newSize;
    // A seek at or past the new end goes back to the start, together with the phase that belongs
    // to it.
    if (m_seek >= newSize)
    {
        m_seek = 0;
        m_wrapPhase = 0;
    }
    m_usedSize = std::min(m_size, std::max(m_usedSize, m_seek));
    return newSize;
}

// Wraps the text in the scratch value and goes through the virtual Write, so the terminator is
// stored too, and a Buffer_Fast answers -4. Null counts as an empty text.
int32_t IBuffer::WriteString(const char* text)
{
    SetStringValue(&m_scratchValue, text != nullptr ? text : "");
    const int32_t r = Write(BUFFER_STRING, &m_scratchValue);
    FreeValue(&m_scratchValue);
    SetUndefined(&m_scratchValue);
    return r;
}

// The copy is taken before the scratch value is freed, because the text belongs to that value.
char* IBuffer::ReadString()
{
    char* copy = nullptr;
    if (Read(BUFFER_STRING, &m_scratchValue) == 0 && (m_scratchValue.kind & KIND_MASK) == VALUE_STRING)
    {
        const char* text = m_scratchValue.pRefString != nullptr ? m_scratchValue.pRefString->Get() : "";
        copy = StringDuplicate(text);
    }
    FreeValue(&m_scratchValue);
    SetUndefined(&m_scratchValue);
    return copy;
}

// Returns the number of bytes stored, not elements. Neither the alignment nor the wrap phase is
// used.
int32_t IBuffer::WriteRaw(const void* bytes, int32_t elementSize, int32_t elementCount)
{
    const int64_t n = int64_t(elementSize) * elementCount;
    if (bytes == nullptr || n <= 0 || n > kLimit)
        return 0;
    const auto* src = static_cast<const uint8_t*>(bytes);
    int64_t seek = std::max(m_seek, 0);
    int64_t count = n;
    if (m_type == BUFFER_WRAP)
    {
        if (m_size <= 0)
            return 0;
        seek %= m_size;
        int32_t used = m_usedSize;
        // The remainder brings a copy ending exactly at the end of the block back to 0. A source
        // longer than the block overwrites its own earlier bytes.
        seek = CopyPieces(m_pData, m_size, seek, true, src, n, 0, false, n, &used) % m_size;
        m_seek = int32_t(seek);
        m_usedSize = std::max(m_usedSize, int32_t(std::min<int64_t>(m_size, std::max<int64_t>(used, seek))));
        return int32_t(n);
    }
    // Grows to exactly the end of the data, without the doubling that Write does. Other kinds
    // store what fits: at seek 7 of 10, five bytes become three and the result is 3.
    if (m_type == BUFFER_GROW && seek + n > m_size)
    {
        if (seek + n > kLimit || Resize(int32_t(seek + n)) != seek + n)
            return 0;
    }
    if (seek >= m_size)
        return 0;
    count = std::min<int64_t>(count, m_size - seek);
    memcpy(m_pData + seek, src, size_t(count));
    m_seek = int32_t(seek + count);
    m_usedSize = std::max(m_usedSize, m_seek);
    return int32_t(count);
}

// Bounded by m_size and not by the used size. A wrap buffer delivers the full request by repeating
// the block, so 25 bytes from a block of 10 go round it two and a half times; other kinds return
// what is left.
int32_t IBuffer::ReadRaw(void* destination, int32_t elementSize, int32_t elementCount)
{
    const int64_t n = int64_t(elementSize) * elementCount;
    if (destination == nullptr || n <= 0 || n > kLimit || m_size <= 0)
        return 0;
    auto* dst = static_cast<uint8_t*>(destination);
    int64_t seek = std::max(m_seek, 0);
    if (m_type == BUFFER_WRAP)
    {
        seek %= m_size;
        for (int64_t done = 0; done < n;)
        {
            const int64_t piece = std::min(n - done, m_size - seek);
            memcpy(dst + done, m_pData + seek, size_t(piece));
            done += piece;
            seek = (seek + piece) % m_size;
        }
        m_seek = int32_t(seek);
        return int32_t(n);
    }
    if (seek >= m_size)
        return 0;
    const int64_t count = std::min<int64_t>(n, m_size - seek);
    memcpy(dst, m_pData + seek, size_t(count));
    m_seek = int32_t(seek + count);
    return int32_t(count);
}

// Leaves the destination's seek alone and raises its used size. A source inside the destination's
// own block must not be combined with growth, since Resize frees an owned block before the copy
// runs.
int32_t IBuffer::CopyMemoryIn(IBuffer* buffer, const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                              int32_t count, int32_t destinationOffset, bool grow, bool destinationWraps,
                              bool sourceWraps)
{
    if (buffer == nullptr || source == nullptr || sourceLength <= 0)
        return -1;
    int64_t n = count < 0 ? sourceLength : count;
    int64_t s = sourceOffset;
    if (sourceWraps)
        s = Mod(s, sourceLength);
    else
    {
        // An offset beyond the source is pulled back to its last byte: length 10, offset 20 and
        // count 5 copy the one byte at 9. A negative count stands for the whole source length.
        s = std::clamp<int64_t>(s, 0, sourceLength - 1);
        n = std::min<int64_t>(n, sourceLength - s);
    }
    int64_t d = destinationOffset;
    if (d < 0 && !destinationWraps)
        d = 0;
    // Growth applies to grow buffers when the copy would run past the end. In the other cases the
    // destination wraps, or the count is cut to the room left.
    if (grow && buffer->m_type == BUFFER_GROW && d >= 0 && d + n > buffer->m_size)
    {
        if (d + n > kLimit || buffer->Resize(int32_t(d + n)) != d + n)
            return -1;
    }
    else
    {
        if (buffer->m_size <= 0)
            return -1;
        if (destinationWraps)
            d = Mod(d, buffer->m_size);
        else
        {
            if (d >= buffer->m_size)
                return -1;
            n = std::min<int64_t>(n, buffer->m_size - d);
        }
    }
    const int64_t end = CopyPieces(buffer->m_pData, buffer->m_size, d, destinationWraps, source, sourceLength, s,
                                   sourceWraps, n, &buffer->m_usedSize);
    return int32_t(end);
}

// Applies the range rules of CopyMemoryIn to two bare blocks, with no growth and no used size.
// Four bytes at offset 6 of a wrapping destination of 8 put two at the end and two at the start,
// and the result is 2.
int32_t Buffer_CopyWrapped(uint8_t* destination, int32_t destinationLength, const uint8_t* source, int32_t sourceLength,
                           int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool destinationWraps,
                           bool sourceWraps)
{
    if (destination == nullptr || source == nullptr || sourceLength <= 0 || destinationLength <= 0)
        return -1;
    int64_t n = count < 0 ? sourceLength : count;
    int64_t s = sourceOffset;
    if (sourceWraps)
        s = Mod(s, sourceLength);
    else
    {
        s = std::clamp<int64_t>(s, 0, sourceLength - 1);
        n = std::min<int64_t>(n, sourceLength - s);
    }
    int64_t d = destinationOffset;
    if (destinationWraps)
        d = Mod(d, destinationLength);
    else
    {
        d = std::max<int64_t>(d, 0);
        if (d >= destinationLength)
            return -1;
        n = std::min<int64_t>(n, destinationLength - d);
    }
    return int32_t(
        CopyPieces(destination, destinationLength, d, destinationWraps, source, sourceLength, s, sourceWraps, n, nullptr));
}

// Answers -4 for a type other than U8 and -2 at the end; the block does not grow, whatever its
// kind. The converted integer keeps its low 8 bits.
int32_t Buffer_Fast::Write(int32_t type, RValue* value)
{
    if (type != BUFFER_U8)
        return -4;
    if (m_seek >= m_size)
        return -2;
    m_usedSize = std::max(m_usedSize, m_seek + 1);
    m_pData[m_seek++] = uint8_t(ArgToInt32(value, 0));
    return 0;
}

int32_t Buffer_Fast::Read(int32_t type, RValue* value)
{
    SetRealValue(value, 0.0);
    if (type != BUFFER_U8)
        return -4;
    if (m_seek >= m_size)
        return -2;
    value->val = double(m_pData[m_seek++]);
    return 0;
}

// Unlike the base class, an offset outside the block gives 0 and does not leave the value
// unchanged.
void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* value)
{
    SetRealValue(value, 0.0);
    if (type == BUFFER_U8 && offset >= 0 && offset < m_size)
        value->val = double(m_pData[offset]);
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, RValue* value)
{
    if (type == BUFFER_U8 && offset >= 0 && offset < m_size)
    {
        // The used size covers the bytes up to the one poked, even if those before it were not
        // written.
        m_usedSize = std::max(m_usedSize, offset + 1);
        m_pData[offset] = uint8_t(ArgToInt32(value, 0));
    }
}
