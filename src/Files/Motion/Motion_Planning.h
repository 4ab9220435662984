// Straight-line and potential-field motion planning for the calling instance: one step at a time,
// or a whole route planned into a path.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Object.h"

class CInstance;
class CPath;

// Obstacles: an object index, or -3 with the check-all flag (all instances, else solid ones).
struct MPObstacles
{
    int32_t object;
    bool checkAll;
};

struct MPSettings
{
    double maxRotation = 30.0;
    double rotationStep = 10.0;
    double ahead = 3.0;
    bool rotateOnSpot = true;
};
extern MPSettings g_MPSettings;
// Each of the first three is raised to at least 1.
void MP_SetSettings(double maxRotation, double rotationStep, double ahead, bool rotateOnSpot);

bool MP_LinearStep(CInstance* inst, MPObstacles obstacles, float x, float y, float step);
bool MP_PotentialStep(CInstance* inst, MPObstacles obstacles, float x, float y, float step);
bool MP_LinearPath(CInstance* inst, CPath* path, MPObstacles obstacles, float x, float y, float step);
bool MP_PotentialPath(CInstance* inst, CPath* path, MPObstacles obstacles, float x, float y, float step, float factor);

#define MP_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
MP_BUILTIN(F_MpLinearStep);
MP_BUILTIN(F_MpLinearPath);
MP_BUILTIN(F_MpLinearStepObject);
MP_BUILTIN(F_MpLinearPathObject);
MP_BUILTIN(F_MpPotentialSettings);
MP_BUILTIN(F_MpPotentialStep);
MP_BUILTIN(F_MpPotentialPath);
MP_BUILTIN(F_MpPotentialStepObject);
MP_BUILTIN(F_MpPotentialPathObject);
