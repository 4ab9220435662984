// The arithmetic, bitwise, logical and shift instructions.
//
// Typed semantics: the type nibbles say how each operand lies on the stack, a variable item's
// kind refines that, and the pair of operand classes picks the rule, the result kind and the
// result size. The result ends where the left operand ended. Conversion modes (the mode bits)
// turn both operands into whole values and use the language runtime's conversions.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Fuse.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Operands.h"
#include "Files/Code/VM_TypedRules.h"
#include "Platform/MemoryManager.h"

using namespace vm;

// ---- Shared pieces ----

bool vm::ParseReal(const RefString* text, double* out)
{
    // A null string object reads as empty text, so it fails the same way as "" does: nothing is
    // consumed and end stays at the start.
    const char* at = text != nullptr ? text->Get() : "";
    char* end = nullptr;
    const double value = String_ToDouble(at, &end);
    // Success means that at least one character was used, not that the whole text was. On failure
    // out is left as it was, so callers set their own default first.
    if (end == at) return false;
    *out = value;
    return true;
}

bool vm::ParseInt64(const RefString* text, int64_t* out)
{
    // A null string object is read as empty text here too, and so gives false.
    const char* at = text != nullptr ? text->Get() : "";
    char* end = nullptr;
    // Base 10 only, and the text may go on after the number: "12abc" gives 12 and "3.7" gives 3.
    // Leading white space is skipped. A number too large for 64 bits comes back as the nearest
    // limit, and still counts as parsed.
    const long long value = strtoll(at, &end, 10);
    if (end == at) return false;
    *out = value;
    return true;
}

bool vm::ParseBool(const RefString* text, bool* out)
{
    // The number test comes first, so the words are compared only when the text does not start as
    // a number. The limit is 0.5 and not zero: "1" is true, while "0.5", "0" and "-1" are all
    // false.
    double number = 0;
    if (ParseReal(text, &number))
    {
        *out = number > 0.5;
        return true;
    }
    const char* at = text != nullptr ? text->Get() : "";
    // The whole text must match here, in any letter case: "TRUE" passes, "true " with a trailing
    // space does not.
    if (strcasecmp(at, "true") == 0)
    {
        *out = true;
        return true;
    }
    if (strcasecmp(at, "false") == 0)
    {
        *out = false;
        return true;
    }
    // Neither a number nor one of the two words. out has not been written.
    return false;
}

// Copies length bytes into a block of its own and adds the closing zero, so text need not be
// terminated and may contain zero bytes. The new string starts with one reference, which belongs
// to the caller.
RefString* VM_NewString(const char* text, int32_t length)
{
    RefString* string = new RefString();
    // The tag names the allocation that follows; push and pop must stay paired around it.
    MemoryManager_PushTag("string copy");
    char* copy = static_cast<char*>(Code_Alloc(uint64_t(length) + 1));
    MemoryManager_PopTag();
    // The test lets a caller pass a null text with length 0, since memcpy must not be given a null
    // pointer even for no bytes.
    if (length > 0) memcpy(copy, text, size_t(length));
    copy[length] = 0;
    string->m_text = copy;
    string->m_refCount = 1;
    string->m_size = length;
    return string;
}

// Moves the item at the top of the stack into dest and returns the address just past it, which is
// where the next item starts. No reference is added or dropped: a string or a variable that held
// one now has its reference in dest, and the stack bytes must not be released again.
uint8_t* VM_PopAsValue(RValue* dest, uint32_t type, uint8_t* item)
{
    switch (type)
    {
    case VMT_DOUBLE:
        dest->val = Load<double>(item);
        dest->flags = 0;
        dest->kind = VALUE_REAL;
        return item + 8;
    case VMT_FLOAT:
        dest->val = double(Load<float>(item));
        dest->flags = 0;
        dest->kind = VALUE_REAL;
        return item + 4;
    // Every bare number becomes a real, so the conversion modes meet one number kind from typed
    // items. An integer kind can still arrive inside a variable, whose sixteen bytes are copied
    // unchanged.
    case VMT_INT:
        dest->val = double(Load<int32_t>(item));
        dest->flags = 0;
        dest->kind = VALUE_REAL;
        return item + 4;
    case VMT_LONG:
        dest->val = double(Load<int64_t>(item));
        dest->flags = 0;
        dest->kind = VALUE_REAL;
        return item + 8;
    // A bare Boolean is a 32-bit integer on the stack but a double inside a value, so 1 becomes
    // 1.0 with the Boolean kind.
    case VMT_BOOL:
        dest->val = double(Load<int32_t>(item));
        dest->flags = 0;
        dest->kind = VALUE_BOOL;
        return item + 4;
    case VMT_VARIABLE:
        memcpy(dest, item, sizeof(RValue));
        return item + 16;
    case VMT_STRING:
        dest->pRefString = Load<RefString*>(item);
        dest->flags = 0;
        dest->kind = VALUE_STRING;
        return item + 8;
    // This type has no bytes on the stack, so the returned address is the one that came in.
    case VMT_UNDEFINED:
        SetUndefined(dest);
        return item;
    // An unknown type writes nothing to dest. FetchUnary counts on this: it marks the value unset
    // beforehand and then sees a missing operand.
    default:
        return item;
    }
}

