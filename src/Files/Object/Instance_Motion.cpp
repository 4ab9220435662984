// An instance's position and the coupling of its motion variables: speed and direction follow
// hspeed and vspeed, and the other way round.
#include "Files/Object/Instance_Class.h"

#include <cmath>

#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Collision_Main.h"

namespace
{
// Angles use pi as the float the rest of the engine uses, so results match to the last bit.
constexpr double kPi = double(3.1415927f);

// Values within 1e-4 of an integer become that integer, so that 3,4 gives exactly 5.
double Snap(double value)
{
    // 4.99996 becomes 5, while 4.9998 is 0.0002 away and stays as it is.
    const double nearest = std::round(value);
    return std::fabs(value - nearest) < 1e-4 ? nearest : value;
}

// Cosine and sine of an angle in degrees. Whole degrees, the usual case for gravity, path
// orientation and set directions, come from a table made with the same expression, so the values
// are the same to the last bit.
struct DegreeTable
{
    double cos[360], sin[360];
    DegreeTable()
    {
        for (int d = 0; d < 360; ++d)
        {
            const double radians = double(d) * kPi / 180.0;
            cos[d] = std::cos(radians);
            sin[d] = std::sin(radians);
        }
    }
};

void CosSinDegrees(double degrees, double* c, double* s)
{
    // Built once, on the first call, and only read afterwards.
    static const DegreeTable s_table;
    // -0 stays out: its sine is -0.
    if (degrees >= 0.0 && degrees < 360.0 && !std::signbit(degrees))
    {
        // The range test above keeps this cast defined and the index within 0 to 359. 45 uses the
        // table; 45.5, 360 and negative angles take the computed path below.
        const int whole = int(degrees);
        if (double(whole) == degrees)
        {
            *c = s_table.cos[whole];
            *s = s_table.sin[whole];
            return;
        }
    }
    const double radians = degrees * kPi / 180.0;
    *c = std::cos(radians);
    *s = std::sin(radians);
}
} // namespace

