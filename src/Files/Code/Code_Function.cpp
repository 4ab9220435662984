/*
 * Supports calls from script to native functions with a table of built-ins, readers that turn an
 * argument into a C++ type, and a scratch area for temporary text. BuiltinRegistry_Find maps a
 * name to one number space shared by scripts, extensions and built-ins, and
 * BuiltinRegistry_ArgCount splits such a number again. A reader that meets a wrong kind reports it
 * and returns a fallback, which matters when the report does not raise. ArgToString puts converted
 * text in the scratch area, where it lasts until a reset goes back past it.
 */
#include "Files/Code/Code_Function.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

// ---- Registry ----

BuiltinFunction* g_BuiltinFunctions = nullptr;
// A built-in's index is its position in the table. The functions here never reorder or remove
// single entries, so an index holds until BuiltinRegistry_Free.
int32_t g_BuiltinFunctionCount = 0;
int32_t g_BuiltinFunctionCapacity = 0;

int32_t BuiltinRegistry_Add(const char* name, TRoutine function, int32_t argCount, int32_t flag)
{
    if (g_BuiltinFunctionCount >= g_BuiltinFunctionCapacity)
    {
        void* block = g_BuiltinFunctions;
        // Room is added 500 entries at a time. Growth may move the table, so pointers into it,
        // such as names from BuiltinRegistry_Get, must not be kept across an Add.
        MemoryManager_ReAllocPtr(&block, uint64_t(g_BuiltinFunctionCapacity + 500) * sizeof(BuiltinFunction),
                                 __FILE__, __LINE__);
        if (block == nullptr)
            return -1;
        // The globals change only once the new block is known to exist; a failed growth returns -1
        // and adds nothing.
        g_BuiltinFunctions = static_cast<BuiltinFunction*>(block);
        g_BuiltinFunctionCapacity += 500;
    }
    BuiltinFunction& r = g_BuiltinFunctions[g_BuiltinFunctionCount];
    const size_t length = name != nullptr ? strlen(name) : 0;
    if (length >= sizeof r.name)
        ReleaseLog("Built-in name too long: %s\n", name);
    // Leaves room for the terminator. Lookups compare with the stored text, so a name that was cut
    // is matched only by its shortened form. A null name is stored as empty text.
    const size_t kept = length < sizeof r.name ? length : sizeof r.name - 1;
    if (kept > 0)
        memcpy(r.name, name, kept);
    r.name[kept] = 0;
    r.function = function;
    r.argCount = argCount;
    r.reserved = -1;
    return g_BuiltinFunctionCount++;
}

// Swaps the function of the first entry with exactly this name. Its index and argument count stay,
// so numbers already handed out now reach the new function. An unknown name changes nothing.
void BuiltinRegistry_Replace(const char* name, TRoutine function)
{
    if (name == nullptr)
        return;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (strcmp(g_BuiltinFunctions[i].name, name) == 0)
        {
            g_BuiltinFunctions[i].function = function;
            return;
        }
}

bool BuiltinRegistry_Find(const char* name, int32_t* outIndex)
{
    *outIndex = -1;
    if (name == nullptr || *name == 0)
        return false;
    // Scripts are asked first, then extensions, then built-ins, so a script hides a built-in of
    // the same name. Each range is shifted by its base: script 7 comes back as
    // FUNCTION_INDEX_SCRIPT + 7.
    const int32_t script = Script_FindIndex(name);
    if (script >= 0)
    {
        *outIndex = FUNCTION_INDEX_SCRIPT + script;
        return true;
    }
    const int32_t extension = Extension_FindFunction(name);
    if (extension >= 0)
    {
        *outIndex = FUNCTION_INDEX_EXTENSION + extension;
        return true;
    }
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (strcmp(g_BuiltinFunctions[i].name, name) == 0)
        {
            *outIndex = i;
            return true;
        }
    return false;
}

