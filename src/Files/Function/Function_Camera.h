// The camera and view built-ins: cameras created, changed, applied and destroyed by id, and each
// view's port, surface and camera of the current room.
#pragma once

#include "Files/Code/Code_Function.h"

extern const BuiltinTableRow g_CameraBuiltins[];
extern const int32_t g_CameraBuiltinCount;

void Camera_RegisterBuiltins();
