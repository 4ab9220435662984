/*
 * Converts script values between kinds and compares them, in two families with different rules.
 * The JS_ functions follow JavaScript's style: objects are reduced to primitives by calling their
 * valueOf and toString, and a status tells the caller whether that failed or raised an exception.
 * The ValueTo functions serve the engine's own code: they return a plain C++ value, report a
 * script error for kinds they cannot read and then return zero, null or false. Both rest on
 * StringToNumber, which despite its name takes other kinds as well. ValueToString prints nested
 * arrays and structs into a growing buffer, with a sorted visited set that stops it on cycles.
 */
#include "Files/Code/Code_Conversion.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>
#include <utf8proc.h>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_NumberText.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/MemoryManager.h"

namespace
{
// Powers of two are exact as doubles, so range checks against them have no rounding error.
constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo63 = 9223372036854775808.0;

// Made once, on the first call, and kept for the life of the process.
locale_t CLocale()
{
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_locale;
}

// The C library's formatting in the "C" locale, whatever the process locale is.
int FormatC(char* buffer, size_t size, const char* format, double value)
{
    // uselocale changes the calling thread only; the previous locale must be put back before
    // returning.
    locale_t previous = uselocale(CLocale());
    const int n = snprintf(buffer, size, format, value);
    uselocale(previous);
    return n;
}

// Drops the bits outside KIND_MASK, so switches and comparisons see the bare kind.
uint32_t Kind(const RValue* v) { return v->kind & KIND_MASK; }

// For a value that already has valid content: a held reference is freed before the payload is
// overwritten. An uninitialized RValue must go through MakeUnset first.
void MakeReal(RValue* v, double d)
{
    if (KindHoldsReference(v->kind))
        FreeValue(v);
    v->val = d;
    v->flags = 0;
    v->kind = VALUE_REAL;
}

// Frees nothing, so it fits fresh locals only; Release is the form for a value that may hold a
// reference.
void MakeUnset(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

// Leaves the value unset, so releasing it a second time does nothing.
void Release(RValue* v)
{
    if (KindHoldsReference(v->kind))
        FreeValue(v);
    MakeUnset(v);
}

// Truncation toward zero into a signed 64-bit integer; NaN and out of range give INT64_MIN, as
// the hardware conversion does.
int64_t TruncToInt64(double d)
{
    // Written as a negation so that NaN, which fails both comparisons, takes this branch. 2^63 is
    // excluded because the largest int64 is one below it, while -2^63 fits exactly.
    if (!(d >= -kTwo63 && d < kTwo63))
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t TruncToInt32(double d)
{
    // The lower bound is one further out because truncation moves toward zero: -2147483648.5
    // becomes -2147483648 and still fits. At the top, 2147483647.9 becomes 2147483647.
    if (!(d > -kTwo31 - 1.0 && d < kTwo31))
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Never reports: kinds that are no number read as NaN, which callers then treat as "no value".
double NumberOf(const RValue* v)
{
    switch (Kind(v))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_INT32:
        return double(v->v32);
    case VALUE_INT64:
        return double(v->v64);
    default:
        return NAN;
    }
}

const char* TextOf(const RValue* v)
{
    return v->pRefString != nullptr ? v->pRefString->Get() : "";
}

// ---- Blanks of the number grammar ----

bool IsBlank(uint32_t c)
{
    // The common blanks are answered before the Unicode table is asked.
    if ((c >= 9 && c <= 13) || c == 32 || c == 160 || c == 0x2028)
        return true;
    // Codes past the last Unicode code point are not looked up.
    if (c < 161 || c > 0x10FFFF)
        return false;
    // The range test relies on the order of utf8proc's categories: from space separators through
    // line and paragraph separators, control, format and surrogate to private use. A byte order
    // mark, being a format character, is thus skipped as a blank.
    const utf8proc_category_t category = utf8proc_category(utf8proc_int32_t(c));
    return category == UTF8PROC_CATEGORY_MC || (category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_CO);
}

const char* SkipBlanks(const char* p)
{
    while (*p != 0)
    {
        // Decodes on a copy of the pointer, so p still stands on the first non-blank character
        // when the loop ends.
        const char* next = p;
        const uint32_t c = Utf8Decode(&next);
        if (!IsBlank(c))
            break;
        p = next;
    }
    return p;
}

// -1 for anything else, the closing zero byte included, which is what ends the digit loop in
// TextToNumber.
int32_t HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole text must be one number with optional blanks around it: " 12 " gives 12, "12a" gives
// NaN, and empty or blank text gives 0. The text must outlive the first line, which frees what out
// held.
void TextToNumber(RValue* out, const char* text, int32_t allowInt64)
{
    MakeReal(out, 0.0);
    if (text == nullptr || *text == 0)
        return;
    const char* p = SkipBlanks(text);
    if (*p == 0)
        return;
    const char* end = p;
    bool read = false;
    double number = NAN;
    // Handled before the decimal branch because strtod would also accept a hexadecimal prefix, but
    // would yield only a double.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        const char* q = p + 2;
        uint64_t acc = 0;
        // Each digit shifts in four bits: 1F gives 1, then 31. Beyond 16 digits the top ones fall
        // out, so the value is kept modulo 2^64.
        while (HexDigit(*q) >= 0)
            acc = (acc << 4) | uint64_t(HexDigit(*q++));
        // A bare 0x has no digits and is not a number.
        if (q == p + 2)
            return MakeReal(out, NAN);
        const char* rest = SkipBlanks(q);
        if (*rest != 0)
            return MakeReal(out, NAN);
        const int64_t value = int64_t(acc);
        // Results in the int32 range become a real unless allowInt64 is set; larger ones stay
        // int64 either way. 0x1F gives real 31, while 0x80000000 is 2147483648 and gives an int64.
        // Sixteen F digits are -1 as a signed value, hence real -1.
        if (value >= INT32_MIN && value <= INT32_MAX && allowInt64 == 0)
            return MakeReal(out, double(value));
        // out already is a real from the first line, so no reference is lost here and the flags
        // are 0.
        out->v64 = value;
        out->kind = VALUE_INT64;
        return;
    }
    // The three spellings are case-sensitive; end moves past the word so that the check for
    // trailing text applies to them as well.
    if (strncmp(p, "+Infinity", 9) == 0)
    {
        number = INFINITY;
        end = p + 9;
        read = true;
    }
    else if (strncmp(p, "-Infinity", 9) == 0)
    {
        number = -INFINITY;
        end = p + 9;
        read = true;
    }
    else if (strncmp(p, "Infinity", 8) == 0)
    {
        number = INFINITY;
        end = p + 8;
        read = true;
    }
    else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9'))
    {
        // Only text that opens with a sign, a point or a digit comes here, so an unsigned "nan" or
        // "inf" is not read as a number.
        char* stop = nullptr;
        number = String_ToDouble(p, &stop);
        // Text such as a lone "+" leaves stop at the start: nothing was read, and the result is
        // NaN.
        read = stop != p;
        end = stop;
    }
    if (!read || *SkipBlanks(end) != 0)
        number = NAN;
    MakeReal(out, number);
}

// Takes over the primitive and releases it on every outcome; out must be a different value.
int32_t ToNumberAgain(RValue* out, RValue* primitive)
{
    const int32_t status = StringToNumber(out, primitive, 0);
    Release(primitive);
    return status;
}
} // namespace

// The decimal separator is a point whatever the process locale is. On text without a leading
// number, *end equals text, which is how callers detect failure.
double String_ToDouble(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

// ---- Language runtime ----

bool JS_ToBoolean(const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_REAL:
        // Zero of either sign and NaN are false.
        return !(value->val == 0.0 || std::isnan(value->val));
    case VALUE_INT32:
        return value->v32 != 0;
    case VALUE_INT64:
        return value->v64 != 0;
    case VALUE_STRING:
        // Any non-empty text is true, "0" and "false" included; ValueToBool reads the text
        // instead.
        return *TextOf(value) != 0;
    case VALUE_OBJECT:
        return true;
    case VALUE_BOOL:
        return value->val != 0.0;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return false;
    default:
        ReportScriptError("unhandled type (%d) for JS_ToBoolean", int(Kind(value)));
        return false;
    }
}

bool IsScriptRef(const ZVObjectBase* object) { return object != nullptr && object->m_kind == OBJECT_KIND_METHOD; }

// Primitives and unset values are quietly not callable; only kinds that are neither these nor
// objects are reported.
bool JS_IsCallable(const RValue* value)
{
    const uint32_t kind = Kind(value);
    if (IsPrimitiveKind(kind) || kind == VALUE_UNSET)
        return false;
    if (kind == VALUE_OBJECT)
        return IsScriptRef(value->pObj);
    ReportScriptError("unhandled type for JS_IsCallable %d", int(kind));
    return false;
}

// Writes a number to out, which may be the same value as in. A status other than CONVERSION_DONE
// comes only from an object and leaves out as it was.
int32_t StringToNumber(RValue* out, const RValue* in, int32_t allowInt64)
{
    switch (Kind(in))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        MakeReal(out, in->val);
        return CONVERSION_DONE;
    case VALUE_INT32:
        MakeReal(out, double(in->v32));
        return CONVERSION_DONE;
    case VALUE_INT64:
        // Integers beyond 2^53 may be rounded here; allowInt64 only matters for text.
        MakeReal(out, double(in->v64));
        return CONVERSION_DONE;
    case VALUE_NULL:
    case VALUE_UNDEFINED:
        MakeReal(out, 0.0);
        return CONVERSION_DONE;
    case VALUE_STRING:
    {
        // Hold the text while out (which may be in) is rewritten.
        RefString* string = in->pRefString;
        if (string != nullptr)
            ++string->m_refCount;
        TextToNumber(out, string != nullptr ? string->m_text : nullptr, allowInt64);
        if (string != nullptr)
            string->Release();
        return CONVERSION_DONE;
    }
    case VALUE_OBJECT:
    {
        ZVObjectBase* object = in->pObj;
        // An instance stands for its id, and none of its script methods is called.
        if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE)
        {
            MakeReal(out, double(static_cast<CInstance*>(object)->m_id));
            return CONVERSION_DONE;
        }
        RValue primitive;
        MakeUnset(&primitive);
        // Hint 0 is the real kind, so valueOf is tried before toString.
        const int32_t status = JS_Object_DefaultValue(object, &primitive, 0);
        if (status != CONVERSION_DONE)
        {
            Release(&primitive);
            return status;
        }
        return ToNumberAgain(out, &primitive);
    }
    // Other kinds leave out untouched and still count as done, so callers must start out with the
    // value they want in that case. ConvertedNumber starts it unset, ObjectAsNumber at real 0.
    default:
        return CONVERSION_DONE;
    }
}

