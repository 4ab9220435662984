/*
 * Moves an instance toward a goal, either straight at it or by steering around what blocks it, one
 * step per call. Planning a whole route reuses the same step functions: the instance is really
 * moved step by step, its positions are recorded into a path, and its saved pose is put back
 * before returning. The steering functions read their limits from one shared settings object, so a
 * change made through the settings call affects every later potential step and plan. The script
 * built-ins at the end only check and convert arguments, pick the obstacle test and pass the
 * outcome back as 1 or 0.
 */
#include "Files/Motion/Motion_Planning.h"

#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Collision_Query.h"

void ReportScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shared by all instances: MP_SetSettings writes it and the potential functions read it afresh at
// each step, so a value set for one instance stays in force for the others.
MPSettings g_MPSettings;

namespace
{
constexpr double kPi = 3.14159265358979323846;
// A planned route gives up after this many steps that do not lengthen it.
constexpr int32_t kStallLimit = 100;
// And after this many steps in all: a far goal with a small step (or a huge factor) would
// otherwise plan for ever.
constexpr int32_t kMaxPlanSteps = 10000;

bool Free(CInstance* inst, MPObstacles o, float x, float y)
{
    // An object other than -3 decides the test alone and checkAll is ignored. With -3, checkAll
    // chooses between the test against all instances and the one against solid ones.
    if (o.object != -3) return !Run_PlaceMeetingAny(inst, o.object, x, y);
    return o.checkAll ? Run_PlaceEmpty(inst, -3, x, y) : Run_PlaceFree(inst, x, y);
}

// Angle in degrees of a vector in room coordinates, where y grows downward, so the sign of atan2
// is flipped to make angles run counter-clockwise. For dx 1, dy 1 (right and down) atan2 gives 45
// and the result is 315; for dx 1, dy -1 it gives -45 and the result is 45. A zero vector yields
// 0.
double DirectionTo(double dx, double dy)
{
    if (dx != 0.0)
    {
        const double a = std::atan2(dy, dx) * 180.0 / kPi;
        return a <= 0.0 ? -a : 360.0 - a;
    }
    if (dy > 0.0) return 270.0;
    if (dy < 0.0) return 90.0;
    return 0.0;
}

double Wrap360(double a)
{
    // fmod keeps the sign of its input, so -30 stays -30 and needs the extra turn to become 330.
    a = std::fmod(a, 360.0);
    return a < 0.0 ? a + 360.0 : a;
}

// Tries one heading and changes the instance only if the turn limit, the look-ahead probe and the
// landing spot all pass. On false the pose is untouched, so the caller can go on to the next
// heading.
bool TryDirection(CInstance* inst, MPObstacles o, double direction, float step)
{
    // Both angles are wrapped because the candidates from MP_PotentialStep can be below 0 or above
    // 360. The difference is then taken the short way round: headings 350 and 10 differ by 340,
    // which becomes 20 and passes a limit of 30.
    double diff = std::fabs(Wrap360(inst->i_direction) - Wrap360(direction));
    if (diff > 180.0) diff = 360.0 - diff;
    if (diff > g_MPSettings.maxRotation) return false;
    const double r = direction * kPi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    // The look-ahead is a multiple of the step: with the default 3 and a step of 4 the probe lies
    // 12 units away. Only that end point and the landing point are tested, not the stretch between
    // them.
    const double ahead = g_MPSettings.ahead * step;
    if (!Free(inst, o, float(inst->i_x + c * ahead), float(inst->i_y - s * ahead))) return false;
    const float nx = float(inst->i_x + c * step), ny = float(inst->i_y - s * step);
    if (!Free(inst, o, nx, ny)) return false;
    inst->SetDirection(direction);
    inst->SetPosition(nx, ny);
    return true;
}

struct Pose
{
    float x, y, direction;
};

// Position and direction are what the step functions change, so these three values are enough to
// undo a planning run.
Pose Save(const CInstance* inst)
{
    return Pose{inst->i_x, inst->i_y, inst->i_direction};
}

void Restore(CInstance* inst, Pose p)
{
    inst->SetPosition(p.x, p.y);
    inst->SetDirection(p.direction);
}

// Planning starts from an open path without points, so whatever the path held before is lost even
// if no route is found.
void StartPath(CPath* path)
{
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
}
} // namespace

