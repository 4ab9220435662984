// The debug overlay and the per-frame timing bars.
#pragma once

#include <cstdint>

void TimingBar_BeginFrame();
void TimingBar_Push(uint32_t colour, const char* name);
void TimingBar_Pop();
void DebugOverlay_Init();
void DebugOverlay_Draw();
// Saves the render state and draws in window pixels until DebugOverlay_EndDraw restores it.
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();
