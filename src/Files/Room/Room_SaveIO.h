// Typed writes and checked reads of the saved-game records (instances, rooms, the game block).
#pragma once

#include <cstdint>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Value.h"

namespace SaveIO
{
inline void PutNumber(IBuffer* b, int32_t type, double d)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_REAL;
    v.val = d;
    b->Write(type, &v);
}
inline void PutS32(IBuffer* b, int32_t n) { PutNumber(b, BUFFER_S32, double(n)); }
inline void PutU32(IBuffer* b, uint32_t n) { PutNumber(b, BUFFER_U32, double(n)); }
inline void PutF32(IBuffer* b, float f) { PutNumber(b, BUFFER_F32, double(f)); }
inline void PutF64(IBuffer* b, double d) { PutNumber(b, BUFFER_F64, d); }
inline void PutBool(IBuffer* b, bool on) { PutS32(b, on ? 1 : 0); }
void PutText(IBuffer* b, const char* text);

// Reads typed values; once one is missing every later read gives 0 and ok stays false.
struct Reader
{
    IBuffer* b;
    bool ok = true;
    double Number(int32_t type);
    int32_t S32() { return int32_t(Number(BUFFER_S32)); }
    uint32_t U32() { return uint32_t(Number(BUFFER_U32)); }
    float F32() { return float(Number(BUFFER_F32)); }
    double F64() { return Number(BUFFER_F64); }
    bool Bool() { return S32() != 0; }
    // A new memory-manager copy of the text (the caller frees it), or null once the data ran out.
    char* Text();
    // Skips a text; false once the data ran out.
    bool SkipText();
    int64_t Left() const;
    // A count of records of at least minBytes each: refused (ok false, 0) when negative or when
    // that many cannot fit in what is left.
    int32_t Count(int64_t minBytes);
};
} // namespace SaveIO
