// Operations of subsystems still to come that the start-up, the frame and the shutdown call.
#pragma once

#include <cstdint>

void PrepareFrame();
void GraphicsFrameHook();
extern bool g_FramePresent; // set by EndScene when it presented; the main loop swaps only then
