// Test kit: script values made in one line.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

namespace kit
{
inline RValue OfKind(uint32_t kind, int64_t payload = 0)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}
inline RValue Real(double d)
{
    RValue v = OfKind(VALUE_REAL);
    v.val = d;
    return v;
}
inline RValue Bool(double d)
{
    RValue v = Real(d);
    v.kind = VALUE_BOOL;
    return v;
}
inline RValue Int32(int32_t i)
{
    RValue v = OfKind(VALUE_INT32);
    v.v32 = i;
    return v;
}
// A string value holding its own reference; release it with Drop.
inline RValue Str(const char* text)
{
    RValue v = OfKind(VALUE_UNDEFINED);
    SetStringValue(&v, text);
    return v;
}
inline void Drop(RValue* v)
{
    if (KindHoldsReference(v->kind)) FreeValue(v);
    SetUndefined(v);
}
} // namespace kit