// Primitives are copied as they are; only objects take the hint.
int32_t F_JS_ToPrimitive(RValue* out, const RValue* in, int32_t hint)
{
    const uint32_t kind = Kind(in);
    if (IsPrimitiveKind(kind))
    {
        AssignValue(out, in);
        return CONVERSION_DONE;
    }
    if (kind == VALUE_OBJECT)
        return JS_Object_DefaultValue(in->pObj, out, hint);
    ReportScriptError("unhandled type for F_JS_ToPrimitive (%d)", int(kind));
    return CONVERSION_FAILED;
}

// Reduces an object to a primitive by calling its valueOf and toString in the order the hint asks
// for, and taking the first primitive result. out is written on success only, so the caller may
// reuse it after a failure.
int32_t JS_Object_DefaultValue(ZVObjectBase* object, RValue* out, int32_t hint)
{
    bool numberHint;
    // Numeric hints put valueOf first and a string hint toString. Any other hint does the same as
    // a numeric one, except that objects of class "Date" prefer text.
    if (hint == VALUE_REAL || hint == VALUE_INT32 || hint == VALUE_INT64)
        numberHint = true;
    else if (hint == VALUE_STRING)
        numberHint = false;
    else
        numberHint = !(object != nullptr && object->m_className != nullptr && strcmp(object->m_className, "Date") == 0);
    if (object == nullptr)
        return CONVERSION_FAILED;
    const char* tries[2] = {numberHint ? "valueOf" : "toString", numberHint ? "toString" : "valueOf"};
    for (const char* name : tries)
    {
        RValue property;
        SetUndefined(&property);
        JS_Get(object, &property, name);
        const uint32_t kind = Kind(&property);
        // Unset holds no reference, so there is nothing to release before going on to the other
        // name.
        if (kind == VALUE_UNSET)
            continue;
        if (kind == VALUE_OBJECT && IsScriptRef(property.pObj))
        {
            RValue result;
            SetUndefined(&result);
            // The object is passed as the context of its own method, with no arguments.
            const int32_t status = JS_Call(object, object, &result, property.pObj, 0, nullptr);
            Release(&property);
            // An exception ends the conversion at once. Trying the second method would run more
            // script after a raise.
            if (status == CONVERSION_EXCEPTION)
            {
                Release(&result);
                return CONVERSION_EXCEPTION;
            }
            // A method that returns another object has not answered; the next name is tried.
            if (IsPrimitiveKind(result.kind))
            {
                AssignValue(out, &result);
                Release(&result);
                return CONVERSION_DONE;
            }
            Release(&result);
            continue;
        }
        if (!IsPrimitiveKind(kind) && kind != VALUE_OBJECT)
            ReportScriptError("unhandled type for JS_IsCallable %d", int(kind));
        Release(&property);
    }
    // Both names are used up, or neither was callable.
    return CONVERSION_FAILED;
}

