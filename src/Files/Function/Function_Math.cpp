#include "Files/Function/Function_Math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

double g_MathEpsilon = 1e-05;

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwo32 = 4294967296.0;

void SetReal(RValue& result, double d)
{
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

double Snap(double d) { return std::fabs(d) < g_MathEpsilon ? 0.0 : d; }

// Low 32 bits from one draw, bits 32-62 from a second with bit 31 cleared.
uint64_t Draw63()
{
    const uint64_t low = Random_Next();
    const uint64_t high = Random_Next() & 0x7FFFFFFFu;
    return (high << 32) | low;
}

// |n| without overflow: INT64_MIN has magnitude 2^63.
uint64_t Magnitude(int64_t n) { return n < 0 ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); }

// The inverse sine and cosine accept arguments up to the epsilon outside [-1, 1].
bool OutsideUnit(double x) { return x < -1.0 - g_MathEpsilon || x > 1.0 + g_MathEpsilon; }
double ClampUnit(double x)
{
    if (x > 1.0)
        return 1.0;
    if (x < -1.0)
        return -1.0;
    return x;
}

int CompareReals(const void* a, const void* b)
{
    const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
    if (d < 0)
        return -1;
    if (d == 0)
        return 0;
    return 1; // positive or NaN
}

// min and max: the winning argument itself, with its kind.
void PickExtreme(RValue& result, int32_t argc, RValue* args, bool wantMax)
{
    if (argc <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    AssignValue(&result, &args[0]);
    double best = ArgToReal(args, 0);
    for (int32_t i = 1; i < argc; ++i)
    {
        const double d = ArgToReal(args, i);
        if (wantMax ? d > best : d < best)
        {
            best = d;
            AssignValue(&result, &args[i]);
        }
    }
}
} // namespace

void F_Random(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    SetReal(result, double(Random_Next()) / kTwo32 * x);
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double a = ArgToReal(args, 0);
    const double b = ArgToReal(args, 1);
    SetReal(result, double(Random_Next()) / kTwo32 * std::fabs(b - a) + std::fmin(a, b));
}

void F_IRandom(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int64_t n = ArgToInt64(args, 0);
    // |n| + 1 in unsigned arithmetic: no overflow at either end of the int64 range.
    const uint64_t bound = Magnitude(n) + 1u;
    const uint64_t draw = Draw63();
    const uint64_t picked = bound == 0 ? draw : draw % bound; // picked <= |n| and < 2^63
    const double value = double(picked);
    SetReal(result, n < 0 ? -value : value);
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int64_t a = ArgToInt64(args, 0);
    const int64_t b = ArgToInt64(args, 1);
    const int64_t lo = a < b ? a : b;
    const int64_t hi = a < b ? b : a;
    // The span and its + 1 in unsigned arithmetic; the full 64-bit span wraps to 0 and takes the draw.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1u;
    const uint64_t draw = Draw63();
    const uint64_t offset = span == 0 ? draw : draw % span;
    SetReal(result, double(static_cast<int64_t>(static_cast<uint64_t>(lo) + offset)));
}

void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const uint32_t seed = ArgToUint32(args, 0);
    Random_Seed(static_cast<int32_t>(seed));
    SetReal(result, 0.0);
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    SetReal(result, double(static_cast<uint32_t>(Random_GetSeed())));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    const uint64_t t = static_cast<uint64_t>(Timing_Time() + g_TimingStartTime);
    const uint32_t low = static_cast<uint32_t>(t);
    const uint32_t high = static_cast<uint32_t>(t >> 32);
    const uint32_t swapped = (low << 16) | (low >> 16);
    const uint32_t seed = (high + low) ^ swapped;
    Random_Seed(static_cast<int32_t>(seed));
    SetReal(result, double(seed));
}

void F_Abs(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, std::fabs(ArgToReal(args, 0)));
}

void F_Round(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // nearbyint rounds as llrint does (halves to even) but stays defined for NaN, infinities and
    // magnitudes beyond 2^63, and keeps the sign of -0.
    SetReal(result, std::nearbyint(ArgToReal(args, 0)));
}

void F_Floor(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, std::floor(ArgToReal(args, 0)));
}

void F_Ceil(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, std::ceil(ArgToReal(args, 0)));
}

void F_Sign(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    SetReal(result, x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0));
}

