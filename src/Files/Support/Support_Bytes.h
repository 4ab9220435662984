// Little-endian words of the game data image, read from any alignment, and the bounds test of a
// range inside an image. The engine runs on little-endian machines only, so a copy is a read.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t ReadU16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

inline uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline int32_t ReadI32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline int64_t ReadI64(const uint8_t* p)
{
    int64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline float ReadF32(const uint8_t* p)
{
    float v;
    memcpy(&v, p, 4);
    return v;
}

// A stored float as a whole number: out-of-range values saturate and NaN reads 0, since a plain
// conversion of either is undefined.
inline int32_t ReadF32AsI32(const uint8_t* p)
{
    const float v = ReadF32(p);
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// Whether count bytes from offset lie inside the image [base, end).
inline bool Inside(const uint8_t* base, const uint8_t* end, uint64_t offset, uint64_t count)
{
    const uint64_t size = uint64_t(end - base);
    return offset <= size && count <= size - offset;
}
