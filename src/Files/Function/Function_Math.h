// The numeric built-ins of scripts: random numbers, rounding, powers and logarithms, trigonometry
// with tiny results snapped to zero, the variadic min/max/mean/median/choose, clamp, lerp and the
// single-value conversions; and the registration list of the math-and-types unit.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// The tolerance of number comparisons and of the trigonometric snap (1e-05 at start).
extern double g_MathEpsilon;

// Registers "random" to "ptr" in their order.
void MathFunctions_RegisterBuiltins();
// The registration list of the math-and-types unit.
void Math_RegisterBuiltins();

#define MATH_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
MATH_BUILTIN(F_Min);
MATH_BUILTIN(F_Max);
MATH_BUILTIN(F_Mean);
MATH_BUILTIN(F_Median);
MATH_BUILTIN(F_Choose);
MATH_BUILTIN(F_Real);
MATH_BUILTIN(F_Bool);
MATH_BUILTIN(F_String);
MATH_BUILTIN(F_Int64);
MATH_BUILTIN(F_Ptr);
#undef MATH_BUILTIN
// Bound from plain functions of their arguments.
extern const TRoutine F_Random;
extern const TRoutine F_RandomRange;
extern const TRoutine F_IRandom;
extern const TRoutine F_IRandomRange;
extern const TRoutine F_RandomSetSeed;
extern const TRoutine F_RandomGetSeed;
extern const TRoutine F_Randomize;
extern const TRoutine F_Abs;
extern const TRoutine F_Round;
extern const TRoutine F_Floor;
extern const TRoutine F_Ceil;
extern const TRoutine F_Sign;
extern const TRoutine F_Frac;
extern const TRoutine F_Sqrt;
extern const TRoutine F_Sqr;
extern const TRoutine F_Exp;
extern const TRoutine F_Ln;
extern const TRoutine F_Log10;
extern const TRoutine F_Log2;
extern const TRoutine F_LogN;
extern const TRoutine F_Power;
extern const TRoutine F_Sin;
extern const TRoutine F_Tan;
extern const TRoutine F_Cos;
extern const TRoutine F_DSin;
extern const TRoutine F_DCos;
extern const TRoutine F_DTan;
extern const TRoutine F_ArcSin;
extern const TRoutine F_DArcSin;
extern const TRoutine F_ArcCos;
extern const TRoutine F_DArcCos;
extern const TRoutine F_ArcTan;
extern const TRoutine F_DArcTan;
extern const TRoutine F_ArcTan2;
extern const TRoutine F_DArcTan2;
extern const TRoutine F_DegToRad;
extern const TRoutine F_RadToDeg;
extern const TRoutine F_Clamp;
extern const TRoutine F_Lerp;

