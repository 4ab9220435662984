// Values the mixer and the legacy sound layer read from parts of the engine not yet built.
#pragma once

#include <cstdint>

// stand-in: the audio system's `tickTime`, which Audio_Tick takes from Timing_Time at the start of
// every tick; sources played during a frame are stamped with it.
extern int64_t tickTime;

// stand-in: the runner's "-noaudio" flag, which CommandLine_Parse will own.
extern bool g_NoAudio;