void F_Frac(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    double integral = 0;
    SetReal(result, std::modf(ArgToReal(args, 0), &integral));
}

void F_Sqrt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    SetReal(result, 0.0);
    if (std::isnan(x))
    {
        ReportScriptError("Cannot apply sqrt to NaN");
        return;
    }
    if (x < 0)
    {
        ReportScriptError("Cannot apply sqrt to negative number.");
        return;
    }
    SetReal(result, std::sqrt(x));
}

void F_Sqr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    SetReal(result, x * x);
}

void F_Exp(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetReal(result, std::exp(ArgToReal(args, 0))); }
void F_Ln(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetReal(result, std::log(ArgToReal(args, 0))); }

void F_Log10(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, std::log10(ArgToReal(args, 0)));
}

void F_Log2(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, std::log(ArgToReal(args, 0)) / 0.6931471805599453);
}

void F_LogN(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double n = ArgToReal(args, 0);
    const double x = ArgToReal(args, 1);
    SetReal(result, std::log(x) / std::log(n));
}

void F_Power(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    const double n = ArgToReal(args, 1);
    SetReal(result, std::pow(x, n));
}

void F_Sin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetReal(result, Snap(std::sin(ArgToReal(args, 0)))); }
void F_Tan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) { SetReal(result, Snap(std::tan(ArgToReal(args, 0)))); }

void F_Cos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float x = static_cast<float>(ArgToReal(args, 0));
    SetReal(result, Snap(double(std::cos(x))));
}

void F_DSin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, Snap(std::sin(ArgToReal(args, 0) * kPi / 180.0)));
}

void F_DCos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, Snap(std::cos(ArgToReal(args, 0) * kPi / 180.0)));
}

void F_DTan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, Snap(std::tan(ArgToReal(args, 0) * kPi / 180.0)));
}

void F_ArcSin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = double(ArgToFloat(args, 0));
    SetReal(result, 0.0);
    if (OutsideUnit(x))
    {
        ReportScriptError("Error in function arcsin().");
        return;
    }
    SetReal(result, Snap(std::asin(ClampUnit(x))));
}

void F_DArcSin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    SetReal(result, 0.0);
    if (OutsideUnit(x))
    {
        ReportScriptError("Error in function arcsin().");
        return;
    }
    SetReal(result, Snap(std::asin(ClampUnit(x)) * 180.0 / kPi));
}

void F_ArcCos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    SetReal(result, 0.0);
    if (OutsideUnit(x))
    {
        ReportScriptError("Error in function arccos().");
        return;
    }
    SetReal(result, Snap(std::acos(ClampUnit(x))));
}

void F_DArcCos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    SetReal(result, 0.0);
    if (OutsideUnit(x))
    {
        ReportScriptError("Error in function arccos().");
        return;
    }
    SetReal(result, Snap(std::acos(ClampUnit(x)) * 180.0 / kPi));
}

void F_ArcTan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, Snap(std::atan(ArgToReal(args, 0))));
}

void F_DArcTan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, Snap(std::atan(ArgToReal(args, 0)) * 180.0 / kPi));
}

void F_ArcTan2(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double y = ArgToReal(args, 0);
    const double x = ArgToReal(args, 1);
    SetReal(result, Snap(std::atan2(y, x)));
}

void F_DArcTan2(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double y = ArgToReal(args, 0);
    const double x = ArgToReal(args, 1);
    SetReal(result, Snap(std::atan2(y, x) * 180.0 / kPi));
}

void F_DegToRad(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, ArgToReal(args, 0) * kPi / 180.0);
}

void F_RadToDeg(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    SetReal(result, ArgToReal(args, 0) * 180.0 / kPi);
}

void F_Min(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) { PickExtreme(result, argc, args, false); }
void F_Max(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) { PickExtreme(result, argc, args, true); }

void F_Mean(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i)
        sum += ArgToReal(args, i);
    SetReal(result, sum / argc);
}

void F_Median(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    double* values = static_cast<double*>(MEM_ALLOC(uint64_t(argc) * sizeof(double)));
    try
    {
        for (int32_t i = 0; i < argc; ++i)
            values[i] = ArgToReal(args, i);
    }
    catch (...)
    {
        MEM_FREE(values);
        throw;
    }
    qsort(values, size_t(argc), sizeof(double), CompareReals);
    const double median = values[argc / 2];
    MEM_FREE(values);
    SetReal(result, median);
}