int32_t JS_ToString(RValue* out, const RValue* in)
{
    switch (Kind(in))
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    {
        // All numeric kinds pass through a double, so they share one text form and very large
        // int64 values may be rounded.
        const double d = NumberOf(in);
        // NaN must be tested first, as it equals nothing. Negative zero compares equal to 0.0 and
        // therefore gives "0" without a sign.
        if (std::isnan(d))
            SetStringValue(out, "NaN");
        else if (d == INFINITY)
            SetStringValue(out, "Infinity");
        else if (d == -INFINITY)
            SetStringValue(out, "-Infinity");
        else if (d == 0.0)
            SetStringValue(out, "0");
        else
        {
            char buffer[256];
            // If the text cannot be made, the result is an empty string and not the buffer's
            // leftover bytes.
            if (NumberToText(buffer, &d, 0, sizeof buffer) == nullptr)
                buffer[0] = 0;
            SetStringValue(out, buffer);
        }
        return CONVERSION_DONE;
    }
    case VALUE_STRING:
        AssignValue(out, in);
        return CONVERSION_DONE;
    case VALUE_UNDEFINED:
        SetStringValue(out, "undefined");
        return CONVERSION_DONE;
    case VALUE_NULL:
        SetStringValue(out, "null");
        return CONVERSION_DONE;
    case VALUE_BOOL:
        SetStringValue(out, in->val != 0.0 ? "true" : "false");
        return CONVERSION_DONE;
    case VALUE_OBJECT:
    {
        RValue primitive;
        MakeUnset(&primitive);
        // The string hint makes toString run before valueOf.
        const int32_t status = JS_Object_DefaultValue(in->pObj, &primitive, VALUE_STRING);
        if (status != CONVERSION_DONE)
        {
            Release(&primitive);
            return status;
        }
        // Recurses one level at most, because a finished JS_Object_DefaultValue has produced a
        // primitive.
        const int32_t again = JS_ToString(out, &primitive);
        Release(&primitive);
        return again;
    }
    default:
        SetStringValue(out, "[[unknown]]");
        return CONVERSION_DONE;
    }
}

namespace
{
// The value through the number conversion; *x is the number it made (NaN for none).
int32_t ConvertedNumber(const RValue* in, double* x)
{
    RValue number;
    // Starting unset makes kinds that StringToNumber leaves alone come out as NaN.
    MakeUnset(&number);
    const int32_t status = StringToNumber(&number, in, 0);
    *x = NumberOf(&number);
    Release(&number);
    return status;
}
} // namespace

int32_t JS_ToInt32(RValue* out, const RValue* in)
{
    double x;
    const int32_t status = ConvertedNumber(in, &x);
    // out is left unwritten when the conversion failed or raised.
    if (status != CONVERSION_DONE)
        return status;
    double result = 0.0;
    if (!(std::isnan(x) || std::isinf(x) || x == 0.0))
    {
        const double n = std::trunc(x);
        // Wraps modulo 2^32 into the signed range, as JavaScript's bitwise operators do.
        // 3000000000 is at least 2^31, so 2^32 comes off and gives -1294967296. For -4294967297,
        // fmod gives -1, the next step 4294967295, and the last one -1 again.
        double m = std::fmod(n, kTwo32); // exact
        if (m < 0)
            m += kTwo32;
        result = m >= kTwo31 ? m - kTwo32 : m;
    }
    MakeReal(out, result);
    return CONVERSION_DONE;
}

int32_t JS_ToUint32(RValue* out, const RValue* in)
{
    double x;
    const int32_t status = ConvertedNumber(in, &x);
    if (status != CONVERSION_DONE)
        return status;
    double result = 0.0;
    // Takes the low 32 bits of the truncated value: -1 becomes 4294967295. The magnitude check
    // keeps the cast to int64 defined; anything from 2^63 up gives 0.
    if (!(std::isnan(x) || std::isinf(x) || x == 0.0) && std::fabs(x) < kTwo63)
        result = double(uint32_t(uint64_t(static_cast<int64_t>(x))));
    MakeReal(out, result);
    return CONVERSION_DONE;
}

// The status is dropped: a failed conversion leaves NaN and so returns 0. Infinities and negative
// zero are returned unchanged.
double JS_ToInteger(const RValue* value)
{
    double x;
    ConvertedNumber(value, &x);
    if (std::isnan(x))
        return 0.0;
    if (x == 0.0 || std::isinf(x))
        return x;
    return std::trunc(x);
}

