/*
 * Gives scripts their motion functions, which act on the calling instance. Arguments are read by
 * position, and the work then goes either to the Run_ helpers or to setters on the instance, so
 * little state lives here. Code that needs the bounding box refreshes it first, since the box is
 * recomputed only when flagged as out of date. Where a call cannot proceed, for example because
 * the caller is not an instance, the function returns without touching the result or the instance.
 */
#include "Files/Function/Function_Motion.h"

#include <cmath>
#include <cstdlib>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Room/Collision_Main.h"
#include "Files/Room/Collision_Query.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{
// Starting value of the object distance search, so it is also the answer when no target counts.
constexpr double kFar = 1000000.0;

// Must run before i_bbox is read: a moved instance may carry the dirty flag and an old box. It
// costs one flag test when the box is current.
void RefreshBox(CInstance* inst)
{
    if ((inst->m_instFlags & IF_BBOXDIRTY) != 0) Compute_BoundingBox(inst, true);
}

// One coordinate of move_random: low + a draw below the range width (none for a width of 0,
// which keeps the low bound), snapped down to the grid.
int64_t RandomCoordinate(int64_t low, int64_t high, int32_t snap)
{
    // The absolute width means reversed bounds still draw upwards from low: low 40 and high 20
    // give 40 to 59.
    int64_t width = std::llabs(high - low);
    // Random_Int takes a 32-bit range, so the width is capped before the cast.
    if (width > INT32_MAX) width = INT32_MAX;
    int64_t value = low + (width > 0 ? int64_t(Random_Int(int32_t(width))) : 0);
    if (snap > 0)
    {
        int64_t cells = value / snap;
        // Division truncates towards zero, so negative values off the grid need one cell less to
        // round down: -5 with snap 16 gives cell 0, then -1, and so -16.
        if (value % snap != 0 && value < 0) --cells;
        value = cells * snap;
    }
    return value;
}

// Wraps one coordinate into -margin .. size + margin.
float Wrapped(float value, float size, float margin)
{
    // Shifts by one full span at most: with size 640 and margin 10, -12 becomes 648, just inside
    // the far edge at 650. A value exactly on a limit stays put.
    if (value < -margin) value = value + size + 2.0f * margin;
    if (value > size + margin) value = value - size - 2.0f * margin;
    return value;
}

bool Live(const CInstance* inst)
{
    return inst != nullptr && inst->m_kind == OBJECT_KIND_INSTANCE &&
           (inst->m_instFlags & (IF_MARKED | IF_DEACTIVATED)) == 0;
}

// The integer gap between two spans along one axis, 0 when they overlap.
int64_t Gap(float otherLow, float otherHigh, float selfLow, float selfHigh)
{
    // The gap is negative when the other span lies below and positive when above; the caller
    // squares it, so the sign drops out.
    if (otherHigh < selfLow) return Collision_ToInt(double(otherHigh) - double(selfLow));
    if (otherLow > selfHigh) return Collision_ToInt(double(otherLow) - double(selfHigh));
    return 0;
}
} // namespace

#define BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

BUILTIN(F_MoveRandom)
{
    const CRoom* room = g_CurrentRoom;
    if (room == nullptr || !Collision_SelfIsInstance(self)) return;
    const int32_t hsnap = ArgToInt32(args, 0), vsnap = ArgToInt32(args, 1);
    int64_t xlow = 0, ylow = 0, xhigh = room->m_width, yhigh = room->m_height;
    // The bounds apply to the origin, so they are shifted to keep the whole box in the room. With
    // x 100, a box from 92 to 108 and a room width of 640, x ranges from 8 to 632.
    if (Sprite_Exists(self->i_spriteindex) || Sprite_Exists(self->i_maskindex))
    {
        RefreshBox(self);
        const double x = self->i_x, y = self->i_y;
        xlow = Collision_RoundInt(x - self->i_bbox[0]);
        xhigh = Collision_RoundInt(room->m_width + x - self->i_bbox[2]);
        ylow = Collision_RoundInt(y - self->i_bbox[1]);
        yhigh = Collision_RoundInt(room->m_height + y - self->i_bbox[3]);
    }
    // Gives up after 100 occupied spots and leaves the instance where it was.
    for (int32_t attempt = 0; attempt < 100; ++attempt)
    {
        const float x = float(RandomCoordinate(xlow, xhigh, hsnap));
        const float y = float(RandomCoordinate(ylow, yhigh, vsnap));
        if (Run_PlaceFree(self, x, y))
        {
            self->SetPosition(x, y);
            return;
        }
    }
}

BUILTIN(F_PlaceSnapped)
{
    if (!Collision_SelfIsInstance(self)) return;
    const double hsnap = ArgToReal(args, 0), vsnap = ArgToReal(args, 1);
    // Compares with the nearest grid multiple, within 0.001 to absorb rounding: 32.0005 on a grid
    // of 16 passes. A snap of 0 or less accepts that axis.
    auto onGrid = [](double value, double snap) {
        return snap <= 0.0 || std::fabs(value - std::nearbyint(value / snap) * snap) < 0.001;
    };
    SetRealValue(&result, onGrid(self->i_x, hsnap) && onGrid(self->i_y, vsnap) ? 1.0 : 0.0);
}

