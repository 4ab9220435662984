// Pieces the arithmetic and comparison instructions share: reports, string parses that report,
// whole-value operands of the conversion modes and the items the instructions leave.
#pragma once

#include <cstring>

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Opcodes.h"

namespace vm
{
inline void Fatal(VMExec* exec, const char* text)
{
    ReportFatalError(exec, "%s", text);
}

inline RValue LoadValue(const uint8_t* at)
{
    RValue v;
    memcpy(&v, at, sizeof v);
    return v;
}

inline const char* TextOf(const RefString* s)
{
    return s != nullptr ? s->Get() : "";
}

// A text that is no number of the kind named ("float", "int64", "bool").
inline void ReportNotConverted(const char* text, const char* kindName)
{
    ReportScriptError("unable to convert string \"%s\" to %s", text, kindName);
}

// The text parsed; one that does not parse is reported and counts as 0 once the report returns.
template <class T, bool (*Parse)(const RefString*, T*)>
inline T ParseOr0(const RefString* s, const char* kindName)
{
    T value = T();
    if (!Parse(s, &value))
    {
        ReportNotConverted(TextOf(s), kindName);
        value = T();
    }
    return value;
}
inline double ParseRealOr0(const RefString* s)
{
    return ParseOr0<double, ParseReal>(s, "float");
}
inline int64_t ParseInt64Or0(const RefString* s)
{
    return ParseOr0<int64_t, ParseInt64>(s, "int64");
}
inline bool ParseBoolOr0(const RefString* s)
{
    return ParseOr0<bool, ParseBool>(s, "bool");
}

// What a missing variable reads as.
inline void SetUnset(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}
inline bool IsUnset(const RValue* v)
{
    return (v->kind & KIND_MASK) == VALUE_UNSET;
}

// Pops right (the top item), then left, as whole values; an unset one is missing. Returns the
// end of both.
inline uint8_t* PopTwoValues(uint32_t w, uint8_t* sp, RValue* left, RValue* right)
{
    SetUnset(right);
    *left = *right;
    uint8_t* at = VM_PopAsValue(right, VMI_T1(w), sp);
    return VM_PopAsValue(left, VMI_T2(w), at);
}

// The number of a real or Boolean value; 0 for any other kind.
inline double RealOrZero(const RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    return kind == VALUE_REAL || kind == VALUE_BOOL ? v->val : 0.0;
}

inline int32_t ToNumber(RValue* out, RValue* in)
{
    return StringToNumber(out, in, 0);
}

// Converts the value and releases it. A failed conversion is reported and reads as 0; false when
// the instruction ends without a result (an exception is on its way).
template <class Convert>
inline bool ConvertToReal(RValue* value, Convert convert, const char* failed, double* out)
{
    RValue number;
    SetUndefined(&number);
    const int32_t status = convert(&number, value);
    FreeValue(value);
    if (status == CONVERSION_FAILED)
        ReportPlainError(failed);
    else if (status != CONVERSION_DONE)
        return false;
    *out = RealOrZero(&number);
    FreeValue(&number);
    return true;
}

// ---- Operands of the fast forms pre-decoding picks ----
//
// A number operand as the typed semantics of both the operators and the comparison class it: a
// real (typed double, or a variable holding a real or Boolean) or a 32-bit integer (typed int,
// or a variable holding one). Anything else is not fetched, and the fast form hands the whole
// instruction to its general handler, which starts afresh.
struct FastNumber
{
    union
    {
        double d;
        int32_t i;
    };
    bool isInt;

    double Real() const { return isInt ? double(i) : d; }
};

template <uint32_t T> constexpr uint32_t FastSize = T == VMT_VARIABLE ? 16u : T == VMT_DOUBLE ? 8u : 4u;

template <uint32_t T> inline bool FetchFastNumber(const uint8_t* item, FastNumber& n)
{
    if constexpr (T == VMT_DOUBLE)
    {
        n.d = Load<double>(item);
        n.isInt = false;
        return true;
    }
    else if constexpr (T == VMT_INT)
    {
        n.i = Load<int32_t>(item);
        n.isInt = true;
        return true;
    }
    else
    {
        static_assert(T == VMT_VARIABLE, "the fast forms take int, double and variable items");
        // The kind word as it stands, as the general handlers switch on it.
        const uint32_t kind = KindAt(item);
        if (kind == VALUE_REAL || kind == VALUE_BOOL)
        {
            n.d = Load<double>(item);
            n.isInt = false;
            return true;
        }
        if (kind == VALUE_INT32)
        {
            n.i = Load<int32_t>(item);
            n.isInt = true;
            return true;
        }
        return false;
    }
}

// Both operands of a binary fast form: right on top, left below it.
template <uint32_t T1, uint32_t T2> inline bool FetchFastPair(const uint8_t* sp, FastNumber& left, FastNumber& right)
{
    return FetchFastNumber<T1>(sp, right) && FetchFastNumber<T2>(sp + FastSize<T1>, left);
}

// The results that end where the operands ended; each returns the new stack pointer.
inline uint8_t* PushReal(uint8_t* end, double value)
{
    StoreValue(end - 16, RealBits(value), 0, VALUE_REAL);
    return end - 16;
}
inline uint8_t* PushBool(uint8_t* end, bool value)
{
    Store<int32_t>(end - 4, value ? 1 : 0);
    return end - 4;
}
} // namespace vm
