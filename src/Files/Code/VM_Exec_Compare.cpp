// The conversion instruction and the comparison instruction.
//
// conv replaces the top item (type T1) by the same value as type T2; set pops two operands and
// pushes a 4-byte Boolean. The typed comparisons treat numbers as equal within the comparison
// epsilon; the others follow the language runtime's rules.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_Operands.h"
#include "Platform/MemoryManager.h"
#include "Files/Function/Function_Math.h"

using namespace vm;

namespace
{
// ---- conv ----

enum SourceClass : uint8_t
{
    // The order matters: DoConv sends everything from SRC_NULLISH upwards to the error path with a
    // single `>=` test, so a class that has a real conversion must stand before it.
    SRC_DOUBLE,
    SRC_FLOAT,
    SRC_INT32,
    SRC_INT64,
    SRC_BOOL,
    SRC_STRING,
    SRC_NULLISH, // undefined or null: false towards a Boolean, an error otherwise
    SRC_ARRAY,
    SRC_UNSET,
    SRC_MALFORMED,
};

// The item as read, and what conv makes of it.
struct Source : OperandItem
{
    // A SourceClass value. DoConv first copies the OperandItem part from ReadItem, then fills this
    // in from the item's sort.
    uint8_t cls;
};

// A number as text by the format, with "." whatever the locale says.
RefString* FormatNumber(const char* format, ...) __attribute__((format(printf, 1, 2)));
RefString* FormatNumber(const char* format, ...)
{
    char text[64];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // None of the formats used here (%g, %d, %lld) prints a comma of its own, so a comma can only
    // be the locale's decimal separator: "1,5" becomes "1.5".
    for (char* p = text; *p != 0; ++p)
        if (*p == ',') *p = '.';
    // vsnprintf returns the length the full text would need, not what was written, so a longer
    // text is cut to the 63 characters that fit. A negative return gives an empty string.
    return VM_NewString(text, n < 0 ? 0 : n < int(sizeof text) ? n : int(sizeof text) - 1);
}

// The error of a variable source; true when the instruction has ended (the value stays).
bool ConvError(VMExec* exec, uint32_t t2, uint8_t* sp, uint8_t* end, const Source& src, uint8_t** result)
{
    const char* text = src.cls == SRC_UNSET     ? "DoConv :1: Could not find variable"
                       : src.cls == SRC_ARRAY   ? "DoConv :1: illegal array use"
                       : src.cls == SRC_NULLISH ? "DoConv :1: illegal undefined/null use"
                                                : "DoConv :1: Malformed variable";
    if (t2 == VMT_VARIABLE) text = "DoConv :: Execution Error";
    // Read before anything is stored: the result ends at the same address as the source, so
    // writing it overwrites part of this slot.
    RValue value = LoadValue(sp);
    try
    {
        Fatal(exec, text);
    }
    catch (...)
    {
        // The two exceptions match the early return below: there the item stays on the stack and
        // remains the owner. Otherwise the value is ours and must be freed before the exception
        // moves on.
        if (src.cls != SRC_UNSET && t2 != VMT_VARIABLE) FreeValue(&value);
        throw;
    }
    *result = sp;
    // Fatal may return instead of raising. In these two cases there is nothing to convert, so the
    // item is left unconsumed and sp is the result.
    if (src.cls == SRC_UNSET || t2 == VMT_VARIABLE) return true;
    // Reported and returned: the argument readers convert what they can.
    const uint32_t size = VM_StackItemSize(t2);
    // The stack grows downwards and both items end at `end`. With a 16-byte variable at sp and a
    // 4-byte int result, the new top is sp + 12.
    uint8_t* at = end - size;
    switch (t2)
    {
    case VMT_DOUBLE:
        Store<double>(at, ArgToReal(&value, 0));
        break;
    case VMT_FLOAT:
        Store<float>(at, ArgToFloat(&value, 0));
        break;
    case VMT_INT:
        Store<int32_t>(at, ArgToInt32(&value, 0));
        break;
    case VMT_LONG:
        Store<int64_t>(at, ArgToInt64(&value, 0));
        break;
    case VMT_BOOL:
        Store<int32_t>(at, ArgToBool(&value, 0) ? 1 : 0);
        break;
    case VMT_STRING:
    {
        // The text belongs to this block: it is freed once the string item has been made from it,
        // and a null text is stored as an empty string.
        char* form = ValueToNewString(&value);
        Store<RefString*>(
            at, VM_NewString(form != nullptr ? form : "", form != nullptr ? int32_t(strlen(form)) : 0));
        MemoryManager_Free(form);
        break;
    }
    default:
        break;
    }
    // Freed only now because the argument readers above still work on it.
    FreeValue(&value);
    *result = at;
    return true;
}

// A text to a number or Boolean item at `at`.
void ConvertText(const RefString* s, uint32_t t2, uint8_t* at)
{
    switch (t2)
    {
    case VMT_DOUBLE:
        Store<double>(at, ParseRealOr0(s));
        break;
    case VMT_FLOAT:
        Store<float>(at, float(ParseRealOr0(s)));
        break;
    case VMT_INT:
        // Parsed as 64 bits and then cut to the low 32, so a parsed 4294967297 (2^32 + 1) is
        // stored as 1. Going through unsigned types keeps the narrowing free of overflow.
        Store<int32_t>(at, int32_t(uint32_t(uint64_t(ParseInt64Or0(s)))));
        break;
    case VMT_LONG:
        Store<int64_t>(at, ParseInt64Or0(s));
        break;
    // Serves VMT_BOOL. The caller keeps variable and string targets away from this function, as
    // they would end up here too.
    default:
        Store<int32_t>(at, ParseBoolOr0(s) ? 1 : 0);
        break;
    }
}

// The two forms of conv that follow the language runtime's rules instead of a T2 type. Both take
// the item off the stack as an RValue; `boolean` selects a Boolean result, otherwise a real is
// pushed. On an error that returns, nothing is pushed and the stack is left at `end`.
uint8_t* ConvMode(uint32_t w, uint8_t* sp, bool boolean)
{
    RValue value;
    const uint32_t t1 = VMI_T1(w);
    // The preset is what remains if VM_PopAsValue stores nothing: for the types up to VMT_STRING
    // that leads to the reference error below, for larger type numbers the value counts as
    // undefined.
    if (t1 <= VMT_STRING)
        SetUnset(&value);
    else
        SetUndefined(&value);
    uint8_t* end = VM_PopAsValue(&value, t1, sp);
    if (IsUnset(&value))
    {
        ThrowReferenceError("could not find lhs variable on conv");
        return end;
    }
    // This truth test is JS_ToBoolean's, not the "greater than 0.5" or "greater than 0" tests that
    // DoConv applies to typed numbers.
    if (boolean)
    {
        const bool truth = JS_ToBoolean(&value);
        FreeValue(&value);
        return PushBool(end, truth);
    }
    double d;
    if (!ConvertToReal(&value, ToNumber, "DoConv - could not convert expr to a number", &d)) return end;
    return PushReal(end, d);
}
} // namespace

