// The binder: a built-in written as a plain C++ function of typed parameters, whose reading of the
// arguments, count and result the binder writes from the signature.
//
//     double Lerp(double a, double b, double t) { return a + (b - a) * t; }
//     int32_t Make(int32_t depth, Optional<const char*> name) { ... }
//     const BuiltinTableRow rows[] = {BINDER_ROW("lerp", Lerp), BINDER_ROW("layer_make", Make)};
//
// Each parameter is read with the argument reader of its type (ArgToReal for double, ArgToInt32 for
// int32_t, ...), so the conversions and the errors for a wrong kind are the readers' own. A
// parameter the call does not give reads as undefined (the reader's error); Optional<T, D> reads D
// instead, and the registered count is the number of parameters before the first optional one.
// Arguments past the call's count are never read.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <type_traits>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

// A parameter the call may leave out; it reads its default then.
template <class T, auto Default = T{}> struct Optional
{
    static constexpr T kDefault = T(Default);
    T value;
    operator T() const { return value; }
};

namespace binder
{
// The reader of one parameter type: the same reader a hand-written built-in calls.
template <class T> struct Reader;
template <> struct Reader<double>
{
    static double Read(RValue* a, int32_t i) { return ArgToReal(a, i); }
};
template <> struct Reader<float>
{
    static float Read(RValue* a, int32_t i) { return ArgToFloat(a, i); }
};
template <> struct Reader<int32_t>
{
    static int32_t Read(RValue* a, int32_t i) { return ArgToInt32(a, i); }
};
template <> struct Reader<uint32_t>
{
    static uint32_t Read(RValue* a, int32_t i) { return ArgToUint32(a, i); }
};
template <> struct Reader<int64_t>
{
    static int64_t Read(RValue* a, int32_t i) { return ArgToInt64(a, i); }
};
template <> struct Reader<bool>
{
    static bool Read(RValue* a, int32_t i) { return ArgToBool(a, i); }
};
template <> struct Reader<const char*>
{
    static const char* Read(RValue* a, int32_t i) { return ArgToString(a, i); }
};
// A value as it is given (a borrowed look; the callee copies what it keeps).
template <> struct Reader<const RValue*>
{
    static const RValue* Read(RValue* a, int32_t i) { return &a[i]; }
};

template <class T> struct IsOptional : std::false_type
{
};
template <class T, auto D> struct IsOptional<Optional<T, D>> : std::true_type
{
};

// Reads parameter i of type P from the call's argc arguments; one the call does not give is read
// from `undefined` (all undefined), so the reader's error names it as a short hand-written call would.
template <class P> P ReadParameter(RValue* args, int32_t argc, int32_t i, RValue* undefined)
{
    if constexpr (IsOptional<P>::value)
    {
        if (i >= argc)
            return P{P::kDefault};
        return P{Reader<decltype(P::value)>::Read(args, i)};
    }
    else
        return Reader<P>::Read(i < argc ? args : undefined, i);
}

template <class F> struct Signature;
template <class R, class... P> struct Signature<R (*)(P...)>
{
    using Result = R;
    using Parameters = std::tuple<P...>;
    static constexpr int32_t kCount = int32_t(sizeof...(P));
    // The parameters before the first optional one.
    static constexpr int32_t Required()
    {
        constexpr bool optional[] = {IsOptional<P>::value..., false};
        int32_t n = 0;
        while (n < kCount && !optional[n])
            ++n;
        return n;
    }
};

// What the function returned, as the built-in's result.
template <class R> void SetResult(RValue& result, R value)
{
    if constexpr (std::is_same_v<R, bool>)
        SetRealValue(&result, value ? 1.0 : 0.0);
    else if constexpr (std::is_arithmetic_v<R>)
        SetRealValue(&result, double(value));
    else if constexpr (std::is_same_v<R, const char*>)
    {
        if (KindHoldsReference(result.kind))
            FreeValue(&result);
        SetUndefined(&result);
        SetStringValue(&result, value != nullptr ? value : "");
    }
    else
        static_assert(sizeof(R) == 0, "a bound built-in returns void, a number, a bool or a text");
}

template <auto F, size_t... I>
void Call(RValue& result, int32_t argc, RValue* args, std::index_sequence<I...>)
{
    using S = Signature<decltype(F)>;
    RValue undefined[S::kCount > 0 ? S::kCount : 1];
    for (RValue& v : undefined)
        SetUndefined(&v);
    // Braced: the arguments are read in order, so the first wrong one is the one reported.
    std::tuple<std::tuple_element_t<I, typename S::Parameters>...> values{
        ReadParameter<std::tuple_element_t<I, typename S::Parameters>>(args, argc, int32_t(I), undefined)...};
    if constexpr (std::is_void_v<typename S::Result>)
        F(std::get<I>(values)...);
    else
        SetResult(result, F(std::get<I>(values)...));
}
} // namespace binder

// The built-in routine of F.
template <auto F> void Bound(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    using S = binder::Signature<decltype(F)>;
    binder::Call<F>(result, argc, args, std::make_index_sequence<size_t(S::kCount)>{});
}

// The number of arguments F is registered with.
template <auto F> constexpr int32_t BoundCount()
{
    return binder::Signature<decltype(F)>::Required();
}

// A registration row of a bound built-in.
#define BINDER_ROW(name, function) BuiltinTableRow{name, &Bound<function>, BoundCount<function>()}
