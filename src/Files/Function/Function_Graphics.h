// The graphics built-ins: draw colour and alpha, colour helpers, clears and primitives, the display
// and window built-ins, screen capture and pixel reads.
#pragma once

#include <cstdint>

// Vector sprites: whether their edges get an anti-alias fringe, and its level (0..1).
extern bool g_VectorAntiAlias;
extern float g_VectorAntiAliasLevel;
// display_set_timing_method: recorded, read by nothing else.
extern int32_t g_TimingMethod;

// Registers every graphics built-in of this unit.
void Graphics_RegisterBuiltins();

extern bool g_DrawEventEnabled; // "draw_enable_drawevent"
