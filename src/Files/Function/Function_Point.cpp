// Distances, directions, dot products, the comparison epsilon and angle differences, in single
// precision except the plain dot products; and the registration of that group.
#include <cmath>

#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Type.h"

namespace
{
constexpr float kPi = 3.1415927f;

void Real(RValue& result, double d)
{
    SetRealValue(&result, d);
}

// A fractional part smaller than 0.0001 is snapped away.
float Snap(float v)
{
    float whole;
    const float fraction = std::modf(v, &whole);
    return std::fabs(fraction) < 0.0001f ? whole : v;
}
} // namespace

void F_PointDistance(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float dx = ArgToFloat(args, 2) - ArgToFloat(args, 0);
    const float dy = ArgToFloat(args, 3) - ArgToFloat(args, 1);
    Real(result, std::sqrt(dx * dx + dy * dy));
}

void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float dx = ArgToFloat(args, 3) - ArgToFloat(args, 0);
    const float dy = ArgToFloat(args, 4) - ArgToFloat(args, 1);
    const float dz = ArgToFloat(args, 5) - ArgToFloat(args, 2);
    Real(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}

void F_PointDirection(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float dx = ArgToFloat(args, 2) - ArgToFloat(args, 0);
    const float dy = ArgToFloat(args, 3) - ArgToFloat(args, 1);
    if (dx == 0.0f)
    {
        Real(result, dy > 0.0f ? 270.0 : dy < 0.0f ? 90.0 : 0.0);
        return;
    }
    const float a = std::atan2(dy, dx) * 180.0f / kPi;
    Real(result, a > 0.0f ? 360.0f - a : 0.0f - a);
}

void F_LengthdirX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float length = ArgToFloat(args, 0), radians = ArgToFloat(args, 1) * kPi / 180.0f;
    Real(result, Snap(length * std::cos(radians)));
}

void F_LengthdirY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float length = ArgToFloat(args, 0), radians = ArgToFloat(args, 1) * kPi / 180.0f;
    Real(result, Snap(-(length * std::sin(radians))));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    Real(result, ArgToReal(args, 0) * ArgToReal(args, 2) + ArgToReal(args, 1) * ArgToReal(args, 3));
}

void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double x = ArgToReal(args, 0) * ArgToReal(args, 3), y = ArgToReal(args, 1) * ArgToReal(args, 4);
    const double z = ArgToReal(args, 2) * ArgToReal(args, 5);
    Real(result, (z + y) + x);
}

void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float x1 = ArgToFloat(args, 0), y1 = ArgToFloat(args, 1), x2 = ArgToFloat(args, 2), y2 = ArgToFloat(args, 3);
    const float l1 = std::sqrt(x1 * x1 + y1 * y1), l2 = std::sqrt(x2 * x2 + y2 * y2);
    Real(result, (x1 * x2 + y1 * y2) / (l2 * l1));
}

void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int32_t, RValue* args)
{
    const float x1 = ArgToFloat(args, 0), y1 = ArgToFloat(args, 1), z1 = ArgToFloat(args, 2);
    const float x2 = ArgToFloat(args, 3), y2 = ArgToFloat(args, 4), z2 = ArgToFloat(args, 5);
    const float l1 = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1), l2 = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    Real(result, (x1 * x2 + y1 * y2 + z1 * z2) / (l2 * l1));
}

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int32_t, RValue* args)
{
    const double e = ArgToReal(args, 0);
    if (e >= 0.0 && e < 1.0) g_MathEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int32_t, RValue*)
{
    Real(result, g_MathEpsilon);
}

void F_AngleDifference(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    // Registered with one argument: a missing second gets the reader's error, nothing past the end.
    RValue pair[2];
    pair[0] = args[0];
    pair[1].v64 = 0;
    pair[1].flags = 0;
    pair[1].kind = VALUE_UNSET;
    if (argc >= 2) pair[1] = args[1];
    const float a = ArgToFloat(pair, 0), b = ArgToFloat(pair, 1);
    Real(result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

void Geometry_RegisterBuiltins()
{
    static const BuiltinTableRow rows[] = {
        {"point_distance", F_PointDistance, 4},
        {"point_direction", F_PointDirection, 4},
        {"lengthdir_x", F_LengthdirX, 2},
        {"lengthdir_y", F_LengthdirY, 2},
        {"point_distance_3d", F_PointDistance3D, 6},
        {"dot_product", F_DotProduct, 4},
        {"dot_product_normalised", F_DotProductNormalised, 4},
        {"dot_product_normalized", F_DotProductNormalised, 4},
        {"dot_product_3d", F_DotProduct3D, 6},
        {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
        {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6},
        {"math_set_epsilon", F_MathSetEpsilon, 1},
        {"math_get_epsilon", F_MathGetEpsilon, 0},
        {"angle_difference", F_AngleDifference, 1},
        {"weak_ref_create", F_WeakRefCreate, 1},
        {"weak_ref_alive", F_WeakRefAlive, 1},
        {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
    };
    BuiltinRegistry_AddTable(rows);
}
