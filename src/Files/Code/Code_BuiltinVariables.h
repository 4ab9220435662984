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
int32_t IO_GetButton(int32_t device);
void IO_SetButton(int32_t button, int32_t device);
int32_t IO_GetLastButton(int32_t device);
void IO_SetLastButton(int32_t button, int32_t device);
int32_t IO_GetKey();
void IO_SetKey(int32_t key);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
int32_t IO_GetLastChar();
void IO_SetLastChar(int32_t character);
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);

// ---- Views ----
int32_t GetViewsMouseX(int32_t device);
int32_t GetViewsMouseY(int32_t device);

// ---- Layers ----
CLayer* Layer_FindById(CRoom* room, int32_t id);
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance);
int32_t Layer_IdOf(const CLayer* layer);
bool Layer_IsDepthManaged(const CLayer* layer);

// ---- Dates ----
// The current broken-down time (local time). Tests set the clock hook to fix "now".
struct tm Date_CurrentTime();
extern time_t (*g_DateClockHook)();

// ---- Runner and platform ----
void RegisterOSVariables();
// The temporary directory, or null when none is set (as on this platform).
const char* Support_GetTempDirectory();
// The working directory the data-file opener set ("assets/" unless set before).
const char* WorkingDirectory_Get();
// The map ids of the current asynchronous and data events; -1 outside them.
int32_t Async_CurrentMapId();
int32_t Event_CurrentDataMapId();
// The frame rate measured from the last frame's duration.
double Run_RealFps();
// The action index of the running event (one code action per event: 0).
int32_t Event_CurrentActionIndex();

// The font texture page size ("font_texture_page_size").
extern int32_t g_FontTexturePageSize;
