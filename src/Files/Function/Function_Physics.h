// The physics built-ins.
#pragma once

void Physics_RegisterBuiltins();