// Tests the ranges from the top down, which relies on the extension base lying above the script
// base. Scripts give -1 without a check that the script exists, and -100 marks an index outside
// the built-in table.
int32_t BuiltinRegistry_ArgCount(int32_t functionIndex)
{
    if (functionIndex >= FUNCTION_INDEX_EXTENSION)
        return Extension_GetArgCount(functionIndex - FUNCTION_INDEX_EXTENSION);
    if (functionIndex >= FUNCTION_INDEX_SCRIPT)
        return -1;
    if (functionIndex < 0 || functionIndex >= g_BuiltinFunctionCount)
        return -100;
    return g_BuiltinFunctions[functionIndex].argCount;
}

// Leaves the three outputs untouched for an index out of range, so callers must set them
// beforehand, as F_ExceptionUnhandledHandler does.
void BuiltinRegistry_Get(int32_t index, const char** outName, TRoutine* outFunction, int32_t* outArgCount)
{
    if (index < 0 || index >= g_BuiltinFunctionCount)
        return;
    *outName = g_BuiltinFunctions[index].name;
    *outFunction = g_BuiltinFunctions[index].function;
    *outArgCount = g_BuiltinFunctions[index].argCount;
}

// Zeroing count and capacity makes the next Add allocate a fresh table.
void BuiltinRegistry_Free()
{
    MemoryManager_Free(g_BuiltinFunctions);
    g_BuiltinFunctions = nullptr;
    g_BuiltinFunctionCount = 0;
    g_BuiltinFunctionCapacity = 0;
}

// ---- Argument readers ----

const char* ValueKindName(const RValue* value)
{
    switch (value->kind & KIND_MASK)
    {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
        // An object value with a null pointer is named "struct".
        return value->pObj != nullptr && value->pObj->m_kind == OBJECT_KIND_METHOD ? "method" : "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    default: return "unknown";
    }
}

namespace
{
constexpr double kTwo63 = 9223372036854775808.0;

uint32_t Kind(const RValue* v) { return v->kind & KIND_MASK; }

// The index counts from 0 but the message counts from 1, so args[0] is reported as argument 1.
void ArgError(const RValue* arg, int32_t index, const char* expecting)
{
    ReportScriptError("%s argument %d incorrect type (%s) expecting a %s",
                      g_CurrentBuiltinName != nullptr ? g_CurrentBuiltinName : "", index + 1, ValueKindName(arg),
                      expecting);
}

// A string the readers convert: one that starts with a digit, or (for the float reader) with a
// minus and a digit.
bool StartsLikeNumber(const RValue* v, bool minusDigit)
{
    // Only the first characters are checked; the rest is left to StringToNumber. "5" and "0x1F"
    // pass, while ".5", "+5" and " 5" do not, and "-5" passes only with minusDigit.
    const char* text = v->pRefString != nullptr ? v->pRefString->m_text : nullptr;
    if (text == nullptr)
        return false;
    if (text[0] >= '0' && text[0] <= '9')
        return true;
    return minusDigit && text[0] == '-' && text[1] >= '0' && text[1] <= '9';
}

// Truncation toward zero into 64 bits with the low 32 bits kept; NaN and 2^63 or more give 0.
int32_t Low32OfTruncated(double d)
{
    // The comparison is negated so that NaN, which is not less than anything, also gives 0.
    if (!(std::fabs(d) < kTwo63))
        return 0;
    // The unsigned steps keep the low 32 bits: 4294967301.0 (2^32 + 5) gives 5, and 3000000000.0
    // gives -1294967296.
    return int32_t(uint32_t(uint64_t(static_cast<int64_t>(d))));
}

int64_t TruncToInt64OrMin(double d)
{
    // NaN fails both tests. 2^63 is excluded because the largest int64 is one less, and casting a
    // double outside the range is undefined behaviour.
    if (!(d >= -kTwo63 && d < kTwo63))
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The number readers: reals and Booleans, the two integer kinds, and what the conversion makes of
// a number-like string or an object, read again as argument 0; anything else is reported.
struct NumberReader
{
    const char* expecting;
    int32_t allowInt64;
    bool minusDigit;
};

// Dispatches on the kind and leaves the conversion to three callables, so each reader sets its own
// rounding and wrapping. A failed read returns T(0) if the report comes back.
template <class T, class FromReal, class From32, class From64>
T ArgToNumber(RValue* args, int32_t index, const NumberReader& reader, FromReal fromReal, From32 from32,
              From64 from64)
{
    RValue* arg = &args[index];
    switch (Kind(arg))
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        // A Boolean keeps its value in val as a real does, so both take the same path.
        return fromReal(arg->val);
    case VALUE_INT32:
        return from32(arg->v32);
    case VALUE_INT64:
        return from64(arg->v64);
    case VALUE_STRING:
        if (!StartsLikeNumber(arg, reader.minusDigit))
            break;
        [[fallthrough]];
    case VALUE_OBJECT:
    {
        // Starts as a real 0.0, so the second reading finds a valid number even if the conversion
        // writes nothing.
        RValue local;
        local.val = 0.0;
        local.flags = 0;
        local.kind = VALUE_REAL;
        StringToNumber(&local, arg, reader.allowInt64);
        // The converted value selects its own case, for example int64 for a long hexadecimal text.
        // The index is 0 because local acts as an array of one.
        return ArgToNumber<T>(&local, 0, reader, fromReal, from32, from64);
    }
    default:
        break;
    }
    ArgError(arg, index, reader.expecting);
    return T(0);
}
} // namespace