bool JS_IsNonFinite(const double* value)
{
    // An exponent field of all ones means infinity or NaN. memcpy reads the bits without breaking
    // the aliasing rules.
    uint64_t bits;
    memcpy(&bits, value, 8);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// Two different numeric kinds do not count as differing, so an int32 can equal a real.
bool JS_KindsDiffer(uint32_t a, uint32_t b)
{
    a &= KIND_MASK;
    b &= KIND_MASK;
    return a != b && !(IsNumericKind(a) && IsNumericKind(b));
}

bool JS_StrictEquals(const RValue* a, const RValue* b)
{
    if (JS_KindsDiffer(a->kind, b->kind))
        return false;
    switch (Kind(a))
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    {
        const double x = NumberOf(a);
        const double y = NumberOf(b);
        // NaN equals nothing, itself included, while 0 and -0 are equal.
        return !(std::isnan(x) || std::isnan(y)) && x == y;
    }
    case VALUE_BOOL:
        return a->val == NumberOf(b);
    case VALUE_STRING:
        return strcmp(TextOf(a), TextOf(b)) == 0;
    case VALUE_OBJECT:
        // Objects are equal by identity; their contents are not compared.
        return a->pObj == b->pObj;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        // The kinds already match here, and these two have no payload to compare.
        return true;
    default:
        return false;
    }
}

namespace
{
// Reals and the two integer kinds all compare as numbers.
bool IsNumberKind(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64; }
} // namespace

int32_t JS_AbstractEquality(double* out, const RValue* a, const RValue* b)
{
    // Working copies: conversions replace a side and the comparison restarts.
    RValue left, right;
    SetUndefined(&left);
    SetUndefined(&right);
    AssignValue(&left, a);
    AssignValue(&right, b);
    int32_t status = CONVERSION_DONE;
    double result = 0.0;
    // A round either settles the answer or converts one side and goes again. For true == "1", the
    // bool becomes 1, the next round turns the text into 1, and the third compares the two
    // numbers. The limit bounds the loop; running out counts as not equal.
    for (int32_t round = 0; round < 8; ++round)
    {
        const uint32_t ka = Kind(&left), kb = Kind(&right);
        if (IsNumberKind(ka) && IsNumberKind(kb))
        {
            const double x = NumberOf(&left), y = NumberOf(&right);
            result = (!std::isnan(x) && !std::isnan(y) && x == y) ? 1.0 : 0.0;
            break;
        }
        if (ka == kb)
        {
            switch (ka)
            {
            case VALUE_STRING:
                result = strcmp(TextOf(&left), TextOf(&right)) == 0 ? 1.0 : 0.0;
                break;
            case VALUE_UNDEFINED:
            case VALUE_NULL:
                result = 1.0;
                break;
            case VALUE_OBJECT:
                result = left.pObj == right.pObj ? 1.0 : 0.0;
                break;
            case VALUE_BOOL:
                result = (!std::isnan(left.val) && !std::isnan(right.val) && left.val == right.val) ? 1.0 : 0.0;
                break;
            default:
                result = 0.0;
                break;
            }
            break;
        }
        // Undefined and null equal each other, but no number or string: such pairs match no branch
        // below and end as not equal.
        if ((ka == VALUE_UNDEFINED && kb == VALUE_NULL) || (ka == VALUE_NULL && kb == VALUE_UNDEFINED))
        {
            result = 1.0;
            break;
        }
        RValue converted;
        MakeUnset(&converted);
        // A string against a number, else a bool on either side (left first), becomes a number.
        const bool stringAndNumber =
            (IsNumberKind(ka) && kb == VALUE_STRING) || (ka == VALUE_STRING && IsNumberKind(kb));
        if (stringAndNumber || ka == VALUE_BOOL || kb == VALUE_BOOL)
        {
            // For a string against a number the string side is converted; otherwise the left side
            // if it is a bool, else the right.
            const bool convertLeft = stringAndNumber ? ka == VALUE_STRING : ka == VALUE_BOOL;
            RValue* side = convertLeft ? &left : &right;
            status = StringToNumber(&converted, side, 0);
            if (status != CONVERSION_DONE)
            {
                Release(&converted);
                // A plain failure is reported here; an exception is only passed up through the
                // status.
                if (status == CONVERSION_FAILED)
                    ReportScriptError(convertLeft ? "Failed to convert left-hand-side of == to a number."
                                                  : "Failed to convert right-hand-side of == to a number.");
                break;
            }
            // The converted value moves into the side by plain assignment. The side then owns its
            // reference, so converted must not be released as well.
            Release(side);
            *side = converted;
            continue;
        }
        const bool leftPrimitive = IsNumberKind(ka) || ka == VALUE_STRING;
        const bool rightPrimitive = IsNumberKind(kb) || kb == VALUE_STRING;
        // An object is reduced to a primitive only when the other side is a number or a string;
        // bools have become numbers in an earlier round.
        if ((leftPrimitive && kb == VALUE_OBJECT) || (ka == VALUE_OBJECT && rightPrimitive))
        {
            const bool convertLeft = ka == VALUE_OBJECT;
            RValue* side = convertLeft ? &left : &right;
            status = JS_Object_DefaultValue(side->pObj, &converted, VALUE_REAL);
            if (status == CONVERSION_FAILED && convertLeft)
            {
                Release(&converted);
                status = F_JS_ToPrimitive(&converted, side, VALUE_REAL);
            }
            if (status != CONVERSION_DONE)
            {
                Release(&converted);
                if (status == CONVERSION_FAILED)
                    ReportScriptError(convertLeft ? "Failed to convert left-hand-side of == to a primitive."
                                                  : "Failed to convert right-hand-side of == to a primitive.");
                break;
            }
            Release(side);
            *side = converted;
            continue;
        }
        result = 0.0;
        break;
    }
    // Every exit from the loop is a break, so both copies are released here in all cases.
    Release(&left);
    Release(&right);
    // On failure *out keeps the caller's value; the status must be checked before reading it.
    if (status == CONVERSION_DONE)
        *out = result;
    return status;
}