namespace
{
// Operand classes of the typed semantics, those of the typed rules. ERR: a variable item whose
// kind was reported, or a result without a rule.
enum OperandClass : uint8_t
{
    CL_REAL = VMCL_REAL,
    CL_INT32 = VMCL_INT32,
    CL_INT64 = VMCL_INT64,
    CL_STRING = VMCL_STRING,
    CL_FLOAT = VMCL_FLOAT,
    CL_BOOL = VMCL_BOOL,
    CL_NONE = VMCL_NONE,
    CL_ERR = VMCL_ERROR,
};

// Packs two operand classes into one switch label, the left one in the higher digit, so (left,
// right) and (right, left) are different cases. The labels stay distinct only while every class
// value is below 8.
constexpr uint32_t Pair(uint32_t left, uint32_t right)
{
    return left * 8 + right;
}

// One fetched operand, copied off the stack so that the result can later be written over the same
// bytes. cls says which member of the union holds the number.
struct Operand
{
    union
    {
        double d;
        float f;
        int32_t i;
        int64_t l;
    };
    // Kept outside the union because ParseOperand writes the parsed number into d while the string
    // still has to be released at the end.
    RefString* s;      // the string the item held; released when the instruction is done
    const char* error; // the report a variable item's kind calls for, made once both are fetched
    uint8_t cls;
    // Used only to choose between the two texts for a right operand that does not parse.
    bool variable;
};

// One text for each group of variable kinds without a class; Fetch picks among them. The left and
// the right operand have a set each, since their wording differs.
struct OperandTexts
{
    const char* array;
    const char* pointer;
    const char* undefinedValue;
    const char* malformed;
};

// The error texts of one operator. An entry may be null only where TypedBinary cannot reach it:
// add and mul do not parse string operands through ParseOperand, and only div, rem and mod test
// for a zero divisor. Giving an operator a new check means filling its entry too.
struct OperatorTexts
{
    OperandTexts right;
    OperandTexts left;
    const char* notNumeric;         // a string operand that does not parse
    const char* notNumericRightVar; // the same for a right operand held in a variable
    const char* noRule;
    const char* zeroDivisor;
};

// The mark is the operand's number in the message: 1 is the right operand, on top of the stack,
// and 2 the left one. Adjacent literals are joined at compile time, so name and mark must be
// string literals.
#define OPERAND_TEXTS(name, mark)                                                                            \
    {                                                                                                        \
        name " :" mark ": illegal array use", name " :" mark ": illegal pointer use",                        \
            name " :" mark ": undefined value", name " :" mark ": Malformed variable"                        \
    }

const OperatorTexts kAddTexts = {OPERAND_TEXTS("DoAdd", "1"),
                                 OPERAND_TEXTS("DoAdd", "2"),
                                 nullptr,
                                 nullptr,
                                 "DoAdd :: Execution Error",
                                 nullptr};
const OperatorTexts kSubTexts = {OPERAND_TEXTS("DoSub", "1"),
                                 OPERAND_TEXTS("DoSub", "2"),
                                 "DoSub :: Execution Engine - Cannot operate on string type",
                                 "DoSub :: Execution Engine - Cannot operate on string type",
                                 "DoSub:: Execution Error",
                                 nullptr};
// These texts carry no operator name and do not follow the shared pattern, so they are written out
// in full.
const OperatorTexts kMulTexts = {
    {"illegal array use", "illegal pointer use", "undefined value", "Variable is malformed"},
    {"Variable is malformed", "illegal pointer use", "undefined value", "Variable is malformed"},
    nullptr,
    nullptr,
    "DoMul :: Execution Error",
    nullptr};
const OperatorTexts kDivTexts = {OPERAND_TEXTS("DoDiv", "1"),
                                 OPERAND_TEXTS("DoDiv", "2"),
                                 "DoDiv :: Execution Engine - Cannot operate on string type",
                                 "DoDiv :1: Execution Engine - Cannot operate on string type",
                                 "DoDiv :: Execution Error",
                                 "DoDiv :: Divide by zero"};
const OperatorTexts kRemTexts = {OPERAND_TEXTS("DoRem", "1"),
                                 OPERAND_TEXTS("DoRem", "2"),
                                 "DoRem :: Execution Engine - Cannot operate on string type",
                                 "DoRem :1: Execution Engine - Cannot operate on string type",
                                 "DoRem :: Execution Error",
                                 "DoRem :: Divide by zero"};
const OperatorTexts kModTexts = {OPERAND_TEXTS("DoMod", "1"),
                                 OPERAND_TEXTS("DoMod", "2"),
                                 "DoMod :: Execution Engine - Cannot operate on string type",
                                 "DoMod :: Execution Engine - Cannot operate on string type",
                                 "DoMod :: Execution Error",
                                 "DoMod :: Divide by zero"};
#define BITWISE_TEXTS(name)                                                                                  \
    {                                                                                                        \
        OPERAND_TEXTS(name, "1"), OPERAND_TEXTS(name, "2"),                                                  \
            name " :: Execution Engine - Cannot operate on string type",                                     \
            name " :: Execution Engine - Cannot operate on string type", name " :: Execution Error", nullptr \
    }
const OperatorTexts kAndTexts = BITWISE_TEXTS("DoAnd");
const OperatorTexts kOrTexts = BITWISE_TEXTS("DoOr");
const OperatorTexts kXorTexts = BITWISE_TEXTS("DoXor");
const OperatorTexts kShrTexts = BITWISE_TEXTS("DoShr");
// The right operand's texts of shl carry no :1: marker.
const OperatorTexts kShlTexts = {{"DoShl :: illegal array use", "DoShl :: illegal pointer use",
                                  "DoShl :: undefined value", "DoShl :: Malformed variable"},
                                 OPERAND_TEXTS("DoShl", "2"),
                                 "DoShl :: Execution Engine - Cannot operate on string type",
                                 "DoShl :: Execution Engine - Cannot operate on string type",
                                 "DoShl :: Execution Error",
                                 nullptr};

// A variable operand whose kind has no class: its reference goes now, the report once both
// operands are fetched.
void BadVariable(Operand& o, const uint8_t* item, const char* text)
{
    // A kind with any of its top eight bits set is not given to FreeValue. After this the item's
    // bytes on the stack hold no reference of their own, and o.s stays null, so ReleaseOperand has
    // nothing to do for it.
    RValue value = LoadValue(item);
    if ((value.kind & 0xFF000000u) == 0) FreeValue(&value);
    o.cls = CL_ERR;
    o.error = text;
}

// Reads the item of the type at `item` into o; returns the bytes it takes. A variable's Boolean
// is a real here; a variable of a kind with no class is reported once both are fetched.
inline uint32_t Fetch(Operand& o, uint32_t type, const uint8_t* item, const OperandTexts& texts)
{
    // ReadItem sorts the item by its type nibble and, for a variable, by its kind; the switch only
    // copies the one member that belongs to that sort.
    const OperandItem it = ReadItem(type, item);
    o.s = nullptr;
    o.error = nullptr;
    o.variable = it.variable;
    switch (it.sort)
    {
    case IS_REAL:
        o.d = it.d;
        o.cls = CL_REAL;
        break;
    case IS_FLOAT:
        o.f = it.f;
        o.cls = CL_FLOAT;
        break;
    case IS_INT32:
        o.i = it.i;
        o.cls = CL_INT32;
        break;
    case IS_INT64:
        o.l = it.l;
        o.cls = CL_INT64;
        break;
    case IS_BOOL:
        o.i = it.i;
        o.cls = CL_BOOL;
        break;
    case IS_STRING:
        o.s = it.s;
        o.cls = CL_STRING;
        break;
    case IS_ARRAY:
        // The error is stored and not raised yet. If the right operand is an array and the left
        // one a string, raising here would leave before the string reached its Operand, and no one
        // would release it.
        BadVariable(o, item, texts.array);
        break;
    case IS_PTR:
        BadVariable(o, item, texts.pointer);
        break;
    case IS_UNDEFINED:
        BadVariable(o, item, texts.undefinedValue);
        break;
    case IS_OBJECT:
    case IS_OTHER:
        BadVariable(o, item, texts.malformed);
        break;
    case IS_NONE:
        // An item with no value still gets a class, so the pair finds no rule and ends in the
        // operator's noRule text.
        o.cls = CL_NONE;
        break;
    }
    // The size lets TypedBinary find the left operand, which lies directly above the right one.
    return it.size;
}

inline void ReleaseOperand(Operand& o)
{
    // The pointer is cleared afterwards, so a second call for the same operand does nothing.
    if (o.s != nullptr) o.s->Release();
    o.s = nullptr;
}

// A string operand of sub, div, rem, mod and the bitwise operators becomes a real.
void ParseOperand(Operand& o, const char* notNumeric, VMExec* exec)
{
    double value = 0;
    if (ParseReal(o.s, &value))
    {
        // Only the class and the number change. The string stays in o.s until ReleaseOperand,
        // which is why both texts below may still read it.
        o.d = value;
        o.cls = CL_REAL;
        return;
    }
    // When both reports return, the class is still the string class. The operators that call this
    // have no rule for a string, so the instruction goes on to its noRule report.
    ReportNotConverted(TextOf(o.s), "float");
    Fatal(exec, notNumeric);
}

// The result before it is written to the stack. cls selects the member; a string here carries one
// reference, which Place hands over to the stack item.
struct Result
{
    union
    {
        double d;
        int32_t i;
        int64_t l;
        RefString* s;
    };
    uint8_t cls;
};

inline void Real(Result& r, double d)
{
    r.d = d;
    r.cls = CL_REAL;
}
inline void Int32(Result& r, int32_t i)
{
    r.i = i;
    r.cls = CL_INT32;
}
inline void Int64(Result& r, int64_t l)
{
    r.l = l;
    r.cls = CL_INT64;
}
inline void Bool(Result& r, bool b)
{
    r.i = b ? 1 : 0;
    r.cls = CL_BOOL;
}

// Writes the result so that it ends at `end`; returns the new stack pointer.
__attribute__((always_inline)) inline uint8_t* Place(uint8_t* end, bool variable, const Result& r)
{
    // When either operand was a variable the result is one too: sixteen bytes with a kind,
    // whatever its class. Otherwise it is a bare item of four or eight bytes. Example: an integer
    // of 4 bytes on top of a variable of 16 gives end = sp + 20, and the result starts at sp + 4.
    if (variable)
    {
        uint8_t* at = end - 16;
        switch (r.cls)
        {
        case CL_INT32:
            // The integer is widened with its sign, so the whole eight-byte payload is defined.
            StoreResult(at, int64_t(r.i), VALUE_INT32);
            break;
        case CL_INT64:
            StoreResult(at, r.l, VALUE_INT64);
            break;
        case CL_STRING:
            StoreResult(at, int64_t(reinterpret_cast<intptr_t>(r.s)), VALUE_STRING);
            break;
        case CL_BOOL:
            // A Boolean in a variable is held as the double 1.0 or 0.0; the bare form further down
            // is a 32-bit integer.
            StoreResult(at, RealBits(r.i != 0 ? 1.0 : 0.0), VALUE_BOOL);
            break;
        case CL_REAL:
            StoreResult(at, RealBits(r.d), VALUE_REAL);
            break;
        default:
            StoreResult(at, 0, VALUE_REAL);
            break; // after a reported error
        }
        return at;
    }
    // Bare results differ in size by class, so the returned pointer depends on the rule that was
    // used and not on the operand types alone.
    switch (r.cls)
    {
    case CL_INT32:
        Store<int32_t>(end - 4, r.i);
        return end - 4;
    case CL_BOOL:
        Store<int32_t>(end - 4, r.i);
        return end - 4;
    case CL_INT64:
        Store<int64_t>(end - 8, r.l);
        return end - 8;
    case CL_STRING:
        Store<RefString*>(end - 8, r.s);
        return end - 8;
    case CL_REAL:
        Store<double>(end - 8, r.d);
        return end - 8;
    // Reached when a report returned without raising. A zero is still written, so that the code
    // that follows finds an item to consume.
    default:
        Store<double>(end - 8, 0.0);
        return end - 8;
    }
}

// Keeps the low 32 bits: 4294967297 becomes 1.
inline int32_t Wrap32(int64_t value)
{
    return int32_t(uint32_t(uint64_t(value)));
}
// The arithmetic helpers go through unsigned types because overflow of a signed integer is
// undefined in C++, while unsigned arithmetic wraps. 2147483647 + 1 gives -2147483648.
inline int32_t Add32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t Sub32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}
// Wraps as the sum does: 65536 * 65536 gives 0.
inline int32_t Mul32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) * uint32_t(b));
}
inline int64_t Add64(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) + uint64_t(b));
}
inline int64_t Sub64(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) - uint64_t(b));
}
inline int64_t Mul64(int64_t a, int64_t b)
{
    return int64_t(uint64_t(a) * uint64_t(b));
}
// Quotients and remainders toward zero; the most negative value by -1 wraps instead of trapping.
inline int32_t Div32(int32_t a, int32_t b)
{
    // Negating through Sub32 makes -2147483648 / -1 give -2147483648 again. b must not be zero;
    // TypedBinary replaces a zero integer divisor before it comes here.
    return b == -1 ? Sub32(0, a) : a / b;
}
inline int64_t Div64(int64_t a, int64_t b)
{
    return b == -1 ? Sub64(0, a) : a / b;
}
inline int32_t Rem32(int32_t a, int32_t b)
{
    // Any whole number leaves 0 when divided by -1, so the answer needs no division, and the one
    // overflowing case is avoided. Otherwise the sign follows the dividend: -7 and 3 give -1. b
    // must not be zero.
    return b == -1 ? 0 : a % b;
}
inline int64_t Rem64(int64_t a, int64_t b)
{
    return b == -1 ? 0 : a % b;
}

double AsDouble(const Operand& o)
{
    switch (o.cls)
    {
    case CL_REAL:
        return o.d;
    case CL_INT32:
        return double(o.i);
    case CL_INT64:
        return double(o.l);
    // The real pairs of NumericPair name only the three classes above, so this value is never used
    // by them.
    default:
        return 0;
    }
}

