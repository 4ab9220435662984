// Operations of subsystems still to come that the start-up, the frame and the shutdown call.
#pragma once

#include <cstdint>

void PrepareFrame();
void GraphicsFrameHook();
void Gesture_Shutdown();
void Dialog_Shutdown();
void Debug_InitRemoteInterface();
void VM_Init();
void VM_Shutdown();
void Debug_CreateServer();
bool Debug_OpenServer(int32_t port);
void Debug_DestroyServer();
void DebuggerCreateIPSocket();
void Debug_Update();
extern bool g_FramePresent; // set by EndScene when it presented; the main loop swaps only then
