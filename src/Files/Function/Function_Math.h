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
MATH_BUILTIN(F_Random);
MATH_BUILTIN(F_RandomRange);
MATH_BUILTIN(F_IRandom);
MATH_BUILTIN(F_IRandomRange);
MATH_BUILTIN(F_RandomSetSeed);
MATH_BUILTIN(F_RandomGetSeed);
MATH_BUILTIN(F_Randomize);
MATH_BUILTIN(F_Abs);
MATH_BUILTIN(F_Round);
MATH_BUILTIN(F_Floor);
MATH_BUILTIN(F_Ceil);
MATH_BUILTIN(F_Sign);
MATH_BUILTIN(F_Frac);
MATH_BUILTIN(F_Sqrt);
MATH_BUILTIN(F_Sqr);
MATH_BUILTIN(F_Exp);
MATH_BUILTIN(F_Ln);
MATH_BUILTIN(F_Log10);
MATH_BUILTIN(F_Log2);
MATH_BUILTIN(F_LogN);
MATH_BUILTIN(F_Power);
MATH_BUILTIN(F_Sin);
MATH_BUILTIN(F_Tan);
MATH_BUILTIN(F_Cos);
MATH_BUILTIN(F_DSin);
MATH_BUILTIN(F_DCos);
MATH_BUILTIN(F_DTan);
MATH_BUILTIN(F_ArcSin);
MATH_BUILTIN(F_DArcSin);
MATH_BUILTIN(F_ArcCos);
MATH_BUILTIN(F_DArcCos);
MATH_BUILTIN(F_ArcTan);
MATH_BUILTIN(F_DArcTan);
MATH_BUILTIN(F_ArcTan2);
MATH_BUILTIN(F_DArcTan2);
MATH_BUILTIN(F_DegToRad);
MATH_BUILTIN(F_RadToDeg);
MATH_BUILTIN(F_Min);
MATH_BUILTIN(F_Max);
MATH_BUILTIN(F_Mean);
MATH_BUILTIN(F_Median);
MATH_BUILTIN(F_Choose);
MATH_BUILTIN(F_Clamp);
MATH_BUILTIN(F_Lerp);
MATH_BUILTIN(F_Real);
MATH_BUILTIN(F_Bool);
MATH_BUILTIN(F_String);
MATH_BUILTIN(F_Int64);
MATH_BUILTIN(F_Ptr);
#undef MATH_BUILTIN