namespace
{
// Like F_JS_ToPrimitive with a numeric hint, but a failure is also reported as a failed
// comparison. An exception passes through unreported.
int32_t ToPrimitiveForCompare(RValue* out, const RValue* in)
{
    const uint32_t kind = Kind(in);
    if (IsPrimitiveKind(kind))
    {
        AssignValue(out, in);
        return CONVERSION_DONE;
    }
    if (kind == VALUE_OBJECT)
    {
        const int32_t status = JS_Object_DefaultValue(in->pObj, out, VALUE_REAL);
        if (status == CONVERSION_FAILED)
            ReportScriptError("Comparison failed to convert left argument to primitive value.");
        return status;
    }
    ReportScriptError("unhandled type for F_JS_ToPrimitive (%d)", int(kind));
    ReportScriptError("Comparison failed to convert left argument to primitive value.");
    return CONVERSION_FAILED;
}
} // namespace

// Computes x < y into out: real 1 or 0, or undefined when either side is not a number. out is
// cleared before the operands are read, so it must be neither x nor y.
int32_t JS_AbstractRelationalComparison(RValue* out, const RValue* x, const RValue* y, bool leftFirst)
{
    if (KindHoldsReference(out->kind))
        FreeValue(out);
    out->flags = 0;
    out->kind = VALUE_REAL;
    out->val = 0.0;
    RValue px, py;
    MakeUnset(&px);
    MakeUnset(&py);
    int32_t status;
    // Conversion can run script, so the order in which the operands are converted is visible to
    // the game. leftFirst lets a caller that swaps its operands keep the order of the source text.
    if (leftFirst)
    {
        status = ToPrimitiveForCompare(&px, x);
        if (status == CONVERSION_DONE)
            status = ToPrimitiveForCompare(&py, y);
    }
    else
    {
        status = ToPrimitiveForCompare(&py, y);
        if (status == CONVERSION_DONE)
            status = ToPrimitiveForCompare(&px, x);
    }
    if (status != CONVERSION_DONE)
    {
        Release(&px);
        Release(&py);
        return status;
    }
    if (Kind(&px) == VALUE_STRING && Kind(&py) == VALUE_STRING)
    {
        const char* a = TextOf(&px);
        const char* b = TextOf(&py);
        const size_t la = strlen(a), lb = strlen(b);
        bool less;
        // A prefix decides at once: "abc" is not less than "ab", nor is a text less than itself,
        // while "ab" is less than "abc". The length test also keeps memcmp inside both texts.
        if (lb <= la && memcmp(a, b, lb) == 0)
            less = false;
        else if (la < lb && memcmp(a, b, la) == 0)
            less = true;
        else
        {
            less = false;
            while (*a != 0 && *b != 0)
            {
                // Compares code points, one decoded from each side per step; the first difference
                // settles it.
                const uint32_t ca = Utf8Decode(&a), cb = Utf8Decode(&b);
                if (ca != cb)
                {
                    less = ca < cb;
                    break;
                }
            }
        }
        out->val = less ? 1.0 : 0.0;
    }
    else
    {
        RValue nx, ny;
        MakeUnset(&nx);
        MakeUnset(&ny);
        // Both sides are primitives by now, so no script can run and the statuses need no check.
        StringToNumber(&nx, &px, 0);
        StringToNumber(&ny, &py, 0);
        const double a = NumberOf(&nx), b = NumberOf(&ny);
        Release(&nx);
        Release(&ny);
        // Undefined lets the caller tell "cannot be ordered" from "not less". This matters for
        // operators made by negating the result, since NaN must fail those too.
        if (std::isnan(a) || std::isnan(b))
            SetUndefined(out);
        else
            out->val = a < b ? 1.0 : 0.0;
    }
    Release(&px);
    Release(&py);
    return CONVERSION_DONE;
}

// ---- Visited set ----

namespace
{
// Kept sorted by address, so that VisitedSearch can halve its range.
const void** s_visited = nullptr;
int32_t s_visitedCount = 0;
int32_t s_visitedCapacity = 0;
int32_t s_textDepth = 0;   // nested ValueToString calls
int32_t s_textNesting = 0; // arrays and structs being printed

// Returns the first place whose address is not below the object's: where it stands if found,
// otherwise where it must be inserted. With 0x10 and 0x30 stored, 0x20 gives place 1 and not
// found.
int32_t VisitedSearch(const void* object, bool* found)
{
    int32_t lo = 0, hi = s_visitedCount;
    while (lo < hi)
    {
        const int32_t mid = (lo + hi) / 2;
        if (reinterpret_cast<uintptr_t>(s_visited[mid]) < reinterpret_cast<uintptr_t>(object))
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < s_visitedCount && s_visited[lo] == object;
    return lo;
}
} // namespace

// Returns the place of the new entry, or -1 when memory ran out. It does not refuse duplicates, so
// callers test VisitedSet_Contains first.
int32_t VisitedSet_Add(const void* object)
{
    if (s_visitedCount >= s_visitedCapacity)
    {
        // Capacities run 10, 15, 22: half more each time, rounded down.
        const int32_t capacity = s_visitedCapacity < 10 ? 10 : int32_t(s_visitedCapacity * 1.5);
        void* block = s_visited;
        MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(void*), __FILE__, __LINE__);
        if (block == nullptr)
            return -1;
        s_visited = static_cast<const void**>(block);
        s_visitedCapacity = capacity;
    }
    bool found;
    const int32_t at = VisitedSearch(object, &found);
    // Opens a gap at the sorted place; the regions overlap, hence memmove.
    memmove(static_cast<void*>(s_visited + at + 1), static_cast<const void*>(s_visited + at),
            size_t(s_visitedCount - at) * sizeof(void*));
    s_visited[at] = object;
    ++s_visitedCount;
    return at;
}

void VisitedSet_Remove(int32_t position, const void* object)
{
    // The position is only good while nothing was added or removed before it. A mismatch is logged
    // and the set left alone, so that another object's entry is not removed.
    if (position < 0 || position >= s_visitedCount || s_visited[position] != object)
    {
        g_ReleaseConsole->Output("This should not happen\n");
        return;
    }
    memmove(static_cast<void*>(s_visited + position), static_cast<const void*>(s_visited + position + 1),
            size_t(s_visitedCount - position - 1) * sizeof(void*));
    --s_visitedCount;
}