// The int32 to variable case of DoConv on its own, without reading types from the word. The 4-byte
// int at sp grows into a 16-byte variable starting at sp - 12, so both end at sp + 4.
uint8_t* DoConvIntToVar(uint32_t, uint8_t* sp, const uint8_t*, VMExec*)
{
    // Loaded first, since the last four bytes of the new variable cover the int.
    const double value = double(Load<int32_t>(sp));
    StoreValue(sp - 12, RealBits(value), 0, VALUE_REAL);
    return sp - 12;
}

// Classifies the top item into src, then writes the converted item so that it ends where the
// source ended. Everything needed from the stack must be in src before the first Store, because
// the two slots overlap. The runtime-rule forms, marked by bits 0x100 and 0x200, leave before the
// type checks and never look at T2.
uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    if ((w & 0x100) != 0) return ConvMode(w, sp, true);
    if ((w & 0x200) != 0) return ConvMode(w, sp, false);

    const uint32_t t1 = VMI_T1(w);
    const uint32_t t2 = VMI_T2(w);
    // Nothing is consumed for a type number beyond VMT_STRING: if Fatal returns, the stack is as
    // it was.
    if (t1 > VMT_STRING || t2 > VMT_STRING)
    {
        Fatal(exec, "DoConv :: Execution Error");
        return sp;
    }
    const OperandItem it = ReadItem(t1, sp);
    const uint32_t sourceSize = it.size;
    const bool fromVariable = it.variable;
    Source src;
    static_cast<OperandItem&>(src) = it;
    switch (it.sort)
    {
    case IS_REAL:
        src.cls = SRC_DOUBLE;
        break;
    case IS_FLOAT:
        src.cls = SRC_FLOAT;
        break;
    case IS_INT32:
        src.cls = SRC_INT32;
        break;
    // Pointers and objects are converted by their 64-bit payload, as if they were integers.
    // Towards a variable they therefore come out as VALUE_INT64.
    case IS_INT64:
    case IS_PTR:
    case IS_OBJECT:
        src.cls = SRC_INT64;
        break;
    case IS_BOOL:
        src.cls = SRC_BOOL;
        break;
    case IS_STRING:
        src.cls = SRC_STRING;
        break;
    case IS_ARRAY:
        src.cls = SRC_ARRAY;
        break;
    case IS_UNDEFINED:
        src.cls = SRC_NULLISH;
        break;
    default: // a variable of another kind
    {
        // ReadItem's sort does not tell these apart, so the kind is read from the slot itself.
        // Null shares the class of undefined, unset gets its own message, and the rest is
        // malformed.
        const uint32_t kind = KindAt(sp);
        src.cls = kind == VALUE_NULL ? SRC_NULLISH : kind == VALUE_UNSET ? SRC_UNSET : SRC_MALFORMED;
        break;
    }
    }
    uint8_t* end = sp + sourceSize;
    const uint32_t resultSize = VM_StackItemSize(t2);
    // May lie below sp when the result is larger than the source: a 4-byte int converted to an
    // 8-byte double starts at sp - 4.
    uint8_t* at = end - resultSize;

    if (src.cls >= SRC_NULLISH)
    {
        // The one conversion of undefined and null that succeeds: false, with no report.
        if (src.cls == SRC_NULLISH && t2 == VMT_BOOL)
        {
            Store<int32_t>(at, 0);
            return at;
        }
        // ConvError replaces this only when it has stored a converted item; otherwise the source
        // stays on top.
        uint8_t* result = sp;
        ConvError(exec, t2, sp, end, src, &result);
        return result;
    }

    // A variable result keeps the flags word of a variable source's slot.
    auto storeVariable = [&](int64_t payload, uint32_t kind)
    {
        // A variable source has the size of the variable result, so `at` equals sp and the flags
        // word is already in place. For a typed source the slot is newly formed and its flags
        // start at 0.
        if (fromVariable)
            StoreResult(at, payload, kind);
        else
            StoreValue(at, payload, 0, kind);
    };

    switch (src.cls)
    {
    case SRC_DOUBLE:
    {
        const double d = src.d;
        switch (t2)
        {
        case VMT_DOUBLE:
            Store<double>(at, d);
            break;
        case VMT_FLOAT:
            Store<float>(at, float(d));
            break;
        case VMT_INT:
            Store<int32_t>(at, Trunc32(d));
            break;
        case VMT_LONG:
            Store<int64_t>(at, Trunc64(d));
            break;
        case VMT_BOOL:
            // Only values above one half are true: 0.5, negative numbers and NaN all give 0.
            Store<int32_t>(at, d > 0.5 ? 1 : 0);
            break;
        case VMT_VARIABLE:
            storeVariable(RealBits(d), VALUE_REAL);
            break;
        default:
            // %g keeps six significant digits and may switch to an exponent: 1234567.0 becomes
            // "1.23457e+06".
            Store<RefString*>(at, FormatNumber("%g", d));
            break;
        }
        break;
    }
    case SRC_FLOAT:
    {
        const float f = src.f;
        switch (t2)
        {
        case VMT_DOUBLE:
            Store<double>(at, double(Trunc32(double(f))));
            break;
        case VMT_FLOAT:
            Store<float>(at, f);
            break;
        case VMT_INT:
            Store<int32_t>(at, Trunc32(double(f)));
            break;
        case VMT_LONG:
            Store<int64_t>(at, Trunc64(double(f)));
            break;
        case VMT_BOOL:
            Store<int32_t>(at, f > 0.5f ? 1 : 0);
            break;
        case VMT_VARIABLE:
            storeVariable(RealBits(double(f)), VALUE_REAL);
            break;
        default:
            Store<RefString*>(at, FormatNumber("%g", double(f)));
            break;
        }
        break;
    }
    case SRC_INT32:
    {
        const int32_t i = src.i;
        switch (t2)
        {
        case VMT_DOUBLE:
            Store<double>(at, double(i));
            break;
        case VMT_FLOAT:
            Store<float>(at, float(i));
            break;
        case VMT_INT:
            Store<int32_t>(at, i);
            break;
        case VMT_LONG:
            Store<int64_t>(at, int64_t(i));
            break;
        case VMT_BOOL:
            // Positive means true, so -5 converts to 0 just as 0 does.
            Store<int32_t>(at, i > 0 ? 1 : 0);
            break;
        case VMT_VARIABLE:
            // A double holds every int32 exactly, so nothing is lost by storing the number as a
            // real.
            storeVariable(RealBits(double(i)), VALUE_REAL);
            break;
        default:
            Store<RefString*>(at, FormatNumber("%d", i));
            break;
        }
        break;
    }
    case SRC_INT64:
    {
        const int64_t l = src.l;
        switch (t2)
        {
        case VMT_DOUBLE:
            Store<double>(at, double(l));
            break;
        case VMT_FLOAT:
            Store<float>(at, float(l));
            break;
        case VMT_INT:
            // Keeps the low 32 bits: 4294967301 (2^32 + 5) becomes 5.
            Store<int32_t>(at, int32_t(uint32_t(uint64_t(l))));
            break;
        case VMT_LONG:
            Store<int64_t>(at, l);
            break;
        case VMT_BOOL:
            Store<int32_t>(at, l > 0 ? 1 : 0);
            break;
        case VMT_VARIABLE:
            // Kept as an integer kind rather than a real, because a double is exact only up to
            // 2^53.
            storeVariable(l, VALUE_INT64);
            break;
        default:
            Store<RefString*>(at, FormatNumber("%lld", static_cast<long long>(l)));
            break;
        }
        break;
    }
    case SRC_BOOL:
    {
        // Any nonzero payload counts as true and is normalised, so the stored result is exactly 1
        // or 0 in each numeric target.
        const bool b = src.i != 0;
        switch (t2)
        {
        case VMT_DOUBLE:
            Store<double>(at, b ? 1.0 : 0.0);
            break;
        case VMT_FLOAT:
            Store<float>(at, b ? 1.0f : 0.0f);
            break;
        case VMT_INT:
        case VMT_BOOL:
            Store<int32_t>(at, b ? 1 : 0);
            break;
        case VMT_LONG:
            Store<int64_t>(at, b ? 1 : 0);
            break;
        case VMT_VARIABLE:
            // A Boolean inside a variable carries the bits of the double 1.0 or 0.0, not an
            // integer 1.
            storeVariable(RealBits(b ? 1.0 : 0.0), VALUE_BOOL);
            break;
        default:
            Store<RefString*>(at, b ? VM_NewString("true", 4) : VM_NewString("false", 5));
            break;
        }
        break;
    }
    default: // SRC_STRING
    {
        // The item owns one reference to the string. A numeric or Boolean target uses it up, so it
        // is released; a variable or string target receives the same pointer and the reference
        // moves along without a change of the count.
        RefString* s = src.s;
        if (t2 != VMT_VARIABLE && t2 != VMT_STRING)
        {
            try
            {
                ConvertText(s, t2, at);
            }
            catch (...)
            {
                // The parse can raise, and by then nothing else would release the reference taken
                // from the stack.
                if (s != nullptr) s->Release();
                throw;
            }
            // Released only after the parse, which still reads the text. `s` was copied out of the
            // slot, so the Store inside ConvertText has not disturbed it.
            if (s != nullptr) s->Release();
            return at;
        }
        if (t2 == VMT_VARIABLE) // the value takes over the item's reference
            storeVariable(int64_t(reinterpret_cast<intptr_t>(s)), VALUE_STRING);
        else
            Store<RefString*>(at, s);
        break;
    }
    }
    return at;
}