void F_Choose(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    if (argc <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    int32_t index = static_cast<int32_t>(std::floor(static_cast<float>(Random_Int(argc))));
    if (index > argc - 1)
        index = argc - 1;
    AssignValue(&result, &args[index]);
}

void F_Clamp(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0);
    const double lo = ArgToReal(args, 1);
    const double hi = ArgToReal(args, 2);
    const double raised = x < lo ? lo : x;
    SetReal(result, hi < raised ? hi : raised);
}

void F_Lerp(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double a = ArgToReal(args, 0);
    const double b = ArgToReal(args, 1);
    const double t = ArgToReal(args, 2);
    SetReal(result, t * (b - a) + a);
}

void F_Real(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    if ((args[0].kind & KIND_MASK) == VALUE_REAL)
        SetReal(result, args[0].val);
    else
        SetReal(result, ValueToReal(&args[0]));
}

void F_Bool(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const bool b = ValueToBool(&args[0]);
    SetReal(result, b ? 1.0 : 0.0);
    result.kind = VALUE_BOOL;
}

void F_String(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    int32_t capacity = 256;
    char* block = static_cast<char*>(MEM_ALLOC(uint64_t(capacity)));
    char* position = block;
    try
    {
        ValueToString(&position, &block, &capacity, &args[0]);
    }
    catch (...)
    {
        MEM_FREE(block);
        throw;
    }
    SetStringValue(&result, block);
    MEM_FREE(block);
}

void F_Int64(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const int64_t n = ValueToInt64(&args[0]);
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    result.v64 = n;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

void F_Ptr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    void* p = ValueToPtr(&args[0]);
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    result.v64 = 0;
    result.ptr = p;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void MathFunctions_RegisterBuiltins()
{
    static const BuiltinTableRow rows[] = {
        {"random", F_Random, 1},
        {"random_range", F_RandomRange, 2},
        {"irandom", F_IRandom, 1},
        {"irandom_range", F_IRandomRange, 2},
        {"random_set_seed", F_RandomSetSeed, 1},
        {"random_get_seed", F_RandomGetSeed, 0},
        {"randomize", F_Randomize, 0},
        {"randomise", F_Randomize, 0},
        {"abs", F_Abs, 1},
        {"round", F_Round, 1},
        {"floor", F_Floor, 1},
        {"ceil", F_Ceil, 1},
        {"sign", F_Sign, 1},
        {"frac", F_Frac, 1},
        {"sqrt", F_Sqrt, 1},
        {"sqr", F_Sqr, 1},
        {"exp", F_Exp, 1},
        {"ln", F_Ln, 1},
        {"log10", F_Log10, 1},
        {"log2", F_Log2, 1},
        {"logn", F_LogN, 2},
        {"power", F_Power, 2},
        {"sin", F_Sin, 1},
        {"tan", F_Tan, 1},
        {"cos", F_Cos, 1},
        {"dsin", F_DSin, 1},
        {"dcos", F_DCos, 1},
        {"dtan", F_DTan, 1},
        {"arcsin", F_ArcSin, 1},
        {"darcsin", F_DArcSin, 1},
        {"arccos", F_ArcCos, 1},
        {"darccos", F_DArcCos, 1},
        {"arctan", F_ArcTan, 1},
        {"darctan", F_DArcTan, 1},
        {"arctan2", F_ArcTan2, 2},
        {"darctan2", F_DArcTan2, 2},
        {"degtorad", F_DegToRad, 1},
        {"radtodeg", F_RadToDeg, 1},
        {"min", F_Min, -1},
        {"max", F_Max, -1},
        {"mean", F_Mean, -1},
        {"median", F_Median, -1},
        {"choose", F_Choose, -1},
        {"clamp", F_Clamp, 3},
        {"lerp", F_Lerp, 3},
        {"real", F_Real, 1},
        {"bool", F_Bool, 1},
        {"string", F_String, 1},
        {"int64", F_Int64, 1},
        {"ptr", F_Ptr, 1},
    };
    BuiltinRegistry_AddTable(rows);
}

void Math_RegisterBuiltins()
{
    Kind_RegisterBuiltins();
    TypeNames_RegisterBuiltins();
    Array_RegisterBuiltins();
    MathFunctions_RegisterBuiltins();
    String_RegisterBuiltins();
    Geometry_RegisterBuiltins();
}
