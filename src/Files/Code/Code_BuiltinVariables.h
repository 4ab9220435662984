// The built-in variables' shared conversions, and what they reach of the neighbouring subsystems
// (input, views, layers, dates, the operating-system table), each owned by that subsystem.
#pragma once

#include <cstdint>
#include <ctime>

#include "Files/Code/Code_Value.h"

class CInstance;
class CLayer;
class CRoom;

// ---- Conversions of the getters and setters ----

// A setter's value as a real: reals as they are, every other kind through ValueToReal.
double Builtin_Real(const RValue* value);
// Round to nearest (ties to even) and truncation toward zero into 32 bits. NaN gives 0; values
// beyond the range saturate, so no conversion has an undefined result.
int32_t Builtin_Round(double value);
int32_t Builtin_Trunc(double value);

// The physics variables (ids 55 .. 82), registered inside the instance table.
void RegisterPhysicsBuiltins();

// ---- Input (keyboard and mouse state) ----

// ---- Views ----

// ---- Layers ----

// ---- Dates ----
// The current broken-down time (local time). Tests set the clock hook to fix "now".
struct tm Date_CurrentTime();
extern time_t (*g_DateClockHook)();

// ---- Runner and platform ----
// The temporary directory, or null when none is set (as on this platform).
// The working directory the data-file opener set ("assets/" unless set before).
const char* WorkingDirectory_Get();
// The map ids of the current asynchronous and data events; -1 outside them.
int32_t Event_CurrentDataMapId();
// The frame rate measured from the last frame's duration.
double Run_RealFps();
// The action index of the running event (one code action per event: 0).
int32_t Event_CurrentActionIndex();

// The font texture page size ("font_texture_page_size").
extern int32_t g_FontTexturePageSize;