// ---- set ----

namespace
{
// How an operand takes part in a typed comparison. CPair packs two of these into one number with
// four bits for the right one, so the values must stay below 16.
enum CompareClass : uint8_t
{
    CC_REAL,
    CC_FLOAT,
    CC_INT32,
    CC_INT64,
    CC_BOOL,
    CC_STRING,
    CC_REFERENCE,
    CC_UNDEFINED,
    CC_NONE,
};

// One operand of a typed comparison: the payload to compare, and in `held` whatever has to be
// released afterwards. For a string operand `s` refers to the same string as `held`, so it must
// not be used after Release.
struct Comparand : OperandPayload
{
    RValue held;       // a variable item or typed string, released at the end
    const char* error; // the malformed report, made once both operands are fetched
    uint8_t cls;
    bool array;

    void Release()
    {
        // The kind is reset so that `held` no longer refers to what has just been freed.
        FreeValue(&held);
        held.kind = VALUE_UNDEFINED;
    }
};

// Builds the case labels of TypedCompare, hence constexpr. A string on the left (5) and an int32
// on the right (2) give 5 * 16 + 2 = 82; swapped, they give 37, so the order of the operands is
// kept.
constexpr uint32_t CPair(uint32_t l, uint32_t r)
{
    return l * 16 + r;
}

// Reads the item of the type at `item` into c; returns the bytes it takes. A variable item, and a
// typed string, is held in c until the comparison is done.
uint32_t FetchComparand(Comparand& c, uint32_t type, const uint8_t* item, const char* malformed)
{
    const OperandItem it = ReadItem(type, item);
    // Stays undefined for plain numbers, which own nothing, so Release can be called on every
    // Comparand alike.
    c.held.kind = VALUE_UNDEFINED;
    c.error = nullptr;
    c.array = false;
    c.l = 0;
    if (it.variable)
        c.held = LoadValue(item);
    else if (it.sort == IS_STRING)
    {
        // Wrapping a typed string as a value lets Release drop its reference in the same way as
        // that of a variable.
        c.held.pRefString = it.s;
        c.held.kind = VALUE_STRING;
    }
    switch (it.sort)
    {
    case IS_REAL:
        c.d = it.d;
        c.cls = CC_REAL;
        break;
    case IS_FLOAT:
        c.f = it.f;
        c.cls = CC_FLOAT;
        break;
    case IS_INT32:
        c.i = it.i;
        c.cls = CC_INT32;
        break;
    case IS_INT64:
        c.l = it.l;
        c.cls = CC_INT64;
        break;
    case IS_BOOL:
        c.i = it.i;
        c.cls = CC_BOOL;
        break;
    case IS_STRING:
        c.s = it.s;
        c.cls = CC_STRING;
        break;
    case IS_ARRAY:
        c.l = it.l;
        c.cls = CC_REFERENCE;
        // Arrays compare by payload like other references; the mark exists for the check in
        // TypedCompare that rejects ordering an array against something else.
        c.array = true;
        break;
    case IS_PTR:
    case IS_OBJECT:
        c.l = it.l;
        c.cls = CC_REFERENCE;
        break;
    case IS_UNDEFINED:
        c.l = it.l;
        c.cls = CC_UNDEFINED;
        break;
    case IS_OTHER:
        c.cls = CC_NONE;
        if ((c.held.kind & 0xFF000000u) != 0) c.held.kind = VALUE_UNDEFINED; // never freed as it stands
        // Only noted here. Raising now could leave the other operand unfetched and therefore
        // unreleased.
        c.error = malformed;
        break;
    // No report for this sort. CC_NONE matches no pair in TypedCompare, so the operand is simply
    // unequal to whatever it meets.
    case IS_NONE:
        c.cls = CC_NONE;
        break;
    }
    return it.size;
}

// Gives -1, 0 or 1 without subtracting, so it cannot overflow. It is also exact where doubles are
// not: 9007199254740993 against 9007199254740992 gives 1, while both turn into the same double.
inline int64_t Sign64(int64_t a, int64_t b)
{
    return (a > b) - (a < b);
}

// `d` is left minus right, or just its sign for integers, and `e` is the tolerance.
bool Decide(uint32_t kind, double d, double e)
{
    return DecideNumber(kind, d, e);
}

// Decides from a three-way result without any tolerance, for texts and references. A kind outside
// the six typed ones gives false.
bool DecideCompare(uint32_t kind, int32_t c)
{
    switch (kind)
    {
    case VMC_LT:
        return c < 0;
    case VMC_LE:
        return c <= 0;
    case VMC_EQ:
        return c == 0;
    case VMC_NE:
        return c != 0;
    case VMC_GE:
        return c >= 0;
    case VMC_GT:
        return c > 0;
    default:
        return false;
    }
}

// True for anything but equal and not equal. Those two can be answered for operands that do not
// convert; an ordering cannot, and leads to a report.
inline bool Ordering(uint32_t kind)
{
    return kind != VMC_EQ && kind != VMC_NE;
}

// A text compared with a number. Returns false when the parse failed and decided silently
// (*result then holds the decision).
enum ParseKind
{
    // Chosen by the other operand's class: reals and floats use PARSE_REAL, both integer sizes
    // PARSE_INT64, Booleans PARSE_BOOL.
    PARSE_REAL,
    PARSE_INT64,
    PARSE_BOOL,
};

// PARSE_REAL fills only `d` and PARSE_INT64 only `l`; PARSE_BOOL sets both to 1 or 0. The caller
// must read the member that fits the parse it asked for.
struct TextNumber
{
    double d;
    int64_t l;
};

// Parses the text; on failure the equality kinds decide without a report (*decided set).
bool ParseForCompare(const RefString* s, ParseKind parse, uint32_t kind, TextNumber* out, bool* decided,
                     bool* result)
{
    out->d = 0;
    out->l = 0;
    bool ok;
    if (parse == PARSE_REAL)
        ok = ParseReal(s, &out->d);
    else if (parse == PARSE_INT64)
        ok = ParseInt64(s, &out->l);
    else
    {
        bool b = false;
        ok = ParseBool(s, &b);
        out->d = b ? 1.0 : 0.0;
        out->l = b ? 1 : 0;
    }
    if (ok) return true;
    // Cleared again in case the failed parse has stored something, since an ordering goes on with
    // these values.
    out->d = 0;
    out->l = 0;
    // "abc" == 5 is quietly false and "abc" != 5 quietly true. For "abc" < 5 the failure is
    // reported and, if the report returns, the text counts as 0, which makes the comparison true.
    if (!Ordering(kind))
    {
        *decided = true;
        *result = kind == VMC_NE;
        return false;
    }
    ReportNotConverted(TextOf(s), parse == PARSE_REAL ? "float" : parse == PARSE_INT64 ? "int64" : "bool");
    return true;
}

// Either the string object or the text inside it can be absent; both must be ruled out before the
// text is handed to strcmp.
bool IsMissingText(const RefString* s)
{
    return s == nullptr || s->m_text == nullptr;
}

// Runs the typed kinds. The right operand is on top of the stack with type T1, the left one lies
// under it with type T2. Both are fetched first, then the pair of classes either yields a
// difference `d` for Decide or settles the answer itself through `decided`. *end is set before
// anything can raise, and both operands are released on each way out.
bool TypedCompare(uint32_t w, uint8_t* sp, VMExec* exec, uint8_t** end)
{
    const uint32_t kind = VMI_Mode(w);
    Comparand r, l;
    const uint32_t rs = FetchComparand(r, VMI_T1(w), sp, "DoSet :1: Malformed variable");
    const uint32_t ls = FetchComparand(l, VMI_T2(w), sp + rs, "DoSet :2: Malformed variable");
    *end = sp + rs + ls;

    bool result = false;
    // A report that raises leaves the stack behind: the operands go with it.
    try
    {
        // The right operand's report comes first. If Fatal returns, the comparison goes on with
        // class CC_NONE.
        if (r.error != nullptr) Fatal(exec, r.error);
        if (l.error != nullptr) Fatal(exec, l.error);
        if (kind != VMC_NONE)
        {
            // An ordering is rejected when exactly one side is an array and neither side is
            // undefined. Equality is allowed: an array compared with a number falls to the default
            // case and is unequal.
            if ((l.array || r.array) && Ordering(kind) && !(l.array && r.array) && l.cls != CC_UNDEFINED &&
                r.cls != CC_UNDEFINED)
                Fatal(exec, "illegal array use");

            const double e = g_MathEpsilon;
            // Stays NaN only where `decided` is set, for instance after a failed parse in an
            // equality; Decide is then not called.
            double d = NAN;
            bool decided = false;
            TextNumber t;
            switch (CPair(l.cls, r.cls))
            {
            case CPair(CC_REAL, CC_REAL):
                d = l.d - r.d;
                // Infinity minus the same infinity is NaN, although the two are equal, so the
                // difference is put right to 0. Infinities of opposite sign give an infinite
                // difference and never get here. Two NaNs are made to differ by twice the epsilon,
                // so they are not equal. With a single NaN, `d` stays NaN.
                if (std::isnan(d))
                {
                    if (std::isinf(l.d) && std::isinf(r.d))
                        d = 0;
                    else if (std::isnan(l.d) && std::isnan(r.d))
                        d = 2 * e;
                }
                break;
            case CPair(CC_REAL, CC_INT32):
                d = l.d - double(r.i);
                break;
            case CPair(CC_REAL, CC_INT64):
                d = l.d - double(r.l);
                break;
            case CPair(CC_REAL, CC_BOOL):
                // The difference is cut to a whole number, so a real matches a Boolean when they
                // are less than 1 apart: 1.9 against true leaves 0.9, which becomes 0 and counts
                // as equal.
                d = double(Trunc32(l.d - double(r.i)));
                break;
            case CPair(CC_REAL, CC_STRING):
                if (ParseForCompare(r.s, PARSE_REAL, kind, &t, &decided, &result))
                {
                    d = l.d - t.d;
                    if (std::isinf(l.d) && std::isinf(t.d)) d = 0;
                }
                break;
            case CPair(CC_FLOAT, CC_STRING):
                if (ParseForCompare(r.s, PARSE_REAL, kind, &t, &decided, &result)) d = double(l.f) - t.d;
                break;
            case CPair(CC_INT32, CC_REAL):
                d = double(l.i) - r.d;
                break;
            case CPair(CC_INT32, CC_INT32):
            case CPair(CC_INT32, CC_BOOL):
            case CPair(CC_BOOL, CC_INT32):
            case CPair(CC_BOOL, CC_BOOL):
                // Booleans keep their payload in `i` as well, so the four pairs share this line.
                // The sign is -1, 0 or 1, so integers that differ stay apart as long as the
                // epsilon is below 1.
                d = double(Sign64(l.i, r.i));
                break;
            case CPair(CC_INT32, CC_INT64):
                d = double(Sign64(l.i, r.l));
                break;
            case CPair(CC_INT32, CC_STRING):
                // Parsed as an integer rather than a real, so that long numbers in the text are
                // compared exactly.
                if (ParseForCompare(r.s, PARSE_INT64, kind, &t, &decided, &result))
                    d = double(Sign64(l.i, t.l));
                break;
            case CPair(CC_INT64, CC_REAL):
                d = double(l.l) - r.d;
                break;
            case CPair(CC_INT64, CC_INT32):
                d = double(Sign64(l.l, r.i));
                break;
            case CPair(CC_INT64, CC_INT64):
                d = double(Sign64(l.l, r.l));
                break;
            case CPair(CC_INT64, CC_STRING):
                if (ParseForCompare(r.s, PARSE_INT64, kind, &t, &decided, &result))
                    d = double(Sign64(l.l, t.l));
                break;
            case CPair(CC_BOOL, CC_REAL):
                d = double(Trunc32(double(l.i) - r.d));
                break;
            case CPair(CC_BOOL, CC_STRING):
                if (ParseForCompare(r.s, PARSE_BOOL, kind, &t, &decided, &result)) d = double(l.i) - t.d;
                break;
            case CPair(CC_STRING, CC_REAL):
                if (ParseForCompare(l.s, PARSE_REAL, kind, &t, &decided, &result))
                {
                    d = t.d - r.d;
                    if (std::isinf(t.d) && std::isinf(r.d)) d = 0;
                }
                break;
            case CPair(CC_STRING, CC_FLOAT):
                if (ParseForCompare(l.s, PARSE_REAL, kind, &t, &decided, &result)) d = t.d - double(r.f);
                break;
            case CPair(CC_STRING, CC_INT32):
                if (ParseForCompare(l.s, PARSE_INT64, kind, &t, &decided, &result))
                    d = double(Sign64(t.l, r.i));
                break;
            case CPair(CC_STRING, CC_INT64):
                if (ParseForCompare(l.s, PARSE_INT64, kind, &t, &decided, &result))
                    d = double(Sign64(t.l, r.l));
                break;
            case CPair(CC_STRING, CC_BOOL):
                if (ParseForCompare(l.s, PARSE_BOOL, kind, &t, &decided, &result)) d = t.d - double(r.i);
                break;
            case CPair(CC_STRING, CC_STRING):
            {
                // A missing text equals another missing text and the empty string, and differs
                // from any text with content. Two present texts are compared byte by byte, so case
                // matters.
                int32_t c;
                if (IsMissingText(l.s) || IsMissingText(r.s))
                {
                    const RefString* other = IsMissingText(l.s) ? r.s : l.s;
                    c = IsMissingText(other) || *TextOf(other) == 0 ? 0 : 1;
                }
                else
                    c = strcmp(l.s->Get(), r.s->Get());
                decided = true;
                result = DecideCompare(kind, c);
                break;
            }
            // References are equal when their payloads are, that is by identity and not by
            // content. The epsilon plays no part.
            case CPair(CC_REFERENCE, CC_REFERENCE):
                decided = true;
                result = DecideCompare(kind, int32_t(Sign64(l.l, r.l)));
                break;
            case CPair(CC_UNDEFINED, CC_UNDEFINED):
                // Only the low 32 bits of the payloads count. They are widened before subtracting,
                // so the difference cannot overflow.
                d = double(int64_t(int32_t(uint32_t(uint64_t(l.l)))) -
                           int64_t(int32_t(uint32_t(uint64_t(r.l)))));
                break;
            // Pairs without a rule, such as a string and undefined, are never equal: not-equal is
            // true, the other kinds are false.
            default:
                decided = true;
                result = kind == VMC_NE;
                break;
            }
            if (!decided) result = Decide(kind, d, e);
        }
    }
    catch (...)
    {
        r.Release();
        l.Release();
        throw;
    }
    // Not earlier: the string cases read texts that `held` keeps alive.
    r.Release();
    l.Release();
    return result;
}

// Runs the kinds with the language runtime's semantics. PopTwoValues hands over both operands, and
// `end` is the stack with both removed, onto which the Boolean is pushed. An operand that is unset
// is reported with a message of its own for each group of operators.
uint8_t* RuntimeCompare(uint32_t w, uint8_t* sp)
{
    const uint32_t kind = VMI_Mode(w);
    RValue left, right;
    uint8_t* end = PopTwoValues(w, sp, &left, &right);
    bool result = false;

    auto missing = [&](const char* text)
    {
        // Freed before the report, because the report may raise. If it returns, the instruction
        // still has to leave a Boolean.
        FreeValue(&left);
        FreeValue(&right);
        ThrowReferenceError(text);
        return PushBool(end, false);
    };

    switch (kind)
    {
    case VMC_REL_LT:
    case VMC_REL_GT:
    case VMC_REL_LE:
    case VMC_REL_GE:
    {
        if (IsUnset(&left) || IsUnset(&right)) return missing("could not find lhs variable on assignment");
        RValue out;
        SetUndefined(&out);
        // All four operators are built from "less than". a < b and a >= b ask whether a < b; a > b
        // and a <= b ask whether b < a, with the flag telling the runtime that the operands were
        // swapped, so that the left one is still converted first.
        const bool leftFirst = kind == VMC_REL_LT || kind == VMC_REL_GE;
        const int32_t status = leftFirst ? JS_AbstractRelationalComparison(&out, &left, &right, true)
                                         : JS_AbstractRelationalComparison(&out, &right, &left, false);
        // An undefined outcome means a NaN was involved, and then all four operators are false.
        // Otherwise <= and >= negate the answer: for 3 <= 3 the question 3 < 3 gives 0, which is
        // not 1, so the result is true.
        if (status == 0 && (out.kind & KIND_MASK) != VALUE_UNDEFINED)
        {
            const double v = out.val;
            result = kind == VMC_REL_LT || kind == VMC_REL_GT ? v != 0 : v != 1.0;
        }
        FreeValue(&out);
        break;
    }
    case VMC_IN:
    {
        if (IsUnset(&left)) return missing("could not find variable before 'in'");
        // A right-hand side that is unset gets the reference error; any other non-object gets the
        // plain error.
        if ((right.kind & KIND_MASK) != VALUE_OBJECT || right.pObj == nullptr)
        {
            if (IsUnset(&right)) return missing("could not find variable after 'in'");
            FreeValue(&left);
            FreeValue(&right);
            ReportPlainError("right-hand side of in operator must be an object");
            return PushBool(end, false);
        }
        RValue name;
        SetUndefined(&name);
        if (JS_ToString(&name, &left) != CONVERSION_DONE || (name.kind & KIND_MASK) != VALUE_STRING)
            ReportPlainError("could not convert left-hand side of in operator to a string");
        else
        {
            RValue found;
            // Preset to unset so that a property that is not there can be told from one that
            // exists and holds undefined, which counts as present.
            SetUnset(&found);
            JS_Get(right.pObj, &found, name.pRefString->Get());
            result = !IsUnset(&found);
            FreeValue(&found);
        }
        FreeValue(&name);
        break;
    }
    case VMC_LOOSE_EQ:
    case VMC_LOOSE_NE:
    {
        if (IsUnset(&left)) return missing("could not find variable before comparison");
        if (IsUnset(&right)) return missing("could not find variable after comparison");
        double out = 0;
        // A nonzero status means the comparison failed; the result then stays false for both ==
        // and !=.
        if (JS_AbstractEquality(&out, &left, &right) == 0)
            result = kind == VMC_LOOSE_EQ ? out != 0 : out == 0;
        break;
    }
    default: // strict
    {
        if (IsUnset(&left)) return missing("could not find variable before '==='/'!=='");
        if (IsUnset(&right)) return missing("could not find variable after '==='/'!=='");
        const bool same = JS_StrictEquals(&left, &right);
        result = kind == VMC_STRICT_EQ ? same : !same;
        break;
    }
    }
    FreeValue(&left);
    FreeValue(&right);
    return PushBool(end, result);
}
} // namespace

uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    // Relies on the numbering of the modes: the runtime kinds start at VMC_REL_LT and the typed
    // ones lie below it.
    if (VMI_Mode(w) >= VMC_REL_LT) return RuntimeCompare(w, sp);
    uint8_t* end;
    const bool result = TypedCompare(w, sp, exec, &end);
    return PushBool(end, result);
}

// ---- Fast forms of set ----
//
// Chosen by pre-decoding for the typed comparisons (kinds lt to gt) of plain number items. The
// decision is TypedCompare's for reals and 32-bit integers; any other operand, a real pair whose
// difference is NaN (its own rules), or a word that is not the one decoded goes to DoSet before
// anything is consumed. The fused forms also take the bf or bt that follows: its own handler
// still runs when something jumps to it, and the debugger's loop never uses either.

namespace
{
// Decides a comparison without touching the stack. False means "not handled here", and the caller
// must then use DoSet with the same sp. T1 is the top item and so the right operand, as in
// TypedCompare.
template <uint32_t T1, uint32_t T2> inline bool FastDecide(uint32_t w, const uint8_t* sp, bool* result)
{
    FastNumber l, r;
    // The upper half of the word holds the opcode and both types. It is checked again on each run
    // because the word may no longer be the one this instance was chosen for.
    if ((w & 0xFFFF0000u) != VMI_Make(VMOB_SET, T1, T2, 0) || !FetchFastPair<T1, T2>(sp, l, r)) return false;
    const uint32_t kind = VMI_Mode(w);
    if (kind < VMC_LT || kind > VMC_GT) return false;
    double d;
    if (l.isInt && r.isInt)
        d = double(Sign64(l.i, r.i));
    else
    {
        d = l.Real() - r.Real();
        // Only a pair of reals has special rules for NaN. With an integer on one side,
        // TypedCompare too passes the NaN straight to Decide, so the fast path can go on.
        if (!l.isInt && !r.isInt && std::isnan(d)) return false;
    }
    *result = Decide(kind, d, g_MathEpsilon);
    return true;
}

template <uint32_t T1, uint32_t T2> uint8_t* FastSet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    bool result;
    if (!FastDecide<T1, T2>(w, sp, &result)) return DoSet(w, sp, operand, exec);
    return PushBool(sp + FastSize<T1> + FastSize<T2>, result);
}

