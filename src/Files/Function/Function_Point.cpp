// Distances, directions, dot products, the comparison epsilon and angle differences, in single
// precision except the plain dot products; and the registration of that group.
#include <cmath>

#include "Files/Code/Code_Binder.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Type.h"

namespace
{
// Single precision on purpose: the degree conversions below are float arithmetic throughout, and a
// double constant would widen them and shift the last digits.
constexpr float kPi = 3.1415927f;

// Stores the number for F_AngleDifference, which writes its own result because it does not go
// through BoundAsRead.
void Real(RValue& result, double d)
{
    SetRealValue(&result, d);
}

// A fractional part smaller than 0.0001 is snapped away.
float Snap(float v)
{
    float whole;
    const float fraction = std::modf(v, &whole);
    // Both parts from modf carry the sign of v, so fabs treats negative values alike. Only the
    // side nearer zero snaps: 5.00005 becomes 5, while 4.99995 has the fraction 0.99995 and stays.
    return std::fabs(fraction) < 0.0001f ? whole : v;
}

// Plain functions of their arguments, read in order by the binder; a call with too few gets the
// reader's error for the first one missing, as the undefined padding of a short call gives.
double PointDistance(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1, dy = y2 - y1;
    // The sum and the root are computed in float and widen to double only on return.
    return std::sqrt(dx * dx + dy * dy);
}

double PointDistance3D(float x1, float y1, float z1, float x2, float y2, float z2)
{
    const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double PointDirection(float x1, float y1, float x2, float y2)
{
    const float dx = x2 - x1, dy = y2 - y1;
    // A vertical line gets exact angles without atan2, and two equal points give 0.
    if (dx == 0.0f)
        return dy > 0.0f ? 270.0 : dy < 0.0f ? 90.0 : 0.0;
    const float a = std::atan2(dy, dx) * 180.0f / kPi;
    // The y axis points down, so the sign of atan2 is turned over and the result kept from 0 up to
    // 360. From (0,0) to (1,1) atan2 gives 45 and the direction is 315; to (1,-1) it gives -45 and
    // the direction is 45.
    return a > 0.0f ? 360.0f - a : 0.0f - a;
}

double LengthdirX(float length, float degrees) { return Snap(length * std::cos(degrees * kPi / 180.0f)); }
// Negated to match PointDirection, where 90 is up: length 10 at 90 degrees gives -10.
double LengthdirY(float length, float degrees) { return Snap(-(length * std::sin(degrees * kPi / 180.0f))); }

double DotProduct(double x1, double y1, double x2, double y2) { return x1 * x2 + y1 * y2; }

double DotProduct3D(double x1, double y1, double z1, double x2, double y2, double z2)
{
    // Adds z, y, then x; another order can round differently in the last bits.
    return (z1 * z2 + y1 * y2) + x1 * x2;
}

double DotProductNormalised(float x1, float y1, float x2, float y2)
{
    const float l1 = std::sqrt(x1 * x1 + y1 * y1), l2 = std::sqrt(x2 * x2 + y2 * y2);
    // The cosine of the angle between the vectors: (3,4) and (4,3) give 24 / (5 * 5) = 0.96.
    return (x1 * x2 + y1 * y2) / (l2 * l1);
}

double DotProduct3DNormalised(float x1, float y1, float z1, float x2, float y2, float z2)
{
    const float l1 = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1), l2 = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    return (x1 * x2 + y1 * y2 + z1 * z2) / (l2 * l1);
}

void MathSetEpsilon(double e)
{
    // Values outside 0 to just under 1, NaN included, leave the old epsilon in place. Zero is
    // stored as 1e-11, so MathGetEpsilon then returns that and not 0.
    if (e >= 0.0 && e < 1.0) g_MathEpsilon = e == 0.0 ? 1e-11 : e;
}

double MathGetEpsilon() { return g_MathEpsilon; }
} // namespace

const TRoutine F_PointDistance = BoundAsRead<PointDistance>;
const TRoutine F_PointDistance3D = BoundAsRead<PointDistance3D>;
const TRoutine F_PointDirection = BoundAsRead<PointDirection>;
const TRoutine F_LengthdirX = BoundAsRead<LengthdirX>;
const TRoutine F_LengthdirY = BoundAsRead<LengthdirY>;
const TRoutine F_DotProduct = BoundAsRead<DotProduct>;
const TRoutine F_DotProduct3D = BoundAsRead<DotProduct3D>;
const TRoutine F_DotProductNormalised = BoundAsRead<DotProductNormalised>;
const TRoutine F_DotProduct3DNormalised = BoundAsRead<DotProduct3DNormalised>;
const TRoutine F_MathSetEpsilon = BoundAsRead<MathSetEpsilon>;
const TRoutine F_MathGetEpsilon = BoundAsRead<MathGetEpsilon>;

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
    // fmod keeps the sign of its dividend, so 540 is added to make the value positive before the
    // second fold. The result runs from -180 up to but not including 180: 10 and 350 give -340,
    // 200, then 20; exact opposites give -180.
    Real(result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

void Geometry_RegisterBuiltins()
{
    // The counts are kept by hand and must follow the parameter lists above. Both spellings of
    // "normalised" share one routine.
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
