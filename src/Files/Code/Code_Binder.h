// Built-ins written as plain functions of typed parameters. `Bound<F>` is the built-in routine of F:
// it checks the call's count against F's parameters, reads each argument with the reader of its
// type (the same conversions and error texts as the hand-written built-ins), calls F and sets the
// result from what F returns.
//
//   double Clamp(double x, double lo, Optional<double, 1.0> hi);
//   {"clamp", Bound<Clamp>, -1},
//
// `BoundAsRead<F>` is the same without the count check, for built-ins that have no count message:
// a required argument the call leaves out is read as undefined, so the reader's type error names
// it, as it names the undefined that pads a short call of a hand-written built-in.
//
// Parameters: double, float, int32_t, uint32_t, int64_t, bool, const char* (the text lives until
// the call returns), RValue* (the argument itself), and Optional<T, Default> for trailing ones a
// call may leave out. Results: void (the result is left as the caller set it), the number types
// (a real), bool (true or false as a real, as the hand-written built-ins give) and const char*
// (a new string).
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"
#include "Files/Code/VM_Exec.h"

// A trailing parameter a call may leave out: its default when absent.
template <typename T, auto Default = T{}>
struct Optional
{
    T value = T(Default);
    bool given = false;
    operator T() const { return value; }
};

namespace binder
{
template <typename T> struct IsOptional : std::false_type
{
};
template <typename T, auto D> struct IsOptional<Optional<T, D>> : std::true_type
{
    using Inner = T;
};

template <typename T> T ReadArg(RValue* args, int32_t index);
template <> inline double ReadArg<double>(RValue* args, int32_t index) { return ArgToReal(args, index); }
template <> inline float ReadArg<float>(RValue* args, int32_t index) { return ArgToFloat(args, index); }
template <> inline int32_t ReadArg<int32_t>(RValue* args, int32_t index) { return ArgToInt32(args, index); }
template <> inline uint32_t ReadArg<uint32_t>(RValue* args, int32_t index) { return ArgToUint32(args, index); }
template <> inline int64_t ReadArg<int64_t>(RValue* args, int32_t index) { return ArgToInt64(args, index); }
template <> inline bool ReadArg<bool>(RValue* args, int32_t index) { return ArgToBool(args, index); }
template <> inline const char* ReadArg<const char*>(RValue* args, int32_t index)
{
    return ArgToString(args, index);
}
template <> inline RValue* ReadArg<RValue*>(RValue* args, int32_t index) { return &args[index]; }

template <typename P> P Read(int32_t argc, RValue* args, int32_t index, [[maybe_unused]] RValue* undefined)
{
    if constexpr (IsOptional<P>::value)
    {
        P p;
        if (index < argc)
        {
            p.value = ReadArg<typename IsOptional<P>::Inner>(args, index);
            p.given = true;
        }
        return p;
    }
    else // only an unchecked call reads one it was not given: from `undefined`, never past the count
        return ReadArg<P>(index < argc ? args : undefined, index);
}

template <typename R> void SetResult(RValue& result, R value)
{
    if constexpr (std::is_same_v<R, const char*>)
        SetStringValue(&result, value);
    else if constexpr (std::is_same_v<R, bool>)
        SetRealValue(&result, value ? 1.0 : 0.0);
    else
        SetRealValue(&result, static_cast<double>(value));
}

template <typename... P> constexpr int32_t RequiredCount()
{
    constexpr bool optional[] = {IsOptional<P>::value..., false};
    int32_t n = 0;
    while (n < int32_t(sizeof...(P)) && !optional[n])
        ++n;
    return n;
}
template <typename... P> constexpr bool OptionalsLast()
{
    constexpr bool optional[] = {IsOptional<P>::value..., false};
    for (int32_t i = RequiredCount<P...>(); i < int32_t(sizeof...(P)); ++i)
        if (!optional[i]) return false;
    return true;
}

template <auto F, bool Counted, typename R, typename... P, size_t... I>
void Call(RValue& result, int32_t argc, [[maybe_unused]] RValue* args, std::index_sequence<I...>)
{
    static_assert(OptionalsLast<P...>(), "optional parameters come last");
    constexpr int32_t required = RequiredCount<P...>();
    if (Counted && argc < required)
    {
        ReportScriptError("%s() - wrong number of arguments", g_CurrentBuiltinName != nullptr ? g_CurrentBuiltinName : "");
        return;
    }
    // Braces: the arguments are read in order, left to right, so a conversion that raises names
    // the first bad one.
    RValue undefined[sizeof...(P) > 0 ? sizeof...(P) : 1];
    for (RValue& v : undefined)
        SetUndefined(&v);
    std::tuple<P...> read{Read<P>(argc, args, static_cast<int32_t>(I), undefined)...};
    if constexpr (std::is_void_v<R>)
        F(std::get<I>(read)...);
    else
        SetResult<R>(result, F(std::get<I>(read)...));
}

template <auto F, bool Counted> struct Routine;
template <typename R, typename... P, R (*F)(P...), bool Counted> struct Routine<F, Counted>
{
    static void Run(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
    {
        Call<F, Counted, R, P...>(result, argc, args, std::index_sequence_for<P...>{});
    }
};
} // namespace binder

template <auto F> inline constexpr TRoutine Bound = &binder::Routine<F, true>::Run;
template <auto F> inline constexpr TRoutine BoundAsRead = &binder::Routine<F, false>::Run;
