// The gamepad built-ins.
#pragma once

void Gamepad_RegisterBuiltins();