int64_t AsInt64(const Operand& o)
{
    // Meaningful for the two integer classes only: anything but a 32-bit integer is read as the
    // 64-bit member.
    return o.cls == CL_INT32 ? int64_t(o.i) : o.l;
}

// Text repeated count times; null when the text would not fit in 32 bits.
RefString* Repeat(const RefString* text, int32_t count)
{
    const int32_t length = text != nullptr ? text->m_size : 0;
    // A count of zero or less, and an empty or null text, give a new empty string and not null,
    // because null means that the result is too long. Past this line text is known to be non-null.
    if (count <= 0 || length == 0) return VM_NewString("", 0);
    // Multiplied in 64 bits so that the size test sees the true length: 70000 copies of 70000
    // bytes are 4900000000, which is refused, where a 32-bit product would have wrapped.
    const int64_t total = int64_t(count) * length;
    if (total > INT32_MAX - 1) return nullptr;
    RefString* result = new RefString();
    // The block is filled here directly and not through VM_NewString, which would need the
    // finished text to copy from.
    MemoryManager_PushTag("string copy");
    char* block = static_cast<char*>(Code_Alloc(uint64_t(total) + 1));
    MemoryManager_PopTag();
    for (int32_t i = 0; i < count; ++i)
        memcpy(block + int64_t(i) * length, text->m_text, size_t(length));
    block[total] = 0;
    result->m_text = block;
    result->m_refCount = 1;
    result->m_size = int32_t(total);
    return result;
}

// Joins two texts into a new string with one reference; the inputs keep theirs. A null side counts
// as empty, and its m_text is not touched because its length is then 0.
RefString* Concatenate(const RefString* left, const RefString* right)
{
    const int32_t ll = left != nullptr ? left->m_size : 0;
    const int32_t rl = right != nullptr ? right->m_size : 0;
    RefString* result = new RefString();
    MemoryManager_PushTag("string copy");
    char* block = static_cast<char*>(Code_Alloc(uint64_t(ll) + uint64_t(rl) + 1));
    MemoryManager_PopTag();
    if (ll > 0) memcpy(block, left->m_text, size_t(ll));
    if (rl > 0) memcpy(block + ll, right->m_text, size_t(rl));
    block[ll + rl] = 0;
    result->m_text = block;
    result->m_refCount = 1;
    result->m_size = ll + rl;
    return result;
}

// Reports a zero divisor; when the report returns, the division goes on by 1 so the result
// takes its usual place.
void DivisorIsZero(Operand& r, VMExec* exec, const char* text)
{
    // This usually ends the instruction by raising. The lines after it matter only when it
    // returns: they keep a later integer division from stopping the program. The member that is
    // set must be the one the class names.
    Fatal(exec, text);
    if (r.cls == CL_REAL)
        r.d = 1;
    else if (r.cls == CL_INT32)
        r.i = 1;
    else
        r.l = 1;
}

// The names follow the instructions. Rem is the odd one: it yields the whole quotient of a
// division, while Mod yields the remainder.
enum class Op
{
    Add,
    Sub,
    Mul,
    Div,
    Rem,
    Mod,
    And,
    Or,
    Xor,
    Shl,
    Shr,
};

template <Op op> inline int64_t Bits(int64_t a, int64_t b)
{
    if constexpr (op == Op::And)
        return a & b;
    else if constexpr (op == Op::Or)
        return a | b;
    else
        return a ^ b;
}

// The numeric pairs add, sub, mul, div and mod share: a real on either side makes a real, two
// 32-bit integers stay 32-bit, a 64-bit one makes 64 bits. False for any other pair.
template <Op op> inline double RealOf(double a, double b)
{
    // Div makes no test for zero here: by IEEE rules 5.0 / 0.0 is infinity. The static_assert in
    // the last branch stops a new operator from silently becoming fmod.
    if constexpr (op == Op::Add)
        return a + b;
    else if constexpr (op == Op::Sub)
        return a - b;
    else if constexpr (op == Op::Mul)
        return a * b;
    else if constexpr (op == Op::Div)
        return a / b;
    else
    {
        static_assert(op == Op::Mod);
        // The remainder takes the sign of the left operand and may have a fraction: 7.5 and 2 give
        // 1.5, -7 and 3 give -1.
        return std::fmod(a, b);
    }
}
template <Op op> inline int32_t Int32Of(int32_t a, int32_t b)
{
    if constexpr (op == Op::Add)
        return Add32(a, b);
    else if constexpr (op == Op::Sub)
        return Sub32(a, b);
    else if constexpr (op == Op::Mul)
        return Mul32(a, b);
    else if constexpr (op == Op::Div)
        return Div32(a, b);
    else
    {
        static_assert(op == Op::Mod);
        // This and the 64-bit form need a non-zero divisor, which the callers in TypedBinary see
        // to beforehand. The fast forms do not reach it, being made for add, sub and mul only.
        return Rem32(a, b);
    }
}
template <Op op> inline int64_t Int64Of(int64_t a, int64_t b)
{
    if constexpr (op == Op::Add)
        return Add64(a, b);
    else if constexpr (op == Op::Sub)
        return Sub64(a, b);
    else if constexpr (op == Op::Mul)
        return Mul64(a, b);
    else if constexpr (op == Op::Div)
        return Div64(a, b);
    else
    {
        static_assert(op == Op::Mod);
        return Rem64(a, b);
    }
}
template <Op op> inline bool NumericPair(uint32_t pair, const Operand& l, const Operand& r, Result& res)
{
    // Only pairs of reals and integers are listed. Bare floats, Booleans, strings and missing
    // operands fall to the default, where res is left untouched, so the caller can try its own
    // rules next.
    switch (pair)
    {
    case Pair(CL_REAL, CL_REAL):
    case Pair(CL_REAL, CL_INT32):
    case Pair(CL_REAL, CL_INT64):
    case Pair(CL_INT32, CL_REAL):
    case Pair(CL_INT64, CL_REAL):
        // An integer beside a real is converted to double before the operation, so 7 / 2.0 is 3.5,
        // while 7 / 2 with two integers is 3.
        Real(res, RealOf<op>(AsDouble(l), AsDouble(r)));
        return true;
    case Pair(CL_INT32, CL_INT32):
        Int32(res, Int32Of<op>(l.i, r.i));
        return true;
    case Pair(CL_INT32, CL_INT64):
    case Pair(CL_INT64, CL_INT32):
    case Pair(CL_INT64, CL_INT64):
        // The 32-bit side is widened first, so the operation wraps at 64 bits: 2147483647 plus a
        // 64-bit 1 gives 2147483648.
        Int64(res, Int64Of<op>(AsInt64(l), AsInt64(r)));
        return true;
    default:
        return false;
    }
}

