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

// ---- Operand items ----
//
// The one reading of a stack item that the operators, the comparison and their fast forms
// share: what sort of item the type nibble and (for a variable item) its kind word as it stands
// make of it, its payload, and the bytes it takes. A variable's Boolean counts as a real; a typed
// Boolean is a sort of its own. The readers own none of the item's references.
enum ItemSort : uint8_t
{
    IS_REAL,
    IS_FLOAT,
    IS_INT32,
    IS_INT64,
    IS_BOOL, // a typed Boolean item
    IS_STRING,
    IS_ARRAY,
    IS_PTR,
    IS_OBJECT,
    IS_UNDEFINED,
    IS_OTHER, // a variable of any other kind
    IS_NONE,  // a type with no item: nothing consumed
};

// The payload of an item, as every reader of items keeps it.
struct OperandPayload
{
    union
    {
        double d;
        float f;
        int32_t i;
        int64_t l;
        RefString* s;
    };
};

struct OperandItem : OperandPayload
{
    ItemSort sort;
    bool variable;
    uint32_t size;
};

template <uint32_t T> inline OperandItem ReadItemOf(const uint8_t* item)
{
    OperandItem o;
    o.l = 0;
    o.variable = T == VMT_VARIABLE;
    if constexpr (T == VMT_DOUBLE)
    {
        o.d = Load<double>(item);
        o.sort = IS_REAL;
        o.size = 8;
    }
    else if constexpr (T == VMT_FLOAT)
    {
        o.f = Load<float>(item);
        o.sort = IS_FLOAT;
        o.size = 4;
    }
    else if constexpr (T == VMT_INT || T == VMT_BOOL)
    {
        o.i = Load<int32_t>(item);
        o.sort = T == VMT_INT ? IS_INT32 : IS_BOOL;
        o.size = 4;
    }
    else if constexpr (T == VMT_LONG)
    {
        o.l = Load<int64_t>(item);
        o.sort = IS_INT64;
        o.size = 8;
    }
    else if constexpr (T == VMT_STRING)
    {
        o.s = Load<RefString*>(item);
        o.sort = IS_STRING;
        o.size = 8;
    }
    else if constexpr (T == VMT_VARIABLE)
    {
        o.size = 16;
        switch (KindAt(item))
        {
        case VALUE_REAL:
        case VALUE_BOOL:
            o.d = Load<double>(item);
            o.sort = IS_REAL;
            break;
        case VALUE_INT32:
            o.i = Load<int32_t>(item);
            o.sort = IS_INT32;
            break;
        case VALUE_INT64:
            o.l = Load<int64_t>(item);
            o.sort = IS_INT64;
            break;
        case VALUE_STRING:
            o.s = Load<RefString*>(item);
            o.sort = IS_STRING;
            break;
        case VALUE_ARRAY:
            o.l = Load<int64_t>(item);
            o.sort = IS_ARRAY;
            break;
        case VALUE_PTR:
            o.l = Load<int64_t>(item);
            o.sort = IS_PTR;
            break;
        case VALUE_OBJECT:
            o.l = Load<int64_t>(item);
            o.sort = IS_OBJECT;
            break;
        case VALUE_UNDEFINED:
            o.l = Load<int64_t>(item);
            o.sort = IS_UNDEFINED;
            break;
        default:
            o.sort = IS_OTHER;
            break;
        }
    }
    else
    {
        o.sort = IS_NONE;
        o.size = 0;
    }
    return o;
}

inline OperandItem ReadItem(uint32_t type, const uint8_t* item)
{
    switch (type)
    {
    case VMT_DOUBLE:
        return ReadItemOf<VMT_DOUBLE>(item);
    case VMT_FLOAT:
        return ReadItemOf<VMT_FLOAT>(item);
    case VMT_INT:
        return ReadItemOf<VMT_INT>(item);
    case VMT_LONG:
        return ReadItemOf<VMT_LONG>(item);
    case VMT_BOOL:
        return ReadItemOf<VMT_BOOL>(item);
    case VMT_STRING:
        return ReadItemOf<VMT_STRING>(item);
    case VMT_VARIABLE:
        return ReadItemOf<VMT_VARIABLE>(item);
    default:
        return ReadItemOf<VMT_UNDEFINED>(item); // no item
    }
}

// ---- Operands of the fast forms pre-decoding picks ----
//
// A number operand of a fast form: a real or a 32-bit integer item. Anything else is not
// fetched, and the fast form hands the whole instruction to its general handler, which starts
// afresh.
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
    static_assert(T == VMT_DOUBLE || T == VMT_INT || T == VMT_VARIABLE, "the fast forms take int, double and variable items");
    const OperandItem o = ReadItemOf<T>(item);
    if (o.sort == IS_REAL)
    {
        n.d = o.d;
        n.isInt = false;
        return true;
    }
    if (o.sort == IS_INT32)
    {
        n.i = o.i;
        n.isInt = true;
        return true;
    }
    return false;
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