double ArgToReal(RValue* args, int32_t index)
{
    static constexpr NumberReader reader = {"Number (ZVGR)", 0, false};
    return ArgToNumber<double>(
        args, index, reader, [](double d) { return d; }, [](int32_t i) { return double(i); },
        [](int64_t l) { return double(l); });
}

// The only reader here that accepts text such as "-5". Large integers are rounded: the int32
// 16777217 becomes 16777216.
float ArgToFloat(RValue* args, int32_t index)
{
    static constexpr NumberReader reader = {"Number (ZVGF)", 0, true};
    return ArgToNumber<float>(
        args, index, reader, [](double d) { return float(d); }, [](int32_t i) { return float(i); },
        [](int64_t l) { return float(l); });
}

// Values too big for 32 bits wrap instead of stopping at the limit: the int64 4294967296 gives 0.
int32_t ArgToInt32(RValue* args, int32_t index)
{
    static constexpr NumberReader reader = {"Number (ZVGI32)", 0, false};
    return ArgToNumber<int32_t>(
        args, index, reader, Low32OfTruncated, [](int32_t i) { return i; },
        [](int64_t l) { return int32_t(uint32_t(uint64_t(l))); });
}

uint32_t ArgToUint32(RValue* args, int32_t index)
{
    static constexpr NumberReader reader = {"Number (ZVGU32)", 0, false};
    auto fromReal = [](double d)
    {
        if (d < 0)
        {
            // Negative reals are clamped to the int32 range before the unsigned view is taken:
            // -1.0 gives 4294967295, and -3000000000.0 gives 2147483648. The clamp also keeps the
            // cast in range.
            const int32_t n = d <= -2147483648.0 ? INT32_MIN : int32_t(d);
            return uint32_t(n);
        }
        return uint32_t(Low32OfTruncated(d));
    };
    return ArgToNumber<uint32_t>(
        args, index, reader, fromReal, [](int32_t i) { return uint32_t(i); },
        [](int64_t l) { return uint32_t(uint64_t(l)); });
}

int64_t ArgToInt64(RValue* args, int32_t index)
{
    // allowInt64 is set so that hexadecimal text can arrive as an int64, without the rounding a
    // double brings above 2^53.
    static constexpr NumberReader reader = {"Number", 1, false};
    return ArgToNumber<int64_t>(
        args, index, reader, TruncToInt64OrMin, [](int32_t i) { return int64_t(i); },
        [](int64_t l) { return l; });
}

// Returns pointer bits and int64 values unchanged. Booleans, strings and objects are reported,
// unlike in the number readers. The fallback -1 is also a legal integer, so it does not prove a
// failure.
int64_t ArgToPtrOrInt(RValue* args, int32_t index)
{
    RValue* arg = &args[index];
    switch (Kind(arg))
    {
    case VALUE_REAL:
        return TruncToInt64OrMin(arg->val);
    case VALUE_PTR:
    case VALUE_INT64:
        return arg->v64;
    case VALUE_INT32:
        return int64_t(arg->v32);
    default:
        break;
    }
    ArgError(arg, index, "Number or Pointer");
    return -1;
}