bool VisitedSet_Contains(const void* object)
{
    bool found;
    VisitedSearch(object, &found);
    return found;
}

int32_t VisitedSet_Count() { return s_visitedCount; }

// ---- Text form ----

namespace
{
// Points at the caller's own position, block and capacity. Nested ValueToString calls share these,
// so growth in one is seen by all the others.
struct TextBuffer
{
    char** position;
    char** block;
    int32_t* capacity;

    void Append(const char* text, size_t n)
    {
        // The offset is taken before the reallocation, since the old position means nothing in a
        // moved block.
        const int64_t used = *position - *block;
        if (int64_t(*capacity) < used + int64_t(n) + 1)
        {
            // Doubles, or takes just what is needed if that is more. With 250 of 256 bytes used,
            // 10 more give 512, while 600 more give 852.
            int64_t wanted = int64_t(*capacity) * 2;
            if (wanted < used + int64_t(n) + 2)
                wanted = used + int64_t(n) + 2;
            char* grown = static_cast<char*>(MemoryManager_ReAlloc(*block, uint64_t(wanted), __FILE__, __LINE__));
            // Without memory this piece of text is dropped and the pointers stay as they were.
            if (grown == nullptr)
                return;
            *block = grown;
            *capacity = int32_t(wanted);
            *position = grown + used;
        }
        memcpy(*position, text, n);
        *position += n;
        **position = 0;
    }
    void Append(const char* text) { Append(text, strlen(text)); }
};

// Counters and visited entries come back on every exit, a script exception included.
struct DepthGuard
{
    DepthGuard()
    {
        // The outermost call starts with an empty set; nested calls must keep the entries of the
        // containers around them.
        if (s_textDepth == 0)
            s_visitedCount = 0;
        ++s_textDepth;
    }
    ~DepthGuard() { --s_textDepth; }
};

// Marks a container as being printed. position stays -1 until the object is really added, so the
// guard of a recursive hit does not remove the entry that the outer guard owns.
struct NestGuard
{
    const void* object;
    int32_t position = -1;
    explicit NestGuard(const void* o) : object(o) { ++s_textNesting; }
    ~NestGuard()
    {
        if (position >= 0)
        {
            // Entries may have moved: re-find the object's own place.
            bool found;
            const int32_t at = VisitedSearch(object, &found);
            VisitedSet_Remove(found ? at : position, object);
        }
        --s_textNesting;
    }
};

// Whole numbers print without decimals and others with two: 3.0 gives 3, 2.456 gives 2.46. Whole
// values outside the int64 range fail the round trip and take the two-decimal form. The buffer has
// room for the longest double, which has 309 digits before the point.
void RealText(TextBuffer& out, double d)
{
    char text[400];
    if (std::isnan(d))
        out.Append("NaN");
    else if (std::isinf(d))
        out.Append(d < 0 ? "-inf" : "inf");
    else
    {
        const int64_t i = TruncToInt64(d);
        if (double(i) == d)
            snprintf(text, sizeof text, "%lld", static_cast<long long>(i));
        else
            FormatC(text, sizeof text, "%.2f", d);
        out.Append(text);
    }
}
} // namespace

// Appends the value's text at *position and moves it on. *block may be replaced on the way, so the
// caller must use its own variables afterwards and no older copy of the pointer. Script may run
// through getters and toString, and may raise.
void ValueToString(char** position, char** block, int32_t* capacity, const RValue* value)
{
    DepthGuard depth;
    TextBuffer out{position, block, capacity};
    char text[64];
    switch (Kind(value))
    {
    case VALUE_REAL:
        RealText(out, value->val);
        break;
    case VALUE_STRING:
        if (value->pRefString == nullptr || value->pRefString->m_text == nullptr)
            break;
        // Text is quoted inside an array or struct only; a string on its own prints bare.
        if (s_textNesting > 0)
            out.Append("\"");
        out.Append(value->pRefString->m_text);
        if (s_textNesting > 0)
            out.Append("\"");
        break;
    case VALUE_ARRAY:
    {
        RefDynamicArrayOfRValue* array = value->pArray;
        NestGuard nest(array);
        // The set holds the containers now open, not all those seen: an array that appears twice
        // side by side prints twice, while one that contains itself gives the warning.
        if (array == nullptr || VisitedSet_Contains(array))
        {
            out.Append("\"Warning: recursive array found\"");
            break;
        }
        nest.position = VisitedSet_Add(array);
        out.Append("[ ");
        const int32_t length = array->m_pArray != nullptr ? array->m_length : 0;
        for (int32_t i = 0; i < length; ++i)
        {
            if (i > 0)
                out.Append(",");
            RValue element;
            MakeUnset(&element);
            // Reading through Value_GetElement lets an accessor element print what its getter
            // returns. Both flags are false, so the array is neither grown nor are its elements
            // converted.
            Value_GetElement(&element, const_cast<RValue*>(value), nullptr, i, false, false);
            try
            {
                ValueToString(position, block, capacity, &element);
            }
            catch (...)
            {
                // Locals of type RValue are released by hand, so an exception has to be caught and
                // passed on.
                Release(&element);
                throw;
            }
            Release(&element);
        }
        out.Append(" ]");
        break;
    }
    case VALUE_PTR:
        if (value->ptr == nullptr)
            out.Append("null");
        else
        {
            snprintf(text, sizeof text, "%p", value->ptr);
            out.Append(text);
        }
        break;
    case VALUE_UNDEFINED:
        out.Append("undefined");
        break;
    case VALUE_OBJECT:
    {
        // A struct prints as whatever its toString method returns.
        ZVObjectBase* object = value->pObj;
        if (object == nullptr)
        {
            out.Append("null");
            break;
        }
        NestGuard nest(object);
        if (VisitedSet_Contains(object))
        {
            out.Append("\"Warning: recursive struct found\"");
            break;
        }
        nest.position = VisitedSet_Add(object);
        const VariableId id = VarNames_Find("toString");
        // If the name is not known at all, no object can have the method and nothing is appended.
        if (id < 0)
            break;
        RValue function, result;
        MakeUnset(&function);
        SetUndefined(&result);
        Variable_GetValue(object, id, ARRAY_INDEX_WHOLE, &function, false, false);
        try
        {
            if (JS_IsCallable(&function))
                JS_CallValue(object, &result, &function, 0, nullptr);
        }
        catch (...)
        {
            Release(&function);
            Release(&result);
            throw;
        }
        // A result of any other kind is dropped without text.
        if (Kind(&result) == VALUE_STRING && result.pRefString != nullptr && result.pRefString->m_text != nullptr)
            out.Append(result.pRefString->m_text);
        Release(&function);
        Release(&result);
        break;
    }
    case VALUE_INT32:
        snprintf(text, sizeof text, "%d", value->v32);
        out.Append(text);
        break;
    case VALUE_INT64:
        snprintf(text, sizeof text, "%lld", static_cast<long long>(value->v64));
        out.Append(text);
        break;
    case VALUE_BOOL:
        // Bools print as 1 or 0 here, whereas JS_ToString gives true or false.
        out.Append(value->val != 0.0 ? "1" : "0");
        break;
    case VALUE_UNSET:
        ReportScriptError("STRING argument is unset");
        break;
    default:
        break;
    }
}