void MP_SetSettings(double maxRotation, double rotationStep, double ahead, bool rotateOnSpot)
{
    g_MPSettings.maxRotation = maxRotation < 1.0 ? 1.0 : maxRotation;
    // The lower bound of 1 keeps the heading search in MP_PotentialStep advancing; at that bound
    // it makes at most 180 rounds. A value of 0 would never leave the first round.
    g_MPSettings.rotationStep = rotationStep < 1.0 ? 1.0 : rotationStep;
    g_MPSettings.ahead = ahead < 1.0 ? 1.0 : ahead;
    g_MPSettings.rotateOnSpot = rotateOnSpot;
}

// True means the goal lies within this step, not that the instance stands on it: if the goal spot
// is blocked, the last step still returns true and leaves the instance where it was. A blocked
// step farther out returns false without moving.
bool MP_LinearStep(CInstance* inst, MPObstacles o, float x, float y, float step)
{
    if (inst->i_x == x && inst->i_y == y) return true;
    const double dx = double(x) - inst->i_x, dy = double(y) - inst->i_y;
    const double d = std::sqrt(dx * dx + dy * dy);
    bool reached = false;
    float tx = x, ty = y;
    // A step at least as long as the distance lands exactly on the goal instead of overshooting.
    // Otherwise the offset is scaled down: from (0, 0) to (30, 40) with step 10 the distance is 50
    // and the target becomes (6, 8). The distance cannot be zero here, since equal positions
    // returned above.
    if (step >= d)
        reached = true;
    else
    {
        tx = float(inst->i_x + dx * step / d);
        ty = float(inst->i_y + dy * step / d);
    }
    if (!Free(inst, o, tx, ty)) return reached;
    // The direction is computed from the old position, so it must be set before the move.
    inst->SetDirection(DirectionTo(double(tx) - inst->i_x, double(ty) - inst->i_y));
    inst->SetPosition(tx, ty);
    return reached;
}

// Heads for the goal and fans out to both sides until TryDirection accepts a heading. Returns true
// only when the goal is within one step or already reached; a normal move and a blocked one both
// return false.
bool MP_PotentialStep(CInstance* inst, MPObstacles o, float x, float y, float step)
{
    if (inst->i_x == x && inst->i_y == y) return true;
    const double dx = double(x) - inst->i_x, dy = double(y) - inst->i_y;
    if (std::sqrt(dx * dx + dy * dy) > step)
    {
        const double g = DirectionTo(dx, dy);
        // Candidates come in order of growing deviation, so the accepted one is closest to the
        // goal direction. With default settings, facing 0 and the goal at 180, the turn limit
        // refuses everything until k is 150; then 30 is tried before 330, and the instance starts
        // to curve round.
        for (double k = 0.0; k < 180.0; k += g_MPSettings.rotationStep)
            if (TryDirection(inst, o, g - k, step) || TryDirection(inst, o, g + k, step)) return false;
        // With no heading accepted, turning in place gives the next call a different set of
        // headings within the turn limit. Without it the pose stays as it is.
        if (g_MPSettings.rotateOnSpot) inst->SetDirection(inst->i_direction + g_MPSettings.maxRotation);
        return false;
    }
    // The final step ignores both the turn limit and the look-ahead. A blocked goal also ends the
    // search, with the instance left beside it.
    if (!Free(inst, o, x, y)) return true;
    inst->SetDirection(DirectionTo(dx, dy));
    inst->SetPosition(x, y);
    return true;
}