// set then bf (OnTrue false) or bt: `next` is the branch word, the instruction after this one.
template <uint32_t T1, uint32_t T2, bool OnTrue>
uint8_t* FastSetBranch(uint32_t w, uint8_t* sp, const uint8_t* next, VMExec* exec)
{
    bool result;
    const uint32_t b = Load<uint32_t>(next);
    // Both words are checked before anything is consumed. If the next one is no longer the
    // expected branch, DoSet pushes the Boolean as usual and the next instruction runs by itself.
    if (VMI_OpcodeByte(b) != (OnTrue ? VMOB_BRANCHTRUE : VMOB_BRANCHFALSE) || !FastDecide<T1, T2>(w, sp, &result))
        return DoSet(w, sp, next, exec);
    uint8_t* end = sp + FastSize<T1> + FastSize<T2>;
    // The set and the branch are one 4-byte word each. With the set at offset 100 the branch is at
    // 104, and execution continues at 108 when it is not taken.
    const int32_t branchAt = exec->currentOffset + 4;
    // Branch not taken. No Boolean is pushed, since the branch that would have popped it is
    // skipped; offset and index must both move past it to stay in step.
    if (result != OnTrue)
    {
        exec->nextOffset = branchAt + 4;
        ++exec->nextIndex;
        return end;
    }
    // The offset counts words from the branch itself, not from the set: a branch at 104 with
    // offset -3 goes to 92. Computed in 64 bits so that a large offset cannot wrap before the
    // range check.
    const int64_t target = int64_t(branchAt) + int64_t(VMI_BranchOffset(b)) * 4;
    // A target equal to codeLength, the end of the code, is accepted, so pIndices needs an entry
    // for it too. Otherwise the target must be a whole word with a nonnegative index. On a bad
    // target nextOffset is left alone and the Boolean is pushed, so the ordinary branch handler
    // runs next.
    if (target < 0 || target > exec->codeLength || (target & 3) != 0 ||
        (target < exec->codeLength && exec->pIndices[target / 4] < 0))
        return PushBool(end, result); // the branch itself reports its target
    exec->nextOffset = int32_t(target);
    exec->nextIndex = exec->pIndices[target / 4];
    return end;
}
} // namespace