BUILTIN(F_MoveSnap)
{
    Run_MoveSnap(self, ArgToFloat(args, 0), ArgToFloat(args, 1));
}

BUILTIN(F_MoveTowardsPoint)
{
    Run_MoveTowardsPoint(self, ArgToFloat(args, 0), ArgToFloat(args, 1), ArgToFloat(args, 2));
}

BUILTIN(F_MoveContactSolid)
{
    // The last argument is all that separates the solid variants from the All ones, which pass
    // true.
    Run_MoveContact(self, ArgToFloat(args, 0), ArgToFloat(args, 1), false);
}

BUILTIN(F_MoveContactAll)
{
    Run_MoveContact(self, ArgToFloat(args, 0), ArgToFloat(args, 1), true);
}

BUILTIN(F_MoveOutsideSolid)
{
    Run_MoveOutside(self, ArgToFloat(args, 0), ArgToFloat(args, 1), false);
}

BUILTIN(F_MoveOutsideAll)
{
    Run_MoveOutside(self, ArgToFloat(args, 0), ArgToFloat(args, 1), true);
}

BUILTIN(F_MoveBounceSolid)
{
    Run_MoveBounce(self, ArgToBool(args, 0), false);
}

BUILTIN(F_MoveBounceAll)
{
    Run_MoveBounce(self, ArgToBool(args, 0), true);
}

BUILTIN(F_MoveWrap)
{
    const CRoom* room = g_CurrentRoom;
    if (room == nullptr || !Collision_SelfIsInstance(self)) return;
    const bool horizontal = ArgToBool(args, 0), vertical = ArgToBool(args, 1);
    const float margin = ArgToFloat(args, 2);
    if (horizontal) self->SetPosition(Wrapped(self->i_x, float(room->m_width), margin), self->i_y);
    // Reads i_x again, so a horizontal wrap made just above is kept.
    if (vertical) self->SetPosition(self->i_x, Wrapped(self->i_y, float(room->m_height), margin));
}

BUILTIN(F_MotionSet)
{
    if (!Collision_SelfIsInstance(self)) return;
    const float direction = ArgToFloat(args, 0), speed = ArgToFloat(args, 1);
    self->SetDirection(direction);
    self->SetSpeed(speed);
}

BUILTIN(F_MotionAdd)
{
    if (!Collision_SelfIsInstance(self)) return;
    self->AddMotion(ArgToFloat(args, 0), ArgToFloat(args, 1));
}

BUILTIN(F_DistanceToPoint)
{
    if (!Collision_SelfIsInstance(self)) return;
    const double x = ArgToReal(args, 0), y = ArgToReal(args, 1);
    RefreshBox(self);
    const float* b = self->i_bbox;
    // Each axis measures how far the point lies outside the box, 0 between its edges, so a point
    // inside gives distance 0.
    const double dx = x < b[0] ? x - b[0] : x > b[2] ? x - b[2] : 0.0;
    const double dy = y < b[1] ? y - b[1] : y > b[3] ? y - b[3] : 0.0;
    SetRealValue(&result, std::sqrt(dx * dx + dy * dy));
}

BUILTIN(F_DistanceToObject)
{
    if (!Collision_SelfIsInstance(self)) return;
    const int32_t target = ArgToInt32(args, 0);
    double best = kFar;
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other);
    while (CInstance* inst = InstanceIterator_Next(&it))
    {
        // Advances before the skip below, so that continue cannot bypass the step.
        InstanceIterator_Advance(&it);
        if (!Live(inst) || inst == self) continue;
        RefreshBox(self);
        RefreshBox(inst);
        const float* s = self->i_bbox;
        const float* o = inst->i_bbox;
        // Summed in 64 bits: the squares of far-apart boxes overflow 32.
        const int64_t gx = Gap(o[0], o[2], s[0], s[2]), gy = Gap(o[1], o[3], s[1], s[3]);
        // Gaps of 3 and 4 give 5; overlapping boxes give 0.
        const double distance = std::sqrt(float(gx * gx + gy * gy));
        if (distance < best) best = distance;
    }
    SetRealValue(&result, best);
}

BUILTIN(F_PathStart)
{
    if (!Collision_SelfIsInstance(self)) return;
    const int32_t path = ArgToInt32(args, 0);
    const float speed = ArgToFloat(args, 1);
    const int32_t endAction = ArgToInt32(args, 2);
    const bool absolute = ArgToBool(args, 3);
    // Scripts pass an absolute flag, while StartPath takes the inverse.
    self->StartPath(path, !absolute, endAction, speed, 1.0f, 0.0f);
}

BUILTIN(F_PathEnd)
{
    if (!Collision_SelfIsInstance(self)) return;
    // Ending a path is a StartPath call with path index -1 and speed 0.
    self->StartPath(-1, false, 0, 0.0f, 1.0f, 0.0f);
}

#undef BUILTIN