bool MP_LinearPath(CInstance* inst, CPath* path, MPObstacles o, float x, float y, float step)
{
    // Written as a negated comparison so that a NaN step is refused along with zero and negative
    // ones.
    if (path == nullptr || !(step > 0.0f)) return false;
    const Pose saved = Save(inst);
    StartPath(path);
    bool found = false;
    for (int32_t steps = 0; steps < kMaxPlanSteps; ++steps)
    {
        path->AddPoint(inst->i_x, inst->i_y, 100.0f);
        // A linear step depends only on the position and the obstacles, so one that does not move
        // the instance would fail the same way again. Planning stops there, and the path keeps the
        // partial route.
        const float px = inst->i_x, py = inst->i_y;
        if (MP_LinearStep(inst, o, x, y, step))
        {
            // The goal is added explicitly because the step that reaches it may have been blocked,
            // and its end position has not been recorded by the loop.
            path->AddPoint(x, y, 100.0f);
            found = true;
            break;
        }
        if (inst->i_x == px && inst->i_y == py) break;
    }
    Restore(inst, saved);
    return found;
}

bool MP_PotentialPath(CInstance* inst, CPath* path, MPObstacles o, float x, float y, float step, float factor)
{
    if (!(factor >= 1.0f) || path == nullptr || !(step > 0.0f)) return false;
    const double dx = double(x) - inst->i_x, dy = double(y) - inst->i_y;
    // The longest route accepted, as a multiple of the direct distance: 300 units with a factor of
    // 4 allow 1200. A factor below 1 was refused above, since no route can be shorter than the
    // straight line.
    const double limit = std::sqrt(dx * dx + dy * dy) * factor;
    const Pose saved = Save(inst);
    StartPath(path);
    path->AddPoint(inst->i_x, inst->i_y, 100.0f);
    bool found = true;
    float length = path->GetLength();
    int32_t stalled = 0;
    // The loop condition itself makes the move, so the body always sees the instance after a step
    // that did not finish.
    for (int32_t steps = 0; !MP_PotentialStep(inst, o, x, y, step); ++steps)
    {
        if (steps == kMaxPlanSteps)
        {
            found = false;
            break;
        }
        path->AddPoint(inst->i_x, inst->i_y, 100.0f);
        const float now = path->GetLength();
        if (now > limit)
        {
            found = false;
            break;
        }
        // Turning on the spot adds a point at the same place and leaves the length unchanged. A
        // run of such steps is tolerated, because the instance may turn free; any growth resets
        // the count.
        stalled = now != length ? 0 : stalled + 1;
        length = now;
        if (stalled > kStallLimit)
        {
            found = false;
            break;
        }
    }
    if (found) path->AddPoint(x, y, 100.0f);
    // The saved pose is put back on success and failure alike. After a failure the path still
    // holds the points recorded so far, but not the goal.
    Restore(inst, saved);
    return found;
}

// ---- Built-ins ----