// Returns a block the caller must release with MEM_FREE.
char* ValueToNewString(const RValue* value)
{
    int32_t capacity = 256;
    char* block = static_cast<char*>(MEM_ALLOC(uint64_t(capacity)));
    char* position = block;
    try
    {
        ValueToString(&position, &block, &capacity, value);
    }
    catch (...)
    {
        // ValueToString keeps block up to date as it grows, so this frees the current block and
        // not the first one.
        MEM_FREE(block);
        throw;
    }
    return block;
}

// ---- Single-value conversions ----

namespace
{
// Decimal: leading blanks, a sign, digits up to the first other character. False when no digit.
bool ReadDecimal(const char* text, int64_t* out)
{
    // Stops quietly at the first character that is no digit: "  -12.7abc" gives -12.
    const char* p = text;
    while (*p == ' ' || (*p >= 9 && *p <= 13))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!(*p >= '0' && *p <= '9'))
        return false;
    // Accumulates unsigned, so a number too long for 64 bits wraps around instead of overflowing a
    // signed type. The sign is applied the same way.
    uint64_t acc = 0;
    while (*p >= '0' && *p <= '9')
        acc = acc * 10 + uint64_t(*p++ - '0');
    *out = negative ? int64_t(0 - acc) : int64_t(acc);
    return true;
}

bool HasText(const RValue* v) { return v->pRefString != nullptr && v->pRefString->m_text != nullptr && v->pRefString->m_text[0] != 0; }

// The runtime's number conversion of an object (an instance gives its id).
RValue ObjectAsNumber(const RValue* value)
{
    // Starts as real 0, which is what the callers get when the object cannot be converted. The
    // result is a real or an int64, never another object, so their second call ends the recursion.
    RValue local;
    local.val = 0.0;
    local.flags = 0;
    local.kind = VALUE_REAL;
    StringToNumber(&local, value, 0);
    return local;
}
} // namespace

int32_t ValueToInt32(const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Out-of-range reals and NaN give INT32_MIN; they do not wrap as strings and int64 values
        // do.
        return TruncToInt32(value->val);
    case VALUE_STRING:
    {
        // Missing or empty text is 0 without a report; only text that has no number in it is an
        // error.
        if (!HasText(value))
            return 0;
        int64_t n;
        if (!ReadDecimal(value->pRefString->m_text, &n))
        {
            ReportScriptError("unable to convert string \"%s\" to integer", value->pRefString->m_text);
            return 0;
        }
        // Keeps the low 32 bits: "4294967297" gives 1.
        return int32_t(uint32_t(uint64_t(n)));
    }
    case VALUE_ARRAY:
        ReportScriptError("I32 argument is array");
        return 0;
    case VALUE_PTR:
        return int32_t(uint32_t(uintptr_t(value->ptr)));
    case VALUE_UNDEFINED:
        ReportScriptError("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT:
    {
        RValue local = ObjectAsNumber(value);
        const int32_t n = ValueToInt32(&local);
        Release(&local);
        return n;
    }
    case VALUE_INT32:
        return value->v32;
    case VALUE_INT64:
        return int32_t(uint32_t(uint64_t(value->v64)));
    case VALUE_UNSET:
        ReportScriptError("I32 argument is unset");
        return 0;
    default:
        ReportScriptError("I32 argument incorrect type %d", int(Kind(value)));
        return 0;
    }
}

// Arrays, undefined, pointers and other kinds without a numeric reading fall to the default, which
// names the kind in its report.
double ValueToReal(const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val;
    case VALUE_STRING:
    {
        if (!HasText(value))
            return 0.0;
        char* end = nullptr;
        const double d = String_ToDouble(value->pRefString->m_text, &end);
        // Only text without a leading number fails; "12abc" reads as 12, unlike in StringToNumber,
        // where it is NaN.
        if (end == value->pRefString->m_text)
        {
            ReportScriptError("unable to convert string \"%s\" to number", value->pRefString->m_text);
            return 0.0;
        }
        return d;
    }
    case VALUE_OBJECT:
    {
        RValue local = ObjectAsNumber(value);
        const double d = ValueToReal(&local);
        Release(&local);
        return d;
    }
    case VALUE_INT32:
        return double(value->v32);
    case VALUE_INT64:
        return double(value->v64);
    case VALUE_UNSET:
        ReportScriptError("REAL argument is unset");
        return 0.0;
    default:
        ReportScriptError("REAL argument incorrect type %s", ValueKindName(value));
        return 0.0;
    }
}

