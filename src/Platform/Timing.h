// The engine's monotonic microsecond clock and frame-pacing sleep.
#pragma once

#include <cstdint>

extern int64_t g_TimingStartTime; // absolute monotonic microseconds at Timing_Init

void Timing_Init();
int64_t Timing_Time();
void Timing_Sleep(int64_t microseconds, bool precise);

// The length Timing_Sleep actually sleeps: 0 below 1 microsecond, at most 3,000,000.
int64_t Timing_ClampSleep(int64_t microseconds);