namespace
{
CInstance* Mover(CInstance* self)
{
    // Null for callers that are not instances; the built-ins then give 0 instead of moving
    // anything.
    return self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

MPObstacles AllOrSolid(RValue* args, int32_t i)
{
    return MPObstacles{-3, ArgToBool(args, i)};
}

MPObstacles OfObject(RValue* args, int32_t i)
{
    return MPObstacles{ArgToInt32(args, i), false};
}

// Shared body of the step built-ins. The callback reads the obstacle argument itself, and it runs
// only after the argument count is checked, so args[3] is never read from a shorter call.
template <typename Step> void RunStep(RValue& result, CInstance* self, int32_t argc, RValue* args, Step step)
{
    SetRealValue(&result, 0.0);
    CInstance* inst = Mover(self);
    if (argc < 4 || inst == nullptr) return;
    SetRealValue(&result, step(inst, ArgToFloat(args, 0), ArgToFloat(args, 1), ArgToFloat(args, 2)) ? 1.0 : 0.0);
}

// The path built-ins: the path must exist, else a script error and no result.
CPath* PathArg(RValue* args)
{
    const int32_t index = ArgToInt32(args, 0);
    if (!Path_Exists(index))
    {
        ReportScriptError("Trying to assign to a non-existing path.");
        return nullptr;
    }
    return Path_ByIndex(index);
}
} // namespace

MP_BUILTIN(F_MpLinearStep)
{
    RunStep(result, self, argc, args, [&](CInstance* i, float x, float y, float s) {
        return MP_LinearStep(i, AllOrSolid(args, 3), x, y, s);
    });
}

MP_BUILTIN(F_MpLinearStepObject)
{
    RunStep(result, self, argc, args, [&](CInstance* i, float x, float y, float s) {
        return MP_LinearStep(i, OfObject(args, 3), x, y, s);
    });
}

MP_BUILTIN(F_MpPotentialStep)
{
    RunStep(result, self, argc, args, [&](CInstance* i, float x, float y, float s) {
        return MP_PotentialStep(i, AllOrSolid(args, 3), x, y, s);
    });
}

MP_BUILTIN(F_MpPotentialStepObject)
{
    RunStep(result, self, argc, args, [&](CInstance* i, float x, float y, float s) {
        return MP_PotentialStep(i, OfObject(args, 3), x, y, s);
    });
}

MP_BUILTIN(F_MpPotentialSettings)
{
    // A short call leaves all settings as they were; there is no partial update.
    if (argc < 4) return;
    MP_SetSettings(ArgToFloat(args, 0), ArgToFloat(args, 1), ArgToFloat(args, 2), ArgToBool(args, 3));
}

MP_BUILTIN(F_MpLinearPath)
{
    // A short call or a missing path leaves the result unwritten, while a caller that is no
    // instance gets 0. The arguments are path, x, y, step and then the obstacle choice.
    if (argc < 5) return;
    CPath* path = PathArg(args);
    if (path == nullptr) return;
    CInstance* inst = Mover(self);
    SetRealValue(&result, inst != nullptr && MP_LinearPath(inst, path, AllOrSolid(args, 4), ArgToFloat(args, 1),
                                                           ArgToFloat(args, 2), ArgToFloat(args, 3))
                              ? 1.0
                              : 0.0);
}

MP_BUILTIN(F_MpLinearPathObject)
{
    if (argc < 5) return;
    CPath* path = PathArg(args);
    if (path == nullptr) return;
    CInstance* inst = Mover(self);
    SetRealValue(&result, inst != nullptr && MP_LinearPath(inst, path, OfObject(args, 4), ArgToFloat(args, 1),
                                                           ArgToFloat(args, 2), ArgToFloat(args, 3))
                              ? 1.0
                              : 0.0);
}

// Same flow as the linear version, but the length factor sits at index 4 and pushes the obstacle
// choice to index 5.
MP_BUILTIN(F_MpPotentialPath)
{
    if (argc < 6) return;
    CPath* path = PathArg(args);
    if (path == nullptr) return;
    CInstance* inst = Mover(self);
    SetRealValue(&result, inst != nullptr && MP_PotentialPath(inst, path, AllOrSolid(args, 5), ArgToFloat(args, 1),
                                                              ArgToFloat(args, 2), ArgToFloat(args, 3),
                                                              ArgToFloat(args, 4))
                              ? 1.0
                              : 0.0);
}

MP_BUILTIN(F_MpPotentialPathObject)
{
    if (argc < 6) return;
    CPath* path = PathArg(args);
    if (path == nullptr) return;
    CInstance* inst = Mover(self);
    SetRealValue(&result, inst != nullptr && MP_PotentialPath(inst, path, OfObject(args, 5), ArgToFloat(args, 1),
                                                              ArgToFloat(args, 2), ArgToFloat(args, 3),
                                                              ArgToFloat(args, 4))
                              ? 1.0
                              : 0.0);
}
