// Instance motion over the room's active instances.
#pragma once

#include <cstdint>

// Walks the room's active instances at the start of the update (previous positions, animation);
// reports whether any runs a timeline and whether any follows a path.
void Run_StartInstanceStep(bool* anyTimeline, bool* anyPath);

// The motion step over the room's active instances (friction, gravity, paths, positions).
void Run_MoveInstances(int64_t step);