void* ArgToPtr(RValue* args, int32_t index)
{
    RValue* arg = &args[index];
    if (Kind(arg) == VALUE_PTR)
        return arg->ptr;
    ArgError(arg, index, "Pointer");
    return nullptr;
}

// The test differs by kind. A real must exceed 0.5, so 0.5 and -1.0 are false and 0.6 is true;
// integers must be above 0; a pointer or object must not be null. Strings are reported, not
// parsed.
bool ArgToBool(RValue* args, int32_t index)
{
    RValue* arg = &args[index];
    switch (Kind(arg))
    {
    case VALUE_REAL:
        return arg->val > 0.5;
    case VALUE_BOOL:
        return arg->val != 0.0;
    case VALUE_INT32:
        return arg->v32 > 0;
    case VALUE_INT64:
        return arg->v64 > 0;
    case VALUE_PTR:
    case VALUE_OBJECT:
        return arg->ptr != nullptr;
    case VALUE_UNDEFINED:
        return false;
    default:
        break;
    }
    ArgError(arg, index, "Boolean (ZVGB)");
    return false;
}

// A string argument returns its own text, which lives only as long as that string. Other accepted
// kinds return a scratch copy that ends with a scratch reset. The caller frees neither.
const char* ArgToString(RValue* args, int32_t index)
{
    RValue* arg = &args[index];
    switch (Kind(arg))
    {
    case VALUE_STRING:
        return arg->pRefString != nullptr ? arg->pRefString->Get() : "";
    case VALUE_REAL:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    {
        int32_t capacity = 16;
        char* block = static_cast<char*>(MEM_ALLOC(uint64_t(capacity)));
        char* position = block;
        try
        {
            ValueToString(&position, &block, &capacity, arg);
        }
        catch (...)
        {
            // ValueToString may have replaced the block while growing it. It updates block through
            // the pointer, so this frees the current one.
            MEM_FREE(block);
            throw;
        }
        char* copy = static_cast<char*>(ScratchAlloc(uint64_t(capacity)));
        // Copies the whole capacity, so the terminator comes along without measuring the text.
        memcpy(copy, block, size_t(capacity));
        MEM_FREE(block);
        return copy;
    }
    default:
        break;
    }
    ArgError(arg, index, "String (ZVGS)");
    return "";
}

// ---- Scratch area ----

static_assert(sizeof(ScratchBlock) % 16 == 0, "scratch data stays aligned");

// Head of a list linked through prev. New text is taken from this block only; older blocks just
// keep earlier text readable.
ScratchBlock* g_ScratchNewest = nullptr;
ScratchMark* g_ScratchMarks = nullptr;
int32_t g_ScratchMarkCount = 0;
int32_t g_ScratchMarkCapacity = 0;

namespace
{
constexpr uint64_t kScratchFirstCapacity = 1024;

ScratchBlock* NewScratchBlock(uint64_t capacity, ScratchBlock* prev)
{
    ScratchBlock* block =
        static_cast<ScratchBlock*>(MemoryManager_Alloc(sizeof(ScratchBlock) + capacity, __FILE__, __LINE__, false));
    if (block == nullptr)
        return nullptr;
    block->prev = prev;
    block->capacity = capacity;
    block->used = 0;
    block->pad = 0;
    return block;
}

// Frees the blocks newer than keep (all of them for null).
void FreeNewerThan(ScratchBlock* keep)
{
    // Goes from newest to oldest, so a keep that is not on the list would free every block.
    while (g_ScratchNewest != nullptr && g_ScratchNewest != keep)
    {
        ScratchBlock* prev = g_ScratchNewest->prev;
        MemoryManager_Free(g_ScratchNewest);
        g_ScratchNewest = prev;
    }
}

// Ends the life of everything handed out after the mark. A mark with a block is valid only while
// that block is still on the list.
void ResetTo(const ScratchMark& mark)
{
    if (mark.block != nullptr)
    {
        FreeNewerThan(mark.block);
        mark.block->used = mark.used;
        return;
    }
    if (g_ScratchNewest == nullptr)
        return;
    // Nothing was handed out before the mark: keep the newest (largest) block alone, emptied.
    ScratchBlock* keep = g_ScratchNewest;
    // The newest block is the largest because ScratchAlloc makes each new one at least half as big
    // again as the last.
    ScratchBlock* older = keep->prev;
    while (older != nullptr)
    {
        ScratchBlock* prev = older->prev;
        MemoryManager_Free(older);
        older = prev;
    }
    keep->prev = nullptr;
    keep->used = 0;
}
} // namespace

