// Operations of subsystems still to come that the start-up, the frame and the shutdown call.
#pragma once

#include <cstdint>

void PrepareFrame();
void GraphicsFrameHook();
void VM_Init();
void VM_Shutdown();
extern bool g_FramePresent; // set by EndScene when it presented; the main loop swaps only then
