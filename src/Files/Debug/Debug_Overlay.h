// The debug overlay and the per-frame timing bars.
#pragma once

#include <cstdint>

void TimingBar_BeginFrame();
void TimingBar_Push(uint32_t colour, const char* name);
void TimingBar_Pop();
void DebugOverlay_Init();
void DebugOverlay_Draw();