// The typed semantics of every binary operator.
template <Op op> uint8_t* TypedBinary(uint32_t w, uint8_t* sp, VMExec* exec, const OperatorTexts& texts)
{
    const uint32_t t1 = VMI_T1(w);
    const uint32_t t2 = VMI_T2(w);
    Operand r, l;
    // The right operand was pushed last and so lies at sp, the left one just above it. The order
    // matters: the left item's address is known only once the size of the right one is.
    const uint32_t rightSize = Fetch(r, t1, sp, texts.right);
    const uint32_t leftSize = Fetch(l, t2, sp + rightSize, texts.left);
    // The address just past both operands. Everything the instruction consumed lies below it, and
    // the result is laid down so that it ends there.
    uint8_t* end = sp + rightSize + leftSize;
    const bool variable = t1 == VMT_VARIABLE || t2 == VMT_VARIABLE;
    // The error class stays in place until a rule writes a result, so a report that returns leads
    // Place to write a zero.
    Result res;
    res.l = 0;
    res.cls = CL_ERR;
    // A report that raises leaves the stack behind: the operands' strings go with it.
    try
    {
        // Both operands are fetched by now, so a raise here reaches the handler below with every
        // string accounted for. When both are bad, the right one is reported first.
        if (r.error != nullptr) Fatal(exec, r.error);
        if (l.error != nullptr) Fatal(exec, l.error);

        // Add and mul keep their string operands, since they have rules of their own for them.
        // Every other operator wants numbers. The right operand is parsed before the left, so its
        // report comes first.
        if constexpr (op != Op::Add && op != Op::Mul)
        {
            if (r.cls == CL_STRING)
                ParseOperand(r, r.variable ? texts.notNumericRightVar : texts.notNumeric, exec);
            if (l.cls == CL_STRING) ParseOperand(l, texts.notNumeric, exec);
        }

        // Taken after the parsing, because ParseOperand may have turned a string into a real.
        const uint32_t pair = Pair(l.cls, r.cls);
        bool ruled = true;

        if constexpr (op == Op::Add || op == Op::Sub || op == Op::Mul)
        {
            // Numbers go first, as they need no further test. Only add and mul have more pairs to
            // offer, so a sub that fails here goes straight to its noRule text.
            ruled = NumericPair<op>(pair, l, r, res);
            if (!ruled && op == Op::Add)
            {
                ruled = true;
                switch (pair)
                {
                case Pair(CL_REAL, CL_STRING):
                    // The text is cut to a 32-bit whole number before the sum: 1.5 and "2.7" give
                    // 3.5. With a number on the left the result stays a number of that class.
                    Real(res, l.d + double(Trunc32(ParseRealOr0(r.s))));
                    break;
                case Pair(CL_INT32, CL_STRING):
                    // The text is read as a 64-bit integer and only its low 32 bits are added, so
                    // the result stays a 32-bit integer.
                    Int32(res, Add32(l.i, Wrap32(ParseInt64Or0(r.s))));
                    break;
                case Pair(CL_INT64, CL_STRING):
                    Int64(res, Add64(l.l, ParseInt64Or0(r.s)));
                    break;
                case Pair(CL_STRING, CL_STRING):
                    res.s = Concatenate(l.s, r.s);
                    res.cls = CL_STRING;
                    break;
                // A string on the left with a number on the right has no rule: "2" + 1 ends in the
                // noRule report, while 1 + "2" is 3.
                default:
                    ruled = false;
                    break;
                }
            }
            if (!ruled && op == Op::Mul &&
                (pair == Pair(CL_REAL, CL_STRING) || pair == Pair(CL_INT32, CL_STRING)))
            {
                // The left number is the count: 2.9 and "ab" give "abab". A null from Repeat means
                // that the text would be too long and is reported as a missing rule. A 64-bit
                // count, or the string on the left, has no rule either.
                res.s = Repeat(r.s, pair == Pair(CL_REAL, CL_STRING) ? Trunc32(l.d) : l.i);
                ruled = res.s != nullptr;
                if (ruled) res.cls = CL_STRING;
            }
        }
        else if constexpr (op == Op::Div)
        {
            // Integer divisors only: a real one follows IEEE.
            const bool integers =
                (l.cls == CL_INT32 || l.cls == CL_INT64) && (r.cls == CL_INT32 || r.cls == CL_INT64);
            // The replacement by 1 happens in r itself, so the division below already sees the new
            // divisor. With a real on the left and an integer 0 on the right nothing is reported:
            // the pair is divided as doubles.
            if (integers && AsInt64(r) == 0) DivisorIsZero(r, exec, texts.zeroDivisor);
            ruled = NumericPair<op>(pair, l, r, res);
        }
        else if constexpr (op == Op::Rem)
        {
            const bool realDivisor = r.cls == CL_REAL;
            // The rules below cut a real divisor to a whole number, so one such as 0.5 would
            // become 0 there. The test looks at the cut value for that reason: 7.0 by 0.5 counts
            // as a division by zero.
            const bool zero = realDivisor ? Trunc32(std::fabs(r.d)) == 0
                                          : (r.cls == CL_INT32 ? r.i == 0 : r.cls == CL_INT64 && r.l == 0);
            const bool numeric = l.cls <= CL_INT64 && r.cls <= CL_INT64;
            // Comparing with CL_INT64 works only while the real and the two integer classes have
            // the lowest values. A pair with no rule skips the zero report and gets the noRule
            // text.
            if (numeric && zero) DivisorIsZero(r, exec, texts.zeroDivisor);
            switch (pair)
            {
            case Pair(CL_REAL, CL_REAL):
                // Both sides lose their fraction before the division, and the quotient is cut
                // toward zero: -7.9 by 2.0 is -7 / 2, so -3.0.
                Real(res, double(Div64(Trunc64(l.d), Trunc64(r.d))));
                break;
            case Pair(CL_REAL, CL_INT32):
                Real(res, double(Div64(Trunc64(l.d), r.i)));
                break;
            case Pair(CL_REAL, CL_INT64):
                // The one pair with a real operand whose quotient stays a 64-bit integer; the
                // other pairs with a real give a real.
                Int64(res, Div64(Trunc64(l.d), r.l));
                break;
            case Pair(CL_INT32, CL_REAL):
                // A 32-bit left operand is divided in 32 bits, so the real divisor is cut to that
                // width, matching the zero test above.
                Real(res, double(Div32(l.i, Trunc32(r.d))));
                break;
            case Pair(CL_INT32, CL_INT32):
                Int32(res, Div32(l.i, r.i));
                break;
            case Pair(CL_INT64, CL_REAL):
                Real(res, double(Div64(l.l, Trunc64(r.d))));
                break;
            case Pair(CL_INT32, CL_INT64):
            case Pair(CL_INT64, CL_INT32):
            case Pair(CL_INT64, CL_INT64):
                Int64(res, Div64(AsInt64(l), AsInt64(r)));
                break;
            default:
                ruled = false;
                break;
            }
        }
        else if constexpr (op == Op::Mod)
        {
            const bool realDivisor = r.cls == CL_REAL;
            // A real divisor this close to zero is treated as zero although fmod could still work
            // with it; the limit applies to its size, so small negative ones count too.
            const bool zero = realDivisor ? std::fabs(r.d) < 1e-10
                                          : (r.cls == CL_INT32 ? r.i == 0 : r.cls == CL_INT64 && r.l == 0);
            const bool numeric = l.cls <= CL_INT64 && r.cls <= CL_INT64;
            if (numeric && zero) DivisorIsZero(r, exec, texts.zeroDivisor);
            ruled = NumericPair<op>(pair, l, r, res);
        }
        else if constexpr (op == Op::And || op == Op::Or || op == Op::Xor)
        {
            switch (pair)
            {
            case Pair(CL_REAL, CL_REAL):
                // Bits exist only on whole numbers, so reals are cut to 64-bit integers and the
                // result is turned back: 6.9 & 3.2 is 6 & 3, so 2.0.
                Real(res, double(Bits<op>(Trunc64(l.d), Trunc64(r.d))));
                break;
            case Pair(CL_REAL, CL_INT32):
            case Pair(CL_REAL, CL_INT64):
                Real(res, double(Bits<op>(Trunc64(l.d), AsInt64(r))));
                break;
            case Pair(CL_INT32, CL_REAL):
            case Pair(CL_INT64, CL_REAL):
                Real(res, double(Bits<op>(AsInt64(l), Trunc64(r.d))));
                break;
            case Pair(CL_INT32, CL_INT32):
                // The operands are widened with their sign, so the upper half of the 64-bit result
                // only repeats its sign bit and the narrowing loses nothing.
                Int32(res, int32_t(Bits<op>(l.i, r.i)));
                break;
            case Pair(CL_INT32, CL_INT64):
            case Pair(CL_INT64, CL_INT32):
            case Pair(CL_INT64, CL_INT64):
                Int64(res, Bits<op>(AsInt64(l), AsInt64(r)));
                break;
            case Pair(CL_BOOL, CL_BOOL):
                // Two Booleans are compared as truth values, not bit by bit: any non-zero integer
                // is true, so 2 and 1 give true although they share no bit.
                if constexpr (op == Op::And)
                    Bool(res, l.i != 0 && r.i != 0);
                else if constexpr (op == Op::Or)
                    Bool(res, l.i != 0 || r.i != 0);
                else
                    Bool(res, (l.i != 0) != (r.i != 0));
                break;
            case Pair(CL_REAL, CL_BOOL):
            case Pair(CL_BOOL, CL_REAL):
                // Beside a real a Boolean counts as 1 or 0: 3.0 & true is 1.0. Xor has no rule for
                // this mix, and a Boolean beside an integer has none in any of the three
                // operators.
                if constexpr (op == Op::Xor)
                    ruled = false;
                else if (l.cls == CL_REAL)
                    Real(res, double(Bits<op>(Trunc64(l.d), r.i != 0 ? 1 : 0)));
                else
                    Real(res, double(Bits<op>(l.i != 0 ? 1 : 0, Trunc64(r.d))));
                break;
            default:
                ruled = false;
                break;
            }
        }
        else // Shl, Shr
        {
            const bool unsignedShift = (w & VMI_SHR_UNSIGNED) != 0;
            const uint64_t mask64 = unsignedShift ? 0x7FFFFFFFFFFFFFFFull : ~0ull;
            const uint32_t mask32 = unsignedShift ? 0x7FFFFFFFu : 0xFFFFFFFFu;
            // A real count loses its fraction: 2.9 shifts by 2.
            const int64_t count = r.cls == CL_REAL ? Trunc64(r.d) : AsInt64(r);
            const bool countOk = r.cls == CL_REAL || r.cls == CL_INT32 || r.cls == CL_INT64;
            // The count is masked to the operand's width, since C++ leaves a shift by the full
            // width or more undefined. So 65 shifts a 64-bit value by 1, 33 shifts a 32-bit value
            // by 1, and a count of -1 means 63 or 31. Left shifts go through unsigned values so
            // that bits may move into the sign.
            auto shl64 = [](int64_t v, int64_t n) { return int64_t(uint64_t(v) << (n & 63)); };
            auto shr64 = [&](int64_t v, int64_t n) { return uint64_t(v >> (n & 63)) & mask64; };
            auto shl32 = [](int32_t v, int64_t n) { return int32_t(uint32_t(v) << (n & 31)); };
            auto shr32 = [&](int32_t v, int64_t n) { return uint32_t(v >> (n & 31)) & mask32; };
            if (!countOk)
                ruled = false;
            else
                switch (l.cls)
                {
                case CL_REAL:
                    // A real on the left is shifted as a 64-bit whole number, whatever class the
                    // count has: 3.7 << 2 is 3 << 2, so 12.0.
                    if constexpr (op == Op::Shl)
                        Real(res, double(shl64(Trunc64(l.d), count)));
                    else
                        Real(res, double(shr64(Trunc64(l.d), count)));
                    break;
                case CL_INT32:
                    // The class of the count decides the result's class, and for a 64-bit count
                    // the width as well. A real count keeps the 32-bit shift but gives a real.
                    if (r.cls == CL_REAL)
                    {
                        if constexpr (op == Op::Shl)
                            Real(res, double(shl32(l.i, count)));
                        else
                            Real(res, double(shr32(l.i, count)));
                    }
                    else if (r.cls == CL_INT32)
                    {
                        if constexpr (op == Op::Shl)
                            Int32(res, shl32(l.i, count));
                        else
                            Int32(res, int32_t(shr32(l.i, count)));
                    }
                    else
                    {
                        // With a 64-bit count the left side is widened first, so 1 << 32 gives
                        // 4294967296, while the same count held in 32 bits is masked to 0 and
                        // gives 1.
                        if constexpr (op == Op::Shl)
                            Int64(res, shl64(l.i, count));
                        else
                            Int64(res, int64_t(shr64(l.i, count)));
                    }
                    break;
                case CL_INT64:
                    if (r.cls == CL_REAL)
                    {
                        if constexpr (op == Op::Shl)
                            Real(res, double(shl64(l.l, count)));
                        else
                            Real(res, double(shr64(l.l, count)));
                    }
                    else
                    {
                        if constexpr (op == Op::Shl)
                            Int64(res, shl64(l.l, count));
                        else
                            Int64(res, int64_t(shr64(l.l, count)));
                    }
                    break;
                // Left operands that are bare floats, Booleans or missing cannot be shifted.
                default:
                    ruled = false;
                    break;
                }
        }

        // The common end for every pair without a rule. If the report returns, res still has the
        // error class and Place writes a zero.
        if (!ruled) Fatal(exec, texts.noRule);
    }
    catch (...)
    {
        // Only the operands need releasing. A string result cannot be lost here, because once one
        // is made ruled is true and nothing after it reports.
        ReleaseOperand(r);
        ReleaseOperand(l);
        throw;
    }
    // Released only now because the string rules read the operands' text while they build the
    // result, which holds a copy of it.
    ReleaseOperand(r);
    ReleaseOperand(l);
    // The result is written over the consumed operands. That works because both were copied into l
    // and r beforehand.
    return Place(end, variable, res);
}