int64_t ValueToInt64(const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The fraction is cut off; NaN and values outside the range give INT64_MIN.
        return TruncToInt64(value->val);
    case VALUE_STRING:
    {
        if (!HasText(value))
            return 0;
        int64_t n;
        if (!ReadDecimal(value->pRefString->m_text, &n))
        {
            ReportScriptError("unable to convert string \"%s\" to int64", value->pRefString->m_text);
            return 0;
        }
        return n;
    }
    case VALUE_ARRAY:
        ReportScriptError("INT64 argument is array");
        return 0;
    case VALUE_PTR:
    case VALUE_INT64:
        // Pointer and int64 share the payload, so one read serves both.
        return value->v64;
    case VALUE_UNDEFINED:
        ReportScriptError("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT:
    {
        RValue local = ObjectAsNumber(value);
        const int64_t n = ValueToInt64(&local);
        Release(&local);
        return n;
    }
    case VALUE_INT32:
        return int64_t(value->v32);
    case VALUE_UNSET:
        ReportScriptError("I64 argument is unset");
        return 0;
    default:
        ReportScriptError("I64 argument incorrect type %d", int(Kind(value)));
        return 0;
    }
}

void* ValueToPtr(const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The number itself, truncated, is taken as the address.
        return reinterpret_cast<void*>(TruncToInt64(value->val));
    case VALUE_STRING:
    {
        if (!HasText(value))
            return nullptr;
        char* end = nullptr;
        // Text is read as hexadecimal with or without a 0x prefix: "ff" gives 255. Text without a
        // digit gives null and no report.
        const unsigned long long n = strtoull(value->pRefString->m_text, &end, 16);
        return end == value->pRefString->m_text ? nullptr : reinterpret_cast<void*>(uintptr_t(n));
    }
    case VALUE_ARRAY:
        ReportScriptError("PTR argument is array");
        return nullptr;
    case VALUE_PTR:
    case VALUE_INT64:
        return value->ptr;
    case VALUE_UNDEFINED:
        ReportScriptError("PTR argument is undefined");
        return nullptr;
    case VALUE_OBJECT:
        // The object's own address; no conversion method is called.
        return value->pObj;
    case VALUE_INT32:
        return reinterpret_cast<void*>(intptr_t(value->v32));
    case VALUE_UNSET:
        ReportScriptError("PTR argument is unset");
        return nullptr;
    default:
        ReportScriptError("PTR argument incorrect type %d", int(Kind(value)));
        return nullptr;
    }
}

bool ValueToBool(const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        // The threshold is above one half, not "non-zero": 0.5 and -1 are both false.
        return value->val > 0.5;
    case VALUE_STRING:
    {
        if (!HasText(value))
            return false;
        const char* text = value->pRefString->m_text;
        char* end = nullptr;
        const double d = String_ToDouble(text, &end);
        // A leading number decides first, by the same threshold; only then are the two words
        // tried, in any letter case.
        if (end != text)
            return d > 0.5;
        if (strcasecmp(text, "true") == 0)
            return true;
        if (strcasecmp(text, "false") == 0)
            return false;
        ReportScriptError("unable to convert string \"%s\" to bool", text);
        return false;
    }
    case VALUE_ARRAY:
        ReportScriptError("bool argument is array");
        return false;
    case VALUE_PTR:
        return value->ptr != nullptr;
    case VALUE_UNDEFINED:
        return false;
    case VALUE_OBJECT:
        // Only the pointer counts; the object's valueOf is not asked.
        return value->pObj != nullptr;
    case VALUE_INT32:
        // Negative integers are false, in line with the threshold for reals.
        return value->v32 > 0;
    case VALUE_INT64:
        return value->v64 > 0;
    case VALUE_UNSET:
        ReportScriptError("bool argument is unset");
        return false;
    default:
        ReportScriptError("bool argument incorrect type %d", int(Kind(value)));
        return false;
    }
}

uint32_t ValueToHash(const RValue* value)
{
    switch (Kind(value))
    {
    case VALUE_REAL:
        return uint32_t(TruncToInt32(value->val));
    case VALUE_STRING:
        if (value->pRefString == nullptr)
            return 0;
        return Crc32_StringOrNull(value->pRefString->m_text);
    case VALUE_ARRAY:
        if (value->pArray == nullptr)
            return 0;
        // Uses the address of the element storage, so the hash changes when the array's storage
        // moves.
        return uint32_t(uintptr_t(value->pArray->m_pArray));
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_UNSET:
        ReportScriptError("HASH argument is unset");
        return uint32_t(uint64_t(value->v64));
    default:
        // The remaining kinds use the low 32 bits of the payload.
        return uint32_t(uint64_t(value->v64));
    }
}

// ---- StringBuilder ----

StringBuilder::~StringBuilder() { MemoryManager_Free(m_text); }

// Adds text and returns the builder, so calls can be chained; null adds nothing. m_length does not
// count the closing zero byte.
StringBuilder& StringBuilder::Append(const char* text)
{
    if (text == nullptr)
        return *this;
    const int32_t n = int32_t(strlen(text));
    // Capacity 0 gives -1 on the left, so the first append allocates: "abc" needs 4 bytes and gets
    // 6. Adding "de" then finds 2 free where 3 are asked for, and grows to 9.
    if (m_capacity - 1 - m_length < n + 1)
    {
        int32_t capacity = m_capacity == 0 ? int32_t((n + 1) * 1.5) : int32_t(m_capacity * 1.5);
        // Half more than the new text needs, for the case where growing the old capacity by half
        // would not be enough.
        const int32_t least = int32_t((m_length + n + 1) * 1.5);
        if (capacity < least)
            capacity = least;
        char* grown = static_cast<char*>(MEM_ALLOC(uint64_t(capacity)));
        // Copies the whole old block, closing zero included, before it is freed.
        if (m_text != nullptr)
            memcpy(grown, m_text, size_t(m_capacity));
        MemoryManager_Free(m_text);
        m_text = grown;
        m_capacity = capacity;
    }
    // The extra byte is the text's own zero byte, so the buffer is a finished C string after each
    // append.
    memcpy(m_text + m_length, text, size_t(n) + 1);
    m_length += n;
    return *this;
}
