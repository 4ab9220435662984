// The type-name built-ins and the weak references of scripts; the geometry group of the
// math-and-types unit.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"

// "typeof" and "instanceof", in their order.
void TypeNames_RegisterBuiltins();
// "point_distance" to "weak_ref_any_alive", in their order.
void Geometry_RegisterBuiltins();

#define TYPE_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
TYPE_BUILTIN(F_TypeName);
TYPE_BUILTIN(F_InstanceName);
TYPE_BUILTIN(F_WeakRefCreate);
TYPE_BUILTIN(F_WeakRefAlive);
TYPE_BUILTIN(F_WeakRefAnyAlive);
TYPE_BUILTIN(F_AngleDifference);
#undef TYPE_BUILTIN
// Bound from plain functions of their arguments.
extern const TRoutine F_PointDistance;
extern const TRoutine F_PointDirection;
extern const TRoutine F_LengthdirX;
extern const TRoutine F_LengthdirY;
extern const TRoutine F_PointDistance3D;
extern const TRoutine F_DotProduct;
extern const TRoutine F_DotProductNormalised;
extern const TRoutine F_DotProduct3D;
extern const TRoutine F_DotProduct3DNormalised;
extern const TRoutine F_MathSetEpsilon;
extern const TRoutine F_MathGetEpsilon;