// ---- Conversion modes ----

struct ConversionTexts
{
    // The texts for an operand with no value and for one that cannot be converted, a pair each.
    // The missing texts may be null where CheckOperands is not called with the table.
    const char* leftMissing;
    const char* rightMissing;
    const char* leftConvert;
    const char* rightConvert;
};

// Both missing-operand tests; true when the instruction may go on.
bool CheckOperands(RValue* left, RValue* right, const ConversionTexts& texts)
{
    // The left operand is tested first, so its text wins when both are missing. The other value is
    // freed before the error is raised, because a raise would not come back to do it. Callers push
    // a zero or return at once on false and must not free the operands again.
    if (IsUnset(left))
    {
        FreeValue(right);
        ThrowReferenceError(texts.leftMissing);
        return false;
    }
    if (IsUnset(right))
    {
        FreeValue(left);
        ThrowReferenceError(texts.rightMissing);
        return false;
    }
    return true;
}

// Left, then right, through its conversion; false when the instruction ends without a result.
template <class ConvertLeft, class ConvertRight>
bool ConvertBoth(RValue* left, RValue* right, RValue* leftOut, RValue* rightOut, const ConversionTexts& texts,
                 ConvertLeft convertLeft, ConvertRight convertRight)
{
    // Both outputs are given a defined value before any conversion runs. If the left one raises or
    // stops, the caller can still free all four values without knowing how far this got.
    SetUndefined(leftOut);
    SetUndefined(rightOut);
    int32_t status = convertLeft(leftOut, left);
    // A failed conversion is reported, and if the report returns the instruction goes on with what
    // the output holds. Any other status but done ends it quietly, and then the right operand is
    // not converted at all.
    if (status == CONVERSION_FAILED)
        ReportPlainError(texts.leftConvert);
    else if (status != CONVERSION_DONE)
        return false;
    status = convertRight(rightOut, right);
    if (status == CONVERSION_FAILED)
        ReportPlainError(texts.rightConvert);
    else if (status != CONVERSION_DONE)
        return false;
    return true;
}

void FreeAll(RValue* a, RValue* b, RValue* c, RValue* d)
{
    FreeValue(a);
    FreeValue(b);
    FreeValue(c);
    FreeValue(d);
}

// Both operands through their conversions into numbers, every value released; false when the
// instruction ends without a result.
template <class ConvertLeft, class ConvertRight>
bool ConvertToNumbers(RValue* left, RValue* right, const ConversionTexts& texts, ConvertLeft convertLeft,
                      ConvertRight convertRight, double* a, double* b)
{
    // Left uninitialised on purpose: ConvertBoth sets both before it does anything that can raise,
    // so the handler below may free them.
    RValue ln, rn;
    bool ok;
    try
    {
        ok = ConvertBoth(left, right, &ln, &rn, texts, convertLeft, convertRight);
    }
    catch (...)
    {
        FreeAll(left, right, &ln, &rn);
        throw;
    }
    *a = RealOrZero(&ln);
    *b = RealOrZero(&rn);
    // The numbers are taken out before this line, since they live in the values being freed. Both
    // outcomes pass through here, so the caller owns nothing afterwards; a and b have a meaning
    // only when ok is true.
    FreeAll(left, right, &ln, &rn);
    return ok;
}

template <Op op> uint8_t* NumericMode(uint32_t w, uint8_t* sp, const ConversionTexts& texts)
{
    RValue left, right;
    uint8_t* end = PopTwoValues(w, sp, &left, &right);
    // CheckOperands has already dealt with both values. The zero keeps the stack in the shape the
    // next instruction expects if the reference error did not leave.
    if (!CheckOperands(&left, &right, texts)) return PushReal(end, 0);
    double a, b;
    // No result is pushed here: the operands are gone and the returned pointer is just past them.
    // The conversion ended the instruction with a status of its own.
    if (!ConvertToNumbers(&left, &right, texts, ToNumber, ToNumber, &a, &b)) return end;
    double result;
    if constexpr (op == Op::Add)
        result = a + b;
    else if constexpr (op == Op::Sub)
        result = a - b;
    else if constexpr (op == Op::Mul)
        result = a * b;
    else if constexpr (op == Op::Div)
        result = a / b;
    else
    {
        // Unlike the typed mod, a zero divisor is no error here but gives NaN, as does an infinite
        // left side. An infinite divisor leaves the left side as it is, and a left zero is handed
        // back unchanged, so it keeps its sign.
        if (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0)
            result = NAN;
        else if (std::isinf(b))
            result = a;
        else if (a == 0)
            result = a;
        else
            result = std::fmod(a, b);
    }
    return PushReal(end, result);
}

uint8_t* ConcatenatingAdd(uint32_t w, uint8_t* sp)
{
    static const ConversionTexts primitive = {
        "could not find variable before '+' operator", "could not find variable after '+' operator",
        "Could not convert left-hand-side of add operator to a primitive",
        "Could not convert right-hand-side of add operator to a primitive"};
    // Used by the second conversion only, which comes after the missing-operand test, so the first
    // two texts are not needed.
    static const ConversionTexts number = {nullptr, nullptr,
                                           "Could not convert left-hand-side of add operator to a number",
                                           "Could not convert right-hand-side of add operator to a number"};
    RValue left, right, lp, rp;
    uint8_t* end = PopTwoValues(w, sp, &left, &right);
    if (!CheckOperands(&left, &right, primitive)) return PushReal(end, 0);
    // The last argument is the type hint; 0 is passed for both sides, so neither is steered by the
    // other.
    auto toPrimitive = [](RValue* out, RValue* in) { return F_JS_ToPrimitive(out, in, 0); };
    RValue a, b;
    // Only one of the two branches below fills a and b, and neither runs if the first conversion
    // stops. They are freed on every path, so they need a defined value first. lp and rp get
    // theirs inside ConvertBoth.
    SetUndefined(&a);
    SetUndefined(&b);
    bool ok;
    bool text = false;
    try
    {
        // Both sides become primitives before the choice between text and sum is made, since an
        // object may turn into either.
        ok = ConvertBoth(&left, &right, &lp, &rp, primitive, toPrimitive, toPrimitive);
        // One string among the primitives is enough: 1 + "2" gives "12", while 1 + 2 gives 3.
        // Conversion runs left to right, and the right side is skipped when the left one does not
        // finish.
        text = (lp.kind & KIND_MASK) == VALUE_STRING || (rp.kind & KIND_MASK) == VALUE_STRING;
        if (ok && text)
            ok = JS_ToString(&a, &lp) == CONVERSION_DONE && JS_ToString(&b, &rp) == CONVERSION_DONE;
        else if (ok)
            ok = ConvertBoth(&lp, &rp, &a, &b, number, ToNumber, ToNumber);
    }
    catch (...)
    {
        FreeAll(&left, &right, &lp, &rp);
        FreeValue(&a);
        FreeValue(&b);
        throw;
    }
    // When the conversions did not finish, end is returned as it is and nothing has been pushed.
    uint8_t* at = end;
    if (ok)
    {
        at = end - 16;
        if (text)
        {
            const RefString* ls = (a.kind & KIND_MASK) == VALUE_STRING ? a.pRefString : nullptr;
            const RefString* rs = (b.kind & KIND_MASK) == VALUE_STRING ? b.pRefString : nullptr;
            // The stack item takes over the one reference of the new string. a and b hold copies
            // of the text only, so freeing them below does not touch it.
            StoreValue(at, int64_t(reinterpret_cast<intptr_t>(Concatenate(ls, rs))), 0, VALUE_STRING);
        }
        else
            StoreValue(at, RealBits(RealOrZero(&a) + RealOrZero(&b)), 0, VALUE_REAL);
    }
    // All six values are released on the normal path, exactly as in the handler. A conversion
    // added above must keep both lists in step.
    FreeAll(&left, &right, &lp, &rp);
    FreeValue(&a);
    FreeValue(&b);
    return at;
}

