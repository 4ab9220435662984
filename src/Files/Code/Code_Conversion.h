// Conversions and comparisons of script values: the language runtime's ECMAScript-style rules that
// the operators use, and the engine's own single-value conversions and text form.
//
// Numbers never follow the user's locale: text is read and written with "." as decimal point.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"

// Status of conversions that may run script code.
enum ConversionStatus : int32_t
{
    CONVERSION_DONE = 0,
    CONVERSION_FAILED = 1,
    CONVERSION_EXCEPTION = 2, // a script exception is pending: stop and pass it on
};

// Kind groups (bit masks over the kind number).
constexpr uint32_t PRIMITIVE_KIND_MASK = 0x34A3; // real, string, undefined, int32, int64, null, bool
constexpr uint32_t NUMERIC_KIND_MASK = 0x2481;   // real, int32, int64, bool
inline bool IsPrimitiveKind(uint32_t kind)
{
    kind &= KIND_MASK;
    return kind < 32 && ((PRIMITIVE_KIND_MASK >> kind) & 1) != 0;
}
inline bool IsNumericKind(uint32_t kind)
{
    kind &= KIND_MASK;
    return kind < 32 && ((NUMERIC_KIND_MASK >> kind) & 1) != 0;
}

// ---- Language runtime ----

bool JS_ToBoolean(const RValue* value);
bool IsScriptRef(const ZVObjectBase* object);
bool JS_IsCallable(const RValue* value);
// ToNumber: out becomes a real (a hexadecimal text beyond the 32-bit range, or any hexadecimal text
// when allowInt64 is set, gives an int64). Unreadable text gives NaN.
int32_t StringToNumber(RValue* out, const RValue* in, int32_t allowInt64);
int32_t F_JS_ToPrimitive(RValue* out, const RValue* in, int32_t hint);
// hint: a number kind (0, 7, 10) or string (1); anything else picks by class ("Date": string).
int32_t JS_Object_DefaultValue(ZVObjectBase* object, RValue* out, int32_t hint);
// Numbers in the shortest round-trip form ('0.1', '1e+21').
int32_t JS_ToString(RValue* out, const RValue* in);
int32_t JS_ToInt32(RValue* out, const RValue* in);
int32_t JS_ToUint32(RValue* out, const RValue* in);
double JS_ToInteger(const RValue* value);
bool JS_IsNonFinite(const double* value);
bool JS_KindsDiffer(uint32_t a, uint32_t b);
bool JS_StrictEquals(const RValue* a, const RValue* b);
// out 1.0 or 0.0. The integer kinds compare as numbers, as reals do.
int32_t JS_AbstractEquality(double* out, const RValue* a, const RValue* b);
// out: the truth of x < y as a real 1.0/0.0, or undefined when a number is NaN.
int32_t JS_AbstractRelationalComparison(RValue* out, const RValue* x, const RValue* y, bool leftFirst);

// ---- Engine conversions and text form ----

// Appends the value's text form at *position in *block (capacity bytes, always terminated),
// growing the block as needed and moving the position.
void ValueToString(char** position, char** block, int32_t* capacity, const RValue* value);
// The text form as a new block the caller frees.
char* ValueToNewString(const RValue* value);

int32_t ValueToInt32(const RValue* value);
double ValueToReal(const RValue* value);
void* ValueToPtr(const RValue* value);
int64_t ValueToInt64(const RValue* value);
bool ValueToBool(const RValue* value);
uint32_t ValueToHash(const RValue* value);

// Text reading in the "C" locale (strtod with "." whatever LANG says).
double String_ToDouble(const char* text, char** end);

class StringBuilder
{
  public:
    StringBuilder() = default;
    ~StringBuilder();
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    StringBuilder& Append(const char* text);
    const char* Text() const { return m_text != nullptr ? m_text : ""; }

    char* m_text = nullptr;
    int32_t m_capacity = 0;
    int32_t m_length = 0;
};

// Objects being printed, in ascending address order (keeps self-containing values finite).
int32_t VisitedSet_Add(const void* object);
void VisitedSet_Remove(int32_t position, const void* object);
bool VisitedSet_Contains(const void* object);
int32_t VisitedSet_Count();
