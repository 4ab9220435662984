// How far the end of a collection is spread over steps (Code_GC.cpp).
#pragma once

#include <cstdint>

// A collection whose protected range is smaller than this many entries ends in the step that
// ends its marking: so small an end takes less than a step's budget. Tests lower it to 0.
extern int32_t g_GCSpreadEndMinimum;
