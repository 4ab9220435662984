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

// Whether count bytes from offset lie inside the image [base, end).
inline bool Inside(const uint8_t* base, const uint8_t* end, uint64_t offset, uint64_t count)
{
    const uint64_t size = uint64_t(end - base);
    return offset <= size && count <= size - offset;
}
