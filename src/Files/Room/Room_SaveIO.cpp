/*
 * Carries typed values between a buffer and the save code by way of RValue. The Reader's ok flag
 * is sticky: the first failed read clears it, and later reads give 0 or null without touching the
 * buffer. Callers can therefore read a run of fields and test ok once at the end.
 */
#include "Files/Room/Room_SaveIO.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace SaveIO
{
void PutText(IBuffer* b, const char* text)
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNSET;
    InitStringValue(&v, text != nullptr ? text : "");
    b->Write(BUFFER_STRING, &v);
    FreeValue(&v);
}

double Reader::Number(int32_t type)
{
    if (!ok) return 0.0;
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_REAL;
    double d = 0.0;
    if (b->Read(type, &v) != 0)
        ok = false;
    else
        switch (v.kind & KIND_MASK)
        {
        case VALUE_REAL: d = v.val; break;
        case VALUE_INT32: d = double(v.v32); break;
        case VALUE_INT64: d = double(v.v64); break;
        case VALUE_BOOL: d = v.val; break;
        default: ok = false; break;
        }
    FreeValue(&v);
    return ok ? d : 0.0;
}

char* Reader::Text()
{
    if (!ok) return nullptr;
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_REAL;
    char* text = nullptr;
    if (b->Read(BUFFER_STRING, &v) != 0 || (v.kind & KIND_MASK) != VALUE_STRING)
        ok = false;
    else
    {
        const char* s = v.pRefString != nullptr ? v.pRefString->Get() : "";
        const size_t n = strlen(s);
        text = static_cast<char*>(MEM_ALLOC(n + 1));
        memcpy(text, s, n + 1);
    }
    // Freed only after the copy, because s points into the string that v holds.
    FreeValue(&v);
    return text;
}

bool Reader::SkipText()
{
    char* t = Text();
    if (t != nullptr) MEM_FREE(t);
    return ok;
}

int64_t Reader::Left() const
{
    const int64_t left = int64_t(b->m_size) - int64_t(b->m_seek);
    return left > 0 ? left : 0;
}

int32_t Reader::Count(int64_t minBytes)
{
    const int32_t n = S32();
    if (!ok) return 0;
    // The product is 64-bit, so a huge count cannot wrap and pass. With 1000 bytes left, 20
    // records of 56 bytes (1120) are refused.
    if (n < 0 || int64_t(n) * minBytes > Left())
    {
        ok = false;
        return 0;
    }
    return n;
}
} // namespace SaveIO