// The 32-bit integer conversion mode of and, or, xor, shl and shr.
template <Op op> uint8_t* IntegerMode(uint32_t w, uint8_t* sp, const ConversionTexts& texts)
{
    RValue left, right;
    uint8_t* end = PopTwoValues(w, sp, &left, &right);
    if (!CheckOperands(&left, &right, texts)) return PushReal(end, 0);
    // Tells whether the shifted value is read as unsigned. For the other operators it is
    // constantly false.
    const bool unsignedShift = op == Op::Shr && (w & VMI_SHR_UNSIGNED) != 0;
    double a, b;
    bool ok;
    if constexpr (op == Op::Shr)
    {
        // The count is always unsigned; the shifted value only for the unsigned shift.
        auto toLeft = [unsignedShift](RValue* out, RValue* in)
        { return unsignedShift ? JS_ToUint32(out, in) : JS_ToInt32(out, in); };
        ok = ConvertToNumbers(&left, &right, texts, toLeft, JS_ToUint32, &a, &b);
    }
    else
        ok = ConvertToNumbers(&left, &right, texts, JS_ToInt32, JS_ToInt32, &a, &b);
    // As in NumericMode, an unfinished conversion leaves nothing pushed.
    if (!ok) return end;
    double result;
    if constexpr (op == Op::Shr)
    {
        // Only the low five bits of the count are used, so 33 shifts by 1.
        const int64_t n = Trunc64(b) & 31;
        // The unsigned value may lie above the 32-bit signed range, so it is taken through 64 bits
        // first. A converted 4294967295 shifted by 28 gives 15, while the signed form keeps the
        // sign: -16 >> 2 is -4.
        if (unsignedShift)
            result = double(uint32_t(Trunc64(a)) >> n);
        else
            result = double(Trunc32(a) >> n);
    }
    else
    {
        const int32_t x = Trunc32(a), y = Trunc32(b);
        // Shifted as unsigned and then read as signed, so 1 << 31 gives -2147483648. And, or and
        // xor use the shared Bits on the widened values.
        if constexpr (op == Op::Shl)
            result = double(int32_t(uint32_t(x) << (y & 31)));
        else
            result = double(int32_t(Bits<op>(x, y)));
    }
    return PushReal(end, result);
}

const ConversionTexts kAddNumberTexts = {"could not find variable before '+'",
                                         "could not find variable after '+'",
                                         "Could not convert left-hand-side of add operator to a number # 2",
                                         "Could not convert right-hand-side of add operator to a number # 2"};
const ConversionTexts kSubNumberTexts = {
    "could not find variable before '-'", "could not find variable after '-'",
    "Could not convert left-hand-side of subtraction operator to a number",
    "Could not convert right-hand-side of subtraction operator to a number"};
const ConversionTexts kMulNumberTexts = {"could not find lhs variable on multiply",
                                         "could not find lhs variable on multiply",
                                         "Could not convert left-hand-side of '*' operator to a number",
                                         "Could not convert right-hand-side of '*' operator to a number"};
const ConversionTexts kDivNumberTexts = {"could not find lhs variable on div",
                                         "could not find lhs variable on div",
                                         "Could not convert left-hand-side of '*' operator to a number",
                                         "Could not convert right-hand-side of '*' operator to a number"};
const ConversionTexts kModNumberTexts = {"could not find lhs variable on mod",
                                         "could not find lhs variable on mod",
                                         "Could not convert left-hand-side of '%' operator to a number",
                                         "Could not convert right-hand-side of '%' operator to a number"};
const ConversionTexts kAndIntTexts = {
    "could not find variable before '&'", "could not find variable after '&'",
    "DoAdd - could not convert lhs expr to a number", "DoAdd - could not convert rhs expr to a number"};
