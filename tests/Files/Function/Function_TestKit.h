// Shared helpers of the built-in tests: argument values and one call of a built-in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/VM_Error.h"

namespace fnkit
{
// The routine of a registered built-in, registering its group first when the name is not there yet.
inline TRoutine Registered(const char* name, void (*registerGroup)())
{
    int32_t index = -1;
    if (!BuiltinRegistry_Find(name, &index))
    {
        registerGroup();
        BuiltinRegistry_Find(name, &index);
    }
    const char* n = nullptr;
    TRoutine f = nullptr;
    int32_t argc = 0;
    BuiltinRegistry_Get(index, &n, &f, &argc);
    return f;
}

// An argument owned by the test: strings are released when it goes.
struct Arg
{
    RValue value;
    Arg(double d)
    {
        value.val = d;
        value.flags = 0;
        value.kind = VALUE_REAL;
    }
    Arg(const char* text)
    {
        SetUndefined(&value);
        SetStringValue(&value, text);
    }
    static Arg Of(uint32_t kind, int64_t payload)
    {
        Arg a(0.0);
        a.value.v64 = payload;
        a.value.kind = kind;
        return a;
    }
    Arg(const Arg& other)
    {
        SetUndefined(&value);
        AssignValue(&value, &other.value);
    }
    Arg& operator=(const Arg& other)
    {
        AssignValue(&value, &other.value);
        return *this;
    }
    ~Arg()
    {
        if (KindHoldsReference(value.kind))
            FreeValue(&value);
    }
};

// The result of one call; its string (if any) is copied out and released.
struct Result
{
    uint32_t kind = VALUE_UNSET;
    double real = 0;
    int64_t i64 = 0;
    std::string text;
    RValue raw{};
};

inline Result Call(TRoutine f, std::vector<Arg> args)
{
    std::vector<RValue> values;
    for (const Arg& a : args)
        values.push_back(a.value);
    values.resize(values.size() + 1); // room for readers that look one past the end
    SetUndefined(&values.back());
    RValue result;
    SetUndefined(&result);
    f(result, nullptr, nullptr, int32_t(args.size()), values.data());
    Result r;
    r.kind = result.kind & KIND_MASK;
    r.raw = result;
    r.real = result.val;
    r.i64 = result.v64;
    if (r.kind == VALUE_STRING)
    {
        r.text = result.pRefString != nullptr ? result.pRefString->Get() : "";
        FreeValue(&result);
    }
    ScratchReset();
    return r;
}

// The message of the script error the call raises, or "<no error>".
inline std::string ErrorOf(TRoutine f, std::vector<Arg> args)
{
    try
    {
        Call(f, std::move(args));
    }
    catch (const ZVLCXException& e)
    {
        ScratchReset();
        return e.Text();
    }
    return "<no error>";
}
} // namespace fnkit
