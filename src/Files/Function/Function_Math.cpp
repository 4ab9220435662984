/*
 * Implements the numeric, random-number and value-conversion built-ins of a script runtime and
 * registers them by name. Most are plain functions on doubles or integers, which BoundAsRead wraps
 * into routines with the common calling signature; those that take a variable number of arguments
 * or return another kind of value work on the raw RValue array themselves. Random functions share
 * one generator, so each call advances the sequence that later calls see. Trigonometric results
 * pass through a common snap to zero governed by a global epsilon. Registration puts the routines
 * in a table of name, routine and argument count, and one entry function also registers the
 * related groups.
 */
#include "Files/Function/Function_Math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Binder.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/VM_Error.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Kind.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// Mutable and shared: it sets both the width of the band snapped to zero and the tolerance around
// [-1, 1] for inverse sine and cosine, so changing it moves both.
double g_MathEpsilon = 1e-05;

namespace
{
constexpr double kPi = 3.141592653589793;
// Divisor that turns a 32-bit draw into a fraction in [0, 1): the largest draw, 4294967295, still
// lands just below 1.
constexpr double kTwo32 = 4294967296.0;

void SetReal(RValue& result, double d)
{
    // A reference held by the old value has to be released while kind still describes it;
    // overwriting first would lose it.
    if (KindHoldsReference(result.kind))
        FreeValue(&result);
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

// Hides rounding residue, so sin(pi), about 1.2e-16, becomes exactly 0. Genuine results smaller
// than the epsilon are flattened too, while NaN fails the comparison and passes through.
double Snap(double d) { return std::fabs(d) < g_MathEpsilon ? 0.0 : d; }

// Low 32 bits from one draw, bits 32-62 from a second with bit 31 cleared.
uint64_t Draw63()
{
    // Separate statements fix the order of the two draws, which keeps a seeded sequence
    // reproducible.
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
    // NaN fails both comparisons and is returned unchanged, just as it gets past OutsideUnit.
    if (x > 1.0)
        return 1.0;
    if (x < -1.0)
        return -1.0;
    return x;
}

int CompareReals(const void* a, const void* b)
{
    // Only the sign of the difference is returned. Converting the difference itself to int would
    // make 0.25 and 0.75 compare as equal.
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
    // The first argument is the starting winner, so a single argument comes back as it is.
    AssignValue(&result, &args[0]);
    double best = ArgToReal(args, 0);
    for (int32_t i = 1; i < argc; ++i)
    {
        const double d = ArgToReal(args, i);
        // The comparison is strict, so on a tie the earlier argument stays: for max(2, 7, 7) the
        // second argument is the result.
        if (wantMax ? d > best : d < best)
        {
            best = d;
            AssignValue(&result, &args[i]);
        }
    }
}

// The numeric built-ins as plain functions of their arguments, read in order by the binder; a call
// with too few gets the reader's error for the first one missing, as the undefined padding of a
// short call gives. Where an error is reported the result is 0 (errors suppressed).
double Random(double x) { return double(Random_Next()) / kTwo32 * x; }

// The bounds may come in either order: for 5 and 2 the fraction is scaled by 3 and added to 2.
double RandomRange(double a, double b) { return double(Random_Next()) / kTwo32 * std::fabs(b - a) + std::fmin(a, b); }

// Returns a whole number from 0 to n, both included, on the side of zero that n is on. For n = -5
// the bound is 6, so a draw of 13 picks 1 and returns -1. Even n = 0 uses up two generator steps.
double IRandom(int64_t n)
{
    // |n| + 1 in unsigned arithmetic: no overflow at either end of the int64 range.
    const uint64_t bound = Magnitude(n) + 1u;
    const uint64_t draw = Draw63();
    const uint64_t picked = bound == 0 ? draw : draw % bound; // picked <= |n| and < 2^63
    const double value = double(picked);
    return n < 0 ? -value : value;
}

// Both ends are included and may be swapped. For 7 and 3, lo is 3 and span is 5, so a draw of 12
// gives offset 2 and the result 5.
double IRandomRange(int64_t a, int64_t b)
{
    const int64_t lo = a < b ? a : b;
    const int64_t hi = a < b ? b : a;
    // The span and its + 1 in unsigned arithmetic; the full 64-bit span wraps to 0 and takes the draw.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1u;
    const uint64_t draw = Draw63();
    const uint64_t offset = span == 0 ? draw : draw % span;
    // The addition is unsigned so that a negative lo wraps properly: -3 plus offset 5 comes back
    // as 2 after the signed cast.
    return double(static_cast<int64_t>(static_cast<uint64_t>(lo) + offset));
}

double RandomSetSeed(uint32_t seed)
{
    Random_Seed(static_cast<int32_t>(seed));
    return 0.0;
}

// Going through uint32_t reports a seed with its top bit set as positive: the bits 0xFFFFFFFF read
// as 4294967295, not -1.
double RandomGetSeed() { return double(static_cast<uint32_t>(Random_GetSeed())); }

double Randomize()
{
    const uint64_t t = static_cast<uint64_t>(Timing_Time() + g_TimingStartTime);
    const uint32_t low = static_cast<uint32_t>(t);
    const uint32_t high = static_cast<uint32_t>(t >> 32);
    // Swaps the 16-bit halves so the fast-changing low bits of the time also reach the upper half
    // of the seed. With high = 1 and low = 2, swapped is 0x20000 and the seed 0x20003.
    const uint32_t swapped = (low << 16) | (low >> 16);
    const uint32_t seed = (high + low) ^ swapped;
    Random_Seed(static_cast<int32_t>(seed));
    // The seed is returned so that a script can store it and replay the run through
    // random_set_seed.
    return double(seed);
}

double Abs(double x) { return std::fabs(x); }
// nearbyint rounds as llrint does (halves to even) but stays defined for NaN, infinities and
// magnitudes beyond 2^63, and keeps the sign of -0.
double Round(double x) { return std::nearbyint(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Sign(double x) { return x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0); }

// The fraction keeps the sign of x: -2.25 gives -0.25. modf requires somewhere to put the whole
// part, which is dropped.
double Frac(double x)
{
    double integral = 0;
    return std::modf(x, &integral);
}

double Sqrt(double x)
{
    // NaN needs its own test because x < 0 is false for it.
    if (std::isnan(x))
    {
        ReportScriptError("Cannot apply sqrt to NaN");
        return 0.0;
    }
    if (x < 0)
    {
        ReportScriptError("Cannot apply sqrt to negative number.");
        return 0.0;
    }
    return std::sqrt(x);
}

double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
// The divisor is ln 2. The quotient is rounded, so a power of two may miss its whole exponent by a
// last digit.
double Log2(double x) { return std::log(x) / 0.6931471805599453; }
// The base comes first: n = 2 and x = 8 give 3.
double LogN(double n, double x) { return std::log(x) / std::log(n); }
double Power(double x, double n) { return std::pow(x, n); }
double Sin(double x) { return Snap(std::sin(x)); }
double Tan(double x) { return Snap(std::tan(x)); }
// The cosine is computed in single precision, unlike the sine, so results carry float accuracy. At
// pi/2 that leaves about -4.4e-8, which Snap turns into 0.
double Cos(double x) { return Snap(double(std::cos(static_cast<float>(x)))); }
double DSin(double x) { return Snap(std::sin(x * kPi / 180.0)); }
double DCos(double x) { return Snap(std::cos(x * kPi / 180.0)); }
double DTan(double x) { return Snap(std::tan(x * kPi / 180.0)); }

// arcsin and arccos outside [-1, 1]: the error, and 0.
double ArcOfUnit(double (*f)(double), const char* error, bool degrees, double x)
{
    if (OutsideUnit(x))
    {
        // The message is passed as an argument to "%s", so a percent sign in it would not be read
        // as a format.
        ReportScriptError("%s", error);
        return 0.0;
    }
    // Clamping comes first because asin and acos give NaN just outside the unit range: 1.000005
    // passes the check, becomes 1 and yields 90 degrees for arcsine. Snap runs after the
    // conversion, so the epsilon applies in the unit returned.
    return degrees ? Snap(f(ClampUnit(x)) * 180.0 / kPi) : Snap(f(ClampUnit(x)));
}
// The std functions are overloaded; these wrappers give ArcOfUnit one plain double-to-double
// address each.
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
// arcsin reads its argument in single precision.
double ArcSin(float x) { return ArcOfUnit(Asin, "Error in function arcsin().", false, double(x)); }
double DArcSin(double x) { return ArcOfUnit(Asin, "Error in function arcsin().", true, x); }
double ArcCos(double x) { return ArcOfUnit(Acos, "Error in function arccos().", false, x); }
double DArcCos(double x) { return ArcOfUnit(Acos, "Error in function arccos().", true, x); }

double ArcTan(double x) { return Snap(std::atan(x)); }
double DArcTan(double x) { return Snap(std::atan(x) * 180.0 / kPi); }
// The vertical component comes first, and the signs of both pick the quadrant: y = 1, x = -1 gives
// 3*pi/4.
double ArcTan2(double y, double x) { return Snap(std::atan2(y, x)); }
double DArcTan2(double y, double x) { return Snap(std::atan2(y, x) * 180.0 / kPi); }
double DegToRad(double x) { return x * kPi / 180.0; }
double RadToDeg(double x) { return x * 180.0 / kPi; }

double Clamp(double x, double lo, double hi)
{
    // The upper limit is applied last and therefore wins when the limits are reversed: x = 5, lo =
    // 10, hi = 3 is raised to 10, then cut to 3.
    const double raised = x < lo ? lo : x;
    return hi < raised ? hi : raised;
}

// t is not limited to [0, 1]: from 10 to 20 with t = 1.5 gives 25.
double Lerp(double a, double b, double t) { return t * (b - a) + a; }
} // namespace

// The wrapped function's own parameter list drives the reading of arguments, so changing a
// parameter's type or number changes the script-facing call; the counts in the registration table
// have to follow.
const TRoutine F_Random = BoundAsRead<Random>;
const TRoutine F_RandomRange = BoundAsRead<RandomRange>;
const TRoutine F_IRandom = BoundAsRead<IRandom>;
const TRoutine F_IRandomRange = BoundAsRead<IRandomRange>;
const TRoutine F_RandomSetSeed = BoundAsRead<RandomSetSeed>;
const TRoutine F_RandomGetSeed = BoundAsRead<RandomGetSeed>;
const TRoutine F_Randomize = BoundAsRead<Randomize>;
const TRoutine F_Abs = BoundAsRead<Abs>;
const TRoutine F_Round = BoundAsRead<Round>;
const TRoutine F_Floor = BoundAsRead<Floor>;
const TRoutine F_Ceil = BoundAsRead<Ceil>;
const TRoutine F_Sign = BoundAsRead<Sign>;
const TRoutine F_Frac = BoundAsRead<Frac>;
const TRoutine F_Sqrt = BoundAsRead<Sqrt>;
const TRoutine F_Sqr = BoundAsRead<Sqr>;
const TRoutine F_Exp = BoundAsRead<Exp>;
const TRoutine F_Ln = BoundAsRead<Ln>;
const TRoutine F_Log10 = BoundAsRead<Log10>;
const TRoutine F_Log2 = BoundAsRead<Log2>;
const TRoutine F_LogN = BoundAsRead<LogN>;
const TRoutine F_Power = BoundAsRead<Power>;
const TRoutine F_Sin = BoundAsRead<Sin>;
const TRoutine F_Tan = BoundAsRead<Tan>;
const TRoutine F_Cos = BoundAsRead<Cos>;
const TRoutine F_DSin = BoundAsRead<DSin>;
const TRoutine F_DCos = BoundAsRead<DCos>;
const TRoutine F_DTan = BoundAsRead<DTan>;
const TRoutine F_ArcSin = BoundAsRead<ArcSin>;
const TRoutine F_DArcSin = BoundAsRead<DArcSin>;
const TRoutine F_ArcCos = BoundAsRead<ArcCos>;
const TRoutine F_DArcCos = BoundAsRead<DArcCos>;
const TRoutine F_ArcTan = BoundAsRead<ArcTan>;
const TRoutine F_DArcTan = BoundAsRead<DArcTan>;
const TRoutine F_ArcTan2 = BoundAsRead<ArcTan2>;
const TRoutine F_DArcTan2 = BoundAsRead<DArcTan2>;
const TRoutine F_DegToRad = BoundAsRead<DegToRad>;
const TRoutine F_RadToDeg = BoundAsRead<RadToDeg>;
const TRoutine F_Clamp = BoundAsRead<Clamp>;
const TRoutine F_Lerp = BoundAsRead<Lerp>;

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
    // A raw buffer, so both the normal path and the catch below must free it. Sorting this copy
    // leaves the caller's arguments in their order.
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
    // An even count takes the upper of the two middle values, not their average: for 1, 2, 3, 4
    // index 2 gives 3.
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
    // Keeps the index inside the array should the draw reach argc: 3 of 3 arguments becomes 2.
    if (index > argc - 1)
        index = argc - 1;
    AssignValue(&result, &args[index]);
}

void F_Real(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    // The mask drops extra bits stored in kind, so a real is recognised with or without them and
    // its number is read directly.
    if ((args[0].kind & KIND_MASK) == VALUE_REAL)
        SetReal(result, args[0].val);
    else
        SetReal(result, ValueToReal(&args[0]));
}

void F_Bool(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const bool b = ValueToBool(&args[0]);
    SetReal(result, b ? 1.0 : 0.0);
    // Must follow SetReal, which sets the kind to real; the payload stays the double 1.0 or 0.0.
    result.kind = VALUE_BOOL;
}

void F_String(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    int32_t capacity = 256;
    char* block = static_cast<char*>(MEM_ALLOC(uint64_t(capacity)));
    char* position = block;
    try
    {
        // Takes the addresses of the buffer, write position and capacity, so all three can be
        // updated during conversion. The cleanup therefore frees whatever block points to
        // afterwards.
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
    // Conversion comes before the old result is released, so a throw here leaves result untouched.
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
    // Clears all 64 bits first, so no stale upper half remains where pointers are narrower.
    result.v64 = 0;
    result.ptr = p;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void MathFunctions_RegisterBuiltins()
{
    // A count of -1 marks the routines that take any number of arguments and check argc
    // themselves. Both spellings of randomize share one routine.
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
