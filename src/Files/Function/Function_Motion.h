// The motion built-ins of the game group: random and snapped placement, contact motion, bounces,
// wrapping, motion vectors, distances and starting or ending a path.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Value.h"

class CInstance;

#define MOTION_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
MOTION_BUILTIN(F_MoveRandom);
MOTION_BUILTIN(F_PlaceSnapped);
MOTION_BUILTIN(F_MoveSnap);
MOTION_BUILTIN(F_MoveTowardsPoint);
MOTION_BUILTIN(F_MoveContactSolid);
MOTION_BUILTIN(F_MoveContactAll);
MOTION_BUILTIN(F_MoveOutsideSolid);
MOTION_BUILTIN(F_MoveOutsideAll);
MOTION_BUILTIN(F_MoveBounceSolid);
MOTION_BUILTIN(F_MoveBounceAll);
MOTION_BUILTIN(F_MoveWrap);
MOTION_BUILTIN(F_MotionSet);
MOTION_BUILTIN(F_MotionAdd);
MOTION_BUILTIN(F_DistanceToPoint);
MOTION_BUILTIN(F_DistanceToObject);
MOTION_BUILTIN(F_PathStart);
MOTION_BUILTIN(F_PathEnd);
#undef MOTION_BUILTIN