namespace
{
// The form for callers that have their own fallback: on false, sp is unchanged and the full
// handler can still run; on true, sp points at the pushed Boolean.
template <uint32_t T1, uint32_t T2> bool TrySet(uint32_t w, uint8_t*& sp, const uint8_t*, VMExec*)
{
    bool result;
    if (!FastDecide<T1, T2>(w, sp, &result)) return false;
    sp = PushBool(sp + FastSize<T1> + FastSize<T2>, result);
    return true;
}
} // namespace

// Gives the TrySet instance for a set word, or null when the opcode, the kind or the pair of types
// has no fast form.
VMFastPart VM_FastComparePart(uint32_t w)
{
    if (VMI_OpcodeByte(w) != VMOB_SET || VMI_Mode(w) < VMC_LT || VMI_Mode(w) > VMC_GT) return nullptr;
    switch (w & 0xFFFF0000u)
    {
// The mode bits are masked out of the switch value, so one instance serves all six typed kinds and
// reads the kind from the word when it runs.
#define FAST_SET_PART(t1, t2)                                                                                \
    case VMI_Make(VMOB_SET, t1, t2, 0):                                                                    \
        return TrySet<t1, t2>;
        FAST_SET_PART(VMT_VARIABLE, VMT_VARIABLE)
        FAST_SET_PART(VMT_INT, VMT_VARIABLE)
        FAST_SET_PART(VMT_VARIABLE, VMT_INT)
        FAST_SET_PART(VMT_DOUBLE, VMT_VARIABLE)
        FAST_SET_PART(VMT_VARIABLE, VMT_DOUBLE)
        FAST_SET_PART(VMT_INT, VMT_INT)
        FAST_SET_PART(VMT_DOUBLE, VMT_DOUBLE)
#undef FAST_SET_PART
    default:
        return nullptr;
    }
}