const ConversionTexts kOrIntTexts = {
    "could not find variable before '|'", "could not find variable after '|'",
    "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
const ConversionTexts kXorIntTexts = {
    "could not find variable before '^'", "could not find variable after '^'",
    "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"};
const ConversionTexts kShlIntTexts = {
    "could not find variable before '<<'", "could not find variable after '<<'",
    "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
const ConversionTexts kShrUnsignedTexts = {
    "could not find variable before '>>'", "could not find variable after '>>'",
    "DoOr - could not convert lhs expr to a number #1", "DoOr - could not convert rhs expr to a number #1"};
const ConversionTexts kShrSignedTexts = {
    "could not find variable before '>>'", "could not find variable after '>>'",
    "DoOr - could not convert lhs expr to a number #2", "DoOr - could not convert rhs expr to a number #2"};

inline bool NumericModeBit(uint32_t w)
{
    // Looks at bits 8 to 11 as one field and accepts only the value 1. Any other setting takes the
    // typed path, unlike the bitwise operators, where each non-zero mode converts.
    return (w & 0xF00) == 0x100;
}

// An operator whose mode bits pick the numeric conversion mode, else the typed semantics.
template <Op op>
inline uint8_t* NumericOrTyped(uint32_t w, uint8_t* sp, VMExec* exec, const ConversionTexts& numericTexts,
                               const OperatorTexts& typedTexts)
{
    if (NumericModeBit(w)) return NumericMode<op>(w, sp, numericTexts);
    return TypedBinary<op>(w, sp, exec, typedTexts);
}

// A bitwise operator: any mode bit picks the 32-bit integer conversion mode.
template <Op op>
inline uint8_t* IntegerOrTyped(uint32_t w, uint8_t* sp, VMExec* exec, const ConversionTexts& integerTexts,
                               const OperatorTexts& typedTexts)
{
    if (VMI_Mode(w) != 0) return IntegerMode<op>(w, sp, integerTexts);
    return TypedBinary<op>(w, sp, exec, typedTexts);
}

// ---- Fast forms of add, sub and mul ----
//
// Chosen by pre-decoding for the type pairs of plain number items with no mode bits. Reals and
// 32-bit integers follow NumericPair (a real on either side makes a real, two integers wrap in
// 32 bits); any other operand, and a word that is not the one decoded, goes to the general
// handler before anything is consumed.

template <Op op> uint8_t* GeneralOf(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // Gives the templates below one name for the full handler to fall back on. The last branch is
    // mul, so these templates may be used only with add, sub and mul.
    if constexpr (op == Op::Add)
        return DoAdd(w, sp, operand, exec);
    else if constexpr (op == Op::Sub)
        return DoSub(w, sp, operand, exec);
    else
        return DoMul(w, sp, operand, exec);
}

template <Op op> constexpr uint32_t OpcodeByteOf()
{
    // The same three operators only: anything but add and sub is taken for mul.
    return op == Op::Add ? VMOB_ADD : op == Op::Sub ? VMOB_SUB : VMOB_MUL;
}

template <Op op, uint32_t T1, uint32_t T2> [[gnu::always_inline]] inline bool TryArith(uint32_t w, uint8_t*& sp, const uint8_t*, VMExec*)
{
    FastNumber l, r;
    // Compares the upper 24 bits of the word, so a word that was replaced after decoding, or one
    // with mode bits, is refused. The low byte is not compared. sp is changed only on success, so
    // after false the general handler finds the operands as they were.
    if ((w & 0xFFFFFF00u) != VMI_Make(OpcodeByteOf<op>(), T1, T2, 0) || !FetchFastPair<T1, T2>(sp, l, r))
        return false;
    uint8_t* end = sp + FastSize<T1> + FastSize<T2>;
    Result res;
    // Decided by the values and not by the types, since a variable may hold either kind. Two
    // integers wrap in 32 bits as in the general handler: 2147483647 + 1 gives -2147483648.
    if (l.isInt && r.isInt)
        Int32(res, Int32Of<op>(l.i, r.i));
    else
        Real(res, RealOf<op>(l.Real(), r.Real()));
    // No release is needed on this path: only numbers get here, and they hold no reference.
    sp = Place(end, T1 == VMT_VARIABLE || T2 == VMT_VARIABLE, res);
    return true;
}

template <Op op, uint32_t T1, uint32_t T2>
uint8_t* FastArith(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExec* exec)
{
    // The first call settles the plain number case; otherwise the general handler starts over with
    // the same word and the same stack pointer.
    if (TryArith<op, T1, T2>(w, sp, operand, exec)) return sp;
    return GeneralOf<op>(w, sp, operand, exec);
}

template <Op op, uint32_t T1, uint32_t T2> VMHandler FastArithWith(VMFusePart next)
{
    // Joins the operator with the instruction that follows it into one handler. The general
    // handler goes along as the way out when the operands are not the expected numbers.
    constexpr VMFastPart part = TryArith<op, T1, T2>;
    constexpr VMHandler general = GeneralOf<op>;
    switch (next)
    {
    case VMF_POP_LOCAL:
        // Joined with a store into a local only when one operand type is a variable, because then
        // Place leaves a sixteen-byte variable. An int and int or a double and double add leaves a
        // bare item and gets the plain fast form.
        if constexpr (T1 == VMT_VARIABLE || T2 == VMT_VARIABLE) return VM_Fused<part, general, VM_TryPopLocal>;
        break;
    case VMF_POP_SELF:
        if constexpr (T1 == VMT_VARIABLE || T2 == VMT_VARIABLE) return VM_Fused<part, general, VM_TryPopSelfField>;
        break;
    // The remaining followers are joined for every operand pair, bare results included.
    case VMF_PUSH_SELF:
        return VM_Fused<part, general, VM_TryPushSelfField>;
    case VMF_POP_NULL:
        return VM_Fused<part, general, VM_TryPopNull>;
    case VMF_PUSH_LOCAL:
        return VM_Fused<part, general, VM_TryPushLocal>;
    case VMF_PUSH_NUMBER:
        return VM_Fused<part, general, VM_TryPushNumber>;
    case VMF_PUSH_ARGUMENT:
        return VM_Fused<part, general, VM_TryPushArgument>;
    default:
        break;
    }
    // With no suitable follower the operator still gets its fast form alone.
    return FastArith<op, T1, T2>;
}

// The fast form of one word, or null.
template <Op op> VMHandler FastArithFor(uint32_t w, VMFusePart next)
{
    // Turns the type nibbles, known only at run time, into template arguments. The low byte is
    // masked off, as in TryArith, so both accept the same words.
    switch (w & 0xFFFFFF00u)
    {
// The case label and the template arguments come from the same pair, which keeps a handler from
// being chosen for a word that its own check would refuse. The list must match the one in
// FastArithPartFor for both lookups to agree.
#define FAST_ARITH_CASE(t1, t2)                                                                              \
    case VMI_Make(OpcodeByteOf<op>(), t1, t2, 0):                                                          \
        return FastArithWith<op, t1, t2>(next);
        FAST_ARITH_CASE(VMT_VARIABLE, VMT_VARIABLE)
        FAST_ARITH_CASE(VMT_INT, VMT_VARIABLE)
        FAST_ARITH_CASE(VMT_VARIABLE, VMT_INT)
        FAST_ARITH_CASE(VMT_DOUBLE, VMT_VARIABLE)
        FAST_ARITH_CASE(VMT_VARIABLE, VMT_DOUBLE)
        FAST_ARITH_CASE(VMT_INT, VMT_INT)
        FAST_ARITH_CASE(VMT_DOUBLE, VMT_DOUBLE)
#undef FAST_ARITH_CASE
    default:
        // Other type pairs, such as a bare integer with a bare double, and words with mode bits
        // have no fast form; the caller must then use the general handler.
        return nullptr;
    }
}
// ---- Expression runs: push, push, operator, then a store, a popz or a push ----

template <VMFastPart A, VMFastPart B, VMFastPart Operator> VMHandler ExpressionWithTail(VMFusePart tail)
{
    // Picks what is joined behind the operator. A tail that is not listed is no failure: the two
    // pushes and the operator are still joined, and the tail runs as an instruction of its own.
    switch (tail)
    {
    case VMF_POP_LOCAL:
        return VM_Fused<A, DoPush, B, Operator, VM_TryPopLocal>;
    case VMF_POP_SELF:
        return VM_Fused<A, DoPush, B, Operator, VM_TryPopSelfField>;
    case VMF_POP_NULL:
        return VM_Fused<A, DoPush, B, Operator, VM_TryPopNull>;
    case VMF_PUSH_LOCAL:
        return VM_Fused<A, DoPush, B, Operator, VM_TryPushLocal>;
    default:
        return VM_Fused<A, DoPush, B, Operator>;
    }
}

// T1 is what the second push leaves: a variable, or an integer for a pushed number.
template <VMFastPart A, VMFastPart B, uint32_t T1> VMHandler ExpressionWithOperator(uint32_t w, VMFusePart tail)
{
    // The left operand comes from the first push and is a variable in all cases, so only T1
    // varies. The word must name exactly these types; an operator that is not add, sub or mul, or
    // has mode bits, gives null and no joined handler.
    switch (w & 0xFFFFFF00u)
    {
    case VMI_Make(VMOB_ADD, T1, VMT_VARIABLE, 0):
        return ExpressionWithTail<A, B, TryArith<Op::Add, T1, VMT_VARIABLE>>(tail);
    case VMI_Make(VMOB_SUB, T1, VMT_VARIABLE, 0):
        return ExpressionWithTail<A, B, TryArith<Op::Sub, T1, VMT_VARIABLE>>(tail);
    case VMI_Make(VMOB_MUL, T1, VMT_VARIABLE, 0):
        return ExpressionWithTail<A, B, TryArith<Op::Mul, T1, VMT_VARIABLE>>(tail);
    default:
        return nullptr;
    }
}

template <VMFastPart A> VMHandler ExpressionWithSecond(VMFusePart second, uint32_t w, VMFusePart tail)
{
    // Maps the second push to its part and to the type it leaves on the stack. For x + 5 the
    // second push is a number, so the add word must have an integer on top of a variable.
    switch (second)
    {
    case VMF_PUSH_LOCAL:
        return ExpressionWithOperator<A, VM_TryPushLocal, VMT_VARIABLE>(w, tail);
    case VMF_PUSH_ARGUMENT:
        return ExpressionWithOperator<A, VM_TryPushArgument, VMT_VARIABLE>(w, tail);
    case VMF_PUSH_SELF:
        return ExpressionWithOperator<A, VM_TryPushSelfField, VMT_VARIABLE>(w, tail);
    case VMF_PUSH_MEMBER:
        return ExpressionWithOperator<A, VM_TryPushMember, VMT_VARIABLE>(w, tail);
    case VMF_PUSH_NUMBER:
        return ExpressionWithOperator<A, VM_TryPushNumber, VMT_INT>(w, tail);
    default:
        return nullptr;
    }
}
} // namespace

VMHandler VM_FusedExpression(VMFusePart first, VMFusePart second, uint32_t operatorWord, VMFusePart tail)
{
    // First step of a chain of switches that fixes one template argument each: first push, second
    // push, operator, tail. A number as the first push is not covered, since the operator forms
    // expect a variable on the left. Null at any step means that the run stays unjoined.
    switch (first)
    {
    case VMF_PUSH_LOCAL:
        return ExpressionWithSecond<VM_TryPushLocal>(second, operatorWord, tail);
    case VMF_PUSH_ARGUMENT:
        return ExpressionWithSecond<VM_TryPushArgument>(second, operatorWord, tail);
    case VMF_PUSH_SELF:
        return ExpressionWithSecond<VM_TryPushSelfField>(second, operatorWord, tail);
    case VMF_PUSH_MEMBER:
        return ExpressionWithSecond<VM_TryPushMember>(second, operatorWord, tail);
    default:
        return nullptr;
    }
}

namespace
{
template <Op op> VMFastPart FastArithPartFor(uint32_t w)
{
    // The same type pairs as FastArithFor, but it hands out the bare attempt without a fallback.
    // Whoever calls the part must handle false by running the general handler; sp is then
    // unchanged.
    switch (w & 0xFFFFFF00u)
    {
#define FAST_ARITH_PART(t1, t2)                                                                              \
    case VMI_Make(OpcodeByteOf<op>(), t1, t2, 0):                                                          \
        return TryArith<op, t1, t2>;
        FAST_ARITH_PART(VMT_VARIABLE, VMT_VARIABLE)
        FAST_ARITH_PART(VMT_INT, VMT_VARIABLE)
        FAST_ARITH_PART(VMT_VARIABLE, VMT_INT)
        FAST_ARITH_PART(VMT_DOUBLE, VMT_VARIABLE)
        FAST_ARITH_PART(VMT_VARIABLE, VMT_DOUBLE)
        FAST_ARITH_PART(VMT_INT, VMT_INT)
        FAST_ARITH_PART(VMT_DOUBLE, VMT_DOUBLE)
#undef FAST_ARITH_PART
    default:
        return nullptr;
    }
}
} // namespace

VMFastPart VM_FastArithPart(uint32_t w)
{
    // Null for every other opcode, and also for an add, sub or mul whose type pair has no fast
    // form.
    switch (VMI_OpcodeByte(w))
    {
    case VMOB_ADD:
        return FastArithPartFor<Op::Add>(w);
    case VMOB_SUB:
        return FastArithPartFor<Op::Sub>(w);
    case VMOB_MUL:
        return FastArithPartFor<Op::Mul>(w);
    default:
        return nullptr;
    }
}

VMHandler VM_FastArithHandler(uint32_t w, VMFusePart next)
{
    // next is the kind of the following instruction; it affects only what is joined on, not
    // whether a fast form is found.
    switch (VMI_OpcodeByte(w))
    {
    case VMOB_ADD:
        return FastArithFor<Op::Add>(w, next);
    case VMOB_SUB:
        return FastArithFor<Op::Sub>(w, next);
    case VMOB_MUL:
        return FastArithFor<Op::Mul>(w, next);
    default:
        return nullptr;
    }
}

// ---- Arithmetic ----

uint8_t* DoAdd(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    // Add is the one operator with two conversion modes: mode 1 joins text when either side is a
    // string, and mode 2 forces both sides to numbers. With "1" and "2" the first gives "12" and
    // the second 3.
    const uint32_t mode = VMI_Mode(w);
    if (mode == 1) return ConcatenatingAdd(w, sp);
    if (mode == 2) return NumericMode<Op::Add>(w, sp, kAddNumberTexts);
    return TypedBinary<Op::Add>(w, sp, exec, kAddTexts);
}

uint8_t* DoSub(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return NumericOrTyped<Op::Sub>(w, sp, exec, kSubNumberTexts, kSubTexts);
}

uint8_t* DoMul(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return NumericOrTyped<Op::Mul>(w, sp, exec, kMulNumberTexts, kMulTexts);
}

uint8_t* DoDiv(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return NumericOrTyped<Op::Div>(w, sp, exec, kDivNumberTexts, kDivTexts);
}

uint8_t* DoRem(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    // Has no conversion mode: mode bits in the word are not looked at.
    return TypedBinary<Op::Rem>(w, sp, exec, kRemTexts);
}

uint8_t* DoMod(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return NumericOrTyped<Op::Mod>(w, sp, exec, kModNumberTexts, kModTexts);
}

// ---- Bitwise and shift ----

uint8_t* DoAnd(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return IntegerOrTyped<Op::And>(w, sp, exec, kAndIntTexts, kAndTexts);
}

uint8_t* DoOr(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return IntegerOrTyped<Op::Or>(w, sp, exec, kOrIntTexts, kOrTexts);
}

uint8_t* DoXor(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return IntegerOrTyped<Op::Xor>(w, sp, exec, kXorIntTexts, kXorTexts);
}

uint8_t* DoShl(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    return IntegerOrTyped<Op::Shl>(w, sp, exec, kShlIntTexts, kShlTexts);
}

uint8_t* DoShr(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    // Both shifts run the same code, which reads the unsigned bit again from the word; here the
    // bit only selects the texts.
    if (VMI_Mode(w) != 0)
        return IntegerMode<Op::Shr>(w, sp, (w & VMI_SHR_UNSIGNED) != 0 ? kShrUnsignedTexts : kShrSignedTexts);
    return TypedBinary<Op::Shr>(w, sp, exec, kShrTexts);
}

// ---- neg and not ----

namespace
{
// Parses and releases the text; one that does not parse counts as 0 once both reports have
// returned.
double ParseOrReport(RefString* text, const char* notNumeric, VMExec* exec)
{
    double value = 0;
    if (ParseReal(text, &value))
    {
        // The reference passed in is used up on both paths, so the caller must not release the
        // string again. A null string is accepted and does not parse.
        if (text != nullptr) text->Release();
        return value;
    }
    // The report needs the text after the string is gone, so it is copied first, cut to 1023
    // characters. Releasing before the reports matters because either of them may raise, and then
    // nothing after it runs.
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", TextOf(text));
    if (text != nullptr) text->Release();
    ReportNotConverted(copy, "float");
    Fatal(exec, notNumeric);
    return 0;
}

// The neg and not of a string item: a whole real value 8 bytes lower.
uint8_t* ReplaceStringItem(uint8_t* sp, double value)
{
    // A bare string takes 8 bytes and a whole value 16. The end of the item must stay where it
    // was, so the start moves down by 8.
    uint8_t* at = sp - 8;
    StoreValue(at, RealBits(value), 0, VALUE_REAL);
    return at;
}

// A variable holding a string becomes the real that `number` makes of the parsed text.
template <class Number>
void ReplaceVariableString(uint8_t* sp, const char* notNumeric, VMExec* exec, Number number)
{
    // The string's reference is taken off the stack here and handed to ParseOrReport, which
    // releases it. The slot must not keep the old pointer in the meantime.
    RefString* text = Load<RefString*>(sp);
    StoreResult(sp, 0, VALUE_REAL); // the string is gone before any report
    const double value = number(ParseOrReport(text, notNumeric, exec));
    StoreResult(sp, RealBits(value), VALUE_REAL);
}

// Fetches the one operand as a value; false (with the reference error raised) when missing.
bool FetchUnary(uint32_t w, uint8_t* sp, RValue* value, uint8_t** end, const char* missing)
{
    // VM_PopAsValue leaves the value alone for a type it does not know, so without this the test
    // below would read an uninitialised kind.
    SetUnset(value);
    *end = VM_PopAsValue(value, VMI_T1(w), sp);
    if (IsUnset(value))
    {
        ThrowReferenceError(missing);
        return false;
    }
    return true;
}
} // namespace

uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    const uint32_t mode = VMI_Mode(w);
    // Both modes convert the operand to a number and differ only in the texts and in the sign step
    // below.
    if (mode == 1 || mode == 2)
    {
        RValue value;
        uint8_t* end;
        if (!FetchUnary(w, sp, &value, &end,
                        mode == 2 ? "could not find lhs variable in unary - #2"
                                  : "could not find lhs variable in unary-"))
            return PushReal(end, 0);
        double result;
        // On false the operand is consumed and nothing is pushed, as in the binary conversion
        // modes.
        if (!ConvertToReal(&value, ToNumber, "Unary - could not convert expr to a number", &result))
            return end;
        // Only mode 1 changes the sign; mode 2 pushes the converted number as it is.
        if (mode == 1)
        {
            if (std::isnan(result))
            {
                // A NaN is given one fixed bit pattern with a clear sign bit, where a plain minus
                // would flip its sign.
                const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
                memcpy(&result, &bits, sizeof result);
            }
            else
                result = -result;
        }
        return PushReal(end, result);
    }

    static const char* const kNotNumeric = "DoNeg :: Execution Engine - Cannot operate on string type";
    // Typed items are changed in place: type and size stay the same, so sp does not move. A bare
    // string is the exception, because it becomes a larger value.
    switch (VMI_T1(w))
    {
    case VMT_DOUBLE:
        Store<double>(sp, -Load<double>(sp));
        return sp;
    case VMT_FLOAT:
        Store<float>(sp, -Load<float>(sp));
        return sp;
    case VMT_INT:
    case VMT_BOOL:
        // Subtracted from zero as unsigned, so -2147483648 stays as it is instead of overflowing.
        Store<int32_t>(sp, int32_t(0u - uint32_t(Load<int32_t>(sp))));
        return sp;
    case VMT_LONG:
        Store<int64_t>(sp, int64_t(0ull - uint64_t(Load<int64_t>(sp))));
        return sp;
    case VMT_STRING:
        // ParseOrReport yields 0 for text that does not parse, if its reports return, so a value
        // is stored in any case.
        return ReplaceStringItem(sp, -ParseOrReport(Load<RefString*>(sp), kNotNumeric, exec));
    case VMT_VARIABLE:
        switch (KindAt(sp))
        {
        // Inside a variable a Boolean is held as a double, so it is negated like a real.
        case VALUE_REAL:
        case VALUE_BOOL:
            Store<double>(sp, -Load<double>(sp));
            break;
        case VALUE_INT32:
            Store<int32_t>(sp, int32_t(0u - uint32_t(Load<int32_t>(sp))));
            break;
        case VALUE_INT64:
            Store<int64_t>(sp, int64_t(0ull - uint64_t(Load<int64_t>(sp))));
            break;
        case VALUE_STRING:
            ReplaceVariableString(sp, kNotNumeric, exec, [](double d) { return -d; });
            break;
        case VALUE_ARRAY:
            // If one of these reports returns, the item stays on the stack unchanged, with the
            // reference it holds.
            Fatal(exec, "DoNeg :1: illegal array use");
            break;
        case VALUE_PTR:
            Fatal(exec, "DoNeg :1: illegal pointer use");
            break;
        case VALUE_UNDEFINED:
            Fatal(exec, "DoNeg :1: undefined value");
            break;
        default:
            Fatal(exec, "DoNeg :1: Malformed variable");
            break;
        }
        return sp;
    default:
        return sp;
    }
}

uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t*, VMExec* exec)
{
    const uint32_t mode = VMI_Mode(w);
    // Mode 2 is the bitwise form: the operand becomes a 32-bit integer and all its bits are
    // flipped, so 5 gives -6.
    if (mode == 2)
    {
        RValue value;
        uint8_t* end;
        if (!FetchUnary(w, sp, &value, &end, "could not find lhs variable in binary not"))
            return PushReal(end, 0);
        double number;
        if (!ConvertToReal(&value, JS_ToInt32, "Unary ~ could not convert expr to a number", &number))
            return end;
        return PushReal(end, double(~Trunc32(number)));
    }
    // Mode 1 is the logical form and pushes a Boolean. A missing operand pushes false here, where
    // the bitwise form pushes the real 0.
    if (mode == 1)
    {
        RValue value;
        uint8_t* end;
        if (!FetchUnary(w, sp, &value, &end, "could not find lhs variable in logical not"))
            return PushBool(end, false);
        // The truth is read before the value is freed, since it may depend on the text or object
        // that the value refers to.
        const bool truth = JS_ToBoolean(&value);
        FreeValue(&value);
        return PushBool(end, !truth);
    }

    static const char* const kNotNumeric = "DoNot :: Execution Engine - Cannot operate on string type";
    switch (VMI_T1(w))
    {
    case VMT_DOUBLE:
        // For numbers the typed form flips bits and is not a logical not: 5.9 is cut to 5 and
        // becomes -6.0. The result keeps the operand's type.
        Store<double>(sp, double(~Trunc64(Load<double>(sp))));
        return sp;
    case VMT_FLOAT:
        // A float is cut to 32 bits, where a double uses 64.
        Store<float>(sp, float(~Trunc32(double(Load<float>(sp)))));
        return sp;
    case VMT_INT:
        Store<int32_t>(sp, ~Load<int32_t>(sp));
        return sp;
    case VMT_LONG:
        Store<int64_t>(sp, ~Load<int64_t>(sp));
        return sp;
    case VMT_BOOL:
        // The bare Boolean is the one typed item with a logical not: zero becomes 1 and any other
        // integer becomes 0.
        Store<int32_t>(sp, Load<int32_t>(sp) == 0 ? 1 : 0);
        return sp;
    case VMT_STRING:
        return ReplaceStringItem(sp,
                                 double(~Trunc64(ParseOrReport(Load<RefString*>(sp), kNotNumeric, exec))));
    case VMT_VARIABLE:
        switch (KindAt(sp))
        {
        case VALUE_REAL:
        case VALUE_BOOL:
            Store<double>(sp, double(~Trunc64(Load<double>(sp))));
            break;
        case VALUE_INT32:
            Store<int32_t>(sp, ~Load<int32_t>(sp));
            break;
        case VALUE_INT64:
            Store<int64_t>(sp, ~Load<int64_t>(sp));
            break;
        case VALUE_STRING:
            ReplaceVariableString(sp, kNotNumeric, exec, [](double d) { return double(~Trunc64(d)); });
            break;
        case VALUE_ARRAY:
            Fatal(exec, "DoNot :: illegal array use");
            break;
        // Pointers and undefined values share this text; unlike neg, they have no message of their
        // own here.
        default:
            Fatal(exec, "DoNot :: Malformed variable");
            break;
        }
        return sp;
    // A type not listed above is passed over: neither the stack nor sp changes.
    default:
        return sp;
    }
}
