// Services of other subsystems that the object model and the collector call. The engine-held bare
// instances are weak stand-ins in Code_ObjectStandIns.cpp; the rest are defined by their own units.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

class ZVObjectBase;
class CInstance;
class CRoom;

// Runner (start-up, main loop).
extern bool GameRunning;
extern bool g_Headless;
double FrameTiming_GetSpeed();
void Run_FrameSleep(int64_t microseconds, bool flag);

// Game world and the engine-held bare instances used as self of script calls.
extern CRoom* g_CurrentRoom;
extern CInstance* g_LayerSelfInstance;
extern CInstance* g_CameraSelfInstance;
extern CInstance* g_WatchSelfInstance;
// Depth of an instance (kind 1).
float Instance_GetDepth(ZVObjectBase* instance);
// Destroys and clears the physics data of an instance (kind 1) when it has any.
void Instance_ReleasePhysics(ZVObjectBase* instance);

// Renderer's depth for the next primitives.
extern float g_DrawDepth;

// Language runtime.
void JS_GetOwnProperty(ZVObjectBase* object, RValue* out, const char* name);
void JS_DeleteOwnProperty(ZVObjectBase* object, RValue* out, const char* name, bool strict);
int JS_DefineOwnProperty(ZVObjectBase* object, const char* name, RValue* value, bool throwFlag);
// Read along the prototype chain without accessor handling; unset when absent.
void JS_GetProperty(ZVObjectBase* object, RValue* out, const char* name);
// A new native function object (method) over function, stored in out (which holds nothing yet).
void JS_MakeNativeFunction(RValue* out, TRoutine function, int32_t argc, bool constructor);
// The native "toString" of structs.
void Object_toString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