void CInstance::SetPosition(float x, float y)
{
    // An unchanged position costs nothing, except with a skeleton: then the box is marked dirty
    // even when x and y are the same.
    if (GetSkeletonInstance() == nullptr && x == i_x && y == i_y)
        return;
    i_x = x;
    i_y = y;
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::SetHSpeed(float h)
{
    // Speed and direction are derived from both components, so an unchanged one leaves them
    // already in step.
    if (h == i_hspeed)
        return;
    i_hspeed = h;
    UpdateSpeedDirection();
}

void CInstance::SetVSpeed(float v)
{
    if (v == i_vspeed)
        return;
    i_vspeed = v;
    UpdateSpeedDirection();
}

void CInstance::SetDirection(double d)
{
    // fmod keeps the sign of its input, hence the added turn: 450 gives 90, and -90 gives 270.
    double wrapped = std::fmod(d, 360.0);
    if (wrapped < 0.0)
        wrapped += 360.0;
    i_direction = float(wrapped);
    UpdateHVSpeed();
}

void CInstance::SetSpeed(double s)
{
    // Compared after narrowing, because i_speed is a float: the double 0.1 would never equal its
    // stored form.
    if (float(s) == i_speed)
        return;
    i_speed = float(s);
    UpdateHVSpeed();
}

void CInstance::UpdateSpeedDirection()
{
    const double h = i_hspeed;
    const double v = i_vspeed;
    // Directions run anticlockwise in degrees while y grows downwards, so the angle from atan2 is
    // negated. For h 1 and v -1, atan2 gives -45 and the direction is 45; for h 1 and v 1 it gives
    // 45 and the direction is 315. Without horizontal motion the result is 270 for down, 90 for
    // up, and 0 when at rest.
    double direction;
    if (h != 0.0)
    {
        const double a = std::atan2(v, h) * 180.0 / kPi;
        direction = a <= 0.0 ? -a : 360.0 - a;
    }
    else
        direction = v > 0.0 ? 270.0 : (v < 0.0 ? 90.0 : 0.0);
    // Snapping can lift 359.99999 to 360, which the fmod then brings back to 0.
    direction = std::fmod(Snap(direction), 360.0);
    i_direction = float(direction);
    // The root is never negative, so an instance that had a negative speed comes out with a
    // positive one and the direction it really moves in.
    i_speed = float(Snap(std::sqrt(h * h + v * v)));
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::UpdateHVSpeed()
{
    double c, s;
    CosSinDegrees(double(i_direction), &c, &s);
    // Pi as a float leaves the cosine of 90 slightly off zero; Snap removes that drift. Direction
    // 90 with speed 4 gives hspeed 0 and vspeed -4, the minus sign making 90 point up the screen.
    i_hspeed = float(Snap(c * double(i_speed)));
    i_vspeed = float(Snap(-s * double(i_speed)));
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

// Adds a vector to the components, then derives speed and direction from the sum. Adding direction
// 90, speed 2 to an instance with hspeed 2 and vspeed 0 gives direction 45 and speed about 2.83.
void CInstance::AddMotion(double direction, double speed)
{
    const double radians = direction * kPi / 180.0;
    i_hspeed = float(double(i_hspeed) + std::cos(radians) * speed);
    i_vspeed = float(double(i_vspeed) - std::sin(radians) * speed);
    UpdateSpeedDirection();
}

// Friction comes first and works on speed along the current direction; gravity then adds to the
// components friction left. Swapping them would let friction act on this step's gravity too.
void CInstance::ApplyFrictionGravity()
{
    if (i_friction != 0.0f)
    {
        const float s = i_speed;
        if (s > 0.0f)
        {
            const float n = s - i_friction;
            // Friction stops the motion but does not reverse it: speed 0.5 with friction 2 gives
            // 0, not -1.5.
            i_speed = n < 0.0f ? 0.0f : n;
            if (i_speed != s)
                UpdateHVSpeed();
        }
        else if (s < 0.0f)
        {
            // The mirror case for backward motion: -3 with friction 1 becomes -2, with 0 as the
            // limit.
            const float n = s + i_friction;
            i_speed = n > 0.0f ? 0.0f : n;
            if (i_speed != s)
                UpdateHVSpeed();
        }
    }
    if (i_gravity != 0.0f)
    {
        // A gravity direction of 270 has sine -1, so vspeed grows and the instance falls.
        double c, s;
        CosSinDegrees(double(i_gravitydir), &c, &s);
        i_hspeed = float(double(i_hspeed) + c * double(i_gravity));
        i_vspeed = float(double(i_vspeed) - s * double(i_gravity));
        UpdateSpeedDirection();
    }
}

void CInstance::StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale, float orientation)
{
    CInstancePathInfo* info = GetPathInfo();
    info->pathIndex = path;
    // A negative index ends path following and leaves the other path fields as they were.
    if (path < 0)
        return;
    CPath* p = Path_ByIndex(path);
    // AdvancePath divides by the length, so a path of zero length is refused here. The negated
    // test refuses NaN as well.
    if (p == nullptr || !(p->GetLength() > 0.0f))
    {
        info->pathIndex = -1;
        return;
    }
    info->speed = speed;
    // Position is a fraction of the path, so a negative speed starts at the far end and runs back
    // towards 0.
    info->position = info->positionPrevious = speed >= 0.0f ? 0.0f : 1.0f;
    info->scale = scale;
    info->orientation = orientation;
    info->endAction = endAction;
    if (relative)
    {
        info->originX = i_x;
        info->originY = i_y;
    }
    else
    {
        // An absolute path puts the instance on it at once. The origin is still the path's first
        // point, even when starting from the end, because AdvancePath measures its offsets from
        // that point.
        SetPosition(p->GetPointX(info->position), p->GetPointY(info->position));
        info->originX = p->GetPointX(0.0f);
        info->originY = p->GetPointY(0.0f);
    }
}

// Moves position along the path, applies the end action, then turns position into a place for the
// instance. Returns true when an end is reached with a path speed other than zero.
bool CInstance::AdvancePath()
{
    CInstancePathInfo* info = i_pathinfo;
    if (info == nullptr)
        return false;
    CPath* path = Path_ByIndex(info->pathIndex);
    if (path == nullptr || !(path->GetLength() > 0.0f))
        return false;
    float px, py, pointSpeed;
    path->GetPosition(info->position, &px, &py, &pointSpeed);
    // Point speed is a percentage, and a larger scale makes the same speed cover a smaller
    // fraction. Point speed 100, scale 1, speed 4 and length 200 give a step of 0.02.
    const float step = (pointSpeed / (info->scale * 100.0f)) * info->speed / path->GetLength();
    // A scale of 0 or a non-finite speed would make a non-finite position: stay put.
    if (!std::isfinite(step))
        return false;
    float position = info->position + step;
    // Both ends are tested before clamping, so a position of 1.03 counts as the end and is then
    // held at 1.
    const bool atStart = position <= 0.0f;
    const bool atEnd = position >= 1.0f;
    position = position < 0.0f ? 0.0f : (position > 1.0f ? 1.0f : position);
    info->position = position;

    double co, so;
    CosSinDegrees(double(info->orientation), &co, &so);
    const float c = float(co), s = float(so);
    const float k = info->scale;
    bool ended = false;
    if (atStart || atEnd)
    {
        ended = info->speed != 0.0f;
        const bool back = atStart && info->speed < 0.0f;
        const bool forward = atEnd && info->speed > 0.0f;
        switch (info->endAction)
        {
        case 0:
            // The path is dropped, but position stays at the end and the code below still places
            // the instance there.
            if (back || forward)
                info->pathIndex = -1;
            break;
        case 1:
            // The overshoot is discarded: passing 1 by 0.03 restarts at 0, not at 0.03.
            if (back)
                info->position = 1.0f;
            else if (forward)
                info->position = 0.0f;
            break;
        case 2:
            if (back || forward)
            {
                // Shifts the origin by the turned and scaled vector from first to last point, so
                // the next lap begins where this one ended. A path from (0,0) to (100,0), unscaled
                // and unturned, moves originX by 100, or by -100 when run backwards.
                const float dx = path->GetPointX(1.0f) - path->GetPointX(0.0f);
                const float dy = path->GetPointY(1.0f) - path->GetPointY(0.0f);
                const float sign = forward ? 1.0f : -1.0f;
                info->originX += sign * (dx * c + dy * s) * k;
                info->originY += sign * (dy * c - dx * s) * k;
                info->position = forward ? 0.0f : 1.0f;
            }
            break;
        case 3:
            if (back)
                info->speed = std::fabs(info->speed);
            else if (forward)
                info->speed = -std::fabs(info->speed);
            break;
        default:
            info->pathIndex = -1;
            info->position = 1.0f;
            break;
        }
    }

    float x0, y0, sp;
    path->GetPosition(0.0f, &x0, &y0, &sp);
    path->GetPosition(info->position, &px, &py, &sp);
    const float dx = px - x0, dy = py - y0;
    // Turns the offset about the path's first point, with y downwards: at orientation 90, an
    // offset of (10,0) becomes (0,-10).
    const float tx = info->originX + (dx * c + dy * s) * k;
    const float ty = info->originY + (dy * c - dx * s) * k;
    // What setting hspeed and then vspeed leaves, with speed and direction worked out once.
    const float h = tx - i_x, v = ty - i_y;
    if (h != i_hspeed || v != i_vspeed)
    {
        i_hspeed = h;
        i_vspeed = v;
        UpdateSpeedDirection();
    }
    // Must follow the update above, which took the direction from the displacement. Zeroing only
    // the speed keeps that direction while UpdateHVSpeed clears both components.
    if (i_speed != 0.0f)
    {
        // The direction of the motion stays; the path, not the speed, moves the instance.
        i_speed = 0.0f;
        UpdateHVSpeed();
    }
    SetPosition(tx, ty);
    return ended;
}
