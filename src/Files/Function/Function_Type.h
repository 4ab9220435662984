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
TYPE_BUILTIN(F_PointDistance);
TYPE_BUILTIN(F_PointDirection);
TYPE_BUILTIN(F_LengthdirX);
TYPE_BUILTIN(F_LengthdirY);
TYPE_BUILTIN(F_PointDistance3D);
TYPE_BUILTIN(F_DotProduct);
TYPE_BUILTIN(F_DotProductNormalised);
TYPE_BUILTIN(F_DotProduct3D);
TYPE_BUILTIN(F_DotProduct3DNormalised);
TYPE_BUILTIN(F_MathSetEpsilon);
TYPE_BUILTIN(F_MathGetEpsilon);
TYPE_BUILTIN(F_AngleDifference);
#undef TYPE_BUILTIN
