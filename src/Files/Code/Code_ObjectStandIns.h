// Services of other subsystems that the object model and the collector call, defined by their own
// units.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

class ZVObjectBase;
class CInstance;
class CRoom;

// Runner (start-up, main loop).

// Game world and the engine-held bare instances used as self of script calls.
extern CInstance* g_WatchSelfInstance;
// Depth of an instance (kind 1).

// Language runtime.
// Read along the prototype chain without accessor handling; unset when absent.
// A new native function object (method) over function, stored in out (which holds nothing yet).