// Picks the handler for a set word from the word itself and the one after it: the fused form when
// a conditional branch follows, else the plain fast form. Null means that there is no fast handler
// for the word.
VMHandler VM_FastCompareHandler(uint32_t w, uint32_t next)
{
    if (VMI_OpcodeByte(w) != VMOB_SET || VMI_Mode(w) < VMC_LT || VMI_Mode(w) > VMC_GT) return nullptr;
    const uint32_t branch = VMI_OpcodeByte(next);
    switch (w & 0xFFFF0000u)
    {
// This list of type pairs is the same as in VM_FastComparePart; a pair added to one needs adding
// to the other if both are to cover it.
#define FAST_SET_CASE(t1, t2)                                                                                \
    case VMI_Make(VMOB_SET, t1, t2, 0):                                                                    \
        if (branch == VMOB_BRANCHFALSE) return FastSetBranch<t1, t2, false>;                               \
        if (branch == VMOB_BRANCHTRUE) return FastSetBranch<t1, t2, true>;                                 \
        return FastSet<t1, t2>;
        FAST_SET_CASE(VMT_VARIABLE, VMT_VARIABLE)
        FAST_SET_CASE(VMT_INT, VMT_VARIABLE)
        FAST_SET_CASE(VMT_VARIABLE, VMT_INT)
        FAST_SET_CASE(VMT_DOUBLE, VMT_VARIABLE)
        FAST_SET_CASE(VMT_VARIABLE, VMT_DOUBLE)
        FAST_SET_CASE(VMT_INT, VMT_INT)
        FAST_SET_CASE(VMT_DOUBLE, VMT_DOUBLE)
#undef FAST_SET_CASE
    default:
        return nullptr;
    }
}
