/*
 * Holds the table of bound native functions and calls them with script values.
 * ExternalCall_NewEntry gives out the slot at the count, and the entry becomes reachable once its
 * caller raises g_ExternalFunctionCount. ExternalCall_Call looks the entry up, lays its arguments
 * out as doubles and as texts, and uses the argument count and a mask of text arguments to pick a
 * template instance with the matching C signature. Releasing a library detaches its entries but
 * leaves them in place, so the other indexes stay valid.
 */
#include "Files/Extension/Extension_Call.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <type_traits>
#include <utility>

#include "Files/Code/Code_Function.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/MemoryManager.h"

// Slots past the count hold null or an entry not yet counted, which NewEntry and FreeTable both
// rely on.
ExternalFunction** g_ExternalFunctions = nullptr;
int32_t g_ExternalFunctionCapacity = 0;
int32_t g_ExternalFunctionCount = 0;

namespace
{
constexpr const char* kTag = "Files/Extension/Extension_Call.cpp";
constexpr int32_t kMaxArgs = 16;

using BuiltinShape = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);
// One call shape: the symbol, the arguments as reals and as texts, the result.
using Caller = void (*)(void*, const double*, const char* const*, RValue*);

void Store(RValue* result, double r)
{
    result->kind = VALUE_REAL;
    result->val = r;
}

void Store(RValue* result, const char* text)
{
    // A null text leaves a string without text, which reads as "".
    result->kind = VALUE_UNDEFINED;
    InitStringValue(result, text);
}

// if constexpr drops the other return, so auto becomes a text or a double and not a clash of both.
template <bool IsText> auto Pick(const double* reals, const char* const* texts, size_t i)
{
    if constexpr (IsText)
        return texts[i];
    else
        return reals[i];
}

template <unsigned Mask, bool TextResult, size_t... I>
void CallWith(void* symbol, const double* reals, const char* const* texts, RValue* result, std::index_sequence<I...>)
{
    using R = std::conditional_t<TextResult, const char*, double>;
    using F = R (*)(std::conditional_t<((Mask >> I) & 1u) != 0, const char*, double>...);
    (void)reals; // unused by the shapes without arguments
    (void)texts;
    Store(result, reinterpret_cast<F>(symbol)(Pick<((Mask >> I) & 1u) != 0>(reals, texts, I)...));
}

// Gives the instances one common type, so that they can sit in a table.
template <size_t N, unsigned Mask, bool TextResult>
void Shape(void* symbol, const double* reals, const char* const* texts, RValue* result)
{
    CallWith<Mask, TextResult>(symbol, reals, texts, result, std::make_index_sequence<N>{});
}

// Up to four arguments, each a real or a text: one caller per mask of text arguments.
template <size_t N, bool TextResult, unsigned... M> constexpr auto MixedRow(std::integer_sequence<unsigned, M...>)
{
    struct Row
    {
        // N arguments have 2^N masks: two arguments fill the first 4 places and leave the rest
        // null.
        Caller c[16];
    };
    return Row{{Shape<N, M, TextResult>...}};
}

// Any count of reals.
template <bool TextResult, size_t... N> constexpr auto RealRow(std::index_sequence<N...>)
{
    struct Row
    {
        Caller c[kMaxArgs + 1];
    };
    return Row{{Shape<N, 0, TextResult>...}};
}

// Tables for 0 to 4 arguments, built at compile time. More arguments with a text among them get
// null, and ExternalCall_Call then leaves the result at 0.
template <bool TextResult> Caller MixedCaller(int32_t n, unsigned mask)
{
    static constexpr auto r0 = MixedRow<0, TextResult>(std::make_integer_sequence<unsigned, 1>{});
    static constexpr auto r1 = MixedRow<1, TextResult>(std::make_integer_sequence<unsigned, 2>{});
    static constexpr auto r2 = MixedRow<2, TextResult>(std::make_integer_sequence<unsigned, 4>{});
    static constexpr auto r3 = MixedRow<3, TextResult>(std::make_integer_sequence<unsigned, 8>{});
    static constexpr auto r4 = MixedRow<4, TextResult>(std::make_integer_sequence<unsigned, 16>{});
    switch (n)
    {
    case 0: return r0.c[mask];
    case 1: return r1.c[mask];
    case 2: return r2.c[mask];
    case 3: return r3.c[mask];
    case 4: return r4.c[mask];
    default: return nullptr;
    }
}

// n must lie in 0 to kMaxArgs; ExternalCall_Call tests argc before it comes here.
template <bool TextResult> Caller RealCaller(int32_t n)
{
    static constexpr auto row = RealRow<TextResult>(std::make_index_sequence<kMaxArgs + 1>{});
    return row.c[n];
}

bool TakesReal(uint32_t kind)
{
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}
} // namespace

