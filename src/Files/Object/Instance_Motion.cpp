// An instance's position and the coupling of its motion variables: speed and direction follow
// hspeed and vspeed, and the other way round.
#include "Files/Object/Instance_Class.h"

#include <cmath>

namespace
{
// Angles use pi as the float the rest of the engine uses, so results match to the last bit.
constexpr double kPi = double(3.1415927f);

// Values within 1e-4 of an integer become that integer, so that 3,4 gives exactly 5.
double Snap(double value)
{
    const double nearest = std::round(value);
    return std::fabs(value - nearest) < 1e-4 ? nearest : value;
}
} // namespace

void CInstance::SetPosition(float x, float y)
{
    if (GetSkeletonInstance() == nullptr && x == i_x && y == i_y)
        return;
    i_x = x;
    i_y = y;
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::SetHSpeed(float h)
{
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
    double wrapped = std::fmod(d, 360.0);
    if (wrapped < 0.0)
        wrapped += 360.0;
    i_direction = float(wrapped);
    UpdateHVSpeed();
}

void CInstance::SetSpeed(double s)
{
    if (float(s) == i_speed)
        return;
    i_speed = float(s);
    UpdateHVSpeed();
}

void CInstance::UpdateSpeedDirection()
{
    const double h = i_hspeed;
    const double v = i_vspeed;
    double direction;
    if (h != 0.0)
    {
        const double a = std::atan2(v, h) * 180.0 / kPi;
        direction = a <= 0.0 ? -a : 360.0 - a;
    }
    else
        direction = v > 0.0 ? 270.0 : (v < 0.0 ? 90.0 : 0.0);
    direction = std::fmod(Snap(direction), 360.0);
    i_direction = float(direction);
    i_speed = float(Snap(std::sqrt(h * h + v * v)));
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::UpdateHVSpeed()
{
    const double radians = double(i_direction) * kPi / 180.0;
    i_hspeed = float(Snap(std::cos(radians) * double(i_speed)));
    i_vspeed = float(Snap(-std::sin(radians) * double(i_speed)));
    m_instFlags |= IF_BBOXDIRTY;
    Collision_MarkDirty(this);
}

void CInstance::AddMotion(double direction, double speed)
{
    const double radians = direction * kPi / 180.0;
    i_hspeed = float(double(i_hspeed) + std::cos(radians) * speed);
    i_vspeed = float(double(i_vspeed) - std::sin(radians) * speed);
    UpdateSpeedDirection();
}

void CInstance::ApplyFrictionGravity()
{
    if (i_friction != 0.0f)
    {
        const float s = i_speed;
        if (s > 0.0f)
        {
            const float n = s - i_friction;
            i_speed = n < 0.0f ? 0.0f : n;
            if (i_speed != s)
                UpdateHVSpeed();
        }
        else if (s < 0.0f)
        {
            const float n = s + i_friction;
            i_speed = n > 0.0f ? 0.0f : n;
            if (i_speed != s)
                UpdateHVSpeed();
        }
    }
    if (i_gravity != 0.0f)
    {
        const double g = double(i_gravitydir) * kPi / 180.0;
        i_hspeed = float(double(i_hspeed) + std::cos(g) * double(i_gravity));
        i_vspeed = float(double(i_vspeed) - std::sin(g) * double(i_gravity));
        UpdateSpeedDirection();
    }
}

// stand-in: paths arrive with the path registry; until then no instance follows one.
__attribute__((weak)) bool CInstance::AdvancePath() { return false; }