void ScratchResetTo(const ScratchMark& mark) { ResetTo(mark); }

// Hands out space by moving used forward. Nothing is freed singly; the resets take it back.
// Returns null when a block cannot be allocated.
void* ScratchAlloc(uint64_t size)
{
    // Rounds up to a multiple of 16 so the next piece stays aligned: 20 becomes 32, and 0 stays 0.
    size = (size + 15) & ~uint64_t(15);
    if (g_ScratchNewest == nullptr)
    {
        g_ScratchNewest = NewScratchBlock(size > kScratchFirstCapacity ? size : kScratchFirstCapacity, nullptr);
        if (g_ScratchNewest == nullptr)
            return nullptr;
    }
    if (g_ScratchNewest->used + size > g_ScratchNewest->capacity)
    {
        // A new block; the old one stays until the reset, so earlier texts remain readable.
        uint64_t capacity = g_ScratchNewest->capacity + g_ScratchNewest->capacity / 2;
        // Sized for the old block's content plus the request, so after a full reset one block can
        // hold a similar load. With 992 of 1024 bytes used and 96 asked for, growth by half gives
        // 1536, but needed is 1088 + 544 = 1632, which wins.
        const uint64_t needed = (g_ScratchNewest->used + size) + (g_ScratchNewest->used + size) / 2;
        if (capacity < needed)
            capacity = needed;
        ScratchBlock* block = NewScratchBlock(capacity, g_ScratchNewest);
        if (block == nullptr)
            return nullptr;
        g_ScratchNewest = block;
    }
    void* result = g_ScratchNewest->Data() + g_ScratchNewest->used;
    g_ScratchNewest->used += size;
    return result;
}

// Goes back to the newest mark without removing it, so text from before the mark survives. With no
// marks the whole area is emptied.
void ScratchReset()
{
    if (g_ScratchMarkCount > 0)
        ResetTo(g_ScratchMarks[g_ScratchMarkCount - 1]);
    else
        ResetTo(ScratchMark{nullptr, 0});
}

// Enlarges the mark array without first checking for room, then pushes. Capacities run 16, 32, 64
// and so on. The mark records the newest block and its fill level, or a null block when nothing
// has been allocated yet.
void ScratchPushMarkGrowing()
{
    const int32_t capacity = g_ScratchMarkCapacity < 16 ? 16 : g_ScratchMarkCapacity * 2;
    void* block = g_ScratchMarks;
    MemoryManager_ReAllocPtr(&block, uint64_t(capacity) * sizeof(ScratchMark), __FILE__, __LINE__);
    if (block == nullptr)
        return;
    g_ScratchMarks = static_cast<ScratchMark*>(block);
    g_ScratchMarkCapacity = capacity;
    g_ScratchMarks[g_ScratchMarkCount++] = ScratchMark{g_ScratchNewest, g_ScratchNewest != nullptr ? g_ScratchNewest->used : 0};
}

// Marks point at blocks, so both are dropped together; a mark kept elsewhere must not be used
// afterwards.
void ScratchFree()
{
    FreeNewerThan(nullptr);
    MemoryManager_Free(g_ScratchMarks);
    g_ScratchMarks = nullptr;
    g_ScratchMarkCount = 0;
    g_ScratchMarkCapacity = 0;
}