ExternalFunction* ExternalCall_GetEntry(int32_t index)
{
    return index >= 0 && index < g_ExternalFunctionCount ? g_ExternalFunctions[index] : nullptr;
}

ExternalFunction* ExternalCall_NewEntry()
{
    static bool s_registered = false;
    if (!s_registered)
    {
        s_registered = true;
        atexit(ExternalCall_FreeTable);
    }
    if (g_ExternalFunctionCount >= g_ExternalFunctionCapacity)
    {
        g_ExternalFunctionCapacity = g_ExternalFunctionCount + 5;
        g_ExternalFunctions = static_cast<ExternalFunction**>(MemoryManager_ReAlloc(
            g_ExternalFunctions, uint64_t(g_ExternalFunctionCapacity) * sizeof(ExternalFunction*), kTag, __LINE__));
    }
    // Taken after the reallocation, which can move the table; as a reference it stores a new entry
    // straight into it.
    ExternalFunction*& slot = g_ExternalFunctions[g_ExternalFunctionCount];
    // An entry made earlier and never counted (its symbol was missing) is used again.
    if (slot == nullptr)
        slot = static_cast<ExternalFunction*>(MemoryManager_Alloc(sizeof(ExternalFunction), kTag, __LINE__, true));
    else
    {
        MemoryManager_Free(slot->libraryPath);
        MemoryManager_Free(slot->functionName);
        memset(slot, 0, sizeof *slot);
    }
    return slot;
}

void ExternalCall_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result)
{
    FreeValue(result);
    result->flags = 0;
    // Set before the checks, so that the early returns below leave the real 0.
    Store(result, 0.0);
    const ExternalFunction* entry = ExternalCall_GetEntry(index);
    if (entry == nullptr || entry->handle == nullptr || entry->symbol == nullptr || entry->callingKind > 2 ||
        entry->callingKind < 0)
        return;
    // This kind takes the script values as they are and writes the result itself, so argCount and
    // argKinds play no part.
    if (entry->callingKind == 2)
    {
        reinterpret_cast<BuiltinShape>(entry->symbol)(*result, self, other, argc, args);
        return;
    }
    if (argc != entry->argCount || argc < 0 || argc > kMaxArgs) return;

    double reals[kMaxArgs];
    const char* texts[kMaxArgs];
    unsigned mask = 0;
    for (int32_t i = 0; i < argc; ++i)
    {
        const uint32_t kind = args[i].kind & KIND_MASK;
        // Both arrays are filled for every argument, and the declared kind decides which one is
        // read. A text passed for a real arrives as 0.0, a number passed for a text as null. The
        // texts are borrowed from the arguments, not copied.
        reals[i] = TakesReal(kind) ? ArgToReal(args, i) : 0.0;
        if (kind == VALUE_PTR)
            texts[i] = static_cast<const char*>(args[i].ptr);
        else if (kind == VALUE_STRING)
            texts[i] = args[i].pRefString != nullptr ? args[i].pRefString->m_text : nullptr;
        else
            texts[i] = nullptr;
        // Declared kinds 1, 0, 1 give mask 5.
        if (entry->argKinds[i] == 1) mask |= 1u << i;
    }
    if (g_NoNativeCalls) return;
    const bool textResult = entry->resultKind == 1;
    Caller caller = nullptr;
    if (mask == 0)
        caller = textResult ? RealCaller<true>(argc) : RealCaller<false>(argc);
    else
        caller = textResult ? MixedCaller<true>(argc, mask) : MixedCaller<false>(argc, mask);
    if (caller != nullptr) caller(entry->symbol, reals, texts, result);
}

void NativeExt_FreeLibrary(const char* libraryPath)
{
    if (libraryPath == nullptr) return;
    bool closed = false;
    for (int32_t i = 0; i < g_ExternalFunctionCount; ++i)
    {
        ExternalFunction* e = g_ExternalFunctions[i];
        if (e->handle == nullptr || e->libraryPath == nullptr || strcmp(e->libraryPath, libraryPath) != 0) continue;
        // Entries of one library share its path, so the handle is closed once and the rest are
        // merely cleared; ExternalCall_Call then returns 0 for them.
        if (!closed)
        {
            dlclose(e->handle);
            closed = true;
        }
        e->handle = nullptr;
    }
}

void ExternalCall_FreeTable()
{
    // Goes to the capacity, not the count, to reach an entry made but never counted.
    for (int32_t i = 0; i < g_ExternalFunctionCapacity; ++i)
    {
        ExternalFunction* e = g_ExternalFunctions[i];
        if (e == nullptr) continue;
        MemoryManager_Free(e->libraryPath);
        MemoryManager_Free(e->functionName);
        MemoryManager_Free(e);
    }
    MemoryManager_Free(g_ExternalFunctions);
    g_ExternalFunctions = nullptr;
    g_ExternalFunctionCapacity = 0;
    g_ExternalFunctionCount = 0;
}
